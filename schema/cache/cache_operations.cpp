/*
 * Defines the write operations for the host's cache and decides which devices may take them. For
 * each operation a filter tests whether the device qualifies, a capability tree can describe the
 * arguments, and Visit checks the arguments and calls the cache commands with the device's handle.
 * The cache's state is not remembered here but queried anew each time it is needed. Apart from the
 * operations, an event handler clears device caches before a re-enumeration.
 * RegisterCacheOperationClasses ties the operations to device types and subscribes the handler.
 */
#include "schema/cache/cache_operations.h"

#include "command/cache/command_cache.h"
#include "core/device/device_finder.h"
#include "core/device/mod_root.h"
#include "core/operation/operation_registry.h"
#include "core/operation/registration.h"
#include "schema/adapter/host_bus_adapter.h"
#include "schema/controller/array_controller.h"
#include "schema/storage/storage_system.h"

namespace Operations {

namespace {

const char* const kType = "ATTR_NAME_TYPE";
const char* const kStatus = "ATTR_NAME_STATUS";
const char* const kRoot = "ATTR_VALUE_TYPE_MOD_ROOT";
const char* const kController = "ATTR_VALUE_TYPE_ARRAY_CONTROLLER";
const char* const kStorageSystem = "ATTR_VALUE_TYPE_STORAGE_SYSTEM";
const char* const kNonKestrel = "ATTR_VALUE_TYPE_NON_KESTREL_CONTROLLER";

const char* const kSerialization = "OPERATION_WRITE_CACHE_SERIALIZATION";
const char* const kSettings = "OPERATION_WRITE_CACHE_SETTINGS";
const char* const kSaveVirtualState = "OPERATION_WRITE_SAVE_VIRTUAL_STATE";
const char* const kTransaction = "OPERATION_WRITE_TRANSACTION_SETTINGS";

const char* const kFileName = "ATTR_NAME_FILE_NAME";
const char* const kCacheModule = "ATTR_NAME_CACHEMOD";
const char* const kVirtualState = "ATTR_NAME_VIRTUAL_STATE";
const char* const kDeviceCacheDefault = "ATTR_NAME_DEVICE_CACHE_DEFAULT";
const char* const kDeviceCache = "ATTR_NAME_DEVICE_CACHE";
const char* const kClearDeviceCache = "ATTR_NAME_CLEAR_DEVICE_CACHE";
const char* const kTransactionOption = "ATTR_NAME_TRANSACTION_OPTION";

// Shared by the constructors of all four operations, so a change here reaches each of them.
const std::int32_t kWriteFlags = 7;

// Sets the status and names the argument, replacing earlier values of both.
void PublishArgumentMissing(Core::OperationReturn& result, const char* argument)
{
    // Callers start from a success result, so overwriting the status is what turns it into a
    // refusal. WriteCacheSettings::Visit relies on this when it tests Succeeded.
    Core::AttributePublisher::PublishAttribute(
        result, Core::AttributePair(kStatus, Core::AttributeValue("ATTR_VALUE_STATUS_ARGUMENT_MISSING")));
    Core::AttributePublisher::PublishAttribute(
        result, Core::AttributePair("ATTR_NAME_ARGUMENT_NAME", Core::AttributeValue(argument)));
}

Core::OperationReturn Success()
{
    return Core::OperationReturn("ATTR_VALUE_STATUS_SUCCESS");
}

Core::OperationReturn Failure()
{
    return Core::OperationReturn("ATTR_VALUE_STATUS_FAILURE");
}

// Reads the global settings with the same command that writes them: a field set to kCacheQuery
// asks for its value, and the answer comes back in the same structure. Use the contents only when
// this returns true.
bool GlobalQuery(_CACHE_GLOBAL_CONFIG& config)
{
    // The values are matched to the fields by position, so this line depends on the order of the
    // structure's members.
    config = _CACHE_GLOBAL_CONFIG{kCacheQuery, kCacheQuery, kCacheQuery, kCacheQuery};
    return CacheConfigureGlobal(&config) == kDXSInfoNoErr;
}

bool DeviceQuery(DexmoHandle handle, _CACHE_DEVICE_CONFIG& config)
{
    // The handle comes first and selects the device; the three fields after it are sent as
    // questions.
    config = _CACHE_DEVICE_CONFIG{handle, kCacheQuery, kCacheQuery, kCacheQuery};
    return CacheConfigureDevice(&config) == kDXSInfoNoErr;
}

// The handle the cache knows the device by: its controller adapter's, or for
// a non-array controller its ATA adapter's.
DexmoHandle CacheHandle(Core::Device& device)
{
    // The handle lives in a side base that Core::Device does not know, hence the dynamic_cast.
    // BMIC is tried first, so a device with both bases is known by its BMIC handle.
    if (ConcreteBMICDevice* bmic = dynamic_cast<ConcreteBMICDevice*>(&device)) {
        return bmic->getHandle();
    }
    if (ConcreteDXDevice* dx = dynamic_cast<ConcreteDXDevice*>(&device)) {
        return dx->getHandle();
    }
    return nullptr;
}

bool IsType(Core::Device& device, const char* type)
{
    return device.HasAttributeValue(kType, type);
}

bool OneOf(Core::Device& device, const char* const* types)
{
    // The list has no length, so each array passed in must end with nullptr.
    for (; *types != nullptr; ++types) {
        if (IsType(device, *types)) {
            return true;
        }
    }
    return false;
}

// Builds one single-valued text argument. A closed range limits the choice to the values added
// below it; an open one, used for the file name, accepts other text too.
Common::shared_ptr<Core::Capability> ArgumentClass(const char* name, bool openRange)
{
    return Common::shared_ptr<Core::Capability>(new CapabilityClass(
        Core::AttributeValue(name), Core::AttributeValue("ATTR_VALUE_INSTANCE_TYPE_STRING"),
        Core::AttributeValue("ATTR_VALUE_CARDINALITY_SINGLE"), Core::AttributeValue("ATTR_VALUE_ACTION_ABSOLUTE"),
        Core::AttributeValue(openRange ? "ATTR_VALUE_INSTANCE_RANGE_OPEN" : "ATTR_VALUE_INSTANCE_RANGE_CLOSED")));
}

// Default and current are independent marks. With the cache module off, the disabled value is the
// current one while the enabled value is still the default.
void AddValue(Common::shared_ptr<Core::Capability>& argument, const char* value, bool isDefault, bool isCurrent)
{
    argument->AddChild(Common::shared_ptr<Core::Capability>(new CapabilityInstance(Core::AttributeValue(value),
                                                                                   isDefault, isCurrent)));
}

// The tests every cache filter shares, in order; the first reason found wins.
class CacheFilter : public Core::Filter {
public:
    // With moduleTestOnRoot false, the root passes even while the cache module is off.
    // WriteCacheSettings needs this, since it is the operation that switches the module on.
    CacheFilter(const char* const* types, bool moduleTestOnRoot, bool virtualStateTests)
        : m_types(types), m_moduleTestOnRoot(moduleTestOnRoot), m_virtualStateTests(virtualStateTests)
    {
    }

private:
    Core::FilterReturn pApplyImpl(Common::shared_ptr<Core::Device> device) override
    {
        // A result to which no reason is added means that the operation is available.
        Core::FilterReturn result;
        if (!device) {
            result.SetUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_NOT_APPLICABLE");
            return result;
        }
        // Remote devices and unlisted types are turned away before any cache command is sent.
        if (device->HasAttributeValue("ATTR_NAME_LOCATION", "ATTR_VALUE_LOCATION_REMOTE") || !OneOf(*device, m_types)) {
            result.SetUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_NOT_APPLICABLE");
            return result;
        }
        const bool root = IsType(*device, kRoot);
        _CACHE_GLOBAL_CONFIG global;
        const bool known = GlobalQuery(global);
        // Testing known first keeps the answer from being read after a failed query. Any device
        // other than the root that gets past this point has a valid global answer, which the
        // virtual state test below relies on.
        if ((!root || m_moduleTestOnRoot) && (!known || global.cacheModule != kCacheAnswerOn)) {
            result.SetUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_CACHEMOD_DISABLED");
            return result;
        }
        // The root stands for the whole cache and has no device entry, so the tests by handle do
        // not apply to it.
        if (root) {
            return result;
        }
        const DexmoHandle handle = CacheHandle(*device);
        _CACHE_DEVICE_CONFIG config;
        // A failed device query is taken to mean that the cache does not hold this device yet.
        if (!DeviceQuery(handle, config)) {
            result.SetUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_DEVICE_NOT_YET_CACHED");
            return result;
        }
        if (m_virtualStateTests) {
            if (global.virtualState != kCacheAnswerOn) {
                result.SetUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_VIRTUAL_STATE_DISABLED");
                return result;
            }
            std::uint16_t present = 0;
            // A failed call and a zero answer give the same reason; present starts at 0, so it has
            // a definite value in either case.
            if (CacheHasVirtualState(handle, &present) != kDXSInfoNoErr || present == 0) {
                result.SetUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_VIRTUAL_STATE_CACHE_EMPTY");
            }
        }
        return result;
    }

