/*
 * Decides whether new arrays and logical drives may be created and, if not, which reason to show.
 * A filter runs its checks in a fixed order and the first failure sets the reason, so reordering
 * them changes what the user sees. FilterCreateArray answers for a whole domain and is reused for
 * single unassigned drives, while FilterCreateLogicalDrive answers for one array and is reused for
 * the unused space of all arrays below a device. The drive helpers near the top supply the rule
 * for which drives can still go into an array.
 */
#include "operations/filters/configuration_filters.h"

#include <cstdint>

#include "command/bmic/bmic_device.h"
#include "operations/common/operation_helpers.h"
#include "operations/filters/filter_support.h"
#include "operations/filters/logical_drive_filters.h"
#include "schema/array/array.h"
#include "schema/drive/logical_drive_config.h"
#include "schema/filters/controller_filters.h"

using FilterSupport::DomainOf;
using FilterSupport::Is;
using FilterSupport::PrivateIs;

namespace {

const char* const kNotYetDiscovered = "ATTR_VALUE_UNAVAILABLE_REASON_CONTROLLER_NOT_YET_DISCOVERED";
const char* const kArrayStatusNotOk = "ATTR_VALUE_UNAVAILABLE_REASON_ARRAY_STATUS_NOT_OK";
const char* const kPhysicalDrive = "ATTR_VALUE_TYPE_PHYSICAL_DRIVE";

// Blocks: the smallest data volume is two cylinders of 255 heads and 63
// sectors; a caching volume takes at least 1 GiB.
const std::uint64_t kSmallestDataVolume = 2ull * 255ull * 63ull;
// At 512 bytes a block, 0x200000 blocks are 1 GiB. The data minimum above works out at 32130
// blocks.
const std::uint64_t kSmallestCachingVolume = 0x200000ull;

// The filter runs only while the result is still available, so an earlier reason is never
// overwritten by a later one.
void ApplyStep(Core::Filter& filter, const Common::shared_ptr<Core::Device>& device, Core::FilterReturn& result)
{
    if (result.IsAvailable()) {
        result = filter.Apply(device);
    }
}

// Both conditions are needed: a controller that has volume creation switched off but encryption
// not enabled is not held back here.
bool EncryptionForbidsNewVolumes(const Common::shared_ptr<Core::Device>& device)
{
    return Is(device, "ATTR_NAME_ENCRYPTION_ENABLED", "ATTR_VALUE_ENCRYPTION_ENABLED_TRUE") &&
           Is(device, "ATTR_NAME_ENCRYPTION_VOLUME_CREATION_ENABLED", "ATTR_VALUE_ENCRYPTION_VOLUME_CREATION_ENABLED_FALSE");
}

// The logical-drive limit of the domain; false when the domain is no BMIC
// device.
bool LogicalDriveLimit(const Common::shared_ptr<Core::Device>& domain, std::uint16_t& limit)
{
    // On false the limit is left untouched, so callers must look at the return value first.
    BMICDevice* bmic = domain ? dynamic_cast<BMICDevice*>(domain.get()) : nullptr;
    if (bmic == nullptr) {
        return false;
    }
    limit = bmic->getMaxLogicalDrives();
    return true;
}

} // namespace

// A drive that is predicted to fail still counts, unless the domain rebuilds to a spare on such a
// prediction. Every other status rules the drive out.
bool IsDriveUsableForNewArray(const Core::Device& drive, const Common::shared_ptr<Core::Device>& domain)
{
    if (drive.HasAttributeValue("ATTR_NAME_STATUS", "ATTR_VALUE_STATUS_OK")) {
        return true;
    }
    return drive.HasAttributeValue("ATTR_NAME_STATUS", "ATTR_VALUE_STATUS_PREDICTIVE_FAILURE") &&
           !PrivateIs(domain, "ATTR_NAME_PREDICTIVE_SPARE_REBUILD", "ATTR_VALUE_PREDICTIVE_SPARE_REBUILD_ENABLED");
}

// The finder narrows the drives by type and assignment. Status is tested afterwards, because two
// different statuses can qualify and one of them depends on a setting of the domain.
Core::DeviceList UsableUnassignedDrives(const Common::shared_ptr<Core::Device>& domain)
{
    Core::DeviceList found;
    Core::DeviceList usable;
    if (!domain) {
        return usable;
    }
    Core::DeviceFinder finder(domain);
    finder.AddAttribute(Core::AttributePair("ATTR_NAME_TYPE", Core::AttributeValue(kPhysicalDrive)));
    finder.AddAttribute(Core::AttributePair("ATTR_NAME_DRIVE_TYPE", Core::AttributeValue("ATTR_VALUE_DRIVE_TYPE_UNASSIGNED")));
    finder.FindAll(found, 2);
    for (Core::DeviceList::iterator it = found.begin(); it != found.end(); ++it) {
        if (*it && IsDriveUsableForNewArray(**it, domain)) {
            usable.push_back(*it);
        }
    }
    return usable;
}

