/*
 * Builds bitmaps indexed by drive number and publishes a child device for each drive they select.
 * The three Visit overloads share DiscoverDrives, which reads the controller's identify answer,
 * then gathers the cage, data, spare and transient maps from the arrays and logical drives.
 * Unassigned drives are what remains of the present ones once those maps are subtracted, so the
 * maps must be complete before that step. The cage map then decides whether a drive belongs to the
 * visited owner, which keeps a cage and its controller from both publishing it.
 */
#include "operations/discover/discover_physical_drive.h"

#include <cstring>
#include <map>

#include "command/bmic/controller_commands.h"
#include "command/bmic/drive_map.h"
#include "command/bmic/structures.h"
#include "command/bmic/traits.h"
#include "command/iterators/handle_iterators.h"
#include "core/device/device_finder.h"
#include "core/operation/filter.h"
#include "operations/common/operation_helpers.h"
#include "schema/array/array.h"
#include "schema/command/command_sender.h"
#include "schema/drive/physical_drive.h"

namespace Operations {

namespace {

typedef SenseControllerCommand<IdentifyControllerTrait> IdentifyController;
typedef SenseControllerCommand<SenseBusParametersTrait> SenseBusParameters;
typedef SenseLogicalDriveCommand<SenseLogicalDriveConfigurationTrait> SenseConfiguration;
typedef SenseLogicalDriveCommand<SenseLogicalDriveStatusTrait> SenseStatus;
typedef SenseLogicalDriveCommand<SenseOriginalLogicalDriveConfigurationTrait> SenseOriginalConfiguration;

// Offsets are looked up by structure and field name. Being constexpr, they are worked out at
// compile time and can feed the static_asserts below.
#define FIELD(S, F) BmicLayout::FieldOffset(S, F)
constexpr std::uint32_t kConfigured = FIELD("IDENTIFY_CONTROLLER", "bConfiguredLogicalDrives");
constexpr std::uint32_t kChipCount = FIELD("IDENTIFY_CONTROLLER", "bProtocolChipCount");
constexpr std::uint32_t kDrivesPerBus = FIELD("IDENTIFY_CONTROLLER", "bDrivesPerBus");
constexpr std::uint32_t kMoreFlags = FIELD("IDENTIFY_CONTROLLER", "bMoreControllerFlags");
constexpr std::uint32_t kExtendedCount = FIELD("IDENTIFY_CONTROLLER", "wExtendedLogicalUnitCount");
constexpr std::uint32_t kEnclosureCount = FIELD("IDENTIFY_CONTROLLER", "bEnclosureCount");
constexpr std::uint32_t kInquiryValid = FIELD("SENSE_BUS_PARAMETERS", "bInquiryValid");
constexpr std::uint32_t kBayCount = FIELD("SENSE_BUS_PARAMETERS", "bBayCount");
constexpr std::uint32_t kAssigned = FIELD("LOGICAL_DRIVE_CONFIG", "wAssignedDrives");
constexpr std::uint32_t kConfigurationFlags = FIELD("LOGICAL_DRIVE_CONFIG", "bConfigurationFlags");
#undef FIELD
// The box inquiry data opens the bus parameters: vendor at 8, product at 16.
constexpr std::uint32_t kBoxVendor = 8;
constexpr std::uint32_t kBoxProduct = 16;

static_assert(kEnclosureCount < sizeof(_IDENTIFY_CONTROLLER), "identify fields inside the answer");
static_assert(kBayCount < sizeof(_SENSE_BUS_PARAMETERS), "bus fields inside the answer");
static_assert(kConfigurationFlags < sizeof(_LOGICAL_DRIVE_CONFIG), "configuration fields inside the answer");

const char* const kType = "ATTR_NAME_TYPE";

// Bits base to base + 15 of the cage map, the base in 8-bit arithmetic.
void SetCageBits(DriveMap& cages, std::uint8_t drivesPerBus, std::uint32_t bus, std::uint32_t box)
{
    // The integer division gives the number of 16-drive boxes per bus. With 32 drives per bus, bus
    // 1 and box 1 give (2 * 1 + 1) * 16 = 48, so bits 48 to 63 are set. A product of 256 wraps to
    // 0.
    const std::uint8_t base = static_cast<std::uint8_t>(((drivesPerBus / 16) * bus + box) * 16);
    for (std::uint32_t i = 0; i < 16; ++i) {
        // The base is a multiple of 16 no higher than 240, so the last bit set here is 255 at
        // most.
        cages.SetBit(static_cast<std::uint64_t>(base) + i);
    }
}

void RemoveBits(DriveMap& map, const DriveMap& mask)
{
    // The two maps may differ in size. Only the bytes they share are visited, and bits of the map
    // beyond the end of the mask stay as they are.
    const std::uint64_t bytes = map.GetByteSize() < mask.GetByteSize() ? map.GetByteSize() : mask.GetByteSize();
    for (std::uint64_t i = 0; i < bytes * 8; ++i) {
        if (mask.IsBitSet(i)) {
            map.ClearBit(i);
        }
    }
}

class DiscoverPhysicalDriveFilter : public Core::Filter {
    Core::FilterReturn pApplyImpl(Common::shared_ptr<Core::Device> device) override
    {
        return LocalControllersOnly(device);
    }
};

// The device is the owner that receives the drives, bmic is where the commands go, and cage is
// null unless a drive cage is being visited. A command that leaves a failed status in the result
// ends the work with that result.
Core::OperationReturn DiscoverDrives(Core::Device& device, BMICDevice& bmic, Schema::DriveCage* cage)
{
    Core::OperationReturn result("ATTR_VALUE_STATUS_SUCCESS");
    IdentifyController identify;
    // Everything below reads flags, counts or maps from the identify answer, so there is no way on
    // without it.
    if (!SendCommandAndPublishStatus(identify, bmic, &result) || !result.Succeeded()) {
        return result;
    }
    const unsigned char* id = identify.getBuffer()->bytes;
    // This flag selects how cages are probed in FillEnclosureBayMap and how a drive number turns
    // into a handle index further down.
    const bool ports = (id[kMoreFlags] & 0x20) != 0;

    PhysicalDriveMap cages(bmic);
    FillEnclosureBayMap(bmic, id, cage, cages);

    // Data, spares and active spares describe the current configuration. Transient first collects
    // every drive of an original configuration and is cut down after the loop.
    PhysicalDriveMap data(bmic), transient(bmic), spares(bmic), activeSpares(bmic);

    const Common::shared_ptr<Core::Device> domain = FindStorageSystem(device.GetSelf());
    if (domain) {
        Core::DeviceList arrays;
        Core::DeviceFinder finder(domain);
        finder.AddAttribute(Core::AttributePair(kType, Core::AttributeValue("ATTR_VALUE_TYPE_ARRAY")));
        finder.FindAll(arrays, 2);
        for (Core::DeviceList::iterator it = arrays.begin(); it != arrays.end(); ++it) {
            Schema::Array* array = dynamic_cast<Schema::Array*>(it->get());
            // An array without logical drives appears in no logical drive configuration, so the
            // loop below would miss its drives and they would be published as unassigned. Its own
            // maps fill that gap, unless its configuration has been changed.
            if (array != nullptr && array->GetLogicalDriveMap().CountSetBits() == 0 && !array->IsConfigurationChanged()) {
                data.OrWith(array->GetDataDriveMap());
                spares.OrWith(array->GetSpareDriveMap());
            }
        }
    }

    std::uint32_t count = id[kConfigured];
    // A byte of 255 means that the count is in the two-byte extended field instead. A byte of 12
    // is used as 12, while 255 with extended bytes 0x2C 0x01 gives 300.
    if (count == 255) {
        count = static_cast<std::uint32_t>(BmicLayout::ReadLittleEndian(id + kExtendedCount, 2));
    }
    std::uint32_t found = 0;
    // Logical drive numbers can have gaps, so the loop counts the drives it finds rather than the
    // numbers it tries. With a count of 2 and drives at 0 and 3, it ends after number 3. The
    // controller's maximum bounds the search if fewer turn up.
    for (std::uint32_t n = 0; result.Succeeded() && n < bmic.getMaxLogicalDrives() && found < count; ++n) {
        const std::uint16_t number = static_cast<std::uint16_t>(n);
        SenseConfiguration configuration(number);
        SenseStatus status(number);
        if (!SendCommandAndPublishStatus(configuration, bmic, &result) || !result.Succeeded() ||
            !SendCommandAndPublishStatus(status, bmic, &result) || !result.Succeeded()) {
            break;
        }
        const unsigned char* config = configuration.getBuffer()->bytes;
        // No assigned drives means that no logical drive has this number. It is skipped without
        // raising found, or the loop would stop before the last real one.
        if (BmicLayout::ReadLittleEndian(config + kAssigned, 2) == 0) {
            continue;
        }
        data.OrWith(DriveAssignmentMapView(bmic, configuration.getBuffer()));
        spares.OrWith(SpareAssignmentMapView(bmic, configuration.getBuffer()));
        activeSpares.OrWith(ActiveSpareMapView(bmic, status.getBuffer()));
        // Only a logical drive with this flag set is asked for its original configuration. An
        // answer without assigned drives adds nothing, and a failed status ends the loop through
        // its condition.
        if ((config[kConfigurationFlags] & 0x02) != 0) {
            SenseOriginalConfiguration original(number);
            if (SendCommandAndPublishStatus(original, bmic, &result) && result.Succeeded() &&
                BmicLayout::ReadLittleEndian(original.getBuffer()->bytes + kAssigned, 2) != 0) {
                transient.OrWith(DriveAssignmentMapView(bmic, original.getBuffer()));
            }
        }
        ++found;
    }
    // Stop before anything is published: with maps from only some of the logical drives, drives in
    // use would look unassigned.
    if (!result.Succeeded()) {
        return result;
    }

    // Present disks less those in use. With drives 0, 1, 2, 3 and 8 present, 8 not a disk, 0 and 1
    // data and 2 a spare, only drive 3 is left.
    PhysicalDriveMap unassigned(bmic);
    unassigned.OrWith(DrivePresentMapView(bmic, identify.getBuffer()));
    RemoveBits(unassigned, NonDiskMapView(bmic, identify.getBuffer()));
    RemoveBits(unassigned, data);
    RemoveBits(unassigned, spares);
    // Keeps only drives that the current configuration no longer uses. If the original held 0, 1
    // and 2 and the current one holds 1, 2 and 3, only drive 0 stays transient.
    RemoveBits(transient, data);
    RemoveBits(transient, spares);
    RemoveBits(transient, activeSpares);

    const bool ownerIsCage = device.HasAttributeValue(kType, "ATTR_VALUE_TYPE_DRIVE_CAGE");
    const bool ownerIsController = device.HasAttributeValue(kType, "ATTR_VALUE_TYPE_ARRAY_CONTROLLER") ||
                                   device.HasAttributeValue(kType, "ATTR_VALUE_TYPE_STORAGE_SYSTEM");
    ConcreteBMICDevice* domainDevice = dynamic_cast<ConcreteBMICDevice*>(domain.get());
    // When the domain is missing or is no BMIC device, the iterator starts from a default handle.
    PhysicalDriveIterator handles(domainDevice != nullptr ? domainDevice->getHandle() : DexmoHandle());
    // The handle of each drive number, the first listed where two share one:
    // one pass over the handles rather than one per drive.
    std::map<std::uint32_t, DexmoHandle> handleOf;
    for (PhysicalDriveIterator::iterator it = handles.begin(); it != handles.end(); ++it) {
        handleOf.emplace(handles.bmicInfo(*it), *it);
    }

    const std::uint64_t bits = data.GetByteSize() * 8;
    for (std::uint64_t d = 0; d < bits; ++d) {
        const bool isData = data.IsBitSet(d);
        const bool isTransient = transient.IsBitSet(d);
        const bool isSpare = spares.IsBitSet(d);
        if (!isData && !isTransient && !isSpare && !unassigned.IsBitSet(d)) {
            continue;
        }
        // A cage takes only drives in the cage map, a controller or storage system only drives
        // outside it, and any other owner takes none. With cage bits 16 to 31 set, drive 20 is
        // published on the cage visit and skipped on the controller visit.
        if (ownerIsCage ? !cages.IsBitSet(d) : (!ownerIsController || cages.IsBitSet(d))) {
            continue;
        }
        // The handle list counts from 128 when the ports flag is clear: drive 5 is then looked up
        // as 133, otherwise as 5.
        const std::uint32_t index = static_cast<std::uint32_t>(ports ? d : d + 128);
        const std::map<std::uint32_t, DexmoHandle>::const_iterator listed = handleOf.find(index);
        // A drive without a listed handle is still published, with a default handle.
        const DexmoHandle handle = listed != handleOf.end() ? listed->second : DexmoHandle();
        // Kind 0 is data, 1 spare and 2 unassigned. The order of the tests matters: a transient
        // drive is still in the unassigned map, and a drive in both the data and spare maps counts
        // as data.
        const std::int32_t kind = (isData || isTransient) ? 0 : (isSpare ? 1 : 2);
        Schema::PhysicalDrive* drive = new Schema::PhysicalDrive(handle, static_cast<std::uint16_t>(d), kind);
        // The device pool may be exhausted: a drive it could not supply is left out.
        if (drive == nullptr) {
            continue;
        }
        // The shared pointer takes ownership before the drive is used, so the drive is released
        // even if a later step throws. The raw pointer is only borrowed for the rest of this pass.
        Common::shared_ptr<Core::Device> owned(drive);
        // Transient drives share kind 0 with current data drives, so this private attribute is
        // what tells them apart.
        if (kind == 0 && isTransient) {
            drive->AddPrivateAttribute(Core::PrivateAttributePair(
                "ATTR_NAME_TRANSIENT_DATA_DRIVE", Common::Any(Common::string("ATTR_VALUE_TRANSIENT_DATA_DRIVE_TRUE"))));
        } else if (kind == 1) {
            // Every spare gets the attribute, with true or false, so an idle spare is stated
            // rather than left open.
            Core::AttributePublisher::PublishAttribute(
                *drive, Core::AttributePair("ATTR_NAME_IS_ACTIVE_SPARE",
                                            Core::AttributeValue(activeSpares.IsBitSet(d)
                                                                     ? "ATTR_VALUE_IS_ACTIVE_SPARE_TRUE"
                                                                     : "ATTR_VALUE_IS_ACTIVE_SPARE_FALSE")));
        }
        PublishDevice(device, owned);
    }
    return result;
}

} // namespace

// A null device and any device that is not an array controller pass. A controller passes only if
// its location attribute says local, so one without that attribute is refused.
Core::FilterReturn LocalControllersOnly(const Common::shared_ptr<Core::Device>& device)
{
    if (device && device->HasAttributeValue(kType, "ATTR_VALUE_TYPE_ARRAY_CONTROLLER") &&
        !device->HasAttributeValue("ATTR_NAME_LOCATION", "ATTR_VALUE_LOCATION_LOCAL")) {
        return Core::FilterReturn("ATTR_VALUE_UNAVAILABLE_REASON_NOT_APPLICABLE");
    }
    return Core::FilterReturn();
}

// Works in one of three ways: from the visited cage, by probing each bus and box, or by probing
// enclosure indexes. The probes call execute directly, so one that fails is passed over and does
// not touch the status of the operation.
void FillEnclosureBayMap(BMICDevice& bmic, const unsigned char* id, Schema::DriveCage* cage, DriveMap& cages)
{
    const bool ports = (id[kMoreFlags] & 0x20) != 0;
    const std::uint8_t drivesPerBus = id[kDrivesPerBus];
    if (cage != nullptr) {
        // The position arithmetic needs the drives per bus. When the controller gives 0, the
        // cage's own drive map is used instead.
        if (drivesPerBus != 0) {
            SetCageBits(cages, drivesPerBus, cage->GetBus(), cage->GetBox());
        } else {
            cages.OrWith(cage->GetDriveMap());
        }
    } else if (!ports) {
        for (std::uint32_t box = 0; box < 2; ++box) {
            for (std::uint32_t bus = 0; bus < id[kChipCount]; ++bus) {
                // The bus goes in the low byte and the box in the next one: bus 2 in box 1 is sent
                // as 0x102.
                SenseBusParameters parameters(bus | (box << 8));
                if (!parameters.execute(bmic)) {
                    continue;
                }
                const unsigned char* answer = parameters.getBuffer()->bytes;
                if (answer[kInquiryValid] != 0 && IsMakerDriveCage(answer + kBoxVendor, answer + kBoxProduct)) {
                    SetCageBits(cages, drivesPerBus, bus, box);
                }
            }
        }
    } else if (id[kEnclosureCount] != 0) {
        std::uint32_t found = 0;
        for (std::uint32_t index = 0; index <= 254; ++index) {
            SenseBusParameters parameters(index);
            if (parameters.execute(bmic)) {
                const unsigned char* answer = parameters.getBuffer()->bytes;
                // A non-zero bay count is enough by itself. The inquiry text is compared only when
                // the answer marks it as valid.
                if ((answer[kInquiryValid] != 0 && IsMakerDriveCage(answer + kBoxVendor, answer + kBoxProduct)) ||
                    answer[kBayCount] != 0) {
                    // Here the answer carries its own drive map, so no position is computed from
                    // bus and box.
                    BusMapView busMap(bmic, parameters.getBuffer());
                    cages.OrWith(busMap);
                    ++found;
                }
            }
            // Checked after each index, so that the remaining ones, up to 254, cost no further
            // commands.
            if (found >= id[kEnclosureCount]) {
                break;
            }
        }
    }
}

bool IsMakerDriveCage(const unsigned char* vendor8, const unsigned char* product16)
{
    // The inquiry fields have a fixed width and no terminator, hence memcmp. The vendor must match
    // with its padding blanks, while only the first 8 of the 16 product characters count, so any
    // ending is accepted.
    return (std::memcmp(vendor8, "ZENTIQ  ", 8) == 0 || std::memcmp(vendor8, "ZX      ", 8) == 0) &&
           std::memcmp(product16, "NORVEXAL", 8) == 0;
}

DiscoverPhysicalDrive::DiscoverPhysicalDrive() : Core::DeviceOperation(7) {}

Common::string DiscoverPhysicalDrive::GetName() const
{
    return "OPERATION_DISCOVER_PHYSICAL_DRIVES";
}

std::int32_t DiscoverPhysicalDrive::GetKind() const
{
    return KIND_DISCOVER;
}

Core::OperationReturn DiscoverPhysicalDrive::Visit(Schema::ArrayController& controller)
{
    // The controller is both the owner of the drives and the target of the commands. Without a
    // cage, all bays found by probing are left to the cage visits.
    return DiscoverDrives(controller, controller, nullptr);
}

Core::OperationReturn DiscoverPhysicalDrive::Visit(Schema::DriveCage& cage)
{
    // A cage need not be able to take commands. One that is no BMIC device is reported as not
    // reachable before anything is sent.
    BMICDevice* bmic = dynamic_cast<BMICDevice*>(&cage);
    if (bmic == nullptr) {
        return Core::OperationReturn("ATTR_VALUE_STATUS_PERFORM_NOT_REACHABLE");
    }
    return DiscoverDrives(cage, *bmic, &cage);
}

Core::OperationReturn DiscoverPhysicalDrive::Visit(Schema::StorageSystem& storageSystem)
{
    return DiscoverDrives(storageSystem, storageSystem, nullptr);
}

Common::shared_ptr<Core::Filter> DiscoverPhysicalDrive::pFilterImpl() const
{
    return Common::shared_ptr<Core::Filter>(new DiscoverPhysicalDriveFilter());
}

} // namespace Operations
