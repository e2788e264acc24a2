#pragma once

// Blinking the identification LEDs of physical drives through the
// controller's maintenance page: the drives of the device it runs on.

#include <cstdint>

#include "common/shared_ptr.h"
#include "common/string.h"
#include "core/device/device.h"
#include "core/operation/capability.h"
#include "core/operation/device_operation.h"
#include "schema/array/array.h"
#include "schema/controller/array_controller.h"
#include "schema/drive/logical_drive.h"
#include "schema/drive/physical_drive.h"
#include "schema/enclosure/enclosure_devices.h"
#include "schema/storage/storage_system.h"

class BMICDevice;
class PhysicalDriveMap;

namespace Operations {

// "OPERATION_WRITE_DEVICE_BLINK": ATTR_NAME_BLINK_INTERVAL (seconds) and
// ATTR_NAME_CONCATENATE (join the drives already blinking, or with interval
// 0 stop only these).
class WriteDeviceBlink : public Schema::VisitorArrayController,
                         public Schema::VisitorArray,
                         public Schema::VisitorDriveCage,
                         public Schema::VisitorLogicalDrive,
                         public Schema::VisitorPhysicalDrive,
                         public Schema::VisitorStorageEnclosure,
                         public Schema::VisitorStorageSystem,
                         public Core::DeviceOperation,
                         public Core::CapabilityPublisher {
public:
    using Core::DeviceOperation::Visit;
    WriteDeviceBlink();
    Common::shared_ptr<Core::Capability> GetCapability(Common::shared_ptr<Core::Device> device) override;
    Common::string GetName() const override;
    std::int32_t GetKind() const override;
    Core::OperationReturn Visit(Schema::ArrayController& controller) override;
    Core::OperationReturn Visit(Schema::Array& array) override;
    Core::OperationReturn Visit(Schema::DriveCage& cage) override;
    Core::OperationReturn Visit(Schema::LogicalDrive& logicalDrive) override;
    Core::OperationReturn Visit(Schema::PhysicalDrive& drive) override;
    Core::OperationReturn Visit(Schema::StorageEnclosure& enclosure) override;
    Core::OperationReturn Visit(Schema::StorageSystem& storageSystem) override;

private:
    Common::shared_ptr<Core::Filter> pFilterImpl() const override;
    // The common routine: the chosen drives' blink bits set (or cleared) in
    // the page read back from the controller.
    Core::OperationReturn BlinkDrives(Core::Device& device, BMICDevice& face, const PhysicalDriveMap& drives);
    Core::OperationReturn BlinkAllBelow(Core::Device& device, BMICDevice& face);
};

} // namespace Operations
