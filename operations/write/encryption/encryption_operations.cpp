/*
 * Offers, describes and carries out the encryption write operations of an array controller. For
 * each operation, pFilterImpl wraps a filter function that decides whether the operation is
 * available, GetCapability (where there are arguments to choose) builds the tree of arguments and
 * values, and Visit checks the arguments and hands the work to an Encryption object made on the
 * controller. The filters share the state that Encryption reports, such as the cached password,
 * the login and the lockouts, and most tests run only while the answer is still available, so the
 * first refusal usually gives the reason. Visit starts from a success result, which a failed check
 * or the Encryption call then changes.
 */
#include "operations/write/encryption/encryption_operations.h"

#include <cstring>
#include <string>

#include "common/convert.h"
#include "operations/common/operation_helpers.h"
#include "operations/filters/controller_state_filters.h"
#include "operations/write/encryption/encryption.h"
#include "operations/write/encryption/encryption_operation_support.h"

namespace EncryptionPrivilege {

// The position of a name is its bit in a role's services word: CAN_SET_FWLOCK is entry 7, so it
// stands for 1u << 7, or 0x80. Add new names at the end and raise kNamedCount with them: a name
// put in the middle would shift the meaning of each later bit, and also of the bit 14 that
// AddPrivilegeCapabilities skips. A count larger than the list would leave null entries, which the
// loops turn into std::string.
const char* const kNames[kNamedCount] = {
    "CAN_SET_TIME",
    "CAN_SET_IKEK",
    "CAN_SET_SERVER",
    "CAN_SET_PASSWORD",
    "CAN_SET_MODE",
    "CAN_SET_LOCAL_KEK_CACHE",
    "CAN_SET_REKEY",
    "CAN_SET_FWLOCK",
    "CAN_SET_FACTORYMODE",
    "CAN_SET_LOCAL_KEY_PARAMS",
    "CAN_VERIFY_PASSWORD",
    "CAN_SET_RECOVERY_PARAMS",
    "CAN_CHECK_RECOVERY_PARAMS",
    "CAN_SET_CHANGE_REMOVE_BOOT_PASSWORD",
    "CAN_SUSPEND_RESUME_BOOT_PASSWORD",
    "CAN_IMPORT_KEK",
    "CAN_REMOVE_BOOT_PASSWORD",
    "CAN_GET_PASSWORD_STATUS",
    "CAN_DELEGATE_SERVICE",
    "CAN_CHANGE_CRYPTO_PASSWORD",
    "CAN_CHANGE_USER_PASSWORD",
    "CAN_RESTORE_DEFAULTS",
    "CAN_SET_LOCAL_MASTER_KEY_NAME",
};

}  // namespace EncryptionPrivilege

