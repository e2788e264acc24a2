#pragma once

// The emulated controller's set-maintenance command (BMIC 0x16): it sets the
// identify period that SenseMaintenance (0x17, controller_periphery.h) reads.
//
// 0x16 takes the whole page as 0x17 answers it (512 bytes, or the extended
// size). It stores "identifyPeriod" {"duration", "elapsed", "flags"} and, on
// a controller beyond 128 drives, keeps "extendedOffset"; a page shorter than
// that, or one whose wOffsetToExtendedMaintenanceFlags differs from the
// controller's, is refused and nothing changes.
//   "identifyPeriod.flags"  string  the per-drive flag bytes in hexadecimal (bit 0:
//                           the LED blinks): the 256 bytes of pbMaintenanceFlags, or,
//                           beyond 128 drives, maxPhysicalDrives bytes at the
//                           extended offset; laid over "drives".

#include <nlohmann/json.hpp>

#include "emulation/machine/kestrel/controller_internal.h"

namespace Emulator {

namespace Kestrel {

StateChange setMaintenance(const Model& m, const nlohmann::json& state, const BmicCommand& bmic,
                           const ScsiRequest& request);

// Lays the period's "flags" over the page at the flag offset `at`; throws
// ControllerStateError for flags of the wrong size.
void layIdentifyFlags(const nlohmann::json& period, const Model& m, Bytes& page, std::size_t at);

}  // namespace Kestrel

}  // namespace Emulator
