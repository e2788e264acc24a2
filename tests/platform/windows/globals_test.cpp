// Process-wide objects of the driver interface and the back ends: built
// before the program runs and torn down at exit in reverse order, so objects
// released late still find harmless locks.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <unistd.h>

#include "driver/api/kernel_mutex.h"
#include "machine_fixture.h"
#include "platform/windows/hardware/drives.h"
#include "platform/windows/os/windows_os.h"

namespace GlobalsTestFile {

namespace {

class DriverGlobals : public MachineTest {
protected:
    void SetUp() override {
        MachineTest::SetUp();
        ::testing::FLAGS_gtest_death_test_style = "threadsafe";
        writeMachine();
        // The driver log is written only where its file already exists.
        char here[4096];
        ASSERT_NE(::getcwd(here, sizeof(here)), nullptr);
        previousFolder_ = here;
        ASSERT_EQ(::chdir(machine_.folder().c_str()), 0);
    }
    void TearDown() override {
        EXPECT_EQ(::chdir(previousFolder_.c_str()), 0);
        MachineTest::TearDown();
    }

private:
    std::string previousFolder_;
};

TEST_F(DriverGlobals, ProcessThatNeverUsesTheInterfaceExitsCleanly) {
    EXPECT_EXIT(std::exit(0), ::testing::ExitedWithCode(0), "");
    EXPECT_FALSE(std::ifstream(machine_.folder() + "/dexmolog.txt").good());
}

TEST_F(DriverGlobals, OperatingSystemObjectOutlivesItsUsersAtExit) {
    EXPECT_EXIT(
        {
            OperatingSystem::installWindowsOs();
            OperatingSystem::OsInterface* os = OperatingSystem::instance();
            if (os == nullptr || dynamic_cast<OperatingSystem::DefaultWindowsOs*>(os) == nullptr ||
                dynamic_cast<OperatingSystem::Ia64WindowsOs*>(os) != nullptr) {
                std::exit(3);
            }
            // A drive still hangs below it when the process ends, as the
            // core's drivers do; the volume-map mutex is in use.
            new PhysicalDriveBinding(ChainRef(new Hardware::WindowsPhysicalDrive(1, ContextRef(), os->self())));
            OperatingSystem::volumeMapMutexReference() = os->createMutex();
            OperatingSystem::volumeMapMutexReference()->lock();
            OperatingSystem::volumeMapMutexReference()->unlock();
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(DriverGlobals, ReleasesAfterTheChainMutexIsGoneAreHarmless) {
    EXPECT_EXIT(
        {
            ChainRef* late = new ChainRef(new Hardware::WindowsTapeDrive(2, ContextRef(), ChainRef()));
            chainMutex().destroy();
            chainMutex().lock();
            chainMutex().unlock();
            chainMutex().destroy();
            delete late;
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace

}  // namespace GlobalsTestFile