namespace {

// The keys keep the two questions apart, since both can be asked about the same domain pointer.
const char kDomainConfigured[] = "configured";
const char kCreateArray[] = "create array";

// The result starts as unavailable and turns only when the domain has a logical drive count other
// than zero and at least one physical drive with status OK. A missing count is treated like zero.
Core::FilterReturn DomainConfigured(const Common::shared_ptr<Core::Device>& domain)
{
    Core::FilterReturn result("ATTR_VALUE_UNAVAILABLE_REASON_CONTROLLER_NOT_CONFIGURED");
    // A signed 32-bit count is not 0 exactly when its wrapped unsigned form is not.
    if (!domain || !domain->HasAttribute("ATTR_NAME_LOGICAL_DRIVE_COUNT") ||
        StringToUInt32Value(domain->GetAttributeString("ATTR_NAME_LOGICAL_DRIVE_COUNT")) == 0) {
        return result;
    }
    // Whether there is one, not which: the search ends at the first.
    Core::DeviceFinder finder(domain);
    finder.AddAttribute(Core::AttributePair("ATTR_NAME_TYPE", Core::AttributeValue(kPhysicalDrive)));
    finder.AddAttribute(Core::AttributePair("ATTR_NAME_STATUS", Core::AttributeValue("ATTR_VALUE_STATUS_OK")));
    if (finder.Find(2)) {
        result.SetAvailable(true);
    }
    return result;
}

} // namespace

Core::FilterReturn FilterConfiguredController::pApplyImpl(Common::shared_ptr<Core::Device> device)
{
    const Common::shared_ptr<Core::Device> domain = DomainOf(device);
    // The lambda refers to the local domain pointer, so it must not be kept and called after this
    // method has returned.
    return Core::AskOnce(kDomainConfigured, domain.get(), [&domain] { return DomainConfigured(domain); });
}

bool AnyUsableUnassignedDrive(const Common::shared_ptr<Core::Device>& domain)
{
    if (!domain) {
        return false;
    }
    // A drive of status OK is always usable, and the search for one ends at the first.
    Core::DeviceFinder finder(domain);
    finder.AddAttribute(Core::AttributePair("ATTR_NAME_TYPE", Core::AttributeValue(kPhysicalDrive)));
    finder.AddAttribute(Core::AttributePair("ATTR_NAME_DRIVE_TYPE", Core::AttributeValue("ATTR_VALUE_DRIVE_TYPE_UNASSIGNED")));
    finder.AddAttribute(Core::AttributePair("ATTR_NAME_STATUS", Core::AttributeValue("ATTR_VALUE_STATUS_OK")));
    // The full listing runs only when no drive with status OK was found. It is still needed then,
    // because a drive with a predicted failure may be usable.
    return finder.Find(2) || !UsableUnassignedDrives(domain).empty();
}

Core::FilterReturn FilterCreateArray::pApplyImpl(Common::shared_ptr<Core::Device> device)
{
    // Every unassigned drive of a domain asks this of the domain.
    return Core::AskOnce(kCreateArray, device.get(), [&device] { return Answer(device); });
}

