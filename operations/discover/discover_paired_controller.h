#pragma once

// The partner of a controller that runs in a redundant pair: one child
// standing for it, with the pairing status and, for an established pair, the
// partner's serial number.

#include <cstdint>

#include "common/shared_ptr.h"
#include "common/string.h"
#include "core/operation/device_operation.h"
#include "core/operation/filter.h"
#include "schema/controller/array_controller.h"

namespace Operations {

class DiscoverPairedController : public Schema::VisitorArrayController, public Core::DeviceOperation {
public:
    using Core::DeviceOperation::Visit;
    DiscoverPairedController();
    Common::string GetName() const override;
    std::int32_t GetKind() const override;

    Core::OperationReturn Visit(Schema::ArrayController& controller) override;

private:
    Common::shared_ptr<Core::Filter> pFilterImpl() const override;
};

// Only the controllers of the family that pairs, less its one model that does not.
class FilterIsPairableController : public Core::Filter {
private:
    Core::FilterReturn pApplyImpl(Common::shared_ptr<Core::Device> device) override;
};

// The pairing status of a redundancy answer whose controller status has the
// partner bit set.
Common::string PairingStatusValue(std::uint8_t controllerStatus, std::uint8_t failureReason);

} // namespace Operations
