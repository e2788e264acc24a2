// The periphery of the device tree on emulated machines, through the real
// back ends, driver interface, command layer and operations: locked-up and
// paired controllers, redundancy groups and the identify-LED read. The pairs
// are enabled here as a front end that registers them would; each test runs
// in its own process, so they stay out of every other test.

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/operation/operation_registration.h"
#include "core/operation/registration.h"
#include "dictionary/structure_dictionary.h"
#include "operations/discover/discover_caching_manager.h"
#include "operations/discover/discover_non_kestrel_controller.h"
#include "operations/read/controller/read_device_led_info.h"
#include "operations/write/firmware/rom_variables.h"
#include "driver/api/dexmo_api.h"
#include "platform/windows/nonkestrel/nonkestrel_driver.h"
#include "schema/adapter/host_bus_adapter.h"
#include "schema/array/mirror_group.h"
#include "tests/support/periphery_fixture.h"

namespace PeripheryDiscoveryTestFile {

using namespace OperationsTest;
using nlohmann::json;

namespace {

// Adds nothing to the shared fixture. No pair is enabled here, so a test or a narrower fixture has
// to enable what it needs before it refreshes the tree.
class PeripheryTest : public TestSupport::PeripheryFixture {
protected:
};

// Collects matches from the device downwards, parents ahead of their children and siblings in tree
// order. Several tests below index the result and so depend on that order.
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

const char* const kRoot = "ATTR_VALUE_TYPE_MOD_ROOT";
const char* const kController = "ATTR_VALUE_TYPE_ARRAY_CONTROLLER";

// ---- Locked-up controllers ---------------------------------------------------------------

TEST_F(PeripheryTest, LockedUpControllersAreAttachedWithSlotAndLockupCode)
{
    Enable({{kRoot, "OPERATION_DISCOVER_FAILED_ARRAY_CONTROLLERS"}});
    WriteMachine([](json& m) {
        json& locked = m["controllers"][0];
        locked["slot"] = 4;
        // Status 2 marks the controller as locked up, and the reason below is its lockup code.
        locked["controllerStatus"] = 2;
        locked["statusReason"] = 0x12;
        // A copy, so the second controller is locked up as well. Port, slot, serial number and PCI
        // bus are then changed to make it a separate one.
        json second = locked;
        second["port"] = 1;
        second["slot"] = 5;
        second["statusReason"] = 0;
        second["serialNumber"] = "ZRN0000EMU02";
        second["pci"]["bus"] = 4;
        // Goes last because adding an element can move the array's storage, which would leave the
        // reference "locked" pointing at nothing valid.
        m["controllers"].push_back(second);
    });
    Refresh();
    const auto failed = OfType(root, "ATTR_VALUE_TYPE_FAILED_ARRAY_CONTROLLER");
    ASSERT_EQ(failed.size(), 2u);
    EXPECT_EQ(Attr(failed[0], "ATTR_NAME_SLOT"), "4");
    // The code is reported in decimal: 0x12 is 18. The second controller's reason of 0 counts as
    // no code and gives no attribute.
    EXPECT_EQ(Attr(failed[0], "ATTR_NAME_FAILED_ARRAY_CONTROLLER_LOCKUP_CODE"), "18");
    EXPECT_EQ(Attr(failed[1], "ATTR_NAME_SLOT"), "5");
    EXPECT_FALSE(failed[1]->HasAttribute("ATTR_NAME_FAILED_ARRAY_CONTROLLER_LOCKUP_CODE"));
    EXPECT_NE(Attr(failed[0], "ATTR_NAME_UNIQUE_ID"), Attr(failed[1], "ATTR_NAME_UNIQUE_ID"));
    // ROM variables are not available in this test, which is why the loop below expects no word
    // about the boot controller.
    EXPECT_FALSE(RomVariablesSupported());
    for (const auto& controller : failed) {
        EXPECT_FALSE(controller->HasAttribute("ATTR_NAME_IS_BOOT_CONTROLLER"));
        // A prefix test: rfind with start 0 can match at the beginning only, so 0 means that the
        // identity starts with "FAC:".
        EXPECT_EQ(Attr(controller, "ATTR_NAME_UNIQUE_ID").rfind("FAC:", 0), 0u);
    }
    // A working controller is not among them, nor is a locked-up one an array controller.
    EXPECT_TRUE(OfType(root, "ATTR_VALUE_TYPE_ARRAY_CONTROLLER").empty());
}

TEST_F(PeripheryTest, WithRomVariablesALockedUpControllerTellsWhetherItBootsFirst)
{
    Enable({{kRoot, "OPERATION_DISCOVER_FAILED_ARRAY_CONTROLLERS"}});
    WriteMachine([](json& m) {
        m["facts"]["healthDriver"] = true;
        // The variable names slot 4, so of the two controllers, which differ in slot but share
        // their subsystem, just the first is expected to boot first.
        m["facts"]["romVariables"]["KWTORD"] = "7A31530304030001";  // subsystem 0x7A315303 in slot 4 first
        json& locked = m["controllers"][0];
        locked["slot"] = 4;
        locked["controllerStatus"] = 2;
        json second = locked;
        second["port"] = 1;
        second["slot"] = 5;
        second["serialNumber"] = "ZRN0000EMU02";
        second["pci"]["bus"] = 4;
        m["controllers"].push_back(second);
    });
    // Availability is switched on before the refresh, since the boot attribute is set while the
    // failed controllers are discovered, and off again right after it, before a failing assertion
    // could leave the test early.
    DexmoSetRomVariablesAvailable(true);
    Refresh();
    DexmoSetRomVariablesAvailable(false);
    const auto failed = OfType(root, "ATTR_VALUE_TYPE_FAILED_ARRAY_CONTROLLER");
    ASSERT_EQ(failed.size(), 2u);
    EXPECT_EQ(Attr(failed[0], "ATTR_NAME_IS_BOOT_CONTROLLER"), "ATTR_VALUE_IS_BOOT_CONTROLLER_TRUE");
    EXPECT_EQ(Attr(failed[1], "ATTR_NAME_IS_BOOT_CONTROLLER"), "ATTR_VALUE_IS_BOOT_CONTROLLER_FALSE");
}

TEST_F(PeripheryTest, NoLockedUpControllerGivesNoFailedController)
{
    // Both searches run on a healthy machine, so the test also shows that the controller turns up
    // in the one list and not in the other.
    Enable({{kRoot, "OPERATION_DISCOVER_FAILED_ARRAY_CONTROLLERS"}, {kRoot, "OPERATION_DISCOVER_ARRAY_CONTROLLERS"}});
    WriteMachine();
    Refresh();
    EXPECT_TRUE(OfType(root, "ATTR_VALUE_TYPE_FAILED_ARRAY_CONTROLLER").empty());
    EXPECT_EQ(OfType(root, "ATTR_VALUE_TYPE_ARRAY_CONTROLLER").size(), 1u);
}

// ---- Paired controllers --------------------------------------------------------------------

// A controller of the family that pairs, with the redundancy answer given.
void PairableController(json& m, const json& redundancy)
{
    // These two identifiers are what makes the controller one that pairs; a test that leaves them
    // alone gets a controller that is not asked.
    json& pci = m["controllers"][0]["pci"];
    pci["subsystemVendorId"] = 0x7A3E;
    pci["subsystemId"] = 0x6001;
    // A null value leaves the machine without a redundancy entry.
    if (!redundancy.is_null()) {
        m["controllers"][0]["redundancy"] = redundancy;
    }
}

TEST_F(PeripheryTest, PairedControllerCarriesItsPairingStatus)
{
    Enable({{kRoot, "OPERATION_DISCOVER_ARRAY_CONTROLLERS"},
            {kController, "OPERATION_READ_ARRAY_CONTROLLER_INFO"},
            {kController, "OPERATION_DISCOVER_PAIRED_CONTROLLERS"}});
    struct Case {
        unsigned status;
        unsigned reason;
        const char* pairing;  // nullptr: no partner
        const char* serial;   // "" : none
    };
    // The rows with 0x08 in the status have a partner. With 0x02 beside it, as in 0x0A, the pair
    // is complete; without it the reason picks the failure, and 9, which has no value of its own,
    // falls to the unknown reason. A status of 0x02 alone means no partner.
    const Case cases[] = {
        {0x0A, 0, "ATTR_VALUE_PAIRING_STATUS_PAIRED", "PARTNER000000000000000000000SN01"},
        {0x08, 3, "ATTR_VALUE_PAIRING_STATUS_FAIL_ICL_NOT_ESTABLISHED", ""},
        {0x08, 1, "ATTR_VALUE_PAIRING_STATUS_FAIL_NOT_INSTALLED", ""},
        {0x08, 9, "ATTR_VALUE_PAIRING_STATUS_FAIL_UNKNOWN_REASON", ""},
        {0x02, 0, nullptr, ""},
    };
    for (const Case& c : cases) {
        // Status and reason in one number for the failure message: 0x08 with reason 3 shows as
        // 803.
        SCOPED_TRACE(c.status * 100 + c.reason);
        WriteMachine([&c](json& m) {
            // The same partner identifier is supplied in each row, yet it is expected as a serial
            // number just for the completed pair.
            PairableController(m, {{"controllerStatus", c.status},
                                   {"failureReason", c.reason},
                                   {"linkedIdentifier", "PARTNER000000000000000000000SN01"}});
        });
        Refresh();
        const auto controllers = OfType(root, kController);
        ASSERT_EQ(controllers.size(), 1u);
        const auto partners = OfType(root, "ATTR_VALUE_TYPE_PAIRED_CONTROLLER");
        if (c.pairing == nullptr) {
            EXPECT_TRUE(partners.empty());
            // Skips the clean-up at the end of the loop. The row without a partner is the last
            // one, so no other case starts with its tree still in place; a row added after it
            // would.
            continue;
        }
        ASSERT_EQ(partners.size(), 1u);
        EXPECT_EQ(Attr(partners[0], "ATTR_NAME_PAIRING_STATUS"), c.pairing);
        EXPECT_EQ(Attr(partners[0], "ATTR_NAME_PAIRED_CONTROLLER_SERIAL_NUMBER"), c.serial);
        // The partner hangs off the controller's identity with ",PC:0" added.
        EXPECT_EQ(Attr(partners[0], "ATTR_NAME_UNIQUE_ID"), Attr(controllers[0], "ATTR_NAME_UNIQUE_ID") + ",PC:0");
        root->Reset();
        root = Common::shared_ptr<Core::Device>();
    }
}

TEST_F(PeripheryTest, OnlyTheFamilyThatPairsIsAsked)
{
    Enable({{kRoot, "OPERATION_DISCOVER_ARRAY_CONTROLLERS"},
            {kController, "OPERATION_READ_ARRAY_CONTROLLER_INFO"},
            {kController, "OPERATION_DISCOVER_PAIRED_CONTROLLERS"}});
    WriteMachine([](json& m) {
        // The answer would report a complete pair, but the PCI identifiers are left as they were,
        // so the controller is not of the family that pairs and no partner may appear.
        m["controllers"][0]["redundancy"] = {{"controllerStatus", 0x0A}};
        m["commandLog"] = json::array();
    });
    Refresh();
    EXPECT_EQ(OfType(root, kController).size(), 1u);
    EXPECT_TRUE(OfType(root, "ATTR_VALUE_TYPE_PAIRED_CONTROLLER").empty());
}

// ---- Redundancy groups ----------------------------------------------------------------------

// The drive numbers of each group of the type below the logical drive, as "0 1|2 3".
std::string Groups(const Common::shared_ptr<Core::Device>& logical, const char* type, const char* numberName)
{
    // Inside this function the local string hides the text() helper of the support header.
    std::string text;
    for (const auto& group : Children(logical)) {
        // A logical drive can have children of both kinds, so those of the other type are skipped
        // here.
        if (Attr(group, "ATTR_NAME_TYPE") != type) {
            continue;
        }
        std::string drives;
        // The explicit std::string makes this a comparison of characters; two const char pointers
        // would be compared by address. The casts are to references, so a group whose class does
        // not fit its type attribute throws instead of giving a null pointer.
        for (unsigned short drive : (type == std::string("ATTR_VALUE_TYPE_MIRROR_GROUP")
                                         ? dynamic_cast<Schema::MirrorGroup&>(*group).GetDriveList()
                                         : dynamic_cast<Schema::ParityGroup&>(*group).GetDriveList())) {
            drives += (drives.empty() ? "" : " ") + std::to_string(drive);
        }
        // Each group is written as its number, a colon and its drives, with a bar between groups:
        // drives 0 and 1 in group 0 and 2 and 3 in group 1 give "0:0 1|1:2 3". No groups give an
        // empty string.
        text += (text.empty() ? "" : "|") + Attr(group, numberName) + ":" + drives;
    }
    return text;
}

class RedundancyGroupTest : public PeripheryTest {
protected:
    void SetUp() override
    {
        PeripheryTest::SetUp();
        // The pairs form a chain from the root through controller, array and logical drive down to
        // the groups. If a link is missing, the devices below it are not found and GroupsOf has no
        // logical drive to look at.
        Enable({{kRoot, "OPERATION_DISCOVER_ARRAY_CONTROLLERS"},
                {kController, "OPERATION_READ_ARRAY_CONTROLLER_INFO"},
                {kController, "OPERATION_DISCOVER_ARRAYS"},
                {"ATTR_VALUE_TYPE_ARRAY", "OPERATION_DISCOVER_LOGICAL_DRIVES"},
                {"ATTR_VALUE_TYPE_LOGICAL_DRIVE", "OPERATION_READ_LOGICAL_DRIVE_INFO"},
                {"ATTR_VALUE_TYPE_LOGICAL_DRIVE", "OPERATION_DISCOVER_MIRROR_GROUPS"},
                {"ATTR_VALUE_TYPE_LOGICAL_DRIVE", "OPERATION_DISCOVER_PARITY_GROUPS"}});
    }

