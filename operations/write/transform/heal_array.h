#pragma once

// Healing an array that lost data drives: each failed data drive is
// exchanged for an unassigned drive of the array's interface that is large
// enough, failed spares are dropped, and the array's whole layout is written
// again, a logical drive the controller reports failed written afresh.

#include <cstdint>

#include "common/shared_ptr.h"
#include "common/string.h"
#include "core/device/device.h"
#include "core/operation/capability.h"
#include "core/operation/device_operation.h"
#include "core/operation/filter.h"
#include "core/operation/operation_return.h"
#include "schema/array/array.h"

// No logical drive of the array reports a transforming status; one whose
// status cannot be read counts as transforming, for a heal must not rewrite
// a drive that may be on the move.
bool HasNoTransformingLogicalDrive(Schema::Array& array);

// Every device at or below the start device that matches both pairs.
Core::DeviceList FindDevicesBelowWithTwoAttributes(Common::shared_ptr<Core::Device> start, const char* firstName,
                                                   const Common::string& firstValue, const char* secondName,
                                                   const Common::string& secondValue);

namespace Operations {

// "OPERATION_WRITE_HEAL_ARRAY": one ATTR_NAME_UNIQUE_ID per failed data
// drive, each an offered replacement.
class WriteHealArray : public Schema::VisitorArray, public Core::DeviceOperation, public Core::CapabilityPublisher {
public:
    using Core::DeviceOperation::Visit;
    WriteHealArray();
    Common::shared_ptr<Core::Capability> GetCapability(Common::shared_ptr<Core::Device> device) override;
    Common::string GetName() const override;
    std::int32_t GetKind() const override;
    Core::OperationReturn Visit(Schema::Array& array) override;

private:
    Common::shared_ptr<Core::Filter> pFilterImpl() const override;
};

} // namespace Operations

class WriteHealArrayFilter : public Core::Filter {
public:
    explicit WriteHealArrayFilter(Operations::WriteHealArray* operation) : m_operation(operation) {}

private:
    Core::FilterReturn pApplyImpl(Common::shared_ptr<Core::Device> device) override;

    Operations::WriteHealArray* m_operation;
};
