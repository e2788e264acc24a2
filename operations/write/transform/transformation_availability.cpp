/*
 * Works out how far an array can grow or shrink and which drives it could move to, and turns those
 * answers into reasons for refusing an operation. Candidate collection narrows the controller's
 * physical drives by status, interface and usable size. The limit calculations walk the array's
 * logical drives and merge the demands of their RAID levels into drive-count steps through least
 * common multiples. The filters at the end call both and set an unavailable reason on their
 * result. Everything is read from device attributes at the time of the call, so no order between
 * calls is needed.
 */
#include "operations/write/transform/transformation_availability.h"

#include "common/convert.h"
#include "common/map.h"
#include "core/device/device_finder.h"
#include "operations/common/operation_helpers.h"
#include "operations/write/maintain/shrink_sizing.h"
#include "schema/array/array.h"
#include "schema/drive/physical_drive.h"
#include "text/numbers.h"

namespace {

std::uint64_t Number(const Core::Device& device, const char* name)
{
    return StringToUInt64Value(device.GetAttributeString(name));
}

// The value starts at 0, so if the conversion leaves it untouched the caller sees 0, which the
// parity group code below rejects as a group count.
std::uint16_t Word(const Core::Device& device, const char* name)
{
    unsigned short value = 0;
    StringToUInt16(value, device.GetAttributeString(name));
    return value;
}

// Counts the bits set in the array's data drive map. A null pointer, or a device that is not an
// array, counts as 0 drives.
std::uint16_t DataDriveCount(const Common::shared_ptr<Core::Device>& array)
{
    Schema::Array* a = array ? dynamic_cast<Schema::Array*>(array.get()) : nullptr;
    return a != nullptr ? static_cast<std::uint16_t>(a->GetDataDriveMap().CountSetBits()) : 0;
}

// The controller's safe full stripe in blocks, when it reports one.
bool SafeFullStripe(const Common::shared_ptr<Core::Device>& array, std::uint64_t& limit)
{
    // A null array is handed on as the null domain, so the one test below covers both a missing
    // array and a missing storage system.
    Common::shared_ptr<Core::Device> domain = array ? FindStorageSystem(array) : array;
    if (!domain || !domain->HasPrivateAttribute("ATTR_NAME_MAX_SAFE_FULL_STRIPE_SIZE")) {
        return false;
    }
    const Common::Any value = domain->GetPrivateAttribute("ATTR_NAME_MAX_SAFE_FULL_STRIPE_SIZE");
    const unsigned long long* held = value.get<unsigned long long>();
    limit = held != nullptr ? *held : 0;
    return true;
}

// The largest count at most `count`, in steps of `step` while above it,
// whose full stripe fits the limit; false when not even `step` fits.
bool FitStripe(std::uint32_t& count, std::uint32_t step, std::uint64_t n, std::uint64_t stripe, std::uint64_t groups,
               std::uint64_t limit)
{
    // Multiplying before dividing keeps the fraction of a stripe that groups does not divide
    // evenly. With n = 4, stripe 256, 2 groups, step 2 and limit 1000, a count of 6 gives 1280, 4
    // gives 1024 and 2 gives 768, so count ends at 2. Callers pass a multiple of step, so count
    // never drops below one step.
    while ((n + count) * stripe / groups > limit && count > step) {
        count -= step;
    }
    return (n + count) * stripe / groups <= limit;
}

// The ACE test the move, replace and shrink filters share.
class FilterAceSupported : public Core::Filter {
private:
    // A device without a controller gets the same reason as a controller that does not report ACE
    // support.
    Core::FilterReturn pApplyImpl(Common::shared_ptr<Core::Device> device) override
    {
        Core::FilterReturn result;
        Common::shared_ptr<Core::Device> controller = FindArrayController(device);
        if (!controller || !controller->HasPrivateAttributeValue("ATTR_NAME_ACE_SUPPORTED", "ATTR_VALUE_ACE_SUPPORTED_TRUE")) {
            result.SetUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_ACE_NOT_SUPPORTED");
        }
        return result;
    }
};

} // namespace

