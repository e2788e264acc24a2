#include "frontend/script/process_guards.h"

#include "common/synchronization.h"

const char* const FIRST_INSTANCE_MUTEX_NAME = "Global\\VRXDRL_MUTEX";
const char* const SECOND_INSTANCE_MUTEX_NAME = "Global\\CLI_SCRIPTING_MUTEX";

namespace {

// Process-wide, so a mutex still held when the process ends is released by
// its destructor.
Common::Synchronization::Mutex firstInstanceMutex{Common::string(FIRST_INSTANCE_MUTEX_NAME)};
Common::Synchronization::Mutex secondInstanceMutex{Common::string(SECOND_INSTANCE_MUTEX_NAME)};

}  // namespace

bool acquireInstanceMutexes() {
    // Both are always attempted. Any failure to acquire refuses the run: a
    // mutex that could not even be created guards nothing.
    const bool first = firstInstanceMutex.acquire();
    const bool second = secondInstanceMutex.acquire();
    return first && second;
}

void releaseInstanceMutexes() {
    firstInstanceMutex.release();
    secondInstanceMutex.release();
}
