#pragma once

// A cache logical drive on the controller's caching array, bound to the data
// logical drive it caches (its primary). Taken from the caching array, the
// primary is named by argument; taken from the primary, the caching array is
// found. The creation itself is the create-logical-drive visit's caching
// branch.

#include <cstdint>

#include "common/shared_ptr.h"
#include "core/device/device.h"
#include "core/operation/capability.h"
#include "core/operation/filter.h"
#include "operations/filters/configuration_filters.h"
#include "operations/write/create/create_logical_drive.h"
#include "schema/drive/logical_drive.h"

// The logical drives at or below the device that the algorithm can cache.
Core::DeviceList FindCacheableLogicalDrives(std::uint8_t algorithm, Common::shared_ptr<Core::Device> device);

// A cache logical drive can be made for the device: a caching array, or a
// data logical drive of a controller that has one.
class WriteCreateCachingLogicalDriveFilter : public FilterCreateLogicalDrive {
public:
    WriteCreateCachingLogicalDriveFilter();

protected:
    Core::FilterReturn pApplyImpl(Common::shared_ptr<Core::Device> device) override;
};

namespace Operations {

// "OPERATION_WRITE_CREATE_CACHING_LOGICAL_DRIVE": ATTR_NAME_RAID and
// ATTR_NAME_USEABLE_BLOCKS, and on the caching array the
// ATTR_NAME_PRIMARY_LUN_TO_CACHE it caches.
class WriteCreateCachingLogicalDrive : public WriteCreateLogicalDrive, public Schema::VisitorLogicalDrive {
public:
    using WriteCreateLogicalDrive::Visit;
    WriteCreateCachingLogicalDrive();
    Common::shared_ptr<Core::Capability> GetCapability(Common::shared_ptr<Core::Device> device) override;
    Common::string GetName() const override;
    Core::OperationReturn Visit(Schema::Array& array) override;
    Core::OperationReturn Visit(Schema::LogicalDrive& drive) override;

private:
    Common::shared_ptr<Core::Filter> pFilterImpl() const override;
};

} // namespace Operations
