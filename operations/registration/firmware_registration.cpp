#include "operations/registration/firmware_registration.h"
#include "operations/registration/operation_row.h"

#include "core/operation/operation_registration.h"
#include "core/operation/operation_registry.h"
#include "core/operation/registration.h"
#include "operations/write/firmware/background_activity.h"
#include "operations/write/firmware/controller_firmware_flash.h"
#include "operations/write/firmware/rom_image.h"
#include "schema/controller/array_controller.h"

namespace Operations {

namespace {

const char* const kController = "ATTR_VALUE_TYPE_ARRAY_CONTROLLER";

} // namespace

void RegisterFirmwareOperationClasses()
{
    static bool registered = false;
    if (registered) {
        return;
    }
    registered = true;
    RegisterOperationRegistry(kController, &DeviceOperationRegistry<Schema::ArrayController>::List());
    RegisterOperationRow<WriteFlashArrayControllerFirmware>(kController);
    RegisterOperationRow<WriteToggleActiveRomImage>(kController);
    RegisterOperationRow<WriteSoftResetArrayController>(kController);
    RegisterOperationRow<WriteBackgroundActivity>(kController);
}

namespace {

struct AttachToFirmwareGroup {
    AttachToFirmwareGroup() { AttachRegistrationRows(REGISTRATION_GROUP_FIRMWARE, &RegisterFirmwareOperationClasses); }
};

const AttachToFirmwareGroup g_attach;

} // namespace

} // namespace Operations

// Nothing else refers to this object: a program keeps it, and the attachment
// above, by naming this symbol on its link line.
extern "C" {
extern const int zrn_firmware_registration_anchor;
const int zrn_firmware_registration_anchor = 1;
}
