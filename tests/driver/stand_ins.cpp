/*
 * Supplies the back ends, executor and clock that driver tests run against, all steered by one set
 * of globals. A test describes its hardware in the machine record; the driver and controller
 * classes turn it into device nodes when they are enumerated, and their handlers note what they
 * received in the handler log. Workers run on real threads kept in a list, while sleeping only
 * moves a virtual clock. The fixture resets, installs and then fills the machine, and resets again
 * afterwards; reset must open the gate before it joins the workers, or a worker waiting there
 * would block it for good.
 */
#include "stand_ins.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "driver/marshal/marshal.h"
#include "tests/support/stand_in_devices.h"
#include "tests/support/stand_in_os.h"

namespace StandIn {

namespace {

// Has no lock of its own. Handlers on worker threads read it, so reset replaces it only after
// those threads have been joined.
Machine g_machine;
ExecutorLog g_executorLog;
HandlerLog g_handlerLog;
Gate g_bmicGate;
// Atomic because sleepers and readers may be on different threads. reset does not set it back to
// 1000, so tests should rely on differences between two readings, not on the value itself.
std::atomic<std::uint32_t> g_virtualSeconds{1000};

std::mutex g_workersLock;
std::vector<std::thread> g_workers;

// Shared between execute and its worker through a shared_ptr, because after a time-out execute
// returns while the worker still has to signal into it.
struct Completion {
    std::mutex lock;
    std::condition_variable done;
    bool finished = false;
};

// Runs a function in one of three ways: -1 runs it on the calling thread, 0 starts a worker and
// returns at once, and a positive time-out starts a worker and waits for it. A result of 0 means
// the run has ended and the argument was deleted if that was asked for. A result of 1 means the
// caller must treat the run as still going; the argument is then left alone, whatever
// destroyArgument says.
class TestExecutor : public OperatingSystem::AsynExecutor {
public:
    int execute(RunFunction run, NoStackArg* argument, bool destroyArgument, std::int32_t timeout) override {
        {
            std::lock_guard<std::mutex> hold(g_executorLog.lock);
            g_executorLog.timeouts.push_back(timeout);
        }
        if (timeout == -1) {
            run(argument);
            if (destroyArgument) {
                delete argument;
            }
            return 0;
        }
        std::shared_ptr<Completion> completion = std::make_shared<Completion>();
        {
            std::lock_guard<std::mutex> hold(g_workersLock);
            // The captures are copies because the worker can outlive this call and its stack
            // frame.
            g_workers.emplace_back([run, argument, completion] {
                run(argument);
                std::lock_guard<std::mutex> done(completion->lock);
                // Set under the lock, so a waiter cannot check the flag, miss the change and then
                // sleep through the notification.
                completion->finished = true;
                completion->done.notify_all();
            });
        }
        if (timeout == 0) {
            return 1;
        }
        std::unique_lock<std::mutex> wait(completion->lock);
        if (answerLate) {
            // The worker has really finished here, yet the answer is 1 and the argument is not
            // deleted, exactly as for a time-out that passed.
            completion->done.wait(wait, [&] { return completion->finished; });
            return 1;
        }
        // With 250 real milliseconds to the second, a time-out of 2 waits up to 500 ms. The
        // predicate covers both a worker that finished before the wait began and a spurious
        // wake-up.
        bool finished = completion->done.wait_for(wait, std::chrono::milliseconds(timeout * realMillisPerSecond.load()),
                                                  [&] { return completion->finished; });
        if (!finished) {
            return 1;
        }
        // finished is set after run has returned, so the worker no longer uses the argument when
        // it is deleted here.
        if (destroyArgument) {
            delete argument;
        }
        return 0;
    }
};

class TestTimeService : public OperatingSystem::TimeService {
public:
    DexmoTimestamp now() override {
        DexmoTimestamp stamp = {};
        stamp.year = 2026;
        stamp.epochSeconds = g_virtualSeconds.load();
        return stamp;
    }
    std::uint32_t secondsSince(const DexmoTimestamp& since) override {
        // Compares epoch seconds and ignores the other fields, which now leaves at zero apart from
        // the year. A stamp taken at 1000 followed by a sleep of 30 gives 1030 - 1000 = 30.
        return g_virtualSeconds.load() - since.epochSeconds;
    }
    void sleepSeconds(std::int32_t seconds) override {
        if (seconds <= 0) {
            return;
        }
        // The clock jumps by the full amount at once, and the real pause of 1 ms just gives other
        // threads a turn. Sleeps add up across threads: two threads sleeping 5 seconds side by
        // side move the clock by 10.
        g_virtualSeconds += static_cast<std::uint32_t>(seconds);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
};

// Carries no data. The reporters below ignore the previous state, so a fresh object is enough to
// give the caller a state to keep.
struct CounterState : MemoryManaged {};

// ---- Hardware stand-ins ---------------------------------------------------------------

typedef TestSupport::NamedDevice<Hardware::DefaultPhysicalDrive> TestPhysicalDrive;
typedef TestSupport::NamedDevice<Hardware::DefaultLogicalDrive> TestLogicalDrive;

// The using declaration keeps the base's other read overloads visible, which the override here
// would otherwise hide. The same holds for the other classes below that override read or write.
class TestDiskExtent : public Hardware::DefaultDiskExtent {
public:
    using Hardware::DefaultDiskExtent::read;
    explicit TestDiskExtent(ChainRef parent) : DefaultDiskExtent(ContextRef(), parent) {}
    DexmoStatus read(void*, std::string& name) override {
        name = "extent";
        return kDXSInfoNoErr;
    }
};

// Its remote-device record fails as often as the test asks before it answers.
class TestRemoteController : public Hardware::DefaultRemoteController {
public:
    using Hardware::DefaultRemoteController::read;
    TestRemoteController(ChainRef parent, std::string name)
        : DefaultRemoteController(ContextRef(), parent), name_(std::move(name)) {}
    DexmoStatus read(void*, _DEXMO_REMOTE_DEVICE_INFO& info) override {
        std::lock_guard<std::mutex> hold(g_handlerLog.lock);
        // The count is raised before the comparison and is shared by all remote controllers. With
        // remoteReadsToFail at 2, reads 1 and 2 fail and read 3 fills the record.
        if (++g_handlerLog.remoteReads <= g_handlerLog.remoteReadsToFail) {
            return kDXSErrDriver;
        }
        info.peripheralType = 12;
        return kDXSInfoNoErr;
    }
    const std::string& name() const { return name_; }

private:
    std::string name_;
};

// Returns a pointer into the machine's vector, so it must not be kept across a change of the
// controller list. The first match wins, so controller names have to be unique; an unknown name
// gives null.
const ControllerSpec* findController(const std::string& name) {
    for (const ControllerSpec& spec : g_machine.controllers) {
        if (spec.name == name) {
            return &spec;
        }
    }
    return nullptr;
}

class TestHostController : public TestSupport::NamedHostController {
public:
    using TestSupport::NamedHostController::read;
    using TestSupport::NamedHostController::write;
    TestHostController(ChainRef parent, std::string name) : NamedHostController(parent, std::move(name)) {}

