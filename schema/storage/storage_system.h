#pragma once

#include <cstdint>

#include "command/bmic/bmic_device.h"
#include "command/bmic/drive_map.h"
#include "common/allocator.h"
#include "common/list.h"
#include "common/map.h"
#include "common/pair.h"
#include "common/shared_ptr.h"
#include "common/string.h"
#include "core/device/device_composite.h"
#include "command/scsi/scsi_command.h"
#include "schema/frame/device_class.h"

namespace Schema {

class StorageSystem;

class VisitorStorageSystem {
public:
    virtual ~VisitorStorageSystem();
    virtual Core::OperationReturn Visit(StorageSystem& device) = 0;
};

// The boxes now reachable, by chassis serial number; the owner of the map
// frees the storage systems in it.
typedef Common::map<Common::string, StorageSystem*> StorageSystemMap;

// The storage-system grouping of the storage-system discovery: fills the map
// with one newly built storage system per reachable box.
typedef void (*StorageSystemGrouping)(StorageSystemMap& boxes);

// The discovery registers its grouping here; a refresh without one finds no
// box.
void SetStorageSystemGrouping(StorageSystemGrouping grouping);

// An external box reached through one or more array controllers, or the
// enclosure the controllers of one chassis share. It is the storage domain
// of everything below it and keeps a mutex of its own.
class StorageSystem
    : public Common::CloneableInherit<Core::DeviceComposite, Common::shared_ptr<Core::Device>, StorageSystem>,
      public ConcreteBMICDevice,
      public ConcreteSCSIDevice,
      public DeviceOperationRegistry<StorageSystem>,
      public Common::LocalStaticAllocator<StorageSystem, 4, 8> {
public:
    // One controller through which the box is reached.
    struct ControllerEntry {
        ControllerEntry();
        DexmoHandle controllerHandle;
        DexmoHandle hostHandle;
        std::uint8_t active;
        Common::string key;
        std::uint8_t slot;
        // 255: none.
        std::uint8_t port;
        // 0 ISA, 1 EISA, 2 PCI, 3 SCSI, 4 Fibre Channel.
        std::uint8_t busType;
    };

    typedef Common::list<ControllerEntry> ControllerList;
    // Logical-drive number (0xFFFF: every logical drive) and the identifier
    // of an initiator allowed to reach it.
    typedef Common::pair<unsigned short, Common::string> AccessEntry;
    typedef Common::list<AccessEntry> InitiatorList;
    // One bit per logical drive: set, the drive belongs to the controller in
    // I/O slot 1.
    typedef CurrentLunOwnershipView PreferredPathMap;

    StorageSystem(const ControllerEntry& first, std::uint16_t maxLogicalDrives, std::uint16_t maxPhysicalDrives,
                  const Common::string& chassisSerialNumber, const Common::string& productId,
                  const Common::string& busType);
    StorageSystem(const StorageSystem& other);
    ~StorageSystem() override;

    // Adds a further controller of the same box; the commands of the box go
    // through whichever entry the sort puts first.
    void AddController(const ControllerEntry& entry);
    const ControllerList& GetControllerList() const { return m_controllers; }

    // Copies the bits and layout of the map.
    void SetPreferredPath(std::uint8_t valid, const DriveMap& map);
    bool HasPreferredPath() const { return m_preferredPathValid != 0; }
    PreferredPathMap& GetPreferredPathMap() { return m_preferredPath; }

    void AddInitiator(const AccessEntry& entry);
    void ClearInitiators();
    InitiatorList& GetInitiatorList() { return m_initiators; }

    Common::string GetProductId() const { return m_productId; }
    Common::string GetBusType() const { return m_busType; }

    // Finds again which controllers reach the box; always succeeds.
    Core::OperationReturn RefreshControllers();

    bool Equals(Core::Device* other) override;
    Core::OperationReturnList Reenumerate(const ReenumeratePredicate& predicate) override;
    void UpdateFrom(Common::shared_ptr<Core::Device> rediscovered) override;
    Common::string BuildUniqueId() override;
    Core::OperationReturn AcceptOperation(Core::VisitorDevice& visitor) override;

    // 500000 for a box reached over SCSI, else 0 (no limit).
    std::uint32_t getMaxTransferLength() override;
    // Rescans every array controller of the box in turn, up to the first
    // that fails.
    bool rescan() override;

private:
    void SortControllers();
    // Both faces go to the first entry's controller, or nowhere.
    void AimAtFirstController();

    InitiatorList m_initiators;
    ControllerList m_controllers;
    Common::string m_productId;
    Common::string m_busType;
    std::uint8_t m_preferredPathValid;
    PreferredPathMap m_preferredPath;
};

} // namespace Schema
