/*
 * Runs the program as a child process in a scratch folder of its own, on an emulated machine named
 * through the environment, and gathers its exit status, output and the files it left. A run either
 * blocks in run(), or is begun with start(), may be given input with feed(), and is ended with
 * wait(); both ways go through launch() and collect(). Runs of one Scenario share the work folder
 * and the machine file, so a later run meets what an earlier one left. Output files are emptied at
 * each launch.
 */
#include "scenario.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <grp.h>
#include <sys/resource.h>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

// A guard against hangs only: a run on virtual time takes seconds even on a
// loaded machine, so no result may depend on finishing within it.
const auto RUN_LIMIT = std::chrono::seconds(600);

// A file that cannot be opened gives an empty string, the same as an empty file.
std::string readWhole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Replaces what the file held. The folder must already exist, so a name with a subfolder needs
// makeFolder first.
void writeWhole(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary);
    out << content;
    if (!out) {
        throw std::runtime_error("cannot write " + path);
    }
}

// Waits for the child, killing it past the limit so a stuck run cannot hang
// the suite; `killed` tells that the guard ended it.
int waitLimited(int pid, bool& killed) {
    killed = false;
    const auto deadline = std::chrono::steady_clock::now() + RUN_LIMIT;
    for (;;) {
        int status = 0;
        // WNOHANG makes this return 0 while the child is still running, and the loop then sleeps 5
        // ms and asks again.
        const int done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) {
            return status;
        }
        if (done < 0 && errno != EINTR) {
            return -1;
        }
        // Checked after waitpid, so a child that has already ended is reported normally even past
        // the limit. After the kill, the second waitpid blocks until the child is reaped, so no
        // zombie stays behind.
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            killed = true;
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

}  // namespace

// The marker tells a file that was not written from one that is empty.
std::string ScenarioResult::file(const std::string& name) const {
    const auto found = files.find(name);
    return found == files.end() ? std::string("<absent>") : found->second;
}

Scenario::Scenario() {
    // mkdtemp writes the final name over the X characters, so this has to be a writable array and
    // not a pointer to a literal.
    char pattern[] = "/tmp/zrn-scenario-XXXXXX";
    const char* made = ::mkdtemp(pattern);
    if (made == nullptr) {
        throw std::runtime_error("cannot create a scenario folder");
    }
    root_ = made;
    // The program works one level below the root, so the captured stdin, stdout and stderr do not
    // show up among the files of a result.
    work_ = root_ + "/work";
    ::mkdir(work_.c_str(), 0700);
    ::mkdir((root_ + "/machine").c_str(), 0700);
}

Scenario::~Scenario() {
    // True only for a started run that was not waited for. The test matters because kill with -1
    // would signal every process the user may signal. The child is reaped before the folder goes,
    // so it cannot write there during the removal.
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    if (inputPipe_ >= 0) {
        ::close(inputPipe_);
    }
    const std::string command = "rm -rf '" + root_ + "'";
    if (std::system(command.c_str()) != 0) {
        // A scratch folder left behind is harmless.
    }
}

void Scenario::writeFile(const std::string& name, const std::string& content) const {
    writeWhole(work_ + "/" + name, content);
}

void Scenario::makeFolder(const std::string& name) const {
    if (::mkdir((work_ + "/" + name).c_str(), 0700) != 0) {
        throw std::runtime_error("cannot create the folder " + name);
    }
}

void Scenario::writeMachine(const std::string& json) const {
    writeWhole(machineFile(), json);
}

void Scenario::runUnprivileged() {
    unprivileged_ = true;
    // Only root has privileges to drop, and launch() makes the same test. The folder from mkdtemp
    // is closed to others, so it is opened here, and the program is copied to where the
    // unprivileged user can reach it.
    if (::geteuid() == 0) {
        ::chmod(root_.c_str(), 0755);
        ::chmod(work_.c_str(), 0777);
        ::chmod((root_ + "/machine").c_str(), 0777);
        const std::string copy = root_ + "/zrnscripting";
        std::ifstream from(ZRN_PROGRAM_PATH, std::ios::binary);
        std::ofstream to(copy, std::ios::binary | std::ios::trunc);
        to << from.rdbuf();
        // Closing flushes the copy, so a failed write shows in the check below. Linux also refuses
        // to execute a file that is still open for writing.
        to.close();
        if (!from || !to || ::chmod(copy.c_str(), 0755) != 0) {
            throw std::runtime_error("cannot copy the program for an unprivileged run");
        }
        program_ = copy;
    }
}

