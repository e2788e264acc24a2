#pragma once

// The encryption writes that set a controller's encryption up and change its
// mode and keys: the whole mode (with the first set-up and its undo), the
// single switches, the key management, the master key and a foreign key, the
// key manager's server name and key rescan, the local key cache, the return
// to factory state, and the set-up and clearing of several controllers from
// the root.
//
// A mode command states all three switches, so a visit that keeps a switch
// reads it from the controller first; when that read fails the visit fails
// with the read's status and sends nothing, rather than writing a switch it
// never read. Key names and passwords come in only as arguments and leave
// only in command blocks.

#include <cstdint>
#include <vector>

#include "common/shared_ptr.h"
#include "common/string.h"
#include "core/device/device.h"
#include "core/device/mod_root.h"
#include "core/operation/capability.h"
#include "core/operation/device_operation.h"
#include "core/operation/operation_return.h"
#include "operations/write/encryption/encryption_operations.h"

namespace Operations {

// "OPERATION_WRITE_SET_ENCRYPTION_MODE": the first set-up, or the three
// switches of a set-up controller as a whole.
class WriteSetEncryptionMode : public EncryptionControllerWrite {
public:
    using Core::DeviceOperation::Visit;
    Common::string GetName() const override;
    Common::shared_ptr<Core::Capability> GetCapability(Common::shared_ptr<Core::Device> device) override;
    Core::OperationReturn Visit(Schema::ArrayController& controller) override;

private:
    Common::shared_ptr<Core::Filter> pFilterImpl() const override;
};

// "OPERATION_WRITE_SET_ENCRYPTION_MODE_ENABLE": encryption on or off.
class WriteSetEncryptionModeEnable : public EncryptionControllerWrite {
public:
    using Core::DeviceOperation::Visit;
    Common::string GetName() const override;
    Common::shared_ptr<Core::Capability> GetCapability(Common::shared_ptr<Core::Device> device) override;
    Core::OperationReturn Visit(Schema::ArrayController& controller) override;

private:
    Common::shared_ptr<Core::Filter> pFilterImpl() const override;
};

// "OPERATION_WRITE_SET_ENCRYPTION_MODE_MIXED_VOLS": plaintext volumes allowed or not.
class WriteSetEncryptionModeMixedVols : public EncryptionControllerWrite {
public:
    using Core::DeviceOperation::Visit;
    Common::string GetName() const override;
    Common::shared_ptr<Core::Capability> GetCapability(Common::shared_ptr<Core::Device> device) override;
    Core::OperationReturn Visit(Schema::ArrayController& controller) override;

private:
    Common::shared_ptr<Core::Filter> pFilterImpl() const override;
};

// "OPERATION_WRITE_SET_ENCRYPTION_MODE_KEY_NAME": the master key under the
// present key management.
class WriteSetEncryptionModeKeyName : public EncryptionControllerWrite {
public:
    using Core::DeviceOperation::Visit;
    Common::string GetName() const override;
    Common::shared_ptr<Core::Capability> GetCapability(Common::shared_ptr<Core::Device> device) override;
    Core::OperationReturn Visit(Schema::ArrayController& controller) override;

private:
    Common::shared_ptr<Core::Filter> pFilterImpl() const override;
};

// "OPERATION_WRITE_SET_ENCRYPTION_MODE_KEY_MANAGER": local or remote key
// management, with the new mode's key.
class WriteSetEncryptionModeKeyManager : public EncryptionControllerWrite {
public:
    using Core::DeviceOperation::Visit;
    Common::string GetName() const override;
    Common::shared_ptr<Core::Capability> GetCapability(Common::shared_ptr<Core::Device> device) override;
    Core::OperationReturn Visit(Schema::ArrayController& controller) override;

private:
    Common::shared_ptr<Core::Filter> pFilterImpl() const override;
};

// "OPERATION_WRITE_SET_ENCRYPTION_RETURN_TO_FACTORY_MODE": needs no login;
// with encrypted drives only offline, and their master key named.
class WriteSetEncryptionReturnToFactory : public EncryptionControllerWrite {
public:
    using Core::DeviceOperation::Visit;
    Common::string GetName() const override;
    Common::shared_ptr<Core::Capability> GetCapability(Common::shared_ptr<Core::Device> device) override;
    Core::OperationReturn Visit(Schema::ArrayController& controller) override;

private:
    Common::shared_ptr<Core::Filter> pFilterImpl() const override;
};

// "OPERATION_WRITE_SET_ENCRYPTION_KEK": the master key by name.
class WriteSetEncryptionKEK : public EncryptionControllerWrite {
public:
    using Core::DeviceOperation::Visit;
    Common::string GetName() const override;
    Common::shared_ptr<Core::Capability> GetCapability(Common::shared_ptr<Core::Device> device) override;
    Core::OperationReturn Visit(Schema::ArrayController& controller) override;

private:
    Common::shared_ptr<Core::Filter> pFilterImpl() const override;
};

// "OPERATION_WRITE_SET_ENCRYPTION_FOREIGN_LOCAL_KEY_IMPORT": the local key of
// drives that wait for one.
class WriteSetEncryptionForeignLocalKeyImport : public EncryptionControllerWrite {
public:
    using Core::DeviceOperation::Visit;
    Common::string GetName() const override;
    Common::shared_ptr<Core::Capability> GetCapability(Common::shared_ptr<Core::Device> device) override;
    Core::OperationReturn Visit(Schema::ArrayController& controller) override;

private:
    Common::shared_ptr<Core::Filter> pFilterImpl() const override;
};

// "OPERATION_WRITE_SET_ENCRYPTION_SERVER_NAME": the key manager's server.
class WriteSetEncryptionSetServerName : public EncryptionControllerWrite {
public:
    using Core::DeviceOperation::Visit;
    Common::string GetName() const override;
    Common::shared_ptr<Core::Capability> GetCapability(Common::shared_ptr<Core::Device> device) override;
    Core::OperationReturn Visit(Schema::ArrayController& controller) override;

private:
    Common::shared_ptr<Core::Filter> pFilterImpl() const override;
};

// "OPERATION_WRITE_SET_ENCRYPTION_RESCAN_KEYS": fetch the remote keys again.
class WriteSetEncryptionRescanKeys : public EncryptionControllerWrite {
public:
    using Core::DeviceOperation::Visit;
    Common::string GetName() const override;
    Core::OperationReturn Visit(Schema::ArrayController& controller) override;

private:
    Common::shared_ptr<Core::Filter> pFilterImpl() const override;
};

// "OPERATION_WRITE_SET_ENCRYPTION_LOCAL_KEK_CACHE": the local key cache and
// its retries.
class WriteSetEncryptionLocalKEKCache : public EncryptionControllerWrite {
public:
    using Core::DeviceOperation::Visit;
    Common::string GetName() const override;
    Common::shared_ptr<Core::Capability> GetCapability(Common::shared_ptr<Core::Device> device) override;
    Core::OperationReturn Visit(Schema::ArrayController& controller) override;

