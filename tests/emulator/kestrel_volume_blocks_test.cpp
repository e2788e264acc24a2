// The emulated controller's volume blocks: block reads and writes, their
// place in the state, and the deletion and SSD-cache requests that drive
// deletion sends.

#include "emulation/machine/kestrel/kestrel_controller.h"
#include "tests/support/kestrel_requests.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace KestrelVolumeBlocksTestFile {

namespace {

using namespace TestSupport::KestrelNames;

// Two mirrors of 100 blocks share drives 0 and 1, the second starting at data offset 100, right
// behind the first. Valid block numbers of either volume are thus 0 to 99. Drives 2 and 3 stay
// unused.
json Controller()
{
    json drives = json::array();
    for (int i = 0; i < 4; ++i) {
        drives.push_back({{"serialNumber", "SN" + std::to_string(i)}, {"blocks", 2000000}});
    }
    return {{"serialNumber", "CTRL0001"},
            {"physicalDrives", drives},
            {"arrays",
             {{{"physicalDrives", {0, 1}},
               {"logicalDrives",
                {{{"number", 0}, {"raid", "1"}, {"blocksPerDrive", 100}},
                 {{"number", 1}, {"raid", "1"}, {"blocksPerDrive", 100}, {"dataOffset", 100}}}}}}}};
}

// One BMIC request framed as the controller's back end frames it.
ScsiResult Bmic(KestrelController& c, bool read, std::uint8_t command, std::uint16_t unit, std::uint32_t block,
                Bytes& data)
{
    const std::size_t length = data.size();
    // Block number and length are stored high byte first, but the unit is split: its low byte goes
    // to byte 1 and its high byte to byte 9. Block 99 gives 0, 0, 0, 0x63 and a 512-byte buffer
    // gives the length bytes 0x02, 0x00.
    std::uint8_t cdb[10] = {static_cast<std::uint8_t>(read ? 0x26 : 0x27), static_cast<std::uint8_t>(unit),
                            static_cast<std::uint8_t>(block >> 24),       static_cast<std::uint8_t>(block >> 16),
                            static_cast<std::uint8_t>(block >> 8),        static_cast<std::uint8_t>(block),
                            command,                                      static_cast<std::uint8_t>(length >> 8),
                            static_cast<std::uint8_t>(length),            static_cast<std::uint8_t>(unit >> 8)};
    ScsiRequest request;
    request.cdb = cdb;
    request.cdbLength = sizeof cdb;
    request.direction = read ? DataDirection::FromDevice : DataDirection::ToDevice;
    // The same buffer serves both directions, so a read overwrites what the caller passed in. The
    // request only points at the buffer and the local cdb, which both outlive the execute call.
    request.data = data.data();
    request.dataLength = data.size();
    return c.execute(request);
}

TEST(KestrelVolumeBlocks, WrittenBlocksAreReadBackAndSurviveReloadAndOtherWrites)
{
    json state = Controller();
    KestrelController c(state);
    Bytes block(512, 0);
    // Marking the first and the last byte makes a shifted or shortened block show up in the
    // comparison.
    block[0] = 'H';
    block[511] = 0xAA;
    // Block 99 is the last one of the 100-block volume, so this also tests the upper limit from
    // inside.
    ScsiResult written = Bmic(c, false, 0x30, 1, 99, block);
    EXPECT_EQ(written.scsiStatus, 0);
    EXPECT_TRUE(written.stateChanged);
    // Written blocks are kept under their decimal number as a string key of the logical drive.
    EXPECT_TRUE(state["arrays"][0]["logicalDrives"][1]["blocks"].contains("99"));

    // A configuration write of the other drive keeps this drive's blocks.
    Bytes record(512, 0);
    ASSERT_EQ(Bmic(c, true, 0x50, 0, 0, record).scsiStatus, 0);
    ASSERT_EQ(Bmic(c, false, 0x51, 0, 0, record).scsiStatus, 0);

    // The second controller is built from a copy of the json, so the block can reach it only
    // through the state, not through anything the first controller holds.
    json saved = state;
    KestrelController reloaded(saved);
    // The 0xFF filling tells a real answer from a read that left the buffer alone. For the later
    // read of block 98 the buffer still holds block 99, so its zeros must come from the
    // controller.
    Bytes read(512, 0xFF);
    ASSERT_EQ(Bmic(reloaded, true, 0x20, 1, 99, read).scsiStatus, 0);
    EXPECT_EQ(read, block);
    // Blocks never written read as zeros.
    ASSERT_EQ(Bmic(reloaded, true, 0x20, 1, 98, read).scsiStatus, 0);
    EXPECT_EQ(read, Bytes(512, 0));
}

TEST(KestrelVolumeBlocks, BlocksOutsideAVolumeAndUnknownVolumesAreRefused)
{
    json state = Controller();
    const std::string before = state.dump();
    KestrelController c(state);
    Bytes block(512, 0);
    struct Case {
        bool read;
        std::uint16_t unit;
        // Block 100 is the first past the end and unit 5 does not exist. With 0xFFFFFFFF, a 32-bit
        // sum of block and count would wrap to 0 and slip under the limit, so that write has to be
        // refused as well.
        std::uint32_t block;
    } const cases[] = {{true, 0, 100}, {false, 0, 100}, {true, 5, 0}, {false, 5, 0}, {false, 0, 0xFFFFFFFF}};
    for (const Case& k : cases) {
        ScsiResult result = Bmic(c, k.read, k.read ? 0x20 : 0x30, k.unit, k.block, block);
        EXPECT_EQ(result.scsiStatus, Emulator::ScsiStatusCheckCondition) << k.unit << "/" << k.block;
        // The size is asserted first because the next line reads byte 12, the additional sense
        // code.
        ASSERT_EQ(result.sense.size(), 18u);
        EXPECT_EQ(result.sense[12], 0x21);  // logical block address out of range
        EXPECT_FALSE(result.stateChanged);
    }
    // 100 bytes are not a whole 512-byte block, so the write is refused although block 0 of unit 0
    // is valid.
    Bytes shortBlock(100, 0);
    EXPECT_EQ(Bmic(c, false, 0x30, 0, 0, shortBlock).scsiStatus, Emulator::ScsiStatusCheckCondition);
    EXPECT_EQ(state.dump(), before);
}

TEST(KestrelVolumeBlocks, ConfigurationWithClearedDriveCountDeletesTheDriveAndItsBlocks)
{
    json state = Controller();
    KestrelController c(state);
    Bytes block(512, 7);
    // Gives the drive a stored block, so that the deletion has data to remove.
    ASSERT_EQ(Bmic(c, false, 0x30, 1, 0, block).scsiStatus, 0);

    Bytes record(512, 0);
    ASSERT_EQ(Bmic(c, true, 0x50, 1, 0, record).scsiStatus, 0);
    // The count is a 16-bit field, so both bytes are cleared. A zero count turns the 0x51 write
    // into a deletion even though the drive map is not empty.
    record[10] = 0;  // wAssignedDrives; the drive map still names both drives
    record[11] = 0;
    ScsiResult deleted = Bmic(c, false, 0x51, 1, 0, record);
    EXPECT_EQ(deleted.scsiStatus, 0);
    EXPECT_TRUE(deleted.stateChanged);
    ASSERT_EQ(state["arrays"][0]["logicalDrives"].size(), 1u);
    EXPECT_EQ(state["arrays"][0]["logicalDrives"][0]["number"], 0);
    // After the deletion a read of unit 1 is refused in the same way as one of a unit that never
    // existed.
    EXPECT_EQ(Bmic(c, true, 0x20, 1, 0, block).scsiStatus, Emulator::ScsiStatusCheckCondition);
}

TEST(KestrelVolumeBlocks, SsdCacheDestroyOfAnExistingLunChangesNothing)
{
    json state = Controller();
    const std::string before = state.dump();
    KestrelController c(state);
    Bytes data(512, 0);
    struct Case {
        std::uint16_t unit;
        // The high 16 bits hold the operation and the low 16 bits the LUN: (2 << 16) | 1 is
        // 0x20001, operation 2 on LUN 1. Operations 2 and 3 are accepted for LUNs 0 and 1, and the
        // request must go to unit 1.
        std::uint32_t parameter;
        bool accepted;
    } const cases[] = {
        {1, (2u << 16) | 1u, true},   // forced
        {1, (3u << 16) | 0u, true},   // safe
        {1, (4u << 16) | 1u, false},  // not a destroy
        {1, (2u << 16) | 9u, false},  // no such LUN
        {0, (2u << 16) | 1u, false},  // not addressed to the cache sub-unit
    };
    for (const Case& k : cases) {
        ScsiResult result = Bmic(c, false, 0xC0, k.unit, k.parameter, data);
        EXPECT_EQ(result.scsiStatus == 0, k.accepted) << std::hex << k.parameter;
        // Accepted requests must report no change either, and the final comparison of the dumps
        // confirms it for the whole state.
        EXPECT_FALSE(result.stateChanged);
    }
    EXPECT_EQ(state.dump(), before);
}

} // namespace

}  // namespace KestrelVolumeBlocksTestFile
