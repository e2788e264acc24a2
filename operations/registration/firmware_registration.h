#pragma once

namespace Operations {

// The rows of the firmware group whose operation classes have landed, in the
// group's order: the controller firmware flash, the active ROM image toggle,
// the soft reset and the background-activity state, all on array
// controllers. Runs once per process. (The flash-error row of the command
// status table comes with the library set-up, which links without the
// operation classes.)
void RegisterFirmwareOperationClasses();

} // namespace Operations
