/*
 * Keeps one error code per thread, so threads never overwrite each other's.
 */
#include "emulation/win32/win32.h"

namespace {
thread_local DWORD lastError = ERROR_SUCCESS;
}

DWORD GetLastError() {
    return lastError;
}

VOID SetLastError(DWORD errorCode) {
    lastError = errorCode;
}