// Gives 0 when the controller, the attribute or a value of the expected type is missing.
// AllowExpandArrayFilter then refuses every array, because any drive count it could reach lies
// above 0.
std::uint16_t MaxDrivesPerArrayOf(const Common::shared_ptr<Core::Device>& controller)
{
    if (!controller || !controller->HasPrivateAttribute("ATTR_NAME_MAX_DRIVES_PER_ARRAY")) {
        return 0;
    }
    const Common::Any value = controller->GetPrivateAttribute("ATTR_NAME_MAX_DRIVES_PER_ARRAY");
    const unsigned short* held = value.get<unsigned short>();
    return held != nullptr ? *held : 0;
}

// Gives the blocks a drive must offer to stand in for one of the array's drives: either everything
// outside the RIS area, or just the extent up to the end of the last logical drive. Expand and
// mirror ask for the first, move and replace for the second.
std::uint64_t GetRequiredDriveBlocks(Common::shared_ptr<Core::Device> array, bool usedExtentOnly)
{
    if (!array) {
        return 0;
    }
    if (!usedExtentOnly) {
        const std::uint64_t total = Number(*array, "ATTR_NAME_TOTAL_BLOCKS_PER_PHYSICAL_DRIVE");
        const std::uint64_t ris = static_cast<std::uint32_t>(Number(*array, "ATTR_NAME_RIS_BLOCKS_PER_PHYSICAL_DRIVE"));
        return total - ris;
    }
    std::int64_t offset = 0;
    std::int64_t blocks = 0;
    bool any = false;
    const Core::DeviceList drives = FindLogicalDrivesBelow(array);
    for (Core::DeviceList::const_iterator it = drives.begin(); it != drives.end(); ++it) {
        const std::int64_t at = SignedAttribute(**it, "ATTR_NAME_DATA_OFFSET");
        // The logical drive with the highest offset decides, and on equal offsets the later one in
        // the list wins. Drives at offset 0 with 1000 blocks and at offset 1000 with 500 blocks
        // give 1500. The any flag lets the first drive in whatever its offset is.
        if (!any || at >= offset) {
            offset = at;
            blocks = SignedAttribute(**it, "ATTR_NAME_BLOCKS_PER_DRIVE");
            any = true;
        }
    }
    // An array without logical drives needs 0 blocks, so size then rules out only drives smaller
    // than their own reserved area.
    return any ? static_cast<std::uint64_t>(offset + blocks) : 0;
}

