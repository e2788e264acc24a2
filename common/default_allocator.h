#pragma once

#include <cstddef>
#include <new>

#include "common/block_cache.h"

namespace Common {

// The allocator argument of every container: memory comes from the global
// allocation functions, small blocks by way of the thread's block cache. It
// has no state, so any two are interchangeable.
class DefaultAllocator {
public:
    static void* allocate(std::size_t size) { return AllocateSmallBlock(size); }
    // A size of 0 (not known) gives the block straight back to the heap.
    static void deallocate(void* pointer, std::size_t size = 0) { FreeSmallBlock(pointer, size); }
};

} // namespace Common
