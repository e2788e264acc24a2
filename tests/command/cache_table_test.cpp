// The command cache's tables: reads served per handle, the handle lists,
// rediscovery once per class, the switches and per-handle settings.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "cache_stand_in.h"
#include "command/cache/command_cache.h"

namespace CacheTableTestFile {

namespace {

using CacheStandIn::backend;
using CacheStandIn::Bmic;
using CacheStandIn::CacheFixture;
using CacheStandIn::configure;
using CacheStandIn::Scsi;

// Zeros in the setting fields ask instead of change, and the answers come back in the same record.
// It uses EXPECT because ASSERT cannot be used in a function that returns a value.
_CACHE_DEVICE_CONFIG query(DexmoHandle handle) {
    _CACHE_DEVICE_CONFIG config = {handle, 0, 0, 0};
    EXPECT_EQ(CacheConfigureDevice(&config), kDXSInfoNoErr);
    return config;
}

// A deviceCache of 2 enables the handle and 1 disables it. The status is returned unchecked
// because some tests expect a refusal for a handle without cache state.
DexmoStatus setDevice(DexmoHandle handle, std::uint8_t deviceCache, std::uint8_t clearCache = 5) {
    _CACHE_DEVICE_CONFIG config = {handle, deviceCache, 1, clearCache};
    return CacheConfigureDevice(&config);
}

// The clearCache field works both ways: a clear command on the way in, and on the way out the
// answer to whether the handle has stored entries.
bool holdsEntries(DexmoHandle handle) {
    return query(handle).clearCache == kCacheAnswerOn;
}

DexmoStatus readHostInfo(DexmoHandle handle, _DEXMO_HOST_DEVICE_INFO& info,
                         std::uint32_t length = sizeof(_DEXMO_HOST_DEVICE_INFO)) {
    // The 64 spare bytes keep the fixed-size copy below inside the buffer even if a caller passes
    // a somewhat smaller length. Starting from zero means bytes the read does not write come out
    // as zero.
    std::vector<std::uint8_t> buffer(length + 64, 0);
    DexmoStatus result = CacheReadInfo(handle, DX_READ_HOST_DEVICE_INFO, 0, buffer.data(), &length);
    std::memcpy(&info, buffer.data(), sizeof info);
    return result;
}

std::size_t controllersListed(DexmoHandle hostArray) {
    std::size_t count = 0;
    DexmoHandle child = nullptr;
    // Asks for index 0, 1, 2 and so on until a call fails, so two controllers take three calls.
    // Any error ends the count, not just the end of the list. Starting at 0 also restarts the
    // cache's list for this class.
    while (CacheGetChild(hostArray, DX_CLASS_HOST_CONTROLLER, static_cast<std::uint32_t>(count), &child, 0,
                                  0) == kDXSInfoNoErr) {
        ++count;
    }
    return count;
}

// Sends each read twice, once through the cache and once straight to the driver, and compares what
// comes back. The module is never configured here, so it is still off from SetUp.
TEST_F(CacheFixture, ModuleOffPassesEveryCallThroughUnchanged) {
    enumerate();
    EXPECT_EQ(setDevice(controllerA, 2), kDXSErrInvalidHandle);  // no state while off

    // Reads go to the driver every time, whatever the options say.
    for (std::uint32_t options : {0u, 1u, 2u, 4u, 7u}) {
        Bmic cached(0x11, 16);
        Bmic direct(0x11, 16);
        EXPECT_EQ(cached.submit(controllerA, 1, options), kDXSInfoNoErr);
        std::uint32_t size = sizeof direct.request;
        EXPECT_EQ(DexmoRequest(controllerA, DX_REQUEST_BMIC, 1, &direct.request, &size, nullptr, 0), kDXSInfoNoErr);
        EXPECT_EQ(cached.data, direct.data);
        EXPECT_EQ(cached.sense, direct.sense);
        EXPECT_EQ(cached.request.scsiStatus, direct.request.scsiStatus);
        EXPECT_EQ(cached.request.commandStatus, direct.request.commandStatus);
    }
    // Five option values with two requests each make ten arrivals; a single served read would
    // lower the count.
    EXPECT_EQ(backend().sent.size(), 10u);

    _DEXMO_HOST_DEVICE_INFO info;
    readHostInfo(controllerA, info);
    readHostInfo(controllerA, info);
    // Host information reads have their own counter, because they are not entered in the request
    // log.
    EXPECT_EQ(backend().hostInfoReads, 2);

    // With the module off the rediscover flag always reaches the driver.
    backend().controllers.push_back({"C", {}});
    DexmoHandle again = nullptr;
    ASSERT_EQ(CacheOpenClass(nullptr, DX_CLASS_REDISCOVER | DX_CLASS_HOST_ARRAY, &again, 0, 0), kDXSInfoNoErr);
    // The third controller is found only if the driver really looked again; a dropped flag would
    // leave the count at 2.
    EXPECT_EQ(controllersListed(again), 3u);
}

// Uses up the one rediscovery in enumerate, then changes the machine behind the cache's back. The
// controller count shows whether the driver was asked to look again.
TEST_F(CacheFixture, RootClassIsRediscoveredOnceUntilAFlush) {
    configure(2, 1, 2, 2);
    enumerate();
    EXPECT_EQ(controllersListed(hostArray), 2u);

    backend().controllers.push_back({"C", {}});
    DexmoHandle again = nullptr;
    ASSERT_EQ(CacheOpenClass(nullptr, DX_CLASS_REDISCOVER | DX_CLASS_HOST_ARRAY, &again, 0, 0), kDXSInfoNoErr);
    EXPECT_EQ(controllersListed(again), 2u);  // sent without the flag

    // A null handle stands for the root here. Flushing it makes the cache forget that the class
    // was already rediscovered, so the next open passes the flag on and "C" appears.
    CacheFlushDevice(nullptr, false);
    ASSERT_EQ(CacheOpenClass(nullptr, DX_CLASS_REDISCOVER | DX_CLASS_HOST_ARRAY, &again, 0, 0), kDXSInfoNoErr);
    EXPECT_EQ(controllersListed(again), 3u);
}

TEST_F(CacheFixture, FirstEnumerationBelowTheHostArrayClassSuspendsRescan) {
    configure(2, 1, 2, 1);
    std::uint32_t rescan = 0;
    // With a last argument of 0 the call reads the value into rescan; resetAll uses 1 there to set
    // it. This first reading makes sure that the later 0 comes from enumerate.
    ASSERT_EQ(DexmoRescanSwitch(1, &rescan, 0), kDXSInfoNoErr);
    EXPECT_EQ(rescan, 1u);
    enumerate();
    ASSERT_EQ(DexmoRescanSwitch(1, &rescan, 0), kDXSInfoNoErr);
    EXPECT_EQ(rescan, 0u);

    // Switching the module off turns the driver's rescan back on.
    configure(1, 0, 0, 0);
    // The value is back at 1 although this test never set it itself, so the change came from the
    // cache module.
    ASSERT_EQ(DexmoRescanSwitch(1, &rescan, 0), kDXSInfoNoErr);
    EXPECT_EQ(rescan, 1u);
}

TEST_F(CacheFixture, HostInformationIsServedWhileTheLengthMatches) {
    configure(2, 1, 2, 1);
    enumerate();
    _DEXMO_HOST_DEVICE_INFO info;
    ASSERT_EQ(readHostInfo(controllerA, info), kDXSInfoNoErr);
    // Changes what the driver would answer, so the two possible sources of the next read can be
    // told apart: 0 from the cache, 99 from the driver.
    backend().hostInfoCounter = 99;
    ASSERT_EQ(readHostInfo(controllerA, info), kDXSInfoNoErr);
    EXPECT_EQ(backend().hostInfoReads, 1);
    EXPECT_EQ(info.pciSubsystemId, 0u);  // the cached answer
    EXPECT_STREQ(info.accessId, "A");

    // Another length goes to the driver and replaces the entry.
    ASSERT_EQ(readHostInfo(controllerA, info, sizeof info + 4), kDXSInfoNoErr);
    EXPECT_EQ(backend().hostInfoReads, 2);
    EXPECT_EQ(info.pciSubsystemId, 99u);
    // Repeating the longer length is served, which shows that the entry now holds that length and
    // the fresh value with it.
    ASSERT_EQ(readHostInfo(controllerA, info, sizeof info + 4), kDXSInfoNoErr);
    EXPECT_EQ(backend().hostInfoReads, 2);

    // A disabled handle and a handle without a state always reach the driver.
    ASSERT_EQ(setDevice(controllerA, 1), kDXSInfoNoErr);
    readHostInfo(controllerA, info);
    readHostInfo(controllerA, info);
    // Two reads on the disabled handle raise the count from 2 to 4, so neither the old entry nor a
    // new one was used.
    EXPECT_EQ(backend().hostInfoReads, 4);
}

// One stored read is the reference for all that follows. Later requests either match it and leave
// the log alone, or differ in one property and add one arrival each.
TEST_F(CacheFixture, BmicReadsAreServedWhenKeyAndLengthsMatch) {
    configure(2, 1, 2, 1);
    enumerate();
    // Statuses other than zero are needed here: a served read that forgot to restore them would
    // otherwise look the same as a correct one.
    backend().scsiStatus = 2;
    backend().commandStatus = 0x44;
    Bmic first(0x11, 16, 0, 0);
    ASSERT_EQ(first.submit(controllerA, 1), kDXSInfoNoErr);

    // From here the driver would give sense 0x71 and status 0, so the old values below can come
    // only from the stored entry.
    backend().senseByte = 0x71;
    backend().scsiStatus = 0;
    Bmic same(0x11, 16, 0, 0);
    ASSERT_EQ(same.submit(controllerA, 1), kDXSInfoNoErr);
    EXPECT_EQ(backend().sent.size(), 1u);
    EXPECT_EQ(same.data, first.data);
    EXPECT_EQ(same.sense[0], 0x70);  // the stored sense, unchanged
    EXPECT_EQ(same.request.scsiStatus, 2);
    EXPECT_EQ(same.request.commandStatus, 0x44);

    // Fewer bytes than stored: the first bytes, zeroed sense, data overrun.
    Bmic shorter(0x11, 8, 0, 0);
    // The vector starts out as zeros, so a marker is put in first; finding 0 afterwards proves
    // that the cache cleared it.
    shorter.sense[0] = 0x55;
    ASSERT_EQ(shorter.submit(controllerA, 1), kDXSInfoNoErr);
    EXPECT_EQ(backend().sent.size(), 1u);
    EXPECT_EQ(std::vector<std::uint8_t>(first.data.begin(), first.data.begin() + 8), shorter.data);
    EXPECT_EQ(shorter.sense[0], 0);
    EXPECT_EQ(shorter.request.scsiStatus, 0);
    EXPECT_EQ(shorter.request.commandStatus, 3);

    // Each of these differs in something the entry must match, so it is sent.
    Bmic longer(0x11, 32);
    Bmic otherSense(0x11, 16);
    // Changes only the length in the request; the buffer behind it still has 32 bytes.
    otherSense.request.senseLength = 16;
    Bmic otherTransfer(0x11, 16);
    otherTransfer.request.transferLength = 16;
    Bmic otherBlock(0x11, 16, 1);
    Bmic otherUnit(0x11, 16, 0, 1);
    Bmic bypass(0x11, 16);
    for (Bmic* read : {&longer, &otherSense, &otherTransfer, &otherBlock, &otherUnit}) {
        std::size_t before = backend().sent.size();
        // Runs one request at a time against a fresh count, so a failure points to a single step
        // instead of a wrong total.
        EXPECT_EQ(read->submit(controllerA, 1), kDXSInfoNoErr);
        EXPECT_EQ(backend().sent.size(), before + 1);
    }
    // Option 1 skips the lookup, although an identical request would otherwise be a candidate for
    // serving.
    ASSERT_EQ(bypass.submit(controllerA, 1, 1), kDXSInfoNoErr);
    // One for the first read, five from the loop and one for the bypass make 7; the identical and
    // the shorter read added none.
    EXPECT_EQ(backend().sent.size(), 7u);
    EXPECT_EQ(bypass.sense[0], 0x71);  // fresh from the driver
}

TEST_F(CacheFixture, DoNotStoreOptionsAndFailedReadsLeaveNoEntry) {
    configure(2, 1, 2, 1);
    enumerate();
    // The options apply to the first of two equal reads. The second always uses 0, so it is served
    // exactly when the first one left an entry: one arrival means stored, two mean not stored.
    struct Case {
        std::uint32_t code;
        std::uint32_t options;
        bool stored;
    };
    // Option 4 is where the two kinds differ: it keeps a BMIC read out of the cache but not a SCSI
    // read. Option 2 keeps out both.
    const Case cases[] = {
        {DX_REQUEST_BMIC, 2, false}, {DX_REQUEST_BMIC, 4, false}, {DX_REQUEST_BMIC, 0, true},
        {DX_REQUEST_SCSI, 2, false}, {DX_REQUEST_SCSI, 4, true},  {DX_REQUEST_SCSI, 0, true},
    };
    for (const Case& c : cases) {
        // Without this flush an entry left by an earlier case would serve the first read of the
        // next one and spoil its count.
        CacheFlushDevice(controllerA, false);
        backend().sent.clear();
        for (int i = 0; i < 2; ++i) {
            if (c.code == DX_REQUEST_BMIC) {
                Bmic read(0x11);
                ASSERT_EQ(read.submit(controllerA, 1, i == 0 ? c.options : 0), kDXSInfoNoErr);
            } else {
                Scsi read({0x12, 0, 0, 0, 36, 0});
                ASSERT_EQ(read.submit(controllerA, 1, i == 0 ? c.options : 0), kDXSInfoNoErr);
            }
        }
        EXPECT_EQ(backend().sent.size(), c.stored ? 1u : 2u) << c.code << " options " << c.options;
    }

    // Emptied first, so that any entry found at the end could come only from the failed read.
    CacheFlushDevice(controllerA, false);
    backend().failing[0x11] = kDXSErrDriver;
    Bmic failed(0x11);
    EXPECT_EQ(failed.submit(controllerA, 1), kDXSErrDriver);
    EXPECT_FALSE(holdsEntries(controllerA));
}

TEST_F(CacheFixture, ReturnedLengthsBeyondTheCallersBuffersAreNotTrusted) {
    configure(2, 1, 2, 1);
    enumerate();
    backend().reportedSenseLength = 4096;  // the buffer holds 32
    Bmic read(0x11);
    ASSERT_EQ(read.submit(controllerA, 1), kDXSInfoNoErr);
    // What was stored holds no more than the 32 bytes the buffer had.
    Bmic again(0x11);
    ASSERT_EQ(again.submit(controllerA, 1), kDXSInfoNoErr);
    // The second request offers 32 sense bytes, and a differing sense length would send it to the
    // driver. Being served therefore shows that the stored length was cut from 4096 to 32.
    EXPECT_EQ(backend().sent.size(), 1u);
    EXPECT_EQ(again.sense[0], 0x70);
}

TEST_F(CacheFixture, ScsiReadsDifferingInAllocationLengthShareOneEntry) {
    configure(2, 1, 2, 1);
    enumerate();
    // The pairs differ only in the length bytes: byte 4 for 0x12, bytes 7 and 8 for 0x25, bytes 6
    // to 9 for 0xA0 and bytes 10 to 13 for 0x9E. The key has to ignore exactly these.
    struct Cdb {
        std::vector<std::uint8_t> first;
        std::vector<std::uint8_t> second;  // same command, other allocation length
    };
    const Cdb cdbs[] = {
        {{0x12, 0, 0, 0, 36, 0}, {0x12, 0, 0, 0, 8, 0}},
        {{0x25, 0, 0, 0, 0, 0, 0, 0, 36, 0}, {0x25, 0, 0, 0, 0, 0, 0, 1, 8, 0}},
        {{0xA0, 0, 0, 0, 0, 0, 0, 0, 0, 36, 0, 0}, {0xA0, 0, 0, 0, 0, 0, 1, 2, 3, 8, 0, 0}},
        {{0x9E, 0x10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 36, 0, 0}, {0x9E, 0x10, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 8, 0, 0}},
    };
    for (const Cdb& cdb : cdbs) {
        backend().sent.clear();
        Scsi first(cdb.first, 16);
        ASSERT_EQ(first.submit(drive0, 1), kDXSInfoNoErr);
        // The size of the buffer decides, not the length inside the CDB. The second 0x25 CDB holds
        // 0x0108 there, or 264, more than the 36 of the first, yet its 8-byte buffer fits in the
        // 16 stored bytes and is served.
        Scsi second(cdb.second, 8);
        ASSERT_EQ(second.submit(drive0, 1), kDXSInfoNoErr);
        EXPECT_EQ(backend().sent.size(), 1u) << int(cdb.first[0]);
        EXPECT_EQ(std::vector<std::uint8_t>(first.data.begin(), first.data.begin() + 8), second.data);
        EXPECT_EQ(second.sense[0], 0);
        EXPECT_EQ(second.request.commandStatus, 3);

        // More than stored goes to the driver and replaces the entry.
        Scsi more(cdb.first, 24);
        ASSERT_EQ(more.submit(drive0, 1), kDXSInfoNoErr);
        Scsi moreAgain(cdb.second, 24);
        ASSERT_EQ(moreAgain.submit(drive0, 1), kDXSInfoNoErr);
        // The first read and the 24-byte one were sent. The last read has the other CDB but
        // matches the replaced entry, so it adds nothing.
        EXPECT_EQ(backend().sent.size(), 2u);
    }

    // Other bytes of the CDB make another entry; 0x51 is neither served nor stored.
    backend().sent.clear();
    // Has the same length byte as the first 0x12 CDB but differs in bytes 1 and 2, so it must not
    // be answered from that entry.
    Scsi page({0x12, 1, 0x80, 0, 36, 0});
    ASSERT_EQ(page.submit(drive0, 1), kDXSInfoNoErr);
    EXPECT_EQ(backend().sent.size(), 1u);
    Scsi secondPath({0x12, 1, 0x80, 0, 36, 0});
    ASSERT_EQ(secondPath.submit(drive0, 0x51), kDXSInfoNoErr);
    ASSERT_EQ(secondPath.submit(drive0, 0x51), kDXSInfoNoErr);
    // One arrival from the plain read and two from subcode 0x51, although an entry with the same
    // CDB was there to serve both.
    EXPECT_EQ(backend().sent.size(), 3u);
    // The entry is still there, so 0x51 does not flush either.
    EXPECT_TRUE(holdsEntries(drive0));

    // A CDB longer than a key holds is passed on without lookup or store.
    backend().sent.clear();
    std::vector<std::uint8_t> longCdb(32, 0x7F);
    Scsi long1(longCdb);
    Scsi long2(longCdb);
    ASSERT_EQ(long1.submit(drive0, 1), kDXSInfoNoErr);
    ASSERT_EQ(long2.submit(drive0, 1), kDXSInfoNoErr);
    EXPECT_EQ(backend().sent.size(), 2u);
}

TEST_F(CacheFixture, RequestsBeyondTheReadPathsFlushTheOwnersCaches) {
    configure(2, 1, 2, 2);
    enumerate();
    // Gives all three handles an entry. After a case that does not flush, these reads are served
    // from the entries that survived.
    auto fillAll = [&] {
        for (DexmoHandle handle : {controllerA, drive0, drive1}) {
            Scsi read({0x12, 0, 0, 0, 36, 0});
            ASSERT_EQ(read.submit(handle, 1), kDXSInfoNoErr);
        }
    };
    struct Case {
        std::uint32_t code;
        std::uint32_t subCode;
        bool flushes;
    };
    const Case cases[] = {
        {DX_REQUEST_SCSI, 2, true}, {DX_REQUEST_SCSI, 3, true}, {DX_REQUEST_SCSI, 0, true},
        {DX_REQUEST_SCSI, 0x51, false}, {DX_REQUEST_SCSI, 0x52, false}, {DX_REQUEST_BMIC, 0, true},
        {DX_REQUEST_BMIC, 2, true}, {DX_REQUEST_BMIC, 3, true},
    };
    for (const Case& c : cases) {
        fillAll();
        // Taken after the filling, since the number of reads that reach the driver there depends
        // on the previous case.
        std::size_t before = backend().sent.size();
        // A write to the lowest inheriting handle flushes from its explicit owner down.
        if (c.code == DX_REQUEST_SCSI) {
            // Goes to drive1 on purpose: for the flush to reach controllerA and drive0 it must
            // first climb to the controller and then come down again.
            Scsi write({0x2A, 0, 0, 0, 0, 0, 0, 0, 1, 0});
            EXPECT_EQ(write.submit(drive1, c.subCode), kDXSInfoNoErr);
        } else {
            Bmic write(0x63);
            EXPECT_EQ(write.submit(controllerA, c.subCode), kDXSInfoNoErr);
        }
        EXPECT_EQ(backend().sent.size(), before + 1);
        for (DexmoHandle handle : {controllerA, drive0, drive1}) {
            // All three handles share one fate in each case: subcodes 0x51 and 0x52 keep every
            // entry, the others empty the controller and both drives.
            EXPECT_EQ(holdsEntries(handle), !c.flushes) << c.code << "/" << c.subCode;
        }
    }

    // An explicit setting stops a handle from following its owner's flushes.
    fillAll();
    // The drive was already enabled, so this keeps its entries and only ends the inheritance; the
    // last check depends on both.
    ASSERT_EQ(setDevice(drive0, 2), kDXSInfoNoErr);
    Scsi write({0x2A, 0, 0, 0, 0, 0, 0, 0, 1, 0});
    ASSERT_EQ(write.submit(drive1, 2), kDXSInfoNoErr);
    EXPECT_FALSE(holdsEntries(controllerA));
    EXPECT_TRUE(holdsEntries(drive0));
}

TEST_F(CacheFixture, ChildrenInheritTheParentsSettingUntilSetExplicitly) {
    configure(2, 1, 2, 2);  // default on, inherit on
    enumerate();
    ASSERT_EQ(setDevice(controllerA, 1), kDXSInfoNoErr);

    // Re-enumerated drives are already known: they follow the parent.
    EXPECT_EQ(query(drive0).deviceCache, kCacheAnswerOff);
    // The inherited answer tells a follower from an explicit setting: on for drive0, off for the
    // controller that was just set directly.
    EXPECT_EQ(query(drive0).inherited, kCacheAnswerOn);
    EXPECT_EQ(query(controllerA).inherited, kCacheAnswerOff);

    ASSERT_EQ(setDevice(controllerA, 2), kDXSInfoNoErr);
    EXPECT_EQ(query(drive1).deviceCache, kCacheAnswerOn);

    // Setting the child, even to the value it has, makes it explicit.
    ASSERT_EQ(setDevice(drive1, 2), kDXSInfoNoErr);
    EXPECT_EQ(query(drive1).inherited, kCacheAnswerOff);
    // Splits the two drives: drive1 was set explicitly and stays on, while drive0 still follows
    // the controller and goes off.
    ASSERT_EQ(setDevice(controllerA, 1), kDXSInfoNoErr);
    EXPECT_EQ(query(drive1).deviceCache, kCacheAnswerOn);
    EXPECT_EQ(query(drive0).deviceCache, kCacheAnswerOff);

    // Disabling the parent empties the inheriting child's caches too.
    ASSERT_EQ(setDevice(controllerA, 2), kDXSInfoNoErr);
    Scsi read({0x12, 0, 0, 0, 36, 0});
    // Needs the controller enabled again first, since drive0 follows it and a disabled handle
    // stores nothing.
    ASSERT_EQ(read.submit(drive0, 1), kDXSInfoNoErr);
    EXPECT_TRUE(holdsEntries(drive0));
    ASSERT_EQ(setDevice(controllerA, 1), kDXSInfoNoErr);
    EXPECT_FALSE(holdsEntries(drive0));
}

TEST_F(CacheFixture, NewChildrenTakeTheParentsFlagOrTheDefault) {
    configure(2, 1, 1, 2);  // default off, inherit on
    enumerate();
    EXPECT_EQ(query(controllerA).deviceCache, kCacheAnswerOff);  // below a class handle: the default
    EXPECT_EQ(query(controllerA).inherited, kCacheAnswerOff);
    // The drive follows the controller even though both are off at this point; the controller
    // itself follows nothing, as it sits below a class handle.
    EXPECT_EQ(query(drive0).inherited, kCacheAnswerOn);

    // A drive first listed below an enabled parent is enabled though the default is off.
    ASSERT_EQ(setDevice(controllerA, 2), kDXSInfoNoErr);
    // Entry 0 is controller "A", which has two drives, so the new one will be found at index 2.
    backend().controllers[0].second.push_back("A/ld2");
    DexmoHandle stale = nullptr;
    // Only the rediscover flag matters here, as it makes the driver look for the new drive. The
    // returned handle is not used; the test goes on with controllerA.
    ASSERT_EQ(CacheGetChild(hostArray, DX_CLASS_REDISCOVER | DX_CLASS_HOST_CONTROLLER, 0, &stale, 0, 0),
              kDXSInfoNoErr);
    DexmoHandle drive2 = nullptr;
    // This is the first time the cache sees the drive, so its setting is chosen now: on from the
    // parent, where the default would give off.
    ASSERT_EQ(CacheGetChild(controllerA, DX_CLASS_LOGICAL_DISK, 2, &drive2, 0, 0), kDXSInfoNoErr);
    EXPECT_EQ(query(drive2).deviceCache, kCacheAnswerOn);
    EXPECT_EQ(query(drive2).inherited, kCacheAnswerOn);
}

TEST_F(CacheFixture, IndexZeroRestartsAClassList) {
    configure(2, 1, 2, 2);
    enumerate();
    // Index 1, then index 0 again: the list restarts and holds only ld0.
    DexmoHandle child = nullptr;
    ASSERT_EQ(CacheGetChild(controllerA, DX_CLASS_LOGICAL_DISK, 1, &child, 0, 0), kDXSInfoNoErr);
    ASSERT_EQ(CacheGetChild(controllerA, DX_CLASS_LOGICAL_DISK, 0, &child, 0, 0), kDXSInfoNoErr);

    // Both drives can still store and serve reads, because leaving the list does not remove a
    // handle's own state.
    for (DexmoHandle drive : {drive0, drive1}) {
        Scsi read({0x12, 0, 0, 0, 36, 0});
        ASSERT_EQ(read.submit(drive, 1), kDXSInfoNoErr);
    }
    Scsi write({0x2A, 0, 0, 0, 0, 0, 0, 0, 1, 0});
    // Sent to the controller, so the flush goes down through its current list, and that list now
    // holds drive0 alone.
    ASSERT_EQ(write.submit(controllerA, 2), kDXSInfoNoErr);
    EXPECT_FALSE(holdsEntries(drive0));
    EXPECT_TRUE(holdsEntries(drive1));  // no longer listed, so not flushed with the controller
}

TEST_F(CacheFixture, GlobalSwitchesAnswerQueriesAndFollowTheModule) {
    // Four zeros ask for the current switches without changing them; the call overwrites each
    // field with its answer.
    _CACHE_GLOBAL_CONFIG config = {0, 0, 0, 0};
    ASSERT_EQ(CacheConfigureGlobal(&config), kDXSInfoNoErr);
    EXPECT_EQ(config.cacheModule, kCacheAnswerOff);
    EXPECT_EQ(config.virtualState, kCacheAnswerOff);
    EXPECT_EQ(config.deviceCacheDefault, kCacheAnswerOff);
    EXPECT_EQ(config.inheritDeviceCache, kCacheAnswerOff);

    // While the module is off nothing else can be switched on.
    configure(1, 2, 2, 2);
    // The record has to be zeroed before each query, because the previous call left its answers in
    // it.
    config = {0, 0, 0, 0};
    CacheConfigureGlobal(&config);
    EXPECT_EQ(config.virtualState, kCacheAnswerOff);
    EXPECT_EQ(config.inheritDeviceCache, kCacheAnswerOff);

    configure(2, 2, 2, 2);
    // Confirms that the same three switches do go on once the module is on, so the refusal above
    // was due to the module and not to the values.
    config = {0, 0, 0, 0};
    CacheConfigureGlobal(&config);
    EXPECT_EQ(config.cacheModule, kCacheAnswerOn);
    EXPECT_EQ(config.virtualState, kCacheAnswerOn);
    EXPECT_EQ(config.deviceCacheDefault, kCacheAnswerOn);
    EXPECT_EQ(config.inheritDeviceCache, kCacheAnswerOn);

    // Switching the module off in the same record leaves the others off.
    configure(1, 2, 2, 2);
    config = {0, 0, 0, 0};
    CacheConfigureGlobal(&config);
    EXPECT_EQ(config.virtualState, kCacheAnswerOff);
    EXPECT_EQ(config.deviceCacheDefault, kCacheAnswerOff);

    // A null record is refused with a status, so callers get an error back instead of a crash.
    EXPECT_EQ(CacheConfigureGlobal(nullptr), kDXSErrInvalidParameter);
    EXPECT_EQ(CacheConfigureDevice(nullptr), kDXSErrInvalidParameter);
    EXPECT_EQ(CacheSerializeAll("cache.xml"), 0x80000000u);
    EXPECT_EQ(CacheSerializeDevice(nullptr, "cache.xml"), 0x80000000u);
}

TEST_F(CacheFixture, AModuleChangeDiscardsEveryState) {
    configure(2, 1, 2, 1);
    enumerate();
    Bmic read(0x11);
    // Leaves an entry whose survival can be checked after each of the configure calls below.
    ASSERT_EQ(read.submit(controllerA, 1), kDXSInfoNoErr);
    configure(2, 1, 2, 1);  // same value: nothing discarded
    EXPECT_TRUE(holdsEntries(controllerA));
    configure(1, 1, 1, 1);
    // The module is on again, but nothing has been enumerated since, so the controller's handle
    // has no state and the setting is refused. A caller has to list the devices again after such a
    // change.
    configure(2, 1, 2, 1);
    EXPECT_EQ(setDevice(controllerA, 2), kDXSErrInvalidHandle);
}

TEST_F(CacheFixture, ClearRequestsEmptyOnlyEnabledHandles) {
    configure(2, 1, 2, 2);
    enumerate();
    Scsi controllerRead({0x12, 0, 0, 0, 36, 0});
    Scsi driveRead({0x12, 0, 0, 0, 36, 0});
    ASSERT_EQ(controllerRead.submit(controllerA, 1), kDXSInfoNoErr);
    ASSERT_EQ(driveRead.submit(drive0, 1), kDXSInfoNoErr);

    // The zeros in the middle leave the handle's settings alone, so the record carries nothing but
    // the clear command.
    _CACHE_DEVICE_CONFIG clear = {controllerA, 0, 0, kCacheClearDevice};
    ASSERT_EQ(CacheConfigureDevice(&clear), kDXSInfoNoErr);
    EXPECT_FALSE(holdsEntries(controllerA));
    // The plain clear stops at the controller, even though the drive inherits its setting from it.
    EXPECT_TRUE(holdsEntries(drive0));
    clear = {controllerA, 0, 0, kCacheClearDeviceTree};
    ASSERT_EQ(CacheConfigureDevice(&clear), kDXSInfoNoErr);
    // The controller was already empty, so this check on the drive is what tells the tree clear
    // from the plain one.
    EXPECT_FALSE(holdsEntries(drive0));

}

}  // namespace

}  // namespace CacheTableTestFile
