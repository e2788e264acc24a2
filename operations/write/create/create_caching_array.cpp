/*
 * Decides whether a controller can take an SSD caching array and which drives may go into it; the
 * creation itself is inherited from the plain create-array operation. The filter refreshes the
 * shared algorithm list and limit table, then uses them to look for a data logical drive of a size
 * that can be cached. The order matters there: MaxCacheableVolumeBlocks reads what
 * ResetCacheAlgorithmList and LoadSSDCacheLimits have just filled. The capability is built
 * separately and groups the unassigned solid-state drives by interface.
 */
#include "operations/write/create/create_caching_array.h"

#include <vector>

#include "command/bmic/special_commands.h"
#include "command/bmic/structures.h"
#include "common/convert.h"
#include "core/device/device_finder.h"
#include "operations/common/operation_helpers.h"
#include "operations/filters/controller_state_filters.h"
#include "operations/write/create/create_logical_drive.h"
#include "schema/command/command_sender.h"

namespace {

const char* const kInterface = "ATTR_NAME_INTERFACE";
const char* const kSasSsd = "ATTR_VALUE_INTERFACE_SAS_SSD";
const char* const kSataSsd = "ATTR_VALUE_INTERFACE_SATA_SSD";
const char* const kUniqueId = "ATTR_NAME_UNIQUE_ID";
const char* const kPsrEnabled = "ATTR_VALUE_PREDICTIVE_SPARE_REBUILD_ENABLED";

// The smallest data logical drive worth caching: 1 GiB of 512-byte blocks.
const std::uint64_t kSmallestCacheable = 0x200000ull;

// The algorithm codes whose limits count, in the order they are looked at.
std::vector<std::uint8_t> g_cacheAlgorithms(1, 1);

bool IsSsd(const Common::string& interfaceText)
{
    return interfaceText == kSasSsd || interfaceText == kSataSsd;
}

Core::DeviceList UnassignedDrives(const Common::shared_ptr<Core::Device>& start)
{
    Core::DeviceList found;
    Core::DeviceFinder finder(start);
    finder.AddAttribute(Core::AttributePair("ATTR_NAME_TYPE", Core::AttributeValue("ATTR_VALUE_TYPE_PHYSICAL_DRIVE")));
    finder.AddAttribute(Core::AttributePair("ATTR_NAME_DRIVE_TYPE", Core::AttributeValue("ATTR_VALUE_DRIVE_TYPE_UNASSIGNED")));
    finder.FindAll(found, 2);
    return found;
}

bool Cacheable(Core::Device& drive, std::uint64_t limit)
{
    if (drive.HasAttributeValue("ATTR_NAME_LOGICAL_DRIVE_ACCELERATOR", "ATTR_VALUE_LOGICAL_DRIVE_ACCELERATOR_IO_BYPASS") ||
        !drive.HasAttributeValue("ATTR_NAME_STATUS", "ATTR_VALUE_STATUS_OK")) {
        return false;
    }
    const std::uint64_t blocks = StringToUInt64Value(drive.GetAttributeString("ATTR_NAME_USEABLE_BLOCKS"));
    // Both ends are inclusive. A limit of 0, which means that no algorithm qualifies, rejects
    // every drive because the lower bound is above it.
    return blocks >= kSmallestCacheable && blocks <= limit;
}

} // namespace

void LoadSSDCacheLimits(Common::shared_ptr<Core::Device> device)
{
    Common::shared_ptr<Core::Device> controller = device ? FindArrayController(device) : device;
    if (!controller) {
        return;
    }
    SenseControllerCacheRamInfo sense(0);
    Core::OperationReturn result("ATTR_VALUE_STATUS_SUCCESS");
    if (!SendCommandAndPublishStatus(sense, *controller, &result) || !result.Succeeded()) {
        return;
    }
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(sense.getBuffer().get());
    const std::size_t size = bytes != nullptr ? static_cast<std::size_t>(sense.getBuffer().byteSize) : 0;
    // Four records of seven bytes after an eleven-byte head.
    if (size < 11u + 4u * 7u) {
        // The size needed is 39 bytes, and the last byte read below is at offset 11 + 7 * 3 + 6 =
        // 38. Returning here, before the table is cleared, keeps the earlier limits.
        return;
    }
    const std::uint64_t length = BmicLayout::ReadLittleEndian(bytes, 2);
    // The length covers 9 head bytes plus the records: 37 gives (37 - 9) / 7 = 4 records and 23
    // gives 2. A length under 9 is caught first, as the unsigned subtraction would otherwise wrap
    // to a huge count.
    const std::uint64_t records = length >= 9 ? (length - 9) / 7 : 0;
    // Clearing waits until the reply has passed its checks, and it keeps an algorithm missing from
    // the new reply from living on with old limits.
    ClearSSDCacheLimits();
    // The reply's own count can only lower the number of records read; the fixed 4 matches the
    // size checked above.
    for (std::size_t i = 0; i < 4 && i < records; ++i) {
        const unsigned char* record = bytes + 11 + 7 * i;
        // A zero code marks an empty slot. It is skipped and does not end the list, so later
        // records still count.
        if (record[0] == 0) {
            continue;
        }
        SSDCacheLimitEntry entry;
        entry.bytesPerCacheLine = record[1];
        entry.fixedHeaderBytes = static_cast<std::uint16_t>(BmicLayout::ReadLittleEndian(record + 2, 2));
        entry.dataVolumesPerCacheVolume = record[4];
        entry.maxCacheVolumeSizeBits = record[5];
        entry.maxDataVolumeSizeBits = record[6];
        StoreSSDCacheLimits(record[0], entry);
    }
    // The pool size comes from the last four bytes of the head, so it is stored even when no
    // record was.
    StoreSSDCachePoolSize(static_cast<std::uint32_t>(BmicLayout::ReadLittleEndian(bytes + 7, 4)));
}

