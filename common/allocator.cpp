/*
 * Serves small allocations from one block split into arenas, each with an address-ordered list of
 * free blocks linked by 16-bit distances stored in the blocks themselves. Allocation picks an
 * arena, takes the first block that fits and splits off any remainder; freeing finds the arena
 * from the address, relinks the block and merges it with touching neighbours. The pool's public
 * methods, except contains(), take the mutex and lay the pool out on first use, while the private
 * helpers rely on the caller holding that lock. GlobalStaticAllocator wraps one shared pool and
 * adds alignment, so its pointers must go back through its own freeBlock().
 */
#include "common/allocator.h"

#include <cstring>

namespace Common {

namespace {

// 16-bit header fields, little-endian, at any byte address.
std::size_t readField(const unsigned char* at) {
    return static_cast<std::size_t>(at[0]) | (static_cast<std::size_t>(at[1]) << 8);
}

// Keeps only the low 16 bits. Sizes and distances never leave one arena, so they stay within
// 65,535 and nothing is cut.
void writeField(unsigned char* at, std::size_t value) {
    at[0] = static_cast<unsigned char>(value & 0xFF);
    at[1] = static_cast<unsigned char>((value >> 8) & 0xFF);
}

std::size_t blockSize(const unsigned char* block) {
    return readField(block);
}
// Meaningful only while the block is free: once it is handed out, bytes 2 and 3 belong to the
// caller.
std::size_t blockNext(const unsigned char* block) {
    return readField(block + 2);
}
void setBlockSize(unsigned char* block, std::size_t value) {
    writeField(block, value);
}
void setBlockNext(unsigned char* block, std::size_t value) {
    writeField(block + 2, value);
}
unsigned char* successor(unsigned char* block) {
    const std::size_t next = blockNext(block);
    return next == 0 ? nullptr : block + next;
}

}  // namespace

SmallObjectPool::SmallObjectPool() : m_block(nullptr), m_arenas(), m_ready(false) {}

SmallObjectPool::~SmallObjectPool() {
    ::operator delete(m_block);
}

// Call with m_mutex held. m_ready is set last, so if the allocation throws, the next call tries
// again.
void SmallObjectPool::initPool() {
    if (m_ready) {
        return;
    }
    m_block = static_cast<unsigned char*>(::operator new(POOL_SIZE));
    for (std::size_t i = 0; i < ARENA_COUNT; ++i) {
        unsigned char* start = m_block + i * ARENA_SIZE;
        std::memset(start, 0, ARENA_SIZE);
        setBlockSize(start, ARENA_SIZE);
        setBlockNext(start, 0);
        m_arenas[i].head = start;
        m_arenas[i].count = 1;
    }
    m_ready = true;
}

// First fit within an arena. previous comes back null when the block is the list head, which tells
// the caller to update the head instead of a link. The outputs are untouched on failure.
bool SmallObjectPool::findBlock(std::size_t need, std::size_t& arena, unsigned char*& block,
                                unsigned char*& previous) {
    bool visited[ARENA_COUNT] = {};
    for (std::size_t tried = 0; tried < ARENA_COUNT; ++tried) {
        // Arenas with fewer free blocks first; the lowest index among equals.
        std::size_t chosen = ARENA_COUNT;
        for (std::size_t i = 0; i < ARENA_COUNT; ++i) {
            if (!visited[i] && (chosen == ARENA_COUNT || m_arenas[i].count < m_arenas[chosen].count)) {
                chosen = i;
            }
        }
        visited[chosen] = true;
        unsigned char* before = nullptr;
        for (unsigned char* candidate = m_arenas[chosen].head; candidate != nullptr;
             candidate = successor(candidate)) {
            const std::size_t size = blockSize(candidate);
            // need + 1 to need + 3 would leave a rest too small for a header.
            if (size == need || size >= need + 4) {
                arena = chosen;
                block = candidate;
                previous = before;
                return true;
            }
            before = candidate;
        }
    }
    return false;
}

void* SmallObjectPool::allocateBlock(std::size_t size) {
    Synchronization::ScopedMutexLock<Synchronization::ProcessMutex> lock(m_mutex);
    initPool();
    // Checked before adding the header, so the sum cannot wrap and the size always fits its 16-bit
    // field.
    if (size > LARGEST_REQUEST) {
        return nullptr;
    }
    // At least 4 bytes, because the block must hold a full free-list header when it comes back. A
    // request for 1 byte therefore takes 4.
    const std::size_t need = size + 2 < 4 ? 4 : size + 2;

    std::size_t index = 0;
    unsigned char* block = nullptr;
    unsigned char* previous = nullptr;
    if (!findBlock(need, index, block, previous)) {
        return nullptr;
    }
    Arena& arena = m_arenas[index];
    const std::size_t size0 = blockSize(block);
    const std::size_t next0 = blockNext(block);
    // The front is handed out and the rest takes its place in the list, so the count stays the
    // same. Distances shift with it: a block at 100 of size 50 with its next at 180, split for 20,
    // leaves a rest at 120 of size 30 and distance 60.
    if (size0 >= need + 4) {
        unsigned char* rest = block + need;
        setBlockSize(rest, size0 - need);
        setBlockNext(rest, next0 == 0 ? 0 : next0 - need);
        if (previous != nullptr) {
            setBlockNext(previous, blockNext(previous) + need);
        } else {
            arena.head = rest;
        }
    } else {
        // An exact fit leaves the list: the previous block's distance grows by this block's own,
        // or becomes 0 if this was the last.
        if (previous != nullptr) {
            setBlockNext(previous, next0 == 0 ? 0 : blockNext(previous) + next0);
        } else {
            arena.head = next0 == 0 ? nullptr : block + next0;
        }
        --arena.count;
    }
    // Also wipes the old free-list header, whose distance field lies in the caller's bytes. The
    // size is written afterwards, without the 2 header bytes; freeBlock() adds them back.
    std::memset(block, 0, need);
    writeField(block, need - 2);
    return block + 2;
}

// Compares as integers because ordering pointers to unrelated objects is unspecified. Returns
// false until the pool has been laid out.
bool SmallObjectPool::contains(const void* pointer) const {
    if (m_block == nullptr) {
        return false;
    }
    const std::uintptr_t address = reinterpret_cast<std::uintptr_t>(pointer);
    const std::uintptr_t start = reinterpret_cast<std::uintptr_t>(m_block);
    return address >= start && address < start + POOL_SIZE;
}

void SmallObjectPool::freeBlock(void* pointer) {
    Synchronization::ScopedMutexLock<Synchronization::ProcessMutex> lock(m_mutex);
    initPool();
    const std::uintptr_t address = reinterpret_cast<std::uintptr_t>(pointer);
    const std::uintptr_t start = reinterpret_cast<std::uintptr_t>(m_block);
    // The bounds are shifted by 2 because the pointer lies just past its size field. Null falls
    // below the lower bound.
    if (address < start + 2 || address >= start + POOL_SIZE + 2) {
        return;  // not the pool's
    }
    const std::size_t offset = static_cast<std::size_t>(address - 2 - start);
    const std::size_t index = offset / ARENA_SIZE;
    if (index >= ARENA_COUNT) {
        return;
    }
    Arena& arena = m_arenas[index];
    unsigned char* arenaStart = m_block + index * ARENA_SIZE;
    unsigned char* header = m_block + offset;
    const std::size_t size = readField(header) + 2;
    // A header that would reach past its arena was never written by the pool:
    // freeing it would overrun the neighbouring arena.
    if (size < 4 || static_cast<std::size_t>(header - arenaStart) + size > ARENA_SIZE) {
        return;
    }
    // Must precede the link and size writes below, which use the first 4 of these bytes.
    std::memset(header, 0, size);

    unsigned char* mergeStart;
    if (arena.head != nullptr && arena.head < header) {
        unsigned char* before = arena.head;
        // Stops at the last free block below the header, which keeps the list in address order;
        // merging relies on that order.
        for (unsigned char* next = successor(before); next != nullptr && next < header; next = successor(next)) {
            before = next;
        }
        unsigned char* after = successor(before);
        setBlockNext(header, after == nullptr ? 0 : static_cast<std::size_t>(after - header));
        setBlockNext(before, static_cast<std::size_t>(header - before));
        // Starting from the predecessor lets one pass join the freed block on both sides.
        mergeStart = before;
    } else {
        setBlockNext(header, arena.head == nullptr ? 0 : static_cast<std::size_t>(arena.head - header));
        arena.head = header;
        mergeStart = header;
    }
    setBlockSize(header, size);
    ++arena.count;
    mergeFree(arena, mergeStart);
}

// Two blocks touch when the distance to the next equals the size. Two steps cover both sides of a
// freed block, since a merge stays on the same block. With free blocks at 0 (size 20), 20 (size
// 12) and 32 (size 8), the first step gives size 32 and distance 32, the second size 40, and the
// count drops from 3 to 1.
void SmallObjectPool::mergeFree(Arena& arena, unsigned char* start) {
    unsigned char* block = start;
    for (int step = 0; step < 2 && block != nullptr; ++step) {
        const std::size_t next = blockNext(block);
        if (next != 0 && next == blockSize(block)) {
            unsigned char* neighbour = block + next;
            const std::size_t neighbourNext = blockNext(neighbour);
            setBlockSize(block, blockSize(block) + blockSize(neighbour));
            setBlockNext(block, neighbourNext == 0 ? 0 : next + neighbourNext);
            --arena.count;
        } else {
            block = successor(block);
        }
    }
}

const unsigned char* SmallObjectPool::arenaStart(std::size_t arena) {
    Synchronization::ScopedMutexLock<Synchronization::ProcessMutex> lock(m_mutex);
    initPool();
    return arena < ARENA_COUNT ? m_block + arena * ARENA_SIZE : nullptr;
}

std::uint16_t SmallObjectPool::freeCount(std::size_t arena) {
    Synchronization::ScopedMutexLock<Synchronization::ProcessMutex> lock(m_mutex);
    initPool();
    return arena < ARENA_COUNT ? m_arenas[arena].count : 0;
}

// A snapshot taken under the lock, so it can be out of date once returned. An untouched arena
// gives one entry with offset 0 and size 65,535.
std::vector<SmallObjectPool::FreeBlock> SmallObjectPool::freeBlocks(std::size_t arena) {
    Synchronization::ScopedMutexLock<Synchronization::ProcessMutex> lock(m_mutex);
    initPool();
    std::vector<FreeBlock> blocks;
    if (arena >= ARENA_COUNT) {
        return blocks;
    }
    const unsigned char* start = m_block + arena * ARENA_SIZE;
    for (unsigned char* block = m_arenas[arena].head; block != nullptr; block = successor(block)) {
        blocks.push_back(FreeBlock{static_cast<std::size_t>(block - start), blockSize(block)});
    }
    return blocks;
}

SmallObjectPool& GlobalStaticAllocator::pool() {
    // Initialised once even if threads race here. The object is never deleted, so destructors that
    // run at exit can still free into it.
    static SmallObjectPool* instance = new SmallObjectPool;
    return *instance;
}

namespace {
// The pool and its mutex exist before the program's main code runs.
SmallObjectPool& startupPool = GlobalStaticAllocator::pool();
}  // namespace

void GlobalStaticAllocator::initPool() {
    // The pool lays itself out under its mutex on first use; releasing null
    // changes nothing else.
    pool().freeBlock(nullptr);
}

void* GlobalStaticAllocator::allocateBlock(std::size_t size) {
    // Rejects the size before ALIGNMENT is added, so the sum can neither wrap nor exceed the
    // pool's largest request.
    if (size > LARGEST_OBJECT) {
        return nullptr;
    }
    // Room to move up to the next aligned address, with the distance kept in
    // the byte just below the object.
    unsigned char* raw = static_cast<unsigned char*>(pool().allocateBlock(size + ALIGNMENT));
    if (raw == nullptr) {
        return nullptr;
    }
    const std::size_t misalignment = (reinterpret_cast<std::uintptr_t>(raw) + 1) % ALIGNMENT;
    // The shift runs from 1 to ALIGNMENT, so there is always a byte below the object for it and
    // the object still fits. With an alignment of 16, a raw address ending in 0x2 has misalignment
    // 3 and shift 14, which lands on the next multiple of 16.
    const std::size_t shift = 1 + (misalignment == 0 ? 0 : ALIGNMENT - misalignment);
    unsigned char* object = raw + shift;
    object[-1] = static_cast<unsigned char>(shift);
    return object;
}

void GlobalStaticAllocator::freeBlock(void* pointer) {
    SmallObjectPool& shared = pool();
    const std::uintptr_t address = reinterpret_cast<std::uintptr_t>(pointer);
    // The byte below the object is read next, so it has to be in the pool as well.
    if (pointer == nullptr || !shared.contains(pointer) || !shared.contains(reinterpret_cast<void*>(address - 1))) {
        return;  // not the pool's
    }
    unsigned char* object = static_cast<unsigned char*>(pointer);
    const std::size_t shift = object[-1];
    // A stored shift outside the range allocateBlock() writes means the pointer did not come from
    // there, and it is ignored.
    if (shift < 1 || shift > ALIGNMENT || !shared.contains(reinterpret_cast<void*>(address - shift))) {
        return;
    }
    shared.freeBlock(object - shift);
}

// Has to stay noexcept: only then does a new-expression test the result for null before
// constructing.
void* GlobalStaticAllocator::operator new(std::size_t size) noexcept {
    return allocateBlock(size);
}

void GlobalStaticAllocator::operator delete(void* pointer) noexcept {
    freeBlock(pointer);
}

}  // namespace Common
