#pragma once

// Enters the discoveries of the tree below the controllers (arrays, logical
// and physical drives) and the association operations into the
// registration tables of the discovery group: once per process.

namespace Operations {

void RegisterTreeDiscoveryOperationClasses();

} // namespace Operations
