/*
 * Keeps one process-wide table of named global locks, keyed by controller identifier. A successful
 * lockController leaves the lock in the table, so repeated calls for the same controller succeed
 * without a second acquire. releaseControllerLocks empties the entries but keeps their keys, and a
 * later call can lock the controller again.
 */
#include "frontend/script/process_guards.h"

#include "core/device/device.h"

#include <map>
#include <string>

const char* const CONTROLLER_LOCK_PREFIX = "Global\\ZXZRN.lock.";

namespace {

// Unique identifier to the lock held for it; an empty pointer holds no
// lock. Destroyed at exit, which releases every lock still held.
std::map<std::string, Common::shared_ptr<ZRNCOMMON::GlobalLock>>& controllerLocks() {
    static std::map<std::string, Common::shared_ptr<ZRNCOMMON::GlobalLock>> locks;
    return locks;
}

}  // namespace

bool lockController(const Common::shared_ptr<Core::Device>& controller) {
    if (!controller) {
        return false;
    }
    const Common::string uniqueId = controller->GetAttributeString(Common::string("ATTR_NAME_UNIQUE_ID"));
    const Common::string lockName = Common::string(CONTROLLER_LOCK_PREFIX) + uniqueId;
    // Indexing adds an empty entry for a new identifier; the reference lets the steps below
    // replace it in place.
    Common::shared_ptr<ZRNCOMMON::GlobalLock>& entry = controllerLocks()[uniqueId.c_str()];
    if (entry) {
        if (entry->name() == lockName) {
            return true;
        }
        entry = Common::shared_ptr<ZRNCOMMON::GlobalLock>();
    }
    entry = Common::shared_ptr<ZRNCOMMON::GlobalLock>(new ZRNCOMMON::GlobalLock(lockName));
    if (!entry->acquire()) {
        // Dropping the refused lock keeps the entry from reading as held on the next call.
        entry = Common::shared_ptr<ZRNCOMMON::GlobalLock>();
        return false;
    }
    return true;
}

void releaseControllerLocks() {
    for (auto& entry : controllerLocks()) {
        entry.second = Common::shared_ptr<ZRNCOMMON::GlobalLock>();
    }
}
