#include "fuzz/fuzz_support.h"

#include "command/cache/command_cache.h"
#include "command/scsi/rescan_memo.h"
#include "driver/api/os_interface.h"
#include "driver/api/root.h"
#include "frontend/script/program.h"
#include "operations/read/drive/drive_read_passes.h"
#include "platform/windows/backend/volume_map.h"
#include "emulation/machine/machine.h"
#include "emulation/machine/machine_devices.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <unistd.h>

namespace Fuzz {

namespace {

struct Folder {
    std::string path;
    Folder() {
        // A memory file system where there is one: every input is written
        // and read back as a file, and a disk's open and truncate cost more
        // than the run itself.
        const char* base = std::getenv("TMPDIR");
        std::string folder = base != nullptr && *base != '\0' ? base : "";
        if (folder.empty()) {
            std::error_code ignored;
            folder = std::filesystem::is_directory("/dev/shm", ignored) && access("/dev/shm", W_OK) == 0 ? "/dev/shm"
                                                                                                        : "/tmp";
        }
        std::string pattern = folder + "/zrnfuzz.XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("no scratch folder");
        }
        path = pattern;
    }
    ~Folder() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
};

void showFile(const std::string& path) {
    if (std::FILE* file = std::fopen(path.c_str(), "rb")) {
        char buffer[4096];
        for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, file)) != 0;) {
            std::fwrite(buffer, 1, got, stderr);
        }
        std::fclose(file);
    }
}

std::string machinePath() {
    return scratchFolder() + "/machine.json";
}

// The program reads the machine file of the scratch folder. The process
// stays in its folder: libFuzzer's corpus and finding paths may be relative.
void enterScratch() {
    static const bool entered = ::setenv("ZRN_EMULATED_MACHINE", machinePath().c_str(), 1) == 0;
    if (!entered) {
        std::abort();
    }
}

// A configuration the program makes on the free machine: arrays of part of
// their drives, so that a script may extend, migrate, move and expand; small,
// as every logical drive adds to each enumeration of a run.
const char* const kConfigureScript =
    "Action= Configure\n"
    "Method= Custom\n"
    "Controller= Slot 1\n"
    "Array= A\n"
    "Drive= 1:0, 1:1\n"
    "LogicalDrive= 1\n"
    "RAID= 1\n"
    "Size= 20000\n"
    "Array= B\n"
    "Drive= 1:2, 1:3, 1:4\n"
    "OnlineSpare= 1:5\n"
    "LogicalDrive= 2\n"
    "RAID= 5\n"
    "Size= 10000\n";

struct FixedMachine {
    std::string text;
    nlohmann::json state;
};

// The state a load of `text` gives, checked as a load checks it.
FixedMachine fixedMachine(std::string text) {
    nlohmann::json state = nlohmann::json::parse(text);
    Emulator::validateMachine(state, machinePath());
    return FixedMachine{std::move(text), std::move(state)};
}

void restore(const FixedMachine& machine) {
    enterScratch();
    Emulator::restoreMachine(machinePath(), machine.text, machine.state);
}

// The drives after the first `kept` of each controller of `machine` taken out.
void keepDrives(nlohmann::json& machine, std::size_t kept) {
    for (nlohmann::json& controller : machine["controllers"]) {
        nlohmann::json& drives = controller["physicalDrives"];
        if (drives.size() > kept) {
            drives.erase(drives.begin() + static_cast<std::ptrdiff_t>(kept), drives.end());
        }
    }
}

