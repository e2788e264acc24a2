#pragma once

#include <string>

namespace Emulator {

// Path of the emulated machine's state file: $ZRN_EMULATED_MACHINE when set,
// otherwise $XDG_STATE_HOME/zrnscripting/machine.json, falling back to
// ~/.local/state/zrnscripting/machine.json.
std::string machineFilePath();

// The folder holding the machine file. Lock files of named objects live
// here, so each machine is its own namespace. The default state folder is
// created (with its parents) on demand; a folder ZRN_EMULATED_MACHINE names
// must exist. Returns an empty string when the folder is not there and
// cannot (or may not) be created.
std::string machineDirectory();

// The machine file's folder as its path names it, made or not.
std::string machineFolder();

// Why machineDirectory() found no folder, as the user reads it: "its folder
// ... does not exist" for a folder ZRN_EMULATED_MACHINE names, else "its
// folder cannot be created" and the system's reason.
std::string machineFolderProblem();

}  // namespace Emulator
