// BMIC commands through the adapter and the driver core to a stand-in
// controller: outcome, retries, status mapping, request carriage.

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "bmic_backend.h"
#include "command/bmic/controller_commands.h"
#include "command/cache/command_cache.h"
#include "emulation/win32/clock.h"

namespace BmicCommandTestFile {

namespace {

using BmicBackEnd::Fixture;
using BmicBackEnd::Outcome;

// Looks entry 0 up anew on each call; the fixture's SetUp puts it there.
BmicBackEnd::Controller& controller() { return BmicBackEnd::controllers()[0]; }

// Builds an 18-byte fixed-format sense block: response code 0x70, the sense key in byte 2, the
// additional code in byte 12 and its qualifier in byte 13. SCSI status 2 is CHECK CONDITION, which
// says that sense data is present.
Outcome checkCondition(std::uint8_t senseKey, std::uint8_t asc, std::uint8_t ascq = 0)
{
    Outcome outcome;
    outcome.scsiStatus = 2;
    outcome.commandStatus = 1;
    outcome.sense.assign(18, 0);
    outcome.sense[0] = 0x70;
    outcome.sense[2] = senseKey;
    outcome.sense[12] = asc;
    outcome.sense[13] = ascq;
    return outcome;
}

// With a failing result the back end returns before it fills in any status or sense, so the
// command sees the driver code alone.
Outcome driverFailure(DexmoStatus result)
{
    Outcome outcome;
    outcome.result = result;
    return outcome;
}

// The rows the library's registration adds at set-up.
void registerSetUpRows()
{
    // 0xFF in the last place matches any qualifier: checkCondition(5, 0x24) has qualifier 0 and
    // still finds this row.
    SCSIStatus::addStatusMapping(0xFFFF, 2, 5, 0x24, 0xFF, "ATTR_VALUE_STATUS_INVALID_FIELD_IN_CDB");
    SCSIStatus::addStatusMapping(0xFFFF, 2, 5, 0x26, 0xFF, "ATTR_VALUE_STATUS_INVALID_FIELD_IN_PARAMETER_LIST");
    SCSIStatus::addDriverCodeMapping(0x8000000D, "ATTR_VALUE_STATUS_LOW_LEVEL_BUFFER_OVERRUN");
    SCSIStatus::addDriverCodeMapping(0x8000000C, "ATTR_VALUE_STATUS_LOW_LEVEL_BUFFER_UNDERRUN");
}

// Its answers are stored under command byte 0x64, and a full one is 512 bytes long.
typedef SenseControllerCommand<SenseControllerParametersTrait> SenseParameters;

// Switches to virtual time for its own lifetime, so that retry waits can be measured without being
// sat through. It has to exist before the command runs. The destructor restores real time even
// when a failed ASSERT leaves the test early.
class VirtualClock {
public:
    VirtualClock() { Win32Clock::useVirtualTime(true); start_ = Win32Clock::nowMilliseconds(); }
    ~VirtualClock() { Win32Clock::useVirtualTime(false); }
    std::uint64_t elapsed() const { return Win32Clock::nowMilliseconds() - start_; }

private:
    std::uint64_t start_;
};

// ---- Retries ---------------------------------------------------------------------

TEST_F(Fixture, RetriesOnlyWhileTheControllerIsNotReady)
{
    // With a limit of 2, a retried answer makes three attempts, the first and two more. Key 6 is
    // retried with either code tried here. Code 0x04 is retried under keys 2 and 5 but not under
    // key 3, and key 2 with 0x3A stops at once, so neither the key nor the code decides alone.
    struct Case {
        std::uint8_t senseKey;
        std::uint8_t asc;
        std::size_t attempts;  // with a retry limit of 2
    } cases[] = {
        {6, 0x29, 3}, {6, 0x00, 3}, {2, 0x04, 3}, {5, 0x04, 3}, {2, 0x3A, 1}, {5, 0x24, 1}, {3, 0x04, 1},
    };
    VirtualClock clock;
    for (const Case& c : cases) {
        // The last case leaves two or four of its five outcomes unused, and without clearing they
        // would answer this one.
        controller().sent.clear();
        controller().outcomes.clear();
        // Five are more than the three attempts allowed, so one attempt too many would meet
        // another not-ready answer and show in the count.
        for (int i = 0; i < 5; ++i) {
            controller().outcomes.push_back(checkCondition(c.senseKey, c.asc));
        }
        ConcreteBMICDevice device(handle, 0, 32, 128);
        SenseParameters command;
        command.setRetryLimit(2);
        EXPECT_FALSE(command.execute(device));
        EXPECT_EQ(controller().sent.size(), c.attempts) << int(c.senseKey) << "/" << int(c.asc);
        EXPECT_EQ(command.getSenseKey(), c.senseKey);
        EXPECT_EQ(command.getAsc(), c.asc);
    }
}

TEST_F(Fixture, AControllerThatStaysNotReadyIsTriedSixtyOneTimes)
{
    VirtualClock clock;
    // The loop index becomes the qualifier, which numbers the attempts from 0. Seventy outcomes
    // outlast the 61 attempts expected.
    for (int i = 0; i < 70; ++i) {
        controller().outcomes.push_back(checkCondition(6, 0x29, i));
    }
    ConcreteBMICDevice device(handle, 0, 32, 128);
    SenseParameters command;
    EXPECT_FALSE(command.execute(device));
    EXPECT_EQ(controller().sent.size(), 61u);
    // One wait of 2000 ms per attempt, not per retry, makes 122000 ms in all, so the last attempt
    // has its wait too.
    EXPECT_EQ(clock.elapsed(), 61u * 2000u);
    // The outcome is the last attempt's.
    EXPECT_TRUE(command.isDelivered());
    EXPECT_EQ(command.getCommandStatus(), 1);
    EXPECT_EQ(command.getScsiStatus(), 2);
    EXPECT_EQ(command.getSenseKey(), 6);
    // Qualifier 60 belongs to the 61st attempt, which proves that the status kept is the latest
    // one.
    EXPECT_EQ(command.getAscq(), 60);
}

TEST_F(Fixture, RetryLimitZeroMeansOneAttemptAndNoWait)
{
    VirtualClock clock;
    controller().outcomes.push_back(checkCondition(2, 0x04));
    // A success is waiting in the queue, so a retry made by mistake would turn the result into
    // true.
    controller().outcomes.push_back(Outcome());
    ConcreteBMICDevice device(handle, 0, 32, 128);
    SenseParameters command;
    command.setRetryLimit(0);
    EXPECT_FALSE(command.execute(device));
    EXPECT_EQ(controller().sent.size(), 1u);
    EXPECT_EQ(clock.elapsed(), 0u);
}

TEST_F(Fixture, ARetryThatThenSucceedsClearsTheEarlierStatus)
{
    VirtualClock clock;
    controller().answers[0x64] = std::vector<std::uint8_t>(512, 0x11);
    // Just one outcome is queued: the first attempt takes it, and the second falls through to the
    // stored answer.
    controller().outcomes.push_back(checkCondition(6, 0x29));
    ConcreteBMICDevice device(handle, 0, 32, 128);
    SenseParameters command;
    EXPECT_TRUE(command.execute(device));
    ASSERT_EQ(controller().sent.size(), 2u);
    EXPECT_EQ(command.getScsiStatus(), 0);
    EXPECT_EQ(command.getSenseKey(), 0);
    // The last byte of the block shows that the retry delivered all 512 bytes.
    EXPECT_EQ(command.getBuffer()->bytes[511], 0x11);
    // The sense bytes the first attempt returned are the capacity of the next.
    EXPECT_EQ(controller().sent[0].senseLength, 32u);
    EXPECT_EQ(controller().sent[1].senseLength, 18u);
}

TEST_F(Fixture, ASenseLengthBeyondTheBufferIsNotOfferedAgain)
{
    VirtualClock clock;
    Outcome overlong = checkCondition(6, 0x29);
    // The device claims 200 bytes although the buffer holds 32. Taking that claim as the next
    // capacity would invite a write past the buffer's end.
    overlong.reportedSenseLength = 200;
    controller().outcomes.push_back(overlong);
    // Key 3 is not retried, so the command ends here after two attempts.
    controller().outcomes.push_back(checkCondition(3, 0x11));
    ConcreteBMICDevice device(handle, 0, 32, 128);
    SenseParameters command;
    EXPECT_FALSE(command.execute(device));
    ASSERT_EQ(controller().sent.size(), 2u);
    EXPECT_EQ(controller().sent[1].senseLength, 32u);
    EXPECT_EQ(command.getSenseKey(), 3);
    EXPECT_EQ(command.getAsc(), 0x11);
}

TEST_F(Fixture, ADriverFailureIsNotRetried)
{
    VirtualClock clock;
    // The retry limit is left at its default, which would allow 60 more attempts; a failure of the
    // driver itself uses none of them.
    controller().outcomes.push_back(driverFailure(kDXSErrTimeout));
    ConcreteBMICDevice device(handle, 0, 32, 128);
    SenseParameters command;
    EXPECT_FALSE(command.execute(device));
    EXPECT_EQ(controller().sent.size(), 1u);
    EXPECT_FALSE(command.isDelivered());
    EXPECT_EQ(command.getLowLevelStatus(), kDXSErrTimeout);
}

// ---- Outcome and its status text ----------------------------------------------------

TEST_F(Fixture, UnderrunsCountAsSuccess)
{
    registerSetUpRows();
    ConcreteBMICDevice device(handle, 0, 32, 128);

    // A read the controller answers short.
    controller().answers[0x64] = std::vector<std::uint8_t>(100, 0x22);
    SenseParameters read;
    EXPECT_TRUE(read.execute(device));
    // 100 bytes for a 512-byte read end in command status 2, which still counts as success, and
    // the status text agrees.
    EXPECT_EQ(read.getCommandStatus(), 2);
    EXPECT_STREQ(read.mappedStatus(), "ATTR_VALUE_STATUS_SUCCESS");

    // A write whose transfer the driver reports as an underrun.
    controller().outcomes.push_back(driverFailure(kDXSErrDataUnderrun));
    Common::copy_ptr<_CONTROLLER_PARAMETERS> data;
    data.allocate(1);
    SetControllerCommand<SetControllerParametersTrait> write(0, 0, data);
    EXPECT_TRUE(write.execute(device));
    EXPECT_TRUE(write.isDelivered());
    // The underrun code is cleared, not just tolerated, so later readers of the command see no
    // low-level error.
    EXPECT_EQ(write.getLowLevelStatus(), 0u);

    // The same driver answer to a read is a failure.
    controller().outcomes.push_back(driverFailure(kDXSErrDataUnderrun));
    // A read that came back this way may lack data the caller relies on, so the code that a write
    // forgives is kept here and mapped to its own text.
    SenseParameters failed;
    EXPECT_FALSE(failed.execute(device));
    EXPECT_FALSE(failed.isDelivered());
    EXPECT_STREQ(failed.mappedStatus(), "ATTR_VALUE_STATUS_LOW_LEVEL_BUFFER_UNDERRUN");
    EXPECT_TRUE(failed.hasMappedStatus());
}

TEST_F(Fixture, OutcomesMapToStatusTexts)
{
    registerSetUpRows();
    ConcreteBMICDevice device(handle, 0, 32, 128);
    // The mapped flag separates two results with the same text. 5/0x20 matches no row and gets the
    // failure text as a fallback, with the flag false; command status 4, checked after the loop,
    // gives that text with the flag true.
    struct Case {
        Outcome outcome;
        const char* status;
        bool mapped;
    } cases[] = {
        {driverFailure(kDXSErrTimeout), "ATTR_VALUE_STATUS_COMMUNICATION_ERROR", true},
        {checkCondition(5, 0x24), "ATTR_VALUE_STATUS_INVALID_FIELD_IN_CDB", true},
        {checkCondition(5, 0x26), "ATTR_VALUE_STATUS_INVALID_FIELD_IN_PARAMETER_LIST", true},
        {checkCondition(5, 0x20), "ATTR_VALUE_STATUS_FAILURE", false},
    };
    for (const Case& c : cases) {
        // One outcome per case is enough, because none of these is retried, and the queue is empty
        // again for the next case.
        controller().outcomes.push_back(c.outcome);
        SenseParameters command;
        EXPECT_FALSE(command.execute(device));
        EXPECT_STREQ(command.mappedStatus(), c.status);
        EXPECT_EQ(command.hasMappedStatus(), c.mapped) << c.status;
    }
    // An invalid command (status 4) is a mapped failure.
    controller().answers.erase(0x64);
    SenseParameters unknown;
    EXPECT_FALSE(unknown.execute(device));
    EXPECT_EQ(unknown.getCommandStatus(), 4);
    EXPECT_TRUE(unknown.hasMappedStatus());
    EXPECT_STREQ(unknown.mappedStatus(), "ATTR_VALUE_STATUS_FAILURE");
}

// Rows are searched in the order they were added and the first match wins. The test makes a broad
// row and a narrow one both match the same sense data, and reads the order from which text comes
// back.
TEST_F(Fixture, AddingAnEqualKeyMovesTheMappingToTheEnd)
{
    registerSetUpRows();
    ConcreteBMICDevice device(handle, 0, 32, 128);
    // 0xFF as the additional code matches any code under key 5. Added last, it loses to the 0x24
    // row.
    SCSIStatus::addStatusMapping(0xFFFF, 2, 5, 0xFF, 0xFF, "ATTR_VALUE_STATUS_ANY_ILLEGAL_REQUEST");

    controller().outcomes.push_back(checkCondition(5, 0x24));
    SenseParameters before;
    before.execute(device);
    EXPECT_STREQ(before.mappedStatus(), "ATTR_VALUE_STATUS_INVALID_FIELD_IN_CDB");

    // The old 0x24 row goes and the new one is appended, so the order is now 0x26, the broad row,
    // 0x24. Sense 5/0x24 therefore meets the broad row first.
    SCSIStatus::addStatusMapping(0xFFFF, 2, 5, 0x24, 0xFF, "ATTR_VALUE_STATUS_MOVED");
    controller().outcomes.push_back(checkCondition(5, 0x24));
    SenseParameters after;
    after.execute(device);
    EXPECT_STREQ(after.mappedStatus(), "ATTR_VALUE_STATUS_ANY_ILLEGAL_REQUEST");

    // With the broad row gone the search reaches the re-added row, which shows that it was there
    // all along, merely behind.
    SCSIStatus::removeStatusMapping(0xFFFF, 2, 5, 0xFF, 0xFF);
    controller().outcomes.push_back(checkCondition(5, 0x24));
    SenseParameters removed;
    removed.execute(device);
    EXPECT_STREQ(removed.mappedStatus(), "ATTR_VALUE_STATUS_MOVED");
    // The table outlives the test, so the set-up texts are put back over the "MOVED" one.
    registerSetUpRows();
}

// ---- Carriage of the request ------------------------------------------------------------

TEST_F(Fixture, AWriteCarriesItsDataAndItsLengthInTheCommandBlock)
{
    Common::copy_ptr<BmicRawBlock<2048>> data;
    data.allocate(1);
    // Marking the first and the last byte shows that the whole block travels, not just its start.
    data->bytes[0] = 0xA5;
    data->bytes[2047] = 0x5A;
    ConcreteBMICDevice device(handle, 0, 32, 128);
    SetControllerCommand<WriteServerNameTrait> write(0x01020304, 0x07, data);
    write.setTimeout(30);
    EXPECT_TRUE(write.execute(device));
    ASSERT_EQ(controller().sent.size(), 1u);
    const BmicBackEnd::Sent& sent = controller().sent[0];
    // Reading the block: 27 is the write opcode, 01 02 03 04 the first argument with its high byte
    // first, d6 the command, 08 00 the length 2048, and 07 the second argument.
    EXPECT_EQ(BmicBackEnd::hex(sent.cdb), "27 00 01 02 03 04 d6 08 00 07");
    EXPECT_EQ(sent.subCode, 2u);
    EXPECT_EQ(sent.timeout, 30);
    ASSERT_EQ(sent.data.size(), 2048u);
    EXPECT_EQ(sent.data[0], 0xA5);
    EXPECT_EQ(sent.data[2047], 0x5A);
}

// The two kinds of command put their argument in different places. The controller command's 0x10
// ends up in the four-byte field at bytes 2 to 5, and the logical drive command's 3 in byte 1.
// Both use the write opcode with a zero length, and sub-code 3 marks them as carrying no data.
TEST_F(Fixture, ANoTransferCommandSendsNoData)
{
    ConcreteBMICDevice device(handle, 0, 32, 128);
    NoTransferControllerCommand<PauseBackgroundActivityTrait> pause(0x10);
    EXPECT_TRUE(pause.execute(device));
    NoTransferLogicalDriveCommand<AcceptMediaExchangeTrait> accept(3);
    EXPECT_TRUE(accept.execute(device));
    ASSERT_EQ(controller().sent.size(), 2u);
    EXPECT_EQ(BmicBackEnd::hex(controller().sent[0].cdb), "27 00 00 00 00 10 98 00 00 00");
    EXPECT_EQ(BmicBackEnd::hex(controller().sent[1].cdb), "27 03 00 00 00 00 e0 00 00 00");
    for (const BmicBackEnd::Sent& sent : controller().sent) {
        EXPECT_EQ(sent.subCode, 3u);
        EXPECT_EQ(sent.dataLength, 0u);
    }
}

TEST_F(Fixture, AnInvalidHandleComesBackAsTheDriverResult)
{
    // The address of a local variable is a non-null handle that the driver never gave out.
    int notAnObject = 0;
    ConcreteBMICDevice device(&notAnObject, 0, 32, 128);
    SenseParameters command;
    EXPECT_FALSE(command.execute(device));
    EXPECT_FALSE(command.isDelivered());
    EXPECT_EQ(command.getLowLevelStatus(), kDXSErrInvalidHandle);
    device.setHandle(handle);
    EXPECT_EQ(device.getHandle(), handle);
    controller().answers[0x64] = std::vector<std::uint8_t>(512, 0);
    // The same command object is used again, so this also checks that the earlier failure does not
    // stick to it.
    EXPECT_TRUE(command.execute(device));
    EXPECT_TRUE(command.isDelivered());
}

// Within a read stretch the same read reaches the controller once; a write in
// between, or the stretch's end, sends it again.
TEST_F(Fixture, AReadStretchSendsTheSameReadOnceUntilAWrite)
{
    controller().answers[0x11] = BmicBackEnd::answerWithLength(512, 196, 0);
    ConcreteBMICDevice device(handle, 0, 32, 128);
    const auto read = [&device]() {
        // A new command object is made on each call, so a saved request can come only from the
        // stretch and not from the object.
        SenseControllerCommand<IdentifyControllerTrait> identify;
        EXPECT_TRUE(identify.execute(device));
    };
    {
        const CommandCache::ReadStretch stretch;
        read();
        read();
        EXPECT_EQ(controller().sent.size(), 1u);
        Common::copy_ptr<_CONTROLLER_PARAMETERS> data;
        data.allocate(1);
        SetControllerCommand<SetControllerParametersTrait> write(0, 0, data);
        EXPECT_TRUE(write.execute(device));
        read();
        // Three requests: the first read, the write, and the read after it. The second read was
        // answered without reaching the controller.
        EXPECT_EQ(controller().sent.size(), 3u);
    }
    read();
    read();
    // Outside the stretch both reads are sent, which takes the count from 3 to 5.
    EXPECT_EQ(controller().sent.size(), 5u);
}

// A bus rescan within the stretch (a new disk registered, the controller
// driver's scan) leaves the controller's answers as they were: the read is
// not sent again. A controller write still is a change.
TEST_F(Fixture, ARescanInAReadStretchKeepsTheAnswerAWriteDoesNot)
{
    controller().answers[0x11] = BmicBackEnd::answerWithLength(512, 196, 0);
    ConcreteBMICDevice device(handle, 0, 32, 128);
    const auto reads = []() {
        std::size_t count = 0;
        for (const BmicBackEnd::Sent& sent : controller().sent) {
            // Counts the read opcode 0x26 alone, because writes are recorded in the same list and
            // would blur the total.
            count += sent.cdb[0] == 0x26 ? 1 : 0;
        }
        return count;
    };
    const auto read = [&device]() {
        SenseControllerCommand<IdentifyControllerTrait> identify;
        EXPECT_TRUE(identify.execute(device));
    };
    // Lives to the end of the test, so the registration, the scan and the write all fall inside
    // one stretch.
    const CommandCache::ReadStretch stretch;
    read();
    _DEXMO_REG_NEW_DISK registration;
    std::memset(&registration, 0, sizeof registration);
    std::uint32_t size = sizeof registration;
    // The results of this call and of the scan are not checked; what matters is that both are
    // issued between the two reads.
    UncachedWrite(handle, DX_WRITE_REGISTER_NEW_DISK, 0, &registration, &size);
    std::uint8_t scanCdb[16] = {0x02};
    _DEXMO_SCSI_REQUEST scan;
    std::memset(&scan, 0, sizeof scan);
    scan.cdb = scanCdb;
    scan.cdbLength = sizeof scanCdb;
    // The size is passed by pointer and may have been changed by the call before, so it is set
    // again for the new structure.
    size = sizeof scan;
    DexmoRequest(handle, DX_REQUEST_SCSI, 0x52, &scan, &size, nullptr, 0);
    read();
    EXPECT_EQ(reads(), 1u);
    Common::copy_ptr<_CONTROLLER_PARAMETERS> data;
    data.allocate(1);
    SetControllerCommand<SetControllerParametersTrait> write(0, 0, data);
    EXPECT_TRUE(write.execute(device));
    read();
    // The write dropped the kept answer, so this read was the second to reach the controller.
    EXPECT_EQ(reads(), 2u);
}

}  // namespace

}  // namespace BmicCommandTestFile
