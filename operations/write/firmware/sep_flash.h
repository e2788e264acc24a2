#pragma once

// The enclosure-processor firmware flash: every qualifying processor of one
// product below a controller or adapter, or those named by unique id, or one
// processor alone; one after another or in parallel batches, with the reset,
// wait and rediscovery their products need. And the stand-alone activation
// of a processor's deferred firmware.

#include <cstdint>

#include "command/bmic/bmic_device.h"
#include "command/scsi/scsi_command.h"
#include "common/list.h"
#include "common/shared_ptr.h"
#include "common/string.h"
#include "core/device/device.h"
#include "core/operation/capability.h"
#include "core/operation/device_operation.h"
#include "core/operation/filter.h"
#include "core/operation/operation_return.h"
#include "operations/write/firmware/sep_flash_tables.h"
#include "schema/adapter/host_bus_adapter.h"
#include "schema/controller/array_controller.h"
#include "schema/enclosure/enclosure_devices.h"
#include "schema/storage/storage_system.h"

namespace Operations {

class SEPFlashThreadable;

// "OPERATION_WRITE_FLASH_SEP_FIRMWARE": the image in ATTR_NAME_BUFFER_ADDRESS
// and ATTR_NAME_BUFFER_SIZE (a registered buffer).
class WriteFlashSEPFirmware : public Schema::VisitorArrayController,
                              public Schema::VisitorSEP,
                              public Schema::VisitorStorageSystem,
                              public Schema::VisitorHostBusAdapter,
                              public Core::DeviceOperation,
                              public Core::CapabilityPublisher {
public:
    using Core::DeviceOperation::Visit;
    WriteFlashSEPFirmware();
    Common::shared_ptr<Core::Capability> GetCapability(Common::shared_ptr<Core::Device> device) override;
    Common::string GetName() const override;
    std::int32_t GetKind() const override;

    Core::OperationReturn Visit(Schema::ArrayController& controller) override;
    Core::OperationReturn Visit(Schema::SEP& processor) override;
    Core::OperationReturn Visit(Schema::StorageSystem& storageSystem) override;
    Core::OperationReturn Visit(Schema::HostBusAdapter& adapter) override;

    // The reset sub-arguments under the target, for the dense-enclosure keys.
    static void AddSepResetArguments(Common::shared_ptr<Core::Capability> target, Common::string productKey);

private:
    Common::shared_ptr<Core::Filter> pFilterImpl() const override;
    Core::OperationReturn FlashSEPs(Core::Device& device, BMICDevice* bmic, SCSIDevice* scsi);
    bool FlashSEPsSerially(Common::list<SEPFlashThreadable*>& flashes, FlashProductTable& table,
                           const Common::string& productKey, SCSIDevice* scsi, bool reset, bool rescan);
};

// "OPERATION_WRITE_RESET_SEP": activates the firmware a 0xEF processor holds deferred.
class WriteResetSEP : public Schema::VisitorSEP, public Core::DeviceOperation {
public:
    using Core::DeviceOperation::Visit;
    WriteResetSEP();
    Common::string GetName() const override;
    std::int32_t GetKind() const override;
    Core::OperationReturn Visit(Schema::SEP& processor) override;

private:
    Common::shared_ptr<Core::Filter> pFilterImpl() const override;
};

} // namespace Operations

class WriteFlashSEPFirmwareFilter : public Core::Filter {
private:
    Core::FilterReturn pApplyImpl(Common::shared_ptr<Core::Device> device) override;
};

class WriteResetSEPFilter : public Core::Filter {
private:
    Core::FilterReturn pApplyImpl(Common::shared_ptr<Core::Device> device) override;
};
