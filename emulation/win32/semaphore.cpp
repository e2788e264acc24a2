// Unnamed counting semaphores. Waits with a time-out run on the real clock,
// like the other waits; a wait of 0 only tests.

#include "emulation/win32/kernel_object.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace {

// Keeps 0 <= count_ <= maximum_. The creator checks the starting values, and every later access to
// count_ happens under guard_.
class SemaphoreObject : public Win32Internal::KernelObject {
public:
    SemaphoreObject(LONG initial, LONG maximum) : count_(initial), maximum_(maximum) {}

    // The predicate is tested under the lock, so a spurious wake-up, or a waiter that finds the
    // units already taken, goes back to waiting. The count is lowered under that same lock, so no
    // unit is given out twice.
    DWORD wait(DWORD milliseconds) override {
        std::unique_lock<std::mutex> lock(guard_);
        auto available = [this] { return count_ > 0; };
        if (milliseconds == INFINITE) {
            changed_.wait(lock, available);
        } else if (!changed_.wait_for(lock, std::chrono::milliseconds(milliseconds), available)) {
            return WAIT_TIMEOUT;
        }
        --count_;
        return WAIT_OBJECT_0;
    }

    bool release(LONG count, LONG* previous) {
        std::lock_guard<std::mutex> lock(guard_);
        // Subtracting avoids the overflow that count_ + count could cause. With a maximum of 5 and
        // a count of 3, releasing 2 succeeds, while releasing 3 is refused and changes nothing.
        if (count <= 0 || count > maximum_ - count_) {
            return false;
        }
        if (previous != nullptr) {
            *previous = count_;
        }
        count_ += count;
        // One release can add several units, so waking a single waiter could leave others asleep
        // while units are free.
        changed_.notify_all();
        return true;
    }

private:
    std::mutex guard_;
    std::condition_variable changed_;
    LONG count_;
    LONG maximum_;
};

}  // namespace

HANDLE CreateSemaphoreA(LPSECURITY_ATTRIBUTES, LONG initialCount, LONG maximumCount, LPCSTR name) {
    if (name != nullptr && name[0] != '\0') {
        SetLastError(ERROR_NOT_SUPPORTED);
        return nullptr;
    }
    if (maximumCount <= 0 || initialCount < 0 || initialCount > maximumCount) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    HANDLE handle = Win32Internal::insertHandle(std::make_shared<SemaphoreObject>(initialCount, maximumCount));
    SetLastError(ERROR_SUCCESS);
    return handle;
}

BOOL ReleaseSemaphore(HANDLE semaphore, LONG releaseCount, LONG* previousCount) {
    auto object = Win32Internal::findHandleAs<SemaphoreObject>(semaphore);
    if (!object) {
        return FALSE;
    }
    // Checked here so that a failure of release() below can only mean the maximum would be
    // exceeded.
    if (releaseCount <= 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (!object->release(releaseCount, previousCount)) {
        SetLastError(ERROR_TOO_MANY_POSTS);
        return FALSE;
    }
    return TRUE;
}
