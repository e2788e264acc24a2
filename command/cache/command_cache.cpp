/*
 * Records the tree of driver handles as callers enumerate it, and answers repeated information
 * reads from a cache held for each handle. getChild lists a child under its parent and gives a
 * handle met for the first time the state that readInfo later consults. Flushing or switching a
 * device follows the same lists downward, but only through children marked as inherited. The
 * module switch, the defaults for new handles and the classes already opened are shared through
 * globals(), so the module must be on before handles are enumerated, or getChild creates no state
 * for them.
 */
#include "command/cache/command_cache.h"

#include <algorithm>
#include <cstring>
#include <set>

#include "command/cache/cache_state.h"

using namespace CommandCache;

namespace {

constexpr std::uint32_t kRescanSwitch = 1;
// openClass compares the whole class code with this value, so an open that carries only one of the
// two flags, or a further one, does not mark a host-array handle.
constexpr std::uint32_t kHostArrayRediscover = DX_CLASS_REDISCOVER | DX_CLASS_HOST_ARRAY;

bool contains(const Common::list<HandleKey>& handles, HandleKey handle) {
    for (Common::list<HandleKey>::const_iterator it = handles.begin(); it != handles.end(); ++it) {
        if (*it == handle) {
            return true;
        }
    }
    return false;
}

// Sets the driver's rescan-on-discovery switch; true when the driver took it.
bool setRescanOnDiscovery(bool value) {
    std::uint32_t setting = value ? 1 : 0;
    // The last argument tells setting from asking: 1 here writes the switch, while
    // CacheConfigureGlobal passes 0 to fetch its value.
    return DexmoRescanSwitch(kRescanSwitch, &setting, 1) == kDXSInfoNoErr;
}

// Starts from the global default and lets a parent's setting override it when inheritance is on.
// With the default off and the parent's cache on, the child starts on and is marked inherited, so
// later switches and flushes of the parent reach it. Without a parent state the default stands and
// the mark is not set here.
void createCacheState(HandleKey handle) {
    CacheGlobals& g = globals();
    if (findState(handleOf(handle)) != nullptr) {
        return;
    }
    _CACHE_STATE state;
    state.enabled = g.deviceCacheDefault;
    if (g.inheritDeviceCache) {
        HandleKey parent = 0;
        if (findListingParent(handle, parent)) {
            _CACHE_STATE* parentState = findState(handleOf(parent));
            if (parentState != nullptr) {
                state.enabled = parentState->enabled;
                state.inherited = true;
            }
        }
    }
    g.states.insert(Common::map<HandleKey, _CACHE_STATE>::value_type(handle, state));
}

// Empties one handle's caches and, when recursive, those of its inherited descendants. A child
// with a setting of its own is not entered, so nothing below it is reached through it either. A
// starting handle without a state is no obstacle: its listed children are still visited.
void flushTree(HandleKey handle, bool recursive, std::set<HandleKey>& seen) {
    _CACHE_STATE* state = findState(handleOf(handle));
    if (state != nullptr) {
        state->emptyCaches();
    }
    if (!recursive) {
        return;
    }
    Common::list<HandleKey> children = listedChildren(handle);
    for (Common::list<HandleKey>::iterator it = children.begin(); it != children.end(); ++it) {
        _CACHE_STATE* child = findState(handleOf(*it));
        if (child != nullptr && child->inherited && seen.insert(*it).second) {
            flushTree(*it, true, seen);
        }
    }
}

// Carries the setting down the inherited children. `seen` must already hold the starting handle,
// or a loop in the lists could enter it twice.
void setDeviceCacheEnabled(HandleKey handle, bool value, std::set<HandleKey>& seen) {
    _CACHE_STATE* state = findState(handleOf(handle));
    if (state == nullptr) {
        return;
    }
    // The flush is not recursive because this walk reaches the inherited children itself and
    // flushes each in its turn.
    if (!value) {
        CacheFlushDevice(handleOf(handle), false);
    }
    state->enabled = value;
    Common::list<HandleKey> children = listedChildren(handle);
    for (Common::list<HandleKey>::iterator it = children.begin(); it != children.end(); ++it) {
        _CACHE_STATE* child = findState(handleOf(*it));
        if (child != nullptr && child->inherited && seen.insert(*it).second) {
            setDeviceCacheEnabled(*it, value, seen);
        }
    }
}

std::uint8_t answer(bool on) {
    return on ? kCacheAnswerOn : kCacheAnswerOff;
}

}  // namespace

