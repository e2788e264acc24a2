/*
 * Computes, reads and writes the fields of a logical drive's configuration record. Access goes by
 * field name through Get and Put, which check each offset against the size of the block, so a
 * short record yields zeros and drops writes. On top of these stand the sizing and RAID rules, the
 * 32-bit and extended forms of offsets, and the time-based stamps. StampLogicalDriveConfigVersion
 * draws on the finished record, so the other fields must be filled in before it runs.
 */
#include "schema/drive/logical_drive_config.h"

#include <cstring>

#include "command/bmic/controller_commands.h"
#include "command/bmic/drive_map.h"
#include "command/bmic/traits.h"
#include "core/device/device_finder.h"
#include "platform/win32_api.h"

namespace {

constexpr std::uint32_t Field(const char* name)
{
    return BmicLayout::FieldOffset("LOGICAL_DRIVE_CONFIG", name);
}

// Start of the table that FillDriveParameterTable lays out: cylinders at 0, heads at 2, sectors
// per track at 14.
constexpr std::uint32_t kParamTable = Field("logicalDriveParamTable");
constexpr std::uint64_t kCylinders32 = 534765600;   // 65535 cylinders, 255 heads, 32 sectors
constexpr std::uint64_t kCylinders63 = 1052819775;  // the same with 63 sectors

unsigned char* Bytes(const LogicalDriveConfigPointer& config)
{
    return reinterpret_cast<unsigned char*>(config.get());
}

bool Holds(const LogicalDriveConfigPointer& config, std::uint64_t offset, std::uint64_t width)
{
    // The offset is tested first so that the subtraction cannot wrap, and no sum of offset and
    // width is formed that could overflow.
    return config.get() != nullptr && offset <= config.byteSize && width <= config.byteSize - offset;
}

// A field beyond the bytes of the block reads as 0.
std::uint64_t Get(const LogicalDriveConfigPointer& config, std::uint64_t offset, unsigned int width)
{
    if (!Holds(config, offset, width)) {
        return 0;
    }
    return BmicLayout::ReadLittleEndian(Bytes(config) + offset, width);
}

// Writes the least significant byte first, so 0x0102 in two bytes is stored as 02 01. A field that
// does not fit completely is not written at all, and the caller is not told.
void Put(LogicalDriveConfigPointer& config, std::uint64_t offset, unsigned int width, std::uint64_t value)
{
    if (!Holds(config, offset, width)) {
        return;
    }
    for (unsigned int i = 0; i < width; ++i) {
        Bytes(config)[offset + i] = static_cast<unsigned char>(value >> (8 * i));
    }
}

std::uint64_t Get(const LogicalDriveConfigPointer& config, const char* name, unsigned int width)
{
    return Get(config, BmicLayout::FieldOffset("LOGICAL_DRIVE_CONFIG", name), width);
}

// Climbs to the storage system and searches for an array controller from there. The result can be
// null, which each caller tests.
Common::shared_ptr<Core::Device> FirstController(Common::shared_ptr<Core::Device> device)
{
    Common::shared_ptr<Core::Device> domain = FindStorageSystem(device);
    if (!domain) {
        return Common::shared_ptr<Core::Device>();
    }
    Core::DeviceFinder finder(domain);
    finder.AddAttribute(Core::AttributePair("ATTR_NAME_TYPE", Core::AttributeValue("ATTR_VALUE_TYPE_ARRAY_CONTROLLER")));
    return finder.Find(2);
}

} // namespace

