#pragma once

// Writing a new firmware image into an array controller. The image stays
// opaque here: the caller holds it in a registered buffer (buffer_registry.h)
// and the controller decides whether it takes it.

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

// "OPERATION_WRITE_FLASH_ARRAY_CONTROLLER_FIRMWARE": ATTR_NAME_BUFFER_ADDRESS
// and ATTR_NAME_BUFFER_SIZE name the image, ATTR_NAME_TOFU =
// ATTR_VALUE_TOFU_ENABLE selects flash mode 2 (else 0). Background activity
// is paused around the download and always resumed once paused.
class WriteFlashArrayControllerFirmware : public Schema::VisitorArrayController,
                                          public Core::DeviceOperation,
                                          public Core::CapabilityPublisher {
public:
    using Core::DeviceOperation::Visit;
    WriteFlashArrayControllerFirmware();
    Common::shared_ptr<Core::Capability> GetCapability(Common::shared_ptr<Core::Device> device) override;
    Common::string GetName() const override;
    std::int32_t GetKind() const override;
    Core::OperationReturn Visit(Schema::ArrayController& controller) override;

    // The chunk index and count are 16-bit: 65,535 chunks of 16 KB at most.
    static constexpr std::uint32_t kChunkSize = 16384;
    static constexpr std::uint64_t kLargestImage = 65535ull * kChunkSize;

    // The collect command's parameter for chunk i of n (both from 1).
    static std::uint32_t ChunkWord(std::uint16_t i, std::uint16_t n);

private:
    Common::shared_ptr<Core::Filter> pFilterImpl() const override;
};

} // namespace Operations

class WriteFlashArrayControllerFirmwareFilter : public Core::Filter {
private:
    Core::FilterReturn pApplyImpl(Common::shared_ptr<Core::Device> device) override;
};
