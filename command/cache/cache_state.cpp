/*
 * Holds the cache's one process-wide state and the rules by which read answers are keyed, stored
 * and served again. A read is first looked up in a handle's state; for a miss, a ReadShape taken
 * before the driver call later tells the store function which key to use and how many bytes it may
 * copy. The other half deals with the handle tree: an inheriting handle is followed upwards to the
 * owner of its cache, and downwards to find recorded writes.
 */
#include "command/cache/cache_state.h"

#include <algorithm>
#include <cstring>
#include <set>

namespace CommandCache {

bool _SCSI_KEY::operator==(const _SCSI_KEY& other) const {
    return std::memcmp(bytes, other.bytes, sizeof bytes) == 0;
}

// Orders by all 16 bytes, as the map needs, so the unused tail of a key must hold the same zeros
// in both operands.
bool _SCSI_KEY::operator<(const _SCSI_KEY& other) const {
    return std::memcmp(bytes, other.bytes, sizeof bytes) < 0;
}

// Looks at the current maps only; entries saved on the stacks do not count, here or in
// anyRecordedWrite.
bool _CACHE_STATE::anyEntry() const {
    return !dxRead.empty() || !dxWrite.empty() || !bmicRead.empty() || !bmicWrite.empty() || !scsiRead.empty() ||
           !scsiWrite.empty();
}

bool _CACHE_STATE::anyRecordedWrite() const {
    return !dxWrite.empty() || !bmicWrite.empty() || !scsiWrite.empty();
}

// Leaves the stacks and the enabled and inherited flags as they are.
void _CACHE_STATE::emptyCaches() {
    dxRead.clear();
    dxWrite.clear();
    bmicRead.clear();
    bmicWrite.clear();
    scsiRead.clear();
    scsiWrite.clear();
}

// The five flags keep their values. Pointers obtained from findState are invalid afterwards.
void CacheGlobals::discardAll() {
    states.clear();
    handleLists.clear();
    hostArrayHandles.clear();
    openedClasses.clear();
}

CacheGlobals& globals() {
    // Built on the first call, so code that runs during static initialisation can use it whatever
    // the order of the source files.
    static CacheGlobals instance;
    return instance;
}

// The handle serves only as a number and is not dereferenced. The result points into the map
// itself, so edits through it change the cache, and it must not outlive the entry.
_CACHE_STATE* findState(const void* handle) {
    Common::map<HandleKey, _CACHE_STATE>& states = globals().states;
    Common::map<HandleKey, _CACHE_STATE>::iterator found = states.find(keyOf(handle));
    return found == states.end() ? nullptr : &found->second;
}

std::uint64_t bmicKey(std::uint8_t command, std::uint32_t block, std::uint16_t unit) {
    // The unit is widened first, as a shift by 32 would not fit its own type. Unit 2, block 0x10
    // and command 0x11 give 0x20000001011.
    return (((static_cast<std::uint64_t>(unit) << 32) | block) << 8) | command;
}

bool makeScsiKey(const _DEXMO_SCSI_REQUEST& request, _SCSI_KEY& key) {
    if (request.cdb == nullptr || request.cdbLength > sizeof key.bytes) {
        return false;
    }
    // Clears the whole key, so that a 6-byte CDB does not compare on leftover bytes 6 to 15.
    std::memset(key.bytes, 0, sizeof key.bytes);
    std::memcpy(key.bytes, request.cdb, request.cdbLength);
    std::size_t first = 0;
    std::size_t count = 0;
    // Picks the allocation length's place by CDB length, so that reads differing only in it share
    // one entry: 6-byte CDBs with 0x24 and 0xFF in byte 4 get the same key. Whether the stored
    // answer is long enough is left to answerFrom. For other lengths count stays 0 and nothing is
    // cleared.
    switch (request.cdbLength) {
    case 6:
        first = 4;
        count = 1;
        break;
    case 10:
        first = 7;
        count = 2;
        break;
    case 12:
        first = 6;
        count = 4;
        break;
    case 16:
        first = 10;
        count = 4;
        break;
    default:
        break;
    }
    std::memset(key.bytes + first, 0, count);
    return true;
}

// Lists are keyed by parent, so going from child to parent means scanning them all. On a miss,
// parent is left unchanged.
bool findListingParent(HandleKey child, HandleKey& parent) {
    Common::map<HandleKey, ClassLists>& lists = globals().handleLists;
    for (Common::map<HandleKey, ClassLists>::iterator entry = lists.begin(); entry != lists.end(); ++entry) {
        for (ClassLists::iterator cls = entry->second.begin(); cls != entry->second.end(); ++cls) {
            for (Common::list<HandleKey>::iterator it = cls->second.begin(); it != cls->second.end(); ++it) {
                if (*it == child) {
                    parent = entry->first;
                    return true;
                }
            }
        }
    }
    return false;
}

void* findCacheOwner(void* handle) {
    HandleKey current = keyOf(handle);
    // Each step climbs one level; the bound only matters for a listing that
    // loops, which a driver's tree never makes.
    std::size_t steps = globals().states.size() + 1;
    // A climb needs a handle that has a state, so a chain without a loop over 2 states ends within
    // 3 rounds: two climbs and the one that breaks. The handle returned may itself have no state,
    // since a missing state also ends the climb.
    while (steps-- > 0) {
        _CACHE_STATE* state = findState(handleOf(current));
        if (state == nullptr || !state->inherited) {
            break;
        }
        HandleKey parent = 0;
        if (!findListingParent(current, parent)) {
            break;
        }
        current = parent;
    }
    return handleOf(current);
}

// Returns a copy, which stays usable if the listings change. A child listed under two classes
// appears twice.
Common::list<HandleKey> listedChildren(HandleKey handle) {
    Common::list<HandleKey> children;
    Common::map<HandleKey, ClassLists>& lists = globals().handleLists;
    Common::map<HandleKey, ClassLists>::iterator entry = lists.find(handle);
    if (entry == lists.end()) {
        return children;
    }
    for (ClassLists::iterator cls = entry->second.begin(); cls != entry->second.end(); ++cls) {
        for (Common::list<HandleKey>::iterator it = cls->second.begin(); it != cls->second.end(); ++it) {
            children.push_back(*it);
        }
    }
    return children;
}

namespace {

bool inheritingGroupHoldsWrites(HandleKey handle, std::set<HandleKey>& seen) {
    _CACHE_STATE* state = findState(handleOf(handle));
    if (state != nullptr && state->anyRecordedWrite()) {
        return true;
    }
    Common::list<HandleKey> children = listedChildren(handle);
    for (Common::list<HandleKey>::iterator it = children.begin(); it != children.end(); ++it) {
        _CACHE_STATE* child = findState(handleOf(*it));
        // Descends only into children that inherit; one with an explicit setting or no state cuts
        // off its whole subtree. The insert into seen comes before the recursion, so a child
        // listed twice is walked once and a looping listing still ends.
        if (child != nullptr && child->inherited && seen.insert(*it).second &&
            inheritingGroupHoldsWrites(*it, seen)) {
            return true;
        }
    }
    return false;
}

}  // namespace

bool groupHoldsRecordedWrites(void* handle) {
    std::set<HandleKey> seen;
    // The starting handle is marked too, so a listing that leads back to it does not walk it
    // again. Its own writes count whether or not it inherits.
    seen.insert(keyOf(handle));
    return inheritingGroupHoldsWrites(keyOf(handle), seen);
}

Common::string bytesOf(const void* buffer, std::uint32_t length) {
    if (buffer == nullptr || length == 0) {
        return Common::string();
    }
    return Common::string(static_cast<const char*>(buffer), length);
}

Common::string freshCopy(const Common::string& bytes) {
    // Building from pointer and length copies the characters, zero bytes included, where a plain
    // copy might share the buffer.
    return Common::string(bytes.c_str(), bytes.length());
}

// ---- Read-cache rules ---------------------------------------------------------------------

ReadShape shapeOf(const _DEXMO_BMIC_REQUEST& request) {
    ReadShape shape;
    shape.bmicKey = bmicKey(request.command, request.blockField, request.unitNumber);
    // Any command, block and unit form a key, so a BMIC read always has one, unlike a SCSI read.
    shape.keyed = true;
    shape.dataCapacity = request.dataBuffer == nullptr ? 0 : request.dataLength;
    shape.senseCapacity = request.senseBuffer == nullptr ? 0 : request.senseLength;
    return shape;
}

ReadShape shapeOf(const _DEXMO_SCSI_REQUEST& request) {
    ReadShape shape;
    shape.keyed = makeScsiKey(request, shape.scsiKey);
    shape.dataCapacity = request.dataBuffer == nullptr ? 0 : request.dataLength;
    shape.senseCapacity = request.senseBuffer == nullptr ? 0 : request.senseLength;
    return shape;
}

namespace {

// Copies a cached answer into the request's buffers. A shorter request than
// the entry gets the first bytes, zeroed sense and a data-overrun status.
template <class Entry>
bool answerFrom(const Entry& entry, void* dataBuffer, std::uint32_t dataLength, void* senseBuffer,
                std::uint32_t senseLength, std::uint8_t& scsiStatus, std::uint16_t& commandStatus) {
    // Sense must match in length exactly, while data may be longer than requested but not shorter.
    if (entry.data.length() < dataLength || entry.sense.length() != senseLength) {
        return false;
    }
    // Comes before any copying, so a false result leaves the request untouched for the driver.
    if ((dataLength != 0 && dataBuffer == nullptr) || (senseLength != 0 && senseBuffer == nullptr)) {
        return false;
    }
    if (dataLength != 0) {
        std::memcpy(dataBuffer, entry.data.c_str(), dataLength);
    }
    // With 512 bytes stored, a request for 512 gets the stored sense and statuses, one for 96
    // takes the branch below, and one for 1024 was already refused above.
    if (entry.data.length() == dataLength) {
        if (senseLength != 0) {
            std::memcpy(senseBuffer, entry.sense.c_str(), senseLength);
        }
        scsiStatus = entry.scsiStatus;
        commandStatus = entry.commandStatus;
    } else {
        if (senseLength != 0) {
            std::memset(senseBuffer, 0, senseLength);
        }
        scsiStatus = 0;
        commandStatus = 3;
    }
    return true;
}

}  // namespace

bool serveCachedBmicRead(_CACHE_STATE& state, _DEXMO_BMIC_REQUEST& request, std::uint32_t options) {
    if ((options & kOptionBypass) != 0) {
        return false;
    }
    BmicReadMap::iterator found = state.bmicRead.find(bmicKey(request.command, request.blockField, request.unitNumber));
    // The transfer length is not part of the key, so it is compared here; a different one counts
    // as a miss.
    if (found == state.bmicRead.end() || found->second.transferLength != request.transferLength) {
        return false;
    }
    return answerFrom(found->second, request.dataBuffer, request.dataLength, request.senseBuffer, request.senseLength,
                      request.scsiStatus, request.commandStatus);
}

void storeBmicRead(_CACHE_STATE& state, const _DEXMO_BMIC_REQUEST& request, std::uint32_t options,
                   const ReadShape& shape) {
    if ((options & (kOptionNoStore | kOptionNoUpdate)) != 0) {
        return;
    }
    _BMIC_READ_CACHE entry;
    // The driver may have changed dataLength, so the smaller value counts: for a 512-byte buffer,
    // a reported 600 stores 512 bytes and a reported 100 stores 100. A null buffer has capacity 0
    // and stores nothing.
    entry.data = bytesOf(request.dataBuffer, std::min(request.dataLength, shape.dataCapacity));
    entry.sense = bytesOf(request.senseBuffer, std::min(request.senseLength, shape.senseCapacity));
    entry.transferLength = request.transferLength;
    entry.scsiStatus = request.scsiStatus;
    entry.commandStatus = request.commandStatus;
    // Uses the key taken before the call, so the answer is filed under what was asked even if the
    // driver altered the request.
    state.bmicRead.insert(BmicReadMap::value_type(shape.bmicKey, entry));
}

bool serveCachedScsiRead(_CACHE_STATE& state, _DEXMO_SCSI_REQUEST& request, std::uint32_t options) {
    _SCSI_KEY key;
    if ((options & kOptionBypass) != 0 || !makeScsiKey(request, key)) {
        return false;
    }
    ScsiReadMap::iterator found = state.scsiRead.find(key);
    if (found == state.scsiRead.end()) {
        return false;
    }
    return answerFrom(found->second, request.dataBuffer, request.dataLength, request.senseBuffer, request.senseLength,
                      request.scsiStatus, request.commandStatus);
}

void storeScsiRead(_CACHE_STATE& state, const _DEXMO_SCSI_REQUEST& request, std::uint32_t options,
                   const ReadShape& shape) {
    // Without keyed, scsiKey was never filled in, and the answer would be filed under a key that
    // does not describe its CDB.
    if ((options & kOptionNoStore) != 0 || !shape.keyed) {
        return;
    }
    _SCSI_READ_CACHE entry;
    entry.data = bytesOf(request.dataBuffer, std::min(request.dataLength, shape.dataCapacity));
    entry.sense = bytesOf(request.senseBuffer, std::min(request.senseLength, shape.senseCapacity));
    entry.scsiStatus = request.scsiStatus;
    entry.commandStatus = request.commandStatus;
    state.scsiRead.insert(ScsiReadMap::value_type(shape.scsiKey, entry));
}

}  // namespace CommandCache
