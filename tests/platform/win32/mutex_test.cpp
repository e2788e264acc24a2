/*
 * Exercises the Win32 calls for mutexes, critical sections, handles and the last error on a POSIX
 * host. A mutex belongs to the thread that took it, so refusal is checked from a second thread
 * through waitFromOtherThread, or against a forked child that holds the name. Tests with named
 * mutexes set up a TemporaryMachine first, because its folder is where the lock files live;
 * unnamed ones need none. The last error is read directly after the call under test, before
 * another call can replace it.
 */
#include "emulation/win32/win32.h"
#include "temporary_machine.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace MutexTestFile {

namespace {

// Waits on the mutex from a second thread; answers its wait result.
DWORD waitFromOtherThread(HANDLE mutex, DWORD milliseconds, bool releaseAfter = true) {
    // Stays WAIT_FAILED unless the thread stores its answer; the join below makes that write
    // visible before the return.
    DWORD result = WAIT_FAILED;
    std::thread other([&] {
        result = WaitForSingleObject(mutex, milliseconds);
        // The release has to happen in this thread: it is the owner now, and the caller's
        // ReleaseMutex would be refused.
        if (result == WAIT_OBJECT_0 && releaseAfter) {
            ReleaseMutex(mutex);
        }
    });
    other.join();
    return result;
}

TEST(NamedMutex, SecondObjectInProcessFindsItExistingAndOwnedByTheFirst) {
    TemporaryMachine machine;
    // A marker value: reading ERROR_SUCCESS below then proves that CreateMutexA reset the error
    // itself.
    SetLastError(12345);
    HANDLE first = CreateMutexA(nullptr, TRUE, "Global\\ZRN_TEST_MUTEX");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);

    // Asking for ownership of an existing mutex must have no effect. Had it added a second hold,
    // the single ReleaseMutex below would not let the other thread in.
    HANDLE second = CreateMutexA(nullptr, TRUE, "Global\\ZRN_TEST_MUTEX");
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    EXPECT_NE(first, second);

    // Ownership stayed with the creating thread: others time out through
    // either handle until it releases.
    EXPECT_EQ(waitFromOtherThread(second, 30), WAIT_TIMEOUT);
    // Released through one handle and then taken through the other, which shows that both lead to
    // the same mutex.
    EXPECT_TRUE(ReleaseMutex(first));
    EXPECT_EQ(waitFromOtherThread(second, 1000), WAIT_OBJECT_0);

    // The lock files carry the name in hex, in the machine's folder.
    EXPECT_TRUE(std::filesystem::exists(machine.folder() + "/476c6f62616c5c5a524e5f544553545f4d55544558.lock"));

    EXPECT_TRUE(CloseHandle(first));
    EXPECT_TRUE(CloseHandle(second));

    // Once every handle is closed the object is gone: the next one is new.
    HANDLE again = CreateMutexA(nullptr, FALSE, "Global\\ZRN_TEST_MUTEX");
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    EXPECT_TRUE(CloseHandle(again));
}

TEST(NamedMutex, ClosingTheLastHandleFreesAnOwnedMutex) {
    TemporaryMachine machine;
    HANDLE held = CreateMutexA(nullptr, TRUE, "Global\\ZRN_ABANDONED");
    ASSERT_NE(held, nullptr);
    // Closed without a ReleaseMutex, so the lock has to go with the handle; otherwise the wait
    // below would time out.
    ASSERT_TRUE(CloseHandle(held));
    HANDLE next = CreateMutexA(nullptr, FALSE, "Global\\ZRN_ABANDONED");
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(waitFromOtherThread(next, 1000), WAIT_OBJECT_0);
    CloseHandle(next);
}

