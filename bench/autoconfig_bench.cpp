// zrn_autoconfig_bench: the cost of an automatic configuration and how it
// grows with the number of drives.
//
//   build/<dir>/bench/zrn_autoconfig_bench             every size, smallest first
//   build/<dir>/bench/zrn_autoconfig_bench --smallest  the smallest size only
//   ... [--program PATH]                               another zrnscripting binary
//
// For each size it writes an emulated machine of one controller whose equal
// drives are all unassigned, runs "zrnscripting -i" on it in a fresh folder
// with a script of Action= Configure and Method= Auto, and prints one line:
// the drives, the wall time of the run, the requests the machine received,
// the bus rescans it received and the program's waits (count and seconds,
// real on a server), the arrays, spares and logical drives the controller
// then holds, the run's
// peak resident memory and whether the run succeeded (exit status 0, no
// error file, every drive used). Every pass of the configuration re-reads
// the whole controller, so the requests grow with the drives times the
// arrays made. The machine runs in virtual time. Figures from a Release
// build are the ones worth comparing.

#include "bench/bench_machine.h"
#include "bench/bench_run.h"
#include "command/bmic/structures.h"
#include "emulation/machine/kestrel/kestrel_controller.h"
#include "emulation/machine/machine.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using nlohmann::json;

const unsigned SIZES[] = {16, 64, 128};

const auto RUN_LIMIT = std::chrono::minutes(60);

// As for the capture benchmark: a machine file read again within this long
// of its last change is compared on every load, so the timed run waits it out.
const auto REREAD_WINDOW = std::chrono::milliseconds(2100);

struct Held {
    std::size_t arrays = 0;
    std::size_t spares = 0;
    std::size_t logical = 0;
    std::size_t drivesUsed = 0;
};

Held heldBy(const json& controller) {
    Held held;
    std::set<unsigned> used;
    for (const json& array : controller.value("arrays", json::array())) {
        ++held.arrays;
        held.logical += array.value("logicalDrives", json::array()).size();
        for (const json& drive : array.value("physicalDrives", json::array())) {
            used.insert(drive.get<unsigned>());
        }
        // The controller keeps an array's spares in its logical drives' records.
        const json logical = array.value("logicalDrives", json::array());
        std::vector<std::uint8_t> record;
        if (logical.empty() || !Emulator::parseHexBytes(logical[0].value("configuration", ""), record)) {
            continue;
        }
        const std::size_t map = BmicLayout::FieldOffset("LOGICAL_DRIVE_CONFIG", "pbBigSpareAssignmentMap");
        for (unsigned bit = 0; bit < 128 && map + bit / 8 < record.size(); ++bit) {
            if ((record[map + bit / 8] >> (bit % 8) & 1) != 0 && used.insert(bit).second) {
                ++held.spares;
            }
        }
    }
    held.drivesUsed = used.size();
    return held;
}

bool benchSize(const std::string& program, unsigned drives, bool settle) {
    const BenchRun::ScratchFolder scratch("zrn-autobench");
    const std::string& root = scratch.root;
    const std::string machineFile = scratch.machineFile();
    Emulator::saveMachine(BenchMachine::makeMachine(BenchMachine::Size{1, drives, 0}), machineFile);
    std::ofstream(root + "/work/in.ini") << "Action= Configure\nMethod= Auto\nController= SLOT 1\n";
    if (settle) {
        std::this_thread::sleep_for(REREAD_WINDOW);
    }

    const BenchRun::RunResult run = BenchRun::runProgram(program, {"-i", "in.ini"}, root, machineFile, RUN_LIMIT);

    BenchRun::RequestCount tally;
    const bool counted = BenchRun::readRequestCount(root, tally);
    const Held held = heldBy(Emulator::loadMachine(machineFile)["controllers"][0]);
    const bool errorFile = std::filesystem::exists(root + "/work/error.ini");
    const bool exitedCleanly = run.started && !run.timedOut && WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0;
    const bool ok = exitedCleanly && counted && !errorFile && held.drivesUsed == drives;

    std::string outcome = BenchRun::runFailure(run, errorFile);
    if (outcome.empty()) {
        outcome = !counted ? "FAILED: request count unreadable"
                  : !ok    ? "FAILED: " + std::to_string(drives - held.drivesUsed) + " drives left unassigned"
                           : "ok";
    }
    char line[256];
    std::snprintf(line, sizeof line, "%7u %9.3f %9llu %8llu %7llu %8.1f %7zu %7zu %8zu %10ld  %s", drives,
                  run.seconds, tally.requests, tally.rescans, tally.waits, tally.waitSeconds(), held.arrays,
                  held.spares, held.logical, run.peakKiB, outcome.c_str());
    std::cout << line << std::endl;
    if (!ok) {
        const std::string errors = BenchRun::failureTail(root);
        if (!errors.empty()) {
            std::cout << "  " << errors << "\n";
        }
    }
    return ok;
}

}  // namespace

int main(int argc, char* argv[]) {
    std::string program = ZRN_PROGRAM_PATH;
    bool smallestOnly = false;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--smallest") {
            smallestOnly = true;
        } else if (argument == "--program" && i + 1 < argc) {
            program = argv[++i];
        } else {
            std::cerr << "usage: " << argv[0] << " [--smallest] [--program PATH]\n";
            return 2;
        }
    }
    if (::access(program.c_str(), X_OK) != 0) {
        std::cerr << "cannot run " << program << ": " << std::strerror(errno) << "\n";
        return 2;
    }
    std::cout << " drives    wall s  requests  rescans   waits   wait s  arrays  spares  logical   peak KiB  run"
              << std::endl;
    bool allOk = true;
    try {
        for (unsigned drives : SIZES) {
            allOk = benchSize(program, drives, !smallestOnly) && allOk;
            if (smallestOnly) {
                break;
            }
        }
    } catch (const std::exception& e) {
        std::cerr << "benchmark stopped: " << e.what() << "\n";
        return 1;
    }
    return allOk ? 0 : 1;
}
