#pragma once

// The host caching manager's accelerated volumes: pairing a data volume with
// a cache volume, and removing such a pair. Both go to the caching driver
// through the driver interface's cache-volume entries; no controller command
// is sent, and the tree shows the change after its next discovery.

#include <cstdint>

#include "common/shared_ptr.h"
#include "common/string.h"
#include "core/device/device.h"
#include "core/operation/capability.h"
#include "core/operation/device_operation.h"
#include "schema/caching/caching_manager.h"

namespace Operations {

// "OPERATION_WRITE_CREATE_CACHING_MANAGER_CVA": on the manager both targets
// are arguments; on a volume the visited volume is one side.
class WriteCreateCachingManagerCVA : public Schema::VisitorCachingManager,
                                     public Schema::VisitorCachingManagerCacheVol,
                                     public Schema::VisitorCachingManagerDataVol,
                                     public Core::DeviceOperation,
                                     public Core::CapabilityPublisher {
public:
    using Core::DeviceOperation::Visit;
    WriteCreateCachingManagerCVA();
    Common::shared_ptr<Core::Capability> GetCapability(Common::shared_ptr<Core::Device> device) override;
    Common::string GetName() const override;
    std::int32_t GetKind() const override;
    Core::OperationReturn Visit(Schema::CachingManager& manager) override;
    Core::OperationReturn Visit(Schema::CachingManagerCacheVol& cacheVolume) override;
    Core::OperationReturn Visit(Schema::CachingManagerDataVol& dataVolume) override;

private:
    Common::shared_ptr<Core::Filter> pFilterImpl() const override;
};

// "OPERATION_WRITE_DELETE_CACHING_MANAGER_CVA"
class WriteDeleteCachingManagerCVA : public Schema::VisitorCachingManagerCVA,
                                     public Core::DeviceOperation,
                                     public Core::CapabilityPublisher {
public:
    using Core::DeviceOperation::Visit;
    WriteDeleteCachingManagerCVA();
    Common::shared_ptr<Core::Capability> GetCapability(Common::shared_ptr<Core::Device> device) override;
    Common::string GetName() const override;
    std::int32_t GetKind() const override;
    Core::OperationReturn Visit(Schema::CachingManagerCVA& volume) override;

private:
    Common::shared_ptr<Core::Filter> pFilterImpl() const override;
};

// The cache-volume entries' address text ("%d:%d:%d:%d", port first) of a
// volume's ATTR_NAME_UID as discovery publishes it: a disk's is its address
// in the driver's listing form ("%02X:%02X:%02X:%02X"), an accelerated
// volume's its 32-bit address word in decimal. Empty when the UID is not of
// that form.
Common::string DiskUidToCacheAddress(const Common::string& uid);
Common::string CvaUidToCacheAddress(const Common::string& uid);

} // namespace Operations
