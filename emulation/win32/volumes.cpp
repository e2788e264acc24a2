/*
 * Answers questions about disks, drive letters, volumes and mount points from the emulated
 * machine's index. A function that needs these facts builds a Volumes, which takes the state once
 * and keeps it while in use. The Find functions copy their results into a walk object behind a
 * handle, so later steps read that list and not the machine. The last part maps function names to
 * addresses for lookup at run time.
 */
#include "emulation/win32/volumes.h"

#include <charconv>
#include <cstring>
#include <string>
#include <vector>

#include "emulation/machine/machine_index.h"
#include "emulation/machine/machine_model.h"
#include "emulation/machine/machine_volumes.h"
#include "emulation/win32/kernel_object.h"
#include "emulation/win32/machine_access.h"

namespace {

constexpr DWORD ERROR_ACCESS_DENIED_CODE = 5;

// The machine's volumes, held with the state they were found in.
class Volumes {
public:
    Volumes() : machine_(Win32Internal::currentIndexedMachine()) {}
    // The reference points into the index held by machine_, so callers keep a named Volumes alive
    // while they loop over the list.
    const std::vector<Emulator::VolumeFact>& list() const { return machine_.index->volumes(); }
    std::size_t disks() const { return machine_.index->osDisks().size(); }

private:
    Win32Internal::IndexedMachine machine_;
};

// Copies text and its NUL; false (ERROR_MORE_DATA) when it does not fit.
bool copyOut(const std::string& text, LPSTR buffer, DWORD length) {
    // The length counts the NUL: a text of 49 characters needs a length of at least 50.
    if (buffer == nullptr || text.size() + 1 > length) {
        SetLastError(ERROR_MORE_DATA);
        return false;
    }
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    return true;
}

bool isRoot(const std::string& mount) {
    return mount.size() == 3 && mount[1] == ':' && mount[2] == '\\';
}

char upper(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

// A walk over a list of texts made when it starts.
class TextWalk : public Win32Internal::KernelObject {
public:
    explicit TextWalk(std::vector<std::string> items) : items_(std::move(items)) {}
    bool next(LPSTR buffer, DWORD length) {
        if (position_ >= items_.size()) {
            SetLastError(ERROR_NO_MORE_FILES);
            return false;
        }
        // The position moves only after a successful copy, so a caller whose buffer was too small
        // can try again and get the same item.
        if (!copyOut(items_[position_], buffer, length)) {
            return false;
        }
        ++position_;
        return true;
    }

private:
    std::vector<std::string> items_;
    std::size_t position_ = 0;
};

// A type of its own, because nextOf and closeWalk look a handle up by walk type; this keeps volume
// walks apart from mount-point walks.
class VolumeWalk : public TextWalk {
public:
    using TextWalk::TextWalk;
};

class MountPointWalk : public TextWalk {
public:
    using TextWalk::TextWalk;
};

template <class Walk>
HANDLE startWalk(std::vector<std::string> items, LPSTR buffer, DWORD length) {
    auto walk = std::make_shared<Walk>(std::move(items));
    // The first item is copied before a handle exists, so an empty list (ERROR_NO_MORE_FILES) or a
    // small buffer (ERROR_MORE_DATA) leaves the caller nothing to close.
    if (!walk->next(buffer, length)) {
        return INVALID_HANDLE_VALUE;
    }
    return Win32Internal::insertHandle(walk);
}

template <class Walk>
BOOL nextOf(HANDLE find, LPSTR buffer, DWORD length) {
    std::shared_ptr<Walk> walk = Win32Internal::findHandleAs<Walk>(find);
    return walk && walk->next(buffer, length) ? TRUE : FALSE;
}

template <class Walk>
BOOL closeWalk(HANDLE find) {
    // The typed lookup comes first so that a handle which is not a walk of this kind is left in
    // place.
    if (!Win32Internal::findHandleAs<Walk>(find)) {
        return FALSE;
    }
    Win32Internal::removeHandle(find);
    return TRUE;
}

}  // namespace

DWORD QueryDosDeviceA(LPCSTR deviceName, LPSTR targetPath, DWORD max) {
    if (deviceName != nullptr) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return 0;
    }
    std::string list;
    const std::size_t disks = Volumes().disks();
    // 20 bytes cover "PhysicalDrive" (13), up to six digits and a NUL; a drive such as "C:" takes
    // 3 with its NUL, and the list's closing NUL takes 1.
    list.reserve(disks * 20 + 26 * 3 + 1);
    for (std::size_t i = 0; i < disks; ++i) {
        // Digits written in place: a machine of hundreds of disks is listed at
        // every volume-map rebuild.
        char digits[24];
        const std::to_chars_result written = std::to_chars(digits, digits + sizeof digits, i);
        list.append("PhysicalDrive", 13).append(digits, static_cast<std::size_t>(written.ptr - digits));
        list.push_back('\0');
    }
    for (DWORD mask = GetLogicalDrives(), n = 0; n < 26; ++n) {
        if ((mask >> n) & 1) {
            list.push_back(static_cast<char>('A' + n));
            list += ":";
            list.push_back('\0');
        }
    }
    list.push_back('\0');
    // The size includes both kinds of NUL: disks 0 and 1 with drive C: need 15 + 15 + 3 + 1 = 34
    // bytes, so a max of 33 fails.
    if (targetPath == nullptr || list.size() > max) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::memcpy(targetPath, list.data(), list.size());
    return static_cast<DWORD>(list.size());
}

