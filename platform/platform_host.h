#pragma once

// The host beneath the program, as a run starts. On a server it has nothing
// to do: the devices are the operating system's, and nothing keeps a run
// from starting. Where the machine is emulated, its devices are connected
// here, and a machine file that cannot be used is named before the run's
// guards, which read it, fail on it as a rights problem or another instance.

#include <string>

namespace PlatformHost {

// Makes the host's devices the ones CreateFileA opens.
void connectDevices();

// Empty when the host can run the program; otherwise one line saying what
// is wrong.
std::string runProblem();

}  // namespace PlatformHost
