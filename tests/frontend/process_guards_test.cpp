/*
 * Checks the guards that keep two runs apart, the instance mutexes and the exclusive lock, and the
 * query for administrator rights. Each test first points the environment at an emulated machine in
 * its own scratch folder, so names held there do not meet those of another run. The folder is
 * declared before the scope object, which therefore restores the environment before the folder is
 * destroyed.
 */
#include "frontend/script/process_guards.h"

#include "test_support.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace ProcessGuardsTestFile {

namespace {

// Points the emulated machine, and so the named objects' namespace, at a
// folder of the test's own.
class MachineScope {
public:
    explicit MachineScope(const std::string& machineFile) {
        const char* previous = std::getenv("ZRN_EMULATED_MACHINE");
        hadPrevious_ = previous != nullptr;
        // The value is copied because a later setenv may invalidate the pointer that getenv
        // returned.
        previous_ = hadPrevious_ ? previous : "";
        ::setenv("ZRN_EMULATED_MACHINE", machineFile.c_str(), 1);
    }
    ~MachineScope() {
        // An unset variable is told apart from one set to an empty text, so each is restored as it
        // was.
        if (hadPrevious_) {
            ::setenv("ZRN_EMULATED_MACHINE", previous_.c_str(), 1);
        } else {
            ::unsetenv("ZRN_EMULATED_MACHINE");
        }
    }

private:
    std::string previous_;
    bool hadPrevious_;
};

TEST(ProcessGuardsTest, InstanceMutexesAreRefusedWhileEitherNameIsHeld) {
    ScratchFolder folder;
    MachineScope machine(folder.file("machine.json"));
    for (const char* name : {FIRST_INSTANCE_MUTEX_NAME, SECOND_INSTANCE_MUTEX_NAME}) {
        HANDLE holder = CreateMutexA(nullptr, TRUE, name);
        ASSERT_NE(holder, nullptr);
        EXPECT_FALSE(acquireInstanceMutexes()) << name;
        // Gives up whatever the refused attempt took before it met the held name. In the second
        // round the first name is free, so it may have been taken by then.
        releaseInstanceMutexes();
        ReleaseMutex(holder);
        CloseHandle(holder);
    }
    EXPECT_TRUE(acquireInstanceMutexes());
    releaseInstanceMutexes();
    // Released, so another holder can take the name at once.
    HANDLE again = CreateMutexA(nullptr, TRUE, FIRST_INSTANCE_MUTEX_NAME);
    // Creating a name that still exists would also return a handle but set ERROR_ALREADY_EXISTS,
    // so the error code is what proves the release.
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    CloseHandle(again);
}

TEST(ProcessGuardsTest, MutexThatCannotBeCreatedRefusesTheRun) {
    ScratchFolder folder;
    // The machine's folder would lie below a plain file, so no named object
    // can be made there.
    folder.write("plain", "");
    MachineScope machine(folder.file("plain/machine/machine.json"));
    EXPECT_FALSE(acquireInstanceMutexes());
    releaseInstanceMutexes();
}

TEST(ProcessGuardsTest, GlobalLockIsExclusiveAndReleasedOnDestruction) {
    ScratchFolder folder;
    MachineScope machine(folder.file("machine.json"));
    {
        ZRNCOMMON::GlobalLock first("Global\\ZXZRN.lock.test");
        EXPECT_TRUE(first.acquire());
        // Repeating the call on the object that holds the lock succeeds, while a second object is
        // refused even within the same process and thread.
        EXPECT_TRUE(first.acquire());
        ZRNCOMMON::GlobalLock second("Global\\ZXZRN.lock.test");
        EXPECT_FALSE(second.acquire());
        EXPECT_FALSE(second.locked());
    }
    ZRNCOMMON::GlobalLock later("Global\\ZXZRN.lock.test");
    EXPECT_TRUE(later.acquire());
}

TEST(ProcessGuardsTest, AdministratorFactOfTheMachine) {
    ScratchFolder folder;
    MachineScope machine(folder.file("machine.json"));
    // No machine file exists yet, which counts as administrator, whereas a file that cannot be
    // parsed counts as not. The changing answers show that the file is consulted again on each
    // call.
    EXPECT_TRUE(isAdministrator());
    folder.write("machine.json", "{\"facts\": {\"administrator\": false}}");
    EXPECT_FALSE(isAdministrator());
    folder.write("machine.json", "not json");
    EXPECT_FALSE(isAdministrator());
}

}  // namespace

}  // namespace ProcessGuardsTestFile