void ResetCacheAlgorithmList()
{
    g_cacheAlgorithms.assign(1, 1);
}

std::uint64_t MaxCacheableVolumeBlocks()
{
    std::uint64_t largest = 0;
    for (std::uint8_t algorithm : g_cacheAlgorithms) {
        // An algorithm with fewer than 64 cache lines is ignored however large its volume limit
        // is. If none passes, the result stays 0.
        if (SSDCacheLineLimit(algorithm) >= 64 && SSDCacheMaxDataVolumeBlocks(algorithm) > largest) {
            largest = SSDCacheMaxDataVolumeBlocks(algorithm);
        }
    }
    return largest;
}

Core::FilterReturn WriteCreateCachingArrayFilter::pApplyImpl(Common::shared_ptr<Core::Device> device)
{
    // The ordinary conditions for a new array come first, and their refusal is returned unchanged.
    Core::FilterReturn result = FilterCreateArray::pApplyImpl(device);
    if (!result.IsAvailable()) {
        return result;
    }
    Common::shared_ptr<Core::Device> controller = FindArrayController(device);
    // Only an explicit "false" refuses; a controller that does not publish the attribute goes on
    // to the next tests.
    if (controller &&
        controller->HasPrivateAttributeValue("ATTR_NAME_SSD_CACHING_SUPPORTED", "ATTR_VALUE_SSD_CACHING_SUPPORTED_FALSE")) {
        return Core::FilterReturn("ATTR_VALUE_UNAVAILABLE_REASON_NOT_SUPPORTED");
    }
    FilterCacheStatus cacheStatus;
    result = cacheStatus.Apply(device);
    if (!result.IsAvailable()) {
        return result;
    }
    // A missing count is not taken as zero: only a published "0" refuses.
    if (controller && controller->HasAttribute("ATTR_NAME_BATTERY_PACK_COUNT") &&
        controller->GetAttributeString("ATTR_NAME_BATTERY_PACK_COUNT") == "0") {
        return Core::FilterReturn("ATTR_VALUE_UNAVAILABLE_REASON_CACHE_STATUS_NOT_OK");
    }
    // Both calls must come before MaxCacheableVolumeBlocks below. If the sense fails, the limits
    // from an earlier load are used.
    ResetCacheAlgorithmList();
    LoadSSDCacheLimits(controller);

    Core::DeviceList arrays = FindArraysBelow(controller);
    // A pass of its own, so that a transforming array anywhere is reported ahead of an existing
    // cache array or a lack of cacheable volumes.
    for (Core::DeviceList::iterator it = arrays.begin(); it != arrays.end(); ++it) {
        if ((*it)->HasAttributeValue("ATTR_NAME_IS_ARRAY_TRANSFORMING", "ATTR_VALUE_IS_ARRAY_TRANSFORMING_TRUE")) {
            return Core::FilterReturn("ATTR_VALUE_UNAVAILABLE_REASON_ARRAY_IS_TRANSFORMING");
        }
    }
    const std::uint64_t limit = MaxCacheableVolumeBlocks();
    bool dataArray = false;
    bool cacheable = false;
    for (Core::DeviceList::iterator it = arrays.begin(); it != arrays.end(); ++it) {
        // Tested for each array even after a cacheable drive has turned up, because a cache array
        // later in the list must still refuse.
        if ((*it)->HasAttributeValue("ATTR_NAME_ARRAY_TYPE", "ATTR_VALUE_ARRAY_TYPE_CACHE")) {
            return Core::FilterReturn("ATTR_VALUE_UNAVAILABLE_REASON_CACHE_ARRAY_EXISTS");
        }
        if (!(*it)->HasAttributeValue("ATTR_NAME_ARRAY_TYPE", "ATTR_VALUE_ARRAY_TYPE_DATA")) {
            continue;
        }
        dataArray = true;
        Core::DeviceList drives = FindLogicalDrivesBelow(*it);
        // One cacheable logical drive is enough, so the scan of drives stops at the first.
        for (Core::DeviceList::iterator d = drives.begin(); d != drives.end() && !cacheable; ++d) {
            cacheable = Cacheable(**d, limit);
        }
    }
    if (!dataArray || !cacheable) {
        return Core::FilterReturn("ATTR_VALUE_UNAVAILABLE_REASON_NO_CACHEABLE_VOLUMES");
    }

    const bool predictiveSpareRebuild = controller && controller->HasPrivateAttributeValue(
                                                          "ATTR_NAME_PREDICTIVE_SPARE_REBUILD", kPsrEnabled);
    Core::DeviceList drives = UnassignedDrives(controller);
    for (Core::DeviceList::iterator it = drives.begin(); it != drives.end(); ++it) {
        // A drive in predictive failure counts only while predictive spare rebuild is off.
        const bool usable = (*it)->HasAttributeValue("ATTR_NAME_STATUS", "ATTR_VALUE_STATUS_OK") ||
                            (!predictiveSpareRebuild &&
                             (*it)->HasAttributeValue("ATTR_NAME_STATUS", "ATTR_VALUE_STATUS_PREDICTIVE_FAILURE"));
        if (usable && IsSsd((*it)->GetAttributeString(kInterface))) {
            // One usable solid-state drive is enough. The result returned is the available one
            // from the cache status filter.
            return result;
        }
    }
    return Core::FilterReturn("ATTR_VALUE_UNAVAILABLE_REASON_UNASSIGNED_SSD_DRIVES_FOR_CREATION_NOT_AVAILABLE");
}

