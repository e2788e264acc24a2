#pragma once

#include <cstdint>

namespace Core {

// A number that changes whenever anything a device search by attributes can
// see changes: a device's public attributes, a child added or removed, a
// device marked deleted or alive again. Searches remember their answers for
// as long as it stays the same.
std::uint64_t TreeGeneration();
void TreeChanged();

// The same for what a search by type alone can see: the devices, their
// parents, whether they are alive, and their types. It stays while only
// other attributes change, which a read does to every device it reads.
std::uint64_t TypeGeneration();
// An attribute other than the type changed: the tree generation moves, the
// type generation stays.
void AttributeBesidesTypeChanged();

// True when a bag entry of this name is one a look-up of the type may find.
bool IsTypeName(const char* name);

} // namespace Core
