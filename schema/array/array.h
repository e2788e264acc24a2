#pragma once

#include <cstdint>

#include "command/bmic/bmic_device.h"
#include "command/bmic/drive_map.h"
#include "common/allocator.h"
#include "common/list.h"
#include "common/shared_ptr.h"
#include "common/string.h"
#include "core/device/device_composite.h"
#include "schema/frame/device_class.h"

// Same byte count and the same bytes; the layout fields are not compared.
bool operator==(const DriveMap& left, const DriveMap& right);
bool operator!=(const DriveMap& left, const DriveMap& right);

namespace Schema {

class Array;

class VisitorArray {
public:
    virtual ~VisitorArray();
    virtual Core::OperationReturn Visit(Array& device) = 0;
};

typedef Common::list<_VolumeInfo> VolumeList;

// One array of a controller: the drives logical drives are built on, its
// spares, and the host's records of its logical drives. It stays the same
// array as long as it keeps its data drives.
class Array : public Common::CloneableInherit<Core::DeviceComposite, Common::shared_ptr<Core::Device>, Array>,
              public BMICForwardDevice,
              public DeviceOperationRegistry<Array>,
              public Common::LocalStaticAllocator<Array, 33, 8> {
public:
    // Spare rebuild mode: 0 dedicated, 1 roaming; any other is kept but not
    // published.
    Array(std::uint16_t number, const DriveMap& logicalDrives, const DriveMap& dataDrives,
          const DriveMap& transientDataDrives, const DriveMap& spares, const DriveMap& activeSpares,
          const DriveMap& failedDrives, const VolumeList& volumes, std::int32_t spareRebuildMode,
          bool acceleratedIOPath);
    Array(const Array& other);
    ~Array() override;

    std::uint16_t GetArrayNumber() const { return m_number; }
    const VolumeList& GetVolumeList() const { return m_volumes; }

    LogicalDriveMap& GetLogicalDriveMap() { return m_logicalDrives; }
    PhysicalDriveMap& GetDataDriveMap() { return m_dataDrives; }
    PhysicalDriveMap& GetTransientDataDriveMap() { return m_transientDataDrives; }
    PhysicalDriveMap& GetSpareDriveMap() { return m_spares; }
    PhysicalDriveMap& GetActiveSpareMap() { return m_activeSpares; }
    PhysicalDriveMap& GetFailedDriveMap() { return m_failedDrives; }

    // Numbers beyond the map are ignored.
    void AddLogicalDrive(std::uint16_t number);
    void RemoveLogicalDrive(std::uint16_t number);
    void SetSpareDriveMap(const DriveMap& spares);

    // The stored mode only; the attribute follows at the next discovery.
    std::int32_t GetSpareRebuildMode() const { return m_spareRebuildMode; }
    void SetSpareRebuildMode(std::int32_t mode) { m_spareRebuildMode = mode; }
    bool IsAcceleratedIOPath() const { return m_acceleratedIOPath; }
    void SetConfigurationChanged(bool changed) { m_configurationChanged = changed; }
    bool IsConfigurationChanged() const { return m_configurationChanged; }

    bool Equals(Core::Device* other) override;
    void UpdateFrom(Common::shared_ptr<Core::Device> rediscovered) override;
    Common::string BuildUniqueId() override;
    Core::OperationReturn AcceptOperation(Core::VisitorDevice& visitor) override;

private:
    VolumeList m_volumes;
    std::uint16_t m_number;
    LogicalDriveMap m_logicalDrives;
    PhysicalDriveMap m_dataDrives;
    PhysicalDriveMap m_transientDataDrives;
    PhysicalDriveMap m_spares;
    PhysicalDriveMap m_activeSpares;
    PhysicalDriveMap m_failedDrives;
    std::int32_t m_spareRebuildMode;
    bool m_acceleratedIOPath;
    bool m_configurationChanged;
};

} // namespace Schema
