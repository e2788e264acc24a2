/*
 * Creates logical drives on an array, builds the tree of settings a user may choose from, and
 * holds the SSD cache limit table that the caching variant reads too. GetCapability walks the
 * controller's RAID levels, parity group counts and stripe sizes and keeps those with enough room.
 * Visit picks a free number, reads the controller's record for it, fills that record in and writes
 * it once per volume. Its stages run only while the shared result is successful, and the
 * encryption login is ended on failure as well. A cache drive takes the same path and is finally
 * bound to its primary or taken back.
 */
#include "operations/write/create/create_logical_drive.h"

#include <cstddef>
#include <cstring>

#include "command/bmic/controller_commands.h"
#include "command/bmic/structures.h"
#include "command/bmic/traits.h"
#include "command/cache/command_cache.h"
#include "command/iterators/handle_iterators.h"
#include "common/convert.h"
#include "core/device/device_association.h"
#include "core/device/device_finder.h"
#include "operations/common/operation_helpers.h"
#include "operations/filters/configuration_filters.h"
#include "operations/read/controller/controller_read_passes.h"
#include "operations/write/controller/bus_rescan.h"
#include "operations/write/controller/capability_mask.h"
#include "operations/write/controller/storage_reenumerate.h"
#include "operations/write/create/logical_drive_record.h"
#include "operations/write/create/plaintext_volume.h"
#include "operations/write/transform/delete_array.h"
#include "schema/command/command_sender.h"
#include "schema/controller/array_controller.h"
#include "schema/drive/boot_record_signature.h"
#include "schema/drive/logical_drive.h"
#include "schema/drive/physical_drive.h"

using LogicalDriveRecord::Get;
using LogicalDriveRecord::Put;

namespace {

const char* const kSuccess = "ATTR_VALUE_STATUS_SUCCESS";
const char* const kFailure = "ATTR_VALUE_STATUS_FAILURE";
const char* const kArgumentInvalid = "ATTR_VALUE_STATUS_ARGUMENT_INVALID";
const char* const kReason = "ATTR_NAME_OPERATION_FAILURE_REASON";
const char* const kRaid = "ATTR_NAME_RAID";
const char* const kStripe = "ATTR_NAME_STRIPE_SIZE";
const char* const kSectors = "ATTR_NAME_SECTORS";
const char* const kParityGroups = "ATTR_NAME_PARITY_GROUP_COUNT";
const char* const kUseable = "ATTR_NAME_USEABLE_BLOCKS";
const char* const kVolumes = "ATTR_NAME_VOLUMES_TO_CREATE";
const char* const kModifier = "ATTR_NAME_USEABLE_BLOCKS_MODIFIER";
const char* const kPlaintext = "ATTR_NAME_ENCRYPTION_CREATE_PLAINTEXT_VOLUME";
const char* const kPlaintextTrue = "ATTR_VALUE_ENCRYPTION_CREATE_PLAINTEXT_VOLUME_TRUE";
const char* const kPsrEnabled = "ATTR_VALUE_PREDICTIVE_SPARE_REBUILD_ENABLED";

// Minimum sizes of a logical drive by sectors per track.
const std::uint64_t kMinimum63 = 32130;
// Both minimums are whole cylinders as CheckSizeAndVolumeCount reckons them, 255 times the
// sectors: 2 x 255 x 63 = 32,130 and 4 x 255 x 32 = 32,640.
const std::uint64_t kMinimum32 = 32640;
// The cylinder count of the extended form: a record with this many
// cylinders is read by its exact block count, so a size of that many whole
// cylinders or more must carry it.
const std::uint64_t kCylinderLimit = 65535;

// Builds a fresh result, so anything the command sender published before is dropped when it is
// assigned over the old one. Use FailStep where the controller's answer has to survive.
Core::OperationReturn Failure(const char* reason)
{
    Core::OperationReturn result(kFailure);
    if (reason != nullptr) {
        Core::AttributePublisher::PublishAttribute(result, Core::AttributePair(kReason, Core::AttributeValue(reason)));
    }
    return result;
}

// A failed step: the failure status and its reason go beside what the
// command sender published, so the caller can still name the controller's
// answer.
void FailStep(Core::OperationReturn& result, const char* reason)
{
    Core::AttributePublisher::PublishAttribute(result, Core::AttributePair("ATTR_NAME_STATUS", Core::AttributeValue(kFailure)));
    // With a null reason, a reason published by an earlier step stays in place.
    if (reason != nullptr) {
        Core::AttributePublisher::PublishAttribute(result, Core::AttributePair(kReason, Core::AttributeValue(reason)));
    }
}

// Serves the failure paths on which the controller still holds a drive, so that the caller can
// name it.
void PublishDriveNumber(Core::OperationReturn& result, std::uint16_t number)
{
    Core::AttributePublisher::PublishAttribute(
        result, Core::AttributePair("ATTR_NAME_DRIVE_NUMBER", Core::AttributeValue(UInt16ToString(number))));
}

// Null counts as not having the value, which lets callers chain lookups without testing each one.
bool Is(const Common::shared_ptr<Core::Device>& device, const char* name, const char* value)
{
    return device && device->HasAttributeValue(name, value);
}

// Many controller features are held as private attributes, which are asked through a method of
// their own.
bool PrivateIs(const Common::shared_ptr<Core::Device>& device, const char* name, const char* value)
{
    return device && device->HasPrivateAttributeValue(name, value);
}

// A signed decimal attribute (absent: 0), kept in 64 bits.
std::uint64_t Number(const Core::Device& device, const char* name)
{
    return device.HasAttribute(name) ? StringToUInt64Value(device.GetAttributeString(name)) : 0;
}

Common::shared_ptr<Core::Device> ControllerBelow(const Common::shared_ptr<Core::Device>& domain)
{
    if (!domain) {
        return domain;
    }
    Core::DeviceFinder finder(domain);
    finder.AddAttribute(Core::AttributePair("ATTR_NAME_TYPE", Core::AttributeValue("ATTR_VALUE_TYPE_ARRAY_CONTROLLER")));
    return finder.Find(2);
}

// Counts data drives only; spares have their own map and must not enter the size calculations.
std::uint16_t DriveCount(Schema::Array& array)
{
    return static_cast<std::uint16_t>(array.GetDataDriveMap().CountSetBits());
}

// RAID 4 is neither here nor in IsMirrorOrStripe: it is held to the full-stripe limit, but is not
// offered the choices for parity initialization and distribution.
bool IsParityLevel(const Common::string& level)
{
    return level == "ATTR_VALUE_RAID_5" || level == "ATTR_VALUE_RAID_50" || level == "ATTR_VALUE_RAID_51" ||
           level == "ATTR_VALUE_RAID_6" || level == "ATTR_VALUE_RAID_60" || level == "ATTR_VALUE_RAID_61";
}

bool NeedsParityGroups(const Common::string& level)
{
    return level == "ATTR_VALUE_RAID_50" || level == "ATTR_VALUE_RAID_60";
}

// Levels without parity: neither the parity layout nor the safe full-stripe
// limit applies to them.
bool IsMirrorOrStripe(const Common::string& level)
{
    return level == "ATTR_VALUE_RAID_0" || level == "ATTR_VALUE_RAID_1" || level == "ATTR_VALUE_RAID_10" ||
           level == "ATTR_VALUE_RAID_1E" || level == "ATTR_VALUE_RAID_1ADM" || level == "ATTR_VALUE_RAID_10ADM";
}

// The range comes before the type here, while CapabilityClass takes the type first. Both are plain
// strings, so the compiler does not notice a swap.
Common::shared_ptr<Core::Capability> Class(const char* name, const char* range, const char* type)
{
    return Common::shared_ptr<Core::Capability>(new CapabilityClass(name, type, "ATTR_VALUE_CARDINALITY_SINGLE",
                                                                    "ATTR_VALUE_ACTION_ABSOLUTE", range));
}

Common::shared_ptr<Core::Capability> ClosedClass(const char* name)
{
    return Class(name, "ATTR_VALUE_INSTANCE_RANGE_CLOSED", "ATTR_VALUE_INSTANCE_TYPE_STRING");
}

Common::shared_ptr<Core::Capability> Instance(const Core::AttributeValue& value, bool isDefault = false,
                                              bool isCurrent = false)
{
    return Common::shared_ptr<Core::Capability>(new CapabilityInstance(value, isDefault, isCurrent));
}

void Limits(Core::Capability& node, const Common::string& minimum, const Common::string& maximum)
{
    Core::AttributePublisher::PublishAttribute(node,
                                               Core::AttributePair("ATTR_NAME_MINIMUM_VALUE", Core::AttributeValue(minimum)));
    Core::AttributePublisher::PublishAttribute(node,
                                               Core::AttributePair("ATTR_NAME_MAXIMUM_VALUE", Core::AttributeValue(maximum)));
}

void MarkDefault(Core::Capability& node)
{
    Core::AttributePublisher::PublishAttribute(
        node, Core::AttributePair("ATTR_NAME_DEFAULT_VALUE", Core::AttributeValue("ATTR_VALUE_DEFAULT_VALUE_TRUE")));
}

// Tells whether the controller's default stripe size survived the filtering in GetCapability,
// where it may have been dropped for lack of room or for exceeding the full-stripe limit.
bool HasDefaultChild(Core::Capability& node)
{
    for (Core::CapabilityList::iterator it = node.ChildrenBegin(); it != node.ChildrenEnd(); ++it) {
        if ((*it)->HasAttributeValue("ATTR_NAME_DEFAULT_VALUE", "ATTR_VALUE_DEFAULT_VALUE_TRUE")) {
            return true;
        }
    }
    return false;
}

// Null for a node without children, so both callers make sure that there is at least one before
// they dereference the result.
Common::shared_ptr<Core::Capability> LastChild(Core::Capability& node)
{
    Common::shared_ptr<Core::Capability> last;
    for (Core::CapabilityList::iterator it = node.ChildrenBegin(); it != node.ChildrenEnd(); ++it) {
        last = *it;
    }
    return last;
}

// How many volumes of at least `minimum` blocks fit into `useable` blocks
// when each but the last starts on an alignment boundary, capped by the
// volumes the controller has left. Without an alignment (below 512 bytes)
// the volumes simply follow one another.
std::uint64_t VolumeCountMaximum(std::uint64_t minimum, std::uint64_t useable, std::uint64_t alignmentBlocks,
                                 std::int64_t maximumVolumes, std::int64_t logicalDrives)
{
    // The minimum must not be 0, as it is a divisor; the callers pass one of the two minimum
    // constants.
    std::uint64_t count = 0;
    if (alignmentBlocks == 0 || minimum % alignmentBlocks == 0) {
        count = useable / minimum;
    } else {
        // The step is the minimum rounded up to the next boundary. With a minimum of 32,640 and an
        // alignment of 2,048 blocks the remainder is 1,920, so the step is 32,768.
        const std::uint64_t step = minimum + alignmentBlocks - minimum % alignmentBlocks;
        count = useable / step;
        // The last volume needs no padding behind it. In 65,408 blocks one step of 32,768 fits,
        // and the 32,640 left over hold a second volume, so the count is 2.
        if (count * step + minimum <= useable) {
            ++count;
        }
    }
    // With 64 volumes allowed and 60 present, at most 4 are offered however much room there is.
    const std::uint64_t remaining = static_cast<std::uint64_t>(maximumVolumes - logicalDrives);
    return count < remaining ? count : remaining;
}

// The first entry's algorithm code names entry 0, and so on; any other
// code the one-line entry.
struct SSDCacheLimitTable {
    SSDCacheLimitEntry entries[4];
    // One pool size for all four algorithms; SSDCacheLineLimit divides it into cache lines.
    std::uint32_t poolBytes;
};

// One table for the whole program: storing an entry replaces what was there, whichever controller
// it came from. While it is all zero, the limits computed from it are 0.
SSDCacheLimitTable g_ssdCacheLimits = {};

// Codes 1 to 4 map to entries 0 to 3. Any other code, 0 included, lands on entry 1, which is also
// the entry of code 2. StoreSSDCacheLimits repeats this mapping, and the two must stay alike or
// limits are read from another entry than they were stored in.
const SSDCacheLimitEntry& LimitEntry(std::uint8_t algorithm)
{
    const std::size_t index = algorithm >= 1 && algorithm <= 4 ? algorithm - 1u : 1u;
    return g_ssdCacheLimits.entries[index];
}

// Turns a size given as a power of two into a block count: 21 gives 2,097,152. Zero stands for no
// size rather than for one block.
std::uint64_t SizeFactor(std::uint8_t bits)
{
    if (bits == 0) {
        return 0;
    }
    // Shifting a 64-bit value by 64 is undefined in C++, so this width gets a fixed large value
    // instead.
    if (bits == 64) {
        return 0x00FFFFFFFFFFFFFFull;
    }
    return 1ull << (bits % 64);
}

} // namespace

