/*
 * Checks that two arrays hold matching mirror halves and then sends the commands that unite them.
 * WriteJoinArrayFilter lets an array through when its state allows a join and GetCapability finds
 * at least one partner array in the storage system. Visit consults the same GetCapability to vet
 * the array named in its arguments. Both sides sort logical drives by data offset and compare them
 * index by index, so the position in the sorted lists is what makes a pair. Visit sends no join
 * until its checks are over, then senses, edits and sends back one record per pair.
 */
#include "operations/write/transform/join_array.h"

#include <vector>

#include "command/bmic/controller_commands.h"
#include "command/bmic/drive_map.h"
#include "command/bmic/traits.h"
#include "common/convert.h"
#include "core/device/device_finder.h"
#include "operations/common/operation_helpers.h"
#include "operations/filters/logical_drive_filters.h"
#include "operations/filters/transformation_filters.h"
#include "operations/write/controller/capability_mask.h"
#include "operations/write/create/logical_drive_record.h"
#include "operations/write/transform/split_mirror_pair.h"
#include "schema/command/command_sender.h"
#include "schema/drive/logical_drive.h"
#include "schema/filters/controller_filters.h"

namespace {

typedef Common::shared_ptr<Core::Device> DevicePtr;
typedef std::vector<DevicePtr> Drives;

const char* const kUniqueId = "ATTR_NAME_UNIQUE_ID";
const char* const kExpose = "ATTR_NAME_EXPOSE_JOIN_VOLUME";
const char* const kExposeTrue = "ATTR_VALUE_EXPOSE_JOIN_VOLUME_TRUE";
const char* const kOk = "ATTR_VALUE_STATUS_OK";

bool Striped(const DevicePtr& drive)
{
    return drive->HasAttributeValue("ATTR_NAME_RAID", "ATTR_VALUE_RAID_0");
}

bool Mirrored(const DevicePtr& drive)
{
    return drive->HasAttributeValue("ATTR_NAME_RAID", "ATTR_VALUE_RAID_1") ||
           drive->HasAttributeValue("ATTR_NAME_RAID", "ATTR_VALUE_RAID_10");
}

// The domain's own fact, else its first array controller's.
bool NWayMirroring(const DevicePtr& domain)
{
    static const char* const kName = "ATTR_NAME_NWAY_MIRRORING_SUPPORTED";
    static const char* const kTrue = "ATTR_VALUE_NWAY_MIRRORING_SUPPORTED_TRUE";
    if (!domain) {
        return false;
    }
    if (domain->HasPrivateAttributeValue(kName, kTrue)) {
        return true;
    }
    DevicePtr controller = FindArrayController(domain);
    return controller && controller->HasPrivateAttributeValue(kName, kTrue);
}

Drives OrderedLogicalDrives(const DevicePtr& array)
{
    return LogicalDrivesByDataOffset(array);
}

// The link must hold in both directions: if the drives have signatures A and B, the first has to
// name B as its other and the second has to name A. A match on one side alone is refused.
bool Partners(const DevicePtr& a, const DevicePtr& b)
{
    return a->GetAttributeString("ATTR_NAME_SIGNATURE") == b->GetAttributeString("ATTR_NAME_SIGNATURE_OTHER") &&
           b->GetAttributeString("ATTR_NAME_SIGNATURE") == a->GetAttributeString("ATTR_NAME_SIGNATURE_OTHER");
}

// An attribute missing from either drive counts as a difference, so two drives that both lack a
// stripe size do not match.
bool SameText(const DevicePtr& a, const DevicePtr& b, const char* name)
{
    return a->HasAttribute(name) && b->HasAttribute(name) && a->GetAttributeString(name) == b->GetAttributeString(name);
}

// Every pair of the two lists may be joined: the capability's test of a
// candidate array.
bool ArraysMatch(const DevicePtr& domain, const Drives& mine, const Drives& theirs)
{
    // Two empty lists have equal sizes, so emptiness is tested on its own; without that, two
    // arrays with no logical drives would count as a match.
    if (mine.empty() || mine.size() != theirs.size()) {
        return false;
    }
    for (std::size_t i = 0; i < mine.size(); ++i) {
        const DevicePtr& p = mine[i];
        const DevicePtr& q = theirs[i];
        // Partners are not searched for, they must already stand at the same index. One pair that
        // differs in status, stripe size, sectors, accelerator or data offset rules out the whole
        // candidate, because a join covers each logical drive of the array.
        if (!Partners(p, q) || !p->HasAttributeValue("ATTR_NAME_STATUS", kOk) ||
            !q->HasAttributeValue("ATTR_NAME_STATUS", kOk) || !IsJoinCompatiblePair(domain, p, q) ||
            !SameText(p, q, "ATTR_NAME_STRIPE_SIZE") || !SameText(p, q, "ATTR_NAME_SECTORS") ||
            !SameText(p, q, "ATTR_NAME_ARRAY_ACCELERATOR") || !SameText(p, q, "ATTR_NAME_DATA_OFFSET")) {
            return false;
        }
    }
    return true;
}

// The classes built here are single choices: the target array, the carrier within a pair, and
// whether to expose the joined volume.
Common::shared_ptr<Core::Capability> NewClass(const char* name, const char* type)
{
    return Common::shared_ptr<Core::Capability>(new CapabilityClass(
        name, type, "ATTR_VALUE_CARDINALITY_SINGLE", "ATTR_VALUE_ACTION_ABSOLUTE", "ATTR_VALUE_INSTANCE_RANGE_CLOSED"));
}

Common::shared_ptr<Core::Capability> NewInstance(const Core::AttributeValue& value, bool isDefault)
{
    return Common::shared_ptr<Core::Capability>(new CapabilityInstance(value, isDefault, false));
}

// Whether the capability's target class offers the array.
bool Offers(const Common::shared_ptr<Core::Capability>& root, const DevicePtr& target)
{
    const Common::string id = target->GetAttributeString(kUniqueId);
    for (Core::CapabilityList::iterator c = root->ChildrenBegin(); c != root->ChildrenEnd(); ++c) {
        // The root also holds the expose class, whose instances are not arrays, so it is passed
        // over. The search stops at the direct instances of the unique id class; the logical drive
        // ids nested below each array are not taken for targets.
        if (!((*c)->GetAttributeString("ATTR_NAME_ATTRIBUTE_NAME") == kUniqueId)) {
            continue;
        }
        for (Core::CapabilityList::iterator i = (*c)->ChildrenBegin(); i != (*c)->ChildrenEnd(); ++i) {
            if ((*i)->GetAttributeString(kUniqueId) == id) {
                return true;
            }
        }
    }
    return false;
}

// Replaces the whole result, so the success status it started with is gone, and attaches the
// reason to the new one.
void Failed(Core::OperationReturn& result, const char* reason)
{
    result = Core::OperationReturn("ATTR_VALUE_STATUS_FAILED");
    Core::AttributePublisher::PublishAttribute(
        result, Core::AttributePair("ATTR_NAME_OPERATION_FAILURE_REASON", Core::AttributeValue(reason)));
}

// Compares the device objects and not their ids, so a drive counts as contained when it is the
// very object held in the list.
bool Contains(const Drives& drives, const DevicePtr& drive)
{
    for (const DevicePtr& d : drives) {
        if (d.get() == drive.get()) {
            return true;
        }
    }
    return false;
}

} // namespace

