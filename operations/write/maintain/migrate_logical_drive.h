#pragma once

// A logical drive's RAID level, stripe size and parity groups changed in
// place on the drives of its array: the targets the controller can reach
// with the space and transformation cache it has, planned in the array's
// placement model and handed to the controller, which migrates the data in
// the background.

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

// "OPERATION_WRITE_MIGRATE_LOGICAL_DRIVE": ATTR_NAME_RAID, ATTR_NAME_STRIPE_SIZE,
// ATTR_NAME_PARITY_GROUP_COUNT (0 to 255) and, with the experimental mask,
// the parity distribution and shift.
class WriteMigrateLogicalDrive : public Schema::VisitorLogicalDrive,
                                 public Core::DeviceOperation,
                                 public Core::CapabilityPublisher {
public:
    using Core::DeviceOperation::Visit;
    WriteMigrateLogicalDrive();
    Common::shared_ptr<Core::Capability> GetCapability(Common::shared_ptr<Core::Device> device) override;
    Common::string GetName() const override;
    std::int32_t GetKind() const override;
    Core::OperationReturn Visit(Schema::LogicalDrive& drive) override;

private:
    Common::shared_ptr<Core::Filter> pFilterImpl() const override;
};

} // namespace Operations

class WriteMigrateLogicalDriveFilter : public Core::Filter {
public:
    explicit WriteMigrateLogicalDriveFilter(Operations::WriteMigrateLogicalDrive* operation) : m_operation(operation) {}

private:
    Core::FilterReturn pApplyImpl(Common::shared_ptr<Core::Device> device) override;

    Operations::WriteMigrateLogicalDrive* m_operation;
};
