/*
 * Gives the path of the running program, the one module it knows, by reading the /proc/self/exe
 * link.
 */
#include "platform/win32/win32.h"

#include <cstring>
#include <string>
#include <unistd.h>

namespace {

std::string programPath() {
    std::string path(256, '\0');
    for (;;) {
        // readlink cuts a long path silently, so a result that fills the buffer is not accepted: a
        // 300-byte path fills 256 bytes and is read again with 512.
        const ssize_t length = ::readlink("/proc/self/exe", &path[0], path.size());
        if (length < 0) {
            return std::string();
        }
        if (static_cast<std::size_t>(length) < path.size()) {
            path.resize(static_cast<std::size_t>(length));
            return path;
        }
        path.resize(path.size() * 2);
    }
}

}  // namespace

DWORD GetModuleFileNameA(HMODULE module, LPSTR fileName, DWORD size) {
    if (module != nullptr) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return 0;
    }
    if (fileName == nullptr && size != 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const std::string path = programPath();
    if (path.empty()) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return 0;
    }
    // The terminator needs room too: a 10-character path with size 10 yields 9 characters, a
    // terminator and a return value of 10.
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
