#pragma once

// Running the program for the benchmarks: one run in a scratch folder on an
// emulated machine, with its wall time, peak memory and exit status.

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace BenchRun {

struct RunResult {
    bool started = false;
    bool timedOut = false;
    int status = 0;
    double seconds = 0;
    double userSeconds = 0;
    long peakKiB = 0;
};

// fork/exec of the program with its options in `root`/work, the machine file
// in the environment and the emulator's request count written to
// `root`/requests, waited for with wait4 so its resource use comes back with
// it; stopped at `limit`.
inline RunResult runProgram(const std::string& program, const std::vector<std::string>& options,
                            const std::string& root, const std::string& machineFile,
                            std::chrono::steady_clock::duration limit) {
    const std::string work = root + "/work";
    const std::string out = root + "/stdout";
    const std::string err = root + "/stderr";
    const std::string requests = root + "/requests";
    std::vector<std::string> arguments{program};
    arguments.insert(arguments.end(), options.begin(), options.end());
    std::vector<char*> argv;
    for (std::string& argument : arguments) {
        argv.push_back(&argument[0]);
    }
    argv.push_back(nullptr);

    RunResult result;
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = ::fork();
    if (pid < 0) {
        return result;
    }
    if (pid == 0) {
        const int in = ::open("/dev/null", O_RDONLY);
        const int outFd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int errFd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (in < 0 || outFd < 0 || errFd < 0 || ::dup2(in, 0) < 0 || ::dup2(outFd, 1) < 0 || ::dup2(errFd, 2) < 0 ||
            ::chdir(work.c_str()) != 0 || ::setenv("ZRN_EMULATED_MACHINE", machineFile.c_str(), 1) != 0 ||
            ::setenv("ZRN_EMULATED_REQUEST_COUNT", requests.c_str(), 1) != 0) {
            ::_exit(126);
        }
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    result.started = true;
    const auto deadline = start + limit;
    for (;;) {
        int status = 0;
        rusage usage{};
        const pid_t done = ::wait4(pid, &status, WNOHANG, &usage);
        if (done == pid) {
            result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            result.status = status;
            result.userSeconds = static_cast<double>(usage.ru_utime.tv_sec) + usage.ru_utime.tv_usec / 1e6;
            result.peakKiB = usage.ru_maxrss;  // KiB on this platform
            return result;
        }
        if (done < 0 && errno != EINTR) {
            result.started = false;
            return result;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::wait4(pid, &status, 0, &usage);
            result.timedOut = true;
            result.status = status;
            result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            result.peakKiB = usage.ru_maxrss;
            return result;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

// What the emulated machine counted of a run (written at the program's exit
// to `root`/requests): its requests and those to the OS disks, the bus
// rescans, the program's waits, and the logical drives the operating system
// does not see as the run left them. A program whose emulator counts fewer
// leaves the rest at 0.
struct RequestCount {
    unsigned long long requests = 0;
    unsigned long long diskRequests = 0;
    unsigned long long rescans = 0;
    unsigned long long waits = 0;
    unsigned long long waitMilliseconds = 0;
    unsigned long long unseen = 0;
    double waitSeconds() const { return static_cast<double>(waitMilliseconds) / 1000.0; }
};

// False when the file holds no request count.
inline bool readRequestCount(const std::string& root, RequestCount& count) {
    std::ifstream in(root + "/requests");
    if (!(in >> count.requests)) {
        return false;
    }
    in >> count.diskRequests >> count.rescans >> count.waits >> count.waitMilliseconds >> count.unseen;
    return true;
}

// What went wrong with a run, as the benchmarks print it; empty for a run
// that exited with status 0 and left no error file.
inline std::string runFailure(const RunResult& run, bool errorFile) {
    if (!run.started) {
        return "FAILED: the program could not be started";
    }
    if (run.timedOut) {
        return "FAILED: stopped at the run limit";
    }
    if (WIFSIGNALED(run.status)) {
        return "FAILED: signal " + std::to_string(WTERMSIG(run.status));
    }
    if (!WIFEXITED(run.status) || WEXITSTATUS(run.status) != 0 || errorFile) {
        return "FAILED: exit status " + std::to_string(WEXITSTATUS(run.status));
    }
    return std::string();
}

inline std::string readTail(const std::string& path, std::size_t limit) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    const std::string all = text.str();
    return all.size() > limit ? all.substr(all.size() - limit) : all;
}

// What a failed run in a scratch folder left for the reader: the tails of its
// error file and of its standard error.
inline std::string failureTail(const std::string& root) {
    return readTail(root + "/work/error.ini", 2000) + readTail(root + "/stderr", 2000);
}

// Where the scratch folders go: TMPDIR when set, else a memory file system
// where there is one. The emulated machine saves its file with two fsyncs and
// a rename after every accepted write, a controller's own commit to its
// memory that a server's run never pays on the host's disk: on a disk they
// would be most of the difference between wall and CPU time.
inline std::string scratchBase() {
    const char* set = std::getenv("TMPDIR");
    if (set != nullptr && *set != '\0') {
        return set;
    }
    std::error_code ignored;
    return std::filesystem::is_directory("/dev/shm", ignored) && ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
}

// A scratch folder with "work" and "machine" inside, removed with everything
// in it when the run is done.
struct ScratchFolder {
    explicit ScratchFolder(const char* prefix) {
        std::string pattern = scratchBase() + "/" + prefix + "-XXXXXX";
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        if (::mkdtemp(name.data()) == nullptr) {
            throw std::runtime_error(std::string("cannot create a scratch folder: ") + std::strerror(errno));
        }
        root = name.data();
        std::filesystem::create_directory(root + "/work");
        std::filesystem::create_directory(root + "/machine");
    }
    ~ScratchFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    std::string machineFile() const { return root + "/machine/machine.json"; }
    std::string root;
};

}  // namespace BenchRun
