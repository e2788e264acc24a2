#pragma once

// The controller's spare mode: legacy or predictive spare rebuild, bit 7 of
// the drive configuration flags of its parameter block. A change also
// rewrites the spare assignment of every failed RAID 0 logical drive.

#include <cstdint>

#include "common/shared_ptr.h"
#include "common/string.h"
#include "core/device/device.h"
#include "core/operation/capability.h"
#include "core/operation/device_operation.h"
#include "core/operation/filter.h"
#include "core/operation/operation_return.h"
#include "schema/controller/array_controller.h"

// Rewrites the spare map of each failed RAID 0 logical drive of the
// controller: its array's spares, or none with clearSpares. Failures go into
// the result; once it holds one nothing more is sent.
void UpdateFailedRaid0SpareAssignment(Schema::ArrayController& controller, Core::OperationReturn& result,
                                      bool clearSpares);

namespace Operations {

// "OPERATION_WRITE_SET_SPARE_MODE": ATTR_NAME_SPARE_MODE names the mode.
class WriteSetSpareMode : public Schema::VisitorArrayController,
                          public Core::DeviceOperation,
                          public Core::CapabilityPublisher {
public:
    using Core::DeviceOperation::Visit;
    WriteSetSpareMode();
    Common::shared_ptr<Core::Capability> GetCapability(Common::shared_ptr<Core::Device> device) override;
    Common::string GetName() const override;
    std::int32_t GetKind() const override;
    Core::OperationReturn Visit(Schema::ArrayController& controller) override;

private:
    Common::shared_ptr<Core::Filter> pFilterImpl() const override;
};

} // namespace Operations

// Offered on a healthy controller that has the mode, with no array whose
// spares the switch would disturb.
class SpareModeFilter : public Core::Filter {
private:
    Core::FilterReturn pApplyImpl(Common::shared_ptr<Core::Device> device) override;
};
