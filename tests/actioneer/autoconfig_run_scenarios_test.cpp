// Configure runs with Method Auto of the built program on emulated
// machines: each matched controller makes its own unassigned drives into
// arrays and logical drives, with the -reset clear, the refusals, the
// failures and the settings pass around it.

#include "input_run_fixture.h"

namespace AutoconfigRunScenariosTestFile {

using namespace ActioneerTest;

namespace {

const char* const kAutoHead = "Action= Configure\nMethod= Auto\n";

json Drive(const std::string& serial, int bay)
{
    return json{{"bay", bay}, {"serialNumber", serial}, {"blocks", 585937500}};
}

// A SAS controller with `unassigned` drives 1I:1:1.. after the drives of
// the arrays given (each of `members` drives holding one RAID 0 or 1
// logical drive over all of them).
json ControllerEntry(int index, int unassigned, const std::vector<int>& arrays = {})
{
    json drives = json::array();
    json arrayList = json::array();
    int bay = 1;
    const std::string prefix = "ZRNAU" + std::to_string(index);
    for (int members : arrays) {
        json positions = json::array();
        for (int m = 0; m < members; ++m) {
            positions.push_back(drives.size());
            drives.push_back(Drive(prefix + std::to_string(100 + bay), bay));
            ++bay;
        }
        const char* raid = members == 2 ? "1" : "0";
        arrayList.push_back({{"physicalDrives", positions},
                             {"logicalDrives", json::array({{{"raid", raid}, {"blocksPerDrive", 585936000}}})}});
    }
    for (int d = 0; d < unassigned; ++d, ++bay) {
        drives.push_back(Drive(prefix + std::to_string(100 + bay), bay));
    }
    return json{{"pci",
                 {{"vendorId", 31281u},
                  {"deviceId", 70u},
                  {"subsystemVendorId", 31281u},
                  {"subsystemId", 21251u},
                  {"bus", 3 + index},
                  {"device", 0u},
                  {"function", 0u}}},
                {"slot", 1 + index},
                {"serialNumber", "ZRNAUTO" + std::to_string(index)},
                {"sas", true},
                {"physicalDrives", drives},
                {"arrays", arrayList}};
}

class AutoconfigRunTest : public InputRunTest {
protected:
    // Unlogged unless asked: a logged request saves the whole machine, and
    // these runs send many.
    void UseControllers(const std::vector<json>& controllers, bool logged = false)
    {
        Use([&](json& machine) { machine["controllers"] = controllers; }, logged);
    }

    json Controllers()
    {
        ScenarioWrites();  // copies the scenario's machine into the fixture's file
        return ReadMachine()["controllers"];
    }

    std::string Capture()
    {
        const ScenarioResult run = scenario.run({"-c"});
        EXPECT_TRUE(run.has("zrnoutput.ini")) << run.standardError;
        return run.file("zrnoutput.ini");
    }

    static std::string Message(int code, ErrorReporter& table)
    {
        return table.messageFor(code).c_str();
    }

