#pragma once

// The array accelerator (the controller cache) switched on or off for some
// logical drives of one controller, every other drive keeping the state its
// ATTR_NAME_ARRAY_ACCELERATOR gives.

#include <cstdint>

#include "common/list.h"
#include "common/shared_ptr.h"
#include "core/device/device.h"
#include "core/operation/operation_return.h"

// Senses the cache status and writes it back with the drives' bits changed;
// success, or the failure of the command that failed (or of a cache-disabled
// map that does not lie where the status says, nothing sent then).
Core::OperationReturn SetArrayAcceleratorForLogicalDrives(Common::shared_ptr<Core::Device> controller, bool enable,
                                                          const Common::list<std::uint16_t>& logicalDrives);