// A null array gives an empty list, which the callers here treat as nothing to join. The sort is
// what the pairing by index rests on; changing its key would pair the wrong halves.
std::vector<Common::shared_ptr<Core::Device>> LogicalDrivesByDataOffset(Common::shared_ptr<Core::Device> array)
{
    Core::DeviceList found;
    if (array) {
        Core::DeviceFinder finder(array);
        finder.AddAttribute(Core::AttributePair("ATTR_NAME_TYPE", Core::AttributeValue("ATTR_VALUE_TYPE_LOGICAL_DRIVE")));
        finder.FindAll(found, 2);
        Common::sort(found.begin(), found.end(), NumericAttributeCompare("ATTR_NAME_DATA_OFFSET", 0));
    }
    return Drives(found.begin(), found.end());
}

bool MakeJoinRecord(BMICDevice& face, LogicalDriveConfigPointer& record, const PhysicalDriveMap& joined,
                    std::uint16_t partner, bool mirrored)
{
    DriveAssignmentMapView drives(face, record);
    drives.SetBitsFrom(joined);
    // This test comes before the fields below are put, so a record without the two-byte partner
    // field, or one that cannot take the drive map, is given up early. The record must not be sent
    // after a false return; Visit stops at that point.
    if (LogicalDriveRecord::At(record, "wOtherVolumeDriveNumber", 2) == nullptr || !drives.WriteTo(record)) {
        return false;
    }
    const std::uint16_t count = static_cast<std::uint16_t>(joined.CountSetBits());
    LogicalDriveRecord::Put(record, "wOtherVolumeDriveNumber", partner);
    if (mirrored) {
        LogicalDriveRecord::Put(record, "wFaultToleranceMode", 6);
        // When a mirrored half is involved, two thirds of the drives go to redundancy. A two-drive
        // mirror joined with one striped drive gives count 3 and 2 * 3 / 3 = 2; four drives and
        // two give count 6 and 4. The multiplication has to come first, since 2 / 3 in integers is
        // 0.
        LogicalDriveRecord::Put(record, "wDrivesConsumedForFaultTolerance", 2u * count / 3u);
    } else {
        LogicalDriveRecord::Put(record, "wFaultToleranceMode", 2);
    }
    LogicalDriveRecord::Put(record, "wAssignedDrives", count);
    LogicalDriveRecord::Put(record, "bBreakUpFlags", 2);
    // From here on the record refers to its partner by the drive number put above and no longer by
    // a signature.
    LogicalDriveRecord::Put(record, "dwOtherVolumeSignature", 0);
    return true;
}

