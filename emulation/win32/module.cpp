/*
 * Answers with the program's own path as the host reports it; only a null module is accepted, and
 * the last error is set on every return.
 */
#include "emulation/win32/win32.h"

#include "emulation/machine/host_files.h"

#include <cstring>
#include <string>

DWORD GetModuleFileNameA(HMODULE module, LPSTR fileName, DWORD size) {
    if (module != nullptr) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return 0;
    }
    if (fileName == nullptr && size != 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const std::string path = Emulator::Host::programPath();
    if (path.empty()) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return 0;
    }
    // Equality is too small as well, since the terminator needs a byte: a 10-character path with
    // size 10 stores 9 characters and a null, and returns 10.
    if (path.size() >= size) {
        if (size != 0) {
            std::memcpy(fileName, path.data(), size - 1);
            fileName[size - 1] = '\0';
        }
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return size;
    }
    std::memcpy(fileName, path.data(), path.size());
    fileName[path.size()] = '\0';
    SetLastError(ERROR_SUCCESS);
    return static_cast<DWORD>(path.size());
}
