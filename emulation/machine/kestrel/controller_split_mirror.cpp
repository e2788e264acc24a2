// What the controller asks of a join of split-mirror halves (BMIC write 0x5E,
// bBreakUpFlags 2 keeping a primary or a plain split's drive, 14 keeping a
// backup): the flag fits the addressed drive's backup mark, the named drive
// is the addressed drive's own partner (each one's partner signature the
// other's signature, as the controller reports the two records) wherever
// one of them names a partner or is a backup, and a
// mirror of three copies is asked only of a controller that keeps them, with
// two thirds of its drives consumed.

#include "emulation/machine/kestrel/controller_internal.h"

namespace Emulator {

namespace Kestrel {

namespace {

bool keepsThreeCopies(const Model& m) {
    const Bytes identify = identifyFacts(m);
    return (identify[offsetOf("IDENTIFY_CONTROLLER", "pbFeaturesSupported") + 5] & 0x01) != 0;
}

}  // namespace

bool splitMirrorJoinAllowed(const Model& m, const LogicalDrive& carrier, const LogicalDrive& partner,
                            const Bytes& request) {
    const Block kept(Config, reportedConfiguration(m, carrier.number));
    const Block other(Config, reportedConfiguration(m, partner.number));
    const Block asked(Config, request);
    const bool backup = (kept.get("bLogicalDriveProperty") & 0x02) != 0;
    const std::uint64_t flag = asked.get("bBreakUpFlags");
    if ((flag == 14) != backup) {
        return false;
    }
    // Where either half names a partner, or is a backup, the two must name
    // each other; a copy the controller was never told of as a partner (the
    // temporary drive a mirror joins) names none.
    const bool named = kept.get("dwOtherVolumeSignature") != 0 || other.get("dwOtherVolumeSignature") != 0;
    const bool backups = backup || (other.get("bLogicalDriveProperty") & 0x02) != 0;
    if ((named || backups) && (kept.get("dwSignature") != other.get("dwOtherVolumeSignature") ||
                               other.get("dwSignature") != kept.get("dwOtherVolumeSignature"))) {
        return false;
    }
    if (asked.get("wFaultToleranceMode") == 6) {
        const std::uint64_t drives = asked.get("wAssignedDrives");
        return keepsThreeCopies(m) && asked.get("wDrivesConsumedForFaultTolerance") == 2 * drives / 3;
    }
    return true;
}

}  // namespace Kestrel

}  // namespace Emulator

namespace Emulator {

namespace Kestrel {

void inheritCacheSetting(nlohmann::json& state, std::uint16_t from, std::uint16_t to) {
    const auto cache = state.find("cache");
    if (cache == state.end() || !cache->is_object() || !cache->contains("disabledMap") ||
        !(*cache)["disabledMap"].is_string()) {
        return;
    }
    std::string map = (*cache)["disabledMap"].get<std::string>();
    const auto nibbleAt = [](std::uint16_t number) { return 2u * (number / 8u) + (number % 8u < 4u ? 1u : 0u); };
    const auto bitOf = [](std::uint16_t number) { return 1u << (number % 4u); };
    if (nibbleAt(from) >= map.size() || nibbleAt(to) >= map.size()) {
        return;
    }
    const auto value = [&map](std::size_t at) { return static_cast<unsigned>(std::stoul(map.substr(at, 1), nullptr, 16)); };
    const bool disabled = (value(nibbleAt(from)) & bitOf(from)) != 0;
    unsigned target = value(nibbleAt(to));
    target = disabled ? (target | bitOf(to)) : (target & ~bitOf(to));
    static const char* const digits = "0123456789ABCDEF";
    map[nibbleAt(to)] = digits[target & 15u];
    (*cache)["disabledMap"] = map;
}

}  // namespace Kestrel

}  // namespace Emulator
