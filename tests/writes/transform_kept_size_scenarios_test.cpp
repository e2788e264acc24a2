// A logical drive whose size is no whole number of cylinders (made by another
// tool: the program makes whole cylinders) keeps every block through an
// expansion, a move and a shrink of its array, a migration, and when the
// drive before it is extended and it moves, run by the program.

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "emulation/machine/machine.h"
#include "scenarios/scenario.h"
#include "write_machine_fixture.h"

namespace TransformKeptSizeScenariosTestFile {

using WriteTest::json;

namespace {

// The capture's "; SizeBlocks= " of each logical drive, in order.
std::vector<std::string> SizeBlocks(const Scenario& scenario)
{
    const ScenarioResult run = scenario.run({"-c"});
    const std::string capture = run.file("zrnoutput.ini");
    std::vector<std::string> sizes;
    for (std::size_t at = capture.find("; SizeBlocks= "); at != std::string::npos;
         at = capture.find("; SizeBlocks= ", at + 1)) {
        sizes.push_back(capture.substr(at + 14, capture.find('\n', at) - at - 14));
    }
    return sizes;
}

json SmallMachine()
{
    json machine = json::parse(Emulator::defaultMachineText());
    json& controller = machine["controllers"][0];
    controller["sas"] = true;
    while (controller["physicalDrives"].size() > 5) {
        controller["physicalDrives"].erase(controller["physicalDrives"].size() - 1);
    }
    return machine;
}

struct Change {
    const char* name;
    std::vector<int> drives;  // positions of the array's drives before
    const char* lines;        // what the array's block asks
};

const Change kChanges[] = {
    {"expand", {0}, "Drive= 1I:1:1, 1I:1:2\n"},
    {"shrink", {0, 1, 2}, "Drive= 1I:1:1, 1I:1:2\n"},
    {"move", {0, 1}, "Drive= 1I:1:3, 1I:1:4\n"},
    {"migrate", {0, 1, 2}, "LogicalDrive= 1\nRAID= 5\n"},
};

TEST(TransformKeptSizeTest, ALogicalDriveOfBlocksBeyondWholeCylindersKeepsThemAll)
{
    for (const Change& change : kChanges) {
        SCOPED_TRACE(change.name);
        json machine = SmallMachine();
        // 44804196 blocks on each drive: 5490 cylinders of 255 heads and 32
        // sectors and 5796 blocks more.
        machine["controllers"][0]["arrays"] = json::array(
            {json{{"physicalDrives", change.drives},
                  {"logicalDrives", json::array({json{{"raid", "0"}, {"blocksPerDrive", 44804196}}})}}});
        Scenario scenario;
        scenario.writeMachine(machine.dump());
        const std::vector<std::string> before = SizeBlocks(scenario);
        ASSERT_EQ(before.size(), 1u);
        ASSERT_NE(std::stoull(before[0]) % (255 * 32), 0u) << before[0];
        scenario.writeFile("in.ini",
                           std::string("Action= Reconfigure\nMethod= Custom\nController= SLOT 1\nArray= A\n") + change.lines);
        const ScenarioResult run = scenario.run({"-i", "in.ini"});
        ASSERT_FALSE(run.has("error.ini")) << run.file("error.ini");
        EXPECT_EQ(SizeBlocks(scenario), before);
    }
}

TEST(TransformKeptSizeTest, ALogicalDriveMovedBehindAnExtendedOneKeepsItsBlocks)
{
    json machine = SmallMachine();
    // 4080 MiB of whole cylinders, then the odd size.
    machine["controllers"][0]["arrays"] = json::array(
        {json{{"physicalDrives", {0}},
              {"logicalDrives", json::array({json{{"raid", "0"}, {"blocksPerDrive", 8355840}},
                                             json{{"raid", "0"}, {"blocksPerDrive", 44804196}}})}}});
    Scenario scenario;
    scenario.writeMachine(machine.dump());
    const std::vector<std::string> before = SizeBlocks(scenario);
    ASSERT_EQ(before.size(), 2u);
    scenario.writeFile("in.ini", "Action= Reconfigure\nMethod= Custom\nController= SLOT 1\nArray= A\n"
                                 "LogicalDrive= 1\nSize= 8160\n");
    const ScenarioResult run = scenario.run({"-i", "in.ini"});
    ASSERT_FALSE(run.has("error.ini")) << run.file("error.ini");
    const std::vector<std::string> after = SizeBlocks(scenario);
    ASSERT_EQ(after.size(), 2u);
    EXPECT_EQ(after[0], std::to_string(8160ull * 2048));
    EXPECT_EQ(after[1], before[1]);
    // It moved past the extended drive's new end.
    std::ifstream file(scenario.machineFile());
    const json saved = json::parse(file);
    EXPECT_GE(saved["controllers"][0]["arrays"][0]["logicalDrives"][1]["dataOffset"].get<std::uint64_t>(), 8160ull * 2048);
}

}  // namespace

}  // namespace TransformKeptSizeScenariosTestFile
