/*
 * Walks the remote controllers behind each Fibre Channel and array controller host and gathers
 * them into a map keyed by chassis serial number. The first path to a chassis creates the storage
 * system; a later path, even through another host, only adds a controller entry to it.
 * DiscoverStorageSystem::Visit fills such a map and hands the systems to the root, which is where
 * the raw pointers get a shared owner. The constructor also registers the same fill function as
 * the grouping callback.
 */
#include "operations/discover/discover_storage_system.h"

#include <cstring>

#include "command/bmic/controller_commands.h"
#include "command/bmic/structures.h"
#include "command/bmic/traits.h"
#include "command/iterators/handle_iterators.h"
#include "driver/api/dexmo_api.h"
#include "operations/common/operation_helpers.h"
#include "operations/common/text_conversion.h"
#include "operations/write/controller/allowed_controller_discovery.h"
#include "schema/catalogue/controller_catalogue.h"

namespace Operations {

namespace {

typedef SenseControllerCommand<SenseRedundantParameterTrait> SenseRedundantParameter;
typedef SenseControllerCommand<SenseExternalBoxParametersTrait> SenseExternalBoxParameters;
typedef SenseControllerCommand<SenseSubsystemInformationTrait> SenseSubsystemInformation;
typedef SenseControllerCommand<IdentifyControllerTrait> IdentifyController;

constexpr std::uint32_t kMode = BmicLayout::FieldOffset("REDUNDANT_CONTROLLER_PARAMETERS", "bCurrentControllerMode");
constexpr std::uint32_t kStatus = BmicLayout::FieldOffset("REDUNDANT_CONTROLLER_PARAMETERS", "bControllerStatus");
constexpr std::uint32_t kSlotFlags = BmicLayout::FieldOffset("REDUNDANT_CONTROLLER_PARAMETERS", "bSlotControlFlags");
constexpr std::uint32_t kChassisSerial = BmicLayout::FieldOffset("SUBSYSTEM_PARAMETERS", "sChassisSerialNumber");
constexpr std::uint32_t kControllerSerial = BmicLayout::FieldOffset("SUBSYSTEM_PARAMETERS", "sControllerSerialNumber");
constexpr std::uint32_t kMaxLogical = BmicLayout::FieldOffset("IDENTIFY_CONTROLLER", "wMaximumLogicalDevicesSupported");
constexpr std::uint32_t kMaxPhysical = BmicLayout::FieldOffset("IDENTIFY_CONTROLLER", "wMaximumPhysicalDevicesSupported");
// The box's own inquiry product id inside the external box parameters.
constexpr std::uint32_t kBoxProductId = 60;
// AddPaths reads bytes 60 to 75 of the box answer, so a structure too short for that stops the
// build instead of causing a read past the buffer.
static_assert(kBoxProductId + 16 <= sizeof(_EXTERNAL_BOX_PARAMETERS), "product id inside the answer");
static_assert(kControllerSerial + 32 <= sizeof(_SUBSYSTEM_PARAMETERS), "serials inside the answer");

constexpr std::uint16_t kControllerDeviceType = 12;

void Publish(Core::Device& device, const char* name, const Common::string& value)
{
    Core::AttributePublisher::PublishAttribute(device, Core::AttributePair(name, Core::AttributeValue(value)));
}

// The map is carried over from host to host, which is how a box reached through two adapters ends
// up as one system with two entries. Unwanted controllers are skipped one by one and never end the
// walk.
void AddPaths(DexmoHandle host, Schema::StorageSystemMap& boxes)
{
    RemoteControllerIterator remotes(host);
    for (RemoteControllerIterator::iterator it = remotes.begin(); it != remotes.end(); ++it) {
        const unsigned char* info = reinterpret_cast<const unsigned char*>(&remotes.remoteDeviceInfo(*it));
        // The type is stored low byte first: 0x0C followed by 0x00 gives 12.
        const std::uint16_t type = static_cast<std::uint16_t>(info[0] | info[1] << 8);
        const Common::string productId(reinterpret_cast<const char*>(info + 11), 16);
        // The literal is exactly 16 characters long, like productId, so it can be compared without
        // trimming or padding.
        if (type != kControllerDeviceType || productId == Common::string("ARRAY CONTROLLER")) {
            continue;
        }
        ConcreteBMICDevice device(*it, 1, 32, 128);

        Schema::StorageSystem::ControllerEntry entry;
        entry.controllerHandle = *it;
        entry.hostHandle = host;
        SenseRedundantParameter redundancy;
        ConcreteBMICDevice copy(device);
        if (!redundancy.execute(copy)) {
            // A refused command reads as zeros below. The slot is then 0, and mode 0 makes
            // IsControllerActive answer true, so a controller that gives no redundancy state
            // counts as active.
            std::memset(redundancy.getBuffer().get(), 0, redundancy.getBuffer().byteSize);
        }
        const unsigned char* parameters = redundancy.getBuffer()->bytes;
        entry.slot = parameters[kSlotFlags] & 0x01;
        entry.active = IsControllerActive(parameters[kMode], parameters[kStatus]) ? 1 : 0;
        entry.busType = info[2];
        // The entry's port is the controller's SCSI target on a SCSI bus.
        entry.port = entry.busType == 3 ? info[32] : 0xFF;
        const Common::string busType = BusTypeName(entry.busType);

        Common::string name = StorageSystemNameForProductId(productId);
        // For these two names the controller's product id does not settle the box, so the external
        // box is asked for its own product id. If that command fails, the name found first is
        // kept.
        if (name == Common::string("ATTR_VALUE_STORAGE_SYSTEM_NAME_HESTRIM_EL") ||
            name == Common::string("ATTR_VALUE_STORAGE_SYSTEM_NAME_CHALVORN_SAS_LFF")) {
            SenseExternalBoxParameters box;
            if (box.execute(device)) {
                name = StorageSystemNameForProductId(
                    Common::string(reinterpret_cast<const char*>(box.getBuffer()->bytes + kBoxProductId), 16));
            }
        }
        // An empty name means the product id led to no known box. Leaving here also spares the
        // remaining commands for a box that would not be listed.
        if (name.empty() || !IsStorageSystemAllowedByMask(name)) {
            continue;
        }

        SenseSubsystemInformation subsystem;
        if (!subsystem.execute(device)) {
            std::memset(subsystem.getBuffer().get(), 0, subsystem.getBuffer().byteSize);
        }
        const Common::string chassis = CharsToString(subsystem.getBuffer()->bytes + kChassisSerial, 32);
        entry.key = CharsToString(subsystem.getBuffer()->bytes + kControllerSerial, 32);

        Schema::StorageSystemMap::iterator found = boxes.find(chassis);
        // The name, limits and product id of a known box stay those of its first path; only the
        // entry is new. A null entry in the map counts as not found and is built again below.
        if (found != boxes.end() && found->second != nullptr) {
            found->second->AddController(entry);
            continue;
        }
        IdentifyController identify;
        if (!identify.execute(device)) {
            std::memset(identify.getBuffer().get(), 0, identify.getBuffer().byteSize);
        }
        std::uint16_t maxLogical =
            static_cast<std::uint16_t>(BmicLayout::ReadLittleEndian(identify.getBuffer()->bytes + kMaxLogical, 2));
        std::uint16_t maxPhysical =
            static_cast<std::uint16_t>(BmicLayout::ReadLittleEndian(identify.getBuffer()->bytes + kMaxPhysical, 2));
        // A limit of zero, reported or left by a refused identify, would mean room for no device.
        // The fallbacks, 32 and 128, are the values the temporary device above was created with.
        if (maxLogical == 0) {
            maxLogical = 32;
        }
        if (maxPhysical == 0) {
            maxPhysical = 128;
        }
        Schema::StorageSystem* system = new Schema::StorageSystem(entry, maxLogical, maxPhysical, chassis, productId, busType);
        // The device pool may be exhausted: a box it could not supply is left out.
        if (system == nullptr) {
            continue;
        }
        Publish(*system, "ATTR_NAME_STORAGE_SYSTEM_NAME", name);
        // The subscript inserts a new chassis or overwrites a null entry, and from here on later
        // paths find this system.
        boxes[chassis] = system;
    }
}

} // namespace

// Mode 0 is active whatever the status. Otherwise either bit of 0x18 is enough alone, while the
// two low bits also need status bit 0x04: mode 0x01 is active with status 0x04 but not with status
// 0x00, and mode 0x04 is not active with any status.
bool IsControllerActive(std::uint8_t mode, std::uint8_t status)
{
    if (mode == 0) {
        return true;
    }
    return (mode & 0x18) != 0 || ((mode & 0x03) != 0 && (status & 0x04) != 0);
}

void FillStorageSystemMap(Schema::StorageSystemMap& boxes)
{
    Common::list<DexmoHandle> hosts;
    {
        // The handles are copied into a list first, and the inner scope ends both host iterators
        // before AddPaths opens its remote iterators.
        FibreHostControllerIterator fibre;
        for (FibreHostControllerIterator::iterator it = fibre.begin(); it != fibre.end(); ++it) {
            hosts.push_back(*it);
        }
        HostControllerIterator controllers;
        for (HostControllerIterator::iterator it = controllers.begin(); it != controllers.end(); ++it) {
            hosts.push_back(*it);
        }
    }
    for (Common::list<DexmoHandle>::iterator it = hosts.begin(); it != hosts.end(); ++it) {
        AddPaths(*it, boxes);
    }
}

DiscoverStorageSystem::DiscoverStorageSystem() : Core::DeviceOperation(7)
{
    SetStorageSystemGrouping(&FillStorageSystemMap);
}

Common::string DiscoverStorageSystem::GetName() const
{
    return "OPERATION_DISCOVER_STORAGE_SYSTEMS";
}

std::int32_t DiscoverStorageSystem::GetKind() const
{
    return KIND_DISCOVER;
}

Core::OperationReturn DiscoverStorageSystem::Visit(Schema::ModRoot& root)
{
    Schema::StorageSystemMap boxes;
    FillStorageSystemMap(boxes);

    char version[32] = {};
    // The last byte is set to zero so that the text ends inside the array even if the driver
    // filled it completely. On any other return value no version is published and the discovery
    // goes on.
    if (DexmoGetVersion(version, sizeof version) == 1) {
        version[sizeof version - 1] = '\0';
        Publish(root, "ATTR_NAME_DEXMO_VERSION", Common::string(version));
    }
    for (Schema::StorageSystemMap::iterator it = boxes.begin(); it != boxes.end(); ++it) {
        if (it->second != nullptr) {
            // The shared pointer takes over the raw pointer, so the map must not be used to delete
            // the system afterwards.
            root.AddDevice(Common::shared_ptr<Core::Device>(it->second));
        }
    }
    return Core::OperationReturn("ATTR_VALUE_STATUS_SUCCESS");
}

} // namespace Operations
