/*
 * Tests whether an array can be transformed at this moment and whether its controllers support
 * split mirrors. The array filters look at the logical drives below, at encryption work in
 * progress and at the transformation cache of the domain's controllers. The two free functions at
 * the end chain these filters with those for controller state and device kind, going on only while
 * the result is available. Callers thus get the reason of the first filter that refused, and a
 * reordered chain would report different reasons.
 */
#include "operations/filters/transformation_filters.h"

#include "operations/common/operation_helpers.h"
#include "operations/filters/controller_state_filters.h"
#include "operations/filters/filter_support.h"
#include "operations/filters/logical_drive_filters.h"
#include "operations/write/controller/capability_mask.h"
#include "schema/array/array.h"
#include "schema/controller/array_controller.h"
#include "schema/filters/controller_filters.h"

using FilterSupport::DomainOf;
using FilterSupport::Is;
using FilterSupport::PrivateIs;

namespace {

const char* const kArrayType = "ATTR_VALUE_TYPE_ARRAY";

// True while encryption work is waiting or running on the drive, or its status shows the volume is
// not ready. The waits and the statuses count only when the drive reports encryption as on;
// otherwise the answer is false whatever else it reports.
bool EncryptionBusy(const Common::shared_ptr<Core::Device>& drive)
{
    // Each row pairs an attribute with the value that means busy; one matching row is enough.
    static const char* const kWaits[][2] = {
        {"ATTR_NAME_LOGICAL_DRIVE_ENCRYPTION_KEYWAIT", "ATTR_VALUE_LOGICAL_DRIVE_ENCRYPTION_KEYWAIT_TRUE"},
        {"ATTR_NAME_LOGICAL_DRIVE_ENCRYPTION_REKEY_WAIT", "ATTR_VALUE_LOGICAL_DRIVE_ENCRYPTION_REKEY_WAIT_TRUE"},
        {"ATTR_NAME_LOGICAL_DRIVE_ENCRYPTION_ENCODE_WAITING", "ATTR_VALUE_LOGICAL_DRIVE_ENCRYPTION_ENCODE_WAITING_TRUE"},
        {"ATTR_NAME_LOGICAL_DRIVE_ENCRYPTION_REKEY_RUNNING", "ATTR_VALUE_LOGICAL_DRIVE_ENCRYPTION_REKEY_RUNNING_TRUE"},
        {"ATTR_NAME_LOGICAL_DRIVE_ENCRYPTION_ENCODE_RUNNING", "ATTR_VALUE_LOGICAL_DRIVE_ENCRYPTION_ENCODE_RUNNING_TRUE"},
    };
    static const char* const kStatuses[] = {
        "ATTR_VALUE_STATUS_VOLUME_ENCODE_REQUESTED", "ATTR_VALUE_STATUS_ENCRYPTED_VOLUME_REKEY_REQUESTED",
        "ATTR_VALUE_STATUS_ENCRYPTED_VOLUME_REKEYING", "ATTR_VALUE_STATUS_NOT_YET_AVAILABLE",
        "ATTR_VALUE_STATUS_ENCRYPTED_VOLUME_WITHOUT_KEY"};
    if (!Is(drive, "ATTR_NAME_LOGICAL_DRIVE_ENCRYPTION", "ATTR_VALUE_LOGICAL_DRIVE_ENCRYPTION_ON")) {
        return false;
    }
    for (const auto& wait : kWaits) {
        if (Is(drive, wait[0], wait[1])) {
            return true;
        }
    }
    for (const char* status : kStatuses) {
        if (Is(drive, "ATTR_NAME_STATUS", status)) {
            return true;
        }
    }
    return false;
}

} // namespace

