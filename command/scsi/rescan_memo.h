#pragma once

// Which controllers a bus rescan can still show something new. A rescan lets
// the driver and the operating system see logical units that were added,
// removed or renumbered; on a controller to which nothing that can do so was
// sent since its last rescan in this run, it finds what the last one found
// and only costs its wait. Controllers are told apart by the driver object
// behind their handle, which outlives the re-enumerations that rebuild the
// devices over it.

#include <cstdint>

#include "driver/api/dexmo_api.h"

namespace RescanMemo {

// True when the controller behind `handle` has not been rescanned in this
// run, or was sent a write that can change its logical units since.
bool needed(DexmoHandle handle);
// The rescan of `handle` ended with `result`; a successful one is kept as the
// answer of the rescans that find nothing new.
void rescanned(DexmoHandle handle, bool result);
// A write that can add, remove or renumber a logical unit was sent through
// `handle`: its controller's next rescan is made.
void changed(DexmoHandle handle);
// Forgets every rescan: the next one of each controller is made, as at the
// start of a run.
void forget();

// Whether a request about to be sent through the command layer can change a
// controller's logical units (a configuration-record write, a renumbering, a
// split, a clear, a reset, an encryption write, a caching-volume write...).
// Only the writes known to leave them alone are excluded.
bool bmicWriteMayChangeUnits(const _DEXMO_BMIC_REQUEST& request);
bool scsiWriteMayChangeUnits(const _DEXMO_SCSI_REQUEST& request);

}  // namespace RescanMemo
