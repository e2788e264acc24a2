// zrn_write_bench: the cost of the configuring runs and how it grows with the
// machine.
//
//   build/<dir>/bench/zrn_write_bench               every size and run
//   build/<dir>/bench/zrn_write_bench --smallest    the smallest size only
//   ... --size 2x64                                 one size of the table
//   ... --run custom                                one run (custom, auto, expand, extend, migrate)
//   ... --real-time                                 the machine's clock in real time
//   ... --no-count                                  without the counting runs
//   ... --log machine | file                        the machine keeps its command log
//                                                   ("commandLog" or "commandLogFile")
//   ... [--program PATH]                            another zrnscripting binary
//
// For each size (controllers x drives per controller) it writes an emulated
// machine and runs "zrnscripting -i" on it in a fresh folder:
//   custom   Method= Custom on empty controllers: 8 arrays and 32 logical
//            drives on each
//   auto     Method= Auto, Controller= All, on empty controllers
//   expand   Reconfigure: array A of the first controller gains a drive
//   extend   Reconfigure: its logical drive 1 grows
//   migrate  Reconfigure: its logical drive 2 changes RAID level
// The reconfiguring runs start from two logical drives per controller. Each
// line gives the wall time, the user CPU time, the requests the machine
// received (and those to the OS disks), the peak resident memory and whether
// the run did what it was asked (exit status 0, no error file, the machine
// file holding the change). Beside them stand the bus rescans the machine
// received, the waits the program made (their count and seconds) and the
// logical drives the operating system would not see as the run left them
// (0 when every change was rescanned): in virtual time the waits cost
// nothing, on a server each one is real, so they are the real time a run
// needs beyond its requests. A second, untimed run of each under gdb counts
// the re-enumerations (each tells the before-re-enumeration subscribers);
// without gdb on the PATH, or with --no-count, that column shows "-".
// With --log, the run's machine logs every request it answers, as a test that
// reads the requests does: the figures then include what the log costs.
// Figures from a Release build are the ones worth comparing.

#include "bench/bench_machine.h"
#include "bench/bench_run.h"
#include "emulation/machine/machine.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using nlohmann::json;
using BenchMachine::Size;

struct MachineSize {
    unsigned controllers;
    unsigned drives;
};

const MachineSize SIZES[] = {{1, 8}, {2, 64}, {8, 128}};

constexpr unsigned ARRAYS_PER_CONTROLLER = 8;
constexpr unsigned LOGICAL_PER_ARRAY = 4;
// Logical drives present on each controller before a reconfiguring run.
constexpr unsigned RECONFIGURE_LOGICAL = 2;

const auto RUN_LIMIT = std::chrono::minutes(60);

// As for the capture benchmark: a machine file read again within this long
// of its last change is compared on every load, so the timed run waits it out.
const auto REREAD_WINDOW = std::chrono::milliseconds(2100);

std::string labelOf(const MachineSize& size) {
    return std::to_string(size.controllers) + "x" + std::to_string(size.drives);
}

using BenchMachine::driveName;

std::string customScript(const MachineSize& size) {
    return BenchMachine::customScript(size.controllers, size.drives, ARRAYS_PER_CONTROLLER, LOGICAL_PER_ARRAY);
}

std::size_t logicalDrivesOf(const json& controller) {
    std::size_t count = 0;
    for (const json& array : controller.value("arrays", json::array())) {
        count += array.value("logicalDrives", json::array()).size();
    }
    return count;
}

// What a run is asked to do and how its result shows in the machine file
// (the first controller's arrays, for the reconfiguring runs).
struct RunKind {
    const char* name;
    unsigned logicalBefore;
    std::function<std::string(const MachineSize&)> script;
    std::function<bool(const MachineSize&, const json& before, const json& after)> done;
};

const std::string RECONFIGURE = "Action= Reconfigure\nMethod= Custom\nController= SLOT 1\n";

const json& firstArray(const json& machine) { return machine["controllers"][0]["arrays"][0]; }

