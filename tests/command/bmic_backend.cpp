#include "bmic_backend.h"

#include <cstdio>
#include <cstring>

#include "driver/api/os_interface.h"
#include "driver/api/root.h"
#include "driver/chain/routing.h"
#include "platform/emulator/kestrel/kestrel_controller.h"

namespace BmicBackEnd {

namespace {

std::vector<Controller> g_controllers;
std::vector<Adapter> g_adapters;

class TestMutex : public OperatingSystem::Mutex {
public:
    void lock() override {}
    void unlock() override {}
};

// Every call runs on the caller's thread.
class TestExecutor : public OperatingSystem::AsynExecutor {
public:
    int execute(RunFunction run, NoStackArg* argument, bool destroyArgument, std::int32_t) override
    {
        run(argument);
        if (destroyArgument) {
            delete argument;
        }
        return 0;
    }
};

class TestTimeService : public OperatingSystem::TimeService {
public:
    DexmoTimestamp now() override { return DexmoTimestamp{}; }
    std::uint32_t secondsSince(const DexmoTimestamp&) override { return 0; }
    void sleepSeconds(std::int32_t) override {}
};

class TestPhysicalDrive : public Hardware::DefaultPhysicalDrive {
public:
    TestPhysicalDrive(ChainRef parent, std::string name, std::uint32_t bmic)
        : DefaultPhysicalDrive(ContextRef(), parent), name_(std::move(name)), bmic_(bmic) {}
    DexmoStatus read(void*, std::string& name) override
    {
        name = name_;
        return kDXSInfoNoErr;
    }
    std::uint32_t bmic() const { return bmic_; }

private:
    std::string name_;
    std::uint32_t bmic_;
};

class TestTapeDrive : public Hardware::DefaultTapeDrive {
public:
    TestTapeDrive(ChainRef parent, std::string name, std::uint32_t bmic)
        : DefaultTapeDrive(ContextRef(), parent), name_(std::move(name)), bmic_(bmic) {}
    DexmoStatus read(void*, std::string& name) override
    {
        name = name_;
        return kDXSInfoNoErr;
    }
    std::uint32_t bmic() const { return bmic_; }

private:
    std::string name_;
    std::uint32_t bmic_;
};

class TestLogicalDrive : public Hardware::DefaultLogicalDrive {
public:
    TestLogicalDrive(ChainRef parent, std::string name, const LogicalDisk& disk)
        : DefaultLogicalDrive(ContextRef(), parent), name_(std::move(name)), disk_(disk) {}
    DexmoStatus read(void*, std::string& name) override
    {
        name = name_;
        return kDXSInfoNoErr;
    }
    DexmoStatus read(void*, _DEXMO_BMIC_INFO& info) override
    {
        info.value = disk_.bmicInfo;
        return kDXSInfoNoErr;
    }
    const LogicalDisk& disk() const { return disk_; }

private:
    std::string name_;
    LogicalDisk disk_;
};

class TestRemoteController : public Hardware::DefaultRemoteController {
public:
    TestRemoteController(ChainRef parent, std::string name, const RemoteDevice& remote)
        : DefaultRemoteController(ContextRef(), parent), name_(std::move(name)), remote_(remote) {}
    DexmoStatus read(void*, _DEXMO_REMOTE_DEVICE_INFO& info) override
    {
        std::memset(&info, 0, sizeof info);
        info.peripheralType = remote_.type;
        std::memcpy(info.productId, remote_.productId.data(),
                    remote_.productId.size() < sizeof info.productId ? remote_.productId.size() : sizeof info.productId);
        return kDXSInfoNoErr;
    }
    const std::string& name() const { return name_; }

private:
    std::string name_;
    RemoteDevice remote_;
};

class TestHostController : public Hardware::DefaultHostController {
public:
    TestHostController(ChainRef parent, std::size_t index) : DefaultHostController(ContextRef(), parent), index_(index) {}
    const std::string& name() const { return g_controllers[index_].name; }

