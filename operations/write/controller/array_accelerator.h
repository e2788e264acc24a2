#pragma once

// The array accelerator: the split of the controller cache between reads and
// writes, the no-battery write cache, waiting for cache room, and which
// logical drives use the cache. Each run senses the cache configuration,
// changes it and writes it back.

#include <cstdint>

#include "command/bmic/bmic_device.h"
#include "common/shared_ptr.h"
#include "common/string.h"
#include "core/device/device.h"
#include "core/operation/capability.h"
#include "core/operation/device_operation.h"
#include "core/operation/filter.h"
#include "core/operation/operation_return.h"
#include "schema/controller/array_controller.h"
#include "schema/storage/storage_system.h"

namespace Operations {

// "OPERATION_WRITE_MANAGE_ARRAY_ACCELERATOR".
class WriteManageArrayAccelerator : public Schema::VisitorStorageSystem,
                                    public Schema::VisitorArrayController,
                                    public Core::DeviceOperation,
                                    public Core::CapabilityPublisher {
public:
    using Core::DeviceOperation::Visit;
    WriteManageArrayAccelerator();
    Common::shared_ptr<Core::Capability> GetCapability(Common::shared_ptr<Core::Device> device) override;
    Common::string GetName() const override;
    std::int32_t GetKind() const override;
    Core::OperationReturn Visit(Schema::StorageSystem& device) override;
    Core::OperationReturn Visit(Schema::ArrayController& device) override;

private:
    Common::shared_ptr<Core::Filter> pFilterImpl() const override;
    Core::OperationReturn Apply(Core::Device& device, BMICDevice& bmic);
};

} // namespace Operations

class WriteManageArrayAcceleratorFilter : public Core::Filter {
private:
    Core::FilterReturn pApplyImpl(Common::shared_ptr<Core::Device> device) override;
};
