// Refusals that name their reason: each script is refused by the library or
// the controller, the error file says why (what is not there, what is
// offered instead, what the controller answered), and the machine holds
// what it held: a capture after the run is the capture before it. A value
// the controller cannot take and replaces is applied with a warning that
// names what it set.

#include "scenario.h"

#include "emulation/machine/firmware_image.h"
#include "emulation/machine/machine.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>
#include <regex>
#include <string>
#include <vector>

namespace RefusalReasonsScenariosTestFile {

namespace {

using nlohmann::json;

const char* const kConfigure = "Action= Configure\nMethod= Custom\nController= SLOT 1\n";
const char* const kReconfigure = "Action= Reconfigure\nMethod= Custom\nController= SLOT 1\n";
// The leading tab and the line end belong to the constant, so two messages joined together make
// two separate lines of error.ini.
const char* const kContext = "\tController ZX ZRN Orvante Controller, SLOT 1\n";

// Two captures are taken at different moments and would differ in their date, so the date is
// replaced with a fixed word before they are compared. A day below ten matches as a space and one
// digit. Text without a match comes back unchanged.
std::string maskDate(const std::string& capture) {
    static const std::regex date("(Date captured: )[A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9]\\d \\d\\d:\\d\\d:\\d\\d \\d{4}");
    return std::regex_replace(capture, date, "$1<date>", std::regex_constants::format_first_only);
}

// The default machine (one array A of 1:0 and 1:1 holding a RAID 1 logical
// drive over all of them, six unassigned drives), changed.
std::string machine(const std::function<void(json& controller)>& change = nullptr) {
    // The text is parsed anew on each call, so a change made for one case cannot reach another. An
    // empty function leaves the default as it is.
    json machine = json::parse(Emulator::defaultMachineText());
    if (change) {
        // The change gets a reference to the first controller, so it edits the document that is
        // dumped below.
        change(machine["controllers"][0]);
    }
    return machine.dump(2);
}

// The 2 stands for the drive that scripts call 1:2: the cases using this machine expect 1:2 to be
// refused as a spare of Array A.
void spareOfA(json& c) { c["arrays"][0]["spares"] = json::array({2}); }
// At 512 bytes a block, 204800000 blocks are 100000 MB of each drive. The logical drive can
// therefore grow, but not to the 400000 MB that the extension case asks for.
void halfUsed(json& c) { c["arrays"][0]["logicalDrives"][0]["blocksPerDrive"] = 204800000; }
// The list counts from 0, so entry 2 is the third drive, 1:2 in the scripts. At 512 bytes a block
// it holds about 48828 MB, which the expansion case expects to be less than the drives of Array A
// hold.
void smallThirdDrive(json& c) { c["physicalDrives"][2]["blocks"] = 100000000; }
void charging(json& c) { c["cache"]["batteryStatus"] = "charging"; }
// Array A already has two drives, so a limit of three is passed both by expanding it to four and
// by a new array of four.
void threeDrivesAnArray(json& c) { c["maxDrivesPerArray"] = 3; }
// Entry 7 is the last of eight drives, two in Array A and six unassigned. Scripts name it 1:7.
void failedLastDrive(json& c) { c["physicalDrives"][7]["failed"] = true; }
// Both features go off together so that a single script draws both warnings in one error.ini.
void noRoamingNorRapid(json& c) {
    c["features"]["roamingSpares"] = false;
    c["features"]["rapidRebuild"] = false;
}
// Ten unassigned drives, no array.
void tenFree(json& c) {
    // The array list has to be emptied along with the change of drives, because the scripts for
    // this machine create an Array A of their own from 1:0 on.
    c["arrays"] = json::array();
    json drives = json::array();
    // Bays run from 1 to 10, while the scripts for this machine name its drives from 1:0 up. The
    // bay ends the serial number, so no two drives share one: bay 1 gives ZRNPD101 and bay 10
    // gives ZRNPD1010.
    for (int bay = 1; bay <= 10; ++bay) {
        drives.push_back(json{{"bay", bay}, {"serialNumber", "ZRNPD10" + std::to_string(bay)}, {"blocks", 585937500}});
    }
    c["physicalDrives"] = drives;
}

// The image is returned as a string because writeFile takes one. Copying from begin to end keeps
// bytes of value zero inside the image.
std::string imageFor(std::uint32_t board) {
    const std::vector<std::uint8_t> image = Emulator::buildFirmwareImage(
        Emulator::FirmwareKind::Controller, Emulator::controllerFirmwareTarget(board), "2.00", 40000, true);
    return std::string(image.begin(), image.end());
}

// Builds one whole entry of error.ini, so a comparison covers the code and the context as well as
// the wording. A case with two messages adds two results together, as the missing firmware image
// does with 3031 and 3032.
std::string error(int code, const std::string& text) {
    return "ERROR: (" + std::to_string(code) + ") " + text + kContext;
}

// It has no header lines, so it must follow one. It claims 1:0 and 1:1 among its six drives, which
// are free on the tenFree machine but belong to Array A on the default one.
const char* const kSixRaid5At256 =
    "Array= A\nDrive= 1:0, 1:1, 1:2, 1:3, 1:4, 1:5\nLogicalDrive= 1\nRAID= 5\nStripSize= 256\nSize= 10000\n";

// One row of the table below. The machine is the JSON text written before the first run, and the
// name labels a failed check.
struct Refusal {
    const char* name;
    std::string machine;
    std::string setup;  // a Configure script run first; empty: none
    std::string script;
    std::string expected;  // "{work}" stands for the working folder
    int code;              // the exit status's code
};

// Each case gets a Scenario of its own, so nothing carries over to the next. The order within a
// case matters: the first capture comes after the setup script, so that what the setup made counts
// as the state to be kept.
TEST(RefusalReasonsScenarios, EachRefusalNamesItsReasonAndChangesNothing) {
    const std::string configure = kConfigure, reconfigure = kReconfigure;
    // The texts are compared in full, so a change of wording, spacing or message order in the
    // program has to be made here too. The lists of what is offered depend on the drives in the
    // script: two drives give RAID 0 and 1.
    const Refusal cases[] = {
        {"an array on a drive that is not there", machine(), "",
         configure + "Array= B\nDrive= 1:2, 1:9\nLogicalDrive= 2\nRAID= 0\n",
         error(2829, "Cannot create Array, Disk Selection Error:  Drive \"1:9\" is not valid. "
                     "The controller has no drive there."),
         2829},
        {"an array on another array's drive", machine(), "",
         configure + "Array= B\nDrive= 1:0, 1:2\nLogicalDrive= 2\nRAID= 0\n",
         error(2829, "Cannot create Array, Disk Selection Error:  Drive \"1:0\" is not valid. "
                     "It is a data drive of Array A."),
         2829},
        {"an array on a spare", machine(spareOfA), "",
         configure + "Array= B\nDrive= 1:2, 1:3\nLogicalDrive= 2\nRAID= 0\n",
         error(2829, "Cannot create Array, Disk Selection Error:  Drive \"1:2\" is not valid. "
                     "It is a spare of Array A."),
         2829},
        {"an expansion onto a drive that is not there", machine(), "", reconfigure + "Array= A\nDrive= 1:0, 1:1, 1:9\n",
         error(2832, "Invalid Physical Drive  Drive \"1:9\" is not valid. The controller has no drive there."), 2832},
        {"an expansion onto the array's spare", machine(spareOfA), "", reconfigure + "Array= A\nDrive= 1:0, 1:1, 1:2\n",
         error(2830, "Cannot expand Array Error = drive \"1:2\" is a spare of Array A: only unassigned drives can "
                     "be added."),
         2830},
        {"an expansion onto a drive too small for the array", machine(smallThirdDrive), "",
         reconfigure + "Array= A\nDrive= 1:0, 1:1, 1:2\n",
         error(2830, "Cannot expand Array Error = the array cannot take the drives named: a drive is smaller than "
                     "the array's drives or of another type."),
         2830},
        {"a migration while the battery charges", machine(charging), "",
         reconfigure + "Array= A\nLogicalDrive= 1\nRAID= 0\n",
         error(2839, "Cannot migrate Logical Drive Raid. The cache's battery is not charged: a migration needs a "
                     "charged battery-backed cache. Run the script again once the battery is charged."),
         2839},
        {"RAID 5 on two drives", machine(), "", configure + "Array= B\nDrive= 1:2, 1:3\nLogicalDrive= 2\nRAID= 5\n",
         error(2842, "Invalid Raid, Volume: 2, Requested: RAID5. Offered on this array of 2 drives: RAID 0, 1."),
         2842},
        {"a strip size the level does not offer", machine(), "",
         configure + "Array= B\nDrive= 1:2, 1:3, 1:4\nLogicalDrive= 2\nRAID= 5\nStripSize= 1024\n",
         error(2844, "Invalid Strip Size, Volume: 2, Requested: 1024. Offered for RAID 5 on this array of 3 drives: "
                     "8, 16, 32, 64, 128, 256 KiB."),
         2844},
        {"a migration to a level the drives cannot hold", machine(), "",
         reconfigure + "Array= A\nLogicalDrive= 1\nRAID= 5\n",
         error(2842, "Invalid Raid, Requested: RAID5. Offered on this logical drive: RAID 0, 1."), 2842},
        {"a migration to a strip size the level does not offer", machine(tenFree), configure + kSixRaid5At256,
         reconfigure + "Array= A\nLogicalDrive= 1\nStripSize= 1024\n",
         error(2844, "Invalid Strip Size, Requested: 1024. Offered for RAID 5 on this logical drive: "
                     "8, 16, 32, 64, 128, 256 KiB."),
         2844},
        {"an extension beyond the free space", machine(halfUsed), "",
         reconfigure + "Array= A\nLogicalDrive= 1\nSize= 400000\n",
         error(3010, "Cannot extend logical drive, not enough free space for the requested size, Requested: "
                     "400000 MB, the largest size is 286102 MB."),
         3010},
        {"an array of more drives than the controller allows in one", machine(threeDrivesAnArray), "",
         configure + "Array= B\nDrive= 1:2, 1:3, 1:4, 1:5\nLogicalDrive= 2\nRAID= 0\n",
         error(2829, "Cannot create Array. The array would hold more drives than the controller allows in one array."),
         2829},
        {"an expansion past the drives the controller allows in one array", machine(threeDrivesAnArray), "",
         reconfigure + "Array= A\nDrive= 1:0, 1:1, 1:2, 1:3\n",
         error(2830, "Cannot expand Array Error = ATTR_VALUE_OPERATION_FAILURE_REASON_EXCEEDED_MAXIMUM_PHYSICAL_DRIVES_"
                     "PER_ARRAY. The array would hold more drives than the controller allows in one array."),
         2830},
        {"a firmware image that is not there", machine(), "", configure + "Firmware= images/missing.img\n",
         error(3031, "Invalid or missing Filename for Firmware Update Filename = \"images/missing.img\" The file was "
                     "not found: it was looked for as {work}/images/missing.img.") +
             error(3032, "Firmware Update Failed"),
         3032},
        {"a firmware image for another board", machine(), "", configure + "Firmware= other.img\n",
         error(3032, "Firmware Update Failed. The controller did not take the image (controller status: DEVICE FLASH "
                     "ERROR, command status 1, SCSI status 2, sense key 5, ASC 44, ASCQ 0): it may be made for "
                     "another controller model, damaged or incomplete."),
         3032},
    };
    for (const Refusal& c : cases) {
        Scenario scenario;
        scenario.writeMachine(c.machine);
        // Written for each case, though a single script names it. That refusal rests on this board
        // number not being the emulated controller's. No case creates images/missing.img.
        scenario.writeFile("other.img", imageFor(0x40807A31));
        if (!c.setup.empty()) {
            scenario.writeFile("setup.ini", c.setup);
            const ScenarioResult made = scenario.run({"-i", "setup.ini"});
            // After a failed setup the case would meet another refusal than the one it names.
            // ASSERT ends the whole test, so later cases do not run, while the EXPECT checks below
            // let the loop go on.
            ASSERT_FALSE(made.has("error.ini")) << c.name << ": " << made.file("error.ini");
        }
        const std::string before = maskDate(scenario.run({"-c", "before.ini"}).file("before.ini"));
        scenario.writeFile("in.ini", c.script);
        const ScenarioResult result = scenario.run({"-i", "in.ini"});
        // The work folder has a new name in each scenario, so the table holds a mark that is
        // filled in here. The braces are escaped because they have a meaning of their own in a
        // regular expression.
        const std::string expected =
            std::regex_replace(c.expected, std::regex("\\{work\\}"), scenario.workFolder());
        EXPECT_EQ(result.file("error.ini"), expected) << c.name;
        // A process's exit status keeps the low eight bits of the code: 2829 is 11 * 256 + 13, so
        // 13 is expected, and 3032 gives 216. Where a row expects two messages, its code is that
        // of the last.
        EXPECT_EQ(result.exitStatus, c.code & 0xFF) << c.name;
        EXPECT_EQ(maskDate(scenario.run({"-c", "after.ini"}).file("after.ini")), before) << c.name;
    }
}

// The same script runs on a controller without the two features and on one that has them, which
// ties the warnings to the features and not to the script.
TEST(RefusalReasonsScenarios, AValueTheControllerReplacesIsAppliedWithAWarningNamingWhatWasSet) {
    const std::string script = std::string(kConfigure) +
                               "RebuildPriority= MediumHigh\nArray= B\nDrive= 1:2, 1:3\nOnlineSpareMode= AutoReplace\n"
                               "OnlineSpare= 1:4\nLogicalDrive= 2\nRAID= 1\n";
    Scenario scenario;
    scenario.writeMachine(machine(noRoamingNorRapid));
    scenario.writeFile("in.ini", script);
    const ScenarioResult result = scenario.run({"-i", "in.ini"});
    EXPECT_EQ(result.file("error.ini"),
              std::string("Warning: (3048) Invalid Spare Mode: Requested spare mode AutoReplace is not available on "
                          "this controller. The spares are Dedicated spares.") +
                  kContext +
                  "Warning: (2823) Invalid Rebuild Priority Line = 4, MediumHigh needs the controller's rapid "
                  "rebuild, which it does not have: RebuildPriority is set to Medium." +
                  kContext);
    // A warning leaves the exit status at 0, unlike the refusals above.
    EXPECT_EQ(result.exitStatus, 0);
    // No file name follows -c here, and the capture is then read from zrnoutput.ini.
    const std::string capture = scenario.run({"-c"}).file("zrnoutput.ini");
    EXPECT_NE(capture.find("RebuildPriority= Medium\n"), std::string::npos) << capture;
    EXPECT_NE(capture.find("Array= B\n"), std::string::npos) << capture;
    EXPECT_NE(capture.find("OnlineSpare= 1:4\n"), std::string::npos) << capture;
    // With Dedicated spares the capture has no mode line at all, so the check is for its absence
    // and not for another value.
    EXPECT_EQ(capture.find("OnlineSpareMode="), std::string::npos) << capture;

    // Where the controller has both, the same script sets them without a word.
    Scenario able;
    // writeMachine is not called for this scenario, so the features turned off above do not apply
    // to it.
    able.writeFile("in.ini", script);
    const ScenarioResult applied = able.run({"-i", "in.ini"});
    EXPECT_FALSE(applied.has("error.ini")) << applied.file("error.ini");
    const std::string full = able.run({"-c"}).file("zrnoutput.ini");
    EXPECT_NE(full.find("RebuildPriority= MediumHigh\n"), std::string::npos) << full;
    // The two lines are searched for as one text, so the mode has to stand directly before its
    // spare.
    EXPECT_NE(full.find("OnlineSpareMode= AutoReplace\nOnlineSpare= 1:4\n"), std::string::npos) << full;
}

// A spare named in poor health is passed over: an error when no spare is
// left, else a warning, and the capture shows the spares that were set.
TEST(RefusalReasonsScenarios, ASpareInPoorHealthIsNamedWithItsStatus) {
    // The spares go into the script as written, expected is the whole of error.ini, and captured
    // is looked for from Array B onwards.
    struct Case {
        const char* spares;
        std::string expected;
        const char* captured;
    };
    const Case cases[] = {
        {"1:7", error(2833, "Invalid Spare:  Drive \"1:7\" is not valid. It is not in good health (FAILED)."),
         "OnlineSpare= No\n"},
        {"1:5, 1:7",
         std::string("Warning: (2833) Invalid Spare: Drive \"1:7\" is not valid. It is not in good health (FAILED). "
                     "It is not made a spare.") +
             kContext,
         "OnlineSpare= 1:5\n"},
    };
    for (const Case& c : cases) {
        Scenario scenario;
        scenario.writeMachine(machine(failedLastDrive));
        scenario.writeFile("in.ini", std::string(kConfigure) + "Array= B\nDrive= 1:2, 1:3, 1:4\nOnlineSpare= " + c.spares +
                                         "\nLogicalDrive= 2\nRAID= 5\nSize= 1000\n");
        const ScenarioResult result = scenario.run({"-i", "in.ini"});
        EXPECT_EQ(result.file("error.ini"), c.expected) << c.spares;
        const std::string capture = scenario.run({"-c"}).file("zrnoutput.ini");
        const std::size_t arrayB = capture.find("Array= B\n");
        // This holds for the error row too: the refused spare does not stop the script, and Array
        // B is still created.
        ASSERT_NE(arrayB, std::string::npos) << capture;
        // The search starts at Array B, because a spare line of Array A before it could otherwise
        // satisfy the check for no spare.
        EXPECT_NE(capture.find(c.captured, arrayB), std::string::npos) << c.spares << "\n" << capture;
    }
}

// A RAID 5 logical drive at 256 KiB on six or seven drives takes another
// strip size: the controller's 1 GiB battery-backed cache holds both full
// stripes.
TEST(RefusalReasonsScenarios, ARaid5At256KiBOnSixOrSevenDrivesMigratesItsStripSize) {
    // One strip of each RAID 5 stripe is parity, so at 256 KiB a stripe holds 5 * 256 = 1280 KiB
    // of data on six drives and 6 * 256 = 1536 KiB on seven.
    for (const char* drives : {"1:0, 1:1, 1:2, 1:3, 1:4, 1:5", "1:0, 1:1, 1:2, 1:3, 1:4, 1:5, 1:6"}) {
        // Both targets are below 256: on six drives, 16 gives 80 KiB of data a stripe and 128
        // gives 640 KiB.
        for (const char* stripe : {"16", "128"}) {
            Scenario scenario;
            scenario.writeMachine(machine(tenFree));
            scenario.writeFile("setup.ini", std::string(kConfigure) + "Array= A\nDrive= " + drives +
                                                "\nLogicalDrive= 1\nRAID= 5\nStripSize= 256\nSize= 10000\n");
            ASSERT_FALSE(scenario.run({"-i", "setup.ini"}).has("error.ini")) << drives;
            scenario.writeFile("in.ini", std::string(kReconfigure) + "Array= A\nLogicalDrive= 1\nStripSize= " + stripe +
                                             "\n");
            const ScenarioResult result = scenario.run({"-i", "in.ini"});
            EXPECT_FALSE(result.has("error.ini")) << drives << " to " << stripe << ": " << result.file("error.ini");
            const std::string capture = scenario.run({"-c"}).file("zrnoutput.ini");
            // The setup made the machine's one logical drive, so the line found can only be its
            // own. The line end keeps 16 from matching a longer number that begins with it.
            EXPECT_NE(capture.find(std::string("StripSize= ") + stripe + "\n"), std::string::npos)
                << drives << " to " << stripe << "\n"
                << capture;
        }
    }
}

}  // namespace

}  // namespace RefusalReasonsScenariosTestFile
