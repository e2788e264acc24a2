/*
 * Decides whether an array or logical drive is of a kind a write accepts, and whether a logical
 * drive can be deleted. The kind filters compare type attributes only. The deletion check first
 * finds the enclosing array and asks whether the drive is the last deleteable one there, then
 * tests its caching partner. A last drive is nearly done at that point, while one from the middle
 * must also pass the controller, transformation and cache filters and the array's own status
 * tests. The first refusal is kept, so the order of the tests decides which reason is reported.
 */
#include "operations/filters/logical_drive_filters.h"

#include "operations/common/operation_helpers.h"
#include "operations/filters/controller_state_filters.h"
#include "operations/filters/filter_support.h"
#include "operations/filters/transformation_filters.h"
#include "schema/filters/controller_filters.h"

using FilterSupport::DomainOf;
using FilterSupport::Is;
using FilterSupport::PrivateIs;

namespace {

const char* const kType = "ATTR_NAME_TYPE";
const char* const kArray = "ATTR_VALUE_TYPE_ARRAY";
const char* const kLogicalDrive = "ATTR_VALUE_TYPE_LOGICAL_DRIVE";
const char* const kDriveNumber = "ATTR_NAME_DRIVE_NUMBER";
const char* const kLastDeleteable = "ATTR_NAME_LAST_DELETEABLE_LOGICAL_DRIVE";
const char* const kCaching = "ATTR_NAME_CACHING_ASSOCIATION";
const char* const kCacheLun = "ATTR_NAME_CACHE_LUN";
const char* const kNotLastCache = "ATTR_VALUE_UNAVAILABLE_REASON_NOT_LAST_CACHE_LOGICAL_DRIVE_IN_CACHE_ARRAY";

Common::string Text(const Common::shared_ptr<Core::Device>& device, const char* name)
{
    // Dereferences the device without a test, so callers must have ruled out null first.
    return device->GetAttributeString(name);
}

// Runs the filter only while nothing has refused yet, so an earlier reason is never overwritten
// and later filters are not run needlessly.
void ApplyStep(Core::Filter& filter, const Common::shared_ptr<Core::Device>& device, Core::FilterReturn& result)
{
    if (result.IsAvailable()) {
        result = filter.Apply(device);
    }
}

// The deletion check of one logical drive. A primary's cache logical drive is
// checked by a nested run, and a nested run never nests again: caching links
// that form a cycle cannot make the check recurse without end.
Core::FilterReturn CheckDeleteable(const Common::shared_ptr<Core::Device>& drive, bool mayNest)
{
    Core::FilterReturn result;
    // NearestAbove hands a null drive back as null, so the lookup can come before the test of both
    // pointers.
    Common::shared_ptr<Core::Device> array = FilterSupport::NearestAbove(drive, kArray);
    if (!drive || !array) {
        result.SetUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_UNKNOWN");
        return result;
    }
    // The numbers are compared as text: drive "3" in an array whose last deleteable is "3" is
    // last. If either attribute is missing, last stays false and the result is already refused,
    // which turns the later steps into no-ops.
    bool last = false;
    if (drive->HasAttribute(kDriveNumber) && array->HasAttribute(kLastDeleteable)) {
        last = Text(drive, kDriveNumber) == Text(array, kLastDeleteable);
    } else {
        result.SetUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_UNKNOWN");
    }

    if (Is(drive, kCaching, "ATTR_VALUE_CACHING_ASSOCIATION_PRIMARY_LUN")) {
        // A primary is never deleted from the middle. Whatever is still available after this test
        // is therefore the last drive, and the partner lookup below runs for last drives only.
        if (result.IsAvailable() && !last) {
            result.SetUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_NOT_LAST_PRIMARY_LOGICAL_DRIVE_IN_ARRAY");
        }
        // A cache number equal to the drive's own would look up the same drive, so it is left out.
        // Drive 2 with cache 5 looks up 5; drive 2 with cache 2 looks up nothing.
        if (result.IsAvailable() && mayNest && drive->HasAttribute(kDriveNumber) && drive->HasAttribute(kCacheLun) &&
            Text(drive, kDriveNumber) != Text(drive, kCacheLun)) {
            const Common::string cacheLun = Text(drive, kCacheLun);
            Common::shared_ptr<Core::Device> controller = FindArrayController(drive);
            Common::shared_ptr<Core::Device> cache;
            if (controller) {
                Core::DeviceFinder finder(controller);
                finder.AddAttribute(Core::AttributePair(kDriveNumber, Core::AttributeValue(cacheLun)));
                cache = finder.Find(2);
            }
            // A refused nested run is not enough to refuse the primary. If cache drive 5 fails its
            // check but 5 is the last deleteable of its own array, the primary still passes; if
            // that array names 6, it is refused. A partner that is not found changes nothing.
            if (cache && !CheckDeleteable(cache, false).IsAvailable()) {
                Common::shared_ptr<Core::Device> cacheArray = FilterSupport::NearestAbove(cache, kArray);
                if (!cacheArray || Text(cacheArray, kLastDeleteable) != cacheLun) {
                    result.SetUnavailableReason(kNotLastCache);
                }
            }
        }
    } else if (result.IsAvailable() && Is(drive, kCaching, "ATTR_VALUE_CACHING_ASSOCIATION_CACHE_LUN") && !last) {
        result.SetUnavailableReason(kNotLastCache);
    }

    // Taken from the array's domain and used only for the move support test near the end.
    Common::shared_ptr<Core::Device> controller = FirstArrayControllerAtOrBelow(DomainOf(array));
    // Removing a drive from the middle has stricter needs than removing the last one, so a last
    // drive skips these four filters.
    if (!last) {
        FilterControllerStatus status;
        FilterTransformationCapable transformation;
        FilterCacheStatus cache;
        FilterIsNotCaching notCaching;
        ApplyStep(status, drive, result);
        ApplyStep(transformation, drive, result);
        ApplyStep(cache, drive, result);
        ApplyStep(notCaching, drive, result);
    }
    // This matters for a last drive: for the others FilterTransformationCapable has already
    // refused the same status.
    if (result.IsAvailable() && Is(drive, "ATTR_NAME_STATUS", "ATTR_VALUE_STATUS_NOT_CONFIGURED")) {
        result.SetUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_LOGICAL_DRIVE_NOT_CONFIGURED");
    }
    // A last drive stops here, so the array status, move support and failed drive tests apply to
    // middle drives only.
    if (!result.IsAvailable() || last) {
        return result;
    }
    // An array that reports no status counts as OK.
    const Common::string status = FilterSupport::StatusOrOk(array);
    if (status == Common::string("ATTR_VALUE_STATUS_HAS_INITIALIZING_LOGICAL_DRIVE")) {
        result.SetUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_ARRAY_HAS_INITIALIZING_LOGICAL_DRIVE");
    } else if (status != Common::string("ATTR_VALUE_STATUS_OK")) {
        result.SetUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_ARRAY_STATUS_NOT_OK");
    } else if (!PrivateIs(controller, "ATTR_NAME_MOVE_LUN_SUPPORTED", "ATTR_VALUE_MOVE_LUN_SUPPORTED_TRUE")) {
        result.SetUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_NOT_SUPPORTED");
    } else {
        Core::DeviceList failed = FilterSupport::OfTypeAndStatusBelow(array, kLogicalDrive, "ATTR_VALUE_STATUS_FAILED");
        // The drive being deleted may itself be the failed one. With only drive 3 failed, deleting
        // 3 passes and deleting 2 is refused; with two failed, at least one is another drive, so
        // the numbers need no comparing.
        if (failed.size() >= 2 ||
            (failed.size() == 1 && Text(*failed.begin(), kDriveNumber) != Text(drive, kDriveNumber))) {
            result.SetUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_ARRAY_HAS_FAILED_LOGICAL_DRIVE");
        }
    }
    return result;
}

} // namespace

