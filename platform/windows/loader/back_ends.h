#pragma once

// Makes the four Windows driver back ends the ones the driver-interface core
// loads: the array-controller, non-Kestrel, Fibre Channel and SAS adapter
// back ends. Called once at start-up, with the operating-system object's
// installation (OperatingSystem::installWindowsOs), before the first
// driver-interface call.

namespace Driver {

void installWindowsBackEnds();

}  // namespace Driver
