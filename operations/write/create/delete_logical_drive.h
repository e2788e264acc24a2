#pragma once

// Deleting one logical drive: the controller settings back to their defaults
// first when it is the storage domain's only one, the drive removed (its SSD
// caching dissolved), the gap it leaves closed by moving the logical drives
// behind it down, and the array's spares let go in the device tree when only
// RAID 0 logical drives remain without predictive spare rebuild.

#include <cstdint>

#include "common/shared_ptr.h"
#include "common/string.h"
#include "core/device/device.h"
#include "core/operation/capability.h"
#include "core/operation/device_operation.h"
#include "core/operation/filter.h"
#include "core/operation/operation_return.h"
#include "schema/drive/logical_drive.h"

namespace Operations {

// "OPERATION_WRITE_DELETE_LOGICAL_DRIVE": optionally
// ATTR_NAME_CACHE_DESTROY_TYPE (forced when absent).
class WriteDeleteLogicalDrive : public Schema::VisitorLogicalDrive, public Core::DeviceOperation {
public:
    using Core::DeviceOperation::Visit;
    WriteDeleteLogicalDrive();
    Common::shared_ptr<Core::Capability> GetCapability(Common::shared_ptr<Core::Device> device) override;
    Common::string GetName() const override;
    std::int32_t GetKind() const override;
    Core::OperationReturn Visit(Schema::LogicalDrive& drive) override;

private:
    Common::shared_ptr<Core::Filter> pFilterImpl() const override;
};

} // namespace Operations
