/*
 * Offers, checks and carries out the move of one logical drive to another array. The filter runs
 * its device checks and then asks GetCapability for the tree of possible targets; a reason
 * published there makes the operation unavailable. Visit builds the same tree again and accepts
 * only ids found in it, so offer and acceptance follow one set of tests. It then finds or creates
 * the target array and commits the drive to the target's plan. Only when that has succeeded does
 * it take the drive off the source array and commit a second plan if a gap is left there.
 */
#include "operations/write/maintain/move_logical_drive.h"

#include <vector>

#include "command/bmic/drive_map.h"
#include "common/convert.h"
#include "core/device/device_finder.h"
#include "operations/common/operation_helpers.h"
#include "operations/filters/configuration_filters.h"
#include "operations/filters/controller_state_filters.h"
#include "operations/filters/logical_drive_filters.h"
#include "operations/filters/transformation_filters.h"
#include "operations/write/create/create_array.h"
#include "operations/write/transform/virtual_array.h"
#include "schema/array/array.h"
#include "schema/drive/physical_drive.h"
#include "schema/filters/controller_filters.h"
#include "text/numbers.h"

namespace {

typedef Common::shared_ptr<Core::Device> DevicePtr;
typedef std::vector<DevicePtr> Devices;

const char* const kMoveType = "ATTR_NAME_MOVE_TYPE";
const char* const kExisting = "ATTR_VALUE_MOVE_TYPE_EXISTING_ARRAY";
const char* const kNew = "ATTR_VALUE_MOVE_TYPE_NEW_ARRAY";
const char* const kUniqueId = "ATTR_NAME_UNIQUE_ID";
const char* const kInterface = "ATTR_NAME_INTERFACE";
const char* const kReason = "ATTR_NAME_UNAVAILABLE_REASON";
const char* const kStatus = "ATTR_NAME_STATUS";
const char* const kOk = "ATTR_VALUE_STATUS_OK";

// Copies the found devices into a vector, which gives callers size() and indexing. Both users of
// controllers[0] test for an empty result before they index.
Devices OfType(const DevicePtr& from, const char* type)
{
    const Core::DeviceList found = FindDevicesBelow(from, DeviceCriterion("ATTR_NAME_TYPE", Core::AttributeValue(type)));
    return Devices(found.begin(), found.end());
}

// Takes the first array found above the drive and gives a null pointer when there is none; callers
// test for null before they use it.
DevicePtr SourceArray(const DevicePtr& drive)
{
    Core::DeviceList arrays = FindArraysAbove(drive);
    return arrays.empty() ? DevicePtr() : *arrays.begin();
}

void Publish(Core::AttributeSource& target, const char* name, const Common::string& value)
{
    Core::AttributePublisher::PublishAttribute(target, Core::AttributePair(name, Core::AttributeValue(value)));
}

// Replaces the whole result, so whatever was published on it before is gone; the reason has to be
// added after the assignment.
void Fail(Core::OperationReturn& result, const char* reason)
{
    result = Core::OperationReturn("ATTR_VALUE_STATUS_FAILURE");
    Publish(result, "ATTR_NAME_OPERATION_FAILURE_REASON", reason);
}

// Every class in this operation's tree gets a closed range here: the instances under it are the
// full choice, and Visit holds requests to that by looking each id up in the tree.
Common::shared_ptr<Core::Capability> Class(const char* name, const char* type, const char* cardinality, const char* action)
{
    return Common::shared_ptr<Core::Capability>(
        new CapabilityClass(name, type, cardinality, action, "ATTR_VALUE_INSTANCE_RANGE_CLOSED"));
}

Common::shared_ptr<Core::Capability> Instance(const Core::AttributeValue& value, bool isDefault)
{
    return Common::shared_ptr<Core::Capability>(new CapabilityInstance(value, isDefault, false));
}

// A null node gives a null result, so ChildClass and ChildInstance can be nested without a test
// between them; Visit needs to test just the outermost result.
Common::shared_ptr<Core::Capability> ChildClass(const Common::shared_ptr<Core::Capability>& node, const char* name)
{
    if (node) {
        for (Core::CapabilityList::iterator it = node->ChildrenBegin(); it != node->ChildrenEnd(); ++it) {
            if ((*it)->GetAttributeString("ATTR_NAME_ATTRIBUTE_NAME") == name) return *it;
        }
    }
    return Common::shared_ptr<Core::Capability>();
}

// Finds the instance by the attribute that its class is named after, so callers pass the class
// name and the wanted value, such as kMoveType with kNew. A null class or no match gives null.
Common::shared_ptr<Core::Capability> ChildInstance(const Common::shared_ptr<Core::Capability>& cls, const char* name,
                                                   const Common::string& value)
{
    if (cls) {
        for (Core::CapabilityList::iterator it = cls->ChildrenBegin(); it != cls->ChildrenEnd(); ++it) {
            if ((*it)->GetAttributeString(name) == value) return *it;
        }
    }
    return Common::shared_ptr<Core::Capability>();
}

bool Offers(const Common::shared_ptr<Core::Capability>& list, const Common::string& id)
{
    return static_cast<bool>(ChildInstance(list, kUniqueId, id));
}

bool Predictive(const DevicePtr& controller)
{
    return controller && controller->HasPrivateAttributeValue("ATTR_NAME_PREDICTIVE_SPARE_REBUILD",
                                                              "ATTR_VALUE_PREDICTIVE_SPARE_REBUILD_ENABLED");
}

// Works by exclusion: a status that is not named here passes. A drive in predictive failure is
// refused when the controller has predictive spare rebuild enabled and stays a candidate when it
// has not.
bool IsCandidateStatus(const Common::string& status, bool predictive)
{
    static const char* const kSkipped[] = {"ATTR_VALUE_STATUS_NOT_SUPPORTED",     "ATTR_VALUE_STATUS_QUEUED_FOR_ERASE",
                                           "ATTR_VALUE_STATUS_ERASE_IN_PROGRESS", "ATTR_VALUE_STATUS_ERASE_COMPLETED",
                                           "ATTR_VALUE_STATUS_ERASE_FAILED",      "ATTR_VALUE_STATUS_ERASE_ABORTED",
                                           "ATTR_VALUE_STATUS_SIZE_NOT_VALID"};
    for (const char* skipped : kSkipped) {
        if (status == skipped) return false;
    }
    return !(predictive && status == "ATTR_VALUE_STATUS_PREDICTIVE_FAILURE");
}

// Whether the storage domain may take one more array.
bool NewArrayPossible(const DevicePtr& domain)
{
    // The answer is kept, not just its verdict, because the reason for a refusal decides below
    // whether it can be set aside.
    Core::FilterReturn create = FilterCreateArray().Apply(domain);
    if (create.IsAvailable()) {
        return true;
    }
    BMICDevice* face = domain ? dynamic_cast<BMICDevice*>(domain.get()) : nullptr;
    // Of all refusals only the array count limit can be set aside, since a move adds no logical
    // drive. Both counts may equal the maximum but not pass it: with a maximum of 64, 64 logical
    // drives and 64 arrays are accepted, while 65 of either are not. The null test must come
    // first, as face is used in the lines after it.
    return face != nullptr &&
           create.GetAttributeString("ATTR_NAME_UNAVAILABLE_REASON") == "ATTR_VALUE_UNAVAILABLE_REASON_MAX_ARRAY_COUNT_REACHED" &&
           face->getMaxLogicalDrives() >= OfType(domain, "ATTR_VALUE_TYPE_LOGICAL_DRIVE").size() &&
           face->getMaxLogicalDrives() >= OfType(domain, "ATTR_VALUE_TYPE_ARRAY").size();
}

} // namespace

