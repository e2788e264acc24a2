// The array read (drive survey, logical-drive layout, status, second-phase
// type), the array label and the logical-drive configuration rules, on
// hand-built trees whose controller answers per addressed unit.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "command/bmic/structures.h"
#include "operations/read/array/presentation_reads.h"
#include "operations/read/array/read_array_info.h"
#include "schema/catalogue/hardware_ids.h"
#include "schema/enclosure/enclosure_devices.h"
#include "schema/drive/logical_drive_config.h"
#include "tests/operations/arrayreads_support.h"

namespace ArrayreadsArrayTestFile {

using namespace OperationsTest;
using namespace ArrayReadsTest;

namespace {

// Takes a field's byte offset in the drive answer from the layout table, so the tests fill answers
// by field name and hold no literal positions.
constexpr std::size_t Drive(const char* field)
{
    return BmicLayout::FieldOffset("PHYSICAL_DRIVE_STATUS", field);
}
// The same lookup for the logical-drive configuration block. It serves both the scripted answers
// and the tests that edit a block directly.
constexpr std::size_t Config(const char* field)
{
    return BmicLayout::FieldOffset("LOGICAL_DRIVE_CONFIG", field);
}

// Each test scripts answers, hangs an array under the controller, performs the read and checks the
// attributes left on the array. An answer is keyed by command byte and unit number, so the drive
// numbers given to ArrayOn must match those given to Physical and Logical.
class ArrayReadTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        root = NewRoot();
        // scripted and controller refer to the same device: the raw pointer is for setting answers
        // and looking at what was sent, the other for the tree functions.
        scripted = new ScriptedController();
        controller = Adopt(root, scripted);
    }
    void TearDown() override
    {
        for (const DevicePtr& child : Children(root)) {
            root->RemoveDevice(child);
        }
    }

    // A usable data drive of the given size.
    Bytes& Physical(std::uint16_t number, std::uint32_t blocks, std::uint16_t blockSize = 512,
                    std::uint8_t exponent = 0, std::uint32_t reserved = 0)
    {
        // The returned reference lets a test alter single bytes afterwards, as the unusable-drive
        // test does with bDeviceFlags.
        Bytes& b = scripted->Answer(0x15, number, 2048);
        Put(b, Drive("wBlockSize"), blockSize, 2);
        Put(b, Drive("dwTotalBlocks"), blocks, 4);
        Put(b, Drive("dwReservedBlocks"), reserved, 4);
        // This flag is what makes the drive usable; with it cleared the whole array reads as
        // failed.
        Put(b, Drive("bDeviceFlags"), 1, 1);
        Put(b, Drive("bDeviceType"), 2, 1);
        // The field is a power of two: 512-byte blocks with exponent 3 make physical blocks of 512
        // << 3 = 4096 bytes.
        Put(b, Drive("bLogicalBlocksPerPhysicalBlock"), exponent, 1);
        return b;
    }

    // A logical drive's status and configuration answers.
    void Logical(std::uint16_t number, std::uint32_t offset, std::uint32_t blocksPerDrive, std::uint8_t status = 0,
                 std::uint8_t alignment = 0)
    {
        // The status byte is the first byte of the 0x12 answer, while offset, size and alignment
        // go into the 0x50 answer. The read needs both for each logical drive, and a test can take
        // one away on its own.
        Put(scripted->Answer(0x12, number, 1536), 0, status, 1);
        Bytes& c = scripted->Answer(0x50, number, 512);
        Put(c, Config("dwDataOffset"), offset, 4);
        Put(c, Config("dwBlocksPerDrive"), blocksPerDrive, 4);
        Put(c, Config("bLogicalDriveAlignment"), alignment, 1);
    }

    DevicePtr root;
    ScriptedController* scripted = nullptr;
    DevicePtr controller;
};

// ---- Drive survey ------------------------------------------------------------------------

TEST_F(ArrayReadTest, SurveyTakesSmallestDriveAndTheLeastCommonAlignment)
{
    // The reserved counts all differ, so the value reported tells which drive was picked. Drives 1
    // and 2 tie at 800 blocks, and the 22 expected below means that a later equal drive does not
    // replace the first.
    Physical(0, 1000, 512, 0, 11);
    Physical(1, 800, 512, 0, 22);
    Physical(2, 800, 512, 3, 33);  // 4096-byte physical blocks
    DevicePtr array = ArrayOn(controller, {0, 1, 2}, {});
    Core::OperationReturn result = Perform<Operations::ReadArrayInfo>(array);
    EXPECT_EQ(Status(result), "ATTR_VALUE_STATUS_SUCCESS");
    EXPECT_EQ(Attr(array, "ATTR_NAME_TOTAL_BLOCKS_PER_PHYSICAL_DRIVE"), "800");
    EXPECT_EQ(Attr(array, "ATTR_NAME_RIS_BLOCKS_PER_PHYSICAL_DRIVE"), "22");  // the first 800-block drive
    EXPECT_EQ(Attr(array, "ATTR_NAME_PHYSICAL_DRIVE_BLOCK_SIZE"), "512");
    // Drive 2 sets the alignment although it did not supply the size: 4096 is the least common
    // multiple of 512, 512 and 4096.
    EXPECT_EQ(Attr(array, "ATTR_NAME_ALIGNMENT_SIZE"), "4096");
    EXPECT_EQ(Attr(array, "ATTR_NAME_INTERFACE"), "ATTR_VALUE_INTERFACE_SAS");
    EXPECT_EQ(Attr(array, "ATTR_NAME_STATUS"), "ATTR_VALUE_STATUS_OK");
}

