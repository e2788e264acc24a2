/*
 * Exercises the Windows drive objects on their own, with no emulated machine behind them. Each
 * drive is built with a link to its parent and is mostly handled through a binding, which passes
 * the read on to the object. The cases cover how names are formed, how a logical drive gets its
 * SCSI address from a controller above it and keeps the answer, and how a disk extent fills a
 * caller's record of variable size. Buffers are often filled with a marker value first, so that an
 * untouched byte can be told from a written one.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "driver/chain/routing.h"
#include "platform/windows/hardware/drives.h"

namespace DrivesTestFile {

namespace {

using namespace Hardware;

// A parent for the drives under test. The three factories return empty pointers, so a test that
// came to need a mutex, an executor or the time service could not use this class as it stands.
class Os : public OperatingSystem::DefaultWindows {
public:
    Common::shared_ptr<OperatingSystem::Mutex> createMutex() override { return {}; }
    Common::shared_ptr<OperatingSystem::AsynExecutor> createAsynExecutor() override { return {}; }
    Common::shared_ptr<OperatingSystem::TimeService> createTimeService() override { return {}; }
};

// Answers a logical drive's first address read with target = drive number.
class AddressingController : public DefaultBmicController {
public:
    using DefaultBmicController::read;
    explicit AddressingController(ChainRef parent) : DefaultBmicController(ContextRef(), parent) {}
    // The drive's number becomes the target, so drive 5 answers target 5. The cast result is used
    // unchecked: the drive passed in must be a WindowsLogicalDrive.
    DexmoStatus read(DefaultLogicalDrive* drive, _DEXMO_SCSI_ADDRESSING_INFO& address) override {
        ++calls;
        address.pathId = 0;
        address.targetId = static_cast<std::uint8_t>(dynamic_cast<WindowsLogicalDrive*>(drive)->number());
        address.lun = 0;
        return kDXSInfoNoErr;
    }
    int calls = 0;
};

TEST(DriveObjects, NamesAndIndexes) {
    ChainRef os(new Os);
    // Drive-map bit 3 as a BMIC drive index (| 0x80), and as the bit itself.
    EXPECT_EQ(PhysicalDriveBinding(ChainRef(new WindowsPhysicalDrive(3 | 0x80, ContextRef(), os->self()))).readName(),
              "pdrive 131");
    EXPECT_EQ(PhysicalDriveBinding(ChainRef(new WindowsPhysicalDrive(3, ContextRef(), os->self()))).readName(),
              "pdrive 3");
    EXPECT_EQ(PhysicalDriveBinding(ChainRef(new WindowsPhysicalDrive(-7, ContextRef(), os->self()))).readName(),
              "pdrive -7");
    // Tape numbers are printed in hexadecimal, 26 giving 1a, while the physical drives above print
    // signed decimal.
    EXPECT_EQ(TapeDriveBinding(ChainRef(new WindowsTapeDrive(26, ContextRef(), os->self()))).readName(), "tape 1a");

    const std::uint8_t id[16] = {1, 2, 3};
    const std::uint8_t product[16] = {'Z', 'X'};
    const std::uint8_t lun[8] = {0x40, 2};
    // The raw pointer is kept beside the binding for the calls made directly on the object; it is
    // used only while the binding exists.
    auto* external = new WindowsLogicalDrive(ContextRef(), os->self(), 2, id, 1, product, nullptr, lun);
    LogicalDriveBinding binding{ChainRef(external)};
    EXPECT_EQ(binding.readName(), "ldrive 2");
    _DEXMO_BMIC_INFO bmic = {};
    EXPECT_EQ(binding.readBmicInfo(0, &bmic), kDXSInfoNoErr);
    EXPECT_EQ(bmic.value, 2u);
    std::uint8_t out[16];
    external->productIdentification(out);
    EXPECT_EQ(std::memcmp(out, product, 16), 0);
    // The enclosure argument was null above, and the read still writes eight zero bytes into this
    // uninitialised buffer.
    std::uint8_t enclosure[8];
    external->enclosureIdentifier(enclosure);
    EXPECT_EQ(std::memcmp(enclosure, "\0\0\0\0\0\0\0\0", 8), 0);
    EXPECT_EQ(external->external(), 1);
    EXPECT_EQ(std::memcmp(external->lun(), lun, 8), 0);

    // A controller's own drive: no product or enclosure identification.
    WindowsLogicalDrive own(ContextRef(), ChainRef(), 0, id, 0);
    // The buffer still holds the first drive's product bytes, so the zeros below show that the
    // call overwrites it.
    own.productIdentification(out);
    EXPECT_EQ(std::memcmp(out, "\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 16), 0);
}

TEST(DriveObjects, LogicalDriveAddressIsAskedOnceAndCached) {
    ChainRef os(new Os);
    auto* controller = new AddressingController(os->self());
    ChainRef held(controller);
    LogicalDriveBinding drive{ChainRef(new WindowsLogicalDrive(ContextRef(), controller->self(), 5, nullptr, 0))};
    for (int i = 0; i < 2; ++i) {
        // Refilled on both passes, so the second pass shows that the cached address is really
        // copied out.
        _DEXMO_SCSI_ADDRESSING_INFO address = {9, 9, 9};
        EXPECT_EQ(drive.readScsiAddressingInfo(0, &address), kDXSInfoNoErr);
        EXPECT_EQ(address.pathId, 0);
        EXPECT_EQ(address.targetId, 5);
        EXPECT_EQ(address.lun, 0);
    }
    EXPECT_EQ(controller->calls, 1);

    // Without a handler above: 0 0 0, cached as well.
    LogicalDriveBinding alone{ChainRef(new WindowsLogicalDrive(ContextRef(), os->self(), 4, nullptr, 0))};
    _DEXMO_SCSI_ADDRESSING_INFO address = {9, 9, 9};
    EXPECT_EQ(alone.readScsiAddressingInfo(0, &address), kDXSInfoNoErr);
    // The drive's number is 4, so a zero target is not derived from the number.
    EXPECT_EQ(address.targetId, 0);
}

TEST(DriveObjects, ExtentCopiesAsManyMountPathsAsItHasSlotsFor) {
    WindowsDiskExtent extent(ContextRef(), ChainRef(), 1, 1048576, 2147483648LL);
    extent.addMountPath("C:\\");
    extent.addMountPath("D:\\mnt");
    // Longer than a 256-byte slot, to test the cut in the last part of this test.
    extent.addMountPath(std::string(300, 'x'));
    std::string name;
    EXPECT_EQ(extent.read(nullptr, name), kDXSInfoNoErr);
    EXPECT_EQ(name, "extent 1");

    // The record with room for two further paths. The path slots start at byte 28 and are 256
    // bytes apart, so three of them end at byte 796.
    struct {
        _DEXMO_DISK_EXTENT_INFO info;
        std::uint8_t moreSlots[2 * 256];
    } record;
    auto slotCount = [&]() {
        std::uint32_t count;
        std::memcpy(&count, reinterpret_cast<std::uint8_t*>(&record) + 24, 4);
        return count;
    };
    // The count goes in after the fill, which would otherwise wipe it. On entry it tells the
    // extent how many slots the caller has.
    auto setSlots = [&](std::uint32_t count) {
        std::memset(&record, 0x55, sizeof(record));
        std::memcpy(reinterpret_cast<std::uint8_t*>(&record) + 24, &count, 4);
    };
    const std::uint8_t* bytes = reinterpret_cast<const std::uint8_t*>(&record);

    setSlots(1);
    EXPECT_EQ(extent.read(nullptr, record.info), kDXSInfoNoErr);
    EXPECT_EQ(slotCount(), 1u);
    std::int64_t start, length;
    std::memcpy(&start, bytes + 8, 8);
    std::memcpy(&length, bytes + 16, 8);
    EXPECT_EQ(start, 1048576);
    EXPECT_EQ(length, 2147483648LL);
    EXPECT_STREQ(reinterpret_cast<const char*>(bytes + 28), "C:\\");
    EXPECT_EQ(bytes[28 + 256], 0x55);  // the second slot is left alone

    // With no slots the fixed part may be filled, but no path byte may be touched, although the
    // extent has three paths.
    setSlots(0);
    extent.read(nullptr, record.info);
    EXPECT_EQ(slotCount(), 0u);
    EXPECT_EQ(bytes[28], 0x55);

    // A path of 256 characters or more fills its slot without a terminator.
    setSlots(3);
    extent.read(nullptr, record.info);
    EXPECT_EQ(slotCount(), 3u);
    EXPECT_STREQ(reinterpret_cast<const char*>(bytes + 28 + 256), "D:\\mnt");
    // Byte 795, the last one of the third slot, holds path text.
    EXPECT_EQ(bytes[28 + 512 + 255], 'x');
}

}  // namespace

}  // namespace DrivesTestFile
