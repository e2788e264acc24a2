/*
 * Builds the caching part of the device tree from what the driver interface reports. One operation
 * puts a single manager below the root when a cache device is present; the others visit that
 * manager, so it must exist first, and add the cached volumes and the disks that could serve as
 * cache or data volumes. Each operation checks for the cache device again and fails before
 * publishing anything if the device or the requested list is unavailable. An empty list is a
 * success that adds nothing.
 */
#include "operations/discover/discover_caching_manager.h"

#include <cstdio>
#include <cstring>
#include <list>

#include "driver/api/dexmo_api.h"
#include "driver/cachevolume/cache_volume.h"
#include "operations/common/operation_helpers.h"
#include "operations/common/text_conversion.h"

namespace Operations {

namespace {

// The key is fixed, so the manager has the same identity on each discovery.
const char* const kManagerKey = "Harpvale";
// Where a volume descriptor holds the volume's address.
constexpr std::size_t kDescriptorAddress = 8;

void Publish(Core::Device& device, const char* name, const Core::AttributeValue& value)
{
    Core::AttributePublisher::PublishAttribute(device, Core::AttributePair(name, value));
}

// A text field of a record: up to its NUL, never past the field.
template <std::size_t N>
Common::string FieldText(const char (&field)[N])
{
    // N is deduced from the array itself, so the limit follows the field's declared size; a plain
    // pointer would not compile here.
    return CharsToString(field, N);
}

// Prints the four bytes in stored order. The longest text, "255:255:255:255", takes 16 bytes with
// its NUL and fits the buffer.
Common::string DiskAddressText(const std::uint8_t* address)
{
    char text[24];
    std::snprintf(text, sizeof text, "%d:%d:%d:%d", address[0], address[1], address[2], address[3]);
    return Common::string(text);
}

// The largest 64-bit value has 20 digits, so 24 bytes leave room for the NUL.
Common::string Decimal(std::uint64_t value)
{
    char text[24];
    std::snprintf(text, sizeof text, "%llu", static_cast<unsigned long long>(value));
    return Common::string(text);
}

// The longest value, -2147483648, needs 12 bytes with its NUL.
Common::string SignedDecimal(std::int32_t value)
{
    char text[16];
    std::snprintf(text, sizeof text, "%d", static_cast<int>(value));
    return Common::string(text);
}

Core::OperationReturn Failure()
{
    return Core::OperationReturn("ATTR_VALUE_STATUS_FAILURE");
}

// One cache-volume or data-volume candidate per disk of the operating system.
template <class Volume>
Core::OperationReturn DiscoverDiskCandidates(Schema::CachingManager& manager)
{
    if (DexmoCacheDevicePresent() != kDXSInfoNoErr) {
        return Failure();
    }
    std::list<OsDiskRecord> disks;
    if (DexmoGetOsDisks(disks) != kDXSInfoNoErr) {
        return Failure();
    }
    // No disk is filtered out, so the cache and data operations each offer every disk the driver
    // lists, differing only in the type they create.
    for (const OsDiskRecord& disk : disks) {
        const Common::string product = FieldText(disk.product);
        const Common::string vendor = FieldText(disk.vendor);
        const Common::string node = FieldText(disk.name);
        // The key joins product, vendor and node. Changing its parts or their order changes the
        // identity of the candidates.
        Common::shared_ptr<Volume> volume(new Volume(nullptr, product + ":" + vendor + ":" + node));
        Publish(*volume, "ATTR_NAME_UID", FieldText(disk.addressText));
        Publish(*volume, "ATTR_NAME_DEVICE_NODE", node);
        Publish(*volume, "ATTR_NAME_PROD", product);
        Publish(*volume, "ATTR_NAME_VENDOR", vendor);
        Publish(*volume, "ATTR_NAME_SIZE", Decimal(disk.size));
        Publish(*volume, "ATTR_NAME_SIZE_GB", DiskSizeGbText(disk.size));
        // The cast makes the text signed: a code whose low 32 bits are all ones appears as -1.
        Publish(*volume, "ATTR_NAME_TYPE_TYPE", SignedDecimal(static_cast<std::int32_t>(disk.vendorCode)));
        Publish(*volume, "ATTR_NAME_SCSI_ADDR", DiskAddressText(disk.address));
        PublishDevice(manager, Common::shared_ptr<Core::Device>(volume));
    }
    return Core::OperationReturn("ATTR_VALUE_STATUS_SUCCESS");
}

} // namespace

// The bytes are printed in the order 1, 3, 0, 2, so stored bytes 1, 2, 3, 4 give "2:4:1:3". This
// differs from DiskAddressText, and the two must not be exchanged. The pointer must lead to at
// least four readable bytes.
Common::string CacheVolumeAddressText(const std::uint8_t* address)
{
    char text[24];
    std::snprintf(text, sizeof text, "%d:%d:%d:%d", address[1], address[3], address[0], address[2]);
    return Common::string(text);
}

// Divides by 1024 three times and pads on the left to ten characters: 1073741824 bytes give "1.00"
// after six spaces. Ten is a minimum width, so larger numbers simply take more room; even the
// highest 64-bit size fits the buffer.
Common::string DiskSizeGbText(std::uint64_t bytes)
{
    char text[48];
    std::snprintf(text, sizeof text, "%10.2f", static_cast<double>(bytes) / 1024.0 / 1024.0 / 1024.0);
    return Common::string(text);
}

DiscoverCachingManager::DiscoverCachingManager() : Core::DeviceOperation(7) {}

Common::string DiscoverCachingManager::GetName() const
{
    return "OPERATION_DISCOVER_CACHING_MANAGER";
}

std::int32_t DiscoverCachingManager::GetKind() const
{
    return KIND_DISCOVER;
}

// Only the manager itself is created here; its volumes are added by the operations that visit it.
Core::OperationReturn DiscoverCachingManager::Visit(Schema::ModRoot& root)
{
    if (DexmoCacheDevicePresent() != kDXSInfoNoErr) {
        return Failure();
    }
    PublishDevice(root, Common::shared_ptr<Core::Device>(new Schema::CachingManager(nullptr, kManagerKey)));
    return Core::OperationReturn("ATTR_VALUE_STATUS_SUCCESS");
}

DiscoverCachingManagerCVA::DiscoverCachingManagerCVA() : Core::DeviceOperation(7) {}

Common::string DiscoverCachingManagerCVA::GetName() const
{
    return "OPERATION_DISCOVER_CACHING_MANAGER_CVA";
}

std::int32_t DiscoverCachingManagerCVA::GetKind() const
{
    return KIND_DISCOVER;
}

Core::OperationReturn DiscoverCachingManagerCVA::Visit(Schema::CachingManager& manager)
{
    if (DexmoCacheDevicePresent() != kDXSInfoNoErr) {
        return Failure();
    }
    std::list<CacheVolumeRecord> volumes;
    if (DexmoGetCacheVolumes(volumes) != kDXSInfoNoErr) {
        return Failure();
    }
    for (const CacheVolumeRecord& record : volumes) {
        // The address of the accelerated volume doubles as the key. Four bytes are read from
        // offset 8, so a descriptor must hold at least 12.
        const Common::string key = CacheVolumeAddressText(record.accelerated.bytes + kDescriptorAddress);
        Common::shared_ptr<Schema::CachingManagerCVA> volume(new Schema::CachingManagerCVA(nullptr, key));
        Publish(*volume, "ATTR_NAME_DEVICE_ADDRESS", key);
        // The backend and cache addresses go through the same byte reordering as the key, so all
        // three texts can be compared with each other.
        Publish(*volume, "ATTR_NAME_BACKENDID_ADDRESS", CacheVolumeAddressText(record.backend.bytes + kDescriptorAddress));
        Publish(*volume, "ATTR_NAME_CACHE_ADDRESS", CacheVolumeAddressText(record.cache.bytes + kDescriptorAddress));
        Publish(*volume, "ATTR_NAME_UID", Core::AttributeValue(static_cast<unsigned long>(record.address)));
        Publish(*volume, "ATTR_NAME_DEVICE_NODE", FieldText(record.deviceNode));
        Publish(*volume, "ATTR_NAME_STATE", Core::AttributeValue(static_cast<unsigned int>(record.state)));
        Publish(*volume, "ATTR_NAME_ALGORITHM", Core::AttributeValue(static_cast<int>(record.algorithm)));
        Publish(*volume, "ATTR_NAME_CACHE_LINE_SIZE", Core::AttributeValue(static_cast<unsigned long>(record.cacheLineSize)));
        PublishDevice(manager, Common::shared_ptr<Core::Device>(volume));
    }
    return Core::OperationReturn("ATTR_VALUE_STATUS_SUCCESS");
}

DiscoverCachingManagerCacheVol::DiscoverCachingManagerCacheVol() : Core::DeviceOperation(7) {}

Common::string DiscoverCachingManagerCacheVol::GetName() const
{
    return "OPERATION_DISCOVER_CACHING_MANAGER_CACHE_VOL";
}

std::int32_t DiscoverCachingManagerCacheVol::GetKind() const
{
    return KIND_DISCOVER;
}

Core::OperationReturn DiscoverCachingManagerCacheVol::Visit(Schema::CachingManager& manager)
{
    // The template argument alone makes these candidates cache volumes; the checks and attributes
    // are shared with the data volume operation.
    return DiscoverDiskCandidates<Schema::CachingManagerCacheVol>(manager);
}

DiscoverCachingManagerDataVol::DiscoverCachingManagerDataVol() : Core::DeviceOperation(7) {}

Common::string DiscoverCachingManagerDataVol::GetName() const
{
    return "OPERATION_DISCOVER_CACHING_MANAGER_DATA_VOL";
}

std::int32_t DiscoverCachingManagerDataVol::GetKind() const
{
    return KIND_DISCOVER;
}

Core::OperationReturn DiscoverCachingManagerDataVol::Visit(Schema::CachingManager& manager)
{
    return DiscoverDiskCandidates<Schema::CachingManagerDataVol>(manager);
}

} // namespace Operations