TEST_F(ArrayReadTest, UnusableDriveFailsTheArrayWithZeroGeometryButTheOperationSucceeds)
{
    Physical(0, 1000);
    // The flag is cleared after Physical has set it, so this drive differs from its neighbours in
    // nothing but usability and size.
    Physical(1, 900)[Drive("bDeviceFlags")] = 0;
    Physical(2, 800);
    DevicePtr array = ArrayOn(controller, {0, 1, 2}, {});
    Core::OperationReturn result = Perform<Operations::ReadArrayInfo>(array);
    EXPECT_EQ(Status(result), "ATTR_VALUE_STATUS_SUCCESS");
    // One unusable drive voids the size altogether; the 800 of the smallest usable drive must not
    // show up.
    EXPECT_EQ(Attr(array, "ATTR_NAME_TOTAL_BLOCKS_PER_PHYSICAL_DRIVE"), "0");
    EXPECT_EQ(Attr(array, "ATTR_NAME_ALIGNMENT_SIZE"), "512");
    EXPECT_EQ(Attr(array, "ATTR_NAME_INTERFACE"), "ATTR_VALUE_INTERFACE_SAS");
    EXPECT_EQ(Attr(array, "ATTR_NAME_FREE_BLOCKS"), "0");
    EXPECT_EQ(Attr(array, "ATTR_NAME_STATUS"), "ATTR_VALUE_STATUS_FAILED");

    // A failed-drive bit outranks it.
    DevicePtr failed = ArrayOn(controller, {0, 1}, {}, {}, {1}, 1);
    // Drive 1 is still unusable here, so both conditions hold at once and the status shows which
    // one wins.
    Perform<Operations::ReadArrayInfo>(failed);
    EXPECT_EQ(Attr(failed, "ATTR_NAME_STATUS"), "ATTR_VALUE_STATUS_HAS_FAILED_PHYSICAL_DRIVE");
}

TEST_F(ArrayReadTest, LargeDriveSizeCountsOnlyWithTheFeature)
{
    // The answer carries both counts: the 32-bit field at its maximum, 4294967295, and the 64-bit
    // field with 0x200000000 = 8589934592.
    Bytes& big = Physical(0, 0xFFFFFFFFu);
    Put(big, Drive("qwBIGTotalBlockCount"), 0x200000000ull, 8);
    DevicePtr array = ArrayOn(controller, {0}, {});
    Perform<Operations::ReadArrayInfo>(array);
    EXPECT_EQ(Attr(array, "ATTR_NAME_TOTAL_BLOCKS_PER_PHYSICAL_DRIVE"), "4294967295");
    // Nothing but this attribute changes between the two reads, so it alone decides which of the
    // two counts is used. The second read also has to replace the value left by the first.
    SetPrivate(controller, "ATTR_NAME_GREATER_THAN_2TIB_PHYSICAL_DRIVES_SUPPORTED",
               "ATTR_VALUE_GREATER_THAN_2TIB_PHYSICAL_DRIVES_SUPPORTED_TRUE");
    Perform<Operations::ReadArrayInfo>(array);
    EXPECT_EQ(Attr(array, "ATTR_NAME_TOTAL_BLOCKS_PER_PHYSICAL_DRIVE"), "8589934592");
}

TEST_F(ArrayReadTest, SmallSpareOfThisArrayOnlyMakesItTooSmall)
{
    for (std::uint16_t n : {0, 1, 2, 3}) Physical(n, 800);
    // Drive 5 belongs to array 1 and gets no scripted answer; the 700 compared with the 800-block
    // data drives is the attribute set on the device.
    DevicePtr spare = DriveOn(controller, 5, 1);
    Set(spare, "ATTR_NAME_TOTAL_BLOCKS", "700");
    DevicePtr other = ArrayOn(controller, {0, 1}, {}, {}, {}, 0);
    // Array 0 is read while the small spare already hangs under the same controller, so an OK here
    // shows that spares are matched by array.
    Perform<Operations::ReadArrayInfo>(other);
    EXPECT_EQ(Attr(other, "ATTR_NAME_STATUS"), "ATTR_VALUE_STATUS_OK");
    DevicePtr owner = ArrayOn(controller, {2, 3}, {}, {5}, {}, 1);
    Perform<Operations::ReadArrayInfo>(owner);
    EXPECT_EQ(Attr(owner, "ATTR_NAME_STATUS"), "ATTR_VALUE_STATUS_SPARE_DRIVE_SIZE_TOO_SMALL");
}

