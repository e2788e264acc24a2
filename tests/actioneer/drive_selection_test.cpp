// A script's drive texts turned into drives on emulated controllers: lists by
// the controller's addressing, counts and "*" over the unassigned drives,
// and the check of a drive that already is a spare.

#include "actioneer_test_fixture.h"

namespace DriveSelectionTestFile {

using namespace ActioneerTest;

namespace {

const char* const kSas = "ATTR_VALUE_INTERFACE_SAS";
const char* const kRoaming = "ATTR_VALUE_SPARE_REBUILD_MODE_ROAMING";
const char* const kDedicated = "ATTR_VALUE_SPARE_REBUILD_MODE_DEDICATED";

// Both are kept because one call may give both: a bad address adds a message while the good ones
// around it are still selected.
struct Selection {
    std::vector<std::string> bays;  // the selected drives' bays, in order
    std::vector<std::string> messages;
};

// These tests call the actioneer's methods directly on an emulated controller instead of running
// the program. Entries of physicalDrives count from 0 and bays from 1, so entry 4 is bay 5.
class DriveSelectionTest : public ActioneerMachineTest {
protected:
    // A SAS controller: its drives have port 1I, box 1 and bays 1 to 8.
    void SasMachine(const std::function<void(json& controller)>& change = nullptr)
    {
        Machine([&](json& c) {
            c["sas"] = true;
            if (change) {
                change(c);
            }
        });
        Refresh();
        // Made anew for each machine, after Refresh(), since a test may install a second machine.
        actioneer.reset(new StepsActioneer(nullptr));
    }

