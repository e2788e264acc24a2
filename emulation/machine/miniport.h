#pragma once

// The array-controller miniport driver of the emulated machine: the requests
// that reach a controller's SCSI port with the miniport control code. Each is
// one buffer that begins with the 28-byte SRB_IO_CONTROL header (header
// length, 8-byte signature, time-out, control code, return code, length of
// the body) and is answered in place. With the signature "VRXCISS":
//   control code 2, the CISS pass-through: LUN address at 28, CDB length at
//     38, CDB at 40 (16 bytes), direction at 56 (1 in, 2 out, 4 none), SCSI
//     status back at 76, command status at 78, sense at 92 (40 bytes), data
//     from 148; the command goes to the emulated controller;
//   control code 4, the driver-control request: LUN address at 28, CDB at
//     36, command status back at 52; accepted with status 0.
// Anything else is answered with a non-zero return code, as the driver
// refuses what it does not know.
//
// Test support in a controller's entry of the machine file:
//   "refusedCommands"  object: a key names a BMIC command byte as the answer
//                      patches do ("0x64"), its value is the sense key, ASC
//                      and ASCQ as six hexadecimal digits ("052400"); the
//                      controller answers that command, sent to itself, with
//                      CHECK CONDITION and that sense instead of running it;
//                      a key with a sub-function ("0xC0/1") refuses only the
//                      requests whose parameter's high half is that number.
//                      The value may be an object {"sense": "052400"} or
//                      {"commandStatus": 4} with "times": N (only the next N
//                      such commands) and "after": N (the next N run first).

#include <cstdint>
#include <functional>
#include <memory>

#include <nlohmann/json.hpp>

#include "emulation/machine/kestrel/kestrel_controller.h"
#include "emulation/machine/machine_devices.h"

namespace Emulator {

// Return codes of the header.
constexpr std::uint32_t kMiniportSuccess = 0;
constexpr std::uint32_t kMiniportBadRequest = 1;

ControlAnswer kestrelMiniport(nlohmann::json& controller, std::uint32_t controlCode, const void* in,
                              std::uint32_t inLength, void* out, std::uint32_t outLength, bool& changed);
// The same with `model`, the model read of `controller` as it is now.
// `written` (when given) gets the model of the state a write left, when the
// write read it of that state (KestrelController::writtenModel), else null.
ControlAnswer kestrelMiniportOver(nlohmann::json& controller, std::shared_ptr<const KestrelController::Model> model,
                                  const void* in, std::uint32_t inLength, void* out, std::uint32_t outLength,
                                  bool& changed,
                                  std::shared_ptr<const KestrelController::Model>* written = nullptr);

// The same for a request that changes nothing (miniportMayChangeState answers
// false), answered on a state shared with others; `model` gives the model
// read of that state, asked only when a command reaches the controller.
typedef std::function<std::shared_ptr<const KestrelController::Model>()> ModelOfState;
ControlAnswer kestrelMiniportReading(const nlohmann::json& controller, const ModelOfState& model, const void* in,
                                     std::uint32_t inLength, void* out, std::uint32_t outLength);

// Whether the request may change the controller's state (a BMIC write).
bool miniportMayChangeState(const void* in, std::uint32_t inLength);

// Answers the request with the given return code without running it (fault
// injection of a driver return code).
ControlAnswer miniportReturnCode(std::uint32_t returnCode, const void* in, std::uint32_t inLength, void* out,
                                 std::uint32_t outLength);

}  // namespace Emulator
