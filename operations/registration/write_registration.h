#pragma once

namespace Operations {

// The rows of the write group whose operation classes have landed, in the
// group's order: create array on array controllers, manage spare drives on
// arrays, create array on storage systems; then the controller settings:
// parameters (controllers and storage systems), cache flush, spare mode,
// boot volume (controllers, the root, storage systems) and HBA mode. Runs
// once per process.
void RegisterWriteOperationClasses();

} // namespace Operations
