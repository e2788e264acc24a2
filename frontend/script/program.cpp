#include "frontend/script/program.h"

#include "command/scsi/rescan_memo.h"
#include "common/file_stream.h"
#include "frontend/actioneer/actioneer.h"
#include "frontend/actioneer/autoconfig_actioneer.h"
#include "frontend/actioneer/config_actioneer.h"
#include "frontend/actioneer/reconfig_actioneer.h"
#include "frontend/capture/config_capture.h"
#include "frontend/script/error_reporter.h"
#include "frontend/script/input_file_reader.h"
#include "frontend/script/process_guards.h"
#include "frontend/setup/library_setup.h"
#include "platform/platform_host.h"
#include "platform/windows/loader/back_ends.h"
#include "platform/windows/os/windows_os.h"

#include <csignal>
#include <cstdio>
#include <ctime>
#include <memory>

const char* const DEFAULT_ERROR_FILE = "error.ini";
const char* const DEFAULT_INPUT_FILE = "zrninput.ini";
const char* const DEFAULT_CAPTURE_FILE = "zrnoutput.ini";

bool timerFlag = false;
bool offlineFlag = false;

namespace {

void printUsage() {
    std::fputs("usage: ( [-c filename] | [ -i filename] ) [-e filename ] [-internal | -external] [ -reset ]\n"
               "\t-c \tCaptures configuration to filename. Default output file is zrnoutput.ini\n"
               "\t-i \tCreates configuration from filename. Default input file is zrninput.ini\n"
               "\t-e \tSets the error filename. Default error file is error.ini\n"
               "\t-internal \tRestricts operations to internal controllers\n"
               "\t-external \tRestricts operations to external controllers\n"
               "\t-reset \tResets the controller configuration before applying a new one. Used with -i option\n",
               stdout);
    std::fflush(stdout);
    std::getchar();
}

bool isOption(const char* argument, const char* option) {
    return Common::string(argument).toUpper() == Common::string(option).toUpper();
}

// The file name after -i, -c or -e, when the next argument is one.
Common::string takeFileName(int argc, char* argv[], int& index, const char* defaultName) {
    if (index + 1 < argc && argv[index + 1][0] != '\0' && argv[index + 1][0] != '-') {
        ++index;
        return Common::string(argv[index]);
    }
    return Common::string(defaultName);
}

// Which actioneer the script's Action and Method choose.
enum class Actioneer { None, Config, Autoconfig, Reconfig };

Actioneer chooseActioneer(const InputFileReader& reader, bool reset, ErrorReporter& reporter) {
    if (reader.isConfigure()) {
        return reader.isCustom() ? Actioneer::Config : Actioneer::Autoconfig;
    }
    if (!reader.isCustom()) {
        reporter.error(2818, ", Not valid for Action= Reconfigure");
        return Actioneer::None;
    }
    if (reset) {
        reporter.error(2817, ", -reset cannot be combined with Action= Reconfigure");
        return Actioneer::None;
    }
    return Actioneer::Reconfig;
}

// Automatic configuration and Reconfigure do not apply a script yet: a run
// that matched a controller is refused rather than reported as done.
class UnappliedScriptActioneer : public CActioneer {
public:
    UnappliedScriptActioneer(ErrorReporter* reporter, const char* what) : CActioneer(reporter), m_what(what) {}
    void run() override {
        if (!matched.empty() && reporter != nullptr) {
            reporter->error(3001, Common::string(m_what));
        }
    }

private:
    const char* m_what;
};

// The actioneer of the choice; none when the choice failed.
std::unique_ptr<CActioneer> makeActioneer(Actioneer choice, ErrorReporter& reporter) {
    switch (choice) {
    case Actioneer::Config:
        return std::unique_ptr<CActioneer>(new CConfigActioneer(&reporter));
    case Actioneer::Autoconfig:
        return std::unique_ptr<CActioneer>(new CAutoconfigActioneer(&reporter));
    case Actioneer::Reconfig:
        return std::unique_ptr<CActioneer>(new CReconfigActioneer(&reporter));
    case Actioneer::None:
        break;
    }
    return std::unique_ptr<CActioneer>();
}

// The operating-system object and the driver back ends the driver interface
// builds; in place before the library's first driver call.
void installPlatform() {
    static bool installed = false;
    if (installed) {
        return;
    }
    installed = true;
    OperatingSystem::installWindowsOs();
    Driver::installWindowsBackEnds();
}

void captureRun(const Common::string& captureFile, bool reset, bool internalOnly, bool externalOnly,
                ErrorReporter& reporter) {
    if (reset) {
        reporter.error(2817, ", -reset cannot be combined with a Capture");
        return;
    }
    installPlatform();
    ConfigCapture capture(captureFile, true, internalOnly, externalOnly, reporter);
    capture.buildControllerList();
    if (capture.failed()) {
        return;
    }
    if (capture.isXml()) {
        capture.writeXml();
    } else {
        capture.writeIni();
    }
    capture.close();
}

void inputRun(const Common::string& inputFile, bool reset, bool internalOnly, bool externalOnly,
              ErrorReporter& reporter) {
    InputFileReader reader(inputFile, reset, false, &reporter);
    if (!reader.readOk()) {
        return;
    }
    installPlatform();
    // The controller list the actioneers match against; "output.txt" is
    // opened for appending, so a user's file of that name is kept.
    ConfigCapture capture(Common::string("output.txt"), false, internalOnly, externalOnly, reporter);
    capture.buildControllerList();
    if (capture.failed()) {
        return;
    }
    std::unique_ptr<CActioneer> actioneer = makeActioneer(chooseActioneer(reader, reset, reporter), reporter);
    if (!actioneer || reporter.hasErrors) {
        return;
    }
    actioneer->capture = &capture;
    actioneer->commands = &reader.commands();
    actioneer->reset = reader.reset();
    actioneer->returnToFactory = false;
    actioneer->matchControllers();
    if (reporter.hasErrors) {
        return;
    }
    registerFullOperationSet();
    actioneer->lockControllers();
    if (reporter.hasErrors) {
        return;
    }
    actioneer->run();
}

// Reads and drops one line of standard input.
void waitForReturn() {
    int c;
    do {
        c = std::getchar();
    } while (c != '\n' && c != EOF);
}

}  // namespace

