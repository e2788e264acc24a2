/*
 * Lets the caller choose an array's spare drives and, on a controller with roaming spares, whether
 * they are dedicated or roaming. WriteManageSpareDriveFilter decides first whether the operation
 * applies, asking OffersSpares, which runs the same BuildCapability that GetCapability uses for
 * the full offer. Visit then checks the drives it was given by rules of its own, builds a new
 * spare map, and has WriteSpares read, change and send back the configuration of each logical
 * drive concerned. An array without logical drives has no such record, so there the map and mode
 * are only set on the array object.
 */
#include "operations/write/transform/manage_spare_drive.h"

#include "command/bmic/controller_commands.h"
#include "command/bmic/traits.h"
#include "common/convert.h"
#include "core/device/device_association.h"
#include "core/device/device_finder.h"
#include "operations/common/operation_helpers.h"
#include "operations/filters/configuration_filters.h"
#include "operations/filters/controller_state_filters.h"
#include "operations/filters/logical_drive_filters.h"
#include "operations/filters/transformation_filters.h"
#include "schema/command/command_sender.h"
#include "schema/drive/logical_drive.h"
#include "schema/drive/logical_drive_config.h"
#include "schema/drive/physical_drive.h"
#include "schema/filters/controller_filters.h"

namespace {

const char* const kSuccess = "ATTR_VALUE_STATUS_SUCCESS";
const char* const kFailure = "ATTR_VALUE_STATUS_FAILURE";
const char* const kUniqueId = "ATTR_NAME_UNIQUE_ID";
const char* const kMode = "ATTR_NAME_SPARE_REBUILD_MODE";
const char* const kDedicated = "ATTR_VALUE_SPARE_REBUILD_MODE_DEDICATED";
const char* const kRoaming = "ATTR_VALUE_SPARE_REBUILD_MODE_ROAMING";
const char* const kInterface = "ATTR_NAME_INTERFACE";
const char* const kDriveType = "ATTR_NAME_DRIVE_TYPE";
const char* const kSpareType = "ATTR_VALUE_DRIVE_TYPE_SPARE";
const char* const kSpareAssociation = "ASSOCIATION_SPARE_DRIVE";

// Facts that BuildCapability and Visit both need, taken by FactsOf in one place so that the offer
// and the later check compare drives against the same values.
struct ArrayFacts {
    // Smallest size a new spare may have. It is 0 when the array lacks the attribute, and then no
    // drive counts as too small.
    std::uint64_t blocksPerDrive;
    Common::string interfaceText;
    // When set, RAID 0 logical drives take spares as well, and a drive with predictive failure
    // status is no longer accepted as a spare.
    bool predictiveSpareRebuild;
    // Tells whether the controller supports the roaming mode, not whether this array uses it now.
    // It decides if modes are offered and if the mode bit is written.
    bool roaming;
};

// Leading white space, an optional sign, digits: a signed decimal, compared
// later as unsigned.
std::uint64_t Blocks(const Core::Device& device, const char* name)
{
    // A missing attribute reads as 0, so callers that must tell unknown from small have to test
    // for 0 or for the attribute themselves.
    return device.HasAttribute(name) ? StringToUInt64Value(device.GetAttributeString(name)) : 0;
}

ArrayFacts FactsOf(Schema::Array& array)
{
    Common::shared_ptr<Core::Device> controller = FindArrayController(array.GetSelf());
    ArrayFacts facts;
    facts.blocksPerDrive = Blocks(array, "ATTR_NAME_TOTAL_BLOCKS_PER_PHYSICAL_DRIVE");
    facts.interfaceText = array.GetAttributeString(kInterface);
    // Without a controller both flags end up false, which gives the plain case: dedicated spares
    // only, and none for RAID 0.
    facts.predictiveSpareRebuild =
        controller &&
        controller->HasPrivateAttributeValue("ATTR_NAME_PREDICTIVE_SPARE_REBUILD", "ATTR_VALUE_PREDICTIVE_SPARE_REBUILD_ENABLED");
    facts.roaming = controller && controller->HasPrivateAttributeValue("ATTR_NAME_ROAMING_SPARES_SUPPORTED",
                                                                      "ATTR_VALUE_ROAMING_SPARES_SUPPORTED_TRUE");
    return facts;
}

// Builds a new class on each call, because the dedicated and the roaming mode each hang their own
// list of drives under it and the two lists can differ.
Common::shared_ptr<Core::Capability> DriveClass()
{
    return Common::shared_ptr<Core::Capability>(new CapabilityClass(kUniqueId, "ATTR_VALUE_INSTANCE_TYPE_DEVICE",
                                                                    "ATTR_VALUE_CARDINALITY_MULTIPLE",
                                                                    "ATTR_VALUE_ACTION_ABSOLUTE",
                                                                    "ATTR_VALUE_INSTANCE_RANGE_CLOSED"));
}

// Counts the devices this drive is associated with as a spare; a drive without the association
// counts as 0. A result above 1 means the spare is shared.
std::size_t SpareOfArrays(Core::Device& drive)
{
    if (!drive.HasAssociation(kSpareAssociation)) {
        return 0;
    }
    return drive.GetAssociation(kSpareAssociation)->Size();
}

// Builds a failed result that also carries the reason as an attribute, so the caller can report
// more than the bare status.
Core::OperationReturn Failure(const char* reason)
{
    Core::OperationReturn result(kFailure);
    Core::AttributePublisher::PublishAttribute(
        result, Core::AttributePair("ATTR_NAME_OPERATION_FAILURE_REASON", Core::AttributeValue(reason)));
    return result;
}

// The array has a logical drive that is not RAID 0.
bool AnyRaid0Below(const Common::shared_ptr<Core::Device>& array)
{
    // The first RAID 0 logical drive found ends the search with true; an array with no logical
    // drives gives false.
    Core::DeviceList drives = FindLogicalDrivesBelow(array);
    for (Core::DeviceList::iterator it = drives.begin(); it != drives.end(); ++it) {
        if ((*it)->HasAttributeValue("ATTR_NAME_RAID", "ATTR_VALUE_RAID_0")) {
            return true;
        }
    }
    return false;
}

// One logical drive's configuration rewritten with the new spares: the data
// and spare maps where this controller keeps them, the older forms cleared,
// the rebuild mode in bit 0 of bMoreUnitFlags where roaming is supported.
void WriteSpares(Schema::Array& array, Core::Device& drive, const DriveMap& spares, bool roaming, std::int32_t mode,
                 Core::Device& controller, Core::OperationReturn& result)
{
    // The offset is worked out at compile time and checked against the record's size there. The
    // size of the buffer actually received is a separate matter, tested below before the byte is
    // touched.
    static constexpr std::uint32_t kMoreUnitFlags = BmicLayout::FieldOffset("LOGICAL_DRIVE_CONFIG", "bMoreUnitFlags");
    static_assert(kMoreUnitFlags < sizeof(_LOGICAL_DRIVE_CONFIG), "more unit flags inside the record");
    const std::uint16_t number = Schema::LogicalDrive::GetDriveNumber(drive);
    SenseLogicalDriveCommand<SenseLogicalDriveConfigurationTrait> sense(number);
    // The current record is read first because only the maps, the mode bit and the version stamp
    // are meant to change; everything else goes back as the controller reported it. If the read
    // fails, nothing is sent.
    if (!SendCommandAndPublishStatus(sense, drive, &result) || !result.Succeeded()) {
        return;
    }
    LogicalDriveConfigPointer record = sense.getBuffer();
    DriveAssignmentMapView data(array, record);
    SpareAssignmentMapView spareView(array, record);
    spareView.SetBitsFrom(spares);
    // The buffer must hold at least kMoreUnitFlags + 1 bytes for the index used below to be valid.
    // Both maps must also find their place in the record before anything is sent.
    if (record.get() == nullptr || record.byteSize <= kMoreUnitFlags || !data.WriteTo(record) ||
        !spareView.WriteTo(record)) {
        // The maps are not where the record says: writing it would lose them.
        result = Core::OperationReturn(kFailure);
        return;
    }
    // Only bit 0 is replaced and the other seven flags survive: 0x04 with mode 1 becomes 0x05, and
    // 0x05 with mode 0 becomes 0x04. Without roaming support the byte goes back as it was read.
    if (roaming) {
        unsigned char* bytes = reinterpret_cast<unsigned char*>(record.get());
        bytes[kMoreUnitFlags] = static_cast<unsigned char>((bytes[kMoreUnitFlags] & ~0x01u) | (mode & 0x01));
    }
    // The version stamp needs a BMICDevice; the controller serves if it is one, otherwise the
    // array stands in. The stamp goes on after the last edit and before the record is sent.
    BMICDevice* face = dynamic_cast<BMICDevice*>(&controller);
    StampLogicalDriveConfigVersion(face != nullptr ? *face : static_cast<BMICDevice&>(array), controller, record);
    SetLogicalDriveCommand<SetLogicalDriveConfigurationTrait> set(number, record);
    SendCommandAndPublishStatus(set, drive, &result);
}

} // namespace

