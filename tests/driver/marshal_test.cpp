// Request marshalling: private copies, time-outs and where a call runs.

#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "driver/marshal/marshal.h"
#include "stand_ins.h"

namespace MarshalTestFile {

namespace {

using StandIn::DriverFixture;

class MarshalTest : public DriverFixture {
protected:
    void SetUp() override {
        DriverFixture::SetUp();
        DexmoHandle hostArray = nullptr;
        ASSERT_EQ(DexmoOpenClass(nullptr, DX_CLASS_HOST_ARRAY, &hostArray, 0, 0), kDXSInfoNoErr);
        ASSERT_EQ(DexmoGetChild(hostArray, DX_CLASS_HOST_CONTROLLER, 0, &controller, 0, 0), kDXSInfoNoErr);
    }

    // Takes the request by reference because results come back in the structure itself, where the
    // tests read them.
    DexmoStatus sendBmic(_DEXMO_BMIC_REQUEST& request, std::uint32_t subCode = 1) {
        std::uint32_t size = sizeof request;
        return DexmoRequest(controller, DX_REQUEST_BMIC, subCode, &request, &size, nullptr, 0);
    }

    // Returns a copy made under the lock, so the caller can compare it without holding up a thread
    // that wants to log.
    std::vector<std::int32_t> executorTimeouts() {
        std::lock_guard<std::mutex> hold(StandIn::executorLog().lock);
        return StandIn::executorLog().timeouts;
    }

    // Needed before a test compares the whole log, since the calls made while preparing it may
    // have logged time-outs too.
    void clearExecutorLog() {
        std::lock_guard<std::mutex> hold(StandIn::executorLog().lock);
        StandIn::executorLog().timeouts.clear();
    }

