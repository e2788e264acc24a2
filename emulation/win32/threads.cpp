/*
 * Runs thread routines on detached std::threads and lets callers wait for them and read their exit
 * codes through handles. Both creation functions wrap the routine in a callable for startThread,
 * which gives it an id and a ThreadObject. The new thread stores its id, runs the routine and
 * calls finish; wait and exitCode see the result under the same mutex.
 */
#include "emulation/win32/kernel_object.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>

namespace {

std::atomic<DWORD> nextThreadId{4};
thread_local DWORD currentThreadId = 0;

DWORD newThreadId() {
    DWORD id;
    // Ids run 4, 8, 12 and so on; after 0xFFFFFFFC the counter wraps to 0, which is skipped
    // because currentThreadId uses 0 for "no id yet".
    do {
        id = nextThreadId.fetch_add(4);
    } while (id == 0);
    return id;
}

// Signalled once the thread's routine has returned.
class ThreadObject : public Win32Internal::KernelObject {
public:
    void finish(DWORD exitCode) {
        std::lock_guard<std::mutex> lock(guard_);
        exitCode_ = exitCode;
        done_ = true;
        finished_.notify_all();
    }

    DWORD wait(DWORD milliseconds) override {
        std::unique_lock<std::mutex> lock(guard_);
        auto done = [this] { return done_; };
        // INFINITE is 0xFFFFFFFF, which as a timeout would end after about 49.7 days, so it takes
        // the wait without a limit.
        if (milliseconds == INFINITE) {
            finished_.wait(lock, done);
            return WAIT_OBJECT_0;
        }
        return finished_.wait_for(lock, std::chrono::milliseconds(milliseconds), done) ? WAIT_OBJECT_0
                                                                                         : WAIT_TIMEOUT;
    }

    DWORD exitCode() {
        std::lock_guard<std::mutex> lock(guard_);
        return done_ ? exitCode_ : STILL_ACTIVE;
    }

private:
    std::mutex guard_;
    std::condition_variable finished_;
    bool done_ = false;
    DWORD exitCode_ = STILL_ACTIVE;
};

HANDLE startThread(std::function<DWORD()> body, DWORD* threadId) {
    auto object = std::make_shared<ThreadObject>();
    const DWORD id = newThreadId();
    try {
        // The lambda holds its own reference to the object, so finish has a live target even after
        // the caller closes the handle. The id is set before the body runs, so GetCurrentThreadId
        // inside it gives the id reported to the creator.
        std::thread([object, id, body = std::move(body)] {
            currentThreadId = id;
            object->finish(body());
        }).detach();
    } catch (const std::system_error&) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    if (threadId != nullptr) {
        *threadId = id;
    }
    return Win32Internal::insertHandle(object);
}

}  // namespace

DWORD GetCurrentThreadId() {
    // A thread not started here, such as the main one, gets its id on its first call and keeps it.
    if (currentThreadId == 0) {
        currentThreadId = newThreadId();
    }
    return currentThreadId;
}

HANDLE CreateThread(LPSECURITY_ATTRIBUTES, SIZE_T, LPTHREAD_START_ROUTINE start, LPVOID parameter,
                    DWORD creationFlags, LPDWORD threadId) {
    if (start == nullptr || creationFlags != 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return startThread([start, parameter] { return start(parameter); }, threadId);
}

std::uintptr_t _beginthreadex(void*, unsigned, unsigned(WINAPI* start)(void*), void* argument, unsigned initFlags,
                              unsigned* threadId) {
    if (start == nullptr || initFlags != 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // DWORD is unsigned long on Windows, where threadId could not be passed as a DWORD*, so the id
    // goes through a local.
    DWORD id = 0;
    HANDLE handle = startThread([start, argument] { return static_cast<DWORD>(start(argument)); }, &id);
    if (handle != nullptr && threadId != nullptr) {
        *threadId = id;
    }
    return reinterpret_cast<std::uintptr_t>(handle);
}

BOOL GetExitCodeThread(HANDLE thread, LPDWORD exitCode) {
    auto object = Win32Internal::findHandleAs<ThreadObject>(thread);
    if (!object) {
        return FALSE;
    }
    if (exitCode == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *exitCode = object->exitCode();
    return TRUE;
}
