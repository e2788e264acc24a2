#pragma once

// The read of a logical drive: identity, geometry, RAID level, status and
// transformation progress, caching and acceleration, encryption, erase and
// surface-analysis status; in the second phase only its split-mirror type.
// And the on-demand re-read of a running rebuild or expansion.

#include <cstdint>

#include "command/bmic/structures.h"
#include "common/copy_ptr.h"
#include "common/shared_ptr.h"
#include "common/string.h"
#include "core/operation/device_operation.h"
#include "schema/drive/logical_drive.h"

namespace Operations {

class ReadLogicalDriveInfo : public Schema::VisitorLogicalDrive, public Core::DeviceOperation {
public:
    using Core::DeviceOperation::Visit;
    ReadLogicalDriveInfo();
    Common::string GetName() const override;
    std::int32_t GetKind() const override;

    Core::OperationReturn Visit(Schema::LogicalDrive& drive) override;

    void ReadConfiguration(Schema::LogicalDrive& drive, const Common::copy_ptr<_LOGICAL_DRIVE_CONFIG>& config);
    void ReadGeometry(Schema::LogicalDrive& drive, const Common::copy_ptr<_LOGICAL_DRIVE_CONFIG>& config);
    void ReadCacheAndAcceleration(Schema::LogicalDrive& drive, const Common::copy_ptr<_LOGICAL_DRIVE_CONFIG>& config);
    void ReadStatusAndProgress(Schema::LogicalDrive& drive, const Common::copy_ptr<_LOGICAL_DRIVE_STATUS>& status);
    void ReadSpareStatus(Schema::LogicalDrive& drive, const Common::copy_ptr<_LOGICAL_DRIVE_STATUS>& status);
    void MarkPhysicalDriveRebuilding(Common::shared_ptr<Core::Device> domain, std::uint16_t index);
    void ReadEraseProgress(Schema::LogicalDrive& drive);
    void ReadSurfaceStatus(Schema::LogicalDrive& drive, const Common::copy_ptr<_SURFACE_STATUS>& surface);
    void RefreshLogicalDriveType(Schema::LogicalDrive& drive);
};

class ReadExpandRebuildInfo : public Schema::VisitorLogicalDrive, public Core::DeviceOperation {
public:
    using Core::DeviceOperation::Visit;
    ReadExpandRebuildInfo();
    Common::string GetName() const override;
    std::int32_t GetKind() const override;

    Core::OperationReturn Visit(Schema::LogicalDrive& drive) override;

private:
    Common::shared_ptr<Core::Filter> pFilterImpl() const override;
};

// A completed share of a whole in percent, clamped to 0..100; false (no
// value) when the whole is 0.
bool ProgressPercent(std::uint64_t whole, std::uint64_t left, double& percent);

// Enters the logical-drive reads into the registration tables; once per
// process.
void RegisterLogicalDriveReadOperationClasses();

} // namespace Operations
