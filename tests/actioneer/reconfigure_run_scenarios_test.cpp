// Reconfigure runs of the built program on emulated machines: the arrays
// and logical drives a script names change on the controller (expand, move,
// resize, delete, migrate), a refused block changes nothing, and the next
// capture shows what the controller holds.

#include "input_run_fixture.h"

#include <algorithm>

#include "frontend/actioneer/reconfig_actioneer.h"

#include "emulation/machine/kestrel/controller_transform.h"
#include "emulation/machine/kestrel/kestrel_controller.h"

namespace ReconfigureRunScenariosTestFile {

using namespace ActioneerTest;

namespace {

// Runs the program with Reconfigure scripts on emulated SAS controllers and checks its error file,
// exit status, the commands sent and the capture afterwards. Configured builds the controllers,
// lets a Configure run create the arrays and then starts the command log, so it comes before
// Reconfigure and Writes. ExpectRefusals and ExpectSizes take lists of cases through that path.
// The renumber fixtures put their arrays straight into the machine file and keep no log. The last
// tests call CReconfigActioneer in this process for steps on caching volumes, caching parameters
// and joins.
const char* const kConfigure = "Action= Configure\nMethod= Custom\nController= SLOT 1\n";
const char* const kReconfigure = "Action= Reconfigure\nMethod= Custom\nController= SLOT 1\n";

struct Facts {
    // SasController stores half of this number in the answer to 0x59, so the default 4096 is
    // written as 2048.
    std::uint32_t cacheBlocks = 4096;  // the transformation cache
    bool ace = true;                   // arrays may move
    bool moveLun = false;              // logical drives may move within an array
};

// A SAS controller with `count` free drives 1I:1:1 on and the facts its
// transformations read.
json SasController(int count, const Facts& facts, int slot = 1, std::uint64_t blocks = 585937500)
{
    json controller;
    controller["slot"] = slot;
    controller["serialNumber"] = "ZRNRC" + std::to_string(slot);
    controller["sas"] = true;
    controller["arrays"] = json::array();
    json drives = json::array();
    for (int bay = 1; bay <= count; ++bay) {
        // The slot is part of the serial number, which keeps drives of several controllers apart:
        // bay 3 of slot 2 is ZRNRC2103.
        drives.push_back(json{{"bay", bay}, {"serialNumber", "ZRNRC" + std::to_string(slot) + std::to_string(100 + bay)},
                              {"blocks", blocks}});
    }
    controller["physicalDrives"] = drives;
    // Feature bytes 0 (bit 4: arrays move), 1 (bit 2: RAID 50) and 4 (bit 2:
    // logical drives move).
    std::string features = "0004000000";
    // Two digits make a byte. Digit 0 is the high half of byte 0, so '1' there sets bit 4; digit 9
    // is the low half of byte 4, so '4' sets bit 2. With both facts on, the string is
    // "1004000004".
    if (facts.ace) features[0] = '1';
    if (facts.moveLun) features[9] = '4';
    // Bit 4 of the flags at 184: parity groups (RAID 50).
    controller["answers"]["0x11"] = json::array({DWordPatch(184, (1u << 4) | (1u << 9) | (1u << 22) | 0x10000000u),
                                                 json{{"offset", 118}, {"hex", features}}});
    controller["answers"]["0x59"] = json::array({DWordPatch(4, facts.cacheBlocks / 2)});
    return controller;
}

class ReconfigureRunTest : public InputRunTest {
protected:
    // A machine of one controller (or the ones given), configured by the
    // Configure script's blocks, then with a command log for what follows.
    void Configured(const std::string& blocks, int drives = 8, const Facts& facts = Facts(), int controllers = 1)
    {
        // The log stays off while the arrays are created, because a logged request saves the whole
        // machine.
        Use(
            [&](json& machine) {
                // Taken from the default machine before its controllers are dropped. The new
                // controllers share these values apart from the bus, which is 3 for slot 1, 4 for
                // slot 2 and so on.
                const json pci = machine["controllers"][0].value("pci", json::object());
                machine["controllers"] = json::array();
                for (int slot = 1; slot <= controllers; ++slot) {
                    json controller = SasController(drives, facts, slot);
                    controller["port"] = slot - 1;
                    controller["pci"] = pci;
                    controller["pci"]["bus"] = 2 + slot;
                    machine["controllers"].push_back(controller);
                }
            },
            false);
        // Read on the first call and kept for later ones in the same test; the expected messages
        // built by Context need it.
        if (model.empty()) {
            std::string uniqueId;
            FirstController(uniqueId, model);
            Release();
        }
        if (!blocks.empty()) {
            // The same blocks go to each controller, so with several controllers they start with
            // equal arrays.
            std::string script = "Action= Configure\nMethod= Custom\n";
            for (int slot = 1; slot <= controllers; ++slot) {
                script += "Controller= SLOT " + std::to_string(slot) + "\n" + blocks;
            }
            const ScenarioResult made = Run(script);
            ASSERT_FALSE(made.has("error.ini")) << made.file("error.ini");
        }
        // An empty log from here on: Writes then returns just what the runs under test send,
        // without the commands that created the arrays.
        ChangeScenarioMachine([](json& machine) { machine["commandLog"] = json::array(); });
    }

    // Edits the scenario's own machine file between two runs. The file is loaded, changed and
    // written back as a whole, so the next run starts from the result.
    void ChangeScenarioMachine(const std::function<void(json&)>& change)
    {
        json machine = Emulator::loadMachine(scenario.machineFile());
        change(machine);
        std::ofstream(scenario.machineFile()) << machine.dump();
    }

    json ScenarioMachine() { return Emulator::loadMachine(scenario.machineFile()); }

    // The BMIC writes the scenario's machine received since its log began.
    std::vector<int> Writes()
    {
        // Called for its side effect, and the count is dropped: it copies the scenario's machine
        // to the fixture's file, which is where WritesSince looks for the log.
        ScenarioWrites();
        std::vector<int> commands;
        for (const Bmic& request : WritesSince(0)) {
            commands.push_back(request.command);
        }
        return commands;
    }

    // Every logical drive's record and extents on the first controller.
    std::string Snapshot()
    {
        // An extent is written as logical drive, drive, first and last block, for example
        // "0:2:0-522239 ", and the records follow. Two equal snapshots mean that no extent moved
        // and no record changed. Numbers count from 0 here, unlike those in the scripts.
        const json controller = ScenarioMachine()["controllers"][0];
        std::string text;
        for (const auto& e : Emulator::listLogicalDriveExtents(controller)) {
            text += std::to_string(e.logicalDrive) + ":" + std::to_string(e.drive) + ":" + std::to_string(e.first) +
                    "-" + std::to_string(e.last) + " ";
        }
        for (const json& array : controller["arrays"]) {
            for (const json& ld : array["logicalDrives"]) text += ld.value("configuration", "") + " ";
        }
        return text;
    }

    // A run in the scenario's folder, without the error file an earlier run left.
    ScenarioResult Run(const std::string& script)
    {
        // A run that reports nothing keeps an error file it finds, so without this step
        // has("error.ini") could be true because of an earlier run. The base class is named in the
        // call below, since this method hides its Run.
        ForgetErrorFile();
        return InputRunTest::Run(script);
    }

    ScenarioResult Reconfigure(const std::string& blocks) { return Run(std::string(kReconfigure) + blocks); }

    std::string Capture()
    {
        const ScenarioResult run = scenario.run({"-c"});
        EXPECT_TRUE(run.has("zrnoutput.ini")) << run.standardError;
        return run.file("zrnoutput.ini");
    }

