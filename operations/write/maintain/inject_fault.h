#pragma once

// Asking an array controller to fail on purpose: after a first delay it
// locks up or loops, for tests of what surrounds it.

#include <cstdint>

#include "common/shared_ptr.h"
#include "common/string.h"
#include "core/device/device.h"
#include "core/operation/capability.h"
#include "core/operation/device_operation.h"
#include "schema/controller/array_controller.h"

namespace Operations {

// "OPERATION_WRITE_INJECT_FAULT"
class WriteSetInjectFault : public Schema::VisitorArrayController,
                            public Core::DeviceOperation,
                            public Core::CapabilityPublisher {
public:
    using Core::DeviceOperation::Visit;
    WriteSetInjectFault();
    Common::shared_ptr<Core::Capability> GetCapability(Common::shared_ptr<Core::Device> device) override;
    Common::string GetName() const override;
    std::int32_t GetKind() const override;
    Core::OperationReturn Visit(Schema::ArrayController& controller) override;

private:
    Common::shared_ptr<Core::Filter> pFilterImpl() const override;
};

} // namespace Operations
