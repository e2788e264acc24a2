#pragma once

// Host access of an external storage system: the host mode of one
// initiator, the access list that says which initiators reach which logical
// drives, and whether the controller enforces that list.

#include <cstdint>

#include "common/shared_ptr.h"
#include "common/string.h"
#include "core/device/device.h"
#include "core/operation/capability.h"
#include "core/operation/device_operation.h"
#include "core/operation/filter.h"
#include "core/operation/operation_return.h"
#include "operations/write/controller/host_access_exchange.h"
#include "schema/adapter/host_bus_adapter.h"
#include "schema/drive/logical_drive.h"
#include "schema/storage/storage_system.h"

namespace Operations {

// "OPERATION_WRITE_MANAGE_HOST_MODE": ATTR_NAME_HOST_MODE, the name of a
// mode the controller offers. The initiator's record is changed and the
// records written back, the server-name block read and written back around
// that write.
class WriteManageHostMode : public Schema::VisitorInitiator,
                            public Core::DeviceOperation,
                            public Core::CapabilityPublisher {
public:
    using Core::DeviceOperation::Visit;
    WriteManageHostMode();
    Common::shared_ptr<Core::Capability> GetCapability(Common::shared_ptr<Core::Device> device) override;
    Common::string GetName() const override;
    std::int32_t GetKind() const override;
    Core::OperationReturn Visit(Schema::Initiator& initiator) override;

private:
    bool ApplyHostMode(Schema::Initiator& initiator, HostAccess::HostAttributeList& records);
    Common::shared_ptr<Core::Filter> pFilterImpl() const override;
};

// "OPERATION_WRITE_MANAGE_SSP_ACL": ATTR_NAME_UNIQUE_ID arguments naming
// initiators, tag 1 to grant, tag 4 to revoke access to the logical drive
// (or, on the storage system, to every logical drive). Only the entries it
// changed are written.
class WriteManageSSPACL : public Schema::VisitorStorageSystem,
                          public Schema::VisitorLogicalDrive,
                          public Core::DeviceOperation,
                          public Core::CapabilityPublisher {
public:
    using Core::DeviceOperation::Visit;
    WriteManageSSPACL();
    Common::shared_ptr<Core::Capability> GetCapability(Common::shared_ptr<Core::Device> device) override;
    Common::string GetName() const override;
    std::int32_t GetKind() const override;
    Core::OperationReturn Visit(Schema::StorageSystem& storageSystem) override;
    Core::OperationReturn Visit(Schema::LogicalDrive& drive) override;

private:
    bool ApplyAccessChanges(Schema::StorageSystem& storageSystem, std::uint16_t drive);
    Common::shared_ptr<Core::Filter> pFilterImpl() const override;
};

// "OPERATION_WRITE_MANAGE_SSP_STATE": ATTR_NAME_SSP_STATE enabled or
// disabled (anything else, or nothing, disables).
class WriteManageSSPState : public Schema::VisitorStorageSystem,
                            public Core::DeviceOperation,
                            public Core::CapabilityPublisher {
public:
    using Core::DeviceOperation::Visit;
    WriteManageSSPState();
    Common::shared_ptr<Core::Capability> GetCapability(Common::shared_ptr<Core::Device> device) override;
    Common::string GetName() const override;
    std::int32_t GetKind() const override;
    Core::OperationReturn Visit(Schema::StorageSystem& storageSystem) override;

private:
    Common::shared_ptr<Core::Filter> pFilterImpl() const override;
};

} // namespace Operations
