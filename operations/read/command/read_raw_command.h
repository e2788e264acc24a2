#pragma once

// Runs a BMIC or SCSI command that a library caller built itself against one
// device, with the library's usual result handling. The caller passes a
// pointer to its command as the one argument and reads the answer from its
// own command object afterwards; nothing here copies or frees it.

#include <cstdint>

#include "common/shared_ptr.h"
#include "common/string.h"
#include "core/operation/device_operation.h"
#include "schema/controller/array_controller.h"
#include "schema/storage/storage_system.h"

namespace Operations {

class ReadBMICCommand : public Schema::VisitorArrayController,
                        public Schema::VisitorStorageSystem,
                        public Core::DeviceOperation {
public:
    using Core::DeviceOperation::Visit;
    ReadBMICCommand();
    Common::string GetName() const override;
    std::int32_t GetKind() const override;

    Core::OperationReturn Visit(Core::Device& device) override;
    Core::OperationReturn Visit(Schema::ArrayController& controller) override;
    Core::OperationReturn Visit(Schema::StorageSystem& storageSystem) override;

private:
    Common::shared_ptr<Core::Filter> pFilterImpl() const override;
};

class ReadSCSICommand : public Schema::VisitorArrayController, public Core::DeviceOperation {
public:
    using Core::DeviceOperation::Visit;
    ReadSCSICommand();
    Common::string GetName() const override;
    std::int32_t GetKind() const override;

    Core::OperationReturn Visit(Core::Device& device) override;
    Core::OperationReturn Visit(Schema::ArrayController& controller) override;

private:
    Common::shared_ptr<Core::Filter> pFilterImpl() const override;
};

void RegisterRawCommandReadOperationClasses();

} // namespace Operations
