#include "emulation/win32/clock.h"
#include "emulation/win32/win32.h"

#include <atomic>
#include <chrono>
#include <mutex>

namespace {

constexpr ULONGLONG kIntervalsPerSecond = 10000000ull;
constexpr ULONGLONG kSecondsFrom1601To1970 = 11644473600ull;
// FILETIME values at or above this are past 30827-12-31, the platform's limit.
constexpr ULONGLONG kLastFileTime = 0x7FFFFFFFFFFFFFFFull;

struct Origin {
    ULONGLONG fileTime;
    std::uint64_t clockMilliseconds;
};

const Origin& origin() {
    static const Origin start = [] {
        const auto sinceEpoch = std::chrono::system_clock::now().time_since_epoch();
        const auto micro = std::chrono::duration_cast<std::chrono::microseconds>(sinceEpoch).count();
        Origin o;
        o.fileTime = (kSecondsFrom1601To1970 * kIntervalsPerSecond) + static_cast<ULONGLONG>(micro) * 10;
        o.clockMilliseconds = Win32Clock::nowMilliseconds();
        return o;
    }();
    return start;
}

// Days since 1970-01-01 to civil date (proleptic Gregorian).
void civilFromDays(long long days, long long& year, unsigned& month, unsigned& day) {
    days += 719468;
    const long long era = (days >= 0 ? days : days - 146096) / 146097;
    const unsigned dayOfEra = static_cast<unsigned>(days - era * 146097);
    const unsigned yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const unsigned monthIndex = (5 * dayOfYear + 2) / 153;
    day = dayOfYear - (153 * monthIndex + 2) / 5 + 1;
    month = monthIndex < 10 ? monthIndex + 3 : monthIndex - 9;
    year = static_cast<long long>(yearOfEra) + era * 400 + (month <= 2 ? 1 : 0);
}

std::atomic<std::int64_t> calendarOffset{0};

// A fixed start in place of the wall clock: the calendar there, and the
// stand-in's clock when it was set.
struct FixedStart {
    bool set = false;
    std::int64_t seconds = 0;
    ULONGLONG fileTime = 0;
    std::uint64_t clockMilliseconds = 0;
};
std::mutex fixedStartLock;
FixedStart fixedStart;

}  // namespace

void Win32Clock::setCalendarOffsetSeconds(std::int64_t seconds) {
    calendarOffset.store(seconds);
}

void Win32Clock::setCalendarStartSeconds(std::int64_t seconds) {
    std::lock_guard<std::mutex> hold(fixedStartLock);
    if (fixedStart.set && fixedStart.seconds == seconds) {
        return;
    }
    const std::int64_t lowest = -static_cast<std::int64_t>(kSecondsFrom1601To1970);
    const std::int64_t clamped = seconds < lowest ? lowest : seconds;
    fixedStart.set = true;
    fixedStart.seconds = seconds;
    fixedStart.fileTime = static_cast<ULONGLONG>(clamped - lowest) * kIntervalsPerSecond;
    fixedStart.clockMilliseconds = Win32Clock::nowMilliseconds();
}

void Win32Clock::clearCalendarStart() {
    std::lock_guard<std::mutex> hold(fixedStartLock);
    fixedStart = FixedStart();
}

std::int64_t Win32Clock::calendarSeconds() {
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    const ULONGLONG value = (static_cast<ULONGLONG>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
    return static_cast<std::int64_t>(value / kIntervalsPerSecond) - static_cast<std::int64_t>(kSecondsFrom1601To1970);
}

VOID GetSystemTimeAsFileTime(LPFILETIME systemTime) {
    if (systemTime == nullptr) {
        return;
    }
    Origin start = origin();
    {
        std::lock_guard<std::mutex> hold(fixedStartLock);
        if (fixedStart.set) {
            start.fileTime = fixedStart.fileTime;
            start.clockMilliseconds = fixedStart.clockMilliseconds;
        }
    }
    const std::int64_t offset = calendarOffset.load() * static_cast<std::int64_t>(kIntervalsPerSecond);
    const ULONGLONG now = start.fileTime + static_cast<ULONGLONG>(offset) +
                          (Win32Clock::nowMilliseconds() - start.clockMilliseconds) * (kIntervalsPerSecond / 1000);
    systemTime->dwLowDateTime = static_cast<DWORD>(now);
    systemTime->dwHighDateTime = static_cast<DWORD>(now >> 32);
}

BOOL FileTimeToSystemTime(const FILETIME* fileTime, LPSYSTEMTIME systemTime) {
    if (fileTime == nullptr || systemTime == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const ULONGLONG value = (static_cast<ULONGLONG>(fileTime->dwHighDateTime) << 32) | fileTime->dwLowDateTime;
    if (value > kLastFileTime) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const ULONGLONG seconds1601 = value / kIntervalsPerSecond;
    const long long seconds1970 = static_cast<long long>(seconds1601) - static_cast<long long>(kSecondsFrom1601To1970);
    long long days = seconds1970 / 86400;
    long long rest = seconds1970 % 86400;
    if (rest < 0) {
        rest += 86400;
        --days;
    }
    long long year = 0;
    unsigned month = 0;
    unsigned day = 0;
    civilFromDays(days, year, month, day);
    systemTime->wYear = static_cast<WORD>(year);
    systemTime->wMonth = static_cast<WORD>(month);
    systemTime->wDay = static_cast<WORD>(day);
    // 1601-01-01 was a Monday; 0 is Sunday.
    systemTime->wDayOfWeek = static_cast<WORD>((seconds1601 / 86400 + 1) % 7);
    systemTime->wHour = static_cast<WORD>(rest / 3600);
    systemTime->wMinute = static_cast<WORD>(rest / 60 % 60);
    systemTime->wSecond = static_cast<WORD>(rest % 60);
    systemTime->wMilliseconds = static_cast<WORD>(value / 10000 % 1000);
    return TRUE;
}
