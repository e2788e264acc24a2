// Storage-enclosure discovery: enclosure health from the alarm bytes, and
// the enclosures a stand-in controller's bus probes find.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "dictionary/structure_table.h"
#include "operations/discover/discover_array_controller.h"
#include "operations/discover/discover_storage_enclosure.h"
#include "operations_test_support.h"
#include "schema/catalogue/hardware_ids.h"
#include "schema/enclosure/enclosure_devices.h"
#include "stand_in_backend.h"

namespace DiscoverStorageEnclosureTestFile {

using namespace OperationsTest;

namespace {

TEST(EnclosureHealth, AlarmBitsAndOneCriticalFirstPrecedence)
{
    struct Case {
        std::uint8_t alarm, temperature, valid;
        const char* fan;
        const char* power;
        const char* temp;
        const char* status;
    };
    // In these rows a reading appears only when its valid bit is set: 0x01 for the fan, 0x02 for
    // the temperature, 0x08 for power redundancy. So 0x09 leaves the temperature empty, while 0x0B
    // fills all three. Lacking redundancy alone still gives OK, a temperature warning gives
    // degraded, and one critical reading decides the result.
    const std::vector<Case> cases = {
        {0x00, 0x00, 0x00, "", "ATTR_VALUE_POWER_SUPPLY_STATUS_NOT_REDUNDANT", "", "ATTR_VALUE_STATUS_OK"},
        {0x11, 0x02, 0x03, "ATTR_VALUE_FAN_STATUS_DEGRADED", "ATTR_VALUE_POWER_SUPPLY_STATUS_NOT_REDUNDANT",
         "ATTR_VALUE_TEMPERATURE_STATUS_CRITICAL_CONDITION", "ATTR_VALUE_STATUS_CRITICAL"},
        {0x09, 0x00, 0x09, "ATTR_VALUE_FAN_STATUS_FAILURE", "ATTR_VALUE_POWER_SUPPLY_STATUS_REDUNDANT_DEGRADED", "",
         "ATTR_VALUE_STATUS_CRITICAL"},
        {0x00, 0x03, 0x0B, "ATTR_VALUE_FAN_STATUS_OK", "ATTR_VALUE_POWER_SUPPLY_STATUS_REDUNDANT",
         "ATTR_VALUE_TEMPERATURE_STATUS_WARNING_CONDITION", "ATTR_VALUE_STATUS_DEGRADED"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        const Operations::EnclosureHealth health = Operations::ReadEnclosureHealth(c.alarm, c.temperature, c.valid);
        EXPECT_EQ(text(health.fan), c.fan);
        EXPECT_EQ(text(health.powerSupply), c.power);
        EXPECT_EQ(text(health.temperature), c.temp);
        EXPECT_EQ(text(Operations::EnclosureStatus(health)), c.status);
    }
}

class DiscoverStorageEnclosureTest : public StandIn::Fixture {};

TEST_F(DiscoverStorageEnclosureTest, OneEnclosureReachedOnTwoBusesKeepsBothPathsAndAFailedFanIsCritical)
{
    StandIn::Controller controller = StandIn::PciController(Schema::HardwareIds::DefaultEmulatedControllerId, 1, 3);
    StandIn::AnswerDiscovery(controller, "CTRL0001", "", "1234");
    controller.answers[0x11][BmicLayout::FieldOffset("IDENTIFY_CONTROLLER", "bProtocolChipCount")] = 2;
    std::vector<std::uint8_t> bus(1024, 0);
    // The 28 bytes are the inquiry's vendor (8), product (16) and revision (4), which begin at
    // offset 8.
    std::memcpy(bus.data() + 8, "ZENTIQ  NORVEXAL SHELF12 0100", 28);
    bus[BmicLayout::FieldOffset("SENSE_BUS_PARAMETERS", "bInquiryValid")] = 1;
    // The blanks on both sides must be trimmed, as the key expected below is the bare seven
    // characters.
    std::memcpy(bus.data() + BmicLayout::FieldOffset("SENSE_BUS_PARAMETERS", "sChassisSerialNumber"), "  SHELF42  ", 11);
    bus[107] = 0x09;  // failed fan, degraded power supply
    bus[109] = 0x09;
    controller.answers[0x65] = bus;
    StandIn::controllers().push_back(controller);
    Open();
    Common::shared_ptr<Core::Device> root = NewRoot();
    Perform<Operations::DiscoverArrayController>(root);
    ASSERT_EQ(Children(root).size(), 1u);
    Common::shared_ptr<Core::Device> local = Children(root)[0];

    EXPECT_EQ(Status(Perform<Operations::DiscoverStorageEnclosure>(local)), "ATTR_VALUE_STATUS_SUCCESS");
    std::vector<Common::shared_ptr<Core::Device>> enclosures;
    for (const Common::shared_ptr<Core::Device>& child : Children(local)) {
        if (Attr(child, "ATTR_NAME_TYPE") == "ATTR_VALUE_TYPE_STORAGE_ENCLOSURE") {
            enclosures.push_back(child);
        }
    }
    // Four probes (two buses, two box indexes) reach one enclosure.
    ASSERT_EQ(enclosures.size(), 1u);
    Schema::StorageEnclosure* enclosure = dynamic_cast<Schema::StorageEnclosure*>(enclosures[0].get());
    ASSERT_NE(enclosure, nullptr);
    EXPECT_EQ(enclosure->GetKey(), Common::string("SHELF42"));
    // All probes return the same serial number, so they merge under one key while each adds its
    // own bus and box pair.
    EXPECT_EQ(enclosure->GetBusBoxList().size(), 4u);
    EXPECT_EQ(Attr(enclosures[0], "ATTR_NAME_STATUS"), "ATTR_VALUE_STATUS_CRITICAL");
    EXPECT_EQ(Attr(enclosures[0], "ATTR_NAME_LOCATION"), "ATTR_VALUE_LOCATION_INTERNAL");

    // Once the enclosure stops answering it is removed.
    StandIn::controllers()[0].answers.erase(0x65);
    // An unanswered probe means that no enclosure is there, not an error: the run still succeeds,
    // and the object of the first run has to go.
    EXPECT_EQ(Status(Perform<Operations::DiscoverStorageEnclosure>(local)), "ATTR_VALUE_STATUS_SUCCESS");
    for (const Common::shared_ptr<Core::Device>& child : Children(local)) {
        EXPECT_NE(Attr(child, "ATTR_NAME_TYPE"), "ATTR_VALUE_TYPE_STORAGE_ENCLOSURE");
    }
}

} // namespace

}  // namespace DiscoverStorageEnclosureTestFile
