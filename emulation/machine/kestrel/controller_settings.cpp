// The settings a controller keeps: its parameter block, the split of its
// cache, the surface-analysis status and delay, the MNP delay and the cache
// disable switch. Each accepted write is kept in the controller's entry:
//
//   "parameters"   string  the CONTROLLER_PARAMETERS block last written (0x63),
//                          512 bytes in hexadecimal; 0x64 answers it as it is.
//                          Absent: a derived block with the "0x64" patches.
//   "cache"        object  beside "totalMemoryMiB" and "readPercent":
//       "readSize", "writeSize"  the split last written (0xC0), in the units
//                                of the cache answer; readPercent follows it
//       "configurationFlags"     bits 1 and 2 of bCacheConfigurationFlags (0)
//       "disabled"               the cache was disabled by 0xC2 (false)
//   "surface"      object
//       "settingsOffset"  offset of the surface-analysis settings block in the
//                         1536-byte status (0: the controller has none)
//       "status"          the status last written (0x60 parameter 1), in
//                         hexadecimal; 0x70 answers it as it is
//   "mnpDelay"     number  the MNP delay last written (0x62), 0 to 1440
//
// The clear-configuration command (0x6E) is known only where the identify
// answer claims it: action 1 removes every array and logical drive, action 2
// clears the metadata of one drive no logical drive uses.
//
// A refused write answers CHECK CONDITION, invalid field in parameter list,
// and changes nothing.

#include "emulation/machine/kestrel/controller_internal.h"

#include <algorithm>
#include <functional>

