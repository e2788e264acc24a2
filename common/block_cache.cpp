#include "common/block_cache.h"

#include <new>

#if defined(__SANITIZE_ADDRESS__)
#define ZRN_BLOCK_POISON 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZRN_BLOCK_POISON 1
#endif
#endif

#ifdef ZRN_BLOCK_POISON
#include <sanitizer/asan_interface.h>
#endif

namespace Common {

namespace {

#ifdef ZRN_BLOCK_POISON
// Under the address sanitizer a waiting block is out of bounds whole, and a
// block handed out beyond the size asked: a use after free or an overrun is
// still caught.
void poison(void* start, std::size_t size)
{
    __asan_poison_memory_region(start, size);
}
void unpoison(void* start, std::size_t size)
{
    __asan_unpoison_memory_region(start, size);
}
#else
void poison(void*, std::size_t) {}
void unpoison(void*, std::size_t) {}
#endif

constexpr std::size_t kGranule = 16;
constexpr std::size_t kLargest = 256;
constexpr std::size_t kClasses = kLargest / kGranule;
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
                unpoison(block, (c + 1) * kGranule);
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
        const std::size_t c = (size - 1) / kGranule;
        const std::size_t full = (c + 1) * kGranule;
        Cache& cache = t_cache;
        FreeBlock* block = cache.heads[c];
        if (block != nullptr) {
            unpoison(block, sizeof *block);
            cache.heads[c] = block->next;
            ++cache.room[c];
        } else {
            // Every block of a class is the class's full size, whatever size
            // the caller asked: any of them serves any later caller of it.
            block = static_cast<FreeBlock*>(::operator new(full));
        }
        const std::size_t asked = (size + 7) / 8 * 8;
        unpoison(block, asked);
        poison(reinterpret_cast<char*>(block) + asked, full - asked);
        return block;
    }
    return ::operator new(size);
}

void FreeSmallBlock(void* pointer, std::size_t size)
{
    if (pointer == nullptr)
        return;
    if (size != 0 && size <= kLargest) {
        const std::size_t c = (size - 1) / kGranule;
        Cache& cache = t_cache;
        if (cache.state == kFresh) {
            // The first use makes the thread's closer.
            static_cast<void>(&t_closer);
            for (std::size_t k = 0; k < kClasses; ++k)
                cache.room[k] = kClassBudget / ((k + 1) * kGranule);
            cache.state = kOpen;
        }
        if (cache.state == kOpen && cache.room[c] != 0) {
            FreeBlock* block = static_cast<FreeBlock*>(pointer);
            unpoison(block, sizeof *block);
            block->next = cache.heads[c];
            poison(block, (c + 1) * kGranule);
            cache.heads[c] = block;
            --cache.room[c];
            return;
        }
        // Back to the heap with the whole block addressable again.
        unpoison(pointer, (c + 1) * kGranule);
    }
    ::operator delete(pointer);
}

} // namespace Common
