/*
 * Loads, checks and saves the emulated machine, a JSON file shared between processes. Every read
 * or write of its content happens under a flock on a separate lock file: shared for loading,
 * exclusive for saving, seeding and updating. Reads validate after parsing and writes validate
 * before touching the disk. A write goes to a temporary file that is renamed over the target, so
 * the target holds either the old or the new text. Loading and updating first create a missing
 * file from the default text; updateMachine keeps one lock over its read, change and write.
 */
#include "platform/emulator/machine.h"

#include "platform/emulator/machine_model.h"
#include "platform/emulator/machine_path.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <set>
#include <sstream>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Emulator {

namespace {

using nlohmann::json;

// Reads errno, so it must be called before any other call that may change it. Where a descriptor
// is closed or a file removed first, the text is saved beforehand.
std::string systemError() {
    return std::strerror(errno);
}

[[noreturn]] void fieldError(const std::string& file, const std::string& field, const std::string& what) {
    throw MachineError("emulated machine file " + file + ": field \"" + field + "\" " + what);
}

// Holds flock on "<machine file>.lock" for its lifetime. The lock file, not
// the machine file, is locked because saves replace the machine file.
class FileLock {
public:
    // Waits until the lock is free. Each object opens the lock file itself, and flock treats
    // separate opens as rivals even within one process. Taking a second lock on the same machine
    // file while an exclusive one is held would therefore wait forever.
    FileLock(const std::string& file, int operation) {
        const std::string lockName = file + ".lock";
        fd_ = ::open(lockName.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd_ < 0) {
            throw MachineError("emulated machine file " + file + ": cannot open lock file " + lockName + ": " +
                               systemError());
        }
        while (::flock(fd_, operation) != 0) {
            // A signal can interrupt the wait; that is no failure, so the call is repeated.
            if (errno != EINTR) {
                // The destructor does not run when a constructor throws, so the descriptor is
                // closed by hand here, after the error text is saved.
                const std::string reason = systemError();
                ::close(fd_);
                throw MachineError("emulated machine file " + file + ": cannot lock " + lockName + ": " + reason);
            }
        }
    }
    ~FileLock() {
        ::flock(fd_, LOCK_UN);
        ::close(fd_);
    }
    // A copy would unlock and close the same descriptor a second time, ending the lock too early.
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

private:
    int fd_ = -1;
};

// Gives "." for "machine.json", "/" for "/machine.json" and "/data" for "/data/machine.json". The
// root needs its own case because the part before its slash is empty.
std::string parentFolder(const std::string& file) {
    const std::string::size_type slash = file.find_last_of('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : file.substr(0, slash);
}

// Every failure of stat counts as absent, not only a missing file.
bool fileExists(const std::string& file) {
    struct stat info {};
    return ::stat(file.c_str(), &info) == 0;
}

// Parses and validates without locking; the caller holds the lock.
json readUnlocked(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        throw MachineError("emulated machine file " + file + ": cannot be read: " + systemError());
    }
    std::ostringstream text;
    text << in.rdbuf();
    json machine;
    try {
        machine = json::parse(text.str());
    } catch (const json::parse_error& e) {
        throw MachineError("emulated machine file " + file + ": not valid JSON: " + e.what());
    }
    // Callers get only a checked document, so a file edited by hand is refused here with the name
    // of the faulty field.
    validateMachine(machine, file);
    return machine;
}

// write may take fewer bytes than offered. If 4 of 10 are taken, the next round offers the
// remaining 6 from where it stopped. An interrupted call has written nothing and is repeated.
void writeAll(int fd, const std::string& text, const std::string& file, const std::string& temp) {
    const char* data = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        const ssize_t written = ::write(fd, data, left);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw MachineError("emulated machine file " + file + ": cannot write " + temp + ": " + systemError());
        }
        data += written;
        left -= static_cast<std::size_t>(written);
    }
}

