// The manual's worked examples, and the claims its other pages show as scripts,
// run as the page gives them: each "## " section of a page is one example on a
// fresh default machine. Its fenced blocks run in order: "json machine" writes
// the machine file, "ini script" and "xml script" run the program on the
// script, "ini setup" is a script whose run must leave no error file (run once
// per page: the examples that share it start from the machine it left), "text
// file NAME" writes the file NAME beside the script (its text, or nothing),
// "hex file NAME" writes the bytes its hexadecimal digits spell (a binary file,
// such as a firmware image, that a page can only show as a dump; NAME may hold
// a folder), "text error.ini" is the whole error file that run leaves, "$PWD"
// standing for the run's current folder (a run with none after it must leave no
// error file and exit 0), and "ini capture" is a run of lines that a capture
// taken there must hold. "text command" runs the program with the arguments its
// one line gives after "zrnscripting", "text error file NAME" is the whole
// error file NAME that run leaves, and "text machine folder" the names of the
// files beside the machine file after it, one a line. An example page holds
// only these fences; on the other pages a fence of any other kind is shown, not
// run. The script and the expected lines come from the page itself, so the page
// and what the program does cannot drift apart.

#include "scenario.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace ManualExamplesScenariosTestFile {

namespace {

struct Fence {
    std::string info;
    std::string text;  // every line with its line end
    int line = 0;
};

struct Example {
    std::string title;
    std::vector<Fence> fences;
};

std::vector<Example> readExamples(const std::string& path) {
    std::ifstream file(path);
    EXPECT_TRUE(file.is_open()) << path;
    std::vector<Example> examples;
    std::string line;
    int number = 0;
    bool inFence = false;
    Fence fence;
    while (std::getline(file, line)) {
        ++number;
        if (inFence) {
            if (line == "```") {
                inFence = false;
                if (!examples.empty()) {
                    examples.back().fences.push_back(fence);
                }
            } else {
                fence.text += line + "\n";
            }
        } else if (line.rfind("```", 0) == 0) {
            inFence = true;
            fence = Fence{line.substr(3), std::string(), number};
        } else if (line.rfind("## ", 0) == 0) {
            examples.push_back(Example{line.substr(3), {}});
        }
    }
    EXPECT_FALSE(inFence) << path << ": a fence is not closed";
    return examples;
}

// The bytes of a dump's hexadecimal pairs; blanks and line ends only part them.
std::string bytesOf(const std::string& dump, const std::string& where) {
    std::string bytes;
    std::string digits;
    for (const char c : dump) {
        if (std::isxdigit(static_cast<unsigned char>(c))) {
            digits += c;
        } else if (!std::isspace(static_cast<unsigned char>(c))) {
            ADD_FAILURE() << where << ": a dump holds only hexadecimal digits, not '" << c << "'";
        }
    }
    EXPECT_EQ(digits.size() % 2, 0u) << where << ": a dump of half a byte";
    for (std::size_t i = 0; i + 1 < digits.size(); i += 2) {
        bytes += static_cast<char>(std::stoi(digits.substr(i, 2), nullptr, 16));
    }
    return bytes;
}

// The exit status the error file calls for: the last error's code, of which a
// process keeps the low 8 bits; 0 for warnings alone.
int statusOf(const std::string& errorFile) {
    int code = 0;
    std::istringstream lines(errorFile);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.rfind("ERROR: (", 0) == 0) {
            code = std::stoi(line.substr(8));
        }
    }
    return code & 0xFF;
}

bool knownFence(const std::string& info) {
    static const char* const exact[] = {"json machine", "ini setup",    "ini script",          "xml script",
                                        "ini capture",  "text command", "text machine folder", "text error.ini"};
    static const char* const prefixes[] = {"text file ", "hex file ", "text error file "};
    return std::any_of(std::begin(exact), std::end(exact), [&info](const char* known) { return info == known; }) ||
           std::any_of(std::begin(prefixes), std::end(prefixes),
                       [&info](const char* known) { return info.rfind(known, 0) == 0; });
}

