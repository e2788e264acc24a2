#include "emulation/win32/win32.h"

#include <atomic>
#include <condition_variable>
#include <mutex>

// Re-entrant for its owner, as on the platform. Leaving a section the caller
// does not own is ignored rather than corrupting the owner's count.
// The program enters and leaves sections millions of times a run, nearly
// always uncontended: taking and giving back a free section is one atomic
// step each, and only a thread that finds it held waits on the guard.
struct CriticalSectionState {
    std::atomic<DWORD> owner{0};
    unsigned long count = 0;  // touched by the owner alone
    std::atomic<unsigned long> waiting{0};
    std::mutex guard;
    std::condition_variable available;

    bool tryClaim(DWORD self) {
        DWORD free = 0;
        if (owner.compare_exchange_strong(free, self)) {
            count = 1;
            return true;
        }
        return false;
    }
};

VOID InitializeCriticalSection(LPCRITICAL_SECTION section) {
    section->state = new CriticalSectionState;
}

VOID EnterCriticalSection(LPCRITICAL_SECTION section) {
    CriticalSectionState& state = *section->state;
    const DWORD self = GetCurrentThreadId();
    // Only this thread ever stores its own id, so seeing it means it owns it.
    if (state.owner.load(std::memory_order_relaxed) == self) {
        ++state.count;
        return;
    }
    if (state.tryClaim(self)) {
        return;
    }
    std::unique_lock<std::mutex> lock(state.guard);
    // Counted before the claim is tried again: a leaver that frees the section
    // after this sees the count and wakes the waiter under the guard.
    state.waiting.fetch_add(1);
    while (!state.tryClaim(self)) {
        state.available.wait(lock);
    }
    state.waiting.fetch_sub(1);
}

BOOL TryEnterCriticalSection(LPCRITICAL_SECTION section) {
    CriticalSectionState& state = *section->state;
    const DWORD self = GetCurrentThreadId();
    if (state.owner.load(std::memory_order_relaxed) == self) {
        ++state.count;
        return TRUE;
    }
    return state.tryClaim(self) ? TRUE : FALSE;
}

VOID LeaveCriticalSection(LPCRITICAL_SECTION section) {
    CriticalSectionState& state = *section->state;
    if (state.owner.load(std::memory_order_relaxed) != GetCurrentThreadId()) {
        return;
    }
    if (--state.count != 0) {
        return;
    }
    state.owner.store(0);
    if (state.waiting.load() != 0) {
        std::lock_guard<std::mutex> lock(state.guard);
        state.available.notify_all();
    }
}

VOID DeleteCriticalSection(LPCRITICAL_SECTION section) {
    delete section->state;
    section->state = nullptr;
}
