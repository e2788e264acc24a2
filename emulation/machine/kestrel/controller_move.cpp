// A logical drive moved in place (0x54) onto unassigned drives only, off an
// array that keeps other logical drives: it leaves for a new array of those
// drives rather than widening its own.

#include "emulation/machine/kestrel/controller_internal.h"

#include <algorithm>

namespace Emulator {

namespace Kestrel {

using nlohmann::json;

std::size_t arrayForMovedDrive(const Model& m, const LogicalDrive& ld, const Configuration& c, std::size_t target,
                               json& arrays) {
    if (target != ld.array) return target;
    const bool othersStay = std::any_of(m.logical.begin(), m.logical.end(), [&](const auto& e) {
        return e.first != ld.number && e.second.array == ld.array;
    });
    const bool allNew = std::none_of(c.data.begin(), c.data.end(), [&](std::uint16_t d) {
        return std::any_of(m.logical.begin(), m.logical.end(), [&](const auto& e) {
            return e.second.array == ld.array && e.second.configuration.data.count(d) != 0;
        });
    });
    if (!othersStay || !allNew) return target;
    arrays.push_back(json{{"physicalDrives", json::array()}, {"logicalDrives", json::array()}});
    return arrays.size() - 1;
}

}  // namespace Kestrel

}  // namespace Emulator
