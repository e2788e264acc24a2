// The one door of the device adapters' driver requests: reads answered from
// the caches, writes flushing what they may make stale, and configuration
// writes played on the cached answers while the virtual state holds.

#include "command/bmic/traits.h"
#include "command/cache/cache_state.h"
#include "command/cache/command_cache.h"
#include "command/cache/emulated_writes.h"

namespace CommandCache {

namespace {

constexpr std::uint32_t kDataFromDevice = 1;
constexpr std::uint32_t kDataToDevice = 2;
constexpr std::uint32_t kNoData = 3;
constexpr std::uint32_t kSecondScsiPath = 0x50;

constexpr std::uint8_t kSetLogicalDriveConfiguration = SetLogicalDriveConfigurationTrait::command;
constexpr std::uint8_t kJoinSplitLogicalDrive = JoinSplitLogicalDriveTrait::command;
// A command byte the controllers accept in the virtual state that has no
// trait of its own.
constexpr std::uint8_t kUnnamedPassCommand = 0xF1;

// Commands that may reach the controller while the virtual state holds, as
// long as no write is recorded on the handle.
bool onVirtualStatePassList(std::uint8_t command) {
    switch (command) {
    case SoftResetControllerTrait::command:
    case ReorderLogicalDriveTrait::command:
    case DisableOtherControllerTrait::command:
    case PauseBackgroundActivityTrait::command:
    case ResumeBackgroundActivityTrait::command:
    case FlushDisableCacheTrait::command:
    case CollectBufferTrait::command:
    case FreeCollectedBufferTrait::command:
    case EraseDriveTrait::command:
    case kUnnamedPassCommand:
    case FlashControllerFirmwareTrait::command:
        return true;
    default:
        return false;
    }
}

DexmoStatus send(DexmoHandle handle, std::uint32_t code, std::uint32_t subCode, void* request, std::uint32_t* size,
                 void* reserved, std::uint32_t reservedWord) {
    return DexmoRequest(handle, code, subCode, request, size, reserved, reservedWord);
}

// A request that may make the cached answers stale empties the caches of the
// handle's owner group first. Recorded writes in that group would be lost
// unreported, so while they exist the request is refused instead.
DexmoStatus flushAndSend(DexmoHandle handle, std::uint32_t code, std::uint32_t subCode, void* request,
                         std::uint32_t* size, void* reserved, std::uint32_t reservedWord) {
    void* owner = findCacheOwner(handle);
    if (groupHoldsRecordedWrites(owner)) {
        return kDXSErrUnsupported;
    }
    CacheFlushDevice(owner, true);
    return send(handle, code, subCode, request, size, reserved, reservedWord);
}

bool wellFormed(const void* request, const std::uint32_t* size, std::uint32_t needed) {
    return request != nullptr && size != nullptr && *size >= needed;
}

DexmoStatus submitBmicRequest(DexmoHandle handle, std::uint32_t subCode, std::uint32_t options,
                              _DEXMO_BMIC_REQUEST* request, std::uint32_t* size, void* reserved,
                              std::uint32_t reservedWord) {
    _CACHE_STATE* state = findState(handle);
    if (state == nullptr || !state->enabled || !wellFormed(request, size, sizeof(_DEXMO_BMIC_REQUEST))) {
        return send(handle, DX_REQUEST_BMIC, subCode, request, size, reserved, reservedWord);
    }

    if (subCode == kDataFromDevice) {
        if (serveCachedBmicRead(*state, *request, options)) {
            return kDXSInfoNoErr;
        }
        const ReadShape shape = shapeOf(*request);
        DexmoStatus result = send(handle, DX_REQUEST_BMIC, kDataFromDevice, request, size, reserved, reservedWord);
        if (result != kDXSInfoNoErr) {
            return result;
        }
        storeBmicRead(*state, *request, options, shape);
        return kDXSInfoNoErr;
    }

    if (subCode == kDataToDevice || subCode == kNoData) {
        if ((options & kOptionBypass) != 0) {
            return send(handle, DX_REQUEST_BMIC, subCode, request, size, reserved, reservedWord);
        }
        if (globals().virtualState) {
            const std::uint8_t command = request->command;
            if (isEmulatedWrite(command)) {
                emulateControllerWrite(*state, *request);
                return kDXSInfoNoErr;
            }
            // Nothing plays these on the cached answers: taking them as done
            // would report a configuration change that never happens.
            if (command == kSetLogicalDriveConfiguration || command == kJoinSplitLogicalDrive) {
                return kDXSErrUnsupported;
            }
            std::uint16_t recorded = 0;
            if (CacheHasVirtualState(handle, &recorded) != kDXSInfoNoErr || recorded != 0 ||
                !onVirtualStatePassList(command)) {
                return kDXSErrUnsupported;
            }
            return send(handle, DX_REQUEST_BMIC, subCode, request, size, reserved, reservedWord);
        }
    }
    return flushAndSend(handle, DX_REQUEST_BMIC, subCode, request, size, reserved, reservedWord);
}

DexmoStatus submitScsiRequest(DexmoHandle handle, std::uint32_t subCode, std::uint32_t options,
                              _DEXMO_SCSI_REQUEST* request, std::uint32_t* size, void* reserved,
                              std::uint32_t reservedWord) {
    _CACHE_STATE* state = findState(handle);
    if (state == nullptr || !state->enabled || !wellFormed(request, size, sizeof(_DEXMO_SCSI_REQUEST))) {
        return send(handle, DX_REQUEST_SCSI, subCode, request, size, reserved, reservedWord);
    }
    if (subCode == kDataFromDevice) {
        if (serveCachedScsiRead(*state, *request, options)) {
            return kDXSInfoNoErr;
        }
        const ReadShape shape = shapeOf(*request);
        DexmoStatus result = send(handle, DX_REQUEST_SCSI, kDataFromDevice, request, size, reserved, reservedWord);
        if (result != kDXSInfoNoErr) {
            return result;
        }
        storeScsiRead(*state, *request, options, shape);
        return kDXSInfoNoErr;
    }
    if (subCode != kDataToDevice && subCode != kNoData && (subCode & kSecondScsiPath) != 0) {
        return send(handle, DX_REQUEST_SCSI, subCode, request, size, reserved, reservedWord);
    }
    return flushAndSend(handle, DX_REQUEST_SCSI, subCode, request, size, reserved, reservedWord);
}

}  // namespace

DexmoStatus submitRequest(DexmoHandle handle, std::uint32_t code, std::uint32_t subCode, std::uint32_t options,
                          void* request, std::uint32_t* size, void* reserved, std::uint32_t reservedWord) {
    if (globals().cacheModule && code == DX_REQUEST_BMIC) {
        return submitBmicRequest(handle, subCode, options, static_cast<_DEXMO_BMIC_REQUEST*>(request), size, reserved,
                                 reservedWord);
    }
    if (globals().cacheModule && code == DX_REQUEST_SCSI) {
        return submitScsiRequest(handle, subCode, options, static_cast<_DEXMO_SCSI_REQUEST*>(request), size, reserved,
                                 reservedWord);
    }
    return DexmoRequest(handle, code, subCode, request, size, reserved, reservedWord);
}

}  // namespace CommandCache
