/*
 * Helpers for changing how a controller's cache is divided and which logical drives use it. One
 * half reads attributes from the device tree: CacheReadPercentClass combines the battery-backed
 * share, the ratio text and the search for caching drives into a capability class. The other half
 * edits a raw configuration block that the caller owns: SplitCacheSizes computes sizes that
 * PutCacheSizes stores, and StoreCacheDisabledMap takes a drive map such as FillAcceleratorMap
 * builds. Nothing here sends a command or keeps state between calls, so the caller must read the
 * block first and write it back afterwards.
 */
#include "operations/write/controller/controller_settings_shared.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

#include "common/convert.h"
#include "core/operation/capability.h"
#include "operations/common/operation_helpers.h"

namespace {

const std::size_t kRatioPrefix = 23; // "ATTR_VALUE_CACHE_RATIO_"

// A decimal floating-point number at the start of the text; 0 when there is none.
double Decimal(const std::string& text)
{
    return std::strtod(text.c_str(), nullptr);
}

} // namespace

bool ControllerHasCachingLogicalDrive(Core::DeviceOperation&, Common::shared_ptr<Core::Device> controller)
{
    // Drives are reached through their arrays and the search ends at the first match, so a
    // controller without arrays gives false.
    Core::DeviceList arrays = FindArraysBelow(controller);
    for (Core::DeviceList::iterator a = arrays.begin(); a != arrays.end(); ++a) {
        Core::DeviceList drives = FindLogicalDrivesBelow(*a);
        for (Core::DeviceList::iterator d = drives.begin(); d != drives.end(); ++d) {
            if ((*d)->HasAttributeValue("ATTR_NAME_CACHING_ASSOCIATION", "ATTR_VALUE_CACHING_ASSOCIATION_CACHE_LUN") ||
                (*d)->HasAttributeValue("ATTR_NAME_CACHING_ASSOCIATION", "ATTR_VALUE_CACHING_ASSOCIATION_PRIMARY_LUN")) {
                return true;
            }
        }
    }
    return false;
}

double BatteryBackedCachePercent(Core::DeviceOperation&, Common::shared_ptr<Core::Device> controller)
{
    // A missing controller gives NaN instead of a percentage, so callers must test the result
    // before converting it to an integer.
    if (!controller) {
        return std::numeric_limits<double>::quiet_NaN();
    }
    if (controller->HasAttributeValue("ATTR_NAME_NO_BATTERY_WRITE_CACHE", "ATTR_VALUE_NO_BATTERY_WRITE_CACHE_ENABLED")) {
        return 100.0;
    }
    const std::uint32_t total = StringToUInt32Value(controller->GetAttributeString("ATTR_NAME_CACHE_SIZE_TOTAL"));
    const std::uint32_t unbacked =
        StringToUInt32Value(controller->GetAttributeString("ATTR_NAME_CACHE_SIZE_TOTAL_NON_BBBWC"));
    // With a total of 1024 and 256 unbacked this gives 768 / 1024 * 100 = 75. The subtraction is
    // unsigned, so the unbacked part must not exceed the total; CacheReadPercentClass checks that
    // before it calls.
    return static_cast<double>(total - unbacked) / static_cast<double>(total) * 100.0;
}

bool ParseCacheRatio(const Common::string& text, double* read, double* write)
{
    const std::string whole(text.c_str(), text.length());
    // The length test also keeps substr within the text. A text that ends right after the prefix
    // passes, and both of its parts read as 0.
    if (whole.size() < kRatioPrefix) {
        return false;
    }
    const std::string parts = whole.substr(kRatioPrefix);
    // For ATTR_VALUE_CACHE_RATIO_25_75 the remaining text is "25_75", which gives read 25 and
    // write 75. Without a separator the whole rest is the read part and write becomes 0.
    const std::string::size_type separator = parts.find('_');
    if (read != nullptr) {
        *read = Decimal(parts.substr(0, separator));
    }
    if (write != nullptr) {
        *write = separator == std::string::npos ? 0.0 : Decimal(parts.substr(separator + 1));
    }
    return true;
}

bool IsAcceleratorEligible(const Core::Device& drive)
{
    return (drive.HasAttributeValue("ATTR_NAME_LOGICAL_DRIVE_TYPE", "ATTR_VALUE_LOGICAL_DRIVE_TYPE_DATA") ||
            drive.HasAttributeValue("ATTR_NAME_LOGICAL_DRIVE_TYPE", "ATTR_VALUE_LOGICAL_DRIVE_TYPE_SPLIT_MIRROR_SET_PRIMARY")) &&
           !drive.HasAttributeValue("ATTR_NAME_CACHING_ASSOCIATION", "ATTR_VALUE_CACHING_ASSOCIATION_PRIMARY_LUN") &&
           !drive.HasAttributeValue("ATTR_NAME_LOGICAL_DRIVE_ACCELERATOR", "ATTR_VALUE_LOGICAL_DRIVE_ACCELERATOR_IO_BYPASS");
}