// Temporary file beside the target, fsync, rename over it, fsync the folder.
void writeUnlocked(const json& machine, const std::string& file) {
    // Comes before any file is created, so an invalid machine is refused and the stored one stays
    // as it was. The caller must hold the exclusive lock.
    validateMachine(machine, file);
    const std::string text = machine.dump(2) + "\n";
    // The same folder means the same file system, which rename needs. The process id keeps the
    // names of different processes apart, and a leftover of the same name is emptied on opening.
    const std::string temp = file + ".tmp." + std::to_string(::getpid());
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        throw MachineError("emulated machine file " + file + ": cannot create " + temp + ": " + systemError());
    }
    try {
        writeAll(fd, text, file, temp);
        // The data must reach the disk before the rename; otherwise a crash could leave the final
        // name on an incomplete file.
        if (::fsync(fd) != 0) {
            throw MachineError("emulated machine file " + file + ": cannot sync " + temp + ": " + systemError());
        }
    } catch (...) {
        ::close(fd);
        ::unlink(temp.c_str());
        // Whatever went wrong, the descriptor is closed and the temporary file removed before the
        // error goes on; the target has not been touched yet.
        throw;
    }
    ::close(fd);
    if (::rename(temp.c_str(), file.c_str()) != 0) {
        const std::string reason = systemError();
        ::unlink(temp.c_str());
        throw MachineError("emulated machine file " + file + ": cannot replace: " + reason);
    }
    const int folder = ::open(parentFolder(file).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // Failure to open or sync the folder is not reported: the new file is already in place, and
    // only the durability of its name is at stake.
    if (folder >= 0) {
        ::fsync(folder);
        ::close(folder);
    }
}

// The first test avoids the exclusive lock in the usual case. The second, under the lock, is
// needed because another process may have created the file during the wait; without it, that
// process's changes would be overwritten by the default.
void seedIfAbsent(const std::string& file) {
    if (fileExists(file)) {
        return;
    }
    FileLock lock(file, LOCK_EX);
    if (!fileExists(file)) {
        writeUnlocked(json::parse(defaultMachineText()), file);
    }
}

std::string defaultFile() {
    // machineDirectory() creates the folder of the machine file when needed.
    if (machineDirectory().empty()) {
        throw MachineError("emulated machine file " + machineFilePath() + ": its folder cannot be created");
    }
    return machineFilePath();
}

// Fetches a required field and checks its type with the given json method. The path must already
// end in a dot, since the name is appended directly. The reference leads into the object passed
// in.
const json& member(const json& object, const char* name, const std::string& path, const std::string& file,
                   bool (json::*test)() const, const char* expected) {
    const auto found = object.find(name);
    if (found == object.end()) {
        fieldError(file, path + name, "is missing");
    }
    if (!((*found).*test)()) {
        fieldError(file, path + name, std::string("must be ") + expected);
    }
    return *found;
}

void requireUnsigned(const json& object, const char* name, const std::string& path, const std::string& file) {
    // The test is on the stored type, not just the value. A parsed 5 passes, but a 5 assigned from
    // a signed C++ int does not, so code that changes a machine must store unsigned values in
    // these fields.
    member(object, name, path, file, &json::is_number_unsigned, "a whole number of 0 or more");
}

void validateController(const json& controller, const std::string& path, const std::string& file) {
    if (!controller.is_object()) {
        fieldError(file, path, "must be an object");
    }
    const std::string prefix = path + ".";
    requireUnsigned(controller, "slot", prefix, file);
    member(controller, "serialNumber", prefix, file, &json::is_string, "a string");

    const json& drives = member(controller, "physicalDrives", prefix, file, &json::is_array, "an array");
    for (std::size_t i = 0; i < drives.size(); ++i) {
        const std::string drivePath = prefix + "physicalDrives[" + std::to_string(i) + "]";
        if (!drives[i].is_object()) {
            fieldError(file, drivePath, "must be an object");
        }
        requireUnsigned(drives[i], "bay", drivePath + ".", file);
        member(drives[i], "serialNumber", drivePath + ".", file, &json::is_string, "a string");
        requireUnsigned(drives[i], "blocks", drivePath + ".", file);
    }

    const json& arrays = member(controller, "arrays", prefix, file, &json::is_array, "an array");
    // Shared by all arrays of the controller, so a drive is refused both when two arrays name it
    // and when one array names it twice.
    std::set<std::size_t> assigned;
    for (std::size_t a = 0; a < arrays.size(); ++a) {
        const std::string arrayPath = prefix + "arrays[" + std::to_string(a) + "]";
        if (!arrays[a].is_object()) {
            fieldError(file, arrayPath, "must be an object");
        }
        const json& members = member(arrays[a], "physicalDrives", arrayPath + ".", file, &json::is_array, "an array");
        if (members.empty()) {
            fieldError(file, arrayPath + ".physicalDrives", "must name at least one drive");
        }
        for (std::size_t m = 0; m < members.size(); ++m) {
            const std::string memberPath = arrayPath + ".physicalDrives[" + std::to_string(m) + "]";
            // Members are positions in "physicalDrives", not bay numbers: with 4 drives, 0 to 3
            // are valid. The type is tested first, so a negative number never reaches the
            // conversion.
            if (!members[m].is_number_unsigned() || members[m].get<std::uint64_t>() >= drives.size()) {
                fieldError(file, memberPath, "must be the index of one of the controller's physical drives");
            }
            if (!assigned.insert(members[m].get<std::size_t>()).second) {
                fieldError(file, memberPath, "names a drive that already belongs to an array");
            }
        }
        // Unlike the drives of an array, this list may be empty, but it must be present.
        const json& logicals =
            member(arrays[a], "logicalDrives", arrayPath + ".", file, &json::is_array, "an array");
        for (std::size_t l = 0; l < logicals.size(); ++l) {
            const std::string logicalPath = arrayPath + ".logicalDrives[" + std::to_string(l) + "]";
            if (!logicals[l].is_object()) {
                fieldError(file, logicalPath, "must be an object");
            }
            member(logicals[l], "raid", logicalPath + ".", file, &json::is_string, "a string");
            requireUnsigned(logicals[l], "blocksPerDrive", logicalPath + ".", file);
        }
    }
}

}  // namespace

