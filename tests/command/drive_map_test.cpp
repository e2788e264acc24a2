// Drive maps, the views that read them out of controller structures and
// write them back, and the array records of discovery.

#include <gtest/gtest.h>

#include <cstring>

#include "command/bmic/drive_map.h"

namespace DriveMapTestFile {

namespace {

// Limits only: nothing is sent.
ConcreteBMICDevice limits(std::uint16_t logical, std::uint16_t physical)
{
    return ConcreteBMICDevice(nullptr, 0, logical, physical);
}

// Passing a size other than sizeof(T) allocates that many raw bytes behind the same pointer type.
// Tests use it to place extended maps past the structure's own fields, such as 32 bytes at offset
// 600 in a 1024-byte buffer.
template <class T>
Common::copy_ptr<T> structure(std::size_t bytes = sizeof(T))
{
    Common::copy_ptr<T> buffer;
    if (bytes == sizeof(T)) {
        buffer.allocate(1);
    } else {
        buffer.allocateBytes(bytes);
    }
    return buffer;
}

template <class T>
unsigned char* bytes(Common::copy_ptr<T>& buffer)
{
    return reinterpret_cast<unsigned char*>(buffer.get());
}

// Stores the low byte first, so 600 (0x0258) becomes 0x58, 0x02. There is no bounds check: the
// caller must leave two bytes at the address.
void putWord(unsigned char* at, std::uint16_t value)
{
    at[0] = static_cast<unsigned char>(value);
    at[1] = static_cast<unsigned char>(value >> 8);
}

// The views sit where the structure table puts their fields.
static_assert(BmicLayout::FieldOffset("IDENTIFY_CONTROLLER", "pbBigDrivePresentMap") == 54, "layout");
// Several of these offsets recur below as bare numbers, such as 162 in the present-map tests and
// 250 in the assignment-map test. If the table moves a field, the build stops here instead of the
// tests writing to the wrong bytes.
static_assert(BmicLayout::FieldOffset("IDENTIFY_CONTROLLER", "wOffsetToExtendedDrivePresentMap") == 162, "layout");
static_assert(BmicLayout::FieldOffset("LOGICAL_DRIVE_CONFIG", "dwDriveAssignmentMap") == 46, "layout");
static_assert(BmicLayout::FieldOffset("LOGICAL_DRIVE_CONFIG", "pbBigDriveAssignmentMap") == 98, "layout");
static_assert(BmicLayout::FieldOffset("LOGICAL_DRIVE_CONFIG", "wOffsetToExtendedDriveAssignmentMap") == 250, "layout");
static_assert(BmicLayout::FieldOffset("SURFACE_STATUS", "dwOffsetToExtendedCurrentBlock") == 1418, "layout");
// The width matters to the array test, which sets only the two low bytes of this four-byte offset
// and relies on the upper two being zero.
static_assert(BmicLayout::FieldSize("SURFACE_STATUS", "dwOffsetToExtendedCurrentBlock") == 4, "layout");
static_assert(BmicLayout::FieldOffset("MAINTENANCE_OPERATION", "wOffsetToExtendedMaintenanceFlags") == 264, "layout");
static_assert(BmicLayout::FieldOffset("CACHE_CONFIG_STATUS", "wOffsetToExtendedCacheDisabledMap") == 9, "layout");
static_assert(BmicLayout::FieldOffset("ERASE_STATE", "wOffsetToLogicalDriveEraseState") == 4, "layout");

TEST(DriveMaps, SizedForTheController)
{
    // A map takes its drive limit in bits rounded up to whole bytes, but never less than 16 bytes
    // for physical and 4 for logical drives. So 33 gives 5 logical bytes while physical stays at
    // 16, and 129 gives 17 for both.
    struct Case {
        std::uint16_t maximum;
        std::uint64_t physicalBytes;
        std::uint64_t logicalBytes;
    } cases[] = {{0, 16, 4}, {32, 16, 4}, {33, 16, 5}, {64, 16, 8}, {128, 16, 16}, {129, 17, 17}, {1024, 128, 128}};
    for (const Case& c : cases) {
        ConcreteBMICDevice device = limits(c.maximum, c.maximum);
        PhysicalDriveMap physical(device);
        LogicalDriveMap logical(device);
        EXPECT_EQ(physical.GetByteSize(), c.physicalBytes) << c.maximum;
        // The count follows the bytes, not the drive limit: a limit of 129 gives 17 bytes and so
        // 136 bits.
        EXPECT_EQ(physical.GetCount(), c.physicalBytes * 8);
        EXPECT_EQ(logical.GetByteSize(), c.logicalBytes) << c.maximum;
        EXPECT_EQ(physical.CountSetBits(), 0u);
    }
}

TEST(DriveMaps, BitOperations)
{
    PhysicalDriveMap map;
    map.SetBit(0);
    map.SetBit(9);
    map.SetBit(127);
    map.SetBit(128);  // beyond the map: ignored
    EXPECT_EQ(map.CountSetBits(), 3u);
    // Bits are numbered from the low end of each byte, so bit 9 is bit 1 of byte 1, which reads as
    // 0x02.
    EXPECT_EQ(map.GetBits()[1], 0x02);
    EXPECT_TRUE(map.IsBitSet(127));
    EXPECT_FALSE(map.IsBitSet(128));

    // A map built without a device has the smallest size, 32 bits for logical and 128 for physical
    // drives. OrWith keeps the size of the map it changes: the wide source is cut to 32 bits here,
    // and below the narrow source leaves the upper 96 bits as they were.
    LogicalDriveMap small;
    PhysicalDriveMap full;
    full.Invert();
    small.OrWith(full);
    EXPECT_EQ(small.CountSetBits(), 32u);
    full.OrWith(small);
    EXPECT_EQ(full.CountSetBits(), 128u);

    // A copy is deep.
    PhysicalDriveMap copy = map;
    copy.ClearBit(0);
    EXPECT_TRUE(map.IsBitSet(0));
    EXPECT_EQ(copy.CountSetBits(), 2u);
    copy.Clear();
    EXPECT_EQ(copy.CountSetBits(), 0u);
    // Clear zeroes the bits but keeps the map's size.
    EXPECT_EQ(copy.GetByteSize(), 16u);
}

TEST(DriveMapViews, DrivePresentMapPicksTheControllersLayout)
{
    // The extended map will lie at 600 to 631, so the buffer is given 1024 bytes.
    Common::copy_ptr<_IDENTIFY_CONTROLLER> identify = structure<_IDENTIFY_CONTROLLER>(1024);
    // These four bytes hold a value found in neither expected map, 0x10 to 0x1F or 0x80 to 0x9F,
    // so a view that read its bits from here would fail the comparisons.
    std::memset(bytes(identify) + 18, 0xFF, 4);
    for (int i = 0; i < 16; ++i) {
        bytes(identify)[54 + i] = static_cast<unsigned char>(0x10 + i);
    }
    putWord(bytes(identify) + 162, 600);
    for (int i = 0; i < 32; ++i) {
        bytes(identify)[600 + i] = static_cast<unsigned char>(0x80 + i);
    }

    // The physical limit is the second argument. At 128 drives the map still fits the 16-byte
    // field inside the structure, so the offset stored at 162 is not followed even though it is
    // valid.
    ConcreteBMICDevice small = limits(32, 128);
    DrivePresentMapView present(small, identify);
    EXPECT_FALSE(present.IsExtended());
    ASSERT_EQ(present.GetByteSize(), 16u);
    EXPECT_EQ(present.GetPosition(), 54u);
    EXPECT_EQ(present.GetPositionWidth(), 0);
    EXPECT_EQ(std::memcmp(present.GetBits(), bytes(identify) + 54, 16), 0);

    ConcreteBMICDevice large = limits(64, 256);
    DrivePresentMapView extended(large, identify);
    EXPECT_TRUE(extended.IsExtended());
    ASSERT_EQ(extended.GetByteSize(), 32u);
    // For an extended map the position is that of the two-byte field holding the offset, not of
    // the map itself, which starts at 600. A position width of 0, as above, means the bits sit
    // directly at the position.
    EXPECT_EQ(extended.GetPosition(), 162u);
    EXPECT_EQ(extended.GetPositionWidth(), 2);
    EXPECT_EQ(std::memcmp(extended.GetBits(), bytes(identify) + 600, 32), 0);
}

TEST(DriveMapViews, AnOffsetOutsideTheAnswerReadsEmptyAndCannotBeWritten)
{
    // 256 drives need 32 bytes. At offset 480 the map ends exactly at 512 and is accepted; at 481
    // it would end at 513, so the whole view is empty rather than shortened.
    struct Case {
        std::uint16_t offset;
        bool inRange;
    } cases[] = {{480, true}, {481, false}, {511, false}, {0xFFF0, false}};
    ConcreteBMICDevice large = limits(64, 256);
    for (const Case& c : cases) {
        Common::copy_ptr<_IDENTIFY_CONTROLLER> identify = structure<_IDENTIFY_CONTROLLER>();
        putWord(bytes(identify) + 162, c.offset);
        // The fixed field is filled so that two mistakes show: falling back to it when the offset
        // is bad, and clearing it before the write is refused.
        std::memset(bytes(identify) + 54, 0xAA, 16);
        DrivePresentMapView view(large, identify);
        EXPECT_EQ(view.IsInRange(), c.inRange) << c.offset;
        EXPECT_EQ(view.GetCount(), c.inRange ? 256u : 0u) << c.offset;

        PhysicalDriveMap wanted(large);
        wanted.SetBit(200);
        // On an out-of-range view this call has no bits to receive, and it must still be harmless.
        view.SetBitsFrom(wanted);
        // The snapshot is taken just before the write. The comparison below means something only
        // because the copy holds bytes of its own.
        Common::copy_ptr<_IDENTIFY_CONTROLLER> before = identify;
        EXPECT_EQ(view.WriteTo(identify), c.inRange) << c.offset;
        if (!c.inRange) {
            EXPECT_EQ(std::memcmp(bytes(identify), bytes(before), 512), 0) << "a refused write changes nothing";
        }
    }
}

TEST(DriveMapViews, WritingBackLeavesOneRepresentation)
{
    PhysicalDriveMap wanted;
    wanted.SetBit(3);
    wanted.SetBit(100);

    // Up to 128 drives: the big field, the legacy one cleared.
    ConcreteBMICDevice small = limits(32, 128);
    Common::copy_ptr<_LOGICAL_DRIVE_CONFIG> config = structure<_LOGICAL_DRIVE_CONFIG>();
    // Prefilled with ones, so that the zeros expected afterwards can only come from WriteTo.
    std::memset(bytes(config) + 46, 0xFF, 4);
    DriveAssignmentMapView view(small, config);
    // This changes only the bits held by the view; the structure receives them with WriteTo.
    view.SetBitsFrom(wanted);
    ASSERT_TRUE(view.WriteTo(config));
    EXPECT_EQ(std::memcmp(bytes(config) + 98, wanted.GetBits(), 16), 0);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(bytes(config)[46 + i], 0);
    }