Core::FilterReturn FilterArrayLDStatus::pApplyImpl(Common::shared_ptr<Core::Device> device)
{
    // Statuses that lock the configuration when any logical drive below the device has one of
    // them.
    static const char* const kLocking[] = {
        "ATTR_VALUE_STATUS_ENCRYPTED_VOLUME_ENCRYPTION_OFF", "ATTR_VALUE_STATUS_ENCRYPTED_VOLUME_WITHOUT_KEY",
        "ATTR_VALUE_STATUS_ENCRYPTION_MIGRATION",           "ATTR_VALUE_STATUS_ENCRYPTED_VOLUME_REKEYING",
        "ATTR_VALUE_STATUS_UNKNOWN", "ATTR_VALUE_STATUS_PLAINTEXT_VOLUME_REJECTED_IN_ENCRYPTING_MODE"};
    Core::FilterReturn result;
    // Failed drives are looked for first, so an array with both a failed and a locked drive
    // reports the failed one. A null device yields an empty list here.
    if (!FilterSupport::OfTypeAndStatusBelow(device, "ATTR_VALUE_TYPE_LOGICAL_DRIVE", "ATTR_VALUE_STATUS_FAILED")
             .empty()) {
        result.SetUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_ARRAY_HAS_FAILED_LOGICAL_DRIVE");
        return result;
    }
    Core::DeviceList drives = FindLogicalDrivesBelow(device);
    for (Core::DeviceList::iterator it = drives.begin(); it != drives.end() && result.IsAvailable(); ++it) {
        for (const char* status : kLocking) {
            if (Is(*it, "ATTR_NAME_STATUS", status)) {
                result.SetUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_ENCRYPTION_CONFIG_LOCKOUT");
                // Leaves only the inner loop; the outer one ends because its condition sees the
                // result is no longer available.
                break;
            }
        }
    }
    return result;
}

Core::FilterReturn FilterTransformationCapable::pApplyImpl(Common::shared_ptr<Core::Device> device)
{
    Core::FilterReturn result;
    // The walk up ends at the root, whose parent is empty.
    Common::shared_ptr<Core::Device> array = device;
    // The walk starts at the device itself, so an array is its own answer and a logical drive
    // climbs to the array around it. A null device, or one outside an array, ends with an empty
    // pointer and is refused below.
    while (array && !Is(array, "ATTR_NAME_TYPE", kArrayType)) {
        array = array->GetParent();
    }
    if (!array) {
        result.SetUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_UNKNOWN");
        return result;
    }
    if (Is(array, "ATTR_NAME_IS_ARRAY_TRANSFORMING", "ATTR_VALUE_IS_ARRAY_TRANSFORMING_TRUE")) {
        result.SetUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_ARRAY_IS_TRANSFORMING");
        return result;
    }
    // The drives are examined only where the controller supports encryption. One busy drive blocks
    // the whole array, even when the device asked about is a different drive in it.
    if (PrivateIs(FindArrayController(array), "ATTR_NAME_ENCRYPTION_SUPPORTED", "ATTR_VALUE_ENCRYPTION_SUPPORTED_TRUE")) {
        Core::DeviceList drives = FindLogicalDrivesBelow(array);
        for (Core::DeviceList::iterator it = drives.begin(); it != drives.end(); ++it) {
            if (EncryptionBusy(*it)) {
                result.SetUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_LOGICAL_DRIVE_ENCRYPTION_STATUS_NOT_OK");
                return result;
            }
        }
    }
    // From here the status tests read the device passed in, not the array found above, so a
    // sibling with this status does not refuse the drive.
    if (Is(device, "ATTR_NAME_STATUS", "ATTR_VALUE_STATUS_ENCRYPTED_VOLUME_ENCRYPTION_OFF")) {
        result.SetUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_ENCRYPTION_CONFIG_LOCKOUT");
        return result;
    }
    if (Is(device, "ATTR_NAME_STATUS", "ATTR_VALUE_STATUS_NOT_CONFIGURED")) {
        result.SetUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_LOGICAL_DRIVE_NOT_CONFIGURED");
        return result;
    }
    Core::DeviceList controllers = ArrayControllersAtOrBelow(DomainOf(device));
    // Each controller of the domain must report a cache size other than zero, so one without it
    // refuses for all. A missing attribute counts like "0", and an empty list passes because this
    // loop has nothing to test.
    for (Core::DeviceList::iterator it = controllers.begin(); it != controllers.end(); ++it) {
        if (!(*it)->HasAttribute("ATTR_NAME_TRANSFORMATION_CACHE_SIZE") ||
            (*it)->GetAttributeString("ATTR_NAME_TRANSFORMATION_CACHE_SIZE") == Common::string("0")) {
            result.SetUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_TRANSFORMATION_SIZE_ZERO");
            break;
        }
    }
    return result;
}

