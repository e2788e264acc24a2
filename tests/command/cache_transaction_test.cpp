// Snapshots and rollbacks of a handle's caches, and the replay of the writes
// the virtual state recorded.

#include <gtest/gtest.h>

#include <vector>

#include "cache_stand_in.h"
#include "command/cache/command_cache.h"

namespace CacheTransactionTestFile {

namespace {

using CacheStandIn::backend;
using CacheStandIn::Bmic;
using CacheStandIn::CacheFixture;
using CacheStandIn::configure;
using CacheStandIn::key;
using CacheStandIn::Scsi;

class TransactionTest : public CacheFixture {
protected:
    void SetUp() override {
        CacheFixture::SetUp();
        configure(2, 2, 2, 2);  // module, virtual state, default on, inherit
        // Enumeration comes after the configuration because a module change forgets the handles
        // the cache has listed, and the transaction calls answer an unlisted handle with
        // kDXSErrInvalidHandle.
        enumerate();
    }

    // A read served or fetched through the cache; the bytes it answered.
    std::vector<std::uint8_t> read(DexmoHandle handle, std::uint8_t command, std::uint32_t length,
                                   std::uint32_t block = 0, std::uint16_t unit = 0) {
        Bmic request(command, length, block, unit);
        // EXPECT rather than ASSERT, because a fatal assertion can't be used in a function that
        // returns a value.
        EXPECT_EQ(request.submit(handle, 1), kDXSInfoNoErr);
        return request.data;
    }

    DexmoStatus write(DexmoHandle handle, std::uint8_t command, std::vector<std::uint8_t> data,
                      std::uint32_t block = 0, std::uint16_t unit = 0) {
        Bmic request(command, static_cast<std::uint32_t>(data.size()), block, unit);
        request.data = data;
        // Assigning to the vector may move its storage, so the request is pointed at the buffer
        // again. Both are gone once this returns, so a later save can replay the bytes only from
        // the cache's own copy.
        request.request.dataBuffer = request.data.data();
        return request.submit(handle, 2);
    }

    std::int32_t depth(DexmoHandle handle) {
        // Starts at a depth no test expects, so a call that succeeds without filling the value
        // shows up.
        std::int32_t value = -1;
        EXPECT_EQ(CacheGetTransactionState(handle, &value), kDXSInfoNoErr);
        return value;
    }

    std::uint16_t recorded(DexmoHandle handle) {
        std::uint16_t present = 9;
        EXPECT_EQ(CacheHasVirtualState(handle, &present), kDXSInfoNoErr);
        return present;
    }

