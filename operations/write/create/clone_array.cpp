/*
 * Copies an array's layout onto unassigned drives of the same controller. One test, Candidates,
 * works out how many data drives an array has and which unassigned drives of its interface fit by
 * status and size. The filter, the capability and the operation all rest on it, so a choice made
 * from the capability is checked again when the operation runs. Visit keeps a fixed order: check
 * the arguments, create the array through the create-array operation, re-read the tree, look both
 * arrays up again, then make the source's logical drives one by one on the new array.
 */
#include "operations/write/create/clone_array.h"

#include <vector>

#include "common/convert.h"
#include "core/device/device_association.h"
#include "core/device/device_finder.h"
#include "operations/common/operation_helpers.h"
#include "operations/filters/configuration_filters.h"
#include "schema/array/array.h"
#include "schema/filters/controller_filters.h"

namespace {

const char* const kArrayId = "ATTR_NAME_ARRAY_ID";
const char* const kDriveId = "ATTR_NAME_PHYSICAL_DRIVE_ID";
const char* const kUniqueId = "ATTR_NAME_UNIQUE_ID";
const char* const kStatus = "ATTR_NAME_STATUS";

typedef Common::shared_ptr<Core::Device> DevicePtr;

std::uint64_t Number(const Core::Device& device, const char* name)
{
    return StringToUInt64Value(device.GetAttributeString(name));
}

// A null device counts as having the mode off, so the result of a tree search can be passed
// straight in.
bool PredictiveSpareRebuildOn(const DevicePtr& device)
{
    return device &&
           device->HasPrivateAttributeValue("ATTR_NAME_PREDICTIVE_SPARE_REBUILD", "ATTR_VALUE_PREDICTIVE_SPARE_REBUILD_ENABLED");
}

} // namespace

// The list names the states that rule a drive out, so a status missing from it, even an empty or
// unknown text, counts as usable. Predictive failure is not in the list either; Candidates decides
// that case from the spare rebuild setting.
bool IsReplacementDriveStatusUsable(const Common::string& status)
{
    static const char* const kUnusable[] = {
        "ATTR_VALUE_STATUS_NOT_SUPPORTED",      "ATTR_VALUE_STATUS_FAILED",          "ATTR_VALUE_STATUS_FAILED_DUE_TO_PSA",
        "ATTR_VALUE_STATUS_QUEUED_FOR_ERASE",   "ATTR_VALUE_STATUS_ERASE_IN_PROGRESS", "ATTR_VALUE_STATUS_ERASE_COMPLETED",
        "ATTR_VALUE_STATUS_ERASE_FAILED",       "ATTR_VALUE_STATUS_ERASE_ABORTED"};
    for (const char* unusable : kUnusable) {
        if (status == unusable) {
            return false;
        }
    }
    return true;
}

// Finds the logical drive with the highest data offset and returns where it ends on each drive.
// With one logical drive at offset 0 using 1000 blocks and another at offset 1000 using 500, the
// second decides and the result is 1000 + 500 = 1500.
std::uint64_t RequiredReplacementSize(const DevicePtr& device)
{
    std::uint64_t furthest = 0;
    std::uint64_t required = 0;
    bool first = true;
    Core::DeviceList drives = FindLogicalDrivesBelow(device);
    for (Core::DeviceList::iterator it = drives.begin(); it != drives.end(); ++it) {
        const std::uint64_t offset = Number(**it, "ATTR_NAME_DATA_OFFSET");
        if (first || offset >= furthest) {
            furthest = offset;
            required = offset + Number(**it, "ATTR_NAME_BLOCKS_PER_DRIVE");
            first = false;
        }
    }
    return required;
}

