// The controller's firmware banks, its background activity and the firmware
// download (see controller_firmware.h).

#include "emulation/machine/kestrel/controller_firmware.h"

#include <chrono>
#include <map>
#include <mutex>
#include <string>

#include "emulation/machine/firmware_image.h"
#include "emulation/machine/kestrel/controller_internal.h"

namespace Emulator {

namespace {

using nlohmann::json;
using Kestrel::Model;

// Length of every download chunk but the last, which may be shorter; 0xD2 refuses other sizes.
constexpr std::size_t kChunkSize = 16384;
constexpr std::uint64_t kLongestReset = 600000;

std::uint64_t steadyMilliseconds() {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::steady_clock::now().time_since_epoch())
                                          .count());
}

// Never null, as setControllerClock puts the steady clock back for a null argument, so callers
// need no check.
ControllerClock g_clock = &steadyMilliseconds;

// What a controller holds in RAM, by serial number.
struct ControllerRam {
    // Chunks joined in order; 0xF7 uses them only while collecting is set.
    std::vector<std::uint8_t> collected;
    bool collecting = false;
    std::uint32_t count = 0;  // n of the chunks being collected
    std::uint32_t next = 0;   // the chunk expected next
    // Controller clock value, in milliseconds, from which the controller is ready; the default 0
    // never lies in the future.
    std::uint64_t readyAt = 0;
};

// Must be held for every use of ramOf(). The mutex is not recursive, so a holder must not call
// controllerNotReady, which locks it too.
std::mutex& ramLock() {
    static std::mutex lock;
    return lock;
}

// Kept in the process and not in the JSON state, so a half-done download or a running reset is
// never written to the state.
std::map<std::string, ControllerRam>& ramOf() {
    static std::map<std::string, ControllerRam> ram;
    return ram;
}

// Puts the value into sense bytes 3 to 6, high byte first: 0x0102 gives 0, 0, 1, 2.
ScsiResult withInformation(ScsiResult result, std::uint32_t information) {
    result.sense[0] = 0xF0;  // INFORMATION valid
    result.sense[3] = static_cast<std::uint8_t>(information >> 24);
    result.sense[4] = static_cast<std::uint8_t>(information >> 16);
    result.sense[5] = static_cast<std::uint8_t>(information >> 8);
    result.sense[6] = static_cast<std::uint8_t>(information);
    return result;
}

json bankJson(const Kestrel::FirmwareBank& bank) {
    return json{{"version", bank.version}, {"target", bank.target}, {"intact", bank.intact}};
}

// The "firmware" object the model describes.
json firmwareJson(const Model& m) {
    // Writes out every field, also those readFirmware had filled in by default, under the same
    // keys it reads. After a first change both banks thus have their own version and no longer
    // depend on the default.
    const Kestrel::ControllerFirmware& f = m.firmwareBanks;
    return json{{"banks", json::array({bankJson(f.banks[0]), bankJson(f.banks[1])})},
                {"runningBank", f.runningBank},
                {"bootBank", f.bootBank},
                {"recoveryRom", f.recoveryRom},
                {"backgroundActivity", f.paused ? "paused" : "running"},
                {"hotPlugFlag", f.hotPlugFlag},
                {"resetMilliseconds", f.resetMilliseconds}};
}

// The state after `change` to the firmware the model holds, with its model.
template <class Change>
Kestrel::StateChange changedFirmware(const Model& m, const json& state, const Change& change) {
    // Edits a copy of the model, writes its firmware into a copy of the state and reads that back
    // as the new model. Callers can test model for null: it is set together with state, and a
    // refusal leaves both unset.
    Kestrel::StateChange result;
    auto copy = std::make_unique<Model>(m);
    change(copy->firmwareBanks);
    json next = state;
    next["firmware"] = firmwareJson(*copy);
    // The reported version follows the running bank, so flashing or selecting the other bank
    // leaves it alone until boot() switches.
    if (copy->firmwareBanks.runningBank != m.firmwareBanks.runningBank) {
        next["firmwareVersion"] = copy->firmwareBanks.banks[copy->firmwareBanks.runningBank].version;
    }
    try {
        // Reading back puts the changed values through the same checks as a loaded state.
        result.model = Kestrel::readModel(next);
    } catch (const ControllerStateError&) {
        result.result = Kestrel::invalidFieldInParameters();
        return result;
    }
    result.state = std::move(next);
    result.result.stateChanged = true;
    return result;
}

// Boots the selected bank when its image passes, else keeps the running one.
void boot(Kestrel::ControllerFirmware& f, const std::string& target) {
    // With bank 0 running and bank 1 selected but not intact, the selection falls back to 0 and
    // bank 0 keeps running; with a good bank 1, both indexes become 1.
    const Kestrel::FirmwareBank& selected = f.banks[f.bootBank];
    if (selected.intact && selected.target == target) {
        f.runningBank = f.bootBank;
    } else {
        f.bootBank = f.runningBank;
    }
    // A pause does not outlive a boot; hotPlugFlag is left as it was.
    f.paused = false;
}

}  // namespace

