#pragma once

// Moving one logical drive off its array, onto another array of as many
// data drives or onto a new array of as many unassigned drives of one
// interface: it keeps its number, level and size and goes after the
// target's last logical drive; the logical drives after it on its old array
// then close the gap.

#include <cstdint>

#include "common/shared_ptr.h"
#include "common/string.h"
#include "core/device/device.h"
#include "core/operation/capability.h"
#include "core/operation/device_operation.h"
#include "core/operation/filter.h"
#include "core/operation/operation_return.h"
#include "schema/drive/logical_drive.h"

namespace Operations {

// "OPERATION_WRITE_MOVE_LOGICAL_DRIVE": ATTR_NAME_MOVE_TYPE and
// ATTR_NAME_UNIQUE_ID (the target array, or each drive of the new array).
class WriteMoveLogicalDrive : public Schema::VisitorLogicalDrive,
                              public Core::DeviceOperation,
                              public Core::CapabilityPublisher {
public:
    using Core::DeviceOperation::Visit;
    WriteMoveLogicalDrive();
    Common::shared_ptr<Core::Capability> GetCapability(Common::shared_ptr<Core::Device> device) override;
    Common::string GetName() const override;
    std::int32_t GetKind() const override;
    Core::OperationReturn Visit(Schema::LogicalDrive& drive) override;

private:
    Common::shared_ptr<Core::Filter> pFilterImpl() const override;
};

} // namespace Operations

class WriteMoveLogicalDriveFilter : public Core::Filter {
public:
    explicit WriteMoveLogicalDriveFilter(Operations::WriteMoveLogicalDrive* operation) : m_operation(operation) {}

private:
    Core::FilterReturn pApplyImpl(Common::shared_ptr<Core::Device> device) override;

    Operations::WriteMoveLogicalDrive* m_operation;
};
