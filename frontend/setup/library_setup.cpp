/*
 * Prepares the storage library for a run: it registers a minimal or a full set of operations,
 * enables them per device type from fixed tables, and creates the root of the device tree.
 * setUpLibrary drives the sequence: registration, the check for refused registrations, root
 * creation, then the limit on controller discovery. File-level flags make each registration happen
 * once per process, while the root can be released and created again. The root and the offline
 * setting live in one shared globals object. Nothing here takes a lock, so set-up and release must
 * not overlap.
 */
#include "frontend/setup/library_setup.h"

#include <string>

#include "command/bmic/scsi_status.h"
#include "core/device/device_event.h"
#include "core/device/mod_root.h"
#include "core/operation/operation_registration.h"
#include "core/operation/registration.h"
#include "dictionary/structure_dictionary.h"
#include "frontend/setup/controller_restriction.h"
#include "schema/cache/cache_operations.h"

namespace {

// The device types the tables below refer to. Each pair enables one operation for one type, so an
// operation that several types need is listed once for each.
const char* const MOD_ROOT = "ATTR_VALUE_TYPE_MOD_ROOT";
const char* const STORAGE_SYSTEM = "ATTR_VALUE_TYPE_STORAGE_SYSTEM";
const char* const STORAGE_ENCLOSURE = "ATTR_VALUE_TYPE_STORAGE_ENCLOSURE";
const char* const DRIVE_CAGE = "ATTR_VALUE_TYPE_DRIVE_CAGE";
const char* const ARRAY_CONTROLLER = "ATTR_VALUE_TYPE_ARRAY_CONTROLLER";
const char* const LOGICAL_DRIVE = "ATTR_VALUE_TYPE_LOGICAL_DRIVE";
const char* const ARRAY = "ATTR_VALUE_TYPE_ARRAY";
const char* const PHYSICAL_DRIVE = "ATTR_VALUE_TYPE_PHYSICAL_DRIVE";
const char* const INITIATOR = "ATTR_VALUE_TYPE_INITIATOR";

// In enabling order.
const OperationPair MINIMAL_PAIRS[] = {
    {MOD_ROOT, "OPERATION_WRITE_CACHE_SETTINGS"},
    {STORAGE_SYSTEM, "OPERATION_WRITE_CACHE_SETTINGS"},
    {ARRAY_CONTROLLER, "OPERATION_WRITE_CACHE_SETTINGS"},
    {MOD_ROOT, "OPERATION_DISCOVER_ARRAY_CONTROLLERS"},
    {MOD_ROOT, "OPERATION_WRITE_ALLOWED_CONTROLLER_DISCOVERY"},
    {MOD_ROOT, "OPERATION_DISCOVER_STORAGE_SYSTEMS"},
    {MOD_ROOT, "OPERATION_WRITE_SET_CAPABILITY_MASK"},
    {STORAGE_SYSTEM, "OPERATION_READ_STORAGE_SYSTEM_INFO"},
    {STORAGE_SYSTEM, "OPERATION_DISCOVER_ARRAY_CONTROLLERS"},
    {STORAGE_SYSTEM, "OPERATION_READ_STORAGE_SYSTEM_PRESENTATION"},
    {ARRAY_CONTROLLER, "OPERATION_READ_ARRAY_CONTROLLER_INFO"},
    {ARRAY_CONTROLLER, "OPERATION_READ_ARRAY_CONTROLLER_PRESENTATION"},
};

// Group by group; within a group the order of a type's operation list. The
// cache-settings pairs are absent on purpose: a capture never enables them.
const OperationPair FULL_PAIRS[] = {
    {MOD_ROOT, "OPERATION_DISCOVER_HOST_BUS_ADAPTERS"},
    {MOD_ROOT, "OPERATION_DISCOVER_ARRAY_CONTROLLERS"},
    {MOD_ROOT, "OPERATION_WRITE_ALLOWED_CONTROLLER_DISCOVERY"},
    {MOD_ROOT, "OPERATION_DISCOVER_STORAGE_SYSTEMS"},
    {MOD_ROOT, "OPERATION_WRITE_SET_CAPABILITY_MASK"},

    {STORAGE_SYSTEM, "OPERATION_READ_STORAGE_SYSTEM_INFO"},
    {STORAGE_SYSTEM, "OPERATION_DISCOVER_STORAGE_ENCLOSURES"},
    {STORAGE_SYSTEM, "OPERATION_DISCOVER_ARRAY_CONTROLLERS"},
    {STORAGE_SYSTEM, "OPERATION_DISCOVER_ARRAYS"},
    {STORAGE_SYSTEM, "OPERATION_ASSOCIATION_STORAGE_SYSTEM_PHYSICAL_DRIVE"},
    {STORAGE_SYSTEM, "OPERATION_DISCOVER_PHYSICAL_DRIVES"},
    {STORAGE_SYSTEM, "OPERATION_DISCOVER_INITIATORS"},
    {STORAGE_SYSTEM, "OPERATION_ASSOCIATION_STORAGE_SYSTEM_INITIATOR"},
    {STORAGE_SYSTEM, "OPERATION_WRITE_CREATE_INITIATOR"},
    {STORAGE_SYSTEM, "OPERATION_WRITE_LOCK_STORAGE_SYSTEM"},
    {STORAGE_SYSTEM, "OPERATION_WRITE_MANAGE_BOX_NAME"},
    {STORAGE_SYSTEM, "OPERATION_WRITE_MANAGE_SSP_ACL"},
    {STORAGE_SYSTEM, "OPERATION_WRITE_MANAGE_SSP_STATE"},
    {STORAGE_SYSTEM, "OPERATION_WRITE_MANAGE_CONTROLLER_PARAMETERS"},
    {STORAGE_SYSTEM, "OPERATION_WRITE_UNLOCK_STORAGE_SYSTEM"},
    {STORAGE_SYSTEM, "OPERATION_WRITE_SET_ASYMMETRICAL_ACTIVE_ACTIVE_SUBMODE"},
    {STORAGE_SYSTEM, "OPERATION_WRITE_CLEAR_CONFIGURATION"},
    {STORAGE_SYSTEM, "OPERATION_WRITE_CREATE_ARRAY"},
    {STORAGE_SYSTEM, "OPERATION_WRITE_MANAGE_ARRAY_ACCELERATOR"},
    {STORAGE_SYSTEM, "OPERATION_WRITE_CONFIGURE_UNASSIGNED_PHYSICAL_DRIVE"},
    {STORAGE_SYSTEM, "OPERATION_WRITE_REENUMERATE"},
    {STORAGE_SYSTEM, "OPERATION_READ_STORAGE_SYSTEM_PRESENTATION"},

    {STORAGE_ENCLOSURE, "OPERATION_DISCOVER_DRIVE_CAGES"},
    {STORAGE_ENCLOSURE, "OPERATION_WRITE_SET_STORAGE_ENCLOSURE_SERIAL_NUMBER"},

    {DRIVE_CAGE, "OPERATION_DISCOVER_PHYSICAL_DRIVES"},

    {ARRAY_CONTROLLER, "OPERATION_READ_ARRAY_CONTROLLER_INFO"},
    {ARRAY_CONTROLLER, "OPERATION_DISCOVER_STORAGE_ENCLOSURES"},
    {ARRAY_CONTROLLER, "OPERATION_DISCOVER_ARRAYS"},
    {ARRAY_CONTROLLER, "OPERATION_DISCOVER_PHYSICAL_DRIVES"},
    {ARRAY_CONTROLLER, "OPERATION_ASSOCIATION_ARRAY_CONTROLLER_HOST_BUS_ADAPTER"},
    {ARRAY_CONTROLLER, "OPERATION_WRITE_CREATE_CACHING_ARRAY"},
    {ARRAY_CONTROLLER, "OPERATION_WRITE_SET_BOOT_VOLUME"},
    {ARRAY_CONTROLLER, "OPERATION_WRITE_SET_ENCRYPTION_LOGIN"},
    {ARRAY_CONTROLLER, "OPERATION_WRITE_SET_ENCRYPTION_MODE"},
    {ARRAY_CONTROLLER, "OPERATION_WRITE_SET_ENCRYPTION_RETURN_TO_FACTORY_MODE"},
    {ARRAY_CONTROLLER, "OPERATION_WRITE_SET_ENCRYPTION_BOOT_PASSWORD"},
    {ARRAY_CONTROLLER, "OPERATION_WRITE_SET_ENCRYPTION_BOOT_PASSWORD_STATE"},
    {ARRAY_CONTROLLER, "OPERATION_WRITE_SET_ENCRYPTION_BOOT_PASSWORD_REMOVE"},
    {ARRAY_CONTROLLER, "OPERATION_WRITE_SET_ENCRYPTION_KEK"},
    {ARRAY_CONTROLLER, "OPERATION_WRITE_SET_ENCRYPTION_FIRMWARE_LOCK"},
    {ARRAY_CONTROLLER, "OPERATION_WRITE_SET_ENCRYPTION_REKEY"},
    {ARRAY_CONTROLLER, "OPERATION_WRITE_SET_ENCRYPTION_PASSWORDS"},
    {ARRAY_CONTROLLER, "OPERATION_WRITE_SET_ENCRYPTION_RECOVERY_PARAMS"},
    {ARRAY_CONTROLLER, "OPERATION_WRITE_CLEAR_CONFIGURATION"},
    {ARRAY_CONTROLLER, "OPERATION_WRITE_CREATE_ARRAY"},
    {ARRAY_CONTROLLER, "OPERATION_WRITE_CREATE_ARRAY_AND_RAID0"},
    {ARRAY_CONTROLLER, "OPERATION_WRITE_MANAGE_ARRAY_ACCELERATOR"},
    {ARRAY_CONTROLLER, "OPERATION_WRITE_MANAGE_CONTROLLER_PARAMETERS"},
    {ARRAY_CONTROLLER, "OPERATION_WRITE_CONFIGURE_UNASSIGNED_PHYSICAL_DRIVE"},
    {ARRAY_CONTROLLER, "OPERATION_WRITE_AUTO_CONFIGURE_STORAGE"},
    {ARRAY_CONTROLLER, "OPERATION_WRITE_FLUSH_DISABLE_CACHE"},
    {ARRAY_CONTROLLER, "OPERATION_WRITE_SET_SPARE_MODE"},
    {ARRAY_CONTROLLER, "OPERATION_ASSOCIATION_ARRAY_CONTROLLER_PHYSICAL_DRIVE"},
    {ARRAY_CONTROLLER, "OPERATION_ASSOCIATION_ARRAY_CONTROLLER_LOGICAL_DRIVE"},
    {ARRAY_CONTROLLER, "OPERATION_WRITE_MANAGE_ADVANCED_CONTROLLER_PARAMETERS"},
    {ARRAY_CONTROLLER, "OPERATION_WRITE_FLASH_ARRAY_CONTROLLER_FIRMWARE"},
    {ARRAY_CONTROLLER, "OPERATION_WRITE_DISABLE_OTHER_CONTROLLER"},
    {ARRAY_CONTROLLER, "OPERATION_WRITE_REENUMERATE"},
    {ARRAY_CONTROLLER, "OPERATION_READ_ARRAY_CONTROLLER_PRESENTATION"},

    {LOGICAL_DRIVE, "OPERATION_WRITE_SET_ENCRYPTION_ENCODE"},
    {LOGICAL_DRIVE, "OPERATION_WRITE_SET_ENCRYPTION_CRYPTO_ERASE"},
    {LOGICAL_DRIVE, "OPERATION_READ_LOGICAL_DRIVE_INFO"},
    {LOGICAL_DRIVE, "OPERATION_READ_EXPAND_REBUILD_INFO"},
    {LOGICAL_DRIVE, "OPERATION_ASSOCIATION_LOGICAL_DRIVE_INITIATOR"},
    {LOGICAL_DRIVE, "OPERATION_DISCOVER_DISK_EXTENTS"},
    {LOGICAL_DRIVE, "OPERATION_WRITE_SET_ENCRYPTION_REKEY"},
    {LOGICAL_DRIVE, "OPERATION_WRITE_MANAGE_SSP_ACL"},
    {LOGICAL_DRIVE, "OPERATION_WRITE_REORDER_LOGICAL_DRIVE"},
    {LOGICAL_DRIVE, "OPERATION_WRITE_SET_PREFERRED_PATH"},
    {LOGICAL_DRIVE, "OPERATION_WRITE_MODIFY_SSD_CACHING_PARAMETERS"},
    {LOGICAL_DRIVE, "OPERATION_WRITE_DELETE_LOGICAL_DRIVE"},
    {LOGICAL_DRIVE, "OPERATION_WRITE_EXTEND_LOGICAL_DRIVE"},
    {LOGICAL_DRIVE, "OPERATION_WRITE_MIGRATE_LOGICAL_DRIVE"},
    {LOGICAL_DRIVE, "OPERATION_WRITE_REENABLE_LOGICAL_DRIVE"},
    {LOGICAL_DRIVE, "OPERATION_WRITE_SET_LOGICAL_DRIVE_NAME"},
    {LOGICAL_DRIVE, "OPERATION_WRITE_CREATE_CACHING_LOGICAL_DRIVE"},

    {ARRAY, "OPERATION_READ_ARRAY_INFO"},
    {ARRAY, "OPERATION_DISCOVER_LOGICAL_DRIVES"},
    {ARRAY, "OPERATION_ASSOCIATION_ARRAY_PHYSICAL_DRIVE"},
    {ARRAY, "OPERATION_WRITE_CREATE_LOGICAL_DRIVE"},
    {ARRAY, "OPERATION_WRITE_DELETE_ARRAY"},
    {ARRAY, "OPERATION_WRITE_EXPAND_ARRAY"},
    {ARRAY, "OPERATION_WRITE_SHRINK_ARRAY"},
    {ARRAY, "OPERATION_WRITE_MOVE_ARRAY"},
    {ARRAY, "OPERATION_WRITE_MANAGE_SPARE_DRIVE"},
    {ARRAY, "OPERATION_WRITE_CONFIGURE_UNUSED_SPACE"},
    {ARRAY, "OPERATION_WRITE_SPLIT_ARRAY"},
    {ARRAY, "OPERATION_WRITE_JOIN_ARRAY"},
    {ARRAY, "OPERATION_WRITE_MANAGE_SPLIT_MIRROR_BACKUP"},
    {ARRAY, "OPERATION_WRITE_CREATE_SPLIT_MIRROR_BACKUP"},
    {ARRAY, "OPERATION_WRITE_CREATE_CACHING_LOGICAL_DRIVE"},
    {ARRAY, "OPERATION_WRITE_MANAGE_LOGICAL_DRIVE_ACCELERATION"},
    {ARRAY, "OPERATION_READ_ARRAY_PRESENTATION"},

    {PHYSICAL_DRIVE, "OPERATION_READ_PHYSICAL_DRIVE_INFO"},
    {PHYSICAL_DRIVE, "OPERATION_DISCOVER_PHYS"},

    {INITIATOR, "OPERATION_WRITE_MANAGE_CONNECTION_NAME"},
    {INITIATOR, "OPERATION_WRITE_MANAGE_HOST_MODE"},
};

// The two registration flags are not cleared again in this code; g_rootCreated is, by
// releaseScriptingRoot. The sets have separate flags, so asking for the minimal and later for the
// full set runs both registrations.
bool g_minimalSetRegistered = false;
bool g_fullSetRegistered = false;
bool g_rootCreated = false;

// The outcomes the library names beyond the command layer's own rows, so
// that a failed command publishes why it failed. The invalid-field rows and
// the driver codes come with the first registration, minimal or full.
void appendStatusMappings()
{
    // Both registrations call this, so the static flag keeps the rows from being added twice when
    // one process uses both sets.
    static bool appended = false;
    if (appended) {
        return;
    }
    appended = true;
    const std::uint16_t anyStatus = SCSIStatus::kAnyCommandStatus;
    const std::uint8_t any = SCSIStatus::kAnyByte;
    // In SCSI terms this is a check condition (2) with sense key illegal request (5). The
    // additional sense code picks the name, 0x24 for the command block and 0x26 for the parameter
    // list, and the qualifier may be anything.
    SCSIStatus::addStatusMapping(anyStatus, 2, 5, 0x24, any, "ATTR_VALUE_STATUS_INVALID_FIELD_IN_CDB");
    SCSIStatus::addStatusMapping(anyStatus, 2, 5, 0x26, any, "ATTR_VALUE_STATUS_INVALID_FIELD_IN_PARAMETER_LIST");
    // These rows are keyed by the driver's own code instead of SCSI sense data, so they go through
    // a separate table call.
    SCSIStatus::addDriverCodeMapping(0x8000000D, "ATTR_VALUE_STATUS_LOW_LEVEL_BUFFER_OVERRUN");
    SCSIStatus::addDriverCodeMapping(0x8000000C, "ATTR_VALUE_STATUS_LOW_LEVEL_BUFFER_UNDERRUN");
}

// Comes with the firmware operations.
void appendFirmwareStatusMapping()
{
    // Has no guard of its own: it is added once because only registerFullOperationSet calls it,
    // behind that function's flag. The row has the same shape as the invalid-field rows but
    // matches sense code 0x2C.
    SCSIStatus::addStatusMapping(SCSIStatus::kAnyCommandStatus, 2, 5, 0x2C, SCSIStatus::kAnyByte,
                                 "ATTR_VALUE_STATUS_DEVICE_FLASH_ERROR");
}

void enablePairs(const OperationAllowList& list)
{
    // Walks the table from front to back, so the order of the rows is the order of enabling.
    for (std::size_t i = 0; i < list.count; ++i) {
        EnableOperation(Common::string(list.pairs[i].type), Common::string(list.pairs[i].operation));
    }
}

} // namespace

