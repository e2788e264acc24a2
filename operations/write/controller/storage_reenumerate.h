#pragma once

// Brings the tree below a storage system or an array controller up to date
// with the hardware: in full (the default), only arrays and logical drives
// (after a configuration change), or by re-reading the device and
// rediscovering its controllers and storage enclosures.

#include "common/shared_ptr.h"
#include "common/string.h"
#include "core/device/device.h"
#include "core/operation/capability.h"
#include "core/operation/device_operation.h"
#include "core/operation/filter.h"

// Walks controllers, storage systems, arrays and logical drives only; on a
// controller or storage system it runs only the array and initiator
// discoveries, and it rediscovers the children of arrays and logical drives.
class LogicalReenumeratePredicate : public Core::Device::ReenumeratePredicate {
public:
    bool ShouldDiscover(Common::shared_ptr<Core::Device> device, const Common::string& operation) const override;
    bool ShouldRecurse(Common::shared_ptr<Core::Device> device, int pass) const override;
    bool ShouldRefreshOperation(Common::shared_ptr<Core::Device> device, const Common::string& operation) const override;
    bool ShouldMarkChildrenStale(Common::shared_ptr<Core::Device> device) const override;
};

// True when every result succeeded (an empty list included).
bool AllOperationsSucceeded(const Common::list<Core::OperationReturn>& results);

// Runs the named discover operation on the device when it offers it, then
// re-enumerates every device of the type at or below it. False when the
// discovery failed (nothing is re-enumerated then) or a re-enumeration did.
bool RediscoverDevicesOfType(Common::shared_ptr<Core::Device> device, const Common::string& type,
                             const Common::string& discoverOperation);

namespace Operations {

class WriteStorageReenumerate : public Core::DeviceOperation, public Core::CapabilityPublisher {
public:
    using Core::DeviceOperation::Visit;
    WriteStorageReenumerate();
    Common::shared_ptr<Core::Capability> GetCapability(Common::shared_ptr<Core::Device> device) override;
    Common::string GetName() const override;
    std::int32_t GetKind() const override;
    Core::OperationReturn Visit(Core::Device& device) override;

private:
    Common::shared_ptr<Core::Filter> pFilterImpl() const override;
};

} // namespace Operations
