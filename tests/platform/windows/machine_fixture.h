#pragma once

// A machine file of the test's own in a temporary folder, the machine's
// devices behind device files, and the stand-in's clock in virtual time.

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "emulation/machine/machine.h"
#include "emulation/win32/clock.h"
#include "emulation/win32/device_io.h"
#include "emulation/win32/machine_devices.h"
#include "platform/win32/temporary_machine.h"

class MachineTest : public ::testing::Test {
protected:
    void SetUp() override {
        Win32Clock::useVirtualTime(true);
        previousResolver_ = Win32Internal::setDeviceResolver(nullptr);
        Win32Internal::useMachineDevices();
    }
    void TearDown() override { Win32Internal::setDeviceResolver(previousResolver_); }

    // The default machine with `change` applied, written as the machine file.
    void writeMachine(const std::function<void(nlohmann::json&)>& change = nullptr) {
        nlohmann::json machine = nlohmann::json::parse(Emulator::defaultMachineText());
        if (change) {
            change(machine);
        }
        std::ofstream(machine_.file()) << machine.dump(2);
    }

    nlohmann::json readMachine() { return Emulator::loadMachine(machine_.file()); }

    TemporaryMachine machine_;

private:
    Win32Internal::DeviceResolver previousResolver_ = nullptr;
};