DWORD GetLogicalDrives() {
    DWORD mask = 0;
    const Volumes machine;
    for (const Emulator::VolumeFact& volume : machine.list()) {
        for (const std::string& mount : volume.mountPoints) {
            // A folder mount point counts for its drive letter too: "C:\Data\" sets bit 2 (value
            // 4), just as "C:\" does.
            if (mount.size() >= 3 && mount[1] == ':' && mount[2] == '\\') {
                const char letter = upper(mount[0]);
                if (letter >= 'A' && letter <= 'Z') {
                    mask |= 1u << (letter - 'A');
                }
            }
        }
    }
    return mask;
}

UINT GetDriveTypeA(LPCSTR rootPathName) {
    if (rootPathName == nullptr || !isRoot(rootPathName)) {
        return DRIVE_NO_ROOT_DIR;
    }
    const char letter = upper(rootPathName[0]);
    // isRoot does not check that the first character is a letter: "1:\" gets this far and would
    // make the shift count below negative.
    if (letter < 'A' || letter > 'Z') {
        return DRIVE_NO_ROOT_DIR;
    }
    return ((GetLogicalDrives() >> (letter - 'A')) & 1) ? DRIVE_FIXED : DRIVE_NO_ROOT_DIR;
}

HMODULE GetModuleHandleA(LPCSTR moduleName) {
    if (moduleName == nullptr || Emulator::lowerCase(moduleName) != "kernel32.dll") {
        SetLastError(126);  // ERROR_MOD_NOT_FOUND
        return nullptr;
    }
    // The library is loaded on the first matching call, and later calls return that same handle.
    static HMODULE kernel32 = LoadLibraryA("kernel32.dll");
    return kernel32;
}

