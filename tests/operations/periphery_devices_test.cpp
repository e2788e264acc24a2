// The devices behind a controller and a plain adapter that only a front end
// registering their pairs discovers: tape drives, expanders, the controllers
// of external boxes and the disks of plain adapters, each on an emulated
// machine through the real back ends, driver interface and command layer.
// Each test runs in its own process, so the pairs stay out of every other test.

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/operation/operation_registration.h"
#include "core/operation/registration.h"
#include "command/bmic/structures.h"
#include "dictionary/structure_dictionary.h"
#include "platform/windows/nonkestrel/nonkestrel_driver.h"
#include "tests/support/periphery_fixture.h"

namespace PeripheryDevicesTestFile {

using namespace OperationsTest;
using nlohmann::json;

namespace {

// These type values serve twice: as the device half of the pairs passed to Enable and as the type
// that OfType looks for.
const char* const kRoot = "ATTR_VALUE_TYPE_MOD_ROOT";
const char* const kController = "ATTR_VALUE_TYPE_ARRAY_CONTROLLER";

// Enables the two pairs that the tests below share: finding the array controllers and reading
// their information. Narrower fixtures call this SetUp first and then add the discovery they are
// about, so a pair added here reaches all of them.
class PeripheryDeviceTest : public TestSupport::PeripheryFixture {
protected:

    void SetUp() override
    {
        PeripheryFixture::SetUp();
        Enable({{kRoot, "OPERATION_DISCOVER_ARRAY_CONTROLLERS"}, {kController, "OPERATION_READ_ARRAY_CONTROLLER_INFO"}});
    }

