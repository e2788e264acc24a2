// Whole capture files of emulated machines with several controllers, arrays
// and logical drives, in the text and the XML form, compared line for line
// with only the capture date masked; the XML capture read back by the
// program's own script reader against its text twin; the -internal and
// -external filters; a benchmark machine of mid size against the captures
// kept of it.

#include "scenario.h"

#include "bench/bench_machine.h"
#include "dictionary/structure_table.h"
#include "frontend/script/error_reporter.h"
#include "frontend/script/input_file_reader.h"
#include "tests/support/structure_fields.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace CaptureMachinesScenariosTestFile {

namespace {

using nlohmann::json;

// Builds machine files as JSON, runs the program on them through Scenario and compares what it
// leaves in the scenario's folder with complete expected texts, so a change of wording, order or
// spacing in a capture shows here. Another group reads the text and the XML capture of one machine
// back into Blocks with readBothForms, evens out the known differences with asTextForm and
// compares command by command. The builders are shared: a change to localMachine has to be carried
// into expectedLocalText, expectedLocalXml and the tests that pick its controllers by position.
json sasDrives(int count, const std::string& serialStem) {
    json drives = json::array();
    // Bays count from 1 but serial numbers from 0: sasDrives(2, "ZRNPD10-") gives bay 1 with
    // ZRNPD10-0 and bay 2 with ZRNPD10-1.
    for (int i = 0; i < count; ++i) {
        // 286749488 blocks: a nominal 146 GB drive.
        drives.push_back({{"bay", i + 1}, {"serialNumber", serialStem + std::to_string(i)}, {"blocks", 286749488}});
    }
    return drives;
}

// Arrays refer to drives by their zero-based position in the drives list, not by bay. Positions 0,
// 1 and 2 of a sasDrives list therefore appear in a capture as 1I:1:1, 1I:1:2 and 1I:1:3.
json controller(unsigned slot, const std::string& serial, unsigned bus, const json& drives, const json& arrays) {
    return {{"slot", slot},          {"serialNumber", serial}, {"sas", true},
            {"pci", {{"bus", bus}}}, {"physicalDrives", drives}, {"arrays", arrays}};
}

// The configuration record of a RAID 5 logical drive over the controller's
// first three drives, as the library writes it: `blocks` usable blocks in
// stripes of `stripe` blocks, from the drives' first block.
std::string raid5Configuration(std::uint64_t blocks, std::uint64_t stripe) {
    const char* const config = "LOGICAL_DRIVE_CONFIG";
    const Dictionary::StructureRecord* structure = Dictionary::FindStructure(config);
    // ADD_FAILURE marks the test as failed but does not leave the function, and a fatal ASSERT
    // cannot be used in a function that returns a value. The early return keeps the null record
    // from being used below.
    if (structure == nullptr) {
        ADD_FAILURE() << config;
        return std::string();
    }
    // The size comes from the dictionary and the bytes start at zero, so a field not set below is
    // stored as zero.
    std::vector<std::uint8_t> bytes(structure->size, 0);
    TestSupport::setFieldValue(bytes, config, "dwSignature", 0x4B000000u);
    TestSupport::setFieldValue(bytes, config, "bDataDistributionMode", 2);
    TestSupport::setFieldValue(bytes, config, "wPhysicalDrives", 3);
    TestSupport::setFieldValue(bytes, config, "wAssignedDrives", 3);
    TestSupport::setFieldValue(bytes, config, "wFaultToleranceMode", 3);
    // One drive's worth of space goes to parity, which leaves two of the three for data. The
    // caller's 4194304 blocks are therefore twice the 2097152 blocksPerDrive of the same logical
    // drive; the two values have to be changed together.
    TestSupport::setFieldValue(bytes, config, "wDrivesConsumedForFaultTolerance", 1);
    TestSupport::setFieldValue(bytes, config, "qwBigBlocksInLogicalDrive", blocks);
    TestSupport::setFieldValue(bytes, config, "wBlockSize", 512);
    // Counted in blocks: 128 blocks of 512 bytes are 64 KB, the StripSize the capture shows for
    // this drive.
    TestSupport::setFieldValue(bytes, config, "wDistribution", stripe);
    // Offsets in DRIVE_PARAM_TABLE count from its own start, so the position of the table inside
    // the outer record is passed along with each of its fields.
    const std::size_t table = TestSupport::fieldOffset(config, "logicalDriveParamTable");
    TestSupport::setFieldValue(bytes, "DRIVE_PARAM_TABLE", "wMaxCylinders", 0xFFFF, table);  // the size is in the 64-bit count
    TestSupport::setFieldValue(bytes, "DRIVE_PARAM_TABLE", "bMaxHeads", 255, table);
    TestSupport::setFieldValue(bytes, "DRIVE_PARAM_TABLE", "bSectorsPerTrack", 32, table);
    TestSupport::setFieldValue(bytes, config, "pbBigDriveAssignmentMap", 0x07);  // drives 0, 1 and 2
    static const char digits[] = "0123456789ABCDEF";
    std::string hex;
    // High half of the byte first, so 0x4B becomes "4B" and the text is twice as long as the
    // record.
    for (std::uint8_t byte : bytes) {
        hex += digits[byte >> 4];
        hex += digits[byte & 0x0F];
    }
    return hex;
}

// A drive in predictive failure and a solid-state SATA drive, unassigned.
json slotTenDrives() {
    // In the captures the first drive is 1I:1:1 with the note "Predictive Fail State" and the
    // second is 1I:1:2, written as Solid State SATA in comments and as SATASSD in the XML list of
    // unassigned drives.
    json drives = sasDrives(2, "ZRNPD10-");
    drives[0]["predictiveFailure"] = true;
    drives[1]["type"] = "sata";
    drives[1]["ssd"] = true;
    return drives;
}

// Four local controllers in the machine-file order slot 10, no slot, 1, 2.
// The slot-1 controller holds a RAID 5 logical drive of 4194304 usable
// blocks in stripes of 128 blocks on three drives, and six unassigned
// drives; the slot-2 one a RAID 1 array with two spares. The operating system here reports no slot of its
// own (version 4 without the health driver), so the option ROM's slot holds,
// and its "none" (255) stays unknown.
std::string localMachine() {
    json machine = {{"facts", {{"administrator", true}, {"windowsVersion", {{"major", 4}, {"minor", 0}, {"build", 1381}}}}}};
    // Positions here differ from those in a capture. Slot 1 is controllers[2] and slot 2 is
    // controllers[3] in this array, but they are sections 0 and 1 of the capture, followed by slot
    // 10 and then the unknown slot. Tests that alter this machine and then look at its capture use
    // both numberings.
    machine["controllers"] = json::array({
        controller(10, "ZRNC10", 3, slotTenDrives(), json::array()),
        controller(255, "ZRNCNONE", 4, sasDrives(1, "ZRNPDNN-"), json::array()),
        controller(1, "ZRNC01", 5, sasDrives(9, "ZRNPD01-"),
                   json::array({{{"physicalDrives", {0, 1, 2}},
                                 {"logicalDrives", json::array({{{"raid", "5"},
                                                                  {"blocksPerDrive", 2097152},
                                                                  {"configuration", raid5Configuration(4194304, 128)}}})}}})),
        controller(2, "ZRNC02", 6, sasDrives(4, "ZRNPD02-"),
                   json::array({{{"physicalDrives", {0, 1}},
                                 {"spares", {2, 3}},
                                 {"logicalDrives", json::array({{{"raid", "1"}, {"blocksPerDrive", 2097152}}})}}})),
    });
    return machine.dump(2);
}

// The date line's 24 characters of ctime become <date>; nothing else moves.
std::string maskDate(const std::string& capture) {
    // A day below 10 is padded with a blank by ctime, which is why the first day character may be
    // a blank. A date in another form is left unmasked, so the comparison with the expected text
    // fails instead of hiding it.
    static const std::regex date("(Date captured: )[A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9]\\d \\d\\d:\\d\\d:\\d\\d \\d{4}");
    // The first group puts the label back, and replacing just the first match leaves a second date
    // line, should one appear, visible to the comparison.
    return std::regex_replace(capture, date, "$1<date>", std::regex_constants::format_first_only);
}

// The lines that open a controller's section in the text form. They are kept apart from the tail
// because the serial number, which differs per controller, stands between the two.
const char* const localControllerHead =
    "; Controller ZX ZRN Orvante Controller, FirmwareVersion 1.00\n";
// Follows the serial number, or, for a blocked controller, the notices that come after the serial
// number.
const char* const localControllerTail =
    "; DriverName VrxCissE\n"
    "; DriverVersion 1.0.0.0\n"
    "; SSDArdent Not Supported\n";

// The free space can be recomputed from the machine. Slot 1 has three drives of 286749488 blocks,
// each giving 2097152 to the logical drive: 853957008 blocks remain, and half of that is 426978504
// KB. Slot 2 has two such drives and comes to 284652336 KB; its two spares are not counted.
// Controllers with a logical drive show priority Low, those without show Medium.
std::string expectedLocalText() {
    // Copied into strings because the literals around them are joined with +, which two plain
    // character pointers do not support.
    const std::string head = localControllerHead;
    const std::string tail = localControllerTail;
    return "; Date captured: <date>\n"
           "; Version: 1.60.17.0\n"
           "\n"
           "Action= Configure\n"
           "Method= Custom\n"
           "\n"
           // slot 1
           "\n"
           "; Controller Specifications\n" +
           head +
           "; SerialNumber ZRNC01\n" + tail +
           "Controller= SLOT 1\n"
           "; ReadCache= 25\n"
           "; WriteCache= 75\n"
           "RebuildPriority= Low\n"
           "ExpandPriority= Low\n"
           "SurfaceScanMode= Disabled\n"
           "DriveWriteCache= Disabled\n"
           "; Unassigned Drives\n"
           "; 1I:1:4 (146 GB, SAS), 1I:1:5 (146 GB, SAS), 1I:1:6 (146 GB, SAS), 1I:1:7 (146 GB, SAS), "
           "1I:1:8 (146 GB, SAS)\n"
           "; 1I:1:9 (146 GB, SAS)\n"
           "\n"
           "; Array Specifications\n"
           "Array= A\n"
           "; Array Drive Type is SAS\n"
           "; Array Free Space 426978504 KB\n"
           "; 1I:1:1 (146 GB, SAS), 1I:1:2 (146 GB, SAS), 1I:1:3 (146 GB, SAS)\n"
           "Drive= 1I:1:1, 1I:1:2, 1I:1:3\n"
           "OnlineSpare= No\n"
           "\n"
           "; Logical Drive Specifications\n"
           "LogicalDrive= 1\n"
           "RAID= 5\n"
           "Size= 2048\n"
           "; SizeBlocks= 4194304\n"
           "Sectors= 32\n"
           "StripSize= 64\n"
           "Caching= Enabled\n"
           "; VolumeUniqueID= 0FE31B02BB202811D000000000000000\n"
           // slot 2
           "\n"
           "; Controller Specifications\n" +
           head +
           "; SerialNumber ZRNC02\n" + tail +
           "Controller= SLOT 2\n"
           "; ReadCache= 25\n"
           "; WriteCache= 75\n"
           "RebuildPriority= Low\n"
           "ExpandPriority= Low\n"
           "SurfaceScanMode= Disabled\n"
           "DriveWriteCache= Disabled\n"
           "\n"
           "; Array Specifications\n"
           "Array= A\n"
           "; Array Drive Type is SAS\n"
           "; Array Free Space 284652336 KB\n"
           "; 1I:1:1 (146 GB, SAS), 1I:1:2 (146 GB, SAS)\n"
           "Drive= 1I:1:1, 1I:1:2\n"
           "OnlineSpare= 1I:1:3, 1I:1:4\n"
           "\n"
           "; Logical Drive Specifications\n"
           "LogicalDrive= 1\n"
           "RAID= 1\n"
           "Size= 1024\n"
           "; SizeBlocks= 2097152\n"
           "Sectors= 32\n"
           "StripSize= 256\n"
           "Caching= Enabled\n"
           "; VolumeUniqueID= 0FE31802BB2022F8D000000000000000\n"
           // slot 10
           "\n"
           "; Controller Specifications\n" +
           head +
           "; SerialNumber ZRNC10\n" + tail +
           "Controller= SLOT 10\n"
           "; ReadCache= 25\n"
           "; WriteCache= 75\n"
           "RebuildPriority= Medium\n"
           "ExpandPriority= Medium\n"
           "SurfaceScanMode= Disabled\n"
           "DriveWriteCache= Disabled\n"
           "; Unassigned Drives\n"
           "; 1I:1:1 (146 GB, SAS) Predictive Fail State, 1I:1:2 (146 GB, Solid State SATA)\n"
           // no slot
           "\n"
           "; Controller Specifications\n" +
           head +
           "; SerialNumber ZRNCNONE\n" + tail +
           "Controller= Unknown Slot\n"
           "; ReadCache= 25\n"
           "; WriteCache= 75\n"
           "RebuildPriority= Medium\n"
           "ExpandPriority= Medium\n"
           "SurfaceScanMode= Disabled\n"
           "DriveWriteCache= Disabled\n"
           "; Unassigned Drives\n"
           "; 1I:1:1 (146 GB, SAS)\n";
}

// Carries the same facts as the text form in another arrangement. The six unassigned drives of
// slot 1 stand on one line, where the text form breaks after five. They are listed twice, once in
// a comment and once in an element as drive and type, and the spares of slot 2 are parted by a
// blank instead of a comma. The cache ratios are comments in both forms, since no cache is
// configured on these controllers.
const char* const expectedLocalXml =
    "<?xml version=\"1.0\"?>\n"
    "<Config.document>\n"
    "<!-- Date captured: <date> -->\n"
    "<!-- Version: 1.60.17.0 -->\n"
    "<Action>Configure</Action>\n"
    "<Method>Custom</Method>\n"
    "\n"
    "<Controller ID=\"SLOT 1\">\n"
    "\t<!-- Controller ZX ZRN Orvante Controller, FirmwareVersion 1.00 -->\n"
    "\t<!-- SerialNumber ZRNC01 -->\n"
    "\t<!-- ReadCache 25 -->\n"
    "\t<!-- WriteCache 75 -->\n"
    "\t<RebuildPriority>Low</RebuildPriority>\n"
    "\t<ExpandPriority>Low</ExpandPriority>\n"
    "\t<SurfaceScanMode>Disabled</SurfaceScanMode>\n"
    "\t<DriveWriteCache>Disabled</DriveWriteCache>\n"
    "\t<!-- Unassigned Drives 1I:1:4 (146 GB, SAS), 1I:1:5 (146 GB, SAS), 1I:1:6 (146 GB, SAS), "
    "1I:1:7 (146 GB, SAS), 1I:1:8 (146 GB, SAS), 1I:1:9 (146 GB, SAS) -->\n"
    "\t<UnassignedDrives>1I:1:4;SAS, 1I:1:5;SAS, 1I:1:6;SAS, 1I:1:7;SAS, 1I:1:8;SAS, 1I:1:9;SAS</UnassignedDrives>\n"
    "\t<Array ID=\"A\">\n"
    "\t<DriveType>SAS</DriveType>\n"
    "\t<FreeSpaceKB>426978504</FreeSpaceKB>\n"
    "\t\t<!-- 1I:1:1 (146 GB, SAS),1I:1:2 (146 GB, SAS),1I:1:3 (146 GB, SAS) -->\n"
    "\t\t<Drive>1I:1:1, 1I:1:2, 1I:1:3</Drive>\n"
    "\t\t<OnlineSpare>No</OnlineSpare>\n"
    "\t\t<LogicalDrive ID=\"1\">\n"
    "\t\t\t<Raid>5</Raid>\n"
    "\t\t\t<Size>2048</Size>\n"
    "\t\t\t<!--SizeBlocks= 4194304 -->\n"
    "\t\t\t<Sectors>32</Sectors>\n"
    "\t\t\t<StripeSize>64</StripeSize>\n"
    "\t\t\t<Caching>Enabled</Caching>\n"
    "\t\t\t<VolumeUniqueID>0FE31B02BB202811D000000000000000</VolumeUniqueID>\n"
    "\t\t</LogicalDrive>\n"
    "\t</Array>\n"
    "</Controller>\n"
    "\n"
    "<Controller ID=\"SLOT 2\">\n"
    "\t<!-- Controller ZX ZRN Orvante Controller, FirmwareVersion 1.00 -->\n"
    "\t<!-- SerialNumber ZRNC02 -->\n"
    "\t<!-- ReadCache 25 -->\n"
    "\t<!-- WriteCache 75 -->\n"
    "\t<RebuildPriority>Low</RebuildPriority>\n"
    "\t<ExpandPriority>Low</ExpandPriority>\n"
    "\t<SurfaceScanMode>Disabled</SurfaceScanMode>\n"
    "\t<DriveWriteCache>Disabled</DriveWriteCache>\n"
    "\t<Array ID=\"A\">\n"
    "\t<DriveType>SAS</DriveType>\n"
    "\t<FreeSpaceKB>284652336</FreeSpaceKB>\n"
    "\t\t<!-- 1I:1:1 (146 GB, SAS),1I:1:2 (146 GB, SAS) -->\n"
    "\t\t<Drive>1I:1:1, 1I:1:2</Drive>\n"
    "\t\t<OnlineSpare>1I:1:3 1I:1:4</OnlineSpare>\n"
    "\t\t<LogicalDrive ID=\"1\">\n"
    "\t\t\t<Raid>1</Raid>\n"
    "\t\t\t<Size>1024</Size>\n"
    "\t\t\t<!--SizeBlocks= 2097152 -->\n"
    "\t\t\t<Sectors>32</Sectors>\n"
    "\t\t\t<StripeSize>256</StripeSize>\n"
    "\t\t\t<Caching>Enabled</Caching>\n"
    "\t\t\t<VolumeUniqueID>0FE31802BB2022F8D000000000000000</VolumeUniqueID>\n"
    "\t\t</LogicalDrive>\n"
    "\t</Array>\n"
    "</Controller>\n"
    "\n"
    "<Controller ID=\"SLOT 10\">\n"
    "\t<!-- Controller ZX ZRN Orvante Controller, FirmwareVersion 1.00 -->\n"
    "\t<!-- SerialNumber ZRNC10 -->\n"
    "\t<!-- ReadCache 25 -->\n"
    "\t<!-- WriteCache 75 -->\n"
    "\t<RebuildPriority>Medium</RebuildPriority>\n"
    "\t<ExpandPriority>Medium</ExpandPriority>\n"
    "\t<SurfaceScanMode>Disabled</SurfaceScanMode>\n"
    "\t<DriveWriteCache>Disabled</DriveWriteCache>\n"
    "\t<!-- Unassigned Drives 1I:1:1 (146 GB, SAS) Predictive Fail State, 1I:1:2 (146 GB, Solid State SATA) -->\n"
    "\t<UnassignedDrives>1I:1:1;SAS, 1I:1:2;SATASSD</UnassignedDrives>\n"
    "</Controller>\n"
    "\n"
    "<Controller ID=\"Unknown Slot\">\n"
    "\t<!-- Controller ZX ZRN Orvante Controller, FirmwareVersion 1.00 -->\n"
    "\t<!-- SerialNumber ZRNCNONE -->\n"
    "\t<!-- ReadCache 25 -->\n"
    "\t<!-- WriteCache 75 -->\n"
    "\t<RebuildPriority>Medium</RebuildPriority>\n"
    "\t<ExpandPriority>Medium</ExpandPriority>\n"
    "\t<SurfaceScanMode>Disabled</SurfaceScanMode>\n"
    "\t<DriveWriteCache>Disabled</DriveWriteCache>\n"
    "\t<!-- Unassigned Drives 1I:1:1 (146 GB, SAS) -->\n"
    "\t<UnassignedDrives>1I:1:1;SAS</UnassignedDrives>\n"
    "</Controller>\n"
    "\n"
    "</Config.document>\n";

// With no file name after -c the capture goes to zrnoutput.ini. The machine file lists slots 10,
// none, 1 and 2 while the expected text has 1, 2, 10 and the unknown slot last, so the comparison
// covers the sorting as well as the contents.
TEST(CaptureMachineScenarios, LocalControllersInSlotOrderWithTheirArraysAndLogicalDrives) {
    Scenario scenario;
    scenario.writeMachine(localMachine());
    const ScenarioResult result = scenario.run({"-c"});

    EXPECT_EQ(result.exitStatus, 0) << result.file("error.ini");
    // Checked beside the exit status because a warning also writes error.ini and still leaves the
    // status at 0, as the test for warning 3033 shows.
    EXPECT_FALSE(result.has("error.ini")) << result.file("error.ini");
    EXPECT_EQ(maskDate(result.file("zrnoutput.ini")), expectedLocalText());
}

TEST(CaptureMachineScenarios, XmlCaptureOfTheSameMachine) {
    Scenario scenario;
    scenario.writeMachine(localMachine());
    // The extension of the name selects the XML form. Its letter case does not matter: this file
    // uses Xml, xml and XML and gets the same form from each.
    const ScenarioResult result = scenario.run({"-c", "capture.Xml"});

    EXPECT_EQ(result.exitStatus, 0) << result.file("error.ini");
    EXPECT_EQ(maskDate(result.file("capture.Xml")), expectedLocalXml);
}

// -internal keeps the local controllers, so the whole capture is unchanged;
// -external on a machine of local controllers only finds none.
TEST(CaptureMachineScenarios, InternalKeepsLocalControllersAndExternalFindsNone) {
    {
        Scenario scenario;
        scenario.writeMachine(localMachine());
        const ScenarioResult result = scenario.run({"-c", "-internal"});
        EXPECT_EQ(result.exitStatus, 0) << result.file("error.ini");
        EXPECT_EQ(maskDate(result.file("zrnoutput.ini")), expectedLocalText());
    }
    {
        // A scenario of its own, so that the zrnoutput.ini of the run above cannot be there when
        // its absence is checked.
        Scenario scenario;
        scenario.writeMachine(localMachine());
        const ScenarioResult result = scenario.run({"-c", "-external"});
        EXPECT_EQ(result.file("error.ini"), "ERROR: (2821) No controllers detected\n");
        // A process hands back just the low eight bits of its exit code: 2821 is 11 times 256 plus
        // 5, so the status seen is 5.
        EXPECT_EQ(result.exitStatus, 2821 & 0xFF);
        EXPECT_FALSE(result.has("zrnoutput.ini"));
    }
}

// ---- reading a capture back ------------------------------------------------------

struct Command {
    // Keywords arrive in upper case from both forms, whatever the spelling in the file: Drive= and
    // the Drive element both become DRIVE.
    std::string keyword;
    std::string value;  // as stored by the reader
    // Both parts have to match exactly. std::find in holds and the vector comparisons in the tests
    // depend on this operator.
    bool operator==(const Command& other) const { return keyword == other.keyword && value == other.value; }
};
// The outer list has one entry per controller section, and the inner one keeps the commands in
// file order, so comparing two Blocks also compares their order.
typedef std::vector<std::vector<Command>> Blocks;

// Lets a failed comparison print KEYWORD=value instead of raw bytes. It stands in the same
// namespace as Command so that the test library finds it through the argument's type.
std::ostream& operator<<(std::ostream& out, const Command& command) {
    return out << command.keyword << "=" << command.value;
}

// The parameter is an unsigned char because toupper is undefined for a negative value, which a
// plain char above 127 can be.
std::string upper(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return text;
}

// Copies the texts into strings of its own, so the result stays valid after the reader that owned
// the commands is gone; readBothForms depends on this, as its readers are local. Action and Method
// are not among the blocks, the first of which opens with CONTROLLER.
Blocks commandsOf(const CommandSet& commands) {
    Blocks blocks;
    for (const auto& block : commands.blocks()) {
        blocks.emplace_back();
        for (const auto& command : *block) {
            blocks.back().push_back({command->keyword, command->text.c_str()});
        }
    }
    return blocks;
}

// Named after this process: ctest runs the tests of this file side by side,
// each in a process of its own, and they must not read each other's files.
std::string writeTemporary(const std::string& name, const std::string& content) {
    const std::string path = ::testing::TempDir() + "/" + std::to_string(::getpid()) + "_" + name;
    // The stream is a temporary, closed at the end of this statement, so the content is on disk
    // before a reader gets the path.
    std::ofstream(path) << content;
    return path;
}

// Sections correspond by position only while both forms have the same number. A blocked controller
// has a section in XML and none in the text form, so tests check the two sizes before they index.
struct Twins {
    Blocks fromText;
    Blocks fromXml;
};

// Captures the machine in both forms and reads both back.
Twins readBothForms(const std::string& machine) {
    Scenario scenario;
    scenario.writeMachine(machine);
    // Both captures are taken in one scenario, one run after the other, so they describe the same
    // machine file.
    const ScenarioResult text = scenario.run({"-c", "twin.ini"});
    const ScenarioResult xml = scenario.run({"-c", "twin.xml"});
    EXPECT_EQ(text.exitStatus, 0) << text.file("error.ini");
    EXPECT_EQ(xml.exitStatus, 0) << xml.file("error.ini");

    const std::string textPath = writeTemporary("capture_twin.ini", text.file("twin.ini"));
    const std::string xmlPath = writeTemporary("capture_twin.xml", xml.file("twin.xml"));
    const std::string errors = ::testing::TempDir() + "/" + std::to_string(::getpid()) + "_capture_twin_errors.ini";
    // One reporter serves both readers, so a message from either of them fails the check on the
    // entries below.
    ErrorReporter reporter(errors.c_str());
    InputFileReader textReader(textPath.c_str(), false, false, &reporter);
    InputFileReader xmlReader(xmlPath.c_str(), false, false, &reporter);
    EXPECT_TRUE(textReader.readOk());
    EXPECT_TRUE(xmlReader.readOk());
    // The text after << is built just when the check fails, that is, when there is at least one
    // entry, so front() is not called on an empty list.
    EXPECT_TRUE(reporter.entries().empty()) << ErrorReporter::formatEntry(reporter.entries().front()).c_str();
    // Compared here because the returned blocks do not contain them.
    EXPECT_EQ(textReader.commands().getAction(), xmlReader.commands().getAction());
    EXPECT_EQ(xmlReader.commands().getMethod(), "CUSTOM");
    return Twins{commandsOf(textReader.commands()), commandsOf(xmlReader.commands())};
}

// Undoes the differences the two forms are made with: DriveType,
// FreeSpaceKB, UnassignedDrives and VolumeUniqueID are elements only in XML,
// StripeSize stands for StripSize, spares are separated by blanks, and an ID
// attribute keeps its case where a text value is upper-cased. Answers how
// many XML-only commands it dropped.
std::size_t asTextForm(Blocks& fromXml) {
    // Written in the upper case that the reader gives to keywords; a name added in the spelling of
    // the XML element would match nothing.
    const std::vector<std::string> xmlOnly = {"DRIVETYPE", "FREESPACEKB", "UNASSIGNEDDRIVES", "VOLUMEUNIQUEID"};
    std::size_t dropped = 0;
    for (auto& block : fromXml) {
        // remove_if moves the kept commands to the front in their old order and answers where they
        // end. The rest is counted before the erase, which makes that position invalid.
        const auto end = std::remove_if(block.begin(), block.end(), [&](const Command& c) {
            return std::find(xmlOnly.begin(), xmlOnly.end(), c.keyword) != xmlOnly.end();
        });
        dropped += static_cast<std::size_t>(block.end() - end);
        block.erase(end, block.end());
        for (Command& c : block) {
            // These three are the elements that carry their value in an ID attribute: "Unknown
            // Slot" becomes "UNKNOWN SLOT", and "A" or "1" stay as they are.
            if (c.keyword == "CONTROLLER" || c.keyword == "ARRAY" || c.keyword == "LOGICALDRIVE")
                c.value = upper(c.value);
            if (c.keyword == "STRIPESIZE")
                c.keyword = "STRIPSIZE";
            // "1I:1:3 1I:1:4" becomes "1I:1:3, 1I:1:4". Each blank is replaced, so a spare whose
            // port name contained a blank would not come out equal to its text twin.
            if (c.keyword == "ONLINESPARE")
                c.value = std::regex_replace(c.value, std::regex(" "), ", ");
        }
    }
    return dropped;
}

// Looks for keyword and value together and exactly, so a drive list in another order or with other
// spacing is not found.
bool holds(const std::vector<Command>& block, const Command& wanted) {
    return std::find(block.begin(), block.end(), wanted) != block.end();
}

TEST(CaptureMachineScenarios, XmlCaptureReadsBackAsTheCommandsOfItsTextTwin) {
    Twins twins = readBothForms(localMachine());
    Blocks& fromText = twins.fromText;
    Blocks& fromXml = twins.fromXml;
    // Both counts are fatal checks because the lines below index up to section 3.
    ASSERT_EQ(fromText.size(), 4u);
    ASSERT_EQ(fromXml.size(), 4u);

    // The ID's case is kept in XML only.
    EXPECT_EQ(fromXml[3].front(), (Command{"CONTROLLER", "Unknown Slot"}));
    EXPECT_EQ(fromText[3].front(), (Command{"CONTROLLER", "UNKNOWN SLOT"}));

    // Two arrays (drive type, free space, one logical drive each) and three
    // controllers with unassigned drives.
    EXPECT_EQ(asTextForm(fromXml), 2u * 3u + 3u);
    for (std::size_t i = 0; i < fromText.size(); ++i)
        EXPECT_EQ(fromXml[i], fromText[i]) << "controller section " << i;

    // The comparison reached every level.
    EXPECT_TRUE(holds(fromText[0], {"DRIVE", "1I:1:1, 1I:1:2, 1I:1:3"}));
    EXPECT_TRUE(holds(fromText[0], {"SIZE", "2048"}));
    EXPECT_TRUE(holds(fromText[1], {"ONLINESPARE", "1I:1:3, 1I:1:4"}));
}

// The XML characters in every device text of a local controller that reaches
// a command or a comment: the drives' port names (in Drive=, OnlineSpare=
// and the unassigned-drive lists) and the serial number.
TEST(CaptureMachineScenarios, XmlCaptureOfMarkupCharactersReadsBackAsItsTextTwin) {
    json machine = json::parse(localMachine());
    // Slot 1 is third in the machine file but the first section of the capture, hence index 2 here
    // and fromText[0] below.
    json& slotOne = machine["controllers"][2];
    slotOne["serialNumber"] = "ZRN<&>\"'01";
    // Taken in turn, the three names give the three member drives of the array one each, and
    // together they contain all five characters that XML reserves. The port is the first part of a
    // drive's name, so bay 1 reads "<&:1:1".
    const char* const ports[] = {"<&", ">\"", "'&"};
    for (std::size_t i = 0; i < slotOne["physicalDrives"].size(); ++i)
        slotOne["physicalDrives"][i]["port"] = ports[i % 3];
    json& slotTwo = machine["controllers"][3];
    // All four drives get the same name, so both the member list and the spare list of slot 2
    // carry reserved characters; the two spares are bays 3 and 4.
    for (json& drive : slotTwo["physicalDrives"])
        drive["port"] = "&\"";

    Twins twins = readBothForms(machine.dump(2));
    ASSERT_EQ(twins.fromText.size(), 4u);
    ASSERT_EQ(twins.fromXml.size(), 4u);
    asTextForm(twins.fromXml);
    for (std::size_t i = 0; i < twins.fromText.size(); ++i)
        EXPECT_EQ(twins.fromXml[i], twins.fromText[i]) << "controller section " << i;
    // The expected value is the plain text. As the sections were just found equal, the XML form
    // must have escaped the characters and the reader restored them.
    EXPECT_TRUE(holds(twins.fromText[0], {"DRIVE", "<&:1:1, >\":1:2, '&:1:3"}));
    EXPECT_TRUE(holds(twins.fromText[1], {"ONLINESPARE", "&\":1:3, &\":1:4"}));
}

// A machine configured with spares in AutoReplace mode is captured in both
// forms, and each capture is applied to a blank twin (the same drives, no
// arrays): the XML capture, whose spares are separated by blanks, gives the
// same configuration as the text one.
TEST(CaptureMachineScenarios, XmlCaptureReappliesToABlankTwinAsItsTextTwin) {
    json blank = {{"facts", {{"virtualTime", true}}}};
    // Six drives and no array. This one object serves both as the machine to configure and as the
    // blank twin, so the bay names in a capture fit the drives of the twin.
    blank["controllers"] = json::array({controller(1, "ZRNC01", 5, sasDrives(6, "ZRNPD01-"), json::array())});
    // Identify flags: the extended word counts beside a nonzero one at 184;
    // bit 18 of it is the AutoReplace (roaming) spare support.
    blank["controllers"][0]["answers"]["0x11"] = json::array(
        {{{"offset", 184}, {"hex", "00020010"}}, {{"offset", 268}, {"hex", "00000400"}}});
    Scenario source;
    source.writeMachine(blank.dump(2));
    source.writeFile("in.ini",
                     "Action= Configure\nMethod= Custom\nController= SLOT 1\n"
                     "Array= A\nDrive= 1I:1:1, 1I:1:2\nOnlineSpareMode= AutoReplace\nOnlineSpare= 1I:1:3, 1I:1:4, 1I:1:5\n"
                     "LogicalDrive= 1\nRAID= 1\nSize= 1024\n");
    const ScenarioResult configured = source.run({"-i", "in.ini"});
    ASSERT_EQ(configured.exitStatus, 0) << configured.file("error.ini");
    const ScenarioResult text = source.run({"-c", "cap.ini"});
    const ScenarioResult xml = source.run({"-c", "cap.xml"});
    ASSERT_EQ(text.exitStatus, 0) << text.file("error.ini");
    ASSERT_EQ(xml.exitStatus, 0) << xml.file("error.ini");
    // The mode has to stand directly before the list in the text form. The same two lines are
    // looked for again in the capture of each twin.
    const std::string spares = "OnlineSpareMode= AutoReplace\nOnlineSpare= 1I:1:3, 1I:1:4, 1I:1:5\n";
    EXPECT_NE(text.file("cap.ini").find(spares), std::string::npos) << text.file("cap.ini");
    EXPECT_NE(xml.file("cap.xml").find("<OnlineSpare>1I:1:3 1I:1:4 1I:1:5</OnlineSpare>"), std::string::npos);

    std::vector<std::string> twins;
    for (const std::string& name : {std::string("cap.ini"), std::string("cap.xml")}) {
        // A new scenario for each form, written from the same blank machine, so the second capture
        // does not meet the array made by the first.
        Scenario twin;
        twin.writeMachine(blank.dump(2));
        twin.writeFile(name, name == "cap.ini" ? text.file(name) : xml.file(name));
        const ScenarioResult applied = twin.run({"-i", name});
        EXPECT_EQ(applied.exitStatus, 0) << name;
        EXPECT_FALSE(applied.has("error.ini")) << name << "\n" << applied.file("error.ini");
        // Whichever form was applied, the result is captured as text, so the two outcomes can be
        // compared directly once the date is masked.
        twins.push_back(maskDate(twin.run({"-c", "again.ini"}).file("again.ini")));
        EXPECT_NE(twins.back().find(spares), std::string::npos) << name << "\n" << twins.back();
    }
    // Position 0 came from the text capture and 1 from the XML one. The checks inside the loop do
    // not stop the test, so both entries exist here even if one of them failed.
    EXPECT_EQ(twins[1], twins[0]);
}

// A serial number or a port name holding a line end, a ";" or the marks of
// an XML comment can neither add a line to a text capture nor end a comment
// early in an XML one: such characters are written as blanks.
TEST(CaptureMachineScenarios, DeviceTextCannotAddLinesOrEndComments) {
    json machine = json::parse(localMachine());
    // Traced through the output: the line end, the semicolon and the blank after ZRN become three
    // blanks, x stays, and the ten characters from the carriage return to the last hyphen become
    // ten blanks.
    machine["controllers"][2]["serialNumber"] = "ZRN\n; x\r\t-->\x01<!--";
    // Both characters of the port become blanks. With the one that follows "Drive=" that makes
    // three before ":1:1" in the text capture, and reading it back drops the leading ones.
    machine["controllers"][2]["physicalDrives"][0]["port"] = "\n;";
    Scenario scenario;
    scenario.writeMachine(machine.dump(2));
    const ScenarioResult text = scenario.run({"-c", "cap.ini"});
    const ScenarioResult xml = scenario.run({"-c", "cap.xml"});
    EXPECT_EQ(text.exitStatus, 0) << text.file("error.ini");
    EXPECT_EQ(xml.exitStatus, 0) << xml.file("error.ini");

    const std::string capture = text.file("cap.ini");
    EXPECT_NE(capture.find("\n; SerialNumber ZRN   x" + std::string(10, ' ') + "\n; DriverName"), std::string::npos) << capture;
    // Written unchanged, the line end in the serial number would have started a new line "; x"
    // here.
    EXPECT_EQ(capture.find("\n; x"), std::string::npos) << capture;
    EXPECT_NE(capture.find("\nDrive=   :1:1, 1I:1:2, 1I:1:3\n"), std::string::npos) << capture;
    // Eleven blanks, one more than in the text form: ten for the replaced characters and one that
    // stands before the closing marks of the comment.
    EXPECT_NE(xml.file("cap.xml").find("\t<!-- SerialNumber ZRN   x" + std::string(11, ' ') + "-->\n"), std::string::npos)
        << xml.file("cap.xml");

    // Read back, each form gives exactly the commands its lines show.
    Twins twins = readBothForms(machine.dump(2));
    ASSERT_EQ(twins.fromText.size(), 4u);
    asTextForm(twins.fromXml);
    // Compared as a whole, so a command smuggled in by the device texts in one form but not in the
    // other would show as an extra entry.
    EXPECT_EQ(twins.fromXml, twins.fromText);
    EXPECT_EQ(twins.fromText[0].front(), (Command{"CONTROLLER", "SLOT 1"}));
    EXPECT_TRUE(holds(twins.fromText[0], {"DRIVE", ":1:1, 1I:1:2, 1I:1:3"}));
}

// A controller whose cache is configured, beside one that an incompatible
// cache module blocks: in slot 5, discovered first.
std::string cacheMachine() {
    json machine = {{"facts", {{"administrator", true}}}};
    json blocked = controller(5, "ZRNC05", 3, sasDrives(2, "ZRNPD05-"), json::array());
    // Four bytes at offset 32 of the 0xC1 answer tell the two controllers apart: 00000800 leads to
    // the blocked section, and 01000000 below leads to cache ratios written as commands. Without
    // an entry, as in localMachine, the ratios are written as comments.
    blocked["answers"] = {{"0xC1", json::array({{{"offset", 32}, {"hex", "00000800"}}})}};
    json cached = controller(3, "ZRNC03", 4, sasDrives(3, "ZRNPD03-"),
                             json::array({{{"physicalDrives", {0, 1}},
                                           {"logicalDrives", json::array({{{"raid", "1"}, {"blocksPerDrive", 2097152}}})}}}));
    cached["answers"] = {{"0xC1", json::array({{{"offset", 32}, {"hex", "01000000"}}})}};
    // The blocked controller comes first here but last in the capture, which is sorted by slot: 3,
    // then 5.
    machine["controllers"] = json::array({blocked, cached});
    return machine.dump(2);
}

TEST(CaptureMachineScenarios, ConfiguredCacheAndABlockedController) {
    const std::string logicalDrive =
        "LogicalDrive= 1\n"
        "RAID= 1\n"
        "Size= 1024\n"
        "; SizeBlocks= 2097152\n"
        "Sectors= 32\n"
        "StripSize= 256\n"
        "Caching= Enabled\n"
        "; VolumeUniqueID= 0FE31902BB2024ABD000000000000000\n";
    // The ratios of slot 3 are live lines without the leading "; ", unlike those in
    // expectedLocalText. The section of slot 5 has neither a Controller= line nor settings or
    // drives, so a reader meets nothing but comments there.
    const std::string text = std::string("; Date captured: <date>\n"
                                         "; Version: 1.60.17.0\n"
                                         "\n"
                                         "Action= Configure\n"
                                         "Method= Custom\n"
                                         "\n"
                                         "\n"
                                         "; Controller Specifications\n") +
                             localControllerHead +
                             "; SerialNumber ZRNC03\n" + localControllerTail +
                             "Controller= SLOT 3\n"
                             "ReadCache= 25\n"
                             "WriteCache= 75\n"
                             "RebuildPriority= Low\n"
                             "ExpandPriority= Low\n"
                             "SurfaceScanMode= Disabled\n"
                             "DriveWriteCache= Disabled\n"
                             "; Unassigned Drives\n"
                             "; 1I:1:3 (146 GB, SAS)\n"
                             "\n"
                             "; Array Specifications\n"
                             "Array= A\n"
                             "; Array Drive Type is SAS\n"
                             "; Array Free Space 284652336 KB\n"
                             "; 1I:1:1 (146 GB, SAS), 1I:1:2 (146 GB, SAS)\n"
                             "Drive= 1I:1:1, 1I:1:2\n"
                             "OnlineSpare= No\n"
                             "\n"
                             "; Logical Drive Specifications\n" +
                             logicalDrive +
                             // blocked: comments only, the file ends with them
                             "\n"
                             "; Controller Specifications\n" +
                             localControllerHead +
                             "; SerialNumber ZRNC05\n"
                             "; INCOMPATIBLE CACHE MODULE ATTACHED to this controller. \n"
                             "; Access to all storage connected to this controller has been disabled.\n"
                             "; Replace the Cache Module to re-enable all storage.\n" +
                             localControllerTail;
    // The three notice lines of the text form are one comment here. The blocked controller still
    // gets a Controller element with its ID, the difference that the next test examines.
    const std::string xml =
        "<?xml version=\"1.0\"?>\n"
        "<Config.document>\n"
        "<!-- Date captured: <date> -->\n"
        "<!-- Version: 1.60.17.0 -->\n"
        "<Action>Configure</Action>\n"
        "<Method>Custom</Method>\n"
        "\n"
        "<Controller ID=\"SLOT 3\">\n"
        "\t<!-- Controller ZX ZRN Orvante Controller, FirmwareVersion 1.00 -->\n"
        "\t<!-- SerialNumber ZRNC03 -->\n"
        "\t<ReadCache>25</ReadCache>\n"
        "\t<WriteCache>75</WriteCache>\n"
        "\t<RebuildPriority>Low</RebuildPriority>\n"
        "\t<ExpandPriority>Low</ExpandPriority>\n"
        "\t<SurfaceScanMode>Disabled</SurfaceScanMode>\n"
        "\t<DriveWriteCache>Disabled</DriveWriteCache>\n"
        "\t<!-- Unassigned Drives 1I:1:3 (146 GB, SAS) -->\n"
        "\t<UnassignedDrives>1I:1:3;SAS</UnassignedDrives>\n"
        "\t<Array ID=\"A\">\n"
        "\t<DriveType>SAS</DriveType>\n"
        "\t<FreeSpaceKB>284652336</FreeSpaceKB>\n"
        "\t\t<!-- 1I:1:1 (146 GB, SAS),1I:1:2 (146 GB, SAS) -->\n"
        "\t\t<Drive>1I:1:1, 1I:1:2</Drive>\n"
        "\t\t<OnlineSpare>No</OnlineSpare>\n"
        "\t\t<LogicalDrive ID=\"1\">\n"
        "\t\t\t<Raid>1</Raid>\n"
        "\t\t\t<Size>1024</Size>\n"
        "\t\t\t<!--SizeBlocks= 2097152 -->\n"
        "\t\t\t<Sectors>32</Sectors>\n"
        "\t\t\t<StripeSize>256</StripeSize>\n"
        "\t\t\t<Caching>Enabled</Caching>\n"
        "\t\t\t<VolumeUniqueID>0FE31902BB2024ABD000000000000000</VolumeUniqueID>\n"
        "\t\t</LogicalDrive>\n"
        "\t</Array>\n"
        "</Controller>\n"
        "\n"
        "<Controller ID=\"SLOT 5\">\n"
        "\t<!-- Controller ZX ZRN Orvante Controller, FirmwareVersion 1.00 -->\n"
        "\t<!-- SerialNumber ZRNC05 -->\n"
        "\t<!-- INCOMPATIBLE CACHE MODULE ATTACHED to this controller. Access to all storage connected to this "
        "controller has been disabled. Replace the Cache Module to re-enable all storage.-->\n"
        "</Controller>\n"
        "\n"
        "</Config.document>\n";

    Scenario scenario;
    scenario.writeMachine(cacheMachine());
    const ScenarioResult textRun = scenario.run({"-c", "cache.ini"});
    const ScenarioResult xmlRun = scenario.run({"-c", "cache.XML"});
    EXPECT_EQ(textRun.exitStatus, 0) << textRun.file("error.ini");
    EXPECT_EQ(xmlRun.exitStatus, 0) << xmlRun.file("error.ini");
    EXPECT_EQ(maskDate(textRun.file("cache.ini")), text);
    EXPECT_EQ(maskDate(xmlRun.file("cache.XML")), xml);
}

TEST(CaptureMachineScenarios, BlockedControllerOpensAnXmlBlockOfItsOwnOnly) {
    Twins twins = readBothForms(cacheMachine());
    // Slot 5 appears in the XML form alone, so the two counts differ by one.
    ASSERT_EQ(twins.fromText.size(), 1u);
    ASSERT_EQ(twins.fromXml.size(), 2u);
    // The text form gives the blocked controller no Controller= line at all.
    EXPECT_EQ(twins.fromXml[1], (std::vector<Command>{{"CONTROLLER", "SLOT 5"}}));
    // The additional section is taken off first, so that the rest can be compared whole and its
    // command count is not affected.
    twins.fromXml.pop_back();
    // Drive type, free space and volume ID of the single array and logical drive make three, and
    // the list with the unassigned drive 1I:1:3 is the fourth.
    EXPECT_EQ(asTextForm(twins.fromXml), 3u + 1u);
    EXPECT_EQ(twins.fromXml, twins.fromText);
    EXPECT_TRUE(holds(twins.fromText[0], {"READCACHE", "25"}));
}

// A logical drive written by a newer configuration module: the controller
// is reported once with warning 3033 (not an error: the run succeeds) and
// its section carries comments only.
TEST(CaptureMachineScenarios, ControllerNeedingNewerSoftwareIsWarnedAndWrittenBlocked) {
    json machine = {{"facts", {{"administrator", true}}}};
    json newer = controller(4, "ZRNC04", 3, sasDrives(2, "ZRNPD04-"),
                            json::array({{{"physicalDrives", {0, 1}},
                                          {"logicalDrives", json::array({{{"raid", "1"}, {"blocksPerDrive", 2097152}}})}}}));
    // A single byte, at offset 82 of the 0x50/0 answer, turns an ordinary RAID 1 pair into the
    // case tested here.
    newer["answers"] = {{"0x50/0", json::array({{{"offset", 82}, {"hex", "10"}}})}};
    machine["controllers"] = json::array({newer});

    Scenario scenario;
    scenario.writeMachine(machine.dump(2));
    const ScenarioResult result = scenario.run({"-c"});

    EXPECT_EQ(result.exitStatus, 0);
    // The whole file is compared, so a second copy of the warning would fail as well. Because
    // error.ini exists after this successful run, its mere presence cannot be taken as a sign of
    // failure.
    EXPECT_EQ(result.file("error.ini"),
              "Warning: (3033) This controller has been configured with a more recent version of software.\n"
              "To prevent data loss, configuration changes to this controller are not allowed.\n"
              "Please upgrade to the latest version to be able to continue to configure this controller. "
              "Controller: \"SLOT 4\"\n");
    // The section names the controller by its serial number region only: there is no Controller=
    // line, no array and no drive, although the machine has a logical drive.
    EXPECT_EQ(maskDate(result.file("zrnoutput.ini")),
              std::string("; Date captured: <date>\n"
                          "; Version: 1.60.17.0\n"
                          "\n"
                          "Action= Configure\n"
                          "Method= Custom\n"
                          "\n"
                          "\n"
                          "; Controller Specifications\n") +
                  localControllerHead +
                  "; APPLICATION UPGRADE REQUIRED: This controller has been configured with a more recent version of "
                  "software.\n"
                  "; \tTo prevent data loss, configuration changes to this controller are not allowed.\n"
                  "; \tPlease upgrade to the latest version to be able to configure this controller.\n" +
                  localControllerTail);
}

// Two local controllers cabled to one external storage system of two
// controllers. The front end admits only the array-controller families it
// supports and no storage-system name, so the box is never captured: a
// plain or -internal capture holds the two local controllers only, and
// -external finds nothing.
std::string machineWithABox() {
    const json box = {{"chassisSerialNumber", "ZRNBOX0001"},
                      {"hardwareName", "Lab Box"},
                      {"nodeName", "50014380AABBCC00"},
                      {"controllers", json::array({json::object(), json::object()})}};
    json first = controller(2, "ZRNH02", 3, sasDrives(1, "ZRNPDH2-"), json::array());
    json second = controller(1, "ZRNH01", 4, sasDrives(1, "ZRNPDH1-"), json::array());
    // Both controllers carry an identical copy, chassis serial number and node name included, so
    // the machine describes one box reached twice.
    first["storageSystem"] = box;
    second["storageSystem"] = box;
    json machine = {{"facts", {{"administrator", true}}}};
    // Slot 2 comes first in the file while the expected capture begins with slot 1, so the sorting
    // is exercised here too.
    machine["controllers"] = json::array({first, second});
    return machine.dump(2);
}

TEST(CaptureMachineScenarios, ExternalStorageSystemIsNeverAdmitted) {
    // The two sections differ in slot and serial number alone. Neither controller has an array,
    // hence the priority Medium and a single unassigned drive in each.
    auto section = [](const std::string& slot, const std::string& serial) {
        return std::string("\n; Controller Specifications\n") + localControllerHead + "; SerialNumber " + serial +
               "\n" + localControllerTail + "Controller= SLOT " + slot +
               "\n"
               "; ReadCache= 25\n"
               "; WriteCache= 75\n"
               "RebuildPriority= Medium\n"
               "ExpandPriority= Medium\n"
               "SurfaceScanMode= Disabled\n"
               "DriveWriteCache= Disabled\n"
               "; Unassigned Drives\n"
               "; 1I:1:1 (146 GB, SAS)\n";
    };
    const std::string expected = std::string("; Date captured: <date>\n"
                                             "; Version: 1.60.17.0\n"
                                             "\n"
                                             "Action= Configure\n"
                                             "Method= Custom\n"
                                             "\n") +
                                 section("1", "ZRNH01") + section("2", "ZRNH02");
    for (const char* filter : {"", "-internal"}) {
        Scenario scenario;
        scenario.writeMachine(machineWithABox());
        std::vector<std::string> arguments = {"-c"};
        // The empty filter stands for a plain -c; it is left out rather than passed on as an empty
        // argument.
        if (*filter != '\0')
            arguments.push_back(filter);
        const ScenarioResult result = scenario.run(arguments);
        EXPECT_EQ(result.exitStatus, 0) << filter << result.file("error.ini");
        EXPECT_EQ(maskDate(result.file("zrnoutput.ini")), expected) << filter;
    }
    // A third, separate scenario, because the absence of zrnoutput.ini is checked below and the
    // runs above leave one.
    Scenario scenario;
    scenario.writeMachine(machineWithABox());
    const ScenarioResult result = scenario.run({"-c", "-external"});
    EXPECT_EQ(result.file("error.ini"), "ERROR: (2821) No controllers detected\n");
    EXPECT_EQ(result.exitStatus, 2821 & 0xFF);
    EXPECT_FALSE(result.has("zrnoutput.ini"));
}

std::string keptCapture(const std::string& name) {
    // Opened in binary mode so that line ends are compared as they were kept. A file that cannot
    // be opened yields an empty string, which the callers check before comparing.
    std::ifstream in(std::string(ZRN_KEPT_CAPTURES) + "/" + name, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Two controllers of 64 drives and 8 logical drives each, as the benchmark
// builds them: every answer the emulated machine gives and every step of
// discovery between them shows in these captures, so a change that speeds a
// capture up must leave them byte for byte as they were kept.
TEST(CaptureMachineScenarios, BenchmarkMachineCapturesStayAsKept) {
    Scenario scenario;
    scenario.writeMachine(BenchMachine::makeMachine({2, 64, 8}).dump(2));
    const ScenarioResult text = scenario.run({"-c"});
    ASSERT_EQ(text.exitStatus, 0) << text.file("error.ini");
    EXPECT_FALSE(text.has("error.ini")) << text.file("error.ini");
    const std::string keptText = keptCapture("bench-2x64-8.ini");
    // Stops here with a short message when the kept file cannot be read, instead of printing the
    // entire capture as a difference. The kept text has the date already masked, since it is
    // compared with masked output.
    ASSERT_FALSE(keptText.empty());
    EXPECT_EQ(maskDate(text.file("zrnoutput.ini")), keptText);

    const ScenarioResult xml = scenario.run({"-c", "capture.XML"});
    ASSERT_EQ(xml.exitStatus, 0) << xml.file("error.ini");
    const std::string keptXml = keptCapture("bench-2x64-8.XML");
    ASSERT_FALSE(keptXml.empty());
    EXPECT_EQ(maskDate(xml.file("capture.XML")), keptXml);
}

}  // namespace

}  // namespace CaptureMachinesScenariosTestFile
