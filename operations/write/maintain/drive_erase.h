#pragma once

// Erasing a physical or logical drive, and returning an erased drive to
// service. The controller keeps one erase word per drive in its erase state
// (read with 0xE5, written with 0xE4); a logical drive is hidden from the host
// and loses its spares before its erase.

#include <cstdint>

#include "command/bmic/bmic_device.h"
#include "common/shared_ptr.h"
#include "common/string.h"
#include "core/device/device.h"
#include "core/operation/capability.h"
#include "core/operation/device_operation.h"
#include "core/operation/filter.h"
#include "core/operation/operation_return.h"
#include "schema/drive/logical_drive.h"
#include "schema/drive/physical_drive.h"

// Sets the drive's erase word to 2 (stop, or back to service), every other
// word 0, and sends the erase state; then shows a logical drive to the host
// again. `bmic` is the drive's own face, to which the erase state goes. A
// failed sense fails it with nothing sent, as does a drive whose word has no
// place in the erase state; a failed re-show of a logical drive is reported.
Core::OperationReturn ClearDriveEraseState(Core::OperationReturn result, Core::Device& drive, BMICDevice& bmic);

// The same routine by the name its callers know it by.
inline Core::OperationReturn ResetDriveEraseState(Core::OperationReturn result, Core::Device& drive, BMICDevice& bmic)
{
    return ClearDriveEraseState(result, drive, bmic);
}

namespace Operations {

// "OPERATION_WRITE_ERASE_DRIVE": ATTR_NAME_ERASE_PATTERN.
class WriteEraseDrive : public Schema::VisitorLogicalDrive,
                        public Schema::VisitorPhysicalDrive,
                        public Core::DeviceOperation,
                        public Core::CapabilityPublisher {
public:
    using Core::DeviceOperation::Visit;
    WriteEraseDrive();
    Common::shared_ptr<Core::Capability> GetCapability(Common::shared_ptr<Core::Device> device) override;
    Common::string GetName() const override;
    std::int32_t GetKind() const override;
    Core::OperationReturn Visit(Schema::LogicalDrive& drive) override;
    Core::OperationReturn Visit(Schema::PhysicalDrive& drive) override;

private:
    Common::shared_ptr<Core::Filter> pFilterImpl() const override;
    Core::OperationReturn Erase(Core::Device& drive, BMICDevice& bmic, bool logical);
};

// "OPERATION_WRITE_ENABLE_ERASED_DRIVE": no arguments; offered once the
// drive's erase has completed.
class WriteEnableErasedDrive : public Schema::VisitorLogicalDrive,
                               public Schema::VisitorPhysicalDrive,
                               public Core::DeviceOperation {
public:
    using Core::DeviceOperation::Visit;
    WriteEnableErasedDrive();
    Common::string GetName() const override;
    std::int32_t GetKind() const override;
    Core::OperationReturn Visit(Schema::LogicalDrive& drive) override;
    Core::OperationReturn Visit(Schema::PhysicalDrive& drive) override;

private:
    Common::shared_ptr<Core::Filter> pFilterImpl() const override;
};

} // namespace Operations