// Each block starts only while the result is still available, so a refusal from the caller or from
// an earlier block ends the remaining checks.
void FilterJoinableArray(Core::FilterReturn& result, Common::shared_ptr<Core::Device> device,
                         bool (*nwayMirroring)(const Common::shared_ptr<Core::Device>& array))
{
    if (result.IsAvailable()) {
        if (!device->HasAttributeValue("ATTR_NAME_STATUS", kOk) &&
            !device->HasAttributeValue("ATTR_NAME_STATUS", "ATTR_VALUE_STATUS_SPARE_DRIVE_SIZE_TOO_SMALL")) {
            result.SetUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_ARRAY_STATUS_NOT_OK");
        }
        // An initializing status fails the test above as well. This test runs regardless of that
        // outcome, so the more exact reason is set after the general one.
        if (device->HasAttributeValue("ATTR_NAME_STATUS", "ATTR_VALUE_STATUS_HAS_INITIALIZING_LOGICAL_DRIVE")) {
            result.SetUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_ARRAY_HAS_INITIALIZING_LOGICAL_DRIVE");
        }
    }
    Schema::Array* array = device ? dynamic_cast<Schema::Array*>(device.get()) : nullptr;
    // A device that is not an array fails the cast and gets the same reason as an array whose
    // logical drive map has no bits set.
    if (result.IsAvailable() && (array == nullptr || array->GetLogicalDriveMap().CountSetBits() == 0)) {
        result.SetUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_ARRAY_NOT_SAVED");
    }
    if (result.IsAvailable()) {
        // Asked once for the array and reused for each of its logical drives.
        const bool nway = nwayMirroring(device);
        const Core::DeviceList drives = FindLogicalDrivesBelow(device);
        // The loop ends at the first drive that sets a reason. Status is looked at before the
        // level, so a drive that fails both is reported for its status.
        for (Core::DeviceList::const_iterator it = drives.begin(); it != drives.end() && result.IsAvailable(); ++it) {
            if (!(*it)->HasAttributeValue("ATTR_NAME_STATUS", kOk)) {
                result.SetUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_LOGICAL_DRIVE_STATUS_NOT_OK");
            } else if (!Striped(*it) && !(nway && Mirrored(*it))) {
                result.SetUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_LOGICAL_DRIVE_NOT_RAID_0");
            }
        }
    }
}

bool IsJoinCompatiblePair(Common::shared_ptr<Core::Device> domain, Common::shared_ptr<Core::Device> first,
                          Common::shared_ptr<Core::Device> second)
{
    if (!first || !second) {
        return false;
    }
    // Without n-way mirroring only two striped halves form a mirror again.
    if (!NWayMirroring(domain) && !(Striped(first) && Striped(second))) {
        return false;
    }
    // A null domain counts as having no n-way mirroring, so just striped pairs reach this line
    // without one, and the size test is then handed an empty controller pointer.
    return IsSplitMirrorPairCompatible(domain ? FindArrayController(domain) : DevicePtr(), first, second);
}