    // Extended: legacy and big both cleared, the map at the stored offset.
    ConcreteBMICDevice large = limits(64, 256);
    Common::copy_ptr<_LOGICAL_DRIVE_CONFIG> extendedConfig = structure<_LOGICAL_DRIVE_CONFIG>(1024);
    std::memset(bytes(extendedConfig) + 46, 0xFF, 4);
    std::memset(bytes(extendedConfig) + 98, 0xFF, 16);
    putWord(bytes(extendedConfig) + 250, 700);
    DriveAssignmentMapView extended(large, extendedConfig);
    // The map must be sized from the device: in a default map of 128 bits, setting bit 250 would
    // be ignored and nothing would be written.
    PhysicalDriveMap wide(large);
    wide.SetBit(250);
    extended.SetBitsFrom(wide);
    ASSERT_TRUE(extended.WriteTo(extendedConfig));
    // Bit 250 falls in byte 31 as bit 2, so byte 731 must equal 4. The comparison is of the whole
    // byte, so its other bits must be clear.
    EXPECT_EQ(bytes(extendedConfig)[700 + 250 / 8], 1 << (250 % 8));
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(bytes(extendedConfig)[98 + i], 0);
    }
    EXPECT_EQ(bytes(extendedConfig)[46], 0);
}

TEST(DriveMapViews, ArrayViewsCountTheirEntries)
{
    ConcreteBMICDevice small = limits(32, 128);
    ConcreteBMICDevice large = limits(64, 256);
    // The highest array used is the extended current blocks: 256 entries of 8 bytes from 4096 end
    // at 6144, inside the 8192 bytes.
    Common::copy_ptr<_SURFACE_STATUS> surface = structure<_SURFACE_STATUS>(8192);
    bytes(surface)[1418] = 0x00;
    bytes(surface)[1419] = 0x10;  // extended current blocks at 4096
    bytes(surface)[1394] = 0x00;
    bytes(surface)[1395] = 0x0C;  // extended analysis status at 3072
    // Entry 40 of the extended status array, whose entries are two bytes wide, so it lies 80 bytes
    // in. The small layout has one byte per entry, which is why entry 5 is written at 1230 + 5.
    putWord(bytes(surface) + 3072 + 2 * 40, 0x1234);
    bytes(surface)[1230 + 5] = 0x42;

    // Current blocks are counted by the physical limit, 128 or 256, whereas the surface analysis
    // views below follow the logical limit, 32 or 64.
    EXPECT_EQ(CurrentBlockView(small, surface).GetCount(), 128u);
    EXPECT_EQ(CurrentBlockView(large, surface).GetCount(), 256u);
    EXPECT_EQ(CurrentBlockView(large, surface).GetByteSize(), 2048u);
    EXPECT_EQ(SurfaceAnalysisPassTimeView(small, surface).GetCount(), 32u);

    SurfaceAnalysisStatusView status(small, surface);
    EXPECT_EQ(status.GetCount(), 32u);
    ASSERT_NE(status.GetElement(5).get<unsigned char>(), nullptr);
    EXPECT_EQ(*status.GetElement(5).get<unsigned char>(), 0x42);
    // Valid indexes end at 31 here; the first one beyond gives an empty element instead of an
    // address past the array.
    EXPECT_TRUE(status.GetElement(32).empty());
    SurfaceAnalysisStatusView wide(large, surface);
    EXPECT_EQ(wide.GetCount(), 64u);
    ASSERT_NE(wide.GetElement(40).get<unsigned short>(), nullptr);
    EXPECT_EQ(*wide.GetElement(40).get<unsigned short>(), 0x1234);

    // The logical-drive bitmap of up to 32 drives is one 32-bit integer.
    Common::copy_ptr<_CACHE_CONFIG_STATUS> cache = structure<_CACHE_CONFIG_STATUS>();
    // 0x05 sets bits 0 and 2, hence the count of two. The test relies on the rest of the new
    // structure being zero.
    bytes(cache)[0] = 0x05;
    CacheDisabledMapView disabled(small, cache);
    EXPECT_TRUE(disabled.IsIntegralCopy());
    EXPECT_EQ(disabled.GetCount(), 32u);
    EXPECT_EQ(disabled.CountSetBits(), 2u);
    EXPECT_FALSE(CacheDisabledMapView(large, cache).IsIntegralCopy());
}

