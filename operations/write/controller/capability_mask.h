#pragma once

// Seven process-wide on/off switches that widen or narrow what the library
// offers. They start off, change only through the capability-mask write on
// the root, and are read without a lock by filters, capability builders and
// visits elsewhere.

#include "common/shared_ptr.h"
#include "common/string.h"
#include "core/device/mod_root.h"
#include "core/operation/capability.h"
#include "core/operation/device_operation.h"
#include "core/operation/filter.h"

enum CapabilityMaskSwitch {
    CAPABILITY_MASK_EXPERIMENTAL,
    CAPABILITY_MASK_DRL,
    CAPABILITY_MASK_GENERIC_CONTROLLER,
    CAPABILITY_MASK_OFFLINE,
    CAPABILITY_MASK_QUARVEL_DEBUG,
    CAPABILITY_MASK_FLINDARO_DEBUG,
    CAPABILITY_MASK_ZRN_SCRIPTING,
    CAPABILITY_MASK_COUNT
};

// The present value of one switch. The generic-controller switch is the
// catalogue's own (ControllerNameForId reads it there).
bool IsCapabilityMaskOn(CapabilityMaskSwitch which);

namespace Operations {

class WriteSetCapabilityMask : public Schema::VisitorModRoot,
                               public Core::DeviceOperation,
                               public Core::CapabilityPublisher {
public:
    using Core::DeviceOperation::Visit;
    WriteSetCapabilityMask();
    Common::shared_ptr<Core::Capability> GetCapability(Common::shared_ptr<Core::Device> device) override;
    Common::string GetName() const override;
    std::int32_t GetKind() const override;
    Core::OperationReturn Visit(Schema::ModRoot& root) override;

private:
    Common::shared_ptr<Core::Filter> pFilterImpl() const override;
};

} // namespace Operations
