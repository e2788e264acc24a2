/*
 * Decides whether a cache logical drive can be made, offers its settings, and hands the creation
 * to the plain create operation. The work can start from the caching array, with the primary named
 * by argument, or from the data logical drive, with the array looked up. The filter and
 * GetCapability load the shared SSD cache limits before reading any size limit, because an empty
 * table yields limits of 0. Both Visit overloads only record how the primary is to be found, then
 * end in WriteCreateLogicalDrive::Visit on the caching array.
 */
#include "operations/write/create/create_caching_logical_drive.h"

#include "common/convert.h"
#include "core/device/device_finder.h"
#include "operations/common/operation_helpers.h"
#include "operations/filters/controller_state_filters.h"
#include "operations/read/controller/controller_read_passes.h"
#include "operations/write/create/create_caching_array.h"
#include "schema/array/array.h"
#include "schema/controller/array_controller.h"
#include "schema/drive/logical_drive_config.h"

namespace {

const char* const kRaid = "ATTR_NAME_RAID";
const char* const kRaid0 = "ATTR_VALUE_RAID_0";
const char* const kUseable = "ATTR_NAME_USEABLE_BLOCKS";
const char* const kDefault = "ATTR_NAME_DEFAULT_VALUE";
const char* const kDefaultTrue = "ATTR_VALUE_DEFAULT_VALUE_TRUE";

// The smallest cache logical drive, and the smallest data logical drive worth
// caching: 1 GiB of 512-byte blocks.
const std::uint64_t kSmallest = 0x200000ull;

// A null device answers false, so the result of a failed lookup can be passed straight in. A
// negated call is therefore true for null.
bool Is(const Common::shared_ptr<Core::Device>& device, const char* name, const char* value)
{
    return device && device->HasAttributeValue(name, value);
}

// Sizes are kept as decimal text, so they are turned into 64-bit numbers before any comparison.
std::uint64_t Number(const Core::Device& device, const char* name)
{
    return StringToUInt64Value(device.GetAttributeString(name));
}

// The first caching array at or below the device.
Common::shared_ptr<Core::Device> CachingArrayBelow(const Common::shared_ptr<Core::Device>& start)
{
    if (!start) {
        // Null goes back to the caller, so a failed lookup higher up reads the same as having no
        // caching array.
        return start;
    }
    Core::DeviceFinder finder(start);
    finder.AddAttribute(Core::AttributePair("ATTR_NAME_TYPE", Core::AttributeValue("ATTR_VALUE_TYPE_ARRAY")));
    finder.AddAttribute(Core::AttributePair("ATTR_NAME_ARRAY_TYPE", Core::AttributeValue("ATTR_VALUE_ARRAY_TYPE_CACHE")));
    return finder.Find(2);
}

// A data logical drive that no cache serves yet, in status OK and off the
// I/O bypass path.
bool FreeDataLogicalDrive(const Common::shared_ptr<Core::Device>& drive)
{
    // The positive tests come first and turn a null drive away before the negated one, which null
    // would pass. Size is not looked at here; the callers add their own bounds.
    return Is(drive, "ATTR_NAME_CACHING_ASSOCIATION", "ATTR_VALUE_CACHING_ASSOCIATION_NONE") &&
           Is(drive, "ATTR_NAME_STATUS", "ATTR_VALUE_STATUS_OK") &&
           Is(drive, "ATTR_NAME_LOGICAL_DRIVE_TYPE", "ATTR_VALUE_LOGICAL_DRIVE_TYPE_DATA") &&
           !Is(drive, "ATTR_NAME_LOGICAL_DRIVE_ACCELERATOR", "ATTR_VALUE_LOGICAL_DRIVE_ACCELERATOR_IO_BYPASS");
}

// The RAID level uses a closed range, a list of values, and the size an open one, bounded by the
// minimum and maximum published on it.
Common::shared_ptr<Core::Capability> RaidOrSizeClass(const char* name, const char* type, const char* range)
{
    return Common::shared_ptr<Core::Capability>(
        new CapabilityClass(name, type, "ATTR_VALUE_CARDINALITY_SINGLE", "ATTR_VALUE_ACTION_ABSOLUTE", range));
}

void MarkDefault(Core::Capability& node)
{
    Core::AttributePublisher::PublishAttribute(node, Core::AttributePair(kDefault, Core::AttributeValue(kDefaultTrue)));
}

// The RAID level and size a cache logical drive for the primary may have on
// the caching array; empty when none.
Common::shared_ptr<Core::Capability> SettingsFor(Core::Device& primary, const Common::shared_ptr<Core::Device>& cachingArray)
{
    Common::shared_ptr<Core::Capability> raidClass =
        RaidOrSizeClass(kRaid, "ATTR_VALUE_INSTANCE_TYPE_STRING", "ATTR_VALUE_INSTANCE_RANGE_CLOSED");
    // Without a caching array each lookup below yields null, and all of these cases meet in the
    // one exit that tests array and levels.
    Schema::Array* array = cachingArray ? dynamic_cast<Schema::Array*>(cachingArray.get()) : nullptr;
    Common::shared_ptr<Core::Device> domain = cachingArray ? FindStorageSystem(cachingArray) : cachingArray;
    Common::shared_ptr<Core::Device> controllerDevice = cachingArray ? FindArrayController(cachingArray) : cachingArray;
    Schema::ArrayController* controller =
        controllerDevice ? dynamic_cast<Schema::ArrayController*>(controllerDevice.get()) : nullptr;
    Common::shared_ptr<Core::Capability> matrix =
        domain ? Operations::BuildControllerRaidCapabilities(domain) : Common::shared_ptr<Core::Capability>();
    Common::shared_ptr<Core::Capability> levels;
    if (matrix) {
        Core::CapabilityFinder finder(matrix);
        finder.AddAttribute(Core::AttributePair("ATTR_NAME_ATTRIBUTE_NAME", Core::AttributeValue(kRaid)));
        levels = finder.Find();
    }
    // The controller may still be null past this point; it then merely counts as having no large
    // drive support.
    if (array == nullptr || !levels) {
        return Common::shared_ptr<Core::Capability>();
    }
    const std::uint64_t dataDrives = array->GetDataDriveMap().CountSetBits();
    // The count is capped before it is narrowed: 65,536 drives would otherwise become 0.
    const std::uint16_t n = static_cast<std::uint16_t>(dataDrives > 0xFFFF ? 0xFFFF : dataDrives);
    const std::uint64_t primaryBlocks = Number(primary, kUseable);
    Common::shared_ptr<Core::Capability> last;
    for (Core::CapabilityList::iterator level = levels->ChildrenBegin(); level != levels->ChildrenEnd(); ++level) {
        // Cache drives are offered as RAID 0 alone; the other levels in the controller's matrix
        // are passed over.
        if (!((*level)->GetAttributeString(kRaid) == kRaid0)) {
            continue;
        }
        std::uint16_t d = 0;
        if (!DataDriveCountForRaidLevel(kRaid0, n, 0, d)) {
            continue;
        }
        Common::shared_ptr<Core::Capability> raid0(new CapabilityInstance(Core::AttributeValue(kRaid0), false, false));
        Core::CapabilityFinder stripeClass(*level);
        stripeClass.AddAttribute(Core::AttributePair("ATTR_NAME_ATTRIBUTE_NAME", Core::AttributeValue("ATTR_NAME_STRIPE_SIZE")));
        Common::shared_ptr<Core::Capability> stripes = stripeClass.Find();
        Core::CapabilityFinder stripe128(stripes);
        stripe128.AddAttribute(Core::AttributePair("ATTR_NAME_STRIPE_SIZE", Core::AttributeValue("128")));
        // A level without a 128 stripe, or with less than kSmallest of room, is still added below,
        // but without a size node under it.
        if (stripes && stripe128.Find()) {
            const bool large = controller != nullptr && controller->IsLargeLogicalDriveSupported();
            const std::uint16_t stripe = static_cast<std::uint16_t>(MaximumParityStripeSize(controllerDevice, 128));
            // MaximumLogicalDriveSize also reckons a caching drive with 32 sectors, so the offer
            // and the check at creation use the same track size.
            const std::uint64_t room =
                AdjustLogicalDriveSize(large, true, Number(*cachingArray, "ATTR_NAME_FREE_BLOCKS"), 32, stripe, n, d);
            if (room >= kSmallest) {
                std::uint64_t maximum = room;
                // The maximum is the smallest of the room on the array, the cache volume limit of
                // algorithm 1 and the size of the primary. With room for 100,000,000 blocks, a
                // limit of 80,000,000 and a primary of 50,000,000 it is 50,000,000.
                if (SSDCacheMaxCacheVolumeBlocks(1) < maximum) {
                    maximum = SSDCacheMaxCacheVolumeBlocks(1);
                }
                if (primaryBlocks < maximum) {
                    maximum = primaryBlocks;
                }
                // The default size is a tenth of the primary, raised to kSmallest and later cut to
                // the maximum. A primary of 50,000,000 blocks suggests 5,000,000; one of
                // 10,000,000 suggests 2,097,152, since its tenth is below the minimum.
                const std::uint64_t tenth = primaryBlocks / 10 > kSmallest ? primaryBlocks / 10 : kSmallest;
                Common::shared_ptr<Core::Capability> size =
                    RaidOrSizeClass(kUseable, "ATTR_VALUE_INSTANCE_TYPE_BLOCK", "ATTR_VALUE_INSTANCE_RANGE_OPEN");
                Core::AttributePublisher::PublishAttribute(
                    *size, Core::AttributePair("ATTR_NAME_MAXIMUM_VALUE", Core::AttributeValue(UInt64ToString(maximum))));
                Core::AttributePublisher::PublishAttribute(
                    *size, Core::AttributePair("ATTR_NAME_MINIMUM_VALUE", Core::AttributeValue(UInt64ToString(kSmallest))));
                size->AddChild(Common::shared_ptr<Core::Capability>(new CapabilityInstance(
                    Core::AttributeValue(UInt64ToString(tenth < maximum ? tenth : maximum)), true, false)));
                raid0->AddChild(size);
            }
        }
        raidClass->AddChild(raid0);
        last = raid0;
    }
    // Null rather than an empty class lets the callers drop an unusable primary with one test.
    if (!last) {
        return Common::shared_ptr<Core::Capability>();
    }
    // The default can be set only now, since the last accepted level is not known until the loop
    // has ended.
    MarkDefault(*last);
    return raidClass;
}

} // namespace

