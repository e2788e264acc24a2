#pragma once

#include <cstdint>

#include "common/string.h"
#include "core/device/device_interfaces.h"
#include "core/operation/operation_registry.h"

// Which operations may exist on which device type (registration), and which
// exist in this run (enabling). The tables are fixed-size and never emptied;
// a name of 100 characters or more, or an entry for a full table, is refused
// and the call answers false.

// Enters the type's operation list unless the type is known already.
bool RegisterOperationRegistry(const Common::string& typeName, Core::OperationList* operations);

// Records the pair of the type and the creator's operation name, and keeps
// the creator when none of that name is kept yet. The registration tables
// never release the creators they are given.
bool RegisterOperationCreator(const Common::string& typeName, DeviceOperationCreatorBase* creator);

// True when the pair was added, false when it was there already (or refused).
bool AddTypeOperationPair(const Common::string& typeName, const Common::string& operationName);

// Appends the operation to the type's list once; a pair never registered,
// a type without list or a name without creator does nothing.
void EnableOperation(const Common::string& typeName, const Common::string& operationName);

// How many entries the type, creator and pair tables hold.
std::uint32_t RegisteredTypeCount();
std::uint32_t RegisteredCreatorCount();
std::uint32_t RegisteredPairCount();