namespace Operations {

WriteJoinArray::WriteJoinArray() : Core::DeviceOperation(7) {}

Common::string WriteJoinArray::GetName() const
{
    return "OPERATION_WRITE_JOIN_ARRAY";
}

std::int32_t WriteJoinArray::GetKind() const
{
    return KIND_WRITE;
}

Common::shared_ptr<Core::Filter> WriteJoinArray::pFilterImpl() const
{
    // The filter calls GetCapability, which is not const, hence the cast. The filter keeps a plain
    // pointer, so it must not be used after this operation is gone.
    return Common::shared_ptr<Core::Filter>(new WriteJoinArrayFilter(const_cast<WriteJoinArray*>(this)));
}

// The result is a tree: a class of target arrays, below each target one class per pair of logical
// drives, and beside the targets a class for exposing the volume. A null device, one that is not
// an array, or one outside a storage system gets an empty root.
Common::shared_ptr<Core::Capability> WriteJoinArray::GetCapability(Common::shared_ptr<Core::Device> device)
{
    Common::shared_ptr<Core::Capability> root(new Core::Capability());
    DevicePtr domain = device ? FindStorageSystem(device) : DevicePtr();
    if (!device || !domain || !device->HasAttributeValue("ATTR_NAME_TYPE", "ATTR_VALUE_TYPE_ARRAY")) {
        return root;
    }
    Common::shared_ptr<Core::Capability> targets = NewClass(kUniqueId, "ATTR_VALUE_INSTANCE_TYPE_DEVICE");
    const Drives mine = OrderedLogicalDrives(device);
    Core::DeviceList arrays;
    Core::DeviceFinder finder(domain);
    finder.AddAttribute(Core::AttributePair("ATTR_NAME_TYPE", Core::AttributeValue("ATTR_VALUE_TYPE_ARRAY")));
    finder.FindAll(arrays, 2);
    // Does two jobs: it marks the first matching array as the default, and if still true after the
    // loop it tells that no array matched.
    bool first = true;
    for (Core::DeviceList::iterator it = arrays.begin(); it != arrays.end(); ++it) {
        const DevicePtr& candidate = *it;
        // The array numbers keep the device from being offered as its own partner. If either
        // number is missing the two cannot be told apart, so the candidate is skipped.
        if (!device->HasAttribute("ATTR_NAME_ARRAY_NUMBER") || !candidate->HasAttribute("ATTR_NAME_ARRAY_NUMBER") ||
            device->GetAttributeString("ATTR_NAME_ARRAY_NUMBER") == candidate->GetAttributeString("ATTR_NAME_ARRAY_NUMBER") ||
            !SameText(device, candidate, "ATTR_NAME_INTERFACE")) {
            continue;
        }
        const Drives theirs = OrderedLogicalDrives(candidate);
        if (!ArraysMatch(domain, mine, theirs)) {
            continue;
        }
        Common::shared_ptr<Core::Capability> instance = NewInstance(candidate->GetAttribute(kUniqueId), first);
        first = false;
        for (std::size_t i = 0; i < mine.size(); ++i) {
            // Lets the caller choose which half carries the command, this array's half being the
            // default. Indexing theirs with the bounds of mine is valid because ArraysMatch has
            // refused lists of different length.
            Common::shared_ptr<Core::Capability> pair = NewClass(kUniqueId, "ATTR_VALUE_INSTANCE_TYPE_DEVICE");
            pair->AddChild(NewInstance(mine[i]->GetAttribute(kUniqueId), true));
            pair->AddChild(NewInstance(theirs[i]->GetAttribute(kUniqueId), false));
            instance->AddChild(pair);
        }
        targets->AddChild(instance);
    }
    // With no match the root stays childless, expose class included. The filter depends on that:
    // it reads an empty root as no matching array.
    if (!first) {
        root->AddChild(targets);
        Common::shared_ptr<Core::Capability> expose = NewClass(kExpose, "ATTR_VALUE_INSTANCE_TYPE_STRING");
        expose->AddChild(NewInstance(Core::AttributeValue(kExposeTrue), true));
        expose->AddChild(NewInstance(Core::AttributeValue("ATTR_VALUE_EXPOSE_JOIN_VOLUME_FALSE"), false));
        root->AddChild(expose);
    }
    return root;
}

Core::OperationReturn WriteJoinArray::Visit(Schema::Array& array)
{
    Core::OperationReturn result("ATTR_VALUE_STATUS_SUCCESS");
    DevicePtr self = array.GetSelf();
    DevicePtr domain = FindStorageSystem(self);
    const bool nway = NWayMirroring(domain);
    const bool expose = HasArgumentValue(kExpose, kExposeTrue);

    // The arguments: the target array, and the logical drives that carry
    // the command of their pair.
    DevicePtr target;
    Drives carriers;
    // Having no arguments, or no storage system to search for them, makes the request invalid. The
    // loop repeats the domain test because the finder needs a start device.
    bool invalid = ArgumentsBegin() == ArgumentsEnd() || !domain;
    for (ArgumentList::iterator it = ArgumentsBegin(); it != ArgumentsEnd() && domain; ++it) {
        if (it->first != ACTION_ABSOLUTE_SET || !(it->second.first == kUniqueId)) {
            continue;
        }
        Core::DeviceFinder finder(domain);
        finder.AddAttribute(Core::AttributePair(kUniqueId, it->second.second));
        DevicePtr found = finder.Find(2);
        // An id is sorted by what it names. An array becomes the target, a later one replacing an
        // earlier; a device with a drive number becomes a carrier; an id that finds nothing, or
        // something else, spoils the whole request.
        if (found && found->HasAttributeValue("ATTR_NAME_TYPE", "ATTR_VALUE_TYPE_ARRAY")) {
            target = found;
        } else if (found && found->HasAttribute("ATTR_NAME_DRIVE_NUMBER")) {
            carriers.push_back(found);
        } else {
            invalid = true;
        }
    }
    Schema::Array* other = target ? dynamic_cast<Schema::Array*>(target.get()) : nullptr;
    if (invalid || other == nullptr) {
        PublishArgumentStatus("ATTR_VALUE_STATUS_ARGUMENT_INVALID", kUniqueId, &result);
        return result;
    }

    // Every pair is checked before the first command: a join that stops
    // half-way would leave some pairs joined and the rest split.
    const Drives mine = OrderedLogicalDrives(self);
    const Drives theirs = OrderedLogicalDrives(target);
    if (mine.empty() || mine.size() != theirs.size()) {
        Failed(result, "ATTR_VALUE_OPERATION_FAILURE_REASON_NO_SIGNATURE_MATCH");
        return result;
    }
    for (std::size_t i = 0; i < mine.size(); ++i) {
        if (!Partners(mine[i], theirs[i])) {
            Failed(result, "ATTR_VALUE_OPERATION_FAILURE_REASON_NO_SIGNATURE_MATCH");
            return result;
        }
        // Without n-way mirroring a RAID 1 drive on either side is refused here with its own
        // reason; the capability test further down would report no more than an invalid argument.
        if (!nway && (mine[i]->HasAttributeValue("ATTR_NAME_RAID", "ATTR_VALUE_RAID_1") ||
                      theirs[i]->HasAttributeValue("ATTR_NAME_RAID", "ATTR_VALUE_RAID_1"))) {
            Failed(result, "ATTR_VALUE_OPERATION_FAILURE_REASON_FEATURE_UNSUPPORTED");
            return result;
        }
    }
    LogicalDriveMap carried(array);
    for (const DevicePtr& carrier : carriers) {
        // A carrier has to belong to one of the two arrays. The accepted ones become bits by drive
        // number, so naming the same drive twice changes nothing.
        if (!Contains(mine, carrier) && !Contains(theirs, carrier)) {
            PublishArgumentStatus("ATTR_VALUE_STATUS_ARGUMENT_INVALID", kUniqueId, &result);
            return result;
        }
        carried.SetBit(Schema::LogicalDrive::GetDriveNumber(*carrier));
    }
    // Building the capability afresh adds what was not looked at above: the status of the logical
    // drives, their sizes, stripe, accelerator and offsets, and the interface of the arrays.
    if (!Offers(GetCapability(self), target)) {
        PublishArgumentStatus("ATTR_VALUE_STATUS_ARGUMENT_INVALID", kUniqueId, &result);
        return result;
    }

    // The union of both arrays' data drives, used for each pair: {0, 1} and {2, 3} give {0, 1, 2,
    // 3}, so each joined record counts four drives.
    PhysicalDriveMap joined(array.GetDataDriveMap());
    joined.OrWith(other->GetDataDriveMap());
    for (std::size_t i = 0; i < mine.size() && result.Succeeded(); ++i) {
        // If neither half of a pair was named, the target array's half carries the command; if
        // both were named, this array's half does.
        const bool mineCarries = carried.IsBitSet(Schema::LogicalDrive::GetDriveNumber(*mine[i]));
        const DevicePtr& carrier = mineCarries ? mine[i] : theirs[i];
        const DevicePtr& partner = mineCarries ? theirs[i] : mine[i];
        const std::uint16_t number = Schema::LogicalDrive::GetDriveNumber(*carrier);
        // The record is sensed just before it is edited, so the fields MakeJoinRecord leaves alone
        // go back as the controller reported them.
        SenseLogicalDriveCommand<SenseLogicalDriveConfigurationTrait> sense(number);
        if (!SendCommandAndPublishStatus(sense, *carrier, &result) || !result.Succeeded()) {
            break;
        }
        LogicalDriveConfigPointer record = sense.getBuffer();
        // The mirrored form needs n-way mirroring and at least one half that is mirrored already;
        // two striped halves take the other form even on such a controller.
        if (!MakeJoinRecord(array, record, joined, Schema::LogicalDrive::GetDriveNumber(*partner),
                            nway && (Mirrored(carrier) || Mirrored(partner)))) {
            result = Core::OperationReturn("ATTR_VALUE_STATUS_FAILURE");
            break;
        }
        SetLogicalDriveCommand<JoinSplitLogicalDriveTrait> join(number, record);
        // A failure here ends the loop, so later pairs are not attempted and pairs already joined
        // stay joined.
        if (!SendCommandAndPublishStatus(join, *carrier, &result) || !result.Succeeded()) {
            break;
        }
        const std::uint64_t bios = LogicalDriveRecord::Get(record, "bBIOSDisableFlag");
        // The extra write is made only if exposure was asked for and bit 0x02 is set. Clearing it
        // keeps the neighbouring bits: 0x06 becomes 0x04.
        if (expose && (bios & 0x02) != 0) {
            SenseLogicalDriveCommand<SenseLogicalDriveConfigurationTrait> again(number);
            if (SendCommandAndPublishStatus(again, *carrier, &result) && result.Succeeded()) {
                LogicalDriveRecord::Put(record, "bBIOSDisableFlag", bios & ~std::uint64_t(0x02));
                SetLogicalDriveCommand<ChangeLogicalDriveConfigurationTrait> change(number, record);
                SendCommandAndPublishStatus(change, *carrier, &result);
            }
        }
    }
    return result;
}

} // namespace Operations

