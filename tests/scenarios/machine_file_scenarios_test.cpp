// A machine file the run cannot use ends the run with one line naming the
// file under the emulated machine's own code, never a rights or instance
// error, and the file stays as it was.

#include "scenario.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace MachineFileScenariosTestFile {

namespace {

// The full code as printed in the error line; the exit status keeps 9001 & 0xFF, which is 41.
const int kEmulatedMachineError = 9001;
const char* const kLinePrefix = "ERROR: (9001) The emulated machine cannot be used: emulated machine file ";

// Binary mode keeps the bytes as they are, so a comparison shows any change to the file. A file
// that cannot be opened gives an empty string.
std::string readWhole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The valid machine that the cases are made from by replacing text, so its spacing and line ends
// matter: replaced() looks for exact pieces such as "585937500 },\n", which only the first drive's
// line contains.
const std::string kMachine = R"json({
  "controllers": [
    {
      "slot": 1,
      "serialNumber": "ZRNMF0001",
      "physicalDrives": [
        { "bay": 1, "serialNumber": "ZRNMFPD01", "blocks": 585937500 },
        { "bay": 2, "serialNumber": "ZRNMFPD02", "blocks": 585937500 }
      ],
      "arrays": [ { "physicalDrives": [0, 1], "logicalDrives": [ { "raid": "1", "blocksPerDrive": 585937500 } ] } ]
    }
  ]
}
)json";

// Works on its own copy and changes the first occurrence only. A piece that is not found fails the
// test, since the case would otherwise run with the valid machine and check nothing.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
    const std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

// The error file holds exactly one line: the emulated machine's error naming
// the file (and `detail`); the exit status carries the code's low byte.
void expectMachineError(const ScenarioResult& result, const std::string& errorFile, const std::string& machineFile,
                        const std::string& detail, const std::string& label) {
    const std::string text = result.file(errorFile);
    EXPECT_EQ(text.compare(0, std::string(kLinePrefix).size(), kLinePrefix), 0) << label << ": " << text;
    EXPECT_NE(text.find(machineFile), std::string::npos) << label << ": " << text;
    EXPECT_NE(text.find(detail), std::string::npos) << label << ": " << text;
    // The first line end has to be the last character, which means exactly one line. For an empty
    // text both sides would be npos and agree, but the prefix check above has already failed by
    // then.
    EXPECT_EQ(text.find('\n'), text.size() - 1) << label << ": " << text;
    EXPECT_EQ(text.find("administrator rights"), std::string::npos) << label;
    EXPECT_EQ(text.find("Another instance"), std::string::npos) << label;
    EXPECT_EQ(result.exitStatus, kEmulatedMachineError & 0xFF) << label;
    // A capture run that was refused must not leave a capture file behind.
    EXPECT_FALSE(result.has("out.ini")) << label;
}

TEST(MachineFileScenarios, AMachineFileThatCannotBeReadEndsTheRunNamingTheFile) {
    struct Case {
        const char* label;
        std::string text;
        std::string detail;
    };
    // The details are parts of the message, not the whole of it. The one for the truncated file
    // leaves its quote open on purpose of matching, so "controllers[0]" and any deeper field path
    // both fit. The battery case uses 17, the first count above the range 0 to 16.
    const std::vector<Case> cases = {
        {"1e400 as a drive's blocks", replaced(kMachine, "585937500 },\n", "1e400 },\n"),
         "field \"controllers[0].physicalDrives[0].blocks\" holds a number out of range"},
        {"-1e400 as the slot", replaced(kMachine, "\"slot\": 1", "\"slot\": -1e400"),
         "field \"controllers[0].slot\" holds a number out of range"},
        {"1e400 as an array member", replaced(kMachine, "[0, 1]", "[0, 1e400]"),
         "field \"controllers[0].arrays[0].physicalDrives[1]\" holds a number out of range"},
        {"1e400 as a logical drive's size", replaced(kMachine, "\"blocksPerDrive\": 585937500", "\"blocksPerDrive\": 1e400"),
         "field \"controllers[0].arrays[0].logicalDrives[0].blocksPerDrive\" holds a number out of range"},
        {"a truncated file", kMachine.substr(0, kMachine.size() / 2), "not valid JSON in \"controllers[0]"},
        {"a file of one byte", "{", "not valid JSON"},
        {"an empty file", "", "is empty"},
        {"a malformed field", replaced(kMachine, "\"slot\": 1", "\"slot\": \"one\""), "\"controllers[0].slot\""},
        {"a misspelt drive field", replaced(kMachine, "585937500 },\n", "585937500, \"rmp\": 7200 },\n"),
         "field \"controllers[0].physicalDrives[0].rmp\" is not a field the emulated machine knows"},
        {"a misspelt controller field", replaced(kMachine, "\"slot\": 1,", "\"slot\": 1, \"SSD\": true,"),
         "field \"controllers[0].SSD\" is not a field the emulated machine knows"},
        {"an unknown feature", replaced(kMachine, "\"slot\": 1,", "\"slot\": 1, \"features\": { \"raid7\": true },"),
         "field \"controllers[0].features.raid7\" is not a feature of the controller"},
        {"a RAID 5 logical drive on two drives", replaced(kMachine, "\"raid\": \"1\"", "\"raid\": \"5\""),
         "field \"controllers[0].arrays[0].logicalDrives[0].raid\" is impossible over 2 drives"},
        {"a battery count beyond the status word", replaced(kMachine, "\"slot\": 1,", "\"slot\": 1, \"cache\": { \"batteries\": 17 },"),
         "field \"controllers[0].cache.batteries\" must be a whole number from 0 to 16"},
    };
    for (const Case& c : cases) {
        // Each broken machine is tried with a capture, which reports in error.ini, and with an
        // input run, which reports in the file named by -e.
        for (const std::vector<std::string>& arguments :
             {std::vector<std::string>{"-c", "out.ini"}, std::vector<std::string>{"-i", "in.ini", "-e", "err.txt"}}) {
            Scenario scenario;
            scenario.writeMachine(c.text);
            scenario.writeFile("in.ini", "ACTION=Configure\n");
            const ScenarioResult result = scenario.run(arguments);
            const std::string errorFile = arguments[0] == "-c" ? "error.ini" : "err.txt";
            expectMachineError(result, errorFile, scenario.machineFile(), c.detail,
                               std::string(c.label) + " " + arguments[0]);
            // The file must still hold the bytes of the case: a file that cannot be used is
            // neither repaired nor replaced by the default machine.
            EXPECT_EQ(readWhole(scenario.machineFile()), c.text) << c.label;
        }
    }
}