// `drives` and `configuredDrives` of zero keep every drive of the default
// machine.
std::vector<FixedMachine> makeMachines(std::size_t drives, std::size_t configuredDrives) {
    nlohmann::json machine = nlohmann::json::parse(Emulator::defaultMachineText());
    // Virtual time: the waits and retry loops of a run cost no real seconds.
    machine["facts"]["virtualTime"] = true;
    nlohmann::json fewer = machine;
    if (drives != 0) {
        keepDrives(fewer, drives);
    }
    std::vector<FixedMachine> machines{fixedMachine(fewer.dump())};
    for (nlohmann::json& controller : machine["controllers"]) {
        controller["arrays"] = nlohmann::json::array();
    }
    fewer = machine;
    if (drives != 0) {
        keepDrives(fewer, drives);
    }
    machines.push_back(fixedMachine(fewer.dump()));
    if (configuredDrives != 0) {
        keepDrives(machine, configuredDrives);
    }
    const FixedMachine free = fixedMachine(machine.dump());

    restore(free);
    const std::string script = scratchFolder() + "/configure.ini";
    writeScratch("configure.ini", reinterpret_cast<const std::uint8_t*>(kConfigureScript),
                 std::char_traits<char>::length(kConfigureScript));
    const std::string errors = scratchFolder() + "/configure-errors.ini";
    if (runProgram({"zrnscripting", "-i", script, "-e", errors}) != 0) {
        std::fprintf(stderr, "the configured fuzz machine could not be made:\n");
        showFile(errors);
        std::abort();
    }
    machines.push_back(fixedMachine(Emulator::loadMachine(machinePath()).dump()));
    return machines;
}

const std::vector<FixedMachine>& fixedMachines() {
    static const std::vector<FixedMachine> machines = makeMachines(0, 0);
    return machines;
}

const std::vector<FixedMachine>& smallMachines() {
    static const std::vector<FixedMachine> machines = makeMachines(4, 6);
    return machines;
}

}  // namespace

const std::string& scratchFolder() {
    static Folder folder;
    return folder.path;
}

std::string writeScratch(const std::string& name, const std::uint8_t* data, std::size_t size) {
    const std::string path = scratchFolder() + "/" + name;
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        std::abort();
    }
    if (size != 0 && std::fwrite(data, 1, size, file) != size) {
        std::abort();
    }
    std::fclose(file);
    return path;
}

std::string errorFile() {
    return scratchFolder() + "/error.ini";
}

const std::string& machineText(std::size_t which) {
    const std::vector<FixedMachine>& machines = fixedMachines();
    return machines[which % machines.size()].text;
}

void resetMachine(std::size_t which) {
    const std::vector<FixedMachine>& machines = fixedMachines();
    restore(machines[which % machines.size()]);
}

void resetSmallMachine(std::size_t which) {
    const std::vector<FixedMachine>& machines = smallMachines();
    restore(machines[which % machines.size()]);
}

int runProgram(std::vector<std::string> words) {
    enterScratch();
    std::vector<char*> argv;
    for (std::string& word : words) {
        argv.push_back(&word[0]);
    }
    argv.push_back(nullptr);
    // An input run opens "output.txt" in the working folder, which stays
    // libFuzzer's (its corpus and finding paths may be relative): one the
    // run made is removed, one that was there is left.
    std::error_code ignored;
    const bool listThere = std::filesystem::exists("output.txt", ignored);
    const int status = zrnMain(static_cast<int>(words.size()), argv.data());
    Emulator::forgetKeptMachine();
    // Kept, the next run would free them instead, a different amount, and
    // would read through the same driver objects (a drive's statistics, for
    // one, came from the first run's answers).
    DexmoRoot::teardown();
    OperatingSystem::releaseInstance();
    Operations::ForgetDriveStatistics();
    CommandCache::forgetWalkReads();
    OperatingSystem::forgetVolumeMap();
    RescanMemo::forget();
    Emulator::forgetRunTally();
    if (!listThere) {
        std::filesystem::remove("output.txt", ignored);
    }
    // Replaying an input with ZRN_FUZZ_SHOW set shows what the run reported.
    static const bool show = std::getenv("ZRN_FUZZ_SHOW") != nullptr;
    if (show) {
        std::fprintf(stderr, "exit status %d\n", status);
        showFile(errorFile());
    }
    return status;
}

}  // namespace Fuzz
