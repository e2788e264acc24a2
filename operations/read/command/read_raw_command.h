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

// The work the raw reads share with their write twins: the caller's command
// (a BmicCommand* under ATTR_NAME_BMIC_COMMAND, a ScsiCommand* under
// ATTR_NAME_SCSI_COMMAND) sent through the device's BMIC or SCSI face.
Core::OperationReturn RunRawBmicCommand(const Core::DeviceOperation& operation, Core::Device& device);
Core::OperationReturn RunRawScsiCommand(const Core::DeviceOperation& operation, Core::Device& device);

// Available when the device has that face; one check serves both twins.
Common::shared_ptr<Core::Filter> NewBmicFaceFilter();
Common::shared_ptr<Core::Filter> NewScsiFaceFilter();

} // namespace Operations
