// Input runs of the built program that prepare a controller, apply its
// settings and boot volumes and its host access: what reached the machine,
// what the next capture shows, and every refusal with nothing changed.

#include "input_run_fixture.h"

#include <algorithm>

#include "emulation/machine/kestrel/kestrel_controller.h"

namespace ControllerStepsScenariosTestFile {

using namespace ActioneerTest;

namespace {

const char* const kController = "Controller= SLOT 1\n";

// The hex text holds two digits a byte, so "0100" at offset 40 covers bytes 40 and 41.
json BytePatch(std::size_t offset, const char* hex) { return json{{"offset", offset}, {"hex", hex}}; }

// The default controller (one array, one logical drive) with a battery-backed
// cache in use, VOD, predictive spare rebuild and the clear command; the SAS
// generation also reports the drives' write cache.
void Featured(json& c, bool sas)
{
    c["sas"] = sas;
    c["answers"]["0x11"] = json::array({DWordPatch(184, (1u << 9) | (sas ? 0x10000000u : 0u)),
                                        DWordPatch(268, kPredictiveSpareRebuildSupported),
                                        BytePatch(118, "04"), DWordPatch(286, 0x08)});
    c["answers"]["0xC1"] = json::array({BytePatch(32, "01"), BytePatch(40, "0100")});
}

void Featured(json& c) { Featured(c, false); }

// Each test installs a machine with UseController(), runs scripts against it with RunWith() and
// then reads error.ini, a new capture, the machine's JSON or its command log. RunWith() does not
// install the machine again, so a later run starts from what the earlier one left.
class ControllerStepsTest : public InputRunTest {
protected:
    // Must run before Error() or Warning() is used, even to fill a table of cases, because it
    // fetches the model name they put into the expected text. An empty change keeps the default
    // controller.
    void UseController(const std::function<void(json& controller)>& change, bool logged = true)
    {
        Use([&](json& machine) {
            if (change) {
                change(machine["controllers"][0]);
            }
        }, logged);
        std::string uniqueId;
        FirstController(uniqueId, model);
        Release();
    }

    ScenarioResult RunWith(const std::string& lines, std::vector<std::string> options = {})
    {
        scenario.writeFile("in.ini", std::string(kHead) + kController + lines);
        options.insert(options.begin(), {"-i", "in.ini"});
        // Emptied before the run, so that error.ini holds this run's entries alone and can be
        // compared as a whole.
        scenario.writeFile("error.ini", "");
        return scenario.run(options);
    }

    // Builds one whole error.ini entry, with the tab, the controller and the line end. The detail
    // follows the table's message with nothing between, so callers bring their own ". " or ", ".
    // Two entries are expected by adding two results.
    std::string Entry(bool error, int code, const std::string& detail)
    {
        ErrorReporter table(Common::string((machine_.folder() + "/unused.ini").c_str()));
        return std::string(error ? "ERROR: (" : "Warning: (") + std::to_string(code) + ") " +
               table.messageFor(code).c_str() + detail + "\tController ZX " + model + ", SLOT 1\n";
    }
    std::string Error(int code, const std::string& detail) { return Entry(true, code, detail); }
    std::string Warning(int code, const std::string& detail) { return Entry(false, code, detail); }

    // Runs a capture on the scenario's machine as the last run left it. A missing output file
    // fails the test and shows the program's error output, but the test goes on.
    std::string Capture()
    {
        const ScenarioResult run = scenario.run({"-c"});
        EXPECT_TRUE(run.has("zrnoutput.ini")) << run.standardError;
        return run.file("zrnoutput.ini");
    }

    // The scenario's machine as it is now; its command log then starts anew.
    json Machine()
    {
        ScenarioWrites();
        json machine = ReadMachine();
        // The caller gets the machine with its old log, while the scenario gets a copy with the
        // log emptied. Read WriteCommands() or SentData() before calling this when the last run's
        // commands matter; call it between two runs to see the second one's alone.
        json fresh = machine;
        if (fresh.contains("commandLog")) {
            fresh["commandLog"] = json::array();
        }
        scenario.writeMachine(fresh.dump());
        return machine;
    }

    // The BMIC write commands in the scenario machine's log.
    std::vector<int> WriteCommands()
    {
        ScenarioWrites();
        std::vector<int> commands;
        // Reads from the start of the log, so the result covers all runs since the machine was
        // installed or Machine() last emptied the log.
        for (const Bmic& request : WritesSince(0)) {
            commands.push_back(request.command);
        }
        return commands;
    }