namespace {

// Plain statuses. A Visit starts with success; failure alone is used where no reason is given, and
// the invalid status goes with the name of the argument at fault.
const char* const kSuccess = "ATTR_VALUE_STATUS_SUCCESS";
const char* const kFailure = "ATTR_VALUE_STATUS_FAILURE";
const char* const kInvalid = "ATTR_VALUE_STATUS_ARGUMENT_INVALID";

// The new password argument is shared by three operations with different bounds: 8 to 16
// characters for the role passwords and their recovery, 8 to 32 for the boot password.
const char* const kNewPassword = "ATTR_NAME_NEW_PASSWORD";
const char* const kCurrentPassword = "ATTR_NAME_CURRENT_PASSWORD";
// The role that logs in. It is a separate argument from the role to change, which names whose
// password is replaced and may differ from the role logged in.
const char* const kMyRole = "ATTR_NAME_ENCRYPTION_MYROLE";
const char* const kMyRoleCrypto = "ATTR_VALUE_ENCRYPTION_MYROLE_CRYPTO";
const char* const kMyRoleUser = "ATTR_VALUE_ENCRYPTION_MYROLE_USER";
const char* const kRoleToChange = "ATTR_NAME_ENCRYPTION_ROLE_TO_CHANGE";
const char* const kRoleToChangeCrypto = "ATTR_VALUE_ENCRYPTION_ROLE_TO_CHANGE_CRYPTO";
const char* const kRoleToChangeUser = "ATTR_VALUE_ENCRYPTION_ROLE_TO_CHANGE_USER";
const char* const kFirmwareLockAction = "ATTR_NAME_ENCRYPTION_FWLOCK_ACTION";
const char* const kLock = "ATTR_VALUE_ENCRYPTION_FWLOCK_ACTION_LOCK";
const char* const kUnlock = "ATTR_VALUE_ENCRYPTION_FWLOCK_ACTION_UNLOCK";
const char* const kBootAction = "ATTR_NAME_ENCRYPTION_BOOT_PASSWORD_ACTION";
const char* const kSuspend = "ATTR_VALUE_ENCRYPTION_BOOT_PASSWORD_ACTION_SUSPEND";
const char* const kResume = "ATTR_VALUE_ENCRYPTION_BOOT_PASSWORD_ACTION_RESUME";
const char* const kQuestion = "ATTR_NAME_ENCRYPTION_RECOVERY_QUESTION";
const char* const kAnswer = "ATTR_NAME_ENCRYPTION_RECOVERY_ANSWER";
// Names the role whose privileges are changed. The privileges themselves are separate arguments,
// built from the same prefix and an entry of kNames.
const char* const kUserCapsUser = "ATTR_NAME_ENCRYPTION_USER_CAPS_USER";

// Reasons a filter gives for an operation that is not available. The insufficient privilege one
// also serves as a failure reason when the password change is refused in Visit.
const char* const kNotApplicable = "ATTR_VALUE_UNAVAILABLE_REASON_NOT_APPLICABLE";
const char* const kNoPasswordSet = "ATTR_VALUE_UNAVAILABLE_REASON_ENCRYPTION_NO_PASSWORD_SET";
const char* const kLoginTimeout = "ATTR_VALUE_UNAVAILABLE_REASON_ENCRYPTION_LOGIN_TIMEOUT";
const char* const kInsufficientPrivilege = "ATTR_VALUE_UNAVAILABLE_REASON_INSUFFICIENT_PRIVILEGE";
const char* const kAttemptsExceeded = "ATTR_VALUE_UNAVAILABLE_REASON_ENCRYPTION_LOGIN_ATTEMPTS_EXCEEDED";

// The most role records a 512-byte role-attributes answer can hold; a count
// beyond it is not believed.
constexpr std::uint32_t kMostRoleRecords = (512 - 4) / 20;

using namespace EncryptionSupport;

// True only for the explicit TRUE value. Negating it is therefore not the same as testing for
// FALSE: a device that publishes neither value counts as having no password here, but does not
// meet the FALSE tests in PasswordsFilter and LoginFilter.
bool CryptoOfficerPasswordSet(const Core::Device& device)
{
    return Is(device, "ATTR_NAME_ENCRYPTION_CRYPTO_OFFICER_PASSWORD_SET",
              "ATTR_VALUE_ENCRYPTION_CRYPTO_OFFICER_PASSWORD_SET_TRUE");
}

bool UserPasswordSet(const Core::Device& device)
{
    return Is(device, "ATTR_NAME_ENCRYPTION_USER_PASSWORD_SET", "ATTR_VALUE_ENCRYPTION_USER_PASSWORD_SET_TRUE");
}

bool BootPasswordSet(const Core::Device& device)
{
    return Is(device, "ATTR_NAME_ENCRYPTION_BOOT_PASSWORD_SET", "ATTR_VALUE_ENCRYPTION_BOOT_PASSWORD_SET_TRUE");
}

// Suspension is an attribute of its own beside the set one, so filters ask for both where both
// matter, and the state operation uses this one to choose between suspend and resume.
bool BootPasswordSuspended(const Core::Device& device)
{
    return Is(device, "ATTR_NAME_ENCRYPTION_HAS_SUSPENDED_BOOT_PASSWORD",
              "ATTR_VALUE_ENCRYPTION_HAS_SUSPENDED_BOOT_PASSWORD_TRUE");
}

// True when a password is cached and its login lapsed.
bool Stale(Encryption& encryption)
{
    return encryption.HasCachedPassword() && !encryption.IsLoggedIn();
}

// Fixes the privilege at compile time, because FunctionFilter accepts only a function that takes
// the device and nothing else. Each privilege thus yields its own function and its own filter
// type.
template <std::uint32_t Privilege>
Core::FilterReturn LoggedIn(DevicePtr device)
{
    return EncryptionLoggedInSequence(device, Privilege);
}

// Covers three situations: nobody logged in, the crypto officer logged in, and the user logged in.
// With nobody logged in, a first password may be set if the set-password privilege allows it, but
// once a crypto officer password exists a login is needed first.
Core::FilterReturn PasswordsFilter(DevicePtr device)
{
    FilterEncryptionStatus status;
    Core::FilterReturn answer = status.Apply(device);
    // Returning here also keeps a null device from the tests below, since the status filter
    // refuses one.
    if (!answer.IsAvailable()) {
        return answer;
    }
    Encryption encryption(device);
    if (!encryption.HasCachedPassword()) {
        if (Is(*device, "ATTR_NAME_ENCRYPTION_CRYPTO_OFFICER_PASSWORD_SET",
               "ATTR_VALUE_ENCRYPTION_CRYPTO_OFFICER_PASSWORD_SET_FALSE")) {
            answer = FilterEncryptionCheckPrivilege::CheckPrivilege(device, EncryptionPrivilege::kSetPassword);
        } else if (CryptoOfficerPasswordSet(*device)) {
            answer.SetUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_ENCRYPTION_NEEDS_LOGIN");
        }
    }
    // The privilege asked for follows the role logged in, not the role whose password will change,
    // which is not known yet. Visit asks again once the argument has named it.
    if (answer.IsAvailable() && encryption.HasCachedPasswordForRole(EncryptionRole::kCryptoOfficer)) {
        answer = FilterEncryptionCheckPrivilege::CheckPrivilege(device, EncryptionPrivilege::kChangeCryptoPassword);
    }
    if (answer.IsAvailable() && encryption.HasCachedPasswordForRole(EncryptionRole::kUser)) {
        answer = FilterEncryptionCheckPrivilege::CheckPrivilege(device, EncryptionPrivilege::kChangeUserPassword);
    }
    // Tested last, so a missing privilege is reported ahead of a lapsed login.
    if (answer.IsAvailable() && Stale(encryption)) {
        answer.SetUnavailableReason(kLoginTimeout);
    }
    return answer;
}

// Needs a crypto officer password to exist and nobody to be logged in. A cached password whose
// login has lapsed does not block the operation, so the same session can log in again.
Core::FilterReturn LoginFilter(DevicePtr device)
{
    FilterEncryptionStatus status;
    Core::FilterReturn answer = status.Apply(device);
    // The availability test comes first so that a null device, already refused by the status
    // filter, is not dereferenced.
    if (answer.IsAvailable() && Is(*device, "ATTR_NAME_ENCRYPTION_CRYPTO_OFFICER_PASSWORD_SET",
                                   "ATTR_VALUE_ENCRYPTION_CRYPTO_OFFICER_PASSWORD_SET_FALSE")) {
        answer.SetUnavailableReason(kNoPasswordSet);
    }
    Encryption encryption(device);
    if (answer.IsAvailable() && encryption.HasCachedPassword() && encryption.IsLoggedIn()) {
        answer.SetUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_ENCRYPTION_ALREADY_LOGGED_IN");
    }
    // Always: with both roles locked out no login can succeed.
    if (encryption.IsPasswordLockedOut(EncryptionRole::kCryptoOfficer) &&
        encryption.IsPasswordLockedOut(EncryptionRole::kUser)) {
        answer.SetUnavailableReason(kAttemptsExceeded);
    }
    return answer;
}

// Refuses for want of a password only when both roles are explicitly without one, since either
// role could be the one logged in. A lapsed login counts as not logged in.
Core::FilterReturn LogoutFilter(DevicePtr device)
{
    FilterEncryptionStatus status;
    Core::FilterReturn answer = status.Apply(device);
    if (answer.IsAvailable() &&
        Is(*device, "ATTR_NAME_ENCRYPTION_CRYPTO_OFFICER_PASSWORD_SET",
           "ATTR_VALUE_ENCRYPTION_CRYPTO_OFFICER_PASSWORD_SET_FALSE") &&
        Is(*device, "ATTR_NAME_ENCRYPTION_USER_PASSWORD_SET", "ATTR_VALUE_ENCRYPTION_USER_PASSWORD_SET_FALSE")) {
        answer.SetUnavailableReason(kNoPasswordSet);
    }
    Encryption encryption(device);
    if (answer.IsAvailable() && (!encryption.HasCachedPassword() || !encryption.IsLoggedIn())) {
        answer.SetUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_ENCRYPTION_NOT_LOGGED_IN");
    }
    if (answer.IsAvailable()) {
        answer = FilterEncryptionCheckPrivilege::CheckPrivilege(device, 0);
    }
    return answer;
}

// Setting or replacing the boot password needs, in this order, a working and idle encryption
// function, a live login with the crypto officer password set, encryption enabled, the privilege
// and no controller lockout.
Core::FilterReturn BootPasswordFilter(DevicePtr device)
{
    FilterEncryptionStatusWithCryptoPasswordSetAndLoggedIn logged;
    Core::FilterReturn answer = logged.Apply(device);
    if (answer.IsAvailable() && !Is(*device, "ATTR_NAME_ENCRYPTION_ENABLED", "ATTR_VALUE_ENCRYPTION_ENABLED_TRUE")) {
        answer.SetUnavailableReason(kNotApplicable);
    }
    if (answer.IsAvailable()) {
        answer = FilterEncryptionCheckPrivilege::CheckPrivilege(device, EncryptionPrivilege::kSetChangeRemoveBootPassword);
    }
    // Asks only while the answer is still available, so a missing privilege is reported rather
    // than the lockout.
    ApplyLockout(device, answer);
    // Always: a suspended boot password must be resumed before it is replaced.
    if (BootPasswordSuspended(*device)) {
        answer.SetUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_HAS_SUSPENDED_BOOT_PASSWORD");
    }
    return answer;
}

// One filter for both suspending and resuming: it needs a boot password to be set but does not
// look at whether it is suspended. GetCapability makes that choice by offering only the action
// that fits.
Core::FilterReturn BootPasswordStateFilter(DevicePtr device)
{
    FilterEncryptionStatusWithCryptoPasswordSetAndLoggedIn logged;
    Core::FilterReturn answer = logged.Apply(device);
    if (answer.IsAvailable() && !BootPasswordSet(*device)) {
        answer.SetUnavailableReason(kNotApplicable);
    }
    if (answer.IsAvailable()) {
        answer = FilterEncryptionCheckPrivilege::CheckPrivilege(device, EncryptionPrivilege::kSuspendResumeBootPassword);
    }
    ApplyLockout(device, answer);
    return answer;
}

// Tells neither the absence of a boot password nor its suspension apart: both are given as not
// applicable. The privilege is asked for only when neither holds, because its answer would replace
// the refusal.
Core::FilterReturn RemoveBootPasswordFilter(DevicePtr device)
{
    FilterEncryptionStatusWithCryptoPasswordSetAndLoggedIn logged;
    Core::FilterReturn answer = logged.Apply(device);
    if (answer.IsAvailable() && !BootPasswordSet(*device)) {
        answer.SetUnavailableReason(kNotApplicable);
    }
    // Always: a suspended boot password is not removed.
    if (BootPasswordSuspended(*device)) {
        answer.SetUnavailableReason(kNotApplicable);
    }
    if (answer.IsAvailable()) {
        answer = FilterEncryptionCheckPrivilege::CheckPrivilege(device, EncryptionPrivilege::kRemoveBootPassword);
    }
    return answer;
}

// Adds only the privilege to the shared login filter. Encryption need not be enabled to set the
// question and answer.
Core::FilterReturn RecoveryParamsFilter(DevicePtr device)
{
    FilterEncryptionStatusWithCryptoPasswordSetAndLoggedIn logged;
    Core::FilterReturn answer = logged.Apply(device);
    if (answer.IsAvailable()) {
        answer = FilterEncryptionCheckPrivilege::CheckPrivilege(device, EncryptionPrivilege::kSetRecoveryParams);
    }
    return answer;
}

// The way back in without a login: it needs a crypto officer password to recover and a recovery
// question set beforehand, and it is refused while a login is live. A cached password whose login
// has lapsed does not stand in the way.
Core::FilterReturn RecoverPasswordFilter(DevicePtr device)
{
    FilterEncryptionStatus status;
    Core::FilterReturn answer = status.Apply(device);
    if (answer.IsAvailable() && !CryptoOfficerPasswordSet(*device)) {
        answer.SetUnavailableReason(kNoPasswordSet);
    }
    if (answer.IsAvailable() &&
        !Is(*device, "ATTR_NAME_ENCRYPTION_RECOVERY_PARAMS_SET", "ATTR_VALUE_ENCRYPTION_RECOVERY_PARAMS_SET_TRUE")) {
        answer.SetUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_ENCRYPTION_NO_RECOVERY_QUESTION_SET");
    }
    Encryption encryption(device);
    // Always: the recovery spends the crypto officer's attempts.
    if (encryption.IsPasswordLockedOut(EncryptionRole::kCryptoOfficer)) {
        answer.SetUnavailableReason(kAttemptsExceeded);
    }
    if (answer.IsAvailable() && encryption.HasCachedPassword() && encryption.IsLoggedIn()) {
        answer.SetUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_ENCRYPTION_LOGGED_IN");
    }
    return answer;
}

// Leading and trailing tabs, line feeds, carriage returns and blanks only.
bool Blank(const Common::string& text)
{
    // Stops at the first character that is none of the four. An empty text passes through the loop
    // untouched and counts as blank.
    for (std::size_t i = 0; i < text.length(); ++i) {
        const char c = text[i];
        if (c != '\t' && c != '\n' && c != '\r' && c != ' ') {
            return false;
        }
    }
    return true;
}

}  // namespace

