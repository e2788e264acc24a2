#pragma once

// The two images a controller takes with its module flash command (0x6C):
// its flash-backed write-cache module's firmware, and the firmware of the
// intelligent carrier of one of its drives. Each goes in one command of at
// most 65,535 bytes.

#include <cstdint>

#include "common/shared_ptr.h"
#include "common/string.h"
#include "core/device/device.h"
#include "core/operation/capability.h"
#include "core/operation/device_operation.h"
#include "core/operation/filter.h"
#include "core/operation/operation_return.h"
#include "schema/controller/array_controller.h"
#include "schema/drive/physical_drive.h"

namespace Operations {

// The module flash's parameter and addressing byte for a drive's carrier.
std::uint32_t CarrierWord(std::uint16_t deviceNumber);
std::uint8_t CarrierAddressingByte(std::uint16_t deviceNumber);

// "OPERATION_WRITE_FLASH_FBWC": ATTR_NAME_BUFFER_ADDRESS and
// ATTR_NAME_BUFFER_SIZE name the cache module's image.
class WriteFlashFBWC : public Schema::VisitorArrayController,
                       public Core::DeviceOperation,
                       public Core::CapabilityPublisher {
public:
    using Core::DeviceOperation::Visit;
    WriteFlashFBWC();
    Common::shared_ptr<Core::Capability> GetCapability(Common::shared_ptr<Core::Device> device) override;
    Common::string GetName() const override;
    std::int32_t GetKind() const override;
    Core::OperationReturn Visit(Schema::ArrayController& controller) override;

private:
    Common::shared_ptr<Core::Filter> pFilterImpl() const override;
};

// "OPERATION_WRITE_FLASH_DRIVE_FENNOLT": the carrier image of the visited
// drive, sent to the first array controller of the drive's storage domain.
// Without one the operation is not applicable and nothing is sent.
class WriteFlashDriveFennolt : public Schema::VisitorPhysicalDrive,
                               public Core::DeviceOperation,
                               public Core::CapabilityPublisher {
public:
    using Core::DeviceOperation::Visit;
    WriteFlashDriveFennolt();
    Common::shared_ptr<Core::Capability> GetCapability(Common::shared_ptr<Core::Device> device) override;
    Common::string GetName() const override;
    std::int32_t GetKind() const override;
    Core::OperationReturn Visit(Schema::PhysicalDrive& drive) override;

private:
    Common::shared_ptr<Core::Filter> pFilterImpl() const override;
};

// The capability of the image flashes: the firmware file, its one empty
// default instance.
Common::shared_ptr<Core::Capability> FirmwareFileCapability();

} // namespace Operations

class WriteFlashFBWCFilter : public Core::Filter {
private:
    Core::FilterReturn pApplyImpl(Common::shared_ptr<Core::Device> device) override;
};

class WriteFlashDriveFennoltFilter : public Core::Filter {
private:
    Core::FilterReturn pApplyImpl(Common::shared_ptr<Core::Device> device) override;
};
