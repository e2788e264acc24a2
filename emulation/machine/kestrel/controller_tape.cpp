/*
 * Finds the tape that a LUN addresses and applies a boot mode change to it. The command function
 * returns false for a request it does not claim; a claimed one ends either in a parameter error or
 * in a new state with the model read from it, and the state passed in stays as it was.
 */
#include "emulation/machine/kestrel/controller_tape.h"

namespace Emulator {

namespace Kestrel {

namespace {

constexpr std::uint8_t kModeSelect6 = 0x15;
constexpr std::uint8_t kBootModePage = 0x3E;
constexpr std::size_t kHeader = 4;

}  // namespace

const PhysicalDrive* addressedTape(const Model& m, const std::array<std::uint8_t, 8>& lun) {
    std::uint16_t number = 0;
    if (lun[0] != 0 || lun[1] != 0 || lun[2] != 0 || lun[3] != 0 || lun[4] != 0 || lun[5] != 0 ||
        !unitDriveNumber(m, lun, number)) {
        return nullptr;
    }
    const PhysicalDrive* d = m.drive(number);
    return d != nullptr && d->type == DriveType::Tape ? d : nullptr;
}

bool tapeBootModeCommand(const Model&, const nlohmann::json& state, const PhysicalDrive& d,
                         const ScsiRequest& request, StateChange& change) {
    if (d.type != DriveType::Tape || request.cdbLength < 6 || request.cdb[0] != kModeSelect6 ||
        request.direction != DataDirection::ToDevice || request.data == nullptr) {
        return false;
    }
    // The shorter of the two lengths bounds the reads of data below.
    const std::size_t length = std::min<std::size_t>(request.cdb[4], request.dataLength);
    if (length < kHeader) {
        return false;
    }
    // Byte 3 is the length of what lies between header and page: 8 puts the page at 12, so 15
    // bytes are needed.
    const std::size_t page = kHeader + request.data[3];
    if (page + 3 > length || (request.data[page] & 0x3F) != kBootModePage) {
        return false;  // another page: accepted and not kept, as before
    }
    change = StateChange();
    if (d.bootMode.empty() || request.data[page + 1] < 1) {
        change.result = invalidFieldInParameters();
        return true;
    }
    nlohmann::json next = state;
    next["physicalDrives"][d.position]["bootMode"] = (request.data[page + 2] & 0x01) != 0 ? "enabled" : "disabled";
    change.model = readModel(next);
    change.state = std::move(next);
    change.result.transferred = length;
    change.result.stateChanged = true;
    return true;
}

}  // namespace Kestrel

}  // namespace Emulator
