/*
 * Turns unassigned drives into arrays and the free space of arrays into logical drives, through
 * three device operations. WriteAutoConfigureStorage creates nothing itself: it looks up the other
 * two by name on the devices and runs them in order, arrays first, because the second step works
 * on the arrays found below the storage system. WriteConfigureUnassignedPhysicalDrive repeats a
 * cycle of picking a drive group, planning it and creating an array; WriteConfigureUnusedSpace
 * repeats logical drive creation with values read from the capability tree. Both loops run until
 * the create operation is no longer offered, so the device tree is their shared state and must be
 * refreshed after each creation. The first failed step or refresh ends the work, and nothing here
 * undoes what was already made.
 */
#include "operations/write/create/auto_configure.h"

#include <string>
#include <unordered_map>
#include <vector>

#include "core/device/device_finder.h"
#include "operations/common/operation_helpers.h"
#include "operations/filters/configuration_filters.h"
#include "operations/filters/logical_drive_filters.h"
#include "schema/deletion/logical_drive_deletion.h"
#include "text/numbers.h"

namespace {

const char* const kSuccess = "ATTR_VALUE_STATUS_SUCCESS";
const char* const kFailure = "ATTR_VALUE_STATUS_FAILURE";
const char* const kRaid = "ATTR_NAME_RAID";
const char* const kAssignSpare = "ATTR_NAME_ASSIGN_SPARE";
const char* const kSpareTrue = "ATTR_VALUE_ASSIGN_SPARE_TRUE";
const char* const kSpareFalse = "ATTR_VALUE_ASSIGN_SPARE_FALSE";
const char* const kUniqueId = "ATTR_NAME_UNIQUE_ID";
const char* const kInterface = "ATTR_NAME_INTERFACE";
const char* const kTotalBlocks = "ATTR_NAME_TOTAL_BLOCKS";
const char* const kAttributeName = "ATTR_NAME_ATTRIBUTE_NAME";
const char* const kDefaultValue = "ATTR_NAME_DEFAULT_VALUE";
const char* const kDefaultTrue = "ATTR_VALUE_DEFAULT_VALUE_TRUE";
const char* const kCreateArray = "OPERATION_WRITE_CREATE_ARRAY";
const char* const kManageSpare = "OPERATION_WRITE_MANAGE_SPARE_DRIVE";
const char* const kCreateLogicalDrive = "OPERATION_WRITE_CREATE_LOGICAL_DRIVE";
const char* const kConfigureUnassigned = "OPERATION_WRITE_CONFIGURE_UNASSIGNED_PHYSICAL_DRIVE";
const char* const kConfigureUnusedSpace = "OPERATION_WRITE_CONFIGURE_UNUSED_SPACE";

typedef Common::shared_ptr<Core::Device> DevicePtr;
typedef Common::shared_ptr<Core::Capability> CapabilityPtr;

const Core::DeviceOperation::EnAction kSet = Core::DeviceOperation::ACTION_ABSOLUTE_SET;

Core::OperationReturn Failure()
{
    return Core::OperationReturn(kFailure);
}

// Class node of a single-valued string argument. Callers hang the offered values below it as
// CapabilityInstance children; a class left without children still appears in the tree and means
// that no value can be chosen.
CapabilityPtr StringClass(const char* name)
{
    return CapabilityPtr(new CapabilityClass(name, "ATTR_VALUE_INSTANCE_TYPE_STRING", "ATTR_VALUE_CARDINALITY_SINGLE",
                                             "ATTR_VALUE_ACTION_ABSOLUTE", "ATTR_VALUE_INSTANCE_RANGE_CLOSED"));
}

// The direct child of the node that is the argument class of that name.
CapabilityPtr ClassOf(const CapabilityPtr& node, const char* name)
{
    // Null in, null out: this lets WriteConfigureUnusedSpace::Visit chain several lookups and test
    // only the last result.
    if (!node) {
        return CapabilityPtr();
    }
    Core::CapabilityFinder finder(node);
    finder.AddAttribute(Core::AttributePair(kAttributeName, Core::AttributeValue(name)));
    return finder.Find();
}

// The child marked as the default value, or null when there is none. Like ClassOf it accepts a
// null node, so the two can be nested freely.
CapabilityPtr DefaultInstance(const CapabilityPtr& node)
{
    if (!node) {
        return CapabilityPtr();
    }
    Core::CapabilityFinder finder(node);
    finder.AddAttribute(Core::AttributePair(kDefaultValue, Core::AttributeValue(kDefaultTrue)));
    return finder.Find();
}

// Devices found from the start whose attribute has the given value. A null start yields an empty
// list, so callers can loop over the result without a check of their own.
Core::DeviceList DevicesBelow(const DevicePtr& start, const char* name, const Core::AttributeValue& value)
{
    Core::DeviceList found;
    if (!start) {
        return found;
    }
    Core::DeviceFinder finder(start);
    finder.AddAttribute(Core::AttributePair(name, value));
    finder.FindAll(found, 2);
    return found;
}

// Copies by length into a std::string, which the standard library can hash as the key of
// NamedDevices.
std::string Text(const Common::string& text)
{
    return std::string(text.c_str(), text.length());
}

// The devices at or below the start by their unique identifier, each list in
// the order a search below the start finds them: one walk answers what a
// search per identifier would.
typedef std::unordered_map<std::string, std::vector<DevicePtr>> NamedDevices;

// The start must not be null; CollectLargestDriveGroup tests the domain before it calls this.
// Devices without a unique identifier are left out, and devices that share one are kept together
// under the same key.
NamedDevices DevicesByUniqueId(const DevicePtr& start)
{
    NamedDevices named;
    Core::DeviceList all;
    Core::DeviceFinder finder(start);
    finder.FindAll(all, 2);
    for (Core::DeviceList::const_iterator it = all.begin(); it != all.end(); ++it) {
        if ((*it)->HasAttribute(kUniqueId)) {
            named[Text((*it)->GetAttributeString(kUniqueId))].push_back(*it);
        }
    }
    return named;
}

// A refresh that went wrong anywhere counts as a failed step.
bool Reenumerated(const DevicePtr& device)
{
    // Covers a failed lookup in the caller too, such as FindStorageSystem returning null: with
    // nothing to refresh, the step counts as failed.
    if (!device) {
        return false;
    }
    const Core::Device::ReenumeratePredicate everything;
    // An empty result list passes the loop below and counts as success.
    const Core::OperationReturnList results = device->Reenumerate(everything);
    for (Core::OperationReturnList::const_iterator it = results.begin(); it != results.end(); ++it) {
        if (!it->Succeeded()) {
            return false;
        }
    }
    return true;
}

// Size as a number, for comparisons by magnitude; where only equality matters the code compares
// the attribute text instead.
std::uint64_t Blocks(Core::Device& drive)
{
    int64_t value = 0;
    StringToInt64(value, drive.GetAttributeString(kTotalBlocks));
    return static_cast<std::uint64_t>(value);
}

// Saturates instead of wrapping: a plain cast would turn 256 drives into 0, and with a count of 0
// GetCapability would offer no level at all.
std::uint8_t CountByte(std::size_t count)
{
    return static_cast<std::uint8_t>(count > 255 ? 255 : count);
}

// The largest number of unassigned drives that share interface and size.
std::uint8_t LargestEqualGroup(const Core::DeviceList& unassigned)
{
    std::size_t largest = 0;
    for (Core::DeviceList::const_iterator it = unassigned.begin(); it != unassigned.end(); ++it) {
        const Common::string interfaceText = (*it)->GetAttributeString(kInterface);
        const Common::string blocks = (*it)->GetAttributeString(kTotalBlocks);
        // Each drive is compared with the whole list, itself included, so a lone drive counts 1.
        // Three drives on one interface with sizes 100, 100 and 200 give counts 2, 2 and 1, hence
        // a largest group of 2. An empty list gives 0.
        std::size_t count = 0;
        for (Core::DeviceList::const_iterator other = unassigned.begin(); other != unassigned.end(); ++other) {
            if ((*other)->GetAttributeString(kInterface) == interfaceText &&
                (*other)->GetAttributeString(kTotalBlocks) == blocks) {
                ++count;
            }
        }
        if (count > largest) {
            largest = count;
        }
    }
    return CountByte(largest);
}

// Performs the device's operation with the arguments, in order.
Core::OperationReturn PerformWith(const DevicePtr& device, const char* name,
                                  const Common::list<Core::DeviceOperation::NamedValue>& arguments)
{
    Common::shared_ptr<Core::DeviceOperation> operation = device->GetOperation(name);
    if (!operation) {
        return Failure();
    }
    // A list rather than a map carries the arguments because one name may occur several times:
    // array creation gets one unique identifier per drive.
    for (Common::list<Core::DeviceOperation::NamedValue>::const_iterator it = arguments.begin(); it != arguments.end();
         ++it) {
        operation->AddArgument(kSet, it->first, it->second);
    }
    return device->PerformOperation(operation);
}

Core::DeviceOperation::NamedValue Named(const char* name, const Common::string& value)
{
    return Core::DeviceOperation::NamedValue(Common::string(name), Core::AttributeValue(value));
}

// Reads an optional argument: the text given as absent stands in when the caller did not set it.
Common::string ArgumentText(const Core::DeviceOperation& operation, const char* name, const char* absent)
{
    return operation.HasArgument(name) ? operation.GetArgumentString(name) : Common::string(absent);
}

// The arrays made so far, then the free space of each: the two steps of
// the automatic configuration.
Core::OperationReturn ConfigureUnassignedDrives(const DevicePtr& domain, const Common::string& raid,
                                                const Common::string& spare)
{
    Core::OperationReturn result(kSuccess);
    // A domain that does not offer the step has nothing to do here. That is success, not failure,
    // so the caller still goes on to the free space of existing arrays.
    if (!domain->HasOperation(kConfigureUnassigned)) {
        return result;
    }
    Common::list<Core::DeviceOperation::NamedValue> arguments;
    arguments.push_back(Named(kRaid, raid));
    arguments.push_back(Named(kAssignSpare, spare));
    result = PerformWith(domain, kConfigureUnassigned, arguments);
    // The next step searches this domain for arrays, so the new ones have to be in the tree before
    // it starts.
    if (result.Succeeded() && !Reenumerated(domain)) {
        result = Failure();
    }
    return result;
}

// Runs the free space operation on the arrays one after the other and stops at the first failure.
// The flag says that unassigned drives are still left after the first step.
Core::OperationReturn ConfigureUnusedSpaceOnArrays(const DevicePtr& domain, const Common::string& raid, bool remaining)
{
    Core::OperationReturn result(kSuccess);
    // The list is taken once, before the loop. The refreshes inside it do not change which arrays
    // are visited, and the shared pointers keep the entries alive meanwhile.
    const Core::DeviceList arrays = DevicesBelow(domain, "ATTR_NAME_TYPE", Core::AttributeValue("ATTR_VALUE_TYPE_ARRAY"));
    for (Core::DeviceList::const_iterator it = arrays.begin(); it != arrays.end() && result.Succeeded(); ++it) {
        if (!(*it)->HasOperation(kConfigureUnusedSpace)) {
            // An array made by the first step exists on the controller only
            // with a logical drive: one that cannot take any is a failure,
            // with the reason, not an array passed over.
            if (FindLogicalDrivesBelow(*it).empty()) {
                result = Failure();
                const Common::shared_ptr<Core::AttributeSource> refusal =
                    (*it)->GetUnavailableOperation(kConfigureUnusedSpace);
                // Hands the array's own reason to the caller, who would otherwise see only a bare
                // failure.
                if (refusal && refusal->HasAttribute("ATTR_NAME_UNAVAILABLE_REASON")) {
                    Core::AttributePublisher::PublishAttribute(
                        result, Core::AttributePair("ATTR_NAME_OPERATION_FAILURE_REASON",
                                                    refusal->GetAttribute("ATTR_NAME_UNAVAILABLE_REASON")));
                }
            }
            // Serves both cases: an array that already has logical drives is skipped with the
            // result still successful, while the failure set above ends the loop at its condition.
            continue;
        }
        Common::list<Core::DeviceOperation::NamedValue> arguments;
        // WriteConfigureUnusedSpace::Visit takes the array's default level when the requested text
        // matches no offered level. "Any" is none of the level names used here, so it leaves the
        // choice to that default.
        arguments.push_back(Named(kRaid, remaining ? Common::string("Any") : raid));
        result = PerformWith(*it, kConfigureUnusedSpace, arguments);
        if (result.Succeeded() && !Reenumerated(domain)) {
            result = Failure();
        }
    }
    return result;
}

// Neither free space nor unassigned drives: the reason is the drives'.
class WriteAutoConfigureStorageFilter : public Core::Filter {
private:
    Core::FilterReturn pApplyImpl(Common::shared_ptr<Core::Device> device) override
    {
        FilterConfigureUnusedSpace unusedSpace;
        Core::FilterReturn result = unusedSpace.Apply(device);
        // Either kind of room is enough. The second filter runs only when the first refuses, and
        // its answer then replaces the first one, reason included.
        if (!result.IsAvailable()) {
            FilterConfigureUnassignedPhysicalDrive unassigned;
            result = unassigned.Apply(device);
        }
        return result;
    }
};

// Caching arrays and arrays that hold no data take no automatic volume.
class FilterWriteConfigureUnusedSpace : public Core::Filter {
private:
    Core::FilterReturn pApplyImpl(Common::shared_ptr<Core::Device> device) override
    {
        Core::FilterReturn result;
        if (device && device->HasAttributeValue("ATTR_NAME_ARRAY_TYPE", "ATTR_VALUE_ARRAY_TYPE_CACHE")) {
            result.SetUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_UNSUPPORTED_FOR_THIS_DRIVE_TYPE");
            return result;
        }
        FilterIsDataLogicalDevice dataDevice(false);
        result = dataDevice.Apply(device);
        // Free space is examined only for an array that passed the data test; otherwise the
        // refusal of that test is kept as the reason.
        if (result.IsAvailable()) {
            FilterConfigureUnusedSpace unusedSpace;
            result = unusedSpace.Apply(device);
        }
        return result;
    }
};

} // namespace

