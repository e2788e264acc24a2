#include "bmic_backend.h"

#include <cstring>

#include "driver/api/os_interface.h"
#include "driver/api/root.h"
#include "driver/chain/routing.h"
#include "emulation/machine/kestrel/kestrel_controller.h"
#include "tests/support/emulated_request.h"
#include "tests/support/request_bytes.h"
#include "tests/support/stand_in_devices.h"
#include "tests/support/stand_in_os.h"

namespace BmicBackEnd {

namespace {

// Live device objects reach their entries here by index. Adding entries is harmless to them, but
// removing one while the driver is open would leave an index pointing at nothing.
std::vector<Controller> g_controllers;
std::vector<Adapter> g_adapters;

typedef TestSupport::NamedDevice<Hardware::DefaultPhysicalDrive> TestPhysicalDrive;
typedef TestSupport::NamedDevice<Hardware::DefaultTapeDrive> TestTapeDrive;

// Holds a copy of its list entry, so a change to the entry after discovery is not seen until the
// disk is discovered again.
class TestLogicalDrive : public TestSupport::NamedDevice<Hardware::DefaultLogicalDrive> {
public:
    TestLogicalDrive(ChainRef parent, std::string name, const LogicalDisk& disk)
        : NamedDevice(parent, std::move(name)), disk_(disk) {}
    using NamedDevice::read;
    // A logical drive answers this itself, whereas for physical and tape drives the host
    // controller answers.
    DexmoStatus read(void*, _DEXMO_BMIC_INFO& info) override
    {
        info.value = disk_.bmicInfo;
        return kDXSInfoNoErr;
    }
    const LogicalDisk& disk() const { return disk_; }

private:
    LogicalDisk disk_;
};

class TestRemoteController : public Hardware::DefaultRemoteController {
public:
    using Hardware::DefaultRemoteController::read;
    TestRemoteController(ChainRef parent, std::string name, const RemoteDevice& remote)
        : DefaultRemoteController(ContextRef(), parent), name_(std::move(name)), remote_(remote) {}
    DexmoStatus read(void*, _DEXMO_REMOTE_DEVICE_INFO& info) override
    {
        std::memset(&info, 0, sizeof info);
        info.peripheralType = remote_.type;
        // Copies no more than the field holds. A shorter identifier leaves zeros behind it from
        // the memset, and one that fills the field has no terminator.
        std::memcpy(info.productId, remote_.productId.data(),
                    remote_.productId.size() < sizeof info.productId ? remote_.productId.size() : sizeof info.productId);
        return kDXSInfoNoErr;
    }
    const std::string& name() const { return name_; }

private:
    std::string name_;
    RemoteDevice remote_;
};

// Keeps an index instead of a reference, because the list may move its entries when a test adds a
// controller. Tests can also change answers and outcomes while the driver is open, and the next
// request sees them.
class TestHostController : public TestSupport::NamedHostController {
public:
    using TestSupport::NamedHostController::read;
    using TestSupport::NamedHostController::write;
    TestHostController(ChainRef parent, std::size_t index) : NamedHostController(parent), index_(index) {}
    std::string name() const override { return g_controllers[index_].name; }

    DexmoStatus read(void*, _DEXMO_HOST_DEVICE_INFO& info) override
    {
        info = TestSupport::hostRecord(g_controllers[index_].name);
        return kDXSInfoNoErr;
    }

