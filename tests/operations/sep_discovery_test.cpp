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
#include "operations/discover/discover_sep.h"
#include "operations/discover/discover_storage_enclosure.h"
#include "operations/write/controller/allowed_controller_discovery.h"
#include "operations/write/firmware/sep_flash.h"
#include "emulation/machine/firmware_image.h"
#include "platform/windows/varsk/varsk_driver.h"
#include "schema/catalogue/hardware_ids.h"
#include "tests/support/controller_requests.h"
#include "tests/support/periphery_fixture.h"
#include "tests/support/sep_flash_support.h"

namespace SepDiscoveryTestFile {

using namespace OperationsTest;
using nlohmann::json;
using TestSupport::OfType;

namespace {

const char* const kController = "ATTR_VALUE_TYPE_ARRAY_CONTROLLER";

// Holds what the tests below share: the back ends, the pairs that find and read a local
// controller, and the device-command log reader. The pair that discovers processors is not among
// them; a test that wants processors behind the controller enables it before its Refresh, and the
// bounds test does without it.
class SepDiscoveryTest : public TestSupport::PeripheryFixture {
protected:
    Driver::BackEndConstructors BackEnds() const override
    {
        // The constructors are matched by position, so the null entries must stay to keep the last
        // one in its own slot.
        return Driver::BackEndConstructors{&Driver::buildWindowsCissDriver, nullptr, nullptr,
                                           &Driver::buildWindowsVarskDriver};
    }

