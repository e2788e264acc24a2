/*
 * Answers two management commands of a storage box, the lock request and the one that disables the
 * partner controller, by changing the box's JSON state. answerBoxPeriphery picks them out by
 * opcode and BMIC command byte, lets a refusal configured for the controller come first, and then
 * runs lockManagement or disableOther. The lock belongs to the box as a whole, while a disable is
 * written into the partner's stored redundancy block.
 */
#include "emulation/machine/kestrel/storage_box_periphery.h"

#include <stdexcept>
#include <string>

#include "emulation/machine/kestrel/controller_internal.h"

namespace Emulator {

namespace {

using nlohmann::json;
using namespace Kestrel;

constexpr std::uint32_t kLock = 0x80002400u;
constexpr std::uint32_t kUnlock = 0x80000000u;
constexpr std::uint8_t kActiveBit = 0x04;
constexpr std::uint8_t kOutOfService = 0xFF;

json& writable(json* box) {
    if (box == nullptr) {
        throw std::logic_error("a request that changes the storage box, on a state it may not change");
    }
    return *box;
}

// Gives a result only for a well-formed entry: "052400" becomes sense 05/24/00. A missing entry,
// bad hexadecimal or a length other than three bytes yields nothing, and the command runs as
// usual. The key choice relies on the caller passing no command but 0xD4 or 0x89.
std::optional<ScsiResult> refusal(const json& box, std::size_t position, std::uint8_t command) {
    const json* controllers = optionalMember(box, "controllers");
    if (controllers == nullptr || !controllers->is_array() || position >= controllers->size()) {
        return std::nullopt;
    }
    const json* refused = optionalMember((*controllers)[position], "refusedCommands");
    const std::string key = command == 0xD4 ? "0xD4" : "0x89";
    if (refused == nullptr || !refused->is_object() || !refused->contains(key) || !(*refused)[key].is_string()) {
        return std::nullopt;
    }
    std::vector<std::uint8_t> sense;
    if (!parseHexBytes((*refused)[key].get<std::string>(), sense) || sense.size() != 3) {
        return std::nullopt;
    }
    return checkCondition(sense[0], sense[1], sense[2]);
}

ScsiResult lockManagement(json& box, const ScsiRequest& request) {
    if (request.direction != DataDirection::FromDevice || request.data == nullptr || request.dataLength < 4) {
        return invalidFieldInCdb();
    }
    // The parameter is big-endian in CDB bytes 2 to 5 and the allocation length big-endian in
    // bytes 7 and 8, but the answer goes out little-endian: 8 is sent as 08 00 00 00.
    const std::uint32_t parameter = static_cast<std::uint32_t>(bigEndian(request.cdb + 2, 4));
    if (parameter != kLock && parameter != kUnlock) {
        return invalidFieldInCdb();
    }
    std::uint32_t answer = 0;
    ScsiResult result;
    if (const json* fixed = optionalMember(box, "lockAnswer"); fixed != nullptr && fixed->is_number_unsigned()) {
        answer = fixed->get<std::uint32_t>();
    } else {
        // The state changes only when the lock moves from "none" to "ours" or back. Repeating a
        // lock answers 8 and unlocking a free box answers 2, both without a change.
        const std::string holder = box.value("lock", std::string("none"));
        if (holder == "other") {
            answer = 4;
        } else if (parameter == kLock) {
            answer = holder == "ours" ? 8 : 1;
            if (holder != "ours") {
                box["lock"] = "ours";
                result.stateChanged = true;
            }
        } else if (holder == "ours") {
            answer = 1;
            box["lock"] = "none";
            result.stateChanged = true;
        } else {
            answer = 2;
        }
    }
    Bytes bytes(4, 0);
    writeLE(bytes, 0, 4, answer);
    // The qualified name is needed because the local variable answer hides the function. It builds
    // a new result, so the change flag has to be carried over.
    ScsiResult answered = Kestrel::answer(request, bytes, bigEndian(request.cdb + 7, 2));
    answered.stateChanged = result.stateChanged;
    return answered;
}

ScsiResult disableOther(json& box, std::size_t position, std::size_t controllers, const BoxRedundantBlock& redundant) {
    if (controllers < 2) {
        return invalidFieldInCdb();  // no partner to disable
    }
    const Bytes own = redundant(position);
    const std::uint8_t mode = static_cast<std::uint8_t>(readLE(own, offsetOf("REDUNDANT_CONTROLLER_PARAMETERS", "bCurrentControllerMode"), 1));
    const std::uint8_t status = static_cast<std::uint8_t>(readLE(own, offsetOf("REDUNDANT_CONTROLLER_PARAMETERS", "bControllerStatus"), 1));
    // Either mode bit in 0x18 is enough for the controller to go ahead, whatever its status;
    // without them its own active bit must be set.
    if ((mode & 0x18) == 0 && (status & kActiveBit) == 0) {
        return checkCondition(IllegalRequest, 0x24, 0);  // a standby controller may not
    }
    const std::size_t partner = position == 0 ? 1 : 0;
    Bytes block = redundant(partner);
    const std::size_t statusAt = offsetOf("REDUNDANT_CONTROLLER_PARAMETERS", "bControllerStatus");
    // Clears the one bit and keeps the rest, so a status of 0x07 becomes 0x03.
    writeLE(block, statusAt, 1, readLE(block, statusAt, 1) & ~std::uint64_t{kActiveBit});
    writeLE(block, offsetOf("REDUNDANT_CONTROLLER_PARAMETERS", "bRedundantFailureReason"), 1, kOutOfService);
    // The whole block is stored, not just the two changed bytes. It starts from what the partner
    // answers now, so its other fields stay as they were.
    box["controllers"][partner]["redundantParameters"] = toHex(block.data(), block.size());
    ScsiResult result;
    result.stateChanged = true;
    return result;
}

}  // namespace

std::optional<ScsiResult> answerBoxPeriphery(json* box, std::size_t position, std::size_t controllers,
                                             const BoxRedundantBlock& redundant, const ScsiRequest& request) {
    const std::uint8_t* cdb = request.cdb;
    if (request.cdbLength < 10 || (cdb[0] != 0x26 && cdb[0] != 0x27)) {
        return std::nullopt;
    }
    const bool lock = cdb[0] == 0x26 && cdb[6] == 0xD4;
    const bool disable = cdb[0] == 0x27 && cdb[6] == 0x89;
    if (!lock && !disable) {
        return std::nullopt;
    }
    // Asked for before the refusal check and before the lock is looked at, so even a command that
    // ends up changing nothing throws when box is null.
    json& state = writable(box);
    if (std::optional<ScsiResult> refused = refusal(state, position, cdb[6])) {
        return refused;
    }
    return lock ? lockManagement(state, request) : disableOther(state, position, controllers, redundant);
}

}  // namespace Emulator
