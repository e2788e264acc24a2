#pragma once

#include <cstdint>

#include "command/bmic/bmic_device.h"
#include "common/allocator.h"
#include "common/shared_ptr.h"
#include "common/string.h"
#include "core/device/device_composite.h"
#include "command/scsi/scsi_command.h"
#include "schema/frame/device_class.h"

namespace Schema {

class LogicalDrive;

class VisitorLogicalDrive {
public:
    virtual ~VisitorLogicalDrive();
    virtual Core::OperationReturn Visit(LogicalDrive& device) = 0;
};

// One logical drive of a controller. Its BMIC commands go up to the
// controller; its SCSI face is the host's disk of the volume.
class LogicalDrive
    : public Common::CloneableInherit<Core::DeviceComposite, Common::shared_ptr<Core::Device>, LogicalDrive>,
      public BMICForwardDevice,
      public ConcreteSCSIDevice,
      public DeviceOperationRegistry<LogicalDrive>,
      public Common::LocalStaticAllocator<LogicalDrive, 33, 8> {
public:
    LogicalDrive(std::uint16_t number, const Common::string& busId, const Common::string& targetId,
                 const Common::string& lunId, const Common::string& diskId, DexmoHandle handle,
                 std::uint8_t inUseByOs, const Common::string& accessName);
    LogicalDrive(const LogicalDrive& other);
    ~LogicalDrive() override;

    // ATTR_NAME_DRIVE_NUMBER of any device read as a 16-bit decimal; 0 when
    // absent or not a number.
    static std::uint16_t GetDriveNumber(const Core::Device& device);
    static std::uint16_t GetDriveNumber(Common::shared_ptr<Core::Device> device);

    bool Equals(Core::Device* other) override;
    Common::string BuildUniqueId() override;
    Core::OperationReturn AcceptOperation(Core::VisitorDevice& visitor) override;
};

} // namespace Schema

// Appends one value to the drive's ATTR_NAME_STATE list (no duplicate check).
void AddLogicalDriveState(Core::Device& drive, const Common::string& state);
