/*
 * Models tokens as lists of group SIDs and answers membership questions against them. processToken
 * builds a new Token from the machine's facts at each call; ImpersonateSelf keeps one in the
 * thread-local threadToken, which OpenThreadToken hands out and CheckTokenMembership prefers until
 * RevertToSelf drops it. SIDs cross the interface as opaque pointers to the local Sid struct, so
 * whatever is passed to EqualSid, CheckTokenMembership or FreeSid must have come from
 * AllocateAndInitializeSid.
 */
#include "emulation/win32/security.h"

#include "emulation/machine/machine.h"
#include "emulation/win32/kernel_object.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace {

// The pseudo-handles are fixed values compared directly, without a lookup in the handle table.
const std::uintptr_t CURRENT_PROCESS = static_cast<std::uintptr_t>(-1);
const std::uintptr_t CURRENT_THREAD = static_cast<std::uintptr_t>(-2);

// Has fixed room for 8 sub-authorities, of which only the first subAuthorityCount are meaningful.
struct Sid {
    BYTE revision;
    BYTE subAuthorityCount;
    SID_IDENTIFIER_AUTHORITY authority;
    DWORD subAuthority[8];
};

bool sameSid(const Sid& a, const Sid& b) {
    // The counts are compared before the sub-authorities, so the last memcmp covers a length valid
    // for both sides and ignores unused entries.
    return a.revision == b.revision && a.subAuthorityCount == b.subAuthorityCount &&
           std::memcmp(a.authority.Value, b.authority.Value, sizeof a.authority.Value) == 0 &&
           std::memcmp(a.subAuthority, b.subAuthority, a.subAuthorityCount * sizeof(DWORD)) == 0;
}

// Builds S-1-5-32-rid; DOMAIN_ALIAS_RID_ADMINS (0x220) gives S-1-5-32-544.
Sid builtinAlias(DWORD rid) {
    Sid sid{};
    sid.revision = 1;
    sid.subAuthorityCount = 2;
    sid.authority = SID_IDENTIFIER_AUTHORITY SECURITY_NT_AUTHORITY;
    sid.subAuthority[0] = SECURITY_BUILTIN_DOMAIN_RID;
    sid.subAuthority[1] = rid;
    return sid;
}

class Token : public Win32Internal::KernelObject {
public:
    std::vector<Sid> groups;
};

// The thread's impersonation token while ImpersonateSelf is in force.
thread_local std::shared_ptr<Token> threadToken;

// Returns null with the last error already set when the machine description cannot be used, so
// callers just return FALSE. Tokens made earlier keep the groups they were built with.
std::shared_ptr<Token> processToken() {
    try {
        const nlohmann::json machine = Emulator::loadMachine();
        std::shared_ptr<Token> token = std::make_shared<Token>();
        token->groups.push_back(builtinAlias(DOMAIN_ALIAS_RID_USERS));
        if (Emulator::userIsAdministrator(machine)) {
            token->groups.push_back(builtinAlias(DOMAIN_ALIAS_RID_ADMINS));
        }
        return token;
    } catch (const Emulator::MachineError& e) {
        std::fprintf(stderr, "%s\n", e.what());
        SetLastError(ERROR_BAD_CONFIGURATION);
        return nullptr;
    }
}

BOOL handOut(const std::shared_ptr<Token>& token, PHANDLE handle) {
    *handle = Win32Internal::insertHandle(token);
    return TRUE;
}

}  // namespace

HANDLE GetCurrentProcess() {
    return reinterpret_cast<HANDLE>(CURRENT_PROCESS);
}

HANDLE GetCurrentThread() {
    return reinterpret_cast<HANDLE>(CURRENT_THREAD);
}

BOOL ImpersonateSelf(SECURITY_IMPERSONATION_LEVEL) {
    // The new token is built before the old one is replaced, so a failed call leaves an earlier
    // impersonation in force. The requested level is ignored.
    std::shared_ptr<Token> token = processToken();
    if (!token) {
        return FALSE;
    }
    threadToken = token;
    return TRUE;
}

BOOL RevertToSelf() {
    // Drops only this thread's reference, and succeeds also when the thread was not impersonating.
    threadToken.reset();
    return TRUE;
}

BOOL OpenProcessToken(HANDLE process, DWORD, PHANDLE token) {
    if (token == nullptr || reinterpret_cast<std::uintptr_t>(process) != CURRENT_PROCESS) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::shared_ptr<Token> found = processToken();
    if (!found) {
        return FALSE;
    }
    return handOut(found, token);
}

BOOL OpenThreadToken(HANDLE thread, DWORD, BOOL, PHANDLE token) {
    if (token == nullptr || reinterpret_cast<std::uintptr_t>(thread) != CURRENT_THREAD) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (!threadToken) {
        SetLastError(ERROR_NO_TOKEN);
        return FALSE;
    }
    return handOut(threadToken, token);
}

BOOL AllocateAndInitializeSid(PSID_IDENTIFIER_AUTHORITY authority, BYTE subAuthorityCount, DWORD subAuthority0,
                              DWORD subAuthority1, DWORD subAuthority2, DWORD subAuthority3, DWORD subAuthority4,
                              DWORD subAuthority5, DWORD subAuthority6, DWORD subAuthority7, PSID* sid) {
    // The limit of 8 matches the array in Sid; without it the copy loop below would run past the
    // end. A count of 0 is accepted.
    if (authority == nullptr || sid == nullptr || subAuthorityCount > 8) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    Sid* made = new Sid{};
    made->revision = 1;
    made->subAuthorityCount = subAuthorityCount;
    made->authority = *authority;
    const DWORD parts[8] = {subAuthority0, subAuthority1, subAuthority2, subAuthority3,
                            subAuthority4, subAuthority5, subAuthority6, subAuthority7};
    // Only the counted parts are copied. The rest stay zero from the initialization, whatever the
    // caller passed for them.
    for (BYTE i = 0; i < subAuthorityCount; ++i) {
        made->subAuthority[i] = parts[i];
    }
    *sid = made;
    return TRUE;
}

PVOID FreeSid(PSID sid) {
    // Deleting through the real type is required, as the SID was allocated as a Sid; null is
    // harmless.
    delete static_cast<Sid*>(sid);
    return nullptr;
}

BOOL EqualSid(PSID first, PSID second) {
    if (first == nullptr || second == nullptr) {
        return FALSE;
    }
    return sameSid(*static_cast<const Sid*>(first), *static_cast<const Sid*>(second)) ? TRUE : FALSE;
}

// The return value says whether the check could be made, and the answer itself is in isMember. For
// a user who is not an administrator, asking about S-1-5-32-544 returns TRUE with *isMember set to
// FALSE.
BOOL CheckTokenMembership(HANDLE token, PSID sid, PBOOL isMember) {
    if (sid == nullptr || isMember == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::shared_ptr<Token> held;
    if (token == nullptr) {
        held = threadToken ? threadToken : processToken();
        if (!held) {
            return FALSE;
        }
    } else {
        held = Win32Internal::findHandleAs<Token>(token);
        if (!held) {
            return FALSE;
        }
    }
    *isMember = FALSE;
    for (const Sid& group : held->groups) {
        if (sameSid(group, *static_cast<const Sid*>(sid))) {
            *isMember = TRUE;
        }
    }
    return TRUE;
}
