/*
 * Keeps a process-wide mask that decides which controllers and storage systems discovery may use,
 * by name. Visit replaces the mask from the operation's arguments, and the two IsAllowed functions
 * consult it through AllowedBy, which reads the lists as permitted or as barred names depending on
 * the mask type. GetCapability offers the names from the product and controller tables as choices
 * and marks those now in the mask. The mask has to be set before discovery asks, since a later
 * change does not revisit answers already given.
 */
#include "operations/write/controller/allowed_controller_discovery.h"

#include "common/unique_string_list.h"
#include "schema/catalogue/controller_catalogue.h"
#include "schema/catalogue/hardware_ids.h"

namespace {

const char* const kMaskType = "ATTR_NAME_MASK_TYPE";
const char* const kControllerName = "ATTR_NAME_CONTROLLER_NAME";
const char* const kStorageSystemName = "ATTR_NAME_STORAGE_SYSTEM_NAME";
const char* const kEnabled = "ATTR_VALUE_MASK_TYPE_ENABLED";
const char* const kDisabled = "ATTR_VALUE_MASK_TYPE_DISABLED";

// Process-wide; the visit writes it under the root's mutex before any
// discovery runs, discovery reads it without a lock.
struct DiscoveryMask {
    // Starts as disabled with empty lists, so AllowedBy accepts each name until a visit changes
    // the mask.
    DiscoveryMask() : type(kDisabled), controllers(false), storageSystems(false) {}
    Common::string type;
    Common::UniqueStringList controllers;
    Common::UniqueStringList storageSystems;
};

DiscoveryMask& Mask()
{
    static DiscoveryMask mask;
    return mask;
}

// `list` must be one of the mask's own lists, because the type that gives it meaning is read from
// Mask(). Enabled makes it a list of the only names permitted, disabled a list of names to refuse.
// With "A" listed, enabled accepts just "A" and disabled accepts everything but "A".
bool AllowedBy(const Common::UniqueStringList& list, const Common::string& name)
{
    const DiscoveryMask& mask = Mask();
    if (mask.type == kEnabled) {
        return list.contains(name);
    }
    if (mask.type == kDisabled) {
        return !list.contains(name);
    }
    // A type that is neither of the two strings refuses every name, whatever the lists hold.
    return false;
}

StorageSystemProductTable& ProductTable()
{
    static StorageSystemProductTable table;
    return table;
}

Common::shared_ptr<Core::Capability> ArgumentClass(const char* name, const char* cardinality)
{
    return Common::shared_ptr<Core::Capability>(
        new CapabilityClass(Core::AttributeValue(name), Core::AttributeValue("ATTR_VALUE_INSTANCE_TYPE_STRING"),
                            Core::AttributeValue(cardinality), Core::AttributeValue("ATTR_VALUE_ACTION_ABSOLUTE"),
                            Core::AttributeValue("ATTR_VALUE_INSTANCE_RANGE_CLOSED")));
}

void AddInstance(Common::shared_ptr<Core::Capability>& parent, const Common::string& value, bool isDefault,
                 bool isCurrent)
{
    parent->AddChild(
        Common::shared_ptr<Core::Capability>(new CapabilityInstance(Core::AttributeValue(value), isDefault, isCurrent)));
}

} // namespace

const StorageSystemProductTable& StorageSystemProducts()
{
    StorageSystemProductTable& table = ProductTable();
    // The rows are copied on the first call; after that the table is no longer empty and is
    // returned as it is.
    if (table.empty()) {
        for (std::size_t i = 0; i < Schema::HardwareIds::StorageSystemProductRowCount; ++i) {
            const Schema::HardwareIds::StorageSystemProductRow& row = Schema::HardwareIds::StorageSystemProductRows[i];
            table.insert(StorageSystemProductTable::value_type(Common::string(row.productId),
                                                               Common::string(row.systemName)));
        }
    }
    return table;
}

