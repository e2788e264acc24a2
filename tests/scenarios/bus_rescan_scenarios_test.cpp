// The bus rescans of a run: a controller is rescanned when the run first
// reads it and again only after a write that can add, remove or renumber one
// of its logical units, so that the operating system still sees every
// logical drive as the run left it. The emulated machine counts the rescans
// and keeps what the system saw at each controller's last one (the request
// count file, ZRN_EMULATED_REQUEST_COUNT).

#include "scenario.h"

#include "bench/bench_machine.h"
#include "emulation/machine/machine.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>

namespace BusRescanScenariosTestFile {

namespace {

struct Tally {
    unsigned long long requests = 0, disks = 0, rescans = 0, waits = 0, waitMs = 0, unseen = 0;
};

// Two bench controllers of sixteen drives, each with two logical drives on
// one array, renumbering allowed.
nlohmann::json twoControllers() {
    nlohmann::json machine = BenchMachine::makeMachine({2, 16, 2});
    for (nlohmann::json& controller : machine["controllers"]) {
        controller["features"]["reorder"] = true;
    }
    return machine;
}

// Runs the program with the arguments on the machine and reads what the
// machine counted.
Tally runCounted(Scenario& scenario, const nlohmann::json& machine, const std::vector<std::string>& arguments,
                 ScenarioResult& result) {
    scenario.writeMachine(machine.dump(2));
    char folder[] = "/tmp/zrn-rescan-XXXXXX";
    EXPECT_NE(::mkdtemp(folder), nullptr);
    const std::string count = std::string(folder) + "/requests";
    // The scenario hands the test's environment on to the program.
    ::setenv("ZRN_EMULATED_REQUEST_COUNT", count.c_str(), 1);
    result = scenario.run(arguments);
    ::unsetenv("ZRN_EMULATED_REQUEST_COUNT");
    Tally tally;
    std::ifstream in(count);
    EXPECT_TRUE(static_cast<bool>(in >> tally.requests >> tally.disks >> tally.rescans >> tally.waits >>
                                  tally.waitMs >> tally.unseen))
        << "no request count";
    in.close();
    std::remove(count.c_str());
    ::rmdir(folder);
    return tally;
}

std::size_t logicalDrives(const nlohmann::json& controller) {
    std::size_t count = 0;
    for (const nlohmann::json& array : controller.value("arrays", nlohmann::json::array())) {
        count += array.value("logicalDrives", nlohmann::json::array()).size();
    }
    return count;
}

TEST(BusRescanScenarios, ARunThatChangesNothingRescansEachControllerOnce) {
    const nlohmann::json machine = twoControllers();
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        std::string script;
    };
    const Case cases[] = {
        {"capture", {"-c"}, ""},
        // The logical drive as it is: the run reads both controllers and writes nothing.
        {"reconfigure unchanged", {"-i", "in.ini"}, "Action= Reconfigure\nMethod= Custom\nController= SLOT 1\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scenario scenario;
        if (!c.script.empty()) {
            scenario.writeFile("in.ini", c.script);
        }
        ScenarioResult result;
        const Tally tally = runCounted(scenario, machine, c.arguments, result);
        EXPECT_EQ(result.exitStatus, 0) << result.file("error.ini");
        EXPECT_EQ(tally.rescans, 2u);
        EXPECT_EQ(tally.waits, 2u);
        EXPECT_EQ(tally.waitMs, 200u);
        EXPECT_EQ(tally.unseen, 0u);
    }
}

TEST(BusRescanScenarios, ALogicalDriveMadeDeletedOrRenumberedIsSeenByTheSystemAfterTheRun) {
    struct Case {
        const char* name;
        std::string script;
        std::size_t logicalAfter;  // on the first controller
    };
    const Case cases[] = {
        {"made", "Action= Configure\nMethod= Custom\nController= SLOT 1\nArray= B\nDrive= 1:4, 1:5, 1:6\n"
                 "LogicalDrive= 3\nRAID= 5\nSize= 20000\n",
         3},
        {"deleted", "Action= Reconfigure\nMethod= Custom\nController= SLOT 1\nArray= A\nLogicalDrive= 2\nSize= 0\n", 1},
        {"renumbered",
         "Action= Reconfigure\nMethod= Custom\nController= SLOT 1\nArray= A\nLogicalDrive= 1\nRenumber= 2\n", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scenario scenario;
        scenario.writeFile("in.ini", c.script);
        const nlohmann::json before = twoControllers();
        ScenarioResult result;
        const Tally tally = runCounted(scenario, before, {"-i", "in.ini"}, result);
        EXPECT_EQ(result.exitStatus, 0) << result.file("error.ini");
        EXPECT_FALSE(result.has("error.ini")) << result.file("error.ini");
        const nlohmann::json after = Emulator::loadMachine(scenario.machineFile());
        EXPECT_EQ(logicalDrives(after["controllers"][0]), c.logicalAfter);
        EXPECT_NE(after["controllers"][0]["arrays"], before["controllers"][0]["arrays"]);
        // Every logical drive of the machine is on the system's disk list as
        // the run left it, and nothing it removed stays there.
        EXPECT_EQ(tally.unseen, 0u);
        // Each controller once, and the changed one again after its change.
        EXPECT_GE(tally.rescans, 3u);
    }
}

}  // namespace

}  // namespace BusRescanScenariosTestFile