Core::FilterReturn FilterSplitMirrorSupported::pApplyImpl(Common::shared_ptr<Core::Device> device)
{
    Core::FilterReturn result;
    // In offline mode the separate online permission is not required, which affects both branches
    // below.
    const bool offline = IsCapabilityMaskOn(CAPABILITY_MASK_OFFLINE);
    Common::shared_ptr<Core::Device> domain = DomainOf(device);
    Common::shared_ptr<Core::Device> controller = FirstArrayControllerAtOrBelow(domain);
    // When the first controller reports split-mirror support, its private attributes settle the
    // answer and the other controllers are not asked.
    if (PrivateIs(controller, "ATTR_NAME_SPLIT_MIRROR_SUPPORTED", "ATTR_VALUE_SPLIT_MIRROR_SUPPORTED_TRUE")) {
        if (!PrivateIs(controller, "ATTR_NAME_SPLIT_MIRROR_ENABLED", "ATTR_VALUE_SPLIT_MIRROR_ENABLED_TRUE")) {
            // Support without the enabled flag gives the same reason as no support.
            result.SetUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_SPLIT_MIRROR_NOT_SUPPORTED");
        } else if (!offline && !PrivateIs(controller, "ATTR_NAME_ONLINE_SPLIT_MIRROR_ENABLED",
                                          "ATTR_VALUE_ONLINE_SPLIT_MIRROR_ENABLED_TRUE")) {
            result.SetUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_ONLINE_SPLIT_MIRROR_NOT_SUPPORTED");
        }
        return result;
    }
    // The fallback starts out refused, the reverse of the other filters, and looks for a
    // controller that lifts the refusal.
    result.SetUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_CONTROLLER_NOT_YET_DISCOVERED");
    Core::DeviceList controllers = ArrayControllersAtOrBelow(domain);
    if (controllers.empty()) {
        return result;
    }
    // Replaces the reason once controllers are known to exist; it stands if none of them supports
    // mirror groups.
    result.SetUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_JOIN_SPLIT_NOT_SUPPORTED");
    // Runs until a controller makes the result available. With two controllers of which only the
    // second supports mirror groups, offline mode passes at the second. Online the loop never
    // passes: it visits both and ends with the online reason.
    for (Core::DeviceList::iterator it = controllers.begin(); it != controllers.end() && !result.IsAvailable(); ++it) {
        Schema::ArrayController* arrayController = dynamic_cast<Schema::ArrayController*>(it->get());
        // Devices of another class and controllers without mirror groups leave the reason as it
        // was.
        if (arrayController == nullptr || !arrayController->IsMirrorGroupSupported()) {
            continue;
        }
        if (offline) {
            result.SetAvailable(true);
        } else {
            result.SetUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_ONLINE_SPLIT_MIRROR_NOT_SUPPORTED");
        }
    }
    return result;
}

Core::FilterReturn FilterTransformableNow(const Common::shared_ptr<Core::Device>& device)
{
    // Controller status comes first, then the array, then the cache, and each filter runs only if
    // the one before it passed. Unlike the deletion check, this chain does not test for caching
    // volumes.
    Core::FilterReturn result = FilterControllerStatus().Apply(device);
    if (result.IsAvailable()) {
        result = FilterTransformationCapable().Apply(device);
    }
    if (result.IsAvailable()) {
        result = FilterCacheStatus().Apply(device);
    }
    return result;
}

Core::FilterReturn FilterSavedArrayTransformable(const Common::shared_ptr<Core::Device>& device,
                                                 const char* unsavedReason)
{
    // This filter lets through devices that are neither arrays nor logical drives, so the cast
    // below is what refuses them.
    Core::FilterReturn result = FilterIsDataLogicalDevice(false).Apply(device);
    if (result.IsAvailable()) {
        result = FilterIsNotCaching().Apply(device);
    }
    Schema::Array* array = device ? dynamic_cast<Schema::Array*>(device.get()) : nullptr;
    // An array with no bit set in its logical drive map has no logical drive to transform. A null
    // device, or one that is not a Schema::Array, is refused in the same way.
    if (result.IsAvailable() && (array == nullptr || array->GetLogicalDriveMap().CountSetBits() == 0)) {
        if (unsavedReason != nullptr) {
            result.SetUnavailableReason(unsavedReason);
        } else {
            // Without a reason from the caller the result is refused with none set here, so
            // callers passing null must not count on a reason.
            result.SetAvailable(false);
        }
    }
    if (result.IsAvailable()) {
        // Kept for last, so the kind and the drive map are settled from the device before the
        // controller and cache checks run.
        result = FilterTransformableNow(device);
    }
    return result;
}
