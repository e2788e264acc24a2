#include "emulation/win32/kernel_object.h"

#include <mutex>
#include <unordered_map>

namespace Win32Internal {

namespace {

struct HandleTable {
    std::mutex guard;
    std::unordered_map<std::uintptr_t, std::shared_ptr<KernelObject>> objects;
    std::uintptr_t next = 0x100;
};

// Never destroyed: handles may be closed from exit-time destructors.
HandleTable& table() {
    static HandleTable* instance = new HandleTable;
    return *instance;
}

}  // namespace

DWORD KernelObject::wait(DWORD) {
    SetLastError(ERROR_INVALID_HANDLE);
    return WAIT_FAILED;
}

HANDLE insertHandle(std::shared_ptr<KernelObject> object) {
    HandleTable& handles = table();
    std::lock_guard<std::mutex> lock(handles.guard);
    // Multiples of 4, as on the platform; skip values still in use after a wrap.
    std::uintptr_t value;
    do {
        value = handles.next;
        handles.next += 4;
        if (handles.next == 0 || handles.next >= static_cast<std::uintptr_t>(-4)) {
            handles.next = 0x100;
        }
    } while (handles.objects.count(value) != 0);
    handles.objects.emplace(value, std::move(object));
    return reinterpret_cast<HANDLE>(value);
}

std::shared_ptr<KernelObject> findHandle(HANDLE handle) {
    HandleTable& handles = table();
    std::lock_guard<std::mutex> lock(handles.guard);
    auto found = handles.objects.find(reinterpret_cast<std::uintptr_t>(handle));
    if (found == handles.objects.end()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return found->second;
}

bool removeHandle(HANDLE handle) {
    std::shared_ptr<KernelObject> object;
    {
        HandleTable& handles = table();
        std::lock_guard<std::mutex> lock(handles.guard);
        auto found = handles.objects.find(reinterpret_cast<std::uintptr_t>(handle));
        if (found == handles.objects.end()) {
            return false;
        }
        object = std::move(found->second);
        handles.objects.erase(found);
    }
    // The object's destructor (which may take other locks) runs outside the table lock.
    object.reset();
    return true;
}

}  // namespace Win32Internal

BOOL CloseHandle(HANDLE object) {
    if (!Win32Internal::removeHandle(object)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}
