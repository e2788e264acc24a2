/*
 * Gives the emulator one set of file and process calls with two bodies, Win32 on Windows and POSIX
 * elsewhere, chosen when compiling. The calls that can fail with a reason follow the POSIX
 * convention on both, 0 or -1 with errno set, so the Windows half passes system errors through
 * errnoOf and failWith. A durable save needs an order of calls: syncFile on the new file, then
 * replaceFile, then syncFolder, which does its work only on POSIX. Nothing is kept here between
 * calls; a lock lives with the descriptor it was taken on.
 */
#include "emulation/machine/host_files.h"

#include <cerrno>
#include <cstdlib>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#include <direct.h>
#include <io.h>
#include <process.h>
#else
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>
#endif

namespace Emulator {
namespace Host {

#ifdef _WIN32

namespace {

int failWith(int error) {
    errno = error;
    return -1;
}

// A lock conflict must come out as EWOULDBLOCK, the value by which callers of lockFile tell a lock
// held elsewhere from a real failure. An error not listed becomes EIO.
int errnoOf(DWORD error) {
    switch (error) {
    case ERROR_LOCK_VIOLATION:
    case ERROR_SHARING_VIOLATION:
    case ERROR_IO_PENDING:
        return EWOULDBLOCK;
    case ERROR_ACCESS_DENIED:
        return EACCES;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
        return ENOENT;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return ENOSPC;
    default:
        return EIO;
    }
}

}  // namespace

// The unlock runs for every mode, so going from shared to exclusive passes through a moment with
// no lock held, and a refused change leaves the caller with none.
int lockFile(int fd, Lock mode, bool wait) {
    const HANDLE file = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    if (file == INVALID_HANDLE_VALUE) {
        return failWith(EBADF);
    }
    // Every lock covers the whole of any file, also one that grows.
    OVERLAPPED from = {};
    ::UnlockFileEx(file, 0, MAXDWORD, MAXDWORD, &from);  // nothing held is fine
    if (mode == Lock::None) {
        return 0;
    }
    DWORD flags = mode == Lock::Exclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0;
    // Without this flag LockFileEx blocks until the range is free, which is what `wait` asks for.
    if (!wait) {
        flags |= LOCKFILE_FAIL_IMMEDIATELY;
    }
    from = OVERLAPPED{};
    if (!::LockFileEx(file, flags, 0, MAXDWORD, MAXDWORD, &from)) {
        return failWith(errnoOf(::GetLastError()));
    }
    return 0;
}

int syncFile(int fd) {
    return _commit(fd) == 0 ? 0 : -1;
}

int truncateFile(int fd, std::int64_t size) {
    // _chsize_s returns the error code itself, not -1, so failWith can store it in errno as it is.
    const errno_t error = ::_chsize_s(fd, size);
    return error == 0 ? 0 : failWith(error);
}

void syncFolder(const std::string&) {
    // A rename that replaces with write-through is durable by itself.
}

int replaceFile(const std::string& from, const std::string& to) {
    // Write-through keeps the call from returning before the move is on the disk, which is why
    // syncFolder has nothing left to do here.
    if (!::MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        return failWith(errnoOf(::GetLastError()));
    }
    return 0;
}

long processId() {
    return static_cast<long>(::GetCurrentProcessId());
}

bool processGone(long pid) {
    if (pid <= 0) {
        return true;
    }
    const HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
    if (process == nullptr) {
        return ::GetLastError() == ERROR_INVALID_PARAMETER;  // no such process (denied means it runs)
    }
    DWORD code = 0;
    // An ended process can still be opened while some handle to it remains, so the exit code
    // decides. If the code cannot be read, the process counts as running.
    const bool ended = ::GetExitCodeProcess(process, &code) && code != STILL_ACTIVE;
    ::CloseHandle(process);
    return ended;
}

std::int64_t modifiedNs(const struct stat& info) {
    return static_cast<std::int64_t>(info.st_mtime) * 1000000000;
}

std::int64_t changedNs(const struct stat& info) {
    return static_cast<std::int64_t>(info.st_ctime) * 1000000000;
}

bool regularFileModified(const std::string& path, std::int64_t& modified) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!::GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data) ||
        (data.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
        return false;
    }
    // 100-ns intervals since 1601 to nanoseconds since 1970.
    const std::uint64_t ticks =
        (static_cast<std::uint64_t>(data.ftLastWriteTime.dwHighDateTime) << 32) | data.ftLastWriteTime.dwLowDateTime;
    // The constant is the tick count from 1601 to 1970. A tick count of 116444736010000000 leaves
    // 10000000, and times 100 that is 1000000000 ns, one second after 1970 began.
    modified = (static_cast<std::int64_t>(ticks) - 116444736000000000LL) * 100;
    return true;
}