bool parseCommandLine(int argc, char* argv[], Common::string& inputFile, Common::string& captureFile,
                      Common::string& errorFile, bool& captureMode, bool& reset, bool& internalOnly,
                      bool& externalOnly, ErrorReporter& reporter) {
    errorFile = DEFAULT_ERROR_FILE;
    captureMode = false;
    reset = false;
    internalOnly = false;
    externalOnly = false;
    timerFlag = false;
    offlineFlag = false;

    if (argc <= 1) {
        printUsage();
        return false;
    }
    bool inputSelected = false;
    bool captureSelected = false;
    for (int i = 1; i < argc; ++i) {
        const char* argument = argv[i];
        if (isOption(argument, "-i")) {
            inputFile = takeFileName(argc, argv, i, DEFAULT_INPUT_FILE);
            inputSelected = true;
            captureMode = false;
        } else if (isOption(argument, "-c")) {
            captureFile = takeFileName(argc, argv, i, DEFAULT_CAPTURE_FILE);
            captureSelected = true;
            captureMode = true;
        } else if (isOption(argument, "-e")) {
            errorFile = takeFileName(argc, argv, i, DEFAULT_ERROR_FILE);
        } else if (isOption(argument, "-reset") || isOption(argument, "-i-with-reset")) {
            reset = true;
        } else if (isOption(argument, "-internal")) {
            internalOnly = true;
        } else if (isOption(argument, "-external")) {
            externalOnly = true;
        } else if (isOption(argument, "-timer")) {
            timerFlag = true;
        } else if (isOption(argument, "-offline")) {
            offlineFlag = true;
        } else {
            printUsage();
            return false;
        }
    }
    if (inputSelected == captureSelected || (internalOnly && externalOnly)) {
        printUsage();
        return false;
    }
    if (!captureMode) {
        // Only a regular file is opened: a pipe would block the open, and a
        // pipe or a device would block or never end the reading, which runs
        // with the instance mutexes held.
        std::FILE* check = Common::isRegularFile(inputFile) ? std::fopen(inputFile.c_str(), "r") : nullptr;
        if (check == nullptr) {
            reporter.error(2867, Common::string(", File: ") + inputFile);
            return false;
        }
        std::fclose(check);
    }
    return true;
}

namespace {

// Outside the program's own codes: the host this build runs on (where the
// machine is emulated).
const int EMULATED_MACHINE_ERROR = 9001;

// Where the guards read an emulated machine: when one fails because the
// machine file or its folder cannot be used, the error names the file and
// says what is wrong, instead of sending the user after rights or another
// instance.
bool reportUnusableMachine(ErrorReporter& reporter) {
    const std::string problem = PlatformHost::runProblem();
    if (problem.empty()) {
        return false;
    }
    reporter.error(EMULATED_MACHINE_ERROR, Common::string(": ") + problem.c_str());
    return true;
}

}  // namespace

int zrnMain(int argc, char* argv[]) {
#ifdef SIGXFSZ
    // A write past the file-size limit then fails as on a full disk, and is
    // reported (the error file's entries go to standard error) instead of
    // ending the process with nothing said.
    std::signal(SIGXFSZ, SIG_IGN);
#endif
    std::unique_ptr<ErrorReporter> optionReporter(new ErrorReporter(DEFAULT_ERROR_FILE));
    Common::string inputFile;
    Common::string captureFile;
    Common::string errorFile;
    bool captureMode = false;
    bool reset = false;
    bool internalOnly = false;
    bool externalOnly = false;
    if (!parseCommandLine(argc, argv, inputFile, captureFile, errorFile, captureMode, reset, internalOnly,
                          externalOnly, *optionReporter)) {
        return optionReporter->lastErrorCode;
    }

    std::unique_ptr<ErrorReporter> runReporter(new ErrorReporter(errorFile));
    if (!isAdministrator()) {
        if (!reportUnusableMachine(*runReporter)) {
            runReporter->error(3026, "");
        }
        return runReporter->lastErrorCode;
    }
    if (!acquireInstanceMutexes()) {
        if (!reportUnusableMachine(*runReporter)) {
            runReporter->error(3027, "");
        }
        return runReporter->lastErrorCode;
    }

    // Every controller is rescanned at least once in a run, also where one
    // process makes several runs.
    RescanMemo::forget();
    const std::time_t started = timerFlag ? std::time(nullptr) : 0;
    if (captureMode) {
        captureRun(captureFile, reset, internalOnly, externalOnly, *runReporter);
    } else {
        inputRun(inputFile, reset, internalOnly, externalOnly, *runReporter);
    }
    ZRNSSL_PRIVATE::releaseScriptingRoot();
    if (timerFlag) {
        std::printf("Configuration completed in %d seconds\n", static_cast<int>(std::time(nullptr) - started));
        if (runReporter->hasErrors) {
            std::fputs("Completed with errors\n", stdout);
        }
        if (runReporter->hasWarnings) {
            std::fputs("Completed with warnings\n", stdout);
        }
        std::fputs("Hit return to continue...", stdout);
        std::fflush(stdout);
        waitForReturn();
    }
    releaseInstanceMutexes();

    const int status = runReporter->lastErrorCode;
    runReporter.reset();
    optionReporter.reset();
    return status;
}