std::uint64_t SpareDriveSizeLimit(const DevicePtr& device)
{
    // Starting from the highest value means that a device without spares sets no upper bound: the
    // second comparison in ReplacementDriveSizeFits then holds for every size.
    std::uint64_t limit = ~static_cast<std::uint64_t>(0);
    if (device && device->HasAssociation("ASSOCIATION_SPARE_DRIVE")) {
        Common::shared_ptr<Core::DeviceAssociation> spares = device->GetAssociation("ASSOCIATION_SPARE_DRIVE");
        for (Core::DeviceList::iterator it = spares->DevicesBegin(); it != spares->DevicesEnd(); ++it) {
            const std::uint64_t spare = Number(**it, "ATTR_NAME_TOTAL_BLOCKS");
            // A spare whose size reads as 0 is passed over. Taken as the limit, it would turn away
            // every drive that has any usable space.
            if (spare != 0 && spare < limit) {
                limit = spare;
            }
        }
    }
    return limit;
}

std::uint64_t ReplacementDriveUsableSize(const Core::Device& drive)
{
    const std::uint64_t total = Number(drive, "ATTR_NAME_TOTAL_BLOCKS");
    const std::uint64_t reserved = Number(drive, "ATTR_NAME_RIS_BLOCKS");
    // The values are unsigned: with 100 total and 120 reserved blocks a plain subtraction would
    // wrap to a huge number and pass the lower bound of the size test.
    return total > reserved ? total - reserved : 0;
}

// A drive of 2100 blocks with 100 reserved has 2000 usable. It fits when 1500 are required and the
// smallest spare has 2000, but not when the smallest spare has 1900 or when 2001 are required.
bool ReplacementDriveSizeFits(Core::Device& drive, const DevicePtr& device)
{
    const std::uint64_t usable = ReplacementDriveUsableSize(drive);
    return RequiredReplacementSize(device) <= usable && usable <= SpareDriveSizeLimit(device);
}

namespace {

// The clone test of one array: its data-drive count, whether any unassigned
// drive of its interface exists, and those of them that fit, in order.
struct CloneCandidates {
    std::uint64_t needed = 0;
    bool anyOfInterface = false;
    Core::DeviceList fitting;
};

// Collects the unassigned physical drives with the array's own interface, then keeps those that
// pass the status and size rules. The fitting drives stay in the order of the tree search, which
// is also the order the capability lists them in.
CloneCandidates Candidates(const DevicePtr& array, const DevicePtr& controller, bool predictiveSpareRebuild)
{
    CloneCandidates found;
    Schema::Array* typed = dynamic_cast<Schema::Array*>(array.get());
    found.needed = typed != nullptr ? typed->GetDataDriveMap().CountSetBits() : 0;
    Core::DeviceList drives;
    Core::DeviceFinder finder(controller);
    finder.AddAttribute(Core::AttributePair("ATTR_NAME_TYPE", Core::AttributeValue("ATTR_VALUE_TYPE_PHYSICAL_DRIVE")));
    finder.AddAttribute(Core::AttributePair("ATTR_NAME_DRIVE_TYPE", Core::AttributeValue("ATTR_VALUE_DRIVE_TYPE_UNASSIGNED")));
    finder.AddAttribute(Core::AttributePair("ATTR_NAME_INTERFACE", Core::AttributeValue(array->GetAttributeString("ATTR_NAME_INTERFACE"))));
    finder.FindAll(drives, 2);
    // Taken before the status and size rules run, so callers can tell an interface with no
    // unassigned drive from one whose drives merely do not fit.
    found.anyOfInterface = !drives.empty();
    for (Core::DeviceList::iterator it = drives.begin(); it != drives.end(); ++it) {
        const Common::string status = (*it)->GetAttributeString(kStatus);
        // A drive in predictive failure passes the status list and is dropped only while
        // predictive spare rebuild is on. The size is tested last, since it walks the logical
        // drives and spares again for each candidate.
        if (IsReplacementDriveStatusUsable(status) &&
            !(predictiveSpareRebuild && status == "ATTR_VALUE_STATUS_PREDICTIVE_FAILURE") &&
            ReplacementDriveSizeFits(**it, controller)) {
            found.fitting.push_back(*it);
        }
    }
    return found;
}

// The interface test matters when the needed count is 0: without it, zero fitting drives would
// satisfy 0 >= 0 and the array would count as cloneable with nothing to copy onto.
bool Cloneable(const CloneCandidates& candidates)
{
    return candidates.anyOfInterface && candidates.fitting.size() >= candidates.needed;
}

// Looks an array up by one attribute: by unique ID for the source, by array number for the new
// array, whose ID the caller does not know yet. Callers must test the result before using it.
DevicePtr FindArray(const DevicePtr& controller, const char* name, const Common::string& value)
{
    Core::DeviceFinder finder(controller);
    finder.AddAttribute(Core::AttributePair("ATTR_NAME_TYPE", Core::AttributeValue("ATTR_VALUE_TYPE_ARRAY")));
    finder.AddAttribute(Core::AttributePair(name, Core::AttributeValue(value)));
    return finder.Find(2);
}

// The drives passed are exactly as many fitting drives of the source's
// clone test as it has data drives, each once.
bool DrivesFit(const std::vector<Common::string>& ids, const CloneCandidates& candidates)
{
    if (ids.size() != candidates.needed) {
        return false;
    }
    for (std::size_t i = 0; i < ids.size(); ++i) {
        // Equal counts alone do not prove distinct drives: for an array needing two, the same ID
        // passed twice would match the count and both entries would be found among the fitting
        // drives.
        for (std::size_t j = 0; j < i; ++j) {
            if (ids[j] == ids[i]) {
                return false;
            }
        }
        bool fits = false;
        for (Core::DeviceList::const_iterator it = candidates.fitting.begin(); it != candidates.fitting.end() && !fits; ++it) {
            fits = (*it)->GetAttributeString(kUniqueId) == ids[i];
        }
        if (!fits) {
            return false;
        }
    }
    return true;
}

Core::OperationReturn Failed()
{
    return Core::OperationReturn("ATTR_VALUE_STATUS_FAILED");
}

} // namespace

