// Input runs of the built program whose controller refuses one write (the
// machine file's fault on the k-th controller write): the error file names
// the write and the controller's answer, what the machine already holds and
// what the run then left undone, and a capture of the machine agrees with
// it. The finishing runs the manual gives for such a run bring the machine
// to where the whole script would have.

#include "input_run_fixture.h"

#include <string>
#include <vector>

#include "free_drives_machine.h"
#include "emulation/machine/kestrel/kestrel_controller.h"

namespace FailedWriteScenariosTestFile {

using namespace ActioneerTest;

namespace {

// What the emulated controller answers to a refused pass-through request,
// as the command sender maps it, and where an operation's plain failure
// stands in for the mapped status.
const char* const kRefused = " (controller status: COMMUNICATION ERROR, low-level status -2147483639)";
const char* const kRefusedPlain = " (controller status: low-level status -2147483639)";

// Two arrays with spares, three logical drives. Its controller writes in
// order: 0 logical drive 1's record, 1 its cache setting, 2 its disk
// signature, 3 to 7 the controller's defaults after a first logical drive
// (priorities, surface scan, advanced parameters, MNP delay, spare mode), 8
// the script's cache setting of logical drive 1, 9 to 12 logical drive 2
// likewise, 13 and 14 array A's spare in the records of logical drives 1
// and 2, 15 to 18 logical drive 3, 19 array B's spare.
const char* const kTwoArrays = "Action= Configure\nMethod= Custom\nController= SLOT 1\n"
                               "Array= A\nDrive= 1I:1:1, 1I:1:2, 1I:1:3\nOnlineSpare= 1I:1:4\n"
                               "LogicalDrive= 1\nRAID= 5\nSize= 1000\nLogicalDrive= 2\nRAID= 5\nSize= 1000\n"
                               "Array= B\nDrive= 1I:1:5, 1I:1:6\nOnlineSpare= 1I:1:7\n"
                               "LogicalDrive= 3\nRAID= 1\nSize= 1000\n";

// Array A of three drives holding two RAID 5 logical drives, a controller
// with the transformation cache expansion and migration need.
const char* const kTwoLogicalDrives = "Action= Configure\nMethod= Custom\nController= SLOT 1\n"
                                      "Array= A\nDrive= 1I:1:1, 1I:1:2, 1I:1:3\n"
                                      "LogicalDrive= 1\nRAID= 5\nSize= 255\nLogicalDrive= 2\nRAID= 5\nSize= 255\n";

const char* const kReconfigure = "Action= Reconfigure\nMethod= Custom\nController= SLOT 1\nArray= A\n";

struct CreationCase {
    const char* what;
    std::size_t writes;  // the writes that go through before the refused one
    int code;
    const char* detail;  // after the message, before the controller's answer
    const char* answer;
    std::string rest;    // after the controller's answer
    const char* left;    // the detail of warning 4014, or null
    std::vector<const char*> held;     // capture lines that must be there
    std::vector<const char*> missing;  // capture lines that must not
};

class FailedWriteRunTest : public InputRunTest {
protected:
    // Eight SAS drives and no array, in virtual time; with `cache` the
    // controller's battery-backed cache and transformation cache.
    void UseDrives(bool cache)
    {
        Use(
            [&](json& machine) {
                machine["facts"]["virtualTime"] = true;
                FreeSasDrives(machine, 8, cache);
            },
            false);
        std::string uniqueId;
        FirstController(uniqueId, model_);
        Release();
    }

    // The scenario's machine with a fault: the write after `writes` others
    // fails (once, or every write from there on).
    void FailWrite(std::size_t writes, bool once = true)
    {
        json machine = Emulator::loadMachine(scenario.machineFile());
        json rule{{"error", 31}, {"afterWrites", writes}};
        if (once) {
            rule["times"] = 1;
        }
        machine["faults"] = json::array({rule});
        scenario.writeMachine(machine.dump(2));
    }

    // The machine without its fault, for the runs that finish the change.
    void ClearFaults()
    {
        json machine = Emulator::loadMachine(scenario.machineFile());
        machine.erase("faults");
        scenario.writeMachine(machine.dump(2));
    }