namespace CommandCache {

// The driver is asked first, and only a successful answer is recorded. With the module off the
// call is a plain pass-through and leaves no trace in the lists.
DexmoStatus getChild(DexmoHandle parent, std::uint32_t classCode, std::uint32_t index, DexmoHandle* child,
                     std::uint32_t reserved1, std::uint32_t reserved2) {
    DexmoStatus result = DexmoGetChild(parent, classCode, index, child, reserved1, reserved2);
    CacheGlobals& g = globals();
    if (!g.cacheModule || result != kDXSInfoNoErr || child == nullptr) {
        return result;
    }
    HandleKey parentKey = keyOf(parent);
    HandleKey childKey = keyOf(*child);

    // The first enumeration below a host-array class turns the driver's
    // rescan-on-discovery off for the rest of the cache's life.
    if (!g.rescanSuspended && contains(g.hostArrayHandles, parentKey)) {
        setRescanOnDiscovery(false);
        // Set whatever the driver answered, so the switch is tried once and not again for each
        // child.
        g.rescanSuspended = true;
    }

    // A parent that has no entry of its own gets no list here; its child is still given a state
    // below.
    Common::map<HandleKey, ClassLists>::iterator entry = g.handleLists.find(parentKey);
    if (entry != g.handleLists.end()) {
        ClassLists& classes = entry->second;
        ClassLists::iterator listed = classes.find(classCode);
        if (listed == classes.end()) {
            Common::list<HandleKey> children;
            children.push_back(childKey);
            classes.insert(ClassLists::value_type(classCode, children));
        } else {
            // Index 0 restarts the class: a full re-enumeration leaves the
            // list in the driver's current order.
            if (index == 0) {
                listed->second.clear();
            }
            // Asking for indexes 0, 1, 2 lists three children, and asking for 0 again cuts the
            // list to that one until 1 and 2 follow. Asking for index 1 alone a second time lists
            // its child twice, which the tree walks absorb through their `seen` sets.
            listed->second.push_back(childKey);
        }
    }

    // Comes after the listing above, because createCacheState looks for the listing parent to
    // inherit from. A handle already known keeps its state and its lists, so enumerating again
    // does not empty its cache.
    if (g.handleLists.find(childKey) == g.handleLists.end()) {
        createCacheState(childKey);
        g.handleLists.insert(Common::map<HandleKey, ClassLists>::value_type(childKey, ClassLists()));
    }
    return kDXSInfoNoErr;
}

// Opening the same class from the root twice with the rediscover flag sends the flag the first
// time and strips it the second. Opens below another handle, or with the module off, are sent as
// they came.
DexmoStatus openClass(DexmoHandle handle, std::uint32_t classCode, DexmoHandle* classHandle, std::uint32_t reserved1,
                      std::uint32_t reserved2) {
    CacheGlobals& g = globals();
    std::uint32_t sent = classCode;
    if (g.cacheModule && handle == nullptr && (classCode & DX_CLASS_REDISCOVER) != 0) {
        // Each class is rediscovered from the root once until the next flush.
        std::uint32_t bare = classCode & ~DX_CLASS_REDISCOVER;
        if (g.openedClasses.find(bare) != g.openedClasses.end()) {
            sent = bare;
        } else {
            g.openedClasses.insert(Common::map<std::uint32_t, bool>::value_type(bare, true));
        }
    }
    DexmoStatus result = DexmoOpenClass(handle, sent, classHandle, reserved1, reserved2);
    // Tests the caller's class code, not the one sent, so a host-array handle is remembered even
    // when its rediscover flag was stripped.
    if (g.cacheModule && result == kDXSInfoNoErr && !g.rescanSuspended && classCode == kHostArrayRediscover &&
        classHandle != nullptr) {
        g.hostArrayHandles.push_back(keyOf(*classHandle));
    }
    return result;
}

// Serves a read from the handle's cache when it can, and otherwise asks the driver and keeps the
// answer. Handles without a state or with their cache off go straight to the driver.
DexmoStatus readInfo(DexmoHandle handle, std::uint32_t type, std::uint32_t reserved, void* buffer,
                     std::uint32_t* length) {
    CacheGlobals& g = globals();
    _CACHE_STATE* state = g.cacheModule ? findState(handle) : nullptr;
    if (state == nullptr || !state->enabled || length == nullptr) {
        return DexmoRead(handle, type, reserved, buffer, length);
    }
    const std::int32_t key = static_cast<std::int32_t>(type);
    DxReadMap::iterator found = state->dxRead.find(key);
    // A hit needs exactly the length that was kept; a longer or shorter buffer goes to the driver,
    // which decides what to report. A null buffer with a length other than zero also goes there,
    // as there is nowhere to copy to.
    if (found != state->dxRead.end() && found->second.data.length() == *length &&
        (buffer != nullptr || *length == 0)) {
        if (*length != 0) {
            std::memcpy(buffer, found->second.data.c_str(), *length);
        }
        return kDXSInfoNoErr;
    }
    // Taken before the call, because the driver overwrites `*length`. With a buffer of 16 bytes
    // and a reported length of 64, only 16 bytes are kept; with a null buffer none are read.
    const std::uint32_t capacity = buffer == nullptr ? 0 : *length;
    DexmoStatus result = DexmoRead(handle, type, reserved, buffer, length);
    if (result != kDXSInfoNoErr) {
        return result;
    }
    // A length the driver reports beyond the caller's buffer is not trusted.
    _DX_READ_CACHE entry;
    entry.data = bytesOf(buffer, std::min(*length, capacity));
    state->dxRead.insert(DxReadMap::value_type(key, entry));
    return kDXSInfoNoErr;
}

}  // namespace CommandCache