namespace Operations {

WriteMoveLogicalDrive::WriteMoveLogicalDrive() : Core::DeviceOperation(7) {}

Common::string WriteMoveLogicalDrive::GetName() const
{
    return "OPERATION_WRITE_MOVE_LOGICAL_DRIVE";
}

std::int32_t WriteMoveLogicalDrive::GetKind() const
{
    return KIND_WRITE;
}

Common::shared_ptr<Core::Filter> WriteMoveLogicalDrive::pFilterImpl() const
{
    // The filter calls GetCapability, which is not const, hence the cast. It keeps a plain
    // pointer, so this operation must outlive the filter.
    return Common::shared_ptr<Core::Filter>(new WriteMoveLogicalDriveFilter(const_cast<WriteMoveLogicalDrive*>(this)));
}

// Builds a tree of move type, then either target arrays or interfaces with their drives. When
// nothing can be offered, the root has no children and carries a reason instead, which the filter
// reads and which leaves Visit without a match.
Common::shared_ptr<Core::Capability> WriteMoveLogicalDrive::GetCapability(Common::shared_ptr<Core::Device> device)
{
    Common::shared_ptr<Core::Capability> root(new Core::Capability());
    const DevicePtr source = device ? SourceArray(device) : DevicePtr();
    Schema::Array* sourceArray = source ? dynamic_cast<Schema::Array*>(source.get()) : nullptr;
    const DevicePtr domain = source ? FindStorageSystem(source) : DevicePtr();
    const Devices controllers = OfType(domain, "ATTR_VALUE_TYPE_ARRAY_CONTROLLER");
    // Must come before controllers[0] and sourceArray are used. A null device or one without an
    // array above it ends here too, since both leave source null.
    if (sourceArray == nullptr || controllers.empty()) {
        Publish(*root, kReason, "ATTR_VALUE_UNAVAILABLE_REASON_VALID_TARGET_ARRAY_NOT_AVAILABLE");
        return root;
    }
    const DevicePtr controller = controllers[0];
    const bool predictive = Predictive(controller);
    // The move keeps the number of data drives: n is what an existing target must have and what a
    // new array must be given.
    const std::uint64_t n = sourceArray->GetDataDriveMap().CountSetBits();
    // The two sizes serve different tests: total is held against the free blocks of a whole
    // existing array, perDrive against the usable blocks of one unassigned drive.
    const std::uint64_t total = static_cast<std::uint64_t>(SignedAttribute(*device, "ATTR_NAME_TOTAL_BLOCKS"));
    const std::uint64_t perDrive = static_cast<std::uint64_t>(SignedAttribute(*device, "ATTR_NAME_BLOCKS_PER_DRIVE"));
    Common::shared_ptr<Core::Capability> types =
        Class(kMoveType, "ATTR_VALUE_INSTANCE_TYPE_STRING", "ATTR_VALUE_CARDINALITY_SINGLE", "ATTR_VALUE_ACTION_ABSOLUTE");
    Common::shared_ptr<Core::Capability> targets =
        Class(kUniqueId, "ATTR_VALUE_INSTANCE_TYPE_DEVICE", "ATTR_VALUE_CARDINALITY_SINGLE", "ATTR_VALUE_ACTION_ABSOLUTE");
    Common::shared_ptr<Core::Capability> interfaces =
        Class(kInterface, "ATTR_VALUE_INSTANCE_TYPE_STRING", "ATTR_VALUE_CARDINALITY_SINGLE", "ATTR_VALUE_ACTION_NONE");

    bool anyTarget = false;
    for (const DevicePtr& candidate : OfType(domain, "ATTR_VALUE_TYPE_ARRAY")) {
        Schema::Array* array = dynamic_cast<Schema::Array*>(candidate.get());
        // Leaves out the source array itself and each array that differs in data drive count, is
        // not in OK status or is not a data array. With n = 4, an array of five data drives is
        // passed over however much space it has.
        if (array == nullptr || candidate.get() == source.get() || array->GetDataDriveMap().CountSetBits() != n ||
            !candidate->HasAttributeValue(kStatus, kOk) ||
            !candidate->HasAttributeValue("ATTR_NAME_ARRAY_TYPE", "ATTR_VALUE_ARRAY_TYPE_DATA")) {
            continue;
        }
        // RAID 0 has no redundancy from which a failed drive could be rebuilt. An array in roaming
        // spare mode is therefore no target for it unless predictive spare rebuild is enabled.
        if (device->HasAttributeValue("ATTR_NAME_RAID", "ATTR_VALUE_RAID_0") &&
            candidate->HasAttributeValue("ATTR_NAME_SPARE_REBUILD_MODE", "ATTR_VALUE_SPARE_REBUILD_MODE_ROAMING") && !predictive) {
            continue;
        }
        // One failed or key-less encrypted logical drive rules the whole array out, even though
        // the array's own status was OK above. An array with no logical drives passes.
        bool broken = false;
        for (const DevicePtr& logical : OfType(candidate, "ATTR_VALUE_TYPE_LOGICAL_DRIVE")) {
            broken = broken || logical->HasAttributeValue(kStatus, "ATTR_VALUE_STATUS_FAILED") ||
                     logical->HasAttributeValue(kStatus, "ATTR_VALUE_STATUS_ENCRYPTED_VOLUME_WITHOUT_KEY");
        }
        // An exact fit is enough: with total = 1000, an array with 1000 free blocks is kept and
        // one with 999 is skipped.
        if (broken || static_cast<std::uint64_t>(SignedAttribute(*candidate, "ATTR_NAME_FREE_BLOCKS")) < total) {
            continue;
        }
        // The first array accepted becomes the default because anyTarget is still false at this
        // point; the flag must be set after the instance is made.
        targets->AddChild(Instance(candidate->GetAttribute(kUniqueId), !anyTarget));
        anyTarget = true;
    }

    bool anyInterface = false;
    if (NewArrayPossible(domain)) {
        // The order sets the default: the first interface in this list with enough drives is
        // marked, so rearranging it changes what is preselected.
        static const char* const kOrder[] = {"ATTR_VALUE_INTERFACE_SAS_SSD", "ATTR_VALUE_INTERFACE_SAS",
                                             "ATTR_VALUE_INTERFACE_SATA_SSD", "ATTR_VALUE_INTERFACE_SATA"};
        Core::DeviceList unassigned;
        Core::DeviceFinder finder(domain);
        finder.AddAttribute(Core::AttributePair("ATTR_NAME_TYPE", Core::AttributeValue("ATTR_VALUE_TYPE_PHYSICAL_DRIVE")));
        finder.AddAttribute(Core::AttributePair("ATTR_NAME_DRIVE_TYPE", Core::AttributeValue("ATTR_VALUE_DRIVE_TYPE_UNASSIGNED")));
        finder.FindAll(unassigned, 2);
        for (const char* interface : kOrder) {
            // A fresh list for each interface keeps the drives of different interfaces apart. It
            // is dropped unless enough drives are counted.
            Common::shared_ptr<Core::Capability> drives =
                Class(kUniqueId, "ATTR_VALUE_INSTANCE_TYPE_DEVICE", "ATTR_VALUE_CARDINALITY_MULTIPLE", "ATTR_VALUE_ACTION_ABSOLUTE");
            std::uint64_t count = 0;
            for (Core::DeviceList::iterator it = unassigned.begin(); it != unassigned.end(); ++it) {
                // The RIS blocks of a drive are not usable for data. A drive of 1000 blocks with
                // 100 RIS blocks counts as 900, which satisfies perDrive = 900 but not 901.
                const std::uint64_t size = static_cast<std::uint64_t>(SignedAttribute(**it, "ATTR_NAME_TOTAL_BLOCKS")) -
                                           StringToUInt64Value((*it)->GetAttributeString("ATTR_NAME_RIS_BLOCKS"));
                if ((*it)->GetAttributeString(kInterface) == interface &&
                    IsCandidateStatus((*it)->GetAttributeString(kStatus), predictive) && size >= perDrive) {
                    drives->AddChild(Instance((*it)->GetAttribute(kUniqueId), false));
                    ++count;
                }
            }
            // Without the test for zero, n = 0 would let an interface with no drives through.
            // Minimum and maximum are both n, so exactly that many must be named: with n = 3, five
            // fitting SAS drives are offered as a choice of three, and two SATA drives are not
            // offered.
            if (n != 0 && count >= n) {
                Publish(*drives, "ATTR_NAME_CARDINALITY_MULTIPLE_MAXIMUM", UInt64ToString(n));
                Publish(*drives, "ATTR_NAME_CARDINALITY_MULTIPLE_MINIMUM", UInt64ToString(n));
                Common::shared_ptr<Core::Capability> choice = Instance(Core::AttributeValue(interface), !anyInterface);
                choice->AddChild(drives);
                interfaces->AddChild(choice);
                anyInterface = true;
            }
        }
    }

    // An existing array is the default move type when there is one; a new array becomes the
    // default only if no existing array qualified.
    if (anyTarget) {
        Common::shared_ptr<Core::Capability> existing = Instance(Core::AttributeValue(kExisting), true);
        existing->AddChild(targets);
        types->AddChild(existing);
    }
    if (anyInterface) {
        Common::shared_ptr<Core::Capability> fresh = Instance(Core::AttributeValue(kNew), !anyTarget);
        fresh->AddChild(interfaces);
        types->AddChild(fresh);
    }
    // The reason is set only when both ways fail. One usable way is enough for the operation to be
    // available, so no reason may be left on the root then.
    if (!anyTarget && !anyInterface) {
        Publish(*root, kReason, "ATTR_VALUE_UNAVAILABLE_REASON_VALID_TARGET_ARRAY_NOT_AVAILABLE");
    } else {
        root->AddChild(types);
    }
    return root;
}

Core::OperationReturn WriteMoveLogicalDrive::Visit(Schema::LogicalDrive& drive)
{
    Core::OperationReturn result("ATTR_VALUE_STATUS_SUCCESS");
    // Both arguments are checked before returning, so a request that lacks both gets both
    // reported.
    if (!HasArgument(kUniqueId)) {
        PublishArgumentStatus("ATTR_VALUE_STATUS_ARGUMENT_MISSING", kUniqueId, &result);
    }
    if (!HasArgument(kMoveType)) {
        PublishArgumentStatus("ATTR_VALUE_STATUS_ARGUMENT_MISSING", kMoveType, &result);
    }
    const DevicePtr self = drive.GetSelf();
    const DevicePtr source = SourceArray(self);
    Schema::Array* sourceArray = source ? dynamic_cast<Schema::Array*>(source.get()) : nullptr;
    const DevicePtr domain = source ? FindStorageSystem(source) : DevicePtr();
    BMICDevice* face = domain ? dynamic_cast<BMICDevice*>(domain.get()) : nullptr;
    // Runs only while the result is still a success, so that a missing argument already recorded
    // is not replaced by a plain failure.
    if (result.Succeeded() && (sourceArray == nullptr || face == nullptr)) {
        result = Core::OperationReturn("ATTR_VALUE_STATUS_FAILURE");
    }
    if (!result.Succeeded()) {
        return result;
    }

    // Only what the capability offers: another array's drive taken into a
    // new array, or drives of two interfaces, would be written over.
    Common::shared_ptr<Core::Capability> types = ChildClass(GetCapability(self), kMoveType);
    // If GetCapability offered nothing, types is null, the lookups below give null as well, and
    // either branch ends in an invalid argument. A move type other than kNew is handled as a move
    // to an existing array.
    DevicePtr target;
    if (GetArgumentString(kMoveType) == kNew) {
        Common::shared_ptr<Core::Capability> interfaces = ChildClass(ChildInstance(types, kMoveType, kNew), kInterface);
        PhysicalDriveMap map(drive);
        Common::string interface;
        Common::shared_ptr<Core::Capability> list;
        Devices named;
        // The unique id occurs once for each drive, so the whole argument list is walked and the
        // other arguments are skipped.
        for (ArgumentList::iterator it = ArgumentsBegin(); it != ArgumentsEnd(); ++it) {
            if (it->first != ACTION_ABSOLUTE_SET || !(it->second.first == kUniqueId)) {
                continue;
            }
            Core::DeviceFinder finder(domain);
            finder.AddAttribute(Core::AttributePair(kUniqueId, it->second.second));
            DevicePtr found = finder.Find(2);
            Schema::PhysicalDrive* physical = found ? dynamic_cast<Schema::PhysicalDrive*>(found.get()) : nullptr;
            if (physical == nullptr) {
                PublishArgumentStatus("ATTR_VALUE_STATUS_ARGUMENT_INVALID", kUniqueId, &result);
                return result;
            }
            const Common::string driveInterface = found->GetAttributeString(kInterface);
            // The first drive named fixes the interface and selects the list of offered drives;
            // the drives after it are held to both.
            if (interface.empty()) {
                interface = driveInterface;
                list = ChildClass(ChildInstance(interfaces, kInterface, interface), kUniqueId);
            } else if (!(driveInterface == interface)) {
                Fail(result, "ATTR_VALUE_OPERATION_FAILURE_REASON_INVALID_DRIVE_TYPE");
                return result;
            }
            // The list is null when the interface was not offered at all. Being in it proves that
            // the drive was unassigned, large enough and in an acceptable status when the tree was
            // built.
            if (!list || !Offers(list, it->second.second.AsString())) {
                PublishArgumentStatus("ATTR_VALUE_STATUS_ARGUMENT_INVALID", kUniqueId, &result);
                return result;
            }
            // A repeated drive is counted once, and a number outside the map is not counted. The
            // count test after the loop turns both into a refusal: with three drives needed,
            // naming A, A and B sets two bits.
            if (physical->GetDeviceNumber() < map.GetCount() && !map.IsBitSet(physical->GetDeviceNumber())) {
                map.SetBit(physical->GetDeviceNumber());
                named.push_back(found);
            }
        }
        // Exactly as many drives as the logical drive has now.
        if (interface.empty() || map.CountSetBits() != sourceArray->GetDataDriveMap().CountSetBits()) {
            PublishArgumentStatus("ATTR_VALUE_STATUS_ARGUMENT_INVALID", kUniqueId, &result);
            return result;
        }
        Core::DeviceSubscriber* subscriber = dynamic_cast<Core::DeviceSubscriber*>(domain.get());
        Common::shared_ptr<Schema::Array> made;
        result = CreateArrayFromDriveMap(false, map, interface, domain, *face, made);
        if (!result.Succeeded() || !made || subscriber == nullptr) {
            // A success status without a usable array must not reach the caller as success; a real
            // failure is passed on with its own details.
            return result.Succeeded() ? Core::OperationReturn("ATTR_VALUE_STATUS_FAILURE") : result;
        }
        // GetCapability looks for drives marked unassigned, so without this change the drives just
        // used would be offered again.
        for (const DevicePtr& d : named) {
            Publish(*d, "ATTR_NAME_DRIVE_TYPE", "ATTR_VALUE_DRIVE_TYPE_DATA");
        }
        // Read now because result is overwritten by the commits further down. The number is then
        // used to find the published array in the device tree.
        const Common::string number = result.GetAttributeString("ATTR_NAME_ARRAY_NUMBER");
        PublishDevice(*subscriber, Common::shared_ptr<Core::Device>(made));
        Core::DeviceFinder finder(domain);
        finder.AddAttribute(Core::AttributePair("ATTR_NAME_TYPE", Core::AttributeValue("ATTR_VALUE_TYPE_ARRAY")));
        finder.AddAttribute(Core::AttributePair("ATTR_NAME_ARRAY_NUMBER", Core::AttributeValue(number)));
        target = finder.Find(2);
        if (!target) {
            return Core::OperationReturn("ATTR_VALUE_STATUS_FAILURE");
        }
        const Core::Device::ReenumeratePredicate everything;
        // The new array is reenumerated before its status is tested and before the plan is made
        // for it.
        target->Reenumerate(everything);
    } else {
        Common::shared_ptr<Core::Capability> offered = ChildClass(ChildInstance(types, kMoveType, kExisting), kUniqueId);
        const Common::string id = GetArgumentString(kUniqueId);
        // Being offered means that this array has just passed the drive count, status and free
        // space tests in GetCapability.
        if (offered && Offers(offered, id)) {
            Core::DeviceFinder finder(domain);
            finder.AddAttribute(Core::AttributePair(kUniqueId, Core::AttributeValue(id)));
            target = finder.Find(2);
        }
        if (!target || dynamic_cast<Schema::Array*>(target.get()) == nullptr) {
            PublishArgumentStatus("ATTR_VALUE_STATUS_ARGUMENT_INVALID", kUniqueId, &result);
            return result;
        }
    }
    // Serves both branches, but matters mainly for a new array, as an existing one had to be in OK
    // status to be offered.
    if (!target->HasAttributeValue(kStatus, kOk)) {
        Fail(result, "ATTR_VALUE_OPERATION_FAILURE_REASON_ARRAY_STATUS_NOT_OK");
        return result;
    }

    // Counted before the drive is removed from the source array; a value of 1 means that the move
    // empties it.
    const std::uint64_t held = sourceArray->GetLogicalDriveMap().CountSetBits();
    VirtualLogicalDrive entry(self);
    entry.AddDrives(sourceArray->GetDataDriveMap(),
                    static_cast<std::uint16_t>(StringToUInt32Value(domain->GetAttributeString("ATTR_NAME_PHYSICAL_DRIVE_COUNT"))));
    Common::shared_ptr<VirtualArray> plan = VirtualArray::GetOrCreate(target);
    plan->AddLogicalDrive(entry, true);
    result = VirtualArray::Commit(plan, false);
    // Discarded before the result is looked at, so a failed commit does not leave its plan behind.
    // The source array has not been changed up to here, so a failure can simply be returned.
    VirtualArray::Discard(plan);
    if (!result.Succeeded()) {
        return result;
    }

    // The logical drives after it on its old array move down over the gap.
    const std::uint16_t number = Schema::LogicalDrive::GetDriveNumber(drive);
    sourceArray->RemoveLogicalDrive(number);
    // Nothing follows the last logical drive, so moving it leaves no gap and needs no second
    // commit. If the array holds 1, 2 and 3 and names 3 as last, moving 3 ends here, while moving
    // 1 needs a plan that closes up 2 and 3.
    if (!(drive.GetAttributeString("ATTR_NAME_DRIVE_NUMBER") == source->GetAttributeString("ATTR_NAME_LAST_DELETEABLE_LOGICAL_DRIVE"))) {
        Common::shared_ptr<VirtualArray> rest = VirtualArray::GetOrCreate(source);
        rest->DeleteLogicalDrive(number);
        result = VirtualArray::Commit(rest, false);
        VirtualArray::Discard(rest);
    }
    if (result.Succeeded() && held == 1) {
        sourceArray->SetConfigurationChanged(true);
    }
    return result;
}

} // namespace Operations

