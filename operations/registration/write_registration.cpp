/*
 * Enters the operations that change configuration, with a few SEP reads beside them, for fifteen
 * device types. Linking this object constructs g_attach, which hands the registration function to
 * the write group; that function fills the tables on its first call and returns at once on later
 * ones. Lists and rows are interleaved: a type's list is entered just before the type is first
 * needed, and its further rows may follow much later. An operation offered on several types has
 * one row for each of them.
 */
#include "operations/registration/write_registration.h"
#include "operations/registration/operation_row.h"

#include "core/operation/operation_registration.h"
#include "core/operation/operation_registry.h"
#include "core/operation/registration.h"
#include "core/device/mod_root.h"
#include "operations/write/controller/advanced_parameters.h"
#include "operations/write/controller/array_accelerator.h"
#include "operations/write/controller/boot_volume.h"
#include "operations/write/controller/clear_configuration.h"
#include "operations/write/controller/controller_parameters.h"
#include "operations/write/controller/flush_disable_cache.h"
#include "operations/write/controller/hba_mode.h"
#include "operations/write/controller/spare_mode.h"
#include "operations/write/create/auto_configure.h"
#include "operations/write/create/clone_array.h"
#include "operations/write/create/create_caching_array.h"
#include "operations/write/create/create_caching_logical_drive.h"
#include "operations/write/maintain/logical_drive_acceleration.h"
#include "operations/write/create/create_array.h"
#include "operations/write/create/create_array_and_r0.h"
#include "operations/write/create/create_logical_drive.h"
#include "operations/write/transform/delete_array.h"
#include "operations/write/transform/manage_spare_drive.h"
#include "operations/write/controller/host_access_writes.h"
#include "operations/write/controller/storage_system_settings.h"
#include "operations/write/maintain/migrate_logical_drive.h"
#include "operations/write/maintain/preferred_path.h"
#include "operations/write/encryption/encryption_operations.h"
#include "operations/write/encryption/encryption_mode_operations.h"
#include "operations/write/encryption/encryption_volume_operations.h"
#include "operations/write/firmware/boot_order_writes.h"
#include "operations/write/transform/expand_array.h"
#include "operations/write/create/volume_visibility.h"
#include "operations/write/maintain/drive_erase.h"
#include "operations/write/maintain/move_logical_drive.h"
#include "operations/write/transform/join_array.h"
#include "operations/write/transform/heal_array.h"
#include "operations/write/transform/mirror_array.h"
#include "operations/write/transform/move_array.h"
#include "operations/write/create/delete_logical_drive.h"
#include "operations/write/create/extend_logical_drive.h"
#include "operations/write/transform/manage_data_drives.h"
#include "operations/write/transform/remove_gaps_align.h"
#include "operations/write/transform/replace_array.h"
#include "operations/write/maintain/shrink_array.h"
#include "operations/write/maintain/split_array.h"
#include "operations/write/controller/device_blink.h"
#include "operations/write/controller/disable_other_controller.h"
#include "operations/write/controller/kalv_mode.h"
#include "operations/write/controller/raw_command_writes.h"
#include "operations/write/controller/storage_system_lock.h"
#include "operations/write/controller/enclosure_serial_number.h"
#include "operations/write/controller/sep_settings.h"
#include "operations/write/maintain/inject_fault.h"
#include "operations/write/maintain/caching_manager_cva.h"
#include "operations/write/maintain/logical_drive_maintenance.h"
#include "operations/write/maintain/stop_drive_erase.h"
#include "operations/write/maintain/drive_statistics_writes.h"
#include "operations/write/maintain/ssd_caching_parameters.h"
#include "operations/write/maintain/split_mirror_backup.h"
#include "schema/adapter/host_bus_adapter.h"
#include "schema/drive/logical_drive.h"
#include "schema/array/array.h"
#include "schema/controller/array_controller.h"
#include "schema/drive/physical_drive.h"
#include "schema/storage/storage_system.h"

