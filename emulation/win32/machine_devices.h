#pragma once

// Connects device files to the emulated machine: once installed, CreateFileA
// opens the machine's devices ("\\.\ScsiN:", "\\.\PhysicalDriveN",
// "\\.\VrxHlth", without case) and DeviceIoControl sends them requests.

namespace Win32Internal {

// Makes the machine's devices the ones CreateFileA finds.
void useMachineDevices();

}  // namespace Win32Internal
