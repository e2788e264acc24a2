/*
 * Changes which data drives an array lives on: it grows, shrinks, moves, mirrors or replaces the
 * array according to a transformation type and a list of drive ids. GetCapability offers the types
 * with their drives and counts, and Visit checks a request again through DrivesOfKind before
 * acting, so the two must stay in step. The drive list means different things by type: drives to
 * add for expand and mirror, the complete new set for move and replace, the drives that stay for
 * shrink. Replace builds a second array; the other types plan on a VirtualArray, which is
 * committed and then discarded.
 */
#include "operations/write/transform/manage_data_drives.h"

#include "common/convert.h"
#include "common/map.h"
#include "core/device/device_finder.h"
#include "operations/common/operation_helpers.h"
#include "operations/filters/controller_state_filters.h"
#include "operations/filters/logical_drive_filters.h"
#include "operations/filters/transformation_filters.h"
#include "operations/write/create/create_array.h"
#include "operations/write/maintain/shrink_sizing.h"
#include "operations/write/transform/replace_array.h"
#include "operations/write/transform/transformation_availability.h"
#include "operations/write/transform/virtual_array.h"
#include "schema/drive/physical_drive.h"
#include "schema/filters/controller_filters.h"
#include "text/numbers.h"

namespace {

const char* const kType = "ATTR_NAME_TRANSFORMATION_TYPE";
const char* const kUniqueId = "ATTR_NAME_UNIQUE_ID";
const char* const kReason = "ATTR_NAME_OPERATION_FAILURE_REASON";
const char* const kExpand = "ATTR_VALUE_TRANSFORMATION_TYPE_EXPAND_ARRAY";
const char* const kExpandNdpg = "ATTR_VALUE_TRANSFORMATION_TYPE_EXPAND_ARRAY_NDPG";
const char* const kExpandNpg = "ATTR_VALUE_TRANSFORMATION_TYPE_EXPAND_ARRAY_NPG";
const char* const kShrink = "ATTR_VALUE_TRANSFORMATION_TYPE_SHRINK_ARRAY";
const char* const kShrinkNdpg = "ATTR_VALUE_TRANSFORMATION_TYPE_SHRINK_ARRAY_NDPG";
const char* const kShrinkNpg = "ATTR_VALUE_TRANSFORMATION_TYPE_SHRINK_ARRAY_NPG";
const char* const kMove = "ATTR_VALUE_TRANSFORMATION_TYPE_MOVE_ARRAY";
const char* const kReplace = "ATTR_VALUE_TRANSFORMATION_TYPE_REPLACE_ARRAY";
const char* const kMirror = "ATTR_VALUE_TRANSFORMATION_TYPE_MIRROR_ARRAY";
// The order matters: GetCapability makes the first interface in this list that has enough
// candidate drives the default for a replace.
const char* const kInterfaces[] = {"ATTR_VALUE_INTERFACE_SAS_SSD", "ATTR_VALUE_INTERFACE_SAS", "ATTR_VALUE_INTERFACE_SATA_SSD",
                                   "ATTR_VALUE_INTERFACE_SATA"};

std::uint64_t Number(const Core::Device& device, const char* name)
{
    return StringToUInt64Value(device.GetAttributeString(name));
}

void Publish(Core::AttributeSource& target, const char* name, const Common::string& value)
{
    Core::AttributePublisher::PublishAttribute(target, Core::AttributePair(name, Core::AttributeValue(value)));
}

Core::OperationReturn Failure(const char* reason)
{
    Core::OperationReturn result("ATTR_VALUE_STATUS_FAILURE");
    Publish(result, kReason, reason);
    return result;
}

Common::shared_ptr<Core::Capability> Class(const char* name, const char* type, const char* cardinality,
                                           const char* action = "ATTR_VALUE_ACTION_ABSOLUTE")
{
    return Common::shared_ptr<Core::Capability>(
        new CapabilityClass(name, type, cardinality, action, "ATTR_VALUE_INSTANCE_RANGE_CLOSED"));
}

Common::shared_ptr<Core::Capability> DriveList()
{
    return Class(kUniqueId, "ATTR_VALUE_INSTANCE_TYPE_DEVICE", "ATTR_VALUE_CARDINALITY_MULTIPLE");
}

// An increment of 0 is not published. The types that need an exact count pass 0, since with equal
// minimum and maximum there is nothing to step through.
void Bounds(Core::Capability& list, std::uint64_t minimum, std::uint64_t maximum, std::uint64_t increment)
{
    Publish(list, "ATTR_NAME_CARDINALITY_MULTIPLE_MINIMUM", UInt64ToString(minimum));
    Publish(list, "ATTR_NAME_CARDINALITY_MULTIPLE_MAXIMUM", UInt64ToString(maximum));
    if (increment != 0) {
        Publish(list, "ATTR_NAME_CARDINALITY_MULTIPLE_INCREMENT", UInt64ToString(increment));
    }
}

// The mark sets both flags of the instance. Callers set it for drives that are already data drives
// of the array and leave it off for drives that would be new to it.
void Offer(Core::Capability& list, const Common::shared_ptr<Core::Device>& drive, bool marked)
{
    list.AddChild(Common::shared_ptr<Core::Capability>(new CapabilityInstance(drive->GetAttribute(kUniqueId), marked, marked)));
}

// Taking the filter as an rvalue lets callers pass a temporary, which a plain non-const reference
// would not accept.
bool Available(Core::Filter&& filter, const Common::shared_ptr<Core::Device>& array)
{
    return filter.Apply(array).IsAvailable();
}

// A null pointer or a device that is not a physical drive gives false. The array's spares give
// false too unless they are in the data drive map, so this separates data drives from the rest of
// a candidate list.
bool IsDataDrive(Schema::Array& array, const Common::shared_ptr<Core::Device>& drive)
{
    const Schema::PhysicalDrive* p = drive ? dynamic_cast<const Schema::PhysicalDrive*>(drive.get()) : nullptr;
    return p != nullptr && array.GetDataDriveMap().IsBitSet(p->GetDeviceNumber());
}

// The drives a kind may name and, where the kind bounds them here, how many
// at least and at most; false when the kind is not one of the nine.
bool DrivesOfKind(const Common::string& kind, Schema::Array& array, Core::DeviceList& offered, bool& bounded,
                  std::uint64_t& minimum, std::uint64_t& maximum)
{
    Common::shared_ptr<Core::Device> self = array.GetSelf();
    const std::uint64_t n = array.GetDataDriveMap().CountSetBits();
    minimum = 0;
    maximum = 0;
    // Expand and move are not bounded here. Visit checks them itself, expand against the
    // controller's maximum per array and move against the present number of data drives.
    bounded = kind == kMirror || kind == kReplace || kind == kShrink || kind == kShrinkNdpg || kind == kShrinkNpg;
    if (kind == kExpand || kind == kExpandNdpg || kind == kExpandNpg) {
        CollectUnassignedCandidateDrives(self, offered, false, true);
    } else if (kind == kMirror) {
        CollectUnassignedCandidateDrives(self, offered, false, true);
        // One new drive for each existing data drive: an array of three needs exactly three more.
        minimum = maximum = n;
    } else if (kind == kMove) {
        Core::DeviceList candidates;
        CollectCandidateDrives(self, candidates, true, true);
        // The candidates can include drives that are neither data drives of this array nor
        // unassigned, such as its spares. They are dropped, as a move may keep present drives or
        // take free ones.
        for (Core::DeviceList::iterator it = candidates.begin(); it != candidates.end(); ++it) {
            if (IsDataDrive(array, *it) || (*it)->HasAttributeValue("ATTR_NAME_DRIVE_TYPE", "ATTR_VALUE_DRIVE_TYPE_UNASSIGNED")) {
                offered.push_back(*it);
            }
        }
    } else if (kind == kShrink || kind == kShrinkNdpg || kind == kShrinkNpg) {
        Core::DeviceList candidates;
        CollectCandidateDrives(self, candidates, true, true);
        for (Core::DeviceList::iterator it = candidates.begin(); it != candidates.end(); ++it) {
            // A shrink names the drives that stay, so nothing outside the present data drives can
            // be offered.
            if (IsDataDrive(array, *it)) offered.push_back(*it);
        }
        std::uint16_t d = 0;
        const ShrinkLimits limits = ComputeShrinkLimits(self, d);
        const bool groups = kind == kShrinkNpg;
        // Removing parity groups has its own limits, apart from those for removing data drives,
        // and the type decides which set applies.
        if (groups ? limits.canRemoveParityGroups : limits.canRemoveDataDrives) {
            minimum = groups ? limits.minimumParityGroupDrives : limits.minimumDataDrives;
            const std::uint32_t step = groups ? limits.parityGroupDecrement : limits.dataDriveDecrement;
            // At least one whole step has to go: with d at 8 and a step of 2, at most 6 drives may
            // stay. The comparison keeps the unsigned subtraction from wrapping when d is not
            // larger than the step.
            maximum = d > step ? d - step : 0;
        } else {
            // Visit refuses a count below the minimum or above the maximum, and with 1 and 0 one
            // of the two holds for whatever count is named.
            minimum = 1;  // no count fits
            maximum = 0;
        }
    } else if (kind == kReplace) {
        // The flags are the ones GetCapability passes for a replace, and they differ from those
        // for expand and mirror. If the two calls drifted apart, Visit would refuse drives that
        // had been offered. Drives of several interfaces may be in this list; Visit checks later
        // that the chosen ones agree.
        CollectUnassignedCandidateDrives(self, offered, true, false);
        minimum = maximum = n;
    } else {
        return false;
    }
    return true;
}

class WriteManageDataDrivesFilter : public Core::Filter {
private:
    Core::FilterReturn pApplyImpl(Common::shared_ptr<Core::Device> device) override
    {
        Core::FilterReturn result = FilterSavedArrayTransformable(device, "ATTR_VALUE_UNAVAILABLE_REASON_ARRAY_NOT_SAVED");
        // An array whose one complaint is a spare that is too small may still be transformed;
        // other statuses besides OK are refused.
        if (result.IsAvailable() && !device->HasAttributeValue("ATTR_NAME_STATUS", "ATTR_VALUE_STATUS_OK") &&
            !device->HasAttributeValue("ATTR_NAME_STATUS", "ATTR_VALUE_STATUS_SPARE_DRIVE_SIZE_TOO_SMALL")) {
            result.SetUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_ARRAY_STATUS_NOT_OK");
        }
        if (result.IsAvailable()) {
            result = FilterArrayLDStatus().Apply(device);
        }
        if (result.IsAvailable()) {
            // One permitted type is enough. Each filter is asked only if those before it refused,
            // so if none agrees the reason that remains is the one from the mirror filter.
            result = AllowExpandArrayFilter().Apply(device);
            if (!result.IsAvailable()) result = AllowMoveArrayFilter().Apply(device);
            if (!result.IsAvailable()) result = AllowShrinkArrayFilter().Apply(device);
            if (!result.IsAvailable()) result = AllowReplaceArrayFilter().Apply(device);
            if (!result.IsAvailable()) result = AllowMirrorArrayFilter().Apply(device);
            if (result.IsAvailable()) {
                // The lockout concerns the controller, so this filter is applied to the controller
                // and not to the array. It comes last and can still withdraw an array that some
                // type would accept.
                result = FilterEncryptionCheckControllerLockout().Apply(FindArrayController(device));
            }
        }
        return result;
    }
};

// A replace: a new array on the named drives, published below the
// controller and read, receives every logical drive of the old one.
Core::OperationReturn ReplaceOnto(Schema::Array& array, const Common::shared_ptr<Core::Device>& controller,
                                  const PhysicalDriveMap& requested, const Common::string& interface)
{
    BMICDevice* face = dynamic_cast<BMICDevice*>(controller.get());
    Core::DeviceSubscriber* subscriber = dynamic_cast<Core::DeviceSubscriber*>(controller.get());
    // Both views of the controller are needed, one to create the array and one to publish it below
    // the controller. Testing them first means a controller lacking either fails before anything
    // is created.
    if (face == nullptr || subscriber == nullptr) {
        return Core::OperationReturn("ATTR_VALUE_STATUS_FAILURE");
    }
    Common::shared_ptr<Schema::Array> made;
    Core::OperationReturn result = CreateArrayFromDriveMap(false, requested, interface, controller, *face, made);
    if (!result.Succeeded()) {
        return result;
    }
    // The number is taken from the creation result, and the new array is then looked up by it.
    const Common::string number = result.GetAttributeString("ATTR_NAME_ARRAY_NUMBER");
    Common::shared_ptr<Core::Device> target;
    if (made) {
        // Publishing has to come before the search, because the finder looks below the controller.
        // The logical drives are then planned on the device found there and not on the object just
        // created.
        PublishDevice(*subscriber, Common::shared_ptr<Core::Device>(made));
        Core::DeviceFinder finder(controller);
        finder.AddAttribute(Core::AttributePair("ATTR_NAME_TYPE", Core::AttributeValue("ATTR_VALUE_TYPE_ARRAY")));
        finder.AddAttribute(Core::AttributePair("ATTR_NAME_ARRAY_NUMBER", Core::AttributeValue(number)));
        target = finder.Find(2);
    }
    // A new array that cannot be found again is no place to plan on.
    if (!target) {
        return Core::OperationReturn("ATTR_VALUE_STATUS_FAILURE");
    }
    const Core::Device::ReenumeratePredicate everything;
    // The target is enumerated before the logical drives are carried over, so that the planning
    // starts from what the controller reports for the new array.
    target->Reenumerate(everything);
    return CarryLogicalDrivesOnto(array, target, true);
}

} // namespace

