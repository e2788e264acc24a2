// Enclosure processors on emulated machines, through the real back ends,
// driver interface, command layer and operations: those a local controller
// reports (identity, place, paths and part versions) and the enclosures a
// plain SAS adapter's topology gives, each with its processor. The pairs are
// enabled here as a front end that registers them would; each test runs in
// its own process, so they stay out of every other test.

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "command/bmic/structures.h"
#include "core/operation/operation_registration.h"
#include "core/operation/registration.h"
#include "dictionary/structure_dictionary.h"
#include "operations/discover/discover_storage_enclosure.h"
#include "platform/windows/varsk/varsk_driver.h"
#include "tests/support/controller_requests.h"
#include "tests/support/periphery_fixture.h"

using namespace OperationsTest;
using nlohmann::json;

namespace {

const char* const kController = "ATTR_VALUE_TYPE_ARRAY_CONTROLLER";

class SepDiscoveryTest : public TestSupport::PeripheryFixture {
protected:
    Driver::BackEndConstructors BackEnds() const override
    {
        return Driver::BackEndConstructors{&Driver::buildWindowsCissDriver, nullptr, nullptr,
                                           &Driver::buildWindowsVarskDriver};
    }

    void SetUp() override
    {
        PeripheryFixture::SetUp();
        Enable({{"ATTR_VALUE_TYPE_MOD_ROOT", "OPERATION_DISCOVER_ARRAY_CONTROLLERS"},
                {kController, "OPERATION_READ_ARRAY_CONTROLLER_INFO"}});
    }

