#include "emulation/machine/miniport.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "emulation/machine/device_errors.h"
#include "emulation/machine/kestrel/controller_csmi.h"
#include "emulation/machine/kestrel/kestrel_controller.h"
#include "emulation/machine/kestrel/storage_box_chassis.h"

namespace Emulator {

namespace {

constexpr std::uint32_t kHeaderSize = 28;
constexpr std::uint32_t kBodyBeforeData = 120;  // pass-through and driver-control bodies
constexpr char kSignature[8] = {'V', 'R', 'X', 'C', 'I', 'S', 'S', '\0'};
constexpr std::uint8_t kBmicRead = 0x26;
constexpr std::uint8_t kBmicWrite = 0x27;
constexpr std::uint8_t kAccessControlOut = 0x87;

std::uint32_t read32(const std::vector<std::uint8_t>& buffer, std::size_t offset) {
    std::uint32_t value;
    std::memcpy(&value, buffer.data() + offset, 4);
    return value;
}

void write32(std::vector<std::uint8_t>& buffer, std::size_t offset, std::uint32_t value) {
    std::memcpy(buffer.data() + offset, &value, 4);
}

void write16(std::vector<std::uint8_t>& buffer, std::size_t offset, std::uint16_t value) {
    std::memcpy(buffer.data() + offset, &value, 2);
}

// The request as the caller sent it, checked for a header that fits: the
// body the header names must lie inside both buffers.
bool takeRequest(const void* in, std::uint32_t inLength, std::uint32_t outLength, std::vector<std::uint8_t>& buffer) {
    if (in == nullptr || inLength < kHeaderSize) {
        return false;
    }
    buffer.assign(static_cast<const std::uint8_t*>(in), static_cast<const std::uint8_t*>(in) + inLength);
    const std::uint64_t total = static_cast<std::uint64_t>(read32(buffer, 24)) + kHeaderSize;
    return read32(buffer, 0) == kHeaderSize && total <= inLength && total <= outLength;
}

ControlAnswer answerWith(const std::vector<std::uint8_t>& buffer, void* out, std::uint32_t outLength) {
    ControlAnswer answer;
    const std::uint32_t length = std::min<std::uint32_t>(static_cast<std::uint32_t>(buffer.size()), outLength);
    std::memcpy(out, buffer.data(), length);
    answer.ok = true;
    answer.returned = length;
    return answer;
}

ControlAnswer invalid() {
    ControlAnswer answer;
    answer.error = kErrorInvalidParameter;
    return answer;
}

// The controller's "refusedCommands" entry for a BMIC command to the
// controller itself ("0x64"; an encryption sub-command as "0x1E/20", before
// "0x1E"): CHECK CONDITION with the sense key, ASC and ASCQ given, or an
// object {"sense": "052400"} or {"commandStatus": 4}, with "times": N for
// the next N requests only (always without) and "after": N to let the next N
// run before the refusals start. `writable`: the controller's
// entry, where a count goes down (`changed` says so).
bool refusedCommand(const nlohmann::json& controller, nlohmann::json* writable, const ScsiRequest& request,
                    ScsiResult& result, bool& changed) {
    const auto refused = controller.find("refusedCommands");
    if (refused == controller.end() || !refused->is_object() || request.cdbLength < 10 ||
        (request.cdb[0] != 0x26 && request.cdb[0] != 0x27) ||
        !std::all_of(request.lun.begin(), request.lun.end(), [](std::uint8_t b) { return b == 0; })) {
        return false;
    }
    static const char digits[] = "0123456789ABCDEF";
    const std::uint8_t command = request.cdb[6];
    const std::string key = std::string("0x") + digits[command >> 4] + digits[command & 0xF];
    auto entry = refused->end();
    std::string found;
    {
        // "0x1E/16": that encryption sub-command (the whole parameter); "0xC0/1"
        // for another command: that sub-function (the parameter's high half).
        const std::uint32_t sub = (std::uint32_t(request.cdb[2]) << 24) | (std::uint32_t(request.cdb[3]) << 16) |
                                  (std::uint32_t(request.cdb[4]) << 8) | request.cdb[5];
        found = key + "/" + std::to_string(command == 0x1E ? sub : sub >> 16);
        entry = refused->find(found);
    }
    if (entry == refused->end()) {
        // "0x54:3": that command to logical drive 3.
        found = key + ":" + std::to_string(request.cdb[1] | (request.cdb[9] << 8));
        entry = refused->find(found);
    }
    if (entry == refused->end()) {
        found = key;
        entry = refused->find(found);
    }
    if (entry == refused->end()) {
        return false;
    }
    std::string senseText;
    std::uint64_t status = 0;
    if (entry->is_string()) {
        senseText = entry->get<std::string>();
    } else if (entry->is_object()) {
        // "after": N lets the next N such commands run first (a refusal of the
        // n-th one).
        const auto after = entry->find("after");
        if (after != entry->end() && after->is_number_unsigned() && after->get<std::uint64_t>() != 0) {
            if (writable != nullptr) {
                (*writable)["refusedCommands"][found]["after"] = after->get<std::uint64_t>() - 1;
                changed = true;
            }
            return false;
        }
        const auto times = entry->find("times");
        if (times != entry->end()) {
            if (!times->is_number_unsigned() || times->get<std::uint64_t>() == 0) {
                return false;  // counted out
            }
            if (writable == nullptr) {
                return false;  // a counted refusal runs only where it can count
            }
            (*writable)["refusedCommands"][found]["times"] = times->get<std::uint64_t>() - 1;
            changed = true;
        }
        senseText = entry->value("sense", std::string());
        status = entry->value("commandStatus", std::uint64_t{0});
    } else {
        return false;
    }
    result = ScsiResult{};
    if (status != 0) {  // a command status of its own (4: the command is invalid)
        result.commandStatus = static_cast<std::uint16_t>(status);
        return true;
    }
    std::vector<std::uint8_t> sense;
    if (!parseHexBytes(senseText, sense) || sense.size() != 3) {
        return false;
    }
    result.scsiStatus = ScsiStatusCheckCondition;
    result.commandStatus = CommandStatus::TargetStatus;
    result.sense = {0x70, 0, sense[0], 0, 0, 0, 0, 10, 0, 0, 0, 0, sense[1], sense[2], 0, 0, 0, 0};
    return true;
}

}  // namespace

ControlAnswer miniportReturnCode(std::uint32_t returnCode, const void* in, std::uint32_t inLength, void* out,
                                 std::uint32_t outLength) {
    std::vector<std::uint8_t> buffer;
    if (out == nullptr || !takeRequest(in, inLength, outLength, buffer)) {
        return invalid();
    }
    write32(buffer, 20, returnCode);
    return answerWith(buffer, out, outLength);
}

namespace {

// The request on the controller's state; `execute` runs a pass-through
// command on the emulated controller.
template <class Execute>
ControlAnswer answerMiniport(const nlohmann::json& controller, nlohmann::json* writable, const Execute& execute,
                             const void* in, std::uint32_t inLength, void* out, std::uint32_t outLength, bool& changed) {
    std::vector<std::uint8_t> buffer;
    if (out == nullptr || !takeRequest(in, inLength, outLength, buffer)) {
        return invalid();
    }
    const std::uint32_t body = read32(buffer, 24);
    const std::uint32_t code = read32(buffer, 16);
    if (std::memcmp(buffer.data() + 4, kSignature, sizeof(kSignature)) != 0 || body < kBodyBeforeData ||
        (code != 2 && code != 4)) {
        write32(buffer, 20, kMiniportBadRequest);
        return answerWith(buffer, out, outLength);
    }
    if (code == 4) {
        write16(buffer, 52, 0);
        write32(buffer, 20, kMiniportSuccess);
        return answerWith(buffer, out, outLength);
    }
    ScsiRequest request;
    std::memcpy(request.lun.data(), buffer.data() + 28, 8);
    request.cdb = buffer.data() + 40;
    request.cdbLength = std::min<std::size_t>(buffer[38], 16);
    const std::uint32_t direction = read32(buffer, 56);
    request.direction = direction == 1   ? DataDirection::FromDevice
                        : direction == 2 ? DataDirection::ToDevice
                                         : DataDirection::None;
    request.data = buffer.data() + 148;
    request.dataLength = body - kBodyBeforeData;
    ScsiResult result;
    if (controllerStatusCode(controller) != 0) {
        // A locked-up or offline controller answers no command.
        result.scsiStatus = ScsiStatusCheckCondition;
        result.commandStatus = CommandStatus::TargetStatus;
        result.sense = {0x70, 0, 0x02, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x04, 0x00, 0, 0, 0, 0};
    } else if (!refusedCommand(controller, writable, request, result, changed)) {
        result = execute(request);
    }
    buffer[76] = result.scsiStatus;
    write16(buffer, 78, result.commandStatus);
    std::memset(buffer.data() + 92, 0, 40);
    if (!result.sense.empty()) {
        std::memcpy(buffer.data() + 92, result.sense.data(), std::min<std::size_t>(result.sense.size(), 40));
    }
    if (result.stateChanged) {
        changed = true;
    }
    write32(buffer, 20, kMiniportSuccess);
    return answerWith(buffer, out, outLength);
}

}  // namespace

ControlAnswer kestrelMiniport(nlohmann::json& controller, std::uint32_t, const void* in, std::uint32_t inLength,
                              void* out, std::uint32_t outLength, bool& changed) {
    const auto execute = [&controller](const ScsiRequest& request) {
        KestrelController kestrel(controller);
        return kestrel.execute(request);
    };
    return answerMiniport(controller, &controller, execute, in, inLength, out, outLength, changed);
}

ControlAnswer kestrelMiniportOver(nlohmann::json& controller, std::shared_ptr<const KestrelController::Model> model,
                                  const void* in, std::uint32_t inLength, void* out, std::uint32_t outLength,
                                  bool& changed, std::shared_ptr<const KestrelController::Model>* written) {
    if (written != nullptr) {
        written->reset();
    }
    const auto execute = [&controller, &model, written](const ScsiRequest& request) {
        KestrelController kestrel(controller, std::move(model));
        ScsiResult result = kestrel.execute(request);
        if (written != nullptr) {
            *written = kestrel.writtenModel();
        }
        return result;
    };
    return answerMiniport(controller, &controller, execute, in, inLength, out, outLength, changed);
}

ControlAnswer kestrelMiniportReading(const nlohmann::json& controller, const ModelOfState& model, const void* in,
                                     std::uint32_t inLength, void* out, std::uint32_t outLength) {
    const auto execute = [&controller, &model](const ScsiRequest& request) {
        KestrelController kestrel(controller, model());
        return kestrel.execute(request);
    };
    bool changed = false;
    return answerMiniport(controller, nullptr, execute, in, inLength, out, outLength, changed);
}

bool miniportMayChangeState(const void* in, std::uint32_t inLength) {
    if (in == nullptr || inLength < kHeaderSize + kBodyBeforeData) {
        return false;  // refused whatever the state
    }
    const auto* bytes = static_cast<const std::uint8_t*>(in);
    std::uint32_t code = 0;
    std::memcpy(&code, bytes + 16, 4);
    // Only a BMIC write or an ACCESS CONTROL OUT (to a storage box) through
    // the pass-through changes the controller, and the initial-key status
    // read of encryption (0x1E, 7), which moves on.
    if (std::memcmp(bytes + 4, kSignature, sizeof(kSignature)) != 0 || code != 2) {
        return false;
    }
    const std::uint8_t* cdb = bytes + 40;
    const bool keyStatus = cdb[0] == kBmicRead && cdb[6] == 0x1E && cdb[2] == 0 && cdb[3] == 0 && cdb[4] == 0 && cdb[5] == 7;
    const bool lockRequest = cdb[0] == kBmicRead && cdb[6] == 0xD4;  // a storage box's lock moves
    const bool modeSelect = cdb[0] == 0x15;                              // a tape's boot mode
    const bool enclosure = boxChassisMayChange(cdb, bytes[38]);      // a storage box enclosure's record
    const bool writeBuffer = cdb[0] == 0x3B;                             // firmware to a drive or processor
    const bool ataDownload = cdb[0] == 0x85 && cdb[14] == 0x92;          // firmware to a SATA drive
    return cdb[0] == kBmicWrite || cdb[0] == kAccessControlOut || keyStatus || lockRequest || modeSelect ||
           enclosure || writeBuffer || ataDownload;
}

}  // namespace Emulator
