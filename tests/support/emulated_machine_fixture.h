#pragma once

// A fixture over the emulated machine: each test writes its machine file
// (the default machine, changed as it likes) and discovers the controllers
// through the real array-controller back end, driver interface and command
// layer. Inline, so only the test folders that use it build against the
// operations.

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/shared_ptr.h"
#include "core/device/device.h"
#include "driver/api/root.h"
#include "operations/discover/discover_array_controller.h"
#include "operations/write/controller/allowed_controller_discovery.h"
#include "emulation/machine/machine.h"
#include "emulation/win32/clock.h"
#include "emulation/win32/device_io.h"
#include "emulation/win32/machine_devices.h"
#include "platform/win32/temporary_machine.h"
#include "platform/windows/backend/ciss_driver.h"
#include "platform/windows/os/windows_os.h"
#include "tests/operations/operations_test_support.h"
#include "tests/support/stand_in_os.h"

namespace TestSupport {

class EmulatedMachineFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        Win32Clock::useVirtualTime(true);
        previousResolver_ = Win32Internal::setDeviceResolver(nullptr);
        Win32Internal::useMachineDevices();
        closeDriver();
    }

    void TearDown() override
    {
        // The discovery mask is the whole process's: leave it off for the next test.
        OperationsTest::Perform<Operations::WriteAllowedControllerDiscovery>(
            OperationsTest::NewRoot(), {{"ATTR_NAME_MASK_TYPE", "ATTR_VALUE_MASK_TYPE_DISABLED"}});
        closeDriver();
        Win32Internal::setDeviceResolver(previousResolver_);
    }

    void WriteMachine(const std::function<void(nlohmann::json&)>& change = nullptr)
    {
        nlohmann::json machine = nlohmann::json::parse(Emulator::defaultMachineText());
        if (change) {
            change(machine);
        }
        std::ofstream(machine_.file()) << machine.dump(2);
    }

    // The controllers found below a new root.
    std::vector<Common::shared_ptr<Core::Device>> Discover()
    {
        OperatingSystem::installWindowsOs();
        Driver::setBackEndConstructors(
            Driver::BackEndConstructors{&Driver::buildWindowsCissDriver, nullptr, nullptr, nullptr});
        root = OperationsTest::NewRoot();
        result = OperationsTest::Perform<Operations::DiscoverArrayController>(root);
        return OperationsTest::Children(root);
    }

    TemporaryMachine machine_;
    Common::shared_ptr<Core::Device> root;
    Core::OperationReturn result;

private:
    Win32Internal::DeviceResolver previousResolver_ = nullptr;
};

}  // namespace TestSupport