    DexmoStatus read(void*, _DEXMO_HOST_DEVICE_INFO& info) override
    {
        std::memset(&info, 0, sizeof info);
        info.hostType = 2;
        std::strncpy(info.accessId, g_controllers[index_].name.c_str(), sizeof info.accessId - 1);
        return kDXSInfoNoErr;
    }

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
        info.value = dynamic_cast<TestPhysicalDrive*>(drive)->bmic();
        return kDXSInfoNoErr;
    }

    DexmoStatus read(Hardware::DefaultTapeDrive* tape, _DEXMO_BMIC_INFO& info) override
    {
        info.value = dynamic_cast<TestTapeDrive*>(tape)->bmic();
        return kDXSInfoNoErr;
    }

    DexmoStatus read(Hardware::DefaultRemoteController* remote, std::string& name) override
    {
        name = dynamic_cast<TestRemoteController*>(remote)->name();
        return kDXSInfoNoErr;
    }

    DexmoStatus write(void*, BmicRequestStruct& record) override
    {
        Controller& controller = g_controllers[index_];
        _DEXMO_BMIC_REQUEST& request = *record.request;
        Sent sent;
        sent.subCode = record.subCode;
        const std::uint32_t length = request.transferLength != 0 ? request.transferLength : request.dataLength;
        sent.cdb = {static_cast<std::uint8_t>(record.subCode == 1 ? 0x26 : 0x27),
                    static_cast<std::uint8_t>(request.unitNumber & 0xFF),
                    static_cast<std::uint8_t>(request.blockField >> 24),
                    static_cast<std::uint8_t>(request.blockField >> 16),
                    static_cast<std::uint8_t>(request.blockField >> 8),
                    static_cast<std::uint8_t>(request.blockField),
                    request.command,
                    static_cast<std::uint8_t>((length >> 8) & 0xFF),
                    static_cast<std::uint8_t>(length & 0xFF),
                    static_cast<std::uint8_t>(request.unitNumber >> 8)};
        sent.dataLength = request.dataLength;
        sent.timeout = request.timeout;
        sent.senseLength = request.senseLength;
        if (record.subCode == 2 && request.dataBuffer != nullptr) {
            const std::uint8_t* bytes = static_cast<const std::uint8_t*>(request.dataBuffer);
            sent.data.assign(bytes, bytes + request.dataLength);
        }
        controller.sent.push_back(sent);

        if (controller.emulated != nullptr) {
            Emulator::ScsiRequest scsi;
            scsi.cdb = sent.cdb.data();
            scsi.cdbLength = sent.cdb.size();
            scsi.direction = record.subCode == 1   ? Emulator::DataDirection::FromDevice
                             : record.subCode == 2 ? Emulator::DataDirection::ToDevice
                                                   : Emulator::DataDirection::None;
            scsi.data = static_cast<std::uint8_t*>(request.dataBuffer);
            scsi.dataLength = request.dataBuffer != nullptr ? request.dataLength : 0;
            const Emulator::ScsiResult result = controller.emulated->execute(scsi);
            request.scsiStatus = result.scsiStatus;
            request.commandStatus = result.commandStatus;
            std::uint32_t senseBytes = static_cast<std::uint32_t>(result.sense.size());
            if (senseBytes > request.senseLength) {
                senseBytes = request.senseLength;
            }
            if (senseBytes > 0) {
                std::memcpy(request.senseBuffer, result.sense.data(), senseBytes);
            }
            request.senseLength = senseBytes;
            return kDXSInfoNoErr;
        }

        if (!controller.outcomes.empty()) {
            Outcome outcome = controller.outcomes.front();
            controller.outcomes.pop_front();
            if (outcome.result != kDXSInfoNoErr) {
                return outcome.result;
            }
            request.scsiStatus = outcome.scsiStatus;
            request.commandStatus = outcome.commandStatus;
            const std::uint32_t senseBytes =
                static_cast<std::uint32_t>(outcome.sense.size()) < request.senseLength
                    ? static_cast<std::uint32_t>(outcome.sense.size())
                    : request.senseLength;
            if (senseBytes > 0) {
                std::memcpy(request.senseBuffer, outcome.sense.data(), senseBytes);
            }
            request.senseLength = senseBytes;
            if (outcome.reportedSenseLength >= 0) {
                request.senseLength = static_cast<std::uint32_t>(outcome.reportedSenseLength);
            }
            return kDXSInfoNoErr;
        }

        request.scsiStatus = 0;
        request.commandStatus = 0;
        request.senseLength = 0;
        if (record.subCode == 1) {
            std::map<std::uint8_t, std::vector<std::uint8_t>>::const_iterator answer =
                controller.answers.find(request.command);
            if (answer == controller.answers.end()) {
                request.commandStatus = 4;
                return kDXSInfoNoErr;
            }
            std::uint32_t copied = static_cast<std::uint32_t>(answer->second.size());
            if (copied > request.dataLength) {
                copied = request.dataLength;
            }
            if (copied > 0) {
                std::memcpy(request.dataBuffer, answer->second.data(), copied);
            }
            if (copied < request.dataLength) {
                request.commandStatus = 2;
            }
        }
        return kDXSInfoNoErr;
    }

private:
    std::size_t index_;
};

class TestCissDriver : public Driver::DefaultWindowsCissDriver {
public:
    explicit TestCissDriver(ChainRef parent) : DefaultWindowsCissDriver(ContextRef(), parent) {}
    DexmoStatus read(void*, ClassTypeStruct& type) override
    {
        type.classType = DX_CLASS_HOST_ARRAY;
        return kDXSInfoNoErr;
    }
    DexmoStatus read(void*, std::string& name) override
    {
        name = "Array controller driver";
        return kDXSInfoNoErr;
    }
    DexmoStatus read(Hardware::DefaultHostController* controller, std::string& name) override
    {
        name = dynamic_cast<TestHostController*>(controller)->name();
        return kDXSInfoNoErr;
    }
    DexmoStatus read(Hardware::DefaultHostController*, _DEXMO_OBJECT_INFO& info) override
    {
        info.flags = 7;
        return kDXSInfoNoErr;
    }
    DexmoStatus write(Hardware::DefaultHostController*, OpenDumbStruct&) override { return kDXSInfoNoErr; }
    DexmoStatus discover(void*, std::uint32_t classCode, ManageableDeviceList& children) override
    {
        if (classCode != DX_CLASS_HOST_CONTROLLER) {
            return kDXSInfoNoErr;
        }
        for (std::size_t i = 0; i < g_controllers.size(); ++i) {
            children.push_back(new HostControllerBinding(ChainRef(new TestHostController(self(), i))));
        }
        return kDXSInfoNoErr;
    }
};

class TestCsmiDevice : public Hardware::DefaultCsmiDevice {
public:
    TestCsmiDevice(ChainRef parent, std::string name, const _DEXMO_CSMI_DEVICE_INFO& record)
        : DefaultCsmiDevice(ContextRef(), parent), name_(std::move(name)), record_(record) {}
    DexmoStatus read(void*, std::string& name) override
    {
        name = name_;
        return kDXSInfoNoErr;
    }
    const _DEXMO_CSMI_DEVICE_INFO& record() const { return record_; }

private:
    std::string name_;
    _DEXMO_CSMI_DEVICE_INFO record_;
};

class TestHba : public Hardware::DefaultVarskHba {
public:
    TestHba(ChainRef parent, std::size_t index) : DefaultVarskHba(ContextRef(), parent), index_(index) {}
    const Adapter& adapter() const { return g_adapters[index_]; }

private:
    std::size_t index_;
};

class TestVarskDriver : public Driver::DefaultWindowsVarskDriver {
public:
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
        std::memset(&info, 0, sizeof info);
        info.hostType = adapter.hostType;
        info.pciSubsystemId = adapter.subsystemId;
        std::strncpy(info.accessId, adapter.name.c_str(), sizeof info.accessId - 1);
        return kDXSInfoNoErr;
    }
    DexmoStatus read(Hardware::DefaultCsmiDevice* device, _DEXMO_CSMI_DEVICE_INFO& info) override
    {
        info = dynamic_cast<TestCsmiDevice*>(device)->record();
        return kDXSInfoNoErr;
    }
};

