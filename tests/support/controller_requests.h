#pragma once

// The BMIC writes a machine's command log holds for its controllers (the
// pass-through requests to the controller itself), with the fields the
// firmware commands carry: block field, transfer length, data and direction.

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace TestSupport {

struct ControllerWrite {
    int command;
    std::uint32_t block;
    std::uint32_t transfer;   // the command block's transfer length
    std::uint32_t data;       // bytes of the request's data area (a request without data
                              // still carries the driver's 512-byte scratch area)
    std::uint32_t direction;  // 1 in, 2 out, 4 none
    std::uint32_t unit = 0;   // the command block's unit: byte 1 low, byte 9 high
};

inline std::uint32_t LoggedNumber(const std::string& hex, std::size_t byte, std::size_t width, bool littleEndian)
{
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < width; ++i) {
        const std::size_t at = littleEndian ? byte + width - 1 - i : byte + i;
        value = (value << 8) | static_cast<std::uint32_t>(std::stoul(hex.substr(2 * at, 2), nullptr, 16));
    }
    return value;
}

// The pass-through request: body length at 24, LUN at 28, command block at
// 40, direction at 56, data from 148. `operation`: "27" the BMIC writes,
// "26" the BMIC reads.
inline std::vector<ControllerWrite> ControllerWritesSince(const nlohmann::json& log, std::size_t from,
                                                          const char* operation = "27")
{
    std::vector<ControllerWrite> writes;
    for (std::size_t i = from; i < log.size(); ++i) {
        const std::string input = log[i].value("input", "");
        if (input.size() < 2 * 148 || input.substr(2 * 28, 16) != "0000000000000000" ||
            input.substr(2 * 40, 2) != operation) {
            continue;
        }
        writes.push_back(ControllerWrite{static_cast<int>(LoggedNumber(input, 46, 1, false)),
                                         LoggedNumber(input, 42, 4, false), LoggedNumber(input, 47, 2, false),
                                         LoggedNumber(input, 24, 4, true) - 120, LoggedNumber(input, 56, 4, true),
                                         LoggedNumber(input, 41, 1, false) | (LoggedNumber(input, 49, 1, false) << 8)});
    }
    return writes;
}

// The command blocks of the pass-through requests to devices behind a
// controller (a LUN that is not all zero), with their data length.
struct DeviceCommand {
    std::vector<std::uint8_t> cdb;
    std::uint32_t data;
};

inline std::vector<DeviceCommand> DeviceCommandsSince(const nlohmann::json& log, std::size_t from)
{
    std::vector<DeviceCommand> commands;
    for (std::size_t i = from; i < log.size(); ++i) {
        const std::string input = log[i].value("input", "");
        if (input.size() < 2 * 148 || input.substr(2 * 28, 16) == "0000000000000000") {
            continue;
        }
        DeviceCommand command;
        for (std::size_t b = 0; b < 16; ++b) {
            command.cdb.push_back(static_cast<std::uint8_t>(LoggedNumber(input, 40 + b, 1, false)));
        }
        command.data = LoggedNumber(input, 24, 4, true) - 120;
        commands.push_back(command);
    }
    return commands;
}

} // namespace TestSupport
