#pragma once

// The tape drives of an array controller, an external box or one of the
// maker's drive cages: the devices of the controller's non-disk map that
// answer the special inquiry as tape (or, in the boot mode that makes them
// look like an optical drive, as CD-ROM). A tape in a cage bay hangs below
// the cage, every other one below the controller or box.

#include <cstdint>

#include "common/string.h"
#include "core/operation/device_operation.h"
#include "schema/controller/array_controller.h"
#include "schema/enclosure/enclosure_devices.h"
#include "schema/storage/storage_system.h"

namespace Operations {

class DiscoverTapeDrive : public Core::DeviceOperation,
                          public Schema::VisitorArrayController,
                          public Schema::VisitorDriveCage,
                          public Schema::VisitorStorageSystem {
public:
    using Core::DeviceOperation::Visit;
    DiscoverTapeDrive();
    Common::string GetName() const override;
    std::int32_t GetKind() const override;

    Core::OperationReturn Visit(Schema::ArrayController& controller) override;
    Core::OperationReturn Visit(Schema::DriveCage& cage) override;
    Core::OperationReturn Visit(Schema::StorageSystem& storageSystem) override;

private:
    Common::shared_ptr<Core::Filter> pFilterImpl() const override;
};

// The boot-mode value of a special-inquiry answer (802 bytes).
Common::string TapeBootModeValue(const unsigned char* inquiry);

} // namespace Operations