// Picks the level to preselect for a number of equal drives. With parity and dual support, 1 gives
// RAID 0, 2 gives RAID 1, 3 gives RAID 5 and 4 or more give RAID 6; without dual support 4 or more
// stay at RAID 5. A count of 0 is treated like 3.
const char* DefaultRaidForDriveCount(std::uint8_t count, bool parity, bool dual)
{
    const char* raid = "ATTR_VALUE_RAID_5";
    if (count == 1) {
        raid = "ATTR_VALUE_RAID_0";
    } else if (count == 2) {
        raid = "ATTR_VALUE_RAID_1";
    } else if (count >= 4 && dual) {
        raid = "ATTR_VALUE_RAID_6";
    }
    // Counts 1 and 2 already chose a level without parity and must keep it. For the others a
    // controller without parity support overrides the choice: 3 drives fall back to RAID 1 and 4
    // to RAID 10, even if dual was set.
    const bool parityLevel = count == 0 || count >= 3;
    if (!parity && parityLevel) {
        raid = count >= 4 ? "ATTR_VALUE_RAID_10" : "ATTR_VALUE_RAID_1";
    }
    return raid;
}

// Smallest number of drives a level needs. It decides which levels are offered and whether
// PlanArrayDrives may take a spare or trim the group.
std::uint8_t MinimumDrivesForRaid(const Common::string& raid)
{
    struct Row {
        const char* raid;
        std::uint8_t minimum;
    };
    static const Row kRows[] = {
        {"ATTR_VALUE_RAID_0", 1},  {"ATTR_VALUE_RAID_1", 2},  {"ATTR_VALUE_RAID_10", 4}, {"ATTR_VALUE_RAID_1E", 3},
        {"ATTR_VALUE_RAID_5", 3},  {"ATTR_VALUE_RAID_50", 6}, {"ATTR_VALUE_RAID_51", 6}, {"ATTR_VALUE_RAID_6", 4},
        {"ATTR_VALUE_RAID_60", 8}, {"ATTR_VALUE_RAID_61", 8},
    };
    for (const Row& row : kRows) {
        if (raid == row.raid) {
            return row.minimum;
        }
    }
    // A level outside the table counts as needing one drive. PlanArrayDrives has no trimming rule
    // for such a level either, so it keeps the whole group apart from a possible spare.
    return 1;
}

