/*
 * Grows an array by unassigned drives of its own controller. Candidates decides which drives may
 * join, and both GetCapability and Visit call it, so the offer and the acceptance follow one rule.
 * GetCapability works out for each expand type how many drives can be added, given the parity
 * groups, the full stripe limit and the controller's drive limit, or publishes a reason when no
 * type is possible. The filter runs its state checks first and then passes that reason on. Visit
 * turns the unique ids among the arguments into a drive map and leaves planning and committing to
 * VirtualArray.
 */
#include "operations/write/transform/expand_array.h"

#include "common/convert.h"
#include "core/device/device_finder.h"
#include "operations/common/operation_helpers.h"
#include "operations/filters/controller_state_filters.h"
#include "operations/filters/logical_drive_filters.h"
#include "operations/filters/transformation_filters.h"
#include "operations/write/transform/virtual_array.h"
#include "schema/drive/physical_drive.h"
#include "schema/filters/controller_filters.h"

namespace {

const char* const kExpandType = "ATTR_NAME_EXPAND_TYPE";
const char* const kOriginal = "ATTR_VALUE_EXPAND_TYPE_ORIGINAL";
const char* const kAddGroups = "ATTR_VALUE_EXPAND_TYPE_ADD_PARITY_GROUPS";
const char* const kUniqueId = "ATTR_NAME_UNIQUE_ID";
const char* const kReason = "ATTR_NAME_UNAVAILABLE_REASON";

// An attribute the device lacks reads as 0, so callers can compare and multiply without testing
// for it first.
std::uint64_t Number(const Core::Device& device, const char* name)
{
    return device.HasAttribute(name) ? StringToUInt64Value(device.GetAttributeString(name)) : 0;
}

// The result is 0 when the limit is absent or held as a type other than unsigned short. A limit of
// 0 leaves no room: GetCapability then publishes a maximum of 0, and Visit refuses as soon as
// there is one data drive, old or new.
std::uint16_t MaxDrivesPerArray(const Common::shared_ptr<Core::Device>& controller)
{
    if (!controller || !controller->HasPrivateAttribute("ATTR_NAME_MAX_DRIVES_PER_ARRAY")) {
        return 0;
    }
    const Common::Any value = controller->GetPrivateAttribute("ATTR_NAME_MAX_DRIVES_PER_ARRAY");
    const unsigned short* held = value.get<unsigned short>();
    return held != nullptr ? *held : 0;
}

// The drives that may join the array: unassigned, of its interface, large
// enough and in a usable state.
Core::DeviceList Candidates(const Common::shared_ptr<Core::Device>& array, const Common::shared_ptr<Core::Device>& controller)
{
    // These states rule a drive out whatever the controller's settings are. Predictive failure is
    // kept apart below because it depends on a setting.
    static const char* const kSkipped[] = {"ATTR_VALUE_STATUS_NOT_SUPPORTED",    "ATTR_VALUE_STATUS_QUEUED_FOR_ERASE",
                                           "ATTR_VALUE_STATUS_ERASE_IN_PROGRESS", "ATTR_VALUE_STATUS_ERASE_COMPLETED",
                                           "ATTR_VALUE_STATUS_ERASE_FAILED",     "ATTR_VALUE_STATUS_ERASE_ABORTED"};
    Core::DeviceList found;
    Core::DeviceList candidates;
    if (!controller) {
        return candidates;
    }
    Core::DeviceFinder finder(controller);
    finder.AddAttribute(Core::AttributePair("ATTR_NAME_TYPE", Core::AttributeValue("ATTR_VALUE_TYPE_PHYSICAL_DRIVE")));
    finder.AddAttribute(Core::AttributePair("ATTR_NAME_DRIVE_TYPE", Core::AttributeValue("ATTR_VALUE_DRIVE_TYPE_UNASSIGNED")));
    finder.AddAttribute(Core::AttributePair("ATTR_NAME_INTERFACE", Core::AttributeValue(array->GetAttributeString("ATTR_NAME_INTERFACE"))));
    finder.FindAll(found, 2);
    const bool psr = controller->HasPrivateAttributeValue("ATTR_NAME_PREDICTIVE_SPARE_REBUILD",
                                                          "ATTR_VALUE_PREDICTIVE_SPARE_REBUILD_ENABLED");
    // If the array does not carry this attribute, needed is 0 and the size test lets every drive
    // through.
    const std::uint64_t needed = Number(*array, "ATTR_NAME_TOTAL_BLOCKS_PER_PHYSICAL_DRIVE");
    for (Core::DeviceList::iterator it = found.begin(); it != found.end(); ++it) {
        const Common::string status = (*it)->GetAttributeString("ATTR_NAME_STATUS");
        // A drive that predicts its own failure is refused only while predictive spare rebuild is
        // enabled; otherwise it remains a candidate.
        bool skip = psr && status == "ATTR_VALUE_STATUS_PREDICTIVE_FAILURE";
        for (const char* skipped : kSkipped) {
            skip = skip || status == skipped;
        }
        // A drive of exactly the needed size passes. One without a block count reads as 0 and
        // fails unless needed is 0 too.
        if (!skip && Number(**it, "ATTR_NAME_TOTAL_BLOCKS") >= needed) {
            candidates.push_back(*it);
        }
    }
    return candidates;
}

// The action is fixed to absolute for the type list and the drive list alike, which matches Visit:
// it takes drive ids only from ACTION_ABSOLUTE_SET arguments.
Common::shared_ptr<Core::Capability> ClosedClass(const char* name, const char* type, const char* cardinality)
{
    return Common::shared_ptr<Core::Capability>(
        new CapabilityClass(name, type, cardinality, "ATTR_VALUE_ACTION_ABSOLUTE", "ATTR_VALUE_INSTANCE_RANGE_CLOSED"));
}

void Publish(Core::Capability& node, const char* name, const Common::string& value)
{
    Core::AttributePublisher::PublishAttribute(node, Core::AttributePair(name, Core::AttributeValue(value)));
}

} // namespace

