#pragma once

// Attaches to a drive enclosure one drive cage per (bus, box) pair, with its
// inquiry identity, bay count, duplex location and drive map.

#include <cstdint>

#include "common/string.h"
#include "core/device/device.h"
#include "core/operation/device_operation.h"
#include "schema/enclosure/enclosure_devices.h"

namespace Operations {

class DiscoverDriveCage : public Core::DeviceOperation, public Schema::VisitorStorageEnclosure {
public:
    using Core::DeviceOperation::Visit;
    DiscoverDriveCage();
    Common::string GetName() const override;
    std::int32_t GetKind() const override;

    Core::OperationReturn Visit(Schema::StorageEnclosure& enclosure) override;
};

// The bay count and duplex location a cage without SAS features encodes in
// its 16-character product id.
void PublishCageProductFacts(Core::Device& cage, const unsigned char* product16);

} // namespace Operations
