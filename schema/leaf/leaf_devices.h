#pragma once

#include <cstdint>

#include "command/bmic/bmic_device.h"
#include "command/scsi/scsi_command.h"
#include "common/allocator.h"
#include "common/shared_ptr.h"
#include "common/string.h"
#include "core/device/device.h"
#include "schema/frame/device_class.h"

namespace Schema {

class TapeDrive;
class DiskExtent;
class RemoteVolume;

class VisitorTapeDrive {
public:
    virtual ~VisitorTapeDrive();
    virtual Core::OperationReturn Visit(TapeDrive& device) = 0;
};

class VisitorDiskExtent {
public:
    virtual ~VisitorDiskExtent();
    virtual Core::OperationReturn Visit(DiskExtent& device) = 0;
};

class VisitorRemoteVolume {
public:
    virtual ~VisitorRemoteVolume();
    virtual Core::OperationReturn Visit(RemoteVolume& device) = 0;
};

// A tape drive behind a controller, known by its BMIC device number; SCSI
// commands go to the drive's own handle.
class TapeDrive : public Common::CloneableInherit<Core::Device, Common::shared_ptr<Core::Device>, TapeDrive>,
                  public BMICForwardDevice,
                  public ConcreteSCSIDevice,
                  public DeviceOperationRegistry<TapeDrive>,
                  public Common::LocalStaticAllocator<TapeDrive, 129, 8> {
public:
    TapeDrive(DexmoHandle handle, std::uint16_t deviceNumber);
    TapeDrive(const TapeDrive& other);
    ~TapeDrive() override;

    std::uint16_t GetDeviceNumber() const { return m_deviceNumber; }

    bool Equals(Core::Device* other) override;
    Common::string BuildUniqueId() override;
    Core::OperationReturn AcceptOperation(Core::VisitorDevice& visitor) override;

private:
    std::uint16_t m_deviceNumber;
};

// One extent of a host volume on a logical drive; all it knows is in its
// attributes.
class DiskExtent : public Common::CloneableInherit<Core::Device, Common::shared_ptr<Core::Device>, DiskExtent>,
                   public DeviceOperationRegistry<DiskExtent>,
                   public Common::LocalStaticAllocator<DiskExtent, 1, 8> {
public:
    // Offset and size in 512-byte blocks; an empty mount point is not published.
    DiskExtent(std::uint32_t number, std::uint64_t offset, std::uint64_t size, const Common::string& mountPoint);
    DiskExtent(const DiskExtent& other);
    ~DiskExtent() override;

    bool Equals(Core::Device* other) override;
    Common::string BuildUniqueId() override;
    Core::OperationReturn AcceptOperation(Core::VisitorDevice& visitor) override;
};

// An external logical disk the host sees behind a controller, named by the
// volume attributes its discovery publishes.
class RemoteVolume : public Common::CloneableInherit<Core::Device, Common::shared_ptr<Core::Device>, RemoteVolume>,
                     public DeviceOperationRegistry<RemoteVolume>,
                     public Common::LocalStaticAllocator<RemoteVolume, 3, 8> {
public:
    RemoteVolume();
    RemoteVolume(const RemoteVolume& other);
    ~RemoteVolume() override;

    bool Equals(Core::Device* other) override;
    Common::string BuildUniqueId() override;
    Core::OperationReturn AcceptOperation(Core::VisitorDevice& visitor) override;
};

} // namespace Schema