    // The error file of a run, empty when it wrote none.
    std::string ErrorsOf(const std::string& script)
    {
        scenario.writeFile("error.ini", "");
        return Run(script).file("error.ini");
    }

    // An error file line of the first controller.
    std::string Line(const char* kind, int code, const std::string& detail) const
    {
        ErrorReporter table(Common::string((machine_.folder() + "/unused.ini").c_str()));
        return std::string(kind) + ": (" + std::to_string(code) + ") " + table.messageFor(code).c_str() + detail +
               "\tController ZX " + model_ + ", SLOT 1\n";
    }

    std::string Capture() { return CaptureText(scenario); }

    // Each case from the same empty machine: the run of `script` whose
    // controller refuses the case's write, its error file and exit status,
    // and the capture lines it holds and does not.
    void ExpectEachCase(const std::string& script, const std::vector<CreationCase>& cases)
    {
        const std::string empty = FileText(scenario.machineFile());
        for (const CreationCase& c : cases) {
            SCOPED_TRACE(c.what);
            scenario.writeMachine(empty);
            FailWrite(c.writes);
            const ScenarioResult result = Run(script);
            std::string expected = Line("ERROR", c.code, std::string(c.detail) + c.answer + c.rest);
            if (c.left != nullptr) {
                expected += Line("Warning", 4014, c.left);
            }
            EXPECT_EQ(result.file("error.ini"), expected);
            EXPECT_EQ(result.exitStatus, StatusOf(c.code));
            const std::string capture = Capture();
            for (const char* line : c.held) {
                EXPECT_TRUE(Contains(capture, std::string("\n") + line + "\n")) << line << "\n" << capture;
            }
            for (const char* line : c.missing) {
                EXPECT_FALSE(Contains(capture, std::string("\n") + line + "\n")) << line << "\n" << capture;
            }
        }
    }