class ExampleRun {
public:
    // A name with a folder ("scripts/flash.ini") makes the folder the first time.
    void file(const std::string& name, const std::string& text) {
        const auto slash = name.rfind('/');
        if (slash != std::string::npos && folders_.insert(name.substr(0, slash)).second) {
            scenario_.makeFolder(name.substr(0, slash));
        }
        scenario_.writeFile(name, text);
    }

    void machine(const std::string& json) {
        scenario_.writeMachine(json);
        captured_ = false;
    }

    // The machine the set-up script leaves, made once and then copied: a
    // run under the sanitizers costs seconds.
    void setup(const std::string& text, std::map<std::string, std::string>& made, const std::string& where) {
        const auto known = made.find(text);
        if (known != made.end()) {
            settle();
            machine(known->second);
            return;
        }
        script("zrninput.ini", text, where);
        settle();
        std::ifstream file(scenario_.machineFile());
        std::stringstream content;
        content << file.rdbuf();
        made[text] = content.str();
    }

    void script(const std::string& name, const std::string& text, const std::string& where) {
        settle();
        scenario_.writeFile(name, text);
        command({"-i", name}, where);
    }

    void command(const std::vector<std::string>& arguments, const std::string& where) {
        settle();
        // The program writes no error file without an entry, so an empty
        // one left by the last run shows that this run wrote none.
        scenario_.writeFile("error.ini", "");
        last_ = scenario_.run(arguments);
        captured_ = false;
        lastWhere_ = where;
        pending_ = true;
    }

    void errorFile(const std::string& name, const std::string& expected, const std::string& where) {
        ASSERT_TRUE(pending_) << where << ": an error file with no script before it";
        pending_ = false;
        // A path in the current folder is shown as the page's "$PWD/...":
        // the test's folder is a fresh one each time.
        std::string written = last_.file(name);
        const std::string folder = scenario_.workFolder();
        for (auto at = written.find(folder); at != std::string::npos; at = written.find(folder, at)) {
            written.replace(at, folder.size(), "$PWD");
        }
        EXPECT_EQ(written, expected) << where;
        EXPECT_EQ(last_.exitStatus, statusOf(expected)) << where;
        if (name != "error.ini") {
            EXPECT_EQ(last_.file("error.ini"), "") << where << ": the run wrote \"error.ini\" too";
        }
    }

    void machineFolder(const std::string& expected, const std::string& where) {
        settle();
        std::vector<std::string> names;
        const std::filesystem::path folder = std::filesystem::path(scenario_.machineFile()).parent_path();
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
            names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        std::string listed;
        for (const std::string& name : names) {
            listed += name + "\n";
        }
        EXPECT_EQ(listed, expected) << where;
    }

    void capture(const std::string& lines, const std::string& where) {
        settle();
        // Captures of the same state, shown in parts, are one capture.
        if (!captured_) {
            const ScenarioResult result = scenario_.run({"-c", "zrnoutput.ini"});
            EXPECT_EQ(result.exitStatus, 0) << where;
            capture_ = result.file("zrnoutput.ini");
            captured_ = true;
        }
        const std::string& capture = capture_;
        EXPECT_NE(capture.find(lines), std::string::npos) << where << ": the capture does not hold\n"
                                                          << lines << "\nIt is:\n"
                                                          << capture;
    }

    void settle() {
        if (!pending_) {
            return;
        }
        pending_ = false;
        EXPECT_EQ(last_.file("error.ini"), "") << lastWhere_ << ": the run wrote an error file the page does not show";
        EXPECT_EQ(last_.exitStatus, 0) << lastWhere_;
    }

private:
    Scenario scenario_;
    ScenarioResult last_;
    std::string lastWhere_;
    bool pending_ = false;
    std::string capture_;
    bool captured_ = false;
    std::set<std::string> folders_;
};