TEST(DriveMapViews, ViewsWithoutASmallLayoutAreEmptyOnSmallControllers)
{
    ConcreteBMICDevice small = limits(32, 128);
    Common::copy_ptr<_LOGICAL_DRIVE_STATUS> status = structure<_LOGICAL_DRIVE_STATUS>();
    // A non-zero fill makes any byte touched by ClearFields visible. With no entries to clear, the
    // call must leave the whole structure as it was.
    std::memset(bytes(status), 0x5A, sizeof(_LOGICAL_DRIVE_STATUS));
    DriveRebuildPercentageView rebuild(small, status);
    EXPECT_EQ(rebuild.GetCount(), 0u);
    Common::copy_ptr<_LOGICAL_DRIVE_STATUS> before = status;
    rebuild.ClearFields(status);
    EXPECT_EQ(std::memcmp(bytes(status), bytes(before), sizeof(_LOGICAL_DRIVE_STATUS)), 0);

    Common::copy_ptr<_ERASE_STATE> erase = structure<_ERASE_STATE>(2048);
    erase.get()->bytes[0] = 0x00;
    erase.get()->bytes[1] = 0x02;  // physical-drive erase state at 512
    // The stored offset is valid, yet the view is empty: the device's limits decide whether there
    // is a layout, not what the structure contains. The same buffer gives 256 entries on the large
    // controller.
    EXPECT_EQ(PhysicalDriveEraseStateView(small, erase).GetCount(), 0u);
    ConcreteBMICDevice large = limits(64, 256);
    EXPECT_EQ(PhysicalDriveEraseStateView(large, erase).GetCount(), 256u);
}