// Lists the controller's physical drives that are usable and large enough, whether or not they are
// already assigned. Previous contents of out are dropped, even when no controller is found.
void CollectCandidateDrives(Common::shared_ptr<Core::Device> array, Core::DeviceList& out, bool usedExtentOnly,
                            bool sameInterface)
{
    static const char* const kUnusable[] = {"ATTR_VALUE_STATUS_NOT_SUPPORTED",     "ATTR_VALUE_STATUS_QUEUED_FOR_ERASE",
                                            "ATTR_VALUE_STATUS_ERASE_IN_PROGRESS", "ATTR_VALUE_STATUS_ERASE_COMPLETED",
                                            "ATTR_VALUE_STATUS_ERASE_FAILED",      "ATTR_VALUE_STATUS_ERASE_ABORTED"};
    out.clear();
    Common::shared_ptr<Core::Device> controller = array ? FindArrayController(array) : array;
    if (!controller) {
        return;
    }
    const Common::string interface = array->GetAttributeString("ATTR_NAME_INTERFACE");
    Core::DeviceList found;
    Core::DeviceFinder finder(controller);
    finder.AddAttribute(Core::AttributePair("ATTR_NAME_TYPE", Core::AttributeValue("ATTR_VALUE_TYPE_PHYSICAL_DRIVE")));
    if (sameInterface) {
        finder.AddAttribute(Core::AttributePair("ATTR_NAME_INTERFACE", Core::AttributeValue(interface)));
    }
    finder.FindAll(found, 2);
    // A drive predicted to fail is left out only while the controller has predictive spare rebuild
    // enabled; otherwise it stays a candidate.
    const bool psr = controller->HasPrivateAttributeValue("ATTR_NAME_PREDICTIVE_SPARE_REBUILD",
                                                          "ATTR_VALUE_PREDICTIVE_SPARE_REBUILD_ENABLED");
    const std::uint64_t needed = GetRequiredDriveBlocks(array, usedExtentOnly);
    for (Core::DeviceList::iterator it = found.begin(); it != found.end(); ++it) {
        const Common::string status = (*it)->GetAttributeString("ATTR_NAME_STATUS");
        bool skip = psr && status == "ATTR_VALUE_STATUS_PREDICTIVE_FAILURE";
        for (const char* unusable : kUnusable) {
            skip = skip || status == unusable;
        }
        // With sameInterface false the list holds only drives of a different interface, not drives
        // of every interface. The finder did the filtering for the opposite case.
        skip = skip || (!sameInterface && (*it)->GetAttributeString("ATTR_NAME_INTERFACE") == interface);
        // Both sizes are unsigned, so the test below compares them before subtracting; otherwise
        // the difference could wrap to a huge number and pass. A drive of 1000 blocks with 100
        // reserved offers 900.
        const std::uint64_t total = Number(**it, "ATTR_NAME_TOTAL_BLOCKS");
        const std::uint64_t ris = Number(**it, "ATTR_NAME_RIS_BLOCKS");
        // A drive smaller than its reserved area offers nothing.
        if (!skip && total >= ris && total - ris >= needed) {
            out.push_back(*it);
        }
    }
}

// Appends to out without clearing it and returns the number added by this call, which differs from
// the size of out if the caller passed a filled list.
std::uint64_t CollectUnassignedCandidateDrives(Common::shared_ptr<Core::Device> array, Core::DeviceList& out,
                                               bool usedExtentOnly, bool sameInterface)
{
    // A separate list is needed because CollectCandidateDrives clears its output, which would lose
    // what out already held.
    Core::DeviceList candidates;
    CollectCandidateDrives(array, candidates, usedExtentOnly, sameInterface);
    std::uint64_t added = 0;
    for (Core::DeviceList::iterator it = candidates.begin(); it != candidates.end(); ++it) {
        if ((*it)->HasAttributeValue("ATTR_NAME_DRIVE_TYPE", "ATTR_VALUE_DRIVE_TYPE_UNASSIGNED")) {
            out.push_back(*it);
            ++added;
        }
    }
    return added;
}

