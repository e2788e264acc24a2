#pragma once

// Internal to the stand-in: every HANDLE names a kernel object in one
// process-wide table, so a stale or foreign handle is refused with
// ERROR_INVALID_HANDLE instead of being dereferenced. Later kinds of object
// (files, devices, registry keys) derive from KernelObject as well.

#include "emulation/win32/win32.h"

#include <memory>

namespace Win32Internal {

class KernelObject {
public:
    KernelObject() = default;
    virtual ~KernelObject() = default;

    // WaitForSingleObject on this object. The default: not waitable.
    virtual DWORD wait(DWORD milliseconds);

    // True when nothing but its own handle reaches the object: a thread may
    // then keep it past CloseHandle without anybody seeing a difference.
    bool reachedOnlyByHandle() const { return reachedOnlyByHandle_; }

protected:
    explicit KernelObject(bool reachedOnlyByHandle) : reachedOnlyByHandle_(reachedOnlyByHandle) {}

private:
    bool reachedOnlyByHandle_ = false;
};

// Enters the object and answers its new handle (never null nor
// INVALID_HANDLE_VALUE).
HANDLE insertHandle(std::shared_ptr<KernelObject> object);

// The object a handle names, or null (last error ERROR_INVALID_HANDLE).
std::shared_ptr<KernelObject> findHandle(HANDLE handle);

// findHandle for the calls made hundreds of thousands of times a run: the
// object answered stays alive until this thread's next look-up, held either by
// the thread itself or by keep; no reference is counted when the thread holds it.
KernelObject* findHandleHeld(HANDLE handle, std::shared_ptr<KernelObject>& keep);

template <class T>
std::shared_ptr<T> findHandleAs(HANDLE handle) {
    std::shared_ptr<T> typed = std::dynamic_pointer_cast<T>(findHandle(handle));
    if (!typed) {
        SetLastError(ERROR_INVALID_HANDLE);
    }
    return typed;
}

// Takes the handle out of the table; false when it named nothing. The object
// lives on while a call still uses it.
bool removeHandle(HANDLE handle);

}  // namespace Win32Internal
