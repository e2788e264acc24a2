// Request submission while the virtual state holds, and the controller
// writes played on the cached answers.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "cache_stand_in.h"
#include "command/bmic/bmic_device.h"
#include "command/bmic/controller_commands.h"
#include "command/cache/command_cache.h"
#include "command/cache/emulated_writes.h"

namespace CacheVirtualStateTestFile {

namespace {

using CacheStandIn::backend;
using CacheStandIn::Bmic;
using CacheStandIn::CacheFixture;
using CacheStandIn::configure;
using CacheStandIn::key;
using CacheStandIn::Scsi;

typedef std::vector<std::uint8_t> Bytes;

void put(Bytes& bytes, std::size_t offset, std::uint64_t value, std::size_t width) {
    for (std::size_t i = 0; i < width; ++i) {
        bytes[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
}

std::uint64_t get(const Bytes& bytes, std::size_t offset, std::size_t width) {
    std::uint64_t value = 0;
    for (std::size_t i = width; i-- > 0;) {
        value = (value << 8) | bytes[offset + i];
    }
    return value;
}

class VirtualStateTest : public CacheFixture {
protected:
    void SetUp() override {
        CacheFixture::SetUp();
        configure(2, 2, 2, 2);
        enumerate();
    }

    Bytes read(DexmoHandle handle, std::uint8_t command, std::uint32_t length, std::uint32_t block = 0,
               std::uint16_t unit = 0) {
        Bmic request(command, length, block, unit);
        EXPECT_EQ(request.submit(handle, 1), kDXSInfoNoErr);
        return request.data;
    }

    // A read that must be answered from the cache.
    Bytes cached(DexmoHandle handle, std::uint8_t command, std::uint32_t length, std::uint32_t block = 0,
                 std::uint16_t unit = 0) {
        std::size_t before = backend().sent.size();
        Bytes answer = read(handle, command, length, block, unit);
        EXPECT_EQ(backend().sent.size(), before) << "0x" << std::hex << int(command) << " was sent";
        return answer;
    }

    DexmoStatus write(DexmoHandle handle, std::uint8_t command, Bytes& data, std::uint32_t block = 0,
                      std::uint16_t unit = 0, std::uint32_t options = 0, std::uint32_t subCode = 2) {
        Bmic request(command, static_cast<std::uint32_t>(data.size()), block, unit);
        request.request.dataBuffer = data.empty() ? nullptr : data.data();
        return request.submit(handle, subCode, options);
    }

    DexmoStatus write(DexmoHandle handle, std::uint8_t command, Bytes&& data, std::uint32_t block = 0,
                      std::uint16_t unit = 0, std::uint32_t options = 0, std::uint32_t subCode = 2) {
        return write(handle, command, data, block, unit, options, subCode);
    }

    std::uint16_t recorded(DexmoHandle handle) {
        std::uint16_t present = 9;
        EXPECT_EQ(CacheHasVirtualState(handle, &present), kDXSInfoNoErr);
        return present;
    }
};

TEST_F(VirtualStateTest, WritesAreRecordedOnlyOnEnabledHandlesAndNotWithBypass) {
    // The bypass option sends the write and leaves the caches as they were.
    read(controllerA, 0x64, 4);
    ASSERT_EQ(write(controllerA, 0x63, {1, 2, 3, 4}, 0, 0, 1), kDXSInfoNoErr);
    EXPECT_EQ(sentCount(0x63), 1u);
    EXPECT_EQ(cached(controllerA, 0x64, 4), Bytes(4, 0x64));

    // A disabled handle sends it.
    _CACHE_DEVICE_CONFIG off = {controllerB, 1, 0, 5};
    ASSERT_EQ(CacheConfigureDevice(&off), kDXSInfoNoErr);
    ASSERT_EQ(write(controllerB, 0x63, {1, 2, 3, 4}), kDXSInfoNoErr);
    EXPECT_EQ(sentCount(0x63), 2u);
    EXPECT_EQ(recorded(controllerA), 0);
    EXPECT_EQ(recorded(controllerB), 0);

    ASSERT_EQ(write(controllerA, 0x63, {1, 2, 3, 4}), kDXSInfoNoErr);
    EXPECT_EQ(sentCount(0x63), 2u);
    EXPECT_EQ(recorded(controllerA), 1);

    // A module change forgets every handle: one the cache has not seen since
    // sends its writes.
    configure(1, 1, 1, 1);
    configure(2, 2, 2, 2);
    ASSERT_EQ(write(controllerA, 0x63, {1, 2, 3, 4}), kDXSInfoNoErr);
    EXPECT_EQ(sentCount(0x63), 3u);
    std::uint16_t present = 0;
    EXPECT_EQ(CacheHasVirtualState(controllerA, &present), kDXSErrInvalidHandle);
}

TEST_F(VirtualStateTest, OtherCommandsPassOnlyFromThePassListWithNothingRecorded) {
    read(controllerA, 0x11, 16);
    // Pass list, nothing recorded: sent without flushing.
    ASSERT_EQ(write(controllerA, 0x98, {}, 0, 0, 0, 3), kDXSInfoNoErr);
    EXPECT_EQ(sentCount(0x98), 1u);
    cached(controllerA, 0x11, 16);
    // Off the list: refused.
    EXPECT_EQ(write(controllerA, 0x27, {0}), kDXSErrUnsupported);
    EXPECT_EQ(sentCount(0x27), 0u);

    // With a write recorded, even the soft reset waits for the save.
    ASSERT_EQ(write(controllerA, 0x63, {1}), kDXSInfoNoErr);
    EXPECT_EQ(write(controllerA, 0x40, {}, 0, 0, 0, 3), kDXSErrUnsupported);
    EXPECT_EQ(sentCount(0x40), 0u);
    ASSERT_EQ(CacheSaveVirtualState(controllerA), kDXSInfoNoErr);
    EXPECT_EQ(write(controllerA, 0x40, {}, 0, 0, 0, 3), kDXSInfoNoErr);
    EXPECT_EQ(sentCount(0x40), 1u);
}

TEST_F(VirtualStateTest, WritesWithoutAnEmulationAreRefusedNotDropped) {
    for (std::uint8_t command : {std::uint8_t(0x51), std::uint8_t(0x5E)}) {
        Bytes config(512, 0x01);
        EXPECT_EQ(write(controllerA, command, config, 0, 4), kDXSErrUnsupported);
        EXPECT_EQ(recorded(controllerA), 0);
    }
    ASSERT_EQ(CacheSaveVirtualState(controllerA), kDXSInfoNoErr);
    EXPECT_TRUE(backend().sent.empty());
}

TEST_F(VirtualStateTest, RequestsThatWouldFlushRecordedWritesAreRefused) {
    read(controllerA, 0x64, 4);
    ASSERT_EQ(write(controllerA, 0x63, {7, 7, 7, 7}), kDXSInfoNoErr);

    // A SCSI write to a drive that inherits from the controller.
    Scsi scsiWrite({0x2A, 0, 0, 0, 0, 0, 0, 0, 1, 0});
    EXPECT_EQ(scsiWrite.submit(drive0, 2), kDXSErrUnsupported);
    // A BMIC request of another sub-code.
    EXPECT_EQ(write(controllerA, 0x63, {1}, 0, 0, 0, 0), kDXSErrUnsupported);
    // Disabling the handle would empty its caches.
    _CACHE_DEVICE_CONFIG off = {controllerA, 1, 0, 5};
    EXPECT_EQ(CacheConfigureDevice(&off), kDXSErrWrongState);
    // A BMIC write once the virtual state is off.
    configure(0, 1, 0, 0);
    EXPECT_EQ(write(controllerA, 0x63, {1}), kDXSErrUnsupported);

    EXPECT_TRUE(backend().sent.size() == 1u);  // only the first read
    EXPECT_EQ(cached(controllerA, 0x64, 4), Bytes(4, 7));
    _CACHE_DEVICE_CONFIG query = {controllerA, 0, 0, 0};
    ASSERT_EQ(CacheConfigureDevice(&query), kDXSInfoNoErr);
    EXPECT_EQ(query.deviceCache, kCacheAnswerOn);

    // An explicit clear still drops them; then the write goes through.
    _CACHE_DEVICE_CONFIG clear = {controllerA, 0, 0, kCacheClearDeviceTree};
    ASSERT_EQ(CacheConfigureDevice(&clear), kDXSInfoNoErr);
    EXPECT_EQ(scsiWrite.submit(drive0, 2), kDXSInfoNoErr);
    EXPECT_EQ(write(controllerA, 0x63, {1}), kDXSInfoNoErr);
}

TEST_F(VirtualStateTest, WritesEditOnlyTheAnswersAlreadyCached) {
    struct Case {
        std::uint8_t write;
        std::uint32_t block;
        std::uint16_t unit;
        Bytes data;
        std::uint8_t read;
        std::uint32_t readBlock;
        std::uint16_t readUnit;
        std::uint32_t readLength;
        std::size_t offset;  // where the edit shows
        Bytes expected;
    };
    const Case cases[] = {
        {0x30, 0x100, 2, {9, 8, 7}, 0x20, 0x100, 2, 3, 0, {9, 8, 7}},
        {0x52, 0, 3, {}, 0x12, 0, 3, 8, 0, {0x00, 0x12}},
        {0xE0, 0, 5, {}, 0x12, 0, 5, 8, 0, {0x00, 0x12}},
        {0x60, 4, 4, {0x34, 0x12}, 0x70, 0, 0, 128, 100, {0x34, 0x12}},
        {0x62, 0, 0, {0x78, 0x56}, 0x72, 0, 0, 16, 4, {0x78, 0x56}},
        {0x63, 0, 1, {1, 2}, 0x64, 0, 0, 2, 0, {1, 2}},
        {0x81, 0, 0, {3, 4}, 0x82, 0, 0, 2, 0, {3, 4}},
        {0xD6, 0, 0, {'s', 'r', 'v'}, 0xD7, 0, 0, 3, 0, {'s', 'r', 'v'}},
    };
    for (const Case& c : cases) {
        // A write before its answer was read edits nothing.
        Bytes data = c.data;
        ASSERT_EQ(write(controllerA, c.write, data, c.block, c.unit), kDXSInfoNoErr);
        EXPECT_EQ(sentCount(c.write), 0u);
        Bytes fetched = read(controllerA, c.read, c.readLength, c.readBlock, c.readUnit);
        EXPECT_EQ(fetched, Bytes(c.readLength, c.read));

        ASSERT_EQ(write(controllerA, c.write, data, c.block, c.unit), kDXSInfoNoErr);
        Bytes answer = cached(controllerA, c.read, c.readLength, c.readBlock, c.readUnit);
        Bytes shown(answer.begin() + c.offset, answer.begin() + c.offset + c.expected.size());
        EXPECT_EQ(shown, c.expected) << "write 0x" << std::hex << int(c.write);
        // The rest of the answer is as the controller gave it.
        for (std::size_t i = c.offset + c.expected.size(); i < answer.size(); ++i) {
            EXPECT_EQ(answer[i], c.read) << "write 0x" << std::hex << int(c.write) << " byte " << i;
        }
        _CACHE_DEVICE_CONFIG drop = {controllerA, 0, 0, kCacheClearDevice};
        ASSERT_EQ(CacheConfigureDevice(&drop), kDXSInfoNoErr);
    }
}

TEST_F(VirtualStateTest, LabelChangesOnlyTheNamedDrivesIdentity) {
    read(controllerA, 0x10, 128, 0, 2);
    read(controllerA, 0x10, 128, 0, 3);
    Bytes label(68, 0);
    put(label, 0, 0xCAFEF00D, 4);
    std::memcpy(label.data() + 4, "BOOT", 4);
    ASSERT_EQ(write(controllerA, 0x57, label, 0, 3), kDXSInfoNoErr);

    Bytes three = cached(controllerA, 0x10, 128, 0, 3);
    EXPECT_EQ(get(three, 26, 4), 0xCAFEF00Du);
    EXPECT_EQ(std::memcmp(three.data() + 30, "BOOT", 4), 0);
    EXPECT_EQ(three[34], 0);  // the label's 64 bytes, zeros included
    EXPECT_EQ(three[25], 0x10);
    EXPECT_EQ(three[94], 0x10);
    EXPECT_EQ(cached(controllerA, 0x10, 128, 0, 2), Bytes(128, 0x10));

    // Recorded under unit 3: the save sends it there.
    ASSERT_EQ(CacheSaveVirtualState(controllerA), kDXSInfoNoErr);
    ASSERT_EQ(backend().sent.size(), 3u);
    EXPECT_EQ(backend().sent[2].command, 0x57);
    EXPECT_EQ(backend().sent[2].unit, 3u);
    EXPECT_EQ(backend().sent[2].data, label);
}

// ---- Logical-drive configuration ----------------------------------------------------------

Bytes configuration(std::uint16_t cylinders, std::uint8_t heads, std::uint8_t sectors, std::uint16_t fault,
                    std::uint16_t drives, std::uint8_t mode = 0, std::uint8_t groups = 0, std::uint16_t stripe = 16) {
    Bytes config(512, 0);
    put(config, 30, cylinders, 2);
    put(config, 32, heads, 1);
    put(config, 44, sectors, 1);
    put(config, 12, fault, 2);
    put(config, 10, drives, 2);
    put(config, 6, mode, 1);
    put(config, 29, groups, 1);
    put(config, 50, stripe, 2);
    return config;
}

TEST(LogicalDriveConfigurationFixUp, SizesFollowGeometryAndFaultTolerance) {
    struct Case {
        const char* name;
        Bytes config;
        std::uint32_t blocksOnVolume;
        std::uint64_t bigBlocks;
        std::uint32_t blocksPerDrive;
    };
    Bytes big = configuration(0xFFFF, 0, 0, 0, 2);
    put(big, 16, 0x123456789ull, 8);
    const Case cases[] = {
        // 320 blocks over stripes of 16: 20 stripes on one data drive.
        {"plain", configuration(10, 4, 8, 0, 1), 320, 0, 320},
        // Mirrored over four drives: two data drives, 10 stripes each.
        {"mirror", configuration(10, 4, 8, 2, 4), 320, 0, 160},
        // Six drives, distributed parity of two: four data drives, 5 rows of
        // 16; with 22 stripes a part row is added.
        {"dual parity", configuration(10, 4, 8, 5, 6, 2), 320, 0, 80},
        {"dual parity, part row", configuration(11, 4, 8, 5, 6, 2), 352, 0, 96},
        // Six drives in two parity groups: three data drives, 20 stripes.
        {"parity groups", configuration(10, 4, 8, 3, 6, 0, 2), 320, 0, 112},
        // The 64-bit size stays; the 32-bit one says "see the 64-bit field".
        {"large", big, 0xFFFFFFFFu, 0x123456789ull,
         static_cast<std::uint32_t>((0x123456789ull / 32) * 16 + 0x123456789ull % 16)},
    };
    for (const Case& c : cases) {
        Bytes config = c.config;
        put(config, 16, get(c.config, 16, 8) | (c.bigBlocks == 0 ? 0xFFull : 0), 8);  // a stale size to clear
        CommandCache::fixUpLogicalDriveConfiguration(config.data(), static_cast<std::uint32_t>(config.size()));
        EXPECT_EQ(get(config, 74, 4), c.blocksOnVolume) << c.name;
        EXPECT_EQ(get(config, 16, 8), c.bigBlocks) << c.name;
        EXPECT_EQ(get(config, 78, 4), c.blocksPerDrive) << c.name;
    }
}

TEST(LogicalDriveConfigurationFixUp, ZeroDivisorsAndShortBuffersLeaveDerivedFieldsAlone) {
    const Bytes cases[] = {
        configuration(10, 4, 8, 0, 1, 0, 0, 0),  // stripe 0
        configuration(10, 4, 8, 1, 1),           // one drive, one for parity: no data drive
        configuration(10, 4, 8, 3, 6, 0, 0),     // parity groups needed, none given
        configuration(10, 4, 8, 5, 6, 0, 0),
    };
    for (const Bytes& original : cases) {
        Bytes config = original;
        put(config, 78, 0xDEAD, 4);
        CommandCache::fixUpLogicalDriveConfiguration(config.data(), static_cast<std::uint32_t>(config.size()));
        EXPECT_EQ(get(config, 74, 4), 320u);
        EXPECT_EQ(get(config, 78, 4), 0xDEADu);
    }
    // A buffer too short for the fields is not touched (nor read past).
    Bytes shortConfig(60, 0x01);
    Bytes copy = shortConfig;
    CommandCache::fixUpLogicalDriveConfiguration(shortConfig.data(), static_cast<std::uint32_t>(shortConfig.size()));
    EXPECT_EQ(shortConfig, copy);
}

// The cached drive answer of drive number n (controllers numbering from 0).
std::uint32_t driveBlock(std::uint32_t drive) {
    return (drive & 0xFF) << 24;
}

TEST_F(VirtualStateTest, ConfigurationChangeUpdatesSizesIdentityAndDriveFlags) {
    Bytes identity(256, 0);
    identity[145] = 0x20;  // drives numbered from 0
    backend().answers[key(0x11, 0, 0)] = identity;
    read(controllerA, 0x11, 256);

    Bytes old = configuration(10, 4, 8, 2, 2);
    old[98] = 0x06;  // drives 1 and 2 assigned
    backend().answers[key(0x50, 0, 1)] = old;
    read(controllerA, 0x50, 512, 0, 1);
    read(controllerA, 0x10, 128, 0, 1);
    for (std::uint32_t drive : {1u, 2u, 3u, 4u}) {
        Bytes status(512, 0);
        status[104] = drive == 3 ? 0x81 : (drive == 4 ? 0x00 : 0x21);
        backend().answers[key(0x15, driveBlock(drive), 0)] = status;
        read(controllerA, 0x15, 512, driveBlock(drive), 0);
    }

    Bytes next = configuration(20, 4, 8, 2, 2);
    next[98] = 0x0A;   // drives 1 and 3 assigned
    next[114] = 0x04;  // drive 2 a spare
    Bytes sent = next;
    ASSERT_EQ(write(controllerA, 0x54, next, 0, 1), kDXSInfoNoErr);

    // The caller's buffer carries the computed sizes.
    EXPECT_EQ(get(next, 74, 4), 640u);
    EXPECT_EQ(get(next, 78, 4), 640u);  // one data drive of the mirrored pair
    EXPECT_EQ(cached(controllerA, 0x50, 512, 0, 1), next);

    Bytes identify = cached(controllerA, 0x10, 128, 0, 1);
    EXPECT_EQ(get(identify, 2, 4), 640u);
    EXPECT_EQ(Bytes(identify.begin() + 6, identify.begin() + 22), Bytes(next.begin() + 30, next.begin() + 46));
    EXPECT_EQ(identify[22], 2);
    EXPECT_EQ(get(identify, 94, 8), 0u);
    EXPECT_EQ(identify[23], 0x10);

    EXPECT_EQ(cached(controllerA, 0x15, 512, driveBlock(1), 0)[104], 0x21);  // unchanged: still assigned
    EXPECT_EQ(cached(controllerA, 0x15, 512, driveBlock(2), 0)[104], 0x41);  // assigned to spare
    EXPECT_EQ(cached(controllerA, 0x15, 512, driveBlock(3), 0)[104], 0xA1);  // other bits kept
    EXPECT_EQ(cached(controllerA, 0x15, 512, driveBlock(4), 0)[104], 0x00);  // untouched

    // The save sends what the caller wrote, before the computed fields.
    ASSERT_EQ(CacheSaveVirtualState(controllerA), kDXSInfoNoErr);
    EXPECT_EQ(backend().sent.back().command, 0x54);
    EXPECT_EQ(backend().sent.back().data, sent);
}

TEST_F(VirtualStateTest, ConfigurationChangeWithoutACachedConfigurationEditsNothing) {
    read(controllerA, 0x10, 128, 0, 1);
    Bytes next = configuration(20, 4, 8, 2, 2);
    Bytes original = next;
    ASSERT_EQ(write(controllerA, 0x54, next, 0, 1), kDXSInfoNoErr);
    EXPECT_EQ(next, original);
    EXPECT_EQ(cached(controllerA, 0x10, 128, 0, 1), Bytes(128, 0x10));
    EXPECT_EQ(recorded(controllerA), 1);
}

TEST_F(VirtualStateTest, DriveNumbersAboveTheLowRangeAndExtendedMaps) {
    // Without the low-numbering flag, drive bit i is drive 128 + i.
    backend().answers[key(0x11, 0, 0)] = Bytes(256, 0);
    read(controllerA, 0x11, 256);

    // 256 drives with extended maps: the new one in range, the old one's
    // offsets pointing past its data (those maps are not read).
    Bytes old = configuration(10, 4, 8, 2, 2);
    put(old, 260, 256, 2);
    put(old, 250, 500, 2);
    put(old, 252, 510, 2);
    backend().answers[key(0x50, 0, 0)] = old;
    read(controllerA, 0x50, 512);

    Bytes next = configuration(10, 4, 8, 2, 2);
    put(next, 260, 256, 2);
    put(next, 250, 300, 2);
    put(next, 252, 340, 2);
    next[300 + 20] = 0x01;  // bit 160: drive 288 (0x120) assigned
    next[98] = 0x01;        // bit 0: drive 128 (0x80) assigned

    for (std::uint32_t drive : {0x80u, 0x120u}) {
        backend().answers[key(0x15, driveBlock(drive), static_cast<std::uint16_t>((drive >> 8) << 8))] = Bytes(512, 0);
        read(controllerA, 0x15, 512, driveBlock(drive), static_cast<std::uint16_t>((drive >> 8) << 8));
    }
    ASSERT_EQ(write(controllerA, 0x54, next), kDXSInfoNoErr);
    EXPECT_EQ(cached(controllerA, 0x15, 512, driveBlock(0x80), 0)[104], 0x20);
    EXPECT_EQ(cached(controllerA, 0x15, 512, driveBlock(0x120), 0x100)[104], 0x20);
}

TEST_F(VirtualStateTest, CachePercentagesAreComputedIntoTheWrite) {
    struct Case {
        std::uint16_t readSize, writeSize, total;
        std::uint8_t shift;
        std::uint8_t readPercent, writePercent;
    };
    const Case cases[] = {
        {3, 7, 10, 0, 30, 70},
        {33, 67, 100, 0, 35, 65},
        {32, 68, 100, 0, 30, 70},
        {1, 3, 4, 33, 25, 75},  // the shift counts modulo 32
        {5, 5, 0, 0, 0xEE, 0xEE},  // no memory size: nothing derived
    };
    backend().answers[key(0xC1, 0, 0)] = Bytes(256, 0);
    for (const Case& c : cases) {
        _CACHE_DEVICE_CONFIG clear = {controllerA, 0, 0, kCacheClearDevice};
        ASSERT_EQ(CacheConfigureDevice(&clear), kDXSInfoNoErr);
        read(controllerA, 0xC1, 256);
        Bytes status(256, 0);
        put(status, 4, c.readSize, 2);
        put(status, 6, c.writeSize, 2);
        put(status, 38, c.total, 2);
        status[217] = c.shift;
        status[224] = 0xEE;
        status[225] = 0xEE;
        ASSERT_EQ(write(controllerA, 0xC0, status, 3, 3), kDXSInfoNoErr);
        EXPECT_EQ(status[224], c.readPercent) << c.readSize << "/" << c.total;
        EXPECT_EQ(status[225], c.writePercent) << c.writeSize << "/" << c.total;
        EXPECT_EQ(cached(controllerA, 0xC1, 256), status);
    }
    // A short cache status replaces the answer without reading past it.
    Bytes tiny(8, 0x01);
    ASSERT_EQ(write(controllerA, 0xC0, tiny), kDXSInfoNoErr);
    EXPECT_EQ(cached(controllerA, 0xC1, 8), tiny);
}

TEST_F(VirtualStateTest, CommandObjectsReadTheirOwnWritesBeforeTheSave) {
    ConcreteBMICDevice device(controllerA, 0, 32, 128);
    SenseControllerCommand<SenseControllerParametersTrait> before;
    ASSERT_TRUE(before.execute(device));
    Common::copy_ptr<_CONTROLLER_PARAMETERS> parameters = before.getBuffer();
    reinterpret_cast<std::uint8_t*>(parameters.get())[0] = 0x5A;

    SetControllerCommand<SetControllerParametersTrait> set(0, 0, parameters);
    ASSERT_TRUE(set.execute(device));
    EXPECT_EQ(sentCount(0x63), 0u);

    SenseControllerCommand<SenseControllerParametersTrait> after;
    ASSERT_TRUE(after.execute(device));
    EXPECT_EQ(sentCount(0x64), 1u);
    EXPECT_EQ(reinterpret_cast<std::uint8_t*>(after.getBuffer().get())[0], 0x5A);
    EXPECT_EQ(reinterpret_cast<std::uint8_t*>(after.getBuffer().get())[1], 0x64);

    ASSERT_EQ(CacheSaveVirtualState(controllerA), kDXSInfoNoErr);
    EXPECT_EQ(sentCount(0x63), 1u);
    SenseControllerCommand<SenseControllerParametersTrait> fresh;
    ASSERT_TRUE(fresh.execute(device));
    EXPECT_EQ(sentCount(0x64), 2u);
}

}  // namespace

}  // namespace CacheVirtualStateTestFile
