/*
 * Connects the platform-neutral entry points to the emulated machine's devices and its problem
 * report.
 */
#include "platform/platform_host.h"

#include "emulation/win32/emulated_machine.h"
#include "emulation/win32/machine_devices.h"

namespace PlatformHost {

void connectDevices() {
    Win32Internal::useMachineDevices();
}

std::string runProblem() {
    return EmulatedMachineProblem();
}

}  // namespace PlatformHost