// Both size bounds are inclusive. The limit table must be loaded first: with an empty one the
// upper bound is 0 and no drive passes.
Core::DeviceList FindCacheableLogicalDrives(std::uint8_t algorithm, Common::shared_ptr<Core::Device> device)
{
    Core::DeviceList cacheable;
    Core::DeviceList drives = FindLogicalDrivesBelow(device);
    for (Core::DeviceList::iterator it = drives.begin(); it != drives.end(); ++it) {
        const std::uint64_t blocks = Number(**it, kUseable);
        if (FreeDataLogicalDrive(*it) && blocks >= kSmallest && blocks <= SSDCacheMaxDataVolumeBlocks(algorithm)) {
            cacheable.push_back(*it);
        }
    }
    return cacheable;
}

WriteCreateCachingLogicalDriveFilter::WriteCreateCachingLogicalDriveFilter() : FilterCreateLogicalDrive(false, true) {}

// The first test that fails supplies the reason shown to the user, so the order matters:
// system-wide obstacles come first, then those of the device. A data logical drive is judged
// together with the caching array found for it, a caching array together with the data drives of
// its system.
Core::FilterReturn WriteCreateCachingLogicalDriveFilter::pApplyImpl(Common::shared_ptr<Core::Device> device)
{
    Common::shared_ptr<Core::Device> domain = device ? FindStorageSystem(device) : device;
    // Only an explicit "not supported" value refuses; a system without the attribute goes on to
    // the next tests.
    if (domain &&
        domain->HasPrivateAttributeValue("ATTR_NAME_SSD_CACHING_SUPPORTED", "ATTR_VALUE_SSD_CACHING_SUPPORTED_FALSE")) {
        return Core::FilterReturn("ATTR_VALUE_UNAVAILABLE_REASON_NOT_SUPPORTED");
    }
    FilterCacheStatus cacheStatus;
    Core::FilterReturn result = cacheStatus.Apply(device);
    if (!result.IsAvailable()) {
        return result;
    }
    // A battery count of 0 is reported as a cache status problem. A missing count is not taken for
    // 0.
    if (domain && domain->HasAttribute("ATTR_NAME_BATTERY_PACK_COUNT") &&
        domain->GetAttributeString("ATTR_NAME_BATTERY_PACK_COUNT") == "0") {
        return Core::FilterReturn("ATTR_VALUE_UNAVAILABLE_REASON_CACHE_STATUS_NOT_OK");
    }
    const bool isArray = Is(device, "ATTR_NAME_TYPE", "ATTR_VALUE_TYPE_ARRAY");
    if (isArray && !Is(device, "ATTR_NAME_ARRAY_TYPE", "ATTR_VALUE_ARRAY_TYPE_CACHE")) {
        return Core::FilterReturn("ATTR_VALUE_UNAVAILABLE_REASON_NOT_A_CACHING_ARRAY");
    }
    if (Is(device, "ATTR_NAME_TYPE", "ATTR_VALUE_TYPE_LOGICAL_DRIVE")) {
        Common::shared_ptr<Core::Device> controller = FindArrayController(device);
        Common::shared_ptr<Core::Device> cachingArray = CachingArrayBelow(controller);
        if (!cachingArray) {
            return Core::FilterReturn("ATTR_VALUE_UNAVAILABLE_REASON_NO_CACHING_ARRAY");
        }
        // The base filter has to judge the array on which the drive will be made, so it gets the
        // caching array and not the data drive.
        result = FilterCreateLogicalDrive::pApplyImpl(cachingArray);
        if (!result.IsAvailable()) {
            return result;
        }
        // These are the conditions of FreeDataLogicalDrive, tested one by one so that each has its
        // own reason. A change to one place belongs in the other too.
        if (!Is(device, "ATTR_NAME_STATUS", "ATTR_VALUE_STATUS_OK")) {
            return Core::FilterReturn("ATTR_VALUE_UNAVAILABLE_REASON_LOGICAL_DRIVE_STATUS_NOT_OK");
        }
        if (!Is(device, "ATTR_NAME_CACHING_ASSOCIATION", "ATTR_VALUE_CACHING_ASSOCIATION_NONE")) {
            return Core::FilterReturn("ATTR_VALUE_UNAVAILABLE_REASON_ALREADY_CACHED");
        }
        if (!Is(device, "ATTR_NAME_LOGICAL_DRIVE_TYPE", "ATTR_VALUE_LOGICAL_DRIVE_TYPE_DATA")) {
            return Core::FilterReturn("ATTR_VALUE_UNAVAILABLE_REASON_NOT_A_PRIMARY_VOLUME");
        }
        if (Is(device, "ATTR_NAME_LOGICAL_DRIVE_ACCELERATOR", "ATTR_VALUE_LOGICAL_DRIVE_ACCELERATOR_IO_BYPASS")) {
            return Core::FilterReturn("ATTR_VALUE_UNAVAILABLE_REASON_NOT_SUPPORTED_WITH_IO_BYPASS");
        }
        // The limits must be loaded before MaxCacheableVolumeBlocks is asked below.
        LoadSSDCacheLimits(controller);
        const std::uint64_t blocks = Number(*device, kUseable);
        if (blocks < kSmallest) {
            return Core::FilterReturn("ATTR_VALUE_UNAVAILABLE_REASON_SIZE_TOO_SMALL");
        }
        if (blocks > MaxCacheableVolumeBlocks()) {
            return Core::FilterReturn("ATTR_VALUE_UNAVAILABLE_REASON_SIZE_TOO_BIG");
        }
        return result;
    }
    if (isArray) {
        LoadSSDCacheLimits(domain);
        const std::uint64_t limit = MaxCacheableVolumeBlocks();
        bool found = false;
        // Data drives lie on other arrays, so the search covers the whole system. One drive whose
        // total and useable sizes both lie within the limits is enough and ends the loop.
        Core::DeviceList drives = FindLogicalDrivesBelow(domain);
        for (Core::DeviceList::iterator it = drives.begin(); it != drives.end() && !found; ++it) {
            const std::uint64_t total = Number(**it, "ATTR_NAME_TOTAL_BLOCKS");
            const std::uint64_t useable = Number(**it, kUseable);
            found = FreeDataLogicalDrive(*it) && total >= kSmallest && total <= limit && useable >= kSmallest &&
                    useable <= limit;
        }
        if (!found) {
            return Core::FilterReturn("ATTR_VALUE_UNAVAILABLE_REASON_NO_CACHEABLE_VOLUMES");
        }
        return FilterCreateLogicalDrive::pApplyImpl(device);
    }
    // A device that is neither an array nor a logical drive gets the answer of the cache status
    // filter.
    return result;
}