std::uint64_t AdjustLogicalDriveSize(bool largeDrives, bool capAt2To31, std::uint64_t blocks,
                                     std::uint8_t sectorsPerTrack, std::uint16_t stripeSize,
                                     std::uint16_t driveCount, std::uint16_t dataDriveCount)
{
    // No drives or no stripe holds no data; a division by 0 is no answer.
    if (driveCount == 0 || stripeSize == 0 || dataDriveCount == 0) {
        return 0;
    }
    const std::uint64_t x = blocks / driveCount;
    const std::uint64_t r = x % stripeSize;
    // Whole stripes count once per data drive and the remainder once. With 1000000 blocks on 4
    // drives, 3 of them for data, and a stripe of 128, x is 250000, r is 16 and the size is 3 *
    // 249984 + 16 = 749968.
    std::uint64_t size = static_cast<std::uint64_t>(dataDriveCount) * (x - r) + r;
    // Rounds down to whole cylinders, but only while the size is below 65535 of them. With 32
    // sectors a cylinder has 8160 blocks, so 749968 becomes 91 * 8160 = 742560. Other sector
    // counts are not rounded.
    if ((sectorsPerTrack == 32 && size < kCylinders32) || (sectorsPerTrack == 63 && size < kCylinders63)) {
        const std::uint64_t cylinder = static_cast<std::uint64_t>(sectorsPerTrack) * 255;
        size = size / cylinder * cylinder;
    }
    if (!largeDrives && size > 0xFFFFFFFFull) {
        size = 0xFFFFFFFFull;
    }
    // Comes after the 32-bit cap and is the tighter one, so when both apply the result is at most
    // 0x80000000.
    if (capAt2To31 && size > 0x80000000ull) {
        size = 0x80000000ull;
    }
    return size;
}

// Tells levels with the same fault tolerance apart by the distribution or by the drives consumed.
// A combination without a name gives an empty string, which DataDriveCountForRaidLevel rejects.
Common::string RaidLevelFromConfig(std::uint8_t faultTolerance, std::uint8_t distribution,
                                   std::uint16_t drivesConsumed)
{
    switch (faultTolerance) {
    case 0: return "ATTR_VALUE_RAID_0";
    case 1: return "ATTR_VALUE_RAID_4";
    // One consumed drive means a single mirrored pair; any other number reads as RAID 10.
    case 2: return drivesConsumed == 1 ? "ATTR_VALUE_RAID_1" : "ATTR_VALUE_RAID_10";
    case 3: return distribution == 2 ? "ATTR_VALUE_RAID_5" : "ATTR_VALUE_RAID_50";
    case 4: return "ATTR_VALUE_RAID_51";
    case 5: return distribution == 2 ? "ATTR_VALUE_RAID_6" : "ATTR_VALUE_RAID_60";
    case 6:
        if (distribution != 2) {
            return Common::string();
        }
        return drivesConsumed < 3 ? "ATTR_VALUE_RAID_1ADM" : "ATTR_VALUE_RAID_10ADM";
    default: return Common::string();
    }
}

Common::string RaidLevelFromConfig(const LogicalDriveConfigPointer& config)
{
    // Needed because Get answers 0 for a missing field: an absent record would otherwise pass as
    // fault tolerance 0, which is RAID 0.
    if (!Holds(config, Field("wDrivesConsumedForFaultTolerance"), 2)) {
        return Common::string();
    }
    return RaidLevelFromConfig(static_cast<std::uint8_t>(Get(config, "wFaultToleranceMode", 2)),
                               static_cast<std::uint8_t>(Get(config, "bDataDistributionMode", 1)),
                               static_cast<std::uint16_t>(Get(config, "wDrivesConsumedForFaultTolerance", 2)));
}