OperationAllowList minimalOperationAllowList()
{
    // The count comes from the array itself, so adding or removing a row needs no other change;
    // the minimal table gives 12. The list only points into static storage and can be copied
    // freely.
    return OperationAllowList{MINIMAL_PAIRS, sizeof(MINIMAL_PAIRS) / sizeof(MINIMAL_PAIRS[0])};
}

OperationAllowList fullOperationAllowList()
{
    return OperationAllowList{FULL_PAIRS, sizeof(FULL_PAIRS) / sizeof(FULL_PAIRS[0])};
}

// Prepares the smaller set: cache settings, discovery, presentation and their status names,
// without the firmware and write groups.
void registerMinimalOperationSet()
{
    if (g_minimalSetRegistered) {
        return;
    }
    // Set before the work starts, so a later call returns at once even if some registrations were
    // refused. librarySetUpFault is the place to learn of that.
    g_minimalSetRegistered = true;
    // The cache group's classes live above core, which cannot name them: the
    // set-up hands them to the group before the group runs.
    AttachRegistrationRows(REGISTRATION_GROUP_CACHE, &Operations::RegisterCacheOperationClasses);
    // Status names are in place before any operation group is registered, so they are there by the
    // time a command can fail.
    appendStatusMappings();
    RegisterCacheOperations();
    InitializeCoreModule(false, false);
    RegisterDiscoveryOperations();
    RegisterPresentationOperations();
    // Enabling comes last, after the groups have been registered. An operation that is registered
    // but missing from the table is not enabled here.
    enablePairs(minimalOperationAllowList());
}