// Computes two separate ways to grow: adding data drives while the number of parity groups stays,
// and adding whole parity groups of the present size. Each has its own step, its own possible flag
// and its own largest count. Without candidates or a controller the default limits are returned.
ExpandLimits ComputeExpandLimits(Common::shared_ptr<Core::Device> array, Common::shared_ptr<Core::Device> controller,
                                 std::uint16_t maxDrivesPerArray)
{
    ExpandLimits limits;
    Core::DeviceList candidates;
    // New drives must match the full usable size per drive, not just the used extent, and share
    // the array's interface.
    const std::uint64_t c = CollectUnassignedCandidateDrives(array, candidates, false, true);
    if (c == 0 || !controller) {
        return limits;
    }
    const std::uint32_t n = DataDriveCount(array);
    const std::uint32_t free = static_cast<std::uint32_t>(maxDrivesPerArray) - n;  // wraps past the maximum
    // The smaller of the candidates on hand and the free places counts: with a maximum of 16, 12
    // drives in use and 6 candidates, room is 4.
    const std::uint32_t room = c < free ? static_cast<std::uint32_t>(c) : free;
    if (room == 0) {
        limits.arrayAtMaximum = true;
        return limits;
    }
    const Core::DeviceList drives = FindLogicalDrivesBelow(array);
    limits.dataDrivesPossible = !drives.empty();
    limits.dataDriveIncrement = 1;
    limits.parityGroupIncrement = 1;
    std::uint64_t widestStripe = 0, widestGroups = 1, ungroupedStripe = 0;
    bool parity = false;
    for (Core::DeviceList::const_iterator it = drives.begin(); it != drives.end(); ++it) {
        const Common::string raid = (*it)->GetAttributeString("ATTR_NAME_RAID");
        // These levels put no demand on either step, nor do they take part in the full stripe
        // check.
        if (raid == "ATTR_VALUE_RAID_0" || raid == "ATTR_VALUE_RAID_1" || raid == "ATTR_VALUE_RAID_10" ||
            raid == "ATTR_VALUE_RAID_1E") {
            continue;
        }
        if (raid == "ATTR_VALUE_RAID_1ADM" || raid == "ATTR_VALUE_RAID_10ADM") {
            // Both steps become multiples of 3 here, whatever the other logical drives have
            // already asked for.
            limits.dataDriveIncrement = LeastCommonMultiple(limits.dataDriveIncrement, 3);
            limits.parityGroupIncrement = LeastCommonMultiple(limits.parityGroupIncrement, 3);
            continue;
        }
        parity = true;
        const std::uint64_t stripe = Word(**it, "ATTR_NAME_STRIPE_SIZE");
        std::uint64_t g = 1;
        if ((*it)->HasAttribute("ATTR_NAME_PARITY_GROUP_COUNT")) {
            limits.hasParityGroups = true;
            limits.parityGroupsPossible = true;
            g = Word(**it, "ATTR_NAME_PARITY_GROUP_COUNT");
            if (g == 0 || g > n) {
                // No grouping the drives can carry: no expansion is offered.
                ExpandLimits none;
                none.hasParityGroups = true;
                return none;
            }
            // Adding data drives must give each group the same number, so the step is a multiple
            // of g; adding a group takes n / g drives. With 12 drives in 2 groups the steps are 2
            // and 6. A further logical drive in 3 groups raises them to lcm(2, 3) = 6 and lcm(6,
            // 4) = 12.
            limits.dataDriveIncrement = LeastCommonMultiple(limits.dataDriveIncrement, static_cast<std::uint32_t>(g));
            limits.parityGroupIncrement = LeastCommonMultiple(limits.parityGroupIncrement, static_cast<std::uint32_t>(n / g));
        } else if (stripe > ungroupedStripe) {
            // Kept apart for the parity group check: a whole new group leaves the width of the
            // existing groups as it is, while a logical drive without groups spreads over every
            // added drive.
            ungroupedStripe = stripe;
        }
        // Stripe and group count are stored as a pair, so that FitStripe can divide last. A stripe
        // of 512 in 2 groups (256) beats one of 128 without groups.
        if (stripe / g > widestStripe / widestGroups) {
            widestStripe = stripe;
            widestGroups = g;
        }
    }
    std::uint64_t safe = 0;
    const bool limited = SafeFullStripe(array, safe);
    if (limits.dataDrivesPossible) {
        // Rounds room down to whole steps: room 7 with step 3 gives 6, while room 2 gives 0 and
        // rules this way out.
        std::uint32_t a = limits.dataDriveIncrement * (room / limits.dataDriveIncrement);
        if (a < limits.dataDriveIncrement) {
            limits.dataDrivesPossible = false;
        } else {
            // Stored before the stripe check, so after a failed check it still holds the rounded
            // room. The possible flag has to be read before this count.
            limits.dataDrivesToAdd = a;
            if (limited && parity) {
                if (FitStripe(a, limits.dataDriveIncrement, n, widestStripe, widestGroups, safe)) {
                    limits.dataDrivesToAdd = a;
                } else {
                    limits.dataDrivesPossible = false;
                    limits.dataStripeLimitHit = true;
                }
            }
        }
    }
    if (limits.parityGroupsPossible) {
        // For 12 drives in 2 groups the step is 6, so room 8 allows one more group and room 5
        // allows none.
        std::uint32_t b = limits.parityGroupIncrement * (room / limits.parityGroupIncrement);
        if (b < limits.parityGroupIncrement) {
            limits.parityGroupsPossible = false;
        } else {
            limits.parityGroupDrivesToAdd = b;
            if (limited && ungroupedStripe != 0) {
                // The group count is 1 because only logical drives without parity groups are
                // measured here, and their stripe spans all the drives.
                if (FitStripe(b, limits.parityGroupIncrement, n, ungroupedStripe, 1, safe)) {
                    limits.parityGroupDrivesToAdd = b;
                } else {
                    limits.parityGroupsPossible = false;
                    limits.parityStripeLimitHit = true;
                }
            }
        }
    }
    return limits;
}

