/*
 * Turns an array of RAID 0 logical drives into a mirrored one, using as many new drives as it has
 * data drives. The filter decides whether the operation is open, partly by building the capability
 * and reading back the reason it publishes; the capability offers the drives and the mirror types.
 * Visit checks its arguments against the same drive list before it changes anything. It then
 * either adds the drives to a VirtualArray and migrates the logical drives, or builds a temporary
 * RAID 0 copy on the new drives for one logical drive after another and joins the two on the
 * controller.
 */
#include "operations/write/transform/mirror_array.h"

#include <cstring>
#include <vector>

#include "command/bmic/controller_commands.h"
#include "command/bmic/drive_map.h"
#include "command/bmic/traits.h"
#include "common/convert.h"
#include "core/device/device_finder.h"
#include "operations/common/operation_helpers.h"
#include "operations/filters/controller_state_filters.h"
#include "operations/filters/logical_drive_filters.h"
#include "operations/filters/transformation_filters.h"
#include "operations/write/create/logical_drive_record.h"
#include "operations/write/transform/virtual_array.h"
#include "schema/command/command_sender.h"
#include "schema/controller/array_controller.h"
#include "schema/drive/logical_drive.h"
#include "schema/drive/physical_drive.h"
#include "schema/filters/controller_filters.h"
#include "text/numbers.h"

