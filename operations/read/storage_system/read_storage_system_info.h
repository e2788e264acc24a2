#pragma once

// The read of a storage system through its own BMIC interface: drive counts,
// cache ratio, parameters, surface-analysis settings and monitor delay (as a
// controller publishes them), box name, redundancy mode with the supported
// modes and the logical-unit ownership map, and node name.

#include <cstdint>

#include "common/shared_ptr.h"
#include "common/string.h"
#include "core/operation/capability.h"
#include "core/operation/device_operation.h"
#include "schema/storage/storage_system.h"

namespace Operations {

class ReadStorageSystemInfo : public Schema::VisitorStorageSystem,
                              public Core::CapabilityPublisher,
                              public Core::DeviceOperation {
public:
    using Core::DeviceOperation::Visit;
    ReadStorageSystemInfo();
    Common::shared_ptr<Core::Capability> GetCapability(Common::shared_ptr<Core::Device> device) override;
    Common::string GetName() const override;
    std::int32_t GetKind() const override;

    Core::OperationReturn Visit(Schema::StorageSystem& box) override;
};

} // namespace Operations
