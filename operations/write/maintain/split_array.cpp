/*
 * Splits a mirrored array by sending the controller, for each of its logical drives, a rewritten
 * configuration record that names the drives kept and a free number for the other half. The filter
 * decides whether the operation is offered, and its last check asks GetCapability whether the
 * mirrors can be matched. GetCapability presents the choices, and Visit turns the chosen arguments
 * into a drive map and runs sense, rewrite and split for one logical drive after another. Errors
 * gather in one result, which ends the loop at the first failure.
 */
#include "operations/write/maintain/split_array.h"

#include "command/bmic/controller_commands.h"
#include "command/bmic/traits.h"
#include "common/convert.h"
#include "core/device/device_finder.h"
#include "operations/common/operation_helpers.h"
#include "operations/filters/controller_state_filters.h"
#include "operations/filters/logical_drive_filters.h"
#include "operations/filters/transformation_filters.h"
#include "operations/write/controller/capability_mask.h"
#include "operations/write/create/logical_drive_record.h"
#include "operations/write/maintain/mirror_pairing.h"
#include "schema/command/command_sender.h"
#include "schema/drive/logical_drive.h"
#include "schema/filters/controller_filters.h"

using LogicalDriveRecord::Get;
using LogicalDriveRecord::Put;

namespace {

const char* const kUniqueId = "ATTR_NAME_UNIQUE_ID";
const char* const kHide = "ATTR_NAME_HIDE_BACKUP_VOLUME";
const char* const kHideTrue = "ATTR_VALUE_HIDE_BACKUP_VOLUME_TRUE";
// Carries the verdict from AddMirrorClasses to FilterSplitArrayContent: its presence on the root
// capability means that the mirrors did not match.
const char* const kReason = "ATTR_NAME_UNAVAILABLE_REASON";

bool TwoWay(const Common::string& raid)
{
    return raid == "ATTR_VALUE_RAID_1" || raid == "ATTR_VALUE_RAID_10";
}

bool ThreeWay(const Common::string& raid)
{
    return raid == "ATTR_VALUE_RAID_1ADM" || raid == "ATTR_VALUE_RAID_10ADM";
}

// Gives null both for an empty pointer and for a device of another type, so callers need one test.
// The pointer is borrowed and owns nothing.
BMICDevice* FaceOf(const Common::shared_ptr<Core::Device>& device)
{
    return device ? dynamic_cast<BMICDevice*>(device.get()) : nullptr;
}

} // namespace

