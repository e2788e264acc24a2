#pragma once

// Pausing or resuming an array controller's background activity (rebuilds,
// surface scans, expansions) directly.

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

// "OPERATION_WRITE_SET_BACKGROUND_ACTIVITY_STATE": ATTR_NAME_BACKGROUND_ACTIVITY_STATE
// = ATTR_VALUE_BACKGROUND_ACTIVITY_STATE_DISABLE (pause) or _ENABLE (resume);
// ATTR_NAME_DISABLE_HOTPLUG_EVENTS = ATTR_VALUE_DISABLE_HOTPLUG_EVENTS_TRUE, or
// no such argument, also asks the controller to hold its hot-plug events.
class WriteBackgroundActivity : public Schema::VisitorArrayController,
                                public Core::DeviceOperation,
                                public Core::CapabilityPublisher {
public:
    using Core::DeviceOperation::Visit;
    WriteBackgroundActivity();
    Common::shared_ptr<Core::Capability> GetCapability(Common::shared_ptr<Core::Device> device) override;
    Common::string GetName() const override;
    std::int32_t GetKind() const override;
    Core::OperationReturn Visit(Schema::ArrayController& controller) override;

private:
    Common::shared_ptr<Core::Filter> pFilterImpl() const override;
};

} // namespace Operations

class WriteBackgroundActivityFilter : public Core::Filter {
private:
    Core::FilterReturn pApplyImpl(Common::shared_ptr<Core::Device> device) override;
};
