/*
 * Enters a small set of operations for the root, storage system and array controller types.
 * Constructing g_attach hands the registration function to the discovery group, and calling that
 * function enters the operation list of each type, then a creator for each pair of type and
 * operation.
 */
#include "operations/registration/discovery_registration.h"
#include "operations/registration/operation_row.h"

#include "core/device/mod_root.h"
#include "core/operation/operation_registration.h"
#include "core/operation/operation_registry.h"
#include "core/operation/registration.h"
#include "operations/discover/discover_array_controller.h"
#include "operations/write/controller/allowed_controller_discovery.h"
#include "operations/write/controller/bus_rescan.h"
#include "operations/write/controller/capability_mask.h"
#include "operations/write/controller/storage_reenumerate.h"
#include "schema/controller/array_controller.h"
#include "schema/storage/storage_system.h"

namespace Operations {

namespace {

const char* const kRoot = "ATTR_VALUE_TYPE_MOD_ROOT";
const char* const kStorageSystem = "ATTR_VALUE_TYPE_STORAGE_SYSTEM";
const char* const kController = "ATTR_VALUE_TYPE_ARRAY_CONTROLLER";

} // namespace

void RegisterDiscoveryOperationClasses()
{
    static bool registered = false;
    if (registered) {
        return;
    }
    // Set before the rows, so a call that came back here while they are being entered would return
    // at once.
    registered = true;
    RegisterOperationRegistry(kRoot, &DeviceOperationRegistry<Schema::ModRoot>::List());
    RegisterOperationRegistry(kStorageSystem, &DeviceOperationRegistry<Schema::StorageSystem>::List());
    RegisterOperationRegistry(kController, &DeviceOperationRegistry<Schema::ArrayController>::List());

    RegisterOperationRow<DiscoverArrayController>(kRoot);
    RegisterOperationRow<WriteAllowedControllerDiscovery>(kRoot);
    // Although a write by name, this class comes with the discovery group and needs no call of the
    // write group.
    RegisterOperationRow<WriteBusRescanType>(kRoot);
    RegisterOperationRow<WriteSetCapabilityMask>(kRoot);
    RegisterOperationRow<WriteStorageReenumerate>(kController);
    // The same class as for the root, under a second type: two pairs, each with its own creator.
    RegisterOperationRow<DiscoverArrayController>(kStorageSystem);
    RegisterOperationRow<WriteStorageReenumerate>(kStorageSystem);
}

namespace {

struct AttachToDiscoveryGroup {
    AttachToDiscoveryGroup() { AttachRegistrationRows(REGISTRATION_GROUP_DISCOVERY, &RegisterDiscoveryOperationClasses); }
};

const AttachToDiscoveryGroup g_attach;

} // namespace

} // namespace Operations

// Named on the link line of every program that links the operations, so this
// object and its attachment are never left out.
extern "C" {
// A const at namespace scope is local to its file unless first declared extern, so the link line
// depends on this declaration.
extern const int zrn_operations_registration_anchor;
const int zrn_operations_registration_anchor = 1;
}
