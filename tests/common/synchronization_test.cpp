/*
 * Checks locks, threads and clock helpers. Named mutexes are tried through two objects in one
 * process and through a forked child, following the state() that each attempt leaves behind. The
 * in-process locks are tried with a second thread that sets an atomic flag once it gets in. The
 * thread tests run a small recording body, and the last test moves a virtual clock so that a long
 * sleep costs no real time.
 */
#include "common/stopwatch.h"
#include "common/synchronization.h"
#include "common/thread.h"
#include "emulation/win32/clock.h"
#include "platform/win32_api.h"
#include "platform/win32/temporary_machine.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace SynchronizationTestFile {

namespace {

using Common::Synchronization::Mutex;

TEST(NamedMutexObject, HoldsOnceAndRefusesASecondHolder) {
    TemporaryMachine machine;
    Mutex first(Common::string("Global\\VRXDRL_MUTEX"));
    EXPECT_EQ(first.state(), Mutex::NOT_HELD);
    EXPECT_TRUE(first.acquire());
    EXPECT_TRUE(first.acquire());  // no second system handle: still held once
    EXPECT_EQ(first.state(), Mutex::HELD);

    {
        Mutex second(Common::string("Global\\VRXDRL_MUTEX"));
        // Ownership belongs to the Mutex object, not the thread: the same thread is refused
        // through a second object.
        EXPECT_FALSE(second.acquire());
        EXPECT_EQ(second.state(), Mutex::HELD_ELSEWHERE);
        EXPECT_FALSE(second.release());  // nothing to release
        EXPECT_EQ(second.state(), Mutex::HELD_ELSEWHERE);
        EXPECT_FALSE(second.acquire());  // 1 -> 1

        EXPECT_TRUE(first.release());
        EXPECT_EQ(first.state(), Mutex::NOT_HELD);
        // Releasing a mutex already in NOT_HELD succeeds, unlike a release in HELD_ELSEWHERE.
        EXPECT_TRUE(first.release());
        EXPECT_TRUE(second.acquire());  // 1 -> 0
        EXPECT_FALSE(first.acquire());
    }
    // The destructor released it.
    EXPECT_TRUE(first.acquire());
}

// The other process is forked, which Windows has not: there the named
// mutexes between processes are checked on two copies of the program.
#ifndef _WIN32
TEST(NamedMutexObject, AnotherProcessHoldingItRefusesThisOne) {
    TemporaryMachine machine;
    // ready carries the child's answer to the parent; finish keeps the child alive, and so holding
    // the mutex, until the parent has made its checks.
    int ready[2];
    int finish[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(finish), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        Mutex held(Common::string("Global\\CLI_SCRIPTING_MUTEX"));
        // The child reports by a byte, since a failed expectation there would be recorded only in
        // its own copy of the test program. _exit skips destructors, so the mutex is let go by the
        // process ending rather than by the destructor of held.
        const char answer = held.acquire() ? 'y' : 'n';
        char ignored;
        if (::write(ready[1], &answer, 1) != 1 || ::read(finish[0], &ignored, 1) < 0) {
            ::_exit(2);
        }
        ::_exit(0);  // the process ends holding it
    }
    char answer = 0;
    ASSERT_EQ(::read(ready[0], &answer, 1), 1);
    ASSERT_EQ(answer, 'y');

    Mutex mine(Common::string("Global\\CLI_SCRIPTING_MUTEX"));
    EXPECT_FALSE(mine.acquire());
    EXPECT_EQ(mine.state(), Mutex::HELD_ELSEWHERE);

    ASSERT_EQ(::write(finish[1], "x", 1), 1);
    int status = 0;
    // Waiting for the child makes sure it has ended before the mutex is tried again.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(mine.acquire());
    for (int fd : {ready[0], ready[1], finish[0], finish[1]}) {
        ::close(fd);
    }
}
#endif

TEST(NamedMutexObject, MutexThatCannotBeMadeIsNotAcquired) {
    TemporaryMachine machine;
    const std::string blocker = machine.folder() + "/not-a-folder";
    std::FILE* file = std::fopen(blocker.c_str(), "w");
    ASSERT_NE(file, nullptr);
    std::fclose(file);
    // A regular file stands where a folder is needed, so nothing can be created below it. The
    // acquire then fails with NOT_HELD, which keeps this case apart from a mutex held by someone
    // else.
    TestSupport::setEnvironment("ZRN_EMULATED_MACHINE", blocker + "/machine.json");

    Mutex mutex(Common::string("Global\\ZXZRN.lock.ABC"));
    EXPECT_FALSE(mutex.acquire());
    EXPECT_EQ(mutex.state(), Mutex::NOT_HELD);
    EXPECT_TRUE(mutex.release());
}

TEST(RecursiveProcessMutex, OnlyTheLastUnlockFreesIt) {
    Common::Synchronization::RecursiveProcessMutex mutex;
    mutex.lock();
    mutex.lock();
    mutex.lock();
    std::atomic<bool> otherHasIt{false};
    std::thread other([&] {
        mutex.lock();
        otherHasIt = true;
        mutex.unlock();
    });
    // Gives the other thread time to get in if the lock let it. A slow start cannot fail the test,
    // only weaken this check.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(otherHasIt);
    mutex.unlock();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(otherHasIt);
    mutex.unlock();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(otherHasIt);
    mutex.unlock();
    other.join();
    EXPECT_TRUE(otherHasIt);

    // Free again for this thread, nested inside a scoped lock.
    {
        Common::Synchronization::ScopedMutexLock<Common::Synchronization::RecursiveProcessMutex> outer(mutex);
        Common::Synchronization::ScopedMutexLock<Common::Synchronization::RecursiveProcessMutex> inner(mutex);
    }
    std::thread([&] { mutex.lock(); mutex.unlock(); }).join();
}

TEST(ProcessMutex, ScopedLockExcludesOtherThreadsUntilItsScopeEnds) {
    Common::Synchronization::ProcessMutex mutex;
    std::atomic<bool> otherHasIt{false};
    // Declared outside the block because it must be joined after the lock is released; joining
    // inside would wait forever.
    std::thread other;
    {
        Common::Synchronization::ScopedMutexLock<Common::Synchronization::ProcessMutex> lock(mutex);
        other = std::thread([&] {
            Common::Synchronization::ScopedMutexLock<Common::Synchronization::ProcessMutex> theirs(mutex);
            otherHasIt = true;
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_FALSE(otherHasIt);
    }
    other.join();
    EXPECT_TRUE(otherHasIt);
}

// finishedAfterWork turns true only if finished() runs after the body and on the same thread;
// worked stays 0 until the body has run. The fields are atomic because the worker writes them and
// the test reads them.
class Recorder : public Common::Synchronization::Threadable {
public:
    void operator()() override { worked = GetCurrentThreadId(); }
    void finished() override { finishedAfterWork = worked.load() != 0 && worked.load() == GetCurrentThreadId(); }
    std::atomic<DWORD> worked{0};
    std::atomic<bool> finishedAfterWork{false};
};

TEST(Thread, RunsTheBodyThenFinishedOnItsOwnThread) {
    Recorder body;
    Common::Synchronization::Thread thread(body);
    EXPECT_TRUE(thread.started());
    // Read before join(), which resets the id to 0.
    const DWORD id = thread.id();
    thread.join();
    EXPECT_EQ(body.worked.load(), id);
    EXPECT_NE(body.worked.load(), GetCurrentThreadId());
    EXPECT_TRUE(body.finishedAfterWork);
    EXPECT_EQ(thread.id(), 0u);
    thread.join();  // a second join does nothing
}

TEST(ThreadGroup, HoldsAThreadOnceAndJoinsInOrder) {
    Recorder first;
    Recorder second;
    Common::Synchronization::ThreadGroup group;
    auto* a = new Common::Synchronization::Thread(first);
    auto* b = new Common::Synchronization::Thread(second);
    group.add(a);
    group.add(b);
    // Adding a again is ignored; a second entry for the same pointer would be deleted twice by the
    // group.
    group.add(a);
    EXPECT_EQ(group.size(), 2u);
    group.joinAll();
    EXPECT_EQ(group.size(), 2u);
    EXPECT_TRUE(first.finishedAfterWork);
    EXPECT_TRUE(second.finishedAfterWork);
    // The group's destructor deletes both Thread objects.
}

TEST(TimeUtilities, StopwatchAndSleepFollowTheClock) {
    Common::Stopwatch watch;
    watch.start();
    EXPECT_LT(watch.elapsedSeconds(), 0.05f);

    Win32Clock::useVirtualTime(true);
    watch.start();
    const auto realStart = std::chrono::steady_clock::now();
    // 90000 ms of sleep and 500 ms of advance add up to 90.5 s on the stopwatch.
    Common::Synchronization::sleep(90000);
    Win32Clock::advance(500);
    EXPECT_FLOAT_EQ(watch.elapsedSeconds(), 90.5f);
    EXPECT_LT(std::chrono::steady_clock::now() - realStart, std::chrono::seconds(1));
    // Virtual time outlives this test unless switched off, and later tests in the program rely on
    // real sleeps.
    Win32Clock::useVirtualTime(false);
}

}  // namespace

}  // namespace SynchronizationTestFile
