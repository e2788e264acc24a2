/*
 * Builds a small fake machine under the real driver core, so that tests can send requests through
 * the command cache and see which ones get past it. One global record steers everything: it names
 * the devices to list, holds the answers to give and logs the requests that arrive. A request
 * built by the wrappers enters the cache and reaches a fake controller only if the cache passes it
 * on, so the growth of the log tells a forwarded read from a served one. The fixture resets cache,
 * driver and record around each test, and its handles are null until enumeration has run.
 */
#include "cache_stand_in.h"

#include <algorithm>
#include <cstring>

#include "driver/api/os_interface.h"
#include "driver/api/root.h"
#include "driver/chain/routing.h"
#include "driver/marshal/marshal.h"
#include "tests/support/stand_in_devices.h"
#include "tests/support/stand_in_os.h"

namespace CacheStandIn {

namespace {

Backend g_backend;

typedef TestSupport::NamedDevice<Hardware::DefaultLogicalDrive> TestLogicalDrive;

// Copies the buffer, so a log entry stays valid after the request and its vectors are gone. A null
// buffer gives an empty vector whatever the length says.
std::vector<std::uint8_t> bytes(const void* buffer, std::uint32_t length) {
    if (buffer == nullptr) {
        return {};
    }
    const std::uint8_t* first = static_cast<const std::uint8_t*>(buffer);
    return std::vector<std::uint8_t>(first, first + length);
}

// Leaves command, block, unit and transferLength at zero, because a SCSI request carries its
// command in the CDB. Code that counts by command byte must therefore check the code field as
// well.
Sent scsiRecord(const std::string& target, std::uint32_t subCode, const _DEXMO_SCSI_REQUEST& request) {
    Sent sent;
    sent.code = DX_REQUEST_SCSI;
    sent.subCode = subCode;
    sent.target = target;
    sent.cdb = bytes(request.cdb, request.cdbLength);
    sent.data = bytes(request.dataBuffer, request.dataLength);
    return sent;
}

// Answers a SCSI read with the CDB's first byte repeated.
DexmoStatus answerScsi(const std::string& target, ScsiRequestStruct& record) {
    _DEXMO_SCSI_REQUEST& request = *record.request;
    // Logged before the answer is written, so the entry holds the bytes the caller sent, even for
    // a read.
    g_backend.sent.push_back(scsiRecord(target, record.subCode, request));
    if (record.subCode == 1 && request.dataBuffer != nullptr) {
        std::uint8_t fill = request.cdb != nullptr && request.cdbLength > 0 ? static_cast<std::uint8_t*>(request.cdb)[0] : 0;
        std::memset(request.dataBuffer, fill, request.dataLength);
    }
    // Only the first sense byte is written; the others keep what the caller put there.
    if (request.senseBuffer != nullptr && request.senseLength > 0) {
        static_cast<std::uint8_t*>(request.senseBuffer)[0] = g_backend.senseByte;
    }
    request.scsiStatus = g_backend.scsiStatus;
    request.commandStatus = g_backend.commandStatus;
    // Device trouble is reported through the status fields in the request, so the call itself
    // succeeds even when scsiStatus is not zero.
    return kDXSInfoNoErr;
}

class TestHostController : public TestSupport::NamedHostController {
public:
    using TestSupport::NamedHostController::read;
    using TestSupport::NamedHostController::write;
    TestHostController(ChainRef parent, std::string name) : NamedHostController(parent, std::move(name)) {}

    // Looks the drives up by controller name each time it runs, so a drive added to the record
    // shows up at the next discovery. Other classes succeed with no children.
    DexmoStatus discover(void*, std::uint32_t classCode, ManageableDeviceList& children) override {
        if (classCode != DX_CLASS_LOGICAL_DISK) {
            return kDXSInfoNoErr;
        }
        for (const auto& controller : g_backend.controllers) {
            if (controller.first == name()) {
                for (const std::string& drive : controller.second) {
                    children.push_back(new LogicalDriveBinding(ChainRef(new TestLogicalDrive(self(), drive))));
                }
            }
        }
        return kDXSInfoNoErr;
    }

    DexmoStatus read(void*, _DEXMO_HOST_DEVICE_INFO& info) override {
        ++g_backend.hostInfoReads;
        info = TestSupport::hostRecord(name());
        // Carries the counter out in a field the tests can read: if the counter changes between
        // two reads, an unchanged value shows that the second came from the cache.
        info.pciSubsystemId = g_backend.hostInfoCounter;
        return kDXSInfoNoErr;
    }

