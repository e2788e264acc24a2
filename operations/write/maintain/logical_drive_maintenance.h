#pragma once

// Maintenance of one logical drive: bringing it back after an interrupted
// expansion or a replaced medium, giving it another number on its
// controller, and giving it a name.

#include <cstdint>

#include "common/shared_ptr.h"
#include "common/string.h"
#include "core/device/device.h"
#include "core/operation/capability.h"
#include "core/operation/device_operation.h"
#include "core/operation/filter.h"
#include "core/operation/operation_return.h"
#include "schema/drive/logical_drive.h"

namespace Operations {

// "OPERATION_WRITE_REENABLE_LOGICAL_DRIVE": no arguments. An expansion
// failure is bypassed (0x52) before a media exchange is accepted (0xE0).
class WriteReenableLogicalDrive : public Schema::VisitorLogicalDrive, public Core::DeviceOperation {
public:
    using Core::DeviceOperation::Visit;
    WriteReenableLogicalDrive();
    Common::string GetName() const override;
    std::int32_t GetKind() const override;
    Core::OperationReturn Visit(Schema::LogicalDrive& drive) override;

private:
    Common::shared_ptr<Core::Filter> pFilterImpl() const override;
};

// "OPERATION_WRITE_REORDER_LOGICAL_DRIVE": ATTR_NAME_DRIVE_NUMBER, the
// zero-based number the drive takes; the drive that held it takes the old one.
class WriteRenumberLogicalDrive : public Schema::VisitorLogicalDrive,
                                  public Core::DeviceOperation,
                                  public Core::CapabilityPublisher {
public:
    using Core::DeviceOperation::Visit;
    WriteRenumberLogicalDrive();
    Common::shared_ptr<Core::Capability> GetCapability(Common::shared_ptr<Core::Device> device) override;
    Common::string GetName() const override;
    std::int32_t GetKind() const override;
    Core::OperationReturn Visit(Schema::LogicalDrive& drive) override;

private:
    Common::shared_ptr<Core::Filter> pFilterImpl() const override;
};

// "OPERATION_WRITE_SET_LOGICAL_DRIVE_NAME": ATTR_NAME_LOGICAL_DRIVE_NAME, at
// most 64 printable characters.
class WriteSetLogicalDriveName : public Schema::VisitorLogicalDrive,
                                 public Core::DeviceOperation,
                                 public Core::CapabilityPublisher {
public:
    using Core::DeviceOperation::Visit;
    WriteSetLogicalDriveName();
    Common::shared_ptr<Core::Capability> GetCapability(Common::shared_ptr<Core::Device> device) override;
    Common::string GetName() const override;
    std::int32_t GetKind() const override;
    Core::OperationReturn Visit(Schema::LogicalDrive& drive) override;

private:
    Common::shared_ptr<Core::Filter> pFilterImpl() const override;
};

} // namespace Operations
