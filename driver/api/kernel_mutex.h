#pragma once

#include <cstdint>

#include "platform/win32_api.h"

// The driver-interface core's lock: an unnamed, re-entrant operating-system
// mutex that turns harmless once destroyed, so static objects released during
// process exit may still lock and unlock it.
class KernelMutex {
public:
    static constexpr std::uint32_t kAlive = 0xac7f3e8bu;
    static constexpr std::uint32_t kDestroyed = 0xdeaddeadu;

    KernelMutex();
    ~KernelMutex();
    KernelMutex(const KernelMutex&) = delete;
    KernelMutex& operator=(const KernelMutex&) = delete;

    void lock();
    void unlock();

    // Runs the destructor's work; a later destructor call then does nothing.
    void destroy();

private:
    std::uint32_t tag_;
    HANDLE* cell_;
};

// Scoped hold of a KernelMutex.
class KernelMutexLock {
public:
    explicit KernelMutexLock(KernelMutex& mutex) : mutex_(mutex) { mutex_.lock(); }
    ~KernelMutexLock() { mutex_.unlock(); }
    KernelMutexLock(const KernelMutexLock&) = delete;
    KernelMutexLock& operator=(const KernelMutexLock&) = delete;

private:
    KernelMutex& mutex_;
};

// The six process-wide instances, built by static initialisation before any
// entry point runs and destroyed at exit.
KernelMutex& registryMutex();
KernelMutex& rootMutex();
KernelMutex& chainMutex();
KernelMutex& executorReferenceMutex();
KernelMutex& deviceReferenceMutex();
KernelMutex& timeServiceReferenceMutex();
