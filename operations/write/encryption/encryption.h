#pragma once

// Controller encryption: the commands of the encryption family (BMIC 0x1E)
// as one service on an array controller, with the process-wide login cache
// that keeps each controller's verified password for the run.
//
// Secrets (passwords, boot passwords, recovery answers, key names) live only
// in fixed-size buffers that are zeroed when cleared and destroyed; every
// filled set block is zeroed once sent. Nothing here publishes, logs or
// stores a secret: only the role logged in is published.
//
// Not synchronised: the service runs inside write operations, one at a time.

#include <cstddef>
#include <cstdint>

#include "common/secret_buffer.h"
#include "common/shared_ptr.h"
#include "common/string.h"
#include "core/device/attribute_source.h"
#include "core/device/device.h"
#include "core/operation/operation_return.h"
#include "schema/command/command_sender.h"
#include "schema/controller/array_controller.h"

namespace EncryptionLimits {

constexpr std::size_t kPasswordBytes = 16;
constexpr std::size_t kAnswerBytes = 64;
constexpr std::size_t kQuestionBytes = 256;
constexpr std::size_t kKeyNameBytes = 64;
constexpr std::size_t kBootPasswordBytes = 128;
// A login lasts this long after the login or the last command that refreshed it.
constexpr std::int64_t kLoginPeriodSeconds = 1200;
// The remote key poll: reads at most, and the pause after each.
constexpr unsigned kKeyPollReads = 480;
constexpr unsigned kKeyPollPauseMs = 250;

}  // namespace EncryptionLimits

namespace EncryptionRole {

constexpr std::uint32_t kCryptoOfficer = 0;
constexpr std::uint32_t kUser = 1;
constexpr std::uint32_t kNone = 0xFFFFFFFFu;

}  // namespace EncryptionRole

typedef Common::SecretBuffer<EncryptionLimits::kPasswordBytes> EncryptionPassword;

namespace EncryptionSend {

// Sends a filled set command of the family and zeroes its block once sent,
// whatever the outcome.
template <class Command>
void SendAndWipe(Command& command, Schema::ArrayController& controller, Core::OperationReturn& result)
{
    SendCommandAndPublishStatus(command, controller, &result);
    Common::WipeBytes(command.getBuffer().get(), command.getBuffer().byteSize);
}

}  // namespace EncryptionSend

// One controller's entry of the login cache.
struct EncryptionLoginEntry {
    EncryptionPassword cryptoOfficer;
    EncryptionPassword user;
    std::int64_t loginTime = -1;  // seconds since 1970; -1: the login ended
};

class Encryption : public Core::AttributePublisher {
public:
    explicit Encryption(Schema::ArrayController* controller);
    // Keeps the device when it is an array controller, else none.
    explicit Encryption(Common::shared_ptr<Core::Device> device);
    ~Encryption() override;

    // ---- Login cache (no command is sent) ----
    bool IsLoggedIn();
    void RefreshLogin();
    bool HasCachedPassword();
    bool HasCachedPasswordForRole(std::uint32_t role);
    // The cached password of role 0 or 1; empty for another role or none.
    EncryptionPassword GetCachedPassword(std::uint32_t role);
    // 1 with a user password cached, else 0 with a crypto officer one, else 0xFFFFFFFF.
    std::uint32_t GetCurrentRole();
    // Copies the cached password of the role into a 16-byte password field;
    // nothing when none is cached.
    void CopyCachedPassword(unsigned char* passwordField, std::uint32_t role);
    static bool IsValidPassword(const Common::string& password);

    // ---- Credentials ----
    // True when the controller accepted the password; then the text is
    // cleared. A password over 16 bytes is refused with nothing sent.
    // `failure`, when given, receives on false the invalid password, or the
    // answer of a controller that gave no verdict on it (the command did not
    // get through, or the controller was busy).
    bool Login(std::uint32_t role, Common::string& password, Core::OperationReturn* failure = nullptr);
    // Ends the login (the entry stays, zeroed); true when there was an entry.
    bool Logout();
    void SetPassword(std::uint32_t myRole, std::uint32_t roleToChange, const Common::string& newPassword,
                     bool loginAfter, Core::OperationReturn& result);
    void RecoverPassword(const Common::string& newPassword, const Common::string& answer,
                         Core::OperationReturn& result);
    void SetRecoveryParams(const Common::string& question, const Common::string& answer,
                           Core::OperationReturn& result);

