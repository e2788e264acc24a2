#pragma once

// Attaches below the root one device per storage controller that is not a
// Kestrel array controller (plain SAS, SATA and SCSI adapters), as the
// non-Kestrel back end lists them; USB storage adapters are left out.

#include <cstdint>

#include "common/string.h"
#include "core/device/mod_root.h"
#include "core/operation/device_operation.h"
#include "driver/api/dexmo_api.h"
#include "driver/api/dexmo_types.h"

namespace Operations {

class DiscoverNonKestrelController : public Schema::VisitorModRoot, public Core::DeviceOperation {
public:
    using Core::DeviceOperation::Visit;
    DiscoverNonKestrelController();
    Common::string GetName() const override;
    std::int32_t GetKind() const override;

    Core::OperationReturn Visit(Schema::ModRoot& root) override;
};

// The controller's identifier within the root: its PCI location as six
// hexadecimal digits, or the low half of its handle when it has none.
Common::string NonKestrelControllerKey(const _DEXMO_NONKL_HOST_DEVICE_INFO& record, DexmoHandle handle);

} // namespace Operations