// ---- Shared filters -------------------------------------------------------------

Core::FilterReturn FilterEncryptionStatus::pApplyImpl(DevicePtr device)
{
    // Only one reason is given, in the order not supported, busy, self-test failed. A null device
    // counts as not supported, and because that test comes first the later ones can dereference
    // the device. Support is read from the private attributes, the other two from the ordinary
    // ones.
    Core::FilterReturn answer;
    if (!device || !device->HasPrivateAttributeValue("ATTR_NAME_ENCRYPTION_SUPPORTED",
                                                     "ATTR_VALUE_ENCRYPTION_SUPPORTED_TRUE")) {
        answer.SetUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_ENCRYPTION_NOT_SUPPORTED");
    } else if (Is(*device, "ATTR_NAME_ENCRYPTION_BUSY", "ATTR_VALUE_ENCRYPTION_BUSY_TRUE")) {
        answer.SetUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_ENCRYPTION_BUSY");
    } else if (Is(*device, "ATTR_NAME_ENCRYPTION_SELFTEST_STATUS", "ATTR_VALUE_ENCRYPTION_SELFTEST_STATUS_FAILED")) {
        answer.SetUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_ENCRYPTION_SELFTEST_FAILED");
    }
    return answer;
}

// The common ground of the boot password and recovery question filters. It insists on the crypto
// officer's password, though the cached password may belong to either role, and tells a missing
// login from one that has lapsed. It does not ask whether encryption is enabled;
// BootPasswordFilter adds that itself.
Core::FilterReturn FilterEncryptionStatusWithCryptoPasswordSetAndLoggedIn::pApplyImpl(DevicePtr device)
{
    FilterEncryptionStatus status;
    Core::FilterReturn answer = status.Apply(device);
    if (!answer.IsAvailable()) {
        return answer;
    }
    Encryption encryption(device);
    if (!CryptoOfficerPasswordSet(*device)) {
        answer.SetUnavailableReason(kNoPasswordSet);
    } else if (!encryption.HasCachedPassword()) {
        answer.SetUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_ENCRYPTION_NEEDS_LOGIN");
    } else if (!encryption.IsLoggedIn()) {
        answer.SetUnavailableReason(kLoginTimeout);
    }
    return answer;
}

