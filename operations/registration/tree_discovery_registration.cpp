/*
 * Enters the discoveries that build the device tree and the associations that link devices across
 * it. The rows form paths: from the root to storage systems, on to arrays, logical drives and disk
 * extents, and from storage systems through enclosures and drive cages to physical drives. A
 * static object attaches the registration function to the discovery group, and the function then
 * enters the lists of all the types used here before the first row.
 */
#include "operations/registration/tree_discovery_registration.h"
#include "operations/registration/operation_row.h"

#include <new>

#include "core/device/mod_root.h"
#include "core/operation/operation_registration.h"
#include "core/operation/operation_registry.h"
#include "core/operation/registration.h"
#include "operations/association/association_operations.h"
#include "operations/discover/discover_array.h"
#include "operations/discover/discover_disk_extent.h"
#include "operations/discover/discover_drive_cage.h"
#include "operations/discover/discover_host_bus_adapter.h"
#include "operations/discover/discover_initiator.h"
#include "operations/discover/discover_logical_drive.h"
#include "operations/discover/discover_phy.h"
#include "operations/discover/discover_storage_enclosure.h"
#include "operations/discover/discover_storage_system.h"
#include "operations/discover/discover_physical_drive.h"
#include "schema/adapter/host_bus_adapter.h"
#include "schema/array/array.h"
#include "schema/array/mirror_group.h"
#include "schema/controller/array_controller.h"
#include "schema/drive/logical_drive.h"
#include "schema/drive/physical_drive.h"
#include "schema/enclosure/enclosure_devices.h"
#include "schema/storage/storage_system.h"

