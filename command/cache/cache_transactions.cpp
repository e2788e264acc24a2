// Snapshots of a handle's caches, their rollback, and the replay of the
// writes the virtual state recorded.

#include <cstring>
#include <set>
#include <vector>

#include "command/cache/cache_state.h"
#include "command/cache/command_cache.h"
#include "command/scsi/rescan_memo.h"

using namespace CommandCache;

namespace {

constexpr std::uint32_t kBmicRequestSize = sizeof(_DEXMO_BMIC_REQUEST);
constexpr std::uint32_t kReplaySenseLength = 32;
constexpr std::uint32_t kDataToDevice = 2;

// Snapshot entries own their bytes: the live caches are edited by replacing
// their strings, and a snapshot must never see those edits.
_DX_READ_CACHE fresh(const _DX_READ_CACHE& entry) {
    _DX_READ_CACHE copy;
    copy.data = freshCopy(entry.data);
    return copy;
}

_DX_WRITE_CACHE fresh(const _DX_WRITE_CACHE& entry) {
    _DX_WRITE_CACHE copy;
    copy.data = freshCopy(entry.data);
    return copy;
}

// Starts from the whole entry so that the fields other than the bytes come along, then swaps both
// strings for copies of their own. A plain field added to the entry is carried without a change
// here; one that holds bytes needs its own fresh copy.
_BMIC_READ_CACHE fresh(const _BMIC_READ_CACHE& entry) {
    _BMIC_READ_CACHE copy = entry;
    copy.data = freshCopy(entry.data);
    copy.sense = freshCopy(entry.sense);
    return copy;
}

_BMIC_WRITE_CACHE fresh(const _BMIC_WRITE_CACHE& entry) {
    _BMIC_WRITE_CACHE copy = entry;
    copy.data = freshCopy(entry.data);
    return copy;
}

_SCSI_READ_CACHE fresh(const _SCSI_READ_CACHE& entry) {
    _SCSI_READ_CACHE copy = entry;
    copy.data = freshCopy(entry.data);
    copy.sense = freshCopy(entry.sense);
    return copy;
}

_SCSI_WRITE_CACHE fresh(const _SCSI_WRITE_CACHE& entry) {
    _SCSI_WRITE_CACHE copy;
    copy.data = freshCopy(entry.data);
    copy.sense = freshCopy(entry.sense);
    return copy;
}

template <class Map>
void copyEntries(const Map& from, Map& to) {
    for (typename Map::const_iterator it = from.begin(); it != from.end(); ++it) {
        to.insert(typename Map::value_type(it->first, fresh(it->second)));
    }
}

// Puts the newest snapshot at the front. The empty map goes in first and is filled in place, so
// the entries are copied straight into the stack, through `fresh`.
template <class Map>
void push(const Map& live, Common::list<Map>& stack) {
    stack.insert(stack.begin(), Map());
    copyEntries(live, *stack.begin());
}

// Rebuilds the live map from the newest snapshot and drops that snapshot. Entries added since then
// vanish and removed ones return. An empty stack leaves the live map as it is.
template <class Map>
void restore(Map& live, Common::list<Map>& stack) {
    if (stack.empty()) {
        return;
    }
    live.clear();
    copyEntries(*stack.begin(), live);
    stack.pop_front();
}

// The caller puts the starting handle in `seen` first; a child is then entered once, even when it
// is listed under several classes. A handle without a state ends the walk there, its children
// included, while one with its cache off is only passed over and its children are still visited.
void snapshotDeviceCaches(HandleKey handle, std::set<HandleKey>& seen) {
    _CACHE_STATE* state = findState(handleOf(handle));
    if (state == nullptr) {
        return;
    }
    if (state->enabled) {
        // The six stacks are pushed and popped together, which lets the depth of bmicReadStack
        // stand for all of them.
        push(state->dxRead, state->dxReadStack);
        push(state->dxWrite, state->dxWriteStack);
        push(state->bmicRead, state->bmicReadStack);
        push(state->bmicWrite, state->bmicWriteStack);
        push(state->scsiRead, state->scsiReadStack);
        push(state->scsiWrite, state->scsiWriteStack);
    }
    Common::list<HandleKey> children = listedChildren(handle);
    for (Common::list<HandleKey>::iterator it = children.begin(); it != children.end(); ++it) {
        if (seen.insert(*it).second) {
            snapshotDeviceCaches(*it, seen);
        }
    }
}

void rollbackDeviceCaches(HandleKey handle, std::set<HandleKey>& seen) {
    _CACHE_STATE* state = findState(handleOf(handle));
    if (state == nullptr) {
        return;
    }
    // A handle whose cache was off when the transaction began may have no snapshot; its live
    // caches then stay as they are, and the walk still goes on to its children.
    if (!state->bmicReadStack.empty()) {
        restore(state->dxRead, state->dxReadStack);
        restore(state->dxWrite, state->dxWriteStack);
        restore(state->bmicRead, state->bmicReadStack);
        restore(state->bmicWrite, state->bmicWriteStack);
        restore(state->scsiRead, state->scsiReadStack);
        restore(state->scsiWrite, state->scsiWriteStack);
    }
    Common::list<HandleKey> children = listedChildren(handle);
    for (Common::list<HandleKey>::iterator it = children.begin(); it != children.end(); ++it) {
        if (seen.insert(*it).second) {
            rollbackDeviceCaches(*it, seen);
        }
    }
}

}  // namespace

