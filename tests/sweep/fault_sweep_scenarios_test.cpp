// The fault sweep of the input runs: a script runs once on a logged machine
// to learn its writes, then once more per write k and kind of failure on a
// fresh copy whose controller fails the k-th write. Every such run must end
// with an error in the error file and a non-zero status, and leave the
// machine as it was before the script or as the writes before k left it
// (both read back by a capture). A further script is one more row; each
// script and kind of failure is a test of its own, so they run side by side.

#include "actioneer/input_run_fixture.h"

#include <algorithm>
#include <cstdio>
#include <future>
#include <iterator>
#include <tuple>
#include <vector>

#include "platform/emulator/machine_devices.h"
#include "platform/emulator/miniport.h"

namespace FaultSweepScenariosTestFile {

using namespace ActioneerTest;

namespace {

constexpr std::uint32_t kMiniportControl = 0x0004D008u;

struct SweptScript {
    const char* name;
    bool cache;          // the controller's default battery-backed cache (transformations need it), or none
    const char* setup;   // a Configure script that makes the state the script starts from, or empty
    const char* script;
    // The writes whose failure the run passes over by design: the disk
    // signature stamped on a new logical drive and the default controller
    // settings after a controller's first logical drive. Any other failed
    // write must be reported.
    std::vector<std::size_t> tolerated;
};

// Five SAS drives and no array: room for every step of the scripts, and few
// enough for a logged run well inside its time.
void FiveDrives(json& machine, bool cache)
{
    json& controller = machine["controllers"][0];
    controller["sas"] = true;
    controller["arrays"] = json::array();
    json drives = json::array();
    for (int bay = 1; bay <= 5; ++bay) {
        drives.push_back(json{{"bay", bay}, {"serialNumber", "ZRNFS" + std::to_string(100 + bay)},
                              {"blocks", 585937500}});
    }
    controller["physicalDrives"] = drives;
    controller["cache"] = json{{"totalMemoryMiB", cache ? 1024 : 0}};
    if (cache) {
        // The transformation cache the expansion and migration need: the
        // expansion-cache flag (bit 22 of the flags at 184) and its size.
        controller["answers"]["0x11"] =
            json::array({DWordPatch(184, (1u << 4) | (1u << 9) | (1u << 22) | 0x10000000u)});
        controller["answers"]["0x59"] = json::array({DWordPatch(4, 2048)});
    }
}

const SweptScript kScripts[] = {
    {"configure", false, "",
     "Action= Configure\nMethod= Custom\nController= SLOT 1\n"
     "Array= A\nDrive= 1I:1:1, 1I:1:2\nOnlineSpare= 1I:1:3\nLogicalDrive= 1\nRAID= 1\nSize= 255\n"
     "Array= B\nDrive= 1I:1:4, 1I:1:5\nLogicalDrive= 2\nRAID= 1\nSize= MAX\n",
     // 2 and 10: the disk signatures of logical drives 1 and 2; 3 to 5: the
     // default settings after the first.
     {2, 3, 4, 5, 10}},
    {"reconfigure", true,
     "Action= Configure\nMethod= Custom\nController= SLOT 1\n"
     "Array= A\nDrive= 1I:1:1, 1I:1:2, 1I:1:3\nLogicalDrive= 1\nRAID= 5\nSize= 255\n"
     "LogicalDrive= 2\nRAID= 5\nSize= 255\nLogicalDrive= 3\nRAID= 5\nSize= 255\n",
     // Expand, migrate, extend and delete.
     "Action= Reconfigure\nMethod= Custom\nController= SLOT 1\n"
     "Array= A\nDrive= 1I:1:1, 1I:1:2, 1I:1:3, 1I:1:4\nLogicalDrive= 1\nRAID= 0\n"
     "LogicalDrive= 2\nSize= 1020\nLogicalDrive= 3\nSize= 0\n",
     {}},
};

struct Failure {
    const char* name;
    json rule;  // "afterWrites" is added per write
};

const Failure kFailures[] = {
    {"command error", json{{"error", 31}, {"times", 1}}},
    {"busy to exhaustion", json{{"busy", 1000}}},
    {"short answer", json{{"short", true}}},
};

class FaultSweepTest : public InputRunTest,
                       public ::testing::WithParamInterface<std::tuple<std::size_t, std::size_t>> {
protected:
    // The state the swept script starts from: five drives, then its set-up
    // script's configuration.
    void MakeBase(const SweptScript& swept)
    {
        json machine = json::parse(Emulator::defaultMachineText());
        FiveDrives(machine, swept.cache);
        base_ = machine;
        if (*swept.setup == '\0') {
            return;
        }
        Scenario setup;
        setup.writeMachine(machine.dump(2));
        setup.writeFile("setup.ini", swept.setup);
        const ScenarioResult made = setup.run({"-i", "setup.ini"});
        ASSERT_FALSE(made.has("error.ini")) << made.file("error.ini");
        base_ = Emulator::loadMachine(setup.machineFile());
    }

    // The starting state's machine text with the change.
    std::string MachineText(const std::function<void(json&)>& change)
    {
        json machine = base_;
        if (change) {
            change(machine);
        }
        return machine.dump(2);
    }

    json base_;

    // The capture of a machine text, taken by the program.
    std::string CaptureOf(const std::string& machineText)
    {
        Scenario capture;
        capture.writeMachine(machineText);
        const ScenarioResult run = capture.run({"-c"});
        EXPECT_TRUE(run.has("zrnoutput.ini")) << run.standardError;
        // Without the capture's time, which differs between any two.
        std::string text = run.file("zrnoutput.ini");
        const std::size_t stamp = text.find("; Date captured:");
        if (stamp != std::string::npos) {
            text.erase(stamp, text.find('\n', stamp) - stamp);
        }
        return text;
    }

    // The machine after the logged writes that went through, sent again one
    // by one to a fresh copy of the starting state.
    std::string ReplayedWrites(const json& log)
    {
        std::ofstream(machine_.file()) << MachineText(nullptr);
        for (const json& entry : log) {
            std::vector<std::uint8_t> in;
            EXPECT_TRUE(Emulator::parseHexBytes(entry.value("input", ""), in));
            if (!IsWrite(entry, in) || entry.value("result", "") != "ok") {
                continue;
            }
            std::shared_ptr<Emulator::MachineDevice> device =
                Emulator::openMachineDevice(entry.value("device", std::string()));
            if (!device) {
                continue;
            }
            std::vector<std::uint8_t> out(std::max<std::size_t>(entry.value("outputLength", 0u), in.size()));
            std::copy(in.begin(), in.end(), out.begin());
            device->control(entry.value("controlCode", 0u), in.data(), static_cast<std::uint32_t>(in.size()),
                            out.data(), static_cast<std::uint32_t>(out.size()));
        }
        std::ifstream file(machine_.file());
        std::stringstream text;
        text << file.rdbuf();
        return text.str();
    }

    // The requests a scenario's machine logged beside its file.
    static json RequestsOf(const Scenario& scenario)
    {
        json log = json::array();
        const std::string machineFile = scenario.machineFile();
        std::ifstream lines(machineFile.substr(0, machineFile.rfind('/')) + "/requests.log");
        for (std::string line; std::getline(lines, line);) {
            // A run stopped at its time limit can leave its last line torn.
            json entry = json::parse(line, nullptr, false);
            if (!entry.is_discarded()) {
                log.push_back(entry);
            }
        }
        return log;
    }

    static std::size_t WriteCount(const json& log)
    {
        std::size_t writes = 0;
        for (const json& entry : log) {
            std::vector<std::uint8_t> in;
            EXPECT_TRUE(Emulator::parseHexBytes(entry.value("input", ""), in));
            writes += IsWrite(entry, in) ? 1 : 0;
        }
        return writes;
    }

    static bool IsWrite(const json& entry, const std::vector<std::uint8_t>& in)
    {
        return entry.value("controlCode", 0u) == kMiniportControl &&
               entry.value("device", std::string()).find("Scsi") != std::string::npos &&
               Emulator::miniportMayChangeState(in.data(), static_cast<std::uint32_t>(in.size()));
    }
};

// What one injected fault left.
struct FaultedRun {
    std::size_t write = 0;
    int exitStatus = 0;
    std::string errors;
    json log;              // the requests of the run
    std::string after;     // the machine file after the run, without its fault rule
    std::string state;     // its capture
    std::string explained; // the capture of the run's own writes that went through, replayed
};

TEST_P(FaultSweepTest, NoFailedWriteIsReportedDoneAndTheMachineHoldsOnlyWhatWentThrough)
{
    const SweptScript& swept = kScripts[std::get<0>(GetParam())];
    const Failure& failure = kFailures[std::get<1>(GetParam())];
    ASSERT_NO_FATAL_FAILURE(MakeBase(swept));
    // The run that learns the writes.
    Scenario recorded;
    recorded.writeMachine(MachineText([](json& machine) { machine["commandLogFile"] = "requests.log"; }));
    recorded.writeFile("in.ini", swept.script);
    const ScenarioResult clean = recorded.run({"-i", "in.ini"});
    ASSERT_FALSE(clean.has("error.ini")) << clean.file("error.ini");
    ASSERT_EQ(clean.exitStatus, 0);
    const std::size_t writes = WriteCount(RequestsOf(recorded));
    ASSERT_GT(writes, 0u);

    // The program runs go side by side, two at a time (the machine is shared
    // with the rest of the suite); the replays use this test's own machine
    // file, one by one.
    std::vector<FaultedRun> runs(writes);
    const auto inParallel = [&](const std::function<void(FaultedRun&)>& step) {
        std::vector<std::future<void>> pending;
        for (FaultedRun& run : runs) {
            pending.push_back(std::async(std::launch::async, [&] { step(run); }));
            if (pending.size() >= 2) {
                pending[pending.size() - 2].wait();
            }
        }
        for (auto& done : pending) {
            done.get();
        }
    };
    for (std::size_t k = 0; k < writes; ++k) {
        runs[k].write = k;
    }
    inParallel([&](FaultedRun& run) {
        Scenario faulted;
        faulted.writeMachine(MachineText([&](json& machine) {
            json rule = failure.rule;
            rule["afterWrites"] = run.write;
            machine["faults"] = json::array({rule});
            machine["facts"]["virtualTime"] = true;
            machine["commandLogFile"] = "requests.log";
        }));
        faulted.writeFile("in.ini", swept.script);
        const ScenarioResult result = faulted.run({"-i", "in.ini"});
        run.exitStatus = result.exitStatus;
        run.errors = result.file("error.ini");
        run.log = RequestsOf(faulted);
        json after = Emulator::loadMachine(faulted.machineFile());
        after.erase("faults");
        after.erase("commandLogFile");
        run.after = after.dump(2);
    });
    std::vector<std::string> replayed;
    for (const FaultedRun& run : runs) {
        replayed.push_back(ReplayedWrites(run.log));
    }
    inParallel([&](FaultedRun& run) {
        run.state = CaptureOf(run.after);
        run.explained = CaptureOf(replayed[run.write]);
    });

    std::size_t silent = 0;
    for (const FaultedRun& run : runs) {
        SCOPED_TRACE(std::string(failure.name) + " at write " + std::to_string(run.write));
        const bool tolerated = std::find(swept.tolerated.begin(), swept.tolerated.end(), run.write) !=
                               swept.tolerated.end();
        const bool reported = run.exitStatus != 0 && run.errors.find("ERROR: (") != std::string::npos;
        if (!reported) {
            ++silent;
        }
        EXPECT_TRUE(reported || (tolerated && run.exitStatus == 0))
            << "status " << run.exitStatus << "\n" << run.errors;
        // Every change the machine holds is one a logged write made and the
        // machine accepted: the failed write changed nothing.
        EXPECT_EQ(run.state, run.explained);
    }
    std::printf("[ sweep    ] %s, %s: %zu writes, %zu injected faults, %zu reported as errors, %zu best-effort "
                "writes passed over, none reported done\n",
                swept.name, failure.name, writes, runs.size(), runs.size() - silent, silent);
}

std::string SweepName(const ::testing::TestParamInfo<std::tuple<std::size_t, std::size_t>>& info)
{
    std::string name = std::string(kScripts[std::get<0>(info.param)].name) + "_" +
                       kFailures[std::get<1>(info.param)].name;
    std::replace(name.begin(), name.end(), ' ', '_');
    return name;
}

INSTANTIATE_TEST_SUITE_P(EveryWrite, FaultSweepTest,
                         ::testing::Combine(::testing::Range<std::size_t>(0, std::size(kScripts)),
                                            ::testing::Range<std::size_t>(0, std::size(kFailures))),
                         SweepName);

} // namespace

}  // namespace FaultSweepScenariosTestFile
