// The firmware area the IPL table fact describes (see system_firmware.h).

#include "emulation/machine/system_firmware.h"

#include <cstring>

#include "emulation/machine/machine.h"

namespace Emulator {

namespace {

using nlohmann::json;

constexpr std::size_t kWindowAt = 0x10000;  // 0xF0000 in the area
constexpr std::size_t kTextsAt = 0x1000;    // from the window's start
constexpr std::size_t kMostEntries = 16;
constexpr std::size_t kLongestText = 64;

const json* iplTableOf(const json& machine) {
    const auto facts = machine.find("facts");
    if (facts == machine.end() || !facts->is_object()) {
        return nullptr;
    }
    const auto table = facts->find("iplTable");
    return table == facts->end() ? nullptr : &*table;
}

unsigned numberIn(const json& entry, const char* name, unsigned maximum, const std::string& path,
                  const std::string& file) {
    const auto found = entry.find(name);
    if (found == entry.end()) {
        return 0;
    }
    if (!found->is_number_unsigned() || found->get<std::uint64_t>() > maximum) {
        throwFieldError(file, path + name, "must be a whole number from 0 to " + std::to_string(maximum));
    }
    return found->get<unsigned>();
}

}  // namespace

void validateIplTable(const json& machine, const std::string& file) {
    const json* table = iplTableOf(machine);
    if (table == nullptr) {
        return;
    }
    if (!table->is_array() || table->size() > kMostEntries) {
        throwFieldError(file, "facts.iplTable", "must be an array of at most 16 entries");
    }
    for (std::size_t i = 0; i < table->size(); ++i) {
        const json& entry = (*table)[i];
        const std::string path = "facts.iplTable[" + std::to_string(i) + "].";
        if (!entry.is_object()) {
            throwFieldError(file, path.substr(0, path.size() - 1), "must be an object");
        }
        numberIn(entry, "type", 255, path, file);
        numberIn(entry, "bus", 255, path, file);
        numberIn(entry, "device", 31, path, file);
        numberIn(entry, "function", 3, path, file);
        const auto text = entry.find("description");
        if (text != entry.end() && (!text->is_string() || text->get<std::string>().size() > kLongestText)) {
            throwFieldError(file, path + "description", "must be text of at most 64 characters");
        }
    }
}

bool systemFirmwareArea(const json& machine, std::vector<std::uint8_t>& area) {
    const json* table = iplTableOf(machine);
    if (table == nullptr || !table->is_array()) {
        return false;
    }
    area.assign(kFirmwareAreaBytes, 0);
    std::uint8_t* window = area.data() + kWindowAt;
    std::memcpy(window, "$IPL", 4);
    std::size_t text = kTextsAt;
    for (std::size_t i = 0; i < table->size() && i < kMostEntries; ++i) {
        const json& entry = (*table)[i];
        std::uint8_t* at = window + 4 + 16 * i;
        const unsigned type = entry.value("type", 0u);
        at[0] = static_cast<std::uint8_t>(type);
        at[1] = 0;
        // A zero type word would end the table: such an entry keeps its place.
        if (type == 0) {
            at[1] = 0x01;
        }
        at[8] = static_cast<std::uint8_t>(text);
        at[9] = static_cast<std::uint8_t>(text >> 8);
        at[10] = static_cast<std::uint8_t>((entry.value("device", 0u) << 3) | (entry.value("function", 0u) & 3));
        at[11] = static_cast<std::uint8_t>(entry.value("bus", 0u));
        const std::string description = entry.value("description", std::string());
        std::memcpy(window + text, description.data(), description.size());
        text += description.size() + 1;
    }
    return true;
}

}  // namespace Emulator