namespace Emulator {

namespace Kestrel {

using nlohmann::json;

namespace {

constexpr std::size_t kParametersSize = 512;
constexpr std::size_t kSurfaceSize = 1536;
constexpr std::uint16_t kLongestSurfaceDelay = 300;
constexpr std::uint16_t kLongestMnpDelay = 1440;

Bytes hexField(const json& object, const char* name, const std::string& path, std::size_t exact) {
    const json* value = optionalMember(object, name);
    if (value == nullptr) {
        return Bytes();
    }
    Bytes bytes;
    if (!value->is_string() || !parseHexBytes(value->get<std::string>(), bytes) || bytes.size() != exact) {
        stateError(path + name, "must be " + std::to_string(exact) + " bytes in hexadecimal");
    }
    return bytes;
}

// The bytes a write carries; null when it carries none.
const std::uint8_t* written(const BmicCommand& bmic, const ScsiRequest& request, std::size_t& length) {
    length = std::min(bmic.asked, request.dataLength);
    if (request.direction != DataDirection::ToDevice || request.data == nullptr) {
        length = 0;
        return nullptr;
    }
    return request.data;
}

// The state after `change`, with its model; a state the model refuses
// changes nothing. A change of the settings alone (`before`: the model of
// `state`) has only them read again.
StateChange changed(const json& state, const std::function<void(json&)>& change, std::size_t length,
                    const Model* before = nullptr) {
    StateChange result;
    try {
        if (before != nullptr) {
            // The settings alone are copied and changed.
            json settings = json::object();
            for (const char* name : {"cache", "parameters", "surface", "mnpDelay"}) {
                if (const json* value = optionalMember(state, name)) {
                    settings[name] = *value;
                }
            }
            change(settings);
            result.model = readSettingsOver(*before, state, settings);
            if (result.model != nullptr) {
                result.state = std::move(settings);
                result.members = true;
                result.result.transferred = length;
                result.result.stateChanged = true;
                return result;
            }
        }
    } catch (const ControllerStateError&) {
        result.result = invalidFieldInParameters();
        return result;
    }
    json next = state;
    change(next);
    try {
        result.model = readModel(next);
    } catch (const ControllerStateError&) {
        result.result = invalidFieldInParameters();
        return result;
    }
    result.state = std::move(next);
    result.result.transferred = length;
    result.result.stateChanged = true;
    return result;
}

StateChange refused() {
    StateChange result;
    result.result = invalidFieldInParameters();
    return result;
}

bool allZero(const std::uint8_t* bytes, std::size_t length) {
    return std::all_of(bytes, bytes + length, [](std::uint8_t b) { return b == 0; });
}

// A boot LUN may be cleared or name one of the controller's logical drives.
bool bootLunAllowed(const Model& m, const std::uint8_t* lun) {
    if (allZero(lun, 16)) {
        return true;
    }
    return std::any_of(m.logical.begin(), m.logical.end(), [&](const auto& entry) {
        return std::equal(entry.second.identifier.begin(), entry.second.identifier.end(), lun);
    });
}

}  // namespace

void readSettings(const json& state, Model& m) {
    m.parameters = hexField(state, "parameters", "", kParametersSize);
    if (const json* cache = optionalMember(state, "cache")) {
        const json* read = optionalMember(*cache, "readSize");
        const json* write = optionalMember(*cache, "writeSize");
        if ((read == nullptr) != (write == nullptr)) {
            stateError("cache.readSize", "and cache.writeSize must be given together");
        }
        if (read != nullptr) {
            m.cacheSplit = true;
            m.cacheReadSize = static_cast<std::uint16_t>(unsignedField(*cache, "readSize", "cache.", 0, 0, 0xFFFF));
            m.cacheWriteSize = static_cast<std::uint16_t>(unsignedField(*cache, "writeSize", "cache.", 0, 0, 0xFFFF));
            if (static_cast<std::uint32_t>(m.cacheReadSize) + m.cacheWriteSize > m.cacheMiB) {
                stateError("cache.readSize", "and cache.writeSize together exceed totalMemoryMiB");
            }
        }
        m.cacheConfigurationFlags =
            static_cast<std::uint8_t>(unsignedField(*cache, "configurationFlags", "cache.", 0, 0, 0x06) & 0x06);
        m.cacheDisabled = flagField(*cache, "disabled", "cache.", false);
    }
    if (const json* surface = optionalMember(state, "surface")) {
        if (!surface->is_object()) {
            stateError("surface", "must be an object");
        }
        m.surfaceSettingsOffset = static_cast<std::uint32_t>(unsignedField(
            *surface, "settingsOffset", "surface.", 0, 0, kSurfaceSize - sizeOf("SURFACE_ANALYSIS_SETTINGS")));
        m.surfaceStatus = hexField(*surface, "status", "surface.", kSurfaceSize);
    }
    m.mnpDelaySet = optionalMember(state, "mnpDelay") != nullptr;
    m.mnpDelay = static_cast<std::uint16_t>(unsignedField(state, "mnpDelay", "", 0, 0, kLongestMnpDelay));
}

Bytes controllerParameters(const Model& m) {
    if (!m.parameters.empty()) {
        return m.parameters;
    }
    Block b("CONTROLLER_PARAMETERS", 0);
    b.set("dwTotalStructureLength", b.bytes().size());
    return patched(m, "0x64", b.bytes());
}

Bytes surfaceStatus(const Model& m) {
    if (!m.surfaceStatus.empty()) {
        return m.surfaceStatus;
    }
    Block b("SURFACE_STATUS", 0);
    b.set("dwTotalStructureLength", b.bytes().size());
    b.set("dwOffsetToControllerSurfaceAnalysis", m.surfaceSettingsOffset);
    return patched(m, "0x70", b.bytes());
}

StateChange writeControllerParameters(const Model& m, const json& state, const BmicCommand& bmic,
                                      const ScsiRequest& request) {
    std::size_t length = 0;
    const std::uint8_t* data = written(bmic, request, length);
    if (data == nullptr || length < kParametersSize) {
        return refused();
    }
    const Bytes before = controllerParameters(m);
    const std::size_t nvram = offsetOf("CONTROLLER_PARAMETERS", "bNVRAMFlags");
    const std::uint8_t newlySet = static_cast<std::uint8_t>(data[nvram] & 0x0C & ~before[nvram]);
    if (newlySet != 0 && !m.logical.empty()) {
        return refused();  // HBA mode while logical drives exist
    }
    for (const char* lun : {"sPrimaryBootLUN", "sSecondaryBootLUN"}) {
        const std::size_t at = offsetOf("CONTROLLER_PARAMETERS", lun);
        if (!std::equal(data + at, data + at + 16, before.begin() + at) && !bootLunAllowed(m, data + at)) {
            return refused();
        }
    }
    const std::string hex = toHex(data, kParametersSize);
    return changed(state, [&](json& next) { next["parameters"] = hex; }, length, &m);
}

StateChange writeCacheSplit(const Model& m, const json& state, const BmicCommand& bmic, const ScsiRequest& request,
                            const std::function<void(json&)>& also) {
    std::size_t length = 0;
    const std::uint8_t* data = written(bmic, request, length);
    if (data == nullptr || length < sizeOf("CACHE_CONFIG_STATUS")) {
        return refused();
    }
    const Bytes block(data, data + length);
    const std::uint64_t read = readLE(block, offsetOf("CACHE_CONFIG_STATUS", "wReadCacheSize"), 2);
    const std::uint64_t write = readLE(block, offsetOf("CACHE_CONFIG_STATUS", "wWriteCacheSize"), 2);
    if (read + write > m.cacheMiB) {
        return refused();
    }
    const std::uint64_t flags = readLE(block, offsetOf("CACHE_CONFIG_STATUS", "bCacheConfigurationFlags"), 1) & 0x06;
    const std::uint64_t percent = m.cacheMiB == 0 ? m.readPercent : (read * 100 + m.cacheMiB / 2) / m.cacheMiB;
    return changed(
        state,
        [&](json& next) {
            json& cache = next["cache"];
            if (!cache.is_object()) cache = json::object();
            cache["readSize"] = read;
            cache["writeSize"] = write;
            cache["readPercent"] = std::min<std::uint64_t>(percent, 100);
            cache["configurationFlags"] = flags;
            if (also) also(next);
        },
        length, &m);
}

StateChange writeSurface(const Model& m, const json& state, const BmicCommand& bmic, const ScsiRequest& request) {
    std::size_t length = 0;
    const std::uint8_t* data = written(bmic, request, length);
    if (data == nullptr) {
        return refused();
    }
    Bytes status = surfaceStatus(m);
    if (bmic.block == 1) {
        if (length != status.size()) {
            return refused();
        }
        status.assign(data, data + length);
    } else if (bmic.block == 0) {
        if (length < sizeOf("SURFACE_DELAY")) {
            return refused();
        }
        const std::uint64_t delay = readLE(Bytes(data, data + 2), 0, 2);
        if (delay > kLongestSurfaceDelay) {
            return refused();
        }
        writeLE(status, offsetOf("SURFACE_STATUS", "wSurfaceDelay"), 2, delay);
    } else {
        StateChange unknown;
        unknown.result = invalidFieldInCdb();
        return unknown;
    }
    const std::string hex = toHex(status.data(), status.size());
    return changed(
        state,
        [&](json& next) {
            json& surface = next["surface"];
            if (!surface.is_object()) surface = json::object();
            surface["status"] = hex;
        },
        length, &m);
}

StateChange writeMnpDelay(const Model& m, const json& state, const BmicCommand& bmic, const ScsiRequest& request) {
    std::size_t length = 0;
    const std::uint8_t* data = written(bmic, request, length);
    if (data == nullptr || length < sizeOf("MNP_DELAY")) {
        return refused();
    }
    const std::uint64_t delay = readLE(Bytes(data, data + 2), 0, 2);
    if (delay > kLongestMnpDelay) {
        return refused();
    }
    return changed(state, [&](json& next) { next["mnpDelay"] = delay; }, length, &m);
}

StateChange flushDisableCache(const Model& m, const json& state, const BmicCommand& bmic, const ScsiRequest& request) {
    std::size_t length = 0;
    const std::uint8_t* data = written(bmic, request, length);
    if (data == nullptr || length < sizeOf("FLUSH_DISABLE_CACHE")) {
        return refused();
    }
    const std::uint64_t flag = readLE(Bytes(data, data + 2), 0, 2);
    if (flag > 1) {
        return refused();
    }
    if (flag == 0 || m.cacheDisabled) {
        StateChange flushed;  // the cache is written back; nothing the controller keeps changes
        flushed.result.transferred = length;
        return flushed;
    }
    return changed(
        state,
        [](json& next) {
            json& cache = next["cache"];
            if (!cache.is_object()) cache = json::object();
            cache["disabled"] = true;
        },
        length, &m);
}

StateChange clearConfiguration(const Model& m, const json& state, const BmicCommand& bmic, const ScsiRequest& request) {
    // Only a controller whose identify answer claims the command (bit 3 of the
    // extra flags at 286) knows it.
    const Bytes identify = identifyFacts(m);
    if ((readLE(identify, 286, 4) & 0x08) == 0) {
        StateChange unknown;
        unknown.result = invalidBmicCommand();
        return unknown;
    }
    std::size_t length = 0;
    const std::uint8_t* data = written(bmic, request, length);
    if (data == nullptr || length < sizeOf("CLEAR_CONTROLLER_CONFIG")) {
        return refused();
    }
    const Bytes block(data, data + 8);
    const std::uint64_t action = readLE(block, 0, 4);
    if (action == 1) {
        return changed(state, [](json& next) { next["arrays"] = json::array(); }, length);
    }
    if (action != 2) {
        return refused();
    }
    // One drive's configuration metadata: a drive the configuration uses
    // would lose its place, so only a free drive is cleared; it keeps
    // nothing this controller records.
    const std::uint64_t number = readLE(block, 4, 4);
    const bool inUse = std::any_of(m.logical.begin(), m.logical.end(), [&](const auto& entry) {
        const Configuration& c = entry.second.configuration;
        return c.data.count(static_cast<std::uint16_t>(number)) != 0 || c.spares.count(static_cast<std::uint16_t>(number)) != 0;
    });
    if (number > 0xFFFF || m.drive(static_cast<std::uint16_t>(number)) == nullptr || inUse) {
        return refused();
    }
    StateChange cleared;
    cleared.result.transferred = length;
    return cleared;
}

}  // namespace Kestrel

}  // namespace Emulator