namespace Operations {

WriteCreateCachingLogicalDrive::WriteCreateCachingLogicalDrive()
{
    // This flag switches the inherited Visit to its caching branches: hidden volume, fixed stripe
    // size, cache property bit and the final binding to the primary.
    isCachingLogicalDrive = true;
    primaryLunFromArgument = false;
}

Common::string WriteCreateCachingLogicalDrive::GetName() const
{
    return "OPERATION_WRITE_CREATE_CACHING_LOGICAL_DRIVE";
}

Common::shared_ptr<Core::Filter> WriteCreateCachingLogicalDrive::pFilterImpl() const
{
    // Asking for the filter also resets the cache algorithm list, so this const method has an
    // effect outside the object.
    ResetCacheAlgorithmList();
    return Common::shared_ptr<Core::Filter>(new WriteCreateCachingLogicalDriveFilter());
}

// The root is never null; one without children means nothing can be offered. From a data drive the
// RAID class hangs directly under the root. From the caching array each primary carries its own
// RAID class, because maximum and default size depend on the primary.
Common::shared_ptr<Core::Capability> WriteCreateCachingLogicalDrive::GetCapability(Common::shared_ptr<Core::Device> device)
{
    Common::shared_ptr<Core::Capability> root(new Core::Capability());
    if (!device) {
        return root;
    }
    LoadSSDCacheLimits(device);
    if (Is(device, "ATTR_NAME_TYPE", "ATTR_VALUE_TYPE_LOGICAL_DRIVE")) {
        Common::shared_ptr<Core::Capability> settings =
            SettingsFor(*device, CachingArrayBelow(FindArrayController(device)));
        if (settings) {
            root->AddChild(settings);
        }
        return root;
    }
    if (!Is(device, "ATTR_NAME_TYPE", "ATTR_VALUE_TYPE_ARRAY")) {
        return root;
    }
    Common::shared_ptr<Core::Capability> primaries(new CapabilityClass(
        "ATTR_NAME_PRIMARY_LUN_TO_CACHE", "ATTR_VALUE_INSTANCE_TYPE_DEVICE", "ATTR_VALUE_CARDINALITY_SINGLE",
        "ATTR_VALUE_ACTION_ABSOLUTE", "ATTR_VALUE_INSTANCE_RANGE_CLOSED"));
    // Marks the first usable primary as the default and, still true after the loop, tells that
    // none was added.
    bool first = true;
    Core::DeviceList candidates = FindCacheableLogicalDrives(1, FindArrayController(device));
    for (Core::DeviceList::iterator it = candidates.begin(); it != candidates.end(); ++it) {
        Common::shared_ptr<Core::Capability> settings = SettingsFor(**it, device);
        if (!settings) {
            continue;
        }
        // The unique ID is the value the inherited Visit later searches for when the primary comes
        // from the argument.
        Common::shared_ptr<Core::Capability> instance(
            new CapabilityInstance((*it)->GetAttribute("ATTR_NAME_UNIQUE_ID"), first, false));
        instance->AddChild(settings);
        primaries->AddChild(instance);
        first = false;
    }
    if (!first) {
        root->AddChild(primaries);
    }
    return root;
}

Core::OperationReturn WriteCreateCachingLogicalDrive::Visit(Schema::Array& array)
{
    // Set on each visit, since the other overload leaves it false on the same object.
    primaryLunFromArgument = true;
    return WriteCreateLogicalDrive::Visit(array);
}

Core::OperationReturn WriteCreateCachingLogicalDrive::Visit(Schema::LogicalDrive& drive)
{
    primaryLunFromArgument = false;
    primaryLunNumber = Schema::LogicalDrive::GetDriveNumber(drive);
    Common::shared_ptr<Core::Device> self = drive.GetSelf();
    Common::shared_ptr<Core::Device> cachingArray = CachingArrayBelow(self ? FindStorageSystem(self) : self);
    Schema::Array* array = cachingArray ? dynamic_cast<Schema::Array*>(cachingArray.get()) : nullptr;
    // Without a caching array there is nowhere to make the cache: nothing is sent.
    if (array == nullptr) {
        return Core::OperationReturn("ATTR_VALUE_STATUS_FAILURE");
    }
    // The base class is named so that the overload above is bypassed; it would set
    // primaryLunFromArgument back to true and lose the number stored here.
    return WriteCreateLogicalDrive::Visit(*array);
}

} // namespace Operations
