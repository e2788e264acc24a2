#pragma once

// The command cache: repeated reads answered from memory per driver handle,
// the record of which child handles the driver listed below which parent,
// configuration writes recorded in a virtual state and played on the cached
// answers, and transactions over those caches.
//
// Everything is process-wide and inert until CacheConfigureGlobal switches
// the module on. No lock guards it: callers use it from one thread at a time.

#include <cstdint>

#include "driver/api/dexmo_api.h"

// Each field: 0 asks for the current value (answered 2 on, 1 off), 2 sets the
// switch on, any other value sets it off.
struct _CACHE_GLOBAL_CONFIG {
    std::uint8_t cacheModule;
    std::uint8_t virtualState;
    std::uint8_t deviceCacheDefault;
    std::uint8_t inheritDeviceCache;
};

struct _CACHE_DEVICE_CONFIG {
    void* handle;
    // 0 query (2 enabled, 1 disabled); 2 enable; other values disable.
    std::uint8_t deviceCache;
    // 0 query (2 inherited, 1 explicit); other values are ignored.
    std::uint8_t inherited;
    // 0 query (2 when any of the six caches holds an entry, else 1);
    // 3 clear this handle; 4 clear it and its inheriting descendants.
    std::uint8_t clearCache;
};

constexpr std::uint8_t kCacheQuery = 0;
constexpr std::uint8_t kCacheAnswerOff = 1;
constexpr std::uint8_t kCacheAnswerOn = 2;
constexpr std::uint8_t kCacheClearDevice = 3;
constexpr std::uint8_t kCacheClearDeviceTree = 4;

// Driver writes that neither read nor change the cache.
DexmoStatus UncachedWrite(DexmoHandle handle, std::uint32_t code, std::uint32_t subCode, void* buffer,
                          std::uint32_t* size);

DexmoStatus CacheConfigureGlobal(_CACHE_GLOBAL_CONFIG* config);
DexmoStatus CacheConfigureDevice(_CACHE_DEVICE_CONFIG* config);

// Empties the handle's six caches (not its snapshots) and, when recursive,
// those of its inheriting descendants; forgets which classes were rediscovered.
void CacheFlushDevice(void* handle, bool recursive);

// Serialization is not offered: both always answer 0x80000000.
DexmoStatus CacheSerializeAll(const char* fileName);
DexmoStatus CacheSerializeDevice(void* handle, const char* fileName);

// ---- Transactions ---------------------------------------------------------------------

DexmoStatus CacheBeginTransaction(void* handle);
DexmoStatus CacheRollbackTransaction(void* handle);
DexmoStatus CacheGetTransactionState(void* handle, std::int32_t* depth);
DexmoStatus CacheHasVirtualState(void* handle, std::uint16_t* present);
// Sends the recorded BMIC writes in ascending key order, then flushes.
DexmoStatus CacheSaveVirtualState(void* handle);

// ---- The cached paths behind the command layer's doors --------------------------------
// The door functions (CacheSubmitRequest, CacheGetChild, CacheOpenClass,
// CacheReadInfo in command/cache/cache_entry.h) hand their calls to these.

namespace CommandCache {

// Outside an enumeration walk, the reads made while one lives are memoised as
// within a walk: the same BMIC read of one driver object, with nothing sent
// in between that could change its answer, reaches the controller once, in
// the walks inside the stretch as well. Nested stretches count as the
// outermost one.
class ReadStretch {
public:
    ReadStretch();
    ~ReadStretch();
    ReadStretch(const ReadStretch&) = delete;
    ReadStretch& operator=(const ReadStretch&) = delete;
};

// Drops the answers kept for the repeats of the last walk or stretch, which
// the next one would drop at its first read: a process that runs the program
// again and again (the fuzz targets) frees them when each run ends.
void forgetWalkReads();

DexmoStatus submitRequest(DexmoHandle handle, std::uint32_t code, std::uint32_t subCode, std::uint32_t options,
                          void* request, std::uint32_t* size, void* reserved, std::uint32_t reservedWord);

DexmoStatus getChild(DexmoHandle parent, std::uint32_t classCode, std::uint32_t index, DexmoHandle* child,
                     std::uint32_t reserved1, std::uint32_t reserved2);

DexmoStatus openClass(DexmoHandle handle, std::uint32_t classCode, DexmoHandle* classHandle, std::uint32_t reserved1,
                      std::uint32_t reserved2);

DexmoStatus readInfo(DexmoHandle handle, std::uint32_t type, std::uint32_t reserved, void* buffer,
                     std::uint32_t* length);

}  // namespace CommandCache
