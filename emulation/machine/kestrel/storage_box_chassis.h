#pragma once

// The chassis serial-number record and the auto-revision number of the
// enclosures of a storage box controller that holds drives (its
// "enclosures", see kestrel_controller.h), reached through the box
// controller's 0xC5 wrapper: a 16-byte block, byte 0 0xC5, byte 1 the
// enclosure's target byte, the carried command from byte 3. Enclosure n
// (from 0) answers target (n + 1) << 4 when the controller's "drivesPerBus"
// is 8 or 16, else (2 n) << 4, as bus n of the box's drive answers.
//
// Carried commands:
//   08 00 00 93 20 00   read the 32-byte record: "chassisRecord" with bytes 2
//                       to 25 the enclosure's "serialNumber" (zero-padded)
//   0A E0 00 93 20 00   write it: bytes 2 to 25 (up to the first zero byte)
//                       become "serialNumber", the whole record
//                       "chassisRecord"; then the enclosure is not ready for
//                       "readyAfter" TEST UNIT READY commands
//   0A E0 00 90 08 00   auto-revision request, data 90 02 AC i: byte i of the
//                       revision image is the next answer's start
//   08 00 00 90 08 00   auto-revision answer: image bytes i to i+3 at 3 to 6
//   00 ...              TEST UNIT READY: NOT READY (02/04/01) while
//                       "notReady" counts down, else good
// Any other is refused with ILLEGAL REQUEST, and so is a target no enclosure
// answers.
//
// Fields of an enclosure entry (all optional):
//   "chassisRecord"       64 hexadecimal digits (all zero)
//   "autoRevision"        0 to 255: the image holds "s" at byte 8 and this
//                         number at byte 11 (absent: the exchange is refused)
//   "autoRevisionOffset"  0 to 255: the last request's i (0)
//   "readyAfter"          0 to 255 (2)
//   "notReady"            0 to 255: TEST UNIT READY answers still to refuse (0)

#include <cstddef>
#include <optional>

#include <nlohmann/json.hpp>

#include "emulation/machine/kestrel/kestrel_controller.h"

namespace Emulator {

// The answer when the request is a 0xC5 block, nothing for any other.
// `drives`: the box controller's drive fields (null: it holds none);
// `box`: the writable box state (null: a caller fault for a change).
std::optional<ScsiResult> answerBoxChassis(const nlohmann::json* drives, nlohmann::json* box, std::size_t position,
                                           const ScsiRequest& request);

// True when the 0xC5 block may change the enclosure (a carried write or a
// TEST UNIT READY).
bool boxChassisMayChange(const std::uint8_t* cdb, std::size_t cdbLength);

}  // namespace Emulator