    // The BMIC reads of the command given, as the hex of their block field
    // and of their byte parameter (CDB byte 9), joined by ":".
    std::vector<std::string> BmicBlocks(unsigned command) const
    {
        // Two hex digits and the terminator, enough for a one-byte command. The digits come out in
        // upper case and are compared as text, so the log has to hold upper-case hex too.
        char wanted[3];
        std::snprintf(wanted, sizeof wanted, "%02X", command);
        std::vector<std::string> blocks;
        const json machine = ReadMachine();
        for (const json& entry : machine["commandLog"]) {
            // An entry without an input reads as an empty string and then fails the length test
            // below, so it is passed over instead of throwing.
            const std::string input = entry.value("input", "");
            // The log is hex text, two characters to a byte, so byte n starts at 2 * n. The CDB
            // starts at byte 40: its opcode must be 26 and its byte 6, at input byte 46, the
            // wanted command. The length test comes first because substr throws when it starts
            // past the end, and byte 49 is the last one read.
            if (input.size() >= 2 * 50 && input.substr(2 * 40, 2) == "26" && input.substr(2 * 46, 2) == wanted) {
                // CDB bytes 2 to 5 are the block field, eight digits, and CDB byte 9 is the two
                // digits after the colon.
                blocks.push_back(input.substr(2 * 42, 8) + ":" + input.substr(2 * 49, 2));
            }
        }
        return blocks;
    }
};

// Searches the whole tree below the device, the device itself included. A match is listed before
// the matches beneath it, and siblings keep the order of Children, so the result has a fixed order
// for a given tree and an empty vector means that nothing matched.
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

// ---- Tape drives ---------------------------------------------------------------------------------

class TapeDriveTest : public PeripheryDeviceTest {
protected:
    // Tapes are looked for directly below the controller here; the cage test adds the longer way
    // through enclosure and cage.
    void SetUp() override
    {
        PeripheryDeviceTest::SetUp();
        Enable({{kController, "OPERATION_DISCOVER_TAPE_DRIVES"}});
    }
};

TEST_F(TapeDriveTest, LegacyControllerAsksTheTapeByItsOldIndex)
{
    // Turns the drive at index 5 into a tape and leaves the controller without the sas flag that
    // other tests set. The log is emptied in the same step, so the commands that BmicBlocks finds
    // later were logged after this point.
    WriteMachine([](json& m) {
        json& tape = m["controllers"][0]["physicalDrives"][5];
        tape["type"] = "tape";
        tape["model"] = "ZX TAPE LTO";
        tape["serialNumber"] = "ZRNTAPE0005";
        m["commandLog"] = json::array();
    });
    Refresh();
    const auto tapes = OfType(root, "ATTR_VALUE_TYPE_TAPE_DRIVE");
    ASSERT_EQ(tapes.size(), 1u);
    const auto controllers = OfType(root, kController);
    ASSERT_EQ(controllers.size(), 1u);
    // The identity of a tape is that of its controller with ",TD:" and the drive's index, here 5,
    // behind it.
    EXPECT_EQ(Attr(tapes[0], "ATTR_NAME_UNIQUE_ID"), Attr(controllers[0], "ATTR_NAME_UNIQUE_ID") + ",TD:5");
    // Drive index 133: its low byte at the top of the block, the byte parameter 0.
    const std::vector<std::string> asked = BmicBlocks(0x92);
    // Without this check the loop below would pass with no command logged at all.
    ASSERT_FALSE(asked.empty());
    // The index sent is the drive's own with 128 added: 5 + 128 = 133, which is 0x85, the first
    // byte of the block field.
    for (const std::string& block : asked) {
        EXPECT_EQ(block, "85000000:00");
    }
    EXPECT_EQ(Attr(tapes[0], "ATTR_NAME_SCSI_BUS"), "0");
    EXPECT_EQ(Attr(tapes[0], "ATTR_NAME_SCSI_ID"), "5");
    // A tape on this controller is placed by SCSI bus and ID, so it has no port or box. The cage
    // test below expects the reverse.
    EXPECT_FALSE(tapes[0]->HasAttribute("ATTR_NAME_PORT"));
    EXPECT_FALSE(tapes[0]->HasAttribute("ATTR_NAME_BOX"));
    // The product field of an inquiry is 16 characters wide and the vendor field 8, so "ZX TAPE
    // LTO" keeps five trailing blanks and "ZX" six. The serial number is expected without padding.
    EXPECT_EQ(Attr(tapes[0], "ATTR_NAME_PRODUCT_ID"), "ZX TAPE LTO     ");  // the inquiry pads with blanks
    EXPECT_EQ(Attr(tapes[0], "ATTR_NAME_VENDOR_ID"), "ZX      ");
    EXPECT_EQ(Attr(tapes[0], "ATTR_NAME_SERIAL_NUMBER"), "ZRNTAPE0005");
    EXPECT_EQ(Attr(tapes[0], "ATTR_NAME_KALV_MODE"), "ATTR_VALUE_KALV_MODE_NOT_SUPPORTED");
    EXPECT_EQ(Attr(tapes[0], "ATTR_NAME_STATUS"), "ATTR_VALUE_STATUS_OK");
    EXPECT_FALSE(tapes[0]->HasAttribute("ATTR_NAME_MULTI_DOMAIN_STATUS"));
    // The disks are not tapes.
    EXPECT_TRUE(OfType(root, "ATTR_VALUE_TYPE_PHYSICAL_DRIVE").empty());
}

TEST_F(TapeDriveTest, BootModeFromTheInquiry)
{
    struct Case {
        const char* bootMode;  // nullptr: none
        const char* mode;
        const char* status;
    };
    const Case cases[] = {
        {"enabled", "ATTR_VALUE_KALV_MODE_SUPPORTED_ENABLED", "ATTR_VALUE_STATUS_OK_KALV_MODE"},
        {"disabled", "ATTR_VALUE_KALV_MODE_SUPPORTED_DISABLED", "ATTR_VALUE_STATUS_OK"},
    };
    // The status depends on the mode: an enabled one changes the plain OK to a status of its own,
    // while a disabled one leaves OK as it is.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bootMode);
        WriteMachine([&c](json& m) {
            json& tape = m["controllers"][0]["physicalDrives"][3];
            tape["type"] = "tape";
            tape["bootMode"] = c.bootMode;
        });
        Refresh();
        const auto tapes = OfType(root, "ATTR_VALUE_TYPE_TAPE_DRIVE");
        ASSERT_EQ(tapes.size(), 1u);
        EXPECT_EQ(Attr(tapes[0], "ATTR_NAME_KALV_MODE"), c.mode);
        EXPECT_EQ(Attr(tapes[0], "ATTR_NAME_STATUS"), c.status);
        // Each case needs a tree of its own. Reset goes first because it needs the old pointer;
        // after that the fixture's root is let go before the next machine is written.
        root->Reset();
        root = Common::shared_ptr<Core::Device>();
    }
}

TEST_F(TapeDriveTest, ATapeInACageBayHangsBelowTheCage)
{
    // These pairs lead from the controller to its enclosures, on to their cages and from there to
    // the tapes. SetUp has already enabled the search for tapes on the controller, so both a cage
    // and the controller look for them, and the count of two below also shows that neither tape is
    // reported by both.
    Enable({{kController, "OPERATION_DISCOVER_STORAGE_ENCLOSURES"},
            {"ATTR_VALUE_TYPE_STORAGE_ENCLOSURE", "OPERATION_DISCOVER_DRIVE_CAGES"},
            {"ATTR_VALUE_TYPE_DRIVE_CAGE", "OPERATION_DISCOVER_TAPE_DRIVES"}});
    WriteMachine([](json& m) {
        json& controller = m["controllers"][0];
        controller["sas"] = true;
        controller["ports"] = json::array({{{"name", "1I"}}, {{"name", "2E"}, {"external", true}}});
        // One enclosure of eight bays on the internal port. The drive at index 3 stays in it and
        // is expected in bay 4, since bays count from 1.
        controller["enclosures"] = json::array({{{"port", "1I"}, {"box", 1}, {"bays", 8}}});
        json& inBay = controller["physicalDrives"][3];
        inBay["type"] = "tape";
        inBay["serialNumber"] = "ZRNTAPEBAY4";
        json& outside = controller["physicalDrives"][6];
        outside["type"] = "tape";
        outside["port"] = "2E";
        // Box number 255 stands for no known box: the tape is expected to carry the unknown value
        // instead of the number.
        outside["box"] = 255;
        outside["serialNumber"] = "ZRNTAPEOUT7";
        outside["number"] = 40;  // beyond the cage's sixteen drive numbers
    });
    Refresh();
    const auto tapes = OfType(root, "ATTR_VALUE_TYPE_TAPE_DRIVE");
    ASSERT_EQ(tapes.size(), 2u);
    const auto cages = OfType(root, "ATTR_VALUE_TYPE_DRIVE_CAGE");
    ASSERT_EQ(cages.size(), 1u);
    const auto controllers = OfType(root, kController);
    ASSERT_EQ(controllers.size(), 1u);
    const auto belowCage = Children(cages[0]);
    // Both flags start out false and are set by different tapes, so the test fails if one of the
    // two parents is wrong or if both devices found are the same tape.
    bool inCage = false, onController = false;
    for (const auto& tape : tapes) {
        const std::string serial = Attr(tape, "ATTR_NAME_SERIAL_NUMBER");
        if (serial == "ZRNTAPEBAY4") {
            inCage = Attr(tape->GetParent(), "ATTR_NAME_UNIQUE_ID") == Attr(cages[0], "ATTR_NAME_UNIQUE_ID");
            EXPECT_EQ(Attr(tape, "ATTR_NAME_PORT"), "1I");
            EXPECT_EQ(Attr(tape, "ATTR_NAME_BOX"), "1");
            EXPECT_EQ(Attr(tape, "ATTR_NAME_BAY"), "4");
        } else {
            EXPECT_EQ(serial, "ZRNTAPEOUT7");
            onController = Attr(tape->GetParent(), "ATTR_NAME_UNIQUE_ID") == Attr(controllers[0], "ATTR_NAME_UNIQUE_ID");
            EXPECT_EQ(Attr(tape, "ATTR_NAME_PORT"), "2E");
            EXPECT_EQ(Attr(tape, "ATTR_NAME_BOX"), "ATTR_VALUE_BOX_UNKNOWN");
        }
        // With a port and a box to place it, a tape carries no SCSI bus.
        EXPECT_FALSE(tape->HasAttribute("ATTR_NAME_SCSI_BUS"));
    }
    EXPECT_TRUE(inCage);
    EXPECT_TRUE(onController);
}

TEST_F(TapeDriveTest, OnlyTapeAndOpticalAnswersAreTapes)
{
    // The inquiry's device-information type, top bit ignored: 0x81 a tape,
    // 0x00 a disk.
    for (const unsigned type : {0x81u, 0x00u}) {
        SCOPED_TRACE(type);
        WriteMachine([type](json& m) {
            json& tape = m["controllers"][0]["physicalDrives"][2];
            tape["type"] = "tape";
            // Overrides one byte of the answer to command 0x92 for drive 2, at offset 280. The
            // drive is declared a tape in both rounds, so the difference in the result comes from
            // this byte alone: 0x81 without its top bit is 1, the SCSI type of a tape, and 0x00 is
            // that of a disk.
            m["controllers"][0]["answers"]["0x92/2"] = json::array({{{"offset", 280}, {"hex", type == 0x81 ? "81" : "00"}}});
        });
        Refresh();
        EXPECT_EQ(OfType(root, "ATTR_VALUE_TYPE_TAPE_DRIVE").size(), type == 0x81 ? 1u : 0u);
        root->Reset();
        root = Common::shared_ptr<Core::Device>();
    }
}

// ---- External controllers and expanders --------------------------------------------------------

// A controller of the SAS generation with a port, so that it passes the SAS-features filter.
void SasController(json& controller)
{
    controller["sas"] = true;
    // An internal and an external port, so that tests can place devices on either side.
    controller["ports"] = json::array({{{"name", "1I"}}, {{"name", "1E"}, {"external", true}}});
}

// The identify answer's flags say the controller supports multiple paths.
void MultiPath(json& controller)
{
    // The offset is looked up by field name in the structure dictionary, so the patch follows the
    // layout if the structure changes.
    const std::uint32_t at = BmicLayout::FieldOffset("IDENTIFY_CONTROLLER", "dwYetMoreControllerFlags");
    // The hex is written as the bytes 00 00 02 10 from the field's first byte on, not as a number.
    controller["answers"]["0x11"] = json::array({{{"offset", at}, {"hex", "00000210"}}});
}

// Adds the search for external controllers and a helper that runs a whole discovery for a given
// list of them.
class ExternalControllerTest : public PeripheryDeviceTest {
protected:
    void SetUp() override
    {
        PeripheryDeviceTest::SetUp();
        Enable({{kController, "OPERATION_DISCOVER_EXTERNAL_ARRAY_CONTROLLERS"}});
    }

