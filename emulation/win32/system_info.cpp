/*
 * Gives the Win32 layer its view of the emulated machine's state, and answers the processor and
 * OS-version queries from it. Each query asks currentMachine for the state and fills the caller's
 * record. currentIndexedMachine pairs that state with its index for callers that look up devices.
 * A machine that fails to load with a MachineError is reported on stderr and replaced by an empty
 * one.
 */
#include "emulation/win32/machine_access.h"
#include "emulation/win32/win32.h"

#include <cstring>
#include <iostream>
#include <mutex>

#include "emulation/machine/machine.h"
#include "emulation/machine/machine_devices.h"
#include "emulation/machine/machine_index.h"
#include "emulation/machine/machine_model.h"

namespace Win32Internal {

std::shared_ptr<const nlohmann::json> currentMachine() {
    std::lock_guard<std::recursive_mutex> hold(Emulator::machineLock());
    try {
        return Emulator::loadSharedMachine();
    } catch (const Emulator::MachineError& error) {
        std::cerr << error.what() << std::endl;
        return std::make_shared<const nlohmann::json>(nlohmann::json::object());
    }
}

IndexedMachine currentIndexedMachine() {
    // The lock must be recursive because currentMachine takes it again; holding it here keeps
    // loading and indexing together for other users of the lock.
    std::lock_guard<std::recursive_mutex> hold(Emulator::machineLock());
    IndexedMachine machine;
    machine.state = currentMachine();
    try {
        machine.index = Emulator::indexOf(machine.state);
    } catch (const std::exception& error) {
        // A state the index cannot read shows no devices, as an empty machine.
        std::cerr << error.what() << std::endl;
        // State and index are replaced together, so the index returned belongs to the state
        // returned with it.
        machine.state = std::make_shared<const nlohmann::json>(nlohmann::json::object());
        machine.index = Emulator::indexOf(machine.state);
    }
    return machine;
}

}  // namespace Win32Internal

VOID GetSystemInfo(LPSYSTEM_INFO systemInfo) {
    if (systemInfo == nullptr) {
        return;
    }
    // Fields not set below, such as the address limits, read as zero.
    std::memset(systemInfo, 0, sizeof(*systemInfo));
    systemInfo->wProcessorArchitecture = Emulator::processorArchitecture(*Win32Internal::currentMachine());
    systemInfo->dwPageSize = 4096;
    systemInfo->dwNumberOfProcessors = 2;
    // One bit per processor: two processors give binary 11, so this must change with
    // dwNumberOfProcessors.
    systemInfo->dwActiveProcessorMask = 3;
    systemInfo->dwAllocationGranularity = 65536;
}

BOOL GetVersionExA(LPOSVERSIONINFOA versionInfo) {
    if (versionInfo == nullptr || versionInfo->dwOSVersionInfoSize < sizeof(OSVERSIONINFOA)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const Emulator::WindowsVersion version = Emulator::windowsVersion(*Win32Internal::currentMachine());
    versionInfo->dwMajorVersion = version.major;
    versionInfo->dwMinorVersion = version.minor;
    versionInfo->dwBuildNumber = version.build;
    versionInfo->dwPlatformId = VER_PLATFORM_WIN32_NT;
    std::memset(versionInfo->szCSDVersion, 0, sizeof(versionInfo->szCSDVersion));
    return TRUE;
}
