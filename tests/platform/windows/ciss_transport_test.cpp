// The CISS pass-through and driver-control requests as they leave the
// process: read back from the emulated machine's command log.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "machine_fixture.h"
#include "emulation/win32/clock.h"
#include "platform/windows/bmic/bmic_controller.h"
#include "platform/windows/ciss/ciss_device.h"
#include "platform/windows/ciss/miniport.h"
#include "driver/log/my_log.h"

namespace CissTransportTestFile {

namespace {

using Bytes = std::vector<std::uint8_t>;
using nlohmann::json;

// Eight zero bytes address the controller itself, as opposed to the device address the inquiry
// test uses.
const std::uint8_t kControllerLun[8] = {};

// Takes two digits at a time, so a trailing odd digit is dropped: "1f0" gives the single byte
// 0x1F, and an empty text gives no bytes.
Bytes fromHex(const std::string& text) {
    Bytes bytes;
    for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
        bytes.push_back(static_cast<std::uint8_t>(std::stoul(text.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

// There is no bounds check, so offset + 4 must not exceed the size of b. That is why most callers
// assert the size of the sent bytes first.
std::uint32_t le32At(const Bytes& b, std::size_t offset) {
    return Driver::le32(b.data() + offset);
}

// Owns the buffers that its record points into. A copied Request would keep pointers into the
// original's vectors, and a reallocated vector would leave the record pointing at freed memory, so
// tests work on one object in place and keep the vector sizes.
struct Request {
    Bytes cdb;
    Bytes data;
    Bytes sense;
    _DEXMO_SCSI_REQUEST record;

    // A sense length of 0 stands for a caller that wants no sense data. The CDB length is narrowed
    // to one byte, which holds the lengths used here, up to 20.
    Request(Bytes command, std::size_t dataLength, std::size_t senseLength = 0)
        : cdb(std::move(command)), data(dataLength, 0), sense(senseLength, 0) {
        // Zeroing comes first so that fields not set below, such as scsiStatus and commandStatus,
        // start at 0 unless a test plants a marker in them.
        std::memset(&record, 0, sizeof(record));
        record.cdb = cdb.data();
        record.cdbLength = static_cast<std::uint8_t>(cdb.size());
        // An empty buffer is passed as null, because data() of an empty vector need not be null. A
        // test can then raise dataLength alone to build a length without a buffer.
        record.dataBuffer = data.empty() ? nullptr : data.data();
        record.dataLength = static_cast<std::uint32_t>(data.size());
        record.senseBuffer = sense.empty() ? nullptr : sense.data();
        record.senseLength = static_cast<std::uint32_t>(sense.size());
    }
};

// Tests check the wire form from outside: they send through a device, then read the requests back
// from the machine file's "commandLog". Nothing inside the transport is replaced.
class CissTransportTest : public MachineTest {
protected:
    void SetUp() override {
        MachineTest::SetUp();
        rewrite();
    }

    // A fresh machine file with an empty log and the faults set.
    void rewrite() {
        writeMachine([this](json& m) {
            m["commandLog"] = json::array();
            if (!faults_.is_null()) {
                m["faults"] = faults_;
            }
        });
    }

    // Requests that reached the machine, in order.
    json log() { return readMachine()["commandLog"]; }

    // The faults stay in faults_, so a later rewrite in the same test sets them again. Each call
    // also empties the log, which lets loops count entries from zero.
    void withFaults(json faults) {
        faults_ = std::move(faults);
        rewrite();
    }

    // Null until withFaults is called, and then rewrite leaves the machine's "faults" key alone.
    json faults_;
};

TEST_F(CissTransportTest, InquiryGoesOutAsOnePassThroughOfItsWireLayout) {
    const std::uint8_t lun[8] = {0x05, 0, 0, 0x40, 0, 0, 0, 0};
    Driver::ScsiPortCissDevice device(0, lun);
    Request inquiry({0x12, 0x00, 0x00, 0x00, 0x24, 0x00}, 36, 18);
    EXPECT_EQ(device.sendScsiRequest(1, &inquiry.record), kDXSInfoNoErr);

    const json entries = log();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0]["device"], "\\\\.\\Scsi0:");
    EXPECT_EQ(entries[0]["controlCode"], 0x4D008u);
    // A 28-byte header and 120 bytes of request fields make 148, and the 36 data bytes follow:
    // 184. The same buffer length serves for input and output.
    EXPECT_EQ(entries[0]["inputLength"], 184u);
    EXPECT_EQ(entries[0]["outputLength"], 184u);
    const Bytes sent = fromHex(entries[0]["input"]);
    ASSERT_EQ(sent.size(), 184u);
    // The header has the field order of the Windows SRB_IO_CONTROL: its own length at 0, signature
    // at 4, timeout at 12, control code at 16, return code at 20, and at 24 the length of what
    // follows, 184 - 28 = 156.
    EXPECT_EQ(le32At(sent, 0), 28u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&sent[4]), 8), std::string("VRXCISS\0", 8));
    EXPECT_EQ(le32At(sent, 12), 180u);
    EXPECT_EQ(le32At(sent, 16), 2u);
    EXPECT_EQ(le32At(sent, 20), 0u);
    EXPECT_EQ(le32At(sent, 24), 156u);
    EXPECT_EQ(Bytes(sent.begin() + 28, sent.begin() + 36), Bytes(lun, lun + 8));
    EXPECT_EQ(Driver::le16(&sent[36]), 180u);
    EXPECT_EQ(sent[38], 6u);
    // The CDB has a fixed 16-byte slot from offset 40, with its real length at 38. The six bytes
    // given are followed by ten zeros.
    EXPECT_EQ(Bytes(sent.begin() + 40, sent.begin() + 56), Bytes({0x12, 0, 0, 0, 0x24, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(le32At(sent, 56), 1u);
    EXPECT_EQ(Bytes(sent.begin() + 148, sent.end()), Bytes(36, 0)) << "a read sends no data";
}

// A concrete plain controller whose SCSI face is a pass-through device to
// the controller itself, as a host controller's is.
class PortController : public Hardware::BmicControllerNode<Hardware::DefaultBmicController> {
public:
    explicit PortController(std::int32_t port)
        : BmicControllerNode(ContextRef(), ChainRef()), device_(port, kControllerLun) {}
    // Commands that the BMIC layer builds for this controller leave through here, and the device's
    // status goes back unchanged.
    DexmoStatus sendScsiRequest(std::uint32_t subCode, _DEXMO_SCSI_REQUEST* request) override {
        return device_.sendScsiRequest(subCode, request);
    }

private:
    Driver::ScsiPortCissDevice device_;
};

TEST_F(CissTransportTest, IdentifyControllerTravelsAsBmicOverScsi) {
    PortController controller(0);
    Hardware::BmicOutcome outcome;
    // Construction alone sends the command: no other call is made before the outcome and the log
    // are checked.
    Hardware::IdentifyControllerAdaptor identify(controller, outcome);
    EXPECT_TRUE(outcome.succeeded());

    const json entries = log();
    // Only the first entry is examined, so further requests after it do not fail the test.
    ASSERT_GE(entries.size(), 1u);
    const Bytes sent = fromHex(entries[0]["input"]);
    EXPECT_EQ(entries[0]["inputLength"], 148u + 512u);
    EXPECT_EQ(sent[38], 10u);
    // Bytes 7 and 8 of the CDB hold the transfer length, high byte first: 0x02, 0x00 is 512, which
    // matches the 512 bytes after the 148-byte prefix.
    EXPECT_EQ(Bytes(sent.begin() + 40, sent.begin() + 50), Bytes({0x26, 0, 0, 0, 0, 0, 0x11, 0x02, 0, 0}));
    EXPECT_EQ(le32At(sent, 56), 1u);
}

TEST_F(CissTransportTest, DirectionsAndTheDriverControlForm) {
    struct Case {
        const char* what;
        std::uint32_t subCode;
        Bytes cdb;
        std::size_t dataLength;
        std::uint32_t controlCode;
        // Whole size of the sent buffer: 148 plus the data, so 4 bytes give 152, and a
        // pass-through without data gives 148 + 512 = 660. Driver control carries no data area and
        // stays at 148.
        std::uint32_t bytes;
        // Sub-codes 1, 2 and 3 give directions 1, 2 and 4, and sub-code 0 gives 0. The value in
        // the driver-control row is not compared.
        std::uint32_t direction;  // at 56 for the pass-through
    };
    // Sixteen different values fill the whole CDB slot, so a shifted or shortened copy shows.
    const Bytes cdb16 = {0x02, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    const std::vector<Case> cases = {
        {"no data: a 512-byte area", 3, {0x00, 0, 0, 0, 0, 0}, 0, 2, 660, 4},
        {"write", 2, {0x3B, 0, 0, 0, 0, 0, 0, 0, 4, 0}, 4, 2, 152, 2},
        {"other sub-code", 0, {0x00, 0, 0, 0, 0, 0}, 4, 2, 152, 0},
        {"driver control", 0x52, cdb16, 0, 4, 148, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case needs an empty log, as exactly one entry is expected below.
        rewrite();
        Driver::ScsiPortCissDevice device(0, kControllerLun);
        Request request(c.cdb, c.dataLength);
        for (std::size_t i = 0; i < request.data.size(); ++i) {
            // The buffer is never zero, so the sub-code 0 case proves that its bytes A0 to A3 are
            // held back rather than merely being zero already.
            request.data[i] = static_cast<std::uint8_t>(0xA0 + i);
        }
        // The returned status is left unchecked, since this test is about what goes out.
        device.sendScsiRequest(c.subCode, &request.record);
        const json entries = log();
        ASSERT_EQ(entries.size(), 1u);
        const Bytes sent = fromHex(entries[0]["input"]);
        ASSERT_EQ(sent.size(), c.bytes);
        EXPECT_EQ(le32At(sent, 16), c.controlCode);
        EXPECT_EQ(le32At(sent, 24), c.bytes - 28);
        if (c.controlCode == 4) {
            // In the driver-control form the CDB starts at 36, four bytes earlier than in the
            // pass-through. After it come 96 zero bytes up to 148.
            EXPECT_EQ(Bytes(sent.begin() + 36, sent.begin() + 52), cdb16);
            EXPECT_EQ(Bytes(sent.begin() + 52, sent.end()), Bytes(96, 0));
        } else {
            EXPECT_EQ(le32At(sent, 56), c.direction);
            const Bytes area(sent.begin() + 148, sent.end());
            if (c.subCode == 2) {
                EXPECT_EQ(area, request.data) << "the caller's data goes out with a write";
            } else {
                EXPECT_EQ(area, Bytes(area.size(), 0));
            }
        }
    }
}

TEST_F(CissTransportTest, BusyAnswersAreRetriedFiveTimesWithOneSecondWaits) {
    // Five attempts is the limit, so four busy answers still end in success and five use up every
    // attempt.
    for (const unsigned busy : {4u, 5u}) {
        SCOPED_TRACE(busy);
        withFaults(json::array({{{"device", "\\\\.\\Scsi0:"}, {"busy", busy}}}));
        Driver::ScsiPortCissDevice device(0, kControllerLun);
        Request inquiry({0x12, 0x00, 0x00, 0x00, 0x24, 0x00}, 36, 18);
        // Marker values show whether the request was written to: success must replace them, and a
        // failure must leave them.
        inquiry.record.scsiStatus = 0x77;
        inquiry.record.commandStatus = 0x7777;
        // The size stays at 36, so the vector keeps its storage and record.dataBuffer remains
        // valid.
        inquiry.data.assign(36, 0xEE);
        const std::uint64_t start = Win32Clock::nowMilliseconds();
        const DexmoStatus result = device.sendScsiRequest(1, &inquiry.record);
        const std::uint64_t waited = Win32Clock::nowMilliseconds() - start;

        const json entries = log();
        ASSERT_EQ(entries.size(), 5u);
        for (unsigned i = 0; i < busy; ++i) {
            EXPECT_EQ(entries[i]["result"], "busy");
        }
        // A wait follows each busy answer, the last one included: five busy answers take 5000 ms,
        // not 4000. The emulated clock makes the exact comparison possible.
        EXPECT_EQ(waited, busy * 1000u);
        if (busy == 4) {
            EXPECT_EQ(entries[4]["result"], "ok");
            EXPECT_EQ(result, kDXSInfoNoErr);
            EXPECT_EQ(inquiry.record.scsiStatus, 0u);
        } else {
            // Never reached the controller: a failure, with the request as it was.
            EXPECT_EQ(result, kDXSErrDriver);
            EXPECT_EQ(inquiry.record.scsiStatus, 0x77u);
            EXPECT_EQ(inquiry.record.commandStatus, 0x7777u);
            EXPECT_EQ(inquiry.data, Bytes(36, 0xEE));
        }
    }
}

TEST_F(CissTransportTest, DriverControlRefusedByBusyIsAFailureToo) {
    // This fault names no device, unlike the one in the previous test, and still applies to port
    // 0.
    withFaults(json::array({{{"busy", 5}}}));
    Driver::ScsiPortCissDevice device(0, kControllerLun);
    Request rescan({0x02, 0, 0, 0, 0, 0}, 0);
    rescan.record.commandStatus = 0x55;
    EXPECT_EQ(device.sendScsiRequest(0x51, &rescan.record), kDXSErrDriver);
    EXPECT_EQ(rescan.record.commandStatus, 0x55u);
    EXPECT_EQ(log().size(), 5u);
}

TEST_F(CissTransportTest, RequestsThatCannotBeSentAreRefusedBeforeTheWire) {
    Driver::ScsiPortCissDevice device(0, kControllerLun);
    // Twenty bytes do not fit the 16-byte CDB slot, and both the pass-through (1) and the
    // driver-control form (0x51) must refuse them.
    Bytes long20(20, 0x12);
    for (const std::uint32_t subCode : {1u, 0x51u}) {
        Request tooLong(long20, 36);
        EXPECT_EQ(device.sendScsiRequest(subCode, &tooLong.record), kDXSErrInvalidParameter) << subCode;
    }
    Request noData({0x12, 0, 0, 0, 0x24, 0}, 0);
    noData.record.dataLength = 36;  // a length without a buffer
    EXPECT_EQ(device.sendScsiRequest(1, &noData.record), kDXSErrInvalidParameter);
    Request wraps({0x28, 0, 0, 0, 0, 0, 0, 0, 1, 0}, 16);
    // Adding the 148-byte prefix to this length overflows 32 bits: 0xFFFFFFF0 + 148 wraps to 132,
    // less than the prefix itself. The length must be refused before a buffer is sized from it.
    wraps.record.dataLength = 0xFFFFFFF0u;
    EXPECT_EQ(device.sendScsiRequest(1, &wraps.record), kDXSErrInvalidParameter);
    EXPECT_EQ(device.sendScsiRequest(1, nullptr), kDXSErrInvalidParameter);
    EXPECT_TRUE(log().empty());
}

TEST_F(CissTransportTest, AbsentPortSendsNothingAndFails) {
    // The emulated machine has no port 7, so opening fails, and each send fails with the same
    // status in both forms.
    Driver::ScsiPortCissDevice device(7, kControllerLun);
    EXPECT_EQ(device.openPort(), kDXSErrDriver);
    EXPECT_FALSE(device.portOpen());
    Request inquiry({0x12, 0, 0, 0, 0x24, 0}, 36);
    inquiry.record.scsiStatus = 0x33;
    EXPECT_EQ(device.sendScsiRequest(1, &inquiry.record), kDXSErrDriver);
    EXPECT_EQ(inquiry.record.scsiStatus, 0x33u);
    Request control({0x02, 0, 0, 0, 0, 0}, 0);
    EXPECT_EQ(device.sendScsiRequest(0x52, &control.record), kDXSErrDriver);
    EXPECT_TRUE(log().empty());
}

TEST_F(CissTransportTest, AnOpenedPortStaysOpenAcrossRequests) {
    Driver::ScsiPortCissDevice device(0, kControllerLun);
    // The port is opened explicitly here, and a send must then leave it open. Only closePort ends
    // it.
    ASSERT_EQ(device.openPort(), kDXSInfoNoErr);
    Request inquiry({0x12, 0, 0, 0, 0x24, 0}, 36);
    device.sendScsiRequest(1, &inquiry.record);
    EXPECT_TRUE(device.portOpen());
    device.closePort();
    EXPECT_FALSE(device.portOpen());
    // The nines would show in the sum below if a field were left unwritten. The call succeeds
    // although the port has just been closed.
    _DEXMO_SCSI_ADDRESSING_INFO address = {9, 9, 9};
    EXPECT_EQ(device.readScsiAddressingInfo(0, &address), kDXSInfoNoErr);
    EXPECT_EQ(address.pathId + address.targetId + address.lun, 0);
}

TEST_F(CissTransportTest, DriverReturnCodesOfBothForms) {
    struct Case {
        unsigned returnCode;
        DexmoStatus expected;
    };
    // Return code 5 is reported as a resource failure and 1 as a general driver error. Neither is
    // retried, unlike busy, hence the single log entry.
    for (const Case& c : {Case{5, kDXSErrResourceAlloc}, Case{1, kDXSErrDriver}}) {
        for (const std::uint32_t subCode : {1u, 0x51u}) {
            SCOPED_TRACE(std::to_string(c.returnCode) + " " + std::to_string(subCode));
            // The control code matched here is the one of the device call, not the 2 or 4 inside
            // the header, so one fault covers both forms.
            withFaults(json::array({{{"controlCode", 0x4D008u}, {"returnCode", c.returnCode}, {"times", 1}}}));
            Driver::ScsiPortCissDevice device(0, kControllerLun);
            Request request({0x12, 0, 0, 0, 0x24, 0}, 36);
            request.record.commandStatus = 0x4444;
            EXPECT_EQ(device.sendScsiRequest(subCode, &request.record), c.expected);
            EXPECT_EQ(request.record.commandStatus, 0x4444u);
            EXPECT_EQ(log().size(), 1u);
        }
    }
}

TEST_F(CissTransportTest, ACommandTheControllerRefusesComesBackInTheRequest) {
    Driver::ScsiPortCissDevice device(0, kControllerLun);
    // An opcode the controller does not know: check condition with sense.
    Request unknown({0xE7, 0, 0, 0, 0, 0}, 16, 96);
    // The status tells only that the exchange took place. The controller's refusal has to be read
    // from scsiStatus and commandStatus in the record.
    EXPECT_EQ(device.sendScsiRequest(1, &unknown.record), kDXSInfoNoErr);
    EXPECT_EQ(unknown.record.scsiStatus, 0x02u);
    EXPECT_NE(unknown.record.commandStatus, 0u);
    // The caller offered 96 bytes, and the field comes back reduced to the 40 that were filled.
    EXPECT_EQ(unknown.record.senseLength, 40u) << "sense is never longer than the pass-through carries";
    // The mask removes the top bit, which is a validity flag in SCSI sense data. 0x70 is the fixed
    // format for a current error, and sense key 5 below means an illegal request.
    EXPECT_EQ(unknown.sense[0] & 0x7F, 0x70);
    EXPECT_EQ(unknown.sense[2] & 0x0F, 0x05);

    // A driver-control request answers status 0 and the controller's command status.
    Request control({0x02, 0, 0, 0, 0, 0}, 0);
    control.record.scsiStatus = 0x99;
    control.record.commandStatus = 0x99;
    EXPECT_EQ(device.sendScsiRequest(0x51, &control.record), kDXSInfoNoErr);
    EXPECT_EQ(control.record.scsiStatus, 0u);
    EXPECT_EQ(control.record.commandStatus, 0u);
}

TEST_F(CissTransportTest, CsmiRequestsReachTheDriverAndHandBackItsReturnCode) {
    // The faults act in turn: two attempts are answered busy, and the third gets return code 7.
    withFaults(json::array({{{"busy", 2}}, {{"returnCode", 7}, {"times", 1}}}));
    Driver::InitializedSasBuffer<Driver::_CSMI_SAS_CNTLR_CONFIG_BUFFER, 2> configuration;
    std::uint32_t returnCode = 0;
    // True means the driver answered. Its own verdict comes separately through returnCode, so 7
    // does not make the call fail.
    EXPECT_TRUE(Driver::sendCsmiRequestOnPort(0, 2, configuration.bytes(), 208, &returnCode));
    EXPECT_EQ(returnCode, 7u);
    const json entries = log();
    ASSERT_EQ(entries.size(), 3u) << "two busy answers, then the driver";
    const Bytes sent = fromHex(entries[2]["input"]);
    ASSERT_EQ(sent.size(), 208u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&sent[4])), "CSMIALL");
    EXPECT_EQ(le32At(sent, 12), 60u);
    EXPECT_EQ(le32At(sent, 16), 2u);
    // The 208 bytes include the 28-byte header, which leaves 180.
    EXPECT_EQ(le32At(sent, 24), 180u);

    std::uint8_t headerOnly[28] = {};
    // The 99 proves that returnCode is cleared even when the port cannot be opened. The header is
    // also filled in before that failure, with a length of 28 - 28 = 0.
    returnCode = 99;
    EXPECT_FALSE(Driver::sendCsmiRequestOnPort(7, 24, headerOnly, 28, &returnCode)) << "no such port";
    EXPECT_EQ(returnCode, 0u);
    EXPECT_EQ(Driver::le32(headerOnly + 24), 0u);
    EXPECT_STREQ(reinterpret_cast<const char*>(headerOnly + 4), "CSMISAS");
    // One byte less than the header is refused, and a null returnCode is accepted.
    EXPECT_FALSE(Driver::sendCsmiRequestOnPort(0, 1, headerOnly, 27, nullptr));
}

// In a fresh process (the driver log opens once, at first use, where the
// file already exists): a pass-through that never reached the controller is
// logged as failed, with its code.
int logOfARequestThatWasNotSent(const std::string& folder) {
    // Each failing step has its own exit code: 2 for the folder, 3 for an unexpected status, 4 for
    // missing log text.
    if (chdir(folder.c_str()) != 0) {
        return 2;
    }
    // This must come before the first use of the device, which may open the log.
    std::ofstream(kDexmoLogFileName) << "";
    Driver::ScsiPortCissDevice device(7, kControllerLun);
    Request inquiry({0x12, 0, 0, 0, 0x24, 0}, 36);
    if (device.sendScsiRequest(1, &inquiry.record) != kDXSErrDriver) {
        return 3;
    }
    // The log is read while the process is still running, so its lines must have reached the file
    // by the time the send returns.
    std::ifstream file(kDexmoLogFileName);
    std::stringstream text;
    text << file.rdbuf();
    const std::string log = text.str();
    const bool logged = log.find("\nCISS Passthru Cmd = 0x12, IOCTL called = 0x00, FAILED\n") != std::string::npos &&
                        log.find("kDXSErrDriver returned\n") != std::string::npos;
    return logged ? 0 : 4;
}

TEST_F(CissTransportTest, AFailedRequestIsLoggedWithItsCode) {
    // The threadsafe style runs the test binary again for the child, so a log already opened by
    // the parent is not inherited, and the change of folder stays in the child.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::string folder = machine_.file().substr(0, machine_.file().rfind('/'));
    EXPECT_EXIT(std::exit(logOfARequestThatWasNotSent(folder)), ::testing::ExitedWithCode(0), "");
}

TEST(MiniportFormats, CsmiSignaturesAndTheFibrePassThrough) {
    // The codes sit on the edges of the ranges: 9 is below CSMIARY, 10 and 19 are its ends, and 20
    // begins CSMISAS.
    EXPECT_STREQ(Driver::csmiSignature(9), "CSMIALL");
    EXPECT_STREQ(Driver::csmiSignature(10), "CSMIARY");
    EXPECT_STREQ(Driver::csmiSignature(19), "CSMIARY");
    EXPECT_STREQ(Driver::csmiSignature(20), "CSMISAS");
    EXPECT_STREQ(Driver::csmiSignature(24), "CSMISAS");

    Driver::FibreDeviceAddress address = {1, 2, 3, 0, 0x11223344u, {9, 8, 7, 6, 5, 4, 3, 2}};
    const std::uint8_t cdb6[6] = {0x12, 1, 2, 3, 4, 5};
    const std::uint8_t data[4] = {0xD0, 0xD1, 0xD2, 0xD3};
    Driver::CsmiFibrePassThruBuffer shortCdb(2, address, cdb6, 6, data, 4);
    ASSERT_TRUE(shortCdb.valid());
    const std::uint8_t* b = shortCdb.bytes();
    EXPECT_EQ(shortCdb.size(), 160u);
    // What goes out is 148 + 4 data bytes = 152, and the header's length is 152 - 28 = 124. The
    // buffer itself is larger, so size() must not be taken as the send length.
    EXPECT_EQ(shortCdb.sendBytes(), 152u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(b + 4)), "VRXFC");
    EXPECT_EQ(Driver::le32(b + 12), 0xFFFFFFFFu);
    EXPECT_EQ(Driver::le32(b + 24), 124u);
    EXPECT_EQ(Driver::le32(b + 28), 0x11223344u);
    EXPECT_EQ(b[40], 16u);
    EXPECT_EQ(b[41], 1u);
    EXPECT_EQ(b[42], 2u);
    // A short CDB is padded to 16 bytes, with 0xFF at index 12 and its real length, 6, in the last
    // byte. The length field at 40 therefore reads 16.
    EXPECT_EQ(Bytes(b + 44, b + 60), Bytes({0x12, 1, 2, 3, 4, 5, 0, 0, 0, 0, 0, 0, 0xFF, 0, 0, 6}));
    EXPECT_EQ(Driver::le32(b + 60), 2u);
    EXPECT_EQ(Bytes(b + 148, b + 152), Bytes(data, data + 4));

    const std::uint8_t cdb16[16] = {0x88, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    Driver::CsmiFibrePassThruBuffer full(3, address, cdb16, 16, nullptr, 0);
    // A full 16-byte CDB has no room for those extra bytes and goes out unchanged.
    EXPECT_EQ(Bytes(full.bytes() + 44, full.bytes() + 60), Bytes(cdb16, cdb16 + 16));
    EXPECT_EQ(Driver::le32(full.bytes() + 60), 4u);
    // The array holds only 16 bytes, so the length of 17 must be rejected before anything is
    // copied.
    EXPECT_FALSE(Driver::CsmiFibrePassThruBuffer(1, address, cdb16, 17, nullptr, 0).valid());
}

}  // namespace

}  // namespace CissTransportTestFile
