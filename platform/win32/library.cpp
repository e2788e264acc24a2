// Run-time libraries. The stand-in implements no exported entry points yet:
// a present library loads and every lookup in it fails, which callers treat
// as an absent facility, as they must on the platform.

#include "platform/win32/kernel_object.h"
#include "platform/win32/machine_access.h"

#include <string>

#include "platform/emulator/machine_model.h"

namespace {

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
    if (!Emulator::libraryPresent(Win32Internal::currentMachine(), fileName)) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    return Win32Internal::insertHandle(std::make_shared<LibraryObject>(Emulator::lowerCase(fileName)));
}

FARPROC GetProcAddress(HMODULE module, LPCSTR procName) {
    if (!Win32Internal::findHandleAs<LibraryObject>(module)) {
        return nullptr;
    }
    if (procName == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
}

BOOL FreeLibrary(HMODULE module) {
    if (!Win32Internal::findHandleAs<LibraryObject>(module)) {
        return FALSE;
    }
    Win32Internal::removeHandle(module);
    return TRUE;
}
