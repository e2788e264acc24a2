// The SCSI command framework, its adapters and the ATA commands, through a
// stand-in back end registered with the driver core's routing.

#include <cstring>

#include "command/ata/ata_command.h"
#include "command/bmic/bmic_command.h"
#include "command/enclosure/enclosure_commands.h"
#include "command/scsi/passthrough_devices.h"
#include "command/scsi/rescan_memo.h"
#include "command/scsi/scsi_commands.h"
#include "scsi_backend.h"

namespace ScsiFrameworkTestFile {

namespace {

using ScsiBackEnd::Reply;
using ScsiBackEnd::Sent;
using ScsiBackEnd::hex;
using ScsiBackEnd::sense;
using ScsiBackEnd::state;

// Each test runs command objects against a device adapter and checks both ends of the exchange.
// The command builds a block, the adapter turns it into a driver request, and the back end logs
// that request in state().sent and answers with whatever the current responder returns. The reply
// then comes back as the result of execute and the command's status and sense getters. All of this
// goes through the shared state(), so a responder stays in force until it is replaced, and the
// indexes into sent count from the start of the test unless the list is cleared.
class ScsiFramework : public ScsiBackEnd::Fixture {};

TEST_F(ScsiFramework, ExecuteRecordsTheOutcome)
{
    struct Case {
        const char* what;
        bool dataOut;
        Reply reply;
        bool result;
        std::uint32_t driverResult;
        std::uint16_t commandStatus;
        std::uint8_t scsiStatus, key, asc, ascq;
        bool delivered;
    };
    // The result field is the driver's own code, while scsiStatus and commandStatus describe a
    // request that reached the device. The replies keep the two kinds of failure apart so that
    // each row shows which getter reports it.
    Reply underrun;
    underrun.result = kDXSErrDataUnderrun;
    Reply failed;
    failed.result = kDXSErrTimeout;
    Reply check;
    check.scsiStatus = 2;
    check.commandStatus = 1;
    check.sense = sense(5, 0x24, 1);
    // Command status 3 turns a check condition into a success, yet the sense is still recorded:
    // key 3 and code 0x11 must be readable after execute returned true.
    Reply overrunWithCheck;
    overrunWithCheck.scsiStatus = 2;
    overrunWithCheck.commandStatus = 3;
    overrunWithCheck.sense = sense(3, 0x11, 0);
    // Copied from check before the cut, so the statuses stay 2 and 1 while the sense holds a
    // single byte. Key, asc and ascq lie beyond that byte and must read as 0.
    Reply shortSense = check;
    shortSense.sense.resize(1);
    Reply badCommand;
    badCommand.commandStatus = 4;
    // The same underrun appears twice on purpose. For data-out it counts as success and the driver
    // result reads 0, while for data-in it fails and keeps its code. In these rows delivered is
    // false exactly where a driver code remains.
    const Case cases[] = {
        {"data-out underrun", true, underrun, true, 0, 0, 0, 0, 0, 0, true},
        {"data-in underrun is a driver failure", false, underrun, false, kDXSErrDataUnderrun, 0, 0, 0, 0, 0, false},
        {"driver failure", false, failed, false, kDXSErrTimeout, 0, 0, 0, 0, 0, false},
        {"check condition", false, check, false, 0, 1, 2, 5, 0x24, 1, true},
        {"overrun with check condition", false, overrunWithCheck, true, 0, 3, 2, 3, 0x11, 0, true},
        {"one sense byte", false, shortSense, false, 0, 1, 2, 0, 0, 0, true},
        {"command status alone", false, badCommand, false, 0, 4, 0, 0, 0, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The lambda holds a reference to the row, which is sound because cases outlives every
        // call made in this iteration.
        state().responder = [&c](const Sent&) { return c.reply; };
        std::uint8_t buffer[36] = {};
        std::uint8_t parameters[4] = {};
        SCSIIdentify identify(buffer, sizeof buffer);
        ModeSelect6 select(parameters, sizeof parameters);
        // The cast gives both arms of the conditional a common type. The two command classes do
        // not convert to each other, so without it the expression would not compile.
        ScsiCommand& command = c.dataOut ? static_cast<ScsiCommand&>(select) : identify;
        ConcreteSCSIDevice device(handle);
        EXPECT_EQ(command.execute(device), c.result);
        EXPECT_EQ(command.getLowLevelStatus(), c.driverResult);
        EXPECT_EQ(command.getCommandStatus(), c.commandStatus);
        EXPECT_EQ(command.getScsiStatus(), c.scsiStatus);
        EXPECT_EQ(command.getSenseKey(), c.key);
        EXPECT_EQ(command.getAsc(), c.asc);
        EXPECT_EQ(command.getAscq(), c.ascq);
        EXPECT_EQ(command.isDelivered(), c.delivered);
    }
}

TEST_F(ScsiFramework, ASecondExecutionStartsFromAClearOutcome)
{
    // Captured by reference, so clearing it later changes the answer without installing a new
    // responder.
    bool fail = true;
    state().responder = [&fail](const Sent&) {
        Reply reply;
        if (fail) {
            reply.scsiStatus = 2;
            reply.commandStatus = 1;
            reply.sense = sense(6, 0x29, 0);
        }
        return reply;
    };
    ConcreteSCSIDevice device(handle);
    TestUnitReady ready;
    EXPECT_FALSE(ready.execute(device));
    EXPECT_EQ(ready.getSenseKey(), 6);
    fail = false;
    // The same command object runs again. The second reply carries no sense, so key 6 from the
    // first run would still show here if execute did not reset the outcome first.
    EXPECT_TRUE(ready.execute(device));
    EXPECT_EQ(ready.getSenseKey(), 0);
    EXPECT_EQ(ready.getScsiStatus(), 0);
    EXPECT_EQ(ready.getCommandStatus(), 0);
}

TEST_F(ScsiFramework, TheAdapterCarriesDirectionTimeoutAndSenseBuffer)
{
    ConcreteSCSIDevice device(handle);
    // 300 is 0x012c, too large for one byte, so the expected block needs both 01 and 2c in its
    // length field.
    std::uint8_t buffer[300] = {};
    std::uint8_t parameters[12] = {};
    SCSIIdentify identify(buffer, sizeof buffer);
    identify.setTimeout(30);
    ModeSelect6 select(parameters, sizeof parameters);
    TestUnitReady ready;
    EXPECT_TRUE(identify.execute(device));
    EXPECT_TRUE(select.execute(device));
    EXPECT_TRUE(ready.execute(device));
    ASSERT_EQ(state().sent.size(), 3u);
    EXPECT_EQ(state().sent[0].code, DX_REQUEST_SCSI);
    // The sub code states the direction: 1 for data-in, 2 for data-out and 3 for a command without
    // data. The three commands were chosen to produce one of each.
    EXPECT_EQ(state().sent[0].subCode, 1u);
    EXPECT_EQ(state().sent[0].timeout, 30);
    EXPECT_EQ(state().sent[0].senseOffered, 32u);
    // The allocation length is carried whole.
    EXPECT_EQ(hex(state().sent[0].cdb), "12 00 00 01 2c 00");
    EXPECT_EQ(state().sent[0].dataLength, 300u);
    EXPECT_EQ(state().sent[1].subCode, 2u);
    EXPECT_EQ(state().sent[1].data.size(), 12u);
    EXPECT_EQ(state().sent[2].subCode, 3u);
    EXPECT_EQ(device.getMaxTransferLength(), 0u);
}

TEST_F(ScsiFramework, RescanRegistersThenScansControllersOnly)
{
    ConcreteSCSIDevice device(handle);

    std::uint32_t off = 0;
    // With the switch off, rescan still answers true but neither registers nor sends. Callers
    // therefore cannot tell from the result that a scan took place.
    DexmoRescanSwitch(1, &off, 1);
    EXPECT_TRUE(device.rescan());
    EXPECT_EQ(state().registrations, 0);
    EXPECT_TRUE(state().sent.empty());

    std::uint32_t on = 1;
    DexmoRescanSwitch(1, &on, 1);
    EXPECT_TRUE(device.rescan());
    EXPECT_EQ(state().registrations, 1);
    EXPECT_EQ(state().registered, std::vector<std::uint8_t>(10, 0));
    ASSERT_EQ(state().sent.size(), 1u);
    // Registration comes first and the scan follows 100 clock units later. Both the order and the
    // gap are part of what rescan promises here.
    EXPECT_EQ(state().sent[0].at - state().registeredAt, 100u);
    // The scan uses a sub code of its own, 0x52, instead of one of the three direction codes, and
    // carries a 16-byte block without a data buffer.
    EXPECT_EQ(state().sent[0].subCode, 0x52u);
    EXPECT_EQ(hex(state().sent[0].cdb), "02 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00");
    EXPECT_FALSE(state().sent[0].hasData);

    // Nothing that can change a logical unit was sent since: the rescan
    // answers as the last one did and sends nothing.
    EXPECT_TRUE(device.rescan());
    EXPECT_EQ(state().registrations, 1);
    EXPECT_EQ(state().sent.size(), 1u);

    // Objects that take no controller-function requests get none.
    state().objectFlags = 9;
    // Drops the remembered answer for this handle. Without this call rescan could repeat the
    // earlier true, as it did just above, and the new object flags would not be looked at.
    RescanMemo::changed(handle);
    EXPECT_FALSE(device.rescan());
    // The count rises to 2 although no scan goes out, because registration happens before the
    // object's flags stop the scan.
    EXPECT_EQ(state().registrations, 2);
    EXPECT_EQ(state().sent.size(), 1u);
    CISSScan scan;
    EXPECT_FALSE(scan.execute(device));
    // Refusing the request is not a driver failure: execute returns false, yet the driver result
    // stays 0 and the command counts as delivered.
    EXPECT_EQ(scan.getLowLevelStatus(), 0u);
    EXPECT_TRUE(scan.isDelivered());

    // A handle the driver interface does not know: its object information
    // cannot be read, and that read's code is the outcome.
    state().objectFlags = 7;
    // The address of a local variable gives a non-null handle that the driver interface has not
    // issued.
    int unknown = 0;
    ConcreteSCSIDevice stale(static_cast<DexmoHandle>(&unknown));
    EXPECT_FALSE(scan.execute(stale));
    EXPECT_EQ(scan.getLowLevelStatus(), kDXSErrInvalidHandle);
    EXPECT_FALSE(scan.isDelivered());

    state().registrationResult = kDXSErrGeneral;
    // A failed registration ends the rescan before its scan, so sent still holds just the one from
    // the successful rescan.
    EXPECT_FALSE(device.rescan());
    EXPECT_EQ(state().sent.size(), 1u);
}

TEST_F(ScsiFramework, PassThroughCarriesTheTargetAddress)
{
    // Built without a target, the device has nowhere to send. The command fails with driver result
    // 0, so that code alone does not mean success.
    ConcretePassThruDevice unreachable;
    TestUnitReady ready;
    EXPECT_FALSE(ready.execute(unreachable));
    EXPECT_EQ(ready.getLowLevelStatus(), 0u);
    EXPECT_TRUE(state().sent.empty());
    EXPECT_FALSE(unreachable.rescan());

    const PassThroughAddress address = {1, 2, 3, 0xC0, 5, 6, 7, 8};
    ConcretePassThruDevice device(PassThroughTarget(handle, address));
    EXPECT_EQ(device.getAddress().second, address);
    // The length 255 appears as ff in the fifth byte of the expected block, after the page code
    // 80.
    std::uint8_t buffer[255] = {};
    VPDPage80 serial(buffer);
    EXPECT_TRUE(serial.execute(device));
    ASSERT_EQ(state().sent.size(), 1u);
    // The request code differs from that of the plain SCSI adapter, while sub code 1 still means
    // data-in.
    EXPECT_EQ(state().sent[0].code, DX_REQUEST_PASSTHROUGH);
    EXPECT_EQ(state().sent[0].subCode, 1u);
    EXPECT_EQ(state().sent[0].address, address);
    EXPECT_EQ(hex(state().sent[0].cdb), "12 01 80 00 ff 00");

    // No controller-function form here: the rescan block goes out as no-data.
    CISSScan scan;
    // The result is ignored on purpose, since the check is about which sub code the block goes out
    // with.
    scan.execute(device);
    EXPECT_EQ(state().sent.back().subCode, 3u);
}

TEST_F(ScsiFramework, EnclosureCommandsAreWrappedInTheC5Block)
{
    ConcreteC5PassThroughDevice device(handle, 5);
    std::uint8_t serial[32] = {};
    ReadChassisSerialNumber read(serial);
    EXPECT_TRUE(read.execute(device));
    ASSERT_EQ(state().sent.size(), 1u);
    // The 5 given to the adapter is the second byte of the block, and 20 is the 32-byte length of
    // the buffer.
    EXPECT_EQ(hex(state().sent[0].cdb), "c5 05 00 08 00 00 93 20 00 00 00 00 00 00 00 00");
    EXPECT_EQ(state().sent[0].code, DX_REQUEST_SCSI);
    EXPECT_EQ(state().sent[0].subCode, 1u);
    EXPECT_EQ(state().sent[0].dataLength, 32u);

    std::uint8_t capacity[32] = {};
    // READ CAPACITY(16) has a 16-byte block of its own, which does not fit inside the wrapper. The
    // adapter refuses it with a parameter error before anything is sent, so the request count
    // stays at 1.
    SCSIReadCapacity16 tooLong(0, capacity);
    EXPECT_FALSE(tooLong.execute(device));
    EXPECT_EQ(tooLong.getLowLevelStatus(), kDXSErrInvalidParameter);
    EXPECT_EQ(state().sent.size(), 1u);

    // This adapter has no BMIC side: such requests fail, the drive limit is 0 and a rescan answers
    // false.
    BmicCommandRequest bmic = {};
    EXPECT_FALSE(device.sendBmic(bmic));
    EXPECT_EQ(device.getMaxLogicalDrives(), 0u);
    EXPECT_FALSE(device.rescan());
}

TEST_F(ScsiFramework, AtaCommandsTravelAsTaskFiles)
{
    ConcreteDXDevice device(handle);
    state().responder = [](const Sent& sent) {
        Reply reply;
        // Byte 14 of the task file holds the ATA command, and 0xEC is IDENTIFY DEVICE. Other
        // commands get the default reply.
        if (sent.cdb[14] == 0xEC) {
            reply.data.assign(512, 0);
            // ATA text arrives with the bytes of each pair exchanged. These four spell "2143" and
            // must read "1234" once a successful identify has put the pairs right.
            const std::uint8_t serial[] = {0x32, 0x31, 0x34, 0x33};
            std::memcpy(&reply.data[20], serial, 4);
            // The output registers come back through the sense buffer, so the 0x50 at index 6 is
            // what outputRegisters()[6] must return.
            reply.sense = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x50, 0x00};
        }
        return reply;
    };
    ATAIdentify identify;
    ASSERT_TRUE(identify.execute(device));
    EXPECT_EQ(hex(state().sent[0].cdb), "00 00 00 00 00 00 00 00 00 00 00 00 00 00 ec 00");
    EXPECT_EQ(state().sent[0].subCode, 1u);
    EXPECT_EQ(state().sent[0].dataLength, 512u);
    EXPECT_EQ(std::memcmp(identify.data() + 20, "1234", 4), 0);
    EXPECT_EQ(identify.outputRegisters()[6], 0x50);

    std::uint8_t log[1024] = {};
    // Log 0x30, page 0x08 and a count of 2 land in bytes 10, 11 and 9 of the block. The buffer
    // matches the count: 2 sectors of 512 bytes make 1024.
    ATAReadLogExt readLog(0x30, 0x08, 2, log, sizeof log);
    EXPECT_TRUE(readLog.execute(device));
    EXPECT_EQ(hex(state().sent[1].cdb), "00 00 00 00 00 00 00 00 00 02 30 08 00 00 2f 00");

    // A failed read leaves the text fields as received.
    state().responder = [](const Sent&) {
        Reply reply;
        reply.data.assign(512, 0);
        reply.data[20] = 0x32;
        reply.data[21] = 0x31;
        reply.scsiStatus = 2;
        return reply;
    };
    ATAIdentify failed;
    EXPECT_FALSE(failed.execute(device));
    // Had the pairs been exchanged despite the failure, this byte would be 0x31.
    EXPECT_EQ(failed.data()[20], 0x32);
}

// Lets a test put an arbitrary direction value into a request. execute reaches the override of
// issue, which changes the request just before it goes to the device.
class DirectedAta : public ATACommand {
public:
    explicit DirectedAta(std::int32_t direction) : m_direction(direction) {}
    bool issue(DXDevice& device, AtaCommandRequest& request) override
    {
        request.direction = m_direction;
        return device.sendAta(request);
    }

private:
    std::int32_t m_direction;
};

TEST_F(ScsiFramework, AtaDirectionsMapToTheirOwnSubCodes)
{
    ConcreteDXDevice device(handle);
    // Direction 7 is outside the known values and must fall back to the no-data sub code 3, the
    // same as direction 2.
    const std::pair<std::int32_t, std::uint32_t> cases[] = {{0, 1}, {1, 2}, {2, 3}, {7, 3}};
    for (const auto& c : cases) {
        DirectedAta command(c.first);
        command.execute(device);
        EXPECT_EQ(state().sent.back().subCode, c.second) << "direction " << c.first;
    }
    state().responder = [](const Sent&) {
        Reply reply;
        reply.result = kDXSErrDriver;
        return reply;
    };
    // Direction 0 succeeds with a default reply, so the failure here comes from the driver code
    // alone.
    DirectedAta failing(0);
    EXPECT_FALSE(failing.execute(device));
}

}  // namespace

}  // namespace ScsiFrameworkTestFile
