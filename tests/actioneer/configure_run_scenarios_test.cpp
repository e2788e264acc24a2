// Configure runs of the built program on emulated machines: the arrays,
// logical drives and spares a script describes reach the controller, and a
// refused block writes nothing.

#include "input_run_fixture.h"

#include <regex>

#include "free_drives_machine.h"
#include "emulation/machine/kestrel/kestrel_controller.h"
#include "tests/support/request_log.h"

namespace ConfigureRunScenariosTestFile {

using namespace ActioneerTest;

namespace {

const char* const kController = "Controller= SLOT 1\n";

// Eight SAS drives 1I:1:1 to 1I:1:8 (`count` of them), no array, no cache.
void SasDrives(json& machine, int count = 8)
{
    FreeSasDrives(machine, count, false);
}

// Reads `width` bytes from `offset` as a little-endian number, taking the highest byte first and
// shifting it up: the bytes 5B 00 give 0x005B = 91. A width over 8 would push the top bytes out of
// the result, and at() throws when the vector is too short, so callers assert the record's size
// first.
std::uint64_t LE(const std::vector<std::uint8_t>& bytes, std::size_t offset, std::size_t width)
{
    std::uint64_t value = 0;
    for (std::size_t i = width; i > 0; --i) {
        value = (value << 8) | bytes.at(offset + i - 1);
    }
    return value;
}

// Each test describes a machine, runs the built program on a script, then judges the run by its
// error file, by the stored record or by a fresh capture. UseSas has to come before Error or
// Warning, because their expected text ends with the model it fetches.
class ConfigureRunTest : public InputRunTest {
protected:
    // The machine, with the model its controller shows in error contexts.
    void UseSas(int drives = 8, bool logged = true)
    {
        // Tests that compare the ScenarioWrites count after UseSas keep `logged` true; those that
        // only read records or captures pass false.
        Use([&](json& machine) { SasDrives(machine, drives); }, logged);
        std::string uniqueId;
        FirstController(uniqueId, model);
        Release();
    }

    // Builds the whole expected line, and `detail` brings its own separator. Error(2827, ",
    // requested Array ID: B") gives "ERROR: (2827) ", the table's text, the detail, then a tab and
    // the controller. Because tests compare the complete file with it, a second reported line
    // makes them fail as well.
    std::string Error(int code, const std::string& detail)
    {
        return "ERROR: (" + std::to_string(code) + ") " + Message(code) + detail + Context();
    }
    std::string Warning(int code, const std::string& detail)
    {
        return "Warning: (" + std::to_string(code) + ") " + Message(code) + detail + Context();
    }
    std::string Context() const { return "\tController ZX " + model + ", SLOT 1\n"; }

    // Takes the wording from the program's own ErrorReporter table, so these comparisons pin the
    // code, detail and context but not the message text itself. The text is copied into the
    // returned string while the local table is still alive.
    std::string Message(int code)
    {
        ErrorReporter table(Common::string((machine_.folder() + "/unused.ini").c_str()));
        return table.messageFor(code).c_str();
    }

    // The next capture of the scenario's machine.
    std::string Capture()
    {
        const ScenarioResult run = scenario.run({"-c"});
        EXPECT_TRUE(run.has("zrnoutput.ini")) << run.standardError;
        return run.file("zrnoutput.ini");
    }

    // The stored record of the scenario machine's logical drive.
    std::vector<std::uint8_t> Record(int number)
    {
        ScenarioWrites();  // copies the scenario's machine into the fixture's file
        const json machine = ReadMachine();
        // Stored numbers count from 0 while scripts count from 1, so Record(0) belongs to
        // "LogicalDrive= 1". The arrays of the first controller are searched in turn, and an entry
        // without a number reads as -1, which no caller asks for.
        for (const json& array : machine["controllers"][0]["arrays"]) {
            for (const json& drive : array["logicalDrives"]) {
                if (drive.value("number", -1) == number) {
                    std::vector<std::uint8_t> bytes;
                    EXPECT_TRUE(Emulator::parseHexBytes(drive.value("configuration", ""), bytes));
                    return bytes;
                }
            }
        }
        // No such logical drive gives an empty vector rather than a failure here; the size
        // assertion in the calling test is what stops it before any byte is read.
        return {};
    }

