#pragma once

// The optional fields of the machine file's objects as the emulated devices
// read them, and the little-endian numbers of the answers they build.

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

namespace Emulator {

// The field's whole number, or `fallback` when it is absent or not one.
inline std::uint32_t fieldNumber(const nlohmann::json& object, const char* name, std::uint32_t fallback) {
    const auto found = object.find(name);
    return found != object.end() && found->is_number_unsigned() ? found->get<std::uint32_t>() : fallback;
}

// The field's text, or "" when it is absent or not text.
inline std::string fieldText(const nlohmann::json& object, const char* name) {
    const auto found = object.find(name);
    return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

inline void putLittle16(std::uint8_t* at, std::uint32_t value) {
    at[0] = static_cast<std::uint8_t>(value);
    at[1] = static_cast<std::uint8_t>(value >> 8);
}

inline void putLittle32(std::uint8_t* at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        at[i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
}

inline std::uint32_t littleEndian32(const std::uint8_t* at) {
    return at[0] | (at[1] << 8) | (at[2] << 16) | (static_cast<std::uint32_t>(at[3]) << 24);
}

}  // namespace Emulator
