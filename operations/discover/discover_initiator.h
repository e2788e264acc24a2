#pragma once

// Attaches to a storage system one initiator for every host port its
// controller knows: from the access list, the server-name table, the
// logged-in lists, this server's own adapter ports and the host-mode table.

#include <cstdint>

#include "common/list.h"
#include "common/map.h"
#include "common/string.h"
#include "core/operation/device_operation.h"
#include "schema/storage/storage_system.h"

namespace Operations {

class DiscoverInitiator : public Core::DeviceOperation, public Schema::VisitorStorageSystem {
public:
    using Core::DeviceOperation::Visit;
    DiscoverInitiator();
    Common::string GetName() const override;
    std::int32_t GetKind() const override;

    Core::OperationReturn Visit(Schema::StorageSystem& storageSystem) override;

private:
    Common::shared_ptr<Core::Filter> pFilterImpl() const override;
};

typedef Common::list<Common::string> InitiatorIds;

// Learns the selective-storage-presentation state and rebuilds the box's
// access list; its identifiers are appended to the list.
bool ReadSelectiveStoragePresentation(Schema::StorageSystem& storageSystem, InitiatorIds& identifiers);

// Reads the host mode of every initiator the controller keeps attributes for.
bool ReadHostModes(Schema::StorageSystem& storageSystem, Common::map<Common::string, Common::string>& modes,
                   InitiatorIds& identifiers);

// The key of the probe that tells whether access control is on: eight
// characters, never the configured key.
Common::string InvalidProbeKey();

} // namespace Operations
