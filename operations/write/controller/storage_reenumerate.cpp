/*
 * Turns one string argument into one of three walks over the device tree and folds the outcome
 * into a single success or failure. The default walk hands the base predicate to Reenumerate, the
 * logical walk hands it a predicate that prunes the tree, and the physical one refreshes the
 * device and then goes through RediscoverDevicesOfType. The filter settles where the operation is
 * offered, and the capability tells callers which argument values a device takes. Nothing is kept
 * between calls.
 */
#include "operations/write/controller/storage_reenumerate.h"

#include "core/device/device_finder.h"
#include "schema/filters/controller_filters.h"
#include "schema/storage/storage_system.h"

namespace {

const char* const kType = "ATTR_NAME_TYPE";
const char* const kStorageSystem = "ATTR_VALUE_TYPE_STORAGE_SYSTEM";
const char* const kController = "ATTR_VALUE_TYPE_ARRAY_CONTROLLER";
const char* const kArgument = "ATTR_NAME_REENUMERATE_TYPE";
const char* const kDefault = "ATTR_VALUE_REENUMERATE_TYPE_DEFAULT";
const char* const kLogical = "ATTR_VALUE_REENUMERATE_TYPE_LOGICAL";
const char* const kPhysical = "ATTR_VALUE_REENUMERATE_TYPE_PHYSICAL";

// A null device is of no type, so callers may pass one without a check of their own.
bool IsType(const Common::shared_ptr<Core::Device>& device, const char* type)
{
    return device && device->HasAttributeValue(kType, type);
}

// The types the logical walk descends into. Any other type, a storage enclosure for example, ends
// the walk at that point.
bool IsStructural(const Common::shared_ptr<Core::Device>& device)
{
    return IsType(device, kController) || IsType(device, kStorageSystem) || IsType(device, "ATTR_VALUE_TYPE_ARRAY") ||
           IsType(device, "ATTR_VALUE_TYPE_LOGICAL_DRIVE");
}

// A storage system passes whatever its state. Any other device has to be local and pass the status
// check, and a null device is refused because it is neither.
class WriteStorageReenumerateFilter : public Core::Filter {
private:
    Core::FilterReturn pApplyImpl(Common::shared_ptr<Core::Device> device) override
    {
        Core::FilterReturn result;
        const bool storageSystem = IsType(device, kStorageSystem);
        bool localAvailable = false;
        if (device && device->HasAttributeValue("ATTR_NAME_LOCATION", "ATTR_VALUE_LOCATION_LOCAL")) {
            FilterControllerStatusNoEncryptionLockoutCheck status;
            localAvailable = status.Apply(device).IsAvailable();
        }
        if (!storageSystem && !localAvailable) {
            result.SetAvailable(false);
        }
        return result;
    }
};

// The last flag, which the settings operations use to mark a device's current value, stays false:
// the type belongs to one run and is not a stored setting.
void AddInstance(Common::shared_ptr<Core::Capability>& parent, const char* value, bool isDefault)
{
    parent->AddChild(
        Common::shared_ptr<Core::Capability>(new CapabilityInstance(Core::AttributeValue(value), isDefault, false)));
}

} // namespace

// An array or logical drive accepts whichever discovery it is asked about, while the two upper
// types compare the name. OPERATION_DISCOVER_STORAGE_ENCLOSURES on a controller therefore gives
// false.
bool LogicalReenumeratePredicate::ShouldDiscover(Common::shared_ptr<Core::Device> device,
                                                 const Common::string& operation) const
{
    if (IsType(device, kController) || IsType(device, kStorageSystem)) {
        return operation == "OPERATION_DISCOVER_ARRAYS" || operation == "OPERATION_DISCOVER_INITIATORS";
    }
    return IsType(device, "ATTR_VALUE_TYPE_ARRAY") || IsType(device, "ATTR_VALUE_TYPE_LOGICAL_DRIVE");
}

bool LogicalReenumeratePredicate::ShouldRecurse(Common::shared_ptr<Core::Device> device, int) const
{
    return IsStructural(device);
}

bool LogicalReenumeratePredicate::ShouldRefreshOperation(Common::shared_ptr<Core::Device> device,
                                                         const Common::string&) const
{
    // The 1 only fills the pass parameter, which ShouldRecurse ignores. Operations are thus
    // refreshed exactly where the walk descends; if the pass ever starts to matter there, this
    // call has to change too.
    return ShouldRecurse(device, 1);
}

// Controllers and storage systems are left out because ShouldDiscover allows just two of their
// discoveries: other children marked stale would have no discovery in this walk to bring them
// back.
bool LogicalReenumeratePredicate::ShouldMarkChildrenStale(Common::shared_ptr<Core::Device> device) const
{
    return IsType(device, "ATTR_VALUE_TYPE_ARRAY") || IsType(device, "ATTR_VALUE_TYPE_LOGICAL_DRIVE");
}

bool AllOperationsSucceeded(const Common::list<Core::OperationReturn>& results)
{
    for (Common::list<Core::OperationReturn>::const_iterator it = results.begin(); it != results.end(); ++it) {
        if (!it->Succeeded()) {
            return false;
        }
    }
    return true;
}

