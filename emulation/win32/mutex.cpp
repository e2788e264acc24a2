// Mutex objects. Ownership belongs to a thread and counts its nested waits.
// A named mutex is shared by the processes of one emulated machine through two
// lock files in the machine's folder, both named by the object's name in hex:
//   <hex>.open  every process holding a handle keeps a shared lock on it, so
//               an exclusive try tells whether the object exists elsewhere;
//   <hex>.lock  the process whose thread owns the mutex keeps an exclusive
//               lock on it.
// The system drops both when a process dies, which frees its mutexes.

#include "emulation/machine/host_files.h"
#include "emulation/machine/machine_path.h"
#include "emulation/win32/kernel_object.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <typeinfo>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// Longest name whose hex form still fits a file name with its suffix.
constexpr std::size_t kMaxNameLength = 120;

class MutexCore {
public:
    MutexCore() = default;
    virtual ~MutexCore() = default;

    // Claimed at creation by the creating thread.
    void takeInitialOwnership() {
        count_ = 1;
        owner_.store(GetCurrentThreadId());
    }

    // The program takes its mutexes hundreds of thousands of times a run,
    // nearly always free or already its own: those cost an atomic step; only
    // a thread that finds the mutex held in the process waits on the guard.
    DWORD acquire(DWORD milliseconds) {
        const DWORD self = GetCurrentThreadId();
        // Only this thread ever stores its own id, so seeing it means it owns it.
        if (owner_.load(std::memory_order_relaxed) == self) {
            ++count_;
            return WAIT_OBJECT_0;
        }
        const bool forever = milliseconds == INFINITE;
        const Clock::time_point deadline =
            forever ? Clock::time_point() : Clock::now() + std::chrono::milliseconds(milliseconds);
        if (!tryClaim(self) && !waitForClaim(self, forever, deadline)) {
            return WAIT_TIMEOUT;
        }
        // Claimed inside the process first, then waits for other processes
        // without blocking the threads that only want to time out.
        if (external_ && !lockExternal(forever, deadline)) {
            giveUp();
            return WAIT_TIMEOUT;
        }
        return WAIT_OBJECT_0;
    }

    bool release() {
        if (owner_.load(std::memory_order_relaxed) != GetCurrentThreadId()) {
            return false;
        }
        if (--count_ == 0) {
            if (external_) {
                unlockExternal();
            }
            giveUp();
        }
        return true;
    }

protected:
    // A core held outside the process as well says so: the others skip the
    // calls that would do nothing.
    explicit MutexCore(bool external) : external_(external) {}

    // Called with the in-process claim made: whatever else must be held.
    virtual bool lockExternal(bool, Clock::time_point) { return true; }
    virtual void unlockExternal() {}

    // Drops an ownership that nobody can release any more (last handle gone).
    void abandon() {
        std::lock_guard<std::mutex> lock(guard_);
        if (owner_.load() != 0) {
            unlockExternal();
            count_ = 0;
            owner_.store(0);
        }
    }

private:
    bool tryClaim(DWORD self) {
        DWORD free = 0;
        if (owner_.compare_exchange_strong(free, self)) {
            count_ = 1;
            return true;
        }
        return false;
    }

    bool waitForClaim(DWORD self, bool forever, Clock::time_point deadline) {
        std::unique_lock<std::mutex> lock(guard_);
        // Counted before the claim is tried again: a releaser that frees the
        // mutex after this sees the count and wakes the waiters under the guard.
        waiting_.fetch_add(1);
        bool claimed = tryClaim(self);
        while (!claimed) {
            if (forever) {
                available_.wait(lock);
            } else if (available_.wait_until(lock, deadline) == std::cv_status::timeout) {
                claimed = tryClaim(self);
                break;
            }
            claimed = tryClaim(self);
        }
        waiting_.fetch_sub(1);
        return claimed;
    }

    void giveUp() {
        count_ = 0;
        owner_.store(0);
        if (waiting_.load() != 0) {
            std::lock_guard<std::mutex> lock(guard_);
            available_.notify_all();
        }
    }

    const bool external_ = false;
    std::atomic<DWORD> owner_{0};
    unsigned long count_ = 0;  // touched by the owner alone
    std::atomic<unsigned long> waiting_{0};
    std::mutex guard_;
    std::condition_variable available_;
};

class NamedMutexCore : public MutexCore {
public:
    NamedMutexCore(std::string key, int openFd, int lockFd)
        : MutexCore(true), key_(std::move(key)), openFd_(openFd), lockFd_(lockFd) {}

    ~NamedMutexCore() override {
        abandon();
        ::close(lockFd_);
        ::close(openFd_);
    }

    const std::string& key() const { return key_; }
    std::size_t handles = 0;

    bool tryLockNow() { return Emulator::Host::lockFile(lockFd_, Emulator::Host::Lock::Exclusive, false) == 0; }

protected:
    bool lockExternal(bool forever, Clock::time_point deadline) override {
        if (forever) {
            return Emulator::Host::lockFile(lockFd_, Emulator::Host::Lock::Exclusive, true) == 0;
        }
        for (;;) {
            if (tryLockNow()) {
                return true;
            }
            if (Clock::now() >= deadline) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }

    void unlockExternal() override { Emulator::Host::lockFile(lockFd_, Emulator::Host::Lock::None, true); }

private:
    std::string key_;
    int openFd_;
    int lockFd_;
};

// The named mutexes this process has handles to.
struct NamedRegistry {
    std::mutex guard;
    std::map<std::string, std::shared_ptr<NamedMutexCore>> cores;
};

NamedRegistry& registry() {
    static NamedRegistry* instance = new NamedRegistry;
    return *instance;
}

class MutexObject final : public Win32Internal::KernelObject {
public:
    // An unnamed mutex has its one handle: nothing else reaches its core.
    MutexObject(std::shared_ptr<MutexCore> core, bool named)
        : KernelObject(!named), core_(std::move(core)) {}