// Runs the same test as the capability for each array below the controller, so the filter and the
// capability agree on what cloneable means.
bool HasCloneableArray(Common::shared_ptr<Core::Device> controller)
{
    const bool predictiveSpareRebuild = PredictiveSpareRebuildOn(controller);
    std::uint16_t count = 0;
    Core::DeviceList arrays = FindArraysBelow(controller);
    for (Core::DeviceList::iterator it = arrays.begin(); it != arrays.end(); ++it) {
        if (Cloneable(Candidates(*it, controller, predictiveSpareRebuild))) {
            ++count;
        }
    }
    return count != 0;
}

// The checks run from general to specific, and the first refusal is the one returned. A controller
// must first be able to create an array at all, then pass the status filter.
Core::FilterReturn WriteCreateArrayCloneFilter::pApplyImpl(Common::shared_ptr<Core::Device> device)
{
    FilterCreateArray createArray;
    Core::FilterReturn result = createArray.Apply(device);
    if (result.IsAvailable()) {
        FilterControllerStatus status;
        result = status.Apply(device);
    }
    // Runs only while the operation is still available, which keeps an earlier reason from being
    // overwritten and spares the search through every array when it could not change the answer.
    if (result.IsAvailable() && !HasCloneableArray(device)) {
        result.SetUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_NO_CLONEABLE_ARRAYS");
    }
    return result;
}

