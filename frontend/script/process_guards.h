#pragma once

// The guards of a run: administrator rights, the two system-wide instance
// mutexes, and one named lock per controller an input run configures.

#include "common/shared_ptr.h"
#include "common/string.h"
#include "platform/win32_api.h"

namespace Core {
class Device;
}

// True when the process token holds the local Administrators group.
bool isAdministrator();

// Names of the instance mutexes, taken in this order.
extern const char* const FIRST_INSTANCE_MUTEX_NAME;   // "Global\VRXDRL_MUTEX"
extern const char* const SECOND_INSTANCE_MUTEX_NAME;  // "Global\CLI_SCRIPTING_MUTEX"

// Attempts both instance mutexes, always both; false when either is refused.
// A mutex acquired here stays held until released or until the process ends.
bool acquireInstanceMutexes();
// Releases the first, then the second.
void releaseInstanceMutexes();

namespace ZRNCOMMON {

// One named system-wide lock, released when the object is destroyed.
class GlobalLock {
public:
    explicit GlobalLock(const Common::string& name);
    virtual ~GlobalLock();
    GlobalLock(const GlobalLock&) = delete;
    GlobalLock& operator=(const GlobalLock&) = delete;

    // True when held by this object; false when the name is held anywhere
    // else (another process, or another lock object of this one).
    bool acquire();
    const Common::string& name() const { return m_name; }
    bool locked() const { return m_locked; }

private:
    Common::string m_name;
    bool m_locked;
    bool m_owned;
    HANDLE m_handle;
};

}  // namespace ZRNCOMMON

// "Global\ZXZRN.lock." followed by the controller's unique identifier.
extern const char* const CONTROLLER_LOCK_PREFIX;

// True when this process holds the controller's lock (taken now or before).
bool lockController(const Common::shared_ptr<Core::Device>& controller);
// Releases every controller lock this process holds.
void releaseControllerLocks();
