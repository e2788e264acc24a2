#pragma once

// Creates every array controller of the tree: the local ones below the root,
// found through the driver interface, and the controllers of each external
// storage system below that system. A controller is kept only when the
// catalogue knows its model and the discovery mask allows it.

#include <cstdint>

#include "common/string.h"
#include "core/device/mod_root.h"
#include "core/operation/device_operation.h"
#include "driver/api/dexmo_api.h"
#include "operations/discover/controller_location.h"
#include "schema/controller/array_controller.h"
#include "schema/storage/storage_system.h"

namespace Operations {

class DiscoverArrayController : public Schema::VisitorStorageSystem,
                                public Schema::VisitorModRoot,
                                public Core::DeviceOperation {
public:
    using Core::DeviceOperation::Visit;
    DiscoverArrayController();
    Common::string GetName() const override;
    std::int32_t GetKind() const override;

    Core::OperationReturn Visit(Schema::ModRoot& root) override;
    Core::OperationReturn Visit(Schema::StorageSystem& storageSystem) override;
};

// Reads the running firmware version of a new controller and publishes
// ATTR_NAME_FIRMWARE_VERSION; a failed read leaves its outcome in the result.
Core::OperationReturn ReadControllerFirmwareVersion(Core::DeviceOperation& operation,
                                                    Schema::ArrayController& controller);

// The identity key of a local controller: its serial (or cache serial)
// number, else its slot, else its PCI location, else its handle.
// serialNumber and cacheSerialNumber are the raw 32-byte fields, null when
// the subsystem information could not be read.
Common::string LocalControllerKey(const HostDeviceFields& fields, std::uint32_t subsystemId,
                                  const unsigned char* serialNumber, const unsigned char* cacheSerialNumber,
                                  DexmoHandle handle);

// The firmware version text as the controller's family shows it.
Common::string FirmwareVersionText(const Common::string& rawVersion, const Common::string& firmwareFamily);

} // namespace Operations