    // The groups of the machine's one logical drive, mirror groups then parity groups.
    std::string GroupsOf(const json& array, bool mirrorGroupInfo = true, const json& answers = json())
    {
        WriteMachine([&](json& m) {
            json& controller = m["controllers"][0];
            controller["mirrorGroupInfo"] = mirrorGroupInfo;
            // Replaces the machine's arrays with this one, so there is a single logical drive to
            // find.
            controller["arrays"] = json::array({array});
            // By default answers is null, and the controller then replies as the machine describes
            // it.
            if (!answers.is_null()) {
                controller["answers"] = answers;
            }
        });
        Refresh();
        const auto logical = OfType(root, "ATTR_VALUE_TYPE_LOGICAL_DRIVE");
        EXPECT_EQ(logical.size(), 1u);
        // A gtest ASSERT cannot be used in a function that returns a value, so the failure is
        // recorded above and the function leaves by hand. No test expects "?", so the caller's
        // comparison fails as well.
        if (logical.size() != 1u) {
            return "?";
        }
        // The slash is there even when a side is empty: "0:0|1:1/" has mirror groups and no parity
        // groups, and "/" has neither.
        return Groups(logical[0], "ATTR_VALUE_TYPE_MIRROR_GROUP", "ATTR_NAME_MIRROR_GROUP_NUMBER") + "/" +
               Groups(logical[0], "ATTR_VALUE_TYPE_PARITY_GROUP", "ATTR_NAME_PARITY_GROUP_NUMBER");
    }
};

// Builds an array with one logical drive of the given RAID level over the listed drives.
json Array(const std::vector<int>& drives, const char* raid, std::uint64_t blocksPerDrive = 1000000)
{
    return {{"physicalDrives", drives},
            {"logicalDrives", json::array({{{"raid", raid}, {"blocksPerDrive", blocksPerDrive}}})}};
}

TEST_F(RedundancyGroupTest, MirrorHalvesFollowThePairing)
{
    // In a plain mirror each drive is a half of its own. With four drives at level 10 a half has
    // two: drives 0 and 1 are group 0, and their mirrors 2 and 3 are group 1.
    EXPECT_EQ(GroupsOf(Array({0, 1}, "1")), "0:0|1:1/");
    EXPECT_EQ(GroupsOf(Array({0, 1, 2, 3}, "10")), "0:0 1|1:2 3/");
}

TEST_F(RedundancyGroupTest, TripleMirrorThirdsTakeTheHighestDriveFirst)
{
    // One set of three drives gives three groups of one, and group 0 gets drive 6, the highest.
    EXPECT_EQ(GroupsOf(Array({4, 5, 6}, "1ADM")), "0:6|1:5|2:4/");
    // Six drives in two sets of three, {0, 2, 4} and {1, 3, 5}.
    EXPECT_EQ(GroupsOf(Array({0, 1, 2, 3, 4, 5}, "10ADM")), "0:4 5|1:2 3|2:0 1/");
}

TEST_F(RedundancyGroupTest, TripleMirrorWithASetShortOfThreeDrivesHasNoGroups)
{
    // Drives 0 to 2 all claim set 1: set 0 is empty, so nothing is taken from it.
    const json answers = {{"0x5D/0", json::array({{{"offset", 0}, {"hex", "010001000100"}}})}};
    // The patched answer holds three 16-bit words, low byte first, one for each drive, and each of
    // them is 1.
    EXPECT_EQ(GroupsOf(Array({0, 1, 2}, "1ADM"), true, answers), "/");
    // A set index of 96 or more makes the answer unusable.
    const json beyond = {{"0x5D/0", json::array({{{"offset", 0}, {"hex", "6000"}}})}};
    // 60 00 with the low byte first is 0x60, which is 96, the first set index out of range. One
    // such word is enough to lose the groups of the whole drive.
    EXPECT_EQ(GroupsOf(Array({0, 1, 2}, "1ADM"), true, beyond), "/");
}

TEST_F(RedundancyGroupTest, ParityGroupsInAscendingGroupOrder)
{
    // A RAID 6 record reported with a second distribution mode reads as RAID 60;
    // the pairing words give drives 0 to 3 the groups 1, 0, 1, 0.
    const json answers = {{"0x50/0", json::array({{{"offset", 6}, {"hex", "03"}}, {{"offset", 29}, {"hex", "02"}}})},
                          {"0x5D/0", json::array({{{"offset", 0}, {"hex", "0100000001000000"}}})}};
    // The words are 1, 0, 1, 0 for drives 0 to 3, so drives 1 and 3 form group 0 and drives 0 and
    // 2 form group 1. Group 0 is listed first although drive 0, the first one read, belongs to
    // group 1.
    EXPECT_EQ(GroupsOf(Array({0, 1, 2, 3}, "6"), true, answers), "/0:1 3|1:0 2");
}

TEST_F(RedundancyGroupTest, NoGroupsForOtherLevelsOrWithoutTheControllerFlag)
{
    EXPECT_EQ(GroupsOf(Array({0, 1, 2}, "5")), "/");
    // The same array gives two mirror groups in the test of the mirror halves; the one difference
    // here is that the controller's flag is off.
    EXPECT_EQ(GroupsOf(Array({0, 1, 2, 3}, "10"), false), "/");
}

// ---- Identify-LED read -------------------------------------------------------------------------

class IdentifyLedTest : public PeripheryTest {
protected:
    // Writes the machine with the caller's change, discovers the controller and performs the read
    // on it directly, so no pair has to be enabled for the operation. The change has to be in
    // place before the discovery, which is why it comes in as a function.
    Core::OperationReturn ReadLeds(const std::function<void(json&)>& change)
    {
        WriteMachine([&change](json& m) {
            m["commandLog"] = json::array();
            change(m["controllers"][0]);
        });
        const auto controllers = Discover();
        EXPECT_EQ(controllers.size(), 1u);
        // If no controller was found, an empty result is returned. The count check above has then
        // already failed, and the caller can go on to its own checks without indexing an empty
        // list.
        return controllers.empty() ? Core::OperationReturn() : Perform<Operations::ReadDeviceLEDInfo>(controllers[0]);
    }
};

TEST_F(IdentifyLedTest, NoIdentifyPeriod)
{
    const Core::OperationReturn result = ReadLeds([](json&) {});
    EXPECT_EQ(Status(result), "ATTR_VALUE_STATUS_SUCCESS");
    // With no period running the original duration is reported as 0, while the elapsed time is
    // left out altogether.
    EXPECT_EQ(text(result.GetAttributeString("ATTR_NAME_IDENTIFY_ORIGINAL_DURATION")), "0");
    EXPECT_FALSE(result.HasAttribute("ATTR_NAME_IDENTIFY_ELAPSED_DURATION"));
    EXPECT_EQ(text(result.GetAttributeString("ATTR_NAME_NUM_DEVICES_IDENTIFYING")), "0");
}

TEST_F(IdentifyLedTest, DrivesCountOnlyOnControllersWithTheSasFeatures)
{
    struct Case {
        bool sas;
        const char* counted;
    };
    // The same period with two drives is read in both cases. The durations are expected either
    // way, and the sas flag decides whether the drives are counted.
    for (const Case c : {Case{true, "2"}, Case{false, "0"}}) {
        SCOPED_TRACE(c.sas);
        const Core::OperationReturn result = ReadLeds([&c](json& controller) {
            controller["sas"] = c.sas;
            controller["ports"] = json::array({{{"name", "1I"}}});
            controller["identifyPeriod"] = {{"duration", 51}, {"elapsed", 7}, {"drives", {0, 1}}};
        });
        EXPECT_EQ(text(result.GetAttributeString("ATTR_NAME_IDENTIFY_ORIGINAL_DURATION")), "51");
        EXPECT_EQ(text(result.GetAttributeString("ATTR_NAME_IDENTIFY_ELAPSED_DURATION")), "7");
        EXPECT_EQ(text(result.GetAttributeString("ATTR_NAME_NUM_DEVICES_IDENTIFYING")), c.counted);
    }
}

TEST_F(IdentifyLedTest, ExtendedAreaBeyond128Drives)
{
    const Core::OperationReturn result = ReadLeds([](json& controller) {
        controller["sas"] = true;
        controller["ports"] = json::array({{{"name", "1I"}}});
        controller["maxPhysicalDrives"] = 256;
        // Drive 0 lies within the first 128, while 130 and 255 are past them and have to come from
        // the extended area, placed at offset 300 here. 255 is the last index that a maximum of
        // 256 drives allows. A count of 3 shows that both areas were read.
        controller["identifyPeriod"] = {{"duration", 11}, {"drives", {0, 130, 255}}, {"extendedOffset", 300}};
    });
    EXPECT_EQ(Status(result), "ATTR_VALUE_STATUS_SUCCESS");
    EXPECT_EQ(text(result.GetAttributeString("ATTR_NAME_NUM_DEVICES_IDENTIFYING")), "3");
}

TEST_F(IdentifyLedTest, EveryReadAsksTheController)
{
    // Emptied before the discovery, so the count at the end covers the discovery as well as the
    // two reads.
    WriteMachine([](json& m) { m["commandLog"] = json::array(); });
    const auto controllers = Discover();
    ASSERT_EQ(controllers.size(), 1u);
    Perform<Operations::ReadDeviceLEDInfo>(controllers[0]);
    Perform<Operations::ReadDeviceLEDInfo>(controllers[0]);
    std::size_t sent = 0;
    const json machine = ReadMachine();
    for (const json& entry : machine["commandLog"]) {
        const std::string input = entry.value("input", "");
        // A BMIC read to the controller's own LUN: the CDB at byte 40, its command byte at 46.
        if (input.size() >= 2 * 47 && input.substr(2 * 28, 16) == "0000000000000000" &&
            input.substr(2 * 40, 2) == "26" && input.substr(2 * 46, 2) == "17") {
            ++sent;
        }
    }
    // One command for each of the two reads: the second is not served from a remembered answer,
    // and the discovery sends no such command itself.
    EXPECT_EQ(sent, 2u);
}

TEST_F(IdentifyLedTest, AnIdentifyPeriodNamingNoDriveOfTheControllerIsRefused)
{
    // The controller's drive limit is not raised here as it is in the test of the extended area,
    // so index 128 names no drive.
    WriteMachine([](json& m) { m["controllers"][0]["identifyPeriod"] = {{"drives", {128}}}; });
    // The whole machine is refused, so not even the controller is discovered.
    EXPECT_TRUE(Discover().empty());
}

} // namespace

namespace {

// ---- Non-Kestrel controllers -----------------------------------------------------------------------

class NonKestrelControllerTest : public PeripheryTest {
protected:
    // Sets the back end that plain adapters need next to the CISS one before the search for them
    // is enabled.
    void SetUp() override
    {
        PeripheryTest::SetUp();
        Driver::setBackEndConstructors(Driver::BackEndConstructors{&Driver::buildWindowsCissDriver,
                                                                   &Driver::buildWindowsNonKestrel, nullptr, nullptr});
        Enable({{kRoot, "OPERATION_DISCOVER_NON_KESTREL_CONTROLLERS"}});
    }
};

// A null location or hardware identifier leaves the key out of the machine, which is not the same
// as giving it an empty text.
json PlainAdapter(const char* description, const char* location, const char* hardwareId)
{
    json adapter = {{"class", "SCSIAdapter"}, {"description", description}};
    if (location != nullptr) {
        adapter["location"] = location;
    }
    if (hardwareId != nullptr) {
        adapter["hardwareId"] = hardwareId;
    }
    return adapter;
}

TEST_F(NonKestrelControllerTest, KeyedByPciLocationElseByHandle)
{
    WriteMachine([](json& m) {
        // Three adapters are described and two are expected: the one whose description contains
        // "usb" is left out. The first has blanks and a tab around its name and lower-case digits
        // in its subsystem, to show that the name is trimmed and the digits are read.
        m["plainAdapters"] = json::array(
            {PlainAdapter("  Zed SAS Adapter\t", "PCI bus 11, device 0, function 1",
                          "PCI\\VEN_1AB2&DEV_0011&SUBSYS_abcd1234&REV_01"),
             PlainAdapter("<empty>", nullptr, nullptr), PlainAdapter("Generic usb Storage Bridge", nullptr, nullptr)});
    });
    Refresh();
    const auto controllers = OfType(root, "ATTR_VALUE_TYPE_NON_KESTREL_CONTROLLER");
    ASSERT_EQ(controllers.size(), 2u);
    // The PCI bus tells the two apart, so the test does not depend on the order of discovery.
    const auto& located = Attr(controllers[0], "ATTR_NAME_PCI_BUS") == "11" ? controllers[0] : controllers[1];
    const auto& bare = Attr(controllers[0], "ATTR_NAME_PCI_BUS") == "11" ? controllers[1] : controllers[0];
    // Bus, device and function as two hex digits each: 11, 0 and 1 give 0B, 00 and 01.
    EXPECT_NE(Attr(located, "ATTR_NAME_UNIQUE_ID").find("0B0001"), std::string::npos);
    EXPECT_EQ(Attr(located, "ATTR_NAME_PCI_DEVICE"), "0");
    EXPECT_EQ(Attr(located, "ATTR_NAME_PCI_FUNCTION"), "1");
    EXPECT_EQ(Attr(located, "ATTR_NAME_CONTROLLER_DESCRIPTION"), "Zed SAS Adapter");
    // The hardware identifier has the subsystem's device half first, abcd, and the vendor half
    // second, 1234. The attribute holds them the other way round, as 0x1234ABCD in decimal.
    EXPECT_EQ(Attr(located, "ATTR_NAME_SUBSYSTEM_ID"), std::to_string(0x1234ABCDu));
    EXPECT_EQ(Attr(located, "ATTR_NAME_MARKETING_NAME"), "Zed SAS Adapter");

    EXPECT_EQ(Attr(bare, "ATTR_NAME_PCI_BUS"), "0");
    // The description "<empty>" is treated as no description, so the marketing name, which follows
    // the description on the other adapter, is missing too.
    EXPECT_FALSE(bare->HasAttribute("ATTR_NAME_CONTROLLER_DESCRIPTION"));
    EXPECT_FALSE(bare->HasAttribute("ATTR_NAME_SUBSYSTEM_ID"));
    EXPECT_FALSE(bare->HasAttribute("ATTR_NAME_MARKETING_NAME"));
    const Schema::NonKestrelController& device = dynamic_cast<Schema::NonKestrelController&>(*bare);
    _DEXMO_NONKL_HOST_DEVICE_INFO zero;
    // An adapter without a location corresponds to a record of zero bytes. The expected key is
    // computed from such a record and the device's own handle, because the handle's value is not
    // known in advance.
    std::memset(&zero, 0, sizeof zero);
    EXPECT_NE(Attr(bare, "ATTR_NAME_UNIQUE_ID").find(text(Operations::NonKestrelControllerKey(zero, device.ConcreteDXDevice::getHandle()))),
              std::string::npos);
}

TEST(NonKestrelControllerKeyTest, LocationBytesOrHandle)
{
    _DEXMO_NONKL_HOST_DEVICE_INFO record;
    std::memset(&record, 0, sizeof record);
    DexmoHandle handle = reinterpret_cast<DexmoHandle>(static_cast<std::uintptr_t>(0x1234ABCDu));
    // With the location bytes still zero the key is the handle in hex.
    EXPECT_EQ(text(Operations::NonKestrelControllerKey(record, handle)), "1234ABCD");
    // One byte that is not zero is enough to make the location the key, even with bus and device
    // at 0. The record is built up from step to step, so this byte is still set for the last
    // check, where 11 becomes 0B in front of it.
    record.bytes[2] = 1;
    EXPECT_EQ(text(Operations::NonKestrelControllerKey(record, handle)), "000001");
    record.bytes[0] = 11;
    EXPECT_EQ(text(Operations::NonKestrelControllerKey(record, handle)), "0B0001");
}

// ---- Caching manager ---------------------------------------------------------------------------------

class CachingManagerTest : public PeripheryTest {
protected:
    void SetUp() override
    {
        PeripheryTest::SetUp();
        // The manager is found from the root; the other three pairs hang on it and look for
        // accelerated, cache and data volumes below it.
        Enable({{kRoot, "OPERATION_DISCOVER_CACHING_MANAGER"},
                {"ATTR_VALUE_TYPE_CACHING_MANAGER", "OPERATION_DISCOVER_CACHING_MANAGER_CVA"},
                {"ATTR_VALUE_TYPE_CACHING_MANAGER", "OPERATION_DISCOVER_CACHING_MANAGER_CACHE_VOL"},
                {"ATTR_VALUE_TYPE_CACHING_MANAGER", "OPERATION_DISCOVER_CACHING_MANAGER_DATA_VOL"}});
    }
};

TEST_F(CachingManagerTest, AcceleratedVolumesAndDiskCandidates)
{
    WriteMachine([](json& m) {
        // One disk of 1073741824 bytes, which is 2 to the power of 30 and so exactly 1 GB in the
        // checks below.
        m["cacheDriver"] = {{"osDisks", json::array({{{"disk", 0}, {"sizeBytes", 1073741824}, {"product", "LOGICAL"}}})},
                            {"acceleratedVolumes",
                             json::array({{{"address", {1, 2, 3, 4}},
                                           {"backend", {5, 6, 7, 8}},
                                           {"cache", {9, 10, 11, 12}},
                                           {"cacheLineSize", 64},
                                           {"state", 1},
                                           {"algorithm", 2}}})}};
    });
    Refresh();
    const auto managers = OfType(root, "ATTR_VALUE_TYPE_CACHING_MANAGER");
    ASSERT_EQ(managers.size(), 1u);
    const auto volumes = Children(managers[0]);
    std::vector<Common::shared_ptr<Core::Device>> accelerated, cache, data;
    for (const auto& volume : volumes) {
        // Sorts the volumes by the marker in their identity. Whatever has neither of the two
        // markers lands in data, so an unexpected child upsets the count there instead of going
        // unnoticed.
        const std::string id = Attr(volume, "ATTR_NAME_UNIQUE_ID");
        (id.find("CachingManagerCVA:") != std::string::npos       ? accelerated
         : id.find("CachingManagerCacheVol:") != std::string::npos ? cache
                                                                   : data)
            .push_back(volume);
    }
    ASSERT_EQ(accelerated.size(), 1u);
    // The four bytes are printed in the order second, fourth, first, third: 1, 2, 3, 4 becomes
    // 2:4:1:3, and the backend's 5, 6, 7, 8 becomes 6:8:5:7.
    EXPECT_EQ(Attr(accelerated[0], "ATTR_NAME_DEVICE_ADDRESS"), "2:4:1:3");
    EXPECT_EQ(Attr(accelerated[0], "ATTR_NAME_BACKENDID_ADDRESS"), "6:8:5:7");
    EXPECT_EQ(Attr(accelerated[0], "ATTR_NAME_CACHE_ADDRESS"), "10:12:9:11");
    EXPECT_EQ(Attr(accelerated[0], "ATTR_NAME_CACHE_LINE_SIZE"), "64");
    EXPECT_EQ(Attr(accelerated[0], "ATTR_NAME_STATE"), "1");
    EXPECT_EQ(Attr(accelerated[0], "ATTR_NAME_ALGORITHM"), "2");
    // The same four address bytes read as one number with the lowest byte first: 1, 2, 3, 4 is
    // 0x04030201.
    EXPECT_EQ(Attr(accelerated[0], "ATTR_NAME_UID"), std::to_string(0x04030201u));

    // The single disk is a candidate for both roles, so it appears once as a cache volume and once
    // as a data volume.
    ASSERT_EQ(cache.size(), 1u);
    ASSERT_EQ(data.size(), 1u);
    EXPECT_EQ(Attr(cache[0], "ATTR_NAME_SIZE"), "1073741824");
    // Two decimals, right-aligned to ten characters, so six blanks come before 1.00.
    EXPECT_EQ(Attr(cache[0], "ATTR_NAME_SIZE_GB"), "      1.00");
    EXPECT_EQ(Attr(cache[0], "ATTR_NAME_DEVICE_NODE"), "Disk0");
    EXPECT_EQ(Attr(cache[0], "ATTR_NAME_VENDOR"), "ZX");
    EXPECT_EQ(Attr(cache[0], "ATTR_NAME_PROD"), "LOGICAL");
    // Port 0, logical drive 0.
    EXPECT_EQ(Attr(cache[0], "ATTR_NAME_SCSI_ADDR"), "0:0:0:0");
    EXPECT_NE(Attr(cache[0], "ATTR_NAME_UNIQUE_ID").find("LOGICAL:ZX:Disk0"), std::string::npos);
    for (const char* name : {"ATTR_NAME_UID", "ATTR_NAME_DEVICE_NODE", "ATTR_NAME_PROD", "ATTR_NAME_VENDOR",
                             "ATTR_NAME_SIZE", "ATTR_NAME_SIZE_GB", "ATTR_NAME_TYPE_TYPE", "ATTR_NAME_SCSI_ADDR"}) {
        EXPECT_EQ(Attr(cache[0], name), Attr(data[0], name)) << name;
        // Equal texts do not prove that the attribute is there, so its presence is checked as
        // well.
        EXPECT_TRUE(cache[0]->HasAttribute(name)) << name;
    }
}

TEST_F(CachingManagerTest, WithoutTheCacheDriverNothingIsMade)
{
    WriteMachine();
    // A root of its own, and the operation is performed directly, because the status it returns is
    // part of what is checked.
    const Common::shared_ptr<Core::Device> fresh = NewRoot();
    EXPECT_EQ(Status(Perform<Operations::DiscoverCachingManager>(fresh)), "ATTR_VALUE_STATUS_FAILURE");
    EXPECT_TRUE(Children(fresh).empty());
}

// The two formatting helpers on their own, without a machine, so a failure here points to the text
// and not to the discovery.
TEST(CacheVolumeTextTest, AddressOrderAndSize)
{
    const std::uint8_t address[4] = {1, 2, 3, 4};
    EXPECT_EQ(text(Operations::CacheVolumeAddressText(address)), "2:4:1:3");
    EXPECT_EQ(text(Operations::DiskSizeGbText(1073741824ull)), "      1.00");
}

} // namespace

namespace {

// ---- Remote volumes ------------------------------------------------------------------------------------

TEST_F(PeripheryTest, RemoteVolumesInTheDriversOrder)
{
    Enable({{kRoot, "OPERATION_DISCOVER_ARRAY_CONTROLLERS"}, {kController, "OPERATION_DISCOVER_REMOTE_VOLUMES"}});
    WriteMachine([](json& m) {
        json& controller = m["controllers"][0];
        controller["sas"] = true;
        // The two volumes differ in enclosure, identifier and product, so a swapped order would
        // show in the checks below.
        controller["externalVolumes"] = json::array(
            {{{"enclosure", 2}, {"identifier", "600508B1001C0000000000000000AA01"}, {"product", "REMOTE DISK A"}},
             {{"enclosure", 3}, {"identifier", "600508B1001C0000000000000000AA02"}, {"product", "REMOTE DISK B"}}});
    });
    Refresh();
    const auto controllers = OfType(root, kController);
    ASSERT_EQ(controllers.size(), 1u);
    std::vector<Common::shared_ptr<Core::Device>> volumes;
    // Looks at the controller's direct children and not at the whole tree, so a volume attached
    // deeper down would be missed and fail the count.
    for (const auto& child : Children(controllers[0])) {
        if (Attr(child, "ATTR_NAME_TYPE") == "ATTR_VALUE_TYPE_REMOTE_VOLUME") {
            volumes.push_back(child);
        }
    }
    ASSERT_EQ(volumes.size(), 2u);
    EXPECT_EQ(Attr(volumes[0], "ATTR_NAME_VOLUME_UNIQUE_IDENTIFIER"), "600508B1001C0000000000000000AA01");
    EXPECT_EQ(Attr(volumes[1], "ATTR_NAME_VOLUME_UNIQUE_IDENTIFIER"), "600508B1001C0000000000000000AA02");
    for (const auto& volume : volumes) {
        EXPECT_TRUE(volume->HasAttribute("ATTR_NAME_VOLUME_NUMBER"));
        // Neither volume is in use, and neither has an access name.
        EXPECT_EQ(Attr(volume, "ATTR_NAME_VOLUME_IN_USE"), "ATTR_VALUE_VOLUME_IN_USE_FALSE");
        EXPECT_FALSE(volume->HasAttribute("ATTR_NAME_VOLUME_ACCESS_NAME"));
    }
    EXPECT_NE(Attr(volumes[0], "ATTR_NAME_VOLUME_ENCLOSURE_PRODUCT_ID").find("REMOTE DISK A"), std::string::npos);
}

TEST_F(PeripheryTest, NoExternalVolumeNoRemoteVolume)
{
    Enable({{kRoot, "OPERATION_DISCOVER_ARRAY_CONTROLLERS"}, {kController, "OPERATION_DISCOVER_REMOTE_VOLUMES"}});
    // The sas flag is set as in the test above, so the missing volumes are the one thing that
    // differs.
    WriteMachine([](json& m) { m["controllers"][0]["sas"] = true; });
    Refresh();
    EXPECT_TRUE(OfType(root, "ATTR_VALUE_TYPE_REMOTE_VOLUME").empty());
    // Shows that the discovery did run and reach the controller, so the empty list above means
    // something.
    EXPECT_EQ(OfType(root, kController).size(), 1u);
}

} // namespace

}  // namespace PeripheryDiscoveryTestFile
