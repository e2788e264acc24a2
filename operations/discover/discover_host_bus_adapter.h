#pragma once

// Attaches to the root one host bus adapter for every adapter of the maker's
// SAS family and for every array controller, each named, placed on its bus
// and slot, and known by its SAS addresses or its access id.

#include <cstddef>
#include <cstdint>

#include "common/string.h"
#include "core/device/device.h"
#include "core/device/mod_root.h"
#include "core/operation/device_operation.h"

namespace Operations {

class DiscoverHostBusAdapter : public Core::DeviceOperation, public Schema::VisitorModRoot {
public:
    using Core::DeviceOperation::Visit;
    DiscoverHostBusAdapter();
    Common::string GetName() const override;
    std::int32_t GetKind() const override;

    Core::OperationReturn Visit(Schema::ModRoot& root) override;
};

Common::string GetHostBusAdapterMarketingName(Core::Device& device);
void PublishHostBusAdapterName(Core::Device& device);
void PublishPciLocation(Core::Device& device, std::uint32_t busType, std::uint16_t domain, std::uint8_t bus,
                        std::uint8_t deviceNumber, std::uint8_t function);
void PublishSlotLocation(Core::Device& device, std::uint32_t form, const std::uint16_t words[6]);
// Decimal and eight-digit hexadecimal id, then the slot suffix of the one model.
void PublishHostBusAdapterSubsystemId(Core::Device& device, std::uint32_t busType, std::uint32_t pciSubsystemId,
                                      std::uint32_t eisaId);
// Most significant byte first, "%02X" each.
Common::string UInt32ToHexString(std::uint32_t value);

// The SAS addresses of a subsystem-information answer of the given length:
// internal ports first, zero addresses skipped, only entries that lie inside
// the answer and inside the port tables.
Common::list<Core::AttributeValue> SasAddresses(const unsigned char* answer, std::size_t length);

} // namespace Operations