// Returns one step, the smallest number of drives that can be added, not the largest. Adding data
// drives is preferred over adding groups. On 0, reason tells why; on success it is left at the
// unknown value and has no meaning.
std::uint64_t GetExpandableDriveCount(Common::shared_ptr<Core::Device> array, Common::shared_ptr<Core::Device> controller,
                                      std::uint16_t maxDrivesPerArray, Common::string& reason)
{
    reason = "ATTR_VALUE_UNAVAILABLE_REASON_UNKNOWN";
    const ExpandLimits limits = ComputeExpandLimits(array, controller, maxDrivesPerArray);
    if (limits.dataDrivesPossible) {
        return limits.dataDriveIncrement;
    }
    if (limits.parityGroupsPossible) {
        return limits.parityGroupIncrement;
    }
    // The stripe limit is tested first because the step comparison below cannot detect it: the
    // counts were stored before the stripe check failed.
    if (limits.dataStripeLimitHit || limits.parityStripeLimitHit) {
        reason = "ATTR_VALUE_UNAVAILABLE_REASON_MAX_PHYSICAL_DRIVE_AND_STRIPE_SIZE_REACHED";
    } else if (limits.dataDrivesToAdd < limits.dataDriveIncrement ||
               limits.parityGroupDrivesToAdd < limits.parityGroupIncrement) {
        reason = "ATTR_VALUE_UNAVAILABLE_REASON_NOT_ENOUGH_DRIVES_FOR_PARITY_GROUPS";
    } else if (limits.arrayAtMaximum) {
        reason = "ATTR_VALUE_UNAVAILABLE_REASON_ARRAY_HAS_REACHED_MAXIMUM_PHYSICAL_DRIVES";
    } else {
        reason = "ATTR_VALUE_UNAVAILABLE_REASON_DRIVES_FOR_TRANSFORMATION_NOT_AVAILABLE";
    }
    return 0;
}