void FillAcceleratorMap(Common::shared_ptr<Core::Device> device, unsigned char* map, std::size_t bytes, bool everyDrive)
{
    Core::DeviceList drives = FindLogicalDrivesBelow(device);
    for (Core::DeviceList::iterator it = drives.begin(); it != drives.end(); ++it) {
        // With everyDrive false the eligible drives are left out, which leaves the enabled drives
        // whose cache use the settings may not change.
        if (!(*it)->HasAttribute("ATTR_NAME_DRIVE_NUMBER") || (!everyDrive && IsAcceleratorEligible(**it)) ||
            !(*it)->HasAttributeValue("ATTR_NAME_ARRAY_ACCELERATOR", "ATTR_VALUE_ARRAY_ACCELERATOR_ENABLED")) {
            continue;
        }
        const std::uint32_t number = StringToUInt32Value((*it)->GetAttributeString("ATTR_NAME_DRIVE_NUMBER"));
        // Drive 10 lands in byte 1 as bit 2. Bits are only added, never cleared, so the caller has
        // to hand in a zeroed map unless it wants to merge.
        if (number / 8 < bytes) {
            map[number / 8] = static_cast<unsigned char>(map[number / 8] | (1u << (number % 8)));
        }
    }
}

namespace {

// Byte offsets into the cache configuration block. The highest one read is 217, so a block needs
// at least 218 bytes before SplitCacheSizes may be called on it.
const std::size_t kDisabledMap = 0;
const std::size_t kReadCacheSize = 4;
const std::size_t kWriteCacheSize = 6;
const std::size_t kDisableFlag = 8;
const std::size_t kExtendedMapOffset = 9;
const std::size_t kTotalMemorySize = 38;
const std::size_t kShiftFactor = 217;

// Reads the low byte first, one byte at a time, so neither the host's byte order nor an odd offset
// such as 9 matters.
std::uint32_t Word(const unsigned char* bytes)
{
    return static_cast<std::uint32_t>(bytes[0] | (bytes[1] << 8));
}

void PutWord(unsigned char* bytes, std::uint32_t value)
{
    // Only the low 16 bits are stored: 0x1234 becomes 0x34, then 0x12.
    bytes[0] = static_cast<unsigned char>(value);
    bytes[1] = static_cast<unsigned char>(value >> 8);
}

} // namespace

void SplitCacheSizes(const unsigned char* block, double read, double write, std::uint16_t* readSize,
                     std::uint16_t* writeSize)
{
    // The remainder keeps the shift count at 31 or less, whatever the byte in the block holds.
    const unsigned shift = block[kShiftFactor] % 32u;
    const std::uint16_t total = static_cast<std::uint16_t>(Word(block + kTotalMemorySize));
    // The whole cache in bytes reaches 2^47: held unsigned in 64 bits, so that
    // totals from 2^31 on neither turn negative nor wrap.
    const std::uint64_t whole = static_cast<std::uint64_t>(total) << shift;
    // The write share is rounded down to whole units and the read size takes the rest, so the two
    // add up to the total. With a total of 1001 units and write 75, write gets 750 and read 251. A
    // read percentage of 0 gives a read size of 0 and does not enlarge the write size.
    const std::uint64_t writeBytes = static_cast<std::uint64_t>(static_cast<double>(whole) * write / 100.0);
    *writeSize = static_cast<std::uint16_t>(writeBytes >> shift);
    *readSize = read > 0.0 ? static_cast<std::uint16_t>(total - *writeSize) : 0;
}

bool StoreCacheDisabledMap(unsigned char* block, std::size_t size, std::vector<unsigned char> map, bool extended)
{
    const std::size_t extendedAt = Word(block + kExtendedMapOffset);
    // The offset is compared first, so that size - extendedAt cannot wrap. This check precedes
    // every store, which leaves the block untouched on failure.
    if (extended && (extendedAt > size || map.size() > size - extendedAt)) {
        return false;
    }
    // Whether a drive uses the cache must be determined before the inversion below, since an empty
    // map turns into all ones.
    bool anySet = false;
    for (unsigned char byte : map) {
        anySet = anySet || byte != 0;
    }
    // Changes the function's own copy, not the caller's map. A byte 0x05, for drives 0 and 2, is
    // stored as 0xFA.
    for (unsigned char& byte : map) {
        byte = static_cast<unsigned char>(~byte);
    }
    block[kDisableFlag] = anySet ? 0 : 1;
    if (extended) {
        std::memset(block + kDisabledMap, 0, 4);
        std::memcpy(block + extendedAt, map.data(), map.size());
    } else {
        // With the map in the base field, an offset that still points into the block is reset to
        // 0, so that it no longer refers to an extended map.
        if (extendedAt != 0 && extendedAt < size) {
            PutWord(block + kExtendedMapOffset, 0);
        }
        // At most 4 bytes are copied, because the read cache size follows directly at offset 4.
        std::memcpy(block + kDisabledMap, map.data(), map.size() < 4 ? map.size() : 4);
    }
    return true;
}

