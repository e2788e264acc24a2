#pragma once

#include <cstdint>

#include "common/shared_ptr.h"
#include "common/synchronization.h"

namespace Core {

// The global re-enumeration mutex, which serialises every re-enumeration of
// the process and is taken before a device mutex.
Common::shared_ptr<Common::Synchronization::ProcessMutex> GetReenumerationMutex();

// Holds the global re-enumeration mutex for a scope. Its owner thread may
// take it again (a write that re-enumerates from inside PerformOperation);
// device classes that replace Reenumerate take it this way.
class ReenumerationLock {
public:
    ReenumerationLock();
    ~ReenumerationLock();
    ReenumerationLock(const ReenumerationLock&) = delete;
    ReenumerationLock& operator=(const ReenumerationLock&) = delete;
};

// 0 on a thread that runs no enumeration walk; otherwise a number that
// changes whenever a walk starts or ends on any thread, so that what was
// read during one stretch of one walk is known to belong to it alone.
std::uint64_t CurrentWalkMark();

// A stretch of reads (counted per thread; nested ones count as the
// outermost): the answers it read belong to it as those of a walk do.
void BeginReadStretch();
void EndReadStretch();

// The stretch of reads whose answers may be handed out again: a stretch
// begun outside the walks (it holds across the walks inside it, the
// refreshes of one run step); else the walk the thread is in; else the
// stretch it is in; else 0. Its marks never equal a walk's.
std::uint64_t CurrentReadEpoch();

} // namespace Core
