// zrn_capture_bench: the cost of a capture and how it grows with the machine.
//
//   build/<dir>/bench/zrn_capture_bench            every size, smallest first
//   build/<dir>/bench/zrn_capture_bench --smallest the smallest size only
//   build/<dir>/bench/zrn_capture_bench --size 4x128/16   one size of the table
//   ... [--program PATH]                            another zrnscripting binary
//   ... [--captures DIR]                            keep each size's captures in DIR
//   ... [--fuzz SECONDS]                            then each fuzz target's throughput
//
// For each size it writes an emulated machine (controllers with ports, slots,
// drives, arrays and logical drives), runs "zrnscripting -c" on it in a fresh
// folder and prints one line: the machine's size, the wall time of the run,
// the requests the machine received and how many of them went to the OS disks
// (the identifier checks of the OS-disk search), the bus rescans it received
// and the waits the program made (count and seconds), the run's peak resident
// memory, the wall time per physical drive and whether the capture succeeded
// (exit status 0 and a capture file that is not empty). The machines run in
// virtual time, so the controllers' rescan pauses cost nothing here; on a
// server the waits are real. With
// --captures, the text capture and an XML capture (a second, untimed run) are
// kept as DIR/<controllers>x<physical>-<logical>.ini and .XML, for comparing
// two builds' output. With --fuzz, the fuzz targets (preset "fuzz", built by
// fuzz/run) then run SECONDS each and their executions per second and
// coverage features are printed, the figures the readers' speed is judged by.
// The exit status is 1 when any capture failed or a fuzz target left a
// finding. Figures
// from a Release build are the ones worth comparing; a sanitizer build costs
// several times more.

#include "bench/bench_machine.h"
#include "bench/bench_run.h"
#include "emulation/machine/kestrel/kestrel_controller.h"
#include "emulation/machine/machine.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using nlohmann::json;

using BenchMachine::Size;

const Size SIZES[] = {
    {1, 8, 1}, {1, 32, 4}, {2, 64, 8}, {4, 128, 16}, {8, 128, 32},
};

// A run that takes longer than this is stopped and reported as failed, with
// the requests the machine had received by then.
const auto RUN_LIMIT = std::chrono::minutes(60);

// The machine of a size, checked before timing: the controller builds each
// logical drive's configuration record from its summary and refuses one it
// would not accept.
json checkedMachine(const Size& size) {
    json machine = BenchMachine::makeMachine(size);
    for (json& controller : machine["controllers"]) {
        Emulator::KestrelController check(controller);
    }
    return machine;
}

std::string labelOf(const Size& size) {
    return std::to_string(size.controllers) + "x" + std::to_string(size.physicalPerController) + "/" +
           std::to_string(size.logicalPerController);
}

using BenchRun::RunResult;
using BenchRun::failureTail;

RunResult runCapture(const std::string& program, const std::string& root, const std::string& machineFile,
                     const std::string& captureFile = std::string()) {
    std::vector<std::string> options{"-c"};
    if (!captureFile.empty()) {
        options.push_back(captureFile);
    }
    return BenchRun::runProgram(program, options, root, machineFile, RUN_LIMIT);
}

// A machine file read again within this long of its last change is compared
// with the copy kept in memory on every load (a rewrite inside the file
// system's timestamp granularity keeps its stamp); the benchmark waits it out
// so that the figures show a run on a settled machine (not for --smallest,
// which only shows that a capture still runs).
const auto REREAD_WINDOW = std::chrono::milliseconds(2100);