FilterIsDataLogicalDevice::FilterIsDataLogicalDevice(bool cachingVolume) : m_cachingVolume(cachingVolume) {}

Core::FilterReturn FilterIsDataLogicalDevice::pApplyImpl(Common::shared_ptr<Core::Device> device)
{
    Core::FilterReturn result;
    if (Is(device, kType, kArray)) {
        // The caching flag changes only what is wanted of arrays; a logical drive must be a data
        // drive either way. A missing type attribute is refused in both cases.
        const char* wanted = m_cachingVolume ? "ATTR_VALUE_ARRAY_TYPE_CACHE" : "ATTR_VALUE_ARRAY_TYPE_DATA";
        if (!Is(device, "ATTR_NAME_ARRAY_TYPE", wanted)) {
            result.SetUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_UNSUPPORTED_FOR_THIS_DRIVE_TYPE");
        }
    } else if (Is(device, kType, kLogicalDrive)) {
        if (!Is(device, "ATTR_NAME_LOGICAL_DRIVE_TYPE", "ATTR_VALUE_LOGICAL_DRIVE_TYPE_DATA")) {
            result.SetUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_UNSUPPORTED_FOR_THIS_DRIVE_TYPE");
        }
    }
    return result;
}

Core::FilterReturn FilterIsNotBackupLogicalDevice::pApplyImpl(Common::shared_ptr<Core::Device> device)
{
    Core::FilterReturn result;
    // Both tests name the refused types, so a device with a missing type attribute passes here,
    // unlike in FilterIsDataLogicalDevice.
    const bool backupArray =
        Is(device, kType, kArray) &&
        (Is(device, "ATTR_NAME_ARRAY_TYPE", "ATTR_VALUE_ARRAY_TYPE_SPLIT_MIRROR_SET_BACKUP") ||
         Is(device, "ATTR_NAME_ARRAY_TYPE", "ATTR_VALUE_ARRAY_TYPE_SPLIT_MIRROR_SET_BACKUP_ORPHAN"));
    const bool backupDrive =
        Is(device, kType, kLogicalDrive) &&
        (Is(device, "ATTR_NAME_LOGICAL_DRIVE_TYPE", "ATTR_VALUE_LOGICAL_DRIVE_TYPE_SPLIT_MIRROR_SET_BACKUP") ||
         Is(device, "ATTR_NAME_LOGICAL_DRIVE_TYPE", "ATTR_VALUE_LOGICAL_DRIVE_TYPE_SPLIT_MIRROR_SET_BACKUP_ORPHAN"));
    if (backupArray || backupDrive) {
        result.SetUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_UNSUPPORTED_FOR_THIS_DRIVE_TYPE");
    }
    return result;
}

Core::FilterReturn FilterDeleteableLogicalDrive::pApplyImpl(Common::shared_ptr<Core::Device> device)
{
    // The outer run may nest once, to check the caching partner.
    return CheckDeleteable(device, true);
}
