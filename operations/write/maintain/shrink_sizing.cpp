/*
 * Answers sizing questions about fewer data drives from the RAID level text and a few attributes
 * of each logical drive. The minimum and the step treat one logical drive, while the block count
 * adds up the whole array and the spare check compares physical drive sizes. Block arithmetic
 * sticks at the largest 64-bit value instead of wrapping, so an impossible layout compares as too
 * big. Nothing is kept between calls, so they can be made in any order.
 */
#include "operations/write/maintain/shrink_sizing.h"

#include <limits>

#include "common/convert.h"
#include "core/device/device_finder.h"
#include "operations/common/operation_helpers.h"
#include "schema/drive/physical_drive.h"

namespace {

// Doubles as the saturated result of the block arithmetic and as the starting value in the search
// for the smallest drive.
const std::uint64_t kTooMuch = std::numeric_limits<std::uint64_t>::max();

std::uint64_t Number(const Core::Device& device, const char* name)
{
    return StringToUInt64Value(device.GetAttributeString(name));
}

// Tests by division before multiplying, because a wrapped product would come out small and make an
// oversized layout look as if it fits. The test on a keeps the division away from zero.
std::uint64_t Times(std::uint64_t a, std::uint64_t b)
{
    return a != 0 && b > kTooMuch / a ? kTooMuch : a * b;
}

// d drives of which `parity` hold parity: d x ceil(u / (d - parity)).
std::uint64_t Striped(std::uint64_t u, std::uint64_t d, std::uint64_t parity)
{
    // Without this guard the subtraction below would give 0 and a division by zero, or wrap to a
    // huge number of data drives.
    if (d <= parity) {
        return kTooMuch;
    }
    const std::uint64_t data = d - parity;
    // With u = 1000, d = 4 and one parity drive, 1000 / 3 leaves a remainder, so each drive holds
    // 334 blocks and the result is 1336. Rounding by the remainder avoids adding to u, which could
    // overflow.
    return Times(d, u / data + (u % data != 0 ? 1 : 0));
}

Core::DeviceList PhysicalDrivesOfType(const Common::shared_ptr<Core::Device>& root, const char* type)
{
    Core::DeviceList found;
    if (!root) {
        return found;
    }
    Core::DeviceFinder finder(root);
    finder.AddAttribute(Core::AttributePair("ATTR_NAME_TYPE", Core::AttributeValue("ATTR_VALUE_TYPE_PHYSICAL_DRIVE")));
    finder.AddAttribute(Core::AttributePair("ATTR_NAME_DRIVE_TYPE", Core::AttributeValue(type)));
    finder.FindAll(found, 2);
    return found;
}

// The largest 16-bit value: no drive count of that type can exceed it, so comparing against it
// leaves no drive to give up.
const std::uint16_t kNoShrink = 0xFFFF;

bool ParityGroupLevel(const Common::string& raid)
{
    return raid == "ATTR_VALUE_RAID_50" || raid == "ATTR_VALUE_RAID_60";
}

// A RAID 50 or 60 drive's parity group count and the drives of one group;
// false when either is 0, so no rule divides by it.
bool ParityGroups(const Core::Device& logicalDrive, std::uint16_t dataDrives, std::uint16_t& groups, std::uint16_t& width)
{
    unsigned short count = 0;
    StringToUInt16(count, logicalDrive.GetAttributeString("ATTR_NAME_PARITY_GROUP_COUNT"));
    groups = count;
    // Whole-number division: 12 drives in 3 groups give a width of 4, while 3 drives in 4 groups
    // give 0, which the return below refuses.
    width = count == 0 ? 0 : static_cast<std::uint16_t>(dataDrives / count);
    return groups != 0 && width != 0;
}

// Callers multiply in 32 bits and narrow here. A plain cast would turn 80000 into 14464 and so
// allow far too small an array.
std::uint16_t Clamped(std::uint32_t value)
{
    return value > kNoShrink ? kNoShrink : static_cast<std::uint16_t>(value);
}

} // namespace

std::uint16_t MinimumDataDrivesForShrink(Common::shared_ptr<Core::Device> logicalDrive, const std::uint16_t* dataDrives,
                                         const bool* removeParityGroups)
{
    if (!logicalDrive) {
        return kNoShrink;
    }
    const Common::string raid = logicalDrive->GetAttributeString("ATTR_NAME_RAID");
    if (raid == "ATTR_VALUE_RAID_0") {
        return 1;
    }
    if (raid == "ATTR_VALUE_RAID_1" || raid == "ATTR_VALUE_RAID_10") {
        return 2;
    }
    if (raid == "ATTR_VALUE_RAID_5" || raid == "ATTR_VALUE_RAID_1ADM" || raid == "ATTR_VALUE_RAID_10ADM") {
        return 3;
    }
    if (raid == "ATTR_VALUE_RAID_6") {
        return 4;
    }
    std::uint16_t groups = 0, width = 0;
    // A null dataDrives counts as 0 drives, which makes the width 0 and ends in kNoShrink. The
    // levels handled above never look at the count.
    if (!ParityGroupLevel(raid) || !ParityGroups(*logicalDrive, dataDrives != nullptr ? *dataDrives : 0, groups, width)) {
        return kNoShrink;
    }
    if (removeParityGroups != nullptr && *removeParityGroups) {
        // With 12 drives in 3 groups the width is 4, so 8 drives must stay.
        return Clamped(2u * width);
    }
    // Each group needs at least three drives for RAID 50 and four for RAID 60, so two groups need
    // 6 or 8.
    return Clamped((raid == "ATTR_VALUE_RAID_50" ? 3u : 4u) * groups);
}

