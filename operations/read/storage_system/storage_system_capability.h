#pragma once

// The capability of the storage-system read: the RAID matrix of the box's
// first array controller, then the host modes the box accepts.

#include "common/shared_ptr.h"
#include "core/device/device.h"
#include "core/operation/capability.h"

namespace Operations {

Common::shared_ptr<Core::Capability> BuildStorageSystemCapability(Common::shared_ptr<Core::Device> storageSystem);

} // namespace Operations