    // A derived fixture calls this first and then adds its own pairs to the ones enabled here.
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
        // Reads the log from its first entry, so a test that judges the result empties commandLog
        // when it writes the machine; otherwise earlier commands would be counted too.
        for (const TestSupport::DeviceCommand& command : TestSupport::DeviceCommandsSince(ReadMachine()["commandLog"], 0)) {
            char hex[3];
            std::snprintf(hex, sizeof hex, "%02X", command.cdb[0]);
            // The drives' own readiness checks are not the processors'.
            if (command.cdb[0] != 0x00) {
                // Kept as two upper-case digits in the order sent, so a test can compare a whole
                // sequence: 0x3C becomes "3C", and the three-byte buffer is just large enough for
                // it and the terminator.
                opcodes.push_back(hex);
            }
        }
        return opcodes;
    }
};

// Keys the processors by device number as text. Two with the same number would collapse into one
// entry, so the size checks in the tests also prove the numbers distinct. Indexing the map with a
// number that was not found adds a null pointer, which is why tests check the entry or the size
// before using it.
std::map<std::string, Common::shared_ptr<Core::Device>> ByNumber(const std::vector<Common::shared_ptr<Core::Device>>& seps)
{
    std::map<std::string, Common::shared_ptr<Core::Device>> numbered;
    for (const auto& sep : seps) {
        numbered[Attr(sep, "ATTR_NAME_DEVICE_NUMBER")] = sep;
    }
    return numbered;
}

// Replaces the port list outright: one internal port, 1I, and one external, 1E. The processors and
// enclosures in the tests refer to these names.
void SasController(json& controller)
{
    controller["sas"] = true;
    controller["ports"] = json::array({{{"name", "1I"}}, {{"name", "1E"}, {"external", true}}});
}

void MultiPath(json& controller)
{
    // The offset comes from the structure dictionary, so the patch follows the field if the layout
    // moves. Four bytes are laid over the emulated answer to command 0x11, and any patch set
    // earlier for that command is replaced.
    const std::uint32_t at = BmicLayout::FieldOffset("IDENTIFY_CONTROLLER", "dwYetMoreControllerFlags");
    controller["answers"]["0x11"] = json::array({{{"offset", at}, {"hex", "00000210"}}});
}

// ---- Behind a controller -------------------------------------------------------------------------

TEST_F(SepDiscoveryTest, PortBoxIdentityAndOnlyTheControllersBox)
{
    // Enabled before Refresh, because the discovery that builds the tree runs there.
    Enable({{kController, "OPERATION_DISCOVER_SEPS"}});
    WriteMachine([](json& m) {
        m["commandLog"] = json::array();
        json& controller = m["controllers"][0];
        SasController(controller);
        // Two paths are present and the second is active, so there is something to publish. The
        // checks on the active path further down therefore fail if the flag of the controller is
        // ignored.
        const json paths = {{"present", 0x03}, {"active", 1}, {"ports", {"1I", "2I"}}, {"boxes", {1, 2}}};
        // One entry per way of placing a processor: 60 has an unreadable port name and box 0, 61 a
        // blank port and box 255, 62 an ordinary port and box, and 63 an ordinary port and box but
        // a different box index.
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
    // The processor hangs directly below the controller here, with no enclosure between them.
    EXPECT_EQ(Attr(a->GetParent(), "ATTR_NAME_UNIQUE_ID"), Attr(controllers[0], "ATTR_NAME_UNIQUE_ID"));
    // The identity is the controller's own, then ",S:" and the device number, so it stays unique
    // when two controllers have a processor of the same number.
    EXPECT_EQ(Attr(a, "ATTR_NAME_UNIQUE_ID"), Attr(controllers[0], "ATTR_NAME_UNIQUE_ID") + ",S:60");
    // An unreadable port name is still published, as unknown, while the blank one of 61 leaves the
    // attribute out. Box 0 and box 255 both count as no box.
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
    // The entry for 61 gives no revision, and a missing one must leave the attribute out rather
    // than publish an empty text.
    EXPECT_FALSE(seps["61"]->HasAttribute("ATTR_NAME_FIRMWARE_REVISION"));
    ASSERT_TRUE(seps["62"]);
    EXPECT_EQ(Attr(seps["62"], "ATTR_NAME_PORT"), "1E");
    EXPECT_EQ(Attr(seps["62"], "ATTR_NAME_BOX"), "3");
    // No product of the version lists: nothing was sent to any processor.
    EXPECT_TRUE(DeviceOpcodes().empty());
}

// The active path is an index from 0 into eight entries. Processor 60 has paths 0 and 1 present
// and 1 active, which gives the second port and box, 2I and 2. For 61 the index 8 lies past the
// last entry although the mask 0xFF marks eight paths present. For 62 the index 1 is in range, but
// the mask 0x01 marks path 0 alone.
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
    // Both processors must still be found; a bad active path costs them these two attributes and
    // nothing else.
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
        // Emptied so that the opcode sequence checked at the end holds nothing from before this
        // discovery.
        m["commandLog"] = json::array();
        json& controller = m["controllers"][0];
        SasController(controller);
        // The product text decides how versions are asked for: 60 through component records, 61
        // through diagnostic pages, and 62 not at all. In the records of 60, kind 6 appears twice
        // with others between, and the fifth record carries a different tag, so the sixth must not
        // be reached.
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
    // The number in brackets counts within one kind, not over the records: 1.10 is the first
    // record and 1.12 the fourth, yet they come out as (1) and (2).
    EXPECT_EQ(Attr(first, "ATTR_NAME_POWER_SUPPLY_VERSION"), "(1) 1.10, (2) 1.12");
    EXPECT_EQ(Attr(first, "ATTR_NAME_SEP_VERSION"), "(1) 2.00");
    // The walk ends at the record whose tag is not 0x10.
    EXPECT_FALSE(first->HasAttribute("ATTR_NAME_BPM_VERSION"));
    EXPECT_FALSE(first->HasAttribute("ATTR_NAME_FCM_VERSION"));
    // With no element types described, the enclosure revision alone supplies the version, written
    // in the same numbered form.
    EXPECT_EQ(Attr(seps["61"], "ATTR_NAME_SEP_VERSION"), "(1) 1.40");
    // This processor does have a component record of kind 0, so the missing attribute shows that
    // the product gate held, not that there was nothing to read.
    EXPECT_FALSE(seps["62"]->HasAttribute("ATTR_NAME_SEP_VERSION"));
    // READ BUFFER to the first, the two diagnostic pages to the second, nothing to the third.
    EXPECT_EQ(DeviceOpcodes(), (std::vector<std::string>{"3C", "1C", "1C"}));
}

// Versions here come from element descriptors, told apart by the position of their type in the
// list: position 3 feeds the power supplies and position 6 the link modules. The enclosure
// revision still supplies the processor's own version beside them.
TEST_F(SepDiscoveryTest, ElementDescriptorVersionsOfTheSecondList)
{
    Enable({{kController, "OPERATION_DISCOVER_SEPS"}});
    WriteMachine([](json& m) {
        json& controller = m["controllers"][0];
        SasController(controller);
        json types = json::array();
        // Seven empty types are laid down first so that the ones below can be filled by position;
        // the rest stay without versions.
        for (int i = 0; i < 7; ++i) {
            types.push_back(json::object());
        }
        // The two descriptors of this first type come before those of later types. A reader that
        // skips them without stepping over their bytes would take the later versions from the
        // wrong place.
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
    // The drive bays had versions in the data and must not publish them, while the fan module had
    // none to publish.
    EXPECT_FALSE(sep->HasAttribute("ATTR_NAME_DRIVE_BAY_VERSION"));
    EXPECT_FALSE(sep->HasAttribute("ATTR_NAME_FAN_MODULE_1_VERSION"));
}

// The revision "1.400" has five characters where the other tests give four. The whole machine is
// turned down, so the sign of it is that even the controller is missing from the tree; the
// discovery of processors need not be enabled to see that.
TEST_F(SepDiscoveryTest, AProcessorFieldOutOfItsBoundsIsRefused)
{
    WriteMachine([](json& m) {
        SasController(m["controllers"][0]);
        m["controllers"][0]["enclosureProcessors"] = json::array({{{"number", 60}, {"revision", "1.400"}}});
    });
    Refresh();
    EXPECT_TRUE(OfType(root, kController).empty());
}

// ---- Inside a storage system ---------------------------------------------------------------------

const char* const kEnclosure = "ATTR_VALUE_TYPE_STORAGE_ENCLOSURE";
const char* const kFlash = "OPERATION_WRITE_FLASH_SEP_FIRMWARE";

// A one-controller box cabled to the local controller: a SAS controller of
// two enclosures (buses 0 and 1) and these processors, found as a front end
// that admits the box would.
class SepStorageSystemTest : public SepDiscoveryTest {
protected:
    // The pairs form the chain that discovery walks, from root to storage system to enclosure to
    // processor. The flash pairs are enabled as well, so the refusals in the flash test cannot be
    // put down to a pair left off.
    void SetUp() override
    {
        SepDiscoveryTest::SetUp();
        TestSupport::RegisterSepFlashOperations();
        Enable({{"ATTR_VALUE_TYPE_MOD_ROOT", "OPERATION_DISCOVER_STORAGE_SYSTEMS"},
                {"ATTR_VALUE_TYPE_STORAGE_SYSTEM", "OPERATION_DISCOVER_ARRAY_CONTROLLERS"},
                {"ATTR_VALUE_TYPE_STORAGE_SYSTEM", "OPERATION_DISCOVER_STORAGE_ENCLOSURES"},
                {kEnclosure, "OPERATION_DISCOVER_SEPS"},
                {"ATTR_VALUE_TYPE_STORAGE_SYSTEM", kFlash},
                {"ATTR_VALUE_TYPE_SEP", kFlash},
                {kController, kFlash}});
    }

    // Builds the box from the given processors and leaves the tree refreshed. The order matters:
    // the machine is written, the box and its controller are allowed, the driver is closed, and
    // the tree is discovered last.
    void Box(const json& processors)
    {
        WriteMachine([&](json& m) {
            m["commandLog"] = json::array();
            json controller{{"serialNumber", "ZRNBOXCA"},
                            {"physicalDrives", json::array()},
                            {"enclosures", json::array({{{"port", "1E"}, {"box", 1}, {"serialNumber", "ZRNENC1"}},
                                                        {{"port", "1E"}, {"box", 2}, {"serialNumber", "ZRNENC2"}}})},
                            {"enclosureProcessors", processors}};
            SasController(controller);
            MultiPath(controller);
            // The box is attached to the first local controller, which stays in the tree beside
            // it; the flash test relies on finding both.
            m["controllers"][0]["storageSystem"] =
                json{{"productId", Schema::HardwareIds::ProductChalvornS1},
                     {"chassisSerialNumber", "ZRNBOX0001"},
                     {"controllers", json::array({controller})}};
        });
        // Admits this kind of box and controller by name, on a root of its own, before the tree
        // under test is built. The names must fit the product id given above.
        Perform<Operations::WriteAllowedControllerDiscovery>(
            NewRoot(), {{"ATTR_NAME_MASK_TYPE", "ATTR_VALUE_MASK_TYPE_ENABLED"},
                        {"ATTR_NAME_STORAGE_SYSTEM_NAME", "ATTR_VALUE_STORAGE_SYSTEM_NAME_CHALVORN_SAS_SFF"},
                        {"ATTR_NAME_CONTROLLER_NAME", "ATTR_VALUE_CONTROLLER_NAME_CHALVORN_SAS"}});
        // Makes Refresh start with a newly opened driver instead of the one in use before the box
        // was allowed.
        TestSupport::closeDriver();
        Refresh();
    }

    // The box's enclosures by serial number.
    std::map<std::string, Common::shared_ptr<Core::Device>> Enclosures()
    {
        // Searches below storage systems rather than from the root, so an enclosure of the local
        // controller would not be mixed in.
        std::map<std::string, Common::shared_ptr<Core::Device>> bySerial;
        for (const auto& system : OfType(root, "ATTR_VALUE_TYPE_STORAGE_SYSTEM")) {
            for (const auto& enclosure : OfType(system, kEnclosure)) {
                bySerial[Attr(enclosure, "ATTR_NAME_SERIAL_NUMBER")] = enclosure;
            }
        }
        return bySerial;
    }
};

// The box number counts from 1 and the box index from 0: the enclosure at box 1 goes with index 0
// and the one at box 2 with index 1. Passing them separately lets a test make them disagree.
json BoxProcessor(int number, int box, int boxIndex)
{
    return {{"number", number}, {"port", "1E"}, {"box", box}, {"boxIndex", boxIndex}};
}

TEST_F(SepStorageSystemTest, EachEnclosureGetsItsOwnBoxsProcessorsThroughTheBoxController)
{
    json first = BoxProcessor(70, 1, 0);
    // The merge keeps the number, port, box and box index set above. The active path leads to box
    // 9, unlike the processor's own box 1, so the checks can tell the two values apart.
    first.update({{"product", Schema::HardwareIds::SepComponentVersionProducts[0]},
                  {"revision", "1.40"},
                  {"wwid", "5001438000000070"},
                  {"components", json::array({{{"kind", 0}, {"version", "2.00"}}})},
                  {"paths", {{"present", 0x03}, {"active", 1}, {"ports", {"1E", "2E"}}, {"boxes", {1, 9}}}}});
    // A processor belongs to an enclosure when both its box and its box index match. The pairs 1
    // and 0, and 2 and 1, do; 72 has the right box with the wrong index, and 73 has a box that no
    // enclosure has.
    Box(json::array({first, BoxProcessor(71, 2, 1),
                     BoxProcessor(72, 2, 5),    // in the second enclosure, but of another box index
                     BoxProcessor(73, 3, 2)}));  // in no enclosure
    auto enclosures = Enclosures();
    ASSERT_EQ(enclosures.size(), 2u);
    struct Case {
        const char* enclosure;
        std::vector<std::string> processors;
    } const cases[] = {{"ZRNENC1", {"70"}}, {"ZRNENC2", {"71"}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.enclosure);
        const auto& enclosure = enclosures[c.enclosure];
        ASSERT_TRUE(enclosure);
        std::vector<std::string> numbers;
        for (const auto& sep : Children(enclosure)) {
            EXPECT_EQ(Attr(sep, "ATTR_NAME_TYPE"), "ATTR_VALUE_TYPE_SEP");
            numbers.push_back(Attr(sep, "ATTR_NAME_DEVICE_NUMBER"));
        }
        // Comparing the whole list catches an extra processor as well as a missing one.
        EXPECT_EQ(numbers, c.processors);
    }
    // Two in the whole tree: 72 and 73 were not hung anywhere else either.
    EXPECT_EQ(OfType(root, "ATTR_VALUE_TYPE_SEP").size(), 2u);
    const auto sep = Children(enclosures["ZRNENC1"]).at(0);
    // Named in the storage system's domain, as the enclosure is.
    EXPECT_EQ(Attr(sep, "ATTR_NAME_UNIQUE_ID"), "SS:ZRNBOX0001,S:70");
    EXPECT_EQ(Attr(sep, "ATTR_NAME_PORT"), "1E");
    EXPECT_EQ(Attr(sep, "ATTR_NAME_BOX"), "1");
    EXPECT_EQ(Attr(sep, "ATTR_NAME_VENDOR_ID"), "ZX");
    EXPECT_EQ(Attr(sep, "ATTR_NAME_PRODUCT_ID"), Schema::HardwareIds::SepComponentVersionProducts[0]);
    EXPECT_EQ(Attr(sep, "ATTR_NAME_FIRMWARE_REVISION"), "1.40");
    EXPECT_EQ(Attr(sep, "ATTR_NAME_WWID"), "5001438000000070");
    EXPECT_EQ(Attr(sep, "ATTR_NAME_ACTIVE_PATH_PORT"), "2E");
    EXPECT_EQ(Attr(sep, "ATTR_NAME_ACTIVE_PATH_BOX"), "9");
    // Known by number only, the processor has no address of its own: its
    // part versions are asked of nobody.
    EXPECT_FALSE(sep->HasAttribute("ATTR_NAME_SEP_VERSION"));
    // The product is one whose versions would be asked for, so the absence of these opcodes comes
    // from the missing address and not from the product. The log was emptied in Box, so it covers
    // the entire discovery.
    for (const std::string& opcode : DeviceOpcodes()) {
        EXPECT_NE(opcode, "3C");
        EXPECT_NE(opcode, "1C");
    }
}

// Runs the discovery again on an enclosure already found, once for each of its two requests
// failing. A failed bus sense counts as finding nothing and still succeeds, while a failed
// identification is passed on as an error.
TEST_F(SepStorageSystemTest, AFailedBusSenseFindsNoneAndAFailedIdentifyFailsTheEnclosure)
{
    Box(json::array({BoxProcessor(70, 1, 0)}));
    // Copies the pointer out of the temporary map, so the enclosure stays usable after the map is
    // gone.
    const auto enclosure = Enclosures()["ZRNENC1"];
    ASSERT_TRUE(enclosure);
    // Shows that the discovery finds a processor when nothing fails; without this the empty
    // results below would prove little.
    ASSERT_EQ(Children(enclosure).size(), 1u);
    struct Case {
        const char* name;
        json fault;
        const char* status;
    } const cases[] = {
        {"bus sense", {{"error", 31}, {"times", 1}}, "ATTR_VALUE_STATUS_SUCCESS"},
        // The sender's failure of the identification is the result.
        {"identify", {{"vanish", true}, {"after", 1}}, "ATTR_VALUE_STATUS_COMMUNICATION_ERROR"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears what an earlier run left, so that an empty enclosure afterwards speaks for the
        // run under test.
        for (const auto& child : Children(enclosure)) {
            enclosure->RemoveDevice(child);
        }
        // Replaces the list of faults, so one case does not carry its fault into the next.
        EditMachine([&](json& m) { m["faults"] = json::array({c.fault}); });
        EXPECT_EQ(Status(Perform<Operations::DiscoverSEP>(enclosure)), c.status);
        EXPECT_TRUE(Children(enclosure).empty());
    }
}

TEST_F(SepStorageSystemTest, NeitherTheBoxNorItsProcessorsOfferTheFlashAndARequestForOneSendsNothing)
{
    // A product and revision that would qualify behind a local controller.
    json processor = BoxProcessor(70, 1, 0);
    processor.update({{"product", Schema::HardwareIds::FlashDenseD1}, {"revision", "0.05"}});
    Box(json::array({processor}));
    const auto systems = OfType(root, "ATTR_VALUE_TYPE_STORAGE_SYSTEM");
    const auto seps = OfType(root, "ATTR_VALUE_TYPE_SEP");
    ASSERT_EQ(systems.size(), 1u);
    ASSERT_EQ(seps.size(), 1u);
    // The operation is known for this type and enabled, so the reason given here is the filter's
    // own judgement of the processor.
    EXPECT_EQ(TestSupport::UnavailableReason(seps[0], kFlash), "ATTR_VALUE_UNAVAILABLE_REASON_SEP_NOT_FLASHABLE");
    // No flash is registered for a storage system; its filter answers for it all the same.
    const Core::FilterReturn system = WriteFlashSEPFirmwareFilter().Apply(systems[0]);
    EXPECT_FALSE(system.IsAvailable());
    EXPECT_EQ(text(system.GetAttributeString("ATTR_NAME_UNAVAILABLE_REASON")),
              "ATTR_VALUE_UNAVAILABLE_REASON_NOT_APPLICABLE");

    // Taken after discovery and the filters, so whatever they sent is already counted. The log is
    // compared by length and taken out, leaving the rest of the machine to be compared as a whole.
    json before = ReadMachine();
    const std::size_t logged = before["commandLog"].size();
    before.erase("commandLog");
    // The image is for the same product and has a later revision, 0.07 against 0.05, so a mismatch
    // of product or an older version cannot explain the refusals.
    const std::vector<std::uint8_t> image = Emulator::buildFirmwareImage(
        Emulator::FirmwareKind::EnclosureProcessor, Schema::HardwareIds::FlashDenseD1, "0.07", 5000, true);
    const std::string uniqueId = Attr(seps[0], "ATTR_NAME_UNIQUE_ID");
    // The local controller's run finds no such processor below it.
    EXPECT_EQ(Status(TestSupport::Flash<Operations::WriteFlashSEPFirmware>(
                  OfType(root, kController).at(0), image, {{"ATTR_NAME_UNIQUE_ID", uniqueId}})),
              "ATTR_VALUE_STATUS_ARGUMENT_INVALID");
    // Asked of the processor itself, the flash and the activation fail naming it.
    for (const Core::OperationReturn& result :
         {TestSupport::Flash<Operations::WriteFlashSEPFirmware>(seps[0], image, {}),
          Perform<Operations::WriteResetSEP>(seps[0])}) {
        // Both requests have run by the time the first result is checked, since the list is built
        // before the loop starts.
        EXPECT_EQ(Status(result), "ATTR_VALUE_STATUS_FAILURE");
        EXPECT_EQ(text(result.GetAttributeString("ATTR_NAME_UNIQUE_ID")), uniqueId);
    }
    json after = ReadMachine();
    // An unchanged length means that none of the three requests reached a device, not even to read
    // something.
    EXPECT_EQ(after["commandLog"].size(), logged);
    after.erase("commandLog");
    // With the log set aside, equality covers the processor's revision too, which must still be
    // 0.05.
    EXPECT_EQ(after, before);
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
    // The page claims 255 bytes of serial number, but the 255-byte buffer has a 4-byte header,
    // which leaves 255 - 4 = 251 to copy.
    EXPECT_EQ(std::string(Operations::EnclosureSerialFromPage80(page, sizeof page).c_str()), std::string(251, 'A'));
    // The length 9 covers the bytes from index 4 to 12, that is the blank and tab, "SN1", the line
    // end, a blank and a zero. The X at index 13 lies outside it and must not appear.
    const unsigned char blanks[] = {0, 0x80, 0, 9, ' ', '\t', 'S', 'N', '1', '\r', '\n', ' ', 0, 'X'};
    EXPECT_EQ(std::string(Operations::EnclosureSerialFromPage80(blanks, sizeof blanks).c_str()), "SN1");
}

} // namespace

}  // namespace SepDiscoveryTestFile
