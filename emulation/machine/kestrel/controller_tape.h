#pragma once

// A tape drive's boot mode switched by MODE SELECT (6) of its vendor page
// 0x3E (byte 0 of the page data, bit 0: on). A tape without the boot mode
// ("bootMode" absent) refuses the page; "bootMode" becomes "enabled" or
// "disabled" and the drive's inquiries follow it (see kestrel_controller.h).

#include <array>

#include <nlohmann/json.hpp>

#include "emulation/machine/kestrel/controller_internal.h"

namespace Emulator {

namespace Kestrel {

// The tape a tape address names (no 0xC0 in byte 3, unlike a physical
// drive's; the drive number in bytes 6 and 7 as unitDriveNumber reads it);
// null for any other address.
const PhysicalDrive* addressedTape(const Model& m, const std::array<std::uint8_t, 8>& lun);

// True when the request is that MODE SELECT to a tape; `change` is then its outcome.
bool tapeBootModeCommand(const Model& m, const nlohmann::json& state, const PhysicalDrive& d,
                         const ScsiRequest& request, StateChange& change);

}  // namespace Kestrel

}  // namespace Emulator
