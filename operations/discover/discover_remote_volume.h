#pragma once

// Attaches below an array controller one remote volume per external logical
// disk the driver interface reports below it: the volumes of another storage
// system that this controller presents to the host.

#include <cstdint>

#include "common/shared_ptr.h"
#include "common/string.h"
#include "core/operation/device_operation.h"
#include "core/operation/filter.h"
#include "schema/controller/array_controller.h"

namespace Operations {

class DiscoverRemoteVolumes : public Schema::VisitorArrayController, public Core::DeviceOperation {
public:
    using Core::DeviceOperation::Visit;
    DiscoverRemoteVolumes();
    Common::string GetName() const override;
    std::int32_t GetKind() const override;
    Core::OperationReturn Visit(Schema::ArrayController& controller) override;

private:
    Common::shared_ptr<Core::Filter> pFilterImpl() const override;
};

} // namespace Operations