namespace Operations {

WriteManageDataDrives::WriteManageDataDrives() : Core::DeviceOperation(7) {}

Common::string WriteManageDataDrives::GetName() const
{
    return "OPERATION_WRITE_MANAGE_DATA_DRIVES";
}

std::int32_t WriteManageDataDrives::GetKind() const
{
    return KIND_WRITE;
}

Common::shared_ptr<Core::Filter> WriteManageDataDrives::pFilterImpl() const
{
    return Common::shared_ptr<Core::Filter>(new WriteManageDataDrivesFilter());
}

// Each type hangs below one single-choice class, with its drive list as a child. A null device, or
// one that is not an array, gets an empty root.
Common::shared_ptr<Core::Capability> WriteManageDataDrives::GetCapability(Common::shared_ptr<Core::Device> device)
{
    Common::shared_ptr<Core::Capability> root(new Core::Capability());
    Schema::Array* array = device ? dynamic_cast<Schema::Array*>(device.get()) : nullptr;
    if (array == nullptr) {
        return root;
    }
    Common::shared_ptr<Core::Device> controller = FindArrayController(device);
    const std::uint64_t n = array->GetDataDriveMap().CountSetBits();
    Common::shared_ptr<Core::Capability> kinds =
        Class(kType, "ATTR_VALUE_INSTANCE_TYPE_STRING", "ATTR_VALUE_CARDINALITY_SINGLE");
    // The five answers also settle the default. The order of preference is expand, move, shrink,
    // replace, mirror, and a type is not made the default while the filter of an earlier one
    // agrees.
    const bool e = Available(AllowExpandArrayFilter(), device);
    const bool m = Available(AllowMoveArrayFilter(), device);
    const bool s = Available(AllowShrinkArrayFilter(), device);
    const bool r = Available(AllowReplaceArrayFilter(), device);
    const bool mi = Available(AllowMirrorArrayFilter(), device);
    const auto kindWith = [&](const char* kind, bool isDefault, const Common::shared_ptr<Core::Capability>& child) {
        Common::shared_ptr<Core::Capability> instance(new CapabilityInstance(kind, isDefault, false));
        instance->AddChild(child);
        kinds->AddChild(instance);
    };
    if (e) {
        const ExpandLimits limits = ComputeExpandLimits(device, controller, MaxDrivesPerArrayOf(controller));
        Core::DeviceList candidates;
        CollectUnassignedCandidateDrives(device, candidates, false, true);
        const auto list = [&](std::uint32_t minimum, std::uint32_t maximum) {
            Common::shared_ptr<Core::Capability> drives = DriveList();
            // The minimum doubles as the increment, since drives are added in whole steps: with an
            // increment of 2 and 6 drives to add, the valid counts are 2, 4 and 6.
            Bounds(*drives, minimum, maximum, minimum);
            for (Core::DeviceList::iterator it = candidates.begin(); it != candidates.end(); ++it) Offer(*drives, *it, false);
            return drives;
        };
        // An array with parity groups is offered the NDPG form in place of the plain one; it can
        // be offered the NPG form besides, which then is the default only if data drives cannot be
        // added.
        if (limits.dataDrivesPossible) {
            kindWith(limits.hasParityGroups ? kExpandNdpg : kExpand, true, list(limits.dataDriveIncrement, limits.dataDrivesToAdd));
        }
        if (limits.parityGroupsPossible) {
            kindWith(kExpandNpg, !limits.dataDrivesPossible, list(limits.parityGroupIncrement, limits.parityGroupDrivesToAdd));
        }
    }
    Core::DeviceList used;
    // Collected once because both move and shrink pick from it.
    CollectCandidateDrives(device, used, true, true);
    if (m) {
        Common::shared_ptr<Core::Capability> drives = DriveList();
        // A move keeps the number of data drives, so the complete new set must hold exactly n,
        // counting present drives that are to stay.
        Bounds(*drives, n, n, 0);
        bool unassigned = false;
        for (Core::DeviceList::iterator it = used.begin(); it != used.end(); ++it) {
            if (IsDataDrive(*array, *it)) {
                Offer(*drives, *it, true);
            } else if ((*it)->HasAttributeValue("ATTR_NAME_DRIVE_TYPE", "ATTR_VALUE_DRIVE_TYPE_UNASSIGNED")) {
                Offer(*drives, *it, false);
                unassigned = true;
            }
        }
        // Without an unassigned drive the one possible set would be the drives the array already
        // has, so no move is offered.
        if (unassigned) kindWith(kMove, !e, drives);
    }
    if (s) {
        std::uint16_t d = 0;
        const ShrinkLimits limits = ComputeShrinkLimits(device, d);
        const auto list = [&](std::uint32_t minimum, std::uint32_t step) {
            Common::shared_ptr<Core::Capability> drives = DriveList();
            // These are counts of drives that stay. With d at 8, a step of 2 and a minimum of 4,
            // either 4 or 6 may be kept; the subtraction is guarded as in DrivesOfKind.
            Bounds(*drives, minimum, d > step ? d - step : 0, step);
            for (Core::DeviceList::iterator it = used.begin(); it != used.end(); ++it) {
                // The array's own data drives are all marked, so a caller starts from the full set
                // and takes away the ones to be removed.
                if (IsDataDrive(*array, *it)) Offer(*drives, *it, true);
            }
            return drives;
        };
        if (limits.canRemoveDataDrives) {
            kindWith(limits.hasParityGroups ? kShrinkNdpg : kShrink, !e && !m, list(limits.minimumDataDrives, limits.dataDriveDecrement));
        }
        if (limits.canRemoveParityGroups) {
            kindWith(kShrinkNpg, !e && !m && !limits.canRemoveDataDrives,
                     list(limits.minimumParityGroupDrives, limits.parityGroupDecrement));
        }
    }
    if (r) {
        Core::DeviceList candidates;
        CollectUnassignedCandidateDrives(device, candidates, true, false);
        // The interface merely groups the drives and its class carries no action. Visit does not
        // read it as an argument but takes the interface from the named drives.
        Common::shared_ptr<Core::Capability> interfaces =
            Class("ATTR_NAME_INTERFACE", "ATTR_VALUE_INSTANCE_TYPE_STRING", "ATTR_VALUE_CARDINALITY_SINGLE", "ATTR_VALUE_ACTION_NONE");
        bool first = true;
        for (const char* interface : kInterfaces) {
            Common::shared_ptr<Core::Capability> drives = DriveList();
            std::uint64_t count = 0;
            for (Core::DeviceList::iterator it = candidates.begin(); it != candidates.end(); ++it) {
                if ((*it)->HasAttributeValue("ATTR_NAME_INTERFACE", interface)) {
                    Offer(*drives, *it, false);
                    ++count;
                }
            }
            // An interface is offered only if it alone can supply n drives, because a new array
            // may not mix them. With n at 4, three SAS and five SATA drives lead to SATA alone.
            if (count < n || n == 0) continue;
            Bounds(*drives, n, n, 0);
            Common::shared_ptr<Core::Capability> instance(new CapabilityInstance(interface, first, false));
            instance->AddChild(drives);
            interfaces->AddChild(instance);
            first = false;
        }
        kindWith(kReplace, !e && !m && !s, interfaces);
    }
    if (mi) {
        Core::DeviceList candidates;
        CollectUnassignedCandidateDrives(device, candidates, false, true);
        Common::shared_ptr<Core::Capability> drives = DriveList();
        // As many new drives as the array has now, matching the exact count DrivesOfKind demands.
        Bounds(*drives, n, n, 0);
        for (Core::DeviceList::iterator it = candidates.begin(); it != candidates.end(); ++it) Offer(*drives, *it, false);
        kindWith(kMirror, !e && !m && !s && !r, drives);
    }
    // The class is attached only if it has at least one type, so a root without children means
    // that nothing can be done with this array.
    if (kinds->ChildrenBegin() != kinds->ChildrenEnd()) {
        root->AddChild(kinds);
    }
    return root;
}

Core::OperationReturn WriteManageDataDrives::Visit(Schema::Array& array)
{
    Core::OperationReturn result("ATTR_VALUE_STATUS_SUCCESS");
    // Both arguments are tested before returning, so a request lacking both has both reported at
    // once.
    if (!HasArgument(kType)) {
        PublishArgumentStatus("ATTR_VALUE_STATUS_ARGUMENT_MISSING", kType, &result);
    }
    if (!HasArgument(kUniqueId)) {
        PublishArgumentStatus("ATTR_VALUE_STATUS_ARGUMENT_MISSING", kUniqueId, &result);
    }
    if (!result.Succeeded()) {
        return result;
    }
    Common::shared_ptr<Core::Device> self = array.GetSelf();
    Common::shared_ptr<Core::Device> controller = FindArrayController(self);
    const Common::string kind = GetArgumentString(kType);
    Core::DeviceList offered;
    std::uint64_t minimum = 0, maximum = 0;
    bool bounded = false;
    // A kind outside the nine is refused, not taken as done.
    if (!controller || !DrivesOfKind(kind, array, offered, bounded, minimum, maximum)) {
        PublishArgumentStatus("ATTR_VALUE_STATUS_ARGUMENT_INVALID", kType, &result);
        return result;
    }
    const bool usedExtentOnly = kind == kMove || kind == kReplace;
    // The number of blocks a drive new to the array must provide. Move and replace ask for it with
    // the flag set, the other types without it.
    const std::uint64_t required = GetRequiredDriveBlocks(self, usedExtentOnly);
    int64_t alignmentText = 0;
    StringToInt64(alignmentText, array.GetAttributeString("ATTR_NAME_ALIGNMENT_SIZE"));
    std::uint32_t alignment = static_cast<std::uint32_t>(alignmentText);
    // Starts without drives and gains one bit per named drive. A drive named twice sets the same
    // bit again and is counted once.
    PhysicalDriveMap requested(array);
    Common::string interface;
    for (ArgumentList::iterator it = ArgumentsBegin(); it != ArgumentsEnd() && result.Succeeded(); ++it) {
        // Other arguments, the transformation type among them, pass through this loop as well and
        // are skipped.
        if (it->first != ACTION_ABSOLUTE_SET || !(it->second.first == kUniqueId)) {
            continue;
        }
        Core::DeviceFinder finder(controller);
        finder.AddAttribute(Core::AttributePair(kUniqueId, it->second.second));
        Common::shared_ptr<Core::Device> drive = finder.Find(2);
        Schema::PhysicalDrive* physical = drive ? dynamic_cast<Schema::PhysicalDrive*>(drive.get()) : nullptr;
        // Only a physical drive names a drive.
        if (physical == nullptr) {
            PublishArgumentStatus("ATTR_VALUE_STATUS_ARGUMENT_INVALID", kUniqueId, &result);
            break;
        }
        // The usable size is the total less the RIS blocks: 1000 and 100 give 900. It stays 0 if
        // either attribute is missing, and a size of 0 is not held against the drive below.
        std::uint64_t size = 0;
        if (drive->HasAttribute("ATTR_NAME_TOTAL_BLOCKS") && drive->HasAttribute("ATTR_NAME_RIS_BLOCKS")) {
            const std::uint64_t total = Number(*drive, "ATTR_NAME_TOTAL_BLOCKS");
            const std::uint64_t ris = Number(*drive, "ATTR_NAME_RIS_BLOCKS");
            size = total > ris ? total - ris : 0;
        }
        // Drives already in the array are exempt, since move and shrink name them to keep them.
        // The test stands before the check of the offered list, so a drive that is too small gets
        // that reason and not an invalid argument.
        if (!IsDataDrive(array, drive) && size != 0 && size < required) {
            result = Failure("ATTR_VALUE_OPERATION_FAILURE_REASON_DRIVE_SIZE_TOO_SMALL");
            break;
        }
        // Only a drive the kind offers: another array's drive or a spare would
        // otherwise become part of this array.
        bool isOffered = false;
        for (Core::DeviceList::iterator o = offered.begin(); o != offered.end() && !isOffered; ++o) {
            isOffered = o->get() == drive.get();
        }
        if (!isOffered) {
            PublishArgumentStatus("ATTR_VALUE_STATUS_ARGUMENT_INVALID", kUniqueId, &result);
            break;
        }
        // Each named drive's native block size is folded into the alignment, so 512 followed by
        // 4096 gives 4096. Expand, shrink and mirror pass the outcome on to the model; move and
        // replace do not use it.
        alignment = LeastCommonMultiple(static_cast<std::uint32_t>(Number(*drive, "ATTR_NAME_NATIVE_BLOCK_SIZE")), alignment);
        requested.SetBit(physical->GetDeviceNumber());
        // Holds the interface of the last drive named. For a replace the others are compared with
        // it below, and the new array is created with it.
        interface = drive->GetAttributeString("ATTR_NAME_INTERFACE");
    }
    if (!result.Succeeded()) {
        return result;
    }
    const std::uint64_t count = requested.CountSetBits();
    // For mirror and replace both limits equal the number of data drives, so any other count is
    // refused. For shrink the count is that of the drives that stay.
    if (bounded && (count < minimum || count > maximum)) {
        return Failure("ATTR_VALUE_OPERATION_FAILURE_REASON_INVALID_NUMBER_OF_DISKS");
    }
    if (kind == kReplace) {
        // One interface: the new array's drives all of it.
        for (Core::DeviceList::iterator o = offered.begin(); o != offered.end(); ++o) {
            const Schema::PhysicalDrive* p = dynamic_cast<const Schema::PhysicalDrive*>(o->get());
            if (p != nullptr && requested.IsBitSet(p->GetDeviceNumber()) && !((*o)->GetAttributeString("ATTR_NAME_INTERFACE") == interface)) {
                PublishArgumentStatus("ATTR_VALUE_STATUS_ARGUMENT_INVALID", kUniqueId, &result);
                return result;
            }
        }
    }
    Common::shared_ptr<VirtualArray> model;
    if (kind == kExpand || kind == kExpandNdpg || kind == kExpandNpg) {
        // The drives named for an expand come on top of the present ones: 14 data drives and 4 new
        // ones make 18, which a limit of 16 refuses.
        if (array.GetDataDriveMap().CountSetBits() + count > MaxDrivesPerArrayOf(controller)) {
            return Failure("ATTR_VALUE_OPERATION_FAILURE_REASON_EXCEEDED_MAXIMUM_PHYSICAL_DRIVES_PER_ARRAY");
        }
        model = VirtualArray::GetOrCreate(self);
        // The flag tells the model whether the new drives form further parity groups or widen what
        // is there; the NPG type alone sets it.
        model->AddDataDrives(requested, kind == kExpandNpg, alignment);
    } else if (kind == kMove) {
        // DrivesOfKind leaves a move unbounded, so the exact count is enforced here.
        if (count != array.GetDataDriveMap().CountSetBits()) {
            return Failure("ATTR_VALUE_OPERATION_FAILURE_REASON_INVALID_NUMBER_OF_DISKS");
        }
        model = VirtualArray::GetOrCreate(self);
        model->SetDrives(requested, PhysicalDriveMap(array));
    } else if (kind == kShrink || kind == kShrinkNdpg || kind == kShrinkNpg) {
        PhysicalDriveMap removed(array);
        // Turns the drives that stay into the drives that go, one bit at a time over the map's
        // bytes: data drives {0, 1, 2, 3} with {0, 1} requested leave {2, 3} to remove.
        for (std::uint64_t bit = 0; bit < 8 * array.GetDataDriveMap().GetByteSize(); ++bit) {
            if (array.GetDataDriveMap().IsBitSet(bit) && !requested.IsBitSet(bit)) removed.SetBit(bit);
        }
        // Spares that do not fit the remaining data drives are dropped by giving the array an
        // empty spare map. This comes before the model is fetched, and it is skipped if the array
        // has no spares.
        if (array.GetSpareDriveMap().CountSetBits() != 0 && !SparesFitRemainingDataDrives(array, controller, removed)) {
            array.SetSpareDriveMap(PhysicalDriveMap(array));
        }
        model = VirtualArray::GetOrCreate(self);
        model->RemoveDataDrives(removed, kind == kShrinkNpg, alignment);
    } else if (kind == kMirror) {
        model = VirtualArray::GetOrCreate(self);
        model->AddDataDrives(requested, false, alignment);
        // The count equals the number of data drives here, so one new drive makes a pair, which is
        // RAID 1, and more make RAID 10.
        const Common::string raid = count == 1 ? "ATTR_VALUE_RAID_1" : "ATTR_VALUE_RAID_10";
        const Core::DeviceList drives = FindLogicalDrivesBelow(self);
        // Adding drives alone would not mirror anything; each logical drive is also migrated to
        // the mirrored level, with its present stripe size passed along.
        for (Core::DeviceList::const_iterator it = drives.begin(); it != drives.end(); ++it) {
            unsigned short number = 0, stripe = 0;
            StringToUInt16(number, (*it)->GetAttributeString("ATTR_NAME_DRIVE_NUMBER"));
            StringToUInt16(stripe, (*it)->GetAttributeString("ATTR_NAME_STRIPE_SIZE"));
            model->MigrateLogicalDrive(number, raid, 0, stripe, Common::string(), Common::string());
        }
    } else {
        // DrivesOfKind has already refused unknown types, so what is left here is a replace. It
        // works on a new array and returns without touching the model.
        return ReplaceOnto(array, controller, requested, interface);
    }
    result = VirtualArray::Commit(model, false);
    // The model is discarded whatever Commit returned, so that a plan that failed is not picked up
    // by a later GetOrCreate for the same array.
    VirtualArray::Discard(model);
    return result;
}

} // namespace Operations