// ---- Layout ------------------------------------------------------------------------------

TEST_F(ArrayReadTest, ContiguousDrivesGiveNextOffsetFreeBlocksAndLastDrive)
{
    for (std::uint16_t n : {0, 1, 2}) Physical(n, 5000);
    Logical(0, 0, 1000);
    Logical(1, 1000, 1000);
    DevicePtr array = ArrayOn(controller, {0, 1, 2}, {0, 1});
    Core::OperationReturn result = Perform<Operations::ReadArrayInfo>(array);
    EXPECT_EQ(Status(result), "ATTR_VALUE_STATUS_SUCCESS");
    EXPECT_EQ(Attr(array, "ATTR_NAME_NEXT_DATA_OFFSET"), "2000");
    // Each drive has 5000 - 2000 = 3000 blocks left, and three drives make 9000. The count covers
    // the whole array, not one drive.
    EXPECT_EQ(Attr(array, "ATTR_NAME_FREE_BLOCKS"), "9000");
    // Without gaps the attribute is absent; there is no FALSE value to look for.
    EXPECT_FALSE(array->HasAttribute("ATTR_NAME_ARRAY_HAS_GAPS"));
    EXPECT_EQ(Attr(array, "ATTR_NAME_LAST_DELETEABLE_LOGICAL_DRIVE"), "1");
    // Offsets 0 and 1000 are both multiples of 8 blocks, and 8 * 512 = 4096 bytes, so the layout
    // would suit 4096-byte drives although these have 512-byte blocks.
    EXPECT_EQ(Attr(array, "ATTR_NAME_MAX_ALIGNED_PHYSICAL_DRIVE_BLOCK_SIZE"), "4096");
    EXPECT_EQ(Attr(array, "ATTR_NAME_ARRAY_HAS_UNALIGNED_LOGICAL_DRIVES"),
              "ATTR_VALUE_ARRAY_HAS_UNALIGNED_LOGICAL_DRIVES_FALSE");
    EXPECT_EQ(Attr(array, "ATTR_NAME_STATUS"), "ATTR_VALUE_STATUS_OK");
}

TEST_F(ArrayReadTest, GapsSlackAndUnalignedOffsets)
{
    for (std::uint16_t n : {0, 1, 2}) Physical(n, 5000);
    Logical(0, 0, 1000);
    // Drive 0 ends at block 1000 and this one starts at 1200, which leaves a hole of 200 blocks.
    Logical(1, 1200, 1000);
    DevicePtr gapped = ArrayOn(controller, {0, 1, 2}, {0, 1}, {}, {}, 0);
    Perform<Operations::ReadArrayInfo>(gapped);
    EXPECT_EQ(Attr(gapped, "ATTR_NAME_ARRAY_HAS_GAPS"), "ATTR_VALUE_ARRAY_HAS_GAPS_TRUE");
    EXPECT_EQ(Attr(gapped, "ATTR_NAME_STATUS"), "ATTR_VALUE_STATUS_LOGICAL_DRIVES_NOT_CONTIGUOUS");
    EXPECT_EQ(Attr(gapped, "ATTR_NAME_NEXT_DATA_OFFSET"), "2200");
    // Only the room after the last drive counts: (5000 - 2200) * 3 = 8400. The 200 blocks in the
    // hole are not added.
    EXPECT_EQ(Attr(gapped, "ATTR_NAME_FREE_BLOCKS"), "8400");

    // 24 blocks of slack before a drive aligned to 256 blocks is no gap.
    Physical(4, 5000);
    Logical(2, 1024, 1000, 0, 8);
    // Logical drive 0 still has its answers from the gapped array, blocks 0 to 1000. Rounded up to
    // a multiple of 256 that end becomes 1024, exactly where drive 2 begins.
    DevicePtr slack = ArrayOn(controller, {4}, {0, 2}, {}, {}, 1);
    EXPECT_EQ(Status(Perform<Operations::ReadArrayInfo>(slack)), "ATTR_VALUE_STATUS_SUCCESS");
    EXPECT_EQ(Attr(slack, "ATTR_NAME_NEXT_DATA_OFFSET"), "2024");
    EXPECT_FALSE(slack->HasAttribute("ATTR_NAME_ARRAY_HAS_GAPS"));

    // A fresh survey with 4 KiB drives (Lb 8) and a drive at block 1001.
    Physical(3, 5000, 512, 3);
    Logical(3, 1001, 100);
    DevicePtr unaligned = ArrayOn(controller, {3}, {3}, {}, {}, 2);
    EXPECT_EQ(Status(Perform<Operations::ReadArrayInfo>(unaligned)), "ATTR_VALUE_STATUS_SUCCESS");
    EXPECT_EQ(Attr(unaligned, "ATTR_NAME_ARRAY_HAS_UNALIGNED_LOGICAL_DRIVES"),
              "ATTR_VALUE_ARRAY_HAS_UNALIGNED_LOGICAL_DRIVES_TRUE");
    // The drive ends at 1001 + 100 = 1101, and the next offset is rounded up to a multiple of 8
    // blocks: 1104. The arrays above have one logical block per physical block and need no such
    // rounding.
    EXPECT_EQ(Attr(unaligned, "ATTR_NAME_NEXT_DATA_OFFSET"), "1104");
}

