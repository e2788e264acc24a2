/*
 * Turns a device's product id or storage system name into a marketing name by exact lookup in
 * fixed tables. The Visit of an enclosure processor, storage system or enclosure starts from a
 * generic name, lets Lookup replace it on a hit, and publishes whichever it then holds; the visits
 * of controllers, adapters and drives only report success. The tables are filled on first use
 * behind once flags and are only read afterwards. RegisterPresentationOperations ties the
 * operations to their device types, and a static object hands that function to the discovery
 * registration group at program start.
 */
#include "operations/read/array/presentation_reads.h"
#include "operations/registration/operation_row.h"

#include <mutex>
#include <new>

#include "common/map.h"
#include "core/operation/operation_registration.h"
#include "core/operation/operation_registry.h"
#include "core/operation/registration.h"
#include "operations/read/array/read_array_info.h"
#include "schema/array/array.h"
#include "schema/catalogue/hardware_ids.h"
#include "schema/catalogue/hardware_tables.h"

namespace Operations {

namespace {

namespace Ids = Schema::HardwareIds;

// Keys are compared whole, blanks included, so a product id has to arrive with the same padding as
// its row.
typedef Common::map<Common::string, Common::string> NameTable;

struct Row {
    const char* key;
    const char* name;
};

// Stays the published name when a storage system has no name attribute, or has one that
// kStorageSystemRows lacks.
const char kStorageSystemFamily[] = "External Storage System";

// The keys are picked from the id lists by position, so reordering those lists would move these
// names to other products. A product added to a list keeps the generic name until it gets a row
// here.
const Row kSepRows[] = {
    {Ids::SepZoningProducts[0], "12G Zoning Enclosure Processor"},
    {Ids::SepZoningProducts[1], "24G Zoning Enclosure Processor"},
    {Ids::SepZoningProducts[2], "Disk Enclosure A Expander Processor"},
    {Ids::SepConfigurationModeProducts[0], "12G Configurable Enclosure Processor"},
    {Ids::SepConfigurationModeProducts[1], "Disk Enclosure B Expander Processor"},
};

// These keys are attribute values already in the tree, not product ids as in the other two tables.
const Row kStorageSystemRows[] = {
    {"ATTR_VALUE_STORAGE_SYSTEM_NAME_MIRKOSA", "Mirkosa 10 Storage System"},
    {"ATTR_VALUE_STORAGE_SYSTEM_NAME_BALDORIN", "Baldorin 20 Storage System"},
    {"ATTR_VALUE_STORAGE_SYSTEM_NAME_DRAMOLIN", "Dramolin 30 Storage System"},
    {"ATTR_VALUE_STORAGE_SYSTEM_NAME_PONDERAX", "Ponderax Storage System"},
    {"ATTR_VALUE_STORAGE_SYSTEM_NAME_CHALVORN_SAS_LFF", "Chalvorn SAS LFF Storage System"},
    {"ATTR_VALUE_STORAGE_SYSTEM_NAME_CHALVORN_SAS_SFF", "Chalvorn SAS SFF Storage System"},
    {"ATTR_VALUE_STORAGE_SYSTEM_NAME_HESTRIM_CL", "Hestrim CL Storage System"},
    {"ATTR_VALUE_STORAGE_SYSTEM_NAME_HESTRIM_EL", "Hestrim EL Storage System"},
};

// Holds two sorts of key: module ids, and whole product ids padded with two blanks to 16
// characters. A trimmed "ZX DE-A 12 LFF" would miss its row and fall through to the module family
// lookup.
const Row kEnclosureRows[] = {
    {Ids::ModuleInternalIo, "Internal I/O Module Enclosure"},
    {Ids::ModuleExternalIo, "External I/O Module Enclosure"},
    {Ids::ModuleStorageServer, "Storage Server Enclosure"},
    {Ids::ModuleStorageBlade, "Storage Blade Enclosure"},
    {Ids::ModuleDiskEnclosureA, "Disk Enclosure A"},
    {Ids::ModuleDiskEnclosureB, "Disk Enclosure B"},
    {"ZX DE-A 12 LFF  ", "Disk Enclosure A 12 LFF"},
    {"ZX DE-A 24 SFF  ", "Disk Enclosure A 24 SFF"},
    {"ZX DE-B 12 LFF  ", "Disk Enclosure B 12 LFF"},
    {"ZX DE-B 24 SFF  ", "Disk Enclosure B 24 SFF"},
};

// N is deduced from the array argument, so a row can be added to a table without keeping a count
// in step.
template <std::size_t N>
NameTable Fill(const Row (&rows)[N])
{
    NameTable table;
    for (const Row& row : rows) {
        // Assignment through the index means that a key listed twice ends up with the name of its
        // later row.
        table[Common::string(row.key)] = Common::string(row.name);
    }
    return table;
}

// Each table is built once, before its first lookup completes, whatever
// thread asks first.
const NameTable& Table(int which)
{
    // `which` indexes both arrays unchecked, so it must be 0, 1 or 2; a fourth table needs both
    // sizes raised and a new case in the lambda.
    static std::once_flag once[3];
    static NameTable tables[3];
    std::call_once(once[which], [which]() {
        tables[which] = which == 0 ? Fill(kSepRows) : which == 1 ? Fill(kStorageSystemRows) : Fill(kEnclosureRows);
    });
    // Handing out a reference without a lock works because no code changes a table after its
    // call_once has finished.
    return tables[which];
}

// Writes `name` only on a hit. The visits depend on this: they pass in their generic name and
// ignore a false result, so clearing `name` on a miss would publish the wrong text.
bool Lookup(int which, const Common::string& key, Common::string& name)
{
    const NameTable& table = Table(which);
    NameTable::const_iterator found = table.find(key);
    if (found == table.end()) {
        return false;
    }
    name = found->second;
    return true;
}

void PublishName(Core::Device& device, const Common::string& name)
{
    Core::AttributePublisher::PublishAttribute(device,
                                               Core::AttributePair("ATTR_NAME_MARKETING_NAME", Core::AttributeValue(name)));
}

Core::OperationReturn Success()
{
    return Core::OperationReturn("ATTR_VALUE_STATUS_SUCCESS");
}

} // namespace

// Generates the constructor and GetName for the classes whose definitions differ only in the
// operation name, so the flags stay the same for the whole set.
#define ZRN_PRESENTATION_NAME(CLASS, NAME)                                          \
    CLASS::CLASS() : Core::DeviceOperation(FLAG_DISCOVER_READ | FLAG_ASSOCIATE) {}  \
    Common::string CLASS::GetName() const { return NAME; }

ZRN_PRESENTATION_NAME(ReadArrayControllerPresentation, "OPERATION_READ_ARRAY_CONTROLLER_PRESENTATION")
ZRN_PRESENTATION_NAME(ReadFailedArrayControllerPresentation, "OPERATION_READ_FAILED_ARRAY_CONTROLLER_PRESENTATION")
ZRN_PRESENTATION_NAME(ReadHostBusAdapterPresentation, "OPERATION_READ_HOST_BUS_ADAPTER_PRESENTATION")
ZRN_PRESENTATION_NAME(ReadPhysicalDrivePresentation, "OPERATION_READ_PHYSICAL_DRIVE_PRESENTATION")
ZRN_PRESENTATION_NAME(ReadSEPPresentation, "OPERATION_READ_SEP_PRESENTATION")
ZRN_PRESENTATION_NAME(ReadStorageSystemPresentation, "OPERATION_READ_STORAGE_SYSTEM_PRESENTATION")
ZRN_PRESENTATION_NAME(ReadStorageEnclosurePresentation, "OPERATION_READ_STORAGE_ENCLOSURE_PRESENTATION")

#undef ZRN_PRESENTATION_NAME

Core::OperationReturn ReadArrayControllerPresentation::Visit(Schema::ArrayController&) { return Success(); }
Core::OperationReturn ReadFailedArrayControllerPresentation::Visit(Schema::FailedArrayController&) { return Success(); }
Core::OperationReturn ReadHostBusAdapterPresentation::Visit(Schema::HostBusAdapter&) { return Success(); }
// The adapter read also serves this controller type, which is why it is registered under two type
// names below.
Core::OperationReturn ReadHostBusAdapterPresentation::Visit(Schema::NonKestrelController&) { return Success(); }
Core::OperationReturn ReadPhysicalDrivePresentation::Visit(Schema::PhysicalDrive&) { return Success(); }
Core::OperationReturn ReadPhysicalDrivePresentation::Visit(Schema::NonKestrelPhysicalDrive&) { return Success(); }

// Without a product id, or with one outside the zoning and configuration rows, the processor is
// published as plain "SEP".
Core::OperationReturn ReadSEPPresentation::Visit(Schema::SEP& sep)
{
    Common::string name("SEP");
    if (sep.HasAttribute("ATTR_NAME_PRODUCT_ID")) {
        Lookup(0, sep.GetAttributeString("ATTR_NAME_PRODUCT_ID"), name);
    }
    PublishName(sep, name);
    return Success();
}

Core::OperationReturn ReadStorageSystemPresentation::Visit(Schema::StorageSystem& storageSystem)
{
    Common::string name(kStorageSystemFamily);
    if (storageSystem.HasAttribute("ATTR_NAME_STORAGE_SYSTEM_NAME")) {
        Lookup(1, storageSystem.GetAttributeString("ATTR_NAME_STORAGE_SYSTEM_NAME"), name);
    }
    PublishName(storageSystem, name);
    return Success();
}

Core::OperationReturn ReadStorageEnclosurePresentation::Visit(Schema::StorageEnclosure& enclosure)
{
    Common::string name("Storage Enclosure");
    // Tries the exact product id first, because a row such as "Disk Enclosure A 12 LFF" says more
    // than its family name. An enclosure without a product id skips both lookups and keeps the
    // generic name.
    if (enclosure.HasAttribute("ATTR_NAME_PRODUCT_ID") &&
        !Lookup(2, enclosure.GetAttributeString("ATTR_NAME_PRODUCT_ID"), name)) {
        // Reached only after a miss, which left `name` untouched, so a second miss still publishes
        // "Storage Enclosure".
        Lookup(2, EnclosureModuleFamily(enclosure.GetSelf()), name);
    }
    PublishName(enclosure, name);
    return Success();
}

void RegisterPresentationOperations()
{
    // Two callers reach this function, the attached registration group and
    // RegisterArrayReadOperationClasses; the flag keeps the second call from adding each row
    // again.
    static bool registered = false;
    if (registered) {
        return;
    }
    registered = true;
    // Each device type takes the same two steps: its operation list is registered under the type
    // name, then the read that serves it gets a row. Ten types share eight reads, since the
    // adapter and the physical drive reads each appear under two types.
    RegisterOperationRegistry("ATTR_VALUE_TYPE_ARRAY", &DeviceOperationRegistry<Schema::Array>::List());
    RegisterOperationRow<ReadArrayPresentation>("ATTR_VALUE_TYPE_ARRAY");
    RegisterOperationRegistry("ATTR_VALUE_TYPE_ARRAY_CONTROLLER", &DeviceOperationRegistry<Schema::ArrayController>::List());
    RegisterOperationRow<ReadArrayControllerPresentation>("ATTR_VALUE_TYPE_ARRAY_CONTROLLER");
    RegisterOperationRegistry("ATTR_VALUE_TYPE_FAILED_ARRAY_CONTROLLER",
                              &DeviceOperationRegistry<Schema::FailedArrayController>::List());
    RegisterOperationRow<ReadFailedArrayControllerPresentation>("ATTR_VALUE_TYPE_FAILED_ARRAY_CONTROLLER");
    RegisterOperationRegistry("ATTR_VALUE_TYPE_HBA", &DeviceOperationRegistry<Schema::HostBusAdapter>::List());
    RegisterOperationRow<ReadHostBusAdapterPresentation>("ATTR_VALUE_TYPE_HBA");
    RegisterOperationRegistry("ATTR_VALUE_TYPE_NON_KESTREL_PHYSICAL_DRIVE",
                              &DeviceOperationRegistry<Schema::NonKestrelPhysicalDrive>::List());
    RegisterOperationRow<ReadPhysicalDrivePresentation>("ATTR_VALUE_TYPE_NON_KESTREL_PHYSICAL_DRIVE");
    RegisterOperationRegistry("ATTR_VALUE_TYPE_PHYSICAL_DRIVE", &DeviceOperationRegistry<Schema::PhysicalDrive>::List());
    RegisterOperationRow<ReadPhysicalDrivePresentation>("ATTR_VALUE_TYPE_PHYSICAL_DRIVE");
    RegisterOperationRegistry("ATTR_VALUE_TYPE_SEP", &DeviceOperationRegistry<Schema::SEP>::List());
    RegisterOperationRow<ReadSEPPresentation>("ATTR_VALUE_TYPE_SEP");
    RegisterOperationRegistry("ATTR_VALUE_TYPE_STORAGE_SYSTEM", &DeviceOperationRegistry<Schema::StorageSystem>::List());
    RegisterOperationRow<ReadStorageSystemPresentation>("ATTR_VALUE_TYPE_STORAGE_SYSTEM");
    RegisterOperationRegistry("ATTR_VALUE_TYPE_STORAGE_ENCLOSURE",
                              &DeviceOperationRegistry<Schema::StorageEnclosure>::List());
    RegisterOperationRow<ReadStorageEnclosurePresentation>("ATTR_VALUE_TYPE_STORAGE_ENCLOSURE");
    RegisterOperationRegistry("ATTR_VALUE_TYPE_NON_KESTREL_CONTROLLER",
                              &DeviceOperationRegistry<Schema::NonKestrelController>::List());
    RegisterOperationRow<ReadHostBusAdapterPresentation>("ATTR_VALUE_TYPE_NON_KESTREL_CONTROLLER");
}

namespace {

// The constructor only hands over the function pointer; the registration itself runs when the
// group is processed or when the array reads call it directly.
struct AttachPresentationReads {
    AttachPresentationReads() { AttachRegistrationRows(REGISTRATION_GROUP_DISCOVERY, &RegisterPresentationOperations); }
};

// Nothing refers to this object, so it works only if the linker keeps this object file. The direct
// call from read_array_info.cpp makes sure of that.
const AttachPresentationReads g_attach;

} // namespace

} // namespace Operations
