#pragma once

// Finds the external boxes the server reaches through its Fibre Channel
// adapters and its own array controllers, one storage system per chassis
// serial number with one controller entry per path.

#include <cstdint>

#include "common/string.h"
#include "core/device/mod_root.h"
#include "core/operation/device_operation.h"
#include "schema/storage/storage_system.h"

namespace Operations {

class DiscoverStorageSystem : public Core::DeviceOperation, public Schema::VisitorModRoot {
public:
    using Core::DeviceOperation::Visit;
    DiscoverStorageSystem();
    Common::string GetName() const override;
    std::int32_t GetKind() const override;

    Core::OperationReturn Visit(Schema::ModRoot& root) override;
};

// Fills the map with one new storage system per reachable box; the caller
// owns them. Also the grouping a storage system refreshes its controllers by.
void FillStorageSystemMap(Schema::StorageSystemMap& boxes);

// Whether a controller in that mode and status serves requests.
bool IsControllerActive(std::uint8_t mode, std::uint8_t status);

} // namespace Operations
