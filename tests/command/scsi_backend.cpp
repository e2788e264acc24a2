#include "scsi_backend.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "driver/api/os_interface.h"
#include "driver/api/root.h"
#include "driver/chain/routing.h"
#include "platform/emulator/kestrel/kestrel_controller.h"
#include "platform/win32/clock.h"

namespace ScsiBackEnd {

namespace {

State g_state;

class TestMutex : public OperatingSystem::Mutex {
public:
    void lock() override {}
    void unlock() override {}
};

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
    if (subCode == 2 && request.dataBuffer != nullptr) {
        const std::uint8_t* bytes = static_cast<const std::uint8_t*>(request.dataBuffer);
        sent.data.assign(bytes, bytes + request.dataLength);
    }
    g_state.sent.push_back(sent);

    Reply reply;
    if (g_state.emulated != nullptr) {
        Emulator::ScsiRequest scsi;
        scsi.cdb = cdb;
        scsi.cdbLength = request.cdbLength;
        scsi.direction = subCode == 1 ? Emulator::DataDirection::FromDevice
                         : subCode == 2 ? Emulator::DataDirection::ToDevice
                                        : Emulator::DataDirection::None;
        scsi.data = static_cast<std::uint8_t*>(request.dataBuffer);
        scsi.dataLength = request.dataBuffer != nullptr ? request.dataLength : 0;
        scsi.lun = sent.address;
        const Emulator::ScsiResult result = g_state.emulated->execute(scsi);
        reply.scsiStatus = result.scsiStatus;
        reply.commandStatus = result.commandStatus;
        reply.sense = result.sense;
    } else if (g_state.responder) {
        reply = g_state.responder(sent);
        if (reply.result != kDXSInfoNoErr) {
            return reply.result;
        }
        if (subCode == 1 && request.dataBuffer != nullptr) {
            const std::size_t count = std::min<std::size_t>(reply.data.size(), request.dataLength);
            if (count > 0) {
                std::memcpy(request.dataBuffer, reply.data.data(), count);
            }
        }
    }
    request.scsiStatus = reply.scsiStatus;
    request.commandStatus = reply.commandStatus;
    const std::uint32_t senseBytes = std::min<std::uint32_t>(static_cast<std::uint32_t>(reply.sense.size()),
                                                             request.senseLength);
    if (senseBytes > 0 && request.senseBuffer != nullptr) {
        std::memcpy(request.senseBuffer, reply.sense.data(), senseBytes);
    }
    request.senseLength = senseBytes;
    return kDXSInfoNoErr;
}

class TestHostController : public Hardware::DefaultHostController {
public:
    explicit TestHostController(ChainRef parent) : DefaultHostController(ContextRef(), parent) {}
    DexmoStatus read(void*, _DEXMO_HOST_DEVICE_INFO& info) override
    {
        std::memset(&info, 0, sizeof info);
        info.hostType = 2;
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
    DexmoStatus read(Hardware::DefaultHostController*, std::string& name) override
    {
        name = "ctrl-S";
        return kDXSInfoNoErr;
    }
    DexmoStatus read(Hardware::DefaultHostController*, _DEXMO_OBJECT_INFO& info) override
    {
        info.flags = g_state.objectFlags;
        return kDXSInfoNoErr;
    }
    DexmoStatus write(Hardware::DefaultHostController*, OpenDumbStruct&) override { return kDXSInfoNoErr; }
    DexmoStatus write(Hardware::DefaultHostController*, _DEXMO_REG_NEW_DISK& record) override
    {
        ++g_state.registrations;
        const std::uint8_t* bytes = reinterpret_cast<const std::uint8_t*>(&record);
        g_state.registered.assign(bytes, bytes + sizeof record);
        g_state.registeredAt = Win32Clock::nowMilliseconds();
        return g_state.registrationResult;
    }
    DexmoStatus discover(void*, std::uint32_t classCode, ManageableDeviceList& children) override
    {
        if (classCode == DX_CLASS_HOST_CONTROLLER) {
            children.push_back(new HostControllerBinding(ChainRef(new TestHostController(self()))));
        }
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
    success = false;
    return new AbsentDriver<Driver::DefaultWindowsVarskDriver>(parent);
}

void reset()
{
    DexmoRoot::teardown();
    OperatingSystem::releaseInstance();
    g_state = State();
}

}  // namespace

State& state() { return g_state; }

std::vector<std::uint8_t> sense(std::uint8_t key, std::uint8_t asc, std::uint8_t ascq)
{
    std::vector<std::uint8_t> bytes(18, 0);
    bytes[0] = 0x70;
    bytes[2] = key;
    bytes[7] = 10;
    bytes[12] = asc;
    bytes[13] = ascq;
    return bytes;
}

std::string hex(const std::vector<std::uint8_t>& bytes)
{
    std::string text;
    char part[4];
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        std::snprintf(part, sizeof part, i == 0 ? "%02x" : " %02x", bytes[i]);
        text += part;
    }
    return text;
}

void Fixture::SetUp()
{
    reset();
    Win32Clock::useVirtualTime(true);
    std::uint32_t on = 1;
    DexmoRescanSwitch(1, &on, 1);
    OperatingSystem::setOsConstructors(&buildIa64, &buildDefault);
    Driver::setBackEndConstructors(Driver::BackEndConstructors{&buildCiss, &buildNonKestrel, &buildDorvi, &buildVarsk});
    ASSERT_EQ(DexmoOpen(), kDXSInfoNoErr);
    DexmoHandle classHandle = nullptr;
    ASSERT_EQ(DexmoOpenClass(nullptr, DX_CLASS_HOST_ARRAY, &classHandle, 0, 0), kDXSInfoNoErr);
    ASSERT_EQ(DexmoGetChild(classHandle, DX_CLASS_HOST_CONTROLLER, 0, &handle, 0, 0), kDXSInfoNoErr);
    DexmoClose(classHandle);
    ASSERT_NE(handle, nullptr);
}

void Fixture::TearDown()
{
    std::uint32_t on = 1;
    DexmoRescanSwitch(1, &on, 1);
    reset();
    Win32Clock::useVirtualTime(false);
}

}  // namespace ScsiBackEnd
