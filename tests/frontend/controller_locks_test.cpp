/*
 * Checks that locking a controller takes a named mutex built from the controller's unique ID, and
 * that the held names become free again when the locks are released together. A small device class
 * supplies the ID, and a probe tries to create the same mutex to learn whether its name is taken.
 * Each test runs against an emulated machine in its own scratch folder, so the locks have to be
 * given back before that folder goes.
 */
#include "frontend/script/process_guards.h"

#include "core/device/device.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace ControllerLocksTestFile {

namespace {

// A controller as the locks see it: a device with an optional unique identifier.
class Controller : public Core::Device {
public:
    explicit Controller(const char* uniqueId) {
        if (uniqueId != nullptr) {
            AddAttribute(Core::AttributePair(Common::string("ATTR_NAME_UNIQUE_ID"), Core::AttributeValue(uniqueId)));
        }
    }
    Common::string BuildUniqueId() override { return GetAttributeString(Common::string("ATTR_NAME_UNIQUE_ID")); }
    Common::shared_ptr<Core::Device> Clone() override { return Common::shared_ptr<Core::Device>(new Controller(*this)); }
    Core::OperationReturn AcceptOperation(Core::VisitorDevice&) override { return Core::OperationReturn(); }
};

Common::shared_ptr<Core::Device> controller(const char* uniqueId) {
    return Common::shared_ptr<Core::Device>(new Controller(uniqueId));
}

// Whether a named lock is free, asked as another program would.
bool isFree(const std::string& name) {
    // CreateMutexA also succeeds when the name exists and then returns a handle to the existing
    // mutex, so a valid handle alone proves nothing. The last error tells the two cases apart and
    // has to be read before another call can change it.
    HANDLE probe = CreateMutexA(nullptr, TRUE, name.c_str());
    const bool free = probe != nullptr && GetLastError() != ERROR_ALREADY_EXISTS;
    if (probe != nullptr) {
        if (free) {
            ReleaseMutex(probe);
        }
        CloseHandle(probe);
    }
    return free;
}

class ControllerLocksTest : public ::testing::Test {
protected:
    ControllerLocksTest() {
        ::setenv("ZRN_EMULATED_MACHINE", folder.file("machine.json").c_str(), 1);
    }
    ~ControllerLocksTest() override {
        // Runs while the variable still names this test's machine. The folder member is destroyed
        // after this body, so it outlives the locks.
        releaseControllerLocks();
        ::unsetenv("ZRN_EMULATED_MACHINE");
    }
    ScratchFolder folder;
};

TEST_F(ControllerLocksTest, LockIsNamedByTheUniqueIdAndTakenOnce) {
    const auto first = controller("AC:1");
    EXPECT_TRUE(lockController(first));
    EXPECT_TRUE(lockController(first));
    EXPECT_TRUE(lockController(controller("AC:1")));
    EXPECT_FALSE(isFree("Global\\ZXZRN.lock.AC:1"));
    EXPECT_TRUE(lockController(controller("AC:2")));
    // Without an ID nothing follows the final dot of the lock's name, as the probe below shows.
    EXPECT_TRUE(lockController(controller(nullptr)));
    EXPECT_FALSE(isFree("Global\\ZXZRN.lock."));
    EXPECT_FALSE(lockController(Common::shared_ptr<Core::Device>()));

    releaseControllerLocks();
    EXPECT_TRUE(isFree("Global\\ZXZRN.lock.AC:1"));
    EXPECT_TRUE(isFree("Global\\ZXZRN.lock.AC:2"));
    EXPECT_TRUE(isFree("Global\\ZXZRN.lock."));
}

TEST_F(ControllerLocksTest, LockHeldElsewhereIsRefused) {
    HANDLE other = CreateMutexA(nullptr, TRUE, "Global\\ZXZRN.lock.AC:7");
    ASSERT_NE(other, nullptr);
    EXPECT_TRUE(lockController(controller("AC:6")));
    EXPECT_FALSE(lockController(controller("AC:7")));
    ReleaseMutex(other);
    CloseHandle(other);
    // The earlier refusal is not remembered: the same ID locks once the holder is gone.
    EXPECT_TRUE(lockController(controller("AC:7")));
}

}  // namespace

}  // namespace ControllerLocksTestFile
