/*
 * Defines out-of-line the virtual destructors of two abstract operation interfaces.
 */
#include "core/operation/operation_registry.h"

namespace Core {

OperationRegistry::~OperationRegistry() {}

} // namespace Core

DeviceOperationCreatorBase::~DeviceOperationCreatorBase() {}
