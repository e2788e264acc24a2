/*
 * Checks the emulated Win32 layer and its machine path lookup from the caller's side, on a host
 * with POSIX calls. Each test makes its own objects and drives the calls in the order a Windows
 * program would: create, wait, read the result, close. Thread routines report back through exit
 * codes, atomics or captured variables, and the test reads those only after a wait or join. The
 * path test works on environment variables and the clock test on a clock switch, so both put that
 * shared state back before they end.
 */
#include "emulation/machine/machine_path.h"
#include "emulation/win32/clock.h"
#include "emulation/win32/win32.h"
#include "temporary_machine.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstring>
#include <filesystem>
#include <thread>
#include <unistd.h>

namespace PlatformTestFile {

namespace {

// Sets or clears environment variables for one test and puts them back.
class ScopedEnvironment {
public:
    // Walks the saves backwards, so a name set several times ends at the value it had before the
    // first set. The path test sets ZRN_EMULATED_MACHINE four times; a forward walk would finish
    // on the last save, which is the cleared state.
    ~ScopedEnvironment() {
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
            if (it->had) {
                ::setenv(it->name.c_str(), it->value.c_str(), 1);
            } else {
                ::unsetenv(it->name.c_str());
            }
        }
    }
    // A null value clears the variable. The old state is recorded on every call, even for a name
    // that was saved before.
    void set(const char* name, const char* value) {
        const char* old = std::getenv(name);
        // The old text is copied into a string before the change, because setenv and unsetenv may
        // invalidate the pointer getenv gave.
        saved_.push_back({name, old != nullptr ? old : "", old != nullptr});
        if (value != nullptr) {
            ::setenv(name, value, 1);
        } else {
            ::unsetenv(name);
        }
    }

private:
    struct Saved {
        std::string name;
        std::string value;
        // Tells a variable that was absent from one that was set to nothing, since both are saved
        // with the same text.
        bool had;
    };
    std::vector<Saved> saved_;
};

// The scratch machine is declared before env, so env is destroyed first: it puts back the path
// scratch had set, and scratch then restores the one from outside the test.
TEST(MachinePath, FollowsTheVariableThenTheStateFolder) {
    TemporaryMachine scratch;
    const std::string root = scratch.folder();
    ScopedEnvironment env;

    env.set("ZRN_EMULATED_MACHINE", (root + "/explicit/m.json").c_str());
    env.set("XDG_STATE_HOME", (root + "/xdg").c_str());
    env.set("HOME", (root + "/home").c_str());
    EXPECT_EQ(Emulator::machineFilePath(), root + "/explicit/m.json");
    // A folder the variable names is not made: it must be there.
    EXPECT_EQ(Emulator::machineDirectory(), "");
    // The failed lookup above must leave no trace on disk.
    EXPECT_FALSE(std::filesystem::exists(root + "/explicit"));
    EXPECT_EQ(Emulator::machineFolderProblem(), "its folder " + root + "/explicit does not exist");
    std::filesystem::create_directory(root + "/explicit");
    EXPECT_EQ(Emulator::machineDirectory(), root + "/explicit");
    // One in the default state folder is, as that folder is.
    env.set("ZRN_EMULATED_MACHINE", (root + "/xdg/zrnscripting/m.json").c_str());
    env.set("XDG_STATE_HOME", (root + "/xdg").c_str());
    EXPECT_EQ(Emulator::machineDirectory(), root + "/xdg/zrnscripting");
    // Takes the folder away so that the next lookup meets a missing one again. This remove throws
    // on a folder with content, so it also shows that the lookup put nothing inside.
    std::filesystem::remove(root + "/xdg/zrnscripting");

    env.set("ZRN_EMULATED_MACHINE", nullptr);
    EXPECT_EQ(Emulator::machineFilePath(), root + "/xdg/zrnscripting/machine.json");
    EXPECT_EQ(Emulator::machineDirectory(), root + "/xdg/zrnscripting");

    env.set("XDG_STATE_HOME", "");  // empty counts as unset
    EXPECT_EQ(Emulator::machineFilePath(), root + "/home/.local/state/zrnscripting/machine.json");
    EXPECT_EQ(Emulator::machineDirectory(), root + "/home/.local/state/zrnscripting");
    // Nothing below the scratch folder's home existed before, so the lookup had to make every
    // level of this path.
    EXPECT_TRUE(std::filesystem::is_directory(root + "/home/.local/state/zrnscripting"));

    env.set("ZRN_EMULATED_MACHINE", "machine.json");  // a bare file name lives in the working folder
    EXPECT_EQ(Emulator::machineDirectory(), ".");
}

TEST(Threads, RunAtOnceAndCanBeWaitedOn) {
    std::atomic<bool> go{false};
    // CreateThread takes a plain function pointer, so the lambda cannot capture go; a static
    // pointer can be used without capture. It points at a local, so the thread must have finished
    // before the test returns.
    static std::atomic<bool>* gate = &go;
    DWORD id = 0;
    HANDLE thread = CreateThread(
        nullptr, 0,
        [](LPVOID parameter) -> DWORD {
            while (!gate->load()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            // Mixes the parameter with the thread's own id, so one exit code proves that both
            // arrived.
            return static_cast<DWORD>(reinterpret_cast<std::uintptr_t>(parameter)) + GetCurrentThreadId();
        },
        reinterpret_cast<LPVOID>(std::uintptr_t{7}), 0, &id);
    ASSERT_NE(thread, nullptr);
    EXPECT_NE(id, 0u);
    EXPECT_NE(id, GetCurrentThreadId());
    // The gate is still shut, so the thread cannot end and the 20 ms wait has to run out.
    EXPECT_EQ(WaitForSingleObject(thread, 20), WAIT_TIMEOUT);
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeThread(thread, &code));
    EXPECT_EQ(code, STILL_ACTIVE);

    // From here the routine can leave its loop, at most about one sleep step later.
    go = true;
    EXPECT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
    EXPECT_TRUE(GetExitCodeThread(thread, &code));
    EXPECT_EQ(code, 7 + id);  // the routine saw the id its creator was given
    EXPECT_TRUE(CloseHandle(thread));
}

TEST(Threads, RuntimeStartAnswersAWaitableHandle) {
    static std::atomic<int> ran{0};
    static int three = 3;
    unsigned id = 0;
    // The runtime call gives its handle as an integer, with 0 for failure, hence the casts to
    // HANDLE below.
    std::uintptr_t handle = _beginthreadex(
        nullptr, 0, [](void* argument) -> unsigned { ran += *static_cast<int*>(argument); return 0; },
        &three, 0, &id);
    ASSERT_NE(handle, 0u);
    EXPECT_NE(id, 0u);
    EXPECT_EQ(WaitForSingleObject(reinterpret_cast<HANDLE>(handle), INFINITE), WAIT_OBJECT_0);
    // Read only after the wait, when the routine has surely added its 3.
    EXPECT_EQ(ran.load(), 3);
    CloseHandle(reinterpret_cast<HANDLE>(handle));

    // A missing routine is refused at creation by both calls: the runtime one answers 0,
    // CreateThread a null handle with the last error set.
    EXPECT_EQ(_beginthreadex(nullptr, 0, nullptr, nullptr, 0, nullptr), 0u);
    EXPECT_EQ(CreateThread(nullptr, 0, nullptr, nullptr, 0, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST(CriticalSection, OwnerEntersAgainOthersWaitForTheLastLeave) {
    CRITICAL_SECTION section;
    InitializeCriticalSection(&section);
    EnterCriticalSection(&section);
    EnterCriticalSection(&section);

    // Probes from a new thread, because the owner could always enter again and would learn
    // nothing. A probe that gets in leaves at once, so asking does not change who holds the
    // section.
    auto otherCanEnter = [&section] {
        BOOL entered = FALSE;
        std::thread other([&] {
            entered = TryEnterCriticalSection(&section);
            if (entered) {
                LeaveCriticalSection(&section);
            }
        });
        other.join();
        return entered != FALSE;
    };
    EXPECT_FALSE(otherCanEnter());
    LeaveCriticalSection(&section);
    // Two enters need two leaves: after the first the count is still one and others stay out.
    EXPECT_FALSE(otherCanEnter());
    LeaveCriticalSection(&section);
    EXPECT_TRUE(otherCanEnter());

    // A leave by a thread that does not own it changes nothing.
    EnterCriticalSection(&section);
    std::thread([&] { LeaveCriticalSection(&section); }).join();
    // Had the foreign leave counted, the single enter would be undone and this probe would get in.
    EXPECT_FALSE(otherCanEnter());
    LeaveCriticalSection(&section);
    DeleteCriticalSection(&section);
}

TEST(Clock, VirtualSleepReturnsAtOnceAndAdvancesTheTickCount) {
    Win32Clock::useVirtualTime(true);
    const DWORD before = GetTickCount();
    const auto realStart = std::chrono::steady_clock::now();
    for (int i = 0; i < 60; ++i) {
        Sleep(2000);
    }
    const auto realSpent = std::chrono::steady_clock::now() - realStart;
    // 60 sleeps of 2000 ms make 120000. The subtraction is unsigned, so it stays right even if the
    // tick count wraps in between.
    EXPECT_EQ(GetTickCount() - before, 120000u);
    EXPECT_LT(realSpent, std::chrono::seconds(2));

    // Frozen between sleeps; advance moves it.
    const ULONGLONG frozen = GetTickCount64();
    // A real pause that goes round Sleep, so the virtual clock must not notice it.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(GetTickCount64(), frozen);
    Win32Clock::advance(500);
    EXPECT_EQ(GetTickCount64(), frozen + 500);

    // Back on the real clock the reading does not go back.
    Win32Clock::useVirtualTime(false);
    EXPECT_GE(GetTickCount64(), frozen + 500);
    const ULONGLONG real = GetTickCount64();
    Sleep(20);
    EXPECT_GE(GetTickCount64() - real, 20u);
}

TEST(Module, ProgramPathComesWholeOrTruncatedWithAnError) {
    char expected[PATH_MAX + 1] = {};
    // readlink adds no terminator; the zeroed buffer with one byte to spare ends the text.
    ASSERT_GT(::readlink("/proc/self/exe", expected, PATH_MAX), 0);
    const DWORD length = static_cast<DWORD>(std::strlen(expected));

    char buffer[MAX_PATH + 1] = {};
    // The whole-path case needs room for the terminator too, so the test program's path has to be
    // shorter than MAX_PATH.
    ASSERT_LT(length, MAX_PATH);
    EXPECT_EQ(GetModuleFileNameA(nullptr, buffer, MAX_PATH), length);
    EXPECT_STREQ(buffer, expected);

    char small[5];
    // The fill makes it visible which bytes the call wrote; small[4] lies past the size passed and
    // acts as a guard.
    std::memset(small, 'x', sizeof small);
    // With size 4 the call stores three characters and a NUL, and answers the size, 4, instead of
    // the full length.
    EXPECT_EQ(GetModuleFileNameA(nullptr, small, 4), 4u);
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(std::string(small, 3), std::string(expected, 3));
    EXPECT_EQ(small[3], '\0');
    EXPECT_EQ(small[4], 'x');

    // Size 0 leaves no room even for a terminator, so the answer is 0 and the guard byte stays.
    EXPECT_EQ(GetModuleFileNameA(nullptr, small, 0), 0u);
    EXPECT_EQ(small[4], 'x');
    EXPECT_EQ(GetModuleFileNameA(reinterpret_cast<HMODULE>(0x1234), buffer, MAX_PATH), 0u);
    EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
}

}  // namespace

}  // namespace PlatformTestFile
