// Clearing a controller's configuration on emulated controllers: the refusal
// while the operating system uses a logical drive, the clear command or the
// drives deleted one by one, the next discovery, and the bare command.

#include <algorithm>

#include "core/operation/registration.h"
#include "emulation/machine/kestrel/kestrel_controller.h"
#include "write_machine_fixture.h"

namespace ClearConfigurationMachineTestFile {

using namespace WriteTest;

namespace {

// Clears controllers through two operations: the full clear, which respects mounted volumes and
// picks its method by what the controller claims, and the bare command, which goes to a controller
// or a single drive. The machines differ in the capability bits patched into their identify
// answer, and those bits decide which path runs. The tests then judge that path by the order and
// number of logged write commands, and the outcome by the machine file and a new discovery.
const char* const kClear = "OPERATION_WRITE_CLEAR_CONFIGURATION";
const char* const kBare = "OPERATION_WRITE_CLEAR_CONTROLLER_CONFIG_BMIC";
const char* const kForced = "ATTR_NAME_CLEAR_CONFIGURATION_FORCED";

// The identify answer's extra flags: bit 3 claims the clear command.
json ClearSupported() { return DWordPatch(286, 0x08); }

class ClearConfigurationTest : public WriteMachineTest {
protected:
    void SetUp() override
    {
        WriteMachineTest::SetUp();
        // No run of the program offers the bare command.
        EnableOperation("ATTR_VALUE_TYPE_ARRAY_CONTROLLER", kBare);
        EnableOperation("ATTR_VALUE_TYPE_PHYSICAL_DRIVE", kBare);
    }

    // Two arrays, the first logical drive mounted by the operating system.
    void MountedMachine(bool clearCommand, bool predictive)
    {
        // The default array gets a mounted volume on its first logical drive, and a second array
        // is added so that deleting drives singly means more than one deletion.
        Machine([&](json& c) {
            c["arrays"][0]["logicalDrives"][0]["volumes"] =
                json::array({{{"start", 1048576}, {"length", 1048576}, {"mountPoints", {"E:\\"}}}});
            c["arrays"].push_back({{"physicalDrives", {2, 3}},
                                   {"logicalDrives", json::array({{{"raid", "1"}, {"blocksPerDrive", 1000000}}})}});
            c["features"]["predictiveSpareRebuild"] = predictive;
            // Without the advanced parameters, which a clear would set back as well.
            c["features"]["vod"] = false;
            // The identify patches are gathered into one list because they share the single key
            // 0x11; assigning them separately would leave just the last one.
            json identify = json::array();
            if (clearCommand) identify.push_back(ClearSupported());
            if (predictive) {
                identify.push_back(DWordPatch(184, 1u << 9));
                identify.push_back(DWordPatch(268, kPredictiveSpareRebuildSupported));
                // 0x85 sets other bits beside the predictive one, so the test can tell a byte set
                // to zero from a single bit cleared.
                c["answers"]["0x64"] = json::array({json{{"offset", 125}, {"hex", "85"}}});
            }
            if (!identify.empty()) c["answers"]["0x11"] = identify;
        });
        Refresh();
    }

