#pragma once

// The discovery mask: which array controllers and external storage systems
// discovery may report, for the whole process. The front end replaces it on
// the root before the first enumeration.

#include "common/map.h"
#include "common/shared_ptr.h"
#include "common/string.h"
#include "core/device/mod_root.h"
#include "core/operation/capability.h"
#include "core/operation/device_operation.h"

namespace Operations {

class WriteAllowedControllerDiscovery : public Schema::VisitorModRoot,
                                        public Core::DeviceOperation,
                                        public Core::CapabilityPublisher {
public:
    using Core::DeviceOperation::Visit;
    WriteAllowedControllerDiscovery();
    Common::shared_ptr<Core::Capability> GetCapability(Common::shared_ptr<Core::Device> device) override;
    Common::string GetName() const override;
    std::int32_t GetKind() const override;
    Core::OperationReturn Visit(Schema::ModRoot& root) override;
};

} // namespace Operations

// With the mask type ATTR_VALUE_MASK_TYPE_ENABLED, true for a listed name;
// with ATTR_VALUE_MASK_TYPE_DISABLED, true for a name not listed; false for
// any other mask type. Names compare exactly.
bool IsControllerAllowedByMask(const Common::string& controllerName);
bool IsStorageSystemAllowedByMask(const Common::string& storageSystemName);

// The 16-character, blank-padded product identification an external box
// reports to its ATTR_VALUE_STORAGE_SYSTEM_NAME_ text; empty when unknown.
Common::string StorageSystemNameForProductId(const Common::string& productId);

typedef Common::map<Common::string, Common::string> StorageSystemProductTable;
// The product table itself, built when needed, in key order.
const StorageSystemProductTable& StorageSystemProducts();
