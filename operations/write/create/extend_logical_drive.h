#pragma once

// A logical drive's usable size changed in place, its RAID level, stripe,
// sectors and parity groups kept: planned in the array's placement model and
// handed to the controller. The capability's maximum is the most the drive
// can reach over its own blocks and all free blocks of the array; a smaller
// size is planned just the same (the script's shrink uses it).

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

// "OPERATION_WRITE_EXTEND_LOGICAL_DRIVE": ATTR_NAME_USEABLE_BLOCKS, the new
// usable size in blocks (at least 1).
class WriteExtendLogicalDrive : public Schema::VisitorLogicalDrive,
                                public Core::DeviceOperation,
                                public Core::CapabilityPublisher {
public:
    using Core::DeviceOperation::Visit;
    WriteExtendLogicalDrive();
    Common::shared_ptr<Core::Capability> GetCapability(Common::shared_ptr<Core::Device> device) override;
    Common::string GetName() const override;
    std::int32_t GetKind() const override;
    Core::OperationReturn Visit(Schema::LogicalDrive& drive) override;

private:
    Common::shared_ptr<Core::Filter> pFilterImpl() const override;
};

} // namespace Operations

class WriteExtendLogicalDriveFilter : public Core::Filter {
public:
    explicit WriteExtendLogicalDriveFilter(Operations::WriteExtendLogicalDrive* operation) : m_operation(operation) {}

private:
    Core::FilterReturn pApplyImpl(Common::shared_ptr<Core::Device> device) override;

    Operations::WriteExtendLogicalDrive* m_operation;
};
