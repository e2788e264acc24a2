// Joining the halves of split mirrors on an emulated controller: what the
// join offers, the records it sends, what the controller keeps of them, and
// that a refused join sends nothing.

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "command/bmic/controller_commands.h"
#include "command/bmic/traits.h"
#include "core/operation/registration.h"
#include "frontend/script/error_reporter.h"
#include "frontend/setup/library_setup.h"
#include "frontend/setup/maintenance_helpers.h"
#include "operations/write/controller/capability_mask.h"
#include "operations/write/create/logical_drive_record.h"
#include "write_machine_fixture.h"

namespace WriteTest {

namespace JoinArrayMachineTestFile {
namespace {

const std::uint32_t kSynthesized = 0x4B000000u;  // the emulator's signature of logical drive n is this | n
// Both halves of a pair get the same blocks per drive, so a mismatch in these tests comes from
// signatures or RAID levels, not from sizes.
const int kBlocks = 1000000;

// One array to put on the emulated controller. The length of `others` also sets how many logical
// drives it has: drives {0, 1}, raid "0" and others {kSynthesized | 2, kSynthesized | 3} give two
// RAID 0 logical drives whose partners are logical drives 2 and 3.
struct Half {
    std::vector<int> drives;
    std::string raid;
    std::vector<std::uint32_t> others;  // the other half's signature of each logical drive
};

// SplitMachine builds the halves and discovers them, then a test joins two arrays and looks in two
// places: Records decodes what was sent from the command log, and ReadMachine shows what the
// emulator kept. LogSize is taken after the setup, so the setup's own requests stay out of the
// count.
class JoinArrayTest : public WriteMachineTest {
protected:
    // The offline state lives in a scripting global and so outlasts the fixture; it is put back
    // before the base class tears down, or the next test would start offline.
    void TearDown() override
    {
        Offline(false);
        WriteMachineTest::TearDown();
    }

    // Sets the capability mask through its operation and the scripting global directly, so that
    // the two agree. Devices already discovered need a Refresh afterwards before their offered
    // operations are looked at again.
    void Offline(bool on)
    {
        OperationsTest::Perform<Operations::WriteSetCapabilityMask>(
            OperationsTest::NewRoot(),
            {{"ATTR_NAME_CAPABILITY_MASK_OFFLINE",
              on ? "ATTR_VALUE_CAPABILITY_MASK_OFFLINE_ENABLE" : "ATTR_VALUE_CAPABILITY_MASK_OFFLINE_DISABLE"}});
        ZRNSSL_PRIVATE::scriptingGlobals().offline = on;
    }

    // Arrays of equal logical drives, numbered in array order; each logical
    // drive names the signature of its other half.
    void SplitMachine(const std::vector<Half>& halves, bool nway = false)
    {
        Machine([&](json& c) {
            c["answers"]["0x11"] = json::array({json{{"offset", 118}, {"hex", "40"}}});
            c["features"]["nwayMirroring"] = nway;
            c["arrays"] = json::array();
            // Counts on across the arrays and is not reset for the next one, since the answers are
            // keyed by logical drive number: two arrays of two logical drives use the keys 0x50/0
            // to 0x50/3.
            int number = 0;
            for (const Half& half : halves) {
                json logical = json::array();
                for (std::size_t i = 0; i < half.others.size(); ++i, ++number) {
                    logical.push_back(json{{"raid", half.raid}, {"blocksPerDrive", kBlocks}});
                    // Overlays four bytes at offset 58 of this logical drive's 0x50 answer, the
                    // place where the join record holds dwOtherVolumeSignature.
                    c["answers"]["0x50/" + std::to_string(number)] = json::array({DWordPatch(58, half.others[i])});
                }
                c["arrays"].push_back(json{{"physicalDrives", half.drives}, {"logicalDrives", logical}});
            }
        });
        Refresh();
    }

    // The machine file changed in place.
    void Edit(const std::function<void(json&)>& change)
    {
        // Rewrites the whole file, log included, so positions taken from LogSize stay valid. The
        // temporary stream closes at the end of its statement, so the text is on disk before this
        // returns. Discovered devices do not change until the caller refreshes.
        json machine = ReadMachine();
        change(machine);
        std::ofstream(machine_.file()) << machine.dump(2);
    }

