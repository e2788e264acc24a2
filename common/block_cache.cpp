#include "common/block_cache.h"

#include <new>

#if defined(__SANITIZE_ADDRESS__)
#define ZRN_BLOCK_CACHE 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZRN_BLOCK_CACHE 0
#endif
#endif
#ifndef ZRN_BLOCK_CACHE
#define ZRN_BLOCK_CACHE 1
#endif

namespace Common {

#if ZRN_BLOCK_CACHE

namespace {

// Class sizes of 16 k + 24 bytes: the sizes the heap's own chunks hold, so a
// block of a class costs the heap no more than one of the size asked.
constexpr std::size_t kGranule = 16;
constexpr std::size_t kSmallest = 24;
constexpr std::size_t kClasses = 16;
constexpr std::size_t kLargest = kSmallest + (kClasses - 1) * kGranule;

std::size_t ClassOf(std::size_t size)
{
    return size <= kSmallest ? 0 : (size - kSmallest + kGranule - 1) / kGranule;
}

std::size_t ClassSize(std::size_t c)
{
    return kSmallest + c * kGranule;
}
// At most this many bytes wait in one class: a burst larger than that (a
// whole tree let go) goes on to the heap.
constexpr std::size_t kClassBudget = 64 * 1024;

struct FreeBlock {
    FreeBlock* next;
};

enum State : unsigned char { kFresh, kOpen, kClosed };

// Trivially destructible, so it may be used at any point of the thread's
// life, also after the closer below has run.
struct Cache {
    FreeBlock* heads[kClasses];
    std::size_t room[kClasses];
    State state;
};

thread_local Cache t_cache;

// Hands the waiting blocks back when the thread ends; blocks let go after
// that go straight to the heap.
struct Closer {
    ~Closer()
    {
        Cache& cache = t_cache;
        cache.state = kClosed;
        for (std::size_t c = 0; c < kClasses; ++c) {
            while (FreeBlock* block = cache.heads[c]) {
                cache.heads[c] = block->next;
                ::operator delete(static_cast<void*>(block));
            }
        }
    }
};

thread_local Closer t_closer;

} // namespace

void* AllocateSmallBlock(std::size_t size)
{
    if (size != 0 && size <= kLargest) {
        const std::size_t c = ClassOf(size);
        const std::size_t full = ClassSize(c);
        Cache& cache = t_cache;
        FreeBlock* block = cache.heads[c];
        if (block != nullptr) {
            cache.heads[c] = block->next;
            ++cache.room[c];
        } else {
            // Every block of a class is the class's full size, whatever size
            // the caller asked: any of them serves any later caller of it.
            block = static_cast<FreeBlock*>(::operator new(full));
        }
        return block;
    }
    return ::operator new(size);
}

void FreeSmallBlock(void* pointer, std::size_t size)
{
    if (pointer == nullptr)
        return;
    if (size != 0 && size <= kLargest) {
        const std::size_t c = ClassOf(size);
        Cache& cache = t_cache;
        if (cache.state == kFresh) {
            // The first use makes the thread's closer.
            static_cast<void>(&t_closer);
            for (std::size_t k = 0; k < kClasses; ++k)
                cache.room[k] = kClassBudget / ClassSize(k);
            cache.state = kOpen;
        }
        if (cache.state == kOpen && cache.room[c] != 0) {
            FreeBlock* block = static_cast<FreeBlock*>(pointer);
            block->next = cache.heads[c];
            cache.heads[c] = block;
            --cache.room[c];
            return;
        }
    }
    ::operator delete(pointer);
}

#else

} // namespace Common

#include <cstdio>
#include <cstdlib>
#include <sanitizer/allocator_interface.h>

namespace Common {

// Under the address sanitizer every block goes to the heap and back at once:
// a use after free or an overrun is caught as for any other block, and a run
// frees what it allocated, as the whole-run fuzz targets require. A caller
// that gives a block back with another size than it asked stops the run:
// the cache would file such a block under the wrong class (0 is "size not
// known", which the cache hands to the heap).
void* AllocateSmallBlock(std::size_t size)
{
    return ::operator new(size);
}

void FreeSmallBlock(void* pointer, std::size_t size)
{
    if (pointer != nullptr && size != 0 && __sanitizer_get_allocated_size(pointer) != size) {
        std::fprintf(stderr, "FreeSmallBlock: a block of %zu bytes given back as %zu\n",
                     __sanitizer_get_allocated_size(pointer), size);
        std::abort();
    }
    ::operator delete(pointer);
}

#endif

} // namespace Common
