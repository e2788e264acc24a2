// The one door of the device adapters' driver requests: reads answered from
// the caches, writes flushing what they may make stale, and configuration
// writes played on the cached answers while the virtual state holds.

#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <unordered_map>

#include "command/bmic/traits.h"
#include "command/cache/cache_state.h"
#include "command/cache/command_cache.h"
#include "command/cache/emulated_writes.h"
#include "command/scsi/rescan_memo.h"
#include "core/device/reenumeration_lock.h"

namespace CommandCache {

namespace {

// Bytes up to the last non-zero one, looked for eight words at a time, then
// a word at a time: the memo scans every buffer it keys or keeps, and most
// are long runs of zero.
std::size_t usedLength(const char* bytes, std::size_t length) {
    std::size_t used = length;
    constexpr std::size_t kBlockWords = 8;
    while (used >= kBlockWords * sizeof(std::uint64_t)) {
        std::uint64_t block[kBlockWords];
        std::memcpy(block, bytes + used - sizeof block, sizeof block);
        std::uint64_t any = 0;
        for (std::uint64_t word : block) {
            any |= word;
        }
        if (any != 0) {
            break;
        }
        used -= sizeof block;
    }
    while (used >= sizeof(std::uint64_t)) {
        std::uint64_t word;
        std::memcpy(&word, bytes + used - sizeof word, sizeof word);
        if (word != 0) {
            break;
        }
        used -= sizeof word;
    }
    while (used > 0 && bytes[used - 1] == 0) {
        --used;
    }
    return used;
}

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

std::uint64_t currentReadEpoch() {
    return Core::CurrentReadEpoch();
}

// With the cache module off, one enumeration walk still asks the same
// controller the same BMIC read many times (each read operation, filter and
// finder asks for itself). Within one stretch of one walk, with nothing sent
// in between that could change an answer, the controller would answer the
// same: the first clean answer is handed out again, to the same driver object
// only. Anything else sent that could change a controller's answer (all but
// BMIC reads and bus rescans, DexmoControllerChangeMark) and the start or end
// of any walk empty it, so every refresh still reads the controller afresh.
// A ReadStretch outside the walks keeps the same rule and holds across the
// walks inside it: the refreshes of one run step with no write between them
// read each answer once.
class WalkReadMemo {
public:
    // True when the request was answered from the memo.
    bool serve(DexmoHandle handle, std::uint32_t options, _DEXMO_BMIC_REQUEST& request, std::uint32_t* size,
               std::string& key) {
        if (!usable(options, request, size)) {
            return false;
        }
        std::lock_guard<std::mutex> hold(mutex_);
        if (!current()) {
            return false;
        }
        const std::uint64_t serial = DexmoHandleSerial(handle);
        if (serial == 0) {
            return false;
        }
        key = keyOf(serial, request, *size);
        const Answers::const_iterator found = answers_.find(key);
        if (found == answers_.end()) {
            return false;
        }
        const Answer& answer = found->second;
        void* data = request.dataBuffer;
        void* sense = request.senseBuffer;
        std::memcpy(&request, &answer.request, sizeof request);
        request.dataBuffer = data;
        request.senseBuffer = sense;
        if (data != nullptr) {
            unpack(data, answer.data, request.dataLength);
        }
        if (sense != nullptr) {
            unpack(sense, answer.sense, request.senseLength);
        }
        *size = answer.size;
        return true;
    }

    // Keeps a clean answer of a read that `serve` keyed, when no change came
    // between the two.
    void store(const std::string& key, const _DEXMO_BMIC_REQUEST& request, std::uint32_t size, std::uint64_t walk,
               std::uint64_t change) {
        if (key.empty() || request.scsiStatus != 0 || request.commandStatus != 0) {
            return;
        }
        std::lock_guard<std::mutex> hold(mutex_);
        if (walk == 0 || walk != walk_ || change != change_ || walk != currentReadEpoch() ||
            change != DexmoControllerChangeMark() || bytes_ > kMostBytes) {
            return;
        }
        Answer answer;
        std::memcpy(&answer.request, &request, sizeof request);
        if (request.dataBuffer != nullptr) {
            answer.data = packed(request.dataBuffer, request.dataLength);
        }
        if (request.senseBuffer != nullptr) {
            answer.sense = packed(request.senseBuffer, request.senseLength);
        }
        answer.size = size;
        bytes_ += key.size() + answer.data.size() + answer.sense.size() + sizeof answer;
        answers_.emplace(key, std::move(answer));
    }

