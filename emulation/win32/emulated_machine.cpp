/*
 * Checks in order that the machine has a folder, that its file loads and that the folder takes new
 * files, and answers the first failure as text. Later checks rely on earlier ones having passed.
 */
#include "emulation/win32/emulated_machine.h"

#include "emulation/machine/host_files.h"
#include "emulation/machine/machine.h"
#include "emulation/machine/machine_path.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

// The problem goes into one line of the error file; a path from the
// environment may hold any character.
std::string oneLine(std::string text) {
    // Each control character becomes one space, so "a\nb" reads "a b". The cast keeps bytes from
    // 0x80 up from comparing as negative and being replaced.
    std::replace_if(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; },
                    ' ');
    return text;
}

}  // namespace

std::string EmulatedMachineProblem() {
    const std::string file = Emulator::machineFilePath();
    const std::string folder = Emulator::machineDirectory();
    if (folder.empty()) {
        return oneLine("emulated machine file " + file + ": " + Emulator::machineFolderProblem());
    }
    try {
        Emulator::loadSharedMachine(file);
    } catch (const Emulator::MachineError& error) {
        return oneLine(error.what());
    }
    if (Emulator::Host::folderTakesFiles(folder) != 0) {
        // Copied at once, before building the message can change errno.
        const std::string reason = std::strerror(errno);
        return oneLine("emulated machine file " + file + ": its folder " + folder +
                       " takes no new files, and the machine's lock files and saves are made there: " + reason);
    }
    return std::string();
}