TEST(NamedMutex, TwoMachinesAreTwoNamespaces) {
    TemporaryMachine first;
    HANDLE onFirst = CreateMutexA(nullptr, TRUE, "Global\\ZRN_SHARED_NAME");
    ASSERT_NE(onFirst, nullptr);
    HANDLE onSecond;
    {
        // While this inner machine exists the same name must come out as new, although onFirst is
        // still open and owned.
        TemporaryMachine second;
        onSecond = CreateMutexA(nullptr, TRUE, "Global\\ZRN_SHARED_NAME");
        ASSERT_NE(onSecond, nullptr);
        EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    }
    // The inner block has ended and first is in force again, so the name must lead back to the
    // mutex behind onFirst. onSecond outlives its machine and is still closed below.
    HANDLE againOnFirst = CreateMutexA(nullptr, TRUE, "Global\\ZRN_SHARED_NAME");
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    for (HANDLE h : {onFirst, onSecond, againOnFirst}) {
        CloseHandle(h);
    }
}

// A child process takes the named mutex first; this process is refused until
// the child dies, whereupon the kernel frees the lock.
TEST(NamedMutex, AnotherProcessHoldingItRefusesThisOne) {
    TemporaryMachine machine;
    // ready carries the child's answer to the parent, finish carries the parent's leave to exit
    // back to the child.
    int ready[2];
    int finish[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(finish), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        HANDLE h = CreateMutexA(nullptr, TRUE, "Global\\ZRN_CROSS_PROCESS");
        char answer = (h != nullptr && GetLastError() == ERROR_SUCCESS) ? 'y' : 'n';
        // The child leaves through _exit on each path, so it runs neither the destructor of the
        // machine it shares with the parent nor the test runner's exit code.
        if (::write(ready[1], &answer, 1) != 1) {
            ::_exit(2);
        }
        char ignored;
        // Blocks here, still owning the mutex, until the parent has made its checks.
        if (::read(finish[0], &ignored, 1) < 0) {
            ::_exit(3);
        }
        ::_exit(0);  // dies owning the mutex
    }
    char answer = 0;
    // Blocks until the child has the mutex; without this the parent could create the name first.
    ASSERT_EQ(::read(ready[0], &answer, 1), 1);
    ASSERT_EQ(answer, 'y');

    HANDLE mine = CreateMutexA(nullptr, TRUE, "Global\\ZRN_CROSS_PROCESS");
    ASSERT_NE(mine, nullptr);
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    EXPECT_EQ(WaitForSingleObject(mine, 50), WAIT_TIMEOUT);
    EXPECT_FALSE(ReleaseMutex(mine));
    EXPECT_EQ(GetLastError(), ERROR_NOT_OWNER);

    // The byte ends the child's read. Waiting for its exit before the next wait means the lock
    // must be free through the child's death, as it never called ReleaseMutex.
    ASSERT_EQ(::write(finish[1], "x", 1), 1);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_EQ(WaitForSingleObject(mine, 5000), WAIT_OBJECT_0);
    EXPECT_TRUE(ReleaseMutex(mine));
    CloseHandle(mine);
    for (int fd : {ready[0], ready[1], finish[0], finish[1]}) {
        ::close(fd);
    }
}

TEST(NamedMutex, UnusableMachineFolderIsAnError) {
    TemporaryMachine machine;
    // A plain file where the folder should be: it cannot be created.
    const std::string blocker = machine.folder() + "/blocker";
    { std::FILE* f = std::fopen(blocker.c_str(), "w"); ASSERT_NE(f, nullptr); std::fclose(f); }
    ::setenv("ZRN_EMULATED_MACHINE", (blocker + "/machine.json").c_str(), 1);
    EXPECT_EQ(CreateMutexA(nullptr, TRUE, "Global\\ZRN_NOWHERE"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);

    ::setenv("ZRN_EMULATED_MACHINE", machine.file().c_str(), 1);
    // The folder is usable again, so this refusal is about the name: 121 characters become 242 hex
    // digits in a lock file's name.
    EXPECT_EQ(CreateMutexA(nullptr, TRUE, std::string(121, 'n').c_str()), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_FILENAME_EXCED_RANGE);
}

TEST(UnnamedMutex, OwnerTakesItAgainAndMustReleaseEachTime) {
    HANDLE mutex = CreateMutexA(nullptr, FALSE, nullptr);
    ASSERT_NE(mutex, nullptr);
    EXPECT_EQ(WaitForSingleObject(mutex, INFINITE), WAIT_OBJECT_0);
    // A zero timeout succeeds because the caller is already the owner. The hold count is now 2:
    // the first release leaves 1 and others still time out, the second leaves 0, and a third is
    // refused.
    EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0);

    EXPECT_FALSE(waitFromOtherThread(mutex, 0) == WAIT_OBJECT_0);
    EXPECT_TRUE(ReleaseMutex(mutex));
    EXPECT_EQ(waitFromOtherThread(mutex, 20), WAIT_TIMEOUT);
    EXPECT_TRUE(ReleaseMutex(mutex));
    EXPECT_FALSE(ReleaseMutex(mutex));
    EXPECT_EQ(GetLastError(), ERROR_NOT_OWNER);
    EXPECT_EQ(waitFromOtherThread(mutex, 1000), WAIT_OBJECT_0);
    CloseHandle(mutex);

    // Two unnamed mutexes are two objects.
    HANDLE a = CreateMutexA(nullptr, TRUE, nullptr);
    HANDLE b = CreateMutexA(nullptr, TRUE, "");
    // Success here means b was created new while a was still open. The wait below then shows that
    // b started out owned by this thread.
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    EXPECT_EQ(waitFromOtherThread(b, 0), WAIT_TIMEOUT);
    CloseHandle(a);
    CloseHandle(b);
}

