#pragma once

// A physical drive's own firmware: the download of new microcode straight to
// the drive, and the controller's record of a deferred drive flash.

#include <cstdint>

#include "common/shared_ptr.h"
#include "common/string.h"
#include "core/device/device.h"
#include "core/operation/capability.h"
#include "core/operation/device_operation.h"
#include "core/operation/filter.h"
#include "core/operation/operation_return.h"
#include "schema/drive/physical_drive.h"

namespace Operations {

// "OPERATION_WRITE_FLASH_PHYSICAL_DRIVE": ATTR_NAME_BUFFER_ADDRESS and
// ATTR_NAME_BUFFER_SIZE name the image, ATTR_NAME_FLASH_TYPE the download:
// ATTR_VALUE_FLASH_TYPE_SCSI_WRITE_BUFFER, anything else the ATA one. An
// image the download cannot carry (above 16 MiB; for ATA not whole 512-byte
// blocks) is refused before anything is sent.
class WriteFlashPhysicalDrive : public Schema::VisitorPhysicalDrive,
                                public Core::DeviceOperation,
                                public Core::CapabilityPublisher {
public:
    using Core::DeviceOperation::Visit;
    WriteFlashPhysicalDrive();
    Common::shared_ptr<Core::Capability> GetCapability(Common::shared_ptr<Core::Device> device) override;
    Common::string GetName() const override;
    std::int32_t GetKind() const override;
    Core::OperationReturn Visit(Schema::PhysicalDrive& drive) override;

    static constexpr std::uint32_t kPieceSize = 32768;

private:
    Common::shared_ptr<Core::Filter> pFilterImpl() const override;
};

// "OPERATION_SENSE_DEFERRED_UPDATE_STATUS": copies the controller's 156-byte
// deferred-update record of the drive into the caller's registered buffer
// (ATTR_NAME_BUFFER_SIZE must be 156).
class SenseDeferredUpdate : public Schema::VisitorPhysicalDrive,
                            public Core::DeviceOperation,
                            public Core::CapabilityPublisher {
public:
    using Core::DeviceOperation::Visit;
    SenseDeferredUpdate();
    Common::shared_ptr<Core::Capability> GetCapability(Common::shared_ptr<Core::Device> device) override;
    Common::string GetName() const override;
    std::int32_t GetKind() const override;
    Core::OperationReturn Visit(Schema::PhysicalDrive& drive) override;

    static constexpr std::uint32_t kRecordSize = 156;

private:
    Common::shared_ptr<Core::Filter> pFilterImpl() const override;
};

} // namespace Operations

class WriteFlashPhysicalDriveFilter : public Core::Filter {
private:
    Core::FilterReturn pApplyImpl(Common::shared_ptr<Core::Device> device) override;
};

class SenseDeferredUpdateFilter : public Core::Filter {
private:
    Core::FilterReturn pApplyImpl(Common::shared_ptr<Core::Device> device) override;
};
