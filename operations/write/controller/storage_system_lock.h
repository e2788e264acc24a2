#pragma once

// Reserving a storage system for this management host and giving it back,
// with the controller's lock-management command. The controller's answer
// becomes the storage system's ATTR_NAME_LOCK_STATE.

#include <cstdint>

#include "common/shared_ptr.h"
#include "common/string.h"
#include "core/operation/device_operation.h"
#include "schema/storage/storage_system.h"

namespace Operations {

// "OPERATION_WRITE_LOCK_STORAGE_SYSTEM"
class WriteLockStorageSystem : public Schema::VisitorStorageSystem, public Core::DeviceOperation {
public:
    using Core::DeviceOperation::Visit;
    WriteLockStorageSystem();
    Common::string GetName() const override;
    std::int32_t GetKind() const override;
    Core::OperationReturn Visit(Schema::StorageSystem& storageSystem) override;

private:
    Common::shared_ptr<Core::Filter> pFilterImpl() const override;
};

// "OPERATION_WRITE_UNLOCK_STORAGE_SYSTEM": offered only while this host holds the lock.
class WriteUnlockStorageSystem : public Schema::VisitorStorageSystem, public Core::DeviceOperation {
public:
    using Core::DeviceOperation::Visit;
    WriteUnlockStorageSystem();
    Common::string GetName() const override;
    std::int32_t GetKind() const override;
    Core::OperationReturn Visit(Schema::StorageSystem& storageSystem) override;

private:
    Common::shared_ptr<Core::Filter> pFilterImpl() const override;
};

} // namespace Operations