// Finds how far the drive count can drop, once by thinning the existing parity groups and once by
// removing whole groups. The RAID levels set a minimum and a step for each way, and the walk then
// checks that the data still fits. The present drive count is handed back through dataDrives, even
// when the array is null.
ShrinkLimits ComputeShrinkLimits(Common::shared_ptr<Core::Device> array, std::uint16_t& dataDrives)
{
    ShrinkLimits limits;
    const std::uint16_t n = DataDriveCount(array);
    dataDrives = n;
    if (!array) {
        return limits;
    }
    const std::uint64_t alignment = static_cast<std::uint64_t>(SignedAttribute(*array, "ATTR_NAME_ALIGNMENT_SIZE"));
    std::uint32_t dataMinimum = 1, groupMinimum = 1;
    limits.dataDriveDecrement = 1;
    limits.parityGroupDecrement = 1;
    const Core::DeviceList drives = FindLogicalDrivesBelow(array);
    const std::uint64_t count = drives.size();
    // Raises a minimum and never lowers it, so the most demanding logical drive decides, whatever
    // the list order.
    const auto atLeast = [](std::uint32_t& minimum, std::uint32_t value) { minimum = minimum < value ? value : minimum; };
    for (Core::DeviceList::const_iterator it = drives.begin(); it != drives.end(); ++it) {
        const Common::string raid = (*it)->GetAttributeString("ATTR_NAME_RAID");
        if (raid == "ATTR_VALUE_RAID_1" || raid == "ATTR_VALUE_RAID_10") {
            atLeast(dataMinimum, 2);
            atLeast(groupMinimum, 2);
            limits.dataDriveDecrement = LeastCommonMultiple(limits.dataDriveDecrement, 2);
            limits.parityGroupDecrement = LeastCommonMultiple(limits.parityGroupDecrement, 2);
        } else if (raid == "ATTR_VALUE_RAID_1ADM" || raid == "ATTR_VALUE_RAID_10ADM") {
            atLeast(dataMinimum, 3);
            atLeast(groupMinimum, 3);
            limits.dataDriveDecrement = LeastCommonMultiple(limits.dataDriveDecrement, 3);
            limits.parityGroupDecrement = LeastCommonMultiple(limits.parityGroupDecrement, 3);
        } else if (raid == "ATTR_VALUE_RAID_5") {
            atLeast(dataMinimum, 3);
            atLeast(groupMinimum, 3);
        } else if (raid == "ATTR_VALUE_RAID_6") {
            atLeast(dataMinimum, 4);
            atLeast(groupMinimum, 4);
        } else if (raid == "ATTR_VALUE_RAID_50" || raid == "ATTR_VALUE_RAID_60") {
            limits.hasParityGroups = true;
            const std::uint32_t g = Word(**it, "ATTR_NAME_PARITY_GROUP_COUNT");
            if (g == 0 || g > n) {
                // No grouping the drives can carry: no shrink is offered.
                ShrinkLimits none;
                none.hasParityGroups = true;
                none.minimumDataDrives = n;
                return none;
            }
            const std::uint32_t q = n / g;
            // With 18 drives in 3 RAID 50 groups, q is 6: the data minimum is 9 in steps of 3, and
            // the group minimum is 12 in steps of 6, since two groups must remain. RAID 60 needs 4
            // drives per group, which makes the data minimum 12.
            atLeast(dataMinimum, (raid == "ATTR_VALUE_RAID_50" ? 3 : 4) * g);
            atLeast(groupMinimum, 2 * q);
            limits.dataDriveDecrement = LeastCommonMultiple(limits.dataDriveDecrement, g);
            limits.parityGroupDecrement = LeastCommonMultiple(limits.parityGroupDecrement, q);
        }
    }
    const std::uint64_t perDrive = GetRequiredDriveBlocks(array, false);
    // The most blocks that can be lost on one drive when a start is moved up to the next aligned
    // block. An alignment of 1048576 bytes is 2048 blocks, so up to 2047 are lost; below 512 bytes
    // nothing is.
    const std::uint64_t units = (alignment >> 9) > 0 ? (alignment >> 9) - 1 : 0;
    // A walk down from n in steps; false when a count on the way does not hold
    // the logical drives (or no drive would be left).
    const auto walk = [&](std::uint32_t minimum, std::uint32_t step, bool wholeGroups, std::uint32_t& reached) {
        std::int64_t d = n;
        while (d > static_cast<std::int64_t>(minimum)) {
            // Signed arithmetic lets the result go below zero and be caught by the next test. That
            // test also keeps planned at 1 or more, which the division further down relies on.
            const std::int64_t next = d - static_cast<std::int64_t>(step);
            if (next < 1) {
                return false;
            }
            const std::uint16_t planned = static_cast<std::uint16_t>(next);
            std::uint64_t need = RequiredRawBlocksForDriveCount(array, n, planned, &wholeGroups);
            if (!wholeGroups && count > 1) {
                // Allows for one alignment gap between neighbouring logical drives on each
                // remaining drive. Three logical drives on 4 planned drives with 2047 units give
                // 2047 * 2 * 4 = 16376 blocks.
                const std::uint64_t slack = units * (count - 1) * planned;
                need = need > ~0ull - slack ? ~0ull : need + slack;
            }
            // Like the sum above, the product stops at the largest 64-bit value instead of
            // wrapping to a small one.
            const std::uint64_t capacity = perDrive > ~0ull / planned ? ~0ull : perDrive * planned;
            if (capacity < need) {
                return false;
            }
            // Moves only after a count has passed the capacity test, so it holds the lowest count
            // found to fit so far.
            reached = planned;
            d = next;
        }
        return true;
    };
    // Starts at the present count, which stands as the minimum when not even one step down is
    // allowed.
    limits.minimumDataDrives = n;
    // The signed casts matter when the step is larger than n: unsigned, the difference would wrap
    // and pass as a large count.
    if (static_cast<std::int64_t>(n) - static_cast<std::int64_t>(limits.dataDriveDecrement) >= static_cast<std::int64_t>(dataMinimum)) {
        limits.canRemoveDataDrives = walk(dataMinimum, limits.dataDriveDecrement, false, limits.minimumDataDrives);
    }
    limits.minimumParityGroupDrives = groupMinimum;
    if (limits.hasParityGroups &&
        static_cast<std::int64_t>(n) - static_cast<std::int64_t>(limits.parityGroupDecrement) >= static_cast<std::int64_t>(groupMinimum)) {
        limits.canRemoveParityGroups = walk(groupMinimum, limits.parityGroupDecrement, true, limits.minimumParityGroupDrives);
    }
    return limits;
}