namespace Operations {

WriteExpandArray::WriteExpandArray() : Core::DeviceOperation(7) {}

Common::string WriteExpandArray::GetName() const
{
    return "OPERATION_WRITE_EXPAND_ARRAY";
}

std::int32_t WriteExpandArray::GetKind() const
{
    return KIND_WRITE;
}

Common::shared_ptr<Core::Filter> WriteExpandArray::pFilterImpl() const
{
    // The filter keeps a plain pointer to this operation to call GetCapability, which is not
    // const, hence the cast. The filter must not be used after the operation is gone.
    return Common::shared_ptr<Core::Filter>(new WriteExpandArrayFilter(const_cast<WriteExpandArray*>(this)));
}

// The returned root holds either the list of possible types, each with its drives and counts, or
// an unavailable reason, not both. The filter relies on this and looks only for the reason.
Common::shared_ptr<Core::Capability> WriteExpandArray::GetCapability(Common::shared_ptr<Core::Device> device)
{
    Common::shared_ptr<Core::Capability> root(new Core::Capability());
    Schema::Array* array = device ? dynamic_cast<Schema::Array*>(device.get()) : nullptr;
    Common::shared_ptr<Core::Device> controller = FindArrayController(device);
    if (array == nullptr || !controller) {
        Publish(*root, kReason, "ATTR_VALUE_UNAVAILABLE_REASON_UNKNOWN");
        return root;
    }
    const bool mpg = controller->HasPrivateAttributeValue("ATTR_NAME_MPG_SUPPORTED", "ATTR_VALUE_MPG_SUPPORTED_TRUE");
    const Core::DeviceList drives = FindLogicalDrivesBelow(device);
    bool hasGroups = false;
    for (Core::DeviceList::const_iterator it = drives.begin(); it != drives.end(); ++it) {
        hasGroups = hasGroups || (*it)->HasAttributeValue("ATTR_NAME_RAID", "ATTR_VALUE_RAID_50") ||
                    (*it)->HasAttributeValue("ATTR_NAME_RAID", "ATTR_VALUE_RAID_60");
    }
    const Core::DeviceList candidates = Candidates(device, controller);
    const std::uint16_t c = static_cast<std::uint16_t>(candidates.size());
    const std::uint16_t n = static_cast<std::uint16_t>(array->GetDataDriveMap().CountSetBits());
    Common::shared_ptr<Core::Capability> types =
        ClosedClass(kExpandType, "ATTR_VALUE_INSTANCE_TYPE_STRING", "ATTR_VALUE_CARDINALITY_SINGLE");
    Common::string reason;
    bool anyType = false;
    const char* const kTypes[] = {kOriginal, kAddGroups};
    // The original type is tried in each case. Adding parity groups is tried only if the
    // controller supports it and at least one logical drive is RAID 50 or 60.
    for (int t = 0; t < (mpg && hasGroups ? 2 : 1); ++t) {
        const bool addGroups = t == 1;
        // The first flag is true until a type has been offered, so if the original type is
        // dropped, adding groups takes its place as the first choice.
        Common::shared_ptr<Core::Capability> instance(new CapabilityInstance(kTypes[t], !anyType, false));
        Common::shared_ptr<Core::Capability> ids =
            ClosedClass(kUniqueId, "ATTR_VALUE_INSTANCE_TYPE_DEVICE", "ATTR_VALUE_CARDINALITY_MULTIPLE");
        for (Core::DeviceList::const_iterator it = candidates.begin(); it != candidates.end(); ++it) {
            ids->AddChild(Common::shared_ptr<Core::Capability>(new CapabilityInstance((*it)->GetAttribute(kUniqueId), false, false)));
        }
        if (c == 0) {
            reason = "ATTR_VALUE_UNAVAILABLE_REASON_DRIVES_FOR_TRANSFORMATION_NOT_AVAILABLE";
            continue;
        }
        // inc is the smallest number of drives that suits every logical drive at once, built up as
        // a least common multiple. stripeMax and groupMax belong together: they are the stripe
        // size and group count of the logical drive with the largest stripe per group.
        std::uint32_t inc = 1, groupsLcm = 1, perGroupLcm = 1;
        std::uint64_t stripeMax = 0, groupMax = 1;
        bool parity = false;
        for (Core::DeviceList::const_iterator it = drives.begin(); it != drives.end(); ++it) {
            const Common::string raid = (*it)->GetAttributeString("ATTR_NAME_RAID");
            // These levels put no condition on the number of drives added and do not count towards
            // the stripe limit, so an array holding only them keeps inc at 1.
            if (raid == "ATTR_VALUE_RAID_0" || raid == "ATTR_VALUE_RAID_1" || raid == "ATTR_VALUE_RAID_10" ||
                raid == "ATTR_VALUE_RAID_1E") {
                continue;
            }
            parity = true;
            const std::uint64_t s = Number(**it, "ATTR_NAME_STRIPE_SIZE");
            std::uint32_t g = 1;
            if ((*it)->HasAttribute("ATTR_NAME_PARITY_GROUP_COUNT")) {
                g = static_cast<std::uint32_t>(Number(**it, "ATTR_NAME_PARITY_GROUP_COUNT"));
                // A count of 0 groups nothing: it is taken as one group.
                const std::uint32_t perGroup = g == 0 ? n : n / g;
                groupsLcm = LeastCommonMultiple(groupsLcm, g);
                perGroupLcm = LeastCommonMultiple(perGroupLcm, perGroup);
                // With 6 data drives in 2 groups, perGroup is 3. Keeping the groups means each
                // must grow equally, so drives join in steps of 2; adding groups needs whole new
                // groups, so they join in steps of 3.
                inc = LeastCommonMultiple(inc, addGroups ? perGroup : g);
                g = g == 0 ? 1 : g;
            } else if (raid == "ATTR_VALUE_RAID_1ADM" || raid == "ATTR_VALUE_RAID_10ADM") {
                // The triple mirrors take drives in threes under both types, so 3 goes into both
                // multiples.
                g = 3;
                groupsLcm = LeastCommonMultiple(groupsLcm, 3);
                perGroupLcm = LeastCommonMultiple(perGroupLcm, 3);
                inc = LeastCommonMultiple(inc, 3);
            }
            // The pair is replaced as a whole. Keeping size and count apart lets the tests below
            // multiply before they divide, so less is lost to rounding.
            if (s / g > stripeMax / groupMax) {
                stripeMax = s;
                groupMax = g;
            }
        }
        std::uint32_t k = c;
        Common::shared_ptr<Core::Device> domain = FindStorageSystem(device);
        const bool limited = domain && domain->HasPrivateAttribute("ATTR_NAME_MAX_SAFE_FULL_STRIPE_SIZE");
        std::uint64_t limit = 0;
        if (limited) {
            const Common::Any value = domain->GetPrivateAttribute("ATTR_NAME_MAX_SAFE_FULL_STRIPE_SIZE");
            const unsigned long long* held = value.get<unsigned long long>();
            limit = held != nullptr ? *held : 0;
        }
        // The stripe over all drives is the drive count times the stripe per group. With n 6,
        // stripeMax 512, groupMax 2 and c 4 it is 10 * 512 / 2 = 2560. Against a limit of 2048
        // that is too much, so k must come down. Without parity or without the attribute k stays
        // at c.
        if (parity && limited && (n + c) * stripeMax / groupMax > limit) {
            k = 0;
            // The decrement happens in the condition, so the search starts at c - 1, since c
            // itself has just failed. In the example 3 gives 2304 and fails, 2 gives 2048 and
            // fits, so k becomes 2. If nothing fits, k stays 0.
            for (std::uint32_t candidate = c; candidate-- > 0;) {
                if ((n + candidate) * stripeMax / groupMax <= limit) {
                    k = candidate;
                    break;
                }
            }
        }
        // Both counts are rounded down to whole steps: 4 candidates with inc 3 give 3, and a k of
        // 2 gives 0.
        const std::uint32_t avail = c / inc * inc;
        const std::uint32_t kmax = k / inc * inc;
        // Tested before the stripe limit, because kmax is never above avail: too few drives would
        // otherwise be reported as a stripe that is too large.
        if (avail < inc) {
            reason = "ATTR_VALUE_UNAVAILABLE_REASON_NOT_ENOUGH_DRIVES_FOR_PARITY_GROUPS";
            continue;
        }
        if (kmax < inc) {
            reason = "ATTR_VALUE_UNAVAILABLE_REASON_MAX_PHYSICAL_DRIVE_AND_STRIPE_SIZE_REACHED";
            continue;
        }
        const std::uint16_t maximum = MaxDrivesPerArray(controller);
        // The comparison keeps the subtraction from going below zero when the array already holds
        // as many drives as the limit or more.
        const std::uint32_t room = maximum > n ? maximum - n : 0;
        Publish(*ids, "ATTR_NAME_CARDINALITY_MULTIPLE_MINIMUM", UInt64ToString(inc));
        Publish(*ids, "ATTR_NAME_CARDINALITY_MULTIPLE_MAXIMUM", UInt64ToString(kmax < room ? kmax : room));
        // In each pass this multiple was built from the same numbers as inc, so the step equals
        // the minimum published above.
        Publish(*ids, "ATTR_NAME_CARDINALITY_MULTIPLE_INCREMENT", UInt64ToString(addGroups ? perGroupLcm : groupsLcm));
        instance->AddChild(ids);
        types->AddChild(instance);
        anyType = true;
    }
    // Each skipped type has set a reason, so one is present whenever no type was offered. If both
    // were skipped, the reason is that of the second.
    if (anyType) {
        root->AddChild(types);
    } else {
        Publish(*root, kReason, reason);
    }
    return root;
}

// Checks all arguments first and commits only if none of them failed, so nothing reaches the
// placement model from a request that is partly wrong.
Core::OperationReturn WriteExpandArray::Visit(Schema::Array& array)
{
    Core::OperationReturn result("ATTR_VALUE_STATUS_SUCCESS");
    if (!HasArgument(kExpandType)) {
        PublishArgumentStatus("ATTR_VALUE_STATUS_ARGUMENT_MISSING", kExpandType, &result);
    }
    Common::shared_ptr<Core::Device> self = array.GetSelf();
    Common::shared_ptr<Core::Device> controller = FindArrayController(self);
    PhysicalDriveMap added(array);
    // Grows to a multiple of each new drive's native block size: an array aligned to 512 that
    // gains a drive with 4096 byte blocks ends at 4096.
    std::uint32_t alignment = static_cast<std::uint32_t>(Number(array, "ATTR_NAME_ALIGNMENT_SIZE"));
    // Only the drives the capability offers may join: one already in the
    // array, too small or assigned elsewhere would be planned as if it were free.
    const Core::DeviceList candidates = Candidates(self, controller);
    for (ArgumentList::iterator it = ArgumentsBegin(); it != ArgumentsEnd(); ++it) {
        if (it->first != ACTION_ABSOLUTE_SET || !(it->second.first == kUniqueId)) {
            continue;
        }
        Common::shared_ptr<Core::Device> drive;
        for (Core::DeviceList::const_iterator c = candidates.begin(); c != candidates.end() && !drive; ++c) {
            if ((*c)->GetAttributeString(kUniqueId) == it->second.second.AsString()) {
                drive = *c;
            }
        }
        Schema::PhysicalDrive* physical = drive ? dynamic_cast<Schema::PhysicalDrive*>(drive.get()) : nullptr;
        if (physical == nullptr) {
            PublishArgumentStatus("ATTR_VALUE_STATUS_ARGUMENT_INVALID", kUniqueId, &result);
            continue;
        }
        alignment = LeastCommonMultiple(static_cast<std::uint32_t>(Number(*drive, "ATTR_NAME_NATIVE_BLOCK_SIZE")), alignment);
        // The map holds one bit per device number, so a drive named twice is added and counted
        // once.
        added.SetBit(physical->GetDeviceNumber());
    }
    // The limit applies to old and new drives together: with a limit of 8 and 6 data drives, 2
    // more pass and 3 more fail. The failure replaces the result, including any argument status
    // set above.
    if (MaxDrivesPerArray(controller) < array.GetDataDriveMap().CountSetBits() + added.CountSetBits()) {
        result = Core::OperationReturn("ATTR_VALUE_STATUS_FAILURE");
        Core::AttributePublisher::PublishAttribute(
            result, Core::AttributePair("ATTR_NAME_OPERATION_FAILURE_REASON",
                                        Core::AttributeValue("ATTR_VALUE_OPERATION_FAILURE_REASON_EXCEEDED_MAXIMUM_PHYSICAL_DRIVES_PER_ARRAY")));
    }
    if (!result.Succeeded()) {
        return result;
    }
    // Any expand type other than adding parity groups is carried out as the original type.
    const bool addGroups = HasArgumentValue(kExpandType, kAddGroups);
    // The lambda refers to added, addGroups and alignment in this frame and must not be kept
    // beyond the call.
    return VirtualArray::CommitEdit(self,
                                    [&](VirtualArray& model) { model.AddDataDrives(added, addGroups, alignment); });
}

} // namespace Operations

