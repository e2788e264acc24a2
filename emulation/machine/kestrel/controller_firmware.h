#pragma once

// The emulated controller's firmware: its running version, two ROM banks and
// the bank that boots next, its background activity, and the commands that
// change them. Kept in the controller's entry of the machine file:
//
//   "firmwareVersion"    string  the version that runs (the identify answer's
//                                sRAMFirmwareRev; see kestrel_controller.h)
//   "firmware"           object  (every field optional)
//       "banks"          array of exactly 2 {"version" (at most 4 characters),
//                        "target" (the image target it was written from,
//                        firmware_image.h), "intact" (bool, true)}; both default
//                        to the running version and the controller's own target
//       "runningBank"    0 or 1 (0): the bank the running version came from
//       "bootBank"       0 or 1 (runningBank): the bank that boots next; the
//                        identify answer reports it as sROMFirmwareRev and the
//                        other as sROMInactiveRev
//       "recoveryRom"    bool (true): a second bank that may be selected; false
//                        sets bit 4 of bActiveROMStatus and refuses 0xFC
//       "backgroundActivity"  "running" or "paused" ("running")
//       "hotPlugFlag"    0 or 1 (0): the parameter of the last pause or resume
//       "resetMilliseconds"   number (5000, at most 600000): how long the
//                        controller answers not ready after a soft reset
//
// Commands (BMIC, no data unless said):
//   0x98 / 0x99  pause / resume background activity; parameter: the hot-plug flag
//   0xD3         empties the collection buffer
//   0xD2         (data) chunk i of n (parameter bits 0-7 and 16-23: i, bits 8-15
//                and 24-31: n); i = 1 starts a new buffer; any other chunk must be
//                the next of the same n; every chunk but the last holds 16,384
//                bytes. Otherwise CHECK CONDITION (sense key 5, ASC 0x24) and the
//                buffer is dropped.
//   0xF7         flashes what was collected: an incomplete collection or an image
//                the controller refuses (firmware_image.h) is CHECK CONDITION, sense
//                key 5, ASC 0x2C, INFORMATION = the reason code, and changes
//                nothing; else the bank that is not running takes the image and is
//                selected to boot
//   0xFC         selects the other bank to boot
//   0x40         soft reset: the controller answers every request with not ready
//                (sense key 2, ASC 4) for resetMilliseconds, and boots the selected
//                bank if its image passes the same check; else the running bank
//                stays running and selected. Background activity runs again.
// The collection buffer and the not-ready period are the controller's RAM:
// they live in this process only, never in the machine file.

#include <cstdint>

#include <nlohmann/json.hpp>

namespace Emulator {

// The clock of the not-ready period, in milliseconds (a steady clock until
// the platform stand-in installs its own).
typedef std::uint64_t (*ControllerClock)();
void setControllerClock(ControllerClock clock);

// Test support: the machine restarts. Every controller of the machine (its
// "controllers") boots as on a soft reset, without the not-ready period, and
// every controller's RAM is dropped.
void restartMachineControllers(nlohmann::json& machine);

}  // namespace Emulator