TEST_F(ArrayReadTest, ArrayWithoutLogicalDrivesCarriesWhatCreationNeeds)
{
    for (std::uint16_t n : {0, 1, 2, 3}) Physical(n, 5000, 512, 0, 32);
    DevicePtr array = ArrayOn(controller, {0, 1, 2, 3}, {});
    Perform<Operations::ReadArrayInfo>(array);
    EXPECT_EQ(Attr(array, "ATTR_NAME_NEXT_DATA_OFFSET"), "0");
    // Reserved blocks come off each drive before multiplying: (5000 - 32) * 4 = 19872.
    EXPECT_EQ(Attr(array, "ATTR_NAME_FREE_BLOCKS"), "19872");
    EXPECT_EQ(Attr(array, "ATTR_NAME_ARRAY_TYPE"), "ATTR_VALUE_ARRAY_TYPE_DATA");
    EXPECT_EQ(Attr(array, "ATTR_NAME_ALIGNMENT_SIZE"), "512");

    // Reserved blocks that reach the drive size leave no room, not a wrapped count.
    for (std::uint16_t n : {4, 5, 6}) Physical(n, 100, 512, 0, 100);
    Logical(7, 0, 0);
    DevicePtr full = ArrayOn(controller, {4, 5}, {}, {}, {}, 1);
    Perform<Operations::ReadArrayInfo>(full);
    EXPECT_EQ(Attr(full, "ATTR_NAME_FREE_BLOCKS"), "0");
    // The same size and reserve again, now with a zero-length logical drive at offset 0, so that
    // an array with layout answers must also come to 0.
    DevicePtr fullWithDrive = ArrayOn(controller, {6}, {7}, {}, {}, 2);
    Perform<Operations::ReadArrayInfo>(fullWithDrive);
    EXPECT_EQ(Attr(fullWithDrive, "ATTR_NAME_FREE_BLOCKS"), "0");
}

TEST_F(ArrayReadTest, LogicalDriveStatesMarkTheArrayAndAFailedCommandWithholdsTheStatus)
{
    Physical(0, 5000);
    Physical(1, 5000);
    Logical(0, 0, 1000, 15);    // erasing
    Logical(1, 1000, 1000, 10);  // expanding
    SetPrivate(controller, "ATTR_NAME_MULTI_PATH_SUPPORTED", "ATTR_VALUE_MULTI_PATH_SUPPORTED_TRUE");
    // These two lines add to the answers already set up for logical drive 1. The cabling flags
    // lead to the path failure expected below, and mode 2 is a mirrored level in the RAID table
    // further down, which makes the drive fault tolerant.
    Put(scripted->Answer(0x12, 1, 1536), BmicLayout::FieldOffset("LOGICAL_DRIVE_STATUS", "bRedundantCablingFlags"), 2, 1);
    Put(scripted->Answer(0x50, 1, 512), Config("wFaultToleranceMode"), 2, 2);
    DevicePtr array = ArrayOn(controller, {0, 1}, {0, 1});
    Perform<Operations::ReadArrayInfo>(array);
    // Drive 0 erases while drive 1 expands. The status has room for one of them and erasing wins;
    // the expansion still shows in the transforming flag.
    EXPECT_EQ(Attr(array, "ATTR_NAME_STATUS"), "ATTR_VALUE_STATUS_HAS_ERASING_DRIVE");
    EXPECT_EQ(Attr(array, "ATTR_NAME_IS_ARRAY_TRANSFORMING"), "ATTR_VALUE_IS_ARRAY_TRANSFORMING_TRUE");
    EXPECT_EQ(Attr(array, "ATTR_NAME_HAS_FAULT_TOLERANT_DRIVE"), "ATTR_VALUE_HAS_FAULT_TOLERANT_DRIVE_TRUE");
    EXPECT_EQ(Attr(array, "ATTR_NAME_MULTI_DOMAIN_STATUS"), "ATTR_VALUE_MULTI_DOMAIN_STATUS_PATH_FAILURE");

    // The configuration of drive 1 no longer answers.
    scripted->answers.erase(std::make_pair(std::uint8_t(0x50), std::uint16_t(1)));
    // No read produces this value, so finding it again afterwards proves that the status was not
    // written at all.
    Set(array, "ATTR_NAME_STATUS", "PREVIOUS");
    Core::OperationReturn result = Perform<Operations::ReadArrayInfo>(array);
    EXPECT_NE(Status(result), "ATTR_VALUE_STATUS_SUCCESS");
    EXPECT_EQ(Attr(array, "ATTR_NAME_STATUS"), "PREVIOUS");
    // The first read had set this flag, so its absence shows that a failed read also takes away
    // the older result instead of leaving it stale.
    EXPECT_FALSE(array->HasAttribute("ATTR_NAME_IS_ARRAY_TRANSFORMING"));
    EXPECT_EQ(Attr(array, "ATTR_NAME_MULTI_DOMAIN_STATUS"), "ATTR_VALUE_MULTI_DOMAIN_STATUS_PATH_FAILURE");
}