// Each test runs only while the answer is still available, so the first refusal is the one
// reported. The capability tree, the most work, comes last.
Core::FilterReturn WriteMoveLogicalDriveFilter::pApplyImpl(Common::shared_ptr<Core::Device> device)
{
    Core::FilterReturn result = FilterIsDataLogicalDevice(false).Apply(device);
    if (result.IsAvailable()) {
        result = FilterIsNotCaching().Apply(device);
    }
    const DevicePtr source = device ? SourceArray(device) : DevicePtr();
    const Devices controllers = OfType(source ? FindStorageSystem(source) : DevicePtr(), "ATTR_VALUE_TYPE_ARRAY_CONTROLLER");
    // Later tests use source and controllers[0] without checking them and rely on this refusal to
    // keep them from running.
    if (result.IsAvailable() && (!source || controllers.empty())) {
        result.SetAvailable(false);
    }
    if (result.IsAvailable()) {
        result = FilterTransformableNow(device);
    }
    // An array without a status attribute is let through. One with an initializing logical drive
    // gets its own reason instead of the general one.
    if (result.IsAvailable() && source->HasAttribute(kStatus) && !source->HasAttributeValue(kStatus, kOk)) {
        result.SetUnavailableReason(source->HasAttributeValue(kStatus, "ATTR_VALUE_STATUS_HAS_INITIALIZING_LOGICAL_DRIVE")
                                        ? "ATTR_VALUE_UNAVAILABLE_REASON_ARRAY_HAS_INITIALIZING_LOGICAL_DRIVE"
                                        : "ATTR_VALUE_UNAVAILABLE_REASON_ARRAY_STATUS_NOT_OK");
    }
    if (result.IsAvailable() &&
        !controllers[0]->HasPrivateAttributeValue("ATTR_NAME_MOVE_LUN_SUPPORTED", "ATTR_VALUE_MOVE_LUN_SUPPORTED_TRUE")) {
        result.SetUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_NOT_SUPPORTED");
    }
    if (result.IsAvailable()) {
        // Applied to the source array and not to the logical drive, so the other drives on that
        // array count as well.
        result = FilterArrayLDStatus().Apply(source);
    }
    // Without an operation there is no tree to ask for, and the answer rests on the tests above.
    if (result.IsAvailable() && m_operation != nullptr) {
        Common::shared_ptr<Core::Capability> capability = m_operation->GetCapability(device);
        if (capability && capability->HasAttribute(kReason)) {
            result.SetUnavailableReason(capability->GetAttributeString(kReason));
        }
    }
    return result;
}