Common::string StorageSystemNameForProductId(const Common::string& productId)
{
    const StorageSystemProductTable& table = StorageSystemProducts();
    StorageSystemProductTable::const_iterator found = table.find(productId);
    // An unknown product ID gives an empty string, so callers need no separate test for a missing
    // row.
    return found == table.end() ? Common::string() : found->second;
}

bool IsControllerAllowedByMask(const Common::string& controllerName)
{
    return AllowedBy(Mask().controllers, controllerName);
}

bool IsStorageSystemAllowedByMask(const Common::string& storageSystemName)
{
    return AllowedBy(Mask().storageSystems, storageSystemName);
}

namespace Operations {

WriteAllowedControllerDiscovery::WriteAllowedControllerDiscovery() : Core::DeviceOperation(7) {}

Common::string WriteAllowedControllerDiscovery::GetName() const
{
    return "OPERATION_WRITE_ALLOWED_CONTROLLER_DISCOVERY";
}

std::int32_t WriteAllowedControllerDiscovery::GetKind() const
{
    return KIND_WRITE;
}

Common::shared_ptr<Core::Capability> WriteAllowedControllerDiscovery::GetCapability(Common::shared_ptr<Core::Device>)
{
    // Both tables must exist before they are walked.
    ControllerNameForId(Common::string());
    // The returned name is dropped; the call is made because it fills the product table.
    StorageSystemNameForProductId(Common::string());

    const DiscoveryMask& mask = Mask();
    Common::shared_ptr<Core::Capability> root(new Core::Capability());

    Common::shared_ptr<Core::Capability> maskType = ArgumentClass(kMaskType, "ATTR_VALUE_CARDINALITY_SINGLE");
    root->AddChild(maskType);
    // Deriving both marks from one test keeps exactly one of the two types current.
    const bool enabled = mask.type == kEnabled;
    AddInstance(maskType, kDisabled, true, !enabled);
    AddInstance(maskType, kEnabled, false, enabled);

    Common::shared_ptr<Core::Capability> systems =
        ArgumentClass(kStorageSystemName, "ATTR_VALUE_CARDINALITY_MULTIPLE");
    root->AddChild(systems);
    Common::shared_ptr<Core::Capability> controllers =
        ArgumentClass(kControllerName, "ATTR_VALUE_CARDINALITY_MULTIPLE");
    root->AddChild(controllers);

    const StorageSystemProductTable& products = StorageSystemProducts();
    for (StorageSystemProductTable::const_iterator it = products.begin(); it != products.end(); ++it) {
        // The name is both shown and looked up in the mask, not the product ID, because Visit
        // stores names.
        AddInstance(systems, it->second, false, mask.storageSystems.contains(it->second));
    }
    const ControllerIdentificationTable& identifications = ControllerIdentifications();
    for (ControllerIdentificationTable::const_iterator it = identifications.begin(); it != identifications.end();
         ++it) {
        AddInstance(controllers, it->second, false, mask.controllers.contains(it->second));
    }
    return root;
}

Core::OperationReturn WriteAllowedControllerDiscovery::Visit(Schema::ModRoot&)
{
    // Replaces the old mask entirely; names from an earlier run do not carry over. With the type
    // enabled and only controller names given, the storage system list stays empty and so every
    // storage system is refused.
    DiscoveryMask& mask = Mask();
    mask.type = GetArgumentString(kMaskType);
    mask.controllers.clear();
    mask.storageSystems.clear();
    // Both name arguments may hold several values, so the whole argument list is walked to collect
    // each one. Entries with another action or another name, the mask type among them, are passed
    // over.
    for (ArgumentList::iterator it = ArgumentsBegin(); it != ArgumentsEnd(); ++it) {
        if (it->first != ACTION_ABSOLUTE_SET) {
            continue;
        }
        const Common::string& name = it->second.first;
        if (name == kStorageSystemName) {
            mask.storageSystems.add(it->second.second.AsString());
        } else if (name == kControllerName) {
            mask.controllers.add(it->second.second.AsString());
        }
    }
    return Core::OperationReturn("ATTR_VALUE_STATUS_SUCCESS");
}

} // namespace Operations