bool RediscoverDevicesOfType(Common::shared_ptr<Core::Device> device, const Common::string& type,
                             const Common::string& discoverOperation)
{
    if (!device) {
        return false;
    }
    // Discovery goes first so that the search below can see the devices it adds. A device that
    // does not offer the operation skips this step and continues with what is already in the tree.
    if (device->HasOperation(discoverOperation)) {
        Common::shared_ptr<Core::DeviceOperation> operation = device->GetOperation(discoverOperation);
        if (operation && !device->PerformOperation(operation).Succeeded()) {
            return false;
        }
    }
    Core::DeviceList found;
    Core::DeviceFinder finder(device);
    finder.AddAttribute(Core::AttributePair(kType, Core::AttributeValue(type)));
    finder.FindAll(found, 2);
    bool succeeded = true;
    const Core::Device::ReenumeratePredicate plain;
    for (Core::DeviceList::iterator it = found.begin(); it != found.end(); ++it) {
        // A failure is remembered but does not end the loop, so one bad device does not keep the
        // others from being re-enumerated.
        if (!AllOperationsSucceeded((*it)->Reenumerate(plain))) {
            succeeded = false;
        }
    }
    return succeeded;
}

namespace Operations {

WriteStorageReenumerate::WriteStorageReenumerate() : Core::DeviceOperation(7) {}

Common::string WriteStorageReenumerate::GetName() const
{
    return "OPERATION_WRITE_REENUMERATE";
}

std::int32_t WriteStorageReenumerate::GetKind() const
{
    return KIND_WRITE;
}

Common::shared_ptr<Core::Filter> WriteStorageReenumerate::pFilterImpl() const
{
    return Common::shared_ptr<Core::Filter>(new WriteStorageReenumerateFilter());
}

Common::shared_ptr<Core::Capability> WriteStorageReenumerate::GetCapability(Common::shared_ptr<Core::Device> device)
{
    Common::shared_ptr<Core::Capability> root(new Core::Capability());
    Common::shared_ptr<Core::Capability> argument(new CapabilityClass(
        Core::AttributeValue(kArgument), Core::AttributeValue("ATTR_VALUE_INSTANCE_TYPE_STRING"),
        Core::AttributeValue("ATTR_VALUE_CARDINALITY_SINGLE"), Core::AttributeValue("ATTR_VALUE_ACTION_ABSOLUTE"),
        Core::AttributeValue("ATTR_VALUE_INSTANCE_RANGE_CLOSED")));
    root->AddChild(argument);
    AddInstance(argument, kDefault, true);
    // Other device types are offered the default alone. Visit does not repeat this check, so the
    // restriction lives only in the capability.
    if (IsType(device, kStorageSystem) || IsType(device, kController)) {
        AddInstance(argument, kLogical, false);
        AddInstance(argument, kPhysical, false);
    }
    return root;
}

Core::OperationReturn WriteStorageReenumerate::Visit(Core::Device& device)
{
    Core::OperationReturn result("ATTR_VALUE_STATUS_SUCCESS");
    Common::shared_ptr<Core::Device> self = device.GetSelf();
    // A missing argument means the default walk, and so does a text that is neither the logical
    // nor the physical value.
    const Common::string type = HasArgument(kArgument) ? GetArgumentString(kArgument) : Common::string(kDefault);

    bool outcome = true;
    if (type == kLogical) {
        const LogicalReenumeratePredicate logical;
        outcome = AllOperationsSucceeded(device.Reenumerate(logical));
    } else if (type == kPhysical) {
        // Each step stores its outcome in its own flag and the flags are combined at the end, so a
        // failed refresh does not stop the later steps. On a controller the two storage system
        // steps are skipped and their flags stay true.
        const bool refreshed = AllOperationsSucceeded(device.Refresh());
        bool rescanned = true;
        bool controllers = true;
        Schema::StorageSystem* storageSystem = dynamic_cast<Schema::StorageSystem*>(&device);
        if (device.HasAttributeValue(kType, kStorageSystem) && storageSystem != nullptr) {
            rescanned = storageSystem->RefreshControllers().Succeeded();
            controllers = RediscoverDevicesOfType(self, kController, "OPERATION_DISCOVER_ARRAY_CONTROLLERS");
        }
        const bool enclosures = RediscoverDevicesOfType(self, "ATTR_VALUE_TYPE_STORAGE_ENCLOSURE",
                                                        "OPERATION_DISCOVER_STORAGE_ENCLOSURES");
        outcome = refreshed && rescanned && controllers && enclosures;
    } else {
        const Core::Device::ReenumeratePredicate plain;
        outcome = AllOperationsSucceeded(device.Reenumerate(plain));
    }
    if (!outcome) {
        // The separate results are reduced to one status here, so the caller learns that something
        // failed but not which step.
        result = Core::OperationReturn("ATTR_VALUE_STATUS_FAILURE");
    }
    return result;
}

} // namespace Operations