namespace Operations {

namespace {

// The compiler cannot check these strings against the schema types they are paired with below; a
// misspelt one would still build and enter its list and rows under another name.
const char* const kRoot = "ATTR_VALUE_TYPE_MOD_ROOT";
const char* const kStorageSystem = "ATTR_VALUE_TYPE_STORAGE_SYSTEM";
const char* const kController = "ATTR_VALUE_TYPE_ARRAY_CONTROLLER";
const char* const kArray = "ATTR_VALUE_TYPE_ARRAY";
const char* const kLogicalDrive = "ATTR_VALUE_TYPE_LOGICAL_DRIVE";
const char* const kPhysicalDrive = "ATTR_VALUE_TYPE_PHYSICAL_DRIVE";
const char* const kStorageEnclosure = "ATTR_VALUE_TYPE_STORAGE_ENCLOSURE";
const char* const kDriveCage = "ATTR_VALUE_TYPE_DRIVE_CAGE";
const char* const kMirrorGroup = "ATTR_VALUE_TYPE_MIRROR_GROUP";
const char* const kParityGroup = "ATTR_VALUE_TYPE_PARITY_GROUP";
const char* const kNonKestrelController = "ATTR_VALUE_TYPE_NON_KESTREL_CONTROLLER";
const char* const kExpander = "ATTR_VALUE_TYPE_EXPANDER";
const char* const kSep = "ATTR_VALUE_TYPE_SEP";

} // namespace

void RegisterTreeDiscoveryOperationClasses()
{
    // Keeps a second call from allocating another creator for every row.
    static bool registered = false;
    if (registered) {
        return;
    }
    registered = true;
    // Passes the address of the list that belongs to the schema type, so the string and the
    // template argument must name the same type in each of these calls.
    RegisterOperationRegistry(kRoot, &DeviceOperationRegistry<Schema::ModRoot>::List());
    RegisterOperationRegistry(kStorageSystem, &DeviceOperationRegistry<Schema::StorageSystem>::List());
    RegisterOperationRegistry(kController, &DeviceOperationRegistry<Schema::ArrayController>::List());
    RegisterOperationRegistry(kArray, &DeviceOperationRegistry<Schema::Array>::List());
    RegisterOperationRegistry(kLogicalDrive, &DeviceOperationRegistry<Schema::LogicalDrive>::List());
    RegisterOperationRegistry(kPhysicalDrive, &DeviceOperationRegistry<Schema::PhysicalDrive>::List());
    RegisterOperationRegistry(kStorageEnclosure, &DeviceOperationRegistry<Schema::StorageEnclosure>::List());
    RegisterOperationRegistry(kDriveCage, &DeviceOperationRegistry<Schema::DriveCage>::List());
    // Mirror groups, like parity groups and non-Kestrel controllers, have an association row but
    // no discovery row in this function; the association still needs the type's list.
    RegisterOperationRegistry(kMirrorGroup, &DeviceOperationRegistry<Schema::MirrorGroup>::List());
    RegisterOperationRegistry(kParityGroup, &DeviceOperationRegistry<Schema::ParityGroup>::List());
    RegisterOperationRegistry(kNonKestrelController, &DeviceOperationRegistry<Schema::NonKestrelController>::List());
    RegisterOperationRegistry(kExpander, &DeviceOperationRegistry<Schema::Expander>::List());
    RegisterOperationRegistry(kSep, &DeviceOperationRegistry<Schema::SEP>::List());

    // The root has two discoveries here, storage systems and host bus adapters; array controllers
    // are found through rows entered by the discovery registration.
    RegisterOperationRow<DiscoverStorageSystem>(kRoot);
    RegisterOperationRow<DiscoverHostBusAdapter>(kRoot);
    // Arrays can be reached from the storage system or directly from a controller, so the class is
    // entered once for each.
    RegisterOperationRow<DiscoverArray>(kStorageSystem);
    RegisterOperationRow<DiscoverArray>(kController);
    RegisterOperationRow<DiscoverInitiator>(kStorageSystem);
    RegisterOperationRow<DiscoverLogicalDrive>(kArray);
    RegisterOperationRow<DiscoverDiskExtent>(kLogicalDrive);
    RegisterOperationRow<DiscoverStorageEnclosure>(kStorageSystem);
    RegisterOperationRow<DiscoverStorageEnclosure>(kController);
    RegisterOperationRow<DiscoverDriveCage>(kStorageEnclosure);
    // Physical drives have three starting types: the storage system, a drive cage and a
    // controller. A drive may thus be looked for along more than one path.
    RegisterOperationRow<DiscoverPhysicalDrive>(kStorageSystem);
    RegisterOperationRow<DiscoverPhysicalDrive>(kDriveCage);
    RegisterOperationRow<DiscoverPhysicalDrive>(kController);
    // Phys are looked for from expanders, physical drives and SEPs, but have no rows of their own
    // as a starting type.
    RegisterOperationRow<DiscoverPhy>(kExpander);
    RegisterOperationRow<DiscoverPhy>(kPhysicalDrive);
    RegisterOperationRow<DiscoverPhy>(kSep);

    // From here on the rows are associations. Each is entered under the one type it is asked from,
    // not under both ends of the link.
    RegisterOperationRow<AssociationArrayControllerHostBusAdapter>(kController);
    RegisterOperationRow<AssociationArrayControllerLogicalDrive>(kController);
    RegisterOperationRow<AssociationArrayControllerPhysicalDrive>(kController);
    RegisterOperationRow<AssociationArrayPhysicalDrive>(kArray);
    RegisterOperationRow<AssociationLogicalDriveInitiator>(kLogicalDrive);
    RegisterOperationRow<AssociationMirrorGroupPhysicalDrive>(kMirrorGroup);
    RegisterOperationRow<AssociationParityGroupPhysicalDrive>(kParityGroup);
    RegisterOperationRow<AssociationPhysicalDrivePhysicalDrive>(kPhysicalDrive);
    RegisterOperationRow<AssociationStorageSystemInitiator>(kStorageSystem);
    RegisterOperationRow<AssociationStorageSystemPhysicalDrive>(kStorageSystem);
    // The one association entered for two types, as the controller on its far end may be an array
    // controller or a non-Kestrel one.
    RegisterOperationRow<AssociationHostBusAdapterPhysicalController>(kController);
    RegisterOperationRow<AssociationHostBusAdapterPhysicalController>(kNonKestrelController);
}

namespace {

// The attachment runs in the constructor, so it happens as the static object below is set up and
// needs no call from the program.
struct AttachTreeDiscovery {
    AttachTreeDiscovery() { AttachRegistrationRows(REGISTRATION_GROUP_DISCOVERY, &RegisterTreeDiscoveryOperationClasses); }
};

const AttachTreeDiscovery g_attach;

} // namespace

} // namespace Operations

// Nothing else refers to this object: a program keeps it by naming this
// symbol on its link line, as it does for the discovery group's own rows.
extern "C" {
// Without this earlier extern declaration the const below would be local to the file and a link
// line naming it would find no symbol.
extern const int zrn_tree_discovery_registration_anchor;
const int zrn_tree_discovery_registration_anchor = 1;
}
