#pragma once

// The write twins of the raw command reads: a library caller's own BMIC or
// SCSI command object sent to a controller, reported as a write.

#include <cstdint>

#include "common/shared_ptr.h"
#include "common/string.h"
#include "core/operation/device_operation.h"
#include "schema/controller/array_controller.h"

namespace Operations {

// "OPERATION_WRITE_BMIC_COMMAND": ATTR_NAME_BMIC_COMMAND holds a BmicCommand*.
class WriteBMICCommand : public Schema::VisitorArrayController, public Core::DeviceOperation {
public:
    using Core::DeviceOperation::Visit;
    WriteBMICCommand();
    Common::string GetName() const override;
    std::int32_t GetKind() const override;

    Core::OperationReturn Visit(Core::Device& device) override;
    Core::OperationReturn Visit(Schema::ArrayController& controller) override;

private:
    Common::shared_ptr<Core::Filter> pFilterImpl() const override;
};

// "OPERATION_WRITE_SCSI_COMMAND": ATTR_NAME_SCSI_COMMAND holds a ScsiCommand*.
class WriteSCSICommand : public Schema::VisitorArrayController, public Core::DeviceOperation {
public:
    using Core::DeviceOperation::Visit;
    WriteSCSICommand();
    Common::string GetName() const override;
    std::int32_t GetKind() const override;

    Core::OperationReturn Visit(Core::Device& device) override;
    Core::OperationReturn Visit(Schema::ArrayController& controller) override;

private:
    Common::shared_ptr<Core::Filter> pFilterImpl() const override;
};

} // namespace Operations
