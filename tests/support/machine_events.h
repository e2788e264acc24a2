#pragma once

// Changes of an emulated machine that its driver logs: each edits the
// machine file and appends the controller's event-log entry in one update,
// so that no reader sees the change without its entry. Inline, so only the
// test folders that use it build against the emulator.

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "emulation/machine/driver_event_log.h"
#include "emulation/machine/machine.h"

namespace TestSupport {

inline void FailDrive(const std::string& file, std::size_t controller, std::size_t drive)
{
    Emulator::updateMachine(file, [&](nlohmann::json& m) {
        nlohmann::json& state = m["controllers"][controller];
        state["physicalDrives"][drive]["failed"] = true;
        Emulator::appendDriverEvent(state, Emulator::DriverEvent::PhysicalDriveFailed,
                                    static_cast<std::uint16_t>(drive));
    });
}

// The logical drive is appended to the array's list; the entry names its
// position in the list.
inline void AddLogicalDrive(const std::string& file, std::size_t controller, std::size_t array,
                            const nlohmann::json& logicalDrive)
{
    Emulator::updateMachine(file, [&](nlohmann::json& m) {
        nlohmann::json& state = m["controllers"][controller];
        nlohmann::json& list = state["arrays"][array]["logicalDrives"];
        list.push_back(logicalDrive);
        Emulator::appendDriverEvent(state, Emulator::DriverEvent::LogicalDriveAdded,
                                    static_cast<std::uint16_t>(list.size() - 1));
    });
}

// Entries alone, as the driver logs events that change nothing the library reads.
inline void LogDriverEvents(const std::string& file, std::size_t controller, int count)
{
    Emulator::updateMachine(file, [&](nlohmann::json& m) {
        for (int i = 0; i < count; ++i) {
            Emulator::appendDriverEvent(m["controllers"][controller], Emulator::DriverEvent::ConfigurationChanged, 0);
        }
    });
}

} // namespace TestSupport
