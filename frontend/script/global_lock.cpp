/*
 * Takes a named system-wide mutex without waiting, and tests whether the caller belongs to the
 * local Administrators group. A lock object holds its mutex from a successful acquire until its
 * destructor.
 */
#include "frontend/script/process_guards.h"

#include "platform/win32_api.h"

namespace ZRNCOMMON {

GlobalLock::GlobalLock(const Common::string& name)
    : m_name(name), m_locked(false), m_owned(false), m_handle(nullptr) {}

GlobalLock::~GlobalLock() {
    if (m_locked) {
        if (m_owned) {
            // Windows lets only the owning thread release a mutex, so the object must be destroyed
            // on the thread that acquired it.
            ReleaseMutex(m_handle);
        }
        CloseHandle(m_handle);
        m_handle = nullptr;
        m_locked = false;
        m_owned = false;
    }
}

bool GlobalLock::acquire() {
    if (m_locked) {
        return true;
    }
    m_owned = false;
    HANDLE handle = CreateMutexA(nullptr, TRUE, m_name.c_str());
    if (handle == nullptr) {
        return false;
    }
    // An existing name still yields a valid handle, but no ownership. Left open, it would keep the
    // name alive after its holder is gone.
    if (GetLastError() == ERROR_ALREADY_EXISTS) {
        CloseHandle(handle);
        return false;
    }
    m_handle = handle;
    m_locked = true;
    m_owned = true;
    return true;
}

}  // namespace ZRNCOMMON

bool isAdministrator() {
    bool administrator = false;
    // CheckTokenMembership needs an impersonation token, so the thread gets a copy of the process
    // token, dropped again by RevertToSelf.
    if (!ImpersonateSelf(SecurityImpersonation)) {
        return false;
    }
    HANDLE token = nullptr;
    if (!OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &token)) {
        if (GetLastError() != ERROR_NO_TOKEN || !OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
            RevertToSelf();
            return false;
        }
    }
    SID_IDENTIFIER_AUTHORITY ntAuthority = SECURITY_NT_AUTHORITY;
    PSID administrators = nullptr;
    if (AllocateAndInitializeSid(&ntAuthority, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0,
                                 0, 0, &administrators)) {
        BOOL member = FALSE;
        if (CheckTokenMembership(token, administrators, &member)) {
            administrator = member != FALSE;
        }
        FreeSid(administrators);
    }
    RevertToSelf();
    CloseHandle(token);
    return administrator;
}
