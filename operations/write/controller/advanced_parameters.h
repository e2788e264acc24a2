#pragma once

// The performance-tuning settings of an array controller: degraded
// performance optimisation, elevator sort, inconsistency repair policy, queue
// depth, the MNP delay and four flags. The block settings go back with the
// parameter block, the MNP delay with a command of its own.

#include <cstdint>

#include "command/bmic/bmic_device.h"
#include "common/shared_ptr.h"
#include "common/string.h"
#include "core/device/device.h"
#include "core/operation/capability.h"
#include "core/operation/device_operation.h"
#include "core/operation/filter.h"
#include "core/operation/operation_return.h"
#include "schema/controller/array_controller.h"
#include "schema/storage/storage_system.h"

namespace Operations {

// "OPERATION_WRITE_MANAGE_ADVANCED_CONTROLLER_PARAMETERS".
class WriteManageAdvancedControllerParameters : public Schema::VisitorStorageSystem,
                                                public Schema::VisitorArrayController,
                                                public Core::DeviceOperation,
                                                public Core::CapabilityPublisher {
public:
    using Core::DeviceOperation::Visit;
    WriteManageAdvancedControllerParameters();
    Common::shared_ptr<Core::Capability> GetCapability(Common::shared_ptr<Core::Device> device) override;
    Common::string GetName() const override;
    std::int32_t GetKind() const override;
    Core::OperationReturn Visit(Schema::StorageSystem& device) override;
    Core::OperationReturn Visit(Schema::ArrayController& device) override;

private:
    Common::shared_ptr<Core::Filter> pFilterImpl() const override;
    Core::OperationReturn Apply(BMICDevice& bmic);
};

} // namespace Operations

// Offered on a local, healthy, configured controller with VOD support.
class WriteManageAdvancedControllerParametersFilter : public Core::Filter {
private:
    Core::FilterReturn pApplyImpl(Common::shared_ptr<Core::Device> device) override;
};
