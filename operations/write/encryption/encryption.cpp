#include "operations/write/encryption/encryption.h"

#include <cctype>
#include <cstring>
#include <map>
#include <string>

#include "command/bmic/controller_commands.h"
#include "command/bmic/special_commands.h"
#include "command/bmic/structures.h"
#include "common/convert.h"
#include "common/synchronization.h"
#include "platform/win32_api.h"
#include "schema/command/command_sender.h"
#include "schema/controller/array_controller.h"

namespace {

const char* const kSuccess = "ATTR_VALUE_STATUS_SUCCESS";
const char* const kFailure = "ATTR_VALUE_STATUS_FAILURE";
const char* const kReason = "ATTR_NAME_OPERATION_FAILURE_REASON";
const char* const kLoginStatus = "ATTR_NAME_ENCRYPTION_LOGIN_STATUS";

// Bits of the identify answer's encryption status word.
constexpr std::uint32_t kEnabledBit = 1u << 0;
constexpr std::uint32_t kStandaloneBit = 1u << 2;
constexpr std::uint32_t kSelfTestFailedBit = 1u << 3;
constexpr std::uint32_t kMixedVolumesBit = 1u << 19;

// ---- The login cache ----------------------------------------------------------

typedef std::map<std::string, EncryptionLoginEntry> LoginCache;

// Destroyed at exit, which wipes every password it still holds.
LoginCache& Cache()
{
    static LoginCache cache;
    return cache;
}

// Seconds since 1970 on the platform's calendar.
std::int64_t Now()
{
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    const std::uint64_t intervals = (static_cast<std::uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
    return static_cast<std::int64_t>(intervals / 10000000ull) - 11644473600ll;
}

// ---- Blocks -------------------------------------------------------------------

// A parameter block being filled; zeroed when destroyed, so no secret
// outlives the call that sent it.
template <class Structure>
class SecretBlock {
public:
    SecretBlock() { m_data.allocate(1); }
    ~SecretBlock() { Wipe(); }
    SecretBlock(const SecretBlock&) = delete;
    SecretBlock& operator=(const SecretBlock&) = delete;

    void Wipe() { Common::WipeBytes(m_data.get(), m_data.byteSize); }

    unsigned char* Field(const char* name, std::size_t* width = nullptr)
    {
        const std::uint32_t offset = BmicLayout::FieldOffset(Structure::structureName, name);
        if (width != nullptr) {
            *width = BmicLayout::FieldSize(Structure::structureName, name);
        }
        return m_data->bytes + offset;
    }
    void DWord(const char* name, std::uint32_t value)
    {
        unsigned char* at = Field(name);
        for (int i = 0; i < 4; ++i) {
            at[i] = static_cast<unsigned char>(value >> (8 * i));
        }
    }
    void Word(const char* name, std::uint16_t value)
    {
        unsigned char* at = Field(name);
        at[0] = static_cast<unsigned char>(value);
        at[1] = static_cast<unsigned char>(value >> 8);
    }
    // At most `limit` bytes of the text, and never past the field.
    void Text(const char* name, const Common::string& text, std::size_t limit)
    {
        std::size_t width = 0;
        unsigned char* at = Field(name, &width);
        std::size_t n = text.length();
        if (n > limit) n = limit;
        if (n > width) n = width;
        std::memcpy(at, text.c_str(), n);
    }

    Common::copy_ptr<Structure>& Data() { return m_data; }

private:
    Common::copy_ptr<Structure> m_data;
};

std::uint32_t ReadDWord(const unsigned char* bytes)
{
    return static_cast<std::uint32_t>(bytes[0]) | (static_cast<std::uint32_t>(bytes[1]) << 8) |
           (static_cast<std::uint32_t>(bytes[2]) << 16) | (static_cast<std::uint32_t>(bytes[3]) << 24);
}

std::uint16_t ReadWord(const unsigned char* bytes)
{
    return static_cast<std::uint16_t>(bytes[0] | (bytes[1] << 8));
}

template <class Structure>
const unsigned char* At(const Common::copy_ptr<Structure>& buffer, const char* field)
{
    return buffer->bytes + BmicLayout::FieldOffset(Structure::structureName, field);
}

void Fail(Core::OperationReturn& result, const char* reason)
{
    result = Core::OperationReturn(kFailure);
    if (reason != nullptr) {
        Core::AttributePublisher::PublishAttribute(result, Core::AttributePair(kReason, Core::AttributeValue(reason)));
    }
}

// Builds the set command from the filled block, wipes the block, sends the
// command and wipes what it sent.
template <class Command, class Structure>
void SendSet(Schema::ArrayController& controller, SecretBlock<Structure>& block, Core::OperationReturn& result)
{
    Command command(block.Data());
    block.Wipe();
    EncryptionSend::SendAndWipe(command, controller, result);
}

// The identify answer's encryption status word; false when the command failed.
bool EncryptionStatus(Schema::ArrayController& controller, std::uint32_t& status, bool noStore)
{
    Common::shared_ptr<Core::Device> self = controller.GetSelf();  // kept for the call
    ControllerCommand<IdentifyControllerTrait> identify(0, 0, 0);
    identify.setNoCacheStore(noStore);
    Core::OperationReturn own(kSuccess);
    SendCommandAndPublishStatus(identify, controller, &own);
    if (!own.Succeeded()) {
        return false;
    }
    const std::uint32_t offset = BmicLayout::FieldOffset("IDENTIFY_CONTROLLER", "dwEncryptionStatus");
    if (offset == BmicLayout::kNoField || identify.getBuffer().byteSize < offset + 4) {
        return false;
    }
    status = ReadDWord(identify.getBuffer()->bytes + offset);
    return true;
}

bool CountIsZero(Core::Device& device, const char* attribute)
{
    if (!device.HasAttribute(attribute)) {
        return false;
    }
    unsigned short count = 1;
    StringToUInt16(count, device.GetAttributeString(attribute));
    return count == 0;
}

// The role name buffer of GetRoleName.
char g_roleName[16];

}  // namespace

// ---- Construction ---------------------------------------------------------------

Encryption::Encryption(Schema::ArrayController* controller) : m_controller(controller) {}

Encryption::Encryption(Common::shared_ptr<Core::Device> device)
    : m_controller(dynamic_cast<Schema::ArrayController*>(device.get()))
{
}

Encryption::~Encryption() {}

namespace {

// The cache key of a controller; empty when it has no identifier, and an
// empty key caches nothing: controllers without one must not share a login.
std::string KeyOf(Schema::ArrayController* controller)
{
    if (controller == nullptr) {
        return std::string();
    }
    const Common::string id = controller->GetAttributeString("ATTR_NAME_UNIQUE_ID");
    return std::string(id.c_str(), id.length());
}

EncryptionLoginEntry* EntryOf(Schema::ArrayController* controller)
{
    const std::string key = KeyOf(controller);
    if (key.empty()) {
        return nullptr;
    }
    LoginCache::iterator found = Cache().find(key);
    return found == Cache().end() ? nullptr : &found->second;
}

}  // namespace

void Encryption::EmptyLoginCache()
{
    Cache().clear();
}

const EncryptionLoginEntry* Encryption::FindLoginEntry(const Common::string& uniqueId)
{
    LoginCache::const_iterator found = Cache().find(std::string(uniqueId.c_str(), uniqueId.length()));
    return found == Cache().end() ? nullptr : &found->second;
}

// ---- Login cache ------------------------------------------------------------------

bool Encryption::IsLoggedIn()
{
    EncryptionLoginEntry* entry = EntryOf(m_controller);
    if (entry == nullptr) {
        return false;
    }
    if (Now() < entry->loginTime + EncryptionLimits::kLoginPeriodSeconds && entry->loginTime != -1) {
        return true;
    }
    PublishAttribute(*m_controller,
                     Core::AttributePair(kLoginStatus, Core::AttributeValue("ATTR_VALUE_ENCRYPTION_LOGIN_STATUS_TIMEOUT")));
    return false;
}

void Encryption::RefreshLogin()
{
    if (HasCachedPassword() && IsLoggedIn()) {
        EntryOf(m_controller)->loginTime = Now();
    }
}

bool Encryption::HasCachedPassword()
{
    return HasCachedPasswordForRole(EncryptionRole::kCryptoOfficer) || HasCachedPasswordForRole(EncryptionRole::kUser);
}

bool Encryption::HasCachedPasswordForRole(std::uint32_t role)
{
    EncryptionLoginEntry* entry = EntryOf(m_controller);
    if (entry == nullptr) {
        return false;
    }
    if (role == EncryptionRole::kCryptoOfficer) {
        return !entry->cryptoOfficer.empty();
    }
    if (role == EncryptionRole::kUser) {
        return !entry->user.empty();
    }
    return false;
}

EncryptionPassword Encryption::GetCachedPassword(std::uint32_t role)
{
    EncryptionLoginEntry* entry = EntryOf(m_controller);
    if (entry == nullptr) {
        return EncryptionPassword();
    }
    if (role == EncryptionRole::kCryptoOfficer) {
        return entry->cryptoOfficer;
    }
    if (role == EncryptionRole::kUser) {
        return entry->user;
    }
    return EncryptionPassword();
}

std::uint32_t Encryption::GetCurrentRole()
{
    if (HasCachedPasswordForRole(EncryptionRole::kUser)) {
        return EncryptionRole::kUser;
    }
    if (HasCachedPasswordForRole(EncryptionRole::kCryptoOfficer)) {
        return EncryptionRole::kCryptoOfficer;
    }
    return EncryptionRole::kNone;
}

void Encryption::CopyCachedPassword(unsigned char* passwordField, std::uint32_t role)
{
    EncryptionLoginEntry* entry = EntryOf(m_controller);
    if (entry == nullptr || passwordField == nullptr) {
        return;
    }
    const EncryptionPassword* password = role == EncryptionRole::kCryptoOfficer ? &entry->cryptoOfficer
                                         : role == EncryptionRole::kUser        ? &entry->user
                                                                                : nullptr;
    if (password != nullptr && !password->empty()) {
        std::memcpy(passwordField, password->data(), password->length());
    }
}

bool Encryption::IsValidPassword(const Common::string& password)
{
    const std::size_t length = password.length();
    if (length < 8 || length > 16) {
        return false;
    }
    bool upper = false, lower = false, digit = false, special = false;
    for (std::size_t i = 0; i < length; ++i) {
        const unsigned char c = static_cast<unsigned char>(password[i]);
        if (c == ' ') {
            return false;
        }
        if (c >= 0x80) {  // outside the C locale's letters and digits
            special = true;
            continue;
        }
        if (std::isupper(c)) upper = true;
        else if (std::islower(c)) lower = true;
        else if (c >= '0' && c <= '9') digit = true;
        else special = true;
    }
    return upper && lower && digit && special;
}

namespace {

// Fills the credentials of a privileged block: the current role and its
// cached password.
template <class Structure>
void Credentials(Encryption& service, SecretBlock<Structure>& block)
{
    const std::uint32_t role = service.GetCurrentRole();
    block.DWord("dwRole", role);
    if (role != EncryptionRole::kNone) {
        service.CopyCachedPassword(block.Field("bPassword"), role);
    }
}

// One privileged set command: the login's credentials and the caller's fields
// in the block, one send, and the login cache refreshed whatever it answered.
template <class Command, class Structure, class Fill>
void SendPrivileged(Encryption& service, Schema::ArrayController* controller, Core::OperationReturn& result, Fill fill)
{
    if (controller == nullptr) {
        Fail(result, nullptr);  // no controller to send to
        return;
    }
    {
        SecretBlock<Structure> block;
        Credentials(service, block);
        fill(block);
        SendSet<Command>(*controller, block, result);
    }
    service.RefreshLogin();
}

}  // namespace

// ---- Credentials ------------------------------------------------------------------

bool Encryption::Login(std::uint32_t role, Common::string& password, Core::OperationReturn* failure)
{
    const auto invalid = [failure] {
        if (failure != nullptr) {
            *failure = Core::OperationReturn("ATTR_VALUE_STATUS_FAILURE");
            Core::AttributePublisher::PublishAttribute(
                *failure, Core::AttributePair("ATTR_NAME_OPERATION_FAILURE_REASON",
                                              Core::AttributeValue("ATTR_VALUE_OPERATION_FAILURE_REASON_INVALID_PASSWORD")));
        }
        return false;
    };
    if (m_controller == nullptr || password.length() > EncryptionLimits::kPasswordBytes) {
        return invalid();  // a longer password would be cut: refuse it, nothing sent
    }
    Core::OperationReturn own(kSuccess);
    {
        SecretBlock<_ENCRYPTION_VERIFY_PASSWORD> block;
        block.Text("bPassword", password, EncryptionLimits::kPasswordBytes);
        block.DWord("dwRole", role);
        SendSet<SetControllerEncryptionVerifyPassword>(*m_controller, block, own);
    }
    const bool accepted = own.Succeeded();
    const std::string key = KeyOf(m_controller);
    if (accepted) {
        EncryptionPassword copy;
        copy.assign(password.c_str(), password.length());
        password.clear();
        if (!key.empty()) {
            LoginCache::iterator found = Cache().find(key);
            const bool existed = found != Cache().end();
            EncryptionLoginEntry& entry = existed ? found->second : Cache()[key];
            entry.loginTime = Now();
            if (role == EncryptionRole::kCryptoOfficer) {
                entry.cryptoOfficer = copy;
                entry.user.clear();
            } else if (role == EncryptionRole::kUser) {
                entry.user = copy;
                entry.cryptoOfficer.clear();
            }
        }
        PublishAttribute(*m_controller,
                         Core::AttributePair(kLoginStatus, Core::AttributeValue(role == EncryptionRole::kCryptoOfficer
                                                                                    ? "ATTR_VALUE_ENCRYPTION_LOGIN_STATUS_CRYPTO"
                                                                                    : "ATTR_VALUE_ENCRYPTION_LOGIN_STATUS_USER")));
        return true;
    }
    if (EncryptionLoginEntry* entry = EntryOf(m_controller)) {
        if (role == EncryptionRole::kCryptoOfficer) {
            entry->cryptoOfficer.clear();
        } else if (role == EncryptionRole::kUser) {
            entry->user.clear();
        }
        entry->loginTime = -1;
    }
    m_controller->RemoveAttribute(kLoginStatus);
    // Only the controller's refusal of the check (a CHECK CONDITION) says the
    // password is wrong.
    if (own.GetAttributeString("ATTR_NAME_SCSI_STATUS") != "2") {
        if (failure != nullptr) {
            *failure = own;
        }
        return false;
    }
    return invalid();
}

bool Encryption::Logout()
{
    EncryptionLoginEntry* entry = EntryOf(m_controller);
    if (entry != nullptr) {
        entry->cryptoOfficer.clear();
        entry->user.clear();
        entry->loginTime = -1;
    }
    if (m_controller != nullptr) {
        m_controller->RemoveAttribute(kLoginStatus);
    }
    return entry != nullptr;
}

void Encryption::SetPassword(std::uint32_t myRole, std::uint32_t roleToChange, const Common::string& newPassword,
                             bool loginAfter, Core::OperationReturn& result)
{
    if (m_controller == nullptr) {
        Fail(result, nullptr);  // no controller to send to
        return;
    }
    if (newPassword.length() > EncryptionLimits::kPasswordBytes) {
        Fail(result, "ATTR_VALUE_OPERATION_FAILURE_REASON_INVALID_PASSWORD");
        return;
    }
    {
        SecretBlock<_ENCRYPTION_PASSWORD> block;
        block.DWord("dwMyRole", myRole);
        const std::uint32_t current = GetCurrentRole();
        if (current != EncryptionRole::kNone) {
            CopyCachedPassword(block.Field("bMyPassword"), current);
        }
        block.DWord("dwRoleToChange", roleToChange);
        block.Text("bNewPassword", newPassword, EncryptionLimits::kPasswordBytes);
        SendSet<SetControllerEncryptionPassword>(*m_controller, block, result);
    }
    if (result.Succeeded() && loginAfter) {
        Common::string copy(newPassword);
        Login(roleToChange, copy);
    }
    RefreshLogin();
}

void Encryption::RecoverPassword(const Common::string& newPassword, const Common::string& answer,
                                 Core::OperationReturn& result)
{
    if (m_controller == nullptr) {
        Fail(result, nullptr);  // no controller to send to
        return;
    }
    if (newPassword.length() > EncryptionLimits::kPasswordBytes) {
        Fail(result, "ATTR_VALUE_OPERATION_FAILURE_REASON_INVALID_PASSWORD");
        return;
    }
    if (answer.length() > EncryptionLimits::kAnswerBytes) {
        result = Core::OperationReturn("ATTR_VALUE_STATUS_ARGUMENT_INVALID");
        return;
    }
    {
        SecretBlock<_ENCRYPTION_PASSWORD_RECOVERY_PARAMS_CHECK> block;
        block.Text("bAnswer", answer, EncryptionLimits::kAnswerBytes);
        block.Text("bNewPassword", newPassword, EncryptionLimits::kPasswordBytes);
        SendSet<SetControllerEncryptionRecoveryCheck>(*m_controller, block, result);
    }
    if (result.Succeeded()) {
        Common::string copy(newPassword);
        Login(EncryptionRole::kCryptoOfficer, copy);
    }
}

void Encryption::SetRecoveryParams(const Common::string& question, const Common::string& answer,
                                   Core::OperationReturn& result)
{
    SendPrivileged<SetControllerEncryptionRecoveryParams, _ENCRYPTION_PASSWORD_RECOVERY_PARAMS>(
        *this, m_controller, result, [&](auto& block) {
            block.Text("bQuestion", question, EncryptionLimits::kQuestionBytes);
            block.Text("bAnswer", answer, EncryptionLimits::kAnswerBytes);
        });
}

// ---- State questions --------------------------------------------------------------

bool Encryption::SenseEncryptionStatus(std::uint32_t& status, Core::OperationReturn& result)
{
    if (m_controller == nullptr) {
        Fail(result, nullptr);  // no controller to ask
        return false;
    }
    Common::shared_ptr<Core::Device> self = m_controller->GetSelf();  // kept for the call
    ControllerCommand<IdentifyControllerTrait> identify(0, 0, 0);
    SendCommandAndPublishStatus(identify, *m_controller, &result);
    const std::uint32_t offset = BmicLayout::FieldOffset("IDENTIFY_CONTROLLER", "dwEncryptionStatus");
    if (!result.Succeeded() || offset == BmicLayout::kNoField || identify.getBuffer().byteSize < offset + 4) {
        if (result.Succeeded()) {
            Fail(result, nullptr);  // an answer without the word
        }
        return false;
    }
    status = ReadDWord(identify.getBuffer()->bytes + offset);
    return true;
}

bool Encryption::IsEncryptionEnabled()
{
    if (m_controller == nullptr) {
        return false;
    }
    std::uint32_t status = 0;
    return EncryptionStatus(*m_controller, status, false) && (status & kEnabledBit) != 0;
}

bool Encryption::IsStandaloneModeEnabled()
{
    if (m_controller == nullptr) {
        return true;
    }
    std::uint32_t status = 0;
    return !EncryptionStatus(*m_controller, status, false) || (status & kStandaloneBit) != 0;
}

bool Encryption::IsMixedVolumesEnabled()
{
    if (m_controller == nullptr) {
        return false;
    }
    std::uint32_t status = 0;
    return EncryptionStatus(*m_controller, status, false) && (status & kMixedVolumesBit) != 0;
}

bool Encryption::IsLocalKEKCacheSupported()
{
    if (m_controller == nullptr) {
        return false;
    }
    SenseEncryptionLocalKEKCacheAttributes sense;
    Core::OperationReturn own(kSuccess);
    SendCommandAndPublishStatus(sense, *m_controller, &own);
    return own.Succeeded() && (ReadDWord(At(sense.getBuffer(), "dwSupportedBits")) & 1u) != 0;
}

void Encryption::SenseLocalKEKCacheAttributes(bool& supported, bool& attemptsSettable, bool& intervalSettable,
                                              std::uint16_t& minimumAttempts, std::uint16_t& maximumAttempts,
                                              std::uint16_t& currentAttempts, std::uint16_t& minimumInterval,
                                              std::uint16_t& maximumInterval, std::uint16_t& currentInterval,
                                              Core::OperationReturn& result)
{
    supported = attemptsSettable = intervalSettable = false;
    currentAttempts = currentInterval = 0;
    if (m_controller == nullptr) {
        Fail(result, nullptr);  // no controller to send to
        return;
    }
    SenseEncryptionLocalKEKCacheAttributes sense;
    SendCommandAndPublishStatus(sense, *m_controller, &result);
    if (!result.Succeeded()) {
        return;
    }
    const Common::copy_ptr<_ENCRYPTION_LOCAL_KEK_CACHE_ATTRIBUTES>& answer = sense.getBuffer();
    const std::uint32_t bits = ReadDWord(At(answer, "dwSupportedBits"));
    supported = (bits & 1u) != 0;
    attemptsSettable = (bits & 2u) != 0;
    intervalSettable = (bits & 4u) != 0;
    if (attemptsSettable) {
        minimumAttempts = ReadWord(At(answer, "wMinRetryAttempts"));
        maximumAttempts = ReadWord(At(answer, "wMaxRetryAttempts"));
        currentAttempts = ReadWord(At(answer, "wCurrentRetryAttempts"));
    }
    if (intervalSettable) {
        minimumInterval = ReadWord(At(answer, "wMinRetryInterval"));
        maximumInterval = ReadWord(At(answer, "wMaxRetryInterval"));
        currentInterval = ReadWord(At(answer, "wCurrentRetryInterval"));
    }
}

bool Encryption::IsPasswordLockedOut(std::uint32_t role)
{
    if (m_controller == nullptr) {
        return false;
    }
    if (role == EncryptionRole::kCryptoOfficer) {
        return CountIsZero(*m_controller, "ATTR_NAME_ENCRYPTION_PASSWORD_UNLOCK_ATTEMPTS_REMAINING_CRYPTO");
    }
    if (role == EncryptionRole::kUser) {
        return CountIsZero(*m_controller, "ATTR_NAME_ENCRYPTION_PASSWORD_UNLOCK_ATTEMPTS_REMAINING_USER");
    }
    return false;
}

bool Encryption::IsBootPasswordLockedOut()
{
    if (m_controller == nullptr) {
        return false;
    }
    return CountIsZero(*m_controller, "ATTR_NAME_ENCRYPTION_BOOT_PASSWORD_UNLOCK_ATTEMPTS");
}

// ---- Keys, modes, boot password, volumes ---------------------------------------------

void Encryption::CheckKeyManagerStatus(Core::OperationReturn& result)
{
    if (m_controller == nullptr) {
        Fail(result, nullptr);  // no controller to send to
        return;
    }
    const Common::string retrieval = m_controller->GetAttributeString("ATTR_NAME_ENCRYPTION_KEY_MANAGER_RETRIEVAL_STATUS");
    if (retrieval == "ATTR_VALUE_ENCRYPTION_KEY_MANAGER_RETRIEVAL_STATUS_NOT_NEEDED") {
        return;
    }
    if (retrieval == "ATTR_VALUE_ENCRYPTION_KEY_MANAGER_RETRIEVAL_STATUS_VALID") {
        const Common::string connection =
            m_controller->GetAttributeString("ATTR_NAME_ENCRYPTION_KEY_MANAGER_CONNECTION_STATUS");
        if (connection == "ATTR_VALUE_ENCRYPTION_KEY_MANAGER_CONNECTION_STATUS_NOT_CONFIGURED") {
            Fail(result, "ATTR_VALUE_OPERATION_FAILURE_REASON_KEY_MANAGER_NOT_CONFIGURED");
        } else if (connection == "ATTR_VALUE_ENCRYPTION_KEY_MANAGER_CONNECTION_STATUS_NOT_REDUNDANT_NO_CONNECTION" ||
                   connection == "ATTR_VALUE_ENCRYPTION_KEY_MANAGER_CONNECTION_STATUS_REDUNDANT_NO_CONNECTION") {
            Fail(result, "ATTR_VALUE_OPERATION_FAILURE_REASON_KEY_MANAGER_NO_CONNECTION");
        }
        return;
    }
    Fail(result, "ATTR_VALUE_OPERATION_FAILURE_REASON_KEY_MANAGER_RETRIEVAL_STATUS_NOT_VALID");
}

void Encryption::SetKEK(const Common::string& keyName, bool local, Core::OperationReturn& result)
{
    if (m_controller == nullptr) {
        Fail(result, nullptr);  // no controller to send to
        return;
    }
    const bool replacing =
        m_controller->HasAttributeValue("ATTR_NAME_ENCRYPTION_REMOTE_KEK_SET", "ATTR_VALUE_ENCRYPTION_REMOTE_KEK_SET_TRUE");
    if (local) {
        SetLocalKEK(keyName, result);
        return;
    }
    SetIKEK(keyName, result);
    SenseEncryptionIKEKStatus poll;
    std::uint8_t ikek = 0, reset = 0;
    bool done = false, givenUp = false;
    for (unsigned read = 0; read < EncryptionLimits::kKeyPollReads && !done && !givenUp; ++read) {
        poll.setNoCacheStore(true);
        SendCommandAndPublishStatus(poll, *m_controller, &result);
        if (result.Succeeded()) {
            ikek = *At(poll.getBuffer(), "bIkek");
            reset = *At(poll.getBuffer(), "bIkekReset");
            const std::uint8_t controllerKey = *At(poll.getBuffer(), "bControllerKey");
            if (!replacing) {
                done = controllerKey == 3 && ikek == 3;
                givenUp = ikek == 4;
            } else {
                done = reset == 3 || (reset == 0 && ikek == 3);
                givenUp = reset == 4;
            }
        }
        if (!done && !givenUp) {
            Common::Synchronization::sleep(EncryptionLimits::kKeyPollPauseMs);
        }
    }
    if (done) {
        return;
    }
    const auto either = [&](std::uint8_t code) { return ikek == code || (replacing && reset == code); };
    const char* reason = "ATTR_VALUE_OPERATION_FAILURE_REASON_UNABLE_TO_RETRIEVE_KEY";
    if (either(4)) reason = "ATTR_VALUE_OPERATION_FAILURE_REASON_UNABLE_TO_RETRIEVE_KEY_NOT_FOUND";
    else if (either(5)) reason = "ATTR_VALUE_OPERATION_FAILURE_REASON_UNABLE_TO_RETRIEVE_KEY_COMM_FAILURE";
    else if (either(9)) reason = "ATTR_VALUE_OPERATION_FAILURE_REASON_UNABLE_TO_RETRIEVE_KEY_VERIFY_FAILURE";
    else if (either(12)) reason = "ATTR_VALUE_OPERATION_FAILURE_REASON_UNABLE_TO_RETRIEVE_KEY_REPLICATION_CHECK_FAILURE";
    Fail(result, reason);
}

void Encryption::SetLocalKEK(const Common::string& keyName, Core::OperationReturn& result)
{
    SendPrivileged<SetControllerEncryptionLocalKEK, _ENCRYPTION_LOCAL_KEK>(
        *this, m_controller, result, [&](auto& block) {
            block.Text("bLocalKEK", keyName, 32);
        });
}

void Encryption::SetIKEK(const Common::string& keyName, Core::OperationReturn& result)
{
    SendPrivileged<SetControllerEncryptionIKEK, _ENCRYPTION_IKEK>(*this, m_controller, result, [&](auto& block) {
        block.Text("bIKEK", keyName, EncryptionLimits::kKeyNameBytes);
    });
}

void Encryption::ImportForeignLocalKey(const Common::string& keyName, Core::OperationReturn& result)
{
    SendPrivileged<SetControllerEncryptionForeignLocalKeyImport, _ENCRYPTION_FOREIGN_LOCAL_KEY_IMPORT>(
        *this, m_controller, result, [&](auto& block) {
            block.Text("bKeyName", keyName, 32);
        });
}

void Encryption::SetServerName(const Common::string& serverName, Core::OperationReturn& result)
{
    if (m_controller == nullptr) {
        Fail(result, nullptr);  // no controller to send to
        return;
    }
    {
        SecretBlock<_ENCRYPTION_SERVER_NAME> block;
        block.Text("bServerName", serverName, 64);
        SendSet<SetControllerEncryptionServerName>(*m_controller, block, result);
    }
    RefreshLogin();
}

void Encryption::RescanKeys(Core::OperationReturn& result)
{
    if (m_controller == nullptr) {
        Fail(result, nullptr);  // no controller to send to
        return;
    }
    {
        SecretBlock<_ENCRYPTION_RESCAN_KEYS> block;
        SendSet<SetControllerEncryptionRescanKeys>(*m_controller, block, result);
    }
    RefreshLogin();
}

void Encryption::SetLocalKEKCache(bool enable, std::uint16_t retryAttempts, std::uint16_t retryInterval,
                                  Core::OperationReturn& result)
{
    SendPrivileged<SetControllerEncryptionLocalKEKCache, _ENCRYPTION_LOCAL_KEK_CACHE>(
        *this, m_controller, result, [&](auto& block) {
            block.DWord("dwControl", enable ? 1u : 0u);
            block.Word("wRetryAttempts", retryAttempts);
            block.Word("wRetryInterval", retryInterval);
        });
}

void Encryption::SetMode(bool first, bool mixed, bool standalone, bool enabled, Core::OperationReturn& result)
{
    if (m_controller == nullptr) {
        Fail(result, nullptr);  // no controller to send to
        return;
    }
    {
        SecretBlock<_ENCRYPTION_SET_MODE> block;
        Credentials(*this, block);
        block.DWord("dwAction", (first ? 8u : 0u) + (mixed ? 4u : 0u) + (standalone ? 2u : 0u) + (enabled ? 1u : 0u));
        SendSet<SetControllerEncryptionMode>(*m_controller, block, result);
    }
    if (!result.Succeeded()) {
        std::uint32_t status = 0;
        if (EncryptionStatus(*m_controller, status, true) && (status & kSelfTestFailedBit) != 0) {
            PublishAttribute(result, Core::AttributePair(kReason, Core::AttributeValue(
                                                                      "ATTR_VALUE_OPERATION_FAILURE_REASON_ENCRYPTION_SELFTEST_FAILED")));
        }
    }
    RefreshLogin();
}

void Encryption::LockFirmware(bool lock, Core::OperationReturn& result)
{
    SendPrivileged<SetControllerEncryptionLockFirmware, _ENCRYPTION_LOCK_FIRMWARE>(
        *this, m_controller, result, [&](auto& block) {
            block.DWord("dwAction", lock ? 0u : 1u);
        });
}

void Encryption::SetBootPassword(const Common::string& bootPassword, Core::OperationReturn& result)
{
    // As many bytes as the unlock sends, so that the password set unlocks.
    SendPrivileged<SetControllerEncryptionSetBootPassword, _ENCRYPTION_BOOT_PASSWORD>(
        *this, m_controller, result, [&](auto& block) {
            block.Text("bBootPassword", bootPassword, EncryptionLimits::kBootPasswordBytes);
        });
}

void Encryption::SetBootPasswordState(std::uint32_t action, Core::OperationReturn& result)
{
    if (m_controller == nullptr) {
        Fail(result, nullptr);  // no controller to send to
        return;
    }
    if (action <= 2) {
        SecretBlock<_ENCRYPTION_BOOT_PASSWORD> block;
        Credentials(*this, block);
        if (action == 0) {
            SendSet<SetControllerEncryptionBootPasswordRemove>(*m_controller, block, result);
        } else if (action == 1) {
            SendSet<SetControllerEncryptionBootPasswordSuspend>(*m_controller, block, result);
        } else {
            SendSet<SetControllerEncryptionBootPasswordResume>(*m_controller, block, result);
        }
    }
    RefreshLogin();
}

void Encryption::UnlockVolumes(const Common::string& bootPassword, Core::OperationReturn& result)
{
    if (m_controller == nullptr) {
        Fail(result, nullptr);  // no controller to send to
        return;
    }
    SecretBlock<_ENCRYPTION_UNLOCK_VOLUMES> block;
    *block.Field("bCount") = 1;
    block.Text("bBootPassword", bootPassword, EncryptionLimits::kBootPasswordBytes);
    SendSet<SetControllerEncryptionUnlockVolumes>(*m_controller, block, result);
}

namespace {

void Rekey(Encryption& service, Schema::ArrayController& controller, std::uint32_t keyType, std::uint32_t unit,
           Core::OperationReturn& result)
{
    SendPrivileged<SetControllerEncryptionRekey, _ENCRYPTION_REKEY>(service, &controller, result, [&](auto& block) {
        block.DWord("dwKeyType", keyType);
        block.DWord("dwLogicalUnit", unit);
    });
}

}  // namespace

void Encryption::RekeyController(Core::OperationReturn& result)
{
    if (m_controller == nullptr) {
        Fail(result, nullptr);  // no controller to send to
        return;
    }
    Rekey(*this, *m_controller, 1, 0, result);
}

void Encryption::RekeyLogicalDrive(std::uint32_t logicalDrive, Core::OperationReturn& result)
{
    if (m_controller == nullptr) {
        Fail(result, nullptr);  // no controller to send to
        return;
    }
    Rekey(*this, *m_controller, 2, logicalDrive, result);
}

void Encryption::Encode(std::uint32_t logicalDrive, bool keepData, Core::OperationReturn& result)
{
    if (m_controller == nullptr) {
        Fail(result, nullptr);  // no controller to send to
        return;
    }
    Rekey(*this, *m_controller, keepData ? 4 : 8, logicalDrive, result);
}

void Encryption::CryptoErase(std::uint32_t logicalDrive, Core::OperationReturn& result)
{
    if (m_controller == nullptr) {
        Fail(result, nullptr);  // no controller to send to
        return;
    }
    Encode(logicalDrive, false, result);
    RefreshLogin();
}

void Encryption::MakePlaintextVolume(std::uint16_t logicalDrive, Core::OperationReturn& result)
{
    if (m_controller == nullptr) {
        Fail(result, nullptr);  // no controller to send to
        return;
    }
    Rekey(*this, *m_controller, 16, logicalDrive, result);
}

void Encryption::ReturnToFactory(const Common::string& masterKeyName, Core::OperationReturn& result)
{
    if (m_controller == nullptr) {
        Fail(result, nullptr);  // no controller to send to
        return;
    }
    {
        SecretBlock<_ENCRYPTION_RETURN_TO_FACTORY> block;
        block.DWord("dwAction", 1);
        block.Text("bKEK", masterKeyName, EncryptionLimits::kKeyNameBytes);
        block.DWord("dwRole", 0);
        SendSet<SetControllerEncryptionReturnToFactory>(*m_controller, block, result);
    }
    if (result.Succeeded()) {
        EmptyLoginCache();
        Logout();
    }
}

// ---- Roles ------------------------------------------------------------------------

namespace {

const std::uint32_t kRoleEntryBytes = 20;
const std::uint32_t kMaximumRoleIndex = 9;

// The role attributes; false when the sense failed.
bool RoleAttributes(Encryption& service, unsigned char (&block)[512])
{
    Core::OperationReturn own(kSuccess);
    service.SenseRoleAttributes(block, own);
    return own.Succeeded();
}

bool InRange(const unsigned char (&block)[512], std::uint32_t index)
{
    return index < ReadDWord(block) && index <= kMaximumRoleIndex;
}

std::uint32_t RoleOffset(std::uint32_t index)
{
    return BmicLayout::FieldOffset("ENCRYPTION_ROLE_ATTRIBUTES", "bRoleValue0") + index * kRoleEntryBytes;
}

std::uint8_t RoleValueOf(const unsigned char (&block)[512], std::uint32_t index)
{
    return block[RoleOffset(index)];
}

std::uint32_t RoleServicesOf(const unsigned char (&block)[512], std::uint32_t index)
{
    return ReadDWord(block + RoleOffset(index) + 16);
}

}  // namespace

void Encryption::SenseRoleAttributes(unsigned char* block, Core::OperationReturn& result)
{
    if (m_controller == nullptr) {
        std::memset(block, 0, sizeof(_ENCRYPTION_ROLE_ATTRIBUTES));
        Fail(result, nullptr);
        return;
    }
    SenseEncryptionRoleAttributes sense;
    SendCommandAndPublishStatus(sense, *m_controller, &result);
    const std::size_t size = sizeof(_ENCRYPTION_ROLE_ATTRIBUTES);
    if (result.Succeeded() && sense.getBuffer().byteSize >= size) {
        std::memcpy(block, sense.getBuffer()->bytes, size);
    } else {
        std::memset(block, 0, size);
    }
}

std::uint32_t Encryption::GetRoleCount()
{
    unsigned char block[512];
    return RoleAttributes(*this, block) ? ReadDWord(block) : 2;
}

std::uint32_t Encryption::GetRoleValue(std::uint32_t index)
{
    unsigned char block[512];
    if (!RoleAttributes(*this, block) || !InRange(block, index)) {
        return 0xFFFFFFFFu;
    }
    return RoleValueOf(block, index);
}

const char* Encryption::GetRoleName(std::uint32_t index)
{
    std::memset(g_roleName, 0, sizeof g_roleName);
    unsigned char block[512];
    if (RoleAttributes(*this, block) && InRange(block, index)) {
        std::memcpy(g_roleName, block + RoleOffset(index) + 1, 15);
    }
    return g_roleName;
}

std::uint32_t Encryption::GetRoleServices(std::uint32_t index)
{
    unsigned char block[512];
    if (!RoleAttributes(*this, block) || !InRange(block, index)) {
        return 0;
    }
    return RoleServicesOf(block, index);
}

bool Encryption::IsServiceAllowed(std::uint32_t mask)
{
    if (mask == 0) {
        return true;
    }
    unsigned char block[512];
    if (!RoleAttributes(*this, block)) {
        return false;
    }
    if (!HasCachedPassword()) {
        return mask == 0x8;  // only setting the first password
    }
    if (HasCachedPasswordForRole(EncryptionRole::kCryptoOfficer) && RoleValueOf(block, 0) == 0) {
        return (RoleServicesOf(block, 0) & mask) != 0;
    }
    return HasCachedPasswordForRole(EncryptionRole::kUser) && RoleValueOf(block, 1) == 1 &&
           (RoleServicesOf(block, 1) & mask) != 0;
}

bool Encryption::RoleHasService(std::uint32_t mask, std::uint32_t role)
{
    if (mask == 0) {
        return true;
    }
    unsigned char block[512];
    if (!RoleAttributes(*this, block)) {
        return false;
    }
    if (role == EncryptionRole::kCryptoOfficer) {
        return RoleValueOf(block, 0) == 0 && (RoleServicesOf(block, 0) & mask) != 0;
    }
    if (role == EncryptionRole::kUser) {
        return RoleValueOf(block, 1) == 1 && (RoleServicesOf(block, 1) & mask) != 0;
    }
    return false;
}

void Encryption::SetRoleServices(std::uint32_t newServices, std::uint32_t roleToModify, Core::OperationReturn& result)
{
    SendPrivileged<SetControllerEncryptionRoleServices, _ENCRYPTION_ROLE_SERVICES>(
        *this, m_controller, result, [&](auto& block) {
            block.DWord("dwRoleToModify", roleToModify);
            block.DWord("dwNewCaps", newServices);
        });
}

void Encryption::ResetRoleServices(Core::OperationReturn& result)
{
    SendPrivileged<SetControllerEncryptionRoleServicesReset, _ENCRYPTION_ROLE_SERVICES_RESET>(
        *this, m_controller, result, [](auto&) {});
}