    DexmoStatus discover(void*, std::uint32_t classCode, ManageableDeviceList& children) override {
        // Waiting before the specification is looked up lets a test hold an enumeration at its
        // very start.
        if (g_machine.enumerationWaits) {
            g_bmicGate.pass();
        }
        const ControllerSpec* spec = findController(name());
        if (spec == nullptr) {
            return kDXSInfoNoErr;
        }
        if (classCode == DX_CLASS_PHYSICAL_DISK) {
            // Restarts at 0 on each call, so a drive's number is its position in the
            // specification: ctrl-A/pd2 gets 2.
            std::uint32_t index = 0;
            for (const std::string& drive : spec->physicalDrives) {
                children.push_back(new PhysicalDriveBinding(ChainRef(new TestPhysicalDrive(self(), drive, index++))));
            }
        } else if (classCode == DX_CLASS_REMOTE_DEVICE) {
            for (const std::string& remote : spec->remoteDevices) {
                children.push_back(new RemoteControllerBinding(ChainRef(new TestRemoteController(self(), remote))));
            }
        } else if (classCode == DX_CLASS_LOGICAL_DISK) {
            for (const std::string& drive : spec->logicalDrives) {
                children.push_back(new LogicalDriveBinding(ChainRef(new TestLogicalDrive(self(), drive))));
            }
        }
        return kDXSInfoNoErr;
    }

