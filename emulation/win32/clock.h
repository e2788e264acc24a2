#pragma once

#include <cstdint>

// The clock behind Sleep and GetTickCount. Real time by default; tests and the
// emulated machine switch it to virtual time so that retry loops that sleep
// for seconds run in milliseconds.
class Win32Clock {
public:
    // Switching on freezes the clock at its current reading; from then on only
    // advance() and Sleep move it. Switching off returns to the real clock.
    static void useVirtualTime(bool on);
    static bool virtualTime();

    // Moves the virtual clock forward (no effect in real time).
    static void advance(std::uint64_t milliseconds);

    // Milliseconds since an arbitrary start, never decreasing.
    static std::uint64_t nowMilliseconds();

    // Suspends the caller on the real clock, or advances the virtual clock.
    static void sleep(std::uint64_t milliseconds);

    // Seconds added to the calendar (GetSystemTimeAsFileTime), and the
    // calendar in whole seconds since 1970.
    static void setCalendarOffsetSeconds(std::int64_t seconds);
    // Starts the calendar at that moment (seconds since 1970, UTC) from now
    // on, in place of the wall clock; setting the same start again keeps the
    // calendar where it is.
    static void setCalendarStartSeconds(std::int64_t seconds);
    // Back to the wall clock.
    static void clearCalendarStart();
    static std::int64_t calendarSeconds();
};
