/*
 * Runs the scripting front end as a whole through Scenario objects and checks what its user would
 * see: standard output, standard error, the exit status and the files left in the working folder.
 * A test writes the scripts or the machine file it needs, then calls run(), or start(), feed() and
 * wait() where the program has to be watched while it waits, and examines the ScenarioResult.
 * runCases() plays tables of runs, and captureOf() turns the machine's state into text so that two
 * moments can be compared. The instance tests hold a named mutex in this process while the program
 * runs.
 */
#include "scenario.h"

#include "emulation/win32/win32.h"

#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <string>
#include <thread>
#include <sys/stat.h>
#include <unistd.h>

namespace FrontEndScenariosTestFile {

namespace {

// Compared for equality with the whole standard output, so one changed tab, space or line end in
// the program's text fails the usage tests.
const char* const usageText =
    "usage: ( [-c filename] | [ -i filename] ) [-e filename ] [-internal | -external] [ -reset ]\n"
    "\t-c \tCaptures configuration to filename. Default output file is zrnoutput.ini\n"
    "\t-i \tCreates configuration from filename. Default input file is zrninput.ini\n"
    "\t-e \tSets the error filename. Default error file is error.ini\n"
    "\t-internal \tRestricts operations to internal controllers\n"
    "\t-external \tRestricts operations to external controllers\n"
    "\t-reset \tResets the controller configuration before applying a new one. Used with -i option\n";

// The space before the final line end is part of the expected text, since the error file is
// compared for equality.
const char* const instanceMessage =
    "ERROR: (3027) Another instance of ZRN is already running (possibly a service). Please terminate the ZRN "
    "application before running the ZRN scripting. \n";

const char* const adminMessage = "ERROR: (3026) You need to have administrator rights to continue.\n";

// The process exit status keeps the code's low 8 bits only.
int statusOf(int code) {
    // For example, 2867 is 11 * 256 + 51, so that run ends with status 51, while 2817 ends with 1.
    // Different codes can share a status, which is why tests that expect an error also check its
    // text.
    return code & 0xFF;
}

TEST(FrontEndScenarios, UsageTextForMissingOrConflictingOptions) {
    // The first entry is a run with no options at all. Others ask for two things that exclude each
    // other, give -reset with no script to go with it, or hold something that is not an option.
    const std::vector<std::vector<std::string>> cases = {
        {}, {"-i", "a", "-c", "b"}, {"-i", "a", "-internal", "-external"}, {"-reset"}, {"-i-with-reset"}, {"-x"},
        {"-i", "in.ini", "stray.ini"}, {"-C", "x", "-I", "y"},
    };
    for (const auto& arguments : cases) {
        // A new Scenario for each list, so that the check for no files below cannot see what an
        // earlier list left behind.
        Scenario scenario;
        const ScenarioResult result = scenario.run(arguments);
        const std::string label = ::testing::PrintToString(arguments);
        EXPECT_EQ(result.standardOutput, usageText) << label;
        // Showing the usage does not count as an error: the status is 0 and no error file is
        // written, even for conflicting options.
        EXPECT_EQ(result.exitStatus, 0) << label;
        EXPECT_TRUE(result.files.empty()) << label;
    }
}

TEST(FrontEndScenarios, UsageWaitsForOneCharacter) {
    Scenario scenario;
    // start() instead of run(), because the test has to look at the program between its output and
    // its exit.
    scenario.start({});
    // A guard against a hang only.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(600);
    // The whole text is compared, so output that has arrived in part keeps the loop going. Passing
    // the deadline only leaves the loop; the comparison at the end of the test then reports the
    // wrong text.
    while (scenario.outputSoFar() != usageText && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Gives a program that does not wait the time to exit. Without this pause, running() could
    // still be true in the moment between the last write and the exit, and the test would pass by
    // luck.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(scenario.running());
    // No line end follows the character, so the wait has to be for one character and not for a
    // full line.
    scenario.feed("x");
    const ScenarioResult result = scenario.wait();
    EXPECT_EQ(result.exitStatus, 0);
    // Compared again after the exit, so anything printed once the character was taken would fail
    // here.
    EXPECT_EQ(result.standardOutput, usageText);
}

struct RunCase {
    const char* name;
    std::vector<std::string> arguments;
    std::map<std::string, std::string> files;  // written before the run
    // Needed even when no error file is expected, as runCases() then checks that this very name is
    // absent.
    const char* errorFileName;
    const char* errorFile;  // nullptr: no error file at all
    // The full error number as it appears in the error text, or 0 for a run without errors;
    // runCases() reduces it with statusOf().
    int code;
};

// Plays each row in its own Scenario: scripts first, then the run, then the error file, status,
// output and file count. The checks are EXPECT ones, so a failing row does not stop the rows after
// it, and c.name in the message tells which row it was.
void runCases(const std::vector<RunCase>& cases) {
    for (const RunCase& c : cases) {
        Scenario scenario;
        for (const auto& file : c.files) {
            scenario.writeFile(file.first, file.second);
        }
        const ScenarioResult result = scenario.run(c.arguments);
        // nullptr asks for the file to be absent, which is a stronger demand than an empty text.
        if (c.errorFile == nullptr) {
            EXPECT_FALSE(result.has(c.errorFileName)) << c.name << ": " << result.file(c.errorFileName);
        } else {
            EXPECT_EQ(result.file(c.errorFileName), c.errorFile) << c.name;
        }
        EXPECT_EQ(result.exitStatus, statusOf(c.code)) << c.name;
        EXPECT_EQ(result.standardOutput, "") << c.name;
        // Nothing but the scripts, the error file and, for an input run that
        // got past the reader, its "output.txt" capture is left behind.
        EXPECT_EQ(result.files.size(),
                  c.files.size() + (c.errorFile != nullptr ? 1 : 0) + (result.has("output.txt") ? 1 : 0))
            << c.name;
    }
}

TEST(FrontEndScenarios, OptionAndRunErrors) {
    // The first and fourth rows belong together: a script that cannot be opened is reported in
    // error.ini although -e names another file, while a refused capture is reported in the file -e
    // names. The last row is the one success, and its nullptr requires that error.ini does not
    // exist.
    runCases({
        {"missing input file goes to error.ini whatever -e says", {"-i", "missing.ini", "-e", "other.txt"}, {},
         "error.ini", "ERROR: (2867) Failure opening input file, File: missing.ini\n", 2867},
        {"-i followed by an option takes the default name", {"-i", "-e", "mine.txt"}, {}, "error.ini",
         "ERROR: (2867) Failure opening input file, File: zrninput.ini\n", 2867},
        {"capture refuses -reset", {"-c", "out.ini", "-reset"}, {}, "error.ini",
         "ERROR: (2817) Invalid Action, -reset cannot be combined with a Capture\n", 2817},
        {"-e names the run's error file", {"-c", "out.ini", "-reset", "-e", "mine.txt"}, {}, "mine.txt",
         "ERROR: (2817) Invalid Action, -reset cannot be combined with a Capture\n", 2817},
        {"reconfigure with method auto", {"-i", "in.ini"}, {{"in.ini", "Action= Reconfigure\nMethod= Auto\n"}},
         "error.ini", "ERROR: (2818) Invalid Method, Not valid for Action= Reconfigure\n", 2818},
        {"no action and no method is a reconfigure with auto", {"-i", "in.ini"}, {{"in.ini", "Controller= First\n"}},
         "error.ini", "ERROR: (2818) Invalid Method, Not valid for Action= Reconfigure\n", 2818},
        {"reconfigure refuses -reset", {"-i", "in.ini", "-reset"},
         {{"in.ini", "ACTION=Reconfigure\nMETHOD=Custom\n"}}, "error.ini",
         "ERROR: (2817) Invalid Action, -reset cannot be combined with Action= Reconfigure\n", 2817},
        {"-i-with-reset is -reset", {"-i-with-reset", "-i", "in.ini"},
         {{"in.ini", "ACTION=Reconfigure\nMETHOD=Custom\n"}}, "error.ini",
         "ERROR: (2817) Invalid Action, -reset cannot be combined with Action= Reconfigure\n", 2817},
        {"configure accepts -reset", {"-i", "in.ini", "-reset"}, {{"in.ini", "ACTION=Configure\nMETHOD=Custom\n"}},
         "error.ini", nullptr, 0},
    });
}

TEST(FrontEndScenarios, ScriptLineErrors) {
    const std::string head = "ACTION=Configure\nMETHOD=Custom\nCONTROLLER=First\nARRAY=A\n";
    auto script = [&](const std::string& line) {
        return std::map<std::string, std::string>{{"in.ini", head + line + "\n"}};
    };
    runCases({
        {"unknown raid", {"-i", "in.ini"}, script("RAID= 7"), "error.ini",
         "ERROR: (2842) Invalid Raid, line 5: \"RAID= 7\"\n", 2842},
        {"hash is no comment", {"-i", "in.ini"}, script("# RAID= 5"), "error.ini",
         "ERROR: (3001) Invalid Command, line 5: \"# RAID= 5\"\n", 3001},
        {"semicolon comment", {"-i", "in.ini"}, {{"in.ini", "ACTION=Configure\n; RAID= 5\n"}}, "error.ini", nullptr,
         0},
        {"surface scan delay above 30", {"-i", "in.ini"}, script("SurfaceScanDelay=31"), "error.ini",
         "ERROR: (3000) Invalid Option, line 5: \"SURFACESCANDELAY= 31\"\n", 3000},
        {"stripe size", {"-i", "in.ini"}, script("StripeSize=2048"), "error.ini",
         "ERROR: (2844) Invalid Strip Size, line 5: \"STRIPESIZE= 2048\"\n", 2844},
        {"sectors", {"-i", "in.ini"}, script("Sectors=16"), "error.ini",
         "ERROR: (3004) Invalid Sector Size, line 5: \"SECTORS= 16\"\n", 3004},
        {"negative logical drive", {"-i", "in.ini"}, script("LogicalDrive=-1"), "error.ini",
         "ERROR: (2834) Invalid Logical Drive, line 5: \"LOGICALDRIVE= -1\". The value is a number in decimal digits "
         "or NEXT.\n",
         2834},
        {"spare mode", {"-i", "in.ini"}, script("OnlineSpareMode=Roaming"), "error.ini",
         "ERROR: (3048) Invalid Spare Mode, line 5: \"ONLINESPAREMODE= ROAMING\"\n", 3048},
        {"every bad line is reported, the last code is the status", {"-i", "in.ini"},
         script("RAID= 7\nSectors=16\nRAID= 5"), "error.ini",
         "ERROR: (2842) Invalid Raid, line 5: \"RAID= 7\"\n"
         "ERROR: (3004) Invalid Sector Size, line 6: \"SECTORS= 16\"\n",
         3004},
        {"overlong fifth line", {"-i", "in.ini"}, script(std::string("SIZE=") + std::string(11995, '1')),
         "error.ini",
         "ERROR: (2867) Failure opening input file. Error at line: 4. Line 5 is longer than 9,999 characters.\n",
         2867},
        {"xml script", {"-i", "in.xml"},
         {{"in.xml", "<?xml version=\"1.0\"?>\n<Config.document>\n<Action>Configure</Action>\n"
                     "<Controller ID=\"First\">\n<Array ID=\"A\"><LogicalDrive ID=\"1\"><Raid>7</Raid>"
                     "</LogicalDrive></Array></Controller>\n</Config.document>\n"}},
         "error.ini", "ERROR: (2842) Invalid Raid, line 0: \"RAID= 7\"\n", 2842},
        {"a name of only .xml is read as text", {"-i", ".xml"}, {{".xml", "RAID= 7\n"}}, "error.ini",
         "ERROR: (2842) Invalid Raid, line 1: \"RAID= 7\"\n", 2842},
    });
}

// The capture of the scenario's machine, less its date line.
std::string captureOf(const Scenario& scenario) {
    // This is a full run of the program, and it leaves now.ini in the scenario's folder. The name
    // differs from the script and error file names, so a capture does not overwrite what a test
    // reads.
    const ScenarioResult run = scenario.run({"-c", "now.ini"});
    const std::string capture = run.file("now.ini");
    // Starts after the first line end. If the capture is empty or has no line end, find() gives
    // npos, npos + 1 wraps to 0 and the text is returned whole instead of substr() throwing.
    return capture.substr(capture.find('\n') + 1);
}

// A value read as something else, or a file the reader cannot read whole,
// refuses the script with its line, and nothing of it is applied: not the
// cache setting before it, not the array and logical drive it is part of.
TEST(FrontEndScenarios, ABadValueOrAnUnreadableScriptAppliesNothing) {
    const std::string head = "Action= Configure\nMethod= Custom\nController= SLOT 1\nReadCache= 50\n"
                             "Array= B\nDrive= 1:2, 1:3\nLogicalDrive= 2\nRAID= 1\n";
    const std::string sizeCause = ". The value is a number of MiB in decimal digits, MAX, MAXMBR or *.\n";
    const std::string xmlHead = "<?xml version=\"1.0\"?>\n<Config.document>\n<Action>Configure</Action>\n"
                                "<Method>Custom</Method>\n<Controller ID=\"SLOT 1\">\n<ReadCache>50</ReadCache>\n"
                                "<Array ID=\"B\">\n<Drive>1:2, 1:3</Drive>\n<LogicalDrive ID=\"2\">\n"
                                "<Raid>1</Raid>\n";
    const std::string xmlTail = "</LogicalDrive>\n</Array>\n</Controller>\n</Config.document>\n";
    struct Case {
        const char* file;
        std::string script;
        std::string error;
        int code;
    };
    const Case cases[] = {
        {"in.ini", head + "Size= 100GB\n", "ERROR: (2843) Invalid Size, line 9: \"SIZE= 100GB\"" + sizeCause, 2843},
        {"in.ini", head + "Size= 1.5\n", "ERROR: (2843) Invalid Size, line 9: \"SIZE= 1.5\"" + sizeCause, 2843},
        {"in.ini", head + "Size= -5\n", "ERROR: (2843) Invalid Size, line 9: \"SIZE= -5\"" + sizeCause, 2843},
        {"in.ini", head + "Size= 0x400\n", "ERROR: (2843) Invalid Size, line 9: \"SIZE= 0X400\"" + sizeCause, 2843},
        {"in.ini", head + "Repeat= 2x\n",
         "ERROR: (4004) Using Repeat function, line 9: \"REPEAT= 2X\". The value is a count in decimal digits or "
         "MAX.\n",
         4004},
        {"in.ini", head + "StripSize= 64\n" + std::string("RAID\0junk= 5\n", 13),
         "ERROR: (2842) Invalid Raid, line 10: \"RAID<NUL>JUNK= 5\". A script line holds no NUL character.\n", 2842},
        {"in.ini", head + "Size= 1000\n" + std::string(2000, '\0'),
         "ERROR: (2867) Failure opening input file. Error at line: 9. Line 10 holds a NUL character: the file is "
         "not text (save the script as ANSI or UTF-8 text).\n",
         2867},
        {"in.xml", xmlHead + "<Size>100GB</Size>\n" + xmlTail,
         "ERROR: (2843) Invalid Size, line 0: \"SIZE= 100GB\"" + sizeCause, 2843},
        {"in.xml", xmlHead + "<!-- the size\n<Size>1000</Size>\n" + xmlTail,
         "ERROR: (2867) Failure opening input file. Error at line: 10. Line 11 cannot be read as XML: a comment "
         "that is not closed.\n",
         2867},
        {"in.xml", xmlHead + "<Size>1000</Size>\n" + xmlTail.substr(0, xmlTail.size() - 19),
         "ERROR: (2867) Failure opening input file. Error at line: 1. Line 2 cannot be read as XML: the element "
         "<Config.document> is not closed.\n",
         2867},
        {"in.xml", xmlHead.substr(22) + "<Size>1000</Size>\n" + xmlTail,
         "ERROR: (2867) Failure opening input file. Error at line: 0. Line 1 cannot be read as XML: the script does "
         "not begin with the XML declaration <?xml version=\"1.0\"?>.\n",
         2867},
    };
    for (const Case& c : cases) {
        Scenario scenario;
        // Taken from the same machine before the script runs. The capture after the run must equal
        // it, so even ReadCache= 50, a good line ahead of the bad one, would show up as a
        // difference.
        const std::string before = captureOf(scenario);
        scenario.writeFile(c.file, c.script);
        const ScenarioResult result = scenario.run({"-i", c.file});
        EXPECT_EQ(result.file("error.ini"), c.error) << c.script;
        EXPECT_EQ(result.exitStatus, statusOf(c.code)) << c.script;
        EXPECT_EQ(captureOf(scenario), before) << c.script;
    }
}

// Scripts as Windows editors save them, with a byte-order mark and CR LF line
// ends, are applied as the same scripts without them.
TEST(FrontEndScenarios, ScriptsWithAByteOrderMarkAreApplied) {
    // In the XML script the mark stands in front of the declaration, so the reader has to pass
    // over it before it checks that the script begins with <?xml.
    const std::string mark = "\xEF\xBB\xBF";
    // Both scripts describe the same array and logical drive, one as text and one as XML, so the
    // checks in the loop serve both.
    const std::map<std::string, std::string> scripts = {
        {"in.ini", mark + "Action= Configure\r\nMethod= Custom\r\nController= SLOT 1\r\nArray= B\r\n"
                          "Drive= 1:2, 1:3\r\nLogicalDrive= 2\r\nRAID= 1\r\nSize= 1000\r\n"},
        {"in.xml", mark + "<?xml version=\"1.0\"?>\r\n<Config.document>\r\n<Action>Configure</Action>\r\n"
                          "<Method>Custom</Method>\r\n<Controller ID=\"SLOT 1\">\r\n<Array ID=\"B\">\r\n"
                          "<Drive>1:2, 1:3</Drive>\r\n<LogicalDrive ID=\"2\">\r\n<Raid>1</Raid>\r\n"
                          "<Size>1000</Size>\r\n</LogicalDrive>\r\n</Array>\r\n</Controller>\r\n"
                          "</Config.document>\r\n"},
    };
    for (const auto& script : scripts) {
        Scenario scenario;
        scenario.writeFile(script.first, script.second);
        const ScenarioResult result = scenario.run({"-i", script.first});
        EXPECT_FALSE(result.has("error.ini")) << script.first << ": " << result.file("error.ini");
        EXPECT_EQ(result.exitStatus, 0) << script.first;
        const std::string capture = captureOf(scenario);
        // The searches include the line end, so a value that had kept its carriage return, such as
        // "B\r", would not be found.
        EXPECT_NE(capture.find("Array= B\n"), std::string::npos) << script.first << capture;
        EXPECT_NE(capture.find("Drive= 1:2, 1:3\n"), std::string::npos) << script.first << capture;
        // Two lines in one search, which ties the RAID level to logical drive 2 and not to some
        // other drive in the capture.
        EXPECT_NE(capture.find("LogicalDrive= 2\nRAID= 1\n"), std::string::npos) << script.first << capture;
    }
}

TEST(FrontEndScenarios, InstanceMutexHeldElsewhereRefusesTheRun) {
    // One mutex is held at a time, so each of the two names has to be enough by itself to refuse
    // the run.
    for (const char* name : {"Global\\VRXDRL_MUTEX", "Global\\CLI_SCRIPTING_MUTEX"}) {
        Scenario scenario;
        scenario.writeFile("in.ini", "ACTION=Configure\n");
        // Declared outside the block because the handle has to stay open, and the mutex owned,
        // until the run has ended.
        HANDLE held = nullptr;
        {
            MachineEnvironment machine(scenario.machineFile());
            // TRUE makes this thread the owner at creation. The call is made while machine is
            // alive, which is built on the machine file the run will use.
            held = CreateMutexA(nullptr, TRUE, name);
        }
        ASSERT_NE(held, nullptr) << name;
        const ScenarioResult result = scenario.run({"-i", "in.ini", "-timer"});
        // A mutex can be released only by the thread that owns it, so this is done here, after
        // run() has returned. With the handle closed as well, the second run finds no holder.
        ReleaseMutex(held);
        CloseHandle(held);
        EXPECT_EQ(result.file("error.ini"), instanceMessage) << name;
        EXPECT_EQ(result.exitStatus, statusOf(3027)) << name;
        // -timer was given, yet a refused run prints neither the timing line nor the prompt to hit
        // return.
        EXPECT_EQ(result.standardOutput, "") << name;

        // Once the holder is gone the same run goes through.
        const ScenarioResult again = scenario.run({"-i", "in.ini"});
        EXPECT_EQ(again.exitStatus, 0) << name;
    }
}

TEST(FrontEndScenarios, NonAdministratorIsRefusedSilently) {
    Scenario scenario;
    scenario.writeMachine("{ \"facts\": { \"administrator\": false } }");
    scenario.writeFile("in.ini", "ACTION=Configure\n");
    // Shows two things besides the refusal: -e already applies to this error, and -timer adds no
    // output.
    const ScenarioResult result = scenario.run({"-i", "in.ini", "-timer", "-e", "err.txt"});
    EXPECT_EQ(result.file("err.txt"), adminMessage);
    EXPECT_EQ(result.exitStatus, statusOf(3026));
    EXPECT_EQ(result.standardOutput, "");
}

TEST(FrontEndScenarios, MalformedMachineFileStopsTheRunAndNamesTheField) {
    Scenario scenario;
    // The field is text where a JSON true or false is expected, unlike the false in the test
    // before.
    scenario.writeMachine("{ \"facts\": { \"administrator\": \"yes\" } }");
    scenario.writeFile("in.ini", "ACTION=Configure\n");
    const ScenarioResult result = scenario.run({"-i", "in.ini"});
    // Said in the error file, not as a rights problem.
    const std::string error = result.file("error.ini");
    // rfind() with position 0 can match only at the start, so this tests for a prefix. The file
    // and the field are searched for separately because the rest of the wording is left open.
    EXPECT_EQ(error.rfind("ERROR: (9001) The emulated machine cannot be used: ", 0), 0u) << error;
    EXPECT_NE(error.find(scenario.machineFile()), std::string::npos) << error;
    EXPECT_NE(error.find("facts.administrator"), std::string::npos) << error;
    EXPECT_EQ(result.exitStatus, statusOf(9001));
}

TEST(FrontEndScenarios, TimerReportsTheOutcomeAndWaitsForReturn) {
    struct Case {
        const char* script;
        const char* summary;
    };
    const Case cases[] = {
        {"ACTION=Configure\n", ""},
        {"RAID= 7\n", "Completed with errors\n"},
    };
    for (const Case& c : cases) {
        Scenario scenario;
        scenario.writeFile("in.ini", c.script);
        // The input ends with a line end because the prompt waits for return; the characters typed
        // before it must not change the output.
        const ScenarioResult result = scenario.run({"-i", "in.ini", "-TIMER"}, "a long line typed before return\n");
        // The number of seconds varies, so a pattern is used, and regex_match() requires it to
        // cover the entire output. The summary goes into the pattern as it is and must hold no
        // characters special to a regular expression.
        const std::regex expected(std::string("Configuration completed in [0-9]+ seconds\n") + c.summary +
                                  "Hit return to continue\\.\\.\\.");
        EXPECT_TRUE(std::regex_match(result.standardOutput, expected)) << result.standardOutput;
    }
}

TEST(FrontEndScenarios, FirstRunSeedsTheDefaultMachine) {
    Scenario scenario;
    scenario.writeFile("in.ini", "ACTION=Configure\n");
    // No machine file has been written for this scenario, so the run has to create one itself.
    const ScenarioResult result = scenario.run({"-i", "in.ini"});
    EXPECT_EQ(result.exitStatus, 0);
    // The script and the input run's "output.txt" capture.
    EXPECT_TRUE(result.files.size() == 2 && result.has("in.ini") && result.has("output.txt"));
    // The machine file exists but was not among the two files counted above, so result.files does
    // not include it.
    EXPECT_EQ(::access(scenario.machineFile().c_str(), F_OK), 0);
    // The second run starts from the machine file the first one made, which shows that a seeded
    // file can be read back.
    const ScenarioResult again = scenario.run({"-i", "in.ini"});
    EXPECT_EQ(again.exitStatus, 0);
}

}  // namespace

namespace {

TEST(FrontEndScenarios, ErrorFileThatCannotBeOpenedOrWrittenGoesToStandardError) {
    // A folder that does not exist, and a full disk that opens but takes nothing.
    for (const char* errorFile : {"no-such-folder/err.txt", "/dev/full"}) {
        Scenario scenario;
        // A capture with -reset is used because it is refused with an error of known text.
        const ScenarioResult result = scenario.run({"-c", "out.ini", "-reset", "-e", errorFile});
        EXPECT_EQ(result.standardError, "ERROR: (2817) Invalid Action, -reset cannot be combined with a Capture\n")
            << errorFile;
        EXPECT_EQ(result.exitStatus, statusOf(2817)) << errorFile;
        // Neither out.ini nor an error.ini in place of the named file may appear.
        EXPECT_TRUE(result.files.empty()) << errorFile;
    }
}

// A script that is not a regular file is refused when the options are read,
// before either instance mutex is taken (one is held here): a pipe would
// block the open, and a pipe or a device never ends.
TEST(FrontEndScenarios, ScriptThatIsNotARegularFileEndsBeforeTheMutexes) {
    // Outside the working folder, which the scenario reads back whole.
    const std::string outside = ::testing::TempDir() + "/" + std::to_string(::getpid());
    const std::string pipe = outside + "_pipe.xml";
    const std::string zero = outside + "_zero.xml";
    ::unlink(pipe.c_str());
    ::unlink(zero.c_str());
    // mkfifo() and symlink() fail if the name exists, so leftovers of an earlier process with the
    // same id are removed first.
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    ASSERT_EQ(::symlink("/dev/zero", zero.c_str()), 0);
    // The first two names are full paths outside the scenario. The folder names are relative and
    // are made inside it, one for each script extension.
    for (const std::string& name : {pipe, zero, std::string("folder.xml"), std::string("folder.ini")}) {
        Scenario scenario;
        if (name.rfind("folder", 0) == 0) {
            scenario.makeFolder(name);
        }
        HANDLE held = nullptr;
        {
            MachineEnvironment machine(scenario.machineFile());
            held = CreateMutexA(nullptr, TRUE, "Global\\VRXDRL_MUTEX");
        }
        ASSERT_NE(held, nullptr);
        // Had the run come as far as the instance check, the held mutex would have ended it with
        // 3027. Getting 2867 shows that the script was refused earlier.
        const ScenarioResult result = scenario.run({"-i", name});
        ReleaseMutex(held);
        CloseHandle(held);
        EXPECT_EQ(result.file("error.ini"), "ERROR: (2867) Failure opening input file, File: " + name + "\n");
        EXPECT_EQ(result.exitStatus, statusOf(2867)) << name;
    }
    ::unlink(pipe.c_str());
    ::unlink(zero.c_str());
}

// An XML script larger than the reader takes ends the run with 2867 before
// any controller is touched; the line is the last one read whole.
TEST(FrontEndScenarios, XmlScriptOverTheSizeLimitEndsTheRun) {
    const std::string head = "<?xml version=\"1.0\"?>\n<Config.document>\n<Action>Configure</Action>\n";
    const std::size_t lines = 1024;
    // 16,383 spaces and a line end make 16,384 bytes, so 1024 such lines are 16 MiB by themselves
    // and the head pushes the script over the limit.
    const std::string line = std::string(16 * 1024 - 1, ' ') + "\n";
    Scenario scenario;
    scenario.writeFile("big.xml", head + [&] {
        std::string body;
        for (std::size_t i = 0; i < lines; ++i) {
            body += line;
        }
        return body;
    }() + "</Config.document>\n");
    const ScenarioResult result = scenario.run({"-i", "big.xml"});
    // 16 MiB: the three head lines and 1023 of the blank ones, then the limit.
    EXPECT_EQ(result.file("error.ini"), "ERROR: (2867) Failure opening input file. Error at line: 1026. Line 1027 "
                                        "would make the script larger than 16 MiB (16,777,216 bytes).\n");
    EXPECT_EQ(result.exitStatus, statusOf(2867));
    // An input run that gets past the reader leaves this capture, so its absence shows that the
    // run stopped while reading.
    EXPECT_FALSE(result.has("output.txt"));
}

// A file-size limit, as on a file system with little room: the error file
// takes what fits and the entries then go to standard error (again as far as
// the limit lets them); the run ends with its own status, not killed.
TEST(FrontEndScenarios, ErrorFileCutShortGoesToStandardError) {
    Scenario scenario;
    scenario.writeMachine("{ \"facts\": { \"virtualTime\": true } }");
    scenario.limitFileSize(32);
    const ScenarioResult result = scenario.run({"-c", "out.ini", "-reset", "-e", "err.txt"});
    const std::string entry = "ERROR: (2817) Invalid Action, -reset cannot be combined with a Capture\n";
    // Writing past a process's file-size limit raises SIGXFSZ, which by default kills the process.
    // The code's own status shows that the run survived it.
    EXPECT_EQ(result.exitStatus, statusOf(2817));
    // The first 32 characters are "ERROR: (2817) Invalid Action, -r", so the entry is cut in the
    // middle of the option's name.
    EXPECT_EQ(result.file("err.txt"), entry.substr(0, 32));
    EXPECT_EQ(result.standardError, entry.substr(0, 32));
}

}  // namespace

}  // namespace FrontEndScenariosTestFile
