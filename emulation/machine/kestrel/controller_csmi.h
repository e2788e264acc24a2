#pragma once

// The controller CSMI extension ("VRXCSMI") of the emulated controllers'
// miniport driver: driver information (control code 1), controller
// configuration (2) and controller status (3), answered from the
// controller's entry in the machine file.
//
// Fields read besides those of kestrel_controller.h and machine_model.h:
//   "controllerStatus"  number  0 good, 2 locked up, 3 offline (0); a
//                               controller that is not good fails every
//                               CISS pass-through command
//   "statusReason"      number  16-bit reason code of the status (0)
// The slot answered is "slot" (255, unknown, answers 0xFFFF); the PCI
// location is the one the operating system sees the controller at (its
// "pci" with the machine's defaults, machine_model.h).

#include <cstdint>

#include <nlohmann/json.hpp>

#include "emulation/machine/machine_devices.h"
#include "emulation/machine/machine_model.h"

namespace Emulator {

// True when the request carries the "VRXCSMI" signature; `answer` is then set.
bool answerControllerCsmi(const nlohmann::json& controller, const PciLocation& location, const void* in,
                          std::uint32_t inLength, void* out, std::uint32_t outLength, ControlAnswer& answer);

// The controller's status code (0 when it works).
std::uint32_t controllerStatusCode(const nlohmann::json& controller);

}  // namespace Emulator
