/*
 * Enters the firmware operations of array controllers, host bus adapters, SEPs and physical drives
 * into the registration tables. The static object at the end attaches the registration function to
 * the firmware group as the program loads, and the rows follow when that function is called. The
 * function goes type by type: first the operation list of the type, then its rows.
 */
#include "operations/registration/firmware_registration.h"
#include "operations/registration/operation_row.h"

#include "core/operation/operation_registration.h"
#include "core/operation/operation_registry.h"
#include "core/operation/registration.h"
#include "operations/write/firmware/background_activity.h"
#include "operations/write/firmware/controller_firmware_flash.h"
#include "operations/write/firmware/drive_firmware.h"
#include "operations/write/firmware/module_flash.h"
#include "operations/write/firmware/nvram.h"
#include "operations/write/firmware/rom_image.h"
#include "operations/write/firmware/sep_flash.h"
#include "schema/adapter/host_bus_adapter.h"
#include "schema/controller/array_controller.h"
#include "schema/drive/physical_drive.h"
#include "schema/enclosure/enclosure_devices.h"

namespace Operations {

namespace {

const char* const kController = "ATTR_VALUE_TYPE_ARRAY_CONTROLLER";
const char* const kPhysicalDrive = "ATTR_VALUE_TYPE_PHYSICAL_DRIVE";
const char* const kHba = "ATTR_VALUE_TYPE_HBA";
const char* const kSep = "ATTR_VALUE_TYPE_SEP";

} // namespace

void RegisterFirmwareOperationClasses()
{
    // The initialiser is a constant, so the flag is already valid if the function is called while
    // static objects are still being constructed.
    static bool registered = false;
    if (registered) {
        return;
    }
    registered = true;
    RegisterOperationRegistry(kController, &DeviceOperationRegistry<Schema::ArrayController>::List());
    RegisterOperationRow<WriteFlashArrayControllerFirmware>(kController);
    RegisterOperationRow<WriteFlashNVRAM>(kController);
    RegisterOperationRow<ReadNVRAM>(kController);
    RegisterOperationRow<WriteFlashFBWC>(kController);
    // Entered three times in this function, for controllers, adapters and SEPs, which gives three
    // creators for one operation class.
    RegisterOperationRow<WriteFlashSEPFirmware>(kController);
    RegisterOperationRow<WriteToggleActiveRomImage>(kController);
    RegisterOperationRow<WriteSoftResetArrayController>(kController);
    RegisterOperationRow<WriteBackgroundActivity>(kController);
    // The write group enters no list for this type, so the row below relies on this call rather
    // than on that group.
    RegisterOperationRegistry(kHba, &DeviceOperationRegistry<Schema::HostBusAdapter>::List());
    RegisterOperationRow<WriteFlashSEPFirmware>(kHba);
    RegisterOperationRegistry(kSep, &DeviceOperationRegistry<Schema::SEP>::List());
    RegisterOperationRow<WriteFlashSEPFirmware>(kSep);
    RegisterOperationRow<WriteResetSEP>(kSep);
    RegisterOperationRegistry(kPhysicalDrive, &DeviceOperationRegistry<Schema::PhysicalDrive>::List());
    RegisterOperationRow<WriteFlashDriveFennolt>(kPhysicalDrive);
    RegisterOperationRow<WriteFlashPhysicalDrive>(kPhysicalDrive);
    // Named neither as a write nor as a flash, but entered with the drive flashes, so it is there
    // whenever they are.
    RegisterOperationRow<SenseDeferredUpdate>(kPhysicalDrive);
}

namespace {

struct AttachToFirmwareGroup {
    AttachToFirmwareGroup() { AttachRegistrationRows(REGISTRATION_GROUP_FIRMWARE, &RegisterFirmwareOperationClasses); }
};

// A const object without an initialiser needs a constructor written out in its type, so the one
// above cannot be defaulted or dropped.
const AttachToFirmwareGroup g_attach;

} // namespace

} // namespace Operations

// Nothing else refers to this object: a program keeps it, and the attachment
// above, by naming this symbol on its link line.
extern "C" {
extern const int zrn_firmware_registration_anchor;
const int zrn_firmware_registration_anchor = 1;
}
