#include "common/synchronization.h"

namespace Common {
namespace Synchronization {

Mutex::Mutex(const Common::string& name) : m_state(NOT_HELD), m_name(name), m_handle(new HANDLE(nullptr)) {}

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
        *m_handle = nullptr;
        m_state = HELD_ELSEWHERE;
        return false;
    }
    if (handle == nullptr) {
        // No mutex could be made (no folder for it, a name too long, ...):
        // nothing is held, so this is a refusal and not an acquisition.
        *m_handle = nullptr;
        return false;
    }
    *m_handle = handle;
    m_state = HELD;
    return true;
}

bool Mutex::release() {
    if (m_state == HELD) {
        const BOOL released = ReleaseMutex(*m_handle);
        CloseHandle(*m_handle);
        if (released) {
            *m_handle = nullptr;
            m_state = NOT_HELD;
        }
    }
    return m_state == NOT_HELD;
}

ProcessMutex::ProcessMutex() : m_section(new CRITICAL_SECTION) {
    InitializeCriticalSection(m_section);
}

ProcessMutex::~ProcessMutex() {
    DeleteCriticalSection(m_section);
    delete m_section;
}

void ProcessMutex::lock() {
    EnterCriticalSection(m_section);
}

void ProcessMutex::unlock() {
    LeaveCriticalSection(m_section);
}

RecursiveProcessMutex::RecursiveProcessMutex() : m_section(new CRITICAL_SECTION), m_depth(0) {
    InitializeCriticalSection(m_section);
}

RecursiveProcessMutex::~RecursiveProcessMutex() {
    DeleteCriticalSection(m_section);
    delete m_section;
}

void RecursiveProcessMutex::lock() {
    EnterCriticalSection(m_section);
    ++m_depth;
    if (m_depth > 1) {
        // Stay entered once, for the outermost lock only.
        LeaveCriticalSection(m_section);
    }
}

void RecursiveProcessMutex::unlock() {
    if (--m_depth == 0) {
        LeaveCriticalSection(m_section);
    }
}

void sleep(unsigned int milliseconds) {
    Sleep(milliseconds);
}

}  // namespace Synchronization
}  // namespace Common
