#include "emulation/win32/clock.h"

#include "emulation/win32/win32.h"
#include "emulation/machine/machine_devices.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace {

std::atomic<bool> virtualMode{false};
std::atomic<std::uint64_t> virtualNow{0};
// Added to the real clock after virtual time ran ahead, so readings never go back.
std::atomic<std::uint64_t> realOffset{0};

std::uint64_t realMilliseconds() {
    // Offset so that the tick count does not start at 0, as on a machine that
    // has been running for a while; code must not rely on any start value.
    static const auto origin = std::chrono::steady_clock::now() - std::chrono::hours(1);
    return realOffset.load() + static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now() - origin)
                                   .count());
}

}  // namespace

void Win32Clock::useVirtualTime(bool on) {
    if (on == virtualMode.load()) {
        return;
    }
    if (on) {
        virtualNow.store(realMilliseconds());
        virtualMode.store(true);
        return;
    }
    const std::uint64_t real = realMilliseconds();
    const std::uint64_t reached = virtualNow.load();
    if (reached > real) {
        realOffset.fetch_add(reached - real);
    }
    virtualMode.store(false);
}

bool Win32Clock::virtualTime() {
    return virtualMode.load();
}

void Win32Clock::advance(std::uint64_t milliseconds) {
    if (virtualMode.load()) {
        virtualNow.fetch_add(milliseconds);
    }
}

std::uint64_t Win32Clock::nowMilliseconds() {
    return virtualMode.load() ? virtualNow.load() : realMilliseconds();
}

void Win32Clock::sleep(std::uint64_t milliseconds) {
    if (virtualMode.load()) {
        virtualNow.fetch_add(milliseconds);
        std::this_thread::yield();
        return;
    }
    if (milliseconds == 0) {
        std::this_thread::yield();
        return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

VOID Sleep(DWORD milliseconds) {
    // INFINITE sleeps for ever on the platform; in virtual time nothing would
    // ever wake the caller either, so both block for good.
    if (milliseconds == INFINITE) {
        for (;;) {
            std::this_thread::sleep_for(std::chrono::hours(24));
        }
    }
    Emulator::noteProgramWait(milliseconds);
    Win32Clock::sleep(milliseconds);
}

DWORD GetTickCount() {
    return static_cast<DWORD>(Win32Clock::nowMilliseconds());
}

ULONGLONG GetTickCount64() {
    return Win32Clock::nowMilliseconds();
}
