#pragma once

// What a test may ask of the emulated controller's transformations: the
// extents each logical drive holds on its drives.

#include <cstdint>
#include <vector>

#include <nlohmann/json.hpp>

namespace Emulator {

struct LogicalDriveExtent {
    std::uint16_t logicalDrive = 0;
    std::uint16_t drive = 0;  // the physical drive's number
    std::uint64_t first = 0;
    std::uint64_t last = 0;
    bool original = false;  // the extent a transformation started from
};

// Every extent of every logical drive of the controller state: its current
// one on each of its drives and, while it transforms, the one it had before;
// by logical drive, then original before current, then drive. Throws
// ControllerStateError for a state the controller cannot read.
std::vector<LogicalDriveExtent> listLogicalDriveExtents(const nlohmann::json& controller);

// Whether the controller state's view moves on with the calendar alone (a
// transformation under way at a rate): a model read of it is current only
// for the moment it is read.
bool transformationsAdvance(const nlohmann::json& controller);

}  // namespace Emulator
