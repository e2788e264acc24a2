#pragma once

// The general settings of an array controller or storage system: the split
// of the cache between reads and writes, the expand and rebuild priorities,
// the POST prompt timeout, the drives' write cache, the right-PHY switch and
// background surface analysis. Each run senses the cache configuration and
// the parameters, changes what its arguments name and writes it back.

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

// "OPERATION_WRITE_MANAGE_CONTROLLER_PARAMETERS": one argument per setting.
class WriteManageControllerParameters : public Schema::VisitorStorageSystem,
                                        public Schema::VisitorArrayController,
                                        public Core::DeviceOperation,
                                        public Core::CapabilityPublisher {
public:
    using Core::DeviceOperation::Visit;
    WriteManageControllerParameters();
    Common::shared_ptr<Core::Capability> GetCapability(Common::shared_ptr<Core::Device> device) override;
    Common::string GetName() const override;
    std::int32_t GetKind() const override;
    Core::OperationReturn Visit(Schema::StorageSystem& device) override;
    Core::OperationReturn Visit(Schema::ArrayController& device) override;

private:
    Common::shared_ptr<Core::Filter> pFilterImpl() const override;
    Core::OperationReturn Apply(Core::Device& device, BMICDevice& bmic);
    void WriteCacheRatio(Core::Device& device, BMICDevice& bmic, double read, double write,
                         Common::copy_ptr<_CACHE_CONFIG_STATUS>& cache, Core::OperationReturn& result);
    void WriteSurfaceAnalysis(Core::Device& device, BMICDevice& bmic, Core::OperationReturn& result);
};

// Adds the start and duration classes of one day's surface-analysis window.
void AddDayScheduleCapabilities(Core::Capability& parent, Core::Device& device, const char* startName,
                                const char* durationName);

} // namespace Operations

// Offered on a local, healthy controller that holds a configuration, or
// that can switch its right PHYs.
class WriteManageControllerParametersFilter : public Core::Filter {
private:
    Core::FilterReturn pApplyImpl(Common::shared_ptr<Core::Device> device) override;
};