BOOL GetVolumeNameForVolumeMountPointA(LPCSTR mountPoint, LPSTR volumeName, DWORD length) {
    if (mountPoint == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const std::string wanted = Emulator::lowerCase(mountPoint);
    const Volumes machine;
    for (const Emulator::VolumeFact& volume : machine.list()) {
        for (const std::string& mount : volume.mountPoints) {
            // The whole text is compared, without case, so the trailing backslash matters: "c:\"
            // finds a mount point "C:\", but "C:" does not.
            if (Emulator::lowerCase(mount) == wanted) {
                return copyOut(volume.name, volumeName, length) ? TRUE : FALSE;
            }
        }
    }
    SetLastError(ERROR_FILE_NOT_FOUND);
    return FALSE;
}

HANDLE FindFirstVolumeA(LPSTR volumeName, DWORD length) {
    std::vector<std::string> names;
    const Volumes machine;
    for (const Emulator::VolumeFact& volume : machine.list()) {
        names.push_back(volume.name);
    }
    return startWalk<VolumeWalk>(std::move(names), volumeName, length);
}

BOOL FindNextVolumeA(HANDLE find, LPSTR volumeName, DWORD length) {
    return nextOf<VolumeWalk>(find, volumeName, length);
}

BOOL FindVolumeClose(HANDLE find) {
    return closeWalk<VolumeWalk>(find);
}

HANDLE FindFirstVolumeMountPointA(LPCSTR rootPathName, LPSTR mountPoint, DWORD length) {
    if (rootPathName == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    const std::string root = Emulator::lowerCase(rootPathName);
    std::vector<std::string> folders;
    const Volumes machine;
    for (const Emulator::VolumeFact& volume : machine.list()) {
        for (const std::string& mount : volume.mountPoints) {
            // Drive roots are skipped, and the rest must be longer than the root so that a name
            // remains. With root "C:\", a mount point "c:\Data\Vol\" gives "Data\Vol\": the prefix
            // is matched without case, the remainder keeps its own.
            if (!isRoot(mount) && mount.size() > root.size() && Emulator::lowerCase(mount.substr(0, root.size())) == root) {
                folders.push_back(mount.substr(root.size()));
            }
        }
    }
    // A root with no folder mount points below it, known or not, gives an empty walk and so fails
    // with ERROR_NO_MORE_FILES.
    return startWalk<MountPointWalk>(std::move(folders), mountPoint, length);
}

BOOL FindNextVolumeMountPointA(HANDLE find, LPSTR mountPoint, DWORD length) {
    return nextOf<MountPointWalk>(find, mountPoint, length);
}

BOOL FindVolumeMountPointClose(HANDLE find) {
    return closeWalk<MountPointWalk>(find);
}

BOOL DeleteVolumeMountPointA(LPCSTR) {
    SetLastError(ERROR_ACCESS_DENIED_CODE);
    return FALSE;
}

BOOL SetVolumeMountPointA(LPCSTR, LPCSTR) {
    SetLastError(ERROR_ACCESS_DENIED_CODE);
    return FALSE;
}

namespace Win32Internal {

namespace {
// Through the generic function type, which converts to and from any other.
template <class F>
FARPROC entryOf(F* function) {
    return reinterpret_cast<FARPROC>(reinterpret_cast<void (*)()>(function));
}
}  // namespace

// Searches a fixed table by exact name, case included. A function can be found here only if it has
// a row, so a new entry point needs one with the spelling its callers ask for.
FARPROC kernel32Entry(LPCSTR name) {
    struct Entry {
        const char* name;
        FARPROC address;
    };
    static const Entry entries[] = {
        {"GetVolumeNameForVolumeMountPointA", entryOf(&GetVolumeNameForVolumeMountPointA)},
        {"FindVolumeMountPointClose", entryOf(&FindVolumeMountPointClose)},
        {"FindFirstVolumeMountPointA", entryOf(&FindFirstVolumeMountPointA)},
        {"FindNextVolumeMountPointA", entryOf(&FindNextVolumeMountPointA)},
        {"FindFirstVolumeA", entryOf(&FindFirstVolumeA)},
        {"FindNextVolumeA", entryOf(&FindNextVolumeA)},
        {"FindVolumeClose", entryOf(&FindVolumeClose)},
        {"DeleteVolumeMountPointA", entryOf(&DeleteVolumeMountPointA)},
        {"SetVolumeMountPointA", entryOf(&SetVolumeMountPointA)},
        {"GetSystemFirmwareTable", entryOf(&GetSystemFirmwareTable)},
    };
    // strcmp must not be given a null pointer, so a null name is answered before the search.
    if (name == nullptr) {
        return nullptr;
    }
    for (const Entry& entry : entries) {
        if (std::strcmp(entry.name, name) == 0) {
            return entry.address;
        }
    }
    return nullptr;
}

}  // namespace Win32Internal