    // The controller's own host record carries its name.
    DexmoStatus read(void*, _DEXMO_HOST_DEVICE_INFO& info) override {
        info = TestSupport::hostRecord(name());
        return kDXSInfoNoErr;
    }

    DexmoStatus read(Hardware::DefaultPhysicalDrive* drive, _DEXMO_BMIC_INFO& info) override {
        // The cast holds because discover puts TestPhysicalDrive objects, and no other kind, under
        // this controller as physical drives.
        info.value = dynamic_cast<TestPhysicalDrive*>(drive)->number();
        return kDXSInfoNoErr;
    }

    DexmoStatus read(Hardware::DefaultRemoteController* remote, std::string& name) override;

    // Command 0xEE answers a 4-byte pattern and a sense byte; 0xFF waits at the
    // gate first; 0xDD shortens the data length.
    DexmoStatus write(void*, BmicRequestStruct& record) override {
        {
            // The log's lock is released before the gate below. Otherwise a command waiting there
            // would keep the test from reading the log in the meantime.
            std::lock_guard<std::mutex> hold(g_handlerLog.lock);
            g_handlerLog.lastThread = std::this_thread::get_id();
            g_handlerLog.lastSubCode = record.subCode;
            g_handlerLog.lastDataPointer = record.request->dataBuffer;
            const auto* bytes = static_cast<const std::uint8_t*>(record.request->dataBuffer);
            // Copies the data before the handler overwrites the buffer with its own pattern. A
            // null buffer becomes an empty range, whatever length the request states.
            g_handlerLog.lastData.assign(bytes, bytes == nullptr ? bytes : bytes + record.request->dataLength);
        }
        _DEXMO_BMIC_REQUEST& request = *record.request;
        if (request.command == 0xFF) {
            g_bmicGate.pass();
        }
        if (request.dataBuffer != nullptr && request.dataLength >= 4) {
            std::memcpy(request.dataBuffer, "DATA", 4);
        }
        if (request.senseBuffer != nullptr && request.senseLength >= 1) {
            static_cast<std::uint8_t*>(request.senseBuffer)[0] = 0x70;
        }
        // The status fields are filled although the call ends in an error, so a test can check
        // that both reach the caller.
        request.scsiStatus = 2;
        request.commandStatus = 0x1234;
        if (request.command == 0xDD) {
            request.dataLength = 2;
        }
        return kDXSErrDriver;
    }

    DexmoStatus write(void*, ScsiRequestStruct& record) override {
        _DEXMO_SCSI_REQUEST& request = *record.request;
        if (request.cdb != nullptr && request.cdbLength > 0) {
            // Inverts the first command byte, for example 0x12 to 0xED, so a test can tell whether
            // the handler worked on the caller's command bytes or on a copy.
            static_cast<std::uint8_t*>(request.cdb)[0] ^= 0xFF;
        }
        if (request.dataBuffer != nullptr && request.dataLength > 0) {
            std::memset(request.dataBuffer, 0xAB, request.dataLength);
        }
        request.scsiStatus = 0;
        return kDXSInfoNoErr;
    }

