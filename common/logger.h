#pragma once

#include <ctime>

#include "common/file_stream.h"
#include "common/list.h"
#include "common/pair.h"
#include "common/shared_ptr.h"
#include "common/string.h"

namespace Common {

// The calendar time that stamps each record; std::time by default.
typedef std::time_t (*LogClock)();

// Replaces the clock of both loggers; null restores the system clock.
void setLogClock(LogClock clock);

// Process-wide trace logger: each message is stamped with the local time and
// written to every registered output as "[" time "] " message CR LF.
// Outputs are registered before logging starts: writing takes no lock.
class Logger {
public:
    // Formats printf-style into a 2,048-byte buffer (longer text is cut).
    static void log(const char* format, ...) __attribute__((format(printf, 1, 2)));
    static void write(const string& message);
    // Whether a record would reach any output: callers skip building a
    // message nobody reads.
    static bool active();

    static void addOutput(const shared_ptr<OutputStream>& output);
    static void clearOutputs();
    static void setMuted(bool muted);
};

// Process-wide logger whose outputs each carry a level mask: a record goes to
// the outputs whose mask shares a bit with the message's level. Records are
// written under one lock, so they never interleave on an output.
class LevelLogger {
public:
    static void write(unsigned int level, const string& message);

    static void addOutput(unsigned char mask, const shared_ptr<OutputStream>& output);
    static void clearOutputs();
    static void setMuted(bool muted);
};

} // namespace Common
