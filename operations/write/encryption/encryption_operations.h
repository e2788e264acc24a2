#pragma once

// The encryption writes of an array controller that manage its logins and
// secrets: privileges and their reset, the firmware lock, the role
// passwords, login and logout, the boot password and its state, and the
// recovery question. Each is one encryption command (or none) sent through
// the `Encryption` service with the login's credentials; none refreshes the
// controller, so the attributes they test change at the next read.
//
// The shared filters below are the ones every encryption write composes.
// Secrets come in only as operation arguments and leave only in command
// blocks; no result, attribute or filter answer carries one.

#include <cstdint>

#include "common/shared_ptr.h"
#include "common/string.h"
#include "core/device/device.h"
#include "core/operation/capability.h"
#include "core/operation/device_operation.h"
#include "core/operation/filter.h"
#include "core/operation/operation_return.h"
#include "schema/controller/array_controller.h"

namespace EncryptionPrivilege {

constexpr std::uint32_t kSetPassword = 0x8;
constexpr std::uint32_t kSetFirmwareLock = 0x80;
constexpr std::uint32_t kSetRecoveryParams = 0x800;
constexpr std::uint32_t kSetChangeRemoveBootPassword = 0x2000;
constexpr std::uint32_t kSuspendResumeBootPassword = 0x4000;
constexpr std::uint32_t kRemoveBootPassword = 0x10000;
constexpr std::uint32_t kDelegateService = 0x40000;
constexpr std::uint32_t kChangeCryptoPassword = 0x80000;
constexpr std::uint32_t kChangeUserPassword = 0x100000;
constexpr std::uint32_t kRestoreDefaults = 0x200000;

// The privilege names of bits 0 to 22, in bit order.
constexpr unsigned kNamedCount = 23;
extern const char* const kNames[kNamedCount];

}  // namespace EncryptionPrivilege

// Encryption supported, not busy, self-test passed.
class FilterEncryptionStatus : public Core::Filter {
private:
    Core::FilterReturn pApplyImpl(Common::shared_ptr<Core::Device> device) override;
};

// The status above, a crypto officer password set, and a live login.
class FilterEncryptionStatusWithCryptoPasswordSetAndLoggedIn : public Core::Filter {
private:
    Core::FilterReturn pApplyImpl(Common::shared_ptr<Core::Device> device) override;
};

// The privilege test of the encryption filters. Applied as a plain filter it
// imposes nothing.
class FilterEncryptionCheckPrivilege : public Core::Filter {
public:
    // Unavailable (insufficient privilege) unless the login's role holds the
    // privilege; 0 always passes. A device that is no array controller holds
    // none.
    static Core::FilterReturn CheckPrivilege(Common::shared_ptr<Core::Device> device, std::uint32_t privilege);

private:
    Core::FilterReturn pApplyImpl(Common::shared_ptr<Core::Device> device) override;
};

// Status, encryption enabled, a password set, a live login and the privilege:
// the filter of most encryption writes.
Core::FilterReturn EncryptionLoggedInSequence(Common::shared_ptr<Core::Device> device, std::uint32_t privilege);

namespace Operations {

// What every encryption write of a controller shares: its visitor, its kind.
class EncryptionControllerWrite : public Schema::VisitorArrayController,
                                  public Core::DeviceOperation,
                                  public Core::CapabilityPublisher {
public:
    EncryptionControllerWrite();
    std::int32_t GetKind() const override;
};

// "OPERATION_WRITE_SET_ENCRYPTION_MANAGE_USER": grants and withdraws the
// privileges of one user record.
class WriteSetEncryptionManageUser : public EncryptionControllerWrite {
public:
    using Core::DeviceOperation::Visit;
    Common::string GetName() const override;
    Common::shared_ptr<Core::Capability> GetCapability(Common::shared_ptr<Core::Device> device) override;
    Core::OperationReturn Visit(Schema::ArrayController& controller) override;