// Throws at the first wrong field. "facts" and "controllers" may both be absent; when present,
// they must have the right shape. The platform fields are checked last, when the general structure
// is known to hold.
void validateMachine(const json& machine, const std::string& file) {
    if (!machine.is_object()) {
        fieldError(file, "(top level)", "must be an object");
    }
    const auto facts = machine.find("facts");
    if (facts != machine.end()) {
        if (!facts->is_object()) {
            fieldError(file, "facts", "must be an object");
        }
        const auto administrator = facts->find("administrator");
        if (administrator != facts->end() && !administrator->is_boolean()) {
            fieldError(file, "facts.administrator", "must be true or false");
        }
    }
    const auto controllers = machine.find("controllers");
    if (controllers != machine.end()) {
        if (!controllers->is_array()) {
            fieldError(file, "controllers", "must be an array");
        }
        for (std::size_t i = 0; i < controllers->size(); ++i) {
            validateController((*controllers)[i], "controllers[" + std::to_string(i) + "]", file);
        }
    }
    validatePlatformFields(machine, file);
}

json loadMachine() {
    return loadMachine(defaultFile());
}

json loadMachine(const std::string& file) {
    // The seeding lock is released before the shared one is taken, since the two would block each
    // other. Saves replace the file by rename, so it does not go missing in between.
    seedIfAbsent(file);
    FileLock lock(file, LOCK_SH);
    return readUnlocked(file);
}

void saveMachine(const json& machine) {
    saveMachine(machine, defaultFile());
}

// Replaces the whole file without looking at what is there. Changes saved by others between an
// earlier load and this call are lost; updateMachine is the way to change a part.
void saveMachine(const json& machine, const std::string& file) {
    FileLock lock(file, LOCK_EX);
    writeUnlocked(machine, file);
}

void updateMachine(const std::function<void(json&)>& change) {
    updateMachine(defaultFile(), change);
}

// The exclusive lock spans reading, changing and writing, so no other writer using this lock can
// slip in between. The callback must not load, save or update the same file, because that would
// wait for the lock held here.
void updateMachine(const std::string& file, const std::function<void(json&)>& change) {
    seedIfAbsent(file);
    FileLock lock(file, LOCK_EX);
    json machine = readUnlocked(file);
    // If the callback throws, nothing is written and the lock is released on the way out. A change
    // that makes the machine invalid is refused by the write, with the same effect.
    change(machine);
    writeUnlocked(machine, file);
}

bool userIsAdministrator(const json& machine) {
    // Without "facts", or without the field in it, the user counts as administrator. The machine
    // should have passed validateMachine, because value() throws when "facts" is not an object or
    // the field is not a boolean.
    const auto facts = machine.find("facts");
    if (facts == machine.end()) {
        return true;
    }
    return facts->value("administrator", true);
}

}  // namespace Emulator
