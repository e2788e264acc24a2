/*
 * Moves the logical drives of an SSD array between the controller cache and the accelerated I/O
 * path. The filter decides whether an array can be switched, GetCapability offers the mode the
 * array is not in, and Visit makes the change through the array's controller. Going accelerated
 * deletes the SSD caches of the drives, turns the array accelerator off and then sets the bypass
 * flag; going back clears the flag first and sets the accelerator last. The filter and Visit find
 * those caches with the same helpers, so a change to the helpers alters both what is offered and
 * what is deleted.
 */
#include "operations/write/maintain/logical_drive_acceleration.h"

#include <vector>

#include "command/bmic/controller_commands.h"
#include "command/bmic/structures.h"
#include "command/bmic/traits.h"
#include "core/device/device_finder.h"
#include "operations/common/operation_helpers.h"
#include "operations/filters/transformation_filters.h"
#include "operations/write/maintain/logical_drive_accelerator.h"
#include "schema/command/command_sender.h"
#include "schema/controller/array_controller.h"
#include "schema/deletion/logical_drive_deletion.h"
#include "schema/drive/logical_drive.h"
#include "schema/drive/logical_drive_config.h"

namespace {

const char* const kMode = "ATTR_NAME_ACCELERATION_MODE";
const char* const kAccelerated = "ATTR_VALUE_ACCELERATION_MODE_ACCELERATED_IO_PATH";
const char* const kIndependent = "ATTR_VALUE_ACCELERATION_MODE_INDEPENDENT";
const char* const kAccelerator = "ATTR_NAME_ARRAY_ACCELERATOR";
const char* const kNotApplicable = "ATTR_VALUE_UNAVAILABLE_REASON_NOT_APPLICABLE";
const char* const kType = "ATTR_NAME_TYPE";
const char* const kArrayType = "ATTR_VALUE_TYPE_ARRAY";

// The accelerated-path flag of bMoreUnitFlags.
const unsigned char kIoBypassFlag = 0x08;

bool Is(const Common::shared_ptr<Core::Device>& device, const char* name, const char* value)
{
    // A null device counts as no match, so the result of a search can be passed in unchecked.
    return device && device->HasAttributeValue(name, value);
}

// Builds the accelerator class as well as the mode class; the two differ only in name and
// children.
Common::shared_ptr<Core::Capability> ModeClass(const char* name)
{
    return Common::shared_ptr<Core::Capability>(new CapabilityClass(name, "ATTR_VALUE_INSTANCE_TYPE_STRING",
                                                                    "ATTR_VALUE_CARDINALITY_SINGLE",
                                                                    "ATTR_VALUE_ACTION_ABSOLUTE",
                                                                    "ATTR_VALUE_INSTANCE_RANGE_CLOSED"));
}

Common::shared_ptr<Core::Capability> Instance(const char* value, bool isDefault)
{
    return Common::shared_ptr<Core::Capability>(new CapabilityInstance(Core::AttributeValue(value), isDefault, false));
}

// The drive-number texts of the array's logical drives that an SSD cache serves.
std::vector<Common::string> CachedPrimaries(const Core::DeviceList& drives)
{
    std::vector<Common::string> primaries;
    for (Core::DeviceList::const_iterator it = drives.begin(); it != drives.end(); ++it) {
        if ((*it)->HasAttributeValue("ATTR_NAME_CACHING_ASSOCIATION", "ATTR_VALUE_CACHING_ASSOCIATION_PRIMARY_LUN")) {
            // The numbers stay text because LastCacheDrives compares them with the primary drive
            // attribute of the cache drives, which it also reads as text.
            primaries.push_back((*it)->GetAttributeString("ATTR_NAME_DRIVE_NUMBER"));
        }
    }
    return primaries;
}

Common::shared_ptr<Core::Device> CachingArrayBelow(const Common::shared_ptr<Core::Device>& start)
{
    Core::DeviceFinder finder(start);
    finder.AddAttribute(Core::AttributePair(kType, Core::AttributeValue(kArrayType)));
    finder.AddAttribute(Core::AttributePair("ATTR_NAME_ARRAY_TYPE", Core::AttributeValue("ATTR_VALUE_ARRAY_TYPE_CACHE")));
    // The callers test the result before using it, so without a caching array the cache steps are
    // skipped.
    return finder.Find(2);
}

// The cache logical drives of the primaries when they are the last ones of
// the caching array (highest data offset first), in that order; false, with
// nothing collected, when another drive's cache comes before them.
bool LastCacheDrives(const Common::shared_ptr<Core::Device>& cachingArray, const std::vector<Common::string>& primaries,
                     Core::DeviceList& collected)
{
    Core::DeviceList drives = FindLogicalDrivesBelow(cachingArray);
    SortDevices(drives.begin(), drives.end(), AttributeNumberOrder("ATTR_NAME_DATA_OFFSET", 1));
    Core::DeviceList found;
    // Stops once as many caches are found as there are primaries. With primaries 1 and 2, caches
    // that serve 2, 1, 3 in falling offset order give the first two; the order 2, 3, 1 stops at 3
    // and gives false. When the array runs out of drives early the answer is still true, with a
    // shorter list, so a caller that needs them all must compare the sizes.
    for (Core::DeviceList::iterator it = drives.begin(); it != drives.end() && found.size() < primaries.size(); ++it) {
        const Common::string primary = (*it)->GetAttributeString("ATTR_NAME_PRIMARY_LUN");
        bool known = false;
        for (const Common::string& p : primaries) {
            known = known || p == primary;
        }
        if (!known) {
            return false;
        }
        found.push_back(*it);
    }
    // Assigned only after the whole walk has passed, so a refusal leaves the caller's list
    // untouched.
    collected = found;
    return true;
}

// Sets or clears the accelerated-path flag in each logical drive's
// configuration. A sense or write that fails ends the walk with its failure;
// the drives after it are not touched.
void WriteFlags(Schema::ArrayController& controller, const Common::list<std::uint16_t>& numbers, bool set,
                Core::OperationReturn& result)
{
    static constexpr std::uint32_t kFlagsAt = BmicLayout::FieldOffset("LOGICAL_DRIVE_CONFIG", "bMoreUnitFlags");
    // The offset comes from a layout table, not from the structure itself; this ties the two
    // together when compiling, and the size test in the loop covers the buffer received at run
    // time.
    static_assert(kFlagsAt < sizeof(_LOGICAL_DRIVE_CONFIG), "unit flags inside the record");
    // The loop condition is also what catches a failed write from the round before. `result` must
    // come in as a success, or no drive is touched.
    for (Common::list<std::uint16_t>::const_iterator it = numbers.begin(); it != numbers.end() && result.Succeeded();
         ++it) {
        SenseLogicalDriveCommand<SenseLogicalDriveConfigurationTrait> sense(*it);
        if (!SendCommandAndPublishStatus(sense, controller, &result) || !result.Succeeded()) {
            return;
        }
        LogicalDriveConfigPointer record = sense.getBuffer();
        // The record is edited as raw bytes below, so a missing or short buffer has to end the
        // walk as a failure before it is indexed.
        if (record.get() == nullptr || record.byteSize < sizeof(_LOGICAL_DRIVE_CONFIG)) {
            result = Core::OperationReturn("ATTR_VALUE_STATUS_FAILURE");
            return;
        }
        unsigned char* bytes = reinterpret_cast<unsigned char*>(record.get());
        // Only one bit changes and the drive's other unit flags are kept: 0x41 becomes 0x49 when
        // set, and 0x49 becomes 0x41 when cleared.
        bytes[kFlagsAt] = static_cast<unsigned char>(set ? (bytes[kFlagsAt] | kIoBypassFlag) : (bytes[kFlagsAt] & ~kIoBypassFlag));
        StampLogicalDriveConfigVersion(controller, controller, record);
        SetLogicalDriveCommand<SetLogicalDriveConfigurationTrait> write(*it, record);
        SendCommandAndPublishStatus(write, controller, &result);
    }
}

} // namespace

