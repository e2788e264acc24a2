/*
 * Keeps one external box in the device tree, known by its chassis serial number and reached
 * through a sorted list of controllers. The first entry of that list supplies the handle for the
 * box's own commands, so a changed list has to be sorted and both device faces aimed again.
 * Reenumerate takes its locks, lets RefreshControllers look for the box by serial among newly
 * built ones, and then enumerates. A match is copied in by UpdateFrom; without one the list is
 * emptied and the handle becomes null. A rescan works instead on the array controllers found in
 * the tree.
 */
#include "schema/storage/storage_system.h"

#include <cstdint>
#include <vector>

#include "command/scsi/rescan_memo.h"
#include "core/device/device_finder.h"
#include "core/device/device_lock.h"
#include "core/device/reenumeration_lock.h"

namespace Schema {

namespace {
const char* const kType = "ATTR_NAME_TYPE";
const char* const kChassisSerial = "ATTR_NAME_CHASSIS_SERIAL_NUMBER";

StorageSystemGrouping& Grouping()
{
    // Being local to the function, the pointer becomes null before its first use, so a grouping
    // registered from another file's static initialiser is not overwritten later.
    static StorageSystemGrouping grouping = nullptr;
    return grouping;
}

// A is strictly before B: active first, then by slot, port and host handle.
bool StrictlyBefore(const StorageSystem::ControllerEntry& a, const StorageSystem::ControllerEntry& b)
{
    const bool aActive = a.active != 0;
    const bool bActive = b.active != 0;
    // Active outranks slot: an active entry in slot 5 sorts before an inactive one in slot 1.
    // Within a slot, port 255 (none) comes last. The host handle's value settles what is still
    // tied, so that part of the order can differ between runs.
    if (aActive != bActive) {
        return aActive;
    }
    if (a.slot != b.slot) {
        return a.slot < b.slot;
    }
    if (a.port != b.port) {
        return a.port < b.port;
    }
    return reinterpret_cast<std::uintptr_t>(a.hostHandle) < reinterpret_cast<std::uintptr_t>(b.hostHandle);
}

// An empty preferred-path map: the view over no answer holds no bits.
StorageSystem::PreferredPathMap EmptyPreferredPath(BMICDevice& device)
{
    return StorageSystem::PreferredPathMap(device, Common::copy_ptr<_REDUNDANT_CONTROLLER_PARAMETERS>());
}
} // namespace

void SetStorageSystemGrouping(StorageSystemGrouping grouping)
{
    Grouping() = grouping;
}

VisitorStorageSystem::~VisitorStorageSystem() {}

StorageSystem::ControllerEntry::ControllerEntry()
    : controllerHandle(nullptr), hostHandle(nullptr), active(0), slot(0), port(255), busType(0)
{
}

StorageSystem::StorageSystem(const ControllerEntry& first, std::uint16_t maxLogicalDrives,
                             std::uint16_t maxPhysicalDrives, const Common::string& chassisSerialNumber,
                             const Common::string& productId, const Common::string& busType)
    : ConcreteBMICDevice(first.controllerHandle, 1, maxLogicalDrives, maxPhysicalDrives),
      ConcreteSCSIDevice(first.controllerHandle), m_productId(productId), m_busType(busType), m_preferredPathValid(0),
      m_preferredPath(EmptyPreferredPath(*this))
{
    SetUseParentMutex(false);
    AddController(first);
    PublishAttribute(*this, Core::AttributePair(kType, Core::AttributeValue("ATTR_VALUE_TYPE_STORAGE_SYSTEM")));
    PublishAttribute(*this, Core::AttributePair(kChassisSerial, Core::AttributeValue(chassisSerialNumber)));
}

// The controller list is copied in its sorted order, so nothing is sorted or aimed here; the two
// device bases have to carry the handles over. The operation registry and the allocator base are
// built fresh, not copied.
StorageSystem::StorageSystem(const StorageSystem& other)
    : Common::CloneableInherit<Core::DeviceComposite, Common::shared_ptr<Core::Device>, StorageSystem>(other),
      ConcreteBMICDevice(other), ConcreteSCSIDevice(other), DeviceOperationRegistry<StorageSystem>(),
      Common::LocalStaticAllocator<StorageSystem, 4, 8>(), m_initiators(other.m_initiators),
      m_controllers(other.m_controllers), m_productId(other.m_productId), m_busType(other.m_busType),
      m_preferredPathValid(other.m_preferredPathValid), m_preferredPath(other.m_preferredPath)
{
}

StorageSystem::~StorageSystem() {}

void StorageSystem::SortControllers()
{
    std::vector<ControllerEntry> entries(m_controllers.begin(), m_controllers.end());
    const std::size_t n = entries.size();
    // A bubble sort: each pass carries the last-ranking entry to the end, so later passes stop one
    // place earlier. Slots 3, 1, 2 become 1, 3, 2 and then 1, 2, 3 within the first pass.
    for (std::size_t pass = 1; pass < n; ++pass) {
        for (std::size_t i = 0; i + pass < n; ++i) {
            // Equal entries count as out of order and change places too.
            if (!StrictlyBefore(entries[i], entries[i + 1])) {
                std::swap(entries[i], entries[i + 1]);
            }
        }
    }
    m_controllers.clear();
    for (const ControllerEntry& entry : entries) {
        m_controllers.push_back(entry);
    }
}

void StorageSystem::AimAtFirstController()
{
    // With no controllers the handle is null, which is how RefreshControllers cuts off a box it
    // did not find. Both faces need the same handle, or BMIC and SCSI commands would take
    // different controllers.
    DexmoHandle handle = m_controllers.empty() ? nullptr : m_controllers.begin()->controllerHandle;
    ConcreteBMICDevice::setHandle(handle);
    ConcreteSCSIDevice::setHandle(handle);
}

void StorageSystem::AddController(const ControllerEntry& entry)
{
    m_controllers.push_back(entry);
    SortControllers();
    AimAtFirstController();
}

void StorageSystem::SetPreferredPath(std::uint8_t valid, const DriveMap& map)
{
    m_preferredPathValid = valid;
    // The cast assigns just the DriveMap part, so whatever the view adds to it stays as
    // constructed.
    static_cast<DriveMap&>(m_preferredPath) = map;
}

void StorageSystem::AddInitiator(const AccessEntry& entry)
{
    m_initiators.push_back(entry);
}

void StorageSystem::ClearInitiators()
{
    m_initiators.clear();
}

Core::OperationReturn StorageSystem::RefreshControllers()
{
    StorageSystemMap boxes;
    // With no grouping registered the map stays empty, and the box ends up treated as unreachable.
    if (Grouping() != nullptr) {
        Grouping()(boxes);
    }
    const Common::string serial = GetAttributeString(kChassisSerial);
    bool matched = false;
    for (StorageSystemMap::iterator it = boxes.begin(); it != boxes.end(); ++it) {
        // Wrapping this object in the shared pointer below would delete it at the end of the loop
        // pass.
        if (it->second == this) {
            continue;
        }
        // Each new storage system is freed with its pointer, matched or not.
        Common::shared_ptr<Core::Device> box(it->second);
        if (it->second != nullptr && it->first == serial) {
            UpdateFrom(box);
            matched = true;
        }
    }
    if (!matched) {
        // The box is unreachable: every command of the subtree fails unsent.
        m_controllers.clear();
        AimAtFirstController();
    }
    return Core::OperationReturn("ATTR_VALUE_STATUS_SUCCESS");
}

bool StorageSystem::Equals(Core::Device* other)
{
    return other != nullptr && other->HasAttribute(kChassisSerial) &&
           other->GetAttributeString(kChassisSerial) == GetAttributeString(kChassisSerial);
}

Core::OperationReturnList StorageSystem::Reenumerate(const ReenumeratePredicate& predicate)
{
    // The global lock is taken first and the box's own mutex second; both are scoped, so they are
    // released in reverse order on either return. The refresh comes before Enumerate so that
    // enumeration starts with the controller list and handles already updated.
    Core::ReenumerationLock global;
    Core::DeviceMutexLock lock(GetMutex().get());
    PublishBeforeReenumerate();
    Core::OperationReturn refreshed = RefreshControllers();
    if (!refreshed.Succeeded()) {
        Core::OperationReturnList failed;
        failed.push_back(refreshed);
        return failed;
    }
    return Enumerate(predicate);
}

void StorageSystem::UpdateFrom(Common::shared_ptr<Core::Device> rediscovered)
{
    StorageSystem* fresh = dynamic_cast<StorageSystem*>(rediscovered.get());
    // A null pointer, a device of another type and the box itself all leave the members unchanged.
    if (fresh == nullptr || fresh == this) {
        return;
    }
    // The preferred-path valid flag stays; attributes are not cleared.
    m_initiators = fresh->m_initiators;
    m_productId = fresh->m_productId;
    m_busType = fresh->m_busType;
    m_controllers = fresh->m_controllers;
    m_preferredPath = fresh->m_preferredPath;
    SortControllers();
    // Replacing the list does not move the faces, which still hold the old first handle until this
    // call.
    AimAtFirstController();
}

Common::string StorageSystem::BuildUniqueId()
{
    // Serial ABC123 gives SS:ABC123. Only the serial counts, so the id survives a change of
    // controllers, slots or handles.
    return Common::string("SS:") + GetAttributeString(kChassisSerial);
}

Core::OperationReturn StorageSystem::AcceptOperation(Core::VisitorDevice& visitor)
{
    return AcceptVisitor<VisitorStorageSystem>(*this, visitor);
}

std::uint32_t StorageSystem::getMaxTransferLength()
{
    // The first entry alone decides: an active PCI controller sorted ahead of a SCSI one gives 0,
    // and the limit can change whenever the list is sorted anew.
    if (!m_controllers.empty() && m_controllers.begin()->busType == 3) {
        return 500000;
    }
    return 0;
}

bool StorageSystem::rescan()
{
    Common::shared_ptr<Core::Device> self = GetSelf();
    if (!self) {
        return true;
    }
    Core::DeviceFinder finder(self);
    finder.AddAttribute(Core::AttributePair(kType, Core::AttributeValue("ATTR_VALUE_TYPE_ARRAY_CONTROLLER")));
    Core::DeviceList controllers;
    finder.FindAll(controllers, 2);
    // The box's controllers present the same logical units: a change sent
    // through any of them is rescanned on all.
    bool anyNeeded = false;
    // The whole set is asked before any handle is marked. If only the second of three controllers
    // needs a rescan, this loop still ends with true and the next one marks all three; marking
    // while asking would miss the first.
    for (Core::DeviceList::iterator it = controllers.begin(); it != controllers.end(); ++it) {
        ConcreteSCSIDevice* adapter = dynamic_cast<ConcreteSCSIDevice*>(it->get());
        anyNeeded = anyNeeded || (adapter != nullptr && RescanMemo::needed(adapter->getHandle()));
    }
    for (Core::DeviceList::iterator it = controllers.begin(); anyNeeded && it != controllers.end(); ++it) {
        ConcreteSCSIDevice* adapter = dynamic_cast<ConcreteSCSIDevice*>(it->get());
        if (adapter != nullptr) {
            RescanMemo::changed(adapter->getHandle());
        }
    }
    for (Core::DeviceList::iterator it = controllers.begin(); it != controllers.end(); ++it) {
        SCSIDevice* face = dynamic_cast<SCSIDevice*>(it->get());
        // A controller without a SCSI face counts as a failure here, whereas the loops above pass
        // over what they cannot cast. Controllers after the first failure are not rescanned; an
        // empty list succeeds.
        if (face == nullptr || !face->rescan()) {
            return false;
        }
    }
    return true;
}

} // namespace Schema
