#pragma once

// Taking data drives away from an array while every logical drive keeps its
// data: the array's placement model re-lays the logical drives on the drives
// that stay and hands the new layout to the controller, which restripes in
// the background. The drives let go become unassigned.

#include "common/shared_ptr.h"
#include "common/string.h"
#include "core/device/device.h"
#include "core/operation/capability.h"
#include "core/operation/device_operation.h"
#include "core/operation/filter.h"
#include "core/operation/operation_return.h"
#include "schema/array/array.h"

namespace Operations {

// "OPERATION_WRITE_SHRINK_ARRAY": ATTR_NAME_SHRINK_TYPE and one
// ATTR_NAME_UNIQUE_ID per data drive to remove.
class WriteShrinkArray : public Schema::VisitorArray, public Core::DeviceOperation, public Core::CapabilityPublisher {
public:
    using Core::DeviceOperation::Visit;
    WriteShrinkArray();
    Common::shared_ptr<Core::Capability> GetCapability(Common::shared_ptr<Core::Device> device) override;
    Common::string GetName() const override;
    std::int32_t GetKind() const override;
    Core::OperationReturn Visit(Schema::Array& array) override;

private:
    Common::shared_ptr<Core::Filter> pFilterImpl() const override;
};

} // namespace Operations

class WriteShrinkArrayFilter : public Core::Filter {
public:
    explicit WriteShrinkArrayFilter(Operations::WriteShrinkArray* operation) : m_operation(operation) {}

private:
    Core::FilterReturn pApplyImpl(Common::shared_ptr<Core::Device> device) override;

    Operations::WriteShrinkArray* m_operation;
};