namespace Operations {

WriteCreateArrayClone::WriteCreateArrayClone() : Core::DeviceOperation(7) {}

Common::string WriteCreateArrayClone::GetName() const
{
    return "OPERATION_WRITE_CLONE_ARRAY";
}

std::int32_t WriteCreateArrayClone::GetKind() const
{
    return KIND_WRITE;
}

Common::shared_ptr<Core::Filter> WriteCreateArrayClone::pFilterImpl() const
{
    return Common::shared_ptr<Core::Filter>(new WriteCreateArrayCloneFilter());
}

// Builds a tree that ties each source array to its own drives: the array class holds one instance
// per array, and under an instance sits the class of drives its copy may use. A null device gives
// an empty root.
Common::shared_ptr<Core::Capability> WriteCreateArrayClone::GetCapability(Common::shared_ptr<Core::Device> device)
{
    Common::shared_ptr<Core::Capability> root(new Core::Capability());
    if (!device) {
        return root;
    }
    const bool predictiveSpareRebuild = PredictiveSpareRebuildOn(FindStorageSystem(device));
    Common::shared_ptr<Core::Capability> arrays(new CapabilityClass(
        kArrayId, "ATTR_VALUE_INSTANCE_TYPE_DEVICE", "ATTR_VALUE_CARDINALITY_SINGLE", "ATTR_VALUE_ACTION_ABSOLUTE",
        "ATTR_VALUE_INSTANCE_RANGE_CLOSED"));
    Common::shared_ptr<Core::Capability> first;
    bool anyCloneable = false;
    Core::DeviceList sources = FindArraysBelow(device);
    for (Core::DeviceList::iterator it = sources.begin(); it != sources.end(); ++it) {
        const CloneCandidates candidates = Candidates(*it, device, predictiveSpareRebuild);
        if (!candidates.anyOfInterface) {
            continue;
        }
        Common::shared_ptr<Core::Capability> instance(new CapabilityInstance((*it)->GetAttribute(kUniqueId), false, false));
        arrays->AddChild(instance);
        if (!first) {
            first = instance;
        }
        // An array with too few fitting drives stays in the list, but gets no drive class below
        // it.
        if (candidates.fitting.size() < candidates.needed) {
            continue;
        }
        anyCloneable = true;
        Core::AttributePublisher::PublishAttribute(
            *first, Core::AttributePair("ATTR_NAME_DEFAULT_VALUE", Core::AttributeValue("ATTR_VALUE_DEFAULT_VALUE_TRUE")));
        Common::shared_ptr<Core::Capability> drives(new CapabilityClass(
            kDriveId, "ATTR_VALUE_INSTANCE_TYPE_DEVICE", "ATTR_VALUE_CARDINALITY_MULTIPLE", "ATTR_VALUE_ACTION_ABSOLUTE",
            "ATTR_VALUE_INSTANCE_RANGE_CLOSED"));
        for (Core::DeviceList::const_iterator d = candidates.fitting.begin(); d != candidates.fitting.end(); ++d) {
            drives->AddChild(Common::shared_ptr<Core::Capability>(
                new CapabilityInstance((*d)->GetAttribute(kUniqueId), false, false)));
        }
        // Minimum and maximum are the same number, so a source with four data drives asks for
        // exactly four. DrivesFit enforces the same count when the operation runs.
        const Common::string count = UInt64ToString(candidates.needed);
        Core::AttributePublisher::PublishAttribute(
            *drives, Core::AttributePair("ATTR_NAME_CARDINALITY_MULTIPLE_MINIMUM", Core::AttributeValue(count)));
        Core::AttributePublisher::PublishAttribute(
            *drives, Core::AttributePair("ATTR_NAME_CARDINALITY_MULTIPLE_MAXIMUM", Core::AttributeValue(count)));
        instance->AddChild(drives);
    }
    // The array class is attached only when at least one array can really be copied; otherwise the
    // caller gets a root without children.
    if (anyCloneable) {
        root->AddChild(arrays);
    }
    return root;
}

Core::OperationReturn WriteCreateArrayClone::Visit(Schema::ArrayController& controller)
{
    Core::OperationReturn result("ATTR_VALUE_STATUS_SUCCESS");
    if (!HasArgument(kArrayId)) {
        PublishArgumentStatus("ATTR_VALUE_STATUS_ARGUMENT_MISSING", kArrayId, &result);
    }
    if (!HasArgument(kDriveId)) {
        // The result starts afresh, so when both arguments are missing the caller is told about
        // the drives only.
        result = Core::OperationReturn("ATTR_VALUE_STATUS_SUCCESS");
        PublishArgumentStatus("ATTR_VALUE_STATUS_ARGUMENT_MISSING", kDriveId, &result);
    }
    if (!result.Succeeded()) {
        return result;
    }
    Common::string source;
    std::vector<Common::string> drives;
    // Only absolute-set arguments count. If several source arrays are passed the last one wins,
    // while the drive IDs add up in the order given.
    for (ArgumentList::iterator it = ArgumentsBegin(); it != ArgumentsEnd(); ++it) {
        if (it->first != ACTION_ABSOLUTE_SET) {
            continue;
        }
        if (it->second.first == kArrayId) {
            source = it->second.second.AsString();
        } else if (it->second.first == kDriveId) {
            drives.push_back(it->second.second.AsString());
        }
    }
    DevicePtr self = controller.GetSelf();
    DevicePtr sourceArray = source.empty() ? DevicePtr() : FindArray(self, kUniqueId, source);
    // The drives are checked against the source before anything is made:
    // the array creation does not look at whose drives they are.
    if (!sourceArray) {
        return Failed();
    }
    if (!DrivesFit(drives, Candidates(sourceArray, self, PredictiveSpareRebuildOn(self)))) {
        PublishArgumentStatus("ATTR_VALUE_STATUS_ARGUMENT_INVALID", kDriveId, &result);
        return result;
    }
    Common::shared_ptr<Core::DeviceOperation> create = controller.GetOperation("OPERATION_WRITE_CREATE_ARRAY");
    if (!create) {
        return Failed();
    }
    // The create-array operation takes its drives as unique IDs, one argument for each, so the
    // checked IDs are handed on under that name.
    for (const Common::string& id : drives) {
        create->AddArgument(ACTION_ABSOLUTE_SET, kUniqueId, Core::AttributeValue(id));
    }
    result = controller.PerformOperation(create);
    if (!result.Succeeded()) {
        return result;
    }
    // The array number in the creation result is the only link to the new array, so it is read
    // before the logical drive creations overwrite the result.
    const Common::string number = result.GetAttributeString("ATTR_NAME_ARRAY_NUMBER");
    const Core::Device::ReenumeratePredicate everything;
    // The new array can only be found once the tree has been read again. The source is looked up
    // again as well, rather than relying on the pointer taken before the tree changed.
    controller.Reenumerate(everything);
    DevicePtr made = FindArray(self, "ATTR_NAME_ARRAY_NUMBER", number);
    sourceArray = FindArray(self, kUniqueId, source);
    Common::shared_ptr<Core::DeviceOperation> createDrive =
        made ? made->GetOperation("OPERATION_WRITE_CREATE_LOGICAL_DRIVE") : Common::shared_ptr<Core::DeviceOperation>();
    // From here on the new array exists. A failure in this check or in the loop below returns
    // without removing it or the logical drives already made.
    if (!made || !sourceArray || !createDrive) {
        return Failed();
    }
    static const char* const kCopied[] = {"ATTR_NAME_RAID", "ATTR_NAME_USEABLE_BLOCKS", "ATTR_NAME_STRIPE_SIZE",
                                          "ATTR_NAME_SECTORS", "ATTR_NAME_ARRAY_ACCELERATOR"};
    Core::DeviceList logicalDrives = FindLogicalDrivesBelow(sourceArray);
    // Stops at the first logical drive that cannot be made and returns that failure. A source
    // without logical drives skips the loop, and the result of the array creation stands.
    for (Core::DeviceList::iterator it = logicalDrives.begin(); it != logicalDrives.end() && result.Succeeded(); ++it) {
        for (const char* name : kCopied) {
            createDrive->AddArgument(ACTION_ABSOLUTE_SET, name, Core::AttributeValue((*it)->GetAttributeString(name)));
        }
        result = made->PerformOperation(createDrive);
        if (result.Succeeded()) {
            controller.Reenumerate(everything);
        }
    }
    return result;
}

} // namespace Operations
