/*
 * Checks a written maintenance page and turns it into a changed copy of the controller's state,
 * and does the way back for the flag bytes. setMaintenance cuts the per-drive flags out of the
 * page and stores them as hexadecimal text, which layIdentifyFlags parses and copies over a page.
 * Both take the size of the flags from windowBytes, so they must go on sharing it for stored text
 * to be accepted again.
 */
#include "emulation/machine/kestrel/controller_blink.h"

#include <algorithm>

namespace Emulator {

namespace Kestrel {

namespace {

using nlohmann::json;

constexpr std::size_t kMaintenanceFixed = 512;
constexpr std::size_t kFlagBytes = 256;
constexpr std::size_t kDefaultExtendedOffset = 512;

std::size_t windowBytes(const Model& m) {
    return m.extendedPhysical() ? m.maxPhysical : kFlagBytes;
}

}  // namespace

void layIdentifyFlags(const json& period, const Model& m, Bytes& page, std::size_t at) {
    const json* flags = optionalMember(period, "flags");
    if (flags == nullptr) {
        return;
    }
    const std::size_t size = windowBytes(m);
    Bytes bytes;
    // Each byte takes two digits, so 256 flag bytes need 512. The test against the page's end
    // keeps the copy below from writing past it.
    if (!flags->is_string() || !parseHexBytes(flags->get<std::string>(), bytes) || bytes.size() != size ||
        at + size > page.size()) {
        stateError("identifyPeriod.flags", "must be " + std::to_string(2 * size) + " hexadecimal digits");
    }
    std::copy(bytes.begin(), bytes.end(), page.begin() + at);
}

StateChange setMaintenance(const Model& m, const json& state, const BmicCommand& bmic, const ScsiRequest& request) {
    StateChange change;
    // The shorter of the command's length and the buffer's counts, so the copy of the page never
    // reads past the data sent.
    const std::size_t length = std::min<std::size_t>(bmic.asked, request.dataLength);
    if (request.direction != DataDirection::ToDevice || request.data == nullptr || bmic.block != 0 ||
        bmic.unit != 0 || length < kMaintenanceFixed) {
        change.result = invalidFieldInCdb();
        return change;
    }
    const Bytes page(request.data, request.data + length);
    const json* before = optionalMember(state, "identifyPeriod");
    std::size_t at = offsetOf("MAINTENANCE_OPERATION", "pbMaintenanceFlags");
    std::uint64_t extendedOffset = 0;
    if (m.extendedPhysical()) {
        extendedOffset = before != nullptr && before->is_object()
                             ? before->value("extendedOffset", std::uint64_t{kDefaultExtendedOffset})
                             : kDefaultExtendedOffset;
        // The page has to name the offset the controller already uses, and the flags must end
        // inside it: offset 512 with 1024 drives needs at least 1536 bytes.
        const std::uint64_t written = readLE(page, offsetOf("MAINTENANCE_OPERATION", "wOffsetToExtendedMaintenanceFlags"), 2);
        if (written != extendedOffset || extendedOffset + m.maxPhysical > length) {
            change.result = invalidFieldInParameters();
            return change;
        }
        at = extendedOffset;
    }
    json period{{"duration", readLE(page, offsetOf("MAINTENANCE_OPERATION", "dwDuration"), 4)},
                {"elapsed", readLE(page, offsetOf("MAINTENANCE_OPERATION", "dwElapsed"), 4)},
                {"flags", toHex(page.data() + at, windowBytes(m))}};
    if (m.extendedPhysical()) {
        period["extendedOffset"] = extendedOffset;
    }
    json next = state;
    next["identifyPeriod"] = period;
    // The model is read from the new state before that state is moved into the change, so the two
    // describe the same controller.
    change.model = readModel(next);
    change.state = std::move(next);
    change.result.transferred = length;
    change.result.stateChanged = true;
    return change;
}

}  // namespace Kestrel

}  // namespace Emulator
