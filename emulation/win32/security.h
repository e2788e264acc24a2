#pragma once

// Win32-shaped token and group-membership functions of our own. The token's
// groups come from the emulated machine: its "administrator" fact decides
// whether the local Administrators alias is among them.

#include "emulation/win32/win32.h"

typedef BOOL* PBOOL;
typedef void* PSID;

constexpr DWORD ERROR_NO_TOKEN = 1008;
constexpr DWORD ERROR_BAD_CONFIGURATION = 1610;

constexpr DWORD TOKEN_QUERY = 0x0008;

enum SECURITY_IMPERSONATION_LEVEL {
    SecurityAnonymous,
    SecurityIdentification,
    SecurityImpersonation,
    SecurityDelegation,
};

struct SID_IDENTIFIER_AUTHORITY {
    BYTE Value[6];
};
typedef SID_IDENTIFIER_AUTHORITY* PSID_IDENTIFIER_AUTHORITY;

#define SECURITY_NT_AUTHORITY \
    {                         \
        { 0, 0, 0, 0, 0, 5 }  \
    }
constexpr DWORD SECURITY_BUILTIN_DOMAIN_RID = 0x00000020;
constexpr DWORD DOMAIN_ALIAS_RID_ADMINS = 0x00000220;
constexpr DWORD DOMAIN_ALIAS_RID_USERS = 0x00000221;

// Pseudo-handles of the calling process and thread; closing them is not needed.
HANDLE GetCurrentProcess();
HANDLE GetCurrentThread();

// The calling thread takes a copy of the process token until RevertToSelf.
BOOL ImpersonateSelf(SECURITY_IMPERSONATION_LEVEL level);
BOOL RevertToSelf();

// OpenThreadToken fails with ERROR_NO_TOKEN while the thread does not
// impersonate. Both fail with ERROR_BAD_CONFIGURATION when the emulated
// machine file cannot be used (the reason is written to standard error).
// The token handle is closed with CloseHandle.
BOOL OpenProcessToken(HANDLE process, DWORD desiredAccess, PHANDLE token);
BOOL OpenThreadToken(HANDLE thread, DWORD desiredAccess, BOOL openAsSelf, PHANDLE token);

BOOL AllocateAndInitializeSid(PSID_IDENTIFIER_AUTHORITY authority, BYTE subAuthorityCount, DWORD subAuthority0,
                              DWORD subAuthority1, DWORD subAuthority2, DWORD subAuthority3, DWORD subAuthority4,
                              DWORD subAuthority5, DWORD subAuthority6, DWORD subAuthority7, PSID* sid);
PVOID FreeSid(PSID sid);
BOOL EqualSid(PSID first, PSID second);

// Whether the token holds the group; a null token means the calling thread's
// impersonation token, else the process token.
BOOL CheckTokenMembership(HANDLE token, PSID sid, PBOOL isMember);
