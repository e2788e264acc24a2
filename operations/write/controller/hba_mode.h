#pragma once

// Switching an array controller's HBA mode: bits 2 and 3 of the NVRAM flags
// of its parameter block. Only a controller without logical drives, of a
// family that has the mode, with encryption off, offers it.

#include <cstdint>

#include "common/shared_ptr.h"
#include "common/string.h"
#include "core/device/device.h"
#include "core/operation/capability.h"
#include "core/operation/device_operation.h"
#include "core/operation/filter.h"
#include "core/operation/operation_return.h"
#include "schema/controller/array_controller.h"

namespace Operations {

// "OPERATION_WRITE_SET_HBA_MODE": ATTR_NAME_HBA_MODE, ATTR_VALUE_HBA_MODE_ENABLE
// to switch it on, any other text to switch it off.
class WriteSetHBAMode : public Schema::VisitorArrayController,
                        public Core::DeviceOperation,
                        public Core::CapabilityPublisher {
public:
    using Core::DeviceOperation::Visit;
    WriteSetHBAMode();
    Common::shared_ptr<Core::Capability> GetCapability(Common::shared_ptr<Core::Device> device) override;
    Common::string GetName() const override;
    std::int32_t GetKind() const override;
    Core::OperationReturn Visit(Schema::ArrayController& controller) override;

private:
    Common::shared_ptr<Core::Filter> pFilterImpl() const override;
};

} // namespace Operations

class WriteSetHBAModeFilter : public Core::Filter {
private:
    Core::FilterReturn pApplyImpl(Common::shared_ptr<Core::Device> device) override;
};
