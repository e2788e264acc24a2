#include "stand_in_backend.h"

#include <cstring>

#include "driver/api/dexmo_api.h"
#include "driver/api/os_interface.h"
#include "driver/api/root.h"
#include "driver/chain/routing.h"

namespace StandIn {

namespace {

std::vector<Controller> g_controllers;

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

class TestHostController : public Hardware::DefaultHostController {
public:
    TestHostController(ChainRef parent, std::size_t index) : DefaultHostController(ContextRef(), parent), index_(index) {}
    const std::string& name() const { return g_controllers[index_].name; }

    DexmoStatus read(void*, _DEXMO_HOST_DEVICE_INFO& info) override
    {
        info = g_controllers[index_].record;
        return kDXSInfoNoErr;
    }

    DexmoStatus write(void*, BmicRequestStruct& record) override
    {
        const Controller& controller = g_controllers[index_];
        _DEXMO_BMIC_REQUEST& request = *record.request;
        request.scsiStatus = 0;
        request.commandStatus = 0;
        request.senseLength = 0;
        if (record.subCode != 1) {
            return kDXSInfoNoErr;
        }
        std::map<std::uint8_t, std::vector<std::uint8_t>>::const_iterator answer =
            controller.answers.find(request.command);
        if (answer == controller.answers.end()) {
            request.commandStatus = 4;
            return kDXSInfoNoErr;
        }
        std::size_t copied = answer->second.size() < request.dataLength ? answer->second.size() : request.dataLength;
        if (copied > 0) {
            std::memcpy(request.dataBuffer, answer->second.data(), copied);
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
    g_controllers.clear();
}

void Put32(std::vector<std::uint8_t>& bytes, std::size_t offset, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i) {
        bytes[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
}

void PutText(std::vector<std::uint8_t>& bytes, std::size_t offset, const std::string& text)
{
    std::memcpy(bytes.data() + offset, text.data(), text.size());
}

}  // namespace

std::vector<Controller>& controllers() { return g_controllers; }

void SetRecord16(Controller& controller, std::size_t offset, std::uint16_t value)
{
    std::memcpy(reinterpret_cast<std::uint8_t*>(&controller.record) + offset, &value, sizeof value);
}

void SetRecord8(Controller& controller, std::size_t offset, std::uint8_t value)
{
    reinterpret_cast<std::uint8_t*>(&controller.record)[offset] = value;
}

Controller PciController(std::uint32_t subsystemId, std::uint32_t slotForm, std::uint16_t slot)
{
    Controller controller;
    controller.name = "ctrl-" + std::to_string(g_controllers.size());
    std::uint8_t* bytes = reinterpret_cast<std::uint8_t*>(&controller.record);
    std::memset(bytes, 0, sizeof controller.record);
    controller.record.hostType = 2;
    std::memcpy(bytes + 4, &slotForm, 4);
    for (std::size_t offset = 8; offset < 20; offset += 2) {
        SetRecord16(controller, offset, 255);
    }
    SetRecord16(controller, 8, slot);
    controller.record.pciSubsystemId = subsystemId;
    SetRecord16(controller, 32, 0xFFFF);
    SetRecord8(controller, 34, 255);
    SetRecord8(controller, 35, 255);
    SetRecord8(controller, 36, 255);
    SetRecord16(controller, 616, 255);
    return controller;
}

void AnswerDiscovery(Controller& controller, const std::string& serial, const std::string& cacheSerial,
                     const std::string& firmware)
{
    controller.answers[0x64] = std::vector<std::uint8_t>(512, 0);
    std::vector<std::uint8_t> subsystem(1600, 0);
    Put32(subsystem, 704, 1600);
    PutText(subsystem, 44, serial);
    PutText(subsystem, 76, cacheSerial);
    controller.answers[0x66] = subsystem;
    std::vector<std::uint8_t> identify(512, 0);
    Put32(identify, 196, 512);
    PutText(identify, 5, firmware);
    controller.answers[0x11] = identify;
}

void* ControllerHandle(std::size_t index)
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

void Fixture::SetUp()
{
    reset();
    OperatingSystem::setOsConstructors(&buildIa64, &buildDefault);
    Driver::setBackEndConstructors(Driver::BackEndConstructors{&buildCiss, &buildNonKestrel, &buildDorvi, &buildVarsk});
}

void Fixture::Open()
{
    DexmoRoot::teardown();
    OperatingSystem::releaseInstance();
    ASSERT_EQ(DexmoOpen(), kDXSInfoNoErr);
}

void Fixture::TearDown()
{
    reset();
}

}  // namespace StandIn
