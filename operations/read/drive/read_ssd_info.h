#pragma once

// The read of a solid-state drive's wear straight from the drive's own logs:
// the log pages of a SAS drive, or the general-purpose logs of a SATA drive
// (through the ATA pass-through behind an array controller, or as an ATA
// command on a plain adapter). It always succeeds and sends nothing to a
// drive that is not solid state.

#include <cstdint>

#include "common/shared_ptr.h"
#include "common/string.h"
#include "core/device/attribute_source.h"
#include "core/operation/device_operation.h"
#include "core/operation/filter.h"
#include "schema/drive/physical_drive.h"

namespace Operations {

class ReadSSDInfo : public Schema::VisitorPhysicalDrive,
                    public Schema::VisitorNonKestrelPhysicalDrive,
                    public Core::DeviceOperation,
                    public Core::PrivateAttributePublisher {
public:
    using Core::DeviceOperation::Visit;
    ReadSSDInfo();
    Common::string GetName() const override;
    std::int32_t GetKind() const override;

    Core::OperationReturn Visit(Schema::PhysicalDrive& drive) override;
    Core::OperationReturn Visit(Schema::NonKestrelPhysicalDrive& drive) override;

private:
    Common::shared_ptr<Core::Filter> pFilterImpl() const override;
};

} // namespace Operations
