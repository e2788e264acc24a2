#pragma once

// Settings an external storage system keeps for itself: the submode of an
// asymmetric active-active controller pair, the box name, and the table of
// host connection names (renaming one initiator, or adding one).

#include <cstdint>

#include "common/shared_ptr.h"
#include "common/string.h"
#include "core/device/device.h"
#include "core/operation/capability.h"
#include "core/operation/device_operation.h"
#include "core/operation/filter.h"
#include "core/operation/operation_return.h"
#include "schema/adapter/host_bus_adapter.h"
#include "schema/storage/storage_system.h"

namespace Operations {

// "OPERATION_WRITE_SET_ASYMMETRICAL_ACTIVE_ACTIVE_SUBMODE":
// ATTR_NAME_ASYMMETRICAL_ACTIVE_ACTIVE_SUBMODE, explicit or implicit.
class WriteSetAsymmetricalActiveActiveSubmode : public Schema::VisitorStorageSystem,
                                                public Core::DeviceOperation,
                                                public Core::CapabilityPublisher {
public:
    using Core::DeviceOperation::Visit;
    WriteSetAsymmetricalActiveActiveSubmode();
    Common::shared_ptr<Core::Capability> GetCapability(Common::shared_ptr<Core::Device> device) override;
    Common::string GetName() const override;
    std::int32_t GetKind() const override;
    Core::OperationReturn Visit(Schema::StorageSystem& storageSystem) override;

private:
    Common::shared_ptr<Core::Filter> pFilterImpl() const override;
};

// "OPERATION_WRITE_MANAGE_BOX_NAME": ATTR_NAME_BOX_NAME, at most 20
// characters kept.
class WriteManageBoxName : public Schema::VisitorStorageSystem,
                           public Core::DeviceOperation,
                           public Core::CapabilityPublisher {
public:
    using Core::DeviceOperation::Visit;
    WriteManageBoxName();
    Common::shared_ptr<Core::Capability> GetCapability(Common::shared_ptr<Core::Device> device) override;
    Common::string GetName() const override;
    std::int32_t GetKind() const override;
    Core::OperationReturn Visit(Schema::StorageSystem& storageSystem) override;

private:
    Common::shared_ptr<Core::Filter> pFilterImpl() const override;
};

// "OPERATION_WRITE_MANAGE_CONNECTION_NAME": ATTR_NAME_CONNECTION_NAME of one
// initiator (empty: it leaves the table); the whole table is rebuilt from
// the initiators of the storage domain and written.
class WriteManageConnectionName : public Schema::VisitorInitiator,
                                  public Core::DeviceOperation,
                                  public Core::CapabilityPublisher {
public:
    using Core::DeviceOperation::Visit;
    WriteManageConnectionName();
    Common::shared_ptr<Core::Capability> GetCapability(Common::shared_ptr<Core::Device> device) override;
    Common::string GetName() const override;
    std::int32_t GetKind() const override;
    Core::OperationReturn Visit(Schema::Initiator& initiator) override;

private:
    Common::shared_ptr<Core::Filter> pFilterImpl() const override;
};

// "OPERATION_WRITE_CREATE_INITIATOR": ATTR_NAME_INITIATOR_ID and
// ATTR_NAME_CONNECTION_NAME; adds the pair to the controller's table, or
// renames the identifier already there.
class WriteCreateInitiator : public Schema::VisitorStorageSystem,
                             public Core::DeviceOperation,
                             public Core::CapabilityPublisher {
public:
    using Core::DeviceOperation::Visit;
    WriteCreateInitiator();
    Common::shared_ptr<Core::Capability> GetCapability(Common::shared_ptr<Core::Device> device) override;
    Common::string GetName() const override;
    std::int32_t GetKind() const override;
    Core::OperationReturn Visit(Schema::StorageSystem& storageSystem) override;

private:
    Common::shared_ptr<Core::Filter> pFilterImpl() const override;
};

} // namespace Operations
