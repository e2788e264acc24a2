#pragma once

// A tape drive's KALV boot-and-recovery mode, switched with one MODE SELECT
// of its vendor page; at most one drive of the tree keeps it on.

#include <cstdint>

#include "common/shared_ptr.h"
#include "common/string.h"
#include "core/operation/device_operation.h"
#include "schema/leaf/leaf_devices.h"

namespace Operations {

// "OPERATION_WRITE_ENABLE_KALV_MODE": first switches off every other drive that has it on.
class WriteEnableKALVMode : public Schema::VisitorTapeDrive, public Core::DeviceOperation {
public:
    using Core::DeviceOperation::Visit;
    WriteEnableKALVMode();
    Common::string GetName() const override;
    std::int32_t GetKind() const override;
    Core::OperationReturn Visit(Schema::TapeDrive& tape) override;

private:
    Common::shared_ptr<Core::Filter> pFilterImpl() const override;
};

// "OPERATION_WRITE_DISABLE_KALV_MODE"
class WriteDisableKALVMode : public Schema::VisitorTapeDrive, public Core::DeviceOperation {
public:
    using Core::DeviceOperation::Visit;
    WriteDisableKALVMode();
    Common::string GetName() const override;
    std::int32_t GetKind() const override;
    Core::OperationReturn Visit(Schema::TapeDrive& tape) override;

private:
    Common::shared_ptr<Core::Filter> pFilterImpl() const override;
};

} // namespace Operations
