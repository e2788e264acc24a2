#pragma once

// The few file and process services of the machine the emulator itself runs
// on that differ between a POSIX system and Windows (under Wine): file locks,
// durable saves and process liveness. Everything else the emulator does with
// files goes through the C and POSIX-named calls both C runtimes have.

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdint>
#include <string>

namespace Emulator {
namespace Host {

// Open flag that keeps a descriptor out of child processes.
#ifdef _WIN32
constexpr int kNoInherit = _O_NOINHERIT | _O_BINARY;
#else
constexpr int kNoInherit = O_CLOEXEC;
#endif

enum class Lock { Shared, Exclusive, None };

// Locks (or with Lock::None unlocks) the whole file open as `fd`, the lock
// belonging to that descriptor: a second descriptor of the same file, in this
// process or another, is refused it. Changing a held lock first drops it.
// Without `wait` a lock held elsewhere fails at once. 0, or -1 with errno set
// (EWOULDBLOCK when the lock is held elsewhere).
int lockFile(int fd, Lock mode, bool wait);

// Writes what the file holds through to the disk: 0, or -1 with errno set.
int syncFile(int fd);
// Cuts the file open as `fd` (for writing) to `size` bytes: 0, or -1 with errno set.
int truncateFile(int fd, std::int64_t size);
// Makes a rename in `folder` durable where the system needs that asked.
void syncFolder(const std::string& folder);
// Puts `from` in the place of `to`, replacing it in one step: 0, or -1 with
// errno set.
int replaceFile(const std::string& from, const std::string& to);

long processId();
// Whether no process of that id runs any more.
bool processGone(long pid);

// The last change of the contents and of the file's own record, in
// nanoseconds (as fine as the system keeps them).
std::int64_t modifiedNs(const struct stat& info);
std::int64_t changedNs(const struct stat& info);
// Whether `path` is a regular file itself (a link is not followed), and then
// its modification time.
bool regularFileModified(const std::string& path, std::int64_t& modified);

// Whether `c` separates the folders of a path.
inline bool isSeparator(char c) {
#ifdef _WIN32
    return c == '/' || c == '\\';
#else
    return c == '/';
#endif
}
// The position of the last separator in `path`, npos without one.
std::string::size_type lastSeparator(const std::string& path);
// Whether new files can be made in `folder`: 0, or -1 with errno set.
int folderTakesFiles(const std::string& folder);
// Creates one folder: 0, or -1 with errno set (EEXIST when it is there).
int makeFolder(const std::string& path);
// The folder of the user's own program state, when the environment names
// none: "~/.local/state", or the local application data on Windows.
std::string stateFolder();
// The path of the running program, empty when it cannot be told.
std::string programPath();

}  // namespace Host
}  // namespace Emulator