// Chooses the drives for the next array: usable ones of a single interface that share the largest
// size. From sizes 100, 200 and 200 it returns the two of 200; the drive of 100 is left for a
// later pass of the loop in WriteConfigureUnassignedPhysicalDrive::Visit. An empty list means that
// no array can be planned.
Core::DeviceList CollectLargestDriveGroup(Common::shared_ptr<Core::Device> domain, Common::shared_ptr<Core::Device> device)
{
    Core::DeviceList group;
    Common::shared_ptr<Core::DeviceOperation> createArray =
        device ? device->GetOperation(kCreateArray) : Common::shared_ptr<Core::DeviceOperation>();
    if (!domain || !createArray) {
        return group;
    }
    const CapabilityPtr interfaces = ClassOf(createArray->GetCapability(device), kInterface);
    if (!interfaces) {
        return group;
    }
    // The capability lists every unassigned drive of each interface; a
    // failed one would make an array that takes no logical drive, so the
    // group comes from the first interface with a usable drive.
    Core::DeviceList candidates;
    NamedDevices named;
    // The test for empty candidates ends the search at the first interface that yields a drive, so
    // drives of different interfaces are not mixed in one array.
    for (Core::CapabilityList::iterator offered = interfaces->ChildrenBegin();
         offered != interfaces->ChildrenEnd() && candidates.empty(); ++offered) {
        const CapabilityPtr ids = ClassOf(*offered, kUniqueId);
        if (!ids) {
            continue;
        }
        // Built only when an interface lists identifiers, then reused for the following
        // interfaces, which saves a tree walk for each drive.
        if (named.empty()) {
            named = DevicesByUniqueId(domain);
        }
        for (Core::CapabilityList::iterator it = ids->ChildrenBegin(); it != ids->ChildrenEnd(); ++it) {
            const NamedDevices::const_iterator found = named.find(Text((*it)->GetAttribute(kUniqueId).AsString()));
            // An identifier that the capability lists but the walk did not meet is passed over.
            if (found == named.end()) {
                continue;
            }
            // The map was filled from devices of any type, so one identifier may lead to several;
            // each has to pass the usability test on its own.
            for (const DevicePtr& drive : found->second) {
                if (IsDriveUsableForNewArray(*drive, domain)) {
                    candidates.push_back(drive);
                }
            }
        }
    }
    // The lines below take the first entry as the largest size, so this order has to put the
    // highest block count in front.
    SortDevices(candidates.begin(), candidates.end(), AttributeNumberOrder(kTotalBlocks, 1));
    if (candidates.empty()) {
        return group;
    }
    const Common::string largest = (*candidates.begin())->GetAttributeString(kTotalBlocks);
    for (Core::DeviceList::const_iterator it = candidates.begin(); it != candidates.end(); ++it) {
        if ((*it)->GetAttributeString(kTotalBlocks) == largest) {
            group.push_back(*it);
        }
    }
    return group;
}