TEST(MachineFileScenarios, AMachineFileThatIsAFolderEndsTheRunNamingTheFile) {
    Scenario scenario;
    // The folder is made at the path of the machine file itself, so the name exists but cannot be
    // read as a file.
    ASSERT_EQ(::mkdir(scenario.machineFile().c_str(), 0700), 0);
    const ScenarioResult result = scenario.run({"-c", "out.ini"});
    expectMachineError(result, "error.ini", scenario.machineFile(), "cannot be read", "a folder");
}

TEST(MachineFileScenarios, AStateFolderThatCannotBeCreatedIsNotARightsProblem) {
    Scenario scenario;
    // Taken before setMachineFile(), because machineFile() is used below for the new path.
    const std::string folder = scenario.machineFile().substr(0, scenario.machineFile().rfind('/'));
    // A regular file stands where the path needs a folder, so creating anything beneath it fails
    // whatever rights the user has, root included.
    std::ofstream(folder + "/plain-file") << "not a folder\n";
    const EnvironmentSetting home("XDG_STATE_HOME", folder + "/plain-file/state");
    // The path lies under the XDG_STATE_HOME just set, which makes it the default place, where the
    // program would try to create the folder.
    scenario.setMachineFile(folder + "/plain-file/state/zrnscripting/machine.json");
    const ScenarioResult result = scenario.run({"-c", "out.ini"});
    expectMachineError(result, "error.ini", scenario.machineFile(), "its folder cannot be created", "folder");
}

// Only the default state folder is made on first use; a folder the
// environment names must be there, and none is made for it.
TEST(MachineFileScenarios, AMachineFileInAFolderThatDoesNotExistIsSeededOnlyInTheStateFolder) {
    Scenario scenario;
    const std::string folder = scenario.machineFile().substr(0, scenario.machineFile().rfind('/'));
    // This folder is not under a state home set by the test, so it counts as one the environment
    // names.
    scenario.setMachineFile(folder + "/missing/machine.json");
    ScenarioResult result = scenario.run({"-c", "out.ini"});
    expectMachineError(result, "error.ini", scenario.machineFile(), "its folder " + folder + "/missing does not exist",
                       "a missing folder");
    struct stat info {};
    // stat() must still fail after the run, which shows that the folder was not created along the
    // way.
    EXPECT_NE(::stat((folder + "/missing").c_str(), &info), 0) << "no folder made";

    Scenario seeded;
    const std::string stateHome = folder + "/state";
    const EnvironmentSetting home("XDG_STATE_HOME", stateHome);
    // The same kind of missing folder, but now at the default place below XDG_STATE_HOME. Here the
    // run has to create the folders and the default machine, and the capture succeeds.
    seeded.setMachineFile(stateHome + "/zrnscripting/machine.json");
    result = seeded.run({"-c", "out.ini"});
    EXPECT_FALSE(result.has("error.ini")) << result.file("error.ini");
    EXPECT_TRUE(result.has("out.ini"));
    EXPECT_EQ(::stat(seeded.machineFile().c_str(), &info), 0) << "the default machine is seeded";
}