    // The class code selects the list to turn into children, named after the controller, such as
    // "ctrl-A/pd0". A class not handled here adds no children and still succeeds.
    DexmoStatus discover(void*, std::uint32_t classCode, ManageableDeviceList& children) override
    {
        const Controller& controller = g_controllers[index_];
        const std::string prefix = controller.name + "/";
        if (classCode == DX_CLASS_PHYSICAL_DISK) {
            for (std::size_t i = 0; i < controller.physicalDrives.size(); ++i) {
                children.push_back(new PhysicalDriveBinding(
                    ChainRef(new TestPhysicalDrive(self(), prefix + "pd" + std::to_string(i), controller.physicalDrives[i]))));
            }
        } else if (classCode == DX_CLASS_TAPE) {
            for (std::size_t i = 0; i < controller.tapes.size(); ++i) {
                children.push_back(new TapeDriveBinding(
                    ChainRef(new TestTapeDrive(self(), prefix + "tape" + std::to_string(i), controller.tapes[i]))));
            }
        } else if (classCode == DX_CLASS_LOGICAL_DISK_LOCAL || classCode == DX_CLASS_LOGICAL_DISK_EXTERNAL ||
                   classCode == DX_CLASS_LOGICAL_DISK) {
            for (std::size_t i = 0; i < controller.logicalDisks.size(); ++i) {
                const LogicalDisk& disk = controller.logicalDisks[i];
                const bool external = disk.drive.external != 0;
                // The local and external classes each skip the other kind, and the general class
                // takes both. The name uses the position in the whole list, so a disk keeps its
                // name whichever class is asked: with a local disk 0 and an external disk 1, the
                // external listing holds just ld1.
                if ((classCode == DX_CLASS_LOGICAL_DISK_LOCAL && external) ||
                    (classCode == DX_CLASS_LOGICAL_DISK_EXTERNAL && !external)) {
                    continue;
                }
                children.push_back(new LogicalDriveBinding(
                    ChainRef(new TestLogicalDrive(self(), prefix + "ld" + std::to_string(i), disk))));
            }
        } else if (classCode == DX_CLASS_REMOTE_DEVICE) {
            for (std::size_t i = 0; i < controller.remotes.size(); ++i) {
                children.push_back(new RemoteControllerBinding(ChainRef(
                    new TestRemoteController(self(), prefix + "remote" + std::to_string(i), controller.remotes[i]))));
            }
        }
        return kDXSInfoNoErr;
    }

    DexmoStatus read(Hardware::DefaultPhysicalDrive* drive, _DEXMO_BMIC_INFO& info) override
    {
        // Relies on the drive having been made by discover above, since the cast result is used
        // directly.
        info.value = dynamic_cast<TestPhysicalDrive*>(drive)->number();
        return kDXSInfoNoErr;
    }

    DexmoStatus read(Hardware::DefaultTapeDrive* tape, _DEXMO_BMIC_INFO& info) override
    {
        info.value = dynamic_cast<TestTapeDrive*>(tape)->number();
        return kDXSInfoNoErr;
    }

    DexmoStatus read(Hardware::DefaultRemoteController* remote, std::string& name) override
    {
        name = dynamic_cast<TestRemoteController*>(remote)->name();
        return kDXSInfoNoErr;
    }