// Transactions nest: a second call puts another snapshot on top of the first. Two begins and one
// rollback leave a depth of 1, with the live caches as they were at the second begin.
DexmoStatus CacheBeginTransaction(void* handle) {
    _CACHE_STATE* state = findState(handle);
    if (state == nullptr) {
        return kDXSErrInvalidHandle;
    }
    if (!state->enabled) {
        return kDXSErrWrongState;
    }
    std::set<HandleKey> seen;
    seen.insert(keyOf(handle));
    snapshotDeviceCaches(keyOf(handle), seen);
    return kDXSInfoNoErr;
}

DexmoStatus CacheRollbackTransaction(void* handle) {
    _CACHE_STATE* state = findState(handle);
    if (state == nullptr) {
        return kDXSErrInvalidHandle;
    }
    // Asks for a snapshot, not for an enabled cache, so a transaction can still be rolled back
    // after the handle's cache was switched off.
    if (state->bmicReadStack.empty()) {
        return kDXSErrWrongState;
    }
    std::set<HandleKey> seen;
    seen.insert(keyOf(handle));
    rollbackDeviceCaches(keyOf(handle), seen);
    return kDXSInfoNoErr;
}

// Counts the snapshots of this handle alone; 0 means that no transaction is open on it. On an
// error `*depth` is left unwritten.
DexmoStatus CacheGetTransactionState(void* handle, std::int32_t* depth) {
    if (depth == nullptr) {
        return kDXSErrInvalidParameter;
    }
    _CACHE_STATE* state = findState(handle);
    if (state == nullptr) {
        return kDXSErrInvalidHandle;
    }
    *depth = static_cast<std::int32_t>(state->bmicReadStack.size());
    return kDXSInfoNoErr;
}

// Looks at this handle's own state, not at its owner group. With the virtual state off the result
// is an error and `*present` stays unwritten, so a caller must check the status before reading it.
DexmoStatus CacheHasVirtualState(void* handle, std::uint16_t* present) {
    if (present == nullptr) {
        return kDXSErrInvalidParameter;
    }
    _CACHE_STATE* state = findState(handle);
    if (state == nullptr) {
        return kDXSErrInvalidHandle;
    }
    if (!globals().virtualState) {
        return kDXSErrUnsupported;
    }
    *present = state->anyRecordedWrite() ? 1 : 0;
    return kDXSInfoNoErr;
}

// Sends the recorded writes straight to DexmoRequest, since submitRequest would play them on the
// cached answers again while the virtual state holds. The first failure ends the replay and
// becomes the result. A handle without a state has nothing to replay and counts as success.
DexmoStatus CacheSaveVirtualState(void* handle) {
    _CACHE_STATE* state = findState(handle);
    if (state == nullptr) {
        return kDXSInfoNoErr;
    }
    DexmoStatus result = kDXSInfoNoErr;
    // Ascending key order: by unit, then block, then command byte.
    for (BmicWriteMap::iterator it = state->bmicWrite.begin(); it != state->bmicWrite.end(); ++it) {
        // The driver gets its own copy of the bytes, never the cache's buffer.
        std::vector<std::uint8_t> data(it->second.data.c_str(), it->second.data.c_str() + it->second.data.length());
        std::uint8_t sense[kReplaySenseLength] = {};
        _DEXMO_BMIC_REQUEST request;
        // Fields not set below reach the driver as zero.
        std::memset(&request, 0, sizeof request);
        request.command = keyCommand(it->first);
        request.blockField = keyBlock(it->first);
        request.unitNumber = keyUnit(it->first);
        request.dataBuffer = data.empty() ? nullptr : data.data();
        request.dataLength = static_cast<std::uint32_t>(data.size());
        request.senseBuffer = sense;
        request.senseLength = kReplaySenseLength;
        request.transferLength = it->second.transferLength;
        std::uint32_t size = kBmicRequestSize;
        // submitRequest is not on this path, so the rescan memo has to be told here. It is told
        // before the send, so even a write that fails makes the next bus rescan count.
        if (RescanMemo::bmicWriteMayChangeUnits(request)) {
            RescanMemo::changed(handle);
        }
        result = DexmoRequest(handle, DX_REQUEST_BMIC, kDataToDevice, &request, &size, nullptr, 0);
        if (result != kDXSInfoNoErr) {
            break;
        }
    }
    // Runs after a failure too: writes already replayed may have changed the controller, so
    // answers cached before them cannot be kept.
    CacheFlushDevice(handle, true);
    return result;
}