namespace Operations {

WriteSplitArray::WriteSplitArray() : Core::DeviceOperation(7) {}

Common::string WriteSplitArray::GetName() const
{
    return "OPERATION_WRITE_SPLIT_ARRAY";
}

std::int32_t WriteSplitArray::GetKind() const
{
    return KIND_WRITE;
}

Common::shared_ptr<Core::Filter> WriteSplitArray::pFilterImpl() const
{
    // The cast is needed because this method is const while the filter later calls GetCapability,
    // which is not. The filter works through a raw pointer, so the operation must still exist when
    // the filter is applied.
    return Common::shared_ptr<Core::Filter>(new WriteSplitArrayFilter(const_cast<WriteSplitArray*>(this)));
}

// A null device, one that is not an array, an array without logical drives and one without data
// drives all take the same way out as mirrors that do not match: false, with the reason published
// on root.
bool WriteSplitArray::AddMirrorClasses(Common::shared_ptr<Core::Device> device, Common::shared_ptr<Core::Capability> root)
{
    Schema::Array* array = device ? dynamic_cast<Schema::Array*>(device.get()) : nullptr;
    Common::shared_ptr<Core::Device> controller = FindArrayController(device);
    const Core::DeviceList drives = array != nullptr ? FindLogicalDrivesBelow(device) : Core::DeviceList();
    bool matched = false;
    if (array != nullptr && !drives.empty() && array->GetDataDriveMap().CountSetBits() != 0) {
        const PhysicalDriveMap data(array->GetDataDriveMap());
        // The first logical drive alone chooses between groups of three and pairs. That holds for
        // the array because FilterSplitArrayContent refuses a mix of two-way and three-way levels
        // before it asks for the capability.
        matched = ThreeWay((*drives.begin())->GetAttributeString("ATTR_NAME_RAID"))
                      ? AddMirrorGroupCapabilities(this, data, drives, controller, root)
                      : AddMirrorPairCapabilities(this, data, drives, controller, root);
    }
    if (!matched) {
        Core::AttributePublisher::PublishAttribute(
            *root, Core::AttributePair(kReason, Core::AttributeValue("ATTR_VALUE_UNAVAILABLE_REASON_MIRROR_DRIVE_PAIRS_DO_NOT_MATCH")));
    }
    return matched;
}

Common::shared_ptr<Core::Capability> WriteSplitArray::GetCapability(Common::shared_ptr<Core::Device> device)
{
    Common::shared_ptr<Core::Capability> root(new Core::Capability());
    // Without matching mirrors the root goes back with only what AddMirrorClasses put on it, and
    // no hide choice is offered.
    if (!AddMirrorClasses(device, root)) {
        return root;
    }
    // The flag goes to one hide value as it is and to the other inverted, so exactly one of the
    // two instances receives true.
    const bool offline = IsCapabilityMaskOn(CAPABILITY_MASK_OFFLINE);
    Common::shared_ptr<Core::Capability> hide(new CapabilityClass(kHide, "ATTR_VALUE_INSTANCE_TYPE_STRING",
                                                                  "ATTR_VALUE_CARDINALITY_SINGLE", "ATTR_VALUE_ACTION_ABSOLUTE",
                                                                  "ATTR_VALUE_INSTANCE_RANGE_CLOSED"));
    hide->AddChild(Common::shared_ptr<Core::Capability>(
        new CapabilityInstance(Core::AttributeValue("ATTR_VALUE_HIDE_BACKUP_VOLUME_FALSE"), offline, false)));
    hide->AddChild(Common::shared_ptr<Core::Capability>(new CapabilityInstance(Core::AttributeValue(kHideTrue), !offline, false)));
    root->AddChild(hide);
    return root;
}

// Edits the sensed record in place, so fields not touched here go back to the controller as it
// reported them. The record must be freshly sensed, as the new fault tolerance mode is derived
// from the old one: a second pass would turn 6 into 2 and then into 0.
void WriteSplitArray::FillSplitRequest(BMICDevice& face, LogicalDriveConfigPointer& record, const PhysicalDriveMap& kept,
                                       std::uint16_t newNumber, bool hide)
{
    if (hide) {
        // Sets one bit and keeps the others: 0x01 becomes 0x03.
        Put(record, "bBIOSDisableFlag", Get(record, "bBIOSDisableFlag") | 0x02u);
    }
    Put(record, "wFaultToleranceMode", Get(record, "wFaultToleranceMode") == 6 ? 2 : 0);
    // This count and the drive map written below both come from kept, so they agree as long as the
    // same map feeds both.
    Put(record, "wAssignedDrives", kept.CountSetBits());
    // Zeroed before the views are built, so these two fields hold no old assignment even when a
    // view is out of range and the block below is skipped.
    Put(record, "dwDriveAssignmentMap", 0);
    Put(record, "dwSpareAssignmentMap", 0);
    DriveAssignmentMapView data(face, record);
    SpareAssignmentMapView spares(face, record);
    if (data.IsInRange() && spares.IsInRange()) {
        data.SetBitsFrom(kept);
        // The request carries no spares, whatever the array had before.
        spares.Clear();
        data.WriteTo(record);
        spares.WriteTo(record);
    }
    Put(record, "bBreakUpFlags", 1);
    Put(record, "wOtherVolumeDriveNumber", newNumber);
    // The signature is made from the same number as the field above; change the two together.
    Put(record, "dwOtherVolumeSignature", MakeLogicalDriveSignature(newNumber));
}

// Reads back the configuration of the newly numbered drive, stamps it and writes it again. It must
// follow the split command, since only a successful split gives that number a configuration to
// sense. Without hide, or after a failure, it sends nothing. Its own errors land in the caller's
// result and so stop the loop in Visit.
void WriteSplitArray::FinishSplit(BMICDevice& face, Core::Device& controller, std::uint16_t newNumber, bool hide,
                                  Core::OperationReturn& result)
{
    if (!hide || !result.Succeeded()) {
        return;
    }
    SenseLogicalDriveCommand<SenseLogicalDriveConfigurationTrait> sense(newNumber);
    // Sending can fail, and a command that was sent can still report a bad status, so both are
    // tested before the buffer is used.
    if (!SendCommandAndPublishStatus(sense, face, &result) || !result.Succeeded()) {
        return;
    }
    LogicalDriveConfigPointer record = sense.getBuffer();
    StampLogicalDriveConfigVersion(face, controller, record);
    SetLogicalDriveCommand<SetLogicalDriveConfigurationTrait> set(newNumber, record);
    SendCommandAndPublishStatus(set, face, &result);
}

// Works in three stages: collect the logical drive numbers in use, turn the arguments into the map
// of kept drives, then split each logical drive. The first two send no configuration change, so a
// bad argument leaves the array as it was. In the third, a failure ends the work, and nothing here
// reverts the logical drives already split.
Core::OperationReturn WriteSplitArray::Visit(Schema::Array& array)
{
    Core::OperationReturn result("ATTR_VALUE_STATUS_SUCCESS");
    Common::shared_ptr<Core::Device> self = array.GetSelf();
    Common::shared_ptr<Core::Device> controller = FindArrayController(self);
    BMICDevice* face = FaceOf(self);
    if (!controller || face == nullptr) {
        return Core::OperationReturn("ATTR_VALUE_STATUS_FAILURE");
    }
    LogicalDriveMap used(*face);
    used.Clear();
    // Numbers are taken from the whole controller and not just this array, because a new half must
    // not get a number that another array uses.
    const Core::DeviceList all = FindLogicalDrivesBelow(controller);
    for (Core::DeviceList::const_iterator it = all.begin(); it != all.end(); ++it) {
        const std::uint16_t number = Schema::LogicalDrive::GetDriveNumber(*it);
        // Keeps a number beyond the map's size from setting a bit outside it.
        if (number < used.GetCount()) {
            used.SetBit(number);
        }
    }
    PhysicalDriveMap kept(*face);
    kept.Clear();
    for (ArgumentList::iterator it = ArgumentsBegin(); it != ArgumentsEnd(); ++it) {
        // Only unique ID arguments name drives; the hide choice travels in the same list and is
        // read after this loop.
        if (it->first != ACTION_ABSOLUTE_SET || !(it->second.first == kUniqueId)) {
            continue;
        }
        Core::DeviceFinder finder(controller);
        finder.AddAttribute(Core::AttributePair(kUniqueId, it->second.second));
        Common::shared_ptr<Core::Device> found = finder.Find(2);
        // An ID that finds no device, or one without a device number, ends the operation instead
        // of being left out, since a shorter map would split along the wrong drives.
        if (!found || !found->HasAttribute("ATTR_NAME_DEVICE_NUMBER")) {
            PublishArgumentStatus("ATTR_VALUE_STATUS_ARGUMENT_INVALID", kUniqueId, &result);
            return result;
        }
        unsigned short number = 0;
        StringToUInt16(number, found->GetAttributeString("ATTR_NAME_DEVICE_NUMBER"));
        if (number < kept.GetCount()) {
            kept.SetBit(number);
        }
    }
    const bool hide = HasArgumentValue(kHide, kHideTrue);
    LogicalDriveMap& mine = array.GetLogicalDriveMap();
    // The map index is the logical drive number itself, used below to address both the sense and
    // the split command.
    for (std::uint64_t i = 0; i < mine.GetCount() && result.Succeeded(); ++i) {
        if (!mine.IsBitSet(i)) {
            continue;
        }
        const std::uint16_t number = static_cast<std::uint16_t>(i);
        SenseLogicalDriveCommand<SenseLogicalDriveConfigurationTrait> sense(number);
        if (!SendCommandAndPublishStatus(sense, *face, &result) || !result.Succeeded()) {
            break;
        }
        LogicalDriveConfigPointer record = sense.getBuffer();
        std::uint64_t newNumber = 0;
        // Takes the lowest free number and marks it at once, so the next logical drive cannot get
        // it too. With 0, 1 and 3 in use, the first new half becomes 2 and the next 4.
        while (newNumber < used.GetCount() && used.IsBitSet(newNumber)) {
            ++newNumber;
        }
        if (newNumber < used.GetCount()) {
            used.SetBit(newNumber);
        }
        FillSplitRequest(*face, record, kept, static_cast<std::uint16_t>(newNumber), hide);
        SetLogicalDriveCommand<JoinSplitLogicalDriveTrait> split(number, record);
        SendCommandAndPublishStatus(split, *face, &result);
        // Called without a test of the split's outcome, because FinishSplit checks the result
        // itself.
        FinishSplit(*face, *controller, static_cast<std::uint16_t>(newNumber), hide, result);
    }
    return result;
}

} // namespace Operations

