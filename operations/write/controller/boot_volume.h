#pragma once

// The controller's primary and secondary boot volumes: the 16-byte volume
// identifiers its parameter block holds. Offered only in offline mode.

#include <cstdint>

#include "command/bmic/bmic_device.h"
#include "common/shared_ptr.h"
#include "common/string.h"
#include "core/device/device.h"
#include "core/operation/capability.h"
#include "core/operation/device_operation.h"
#include "core/operation/filter.h"
#include "core/operation/operation_return.h"
#include "schema/controller/array_controller.h"
#include "schema/storage/storage_system.h"

namespace Operations {

// "OPERATION_WRITE_SET_BOOT_VOLUME": ATTR_NAME_UNIQUE_ID with
// ATTR_NAME_BOOT_VOLUME_PRECEDENCE, or ATTR_NAME_BOOT_VOLUME_PRIMARY and
// ATTR_NAME_BOOT_VOLUME_SECONDARY, each a volume identifier in hexadecimal.
class WriteSetBootVolume : public Schema::VisitorArrayController,
                           public Schema::VisitorStorageSystem,
                           public Core::DeviceOperation,
                           public Core::CapabilityPublisher {
public:
    using Core::DeviceOperation::Visit;
    WriteSetBootVolume();
    Common::shared_ptr<Core::Capability> GetCapability(Common::shared_ptr<Core::Device> device) override;
    Common::string GetName() const override;
    std::int32_t GetKind() const override;
    Core::OperationReturn Visit(Schema::ArrayController& device) override;
    Core::OperationReturn Visit(Schema::StorageSystem& device) override;

    // A volume whose status rules it out as a boot volume is not eligible.
    static bool IsEligibleVolume(const Core::Device& volume);
    // The location classes and the candidate volumes under them; `current`
    // marks the present boot volume.
    static Common::shared_ptr<Core::Capability> BuildVolumeCapability(Common::shared_ptr<Core::Device> device,
                                                                      const Common::string& current);

private:
    Common::shared_ptr<Core::Filter> pFilterImpl() const override;
    Core::OperationReturn SetBootVolume(BMICDevice& bmic);
};

} // namespace Operations

class WriteSetBootVolumeFilter : public Core::Filter {
private:
    Core::FilterReturn pApplyImpl(Common::shared_ptr<Core::Device> device) override;
};
