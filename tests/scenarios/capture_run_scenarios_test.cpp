// Whole capture runs of the built program against emulated machines: the
// capture file's head and controller section, no controllers, an unopenable
// capture path, and the input run's "output.txt".

#include "scenario.h"

#include "emulation/machine/machine.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>

namespace CaptureRunScenariosTestFile {

namespace {

using nlohmann::json;

std::string readWhole(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The default machine with its command log switched on, so a test can see
// whether the run talked to a controller at all.
std::string defaultMachineWithLog() {
    json machine = json::parse(Emulator::defaultMachineText());
    machine["commandLog"] = json::array();
    return machine.dump(2);
}

std::size_t loggedCommands(const Scenario& scenario) {
    const json machine = json::parse(readWhole(scenario.machineFile()));
    return machine.contains("commandLog") ? machine["commandLog"].size() : 0;
}

// The six head lines of a text capture, the date being ctime's 24 characters.
const std::regex textHead(
    "; Date captured: [A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9]\\d \\d\\d:\\d\\d:\\d\\d \\d{4}\n"
    "; Version: 1\\.60\\.17\\.0\n"
    "\n"
    "Action= Configure\n"
    "Method= Custom\n"
    "\n");

TEST(CaptureRunScenarios, DefaultMachineCaptureHasTheHeadAndItsController) {
    Scenario scenario;
    scenario.writeMachine(defaultMachineWithLog());
    const ScenarioResult result = scenario.run({"-c"});

    EXPECT_EQ(result.exitStatus, 0) << result.file("error.ini");
    EXPECT_FALSE(result.has("error.ini")) << result.file("error.ini");
    ASSERT_TRUE(result.has("zrnoutput.ini"));
    const std::string capture = result.file("zrnoutput.ini");
    std::smatch head;
    ASSERT_TRUE(std::regex_search(capture, head, textHead, std::regex_constants::match_continuous)) << capture;
    // One controller: one section, right after the head.
    const std::string rest = capture.substr(head.length());
    EXPECT_EQ(rest.rfind("\n; Controller Specifications\n", 0), 0u) << capture;
    EXPECT_EQ(rest.find("; Controller Specifications", 30), std::string::npos) << capture;
    EXPECT_GT(loggedCommands(scenario), 0u);
}

TEST(CaptureRunScenarios, XmlNameGivesTheXmlForm) {
    Scenario scenario;
    const ScenarioResult result = scenario.run({"-c", "cap.XML"});

    EXPECT_EQ(result.exitStatus, 0) << result.file("error.ini");
    const std::string capture = result.file("cap.XML");
    EXPECT_EQ(capture.rfind("<?xml version=\"1.0\"?>\n<Config.document>\n", 0), 0u) << capture;
    EXPECT_NE(capture.find("<Controller ID="), std::string::npos) << capture;
    const std::string tail = "</Config.document>\n";
    ASSERT_GE(capture.size(), tail.size());
    EXPECT_EQ(capture.substr(capture.size() - tail.size()), tail);
}

TEST(CaptureRunScenarios, NoControllersIsErrorAndKeepsTheLastCapture) {
    // No controller at all, and the default machine's only controller left
    // out by -external (it is a local one): the last capture, in either
    // form, stays as it was, and none is made where there was none.
    const char* const empty = R"({ "facts": { "administrator": true }, "controllers": [] })";
    struct Case {
        const char* name;
        const char* machine;  // nullptr: the default machine
        std::vector<std::string> arguments;
        const char* file;
        const char* before;  // nullptr: no such file before the run
    };
    const Case cases[] = {
        {"empty machine", empty, {"-c", "out.ini"}, "out.ini", nullptr},
        {"empty machine, last capture", empty, {"-c"}, "zrnoutput.ini", "; Date captured: then\nAction= Configure\n"},
        {"empty machine, last XML capture", empty, {"-c", "last.XML"}, "last.XML",
         "<?xml version=\"1.0\"?>\n<Config.document>\n</Config.document>\n"},
        {"-external on a local controller", nullptr, {"-c", "out.ini", "-external"}, "out.ini", "Method= Custom\n"},
    };
    for (const Case& c : cases) {
        Scenario scenario;
        if (c.machine != nullptr) {
            scenario.writeMachine(c.machine);
        }
        if (c.before != nullptr) {
            scenario.writeFile(c.file, c.before);
        }
        const ScenarioResult result = scenario.run(c.arguments);
        EXPECT_EQ(result.file("error.ini"), "ERROR: (2821) No controllers detected\n") << c.name;
        EXPECT_EQ(result.exitStatus, 2821 & 0xFF) << c.name;
        EXPECT_EQ(result.file(c.file), c.before != nullptr ? c.before : "<absent>") << c.name;
        EXPECT_FALSE(result.has(std::string(c.file) + ".tmp")) << c.name;
    }
}

TEST(CaptureRunScenarios, CaptureReplacesTheLastOneWhole) {
    // A read-only capture file is refused before any controller is asked; a
    // writable one is replaced by the whole new capture, and a link to it
    // stays a link.
    {
        Scenario scenario;
        scenario.runUnprivileged();
        scenario.writeMachine(defaultMachineWithLog());
        ASSERT_EQ(::chmod(scenario.machineFile().c_str(), 0666), 0);
        scenario.writeFile("kept.ini", "old\n");
        ASSERT_EQ(::chmod((scenario.workFolder() + "/kept.ini").c_str(), 0444), 0);
        const ScenarioResult result = scenario.run({"-c", "kept.ini"});
        EXPECT_EQ(result.file("error.ini"), "ERROR: (2866) Failure opening capture file, File name: kept.ini\n");
        EXPECT_EQ(result.exitStatus, 2866 & 0xFF);
        EXPECT_EQ(result.file("kept.ini"), "old\n");
        EXPECT_EQ(loggedCommands(scenario), 0u);
    }
    Scenario scenario;
    scenario.writeFile("real.xml", "old\n");
    ASSERT_EQ(::symlink("real.xml", (scenario.workFolder() + "/link.xml").c_str()), 0);
    const ScenarioResult result = scenario.run({"-c", "link.xml"});
    EXPECT_EQ(result.exitStatus, 0) << result.file("error.ini");
    const std::string capture = result.file("real.xml");
    EXPECT_EQ(capture.rfind("<?xml version=\"1.0\"?>\n", 0), 0u) << capture;
    EXPECT_EQ(capture.substr(capture.size() - 19), "</Config.document>\n");
    struct stat link = {};
    ASSERT_EQ(::lstat((scenario.workFolder() + "/link.xml").c_str(), &link), 0);
    EXPECT_TRUE(S_ISLNK(link.st_mode));
    EXPECT_FALSE(result.has("real.xml.tmp"));
}

TEST(CaptureRunScenarios, UnopenableCapturePathTouchesNoController) {
    Scenario scenario;
    scenario.writeMachine(defaultMachineWithLog());
    const ScenarioResult result = scenario.run({"-c", "missing/out.ini"});

    EXPECT_EQ(result.file("error.ini"), "ERROR: (2866) Failure opening capture file, File name: missing/out.ini\n");
    EXPECT_EQ(result.exitStatus, 2866 & 0xFF);
    EXPECT_EQ(loggedCommands(scenario), 0u);
}

TEST(CaptureRunScenarios, CaptureThatCannotBeWrittenInFullIsAnError) {
    // The full device opens but takes no byte: the capture is lost, in
    // either form, and the run says so instead of ending as a success.
    // A name of this process's own: a second copy of the suite may run beside it.
    const std::string xmlName =
        ::testing::TempDir() + "/full_device_capture_" + std::to_string(::getpid()) + ".xml";
    ::unlink(xmlName.c_str());
    ASSERT_EQ(::symlink("/dev/full", xmlName.c_str()), 0);
    for (const std::string& name : {std::string("/dev/full"), xmlName}) {
        Scenario scenario;
        const ScenarioResult result = scenario.run({"-c", name});
        EXPECT_EQ(result.file("error.ini"), std::string("ERROR: (2866) Failure opening capture file, File name: ") +
                                                name + "\n");
        EXPECT_EQ(result.exitStatus, 2866 & 0xFF);
    }
    ::unlink(xmlName.c_str());
}

// The default machine whose controller stops answering after `requests`
// requests to its port.
std::string vanishingController(unsigned requests) {
    json machine = json::parse(Emulator::defaultMachineText());
    machine["faults"] = json::array({{{"device", "\\\\.\\Scsi0:"}, {"vanish", true}, {"after", requests}}});
    return machine.dump(2);
}

TEST(CaptureRunScenarios, ControllerThatStopsAnsweringIsACommandFailure) {
    for (const char* name : {"cap.ini", "cap.xml"}) {
        Scenario scenario;
        scenario.writeMachine(vanishingController(20));
        const ScenarioResult result = scenario.run({"-c", name});
        const std::string errors = result.file("error.ini");
        EXPECT_TRUE(std::regex_search(errors, std::regex("^ERROR: \\(3002\\) Command Failed Controller: \"SLOT 1\", "
                                                         "could not read: [a-z ]+\n")))
            << name << "\n" << errors;
        EXPECT_EQ(result.exitStatus, 3002 & 0xFF) << name << "\n" << errors;
        // What was not read is no keyword with an empty value.
        const std::string capture = result.file(name);
        EXPECT_FALSE(std::regex_search(capture, std::regex("(^|\n)[A-Za-z]+= *\n"))) << capture;
        EXPECT_FALSE(std::regex_search(capture, std::regex("<([A-Za-z]+)></\\1>"))) << capture;
    }
}

TEST(CaptureRunScenarios, AStripSizeOfZeroIsAnUnreadableValue) {
    // The controller reports logical drive 1's strip size (wDistribution,
    // offset 50 of its configuration) as 0: no value the program's own
    // reader would take back.
    json machine = json::parse(Emulator::defaultMachineText());
    machine["controllers"][0]["answers"]["0x50/0"] = json::array({{{"offset", 50}, {"hex", "0000"}}});
    for (const char* name : {"cap.ini", "cap.xml"}) {
        Scenario scenario;
        scenario.writeMachine(machine.dump(2));
        const ScenarioResult result = scenario.run({"-c", name});
        EXPECT_EQ(result.file("error.ini"), "ERROR: (3002) Command Failed Controller: \"SLOT 1\", could not read: "
                                            "strip size of logical drive 1\n")
            << name;
        EXPECT_EQ(result.exitStatus, 3002 & 0xFF) << name;
        const std::string capture = result.file(name);
        const std::string comment = std::string(name) == "cap.ini" ? "\n; StripSize= \n" : "<!-- StripeSize -->";
        EXPECT_NE(capture.find(comment), std::string::npos) << capture;
        EXPECT_EQ(capture.find("StripSize= 0"), std::string::npos) << capture;
        EXPECT_EQ(capture.find("<StripeSize>"), std::string::npos) << capture;
    }
}

TEST(CaptureRunScenarios, InputRunKeepsAnExistingOutputTxtAndCreatesAnAbsentOne) {
    const std::string script = "Action= Reconfigure\nMethod= Custom\n";
    {
        Scenario scenario;
        scenario.writeFile("in.ini", script);
        scenario.writeFile("output.txt", "notes of my own\n");
        const ScenarioResult result = scenario.run({"-i", "in.ini"});
        EXPECT_EQ(result.exitStatus, 0) << result.file("error.ini");
        EXPECT_EQ(result.file("output.txt"), "notes of my own\n");
    }
    {
        Scenario scenario;
        scenario.writeFile("in.ini", script);
        const ScenarioResult result = scenario.run({"-i", "in.ini"});
        EXPECT_EQ(result.exitStatus, 0) << result.file("error.ini");
        ASSERT_TRUE(result.has("output.txt"));
        EXPECT_EQ(result.file("output.txt"), "");
    }
}

}  // namespace

namespace {

// The library's tree dump stays off in the utility: no file named after the
// program appears, beside it or in the working folder.
TEST(CaptureRunScenarios, CaptureLeavesNoTreeDump) {
    const std::string dump = std::string(ZRN_PROGRAM_PATH) + ".xml";
    std::remove(dump.c_str());
    Scenario scenario;
    const ScenarioResult result = scenario.run({"-c"});
    EXPECT_EQ(result.exitStatus, 0) << result.file("error.ini");
    EXPECT_NE(access(dump.c_str(), F_OK), 0) << dump;
    for (const auto& file : result.files) {
        EXPECT_EQ(file.first.find(".xml"), std::string::npos) << file.first;
    }
}

}  // namespace

}  // namespace CaptureRunScenariosTestFile