const RunKind RUNS[] = {
    {"custom", 0, customScript,
     [](const MachineSize&, const json&, const json& after) {
         for (const json& controller : after["controllers"]) {
             if (logicalDrivesOf(controller) != ARRAYS_PER_CONTROLLER * LOGICAL_PER_ARRAY) {
                 return false;
             }
         }
         return true;
     }},
    {"auto", 0, [](const MachineSize&) { return std::string("Action= Configure\nMethod= Auto\nController= All\n"); },
     [](const MachineSize&, const json&, const json& after) {
         for (const json& controller : after["controllers"]) {
             if (logicalDrivesOf(controller) == 0) {
                 return false;
             }
         }
         return true;
     }},
    {"expand", RECONFIGURE_LOGICAL,
     [](const MachineSize&) {
         std::string drives;
         for (unsigned d = 0; d <= BenchMachine::DRIVES_PER_ARRAY; ++d) {
             drives += (d == 0 ? "" : ", ") + driveName(d);
         }
         return RECONFIGURE + "Array= A\nDrive= " + drives + "\n";
     },
     [](const MachineSize&, const json&, const json& after) {
         return firstArray(after)["physicalDrives"].size() == BenchMachine::DRIVES_PER_ARRAY + 1;
     }},
    {"extend", RECONFIGURE_LOGICAL,
     [](const MachineSize&) { return RECONFIGURE + "Array= A\nLogicalDrive= 1\nSize= 200000\n"; },
     [](const MachineSize&, const json& before, const json& after) {
         return firstArray(after)["logicalDrives"][0] != firstArray(before)["logicalDrives"][0];
     }},
    {"migrate", RECONFIGURE_LOGICAL,
     [](const MachineSize&) { return RECONFIGURE + "Array= A\nLogicalDrive= 2\nRAID= 5\n"; },
     [](const MachineSize&, const json& before, const json& after) {
         return firstArray(after)["logicalDrives"][1] != firstArray(before)["logicalDrives"][1];
     }},
};

// The count of a run under gdb; "-" when it could not count.
struct Counts {
    std::string reenumerations = "-";
};

// A breakpoint that counts and goes on: the before-re-enumeration event.
const char* const GDB_SCRIPT =
    "set pagination off\n"
    "set confirm off\n"
    "set breakpoint pending on\n"
    "break Core::DeviceEventPublisher::Notify\n"
    "commands\nsilent\ncontinue\nend\n"
    "run\n"
    "info breakpoints\n";

std::string gdbPath() {
    const char* path = std::getenv("PATH");
    std::stringstream folders(path != nullptr ? path : "");
    std::string folder;
    while (std::getline(folders, folder, ':')) {
        const std::string candidate = folder + "/gdb";
        if (!folder.empty() && ::access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
    }
    return std::string();
}

Counts countRun(const std::string& gdb, const std::string& program, const std::string& root,
                const std::string& machineFile, const json& machine) {
    Counts counts;
    Emulator::saveMachine(machine, machineFile);
    std::remove((root + "/work/error.ini").c_str());
    std::ofstream(root + "/count.gdb") << GDB_SCRIPT;
    const BenchRun::RunResult run =
        BenchRun::runProgram(gdb, {"-batch", "-nx", "-x", root + "/count.gdb", "--args", program, "-i", "in.ini"},
                             root, machineFile, RUN_LIMIT);
    if (!run.started || run.timedOut) {
        return counts;
    }
    std::ifstream out(root + "/stdout");
    std::string line;
    std::vector<std::string> hits;
    bool inTable = false;
    while (std::getline(out, line)) {
        if (line.rfind("Num ", 0) == 0) {
            inTable = true;
        } else if (inTable && !line.empty() && line[0] >= '1' && line[0] <= '9') {
            hits.push_back("0");  // a breakpoint never hit has no count line
        } else if (inTable && line.find("breakpoint already hit ") != std::string::npos && !hits.empty()) {
            const std::size_t at = line.find("hit ") + 4;
            hits.back() = line.substr(at, line.find(' ', at) - at);
        }
    }
    if (hits.size() == 1) {
        counts.reenumerations = hits[0];
    }
    return counts;
}

// The bench machine of the size; the controllers of a reconfiguring run
// report a transformation cache (the identify answer's flag at 184 that names
// the expansion memory, then 4,096 blocks of it), without which they refuse
// to expand, extend or migrate.
// The command log the runs' machines keep: none, "machine" or "file".
std::string& commandLogKind() {
    static std::string kind;
    return kind;
}

json machineFor(const MachineSize& size, const RunKind& kind) {
    json machine = BenchMachine::makeMachine(Size{size.controllers, size.drives, kind.logicalBefore});
    if (commandLogKind() == "machine") {
        machine["commandLog"] = json::array();
    } else if (commandLogKind() == "file") {
        machine["commandLogFile"] = "requests.log";
    }
    if (kind.logicalBefore > 0) {
        for (json& controller : machine["controllers"]) {
            controller["answers"]["0x11"] = json::array({json{{"offset", 184}, {"hex", "00024000"}}});
            controller["answers"]["0x59"] = json::array({json{{"offset", 4}, {"hex", "00080000"}}});
        }
    }
    return machine;
}

bool benchRun(const std::string& program, const std::string& gdb, const MachineSize& size, const RunKind& kind,
              bool realTime, bool settle) {
    const BenchRun::ScratchFolder scratch("zrn-writebench");
    const std::string& root = scratch.root;
    const std::string machineFile = scratch.machineFile();
    json machine = machineFor(size, kind);
    if (realTime) {
        machine["facts"]["virtualTime"] = false;
    }
    Emulator::saveMachine(machine, machineFile);
    const json before = Emulator::loadMachine(machineFile);
    std::ofstream(root + "/work/in.ini") << kind.script(size);
    if (settle) {
        std::this_thread::sleep_for(REREAD_WINDOW);
    }

    const BenchRun::RunResult run = BenchRun::runProgram(program, {"-i", "in.ini"}, root, machineFile, RUN_LIMIT);

    BenchRun::RequestCount tally;
    const bool wasCounted = BenchRun::readRequestCount(root, tally);
    const bool errorFile = std::filesystem::exists(root + "/work/error.ini");
    const bool exitedCleanly = run.started && !run.timedOut && WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0;
    const json after = Emulator::loadMachine(machineFile);
    const bool changed = kind.done(size, before, after);
    const bool ok = exitedCleanly && wasCounted && !errorFile && changed;

    std::string outcome = BenchRun::runFailure(run, errorFile);
    if (outcome.empty()) {
        outcome = !wasCounted ? "FAILED: request count unreadable"
                  : !changed  ? "FAILED: the machine does not hold the change"
                              : "ok";
    }
    const std::string errors = ok ? std::string() : BenchRun::failureTail(root);

    Counts counts;
    if (ok && !gdb.empty()) {
        json fresh = machineFor(size, kind);
        fresh["facts"]["virtualTime"] = true;  // counted, not timed
        counts = countRun(gdb, program, root, machineFile, fresh);
    }

    const std::string label = labelOf(size);
    char line[320];
    std::snprintf(line, sizeof line, "%-6s %-8s %9.3f %8.3f %9llu %9llu %8s %8llu %7llu %8.1f %7llu %9ld  %s",
                  label.c_str(), kind.name, run.seconds, run.userSeconds, tally.requests, tally.diskRequests,
                  counts.reenumerations.c_str(), tally.rescans, tally.waits, tally.waitSeconds(), tally.unseen,
                  run.peakKiB, outcome.c_str());
    std::cout << line << std::endl;
    if (!errors.empty()) {
        std::cout << "  " << errors << "\n";
    }
    return ok;
}

}  // namespace

