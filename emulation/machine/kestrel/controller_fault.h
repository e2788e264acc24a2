#pragma once

// The emulated controller's inject-fault command (BMIC 0xFA) and the fault
// it keeps.
//
// Field of a controller's state (optional), written by 0xFA:
//   "injectedFault"  object  {"type": "lockup" or "loop", "at": the calendar
//                            second (the stand-in's) from which it strikes,
//                            "between": dwTimeBetweenFaults}. From "at" on every
//                            request to the controller fails: a lockup with a
//                            driver error (ERROR_IO_DEVICE), a loop with a
//                            time-out (ERROR_SEM_TIMEOUT), until the machine
//                            file drops the field.
// 0xFA takes the 512-byte INJECT_FAULT block; a failure type other than 1
// (loop) or 2 (lockup) is refused and nothing is stored.

#include <nlohmann/json.hpp>

#include "emulation/machine/kestrel/controller_internal.h"
#include "emulation/machine/machine_devices.h"

namespace Emulator {

namespace Kestrel {

StateChange injectFault(const Model& m, const nlohmann::json& state, const BmicCommand& bmic,
                        const ScsiRequest& request);

}  // namespace Kestrel

// True when the controller's injected fault has struck: `answer` is then the
// failure every request to it gets.
bool injectedFaultAnswer(const nlohmann::json& controller, ControlAnswer& answer);

}  // namespace Emulator
