#pragma once

// Runs the built program in a fresh temporary working folder with its own
// emulated machine file, then hands back what it left: the files of the
// working folder, its standard output and standard error, and its exit status.
//
// The cheap way is the default: the program runs on the emulated machine's
// virtual time (its sleeps and tick count advance at once) unless the machine
// file sets "facts.virtualTime" to false or the test calls useRealTime(). A
// test that must see the requests sent gives its machine a "commandLogFile"
// (one appended line per request) or a "commandLog" (journaled beside the
// file and folded into it when the run ends). A run that does not end within
// the hang guard's limit is killed and the test fails saying so.

#include <map>
#include <string>
#include <vector>

struct ScenarioResult {
    int exitStatus = -1;  // only the low 8 bits of the last error code survive
    std::string standardOutput;
    std::string standardError;
    std::map<std::string, std::string> files;  // the working folder after the run

    bool has(const std::string& name) const { return files.count(name) != 0; }
    std::string file(const std::string& name) const;
};

class Scenario {
public:
    Scenario();
    ~Scenario();
    Scenario(const Scenario&) = delete;
    Scenario& operator=(const Scenario&) = delete;

    // A file in the working folder before the run.
    void writeFile(const std::string& name, const std::string& content) const;
    // A folder in the working folder before the run.
    void makeFolder(const std::string& name) const;
    // The working folder's path, for a test that lays a link or sets modes there.
    std::string workFolder() const { return work_; }
    // The machine file's content; without it the program seeds the default machine.
    void writeMachine(const std::string& json) const;
    std::string machineFile() const { return machine_.empty() ? root_ + "/machine/machine.json" : machine_; }
    // Another path for the machine file (one whose folder may not exist).
    void setMachineFile(const std::string& path) { machine_ = path; }
    // Runs the program as an unprivileged user when the tests run as root, so
    // that folder permissions hold for it; opens the scenario's folders to it
    // and runs a copy of the program from there, since the build folder may
    // lie below one that user cannot enter.
    void runUnprivileged();
    // The program's clock runs in real time (for the tests of real time).
    void useRealTime() { realTime_ = true; }
    // Runs the program with a file-size limit (RLIMIT_FSIZE) of that many
    // bytes, as on a file system with that much room: it holds for every file
    // the program writes, its standard output and error included.
    void limitFileSize(unsigned long bytes) { fileSizeLimit_ = bytes; }

    // Runs the program with the arguments; `input` is its standard input.
    ScenarioResult run(const std::vector<std::string>& arguments, const std::string& input = "\n") const;

    // Starts the program with a standard input that stays open and empty
    // until `feed` is called; wait() collects the result.
    void start(const std::vector<std::string>& arguments);
    bool running() const;
    std::string outputSoFar() const;
    void feed(const std::string& input);
    ScenarioResult wait();

private:
    ScenarioResult collect(int status, bool killed, const std::vector<std::string>& arguments) const;
    int launch(const std::vector<std::string>& arguments, int inputFd) const;

    std::string root_;
    std::string work_;
    std::string machine_;
    bool unprivileged_ = false;
    bool realTime_ = false;
    std::vector<std::string> started_;
    unsigned long fileSizeLimit_ = 0;  // none
    std::string program_ = ZRN_PROGRAM_PATH;
    int pid_ = -1;
    int inputPipe_ = -1;
};

// Sets an environment variable in this process (and so for the runs it
// starts) for its lifetime.
class EnvironmentSetting {
public:
    EnvironmentSetting(const std::string& name, const std::string& value);
    ~EnvironmentSetting();
    EnvironmentSetting(const EnvironmentSetting&) = delete;
    EnvironmentSetting& operator=(const EnvironmentSetting&) = delete;

private:
    std::string name_;
    std::string previous_;
    bool hadPrevious_;
};

// Sets ZRN_EMULATED_MACHINE in this process for its lifetime, so the test
// itself can hold a named object of the scenario's machine.
class MachineEnvironment : public EnvironmentSetting {
public:
    explicit MachineEnvironment(const std::string& machineFile)
        : EnvironmentSetting("ZRN_EMULATED_MACHINE", machineFile) {}
};
