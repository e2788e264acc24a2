/*
 * Takes data drives out of an array while its logical drives stay. For each shrink type,
 * GetCapability looks for the smallest drive count that still holds the logical drives and offers
 * removals in steps up to that point; the filter turns a reason found there into a refusal. Visit
 * tests the named drives against the same minimum and step from CountAndStep, then tests the
 * space, drops spares that no longer fit and commits the edit through VirtualArray. All refusals
 * come before the first change to the array.
 */
#include "operations/write/maintain/shrink_array.h"

#include "common/convert.h"
#include "core/device/device_association.h"
#include "core/device/device_finder.h"
#include "operations/common/operation_helpers.h"
#include "operations/filters/controller_state_filters.h"
#include "operations/filters/logical_drive_filters.h"
#include "operations/filters/transformation_filters.h"
#include "operations/write/maintain/shrink_sizing.h"
#include "operations/write/transform/virtual_array.h"
#include "schema/drive/physical_drive.h"
#include "schema/filters/controller_filters.h"

namespace {

const char* const kShrinkType = "ATTR_NAME_SHRINK_TYPE";
const char* const kOriginal = "ATTR_VALUE_SHRINK_TYPE_ORIGINAL";
const char* const kRemoveGroups = "ATTR_VALUE_SHRINK_TYPE_REMOVE_PARITY_GROUPS";
const char* const kUniqueId = "ATTR_NAME_UNIQUE_ID";
const char* const kReason = "ATTR_NAME_UNAVAILABLE_REASON";

std::uint64_t Number(const Core::Device& device, const char* name)
{
    return StringToUInt64Value(device.GetAttributeString(name));
}

// The cast brings back a negative number held in unsigned form: 18446744073709551615 reads as -1.
// The alignment needs this, since a value below 512 is treated as no alignment.
std::int64_t Signed(const Core::Device& device, const char* name)
{
    return static_cast<std::int64_t>(StringToUInt64Value(device.GetAttributeString(name)));
}

Common::shared_ptr<Core::Capability> ClosedClass(const char* name, const char* type, const char* cardinality)
{
    return Common::shared_ptr<Core::Capability>(
        new CapabilityClass(name, type, cardinality, "ATTR_VALUE_ACTION_ABSOLUTE", "ATTR_VALUE_INSTANCE_RANGE_CLOSED"));
}

void Publish(Core::Capability& node, const char* name, const Common::string& value)
{
    Core::AttributePublisher::PublishAttribute(node, Core::AttributePair(name, Core::AttributeValue(value)));
}

// Gives an empty list when the array has no data drive association, so callers can loop without a
// test.
Core::DeviceList DataDrivesOf(Core::Device& array)
{
    Core::DeviceList drives;
    if (array.HasAssociation("ASSOCIATION_DATA_DRIVE")) {
        Common::shared_ptr<Core::DeviceAssociation> association = array.GetAssociation("ASSOCIATION_DATA_DRIVE");
        for (Core::DeviceList::iterator it = association->DevicesBegin(); it != association->DevicesEnd(); ++it) {
            drives.push_back(*it);
        }
    }
    return drives;
}

// The least data-drive count C and the removal step B the logical drives
// allow together.
void CountAndStep(const Core::DeviceList& drives, std::uint16_t dataDrives, bool removeGroups, std::uint16_t& minimum,
                  std::uint16_t& step)
{
    // Every logical drive spans the array, so the strictest minimum wins and the step must suit
    // all increments at once. Minimums 3 and 4 with increments 2 and 3 give a minimum of 4 and a
    // step of 6. With no logical drives both stay 1. The step is never 0, and callers divide by
    // it.
    minimum = 1;
    std::uint32_t lcm = 1;
    for (Core::DeviceList::const_iterator it = drives.begin(); it != drives.end(); ++it) {
        const std::uint16_t least = MinimumDataDrivesForShrink(*it, &dataDrives, &removeGroups);
        minimum = least > minimum ? least : minimum;
        lcm = LeastCommonMultiple(lcm, DataDriveIncrementForShrink(*it, &dataDrives, &removeGroups));
    }
    // A step wider than any array can give up stops every shrink.
    step = lcm == 0 || lcm > 0xFFFF ? 0xFFFF : static_cast<std::uint16_t>(lcm);
}

} // namespace