int main(int argc, char* argv[]) {
    std::string program = ZRN_PROGRAM_PATH;
    bool smallestOnly = false;
    bool realTime = false;
    bool count = true;
    std::string onlySize;
    std::string onlyRun;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--smallest") {
            smallestOnly = true;
        } else if (argument == "--size" && i + 1 < argc) {
            onlySize = argv[++i];
        } else if (argument == "--run" && i + 1 < argc) {
            onlyRun = argv[++i];
        } else if (argument == "--real-time") {
            realTime = true;
        } else if (argument == "--no-count") {
            count = false;
        } else if (argument == "--log" && i + 1 < argc &&
                   (std::string(argv[i + 1]) == "machine" || std::string(argv[i + 1]) == "file")) {
            commandLogKind() = argv[++i];
        } else if (argument == "--program" && i + 1 < argc) {
            program = argv[++i];
        } else {
            std::cerr << "usage: " << argv[0]
                      << " [--smallest | --size CxP] [--run NAME] [--real-time] [--no-count] [--log machine|file]"
                         " [--program PATH]\n";
            return 2;
        }
    }
    if (::access(program.c_str(), X_OK) != 0) {
        std::cerr << "cannot run " << program << ": " << std::strerror(errno) << "\n";
        return 2;
    }
    const std::string gdb = count ? gdbPath() : std::string();
    std::cout << "size   run         wall s   user s  requests  OS disks  re-enum  rescans   waits   wait s  unseen  peak KiB  run"
              << std::endl;
    bool allOk = true;
    bool ran = false;
    try {
        for (const MachineSize& size : SIZES) {
            if (!onlySize.empty() && labelOf(size) != onlySize) {
                continue;
            }
            for (const RunKind& kind : RUNS) {
                if (!onlyRun.empty() && onlyRun != kind.name) {
                    continue;
                }
                ran = true;
                allOk = benchRun(program, gdb, size, kind, realTime, !smallestOnly) && allOk;
            }
            if (smallestOnly) {
                break;
            }
        }
    } catch (const std::exception& e) {
        std::cerr << "benchmark stopped: " << e.what() << "\n";
        return 1;
    }
    if (!ran) {
        std::cerr << "no such size or run in the table\n";
        return 2;
    }
    return allOk ? 0 : 1;
}