template <class Base>
class AbsentDriver : public Base {
public:
    explicit AbsentDriver(ChainRef parent) : Base(ContextRef(), parent) {}
};

class TestOs : public OperatingSystem::DefaultWindows {
public:
    DexmoStatus read(Hardware::DefaultLogicalDrive* drive, _DEXMO_DRIVE_INFO& info) override
    {
        const LogicalDisk& disk = dynamic_cast<TestLogicalDrive*>(drive)->disk();
        if (disk.driveInfoFails) {
            return kDXSErrDriver;
        }
        info = disk.drive;
        return kDXSInfoNoErr;
    }

    Common::shared_ptr<OperatingSystem::Mutex> createMutex() override
    {
        return Common::shared_ptr<OperatingSystem::Mutex>(new TestMutex);
    }
    Common::shared_ptr<OperatingSystem::AsynExecutor> createAsynExecutor() override
    {
        return Common::shared_ptr<OperatingSystem::AsynExecutor>(new TestExecutor);
    }
    Common::shared_ptr<OperatingSystem::TimeService> createTimeService() override
    {
        return Common::shared_ptr<OperatingSystem::TimeService>(new TestTimeService);
    }
};

OperatingSystem::OsInterface* buildIa64(bool& success)
{
    success = false;
    return new TestOs;
}