    // The data sent with the last BMIC write of that command.
    std::vector<std::uint8_t> SentData(int command)
    {
        ScenarioWrites();
        std::vector<std::uint8_t> data;
        const json log = ReadMachine()["commandLog"];
        for (const json& entry : log) {
            const std::string input = entry.value("input", "");
            // The log input is hex text, two characters a byte, hence the doubled offsets: byte 40
            // is at character 80, the command in byte 46 at 92 and the data from byte 148 at 296.
            // The size check comes first because substr() throws on a start past the end.
            if (input.size() >= 2 * 148 && input.substr(2 * 40, 2) == "27" &&
                std::stoi(input.substr(2 * 46, 2), nullptr, 16) == command) {
                // Emptied at each match, so the last matching write wins; with no match the result
                // is empty.
                data.clear();
                Emulator::parseHexBytes(input.substr(2 * 148), data);
            }
        }
        return data;
    }

    // A controller without a "parameters" entry gives an empty vector, which is why tests assert
    // the size of 512 before they index into the block.
    std::vector<std::uint8_t> Parameters(const json& controller)
    {
        std::vector<std::uint8_t> bytes;
        Emulator::parseHexBytes(controller.value("parameters", ""), bytes);
        return bytes;
    }

    std::string model;
};

// The newline is part of the search, so the value must end where the expected one does:
// "WriteCache= 2" is not found in "WriteCache= 25".
bool Has(const std::string& text, const std::string& line) { return text.find(line + "\n") != std::string::npos; }

TEST_F(ControllerStepsTest, SettingsReachTheControllerAndTheNextCapture)
{
    UseController([](json& c) { Featured(c, true); });
    ScenarioResult result = RunWith("RebuildPriority= Low\nExpandPriority= High\nDriveWriteCache= Enable\n"
                                    "WriteCache= 25\nSurfaceScanMode= High\nMNPDelay= 120\nElevatorSortEnable= No\n"
                                    "QueueDepth= 16\n");
    EXPECT_EQ(result.file("error.ini"), "");
    EXPECT_EQ(result.exitStatus, 0);
    std::string capture = Capture();
    // Captured words differ from script words: Enable comes back as Enabled and No as Disabled.
    // ReadCache= is not in the script; it is the rest of the ratio, 100 - 25 = 75.
    for (const char* line : {"RebuildPriority= Low", "ExpandPriority= High", "DriveWriteCache= Enabled",
                             "ReadCache= 75", "WriteCache= 25", "SurfaceScanMode= High", "MNPDelay= 120",
                             "ElevatorSortEnable= Disabled", "QueueDepth= 16"}) {
        EXPECT_TRUE(Has(capture, line)) << line << "\n" << capture;
    }

    result = RunWith("SurfaceScanMode= Idle\nSurfaceScanDelay= 5\n");
    EXPECT_EQ(result.file("error.ini"), "");
    capture = Capture();
    EXPECT_TRUE(Has(capture, "SurfaceScanMode= Idle")) << capture;
    EXPECT_TRUE(Has(capture, "SurfaceScanDelay= 5")) << capture;

    // The spare activation mode is one bit of the parameter block.
    const std::vector<std::uint8_t> before = Parameters(Machine()["controllers"][0]);
    ASSERT_EQ(before.size(), 512u);
    result = RunWith("PredictiveSpareActivation= Enable\n");
    EXPECT_EQ(result.file("error.ini"), "");
    std::vector<std::uint8_t> expected = before;
    // 0x80 is bit 7 of byte 125. The whole block is compared below, so a change of another byte
    // fails the test as well.
    expected[125] |= 0x80;
    // If the bit were already set, the comparison below would pass without the setting having done
    // anything.
    ASSERT_NE(expected, before);
    EXPECT_EQ(Parameters(Machine()["controllers"][0]), expected);

    result = RunWith("CacheState= FlushDisable\n");
    EXPECT_EQ(result.file("error.ini"), "");
    const std::vector<std::uint8_t> sent = SentData(0xC2);
    // Two bytes are read next, low byte first: 01 00 gives 1.
    ASSERT_GE(sent.size(), 2u);
    EXPECT_EQ(sent[0] | sent[1] << 8, 1) << "wDisableFlag";
}

TEST_F(ControllerStepsTest, BadValuesChangeNothing)
{
    struct Case {
        // false takes the arrays away, which turns a valid RebuildPriority= into warning 4003
        // instead of a setting.
        bool configured;
        const char* lines;
        std::string expected;
    };
    UseController([](json& c) { Featured(c); });
    // The bad numbers each break one rule: 105 is a multiple of 5 but over 100, while 33 and 7 are
    // in range but no multiples. SurfaceScanMode= Idle without a delay gives two entries, the
    // missing command and then 3002.
    const std::vector<Case> cases = {
        {true, "ReadCache= 33\n",
         Error(3000, ". Value \"33\" is not a valid Read Cache setting. Must be a multiple of 5. "
                     "Line 4: ReadCache= takes a multiple of 5 from 0 to 100.")},
        {true, "WriteCache= 105\n",
         Error(3000, ". Value \"105\" is not a valid Write Cache setting. Cannot exceed 100. "
                     "Line 4: WriteCache= takes a multiple of 5 from 0 to 100.")},
        {true, "WriteCache= 7\n",
         Error(3000, ". Value \"7\" is not a valid Write Cache setting. Must be a multiple of 5. "
                     "Line 4: WriteCache= takes a multiple of 5 from 0 to 100.")},
        {true, "SurfaceScanMode= Idle\n", Error(2857, "Command missing") + Error(3002, "")},
        {false, "RebuildPriority= High\n", Warning(4003, ", Controller= \"SLOT 1\"")},
    };
    for (const Case& c : cases) {
        UseController([&](json& controller) {
            Featured(controller);
            if (!c.configured) {
                controller["arrays"] = json::array();
            }
        });
        const ScenarioResult result = RunWith(c.lines);
        EXPECT_EQ(result.file("error.ini"), c.expected) << c.lines;
        EXPECT_EQ(WriteCommands(), std::vector<int>()) << c.lines;
    }
}

// ReadCache= and WriteCache= set one ratio: a pair that does not add up to
// 100 is set as the later of the two says, and the run says what it set.
TEST_F(ControllerStepsTest, ACachePairThatDoesNotAddUpTo100IsToldWhatWasSet)
{
    struct Case {
        const char* lines;
        const char* warning;  // nullptr: none
        const char* read;
        const char* write;
    };
    const Case cases[] = {
        {"ReadCache= 30\nWriteCache= 30\n",
         ", line 5: ReadCache= 30 and WriteCache= 30 do not add up to 100. The cache is set to 70% read and 30% "
         "write, as WriteCache= says.",
         "70", "30"},
        {"WriteCache= 30\nReadCache= 30\n",
         ", line 5: ReadCache= 30 and WriteCache= 30 do not add up to 100. The cache is set to 30% read and 70% "
         "write, as ReadCache= says.",
         "30", "70"},
        {"ReadCache= 40\nWriteCache= 60\n", nullptr, "40", "60"},
    };
    for (const Case& c : cases) {
        UseController([](json& controller) { Featured(controller); });
        const ScenarioResult result = RunWith(c.lines);
        EXPECT_EQ(result.file("error.ini"), c.warning == nullptr ? std::string() : Warning(3000, c.warning))
            << c.lines;
        EXPECT_EQ(result.exitStatus, 0) << c.lines;
        const std::string capture = Capture();
        EXPECT_TRUE(Has(capture, std::string("ReadCache= ") + c.read)) << c.lines << capture;
        EXPECT_TRUE(Has(capture, std::string("WriteCache= ") + c.write)) << c.lines << capture;
    }
}

TEST_F(ControllerStepsTest, AMasterKeyWithoutASetUpIsPassedOverAndConfigureNeverRekeys)
{
    // The controller does not encrypt: the master key is a change of a set-up
    // that never ran, so the run goes on without it.
    UseController([](json& c) { Featured(c); });
    ScenarioResult result = RunWith("EncryptionMasterKey= Zx9SecretWord\nArray= A\nDrive= 1:5\n", {"-reset"});
    EXPECT_EQ(result.file("error.ini"), "");
    // Taken before Machine() is called below, which empties the log.
    const std::vector<int> writes = WriteCommands();
    EXPECT_EQ(std::count(writes.begin(), writes.end(), 0x1E), 0);
    EXPECT_EQ(Machine()["controllers"][0]["arrays"].size(), 0u);  // the -reset clear ran (an array without a logical drive is not kept)
    EXPECT_EQ(Machine().dump().find("Zx9SecretWord"), std::string::npos);
    EXPECT_EQ(result.standardOutput.find("Zx9SecretWord"), std::string::npos);

    // A Configure run never rekeys: it says so and goes on.
    UseController([](json& c) { Featured(c); });
    result = RunWith("EncryptionRekeyController= Yes\nRebuildPriority= Low\n");
    EXPECT_EQ(result.file("error.ini"), Warning(4011, ""));
    EXPECT_TRUE(Has(Capture(), "RebuildPriority= Low"));
}

TEST_F(ControllerStepsTest, ClearingTheConfiguration)
{
    // Yes, with array blocks: only the script's arrays are left.
    UseController([](json& c) { Featured(c); }, false);
    // The script both clears and builds, so the clear has to come first; otherwise the new Array A
    // would be lost too.
    const ScenarioResult result = RunWith("ClearConfigurationWithDataLoss= Yes\nArray= A\nDrive= 1:6, 1:7\n"
                                          "LogicalDrive= 1\nRAID= 1\nSize= 255\n");
    EXPECT_EQ(result.file("error.ini"), "");
    const std::string capture = Capture();
    // Comparing the full list of lines, not searching for one, is what proves that no earlier
    // array is left.
    EXPECT_EQ(LinesStarting(capture, "Array= "), std::vector<std::string>{"Array= A"}) << capture;
    EXPECT_EQ(LinesStarting(capture, "Drive= "), std::vector<std::string>{"Drive= 1:6, 1:7"}) << capture;
}

TEST_F(ControllerStepsTest, ClearingRefusedAndForced)
{
    // No clears nothing.
    UseController([](json& c) { Featured(c); });
    const json kept = Machine()["controllers"][0]["arrays"];
    ScenarioResult result = RunWith("ClearConfigurationWithDataLoss= No\n");
    EXPECT_EQ(result.file("error.ini"), "");
    EXPECT_EQ(Machine()["controllers"][0]["arrays"], kept);

    // A logical drive the system uses keeps the configuration, unless forced.
    const auto mounted = [](json& c) {
        Featured(c);
        c["arrays"][0]["logicalDrives"][0]["volumes"] =
            json::array({{{"start", 1048576}, {"length", 1048576}, {"mountPoints", {"E:\\"}}}});
    };
    UseController(mounted);
    result = RunWith("ClearConfigurationWithDataLoss= Yes\n");
    EXPECT_EQ(result.file("error.ini"), Error(3002, ". Clear Configuration Failed.    HAS MOUNTED VOLUMES."));
    // The refused run may send other writes; these two commands must not be among them.
    for (int command : WriteCommands()) {
        EXPECT_NE(command, 0x6E);
        EXPECT_NE(command, 0x51);
    }
    EXPECT_EQ(Machine()["controllers"][0]["arrays"].size(), 1u);

    // There is no UseController() in between: the volume is still mounted, and the configuration
    // that Yes left alone goes with Forced.
    result = RunWith("ClearConfigurationWithDataLoss= Forced\n");
    EXPECT_EQ(result.file("error.ini"), "");
    EXPECT_EQ(Machine()["controllers"][0]["arrays"].size(), 0u);
}

TEST_F(ControllerStepsTest, TheResetOptionClearsAMountedConfiguration)
{
    UseController([](json& c) {
        Featured(c);
        c["arrays"][0]["logicalDrives"][0]["volumes"] =
            json::array({{{"start", 1048576}, {"length", 1048576}, {"mountPoints", {"E:\\"}}}});
    });
    // The script has no setting after the controller line; the option alone clears, and a mounted
    // volume does not stop it as it stops Yes.
    const ScenarioResult result = RunWith("", {"-reset"});
    EXPECT_EQ(result.file("error.ini"), "");
    EXPECT_EQ(Machine()["controllers"][0]["arrays"].size(), 0u);
}

TEST_F(ControllerStepsTest, BootVolumes)
{
    // The SAS generation keeps boot volumes; a secondary one is set.
    const auto boot = [](json& c) {
        Featured(c, true);
        c["answers"]["0x64"] =
            json::array({BytePatch(125, "80"), BytePatch(172, "00112233445566778899AABBCCDDEEFF")});
    };
    UseController(boot);
    ScenarioResult result = RunWith("BootVolumePrimary= 1\n");
    EXPECT_EQ(result.file("error.ini"), Error(3002, ", Unable to Set the Boot Volume:   NOT OFFLINE"));
    EXPECT_EQ(WriteCommands(), std::vector<int>());

    // The same controller accepts boot volume changes once -offline is given.
    result = RunWith("BootVolumeSecondary= 1\n", {"-offline"});
    EXPECT_EQ(result.file("error.ini"), "");
    EXPECT_TRUE(Has(Capture(), "BootVolumeSecondary= 1"));

    result = RunWith("BootVolumePrimary= None\n", {"-offline"});
    EXPECT_EQ(result.file("error.ini"), "");
    // Machine() also empties the log here, so the check after the last run sees no writes of the
    // two accepted ones.
    const std::vector<std::uint8_t> kept = Parameters(Machine()["controllers"][0]);
    ASSERT_EQ(kept.size(), 512u);
    // None is stored as 16 zero bytes, at 156 to 171.
    EXPECT_EQ(std::vector<std::uint8_t>(kept.begin() + 156, kept.begin() + 172), std::vector<std::uint8_t>(16, 0));

    // The default controller has one logical drive, so 9 names none; being offline does not help.
    result = RunWith("BootVolumePrimary= 9\n", {"-offline"});
    EXPECT_EQ(result.file("error.ini"),
              Error(3002, ", Unable to set the Primary Boot Volume, Invalid target \"9\""));
    EXPECT_EQ(WriteCommands(), std::vector<int>());
}

TEST_F(ControllerStepsTest, HbaModeAndRightPhysAreOnlyReported)
{
    UseController([](json& c) {
        // Bits 9 and 25 make 0x02000200. The Featured() controller further down lacks bit 25 and
        // gets "is not supported" where this one gets "has failed".
        c["answers"]["0x11"] = json::array({DWordPatch(184, (1u << 9) | (1u << 25))});
        c["answers"]["0x64"] = json::array({BytePatch(123, "41")});
    });
    ScenarioResult result = RunWith("HBAMode= Enable\nRebuildPriority= Low\n");
    EXPECT_EQ(result.file("error.ini"),
              Warning(3001, " Line = 4. The HBAMODE command has failed.  Command \"HBAMODE\" is not available."));
    json controller = Machine()["controllers"][0];
    const std::vector<std::uint8_t> kept = Parameters(controller);
    ASSERT_EQ(kept.size(), 512u) << "the settings pass still ran";
    // The block being there shows that RebuildPriority= was handled after the warning. Byte 123
    // must still be the 0x41 the controller answered with, so HBAMode= did not change it.
    EXPECT_EQ(kept[123], 0x41);

    UseController([](json& c) { Featured(c); });
    result = RunWith("HBAMode= Enable\nRightPhys= Enable\n");
    EXPECT_EQ(result.file("error.ini"), Warning(3001, " Line = 4. The HBAMODE command is not supported.") +
                                            Warning(3001, " Line = 5. The RIGHTPHYS command is not supported."));
    EXPECT_EQ(WriteCommands(), std::vector<int>());
}

TEST_F(ControllerStepsTest, ControllerHostAccessOnALocalController)
{
    struct Case {
        const char* lines;
        std::string expected;
    };
    // One machine serves all the cases, since none may change it. The log is not emptied between
    // them, so a write in an early case would fail the later ones too.
    UseController([](json& c) { Featured(c); });
    const std::vector<Case> cases = {
        {"ChassisName= Rack 1\n", Error(2850, "") + Error(3002, "")},
        {"PreferredPathMode= Auto\n", Error(3002, " Command \"PREFERREDPATHMODE\" is not available.")},
        {"SSPState= Enable\n", Error(2064, "") + Error(3002, "")},
    };
    for (const Case& c : cases) {
        const ScenarioResult result = RunWith(c.lines);
        EXPECT_EQ(result.file("error.ini"), c.expected) << c.lines;
        EXPECT_EQ(WriteCommands(), std::vector<int>()) << c.lines;
    }
}

TEST_F(ControllerStepsTest, InitiatorBlocksOnALocalController)
{
    struct Case {
        const char* lines;
        std::string expected;
    };
    UseController([](json& c) { Featured(c); });
    // All three use the same adapter id. The name is checked before the adapter is looked for: the
    // semicolon gives a syntax error, while "host 1", whose blank is allowed, gets as far as the
    // adapter and fails there.
    const std::vector<Case> cases = {
        {"HBA_WW_ID= 5000000000000A01\nConnectionName= host;1\n",
         Error(3021, "Syntax error at ';' is not a valid connectionname character.")},
        {"HBA_WW_ID= 5000000000000A01\nConnectionName= host 1\n", Error(2854, ". Adapter not found")},
        {"HBA_WW_ID= 5000000000000A01\nHostMode= Windows\n", Error(3024, ". Adapter: 5000000000000A01")},
    };
    for (const Case& c : cases) {
        const ScenarioResult result = RunWith(c.lines);
        EXPECT_EQ(result.file("error.ini"), c.expected) << c.lines;
        EXPECT_EQ(WriteCommands(), std::vector<int>()) << c.lines;
    }
}

} // namespace

}  // namespace ControllerStepsScenariosTestFile
