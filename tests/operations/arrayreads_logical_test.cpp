// The logical-drive read and the on-demand progress read on hand-built
// trees whose controller answers per logical drive.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "command/bmic/structures.h"
#include "operations/read/command/read_raw_command.h"
#include "operations/read/logical/read_logical_drive_info.h"
#include "tests/operations/arrayreads_support.h"

namespace ArrayreadsLogicalTestFile {

using namespace OperationsTest;
using namespace ArrayReadsTest;

namespace {

// The three lookups below resolve a field's byte offset by structure and field name, so a test
// fills an answer at a named field instead of repeating a byte position. The erase tests further
// down are different: they write to literal offsets.
constexpr std::size_t Config(const char* field)
{
    return BmicLayout::FieldOffset("LOGICAL_DRIVE_CONFIG", field);
}
constexpr std::size_t LdStatus(const char* field)
{
    return BmicLayout::FieldOffset("LOGICAL_DRIVE_STATUS", field);
}
constexpr std::size_t Surface(const char* field)
{
    return BmicLayout::FieldOffset("SURFACE_STATUS", field);
}

// Each test starts from a small tree: root, controller, one array and logical drive 0. The
// controller replies from buffers keyed by opcode and logical drive number. A test edits those
// bytes, performs a read on the drive and checks the attributes left on it.
class LogicalReadTest : public ::testing::Test {
protected:
    void SetUp() override { Build(32); }
    void TearDown() override
    {
        for (const DevicePtr& child : Children(root)) {
            root->RemoveDevice(child);
        }
    }

    // Builds the whole tree anew and can be called again in mid-test to change the number of
    // logical drives. References taken earlier from Cfg, Sts or Answer belong to the previous
    // controller, so fetch new ones afterwards.
    void Build(std::uint16_t maxLogical)
    {
        // On the call from SetUp root is still empty. Only a rebuild has an old tree to take
        // apart, and that must happen before root is overwritten.
        if (root) {
            TearDown();
        }
        root = NewRoot();
        scripted = new ScriptedController(maxLogical, 128);
        controller = Adopt(root, scripted);
        array = ArrayOn(controller, {0, 1, 2}, {0});
        drive = LogicalOn(array, 0);
        // Every command answers, all zero, unless a test says otherwise.
        Cfg();
        Sts();
        // Going by the fields the tests place in them, 0x10 carries the identity with the volume
        // label, 0xC1 the cache data and 0x70 the surface status. Registering them here lets a
        // read run through its commands without failing in tests that care about only one.
        scripted->Answer(0x10, 0, 512);
        scripted->Answer(0xC1, 0, 512);
        scripted->Answer(0x70, 0, 1536);
    }

    // Tests rely on repeated calls giving the same buffer with its earlier bytes kept. The rebuild
    // test sets three fields through three separate Cfg() calls and needs all of them in one read.
    Bytes& Cfg(std::uint16_t n = 0) { return scripted->Answer(0x50, n, 512); }
    Bytes& Sts(std::uint16_t n = 0) { return scripted->Answer(0x12, n, 1536); }