// ---- Second phase ------------------------------------------------------------------------

TEST_F(ArrayReadTest, SecondPhaseDerivesTheTypeAndOrphansAnUnpairedBackup)
{
    // Only attributes matter from here on: no drive or layout answers are scripted, because the
    // second phase works on what the tree already holds.
    DevicePtr backupArray = ArrayOn(controller, {0}, {0}, {}, {}, 0);
    DevicePtr backup = LogicalOn(backupArray, 0);
    Set(backup, "ATTR_NAME_LOGICAL_DRIVE_TYPE", "ATTR_VALUE_LOGICAL_DRIVE_TYPE_SPLIT_MIRROR_SET_BACKUP");
    Set(backup, "ATTR_NAME_SIGNATURE", "11");
    // The backup names its partner by signature. No logical drive with signature 22 exists yet, so
    // the first run finds it unpaired.
    Set(backup, "ATTR_NAME_SIGNATURE_OTHER", "22");
    const std::size_t sentBefore = scripted->sent.size();
    PerformInPhase<Operations::ReadArrayInfo>(backupArray, 2);
    EXPECT_EQ(scripted->sent.size(), sentBefore);  // nothing sent in the second phase
    EXPECT_EQ(Attr(backupArray, "ATTR_NAME_ARRAY_TYPE"), "ATTR_VALUE_ARRAY_TYPE_SPLIT_MIRROR_SET_BACKUP_ORPHAN");
    // The run rewrites the drive's own type as well as the array's, which is why the type is set
    // back before the paired run.
    EXPECT_EQ(Attr(backup, "ATTR_NAME_LOGICAL_DRIVE_TYPE"), "ATTR_VALUE_LOGICAL_DRIVE_TYPE_SPLIT_MIRROR_SET_BACKUP_ORPHAN");

    // With its partner present in another array of equal size it stays a backup.
    Set(backup, "ATTR_NAME_LOGICAL_DRIVE_TYPE", "ATTR_VALUE_LOGICAL_DRIVE_TYPE_SPLIT_MIRROR_SET_BACKUP");
    DevicePtr primaryArray = ArrayOn(controller, {1}, {1}, {}, {}, 1);
    DevicePtr primary = LogicalOn(primaryArray, 1);
    // This matches the backup's SIGNATURE_OTHER and completes the pair. Both arrays have one data
    // drive, which satisfies the equal-size condition.
    Set(primary, "ATTR_NAME_SIGNATURE", "22");
    PerformInPhase<Operations::ReadArrayInfo>(backupArray, 2);
    EXPECT_EQ(Attr(backupArray, "ATTR_NAME_ARRAY_TYPE"), "ATTR_VALUE_ARRAY_TYPE_SPLIT_MIRROR_SET_BACKUP");

    // A caching array keeps its type.
    Set(primaryArray, "ATTR_NAME_ARRAY_TYPE", "ATTR_VALUE_ARRAY_TYPE_CACHE");
    PerformInPhase<Operations::ReadArrayInfo>(primaryArray, 2);
    EXPECT_EQ(Attr(primaryArray, "ATTR_NAME_ARRAY_TYPE"), "ATTR_VALUE_ARRAY_TYPE_CACHE");
}

// ---- Label -------------------------------------------------------------------------------