// Builds a new answer and knows nothing of earlier ones. Callers that assign it over their own
// answer must first test that theirs is still available, or an allowed privilege would turn an
// earlier refusal back into an available operation.
Core::FilterReturn FilterEncryptionCheckPrivilege::CheckPrivilege(DevicePtr device, std::uint32_t privilege)
{
    Core::FilterReturn answer;
    Encryption encryption(device);
    if (!encryption.IsServiceAllowed(privilege)) {
        answer.SetUnavailableReason(kInsufficientPrivilege);
    }
    return answer;
}

// Refuses nothing, because a filter applied in the ordinary way has no privilege to ask about. The
// check is made through the static CheckPrivilege.
Core::FilterReturn FilterEncryptionCheckPrivilege::pApplyImpl(DevicePtr)
{
    return Core::FilterReturn();
}

// The full chain behind the role and firmware lock operations: status, encryption enabled, some
// password set, password cached, login live, and last the privilege. Unlike the filter above, it
// needs encryption enabled and is content with the password of either role.
Core::FilterReturn EncryptionLoggedInSequence(DevicePtr device, std::uint32_t privilege)
{
    FilterEncryptionStatus status;
    Core::FilterReturn answer = status.Apply(device);
    if (!answer.IsAvailable()) {
        return answer;
    }
    Encryption encryption(device);
    if (!Is(*device, "ATTR_NAME_ENCRYPTION_ENABLED", "ATTR_VALUE_ENCRYPTION_ENABLED_TRUE")) {
        answer.SetUnavailableReason(kNotApplicable);
    } else if (!CryptoOfficerPasswordSet(*device) && !UserPasswordSet(*device)) {
        answer.SetUnavailableReason(kNoPasswordSet);
    } else if (!encryption.HasCachedPassword()) {
        answer.SetUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_ENCRYPTION_NOT_LOGGED_IN");
    } else if (!encryption.IsLoggedIn()) {
        answer.SetUnavailableReason(kLoginTimeout);
    } else {
        // Reached only when the tests before it have passed, so replacing the answer loses no
        // refusal.
        answer = FilterEncryptionCheckPrivilege::CheckPrivilege(device, privilege);
    }
    return answer;
}