    DexmoStatus write(void*, BmicRequestStruct& record) override {
        _DEXMO_BMIC_REQUEST& request = *record.request;
        Sent sent;
        sent.code = DX_REQUEST_BMIC;
        sent.subCode = record.subCode;
        sent.target = name();
        sent.command = request.command;
        sent.block = request.blockField;
        sent.unit = request.unitNumber;
        sent.transferLength = request.transferLength;
        sent.data = bytes(request.dataBuffer, request.dataLength);
        g_backend.sent.push_back(sent);

        // Checked after logging, so failed requests count as sent. The early return leaves the
        // caller's data, sense and status fields untouched.
        auto failing = g_backend.failing.find(request.command);
        if (failing != g_backend.failing.end()) {
            return failing->second;
        }
        if (record.subCode == 1 && request.dataBuffer != nullptr) {
            std::uint8_t* data = static_cast<std::uint8_t*>(request.dataBuffer);
            auto answer = g_backend.answers.find(key(request.command, request.blockField, request.unitNumber));
            if (answer == g_backend.answers.end()) {
                std::memset(data, request.command, request.dataLength);
            } else {
                // Zeroing first pads a short answer, and the minimum cuts a long one: a 4-byte
                // answer in a 16-byte buffer leaves 12 zero bytes.
                std::memset(data, 0, request.dataLength);
                std::memcpy(data, answer->second.data(),
                            std::min<std::size_t>(answer->second.size(), request.dataLength));
            }
        }
        if (request.senseBuffer != nullptr && request.senseLength > 0) {
            static_cast<std::uint8_t*>(request.senseBuffer)[0] = g_backend.senseByte;
        }
        // Runs after the sense byte is written and changes only the length, so the record can
        // claim 4096 bytes for a 32-byte buffer. Zero keeps the caller's length.
        if (g_backend.reportedSenseLength != 0) {
            request.senseLength = g_backend.reportedSenseLength;
        }
        request.scsiStatus = g_backend.scsiStatus;
        request.commandStatus = g_backend.commandStatus;
        return kDXSInfoNoErr;
    }

    DexmoStatus write(void*, ScsiRequestStruct& record) override { return answerScsi(name(), record); }

