#pragma once

namespace Operations {

// Gives the driver event threads of the device core their write to the
// driver's root (the command layer's uncached write). Part of the discovery
// group, so every library set-up makes it.
void RegisterDriverEventWrite();

} // namespace Operations