TEST(UnnamedMutex, WaiterBlocksUntilTheOwnerReleases) {
    HANDLE mutex = CreateMutexA(nullptr, TRUE, nullptr);
    std::atomic<bool> released{false};
    std::atomic<bool> sawRelease{false};
    std::thread waiter([&] {
        if (WaitForSingleObject(mutex, INFINITE) == WAIT_OBJECT_0) {
            // released is set before ReleaseMutex, so a waiter let in too early would record false
            // here.
            sawRelease = released.load();
            ReleaseMutex(mutex);
        }
    });
    // Gives the waiter time to block. Should it start later than this, the result is the same,
    // only without the sleep being tested.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    released = true;
    ReleaseMutex(mutex);
    waiter.join();
    EXPECT_TRUE(sawRelease);
    CloseHandle(mutex);
}

// Taking a free lock skips the guard the waiters sleep on: under contention
// no wake-up may be lost (the run would hang) and no two threads may hold it.
TEST(UnnamedMutex, ContendedLocksLoseNoWakeUpAndAdmitOneHolder) {
    constexpr int kThreads = 4;
    constexpr int kRounds = 4000;
    const auto hammer = [](const std::function<void()>& enter, const std::function<void()>& leave) {
        long total = 0;  // plain: only a holder touches it
        std::atomic<int> inside{0};
        std::atomic<bool> overlapped{false};
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&] {
                for (int i = 0; i < kRounds; ++i) {
                    enter();
                    enter();  // re-entered by its owner
                    // fetch_add returns the earlier value, so anything but 0 means another thread
                    // is inside.
                    if (inside.fetch_add(1) != 0) {
                        overlapped = true;
                    }
                    ++total;
                    // Must come before the leaves: after them the next holder could enter, still
                    // count this thread and report a false overlap.
                    inside.fetch_sub(1);
                    // The first leave only undoes the second enter; the second one frees the lock.
                    leave();
                    leave();
                }
            });
        }
        for (std::thread& thread : threads) {
            thread.join();
        }
        EXPECT_FALSE(overlapped);
        // 4 threads with 4000 rounds give 16000; a smaller total means that two holders overwrote
        // each other's increment.
        EXPECT_EQ(total, long{kThreads} * kRounds);
    };

    HANDLE mutex = CreateMutexA(nullptr, FALSE, nullptr);
    hammer([mutex] { EXPECT_EQ(WaitForSingleObject(mutex, INFINITE), WAIT_OBJECT_0); },
           [mutex] { EXPECT_TRUE(ReleaseMutex(mutex)); });
    // Timed waits that time out now and then still leave the count right.
    hammer(
        [mutex] {
            // A wait that gives up after 1 ms is tried again. It must leave no hold or waiter
            // behind, or later rounds would hang or miscount.
            while (WaitForSingleObject(mutex, 1) != WAIT_OBJECT_0) {
            }
        },
        [mutex] { EXPECT_TRUE(ReleaseMutex(mutex)); });
    CloseHandle(mutex);

    CRITICAL_SECTION section;
    InitializeCriticalSection(&section);
    hammer([&section] { EnterCriticalSection(&section); }, [&section] { LeaveCriticalSection(&section); });
    // hammer has joined its threads by now, so none can still be using the section.
    DeleteCriticalSection(&section);
}