// The return value says whether n drives, in g parity groups, suit the level. The count is set
// separately: most levels store it even when they answer false, while an invalid RAID 50 or 60 and
// an unknown level leave it untouched. A caller that uses the count regardless must therefore
// initialise it, as NeedsExtendedAddressing does.
bool DataDriveCountForRaidLevel(const Common::string& level, std::uint16_t n, std::uint8_t g, std::uint16_t& count)
{
    if (level == "ATTR_VALUE_RAID_0") {
        count = n;
        return n != 0;
    }
    if (level == "ATTR_VALUE_RAID_1") {
        count = static_cast<std::uint16_t>(n / 2);
        return n == 2;
    }
    if (level == "ATTR_VALUE_RAID_1ADM") {
        count = static_cast<std::uint16_t>(n / 3);
        return n == 3;
    }
    if (level == "ATTR_VALUE_RAID_10") {
        count = static_cast<std::uint16_t>(n / 2);
        return n >= 4 && n % 2 == 0;
    }
    if (level == "ATTR_VALUE_RAID_10ADM") {
        count = static_cast<std::uint16_t>(n / 3);
        return n >= 6 && n % 3 == 0;
    }
    if (level == "ATTR_VALUE_RAID_4" || level == "ATTR_VALUE_RAID_5") {
        // The cast wraps for n = 0 and gives 65535, so a count above n has to be expected after a
        // false.
        count = static_cast<std::uint16_t>(n - 1);
        return n > 2;
    }
    if (level == "ATTR_VALUE_RAID_6") {
        count = static_cast<std::uint16_t>(n - 2);
        return n > 3;
    }
    if (level == "ATTR_VALUE_RAID_50") {
        // Needs at least two equal groups of three or more drives, and each group gives up one
        // drive: 6 drives in 2 groups leave 4 for data.
        if (n > 5 && g > 1 && n % g == 0 && n / g > 2) {
            count = static_cast<std::uint16_t>(n - g);
            return true;
        }
        return false;
    }
    if (level == "ATTR_VALUE_RAID_60") {
        // Here a group needs four drives and gives up two, so 8 drives in 2 groups leave 4.
        if (n > 7 && g > 1 && n % g == 0 && n / g > 3) {
            count = static_cast<std::uint16_t>(n - 2 * g);
            return true;
        }
        return false;
    }
    if (level == "ATTR_VALUE_RAID_51") {
        // Half the drives are the mirror, and one of the other half goes to parity: 6 drives leave
        // 2.
        count = static_cast<std::uint16_t>(n / 2 - 1);
        return n >= 6 && n % 2 == 0;
    }
    if (level == "ATTR_VALUE_RAID_61") {
        count = static_cast<std::uint16_t>(n / 2 - 2);
        return n >= 8 && n % 2 == 0;
    }
    return false;
}

// Tries three sources in turn: the limits the controller reports, defaultSize for a controller
// whose name is listed, and 512 for everything else, including no controller at all.
std::uint32_t MaximumParityStripeSize(Common::shared_ptr<Core::Device> device, std::uint16_t defaultSize)
{
    Common::shared_ptr<Core::Device> controller = FirstController(device);
    BMICDevice* face = controller ? dynamic_cast<BMICDevice*>(controller.get()) : nullptr;
    std::uint32_t largest = 0;
    if (face != nullptr) {
        ControllerCommand<IdentifyControllerTrait> identify(0, 0, 0);
        // The outcome is not tested here. An answer that is missing, too short or zero leaves
        // largest at 0 and leads on to the name table.
        identify.execute(*face);
        const Common::copy_ptr<_IDENTIFY_CONTROLLER>& answer = identify.getBuffer();
        const unsigned char* bytes = reinterpret_cast<const unsigned char*>(answer.get());
        const std::uint32_t raid45 = BmicLayout::FieldOffset("IDENTIFY_CONTROLLER", "wMaximumRAID45StripeSize");
        const std::uint32_t raid6 = BmicLayout::FieldOffset("IDENTIFY_CONTROLLER", "wMaximumRAID6StripeSize");
        if (bytes != nullptr && raid6 + 2 <= answer.byteSize) {
            const std::uint32_t a = static_cast<std::uint32_t>(BmicLayout::ReadLittleEndian(bytes + raid45, 2));
            const std::uint32_t b = static_cast<std::uint32_t>(BmicLayout::ReadLittleEndian(bytes + raid6, 2));
            largest = a > b ? a : b;
        }
    }
    if (largest != 0) {
        return largest;
    }
    static const char* const kDefaultNames[] = {
        "ATTR_VALUE_CONTROLLER_NAME_SORNEVA",  "ATTR_VALUE_CONTROLLER_NAME_TREVIK",
        "ATTR_VALUE_CONTROLLER_NAME_TAVELLIN", "ATTR_VALUE_CONTROLLER_NAME_BRAMOSK",
        "ATTR_VALUE_CONTROLLER_NAME_UMBRIKEL", "ATTR_VALUE_CONTROLLER_NAME_PELVORN",
        "ATTR_VALUE_CONTROLLER_NAME_MUNDAVE",  "ATTR_VALUE_CONTROLLER_NAME_HALVORIQ",
        "ATTR_VALUE_CONTROLLER_NAME_MARDEK",   "ATTR_VALUE_CONTROLLER_NAME_HESTRIM_CL",
        "ATTR_VALUE_CONTROLLER_NAME_BALDORIN", "ATTR_VALUE_CONTROLLER_NAME_HESTRIM_EL",
    };
    if (controller) {
        const Common::string name = controller->GetAttributeString("ATTR_NAME_CONTROLLER_NAME");
        for (const char* known : kDefaultNames) {
            if (name == known) {
                return defaultSize;
            }
        }
    }
    return 512;
}