    DexmoHandle controller = nullptr;
};

TEST_F(MarshalTest, FinishedRunCopiesResultsBackIntoTheCallersBuffers) {
    // Seven dashes and the terminator fill the 8 bytes. The handler writes four letters, so
    // "DATA---" shows both the change and the untouched rest.
    char data[8] = "-------";
    std::uint8_t sense[4] = {};
    _DEXMO_BMIC_REQUEST request = {};
    request.command = 0xEE;
    request.dataBuffer = data;
    request.dataLength = sizeof data;
    request.senseBuffer = sense;
    request.senseLength = sizeof sense;
    EXPECT_EQ(sendBmic(request, 2), kDXSErrDriver);  // copied back whatever the result
    EXPECT_EQ(std::memcmp(data, "DATA---", 8), 0);
    EXPECT_EQ(sense[0], 0x70);
    EXPECT_EQ(request.dataBuffer, data);  // the caller's own buffers again
    EXPECT_EQ(request.senseBuffer, sense);
    EXPECT_EQ(request.scsiStatus, 2);
    EXPECT_EQ(request.commandStatus, 0x1234);
    EXPECT_EQ(StandIn::handlerLog().lastSubCode, 2u);
    // The handler saw a private copy, not the caller's buffer.
    EXPECT_NE(StandIn::handlerLog().lastDataPointer, static_cast<void*>(data));
}

TEST_F(MarshalTest, EmptyBufferIsNotCopiedAndLengthChangesSurvive) {
    char data[8] = "-------";
    _DEXMO_BMIC_REQUEST request = {};
    request.command = 0xEE;
    request.dataBuffer = data;
    request.dataLength = 0;
    sendBmic(request);
    // With length 0 there is nothing to copy, so the handler gets the caller's own pointer, unlike
    // in the test above.
    EXPECT_EQ(StandIn::handlerLog().lastDataPointer, static_cast<void*>(data));
    EXPECT_STREQ(data, "-------");

    // The operation shortens the length: the structure carries the new
    // length, the buffer copy-back still copies what was registered.
    request.command = 0xDD;
    request.dataLength = 8;
    sendBmic(request);
    EXPECT_EQ(request.dataLength, 2u);
    // All 8 registered bytes come back although the length is now 2. Copying by the new length
    // would have left "DA-----".
    EXPECT_EQ(std::memcmp(data, "DATA---", 8), 0);
}

// The copies' memory is used again by later calls: each run must still see
// exactly its own caller's bytes, or zeros where the caller gave no buffer.
TEST_F(MarshalTest, EachRunSeesItsOwnCallersBytesInCopiesUsedBefore) {
    struct Case {
        const char* what;
        std::uint32_t length;
        bool withBuffer;
        std::uint8_t fill;
    };
    // The order matters. Each case follows one that may have left other bytes in the same memory:
    // the second would show 'x' if the copy were not zeroed, and the last would show 'z'. The 8192
    // case needs more room than any run before it.
    const Case cases[] = {
        {"a long buffer", 4096, true, 'x'},
        {"the same length without a buffer", 4096, false, 0},
        {"a shorter one", 100, true, 'y'},
        {"a longer one than any before", 8192, true, 'z'},
        {"a short one without a buffer", 16, false, 0},
    };
    for (const Case& c : cases) {
        std::vector<std::uint8_t> data(c.length, c.fill);
        _DEXMO_BMIC_REQUEST request = {};
        request.command = 0xEE;
        // A null buffer keeps its non-zero length, and the handler is still expected to see that
        // many bytes, all zero.
        request.dataBuffer = c.withBuffer ? data.data() : nullptr;
        request.dataLength = c.length;
        sendBmic(request);
        std::vector<std::uint8_t> seen;
        {
            std::lock_guard<std::mutex> hold(StandIn::handlerLog().lock);
            seen = StandIn::handlerLog().lastData;
        }
        // This compares the bytes as the handler found them. Had they been logged after it
        // answered, "DATA" would stand in the first four.
        EXPECT_EQ(seen, std::vector<std::uint8_t>(c.length, c.fill)) << c.what;
        if (c.withBuffer) {
            EXPECT_EQ(std::memcmp(data.data(), "DATA", 4), 0) << c.what;
            // The last byte shows that the whole length came back intact: with 100 bytes of 'y',
            // bytes 0 to 3 hold the answer and byte 99 is still 'y'.
            EXPECT_EQ(data.back(), c.fill) << c.what;
        }
    }
}

TEST_F(MarshalTest, ScsiAndPassThroughCopyCommandBlockDataAndTarget) {
    std::uint8_t cdb[6] = {0x12, 0, 0, 0, 36, 0};
    std::uint8_t data[8] = {};
    _DEXMO_SCSI_REQUEST scsi = {};
    scsi.cdb = cdb;
    scsi.cdbLength = sizeof cdb;
    scsi.dataBuffer = data;
    scsi.dataLength = sizeof data;
    std::uint32_t size = sizeof scsi;
    EXPECT_EQ(DexmoRequest(controller, DX_REQUEST_SCSI, 1, &scsi, &size, nullptr, 0), kDXSInfoNoErr);
    // The command block is copied in both directions, so the handler's change to its first byte
    // reaches the caller.
    EXPECT_EQ(cdb[0], 0xED);
    EXPECT_EQ(data[7], 0xAB);
    EXPECT_EQ(scsi.cdb, cdb);

    _DEXMO_PASSTHRU_REQUEST pass = {};
    const std::uint8_t target[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // The target address is an array inside the structure, so it travels with the structure and
    // not as a separate buffer. The handler echoes it into the data, which proves that it arrived.
    std::memcpy(pass.targetAddress, target, 8);
    pass.scsi.dataBuffer = data;
    pass.scsi.dataLength = sizeof data;
    size = sizeof pass;
    EXPECT_EQ(DexmoRequest(controller, DX_REQUEST_PASSTHROUGH, 1, &pass, &size, nullptr, 0), kDXSInfoNoErr);
    EXPECT_EQ(std::memcmp(data, target, 8), 0);
    EXPECT_EQ(pass.scsi.commandStatus, 7);
    EXPECT_EQ(pass.scsi.dataBuffer, data);
}

// Only the time-outs tried from 1 to 999 go to a worker and are logged as given. The others run on
// the calling thread and are logged as -1: 999 gives {999}, while 1000 and -30 both give {-1}.
TEST_F(MarshalTest, TimeOutChoosesWorkerOrCallingThread) {
    struct Case {
        std::int32_t timeout;
        bool onWorker;
    } cases[] = {{1, true}, {999, true}, {0, false}, {1000, false}, {-1, false}, {-30, false}};
    for (const Case& c : cases) {
        // Cleared in each round, so the list compared below holds exactly one entry.
        clearExecutorLog();
        _DEXMO_BMIC_REQUEST request = {};
        request.command = 0xEE;
        request.timeout = c.timeout;
        sendBmic(request);
        bool onCaller = StandIn::handlerLog().lastThread == std::this_thread::get_id();
        EXPECT_EQ(onCaller, !c.onWorker) << c.timeout;
        EXPECT_EQ(executorTimeouts(), std::vector<std::int32_t>{c.onWorker ? c.timeout : -1}) << c.timeout;
    }
}

TEST_F(MarshalTest, DefaultTimeOutGovernsReadsAndWrites) {
    DexmoHandle disk = nullptr;
    ASSERT_EQ(DexmoGetChild(controller, DX_CLASS_PHYSICAL_DISK, 0, &disk, 0, 0), kDXSInfoNoErr);
    std::int32_t seconds = 5;
    std::uint32_t size = sizeof seconds;
    ASSERT_EQ(DexmoWrite(nullptr, DX_WRITE_SET_REQUEST_TIMEOUT, 0, &seconds, &size), kDXSInfoNoErr);
    // Cleared after the disk was fetched and the default was set, so that only the two calls below
    // are compared.
    clearExecutorLog();
    _DEXMO_BMIC_INFO info = {};
    size = sizeof info;
    EXPECT_EQ(DexmoRead(disk, DX_READ_BMIC_INFO, 7, &info, &size), kDXSInfoNoErr);
    // BMIC requests follow their own field.
    _DEXMO_BMIC_REQUEST request = {};
    // The field is 0 here, so the request is logged as -1 although the default is 5.
    sendBmic(request);
    EXPECT_EQ(executorTimeouts(), (std::vector<std::int32_t>{5, -1}));
}

TEST_F(MarshalTest, TimedOutCallLeavesTheCallerUntouched) {
    StandIn::realMillisPerSecond = 5;
    // Must be closed before the request is sent, or the handler could finish in time.
    StandIn::bmicGate().close();
    char data[8] = "-------";
    std::uint8_t sense[4] = {9, 9, 9, 9};
    _DEXMO_BMIC_REQUEST request = {};
    request.command = 0xFF;  // waits at the gate
    request.dataBuffer = data;
    request.dataLength = sizeof data;
    request.senseBuffer = sense;
    request.senseLength = sizeof sense;
    request.timeout = 1;
    // Taken once all the fields are set, so the comparison at the end covers the pointers, lengths
    // and statuses together.
    _DEXMO_BMIC_REQUEST before = request;
    EXPECT_EQ(sendBmic(request), kDXSErrTimeout);

    // The worker finishes after the caller gave up: it writes only into its
    // own copies, and frees them itself.
    StandIn::bmicGate().open();
    // The gate is opened first, because joining a worker that still waits there would never
    // return. Comparing before the join could miss a late write.
    StandIn::joinWorkers();
    EXPECT_EQ(std::memcmp(&request, &before, sizeof request), 0);
    EXPECT_STREQ(data, "-------");
    EXPECT_EQ(sense[0], 9);
}

TEST_F(MarshalTest, TimedOutEnumerationMarksTheParentForGood) {
    StandIn::realMillisPerSecond = 5;
    std::int32_t seconds = 1;
    std::uint32_t size = sizeof seconds;
    // `marshalDiscover` takes no time-out of its own; the default set here is what puts a deadline
    // on it.
    ASSERT_EQ(DexmoWrite(nullptr, DX_WRITE_SET_REQUEST_TIMEOUT, 0, &seconds, &size), kDXSInfoNoErr);

    // The enumeration waits at the gate past the executor's deadline.
    StandIn::bmicGate().close();
    struct GatedDevice : ManageableDevice {
        std::uint32_t getClassCode() override { return DX_CLASS_HOST_CONTROLLER; }
        std::uint32_t readClassType() override { return 2; }
        std::string readName() override { return "gated"; }
        DexmoStatus discover(std::uint32_t, ManageableDeviceList& children) override {
            StandIn::bmicGate().pass();
            children.push_back(new GatedDevice);  // found after the caller gave up
            ++calls;
            return kDXSInfoNoErr;
        }
        // Atomic because `discover` may count on a worker thread while the test reads the value on
        // its own.
        std::atomic<int> calls{0};
    };
    GatedDevice* gated = new GatedDevice;
    // The test goes on using the raw pointer after the time-out and relies on this reference to
    // keep the device alive.
    DeviceRef held(gated);
    ManageableDeviceList children;
    EXPECT_EQ(marshalDiscover(held, DX_CLASS_PHYSICAL_DISK, children), kDXSErrTimeout);
    EXPECT_TRUE(children.empty());
    StandIn::bmicGate().open();
    StandIn::joinWorkers();
    EXPECT_EQ(gated->calls.load(), 1);
    // The mark stays although the late run ended without an error.
    EXPECT_TRUE(gated->hasDiscoveryTimedOut());

    // Later enumerations answer at once, without calling discover.
    clearExecutorLog();
    // The gate is open by now, so a real enumeration could finish. The time-out comes from the
    // mark alone.
    EXPECT_EQ(marshalDiscover(held, DX_CLASS_PHYSICAL_DISK, children), kDXSErrTimeout);
    EXPECT_EQ(gated->calls.load(), 1);
    EXPECT_TRUE(executorTimeouts().empty());
}

TEST_F(MarshalTest, TimedOutRediscoveryKeepsTheChildren) {
    // Asks for index 0, 1, 2 and so on until a call fails. The handles are compared as they are,
    // so equal lists mean the same objects in the same order.
    auto disks = [this] {
        std::vector<DexmoHandle> found;
        DexmoHandle child = nullptr;
        for (std::uint32_t i = 0; DexmoGetChild(controller, DX_CLASS_PHYSICAL_DISK, i, &child, 0, 0) == kDXSInfoNoErr;
             ++i) {
            found.push_back(child);
        }
        return found;
    };
    // Listed while no time-out is set and the gate is not in use, so this enumeration can finish
    // and gives the children to compare with.
    std::vector<DexmoHandle> before = disks();
    ASSERT_EQ(before.size(), 3u);

    StandIn::realMillisPerSecond = 5;
    std::int32_t seconds = 1;
    std::uint32_t size = sizeof seconds;
    ASSERT_EQ(DexmoWrite(nullptr, DX_WRITE_SET_REQUEST_TIMEOUT, 0, &seconds, &size), kDXSInfoNoErr);
    StandIn::machine().enumerationWaits = true;
    StandIn::bmicGate().close();
    DexmoHandle hostArray = nullptr;
    ASSERT_EQ(DexmoOpenClass(nullptr, DX_CLASS_HOST_ARRAY | DX_CLASS_REDISCOVER, &hostArray, 0, 0), kDXSInfoNoErr);
    EXPECT_EQ(disks(), before);  // the enumeration timed out: nothing changes

    // The worker finishes late; what it found is dropped with its argument.
    StandIn::bmicGate().open();
    StandIn::joinWorkers();
    // With the waiting switched off a new enumeration could succeed, so the unchanged list and the
    // empty log below must come from the mark.
    StandIn::machine().enumerationWaits = false;
    ASSERT_EQ(DexmoOpenClass(nullptr, DX_CLASS_HOST_ARRAY | DX_CLASS_REDISCOVER, &hostArray, 0, 0), kDXSInfoNoErr);
    clearExecutorLog();
    EXPECT_EQ(disks(), before);  // the controller is marked for good: no further enumeration
    EXPECT_TRUE(executorTimeouts().empty());
}

TEST_F(MarshalTest, CallEndingJustPastItsDeadlineIsStillATimeOut) {
    // No gate is used here: the handler runs to its end, yet its answer counts as too late and
    // must not reach the caller's buffer.
    StandIn::answerLate = true;
    char data[8] = "-------";
    _DEXMO_BMIC_REQUEST request = {};
    request.command = 0xEE;
    request.dataBuffer = data;
    request.dataLength = sizeof data;
    request.timeout = 3;
    EXPECT_EQ(sendBmic(request), kDXSErrTimeout);
    EXPECT_STREQ(data, "-------");

    // What such an enumeration found is dropped, not leaked.
    struct Finder : ManageableDevice {
        std::uint32_t getClassCode() override { return DX_CLASS_HOST_CONTROLLER; }
        std::uint32_t readClassType() override { return 2; }
        std::string readName() override { return "finder"; }
        DexmoStatus discover(std::uint32_t, ManageableDeviceList& children) override {
            children.push_back(new Finder);
            return kDXSInfoNoErr;
        }
    };
    // An enumeration has no time-out field, so the same 3 is set as the default.
    std::int32_t seconds = 3;
    std::uint32_t size = sizeof seconds;
    ASSERT_EQ(DexmoWrite(nullptr, DX_WRITE_SET_REQUEST_TIMEOUT, 0, &seconds, &size), kDXSInfoNoErr);
    DeviceRef held(new Finder);
    ManageableDeviceList children;
    EXPECT_EQ(marshalDiscover(held, DX_CLASS_PHYSICAL_DISK, children), kDXSErrTimeout);
    EXPECT_TRUE(children.empty());
}

TEST_F(MarshalTest, FinishedEnumerationReplacesTheCallersList) {
    struct Lister : ManageableDevice {
        std::uint32_t getClassCode() override { return DX_CLASS_HOST_CONTROLLER; }
        std::uint32_t readClassType() override { return 2; }
        std::string readName() override { return "lister"; }
        DexmoStatus discover(std::uint32_t, ManageableDeviceList& children) override {
            children.clear();
            // Lists itself as its only child, which gives the test a known pointer to compare
            // with.
            children.push_back(this);
            return kDXSInfoNoErr;
        }
    };
    Lister* lister = new Lister;
    DeviceRef held(lister);
    // Two stale entries to begin with: appending would end with three, replacing ends with just
    // the lister.
    ManageableDeviceList children = {nullptr, nullptr};
    EXPECT_EQ(marshalDiscover(held, DX_CLASS_PHYSICAL_DISK, children), kDXSInfoNoErr);
    EXPECT_EQ(children, ManageableDeviceList{lister});
}

}  // namespace

}  // namespace MarshalTestFile