namespace Operations {

namespace {

// Seven types have a constant here. The others used below are written out as literals, which have
// to match between the list call and each of their rows.
const char* const kController = "ATTR_VALUE_TYPE_ARRAY_CONTROLLER";
const char* const kArray = "ATTR_VALUE_TYPE_ARRAY";
const char* const kStorageSystem = "ATTR_VALUE_TYPE_STORAGE_SYSTEM";
const char* const kRoot = "ATTR_VALUE_TYPE_MOD_ROOT";
const char* const kPhysicalDrive = "ATTR_VALUE_TYPE_PHYSICAL_DRIVE";
const char* const kInitiator = "ATTR_VALUE_TYPE_INITIATOR";
const char* const kLogicalDrive = "ATTR_VALUE_TYPE_LOGICAL_DRIVE";

} // namespace

// Has no result to report: a row whose creator cannot be allocated is left out without a sign to
// the caller, and the rows after it are still entered.
void RegisterWriteOperationClasses()
{
    static bool registered = false;
    if (registered) {
        return;
    }
    // Set at the start and not at the end, so the function counts as done even if some rows could
    // not be entered.
    registered = true;
    // Opens the controller type; its rows are spread over the whole function, so a new controller
    // row may go anywhere after this call.
    RegisterOperationRegistry(kController, &DeviceOperationRegistry<Schema::ArrayController>::List());
    RegisterOperationRow<WriteCreateArray>(kController);
    // The array list is entered after the first controller row, which is fine as that row does not
    // use it. What the order keeps is that each list comes before the rows of its own type.
    RegisterOperationRegistry(kArray, &DeviceOperationRegistry<Schema::Array>::List());
    RegisterOperationRow<WriteManageSpareDrive>(kArray);
    RegisterOperationRegistry(kStorageSystem, &DeviceOperationRegistry<Schema::StorageSystem>::List());
    // Array creation is offered on the box as well as on a single controller; the row for
    // controllers is the first of this function.
    RegisterOperationRow<WriteCreateArray>(kStorageSystem);
    RegisterOperationRow<WriteManageControllerParameters>(kController);
    RegisterOperationRow<WriteManageControllerParameters>(kStorageSystem);
    RegisterOperationRow<WriteFlushDisableCache>(kController);
    RegisterOperationRow<WriteSetSpareMode>(kController);
    RegisterOperationRow<WriteSetBootVolume>(kController);
    // Needed from here on: the boot volume, the two encryption mode server operations and the boot
    // device are entered for the root.
    RegisterOperationRegistry(kRoot, &DeviceOperationRegistry<Schema::ModRoot>::List());
    // The second of three rows for this class, after the controller and before the storage system.
    RegisterOperationRow<WriteSetBootVolume>(kRoot);
    RegisterOperationRow<WriteSetBootVolume>(kStorageSystem);
    RegisterOperationRow<WriteSetHBAMode>(kController);
    RegisterOperationRow<WriteManageAdvancedControllerParameters>(kController);
    RegisterOperationRow<WriteManageArrayAccelerator>(kController);
    RegisterOperationRow<WriteClearConfiguration>(kController);
    RegisterOperationRow<WriteClearControllerConfigBMIC>(kController);
    RegisterOperationRegistry(kPhysicalDrive, &DeviceOperationRegistry<Schema::PhysicalDrive>::List());
    // The BMIC form of clearing is entered for controllers and physical drives, while
    // WriteClearConfiguration is entered for controllers and storage systems. The two classes have
    // similar names but not the same types.
    RegisterOperationRow<WriteClearControllerConfigBMIC>(kPhysicalDrive);
    RegisterOperationRow<WriteClearConfiguration>(kStorageSystem);
    RegisterOperationRow<WriteManageAdvancedControllerParameters>(kStorageSystem);
    RegisterOperationRow<WriteManageArrayAccelerator>(kStorageSystem);
    // Only two operations start from an initiator, and creating one is not among them: with no
    // initiator there yet, that row belongs to the storage system.
    RegisterOperationRegistry(kInitiator, &DeviceOperationRegistry<Schema::Initiator>::List());
    RegisterOperationRow<WriteManageConnectionName>(kInitiator);
    RegisterOperationRow<WriteManageHostMode>(kInitiator);
    // Moving a logical drive row above this call would enter it before the list of its type.
    RegisterOperationRegistry(kLogicalDrive, &DeviceOperationRegistry<Schema::LogicalDrive>::List());
    RegisterOperationRow<WriteManageSSPACL>(kLogicalDrive);
    RegisterOperationRow<WriteSetPreferredPath>(kLogicalDrive);
    RegisterOperationRow<WriteCreateInitiator>(kStorageSystem);
    // The access list operation has a row for the logical drive and this one for the box, while
    // WriteManageSSPState is entered for the box alone.
    RegisterOperationRow<WriteManageSSPACL>(kStorageSystem);
    RegisterOperationRow<WriteManageSSPState>(kStorageSystem);
    RegisterOperationRow<WriteManageBoxName>(kStorageSystem);
    RegisterOperationRow<WriteSetAsymmetricalActiveActiveSubmode>(kStorageSystem);
    // Entered for controllers only, unlike WriteCreateArray, which also has a storage system row.
    RegisterOperationRow<WriteCreateArrayAndR0>(kController);
    RegisterOperationRow<WriteCreateLogicalDrive>(kArray);
    RegisterOperationRow<WriteDeleteArray>(kArray);
    // The user, password and login operations of encryption are entered for the controller and for
    // no other type; the key operations further down reach arrays and logical drives too.
    RegisterOperationRow<WriteSetEncryptionManageUser>(kController);
    RegisterOperationRow<WriteSetEncryptionResetRoles>(kController);
    RegisterOperationRow<WriteSetEncryptionFirmwareLock>(kController);
    RegisterOperationRow<WriteSetEncryptionPasswords>(kController);
    RegisterOperationRow<WriteSetEncryptionLogin>(kController);
    RegisterOperationRow<WriteSetEncryptionLogout>(kController);
    RegisterOperationRow<WriteSetEncryptionBootPassword>(kController);
    RegisterOperationRow<WriteSetEncryptionEnableBootPassword>(kController);
    RegisterOperationRow<WriteSetEncryptionRemoveBootPassword>(kController);
    RegisterOperationRow<WriteSetEncryptionRecoveryParams>(kController);
    RegisterOperationRow<WriteSetEncryptionRecoverPassword>(kController);
    RegisterOperationRow<WriteExpandArray>(kArray);
    RegisterOperationRow<WriteMigrateLogicalDrive>(kLogicalDrive);
    RegisterOperationRow<WriteMoveArray>(kArray);
    RegisterOperationRow<WriteDeleteLogicalDrive>(kLogicalDrive);
    RegisterOperationRow<WriteExtendLogicalDrive>(kLogicalDrive);
    // The encryption mode settings form a second block of controller rows, split from the first by
    // array and logical drive rows. The order between rows of different classes carries no
    // dependence that shows here.
    RegisterOperationRow<WriteSetEncryptionMode>(kController);
    RegisterOperationRow<WriteSetEncryptionModeKeyName>(kController);
    RegisterOperationRow<WriteSetEncryptionModeMixedVols>(kController);
    RegisterOperationRow<WriteSetEncryptionModeKeyManager>(kController);
    RegisterOperationRow<WriteSetEncryptionModeEnable>(kController);
    RegisterOperationRow<WriteSetEncryptionReturnToFactory>(kController);
    RegisterOperationRow<WriteSetEncryptionKEK>(kController);
    RegisterOperationRow<WriteSetEncryptionSetServerName>(kController);
    RegisterOperationRow<WriteSetEncryptionRescanKeys>(kController);
    RegisterOperationRow<WriteSetEncryptionLocalKEKCache>(kController);
    RegisterOperationRow<WriteSetEncryptionForeignLocalKeyImport>(kController);
    // The key server pair, set and clear, is entered for the root, so it is not tied to a single
    // controller as the mode settings before it are.
    RegisterOperationRow<WriteSetEncryptionModeServer>(kRoot);
    RegisterOperationRow<WriteClearEncryptionModeServer>(kRoot);
    RegisterOperationRow<WriteSetBootController>(kController);
    RegisterOperationRow<WriteSetSplitReadCache>(kController);
    // The boot device is chosen from the root, while the boot controller two rows up is set on the
    // controller itself.
    RegisterOperationRow<WriteSetBootDevice>(kRoot);
    RegisterOperationRow<WriteRemoveArrayGaps>(kArray);
    RegisterOperationRow<WriteAlignLogicalDrives>(kArray);
    RegisterOperationRow<WriteManageDataDrives>(kArray);
    RegisterOperationRow<WriteReplaceArray>(kArray);
    RegisterOperationRow<WriteAutoConfigureStorage>(kController);
    RegisterOperationRow<WriteConfigureUnassignedPhysicalDrive>(kController);
    // Unused space belongs to an array, so this class has an array row; the other two automatic
    // configurations are entered for controllers and storage systems.
    RegisterOperationRow<WriteConfigureUnusedSpace>(kArray);
    RegisterOperationRow<WriteAutoConfigureStorage>(kStorageSystem);
    RegisterOperationRow<WriteConfigureUnassignedPhysicalDrive>(kStorageSystem);
    RegisterOperationRow<WriteJoinArray>(kArray);
    RegisterOperationRow<WriteMirrorArray>(kArray);
    RegisterOperationRow<WriteHealArray>(kArray);
    RegisterOperationRow<WriteSetVolumeVisibility>(kArray);
    RegisterOperationRow<WriteSetVolumeVisibility>(kLogicalDrive);
    // The mix flag has a logical drive row only, whereas visibility can be set on a whole array as
    // well.
    RegisterOperationRow<WriteSetVolumeMixFlag>(kLogicalDrive);
    // Erasing is entered for four types: array, controller, logical drive and physical drive.
    RegisterOperationRow<WriteEraseDrive>(kArray);
    RegisterOperationRow<WriteEraseDrive>(kController);
    RegisterOperationRow<WriteEraseDrive>(kLogicalDrive);
    RegisterOperationRow<WriteEraseDrive>(kPhysicalDrive);
    // Bringing an erased drive back is narrower than erasing: it has rows for logical and physical
    // drives, none for arrays or controllers.
    RegisterOperationRow<WriteEnableErasedDrive>(kLogicalDrive);
    RegisterOperationRow<WriteEnableErasedDrive>(kPhysicalDrive);
    RegisterOperationRow<WriteMoveLogicalDrive>(kLogicalDrive);
    RegisterOperationRow<WriteShrinkArray>(kArray);
    RegisterOperationRow<WriteSplitArray>(kArray);
    RegisterOperationRow<WriteCreateSplitMirrorBackup>(kArray);
    RegisterOperationRow<WriteManageSplitMirrorBackup>(kArray);
    // Rekeying is entered for three types, controller, array and logical drive. Encoding has two,
    // array and logical drive, and the crypto erase just the logical drive, so the choice narrows
    // from row to row.
    RegisterOperationRow<WriteSetEncryptionRekey>(kController);
    RegisterOperationRow<WriteSetEncryptionUnlockVolumes>(kController);
    RegisterOperationRow<WriteSetEncryptionRekey>(kArray);
    RegisterOperationRow<WriteSetEncryptionEncode>(kArray);
    RegisterOperationRow<WriteSetEncryptionRekey>(kLogicalDrive);
    RegisterOperationRow<WriteSetEncryptionEncode>(kLogicalDrive);
    RegisterOperationRow<WriteSetEncryptionCryptoErase>(kLogicalDrive);
    RegisterOperationRow<WriteCreateArrayClone>(kController);
    RegisterOperationRow<WriteCreateCachingArray>(kController);
    RegisterOperationRow<WriteCreateCachingArray>(kStorageSystem);
    // A caching logical drive can be created from an array or from a logical drive, though the
    // caching array it is paired with by name starts from a controller or storage system.
    RegisterOperationRow<WriteCreateCachingLogicalDrive>(kArray);
    RegisterOperationRow<WriteCreateCachingLogicalDrive>(kLogicalDrive);
    RegisterOperationRow<WriteManageLogicalDriveAcceleration>(kArray);
    // BMIC commands are entered for controllers only. Raw SCSI commands have four types: the three
    // below and the SEP, whose row has to wait for its list further down.
    RegisterOperationRow<WriteBMICCommand>(kController);
    RegisterOperationRow<WriteSCSICommand>(kController);
    RegisterOperationRow<WriteSCSICommand>(kLogicalDrive);
    RegisterOperationRow<WriteSCSICommand>(kPhysicalDrive);
    RegisterOperationRow<WriteLockStorageSystem>(kStorageSystem);
    RegisterOperationRow<WriteUnlockStorageSystem>(kStorageSystem);
    RegisterOperationRow<WriteDisableOtherController>(kController);
    RegisterOperationRow<WriteSetInjectFault>(kController);
    // From here the type names are literals. A spelling that differed between this call and a row
    // would compile, yet leave the row under a type without a list.
    RegisterOperationRegistry("ATTR_VALUE_TYPE_DRIVE_CAGE", &DeviceOperationRegistry<Schema::DriveCage>::List());
    RegisterOperationRegistry("ATTR_VALUE_TYPE_STORAGE_ENCLOSURE",
                              &DeviceOperationRegistry<Schema::StorageEnclosure>::List());
    // Blinking has the most starting types of the operations here, seven in all, which is why the
    // drive cage and enclosure lists are entered just above.
    RegisterOperationRow<WriteDeviceBlink>(kController);
    RegisterOperationRow<WriteDeviceBlink>(kArray);
    RegisterOperationRow<WriteDeviceBlink>("ATTR_VALUE_TYPE_DRIVE_CAGE");
    RegisterOperationRow<WriteDeviceBlink>(kLogicalDrive);
    RegisterOperationRow<WriteDeviceBlink>(kPhysicalDrive);
    RegisterOperationRow<WriteDeviceBlink>("ATTR_VALUE_TYPE_STORAGE_ENCLOSURE");
    RegisterOperationRow<WriteDeviceBlink>(kStorageSystem);
    // Tape drives appear for the two KALV mode rows alone; enabling and disabling are separate
    // classes, so both rows are needed.
    RegisterOperationRegistry("ATTR_VALUE_TYPE_TAPE_DRIVE", &DeviceOperationRegistry<Schema::TapeDrive>::List());
    RegisterOperationRow<WriteEnableKALVMode>("ATTR_VALUE_TYPE_TAPE_DRIVE");
    RegisterOperationRow<WriteDisableKALVMode>("ATTR_VALUE_TYPE_TAPE_DRIVE");
    RegisterOperationRow<WriteReenableLogicalDrive>(kLogicalDrive);
    RegisterOperationRow<WriteRenumberLogicalDrive>(kLogicalDrive);
    RegisterOperationRow<WriteSetLogicalDriveName>(kLogicalDrive);
    // Stopping an erase has rows for logical and physical drives, while starting one also has rows
    // for arrays and controllers.
    RegisterOperationRow<WriteStopDriveErase>(kLogicalDrive);
    RegisterOperationRow<WriteManageSSDCaching>(kLogicalDrive);
    RegisterOperationRow<WriteStopDriveErase>(kPhysicalDrive);
    RegisterOperationRow<WriteModifyRIS>(kPhysicalDrive);
    RegisterOperationRow<WriteSetStorageEnclosureSerialNumber>("ATTR_VALUE_TYPE_STORAGE_ENCLOSURE");
    // Opens the SEP type for the raw SCSI command and for two pairs of read and write.
    RegisterOperationRegistry("ATTR_VALUE_TYPE_SEP", &DeviceOperationRegistry<Schema::SEP>::List());
    RegisterOperationRow<WriteSCSICommand>("ATTR_VALUE_TYPE_SEP");
    // A read entered with the write group, next to the write of the same setting; a program that
    // runs only the discovery group does not get it from this function.
    RegisterOperationRow<ReadSEPConfigurationMode>("ATTR_VALUE_TYPE_SEP");
    RegisterOperationRow<WriteSetSEPConfigurationMode>("ATTR_VALUE_TYPE_SEP");
    RegisterOperationRow<ReadSEPZoning>("ATTR_VALUE_TYPE_SEP");
    RegisterOperationRow<WriteSetSEPZoning>("ATTR_VALUE_TYPE_SEP");
    // The manager, its data volumes, its cache volumes and the CVAs are four separate types with
    // four lists, since the rows below use each of them.
    RegisterOperationRegistry("ATTR_VALUE_TYPE_CACHING_MANAGER", &DeviceOperationRegistry<Schema::CachingManager>::List());
    RegisterOperationRegistry("ATTR_VALUE_TYPE_CACHING_MANAGER_DATA_VOL",
                              &DeviceOperationRegistry<Schema::CachingManagerDataVol>::List());
    RegisterOperationRegistry("ATTR_VALUE_TYPE_CACHING_MANAGER_CACHE_VOL",
                              &DeviceOperationRegistry<Schema::CachingManagerCacheVol>::List());
    RegisterOperationRegistry("ATTR_VALUE_TYPE_CACHING_MANAGER_CVA",
                              &DeviceOperationRegistry<Schema::CachingManagerCVA>::List());
    // A CVA can be created from the manager or from either kind of volume, so one class takes
    // three rows.
    RegisterOperationRow<WriteCreateCachingManagerCVA>("ATTR_VALUE_TYPE_CACHING_MANAGER");
    RegisterOperationRow<WriteCreateCachingManagerCVA>("ATTR_VALUE_TYPE_CACHING_MANAGER_DATA_VOL");
    RegisterOperationRow<WriteCreateCachingManagerCVA>("ATTR_VALUE_TYPE_CACHING_MANAGER_CACHE_VOL");
    // Deleting starts from the CVA itself, the one type of the four that has no create row.
    RegisterOperationRow<WriteDeleteCachingManagerCVA>("ATTR_VALUE_TYPE_CACHING_MANAGER_CVA");
}

namespace {

// Every registration file has its own small struct like this, and the unnamed namespace keeps the
// equal names, such as g_attach, from clashing at link time.
struct AttachToWriteGroup {
    AttachToWriteGroup() { AttachRegistrationRows(REGISTRATION_GROUP_WRITE, &RegisterWriteOperationClasses); }
};

// The object is never named again; its construction is what counts, so removing it as unused would
// leave the write group without these rows.
const AttachToWriteGroup g_attach;

} // namespace

} // namespace Operations

// Nothing else refers to this object: a program keeps it, and the attachment
// above, by naming this symbol on its link line.
extern "C" {
// Gives the constant external linkage, which a namespace-scope const lacks by default, and the C
// linkage block gives it a plain name. Renaming it means changing each link line that names it.
extern const int zrn_write_registration_anchor;
const int zrn_write_registration_anchor = 1;
}