// Returns the child's pid, which the caller has to reap. inputFd stays the caller's to close.
int Scenario::launch(const std::vector<std::string>& arguments, int inputFd) const {
    const std::string outPath = root_ + "/stdout";
    const std::string errPath = root_ + "/stderr";
    std::vector<std::string> argv{program_};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::vector<char*> pointers;
    // Pointers are taken only once the vector is complete, because growing it could move the
    // strings. The same goes for the environment below.
    for (std::string& argument : argv) {
        pointers.push_back(&argument[0]);
    }
    pointers.push_back(nullptr);

    // The child's environment is made here: tests fork from several threads at
    // once, and between fork and exec the child may only make system calls (a
    // lock another thread held at the fork, in the allocator or around the
    // environment, is never given back there).
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string variable = *entry;
        // Inherited values are dropped, so each name occurs once with the value set here, and a
        // real-time run gets no virtual time setting.
        if (variable.rfind("ZRN_EMULATED_MACHINE=", 0) != 0 && variable.rfind("ZRN_EMULATED_VIRTUAL_TIME=", 0) != 0) {
            environment.push_back(variable);
        }
    }
    environment.push_back("ZRN_EMULATED_MACHINE=" + machineFile());
    if (!realTime_) {
        environment.push_back("ZRN_EMULATED_VIRTUAL_TIME=1");
    }
    std::vector<char*> variables;
    for (std::string& variable : environment) {
        variables.push_back(&variable[0]);
    }
    variables.push_back(nullptr);

    const int pid = ::fork();
    if (pid == 0) {
        // The output files are opened before privileges are dropped, since the unprivileged user
        // cannot create files in the root folder. Groups are given up before the user for a like
        // reason: after setuid the process may no longer change them.
        const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (out < 0 || err < 0 || ::dup2(inputFd, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0 ||
            ::chdir(work_.c_str()) != 0) {
            ::_exit(126);
        }
        // A limit of 0 means none is set. Failed preparation ends the child with 126 and a failed
        // execve with 127, and both appear as the run's exit status.
        const rlimit fileSize{fileSizeLimit_, fileSizeLimit_};
        if (fileSizeLimit_ != 0 && ::setrlimit(RLIMIT_FSIZE, &fileSize) != 0) {
            ::_exit(126);
        }
        // 65534: the conventional unprivileged user and group ("nobody").
        if (unprivileged_ && ::geteuid() == 0 &&
            (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)) {
            ::_exit(126);
        }
        ::execve(pointers[0], pointers.data(), variables.data());
        ::_exit(127);
    }
    if (pid < 0) {
        throw std::runtime_error("cannot start the program");
    }
    return pid;
}

// Input comes from a file, so the program meets end of file after it. An empty input gives end of
// file at once.
ScenarioResult Scenario::run(const std::vector<std::string>& arguments, const std::string& input) const {
    const std::string inPath = root_ + "/stdin";
    writeWhole(inPath, input);
    const int inputFd = ::open(inPath.c_str(), O_RDONLY);
    const int pid = launch(arguments, inputFd);
    ::close(inputFd);
    bool killed = false;
    const int status = waitLimited(pid, killed);
    return collect(status, killed, arguments);
}

void Scenario::start(const std::vector<std::string>& arguments) {
    int fds[2];
    if (::pipe(fds) != 0) {
        throw std::runtime_error("cannot create a pipe");
    }
    pid_ = launch(arguments, fds[0]);
    // Kept so that wait() can name the command if the hang guard ends it.
    started_ = arguments;
    ::close(fds[0]);
    inputPipe_ = fds[1];
}

bool Scenario::running() const {
    if (pid_ <= 0) {
        return false;
    }
    // WNOWAIT leaves an ended child to be reaped, so wait() can still get its status. With
    // WNOHANG, si_pid stays 0 while the child runs, which is why the structure starts zeroed.
    siginfo_t info{};
    return ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0;
}

// Shows what has reached the file so far; text still in the program's own buffers is missing.
std::string Scenario::outputSoFar() const {
    return readWhole(root_ + "/stdout");
}

// Takes the whole input in one call, because the pipe is closed afterwards. The -1 keeps the
// destructor from closing the descriptor again.
void Scenario::feed(const std::string& input) {
    if (::write(inputPipe_, input.data(), input.size()) != static_cast<ssize_t>(input.size())) {
        throw std::runtime_error("cannot feed the program");
    }
    ::close(inputPipe_);
    inputPipe_ = -1;
}

ScenarioResult Scenario::wait() {
    bool killed = false;
    const int status = waitLimited(pid_, killed);
    // Once reaped, the pid may be given to another process, so it is forgotten before the
    // destructor could kill it.
    pid_ = -1;
    return collect(status, killed, started_);
}

ScenarioResult Scenario::collect(int status, bool killed, const std::vector<std::string>& arguments) const {
    if (killed) {
        std::string line;
        for (const std::string& argument : arguments) {
            line += " " + argument;
        }
        ADD_FAILURE() << "the program run (zrnscripting" << line << ") did not end within "
                      << RUN_LIMIT.count() << " s and was killed by the hang guard: its results are incomplete";
    }
    ScenarioResult result;
    // A run ended by a signal, or one whose wait failed, gets -1, which no normal exit can give.
    result.exitStatus = (status >= 0 && WIFEXITED(status)) ? WEXITSTATUS(status) : -1;
    result.standardOutput = readWhole(root_ + "/stdout");
    result.standardError = readWhole(root_ + "/stderr");
    if (DIR* folder = ::opendir(work_.c_str())) {
        while (const dirent* entry = ::readdir(folder)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..") {
                // A subfolder gets an entry under its name too, but the files inside it are not
                // read.
                result.files[name] = readWhole(work_ + "/" + name);
            }
        }
        ::closedir(folder);
    }
    return result;
}

// The variable changes for the whole process, and launch() copies the environment, so a setting
// has to exist before the run that needs it.
EnvironmentSetting::EnvironmentSetting(const std::string& name, const std::string& value) : name_(name) {
    const char* previous = std::getenv(name.c_str());
    hadPrevious_ = previous != nullptr;
    // The old value is copied because setenv may invalidate the pointer from getenv. The flag
    // keeps an unset variable apart from an empty one, so the destructor can unset it again.
    previous_ = hadPrevious_ ? previous : "";
    ::setenv(name.c_str(), value.c_str(), 1);
}

EnvironmentSetting::~EnvironmentSetting() {
    if (hadPrevious_) {
        ::setenv(name_.c_str(), previous_.c_str(), 1);
    } else {
        ::unsetenv(name_.c_str());
    }
}