namespace {

typedef Common::shared_ptr<Core::Device> DevicePtr;
typedef std::vector<DevicePtr> Devices;

// Names both the capability class that lists the drives and the argument Visit reads, so the two
// have to stay the same.
const char* const kUniqueId = "ATTR_NAME_UNIQUE_ID";
const char* const kMirrorType = "ATTR_NAME_MIRROR_TYPE";
const char* const kExpandExisting = "ATTR_VALUE_MIRROR_TYPE_EXPAND_EXISTING";
const char* const kTempRemirror = "ATTR_VALUE_MIRROR_TYPE_TEMP_REMIRROR";
// GetCapability publishes this on its root when it has nothing to offer, and the filter at the end
// of the file turns it into the operation's unavailable reason.
const char* const kReason = "ATTR_NAME_UNAVAILABLE_REASON";
const char* const kStatus = "ATTR_NAME_STATUS";

Devices OfType(const DevicePtr& from, const char* type)
{
    const Core::DeviceList found = FindDevicesBelow(from, DeviceCriterion("ATTR_NAME_TYPE", Core::AttributeValue(type)));
    return Devices(found.begin(), found.end());
}

// The unassigned drives of the array's interface, in a usable state, at
// least as large as the array's drives.
Devices OfferedDrives(const DevicePtr& array)
{
    // A drive in one of these states is left out whatever its size; the erase states include
    // finished and failed erases, not just running ones.
    static const char* const kSkipped[] = {"ATTR_VALUE_STATUS_NOT_SUPPORTED",     "ATTR_VALUE_STATUS_QUEUED_FOR_ERASE",
                                           "ATTR_VALUE_STATUS_ERASE_IN_PROGRESS", "ATTR_VALUE_STATUS_ERASE_COMPLETED",
                                           "ATTR_VALUE_STATUS_ERASE_FAILED",      "ATTR_VALUE_STATUS_ERASE_ABORTED"};
    Devices offered;
    DevicePtr domain = FindStorageSystem(array);
    if (!domain) {
        return offered;
    }
    Devices controllers = OfType(domain, "ATTR_VALUE_TYPE_ARRAY_CONTROLLER");
    // Taken from the first controller found. While the mode is enabled, drives that predict their
    // own failure are left out as well; otherwise that status does not exclude a drive.
    const bool predictive = !controllers.empty() &&
                            controllers[0]->HasPrivateAttributeValue("ATTR_NAME_PREDICTIVE_SPARE_REBUILD",
                                                                     "ATTR_VALUE_PREDICTIVE_SPARE_REBUILD_ENABLED");
    const std::uint64_t perDrive = static_cast<std::uint64_t>(SignedAttribute(*array, "ATTR_NAME_TOTAL_BLOCKS_PER_PHYSICAL_DRIVE"));
    Core::DeviceList candidates;
    Core::DeviceFinder finder(domain);
    finder.AddAttribute(Core::AttributePair("ATTR_NAME_TYPE", Core::AttributeValue("ATTR_VALUE_TYPE_PHYSICAL_DRIVE")));
    finder.AddAttribute(Core::AttributePair("ATTR_NAME_DRIVE_TYPE", Core::AttributeValue("ATTR_VALUE_DRIVE_TYPE_UNASSIGNED")));
    // Restricting the search to the array's own interface keeps drives of different interfaces
    // from being mixed in one array.
    finder.AddAttribute(Core::AttributePair("ATTR_NAME_INTERFACE", Core::AttributeValue(array->GetAttributeString("ATTR_NAME_INTERFACE"))));
    finder.FindAll(candidates, 2);
    for (Core::DeviceList::iterator it = candidates.begin(); it != candidates.end(); ++it) {
        const Common::string status = (*it)->GetAttributeString(kStatus);
        bool skip = predictive && status == "ATTR_VALUE_STATUS_PREDICTIVE_FAILURE";
        for (const char* skipped : kSkipped) {
            skip = skip || status == skipped;
        }
        // Equal size is enough: with 1000 blocks used per array drive, a candidate of 1000 passes
        // and one of 999 does not. A smaller drive could not hold its half of the mirror.
        if (!skip && static_cast<std::uint64_t>(SignedAttribute(**it, "ATTR_NAME_TOTAL_BLOCKS")) >= perDrive) {
            offered.push_back(*it);
        }
    }
    return offered;
}

// Both classes of this operation use the absolute action, which matches Visit: it skips drive
// arguments given under another action.
Common::shared_ptr<Core::Capability> ClosedClass(const char* name, const char* type, const char* cardinality)
{
    return Common::shared_ptr<Core::Capability>(
        new CapabilityClass(name, type, cardinality, "ATTR_VALUE_ACTION_ABSOLUTE", "ATTR_VALUE_INSTANCE_RANGE_CLOSED"));
}

void Publish(Core::AttributeSource& target, const char* name, const Common::string& value)
{
    Core::AttributePublisher::PublishAttribute(target, Core::AttributePair(name, Core::AttributeValue(value)));
}

// Gives null for a null device as well as for one that is no BMICDevice. The pointer is borrowed,
// so the device has to outlive its use.
BMICDevice* FaceOf(const DevicePtr& device)
{
    return device ? dynamic_cast<BMICDevice*>(device.get()) : nullptr;
}

// For fields that are byte runs rather than single numbers. If either record cannot supply the
// field at this size, the target keeps what it had.
void CopyBytes(LogicalDriveConfigPointer& to, const LogicalDriveConfigPointer& from, const char* field, std::uint32_t size)
{
    unsigned char* target = LogicalDriveRecord::At(to, field, size);
    const unsigned char* source = LogicalDriveRecord::At(from, field, size);
    if (target != nullptr && source != nullptr) {
        std::memcpy(target, source, size);
    }
}

void CopyField(LogicalDriveConfigPointer& to, const LogicalDriveConfigPointer& from, const char* field)
{
    LogicalDriveRecord::Put(to, field, LogicalDriveRecord::Get(from, field));
}

// The temporary copy of L under number F: RAID 0 on the new drives, at L's
// offset and of L's size, hidden from the host until it is joined.
bool FillTemporaryDrive(const DevicePtr& array, BMICDevice& face, LogicalDriveConfigPointer& t,
                        const LogicalDriveConfigPointer& l, const DevicePtr& logical, std::uint16_t number,
                        const PhysicalDriveMap& drives, const DevicePtr& domain)
{
    using LogicalDriveRecord::Put;
    // The signature is made from the temporary number, not copied from L, so the two logical
    // drives do not share one.
    Put(t, "dwSignature", MakeLogicalDriveSignature(number));
    Put(t, "wCPCPort", 2);
    Put(t, "bDataDistributionMode", 2);
    Put(t, "bParityShiftFactor", 4);
    Put(t, "bParityDistributionMode", 0);
    Put(t, "bDriveTypeMixFlag", 0);
    // Without the attribute the value sensed from the controller stays. The mask keeps the count
    // within the 16 bits of the field.
    if (domain && domain->HasAttribute("ATTR_NAME_PHYSICAL_DRIVE_COUNT")) {
        Put(t, "wPhysicalDrives", StringToUInt32Value(domain->GetAttributeString("ATTR_NAME_PHYSICAL_DRIVE_COUNT")) & 0xFFFF);
    }
    Put(t, "wBlockSize", 512);
    // Taken from L because the two halves of the mirror have to lay out their data alike.
    CopyField(t, l, "wDistribution");
    Put(t, "wFaultToleranceMode", 0);
    DriveAssignmentMapView assignment(face, t);
    // The new drives replace the assignment bits, and WriteTo then stores them in the record. A
    // failure here ends the fill before anything has been sent to the controller.
    assignment.SetBitsFrom(drives);
    if (!assignment.WriteTo(t)) {
        return false;
    }
    // Has to agree with the bits just written. A nonzero count is also what Visit takes as the
    // sign that a number is in use.
    Put(t, "wAssignedDrives", drives.CountSetBits());
    std::int64_t offset = 0;
    StringToInt64(offset, logical->GetAttributeString("ATTR_NAME_DATA_OFFSET"));
    // The copy starts at the same offset on the new drives as L does on the old ones, so several
    // logical drives keep their places and do not overlap.
    if (!WriteDataOffset(array, t, static_cast<std::uint64_t>(offset))) {
        return false;
    }
    CopyField(t, l, "wOS");
    CopyField(t, l, "qwBigBlocksInLogicalDrive");
    CopyBytes(t, l, "logicalDriveParamTable", 16);
    // Sets one bit and keeps the others as sensed: 0x01 becomes 0x03. It reads from T, not from L,
    // so L's own flags do not carry over.
    Put(t, "bBIOSDisableFlag", LogicalDriveRecord::Get(t, "bBIOSDisableFlag") | 0x02);
    static const char* const kCopied[] = {"bConfigModMajorVer", "bConfigModMinorVer", "bGUIMajorVer", "bGUIMinorVer",
                                          "bGUIOptions", "bLogicalDriveProperty", "bLogicalDriveAlignment"};
    for (const char* field : kCopied) {
        CopyField(t, l, field);
    }
    CopyBytes(t, l, "bScratchPad", 5);
    return true;
}

} // namespace

