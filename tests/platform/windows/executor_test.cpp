#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "emulation/win32/clock.h"
#include "platform/windows/os/windows_os.h"

namespace ExecutorTestFile {

namespace {

using OperatingSystem::AsynExecutor;
using OperatingSystem::AsynExecutorImpl;

// The work's own record: where it ran, how often it was destroyed, and a
// gate that holds the work until the test lets it finish.
struct Work : AsynExecutor::NoStackArg {
    explicit Work(std::atomic<int>* destroyed = nullptr) : destroyed(destroyed) {}
    ~Work() override {
        if (destroyed != nullptr) {
            ++*destroyed;
        }
    }
    std::atomic<int>* destroyed;
    std::thread::id ranOn;
    std::atomic<bool> release{true};
    std::atomic<bool> finished{false};
    std::uint32_t virtualMilliseconds = 0;
};

void run(AsynExecutor::NoStackArg* argument) {
    Work* work = static_cast<Work*>(argument);
    work->ranOn = std::this_thread::get_id();
    while (!work->release.load()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    Sleep(work->virtualMilliseconds);
    work->finished = true;
}

// A guard against a hang only (600 s): on a busy machine the worker thread
// may take long to get its turn.
bool waitFor(const std::atomic<bool>& flag) {
    for (int i = 0; i < 600000 && !flag.load(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return flag.load();
}

class Executor : public ::testing::Test {
protected:
    void SetUp() override {
        wasVirtual = Win32Clock::virtualTime();
        Win32Clock::useVirtualTime(true);
    }
    void TearDown() override { Win32Clock::useVirtualTime(wasVirtual); }
    bool wasVirtual = false;
    AsynExecutorImpl executor;
};

TEST_F(Executor, MinusOneRunsOnTheCallersThread) {
    Work work;
    EXPECT_EQ(executor.execute(&run, &work, false, -1), 0);
    EXPECT_TRUE(work.finished);
    EXPECT_EQ(work.ranOn, std::this_thread::get_id());
}

TEST_F(Executor, ZeroAnswersAtOnceWhileTheWorkCompletes) {
    std::atomic<int> destroyed{0};
    Work* work = new Work(&destroyed);
    work->release = false;
    const std::uint64_t start = Win32Clock::nowMilliseconds();
    // The destroy flag is not honoured on answer 1: the argument stays with the worker.
    EXPECT_EQ(executor.execute(&run, work, true, 0), 1);
    EXPECT_EQ(Win32Clock::nowMilliseconds(), start);
    work->release = true;
    ASSERT_TRUE(waitFor(work->finished));
    EXPECT_NE(work->ranOn, std::this_thread::get_id());
    EXPECT_EQ(destroyed, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    delete work;
}

TEST_F(Executor, OneSecondAgainstThreeSecondsOfWorkGivesUpAfterOneSecond) {
    Work* work = new Work;
    work->release = false;
    work->virtualMilliseconds = 2000;
    const std::uint64_t start = Win32Clock::nowMilliseconds();
    EXPECT_EQ(executor.execute(&run, work, false, 1), 1);
    const std::uint64_t waited = Win32Clock::nowMilliseconds() - start;
    EXPECT_GE(waited, 1000u);
    EXPECT_LE(waited, 1020u);
    // The worker finishes later and releases its completion signal after the
    // caller has gone: under the sanitizers a freed start block would show.
    work->release = true;
    ASSERT_TRUE(waitFor(work->finished));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    delete work;
}

TEST_F(Executor, WorkWithinTheTimeOutAnswersZeroAndDestroysOnce) {
    // On the real clock, with a time-out that guards against a hang only: on
    // virtual time the caller's waits run the clock out before a busy
    // machine gives the worker its turn.
    Win32Clock::useVirtualTime(false);
    std::atomic<int> destroyed{0};
    Work* work = new Work(&destroyed);
    work->virtualMilliseconds = 0;
    EXPECT_EQ(executor.execute(&run, work, true, 600), 0);
    EXPECT_EQ(destroyed, 1);

    Work kept;
    EXPECT_EQ(executor.execute(&run, &kept, false, 600), 0);
    EXPECT_TRUE(kept.finished);
}

TEST(TimeService, CalendarComesFromTheFullTime) {
    Win32Clock::useVirtualTime(true);
    OperatingSystem::TimeServiceImpl time;
    const DexmoTimestamp before = time.now();
    EXPECT_GE(before.year, 2024);

    // Past 2038 the epoch field wraps at 32 bits while the calendar goes on.
    const std::uint64_t toYear2110 = static_cast<std::uint64_t>(4400000000ull - before.epochSeconds) * 1000;
    Win32Clock::advance(toYear2110);
    const DexmoTimestamp later = time.now();
    EXPECT_EQ(later.year, 2109);
    EXPECT_EQ(later.epochSeconds, static_cast<std::uint32_t>(4400000000ull));
    EXPECT_EQ(time.secondsSince(later), 0u);

    const std::uint64_t tick = Win32Clock::nowMilliseconds();
    time.sleepSeconds(0);
    time.sleepSeconds(-5);
    EXPECT_EQ(Win32Clock::nowMilliseconds(), tick);
    time.sleepSeconds(3);
    EXPECT_EQ(time.secondsSince(later), 3u);
}

TEST(MutexImplTest, CountOfOneNotReentrant) {
    OperatingSystem::MutexImpl mutex;
    ASSERT_TRUE(mutex.valid());
    mutex.lock();
    EXPECT_FALSE(mutex.tryLock());
    std::thread other([&] { mutex.unlock(); });
    other.join();
    EXPECT_TRUE(mutex.tryLock());
    mutex.unlock();
}

}  // namespace

}  // namespace ExecutorTestFile
