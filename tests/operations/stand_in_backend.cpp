#include "stand_in_backend.h"

#include <cstring>

#include "driver/api/dexmo_api.h"
#include "driver/api/os_interface.h"
#include "driver/api/root.h"
#include "driver/chain/routing.h"
#include "tests/support/request_bytes.h"
#include "tests/support/stand_in_devices.h"
#include "tests/support/stand_in_os.h"

namespace StandIn {

namespace {

std::vector<Controller> g_controllers;

class TestHostController : public TestSupport::NamedHostController {
public:
    using TestSupport::NamedHostController::read;
    using TestSupport::NamedHostController::write;
    TestHostController(ChainRef parent, std::size_t index) : NamedHostController(parent), index_(index) {}
    std::string name() const override { return g_controllers[index_].name; }

    DexmoStatus read(void*, _DEXMO_HOST_DEVICE_INFO& info) override
    {
        info = g_controllers[index_].record;
        return kDXSInfoNoErr;
    }

    // Fills the caller's request in place. The driver-level result is success even when the
    // command has no stored answer: that failure is carried by the status inside the request.
    DexmoStatus write(void*, BmicRequestStruct& record) override
    {
        // A short answer reads as complete here (status 0).
        TestSupport::answerBmic(g_controllers[index_].answers, record.subCode, *record.request, 0);
        return kDXSInfoNoErr;
    }

private:
    // An index stays usable when push_back moves the vector's elements, where a pointer would
    // dangle. The entry must exist for as long as the driver is open.
    std::size_t index_;
};

typedef TestSupport::IndexedArrayDriver<TestHostController, &controllers> TestCissDriver;

void reset()
{
    // Close comes first, because an open host controller still indexes into the vector emptied
    // next.
    TestSupport::closeDriver();
    g_controllers.clear();
}

// The buffer must already reach offset plus the text's length. No NUL is written, so a short text
// ends only at the zero bytes already in the buffer.
void PutText(std::vector<std::uint8_t>& bytes, std::size_t offset, const std::string& text)
{
    std::memcpy(bytes.data() + offset, text.data(), text.size());
}

}  // namespace

std::vector<Controller>& controllers() { return g_controllers; }

void SetRecord16(Controller& controller, std::size_t offset, std::uint16_t value)
{
    // memcpy copes with an unaligned offset and stores the host's byte order; offset + 2 must stay
    // within the record.
    std::memcpy(reinterpret_cast<std::uint8_t*>(&controller.record) + offset, &value, sizeof value);
}

void SetRecord8(Controller& controller, std::size_t offset, std::uint8_t value)
{
    reinterpret_cast<std::uint8_t*>(&controller.record)[offset] = value;
}

Controller PciController(std::uint32_t subsystemId, std::uint32_t slotForm, std::uint16_t slot)
{
    Controller controller;
    // Numbered by the controllers already in the list, so two built before either is added share a
    // name.
    controller.name = "ctrl-" + std::to_string(g_controllers.size());
    std::uint8_t* bytes = reinterpret_cast<std::uint8_t*>(&controller.record);
    std::memset(bytes, 0, sizeof controller.record);
    controller.record.hostType = 2;
    std::memcpy(bytes + 4, &slotForm, 4);
    // Sets the six words at offsets 8 to 18 to 255; the slot must be written afterwards, since it
    // replaces the first of them.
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
    // The value at byte 704 equals the buffer's own size, as does the 512 at byte 196 of the
    // identify answer below; change them together.
    TestSupport::put32(subsystem, 704, 1600);
    PutText(subsystem, 44, serial);
    PutText(subsystem, 76, cacheSerial);
    controller.answers[0x66] = subsystem;
    std::vector<std::uint8_t> identify(512, 0);
    TestSupport::put32(identify, 196, 512);
    PutText(identify, 5, firmware);
    controller.answers[0x11] = identify;
}

void* ControllerHandle(std::size_t index) { return TestSupport::hostControllerHandle(index); }

void Fixture::SetUp()
{
    reset();
    TestSupport::installOs<TestSupport::StandInOs<TestSupport::NoMutex>>();
    Driver::setBackEndConstructors(TestSupport::onlyArrayDriver<TestCissDriver>());
}

void Fixture::Open()
{
    // Closing first lets a test open again after changing the list. A failed ASSERT leaves only
    // this function, so the calling test carries on.
    TestSupport::closeDriver();
    ASSERT_EQ(DexmoOpen(), kDXSInfoNoErr);
}

void Fixture::TearDown()
{
    reset();
}

}  // namespace StandIn