TEST(ArrayLabel, BijectiveLettersOfTheArrayNumber)
{
    // There is no zero letter, so each step takes n % 26 as a letter and goes on with n / 26 - 1.
    // For 702 that is A, then 26 gives A, then 0 gives A: AAA. 25 to 26 and 701 to 702 are the
    // points where the label grows.
    const std::vector<std::pair<std::uint16_t, std::string>> cases = {
        {0, "A"}, {25, "Z"}, {26, "AA"}, {27, "AB"}, {51, "AZ"}, {52, "BA"}, {701, "ZZ"}, {702, "AAA"}, {65535, "CRXP"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(text(Operations::ArrayLabel(c.first)), c.second) << c.first;
    }
    DevicePtr root = NewRoot();
    DevicePtr array = ArrayOn(root, {}, {});
    // A missing number must give no label; treating it as 0 would wrongly name the array A.
    array->RemoveAttribute("ATTR_NAME_ARRAY_NUMBER");
    Perform<Operations::ReadArrayPresentation>(array);
    EXPECT_FALSE(array->HasAttribute("ATTR_NAME_ARRAY_LABEL"));
    // Attribute values are text and may carry leading blanks; this one still counts as 3 and gives
    // D.
    Set(array, "ATTR_NAME_ARRAY_NUMBER", "  3");
    Perform<Operations::ReadArrayPresentation>(array);
    EXPECT_EQ(Attr(array, "ATTR_NAME_ARRAY_LABEL"), "D");
    root->RemoveDevice(array);
}

// ---- Configuration rules -----------------------------------------------------------------

TEST(LogicalDriveConfigRules, RaidLevelFromTheThreeFields)
{
    struct Case {
        std::uint8_t mode, distribution;
        std::uint16_t consumed;
        const char* level;
    };
    // Mode 2 is split by the consumed count: 1 gives RAID 1 and 2 gives RAID 10. Mode 6 is split
    // the same way by 2 and 3. Modes 3 and 5 appear with distribution 2 for the plain level and 7
    // for the grouped one. A combination that fits no level gives an empty text, as the last two
    // rows show.
    const std::vector<Case> cases = {
        {0, 0, 0, "ATTR_VALUE_RAID_0"},  {1, 0, 1, "ATTR_VALUE_RAID_4"},     {2, 0, 1, "ATTR_VALUE_RAID_1"},
        {2, 0, 2, "ATTR_VALUE_RAID_10"}, {3, 2, 1, "ATTR_VALUE_RAID_5"},     {3, 7, 2, "ATTR_VALUE_RAID_50"},
        {4, 0, 0, "ATTR_VALUE_RAID_51"}, {5, 2, 2, "ATTR_VALUE_RAID_6"},     {5, 7, 4, "ATTR_VALUE_RAID_60"},
        {6, 2, 2, "ATTR_VALUE_RAID_1ADM"}, {6, 2, 3, "ATTR_VALUE_RAID_10ADM"}, {6, 1, 2, ""}, {7, 2, 1, ""},
    };
    for (const Case& c : cases) {
        // The casts make a failure print the byte fields as numbers; streamed as they are, they
        // would come out as characters.
        EXPECT_EQ(text(RaidLevelFromConfig(c.mode, c.distribution, c.consumed)), c.level)
            << int(c.mode) << "," << int(c.distribution) << "," << c.consumed;
    }
}

TEST(LogicalDriveConfigRules, DataDriveCounts)
{
    struct Case {
        const char* level;
        std::uint16_t drives;
        std::uint8_t groups;
        bool valid;
        std::uint16_t count;  // 99: left as it was
    };
    // RAID 50 on 9 drives in 3 groups loses one drive per group, 9 - 3 = 6; RAID 60 on 8 in 2
    // groups loses two, 8 - 4 = 4; RAID 51 on 6 halves and loses one, 3 - 1 = 2. A false result
    // does not mean the count is untouched: RAID 10 on 5 drives fails and still stores 2, while
    // uneven groups and unknown levels store nothing.
    const std::vector<Case> cases = {
        {"ATTR_VALUE_RAID_0", 3, 0, true, 3},     {"ATTR_VALUE_RAID_0", 0, 0, false, 0},
        {"ATTR_VALUE_RAID_1", 2, 0, true, 1},     {"ATTR_VALUE_RAID_10", 6, 0, true, 3},
        {"ATTR_VALUE_RAID_10", 5, 0, false, 2},   {"ATTR_VALUE_RAID_1ADM", 3, 0, true, 1},
        {"ATTR_VALUE_RAID_10ADM", 6, 0, true, 2}, {"ATTR_VALUE_RAID_5", 3, 0, true, 2},
        {"ATTR_VALUE_RAID_6", 4, 0, true, 2},     {"ATTR_VALUE_RAID_50", 9, 3, true, 6},
        {"ATTR_VALUE_RAID_50", 9, 2, false, 99},  {"ATTR_VALUE_RAID_60", 8, 2, true, 4},
        {"ATTR_VALUE_RAID_51", 6, 0, true, 2},    {"ATTR_VALUE_RAID_1E", 4, 0, false, 99},
        {"", 4, 0, false, 99},
    };
    for (const Case& c : cases) {
        // 99 is not the result of any row, so a count that was never written can be told from one
        // that was.
        std::uint16_t count = 99;
        EXPECT_EQ(DataDriveCountForRaidLevel(c.level, c.drives, c.groups, count), c.valid) << c.level << c.drives;
        EXPECT_EQ(count, c.count) << c.level << c.drives;
    }
}

TEST(LogicalDriveConfigRules, AdjustedSizeRoundsToCylindersAndCaps)
{
    // 1000 blocks over 4 drives are just 250 each, and rounding down leaves nothing. A size of 0
    // is therefore a normal result that callers must expect.
    EXPECT_EQ(AdjustLogicalDriveSize(true, false, 1000, 32, 128, 4, 3), 0u);
    EXPECT_EQ(AdjustLogicalDriveSize(true, false, 600000000, 32, 128, 1, 1), 600000000u);
    // 5000000000 over one drive: no cylinder rounding with 63 sectors, then the caps.
    EXPECT_EQ(AdjustLogicalDriveSize(true, false, 5000000000ull, 63, 128, 1, 1), 5000000000ull);
    // The first flag lifts the caps. Without it the size stops at 2^32 - 1 = 4294967295, and with
    // the second flag set at 2^31 = 2147483648.
    EXPECT_EQ(AdjustLogicalDriveSize(false, false, 5000000000ull, 63, 128, 1, 1), 4294967295ull);
    EXPECT_EQ(AdjustLogicalDriveSize(false, true, 5000000000ull, 63, 128, 1, 1), 2147483648ull);
    // No drives or no stripe: no size, and no division by zero.
    EXPECT_EQ(AdjustLogicalDriveSize(true, false, 1000, 32, 128, 0, 3), 0u);
    EXPECT_EQ(AdjustLogicalDriveSize(true, false, 1000, 32, 0, 4, 3), 0u);
}

TEST(LogicalDriveConfigRules, ParameterTableSumsToZero)
{
    unsigned char table[16];
    // The fill has to come before the call, because the sum to zero takes in bytes the function
    // does not write, such as table[3]. Changing one of those afterwards would break the sum.
    std::memset(table, 0x11, sizeof table);
    FillDriveParameterTable(table, 16, 63, 1024);
    unsigned int sum = 0;
    for (unsigned char b : table) sum += b;
    EXPECT_EQ(sum % 256, 0u);
    EXPECT_EQ(table[8], 8);
    EXPECT_EQ(table[3], 0x11);  // left as the caller put it
    // The 1024 is stored low byte first: 0x0400 becomes 0x00 followed by 0x04.
    EXPECT_EQ(table[0] | (table[1] << 8), 1024);
}

TEST(LogicalDriveConfigRules, DataOffsetBeyond32BitsNeedsLargeDriveSupport)
{
    DevicePtr root = NewRoot();
    ScriptedController* scripted = new ScriptedController();
    DevicePtr controller = Adopt(root, scripted);
    LogicalDriveConfigPointer config;
    config.allocate(1);
    // Clearing the block makes the fields this test does not set read as zero.
    std::memset(config.get(), 0, static_cast<std::size_t>(config.byteSize));
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(config.get());
    // The lambda reads the block anew at each call, so it shows what a write, or a refused write,
    // has left there.
    auto dword = [&](std::size_t at) { return BmicLayout::ReadLittleEndian(bytes + at, 4); };

    EXPECT_TRUE(WriteDataOffset(controller, config, 4096));
    EXPECT_EQ(dword(Config("dwDataOffset")), 4096u);
    // Refused, and the block keeps the offset it had.
    EXPECT_FALSE(WriteDataOffset(controller, config, 4294967296ull));
    EXPECT_EQ(dword(Config("dwDataOffset")), 4096u);

    SetPrivate(controller, "ATTR_NAME_GREATER_THAN_2TIB_PHYSICAL_DRIVES_SUPPORTED",
               "ATTR_VALUE_GREATER_THAN_2TIB_PHYSICAL_DRIVES_SUPPORTED_TRUE");
    EXPECT_TRUE(WriteDataOffset(controller, config, 4294967296ull));
    std::uint64_t offset = 0, blocks = 0;
    // 2^32 does not fit the four bytes of dwDataOffset, so the result is read back through the
    // matching reader and not with dword.
    ReadDataOffsetAndBlocksPerDrive(controller, config, offset, blocks);
    EXPECT_EQ(offset, 4294967296ull);
    // The offset just written is enough to require extended addressing, although the block has no
    // drives or stripe set.
    EXPECT_TRUE(NeedsExtendedAddressing(*scripted, config));
    root->RemoveDevice(controller);
}

TEST(LogicalDriveConfigRules, ExtendedAddressingWithoutStripeOrLevelAndMapsOutsideTheBlock)
{
    // This controller stands alone with no tree around it; both checks take the object directly.
    ScriptedController controller(32, 256);  // extended maps at the offsets in 250 and 252
    LogicalDriveConfigPointer config;
    config.allocate(1);
    std::memset(config.get(), 0, static_cast<std::size_t>(config.byteSize));
    unsigned char* bytes = reinterpret_cast<unsigned char*>(config.get());
    bytes[Config("wFaultToleranceMode")] = 6;  // no level with distribution 0
    // The offset is stored low byte first, so 0x00 and 0x01 make 0x0100 = 256.
    bytes[Config("wOffsetToExtendedDriveAssignmentMap")] = 0x00;
    bytes[Config("wOffsetToExtendedDriveAssignmentMap") + 1] = 0x01;  // 256 + 32 bytes: inside
    bytes[Config("wOffsetToExtendedSpareAssignmentMap")] = 0xF0;
    bytes[Config("wOffsetToExtendedSpareAssignmentMap") + 1] = 0x01;  // 496 + 32: past the end
    // The zeroed block has no stripe size either, so the answer has to be false with neither a
    // level nor a stripe to calculate from.
    EXPECT_FALSE(NeedsExtendedAddressing(controller, config));
    EXPECT_FALSE(AssignmentMapsInRange(controller, config));
    // Only the low byte changes: 0x01F0 becomes 0x0120 = 288, directly behind the first map, which
    // ends at 256 + 32 = 288. Both maps now lie inside the block.
    bytes[Config("wOffsetToExtendedSpareAssignmentMap")] = 0x20;
    EXPECT_TRUE(AssignmentMapsInRange(controller, config));
}

} // namespace

