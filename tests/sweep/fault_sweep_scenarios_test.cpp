// The fault sweep of the input runs: a script runs once to learn its writes
// (counted from the append-only request log beside the machine file), then
// once more per write k and kind of failure on a fresh copy whose controller
// fails the k-th write. Every such run must end with a non-zero status and
// an error that names the controller's answer; what the error file says was
// made, not made or not applied must agree with a capture of the machine;
// and the machine holds only what the writes before k made. A further
// script is one more row; each script and kind of failure is a test of its
// own, so they run side by side.

#include "actioneer/input_run_fixture.h"

#include <algorithm>
#include <cstdio>
#include <future>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "actioneer/free_drives_machine.h"
#include "tests/support/request_log.h"
#include "emulation/machine/machine_devices.h"
#include "emulation/machine/miniport.h"

namespace FaultSweepScenariosTestFile {

using namespace ActioneerTest;

namespace {

constexpr std::uint32_t kMiniportControl = 0x0004D008u;

// What a swept script's run is checked for beyond the rule every run keeps.
enum class Kind {
    // From an empty controller: every logical drive and array the script
    // names is in the capture or named by the error file as not made, and
    // whatever the error file names as made or not made agrees with the
    // capture.
    Create,
    // Automatic configuration: the logical drives the error file names as
    // made are in the capture and no others; the controller setting after it
    // is made or named as not applied.
    Auto,
    // Changes to an existing configuration: a logical-drive block named as
    // not applied left its logical drive as it was.
    Change,
};

struct SweptScript {
    const char* name;
    bool cache;          // the controller's default battery-backed cache (transformations need it), or none
    const char* setup;   // a Configure script that makes the state the script starts from, or empty
    const char* script;
    Kind kind;
};

const SweptScript kScripts[] = {
    // The predictive spare activation, a Repeat, spares and a second array.
    {"configure", false, "",
     "Action= Configure\nMethod= Custom\nController= SLOT 1\nPredictiveSpareActivation= Enable\n"
     "Array= A\nDrive= 1I:1:1, 1I:1:2\nOnlineSpare= 1I:1:3\nLogicalDrive= NEXT\nRepeat= 2\nRAID= 1\nSize= 255\n"
     "Array= B\nDrive= 1I:1:4, 1I:1:5\nLogicalDrive= 3\nRAID= 1\nSize= MAX\n",
     Kind::Create},
    // One array of four drives with a spare, and a setting after it.
    {"auto", false, "", "Action= Configure\nMethod= Auto\nController= SLOT 1\nRebuildPriority= Low\n", Kind::Auto},
    {"reconfigure", true,
     "Action= Configure\nMethod= Custom\nController= SLOT 1\n"
     "Array= A\nDrive= 1I:1:1, 1I:1:2, 1I:1:3\nLogicalDrive= 1\nRAID= 5\nSize= 255\n"
     "LogicalDrive= 2\nRAID= 5\nSize= 255\nLogicalDrive= 3\nRAID= 5\nSize= 255\n",
     // Expand, migrate, extend and delete.
     "Action= Reconfigure\nMethod= Custom\nController= SLOT 1\n"
     "Array= A\nDrive= 1I:1:1, 1I:1:2, 1I:1:3, 1I:1:4\nLogicalDrive= 1\nRAID= 0\n"
     "LogicalDrive= 2\nSize= 1020\nLogicalDrive= 3\nSize= 0\n",
     Kind::Change},
    // A renumber that swaps two drives, the shrink of the renumbered drive
    // after it, then a block of the drive that gave up its number.
    {"renumber", true,
     "Action= Configure\nMethod= Custom\nController= SLOT 1\n"
     "Array= A\nDrive= 1I:1:1, 1I:1:2, 1I:1:3\nLogicalDrive= 1\nRAID= 5\nSize= 255\n"
     "LogicalDrive= 2\nRAID= 5\nSize= 510\n",
     "Action= Reconfigure\nMethod= Custom\nController= SLOT 1\n"
     "Array= A\nLogicalDrive= 1\nCaching= Disabled\nLogicalDrive= 2\nRenumber= 1\nShrinkSize= 255\n",
     Kind::Change},
    // A move of array A, whose logical drives may then lie on two sets of
    // drives, and a block of array B after it (the later block runs first).
    {"move", true,
     "Action= Configure\nMethod= Custom\nController= SLOT 1\n"
     "Array= A\nDrive= 1I:1:1, 1I:1:2\nLogicalDrive= 1\nRAID= 1\nSize= 255\nLogicalDrive= 2\nRAID= 1\nSize= 255\n"
     "Array= B\nDrive= 1I:1:3\nLogicalDrive= 3\nRAID= 0\nSize= 255\n",
     "Action= Reconfigure\nMethod= Custom\nController= SLOT 1\n"
     "Array= B\nLogicalDrive= 3\nCaching= Disabled\nArray= A\nDrive= 1I:1:4, 1I:1:5\n",
     Kind::Change},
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

// Each script and kind of failure is swept in parts (every second write, or
// every third for the scripts with the most writes), each a test of its own,
// so that no single test runs long on a busy machine; every part starts from
// the same clean run.
std::size_t PartsOf(const SweptScript& swept)
{
    return swept.kind == Kind::Create ? 3 : 2;
}

class FaultSweepTest : public InputRunTest,
                       public ::testing::WithParamInterface<std::tuple<std::size_t, std::size_t, std::size_t>> {
protected:
    // The state the swept script starts from: five drives, then its set-up
    // script's configuration.
    void MakeBase(const SweptScript& swept)
    {
        json machine = json::parse(Emulator::defaultMachineText());
        // Five drives: room for every step of the scripts, and few enough
        // for each run to stay short.
        FreeSasDrives(machine, 5, swept.cache);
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
        return CaptureText(capture);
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
    static json RequestsOf(const Scenario& scenario) { return RequestLog::Read(scenario.machineFile()); }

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

// A script's logical drives (their numbers, a Repeat's each numbered on
// from the one before) with the label of the array block each is in and the
// block's LOGICALDRIVE value, and each array block's spare text.
struct ScriptDrive {
    std::string number;
    std::string array;
    std::string written;
};
struct ScriptBlocks {
    std::vector<ScriptDrive> logicalDrives;
    std::vector<std::pair<std::string, std::string>> spares;
    std::vector<std::string> arrays;
};

// The logical drives an error names in a list that follows `opening`
// ("ot made: " for both "Not made: " and "not made: "; "Made: "), up to the
// clause's end: "logical drive 1" or "logical drives 2, 3".
std::vector<std::string> NumbersAfter(const std::string& errors, const std::string& opening)
{
    std::vector<std::string> numbers;
    for (std::size_t at = errors.find(opening); at != std::string::npos; at = errors.find(opening, at + 1)) {
        std::size_t from = errors.find("logical drive", at);
        if (from != at + opening.size()) {
            continue;
        }
        from = errors.find(' ', from + 13) + 1;
        const std::size_t end = errors.find_first_of(";(.\t\n", from);
        std::istringstream list(errors.substr(from, end - from));
        for (std::string number; std::getline(list, number, ',');) {
            number.erase(0, number.find_first_not_of(' '));
            number.erase(number.find_last_not_of(' ') + 1);
            numbers.push_back(number);
        }
    }
    return numbers;
}

bool Named(const std::vector<std::string>& numbers, const std::string& number)
{
    return std::find(numbers.begin(), numbers.end(), number) != numbers.end();
}

// Each logical drive's volume identifier in a capture with the label of the
// array that holds it.
std::map<std::string, std::string> ArrayOfEachDrive(const std::string& capture)
{
    std::map<std::string, std::string> arrays;
    std::istringstream lines(capture);
    std::string array;
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("Array= ", 0) == 0) {
            array = line.substr(7);
        } else if (line.rfind("; VolumeUniqueID= ", 0) == 0) {
            arrays[line.substr(18)] = array;
        }
    }
    return arrays;
}

// The section of the logical drive a capture shows with the volume
// identifier of `section` (another capture's), without its number line: a
// renumber in the run may have moved it to another number.
std::string SameDriveIn(const std::string& capture, const std::string& section)
{
    const auto body = [](std::string text) {
        while (!text.empty() && text.back() == '\n') {
            text.pop_back();  // the capture's last section ends the file
        }
        return text.substr(std::min(text.find('\n'), text.size()));
    };
    const std::size_t id = section.find("; VolumeUniqueID= ");
    if (id == std::string::npos) {
        return std::string();
    }
    const std::string line = section.substr(id, section.find('\n', id) - id);
    const std::size_t at = capture.find(line);
    if (at == std::string::npos) {
        return std::string();
    }
    const std::size_t start = capture.rfind("\nLogicalDrive= ", at);
    const std::size_t end = capture.find("\n\n", at);
    return body(capture.substr(start + 1, end == std::string::npos ? std::string::npos : end - start - 1));
}

ScriptBlocks BlocksOf(const std::string& script)
{
    ScriptBlocks blocks;
    std::istringstream lines(script);
    std::string array;
    for (std::string line; std::getline(lines, line);) {
        const std::size_t equals = line.find("= ");
        if (equals == std::string::npos) {
            continue;
        }
        const std::string key = line.substr(0, equals);
        const std::string value = line.substr(equals + 2);
        const auto numberedOn = [&] {
            return std::to_string(blocks.logicalDrives.empty() ? 1 : std::stoi(blocks.logicalDrives.back().number) + 1);
        };
        if (key == "Array") {
            array = value;
            blocks.arrays.push_back(value);
        } else if (key == "LogicalDrive") {
            blocks.logicalDrives.push_back({value == "NEXT" ? numberedOn() : value, array, value});
        } else if (key == "Repeat") {
            for (int more = std::stoi(value); more > 1; --more) {
                blocks.logicalDrives.push_back({numberedOn(), array, blocks.logicalDrives.back().written});
            }
        } else if (key == "OnlineSpare") {
            blocks.spares.emplace_back(array, value);
        }
    }
    return blocks;
}

// What one injected fault left.
struct FaultedRun {
    std::size_t write = 0;
    int exitStatus = 0;
    std::string errors;
    json log;              // the requests of the run
    std::string after;     // the machine file after the run, without its fault rule
    std::string state;     // its capture
    std::string replayed;  // the machine of the run's own writes that went through, replayed
    std::string explained; // its capture
};

TEST_P(FaultSweepTest, EveryFailedWriteIsReportedAndTheErrorFileAgreesWithTheMachine)
{
    const SweptScript& swept = kScripts[std::get<0>(GetParam())];
    const Failure& failure = kFailures[std::get<1>(GetParam())];
    const std::size_t part = std::get<2>(GetParam());
    const std::size_t parts = PartsOf(swept);
    ASSERT_NO_FATAL_FAILURE(MakeBase(swept));
    // The run that learns the writes.
    Scenario recorded;
    recorded.writeMachine(MachineText([](json& machine) {
        machine["facts"]["virtualTime"] = true;
        machine["commandLogFile"] = "requests.log";
    }));
    recorded.writeFile("in.ini", swept.script);
    const ScenarioResult clean = recorded.run({"-i", "in.ini"});
    ASSERT_FALSE(clean.has("error.ini")) << clean.file("error.ini");
    ASSERT_EQ(clean.exitStatus, 0);
    const std::size_t writes = WriteCount(RequestsOf(recorded));
    ASSERT_GT(writes, 0u);

    // The program runs go side by side, two at a time (the machine is shared
    // with the rest of the suite); the replays use this test's own machine
    // file, one by one.
    std::vector<FaultedRun> runs;
    for (std::size_t k = part; k < writes; k += parts) {
        runs.emplace_back();
        runs.back().write = k;
    }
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
    // The replays share this test's own machine file: one by one.
    for (FaultedRun& run : runs) {
        run.replayed = ReplayedWrites(run.log);
    }
    inParallel([&](FaultedRun& run) {
        run.state = CaptureOf(run.after);
        run.explained = CaptureOf(run.replayed);
    });

    const ScriptBlocks blocks = BlocksOf(swept.script);
    const std::string before = swept.kind == Kind::Change ? CaptureOf(MachineText(nullptr)) : std::string();
    std::size_t halfWay = 0;
    for (const FaultedRun& run : runs) {
        SCOPED_TRACE(std::string(failure.name) + " at write " + std::to_string(run.write) + "\n" + run.errors);
        const std::string& errors = run.errors;
        const std::string& state = run.state;
        // No failed write ends with exit status 0, and the error names the
        // controller's answer.
        EXPECT_NE(run.exitStatus, 0);
        EXPECT_TRUE(Contains(errors, "ERROR: ("));
        EXPECT_TRUE(Contains(errors, "(controller status: "));
        // Every change the machine holds is one a logged write made and the
        // machine accepted: the failed write changed nothing.
        EXPECT_EQ(state, run.explained);
        halfWay += Contains(errors, "Already changed: ") || Contains(errors, "Already renumbered: ") ||
                           Contains(errors, "The logical drive was created")
                       ? 1
                       : 0;

        switch (swept.kind) {
        case Kind::Create: {
            // A failed write ends the run: after the first logical drive not
            // made, none is made.
            bool missing = false;
            for (const auto& [number, array, written] : blocks.logicalDrives) {
                const bool held = !CaptureSection(state, "LogicalDrive= " + number).empty();
                EXPECT_FALSE(missing && held) << "logical drive " << number << " made after one that was not\n" << state;
                missing = missing || !held;
            }
            for (const auto& [number, array, written] : blocks.logicalDrives) {
                const bool held = !CaptureSection(state, "LogicalDrive= " + number).empty();
                const bool notMade = Contains(errors, "Volume: " + number + ",") ||
                                     Contains(errors, "Volume: " + number + " (") ||
                                     Named(NumbersAfter(errors, "ot made: "), number) ||
                                     Contains(errors, "\"LOGICALDRIVE= " + written + "\"") ||
                                     Contains(errors, "\"ARRAY= " + array + "\"");
                EXPECT_NE(held, notMade) << "logical drive " << number << "\n" << state;
                if (Contains(errors, "Logical Drive = " + number) || Named(NumbersAfter(errors, "Made: "), number)) {
                    EXPECT_TRUE(held) << "logical drive " << number << " named as made\n" << state;
                }
            }
            for (const std::string& array : blocks.arrays) {
                if (Contains(errors, "\"ARRAY= " + array + "\"")) {
                    EXPECT_TRUE(CaptureSection(state, "Array= " + array).empty()) << "array " << array << "\n" << state;
                }
            }
            for (const auto& [array, spare] : blocks.spares) {
                const std::string section = CaptureSection(state, "Array= " + array);
                const bool held = Contains(section, "OnlineSpare= " + spare);
                if (Contains(errors, "\"ONLINESPARE= " + spare + "\"")) {
                    EXPECT_FALSE(held) << "spare " << spare << "\n" << state;
                } else if (Contains(errors, "Cannot change Array Spare, Array: " + array)) {
                    EXPECT_EQ(held, Contains(errors, "Already changed: ")) << "spare " << spare << "\n" << state;
                } else if (!section.empty()) {
                    EXPECT_TRUE(held) << "spare " << spare << "\n" << state;
                }
            }
            break;
        }
        case Kind::Auto:
            if (Contains(errors, "(3009)")) {
                // Each logical drive the capture shows is named as made, and
                // the setting after it is made or said to be left.
                const bool named = Contains(errors, "Made before the failure: ");
                std::istringstream lines(state);
                for (std::string line; std::getline(lines, line);) {
                    if (line.rfind("LogicalDrive= ", 0) == 0) {
                        EXPECT_TRUE(Contains(errors, "Logical Drive " + line.substr(14) + " of Array")) << line;
                    }
                }
                EXPECT_EQ(named, Contains(state, "\nLogicalDrive= ")) << state;
                EXPECT_NE(Contains(state, "RebuildPriority= Low"),
                          Contains(errors, "the controller settings") || Contains(errors, "(4003)"));
            } else {
                // The configuration made, the setting after it refused.
                EXPECT_TRUE(Contains(errors, "REBUILDPRIORITY")) << "a failure other than the setting's";
                EXPECT_TRUE(Contains(state, "\nLogicalDrive= 1\n")) << state;
                EXPECT_FALSE(Contains(state, "RebuildPriority= Low")) << state;
            }
            break;
        case Kind::Change: {
            // An array keeps its label, or the error says which it has now.
            const std::map<std::string, std::string> was = ArrayOfEachDrive(before);
            for (const auto& [identifier, label] : ArrayOfEachDrive(state)) {
                const auto old = was.find(identifier);
                if (old != was.end() && old->second != label) {
                    EXPECT_TRUE(Contains(errors, "; " + label + " ") || Contains(errors, "Arrays now: " + label + " "))
                        << "array " << old->second << " is captured as " << label << "\n" << state;
                    EXPECT_TRUE(Contains(errors, "what was array " + old->second)) << state;
                }
            }
            for (const auto& [number, array, written] : blocks.logicalDrives) {
                if (Contains(errors, "\"LOGICALDRIVE= " + number + "\"")) {
                    const std::string was = CaptureSection(before, "LogicalDrive= " + number);
                    EXPECT_EQ(SameDriveIn(state, was), SameDriveIn(before, was))
                        << "logical drive " << number << " named as not applied\n" << state;
                }
            }
            if (Contains(errors, "Already renumbered: logical drive 2 is now logical drive 1")) {
                EXPECT_EQ(SameDriveIn(state, CaptureSection(before, "LogicalDrive= 2")),
                          SameDriveIn(state, CaptureSection(state, "LogicalDrive= 1")))
                    << "the renumber named as made\n" << state;
            } else if (Contains(errors, "(3044)")) {
                EXPECT_EQ(CaptureSection(state, "LogicalDrive= 2"), CaptureSection(before, "LogicalDrive= 2"))
                    << "the renumber named as refused\n" << state;
            }
            if (Contains(errors, "Cannot expand Array")) {
                EXPECT_EQ(Contains(CaptureSection(state, "Array= A"), "1I:1:4"), Contains(errors, "Already changed: "))
                    << "the drive the expansion adds\n" << state;
            }
            break;
        }
        }
    }
    std::printf("[ sweep    ] %s, %s: %zu of its %zu writes (one in %zu, from write %zu), each failed in turn, "
                "each reported with the controller's answer; %zu left a change part-way and said so\n",
                swept.name, failure.name, runs.size(), writes, parts, part, halfWay);
}

std::string SweepName(const ::testing::TestParamInfo<std::tuple<std::size_t, std::size_t, std::size_t>>& info)
{
    std::string name = std::string(kScripts[std::get<0>(info.param)].name) + "_" +
                       kFailures[std::get<1>(info.param)].name + "_part_" + std::to_string(std::get<2>(info.param) + 1);
    std::replace(name.begin(), name.end(), ' ', '_');
    return name;
}

// Every script with every kind of failure, except that the automatic
// configuration, whose writes are those of a Configure run's first logical
// drive, meets only the command error: the suite's time is short.
std::vector<std::tuple<std::size_t, std::size_t, std::size_t>> SweptPairs()
{
    std::vector<std::tuple<std::size_t, std::size_t, std::size_t>> pairs;
    for (std::size_t script = 0; script < std::size(kScripts); ++script) {
        for (std::size_t failure = 0; failure < std::size(kFailures); ++failure) {
            if (kScripts[script].kind != Kind::Auto || failure == 0) {
                for (std::size_t part = 0; part < PartsOf(kScripts[script]); ++part) {
                    pairs.emplace_back(script, failure, part);
                }
            }
        }
    }
    return pairs;
}

INSTANTIATE_TEST_SUITE_P(EveryWrite, FaultSweepTest, ::testing::ValuesIn(SweptPairs()), SweepName);

} // namespace

}  // namespace FaultSweepScenariosTestFile