namespace Operations {

WriteManageSpareDrive::WriteManageSpareDrive() : Core::DeviceOperation(7) {}

Common::string WriteManageSpareDrive::GetName() const
{
    return "OPERATION_WRITE_MANAGE_SPARE_DRIVE";
}

std::int32_t WriteManageSpareDrive::GetKind() const
{
    return KIND_WRITE;
}

Common::shared_ptr<Core::Filter> WriteManageSpareDrive::pFilterImpl() const
{
    // The filter keeps a plain pointer to this operation and calls back into it, so it must not be
    // used after the operation is gone. The cast is needed because OffersSpares is not const.
    return Common::shared_ptr<Core::Filter>(
        new WriteManageSpareDriveFilter(const_cast<WriteManageSpareDrive*>(this)));
}

// Adds to driveClass the drives that may serve in one mode and returns how many there are. The
// array's present spares are judged more leniently than new drives, so that an existing choice can
// usually be kept. With firstOnly it stops at the first fit and returns 1 without adding a child.
std::uint16_t WriteManageSpareDrive::AddSpareCandidates(const Core::DeviceList& candidates, Core::Capability& driveClass,
                                                        const DriveMap& spares, bool predictiveSpareRebuild,
                                                        bool roaming, std::uint64_t blocksPerDrive,
                                                        const Common::string& interfaceText, bool dedicated,
                                                        bool firstOnly)
{
    static const char* const kSkipped[] = {
        "ATTR_VALUE_STATUS_NOT_SUPPORTED",  "ATTR_VALUE_STATUS_FAILED",          "ATTR_VALUE_STATUS_FAILED_DUE_TO_PSA",
        "ATTR_VALUE_STATUS_QUEUED_FOR_ERASE", "ATTR_VALUE_STATUS_ERASE_IN_PROGRESS", "ATTR_VALUE_STATUS_ERASE_COMPLETED",
        "ATTR_VALUE_STATUS_ERASE_FAILED",   "ATTR_VALUE_STATUS_ERASE_ABORTED",   "ATTR_VALUE_STATUS_REBUILDING",
    };
    std::uint16_t offered = 0;
    for (Core::DeviceList::const_iterator it = candidates.begin(); it != candidates.end(); ++it) {
        Core::Device& drive = **it;
        const Common::string status = drive.GetAttributeString("ATTR_NAME_STATUS");
        // A drive that predicts its own failure is ruled out only under predictive spare rebuild;
        // otherwise it stays eligible, as it does in Visit.
        bool skip = predictiveSpareRebuild && status == Common::string("ATTR_VALUE_STATUS_PREDICTIVE_FAILURE");
        for (const char* skipped : kSkipped) {
            skip = skip || (drive.HasAttribute("ATTR_NAME_STATUS") && status == skipped);
        }
        if (skip) {
            continue;
        }
        const std::uint64_t size = Blocks(drive, "ATTR_NAME_TOTAL_BLOCKS");
        Schema::PhysicalDrive* physical = dynamic_cast<Schema::PhysicalDrive*>(&drive);
        const bool ownSpare = physical != nullptr && spares.IsBitSet(physical->GetDeviceNumber());
        bool isDefault = false;
        if (ownSpare) {
            // An own spare of unknown size (0) is kept, while a known size must suffice: with 1000
            // blocks needed, 0 passes and 900 does not. For the roaming list, a spare that serves
            // more than one array is dropped, since sharing is left to dedicated spares.
            if ((size != 0 && size < blocksPerDrive) || (!dedicated && SpareOfArrays(drive) > 1)) {
                continue;
            }
            isDefault = true;
        } else {
            // For a new drive an unknown size is no excuse: 0 is below any real requirement and
            // rules it out. The interface must match that of the array as well.
            if (size < blocksPerDrive || drive.GetAttributeString(kInterface) != interfaceText) {
                continue;
            }
            // A drive that is already a spare, but not of this array, may be shared in dedicated
            // mode only.
            if (!dedicated && drive.HasAttributeValue(kDriveType, kSpareType)) {
                continue;
            }
            // Sharing also ends where the other side roams: if the first array the drive serves is
            // in roaming mode, the drive is not offered here as dedicated.
            if (dedicated && roaming && drive.HasAssociation(kSpareAssociation)) {
                Common::shared_ptr<Core::DeviceAssociation> served = drive.GetAssociation(kSpareAssociation);
                if (served->DevicesBegin() != served->DevicesEnd() &&
                    (*served->DevicesBegin())->HasAttributeValue(kMode, kRoaming)) {
                    continue;
                }
            }
        }
        // Enough for the caller's yes or no. The class is still attached by BuildCapability
        // because the count is not zero, and that is what OffersSpares looks for.
        if (firstOnly) {
            return 1;
        }
        driveClass.AddChild(Common::shared_ptr<Core::Capability>(
            new CapabilityInstance(drive.GetAttribute(kUniqueId), isDefault, isDefault)));
        ++offered;
    }
    // The maximum is the number offered, so five eligible drives allow up to five spares. The
    // minimum of 0 lets the caller choose none and so remove the spares.
    if (offered != 0) {
        Core::AttributePublisher::PublishAttribute(
            driveClass,
            Core::AttributePair("ATTR_NAME_CARDINALITY_MULTIPLE_MAXIMUM", Core::AttributeValue(UInt16ToString(offered))));
        Core::AttributePublisher::PublishAttribute(
            driveClass, Core::AttributePair("ATTR_NAME_CARDINALITY_MULTIPLE_MINIMUM", Core::AttributeValue("0")));
    }
    return offered;
}

Common::shared_ptr<Core::Capability> WriteManageSpareDrive::GetCapability(Common::shared_ptr<Core::Device> device)
{
    return BuildCapability(device, false);
}

bool WriteManageSpareDrive::OffersSpares(Common::shared_ptr<Core::Device> device)
{
    // Looks only at whether the root has a child. BuildCapability attaches one just when some
    // drive passed, so the shortened search gives the same answer as the full one.
    Common::shared_ptr<Core::Capability> offer = BuildCapability(device, true);
    return offer->ChildrenBegin() != offer->ChildrenEnd();
}

// Builds the tree of choices. Without roaming support the drive class sits directly under the
// root; with it, the path is root, mode class, mode, drive class. A device that is not an array,
// or has no controller, gets an empty root.
Common::shared_ptr<Core::Capability> WriteManageSpareDrive::BuildCapability(Common::shared_ptr<Core::Device> device,
                                                                           bool firstOnly)
{
    Common::shared_ptr<Core::Capability> root(new Core::Capability());
    Schema::Array* array = device ? dynamic_cast<Schema::Array*>(device.get()) : nullptr;
    Common::shared_ptr<Core::Device> controller = FindArrayController(device);
    if (array == nullptr || !controller) {
        return root;
    }
    Core::DeviceList candidates;
    {
        // The search starts at the controller, not the array, and includes drives that are spares
        // already. The array's own spares thus stay in the offer, and those of other arrays can be
        // shared.
        Core::DeviceFinder finder(controller);
        finder.AddAttribute(Core::AttributePair("ATTR_NAME_TYPE", Core::AttributeValue("ATTR_VALUE_TYPE_PHYSICAL_DRIVE")));
        finder.AddAttribute(Core::AttributePair(kDriveType, Core::AttributeValue(kSpareType)));
        finder.FindAll(candidates, 2);
        finder.AddAttribute(Core::AttributePair(kDriveType, Core::AttributeValue("ATTR_VALUE_DRIVE_TYPE_UNASSIGNED")));
        finder.FindAll(candidates, 2);
    }
    const ArrayFacts facts = FactsOf(*array);
    const DriveMap& spares = array->GetSpareDriveMap();
    if (!facts.roaming) {
        Common::shared_ptr<Core::Capability> drives = DriveClass();
        if (AddSpareCandidates(candidates, *drives, spares, facts.predictiveSpareRebuild, false, facts.blocksPerDrive,
                               facts.interfaceText, true, firstOnly) != 0) {
            root->AddChild(drives);
        }
        return root;
    }
    Common::shared_ptr<Core::Capability> modes(new CapabilityClass(kMode, "ATTR_VALUE_INSTANCE_TYPE_STRING",
                                                                   "ATTR_VALUE_CARDINALITY_SINGLE",
                                                                   "ATTR_VALUE_ACTION_ABSOLUTE",
                                                                   "ATTR_VALUE_INSTANCE_RANGE_CLOSED"));
    const bool roamingNow = device->HasAttributeValue(kMode, kRoaming);
    // Both modes are created up front but attached only if at least one drive fits them, so a mode
    // without drives is not offered.
    Common::shared_ptr<Core::Capability> dedicated(new CapabilityInstance(kDedicated, true, !roamingNow));
    Common::shared_ptr<Core::Capability> roaming(new CapabilityInstance(kRoaming, false, roamingNow));
    bool any = false;
    Common::shared_ptr<Core::Capability> dedicatedDrives = DriveClass();
    if (AddSpareCandidates(candidates, *dedicatedDrives, spares, facts.predictiveSpareRebuild, true, facts.blocksPerDrive,
                           facts.interfaceText, true, firstOnly) != 0) {
        dedicated->AddChild(dedicatedDrives);
        modes->AddChild(dedicated);
        any = true;
    }
    // Roaming is held back only when predictive spare rebuild is off and a RAID 0 logical drive
    // exists. An array with one RAID 5 and one RAID 0 drive is then offered dedicated spares
    // alone.
    if (facts.predictiveSpareRebuild || array->GetLogicalDriveMap().CountSetBits() == 0 || !AnyRaid0Below(device)) {
        Common::shared_ptr<Core::Capability> roamingDrives = DriveClass();
        if (AddSpareCandidates(candidates, *roamingDrives, spares, facts.predictiveSpareRebuild, true,
                               facts.blocksPerDrive, facts.interfaceText, false, firstOnly) != 0) {
            roaming->AddChild(roamingDrives);
            modes->AddChild(roaming);
            any = true;
        }
    }
    if (any) {
        root->AddChild(modes);
    }
    return root;
}

Core::OperationReturn WriteManageSpareDrive::Visit(Schema::Array& array)
{
    Core::OperationReturn result(kSuccess);
    Common::shared_ptr<Core::Device> controller = FindArrayController(array.GetSelf());
    if (!controller) {
        return Failure("ATTR_VALUE_OPERATION_FAILURE_REASON_UNKNOWN");
    }
    PhysicalDriveMap newSpares(array);
    const ArrayFacts facts = FactsOf(array);
    // Starts from the array's present mode, so a request that names only drives keeps it. An
    // unknown mode value changes nothing, and of several valid ones the last counts.
    std::int32_t mode = array.GetSpareRebuildMode();
    for (ArgumentList::iterator it = ArgumentsBegin(); it != ArgumentsEnd(); ++it) {
        if (it->first != ACTION_ABSOLUTE_SET || it->second.first != kMode) {
            continue;
        }
        const Common::string value = it->second.second.AsString();
        if (value == kDedicated) {
            mode = 0;
        } else if (value == kRoaming) {
            mode = 1;
        }
    }
    Core::DeviceList listed;
    // Checks every drive before anything is changed; the first one refused ends the loop. A drive
    // named twice sets the same bit again and counts once.
    for (ArgumentList::iterator it = ArgumentsBegin(); it != ArgumentsEnd() && result.Succeeded(); ++it) {
        if (it->first != ACTION_ABSOLUTE_SET || it->second.first != kUniqueId) {
            continue;
        }
        Core::DeviceFinder finder(controller);
        finder.AddAttribute(Core::AttributePair(kUniqueId, it->second.second));
        Common::shared_ptr<Core::Device> drive = finder.Find(2);
        Schema::PhysicalDrive* physical = drive ? dynamic_cast<Schema::PhysicalDrive*>(drive.get()) : nullptr;
        // Only a physical drive can be a spare: any other device is no valid argument.
        if (physical == nullptr) {
            PublishArgumentStatus("ATTR_VALUE_STATUS_ARGUMENT_INVALID", kUniqueId, &result);
            break;
        }
        // Requires status OK, or predictive failure when the controller does not rebuild on
        // prediction. This is stricter than the offer, which leaves out only the listed bad
        // states.
        const bool statusOk =
            drive->HasAttributeValue("ATTR_NAME_STATUS", "ATTR_VALUE_STATUS_OK") ||
            (!facts.predictiveSpareRebuild &&
             drive->HasAttributeValue("ATTR_NAME_STATUS", "ATTR_VALUE_STATUS_PREDICTIVE_FAILURE"));
        if (!statusOk) {
            result = Failure("ATTR_VALUE_OPERATION_FAILURE_REASON_DRIVE_STATUS_NOT_OK");
            break;
        }
        // A drive without a known size is let through here. If both size and interface are wrong,
        // the interface reason replaces the size reason.
        if (drive->HasAttribute("ATTR_NAME_TOTAL_BLOCKS") &&
            Blocks(*drive, "ATTR_NAME_TOTAL_BLOCKS") < facts.blocksPerDrive) {
            result = Failure("ATTR_VALUE_OPERATION_FAILURE_REASON_SPARE_DRIVE_SIZE_TOO_SMALL");
        }
        if (drive->GetAttributeString(kInterface) != facts.interfaceText) {
            result = Failure("ATTR_VALUE_OPERATION_FAILURE_REASON_INVALID_DRIVE_TYPE");
        }
        listed.push_back(drive);
        newSpares.SetBit(physical->GetDeviceNumber());
    }
    if (!result.Succeeded()) {
        return result;
    }
    // Drives are marked as spares only once the whole list has passed, so a refused argument
    // leaves none of them marked.
    for (Core::DeviceList::iterator it = listed.begin(); it != listed.end(); ++it) {
        Core::AttributePublisher::PublishAttribute(**it, Core::AttributePair(kDriveType, Core::AttributeValue(kSpareType)));
    }
    // With no spares left there is nothing to roam, so the mode falls back to 0 (dedicated)
    // whatever was asked for.
    const std::int32_t written = newSpares.CountSetBits() != 0 ? mode : 0;
    if (array.GetLogicalDriveMap().CountSetBits() == 0) {
        array.SetSpareDriveMap(newSpares);
        array.SetSpareRebuildMode(written);
        return result;
    }
    Core::DeviceList drives = FindLogicalDrivesBelow(array.GetSelf());
    // One record per logical drive: a refusal part-way leaves the spares in
    // the records written before it, which the caller must be able to say.
    Common::list<std::uint16_t> changed;
    Common::list<std::uint16_t> unchanged;
    for (Core::DeviceList::iterator it = drives.begin(); it != drives.end(); ++it) {
        // Without predictive spare rebuild a RAID 0 logical drive gets no spares. It is skipped
        // before the lists are filled, so it shows up neither as changed nor as unchanged.
        if (!facts.predictiveSpareRebuild && (*it)->HasAttributeValue("ATTR_NAME_RAID", "ATTR_VALUE_RAID_0")) {
            continue;
        }
        const std::uint16_t number = Schema::LogicalDrive::GetDriveNumber(**it);
        // After the first failure no more records are written, but the loop runs on to list the
        // rest. If the second of three drives fails, the first is reported as changed and the
        // other two as unchanged.
        if (result.Succeeded()) {
            WriteSpares(array, **it, newSpares, facts.roaming, written, *controller, result);
        }
        (result.Succeeded() ? changed : unchanged).push_back(number);
    }
    if (!result.Succeeded()) {
        PublishPartialChange(changed, unchanged, result);
    }
    return result;
}

} // namespace Operations

