#pragma once

#include "common/synchronization.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Common {

// Base of the device classes, capabilities and associations. N names the
// class's capacity; objects still come from the general heap.
class LocalAllocatorImpl {};

template <class T, unsigned int N, unsigned int Alignment = 8>
class LocalStaticAllocator : public LocalAllocatorImpl {
public:
    static const unsigned int capacity = N;
    static const unsigned int alignment = Alignment;

    static void* operator new(std::size_t size) { return ::operator new(size); }
    static void operator delete(void* pointer) { ::operator delete(pointer); }
};

// Ten arenas of 65,535 bytes in one block. Each arena keeps an address-ordered
// list of free blocks headed {size, distance to the next free block}; a block
// handed out is headed by the caller's size and zero-filled; freed blocks merge
// with free neighbours. One instance serves the process (see
// GlobalStaticAllocator); others exist only to be inspected by tests.
class SmallObjectPool {
public:
    static const std::size_t ARENA_COUNT = 10;
    static const std::size_t ARENA_SIZE = 0xFFFF;
    static const std::size_t POOL_SIZE = ARENA_COUNT * ARENA_SIZE;
    // An empty arena taken whole, less the block's header.
    static const std::size_t LARGEST_REQUEST = ARENA_SIZE - 2;

    struct FreeBlock {
        std::size_t offset;  // from the arena's start
        std::size_t size;    // header included
    };

    SmallObjectPool();
    ~SmallObjectPool();
    SmallObjectPool(const SmallObjectPool&) = delete;
    SmallObjectPool& operator=(const SmallObjectPool&) = delete;

    // A zero-filled block of size bytes headed by its size, or null when no
    // arena holds a block that fits.
    void* allocateBlock(std::size_t size);
    // Null and addresses outside the pool are ignored.
    void freeBlock(void* pointer);

    // True for an address inside the pool's bytes.
    bool contains(const void* pointer) const;

    // Inspection.
    const unsigned char* arenaStart(std::size_t arena);
    std::uint16_t freeCount(std::size_t arena);
    std::vector<FreeBlock> freeBlocks(std::size_t arena);

private:
    struct Arena {
        unsigned char* head;
        std::uint16_t count;
    };

    void initPool();
    bool findBlock(std::size_t need, std::size_t& arena, unsigned char*& block, unsigned char*& previous);
    void mergeFree(Arena& arena, unsigned char* start);

    Synchronization::ProcessMutex m_mutex;
    unsigned char* m_block;
    Arena m_arenas[ARENA_COUNT];
    bool m_ready;
};

// Base of the small classes whose objects come from the process-wide pool
// (filters, association predicates, file streams). A full pool makes the
// new-expression yield null without running a constructor.
class GlobalStaticAllocator {
public:
    static void* operator new(std::size_t size) noexcept;
    static void operator delete(void* pointer) noexcept;

    // Storage handed out is aligned for any object; the pool's own block
    // headers sit below it.
    static void* allocateBlock(std::size_t size);
    static void freeBlock(void* pointer);
    static void initPool();

    // The process-wide pool, made at start-up and never torn down.
    static SmallObjectPool& pool();

    static const std::size_t ALIGNMENT = alignof(std::max_align_t);
    static const std::size_t LARGEST_OBJECT = SmallObjectPool::LARGEST_REQUEST - ALIGNMENT;
};

}  // namespace Common