    // Points at the caller's array without copying it. The arrays below have static lifetime, so
    // they outlast every filter.
    const char* const* m_types;
    bool m_moduleTestOnRoot;
    bool m_virtualStateTests;
};

// These lists must agree with RegisterCacheOperationClasses: an operation registered for a type
// that its filter does not list is never available there.
const char* const kSerializationTypes[] = {kController, kRoot, kStorageSystem, nullptr};
const char* const kSettingsTypes[] = {kController, kRoot, kStorageSystem, kNonKestrel, nullptr};
const char* const kControllerTypes[] = {kController, kStorageSystem, nullptr};

class WriteCacheSerializationFilter : public CacheFilter {
public:
    // The root is tested for the module too, because serializing everything needs a running cache.
    WriteCacheSerializationFilter() : CacheFilter(kSerializationTypes, true, false) {}
};

class WriteCacheSettingsFilter : public CacheFilter {
public:
    WriteCacheSettingsFilter() : CacheFilter(kSettingsTypes, false, false) {}
};

class WriteSaveVirtualStateFilter : public CacheFilter {
public:
    // The only filter with the virtual state tests, since without a stored virtual state there is
    // nothing to save.
    WriteSaveVirtualStateFilter() : CacheFilter(kControllerTypes, true, true) {}
};

class WriteTransactionOptionsFilter : public CacheFilter {
public:
    WriteTransactionOptionsFilter() : CacheFilter(kControllerTypes, true, false) {}
};

// 2 for the enabling value, 1 for any other, 0 (a query) when absent.
std::uint8_t SwitchValue(Core::DeviceOperation& operation, const char* name, const char* enabled)
{
    // Keeping an absent argument apart from a disabling one matters: when the root is given only
    // the cache module argument, the other two fields go out as queries and not as orders to
    // switch off.
    if (!operation.HasArgument(name)) {
        return kCacheQuery;
    }
    return operation.HasArgumentValue(name, enabled) ? kCacheAnswerOn : kCacheAnswerOff;
}

Core::DeviceList ControllersBelow(Core::Device& device)
{
    Core::DeviceList controllers;
    Common::shared_ptr<Core::Device> self = device.GetSelf();
    // The finder needs a shared pointer to start from; a device that cannot supply one gives an
    // empty list.
    if (self) {
        Core::DeviceFinder finder(self);
        finder.AddAttribute(Core::AttributePair(kType, Core::AttributeValue(kController)));
        finder.FindAll(controllers, 2);
    }
    return controllers;
}

} // namespace

// ---- WriteCacheSerialization ---------------------------------------------------

WriteCacheSerialization::WriteCacheSerialization() : Core::DeviceOperation(kWriteFlags) {}
Common::string WriteCacheSerialization::GetName() const { return kSerialization; }
std::int32_t WriteCacheSerialization::GetKind() const { return KIND_WRITE; }

Common::shared_ptr<Core::Filter> WriteCacheSerialization::pFilterImpl() const
{
    return Common::shared_ptr<Core::Filter>(new WriteCacheSerializationFilter());
}

// The device is not used, so the argument description is the same for the root, a controller and a
// storage system.
Common::shared_ptr<Core::Capability> WriteCacheSerialization::GetCapability(Common::shared_ptr<Core::Device>)
{
    Common::shared_ptr<Core::Capability> root(new Core::Capability());
    Common::shared_ptr<Core::Capability> fileName = ArgumentClass(kFileName, true);
    AddValue(fileName, "", true, false);
    root->AddChild(fileName);
    return root;
}

Core::OperationReturn WriteCacheSerialization::Visit(Core::Device& device)
{
    Core::OperationReturn result = Success();
    // A missing file name is refused before any cache command runs.
    if (!HasArgument(kFileName)) {
        PublishArgumentMissing(result, kFileName);
        return result;
    }
    const Common::string fileName = GetArgumentString(kFileName);
    // The root has no handle of its own and serializes all devices in one call; other types are
    // addressed by their handle.
    const DexmoStatus answer = IsType(device, kRoot) ? CacheSerializeAll(fileName.c_str())
                                                     : CacheSerializeDevice(CacheHandle(device), fileName.c_str());
    // Here result still holds the success it was built with, so only the cache's answer decides.
    return answer == kDXSInfoNoErr ? result : Failure();
}

// ---- WriteCacheSettings ------------------------------------------------------------

WriteCacheSettings::WriteCacheSettings() : Core::DeviceOperation(kWriteFlags) {}
Common::string WriteCacheSettings::GetName() const { return kSettings; }
std::int32_t WriteCacheSettings::GetKind() const { return KIND_WRITE; }

Common::shared_ptr<Core::Filter> WriteCacheSettings::pFilterImpl() const
{
    return Common::shared_ptr<Core::Filter>(new WriteCacheSettingsFilter());
}

// Describes different arguments for the root and for a device, matching the two ways Visit reads
// them. The current marks come from a query made now, so the tree is a snapshot.
Common::shared_ptr<Core::Capability> WriteCacheSettings::GetCapability(Common::shared_ptr<Core::Device> device)
{
    Common::shared_ptr<Core::Capability> root(new Core::Capability());
    if (!device) {
        // Without a device there is no state to query, so the tree is returned without arguments.
        return root;
    }
    if (IsType(*device, kRoot)) {
        _CACHE_GLOBAL_CONFIG global;
        // A failed query counts as off for all three switches, so each disabled value is then
        // marked current.
        const bool known = GlobalQuery(global);
        const bool module = known && global.cacheModule == kCacheAnswerOn;
        const bool virtualState = known && global.virtualState == kCacheAnswerOn;
        const bool deviceDefault = known && global.deviceCacheDefault == kCacheAnswerOn;

        Common::shared_ptr<Core::Capability> cacheModule = ArgumentClass(kCacheModule, false);
        AddValue(cacheModule, "ATTR_VALUE_CACHEMOD_DISABLED", false, !module);
        AddValue(cacheModule, "ATTR_VALUE_CACHEMOD_ENABLED", true, module);
        root->AddChild(cacheModule);

        Common::shared_ptr<Core::Capability> virtualStateArgument = ArgumentClass(kVirtualState, false);
        // Unlike the other two switches, this one has disabled as its default.
        AddValue(virtualStateArgument, "ATTR_VALUE_VIRTUAL_STATE_DISABLED", true, !virtualState);
        AddValue(virtualStateArgument, "ATTR_VALUE_VIRTUAL_STATE_ENABLED", false, virtualState);
        root->AddChild(virtualStateArgument);

        Common::shared_ptr<Core::Capability> defaultArgument = ArgumentClass(kDeviceCacheDefault, false);
        AddValue(defaultArgument, "ATTR_VALUE_DEVICE_CACHE_DEFAULT_DISABLED", false, !deviceDefault);
        AddValue(defaultArgument, "ATTR_VALUE_DEVICE_CACHE_DEFAULT_ENABLED", true, deviceDefault);
        root->AddChild(defaultArgument);
        return root;
    }

    _CACHE_DEVICE_CONFIG config;
    const bool known = DeviceQuery(CacheHandle(*device), config);
    const bool enabled = known && config.deviceCache == kCacheAnswerOn;
    // Two flags are needed because a failed query is neither on nor off; in that case no value is
    // marked current.
    const bool disabled = known && config.deviceCache != kCacheAnswerOn;
    Common::shared_ptr<Core::Capability> deviceCache = ArgumentClass(kDeviceCache, false);
    AddValue(deviceCache, "ATTR_VALUE_DEVICE_CACHE_DISABLED", false, disabled);
    AddValue(deviceCache, "ATTR_VALUE_DEVICE_CACHE_ENABLED", true, enabled);
    root->AddChild(deviceCache);
    // In a query's answer this field says whether clearing is on offer, so the argument appears
    // only then. In a write the same field carries the clear request.
    if (known && config.clearCache == kCacheAnswerOn) {
        Common::shared_ptr<Core::Capability> clear = ArgumentClass(kClearDeviceCache, false);
        AddValue(clear, "ATTR_VALUE_CLEAR_DEVICE_CACHE_FALSE", true, false);
        AddValue(clear, "ATTR_VALUE_CLEAR_DEVICE_CACHE_TRUE", false, false);
        root->AddChild(clear);
    }
    return root;
}

// The root changes the global settings, while a storage system or controller changes device
// settings. The required arguments differ in the same way.
Core::OperationReturn WriteCacheSettings::Visit(Core::Device& device)
{
    Core::OperationReturn result = Success();
    if (IsType(device, kRoot)) {
        // The other two arguments are required only when the module is being enabled. If both are
        // missing, the second call replaces the name set by the first, so the result names the
        // device cache default.
        if (!HasArgument(kCacheModule)) {
            PublishArgumentMissing(result, kCacheModule);
        } else if (HasArgumentValue(kCacheModule, "ATTR_VALUE_CACHEMOD_ENABLED")) {
            if (!HasArgument(kVirtualState)) {
                PublishArgumentMissing(result, kVirtualState);
            }
            if (!HasArgument(kDeviceCacheDefault)) {
                PublishArgumentMissing(result, kDeviceCacheDefault);
            }
        }
        // Stops here so that an incomplete request never reaches the cache.
        if (!result.Succeeded()) {
            return result;
        }
        // Nothing here gives the structure starting values, so all four fields must be assigned
        // before the call.
        _CACHE_GLOBAL_CONFIG global;
        global.cacheModule = SwitchValue(*this, kCacheModule, "ATTR_VALUE_CACHEMOD_ENABLED");
        global.virtualState = SwitchValue(*this, kVirtualState, "ATTR_VALUE_VIRTUAL_STATE_ENABLED");
        global.deviceCacheDefault = SwitchValue(*this, kDeviceCacheDefault, "ATTR_VALUE_DEVICE_CACHE_DEFAULT_ENABLED");
        // Not open to the caller: each write to the root sends this as on, whatever the arguments
        // are.
        global.inheritDeviceCache = kCacheAnswerOn;
        CacheConfigureGlobal(&global);
        return result;
    }
    if (IsType(device, kStorageSystem)) {
        // A storage system is not configured itself; the same arguments are applied to each
        // controller found below it, through that controller's own handle.
        Core::DeviceList controllers = ControllersBelow(device);
        for (Core::DeviceList::iterator it = controllers.begin(); it != controllers.end(); ++it) {
            result = applyDeviceCacheSettings(*this, CacheHandle(**it));
        }
        return result;
    }
    if (IsType(device, kController) || IsType(device, kNonKestrel)) {
        return applyDeviceCacheSettings(*this, CacheHandle(device));
    }
    return result;
}

// Shared by the storage system and single controller paths. The operation is passed in only so
// that its arguments can be read; the handle alone selects the device.
Core::OperationReturn applyDeviceCacheSettings(Core::DeviceOperation& operation, DexmoHandle handle)
{
    Core::OperationReturn result = Success();
    if (!operation.HasArgument(kDeviceCache)) {
        PublishArgumentMissing(result, kDeviceCache);
        return result;
    }
    // Any value other than the enabling one counts as a request to disable.
    const bool enable = operation.HasArgumentValue(kDeviceCache, "ATTR_VALUE_DEVICE_CACHE_ENABLED");
    _CACHE_DEVICE_CONFIG config;
    config.handle = handle;
    config.deviceCache = enable ? kCacheAnswerOn : kCacheAnswerOff;
    config.inherited = 0;
    // Clearing is asked for only together with enabling; disabling empties
    // the caches by itself.
    config.clearCache = enable && operation.HasArgumentValue(kClearDeviceCache, "ATTR_VALUE_CLEAR_DEVICE_CACHE_TRUE")
                            ? kCacheClearDeviceTree
                            : 0;
    CacheConfigureDevice(&config);
    return result;
}

// ---- WriteSaveVirtualState ---------------------------------------------------------

WriteSaveVirtualState::WriteSaveVirtualState() : Core::DeviceOperation(kWriteFlags) {}
Common::string WriteSaveVirtualState::GetName() const { return kSaveVirtualState; }
std::int32_t WriteSaveVirtualState::GetKind() const { return KIND_WRITE; }

Common::shared_ptr<Core::Filter> WriteSaveVirtualState::pFilterImpl() const
{
    return Common::shared_ptr<Core::Filter>(new WriteSaveVirtualStateFilter());
}

Core::OperationReturn WriteSaveVirtualState::Visit(Core::Device& device)
{
    // Takes no arguments; the filter has already made sure that there is a virtual state to save,
    // so the command's status is the whole result.
    return CacheSaveVirtualState(CacheHandle(device)) == kDXSInfoNoErr ? Success() : Failure();
}

// ---- WriteTransactionOptions ---------------------------------------------------------

WriteTransactionOptions::WriteTransactionOptions() : Core::DeviceOperation(kWriteFlags) {}
Common::string WriteTransactionOptions::GetName() const { return kTransaction; }
std::int32_t WriteTransactionOptions::GetKind() const { return KIND_WRITE; }

Common::shared_ptr<Core::Filter> WriteTransactionOptions::pFilterImpl() const
{
    return Common::shared_ptr<Core::Filter>(new WriteTransactionOptionsFilter());
}

// Beginning a transaction is always offered, and rolling back only when there is a snapshot to
// return to. No value is marked as default or current.
Common::shared_ptr<Core::Capability> WriteTransactionOptions::GetCapability(Common::shared_ptr<Core::Device> device)
{
    Common::shared_ptr<Core::Capability> root(new Core::Capability());
    Common::shared_ptr<Core::Capability> option = ArgumentClass(kTransactionOption, false);
    AddValue(option, "ATTR_VALUE_TRANSACTION_OPTION_BEGIN_TRANSACTION", false, false);
    std::int32_t snapshots = 0;
    // The order matters: the device is tested before it is used, and snapshots is read only after
    // the call succeeded. With 0 snapshots the list holds just the begin value.
    if (device && CacheGetTransactionState(CacheHandle(*device), &snapshots) == kDXSInfoNoErr && snapshots > 0) {
        AddValue(option, "ATTR_VALUE_TRANSACTION_OPTION_ROLLBACK_TRANSACTION", false, false);
    }
    root->AddChild(option);
    return root;
}

Core::OperationReturn WriteTransactionOptions::Visit(Core::Device& device)
{
    Core::OperationReturn result = Success();
    // Returns before either transaction command can run.
    if (!HasArgument(kTransactionOption)) {
        PublishArgumentMissing(result, kTransactionOption);
        return result;
    }
    DexmoStatus answer = kDXSInfoNoErr;
    // At most one of the two commands runs, and its status decides between success and failure.
    if (HasArgumentValue(kTransactionOption, "ATTR_VALUE_TRANSACTION_OPTION_BEGIN_TRANSACTION")) {
        answer = CacheBeginTransaction(CacheHandle(device));
    } else if (HasArgumentValue(kTransactionOption, "ATTR_VALUE_TRANSACTION_OPTION_ROLLBACK_TRANSACTION")) {
        answer = CacheRollbackTransaction(CacheHandle(device));
    }
    return answer == kDXSInfoNoErr ? result : Failure();
}

// ---- re-enumeration handler ----------------------------------------------------------

void flushControllerCache(ConcreteBMICDevice& controller)
{
    _CACHE_GLOBAL_CONFIG global;
    if (!GlobalQuery(global) || global.cacheModule != kCacheAnswerOn || global.virtualState != kCacheAnswerOff) {
        return;
    }
    _CACHE_DEVICE_CONFIG config;
    if (!DeviceQuery(controller.getHandle(), config) || config.deviceCache != kCacheAnswerOn) {
        return;
    }
    // The structure still holds the query's answers, so the handle and the enabled cache go back
    // unchanged and only the clear request is new. Building it afresh would risk altering the
    // other settings.
    config.clearCache = kCacheClearDeviceTree;
    CacheConfigureDevice(&config);
}

// Clears cached data before devices are enumerated again, so that discovery does not work from old
// answers. While the virtual state is on, nothing is cleared.
void OnBeforeReenumerateHandler::OnDeviceEvent(Common::shared_ptr<Core::Device> device)
{
    _CACHE_GLOBAL_CONFIG global;
    // The null test comes first. flushControllerCache repeats the global tests, but making them
    // here saves the search for controllers when there is nothing to do.
    if (!device || !GlobalQuery(global) || global.cacheModule != kCacheAnswerOn ||
        global.virtualState != kCacheAnswerOff) {
        return;
    }
    // An event for the root clears nothing; only controllers and storage systems with their
    // controllers are handled.
    if (IsType(*device, kRoot)) {
        return;
    }
    if (IsType(*device, kStorageSystem)) {
        // Starts from the event's own shared pointer, so it does not need GetSelf as
        // ControllersBelow does.
        Core::DeviceFinder finder(device);
        finder.AddAttribute(Core::AttributePair(kType, Core::AttributeValue(kController)));
        Core::DeviceList controllers;
        finder.FindAll(controllers, 2);
        for (Core::DeviceList::iterator it = controllers.begin(); it != controllers.end(); ++it) {
            // Only devices with a BMIC handle can be cleared; others in the list are passed over.
            if (ConcreteBMICDevice* bmic = dynamic_cast<ConcreteBMICDevice*>(it->get())) {
                flushControllerCache(*bmic);
            }
        }
        return;
    }
    // A device that is not a BMIC device, such as one that has only a ConcreteDXDevice handle, is
    // left alone.
    if (ConcreteBMICDevice* bmic = dynamic_cast<ConcreteBMICDevice*>(device.get())) {
        flushControllerCache(*bmic);
    }
}

// ---- registration ----------------------------------------------------------------------

void RegisterCacheOperationClasses()
{
    // Lets the function be called repeatedly; without the flag a second call would register every
    // creator and the event handler again.
    static bool registered = false;
    if (registered) {
        return;
    }
    registered = true;
    // Each block links a type name to the operation list of its class and then adds creators under
    // that same name, so the two names must match.
    RegisterOperationRegistry(kController, &DeviceOperationRegistry<Schema::ArrayController>::List());
    RegisterOperationCreator(kController, new DeviceOperationCreator<WriteCacheSerialization>());
    RegisterOperationCreator(kController, new DeviceOperationCreator<WriteCacheSettings>());
    RegisterOperationCreator(kController, new DeviceOperationCreator<WriteSaveVirtualState>());
    RegisterOperationCreator(kController, new DeviceOperationCreator<WriteTransactionOptions>());
    // The root gets only the two operations whose filters list it; saving the virtual state and
    // transactions work on a single device.
    RegisterOperationRegistry(kRoot, &DeviceOperationRegistry<Schema::ModRoot>::List());
    RegisterOperationCreator(kRoot, new DeviceOperationCreator<WriteCacheSerialization>());
    RegisterOperationCreator(kRoot, new DeviceOperationCreator<WriteCacheSettings>());
    RegisterOperationRegistry(kStorageSystem, &DeviceOperationRegistry<Schema::StorageSystem>::List());
    RegisterOperationCreator(kStorageSystem, new DeviceOperationCreator<WriteCacheSerialization>());
    RegisterOperationCreator(kStorageSystem, new DeviceOperationCreator<WriteCacheSettings>());
    RegisterOperationCreator(kStorageSystem, new DeviceOperationCreator<WriteSaveVirtualState>());
    RegisterOperationCreator(kStorageSystem, new DeviceOperationCreator<WriteTransactionOptions>());
    // A non-array controller takes the cache settings only, in line with the filter type lists.
    RegisterOperationRegistry(kNonKestrel, &DeviceOperationRegistry<Schema::NonKestrelController>::List());
    RegisterOperationCreator(kNonKestrel, new DeviceOperationCreator<WriteCacheSettings>());

    // The handler is held by a shared pointer passed to the event registry, and it reacts only to
    // the event type named below.
    Common::shared_ptr<Core::DeviceEventSubscriber> handler(new OnBeforeReenumerateHandler());
    RegisterDeviceEventSubscriber("ATTR_VALUE_DEVICE_EVENT_TYPE_BEFORE_REENUMERATE", handler);
}

} // namespace Operations
