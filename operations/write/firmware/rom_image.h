#pragma once

// The controller's two firmware ROM banks: switching the bank that boots
// next, and the soft reset that boots it.

#include <cstdint>

#include "common/shared_ptr.h"
#include "common/string.h"
#include "core/device/device.h"
#include "core/operation/device_operation.h"
#include "core/operation/filter.h"
#include "core/operation/operation_return.h"
#include "schema/controller/array_controller.h"

namespace Operations {

// "OPERATION_WRITE_TOGGLE_ACTIVE_ROM_IMAGE": no arguments; refused by a
// controller that reports no recovery ROM.
class WriteToggleActiveRomImage : public Schema::VisitorArrayController, public Core::DeviceOperation {
public:
    using Core::DeviceOperation::Visit;
    WriteToggleActiveRomImage();
    Common::string GetName() const override;
    std::int32_t GetKind() const override;
    Core::OperationReturn Visit(Schema::ArrayController& controller) override;

private:
    Common::shared_ptr<Core::Filter> pFilterImpl() const override;
};

// "OPERATION_WRITE_SOFT_RESET_ARRAY_CONTROLLER": no arguments.
class WriteSoftResetArrayController : public Schema::VisitorArrayController, public Core::DeviceOperation {
public:
    using Core::DeviceOperation::Visit;
    WriteSoftResetArrayController();
    Common::string GetName() const override;
    std::int32_t GetKind() const override;
    Core::OperationReturn Visit(Schema::ArrayController& controller) override;

private:
    Common::shared_ptr<Core::Filter> pFilterImpl() const override;
};

} // namespace Operations

class WriteToggleActiveRomImageFilter : public Core::Filter {
private:
    Core::FilterReturn pApplyImpl(Common::shared_ptr<Core::Device> device) override;
};

class WriteSoftResetArrayControllerFilter : public Core::Filter {
private:
    Core::FilterReturn pApplyImpl(Common::shared_ptr<Core::Device> device) override;
};
