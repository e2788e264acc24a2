#pragma once

#include <cstddef>
#include <new>

namespace Common {

// The allocator argument of every container: memory comes straight from the
// global allocation functions. It has no state, so any two are interchangeable.
class DefaultAllocator {
public:
    static void* allocate(std::size_t size) { return ::operator new(size); }
    static void deallocate(void* pointer, std::size_t = 0) { ::operator delete(pointer); }
};

} // namespace Common
