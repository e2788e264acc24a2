#include "common/synchronization.h"

#include "platform/win32_api.h"

namespace Common {
namespace Synchronization {

struct PlatformHandle {
    HANDLE handle;
};

struct PlatformSection {
    CRITICAL_SECTION section;
};

Mutex::Mutex(const Common::string& name) : m_state(NOT_HELD), m_name(name), m_handle(new PlatformHandle{nullptr}) {}

Mutex::~Mutex() {
    release();
    delete m_handle;
}

bool Mutex::acquire() {
    if (m_state == HELD) {
        return true;
    }
    HANDLE handle = CreateMutexA(nullptr, TRUE, m_name.c_str());
    const DWORD error = GetLastError();
    if (error == ERROR_ALREADY_EXISTS || (handle == nullptr && error == ERROR_ACCESS_DENIED)) {
        if (handle != nullptr) {
            CloseHandle(handle);
        }
        m_handle->handle = nullptr;
        m_state = HELD_ELSEWHERE;
        return false;
    }
    if (handle == nullptr) {
        // No mutex could be made (no folder for it, a name too long, ...):
        // nothing is held, so this is a refusal and not an acquisition.
        m_handle->handle = nullptr;
        return false;
    }
    m_handle->handle = handle;
    m_state = HELD;
    return true;
}

bool Mutex::release() {
    if (m_state == HELD) {
        const BOOL released = ReleaseMutex(m_handle->handle);
        CloseHandle(m_handle->handle);
        if (released) {
            m_handle->handle = nullptr;
            m_state = NOT_HELD;
        }
    }
    return m_state == NOT_HELD;
}

ProcessMutex::ProcessMutex() : m_section(new PlatformSection) {
    InitializeCriticalSection(&m_section->section);
}

ProcessMutex::~ProcessMutex() {
    DeleteCriticalSection(&m_section->section);
    delete m_section;
}

void ProcessMutex::lock() {
    EnterCriticalSection(&m_section->section);
}

void ProcessMutex::unlock() {
    LeaveCriticalSection(&m_section->section);
}

RecursiveProcessMutex::RecursiveProcessMutex() : m_section(new PlatformSection), m_depth(0), m_owner(0) {
    InitializeCriticalSection(&m_section->section);
}

RecursiveProcessMutex::~RecursiveProcessMutex() {
    DeleteCriticalSection(&m_section->section);
    delete m_section;
}

// The device tree takes its lock millions of times a run, nearly always again
// by the thread that holds it already: that costs a compare, not a section.
void RecursiveProcessMutex::lock() {
    const std::uint32_t self = GetCurrentThreadId();
    // Only this thread ever stores its own id, so seeing it means it owns it.
    if (m_owner.load(std::memory_order_relaxed) == self) {
        ++m_depth;
        return;
    }
    EnterCriticalSection(&m_section->section);
    m_owner.store(self, std::memory_order_relaxed);
    m_depth = 1;
}

void RecursiveProcessMutex::unlock() {
    if (--m_depth == 0) {
        m_owner.store(0, std::memory_order_relaxed);
        LeaveCriticalSection(&m_section->section);
    }
}

void sleep(unsigned int milliseconds) {
    Sleep(milliseconds);
}

}  // namespace Synchronization
}  // namespace Common