    // `detail` follows the message text directly and so brings its own comma, colon or blank. The
    // result is the whole line with its line break, which lets a test compare the complete error
    // file and notice a second error.
    std::string Error(int code, const std::string& detail, int slot = 1)
    {
        return "ERROR: (" + std::to_string(code) + ") " + Message(code) + detail + Context(slot);
    }
    std::string Warning(int code, const std::string& detail)
    {
        return "Warning: (" + std::to_string(code) + ") " + Message(code) + detail + Context(1);
    }
    std::string Context(int slot) const { return "\tController ZX " + model + ", SLOT " + std::to_string(slot) + "\n"; }
    std::string Message(int code)
    {
        // The reporter is made just to look up its message table, on a file name that no test
        // reads. The expected texts therefore fix the code, the detail and the controller, and
        // take the general wording from the program.
        ErrorReporter table(Common::string((machine_.folder() + "/unused.ini").c_str()));
        return table.messageFor(code).c_str();
    }

    struct Refusal {
        const char* blocks;
        int code;
        const char* detail;
    };
    void ExpectRefusals(const std::vector<Refusal>& cases);
    struct SizeCase {
        const char* lines;
        // Also decides what else is checked: with an error expected, the command log has to be
        // empty and the snapshot unchanged.
        std::string errors;  // empty: done
        const char* size;    // the captured size afterwards
    };
    void ExpectSizes(const std::vector<SizeCase>& cases);