// Encryption and location are read from the device itself, while the counts and drives are taken
// from its domain.
Core::FilterReturn FilterCreateArray::Answer(const Common::shared_ptr<Core::Device>& device)
{
    FilterControllerStatusHBAMode hbaMode;
    FilterControllerStatus status;
    Core::FilterReturn result = hbaMode.Apply(device);
    if (result.IsAvailable() && Is(device, "ATTR_NAME_LOCATION", "ATTR_VALUE_LOCATION_REMOTE")) {
        result.SetUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_NOT_APPLICABLE");
    }
    if (result.IsAvailable() && EncryptionForbidsNewVolumes(device)) {
        result.SetUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_ENCRYPTION_CONFIG_LOCKOUT");
    }
    ApplyStep(status, device, result);
    if (!result.IsAvailable()) {
        return result;
    }
    Common::shared_ptr<Core::Device> domain = DomainOf(device);
    std::uint16_t limit = 0;
    if (!LogicalDriveLimit(domain, limit)) {
        result.SetUnavailableReason(kNotYetDiscovered);
        return result;
    }
    // Both counts meet the logical-drive limit: every array holds at least one.
    if (FindArraysBelow(domain).size() >= limit || FindLogicalDrivesBelow(domain).size() >= limit) {
        result.SetUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_MAX_ARRAY_COUNT_REACHED");
        return result;
    }
    if (!AnyUsableUnassignedDrive(domain)) {
        result.SetUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_UNASSIGNED_DRIVES_FOR_CREATION_NOT_AVAILABLE");
        return result;
    }
    // The configuration lockout is tested last, so it is reported only when nothing else stands in
    // the way.
    if (Is(device, "ATTR_NAME_ENCRYPTION_CONFIG_LOCKOUT", "ATTR_VALUE_ENCRYPTION_CONFIG_LOCKOUT_TRUE")) {
        result.SetUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_ENCRYPTION_CONFIG_LOCKOUT");
    }
    return result;
}

Core::FilterReturn FilterConfigureUnassignedPhysicalDrive::pApplyImpl(Common::shared_ptr<Core::Device> device)
{
    // The location of the drive itself is checked here, because the filter below is given the
    // domain and never sees the drive.
    if (Is(device, "ATTR_NAME_LOCATION", "ATTR_VALUE_LOCATION_REMOTE")) {
        return Core::FilterReturn("ATTR_VALUE_UNAVAILABLE_REASON_NOT_APPLICABLE");
    }
    FilterCreateArray createArray;
    return createArray.Apply(DomainOf(device));
}

// The first flag skips only the check against the logical drive limit. The second changes the data
// device test, the size calculation and the minimum size.
FilterCreateLogicalDrive::FilterCreateLogicalDrive(bool ignoreLogicalDriveCount, bool cachingVolume)
    : m_ignoreLogicalDriveCount(ignoreLogicalDriveCount), m_cachingVolume(cachingVolume)
{
}

