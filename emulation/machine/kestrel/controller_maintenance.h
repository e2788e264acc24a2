#pragma once

// Logical-drive maintenance on the emulated controller
// (controller_maintenance.cpp):
//
// A logical drive's entry may hold
//   "expandFailure"   true  an expansion was interrupted: the drive reports
//                           failed with bExpandFailure (0x12) until the
//                           bypass-volume-state write (0x52) brings it back
//   "mediaExchanged"  true  its medium was replaced: failed with
//                           bMediaExchanged until accept media exchange (0xE0)
//   "label"           hex   the 64 bytes of its label, sVolumeLabel of its
//                           identify answer (0x10), written by 0x57
// A physical drive's entry may hold
//   "mnpStatistics"   {"0": hex, "1": hex}  its MNP statistics block per
//                     selector, as the last 0xF3 or reset (0xA0) left it;
//                     without one the statistics answer derives from the
//                     drive's other fields.
// The reorder write (0x56) renumbers the logical drives by its table.

#include <optional>

#include <nlohmann/json.hpp>

#include "emulation/machine/kestrel/controller_internal.h"

namespace Emulator {

namespace Kestrel {

// The writes 0x52, 0xE0, 0x56, 0x57, 0xA0 (reset or erase) and 0xF3.
StateChange maintenanceWrite(const Model& m, const nlohmann::json& state, const BmicCommand& bmic,
                             const ScsiRequest& request);

// The statistics read (0xA0) of a drive that holds a stored block for the
// selector; nothing otherwise.
std::optional<ScsiResult> answerStoredStatistics(const Model& m, const nlohmann::json& state, const BmicCommand& bmic,
                                                 const ScsiRequest& request);

// The logical drive's maintenance state in its status answer (0x12) and its
// label in its identify answer (0x10).
void reportMaintenanceState(const LogicalDrive& ld, Bytes& status);
void reportLabel(const LogicalDrive& ld, Bytes& identify);

// Sub-command 5 of 0xC0: the caching parameters of a cached (primary) drive.
StateChange changeSsdCacheParameters(const Model& m, const nlohmann::json& state, const BmicCommand& bmic,
                                     const ScsiRequest& request);

// The statistics answer a drive derives from its fields (controller_status.cpp).
Bytes derivedStatistics(const PhysicalDrive& d);

}  // namespace Kestrel

}  // namespace Emulator