    void forget() {
        std::lock_guard<std::mutex> hold(mutex_);
        Answers().swap(answers_);
        bytes_ = 0;
    }

    // The walk and change marks as the memo last saw them.
    std::uint64_t walkMark() const { return walk_; }
    std::uint64_t changeMark() const { return change_; }

private:
    struct Answer {
        _DEXMO_BMIC_REQUEST request;
        std::string data;
        std::string sense;
        std::uint32_t size = 0;
    };

    // Enough for every read of one walk over a large machine.
    static constexpr std::size_t kMostBytes = 16u << 20;

    // An answer is kept without its trailing zero bytes (an identify answer
    // is mostly zero padding), and handed out again padded to its length.
    static std::string packed(const void* buffer, std::uint32_t length) {
        const char* bytes = static_cast<const char*>(buffer);
        return std::string(bytes, usedLength(bytes, length));
    }

    static void unpack(void* buffer, const std::string& kept, std::uint32_t length) {
        const std::size_t copied = kept.size() < length ? kept.size() : length;
        std::memcpy(buffer, kept.data(), copied);
        std::memset(static_cast<char*>(buffer) + copied, 0, length - copied);
    }

    static bool usable(std::uint32_t options, const _DEXMO_BMIC_REQUEST& request, const std::uint32_t* size) {
        return (options & (kOptionBypass | kOptionNoStore | kOptionNoUpdate)) == 0 && size != nullptr &&
               *size >= sizeof(_DEXMO_BMIC_REQUEST) && (request.dataBuffer != nullptr || request.dataLength == 0) &&
               (request.senseBuffer != nullptr || request.senseLength == 0);
    }

    // Empties the memo when a walk or stretch started or ended or something
    // was sent since it was filled; false outside both.
    bool current() {
        const std::uint64_t walk = currentReadEpoch();
        const std::uint64_t change = DexmoControllerChangeMark();
        if (walk != walk_ || change != change_) {
            answers_.clear();
            bytes_ = 0;
            walk_ = walk;
            change_ = change;
        }
        return walk != 0;
    }

    // Everything the request says before it is sent, the data it carries in
    // included, so that only a request sent the same way is answered alike.
    static std::string keyOf(std::uint64_t serial, const _DEXMO_BMIC_REQUEST& request, std::uint32_t size) {
        _DEXMO_BMIC_REQUEST shape;
        std::memcpy(&shape, &request, sizeof shape);
        shape.dataBuffer = nullptr;
        shape.senseBuffer = nullptr;
        std::string key(reinterpret_cast<const char*>(&serial), sizeof serial);
        key.append(reinterpret_cast<const char*>(&size), sizeof size);
        key.append(reinterpret_cast<const char*>(&shape), sizeof shape);
        appendBuffer(key, request.dataBuffer, request.dataLength);
        appendBuffer(key, request.senseBuffer, request.senseLength);
        return key;
    }

    // A read's buffers are nearly always zero-filled before it is sent; such a
    // buffer is keyed by its length alone, so a key holds kilobytes only when
    // the bytes carried differ from zero. The two forms cannot meet: a marker
    // byte leads each.
    static void appendBuffer(std::string& key, const void* buffer, std::uint32_t length) {
        if (buffer == nullptr) {
            key += '\0';
            return;
        }
        const char* bytes = static_cast<const char*>(buffer);
        const bool zero = usedLength(bytes, length) == 0;
        key += zero ? '\1' : '\2';
        if (zero) {
            key.append(reinterpret_cast<const char*>(&length), sizeof length);
        } else {
            key.append(bytes, length);
        }
    }