    // Empty until UseSas or a direct FirstController call fills it; tests that describe their
    // machine through Use must make that call themselves before they expect an error context.
    std::string model;
};

// Counts matches that do not overlap, since each search resumes behind the last match: "1I:1:1,
// 1I:1:2" holds "1I:1:" twice. `part` must not be empty, or the search position would not advance.
std::size_t Occurrences(const std::string& text, const std::string& part)
{
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) {
        ++count;
    }
    return count;
}

TEST_F(ConfigureRunTest, TwoArraysWithTheirLogicalDrivesAndASpare)
{
    UseSas(8, false);
    const ScenarioResult result = Run(std::string(kHead) + kController +
                                      "Array= A\nDrive= 1I:1:1, 1I:1:2, 1I:1:3, 1I:1:4\nOnlineSpare= 1I:1:5\n"
                                      "LogicalDrive= 1\nRAID= 5\nSizeBlocks= 749968\nSectors= 32\nStripSize= 64\n"
                                      "LogicalDrive= 2\nRAID= 5\nSize= MAX\n"
                                      "Array= B\nDrive= 1I:1:6, 1I:1:7\nLogicalDrive= 3\nRAID= 1\nSize= 255\n");
    EXPECT_FALSE(result.has("error.ini")) << result.file("error.ini");
    EXPECT_EQ(result.exitStatus, 0) << result.standardError;

    const std::vector<std::uint8_t> first = Record(0);
    ASSERT_GE(first.size(), 64u);
    // The script asks for a strip of 64 KiB, and the record holds it in 512-byte blocks: 64 * 2 =
    // 128.
    EXPECT_EQ(LE(first, 50, 2), 128u) << "stripe";
    EXPECT_EQ(LE(first, 62, 2), 0xFD00u);
    // A cylinder here is 255 heads * 32 sectors = 8160 blocks. The requested 749968 blocks are
    // 91.9 cylinders, and the fraction is dropped.
    EXPECT_EQ(LE(first, 30, 2), 91u) << "cylinders";

    const std::string capture = Capture();
    EXPECT_NE(capture.find("Array= A"), std::string::npos) << capture;
    EXPECT_NE(capture.find("Array= B"), std::string::npos);
    EXPECT_NE(capture.find("OnlineSpare= 1I:1:5"), std::string::npos);
    EXPECT_NE(capture.find("LogicalDrive= 1\n"), std::string::npos);
    // The capture shows the size as made, not as requested: 91 cylinders * 8160 = 742560 blocks.
    EXPECT_NE(capture.find("; SizeBlocks= 742560"), std::string::npos);
    EXPECT_NE(capture.find("StripSize= 64"), std::string::npos);
    EXPECT_NE(capture.find("LogicalDrive= 2\n"), std::string::npos);
    EXPECT_NE(capture.find("LogicalDrive= 3\n"), std::string::npos);
    EXPECT_NE(capture.find("Size= 255\n"), std::string::npos);
    // 255 MB * 2048 blocks = 522240, exactly 64 cylinders of 8160, so this size loses nothing to
    // rounding.
    EXPECT_NE(capture.find("; SizeBlocks= 522240"), std::string::npos);

    // The same script again: array A exists, so nothing is written.
    scenario.writeFile("in.ini", capture);
    ScenarioWrites();
    // The controller's whole description is kept and compared after the second run, which would
    // show a change of any kind in it. The ScenarioWrites call before each reading is needed for
    // its side effect: it brings the scenario's machine into the file that ReadMachine reads.
    const json before = ReadMachine()["controllers"][0];
    const ScenarioResult again = scenario.run({"-i", "in.ini"});
    // Array B exists as well, yet only A is reported, because the first block that fails ends the
    // run.
    EXPECT_EQ(again.file("error.ini"),
              "ERROR: (2828) New Array ID already exists, requested Array ID: A\tController ZX " + model + ", SLOT 1\n");
    EXPECT_EQ(again.exitStatus, StatusOf(2828));
    ScenarioWrites();
    EXPECT_EQ(ReadMachine()["controllers"][0], before);
}

TEST_F(ConfigureRunTest, ACapturedConfigurationAppliedToTheSameDrivesCapturesAgainTheSame)
{
    UseSas(8, false);
    // With 32 sectors the sizes 255 and 510 are 64 and 128 whole cylinders. Rounding therefore
    // takes nothing off them, and the sizes the capture writes can be asked for again unchanged.
    const ScenarioResult made = Run(std::string(kHead) + kController +
                                    "Array= A\nDrive= 1I:1:1, 1I:1:2, 1I:1:3\n"
                                    "LogicalDrive= 1\nRAID= 5\nSize= 255\nSectors= 32\n"
                                    "LogicalDrive= 2\nRAID= 5\nSize= 510\nSectors= 32\n"
                                    "Array= B\nDrive= 1I:1:4, 1I:1:5\nLogicalDrive= 3\nRAID= 1\nSize= 510\n");
    // Without a made configuration the two captures below could agree for the wrong reason, so the
    // test ends here on an error.
    ASSERT_FALSE(made.has("error.ini")) << made.file("error.ini");
    const std::string first = Capture();

    // The same drives, unconfigured again.
    Use([](json& machine) { SasDrives(machine); }, false);
    scenario.writeFile("in.ini", first);
    const ScenarioResult applied = scenario.run({"-i", "in.ini"});
    const std::string second = Capture();
    // Only the capture date and the volume identifiers may differ between the two captures, the
    // latter both as a comment and as a command. Those lines are cut from both texts; the rest has
    // to match character for character, order included.
    const std::regex varying("(; Date captured: [^\n]*|; VolumeUniqueID[^\n]*|VolumeUniqueID= [^\n]*)\n");
    EXPECT_EQ(std::regex_replace(second, varying, ""), std::regex_replace(first, varying, ""))
        << applied.file("error.ini");
}

TEST_F(ConfigureRunTest, RefusedBlocksWriteNothing)
{
    // `code` serves twice: it selects the expected message and, through StatusOf, the expected
    // exit status. `detail` is the part of the line that depends on the script.
    struct Case {
        const char* blocks;
        int code;
        const char* detail;
    };
    // The controller has no arrays, so B is refused as the first label, and logical drive 2 is
    // refused while there is no drive 1. Size 100 and SizeBlocks 204800 name the same size (100 *
    // 2048) and are still refused, since giving both is the error. An empty drive list has its own
    // code, 3019, apart from the 2829 of a list that cannot be used.
    const Case cases[] = {
        {"Array= B\nDrive= 1I:1:1, 1I:1:2\n", 2827, ", requested Array ID: B"},
        {"Array= 1\nDrive= 1I:1:1, 1I:1:2\n", 2825, ", requested Array ID: \"1\" is invalid."},
        {"Array= \nDrive= 1I:1:1, 1I:1:2\n", 2826, ""},
        {"Array= A\nDrive= 1I:1:1, 1I:1:2\nLogicalDrive= 2\nRAID= 1\n", 2836, ""},
        {"Array= A\nDrive= 1I:1:1, 1I:1:2, 1I:1:3\nLogicalDrive= 1\nRAID= 5\nSize= 100\nSizeBlocks= 204800\n", 3012,
         ", SIZE and SIZEBLOCKS were both found."},
        {"Array= A\nDrive= 1I:1:1, 1I:1:2\nLogicalDrive= 1\nRAID= 5\n", 2842,
         ", Volume: 1, Requested: RAID5. Offered on this array of 2 drives: RAID 0, 1."},
        {"Array= A\nDrive= 1I:1:1, 1I:1:1\n", 2829, ", Disk Selection Error: Duplicate drive"},
        {"Array= A\nDrive= 1:1\n", 2829, ", Disk Selection Error:  Drive ID: \"1:1\" is invalid"},
        {"Array= A\nDrive= \n", 3019, ""},
    };
    for (const Case& c : cases) {
        // A new machine for each case keeps the write count and the array labels independent of
        // the cases before.
        UseSas();
        const ScenarioResult result = Run(std::string(kHead) + kController + c.blocks);
        EXPECT_EQ(result.file("error.ini"), Error(c.code, c.detail)) << c.blocks;
        EXPECT_EQ(result.exitStatus, StatusOf(c.code)) << c.blocks;
        EXPECT_EQ(ScenarioWrites(), 0u) << c.blocks;
    }
}

TEST_F(ConfigureRunTest, SizesBeyondTheMaximumAreRefusedWithTheirLimits)
{
    // The second number has 25 digits and does not fit 64 bits, whose largest value has 20. It has
    // to end in the same size error as the first and not wrap round to a size that would be
    // accepted.
    for (const char* size : {"99999999", "1234567890123456789012345"}) {
        UseSas();
        const ScenarioResult result = Run(std::string(kHead) + kController +
                                          "Array= A\nDrive= 1I:1:1, 1I:1:2, 1I:1:3\nLogicalDrive= 1\nRAID= 5\n"
                                          "Sectors= 32\nSize= " + size + "\n");
        const std::string errors = result.file("error.ini");
        // regex_match covers the whole text and "." does not match a line break, so exactly one
        // error line passes. The minimum is pinned at 16 MB; the requested and maximum sizes may
        // be any digits.
        EXPECT_TRUE(std::regex_match(errors, std::regex("ERROR: \\(2843\\) Invalid Size Volume: 1, Requested: [0-9]+ "
                                                        "MB, Min: 16 MB, Max: [0-9]+ MB\tController ZX .*\n")))
            << errors;
        EXPECT_EQ(ScenarioWrites(), 0u);
    }
}

// Sizes from the least to the largest a drive (two, with 63 sectors) holds:
// below 65,535 cylinders a size is made of whole cylinders, from 65,535 on
// the record carries the exact block count beside the cylinder count that
// marks it; outside the range nothing is sent.
TEST_F(ConfigureRunTest, EverySizeIsMadeOrRefusedBeforeAnythingIsSent)
{
    // The sector count sets the cylinder size, and with it the size in MB at which the record
    // changes form: 255 * 32 = 8160 blocks here, 255 * 63 = 16065 in the next script.
    const char* const oneDrive = "Drive= 1I:1:1\nLogicalDrive= 1\nRAID= 0\nSectors= 32\n";
    const char* const twoDrives = "Drive= 1I:1:1, 1I:1:2\nLogicalDrive= 1\nRAID= 0\nSectors= 63\n";
    struct Case {
        const char* drives;
        const char* size;
        std::uint64_t blocks;     // as made; 0: refused with 2843
        std::uint64_t cylinders;  // in the record's parameter table
    };
    // 16 MB is 32768 blocks, which holds 4 cylinders of 8160, or 32640 blocks. 261116 MB is
    // 534765568 blocks, 32 short of 65535 cylinders, so 65534 are made; one MB more passes the
    // mark and is kept exactly, as 261117 * 2048 = 534767616. 261120 MB and, with 63 sectors,
    // 514080 MB are exactly 65536 cylinders, a count that two bytes cannot hold.
    const Case cases[] = {
        {oneDrive, "15", 0, 0},
        {oneDrive, "16", 32640, 4},
        {oneDrive, "261116", 534757440, 65534},
        {oneDrive, "261117", 534767616, 65535},
        {oneDrive, "261118", 534769664, 65535},
        {oneDrive, "261119", 534771712, 65535},
        {oneDrive, "261120", 534773760, 65535},
        {oneDrive, "286102", 585936896, 65535},
        {oneDrive, "286103", 0, 0},
        {twoDrives, "514072", 1052803710, 65534},
        {twoDrives, "514073", 1052821504, 65535},
        {twoDrives, "514079", 1052833792, 65535},
        {twoDrives, "514080", 1052835840, 65535},
    };
    for (const Case& c : cases) {
        const std::string label = std::string(c.drives) + "Size= " + c.size;
        // Only refused cases have their writes counted, so only they ask for the log.
        UseSas(2, c.blocks == 0);
        // Size 15 ends with an error, and the next case, 16, requires that there be no error file
        // at all.
        ForgetErrorFile();
        const ScenarioResult result = Run(std::string(kHead) + kController + "Array= A\n" + c.drives + "Size= " + c.size + "\n");
        if (c.blocks == 0) {
            // Compares just the first 16 characters, code included, because the limits that follow
            // differ from case to case.
            EXPECT_EQ(result.file("error.ini").compare(0, 16, "ERROR: (2843) In"), 0) << label << result.file("error.ini");
            // The least size named is one the script can ask for (16 is made).
            EXPECT_NE(result.file("error.ini").find(", Min: 16 MB, "), std::string::npos) << label << result.file("error.ini");
            EXPECT_EQ(ScenarioWrites(), 0u) << label;
            continue;
        }
        EXPECT_FALSE(result.has("error.ini")) << label << result.file("error.ini");
        EXPECT_EQ(result.exitStatus, 0) << label;
        const std::vector<std::uint8_t> record = Record(0);
        // Byte 87 is read below, so the record needs at least 88 bytes.
        ASSERT_GE(record.size(), 88u) << label;
        // 65535 is a marker and not a real count: at 261118 MB the drive has more cylinders than
        // that. The true size then stands in the eight bytes at offset 16, with the low bit of
        // byte 87 set; below the mark both have to stay zero.
        const bool extended = c.cylinders == 65535;
        EXPECT_EQ(LE(record, 30, 2), c.cylinders) << label;
        EXPECT_EQ(LE(record, 16, 8), extended ? c.blocks : 0u) << label;
        EXPECT_EQ(record[87] & 0x01, extended ? 1 : 0) << label;
        // The capture has to give back the same block count from either form of the record.
        EXPECT_NE(Capture().find("; SizeBlocks= " + std::to_string(c.blocks) + "\n"), std::string::npos) << label;
    }
}

// The version byte of each logical-drive record sent (0x51 on create, 0x54
// on a change), in order, from the machine's request log.
std::vector<int> SentRecordVersions(const std::string& machineFile)
{
    std::vector<int> versions;
    for (const json& entry : RequestLog::Read(machineFile)) {
        const std::string input = entry.value("input", "");
        // The log holds bytes as hexadecimal text, two digits each, so the byte offsets are
        // doubled to index the string.
        const std::size_t record = 2 * 148;  // the pass-through header, then the data
        // The length check comes first so that the substr and stoi calls below find their digits:
        // the last byte needed is number 82 of the record, hence 83 bytes of it. Requests that are
        // shorter or have another value at byte 40 are passed over.
        if (input.size() < record + 2 * 83 || input.substr(2 * 40, 2) != "27") {
            continue;
        }
        const int command = std::stoi(input.substr(2 * 46, 2), nullptr, 16);
        if (command == 0x51 || command == 0x54) {
            // The digits are read in base 16, so "0A" gives version 10.
            versions.push_back(std::stoi(input.substr(record + 2 * 82, 2), nullptr, 16));
        }
    }
    return versions;
}

// Drives beyond 2 TiB: a mirror whose one data drive holds more than 2^32
// blocks needs extended addressing from its first record on, before the
// controller has filled in the drive its mirroring consumes; so does the same
// drive rewritten by an extend.
TEST_F(ConfigureRunTest, TheRecordsVersionTellsExtendedAddressingFromTheFirstWriteOn)
{
    struct Case {
        const char* raid;
        const char* size;
        int version;  // of the record the create sends
    };
    // 2000000 MB stays below 2^32 = 4,294,967,296 blocks both in total and per drive. At 2200000
    // MB the total passes it in both remaining cases, but RAID 0 puts only 2,252,800,000 blocks on
    // each drive, and the version is 9 instead of 10.
    const Case cases[] = {
        {"1", "2000000", 8},   // 4,096,000,000 blocks on its data drive: no extended addressing
        {"1", "2200000", 10},  // 4,505,600,000 blocks on it
        {"0", "2200000", 9},   // half of them on each of two drives
    };
    for (const Case& c : cases) {
        const std::string label = std::string("RAID ") + c.raid + ", Size= " + c.size;
        Use(
            [](json& machine) {
                FreeSasDrives(machine, 2, true);
                for (json& drive : machine["controllers"][0]["physicalDrives"]) {
                    // Gives each drive room for the largest size used: the extend to 2300000 MB
                    // needs 4,710,400,000 blocks on each side of the mirror.
                    drive["blocks"] = 10000000000ull;
                }
                machine["commandLogFile"] = "requests.log";
            },
            false);
        // Starts the log afresh, so that the versions read after the run come from this case's
        // create alone.
        RequestLog::Clear(scenario.machineFile());
        ForgetErrorFile();
        const ScenarioResult made = Run(std::string(kHead) + kController + "Array= A\nDrive= 1I:1:1, 1I:1:2\n"
                                        "LogicalDrive= 1\nRAID= " + c.raid + "\nSize= " + c.size + "\n");
        EXPECT_FALSE(made.has("error.ini")) << label << made.file("error.ini");
        // Comparing whole vectors also fixes the number of records: the create has to send exactly
        // one.
        EXPECT_EQ(SentRecordVersions(scenario.machineFile()), std::vector<int>({c.version})) << label;
        // Only the mirror that needs extended addressing goes on to the extend.
        if (c.version != 10) {
            continue;
        }
        RequestLog::Clear(scenario.machineFile());
        // This script has its own head, because an extend is a Reconfigure action and not the
        // Configure of the other runs. The log is cleared before it, so the create's record is not
        // counted again.
        const ScenarioResult grown = Run("Action= Reconfigure\nMethod= Custom\n" + std::string(kController) +
                                         "Array= A\nLogicalDrive= 1\nSize= 2300000\n");
        EXPECT_FALSE(grown.has("error.ini")) << label << grown.file("error.ini");
        EXPECT_EQ(SentRecordVersions(scenario.machineFile()), std::vector<int>({10})) << label;
        EXPECT_NE(Capture().find("Size= 2300000\n"), std::string::npos) << label;
    }
}

TEST_F(ConfigureRunTest, ExistingArraysAndLogicalDrives)
{
    // The default machine's array A holds logical drive 1, on part of its drives.
    Use([](json& machine) {
        // At 512 bytes a block this is 512 MiB on each drive; the rest of the array is the room
        // that logical drive 2 is later made in.
        machine["controllers"][0]["arrays"][0]["logicalDrives"][0]["blocksPerDrive"] = 1048576;
    });
    std::string uniqueId;
    FirstController(uniqueId, model);
    Release();
    ScenarioResult result = Run(std::string(kHead) + kController + "Array= A\nLogicalDrive= 1\nRAID= 1\n");
    EXPECT_EQ(result.file("error.ini"), Error(2837, ", requested Logical Drive = 1"));
    EXPECT_EQ(ScenarioWrites(), 0u);

    // A block without drives adds its logical drive to the existing array.
    scenario.writeFile("error.ini", "");
    result = Run(std::string(kHead) + kController + "Array= A\nLogicalDrive= 2\nRAID= 1\nSize= 255\n");
    // The file was blanked before the run and not removed, so success shows as empty text here and
    // not as a missing file.
    EXPECT_EQ(result.file("error.ini"), "");
    EXPECT_EQ(ScenarioWrites(), 1u);
    EXPECT_NE(Capture().find("LogicalDrive= 2\n"), std::string::npos);
}

TEST_F(ConfigureRunTest, WildcardDrivesLeaveTheirSparesAndOneFailedBlockStopsTheRest)
{
    UseSas(5);
    // One spare per data drive is not what "5" asks for: it takes all five drives, which leaves
    // the wildcard none for the array, and the run ends with 2833.
    ScenarioResult result =
        Run(std::string(kHead) + kController + "Array= A\nDrive= *\nOnlineSpare= 5\nLogicalDrive= 1\nRAID= 0\n");
    EXPECT_EQ(result.file("error.ini"), Error(2833, ""));
    EXPECT_EQ(ScenarioWrites(), 0u);

    // A first block that fails leaves the second untouched.
    result = Run(std::string(kHead) + kController + "Array= A\nDrive= \nArray= A\nDrive= 1I:1:1\nLogicalDrive= 1\n");
    EXPECT_EQ(result.file("error.ini"), Error(3019, ""));
    EXPECT_EQ(ScenarioWrites(), 0u);

    scenario.writeFile("error.ini", "");
    // Here "2" is a number of spares and not a drive name. Two of the five drives are set aside,
    // and the wildcard takes the other three, the fewest RAID 5 can use.
    result = Run(std::string(kHead) + kController + "Array= A\nDrive= *\nOnlineSpare= 2\nLogicalDrive= 1\nRAID= 5\n");
    EXPECT_EQ(result.file("error.ini"), "");
    const std::string capture = Capture();
    EXPECT_NE(capture.find("Drive= 1I:1:"), std::string::npos) << capture;
    EXPECT_EQ(Occurrences(capture.substr(capture.find("Drive= 1I:1:")), "1I:1:") >= 3u, true);
    EXPECT_EQ(LinesStarting(capture, "OnlineSpare= 1I:1:").size(), 1u) << capture;
    // Both spares have to stand on the one OnlineSpare line, so the drive prefix occurs twice in
    // it.
    EXPECT_EQ(Occurrences(LinesStarting(capture, "OnlineSpare= ").at(0), "1I:1:"), 2u) << capture;
}

TEST_F(ConfigureRunTest, OneRaid0ArrayPerDrive)
{
    UseSas(3);
    ScenarioResult result = Run(std::string(kHead) + kController + "ArrayR0= *\n");
    EXPECT_FALSE(result.has("error.ini")) << result.file("error.ini");
    const std::string capture = Capture();
    for (const char* label : {"Array= A", "Array= B", "Array= C"}) {
        EXPECT_NE(capture.find(label), std::string::npos) << capture;
    }
    // Three lines for three drives: each array got one RAID 0 logical drive without a LogicalDrive
    // line in the script.
    EXPECT_EQ(LinesStarting(capture, "RAID= 0").size(), 3u);

    // An empty drive value is reported, and the run goes on to the next block.
    UseSas(3);
    result = Run(std::string(kHead) + kController + "ArrayR0= \nArray= A\nDrive= 1I:1:1, 1I:1:2\nLogicalDrive= 1\n"
                                                    "RAID= 1\nSize= 255\n");
    // Unlike an empty Drive value inside an Array block, which ends the run, this error lets array
    // A be made, so one write is expected below.
    EXPECT_EQ(result.file("error.ini"), Error(3019, ""));
    EXPECT_EQ(ScenarioWrites(), 1u);

    // Logical-drive lines have no array to go to: refused, unapplied.
    UseSas(3);
    result = Run(std::string(kHead) + kController + "ArrayR0= *\nLogicalDrive= 1\n");
    EXPECT_EQ(result.file("error.ini"), Error(3029, " Line Number 5, \"LOGICAL_DRIVE = 1\""));
}

TEST_F(ConfigureRunTest, RepeatCountsAndWarnings)
{
    UseSas(8, false);
    ScenarioResult result = Run(std::string(kHead) + kController +
                                "Array= A\nDrive= 1I:1:1, 1I:1:2, 1I:1:3, 1I:1:4\nLogicalDrive= 1\nRAID= 5\n"
                                "Size= 1000\nRepeat= 3\n");
    EXPECT_EQ(result.file("error.ini"),
              Warning(4004, ", When using \"Repeat=\", the LogicalDrive specification is ignored."));
    std::string capture = Capture();
    // 1000 MB is 2048000 blocks, or 250.98 cylinders of 8160; 250 whole ones make 2040000. The
    // count of three shows that Repeat took effect although the given drive number was ignored.
    EXPECT_EQ(Occurrences(capture, "; SizeBlocks= 2040000\n"), 3u) << capture << result.file("error.ini");

    // One value below the range and one above it. Cut to 16 bits, 65537 would turn into 1, so its
    // own warning also shows that the full number was judged. "NEXT" names no fixed drive, so the
    // warning about an ignored LogicalDrive does not appear.
    for (const char* repeat : {"0", "65537"}) {
        UseSas(8, false);
        result = Run(std::string(kHead) + kController +
                     "Array= A\nDrive= 1I:1:1, 1I:1:2\nLogicalDrive= NEXT\nRAID= 1\nSize= 255\nRepeat= " + repeat +
                     "\n");
        EXPECT_EQ(result.file("error.ini"),
                  Warning(4004, std::string(repeat) == "0"
                                    ? ", Repeat is set to 1"
                                    : ", Repeat is set to the controller maximum number of supported volumes"))
            << repeat;
    }
}

TEST_F(ConfigureRunTest, RaidOneOnFourDrivesAndVolumeCommandsThatConfigureDoesNotRun)
{
    UseSas(8, false);
    const ScenarioResult result = Run(std::string(kHead) + kController +
                                      "Array= A\nDrive= 1I:1:1, 1I:1:2, 1I:1:3, 1I:1:4\nLogicalDrive= 1\nRAID= 1\n"
                                      "Size= 255\nEncryptionRekeyVolume= Yes\n");
    // 4011 is a warning: the rekey command is passed over, but the logical drive is still made,
    // and its record is read below.
    EXPECT_EQ(result.file("error.ini"), Warning(4011, ""));
    const std::vector<std::uint8_t> record = Record(0);
    ASSERT_GE(record.size(), 64u);
    // The script says RAID 1, but over four drives the mirror is also striped, and the record
    // carries the level value 2 for that.
    EXPECT_EQ(LE(record, 12, 2), 2u) << "RAID 10";
}

TEST_F(ConfigureRunTest, ARefusedSpareModeStopsBeforeAnyArray)
{
    // A controller without predictive spare rebuild.
    Use([](json& machine) {
        SasDrives(machine);
        machine["controllers"][0]["features"]["predictiveSpareRebuild"] = false;
    });
    std::string uniqueId;
    FirstController(uniqueId, model);
    Release();
    // Both arrays are valid on this machine, so their absence at the end can only come from the
    // refused mode line placed before them.
    const ScenarioResult result = Run(std::string(kHead) + kController + "PredictiveSpareActivation= Enable\n" +
                                      "Array= A\nDrive= 1I:1:1, 1I:1:2\nOnlineSpare= 1I:1:3\nLogicalDrive= 1\n"
                                      "RAID= 1\nSize= 255\nArray= B\nDrive= 1I:1:4, 1I:1:5\nLogicalDrive= 2\n"
                                      "RAID= 1\nSize= 255\n");
    // The controller refuses the spare-mode write and says why.
    EXPECT_EQ(result.file("error.ini"),
              Error(3002, " Command \"PREDICTIVESPAREACTIVATION\" is not available." +
                              std::string(ErrorReporter::reasonText("ATTR_VALUE_UNAVAILABLE_REASON_NOT_SUPPORTED").c_str())));
    // The preparation sets the mode before any array: the run stops there.
    EXPECT_EQ(ScenarioWrites(), 0u);
    const std::string capture = Capture();
    EXPECT_EQ(capture.find("Array= A"), std::string::npos);
    EXPECT_EQ(capture.find("Array= B"), std::string::npos);
}

} // namespace

