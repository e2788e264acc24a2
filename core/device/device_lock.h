#pragma once

#include "core/device/device.h"

namespace Core {

// Holds a device mutex for a scope. The lock is taken on the mutex object
// itself, without copying the pointer, whose count is not thread-safe. A null
// mutex (no parent to lock) holds nothing.
class DeviceMutexLock {
public:
    explicit DeviceMutexLock(Device& device) : m_mutex(device.m_mutex.get()) { lock(); }
    explicit DeviceMutexLock(Device::Mutex* mutex) : m_mutex(mutex) { lock(); }
    ~DeviceMutexLock()
    {
        if (m_mutex != nullptr)
            m_mutex->unlock();
    }
    DeviceMutexLock(const DeviceMutexLock&) = delete;
    DeviceMutexLock& operator=(const DeviceMutexLock&) = delete;

private:
    void lock()
    {
        if (m_mutex != nullptr)
            m_mutex->lock();
    }

    Device::Mutex* m_mutex;
};

} // namespace Core