    DevicePtr root;
    ScriptedController* scripted = nullptr;
    DevicePtr controller, array, drive;
};

// ---- Configuration, identity, geometry ----------------------------------------------------

TEST_F(LogicalReadTest, ConfigurationIdentityAndGeometry)
{
    Bytes& c = Cfg();
    // Mode 6 is expected to read as RAID_1ADM. Further down, mode 2 with one consumed drive reads
    // as RAID_1.
    Put(c, Config("wFaultToleranceMode"), 6, 2);
    Put(c, Config("bDataDistributionMode"), 2, 1);
    Put(c, Config("wDrivesConsumedForFaultTolerance"), 2, 2);
    // The stamp is packed from the top bit down: 12 bits of year (0x7DD = 2013), 4 of month (4), 5
    // of day (7), 5 of hour (9) and 6 of minute (5). That gives the 2013-04-07 09:05 expected
    // below.
    Put(c, Config("dwBackupTimestamp"), 0x7DD43A45u, 4);
    // The expected alignment of 4096 bytes equals 512 << 3, which is 8 blocks. Offset 2048 is a
    // multiple of 8, while the 2049 used in the second half is not and falls back to 512.
    Put(c, Config("dwDataOffset"), 2048, 4);
    Put(c, Config("dwBlocksPerDrive"), 1000, 4);
    Put(c, Config("wAssignedDrives"), 3, 2);
    // The 32-bit count is at its maximum, so the real size has to come from the 64-bit field: 1 <<
    // 33 = 8589934592 blocks, more than 32 bits can hold.
    Put(c, Config("dwBlocksOnVolume"), 0xFFFFFFFFu, 4);
    Put(c, Config("qwBigBlocksInLogicalDrive"), 1ull << 33, 8);
    Put(c, Config("bLogicalDriveAlignment"), 3, 1);
    Bytes& id = scripted->Answer(0x10, 0, 512);
    std::memcpy(&id[BmicLayout::FieldOffset("IDENTIFY_LOGICAL_DRIVE", "sVolumeLabel")], "DATA", 4);
    // Only the first and last of the 16 identifier bytes are set. The 32 digits expected below
    // therefore show that zero bytes in between are printed in full and that the order is kept.
    id[BmicLayout::FieldOffset("IDENTIFY_LOGICAL_DRIVE", "bPage83Identifier")] = 0x6A;
    id[BmicLayout::FieldOffset("IDENTIFY_LOGICAL_DRIVE", "bPage83Identifier") + 15] = 0x01;

    Core::OperationReturn result = Perform<Operations::ReadLogicalDriveInfo>(drive);
    EXPECT_EQ(Status(result), "ATTR_VALUE_STATUS_SUCCESS");
    EXPECT_EQ(Attr(drive, "ATTR_NAME_RAID"), "ATTR_VALUE_RAID_1ADM");
    EXPECT_EQ(Attr(drive, "ATTR_NAME_PARITY_SHIFT"), "ATTR_VALUE_PARITY_SHIFT_EVERY_STRIPE");
    EXPECT_EQ(Attr(drive, "ATTR_NAME_LOGICAL_DRIVE_NAME"), "DATA");
    EXPECT_EQ(Attr(drive, "ATTR_NAME_BACKUP_TIMESTAMP"), "2013-04-07 09:05");
    EXPECT_EQ(Attr(drive, "ATTR_NAME_VOLUME_UNIQUE_IDENTIFIER"), "6A000000000000000000000000000001");
    // 1000 blocks per drive times 3 assigned drives.
    EXPECT_EQ(Attr(drive, "ATTR_NAME_TOTAL_BLOCKS"), "3000");
    EXPECT_EQ(Attr(drive, "ATTR_NAME_USEABLE_BLOCKS"), "8589934592");
    EXPECT_EQ(Attr(drive, "ATTR_NAME_BLOCK_SIZE"), "512");
    EXPECT_EQ(Attr(drive, "ATTR_NAME_ALIGNMENT_SIZE"), "4096");
    EXPECT_EQ(Attr(drive, "ATTR_NAME_STATUS"), "ATTR_VALUE_STATUS_OK");

    // RAID 1 drops the parity attributes; an offset off the unit gives 512.
    Put(c, Config("wFaultToleranceMode"), 2, 2);
    Put(c, Config("wDrivesConsumedForFaultTolerance"), 1, 2);
    Put(c, Config("dwDataOffset"), 2049, 4);
    Put(c, Config("dwBackupTimestamp"), 0, 4);
    // The second read runs on the same device, so the absent attributes checked below prove that a
    // read removes values from an earlier one and does not merely skip setting them.
    Perform<Operations::ReadLogicalDriveInfo>(drive);
    EXPECT_EQ(Attr(drive, "ATTR_NAME_RAID"), "ATTR_VALUE_RAID_1");
    EXPECT_FALSE(drive->HasAttribute("ATTR_NAME_PARITY_SHIFT"));
    EXPECT_FALSE(drive->HasAttribute("ATTR_NAME_BACKUP_TIMESTAMP"));
    EXPECT_EQ(Attr(drive, "ATTR_NAME_ALIGNMENT_SIZE"), "512");
}

TEST_F(LogicalReadTest, LabelBytesFromTheEnd)
{
    // The label field is 64 bytes. Zeros are cut from the end first, and the zeros that remain
    // inside turn into blanks, so A, B, 0, C followed by zeros becomes "AB C".
    struct Case {
        std::vector<std::uint8_t> label;  // the rest zero unless last is set
        int last;                        // -1: keep 0
        std::string name;
    };
    const std::vector<Case> cases = {
        {{'A', 'B', 0, 'C'}, -1, "AB C"},
        {{'A', 0, 'B'}, 0x01, "A B"},  // no trailing region: every 0 turns blank
        {{}, -1, ""},
    };
    for (const Case& k : cases) {
        Bytes& id = scripted->Answer(0x10, 0, 512);
        const std::size_t at = BmicLayout::FieldOffset("IDENTIFY_LOGICAL_DRIVE", "sVolumeLabel");
        // The buffer is shared by the cases, so the whole field is cleared first; otherwise
        // letters or the last byte of the previous case would remain in this one.
        std::fill(id.begin() + at, id.begin() + at + 64, 0);
        std::copy(k.label.begin(), k.label.end(), id.begin() + at);
        if (k.last >= 0) id[at + 63] = static_cast<std::uint8_t>(k.last);
        // Drops the name left by the previous case, so a read that sets nothing cannot pass on the
        // old value.
        drive->RemoveAttribute("ATTR_NAME_LOGICAL_DRIVE_NAME");
        Perform<Operations::ReadLogicalDriveInfo>(drive);
        std::string name = Attr(drive, "ATTR_NAME_LOGICAL_DRIVE_NAME");
        // A nonzero byte 63 leaves no trailing zeros to cut, so the name keeps its full 64
        // characters. Only the first three are compared, since the rest are blanks and that last
        // byte.
        if (k.last >= 0) {
            EXPECT_EQ(name.size(), 64u);
            name = name.substr(0, 3);
        }
        EXPECT_EQ(name, k.name);
    }
}

TEST_F(LogicalReadTest, FailedConfigurationStopsEveryLaterCommand)
{
    // Removing the scripted answer is what makes the configuration command fail; SetUp had
    // registered one.
    scripted->answers.erase(std::make_pair(std::uint8_t(0x50), std::uint16_t(0)));
    // A value set beforehand shows that a failed read leaves the drive's existing attributes as
    // they were.
    Set(drive, "ATTR_NAME_RAID", "ATTR_VALUE_RAID_5");
    Core::OperationReturn result = Perform<Operations::ReadLogicalDriveInfo>(drive);
    EXPECT_NE(Status(result), "ATTR_VALUE_STATUS_SUCCESS");
    EXPECT_EQ(Attr(drive, "ATTR_NAME_RAID"), "ATTR_VALUE_RAID_5");
    EXPECT_EQ(scripted->CountSent(0x12), 0u);
    EXPECT_EQ(scripted->CountSent(0x70), 0u);
}

// ---- Status and progress ----------------------------------------------------------------

TEST_F(LogicalReadTest, RebuildProgressMarksTheDriveBeingRebuilt)
{
    // The physical drive has to be in the tree before the read, because the read sets the
    // rebuilding status on this other device and not only on the logical drive.
    DevicePtr rebuilt = DriveOn(controller, 5);
    Put(Cfg(), Config("dwBlocksPerDrive"), 1000, 4);
    Put(Cfg(), Config("wDrivesConsumedForFaultTolerance"), 1, 2);
    Put(Cfg(), Config("wFaultToleranceMode"), 2, 2);
    Bytes& s = Sts();
    s[0] = 5;  // recovering
    // 250 of 1000 blocks are left, so (1000 - 250) / 1000 gives the 75 percent expected below.
    Put(s, LdStatus("dwBlocksLeftToRecover"), 250, 4);
    // 0x20 is bit 5 of the first map byte, so the map and the rebuilding byte that follows both
    // name drive 5.
    s[LdStatus("pbBigReplacementDriveMap")] = 0x20;
    s[LdStatus("bBigDriveRebuilding")] = 0x85;  // 128 + 5 on a bus-numbered controller
    Perform<Operations::ReadLogicalDriveInfo>(drive);
    EXPECT_EQ(Attr(drive, "ATTR_NAME_STATUS"), "ATTR_VALUE_STATUS_RECOVERING");
    EXPECT_EQ(Attr(drive, "ATTR_NAME_BLOCKS_LEFT_TO_REBUILD"), "250");
    EXPECT_EQ(Attr(drive, "ATTR_NAME_REBUILD_PERCENT_COMPLETE"), "75.000000");
    EXPECT_EQ(Attr(drive, "ATTR_NAME_REBUILD_FAULT_TOLERANCE_PERCENT_COMPLETE"), "75.000000");
    EXPECT_EQ(Attr(rebuilt, "ATTR_NAME_STATUS"), "ATTR_VALUE_STATUS_REBUILDING");

    // More blocks left than the drive holds is no progress, not a wrapped
    // percentage; no blocks per drive gives no percentage at all.
    Put(s, LdStatus("dwBlocksLeftToRecover"), 2000, 4);
    Perform<Operations::ReadLogicalDriveInfo>(drive);
    EXPECT_EQ(Attr(drive, "ATTR_NAME_REBUILD_PERCENT_COMPLETE"), "0.000000");
    // With zero blocks per drive there is nothing to divide by, so the percentage is removed, yet
    // the count of blocks left is still reported.
    Put(Cfg(), Config("dwBlocksPerDrive"), 0, 4);
    Perform<Operations::ReadLogicalDriveInfo>(drive);
    EXPECT_FALSE(drive->HasAttribute("ATTR_NAME_REBUILD_PERCENT_COMPLETE"));
    EXPECT_EQ(Attr(drive, "ATTR_NAME_BLOCKS_LEFT_TO_REBUILD"), "2000");

    // Back to OK: every progress attribute goes.
    s[0] = 0;
    Perform<Operations::ReadLogicalDriveInfo>(drive);
    EXPECT_FALSE(drive->HasAttribute("ATTR_NAME_BLOCKS_LEFT_TO_REBUILD"));
}

TEST_F(LogicalReadTest, ActiveSpareListAndStatusCodes)
{
    Bytes& s = Sts();
    s[LdStatus("pbBigActiveSpareMap")] = 0x10;                // drive 4 is an active spare
    // The table is indexed by the spare's number, so entry 4 says which drive spare 4 stands in
    // for. 0x83 is 131, and taking off the 128 leaves drive 3.
    s[LdStatus("pbBigSpareToReplaceMap") + 4] = 0x83;         // for drive 128 + 3
    Perform<Operations::ReadLogicalDriveInfo>(drive);
    const Common::Any list = drive->GetPrivateAttribute("ATTR_NAME_ACTIVE_SPARE_FOR_LIST");
    const Common::map<unsigned short, unsigned short>* spares = list.get<Common::map<unsigned short, unsigned short>>();
    // A fatal assertion, because the pointer is dereferenced in the lines that follow.
    ASSERT_NE(spares, nullptr);
    EXPECT_EQ(spares->size(), 1u);
    EXPECT_EQ(spares->find(4)->second, 3);

    // With no active spare left, the reads in the loop must also remove the list; that is checked
    // after the loop.
    s[LdStatus("pbBigActiveSpareMap")] = 0;
    // 15 is a known state, while 16, one above it, has to come out as unknown and not keep the
    // previous status.
    const std::vector<std::pair<std::uint8_t, std::string>> codes = {
        {16, "ATTR_VALUE_STATUS_UNKNOWN"}, {15, "ATTR_VALUE_STATUS_ERASE_IN_PROGRESS"}, {1, "ATTR_VALUE_STATUS_FAILED"}};
    for (const auto& code : codes) {
        s[0] = code.first;
        Perform<Operations::ReadLogicalDriveInfo>(drive);
        EXPECT_EQ(Attr(drive, "ATTR_NAME_STATUS"), code.second);
    }
    EXPECT_FALSE(drive->HasPrivateAttribute("ATTR_NAME_ACTIVE_SPARE_FOR_LIST"));
}

// ---- Caching ----------------------------------------------------------------------------

TEST_F(LogicalReadTest, ArrayAcceleratorFromTheCacheMap)
{
    // A set bit in this map means disabled, so the all-zero answer leaves drive 0 enabled.
    Bytes& cache = scripted->Answer(0xC1, 0, 512);
    Perform<Operations::ReadLogicalDriveInfo>(drive);
    EXPECT_EQ(Attr(drive, "ATTR_NAME_ARRAY_ACCELERATOR"), "ATTR_VALUE_ARRAY_ACCELERATOR_ENABLED");
    EXPECT_EQ(Attr(drive, "ATTR_NAME_LOGICAL_DRIVE_ACCELERATOR"), "ATTR_VALUE_LOGICAL_DRIVE_ACCELERATOR_CONTROLLER_CACHE");
    cache[0] = 0x01;  // drive 0 disabled
    Perform<Operations::ReadLogicalDriveInfo>(drive);
    EXPECT_EQ(Attr(drive, "ATTR_NAME_ARRAY_ACCELERATOR"), "ATTR_VALUE_ARRAY_ACCELERATOR_DISABLED");
    EXPECT_EQ(Attr(drive, "ATTR_NAME_LOGICAL_DRIVE_ACCELERATOR"), "ATTR_VALUE_LOGICAL_DRIVE_ACCELERATOR_ALL_DISABLED");

    // An SSD-cached primary volume: the SSD cache applies, its state read.
    SetPrivate(controller, "ATTR_NAME_SSD_CACHING_ENABLED", "ATTR_VALUE_SSD_CACHING_ENABLED_TRUE");
    cache[0] = 0;
    // The value 2 is expected to mark the volume as the primary side of a cache pair, and the
    // other unit number, 7, is reported as its cache volume.
    Put(Cfg(), Config("bLUCacheBits"), 2, 1);
    Put(Cfg(), Config("wLUCacheOtherUnitNumber"), 7, 2);
    // The cache state comes from a second 0xC1 answer, keyed 0x1000, so it does not disturb the
    // map stored under key 0. State 3 is expected to be reported as unknown.
    Put(scripted->Answer(0xC1, 0x1000, 512), BmicLayout::FieldOffset("LU_CACHE_STATS", "bCacheState"), 3, 1);
    Perform<Operations::ReadLogicalDriveInfo>(drive);
    EXPECT_EQ(Attr(drive, "ATTR_NAME_CACHING_ASSOCIATION"), "ATTR_VALUE_CACHING_ASSOCIATION_PRIMARY_LUN");
    EXPECT_EQ(Attr(drive, "ATTR_NAME_CACHE_LUN"), "7");
    EXPECT_EQ(Attr(drive, "ATTR_NAME_LU_CACHE_STATE"), "ATTR_VALUE_LU_CACHE_STATE_UNKNOWN");
    EXPECT_EQ(Attr(drive, "ATTR_NAME_LOGICAL_DRIVE_ACCELERATOR"), "ATTR_VALUE_LOGICAL_DRIVE_ACCELERATOR_SSD_CACHE");
}

// ---- Erase and surface ------------------------------------------------------------------

TEST_F(LogicalReadTest, EraseWordOnlyWhereTheControllerCarriesOne)
{
    // Status 15 is erase in progress, set so that the missing erase attributes below come from the
    // controller's size and not from an idle drive.
    Sts()[0] = 15;
    Bytes& erase = scripted->Answer(0xE5, 0, 512);
    Put(erase, 12, 512, 4);
    Perform<Operations::ReadLogicalDriveInfo>(drive);
    EXPECT_FALSE(drive->HasAttribute("ATTR_NAME_ERASE_STATUS"));  // up to 32 logical drives: no words

    // The new controller starts with all-zero answers, so the status has to be set again before
    // the erase answer is filled.
    Build(64);
    Sts()[0] = 15;
    Bytes& words = scripted->Answer(0xE5, 0, 512);
    Put(words, 4, 256, 4);   // per-drive words at 256
    Put(words, 12, 512, 4);  // total length
    // The word is 0x3222: 2 in the low bits, 1 at bit 5 and 50 in the high byte, which is the
    // percentage expected below. Drive 0 uses the first word, at offset 256 itself.
    Put(words, 256, 2 | (1 << 5) | (50 << 8), 2);
    Perform<Operations::ReadLogicalDriveInfo>(drive);
    EXPECT_EQ(Attr(drive, "ATTR_NAME_ERASE_STATUS"), "ATTR_VALUE_ERASE_STATUS_ERASING");
    EXPECT_EQ(Attr(drive, "ATTR_NAME_ERASE_PATTERN"), "ATTR_VALUE_ERASE_PATTERN_2");
    EXPECT_EQ(Attr(drive, "ATTR_NAME_ERASE_PERCENT_COMPLETE"), "50");

    // An offset that points past the answer reads nothing.
    Put(words, 4, 500, 4);
    Perform<Operations::ReadLogicalDriveInfo>(drive);
    EXPECT_FALSE(drive->HasAttribute("ATTR_NAME_ERASE_STATUS"));
}

TEST_F(LogicalReadTest, ParityInitialisationProgressOfTheCurrentVolume)
{
    Put(Cfg(), Config("wFaultToleranceMode"), 3, 2);
    Put(Cfg(), Config("bDataDistributionMode"), 2, 1);
    // On each physical drive the volume covers blocks 1000 up to 2000, the offset plus the blocks
    // per drive. Current block positions are judged against this range.
    Put(Cfg(), Config("dwDataOffset"), 1000, 4);
    Put(Cfg(), Config("dwBlocksPerDrive"), 1000, 4);
    Bytes& surface = scripted->Answer(0x70, 0, 1536);
    Put(surface, Surface("wCurrentVolume"), 0, 2);
    // This percentage is passed through as reported and is independent of the extended one, which
    // is computed from the block positions.
    Put(surface, Surface("bInitializationPercentageComplete"), 40, 1);
    Put(surface, Surface("pdwBigCurrentBlock") + 0, 1500, 4);
    // The lowest position inside the range decides: (1250 - 1000) / 1000 is 25 percent, where 1500
    // would have given 50. The 9000 entry and the zero entries after it lie outside and do not
    // count.
    Put(surface, Surface("pdwBigCurrentBlock") + 4, 1250, 4);
    Put(surface, Surface("pdwBigCurrentBlock") + 8, 9000, 4);  // outside the drive
    Perform<Operations::ReadLogicalDriveInfo>(drive);
    EXPECT_EQ(Attr(drive, "ATTR_NAME_RAID"), "ATTR_VALUE_RAID_5");
    EXPECT_EQ(Attr(drive, "ATTR_NAME_PARITY_INITIALIZATION_STATUS"), "ATTR_VALUE_PARITY_INITIALIZATION_STATUS_IN_PROGRESS");
    EXPECT_EQ(Attr(drive, "ATTR_NAME_PARITY_INITIALIZATION_PERCENTAGE"), "40");
    EXPECT_EQ(Attr(drive, "ATTR_NAME_PARITY_INITIALIZATION_PERCENTAGE_EXTENDED"), "25.000000");

    // RAID 1 gets none of them.
    Put(Cfg(), Config("wFaultToleranceMode"), 2, 2);
    Put(Cfg(), Config("wDrivesConsumedForFaultTolerance"), 1, 2);
    Perform<Operations::ReadLogicalDriveInfo>(drive);
    EXPECT_FALSE(drive->HasAttribute("ATTR_NAME_PARITY_INITIALIZATION_STATUS"));
}

// ---- Second phase -----------------------------------------------------------------------

TEST_F(LogicalReadTest, SplitMirrorClassification)
{
    // Runs only the second phase, then returns the type it left on the drive. Edits to the
    // configuration bytes between calls show in the result, although no first-phase read comes in
    // between.
    auto type = [&](const DevicePtr& d) {
        PerformInPhase<Operations::ReadLogicalDriveInfo>(d, 2);
        return Attr(d, "ATTR_NAME_LOGICAL_DRIVE_TYPE");
    };
    // An SSD-cache volume is CACHE whatever its signatures.
    Set(drive, "ATTR_NAME_SIGNATURE", "1");
    Set(drive, "ATTR_NAME_SIGNATURE_OTHER", "2");
    Put(Cfg(), Config("bLogicalDriveProperty"), 0x04, 1);
    EXPECT_EQ(type(drive), "ATTR_VALUE_LOGICAL_DRIVE_TYPE_CACHE");

    // A backup whose partner is gone is an orphan.
    Put(Cfg(), Config("bLogicalDriveProperty"), 0x02, 1);
    EXPECT_EQ(type(drive), "ATTR_VALUE_LOGICAL_DRIVE_TYPE_SPLIT_MIRROR_SET_BACKUP_ORPHAN");

    // Partners inside one array are no pair.
    DevicePtr twin = LogicalOn(array, 1);
    Set(twin, "ATTR_NAME_SIGNATURE", "2");
    Set(twin, "ATTR_NAME_SIGNATURE_OTHER", "1");
    // Gives logical drive 1 an all-zero configuration, with neither the cache bit 0x04 nor the
    // backup bit 0x02 set, so it can only be data or a primary.
    Cfg(1);
    EXPECT_EQ(type(drive), "ATTR_VALUE_LOGICAL_DRIVE_TYPE_SPLIT_MIRROR_SET_BACKUP_ORPHAN");
    EXPECT_EQ(type(twin), "ATTR_VALUE_LOGICAL_DRIVE_TYPE_DATA");

    // In another array with matching geometry: a live backup; the primary
    // becomes PRIMARY only once its partner is hidden and stamped.
    array->RemoveDevice(twin);
    DevicePtr other = ArrayOn(controller, {3}, {1}, {}, {}, 1);
    DevicePtr primary = LogicalOn(other, 1);
    for (const DevicePtr& d : {drive, primary}) {
        // These attributes must agree between the two volumes for them to count as a pair. The
        // test needs them equal; the value 32 has no further role.
        for (const char* name : {"ATTR_NAME_STRIPE_SIZE", "ATTR_NAME_SECTORS", "ATTR_NAME_ARRAY_ACCELERATOR",
                                 "ATTR_NAME_DATA_OFFSET"}) {
            Set(d, name, "32");
        }
    }
    Set(primary, "ATTR_NAME_SIGNATURE", "2");
    Set(primary, "ATTR_NAME_SIGNATURE_OTHER", "1");
    EXPECT_EQ(type(drive), "ATTR_VALUE_LOGICAL_DRIVE_TYPE_SPLIT_MIRROR_SET_BACKUP");
    Set(drive, "ATTR_NAME_IS_VOLUME_HIDDEN", "ATTR_VALUE_IS_VOLUME_HIDDEN_TRUE");
    // Hiding the backup is not enough by itself, so the primary stays plain data until the
    // timestamp is set as well.
    EXPECT_EQ(type(primary), "ATTR_VALUE_LOGICAL_DRIVE_TYPE_DATA");
    Set(drive, "ATTR_NAME_BACKUP_TIMESTAMP", "2013-04-07 09:05");
    EXPECT_EQ(type(primary), "ATTR_VALUE_LOGICAL_DRIVE_TYPE_SPLIT_MIRROR_SET_PRIMARY");
    // One differing geometry attribute breaks the pair even though the signatures, the hidden flag
    // and the timestamp still fit.
    Set(primary, "ATTR_NAME_STRIPE_SIZE", "64");
    EXPECT_EQ(type(primary), "ATTR_VALUE_LOGICAL_DRIVE_TYPE_DATA");
}

// ---- On-demand progress -----------------------------------------------------------------

TEST_F(LogicalReadTest, ExpandProgressOnTheDriveAndInTheResult)
{
    Set(drive, "ATTR_NAME_STATUS", "ATTR_VALUE_STATUS_EXPANDING");
    Set(drive, "ATTR_NAME_BLOCKS_PER_DRIVE", "1000");
    // Expansion is measured against the useable blocks: (1000000 - 250000) / 1000000 is 75
    // percent. Against the 1000 blocks per drive, 250000 left would make no sense as progress.
    Set(drive, "ATTR_NAME_USEABLE_BLOCKS", "1000000");

    Bytes& s = Sts();
    s[0] = 10;
    Put(s, LdStatus("dwBlocksLeftToRecover"), 250000, 4);
    Core::OperationReturn result = Perform<Operations::ReadExpandRebuildInfo>(drive);
    // Progress changes between calls, so the status command has to ask past the cache; a cached
    // answer could repeat old numbers.
    EXPECT_TRUE(scripted->lastBypassCache);
    EXPECT_EQ(Status(result), "ATTR_VALUE_STATUS_SUCCESS");
    EXPECT_EQ(text(result.GetAttributeString("ATTR_NAME_EXPAND_PERCENT_COMPLETE")), "75.000000");
    EXPECT_EQ(text(result.GetAttributeString("ATTR_NAME_BLOCKS_LEFT_TO_EXPAND")), "250000");
    EXPECT_EQ(Attr(drive, "ATTR_NAME_EXPAND_PERCENT_COMPLETE"), "75.000000");

    s[0] = 0;
    result = Perform<Operations::ReadExpandRebuildInfo>(drive);
    // Once the controller reports status 0, the percentage is absent from the new result and the
    // blocks-left attribute is removed from the drive.
    EXPECT_FALSE(result.HasAttribute("ATTR_NAME_EXPAND_PERCENT_COMPLETE"));
    EXPECT_FALSE(drive->HasAttribute("ATTR_NAME_BLOCKS_LEFT_TO_EXPAND"));
    // Two operations and two status commands: each call asks the controller exactly once.
    EXPECT_EQ(scripted->CountSent(0x12), 2u);
}

} // namespace

// ---- Raw command reads ------------------------------------------------------------------

namespace {

// Takes the arguments as a list so that an empty one performs the operation with no argument at
// all, which is the missing-argument case.
Core::OperationReturn PerformRaw(const DevicePtr& device, std::vector<Core::AttributeValue> arguments)
{
    Common::shared_ptr<Core::DeviceOperation> operation(new Operations::ReadBMICCommand());
    for (const Core::AttributeValue& value : arguments) {
        operation->AddArgument(Core::DeviceOperation::ACTION_ABSOLUTE_SET, "ATTR_NAME_BMIC_COMMAND", value);
    }
    return device->PerformOperation(operation);
}

// The refusals; the writes' tests send a held command.
TEST_F(LogicalReadTest, CallerBuiltCommandArgumentMissingOrInvalid)
{
    Core::OperationReturn missing = PerformRaw(controller, {});
    EXPECT_EQ(Status(missing), "ATTR_VALUE_STATUS_ARGUMENT_MISSING");
    EXPECT_EQ(text(missing.GetAttributeString("ATTR_NAME_ARGUMENT_NAME")), "ATTR_NAME_BMIC_COMMAND");
    // A plain string stands where a command object is expected, so the argument is present but of
    // the wrong kind, and the refusal changes from missing to invalid.
    Core::OperationReturn invalid = PerformRaw(controller, {Core::AttributeValue("a command")});
    EXPECT_EQ(Status(invalid), "ATTR_VALUE_STATUS_ARGUMENT_INVALID");
    EXPECT_EQ(text(invalid.GetAttributeString("ATTR_NAME_ARGUMENT_NAME")), "ATTR_NAME_BMIC_COMMAND");
    // Both refusals must come before anything reaches the controller. The check works because
    // building the tree only registers answers and sends no command.
    EXPECT_TRUE(scripted->sent.empty());
}

} // namespace

}  // namespace ArrayreadsLogicalTestFile