// The arguments of a "text command" line: "zrnscripting", then blank-parted words.
std::vector<std::string> commandArguments(const std::string& line, const std::string& where) {
    std::istringstream words(line);
    std::string program;
    words >> program;
    EXPECT_EQ(program, "zrnscripting") << where << ": a command runs the program";
    std::vector<std::string> arguments;
    for (std::string word; words >> word;) {
        arguments.push_back(word);
    }
    return arguments;
}

// A page of worked examples, where every fence is run, or another page of the
// manual, whose fences of other kinds are only shown.
enum class PageKind { Examples, Claims };

void runPage(const std::string& name, PageKind kind = PageKind::Examples) {
    const std::string path = std::string(ZRN_DOCS_DIR) + (kind == PageKind::Examples ? "/examples/" : "/") + name;
    const std::vector<Example> examples = readExamples(path);
    int run = 0;
    std::map<std::string, std::string> setups;
    for (const Example& example : examples) {
        const bool runs = std::any_of(example.fences.begin(), example.fences.end(),
                                      [](const Fence& fence) { return knownFence(fence.info); });
        if (kind == PageKind::Examples ? example.fences.empty() : !runs) {
            continue;
        }
        ++run;
        ExampleRun exampleRun;
        for (const Fence& fence : example.fences) {
            const std::string where = path + ":" + std::to_string(fence.line) + " (" + example.title + ")";
            if (fence.info == "json machine") {
                exampleRun.machine(fence.text);
            } else if (fence.info == "ini setup") {
                exampleRun.setup(fence.text, setups, where);
            } else if (fence.info == "ini script") {
                exampleRun.script("zrninput.ini", fence.text, where);
            } else if (fence.info == "xml script") {
                exampleRun.script("zrninput.xml", fence.text, where);
            } else if (fence.info == "text command") {
                exampleRun.command(commandArguments(fence.text, where), where);
            } else if (fence.info == "text error.ini") {
                exampleRun.errorFile("error.ini", fence.text, where);
            } else if (fence.info.rfind("text error file ", 0) == 0) {
                exampleRun.errorFile(fence.info.substr(16), fence.text, where);
            } else if (fence.info == "text machine folder") {
                exampleRun.machineFolder(fence.text, where);
            } else if (fence.info.rfind("text file ", 0) == 0) {
                exampleRun.file(fence.info.substr(10), fence.text);
            } else if (fence.info.rfind("hex file ", 0) == 0) {
                exampleRun.file(fence.info.substr(9), bytesOf(fence.text, where));
            } else if (fence.info == "ini capture") {
                exampleRun.capture(fence.text, where);
            } else if (kind == PageKind::Examples) {
                ADD_FAILURE() << where << ": a fence of an example must say what it is, not \"" << fence.info << "\"";
            }
        }
        exampleRun.settle();
    }
    EXPECT_GT(run, 0) << path << " holds no example";
}

TEST(ManualExamplesScenarios, ConfigurePage) {
    runPage("configure.md");
}

TEST(ManualExamplesScenarios, ReconfigureArraysPage) {
    runPage("reconfigure-arrays.md");
}

TEST(ManualExamplesScenarios, ReconfigureLogicalDrivesPage) {
    runPage("reconfigure-logical-drives.md");
}

TEST(ManualExamplesScenarios, ControllerSettingsPage) {
    runPage("controller.md");
}

TEST(ManualExamplesScenarios, CloningPage) {
    runPage("cloning.md");
}

TEST(ManualExamplesScenarios, EncryptionAndFirmwarePage) {
    runPage("encryption-and-firmware.md");
}

// The other pages' claims of a value, a code or a size, where they show them run.
TEST(ManualExamplesScenarios, ClaimsOfTheReferencePages) {
    for (const char* page : {"capturing.md", "scripts.md", "error-file.md", "limits.md"}) {
        SCOPED_TRACE(page);
        runPage(page, PageKind::Claims);
    }
}

TEST(ManualExamplesScenarios, ClaimsOfTheEmulatedMachinePage) {
    runPage("emulated-machine.md", PageKind::Claims);
}

}  // namespace

}  // namespace ManualExamplesScenariosTestFile