// Without "pci" each controller sits on its own PCI bus, and the slot it
// answers is its own.
TEST(MachineFileScenarios, TwoControllersWithoutPciEachAnswerTheirOwnSlot) {
    Scenario scenario;
    // Cuts out the whole controller object: from the first brace indented by four spaces to the
    // last closing one, where + 5 takes in the four spaces and the brace themselves.
    std::string second = kMachine.substr(kMachine.find("    {"), kMachine.rfind("    }") + 5 - kMachine.find("    {"));
    // The copy needs a slot and a serial number of its own. The drives' serial numbers begin with
    // ZRNMFPD, so the second replacement meets only the controller's.
    second = replaced(replaced(second, "\"slot\": 1", "\"slot\": 4"), "ZRNMF0001", "ZRNMF0002");
    // The closing brace followed by the end of the list occurs once, after the first controller,
    // so the copy is put in there behind a comma.
    scenario.writeMachine(replaced(kMachine, "    }\n  ]", "    },\n" + second + "\n  ]"));
    const ScenarioResult result = scenario.run({"-c", "out.ini"});
    EXPECT_FALSE(result.has("error.ini")) << result.file("error.ini");
    const std::string capture = result.file("out.ini");
    EXPECT_NE(capture.find("Controller= SLOT 1\n"), std::string::npos) << capture;
    EXPECT_NE(capture.find("Controller= SLOT 4\n"), std::string::npos) << capture;
}

// A folder that takes no new files: as root every folder does, so the
// program then runs as an unprivileged user.
TEST(MachineFileScenarios, AReadOnlyMachineFolderIsNotAnotherInstanceNorARightsProblem) {
    // Without the lock file the run cannot create one in the folder; with it, the run gets further
    // before it fails. Both have to end in the same kind of error.
    for (const bool lockFileExists : {false, true}) {
        Scenario scenario;
        scenario.runUnprivileged();
        scenario.writeMachine(kMachine);
        const std::string folder = scenario.machineFile().substr(0, scenario.machineFile().rfind('/'));
        if (lockFileExists) {
            // An earlier run left the machine file's lock: the rights check
            // reads the machine, and only the instance mutexes fail.
            std::ofstream(scenario.machineFile() + ".lock") << "";
            // The program runs as another user and has to be able to open the lock file for
            // writing. chmod() sets the mode exactly, whatever the umask took away at creation.
            ASSERT_EQ(::chmod((scenario.machineFile() + ".lock").c_str(), 0666), 0);
        }
        // Readable for the unprivileged user, so the error comes from the folder and not from the
        // machine file's own mode.
        ASSERT_EQ(::chmod(scenario.machineFile().c_str(), 0644), 0);
        // Mode 0555 allows listing and entering the folder but not adding, renaming or removing
        // files. It is set last, after the files inside have been created.
        ASSERT_EQ(::chmod(folder.c_str(), 0555), 0);
        const ScenarioResult result = scenario.run({"-c", "out.ini"});
        ::chmod(folder.c_str(), 0700);
        const std::string label = lockFileExists ? "with its lock file" : "without its lock file";
        expectMachineError(result, "error.ini", scenario.machineFile(), folder, label);
        EXPECT_EQ(readWhole(scenario.machineFile()), kMachine) << label;
    }
}

TEST(MachineFileScenarios, ASaveRemovesTheTemporaryFileOfAKilledSave) {
    Scenario scenario;
    // The child exists only to supply a process id that is known to have ended. It leaves with
    // _exit(), so it runs none of the test program's exit handlers.
    const pid_t child = ::fork();
    if (child == 0) {
        ::_exit(0);
    }
    ASSERT_GT(child, 0);
    ::waitpid(child, nullptr, 0);  // gone: its temporary file is stale
    const std::string stale = scenario.machineFile() + ".tmp." + std::to_string(child);
    // This process runs throughout the test, so a temporary file with its id looks like a save
    // still in progress.
    const std::string live = scenario.machineFile() + ".tmp." + std::to_string(::getpid());
    std::ofstream(stale) << "{\"half\": ";
    std::ofstream(live) << "{\"being\": ";
    // The first run seeds the default machine: a save.
    const ScenarioResult result = scenario.run({"-c", "out.ini"});
    EXPECT_EQ(result.exitStatus, 0) << result.file("error.ini");
    // The file of the ended process must be gone after the save, while the one below has to stay.
    EXPECT_NE(::access(stale.c_str(), F_OK), 0);
    EXPECT_EQ(::access(live.c_str(), F_OK), 0);  // a live process may still rename it
}

}  // namespace

}  // namespace MachineFileScenariosTestFile