// Goes straight to the driver: the write is neither recorded nor does it empty any cache.
DexmoStatus UncachedWrite(DexmoHandle handle, std::uint32_t code, std::uint32_t subCode, void* buffer,
                          std::uint32_t* size) {
    return DexmoWrite(handle, code, subCode, buffer, size);
}

// Each field is either a query, whose answer replaces it, or a setting, where any value but
// kCacheAnswerOn means off. The module switch comes first because the other three depend on it: a
// call that turns the module off and asks for the virtual state on ends with both off.
DexmoStatus CacheConfigureGlobal(_CACHE_GLOBAL_CONFIG* config) {
    if (config == nullptr) {
        return kDXSErrInvalidParameter;
    }
    CacheGlobals& g = globals();
    if (config->cacheModule == kCacheQuery) {
        config->cacheModule = answer(g.cacheModule);
    } else {
        const bool wanted = config->cacheModule == kCacheAnswerOn;
        // Cached data is discarded on a change in either direction, but not when the module
        // already has the wanted setting.
        if (wanted != g.cacheModule) {
            g.discardAll();
        }
        g.cacheModule = wanted;
        if (!wanted) {
            g.virtualState = false;
            g.deviceCacheDefault = false;
            g.inheritDeviceCache = false;
            g.rescanSuspended = false;
            // Gives the driver back its rescan-on-discovery, which getChild may have turned off.
            // The switch is written only when it could be read and is not already 1.
            std::uint32_t current = 0;
            if (DexmoRescanSwitch(kRescanSwitch, &current, 0) == kDXSInfoNoErr && current != 1) {
                setRescanOnDiscovery(true);
            }
        }
    }
    if (config->virtualState == kCacheQuery) {
        config->virtualState = answer(g.virtualState);
    } else {
        g.virtualState = g.cacheModule && config->virtualState == kCacheAnswerOn;
    }
    if (config->deviceCacheDefault == kCacheQuery) {
        config->deviceCacheDefault = answer(g.deviceCacheDefault);
    } else {
        g.deviceCacheDefault = g.cacheModule && config->deviceCacheDefault == kCacheAnswerOn;
    }
    if (config->inheritDeviceCache == kCacheQuery) {
        config->inheritDeviceCache = answer(g.inheritDeviceCache);
    } else {
        g.inheritDeviceCache = g.cacheModule && config->inheritDeviceCache == kCacheAnswerOn;
    }
    return kDXSInfoNoErr;
}

// Settings are applied before the queries that follow them, so one call can change the cache and
// read back the outcome.
DexmoStatus CacheConfigureDevice(_CACHE_DEVICE_CONFIG* config) {
    if (config == nullptr) {
        return kDXSErrInvalidParameter;
    }
    _CACHE_STATE* state = findState(config->handle);
    if (state == nullptr) {
        return kDXSErrInvalidHandle;
    }
    if (config->deviceCache == kCacheQuery) {
        config->deviceCache = answer(state->enabled);
    } else {
        const bool wanted = config->deviceCache == kCacheAnswerOn;
        if (wanted != state->enabled) {
            // Disabling empties the caches of the handle's group: refuse
            // while they hold recorded writes rather than drop them unsaid.
            if (!wanted && groupHoldsRecordedWrites(config->handle)) {
                return kDXSErrWrongState;
            }
            std::set<HandleKey> seen;
            seen.insert(keyOf(config->handle));
            setDeviceCacheEnabled(keyOf(config->handle), wanted, seen);
        }
        // An explicit setting, even one equal to the current value, cuts the handle loose from its
        // parent: later switches and recursive flushes that start above it pass it by. A query of
        // `inherited` in the same call already answers off.
        state->inherited = false;
    }
    if (config->inherited == kCacheQuery) {
        config->inherited = answer(state->inherited);
    }
    if (config->clearCache == kCacheQuery) {
        // Here a query asks whether anything is cached, not for a setting. The two clear requests
        // below do nothing while the handle's cache is off.
        config->clearCache = answer(state->anyEntry());
    } else if (config->clearCache == kCacheClearDevice && state->enabled) {
        CacheFlushDevice(config->handle, false);
    } else if (config->clearCache == kCacheClearDeviceTree && state->enabled) {
        CacheFlushDevice(config->handle, true);
    }
    return kDXSInfoNoErr;
}

void CacheFlushDevice(void* handle, bool recursive) {
    // Cleared whichever handle is flushed, so the next root open of any class with the rediscover
    // flag reaches the driver with that flag again.
    globals().openedClasses.clear();
    std::set<HandleKey> seen;
    seen.insert(keyOf(handle));
    flushTree(keyOf(handle), recursive, seen);
}

DexmoStatus CacheSerializeAll(const char*) {
    return 0x80000000u;
}

DexmoStatus CacheSerializeDevice(void*, const char*) {
    return 0x80000000u;
}