// Splits a group into data drives and spares. Both output lists are overwritten. The group must
// not be empty: the caller checks that, and the drives are expected to share interface and size,
// as CollectLargestDriveGroup returns them. Drives that end up in neither list stay unassigned and
// can be picked in a later pass.
void PlanArrayDrives(Common::shared_ptr<Core::Device> domain, const Core::DeviceList& group, const Common::string& raid,
                     const Common::string& spare, Core::DeviceList& data, Core::DeviceList& spares)
{
    data = group;
    spares.clear();
    const std::uint8_t minimum = MinimumDrivesForRaid(raid);
    // RAID 0 has no redundancy from which a spare could be rebuilt, and a group of one or two
    // drives is left whole, so in these cases the spare request has no effect.
    if (spare == kSpareTrue && data.size() >= 3 && raid != "ATTR_VALUE_RAID_0") {
        Core::Device& first = **data.begin();
        const Common::string interfaceText = first.GetAttributeString(kInterface);
        // The first drive stands for the group, whose drives are equal in size.
        const std::uint64_t size = Blocks(first);
        Core::DeviceFinder finder(domain);
        finder.AddAttribute(Core::AttributePair("ATTR_NAME_TYPE", Core::AttributeValue("ATTR_VALUE_TYPE_PHYSICAL_DRIVE")));
        finder.AddAttribute(Core::AttributePair("ATTR_NAME_DRIVE_TYPE", Core::AttributeValue("ATTR_VALUE_DRIVE_TYPE_SPARE")));
        finder.AddAttribute(Core::AttributePair(kInterface, Core::AttributeValue(interfaceText)));
        Core::DeviceList existing;
        finder.FindAll(existing, 2);
        for (Core::DeviceList::const_iterator it = existing.begin(); it != existing.end(); ++it) {
            // A spare has to hold the full content of the drive it replaces, so a smaller one is
            // of no use. Every existing spare that is large enough is added, not just one.
            if (Blocks(**it) >= size) {
                spares.push_back(*it);
            }
        }
        // With no existing spare to reuse, one drive of the group is given up, but only if the
        // level keeps its minimum. For RAID 5, four drives become three plus a spare, while three
        // drives stay together without one.
        if (spares.empty() && minimum < data.size()) {
            spares.push_back(*data.begin());
            data.pop_front();
        }
    }
    // At or below the minimum there is nothing to trim, and a group that is too small is passed on
    // as it is.
    if (data.size() <= minimum) {
        return;
    }
    std::size_t keep = data.size();
    if (raid == "ATTR_VALUE_RAID_1") {
        // Five drives asked for as RAID 1 give one pair now; the other three wait for the next
        // pass.
        keep = 2;
    } else if (raid == "ATTR_VALUE_RAID_10") {
        // Mirrored pairs need an even number, so five drives become four.
        keep = data.size() % 2 != 0 ? data.size() - 1 : data.size();
    } else if (raid == "ATTR_VALUE_RAID_1E") {
        // Keeps an odd number, so four drives become three; an even count is left to RAID 10.
        keep = data.size() % 2 == 0 ? data.size() - 1 : data.size();
    } else if (raid == "ATTR_VALUE_RAID_5") {
        // Caps one array at 15 data drives: of 17, two are left over for a further array.
        keep = data.size() > 15 ? 15 : data.size();
    }
    // Trims from the back. This only takes drives out of the plan and does not touch the devices.
    while (data.size() > keep) {
        Core::DeviceList::iterator last = data.end();
        --last;
        data.erase(last);
    }
}

