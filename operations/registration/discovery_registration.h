#pragma once

// Enters the operation classes of this library that belong to the discovery
// group (core/operation/operation_registration.h) into the registration
// tables: once per process. Linking the operations library attaches this to
// the group, so RegisterDiscoveryOperations() enters these rows.

namespace Operations {

void RegisterDiscoveryOperationClasses();

} // namespace Operations
