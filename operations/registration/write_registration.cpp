#include "operations/registration/write_registration.h"
#include "operations/registration/operation_row.h"

#include "core/operation/operation_registration.h"
#include "core/operation/operation_registry.h"
#include "core/operation/registration.h"
#include "operations/write/create/create_array.h"
#include "operations/write/create/create_array_and_r0.h"
#include "operations/write/create/create_logical_drive.h"
#include "operations/write/transform/delete_array.h"
#include "operations/write/transform/manage_spare_drive.h"
#include "schema/array/array.h"
#include "schema/controller/array_controller.h"
#include "schema/storage/storage_system.h"

namespace Operations {

namespace {

const char* const kController = "ATTR_VALUE_TYPE_ARRAY_CONTROLLER";
const char* const kArray = "ATTR_VALUE_TYPE_ARRAY";
const char* const kStorageSystem = "ATTR_VALUE_TYPE_STORAGE_SYSTEM";

} // namespace

void RegisterWriteOperationClasses()
{
    static bool registered = false;
    if (registered) {
        return;
    }
    registered = true;
    RegisterOperationRegistry(kController, &DeviceOperationRegistry<Schema::ArrayController>::List());
    RegisterOperationRow<WriteCreateArray>(kController);
    RegisterOperationRegistry(kArray, &DeviceOperationRegistry<Schema::Array>::List());
    RegisterOperationRow<WriteManageSpareDrive>(kArray);
    RegisterOperationRegistry(kStorageSystem, &DeviceOperationRegistry<Schema::StorageSystem>::List());
    RegisterOperationRow<WriteCreateArray>(kStorageSystem);
    RegisterOperationRow<WriteCreateArrayAndR0>(kController);
    RegisterOperationRow<WriteCreateLogicalDrive>(kArray);
    RegisterOperationRow<WriteDeleteArray>(kArray);
}

namespace {

struct AttachToWriteGroup {
    AttachToWriteGroup() { AttachRegistrationRows(REGISTRATION_GROUP_WRITE, &RegisterWriteOperationClasses); }
};

const AttachToWriteGroup g_attach;

} // namespace

} // namespace Operations

// Nothing else refers to this object: a program keeps it, and the attachment
// above, by naming this symbol on its link line.
extern "C" {
extern const int zrn_write_registration_anchor;
const int zrn_write_registration_anchor = 1;
}
