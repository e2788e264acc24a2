/*
 * Turns messages into stamped lines and writes them to registered streams, for two loggers with
 * separate outputs and mute flags. Both take the time from one replaceable clock and share the
 * routine that writes a record. The plain logger walks its list without a lock, so the list must
 * not change while a thread logs. The level logger holds its lock both for the walk and for
 * changes to the list.
 */
#include "common/logger.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "common/synchronization.h"

namespace Common {

namespace {

const std::size_t MessageBufferSize = 2048;
const std::size_t TimeBufferSize = 64;

std::time_t systemClock()
{
    return std::time(nullptr);
}

// Starts non-null and setLogClock swaps null for the system clock, so timeStamp can call it
// unchecked.
std::atomic<LogClock> g_clock(&systemClock);

typedef list<shared_ptr<OutputStream> > OutputList;
typedef list<pair<unsigned char, shared_ptr<OutputStream> > > LevelOutputList;

struct LoggerState {
    OutputList outputs;
    std::atomic<bool> muted{false};
};

struct LevelLoggerState {
    LevelOutputList outputs;
    std::atomic<bool> muted{false};
    Synchronization::ProcessMutex lock;
};

// Made on first use (at the latest by the initialisers below, before main)
// and released at exit.
LoggerState& loggerState()
{
    static LoggerState state;
    return state;
}

LevelLoggerState& levelLoggerState()
{
    static LevelLoggerState state;
    return state;
}

const bool g_statesReady = (loggerState(), levelLoggerState(), true);

// The local time as ctime text without its newline: 24 characters.
string timeStamp()
{
    const std::time_t now = g_clock.load()();
    char buffer[TimeBufferSize] = {};
#ifdef _WIN32
    // The two variants take their arguments in opposite order and report failure differently. A
    // failure gives an empty stamp, and the record still goes out as "[] message".
    if (ctime_s(buffer, sizeof(buffer), &now) != 0)
        return string();
#else
    if (ctime_r(&now, buffer) == nullptr)
        return string();
#endif
    std::size_t length = std::strlen(buffer);
    if (length > 0 && buffer[length - 1] == '\n')
        --length;
    return string(buffer, length);
}

void writeRecord(OutputStream& output, const string& stamp, const string& message)
{
    // One record takes five writes, so a lock has to span the whole call to keep records apart.
    output.write("[", 1);
    output.write(stamp.c_str(), stamp.length());
    output.write("] ", 2);
    output.write(message.c_str(), message.length());
    output.write("\r\n", 2);
}

} // namespace

void setLogClock(LogClock clock)
{
    g_clock.store(clock != nullptr ? clock : &systemClock);
}

bool Logger::active()
{
    const LoggerState& state = loggerState();
    return !state.muted && !state.outputs.empty();
}

void Logger::log(const char* format, ...)
{
    // Without an output the formatting and the time stamp are work for nothing.
    if (!active())
        return;
    char buffer[MessageBufferSize] = {};
    // A null format leaves the zeroed buffer as an empty message, which is still written with its
    // stamp.
    if (format != nullptr) {
        va_list arguments;
        va_start(arguments, format);
        std::vsnprintf(buffer, sizeof buffer, format, arguments);
        va_end(arguments);
    }
    write(string(buffer));
}

void Logger::write(const string& message)
{
    LoggerState& state = loggerState();
    if (state.muted || state.outputs.empty())
        return;
    const string stamp = timeStamp();
    for (OutputList::iterator it = state.outputs.begin(); it != state.outputs.end(); ++it)
        writeRecord(**it, stamp, message);
}

void Logger::addOutput(const shared_ptr<OutputStream>& output)
{
    // Null is refused here because write dereferences each entry unchecked.
    if (output.get() != nullptr)
        loggerState().outputs.push_back(output);
}

void Logger::clearOutputs()
{
    loggerState().outputs.clear();
}

void Logger::setMuted(bool muted)
{
    loggerState().muted = muted;
}

void LevelLogger::write(unsigned int level, const string& message)
{
    LevelLoggerState& state = levelLoggerState();
    if (state.muted)
        return;
    // Masks are one byte wide, so higher level bits are dropped: 0x102 matches as 0x02, while
    // 0x100 becomes 0 and reaches no output.
    const unsigned char bits = static_cast<unsigned char>(level & 0xFFu);
    // Taken before the lock to keep the hold short, so records from competing threads can land
    // slightly out of stamp order.
    const string stamp = timeStamp();
    Synchronization::ScopedMutexLock<Synchronization::ProcessMutex> hold(state.lock);
    for (LevelOutputList::iterator it = state.outputs.begin(); it != state.outputs.end(); ++it) {
        if ((it->first & bits) != 0)
            writeRecord(*it->second, stamp, message);
    }
}

void LevelLogger::addOutput(unsigned char mask, const shared_ptr<OutputStream>& output)
{
    if (output.get() == nullptr)
        return;
    LevelLoggerState& state = levelLoggerState();
    Synchronization::ScopedMutexLock<Synchronization::ProcessMutex> hold(state.lock);
    state.outputs.push_back(pair<unsigned char, shared_ptr<OutputStream> >(mask, output));
}

void LevelLogger::clearOutputs()
{
    LevelLoggerState& state = levelLoggerState();
    Synchronization::ScopedMutexLock<Synchronization::ProcessMutex> hold(state.lock);
    state.outputs.clear();
}

void LevelLogger::setMuted(bool muted)
{
    // Takes no lock: a record already past the muted test is still written.
    levelLoggerState().muted = muted;
}

} // namespace Common