    DexmoStatus write(void*, PassthruRequestStruct& record) override {
        _DEXMO_PASSTHRU_REQUEST& request = *record.request;
        if (request.scsi.dataBuffer != nullptr && request.scsi.dataLength > 0) {
            // Echoes the target address, at most 8 bytes of it: a 4-byte buffer gets 4, while a
            // 512-byte buffer gets 8 and keeps the rest as it was.
            std::memcpy(request.scsi.dataBuffer, request.targetAddress,
                        request.scsi.dataLength < 8 ? request.scsi.dataLength : 8);
        }
        request.scsi.commandStatus = 7;
        return kDXSInfoNoErr;
    }
};

DexmoStatus TestHostController::read(Hardware::DefaultRemoteController* remote, std::string& name) {
    name = dynamic_cast<TestRemoteController*>(remote)->name();
    return kDXSInfoNoErr;
}

// ---- Drivers ----------------------------------------------------------------------

class TestCissDriver : public TestSupport::ArrayControllerDriver {
public:
    explicit TestCissDriver(ChainRef parent) : ArrayControllerDriver(parent) {}
    using ArrayControllerDriver::read;
    DexmoStatus read(Hardware::DefaultPhysicalDrive*, _DEXMO_OBJECT_INFO& info) override {
        info.flags = 1;
        return kDXSInfoNoErr;
    }

protected:
    void listControllers(ManageableDeviceList& children) override {
        for (const ControllerSpec& spec : g_machine.controllers) {
            // The controller receives just its name and looks its specification up again at
            // enumeration, so drives changed in the machine meanwhile show up there.
            children.push_back(new HostControllerBinding(ChainRef(new TestHostController(self(), spec.name))));
        }
    }
};

template <class Base, std::uint32_t ClassType>
class NamedDriver : public Base {
public:
    using Base::read;
    // Keeps the pointer, not a copy, so the name must outlive the driver; the builders below pass
    // string literals.
    NamedDriver(ChainRef parent, const char* name) : Base(ContextRef(), parent), name_(name) {}
    DexmoStatus read(void*, ClassTypeStruct& type) override {
        type.classType = ClassType;
        return kDXSInfoNoErr;
    }
    DexmoStatus read(void*, std::string& name) override {
        name = name_;
        return kDXSInfoNoErr;
    }

private:
    const char* name_;
};

typedef NamedDriver<Driver::DefaultWindowsNonKestrel, DX_CLASS_HOST_NONKL> TestNonKestrelDriver;
typedef NamedDriver<Driver::DefaultWindowsDorviDriver, DX_CLASS_FIBRE_CHANNEL> TestDorviDriver;
typedef NamedDriver<Driver::DefaultWindowsVarskDriver, DX_CLASS_HOST_SCSI> TestVarskDriver;

// ---- Operating-system object ----------------------------------------------------------

class TestOs : public TestSupport::StandInOs<TestSupport::RealMutex, TestExecutor, TestTimeService>,
               public CcChangeReporter<ChangeReporter::TopologyChange>,
               public CcChangeReporter<ChangeReporter::FwEventChange> {
public:
    using TestSupport::StandInOs<TestSupport::RealMutex, TestExecutor, TestTimeService>::read;
    using TestSupport::StandInOs<TestSupport::RealMutex, TestExecutor, TestTimeService>::write;

    DexmoStatus write(void*, SystemEVRequestStruct& record) override {
        std::lock_guard<std::mutex> hold(g_handlerLog.lock);
        g_handlerLog.romSubCodes.push_back(record.subCode);
        record.request->size = 5;
        return kDXSInfoNoErr;
    }

    DexmoStatus read(Hardware::DefaultLogicalDrive*, _DEXMO_DRIVE_INFO& info) override {
        std::strcpy(info.devicePath, "\\\\.\\PhysicalDrive3");
        info.diskNumber = 3;
        return kDXSInfoNoErr;
    }

    DexmoStatus discover(Hardware::DefaultLogicalDrive* drive, std::uint32_t classCode,
                         ManageableDeviceList& children) override {
        // The extent becomes a child of the drive, not of this object, although this object is
        // what answers the enumeration.
        if (classCode == DX_CLASS_DISK_EXTENT) {
            children.push_back(new DiskExtentBinding(ChainRef(new TestDiskExtent(drive->self()))));
        }
        return kDXSInfoNoErr;
    }

    void collectChanges(const ReporterState&, ReporterState& next,
                        std::list<ChangeReporter::TopologyChange>& changes) override {
        // The earlier state is ignored and the whole list is reported again, so one configured
        // name yields one change at every poll.
        ++g_machine.topologyPolls;
        next = ReporterState(new CounterState);
        for (const std::string& name : g_machine.topologyChanges) {
            changes.push_back(ChangeReporter::TopologyChange{name});
        }
    }

    void collectChanges(const ReporterState&, ReporterState& next,
                        std::list<ChangeReporter::FwEventChange>& changes) override {
        ++g_machine.firmwarePolls;
        next = ReporterState(new CounterState);
        for (const std::string& name : g_machine.topologyChanges) {
            // Each change gets a heap block of its own, made with malloc, and no pointer to it is
            // kept here. The names come from topologyChanges too, so one entry there feeds both
            // reporters.
            void* data = std::malloc(512);
            std::memset(data, 0x5A, 512);
            changes.push_back(ChangeReporter::FwEventChange{name, data, 512});
        }
    }
};

// Returns an object even when loading is meant to fail; the success flag is the sole sign of it.
Driver::DefaultWindowsNonKestrel* buildNonKestrel(ChainRef parent, bool& success) {
    success = g_machine.nonKestrelLoads;
    return new TestNonKestrelDriver(parent, "Non-array controller driver");
}

Driver::DefaultWindowsDorviDriver* buildDorvi(ChainRef parent, bool& success) {
    success = true;
    return new TestDorviDriver(parent, "Fibre Channel driver");
}

Driver::DefaultWindowsVarskDriver* buildVarsk(ChainRef parent, bool& success) {
    success = true;
    return new TestVarskDriver(parent, "SAS adapter driver");
}

}  // namespace

std::atomic<int> realMillisPerSecond{250};
std::atomic<bool> answerLate{false};

Machine& machine() { return g_machine; }
ExecutorLog& executorLog() { return g_executorLog; }
HandlerLog& handlerLog() { return g_handlerLog; }
Gate& bmicGate() { return g_bmicGate; }

void Gate::open() {
    std::lock_guard<std::mutex> hold(lock_);
    open_ = true;
    changed_.notify_all();
}

void Gate::close() {
    std::lock_guard<std::mutex> hold(lock_);
    open_ = false;
}

// Passing does not shut the gate again: it stays open for later callers until close is called. A
// thread that has already passed is not affected by a later close.
void Gate::pass() {
    std::unique_lock<std::mutex> hold(lock_);
    changed_.wait(hold, [this] { return open_; });
}

void joinWorkers() {
    // Repeats until the list is empty, because a worker being joined may itself start further
    // workers. The list is swapped out so that the join runs without the lock, which such a worker
    // needs to add its thread.
    for (;;) {
        std::vector<std::thread> workers;
        {
            std::lock_guard<std::mutex> hold(g_workersLock);
            workers.swap(g_workers);
        }
        if (workers.empty()) {
            return;
        }
        for (std::thread& worker : workers) {
            worker.join();
        }
    }
}

void install() {
    TestSupport::installOs<TestOs>();
    Driver::setBackEndConstructors(Driver::BackEndConstructors{
        &TestSupport::loadDriver<Driver::DefaultWindowsCissDriver, TestCissDriver>, &buildNonKestrel, &buildDorvi,
        &buildVarsk});
}

void reset() {
    // Must come first: a handler still waiting at the gate would never end, and joinWorkers would
    // hang.
    g_bmicGate.open();
    realMillisPerSecond = 250;
    answerLate = false;
    DexmoRoot::teardown();
    // Joined before the services object is released and the machine is replaced, since a late
    // worker may still be using both.
    joinWorkers();
    OperatingSystem::releaseInstance();
    setDefaultRequestTimeout(0);
    unsetenv("DEXMO_BYPASS_FIBRE");
    unsetenv("DEXMO_BYPASS_NONKL");
    unsetenv("DEXMO_BYPASS_VARSK");
    g_machine = Machine();
    {
        // The inner scope drops this lock before the handler log's is taken, so the two are not
        // held together.
        std::lock_guard<std::mutex> hold(g_executorLog.lock);
        g_executorLog.timeouts.clear();
    }
    std::lock_guard<std::mutex> hold(g_handlerLog.lock);
    g_handlerLog.lastThread = std::thread::id();
    g_handlerLog.lastSubCode = 0xFFFFFFFFu;
    g_handlerLog.lastDataPointer = nullptr;
    g_handlerLog.lastData.clear();
    g_handlerLog.remoteReadsToFail = 0;
    g_handlerLog.remoteReads = 0;
    g_handlerLog.romSubCodes.clear();
}

void DriverFixture::SetUp() {
    reset();
    install();
    // Filled in after reset, which empties the machine. The two controllers differ on purpose:
    // three drives and a logical drive against a single bare drive.
    g_machine.controllers = {{"ctrl-A", {"ctrl-A/pd0", "ctrl-A/pd1", "ctrl-A/pd2"}, {"ctrl-A/ld0"}, {}},
                             {"ctrl-B", {"ctrl-B/pd0"}, {}, {}}};
}

void DriverFixture::TearDown() {
    reset();
}

}  // namespace StandIn
