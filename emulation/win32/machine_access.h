#pragma once

// Internal to the stand-in: the emulated machine as the functions of this
// layer read it. A machine file that cannot be used is reported on standard
// error once per call and read as the default machine's facts (an empty
// document), so callers see absent devices and default facts, never a crash.

#include <memory>

#include <nlohmann/json.hpp>

namespace Emulator {
class MachineIndex;
}

namespace Win32Internal {

// Shared, not copied: it stays as it was while held.
std::shared_ptr<const nlohmann::json> currentMachine();

// The same state with its index (the index is used only while the state is held).
struct IndexedMachine {
    std::shared_ptr<const nlohmann::json> state;
    std::shared_ptr<const Emulator::MachineIndex> index;
};
IndexedMachine currentIndexedMachine();

}  // namespace Win32Internal