// Refuses arrays that are full, have no fitting drives or cannot take one whole step. Any other
// case passes on the reason chosen by GetExpandableDriveCount.
Core::FilterReturn AllowExpandArrayFilter::pApplyImpl(Common::shared_ptr<Core::Device> device)
{
    Core::FilterReturn result;
    if (!device) {
        result.SetUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_UNKNOWN");
        return result;
    }
    if (device->HasAttributeValue("ATTR_NAME_STATUS", "ATTR_VALUE_STATUS_SPARE_DRIVE_SIZE_TOO_SMALL")) {
        result.SetUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_ARRAY_STATUS_NOT_OK");
        return result;
    }
    Common::shared_ptr<Core::Device> controller = FindArrayController(device);
    const std::uint16_t maximum = MaxDrivesPerArrayOf(controller);
    const std::uint64_t n = DataDriveCount(device);
    if (n == maximum) {
        result.SetUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_ARRAY_HAS_REACHED_MAXIMUM_PHYSICAL_DRIVES");
        return result;
    }
    Common::string reason;
    const std::uint64_t count = GetExpandableDriveCount(device, controller, maximum, reason);
    if (count == 0) {
        result.SetUnavailableReason(reason);
    } else if (n + count > maximum) {
        // Below the maximum, one step fits into the free places. This catches an array already
        // past it, where the free count wrapped and did not limit the room.
        result.SetUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_ARRAY_HAS_REACHED_MAXIMUM_PHYSICAL_DRIVES");
    }
    return result;
}