// ---- Marketing names ---------------------------------------------------------------------


namespace {

TEST(PresentationNames, TableEntryElseFamilyElseFallback)
{
    DevicePtr root = NewRoot();
    // No product id is set yet, so the first read has nothing to look up and must give the
    // fallback name.
    DevicePtr sep = Adopt(root, new Schema::SEP(std::uint16_t(3)));
    Perform<Operations::ReadSEPPresentation>(sep);
    EXPECT_EQ(Attr(sep, "ATTR_NAME_MARKETING_NAME"), "SEP");
    // The id is taken from the product table itself, so it matches with whatever blanks the entry
    // has. The name changes only when the read is performed again.
    Set(sep, "ATTR_NAME_PRODUCT_ID", Schema::HardwareIds::SepZoningProducts[0]);
    Perform<Operations::ReadSEPPresentation>(sep);
    EXPECT_EQ(Attr(sep, "ATTR_NAME_MARKETING_NAME"), "12G Zoning Enclosure Processor");
    // Blanks count: the trimmed id is not in the table.
    Set(sep, "ATTR_NAME_PRODUCT_ID", "ZX SEP ZONE 12G");
    Perform<Operations::ReadSEPPresentation>(sep);
    EXPECT_EQ(Attr(sep, "ATTR_NAME_MARKETING_NAME"), "SEP");

    DevicePtr enclosure = Adopt(root, new Schema::StorageEnclosure(1, "SN1", "KEY1", 0));
    Perform<Operations::ReadStorageEnclosurePresentation>(enclosure);
    EXPECT_EQ(Attr(enclosure, "ATTR_NAME_MARKETING_NAME"), "Storage Enclosure");
    // The trailing blanks belong to the id. With no entry of its own, the name comes from the
    // family, which is tried before the fallback.
    Set(enclosure, "ATTR_NAME_PRODUCT_ID", "ZX DE-A 60 LFF  ");  // listed only by its family
    Perform<Operations::ReadStorageEnclosurePresentation>(enclosure);
    EXPECT_EQ(Attr(enclosure, "ATTR_NAME_MARKETING_NAME"), "Disk Enclosure A");

    DevicePtr controller = Adopt(root, new ScriptedController());
    EXPECT_EQ(Status(Perform<Operations::ReadArrayControllerPresentation>(controller)), "ATTR_VALUE_STATUS_SUCCESS");
    // Controllers have no fallback name: the read succeeds and leaves the attribute out, unlike
    // the two device types above.
    EXPECT_FALSE(controller->HasAttribute("ATTR_NAME_MARKETING_NAME"));
    for (const DevicePtr& child : Children(root)) {
        root->RemoveDevice(child);
    }
}

} // namespace

}  // namespace ArrayreadsArrayTestFile
