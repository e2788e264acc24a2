#pragma once

// Changing which drives carry an array's data, by one of nine kinds: expand
// (keeping the parity groups, or by whole groups), shrink (the same two
// ways), move onto other drives of its interface, replace by a new array on
// drives of another interface, and mirror onto as many new drives. Offered
// only when the controller can do a kind now, with the drives and counts it
// allows; a library operation the utility's front end does not call.

#include "core/operation/capability.h"
#include "core/operation/device_operation.h"
#include "core/operation/filter.h"
#include "core/operation/operation_return.h"
#include "schema/array/array.h"

namespace Operations {

// "OPERATION_WRITE_MANAGE_DATA_DRIVES": ATTR_NAME_TRANSFORMATION_TYPE and one
// ATTR_NAME_UNIQUE_ID per drive (to add; for shrink, that stays; for move
// and replace, of the new set).
class WriteManageDataDrives : public Schema::VisitorArray, public Core::DeviceOperation, public Core::CapabilityPublisher {
public:
    using Core::DeviceOperation::Visit;
    WriteManageDataDrives();
    Common::shared_ptr<Core::Capability> GetCapability(Common::shared_ptr<Core::Device> device) override;
    Common::string GetName() const override;
    std::int32_t GetKind() const override;
    Core::OperationReturn Visit(Schema::Array& array) override;

private:
    Common::shared_ptr<Core::Filter> pFilterImpl() const override;
};

} // namespace Operations