// Stores the pointer without taking ownership; a null operation is allowed and makes the filter
// answer that no spares are available.
WriteManageSpareDriveFilter::WriteManageSpareDriveFilter(Operations::WriteManageSpareDrive* operation)
    : m_operation(operation)
{
}

// Runs the checks in sequence and returns the first reason that applies. The search for candidate
// drives comes after the tests on the array's own state, so it is spared when one of those already
// refuses.
Core::FilterReturn WriteManageSpareDriveFilter::pApplyImpl(Common::shared_ptr<Core::Device> device)
{
    FilterIsDataLogicalDevice dataDevice(false);
    Core::FilterReturn result = dataDevice.Apply(device);
    if (!result.IsAvailable()) {
        return result;
    }
    Schema::Array* array = dynamic_cast<Schema::Array*>(device.get());
    // The size is required here because Blocks would otherwise give 0, and then drives of any size
    // would pass as spares.
    if (array == nullptr || !device->HasAttribute("ATTR_NAME_TOTAL_BLOCKS_PER_PHYSICAL_DRIVE")) {
        result.SetUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_UNKNOWN");
        return result;
    }
    FilterControllerStatus status;
    result = status.Apply(device);
    if (!result.IsAvailable()) {
        return result;
    }
    const char* reason = nullptr;
    Common::shared_ptr<Core::Device> controller = FindArrayController(device);
    const bool predictiveSpareRebuild =
        controller &&
        controller->HasPrivateAttributeValue("ATTR_NAME_PREDICTIVE_SPARE_REBUILD", "ATTR_VALUE_PREDICTIVE_SPARE_REBUILD_ENABLED");
    // Works on a copy, since AndWith narrows the map in place. With data drives 0 to 3 and failed
    // drives 2 and 7, only 2 remains: a failed data drive blocks the operation, a failed drive
    // outside the data set does not.
    PhysicalDriveMap failedData = array->GetDataDriveMap();
    failedData.AndWith(array->GetFailedDriveMap());
    // The order settles which reason is reported when several hold. Fewer than two data drives are
    // accepted only with predictive spare rebuild on a controller that passes
    // FilterConfiguredController, and fault tolerance is asked for only once the array has logical
    // drives.
    if (device->HasAttributeValue("ATTR_NAME_IS_ARRAY_TRANSFORMING", "ATTR_VALUE_IS_ARRAY_TRANSFORMING_TRUE")) {
        reason = "ATTR_VALUE_UNAVAILABLE_REASON_ARRAY_IS_TRANSFORMING";
    } else if (array->GetDataDriveMap().CountSetBits() < 2 &&
               !(predictiveSpareRebuild && FilterConfiguredController().Apply(device).IsAvailable())) {
        reason = "ATTR_VALUE_UNAVAILABLE_REASON_ARRAY_HAS_ONE_PHYSICAL_DRIVE";
    } else if (array->GetLogicalDriveMap().CountSetBits() != 0 && !predictiveSpareRebuild &&
               !device->HasAttributeValue("ATTR_NAME_HAS_FAULT_TOLERANT_DRIVE", "ATTR_VALUE_HAS_FAULT_TOLERANT_DRIVE_TRUE")) {
        reason = "ATTR_VALUE_UNAVAILABLE_REASON_NEEDS_FAULT_TOLERANT_LOGICAL_DRIVE";
    } else if (failedData.CountSetBits() != 0) {
        reason = "ATTR_VALUE_UNAVAILABLE_REASON_HAS_FAILED_DATA_DRIVE";
    } else if (device->HasAttributeValue("ATTR_NAME_STATUS", "ATTR_VALUE_STATUS_HAS_INITIALIZING_LOGICAL_DRIVE")) {
        reason = "ATTR_VALUE_UNAVAILABLE_REASON_ARRAY_HAS_INITIALIZING_LOGICAL_DRIVE";
    } else if (device->HasAttributeValue("ATTR_NAME_STATUS", "ATTR_VALUE_STATUS_HAS_ERASING_DRIVE")) {
        reason = "ATTR_VALUE_UNAVAILABLE_REASON_ARRAY_STATUS_NOT_OK";
    }
    if (reason != nullptr) {
        result.SetUnavailableReason(reason);
        return result;
    }
    FilterArrayLDStatus logicalDrives;
    result = logicalDrives.Apply(device);
    if (!result.IsAvailable()) {
        return result;
    }
    if (m_operation == nullptr || !m_operation->OffersSpares(device)) {
        result.SetUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_ASSIGNABLE_SPARES_NOT_AVAILABLE");
        return result;
    }
    // Spares already in active use block the change, even though eligible drives were found just
    // before.
    if (array->GetActiveSpareMap().CountSetBits() != 0) {
        result.SetUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_ARRAY_HAS_ACTIVE_SPARE");
        return result;
    }
    // The last check is made on the controller rather than the array, and its answer becomes the
    // filter's own.
    FilterEncryptionCheckControllerLockout lockout;
    return lockout.Apply(controller);
}
