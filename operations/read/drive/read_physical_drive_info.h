#pragma once

// The read that fills a physical drive behind an array controller with its
// identity, size, speed, interface, status and erase state, location and
// paths, statistics, carrier, wear, encryption and write-buffer facts. It
// always succeeds: what goes wrong shows in the drive's own attributes.

#include <cstdint>

#include "common/shared_ptr.h"
#include "common/string.h"
#include "core/operation/device_operation.h"
#include "schema/drive/physical_drive.h"

namespace Operations {

class ReadPhysicalDriveInfo : public Schema::VisitorPhysicalDrive, public Core::DeviceOperation {
public:
    using Core::DeviceOperation::Visit;
    ReadPhysicalDriveInfo();
    Common::string GetName() const override;
    std::int32_t GetKind() const override;

    Core::OperationReturn Visit(Schema::PhysicalDrive& drive) override;
};

// Enters the drive reads into the registration tables (physical-drive type);
// once per process. Attached to the discovery group.
void RegisterDriveReadOperationClasses();

} // namespace Operations
