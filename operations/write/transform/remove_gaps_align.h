#pragma once

// Two whole-array layout repairs planned in the array's placement model:
// closing the free gaps between its logical drives, and moving logical
// drives that do not start on the array's alignment boundary onto it.
// Neither takes arguments.

#include "core/operation/device_operation.h"
#include "core/operation/filter.h"
#include "core/operation/operation_return.h"
#include "schema/array/array.h"

namespace Operations {

// "OPERATION_WRITE_REMOVE_ARRAY_GAPS"
class WriteRemoveArrayGaps : public Core::DeviceOperation, public Schema::VisitorArray {
public:
    using Core::DeviceOperation::Visit;
    WriteRemoveArrayGaps();
    Common::string GetName() const override;
    std::int32_t GetKind() const override;
    Core::OperationReturn Visit(Schema::Array& array) override;

private:
    Common::shared_ptr<Core::Filter> pFilterImpl() const override;
};

// "OPERATION_WRITE_ALIGN_LOGICAL_DRIVES"
class WriteAlignLogicalDrives : public Core::DeviceOperation, public Schema::VisitorArray {
public:
    using Core::DeviceOperation::Visit;
    WriteAlignLogicalDrives();
    Common::string GetName() const override;
    std::int32_t GetKind() const override;
    Core::OperationReturn Visit(Schema::Array& array) override;

private:
    Common::shared_ptr<Core::Filter> pFilterImpl() const override;
};

} // namespace Operations