// One controller with mirror group support is enough. The reason starts as "not yet discovered"
// and changes to "not supported" once a controller has been found, so the caller can tell the two
// cases apart.
Core::FilterReturn FilterReMirrorFromOfflineLDSupported::pApplyImpl(Common::shared_ptr<Core::Device> device)
{
    Core::FilterReturn result("ATTR_VALUE_UNAVAILABLE_REASON_CONTROLLER_NOT_YET_DISCOVERED");
    const Devices controllers = OfType(device ? FindStorageSystem(device) : DevicePtr(), "ATTR_VALUE_TYPE_ARRAY_CONTROLLER");
    if (controllers.empty()) {
        return result;
    }
    result.SetUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_JOIN_SPLIT_NOT_SUPPORTED");
    for (const DevicePtr& controller : controllers) {
        Schema::ArrayController* typed = dynamic_cast<Schema::ArrayController*>(controller.get());
        if (typed != nullptr && typed->IsMirrorGroupSupported()) {
            result.SetAvailable(true);
            break;
        }
    }
    return result;
}

namespace Operations {

WriteMirrorArray::WriteMirrorArray() : Core::DeviceOperation(7) {}

Common::string WriteMirrorArray::GetName() const
{
    return "OPERATION_WRITE_MIRROR_ARRAY";
}

std::int32_t WriteMirrorArray::GetKind() const
{
    return KIND_WRITE;
}

Common::shared_ptr<Core::Filter> WriteMirrorArray::pFilterImpl() const
{
    // The cast is needed because the filter calls GetCapability, which is not const. The filter
    // keeps a plain pointer, so this operation has to outlive it.
    return Common::shared_ptr<Core::Filter>(new WriteMirrorArrayFilter(const_cast<WriteMirrorArray*>(this)));
}

// The second filter runs only if the first one passes, so the reason reported is that of the first
// refusal.
Core::FilterReturn WriteMirrorArray::CheckExpandExisting(Common::shared_ptr<Core::Device> array)
{
    Core::FilterReturn result = FilterTransformationCapable().Apply(array);
    if (result.IsAvailable()) {
        result = FilterCacheStatus().Apply(array);
    }
    return result;
}

// Logical drives are counted over the whole storage system, not just this array, because they
// share one range of numbers. With a maximum of 64, 63 existing drives pass and 64 do not. A
// device without a BMIC interface is refused with the same reason.
Core::FilterReturn WriteMirrorArray::CheckTempRemirror(Common::shared_ptr<Core::Device> array)
{
    Core::FilterReturn result = FilterReMirrorFromOfflineLDSupported().Apply(array);
    BMICDevice* face = FaceOf(array);
    // The temporary logical drive needs a free number.
    if (result.IsAvailable() &&
        (face == nullptr ||
         OfType(FindStorageSystem(array), "ATTR_VALUE_TYPE_LOGICAL_DRIVE").size() >= face->getMaxLogicalDrives())) {
        result.SetUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_MAX_LOGICAL_DRIVE_COUNT_REACHED");
    }
    return result;
}

Common::shared_ptr<Core::Capability> WriteMirrorArray::GetCapability(Common::shared_ptr<Core::Device> device)
{
    Common::shared_ptr<Core::Capability> root(new Core::Capability());
    Schema::Array* array = device ? dynamic_cast<Schema::Array*>(device.get()) : nullptr;
    if (array == nullptr || !FindStorageSystem(device)) {
        Publish(*root, kReason, "ATTR_VALUE_UNAVAILABLE_REASON_UNKNOWN");
        return root;
    }
    // A mirror needs one new drive for each data drive, so this count is both the least and the
    // most that may be chosen: an array of 4 asks for exactly 4.
    const std::uint64_t n = array->GetDataDriveMap().CountSetBits();
    Common::shared_ptr<Core::Capability> types =
        ClosedClass(kMirrorType, "ATTR_VALUE_INSTANCE_TYPE_STRING", "ATTR_VALUE_CARDINALITY_SINGLE");
    Common::shared_ptr<Core::Capability> drives =
        ClosedClass(kUniqueId, "ATTR_VALUE_INSTANCE_TYPE_DEVICE", "ATTR_VALUE_CARDINALITY_MULTIPLE");
    const Devices offered = OfferedDrives(device);
    for (const DevicePtr& drive : offered) {
        drives->AddChild(Common::shared_ptr<Core::Capability>(new CapabilityInstance(drive->GetAttribute(kUniqueId), false, false)));
    }
    // The root goes back with a reason and no classes. The filter relies on that reason to close
    // the operation when drives are short.
    if (offered.size() < n) {
        Publish(*root, kReason, "ATTR_VALUE_UNAVAILABLE_REASON_DRIVES_FOR_TRANSFORMATION_NOT_AVAILABLE");
        return root;
    }
    const bool expand = CheckExpandExisting(device).IsAvailable();
    const bool remirror = CheckTempRemirror(device).IsAvailable();
    if (expand) {
        types->AddChild(Common::shared_ptr<Core::Capability>(new CapabilityInstance(Core::AttributeValue(kExpandExisting), true, false)));
    }
    if (remirror) {
        // The flag is true here only if expansion is not offered, so at most one of the two types
        // carries it.
        types->AddChild(Common::shared_ptr<Core::Capability>(new CapabilityInstance(Core::AttributeValue(kTempRemirror), !expand, false)));
    }
    Publish(*drives, "ATTR_NAME_CARDINALITY_MULTIPLE_MAXIMUM", UInt64ToString(n));
    Publish(*drives, "ATTR_NAME_CARDINALITY_MULTIPLE_MINIMUM", UInt64ToString(n));
    root->AddChild(types);
    root->AddChild(drives);
    return root;
}

Core::OperationReturn WriteMirrorArray::Visit(Schema::Array& array)
{
    Core::OperationReturn result("ATTR_VALUE_STATUS_SUCCESS");
    // Missing arguments are recorded without returning at once, so one call can report both. The
    // return further down comes before the first change to the array.
    if (!HasArgument(kUniqueId)) {
        PublishArgumentStatus("ATTR_VALUE_STATUS_ARGUMENT_MISSING", kUniqueId, &result);
    }
    if (!HasArgument(kMirrorType)) {
        PublishArgumentStatus("ATTR_VALUE_STATUS_ARGUMENT_MISSING", kMirrorType, &result);
    }
    DevicePtr self = array.GetSelf();
    DevicePtr domain = FindStorageSystem(self);
    const bool expansion = GetArgumentString(kMirrorType) == kExpandExisting;
    PhysicalDriveMap added(array);
    std::uint32_t alignment = static_cast<std::uint32_t>(SignedAttribute(array, "ATTR_NAME_ALIGNMENT_SIZE"));

    // Only the drives the capability offers: another array's drive or a
    // spare named here would be written over.
    const Devices offered = OfferedDrives(self);
    for (ArgumentList::iterator it = ArgumentsBegin(); it != ArgumentsEnd(); ++it) {
        if (it->first != ACTION_ABSOLUTE_SET || !(it->second.first == kUniqueId)) {
            continue;
        }
        DevicePtr drive;
        // An id that is not on the offered list leaves the drive null and is reported as invalid,
        // even if such a drive exists elsewhere in the system.
        for (const DevicePtr& candidate : offered) {
            if (!drive && candidate->GetAttributeString(kUniqueId) == it->second.second.AsString()) {
                drive = candidate;
            }
        }
        Schema::PhysicalDrive* physical = drive ? dynamic_cast<Schema::PhysicalDrive*>(drive.get()) : nullptr;
        if (physical == nullptr) {
            PublishArgumentStatus("ATTR_VALUE_STATUS_ARGUMENT_INVALID", kUniqueId, &result);
            continue;
        }
        // The expansion needs an alignment that suits the old and the new drives alike: 512
        // combined with a native block size of 4096 gives 4096. The temporary copy does not use
        // it.
        alignment = LeastCommonMultiple(static_cast<std::uint32_t>(SignedAttribute(*drive, "ATTR_NAME_NATIVE_BLOCK_SIZE")), alignment);
        // A number outside the map sets no bit, and the count check after the loop then rejects
        // the request.
        if (physical->GetDeviceNumber() < added.GetCount()) {
            added.SetBit(physical->GetDeviceNumber());
        }
    }
    // Counting bits rather than arguments also catches duplicates: for an array of two drives,
    // naming the same drive twice sets one bit, and 1 is not 2.
    if (result.Succeeded() && added.CountSetBits() != array.GetDataDriveMap().CountSetBits()) {
        PublishArgumentStatus("ATTR_VALUE_STATUS_ARGUMENT_INVALID", kUniqueId, &result);
    }
    if (!result.Succeeded()) {
        return result;
    }
    Core::DeviceList found = FindLogicalDrivesBelow(self);
    // Logical drives are handled in the order they lie on the disks, lowest data offset first, in
    // both ways of mirroring.
    Common::sort(found.begin(), found.end(), NumericAttributeCompare("ATTR_NAME_DATA_OFFSET", 0));
    const Devices logicalDrives(found.begin(), found.end());

    if (expansion) {
        // One added drive means the array had one data drive, and the pair forms RAID 1. With two
        // added to two, the four drives become RAID 10.
        const Common::string level = added.CountSetBits() == 1 ? "ATTR_VALUE_RAID_1" : "ATTR_VALUE_RAID_10";
        return VirtualArray::CommitEdit(self, [&](VirtualArray& model) {
            // The drives join the model before the logical drives are migrated, since the mirrored
            // levels need twice the drives the array had. The stripe size of each logical drive is
            // passed on unchanged.
            model.AddDataDrives(added, false, alignment);
            for (const DevicePtr& logical : logicalDrives) {
                const std::uint16_t number = static_cast<std::uint16_t>(StringToUInt32Value(logical->GetAttributeString("ATTR_NAME_DRIVE_NUMBER")));
                const std::uint16_t stripe = static_cast<std::uint16_t>(StringToUInt32Value(logical->GetAttributeString("ATTR_NAME_STRIPE_SIZE")));
                model.MigrateLogicalDrive(number, level, 0, stripe, Common::string(), Common::string());
            }
        });
    }

    // The lowest logical-drive number no drive of the storage domain uses.
    LogicalDriveMap used(array);
    for (const DevicePtr& logical : OfType(domain, "ATTR_VALUE_TYPE_LOGICAL_DRIVE")) {
        const std::uint16_t number = Schema::LogicalDrive::GetDriveNumber(*logical);
        if (number < used.GetCount()) {
            used.SetBit(number);
        }
    }
    std::uint64_t unused = 0;
    // With numbers 0, 1 and 3 in use the loop stops at 2. The bound check comes first so that no
    // bit beyond the map is read.
    while (unused < used.GetCount() && used.IsBitSet(unused)) {
        ++unused;
    }
    // The same number serves each logical drive in turn, so a pass depends on the join before it
    // having released the number.
    const std::uint16_t temporary = static_cast<std::uint16_t>(unused);
    // The old data drives together with the new ones; the joined logical drive will span this set,
    // while its temporary copy spans only the added drives.
    PhysicalDriveMap both(array);
    both.OrWith(array.GetDataDriveMap());
    both.OrWith(added);

    // The first failure ends the loop. Logical drives joined in earlier passes stay mirrored, as
    // the cleanup below covers just the temporary copy of the current pass.
    for (const DevicePtr& logical : logicalDrives) {
        if (!result.Succeeded()) {
            break;
        }
        const std::uint16_t number = Schema::LogicalDrive::GetDriveNumber(*logical);
        // L's record is read from the controller and edited in place, so fields not touched below
        // go back as they were.
        SenseLogicalDriveCommand<SenseLogicalDriveConfigurationTrait> senseL(number);
        if (!SendCommandAndPublishStatus(senseL, array, &result) || !result.Succeeded()) {
            break;
        }
        LogicalDriveConfigPointer l = senseL.getBuffer();
        // The number was chosen from the device tree, which may lag behind the controller. Reading
        // it back shows whether it is really free and also supplies the record that is filled in
        // for the copy.
        SenseLogicalDriveCommand<SenseLogicalDriveConfigurationTrait> senseT(temporary);
        if (!SendCommandAndPublishStatus(senseT, array, &result) || !result.Succeeded()) {
            break;
        }
        LogicalDriveConfigPointer t = senseT.getBuffer();
        if (LogicalDriveRecord::Get(t, "wAssignedDrives") != 0) {
            result = Core::OperationReturn("ATTR_VALUE_STATUS_FAILURE");  // the number is taken on the controller
            break;
        }
        if (!FillTemporaryDrive(self, array, t, l, logical, temporary, added, domain)) {
            result = Core::OperationReturn("ATTR_VALUE_STATUS_FAILURE");
            break;
        }
        // From here on the temporary drive exists on the controller, so a later failure in this
        // pass has to remove it. The exits above leave nothing behind.
        SetLogicalDriveCommand<SetLogicalDriveConfigurationTrait> create(temporary, t);
        if (!SendCommandAndPublishStatus(create, array, &result) || !result.Succeeded()) {
            break;
        }
        // L's record now describes the result of the join: the number of its temporary partner,
        // and the old and new drives together. The drive count and the assignment bits both come
        // from the same map and have to agree.
        LogicalDriveRecord::Put(l, "wOtherVolumeDriveNumber", temporary);
        LogicalDriveRecord::Put(l, "wFaultToleranceMode", 2);
        LogicalDriveRecord::Put(l, "wAssignedDrives", both.CountSetBits());
        DriveAssignmentMapView joined(array, l);
        joined.SetBitsFrom(both);
        bool sent = false;
        // Checks that the record really has room for the partner's number put there above. Without
        // it the join could not say which drive to take in, so the command is not sent.
        if (joined.WriteTo(l) && LogicalDriveRecord::At(l, "wOtherVolumeDriveNumber", 2) != nullptr) {
            LogicalDriveRecord::Put(l, "bBreakUpFlags", 2);
            LogicalDriveRecord::Put(l, "dwOtherVolumeSignature", 0);
            SetLogicalDriveCommand<JoinSplitLogicalDriveTrait> join(number, l);
            sent = SendCommandAndPublishStatus(join, array, &result) && result.Succeeded();
        } else {
            result = Core::OperationReturn("ATTR_VALUE_STATUS_FAILURE");
        }
        if (!sent) {
            // The temporary copy is taken down again; its own failure is not reported over the join's.
            Core::OperationReturn scratch("ATTR_VALUE_STATUS_SUCCESS");
            // The record is read afresh rather than reusing T, and its drive count set to zero,
            // the same mark by which a number counts as free above. The scratch result keeps the
            // join's error in the one returned.
            SenseLogicalDriveCommand<SenseLogicalDriveConfigurationTrait> again(temporary);
            if (SendCommandAndPublishStatus(again, array, &scratch) && scratch.Succeeded()) {
                LogicalDriveConfigPointer undo = again.getBuffer();
                LogicalDriveRecord::Put(undo, "wAssignedDrives", 0);
                SetLogicalDriveCommand<SetLogicalDriveConfigurationTrait> remove(temporary, undo);
                SendCommandAndPublishStatus(remove, array, &scratch);
            }
        }
    }
    return result;
}

} // namespace Operations