void PutCacheSizes(unsigned char* block, std::uint16_t readSize, std::uint16_t writeSize)
{
    PutWord(block + kReadCacheSize, readSize);
    PutWord(block + kWriteCacheSize, writeSize);
}

// The read-percentage class, when the controller's cache can be split.
Common::shared_ptr<Core::Capability> CacheReadPercentClass(Core::DeviceOperation& operation, Core::Device& device,
                                                      Common::shared_ptr<Core::Device> controller)
{
    Common::shared_ptr<Core::Capability> none;
    // The null test comes first because the other conditions use the controller. Any condition
    // that rules out a split yields an empty pointer, which the caller must check before adding it
    // as a child.
    if (!controller || !controller->HasPrivateAttributeValue("ATTR_NAME_HAS_SPLITCACHE", "ATTR_VALUE_HAS_SPLITCACHE_FALSE") ||
        ControllerHasCachingLogicalDrive(operation, controller) ||
        !controller->HasAttributeValue("ATTR_NAME_CACHE_BOARD_PRESENT", "ATTR_VALUE_CACHE_BOARD_PRESENT_TRUE")) {
        return none;
    }
    // A missing battery count is treated like a count of "0"; then only the no-battery write cache
    // still allows a split.
    const bool batteries = controller->HasAttribute("ATTR_NAME_BATTERY_PACK_COUNT") &&
                           !(controller->GetAttributeString("ATTR_NAME_BATTERY_PACK_COUNT") == "0");
    if (!batteries && !controller->HasAttributeValue("ATTR_NAME_NO_BATTERY_WRITE_CACHE",
                                                     "ATTR_VALUE_NO_BATTERY_WRITE_CACHE_ENABLED")) {
        return none;
    }
    // No share can be derived from an empty cache or one smaller than its
    // unbacked part, nor a current or default from a missing ratio.
    const std::uint32_t total = StringToUInt32Value(controller->GetAttributeString("ATTR_NAME_CACHE_SIZE_TOTAL"));
    const std::uint32_t unbacked =
        StringToUInt32Value(controller->GetAttributeString("ATTR_NAME_CACHE_SIZE_TOTAL_NON_BBBWC"));
    double current = 0.0;
    double defaultRead = 0.0;
    if (total == 0 || total < unbacked ||
        !ParseCacheRatio(device.GetAttributeString("ATTR_NAME_CACHE_RATIO"), &current, nullptr) ||
        !ParseCacheRatio(device.GetPrivateAttribute("ATTR_NAME_DEFAULT_CACHE_RATIO").toString(), &defaultRead, nullptr)) {
        return none;
    }
    const double backed = BatteryBackedCachePercent(operation, controller);
    // Converting a NaN or an infinity to a 16-bit integer is undefined, so such a value must not
    // reach the casts below.
    if (!std::isfinite(backed)) {
        return none;
    }
    Common::shared_ptr<Core::Capability> node = Common::shared_ptr<Core::Capability>(new CapabilityClass("ATTR_NAME_CACHE_RATIO_READ_PERCENT", "ATTR_VALUE_INSTANCE_TYPE_NUMERIC", "ATTR_VALUE_CARDINALITY_SINGLE", "ATTR_VALUE_ACTION_ABSOLUTE", "ATTR_VALUE_INSTANCE_RANGE_OPEN"));
    // The bounds mirror each other around 50 and lose their fractions: a backed share of 80 gives
    // 20 to 80, and one of 66.67 gives 33 to 66.
    Core::AttributePublisher::PublishAttribute(
        *node, Core::AttributePair("ATTR_NAME_MAXIMUM_VALUE", UInt16ToString(static_cast<std::uint16_t>(backed))));
    Core::AttributePublisher::PublishAttribute(
        *node, Core::AttributePair("ATTR_NAME_MINIMUM_VALUE", UInt16ToString(static_cast<std::uint16_t>(100.0 - backed))));
    // The alternate algorithm is tested first, so a remote controller that has it gets a step of
    // 50, not 10.
    std::uint16_t increment = 5;
    if (controller->HasPrivateAttributeValue("ATTR_NAME_ALTERNATE_KVT_CACHE_ALGORITHM",
                                             "ATTR_VALUE_ALTERNATE_KVT_CACHE_ALGORITHM_TRUE")) {
        increment = 50;
    } else if (controller->HasAttributeValue("ATTR_NAME_LOCATION", "ATTR_VALUE_LOCATION_REMOTE")) {
        increment = 10;
    }
    Core::AttributePublisher::PublishAttribute(
        *node, Core::AttributePair("ATTR_NAME_CACHE_RATIO_INCREMENT", Core::AttributeValue(increment)));
    // The current and the default percentage are added as separate instances, even when they are
    // equal. Both are cut to whole numbers.
    node->AddChild(Common::shared_ptr<Core::Capability>(
        new CapabilityInstance(UInt16ToString(static_cast<std::uint16_t>(current)), false, true)));
    node->AddChild(Common::shared_ptr<Core::Capability>(
        new CapabilityInstance(UInt16ToString(static_cast<std::uint16_t>(defaultRead)), true, false)));
    return node;
}

