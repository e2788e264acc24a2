#pragma once

// Every logical drive of an array of solid-state drives moved onto the
// controller's accelerated I/O path (I/O bypass: the controller cache off for
// them, any SSD cache logical drives serving them deleted first) or back to
// the ordinary path with the controller cache as the caller asks.

#include <cstdint>

#include "common/shared_ptr.h"
#include "common/string.h"
#include "core/device/device.h"
#include "core/operation/capability.h"
#include "core/operation/device_operation.h"
#include "core/operation/filter.h"
#include "core/operation/operation_return.h"
#include "schema/array/array.h"

namespace Operations {

// "OPERATION_WRITE_MANAGE_LOGICAL_DRIVE_ACCELERATION": ATTR_NAME_ACCELERATION_MODE
// (absent: the other mode) and, going independent, ATTR_NAME_ARRAY_ACCELERATOR.
class WriteManageLogicalDriveAcceleration : public Schema::VisitorArray,
                                            public Core::DeviceOperation,
                                            public Core::CapabilityPublisher {
public:
    using Core::DeviceOperation::Visit;
    WriteManageLogicalDriveAcceleration();
    Common::shared_ptr<Core::Capability> GetCapability(Common::shared_ptr<Core::Device> device) override;
    Common::string GetName() const override;
    std::int32_t GetKind() const override;
    Core::OperationReturn Visit(Schema::Array& array) override;

private:
    Common::shared_ptr<Core::Filter> pFilterImpl() const override;
};

} // namespace Operations

class WriteManageLogicalDriveAccelerationFilter : public Core::Filter {
private:
    Core::FilterReturn pApplyImpl(Common::shared_ptr<Core::Device> device) override;
};
