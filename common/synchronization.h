#pragma once

#include "common/noncopyable.h"
#include "common/string.h"

#include <atomic>
#include <cstdint>

namespace Common {
namespace Synchronization {

// The platform's objects stay in the source: nearly every unit reads this
// header, and the platform's own headers would be a large part of each one's
// compile.
struct PlatformHandle;
struct PlatformSection;

// A system-wide named mutex, taken once and held until released: it keeps two
// management programs (or two runs on one controller) from working at once.
class Mutex : public NonCopyable {
public:
    enum State {
        HELD = 0,            // held by this object
        HELD_ELSEWHERE = 1,  // the last attempt found another holder
        NOT_HELD = 2,
    };

    explicit Mutex(const Common::string& name);
    ~Mutex() override;

    // True when this object holds the mutex afterwards.
    bool acquire();
    // True when the mutex is not held afterwards.
    bool release();
    int state() const { return m_state; }
    const Common::string& name() const { return m_name; }

private:
    std::int32_t m_state;
    Common::string m_name;
    PlatformHandle* m_handle;
};

// In-process lock; not re-entrant in use (one lock, one unlock).
class ProcessMutex : public NonCopyable {
public:
    ProcessMutex();
    ~ProcessMutex() override;
    void lock();
    void unlock();

private:
    PlatformSection* m_section;
};

// In-process lock that its owning thread may take again; other threads wait
// until the owner's outermost unlock.
class RecursiveProcessMutex : public NonCopyable {
public:
    RecursiveProcessMutex();
    ~RecursiveProcessMutex() override;
    void lock();
    void unlock();

private:
    PlatformSection* m_section;
    std::int64_t m_depth;                 // touched by the owner alone
    std::atomic<std::uint32_t> m_owner;  // the owning thread's id; 0 when free
};

template <class M>
class ScopedMutexLock : public NonCopyable {
public:
    explicit ScopedMutexLock(M& mutex) : m_mutex(&mutex) { m_mutex->lock(); }
    ~ScopedMutexLock() override { m_mutex->unlock(); }

private:
    M* m_mutex;
};

// Suspends the calling thread (through the platform clock).
void sleep(unsigned int milliseconds);

}  // namespace Synchronization
}  // namespace Common