namespace Operations {

WriteCreateCachingArray::WriteCreateCachingArray()
{
    // The base constructor has already run, so this value stands when the inherited visits use the
    // flag.
    m_caching = true;
}

Common::string WriteCreateCachingArray::GetName() const
{
    return "OPERATION_WRITE_CREATE_CACHING_ARRAY";
}

Common::shared_ptr<Core::Filter> WriteCreateCachingArray::pFilterImpl() const
{
    return Common::shared_ptr<Core::Filter>(new WriteCreateCachingArrayFilter());
}

Common::shared_ptr<Core::Capability> WriteCreateCachingArray::GetCapability(Common::shared_ptr<Core::Device> device)
{
    Common::shared_ptr<Core::Capability> root(new Core::Capability());
    Common::shared_ptr<Core::Device> domain = device ? FindStorageSystem(device) : device;
    if (!domain) {
        return root;
    }
    const bool predictiveSpareRebuild = PredictiveSpareRebuild(domain);
    const char* const interfaces[] = {kSasSsd, kSataSsd};
    // One slot per entry of interfaces, under the same index. A slot stays null until a drive of
    // that interface is found, and a drive with another interface fits neither slot and is left
    // out.
    Common::shared_ptr<Core::Capability> drives[2];
    Core::DeviceList candidates = UnassignedDrives(domain);
    for (Core::DeviceList::iterator it = candidates.begin(); it != candidates.end(); ++it) {
        if (!OfferedForNewArray(**it, predictiveSpareRebuild)) {
            continue;
        }
        const Common::string interfaceText = (*it)->GetAttributeString(kInterface);
        for (std::size_t i = 0; i < 2; ++i) {
            if (interfaceText != interfaces[i]) {
                continue;
            }
            if (!drives[i]) {
                drives[i] = Common::shared_ptr<Core::Capability>(new CapabilityClass(
                    kUniqueId, "ATTR_VALUE_INSTANCE_TYPE_DEVICE", "ATTR_VALUE_CARDINALITY_MULTIPLE",
                    "ATTR_VALUE_ACTION_ABSOLUTE", "ATTR_VALUE_INSTANCE_RANGE_CLOSED"));
            }
            drives[i]->AddChild(
                Common::shared_ptr<Core::Capability>(new CapabilityInstance((*it)->GetAttribute(kUniqueId), false, false)));
        }
    }
    // The cardinality is single, so one interface is chosen and the drives offered under it all
    // share it; SAS and SATA solid-state drives are not mixed.
    Common::shared_ptr<Core::Capability> interfaceClass(new CapabilityClass(
        kInterface, "ATTR_VALUE_INSTANCE_TYPE_STRING", "ATTR_VALUE_CARDINALITY_SINGLE", "ATTR_VALUE_ACTION_NONE",
        "ATTR_VALUE_INSTANCE_RANGE_CLOSED"));
    bool first = true;
    for (std::size_t i = 0; i < 2; ++i) {
        if (!drives[i]) {
            continue;
        }
        Core::AttributePublisher::PublishAttribute(
            *drives[i], Core::AttributePair("ATTR_NAME_CARDINALITY_MULTIPLE_MAXIMUM",
                                            Core::AttributeValue(UInt16ToString(DrivesPerArrayLimit(domain)))));
        Core::AttributePublisher::PublishAttribute(
            *drives[i], Core::AttributePair("ATTR_NAME_CARDINALITY_MULTIPLE_MINIMUM", Core::AttributeValue("1")));
        // The flag is true just for the first interface that has drives: SAS if there are such
        // drives, otherwise SATA.
        Common::shared_ptr<Core::Capability> instance(new CapabilityInstance(interfaces[i], first, false));
        instance->AddChild(drives[i]);
        interfaceClass->AddChild(instance);
        first = false;
    }
    // Still true means that neither interface had a drive; the root then goes back without
    // children instead of with an empty interface class.
    if (!first) {
        root->AddChild(interfaceClass);
    }
    return root;
}

} // namespace Operations