    std::string model_;
};

const char* const kLeftAfterArrayA =
    ": \"ONLINESPARE= 1I:1:4\", line 6; \"LOGICALDRIVE= 2\", line 10; \"ARRAY= B\", line 13";

// A first logical drive whose creation stopped before the controller's
// defaults.
const char* const kDefaultsLeft = ". Not written: the default controller settings that follow a first logical drive";


TEST_F(FailedWriteRunTest, EachRefusedWriteOfAConfigureRunIsNamedWithWhatTheControllerThenHolds)
{
    const std::vector<CreationCase> cases = {
        {"the first record", 0, 2838, " Volume: 1, UNKNOWN ERROR", kRefusedPlain, "", kLeftAfterArrayA, {},
         {"Array= A", "LogicalDrive= 1"}},
        {"the cache setting right after logical drive 1's record", 1, 4006,
         ", Logical Drive = 1. The logical drive was created, but the controller refused its cache setting",
         kRefusedPlain, kDefaultsLeft, kLeftAfterArrayA, {"LogicalDrive= 1", "RebuildPriority= Low", "MNPDelay= 0"},
         {"LogicalDrive= 2", "Array= B", "MNPDelay= 60"}},
        {"the disk signature", 2, 3002,
         ", Logical Drive = 1. The logical drive was created, but the controller refused the disk signature of its "
         "boot record",
         kRefusedPlain, kDefaultsLeft, kLeftAfterArrayA, {"LogicalDrive= 1", "MNPDelay= 0"},
         {"LogicalDrive= 2", "MNPDelay= 60"}},
        // The machine's own priorities and surface scan stay as they were.
        {"the controller defaults after the first logical drive", 3, 3002,
         ", Logical Drive = 1. The logical drive was created, but the controller refused a write of the default "
         "controller settings that follow its first logical drive",
         kRefusedPlain, "", kLeftAfterArrayA, {"LogicalDrive= 1", "RebuildPriority= Low", "SurfaceScanMode= Disabled"},
         {"LogicalDrive= 2", "RebuildPriority= High"}},
        {"the second write of those defaults", 4, 3002,
         ", Logical Drive = 1. The logical drive was created, but the controller refused a write of the default "
         "controller settings that follow its first logical drive",
         kRefusedPlain, "", kLeftAfterArrayA, {"LogicalDrive= 1"}, {"LogicalDrive= 2"}},
        // The advanced parameters are written, their MNP delay refused.
        {"the MNP delay of those defaults", 6, 3002,
         ", Logical Drive = 1. The logical drive was created, but the controller refused a write of the default "
         "controller settings that follow its first logical drive",
         kRefusedPlain, "", kLeftAfterArrayA, {"LogicalDrive= 1", "QueueDepth= Automatic", "MNPDelay= 0"},
         {"LogicalDrive= 2", "MNPDelay= 60"}},
        // Numbered as the script numbers it, never 0.
        {"the script's cache setting of logical drive 1", 8, 4006, ", Logical Drive = 1", kRefused, "", kLeftAfterArrayA,
         {"LogicalDrive= 1", "RebuildPriority= High", "MNPDelay= 60"}, {"LogicalDrive= 2", "Array= B"}},
        // A spare set refused in its first record: no invalid spare, and
        // the run goes on with array B.
        {"the spare's first record", 13, 2831, ", Array: A, spares \"1I:1:4\"", kRefused,
         ". Not changed: logical drives 1, 2 (refused at logical drive 1).", nullptr,
         {"LogicalDrive= 2", "OnlineSpare= No", "OnlineSpare= 1I:1:7", "LogicalDrive= 3"}, {"OnlineSpare= 1I:1:4"}},
        // In its second record: a capture shows the spare, which the first
        // logical drive's record holds.
        {"the spare's second record", 14, 2831, ", Array: A, spares \"1I:1:4\"", kRefused,
         ". Already changed: logical drive 1; not changed: logical drive 2 (refused at logical drive 2).", nullptr,
         {"OnlineSpare= 1I:1:4", "LogicalDrive= 3"}, {}},
    };
    UseDrives(false);
    ExpectEachCase(kTwoArrays, cases);
}

// A script with the controller's predictive spare activation: the spare
// mode is written first, and once more among the defaults a first logical
// drive brings.
std::string WithPredictiveSpares(const std::string& script)
{
    const std::string controller = "Controller= SLOT 1\n";
    const std::size_t at = script.find(controller) + controller.size();
    return script.substr(0, at) + "PredictiveSpareActivation= Enable\n" + script.substr(at);
}

TEST_F(FailedWriteRunTest, PredictiveSpareActivationChangesNothingInHowAFailedWriteEndsTheRun)
{
    UseDrives(false);
    const std::string empty = FileText(scenario.machineFile());
    for (const bool predictive : {false, true}) {
        SCOPED_TRACE(predictive ? "with the spare activation" : "without it");
        const std::string script = predictive ? WithPredictiveSpares(kTwoArrays) : std::string(kTwoArrays);
        // The writes after logical drive 1's defaults come two later.
        const std::size_t shift = predictive ? 2 : 0;
        // The spare mode is a controller setting: not written again, it is
        // left, and the defaults have set it back.
        const auto left = [&](int spareLine, int arrayLine) {
            return ": \"ONLINESPARE= 1I:1:4\", line " + std::to_string(spareLine + (predictive ? 1 : 0)) +
                   "; \"ARRAY= B\", line " + std::to_string(arrayLine + (predictive ? 1 : 0)) +
                   (predictive ? "; the controller settings" : "");
        };
        // Logical drive 2's record refused: array A's spares, array B and
        // its logical drive are left, and named.
        scenario.writeMachine(empty);
        FailWrite(9 + shift);
        ScenarioResult result = Run(script);
        EXPECT_EQ(result.file("error.ini"),
                  Line("ERROR", 2838, std::string(" Volume: 2, UNKNOWN ERROR") + kRefusedPlain) +
                      Line("Warning", 4014, left(6, 13)));
        EXPECT_EQ(result.exitStatus, StatusOf(2838));
        std::string capture = Capture();
        EXPECT_TRUE(Contains(CaptureSection(capture, "LogicalDrive= 1"), "\nCaching= Enabled\n")) << capture;
        for (const char* line : {"LogicalDrive= 2", "LogicalDrive= 3", "Array= B", "OnlineSpare= 1I:1:4"}) {
            EXPECT_FALSE(Contains(capture, std::string("\n") + line + "\n")) << line << "\n" << capture;
        }
        // Logical drive 2's cache setting refused: the drive is there, the
        // rest is left.
        scenario.writeMachine(empty);
        FailWrite(10 + shift);
        result = Run(script);
        EXPECT_EQ(result.file("error.ini"),
                  Line("ERROR", 4006,
                       std::string(", Logical Drive = 2. The logical drive was created, but the controller refused its "
                                   "cache setting") +
                           kRefusedPlain) +
                      Line("Warning", 4014, left(6, 13)));
        capture = Capture();
        EXPECT_FALSE(CaptureSection(capture, "LogicalDrive= 2").empty()) << capture;
        EXPECT_FALSE(Contains(capture, "\nArray= B\n")) << capture;
        // Each write of the defaults a first logical drive brings refused in
        // turn: that write is named, and the logical drive keeps its cache.
        for (std::size_t write = predictive ? 4 : 3; write <= 7 + shift; ++write) {
            SCOPED_TRACE("default settings write " + std::to_string(write));
            scenario.writeMachine(empty);
            FailWrite(write);
            result = Run(script);
            EXPECT_TRUE(Contains(result.file("error.ini"),
                                 "refused a write of the default controller settings that follow its first logical drive"))
                << result.file("error.ini");
            capture = Capture();
            EXPECT_TRUE(Contains(CaptureSection(capture, "LogicalDrive= 1"), "\nCaching= Enabled\n")) << capture;
        }
    }
}

TEST_F(FailedWriteRunTest, TheLogicalDrivesOfARepeatKeepTheirCacheWithPredictiveSpareActivation)
{
    UseDrives(false);
    const ScenarioResult result =
        Run(WithPredictiveSpares("Action= Configure\nMethod= Custom\nController= SLOT 1\n"
                                 "Array= A\nDrive= 1I:1:1, 1I:1:2, 1I:1:3\nLogicalDrive= NEXT\nRepeat= 3\nRAID= 5\n"
                                 "Size= 1000\n"));
    EXPECT_FALSE(result.has("error.ini")) << result.file("error.ini");
    EXPECT_EQ(result.exitStatus, 0);
    const std::string capture = Capture();
    for (const char* number : {"1", "2", "3"}) {
        EXPECT_TRUE(Contains(CaptureSection(capture, std::string("LogicalDrive= ") + number), "\nCaching= Enabled\n"))
            << number << "\n" << capture;
    }
}

TEST_F(FailedWriteRunTest, ARepeatCutShortNamesTheVolumesItMadeAndThoseItDidNot)
{
    // Its writes: each volume's record, cache setting and disk signature
    // (0 to 8), then the controller's defaults.
    const char* const script = "Action= Configure\nMethod= Custom\nController= SLOT 1\n"
                               "Array= A\nDrive= 1I:1:1, 1I:1:2, 1I:1:3\nLogicalDrive= NEXT\nRepeat= 3\nRAID= 5\n"
                               "Size= 1000\n";
    const std::vector<CreationCase> cases = {
        {"the first record", 0, 2838, " Volume: 1, UNKNOWN ERROR", kRefusedPlain,
         ". Not made: logical drives 1, 2, 3 (Repeat= 3)", nullptr, {}, {"Array= A"}},
        {"the first volume's cache setting", 1, 4006,
         ", Logical Drive = 1. The logical drive was created, but the controller refused its cache setting",
         kRefusedPlain, std::string(". Made: logical drive 1; not made: logical drives 2, 3 (Repeat= 3)") + kDefaultsLeft,
         nullptr, {"LogicalDrive= 1"}, {"LogicalDrive= 2"}},
        {"the second record", 3, 2838, " Volume: 2, UNKNOWN ERROR", kRefusedPlain,
         std::string(". Made: logical drive 1; not made: logical drives 2, 3 (Repeat= 3)") + kDefaultsLeft, nullptr,
         {"LogicalDrive= 1"}, {"LogicalDrive= 2"}},
        {"the third record", 6, 2838, " Volume: 3, UNKNOWN ERROR", kRefusedPlain,
         std::string(". Made: logical drives 1, 2; not made: logical drive 3 (Repeat= 3)") + kDefaultsLeft, nullptr,
         {"LogicalDrive= 1", "LogicalDrive= 2"}, {"LogicalDrive= 3"}},
    };
    UseDrives(false);
    ExpectEachCase(script, cases);
}

TEST_F(FailedWriteRunTest, ARepeatWhoseLastVolumeFindsNoRoomNamesThatVolume)
{
    UseDrives(false);
    // The controller reports the second volume beyond its drives' end once
    // it is written, so the third finds no room after it.
    json machine = Emulator::loadMachine(scenario.machineFile());
    machine["controllers"][0]["answers"]["0x50/1"] = json::array({WriteTest::DWordPatch(66, 0x30000000u)});
    scenario.writeMachine(machine.dump(2));
    const ScenarioResult result = Run("Action= Configure\nMethod= Custom\nController= SLOT 1\n"
                                      "Array= A\nDrive= 1I:1:1, 1I:1:2, 1I:1:3\nLogicalDrive= NEXT\nRepeat= 3\n"
                                      "RAID= 5\nSize= 1000\n");
    EXPECT_EQ(result.file("error.ini"),
              Line("ERROR", 2838,
                   std::string(" Volume: 3, NOT ALL VOLUMES CREATED. Made: logical drives 1, 2; not made: logical drive "
                               "3 (Repeat= 3)") +
                       kDefaultsLeft));
    EXPECT_EQ(result.exitStatus, StatusOf(2838));
    const std::string capture = Capture();
    EXPECT_FALSE(CaptureSection(capture, "LogicalDrive= 2").empty()) << capture;
    EXPECT_TRUE(CaptureSection(capture, "LogicalDrive= 3").empty()) << capture;
}

TEST_F(FailedWriteRunTest, AnAutomaticConfigurationWhoseWritesFailAfterTheRecordNamesWhatItMade)
{
    UseDrives(false);
    FailWrite(1, false);
    const ScenarioResult result = Run("Action= Configure\nMethod= Auto\nController= SLOT 1\n");
    // This run reports without the controller's context.
    EXPECT_EQ(result.file("error.ini"),
              std::string("ERROR: (3009) Auto Configure failed. The logical drive was created, but the controller "
                          "refused its cache setting") +
                  kRefusedPlain + kDefaultsLeft +
                  ". Made before the failure: Logical Drive 1 of Array A (1I:1:1, 1I:1:2, 1I:1:3, 1I:1:4, 1I:1:5, "
                  "1I:1:6, 1I:1:7; spares 1I:1:8)\n");
    EXPECT_EQ(result.exitStatus, StatusOf(3009));
    const std::string capture = Capture();
    EXPECT_FALSE(CaptureSection(capture, "LogicalDrive= 1").empty()) << capture;
    EXPECT_TRUE(Contains(CaptureSection(capture, "Array= A"), "OnlineSpare= 1I:1:8")) << capture;
    EXPECT_TRUE(Contains(capture, "\nMNPDelay= 0\n")) << capture;
}

struct ChangeCase {
    const char* what;
    const char* script;  // after the array's line
    int code;
    const char* detail;
    const char* rest;
    std::vector<std::pair<const char*, const char*>> held;  // a capture section and a line in it
};

TEST_F(FailedWriteRunTest, AChangeSentPerLogicalDriveAndRefusedAtTheSecondNamesTheOneItChanged)
{
    const char* const halfWay =
        ". Already changed: logical drive 1; not changed: logical drive 2 (refused at logical drive 2).";
    const std::vector<ChangeCase> cases = {
        {"expand", "Drive= 1I:1:1, 1I:1:2, 1I:1:3, 1I:1:4\n", 2830, ", Array: A", halfWay,
         {{"Array= A", "Drive= 1I:1:1, 1I:1:2, 1I:1:3, 1I:1:4"},
          {"Array= A", "Logical Drives Not Contiguous"}}},
        {"migrate", "LogicalDrive= 1\nRAID= 0\n", 2839, ", Logical Drive = 1", halfWay,
         {{"LogicalDrive= 1", "RAID= 0"}, {"LogicalDrive= 2", "RAID= 5"}}},
        {"add a spare", "OnlineSpare= 1I:1:5\n", 2831, ", Array: A", halfWay, {{"Array= A", "OnlineSpare= 1I:1:5"}}},
    };
    UseDrives(true);
    ASSERT_EQ(ErrorsOf(kTwoLogicalDrives), "");
    const std::string configured = FileText(scenario.machineFile());
    for (const ChangeCase& c : cases) {
        SCOPED_TRACE(c.what);
        scenario.writeMachine(configured);
        FailWrite(1);
        const ScenarioResult result = Run(std::string(kReconfigure) + c.script);
        EXPECT_EQ(result.file("error.ini"), Line("ERROR", c.code, std::string(c.detail) + kRefused + c.rest));
        EXPECT_EQ(result.exitStatus, StatusOf(c.code));
        const std::string capture = Capture();
        for (const auto& [header, line] : c.held) {
            EXPECT_TRUE(Contains(CaptureSection(capture, header), line)) << header << ": " << line << "\n" << capture;
        }
    }
}

// The volume identifier a capture shows in a logical drive's section.
std::string IdentifierOf(const std::string& capture, const std::string& number)
{
    const std::string section = CaptureSection(capture, "LogicalDrive= " + number);
    const std::size_t at = section.find("; VolumeUniqueID= ");
    return at == std::string::npos ? std::string() : section.substr(at + 18, section.find('\n', at) - at - 18);
}

TEST_F(FailedWriteRunTest, ARefusedRenumberAndAWriteRefusedAfterARenumberSayWhatTheMachineHolds)
{
    UseDrives(true);
    ASSERT_EQ(ErrorsOf(kTwoLogicalDrives), "");
    const std::string configured = FileText(scenario.machineFile());
    const std::string before = Capture();
    const std::string first = IdentifierOf(before, "1");
    const std::string second = IdentifierOf(before, "2");
    ASSERT_FALSE(first.empty());
    ASSERT_NE(first, second);

    // The later block runs first: its renumber is the first write, and the
    // block of logical drive 1 is left.
    scenario.writeMachine(configured);
    FailWrite(0);
    ScenarioResult result = Run(std::string(kReconfigure) + "LogicalDrive= 1\nCaching= Disabled\n"
                                                           "LogicalDrive= 2\nRenumber= 1\n");
    EXPECT_EQ(result.file("error.ini"),
              Line("ERROR", 3044, std::string(", Logical Drive = 2, Renumber = 1") + kRefused) +
                  Line("Warning", 4014, ": \"LOGICALDRIVE= 1\", line 5"));
    EXPECT_EQ(result.exitStatus, StatusOf(3044));
    EXPECT_EQ(Capture(), before);

    // The renumber made, the shrink after it refused: the error says the
    // drive now has the other number, and a capture shows it there at its
    // old size.
    scenario.writeMachine(configured);
    FailWrite(1);
    result = Run(std::string(kReconfigure) + "LogicalDrive= 2\nRenumber= 1\nShrinkSize= 100\n");
    EXPECT_EQ(result.file("error.ini"),
              Line("ERROR", 2841,
                   std::string(", command \"ATTR_NAME_USEABLE_BLOCKS=204800\"") + kRefused +
                       ". Not changed: logical drive 1 (refused at logical drive 1). Already renumbered: logical "
                       "drive 2 is now logical drive 1."));
    EXPECT_EQ(result.exitStatus, StatusOf(2841));
    const std::string capture = Capture();
    EXPECT_EQ(IdentifierOf(capture, "1"), second) << capture;
    EXPECT_EQ(IdentifierOf(capture, "2"), first) << capture;
    EXPECT_TRUE(Contains(CaptureSection(capture, "LogicalDrive= 1"), "\nSize= 255\n")) << capture;
}

TEST_F(FailedWriteRunTest, AFailedDeleteNamesItsLogicalDriveAndArray)
{
    UseDrives(true);
    ASSERT_EQ(ErrorsOf(kTwoLogicalDrives), "");
    const std::string before = Capture();
    FailWrite(0);
    const ScenarioResult result = Run(std::string(kReconfigure) + "LogicalDrive= 1\nCaching= Disabled\n"
                                                                 "LogicalDrive= 2\nSize= 0\n");
    EXPECT_EQ(result.file("error.ini"),
              Line("ERROR", 3036, std::string(", Logical Drive = 2, Array: A") + kRefused) +
                  Line("Warning", 4014, ": \"LOGICALDRIVE= 1\", line 5"));
    EXPECT_EQ(result.exitStatus, StatusOf(3036));
    EXPECT_EQ(Capture(), before);
}

TEST_F(FailedWriteRunTest, AStepRefusedAfterARenumberNamesTheRenumber)
{
    // The array has no free space: the shrink after the renumber is
    // refused before anything is sent.
    UseDrives(true);
    ASSERT_EQ(ErrorsOf("Action= Configure\nMethod= Custom\nController= SLOT 1\n"
                       "Array= A\nDrive= 1I:1:1, 1I:1:2, 1I:1:3\nLogicalDrive= 1\nRAID= 5\nSize= 100000\n"
                       "LogicalDrive= 2\nRAID= 5\nSize= MAX\n"),
              "");
    const std::string before = Capture();
    const ScenarioResult result =
        Run(std::string(kReconfigure) + "LogicalDrive= 1\nRenumber= 2\nShrinkSize= 50000\n");
    EXPECT_EQ(result.file("error.ini"),
              Line("ERROR", 2841, ", no space available. Already renumbered: logical drive 1 is now logical drive 2."));
    EXPECT_EQ(result.exitStatus, StatusOf(2841));
    const std::string capture = Capture();
    EXPECT_EQ(IdentifierOf(capture, "2"), IdentifierOf(before, "1")) << capture;
    EXPECT_TRUE(Contains(CaptureSection(capture, "LogicalDrive= 2"), "\nSize= 99999\n")) << capture;
}

TEST_F(FailedWriteRunTest, AMoveThatSplitItsArrayNamesTheLabelsTheArraysNowHave)
{
    UseDrives(true);
    ASSERT_EQ(ErrorsOf("Action= Configure\nMethod= Custom\nController= SLOT 1\n"
                       "Array= A\nDrive= 1I:1:1, 1I:1:2\nLogicalDrive= 1\nRAID= 1\nSize= 255\n"
                       "LogicalDrive= 2\nRAID= 1\nSize= 255\nLogicalDrive= 3\nRAID= 1\nSize= 255\n"
                       "Array= B\nDrive= 1I:1:3, 1I:1:6\nLogicalDrive= 4\nRAID= 1\nSize= 255\n"),
              "");
    // Logical drive 1 moves, logical drive 2's write is refused; the later
    // array block runs first, so array B's block is left.
    FailWrite(1);
    const ScenarioResult result = Run("Action= Reconfigure\nMethod= Custom\nController= SLOT 1\n"
                                      "Array= B\nOnlineSpare= 1I:1:7\nArray= A\nDrive= 1I:1:4, 1I:1:5\n");
    EXPECT_EQ(result.file("error.ini"),
              Line("ERROR", 3014,
                   std::string(", Array: A") + kRefused +
                       ". Already changed: logical drive 1; not changed: logical drives 2, 3 (refused at logical "
                       "drive 2). Arrays now: A holds logical drive 1 of what was array A; B holds logical drives 2, 3 "
                       "of what was array A; C is what was array B.") +
                  Line("Warning", 4014, ": \"ARRAY= B\", line 4"));
    EXPECT_EQ(result.exitStatus, StatusOf(3014));
    std::string capture = Capture();
    EXPECT_TRUE(Contains(CaptureSection(capture, "Array= A"), "Drive= 1I:1:4, 1I:1:5")) << capture;
    EXPECT_TRUE(Contains(CaptureSection(capture, "Array= B"), "Drive= 1I:1:1, 1I:1:2")) << capture;
    EXPECT_TRUE(Contains(CaptureSection(capture, "Array= B"), "Logical Drives Not Contiguous")) << capture;
    EXPECT_TRUE(Contains(CaptureSection(capture, "Array= C"), "Drive= 1I:1:3, 1I:1:6")) << capture;
    // The manual's finish: the block not applied, its array named by the
    // label the error gives it now.
    ClearFaults();
    EXPECT_EQ(ErrorsOf(std::string(kReconfigure).replace(std::string(kReconfigure).find("Array= A"), 8, "Array= C") +
                       "OnlineSpare= 1I:1:7\n"),
              "");
    capture = Capture();
    EXPECT_TRUE(Contains(CaptureSection(capture, "Array= C"), "OnlineSpare= 1I:1:7")) << capture;
}

TEST_F(FailedWriteRunTest, TheReadmeFinishesAConfigureRunThatStoppedAfterItsFirstLogicalDrive)
{
    UseDrives(false);
    const std::string empty = FileText(scenario.machineFile());
    ASSERT_EQ(ErrorsOf(kTwoArrays), "");
    const std::string whole = Capture();

    // The cache setting of logical drive 1 refused: the rest of the script
    // is left, and so are the defaults a completed first drive writes, which
    // the error says.
    scenario.writeMachine(empty);
    FailWrite(1);
    ASSERT_TRUE(Contains(ErrorsOf(kTwoArrays), kDefaultsLeft));
    ClearFaults();
    // The blocks still missing, array A named without its drives, the
    // settings a complete first logical drive leaves in the controller
    // block (with the advanced parameters of this controller); then the
    // spare and the cache setting of what exists.
    std::string settings;
    for (const char* name : {"RebuildPriority= ", "ExpandPriority= ", "SurfaceScanMode= ", "SurfaceScanDelay= ",
                             "MNPDelay= ", "IRPEnable= ", "DPOEnable= ", "ElevatorSortEnable= ", "QueueDepth= "}) {
        const std::size_t at = whole.find(std::string("\n") + name);
        ASSERT_NE(at, std::string::npos) << name;
        settings += whole.substr(at + 1, whole.find('\n', at + 1) - at);
    }
    EXPECT_EQ(ErrorsOf("Action= Configure\nMethod= Custom\nController= SLOT 1\n" + settings +
                       "Array= A\nLogicalDrive= 2\nRAID= 5\nSize= 1000\n"
                       "Array= B\nDrive= 1I:1:5, 1I:1:6\nOnlineSpare= 1I:1:7\nLogicalDrive= 3\nRAID= 1\nSize= 1000\n"),
              "");
    EXPECT_EQ(ErrorsOf(std::string(kReconfigure) + "OnlineSpare= 1I:1:4\nLogicalDrive= 1\nCaching= Enabled\n"), "");
    EXPECT_EQ(Capture(), whole);
}

TEST_F(FailedWriteRunTest, TheReadmeFinishesASpareSetThatStoppedBetweenLogicalDrives)
{
    UseDrives(true);
    ASSERT_EQ(ErrorsOf(kTwoLogicalDrives), "");
    FailWrite(1);
    ASSERT_NE(ErrorsOf(std::string(kReconfigure) + "OnlineSpare= 1I:1:5\n"), "");
    ClearFaults();
    // The fifth drive's bit in each logical drive's spare map (record offset
    // 114).
    const auto spareBits = [&] {
        std::vector<int> bits;
        const json machine = Emulator::loadMachine(scenario.machineFile());
        for (const json& logicalDrive : machine["controllers"][0]["arrays"][0]["logicalDrives"]) {
            std::vector<std::uint8_t> record;
            EXPECT_TRUE(Emulator::parseHexBytes(logicalDrive.value("configuration", ""), record));
            bits.push_back(record.size() > 114 ? record[114] & 0x10 : -1);
        }
        return bits;
    };
    ASSERT_EQ(spareBits(), (std::vector<int>{0x10, 0}));
    // The same script again changes nothing: the array already shows the
    // spare. Taking the spares away and setting them again finishes it.
    ASSERT_EQ(ErrorsOf(std::string(kReconfigure) + "OnlineSpare= 1I:1:5\n"), "");
    EXPECT_EQ(spareBits(), (std::vector<int>{0x10, 0}));
    ASSERT_EQ(ErrorsOf(std::string(kReconfigure) + "OnlineSpare= No\n"), "");
    ASSERT_EQ(ErrorsOf(std::string(kReconfigure) + "OnlineSpare= 1I:1:5\n"), "");
    EXPECT_EQ(spareBits(), (std::vector<int>{0x10, 0x10}));
}

} // namespace

}  // namespace FailedWriteScenariosTestFile
