#pragma once

// A new array from unassigned drives. It lives only in the device tree, below
// its controller, until its first logical drive writes the configuration; no
// command is sent to make it.

#include <cstdint>

#include "command/bmic/bmic_device.h"
#include "command/bmic/drive_map.h"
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

// Builds an unsaved array over the drives of the map, numbered after the
// arrays of the storage domain. On success with at least one drive the
// result names ATTR_NAME_ARRAY_NUMBER and `array` holds the new array (not
// attached); a failure, or an empty map, leaves `array` as it was. caching:
// the array will be a caching array. interfaceText: the drives' common
// ATTR_NAME_INTERFACE. controller sizes the new drive maps.
Core::OperationReturn CreateArrayFromDriveMap(bool caching, const DriveMap& dataDrives, const Common::string& interfaceText,
                                              Common::shared_ptr<Core::Device> domain, BMICDevice& controller,
                                              Common::shared_ptr<Schema::Array>& array);

// The drives-per-array limit of a domain: its private attribute when that
// holds an unsigned 16-bit number, else 0.
std::uint16_t DrivesPerArrayLimit(const Common::shared_ptr<Core::Device>& device);
// The domain's predictive spare rebuild is enabled.
bool PredictiveSpareRebuild(const Common::shared_ptr<Core::Device>& domain);
// An unassigned drive a new array may be offered: its status allows it, and a
// drive in predictive failure only while predictive spare rebuild is off.
bool OfferedForNewArray(Core::Device& drive, bool predictiveSpareRebuild);

namespace Operations {

// "OPERATION_WRITE_CREATE_ARRAY": one ATTR_NAME_UNIQUE_ID argument per drive
// of the new array; the result names the new array's number.
class WriteCreateArray : public Schema::VisitorStorageSystem,
                         public Schema::VisitorArrayController,
                         public Core::DeviceOperation,
                         public Core::CapabilityPublisher {
public:
    using Core::DeviceOperation::Visit;
    WriteCreateArray();
    Common::shared_ptr<Core::Capability> GetCapability(Common::shared_ptr<Core::Device> device) override;
    Common::string GetName() const override;
    std::int32_t GetKind() const override;
    Core::OperationReturn Visit(Schema::StorageSystem& device) override;
    Core::OperationReturn Visit(Schema::ArrayController& device) override;

protected:
    // Set by the caching-array operation, which shares this visit.
    bool m_caching;

private:
    Common::shared_ptr<Core::Filter> pFilterImpl() const override;
    Core::OperationReturn BuildArray(Core::Device& device, BMICDevice& bmic);
};

} // namespace Operations