Core::FilterReturn FilterCreateLogicalDrive::pApplyImpl(Common::shared_ptr<Core::Device> device)
{
    FilterIsDataLogicalDevice dataDevice(m_cachingVolume);
    Core::FilterReturn result = dataDevice.Apply(device);
    if (!result.IsAvailable()) {
        return result;
    }
    Common::shared_ptr<Core::Device> domain = DomainOf(device);
    // The capability flags below are private attributes of the array controller, so the domain
    // alone is not enough and a missing controller ends the check.
    Common::shared_ptr<Core::Device> controller = FirstArrayControllerAtOrBelow(domain);
    if (!controller) {
        result.SetUnavailableReason(kNotYetDiscovered);
        return result;
    }
    const bool largeDrives = PrivateIs(controller, "ATTR_NAME_GREATER_THAN_2TIB_PHYSICAL_DRIVES_SUPPORTED",
                                       "ATTR_VALUE_GREATER_THAN_2TIB_PHYSICAL_DRIVES_SUPPORTED_TRUE");
    const bool enhancedInitialisation =
        PrivateIs(controller, "ATTR_NAME_ENHANCED_RPI_SUPPORTED", "ATTR_VALUE_ENHANCED_RPI_SUPPORTED_TRUE");

    FilterControllerStatus status;
    FilterControllerStatusHBAMode hbaMode;
    // Controller status comes before HBA mode here, the reverse of FilterCreateArray. If both
    // fail, the two filters therefore give different reasons.
    ApplyStep(status, domain, result);
    ApplyStep(hbaMode, domain, result);
    if (!result.IsAvailable()) {
        return result;
    }

    const Common::string arrayStatus = FilterSupport::StatusOrOk(device);
    // An array that is still initializing accepts another volume only if the controller supports
    // the enhanced initialization. Any further status except OK is refused.
    if (arrayStatus == Common::string("ATTR_VALUE_STATUS_HAS_INITIALIZING_LOGICAL_DRIVE")) {
        if (!enhancedInitialisation) {
            result.SetUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_ARRAY_HAS_INITIALIZING_LOGICAL_DRIVE");
            return result;
        }
    } else if (arrayStatus != Common::string("ATTR_VALUE_STATUS_OK")) {
        result.SetUnavailableReason(kArrayStatusNotOk);
        return result;
    }
    Core::DeviceList own = FindLogicalDrivesBelow(device);
    // One encrypted volume without its key blocks the whole array, however much room is left.
    for (Core::DeviceList::iterator it = own.begin(); it != own.end(); ++it) {
        if (Is(*it, "ATTR_NAME_STATUS", "ATTR_VALUE_STATUS_ENCRYPTED_VOLUME_WITHOUT_KEY")) {
            result.SetUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_LOGICAL_DRIVE_ENCRYPTION_STATUS_NOT_OK");
            return result;
        }
    }
    if (EncryptionForbidsNewVolumes(domain)) {
        result.SetUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_ENCRYPTION_CONFIG_LOCKOUT");
        return result;
    }
    // Both attributes are parsed further down, so their presence is settled here.
    if (!device->HasAttribute("ATTR_NAME_NEXT_DATA_OFFSET") || !device->HasAttribute("ATTR_NAME_FREE_BLOCKS")) {
        result.SetUnavailableReason(kArrayStatusNotOk);
        return result;
    }
    if (!m_ignoreLogicalDriveCount) {
        std::uint16_t limit = 0;
        if (!LogicalDriveLimit(domain, limit)) {
            result.SetUnavailableReason(kNotYetDiscovered);
            return result;
        }
        // The limit applies to the domain as a whole, so the logical drives of the other arrays
        // count too.
        if (FindLogicalDrivesBelow(domain).size() >= limit) {
            result.SetUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_MAX_LOGICAL_DRIVE_COUNT_REACHED");
            return result;
        }
    }
    // A signed 64-bit offset taken as unsigned is its wrapped unsigned form.
    const std::uint64_t offset = StringToUInt64Value(device->GetAttributeString("ATTR_NAME_NEXT_DATA_OFFSET"));
    // Without large drive support the start must fit in 32 bits: offset 0xFFFFFFFF passes and
    // 0x100000000 is refused. With support the limit is the largest 64-bit value, so the
    // comparison cannot fail.
    const std::uint64_t offsetLimit = largeDrives ? ~0ull : 0xFFFFFFFFull;
    if (offset > offsetLimit) {
        result.SetUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_MAX_CREATEABLE_OFFSET_REACHED");
        return result;
    }
    // The size is spread over the data drives: an array without one (or a
    // device that is no array) has no room, rather than a division by zero.
    Schema::Array* array = dynamic_cast<Schema::Array*>(device.get());
    const std::uint64_t dataDrives = array != nullptr ? array->GetDataDriveMap().CountSetBits() : 0;
    // The upper bound protects the 16-bit conversion below, where 65536 drives would turn into 0.
    if (dataDrives == 0 || dataDrives > 0xFFFF) {
        result.SetUnavailableReason(kArrayStatusNotOk);
        return result;
    }
    const std::uint16_t stripe = static_cast<std::uint16_t>(MaximumParityStripeSize(device, 16));
    const std::uint16_t count = static_cast<std::uint16_t>(dataDrives);
    const std::uint64_t freeBlocks = StringToUInt64Value(device->GetAttributeString("ATTR_NAME_FREE_BLOCKS"));
    // All the free blocks go into the calculation, so the test asks whether even the smallest
    // volume would fit. For a data volume a result of 32129 blocks is refused and 32130 is
    // accepted.
    const std::uint64_t size = AdjustLogicalDriveSize(true, m_cachingVolume, freeBlocks, 63, stripe, count, count);
    if ((m_cachingVolume && size < kSmallestCachingVolume) || (!m_cachingVolume && size < kSmallestDataVolume)) {
        result.SetUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_SPACE_FOR_CREATION_NOT_AVAILABLE");
        return result;
    }
    if (Is(controller, "ATTR_NAME_ENCRYPTION_CONFIG_LOCKOUT", "ATTR_VALUE_ENCRYPTION_CONFIG_LOCKOUT_TRUE")) {
        result.SetUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_ENCRYPTION_CONFIG_LOCKOUT");
    }
    return result;
}

// The loop stops at the first array that can take a data volume. If none can, the reason of the
// last array is returned; with no arrays at all, the initial reason about missing space stands.
Core::FilterReturn FilterConfigureUnusedSpace::pApplyImpl(Common::shared_ptr<Core::Device> device)
{
    Core::FilterReturn result("ATTR_VALUE_UNAVAILABLE_REASON_SPACE_FOR_CREATION_NOT_AVAILABLE");
    Core::DeviceList arrays = FindArraysBelow(device);
    for (Core::DeviceList::iterator it = arrays.begin(); it != arrays.end() && !result.IsAvailable(); ++it) {
        FilterCreateLogicalDrive createLogicalDrive(false, false);
        result = createLogicalDrive.Apply(*it);
    }
    return result;
}