OperatingSystem::OsInterface* buildDefault(bool& success)
{
    success = true;
    return new TestOs;
}

Driver::DefaultWindowsCissDriver* buildCiss(ChainRef parent, bool& success)
{
    success = true;
    return new TestCissDriver(parent);
}

// The non-array and fibre drivers never load.
Driver::DefaultWindowsNonKestrel* buildNonKestrel(ChainRef parent, bool& success)
{
    success = false;
    return new AbsentDriver<Driver::DefaultWindowsNonKestrel>(parent);
}

Driver::DefaultWindowsDorviDriver* buildDorvi(ChainRef parent, bool& success)
{
    success = false;
    return new AbsentDriver<Driver::DefaultWindowsDorviDriver>(parent);
}

Driver::DefaultWindowsVarskDriver* buildVarsk(ChainRef parent, bool& success)
{
    success = !g_adapters.empty();
    return new TestVarskDriver(parent);
}

void reset()
{
    DexmoRoot::teardown();
    OperatingSystem::releaseInstance();
    g_controllers.clear();
    g_adapters.clear();
}

}  // namespace

std::vector<Controller>& controllers() { return g_controllers; }
std::vector<Adapter>& adapters() { return g_adapters; }

void reopen()
{
    DexmoRoot::teardown();
    OperatingSystem::releaseInstance();
    DexmoOpen();
}

std::vector<std::uint8_t> answerWithLength(std::size_t size, std::size_t offset, std::uint32_t value)
{
    std::vector<std::uint8_t> bytes(size, 0);
    for (int i = 0; i < 4 && offset + i < size; ++i) {
        bytes[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
    return bytes;
}

DexmoHandle controllerHandle(std::size_t index)
{
    DexmoHandle classHandle = nullptr;
    if (DexmoOpenClass(nullptr, DX_CLASS_HOST_ARRAY, &classHandle, 0, 0) != kDXSInfoNoErr) {
        return nullptr;
    }
    DexmoHandle child = nullptr;
    if (DexmoGetChild(classHandle, DX_CLASS_HOST_CONTROLLER, static_cast<std::uint32_t>(index), &child, 0, 0) !=
        kDXSInfoNoErr) {
        child = nullptr;
    }
    DexmoClose(classHandle);
    return child;
}

std::string hex(const std::array<std::uint8_t, 10>& cdb)
{
    std::string text;
    char part[4];
    for (std::size_t i = 0; i < cdb.size(); ++i) {
        std::snprintf(part, sizeof part, i == 0 ? "%02x" : " %02x", cdb[i]);
        text += part;
    }
    return text;
}

void Fixture::SetUp()
{
    reset();
    OperatingSystem::setOsConstructors(&buildIa64, &buildDefault);
    Driver::setBackEndConstructors(Driver::BackEndConstructors{&buildCiss, &buildNonKestrel, &buildDorvi, &buildVarsk});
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