// Runs one size; prints its line and answers whether the capture succeeded.
bool benchSize(const std::string& program, const Size& size, const std::string& keepIn, bool settle) {
    const BenchRun::ScratchFolder scratch("zrn-bench");
    const std::string& root = scratch.root;
    const std::string machineFile = scratch.machineFile();
    Emulator::saveMachine(checkedMachine(size), machineFile);
    if (settle) {
        std::this_thread::sleep_for(REREAD_WINDOW);
    }

    const RunResult run = runCapture(program, root, machineFile);

    BenchRun::RequestCount tally;
    std::string logProblem;
    if (!BenchRun::readRequestCount(root, tally)) {
        logProblem = "no request count";
    }
    std::error_code missing;
    const std::uintmax_t captureBytes = std::filesystem::file_size(root + "/work/zrnoutput.ini", missing);
    const bool exitedCleanly = run.started && !run.timedOut && WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0;
    const bool ok = exitedCleanly && !missing && captureBytes > 0 && logProblem.empty();

    std::string outcome;
    if (ok) {
        outcome = "ok, " + std::to_string(captureBytes) + " bytes";
    } else if (!run.started) {
        outcome = "FAILED: the program could not be started";
    } else if (run.timedOut) {
        outcome = "FAILED: stopped at the run limit";
    } else if (WIFSIGNALED(run.status)) {
        outcome = "FAILED: signal " + std::to_string(WTERMSIG(run.status));
    } else if (!exitedCleanly) {
        outcome = "FAILED: exit status " + std::to_string(WEXITSTATUS(run.status));
    } else if (missing || captureBytes == 0) {
        outcome = "FAILED: no capture written";
    } else {
        outcome = "FAILED: request count unreadable";
    }

    if (ok && !keepIn.empty()) {
        const std::string name = keepIn + "/" + std::to_string(size.controllers) + "x" +
                                 std::to_string(size.physicalPerController) + "-" +
                                 std::to_string(size.logicalPerController);
        std::filesystem::copy_file(root + "/work/zrnoutput.ini", name + ".ini",
                                   std::filesystem::copy_options::overwrite_existing);
        const RunResult xml = runCapture(program, root, machineFile, "zrnoutput.XML");
        if (xml.started && !xml.timedOut && WIFEXITED(xml.status) && WEXITSTATUS(xml.status) == 0) {
            std::filesystem::copy_file(root + "/work/zrnoutput.XML", name + ".XML",
                                       std::filesystem::copy_options::overwrite_existing);
        } else {
            outcome += ", XML capture FAILED";
        }
    }

    const std::string label = labelOf(size);
    const unsigned physical = size.controllers * size.physicalPerController;
    char line[256];
    std::snprintf(line, sizeof line, "%-9s %11u %8u %7u %9.3f %9llu %9llu %8llu %7llu %8.1f %10ld %9.3f  %s",
                  label.c_str(), size.controllers, physical, size.controllers * size.logicalPerController, run.seconds,
                  tally.requests, tally.diskRequests, tally.rescans, tally.waits, tally.waitSeconds(), run.peakKiB,
                  1000.0 * run.seconds / physical, outcome.c_str());
    std::cout << line << std::endl;
    if (!ok) {
        if (!logProblem.empty()) {
            std::cout << "  " << logProblem << "\n";
        }
        const std::string errors = failureTail(root);
        if (!errors.empty()) {
            std::cout << "  " << errors << "\n";
        }
    }
    return ok;
}

// Runs fuzz/run for the given seconds per target and relays its lines; the
// script builds the targets and keeps any finding.
bool benchFuzz(const std::string& seconds) {
    std::cout << "fuzz targets, " << seconds << " s each:" << std::endl;
    std::cout.flush();
    const pid_t child = ::fork();
    if (child < 0) {
        std::cerr << "cannot start fuzz/run: " << std::strerror(errno) << "\n";
        return false;
    }
    if (child == 0) {
        const std::string script = std::string(ZRN_SOURCE_DIR) + "/fuzz/run";
        ::execl(script.c_str(), script.c_str(), "-t", seconds.c_str(), static_cast<char*>(nullptr));
        std::fprintf(stderr, "cannot run %s: %s\n", script.c_str(), std::strerror(errno));
        ::_exit(127);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

int main(int argc, char* argv[]) {
    std::string program = ZRN_PROGRAM_PATH;
    bool smallestOnly = false;
    std::string onlySize;
    std::string keepIn;
    std::string fuzzSeconds;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--smallest") {
            smallestOnly = true;
        } else if (argument == "--size" && i + 1 < argc) {
            onlySize = argv[++i];
        } else if (argument == "--program" && i + 1 < argc) {
            program = argv[++i];
        } else if (argument == "--captures" && i + 1 < argc) {
            keepIn = argv[++i];
        } else if (argument == "--fuzz" && i + 1 < argc) {
            fuzzSeconds = argv[++i];
            if (fuzzSeconds.empty() || fuzzSeconds.find_first_not_of("0123456789") != std::string::npos ||
                fuzzSeconds.size() > 6 || std::stoul(fuzzSeconds) == 0) {
                std::cerr << "--fuzz takes a number of seconds\n";
                return 2;
            }
        } else {
            std::cerr << "usage: " << argv[0] << " [--smallest | --size CxP/L] [--program PATH] [--captures DIR]"
                         " [--fuzz SECONDS]\n";
            return 2;
        }
    }
    if (::access(program.c_str(), X_OK) != 0) {
        std::cerr << "cannot run " << program << ": " << std::strerror(errno) << "\n";
        return 2;
    }
    if (!keepIn.empty() && !std::filesystem::is_directory(keepIn)) {
        std::cerr << "no folder " << keepIn << " for the captures\n";
        return 2;
    }
    std::cout << "size      controllers physical logical    wall s  requests  OS disks  rescans   waits   wait s"
                 "   peak KiB  ms/drive  capture"
              << std::endl;
    bool allOk = true;
    try {
        bool ran = false;
        for (const Size& size : SIZES) {
            if (!onlySize.empty() && labelOf(size) != onlySize) {
                continue;
            }
            ran = true;
            allOk = benchSize(program, size, keepIn, !smallestOnly) && allOk;
            if (smallestOnly) {
                break;
            }
        }
        if (!ran) {
            std::cerr << "no size " << onlySize << " in the table\n";
            return 2;
        }
    } catch (const std::exception& e) {
        std::cerr << "benchmark stopped: " << e.what() << "\n";
        return 1;
    }
    if (!fuzzSeconds.empty()) {
        allOk = benchFuzz(fuzzSeconds) && allOk;
    }
    return allOk ? 0 : 1;
}
