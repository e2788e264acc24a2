#pragma once

namespace Operations {

// The rows of the write group whose operation classes have landed, in the
// group's order: create array on array controllers, manage spare drives on
// arrays, create array on storage systems. Runs once per process.
void RegisterWriteOperationClasses();

} // namespace Operations
