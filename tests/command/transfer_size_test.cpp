// How reads learn the real size of a controller structure, and the command
// classes that build their own parameters.

#include <gtest/gtest.h>

#include "bmic_backend.h"
#include "command/bmic/special_commands.h"
#include "core/test_devices.h"
#include "emulation/win32/clock.h"

namespace TransferSizeTestFile {

namespace {

using BmicBackEnd::Fixture;

// These tests check how many bytes BMIC commands ask for and which blocks they send. A read starts
// with a default size, takes the real size from a field in the answer, stores it in the device
// under the command code, and may go out again with a larger buffer. Answers are keyed by command
// code, while queued outcomes are used up one per send and come first. Later tests cover
// parameters the commands build themselves, and devices that have no handle and forward to the
// controller above them in the device tree.
BmicBackEnd::Controller& controller() { return BmicBackEnd::controllers()[0]; }
std::vector<BmicBackEnd::Sent>& sent() { return controller().sent; }

typedef SenseControllerCommand<IdentifyControllerTrait> IdentifyController;
typedef SenseLogicalDriveCommand<SenseLogicalDriveConfigurationTrait> SenseLogicalDriveConfiguration;

// The size fields the commands read are the structure table's.
static_assert(IdentifyControllerTrait::sizeFieldOffset == 196, "size field");
// The tests write their sizes at literal offsets such as 196, 256 and 1020. If a trait moved its
// field, the commands would read zeros there, so a mismatch is stopped at compile time.
static_assert(SenseLogicalDriveStatusTrait::sizeFieldOffset == 1020, "size field");
static_assert(SenseLogicalDriveConfigurationTrait::sizeFieldOffset == 256, "size field");
static_assert(SenseSubsystemInformationTrait::sizeFieldOffset == 704, "size field");
static_assert(SenseBusParametersTrait::sizeFieldOffset == 412, "size field");
static_assert(SetSurfaceStatusTrait::sizeFieldOffset == 1422, "size field");
static_assert(SenseControllerCacheConfigStatusTrait::sizeFieldOffset == 16, "size field");
// 802 is 0x0322, the length expected as 03 22 in the inquiry block further down.
static_assert(sizeof(_PASS_THROUGH_SPECIAL_INQUIRY) == 802, "structure size");

TEST_F(Fixture, IdentifyLearnsALargerStructureOnce)
{
    controller().answers[0x11] = BmicBackEnd::answerWithLength(1024, 196, 1024);
    // Byte 1000 lies past the 512 bytes of the first send, so its value can only arrive with the
    // second one.
    controller().answers[0x11][1000] = 0x77;
    ConcreteBMICDevice device(handle, 0, 32, 128);
    // 0 means that no size has been recorded for this command code yet.
    EXPECT_EQ(device.getTransferSize(0x11), 0u);

    IdentifyController first;
    EXPECT_TRUE(first.execute(device));
    // The first send asks for 512 bytes and finds 1024 in the size field, so the command goes out
    // again. The new length stands as 04 00 in bytes 7 and 8 of the block.
    ASSERT_EQ(sent().size(), 2u);
    EXPECT_EQ(sent()[0].dataLength, 512u);
    EXPECT_EQ(sent()[1].dataLength, 1024u);
    EXPECT_EQ(BmicBackEnd::hex(sent()[1].cdb), "26 00 00 00 00 00 11 04 00 00");
    EXPECT_EQ(first.getBuffer().byteSize, 1024u);
    // Index 1000 is inside the buffer because it was reallocated to 1024 bytes. The sum equals
    // 0x77 when the first byte is 0 and the late byte has arrived.
    EXPECT_EQ(first.getBuffer()->bytes[0] + reinterpret_cast<unsigned char*>(first.getBuffer().get())[1000], 0x77);
    EXPECT_EQ(device.getTransferSize(0x11), 1024u);

    sent().clear();
    // A new command object on the same device: the learnt size belongs to the device, so one send
    // with the full length is enough.
    IdentifyController second;
    EXPECT_TRUE(second.execute(device));
    ASSERT_EQ(sent().size(), 1u);
    EXPECT_EQ(sent()[0].dataLength, 1024u);
}

TEST_F(Fixture, IdentifyWhoseAnswerFitsIsSentOnce)
{
    // A reported 0 tells nothing, and the default 512 is recorded. A reported 300 is recorded as
    // it stands, though the buffer already in use keeps its 512 bytes.
    for (std::uint32_t reported : {0u, 512u, 300u}) {
        sent().clear();
        controller().answers[0x11] = BmicBackEnd::answerWithLength(512, 196, reported);
        // Made anew in each round so that no size from the previous one is remembered.
        ConcreteBMICDevice device(handle, 0, 32, 128);
        IdentifyController identify;
        EXPECT_TRUE(identify.execute(device));
        EXPECT_EQ(sent().size(), 1u) << reported;
        EXPECT_EQ(BmicBackEnd::hex(sent()[0].cdb), "26 00 00 00 00 00 11 02 00 00");
        EXPECT_EQ(device.getTransferSize(0x11), reported == 0 ? 512u : reported);
        EXPECT_EQ(identify.getBuffer().byteSize, 512u);
    }
}

TEST_F(Fixture, AFailedLearningSendKeepsTheDefaultSize)
{
    BmicBackEnd::Outcome refused;
    refused.result = kDXSErrDriver;
    // Applies to the first send alone. The larger answer is ready behind it but is not read while
    // the send is refused.
    controller().outcomes.push_back(refused);
    controller().answers[0x11] = BmicBackEnd::answerWithLength(1024, 196, 1024);
    ConcreteBMICDevice device(handle, 0, 32, 128);
    IdentifyController first;
    EXPECT_FALSE(first.execute(device));
    EXPECT_EQ(sent().size(), 1u);
    // Even after a failure the default is recorded, and a nonzero entry means the size counts as
    // known.
    EXPECT_EQ(device.getTransferSize(0x11), 512u);

    // The next read uses the recorded size and does not learn again.
    sent().clear();
    IdentifyController second;
    EXPECT_TRUE(second.execute(device));
    ASSERT_EQ(sent().size(), 1u);
    // The answer would report 1024, but its size field is not consulted again, so this device
    // stays at 512.
    EXPECT_EQ(sent()[0].dataLength, 512u);
}

TEST_F(Fixture, ALearntSizeNeverExceedsWhatTheCommandBlockCarries)
{
    // The block has two bytes for the length, so 0x7FFFFFF0 must come down to 65535, or ff ff.
    // Without the cap, the buffer size and the length in the block would disagree.
    controller().answers[0x11] = BmicBackEnd::answerWithLength(512, 196, 0x7FFFFFF0u);
    ConcreteBMICDevice device(handle, 0, 32, 128);
    IdentifyController identify;
    EXPECT_TRUE(identify.execute(device));
    ASSERT_EQ(sent().size(), 2u);
    EXPECT_EQ(device.getTransferSize(0x11), 65535u);
    EXPECT_EQ(sent()[1].dataLength, 65535u);
    EXPECT_EQ(BmicBackEnd::hex(sent()[1].cdb), "26 00 00 00 00 00 11 ff ff 00");
    EXPECT_EQ(identify.getBuffer().byteSize, 65535u);

    // A size recorded beyond it from elsewhere is capped as well.
    device.setTransferSize(0x11, 1u << 20);
    sent().clear();
    IdentifyController again;
    EXPECT_TRUE(again.execute(device));
    // The recorded 1048576 is cut when it is used, so the cap does not depend on how the size was
    // recorded.
    EXPECT_EQ(sent()[0].dataLength, 65535u);
}

TEST_F(Fixture, LogicalDriveCommandsLearnOnlyOnLargeControllers)
{
    controller().answers[0x50] = BmicBackEnd::answerWithLength(1024, 256, 1024);
    {
        // 32 logical and 128 physical drives do not count as large. The answer reports 1024 bytes,
        // yet one send of 512 is made and 512 is recorded.
        ConcreteBMICDevice device(handle, 0, 32, 128);
        SenseLogicalDriveConfiguration sense(0x105);
        EXPECT_TRUE(sense.execute(device));
        ASSERT_EQ(sent().size(), 1u);
        // Drive number 0x105 is split: the low byte 05 is byte 1 of the block and the high byte 01
        // is byte 9.
        EXPECT_EQ(BmicBackEnd::hex(sent()[0].cdb), "26 05 00 00 00 00 50 02 00 01");
        EXPECT_EQ(device.getTransferSize(0x50), 512u);
    }
    // Each row raises one limit and leaves the other at its small value, which shows that either
    // one is enough to start learning.
    struct Limits {
        std::uint16_t logical;
        std::uint16_t physical;
    } large[] = {{64, 128}, {32, 256}};
    for (const Limits& limits : large) {
        sent().clear();
        // A new device for each row, as a size learnt in the first would leave the second with a
        // single send.
        ConcreteBMICDevice device(handle, 0, limits.logical, limits.physical);
        SenseLogicalDriveConfiguration sense(0x105);
        EXPECT_TRUE(sense.execute(device));
        ASSERT_EQ(sent().size(), 2u);
        EXPECT_EQ(BmicBackEnd::hex(sent()[0].cdb), "26 05 00 00 00 00 50 02 00 01");
        EXPECT_EQ(BmicBackEnd::hex(sent()[1].cdb), "26 05 00 00 00 00 50 04 00 01");
        EXPECT_EQ(device.getTransferSize(0x50), 1024u);

        // Learnt once: the next read allocates the learnt size at once.
        sent().clear();
        SenseLogicalDriveConfiguration again(0x105);
        EXPECT_TRUE(again.execute(device));
        ASSERT_EQ(sent().size(), 1u);
        EXPECT_EQ(sent()[0].dataLength, 1024u);
    }
}

TEST_F(Fixture, ALogicalDriveLearningSendAlwaysFollowsWithTheNormalSend)
{
    // The answer fits the default buffer, and even so the command goes again.
    controller().answers[0x12] = BmicBackEnd::answerWithLength(1536, 1020, 1536);
    // 64 logical drives make this a large controller, so the read has a learning step.
    ConcreteBMICDevice device(handle, 0, 64, 128);
    SenseLogicalDriveCommand<SenseLogicalDriveStatusTrait> status(2);
    EXPECT_TRUE(status.execute(device));
    // The controller identify stops after one send when the reported size fits its buffer. Logical
    // drive reads have no such shortcut, so two sends are expected.
    ASSERT_EQ(sent().size(), 2u);
    EXPECT_EQ(sent()[1].dataLength, 1536u);
}

// ---- Parameters built by the command classes --------------------------------------------

TEST_F(Fixture, SpecialCommandsBuildTheirParameters)
{
    controller().answers[0x1E] = std::vector<std::uint8_t>(512, 0);
    controller().answers[0xA0] = std::vector<std::uint8_t>(512, 0);
    ConcreteBMICDevice device(handle, 0, 32, 128);

    SenseEncryptionPasswordStatus password(77, 0);
    EXPECT_TRUE(password.execute(device));
    Common::copy_ptr<_LU_CACHE_CREATE> cache;
    // The command sends the structure held by this pointer, so it has to be allocated before the
    // command is built.
    cache.allocate(1);
    SetSSDCacheChangeParameters change(3, cache);
    EXPECT_TRUE(change.execute(device));
    // The parameter is split as well: 05 goes to byte 2 of the block and 01 to byte 9.
    SenseMNPStatistics statistics(0x0105);
    EXPECT_TRUE(statistics.execute(device));
    Common::copy_ptr<_ENCRYPTION_SET_MODE> mode;
    mode.allocate(1);
    SetControllerEncryptionMode setMode(mode);
    EXPECT_TRUE(setMode.execute(device));

    ASSERT_EQ(sent().size(), 4u);
    // Reads start with 26 and writes with 27. The first and last commands share code 1e and differ
    // in that byte and in byte 5, 09 against 0d.
    EXPECT_EQ(BmicBackEnd::hex(sent()[0].cdb), "26 00 00 00 00 09 1e 02 00 00");
    EXPECT_EQ(BmicBackEnd::hex(sent()[1].cdb), "27 01 00 05 00 03 c0 02 00 00");
    EXPECT_EQ(BmicBackEnd::hex(sent()[2].cdb), "26 00 05 00 02 00 a0 02 00 01");
    EXPECT_EQ(BmicBackEnd::hex(sent()[3].cdb), "27 00 00 00 00 0d 1e 02 00 00");
}

TEST_F(Fixture, APhysicalDriveParameterIsSwappedOnceForATarget)
{
    controller().answers[0x15] = std::vector<std::uint8_t>(2048, 0);
    // A check condition with sense key 6, unit attention, which the command answers by sending
    // again. It is queued once, so the retry succeeds.
    BmicBackEnd::Outcome attention;
    attention.scsiStatus = 2;
    attention.sense.assign(18, 0);
    attention.sense[2] = 6;
    controller().outcomes.push_back(attention);
    Win32Clock::useVirtualTime(true);

    ConcreteBMICDevice targeted(handle, 1, 32, 128);
    // The device was built with 1 as its second argument, and the command's template argument 1
    // allows the reversal. Bytes 2 to 5 then change from 05 00 00 00 to 00 00 00 05, while the
    // high byte 01 stays in byte 9.
    SensePhysicalDriveCommand<IdentifyPhysicalDriveTrait, 1> swapped(0x0105);
    EXPECT_TRUE(swapped.execute(targeted));
    ConcreteBMICDevice plain(handle, 0, 32, 128);
    SensePhysicalDriveCommand<IdentifyPhysicalDriveTrait, 1> unswapped(0x0105);
    EXPECT_TRUE(unswapped.execute(plain));
    ConcreteBMICDevice targetedToo(handle, 1, 32, 128);
    // With template argument 0 the parameter keeps its order even on a targeted device.
    SensePhysicalDriveCommand<PassThroughSpecialInquiryTrait, 0> neverSwapped(0x0105);
    controller().answers[0x92] = std::vector<std::uint8_t>(802, 0);
    EXPECT_TRUE(neverSwapped.execute(targetedToo));
    // Turned off before the first ASSERT, which would leave the test early and keep virtual time
    // on for whatever runs next.
    Win32Clock::useVirtualTime(false);

    // Three commands make four sends, because the first is repeated. Reversing the bytes again on
    // the retry would restore the plain order, so the first two blocks must be equal.
    ASSERT_EQ(sent().size(), 4u);
    // The retry of the first command carries the same, once-reversed, block.
    EXPECT_EQ(BmicBackEnd::hex(sent()[0].cdb), "26 00 00 00 00 05 15 08 00 01");
    EXPECT_EQ(BmicBackEnd::hex(sent()[1].cdb), "26 00 00 00 00 05 15 08 00 01");
    EXPECT_EQ(BmicBackEnd::hex(sent()[2].cdb), "26 00 05 00 00 00 15 08 00 01");
    EXPECT_EQ(BmicBackEnd::hex(sent()[3].cdb), "26 00 05 00 00 00 92 03 22 01");
}

TEST_F(Fixture, LoggedInDevicesReadTheHeaderThenTheList)
{
    struct Case {
        // The list length is 8 + 16 * entries, so 2 entries give 40. A transfer carries at most
        // 65535 bytes, which leaves room for 4095 whole entries, or 65528 bytes.
        std::uint32_t count;
        std::uint32_t listLength;
        std::uint32_t entries;
    } cases[] = {
        {0, 8, 0},
        {2, 40, 2},
        // A count beyond what a transfer can carry reads as many whole entries as fit.
        {0xFFFFFFFFu, 8 + 16 * 4095, 4095},
    };
    ConcreteBMICDevice device(handle, 0, 32, 128);
    for (const Case& c : cases) {
        sent().clear();
        // The same bytes answer both reads. They hold a header and two entries, so in the last
        // case the answer is far shorter than the buffer, yet the entry count still follows the
        // capped header value.
        std::vector<std::uint8_t> answer(8 + 16 * 2, 0xEE);
        answer[0] = static_cast<std::uint8_t>(c.count >> 24);
        answer[1] = static_cast<std::uint8_t>(c.count >> 16);
        answer[2] = static_cast<std::uint8_t>(c.count >> 8);
        answer[3] = static_cast<std::uint8_t>(c.count);
        controller().answers[0xD8] = answer;
        GetLoggedInDevices devices(0x03);
        EXPECT_TRUE(devices.execute(device));
        // The list is read even when the count is 0, and that second transfer then covers the
        // 8-byte header alone.
        ASSERT_EQ(sent().size(), 2u);
        EXPECT_EQ(BmicBackEnd::hex(sent()[0].cdb), "26 00 03 00 00 00 d8 00 08 00");
        EXPECT_EQ(sent()[1].dataLength, c.listLength) << c.count;
        EXPECT_EQ(devices.getBuffer().byteSize, c.listLength);
        EXPECT_EQ(devices.entryCount(), c.entries);
    }

    sent().clear();
    BmicBackEnd::Outcome refused;
    refused.result = kDXSErrDriver;
    controller().outcomes.push_back(refused);
    GetLoggedInDevices failed(0);
    EXPECT_FALSE(failed.execute(device));
    // Without a header there is no count to size the list by, so the command stops after the
    // refused read.
    EXPECT_EQ(sent().size(), 1u);
}

// ---- Devices below the controller ----------------------------------------------------------

template <class Base>
class AdapterDevice : public Core::DeviceComposite, public Base {
public:
    // The key identifies the device in the tree, and the remaining arguments go unchanged to the
    // adapter's constructor, so one template serves adapters with different parameters.
    template <class... Args>
    explicit AdapterDevice(const std::string& key, Args... args) : Base(args...), m_key(key)
    {
    }
    // Copying the adapter base carries the recorded transfer sizes along, which the check on the
    // clone depends on.
    AdapterDevice(const AdapterDevice& other) : Core::DeviceComposite(other), Base(other), m_key(other.m_key) {}
    bool Equals(Core::Device* other) override
    {
        // The cast gives null for a null pointer as well as for a device of another type, so both
        // compare as unequal.
        AdapterDevice* same = dynamic_cast<AdapterDevice*>(other);
        return same != nullptr && same->m_key == m_key;
    }
    Common::string BuildUniqueId() override { return Common::string(m_key.c_str()); }
    Common::shared_ptr<Core::Device> Clone() override
    {
        return Common::shared_ptr<Core::Device>(new AdapterDevice(*this));
    }
    Core::OperationReturn AcceptOperation(Core::VisitorDevice&) override
    {
        return Core::OperationReturn("ATTR_VALUE_STATUS_PERFORM_NOT_REACHABLE");
    }

private:
    std::string m_key;
};

// The first kind owns a handle and its limits. The second has neither and has to find them through
// its parent.
typedef AdapterDevice<ConcreteBMICDevice> ControllerDevice;
typedef AdapterDevice<BMICForwardDevice> ForwardDevice;

TEST_F(Fixture, DevicesBelowTheControllerSendThroughItsHandle)
{
    controller().answers[0x15] = std::vector<std::uint8_t>(2048, 0x3C);
    Common::shared_ptr<Core::Device> root = TestTree::Node<31>::MakeRoot();
    Common::shared_ptr<Core::Device> controllerDevice(new ControllerDevice("AC", handle, 0, 64, 256));
    root->AddDevice(controllerDevice);
    Common::shared_ptr<Core::Device> array(new ForwardDevice("A"));
    controllerDevice->AddDevice(array);
    // The drive sits two levels below the controller, with another forwarding device between them,
    // so its requests pass through both.
    Common::shared_ptr<Core::Device> drive(new ForwardDevice("PD"));
    array->AddDevice(drive);

    // The tree hands out Core::Device pointers, and this cast crosses over to the adapter side of
    // the same object. It throws if the device has no such side.
    BMICDevice& driveAdapter = dynamic_cast<BMICDevice&>(*drive);
    EXPECT_EQ(driveAdapter.getMaxLogicalDrives(), 64);
    EXPECT_EQ(driveAdapter.getMaxPhysicalDrives(), 256);
    SensePhysicalDriveCommand<IdentifyPhysicalDriveTrait, 1> identify(2);
    EXPECT_TRUE(identify.execute(driveAdapter));
    ASSERT_EQ(sent().size(), 1u);
    EXPECT_EQ(identify.getBuffer()->bytes[0], 0x3C);
    // The drive sent the command, but the size is recorded in the controller's adapter, where
    // other devices below it can find it too.
    EXPECT_EQ(dynamic_cast<ControllerDevice&>(*controllerDevice).getTransferSize(0x15), 2048u);

    // A clone keeps what its source learnt.
    Common::shared_ptr<Core::Device> copy = controllerDevice->Clone();
    EXPECT_EQ(dynamic_cast<ControllerDevice&>(*copy).getTransferSize(0x15), 2048u);

    // Moved below another controller, the drive forwards to its new parent,
    // and to none once it has no parent.
    Common::shared_ptr<Core::Device> other(new ControllerDevice("AC2", handle, 0, 8, 16));
    root->AddDevice(other);
    // Taken out of the old parent before it is added to the new one. The local shared pointer
    // keeps the drive alive in between, so driveAdapter remains valid.
    array->RemoveDevice(drive);
    other->AddDevice(drive);
    // The limits change from 64 and 256 to 8 and 16 with the move, which shows that the parent is
    // asked at each call and its values are not kept in the drive.
    EXPECT_EQ(driveAdapter.getMaxLogicalDrives(), 8);
    EXPECT_EQ(driveAdapter.getMaxPhysicalDrives(), 16);
    other->RemoveDevice(drive);
    EXPECT_EQ(driveAdapter.getMaxLogicalDrives(), 0);

    // Without a BMIC ancestor nothing is sent and the command fails.
    Common::shared_ptr<Core::Device> orphan(new ForwardDevice("PD"));
    root->AddDevice(orphan);
    BMICDevice& orphanAdapter = dynamic_cast<BMICDevice&>(*orphan);
    EXPECT_EQ(orphanAdapter.getMaxPhysicalDrives(), 0);
    sent().clear();
    SensePhysicalDriveCommand<IdentifyPhysicalDriveTrait, 1> lost(2);
    EXPECT_FALSE(lost.execute(orphanAdapter));
    // The command counts as delivered although nothing went out, because no driver error was
    // recorded. Callers have to look at the result of execute.
    EXPECT_TRUE(lost.isDelivered());
    EXPECT_TRUE(sent().empty());
}

}  // namespace

}  // namespace TransferSizeTestFile
