#pragma once

// Moving an array with all its logical drives onto another set of physical
// drives of the same count: drives that stay are named too, drives that join
// must be unassigned drives of the array's interface with room for its
// logical drives. Every logical drive keeps its place on the new drives; the
// array's spares are dropped.

#include <cstdint>

#include "common/shared_ptr.h"
#include "common/string.h"
#include "core/device/device.h"
#include "core/operation/capability.h"
#include "core/operation/device_operation.h"
#include "core/operation/filter.h"
#include "core/operation/operation_return.h"
#include "schema/array/array.h"

// The end of the logical-drive space on each drive of the array: the data
// offset plus blocks per drive of its last logical drive; 0 without any.
std::uint64_t GetLastLogicalDriveEnd(Common::shared_ptr<Core::Device> array);

namespace Operations {

// "OPERATION_WRITE_MOVE_ARRAY": one ATTR_NAME_UNIQUE_ID per drive of the new
// drive set.
class WriteMoveArray : public Schema::VisitorArray, public Core::DeviceOperation, public Core::CapabilityPublisher {
public:
    using Core::DeviceOperation::Visit;
    WriteMoveArray();
    Common::shared_ptr<Core::Capability> GetCapability(Common::shared_ptr<Core::Device> device) override;
    Common::string GetName() const override;
    std::int32_t GetKind() const override;
    Core::OperationReturn Visit(Schema::Array& array) override;

private:
    Common::shared_ptr<Core::Filter> pFilterImpl() const override;
};

} // namespace Operations

class WriteMoveArrayFilter : public Core::Filter {
public:
    explicit WriteMoveArrayFilter(Operations::WriteMoveArray* operation) : m_operation(operation) {}

private:
    Core::FilterReturn pApplyImpl(Common::shared_ptr<Core::Device> device) override;

    Operations::WriteMoveArray* m_operation;
};