    // The identifier of the last record of that name; 0xFFFF when none.
    static std::uint16_t FindUserId(const Common::string& name, Schema::ArrayController& controller);
    // Sets or clears the bit by the argument's text ("...TRUE" grants).
    void ApplyPrivilegeArgument(const Common::string& argumentName, std::uint32_t bit, std::uint32_t& word) const;
    static void AddPrivilegeCapabilities(Core::Capability& user, std::uint32_t word);

private:
    Common::shared_ptr<Core::Filter> pFilterImpl() const override;
};

// "OPERATION_WRITE_SET_ENCRYPTION_RESET_ROLES": every record's default
// privileges back.
class WriteSetEncryptionResetRoles : public EncryptionControllerWrite {
public:
    using Core::DeviceOperation::Visit;
    Common::string GetName() const override;
    Core::OperationReturn Visit(Schema::ArrayController& controller) override;

private:
    Common::shared_ptr<Core::Filter> pFilterImpl() const override;
};

// "OPERATION_WRITE_SET_ENCRYPTION_FIRMWARE_LOCK": ATTR_NAME_ENCRYPTION_FWLOCK_ACTION.
class WriteSetEncryptionFirmwareLock : public EncryptionControllerWrite {
public:
    using Core::DeviceOperation::Visit;
    Common::string GetName() const override;
    Common::shared_ptr<Core::Capability> GetCapability(Common::shared_ptr<Core::Device> device) override;
    Core::OperationReturn Visit(Schema::ArrayController& controller) override;

private:
    Common::shared_ptr<Core::Filter> pFilterImpl() const override;
};

// "OPERATION_WRITE_SET_ENCRYPTION_PASSWORDS": the first crypto officer
// password, or a logged-in role's change of either password.
class WriteSetEncryptionPasswords : public EncryptionControllerWrite {
public:
    using Core::DeviceOperation::Visit;
    Common::string GetName() const override;
    Common::shared_ptr<Core::Capability> GetCapability(Common::shared_ptr<Core::Device> device) override;
    Core::OperationReturn Visit(Schema::ArrayController& controller) override;

private:
    Common::shared_ptr<Core::Filter> pFilterImpl() const override;
};

// "OPERATION_WRITE_SET_ENCRYPTION_LOGIN": ATTR_NAME_ENCRYPTION_MYROLE and
// ATTR_NAME_CURRENT_PASSWORD.
class WriteSetEncryptionLogin : public EncryptionControllerWrite {
public:
    using Core::DeviceOperation::Visit;
    Common::string GetName() const override;
    Common::shared_ptr<Core::Capability> GetCapability(Common::shared_ptr<Core::Device> device) override;
    Core::OperationReturn Visit(Schema::ArrayController& controller) override;

private:
    Common::shared_ptr<Core::Filter> pFilterImpl() const override;
};

// "OPERATION_WRITE_SET_ENCRYPTION_LOGOUT": forgets the login; sends nothing.
class WriteSetEncryptionLogout : public EncryptionControllerWrite {
public:
    using Core::DeviceOperation::Visit;
    Common::string GetName() const override;
    Core::OperationReturn Visit(Schema::ArrayController& controller) override;

private:
    Common::shared_ptr<Core::Filter> pFilterImpl() const override;
};

// "OPERATION_WRITE_SET_ENCRYPTION_BOOT_PASSWORD": ATTR_NAME_NEW_PASSWORD.
class WriteSetEncryptionBootPassword : public EncryptionControllerWrite {
public:
    using Core::DeviceOperation::Visit;
    Common::string GetName() const override;
    Common::shared_ptr<Core::Capability> GetCapability(Common::shared_ptr<Core::Device> device) override;
    Core::OperationReturn Visit(Schema::ArrayController& controller) override;

private:
    Common::shared_ptr<Core::Filter> pFilterImpl() const override;
};

// "OPERATION_WRITE_SET_ENCRYPTION_BOOT_PASSWORD_STATE": suspend or resume.
class WriteSetEncryptionEnableBootPassword : public EncryptionControllerWrite {
public:
    using Core::DeviceOperation::Visit;
    Common::string GetName() const override;
    Common::shared_ptr<Core::Capability> GetCapability(Common::shared_ptr<Core::Device> device) override;
    Core::OperationReturn Visit(Schema::ArrayController& controller) override;

private:
    Common::shared_ptr<Core::Filter> pFilterImpl() const override;
};

// "OPERATION_WRITE_SET_ENCRYPTION_BOOT_PASSWORD_REMOVE".
class WriteSetEncryptionRemoveBootPassword : public EncryptionControllerWrite {
public:
    using Core::DeviceOperation::Visit;
    Common::string GetName() const override;
    Core::OperationReturn Visit(Schema::ArrayController& controller) override;

private:
    Common::shared_ptr<Core::Filter> pFilterImpl() const override;
};

// "OPERATION_WRITE_SET_ENCRYPTION_RECOVERY_PARAMS": the question and answer.
class WriteSetEncryptionRecoveryParams : public EncryptionControllerWrite {
public:
    using Core::DeviceOperation::Visit;
    Common::string GetName() const override;
    Common::shared_ptr<Core::Capability> GetCapability(Common::shared_ptr<Core::Device> device) override;
    Core::OperationReturn Visit(Schema::ArrayController& controller) override;

private:
    Common::shared_ptr<Core::Filter> pFilterImpl() const override;
};

// "OPERATION_WRITE_SET_ENCRYPTION_RECOVER_PASSWORD": the answer and a new
// crypto officer password; logs the crypto officer in on success.
class WriteSetEncryptionRecoverPassword : public EncryptionControllerWrite {
public:
    using Core::DeviceOperation::Visit;
    Common::string GetName() const override;
    Common::shared_ptr<Core::Capability> GetCapability(Common::shared_ptr<Core::Device> device) override;
    Core::OperationReturn Visit(Schema::ArrayController& controller) override;

private:
    Common::shared_ptr<Core::Filter> pFilterImpl() const override;
};

}  // namespace Operations