    std::string Error3009(const std::string& detail)
    {
        ErrorReporter table(Common::string((machine_.folder() + "/unused.ini").c_str()));
        return "ERROR: (3009) " + Message(3009, table) + detail + "\n";
    }
};

std::size_t Count(const std::string& text, const std::string& part)
{
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) {
        ++count;
    }
    return count;
}

TEST_F(AutoconfigRunTest, FourEqualDrivesMakeARaid5ArrayWithASpareAndThreeNone)
{
    // The emulated controller has parity and no dual parity.
    UseControllers({ControllerEntry(0, 4)});
    ScenarioResult result = Run(std::string(kAutoHead) + "Controller= SLOT 1\n");
    EXPECT_FALSE(result.has("error.ini")) << result.file("error.ini");
    EXPECT_EQ(result.exitStatus, 0) << result.standardError;
    json arrays = Controllers()[0]["arrays"];
    ASSERT_EQ(arrays.size(), 1u) << arrays.dump();
    // Equal drives sort in reverse of the order found: the last is the spare.
    EXPECT_EQ(arrays[0]["physicalDrives"], json::array({0, 1, 2}));
    std::string capture = Capture();
    EXPECT_EQ(LinesStarting(capture, "Array= "), std::vector<std::string>{"Array= A"}) << capture;
    EXPECT_EQ(LinesStarting(capture, "Drive= "), std::vector<std::string>{"Drive= 1I:1:1, 1I:1:2, 1I:1:3"});
    EXPECT_EQ(LinesStarting(capture, "OnlineSpare= "), std::vector<std::string>{"OnlineSpare= 1I:1:4"});
    EXPECT_EQ(LinesStarting(capture, "RAID= "), std::vector<std::string>{"RAID= 5"});
    EXPECT_EQ(LinesStarting(capture, "Caching= "), std::vector<std::string>{"Caching= Enabled"});
    EXPECT_EQ(capture.find("; Unassigned Drives"), std::string::npos);

    UseControllers({ControllerEntry(0, 3)});
    result = Run(std::string(kAutoHead) + "Controller= SLOT 1\n");
    EXPECT_FALSE(result.has("error.ini")) << result.file("error.ini");
    arrays = Controllers()[0]["arrays"];
    ASSERT_EQ(arrays.size(), 1u);
    EXPECT_EQ(arrays[0]["physicalDrives"], json::array({0, 1, 2}));
    EXPECT_TRUE(!arrays[0].contains("spares") || arrays[0]["spares"].empty());
    capture = Capture();
    EXPECT_EQ(LinesStarting(capture, "OnlineSpare= "), std::vector<std::string>{"OnlineSpare= No"});
    EXPECT_EQ(LinesStarting(capture, "RAID= "), std::vector<std::string>{"RAID= 5"});
}

TEST_F(AutoconfigRunTest, ResetClearsTheFirstControllerOnlyAndBothAreConfigured)
{
    UseControllers({ControllerEntry(0, 2, {2}), ControllerEntry(1, 2, {2})});
    scenario.writeFile("in.ini", std::string(kAutoHead) + "Controller= All\n");
    const ScenarioResult reset = scenario.run({"-i", "in.ini", "-reset"});
    EXPECT_FALSE(reset.has("error.ini")) << reset.file("error.ini");
    const json controllers = Controllers();
    // The first: its old mirror cleared, its four drives one RAID 5 array
    // and a spare. The second: its mirror kept, its two free drives another.
    const json first = controllers[0]["arrays"];
    ASSERT_EQ(first.size(), 1u) << first.dump();
    EXPECT_EQ(first[0]["physicalDrives"], json::array({0, 1, 2}));
    EXPECT_EQ(first[0]["logicalDrives"][0].value("raid", ""), "5");
    const json second = controllers[1]["arrays"];
    ASSERT_EQ(second.size(), 2u) << second.dump();
    EXPECT_EQ(second[0]["physicalDrives"], json::array({0, 1}));
    EXPECT_EQ(second[1]["physicalDrives"], json::array({2, 3}));
    EXPECT_EQ(second[1]["logicalDrives"][0].value("raid", ""), "1");
}

TEST_F(AutoconfigRunTest, SettingsFollowTheConfigurationAndAControllerWithNothingFreeGoesStraightToThem)
{
    UseControllers({ControllerEntry(0, 3), ControllerEntry(1, 0, {2})});
    const ScenarioResult result = Run(std::string(kAutoHead) + "Controller= All\nRebuildPriority= High\n");
    EXPECT_FALSE(result.has("error.ini")) << result.file("error.ini");
    EXPECT_EQ(result.exitStatus, 0);
    const json controllers = Controllers();
    EXPECT_EQ(controllers[0]["arrays"].size(), 1u);
    EXPECT_EQ(controllers[1]["arrays"].size(), 1u);
    const std::string capture = Capture();
    EXPECT_EQ(Count(capture, "RebuildPriority= High\n"), 2u) << capture;
    EXPECT_EQ(Count(capture, "RAID= 5\n"), 1u);
}

TEST_F(AutoconfigRunTest, ARefusalForAnotherReasonStopsTheRunWithItsReason)
{
    // One logical drive allowed, and taken: the free drives cannot form an array.
    json full = ControllerEntry(0, 2, {2});
    full["maxLogicalDrives"] = 1;
    UseControllers({full, ControllerEntry(1, 3)});
    const ScenarioResult result = Run(std::string(kAutoHead) + "Controller= All\n");
    const std::string reason =
        ErrorReporter::reasonText(Common::string("ATTR_VALUE_UNAVAILABLE_REASON_MAX_ARRAY_COUNT_REACHED")).c_str();
    EXPECT_EQ(result.file("error.ini"), Error3009(", " + reason));
    EXPECT_EQ(result.exitStatus, StatusOf(3009));
    const json controllers = Controllers();
    EXPECT_EQ(controllers[0]["arrays"].size(), 1u);
    EXPECT_TRUE(controllers[1]["arrays"].empty()) << "the run stopped before the second controller";
}

TEST_F(AutoconfigRunTest, AFailedConfigurationIsReportedAndTheRunGoesOn)
{
    // The first controller refuses the logical-drive write: its array stays
    // unsaved and nothing reaches it; the second is still configured.
    json refusing = ControllerEntry(0, 3);
    refusing["refusedCommands"] = json{{"0x51", "052400"}};
    UseControllers({refusing, ControllerEntry(1, 3)});
    const ScenarioResult result = Run(std::string(kAutoHead) + "Controller= All\n");
    const std::string errors = result.file("error.ini");
    // With the controller's answer to the refused record.
    EXPECT_EQ(errors, Error3009(", UNKNOWN ERROR (controller status: command status 1, SCSI status 2, sense key 5, "
                                "ASC 36, ASCQ 0)"));
    EXPECT_EQ(result.exitStatus, StatusOf(3009));
    const json controllers = Controllers();
    EXPECT_TRUE(controllers[0]["arrays"].empty());
    ASSERT_EQ(controllers[1]["arrays"].size(), 1u);
    EXPECT_EQ(controllers[1]["arrays"][0]["logicalDrives"].size(), 1u);
}

TEST_F(AutoconfigRunTest, AFailedUnassignedDriveStaysOutOfTheArray)
{
    // Four equal drives, the failed one first or last in the sort, or the
    // only one of its interface: the other three make the array, the failed
    // one stays unassigned.
    struct Case {
        int failed;
        const char* type;
    };
    for (const Case& c : {Case{0, "sas"}, Case{3, "sas"}, Case{0, "sata"}}) {
        SCOPED_TRACE(std::to_string(c.failed) + c.type);
        const int failed = c.failed;
        json controller = ControllerEntry(0, 4);
        controller["physicalDrives"][failed]["failed"] = true;
        controller["physicalDrives"][failed]["type"] = c.type;
        UseControllers({controller});
        const ScenarioResult result = Run(std::string(kAutoHead) + "Controller= SLOT 1\n");
        EXPECT_FALSE(result.has("error.ini")) << result.file("error.ini");
        EXPECT_EQ(result.exitStatus, 0);
        const std::string capture = Capture();
        const std::string healthy = failed == 0 ? "1I:1:2, 1I:1:3, 1I:1:4" : "1I:1:1, 1I:1:2, 1I:1:3";
        EXPECT_EQ(LinesStarting(capture, "Drive= "), std::vector<std::string>{"Drive= " + healthy}) << capture;
        EXPECT_EQ(LinesStarting(capture, "OnlineSpare= "), std::vector<std::string>{"OnlineSpare= No"});
        EXPECT_EQ(LinesStarting(capture, "RAID= "), std::vector<std::string>{"RAID= 5"});
        EXPECT_NE(capture.find("; Unassigned Drives"), std::string::npos) << capture;
    }
}

TEST_F(AutoconfigRunTest, AnArrayThatCannotTakeALogicalDriveIsReportedWithItsReason)
{
    // Drives too small for the smallest logical drive: the array is made in
    // the tree, takes none, and so never reaches the controller.
    json controller = ControllerEntry(0, 3);
    for (json& drive : controller["physicalDrives"]) {
        drive["blocks"] = 8000;
    }
    UseControllers({controller});
    const ScenarioResult result = Run(std::string(kAutoHead) + "Controller= SLOT 1\n");
    const std::string reason =
        ErrorReporter::reasonText(Common::string("ATTR_VALUE_UNAVAILABLE_REASON_SPACE_FOR_CREATION_NOT_AVAILABLE")).c_str();
    EXPECT_EQ(result.file("error.ini"), Error3009(", " + reason));
    EXPECT_EQ(result.exitStatus, StatusOf(3009));
    EXPECT_TRUE(Controllers()[0]["arrays"].empty());
    EXPECT_EQ(Capture().find("Array= "), std::string::npos);
}

TEST_F(AutoconfigRunTest, AnEncryptionCommandOnAControllerWithoutEncryptionIsAnError)
{
    UseControllers({ControllerEntry(0, 2, {2})}, true);
    scenario.writeFile("in.ini", std::string(kAutoHead) + "Controller= SLOT 1\nEncryptionClearConfig= Yes\n");
    const ScenarioResult result = scenario.run({"-i", "in.ini"});
    EXPECT_NE(result.file("error.ini").find("ERROR: (3051) Encryption commands are not available, command "
                                            "\"EncryptionClearConfig\""),
              std::string::npos)
        << result.file("error.ini");
    EXPECT_EQ(result.file("error.ini").find("not available yet"), std::string::npos);
    EXPECT_NE(result.exitStatus, 0);
}

} // namespace

}  // namespace AutoconfigRunScenariosTestFile
