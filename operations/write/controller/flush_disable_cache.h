#pragma once

// Writing the controller cache back, and optionally disabling it afterwards.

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

// "OPERATION_WRITE_FLUSH_DISABLE_CACHE": ATTR_NAME_CACHE_FLAG names flush
// only or flush and disable.
class WriteFlushDisableCache : public Schema::VisitorArrayController,
                               public Core::DeviceOperation,
                               public Core::CapabilityPublisher {
public:
    using Core::DeviceOperation::Visit;
    WriteFlushDisableCache();
    Common::shared_ptr<Core::Capability> GetCapability(Common::shared_ptr<Core::Device> device) override;
    Common::string GetName() const override;
    std::int32_t GetKind() const override;
    Core::OperationReturn Visit(Schema::ArrayController& controller) override;

private:
    Common::shared_ptr<Core::Filter> pFilterImpl() const override;
};

} // namespace Operations

// Offered with no unsaved writes waiting, a cache board, and on the active or
// primary controller of a redundant pair.
class FlushDisableCacheFilter : public Core::Filter {
private:
    Core::FilterReturn pApplyImpl(Common::shared_ptr<Core::Device> device) override;
};
