#pragma once

// Stopping a drive erase that is queued or running: the drive's erase word
// set to 2, as returning an erased drive to service does.

#include <cstdint>

#include "common/shared_ptr.h"
#include "common/string.h"
#include "core/operation/device_operation.h"
#include "core/operation/filter.h"
#include "core/operation/operation_return.h"
#include "schema/drive/logical_drive.h"
#include "schema/drive/physical_drive.h"

namespace Operations {

// "OPERATION_WRITE_STOP_DRIVE_ERASE": no arguments; offered while the
// drive's erase has not completed and, on a physical drive, its pattern
// can be stopped.
class WriteStopDriveErase : public Schema::VisitorLogicalDrive,
                            public Schema::VisitorPhysicalDrive,
                            public Core::DeviceOperation {
public:
    using Core::DeviceOperation::Visit;
    WriteStopDriveErase();
    Common::string GetName() const override;
    std::int32_t GetKind() const override;
    Core::OperationReturn Visit(Schema::LogicalDrive& drive) override;
    Core::OperationReturn Visit(Schema::PhysicalDrive& drive) override;

private:
    Common::shared_ptr<Core::Filter> pFilterImpl() const override;
};

} // namespace Operations
