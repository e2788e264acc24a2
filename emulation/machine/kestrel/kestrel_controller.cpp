// The controller and its command dispatch: each command family answers from
// its own file (see controller_internal.h).

#include "emulation/machine/kestrel/kestrel_controller.h"
#include "emulation/machine/kestrel/controller_internal.h"
#include "emulation/machine/kestrel/controller_maintenance.h"
#include "emulation/machine/kestrel/controller_periphery.h"
#include "emulation/machine/kestrel/controller_fault.h"
#include "emulation/machine/kestrel/controller_blink.h"
#include "emulation/machine/kestrel/controller_tape.h"
#include "emulation/machine/kestrel/controller_ssd_cache.h"
#include "emulation/machine/kestrel/storage_box.h"

#include <algorithm>

namespace Emulator {

using nlohmann::json;
using namespace Kestrel;

// Routes each SCSI request by its address and opcode to the function that answers it, and installs
// whatever state change comes back. The controller works on two views of the same data, the
// caller's JSON behind state_ and the model read from it, and a write has to replace both together
// or later answers would disagree. writable_ is null over a state that may not change. written_
// records whether model_ still describes the JSON after a write, which decides what writtenModel
// hands to the machine.
std::shared_ptr<const KestrelController::Model> KestrelController::readModelOf(const json& state) {
    return readModel(state);  // throws for a bad state
}

// Each controller reads its state afresh unless it is handed the model of
// an unchanged state: a model is never found by comparing states.
KestrelController::KestrelController(json& state) : state_(state), writable_(&state), model_(readModel(state)) {}

// With writable_ null, reads work as usual, and the first request that reaches writableState
// throws.
KestrelController::KestrelController(const json& state) : state_(state), writable_(nullptr), model_(readModel(state)) {}

// A null model is accepted and simply means the state is read here. A model that is given is taken
// without comparing it to the state, so the caller must pass the one read from this very state.
KestrelController::KestrelController(const json& state, std::shared_ptr<const Model> model)
    : state_(state), writable_(nullptr), model_(model ? std::move(model) : readModel(state)) {}

// The model must match the state as it is now, including earlier writes, because later changes are
// computed from it.
KestrelController::KestrelController(json& state, std::shared_ptr<const Model> model)
    : state_(state), writable_(&state), model_(model ? std::move(model) : readModel(state)) {}

KestrelController::~KestrelController() = default;

// Call this only once a change is certain: it throws on a read-only state and withdraws the model
// offered by writtenModel.
json& KestrelController::writableState() {
    if (writable_ == nullptr) {
        throw std::logic_error("a request that changes the controller's state, on a state it may not change");
    }
    // Cleared before the caller touches the JSON, so a change that brings no new model leaves
    // writtenModel null and the next user reads the state again.
    written_ = false;  // whoever changes it next says what the model is
    return *writable_;
}

bool KestrelController::readOf(const Model& model, const json& state) {
    // Without the fresh mark nothing is known about the model's origin, so the answer is false
    // even if the contents happen to agree.
    if (!model.read.fresh) {
        return false;
    }
#ifndef NDEBUG
    // Serialises the whole state for the comparison, which is why it is confined to builds with
    // assertions.
    if (model.read.text != state.dump()) {
        throw std::logic_error("a controller's model taken for a state it was not read of");
    }
#else
    (void)state;
#endif
    return true;
}

namespace {

constexpr std::uint8_t BmicRead = 0x26;
constexpr std::uint8_t BmicWrite = 0x27;

}  // namespace

ScsiResult KestrelController::execute(const ScsiRequest& request) {
    // Everything below may read cdb[0] because of this check; longer blocks are checked where
    // their bytes are needed.
    if (request.cdb == nullptr || request.cdbLength == 0) {
        return invalidOpcode();
    }
    // Tested before the address is decoded, so drives and boxes behind the controller are silent
    // during the boot too.
    if (controllerNotReady(*model_)) {  // booting after a soft reset: it answers nothing yet
        return checkCondition(0x02, 0x04, 0x01);
    }
    const bool addressesController =
        std::all_of(request.lun.begin(), request.lun.end(), [](std::uint8_t b) { return b == 0; });
    // The order matters: the first handler that claims the address answers, and physical drives
    // and tapes are looked up only after the storage boxes and the periphery.
    if (!addressesController) {
        ScsiResult boxed;  // a controller of the storage system this one is cabled to
        if (answerStorageBox(state_, writable_, request, boxed)) return boxed;
        // The question is asked on the const state first, so writableState cannot throw for a
        // request that only reads.
        if (peripheryDeviceWrites(state_, request)) return writePeripheryDevice(writableState(), request);
        if (std::optional<ScsiResult> periphery = answerPeripheryDevice(state_, request)) return *periphery;
        const PhysicalDrive* drive = addressedDrive(*model_, request.lun);
        if (drive == nullptr) drive = addressedTape(*model_, request.lun);
        if (drive == nullptr) {
            return checkCondition(IllegalRequest, 0x25, 0);  // logical unit not supported
        }
        StateChange flash;
        // The tape handler is tried only when the drive firmware handler declines; both report
        // through the same flash change.
        if (driveFirmwareCommand(*model_, state_, *drive, request, flash) ||
            tapeBootModeCommand(*model_, state_, *drive, request, flash)) {
            // A claimed command may still change nothing. Then no model comes back, and the state
            // is not asked for as writable.
            if (flash.model != nullptr) {
                writableState() = std::move(flash.state);
                model_ = std::move(flash.model);
                written_ = true;
            }
            return flash.result;
        }
        return driveCommand(*drive, request);
    }
    const std::uint8_t* cdb = request.cdb;
    const Model& m = *model_;

    switch (cdb[0]) {
    case 0x12:  // INQUIRY
        return controllerInquiry(m, request);
    case 0xC2:  // REPORT LOGICAL LUNS
    case 0xC3:  // REPORT PHYSICAL LUNS
        return reportLuns(m, state_, request);
    case 0x02:  // the CISS bus rescan, a 16-byte controller-function block
        // The rescan is accepted as a success with no data and no effect on the state.
        if (request.cdbLength != 16 || request.direction != DataDirection::None) {
            return invalidFieldInCdb();
        }
        return ScsiResult{};
    case 0x86:  // ACCESS CONTROL IN / OUT: host access is not modelled
    case 0x87:
        return invalidOpcode();
    case BmicRead:
    case BmicWrite:
        break;
    default:
        return invalidOpcode();
    }

    // Byte 9 is the last one decoded below, hence at least ten bytes.
    if (request.cdbLength < 10) {
        return invalidFieldInCdb();
    }
    BmicCommand bmic;
    // The unit number is split: byte 1 holds the low half and byte 9 the high half. With cdb[1] =
    // 0x05 and cdb[9] = 0x01 the unit is 0x0105, or 261.
    bmic.unit = static_cast<std::uint16_t>(cdb[1] | (cdb[9] << 8));
    bmic.block = bigEndian(cdb + 2, 4);
    bmic.command = cdb[6];
    bmic.asked = bigEndian(cdb + 7, 2);

    // A write that changes the controller replaces its state and model; a
    // refused one leaves both as they were.
    const auto apply = [this](StateChange change) {
        // A change without a model passes straight through, so a refused write gets its normal
        // answer even on a read-only state.
        if (change.model != nullptr) {
            json& target = writableState();
            // Here change.state holds only the top-level members to replace, and every other
            // member of the target stays. Otherwise it is the complete new state.
            if (change.members) {
                for (auto item = change.state.begin(); item != change.state.end(); ++item) {
                    target[item.key()] = std::move(*item);
                }
            } else {
                target = std::move(change.state);
            }
            // The reference m points into the old model, which may be freed here if no other
            // controller shares it, so nothing may use m after apply.
            model_ = std::move(change.model);
            // Must follow writableState, which clears the flag.
            written_ = true;
        }
        return change.result;
    };
    if (cdb[0] == BmicWrite) {
        // The handlers see the state as const and return their change, so nothing is altered until
        // apply installs it. Every case returns, leaving only reads below.
        switch (bmic.command) {
        case 0x30: return apply(writeVolumeBlock(m, state_, bmic, request));
        case 0x51: return apply(writeConfiguration(m, state_, bmic, request));
        case 0x54: return apply(changeConfiguration(m, state_, bmic, request));
        case 0x5E:
            // One function per kind of join or split; the others are refused.
            switch (breakUpKind(bmic, request)) {
            case 1: return apply(splitMirroredDrive(m, state_, bmic, request));
            case 2: return apply(joinSplitLogicalDrive(m, state_, bmic, request));
            case 14: return apply(joinSplitLogicalDrive(m, state_, bmic, request));
            default: return invalidFieldInParameters();
            }
        case 0xC0: return apply(writeCacheCommand(m, state_, bmic, request));
        case 0x60: return apply(writeSurface(m, state_, bmic, request));
        case 0x62: return apply(writeMnpDelay(m, state_, bmic, request));
        case 0x63: return apply(writeControllerParameters(m, state_, bmic, request));
        case 0xC2: return apply(flushDisableCache(m, state_, bmic, request));
        case 0x6E: return apply(clearConfiguration(m, state_, bmic, request));
        case 0x1E: return apply(encryptionSet(m, state_, bmic, request));
        case 0x98: case 0x99: case 0xD2: case 0xD3: case 0xF7: case 0xFC: case 0x40:
            return apply(firmwareCommand(m, state_, bmic, request));
        case 0x46: case 0x6C: return apply(moduleFirmwareWrite(m, state_, bmic, request));
        case 0xE4: return apply(writeEraseState(m, state_, bmic, request));
        case 0xFA: return apply(injectFault(m, state_, bmic, request));
        case 0x16: return apply(setMaintenance(m, state_, bmic, request));
        case 0x52: case 0xE0: case 0x56: case 0x57: case 0xA0: case 0xF3: return apply(maintenanceWrite(m, state_, bmic, request));
        default: return invalidBmicCommand();
        }
    }
    if (request.direction != DataDirection::FromDevice) {
        return invalidFieldInCdb();
    }
    // An encrypting controller answers its role attributes (2) too, which no patch covers.
    const std::string key = bmic.command == 0x1E ? "0x1E/" + std::to_string(bmic.block) : std::string();
    // The key is formed from the block number, such as "0x1E/7" for block 7. A sub-command that
    // fails this test goes on to the ordinary read handlers.
    if (bmic.command == 0x1E && encryptionPresent(state_) && (bmic.block == 2 || patchableAnswerSize(key) != 0)) {
        ScsiResult read = answer(request, patched(m, key, encryptionSense(m, state_, bmic.block)), bmic.asked);
        // The answer was built above, so it shows the status before this step. On a read-only
        // state the same answer is given and the step is skipped.
        if (bmic.block == 7 && writable_ != nullptr) {  // each initial-key status read moves its answers on
            read.stateChanged = apply(encryptionPoll(state_)).stateChanged;
        }
        return read;
    }
    // The read handlers are asked in turn and the first to claim the command wins; answerBmicRead
    // takes whatever remains.
    if (ScsiResult module; moduleFirmwareRead(m, bmic, request, module)) {
        return module;
    }
    if (std::optional<ScsiResult> ssdCache = answerSsdCacheRead(m, state_, bmic, request)) {
        return *ssdCache;
    }
    if (std::optional<ScsiResult> periphery = answerPeripheryRead(m, state_, bmic, request)) {
        return *periphery;
    }
    if (std::optional<ScsiResult> statistics = answerStoredStatistics(m, state_, bmic, request)) return *statistics;
    return answerBmicRead(m, bmic, request);
}

}  // namespace Emulator
