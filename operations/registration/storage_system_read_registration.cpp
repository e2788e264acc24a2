#include "operations/registration/storage_system_read_registration.h"
#include "operations/registration/operation_row.h"

#include "core/operation/operation_registration.h"
#include "core/operation/operation_registry.h"
#include "core/operation/registration.h"
#include "operations/read/storage_system/read_storage_system_info.h"
#include "schema/storage/storage_system.h"

namespace Operations {

namespace {

const char* const kStorageSystem = "ATTR_VALUE_TYPE_STORAGE_SYSTEM";

} // namespace

void RegisterStorageSystemReadOperationClasses()
{
    static bool registered = false;
    if (registered) {
        return;
    }
    registered = true;
    RegisterOperationRegistry(kStorageSystem, &DeviceOperationRegistry<Schema::StorageSystem>::List());
    RegisterOperationRow<ReadStorageSystemInfo>(kStorageSystem);
}

namespace {

struct AttachStorageSystemRead {
    AttachStorageSystemRead()
    {
        AttachRegistrationRows(REGISTRATION_GROUP_DISCOVERY, &RegisterStorageSystemReadOperationClasses);
    }
};

const AttachStorageSystemRead g_attach;

} // namespace

} // namespace Operations

// Nothing else refers to this object: a program keeps it, and the attachment
// above, by naming this symbol on its link line.
extern "C" {
extern const int zrn_storage_system_read_registration_anchor;
const int zrn_storage_system_read_registration_anchor = 1;
}
