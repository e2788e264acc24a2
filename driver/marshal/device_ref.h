#pragma once

#include "driver/api/kernel_mutex.h"
#include "driver/marshal/manageable_device.h"

// Counted reference to a driver-side device; every count change happens
// under the device-reference mutex, so a rediscovery that replaces a device
// cannot free it while a call (or an abandoned worker) still uses it.
class DeviceRef {
public:
    DeviceRef() : device_(nullptr), count_(new int(1)) {}
    explicit DeviceRef(ManageableDevice* device) : device_(device), count_(new int(1)) {}
    DeviceRef(const DeviceRef& other) : device_(nullptr), count_(nullptr) {
        KernelMutexLock hold(deviceReferenceMutex());
        device_ = other.device_;
        count_ = other.count_;
        ++*count_;
    }
    DeviceRef& operator=(const DeviceRef& other) {
        ManageableDevice* doomed = nullptr;
        {
            KernelMutexLock hold(deviceReferenceMutex());
            if (count_ == other.count_) {
                return *this;
            }
            if (--*count_ == 0) {
                doomed = device_;
                delete count_;
            }
            device_ = other.device_;
            count_ = other.count_;
            ++*count_;
        }
        delete doomed;
        return *this;
    }
    ~DeviceRef() {
        ManageableDevice* doomed = nullptr;
        {
            KernelMutexLock hold(deviceReferenceMutex());
            if (--*count_ == 0) {
                doomed = device_;
                delete count_;
            }
        }
        delete doomed;
    }

    ManageableDevice* get() const { return device_; }
    ManageableDevice* operator->() const { return device_; }

private:
    ManageableDevice* device_;
    int* count_;
};
