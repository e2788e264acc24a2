// Drive erases: one 16-bit erase word per physical drive (beyond 128 drives)
// and per logical drive (beyond 32), after the fixed part of the erase state.
// A word's bits 0 to 2 hold the state (1 queued, 2 erasing, 3 completed, 5
// aborted), bits 5 to 7 the pattern; bit 15 marks a logical drive's erase.

#include "emulation/machine/kestrel/controller_internal.h"

#include <algorithm>

namespace Emulator {

namespace Kestrel {

using nlohmann::json;

namespace {

constexpr std::uint16_t kQueued = 1, kErasing = 2, kCompleted = 3;

std::size_t physicalWords(const Model& m) { return m.extendedPhysical() ? m.maxPhysical : 0; }
std::size_t logicalWords(const Model& m) { return m.extendedLogical() ? m.maxLogical : 0; }

bool running(std::uint16_t word) {
    return (word & 7u) == kQueued || (word & 7u) == kErasing;
}

bool anyRunning(const Model& m) {
    return std::any_of(m.drives.begin(), m.drives.end(), [](const PhysicalDrive& d) { return running(d.eraseState); }) ||
           std::any_of(m.logical.begin(), m.logical.end(), [](const auto& e) { return running(e.second.eraseState); });
}

bool inConfiguration(const Model& m, std::uint16_t drive) {
    return std::any_of(m.logical.begin(), m.logical.end(), [&](const auto& entry) {
        const Configuration& c = entry.second.configuration;
        return c.data.count(drive) != 0 || c.spares.count(drive) != 0;
    });
}

// The word a request leaves: a start runs (or waits behind a running
// erase, or is done at once without the hold); a stop ends a running erase
// or a finished one, the drive's word back to 0; a stop of no erase is refused.
bool nextWord(std::uint16_t current, std::uint16_t request, bool hold, bool busy, std::uint16_t& next) {
    const std::uint16_t pattern = request & 0xE0u;
    if ((request & 7u) == 1) {
        if (running(current) || (current & 7u) == kCompleted) {
            return false;  // not again before it is returned to service
        }
        next = static_cast<std::uint16_t>(pattern | (!hold ? kCompleted : busy ? kQueued : kErasing));
        return true;
    }
    if ((request & 7u) == 2) {
        // Stopped or returned to service, the drive has no erase state any
        // more; with no erase at all there is nothing to end.
        next = 0;
        return current != 0;
    }
    return false;
}

}  // namespace

Bytes eraseProgress(const Model& m) {
    const std::size_t fixed = sizeOf("ERASE_STATE");
    const std::size_t physical = physicalWords(m);
    const std::size_t logical = logicalWords(m);
    Block b("ERASE_STATE", (physical + logical) * 2);
    b.set("wMaximumPhysicalDevicesSupported", m.maxPhysical);
    b.set("wMaximumLogicalDevicesSupported", m.maxLogical);
    b.set("dwFixedStructureLength", fixed);
    b.set("dwTotalStructureLength", fixed + (physical + logical) * 2);
    if (physical != 0) {
        b.set("wOffsetToPhysicalDriveEraseState", fixed);
        for (const PhysicalDrive& d : m.drives) {
            writeLE(b.bytes(), fixed + 2u * d.number, 2, d.eraseState);
        }
    }
    if (logical != 0) {
        const std::size_t at = fixed + physical * 2;
        b.set("wOffsetToLogicalDriveEraseState", at);
        for (const auto& [number, ld] : m.logical) {
            writeLE(b.bytes(), at + 2u * number, 2, ld.eraseState);
        }
    }
    return b.bytes();
}

StateChange writeEraseState(const Model& m, const json& state, const BmicCommand& bmic, const ScsiRequest& request) {
    StateChange change;
    const std::size_t fixed = sizeOf("ERASE_STATE");
    const std::size_t physical = physicalWords(m);
    const std::size_t logical = logicalWords(m);
    const std::size_t length = std::min(bmic.asked, request.dataLength);
    if (request.direction != DataDirection::ToDevice || request.data == nullptr ||
        length < fixed + (physical + logical) * 2) {
        change.result = parameterListLength();
        return change;
    }
    change.result = invalidFieldInParameters();
    const Bytes sent(request.data, request.data + length);
    const std::size_t physicalAt = fixed;
    const std::size_t logicalAt = fixed + physical * 2;
    // The arrays must lie where the controller reports them.
    if ((physical != 0 && readLE(sent, offsetOf("ERASE_STATE", "wOffsetToPhysicalDriveEraseState"), 4) != physicalAt) ||
        (logical != 0 && readLE(sent, offsetOf("ERASE_STATE", "wOffsetToLogicalDriveEraseState"), 4) != logicalAt)) {
        return change;
    }
    const bool hold = flagField(state, "eraseHold", "", false);
    bool busy = anyRunning(m);
    auto next = std::make_shared<Model>(m);
    json out = state;
    bool changed = false;
    for (std::size_t i = 0; i < physical; ++i) {
        const auto request16 = static_cast<std::uint16_t>(readLE(sent, physicalAt + 2 * i, 2));
        if (request16 == 0) {
            continue;
        }
        const auto number = static_cast<std::uint16_t>(i);
        const PhysicalDrive* d = m.drive(number);
        std::uint16_t word = 0;
        // A drive that holds a logical drive's data or stands by for one is not erased.
        if (d == nullptr || (request16 & 0x8000u) != 0 ||
            ((request16 & 7u) == 1 && inConfiguration(m, number)) ||
            !nextWord(d->eraseState, request16, hold, busy, word)) {
            return change;
        }
        busy = busy || running(word);
        out["physicalDrives"][d->position]["eraseState"] = word;
        changed = true;
    }
    for (std::size_t i = 0; i < logical; ++i) {
        const auto request16 = static_cast<std::uint16_t>(readLE(sent, logicalAt + 2 * i, 2));
        if (request16 == 0) {
            continue;
        }
        const auto number = static_cast<std::uint16_t>(i);
        auto found = next->logical.find(number);
        std::uint16_t word = 0;
        if (found == next->logical.end() || ((request16 & 7u) == 1 && (request16 & 0x8000u) == 0) ||
            found->second.transforming ||
            !nextWord(found->second.eraseState, static_cast<std::uint16_t>(request16 & 0x7FFFu), hold, busy, word)) {
            return change;
        }
        busy = busy || running(word);
        LogicalDrive& ld = found->second;
        ld.eraseState = word == 0 ? 0 : static_cast<std::uint16_t>(word | 0x8000u);
        if ((word & 7u) == kCompleted) {
            ld.blocks.clear();  // an erased volume reads as zeros
        }
        if (ld.eraseState == 0) {
            ld.entry.erase("eraseState");
        } else {
            ld.entry["eraseState"] = ld.eraseState;
        }
        changed = true;
    }
    change.result = ScsiResult{};
    change.result.transferred = length;
    if (!changed) {
        return change;
    }
    out = rewriteState(out, *next, 0xFFFF, nullptr, next->nextIdentifier);
    try {
        change.model = readModel(out);
    } catch (const ControllerStateError&) {
        change.result = invalidFieldInParameters();
        return change;
    }
    change.state = std::move(out);
    change.result.stateChanged = true;
    return change;
}

}  // namespace Kestrel

}  // namespace Emulator
