/*
 * Derives the machine file's path from the environment and finds, or creates, the folder around
 * it. Each call works the path out afresh and nothing is cached, so a changed variable takes
 * effect at the next call. Failure travels as an empty string, after which the problem text is
 * built by trying the creation again.
 */
#include "emulation/machine/machine_path.h"

#include "emulation/machine/host_files.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <sys/types.h>

namespace Emulator {

namespace {

const char* nonEmptyEnv(const char* name) {
    const char* value = std::getenv(name);
    return (value != nullptr && value[0] != '\0') ? value : nullptr;
}

bool isFolder(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// mkdir -p: every missing component in turn; an existing folder is fine.
bool makeDirectories(const std::string& path) {
    if (path.empty()) {
        return false;
    }
    // Starting at 1 keeps a leading separator from giving an empty prefix: "/a/b" makes "/a", then
    // "/a/b" when pos reaches the end.
    for (std::string::size_type pos = 1; pos <= path.size(); ++pos) {
        if (pos != path.size() && !Host::isSeparator(path[pos])) {
            continue;
        }
        const std::string prefix = path.substr(0, pos);
        if (Host::makeFolder(prefix) != 0 && errno != EEXIST) {
#ifdef _WIN32
            // A drive's root ("C:") answers access denied rather than existing.
            if (prefix.size() == 2 && prefix[1] == ':') {
                continue;
            }
#endif
            return false;
        }
    }
    // EEXIST also comes back when a plain file holds the name, so the last word is whether the
    // whole path is a folder.
    return isFolder(path);
}

std::string defaultStateFile() {
    std::string stateHome;
    if (const char* xdg = nonEmptyEnv("XDG_STATE_HOME")) {
        stateHome = xdg;
    } else {
        stateHome = Host::stateFolder();
    }
    return stateHome + "/zrnscripting/machine.json";
}

// "machine.json" gives ".", "/machine.json" gives "/", and "/a//machine.json" gives "/a" once the
// spare separator is trimmed.
std::string folderOf(const std::string& file) {
    std::string::size_type slash = Host::lastSeparator(file);
    std::string folder;
    if (slash == std::string::npos) {
        folder = ".";
    } else if (slash == 0) {
        folder = file.substr(0, 1);
    } else {
        folder = file.substr(0, slash);
    }
    while (folder.size() > 1 && Host::isSeparator(folder.back())) {
        folder.pop_back();
    }
    return folder;
}

}  // namespace

std::string machineFilePath() {
    if (const char* explicitPath = nonEmptyEnv("ZRN_EMULATED_MACHINE")) {
        return explicitPath;
    }
    return defaultStateFile();
}

std::string machineFolder() {
    return folderOf(machineFilePath());
}

namespace {

// Folders are compared, not files, so a variable naming another file inside the default folder
// still allows creation. The comparison is of text: another spelling of the same folder counts as
// the user's own.
bool machineFolderIsDefault() {
    return machineFolder() == folderOf(defaultStateFile());
}

}  // namespace

std::string machineDirectory() {
    const std::string folder = machineFolder();
    if (isFolder(folder)) {
        return folder;
    }
    // A folder the user named is theirs to make: only the state folder is made on first use.
    if (!machineFolderIsDefault() || !makeDirectories(folder)) {
        return std::string();
    }
    return folder;
}

std::string machineFolderProblem() {
    const std::string folder = machineFolder();
    if (!machineFolderIsDefault()) {
        return "its folder " + folder + " does not exist";
    }
    // Cleared first so that an error left by some earlier call is not reported as the reason.
    errno = 0;
    makeDirectories(folder);
    return std::string("its folder cannot be created") + (errno != 0 ? std::string(": ") + std::strerror(errno) : "");
}

}  // namespace Emulator
