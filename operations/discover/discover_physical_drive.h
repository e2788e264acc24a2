#pragma once

// Creates the physical drives behind a local array controller, an external
// box or one of the maker's drive cages: data drives (also those a
// transformation is moving away from), spares with their active state, and
// present disks that belong to no logical drive. Drives in a drive cage hang
// below the cage, all others below the controller or box.

#include <cstdint>

#include "command/bmic/bmic_device.h"
#include "command/bmic/drive_map.h"
#include "common/string.h"
#include "core/operation/device_operation.h"
#include "core/operation/filter.h"
#include "schema/controller/array_controller.h"
#include "schema/enclosure/enclosure_devices.h"
#include "schema/storage/storage_system.h"

namespace Operations {

class DiscoverPhysicalDrive : public Core::DeviceOperation,
                              public Schema::VisitorArrayController,
                              public Schema::VisitorDriveCage,
                              public Schema::VisitorStorageSystem {
public:
    using Core::DeviceOperation::Visit;
    DiscoverPhysicalDrive();
    Common::string GetName() const override;
    std::int32_t GetKind() const override;

    Core::OperationReturn Visit(Schema::ArrayController& controller) override;
    Core::OperationReturn Visit(Schema::DriveCage& cage) override;
    Core::OperationReturn Visit(Schema::StorageSystem& storageSystem) override;

private:
    Common::shared_ptr<Core::Filter> pFilterImpl() const override;
};

// The maker's drive cages answer this vendor and product in their inquiry.
bool IsMakerDriveCage(const unsigned char* vendor8, const unsigned char* product16);

// Available, except on an array controller that is not local.
Core::FilterReturn LocalControllersOnly(const Common::shared_ptr<Core::Device>& device);

// Sets in cages the drive numbers that sit in the bays of the maker's drive
// cages, from the controller's identify answer: the visited cage's own bays,
// or (cage null) those of every cage the controller's bus probes find.
void FillEnclosureBayMap(BMICDevice& bmic, const unsigned char* identify, Schema::DriveCage* cage, DriveMap& cages);

} // namespace Operations
