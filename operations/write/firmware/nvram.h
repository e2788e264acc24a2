#pragma once

// The controller's small NVRAM devices, reached through its NVRAM pass-through
// command by I2C id: 4 for the device on the first bus, 5 for the second,
// offered only where the controller reports bays on that bus.

#include <cstdint>

#include "common/shared_ptr.h"
#include "common/string.h"
#include "core/device/device.h"
#include "core/operation/capability.h"
#include "core/operation/device_operation.h"
#include "core/operation/filter.h"
#include "core/operation/operation_return.h"
#include "schema/controller/array_controller.h"

namespace Operations {

// The pass-through command's parameter: the I2C id in bits 24-31, 1 in bits
// 16-23 for a write.
std::uint32_t NvramWord(std::uint8_t i2cId, bool write);

// "OPERATION_WRITE_FLASH_NVRAM": ATTR_NAME_BUFFER_ADDRESS and
// ATTR_NAME_BUFFER_SIZE name the image (at most 65,535 bytes, one command),
// ATTR_NAME_BMIC_I2C_ID the device.
class WriteFlashNVRAM : public Schema::VisitorArrayController,
                        public Core::DeviceOperation,
                        public Core::CapabilityPublisher {
public:
    using Core::DeviceOperation::Visit;
    WriteFlashNVRAM();
    Common::shared_ptr<Core::Capability> GetCapability(Common::shared_ptr<Core::Device> device) override;
    Common::string GetName() const override;
    std::int32_t GetKind() const override;
    Core::OperationReturn Visit(Schema::ArrayController& controller) override;

private:
    Common::shared_ptr<Core::Filter> pFilterImpl() const override;
};

// "OPERATION_READ_NVRAM": the 256 bytes of the device ATTR_NAME_BMIC_I2C_ID
// into the file ATTR_NAME_OUTPUT_FILE_NAME. A file that cannot be opened,
// written whole or closed fails the read.
class ReadNVRAM : public Schema::VisitorArrayController,
                  public Core::DeviceOperation,
                  public Core::CapabilityPublisher {
public:
    using Core::DeviceOperation::Visit;
    ReadNVRAM();
    Common::shared_ptr<Core::Capability> GetCapability(Common::shared_ptr<Core::Device> device) override;
    Common::string GetName() const override;
    std::int32_t GetKind() const override;
    Core::OperationReturn Visit(Schema::ArrayController& controller) override;

private:
    Common::shared_ptr<Core::Filter> pFilterImpl() const override;
};

} // namespace Operations

// Both operations' check: ports, controller status, firmware family, firmware
// version 0.02 or later, and an NVRAM device found by the capability's probe.
class NVRAMFilter : public Core::Filter {
public:
    explicit NVRAMFilter(Core::DeviceOperation* operation) : m_operation(operation) {}

private:
    Core::FilterReturn pApplyImpl(Common::shared_ptr<Core::Device> device) override;
    Core::DeviceOperation* m_operation;
};