Core::FilterReturn WriteJoinArrayFilter::pApplyImpl(Common::shared_ptr<Core::Device> device)
{
    // Each further filter is applied only while the result is available, so the first refusal is
    // the one the caller sees.
    Core::FilterReturn result = FilterIsDataLogicalDevice(false).Apply(device);
    if (result.IsAvailable()) {
        result = FilterControllerStatus().Apply(device);
    }
    if (result.IsAvailable()) {
        result = FilterSplitMirrorSupported().Apply(device);
    }
    if (result.IsAvailable() && !IsCapabilityMaskOn(CAPABILITY_MASK_OFFLINE)) {
        result.SetUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_ONLINE_SPLIT_MIRROR_NOT_SUPPORTED");
    }
    // Needs no guard, since it tests the result itself. The lambda captures nothing, which is what
    // allows it to convert to the plain function pointer of the parameter.
    FilterJoinableArray(result, device, [](const DevicePtr& array) { return NWayMirroring(FindStorageSystem(array)); });
    if (result.IsAvailable() && m_operation != nullptr) {
        // The search for a partner walks the arrays of the storage system, and it is made only for
        // an array that passed the other checks. Without an operation it is left out.
        Common::shared_ptr<Core::Capability> capability = m_operation->GetCapability(device);
        if (!capability || capability->ChildrenBegin() == capability->ChildrenEnd()) {
            result.SetUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_MATCHING_ARRAY_NOT_FOUND");
        }
    }
    return result;
}
