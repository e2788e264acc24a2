#pragma once

// The system firmware's legacy area (physical 0xE0000-0xFFFFF) as the
// operating system's firmware-table service returns it, built from the
// machine fact "facts.iplTable": the firmware's bootable devices, in order,
// each {"type" (0-255), "bus" (0-255), "device" (0-31), "function" (0-3),
// "description" (text, at most 64 characters)}, at most 16. The area holds
// "$IPL" at 0xF0000 followed by one 16-byte entry per device (type word,
// description offset at 8 from the window start 0xF0000, device and function
// at 10, bus at 11) and a zero word; the descriptions follow from 0xF1000.
// Without the fact the service fails.

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace Emulator {

constexpr std::uint32_t kFirmwareAreaBytes = 0x20000;

// False when the machine has no IPL table.
bool systemFirmwareArea(const nlohmann::json& machine, std::vector<std::uint8_t>& area);

// Throws for an "iplTable" fact that breaks the schema above.
void validateIplTable(const nlohmann::json& machine, const std::string& file);

}  // namespace Emulator