TEST_F(ConfigureRunTest, TheFirstLogicalDriveLeavesTheControllerDefaultsWritten)
{
    // Settings away from their defaults: expand priority low, POST timeout
    // 30, drive write cache on; with VOD also the no-cache-bypass bit,
    // elevator sort off, the SMART bit and an MNP delay of 120.
    for (bool vod : {false, true}) {
        Use([&](json& machine) {
            SasDrives(machine, 2);
            // A reference, so the edits below go into the machine itself and not into a copy.
            json& c = machine["controllers"][0];
            c["cache"] = json{{"totalMemoryMiB", 1024}};
            // Each patch overwrites bytes from its offset on. Hex 1E is the 30 of the POST
            // timeout; 41 is bit 0x40 together with bit 0x01, so byte 125 carries two settings at
            // once when vod is set.
            json patches = json::array({json{{"offset", 15}, {"hex", "00"}}, json{{"offset", 120}, {"hex", "1E"}},
                                        json{{"offset", 125}, {"hex", vod ? "41" : "01"}}});
            if (vod) {
                patches.push_back(json{{"offset", 5}, {"hex", "80"}});
                patches.push_back(json{{"offset", 10}, {"hex", "01"}});
                c["answers"]["0x11"] = json::array({json{{"offset", 118}, {"hex", "04"}}});
                c["mnpDelay"] = 120;
            }
            // Assigning copies the list, so this has to come after the vod patches have been
            // added.
            c["answers"]["0x64"] = patches;
        });
        std::string uniqueId;
        FirstController(uniqueId, model);
        Release();
        const ScenarioResult result =
            Run(std::string(kHead) + kController + "Array= A\nDrive= 1I:1:1, 1I:1:2\nLogicalDrive= 1\nRAID= 1\nSize= 255\n");
        EXPECT_FALSE(result.has("error.ini")) << result.file("error.ini");
        // The count stays at 1 although the run also rewrites the parameter block checked below.
        ASSERT_EQ(ScenarioWrites(), 1u) << "one logical drive created";
        const json machine = ReadMachine();
        const json& c = machine["controllers"][0];
        std::vector<std::uint8_t> block;
        ASSERT_TRUE(Emulator::parseHexBytes(c.value("parameters", ""), block)) << "vod " << vod;
        // The checks below index up to byte 125, so the block's size is settled first.
        ASSERT_EQ(block.size(), 512u);
        EXPECT_EQ(block[15], 64) << "expand priority medium, vod " << vod;
        EXPECT_EQ(block[120], 15) << "POST timeout, vod " << vod;
        // Only the bit in question is masked out, because byte 125 is shared with the 0x40 setting
        // that is checked separately under vod.
        EXPECT_EQ(block[125] & 0x01, 0) << "drive write cache off, vod " << vod;
        if (vod) {
            EXPECT_EQ(block[5] & 0x80, 0);
            EXPECT_EQ(block[10], 0) << "elevator sort on";
            EXPECT_EQ(block[125] & 0x40, 0);
            // This delay is kept beside the parameter block, not in it. A missing value reads as 0
            // and fails the comparison.
            EXPECT_EQ(c.value("mnpDelay", 0u), 60u);
        }
        // Reading the settings back through a capture ties the raw bytes above to the words a
        // script uses for them.
        const std::string capture = Capture();
        EXPECT_NE(capture.find("ExpandPriority= Medium"), std::string::npos) << capture;
        EXPECT_NE(capture.find("DriveWriteCache= Disabled"), std::string::npos) << capture;
        if (vod) {
            EXPECT_NE(capture.find("MNPDelay= 60"), std::string::npos) << capture;
            EXPECT_NE(capture.find("ElevatorSortEnable= Enabled"), std::string::npos) << capture;
        }
    }
}

}  // namespace ConfigureRunScenariosTestFile