    // The records of the writes of that command since that point of the log.
    std::vector<std::vector<std::uint8_t>> Records(std::size_t from, int command) const
    {
        std::vector<std::vector<std::uint8_t>> records;
        const json log = ReadMachine()["commandLog"];
        for (std::size_t i = from; i < log.size(); ++i) {
            const std::string input = log[i].value("input", "");
            // The input is hex text, two digits to a byte, so byte n starts at character 2 * n. A
            // request counts when it is long enough for a 148-byte head and 512 bytes of data, has
            // 27 at byte 40 and the wanted command at byte 46. The length is tested first, because
            // substr throws when it starts past the end.
            if (input.size() < 2 * (148 + 512) || input.substr(2 * 40, 2) != "27" ||
                std::stoi(input.substr(2 * 46, 2), nullptr, 16) != command) {
                continue;
            }
            std::vector<std::uint8_t> bytes;
            for (std::size_t at = 148; at < 148 + 512; ++at) {
                bytes.push_back(static_cast<std::uint8_t>(std::stoi(input.substr(2 * at, 2), nullptr, 16)));
            }
            records.push_back(bytes);
        }
        return records;
    }

    // Little-endian, low byte first: the bytes 03 00 give 3.
    static unsigned Word(const std::vector<std::uint8_t>& r, std::size_t at) { return r[at] | (r[at + 1] << 8); }
    static std::uint32_t DWord(const std::vector<std::uint8_t>& r, std::size_t at)
    {
        // Two words, the low one first: the bytes 01 00 00 4B give 0x4B000001, the signature of
        // logical drive 1.
        return Word(r, at) | (static_cast<std::uint32_t>(Word(r, at + 2)) << 16);
    }

    // Runs the join on `array` and names the other half by its unique identifier. The command goes
    // out to the logical drives of `target`, so it is their numbers and data that remain.
    Core::OperationReturn Join(const DevicePtr& array, const DevicePtr& target, const char* expose)
    {
        return PerformOffered(array, "OPERATION_WRITE_JOIN_ARRAY",
                              {{"ATTR_NAME_UNIQUE_ID", Id(target)}, {"ATTR_NAME_EXPOSE_JOIN_VOLUME", expose}});
    }
};

// Walks through the refusals one condition at a time. Offline stays on once set, so the later
// machines differ from the accepted one in their layout alone.
TEST_F(JoinArrayTest, TheJoinIsOfferedOnlyOfflineOverRaid0HalvesThatMatch)
{
    SplitMachine({{{0}, "0", {kSynthesized | 1}}, {{1}, "0", {kSynthesized | 0}}});
    EXPECT_EQ(Refusal(Array(0), "OPERATION_WRITE_JOIN_ARRAY"),
              "ATTR_VALUE_UNAVAILABLE_REASON_ONLINE_SPLIT_MIRROR_NOT_SUPPORTED");
    Offline(true);
    // The offers were worked out while online, so the devices are discovered again before asking.
    Refresh();
    EXPECT_EQ(Refusal(Array(0), "OPERATION_WRITE_JOIN_ARRAY"), "");

    // A RAID 5 logical drive is no half of a split mirror.
    SplitMachine({{{0, 1, 2}, "5", {kSynthesized | 1}}, {{3}, "0", {kSynthesized | 0}}});
    EXPECT_EQ(Refusal(Array(0), "OPERATION_WRITE_JOIN_ARRAY"), "ATTR_VALUE_UNAVAILABLE_REASON_LOGICAL_DRIVE_NOT_RAID_0");
    // Halves that are not each other's partners: no array to join.
    SplitMachine({{{0}, "0", {kSynthesized | 7}}, {{1}, "0", {kSynthesized | 0}}});
    EXPECT_EQ(Refusal(Array(0), "OPERATION_WRITE_JOIN_ARRAY"), "ATTR_VALUE_UNAVAILABLE_REASON_MATCHING_ARRAY_NOT_FOUND");
    // A mirrored half pairs only where the controller mirrors n ways.
    SplitMachine({{{0, 1}, "1", {kSynthesized | 1}}, {{2}, "0", {kSynthesized | 0}}});
    EXPECT_EQ(Refusal(Array(0), "OPERATION_WRITE_JOIN_ARRAY"), "ATTR_VALUE_UNAVAILABLE_REASON_LOGICAL_DRIVE_NOT_RAID_0");
}

// Uses the layout refused at the end of the previous test, now with n-way mirroring switched on.
TEST_F(JoinArrayTest, AMirroredAndAStripedHalfBecomeAThreeWayMirror)
{
    Offline(true);
    SplitMachine({{{0, 1}, "1", {kSynthesized | 1}}, {{2}, "0", {kSynthesized | 0}}}, true);
    const std::size_t before = LogSize();
    EXPECT_EQ(Status(Join(Array(0), Array(1), "ATTR_VALUE_EXPOSE_JOIN_VOLUME_TRUE")), "ATTR_VALUE_STATUS_SUCCESS");

    // The target's logical drive carries the command; the bit the expose
    // step clears is clear already, so no change follows.
    const std::vector<Bmic> writes = WritesSince(before);
    // Checked with ASSERT because the next lines index into the list.
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].command, 0x5E);
    EXPECT_EQ(writes[0].unit, 1);
    const std::vector<std::uint8_t> record = Records(before, 0x5E).at(0);
    // Two drives from the mirrored half and one from the striped half.
    EXPECT_EQ(Word(record, 10), 3u) << "wAssignedDrives";
    EXPECT_EQ(Word(record, 12), 6u) << "wFaultToleranceMode";
    // Three copies leave the room of one drive for data, so two of the three are spent on fault
    // tolerance.
    EXPECT_EQ(Word(record, 14), 2u) << "wDrivesConsumedForFaultTolerance";
    EXPECT_EQ(record[56], 2u) << "bBreakUpFlags";
    // A joined volume is no longer a half, so both references to a partner are zero.
    EXPECT_EQ(DWord(record, 58), 0u) << "dwOtherVolumeSignature";
    EXPECT_EQ(Word(record, 232), 0u) << "wOtherVolumeDriveNumber";
    EXPECT_EQ(DWord(record, 46), 0u) << "the legacy map is cleared";
    // One bit for each drive, from bit 0 up: drives 0, 1 and 2 give 1 + 2 + 4 = 0x07.
    EXPECT_EQ(record[98], 0x07) << "the joined drive map";