    ~MutexObject() override {
        auto named = std::dynamic_pointer_cast<NamedMutexCore>(core_);
        if (!named) {
            return;
        }
        NamedRegistry& names = registry();
        std::lock_guard<std::mutex> lock(names.guard);
        if (--named->handles == 0) {
            names.cores.erase(named->key());
        }
    }

    DWORD wait(DWORD milliseconds) override { return core_->acquire(milliseconds); }
    bool release() { return core_->release(); }

private:
    std::shared_ptr<MutexCore> core_;
};

std::string hexName(const std::string& name) {
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(name.size() * 2);
    for (unsigned char c : name) {
        hex.push_back(digits[c >> 4]);
        hex.push_back(digits[c & 0x0F]);
    }
    return hex;
}

int openLockFile(const std::string& path) {
    int fd;
    do {
        fd = ::open(path.c_str(), O_RDWR | O_CREAT | Emulator::Host::kNoInherit, 0644);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

HANDLE createNamed(BOOL initialOwner, const std::string& name) {
    if (name.size() > kMaxNameLength) {
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return nullptr;
    }
    const std::string folder = Emulator::machineDirectory();
    if (folder.empty()) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return nullptr;
    }
    // Keyed by the files, not the bare name: two machines are two namespaces.
    const std::string base = folder + "/" + hexName(name);

    NamedRegistry& names = registry();
    std::lock_guard<std::mutex> lock(names.guard);

    auto known = names.cores.find(base);
    if (known != names.cores.end()) {
        ++known->second->handles;
        HANDLE handle = Win32Internal::insertHandle(std::make_shared<MutexObject>(known->second, true));
        SetLastError(ERROR_ALREADY_EXISTS);
        return handle;
    }

    // One guard for the whole folder makes "does it exist, then join it" one
    // step against other processes doing the same.
    const int guardFd = openLockFile(folder + "/named-objects.guard");
    if (guardFd < 0) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    if (Emulator::Host::lockFile(guardFd, Emulator::Host::Lock::Exclusive, true) != 0) {
        ::close(guardFd);
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    const int openFd = openLockFile(base + ".open");
    const int lockFd = openFd < 0 ? -1 : openLockFile(base + ".lock");
    if (openFd < 0 || lockFd < 0) {
        if (openFd >= 0) {
            ::close(openFd);
        }
        ::close(guardFd);
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    const bool existsElsewhere = Emulator::Host::lockFile(openFd, Emulator::Host::Lock::Exclusive, false) != 0;
    if (Emulator::Host::lockFile(openFd, Emulator::Host::Lock::Shared, true) != 0) {
        ::close(lockFd);
        ::close(openFd);
        ::close(guardFd);
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    ::close(guardFd);

    auto core = std::make_shared<NamedMutexCore>(base, openFd, lockFd);
    core->handles = 1;
    // The platform ignores initial ownership when the object already exists.
    if (!existsElsewhere && initialOwner && core->tryLockNow()) {
        core->takeInitialOwnership();
    }
    names.cores.emplace(base, core);
    HANDLE handle = Win32Internal::insertHandle(std::make_shared<MutexObject>(core, true));
    SetLastError(existsElsewhere ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return handle;
}

}  // namespace

HANDLE CreateMutexA(LPSECURITY_ATTRIBUTES, BOOL initialOwner, LPCSTR name) {
    if (name != nullptr && name[0] != '\0') {
        return createNamed(initialOwner, name);
    }
    auto core = std::make_shared<MutexCore>();
    if (initialOwner) {
        core->takeInitialOwnership();
    }
    HANDLE handle = Win32Internal::insertHandle(std::make_shared<MutexObject>(core, false));
    SetLastError(ERROR_SUCCESS);
    return handle;
}

BOOL ReleaseMutex(HANDLE mutex) {
    // The type compared, not cast to: nothing derives from MutexObject, and a
    // release per lock makes the cast's search show.
    std::shared_ptr<Win32Internal::KernelObject> keep;
    Win32Internal::KernelObject* object = Win32Internal::findHandleHeld(mutex, keep);
    if (object == nullptr) {
        return FALSE;
    }
    Win32Internal::KernelObject& target = *object;
    if (typeid(target) != typeid(MutexObject)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (!static_cast<MutexObject&>(target).release()) {
        SetLastError(ERROR_NOT_OWNER);
        return FALSE;
    }
    return TRUE;
}

DWORD WaitForSingleObject(HANDLE object, DWORD milliseconds) {
    std::shared_ptr<Win32Internal::KernelObject> keep;
    Win32Internal::KernelObject* target = Win32Internal::findHandleHeld(object, keep);
    if (target == nullptr) {
        return WAIT_FAILED;
    }
    return target->wait(milliseconds);
}