void setControllerClock(ControllerClock clock) { g_clock = clock != nullptr ? clock : &steadyMilliseconds; }

namespace Kestrel {

std::uint64_t controllerClock() { return g_clock(); }

}  // namespace Kestrel

void restartMachineControllers(json& machine) {
    auto controllers = machine.find("controllers");
    if (controllers != machine.end() && controllers->is_array()) {
        for (json& controller : *controllers) {
            const std::unique_ptr<Model> m = Kestrel::readModel(controller);
            const std::string target = controllerFirmwareTarget(m->boardId);
            Kestrel::StateChange change =
                changedFirmware(*m, controller, [&target](Kestrel::ControllerFirmware& f) { boot(f, target); });
            // When the change is refused, the controller keeps its former state.
            if (change.model != nullptr) {
                controller = std::move(change.state);
            }
        }
    }
    // Drops unfinished downloads and pending reset times alike, so after a machine restart no
    // controller is held not ready.
    std::lock_guard<std::mutex> hold(ramLock());
    ramOf().clear();
}

namespace Kestrel {

void readFirmware(const json& state, Model& m) {
    ControllerFirmware& f = m.firmwareBanks;
    const std::string own = controllerFirmwareTarget(m.boardId);
    // Defaults come first: a state without a firmware object gets two equal, intact banks. The
    // board id and m.firmware must already be set in the model.
    f.banks[0] = FirmwareBank{m.firmware, own, true};
    f.banks[1] = f.banks[0];
    const json* firmware = optionalMember(state, "firmware");
    if (firmware == nullptr) {
        return;
    }
    if (!firmware->is_object()) {
        stateError("firmware", "must be an object");
    }
    if (const json* banks = optionalMember(*firmware, "banks")) {
        if (!banks->is_array() || banks->size() != 2) {
            stateError("firmware.banks", "must be an array of two banks");
        }
        for (std::size_t i = 0; i < 2; ++i) {
            const std::string path = "firmware.banks[" + std::to_string(i) + "].";
            const json& bank = (*banks)[i];
            if (!bank.is_object()) {
                // The path ends in a dot for the field names below; it is cut off here to name the
                // bank itself, as in firmware.banks[0].
                stateError(path.substr(0, path.size() - 1), "must be an object");
            }
            f.banks[i].version = textField(bank, "version", path, m.firmware, 4);
            f.banks[i].target = textField(bank, "target", path, own, kFirmwareTargetSize);
            f.banks[i].intact = flagField(bank, "intact", path, true);
        }
    }
    // Both indexes must be 0 or 1, as they index banks and other code takes 1 - index for the
    // other bank.
    f.runningBank = static_cast<unsigned>(unsignedField(*firmware, "runningBank", "firmware.", 0, 0, 1));
    // Defaults to the running bank, read just before, so that no switch is pending.
    f.bootBank = static_cast<unsigned>(unsignedField(*firmware, "bootBank", "firmware.", f.runningBank, 0, 1));
    f.recoveryRom = flagField(*firmware, "recoveryRom", "firmware.", true);
    const std::string activity = textField(*firmware, "backgroundActivity", "firmware.", "running", 7);
    if (activity != "running" && activity != "paused") {
        stateError("firmware.backgroundActivity", "must be \"running\" or \"paused\"");
    }
    f.paused = activity == "paused";
    f.hotPlugFlag = static_cast<unsigned>(unsignedField(*firmware, "hotPlugFlag", "firmware.", 0, 0, 1));
    f.resetMilliseconds = unsignedField(*firmware, "resetMilliseconds", "firmware.", 5000, 0, kLongestReset);
}

bool controllerNotReady(const Model& m) {
    std::lock_guard<std::mutex> hold(ramLock());
    // find() rather than [], so that a mere question adds no entry; a controller without one is
    // ready.
    const auto found = ramOf().find(m.serial);
    return found != ramOf().end() && found->second.readyAt > g_clock();
}

// Runs one firmware command. Commands that alter the banks or the activity go through
// changedFirmware and return a new state; the download commands 0xD2 and 0xD3 touch only the
// controller's RAM and return no model.
StateChange firmwareCommand(const Model& m, const json& state, const BmicCommand& bmic, const ScsiRequest& request) {
    const std::string target = controllerFirmwareTarget(m.boardId);
    const bool noData = request.direction == DataDirection::None || request.dataLength == 0;
    StateChange unchanged;
    switch (bmic.command) {
    case 0x98:
    case 0x99: {
        if (!noData || bmic.block > 1) {
            unchanged.result = invalidFieldInCdb();
            return unchanged;
        }
        const bool pause = bmic.command == 0x98;
        return changedFirmware(m, state, [&](ControllerFirmware& f) {
            f.paused = pause;
            f.hotPlugFlag = bmic.block;
        });
    }
    case 0xD3: {
        std::lock_guard<std::mutex> hold(ramLock());
        ControllerRam& ram = ramOf()[m.serial];
        // Only the collection goes; readyAt stays, so a running reset is not cut short.
        ram.collected.clear();
        ram.collected.shrink_to_fit();
        ram.collecting = false;
        return unchanged;
    }
    case 0xD2: {
        // The low bytes of i and n sit in bits 0 to 7 and 8 to 15, their high bytes in bits 16 to
        // 23 and 24 to 31: block 0x03010402 is chunk 0x0102 of 0x0304.
        const std::uint32_t i = (bmic.block & 0xFF) | ((bmic.block >> 8) & 0xFF00);
        const std::uint32_t n = ((bmic.block >> 8) & 0xFF) | ((bmic.block >> 16) & 0xFF00);
        // A request without data to the device counts as length 0, which the size check refuses
        // before the data pointer is used.
        const std::size_t length = request.direction == DataDirection::ToDevice && request.data != nullptr
                                       ? std::min(bmic.asked, request.dataLength)
                                       : 0;
        std::lock_guard<std::mutex> hold(ramLock());
        ControllerRam& ram = ramOf()[m.serial];
        // Chunk 1 may come at any time and starts over; a later one must be the next in line and
        // name the same n.
        const bool expected = i >= 1 && i <= n && (i == 1 || (ram.collecting && ram.count == n && ram.next == i));
        const bool sized = length >= 1 && length <= kChunkSize && (i == n || length == kChunkSize);
        if (!expected || !sized) {
            // One bad chunk discards all collected so far, and the download has to begin again at
            // chunk 1.
            ram.collected.clear();
            ram.collecting = false;
            unchanged.result = invalidFieldInCdb();
            return unchanged;
        }
        if (i == 1) {
            ram.collected.clear();
            ram.collecting = true;
            ram.count = n;
        }
        ram.collected.insert(ram.collected.end(), request.data, request.data + length);
        // After the last chunk next is n + 1, which is how 0xF7 knows that the image is whole.
        ram.next = i + 1;
        unchanged.result.transferred = length;
        return unchanged;
    }
    case 0xF7: {
        if (!noData || (bmic.block != 0 && bmic.block != 2)) {
            unchanged.result = invalidFieldInCdb();
            return unchanged;
        }
        // Stands when no collection is under way or chunks are still due.
        FirmwareVerdict verdict = FirmwareVerdict::Incomplete;
        FirmwareImageInfo info;
        {
            std::lock_guard<std::mutex> hold(ramLock());
            ControllerRam& ram = ramOf()[m.serial];
            if (ram.collecting && ram.next == ram.count + 1) {
                verdict = checkFirmwareImage(ram.collected.data(), ram.collected.size(), FirmwareKind::Controller,
                                             target, &info);
            }
        }
        // A version of more than four characters is refused even in an accepted image, and
        // reported as NotAnImage so that the information field does not carry the Accepted
        // verdict.
        if (verdict != FirmwareVerdict::Accepted || info.version.size() > 4) {
            unchanged.result = withInformation(checkCondition(IllegalRequest, 0x2C, 0),
                                               static_cast<std::uint32_t>(verdict == FirmwareVerdict::Accepted
                                                                              ? FirmwareVerdict::NotAnImage
                                                                              : verdict));
            return unchanged;
        }
        StateChange flashed = changedFirmware(m, state, [&](ControllerFirmware& f) {
            // The running bank is never overwritten. The new image is only selected, and takes
            // over when boot() next runs, at 0x40 or a machine restart.
            const unsigned inactive = 1 - f.runningBank;
            f.banks[inactive] = FirmwareBank{info.version, info.target, true};
            f.bootBank = inactive;
        });
        // The collected image is freed only once the change has been taken; after a refusal it
        // stays for another 0xF7.
        if (flashed.model != nullptr) {
            std::lock_guard<std::mutex> hold(ramLock());
            ControllerRam& ram = ramOf()[m.serial];
            ram.collected.clear();
            ram.collected.shrink_to_fit();
            ram.collecting = false;
        }
        return flashed;
    }
    case 0xFC:
        if (!noData) {
            unchanged.result = invalidFieldInCdb();
            return unchanged;
        }
        if (!m.firmwareBanks.recoveryRom) {
            unchanged.result = invalidBmicCommand();
            return unchanged;
        }
        // Only swaps the selection; sent twice, it restores the first one. Whether the bank is fit
        // to run is left to boot().
        return changedFirmware(m, state, [](ControllerFirmware& f) { f.bootBank = 1 - f.bootBank; });
    case 0x40: {
        if (!noData) {
            unchanged.result = invalidFieldInCdb();
            return unchanged;
        }
        StateChange reset = changedFirmware(m, state, [&target](ControllerFirmware& f) { boot(f, target); });
        if (reset.model != nullptr) {
            std::lock_guard<std::mutex> hold(ramLock());
            ControllerRam& ram = ramOf()[m.serial];
            // Clears the entry before readyAt is set, or the time would be lost. At clock 1000
            // with a reset of 5000, the controller is not ready until 6000.
            ram = ControllerRam{};
            ram.readyAt = g_clock() + m.firmwareBanks.resetMilliseconds;
        }
        return reset;
    }
    default:
        unchanged.result = invalidBmicCommand();
        return unchanged;
    }
}

}  // namespace Kestrel

}  // namespace Emulator
