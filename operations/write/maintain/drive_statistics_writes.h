#pragma once

// The MNP statistics a controller keeps for one physical drive: reset or
// erased, or the predictive-failure count set or cleared.

#include <cstdint>

#include "common/shared_ptr.h"
#include "common/string.h"
#include "core/device/device.h"
#include "core/operation/capability.h"
#include "core/operation/device_operation.h"
#include "core/operation/filter.h"
#include "core/operation/operation_return.h"
#include "schema/drive/physical_drive.h"

namespace Operations {

// "OPERATION_WRITE_MODIFY_RIS": ATTR_NAME_MODIFY_RIS_OPTIONS.
class WriteModifyRIS : public Schema::VisitorPhysicalDrive,
                       public Core::DeviceOperation,
                       public Core::CapabilityPublisher {
public:
    using Core::DeviceOperation::Visit;
    WriteModifyRIS();
    Common::shared_ptr<Core::Capability> GetCapability(Common::shared_ptr<Core::Device> device) override;
    Common::string GetName() const override;
    std::int32_t GetKind() const override;
    Core::OperationReturn Visit(Schema::PhysicalDrive& drive) override;

private:
    Common::shared_ptr<Core::Filter> pFilterImpl() const override;
    Core::OperationReturn SetPredictiveFailures(Schema::PhysicalDrive& drive, std::uint16_t index, std::uint32_t count);
};

} // namespace Operations
