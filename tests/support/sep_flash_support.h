#pragma once

// What the enclosure-processor flash tests share beside the periphery
// fixture: the firmware operations registered with the discovery ones (a
// processor's refusal of an image read as a flash error), a flash performed
// with a registered image, and the devices of one type in a subtree.

#include <cstdint>
#include <string>
#include <vector>

#include "command/bmic/scsi_status.h"
#include "core/operation/buffer_registry.h"
#include "core/operation/operation_registration.h"
#include "tests/operations/operations_test_support.h"

namespace TestSupport {

inline void RegisterSepFlashOperations()
{
    RegisterFirmwareOperations();
    SCSIStatus::addStatusMapping(SCSIStatus::kAnyCommandStatus, 2, 5, 0x2C, SCSIStatus::kAnyByte,
                                 "ATTR_VALUE_STATUS_DEVICE_FLASH_ERROR");
}

// Performs the flash with `image` registered as the caller's buffer.
template <class Operation>
Core::OperationReturn Flash(const Common::shared_ptr<Core::Device>& device,
                                     const std::vector<std::uint8_t>& image, OperationsTest::Arguments arguments)
{
    const Core::RegisteredBuffer registered(image.data(), image.size());
    arguments.push_back({"ATTR_NAME_BUFFER_ADDRESS", std::to_string(reinterpret_cast<std::uintptr_t>(image.data()))});
    arguments.push_back({"ATTR_NAME_BUFFER_SIZE", std::to_string(image.size())});
    return OperationsTest::Perform<Operation>(device, arguments);
}

// Why the device does not offer the operation: its unavailable record's
// reason ("offered" when it is offered, "not listed" without a record).
inline std::string UnavailableReason(const Common::shared_ptr<Core::Device>& device, const char* operation)
{
    device->OperationsBegin();
    if (device->HasOperation(operation)) {
        return "offered";
    }
    const Common::shared_ptr<Core::AttributeSource> record = device->GetUnavailableOperation(operation);
    return record ? OperationsTest::text(record->GetAttributeString("ATTR_NAME_UNAVAILABLE_REASON")) : "not listed";
}

// The device and its descendants of this type, depth first.
inline std::vector<Common::shared_ptr<Core::Device>> OfType(const Common::shared_ptr<Core::Device>& device,
                                                            const std::string& type)
{
    std::vector<Common::shared_ptr<Core::Device>> found;
    if (!device) {
        return found;
    }
    if (OperationsTest::Attr(device, "ATTR_NAME_TYPE") == type) {
        found.push_back(device);
    }
    for (const auto& child : OperationsTest::Children(device)) {
        for (const auto& below : OfType(child, type)) {
            found.push_back(below);
        }
    }
    return found;
}

}  // namespace TestSupport
