#pragma once

// Whether the system firmware boots from this controller first: its slot and
// subsystem identifier against the first record of the system ROM's
// boot-controller order. Offered only where the driver interface offers ROM
// variables.

#include <cstdint>

#include "common/shared_ptr.h"
#include "common/string.h"
#include "core/device/device.h"
#include "core/operation/device_operation.h"
#include "core/operation/filter.h"
#include "core/operation/operation_return.h"
#include "schema/controller/array_controller.h"

namespace Operations {

// "OPERATION_READ_ARRAY_CONTROLLER_BOOTABLE_STATUS": publishes
// ATTR_NAME_IS_BOOT_CONTROLLER.
class ReadArrayControllerBootableStatus : public Schema::VisitorArrayController, public Core::DeviceOperation {
public:
    using Core::DeviceOperation::Visit;
    ReadArrayControllerBootableStatus();
    Common::string GetName() const override;
    std::int32_t GetKind() const override;
    Core::OperationReturn Visit(Schema::ArrayController& controller) override;

    // The slot byte the order names the controller by: the slot text parsed
    // to 8 bits, after dropping the last character of a longer slot text of
    // the subsystem 236011677.
    static std::uint8_t BootSlot(const Common::string& slotText, std::uint32_t subsystem);

private:
    Common::shared_ptr<Core::Filter> pFilterImpl() const override;
};

} // namespace Operations

class ReadArrayControllerBootableStatusFilter : public Core::Filter {
private:
    Core::FilterReturn pApplyImpl(Common::shared_ptr<Core::Device> device) override;
};
