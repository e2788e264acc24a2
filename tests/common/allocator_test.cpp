/*
 * Exercises a pool of fixed arenas and the allocator base class that draws on such a pool. The
 * pool tests allocate and free blocks, then compare an arena's free list, as offset and size
 * pairs, with sums based on 65535 bytes per arena and a two-byte header per block. They build
 * their own SmallObjectPool, so offsets start at zero. The class tests share one static pool
 * through GlobalStaticAllocator, so they must delete what they create. The threaded test checks
 * block contents instead of offsets, because thread timing decides where a block lands.
 */
#include "common/allocator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

namespace AllocatorTestFile {

namespace {

using Common::SmallObjectPool;
using Blocks = std::vector<std::pair<std::size_t, std::size_t>>;

// Turns the free list into plain pairs so that a whole list can be compared in one EXPECT_EQ. The
// order is kept, and the expected lists are written by rising offset.
Blocks freeList(SmallObjectPool& pool, std::size_t arena) {
    Blocks blocks;
    for (const SmallObjectPool::FreeBlock& block : pool.freeBlocks(arena)) {
        blocks.emplace_back(block.offset, block.size);
    }
    return blocks;
}

// Reads the two bytes just before the payload, low byte first, so 22 is stored as 0x16 0x00. The
// value is the payload size without the header, two less than the size of the block.
std::size_t headerOf(const void* pointer) {
    const unsigned char* header = static_cast<const unsigned char*>(pointer) - 2;
    return header[0] | (header[1] << 8);
}

// Gives the offset of the payload, not of the block: a block cut at offset 24 yields 26.
std::size_t offsetIn(SmallObjectPool& pool, std::size_t arena, const void* pointer) {
    return static_cast<std::size_t>(static_cast<const unsigned char*>(pointer) - pool.arenaStart(arena));
}

TEST(SmallObjectPool, FirstRequestIsCutFromTheStartOfArenaZero) {
    SmallObjectPool pool;
    void* first = pool.allocateBlock(22);
    EXPECT_EQ(first, pool.arenaStart(0) + 2);
    EXPECT_EQ(headerOf(first), 22u);
    // 22 bytes plus the header make a 24-byte block, which leaves 65535 - 24 = 65511.
    EXPECT_EQ(freeList(pool, 0), (Blocks{{24, 65511}}));
    EXPECT_EQ(pool.freeCount(0), 1);

    const std::vector<unsigned char> zeros(22, 0);
    EXPECT_EQ(std::memcmp(first, zeros.data(), zeros.size()), 0);

    // Tiny requests still take a block that can carry a free header.
    void* none = pool.allocateBlock(0);
    void* one = pool.allocateBlock(1);
    // Both requests are raised to two bytes and so take four with the header. The blocks start at
    // 24 and 28, the payloads at 26 and 30, and the free rest at 32.
    EXPECT_EQ(offsetIn(pool, 0, none), 26u);
    EXPECT_EQ(offsetIn(pool, 0, one), 30u);
    EXPECT_EQ(headerOf(none), 2u);
    EXPECT_EQ(headerOf(one), 2u);
    EXPECT_EQ(freeList(pool, 0), (Blocks{{32, 65503}}));
}

TEST(SmallObjectPool, LargestRequestTakesAnArenaWholeAndOneMoreFails) {
    SmallObjectPool pool;
    // With its header this would need 65536 bytes, one more than an arena has.
    EXPECT_EQ(pool.allocateBlock(65534), nullptr);
    // Adding the header size to the largest size_t wraps round to 1, so a size check made on the
    // sum alone would accept this request.
    EXPECT_EQ(pool.allocateBlock(static_cast<std::size_t>(-1)), nullptr);
    EXPECT_EQ(pool.freeCount(0), 1);

    std::vector<void*> whole;
    for (std::size_t i = 0; i < SmallObjectPool::ARENA_COUNT; ++i) {
        // 65533 plus the header is exactly 65535, so no free block remains and the next request
        // has to move on to the next arena.
        whole.push_back(pool.allocateBlock(65533));
        EXPECT_EQ(whole.back(), pool.arenaStart(i) + 2);
        EXPECT_EQ(pool.freeCount(i), 0);
    }
    // Full: every request answers null and nothing changes.
    EXPECT_EQ(pool.allocateBlock(0), nullptr);
    for (std::size_t i = 0; i < SmallObjectPool::ARENA_COUNT; ++i) {
        EXPECT_EQ(pool.freeCount(i), 0);
    }
    pool.freeBlock(whole[3]);
    EXPECT_EQ(freeList(pool, 3), (Blocks{{0, 65535}}));
    // Arena 3 is the one arena with room, so the search must get past the full ones before it.
    EXPECT_EQ(pool.allocateBlock(10), pool.arenaStart(3) + 2);
}

// Frees five neighbouring blocks in every listed order: whatever the order,
// free blocks never touch and the arena ends as one block again.
TEST(SmallObjectPool, FreedBlocksMergeWithFreeNeighboursOnBothSides) {
    const std::vector<std::vector<int>> orders = {
        {0, 1, 2, 3, 4}, {4, 3, 2, 1, 0}, {1, 3, 2, 0, 4}, {0, 2, 4, 1, 3}, {3, 1, 4, 0, 2},
    };
    for (const std::vector<int>& order : orders) {
        SmallObjectPool pool;
        void* blocks[5];
        for (void*& block : blocks) {
            block = pool.allocateBlock(10);  // 12-byte blocks
        }
        for (int index : order) {
            pool.freeBlock(blocks[index]);
            const Blocks list = freeList(pool, 0);
            EXPECT_EQ(pool.freeCount(0), list.size());
            for (std::size_t i = 1; i < list.size(); ++i) {
                // The end of one free block must lie strictly before the start of the next.
                // Equality would mean two neighbours that were left unmerged.
                EXPECT_LT(list[i - 1].first + list[i - 1].second, list[i].first) << "touching free blocks";
            }
        }
        EXPECT_EQ(freeList(pool, 0), (Blocks{{0, 65535}})) << "order starting " << order[0];
    }
}

TEST(SmallObjectPool, FreeingBetweenTwoFreeBlocksLeavesOneBlock) {
    SmallObjectPool pool;
    void* a = pool.allocateBlock(10);
    void* b = pool.allocateBlock(20);
    void* c = pool.allocateBlock(30);
    void* keep = pool.allocateBlock(4);
    pool.freeBlock(a);
    pool.freeBlock(c);
    // The blocks lie at 0, 12, 34 and 66, with the free tail at 72. Freeing a and c leaves three
    // separate free blocks, as b and keep still divide them.
    ASSERT_EQ(pool.freeCount(0), 3);
    pool.freeBlock(b);
    EXPECT_EQ(pool.freeCount(0), 2);
    // Freeing b joins 12 + 22 + 32 = 66 bytes into one block. The six bytes of keep, from 66 to
    // 72, hold it apart from the tail.
    EXPECT_EQ(freeList(pool, 0), (Blocks{{0, 12 + 22 + 32}, {72, 65535 - 72}}));
    pool.freeBlock(keep);
    EXPECT_EQ(freeList(pool, 0), (Blocks{{0, 65535}}));
}

TEST(SmallObjectPool, ArenaWithFewerFreeBlocksIsTriedFirst) {
    SmallObjectPool pool;
    void* blocks[5];
    for (void*& block : blocks) {
        block = pool.allocateBlock(10);
    }
    pool.freeBlock(blocks[1]);
    pool.freeBlock(blocks[3]);
    // Blocks 1 and 3 leave holes at 12 and 36, and the tail at 60 is the third free block.
    ASSERT_EQ(pool.freeCount(0), 3);
    ASSERT_EQ(pool.freeCount(1), 1);
    // Arena 0 has a hole of exactly the needed 12 bytes, yet the untouched arena 1 is chosen
    // because it has one free block against three.
    EXPECT_EQ(pool.allocateBlock(10), pool.arenaStart(1) + 2);
}

TEST(SmallObjectPool, BlockOneToThreeBytesTooBigIsPassedOver) {
    SmallObjectPool pool;
    // Only arena 0 has room, so arena choice plays no part.
    void* whole = nullptr;
    for (std::size_t i = 0; i < SmallObjectPool::ARENA_COUNT; ++i) {
        void* taken = pool.allocateBlock(65533);
        // Keeps the pointer from the first round, which is the block that fills arena 0.
        whole = i == 0 ? taken : whole;
    }
    pool.freeBlock(whole);
    void* hole = pool.allocateBlock(8);  // 10-byte block
    // This four-byte block at offset 10 stays in use, so that the freed hole before it cannot
    // merge with the tail at 14.
    pool.allocateBlock(0);
    pool.freeBlock(hole);
    ASSERT_EQ(freeList(pool, 0), (Blocks{{0, 10}, {14, 65521}}));

    // A remainder of 2 is below the four bytes of the smallest block, so the request is cut from
    // the tail: block at 14, payload at 16, new tail at 22.
    void* skipped = pool.allocateBlock(6);  // needs 8: the 10-byte hole would leave 2
    EXPECT_EQ(offsetIn(pool, 0, skipped), 16u);
    EXPECT_EQ(freeList(pool, 0), (Blocks{{0, 10}, {22, 65513}}));

    void* exact = pool.allocateBlock(8);  // needs 10: the hole exactly
    EXPECT_EQ(exact, hole);
    EXPECT_EQ(freeList(pool, 0), (Blocks{{22, 65513}}));
    EXPECT_EQ(pool.freeCount(0), 1);
}

TEST(SmallObjectPool, ForeignPointersAreIgnored) {
    SmallObjectPool pool;
    void* mine = pool.allocateBlock(40);
    const Blocks before = freeList(pool, 0);
    int onStack = 0;
    std::unique_ptr<int> onHeap(new int(0));
    pool.freeBlock(nullptr);
    pool.freeBlock(&onStack);
    pool.freeBlock(onHeap.get());
    EXPECT_EQ(freeList(pool, 0), before);
    // A pointer inside the pool whose "header" would reach past the arena.
    unsigned char* inside = static_cast<unsigned char*>(mine);
    // These two bytes become the header of the pointer passed below. They read as 65535, and a
    // payload of that size starting at offset 4 would end beyond the arena.
    inside[0] = 0xFF;
    inside[1] = 0xFF;
    pool.freeBlock(inside + 2);
    EXPECT_EQ(freeList(pool, 0), before);
    EXPECT_EQ(freeList(pool, 1), (Blocks{{0, 65535}}));
}

TEST(SmallObjectPool, ThreadsShareThePoolWithoutOverlappingBlocks) {
    SmallObjectPool pool;
    std::atomic<int> damaged{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&pool, &damaged, t] {
            std::vector<std::pair<unsigned char*, std::size_t>> held;
            for (int round = 0; round < 2000; ++round) {
                // Sizes run from 1 to 60 and differ between threads in the same round: in round 9
                // thread 2 asks for 1 + 65 % 60 = 6 bytes.
                const std::size_t size = 1 + static_cast<std::size_t>((round * 7 + t) % 60);
                unsigned char* block = static_cast<unsigned char*>(pool.allocateBlock(size));
                // A reused block must come back zeroed too, although its last owner filled it with
                // a nonzero mark. The null test comes first so that count does not read through a
                // null pointer.
                if (block == nullptr || std::count(block, block + size, 0) != static_cast<long>(size)) {
                    ++damaged;
                    continue;
                }
                // Each thread has its own mark, 0x40 to 0x43, so a byte written by another thread
                // into this block shows up in the check before it is freed.
                std::memset(block, 0x40 + t, size);
                held.emplace_back(block, size);
                // Holding up to eight blocks between rounds keeps several live blocks per thread,
                // and freeing the oldest first opens holes among them.
                if (held.size() > 8) {
                    unsigned char* old = held.front().first;
                    const std::size_t oldSize = held.front().second;
                    if (std::count(old, old + oldSize, 0x40 + t) != static_cast<long>(oldSize)) {
                        ++damaged;
                    }
                    pool.freeBlock(old);
                    held.erase(held.begin());
                }
            }
            for (const auto& block : held) {
                pool.freeBlock(block.first);
            }
        });
    }
    // The free lists are compared after all threads have ended, when nothing can change them any
    // more.
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(damaged.load(), 0);
    for (std::size_t i = 0; i < SmallObjectPool::ARENA_COUNT; ++i) {
        EXPECT_EQ(freeList(pool, i), (Blocks{{0, 65535}})) << "arena " << i;
    }
}

