#pragma once

// The encryption writes of logical drives: new keys for the encrypted drives
// of a controller, an array or one drive (rekey), plaintext drives encrypted
// with or without their data (encode), an encrypted drive's data destroyed
// by a new key while it is hidden from the host (crypto erase), and a locked
// controller's drives unlocked with its boot password.
//
// Rekey and encode open with one credential step: a password argument makes
// a login for the visit alone, which ends with it (an earlier login too);
// without one the live login serves. Secrets come in only as arguments and
// leave only in command blocks.

#include "common/shared_ptr.h"
#include "common/string.h"
#include "core/device/device.h"
#include "core/operation/capability.h"
#include "core/operation/device_operation.h"
#include "core/operation/filter.h"
#include "core/operation/operation_return.h"
#include "schema/array/array.h"
#include "schema/controller/array_controller.h"
#include "schema/drive/logical_drive.h"

// Unavailable for a split-mirror backup drive, or an array holding one.
class FilterIsNotBackupSet : public Core::Filter {
private:
    Core::FilterReturn pApplyImpl(Common::shared_ptr<Core::Device> device) override;
};

namespace Operations {

// "OPERATION_WRITE_SET_ENCRYPTION_REKEY": the whole controller, one drive,
// or each encrypted drive of an array.
class WriteSetEncryptionRekey : public Schema::VisitorArrayController,
                                public Schema::VisitorLogicalDrive,
                                public Schema::VisitorArray,
                                public Core::DeviceOperation,
                                public Core::CapabilityPublisher {
public:
    using Core::DeviceOperation::Visit;
    WriteSetEncryptionRekey();
    Common::string GetName() const override;
    std::int32_t GetKind() const override;
    Common::shared_ptr<Core::Capability> GetCapability(Common::shared_ptr<Core::Device> device) override;
    Core::OperationReturn Visit(Schema::ArrayController& controller) override;
    Core::OperationReturn Visit(Schema::LogicalDrive& drive) override;
    Core::OperationReturn Visit(Schema::Array& array) override;

private:
    Common::shared_ptr<Core::Filter> pFilterImpl() const override;
};

// "OPERATION_WRITE_SET_ENCRYPTION_ENCODE": one plaintext drive, or each of
// an array, by ATTR_NAME_ENCRYPTION_ENCODE_PRESERVE_DATA.
class WriteSetEncryptionEncode : public Schema::VisitorLogicalDrive,
                                 public Schema::VisitorArray,
                                 public Core::DeviceOperation,
                                 public Core::CapabilityPublisher {
public:
    using Core::DeviceOperation::Visit;
    WriteSetEncryptionEncode();
    Common::string GetName() const override;
    std::int32_t GetKind() const override;
    Common::shared_ptr<Core::Capability> GetCapability(Common::shared_ptr<Core::Device> device) override;
    Core::OperationReturn Visit(Schema::LogicalDrive& drive) override;
    Core::OperationReturn Visit(Schema::Array& array) override;

private:
    Common::shared_ptr<Core::Filter> pFilterImpl() const override;
};

// "OPERATION_WRITE_SET_ENCRYPTION_CRYPTO_ERASE": on the live login; the drive
// is hidden while its key is replaced, unless offline.
class WriteSetEncryptionCryptoErase : public Schema::VisitorLogicalDrive,
                                      public Core::DeviceOperation,
                                      public Core::CapabilityPublisher {
public:
    using Core::DeviceOperation::Visit;
    WriteSetEncryptionCryptoErase();
    Common::string GetName() const override;
    std::int32_t GetKind() const override;
    Core::OperationReturn Visit(Schema::LogicalDrive& drive) override;

private:
    Common::shared_ptr<Core::Filter> pFilterImpl() const override;
};

// "OPERATION_WRITE_SET_ENCRYPTION_UNLOCK_VOLUMES": ATTR_NAME_ENCRYPTION_BOOT_PASSWORD;
// needs no login and renews none.
class WriteSetEncryptionUnlockVolumes : public Schema::VisitorArrayController,
                                        public Core::DeviceOperation,
                                        public Core::CapabilityPublisher {
public:
    using Core::DeviceOperation::Visit;
    WriteSetEncryptionUnlockVolumes();
    Common::string GetName() const override;
    std::int32_t GetKind() const override;
    Common::shared_ptr<Core::Capability> GetCapability(Common::shared_ptr<Core::Device> device) override;
    Core::OperationReturn Visit(Schema::ArrayController& controller) override;

private:
    Common::shared_ptr<Core::Filter> pFilterImpl() const override;
};

}  // namespace Operations