    // Keeps the order of the log, so the last element is the last command of that direction; the
    // tests rely on this to check what finishes the sequence.
    std::vector<int> Commands(std::size_t from, bool writes)
    {
        std::vector<int> listed;
        for (const Bmic& request : BmicSince(from)) {
            if (request.write == writes) listed.push_back(request.command);
        }
        return listed;
    }
};

TEST_F(ClearConfigurationTest, AMountedDriveRefusesUnlessForced)
{
    MountedMachine(true, false);
    ASSERT_EQ(Attr(First("ATTR_VALUE_TYPE_LOGICAL_DRIVE"), "ATTR_NAME_DRIVE_IN_USE_BY_OS"),
              "ATTR_VALUE_DRIVE_IN_USE_BY_OS_TRUE");
    std::size_t before = LogSize();
    const Core::OperationReturn refused = PerformOffered(Controller(), kClear);
    EXPECT_EQ(Status(refused), "ATTR_VALUE_STATUS_FAILURE");
    EXPECT_EQ(text(refused.GetAttributeString("ATTR_NAME_OPERATION_FAILURE_REASON")),
              "ATTR_VALUE_OPERATION_FAILURE_REASON_HAS_MOUNTED_VOLUMES");
    // The refusal comes from what the tree already knows about the mounted volume: not even a read
    // was sent to the controller.
    EXPECT_TRUE(BmicSince(before).empty());

    before = LogSize();
    // The argument's presence is what forces the clear, not its value: "NO" works here, as does an
    // empty value in the next test.
    ASSERT_EQ(Status(PerformOffered(Controller(), kClear, {{kForced, "NO"}})), "ATTR_VALUE_STATUS_SUCCESS");
    // The controller settings go back to their defaults first, then the
    // configuration is cleared.
    const std::vector<int> writes = Commands(before, true);
    // Stops the test before back() is called on an empty vector, which would be undefined.
    ASSERT_FALSE(writes.empty());
    EXPECT_EQ(writes.back(), 0x6E);
    EXPECT_EQ(std::count(writes.begin(), writes.end(), 0x6E), 1);
    EXPECT_EQ(std::count(writes.begin(), writes.end(), 0x63), 1) << "the default parameters";
    EXPECT_TRUE(ReadMachine()["controllers"][0]["arrays"].empty());
    Refresh();
    EXPECT_TRUE(All("ATTR_VALUE_TYPE_ARRAY").empty());
}

TEST_F(ClearConfigurationTest, WithoutTheCommandTheDrivesGoOneByOneAndTheFlagsAreCleared)
{
    MountedMachine(false, true);
    const std::size_t before = LogSize();
    ASSERT_EQ(Status(PerformOffered(Controller(), kClear, {{kForced, ""}})), "ATTR_VALUE_STATUS_SUCCESS");
    const std::vector<int> writes = Commands(before, true);
    EXPECT_EQ(std::count(writes.begin(), writes.end(), 0x6E), 0);
    // Two arrays with one logical drive each, so at least two deletions must appear.
    EXPECT_GE(std::count(writes.begin(), writes.end(), 0x51), 2) << "each logical drive deleted";
    ASSERT_FALSE(writes.empty());
    // The parameter block is written after the drives are gone, which makes 0x63 the closing write
    // here in place of 0x6E.
    EXPECT_EQ(writes.back(), 0x63);
    std::vector<std::uint8_t> block;
    Emulator::parseHexBytes(ReadMachine()["controllers"][0].value("parameters", ""), block);
    // The size is asserted first because the next check indexes the block, which is empty if no
    // parameters were stored.
    ASSERT_EQ(block.size(), 512u);
    EXPECT_EQ(block[125], 0x00) << "the whole byte, not only the predictive bit";
    Refresh();
    EXPECT_TRUE(All("ATTR_VALUE_TYPE_ARRAY").empty());
    EXPECT_TRUE(All("ATTR_VALUE_TYPE_LOGICAL_DRIVE").empty());
}

TEST_F(ClearConfigurationTest, TheBareCommandOnADriveNamesItsNumber)
{
    Machine([](json& c) {
        c["sas"] = true;
        // Drive number 261 does not fit in one byte, so the limit is raised and the test can see
        // both bytes of the number in the command.
        c["maxPhysicalDrives"] = 512;
        c["physicalDrives"][7]["number"] = 261;
        c["answers"]["0x11"] = json::array({ClearSupported(), DWordPatch(184, (1u << 9) | 0x10000000u)});
    });
    Refresh();
    DevicePtr drive;
    // The drive is looked up by its number, so the test does not depend on where discovery places
    // it in the list.
    for (const DevicePtr& candidate : All("ATTR_VALUE_TYPE_PHYSICAL_DRIVE")) {
        if (Attr(candidate, "ATTR_NAME_DEVICE_NUMBER") == "261") drive = candidate;
    }
    ASSERT_TRUE(drive);
    const std::size_t before = LogSize();
    ASSERT_EQ(Status(PerformOffered(drive, kBare)), "ATTR_VALUE_STATUS_SUCCESS");
    const json log = ReadMachine()["commandLog"];
    std::string sent;
    for (std::size_t i = before; i < log.size(); ++i) {
        const std::string input = log[i].value("input", "");
        // The data starts at byte 148 and eight bytes of it are compared, hence the minimum of 156
        // bytes, or 312 characters.
        if (input.size() >= 2 * 156 && input.substr(2 * 40, 2) == "27" &&
            std::stoi(input.substr(2 * 46, 2), nullptr, 16) == 0x6E) {
            sent = input.substr(2 * 148, 16);
        }
    }
    // Two 32-bit values, low byte first: 2, then the drive number. 261 is 0x0105, which is sent as
    // 05 01 00 00.
    EXPECT_EQ(sent, "0200000005010000");

    // A drive the configuration uses keeps its metadata: the controller refuses.
    const std::string machine = ReadMachine()["controllers"][0].dump();
    const Core::OperationReturn refused = PerformOffered(Bay(1), kBare);
    EXPECT_EQ(text(refused.GetAttributeString("ATTR_NAME_SCSI_STATUS")), "2");
    EXPECT_EQ(ReadMachine()["controllers"][0].dump(), machine);
}

TEST_F(ClearConfigurationTest, TheBareCommandOnlyWhereTheControllerHasIt)
{
    Machine();
    Refresh();
    // The fixture has enabled the operation for both device types, so these refusals stem from the
    // default machine's lack of the capability bits, not from the operation being unregistered.
    EXPECT_EQ(Refusal(Controller(), kBare), "ATTR_VALUE_UNAVAILABLE_REASON_NOT_SUPPORTED");
    EXPECT_EQ(Refusal(Bay(3), kBare), "ATTR_VALUE_UNAVAILABLE_REASON_NOT_SUPPORTED");
}

} // namespace

}  // namespace ClearConfigurationMachineTestFile
