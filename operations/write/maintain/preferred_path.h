#pragma once

// Which controller of an asymmetric active-active pair owns one logical
// drive of a storage system: the drive's bit in the current and preferred
// ownership maps of the redundant-controller parameters (set: I/O slot 1).

#include <cstdint>

#include "common/shared_ptr.h"
#include "common/string.h"
#include "core/device/device.h"
#include "core/operation/capability.h"
#include "core/operation/device_operation.h"
#include "core/operation/filter.h"
#include "core/operation/operation_return.h"
#include "schema/drive/logical_drive.h"

namespace Operations {

// "OPERATION_WRITE_SET_PREFERRED_PATH": ATTR_NAME_IO_SLOT "0" or "1".
class WriteSetPreferredPath : public Schema::VisitorLogicalDrive,
                              public Core::DeviceOperation,
                              public Core::CapabilityPublisher {
public:
    using Core::DeviceOperation::Visit;
    WriteSetPreferredPath();
    Common::shared_ptr<Core::Capability> GetCapability(Common::shared_ptr<Core::Device> device) override;
    Common::string GetName() const override;
    std::int32_t GetKind() const override;
    Core::OperationReturn Visit(Schema::LogicalDrive& drive) override;

private:
    Common::shared_ptr<Core::Filter> pFilterImpl() const override;
};

} // namespace Operations