    // ---- State questions ----
    // The identify answer's encryption status word, sensed into the result so
    // that a failed sense leaves its status there; false when it failed.
    bool SenseEncryptionStatus(std::uint32_t& status, Core::OperationReturn& result);
    bool IsEncryptionEnabled();
    bool IsStandaloneModeEnabled();
    bool IsMixedVolumesEnabled();
    bool IsLocalKEKCacheSupported();
    void SenseLocalKEKCacheAttributes(bool& supported, bool& attemptsSettable, bool& intervalSettable,
                                      std::uint16_t& minimumAttempts, std::uint16_t& maximumAttempts,
                                      std::uint16_t& currentAttempts, std::uint16_t& minimumInterval,
                                      std::uint16_t& maximumInterval, std::uint16_t& currentInterval,
                                      Core::OperationReturn& result);
    bool IsPasswordLockedOut(std::uint32_t role);
    bool IsBootPasswordLockedOut();

    // ---- Keys, modes, boot password, volumes ----
    void CheckKeyManagerStatus(Core::OperationReturn& result);
    void SetKEK(const Common::string& keyName, bool local, Core::OperationReturn& result);
    void SetLocalKEK(const Common::string& keyName, Core::OperationReturn& result);
    void SetIKEK(const Common::string& keyName, Core::OperationReturn& result);
    void ImportForeignLocalKey(const Common::string& keyName, Core::OperationReturn& result);
    void SetServerName(const Common::string& serverName, Core::OperationReturn& result);
    void RescanKeys(Core::OperationReturn& result);
    void SetLocalKEKCache(bool enable, std::uint16_t retryAttempts, std::uint16_t retryInterval,
                          Core::OperationReturn& result);
    void SetMode(bool first, bool mixed, bool standalone, bool enabled, Core::OperationReturn& result);
    void LockFirmware(bool lock, Core::OperationReturn& result);
    void SetBootPassword(const Common::string& bootPassword, Core::OperationReturn& result);
    // 0 remove, 1 suspend, 2 resume; another action sends nothing.
    void SetBootPasswordState(std::uint32_t action, Core::OperationReturn& result);
    void UnlockVolumes(const Common::string& bootPassword, Core::OperationReturn& result);
    void RekeyController(Core::OperationReturn& result);
    void RekeyLogicalDrive(std::uint32_t logicalDrive, Core::OperationReturn& result);
    void Encode(std::uint32_t logicalDrive, bool keepData, Core::OperationReturn& result);
    void CryptoErase(std::uint32_t logicalDrive, Core::OperationReturn& result);
    void MakePlaintextVolume(std::uint16_t logicalDrive, Core::OperationReturn& result);
    // On success every controller's login ends.
    void ReturnToFactory(const Common::string& masterKeyName, Core::OperationReturn& result);

    // ---- Roles ----
    // Fills a 512-byte block with the role attributes (zero after a failure).
    void SenseRoleAttributes(unsigned char* block, Core::OperationReturn& result);
    std::uint32_t GetRoleCount();
    std::uint32_t GetRoleValue(std::uint32_t index);
    // A process-wide 16-byte buffer, overwritten by each call.
    const char* GetRoleName(std::uint32_t index);
    std::uint32_t GetRoleServices(std::uint32_t index);
    bool IsServiceAllowed(std::uint32_t mask);
    bool RoleHasService(std::uint32_t mask, std::uint32_t role);
    void SetRoleServices(std::uint32_t newServices, std::uint32_t roleToModify, Core::OperationReturn& result);
    void ResetRoleServices(Core::OperationReturn& result);

    // ---- The cache itself ----
    // Removes (and wipes) every entry, for all controllers.
    static void EmptyLoginCache();
    // The entry of a controller's identifier, or null; for inspection only.
    static const EncryptionLoginEntry* FindLoginEntry(const Common::string& uniqueId);

private:
    Schema::ArrayController* m_controller;
};
