#pragma once

// Creates the logical drives of an array from the host's volumes: afresh
// from the driver when the enumeration started elsewhere, else from the
// volume list the array discovery stored.

#include <cstdint>

#include "common/string.h"
#include "core/operation/device_operation.h"
#include "schema/array/array.h"

namespace Operations {

class DiscoverLogicalDrive : public Core::DeviceOperation, public Schema::VisitorArray {
public:
    using Core::DeviceOperation::Visit;
    DiscoverLogicalDrive();
    Common::string GetName() const override;
    std::int32_t GetKind() const override;

    Core::OperationReturn Visit(Schema::Array& array) override;
};

} // namespace Operations
