#pragma once

// Adding unassigned drives to an array: every logical drive of the array is
// spread over the larger set of drives (or, for RAID 50 and 60 where the
// controller can, given more parity groups), planned in the array's
// placement model and handed to the controller, which restripes in the
// background.

#include <cstdint>

#include "common/shared_ptr.h"
#include "common/string.h"
#include "core/device/device.h"
#include "core/operation/capability.h"
#include "core/operation/device_operation.h"
#include "core/operation/filter.h"
#include "core/operation/operation_return.h"
#include "schema/array/array.h"

namespace Operations {

// "OPERATION_WRITE_EXPAND_ARRAY": ATTR_NAME_EXPAND_TYPE and one
// ATTR_NAME_UNIQUE_ID per drive to add, each one the capability offers.
class WriteExpandArray : public Schema::VisitorArray, public Core::DeviceOperation, public Core::CapabilityPublisher {
public:
    using Core::DeviceOperation::Visit;
    WriteExpandArray();
    Common::shared_ptr<Core::Capability> GetCapability(Common::shared_ptr<Core::Device> device) override;
    Common::string GetName() const override;
    std::int32_t GetKind() const override;
    Core::OperationReturn Visit(Schema::Array& array) override;

private:
    Common::shared_ptr<Core::Filter> pFilterImpl() const override;
};

} // namespace Operations

class WriteExpandArrayFilter : public Core::Filter {
public:
    explicit WriteExpandArrayFilter(Operations::WriteExpandArray* operation) : m_operation(operation) {}

private:
    Core::FilterReturn pApplyImpl(Common::shared_ptr<Core::Device> device) override;

    Operations::WriteExpandArray* m_operation;
};