namespace Operations {

WriteShrinkArray::WriteShrinkArray() : Core::DeviceOperation(7) {}

Common::string WriteShrinkArray::GetName() const
{
    return "OPERATION_WRITE_SHRINK_ARRAY";
}

std::int32_t WriteShrinkArray::GetKind() const
{
    return KIND_WRITE;
}

Common::shared_ptr<Core::Filter> WriteShrinkArray::pFilterImpl() const
{
    // The filter calls GetCapability, which is not const, and keeps a plain pointer, so the
    // operation must outlive it.
    return Common::shared_ptr<Core::Filter>(new WriteShrinkArrayFilter(const_cast<WriteShrinkArray*>(this)));
}

// Publishes one instance for each shrink type that works, holding the data drives and the numbers
// that may be removed. If none works, the root carries a reason and no children.
Common::shared_ptr<Core::Capability> WriteShrinkArray::GetCapability(Common::shared_ptr<Core::Device> device)
{
    Common::shared_ptr<Core::Capability> root(new Core::Capability());
    Schema::Array* array = device ? dynamic_cast<Schema::Array*>(device.get()) : nullptr;
    const Core::DeviceList drives = array != nullptr ? FindLogicalDrivesBelow(device) : Core::DeviceList();
    if (array == nullptr || drives.empty()) {
        // Nothing to keep: nothing to shrink.
        Publish(*root, kReason, "ATTR_VALUE_UNAVAILABLE_REASON_MINIMUM_PHYSICAL_DRIVES_REACHED");
        return root;
    }
    Common::shared_ptr<Core::Device> controller = FindArrayController(device);
    const std::uint16_t d = static_cast<std::uint16_t>(array->GetDataDriveMap().CountSetBits());
    const bool mpg =
        controller && controller->HasPrivateAttributeValue("ATTR_NAME_MPG_SUPPORTED", "ATTR_VALUE_MPG_SUPPORTED_TRUE");
    // In bytes; dividing by 512 turns it into blocks. An alignment of 262144 with three logical
    // drives gives (512 - 1) * 2 = 1022 blocks of slack, which the loop below charges once for
    // each remaining data drive.
    const std::int64_t alignment = Signed(*device, "ATTR_NAME_ALIGNMENT_SIZE");
    bool r5060 = false;
    for (Core::DeviceList::const_iterator it = drives.begin(); it != drives.end(); ++it) {
        r5060 = r5060 || (*it)->HasAttributeValue("ATTR_NAME_RAID", "ATTR_VALUE_RAID_50") ||
                (*it)->HasAttributeValue("ATTR_NAME_RAID", "ATTR_VALUE_RAID_60");
    }
    // Every logical drive after the first may start up to one alignment unit
    // late; an alignment below one block loses nothing (and must not wrap).
    const std::uint64_t slack =
        alignment >= 512 ? static_cast<std::uint64_t>(alignment / 512 - 1) * static_cast<std::uint64_t>(drives.size() - 1) : 0;
    const std::uint64_t usable =
        Number(*device, "ATTR_NAME_TOTAL_BLOCKS_PER_PHYSICAL_DRIVE") - Number(*device, "ATTR_NAME_RIS_BLOCKS_PER_PHYSICAL_DRIVE");
    const Core::DeviceList dataDrives = DataDrivesOf(*device);

    Common::shared_ptr<Core::Capability> types =
        ClosedClass(kShrinkType, "ATTR_VALUE_INSTANCE_TYPE_STRING", "ATTR_VALUE_CARDINALITY_SINGLE");
    bool anyType = false;
    const char* const kTypes[] = {kOriginal, kRemoveGroups};
    // Removing parity groups is tried only if the controller supports it and at least one logical
    // drive is RAID 50 or RAID 60.
    for (int t = 0; t < (mpg && r5060 ? 2 : 1); ++t) {
        const bool pg = t == 1;
        std::uint16_t c = 1, b = 1;
        CountAndStep(drives, d, pg, c, b);
        // The largest multiple of the step that is not above d: 7 drives and a step of 2 give 6.
        // With the step 0xFFFF and fewer drives than that, it is 0, so the loop does not run and
        // the type is refused.
        const std::uint32_t limit = static_cast<std::uint32_t>(b) * (d / b);
        // Wider than the drive counts so that adding a step of up to 0xFFFF cannot wrap and keep
        // the loop going.
        std::uint32_t k = c;
        while (k < limit) {
            const std::uint64_t need = RequiredRawBlocksForDriveCount(device, d, static_cast<std::uint16_t>(k), &pg);
            const std::uint64_t room = static_cast<std::uint64_t>(k) * usable;
            const std::uint64_t extra = static_cast<std::uint64_t>(k) * slack;
            // The first part keeps room - need from wrapping. With usable = 1000, need = 2500 and
            // slack = 100, two drives give 2000 and fail; three give 3000, and the extra 300 fits
            // into the 500 left over, so the search stops at 3.
            if (room >= need && (extra <= room - need)) {
                break;
            }
            k += b;
        }
        // At least one whole step must be removable, besides the count being below the limit. With
        // d = 6, b = 4 and k = 3, k is below the limit of 4, yet removing four drives would leave
        // two. The signed types let d - b go below zero.
        if (k >= limit || static_cast<std::int32_t>(d) - b < static_cast<std::int32_t>(k)) {
            // Set on the root although the other type may still work; it is taken off again after
            // the loop in that case.
            Publish(*root, kReason, "ATTR_VALUE_UNAVAILABLE_REASON_MINIMUM_PHYSICAL_DRIVES_REACHED");
            continue;
        }
        // Whole steps between d and k: 10 drives, a smallest count of 4 and a step of 3 give 3 *
        // (6 / 3) = 6.
        const unsigned short maxRemove = static_cast<unsigned short>(b * ((d - k) / b));
        // Keeping the original layout is the default where possible; removing parity groups
        // becomes the default only if the first type was refused.
        Common::shared_ptr<Core::Capability> instance(new CapabilityInstance(kTypes[t], t == 0 || !anyType, false));
        Common::shared_ptr<Core::Capability> ids =
            ClosedClass(kUniqueId, "ATTR_VALUE_INSTANCE_TYPE_DEVICE", "ATTR_VALUE_CARDINALITY_MULTIPLE");
        for (Core::DeviceList::const_iterator it = dataDrives.begin(); it != dataDrives.end(); ++it) {
            ids->AddChild(Common::shared_ptr<Core::Capability>(new CapabilityInstance((*it)->GetAttribute(kUniqueId), false, false)));
        }
        const unsigned short step = b;
        // The step is both the smallest removal and the increment, so a step of 3 and a maximum of
        // 6 allow three or six drives.
        Publish(*ids, "ATTR_NAME_CARDINALITY_MULTIPLE_MINIMUM", UInt16ToString(step));
        Publish(*ids, "ATTR_NAME_CARDINALITY_MULTIPLE_MAXIMUM", UInt16ToString(maxRemove));
        Publish(*ids, "ATTR_NAME_CARDINALITY_MULTIPLE_INCREMENT", UInt16ToString(step));
        instance->AddChild(ids);
        types->AddChild(instance);
        anyType = true;
    }
    if (anyType) {
        // The filter refuses on the mere presence of a reason, so one left by the type that failed
        // would block the type that works.
        root->RemoveAttribute(kReason);
        root->AddChild(types);
    }
    return root;
}

Core::OperationReturn WriteShrinkArray::Visit(Schema::Array& array)
{
    Core::OperationReturn result("ATTR_VALUE_STATUS_SUCCESS");
    if (!HasArgument(kShrinkType)) {
        PublishArgumentStatus("ATTR_VALUE_STATUS_ARGUMENT_MISSING", kShrinkType, &result);
    }
    Common::shared_ptr<Core::Device> self = array.GetSelf();
    Common::shared_ptr<Core::Device> system = FindStorageSystem(self);
    // Holds the drives to take out, one bit each, so an id given twice counts once. It is cleared
    // first because its count must come from the arguments alone.
    PhysicalDriveMap removed(array);
    removed.Clear();
    for (ArgumentList::iterator it = ArgumentsBegin(); it != ArgumentsEnd(); ++it) {
        if (it->first != ACTION_ABSOLUTE_SET || !(it->second.first == kUniqueId)) {
            continue;
        }
        Common::shared_ptr<Core::Device> found;
        if (system) {
            Core::DeviceFinder finder(system);
            finder.AddAttribute(Core::AttributePair(kUniqueId, it->second.second));
            found = finder.Find(2);
        }
        Schema::PhysicalDrive* drive = found ? dynamic_cast<Schema::PhysicalDrive*>(found.get()) : nullptr;
        // Only the array's own data drives can leave it: another drive would
        // count as removed while the plan keeps every drive it has.
        if (drive == nullptr || !array.GetDataDriveMap().IsBitSet(drive->GetDeviceNumber()) ||
            drive->GetDeviceNumber() >= removed.GetCount()) {
            PublishArgumentStatus("ATTR_VALUE_STATUS_ARGUMENT_INVALID", kUniqueId, &result);
            // Goes on after a bad id so that the remaining ids are examined too; the failed result
            // stops the request later.
            continue;
        }
        removed.SetBit(drive->GetDeviceNumber());
    }
    std::uint32_t alignment = 512;
    const Core::DeviceList dataDrives = DataDrivesOf(array);
    for (Core::DeviceList::const_iterator it = dataDrives.begin(); it != dataDrives.end(); ++it) {
        const Schema::PhysicalDrive* drive = dynamic_cast<const Schema::PhysicalDrive*>(it->get());
        // Only drives that stay count towards the alignment, which is the least common multiple of
        // 512 and their native block sizes: one 4096-byte drive among 512-byte ones makes it 4096.
        if (drive != nullptr && !removed.IsBitSet(drive->GetDeviceNumber())) {
            alignment = LeastCommonMultiple(StringToUInt32Value((*it)->GetAttributeString("ATTR_NAME_NATIVE_BLOCK_SIZE")),
                                            alignment);
        }
    }
    const bool pg = HasArgumentValue(kShrinkType, kRemoveGroups);
    const std::uint16_t d = static_cast<std::uint16_t>(array.GetDataDriveMap().CountSetBits());
    const std::uint16_t e = static_cast<std::uint16_t>(removed.CountSetBits());
    const Core::DeviceList drives = FindLogicalDrivesBelow(self);
    std::uint16_t c = 1, b = 1;
    // The same helper as in GetCapability, so step and minimum agree with what was offered. Here c
    // is not raised for space; that has its own test below.
    CountAndStep(drives, d, pg, c, b);
    std::uint64_t used = 0;
    for (Core::DeviceList::const_iterator it = drives.begin(); it != drives.end(); ++it) {
        const std::uint64_t blocks = Number(**it, "ATTR_NAME_TOTAL_BLOCKS");
        // ~used is the room left before the sum overflows. The sum stops at the largest value
        // instead of wrapping to a small one that would pass the space test.
        used = blocks > ~used ? ~static_cast<std::uint64_t>(0) : used + blocks;
    }
    if (result.Succeeded()) {
        const std::uint16_t left = static_cast<std::uint16_t>(d - e);
        const std::uint16_t most = d >= c ? static_cast<std::uint16_t>(b * ((d - c) / b)) : 0;
        // The test d < e comes first because left would have wrapped in that case. With d = 10, c
        // = 4 and b = 3, most is 6: removing three or six drives is accepted, while four fails on
        // the step and nine on the maximum.
        if (d < e || left < c || e > most || e % b != 0) {
            result = Core::OperationReturn("ATTR_VALUE_STATUS_FAILURE");
            Core::AttributePublisher::PublishAttribute(
                result, Core::AttributePair("ATTR_NAME_OPERATION_FAILURE_REASON",
                                            Core::AttributeValue("ATTR_VALUE_OPERATION_FAILURE_REASON_INVALID_NUMBER_OF_DISKS")));
        }
    }
    if (result.Succeeded()) {
        const std::uint64_t usable = Number(array, "ATTR_NAME_TOTAL_BLOCKS_PER_PHYSICAL_DRIVE") -
                                     Number(array, "ATTR_NAME_RIS_BLOCKS_PER_PHYSICAL_DRIVE");
        const std::uint64_t left = d - e;
        // The product is capped at the largest value instead of wrapping, and left != 0 guards the
        // division. Four remaining drives of 1000 usable blocks hold logical drives of up to 4000
        // blocks in total.
        if ((left != 0 && usable > ~static_cast<std::uint64_t>(0) / left ? ~static_cast<std::uint64_t>(0) : left * usable) < used) {
            result = Core::OperationReturn("ATTR_VALUE_STATUS_FAILURE");
            Core::AttributePublisher::PublishAttribute(
                result, Core::AttributePair("ATTR_NAME_OPERATION_FAILURE_REASON",
                                            Core::AttributeValue("ATTR_VALUE_OPERATION_FAILURE_REASON_NOT_ENOUGH_SPACE_ON_PHYSICAL_DRIVE")));
        }
    }
    if (!result.Succeeded()) {
        // A refused request leaves the spares as they are.
        return result;
    }
    if (array.GetSpareDriveMap().CountSetBits() != 0 && !SparesFitRemainingDataDrives(array, system, removed)) {
        // A spare smaller than the drives that stay could cover none of them.
        DriveMap none(array.GetSpareDriveMap());
        // Clearing the copy and setting it gives up all spares together, not just the ones that
        // are too small.
        none.Clear();
        array.SetSpareDriveMap(none);
    }
    // The edit uses local variables by reference, so it has to run before Visit returns. The
    // caller gets the status of this commit.
    return VirtualArray::CommitEdit(
        self, [&](VirtualArray& model) { model.RemoveDataDrives(removed, pg, alignment); });
}

} // namespace Operations