// Adds the firmware and write groups to what discovery and presentation need, and builds the
// structure dictionary first. It does not attach or register the cache group, which matches the
// table having no cache-settings pairs.
void registerFullOperationSet()
{
    if (g_fullSetRegistered) {
        return;
    }
    g_fullSetRegistered = true;
    appendStatusMappings();
    BuildStructureDictionary(0);
    InitializeCoreModule(false, false);
    RegisterFirmwareOperations();
    // Placed next to the firmware registration because the row names a failure of those
    // operations; the minimal set has neither.
    appendFirmwareStatusMapping();
    RegisterDiscoveryOperations();
    RegisterWriteOperations();
    RegisterPresentationOperations();
    enablePairs(fullOperationAllowList());
}

// Returns an empty text when every registration was accepted. Otherwise the text carries the
// count, as in "Library set-up: 2 operation registration(s) refused, ...".
Common::string librarySetUpFault()
{
    // Asked anew on each call, so the answer reflects all registrations made up to now and not
    // only those of the latest set.
    const int refused = RefusedRegistrationRows();
    if (refused == 0) {
        return Common::string();
    }
    return Common::string(("Library set-up: " + std::to_string(refused) +
                           " operation registration(s) refused, the library would lack their operations")
                              .c_str());
}

// Returns the shared root, or null when set-up failed, so the caller must test it before use.
// Calling again while a root exists keeps that root and its offline setting, whatever `offline`
// says this time.
Common::shared_ptr<Core::Device> setUpLibrary(bool fullSetup, bool offline)
{
    if (fullSetup) {
        registerFullOperationSet();
    } else {
        registerMinimalOperationSet();
    }
    // Stops before any root exists: a tree built on an incomplete set would lack operations
    // without saying so. The caller can get the reason from librarySetUpFault.
    if (!librarySetUpFault().empty()) {
        return Common::shared_ptr<Core::Device>();
    }
    ZRNSSL_PRIVATE::_ScriptingGlobals::createRoot(offline);
    Common::shared_ptr<Core::Device> root = ZRNSSL_PRIVATE::scriptingGlobals().root;
    // Needs the root, because the limit is a write performed on it. Both tables enable
    // OPERATION_WRITE_ALLOWED_CONTROLLER_DISCOVERY for the root type; without that pair discovery
    // would stay unrestricted.
    restrictControllerDiscovery(root);
    return root;
}