    // The controller keeps one array of three drives with one mirror.
    const json arrays = ReadMachine()["controllers"][0]["arrays"];
    ASSERT_EQ(arrays.size(), 1u);
    EXPECT_EQ(arrays[0]["physicalDrives"], json::array({0, 1, 2}));
    ASSERT_EQ(arrays[0]["logicalDrives"].size(), 1u);
    // The number of the target's logical drive survives; logical drive 0 is gone.
    EXPECT_EQ(arrays[0]["logicalDrives"][0]["number"], 1);
    EXPECT_EQ(arrays[0]["logicalDrives"][0]["raid"], "1ADM");
}

TEST_F(JoinArrayTest, TwoStripedHalvesBecomeOneMirrorWithTheCarriersData)
{
    Offline(true);
    // Logical drives 0 and 1 are on the first array, 2 and 3 on the second, paired as 0 with 2 and
    // 1 with 3.
    SplitMachine({{{0, 1}, "0", {kSynthesized | 2, kSynthesized | 3}}, {{2, 3}, "0", {kSynthesized | 0, kSynthesized | 1}}});
    // Host data on a carrier stays through the join.
    Edit([](json& machine) {
        // Index 1 is the target array, so this is logical drive 2, one of the two that carry the
        // command.
        json& logical = machine["controllers"][0]["arrays"][1]["logicalDrives"][0];
        logical["blocks"] = json{{"5", std::string(1024, 'A')}};
    });
    // The file was edited after SplitMachine had discovered the machine.
    Refresh();
    const std::size_t before = LogSize();
    EXPECT_EQ(Status(Join(Array(0), Array(1), "ATTR_VALUE_EXPOSE_JOIN_VOLUME_FALSE")), "ATTR_VALUE_STATUS_SUCCESS");
    const std::vector<Bmic> writes = WritesSince(before);
    ASSERT_EQ(writes.size(), 2u);
    // One write for each pair, sent to the target's logical drives in ascending order.
    EXPECT_EQ(writes[0].unit, 2);
    EXPECT_EQ(writes[1].unit, 3);
    for (const std::vector<std::uint8_t>& record : Records(before, 0x5E)) {
        EXPECT_EQ(Word(record, 10), 4u);
        // The same mode 2 stands for both mirror levels: four drives are kept as RAID 10 here, two
        // drives as RAID 1 in the next test.
        EXPECT_EQ(Word(record, 12), 2u);
        EXPECT_EQ(record[56], 2u);
    }
    const json arrays = ReadMachine()["controllers"][0]["arrays"];
    ASSERT_EQ(arrays.size(), 1u);
    EXPECT_EQ(arrays[0]["physicalDrives"], json::array({0, 1, 2, 3}));
    ASSERT_EQ(arrays[0]["logicalDrives"].size(), 2u);
    EXPECT_EQ(arrays[0]["logicalDrives"][0]["raid"], "10");
    EXPECT_EQ(arrays[0]["logicalDrives"][0]["blocks"]["5"], std::string(1024, 'A'));
    Refresh();
    // Four halves have become two logical drives in the discovered tree as well.
    EXPECT_EQ(All("ATTR_VALUE_TYPE_LOGICAL_DRIVE").size(), 2u);
}

TEST_F(JoinArrayTest, OneDriveHalvesGiveATwoDriveMirror)
{
    Offline(true);
    SplitMachine({{{0}, "0", {kSynthesized | 1}}, {{1}, "0", {kSynthesized | 0}}});
    const std::size_t before = LogSize();
    EXPECT_EQ(Status(Join(Array(0), Array(1), "ATTR_VALUE_EXPOSE_JOIN_VOLUME_TRUE")), "ATTR_VALUE_STATUS_SUCCESS");
    const std::vector<std::uint8_t> record = Records(before, 0x5E).at(0);
    EXPECT_EQ(Word(record, 10), 2u);
    EXPECT_EQ(Word(record, 12), 2u);
    EXPECT_EQ(ReadMachine()["controllers"][0]["arrays"][0]["logicalDrives"][0]["raid"], "1");
}

// Shows that the pairs are compared before the first write. Logical drives 0 and 1 are to be
// joined with 4 and 5; the first pair is made to match, so a join that sent as it compared would
// already have written to drive 4.
TEST_F(JoinArrayTest, AMismatchAtTheSecondPairSendsNothing)
{
    Offline(true);
    // The second array matches; the third's second logical drive is no partner.
    SplitMachine({{{0}, "0", {kSynthesized | 2, kSynthesized | 3}},
                  {{1}, "0", {kSynthesized | 0, kSynthesized | 1}},
                  {{2}, "0", {kSynthesized | 0, kSynthesized | 7}}});
    Edit([](json& machine) {
        // The third array's first logical drive answers the second's signature.
        machine["controllers"][0]["answers"]["0x50/4"].push_back(DWordPatch(0, kSynthesized | 2));
    });
    Refresh();
    const json arrays = ReadMachine()["controllers"][0]["arrays"];
    const std::size_t before = LogSize();
    ErrorReporter reporter{Common::string((machine_.folder() + "/error.ini").c_str())};
    // Calls the script's function directly, which lets the test read the message a script user
    // would get.
    EXPECT_FALSE(joinArray(Array(0), Array(2), reporter));
    ASSERT_EQ(reporter.entries().size(), 1u);
    EXPECT_EQ(std::string(ErrorReporter::formatEntry(reporter.entries()[0]).c_str()),
              "ERROR: (3041) The JOIN operation failed The logical volume signatures do not match.\n");
    EXPECT_TRUE(WritesSince(before).empty());
    EXPECT_EQ(ReadMachine()["controllers"][0]["arrays"], arrays);

    // An identity that names nothing: refused, nothing sent.
    const Core::OperationReturn result = PerformOffered(
        Array(0), "OPERATION_WRITE_JOIN_ARRAY", {{"ATTR_NAME_UNIQUE_ID", Id(Array(1))}, {"ATTR_NAME_UNIQUE_ID", "none"}});
    // One valid identity beside the bad one does not save the request, and the answer names the
    // argument at fault.
    EXPECT_EQ(Status(result), "ATTR_VALUE_STATUS_ARGUMENT_INVALID");
    EXPECT_EQ(text(result.GetAttributeString("ATTR_NAME_ARGUMENT_NAME")), "ATTR_NAME_UNIQUE_ID");
    EXPECT_TRUE(WritesSince(before).empty());
}

// The controller's own check, whatever the caller sends: a half that names
// a partner joins only the drive whose signatures point back at it.
TEST_F(JoinArrayTest, TheControllerJoinsAHalfOnlyWithItsOwnPartner)
{
    EnableOperation("ATTR_VALUE_TYPE_ARRAY_CONTROLLER", "OPERATION_WRITE_BMIC_COMMAND");
    // Two separate pairs, 0 with 1 and 2 with 3, so that a wrong partner is itself a proper half.
    SplitMachine({{{0}, "0", {kSynthesized | 1}}, {{1}, "0", {kSynthesized | 0}},
                  {{2}, "0", {kSynthesized | 3}}, {{3}, "0", {kSynthesized | 2}}});
    // Hands the operation a pointer to the caller's command, so the command has to outlive the
    // call; the caller then reads the answer from that same object.
    const auto raw = [this](BmicCommand& command) {
        Controller()->OperationsBegin();
        Common::shared_ptr<Core::DeviceOperation> operation = Controller()->GetOperation("OPERATION_WRITE_BMIC_COMMAND");
        operation->AddArgument(Core::DeviceOperation::ACTION_ABSOLUTE_SET, "ATTR_NAME_BMIC_COMMAND",
                               Core::AttributeValue(Common::Any::Pointer<BmicCommand>(&command)));
        return Status(Controller()->PerformOperation(operation));
    };
    // Logical drive 0 joined with `other`, both halves' drives in the map.
    const auto join = [&](std::uint16_t other, unsigned char map) {
        SenseLogicalDriveCommand<SenseLogicalDriveConfigurationTrait> sense(0);
        // The record has to be the controller's present one, since the edited copy is sent back to
        // it.
        sense.setBypassCache(true);
        EXPECT_EQ(raw(sense), "ATTR_VALUE_STATUS_SUCCESS");
        LogicalDriveConfigPointer record = sense.getBuffer();
        using LogicalDriveRecord::Put;
        // These fields turn the sensed record into a join by hand: mode 2 over two drives, no
        // partner signature left and the old drive map cleared, as in the records the join
        // operation sends.
        Put(record, "wOtherVolumeDriveNumber", other);
        Put(record, "wFaultToleranceMode", 2);
        Put(record, "wAssignedDrives", 2);
        Put(record, "dwDriveAssignmentMap", 0);
        Put(record, "bBreakUpFlags", 2);
        Put(record, "dwOtherVolumeSignature", 0);
        *LogicalDriveRecord::At(record, "pbBigDriveAssignmentMap", 1) = map;
        SetLogicalDriveCommand<JoinSplitLogicalDriveTrait> command(0, record);
        return raw(command);
    };
    const json arrays = ReadMachine()["controllers"][0]["arrays"];
    // Map 0x09 is drives 0 and 3. The record has the same form as the accepted one below; just the
    // partner is wrong.
    EXPECT_NE(join(3, 0x09), "ATTR_VALUE_STATUS_SUCCESS") << "drive 3 is the partner of drive 2";
    EXPECT_EQ(ReadMachine()["controllers"][0]["arrays"], arrays);
    // Map 0x03 is drives 0 and 1, the true pair, so four arrays become three.
    EXPECT_EQ(join(1, 0x03), "ATTR_VALUE_STATUS_SUCCESS");
    EXPECT_EQ(ReadMachine()["controllers"][0]["arrays"].size(), 3u);
}

// Array 1 is the real partner and keeps the join on offer, but the request names array 2, which
// holds logical drives 2 and 3 against the single one of array 0.
TEST_F(JoinArrayTest, ATargetWithMoreLogicalDrivesIsNoMatch)
{
    Offline(true);
    SplitMachine({{{0}, "0", {kSynthesized | 1}}, {{1}, "0", {kSynthesized | 0}}, {{2}, "0", {kSynthesized | 0, 0}}});
    const std::size_t before = LogSize();
    const Core::OperationReturn result = Join(Array(0), Array(2), "ATTR_VALUE_EXPOSE_JOIN_VOLUME_TRUE");
    EXPECT_EQ(Status(result), "ATTR_VALUE_STATUS_FAILED");
    EXPECT_EQ(text(result.GetAttributeString("ATTR_NAME_OPERATION_FAILURE_REASON")),
              "ATTR_VALUE_OPERATION_FAILURE_REASON_NO_SIGNATURE_MATCH");
    EXPECT_TRUE(WritesSince(before).empty());
}

} // namespace

}  // namespace JoinArrayMachineTestFile
} // namespace WriteTest