// Creates the array first and attaches the spares in a second operation, since that one is offered
// by the array itself. If the spare step fails, the result is a failure although the array already
// exists.
Core::OperationReturn CreateArrayWithSpares(Common::shared_ptr<Core::Device> device, const Core::DeviceList& data,
                                            const Core::DeviceList& spares)
{
    Common::list<Core::DeviceOperation::NamedValue> dataIds;
    for (Core::DeviceList::const_iterator it = data.begin(); it != data.end(); ++it) {
        dataIds.push_back(Named(kUniqueId, (*it)->GetAttributeString(kUniqueId)));
    }
    Core::OperationReturn result = PerformWith(device, kCreateArray, dataIds);
    // Without spares the result of the creation is final, and the search for the new array is
    // skipped.
    if (!result.Succeeded() || spares.empty()) {
        return result;
    }
    Core::DeviceFinder finder(device);
    finder.AddAttribute(Core::AttributePair("ATTR_NAME_TYPE", Core::AttributeValue("ATTR_VALUE_TYPE_ARRAY")));
    // The number published in the creation result is what tells the new array from those that were
    // there before.
    finder.AddAttribute(Core::AttributePair("ATTR_NAME_ARRAY_NUMBER",
                                            Core::AttributeValue(result.GetAttributeString("ATTR_NAME_ARRAY_NUMBER"))));
    const DevicePtr array = finder.Find(2);
    // A new array that does not take spares would leave the request unmet.
    if (!array || !Reenumerated(array) || !array->HasOperation(kManageSpare)) {
        return Failure();
    }
    Common::list<Core::DeviceOperation::NamedValue> spareIds;
    for (Core::DeviceList::const_iterator it = spares.begin(); it != spares.end(); ++it) {
        spareIds.push_back(Named(kUniqueId, (*it)->GetAttributeString(kUniqueId)));
    }
    return PerformWith(array, kManageSpare, spareIds);
}