// The tests run in order and the first that fails gives the reason, with what the array is before
// what state it is in. A hard-disk array that is also transforming is therefore reported as not
// applicable, not as transforming.
Core::FilterReturn WriteManageLogicalDriveAccelerationFilter::pApplyImpl(Common::shared_ptr<Core::Device> device)
{
    if (!Is(device, kType, kArrayType)) {
        return Core::FilterReturn(kNotApplicable);
    }
    Common::shared_ptr<Core::Device> controller = FindArrayController(device);
    if (!controller ||
        !controller->HasPrivateAttributeValue("ATTR_NAME_IO_BYPASS_SUPPORTED", "ATTR_VALUE_IO_BYPASS_SUPPORTED_TRUE")) {
        return Core::FilterReturn(kNotApplicable);
    }
    if (!Is(device, "ATTR_NAME_INTERFACE", "ATTR_VALUE_INTERFACE_SAS_SSD") &&
        !Is(device, "ATTR_NAME_INTERFACE", "ATTR_VALUE_INTERFACE_SATA_SSD")) {
        return Core::FilterReturn(kNotApplicable);
    }
    Core::DeviceList drives = FindLogicalDrivesBelow(device);
    // Both the flag and the accelerator are set per logical drive, so an array without any has
    // nothing to switch.
    if (drives.empty()) {
        return Core::FilterReturn(kNotApplicable);
    }
    if (Is(device, "ATTR_NAME_ARRAY_TYPE", "ATTR_VALUE_ARRAY_TYPE_CACHE") ||
        Is(device, "ATTR_NAME_ARRAY_TYPE", "ATTR_VALUE_ARRAY_TYPE_SPLIT_MIRROR_SET_BACKUP") ||
        Is(device, "ATTR_NAME_ARRAY_TYPE", "ATTR_VALUE_ARRAY_TYPE_SPLIT_MIRROR_SET_BACKUP_ORPHAN")) {
        return Core::FilterReturn("ATTR_VALUE_UNAVAILABLE_REASON_UNSUPPORTED_FOR_THIS_DRIVE_TYPE");
    }
    // The caches of this array's drives must be the last ones of the caching
    // array, where going accelerated can delete them.
    const std::vector<Common::string> primaries = CachedPrimaries(drives);
    Common::shared_ptr<Core::Device> domain = FindStorageSystem(device);
    // Without cached primaries this yields the domain itself, not a caching array; the test for
    // primaries on the next line keeps that value from being used.
    Common::shared_ptr<Core::Device> cachingArray = !primaries.empty() && domain ? CachingArrayBelow(domain) : domain;
    if (!primaries.empty() && cachingArray) {
        Core::DeviceList arrays;
        Core::DeviceFinder finder(domain);
        finder.AddAttribute(Core::AttributePair(kType, Core::AttributeValue(kArrayType)));
        finder.FindAll(arrays, 2);
        Core::DeviceList collected;
        // The count takes in this array and the caching array. With just those two, no other
        // array's cache can lie behind this one's, so the order is checked only from the third
        // array on.
        if (arrays.size() > 2 && !LastCacheDrives(cachingArray, primaries, collected)) {
            return Core::FilterReturn("ATTR_VALUE_UNAVAILABLE_REASON_NOT_LAST_CACHE_LOGICAL_DRIVE_IN_CACHE_ARRAY");
        }
    }
    // An array that carries no status attribute passes this test; only a status that is present
    // and not OK refuses it.
    if (device->HasAttribute("ATTR_NAME_STATUS") && !Is(device, "ATTR_NAME_STATUS", "ATTR_VALUE_STATUS_OK")) {
        return Core::FilterReturn(Is(device, "ATTR_NAME_STATUS", "ATTR_VALUE_STATUS_HAS_INITIALIZING_LOGICAL_DRIVE")
                                      ? "ATTR_VALUE_UNAVAILABLE_REASON_ARRAY_HAS_INITIALIZING_LOGICAL_DRIVE"
                                      : "ATTR_VALUE_UNAVAILABLE_REASON_ARRAY_STATUS_NOT_OK");
    }
    FilterArrayLDStatus status;
    Core::FilterReturn result = status.Apply(device);
    // The status filter's own reason takes precedence; the transforming reason is given only when
    // that filter finds nothing to object to.
    if (result.IsAvailable() &&
        Is(device, "ATTR_NAME_IS_ARRAY_TRANSFORMING", "ATTR_VALUE_IS_ARRAY_TRANSFORMING_TRUE")) {
        return Core::FilterReturn("ATTR_VALUE_UNAVAILABLE_REASON_ARRAY_IS_TRANSFORMING");
    }
    return result;
}

