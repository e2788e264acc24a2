#pragma once

// The event log the array-controller driver keeps for each controller, as
// the operating system shows it in the registry below
// "System\CurrentControlSet\Services\VrxCissE\Logs": one "VRXCISSE<port>"
// subkey per present controller of that driver (two digits at least), with
// ArrayControllerCount on the Logs key. The log is a FIFO of entries that
// wraps at its boundary.
//
// State schema (optional field "eventLog" of a controller, kept in the
// machine file):
//   "wrapBoundary"  number  FIFO entries, 1 to 1000 (16): indexes wrap to 0 there
//   "eventCount"    number  events logged so far, 32-bit (0)
//   "nextIndex"     number  index of the next entry, below the boundary (0)
//   "entries"       array   the entries by index, hexadecimal, at most 512 bytes
//                           each, at most wrapBoundary of them ([])
// In the registry: ScsiPortNumber, CurrentFifoIndex (nextIndex), EventCount,
// WrapBoundary and FCBoxCount (0) as numbers, EventDataBuffer00, ... as binary
// values (REG_BINARY).
//
// An entry is 8 bytes: the event code (16-bit), the unit it concerns (16-bit:
// logical drive number or drive position) and the event's sequence number
// (32-bit: the event count with it), little-endian.
//
// A machine file whose "registry" gives the Logs key itself (or a key below
// it) shows those keys instead of its controllers' logs.

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

namespace Emulator {

struct RegistryKey;

enum class DriverEvent : std::uint16_t {
    ConfigurationChanged = 1,  // a configuration write (0x51) was taken
    PhysicalDriveFailed = 2,
    LogicalDriveAdded = 3,
};

// Appends one entry to a controller's log (creating the log when absent).
void appendDriverEvent(nlohmann::json& controller, DriverEvent event, std::uint16_t unit);

// Throws MachineError naming the first field of "eventLog" that breaks the schema.
void validateDriverEventLog(const nlohmann::json& controller, const std::string& path, const std::string& file);

// Adds the Logs key and its controller subkeys to the registry being built.
void addDriverEventLogKeys(RegistryKey& root, const nlohmann::json& machine);

}  // namespace Emulator
