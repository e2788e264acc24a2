/*
 * Captures a whole test machine into a file and checks the result, both as plain text and as XML.
 * The fixture's capture method runs the usual sequence: build a ConfigCapture, call captureFrom,
 * write in the form chosen by the file name, then close. Two long constants hold the exact files
 * expected, and one test reads both forms back as scripts and compares their commands. The other
 * tests cover filters and order, the errors reported, and when a file already there is kept or
 * replaced. The tests share a scratch folder, a reporter and a device tree through the fixture.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include "capture_machine.h"
#include "frontend/capture/config_capture.h"
#include "frontend/script/error_reporter.h"
#include "frontend/script/input_file_reader.h"
#include "test_support.h"

namespace CaptureFileTestFile {

using namespace CaptureTree;

namespace {

// The exact text form of the machine, with the date replaced by a fixed mark. Sections follow the
// capture order: slots 1, 2 and 10, the unknown slot, then the storage system. Size is in
// megabytes and SizeBlocks in 512-byte blocks, so 2048 goes with 2048 * 2048 = 4194304. The free
// space of 2147483649 KB is just beyond a signed 32-bit number. Unassigned drives wrap after five
// to a comment line, which is why slot 2 has a second line with one drive.
const char* const expectedText =
    "; Date captured: <date>\n"
    "; Version: 1.60.17.0\n"
    "\n"
    "Action= Configure\n"
    "Method= Custom\n"
    "\n"
    "\n"
    "; Controller Specifications\n"
    "; Controller ZX Kestrel 800i, RAID Stack Version 3.00, Build 12\n"
    "; Option ROM Firmware Version 1.04-7\n"
    "; SerialNumber PZX0001234\n"
    "; DriverName kestrel\n"
    "; DriverVersion 2.1.0\n"
    "; SSDArdent Supported\n"
    "; Encryption Parameters\n"
    "; Encryption= On\n"
    "; EncryptionCryptoPasswordSet= xxxxxxxxxx\n"
    "; EncryptionMasterKey= xxxxxxxxxx\n"
    "; EncryptionKeyManager= Local\n"
    "; AllowPlainText= Off\n"
    "Controller= SLOT 1\n"
    "ReadCache= 25\n"
    "WriteCache= 75\n"
    "RebuildPriority= High\n"
    "ExpandPriority= Medium\n"
    "SurfaceScanMode= Idle\n"
    "SurfaceScanDelay= 3\n"
    "DriveWriteCache= Disabled\n"
    "NoBatteryWriteCache= Enabled\n"
    "BootVolumePrimary= 1\n"
    "MNPDelay= 60\n"
    "IRPEnable= Enabled\n"
    "DPOEnable= Disabled\n"
    "ElevatorSortEnable= Enabled\n"
    "QueueDepth= Automatic\n"
    "PredictiveSpareActivation= Enable\n"
    "; Unassigned Drives\n"
    "; 2I:1:1 (146 GB, SAS)\n"
    "\n"
    "; Array Specifications\n"
    "Array= A\n"
    "; Array Drive Type is SAS\n"
    "; Array Free Space 2147483649 KB\n"
    "; 1I:1:1 (146 GB, SAS), 1I:1:2 (146 GB, SAS)\n"
    "Drive= 1I:1:1, 1I:1:2\n"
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
    "; VolumeUniqueID= 600508B1AA\n"
    ";PlainText= Enable\n"
    "\n"
    "; Array Specifications\n"
    "Array= B\n"
    "; Array Status is Degraded\n"
    "; Array Drive Type is Solid State SATA\n"
    "; Array Free Space 512 KB\n"
    "; 1I:1:3 (256.0 GB, Solid State SATA), 1I:1:4 (256.0 GB, Solid State SATA)\n"
    "Drive= 1I:1:3, 1I:1:4\n"
    "SSDArdent= Enable\n"
    "OnlineSpareMode= AutoReplace\n"
    "OnlineSpare= 1I:1:5, 1I:1:6\n"
    "\n"
    "; Logical Drive Specifications (This drive is hidden from the OS)\n"
    "LogicalDrive= 2\n"
    "RAID= 1ADM\n"
    "Size= 512\n"
    "; SizeBlocks= 1048576\n"
    "Sectors= 32\n"
    "StripSize= 256\n"
    "\n"
    "; Caching Array Specifications\n"
    "CachingArray= C\n"
    "; Array Drive Type is Solid State SAS\n"
    "; Array Free Space 0 KB\n"
    "; 1I:1:7 (256.0 GB, Solid State SAS)\n"
    "Drive= 1I:1:7\n"
    "OnlineSpare= No\n"
    "\n"
    "; Caching Logical Drive Specifications\n"
    "CachingLogicalDrive= 3\n"
    "CachedLogicalDrive= 1\n"
    "RAID= 0\n"
    "Size= 200\n"
    "\n"
    "; Controller Specifications\n"
    "; Controller ZX Kestrel 400, FirmwareVersion 1.00\n"
    "; DriverName \n"
    "; DriverVersion \n"
    "; SSDArdent Not Supported\n"
    "Controller= SLOT 2\n"
    "RebuildPriority= Low\n"
    "ExpandPriority= Low\n"
    "SurfaceScanMode= Disabled\n"
    "; Unassigned Drives\n"
    "; 1I:1:1 (146 GB, SAS), 1I:1:2 (146 GB, SAS), 1I:1:3 (146 GB, SAS), 1I:1:4 (146 GB, SAS), 2I:1:5 (146 GB, SAS)\n"
    "; 2I:1:6 (146 GB, SATA)\n"
    "\n"
    "; Controller Specifications\n"
    "; Controller ZX Kestrel 200, FirmwareVersion 1.00\n"
    "; DriverName \n"
    "; DriverVersion \n"
    "; SSDArdent Not Supported\n"
    "Controller= SLOT 10\n"
    "RebuildPriority= Low\n"
    "ExpandPriority= Low\n"
    "SurfaceScanMode= Disabled\n"
    "\n"
    "; Controller Specifications\n"
    "; Controller ZX Kestrel 210, FirmwareVersion 1.00\n"
    "; DriverName \n"
    "; DriverVersion \n"
    "; SSDArdent Not Supported\n"
    "Controller= Unknown Slot\n"
    "RebuildPriority= Low\n"
    "ExpandPriority= Low\n"
    "SurfaceScanMode= Disabled\n"
    "\n"
    "; Controller Specifications\n"
    "; Controller ZX Kestrel Shelf 70, FirmwareVersion 5.10\n"
    "; Active Array Controller for this Storage System: WWN 500143800A1B2C10\n"
    "; SHELF0042\n"
    "; DriverName \n"
    "; DriverVersion \n"
    "; SSDArdent Not Supported\n"
    "Controller= WWN 500143800A1B2C00\n"
    "RebuildPriority= Medium\n"
    "ExpandPriority= High\n"
    "SurfaceScanMode= High\n"
    "ChassisName= Lab & <B>\n"
    "SSPState= Enabled\n"
    "PreferredPathMode= Manual\n"
    "\n"
    "; Array Specifications\n"
    "Array= A\n"
    "; Array Drive Type is SAS\n"
    "; Array Free Space 0 KB\n"
    "; 1E:1:1 (146 GB, SAS), 1E:1:2 (146 GB, SAS)\n"
    "Drive= 1E:1:1, 1E:1:2\n"
    "OnlineSpare= No\n"
    "\n"
    "; Logical Drive Specifications\n"
    "LogicalDrive= 1\n"
    "RAID= 1\n"
    "Size= 1024\n"
    "; SizeBlocks= 2097152\n"
    "Sectors= 63\n"
    "StripSize= 256\n"
    "PreferredPath= 1\n"
    "SSPAdaptersWithAccess = 21000024FF2A3B4C\n"
    "\n"
    "; HBA SSP Specifications\n"
    "HBA_WW_ID= 21000024FF2A3B4C\n"
    "ConnectionName= backup host\n"
    "HostMode= WINDOWS\n";

// The exact XML form of the same machine; tabs and line ends count, since the comparison is of
// whole strings. It differs from the text form in more than markup: unassigned drives stay on one
// line and are repeated as an element, spares are separated by a blank, driver details and the
// masked password lines are left out, and special characters in the chassis name are escaped.
// Initiators stand inside the Controller element, after its arrays.
const char* const expectedXml =
    "<?xml version=\"1.0\"?>\n"
    "<Config.document>\n"
    "<!-- Date captured: <date> -->\n"
    "<!-- Version: 1.60.17.0 -->\n"
    "<Action>Configure</Action>\n"
    "<Method>Custom</Method>\n"
    "\n"
    "<Controller ID=\"SLOT 1\">\n"
    "\t<!-- Controller ZX Kestrel 800i, RAID Stack Version 3.00, Build 12 -->\n"
    "\t<!-- Option ROM Firmware Version 1.04-7 -->\n"
    "\t<!-- SerialNumber PZX0001234 -->\n"
    "\t<!-- Encryption= On -->\n"
    "\t<!-- EncryptionKeyManager= Local -->\n"
    "\t<!-- AllowPlainText= Off-->\n"
    "\t<ReadCache>25</ReadCache>\n"
    "\t<WriteCache>75</WriteCache>\n"
    "\t<RebuildPriority>High</RebuildPriority>\n"
    "\t<ExpandPriority>Medium</ExpandPriority>\n"
    "\t<SurfaceScanMode>Idle</SurfaceScanMode>\n"
    "\t<SurfaceScanDelay>3</SurfaceScanDelay>\n"
    "\t<DriveWriteCache>Disabled</DriveWriteCache>\n"
    "\t<NoBatteryWriteCache>Enabled</NoBatteryWriteCache>\n"
    "\t<BootVolumePrimary>1</BootVolumePrimary>\n"
    "\t<MNPDelay>60</MNPDelay>\n"
    "\t<IRPEnable>Enabled</IRPEnable>\n"
    "\t<DPOEnable>Disabled</DPOEnable>\n"
    "\t<ElevatorSortEnable>Enabled</ElevatorSortEnable>\n"
    "\t<QueueDepth>Automatic</QueueDepth>\n"
    "\t<PredictiveSpareActivation>Enable</PredictiveSpareActivation>\n"
    "\t<!-- Unassigned Drives 2I:1:1 (146 GB, SAS) -->\n"
    "\t<UnassignedDrives>2I:1:1;SAS</UnassignedDrives>\n"
    "\t<Array ID=\"A\">\n"
    "\t<DriveType>SAS</DriveType>\n"
    "\t<FreeSpaceKB>2147483649</FreeSpaceKB>\n"
    "\t\t<!-- 1I:1:1 (146 GB, SAS),1I:1:2 (146 GB, SAS) -->\n"
    "\t\t<Drive>1I:1:1, 1I:1:2</Drive>\n"
    "\t\t<OnlineSpare>No</OnlineSpare>\n"
    "\t\t<LogicalDrive ID=\"1\">\n"
    "\t\t\t<Raid>5</Raid>\n"
    "\t\t\t<Size>2048</Size>\n"
    "\t\t\t<!--SizeBlocks= 4194304 -->\n"
    "\t\t\t<Sectors>32</Sectors>\n"
    "\t\t\t<StripeSize>64</StripeSize>\n"
    "\t\t\t<Caching>Enabled</Caching>\n"
    "\t\t\t<VolumeUniqueID>600508B1AA</VolumeUniqueID>\n"
    "\t\t\t<!--Plaintext Enable-->\n"
    "\t\t</LogicalDrive>\n"
    "\t</Array>\n"
    "\t<Array ID=\"B\">\n"
    "\t\t<!-- Array Status is Degraded -->\n"
    "\t<DriveType>SATASSD</DriveType>\n"
    "\t<FreeSpaceKB>512</FreeSpaceKB>\n"
    "\t<SSDArdent>Enable</SSDArdent>\n"
    "\t\t<!-- 1I:1:3 (256.0 GB, Solid State SATA),1I:1:4 (256.0 GB, Solid State SATA) -->\n"
    "\t\t<Drive>1I:1:3, 1I:1:4</Drive>\n"
    "\t\t<OnlineSpareMode>AutoReplace</OnlineSpareMode>\n"
    "\t\t<OnlineSpare>1I:1:5 1I:1:6</OnlineSpare>\n"
    "\t\t<LogicalDrive ID=\"2\">\n"
    "\t\t\t<!--this LogicalDrive is hidden from the OS-->\n"
    "\t\t\t<Raid>1ADM</Raid>\n"
    "\t\t\t<Size>512</Size>\n"
    "\t\t\t<!--SizeBlocks= 1048576 -->\n"
    "\t\t\t<Sectors>32</Sectors>\n"
    "\t\t\t<StripeSize>256</StripeSize>\n"
    "\t\t</LogicalDrive>\n"
    "\t</Array>\n"
    "\t<CachingArray ID=\"C\">\n"
    "\t<DriveType>SASSSD</DriveType>\n"
    "\t<FreeSpaceKB>0</FreeSpaceKB>\n"
    "\t\t<!-- 1I:1:7 (256.0 GB, Solid State SAS) -->\n"
    "\t\t<Drive>1I:1:7</Drive>\n"
    "\t\t<OnlineSpare>No</OnlineSpare>\n"
    "\t\t<CachingLogicalDrive ID=\"3\">\n"
    "\t\t\t<CachedLogicalDrive>1</CachedLogicalDrive>\n"
    "\t\t\t<Raid>0</Raid>\n"
    "\t\t\t<Size>200</Size>\n"
    "\t\t</CachingLogicalDrive>\n"
    "\t</CachingArray>\n"
    "</Controller>\n"
    "\n"
    "<Controller ID=\"SLOT 2\">\n"
    "\t<!-- Controller ZX Kestrel 400, FirmwareVersion 1.00 -->\n"
    "\t<RebuildPriority>Low</RebuildPriority>\n"
    "\t<ExpandPriority>Low</ExpandPriority>\n"
    "\t<SurfaceScanMode>Disabled</SurfaceScanMode>\n"
    "\t<!-- Unassigned Drives 1I:1:1 (146 GB, SAS), 1I:1:2 (146 GB, SAS), 1I:1:3 (146 GB, SAS), 1I:1:4 (146 GB, SAS), 2I:1:5 (146 GB, SAS), 2I:1:6 (146 GB, SATA) -->\n"
    "\t<UnassignedDrives>1I:1:1;SAS, 1I:1:2;SAS, 1I:1:3;SAS, 1I:1:4;SAS, 2I:1:5;SAS, 2I:1:6;SATA</UnassignedDrives>\n"
    "</Controller>\n"
    "\n"
    "<Controller ID=\"SLOT 10\">\n"
    "\t<!-- Controller ZX Kestrel 200, FirmwareVersion 1.00 -->\n"
    "\t<RebuildPriority>Low</RebuildPriority>\n"
    "\t<ExpandPriority>Low</ExpandPriority>\n"
    "\t<SurfaceScanMode>Disabled</SurfaceScanMode>\n"
    "</Controller>\n"
    "\n"
    "<Controller ID=\"Unknown Slot\">\n"
    "\t<!-- Controller ZX Kestrel 210, FirmwareVersion 1.00 -->\n"
    "\t<RebuildPriority>Low</RebuildPriority>\n"
    "\t<ExpandPriority>Low</ExpandPriority>\n"
    "\t<SurfaceScanMode>Disabled</SurfaceScanMode>\n"
    "</Controller>\n"
    "\n"
    "<Controller ID=\"WWN 500143800A1B2C00\">\n"
    "\t<!-- Controller ZX Kestrel Shelf 70, FirmwareVersion 5.10 -->\n"
    "\t<!-- Active Array Controller for this Storage System: WWN 500143800A1B2C10 -->\n"
    "\t<!-- SHELF0042 -->\n"
    "\t<RebuildPriority>Medium</RebuildPriority>\n"
    "\t<ExpandPriority>High</ExpandPriority>\n"
    "\t<SurfaceScanMode>High</SurfaceScanMode>\n"
    "\t<ChassisName>Lab &amp; &lt;B&gt;</ChassisName>\n"
    "\t<SSPState>Enabled</SSPState>\n"
    "\t<PreferredPathMode>Manual</PreferredPathMode>\n"
    "\t<Array ID=\"A\">\n"
    "\t<DriveType>SAS</DriveType>\n"
    "\t<FreeSpaceKB>0</FreeSpaceKB>\n"
    "\t\t<!-- 1E:1:1 (146 GB, SAS),1E:1:2 (146 GB, SAS) -->\n"
    "\t\t<Drive>1E:1:1, 1E:1:2</Drive>\n"
    "\t\t<OnlineSpare>No</OnlineSpare>\n"
    "\t\t<LogicalDrive ID=\"1\">\n"
    "\t\t\t<Raid>1</Raid>\n"
    "\t\t\t<Size>1024</Size>\n"
    "\t\t\t<!--SizeBlocks= 2097152 -->\n"
    "\t\t\t<Sectors>63</Sectors>\n"
    "\t\t\t<StripeSize>256</StripeSize>\n"
    "\t\t\t<PreferredPath>1</PreferredPath>\n"
    "\t\t\t<SSPAdaptersWithAccess>21000024FF2A3B4C</SSPAdaptersWithAccess>\n"
    "\t\t</LogicalDrive>\n"
    "\t</Array>\n"
    "\n"
    "<!-- HBA SSP Specifications -->\n"
    "<Initiator>\n"
    "\t<HBA_WW_ID>21000024FF2A3B4C</HBA_WW_ID>\n"
    "\t<ConnectionName>backup host</ConnectionName>\n"
    "\t<HostMode>WINDOWS</HostMode>\n"
    "</Initiator>\n"
    "</Controller>\n"
    "\n"
    "</Config.document>\n";

// The capture date is the one text that changes from run to run: check its
// ctime form, then put a fixed mark in its place.
std::string withoutDate(const std::string& file)
{
    // Matches the ctime layout, where a one-digit day is padded with a blank; hence the blank
    // allowed in the first place of the day. Being static, the expression is compiled once for the
    // tests that use it.
    static const std::regex date("Date captured: ([A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9][0-9] "
                                 "[0-9]{2}:[0-9]{2}:[0-9]{2} [0-9]{4})");
    std::smatch found;
    // The message shows just the first 200 characters, since the date stands near the top and a
    // whole capture would bury the failure.
    EXPECT_TRUE(std::regex_search(file, found, date)) << file.substr(0, 200);
    // Without a match there is no group to measure, so the text goes back unchanged and the
    // caller's comparison fails as well.
    if (found.empty())
        return file;
    // Weekday, month, day, time and year with their blanks make 3+1+3+1+2+1+8+1+4 = 24 characters,
    // the ctime text without its line end.
    EXPECT_EQ(found[1].length(), 24);
    // Only the first date is replaced, so a second one written by mistake would still show up as a
    // difference.
    return std::regex_replace(file, date, "Date captured: <date>", std::regex_constants::format_first_only);
}

// One reported error or warning in a form that tests can write as a literal and compare as a list.
struct Entry {
    bool isError;
    int code;
    std::string detail;
    // Needed for EXPECT_EQ on vectors of entries; all three fields must agree.
    bool operator==(const Entry& other) const
    {
        return isError == other.isError && code == other.code && detail == other.detail;
    }
};

// Lets GoogleTest print entries readably in failure messages, and is also used by the streamed
// message in the test that reads the captures back.
std::ostream& operator<<(std::ostream& out, const Entry& entry)
{
    return out << (entry.isError ? "ERROR " : "Warning ") << entry.code << " [" << entry.detail << "]";
}

// Gives the tests a scratch folder, a reporter and a machine tree. GoogleTest builds a new fixture
// object for each test, so a test may change the tree or cause errors without touching another.
class CaptureFileTest : public ::testing::Test {
protected:
    // The reporter's path is made from folder, so folder must be declared before reporter: members
    // are built in the order of declaration, not in that of this list.
    CaptureFileTest() : reporter(folder.file("error.ini").c_str()) {}

    // Captures the tree into the path and answers the file's text.
    std::string capture(const std::string& path, bool internalOnly = false, bool externalOnly = false,
                        std::vector<std::string>* ids = nullptr)
    {
        {
            // The inner block ends this object before the file is read, so the text returned is
            // what remains after its destructor has run. The second argument is true here, the
            // mode in which a finished capture replaces an existing file.
            ConfigCapture capture(path.c_str(), true, internalOnly, externalOnly, reporter);
            capture.captureFrom(machine.root);
            // The ids are gathered from the object in capture order, independently of the written
            // text. A null ids pointer skips the loop.
            for (std::size_t i = 0; ids != nullptr && i < capture.controllerCount(); ++i)
                ids->push_back(capture.controllerAt(i)->getId());
            // A failed capture is neither written nor closed; the caller then gets whatever the
            // path holds, which is an empty text when nothing was there.
            if (!capture.failed()) {
                if (capture.isXml())
                    capture.writeXml();
                else
                    capture.writeIni();
                // Closing is what completes the file. A capture that is written but not closed
                // leaves the earlier contents in place.
                EXPECT_TRUE(capture.close());
            }
        }
        return readFile(path);
    }

    // Copies the reporter's entries in the order they were reported, so that a test can compare
    // the whole list and notice surplus entries too.
    std::vector<Entry> entries() const
    {
        std::vector<Entry> result;
        for (const ErrorEntry& entry : reporter.entries())
            result.push_back(Entry{entry.isError, entry.code, entry.detail.c_str()});
        return result;
    }

    // Must stay ahead of reporter, which is built from a path in this folder.
    ScratchFolder folder;
    ErrorReporter reporter;
    Machine machine;
};

// Every command of a script as "id:stored value", block by block; stored
// values compared without case (an XML ID keeps its case).
std::vector<std::vector<std::string>> commandsOf(const CommandSet& commands)
{
    std::vector<std::vector<std::string>> blocks;
    for (const auto& block : commands.blocks()) {
        // A block is opened before its commands are read, so an empty block still takes a place
        // and block indexes stay those of the script.
        blocks.emplace_back();
        for (const auto& command : *block) {
            // Upper-casing works on a copy, so the command itself keeps its stored text. Tests
            // that look for a value in the result must therefore spell it in upper case.
            std::string value = command->text.c_str();
            std::transform(value.begin(), value.end(), value.begin(), ::toupper);
            blocks.back().push_back(std::to_string(command->id) + ":" + value);
        }
    }
    return blocks;
}

} // namespace

TEST_F(CaptureFileTest, TextCaptureOfTheWholeMachine)
{
    // The .ini name selects the text form. The date is checked and replaced first; the rest must
    // match character by character.
    EXPECT_EQ(withoutDate(capture(folder.file("zrnoutput.ini"))), expectedText);
    EXPECT_TRUE(entries().empty());
}

TEST_F(CaptureFileTest, XmlCaptureOfTheWholeMachine)
{
    // The mixed-case extension also shows that the XML form is chosen without regard to case.
    EXPECT_EQ(withoutDate(capture(folder.file("capture.XmL"))), expectedXml);
    EXPECT_TRUE(entries().empty());
}

TEST_F(CaptureFileTest, ReadingTheXmlCaptureBackGivesTheCommandsOfItsTextTwin)
{
    // A box name and a serial number with every XML character, and a blocked controller.
    set(machine.system, "ATTR_NAME_BOX_NAME", "Lab <&>\"' B");
    set(machine.slot1, "ATTR_NAME_CONTROLLER_SERIAL_NUMBER", "P<&>\"'1");
    // Slot 5 sorts between slots 2 and 10, which makes this controller the third in the capture,
    // at index 2. The tree must be complete before the two captures below, as both have to
    // describe the same machine.
    DevicePtr blocked = Machine::localController(machine.root, "5", "Kestrel 900");
    setAll(blocked, {{"ATTR_NAME_STATUS", "ATTR_VALUE_STATUS_NOT_OK"},
                     {"ATTR_NAME_CONTROLLER_STATE", "ATTR_VALUE_CONTROLLER_STATE_INCOMPATIBLE_CACHE_MODULE_ATTACHED"}});
    capture(folder.file("twin.ini"));
    capture(folder.file("twin.xml"));

    // Both files are read as ordinary scripts and report to the fixture's reporter, so a complaint
    // about either one appears in the entries checked below.
    InputFileReader text(folder.file("twin.ini").c_str(), false, false, &reporter);
    InputFileReader xml(folder.file("twin.xml").c_str(), false, false, &reporter);
    EXPECT_TRUE(text.readOk());
    EXPECT_TRUE(xml.readOk());
    // The streamed part is evaluated only when the check fails, so front is not called on an empty
    // list.
    EXPECT_TRUE(entries().empty()) << entries().front();
    EXPECT_EQ(text.commands().getAction(), xml.commands().getAction());
    EXPECT_EQ(text.commands().getMethod(), xml.commands().getMethod());

    std::vector<std::vector<std::string>> fromText = commandsOf(text.commands());
    std::vector<std::vector<std::string>> fromXml = commandsOf(xml.commands());
    // These must hold before going on, because fixed block indexes are used below. Six controllers
    // are captured, but the blocked one writes no Controller= line, which leaves five blocks in
    // the text form.
    ASSERT_EQ(fromText.size(), 5u);
    ASSERT_EQ(fromXml.size(), 6u);
    // Where the forms differ by design: the blocked controller opens an
    // element but writes no Controller= line; the XML form adds DriveType,
    // FreeSpaceKB, UnassignedDrives and VolumeUniqueID, names StripeSize for
    // StripSize, separates spares by blanks and puts
    // PredictiveSpareActivation elsewhere.
    EXPECT_EQ(fromXml[2], (std::vector<std::string>{"3:SLOT 5"}));
    fromXml.erase(fromXml.begin() + 2);
    // The colon belongs to the prefix: it ends the id, so that "36:" cannot match a longer id that
    // begins with the same digits.
    const std::vector<std::string> xmlOnly = {"36:", "41:", "29:", "62:"};
    auto startsWith = [](const std::string& c, const std::string& prefix) { return c.compare(0, prefix.size(), prefix) == 0; };
    for (auto& block : fromXml) {
        // Removing in this way keeps the remaining commands in order, which the final comparison
        // relies on.
        block.erase(std::remove_if(block.begin(), block.end(),
                                   [&](const std::string& c) {
                                       for (const std::string& prefix : xmlOnly)
                                           if (startsWith(c, prefix))
                                               return true;
                                       return false;
                                   }),
                    block.end());
        for (std::string& c : block) {
            // Changes just the id: "53:64" becomes "52:64", since substr(3) drops the old id with
            // its colon.
            if (startsWith(c, "53:"))
                c = "52:" + c.substr(3);
            // Puts the spare list into the text form's spelling: "35:1I:1:5 1I:1:6" becomes
            // "35:1I:1:5, 1I:1:6". A plain "No" holds no blank and passes unchanged.
            if (startsWith(c, "35:"))
                c = std::regex_replace(c, std::regex(" "), ", ");
        }
    }
    // PredictiveSpareActivation and SSDArdent stand at other places in the
    // XML form: compared on their own, the rest in order.
    auto moved = [&](std::vector<std::vector<std::string>>& blocks) {
        // Takes the commands with these two ids out of the blocks passed in and returns them in
        // script order. The argument is changed on purpose, so that what stays behind can be
        // compared in strict order.
        std::vector<std::string> taken;
        for (auto& block : blocks)
            for (auto it = block.begin(); it != block.end();) {
                if (startsWith(*it, "24:") || startsWith(*it, "40:")) {
                    taken.push_back(*it);
                    // erase returns the position after the removed command, so the iterator
                    // advances by itself only in the other branch; stepping here as well would
                    // skip a command.
                    it = block.erase(it);
                } else {
                    ++it;
                }
            }
        return taken;
    };
    // This comparison must come before the next one, because calling moved on both sides is what
    // strips the commands that stand at different places.
    EXPECT_EQ(moved(fromXml), moved(fromText));
    EXPECT_EQ(fromXml, fromText);
    // Spot checks that the comparison saw the commands of every level.
    EXPECT_EQ(fromText[0][0], "3:SLOT 1");
    EXPECT_NE(std::find(fromText[0].begin(), fromText[0].end(), "34:1I:1:1, 1I:1:2"), fromText[0].end());
    EXPECT_NE(std::find(fromText[4].begin(), fromText[4].end(), "68:21000024FF2A3B4C"), fromText[4].end());
    // The box name is found with its special characters restored and in upper case, as commandsOf
    // stores it. Having it in the text side is enough, since the two sides were just found equal.
    EXPECT_NE(std::find_if(fromText[4].begin(), fromText[4].end(),
                           [](const std::string& c) { return c.find(":LAB <&>\"' B") != std::string::npos; }),
              fromText[4].end());
}

TEST_F(CaptureFileTest, FiltersAndOrder)
{
    std::vector<std::string> all;
    std::vector<std::string> internal;
    std::vector<std::string> external;
    // The two flags are the internal-only and external-only filters. Local controllers count as
    // internal, including the one with an unknown slot, and the storage system as external.
    capture(folder.file("all.ini"), false, false, &all);
    capture(folder.file("internal.ini"), true, false, &internal);
    capture(folder.file("external.ini"), false, true, &external);
    EXPECT_EQ(all, (std::vector<std::string>{"SLOT 1", "SLOT 2", "SLOT 10", "Unknown Slot", "WWN 500143800A1B2C00"}));
    EXPECT_EQ(internal, (std::vector<std::string>{"SLOT 1", "SLOT 2", "SLOT 10", "Unknown Slot"}));
    EXPECT_EQ(external, (std::vector<std::string>{"WWN 500143800A1B2C00"}));

    // Equal slots keep the order of discovery.
    DevicePtr twin = Machine::localController(machine.root, "2", "Kestrel 401");
    std::vector<std::string> models;
    {
        // The internal filter leaves out the storage system, so the expected list holds the five
        // local controllers alone. The models are compared because the twins have the same id.
        ConfigCapture capture(folder.file("twins.ini").c_str(), true, true, false, reporter);
        capture.captureFrom(machine.root);
        for (std::size_t i = 0; i < capture.controllerCount(); ++i)
            models.push_back(capture.controllerAt(i)->getModel());
        // An index equal to the count is one past the end and gives null.
        EXPECT_EQ(capture.controllerAt(capture.controllerCount()), nullptr);
    }
    EXPECT_EQ(models, (std::vector<std::string>{"Kestrel 800i", "Kestrel 400", "Kestrel 401", "Kestrel 200",
                                                "Kestrel 210"}));
    EXPECT_TRUE(entries().empty());
}

TEST_F(CaptureFileTest, NoControllersIsErrorAndKeepsTheFile)
{
    // The tree holds a device that is not a controller, so the error comes from finding no
    // controller and not from an empty tree.
    DevicePtr emptyRoot = makeRoot();
    add(emptyRoot, "ATTR_VALUE_TYPE_HBA");
    const std::string path = folder.write("empty.ini", "old contents\n");
    {
        ConfigCapture capture(path.c_str(), true, false, false, reporter);
        capture.captureFrom(emptyRoot);
        EXPECT_TRUE(capture.failed());
        // Writing is called although the capture has failed, to show that the existing file
        // survives even then.
        capture.writeIni();
    }
    EXPECT_EQ(readFile(path), "old contents\n");
    // A capture written but never closed is not complete: the file stays too.
    {
        ConfigCapture capture(path.c_str(), true, false, false, reporter);
        capture.captureFrom(machine.root);
        // close is left out on purpose: the object ends with its text written but the capture not
        // completed.
        capture.writeIni();
    }
    EXPECT_EQ(readFile(path), "old contents\n");
    // No text is left under the temporary name either.
    EXPECT_EQ(readFile(path + ".tmp"), "");
    // -external leaves nothing when every controller is local.
    machine.system->RemoveAttribute("ATTR_NAME_TYPE");
    // With its type removed, the storage system is no longer recognised, so the external filter
    // finds nothing to capture and the new path stays without text.
    EXPECT_EQ(capture(folder.file("none.xml"), false, true), "");
    // The two errors come from the tree without controllers and from the external filter. The
    // capture that was not closed reports nothing.
    EXPECT_EQ(entries(), (std::vector<Entry>{{true, 2821, ""}, {true, 2821, ""}}));
    EXPECT_EQ(reporter.lastErrorCode, 2821);
}

TEST_F(CaptureFileTest, UnopenableFileIsErrorAndTakesNothing)
{
    // The folder "missing" is not created, so the file cannot be opened there.
    const std::string path = folder.file("missing/out.ini");
    ConfigCapture capture(path.c_str(), true, false, false, reporter);
    // The failure is known as soon as the object is built, before a tree is given to it.
    EXPECT_TRUE(capture.failed());
    capture.captureFrom(machine.root);
    // captureFrom on a failed capture takes no controllers and, as the single entry below shows,
    // adds no second error.
    EXPECT_EQ(capture.controllerCount(), 0u);
    EXPECT_EQ(entries(), (std::vector<Entry>{{true, 2866, ", File name: " + path}}));
}

TEST_F(CaptureFileTest, InputRunCaptureKeepsAnExistingFile)
{
    const std::string path = folder.write("output.txt", "user notes\n");
    {
        // With false as the second argument, the capture serves a run from an input file. It still
        // reads the five controllers, but an existing file must keep its contents.
        ConfigCapture capture(path.c_str(), false, false, false, reporter);
        capture.captureFrom(machine.root);
        EXPECT_FALSE(capture.failed());
        EXPECT_EQ(capture.controllerCount(), 5u);
    }
    EXPECT_EQ(readFile(path), "user notes\n");
    const std::string fresh = folder.file("fresh/output.txt");
    ::mkdir(folder.file("fresh").c_str(), 0700);
    { ConfigCapture capture(fresh.c_str(), false, false, false, reporter); }
    EXPECT_TRUE(fileExists(fresh));
    EXPECT_EQ(readFile(fresh), "");
}

TEST_F(CaptureFileTest, XmlFormByName)
{
    // The extension counts in any mix of cases but must stand at the very end and follow at least
    // one character: "a.xml" is accepted while ".xml" alone is not.
    const std::pair<const char*, bool> names[] = {
        {"cap.xml", true}, {"cap.XML", true}, {"CAP.Xml", true}, {"a.xml", true},
        {".xml", false},   {".XML", false},   {"cap.xml.bak", false}, {"capxml", false},
    };
    for (const auto& name : names)
        EXPECT_EQ(ConfigCapture::isXmlName(name.first), name.second) << name.first;
}

}  // namespace CaptureFileTestFile
