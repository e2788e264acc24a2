#pragma once

// Automatic configuration of a controller's storage: the unassigned drives
// made into arrays (with spares when asked), then the free space of every
// array filled with logical drives. These operations send no command of
// their own: they run the creation writes (create array, spare management,
// create logical drive) by name and re-read the tree after each success.

#include <cstdint>

#include "common/shared_ptr.h"
#include "common/string.h"
#include "core/device/device.h"
#include "core/operation/capability.h"
#include "core/operation/device_operation.h"
#include "core/operation/filter.h"
#include "core/operation/operation_return.h"
#include "schema/array/array.h"
#include "schema/controller/array_controller.h"
#include "schema/storage/storage_system.h"

// The RAID level automatic configuration offers as default for a group of
// `count` equal drives. parity: the controller allows RAID 5; dual: it
// allows RAID 6.
const char* DefaultRaidForDriveCount(std::uint8_t count, bool parity, bool dual);

// The fewest drives an array of the RAID level needs; 1 for any other text.
std::uint8_t MinimumDrivesForRaid(const Common::string& raid);

// The drives of the next array: of the first interface the create-array
// capability of `device` offers, those sharing the largest size, largest
// first. Empty when that capability offers no drive.
Core::DeviceList CollectLargestDriveGroup(Common::shared_ptr<Core::Device> domain,
                                          Common::shared_ptr<Core::Device> device);

// Splits the group into the new array's data drives and its spares: the
// existing spares of the interface that are large enough, else (when asked
// for and the level leaves one over) the group's first drive; then the data
// drives trimmed to what the level takes. Trimmed drives stay unassigned.
void PlanArrayDrives(Common::shared_ptr<Core::Device> domain, const Core::DeviceList& group, const Common::string& raid,
                     const Common::string& spare, Core::DeviceList& data, Core::DeviceList& spares);

// Creates the array on `device` from the data drives, then gives it the
// spares. A new array that cannot be found, re-read or given spares is a
// failure.
Core::OperationReturn CreateArrayWithSpares(Common::shared_ptr<Core::Device> device, const Core::DeviceList& data,
                                            const Core::DeviceList& spares);

namespace Operations {

// "OPERATION_WRITE_AUTO_CONFIGURE_STORAGE": arrays from the unassigned
// drives, then logical drives in every array's free space. Arguments
// ATTR_NAME_RAID and ATTR_NAME_ASSIGN_SPARE are passed on.
class WriteAutoConfigureStorage : public Schema::VisitorStorageSystem,
                                  public Schema::VisitorArrayController,
                                  public Core::DeviceOperation,
                                  public Core::CapabilityPublisher {
public:
    WriteAutoConfigureStorage();
    Common::shared_ptr<Core::Capability> GetCapability(Common::shared_ptr<Core::Device> device) override;
    Common::string GetName() const override;
    std::int32_t GetKind() const override;
    // Acts on whatever device it is performed on.
    Core::OperationReturn Visit(Core::Device& device) override;
    Core::OperationReturn Visit(Schema::StorageSystem& device) override;
    Core::OperationReturn Visit(Schema::ArrayController& device) override;

private:
    Common::shared_ptr<Core::Filter> pFilterImpl() const override;
};

// "OPERATION_WRITE_CONFIGURE_UNASSIGNED_PHYSICAL_DRIVE": arrays from the
// unassigned drives, pass after pass, while the controller offers array
// creation. Its capability gives the RAID levels the drives allow, with the
// default automatic configuration uses.
class WriteConfigureUnassignedPhysicalDrive : public Schema::VisitorStorageSystem,
                                              public Schema::VisitorArrayController,
                                              public Core::DeviceOperation,
                                              public Core::CapabilityPublisher {
public:
    WriteConfigureUnassignedPhysicalDrive();
    Common::shared_ptr<Core::Capability> GetCapability(Common::shared_ptr<Core::Device> device) override;
    Common::string GetName() const override;
    std::int32_t GetKind() const override;
    Core::OperationReturn Visit(Core::Device& device) override;
    Core::OperationReturn Visit(Schema::StorageSystem& device) override;
    Core::OperationReturn Visit(Schema::ArrayController& device) override;

private:
    Common::shared_ptr<Core::Filter> pFilterImpl() const override;
};

// "OPERATION_WRITE_CONFIGURE_UNUSED_SPACE": logical drives of the largest
// offered size, with the array accelerator on, until the array has no room
// left. ATTR_NAME_RAID picks the level when the array offers it, else the
// default level is used.
class WriteConfigureUnusedSpace : public Schema::VisitorArray,
                                  public Core::DeviceOperation,
                                  public Core::CapabilityPublisher {
public:
    using Core::DeviceOperation::Visit;
    WriteConfigureUnusedSpace();
    Common::shared_ptr<Core::Capability> GetCapability(Common::shared_ptr<Core::Device> device) override;
    Common::string GetName() const override;
    std::int32_t GetKind() const override;
    Core::OperationReturn Visit(Schema::Array& array) override;

private:
    Common::shared_ptr<Core::Filter> pFilterImpl() const override;
};

} // namespace Operations
