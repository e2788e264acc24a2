// The fault sweep of the input runs: a script runs once on a logged machine
// to learn its writes, then once more per write k and kind of failure on a
// fresh copy whose controller fails the k-th write. Every such run must end
// with an error in the error file and a non-zero status, and leave the
// machine as it was before the script or as the writes before k left it
// (both read back by a capture). A further script is one more row.

#include "input_run_fixture.h"

#include <cstdio>
#include <future>

#include "platform/emulator/machine_devices.h"
#include "platform/emulator/miniport.h"

using namespace ActioneerTest;

namespace {

constexpr std::uint32_t kMiniportControl = 0x0004D008u;

struct SweptScript {
    const char* name;
    const char* script;
};

// Five SAS drives and no array: room for every step of the scripts, and few
// enough for a logged run well inside its time.
void FiveDrives(json& machine)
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
    controller["cache"] = json{{"totalMemoryMiB", 0}};
}

const SweptScript kScripts[] = {
    {"configure",
     "Action= Configure\nMethod= Custom\nController= SLOT 1\n"
     "Array= A\nDrive= 1I:1:1, 1I:1:2\nOnlineSpare= 1I:1:3\nLogicalDrive= 1\nRAID= 1\nSize= 255\n"
     "Array= B\nDrive= 1I:1:4, 1I:1:5\nLogicalDrive= 2\nRAID= 1\nSize= MAX\n"},
    // The Reconfigure script (expand, migrate, extend, delete) joins here once
    // Reconfigure runs.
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

class FaultSweepTest : public InputRunTest {
protected:
    // The machine file's text with the change.
    std::string MachineText(const std::function<void(json&)>& change)
    {
        json machine = json::parse(Emulator::defaultMachineText());
        FiveDrives(machine);
        if (change) {
            change(machine);
        }
        return machine.dump(2);
    }

    // The capture of a machine text, taken by the program.
    std::string CaptureOf(const std::string& machineText)
    {
        Scenario capture;
        capture.writeMachine(machineText);
        const ScenarioResult run = capture.run({"-c"});
        EXPECT_TRUE(run.has("zrnoutput.ini")) << run.standardError;
        return run.file("zrnoutput.ini");
    }

    // The machine after the logged requests before the k-th write, sent again
    // one by one to a fresh copy.
    std::string ReplayedBefore(const json& log, std::size_t k)
    {
        std::ofstream(machine_.file()) << MachineText(nullptr);
        std::size_t writes = 0;
        for (const json& entry : log) {
            std::vector<std::uint8_t> in;
            EXPECT_TRUE(Emulator::parseHexBytes(entry.value("input", ""), in));
            const std::uint32_t code = entry.value("controlCode", 0u);
            if (IsWrite(entry, in) && writes++ == k) {
                break;
            }
            std::shared_ptr<Emulator::MachineDevice> device =
                Emulator::openMachineDevice(entry.value("device", std::string()));
            if (!device) {
                continue;
            }
            std::vector<std::uint8_t> out(std::max<std::size_t>(entry.value("outputLength", 0u), in.size()));
            std::copy(in.begin(), in.end(), out.begin());
            device->control(code, in.data(), static_cast<std::uint32_t>(in.size()), out.data(),
                            static_cast<std::uint32_t>(out.size()));
        }
        std::ifstream file(machine_.file());
        std::stringstream text;
        text << file.rdbuf();
        return text.str();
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
    std::string label;
    int exitStatus = 0;
    std::string errors;
    std::string state;     // the capture of the machine after the run
    std::string explained; // the capture after the writes before the failed one
};

// Off until its runs (one per write and kind of failure) fit the suite's time
// limits; run it with --gtest_also_run_disabled_tests.
TEST_F(FaultSweepTest, DISABLED_NoFailedWriteIsReportedDoneAndTheMachineKeepsWhatTheWritesBeforeItExplain)
{
    for (const SweptScript& swept : kScripts) {
        SCOPED_TRACE(swept.name);
        // The run that learns the writes.
        Scenario recorded;
        recorded.writeMachine(MachineText([](json& machine) { machine["commandLog"] = json::array(); }));
        recorded.writeFile("in.ini", swept.script);
        const ScenarioResult clean = recorded.run({"-i", "in.ini"});
        ASSERT_FALSE(clean.has("error.ini")) << clean.file("error.ini");
        ASSERT_EQ(clean.exitStatus, 0);
        const json log = Emulator::loadMachine(recorded.machineFile())["commandLog"];
        std::size_t writes = 0;
        for (const json& entry : log) {
            std::vector<std::uint8_t> in;
            ASSERT_TRUE(Emulator::parseHexBytes(entry.value("input", ""), in));
            writes += IsWrite(entry, in) ? 1 : 0;
        }
        ASSERT_GT(writes, 0u);

        // The states the writes before each one explain, replayed here one
        // after the other; the runs of the program then go side by side.
        std::vector<std::string> replayed;
        for (std::size_t k = 0; k < writes; ++k) {
            replayed.push_back(ReplayedBefore(log, k));
        }
        const std::string before = CaptureOf(MachineText(nullptr));
        std::vector<std::future<std::vector<FaultedRun>>> pending;
        for (std::size_t k = 0; k < writes; ++k) {
            pending.push_back(std::async(std::launch::async, [&, k] {
                std::vector<FaultedRun> runs;
                const std::string explained = CaptureOf(replayed[k]);
                for (const Failure& failure : kFailures) {
                    Scenario faulted;
                    faulted.writeMachine(MachineText([&](json& machine) {
                        json rule = failure.rule;
                        rule["afterWrites"] = k;
                        machine["faults"] = json::array({rule});
                        machine["facts"]["virtualTime"] = true;
                    }));
                    faulted.writeFile("in.ini", swept.script);
                    const ScenarioResult run = faulted.run({"-i", "in.ini"});
                    json after = Emulator::loadMachine(faulted.machineFile());
                    after.erase("faults");
                    runs.push_back(FaultedRun{std::string(failure.name) + " at write " + std::to_string(k),
                                              run.exitStatus, run.file("error.ini"), CaptureOf(after.dump(2)),
                                              explained});
                }
                return runs;
            }));
            // A few at a time: the machine is shared.
            if (pending.size() % 4 == 0) {
                pending[pending.size() - 4].wait();
            }
        }
        std::size_t injected = 0;
        for (auto& runs : pending) {
            for (const FaultedRun& run : runs.get()) {
                SCOPED_TRACE(run.label);
                ++injected;
                EXPECT_NE(run.exitStatus, 0) << run.errors;
                EXPECT_NE(run.errors.find("ERROR: ("), std::string::npos) << run.errors;
                EXPECT_TRUE(run.state == before || run.state == run.explained)
                    << run.state << "\n--- expected\n" << run.explained;
            }
        }
        std::printf("[ sweep    ] %s: %zu writes, %zu injected faults, none reported done\n", swept.name, writes,
                    injected);
    }
}

} // namespace
