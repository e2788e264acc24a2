// The driver-interface core's own lock.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "driver/api/kernel_mutex.h"

namespace KernelMutexTestFile {

namespace {

// A wait that guards against a hang only: on a busy machine the other thread
// may take long to get its turn.
constexpr std::chrono::milliseconds kHangGuard{600000};

// True when another thread gets the mutex within the wait.
bool otherThreadGets(KernelMutex& mutex, std::chrono::milliseconds wait) {
    std::atomic<bool> got{false};
    std::thread other([&] {
        mutex.lock();
        got = true;
        mutex.unlock();
    });
    auto deadline = std::chrono::steady_clock::now() + wait;
    while (!got && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    bool result = got;
    if (!result) {
        mutex.unlock();  // let the other thread through before joining
    }
    other.join();
    return result;
}

TEST(KernelMutex, OwnerMayLockAgainAndMustUnlockAsOften) {
    KernelMutex mutex;
    mutex.lock();
    mutex.lock();
    mutex.unlock();
    EXPECT_FALSE(otherThreadGets(mutex, std::chrono::milliseconds(50)));  // releases the last level itself
    EXPECT_TRUE(otherThreadGets(mutex, kHangGuard));
}

TEST(KernelMutex, HarmlessOnceDestroyed) {
    KernelMutex mutex;
    mutex.lock();
    mutex.destroy();
    mutex.lock();  // returns at once
    mutex.unlock();
    mutex.destroy();  // a second destruction does nothing
    EXPECT_TRUE(otherThreadGets(mutex, kHangGuard));
}

}  // namespace

}  // namespace KernelMutexTestFile