// The checks run from the cheap and general to the costly, and each stage is skipped once an
// earlier one has refused. Building the capability, which searches for drives, comes last.
Core::FilterReturn WriteMirrorArrayFilter::pApplyImpl(Common::shared_ptr<Core::Device> device)
{
    Core::FilterReturn result = FilterIsDataLogicalDevice(false).Apply(device);
    if (result.IsAvailable()) {
        result = FilterIsNotCaching().Apply(device);
    }
    if (result.IsAvailable()) {
        result = FilterControllerStatus().Apply(device);
    }
    Schema::Array* array = device ? dynamic_cast<Schema::Array*>(device.get()) : nullptr;
    // Both ways of mirroring work on existing logical drives, so an array without one has nothing
    // to mirror.
    if (result.IsAvailable() && (array == nullptr || array->GetLogicalDriveMap().CountSetBits() == 0)) {
        result.SetUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_ARRAY_NOT_SAVED");
    }
    if (result.IsAvailable()) {
        // A spare that is too small does not stand in the way, because the mirror is built from
        // unassigned drives.
        if (!device->HasAttributeValue(kStatus, "ATTR_VALUE_STATUS_OK") &&
            !device->HasAttributeValue(kStatus, "ATTR_VALUE_STATUS_SPARE_DRIVE_SIZE_TOO_SMALL")) {
            result.SetUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_ARRAY_STATUS_NOT_OK");
        }
        // Tested even if the status was refused just above, so the more exact reason about
        // initialization replaces the general one.
        if (device->HasAttributeValue(kStatus, "ATTR_VALUE_STATUS_HAS_INITIALIZING_LOGICAL_DRIVE")) {
            result.SetUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_ARRAY_HAS_INITIALIZING_LOGICAL_DRIVE");
        }
    }
    if (result.IsAvailable()) {
        Core::DeviceList drives = FindLogicalDrivesBelow(device);
        // One logical drive that is not OK or not RAID 0 closes the operation for the whole array,
        // since Visit converts them all. The loop stops there and keeps that reason.
        for (Core::DeviceList::iterator it = drives.begin(); it != drives.end() && result.IsAvailable(); ++it) {
            if (!(*it)->HasAttributeValue(kStatus, "ATTR_VALUE_STATUS_OK")) {
                result.SetUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_LOGICAL_DRIVE_STATUS_NOT_OK");
            } else if (!(*it)->HasAttributeValue("ATTR_NAME_RAID", "ATTR_VALUE_RAID_0")) {
                result.SetUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_LOGICAL_DRIVE_NOT_RAID_0");
            }
        }
    }
    if (result.IsAvailable()) {
        const Core::FilterReturn expand = Operations::WriteMirrorArray::CheckExpandExisting(device);
        // One open way is enough. If both are closed, the reason shown is the one for expansion.
        if (!expand.IsAvailable() && !Operations::WriteMirrorArray::CheckTempRemirror(device).IsAvailable()) {
            result = expand;
        }
    }
    // Catches what the earlier stages do not look at, chiefly too few suitable drives: an array of
    // 4 with 3 on offer is refused here. Without an operation the stage is skipped.
    if (result.IsAvailable() && m_operation != nullptr) {
        Common::shared_ptr<Core::Capability> capability = m_operation->GetCapability(device);
        if (capability && capability->HasAttribute(kReason)) {
            result.SetUnavailableReason(capability->GetAttributeString(kReason));
        }
    }
    return result;
}