namespace {

// The calendar as the platform keeps it (its local time is its UTC); all
// zero when it cannot be read.
SYSTEMTIME CalendarNow()
{
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    SYSTEMTIME local;
    std::memset(&local, 0, sizeof local);
    if (!FileTimeToSystemTime(&now, &local)) {
        std::memset(&local, 0, sizeof local);
    }
    return local;
}

} // namespace

// Packs the time and the drive into 32 bits: seconds from bit 0, minutes from 6, hours from 12,
// day from 17, month from 22 and the low six bits of the drive number from 26. Drive 1 on 15 March
// at 10:30:45 gives 0x049EA7AD. The year is not included, and drives 1 and 65 contribute the same
// bits.
std::uint32_t MakeLogicalDriveSignature(std::uint16_t logicalDrive)
{
    const SYSTEMTIME local = CalendarNow();
    // The month counts from 0 here, as the controller's records carry it.
    const std::uint32_t month = local.wMonth > 0 ? local.wMonth - 1u : 0u;
    return (static_cast<std::uint32_t>(local.wSecond) & 0x3F) | ((static_cast<std::uint32_t>(local.wMinute) & 0x3F) << 6) |
           ((static_cast<std::uint32_t>(local.wHour) & 0x1F) << 12) |
           ((static_cast<std::uint32_t>(local.wDay) & 0x1F) << 17) | ((month & 0x0F) << 22) |
           ((static_cast<std::uint32_t>(logicalDrive) & 0x3F) << 26);
}

// Uses another layout than the signature: minutes from bit 0, hours from 6, day from 11, month
// from 16 and year from 20. There are no seconds, and the month counts from 1 here.
void MakeBackupTimestamp(std::uint32_t& stamp)
{
    const SYSTEMTIME local = CalendarNow();
    stamp = (static_cast<std::uint32_t>(local.wMinute) & 0x3F) | ((static_cast<std::uint32_t>(local.wHour) & 0x1F) << 6) |
            ((static_cast<std::uint32_t>(local.wDay) & 0x1F) << 11) |
            ((static_cast<std::uint32_t>(local.wMonth) & 0x0F) << 16) |
            ((static_cast<std::uint32_t>(local.wYear) & 0xFFF) << 20);
}

// Sets only some of the 16 bytes. Bytes 3, 4, 7 and 9 to 11 keep what the caller put there and
// still enter the checksum, so they must have their final values before the call.
void FillDriveParameterTable(unsigned char* table, std::uint8_t heads, std::uint8_t sectorsPerTrack,
                             std::uint16_t cylinders)
{
    if (table == nullptr) {
        return;
    }
    table[0] = static_cast<unsigned char>(cylinders);
    table[1] = static_cast<unsigned char>(cylinders >> 8);
    table[12] = table[0];
    table[13] = table[1];
    table[2] = heads;
    table[14] = sectorsPerTrack;
    table[5] = 0xFF;
    table[6] = 0xFF;
    table[8] = heads > 8 ? 8 : 0;
    unsigned int sum = 0;
    for (int i = 0; i < 15; ++i) {
        sum += table[i];
    }
    // Makes all 16 bytes add up to a multiple of 256. For 1000 cylinders, 255 heads, 32 sectors
    // and zeros in the untouched bytes the sum is 1275, so the last byte is 5 and the total 1280.
    table[15] = static_cast<unsigned char>(0x100 - (sum & 0xFF));
}

