#pragma once

// The command cache's process-wide state and the helpers its request paths,
// transactions and emulated writes share.

#include <cstdint>

#include "common/list.h"
#include "common/map.h"
#include "common/string.h"
#include "driver/api/dexmo_types.h"

namespace CommandCache {

// Request options beside each request; the driver never sees them.
constexpr std::uint32_t kOptionBypass = 1;
constexpr std::uint32_t kOptionNoStore = 2;
constexpr std::uint32_t kOptionNoUpdate = 4;

// Handles are ordered by their value as an unsigned number.
typedef std::uintptr_t HandleKey;

inline HandleKey keyOf(const void* handle) { return reinterpret_cast<HandleKey>(handle); }
inline void* handleOf(HandleKey key) { return reinterpret_cast<void*>(key); }

// Byte fields are Common::string buffers with an explicit length (zero bytes
// allowed). Cached bytes are never edited through a shared buffer: an edit
// builds a fresh string.

struct _DX_READ_CACHE {
    Common::string data;
};

struct _DX_WRITE_CACHE {
    Common::string data;
};

struct _BMIC_READ_CACHE {
    Common::string data;
    Common::string sense;
    std::uint32_t transferLength = 0;
    std::uint8_t scsiStatus = 0;
    std::uint16_t commandStatus = 0;
};

struct _BMIC_WRITE_CACHE {
    Common::string data;
    std::uint32_t transferLength = 0;
};

struct _SCSI_READ_CACHE {
    Common::string data;
    Common::string sense;
    std::uint8_t scsiStatus = 0;
    std::uint16_t commandStatus = 0;
};

struct _SCSI_WRITE_CACHE {
    Common::string data;
    Common::string sense;
};

// The CDB's first bytes, zero-padded to 16, with its allocation length cleared.
struct _SCSI_KEY {
    std::uint8_t bytes[16] = {};

    bool operator==(const _SCSI_KEY& other) const;
    bool operator<(const _SCSI_KEY& other) const;
};

typedef Common::map<std::int32_t, _DX_READ_CACHE> DxReadMap;
typedef Common::map<std::int32_t, _DX_WRITE_CACHE> DxWriteMap;
typedef Common::map<std::uint64_t, _BMIC_READ_CACHE> BmicReadMap;
typedef Common::map<std::uint64_t, _BMIC_WRITE_CACHE> BmicWriteMap;
typedef Common::map<_SCSI_KEY, _SCSI_READ_CACHE> ScsiReadMap;
typedef Common::map<_SCSI_KEY, _SCSI_WRITE_CACHE> ScsiWriteMap;

struct _CACHE_STATE {
    bool enabled = false;
    bool inherited = false;
    DxReadMap dxRead;
    Common::list<DxReadMap> dxReadStack;
    DxWriteMap dxWrite;
    Common::list<DxWriteMap> dxWriteStack;
    BmicReadMap bmicRead;
    Common::list<BmicReadMap> bmicReadStack;
    BmicWriteMap bmicWrite;
    Common::list<BmicWriteMap> bmicWriteStack;
    ScsiReadMap scsiRead;
    Common::list<ScsiReadMap> scsiReadStack;
    ScsiWriteMap scsiWrite;
    Common::list<ScsiWriteMap> scsiWriteStack;

    bool anyEntry() const;
    bool anyRecordedWrite() const;
    void emptyCaches();
};

typedef Common::map<std::uint32_t, Common::list<HandleKey>> ClassLists;

struct CacheGlobals {
    bool cacheModule = false;
    bool virtualState = false;
    bool deviceCacheDefault = false;
    bool inheritDeviceCache = false;
    bool rescanSuspended = false;

    Common::map<HandleKey, _CACHE_STATE> states;
    // Parent handle to its classes, each with the children in driver order.
    Common::map<HandleKey, ClassLists> handleLists;
    Common::map<std::uint32_t, bool> openedClasses;
    Common::list<HandleKey> hostArrayHandles;

    void discardAll();
};

CacheGlobals& globals();

// The handle's state, or null when the cache has none for it.
_CACHE_STATE* findState(const void* handle);

// Bits 0-7 the command byte, 8-39 the block number, 40-55 the unit.
std::uint64_t bmicKey(std::uint8_t command, std::uint32_t block, std::uint16_t unit);
inline std::uint8_t keyCommand(std::uint64_t key) { return static_cast<std::uint8_t>(key & 0xFF); }
inline std::uint32_t keyBlock(std::uint64_t key) { return static_cast<std::uint32_t>((key >> 8) & 0xFFFFFFFFu); }
inline std::uint16_t keyUnit(std::uint64_t key) { return static_cast<std::uint16_t>((key >> 40) & 0xFFFF); }

// False when the CDB is missing or longer than a key holds: such a read is
// neither looked up nor stored.
bool makeScsiKey(const _DEXMO_SCSI_REQUEST& request, _SCSI_KEY& key);

// The first handle (ascending) that lists the child below one of its classes.
bool findListingParent(HandleKey child, HandleKey& parent);

// The handle itself when its setting is explicit, else the owner of the
// parent that lists it.
void* findCacheOwner(void* handle);

// True when the handle, or one of its inheriting descendants, holds a
// recorded write: a recursive flush or a disabling of the handle would drop it.
bool groupHoldsRecordedWrites(void* handle);

// Every child handle listed below the handle, class by class in order.
Common::list<HandleKey> listedChildren(HandleKey handle);

// Read-cache rules of the BMIC and SCSI request paths (sub-code 1 only).
// The key and the capacities are taken before the driver runs: a length the
// driver writes back is never trusted beyond the buffer the caller gave.
struct ReadShape {
    std::uint64_t bmicKey = 0;
    _SCSI_KEY scsiKey;
    bool keyed = false;
    std::uint32_t dataCapacity = 0;
    std::uint32_t senseCapacity = 0;
};
ReadShape shapeOf(const _DEXMO_BMIC_REQUEST& request);
ReadShape shapeOf(const _DEXMO_SCSI_REQUEST& request);

bool serveCachedBmicRead(_CACHE_STATE& state, _DEXMO_BMIC_REQUEST& request, std::uint32_t options);
void storeBmicRead(_CACHE_STATE& state, const _DEXMO_BMIC_REQUEST& request, std::uint32_t options,
                   const ReadShape& shape);
bool serveCachedScsiRead(_CACHE_STATE& state, _DEXMO_SCSI_REQUEST& request, std::uint32_t options);
void storeScsiRead(_CACHE_STATE& state, const _DEXMO_SCSI_REQUEST& request, std::uint32_t options,
                   const ReadShape& shape);

// Bytes of a caller's buffer; empty for a null buffer.
Common::string bytesOf(const void* buffer, std::uint32_t length);
// A fresh buffer with the same bytes: no sharing with the source.
Common::string freshCopy(const Common::string& bytes);

}  // namespace CommandCache