    // Decimal digits after blanks and one sign, modulo 65536; 0 without digits.
    static std::uint16_t RetryValue(const Common::string& text);

private:
    Common::shared_ptr<Core::Filter> pFilterImpl() const override;
};

// What the two operations of the root share: the root's visitor, the kind,
// and the controllers selected by absolute ATTR_NAME_UNIQUE_ID arguments.
class EncryptionRootWrite : public Schema::VisitorModRoot, public Core::DeviceOperation {
public:
    EncryptionRootWrite();
    using Core::DeviceOperation::Visit;
    std::int32_t GetKind() const override;

protected:
    // The selected identifiers in argument order, duplicates kept.
    std::vector<Common::string> SelectedIdentifiers();
    // The first array controller of that identifier at or below the root.
    static Common::shared_ptr<Core::Device> FindController(Schema::ModRoot& root, const Common::string& id);
};

// "OPERATION_WRITE_SET_ENCRYPTION_MODE_SERVER": the first set-up of the
// selected controllers, all or nothing for each.
class WriteSetEncryptionModeServer : public EncryptionRootWrite {
public:
    using Core::DeviceOperation::Visit;
    Common::string GetName() const override;
    Common::shared_ptr<Core::Capability> GetCapability(Common::shared_ptr<Core::Device> device) override;
    Core::OperationReturn Visit(Schema::ModRoot& root) override;

    Core::OperationReturn SetUpController(Common::shared_ptr<Core::Device> controller, const Common::string& password,
                                          const Common::string& keyName, const Common::string& standalone,
                                          const Common::string& enabled, const Common::string& mixedVolumes);

private:
    Common::shared_ptr<Core::Filter> pFilterImpl() const override;
};

// "OPERATION_WRITE_CLEAR_ENCRYPTION_MODE_SERVER": the selected controllers
// back to factory state, each only as its own return to factory allows.
class WriteClearEncryptionModeServer : public EncryptionRootWrite {
public:
    using Core::DeviceOperation::Visit;
    Common::string GetName() const override;
    Common::shared_ptr<Core::Capability> GetCapability(Common::shared_ptr<Core::Device> device) override;
    Core::OperationReturn Visit(Schema::ModRoot& root) override;

private:
    Common::shared_ptr<Core::Filter> pFilterImpl() const override;
};

}  // namespace Operations