    // Filled by Configured, or by the test itself where it builds its own machine; Context would
    // otherwise name no model.
    std::string model;
};

bool Has(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// RAID 5 on three drives keeps two drives' worth of data, so 510 MiB takes 255 MiB, or 522240
// blocks, on each drive. At 32 sectors that is exactly 64 cylinders of 8160 blocks, so the capture
// shows the size as asked for.
const char* const kRaid5On3 = "Array= A\nDrive= 1I:1:1, 1I:1:2, 1I:1:3\nLogicalDrive= 1\nRAID= 5\nSize= 510\n";

TEST_F(ReconfigureRunTest, OneMoreDriveExpandsTheArray)
{
    Configured(kRaid5On3);
    const ScenarioResult result = Reconfigure("Array= A\nDrive= 1I:1:1, 1I:1:2, 1I:1:3, 1I:1:4\n");
    EXPECT_FALSE(result.has("error.ini")) << result.file("error.ini");
    EXPECT_EQ(result.exitStatus, 0);
    // One logical drive, one 0x54, and no 0x51: an expansion does not write a whole new
    // configuration.
    EXPECT_EQ(Writes(), std::vector<int>({0x54}));
    const std::string capture = Capture();
    EXPECT_TRUE(Has(capture, "Drive= 1I:1:1, 1I:1:2, 1I:1:3, 1I:1:4\n")) << capture;
    EXPECT_TRUE(Has(capture, "Size= 510\n")) << capture;
}

// The default machine's mirror, array A on two drives, spread onto four is a
// RAID 1+0 of the same size.
TEST(MirrorExpandRunTest, TheDefaultMirrorOnFourDrivesIsARaid10OfTheSameSize)
{
    // Works without the fixture on the machine a new Scenario brings, whose drives are named "1:0"
    // and not "1I:1:1". The capture run uses the same scenario and so sees what the first run
    // changed.
    Scenario scenario;
    scenario.writeFile("in.ini", std::string(kReconfigure) + "Array= A\nDrive= 1:0, 1:1, 1:2, 1:3\n");
    const ScenarioResult run = scenario.run({"-i", "in.ini"});
    EXPECT_FALSE(run.has("error.ini")) << run.file("error.ini");
    EXPECT_EQ(run.exitStatus, 0);
    const std::string capture = scenario.run({"-c"}).file("zrnoutput.ini");
    EXPECT_TRUE(Has(capture, "Drive= 1:0, 1:1, 1:2, 1:3\n")) << capture;
    EXPECT_TRUE(Has(capture, "LogicalDrive= 1\nRAID= 10\nSize= 286102\n")) << capture;
}

TEST_F(ReconfigureRunTest, ARaid50ArrayGrowsByWholeParityGroupsOnly)
{
    // Six drives in two parity groups make three a group. Growing both groups by one drive takes
    // two drives, so eight would do and the seven asked for below are refused.
    Configured("Array= A\nDrive= 1I:1:1, 1I:1:2, 1I:1:3, 1I:1:4, 1I:1:5, 1I:1:6\n"
            "LogicalDrive= 1\nRAID= 50\nNumberOfParityGroups= 2\nSize= 1020\n",
            9);
    const std::string before = Snapshot();
    const ScenarioResult result =
        Reconfigure("Array= A\nDrive= 1I:1:1, 1I:1:2, 1I:1:3, 1I:1:4, 1I:1:5, 1I:1:6, 1I:1:7\n");
    EXPECT_EQ(result.file("error.ini"),
              Error(3018, ", to expand this array disks must be added in increments of 2"));
    // 3018 is 11 * 256 + 202, so the status is 202.
    EXPECT_EQ(result.exitStatus, StatusOf(3018));
    EXPECT_EQ(Writes(), std::vector<int>());
    EXPECT_EQ(Snapshot(), before);
}

TEST_F(ReconfigureRunTest, AnEqualCountListWithANewDriveMovesTheArray)
{
    Configured("Array= A\nDrive= 1I:1:1, 1I:1:2, 1I:1:3\nOnlineSpare= 1I:1:4\n"
            "LogicalDrive= 1\nRAID= 5\nSize= 255\nLogicalDrive= 2\nRAID= 5\nSize= 255\n");
    const ScenarioResult result = Reconfigure("Array= A\nDrive= 1I:1:1, 1I:1:2, 1I:1:5\n");
    EXPECT_FALSE(result.has("error.ini")) << result.file("error.ini");
    // One 0x54 for each of the two logical drives; the array is moved drive by drive and not in a
    // single command.
    EXPECT_EQ(Writes(), std::vector<int>({0x54, 0x54}));
    const std::string capture = Capture();
    // The block names no spare, and after the move the array no longer has bay 4 as one.
    EXPECT_TRUE(Has(capture, "Drive= 1I:1:1, 1I:1:2, 1I:1:5\nOnlineSpare= No\n")) << capture;
    // In a Drive= line the name is followed by a comma or the line's end, so the bracket finds the
    // drive in another listing of the capture.
    EXPECT_TRUE(Has(capture, "1I:1:3 (")) << "the left drive is free again: " << capture;
}

TEST_F(ReconfigureRunTest, AMoveOntoAnotherArraysDriveOrASpareWritesNothing)
{
    Configured("Array= A\nDrive= 1I:1:1, 1I:1:2, 1I:1:3\nOnlineSpare= 1I:1:6\nLogicalDrive= 1\nRAID= 5\nSize= 255\n"
            "Array= B\nDrive= 1I:1:4, 1I:1:5\nLogicalDrive= 2\nRAID= 1\nSize= 255\n");
    const std::string before = Snapshot();
    // Both lists have three drives like the array, so they ask for a move and not for an
    // expansion. Bay 4 belongs to array B and bay 6 is array A's own spare; neither counts as
    // free.
    for (const char* drives : {"1I:1:1, 1I:1:2, 1I:1:4", "1I:1:1, 1I:1:2, 1I:1:6"}) {
        const ScenarioResult result = Reconfigure(std::string("Array= A\nDrive= ") + drives + "\n");
        EXPECT_EQ(result.file("error.ini"), Error(3014, "")) << drives;
        EXPECT_EQ(Writes(), std::vector<int>()) << drives;
        EXPECT_EQ(Snapshot(), before) << drives;
    }
}

// Each refused block of the list on a RAID 5 array of four drives: its one
// error, nothing written, every record and extent as before.
void ReconfigureRunTest::ExpectRefusals(const std::vector<Refusal>& cases)
{
    // Configured once for the whole list. The cases can share the machine because a refused block
    // has to leave it as it was, and the log is not emptied between them, so a stray write would
    // also fail the cases after it.
    Configured("Array= A\nDrive= 1I:1:1, 1I:1:2, 1I:1:3, 1I:1:4\nLogicalDrive= 1\nRAID= 5\nSize= 255\n");
    const std::string before = Snapshot();
    for (const Refusal& c : cases) {
        const ScenarioResult result = Reconfigure(c.blocks);
        EXPECT_EQ(result.file("error.ini"), Error(c.code, c.detail)) << c.blocks;
        EXPECT_EQ(result.exitStatus, StatusOf(c.code)) << c.blocks;
        EXPECT_EQ(Writes(), std::vector<int>()) << c.blocks;
        EXPECT_EQ(Snapshot(), before) << c.blocks;
    }
}

TEST_F(ReconfigureRunTest, DriveListsThatAreNoChangeOfTheArrayAreRefused)
{
    // The first list has the array's own four drives in another order, which is no change. The
    // second would be a valid expansion to bay 5 if DriveType were not there. The last two give a
    // plain number where Reconfigure wants drive names.
    ExpectRefusals({
        {"Array= A\nDrive= 1I:1:4, 1I:1:3, 1I:1:2, 1I:1:1\n", 2889, "."},
        {"Array= A\nDriveType= SAS\nDrive= 1I:1:1, 1I:1:2, 1I:1:3, 1I:1:4, 1I:1:5\n", 2880,
         ", DRIVETYPE is not valid in Reconfig mode"},
        {"Array= A\nOnlineSpare= 2\n", 3016, ""},
        {"Array= A\nDrive= 3\n", 3017, ""},
    });
}

TEST_F(ReconfigureRunTest, BlocksNamingWhatIsNotThereOrNotOfferedAreRefused)
{
    // The array holds logical drive 1 alone, so neither NEXT nor 3 can be resized. Bays 5 and 6
    // are free, but Reconfigure does not create the missing array B from them.
    ExpectRefusals({
        {"Array= A\nLogicalDrive= NEXT\nSize= 300\n", 2834, ", \"NEXT\" is not valid when Action= Reconfig."},
        {"Array= A\nLogicalDrive= 3\nSize= 300\n", 2834, ", Drive = \"3\"."},
        {"Array= B\nDrive= 1I:1:5, 1I:1:6\n", 3030, ": B"},
    });
}

TEST_F(ReconfigureRunTest, FewerDrivesShrinkTheArrayAndKeepItsLogicalDrives)
{
    Configured("Array= A\nDrive= 1I:1:1, 1I:1:2, 1I:1:3, 1I:1:4, 1I:1:5\nLogicalDrive= 1\nRAID= 5\nSize= 510\n");
    const ScenarioResult result =
        Reconfigure("Array= A\nDrive= 1I:1:1, 1I:1:2, 1I:1:3, 1I:1:4\nLogicalDrive= 1\nArrayAccelerator= Enable\n");
    EXPECT_FALSE(result.has("error.ini")) << result.file("error.ini");
    EXPECT_EQ(result.exitStatus, 0);
    const std::vector<int> writes = Writes();
    ASSERT_FALSE(writes.empty());
    // The block also sets the array accelerator, which may send more commands; the test fixes just
    // that the shrink comes first.
    EXPECT_EQ(writes[0], 0x54);
    const std::string capture = Capture();
    EXPECT_TRUE(Has(capture, "Drive= 1I:1:1, 1I:1:2, 1I:1:3, 1I:1:4\n")) << capture;
    // The size of the logical drive stays while its layout changes: 510 MiB was spread over four
    // drives' worth of data and is now on three.
    EXPECT_TRUE(Has(capture, "Size= 510\n")) << capture;
    EXPECT_TRUE(Has(capture, "1I:1:5 (")) << "the dropped drive is free again: " << capture;
}

TEST_F(ReconfigureRunTest, AShrinkTheArrayCannotTakeIsRefusedWithNothingWritten)
{
    struct Case {
        const char* configure;
        const char* reconfigure;
        int code;
        const char* detail;
    };
    // Four drives in a mirror are two pairs, so going to three would break a pair: drives leave
    // two at a time. In the second case the count is the limit, as RAID 5 needs at least three
    // drives.
    const Case cases[] = {
        {"Array= A\nDrive= 1I:1:1, 1I:1:2, 1I:1:3, 1I:1:4\nLogicalDrive= 1\nRAID= 1\nSize= 255\n",
         "Array= A\nDrive= 1I:1:1, 1I:1:2, 1I:1:3\n", 3018,
         ", to shrink this array disks must be removed in increments of 2"},
        {"Array= A\nDrive= 1I:1:1, 1I:1:2, 1I:1:3\nLogicalDrive= 1\nRAID= 5\nSize= 255\n",
         "Array= A\nDrive= 1I:1:1, 1I:1:2\n", 3013, ",   MINIMUM PHYSICAL DRIVES REACHED"},
    };
    for (const Case& c : cases) {
        // Inside the loop, because the two cases start from different arrays; this also gives the
        // second case an empty log.
        Configured(c.configure);
        const std::string before = Snapshot();
        const ScenarioResult result = Reconfigure(c.reconfigure);
        EXPECT_EQ(result.file("error.ini"), Error(c.code, c.detail)) << c.configure;
        EXPECT_EQ(result.exitStatus, StatusOf(c.code));
        EXPECT_EQ(Writes(), std::vector<int>()) << c.configure;
        EXPECT_EQ(Snapshot(), before) << c.configure;
    }
}

TEST_F(ReconfigureRunTest, AFailedShrinkWriteStopsTheRunKeepingWhatWasWrittenFirst)
{
    Configured("Array= A\nDrive= 1I:1:1, 1I:1:2, 1I:1:3, 1I:1:4, 1I:1:5\nLogicalDrive= 1\nRAID= 5\nSize= 255\n"
            "LogicalDrive= 2\nRAID= 5\nSize= 255\n");
    // The records before the fault is set up; they are compared by position with those after the
    // run.
    const json before = ScenarioMachine()["controllers"][0]["arrays"][0]["logicalDrives"];
    // The first write goes through and the next one fails. The array has two logical drives, so
    // the shrink stops between them.
    ChangeScenarioMachine([](json& machine) {
        machine["faults"] = json::array({json{{"afterWrites", 1}, {"error", 31}}});
    });
    const ScenarioResult result = Reconfigure("Array= A\nDrive= 1I:1:1, 1I:1:2, 1I:1:3, 1I:1:4\n");
    // The error names the logical drive the shrink already changed.
    EXPECT_EQ(result.file("error.ini"),
              Error(3013, ", Array: A (controller status: COMMUNICATION ERROR, low-level status -2147483639). "
                          "Already changed: logical drive 2; not changed: logical drive 1 (refused at logical drive 1)."));
    const json after = ScenarioMachine()["controllers"][0]["arrays"][0]["logicalDrives"];
    ASSERT_EQ(after.size(), 2u);
    int changed = 0;
    // The error text says that drive 2 was written before drive 1, so exactly one of the two
    // records may differ. None would mean the first write was lost, two that the run went on after
    // the failure.
    for (std::size_t i = 0; i < 2; ++i) changed += after[i]["configuration"] != before[i]["configuration"] ? 1 : 0;
    EXPECT_EQ(changed, 1) << "only the record written before the failure";
}

// Each block in turn on the 510 MiB logical drive of the RAID 5 array of
// three drives the test configured; the captured size after each.
void ReconfigureRunTest::ExpectSizes(const std::vector<SizeCase>& cases)
{
    for (const SizeCase& c : cases) {
        // Taken again for each case, since a case that succeeds changes the layout and the next
        // one starts from its result. The order of the cases in a list therefore matters.
        const std::string before = Snapshot();
        const ScenarioResult result = Reconfigure(std::string("Array= A\nLogicalDrive= 1\n") + c.lines);
        // A missing error file counts as no error, the same as an empty text in the case.
        EXPECT_EQ(result.has("error.ini") ? result.file("error.ini") : std::string(), c.errors) << c.lines;
        if (!c.errors.empty()) {
            EXPECT_EQ(Writes(), std::vector<int>()) << c.lines;
            EXPECT_EQ(Snapshot(), before) << c.lines;
        }
        EXPECT_TRUE(Has(Capture(), c.size)) << c.lines;
        // Empties the log, so that the command of a successful resize is not counted against a
        // refused case after it.
        ChangeScenarioMachine([](json& machine) { machine["commandLog"] = json::array(); });
    }
}

TEST_F(ReconfigureRunTest, SizesTooSmallZeroOrTwiceGivenAreRefused)
{
    Configured(kRaid5On3);
    // Size is for growing, so 255 on a drive of 510 MiB is refused. ShrinkSize= 0 does not delete
    // the drive, as Size= 0 would. In the last case 600 MiB and 1228800 blocks are the same size,
    // and giving both is still an error.
    ExpectSizes({
        {"Size= 255\n", Error(3011, ""), "Size= 510\n"},
        {"ShrinkSize= 0\n", Error(2841, ", command \"ATTR_NAME_USEABLE_BLOCKS=0\"."), "Size= 510\n"},
        {"Size= 600\nSizeBlocks= 1228800\n", Error(3012, ", SIZE and SIZEBLOCKS were both found."), "Size= 510\n"},
    });
}

TEST_F(ReconfigureRunTest, ALargerSizeGrowsTheLogicalDrive)
{
    Configured(kRaid5On3);
    // The present size is accepted without an error and changes nothing. 1020 MiB is again a whole
    // number of cylinders per drive, 128, so it is captured unrounded.
    ExpectSizes({
        {"Size= 510\n", "", "Size= 510\n"},
        {"Size= 1020\n", "", "Size= 1020\n"},
    });
}

// Around the 65,535 cylinders of 32 sectors, growing and shrinking: below
// them a size is laid out in whole cylinders, from them on in exact blocks;
// up to the largest size, and one beyond it is refused with nothing sent.
TEST_F(ReconfigureRunTest, SizesAroundTheCylinderLimitAreLaidOutAsTheControllerReadsThem)
{
    Configured(kRaid5On3);
    // A cylinder has 8160 blocks, so the limit is 65535 * 8160 = 534765600. 261116 MiB is
    // 534765568 blocks, just below, and is cut to 65534 whole cylinders, 534757440. One MiB more
    // is above the limit and keeps its exact 534767616 blocks. At the top, 572205 MiB would be
    // 1171875840 blocks, more than the 1171874908 the array can give.
    ExpectSizes({
        {"Size= 261116\n", "", "; SizeBlocks= 534757440\n"},
        {"Size= 261117\n", "", "; SizeBlocks= 534767616\n"},
        {"Size= 261119\n", "", "; SizeBlocks= 534771712\n"},
        {"Size= 261121\n", "", "; SizeBlocks= 534775808\n"},
        {"ShrinkSize= 261118\n", "", "; SizeBlocks= 534769664\n"},
        {"Size= 572204\n", "", "; SizeBlocks= 1171874908\n"},  // the largest, to the block
        {"Size= 572205\n", Error(2841, ", no space available."), "; SizeBlocks= 1171874908\n"},
    });
}

TEST_F(ReconfigureRunTest, AShrinkSizeShrinksTheLogicalDrive)
{
    Configured(kRaid5On3);
    // Half of the 510 MiB, asked for with the keyword that allows a smaller size; the refusal test
    // above shows that Size does not.
    ExpectSizes({{"ShrinkSize= 255\n", "", "Size= 255\n"}});
}

TEST_F(ReconfigureRunTest, MaxMbrAsksForExactlyTwoToThe32Blocks)
{
    Use(
        [&](json& machine) {
            // Three drives of 4000000000 blocks leave 8000000000 for data in RAID 5, well above
            // 4294967296. The drives of the other tests would give about 1171875000, too few for
            // this size.
            json controller = SasController(3, Facts(), 1, 4000000000ull);
            controller["largeLogicalDrives"] = true;
            // The patch is added to the ones SasController made, so the flags at 184 and the
            // feature bytes stay in the answer.
            json identify = controller["answers"]["0x11"];
            identify.push_back(DWordPatch(268, kLargeDrives));
            controller["answers"]["0x11"] = identify;
            machine["controllers"] = json::array({controller});
        },
        false);
    std::string uniqueId;
    FirstController(uniqueId, model);
    Release();
    // The logical drive starts at 510 MiB, so MAXMBR is reached by growing it and not when it is
    // created.
    ASSERT_FALSE(Run(std::string(kConfigure) + kRaid5On3).has("error.ini"));
    const ScenarioResult result = Reconfigure("Array= A\nLogicalDrive= 1\nSize= MAXMBR\n");
    EXPECT_FALSE(result.has("error.ini")) << result.file("error.ini");
    EXPECT_TRUE(Has(Capture(), "; SizeBlocks= 4294967296\n"));
}

TEST_F(ReconfigureRunTest, SizeZeroOnTheOnlyLogicalDriveDeletesItAndItsArray)
{
    Configured(kRaid5On3);
    const ScenarioResult result = Reconfigure("Array= A\nLogicalDrive= 1\nSize= 0\n");
    EXPECT_FALSE(result.has("error.ini")) << result.file("error.ini");
    const std::vector<int> writes = Writes();
    ASSERT_FALSE(writes.empty());
    // The deletion is the last command and the one 0x51 of the run. What comes before it is not
    // listed, just that there is something.
    EXPECT_EQ(writes.back(), 0x51);
    EXPECT_GT(writes.size(), 1u) << "the controller defaults come first";
    EXPECT_EQ(std::count(writes.begin(), writes.end(), 0x51), 1);
    EXPECT_TRUE(ScenarioMachine()["controllers"][0]["arrays"].empty());
    EXPECT_FALSE(Has(Capture(), "Array= "));
}

TEST_F(ReconfigureRunTest, TheFirstOfTwoLogicalDrivesGoesOnlyWhereLogicalDrivesCanMove)
{
    const char* const twoDrives = "Array= A\nDrive= 1I:1:1, 1I:1:2, 1I:1:3\n"
                                  "LogicalDrive= 1\nRAID= 5\nSize= 255\nLogicalDrive= 2\nRAID= 5\nSize= 255\n";
    Configured(twoDrives);
    const std::string before = Snapshot();
    // Logical drive 1 lies in front of drive 2. Deleting it would leave a gap that this controller
    // cannot close, because `moveLun` is off by default.
    ScenarioResult result = Reconfigure("Array= A\nLogicalDrive= 1\nSize= 0\n");
    const std::string reason = ErrorReporter::reasonText("ATTR_VALUE_UNAVAILABLE_REASON_NOT_SUPPORTED").c_str();
    EXPECT_EQ(result.file("error.ini"), Error(3036, ", Volume = 1" + reason));
    EXPECT_EQ(Writes(), std::vector<int>());
    EXPECT_EQ(Snapshot(), before);

    Facts moving;
    moving.moveLun = true;
    // The same arrays on a controller that can move logical drives. The machine is built anew, so
    // the log holds the second run alone.
    Configured(twoDrives, 8, moving);
    result = Reconfigure("Array= A\nLogicalDrive= 1\nSize= 0\n");
    EXPECT_FALSE(result.has("error.ini")) << result.file("error.ini");
    // First the new configuration without drive 1, then one 0x54 that moves the remaining drive.
    EXPECT_EQ(Writes(), std::vector<int>({0x51, 0x54}));
    const std::vector<Emulator::LogicalDriveExtent> extents =
        Emulator::listLogicalDriveExtents(ScenarioMachine()["controllers"][0]);
    ASSERT_FALSE(extents.empty());
    for (const auto& e : extents) {
        // Extents count logical drives from 0, so 1 is the script's drive 2. It now starts at
        // block 0, where the deleted drive was.
        EXPECT_EQ(e.logicalDrive, 1u);
        EXPECT_EQ(e.first, 0u) << "moved down into the gap";
    }
    const std::string capture = Capture();
    // The remaining drive keeps its number: the capture has LogicalDrive= 2 and no 1, although
    // just one drive is left.
    EXPECT_FALSE(Has(capture, "LogicalDrive= 1\n")) << capture;
    EXPECT_TRUE(Has(capture, "LogicalDrive= 2\n")) << capture;
}

TEST_F(ReconfigureRunTest, LogicalDriveBlocksRunFromTheLastToTheFirst)
{
    // Only the array's last logical drive may go where drives cannot move:
    // both go when 2 is deleted before 1, and the empty array with them.
    Configured("Array= A\nDrive= 1I:1:1, 1I:1:2, 1I:1:3\n"
            "LogicalDrive= 1\nRAID= 5\nSize= 255\nLogicalDrive= 2\nRAID= 5\nSize= 255\n");
    // `moveLun` is off here, so drive 1 would be refused as in the test above if its block ran
    // while drive 2 was still there. The run has no error although the script names 1 first.
    const ScenarioResult result = Reconfigure("Array= A\nLogicalDrive= 1\nSize= 0\nLogicalDrive= 2\nSize= 0\n");
    EXPECT_FALSE(result.has("error.ini")) << result.file("error.ini");
    EXPECT_TRUE(ScenarioMachine()["controllers"][0]["arrays"].empty());
}

TEST_F(ReconfigureRunTest, MigrationsTheCapabilityDoesNotOfferAreRefused)
{
    Configured("Array= A\nDrive= 1I:1:1, 1I:1:2\nLogicalDrive= 1\nRAID= 1\nSize= 255\n");
    std::string before = Snapshot();
    // With two drives in the array the offer is RAID 0 and 1; RAID 5 would need a third drive. The
    // error names both the level asked for and those offered.
    ScenarioResult result = Reconfigure("Array= A\nLogicalDrive= 1\nRAID= 5\n");
    EXPECT_EQ(result.file("error.ini"), Error(2842, ", Requested: RAID5. Offered on this logical drive: RAID 0, 1."));
    EXPECT_EQ(Writes(), std::vector<int>());
    EXPECT_EQ(Snapshot(), before);

    const char* const raid5 = "Array= A\nDrive= 1I:1:1, 1I:1:2, 1I:1:3, 1I:1:4\n"
                              "LogicalDrive= 1\nRAID= 5\nSize= 255\nStripSize= 64\n";
    Facts small;
    // RAID 5 on four drives has three data strips in a stripe, and at 128 KiB these make 384 KiB,
    // or 768 blocks of 512 bytes. 766 is just short of it, so 64 KiB is the largest strip offered;
    // the next test has 768 and the same request goes through.
    small.cacheBlocks = 766;
    Configured(raid5, 8, small);
    before = Snapshot();
    result = Reconfigure("Array= A\nLogicalDrive= 1\nStripeSize= 128\n");
    EXPECT_EQ(result.file("error.ini"),
              Error(2844, ", Requested: 128. Offered for RAID 5 on this logical drive: 8, 16, 32, 64 KiB."));
    EXPECT_EQ(Writes(), std::vector<int>());
    EXPECT_EQ(Snapshot(), before);
}

TEST_F(ReconfigureRunTest, MigrationsOfStripeAndParityGroups)
{
    const char* const raid5 = "Array= A\nDrive= 1I:1:1, 1I:1:2, 1I:1:3, 1I:1:4\n"
                              "LogicalDrive= 1\nRAID= 5\nSize= 255\nStripSize= 64\n";
    ScenarioResult result;
    Facts enough;
    // Exactly three data strips of 128 KiB, the smallest cache with which this migration can run.
    enough.cacheBlocks = 768;
    Configured(raid5, 8, enough);
    result = Reconfigure("Array= A\nLogicalDrive= 1\nStripeSize= 128\n");
    EXPECT_FALSE(result.has("error.ini")) << result.file("error.ini");
    EXPECT_EQ(Writes(), std::vector<int>({0x54}));
    EXPECT_TRUE(Has(Capture(), "StripSize= 128\n"));

    // Back to the default cache. The block gives no number of parity groups, and six drives come
    // out as two groups of three, the fewest drives RAID 5 can have in a group.
    Configured("Array= A\nDrive= 1I:1:1, 1I:1:2, 1I:1:3, 1I:1:4, 1I:1:5, 1I:1:6\nLogicalDrive= 1\nRAID= 5\nSize= 255\n");
    result = Reconfigure("Array= A\nLogicalDrive= 1\nRAID= 50\n");
    EXPECT_FALSE(result.has("error.ini")) << result.file("error.ini");
    EXPECT_EQ(Writes(), std::vector<int>({0x54}));
    const std::string capture = Capture();
    EXPECT_TRUE(Has(capture, "RAID= 50\n")) << capture;
    EXPECT_TRUE(Has(capture, "NumberOfParityGroups= 2\n")) << capture;
}

TEST_F(ReconfigureRunTest, AMigrateWhileTheArrayTransformsIsRefused)
{
    Configured(kRaid5On3);
    // `hold` keeps a started transformation from finishing. The expansion in the block's Drive
    // line is accepted, and the RAID change of the same block then finds the array still busy.
    ChangeScenarioMachine([](json& machine) { machine["controllers"][0]["transformation"] = json{{"hold", true}}; });
    const ScenarioResult result =
        Reconfigure("Array= A\nDrive= 1I:1:1, 1I:1:2, 1I:1:3, 1I:1:4\nLogicalDrive= 1\nRAID= 0\n");
    EXPECT_EQ(result.file("error.ini"), Error(3034, " Array: A"));
    // The expansion comes first and is not taken back when the later part of the block is refused.
    EXPECT_EQ(Writes(), std::vector<int>({0x54})) << "the expand only";
}

TEST_F(ReconfigureRunTest, AFailedExpandOnTheSecondControllerLeavesTheFirstAndSparesTheThird)
{
    Configured(kRaid5On3, 4, Facts(), 3);
    ChangeScenarioMachine([](json& machine) {
        // Just the second controller refuses 0x54, so the same expansion succeeds on the first and
        // fails on the second.
        machine["controllers"][1]["refusedCommands"] = json{{"0x54", "052400"}};
        machine.erase("commandLog");
    });
    // Read after the change above, so that this copy and the file after the run differ just by
    // what the run did.
    const json third = ScenarioMachine()["controllers"][2];
    std::string script = "Action= Reconfigure\nMethod= Custom\n";
    for (int slot = 1; slot <= 3; ++slot) {
        script += "Controller= SLOT " + std::to_string(slot) + "\nArray= A\nDrive= 1I:1:1, 1I:1:2, 1I:1:3, 1I:1:4\n";
    }
    const ScenarioResult result = Run(script);
    // The start of the error and the name of the controller are checked, not the rest of the text.
    EXPECT_TRUE(Has(result.file("error.ini"), "ERROR: (2830) ")) << result.file("error.ini");
    EXPECT_TRUE(Has(result.file("error.ini"), Context(2))) << result.file("error.ini");
    const json machine = ScenarioMachine();
    // The first controller keeps its fourth drive although the run failed later. The second still
    // has three, and the third is compared whole, so a write to it of whatever kind would show.
    EXPECT_EQ(machine["controllers"][0]["arrays"][0]["physicalDrives"].size(), 4u);
    EXPECT_EQ(machine["controllers"][1]["arrays"][0]["physicalDrives"].size(), 3u);
    EXPECT_EQ(machine["controllers"][2], third);
}

TEST_F(ReconfigureRunTest, FaultsOfTheBlockAreReportedAndNothingIsSent)
{
    Configured(kRaid5On3);
    const std::string before = Snapshot();
    ScenarioResult result = Run("Action= Reconfigure\nMethod= Custom\nController= SLOT 1\nPreferredPathMode= Auto\n"
                                "Array= A\nLogicalDrive= 1\nSize= 1020\n");
    // The keyword at controller level stops the run before the valid resize below it; the empty
    // log checked further down covers this run too.
    EXPECT_EQ(result.file("error.ini"), Error(3002, " Command \"PREFERREDPATHMODE\" is not available."));
    EXPECT_EQ(result.exitStatus, StatusOf(3002));

    // A size that is no number is refused as the script is read.
    result = Reconfigure("Array= A\nLogicalDrive= 1\nSize= ABC\nRenumber= 2\n");
    // Three lines of head, then Array and LogicalDrive, make Size the sixth line. The error has no
    // controller at its end, because the script is refused before a controller is chosen.
    EXPECT_EQ(result.file("error.ini"), "ERROR: (2843) Invalid Size, line 6: \"SIZE= ABC\". The value is a number of "
                                        "MiB in decimal digits, MAX, MAXMBR or *.\n");
    EXPECT_EQ(Writes(), std::vector<int>());

    // The resize to 1020 MiB would be accepted by itself; next to the erase keyword it is refused
    // with it, and the snapshot stays the same.
    result = Reconfigure("Array= A\nLogicalDrive= 1\nInstantSecureErase= Yes\nSize= 1020\n");
    EXPECT_EQ(result.file("error.ini"),
              Error(3064, ",  NOT APPLICABLE."));
    EXPECT_EQ(Writes(), std::vector<int>());
    EXPECT_EQ(Snapshot(), before);
}


// RENUMBER in a logical-drive block: refused where the controller cannot
// reorder and for a number outside its range, writing nothing.
TEST_F(ReconfigureRunTest, RenumberRefusalsWriteNothing)
{
    Configured("Array= A\nDrive= 1I:1:1, 1I:1:2\nLogicalDrive= 1\nRAID= 1\nSize= 100\n"
               "LogicalDrive= 2\nRAID= 1\nSize= 200\n");
    const std::string before = Snapshot();
    const char* const renumber = "Array= A\nLogicalDrive= 1\nRenumber= 2\n";
    // The flags that SasController writes have bits 4, 9 and 22 but not bit 2, so the controller
    // cannot reorder and even a valid number is refused.
    ScenarioResult result = Reconfigure(renumber);
    EXPECT_EQ(result.file("error.ini"), "ERROR: (3045) The RENUMBER command is not availalbe for this volume  REQUIRE CONTROLLER FIRMWARE UPGRADE" +
                                              Context(1));
    EXPECT_EQ(Writes(), std::vector<int>());

    // Bit 2 of the identify flags at 184: the firmware reorders.
    ChangeScenarioMachine([](json& machine) {
        // Entry 0 is the patch of the flags, and it is replaced as a whole, so bits 4, 9 and 22
        // have to be given again. Entry 1 with the feature bytes stays.
        machine["controllers"][0]["answers"]["0x11"][0] =
            DWordPatch(184, (1u << 2) | (1u << 4) | (1u << 9) | (1u << 22) | 0x10000000u);
    });
    // Now that reordering is possible the number itself is checked: logical drives count from 1,
    // so 0 is outside the range.
    result = Reconfigure("Array= A\nLogicalDrive= 1\nRenumber= 0\n");
    EXPECT_EQ(result.file("error.ini"),
              "ERROR: (2834) Invalid Logical Drive. The target volume ID must be in the range 1..Max Number of "
              "Supported Volumes" + Context(1));
    EXPECT_EQ(Writes(), std::vector<int>());
    EXPECT_EQ(Snapshot(), before);
}

// RENUMBER through the program, one run per case, on a small machine without
// a command log: RAID 1 drives of 100 and 200 MiB on bays 1 and 2 of a
// controller whose firmware reorders.
class RenumberRunTest : public ReconfigureRunTest {
protected:
    void TwoDrives(const std::function<void(json&)>& change = nullptr)
    {
        Use(
            [&](json& machine) {
                json controller = SasController(2, Facts());
                // Kept from the default machine, since SasController sets no values of this kind.
                controller["pci"] = machine["controllers"][0].value("pci", json::object());
                // Bit 2 of the identify flags at 184: the firmware reorders.
                controller["answers"]["0x11"][0] =
                    DWordPatch(184, (1u << 2) | (1u << 4) | (1u << 9) | (1u << 22) | 0x10000000u);
                // 2048 blocks make a MiB, so 204800 and 409600 blocks per drive are 100 and 200
                // MiB; in a mirror this is also the size of the logical drive. The different sizes
                // show which drive has which number.
                const json drives = json::array({json{{"raid", "1"}, {"blocksPerDrive", 204800}},
                                                 json{{"raid", "1"}, {"blocksPerDrive", 409600}}});
                controller["arrays"] = json::array({json{{"physicalDrives", {0, 1}}, {"logicalDrives", drives}}});
                // Runs after the defaults, so a test can take the reorder bit away again, refuse a
                // command or replace the arrays.
                if (change) {
                    change(controller);
                }
                machine["controllers"] = json::array({controller});
            },
            false);
        if (model.empty()) {
            std::string uniqueId;
            FirstController(uniqueId, model);
            Release();
        }
    }

    // The file byte for byte. The machine has no command log, so a run that writes nothing leaves
    // this text as it was.
    std::string MachineText() const
    {
        std::ifstream in(scenario.machineFile());
        std::stringstream content;
        content << in.rdbuf();
        return content.str();
    }
};

TEST_F(RenumberRunTest, DriveOneTakesNumberTwoAndDriveTwoNumberOne)
{
    TwoDrives();
    const ScenarioResult result = Reconfigure("Array= A\nLogicalDrive= 1\nRenumber= 2\n");
    EXPECT_FALSE(result.has("error.ini")) << result.file("error.ini");
    EXPECT_EQ(result.exitStatus, 0);
    const std::string capture = Capture();
    // The data stays where it is and the numbers change places: number 1 now shows the 200 MiB
    // drive and number 2 the 100 MiB one.
    EXPECT_TRUE(Has(capture, "LogicalDrive= 1\nRAID= 1\nSize= 200\n")) << capture;
    EXPECT_TRUE(Has(capture, "LogicalDrive= 2\nRAID= 1\nSize= 100\n")) << capture;
}

TEST_F(RenumberRunTest, ARefusedRenumberingLeavesTheMachineFileAsItWas)
{
    struct Case {
        const char* number;
        std::function<void(json&)> change;
        std::string error;  // the start of the error file
    };
    // Three ways to fail: a number below the range, firmware without the reorder bit, and a
    // controller that refuses 0x56 although the request itself is valid.
    const std::vector<Case> cases = {
        {"0", nullptr,
         "ERROR: (2834) Invalid Logical Drive. The target volume ID must be in the range 1..Max Number of Supported "
         "Volumes\t"},
        {"2", [](json& c) { c["answers"]["0x11"][0] = DWordPatch(184, (1u << 4) | (1u << 9) | (1u << 22) | 0x10000000u); },
         "ERROR: (3045) The RENUMBER command is not availalbe for this volume  REQUIRE CONTROLLER FIRMWARE UPGRADE\t"},
        {"2", [](json& c) { c["refusedCommands"] = json{{"0x56", "052600"}}; }, "ERROR: (3044) The RENUMBER command failed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        // Builds the machine anew, so that the change of one case does not reach the next.
        TwoDrives(c.change);
        const std::string before = MachineText();
        const ScenarioResult result = Reconfigure(std::string("Array= A\nLogicalDrive= 1\nRenumber= ") + c.number + "\n");
        // Compares as many characters as the case gives, because the text after them differs: the
        // controller's name follows in the first two and further detail may follow in the third.
        EXPECT_EQ(result.file("error.ini").substr(0, c.error.size()), c.error) << result.file("error.ini");
        EXPECT_TRUE(Has(result.file("error.ini"), Context(1))) << result.file("error.ini");
        EXPECT_NE(result.exitStatus, 0);
        EXPECT_EQ(MachineText(), before);
    }
}

// A renumber followed by the block's other changes, and by later blocks of
// the same array block: each change lands on the drive its block named,
// found again after the renumber re-enumerated the controller. Array A is
// RAID 5 on bays 1-3 with logical drives 1 (510 MiB) and 2 (1020 MiB, the
// last in the array's space); with `withB`, array B is RAID 0 on bays 4-5
// with 3 (200 MiB) and 4 (400 MiB).
class RenumberThenChangeTest : public RenumberRunTest {
protected:
    void Arrays(bool withB)
    {
        TwoDrives([&](json& c) {
            // Replaces the two drives of the base machine with five. They come from a controller
            // in the same default slot, so the serial numbers follow the same pattern.
            c["physicalDrives"] = SasController(5, Facts())["physicalDrives"];
            // Three drives in RAID 5 hold two drives' worth of data: 522240 blocks a drive make
            // 1044480, or 510 MiB, and 1044480 make 1020 MiB.
            json arrays = json::array({json{{"physicalDrives", {0, 1, 2}},
                                            {"logicalDrives", json::array({json{{"raid", "5"}, {"blocksPerDrive", 522240}},
                                                                           json{{"raid", "5"}, {"blocksPerDrive", 1044480}}})}}});
            if (withB) {
                // RAID 0 uses both drives for data, so 204800 blocks a drive give 200 MiB and
                // 409600 give 400 MiB. These indices 3 and 4 are bays 4 and 5.
                arrays.push_back(json{{"physicalDrives", {3, 4}},
                                      {"logicalDrives", json::array({json{{"raid", "0"}, {"blocksPerDrive", 204800}},
                                                                     json{{"raid", "0"}, {"blocksPerDrive", 409600}}})}});
            }
            c["arrays"] = arrays;
        });
    }

    struct Case {
        std::string blocks;                 // the Reconfigure script's blocks
        std::vector<std::string> captured;  // parts of the capture afterwards
        // Null where no part has to be missing; the check is then left out.
        const char* absent;                 // not in it
    };
    void ExpectCases(bool withB, const std::vector<Case>& cases)
    {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.blocks);
            // A new machine for each case, because the case before has renumbered and changed the
            // drives.
            Arrays(withB);
            const ScenarioResult result = Reconfigure(c.blocks);
            EXPECT_FALSE(result.has("error.ini")) << result.file("error.ini");
            EXPECT_EQ(result.exitStatus, 0);
            const std::string capture = Capture();
            for (const std::string& part : c.captured) {
                EXPECT_TRUE(Has(capture, part)) << part << "\n" << capture;
            }
            if (c.absent != nullptr) {
                EXPECT_FALSE(Has(capture, c.absent)) << capture;
            }
        }
    }
};

// The capture lines of a data logical drive (stripe 256 KiB).
std::string Drive(int number, const char* raid, int mib, const char* caching = "Enabled")
{
    // One unbroken run of lines, so number, level, size and caching have to belong to the same
    // drive to match. 255 MiB gives SizeBlocks 522240. The product is an int and fits up to
    // 1048575 MiB, far above the sizes used here.
    return "LogicalDrive= " + std::to_string(number) + "\nRAID= " + raid + "\nSize= " + std::to_string(mib) +
           "\n; SizeBlocks= " + std::to_string(mib * 2048) + "\nSectors= 32\nStripSize= 256\nCaching= " + caching +
           "\n";
}

TEST_F(RenumberThenChangeTest, TheBlocksChangesFollowTheRenumberedDrive)
{
    // Drive 2 becomes 1 (the old 1 takes 2), in its own block or in the
    // block before it, which runs after it; each change is for the old 2.
    struct Change {
        const char* lines;
        std::vector<std::string> captured;
        const char* absent;
    };
    // The sizes tell the drives apart: 1020 MiB is the old drive 2, which now has number 1, and
    // the old drive 1 has to show 510 MiB under number 2. The deletion leaves just that second
    // drive, so number 1 has to be missing.
    const std::vector<Change> changes = {
        // Resize, then migrate, then the accelerator.
        {"ShrinkSize= 255\nRAID= 0\nCaching= Disabled\n", {Drive(1, "0", 255, "Disabled"), Drive(2, "5", 510)},
         nullptr},
        {"Size= 2040\n", {Drive(1, "5", 2040), Drive(2, "5", 510)}, nullptr},
        // Its own size: nothing to do.
        {"Size= 1020\n", {Drive(1, "5", 1020), Drive(2, "5", 510)}, nullptr},
        {"Size= 0\n", {Drive(2, "5", 510)}, "LogicalDrive= 1\n"},
    };
    std::vector<Case> cases;
    // Each change is tried with two scripts that must end in the same capture: one renumbers in
    // drive 2's own block, the other in a block of drive 1 that takes number 2.
    for (const Change& change : changes) {
        cases.push_back({std::string("Array= A\nLogicalDrive= 2\nRenumber= 1\n") + change.lines, change.captured,
                         change.absent});
        cases.push_back({std::string("Array= A\nLogicalDrive= 2\n") + change.lines + "LogicalDrive= 1\nRenumber= 2\n",
                         change.captured, change.absent});
    }
    ExpectCases(false, cases);
}

// Numbers 1 and 4 change places across the arrays: the 400 MiB drive of B gets 1 and the 510 MiB
// drive of A gets 4, while 2 and 3 stay. A block that found its array again by its place in the
// list would now reach the other array, so the captured caching and sizes show that this does not
// happen.
TEST_F(RenumberThenChangeTest, ARenumberThatReordersTheArraysKeepsEachBlockOnItsArray)
{
    // Drive 4 of array B becomes 1, so B is listed first and the old 1 of
    // array A takes 4; drive 3 is still found in B.
    ExpectCases(true, {
        {"Array= B\nLogicalDrive= 3\nCaching= Disabled\nLogicalDrive= 4\nRenumber= 1\n",
         {Drive(1, "0", 400), Drive(3, "0", 200, "Disabled"), Drive(2, "5", 1020), Drive(4, "5", 510)}, nullptr},
        {"Array= B\nLogicalDrive= 4\nRenumber= 1\nShrinkSize= 255\nCaching= Disabled\n",
         {Drive(1, "0", 255, "Disabled"), Drive(3, "0", 200), Drive(2, "5", 1020), Drive(4, "5", 510)}, nullptr},
    });
}

} // namespace

namespace {

// The caching-volume refusals, step by step on a captured controller.
class ReconfigureStepsTest : public ActioneerMachineTest {};

TEST_F(ReconfigureStepsTest, CachingVolumesRefuseTheirChanges)
{
    Machine(
        [](json& c) {
            // An ordinary RAID 5 array. What makes the steps treat it as a caching volume is the
            // flag passed below and the Caching keywords of the script.
            c = SasController(6, Facts());
            c["arrays"] = json::array(
                {{{"physicalDrives", {0, 1, 2}}, {"logicalDrives", {{{"raid", "5"}, {"blocksPerDrive", 522240}}}}}});
        },
        false);
    Prepare(std::string(kReconfigure) + "CachingArray= A\nOnlineSpare= 1I:1:5\n"
                                        "CachingLogicalDrive= 1\nRAID= 5\nStripSize= 64\nSectors= 32\n");
    // Without a program run the test has to connect the object itself: capture and commands are
    // bare pointers to the fixture's objects, and they are set before the first step is called.
    CReconfigActioneer reconfig(reporter.get());
    reconfig.capture = capture.get();
    reconfig.commands = &reader->commands();
    CaptureController* captured = capture->getControllers().at(0);
    ActioneerDevice array = findArrayByLabel(captured->getDevice(), "A");
    ASSERT_TRUE(array);
    // The messages end with this controller's name and slot; the context is set here because no
    // run does it.
    reporter->setControllerContext(Common::string(captured->getId().c_str()), Common::string(captured->getModel().c_str()));
    const std::string context = "\tController ZX " + captured->getModel() + ", SLOT 1\n";

    // The last argument marks the array as a caching one. The step reports two errors, a general
    // one for the array and one for the drive assignment, and returns false.
    EXPECT_FALSE(reconfig.changeArrayDrivesAndSpares(array, "", "1I:1:5", "", true));
    const std::string spares = "ERROR: (2888) Unable to modify Caching Arrays. The configuration of the Caching Array "
                               "cannot be changed." + context +
                               "ERROR: (4009) This parameter cannot be modified. The physical drive assignments in "
                               "a Caching Array cannot be changed." + context;
    EXPECT_EQ(Reported(), spares);

    CActioneer::CommandBlock entry = FirstBlock();
    entry.controller = captured;
    bool proceed = true;
    // The same path as in a run: the controller's block is split into array blocks, and the array
    // block into those of its logical drives. The script has one of each, and the asserts guard
    // the accesses to element 0.
    CActioneer::BlockList arrays = reconfig.splitArrayBlocks(entry, proceed);
    ASSERT_EQ(arrays.size(), 1u);
    CActioneer::BlockList drives = reconfig.splitLogicalDriveBlocks(*arrays[0], proceed);
    ASSERT_EQ(drives.size(), 1u);
    // Looked up by the number counted from 0, so "0" is the script's logical drive 1.
    ActioneerDevice logicalDrive = findLogicalDriveByNumber(array, "0");
    ASSERT_TRUE(logicalDrive);
    // Returns true although none of the three changes was made: each one is left out with a
    // warning, and the block still counts as done. The reporter keeps earlier messages, so the
    // expected text starts with the two errors from above.
    EXPECT_TRUE(reconfig.applyLogicalDriveBlock(*drives[0], logicalDrive, array));
    EXPECT_EQ(Reported(), spares +
                              "Warning: (4009) This parameter cannot be modified Line = 7. The RAID level cannot be "
                              "changed on a caching volume." + context +
                              "Warning: (4009) This parameter cannot be modified Line = 8. The Strip Size cannot be "
                              "changed on a caching volume." + context +
                              "Warning: (4009) This parameter cannot be modified Line = 9. The Sector Size cannot be "
                              "changed on a caching volume." + context);
    EXPECT_EQ(ConfigurationWritesSince(0), 0u);
}


// The caching parameters step (no keyword runs it): no run turns on the
// debug mask the operation needs.
TEST_F(ReconfigureStepsTest, TheCachingParametersAreNotSupportedInARun)
{
    Machine(
        [](json& c) {
            c = SasController(3, Facts());
            c["arrays"] = json::array(
                {{{"physicalDrives", {0, 1, 2}}, {"logicalDrives", {{{"raid", "5"}, {"blocksPerDrive", 522240}}}}}});
        },
        false);
    Prepare(std::string(kReconfigure) + "Array= A\nLogicalDrive= 1\n");
    CReconfigActioneer reconfig(reporter.get());
    reconfig.capture = capture.get();
    reconfig.commands = &reader->commands();
    CaptureController* captured = capture->getControllers().at(0);
    ActioneerDevice array = findArrayByLabel(captured->getDevice(), "A");
    ASSERT_TRUE(array);
    reporter->setControllerContext(Common::string(captured->getId().c_str()), Common::string(captured->getModel().c_str()));
    ActioneerDevice logicalDrive = findLogicalDriveByNumber(array, "0");
    ASSERT_TRUE(logicalDrive);
    // The array and the drive are both found and the policy is a named one, so the refusal comes
    // from the operation itself; it is an error here, and not a warning as for the keywords above.
    EXPECT_FALSE(reconfig.modifyCachingParameters(logicalDrive, "ATTR_VALUE_CACHE_WRITE_POLICY_WRITETHROUGH"));
    EXPECT_EQ(Reported(), "ERROR: (2887) Unable to modify the Caching Volume  NOT SUPPORTED\tController ZX " +
                              captured->getModel() + ", SLOT 1\n");
    EXPECT_EQ(ConfigurationWritesSince(0), 0u);
}

} // namespace

namespace {

// A join has no script keyword: the block is built here.
TEST_F(ReconfigureStepsTest, AJoinNamesBothArraysAndRunsOffline)
{
    Machine(
        [](json& c) {
            // Two mirrors on bays 1 and 2 and on bays 3 and 4 become arrays A and B. There is no
            // C, which the second case relies on.
            c = SasController(6, Facts());
            c["arrays"] = json::array(
                {{{"physicalDrives", {0, 1}}, {"logicalDrives", {{{"raid", "1"}, {"blocksPerDrive", 522240}}}}},
                 {{"physicalDrives", {2, 3}}, {"logicalDrives", {{{"raid", "1"}, {"blocksPerDrive", 522240}}}}}});
        },
        false);
    Prepare(kReconfigure);
    CReconfigActioneer reconfig(reporter.get());
    CaptureController* captured = capture->getControllers().at(0);
    // Builds an entry by hand as the script reader would leave it, at the level of an array block.
    const auto entry = [](int id, const char* value) {
        KeywordEntry command;
        command.id = id;
        command.level = LEVEL_ARRAY;
        command.text = value;
        return command;
    };
    // The blocks below hold pointers to these three entries, so they have to live until the last
    // case has run.
    KeywordEntry array = entry(CMD_ARRAY, "A");
    KeywordEntry join = entry(38, "B");
    KeywordEntry missing = entry(38, "C");
    struct Case {
        std::vector<KeywordEntry*> commands;
        std::string reported;
    };
    const std::string context = "\tController ZX " + captured->getModel() + ", SLOT 1\n";
    reporter->setControllerContext(Common::string(captured->getId().c_str()), Common::string(captured->getModel().c_str()));
    // The cases go one check further each time: no array is named, then the array to join does not
    // exist, then both exist and the join is refused because the controller is in use.
    const Case cases[] = {
        {{&join}, "ERROR: (3030) Invalid or missing Array for Reconfigure" + context},
        {{&array, &missing}, "ERROR: (3040) " + std::string(reporter->messageFor(3040).c_str()) + " :C" + context},
        {{&array, &join}, "ERROR: (3046) " + std::string(reporter->messageFor(3046).c_str()) +
                              " - JOIN must be run offline." + context},
    };
    // The reporter is not emptied between the cases, so the expected text grows along with what it
    // has gathered.
    std::string expected;
    for (const Case& c : cases) {
        CActioneer::CommandBlock block;
        block.controller = captured;
        block.commands = c.commands;
        EXPECT_FALSE(reconfig.applyArrayBlock(block));
        expected += c.reported;
        EXPECT_EQ(Reported(), expected);
    }
    EXPECT_EQ(ConfigurationWritesSince(0), 0u);
}

} // namespace

}  // namespace ReconfigureRunScenariosTestFile
