#include "common/block_cache.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#define ZRN_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZRN_TEST_ASAN 1
#endif
#endif

namespace BlockCacheTestFile {

namespace {

using Common::AllocateSmallBlock;
using Common::FreeSmallBlock;

// A block let go is handed out again to the next caller of its size class,
// whatever size within the class either asked: it holds the largest.
TEST(BlockCache, ReusesABlockForAnySizeOfItsClass)
{
    const struct {
        std::size_t freed;
        std::size_t asked;
    } cases[] = {{17, 24}, {24, 1}, {25, 40}, {40, 26}, {249, 264}};
    for (const auto& c : cases) {
        void* first = AllocateSmallBlock(c.freed);
        std::memset(first, 0xA5, c.freed);
        FreeSmallBlock(first, c.freed);
        void* again = AllocateSmallBlock(c.asked);
#ifndef ZRN_TEST_ASAN
        // (Under the sanitizer every block goes back to the heap at once.)
        EXPECT_EQ(again, first) << c.freed << " then " << c.asked;
#endif
        std::memset(again, 0x5A, c.asked);
        FreeSmallBlock(again, c.asked);
    }
}

// Other classes, sizes beyond the largest class, size 0 and null never
// share a block.
TEST(BlockCache, KeepsClassesApartAndPassesOthersThrough)
{
    void* small = AllocateSmallBlock(24);
    FreeSmallBlock(small, 24);
    void* other = AllocateSmallBlock(25);
    EXPECT_NE(other, small);
    std::memset(other, 1, 25);
    void* large = AllocateSmallBlock(4096);
    std::memset(large, 2, 4096);
    FreeSmallBlock(large, 4096);
    void* none = AllocateSmallBlock(0);
    EXPECT_NE(none, nullptr);
    FreeSmallBlock(none, 0);
    FreeSmallBlock(nullptr, 16);
    FreeSmallBlock(other, 25);
    FreeSmallBlock(AllocateSmallBlock(24), 24);
}

// A burst longer than a class keeps goes on to the heap, and every block of
// it stays usable and distinct, also on a thread that ends.
TEST(BlockCache, TakesLongBurstsAndThreadsThatEnd)
{
    auto burst = [] {
        std::vector<unsigned char*> blocks;
        for (int i = 0; i < 5000; ++i) {
            unsigned char* block = static_cast<unsigned char*>(AllocateSmallBlock(48));
            std::memset(block, i & 0xFF, 48);
            blocks.push_back(block);
        }
        for (std::size_t i = 0; i < blocks.size(); ++i) {
            EXPECT_EQ(blocks[i][47], static_cast<unsigned char>(i & 0xFF));
            FreeSmallBlock(blocks[i], 48);
        }
    };
    burst();
    burst();
    std::thread worker(burst);
    worker.join();
}

#ifdef ZRN_TEST_ASAN
// Under the sanitizer the blocks are the heap's own: a use after free and an
// overrun past the size asked are caught.
TEST(BlockCacheDeathTest, SanitizerSeesUseAfterFreeAndOverrun)
{
    EXPECT_DEATH(
        {
            volatile unsigned char* block = static_cast<unsigned char*>(AllocateSmallBlock(40));
            FreeSmallBlock(const_cast<unsigned char*>(block), 40);
            block[8] = 1;
        },
        "heap-use-after-free");
    EXPECT_DEATH(
        {
            volatile unsigned char* block = static_cast<unsigned char*>(AllocateSmallBlock(40));
            block[40] = 1;
        },
        "heap-buffer-overflow");
}
#endif

} // namespace

} // namespace BlockCacheTestFile