namespace Operations {

EncryptionControllerWrite::EncryptionControllerWrite() : Core::DeviceOperation(7) {}

std::int32_t EncryptionControllerWrite::GetKind() const
{
    return KIND_WRITE;
}

// ---- Privileges ---------------------------------------------------------------

Common::string WriteSetEncryptionManageUser::GetName() const
{
    return "OPERATION_WRITE_SET_ENCRYPTION_MANAGE_USER";
}

Common::shared_ptr<Core::Filter> WriteSetEncryptionManageUser::pFilterImpl() const
{
    return NewFilter<&LoggedIn<EncryptionPrivilege::kDelegateService>>();
}

// Returns the id stored with the role record of that name, or 0xFFFF when none matches. The loop
// does not stop at a match, so among records with equal names the last one wins.
std::uint16_t WriteSetEncryptionManageUser::FindUserId(const Common::string& name, Schema::ArrayController& controller)
{
    Encryption encryption(&controller);
    std::uint16_t id = 0xFFFF;
    // Records past the tenth are never read: their names are empty.
    for (std::uint32_t i = 0; i < encryption.GetRoleCount() && i < 10; ++i) {
        const char* record = encryption.GetRoleName(i);
        const std::size_t length = std::strlen(record);
        // Comparing the lengths first makes the match exact: a name that merely begins like a
        // record is not taken for it. Case counts.
        if (length == name.length() && std::memcmp(record, name.c_str(), length) == 0) {
            id = static_cast<std::uint16_t>(encryption.GetRoleValue(i));
        }
    }
    return id;
}

// Changes one bit of the word according to one argument. A missing argument leaves the bit as it
// was, which lets a caller name only the privileges to change.
void WriteSetEncryptionManageUser::ApplyPrivilegeArgument(const Common::string& argumentName, std::uint32_t bit,
                                                          std::uint32_t& word) const
{
    if (!HasArgument(argumentName)) {
        return;
    }
    const Common::string value = GetArgumentString(argumentName);
    const std::size_t length = value.length();
    // Only the ending is looked at, so the full value name of the privilege, which ends in _TRUE,
    // sets the bit and anything else clears it. The length test keeps the subtraction from
    // starting before the text when it has fewer than four characters.
    if (length >= 4 && std::memcmp(value.c_str() + length - 4, "TRUE", 4) == 0) {
        word |= bit;
    } else {
        word &= ~bit;
    }
}

// Adds to a user one closed class for each privilege, with a TRUE and a FALSE instance. The one
// that matches the word is both default and current, so accepting the defaults changes nothing.
// With a word of 0x81, CAN_SET_TIME (bit 0) and CAN_SET_FWLOCK (bit 7) show TRUE and the others
// FALSE.
void WriteSetEncryptionManageUser::AddPrivilegeCapabilities(Core::Capability& user, std::uint32_t word)
{
    for (unsigned bit = 0; bit < EncryptionPrivilege::kNamedCount; ++bit) {
        if (bit == 14) {
            continue;  // suspending and resuming the boot password is not offered by name
        }
        const std::string name = EncryptionPrivilege::kNames[bit];
        const bool held = (word & (1u << bit)) != 0;
        CapabilityPtr node = TextClass(("ATTR_NAME_ENCRYPTION_USER_CAPS_" + name).c_str(), true);
        node->AddChild(Instance(("ATTR_VALUE_ENCRYPTION_USER_CAPS_" + name + "_TRUE").c_str(), held, held));
        node->AddChild(Instance(("ATTR_VALUE_ENCRYPTION_USER_CAPS_" + name + "_FALSE").c_str(), !held, !held));
        user.AddChild(node);
    }
}

// Builds a tree of three levels under the root: the user class, an instance for each role, and
// below each role its privilege classes. The nesting is what lets each role show its own present
// values.
Common::shared_ptr<Core::Capability> WriteSetEncryptionManageUser::GetCapability(DevicePtr device)
{
    CapabilityPtr root = Root();
    CapabilityPtr users = TextClass(kUserCapsUser, true);
    Encryption encryption(device);
    // The second limit is 25, from (512 - 4) / 20 with the remainder dropped, so a wrong count
    // cannot make the loop run on.
    for (std::uint32_t i = 0; i < encryption.GetRoleCount() && i < kMostRoleRecords; ++i) {
        const std::uint32_t word = encryption.GetRoleServices(i);
        const std::string name = encryption.GetRoleName(i);
        // The first role is marked default and current so that the list has one of each.
        CapabilityPtr user = Instance(name.c_str(), i == 0, i == 0);
        AddPrivilegeCapabilities(*user, word);
        users->AddChild(user);
    }
    root->AddChild(users);
    return root;
}

// Reads the role's present word, applies the named privileges to it and writes the whole word
// back. From 0x80, an argument that sets CAN_SET_TIME gives 0x81, and one that also clears
// CAN_SET_FWLOCK gives 0x01.
Core::OperationReturn WriteSetEncryptionManageUser::Visit(Schema::ArrayController& controller)
{
    Core::OperationReturn result(kSuccess);
    if (Missing(*this, kUserCapsUser, result)) {
        return result;
    }
    const std::uint16_t id = FindUserId(GetArgumentString(kUserCapsUser), controller);
    Encryption encryption(&controller);
    // Without the record's present word the change would clear what it does
    // not name: refuse it.
    unsigned char block[512];
    Core::OperationReturn sensed(kSuccess);
    // Only the success of this read matters here. Its bytes are not used, and are wiped before the
    // outcome is tested so that they are gone on both paths.
    encryption.SenseRoleAttributes(block, sensed);
    Common::WipeBytes(block, sizeof block);
    if (!sensed.Succeeded()) {
        result = Core::OperationReturn(kFailure);
        return result;
    }
    const std::uint32_t old = encryption.GetRoleServices(id);
    std::uint32_t word = old;
    for (unsigned bit = 0; bit < EncryptionPrivilege::kNamedCount; ++bit) {
        ApplyPrivilegeArgument(
            (std::string("ATTR_NAME_ENCRYPTION_USER_CAPS_") + EncryptionPrivilege::kNames[bit]).c_str(), 1u << bit,
            word);
    }
    // Nothing to change, either because no privilege was named or because the named ones already
    // have their values: success is returned without writing to the controller.
    if (word == old) {
        return result;
    }
    encryption.SetRoleServices(word, id, result);
    return result;
}

// ---- Role reset, firmware lock ---------------------------------------------------

Common::string WriteSetEncryptionResetRoles::GetName() const
{
    return "OPERATION_WRITE_SET_ENCRYPTION_RESET_ROLES";
}

Common::shared_ptr<Core::Filter> WriteSetEncryptionResetRoles::pFilterImpl() const
{
    return NewFilter<&LoggedIn<EncryptionPrivilege::kRestoreDefaults>>();
}

// Takes no arguments, so the outcome is whatever ResetRoleServices leaves in the result.
Core::OperationReturn WriteSetEncryptionResetRoles::Visit(Schema::ArrayController& controller)
{
    Core::OperationReturn result(kSuccess);
    Encryption(&controller).ResetRoleServices(result);
    return result;
}

Common::string WriteSetEncryptionFirmwareLock::GetName() const
{
    return "OPERATION_WRITE_SET_ENCRYPTION_FIRMWARE_LOCK";
}

Common::shared_ptr<Core::Filter> WriteSetEncryptionFirmwareLock::pFilterImpl() const
{
    return NewFilter<&LoggedIn<EncryptionPrivilege::kSetFirmwareLock>>();
}

// Marks the present state as current but neither action as default, so the caller has to choose
// one. Without a device the firmware is shown as unlocked.
Common::shared_ptr<Core::Capability> WriteSetEncryptionFirmwareLock::GetCapability(DevicePtr device)
{
    const bool locked = device && Is(*device, "ATTR_NAME_ENCRYPTION_FW_LOCKED", "ATTR_VALUE_ENCRYPTION_FW_LOCKED_TRUE");
    CapabilityPtr root = Root();
    CapabilityPtr action = TextClass(kFirmwareLockAction, true);
    action->AddChild(Instance(kLock, false, locked));
    action->AddChild(Instance(kUnlock, false, !locked));
    root->AddChild(action);
    return root;
}

Core::OperationReturn WriteSetEncryptionFirmwareLock::Visit(Schema::ArrayController& controller)
{
    Core::OperationReturn result(kSuccess);
    if (Missing(*this, kFirmwareLockAction, result)) {
        return result;
    }
    // Only the two actions act: a misspelt one must not unlock the firmware.
    const bool lock = HasArgumentValue(kFirmwareLockAction, kLock);
    // Tested apart from the lock flag, because a false flag alone could mean either unlock or an
    // unknown text.
    if (!lock && !HasArgumentValue(kFirmwareLockAction, kUnlock)) {
        PublishArgumentStatus(kInvalid, kFirmwareLockAction, &result);
        return result;
    }
    Encryption(&controller).LockFirmware(lock, result);
    return result;
}

// ---- Passwords ----------------------------------------------------------------

Common::string WriteSetEncryptionPasswords::GetName() const
{
    return "OPERATION_WRITE_SET_ENCRYPTION_PASSWORDS";
}

Common::shared_ptr<Core::Filter> WriteSetEncryptionPasswords::pFilterImpl() const
{
    return NewFilter<&PasswordsFilter>();
}

// Offers the role choice only when the user role is not the one logged in, as Visit then takes the
// user's own password as the one to change. The user choice needs a crypto officer password set
// and someone logged in, so the first password can only be offered for the crypto officer.
Common::shared_ptr<Core::Capability> WriteSetEncryptionPasswords::GetCapability(DevicePtr device)
{
    CapabilityPtr root = Root();
    Encryption encryption(device);
    if (!encryption.HasCachedPasswordForRole(EncryptionRole::kUser)) {
        CapabilityPtr role = TextClass(kRoleToChange, true);
        role->AddChild(
            Instance(kRoleToChangeCrypto, true, encryption.HasCachedPasswordForRole(EncryptionRole::kCryptoOfficer)));
        if (device && CryptoOfficerPasswordSet(*device) && encryption.HasCachedPassword()) {
            role->AddChild(Instance(kRoleToChangeUser));
        }
        root->AddChild(role);
    }
    root->AddChild(LengthClass(kNewPassword, 8, 16));
    return root;
}

// Works out two roles: the one making the change and the one whose password changes. A crypto
// officer naming the user gives kCryptoOfficer and kUser; a logged-in user who names no role gives
// kUser twice.
Core::OperationReturn WriteSetEncryptionPasswords::Visit(Schema::ArrayController& controller)
{
    Core::OperationReturn result(kSuccess);
    if (Missing(*this, kNewPassword, result)) {
        return result;
    }
    const Common::string password = GetArgumentString(kNewPassword);
    if (!Encryption::IsValidPassword(password)) {
        Fail(result, "ATTR_VALUE_OPERATION_FAILURE_REASON_INVALID_PASSWORD");
        return result;
    }
    Encryption encryption(&controller);
    // Without a user login the change is made as the crypto officer, even when nobody is logged
    // in, which is the case of the first password.
    const bool user = encryption.HasCachedPasswordForRole(EncryptionRole::kUser);
    const std::uint32_t changing = user ? EncryptionRole::kUser : EncryptionRole::kCryptoOfficer;
    // Only a logged-in user may leave the role out. For others a default could change a password
    // the caller did not mean.
    if (!user && Missing(*this, kRoleToChange, result)) {
        return result;
    }
    // Starts as the role making the change and is moved only by a recognised value. An unknown
    // value fails rather than falling back to it.
    std::uint32_t toChange = changing;
    if (HasArgument(kRoleToChange)) {
        if (HasArgumentValue(kRoleToChange, kRoleToChangeUser)) {
            toChange = EncryptionRole::kUser;
        } else if (HasArgumentValue(kRoleToChange, kRoleToChangeCrypto)) {
            toChange = EncryptionRole::kCryptoOfficer;
        } else {
            Fail(result, "ATTR_VALUE_OPERATION_FAILURE_REASON_INVALID_ARGUMENT");
            return result;
        }
    }
    // A logged-in role changes a password only with that password's own
    // privilege: the filter asks for the privilege of the role logged in.
    if (encryption.HasCachedPassword()) {
        const std::uint32_t privilege = toChange == EncryptionRole::kCryptoOfficer
                                            ? EncryptionPrivilege::kChangeCryptoPassword
                                            : EncryptionPrivilege::kChangeUserPassword;
        if (!encryption.IsServiceAllowed(privilege)) {
            Fail(result, kInsufficientPrivilege);
            return result;
        }
    }
    // The flag before the result tells SetPassword whether the role is changing its own password.
    encryption.SetPassword(changing, toChange, password, changing == toChange, result);
    return result;
}

// ---- Login, logout -------------------------------------------------------------

Common::string WriteSetEncryptionLogin::GetName() const
{
    return "OPERATION_WRITE_SET_ENCRYPTION_LOGIN";
}

Common::shared_ptr<Core::Filter> WriteSetEncryptionLogin::pFilterImpl() const
{
    return NewFilter<&LoginFilter>();
}

// The user role is offered only once it has a password. Neither role is marked current, since the
// filter does not allow this operation while a login is live.
Common::shared_ptr<Core::Capability> WriteSetEncryptionLogin::GetCapability(DevicePtr device)
{
    CapabilityPtr root = Root();
    CapabilityPtr role = TextClass(kMyRole, true);
    role->AddChild(Instance(kMyRoleCrypto, true, false));
    if (device && UserPasswordSet(*device)) {
        role->AddChild(Instance(kMyRoleUser));
    }
    root->AddChild(role);
    root->AddChild(LengthClass(kCurrentPassword, 8, 16));
    return root;
}

Core::OperationReturn WriteSetEncryptionLogin::Visit(Schema::ArrayController& controller)
{
    Core::OperationReturn result(kSuccess);
    // Both arguments are looked up before either answer is tested. Joining the calls with || would
    // skip the second when the first is missing, and the caller would learn of one missing
    // argument at a time.
    const bool noRole = Missing(*this, kMyRole, result);
    const bool noPassword = Missing(*this, kCurrentPassword, result);
    if (noRole || noPassword) {
        return result;
    }
    // Only the two roles log in: another text must not spend the crypto
    // officer's attempts.
    std::uint32_t role = EncryptionRole::kCryptoOfficer;
    if (HasArgumentValue(kMyRole, kMyRoleUser)) {
        role = EncryptionRole::kUser;
    } else if (!HasArgumentValue(kMyRole, kMyRoleCrypto)) {
        PublishArgumentStatus(kInvalid, kMyRole, &result);
        return result;
    }
    Encryption encryption(&controller);
    // Needed beside the filter, which refuses only when both roles are locked out. With one locked
    // out the operation is still offered, and here that role is turned away before an attempt is
    // made.
    if (encryption.IsPasswordLockedOut(role)) {
        Fail(result, "ATTR_VALUE_OPERATION_FAILURE_REASON_LOGIN_ATTEMPTS_EXCEEDED");
        return result;
    }
    Common::string password = GetArgumentString(kCurrentPassword);
    encryption.Login(role, password, &result);
    return result;
}

Common::string WriteSetEncryptionLogout::GetName() const
{
    return "OPERATION_WRITE_SET_ENCRYPTION_LOGOUT";
}

Common::shared_ptr<Core::Filter> WriteSetEncryptionLogout::pFilterImpl() const
{
    return NewFilter<&LogoutFilter>();
}

Core::OperationReturn WriteSetEncryptionLogout::Visit(Schema::ArrayController& controller)
{
    Core::OperationReturn result(kSuccess);
    Encryption encryption(&controller);
    // Asks only for a cached password, not for a live login, so a password whose login has lapsed
    // since the filter ran can still be logged out.
    if (!encryption.HasCachedPassword()) {
        Fail(result, "ATTR_VALUE_UNAVAILABLE_REASON_ENCRYPTION_NOT_LOGGED_IN");
        return result;
    }
    if (!encryption.Logout()) {
        result = Core::OperationReturn(kFailure);
    }
    return result;
}

// ---- Boot password -------------------------------------------------------------

Common::string WriteSetEncryptionBootPassword::GetName() const
{
    return "OPERATION_WRITE_SET_ENCRYPTION_BOOT_PASSWORD";
}

Common::shared_ptr<Core::Filter> WriteSetEncryptionBootPassword::pFilterImpl() const
{
    return NewFilter<&BootPasswordFilter>();
}

Common::shared_ptr<Core::Capability> WriteSetEncryptionBootPassword::GetCapability(DevicePtr)
{
    CapabilityPtr root = Root();
    root->AddChild(LengthClass(kNewPassword, 8, 32));
    return root;
}

Core::OperationReturn WriteSetEncryptionBootPassword::Visit(Schema::ArrayController& controller)
{
    Core::OperationReturn result(kSuccess);
    if (Missing(*this, kNewPassword, result)) {
        return result;
    }
    Encryption encryption(&controller);
    // The login is asked for again because it may have lapsed since the filter answered. The
    // failure therefore names a timeout.
    if (!encryption.IsLoggedIn()) {
        Fail(result, "ATTR_VALUE_OPERATION_FAILURE_REASON_ENCRYPTION_TIMEOUT");
        return result;
    }
    encryption.SetBootPassword(GetArgumentString(kNewPassword), result);
    return result;
}

Common::string WriteSetEncryptionEnableBootPassword::GetName() const
{
    return "OPERATION_WRITE_SET_ENCRYPTION_BOOT_PASSWORD_STATE";
}

Common::shared_ptr<Core::Filter> WriteSetEncryptionEnableBootPassword::pFilterImpl() const
{
    return NewFilter<&BootPasswordStateFilter>();
}

// Offers only the action that changes the present state: resume when the boot password is
// suspended, suspend otherwise. The device test belongs to the condition, so a null device yields
// suspend.
Common::shared_ptr<Core::Capability> WriteSetEncryptionEnableBootPassword::GetCapability(DevicePtr device)
{
    CapabilityPtr root = Root();
    CapabilityPtr action = TextClass(kBootAction, true);
    action->AddChild(Instance(device && BootPasswordSuspended(*device) ? kResume : kSuspend, true, false));
    root->AddChild(action);
    return root;
}

Core::OperationReturn WriteSetEncryptionEnableBootPassword::Visit(Schema::ArrayController& controller)
{
    Core::OperationReturn result(kSuccess);
    if (Missing(*this, kBootAction, result)) {
        return result;
    }
    // Only the two actions act: a remove or a misspelt action must not resume.
    std::uint32_t state = 2;
    // The states passed on are 1 to suspend and 2 to resume; the remove operation below sends 0
    // through the same call.
    if (HasArgumentValue(kBootAction, kSuspend)) {
        state = 1;
    } else if (!HasArgumentValue(kBootAction, kResume)) {
        PublishArgumentStatus(kInvalid, kBootAction, &result);
        return result;
    }
    Encryption encryption(&controller);
    if (!encryption.IsLoggedIn()) {
        Fail(result, "ATTR_VALUE_OPERATION_FAILURE_REASON_ENCRYPTION_TIMEOUT");
        return result;
    }
    encryption.SetBootPasswordState(state, result);
    return result;
}

Common::string WriteSetEncryptionRemoveBootPassword::GetName() const
{
    return "OPERATION_WRITE_SET_ENCRYPTION_BOOT_PASSWORD_REMOVE";
}

Common::shared_ptr<Core::Filter> WriteSetEncryptionRemoveBootPassword::pFilterImpl() const
{
    return NewFilter<&RemoveBootPasswordFilter>();
}

// Shares SetBootPasswordState with suspend and resume, but as an operation of its own it has its
// own filter and privilege and needs no argument.
Core::OperationReturn WriteSetEncryptionRemoveBootPassword::Visit(Schema::ArrayController& controller)
{
    Core::OperationReturn result(kSuccess);
    Encryption encryption(&controller);
    if (!encryption.IsLoggedIn()) {
        Fail(result, "ATTR_VALUE_OPERATION_FAILURE_REASON_ENCRYPTION_TIMEOUT");
        return result;
    }
    encryption.SetBootPasswordState(0, result);
    return result;
}

// ---- Recovery ------------------------------------------------------------------

Common::string WriteSetEncryptionRecoveryParams::GetName() const
{
    return "OPERATION_WRITE_SET_ENCRYPTION_RECOVERY_PARAMS";
}

Common::shared_ptr<Core::Filter> WriteSetEncryptionRecoveryParams::pFilterImpl() const
{
    return NewFilter<&RecoveryParamsFilter>();
}

// These bounds are repeated as numbers in Visit, so a change here must be made there too.
Common::shared_ptr<Core::Capability> WriteSetEncryptionRecoveryParams::GetCapability(DevicePtr)
{
    CapabilityPtr root = Root();
    root->AddChild(LengthClass(kQuestion, 16, 256));
    root->AddChild(LengthClass(kAnswer, 16, 64));
    return root;
}

Core::OperationReturn WriteSetEncryptionRecoveryParams::Visit(Schema::ArrayController& controller)
{
    Core::OperationReturn result(kSuccess);
    // Both are looked up first, as in the login, so that one missing argument does not hide the
    // other.
    const bool noQuestion = Missing(*this, kQuestion, result);
    const bool noAnswer = Missing(*this, kAnswer, result);
    if (noQuestion || noAnswer) {
        return result;
    }
    const Common::string question = GetArgumentString(kQuestion);
    const Common::string answer = GetArgumentString(kAnswer);
    // The length alone is not enough: sixteen spaces would pass as an answer of the shortest
    // length, and Blank turns them away. The bounds are inclusive, so a question of 16 or of 256
    // characters is accepted.
    if (Blank(question) || Blank(answer) || question.length() < 16 || question.length() > 256 ||
        answer.length() < 16 || answer.length() > 64) {
        Fail(result, "ATTR_VALUE_OPERATION_FAILURE_REASON_INVALID_ARGUMENT");
        return result;
    }
    Encryption encryption(&controller);
    // Asked after the arguments are checked, so a bad question or answer is reported as such even
    // when the login has lapsed.
    if (!encryption.IsLoggedIn()) {
        Fail(result, "ATTR_VALUE_OPERATION_FAILURE_REASON_ENCRYPTION_TIMEOUT");
        return result;
    }
    encryption.SetRecoveryParams(question, answer, result);
    return result;
}

Common::string WriteSetEncryptionRecoverPassword::GetName() const
{
    return "OPERATION_WRITE_SET_ENCRYPTION_RECOVER_PASSWORD";
}

Common::shared_ptr<Core::Filter> WriteSetEncryptionRecoverPassword::pFilterImpl() const
{
    return NewFilter<&RecoverPasswordFilter>();
}

Common::shared_ptr<Core::Capability> WriteSetEncryptionRecoverPassword::GetCapability(DevicePtr)
{
    CapabilityPtr root = Root();
    root->AddChild(LengthClass(kAnswer, 16, 64));
    root->AddChild(LengthClass(kNewPassword, 8, 16));
    return root;
}

// Does not ask for a login, since the recovery answer is given in place of the old password. The
// new password goes first in the call, the answer second.
Core::OperationReturn WriteSetEncryptionRecoverPassword::Visit(Schema::ArrayController& controller)
{
    Core::OperationReturn result(kSuccess);
    const bool noPassword = Missing(*this, kNewPassword, result);
    const bool noAnswer = Missing(*this, kAnswer, result);
    if (noPassword || noAnswer) {
        return result;
    }
    Encryption(&controller).RecoverPassword(GetArgumentString(kNewPassword), GetArgumentString(kAnswer), result);
    return result;
}

}  // namespace Operations
