// Controller discovery against the emulated machine, through the real
// array-controller back end, driver interface and command layer.

#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "driver/api/dexmo_api.h"
#include "driver/api/root.h"
#include "operations/write/controller/allowed_controller_discovery.h"
#include "operations_test_support.h"
#include "schema/catalogue/hardware_ids.h"
#include "tests/support/emulated_machine_fixture.h"

namespace EmulatedDiscoveryTestFile {

using namespace OperationsTest;
using nlohmann::json;

namespace {

// Adds nothing to the fixture; it gives these tests their own suite name.
class EmulatedDiscoveryTest : public TestSupport::EmulatedMachineFixture {};

// Expects exactly one controller from the unmodified machine description. The size assertion comes
// first because found[0] would be invalid on an empty result.
TEST_F(EmulatedDiscoveryTest, DefaultMachineShowsItsControllerWithKeyLocationAndDriver)
{
    WriteMachine();
    const std::vector<Common::shared_ptr<Core::Device>> found = Discover();
    ASSERT_EQ(found.size(), 1u);
    const Common::shared_ptr<Core::Device>& controller = found[0];
    const std::string id = text(controller->GetUniqueId());
    // The unique id may carry text ahead of the controller's part, so the comparison starts at the
    // last "AC:". If that marker were absent, substr would throw and fail the test.
    EXPECT_EQ(id.substr(id.rfind("AC:")), "AC:ZRN0000EMU01");
    EXPECT_EQ(Attr(controller, "ATTR_NAME_CONTROLLER_NAME"), Schema::HardwareIds::DefaultEmulatedControllerName);
    EXPECT_EQ(Attr(controller, "ATTR_NAME_LOCATION"), "ATTR_VALUE_LOCATION_LOCAL");
    EXPECT_EQ(Attr(controller, "ATTR_NAME_SLOT"), "1");
    EXPECT_EQ(Attr(controller, "ATTR_NAME_PCI_BUS"), "3");
    EXPECT_EQ(Attr(controller, "ATTR_NAME_DRIVER_NAME"), "VrxCissE");
    EXPECT_EQ(Attr(controller, "ATTR_NAME_DRIVER_VERSION"), "1.0.0.0");
    EXPECT_EQ(Attr(controller, "ATTR_NAME_SUBSYSTEM_ID"),
              std::to_string(Schema::HardwareIds::DefaultEmulatedControllerId));
    // The version text is left open here; the check is that discovery filled it in.
    EXPECT_FALSE(Attr(controller, "ATTR_NAME_FIRMWARE_VERSION").empty());
    EXPECT_FALSE(Attr(root, "ATTR_NAME_DEXMO_VERSION").empty());
    EXPECT_EQ(Status(result), "ATTR_VALUE_STATUS_SUCCESS");
}

// Three controllers are described and two must appear: the one without a serial number is keyed by
// its slot, and the one with an unrecognised subsystem id is dropped. A mask written afterwards
// must then hide both.
TEST_F(EmulatedDiscoveryTest, BlankSerialFallsBackToSlotAndUnknownOrMaskedModelsStayOut)
{
    WriteMachine([](json& m) {
        // Both additions start as full copies of the first controller, so they differ from it just
        // in the fields set here. Each gets its own port and PCI bus to stay a separate device.
        json blank = m["controllers"][0];
        blank["port"] = 1;
        blank["slot"] = 3;
        blank["serialNumber"] = "";
        blank["pci"]["bus"] = 4;
        json unknown = m["controllers"][0];
        unknown["port"] = 2;
        // A filled-in serial number leaves the subsystem id below as the reason for this
        // controller to be left out, not a missing key.
        unknown["serialNumber"] = "ZRNUNKNOWN";
        unknown["pci"]["bus"] = 5;
        unknown["pci"]["subsystemId"] = 0x0F0F;
        m["controllers"].push_back(blank);
        m["controllers"].push_back(unknown);
    });
    std::vector<Common::shared_ptr<Core::Device>> found = Discover();
    ASSERT_EQ(found.size(), 2u);
    std::vector<std::string> keys;
    for (const Common::shared_ptr<Core::Device>& controller : found) {
        const std::string id = text(controller->GetUniqueId());
        // Adding 3 skips the "AC:" marker itself, leaving the bare serial number or slot key.
        keys.push_back(id.substr(id.rfind("AC:") + 3));
    }
    // Vector equality also fixes the order: the original controller comes before the added one.
    EXPECT_EQ(keys, (std::vector<std::string>{"ZRN0000EMU01", "slot_3"}));

    // The mask has to be written before the teardown below, since the last discovery is meant to
    // start afresh and still find it in force.
    Perform<Operations::WriteAllowedControllerDiscovery>(
        NewRoot(), {{"ATTR_NAME_MASK_TYPE", "ATTR_VALUE_MASK_TYPE_ENABLED"},
                    {"ATTR_NAME_CONTROLLER_NAME", "ATTR_VALUE_CONTROLLER_NAME_VOSKEN"}});
    // Both process-wide objects are released so that the next Discover does not go on with the
    // state built before the mask. The expected empty result thus also shows that the setting
    // outlives them.
    DexmoRoot::teardown();
    OperatingSystem::releaseInstance();
    EXPECT_TRUE(Discover().empty());
}

} // namespace

}  // namespace EmulatedDiscoveryTestFile
