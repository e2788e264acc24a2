/*
 * Writes the driver's trace lines, provided the log file already existed at first use, so creating
 * an empty file switches tracing on. The first call builds the one static log: its constructor
 * starts the file afresh with a header, closes that stream and reopens the file for appending.
 * From then on the write functions test is_open() and flush after each line. At exit the
 * destructor appends a footer.
 */
#include "driver/log/my_log.h"

#include <cstdio>
#include <ctime>

#include "driver/api/dexmo_api.h"

const char* const kDexmoLogFileName = "dexmolog.txt";

namespace {

bool fileExists() {
    // Opening for reading does not create the file, as a write mode would, so the probe cannot
    // itself switch tracing on.
    std::FILE* probe = std::fopen(kDexmoLogFileName, "r");
    if (probe == nullptr) {
        return false;
    }
    std::fclose(probe);
    return true;
}

}  // namespace

std::ostream& MyLog::instance() {
    static MyLog log;
    return log;
}

MyLog::MyLog() {
    if (!fileExists()) {
        return;
    }
    std::ofstream header(kDexmoLogFileName, std::ios::out | std::ios::trunc);
    std::time_t now = std::time(nullptr);
    if (now == static_cast<std::time_t>(-1)) {
        header << "----- DXLOG Started ----- " << '\n';
    } else {
        // std::ctime ends its text with a newline, so the '\n' here leaves a blank line.
        header << "----- DXLOG Created: " << std::ctime(&now) << '\n';
    }
    char version[12] = {};
    if (DexmoGetVersion(version, sizeof version) == 1) {
        header << "DexmoHub Version: " << version << '\n' << '\n';
    }
    // Closed first, so that the header is in the file before the appending stream adds to it.
    header.close();
    open(kDexmoLogFileName, std::ios::out | std::ios::app);
}

MyLog::~MyLog() {
    if (!fileExists()) {
        return;
    }
    std::ofstream footer(kDexmoLogFileName, std::ios::out | std::ios::app);
    footer << '\n' << '\n';
    std::time_t now = std::time(nullptr);
    if (now == static_cast<std::time_t>(-1)) {
        footer << "----- DXLOG Ended ----- " << '\n';
    } else {
        footer << "----- DXLOG Ended: " << std::ctime(&now) << '\n';
    }
    footer.close();
    close();
}

// Without the trace file the stream is never opened: a line written to it
// would be dropped, so none is written (the requests pass here each time).
void dexmoTrace(int line, const std::string& message) {
    MyLog& log = static_cast<MyLog&>(MyLog::instance());
    if (!log.is_open()) {
        return;
    }
    log << "DXLOG*" << line << "*  " << message << "    " << '\n';
    log.flush();
}

void dexmoPlainLine(const std::string& text) {
    MyLog& log = static_cast<MyLog&>(MyLog::instance());
    if (!log.is_open()) {
        return;
    }
    log << text << '\n';
    log.flush();
}

bool dexmoLogging() {
    return static_cast<MyLog&>(MyLog::instance()).is_open();
}

void dexmoEmptyLine() {
    dexmoPlainLine(std::string());
}
