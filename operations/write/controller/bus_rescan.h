#pragma once

// Whether the library asks controllers to rescan their buses: a process-wide
// switch read by the writes that change a controller's configuration, and
// the driver interface's own rescan switch. One write on the root sets both.

#include "common/shared_ptr.h"
#include "common/string.h"
#include "core/device/mod_root.h"
#include "core/operation/capability.h"
#include "core/operation/device_operation.h"

// The process-wide switch; on at start.
bool IsBusRescanEnabled();

// The driver interface's switch 1: on when it reads 1 or cannot be read.
bool IsDriverRescanSwitchOn();

namespace Operations {

class WriteBusRescanType : public Schema::VisitorModRoot, public Core::DeviceOperation, public Core::CapabilityPublisher {
public:
    using Core::DeviceOperation::Visit;
    WriteBusRescanType();
    Common::shared_ptr<Core::Capability> GetCapability(Common::shared_ptr<Core::Device> device) override;
    Common::string GetName() const override;
    std::int32_t GetKind() const override;
    Core::OperationReturn Visit(Schema::ModRoot& root) override;
};

} // namespace Operations