// Every logical drive must be OK and RAID 0, and there must be one unassigned drive for each data
// drive: an array of 4 needs 4 more. Status is tested before level, so a failed mirrored drive
// reports its status. An array without logical drives is judged by the candidates alone.
Core::FilterReturn AllowMirrorArrayFilter::pApplyImpl(Common::shared_ptr<Core::Device> device)
{
    Core::FilterReturn result;
    const Core::DeviceList drives = FindLogicalDrivesBelow(device);
    for (Core::DeviceList::const_iterator it = drives.begin(); it != drives.end(); ++it) {
        if (!(*it)->HasAttributeValue("ATTR_NAME_STATUS", "ATTR_VALUE_STATUS_OK")) {
            result.SetUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_LOGICAL_DRIVE_STATUS_NOT_OK");
            return result;
        }
        if (!(*it)->HasAttributeValue("ATTR_NAME_RAID", "ATTR_VALUE_RAID_0")) {
            result.SetUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_LOGICAL_DRIVE_NOT_RAID_0");
            return result;
        }
    }
    Core::DeviceList candidates;
    if (CollectUnassignedCandidateDrives(device, candidates, false, true) < DataDriveCount(device)) {
        result.SetUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_DRIVES_FOR_TRANSFORMATION_NOT_AVAILABLE");
    }
    return result;
}

// One unassigned drive of the same interface that can hold the used extent is enough to pass. The
// search is skipped once the ACE test has failed, which keeps that reason.
Core::FilterReturn AllowMoveArrayFilter::pApplyImpl(Common::shared_ptr<Core::Device> device)
{
    Core::FilterReturn result = FilterAceSupported().Apply(device);
    Core::DeviceList candidates;
    if (result.IsAvailable() && CollectUnassignedCandidateDrives(device, candidates, true, true) == 0) {
        result.SetUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_DRIVES_FOR_TRANSFORMATION_NOT_AVAILABLE");
    }
    return result;
}

// Needs as many unassigned drives as the array has data drives, all of a single interface that
// differs from the array's own.
Core::FilterReturn AllowReplaceArrayFilter::pApplyImpl(Common::shared_ptr<Core::Device> device)
{
    Core::FilterReturn result = FilterAceSupported().Apply(device);
    // Runs whatever the ACE test answered: without drives that reason stands.
    const std::uint64_t n = DataDriveCount(device);
    Core::DeviceList candidates;
    CollectUnassignedCandidateDrives(device, candidates, true, false);
    Common::map<Common::string, std::uint64_t> groups;
    std::uint64_t largest = 0;
    // Counts candidates per interface and stops once one group is large enough. For 4 data drives,
    // groups of 3 and 4 pass, but 3 and 3 do not, although 6 drives are there.
    for (Core::DeviceList::const_iterator it = candidates.begin(); it != candidates.end() && largest < n; ++it) {
        std::uint64_t& size = groups[(*it)->GetAttributeString("ATTR_NAME_INTERFACE")];
        ++size;
        largest = size > largest ? size : largest;
    }
    // The test for n == 0 is needed because an array without data drives would otherwise pass with
    // no candidates at all.
    if (largest < n || n == 0) {
        result.SetUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_DRIVES_FOR_TRANSFORMATION_NOT_AVAILABLE");
    }
    return result;
}

// The tests run from cheap to costly, and each is skipped once a reason is set, so the first
// reason found is the one reported.
Core::FilterReturn AllowShrinkArrayFilter::pApplyImpl(Common::shared_ptr<Core::Device> device)
{
    Core::FilterReturn result = FilterAceSupported().Apply(device);
    if (result.IsAvailable() && device->HasAttributeValue("ATTR_NAME_ARRAY_HAS_UNALIGNED_LOGICAL_DRIVES",
                                                          "ATTR_VALUE_ARRAY_HAS_UNALIGNED_LOGICAL_DRIVES_TRUE")) {
        result.SetUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_ARRAY_HAS_UNALIGNED_LOGICAL_DRIVES");
    }
    if (result.IsAvailable()) {
        std::uint16_t n = 0;
        const ShrinkLimits limits = ComputeShrinkLimits(device, n);
        // Either way of shrinking is enough; the array is refused only when neither is possible.
        if (!limits.canRemoveDataDrives && !limits.canRemoveParityGroups) {
            result.SetUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_MINIMUM_PHYSICAL_DRIVES_REACHED");
        }
    }
    return result;
}