bool SupportsLargePhysicalDrives(Common::shared_ptr<Core::Device> device)
{
    Common::shared_ptr<Core::Device> controller = FirstController(device);
    return controller && controller->HasPrivateAttributeValue("ATTR_NAME_GREATER_THAN_2TIB_PHYSICAL_DRIVES_SUPPORTED",
                                                              "ATTR_VALUE_GREATER_THAN_2TIB_PHYSICAL_DRIVES_SUPPORTED_TRUE");
}

void ReadDataOffsetAndBlocksPerDrive(Common::shared_ptr<Core::Device> device, const LogicalDriveConfigPointer& config,
                                     std::uint64_t& offset, std::uint64_t& blocksPerDrive)
{
    offset = Get(config, "dwDataOffset", 4);
    blocksPerDrive = Get(config, "dwBlocksPerDrive", 4);
    // Without this support the 32-bit values stand as they are, even when all their bits are set.
    if (!SupportsLargePhysicalDrives(device)) {
        return;
    }
    // All bits set in a 32-bit field is the mark that the real value is in the 64-bit one. Offset
    // and block count are judged separately.
    if (offset == 0xFFFFFFFFull) {
        offset = Get(config, "qwExtendedOffsetToData", 8);
    }
    if (blocksPerDrive == 0xFFFFFFFFull) {
        blocksPerDrive = Get(config, "qwExtendedBlocksPerDrive", 8);
    }
}

bool WriteDataOffset(Common::shared_ptr<Core::Device> device, LogicalDriveConfigPointer& config, std::uint64_t offset)
{
    // Asked for even when the offset is small, so a record too short for the extended field is
    // refused before anything is written.
    if (!Holds(config, Field("qwExtendedOffsetToData"), 8)) {
        return false;
    }
    if (offset <= 0xFFFFFFFFull) {
        Put(config, Field("dwDataOffset"), 4, offset);
        return true;
    }
    // An offset beyond 32 bits is refused on such a controller, and the record stays unchanged.
    if (!SupportsLargePhysicalDrives(device)) {
        return false;
    }
    // Both fields must change together, since ReadDataOffsetAndBlocksPerDrive looks at the
    // extended one only when it finds this mark.
    Put(config, Field("dwDataOffset"), 4, 0xFFFFFFFFull);
    Put(config, Field("qwExtendedOffsetToData"), 8, offset);
    return true;
}

bool AssignmentMapsInRange(BMICDevice& controller, const LogicalDriveConfigPointer& config)
{
    DriveAssignmentMapView data(controller, config);
    SpareAssignmentMapView spares(controller, config);
    return data.IsInRange() && spares.IsInRange();
}