int folderTakesFiles(const std::string& folder) {
    // The C runtime there asks no search right: any other mode than read and
    // write is an invalid parameter to it.
    return _access(folder.c_str(), 2);
}

int makeFolder(const std::string& path) {
    return _mkdir(path.c_str());
}

std::string stateFolder() {
    for (const char* name : {"LOCALAPPDATA", "USERPROFILE"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && value[0] != '\0') {
            return value;
        }
    }
    return ".";
}

std::string programPath() {
    std::vector<char> path(MAX_PATH);
    for (;;) {
        const DWORD length = ::GetModuleFileNameA(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0) {
            return std::string();
        }
        // A path that does not fit is cut and the length returned equals the buffer size, so only
        // a smaller length proves the path whole.
        if (length < path.size()) {
            return std::string(path.data(), length);
        }
        path.resize(path.size() * 2);
    }
}

#else

int lockFile(int fd, Lock mode, bool wait) {
    int operation = mode == Lock::Exclusive ? LOCK_EX : mode == Lock::Shared ? LOCK_SH : LOCK_UN;
    if (!wait && mode != Lock::None) {
        operation |= LOCK_NB;
    }
    int result;
    do {
        result = ::flock(fd, operation);
    } while (result != 0 && errno == EINTR && wait);
    return result;
}

int syncFile(int fd) {
    return ::fsync(fd);
}

int truncateFile(int fd, std::int64_t size) {
    return ::ftruncate(fd, static_cast<off_t>(size));
}

void syncFolder(const std::string& folder) {
    // The new name is part of the folder's own data, so it is the folder that needs the fsync. A
    // folder that cannot be opened is passed over, as the function has no result to report it
    // with.
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

int replaceFile(const std::string& from, const std::string& to) {
    return ::rename(from.c_str(), to.c_str());
}

long processId() {
    return static_cast<long>(::getpid());
}

bool processGone(long pid) {
    // Signal 0 delivers nothing and only tests for the process. A refusal with EPERM means it runs
    // under another user, so ESRCH alone counts as gone. Ids of 0 and below must not reach kill,
    // which would take them for process groups.
    return pid <= 0 || (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH);
}

namespace {

std::int64_t nanoseconds(const timespec& time) {
    return static_cast<std::int64_t>(time.tv_sec) * 1000000000 + time.tv_nsec;
}

}  // namespace

std::int64_t modifiedNs(const struct stat& info) {
    return nanoseconds(info.st_mtim);
}

std::int64_t changedNs(const struct stat& info) {
    return nanoseconds(info.st_ctim);
}

bool regularFileModified(const std::string& path, std::int64_t& modified) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return false;
    }
    modified = modifiedNs(info);
    return true;
}

int folderTakesFiles(const std::string& folder) {
    // Making a file in a folder takes the right to search it as well as the right to write it.
    return ::access(folder.c_str(), W_OK | X_OK);
}

int makeFolder(const std::string& path) {
    return ::mkdir(path.c_str(), 0700);
}

namespace {

// An empty HOME counts as unset; then the user database is asked, and the current folder is the
// last resort.
std::string homeFolder() {
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] != '\0') {
        return home;
    }
    if (const passwd* entry = ::getpwuid(::getuid())) {
        if (entry->pw_dir != nullptr) {
            return entry->pw_dir;
        }
    }
    return ".";
}

}  // namespace

std::string stateFolder() {
    return homeFolder() + "/.local/state";
}

std::string programPath() {
    std::string path(256, '\0');
    for (;;) {
        const ssize_t length = ::readlink("/proc/self/exe", &path[0], path.size());
        if (length < 0) {
            return std::string();
        }
        // readlink adds no terminator and cuts without an error. A length of 256 in a 256-byte
        // buffer may therefore be a cut path, and the link is read again with 512.
        if (static_cast<std::size_t>(length) < path.size()) {
            path.resize(static_cast<std::size_t>(length));
            return path;
        }
        path.resize(path.size() * 2);
    }
}

#endif

std::string::size_type lastSeparator(const std::string& path) {
#ifdef _WIN32
    return path.find_last_of("/\\");
#else
    return path.find_last_of('/');
#endif
}

}  // namespace Host
}  // namespace Emulator
