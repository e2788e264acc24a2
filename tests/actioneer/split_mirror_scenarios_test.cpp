// A Reconfigure script's SplitMirror on emulated machines: the split with
// backup and the re-mirror run by the built program, what the next capture
// shows, and the refusals, which name the reason and write nothing.

#include "input_run_fixture.h"

#include <cstdio>

#include "frontend/script/error_reporter.h"

namespace SplitMirrorScenariosTestFile {

using namespace ActioneerTest;

namespace {

// Ends with a newline, because Reconfigure appends the array block straight after it.
const char* const kReconfigure = "Action= Reconfigure\nMethod= Custom\nController= SLOT 1\n";

bool Has(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// Each test first calls Configured to build the machine and its array, then Reconfigure, and then
// judges the result by the error file, a capture or the stored arrays. Runs share one work folder,
// so an error file has to be removed before the next run.
class SplitMirrorRunTest : public InputRunTest {
protected:
    // A SAS controller of four drives that splits mirrors online and rolls
    // them back, configured by the Configure block given; `logged`: the
    // runs after it keep a command log (each logged request saves the whole
    // machine, which long runs cannot afford).
    void Configured(const std::string& block, bool logged = true)
    {
        Use(
            [](json& machine) {
                json& c = machine["controllers"][0];
                c["slot"] = 1;
                c["serialNumber"] = "ZRNSM1";
                c["sas"] = true;
                c["arrays"] = json::array();
                json drives = json::array();
                // Bays 1 to 4 get serial numbers ZRNSM101 to ZRNSM104, so each drive can be told
                // apart.
                for (int bay = 1; bay <= 4; ++bay) {
                    drives.push_back(json{{"bay", bay}, {"serialNumber", "ZRNSM" + std::to_string(100 + bay)},
                                          {"blocks", 585937500}});
                }
                c["physicalDrives"] = drives;
                c["mirrorGroupInfo"] = true;
                // Feature bytes 0 (split mirrors), 4 (online) and 5 (n-way);
                // bit 22 of the flags at 268: roll back.
                c["answers"]["0x11"] = json::array({DWordPatch(184, (1u << 9) | 0x10000000u),
                                                    json{{"offset", 118}, {"hex", "400000004001"}},
                                                    DWordPatch(268, 1u << 22)});
                // c refers into the very list being replaced, so json(c) copies the edited
                // controller before the assignment. The machine is left with this one controller.
                machine["controllers"] = json::array({json(c)});
            },
            false);
        // Read once per test object; a second Configured in the same test keeps the value.
        if (model.empty()) {
            std::string uniqueId;
            FirstController(uniqueId, model);
            Release();
        }
        const std::string machine = scenario.machineFile();
        // Cuts the path at its last "/machine/" to reach the sibling work folder. An error file
        // left by an earlier run would otherwise fail the check below.
        std::remove((machine.substr(0, machine.rfind("/machine/")) + "/work/error.ini").c_str());
        const ScenarioResult made = Run(std::string("Action= Configure\nMethod= Custom\nController= SLOT 1\n") + block);
        ASSERT_FALSE(made.has("error.ini")) << made.file("error.ini");
        if (logged) {
            // The empty log goes in after the Configure run, so that run's own writes are not
            // counted against the Reconfigure run that follows.
            ChangeScenarioMachine([](json& machine) { machine["commandLog"] = json::array(); });
        }
    }

    // Loads the whole machine, applies the change and writes it all back. The temporary stream
    // closes at the end of its statement, so the next run reads a complete file.
    void ChangeScenarioMachine(const std::function<void(json&)>& change)
    {
        json machine = Emulator::loadMachine(scenario.machineFile());
        change(machine);
        std::ofstream(scenario.machineFile()) << machine.dump();
    }

    // The arrays as text, so that two moments can be compared with one string comparison.
    std::string Arrays() { return Emulator::loadMachine(scenario.machineFile())["controllers"][0]["arrays"].dump(); }

    // ScenarioWrites is called for its effect, as its result is dropped; the count then starts
    // from position 0.
    std::size_t WritesReceived()
    {
        ScenarioWrites();
        return WritesSince(0).size();
    }

    // Removes the previous error file first, so that one found afterwards belongs to this run.
    ScenarioResult Reconfigure(const std::string& blocks)
    {
        const std::string machine = scenario.machineFile();
        const std::string root = machine.substr(0, machine.rfind("/machine/"));
        std::remove((root + "/work/error.ini").c_str());
        return Run(std::string(kReconfigure) + blocks);
    }

    std::string Capture()
    {
        const ScenarioResult run = scenario.run({"-c"});
        EXPECT_TRUE(run.has("zrnoutput.ini")) << run.standardError;
        return run.file("zrnoutput.ini");
    }

    // Builds the complete expected error file. The message wording comes from the reporter's own
    // table, so a test fixes only the code, the detail and the controller line. Configured must
    // have run before, or the model is blank.
    std::string Error(int code, const std::string& detail)
    {
        ErrorReporter table(Common::string((machine_.folder() + "/unused.ini").c_str()));
        return "ERROR: (" + std::to_string(code) + ") " + table.messageFor(code).c_str() + detail +
               "\tController ZX " + model + ", SLOT 1\n";
    }

    std::string model;
};

TEST_F(SplitMirrorRunTest, ASplitWithBackupAndItsReMirror)
{
    Configured("Array= A\nDrive= 1I:1:1, 1I:1:2\nLogicalDrive= 1\nRAID= 1\nSize= 255\n", false);
    ScenarioResult result = Reconfigure("Array= A\nSplitMirror= SPLITWITHBACKUP\n");
    EXPECT_FALSE(result.has("error.ini")) << result.file("error.ini");
    EXPECT_EQ(result.exitStatus, 0);
    std::string capture = Capture();
    EXPECT_TRUE(Has(capture, "Array= A\n")) << capture;
    EXPECT_TRUE(Has(capture, "Array= B\n")) << capture;
    // The newline right after the bay matters: an array still holding both drives would print
    // "1I:1:1, 1I:1:2" and not match.
    EXPECT_TRUE(Has(capture, "Drive= 1I:1:1\n")) << capture;
    EXPECT_TRUE(Has(capture, "Drive= 1I:1:2\n")) << capture;

    result = Reconfigure("Array= A\nSplitMirror= REMIRROR\n");
    EXPECT_FALSE(result.has("error.ini")) << result.file("error.ini");
    EXPECT_EQ(result.exitStatus, 0);
    capture = Capture();
    EXPECT_TRUE(Has(capture, "Drive= 1I:1:1, 1I:1:2\n")) << capture;
    EXPECT_FALSE(Has(capture, "Array= B\n")) << capture;
    EXPECT_TRUE(Has(capture, "RAID= 1\n")) << capture;
}

TEST_F(SplitMirrorRunTest, ArraysThatCannotTakeTheActionAreRefusedUntouched)
{
    struct Case {
        const char* configure;
        const char* reconfigure;
        const char* detail;
    };
    // A three-drive RAID 5 array cannot be split and a RAID 0 array cannot be re-mirrored. Both
    // give code 3038 and differ only in the detail that follows the message.
    const Case cases[] = {
        {"Array= A\nDrive= 1I:1:1, 1I:1:2, 1I:1:3\nLogicalDrive= 1\nRAID= 5\nSize= 255\n",
         "Array= A\nSplitMirror= SPLITWITHBACKUP\n", "  LOGICAL DRIVE NOT RAID 1 OR RAID 10"},
        {"Array= A\nDrive= 1I:1:1, 1I:1:2\nLogicalDrive= 1\nRAID= 0\nSize= 255\n", "Array= A\nSplitMirror= REMIRROR\n",
         ":  UNSUPPORTED FOR THIS DRIVE TYPE,"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reconfigure);
        Configured(c.configure);
        // Taken after the Configure run, so it already holds the array that must survive the
        // refusal.
        const std::string before = Arrays();
        const ScenarioResult result = Reconfigure(c.reconfigure);
        EXPECT_EQ(result.file("error.ini"), Error(3038, c.detail));
        EXPECT_EQ(result.exitStatus, StatusOf(3038));
        // The count also catches a write that happens to leave the arrays as they were, which the
        // comparison below would miss.
        EXPECT_EQ(WritesReceived(), 0u);
        EXPECT_EQ(Arrays(), before);
    }
}

} // namespace

}  // namespace SplitMirrorScenariosTestFile
