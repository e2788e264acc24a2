#include "emulation/win32/win32.h"

#include <condition_variable>
#include <mutex>

// Re-entrant for its owner, as on the platform. Leaving a section the caller
// does not own is ignored rather than corrupting the owner's count.
struct CriticalSectionState {
    std::mutex guard;
    std::condition_variable available;
    DWORD owner = 0;
    unsigned long count = 0;
};

VOID InitializeCriticalSection(LPCRITICAL_SECTION section) {
    section->state = new CriticalSectionState;
}

VOID EnterCriticalSection(LPCRITICAL_SECTION section) {
    CriticalSectionState& state = *section->state;
    const DWORD self = GetCurrentThreadId();
    std::unique_lock<std::mutex> lock(state.guard);
    if (state.owner == self) {
        ++state.count;
        return;
    }
    state.available.wait(lock, [&state] { return state.owner == 0; });
    state.owner = self;
    state.count = 1;
}

BOOL TryEnterCriticalSection(LPCRITICAL_SECTION section) {
    CriticalSectionState& state = *section->state;
    const DWORD self = GetCurrentThreadId();
    std::lock_guard<std::mutex> lock(state.guard);
    if (state.owner == self) {
        ++state.count;
        return TRUE;
    }
    if (state.owner != 0) {
        return FALSE;
    }
    state.owner = self;
    state.count = 1;
    return TRUE;
}

VOID LeaveCriticalSection(LPCRITICAL_SECTION section) {
    CriticalSectionState& state = *section->state;
    std::lock_guard<std::mutex> lock(state.guard);
    if (state.owner != GetCurrentThreadId()) {
        return;
    }
    if (--state.count == 0) {
        state.owner = 0;
        state.available.notify_one();
    }
}

VOID DeleteCriticalSection(LPCRITICAL_SECTION section) {
    delete section->state;
    section->state = nullptr;
}