// Walks the drives and a rising candidate side by side; a candidate that differs from the current
// drive's number is a gap and gets handed out. With drives 0, 1 and 3 and three numbers wanted,
// the result is 2, 4, 5. The list must be in ascending numeric order, without duplicates, or
// numbers in use are taken for gaps.
void ChooseLogicalDriveNumbers(const Core::DeviceList& sorted, std::uint16_t count, Common::list<unsigned short>& numbers)
{
    std::uint32_t candidate = 0;
    std::uint32_t wanted = count;
    Core::DeviceList::const_iterator it = sorted.begin();
    while (it != sorted.end() && wanted != 0) {
        const Core::Device& device = **it;
        if (device.HasAttribute("ATTR_NAME_DRIVE_NUMBER") &&
            device.GetAttributeString("ATTR_NAME_DRIVE_NUMBER") != UInt32ValueToString(candidate)) {
            numbers.push_back(static_cast<unsigned short>(candidate));
            --wanted;
        } else {
            ++it;
        }
        // Rises in both cases: the candidate has been either handed out or found in use.
        ++candidate;
    }
    // Past the last drive all higher numbers are free, so the rest are taken in sequence.
    for (; wanted != 0; --wanted, ++candidate) {
        numbers.push_back(static_cast<unsigned short>(candidate));
    }
}

// The offset is both input and output: it is moved up to the next alignment boundary, and the
// caller writes the moved value into the next record. An alignment of 1,048,576 bytes is 2,048
// blocks, so an offset of 5,000 becomes 6,144.
bool HasSpaceForNextVolume(Core::Device& array, std::uint64_t& offset, std::uint64_t blocksPerDrive,
                           std::uint32_t alignmentBytes)
{
    const std::uint64_t free = Number(array, "ATTR_NAME_FREE_BLOCKS");
    const std::uint64_t next = Number(array, "ATTR_NAME_NEXT_DATA_OFFSET");
    const std::uint64_t alignment = alignmentBytes / 512u;
    if (alignment != 0 && offset % alignment != 0) {
        offset += alignment - offset % alignment;
    }
    Schema::Array* typed = dynamic_cast<Schema::Array*>(&array);
    const std::uint64_t n = typed != nullptr ? DriveCount(*typed) : 0;
    // Offsets count blocks on one drive while the free count covers the whole array, hence the
    // factor n. The distance from next to offset stands for volumes and gaps placed since the
    // attributes were read. With next 1,000, offset 6,144, 4 drives and 4,000 blocks on each,
    // 20,576 + 16,000 = 36,576 blocks must be free.
    return (offset - next) * n + blocksPerDrive * n <= free;
}

bool IsAcceleratedIoPath(const Core::Device& array)
{
    return array.HasAttributeValue("ATTR_NAME_ACCELERATION_MODE", "ATTR_VALUE_ACCELERATION_MODE_ACCELERATED_IO_PATH");
}

bool IsOverprovisioningOptimizationAllowed(Schema::Array& array, const Common::shared_ptr<Core::Device>& controller,
                                           bool& current)
{
    // The output is set to false on each call, whether or not the option is allowed.
    current = false;
    const Common::string interfaceText = array.GetAttributeString("ATTR_NAME_INTERFACE");
    // Applies to an array of SAS or SATA solid state drives that holds no logical drive yet; from
    // the second volume on the option is closed.
    return array.GetLogicalDriveMap().CountSetBits() == 0 &&
           (interfaceText == "ATTR_VALUE_INTERFACE_SAS_SSD" || interfaceText == "ATTR_VALUE_INTERFACE_SATA_SSD") &&
           PrivateIs(controller, "ATTR_NAME_OVERPROVISIONING_OPTIMIZATION_SUPPORTED",
                     "ATTR_VALUE_OVERPROVISIONING_OPTIMIZATION_SUPPORTED_TRUE");
}

// Enhanced support is enough by itself. Plain support also needs an empty array whose data drives,
// and spares if there are any, are all marked capable.
bool IsRapidParityInitializationAllowed(Schema::Array& array, const Common::shared_ptr<Core::Device>& controller)
{
    if (PrivateIs(controller, "ATTR_NAME_ENHANCED_RPI_SUPPORTED", "ATTR_VALUE_ENHANCED_RPI_SUPPORTED_TRUE")) {
        return true;
    }
    if (!PrivateIs(controller, "ATTR_NAME_RAPID_PARITY_INITIALIZATION_SUPPORTED",
                   "ATTR_VALUE_RAPID_PARITY_INITIALIZATION_SUPPORTED_TRUE") ||
        array.GetLogicalDriveMap().CountSetBits() != 0) {
        return false;
    }
    // needOne separates the two uses: an array without data drives fails, while one without spares
    // passes. A single drive that is not capable fails either way.
    const auto allCapable = [&array](const char* association, bool needOne) {
        if (!array.HasAssociation(association)) {
            return !needOne;
        }
        Common::shared_ptr<Core::DeviceAssociation> drives = array.GetAssociation(association);
        bool any = false;
        for (Core::DeviceList::iterator it = drives->DevicesBegin(); it != drives->DevicesEnd(); ++it) {
            if (!(*it)->HasAttributeValue("ATTR_NAME_RPI_CAPABLE", "ATTR_VALUE_RPI_CAPABLE_TRUE")) {
                return false;
            }
            any = true;
        }
        return any || !needOne;
    };
    return allCapable("ASSOCIATION_DATA_DRIVE", true) && allCapable("ASSOCIATION_SPARE_DRIVE", false);
}

// A code outside 1 to 4 overwrites the entry that code 2 uses, in keeping with LimitEntry.
void StoreSSDCacheLimits(std::uint8_t algorithm, const SSDCacheLimitEntry& entry)
{
    const std::size_t index = algorithm >= 1 && algorithm <= 4 ? algorithm - 1u : 1u;
    g_ssdCacheLimits.entries[index] = entry;
}

