#pragma once

// The SAS expanders behind a local SAS controller: those of no box hang below
// the controller, the others below the enclosure whose box index they report.

#include <cstdint>

#include "common/shared_ptr.h"
#include "common/string.h"
#include "core/operation/device_operation.h"
#include "core/operation/filter.h"
#include "schema/controller/array_controller.h"
#include "schema/enclosure/enclosure_devices.h"

namespace Operations {

class DiscoverExpander : public Core::DeviceOperation,
                         public Schema::VisitorArrayController,
                         public Schema::VisitorStorageEnclosure {
public:
    using Core::DeviceOperation::Visit;
    DiscoverExpander();
    Common::string GetName() const override;
    std::int32_t GetKind() const override;

    Core::OperationReturn Visit(Schema::ArrayController& controller) override;
    Core::OperationReturn Visit(Schema::StorageEnclosure& enclosure) override;

private:
    Common::shared_ptr<Core::Filter> pFilterImpl() const override;
};

} // namespace Operations
