#pragma once

// Enters the storage-system information read into the registration tables
// (storage-system type): once per process. Attached to the discovery group.

namespace Operations {

void RegisterStorageSystemReadOperationClasses();

} // namespace Operations
