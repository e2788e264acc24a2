#pragma once

// Taking the partner controller of a redundant pair out of service, asked of
// the active (or primary) controller of an external storage system.

#include <cstdint>

#include "common/shared_ptr.h"
#include "common/string.h"
#include "core/operation/device_operation.h"
#include "schema/controller/array_controller.h"

namespace Operations {

// "OPERATION_WRITE_DISABLE_OTHER_CONTROLLER"
class WriteDisableOtherController : public Schema::VisitorArrayController, public Core::DeviceOperation {
public:
    using Core::DeviceOperation::Visit;
    WriteDisableOtherController();
    Common::string GetName() const override;
    std::int32_t GetKind() const override;
    Core::OperationReturn Visit(Schema::ArrayController& controller) override;

private:
    Common::shared_ptr<Core::Filter> pFilterImpl() const override;
};

} // namespace Operations
