/*
 * Refreshes two driver classes, then walks the disk-extent children of a logical drive's driver
 * handle and adds a DiskExtent device to the drive for each record it can read. Visit fills a raw
 * byte buffer through CacheReadInfo, and ReadDiskExtentRecord turns it into a disk number, block
 * range and mount point. An unreadable record is skipped, and Visit reports success whatever the
 * walk finds.
 */
#include "operations/discover/discover_disk_extent.h"

#include <cstring>
#include <vector>

#include "command/bmic/bmic_device.h"
#include "command/cache/cache_entry.h"
#include "driver/api/dexmo_api.h"
#include "driver/api/dexmo_types.h"
#include "operations/discover/driver_child_walk.h"
#include "schema/leaf/leaf_devices.h"

namespace Operations {

namespace {

constexpr std::uint32_t kRecordLength = 544;
constexpr std::uint32_t kNameOffset = 28;

// Copying with memcpy avoids an unaligned access into the byte buffer; the value is taken in host
// byte order.
std::uint64_t Read64(const unsigned char* bytes)
{
    std::uint64_t value = 0;
    std::memcpy(&value, bytes, sizeof value);
    return value;
}

std::uint32_t Read32(const unsigned char* bytes)
{
    std::uint32_t value = 0;
    std::memcpy(&value, bytes, sizeof value);
    return value;
}

// The class is opened only for its rediscover flag, so the handle is closed at once and a failure
// is ignored.
void Rediscover(std::uint32_t classCode)
{
    DexmoHandle classHandle = nullptr;
    if (CacheOpenClass(nullptr, classCode | DX_CLASS_REDISCOVER, &classHandle, 0, 0) == kDXSInfoNoErr &&
        classHandle != nullptr) {
        DexmoClose(classHandle);
    }
}

} // namespace

DiskExtentFacts ReadDiskExtentRecord(const unsigned char* record, std::uint32_t length)
{
    DiskExtentFacts facts = {0, 0, 0, Common::string()};
    // The name flag occupies bytes 24 to 27, so a record shorter than 28 bytes yields zeros and an
    // empty name.
    if (record == nullptr || length < kNameOffset) {
        return facts;
    }
    facts.disk = Read32(record);
    // Shifting by 9 divides by 512: 1,048,576 bytes become 2,048 blocks, and 1,000 bytes become 1.
    facts.startBlock = Read64(record + 8) >> 9;
    facts.blockCount = Read64(record + 16) >> 9;
    if (Read32(record + 24) == 1) {
        const unsigned char* name = record + kNameOffset;
        const std::size_t room = length - kNameOffset;
        // Without a terminator inside the given length, the name takes all the remaining bytes.
        const void* end = std::memchr(name, 0, room);
        const std::size_t size = end != nullptr ? static_cast<const unsigned char*>(end) - name : room;
        facts.mountPoint = Common::string(reinterpret_cast<const char*>(name), size);
    }
    return facts;
}

DiscoverDiskExtent::DiscoverDiskExtent() : Core::DeviceOperation(7) {}

Common::string DiscoverDiskExtent::GetName() const
{
    return "OPERATION_DISCOVER_DISK_EXTENTS";
}

std::int32_t DiscoverDiskExtent::GetKind() const
{
    return KIND_DISCOVER;
}

Core::OperationReturn DiscoverDiskExtent::Visit(Schema::LogicalDrive& drive)
{
    Rediscover(DX_CLASS_HOST_ARRAY);
    Rediscover(DX_CLASS_FIBRE_CHANNEL);

    const DexmoHandle parent = drive.ConcreteSCSIDevice::getHandle();
    WalkDriverChildren(parent, DX_CLASS_DISK_EXTENT, [&drive](DexmoHandle child) {
        std::vector<unsigned char> record(kRecordLength, 0);
        // The flag goes in as 1 at offset 24, the field ReadDiskExtentRecord tests afterwards.
        const std::uint32_t nameFlag = 1;
        std::memcpy(record.data() + 24, &nameFlag, sizeof nameFlag);
        std::uint32_t length = kRecordLength;
        if (CacheReadInfo(child, DX_READ_DISK_EXTENT_INFO, 0, record.data(), &length) != kDXSInfoNoErr) {
            return;
        }
        const DiskExtentFacts facts = ReadDiskExtentRecord(record.data(), kRecordLength);
        Schema::DiskExtent* extent =
            new Schema::DiskExtent(facts.disk, facts.startBlock, facts.blockCount, facts.mountPoint);
        // The device pool may be exhausted: an extent it could not supply is left out.
        if (extent != nullptr) {
            drive.AddDevice(Common::shared_ptr<Core::Device>(extent));
        }
    });
    return Core::OperationReturn("ATTR_VALUE_STATUS_SUCCESS");
}

} // namespace Operations