    // The SCSI operation codes sent to addresses other than the controller's.
    std::vector<std::string> DeviceOpcodes() const
    {
        std::vector<std::string> opcodes;
        for (const TestSupport::DeviceCommand& command : TestSupport::DeviceCommandsSince(ReadMachine()["commandLog"], 0)) {
            char hex[3];
            std::snprintf(hex, sizeof hex, "%02X", command.cdb[0]);
            // The drives' own readiness checks are not the processors'.
            if (command.cdb[0] != 0x00) {
                opcodes.push_back(hex);
            }
        }
        return opcodes;
    }
};

std::vector<Common::shared_ptr<Core::Device>> OfType(const Common::shared_ptr<Core::Device>& device,
                                                     const std::string& type)
{
    std::vector<Common::shared_ptr<Core::Device>> found;
    if (Attr(device, "ATTR_NAME_TYPE") == type) {
        found.push_back(device);
    }
    for (const auto& child : Children(device)) {
        for (const auto& below : OfType(child, type)) {
            found.push_back(below);
        }
    }
    return found;
}

std::map<std::string, Common::shared_ptr<Core::Device>> ByNumber(const std::vector<Common::shared_ptr<Core::Device>>& seps)
{
    std::map<std::string, Common::shared_ptr<Core::Device>> numbered;
    for (const auto& sep : seps) {
        numbered[Attr(sep, "ATTR_NAME_DEVICE_NUMBER")] = sep;
    }
    return numbered;
}

void SasController(json& controller)
{
    controller["sas"] = true;
    controller["ports"] = json::array({{{"name", "1I"}}, {{"name", "1E"}, {"external", true}}});
}

void MultiPath(json& controller)
{
    const std::uint32_t at = BmicLayout::FieldOffset("IDENTIFY_CONTROLLER", "dwYetMoreControllerFlags");
    controller["answers"]["0x11"] = json::array({{{"offset", at}, {"hex", "00000210"}}});
}

// ---- Behind a controller -------------------------------------------------------------------------

TEST_F(SepDiscoveryTest, PortBoxIdentityAndOnlyTheControllersBox)
{
    Enable({{kController, "OPERATION_DISCOVER_SEPS"}});
    WriteMachine([](json& m) {
        m["commandLog"] = json::array();
        json& controller = m["controllers"][0];
        SasController(controller);
        const json paths = {{"present", 0x03}, {"active", 1}, {"ports", {"1I", "2I"}}, {"boxes", {1, 2}}};
        controller["enclosureProcessors"] = json::array({
            {{"number", 60}, {"port", "??"}, {"box", 0}, {"wwid", "5001438000000060"}, {"product", "ZX SEP 60"},
             {"revision", "1.40"}, {"paths", paths}},
            {{"number", 61}, {"port", "  "}, {"box", 255}},
            {{"number", 62}, {"port", "1E"}, {"box", 3}},
            {{"number", 63}, {"boxIndex", 7}, {"port", "1E"}, {"box", 4}},
        });
    });
    Refresh();
    auto seps = ByNumber(OfType(root, "ATTR_VALUE_TYPE_SEP"));
    ASSERT_EQ(seps.size(), 3u);  // 63 sits in another box
    const auto controllers = OfType(root, kController);
    ASSERT_EQ(controllers.size(), 1u);
    const auto& a = seps["60"];
    ASSERT_TRUE(a);
    EXPECT_EQ(Attr(a->GetParent(), "ATTR_NAME_UNIQUE_ID"), Attr(controllers[0], "ATTR_NAME_UNIQUE_ID"));
    EXPECT_EQ(Attr(a, "ATTR_NAME_UNIQUE_ID"), Attr(controllers[0], "ATTR_NAME_UNIQUE_ID") + ",S:60");
    EXPECT_EQ(Attr(a, "ATTR_NAME_PORT"), "ATTR_VALUE_PORT_UNKNOWN");
    EXPECT_FALSE(a->HasAttribute("ATTR_NAME_BOX"));
    EXPECT_EQ(Attr(a, "ATTR_NAME_VENDOR_ID"), "ZX");
    EXPECT_EQ(Attr(a, "ATTR_NAME_PRODUCT_ID"), "ZX SEP 60");
    EXPECT_EQ(Attr(a, "ATTR_NAME_FIRMWARE_REVISION"), "1.40");
    EXPECT_EQ(Attr(a, "ATTR_NAME_WWID"), "5001438000000060");
    // The controller does not say it has multiple paths.
    EXPECT_FALSE(a->HasAttribute("ATTR_NAME_ACTIVE_PATH_PORT"));
    EXPECT_FALSE(a->HasAttribute("ATTR_NAME_ACTIVE_PATH_BOX"));
    ASSERT_TRUE(seps["61"]);
    EXPECT_FALSE(seps["61"]->HasAttribute("ATTR_NAME_PORT"));
    EXPECT_FALSE(seps["61"]->HasAttribute("ATTR_NAME_BOX"));
    EXPECT_FALSE(seps["61"]->HasAttribute("ATTR_NAME_FIRMWARE_REVISION"));
    ASSERT_TRUE(seps["62"]);
    EXPECT_EQ(Attr(seps["62"], "ATTR_NAME_PORT"), "1E");
    EXPECT_EQ(Attr(seps["62"], "ATTR_NAME_BOX"), "3");
    // No product of the version lists: nothing was sent to any processor.
    EXPECT_TRUE(DeviceOpcodes().empty());
}

TEST_F(SepDiscoveryTest, ActivePathOnlyWithTheMultiPathFlagAndAPathOfTheEight)
{
    Enable({{kController, "OPERATION_DISCOVER_SEPS"}});
    WriteMachine([](json& m) {
        json& controller = m["controllers"][0];
        SasController(controller);
        MultiPath(controller);
        controller["enclosureProcessors"] = json::array({
            {{"number", 60}, {"paths", {{"present", 0x03}, {"active", 1}, {"ports", {"1I", "2I"}}, {"boxes", {1, 2}}}}},
            {{"number", 61}, {"paths", {{"present", 0xFF}, {"active", 8}}}},
            {{"number", 62}, {"paths", {{"present", 0x01}, {"active", 1}}}},
        });
    });
    Refresh();
    auto seps = ByNumber(OfType(root, "ATTR_VALUE_TYPE_SEP"));
    ASSERT_EQ(seps.size(), 3u);
    EXPECT_EQ(Attr(seps["60"], "ATTR_NAME_ACTIVE_PATH_PORT"), "2I");
    EXPECT_EQ(Attr(seps["60"], "ATTR_NAME_ACTIVE_PATH_BOX"), "2");
    for (const char* number : {"61", "62"}) {
        SCOPED_TRACE(number);
        EXPECT_FALSE(seps[number]->HasAttribute("ATTR_NAME_ACTIVE_PATH_PORT"));
        EXPECT_FALSE(seps[number]->HasAttribute("ATTR_NAME_ACTIVE_PATH_BOX"));
    }
}

TEST_F(SepDiscoveryTest, PartVersionsOfTheTwoEnclosureLists)
{
    Enable({{kController, "OPERATION_DISCOVER_SEPS"}});
    WriteMachine([](json& m) {
        m["commandLog"] = json::array();
        json& controller = m["controllers"][0];
        SasController(controller);
        controller["enclosureProcessors"] = json::array({
            {{"number", 60},
             {"product", "ZX DE-V1 24 SFF"},
             {"components", json::array({{{"kind", 6}, {"version", "1.10"}},
                                         {{"kind", 7}, {"version", "9.99"}},
                                         {{"kind", 0}, {"version", "2.00"}},
                                         {{"kind", 6}, {"version", "1.12"}},
                                         {{"kind", 1}, {"version", "3.00"}, {"tag", 0x11}},
                                         {{"kind", 2}, {"version", "4.00"}}})}},
            {{"number", 61}, {"product", "ZX DE-V2 24 SFF"}, {"enclosureRevision", "1.40"}},
            {{"number", 62}, {"product", "ZX SEP OTHER"}, {"components", json::array({{{"kind", 0}, {"version", "5.00"}}})}},
        });
    });
    Refresh();
    auto seps = ByNumber(OfType(root, "ATTR_VALUE_TYPE_SEP"));
    ASSERT_EQ(seps.size(), 3u);
    const auto& first = seps["60"];
    EXPECT_EQ(Attr(first, "ATTR_NAME_POWER_SUPPLY_VERSION"), "(1) 1.10, (2) 1.12");
    EXPECT_EQ(Attr(first, "ATTR_NAME_SEP_VERSION"), "(1) 2.00");
    // The walk ends at the record whose tag is not 0x10.
    EXPECT_FALSE(first->HasAttribute("ATTR_NAME_BPM_VERSION"));
    EXPECT_FALSE(first->HasAttribute("ATTR_NAME_FCM_VERSION"));
    EXPECT_EQ(Attr(seps["61"], "ATTR_NAME_SEP_VERSION"), "(1) 1.40");
    EXPECT_FALSE(seps["62"]->HasAttribute("ATTR_NAME_SEP_VERSION"));
    // READ BUFFER to the first, the two diagnostic pages to the second, nothing to the third.
    EXPECT_EQ(DeviceOpcodes(), (std::vector<std::string>{"3C", "1C", "1C"}));
}

TEST_F(SepDiscoveryTest, ElementDescriptorVersionsOfTheSecondList)
{
    Enable({{kController, "OPERATION_DISCOVER_SEPS"}});
    WriteMachine([](json& m) {
        json& controller = m["controllers"][0];
        SasController(controller);
        json types = json::array();
        for (int i = 0; i < 7; ++i) {
            types.push_back(json::object());
        }
        types[0]["versions"] = {"9.01", "9.02"};  // drive bays carry no version: skipped, but laid out
        types[3]["versions"] = {"1.10", "1.12"};
        types[6]["overall"] = "2.00";
        types[6]["versions"] = {"7.77"};  // the overall descriptor's version wins
        controller["enclosureProcessors"] = json::array(
            {{{"number", 61}, {"product", "ZX DE-V2 24 SFF"}, {"enclosureRevision", "1.40"}, {"elementTypes", types}}});
    });
    Refresh();
    auto seps = ByNumber(OfType(root, "ATTR_VALUE_TYPE_SEP"));
    ASSERT_EQ(seps.size(), 1u);
    const auto& sep = seps["61"];
    EXPECT_EQ(Attr(sep, "ATTR_NAME_SEP_VERSION"), "(1) 1.40");
    EXPECT_EQ(Attr(sep, "ATTR_NAME_POWER_SUPPLY_VERSION"), "(1) 1.10, (2) 1.12");
    EXPECT_EQ(Attr(sep, "ATTR_NAME_PORT_A_ENCLOSURE_LINK_MODULE_VERSION"), "(1) 2.00");
    // The second port's module takes the first's when it has none.
    EXPECT_EQ(Attr(sep, "ATTR_NAME_PORT_B_ENCLOSURE_LINK_MODULE_VERSION"), "(1) 2.00");
    EXPECT_FALSE(sep->HasAttribute("ATTR_NAME_DRIVE_BAY_VERSION"));
    EXPECT_FALSE(sep->HasAttribute("ATTR_NAME_FAN_MODULE_1_VERSION"));
}

TEST_F(SepDiscoveryTest, AProcessorFieldOutOfItsBoundsIsRefused)
{
    WriteMachine([](json& m) {
        SasController(m["controllers"][0]);
        m["controllers"][0]["enclosureProcessors"] = json::array({{{"number", 60}, {"revision", "1.400"}}});
    });
    Refresh();
    EXPECT_TRUE(OfType(root, kController).empty());
}

// ---- Behind a plain SAS adapter ------------------------------------------------------------------

TEST(EnclosureSerialTest, TheCopyStopsAtTheBufferAndDropsBlanksAtBothEnds)
{
    unsigned char page[255] = {};
    page[1] = 0x80;
    page[3] = 255;  // more than the buffer holds after its header
    for (std::size_t i = 4; i < sizeof page; ++i) {
        page[i] = 'A';
    }
    EXPECT_EQ(std::string(Operations::EnclosureSerialFromPage80(page, sizeof page).c_str()), std::string(251, 'A'));
    const unsigned char blanks[] = {0, 0x80, 0, 9, ' ', '\t', 'S', 'N', '1', '\r', '\n', ' ', 0, 'X'};
    EXPECT_EQ(std::string(Operations::EnclosureSerialFromPage80(blanks, sizeof blanks).c_str()), "SN1");
}

} // namespace