    // The request is recorded before any answer is chosen, so failed attempts count too and a
    // retried command leaves one entry per attempt.
    DexmoStatus write(void*, BmicRequestStruct& record) override
    {
        Controller& controller = g_controllers[index_];
        _DEXMO_BMIC_REQUEST& request = *record.request;
        Sent sent;
        sent.subCode = record.subCode;
        // This length goes into the command block alone; a zero transfer length falls back to the
        // data length. A 2048-byte write thus carries 08 00 in bytes 7 and 8.
        const std::uint32_t length = request.transferLength != 0 ? request.transferLength : request.dataLength;
        sent.cdb = TestSupport::bmicCdb(record.subCode == 1, request.unitNumber, request.blockField, request.command,
                                        length);
        sent.dataLength = request.dataLength;
        sent.timeout = request.timeout;
        // Must be read before the answer is made, because answering overwrites the field with the
        // length returned.
        sent.senseLength = request.senseLength;
        // Sub-code 2 is a write. Its bytes are copied, so a test can inspect them after the
        // caller's buffer is gone.
        if (record.subCode == 2 && request.dataBuffer != nullptr) {
            const std::uint8_t* bytes = static_cast<const std::uint8_t*>(request.dataBuffer);
            sent.data.assign(bytes, bytes + request.dataLength);
        }
        controller.sent.push_back(sent);

        // Returns before the queue is looked at, so outcomes queued on an emulated controller stay
        // unused.
        if (controller.emulated != nullptr) {
            TestSupport::answerFromEmulated(*controller.emulated, sent.cdb.data(), sent.cdb.size(), record.subCode,
                                            request);
            return kDXSInfoNoErr;
        }

        if (!controller.outcomes.empty()) {
            Outcome outcome = controller.outcomes.front();
            controller.outcomes.pop_front();
            // A driver-level failure returns at once and leaves the status and sense fields of the
            // request as the caller set them.
            if (outcome.result != kDXSInfoNoErr) {
                return outcome.result;
            }
            // A queued outcome replaces the stored answer completely: even a default Outcome,
            // which reports success, copies no data into the buffer.
            request.scsiStatus = outcome.scsiStatus;
            request.commandStatus = outcome.commandStatus;
            TestSupport::returnSense(outcome.sense, request.senseBuffer, request.senseLength);
            // Replaces the reported length after the sense bytes are in place, so 18 bytes can be
            // returned with a claimed length of 200. The default of -1 means no override; 0 would
            // be reported as given.
            if (outcome.reportedSenseLength >= 0) {
                request.senseLength = static_cast<std::uint32_t>(outcome.reportedSenseLength);
            }
            return kDXSInfoNoErr;
        }

        // An answer shorter than the read ends as an underrun (status 2).
        TestSupport::answerBmic(controller.answers, record.subCode, request, 2);
        return kDXSInfoNoErr;
    }

private:
    std::size_t index_;
};

// The accessor is a template argument, which works before its definition below because the header
// declares it.
typedef TestSupport::IndexedArrayDriver<TestHostController, &controllers> TestCissDriver;

class TestCsmiDevice : public TestSupport::NamedDevice<Hardware::DefaultCsmiDevice> {
public:
    TestCsmiDevice(ChainRef parent, std::string name, const _DEXMO_CSMI_DEVICE_INFO& record)
        : NamedDevice(parent, std::move(name)), record_(record) {}
    const _DEXMO_CSMI_DEVICE_INFO& record() const { return record_; }

private:
    _DEXMO_CSMI_DEVICE_INFO record_;
};

// Looks its adapter up by index on each call, as the host controller does.
class TestHba : public Hardware::DefaultVarskHba {
public:
    TestHba(ChainRef parent, std::size_t index) : DefaultVarskHba(ContextRef(), parent), index_(index) {}
    const Adapter& adapter() const { return g_adapters[index_]; }

private:
    std::size_t index_;
};

// One driver object answers for three levels, told apart by the type of the first argument: void*
// for the driver itself, then the adapter, then the device behind it. Discovery goes the same way,
// from driver to adapters and from an adapter to its devices.
class TestVarskDriver : public Driver::DefaultWindowsVarskDriver {
public:
    using Driver::DefaultWindowsVarskDriver::read;
    explicit TestVarskDriver(ChainRef parent) : DefaultWindowsVarskDriver(ContextRef(), parent) {}
    DexmoStatus read(void*, ClassTypeStruct& type) override
    {
        type.classType = DX_CLASS_HOST_SCSI;
        return kDXSInfoNoErr;
    }
    DexmoStatus read(void*, std::string& name) override
    {
        name = "SAS adapter driver";
        return kDXSInfoNoErr;
    }
    DexmoStatus discover(Driver::DefaultWindowsVarskDriver*, std::uint32_t classCode,
                         ManageableDeviceList& children) override
    {
        if (classCode == DX_CLASS_HOST_CONTROLLER) {
            for (std::size_t i = 0; i < g_adapters.size(); ++i) {
                children.push_back(new VarskHbaBinding(ChainRef(new TestHba(self(), i))));
            }
        }
        return kDXSInfoNoErr;
    }
    DexmoStatus discover(Hardware::DefaultVarskHba* hba, std::uint32_t classCode,
                         ManageableDeviceList& children) override
    {
        if (classCode == DX_CLASS_CSMI_DEVICE) {
            const Adapter& adapter = dynamic_cast<TestHba*>(hba)->adapter();
            for (std::size_t i = 0; i < adapter.devices.size(); ++i) {
                children.push_back(new CsmiDeviceBinding(ChainRef(
                    new TestCsmiDevice(hba->self(), adapter.name + "/dev" + std::to_string(i), adapter.devices[i]))));
            }
        }
        return kDXSInfoNoErr;
    }
    DexmoStatus read(Hardware::DefaultVarskHba* hba, std::string& name) override
    {
        name = dynamic_cast<TestHba*>(hba)->adapter().name;
        return kDXSInfoNoErr;
    }
    DexmoStatus read(Hardware::DefaultVarskHba* hba, _DEXMO_HOST_DEVICE_INFO& info) override
    {
        const Adapter& adapter = dynamic_cast<TestHba*>(hba)->adapter();
        info = TestSupport::hostRecord(adapter.name);
        // Set after hostRecord, whose result replaces the whole record and would wipe these two
        // fields.
        info.hostType = adapter.hostType;
        info.pciSubsystemId = adapter.subsystemId;
        return kDXSInfoNoErr;
    }
    DexmoStatus read(Hardware::DefaultCsmiDevice* device, _DEXMO_CSMI_DEVICE_INFO& info) override
    {
        info = dynamic_cast<TestCsmiDevice*>(device)->record();
        return kDXSInfoNoErr;
    }
};

class TestOs : public TestSupport::StandInOs<TestSupport::NoMutex> {
public:
    using TestSupport::StandInOs<TestSupport::NoMutex>::read;
    DexmoStatus read(Hardware::DefaultLogicalDrive* drive, _DEXMO_DRIVE_INFO& info) override
    {
        const LogicalDisk& disk = dynamic_cast<TestLogicalDrive*>(drive)->disk();
        // The failure leaves info untouched, so a caller has just the returned status to go by.
        if (disk.driveInfoFails) {
            return kDXSErrDriver;
        }
        info = disk.drive;
        return kDXSInfoNoErr;
    }
};

// The adapter driver loads only when the test gave adapters.
Driver::DefaultWindowsVarskDriver* buildVarsk(ChainRef parent, bool& success)
{
    // Looked at when the core builds its back ends, so adapters added after the fixture has opened
    // the driver take effect through reopen().
    success = !g_adapters.empty();
    return new TestVarskDriver(parent);
}

// Closes the driver first, since its objects still index the lists cleared next.
void reset()
{
    TestSupport::closeDriver();
    g_controllers.clear();
    g_adapters.clear();
}

}  // namespace

std::vector<Controller>& controllers() { return g_controllers; }
std::vector<Adapter>& adapters() { return g_adapters; }

// Unlike reset, this keeps both lists. The fixture's handle member is not fetched again here, so a
// test that needs a current one calls controllerHandle.
void reopen()
{
    TestSupport::closeDriver();
    DexmoOpen();
}

// The other bytes are zero, and the offset must leave room for four bytes. With size 8, offset 4
// and value 258 the result is 00 00 00 00 02 01 00 00.
std::vector<std::uint8_t> answerWithLength(std::size_t size, std::size_t offset, std::uint32_t value)
{
    std::vector<std::uint8_t> bytes(size, 0);
    TestSupport::put32(bytes, offset, value);
    return bytes;
}

DexmoHandle controllerHandle(std::size_t index) { return TestSupport::hostControllerHandle(index); }

std::string hex(const std::array<std::uint8_t, 10>& cdb) { return TestSupport::hex(cdb); }

// Starts with a reset so that entries left in the lists cannot leak into this test. The handle
// comes last, because controllers can be looked up only once the driver is open.
void Fixture::SetUp()
{
    reset();
    TestSupport::installOs<TestOs>();
    // The non-array and fibre drivers never load.
    Driver::BackEndConstructors constructors = TestSupport::onlyArrayDriver<TestCissDriver>();
    // Replaces this one constructor in the set that onlyArrayDriver returned; the others stay as
    // it made them.
    constructors.varsk = &buildVarsk;
    Driver::setBackEndConstructors(constructors);
    Controller first;
    first.name = "ctrl-A";
    g_controllers.push_back(first);
    ASSERT_EQ(DexmoOpen(), kDXSInfoNoErr);
    handle = controllerHandle(0);
    ASSERT_NE(handle, nullptr);
}

void Fixture::TearDown()
{
    reset();
}

}  // namespace BmicBackEnd
