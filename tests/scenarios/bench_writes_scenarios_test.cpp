// Configuring runs on a benchmark machine of mid size (two controllers of 64
// drives), against the machine files kept of them: every write the program
// sends and every value in it shows in the machine file, so a change that
// speeds the writes up must leave it byte for byte as it was kept.

#include "scenario.h"

#include "bench/bench_machine.h"
#include "emulation/machine/machine.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <sstream>
#include <string>

namespace BenchWritesScenariosTestFile {

namespace {

std::string kept(const std::string& name) {
    std::ifstream in(std::string(ZRN_KEPT_CAPTURES) + "/" + name, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Runs the script on the empty bench machine 2x64 and compares the machine
// file it leaves with the kept one; answers the program's result.
ScenarioResult runAgainstKept(const std::string& script, const std::string& keptName) {
    Scenario scenario;
    nlohmann::json machine = BenchMachine::makeMachine({2, 64, 0});
    // Each logical drive's signature holds the calendar time of its making.
    machine["facts"]["calendarStart"] = 1700000000;
    scenario.writeMachine(machine.dump(2));
    scenario.writeFile("in.ini", script);
    const ScenarioResult result = scenario.run({"-i", "in.ini"});
    EXPECT_EQ(result.exitStatus, 0) << result.file("error.ini");
    EXPECT_FALSE(result.has("error.ini")) << result.file("error.ini");
    const std::string expected = kept(keptName);
    EXPECT_FALSE(expected.empty()) << keptName;
    EXPECT_EQ(Emulator::loadMachine(scenario.machineFile()).dump(1) + "\n", expected);
    return result;
}

TEST(BenchWritesScenarios, CustomConfigurationLeavesTheKeptMachine) {
    // Two arrays of 32 drives with two logical drives each on both controllers.
    runAgainstKept(BenchMachine::customScript(2, 64, 2, 2), "bench-2x64-custom.json");
}

TEST(BenchWritesScenarios, AutoConfigurationLeavesTheKeptMachine) {
    runAgainstKept("Action= Configure\nMethod= Auto\nController= All\n", "bench-2x64-auto.json");
}

}  // namespace

}  // namespace BenchWritesScenariosTestFile