    bool holdsEntries(DexmoHandle handle) {
        // With the other fields zero the call changes nothing and reports back through the same
        // structure, where clearCache tells whether entries are held.
        _CACHE_DEVICE_CONFIG config = {handle, 0, 0, 0};
        EXPECT_EQ(CacheConfigureDevice(&config), kDXSInfoNoErr);
        return config.clearCache == kCacheAnswerOn;
    }
};

TEST_F(TransactionTest, NestedRollbacksRestoreTheCachesAsTheyWere) {
    backend().answers[key(0x12, 0, 3)] = {0x05, 0x11};
    EXPECT_EQ(read(controllerA, 0x12, 4, 0, 3)[0], 0x05);
    EXPECT_EQ(depth(controllerA), 0);

    ASSERT_EQ(CacheBeginTransaction(controllerA), kDXSInfoNoErr);
    EXPECT_EQ(depth(controllerA), 1);
    // A virtual write edits the cached status answer in place.
    ASSERT_EQ(write(controllerA, 0x52, {0, 0}, 0, 3), kDXSInfoNoErr);
    EXPECT_EQ(read(controllerA, 0x12, 4, 0, 3)[0], 0x00);

    ASSERT_EQ(CacheBeginTransaction(controllerA), kDXSInfoNoErr);
    EXPECT_EQ(depth(controllerA), 2);
    // Recorded above the second snapshot, so the inner rollback drops this write and keeps the
    // earlier 0x52.
    ASSERT_EQ(write(controllerA, 0x63, {1, 2, 3, 4}), kDXSInfoNoErr);

    ASSERT_EQ(CacheRollbackTransaction(controllerA), kDXSInfoNoErr);
    EXPECT_EQ(depth(controllerA), 1);
    EXPECT_EQ(read(controllerA, 0x12, 4, 0, 3)[0], 0x00);
    EXPECT_EQ(recorded(controllerA), 1);  // the 0x52 write of the outer transaction

    ASSERT_EQ(CacheRollbackTransaction(controllerA), kDXSInfoNoErr);
    EXPECT_EQ(depth(controllerA), 0);
    EXPECT_EQ(read(controllerA, 0x12, 4, 0, 3)[0], 0x05);  // the old bytes again
    EXPECT_EQ(recorded(controllerA), 0);
    // The backend would also answer 0x05, so the bytes alone can't tell a restored entry from a
    // fresh fetch. One send for four reads shows that the snapshot supplied them.
    EXPECT_EQ(sentCount(0x12), 1u);  // every read above after the first was served

    // Both snapshots are used up, and a rollback at depth 0 is refused.
    EXPECT_EQ(CacheRollbackTransaction(controllerA), kDXSErrWrongState);
}

TEST_F(TransactionTest, BeginSnapshotsEveryEnabledListedHandle) {
    _CACHE_DEVICE_CONFIG off = {drive1, 1, 0, 5};
    ASSERT_EQ(CacheConfigureDevice(&off), kDXSInfoNoErr);
    // Cached before the begin, so it belongs to drive0's snapshot; the request with other command
    // bytes further down is cached after it.
    Scsi onDrive0({0x12, 0, 0, 0, 36, 0});
    ASSERT_EQ(onDrive0.submit(drive0, 1), kDXSInfoNoErr);

    ASSERT_EQ(CacheBeginTransaction(controllerA), kDXSInfoNoErr);
    EXPECT_EQ(depth(drive0), 1);
    EXPECT_EQ(depth(drive1), 0);  // disabled: no snapshot

    // The disabled child has no snapshot of its own; the enabled one goes
    // back to its snapshot with the controller.
    ASSERT_EQ(CacheRollbackTransaction(drive1), kDXSErrWrongState);
    Scsi another({0x12, 1, 0x80, 0, 36, 0});
    ASSERT_EQ(another.submit(drive0, 1), kDXSInfoNoErr);
    ASSERT_EQ(CacheRollbackTransaction(controllerA), kDXSInfoNoErr);
    EXPECT_EQ(depth(drive0), 0);
    std::size_t before = backend().sent.size();
    Scsi again({0x12, 0, 0, 0, 36, 0});
    ASSERT_EQ(again.submit(drive0, 1), kDXSInfoNoErr);
    Scsi pageAgain({0x12, 1, 0x80, 0, 36, 0});
    ASSERT_EQ(pageAgain.submit(drive0, 1), kDXSInfoNoErr);
    // The first repeat is served from the restored snapshot and the second has to be fetched
    // again, which makes one send for two reads.
    EXPECT_EQ(backend().sent.size(), before + 1);  // only the read made after the begin is gone

    EXPECT_EQ(CacheBeginTransaction(drive1), kDXSErrWrongState);
    EXPECT_EQ(CacheBeginTransaction(hostArray), kDXSErrInvalidHandle);
    EXPECT_EQ(CacheRollbackTransaction(hostArray), kDXSErrInvalidHandle);
    std::int32_t value = 0;
    EXPECT_EQ(CacheGetTransactionState(hostArray, &value), kDXSErrInvalidHandle);
    EXPECT_EQ(CacheGetTransactionState(controllerA, nullptr), kDXSErrInvalidParameter);
}

TEST_F(TransactionTest, VirtualStateQueryCountsOnlyTheHandlesOwnWrites) {
    EXPECT_EQ(recorded(controllerA), 0);
    std::uint16_t present = 0;
    EXPECT_EQ(CacheHasVirtualState(controllerA, nullptr), kDXSErrInvalidParameter);
    EXPECT_EQ(CacheHasVirtualState(hostArray, &present), kDXSErrInvalidHandle);

    // A write recorded on a drive does not show on its controller.
    ASSERT_EQ(write(drive0, 0x52, {0, 0}, 0, 0), kDXSInfoNoErr);
    // The write is kept under the handle it was submitted on, although the drive sits below the
    // controller.
    EXPECT_EQ(recorded(drive0), 1);
    EXPECT_EQ(recorded(controllerA), 0);

    // Switching the virtual state off keeps the writes but stops the query.
    configure(2, 1, 0, 0);
    EXPECT_EQ(CacheHasVirtualState(drive0, &present), kDXSErrUnsupported);
}

// Unit and block rank above the command in the replay order. 0x63 has the highest command value
// but goes first with unit 0, block 0; 0x57 follows with unit 1, block 0. 0x30 and 0x52 share unit
// 2, block 7, so there the command decides, although 0x52 was written first.
TEST_F(TransactionTest, SaveReplaysInAscendingKeyOrderThenFlushes) {
    ASSERT_EQ(write(controllerA, 0x52, {0xAA}, 7, 2), kDXSInfoNoErr);
    ASSERT_EQ(write(controllerA, 0x30, {1, 2, 3}, 7, 2), kDXSInfoNoErr);
    ASSERT_EQ(write(controllerA, 0x57, {9}, 0, 1), kDXSInfoNoErr);
    ASSERT_EQ(write(controllerA, 0x63, {5, 5}), kDXSInfoNoErr);  // controller key: unit 0, block 0
    // Same command, block and unit as the line before, so five writes leave four to replay.
    ASSERT_EQ(write(controllerA, 0x63, {6, 6, 6}), kDXSInfoNoErr);  // replaces the first
    EXPECT_TRUE(backend().sent.empty());

    ASSERT_EQ(CacheSaveVirtualState(controllerA), kDXSInfoNoErr);
    const std::vector<std::uint8_t> order = {0x63, 0x57, 0x30, 0x52};
    // Fatal on a mismatch, since the loop below indexes the sent list by position.
    ASSERT_EQ(backend().sent.size(), order.size());
    for (std::size_t i = 0; i < order.size(); ++i) {
        EXPECT_EQ(backend().sent[i].command, order[i]);
        EXPECT_EQ(backend().sent[i].subCode, 2u);
    }
    EXPECT_EQ(backend().sent[0].data, (std::vector<std::uint8_t>{6, 6, 6}));
    EXPECT_EQ(backend().sent[2].block, 7u);
    EXPECT_EQ(backend().sent[2].unit, 2u);
    EXPECT_EQ(backend().sent[2].data, (std::vector<std::uint8_t>{1, 2, 3}));
    EXPECT_EQ(recorded(controllerA), 0);

    // Nothing recorded: nothing sent, the caches still emptied.
    read(controllerA, 0x11, 16);
    // Drops the read that filled the cache, so that the list shows just what the second save
    // sends.
    backend().sent.clear();
    ASSERT_EQ(CacheSaveVirtualState(controllerA), kDXSInfoNoErr);
    EXPECT_TRUE(backend().sent.empty());
    EXPECT_FALSE(holdsEntries(controllerA));
    // Unlike begin and rollback, a save on this handle succeeds instead of answering
    // kDXSErrInvalidHandle.
    EXPECT_EQ(CacheSaveVirtualState(hostArray), kDXSInfoNoErr);
}

// Units 1, 2 and 3 fix the replay order as 0x52, 0x57, 0xE0. The error of 0x57 is returned and
// 0xE0 is not sent, yet the flush still happens, so a caller can't repeat the save to send the
// rest and has to submit the writes again.
TEST_F(TransactionTest, SaveStopsAtTheFirstFailingWrite) {
    ASSERT_EQ(write(controllerA, 0x52, {0}, 0, 1), kDXSInfoNoErr);
    ASSERT_EQ(write(controllerA, 0x57, {0}, 0, 2), kDXSInfoNoErr);
    ASSERT_EQ(write(controllerA, 0xE0, {0}, 0, 3), kDXSInfoNoErr);
    backend().failing[0x57] = kDXSErrDriver;

    EXPECT_EQ(CacheSaveVirtualState(controllerA), kDXSErrDriver);
    ASSERT_EQ(backend().sent.size(), 2u);
    EXPECT_EQ(backend().sent[0].command, 0x52);
    EXPECT_EQ(backend().sent[1].command, 0x57);
    EXPECT_EQ(recorded(controllerA), 0);  // all three gone
}

TEST_F(TransactionTest, RollbackAfterSaveRestoresTheCachedView) {
    // Fills the cache before the begin: the snapshot needs the old answer, and a write edits only
    // an answer that is already cached.
    read(controllerA, 0x64, 4);
    ASSERT_EQ(CacheBeginTransaction(controllerA), kDXSInfoNoErr);
    ASSERT_EQ(write(controllerA, 0x63, {1, 2, 3, 4}), kDXSInfoNoErr);
    EXPECT_EQ(read(controllerA, 0x64, 4), (std::vector<std::uint8_t>{1, 2, 3, 4}));
    ASSERT_EQ(CacheSaveVirtualState(controllerA), kDXSInfoNoErr);
    // The save empties the caches but leaves the snapshot in place, so the transaction is still
    // open.
    EXPECT_EQ(depth(controllerA), 1);
    ASSERT_EQ(CacheRollbackTransaction(controllerA), kDXSInfoNoErr);
    // The rollback brings back the cached view, not the device: 0x63 already went out with the
    // save, while the read shows the bytes from before the write.
    EXPECT_EQ(read(controllerA, 0x64, 4), (std::vector<std::uint8_t>(4, 0x64)));
    EXPECT_EQ(recorded(controllerA), 0);
}

}  // namespace

}  // namespace CacheTransactionTestFile