    // The external controllers found with these entries.
    std::vector<Common::shared_ptr<Core::Device>> Find(const json& externals)
    {
        // A test may call Find several times. The tree of the previous call is reset before the
        // machine changes; on a first call there may be no root yet. Devices returned by an
        // earlier call should not be relied on afterwards.
        if (root) {
            root->Reset();
        }
        WriteMachine([&externals](json& m) {
            SasController(m["controllers"][0]);
            m["controllers"][0]["externalControllers"] = externals;
        });
        Refresh();
        return OfType(root, "ATTR_VALUE_TYPE_EXTERNAL_ARRAY_CONTROLLER");
    }
};

TEST_F(ExternalControllerTest, IdentityPortAndWorldWideId)
{
    // The three entries differ in their port text: question marks become the unknown value, blanks
    // give no attribute at all, and a real name is passed on as it is.
    const auto found = Find(json::array({{{"number", 40}, {"port", "??"}, {"wwid", "123456789ABCDEF0"},
                                          {"vendor", "ZX"}, {"product", "ZX BOX RAID"}, {"firmware", "2.10"}},
                                         {{"number", 41}, {"port", "  "}},
                                         {{"number", 42}, {"port", "1E"}}}));
    ASSERT_EQ(found.size(), 3u);
    const auto controllers = OfType(root, kController);
    ASSERT_EQ(controllers.size(), 1u);
    // Built like the identity of a tape, but with ",EAC:" and the number from the entry, here 40.
    EXPECT_EQ(Attr(found[0], "ATTR_NAME_UNIQUE_ID"), Attr(controllers[0], "ATTR_NAME_UNIQUE_ID") + ",EAC:40");
    EXPECT_EQ(Attr(found[0], "ATTR_NAME_CONTROLLER_PORT"), "ATTR_VALUE_CONTROLLER_PORT_UNKNOWN");
    EXPECT_EQ(Attr(found[0], "ATTR_NAME_WWID"), "123456789ABCDEF0");
    EXPECT_EQ(Attr(found[0], "ATTR_NAME_VENDOR_ID"), "ZX");
    EXPECT_EQ(Attr(found[0], "ATTR_NAME_PRODUCT_ID"), "ZX BOX RAID");
    EXPECT_EQ(Attr(found[0], "ATTR_NAME_FIRMWARE_REVISION"), "2.10");
    EXPECT_FALSE(found[1]->HasAttribute("ATTR_NAME_CONTROLLER_PORT"));
    EXPECT_EQ(Attr(found[2], "ATTR_NAME_CONTROLLER_PORT"), "1E");
    // No identification descriptors: neither address.
    EXPECT_FALSE(found[0]->HasAttribute("ATTR_NAME_TBM_ADDRESS"));
    EXPECT_FALSE(found[0]->HasAttribute("ATTR_NAME_ENCLOSURE_ADDRESS"));
}

TEST_F(ExternalControllerTest, ActivePortOnlyForAPresentPathOfTheEight)
{
    struct Case {
        unsigned present;
        unsigned active;
        const char* port;  // "": none
    };
    const json ports = json::array({"1E", "2E", "3E", "4E", "5E", "6E", "7E", "8E"});
    // "present" is a bit mask of paths and "active" an index into the ports. With 0x03 and 1, bit
    // 1 is set, so ports[1], "2E", is expected; with 0x01 and 1 that bit is clear and there is no
    // port. The indexes 8 and 255 lie past the eight paths even though the mask is full, while
    // 0x80 with 7 covers the last valid one, "8E".
    for (const Case c : {Case{0x03, 1, "2E"}, Case{0x01, 1, ""}, Case{0xFF, 8, ""}, Case{0xFF, 255, ""},
                         Case{0x80, 7, "8E"}}) {
        // Packs both numbers into one label for a failure message: present 0x03 with active 1
        // shows as 3001.
        SCOPED_TRACE(c.present * 1000 + c.active);
        const auto found =
            Find(json::array({{{"number", 40}, {"paths", {{"present", c.present}, {"active", c.active}, {"ports", ports}}}}}));
        ASSERT_EQ(found.size(), 1u);
        if (*c.port == '\0') {
            EXPECT_FALSE(found[0]->HasAttribute("ATTR_NAME_ACTIVE_PORT"));
        } else {
            EXPECT_EQ(Attr(found[0], "ATTR_NAME_ACTIVE_PORT"), c.port);
        }
    }
}

TEST_F(ExternalControllerTest, AddressesFromTheIdentificationPage)
{
    // Sixteen zero bytes followed by 0A 00 00 05, twenty bytes in all; those last four are
    // expected back as the address 10.0.0.5. The second string stops one byte earlier, at
    // nineteen.
    const std::string vendor20 = "00000000000000000000000000000000" "0A000005";
    const std::string vendor19 = "00000000000000000000000000000000" "0A0000";
    // In the SCSI identification page a designator of type 3 is an NAA name and one of type 0 is
    // vendor specific.
    const json oneNaa = json::array({{{"type", 3}, {"hex", "5000000000000001"}}});
    const json twoNaa = json::array({{{"type", 3}, {"hex", "5000000000000001"}}, {{"type", 3}, {"hex", "50014380AABBCCDD"}},
                                     {{"type", 0}, {"hex", vendor20}}});
    const json shortVendor = json::array({{{"type", 0}, {"hex", vendor19}}, {{"type", 3}, {"hex", "5000000000000001"}}});
    const auto found = Find(json::array({{{"number", 40}, {"designators", oneNaa}},
                                         {{"number", 41}, {"designators", twoNaa}},
                                         {{"number", 42}, {"designators", shortVendor}}}));
    ASSERT_EQ(found.size(), 3u);
    // A single NAA name is not taken as the enclosure address. When there are two, the second one
    // is, as the next check shows.
    EXPECT_FALSE(found[0]->HasAttribute("ATTR_NAME_ENCLOSURE_ADDRESS"));
    EXPECT_EQ(Attr(found[1], "ATTR_NAME_ENCLOSURE_ADDRESS"), "50014380AABBCCDD");
    EXPECT_EQ(Attr(found[1], "ATTR_NAME_TBM_ADDRESS"), "10.0.0.5");
    // Nineteen bytes are one too few for the address at the end, so no part of it is reported.
    EXPECT_FALSE(found[2]->HasAttribute("ATTR_NAME_TBM_ADDRESS"));
}

TEST_F(ExternalControllerTest, NoneWithoutTheSasFeaturesOrWithoutEntries)
{
    EXPECT_TRUE(Find(json::array()).empty());
    // The next machine is written without Find, so the reset that Find would do has to be done by
    // hand.
    root->Reset();
    // There is an entry this time, but no sas flag and no ports. The test counts on WriteMachine
    // not keeping what Find set before; otherwise the external controller would show up.
    WriteMachine([](json& m) { m["controllers"][0]["externalControllers"] = json::array({{{"number", 40}}}); });
    Refresh();
    // The controller itself is still there, so the empty list below comes from the filter and not
    // from a discovery that failed as a whole.
    EXPECT_EQ(OfType(root, kController).size(), 1u);
    EXPECT_TRUE(OfType(root, "ATTR_VALUE_TYPE_EXTERNAL_ARRAY_CONTROLLER").empty());
}

TEST_F(PeripheryDeviceTest, ExpandersBelongToTheControllerOrToTheirEnclosure)
{
    // The search for expanders is enabled on two kinds of parent, and the parent checks below tell
    // which of them took each expander.
    Enable({{kController, "OPERATION_DISCOVER_STORAGE_ENCLOSURES"},
            {kController, "OPERATION_DISCOVER_EXPANDERS"},
            {"ATTR_VALUE_TYPE_STORAGE_ENCLOSURE", "OPERATION_DISCOVER_EXPANDERS"}});
    WriteMachine([](json& m) {
        json& controller = m["controllers"][0];
        SasController(controller);
        MultiPath(controller);
        controller["enclosures"] = json::array({{{"port", "1I"}, {"box", 1}, {"bays", 8}}});
        // Active path 1 has its bit set in 0x03, so it selects ports[1], "2I", and boxes[1], 2.
        const json paths = {{"present", 0x03}, {"active", 1}, {"ports", {"1I", "2I"}}, {"boxes", {1, 2}}};
        // Number 50 has no boxIndex and goes to the controller. Numbers 51 and 52 name enclosure
        // 0, the one that exists. Number 53 names enclosure 7, which does not, so neither parent
        // reports it and three of the four are found.
        controller["expanders"] = json::array({
            {{"number", 50}, {"port", "??"}, {"box", 0}, {"wwid", "5001438000000050"}, {"paths", paths}},
            {{"number", 51}, {"boxIndex", 0}, {"box", 1}, {"port", "1I"}, {"product", "ZX BOX EXPANDER"}, {"paths", paths}},
            {{"number", 52}, {"boxIndex", 0}, {"box", 255}, {"port", "  "}},
            {{"number", 53}, {"boxIndex", 7}},
        });
    });
    Refresh();
    const auto expanders = OfType(root, "ATTR_VALUE_TYPE_EXPANDER");
    ASSERT_EQ(expanders.size(), 3u);
    const auto controllers = OfType(root, kController);
    const auto enclosures = OfType(root, "ATTR_VALUE_TYPE_STORAGE_ENCLOSURE");
    ASSERT_EQ(controllers.size(), 1u);
    ASSERT_EQ(enclosures.size(), 1u);
    // The loop tells the expanders apart by number and does not depend on the order in which the
    // two parents were searched.
    for (const auto& expander : expanders) {
        const std::string number = Attr(expander, "ATTR_NAME_DEVICE_NUMBER");
        const std::string parent = Attr(expander->GetParent(), "ATTR_NAME_UNIQUE_ID");
        SCOPED_TRACE(number);
        if (number == "50") {
            EXPECT_EQ(parent, Attr(controllers[0], "ATTR_NAME_UNIQUE_ID"));
            EXPECT_EQ(Attr(expander, "ATTR_NAME_PORT"), "ATTR_VALUE_PORT_UNKNOWN");
            // Box 0 gives no box attribute. Box 255 on number 52 gives none either, unlike a tape,
            // which shows the unknown value for it.
            EXPECT_FALSE(expander->HasAttribute("ATTR_NAME_BOX"));
            EXPECT_EQ(Attr(expander, "ATTR_NAME_WWID"), "5001438000000050");
            EXPECT_EQ(Attr(expander, "ATTR_NAME_VENDOR_ID"), "ZX");
            EXPECT_EQ(Attr(expander, "ATTR_NAME_ACTIVE_PATH_PORT"), "2I");
            EXPECT_EQ(Attr(expander, "ATTR_NAME_ACTIVE_PATH_BOX"), "2");
        } else if (number == "51") {
            EXPECT_EQ(parent, Attr(enclosures[0], "ATTR_NAME_UNIQUE_ID"));
            EXPECT_EQ(Attr(expander, "ATTR_NAME_BOX"), "1");
            EXPECT_EQ(Attr(expander, "ATTR_NAME_PORT"), "1I");
            EXPECT_EQ(Attr(expander, "ATTR_NAME_PRODUCT_ID"), "ZX BOX EXPANDER");
            // The search for a multi-path controller starts at the enclosure and looks only below it.
            EXPECT_FALSE(expander->HasAttribute("ATTR_NAME_ACTIVE_PATH_PORT"));
        } else {
            EXPECT_EQ(number, "52");
            EXPECT_EQ(parent, Attr(enclosures[0], "ATTR_NAME_UNIQUE_ID"));
            EXPECT_FALSE(expander->HasAttribute("ATTR_NAME_BOX"));
            EXPECT_FALSE(expander->HasAttribute("ATTR_NAME_PORT"));
        }
    }
}

TEST_F(PeripheryDeviceTest, AnActivePathPastTheEightGivesNoExpanderPath)
{
    Enable({{kController, "OPERATION_DISCOVER_EXPANDERS"}});
    WriteMachine([](json& m) {
        json& controller = m["controllers"][0];
        SasController(controller);
        MultiPath(controller);
        // Neither entry has a usable active path: 200 is past the eight although the mask is full,
        // and path 1 is not present in 0x01. The controller does report multiple paths, so the
        // missing attributes are due to the path data.
        controller["expanders"] = json::array({{{"number", 50}, {"paths", {{"present", 0xFF}, {"active", 200}}}},
                                               {{"number", 51}, {"paths", {{"present", 0x01}, {"active", 1}}}}});
    });
    Refresh();
    const auto expanders = OfType(root, "ATTR_VALUE_TYPE_EXPANDER");
    ASSERT_EQ(expanders.size(), 2u);
    for (const auto& expander : expanders) {
        EXPECT_FALSE(expander->HasAttribute("ATTR_NAME_ACTIVE_PATH_PORT"));
        EXPECT_FALSE(expander->HasAttribute("ATTR_NAME_ACTIVE_PATH_BOX"));
    }
}

TEST_F(PeripheryDeviceTest, AnExpanderNumberedAsADriveIsRefused)
{
    WriteMachine([](json& m) {
        SasController(m["controllers"][0]);
        // The machine already has a drive at index 3, so the number is taken twice.
        m["controllers"][0]["expanders"] = json::array({{{"number", 3}}});
    });
    Refresh();
    // The refusal covers the whole machine description and not just the expander: even the
    // controller is missing from the tree.
    EXPECT_TRUE(OfType(root, kController).empty());
}

// ---- Drives of plain adapters ------------------------------------------------------------------

class PlainAdapterDriveTest : public PeripheryDeviceTest {
protected:
    void SetUp() override
    {
        PeripheryDeviceTest::SetUp();
        // The plain adapters are reached through the second constructor, so it is set before a
        // test refreshes the tree. The CISS back end stays in place beside it, and the last two
        // slots stay empty.
        Driver::setBackEndConstructors(Driver::BackEndConstructors{&Driver::buildWindowsCissDriver,
                                                                   &Driver::buildWindowsNonKestrel, nullptr, nullptr});
        Enable({{kRoot, "OPERATION_DISCOVER_NON_KESTREL_CONTROLLERS"},
                {"ATTR_VALUE_TYPE_NON_KESTREL_CONTROLLER", "OPERATION_DISCOVER_NON_KESTREL_PHYSICAL_DRIVES"}});
    }