// Null in gives null out, so createRoot can pass on the factory's answer without testing it first.
Common::shared_ptr<Core::Device> cloneDevice(Common::shared_ptr<Core::Device> device)
{
    if (!device) {
        return Common::shared_ptr<Core::Device>();
    }
    return device->CloneTree();
}

namespace ZRNSSL_PRIVATE {

// Only the offline flag needs a starting value; the root pointer begins empty and is filled by
// createRoot.
_ScriptingGlobals::_ScriptingGlobals() : offline(false) {}

_ScriptingGlobals::~_ScriptingGlobals() {}

// Ends the life of the shared tree. Devices that other code still holds belong to a tree that has
// been reset, so drop them before calling this. Calling it with no root is harmless to the pointer
// and still clears the creation flag.
void releaseScriptingRoot()
{
    _ScriptingGlobals& globals = scriptingGlobals();
    if (globals.root) {
        // Associations link devices both ways; tearing the tree down breaks
        // those links, so the whole tree is freed with the last reference.
        globals.root->Reset();
        // Dropped only after Reset: the reference is needed to reach the tree, and letting go
        // first would leave the linked devices holding each other.
        globals.root = Common::shared_ptr<Core::Device>();
    }
    // The tree is gone: a later run in the same process builds a new one
    // rather than finding no controllers.
    g_rootCreated = false;
}

_ScriptingGlobals& scriptingGlobals()
{
    // Built on the first call and shared by all later ones. Being local to the function, it does
    // not depend on the order in which static objects of other source files are set up.
    static _ScriptingGlobals globals;
    return globals;
}

// Fills the shared globals object and not a particular instance, which is why setUpLibrary can
// call it through the class name.
void _ScriptingGlobals::createRoot(bool offline)
{
    // The flag, not the pointer, decides: if an attempt left the root null, further calls do
    // nothing until releaseScriptingRoot clears the flag.
    if (g_rootCreated) {
        return;
    }
    g_rootCreated = true;
    _ScriptingGlobals& globals = scriptingGlobals();
    Common::shared_ptr<Core::Device> libraryRoot;
    {
        // The inner block ends the factory's life as soon as it has delivered the root; the shared
        // pointer outside keeps that root alive for the cloning.
        Core::DeviceFactory factory;
        libraryRoot = factory.CreateRoot();
    }
    // The globals keep the result of CloneTree and not the factory's root, whose local reference
    // ends when this function returns.
    globals.root = cloneDevice(libraryRoot);
    if (globals.root) {
        // Refresh runs on the clone, since that is the tree the rest of the program works with.
        globals.root->Refresh();
    }
    // Recorded even when no root came back, so the setting matches the latest creation attempt.
    globals.offline = offline;
}

} // namespace ZRNSSL_PRIVATE
