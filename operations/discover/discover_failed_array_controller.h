#pragma once

// Attaches below the root one failed controller per array controller that
// the array-controller back end reports as locked up. Such a controller
// answers no command: all that is known of it comes from its host-device
// record, so it is attached whether or not its model is known.

#include <cstdint>

#include "common/string.h"
#include "core/device/mod_root.h"
#include "core/operation/device_operation.h"
#include "driver/api/dexmo_api.h"
#include "driver/api/dexmo_types.h"

namespace Operations {

class DiscoverFailedArrayController : public Schema::VisitorModRoot, public Core::DeviceOperation {
public:
    using Core::DeviceOperation::Visit;
    DiscoverFailedArrayController();
    Common::string GetName() const override;
    std::int32_t GetKind() const override;

    Core::OperationReturn Visit(Schema::ModRoot& root) override;
};

// Creates, fills and attaches one failed controller from its record.
void BuildFailedArrayController(Core::DeviceOperation& operation, Schema::ModRoot& root,
                                const _DEXMO_HOST_DEVICE_INFO& record, DexmoHandle handle);

} // namespace Operations