    // Keys share long leading runs (the handle, then the request's fixed
    // fields), so they are hashed rather than compared in order.
    typedef std::unordered_map<std::string, Answer> Answers;

    std::mutex mutex_;
    Answers answers_;
    std::size_t bytes_ = 0;
    std::uint64_t walk_ = 0;
    std::uint64_t change_ = 0;
};

WalkReadMemo& walkReadMemo() {
    static WalkReadMemo* memo = new WalkReadMemo;
    return *memo;
}

DexmoStatus submitUncachedBmicRead(DexmoHandle handle, std::uint32_t options, _DEXMO_BMIC_REQUEST* request,
                                   std::uint32_t* size, void* reserved, std::uint32_t reservedWord) {
    WalkReadMemo& memo = walkReadMemo();
    std::string key;
    if (request == nullptr || reserved != nullptr || memo.serve(handle, options, *request, size, key)) {
        return request == nullptr || reserved != nullptr
                   ? DexmoRequest(handle, DX_REQUEST_BMIC, kDataFromDevice, request, size, reserved, reservedWord)
                   : kDXSInfoNoErr;
    }
    const std::uint64_t walk = memo.walkMark();
    const std::uint64_t change = memo.changeMark();
    const DexmoStatus result = DexmoRequest(handle, DX_REQUEST_BMIC, kDataFromDevice, request, size, reserved,
                                            reservedWord);
    if (result == kDXSInfoNoErr) {
        memo.store(key, *request, *size, walk, change);
    }
    return result;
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

// A write that can change the controller's logical units makes its next bus
// rescan count again; the memo sees every request the adapters send.
void noteUnitChanges(DexmoHandle handle, std::uint32_t code, std::uint32_t subCode, const void* request,
                     const std::uint32_t* size) {
    if (subCode == kDataFromDevice || request == nullptr || size == nullptr) {
        return;
    }
    if (code == DX_REQUEST_BMIC && *size >= sizeof(_DEXMO_BMIC_REQUEST) &&
        RescanMemo::bmicWriteMayChangeUnits(*static_cast<const _DEXMO_BMIC_REQUEST*>(request))) {
        RescanMemo::changed(handle);
    } else if (code == DX_REQUEST_SCSI && subCode != (kSecondScsiPath | kDataFromDevice) &&
               *size >= sizeof(_DEXMO_SCSI_REQUEST) &&
               RescanMemo::scsiWriteMayChangeUnits(*static_cast<const _DEXMO_SCSI_REQUEST*>(request))) {
        RescanMemo::changed(handle);
    }
}

}  // namespace

void forgetWalkReads() {
    walkReadMemo().forget();
}

ReadStretch::ReadStretch() {
    Core::BeginReadStretch();
}

ReadStretch::~ReadStretch() {
    Core::EndReadStretch();
}

DexmoStatus submitRequest(DexmoHandle handle, std::uint32_t code, std::uint32_t subCode, std::uint32_t options,
                          void* request, std::uint32_t* size, void* reserved, std::uint32_t reservedWord) {
    noteUnitChanges(handle, code, subCode, request, size);
    if (globals().cacheModule && code == DX_REQUEST_BMIC) {
        return submitBmicRequest(handle, subCode, options, static_cast<_DEXMO_BMIC_REQUEST*>(request), size, reserved,
                                 reservedWord);
    }
    if (globals().cacheModule && code == DX_REQUEST_SCSI) {
        return submitScsiRequest(handle, subCode, options, static_cast<_DEXMO_SCSI_REQUEST*>(request), size, reserved,
                                 reservedWord);
    }
    if (code == DX_REQUEST_BMIC && subCode == kDataFromDevice) {
        return submitUncachedBmicRead(handle, options, static_cast<_DEXMO_BMIC_REQUEST*>(request), size, reserved,
                                      reservedWord);
    }
    return DexmoRequest(handle, code, subCode, request, size, reserved, reservedWord);
}

}  // namespace CommandCache