// Answers true when the data offset or the blocks used on each drive exceed 32 bits. The second
// figure is not read from the record but worked out from the volume size, the stripe and the
// number of data drives.
bool NeedsExtendedAddressing(BMICDevice& controller, const LogicalDriveConfigPointer& config)
{
    if (Get(config, "qwExtendedOffsetToData", 8) > 0xFFFFFFFFull) {
        return true;
    }
    DriveAssignmentMapView assigned(controller, config);
    const std::uint16_t n = static_cast<std::uint16_t>(assigned.CountSetBits());
    const Common::string level = RaidLevelFromConfig(config);
    // The count is taken whether or not the level is valid for the drives: a
    // new mirror's record reads as RAID 1+0 on two drives until the
    // controller fills in the drives its mirroring consumes, and its one
    // data drive holds the whole size all the same. A level that gives no
    // count (or one wrapped past the drives) leaves the offset test alone.
    std::uint16_t d = 0;
    DataDriveCountForRaidLevel(level, n, static_cast<std::uint8_t>(Get(config, "bNumberOfParityGroups", 1)), d);
    const std::uint64_t s = Get(config, "wDistribution", 2);
    // Rules out the wrapped counts and also keeps the divisions below from dividing by 0.
    if (d == 0 || d > n || s == 0) {
        return false;
    }
    const std::uint64_t cylinders = Get(config, kParamTable + 0, 2);
    // 65535 cylinders is the table's upper limit, so the size then comes from the 64-bit field.
    // Below it the geometry gives the size: 1000 cylinders of 32 sectors and 255 heads make
    // 8160000 blocks.
    const std::uint64_t a = cylinders == 65535 ? Get(config, "qwBigBlocksInLogicalDrive", 8)
                                               : cylinders * Get(config, kParamTable + 14, 1) * Get(config, kParamTable + 2, 1);
    std::uint64_t blocksPerDrive;
    // A last row that does not fill all data drives costs a whole stripe per drive: 1000 blocks
    // with s = 128 and d = 3 take 384 on each. When the full stripes divide evenly, only the
    // remainder is added: 749968 blocks take 1953 * 128 + 16 = 250000.
    if ((a / s) % d != 0) {
        blocksPerDrive = (a / (s * d) + 1) * s;
    } else {
        blocksPerDrive = (a / (s * d)) * s + a % s;
    }
    return blocksPerDrive > 0xFFFFFFFFull;
}

void StampLogicalDriveConfigVersion(BMICDevice& controller, Core::Device& encryptionSource,
                                    LogicalDriveConfigPointer& config)
{
    Put(config, Field("bGUIMajorVer"), 1, 0);
    Put(config, Field("bGUIMinorVer"), 1, 0);
    Put(config, Field("bGUIOptions"), 1, 8);
    const std::uint64_t moreUnitFlags = Get(config, "bMoreUnitFlags", 1);
    const std::uint64_t property = Get(config, "bLogicalDriveProperty", 1);
    const std::uint64_t bigBlocks = Get(config, "qwBigBlocksInLogicalDrive", 8);
    SpareAssignmentMapView spares(controller, config);
    // The lowest version, kept when no test below applies. The tests run from the highest version
    // down and the first match wins, so an aligned drive with two spares gets 15 and not 7.
    std::uint8_t version = 4;
    if (Get(config, "bLogicalDriveAlignment", 1) != 0 ||
        encryptionSource.HasPrivateAttributeValue("ATTR_NAME_ENCRYPTION_SUPPORTED", "ATTR_VALUE_ENCRYPTION_SUPPORTED_TRUE")) {
        version = 15;
    } else if ((moreUnitFlags & 0x08) != 0) {
        version = 14;
    } else if ((property & 0x04) != 0 || (moreUnitFlags & 0x01) != 0) {
        version = 13;
    } else if ((property & 0x02) != 0 || (Get(config, "bFastParityInitialization", 1) & 0x01) != 0) {
        version = 11;
    } else if (NeedsExtendedAddressing(controller, config)) {
        // Reached only when no earlier feature has settled the version, so the assignment map is
        // counted just for those records.
        version = 10;
    } else if (bigBlocks > 0xFFFFFFFFull) {
        version = 9;
    } else if (Get(config, kParamTable + 14, 1) == 32 && Get(config, kParamTable + 0, 2) == 65535 && bigBlocks != 0) {
        version = 8;
    } else if (spares.CountSetBits() > 1) {
        version = 7;
    } else if (bigBlocks != 0) {
        // Has to stay last among the tests on bigBlocks: any non-zero value matches, so placed
        // earlier it would hide versions 9 and 8.
        version = 5;
    }
    Put(config, Field("bConfigModMajorVer"), 1, version);
}
