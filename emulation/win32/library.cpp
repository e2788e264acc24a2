// Run-time libraries. Of the entry points only kernel32.dll's volume
// functions exist (volumes.h); a present library loads and every other
// lookup fails, which callers treat as an absent facility, as they must on
// the platform.

#include "emulation/win32/hba_api.h"
#include "emulation/win32/kernel_object.h"
#include "emulation/win32/machine_access.h"
#include "emulation/win32/volumes.h"

#include <string>

#include "emulation/machine/machine_model.h"

namespace {

// A loaded library is only its lower-case name, from which GetProcAddress chooses the set of entry
// points.
class LibraryObject : public Win32Internal::KernelObject {
public:
    explicit LibraryObject(std::string name) : name_(std::move(name)) {}
    const std::string& name() const { return name_; }

private:
    std::string name_;
};

}  // namespace

HMODULE LoadLibraryA(LPCSTR fileName) {
    if (fileName == nullptr || fileName[0] == '\0') {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (!Emulator::libraryPresent(*Win32Internal::currentMachine(), fileName)) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    // Lower case lets "HBAAPI.DLL" match the comparison with "hbaapi.dll" in GetProcAddress. Each
    // load makes a new object and handle, so each handle is freed on its own.
    return Win32Internal::insertHandle(std::make_shared<LibraryObject>(Emulator::lowerCase(fileName)));
}

FARPROC GetProcAddress(HMODULE module, LPCSTR procName) {
    // A handle of another kind, such as a device's, gives null here too, with the last error
    // already set by the look-up.
    std::shared_ptr<LibraryObject> library = Win32Internal::findHandleAs<LibraryObject>(module);
    if (!library) {
        return nullptr;
    }
    if (procName == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (library->name() == "hbaapi.dll") {
        if (FARPROC entry = Win32Internal::hbaApiEntry(procName)) {
            return entry;
        }
    }
    if (library->name() == "kernel32.dll") {
        if (FARPROC entry = Win32Internal::kernel32Entry(procName)) {
            return entry;
        }
    }
    // Reached by other libraries and by names the two known ones lack.
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
}

BOOL FreeLibrary(HMODULE module) {
    // The kind is checked before removal, so that a device or other handle passed here by mistake
    // stays open.
    if (!Win32Internal::findHandleAs<LibraryObject>(module)) {
        return FALSE;
    }
    Win32Internal::removeHandle(module);
    return TRUE;
}