// Pool classes: aligned storage, and no object at all when the pool is full.
struct Probe : public Common::GlobalStaticAllocator {
    static int constructed;
    Probe() { ++constructed; }
    // The virtual members give the object a hidden table pointer, so the call to kind() also
    // checks that construction in pool storage worked.
    virtual ~Probe() = default;
    virtual int kind() const { return 1; }
    double value = 0.5;
};
int Probe::constructed = 0;

struct Huge : public Common::GlobalStaticAllocator {
    // Counts constructor runs, which shows whether a new that gave null still went on to construct
    // an object.
    static int constructed;
    Huge() { ++constructed; }
    unsigned char bytes[Common::GlobalStaticAllocator::LARGEST_OBJECT];
};
int Huge::constructed = 0;

TEST(GlobalStaticAllocator, ObjectsAreAlignedForAnyTypeAndZeroFilled) {
    std::vector<Probe*> probes;
    for (int i = 0; i < 20; ++i) {
        probes.push_back(new Probe);
        ASSERT_NE(probes.back(), nullptr);
        // Payloads in the raw pool can sit four bytes apart, as at 26 and 30, so this alignment
        // has to come from the allocator class and not from the pool.
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(probes.back()) % alignof(std::max_align_t), 0u);
        EXPECT_TRUE(Common::GlobalStaticAllocator::pool().contains(probes.back()));
        EXPECT_EQ(probes.back()->kind(), 1);
    }
    for (std::size_t size : {1u, 7u, 33u}) {
        unsigned char* raw = static_cast<unsigned char*>(Common::GlobalStaticAllocator::allocateBlock(size));
        ASSERT_NE(raw, nullptr);
        EXPECT_EQ(std::count(raw, raw + size, 0), static_cast<long>(size));
        Common::GlobalStaticAllocator::freeBlock(raw);
    }
    // The pool outlives the test, so probes left behind would take room from the tests that
    // follow.
    for (Probe* probe : probes) {
        delete probe;
    }
    int onStack = 0;
    Common::GlobalStaticAllocator::freeBlock(&onStack);  // ignored
    Common::GlobalStaticAllocator::freeBlock(nullptr);
}

TEST(GlobalStaticAllocator, FullPoolYieldsNullAndRunsNoConstructor) {
    std::vector<Huge*> taken;
    Huge* last = nullptr;
    // Runs once more than there are arenas, so the last round must fail if an arena has room for
    // no more than one Huge.
    for (std::size_t i = 0; i <= Common::SmallObjectPool::ARENA_COUNT; ++i) {
        // C++ skips the constructor on a null result only when the class's operator new is
        // declared non-throwing; otherwise the null would be constructed upon.
        last = new Huge;
        if (last == nullptr) {
            break;
        }
        taken.push_back(last);
    }
    EXPECT_EQ(last, nullptr);
    EXPECT_FALSE(taken.empty());
    // The counter is not reset, so this relies on no Huge having been made before this test.
    EXPECT_EQ(Huge::constructed, static_cast<int>(taken.size()));
    EXPECT_EQ(new Huge, nullptr);
    EXPECT_EQ(Huge::constructed, static_cast<int>(taken.size()));
    for (Huge* huge : taken) {
        delete huge;
    }
    Huge* again = new Huge;
    EXPECT_NE(again, nullptr);
    delete again;
}

}  // namespace

}  // namespace AllocatorTestFile
