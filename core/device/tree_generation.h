#pragma once

#include <cstdint>

namespace Core {

// A number that changes whenever anything a device search by attributes can
// see changes: a device's public attributes, a child added or removed, a
// device marked deleted or alive again. Searches remember their answers for
// as long as it stays the same.
std::uint64_t TreeGeneration();
void TreeChanged();

} // namespace Core
