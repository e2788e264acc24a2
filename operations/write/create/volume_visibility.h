#pragma once

// Two flags of an existing logical drive's configuration record: whether the
// host sees it (a whole array's logical drives at once, or one), and its
// drive-type mix flag. Each is read from the controller, changed and written
// back.

#include <cstdint>

#include "common/shared_ptr.h"
#include "common/string.h"
#include "core/device/device.h"
#include "core/operation/capability.h"
#include "core/operation/device_operation.h"
#include "core/operation/filter.h"
#include "core/operation/operation_return.h"
#include "schema/array/array.h"
#include "schema/drive/logical_drive.h"

namespace Operations {

// "OPERATION_WRITE_SET_VOLUME_VISIBILITY": ATTR_NAME_VOLUME_VISIBLE.
class WriteSetVolumeVisibility : public Schema::VisitorLogicalDrive,
                                 public Schema::VisitorArray,
                                 public Core::DeviceOperation,
                                 public Core::CapabilityPublisher {
public:
    using Core::DeviceOperation::Visit;
    WriteSetVolumeVisibility();
    Common::shared_ptr<Core::Capability> GetCapability(Common::shared_ptr<Core::Device> device) override;
    Common::string GetName() const override;
    std::int32_t GetKind() const override;
    Core::OperationReturn Visit(Schema::LogicalDrive& drive) override;
    Core::OperationReturn Visit(Schema::Array& array) override;

private:
    Common::shared_ptr<Core::Filter> pFilterImpl() const override;

    // Set by the array visit: its drives' visits leave the rescan to it.
    bool m_calledFromArrayVisit;
};

// "OPERATION_WRITE_SET_VOLUME_MIX_FLAG": ATTR_NAME_DRIVE_MIX; offered only
// with the experimental capability mask on.
class WriteSetVolumeMixFlag : public Schema::VisitorLogicalDrive,
                              public Core::DeviceOperation,
                              public Core::CapabilityPublisher {
public:
    using Core::DeviceOperation::Visit;
    WriteSetVolumeMixFlag();
    Common::shared_ptr<Core::Capability> GetCapability(Common::shared_ptr<Core::Device> device) override;
    Common::string GetName() const override;
    std::int32_t GetKind() const override;
    Core::OperationReturn Visit(Schema::LogicalDrive& drive) override;

private:
    Common::shared_ptr<Core::Filter> pFilterImpl() const override;
};

} // namespace Operations
