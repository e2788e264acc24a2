// The discover and read operations of the devices at the edge of the tree:
// locked-up, external, paired and non-Kestrel controllers, expanders, tape
// drives, redundancy groups, plain-adapter drives, the caching manager and
// its volumes, remote volumes, the identify-LED read, enclosure processors
// and the enclosures behind plain SAS adapters. They are declared
// here with the rest of the discovery group; the front end enables none of
// them.

#include "operations/registration/operation_row.h"

#include "core/device/mod_root.h"
#include "core/operation/operation_registration.h"
#include "core/operation/operation_registry.h"
#include "core/operation/registration.h"
#include "operations/discover/discover_caching_manager.h"
#include "operations/discover/discover_expander.h"
#include "operations/discover/discover_external_array_controller.h"
#include "operations/discover/discover_failed_array_controller.h"
#include "operations/discover/discover_non_kestrel_controller.h"
#include "operations/discover/discover_non_kestrel_physical_drive.h"
#include "operations/discover/discover_paired_controller.h"
#include "operations/discover/discover_redundancy_group.h"
#include "operations/discover/discover_remote_volume.h"
#include "operations/discover/discover_sep.h"
#include "operations/discover/discover_storage_enclosure.h"
#include "operations/discover/discover_tape_drive.h"
#include "operations/read/controller/read_bootable_status.h"
#include "operations/read/controller/read_device_led_info.h"
#include "schema/adapter/host_bus_adapter.h"
#include "schema/caching/caching_manager.h"
#include "schema/controller/array_controller.h"
#include "schema/drive/logical_drive.h"
#include "schema/enclosure/enclosure_devices.h"
#include "schema/storage/storage_system.h"

namespace Operations {

namespace {

// These names are the first half of each row's key. They are string literals, so the pointers stay
// valid for the whole run, however long the tables hold them.
const char* const kRoot = "ATTR_VALUE_TYPE_MOD_ROOT";
const char* const kController = "ATTR_VALUE_TYPE_ARRAY_CONTROLLER";
const char* const kLogicalDrive = "ATTR_VALUE_TYPE_LOGICAL_DRIVE";
const char* const kCachingManager = "ATTR_VALUE_TYPE_CACHING_MANAGER";
const char* const kDriveCage = "ATTR_VALUE_TYPE_DRIVE_CAGE";
const char* const kStorageSystem = "ATTR_VALUE_TYPE_STORAGE_SYSTEM";
const char* const kStorageEnclosure = "ATTR_VALUE_TYPE_STORAGE_ENCLOSURE";
const char* const kNonKestrelController = "ATTR_VALUE_TYPE_NON_KESTREL_CONTROLLER";
const char* const kHba = "ATTR_VALUE_TYPE_HBA";

// Local to this file, unlike the registration functions that have a header: the address passed on
// by AttachPeriphery is the way in from outside.
void RegisterPeripheryOperationClasses()
{
    static bool registered = false;
    if (registered) {
        return;
    }
    // Later calls return early, so a row whose creator could not be allocated is not tried again
    // by this function.
    registered = true;
    // Other functions of the discovery group enter some of these lists too. The language does not
    // fix the order in which static objects of different files are constructed, so this function
    // enters the list of each type it uses and does not count on another having run.
    RegisterOperationRegistry(kRoot, &DeviceOperationRegistry<Schema::ModRoot>::List());
    RegisterOperationRegistry(kController, &DeviceOperationRegistry<Schema::ArrayController>::List());
    RegisterOperationRegistry(kLogicalDrive, &DeviceOperationRegistry<Schema::LogicalDrive>::List());
    RegisterOperationRegistry(kCachingManager, &DeviceOperationRegistry<Schema::CachingManager>::List());
    RegisterOperationRegistry(kDriveCage, &DeviceOperationRegistry<Schema::DriveCage>::List());
    RegisterOperationRegistry(kStorageSystem, &DeviceOperationRegistry<Schema::StorageSystem>::List());
    RegisterOperationRegistry(kStorageEnclosure, &DeviceOperationRegistry<Schema::StorageEnclosure>::List());
    RegisterOperationRegistry(kNonKestrelController, &DeviceOperationRegistry<Schema::NonKestrelController>::List());
    RegisterOperationRegistry(kHba, &DeviceOperationRegistry<Schema::HostBusAdapter>::List());

    RegisterOperationRow<DiscoverFailedArrayController>(kRoot);
    RegisterOperationRow<DiscoverNonKestrelController>(kRoot);
    RegisterOperationRow<DiscoverCachingManager>(kRoot);
    // The three volume and CVA discoveries start from the caching manager, which the row above
    // finds from the root.
    RegisterOperationRow<DiscoverCachingManagerCacheVol>(kCachingManager);
    RegisterOperationRow<DiscoverCachingManagerDataVol>(kCachingManager);
    RegisterOperationRow<DiscoverCachingManagerCVA>(kCachingManager);
    RegisterOperationRow<DiscoverRemoteVolumes>(kController);
    RegisterOperationRow<DiscoverPairedController>(kController);
    // This row and the next are reads, not discoveries, but they are entered with this group and
    // so do not depend on the write or firmware group.
    RegisterOperationRow<ReadDeviceLEDInfo>(kController);
    RegisterOperationRow<ReadArrayControllerBootableStatus>(kController);
    // Both kinds of redundancy group are looked for from a logical drive. Their own types get no
    // list here, as no row in this function names them.
    RegisterOperationRow<DiscoverMirrorGroup>(kLogicalDrive);
    RegisterOperationRow<DiscoverParityGroup>(kLogicalDrive);
    // One class for three starting types gives three pairs, each with a creator of its own;
    // removing one row leaves the other two working.
    RegisterOperationRow<DiscoverTapeDrive>(kController);
    RegisterOperationRow<DiscoverTapeDrive>(kDriveCage);
    RegisterOperationRow<DiscoverTapeDrive>(kStorageSystem);
    RegisterOperationRow<DiscoverExpander>(kController);
    RegisterOperationRow<DiscoverExpander>(kStorageEnclosure);
    RegisterOperationRow<DiscoverExternalArrayController>(kController);
    // The non-Kestrel controllers found from the root are the starting point here, so their drives
    // have a discovery separate from that of ordinary physical drives.
    RegisterOperationRow<DiscoverNonKestrelPhysicalDrive>(kNonKestrelController);
    RegisterOperationRow<DiscoverSEP>(kController);
    RegisterOperationRow<DiscoverSEP>(kStorageEnclosure);
    // Covers the adapter case alone: the tree discovery registration enters the same class for
    // storage systems and controllers, so the three pairs are split over two files.
    RegisterOperationRow<DiscoverStorageEnclosure>(kHba);
}

// The constructor does the work as a side effect, since the struct holds no data; it passes on a
// function pointer and does not enter the rows itself.
struct AttachPeriphery {
    AttachPeriphery() { AttachRegistrationRows(REGISTRATION_GROUP_DISCOVERY, &RegisterPeripheryOperationClasses); }
};

const AttachPeriphery g_attach;

} // namespace

} // namespace Operations

// Nothing else refers to this object: a program keeps it by naming this
// symbol on its link line.
extern "C" {
// The C linkage keeps the symbol's name unmangled, so it can be written on a link line as it
// stands, and extern makes the const visible outside this file.
extern const int zrn_periphery_registration_anchor;
const int zrn_periphery_registration_anchor = 1;
}
