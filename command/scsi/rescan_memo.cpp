#include "command/scsi/rescan_memo.h"

#include <map>
#include <mutex>

#include "command/bmic/traits.h"

namespace RescanMemo {

namespace {

struct State {
    std::mutex mutex;
    // By handle serial: the controller's rescan finds nothing new (true), or
    // a change came since it was rescanned (false). A controller not listed
    // was never rescanned.
    std::map<std::uint64_t, bool> current;
};

// Never destroyed: rescans may come from exit-time destructors.
State& state() {
    static State* kept = new State;
    return *kept;
}

// The SSD caching commands share their command byte with the controller
// cache settings and name themselves by the unit's low byte.
constexpr std::uint8_t kCachingLunUnit = 1;

// The host-access write that can hide or show units to this host, and a
// BMIC write sent as a raw SCSI command block, which is not looked into.
constexpr std::uint8_t kAccessControlOut = 0x87;
constexpr std::uint8_t kBmicWriteCdb = 0x27;
// The pass-through to a target behind the controller carries its block at 3.
constexpr std::uint8_t kTargetPassThrough = 0xC5;
constexpr std::uint8_t kPassedBlockAt = 3;

}  // namespace

bool needed(DexmoHandle handle)
{
    const std::uint64_t serial = DexmoHandleSerial(handle);
    if (serial == 0) {
        return true;
    }
    State& s = state();
    std::lock_guard<std::mutex> hold(s.mutex);
    const auto found = s.current.find(serial);
    return found == s.current.end() || !found->second;
}

void rescanned(DexmoHandle handle, bool result)
{
    const std::uint64_t serial = DexmoHandleSerial(handle);
    if (serial == 0) {
        return;
    }
    State& s = state();
    std::lock_guard<std::mutex> hold(s.mutex);
    // A failed rescan is made again next time, as it showed the system nothing.
    s.current[serial] = result;
}

void changed(DexmoHandle handle)
{
    const std::uint64_t serial = DexmoHandleSerial(handle);
    if (serial == 0) {
        return;
    }
    State& s = state();
    std::lock_guard<std::mutex> hold(s.mutex);
    const auto found = s.current.find(serial);
    if (found != s.current.end()) {
        found->second = false;
    }
}

void forget()
{
    State& s = state();
    std::lock_guard<std::mutex> hold(s.mutex);
    std::map<std::uint64_t, bool>().swap(s.current);
}

bool bmicWriteMayChangeUnits(const _DEXMO_BMIC_REQUEST& request)
{
    switch (request.command) {
    // Settings, statistics, names, buffers and data that leave the set of
    // logical units and their numbers as they are.
    case SetMaintenanceTrait::command:
    case WriteLogicalDriveTrait::command:
    case NVRAMPassThroughTrait::command:
    case LabelLogicalDriveTrait::command:
    case SetSurfaceStatusTrait::command:
    case SetMNPDelayTrait::command:
    case SetControllerParametersTrait::command:
    case PauseBackgroundActivityTrait::command:
    case ResumeBackgroundActivityTrait::command:
    case ResetMNPStatisticsTrait::command:
    case FlushDisableCacheTrait::command:
    case CollectBufferTrait::command:
    case FreeCollectedBufferTrait::command:
    case LockManagementTrait::command:
    case WriteServerNameTrait::command:
    case SetMNPStatisticsTrait::command:
    case ToggleActiveRomTrait::command:
        return false;
    case SetControllerCacheConfigStatusTrait::command:
        return (request.unitNumber & 0xFF) == kCachingLunUnit;
    default:
        return true;
    }
}

bool scsiWriteMayChangeUnits(const _DEXMO_SCSI_REQUEST& request)
{
    if (request.cdb == nullptr || request.cdbLength == 0) {
        return false;
    }
    const std::uint8_t* block = static_cast<const std::uint8_t*>(request.cdb);
    std::uint8_t operation = block[0];
    if (operation == kTargetPassThrough && request.cdbLength > kPassedBlockAt) {
        operation = block[kPassedBlockAt];
    }
    return operation == kAccessControlOut || operation == kBmicWriteCdb;
}

}  // namespace RescanMemo