    // The defaults ask for no restriction: no type named, assigned and failed drives allowed, no
    // spare refused. A test switches on just the flags it is about.
    Selection Select(const std::string& driveText, const std::string& driveType = "", bool unassignedOnly = false,
                     bool healthyOnly = false, bool refuseAutoReplace = false, bool refuseDedicated = false)
    {
        Selection selection;
        // The call returns the drives and fills the messages by reference; the bays keep the order
        // of the returned list.
        for (const DevicePtr& drive : actioneer->selectDrives(Controller(), driveText, driveType, unassignedOnly,
                                                              healthyOnly, refuseAutoReplace, refuseDedicated,
                                                              selection.messages)) {
            selection.bays.push_back(Attr(drive, "ATTR_NAME_BAY"));
        }
        return selection;
    }
};

// A brace list with commas needs parentheses inside the EXPECT macros, as in (Texts{"3", "4"}),
// because the preprocessor would split it into arguments.
typedef std::vector<std::string> Texts;

TEST_F(DriveSelectionTest, ListsByPortBoxAndBay)
{
    SasMachine([](json& c) {
        c["physicalDrives"][4]["type"] = "sata";
    });
    struct Case {
        const char* driveText;
        Texts bays;
        Texts messages;
    };
    // An address needs three parts here; with four, the message names the first three. A bad,
    // empty or repeated item is reported and the list goes on, so "1I:1:3,,1I:1:4" gives both
    // drives and one message. A change of interface is different: it ends the list, so bay 4 after
    // SATA bay 5 is not taken.
    const Case cases[] = {
        {"1I:1:4,1I:1:3", {"4", "3"}, {}},
        {" 1I:1:4 ,\t1I:1:6", {"4", "6"}, {}},
        {"1I:1:3, 1I:1:3", {"3"}, {"Duplicate drive"}},
        {"1:1", {}, {" Drive ID: \"1:1\" is invalid"}},
        {"1I:1:3:7", {}, {" Drive ID: \"1I:1:3\" is invalid"}},
        {"1I:1:9", {}, {" Drive \"1I:1:9\" is not valid. The controller has no drive there."}},
        {"1I:1:3,,1I:1:4", {"3", "4"}, {" Drive ID: \"\" is invalid"}},
        // Blanks part addresses as commas do (an XML capture's spares).
        {"1I:1:4 1I:1:3", {"4", "3"}, {}},
        {"1I:1:4 \t 1I:1:3,1I:1:6 , 1I:1:7", {"4", "3", "6", "7"}, {}},
        {"1I:1:3, ,1I:1:4", {"3", "4"}, {" Drive ID: \"\" is invalid"}},
        // A SATA drive after a SAS drive: refused, and no later drive is added.
        {"1I:1:3,1I:1:5,1I:1:4", {"3"}, {". Can not mix drive types, drive: 1I:1:5"}},
        // A data drive is found when unassigned drives are not required.
        {"1I:1:1", {"1"}, {}},
    };
    for (const Case& c : cases) {
        const Selection selection = Select(c.driveText);
        EXPECT_EQ(selection.bays, c.bays) << c.driveText;
        EXPECT_EQ(selection.messages, c.messages) << c.driveText;
    }

    // The table above accepts the same address; the third argument, which requires unassigned
    // drives, turns it into a refusal.
    EXPECT_EQ(Select("1I:1:1", "", true).messages,
              Texts{" Drive \"1I:1:1\" is not valid. It is a data drive of Array A."});
    // With a drive type the list keeps only drives of it.
    EXPECT_EQ(Select("1I:1:3,1I:1:4", kSas).bays, (Texts{"3", "4"}));
    EXPECT_EQ(Select("1I:1:5", "ATTR_VALUE_INTERFACE_SATA").bays, Texts{"5"});
    // Any interface: every listed drive.
    EXPECT_EQ(Select("1I:1:3,1I:1:5,1I:1:4", "R0ALL").bays, (Texts{"3", "5", "4"}));
}

TEST_F(DriveSelectionTest, AFailedListedDriveIsLeftOutSilentlyWhenOnlyHealthyDrivesCount)
{
    SasMachine([](json& c) { c["physicalDrives"][3]["failed"] = true; });
    // Makes sure the emulated failure reaches the status attribute; otherwise the drive would
    // count as healthy and the test would prove nothing.
    ASSERT_NE(Attr(Bay(4), "ATTR_NAME_STATUS"), "ATTR_VALUE_STATUS_OK");
    const Selection healthy = Select("1I:1:3,1I:1:4,1I:1:5", "", false, true);
    EXPECT_EQ(healthy.bays, (Texts{"3", "5"}));
    EXPECT_TRUE(healthy.messages.empty());
    EXPECT_EQ(Select("1I:1:3,1I:1:4", "", false, false).bays, (Texts{"3", "4"}));
}

TEST_F(DriveSelectionTest, CountsTakeTheLargestUnassignedDrives)
{
    // Four equal drives, no array: the sort leaves equal drives reversed.
    SasMachine([](json& c) {
        c["arrays"] = json::array();
        c["physicalDrives"] = json::array();
        for (int bay = 1; bay <= 4; ++bay) {
            c["physicalDrives"].push_back({{"bay", bay}, {"serialNumber", "ZRNEQ" + std::to_string(bay)},
                                           {"blocks", 585937500}});
        }
    });
    // Bays 4 and 3, not 1 and 2: a sort that kept equal drives in their order would fail here.
    const Selection two = Select("2");
    EXPECT_EQ(two.bays, (Texts{"4", "3"}));
    EXPECT_TRUE(two.messages.empty());
    // Zero is a valid count that selects nothing and says nothing, while 5 with four drives there
    // is refused.
    const Selection none = Select("0");
    EXPECT_TRUE(none.bays.empty());
    EXPECT_TRUE(none.messages.empty());
    EXPECT_EQ(Select("*").bays.size(), 4u);
    EXPECT_EQ(Select("5").messages, Texts{" Too many disks requested"});
    // A count too long for any integer is more than the drives found.
    const Selection huge = Select("99999999999999999999999");
    EXPECT_TRUE(huge.bays.empty());
    EXPECT_EQ(huge.messages, Texts{" Too many disks requested"});
}

TEST_F(DriveSelectionTest, CountsBySizeAndType)
{
    // Sizes by bay, 1 to 5; bay 6 is added below as a SATA drive larger than them all.
    const std::uint64_t sizes[] = {300000000, 600000000, 600000000, 900000000, 900000000};
    SasMachine([&](json& c) {
        c["arrays"] = json::array();
        c["physicalDrives"] = json::array();
        for (int bay = 1; bay <= 5; ++bay) {
            c["physicalDrives"].push_back({{"bay", bay}, {"serialNumber", "ZRNSZ" + std::to_string(bay)},
                                           {"blocks", sizes[bay - 1]}});
        }
        c["physicalDrives"].push_back(
            {{"bay", 6}, {"serialNumber", "ZRNSZ6"}, {"blocks", 1200000000}, {"type", "sata"}});
    });
    std::vector<std::string> taken;
    const Selection three = Select("3", kSas);
    for (const std::string& bay : three.bays) {
        // Sizes are compared and not bays, because the 600000000 drives of bays 2 and 3 tie and
        // either may come third. SATA bay 6 is larger but is not SAS.
        taken.push_back(Attr(Bay(std::stoi(bay)), "ATTR_NAME_TOTAL_BLOCKS"));
    }
    EXPECT_EQ(taken, (Texts{"900000000", "900000000", "600000000"}));
    EXPECT_TRUE(three.messages.empty());
    // Without a type the largest drive's interface (SATA) decides.
    EXPECT_EQ(Select("1").bays, Texts{"6"});
    // Bay 6 fixes the type as SATA and is the one such drive, so a count of 2 fails although five
    // SAS drives are free. With the type named, the same shortage has another message.
    EXPECT_EQ(Select("2").messages, Texts{" Too many disks requested"});
    EXPECT_EQ(Select("2", "ATTR_VALUE_INTERFACE_SATA").messages,
              Texts{" Not enough drives of the specified type are available"});
    EXPECT_EQ(Select("*", "R0ALL").bays.size(), 6u);

    // "*" with SAS takes SAS and SAS logical drives, and says nothing when
    // there are none of a type.
    Bay(5)->AddAttribute(Core::AttributePair("ATTR_NAME_INTERFACE", Core::AttributeValue("ATTR_VALUE_INTERFACE_SAS_LOGICAL")));
    // Bays 1 to 4 are SAS and bay 5 is now SAS logical, which makes 5; SATA bay 6 stays out.
    const Selection all = Select("*", kSas);
    EXPECT_EQ(all.bays.size(), 5u);
    EXPECT_TRUE(all.messages.empty());
    // Unlike a count, "*" asks for whatever there is, so an empty result is no error.
    const Selection solid = Select("*", "ATTR_VALUE_INTERFACE_SAS_SSD");
    EXPECT_TRUE(solid.bays.empty());
    EXPECT_TRUE(solid.messages.empty());
}

TEST_F(DriveSelectionTest, CountsWithTooFewOrNoUnassignedDrives)
{
    SasMachine([](json& c) {
        // Bays 1 and 2 belong to the default array, so two of these four drives are unassigned and
        // 3 is too many. With just those two bays left, below, nothing is unassigned and the
        // message differs.
        c["physicalDrives"] = json::array({c["physicalDrives"][0], c["physicalDrives"][1], c["physicalDrives"][2],
                                           c["physicalDrives"][3]});
    });
    EXPECT_EQ(Select("3").messages, Texts{" Too many disks requested"});
    EXPECT_TRUE(Select("3").bays.empty());
    SasMachine([](json& c) {
        c["physicalDrives"] = json::array({c["physicalDrives"][0], c["physicalDrives"][1]});
    });
    EXPECT_EQ(Select("3").messages, Texts{" No matching disks found"});
}

TEST_F(DriveSelectionTest, BusAndIdOnTheDefaultMachine)
{
    Machine();
    Refresh();
    actioneer.reset(new StepsActioneer(nullptr));
    std::string message;
    // The address arrives already split into its parts. This controller takes two, bus and id, and
    // the bus in the text counts from 1: "1:2" is the drive with bus attribute 0 and id 2.
    const DevicePtr drive =
        actioneer->resolveDriveAddress(Controller(), std::vector<std::string>{"1", "2"}, true, message);
    ASSERT_TRUE(drive) << message;
    EXPECT_EQ(Attr(drive, "ATTR_NAME_SCSI_BUS"), "0");
    EXPECT_EQ(Attr(drive, "ATTR_NAME_SCSI_ID"), "2");
    EXPECT_FALSE(actioneer->resolveDriveAddress(Controller(), std::vector<std::string>{"2", "2"}, true, message));
    EXPECT_EQ(message, " Drive \"2:2\" is not valid. The controller has no drive there.");
    // Three parts are invalid here, as two are on the SAS controller. The exact comparison also
    // shows that a new failure replaces the old message and does not add to it.
    EXPECT_FALSE(actioneer->resolveDriveAddress(Controller(), std::vector<std::string>{"1I", "1", "2"}, true, message));
    EXPECT_EQ(message, " Drive ID: \"1I:1:2\" is invalid");
}

TEST_F(DriveSelectionTest, SparesOfOtherArraysUnderTheirRebuildMode)
{
    // Array A with spare 1:4 (bay 5), array B (bays 3 and 4) sharing it.
    Machine([](json& c) {
        c["arrays"][0]["spares"] = {4};
        c["arrays"].push_back({{"physicalDrives", {2, 3}},
                               {"spares", {4}},
                               {"logicalDrives", json::array({{{"raid", "1"}, {"blocksPerDrive", 1000000}}})}});
    });
    Refresh();
    actioneer.reset(new StepsActioneer(nullptr));
    const DevicePtr shared = Bay(5);
    std::string message;
    EXPECT_FALSE(actioneer->checkExistingSpare(shared, kRoaming, message));
    EXPECT_EQ(message, "Can not add an existing dedicated spare as an AutoReplace spare.");
    // Emptied so that the check after the two accepted calls proves they leave the message alone.
    message.clear();
    EXPECT_TRUE(actioneer->checkExistingSpare(shared, kDedicated, message));
    EXPECT_TRUE(actioneer->checkExistingSpare(Bay(6), kRoaming, message)) << "not a spare";
    EXPECT_EQ(message, "");

    std::vector<std::string> messages;
    // The last two flags refuse AutoReplace and dedicated spares, and the drive is left out. The
    // same text is expected twice, so a change that reports it once fails here.
    EXPECT_TRUE(actioneer->selectDrives(Controller(), "1:4", "", false, true, true, true, messages).empty());
    EXPECT_EQ(messages, (Texts{" Selected drive \"1:4\" is an Dedicated Spare and can not be assigned as an "
                               "AutoReplace Spare.",
                               " Selected drive \"1:4\" is an Dedicated Spare and can not be assigned as an "
                               "AutoReplace Spare."}));
}

TEST_F(DriveSelectionTest, ASpareOfOneArrayPassesForEitherMode)
{
    // Entry 2 is bay 3, a spare of one array. The roaming mode is refused above for a spare that
    // two arrays share, but here both modes are accepted.
    Machine([](json& c) { c["arrays"][0]["spares"] = {2}; });
    Refresh();
    actioneer.reset(new StepsActioneer(nullptr));
    std::string message;
    EXPECT_TRUE(actioneer->checkExistingSpare(Bay(3), kRoaming, message));
    EXPECT_TRUE(actioneer->checkExistingSpare(Bay(3), kDedicated, message));
    EXPECT_EQ(message, "");
}

} // namespace

}  // namespace DriveSelectionTestFile