TEST(DriveMapViews, MaintenanceFlagsClearTheLayoutTheyDoNotWrite)
{
    Common::copy_ptr<_MAINTENANCE_OPERATION> maintenance = structure<_MAINTENANCE_OPERATION>(2048);
    // The 256 flag bytes from 8 end at 263, directly before the offset word at 264, so the fill
    // cannot disturb it.
    std::memset(bytes(maintenance) + 8, 0x11, 256);
    putWord(bytes(maintenance) + 264, 1024);
    std::memset(bytes(maintenance) + 1024, 0x22, 512);

    ConcreteBMICDevice small = limits(32, 100);
    MaintenanceFlagsView flags(small, maintenance);
    EXPECT_EQ(flags.GetByteSize(), 100u);
    flags.ClearFields(maintenance);
    // The view uses the fixed flags at 8, so ClearFields zeroes the other layout, at the stored
    // offset, and only for the device's 100 drives. Byte 99 is cleared and byte 100 keeps its
    // fill.
    EXPECT_EQ(bytes(maintenance)[1024 + 99], 0);
    EXPECT_EQ(bytes(maintenance)[1024 + 100], 0x22);
    EXPECT_EQ(bytes(maintenance)[8], 0x11);

    ConcreteBMICDevice large = limits(32, 300);
    MaintenanceFlagsView extended(large, maintenance);
    EXPECT_EQ(extended.GetByteSize(), 300u);
    extended.ClearFields(maintenance);
    // With 300 drives the roles swap: the view uses the map at 1024, and the fixed flags are
    // zeroed up to their last byte.
    EXPECT_EQ(bytes(maintenance)[8 + 255], 0);
}