TEST(Handles, StaleAndForeignHandlesAreRefused) {
    HANDLE mutex = CreateMutexA(nullptr, FALSE, nullptr);
    ASSERT_TRUE(CloseHandle(mutex));
    EXPECT_FALSE(CloseHandle(mutex));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_FALSE(ReleaseMutex(mutex));
    EXPECT_FALSE(CloseHandle(nullptr));
    EXPECT_FALSE(CloseHandle(INVALID_HANDLE_VALUE));

    // A thread handle is no mutex.
    HANDLE thread = CreateThread(nullptr, 0, [](LPVOID) -> DWORD { return 0; }, nullptr, 0, nullptr);
    // The wait succeeds, so the handle is valid and the refusal below is due to its kind.
    EXPECT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
    EXPECT_FALSE(ReleaseMutex(thread));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    CloseHandle(thread);
}

// A thread finds the mutexes it used last without searching the table: what
// another thread closed meanwhile must still be refused here, and a named
// object closed there must still go.
TEST(Handles, ClosingInAnotherThreadReachesAThreadThatUsedTheHandle) {
    HANDLE mutex = CreateMutexA(nullptr, FALSE, nullptr);
    ASSERT_EQ(WaitForSingleObject(mutex, INFINITE), WAIT_OBJECT_0);
    ASSERT_TRUE(ReleaseMutex(mutex));
    // Repeated use makes this thread remember the handle, and it owns the mutex when the other
    // thread closes it.
    ASSERT_EQ(WaitForSingleObject(mutex, INFINITE), WAIT_OBJECT_0);
    std::thread([mutex] { EXPECT_TRUE(CloseHandle(mutex)); }).join();
    SetLastError(ERROR_SUCCESS);
    EXPECT_FALSE(ReleaseMutex(mutex));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    SetLastError(ERROR_SUCCESS);
    EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);

    TemporaryMachine machine;
    HANDLE named = CreateMutexA(nullptr, FALSE, "Global\\ZRN_TEST_CLOSED_ELSEWHERE");
    ASSERT_NE(named, nullptr);
    ASSERT_EQ(WaitForSingleObject(named, INFINITE), WAIT_OBJECT_0);
    ASSERT_TRUE(ReleaseMutex(named));
    std::thread([named] { EXPECT_TRUE(CloseHandle(named)); }).join();
    HANDLE again = CreateMutexA(nullptr, FALSE, "Global\\ZRN_TEST_CLOSED_ELSEWHERE");
    ASSERT_NE(again, nullptr);
    // Success shows that the close in the other thread removed the named object, even though this
    // thread had used it.
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    // The old handle must stay refused although a mutex of the same name exists again.
    EXPECT_EQ(WaitForSingleObject(named, 0), WAIT_FAILED);
    EXPECT_EQ(WaitForSingleObject(again, 0), WAIT_OBJECT_0);
    EXPECT_TRUE(ReleaseMutex(again));
    EXPECT_TRUE(CloseHandle(again));

    // A thread that has found nothing yet refuses the null handle.
    std::thread([] {
        SetLastError(ERROR_SUCCESS);
        EXPECT_EQ(WaitForSingleObject(nullptr, 0), WAIT_FAILED);
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
        EXPECT_FALSE(ReleaseMutex(nullptr));
    }).join();
}

TEST(LastError, IsKeptPerThread) {
    SetLastError(ERROR_ACCESS_DENIED);
    // Starts at 1 so that the ERROR_SUCCESS expected below, which is 0, can only come from the new
    // thread's own fresh value.
    DWORD seenByOther = 1;
    std::thread other([&] {
        seenByOther = GetLastError();
        SetLastError(ERROR_INVALID_PARAMETER);
    });
    other.join();
    EXPECT_EQ(seenByOther, ERROR_SUCCESS);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
}

}  // namespace

}  // namespace MutexTestFile