namespace Operations {

WriteManageLogicalDriveAcceleration::WriteManageLogicalDriveAcceleration() : Core::DeviceOperation(7) {}

Common::string WriteManageLogicalDriveAcceleration::GetName() const
{
    return "OPERATION_WRITE_MANAGE_LOGICAL_DRIVE_ACCELERATION";
}

std::int32_t WriteManageLogicalDriveAcceleration::GetKind() const
{
    return KIND_WRITE;
}

Common::shared_ptr<Core::Filter> WriteManageLogicalDriveAcceleration::pFilterImpl() const
{
    return Common::shared_ptr<Core::Filter>(new WriteManageLogicalDriveAccelerationFilter());
}

Common::shared_ptr<Core::Capability> WriteManageLogicalDriveAcceleration::GetCapability(
    Common::shared_ptr<Core::Device> device)
{
    Common::shared_ptr<Core::Capability> root(new Core::Capability());
    // An accelerated array is offered the way back together with a choice for the accelerator. Any
    // other array is offered only the accelerated path, without that choice, because Visit turns
    // the accelerator off on that way.
    if (Is(device, kMode, kAccelerated)) {
        Common::shared_ptr<Core::Capability> accelerator = ModeClass(kAccelerator);
        accelerator->AddChild(Instance("ATTR_VALUE_ARRAY_ACCELERATOR_ENABLED", true));
        accelerator->AddChild(Instance("ATTR_VALUE_ARRAY_ACCELERATOR_DISABLED", false));
        root->AddChild(accelerator);
        Common::shared_ptr<Core::Capability> mode = ModeClass(kMode);
        mode->AddChild(Instance(kIndependent, true));
        root->AddChild(mode);
    } else {
        Common::shared_ptr<Core::Capability> mode = ModeClass(kMode);
        mode->AddChild(Instance(kAccelerated, true));
        root->AddChild(mode);
    }
    return root;
}

Core::OperationReturn WriteManageLogicalDriveAcceleration::Visit(Schema::Array& array)
{
    Core::OperationReturn result("ATTR_VALUE_STATUS_SUCCESS");
    Common::shared_ptr<Core::Device> self = array.GetSelf();
    Common::shared_ptr<Core::Device> controllerDevice = FindArrayController(self);
    Schema::ArrayController* controller =
        controllerDevice ? dynamic_cast<Schema::ArrayController*>(controllerDevice.get()) : nullptr;
    const bool current = array.HasAttributeValue(kMode, kAccelerated);
    // Without a mode argument the operation toggles: an accelerated array goes independent, any
    // other goes accelerated.
    Common::string target = HasArgument(kMode) ? GetArgumentString(kMode) : Common::string(current ? kIndependent : kAccelerated);
    if (!(target == kAccelerated) && !(target == kIndependent)) {
        PublishArgumentStatus("ATTR_VALUE_STATUS_ARGUMENT_INVALID", kMode, &result);
        return result;
    }
    if (controller == nullptr) {
        return Core::OperationReturn("ATTR_VALUE_STATUS_FAILURE");
    }
    // Used only on the way to independent mode; going accelerated turns the accelerator off
    // whatever was asked.
    const bool wish = HasArgumentValue(kAccelerator, "ATTR_VALUE_ARRAY_ACCELERATOR_ENABLED");
    Core::DeviceList drives = FindLogicalDrivesBelow(self);
    Common::list<std::uint16_t> numbers;
    for (Core::DeviceList::iterator it = drives.begin(); it != drives.end(); ++it) {
        // Both later steps work from this one list, so the accelerator and the flag are changed
        // for the same drives.
        numbers.push_back(Schema::LogicalDrive::GetDriveNumber(**it));
    }

    if (target == kAccelerated) {
        // An array already on the accelerated path is a success with no command sent and no cache
        // deleted.
        if (current) {
            return result;
        }
        const std::vector<Common::string> primaries = CachedPrimaries(drives);
        Common::shared_ptr<Core::Device> cachingArray = primaries.empty() ? Common::shared_ptr<Core::Device>()
                                                                           : CachingArrayBelow(controllerDevice);
        Core::DeviceList caches;
        // The sizes must agree, or no cache is deleted: with two primaries and a single cache
        // drive the walk returns true but collects one, and the deletion is passed over.
        if (cachingArray && LastCacheDrives(cachingArray, primaries, caches) && caches.size() == primaries.size()) {
            for (Core::DeviceList::iterator it = caches.begin(); it != caches.end(); ++it) {
                // The list runs from the highest data offset down, so each cache is the last one
                // in the caching array when its turn comes. A failed deletion ends the operation
                // before the accelerator or a flag is touched, but caches deleted earlier stay
                // deleted.
                Core::OperationReturn deleted = DeleteLogicalDrive(*it, true, false);
                if (!deleted.Succeeded()) {
                    return deleted;
                }
            }
        }
        // The controller cache must be off before a drive takes the bypass:
        // a failed switch leaves every drive as it was.
        result = SetArrayAcceleratorForLogicalDrives(controllerDevice, false, numbers);
        if (!result.Succeeded()) {
            return result;
        }
        WriteFlags(*controller, numbers, true, result);
        return result;
    }
    // The flag comes off before the accelerator is set, so the controller cache is not switched on
    // for a drive that still takes the bypass. An array that was already independent skips this
    // and only gets its accelerator setting.
    if (current) {
        WriteFlags(*controller, numbers, false, result);
    }
    // After a failed flag walk the accelerator is left alone, since some drives may still carry
    // the flag; those handled before the failure have already lost it.
    if (result.Succeeded()) {
        result = SetArrayAcceleratorForLogicalDrives(controllerDevice, wish, numbers);
    }
    return result;
}

} // namespace Operations