// ---- Array records ----------------------------------------------------------------------------

_ArrayInfo arrayWith(std::initializer_list<int> dataDrives, std::uint32_t mode = 0, bool bypass = true)
{
    // Only the data drives, mode and bypass are set here. The other maps stay as constructed, and
    // a test that needs them sets their bits itself.
    _ArrayInfo record;
    for (int drive : dataDrives) {
        record.dataDrives.SetBit(static_cast<std::uint64_t>(drive));
    }
    record.mode = mode;
    record.bypass = bypass;
    return record;
}

TEST(ArrayInfo, ARecordJoinsTheLastArrayThatSharesADataDrive)
{
    _ArrayInfo empty;
    EXPECT_EQ(empty.logicalDrives.GetByteSize(), 4u);
    EXPECT_EQ(empty.failedDataDrives.GetByteSize(), 16u);

    Common::list<_ArrayInfo> arrays;
    ArrayInfoPosition position;
    // On an empty list nothing can match, so the record is added. The position is also handed back
    // through the first argument, which must agree with the returned one.
    ArrayInfoPosition first = FindOrAddArrayInfo(position, arrayWith({0, 1}), arrays, false);
    EXPECT_EQ(arrays.size(), 1u);
    EXPECT_TRUE(position == first);
    FindOrAddArrayInfo(position, arrayWith({2, 3}), arrays, false);
    EXPECT_EQ(arrays.size(), 2u);

    // Drive 1 belongs to the first array and drive 2 to the second, so both match and the later
    // one wins. Mode and bypass differ from the helper's defaults, to show that the joined array
    // takes them from the record.
    _ArrayInfo record = arrayWith({1, 2, 7}, 1, false);
    record.logicalDrives.SetBit(4);
    record.spareDrives.SetBit(9);
    ArrayInfoPosition joined = FindOrAddArrayInfo(position, record, arrays, false);
    EXPECT_EQ(arrays.size(), 2u);
    EXPECT_TRUE(joined == ++arrays.begin());
    EXPECT_EQ(joined->dataDrives.CountSetBits(), 4u);  // 2, 3 with 1, 7
    EXPECT_TRUE(joined->logicalDrives.IsBitSet(4));
    EXPECT_TRUE(joined->spareDrives.IsBitSet(9));
    EXPECT_EQ(joined->mode, 1u);
    EXPECT_FALSE(joined->bypass);
    // The array that was passed over keeps drives 0 and 1, although drive 1 is now in the other
    // array too.
    EXPECT_EQ(arrays.begin()->dataDrives.CountSetBits(), 2u);

    // Forced: the sharing array is named, and left as it was.
    ArrayInfoPosition forced = FindOrAddArrayInfo(position, arrayWith({0, 12}), arrays, true);
    EXPECT_TRUE(forced == arrays.begin());
    EXPECT_FALSE(forced->dataDrives.IsBitSet(12));
    EXPECT_EQ(arrays.size(), 2u);
}

}  // namespace

}  // namespace DriveMapTestFile
