#include "scsi_backend.h"

#include <algorithm>
#include <cstring>

#include "driver/api/os_interface.h"
#include "driver/api/root.h"
#include "driver/chain/routing.h"
#include "emulation/machine/kestrel/kestrel_controller.h"
#include "emulation/win32/clock.h"
#include "tests/support/emulated_request.h"
#include "tests/support/request_bytes.h"
#include "tests/support/stand_in_devices.h"
#include "tests/support/stand_in_os.h"

namespace ScsiBackEnd {

namespace {

State g_state;

// The return value reports whether the driver carried the request; the device's own outcome goes
// into the status fields and sense buffer of the request. A null address marks a plain request,
// and the logged address then keeps its initial value.
DexmoStatus carry(std::uint32_t code, std::uint32_t subCode, _DEXMO_SCSI_REQUEST& request,
                  const std::uint8_t* address)
{
    Sent sent;
    sent.code = code;
    sent.subCode = subCode;
    const std::uint8_t* cdb = static_cast<const std::uint8_t*>(request.cdb);
    sent.cdb.assign(cdb, cdb + request.cdbLength);
    if (address != nullptr) {
        std::copy(address, address + 8, sent.address.begin());
    }
    sent.dataLength = request.dataLength;
    sent.hasData = request.dataBuffer != nullptr;
    sent.timeout = request.timeout;
    sent.senseOffered = request.senseLength;
    sent.at = Win32Clock::nowMilliseconds();
    // Subcode 2 sends data to the device, so the bytes are copied now, while the caller's buffer
    // is sure to exist.
    if (subCode == 2 && request.dataBuffer != nullptr) {
        const std::uint8_t* bytes = static_cast<const std::uint8_t*>(request.dataBuffer);
        sent.data.assign(bytes, bytes + request.dataLength);
    }
    // Logged before any answer is chosen, so requests that then fail are recorded as well.
    g_state.sent.push_back(sent);

    // An emulated controller takes precedence: a responder set at the same time is not called.
    if (g_state.emulated != nullptr) {
        TestSupport::answerFromEmulated(*g_state.emulated, cdb, request.cdbLength, subCode, request, sent.address);
        return kDXSInfoNoErr;
    }
    Reply reply;
    if (g_state.responder) {
        reply = g_state.responder(sent);
        // A failed carry returns at once, leaving the data buffer, both statuses and the sense
        // buffer untouched.
        if (reply.result != kDXSInfoNoErr) {
            return reply.result;
        }
        if (subCode == 1 && request.dataBuffer != nullptr) {
            // The shorter length wins: a 36-byte reply to a 20-byte buffer copies 20, and a reply
            // shorter than the buffer leaves the remaining bytes as they were.
            const std::size_t count = std::min<std::size_t>(reply.data.size(), request.dataLength);
            if (count > 0) {
                std::memcpy(request.dataBuffer, reply.data.data(), count);
            }
        }
    }
    request.scsiStatus = reply.scsiStatus;
    request.commandStatus = reply.commandStatus;
    TestSupport::returnSense(reply.sense, request.senseBuffer, request.senseLength);
    return kDXSInfoNoErr;
}

// The one controller, named for the driver but with a blank access id.
class TestHostController : public TestSupport::NamedHostController {
public:
    using TestSupport::NamedHostController::read;
    using TestSupport::NamedHostController::write;
    explicit TestHostController(ChainRef parent) : NamedHostController(parent, "ctrl-S") {}
    DexmoStatus read(void*, _DEXMO_HOST_DEVICE_INFO& info) override
    {
        info = TestSupport::hostRecord("");
        return kDXSInfoNoErr;
    }
    DexmoStatus write(void*, ScsiRequestStruct& record) override
    {
        return carry(DX_REQUEST_SCSI, record.subCode, *record.request, nullptr);
    }
    DexmoStatus write(void*, PassthruRequestStruct& record) override
    {
        return carry(DX_REQUEST_PASSTHROUGH, record.subCode, record.request->scsi, record.request->targetAddress);
    }
};

class TestCissDriver : public TestSupport::ArrayControllerDriver {
public:
    explicit TestCissDriver(ChainRef parent) : ArrayControllerDriver(parent) {}
    using ArrayControllerDriver::read;
    using ArrayControllerDriver::write;
    DexmoStatus read(Hardware::DefaultHostController*, _DEXMO_OBJECT_INFO& info) override
    {
        info.flags = g_state.objectFlags;
        return kDXSInfoNoErr;
    }
    DexmoStatus write(Hardware::DefaultHostController*, _DEXMO_REG_NEW_DISK& record) override
    {
        // The count grows with each registration, but the record and its time are overwritten, so
        // only the latest can be examined.
        ++g_state.registrations;
        const std::uint8_t* bytes = reinterpret_cast<const std::uint8_t*>(&record);
        g_state.registered.assign(bytes, bytes + sizeof record);
        g_state.registeredAt = Win32Clock::nowMilliseconds();
        return g_state.registrationResult;
    }

protected:
    void listControllers(ManageableDeviceList& children) override
    {
        children.push_back(new HostControllerBinding(ChainRef(new TestHostController(self()))));
    }
};

void reset()
{
    // The driver is closed while the state is still intact; only then is the state replaced.
    TestSupport::closeDriver();
    g_state = State();
}

}  // namespace

State& state() { return g_state; }

std::vector<std::uint8_t> sense(std::uint8_t key, std::uint8_t asc, std::uint8_t ascq)
{
    // Fixed-format sense data: 0x70 marks a current error, and the 10 in byte 7 counts the bytes
    // after it, 8 to 17, making 18 in all.
    std::vector<std::uint8_t> bytes(18, 0);
    bytes[0] = 0x70;
    bytes[2] = key;
    bytes[7] = 10;
    bytes[12] = asc;
    bytes[13] = ascq;
    return bytes;
}

std::string hex(const std::vector<std::uint8_t>& bytes) { return TestSupport::hex(bytes); }

void Fixture::SetUp()
{
    reset();
    Win32Clock::useVirtualTime(true);
    std::uint32_t on = 1;
    DexmoRescanSwitch(1, &on, 1);
    TestSupport::installOs<TestSupport::StandInOs<TestSupport::NoMutex>>();
    Driver::setBackEndConstructors(TestSupport::onlyArrayDriver<TestCissDriver>());
    ASSERT_EQ(DexmoOpen(), kDXSInfoNoErr);
    handle = TestSupport::hostControllerHandle(0);
    ASSERT_NE(handle, nullptr);
}

void Fixture::TearDown()
{
    std::uint32_t on = 1;
    DexmoRescanSwitch(1, &on, 1);
    reset();
    // Real time returns last, so closing the driver in reset still runs on the virtual clock.
    Win32Clock::useVirtualTime(false);
}

}  // namespace ScsiBackEnd
