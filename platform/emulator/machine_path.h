#pragma once

#include <string>

namespace Emulator {

// Path of the emulated machine's state file: $ZRN_EMULATED_MACHINE when set,
// otherwise $XDG_STATE_HOME/zrnscripting/machine.json, falling back to
// ~/.local/state/zrnscripting/machine.json.
std::string machineFilePath();

// The folder holding the machine file, created (with its parents) on demand.
// Lock files of named objects live here, so each machine is its own namespace.
// Returns an empty string when the folder cannot be created.
std::string machineDirectory();

}  // namespace Emulator