void StoreSSDCachePoolSize(std::uint32_t bytes)
{
    g_ssdCacheLimits.poolBytes = bytes;
}

void ClearSSDCacheLimits()
{
    // After this the size limits are 0 until new entries and a pool size are stored, so no data
    // drive counts as cacheable in between.
    g_ssdCacheLimits = SSDCacheLimitTable();
}

std::uint16_t SSDCacheLineLimit(std::uint8_t algorithm)
{
    const SSDCacheLimitEntry& entry = LimitEntry(algorithm);
    // An entry that was never stored has a line size of 0; the early exit also prevents a division
    // by zero.
    if (entry.bytesPerCacheLine == 0) {
        return 0;
    }
    // The lines are what fits into the pool behind the fixed header. A pool of 1,048,576 bytes
    // with a header of 65,536 and lines of 4,096 gives 240; a pool of 4,194,304 gives 1,008, which
    // is cut to 512.
    const std::uint32_t lines =
        static_cast<std::uint32_t>(g_ssdCacheLimits.poolBytes - entry.fixedHeaderBytes) / entry.bytesPerCacheLine;
    const std::uint16_t low = static_cast<std::uint16_t>(lines);
    return low > 512 ? 512 : low;
}

std::uint64_t SSDCacheMaxCacheVolumeBlocks(std::uint8_t algorithm)
{
    // The volume limit is the size factor times the line count: 21 bits and 240 lines allow
    // 503,316,480 blocks.
    return SizeFactor(LimitEntry(algorithm).maxCacheVolumeSizeBits) * SSDCacheLineLimit(algorithm);
}

std::uint64_t SSDCacheMaxDataVolumeBlocks(std::uint8_t algorithm)
{
    return SizeFactor(LimitEntry(algorithm).maxDataVolumeSizeBits) * SSDCacheLineLimit(algorithm);
}

// Looks among the volumes the operating system lists for the numbers set in newDrives and hangs a
// node for each under the array. A number that is not listed is left out without an error. The
// refreshes at the end run even if nothing was added.
void AddNewLogicalDrivesToTree(Schema::Array& array, const DriveMap& newDrives)
{
    std::uint64_t remaining = newDrives.CountSetBits();
    Common::shared_ptr<Core::Device> parent = array.GetParent();
    Common::shared_ptr<Core::Device> domain = parent ? FindStorageSystem(parent) : parent;
    // Only a device of this type has the handle needed to list volumes; for another one the walk
    // is skipped.
    ConcreteBMICDevice* bmic = domain ? dynamic_cast<ConcreteBMICDevice*>(domain.get()) : nullptr;
    if (bmic != nullptr && remaining != 0) {
        LocalLogicalDriveIterator volumes(bmic->getHandle());
        // The count of missing drives ends the walk as soon as the last one is found.
        for (LocalLogicalDriveIterator::iterator it = volumes.begin(); it != volumes.end() && remaining != 0; ++it) {
            const std::uint16_t number = volumes.volumeNumber(*it);
            if (!newDrives.IsBitSet(number)) {
                continue;
            }
            Common::shared_ptr<Core::Device> drive(new Schema::LogicalDrive(
                number, volumes.busId(*it), volumes.targetId(*it), volumes.lunId(*it), volumes.diskId(*it), *it,
                volumes.volumeInUse(*it), volumes.accessName(*it)));
            // The node joins the array before it is filled in, and the array is refreshed only
            // after its own list has the new number.
            array.AddDevice(drive);
            const Core::Device::ReenumeratePredicate everything;
            drive->Reenumerate(everything);
            array.AddLogicalDrive(number);
            array.Refresh();
            --remaining;
        }
    }
    Core::DeviceList drives = FindLogicalDrivesBelow(array.GetSelf());
    for (Core::DeviceList::iterator it = drives.begin(); it != drives.end(); ++it) {
        // Drives that do not hang directly under this array are left alone.
        if ((*it)->GetParent().get() == &array) {
            (*it)->Refresh();
        }
    }
    // The parent is refreshed last, when its array and drives already hold their new state.
    if (parent) {
        parent->Refresh();
    }
}