Core::FilterReturn WriteSplitArrayFilter::pApplyImpl(Common::shared_ptr<Core::Device> device)
{
    // Each check runs only while the result is still available, so the first reason found is the
    // one reported.
    Core::FilterReturn result = FilterIsDataLogicalDevice(false).Apply(device);
    if (result.IsAvailable()) {
        result = FilterIsNotCaching().Apply(device);
    }
    if (result.IsAvailable()) {
        result = FilterControllerStatus().Apply(device);
    }
    if (result.IsAvailable()) {
        result = FilterSplitMirrorSupported().Apply(device);
    }
    // The operation is offered only while the offline capability bit is on; otherwise this reason
    // stands and the content checks below leave it alone.
    if (result.IsAvailable() && !IsCapabilityMaskOn(CAPABILITY_MASK_OFFLINE)) {
        result.SetUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_ONLINE_SPLIT_MIRROR_NOT_SUPPORTED");
    }
    return FilterSplitArrayContent(result, device, m_operation, nullptr);
}

// Checks run from array status through drive count and RAID levels to the mirror match, and a
// result that arrives unavailable passes through unchanged. A null controllerFilter or operation
// skips just its own check.
Core::FilterReturn FilterSplitArrayContent(Core::FilterReturn result, Common::shared_ptr<Core::Device> device,
                                           Core::DeviceOperation* operation, Core::Filter* controllerFilter)
{
    if (result.IsAvailable()) {
        const Common::string status = device->HasAttribute("ATTR_NAME_STATUS") ? device->GetAttributeString("ATTR_NAME_STATUS")
                                                                                : Common::string();
        // An initializing logical drive gets a reason of its own. A spare that is too small does
        // not block the split, whose request carries no spares anyway.
        if (status == "ATTR_VALUE_STATUS_HAS_INITIALIZING_LOGICAL_DRIVE") {
            result.SetUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_ARRAY_HAS_INITIALIZING_LOGICAL_DRIVE");
        } else if (!(status == "ATTR_VALUE_STATUS_OK") && !(status == "ATTR_VALUE_STATUS_SPARE_DRIVE_SIZE_TOO_SMALL")) {
            result.SetUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_ARRAY_STATUS_NOT_OK");
        }
    }
    const Core::DeviceList drives = FindLogicalDrivesBelow(device);
    if (result.IsAvailable()) {
        Common::shared_ptr<Core::Device> controller = FindArrayController(device);
        BMICDevice* face = FaceOf(device);
        const std::int64_t limit = face != nullptr ? face->getMaxLogicalDrives() : 0;
        // An unknown count is taken as one above the limit, so the comparison below refuses the
        // split instead of guessing that there is room.
        const std::int64_t used = controller && controller->HasAttribute("ATTR_NAME_LOGICAL_DRIVE_COUNT")
                                      ? static_cast<std::int64_t>(StringToUInt64Value(controller->GetAttributeString("ATTR_NAME_LOGICAL_DRIVE_COUNT")))
                                      : limit + 1;
        // Every logical drive needs one new number for its other half. With a limit of 64 and 62
        // in use, an array of two still fits, while one of three would need 65 and is refused.
        const std::int64_t n = static_cast<std::int64_t>(drives.size());
        if (n == 0) {
            result.SetUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_ARRAY_NOT_SAVED");
        } else if (limit < used + n) {
            result.SetUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_MAX_LOGICAL_DRIVE_COUNT_REACHED");
        }
    }
    // Both flags persist across the loop, so a mix is noticed at the first drive that differs from
    // earlier ones. RAID 1 beside RAID 10 is no mix, as both count as two-way.
    bool twoWay = false, threeWay = false;
    for (Core::DeviceList::const_iterator it = drives.begin(); it != drives.end() && result.IsAvailable(); ++it) {
        if (!(*it)->HasAttributeValue("ATTR_NAME_STATUS", "ATTR_VALUE_STATUS_OK")) {
            result.SetUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_LOGICAL_DRIVE_STATUS_NOT_OK");
            break;
        }
        // A logical drive without a RAID attribute has only its status checked.
        if (!(*it)->HasAttribute("ATTR_NAME_RAID")) {
            continue;
        }
        const Common::string raid = (*it)->GetAttributeString("ATTR_NAME_RAID");
        twoWay = twoWay || TwoWay(raid);
        threeWay = threeWay || ThreeWay(raid);
        if (!TwoWay(raid) && !ThreeWay(raid)) {
            result.SetUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_LOGICAL_DRIVE_NOT_RAID_1_OR_RAID_10");
        } else if (twoWay && threeWay) {
            result.SetUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_MIXED_RAID_LEVELS");
        }
    }
    if (result.IsAvailable() && controllerFilter != nullptr) {
        result = controllerFilter->Apply(FindArrayController(device));
    }
    if (result.IsAvailable() && operation != nullptr) {
        // Left to the end because it builds the full capability, and its choice between pairs and
        // groups relies on the level check above.
        Common::shared_ptr<Core::Capability> capability = operation->GetCapability(device);
        if (capability && capability->HasAttribute(kReason)) {
            result.SetUnavailableReason(capability->GetAttributeString(kReason));
        }
    }
    return result;
}
