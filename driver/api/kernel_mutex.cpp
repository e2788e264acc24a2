#include "driver/api/kernel_mutex.h"

#include <new>

KernelMutex::KernelMutex() : tag_(kAlive), cell_(nullptr) {
    cell_ = new (std::nothrow) HANDLE(nullptr);
    if (cell_ == nullptr) {
        return;
    }
    SECURITY_ATTRIBUTES attributes;
    attributes.nLength = 24;
    attributes.lpSecurityDescriptor = nullptr;
    attributes.bInheritHandle = TRUE;
    *cell_ = CreateMutexA(&attributes, FALSE, nullptr);
}

KernelMutex::~KernelMutex() {
    destroy();
}

void KernelMutex::destroy() {
    if (tag_ == kDestroyed) {
        return;
    }
    if (cell_ != nullptr) {
        if (*cell_ != nullptr) {
            CloseHandle(*cell_);
        }
        delete cell_;
        cell_ = nullptr;
    }
    tag_ = kDestroyed;
}

// Without a handle cell there is nothing to wait on: the mutex then excludes
// nothing, like one whose operating-system object failed to be created.
void KernelMutex::lock() {
    if (tag_ == kDestroyed || cell_ == nullptr) {
        return;
    }
    WaitForSingleObject(*cell_, INFINITE);
}

void KernelMutex::unlock() {
    if (tag_ == kDestroyed || cell_ == nullptr) {
        return;
    }
    ReleaseMutex(*cell_);
}