Core::FilterReturn WriteShrinkArrayFilter::pApplyImpl(Common::shared_ptr<Core::Device> device)
{
    Core::FilterReturn result = FilterSavedArrayTransformable(device, nullptr);
    if (result.IsAvailable() && !device->HasAttributeValue("ATTR_NAME_STATUS", "ATTR_VALUE_STATUS_OK")) {
        result.SetUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_ARRAY_STATUS_NOT_OK");
    }
    Common::shared_ptr<Core::Device> controller = FindArrayController(device);
    // A missing controller is refused in the same way as one that does not report the support.
    if (result.IsAvailable() &&
        (!controller || !controller->HasPrivateAttributeValue("ATTR_NAME_ACE_SUPPORTED", "ATTR_VALUE_ACE_SUPPORTED_TRUE"))) {
        result.SetUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_ACE_NOT_SUPPORTED");
    }
    if (result.IsAvailable() && device->HasAttributeValue("ATTR_NAME_ARRAY_HAS_UNALIGNED_LOGICAL_DRIVES",
                                                          "ATTR_VALUE_ARRAY_HAS_UNALIGNED_LOGICAL_DRIVES_TRUE")) {
        result.SetUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_ARRAY_HAS_UNALIGNED_LOGICAL_DRIVES");
    }
    if (result.IsAvailable()) {
        result = FilterArrayLDStatus().Apply(device);
    }
    // Comes last, as it runs the whole sizing search. An array without logical drives is refused
    // here at the latest, with the reason that GetCapability sets for it.
    if (result.IsAvailable() && m_operation != nullptr) {
        Common::shared_ptr<Core::Capability> capability = m_operation->GetCapability(device);
        if (capability && capability->HasAttribute(kReason)) {
            result.SetUnavailableReason(capability->GetAttributeString(kReason));
        }
    }
    return result;
}