namespace Operations {

WriteAutoConfigureStorage::WriteAutoConfigureStorage() : Core::DeviceOperation(7) {}

Common::string WriteAutoConfigureStorage::GetName() const
{
    return "OPERATION_WRITE_AUTO_CONFIGURE_STORAGE";
}

std::int32_t WriteAutoConfigureStorage::GetKind() const
{
    return KIND_WRITE;
}

Common::shared_ptr<Core::Filter> WriteAutoConfigureStorage::pFilterImpl() const
{
    return Common::shared_ptr<Core::Filter>(new WriteAutoConfigureStorageFilter());
}

// Has no tree of its own but borrows that of the step that would run first: the unassigned drives
// if the device offers that operation, otherwise the first array with data drives and free space
// to configure. If neither exists, or the device is null, an empty capability is returned.
Common::shared_ptr<Core::Capability> WriteAutoConfigureStorage::GetCapability(Common::shared_ptr<Core::Device> device)
{
    if (device && device->HasOperation(kConfigureUnassigned)) {
        Common::shared_ptr<Core::DeviceOperation> unassigned = device->GetOperation(kConfigureUnassigned);
        if (unassigned) {
            return unassigned->GetCapability(device);
        }
    }
    const Core::DeviceList arrays = DevicesBelow(device, "ATTR_NAME_TYPE", Core::AttributeValue("ATTR_VALUE_TYPE_ARRAY"));
    for (Core::DeviceList::const_iterator it = arrays.begin(); it != arrays.end(); ++it) {
        Schema::Array* array = dynamic_cast<Schema::Array*>(it->get());
        // The cast gives null for a device that is not a Schema::Array, and a drive map without
        // set bits means an array without data drives. Both are passed over.
        if (array == nullptr || array->GetDataDriveMap().CountSetBits() == 0 || !(*it)->HasOperation(kConfigureUnusedSpace)) {
            continue;
        }
        Common::shared_ptr<Core::DeviceOperation> unusedSpace = (*it)->GetOperation(kConfigureUnusedSpace);
        if (unusedSpace) {
            return unusedSpace->GetCapability(*it);
        }
    }
    return Common::shared_ptr<Core::Capability>(new Core::Capability());
}

// Shared body of the two typed overloads. Whichever device the request came in on, the work is
// done from its storage system, because the arrays are searched below that.
Core::OperationReturn WriteAutoConfigureStorage::Visit(Core::Device& device)
{
    const Common::string raid = GetArgumentString(kRaid);
    const Common::string spare = ArgumentText(*this, kAssignSpare, kSpareFalse);
    const DevicePtr domain = FindStorageSystem(device.GetSelf());
    if (!domain) {
        return Failure();
    }
    Core::OperationReturn result = ConfigureUnassignedDrives(domain, raid, spare);
    if (result.Succeeded()) {
        FilterConfigureUnassignedPhysicalDrive unassigned;
        // Has to be asked after the first step, which uses up unassigned drives; asked earlier, it
        // would report drives that are now in arrays.
        const bool remaining = unassigned.Apply(domain).IsAvailable();
        result = ConfigureUnusedSpaceOnArrays(domain, raid, remaining);
    }
    return result;
}

Core::OperationReturn WriteAutoConfigureStorage::Visit(Schema::StorageSystem& device)
{
    // The cast selects the overload for Core::Device. Without it the call would resolve to this
    // same method and recurse without end.
    return Visit(static_cast<Core::Device&>(device));
}

Core::OperationReturn WriteAutoConfigureStorage::Visit(Schema::ArrayController& device)
{
    // As above, the cast is what leads to the shared body instead of back to this overload.
    return Visit(static_cast<Core::Device&>(device));
}

WriteConfigureUnassignedPhysicalDrive::WriteConfigureUnassignedPhysicalDrive() : Core::DeviceOperation(7) {}

// Must stay equal to kConfigureUnassigned, the name under which WriteAutoConfigureStorage looks
// this operation up.
Common::string WriteConfigureUnassignedPhysicalDrive::GetName() const
{
    return "OPERATION_WRITE_CONFIGURE_UNASSIGNED_PHYSICAL_DRIVE";
}

std::int32_t WriteConfigureUnassignedPhysicalDrive::GetKind() const
{
    return KIND_WRITE;
}

Common::shared_ptr<Core::Filter> WriteConfigureUnassignedPhysicalDrive::pFilterImpl() const
{
    return Common::shared_ptr<Core::Filter>(new FilterConfigureUnassignedPhysicalDrive());
}

// Offers the levels that the largest group of equal drives allows. With four drives, parity and no
// dual parity these are RAID 0, 1, 10 and 5, with RAID 5 as the default; RAID 1 and RAID 5 also
// carry the spare choice, RAID 10 does not.
Common::shared_ptr<Core::Capability>
WriteConfigureUnassignedPhysicalDrive::GetCapability(Common::shared_ptr<Core::Device> device)
{
    Common::shared_ptr<Core::Capability> root(new Core::Capability());
    const CapabilityPtr raidClass = StringClass(kRaid);
    root->AddChild(raidClass);
    const DevicePtr domain = device ? FindStorageSystem(device) : device;
    Core::DeviceFinder controllers(domain);
    controllers.AddAttribute(Core::AttributePair("ATTR_NAME_TYPE", Core::AttributeValue("ATTR_VALUE_TYPE_ARRAY_CONTROLLER")));
    // The search runs only with a domain; a null device thus ends at the null controller below and
    // returns the level class without children.
    const DevicePtr controllerDevice = domain ? controllers.Find(2) : DevicePtr();
    Schema::ArrayController* controller =
        controllerDevice ? dynamic_cast<Schema::ArrayController*>(controllerDevice.get()) : nullptr;
    // Without a controller to ask about parity, no level is offered.
    if (controller == nullptr) {
        return root;
    }
    // Only the drives an array can be made of decide the levels offered.
    const std::uint8_t group = LargestEqualGroup(UsableUnassignedDrives(domain));
    const bool parity = controller->IsRaid5Supported();
    // The controller read publishes dual parity as a public fact.
    const bool dual = controller->HasAttributeValue("ATTR_NAME_IS_ZFR_SUPPORTED", "ATTR_VALUE_IS_ZFR_SUPPORTED_TRUE");
    const Common::string defaultRaid = DefaultRaidForDriveCount(group, parity, dual);
    struct Level {
        const char* raid;
        bool offered;
        bool spareChoice;
    };
    const Level levels[] = {
        {"ATTR_VALUE_RAID_0", true, false},
        {"ATTR_VALUE_RAID_1", true, true},
        {"ATTR_VALUE_RAID_10", true, true},
        {"ATTR_VALUE_RAID_5", parity, true},
        {"ATTR_VALUE_RAID_6", parity && dual, true},
    };
    for (const Level& level : levels) {
        const std::uint8_t minimum = MinimumDrivesForRaid(level.raid);
        // A group of 0, when no drive is usable, is below every minimum in the table, so no level
        // is added.
        if (!level.offered || group < minimum) {
            continue;
        }
        const CapabilityPtr instance(
            new CapabilityInstance(Core::AttributeValue(level.raid), defaultRaid == level.raid, false));
        // One drive has to be free for the spare with the minimum still met: RAID 10 needs five
        // drives for this choice, RAID 5 needs four. The group is at least the minimum here, so
        // the subtraction cannot go below zero.
        if (level.spareChoice && group - 1 >= minimum) {
            const CapabilityPtr spareClass = StringClass(kAssignSpare);
            spareClass->AddChild(CapabilityPtr(new CapabilityInstance(Core::AttributeValue(kSpareTrue), true, false)));
            spareClass->AddChild(CapabilityPtr(new CapabilityInstance(Core::AttributeValue(kSpareFalse), false, false)));
            instance->AddChild(spareClass);
        }
        raidClass->AddChild(instance);
    }
    return root;
}

// Makes one array per pass until the device stops offering array creation. For RAID 5 without
// spares, 17 equal drives are planned as 15 in the first pass and the remaining two in the second.
Core::OperationReturn WriteConfigureUnassignedPhysicalDrive::Visit(Core::Device& device)
{
    Core::OperationReturn result(kSuccess);
    const Common::string raid = GetArgumentString(kRaid);
    // An omitted spare argument counts as a request without spares.
    const Common::string spare = ArgumentText(*this, kAssignSpare, kSpareFalse);
    const DevicePtr self = device.GetSelf();
    const DevicePtr domain = FindStorageSystem(self);
    if (!domain) {
        return Failure();
    }
    while (result.Succeeded() && self->HasOperation(kCreateArray)) {
        const Core::DeviceList group = CollectLargestDriveGroup(domain, self);
        // Array creation offered with no drive to take: a failure, not an
        // endless pass.
        if (group.empty()) {
            result = Failure();
            break;
        }
        Core::DeviceList data;
        Core::DeviceList spares;
        PlanArrayDrives(domain, group, raid, spare, data, spares);
        result = CreateArrayWithSpares(self, data, spares);
        // Refreshes the whole domain so that the loop condition and the next drive search see the
        // drives just used as taken. Going on with a stale tree could plan the same drives again.
        if (result.Succeeded() && !Reenumerated(domain)) {
            result = Failure();
        }
    }
    return result;
}

Core::OperationReturn WriteConfigureUnassignedPhysicalDrive::Visit(Schema::StorageSystem& device)
{
    return Visit(static_cast<Core::Device&>(device));
}

Core::OperationReturn WriteConfigureUnassignedPhysicalDrive::Visit(Schema::ArrayController& device)
{
    return Visit(static_cast<Core::Device&>(device));
}

WriteConfigureUnusedSpace::WriteConfigureUnusedSpace() : Core::DeviceOperation(7) {}

// Must stay equal to kConfigureUnusedSpace, by which the automatic configuration finds this
// operation on an array.
Common::string WriteConfigureUnusedSpace::GetName() const
{
    return "OPERATION_WRITE_CONFIGURE_UNUSED_SPACE";
}

std::int32_t WriteConfigureUnusedSpace::GetKind() const
{
    return KIND_WRITE;
}

Common::shared_ptr<Core::Filter> WriteConfigureUnusedSpace::pFilterImpl() const
{
    return Common::shared_ptr<Core::Filter>(new FilterWriteConfigureUnusedSpace());
}

// Copies just the levels, with their default mark, out of the array's logical drive creation
// capability. The deeper choices such as stripe size are not offered, since Visit settles them
// from the defaults.
Common::shared_ptr<Core::Capability> WriteConfigureUnusedSpace::GetCapability(Common::shared_ptr<Core::Device> device)
{
    Common::shared_ptr<Core::Capability> root(new Core::Capability());
    const CapabilityPtr raidClass = StringClass(kRaid);
    root->AddChild(raidClass);
    Common::shared_ptr<Core::DeviceOperation> create =
        device ? device->GetOperation(kCreateLogicalDrive) : Common::shared_ptr<Core::DeviceOperation>();
    const CapabilityPtr levels = create ? ClassOf(create->GetCapability(device), kRaid) : CapabilityPtr();
    if (!levels) {
        return root;
    }
    for (Core::CapabilityList::iterator it = levels->ChildrenBegin(); it != levels->ChildrenEnd(); ++it) {
        raidClass->AddChild(CapabilityPtr(new CapabilityInstance(
            (*it)->GetAttribute(kRaid), (*it)->HasAttributeValue(kDefaultValue, kDefaultTrue), false)));
    }
    return root;
}

// Creates logical drives on the array until creation is no longer offered, each as large as the
// capability allows. The level comes from the argument; the other geometry values are read from
// the default branch of the capability tree.
Core::OperationReturn WriteConfigureUnusedSpace::Visit(Schema::Array& array)
{
    Core::OperationReturn result(kSuccess);
    const Common::string raid = GetArgumentString(kRaid);
    const DevicePtr self = array.GetSelf();
    while (result.Succeeded() && self->HasOperation(kCreateLogicalDrive)) {
        // Fetched again in each pass: the arguments are added to this object, and the capability
        // has to reflect the space left after the previous creation.
        Common::shared_ptr<Core::DeviceOperation> create = self->GetOperation(kCreateLogicalDrive);
        const CapabilityPtr levels = ClassOf(create ? create->GetCapability(self) : CapabilityPtr(), kRaid);
        CapabilityPtr level;
        if (levels) {
            Core::CapabilityFinder finder(levels);
            finder.AddAttribute(Core::AttributePair(kRaid, Core::AttributeValue(raid)));
            level = finder.Find();
        }
        // The requested level may not be possible on this array, or may be a text such as "Any";
        // the default level is then used. If there are no levels at all, this stays null and the
        // size check below turns it into a failure.
        if (!level) {
            level = DefaultInstance(levels);
        }
        // The levels with parity groups put their class above the stripe
        // sizes: its default count is passed on and the walk goes on below it.
        const CapabilityPtr groups = ClassOf(level, "ATTR_NAME_PARITY_GROUP_COUNT");
        const CapabilityPtr group = DefaultInstance(groups);
        // Whether the parity class exists decides where to go on, not whether it has a default. A
        // class without a default leads to null here and so to a failure, instead of silently
        // dropping the parity group count.
        const CapabilityPtr stripe = DefaultInstance(ClassOf(groups ? group : level, "ATTR_NAME_STRIPE_SIZE"));
        const CapabilityPtr sectors = DefaultInstance(ClassOf(stripe, "ATTR_NAME_SECTORS"));
        const CapabilityPtr size = ClassOf(sectors, "ATTR_NAME_USEABLE_BLOCKS");
        // This one test vouches for the whole chain: a size can only be found if the create
        // operation, level, stripe and sectors were found too, so they are used below without
        // further checks.
        if (!size || !size->HasAttribute("ATTR_NAME_MAXIMUM_VALUE")) {
            // Nothing created rather than a volume of guessed geometry.
            result = Failure();
            break;
        }
        // Passes the value of the level actually found, which differs from the requested text
        // after a fallback to the default.
        create->AddArgument(kSet, kRaid, level->GetAttribute(kRaid));
        if (group) {
            create->AddArgument(kSet, "ATTR_NAME_PARITY_GROUP_COUNT", group->GetAttribute("ATTR_NAME_PARITY_GROUP_COUNT"));
        }
        create->AddArgument(kSet, "ATTR_NAME_STRIPE_SIZE", stripe->GetAttribute("ATTR_NAME_STRIPE_SIZE"));
        create->AddArgument(kSet, "ATTR_NAME_SECTORS", sectors->GetAttribute("ATTR_NAME_SECTORS"));
        // Taking the maximum uses as much of the free space as one logical drive can, which keeps
        // the number of passes low.
        create->AddArgument(kSet, "ATTR_NAME_USEABLE_BLOCKS", size->GetAttribute("ATTR_NAME_MAXIMUM_VALUE"));
        create->AddArgument(kSet, "ATTR_NAME_ARRAY_ACCELERATOR", Core::AttributeValue("ATTR_VALUE_ARRAY_ACCELERATOR_ENABLED"));
        result = self->PerformOperation(create);
        // Refreshes from the storage system, not just the array, so that the loop condition is
        // judged on the new state. A storage system that cannot be found counts as a failed
        // refresh.
        if (result.Succeeded() && !Reenumerated(FindStorageSystem(self))) {
            result = Failure();
        }
    }
    return result;
}

} // namespace Operations