    // The drives found below one plain adapter with these disks, by serial number.
    std::map<std::string, Common::shared_ptr<Core::Device>> Drives(const json& disks)
    {
        // As in Find, the previous tree is reset before the machine is rewritten, so a test can
        // call this more than once.
        if (root) {
            root->Reset();
        }
        WriteMachine([&disks](json& m) {
            m["plainAdapters"] = json::array({{{"class", "SCSIAdapter"},
                                               {"description", "Zed SAS Adapter"},
                                               {"location", "PCI bus 11, device 0, function 1"},
                                               {"disks", disks}}});
        });
        Refresh();
        // The serial number is the key, so a second drive with the same one would replace the
        // first. Disks that a test wants to count need different serial numbers.
        std::map<std::string, Common::shared_ptr<Core::Device>> drives;
        for (const auto& drive : OfType(root, "ATTR_VALUE_TYPE_NON_KESTREL_PHYSICAL_DRIVE")) {
            drives[Attr(drive, "ATTR_NAME_SERIAL_NUMBER")] = drive;
        }
        return drives;
    }
};

TEST_F(PlainAdapterDriveTest, SasDisksByTheirStandardCommands)
{
    const auto drives = Drives(json::array({
        {{"kind", "sas"}, {"serialNumber", "ZRNSAS4K"}, {"model", "ZX SAS 4K"}, {"firmware", "A1B2"},
         {"wwid", "5000C50012345678"}, {"blocks", 1000}, {"blockSize", 4096}, {"rotationRate", 7200}},
        {{"kind", "sas"}, {"serialNumber", "ZRNSASBIG"}, {"wwid", "5000C500000000B1"}, {"blocks", 5000000000ull},
         {"rotationRate", 1}},
        {{"kind", "sas"}, {"serialNumber", "ZRNTAPE"}, {"wwid", "5000C500000000C1"}, {"deviceType", 1}},
    }));
    ASSERT_EQ(drives.size(), 2u);  // the tape is left out
    const auto& fourK = drives.at("ZRNSAS4K");
    // Sizes are given in 512-byte blocks: 1000 blocks of 4096 bytes make 8000.
    EXPECT_EQ(Attr(fourK, "ATTR_NAME_TOTAL_BLOCKS"), "8000");
    EXPECT_EQ(Attr(fourK, "ATTR_NAME_WWID"), "5000C50012345678");
    // With a WWID present, the identity is built on it; the SATA test shows the serial number
    // taking its place.
    EXPECT_NE(Attr(fourK, "ATTR_NAME_UNIQUE_ID").find("NONKLPD:5000C50012345678"), std::string::npos);
    EXPECT_EQ(Attr(fourK, "ATTR_NAME_INTERFACE"), "ATTR_VALUE_INTERFACE_SAS");
    EXPECT_EQ(Attr(fourK, "ATTR_NAME_DRIVE_MODEL"), "ZX SAS 4K");
    EXPECT_EQ(Attr(fourK, "ATTR_NAME_FIRMWARE_REVISION"), "A1B2");
    EXPECT_TRUE(fourK->HasAttribute("ATTR_NAME_MARKETING_BLOCKS"));
    // Over 2 TiB: READ CAPACITY (16) gives the size.
    EXPECT_EQ(Attr(drives.at("ZRNSASBIG"), "ATTR_NAME_TOTAL_BLOCKS"), "5000000000");
    // A rotation rate of 1 means a medium that does not rotate, so this disk is an SSD, while the
    // 7200 of the other leaves it plain SAS.
    EXPECT_EQ(Attr(drives.at("ZRNSASBIG"), "ATTR_NAME_INTERFACE"), "ATTR_VALUE_INTERFACE_SAS_SSD");
}

TEST_F(PlainAdapterDriveTest, SasDiskFieldsThatGiveNothing)
{
    // Rotation from mode page 4 when page 0xB1 is not listed; an NAA name under 8 bytes is no WWID.
    auto drives = Drives(json::array({{{"kind", "sas"}, {"serialNumber", "ZRNSASMODE"}, {"rotationRate", 1},
                                       {"rotationPage", "mode"}, {"wwid", "5000C500AAAAAAAA"}, {"naaLength", 6}}}));
    ASSERT_EQ(drives.size(), 1u);
    EXPECT_EQ(Attr(drives.at("ZRNSASMODE"), "ATTR_NAME_INTERFACE"), "ATTR_VALUE_INTERFACE_SAS_SSD");
    EXPECT_FALSE(drives.at("ZRNSASMODE")->HasAttribute("ATTR_NAME_WWID"));
    // A length byte past the 255-byte buffer: the serial stops at the buffer's end.
    drives = Drives(json::array({{{"kind", "sas"}, {"serialNumber", std::string(255, 'S')}}}));
    ASSERT_EQ(drives.size(), 1u);
    // The page's 4-byte header takes up the start of the 255-byte buffer, which leaves 255 - 4 =
    // 251 characters. The key is read from the map because the full serial number would not be
    // found in it.
    EXPECT_EQ(drives.begin()->first, std::string(251, 'S'));
}

TEST_F(PlainAdapterDriveTest, SataDisksByIdentifyDevice)
{
    const auto drives = Drives(json::array({
        {{"kind", "sata"}, {"serialNumber", "ZRNSATA1"}, {"model", "ZX SATA SSD"}, {"firmware", "ZF01ZF02"},
         {"wwid", "5000C500ABCDEF01"}, {"blocks", 976773168}, {"rotationRate", 1}},
        {{"kind", "sata"}, {"serialNumber", "ZRNSATA2"}, {"firmware", "ZF03"}, {"rotationRate", 5400}},
    }));
    ASSERT_EQ(drives.size(), 2u);
    const auto& ssd = drives.at("ZRNSATA1");
    EXPECT_EQ(Attr(ssd, "ATTR_NAME_WWID"), "5000C500ABCDEF01");
    EXPECT_EQ(Attr(ssd, "ATTR_NAME_INTERFACE"), "ATTR_VALUE_INTERFACE_SATA_SSD");
    EXPECT_EQ(Attr(ssd, "ATTR_NAME_TOTAL_BLOCKS"), "976773168");
    EXPECT_EQ(Attr(ssd, "ATTR_NAME_DRIVE_MODEL"), "ZX SATA SSD");
    // The firmware text has eight characters and the second four are reported. The other disk
    // gives just four, "ZF03", and those are reported as they are.
    EXPECT_EQ(Attr(ssd, "ATTR_NAME_FIRMWARE_REVISION"), "ZF02");
    EXPECT_FALSE(ssd->HasAttribute("ATTR_NAME_MARKETING_BLOCKS"));
    const auto& plain = drives.at("ZRNSATA2");
    // No WWID was given, so there is none to show and the serial number goes into the identity.
    EXPECT_FALSE(plain->HasAttribute("ATTR_NAME_WWID"));
    EXPECT_NE(Attr(plain, "ATTR_NAME_UNIQUE_ID").find("NONKLPD:ZRNSATA2"), std::string::npos);
    EXPECT_EQ(Attr(plain, "ATTR_NAME_FIRMWARE_REVISION"), "ZF03");
    EXPECT_EQ(Attr(plain, "ATTR_NAME_INTERFACE"), "ATTR_VALUE_INTERFACE_SATA");
}

TEST_F(PlainAdapterDriveTest, DisksThatDoNotAnswerAreLeftOut)
{
    const auto drives =
        Drives(json::array({{{"kind", "none"}}, {{"kind", "sata"}, {"identifyAborts", true}, {"serialNumber", "X"}}}));
    EXPECT_TRUE(drives.empty());
    // The adapter is still found, so the empty map means that its disks were dropped and not that
    // the adapter was missed.
    EXPECT_EQ(OfType(root, "ATTR_VALUE_TYPE_NON_KESTREL_CONTROLLER").size(), 1u);
}

} // namespace

}  // namespace PeripheryDevicesTestFile
