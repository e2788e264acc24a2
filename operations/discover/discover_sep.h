#pragma once

// Finds the enclosure processors a local controller reports for one box
// (255: the controller's own) or that an enclosure holds, identifies each
// through the controller and publishes its place, identity and paths; for
// the enclosures that tell them, the firmware versions of their parts.

#include <cstdint>

#include "common/string.h"
#include "core/device/device.h"
#include "core/operation/device_operation.h"
#include "schema/controller/array_controller.h"
#include "schema/enclosure/enclosure_devices.h"

namespace Operations {

class DiscoverSEP : public Core::DeviceOperation,
                    public Schema::VisitorArrayController,
                    public Schema::VisitorStorageEnclosure {
public:
    using Core::DeviceOperation::Visit;
    DiscoverSEP();
    Common::string GetName() const override;
    std::int32_t GetKind() const override;

    Core::OperationReturn Visit(Schema::ArrayController& controller) override;
    Core::OperationReturn Visit(Schema::StorageEnclosure& enclosure) override;

private:
    Common::shared_ptr<Core::Filter> pFilterImpl() const override;
};

} // namespace Operations
