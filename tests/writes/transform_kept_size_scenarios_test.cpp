// A logical drive whose size is no whole number of cylinders (made by another
// tool: the program makes whole cylinders) keeps every block through an
// expansion, a move and a shrink of its array, run by the program.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/emulator/machine.h"
#include "scenarios/scenario.h"
#include "write_machine_fixture.h"

namespace TransformKeptSizeScenariosTestFile {

using WriteTest::json;

namespace {

// The capture's "; SizeBlocks= " of the first logical drive.
std::string SizeBlocks(const Scenario& scenario)
{
    const ScenarioResult run = scenario.run({"-c"});
    const std::string capture = run.file("zrnoutput.ini");
    const std::size_t at = capture.find("; SizeBlocks= ");
    return at == std::string::npos ? std::string() : capture.substr(at + 14, capture.find('\n', at) - at - 14);
}

struct Change {
    const char* name;
    std::vector<int> drives;  // positions of the array's drives before
    const char* list;         // the array's Drive= line
};

const Change kChanges[] = {
    {"expand", {0}, "1I:1:1, 1I:1:2"},
    {"shrink", {0, 1, 2}, "1I:1:1, 1I:1:2"},
    {"move", {0, 1}, "1I:1:3, 1I:1:4"},
};

TEST(TransformKeptSizeTest, ALogicalDriveOfBlocksBeyondWholeCylindersKeepsThemAll)
{
    for (const Change& change : kChanges) {
        SCOPED_TRACE(change.name);
        json machine = json::parse(Emulator::defaultMachineText());
        json& controller = machine["controllers"][0];
        controller["sas"] = true;
        while (controller["physicalDrives"].size() > 5) {
            controller["physicalDrives"].erase(controller["physicalDrives"].size() - 1);
        }
        // 44804196 blocks on each drive: 5490 cylinders of 255 heads and 32
        // sectors and 5796 blocks more.
        controller["arrays"] = json::array(
            {json{{"physicalDrives", change.drives},
                  {"logicalDrives", json::array({json{{"raid", "0"}, {"blocksPerDrive", 44804196}}})}}});
        Scenario scenario;
        scenario.writeMachine(machine.dump());
        const std::string before = SizeBlocks(scenario);
        ASSERT_FALSE(before.empty());
        ASSERT_NE(std::stoull(before) % (255 * 32), 0u) << before;
        scenario.writeFile("in.ini", std::string("Action= Reconfigure\nMethod= Custom\nController= SLOT 1\nArray= A\n"
                                                 "Drive= ") +
                                         change.list + "\n");
        const ScenarioResult run = scenario.run({"-i", "in.ini"});
        ASSERT_FALSE(run.has("error.ini")) << run.file("error.ini");
        EXPECT_EQ(SizeBlocks(scenario), before);
    }
}

}  // namespace

}  // namespace TransformKeptSizeScenariosTestFile
