#pragma once

// Moving every logical drive of an array onto other drives: onto an empty
// array of as many data drives that exists already (created in this run),
// or onto a new array built from unassigned drives of one interface. The
// logical drives keep their level, stripe and order; the source is left
// without logical drives and marked changed for the next discovery.

#include "core/operation/capability.h"
#include "core/operation/device_operation.h"
#include "core/operation/filter.h"
#include "core/operation/operation_return.h"
#include "schema/array/array.h"

// Lays every logical drive of `source` onto `target` and commits the
// layout: aligned, unless the target's alignment is above 512 bytes and the
// aligned layout would fit its drives anyway. A target whose status is not
// OK fails (marked changed when `markFailedTarget`); on success the source
// is marked changed.
Core::OperationReturn CarryLogicalDrivesOnto(Schema::Array& source, const Common::shared_ptr<Core::Device>& target,
                                             bool markFailedTarget);

namespace Operations {

// "OPERATION_WRITE_REPLACE_ARRAY": ATTR_NAME_REPLACE_TYPE, and the target
// array's ATTR_NAME_UNIQUE_ID or one per drive of the new array.
class WriteReplaceArray : public Schema::VisitorArray, public Core::DeviceOperation, public Core::CapabilityPublisher {
public:
    using Core::DeviceOperation::Visit;
    WriteReplaceArray();
    Common::shared_ptr<Core::Capability> GetCapability(Common::shared_ptr<Core::Device> device) override;
    Common::string GetName() const override;
    std::int32_t GetKind() const override;
    Core::OperationReturn Visit(Schema::Array& array) override;

private:
    Common::shared_ptr<Core::Filter> pFilterImpl() const override;
};

} // namespace Operations
