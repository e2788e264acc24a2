#pragma once

// The read that fills an array controller with its state, firmware family,
// display name, limits, cache, batteries, parameters, ports and schedules.
// It also runs in the second enumeration phase, where it only recounts the
// arrays, logical drives and physical drives below the controller.

#include <cstdint>

#include "common/shared_ptr.h"
#include "common/string.h"
#include "core/operation/capability.h"
#include "core/operation/device_operation.h"
#include "core/operation/filter.h"
#include "schema/controller/array_controller.h"

namespace Operations {

class ReadArrayControllerInfo : public Schema::VisitorArrayController,
                                public Core::CapabilityPublisher,
                                public Core::DeviceOperation,
                                public Core::PrivateAttributePublisher {
public:
    using Core::DeviceOperation::Visit;
    ReadArrayControllerInfo();
    Common::shared_ptr<Core::Capability> GetCapability(Common::shared_ptr<Core::Device> device) override;
    Common::string GetName() const override;
    std::int32_t GetKind() const override;

    Core::OperationReturn Visit(Schema::ArrayController& controller) override;

private:
    Common::shared_ptr<Core::Filter> pFilterImpl() const override;
};

// Enters the controller reads into the registration tables (array-controller
// type); once per process. Attached to the discovery group.
void RegisterControllerReadOperationClasses();

} // namespace Operations
