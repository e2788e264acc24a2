#pragma once

#include <new>

#include "core/operation/operation_registry.h"
#include "core/operation/registration.h"

namespace Operations {

// Enters the pair (device type, T's operation name) with a creator of T; a
// creator that cannot be allocated enters nothing.
template <class T>
void RegisterOperationRow(const char* type)
{
    DeviceOperationCreatorBase* creator = new (std::nothrow) DeviceOperationCreator<T>();
    if (creator != nullptr) {
        RegisterOperationCreator(type, creator);
    }
}

} // namespace Operations