// Each test runs only while the result is still available, so the first reason found is the one
// reported.
Core::FilterReturn WriteExpandArrayFilter::pApplyImpl(Common::shared_ptr<Core::Device> device)
{
    Core::FilterReturn result = FilterSavedArrayTransformable(device, "ATTR_VALUE_UNAVAILABLE_REASON_UNKNOWN");
    if (result.IsAvailable() && !device->HasAttributeValue("ATTR_NAME_STATUS", "ATTR_VALUE_STATUS_OK")) {
        result.SetUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_ARRAY_STATUS_NOT_OK");
    }
    if (result.IsAvailable()) {
        result = FilterArrayLDStatus().Apply(device);
    }
    if (result.IsAvailable() && m_operation != nullptr) {
        Common::shared_ptr<Core::Capability> capability = m_operation->GetCapability(device);
        if (capability && capability->HasAttribute(kReason)) {
            result.SetUnavailableReason(capability->GetAttributeString(kReason));
        }
    }
    Common::shared_ptr<Core::Device> controller = FindArrayController(device);
    // Available means the device is a saved array.
    Schema::Array* array = result.IsAvailable() ? dynamic_cast<Schema::Array*>(device.get()) : nullptr;
    // An array that is exactly full still gets a capability, only with a maximum of 0 drives, so
    // this case needs a test and a reason of its own.
    if (array != nullptr && controller &&
        MaxDrivesPerArray(controller) == array->GetDataDriveMap().CountSetBits()) {
        result.SetUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_ARRAY_HAS_REACHED_MAXIMUM_PHYSICAL_DRIVES");
    }
    if (result.IsAvailable()) {
        result = FilterEncryptionCheckControllerLockout().Apply(controller);
    }
    return result;
}