namespace Operations {

WriteCreateLogicalDrive::WriteCreateLogicalDrive()
    : Core::DeviceOperation(7), isCachingLogicalDrive(false), primaryLunFromArgument(false), primaryLunNumber(0)
{
}

Common::string WriteCreateLogicalDrive::GetName() const
{
    return "OPERATION_WRITE_CREATE_LOGICAL_DRIVE";
}

std::int32_t WriteCreateLogicalDrive::GetKind() const
{
    return KIND_WRITE;
}

Common::shared_ptr<Core::Filter> WriteCreateLogicalDrive::pFilterImpl() const
{
    return Common::shared_ptr<Core::Filter>(new FilterCreateLogicalDrive(false, false));
}

std::int8_t WriteCreateLogicalDrive::Sectors() const
{
    return static_cast<std::int8_t>(StringToUInt64Value(GetArgumentString(kSectors)));
}

// Works the limit out again from the arguments given, so a size is checked against the chosen
// level, stripe and track size and not against an offer made earlier.
std::uint64_t WriteCreateLogicalDrive::MaximumLogicalDriveSize(Schema::Array& array, Core::Device& controller,
                                                               const Common::string& raid)
{
    const std::uint16_t n = DriveCount(array);
    // Without the argument one parity group is assumed, which suits the levels that are not
    // divided into groups.
    const std::int8_t groups =
        HasArgument(kParityGroups) ? static_cast<std::int8_t>(StringToUInt64Value(GetArgumentString(kParityGroups))) : 1;
    std::uint16_t dataDrives = 0;
    DataDriveCountForRaidLevel(raid, n, static_cast<std::uint8_t>(groups), dataDrives);
    const std::uint64_t free = Number(array, "ATTR_NAME_FREE_BLOCKS");
    std::uint8_t sectors = 32;
    std::uint16_t stripe = 128;
    // A cache drive is created without sector and stripe arguments, so it keeps the fixed 32 and
    // 128.
    if (!isCachingLogicalDrive) {
        sectors = static_cast<std::uint8_t>(Sectors());
        stripe = static_cast<std::uint16_t>(StringToUInt64Value(GetArgumentString(kStripe)));
    }
    Schema::ArrayController* typed = dynamic_cast<Schema::ArrayController*>(&controller);
    const bool large = typed != nullptr && typed->IsLargeLogicalDriveSupported();
    return AdjustLogicalDriveSize(large, isCachingLogicalDrive, free, sectors, stripe, n, dataDrives);
}

// Reads size and count from the arguments, checks them, and writes the geometry only once all
// tests have passed; on a refusal the record is unchanged and reason names the first failed test.
// volumes goes in with the default and comes out with the requested count. A size is a total
// unless the modifier says per volume: 300,000 blocks for 3 volumes mean 100,000 each.
bool WriteCreateLogicalDrive::CheckSizeAndVolumeCount(LogicalDriveConfigPointer& record, Core::Device& controller,
                                                      std::uint16_t& volumes, std::uint16_t existing,
                                                      std::uint64_t maximum, Common::string& reason)
{
    std::uint64_t sectors = 32;
    std::uint64_t minimum = kMinimum32;
    if (HasArgument(kSectors)) {
        sectors = static_cast<std::uint8_t>(Sectors());
        minimum = sectors == 63 ? kMinimum63 : kMinimum32;
    }
    // A missing size counts as 0 and fails the minimum test below.
    std::uint64_t size = HasArgument(kUseable) ? StringToUInt64Value(GetArgumentString(kUseable)) : 0;
    const bool perVolume = HasArgumentValue(kModifier, "ATTR_VALUE_USEABLE_BLOCKS_MODIFIER_PER_VOLUME");
    std::int32_t limit = 32;
    if (controller.HasPrivateAttribute("ATTR_NAME_MAX_LOGICAL_VOLUMES")) {
        const Common::Any value = controller.GetPrivateAttribute("ATTR_NAME_MAX_LOGICAL_VOLUMES");
        const unsigned short* held = value.get<unsigned short>();
        // A value held in another type counts as 0, which refuses any further volume. The 32 above
        // applies only when the attribute is missing.
        limit = held != nullptr ? *held : 0;
    }
    if (HasArgument(kVolumes)) {
        // A count beyond the 16-bit field is too big, not its low bits
        // (65,537 is not one volume).
        const std::uint64_t asked = StringToUInt64Value(GetArgumentString(kVolumes));
        if (asked > 0xFFFFu) {
            reason = "ATTR_VALUE_OPERATION_FAILURE_REASON_VOLUME_COUNT_TOO_BIG";
            return false;
        }
        volumes = static_cast<std::uint16_t>(asked);
    }
    if (!perVolume) {
        // Tested before the division below; the second test of the same kind covers sizes given
        // per volume.
        if (volumes == 0) {
            reason = "ATTR_VALUE_OPERATION_FAILURE_REASON_VOLUME_COUNT_TOO_SMALL";
            return false;
        }
        // The remainder is dropped: 100,001 blocks for 2 volumes give 50,000 each.
        size /= volumes;
    }
    if (volumes == 0) {
        reason = "ATTR_VALUE_OPERATION_FAILURE_REASON_VOLUME_COUNT_TOO_SMALL";
        return false;
    }
    // Both sides are signed, so a controller already above its limit gives a negative remainder
    // and a refusal, not a huge unsigned number.
    if (static_cast<std::int32_t>(volumes) > limit - static_cast<std::int32_t>(existing)) {
        reason = "ATTR_VALUE_OPERATION_FAILURE_REASON_VOLUME_COUNT_TOO_BIG";
        return false;
    }
    // size x count > maximum, without letting the product wrap.
    if (size > maximum / volumes) {
        reason = "ATTR_VALUE_OPERATION_FAILURE_REASON_SIZE_TOO_BIG";
        return false;
    }
    if (size < minimum) {
        reason = "ATTR_VALUE_OPERATION_FAILURE_REASON_SIZE_TOO_SMALL";
        return false;
    }
    Put(record, "wOS", sectors == 32 ? 0xFD00u : 0xFE00u);
    // One cylinder is 255 times the sectors, 8,160 blocks at 32 sectors. A size of 100,000,000
    // blocks gives 12,254 cylinders. From 65,535 x 8,160 = 534,765,600 blocks on, the exact count
    // goes into the record as well.
    std::uint64_t cylinders = size / (255u * sectors);
    if (cylinders >= kCylinderLimit) {
        Put(record, "bLogicalDriveProperty", Get(record, "bLogicalDriveProperty") | 0x01u);
        Put(record, "qwBigBlocksInLogicalDrive", size);
        // The clamp also keeps the value within the 16 bits it is cast to below; a larger count
        // would wrap to a small one.
        cylinders = kCylinderLimit;
    }
    unsigned char* table = LogicalDriveRecord::At(record, "logicalDriveParamTable", 16);
    if (table != nullptr) {
        FillDriveParameterTable(table, 255, static_cast<std::uint8_t>(sectors), static_cast<std::uint16_t>(cylinders));
    }
    return true;
}

// Finds the level in a table and writes the fault tolerance fields its row names. It must run
// after Visit has put its presets, because the rows for RAID 50 and 60 replace the preset
// distribution mode. A level without a row, such as RAID 1E, returns false and leaves the record
// unchanged. The level text is handed back through raid for the later steps.
bool WriteCreateLogicalDrive::ApplyRaidLevel(Schema::Array& array, LogicalDriveConfigPointer& record,
                                             Common::string& raid)
{
    raid = GetArgumentString(kRaid);
    const std::int8_t groups =
        HasArgument(kParityGroups) ? static_cast<std::int8_t>(StringToUInt64Value(GetArgumentString(kParityGroups))) : 1;
    const std::uint16_t n = DriveCount(array);
    std::uint16_t d = 0;
    DataDriveCountForRaidLevel(raid, n, static_cast<std::uint8_t>(groups), d);
    // Drives that hold no user data. RAID 50 on 6 drives in 2 groups keeps 4 for data, so 2 are
    // consumed.
    const std::uint16_t consumed = static_cast<std::uint16_t>(n - d);
    struct Row {
        const char* level;
        int mode;
        int distribution;  // -1: left as it is
        // When true, the computed n - d is written and consumedFixed is not looked at.
        bool consumedByLayout;
        int consumedFixed;  // -1: left
        // When true, the parity group count goes into the record too.
        bool groups;
    };
    // A distribution of -1 keeps the preset 2. RAID 6 has a fixed count of 2, since its parity
    // takes two drives whatever the size of the array.
    static const Row kRows[] = {
        {"ATTR_VALUE_RAID_0", 0, -1, false, -1, false},     {"ATTR_VALUE_RAID_4", 1, -1, false, -1, false},
        {"ATTR_VALUE_RAID_1", 2, -1, false, -1, false},     {"ATTR_VALUE_RAID_10", 2, -1, false, -1, false},
        {"ATTR_VALUE_RAID_5", 3, -1, false, -1, false},     {"ATTR_VALUE_RAID_50", 3, 7, true, -1, true},
        {"ATTR_VALUE_RAID_51", 4, -1, false, -1, false},    {"ATTR_VALUE_RAID_61", 4, -1, false, -1, false},
        {"ATTR_VALUE_RAID_6", 5, -1, false, 2, false},      {"ATTR_VALUE_RAID_60", 5, 7, true, -1, true},
        {"ATTR_VALUE_RAID_1ADM", 6, 2, true, -1, false},    {"ATTR_VALUE_RAID_10ADM", 6, 2, true, -1, false},
    };
    for (const Row& row : kRows) {
        if (raid != row.level) {
            continue;
        }
        Put(record, "wFaultToleranceMode", static_cast<std::uint64_t>(row.mode));
        if (row.distribution >= 0) {
            Put(record, "bDataDistributionMode", static_cast<std::uint64_t>(row.distribution));
        }
        if (row.consumedByLayout) {
            Put(record, "wDrivesConsumedForFaultTolerance", consumed);
        } else if (row.consumedFixed >= 0) {
            Put(record, "wDrivesConsumedForFaultTolerance", static_cast<std::uint64_t>(row.consumedFixed));
        }
        if (row.groups) {
            Put(record, "bNumberOfParityGroups", static_cast<std::uint8_t>(groups));
        }
        return true;
    }
    return false;
}

// Without the experimental mask, or for a level without parity, the presets Visit wrote earlier
// stay in force: distribution 0 and shift 4.
void WriteCreateLogicalDrive::ApplyParityLayout(LogicalDriveConfigPointer& record, const Common::string& raid)
{
    if (!IsCapabilityMaskOn(CAPABILITY_MASK_EXPERIMENTAL) || IsMirrorOrStripe(raid)) {
        return;
    }
    if (HasArgument("ATTR_NAME_PARITY_DISTRIBUTION")) {
        const Common::string value = GetArgumentString("ATTR_NAME_PARITY_DISTRIBUTION");
        // Left asymmetric has no branch of its own: it is the 0 set here, as is any value that is
        // not recognised.
        std::uint64_t mode = 0;
        if (value == "ATTR_VALUE_PARITY_DISTRIBUTION_RIGHT_ASYMMETRIC") {
            mode = 1;
        } else if (value == "ATTR_VALUE_PARITY_DISTRIBUTION_LEFT_SYMMETRIC") {
            mode = 2;
        } else if (value == "ATTR_VALUE_PARITY_DISTRIBUTION_RIGHT_SYMMETRIC") {
            mode = 3;
        }
        Put(record, "bParityDistributionMode", mode);
    }
    if (HasArgument("ATTR_NAME_PARITY_SHIFT")) {
        const Common::string value = GetArgumentString("ATTR_NAME_PARITY_SHIFT");
        // The offered choice of every 16 stripes keeps this 4; only the other two values change
        // it.
        std::uint64_t shift = 4;
        if (value == "ATTR_VALUE_PARITY_SHIFT_EVERY_STRIPE") {
            shift = 0;
        } else if (value == "ATTR_VALUE_PARITY_SHIFT_NEVER") {
            shift = 64;
        }
        Put(record, "bParityShiftFactor", shift);
    }
}

// Builds nested choices: RAID level, parity group count where the level has groups, stripe size,
// sectors, and below these the size, volume count and modifier. A branch is added only if
// something usable is left in it, so what is offered has room on the array. The root is never
// null, and even without an array it may carry the two general options.
Common::shared_ptr<Core::Capability> WriteCreateLogicalDrive::GetCapability(Common::shared_ptr<Core::Device> device)
{
    // Every RAID level and stripe size asks the controller's identity again.
    const CommandCache::ReadStretch reads;
    Common::shared_ptr<Core::Capability> root(new Core::Capability());
    Schema::Array* array = device ? dynamic_cast<Schema::Array*>(device.get()) : nullptr;
    Common::shared_ptr<Core::Device> domain = device ? FindStorageSystem(device) : device;
    Common::shared_ptr<Core::Device> controllerDevice = ControllerBelow(domain);
    Schema::ArrayController* controller =
        controllerDevice ? dynamic_cast<Schema::ArrayController*>(controllerDevice.get()) : nullptr;
    const bool drl = IsCapabilityMaskOn(CAPABILITY_MASK_DRL);
    // The same mask also leaves out the volume count and its modifier further down, so no more
    // than one volume can be chosen then.
    if (!drl) {
        Common::shared_ptr<Core::Capability> reenumerate = ClosedClass("ATTR_NAME_AUTO_REENUMERATE");
        reenumerate->AddChild(Instance("YES"));
        reenumerate->AddChild(Instance("NO", true));
        root->AddChild(reenumerate);
        Common::shared_ptr<Core::Capability> visible = ClosedClass("ATTR_NAME_VOLUME_VISIBLE");
        visible->AddChild(Instance("ATTR_VALUE_VOLUME_VISIBLE_TRUE", true));
        visible->AddChild(Instance("ATTR_VALUE_VOLUME_VISIBLE_FALSE"));
        root->AddChild(visible);
    }
    // Without the array, its domain or a controller there is nothing to offer.
    if (array == nullptr || !domain || controller == nullptr) {
        return root;
    }
    const std::uint16_t n = DriveCount(*array);
    const std::uint64_t free = Number(*array, "ATTR_NAME_FREE_BLOCKS");
    // The alignment is stored in bytes; below 512 it becomes 0 blocks, which VolumeCountMaximum
    // reads as no alignment.
    const std::uint64_t alignmentBlocks =
        static_cast<std::uint32_t>(StringToUInt64Value(array->GetAttributeString("ATTR_NAME_ALIGNMENT_SIZE"))) / 512u;
    const bool arrayPsr = array->GetSpareRebuildMode() == 1;
    std::int64_t maximumVolumes = 0;
    if (controller->HasPrivateAttribute("ATTR_NAME_MAX_LOGICAL_VOLUMES")) {
        const Common::Any value = controller->GetPrivateAttribute("ATTR_NAME_MAX_LOGICAL_VOLUMES");
        const unsigned short* held = value.get<unsigned short>();
        maximumVolumes = held != nullptr ? *held : 0;
    }
    const std::int64_t logicalDrives = static_cast<std::int64_t>(Number(*domain, "ATTR_NAME_LOGICAL_DRIVE_COUNT"));
    const bool large = controller->IsLargeLogicalDriveSupported();
    const bool rapid = IsRapidParityInitializationAllowed(*array, controllerDevice);
    bool overprovisioningCurrent = false;
    const bool overprovisioning =
        IsOverprovisioningOptimizationAllowed(*array, controllerDevice, overprovisioningCurrent);
    const bool experimental = IsCapabilityMaskOn(CAPABILITY_MASK_EXPERIMENTAL);
    // RAID 0 is withheld when the controller supports roaming spares and the array is in rebuild
    // mode 1, but predictive spare rebuild is not enabled on the controller.
    const bool raid0Withheld =
        PrivateIs(controllerDevice, "ATTR_NAME_ROAMING_SPARES_SUPPORTED", "ATTR_VALUE_ROAMING_SPARES_SUPPORTED_TRUE") &&
        arrayPsr && !PrivateIs(controllerDevice, "ATTR_NAME_PREDICTIVE_SPARE_REBUILD", kPsrEnabled);
    const bool safeStripeKnown = domain->HasPrivateAttribute("ATTR_NAME_MAX_SAFE_FULL_STRIPE_SIZE");
    std::uint64_t safeStripe = 0;
    if (safeStripeKnown) {
        const Common::Any value = domain->GetPrivateAttribute("ATTR_NAME_MAX_SAFE_FULL_STRIPE_SIZE");
        const unsigned long long* held = value.get<unsigned long long>();
        safeStripe = held != nullptr ? *held : 0;
    }

    Common::shared_ptr<Core::Capability> matrix = Operations::BuildControllerRaidCapabilities(domain);
    Common::shared_ptr<Core::Capability> levels;
    if (matrix) {
        Core::CapabilityFinder finder(matrix);
        finder.AddAttribute(Core::AttributePair("ATTR_NAME_ATTRIBUTE_NAME", Core::AttributeValue(kRaid)));
        levels = finder.Find();
    }
    Common::shared_ptr<Core::Capability> raidClass = ClosedClass(kRaid);
    if (levels) {
        for (Core::CapabilityList::iterator level = levels->ChildrenBegin(); level != levels->ChildrenEnd(); ++level) {
            const Common::string name = (*level)->GetAttributeString(kRaid);
            Common::shared_ptr<Core::Capability> stripes;
            {
                Core::CapabilityFinder finder(*level);
                finder.AddAttribute(Core::AttributePair("ATTR_NAME_ATTRIBUTE_NAME", Core::AttributeValue(kStripe)));
                stripes = finder.Find();
            }
            const bool parity = IsParityLevel(name);
            const bool grouped = NeedsParityGroups(name);
            Common::shared_ptr<Core::Capability> groupClass;
            std::uint32_t firstGroup = grouped ? 2 : 0;
            // A level without groups makes one pass with g = 0. A grouped level tries 2, 3 and so
            // on below the drive count, 2 to 7 for 8 drives, and DataDriveCountForRaidLevel
            // rejects the counts that do not suit. Staying below 255 keeps g within the 8 bits it
            // is cast to.
            for (std::uint32_t g = firstGroup; grouped ? (g < n && g < 255) : g == 0; ++g) {
                if (name == "ATTR_VALUE_RAID_0" && raid0Withheld) {
                    break;
                }
                std::uint16_t d = 0;
                if (!DataDriveCountForRaidLevel(name, n, static_cast<std::uint8_t>(g), d)) {
                    continue;
                }
                Common::shared_ptr<Core::Capability> raidInstance = Instance(Core::AttributeValue(name));
                // groupClass is still null until a group count with a usable stripe size is found,
                // so the first count that is kept becomes the default.
                Common::shared_ptr<Core::Capability> groupInstance =
                    Instance(Core::AttributeValue(UInt32ValueToString(g)), !groupClass);
                Common::shared_ptr<Core::Capability> stripeClass = ClosedClass(kStripe);
                // Stands in for a level without stripe sizes: begin and end then come from the
                // same empty list and the loop does not run.
                Core::CapabilityList noStripes;
                const Core::CapabilityList::iterator stripesEnd = stripes ? stripes->ChildrenEnd() : noStripes.end();
                for (Core::CapabilityList::iterator s = stripes ? stripes->ChildrenBegin() : noStripes.begin();
                     s != stripesEnd; ++s) {
                    const Common::string stripeText = (*s)->GetAttributeString(kStripe);
                    unsigned short stripe = 0;
                    StringToUInt16(stripe, stripeText);
                    if (safeStripeKnown && !IsMirrorOrStripe(name)) {
                        const std::uint64_t q =
                            (name == "ATTR_VALUE_RAID_51" || name == "ATTR_VALUE_RAID_61") ? 2 : (grouped ? g : 1);
                        // The full stripe is split over the parity groups, or over the two
                        // mirrored halves of RAID 51 and 61. For 8 drives and a stripe of 256,
                        // RAID 5 gives 2,048 and RAID 60 with 2 groups 1,024; under a limit of
                        // 1,024 only the second stays. The product is formed in 64 bits.
                        if (static_cast<std::uint64_t>(n) * stripe / q > safeStripe) {
                            continue;
                        }
                    }
                    // The room is reckoned with the stripe this call returns, while the choice
                    // shown keeps the stripe from the matrix.
                    const std::uint32_t sizingStripe = MaximumParityStripeSize(device, stripe);
                    const std::uint16_t usedStripe = static_cast<std::uint16_t>(sizingStripe);
                    const std::uint64_t u63 = AdjustLogicalDriveSize(large, isCachingLogicalDrive, free, 63, usedStripe, n, d);
                    const std::uint64_t u32 = AdjustLogicalDriveSize(large, isCachingLogicalDrive, free, 32, usedStripe, n, d);
                    const bool offer63 = u63 >= kMinimum63;
                    const bool offer32 = u32 >= kMinimum32;
                    // A stripe size is worth offering if at least one of the two track sizes
                    // reaches its minimum.
                    if (!offer63 && !offer32) {
                        continue;
                    }
                    Common::shared_ptr<Core::Capability> sectorsClass = ClosedClass(kSectors);
                    // Builds one sector choice with what depends on it. The default size is all
                    // the room there is, which is also the maximum, so accepting the defaults
                    // fills the array with one volume.
                    const auto addSectors = [&](const char* value, std::uint64_t useable, std::uint64_t minimum,
                                                bool isDefault) {
                        Common::shared_ptr<Core::Capability> sectors = Instance(value, isDefault);
                        Common::shared_ptr<Core::Capability> blocks =
                            Class(kUseable, "ATTR_VALUE_INSTANCE_RANGE_OPEN", "ATTR_VALUE_INSTANCE_TYPE_BLOCK");
                        blocks->AddChild(Instance(Core::AttributeValue(UInt64ToString(useable)), true));
                        Limits(*blocks, UInt64ToString(minimum), UInt64ToString(useable));
                        sectors->AddChild(blocks);
                        if (!drl) {
                            Common::shared_ptr<Core::Capability> count =
                                Class(kVolumes, "ATTR_VALUE_INSTANCE_RANGE_OPEN", "ATTR_VALUE_INSTANCE_TYPE_BLOCK");
                            count->AddChild(Instance("1", true));
                            Limits(*count, "1",
                                   UInt64ToString(VolumeCountMaximum(minimum, useable, alignmentBlocks, maximumVolumes,
                                                                     logicalDrives)));
                            sectors->AddChild(count);
                            Common::shared_ptr<Core::Capability> modifier = ClosedClass(kModifier);
                            modifier->AddChild(Instance("ATTR_VALUE_USEABLE_BLOCKS_MODIFIER_TOTAL", true));
                            modifier->AddChild(Instance("ATTR_VALUE_USEABLE_BLOCKS_MODIFIER_PER_VOLUME"));
                            sectors->AddChild(modifier);
                        }
                        sectorsClass->AddChild(sectors);
                    };
                    // 32 sectors are the default whenever they are offered.
                    if (offer63) {
                        addSectors("63", u63, kMinimum63, !offer32);
                    }
                    if (offer32) {
                        addSectors("32", u32, kMinimum32, true);
                    }
                    // The mere presence of the attribute in the controller's matrix marks the
                    // default; its value is not read.
                    Common::shared_ptr<Core::Capability> stripeInstance =
                        Instance(Core::AttributeValue(stripeText), (*s)->HasAttribute("ATTR_NAME_DEFAULT_VALUE"));
                    stripeInstance->AddChild(sectorsClass);
                    stripeClass->AddChild(stripeInstance);
                }
                // If all stripe sizes were dropped, the level is not offered for this group count.
                // The check also guarantees that LastChild finds a node below.
                if (stripeClass->ChildrenBegin() == stripeClass->ChildrenEnd()) {
                    continue;
                }
                if (!HasDefaultChild(*stripeClass)) {
                    MarkDefault(*LastChild(*stripeClass));
                }
                if (grouped) {
                    if (!groupClass) {
                        groupClass = ClosedClass(kParityGroups);
                    }
                    groupInstance->AddChild(stripeClass);
                    groupClass->AddChild(groupInstance);
                    raidInstance->AddChild(groupClass);
                } else {
                    raidInstance->AddChild(stripeClass);
                }
                raidClass->AddChild(raidInstance);
                if (rapid && parity) {
                    Common::shared_ptr<Core::Capability> method = ClosedClass("ATTR_NAME_PARITY_INITIALIZATION_METHOD");
                    method->AddChild(Instance("ATTR_VALUE_PARITY_INITIALIZATION_METHOD_DEFAULT", true));
                    method->AddChild(Instance("ATTR_VALUE_PARITY_INITIALIZATION_METHOD_RAPID"));
                    raidInstance->AddChild(method);
                }
                // The defaults marked here agree with the values Visit presets, so leaving these
                // arguments out gives the same layout as accepting them.
                if (experimental && parity) {
                    Common::shared_ptr<Core::Capability> distribution = ClosedClass("ATTR_NAME_PARITY_DISTRIBUTION");
                    distribution->AddChild(Instance("ATTR_VALUE_PARITY_DISTRIBUTION_LEFT_ASYMMETRIC", true));
                    distribution->AddChild(Instance("ATTR_VALUE_PARITY_DISTRIBUTION_RIGHT_ASYMMETRIC"));
                    distribution->AddChild(Instance("ATTR_VALUE_PARITY_DISTRIBUTION_LEFT_SYMMETRIC"));
                    distribution->AddChild(Instance("ATTR_VALUE_PARITY_DISTRIBUTION_RIGHT_SYMMETRIC"));
                    raidInstance->AddChild(distribution);
                    Common::shared_ptr<Core::Capability> shift = ClosedClass("ATTR_NAME_PARITY_SHIFT");
                    shift->AddChild(Instance("ATTR_VALUE_PARITY_SHIFT_EVERY_STRIPE"));
                    shift->AddChild(Instance("ATTR_VALUE_PARITY_SHIFT_EVERY_16_STRIPES", true));
                    shift->AddChild(Instance("ATTR_VALUE_PARITY_SHIFT_NEVER"));
                    raidInstance->AddChild(shift);
                }
            }
        }
    }
    // Without a usable level the options that only make sense for a new drive are left out as
    // well.
    if (raidClass->ChildrenBegin() == raidClass->ChildrenEnd()) {
        return root;
    }
    // The same two conditions decide in Visit whether encryption counts as active.
    if (Is(controllerDevice, "ATTR_NAME_ENCRYPTION_ENABLED", "ATTR_VALUE_ENCRYPTION_ENABLED_TRUE") &&
        Is(controllerDevice, "ATTR_NAME_ENCRYPTION_MIXED_VOLUMES_ENABLED",
           "ATTR_VALUE_ENCRYPTION_MIXED_VOLUMES_ENABLED_TRUE")) {
        PlaintextVolume::AddCapability(*controller, *root);
    }
    root->AddChild(raidClass);
    // The last level in the controller's own order becomes the default; the empty case has already
    // returned above.
    MarkDefault(*LastChild(*raidClass));
    if (overprovisioning) {
        Common::shared_ptr<Core::Capability> optimisation = ClosedClass("ATTR_NAME_OVERPROVISIONING_OPTIMIZATION_ENABLED");
        optimisation->AddChild(Instance("ATTR_VALUE_OVERPROVISIONING_OPTIMIZATION_ENABLED_TRUE"));
        optimisation->AddChild(Instance("ATTR_VALUE_OVERPROVISIONING_OPTIMIZATION_ENABLED_FALSE", true, true));
        root->AddChild(optimisation);
    }
    // A cache board counts unless its battery was removed while running. For two firmware families
    // a cache size other than 0 in the attribute read below counts as well, even without a board.
    const bool cacheBoard =
        Is(controllerDevice, "ATTR_NAME_CACHE_BOARD_PRESENT", "ATTR_VALUE_CACHE_BOARD_PRESENT_TRUE") &&
        !Is(controllerDevice, "ATTR_NAME_CACHE_STATE", "ATTR_VALUE_CACHE_STATE_DISABLED_BATTERY_WAS_HOT_REMOVED");
    const bool flashCache =
        (PrivateIs(controllerDevice, "ATTR_NAME_CONTROLLER_FIRMWARE_FAMILY", "ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_QUORVEL") ||
         PrivateIs(controllerDevice, "ATTR_NAME_CONTROLLER_FIRMWARE_FAMILY", "ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_VELTOSK")) &&
        controller->GetAttributeString("ATTR_NAME_CACHE_SIZE_TOTAL_NON_BBBWC") != "0";
    // An array on the accelerated I/O path is never offered the accelerator choice.
    if (!IsAcceleratedIoPath(*array) && (cacheBoard || flashCache)) {
        Common::shared_ptr<Core::Capability> accelerator = ClosedClass("ATTR_NAME_ARRAY_ACCELERATOR");
        accelerator->AddChild(Instance("ATTR_VALUE_ARRAY_ACCELERATOR_ENABLED", true));
        accelerator->AddChild(Instance("ATTR_VALUE_ARRAY_ACCELERATOR_DISABLED"));
        root->AddChild(accelerator);
    }
    return root;
}

// Runs numbered stages, each guarded by result.Succeeded(), so a failure skips ahead to the end
// and not out of the method. Up to stage 19 the controller is only read and the record built in
// memory; stage 20 writes it. From then on a failure has to say which drive exists.
Core::OperationReturn WriteCreateLogicalDrive::Visit(Schema::Array& array)
{
    Core::OperationReturn result(kSuccess);
    Common::shared_ptr<Core::Device> self = array.GetSelf();
    Common::shared_ptr<Core::Device> domain = FindStorageSystem(self);
    Common::shared_ptr<Core::Device> controllerDevice = ControllerBelow(domain);
    Schema::ArrayController* controller =
        controllerDevice ? dynamic_cast<Schema::ArrayController*>(controllerDevice.get()) : nullptr;
    // This return comes before the encryption object is made, so there is no login to end yet.
    if (!domain || controller == nullptr) {
        return Failure("ATTR_VALUE_OPERATION_FAILURE_REASON_UNKNOWN_ERROR");
    }
    const bool plaintext = HasArgumentValue(kPlaintext, kPlaintextTrue);
    const bool encrypting =
        Is(controllerDevice, "ATTR_NAME_ENCRYPTION_ENABLED", "ATTR_VALUE_ENCRYPTION_ENABLED_TRUE") &&
        Is(controllerDevice, "ATTR_NAME_ENCRYPTION_MIXED_VOLUMES_ENABLED", "ATTR_VALUE_ENCRYPTION_MIXED_VOLUMES_ENABLED_TRUE");

    // 2, 3: the encryption login a plaintext volume needs.
    PlaintextVolume encryption(*controller);
    if (plaintext) {
        encryption.Begin(*this, encrypting, result);
    }
    // Collects the numbers of all volumes, for AddNewLogicalDrivesToTree to look up at the end.
    DriveMap newDrives(array.GetLogicalDriveMap().GetByteSize());
    std::uint16_t number = 0;
    // The last number the controller accepted. It can differ from number, which may already be
    // that of a volume whose write failed.
    std::uint16_t madeNumber = 0;
    bool first = false;
    Core::DeviceList sorted;
    if (result.Succeeded()) {
        // 5: the lowest free number.
        sorted = FindLogicalDrivesBelow(controllerDevice);
        // The numbers are compared as numbers, since text order would put 10 before 2 and break
        // the gap search. The list covers the whole controller because drive numbers are shared by
        // all its arrays.
        Common::sort(sorted.begin(), sorted.end(), NumericAttributeCompare("ATTR_NAME_DRIVE_NUMBER", 0));
        Common::list<unsigned short> chosen;
        ChooseLogicalDriveNumbers(sorted, 1, chosen);
        // One number was asked for and the function delivers as many as asked, so the list is not
        // empty.
        number = *chosen.begin();
        newDrives.SetBit(number);
    }
    LogicalDriveConfigPointer record;
    if (result.Succeeded()) {
        // 6, 7: the controller's record of that number must be free.
        SenseLogicalDriveCommand<SenseLogicalDriveConfigurationTrait> sense(number);
        if (SendCommandAndPublishStatus(sense, array, &result) && result.Succeeded()) {
            // The controller's own record is the starting point, so fields not set below keep the
            // values it returned.
            record = sense.getBuffer();
            // A short reply is refused, because the fields are read and written by their place in
            // the structure.
            if (record.get() == nullptr || record.byteSize < sizeof(_LOGICAL_DRIVE_CONFIG)) {
                result = Failure(nullptr);
            } else if (Get(record, "wAssignedDrives") != 0) {
                result = Failure("ATTR_VALUE_OPERATION_FAILURE_REASON_NO_DRIVES");
            }
        }
    }
    Common::string raid;
    std::uint32_t alignment = 0;
    std::uint16_t volumes = 1;
    if (result.Succeeded()) {
        // 8, 9: presets and visibility.
        Put(record, "wCPCPort", 2);
        // These presets must precede ApplyRaidLevel and ApplyParityLayout, which overwrite some of
        // them.
        Put(record, "bDataDistributionMode", 2);
        Put(record, "bParityShiftFactor", 4);
        Put(record, "bParityDistributionMode", 0);
        Put(record, "bDriveTypeMixFlag", 0);
        std::uint64_t bios = Get(record, "bBIOSDisableFlag");
        // Bit 0x02 hides the volume. A cache drive is hidden whatever the argument says; without
        // an argument the bit stays as the controller returned it.
        if (isCachingLogicalDrive || HasArgumentValue("ATTR_NAME_VOLUME_VISIBLE", "ATTR_VALUE_VOLUME_VISIBLE_FALSE")) {
            bios |= 0x02u;
        } else if (HasArgumentValue("ATTR_NAME_VOLUME_VISIBLE", "ATTR_VALUE_VOLUME_VISIBLE_TRUE")) {
            bios &= ~0x02ull;
        }
        Put(record, "bBIOSDisableFlag", bios);
        if (domain->HasAttribute("ATTR_NAME_PHYSICAL_DRIVE_COUNT")) {
            Put(record, "wPhysicalDrives",
                static_cast<std::uint16_t>(StringToUInt64Value(domain->GetAttributeString("ATTR_NAME_PHYSICAL_DRIVE_COUNT"))));
        }
        Put(record, "wBlockSize", 512);
        // A cache drive gets the fixed 128, the stripe size SettingsFor requires before it offers
        // a size.
        Put(record, "wDistribution",
            isCachingLogicalDrive ? 128u : static_cast<std::uint16_t>(StringToUInt64Value(GetArgumentString(kStripe))));

        // 10: RAID level and parity. A level this record has no fields for,
        // or a geometry without a track size, is refused before anything is sent.
        if (!ApplyRaidLevel(array, record, raid)) {
            PublishArgumentStatus(kArgumentInvalid, kRaid, &result);
        } else if (HasArgument(kSectors) && Sectors() != 32 && Sectors() != 63) {
            // Only a sector count that was given is checked; a missing one means 32 in
            // CheckSizeAndVolumeCount.
            PublishArgumentStatus(kArgumentInvalid, kSectors, &result);
        }
    }
    if (result.Succeeded()) {
        // Depends on the level text that ApplyRaidLevel has just handed back.
        ApplyParityLayout(record, raid);
        if (HasArgumentValue("ATTR_NAME_PARITY_INITIALIZATION_METHOD", "ATTR_VALUE_PARITY_INITIALIZATION_METHOD_RAPID")) {
            Put(record, "bFastParityInitialization", Get(record, "bFastParityInitialization") | 0x01u);
        }

        // 11: a first RAID 0 without predictive spare rebuild keeps no spares.
        const bool keepsSpares = Get(record, "wFaultToleranceMode") != 0 ||
                                 PrivateIs(controllerDevice, "ATTR_NAME_PREDICTIVE_SPARE_REBUILD", kPsrEnabled);
        if (array.GetLogicalDriveMap().CountSetBits() == 0 && !keepsSpares &&
            array.HasAssociation("ASSOCIATION_SPARE_DRIVE")) {
            Common::shared_ptr<Core::DeviceAssociation> spares = array.GetAssociation("ASSOCIATION_SPARE_DRIVE");
            // The spares are reached through the association, so they are relabelled before it is
            // removed.
            for (Core::DeviceList::iterator it = spares->DevicesBegin(); it != spares->DevicesEnd(); ++it) {
                Core::AttributePublisher::PublishAttribute(
                    **it, Core::AttributePair("ATTR_NAME_DRIVE_TYPE", Core::AttributeValue("ATTR_VALUE_DRIVE_TYPE_UNASSIGNED")));
            }
            array.SetSpareDriveMap(DriveMap(array.GetSpareDriveMap().GetByteSize()));
            array.RemoveAssociation("ASSOCIATION_SPARE_DRIVE");
        }

        // 12: drive maps where this controller keeps them.
        DriveAssignmentMapView data(array, record);
        data.SetBitsFrom(array.GetDataDriveMap());
        // Both map writes report whether they fitted. The verdict is collected here and acted on
        // after the spares.
        bool mapsFit = data.WriteTo(record);
        if (controller->HasMoreControllerFlagBit6()) {
            Put(record, "wOffsetToExtendedPhysicalDriveOrderList", 0);
        }
        Put(record, "wAssignedDrives", DriveCount(array));
        if (keepsSpares) {
            SpareAssignmentMapView spareView(array, record);
            spareView.SetBitsFrom(array.GetSpareDriveMap());
            // WriteTo stands on the left so that the spare map is written even if the data map did
            // not fit; && would otherwise skip the call.
            mapsFit = spareView.WriteTo(record) && mapsFit;
            if (PrivateIs(controllerDevice, "ATTR_NAME_ROAMING_SPARES_SUPPORTED", "ATTR_VALUE_ROAMING_SPARES_SUPPORTED_TRUE")) {
                // The lowest bit of the array's rebuild mode is added, and the other flags in the
                // byte are kept.
                Put(record, "bMoreUnitFlags",
                    Get(record, "bMoreUnitFlags") | (static_cast<std::uint32_t>(array.GetSpareRebuildMode()) & 0x01u));
            }
        }
        // Maps outside the record would be written as other drives.
        if (!mapsFit) {
            result = Failure(nullptr);
        }
    }
    std::uint64_t offset = 0;
    if (result.Succeeded()) {
        // 13: placement.
        offset = Number(array, "ATTR_NAME_NEXT_DATA_OFFSET");
        alignment = static_cast<std::uint32_t>(StringToUInt64Value(array.GetAttributeString("ATTR_NAME_ALIGNMENT_SIZE")));
        std::uint32_t exponent = 0;
        // The exponent is the base-2 logarithm of the alignment in blocks: 1,048,576 bytes are
        // 2,048 blocks and give 11. It stays 0 for a volume at offset 0 and for an alignment below
        // 512 bytes.
        if (offset != 0 && alignment / 512u >= 1) {
            for (std::uint32_t a = alignment / 512u; a > 1; a >>= 1) {
                ++exponent;
            }
        }
        Put(record, "bLogicalDriveAlignment", exponent);
        if (!WriteDataOffset(self, record, offset)) {
            result = Failure("ATTR_VALUE_OPERATION_FAILURE_REASON_UNKNOWN_ERROR");
        }
    }
    std::uint16_t existing = 0;
    if (result.Succeeded()) {
        // 14: how many logical drives the controller already has.
        SenseControllerCommand<IdentifyControllerTrait> identify;
        if (SendCommandAndPublishStatus(identify, array, &result) && result.Succeeded()) {
            const unsigned char* bytes = reinterpret_cast<const unsigned char*>(identify.getBuffer().get());
            static constexpr std::uint32_t kExtended = BmicLayout::FieldOffset("IDENTIFY_CONTROLLER", "wExtendedLogicalUnitCount");
            // The first byte holds the count up to 254. A value of 255 sends the reader to the
            // 16-bit field, provided that the reply is long enough to contain it; otherwise 255
            // stands.
            existing = bytes != nullptr ? bytes[0] : 0;
            if (existing == 0xFF && bytes != nullptr && identify.getBuffer().byteSize >= kExtended + 2) {
                existing = static_cast<std::uint16_t>(BmicLayout::ReadLittleEndian(bytes + kExtended, 2));
            }
            // Remembered from before the write: the first drive on a controller takes the default
            // settings path in stage 22.
            first = existing == 0;
        }
    }
    if (result.Succeeded()) {
        // 15-18: size and count.
        Common::string reason;
        const bool accepted =
            CheckSizeAndVolumeCount(record, *controller, volumes, existing, MaximumLogicalDriveSize(array, *controller, raid), reason);
        if (isCachingLogicalDrive) {
            // Comes after the size check, which may have set bit 0x01 in the same byte; both bits
            // are kept.
            Put(record, "bLogicalDriveProperty", Get(record, "bLogicalDriveProperty") | 0x04u);
        }
        if (!accepted) {
            result = Failure(reason.c_str());
        } else if (IsAcceleratedIoPath(array)) {
            Put(record, "bMoreUnitFlags", Get(record, "bMoreUnitFlags") | 0x08u);
        }
    }
    Common::list<unsigned short> numbers;
    if (result.Succeeded()) {
        // 19: the numbers of several volumes, and what they may share.
        if (volumes >= 2) {
            // The same list and the same search give the same first number as in stage 5, so the
            // bit already set in newDrives stays right.
            ChooseLogicalDriveNumbers(sorted, volumes, numbers);
            if (Get(record, "bFastParityInitialization") != 0 &&
                !PrivateIs(controllerDevice, "ATTR_NAME_ENHANCED_RPI_SUPPORTED", "ATTR_VALUE_ENHANCED_RPI_SUPPORTED_TRUE")) {
                // Rapid parity is dropped for several volumes unless the controller has the
                // enhanced form. This clears the whole byte, so the overprovisioning bit below has
                // to be written afterwards.
                Put(record, "bFastParityInitialization", 0);
            }
        } else {
            numbers.push_back(number);
        }
        bool current = false;
        if (IsOverprovisioningOptimizationAllowed(array, controllerDevice, current) &&
            HasArgument("ATTR_NAME_OVERPROVISIONING_OPTIMIZATION_ENABLED")) {
            // Bit 0x02 is cleared first because the record came from the controller and may hold
            // it; bit 0x01 for rapid parity is kept.
            std::uint64_t flags = Get(record, "bFastParityInitialization") & ~0x02ull;
            if (HasArgumentValue("ATTR_NAME_OVERPROVISIONING_OPTIMIZATION_ENABLED",
                                 "ATTR_VALUE_OVERPROVISIONING_OPTIMIZATION_ENABLED_TRUE")) {
                flags |= 0x02u;
            }
            Put(record, "bFastParityInitialization", flags);
        }
    }
    if (result.Succeeded()) {
        // 20: the volumes, one after the other.
        const bool storageSystem = Is(domain, "ATTR_NAME_TYPE", "ATTR_VALUE_TYPE_STORAGE_SYSTEM");
        Common::list<unsigned short>::iterator next = numbers.begin();
        // Once a record is written the drive exists: every failure after that
        // names it (ATTR_NAME_DRIVE_NUMBER, the last one written) and keeps
        // what the controller answered, so the caller never reports a drive
        // the controller holds as not made.
        bool made = false;
        for (std::uint16_t left = volumes; left != 0 && result.Succeeded(); --left) {
            number = *next;
            // The iterator now points at the following volume's number, which is read further down
            // only while left is above 1, so it never runs past the end.
            ++next;
            // The record is reused for all volumes, so the signature, which depends on the number,
            // is renewed on each pass.
            Put(record, "dwSignature", MakeLogicalDriveSignature(number));
            StampLogicalDriveConfigVersion(*controller, *controller, record);
            SetLogicalDriveCommand<SetLogicalDriveConfigurationTrait> set(number, record);
            if (!SendCommandAndPublishStatus(set, array, &result) || !result.Succeeded()) {
                FailStep(result, "ATTR_VALUE_OPERATION_FAILURE_REASON_UNKNOWN_ERROR");
                break;
            }
            made = true;
            // Set only after the controller accepted the write, so a failure on the next volume
            // still names this one.
            madeNumber = number;
            // The volume must exist before it can be made plaintext, so this follows the write of
            // its record.
            if (plaintext) {
                encryption.MakePlaintext(number, result);
            }
            if (result.Succeeded()) {
                SetLogicalDriveAccelerator(array, number, result);
                if (!result.Succeeded()) {
                    FailStep(result, "ATTR_VALUE_OPERATION_FAILURE_REASON_CACHE_SETTING_NOT_WRITTEN");
                }
            }
            SenseLogicalDriveCommand<SenseLogicalDriveConfigurationTrait> reread(number);
            // A failure of the plaintext or accelerator step ends here too: no command is sent
            // then, and the null reason keeps the one already published.
            if (!result.Succeeded() || !SendCommandAndPublishStatus(reread, array, &result) || !result.Succeeded()) {
                FailStep(result, nullptr);
                break;
            }
            LogicalDriveConfigPointer written = reread.getBuffer();
            // No disk signature is stamped on a cache drive, nor when a flag for rapid parity or
            // overprovisioning is set in this byte.
            if (Get(record, "bFastParityInitialization") == 0 && !isCachingLogicalDrive &&
                !StampBootRecordDiskSignature(array, number, storageSystem, written, result)) {
                FailStep(result, "ATTR_VALUE_OPERATION_FAILURE_REASON_DISK_SIGNATURE_NOT_WRITTEN");
                break;
            }
            if (left > 1) {
                std::uint64_t dataOffset = 0;
                std::uint64_t blocksPerDrive = 0;
                ReadDataOffsetAndBlocksPerDrive(self, written, dataOffset, blocksPerDrive);
                // The next volume starts right behind the extent the controller reports for this
                // one, which is why the record was read back. HasSpaceForNextVolume then moves the
                // offset to a boundary before it is written.
                offset = dataOffset + blocksPerDrive;
                newDrives.SetBit(*next);
                if (!HasSpaceForNextVolume(array, offset, blocksPerDrive, alignment)) {
                    // Ends the loop through its condition. The new result has no drive number, so
                    // it is added after the loop.
                    result = Failure("ATTR_VALUE_OPERATION_FAILURE_REASON_NOT_ALL_VOLUMES_CREATED");
                } else if (!WriteDataOffset(self, record, offset)) {
                    result = Failure("ATTR_VALUE_OPERATION_FAILURE_REASON_NOT_ALL_VOLUMES_CREATED");
                }
            }
        }
        if (!result.Succeeded() && made) {
            PublishDriveNumber(result, madeNumber);
        }
    }
    if (result.Succeeded() && isCachingLogicalDrive) {
        // 21: the new drive becomes the cache of its primary logical drive.
        Common::shared_ptr<Core::Device> primary;
        // Two ways to the primary: by the unique ID the user chose from the caching array's list,
        // or by the drive number the logical drive visit stored.
        if (primaryLunFromArgument) {
            Core::DeviceFinder finder(controllerDevice);
            finder.AddAttribute(Core::AttributePair(
                "ATTR_NAME_UNIQUE_ID", Core::AttributeValue(GetArgumentString("ATTR_NAME_PRIMARY_LUN_TO_CACHE"))));
            primary = finder.Find(2);
        } else {
            Core::DeviceFinder finder(controllerDevice);
            finder.AddAttribute(Core::AttributePair("ATTR_NAME_TYPE", Core::AttributeValue("ATTR_VALUE_TYPE_LOGICAL_DRIVE")));
            finder.AddAttribute(Core::AttributePair("ATTR_NAME_DRIVE_NUMBER", Core::AttributeValue(UInt16ToString(primaryLunNumber))));
            primary = finder.Find(2);
        }
        // The cache drive has already been written by now, so a missing or unsuitable primary also
        // leads to the removal below.
        const bool eligible =
            Is(primary, "ATTR_NAME_TYPE", "ATTR_VALUE_TYPE_LOGICAL_DRIVE") &&
            Is(primary, "ATTR_NAME_LOGICAL_DRIVE_TYPE", "ATTR_VALUE_LOGICAL_DRIVE_TYPE_DATA") &&
            !Is(primary, "ATTR_NAME_CACHING_ASSOCIATION", "ATTR_VALUE_CACHING_ASSOCIATION_PRIMARY_LUN");
        bool cached = false;
        if (!eligible) {
            result = Core::OperationReturn(kArgumentInvalid);
        } else {
            // The primary's number goes first and the cache drive's second; both are drive
            // numbers, so a swap would compile.
            cached = CreateSSDCacheLUN(array, Schema::LogicalDrive::GetDriveNumber(*primary), number, result);
            if (!cached) {
                FailStep(result, nullptr);
            }
        }
        if (!cached) {
            // The cache drive serves nothing: it is taken back.
            Core::OperationReturn own(kSuccess);
            SenseLogicalDriveCommand<SenseLogicalDriveConfigurationTrait> sense(number);
            bool takenBack = false;
            // The clean-up reports into a result of its own, so that the reason why the binding
            // failed is not overwritten.
            if (SendCommandAndPublishStatus(sense, array, &own) && own.Succeeded()) {
                LogicalDriveConfigPointer back = sense.getBuffer();
                // A record without assigned drives marks the number as free, the same condition
                // stage 7 tests before it uses one.
                Put(back, "wAssignedDrives", 0);
                SetLogicalDriveCommand<SetLogicalDriveConfigurationTrait> clear(number, back);
                takenBack = SendCommandAndPublishStatus(clear, array, &own) && own.Succeeded();
            }
            array.RemoveLogicalDrive(number);
            // Not taken back: the controller still holds it.
            if (!takenBack) {
                PublishDriveNumber(result, number);
            }
        }
    }
    if (result.Succeeded()) {
        // 22: the tree brought up to date.
        Core::AttributePublisher::PublishAttribute(
            result, Core::AttributePair("ATTR_NAME_DRIVE_NUMBER", Core::AttributeValue(UInt16ToString(number))));
        // The first logical drive needs the controller's default settings written; for later ones
        // the tree is extended only on request.
        if (first) {
            // The defaults are writes like any other: a refused one fails the
            // creation, with the drive named, rather than passing unseen.
            const LogicalReenumeratePredicate logical;
            Core::OperationReturn defaults(kSuccess);
            if (PrivateIs(domain, "ATTR_NAME_PREDICTIVE_SPARE_REBUILD", kPsrEnabled)) {
                domain->Refresh();
            }
            // The defaults write the cache split with the cache use of each
            // logical drive the tree holds: the new drives must be in the
            // tree first, or their cache is written off.
            domain->Reenumerate(logical);
            defaults = ApplyDefaultControllerSettings(domain, false);
            if (!defaults.Succeeded()) {
                // The failed write's own answer replaces the result, so the status, the reason and
                // the drive number are published on it again.
                result = defaults;
                FailStep(result, "ATTR_VALUE_OPERATION_FAILURE_REASON_DEFAULT_SETTINGS_NOT_WRITTEN");
                PublishDriveNumber(result, number);
            }
        } else {
            // The rescan comes before the tree update, which can add only volumes that the
            // operating system already lists.
            if (IsBusRescanEnabled()) {
                SCSIDevice* scsi = dynamic_cast<SCSIDevice*>(domain.get());
                if (scsi != nullptr) {
                    scsi->rescan();
                }
            }
            // Without YES the new drives are not added to the tree here, although the controller
            // has them; the offered default is NO.
            if (HasArgumentValue("ATTR_NAME_AUTO_REENUMERATE", "YES")) {
                AddNewLogicalDrivesToTree(array, newDrives);
            }
        }
    }
    // 23
    encryption.End();
    return result;
}

} // namespace Operations