std::uint16_t DataDriveIncrementForShrink(Common::shared_ptr<Core::Device> logicalDrive, const std::uint16_t* dataDrives,
                                          const bool* removeParityGroups)
{
    if (!logicalDrive) {
        return 1;
    }
    const Common::string raid = logicalDrive->GetAttributeString("ATTR_NAME_RAID");
    if (raid == "ATTR_VALUE_RAID_1" || raid == "ATTR_VALUE_RAID_10") {
        return 2;
    }
    if (raid == "ATTR_VALUE_RAID_1ADM" || raid == "ATTR_VALUE_RAID_10ADM") {
        return 3;
    }
    std::uint16_t groups = 0, width = 0;
    if (!ParityGroupLevel(raid) || !ParityGroups(*logicalDrive, dataDrives != nullptr ? *dataDrives : 0, groups, width)) {
        return 1;
    }
    // For 12 drives in 3 groups this is 4 when a whole group leaves, and 3 when each group gives
    // up one drive.
    return removeParityGroups != nullptr && *removeParityGroups ? width : groups;
}

std::uint64_t RequiredRawBlocksForDriveCount(Common::shared_ptr<Core::Device> array, std::uint16_t currentDataDrives,
                                             std::uint16_t plannedDataDrives, const bool* removeParityGroups)
{
    const bool wholeGroups = removeParityGroups != nullptr && *removeParityGroups;
    const std::uint64_t d = plannedDataDrives;
    std::uint64_t total = 0;
    const Core::DeviceList drives = FindLogicalDrivesBelow(array);
    for (Core::DeviceList::const_iterator it = drives.begin(); it != drives.end(); ++it) {
        const Common::string raid = (*it)->GetAttributeString("ATTR_NAME_RAID");
        const std::uint64_t u = Number(**it, "ATTR_NAME_USEABLE_BLOCKS");
        std::uint64_t need = 0;
        if (raid == "ATTR_VALUE_RAID_0") {
            need = u;
        } else if (raid == "ATTR_VALUE_RAID_1" || raid == "ATTR_VALUE_RAID_10") {
            // Mirrored levels cost a fixed multiple of the usable blocks, whatever the planned
            // drive count.
            need = Times(2, u);
        } else if (raid == "ATTR_VALUE_RAID_1ADM" || raid == "ATTR_VALUE_RAID_10ADM") {
            need = Times(3, u);
        } else if (raid == "ATTR_VALUE_RAID_5") {
            need = Striped(u, d, 1);
        } else if (raid == "ATTR_VALUE_RAID_6") {
            need = Striped(u, d, 2);
        } else if (raid == "ATTR_VALUE_RAID_50" || raid == "ATTR_VALUE_RAID_60") {
            unsigned short count = 0;
            StringToUInt16(count, (*it)->GetAttributeString("ATTR_NAME_PARITY_GROUP_COUNT"));
            std::uint64_t g = count;
            if (wholeGroups && g != 0) {
                // The groups keep their width: the planned count holds fewer of them.
                const std::uint64_t width = currentDataDrives / g;
                // From 12 drives in 3 groups to 8 planned drives, the width of 4 leaves 2 groups.
                // A width of 0 sets g to 0, which the next statement turns into kTooMuch.
                g = width == 0 ? 0 : d / width;
            }
            // Every group gives one drive to parity in RAID 50 and two in RAID 60. For RAID 60
            // with u = 1000, d = 8 and g = 2, four drives hold data, 250 blocks each, 2000 in all.
            need = g == 0 ? kTooMuch : Striped(u, d, raid == "ATTR_VALUE_RAID_50" ? g : 2 * g);
        }
        // Compares with the room left before adding, so one logical drive that cannot be laid out
        // keeps the whole sum at the maximum.
        total = need > kTooMuch - total ? kTooMuch : total + need;
    }
    return total;
}

bool SparesFitRemainingDataDrives(Schema::Array& array, Common::shared_ptr<Core::Device> root,
                                  const PhysicalDriveMap& removed)
{
    std::uint64_t smallest = kTooMuch;
    const Core::DeviceList data = PhysicalDrivesOfType(root, "ATTR_VALUE_DRIVE_TYPE_DATA");
    for (Core::DeviceList::const_iterator it = data.begin(); it != data.end(); ++it) {
        const Schema::PhysicalDrive* drive = dynamic_cast<const Schema::PhysicalDrive*>(it->get());
        // The search below root is not limited to this array, so its own drive map picks the
        // members. Leaving drives are skipped because they can raise the bar: with data drives of
        // 600 and 900 blocks, removing the smaller one makes a 600-block spare too small.
        if (drive == nullptr || removed.IsBitSet(drive->GetDeviceNumber()) ||
            !array.GetDataDriveMap().IsBitSet(drive->GetDeviceNumber()) || !(*it)->HasAttribute("ATTR_NAME_TOTAL_BLOCKS")) {
            continue;
        }
        const std::uint64_t blocks = Number(**it, "ATTR_NAME_TOTAL_BLOCKS");
        smallest = blocks < smallest ? blocks : smallest;
    }
    const Core::DeviceList spares = PhysicalDrivesOfType(root, "ATTR_VALUE_DRIVE_TYPE_SPARE");
    for (Core::DeviceList::const_iterator it = spares.begin(); it != spares.end(); ++it) {
        const Schema::PhysicalDrive* drive = dynamic_cast<const Schema::PhysicalDrive*>(it->get());
        if (drive == nullptr || !array.GetSpareDriveMap().IsBitSet(drive->GetDeviceNumber()) ||
            !(*it)->HasAttribute("ATTR_NAME_TOTAL_BLOCKS")) {
            continue;
        }
        // A spare of exactly the smallest size still fits.
        if (Number(**it, "ATTR_NAME_TOTAL_BLOCKS") < smallest) {
            return false;
        }
    }
    return true;
}