    DexmoStatus write(Hardware::DefaultLogicalDrive* drive, ScsiRequestStruct& record) override {
        // The cast relies on discover above, which creates every drive below these controllers as
        // a TestLogicalDrive.
        return answerScsi(dynamic_cast<TestLogicalDrive*>(drive)->name(), record);
    }
};

class TestCissDriver : public TestSupport::ArrayControllerDriver {
public:
    explicit TestCissDriver(ChainRef parent) : ArrayControllerDriver(parent) {}

protected:
    void listControllers(ManageableDeviceList& children) override {
        for (const auto& controller : g_backend.controllers) {
            children.push_back(new HostControllerBinding(ChainRef(new TestHostController(self(), controller.first))));
        }
    }
};

// Closes the driver before replacing the record its devices read from. The last call sets the
// driver's rescan value back to 1, since a test may have left it at 0.
void resetAll() {
    _CACHE_GLOBAL_CONFIG off = {1, 1, 1, 1};
    CacheConfigureGlobal(&off);
    TestSupport::closeDriver();
    setDefaultRequestTimeout(0);
    g_backend = Backend();
    std::uint32_t on = 1;
    DexmoRescanSwitch(1, &on, 1);
}

}  // namespace

Backend& backend() { return g_backend; }

std::uint64_t key(std::uint8_t command, std::uint32_t block, std::uint16_t unit) {
    // Puts the command in bits 0 to 7, the block in 8 to 39 and the unit in 40 to 55, so no two
    // triples collide: command 0x11, block 1, unit 2 gives 0x20000000111. The unit is widened
    // first because a shift by 32 would not fit an int.
    return (((static_cast<std::uint64_t>(unit) << 32) | block) << 8) | command;
}

namespace {

// A zeroed request over the caller's own data and sense buffers.
template <class Request>
void clearOnto(Request& request, std::vector<std::uint8_t>& data, std::vector<std::uint8_t>& sense) {
    std::memset(&request, 0, sizeof request);
    // The request keeps raw pointers into the vectors, so these must not be resized afterwards,
    // and a copied wrapper would still point at the buffers of the first one.
    request.dataBuffer = data.empty() ? nullptr : data.data();
    request.dataLength = static_cast<std::uint32_t>(data.size());
    request.senseBuffer = sense.data();
    request.senseLength = static_cast<std::uint32_t>(sense.size());
}

template <class Request>
DexmoStatus submitThroughCache(DexmoHandle handle, std::uint32_t code, std::uint32_t subCode, std::uint32_t options,
                               Request& request) {
    std::uint32_t size = sizeof request;
    return CacheSubmitRequest(handle, code, subCode, options, &request, &size, nullptr, 0);
}

}  // namespace

Bmic::Bmic(std::uint8_t command, std::uint32_t dataLength, std::uint32_t block, std::uint16_t unit)
    : data(dataLength, 0), sense(32, 0) {
    // Both vectors already have their final size here, as the initializer list runs before the
    // body. The transfer length stays zero unless a test sets it.
    clearOnto(request, data, sense);
    request.command = command;
    request.blockField = block;
    request.unitNumber = unit;
}

DexmoStatus Bmic::submit(DexmoHandle handle, std::uint32_t subCode, std::uint32_t options) {
    return submitThroughCache(handle, DX_REQUEST_BMIC, subCode, options, request);
}

Scsi::Scsi(std::vector<std::uint8_t> bytes, std::uint32_t dataLength)
    : cdb(std::move(bytes)), data(dataLength, 0), sense(18, 0) {
    clearOnto(request, data, sense);
    request.cdb = cdb.data();
    request.cdbLength = static_cast<std::uint8_t>(cdb.size());
}

DexmoStatus Scsi::submit(DexmoHandle handle, std::uint32_t subCode, std::uint32_t options) {
    return submitThroughCache(handle, DX_REQUEST_SCSI, subCode, options, request);
}

void configure(std::uint8_t module, std::uint8_t virtualState, std::uint8_t deviceDefault, std::uint8_t inherit) {
    _CACHE_GLOBAL_CONFIG config = {module, virtualState, deviceDefault, inherit};
    // A failed assertion leaves only this function; the calling test is marked as failed but goes
    // on.
    ASSERT_EQ(CacheConfigureGlobal(&config), kDXSInfoNoErr);
}

void CacheFixture::SetUp() {
    resetAll();
    TestSupport::installOs<TestSupport::StandInOs<TestSupport::RealMutex>>();
    Driver::setBackEndConstructors(Driver::BackEndConstructors{
        &TestSupport::loadDriver<Driver::DefaultWindowsCissDriver, TestCissDriver>, nullptr, nullptr, nullptr});
    // Comes after resetAll, which empties the record. The order counts: enumerate fetches "A" as
    // index 0 and "B" as index 1.
    g_backend.controllers = {{"A", {"A/ld0", "A/ld1"}}, {"B", {}}};
}

void CacheFixture::TearDown() {
    resetAll();
}

// Each step needs the handle from the one before. Going through the cache gives the handles their
// cache state, so a test that wants caching must switch the module on first.
void CacheFixture::enumerate() {
    ASSERT_EQ(CacheOpenClass(nullptr, DX_CLASS_REDISCOVER | DX_CLASS_HOST_ARRAY, &hostArray, 0, 0),
              kDXSInfoNoErr);
    ASSERT_EQ(CacheGetChild(hostArray, DX_CLASS_HOST_CONTROLLER, 0, &controllerA, 0, 0), kDXSInfoNoErr);
    ASSERT_EQ(CacheGetChild(hostArray, DX_CLASS_HOST_CONTROLLER, 1, &controllerB, 0, 0), kDXSInfoNoErr);
    ASSERT_EQ(CacheGetChild(controllerA, DX_CLASS_LOGICAL_DISK, 0, &drive0, 0, 0), kDXSInfoNoErr);
    ASSERT_EQ(CacheGetChild(controllerA, DX_CLASS_LOGICAL_DISK, 1, &drive1, 0, 0), kDXSInfoNoErr);
}

std::size_t CacheFixture::sentCount(std::uint8_t command) const {
    return static_cast<std::size_t>(std::count_if(g_backend.sent.begin(), g_backend.sent.end(), [command](const Sent& s) {
        return s.code == DX_REQUEST_BMIC && s.command == command;
    }));
}

}  // namespace CacheStandIn
