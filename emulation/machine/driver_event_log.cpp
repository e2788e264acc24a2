/*
 * Keeps a controller's driver event log as a ring of entries in the JSON machine and shows it as
 * registry values. appendDriverEvent writes an event as hexadecimal text into the slot at
 * "nextIndex" and moves that index on; addDriverEventLogKeys later decodes the same entries into
 * binary values under the driver's Logs key. validateDriverEventLog holds a log from a machine
 * file to the limits that both rely on.
 */
#include "emulation/machine/driver_event_log.h"

#include <cstdio>
#include <vector>

#include "emulation/machine/kestrel/kestrel_controller.h"
#include "emulation/machine/machine.h"
#include "emulation/machine/machine_model.h"

namespace Emulator {

namespace {

using nlohmann::json;

const char* const kLogsPath = "System\\CurrentControlSet\\Services\\VrxCissE\\Logs";
constexpr std::uint32_t kDefaultWrapBoundary = 16;
constexpr std::uint32_t kMaxWrapBoundary = 1000;
constexpr std::size_t kMaxEntryBytes = 512;

// A missing, negative or non-numeric field yields the fallback. The range is not tested here;
// checkNumber does that.
std::uint32_t numberOr(const json& log, const char* name, std::uint32_t fallback) {
    const auto found = log.find(name);
    return found != log.end() && found->is_number_unsigned() ? found->get<std::uint32_t>() : fallback;
}

// An absent field passes, as numberOr supplies its default. `path` must end in a dot, because the
// name is appended directly.
void checkNumber(const json& log, const char* name, const std::string& path, const std::string& file,
                 std::uint64_t least, std::uint64_t most) {
    const auto found = log.find(name);
    if (found == log.end()) {
        return;
    }
    if (!found->is_number_unsigned() || found->get<std::uint64_t>() < least || found->get<std::uint64_t>() > most) {
        throwFieldError(file, path + name,
                        "must be a whole number from " + std::to_string(least) + " to " + std::to_string(most));
    }
}

std::string hexOf(const std::vector<std::uint8_t>& bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    for (std::uint8_t byte : bytes) {
        text += digits[byte >> 4];
        text += digits[byte & 0x0F];
    }
    return text;
}

RegistryValue number(std::uint32_t value) {
    RegistryValue result;
    result.isNumber = true;
    result.number = value;
    return result;
}

bool extrasGiveTheLogs(const json& machine) {
    const auto extra = machine.find("registry");
    if (extra == machine.end() || !extra->is_object()) {
        return false;
    }
    const std::string logs = lowerCase(kLogsPath);
    for (const auto& entry : extra->items()) {
        const std::string key = lowerCase(entry.key());
        // The character after the prefix must be a backslash or the end, so "...\Logs\VRXCISSE00"
        // matches and "...\Logs2" does not. The size test comes first to keep the index within the
        // key.
        if (key.compare(0, logs.size(), logs) == 0 && (key.size() == logs.size() || key[logs.size()] == '\\')) {
            return true;
        }
    }
    return false;
}

}  // namespace

void appendDriverEvent(json& controller, DriverEvent event, std::uint16_t unit) {
    json& log = controller["eventLog"];
    if (!log.is_object()) {
        log = json::object();
    }
    const std::uint32_t wrap = numberOr(log, "wrapBoundary", kDefaultWrapBoundary);
    std::uint32_t index = numberOr(log, "nextIndex", 0);
    // An index outside the ring restarts at slot 0, and so does a ring of size 0, which is stored
    // below with the default size.
    if (wrap == 0 || index >= wrap) {
        index = 0;
    }
    // Wraps as the driver's 32-bit counter does.
    const std::uint32_t count = numberOr(log, "eventCount", 0) + 1u;
    const std::uint16_t code = static_cast<std::uint16_t>(event);
    // Eight bytes, low byte first: code, unit, count. Unit 5 with count 258 (0x102) ends in 0500
    // 02010000.
    const std::vector<std::uint8_t> entry = {
        static_cast<std::uint8_t>(code), static_cast<std::uint8_t>(code >> 8),
        static_cast<std::uint8_t>(unit), static_cast<std::uint8_t>(unit >> 8),
        static_cast<std::uint8_t>(count), static_cast<std::uint8_t>(count >> 8),
        static_cast<std::uint8_t>(count >> 16), static_cast<std::uint8_t>(count >> 24)};
    json& entries = log["entries"];
    if (!entries.is_array()) {
        entries = json::array();
    }
    // Pads with text up to the slot, because operator[] past the end would fill the gap with
    // nulls, which validateDriverEventLog rejects.
    while (entries.size() <= index) {
        entries.push_back("");
    }
    entries[index] = hexOf(entry);
    // Must be stored before the next line, which reads it back. With a boundary of 16, index 15 is
    // followed by 0 and index 3 by 4.
    log["wrapBoundary"] = wrap == 0 ? kDefaultWrapBoundary : wrap;
    log["nextIndex"] = index + 1 == log["wrapBoundary"].get<std::uint32_t>() ? 0u : index + 1;
    log["eventCount"] = count;
}

void validateDriverEventLog(const json& controller, const std::string& path, const std::string& file) {
    const auto found = controller.find("eventLog");
    if (found == controller.end()) {
        return;
    }
    const std::string prefix = path + "eventLog.";
    if (!found->is_object()) {
        throwFieldError(file, path + "eventLog", "must be an object");
    }
    const json& log = *found;
    // Checked first because the other limits depend on it: a boundary of at least 1 keeps `wrap -
    // 1` from underflowing. The default of 16 allows a "nextIndex" of 0 to 15.
    checkNumber(log, "wrapBoundary", prefix, file, 1, kMaxWrapBoundary);
    const std::uint32_t wrap = numberOr(log, "wrapBoundary", kDefaultWrapBoundary);
    checkNumber(log, "eventCount", prefix, file, 0, 0xFFFFFFFFu);
    checkNumber(log, "nextIndex", prefix, file, 0, wrap - 1);
    const auto entries = log.find("entries");
    if (entries == log.end()) {
        return;
    }
    if (!entries->is_array() || entries->size() > wrap) {
        throwFieldError(file, prefix + "entries", "must be an array of at most wrapBoundary entries");
    }
    for (std::size_t i = 0; i < entries->size(); ++i) {
        std::vector<std::uint8_t> bytes;
        const json& entry = (*entries)[i];
        if (!entry.is_string() || !parseHexBytes(entry.get<std::string>(), bytes) || bytes.size() > kMaxEntryBytes) {
            throwFieldError(file, prefix + "entries[" + std::to_string(i) + "]",
                            "must be hexadecimal text of at most 512 bytes");
        }
    }
}

void addDriverEventLogKeys(RegistryKey& root, const json& machine) {
    // Logs keys given in the machine's "registry" section replace the generated ones entirely; the
    // two are not merged.
    if (extrasGiveTheLogs(machine)) {
        return;
    }
    const auto controllers = machine.find("controllers");
    RegistryKey& logs = root.childOrNew("SYSTEM")
                            .childOrNew("CurrentControlSet")
                            .childOrNew("Services")
                            .childOrNew("VrxCissE")
                            .childOrNew("Logs");
    std::uint32_t count = 0;
    for (const ControllerView& view : controllerViews(machine)) {
        // `controllers` is tested here because it is dereferenced just below.
        if (!view.present || lowerCase(view.driverName) != "vrxcisse" || controllers == machine.end()) {
            continue;
        }
        const json& controller = (*controllers)[view.position];
        // A named object, so that `log` can refer to it for the whole pass; a controller without a
        // log still gets its key, with zeros and the default boundary.
        const json empty = json::object();
        const auto found = controller.find("eventLog");
        const json& log = found != controller.end() && found->is_object() ? *found : empty;
        char name[32];
        // Port 0 gives VRXCISSE00; a port above 99 simply gets more digits.
        std::snprintf(name, sizeof(name), "VRXCISSE%02u", view.port);
        RegistryKey& key = logs.childOrNew(name);
        key.values["scsiportnumber"] = number(view.port);
        key.values["currentfifoindex"] = number(numberOr(log, "nextIndex", 0));
        key.values["eventcount"] = number(numberOr(log, "eventCount", 0));
        key.values["wrapboundary"] = number(numberOr(log, "wrapBoundary", kDefaultWrapBoundary));
        key.values["fcboxcount"] = number(0);
        const auto entries = log.find("entries");
        if (entries != log.end() && entries->is_array()) {
            for (std::size_t i = 0; i < entries->size(); ++i) {
                std::vector<std::uint8_t> bytes;
                // A skipped entry leaves a gap in the numbering, since the value's name uses the
                // slot: with slot 1 unusable, eventdatabuffer00 is followed by eventdatabuffer02.
                if (!(*entries)[i].is_string() || !parseHexBytes((*entries)[i].get<std::string>(), bytes) ||
                    bytes.empty()) {
                    continue;
                }
                char entryName[32];
                // The remainder holds the number to four digits, so the name fits the buffer.
                std::snprintf(entryName, sizeof(entryName), "eventdatabuffer%02u", static_cast<unsigned>(i % 10000));
                RegistryValue value;
                value.isBinary = true;
                value.text.assign(bytes.begin(), bytes.end());
                key.values[entryName] = value;
            }
        }
        ++count;
    }
    // Counts the controllers given a key above, not all those in the machine; with none, the Logs
    // key still exists and holds 0.
    logs.values["arraycontrollercount"] = number(count);
}

}  // namespace Emulator
