#pragma once

// The caching parameters of a logical drive cached by an SSD cache logical
// drive: its write policy and the most write and read commands the
// controller keeps outstanding for it.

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

// "OPERATION_WRITE_MODIFY_SSD_CACHING_PARAMETERS": ATTR_NAME_CACHE_WRITE_POLICY,
// ATTR_NAME_MAX_LU_WRITE_COMMANDS and ATTR_NAME_MAX_LU_READ_COMMANDS (0 to 64),
// all optional. Offered only while the QUARVEL debug mask is on.
class WriteManageSSDCaching : public Schema::VisitorLogicalDrive,
                              public Core::DeviceOperation,
                              public Core::CapabilityPublisher {
public:
    using Core::DeviceOperation::Visit;
    WriteManageSSDCaching();
    Common::shared_ptr<Core::Capability> GetCapability(Common::shared_ptr<Core::Device> device) override;
    Common::string GetName() const override;
    std::int32_t GetKind() const override;
    Core::OperationReturn Visit(Schema::LogicalDrive& drive) override;

private:
    Common::shared_ptr<Core::Filter> pFilterImpl() const override;
    // The count argument into its byte of the block; false when it is signed
    // or above 64.
    bool CountInto(const char* argument, unsigned char& field, Core::OperationReturn& result) const;
};

} // namespace Operations
