/*
 * Reads an array's physical and logical drives through controller commands and publishes what
 * follows from them: usable size, alignment, free space, status, type and label. In the first
 * phase ReadArrayInfo surveys the data drives, works out the logical drive layout, checks the
 * spares and then chooses one status. These steps pass values through attributes on the array as
 * well as through arguments, so their order matters. The second phase only settles the array's
 * type, from its logical drives and their split-mirror partners. The end of the file registers
 * these reads together with those of neighbouring devices.
 */
#include "operations/read/array/read_array_info.h"

#include <cstring>
#include <new>

#include "command/bmic/controller_commands.h"
#include "command/bmic/traits.h"
#include "common/convert.h"
#include "core/device/device_finder.h"
#include "core/operation/operation_registration.h"
#include "core/operation/operation_registry.h"
#include "core/operation/registration.h"
#include "operations/common/operation_helpers.h"
#include "operations/read/array/presentation_reads.h"
#include "operations/read/command/read_raw_command.h"
#include "operations/read/drive/drive_read_passes.h"
#include "operations/read/logical/read_logical_drive_info.h"
#include "schema/command/command_sender.h"
#include "schema/deletion/logical_drive_deletion.h"
#include "schema/drive/logical_drive_config.h"
#include "schema/drive/physical_drive.h"

namespace Operations {

namespace {

void Publish(Core::AttributeSubscriber& target, const char* name, const Common::string& value)
{
    Core::AttributePublisher::PublishAttribute(target, Core::AttributePair(name, Core::AttributeValue(value)));
}

void Publish(Core::AttributeSubscriber& target, const char* name, const char* value)
{
    Publish(target, name, Common::string(value));
}

// Attributes are text, so numbers pass from the survey to the later steps as decimal strings and
// are parsed again there.
Common::string Decimal(std::uint64_t value)
{
    return UInt64ToString(static_cast<unsigned long long>(value));
}

Core::AttributePair Criterion(const char* name, const char* value)
{
    return Core::AttributePair(name, Core::AttributeValue(value));
}

// The first array controller at or below the array's storage domain.
Common::shared_ptr<Core::Device> ControllerOf(Common::shared_ptr<Core::Device> device)
{
    // Searches from the storage domain, not upwards from the array, and yields null when there is
    // no domain.
    Common::shared_ptr<Core::Device> domain = FindStorageSystem(device);
    if (!domain) {
        return Common::shared_ptr<Core::Device>();
    }
    Core::DeviceFinder finder(domain);
    finder.AddAttribute(Criterion("ATTR_NAME_TYPE", "ATTR_VALUE_TYPE_ARRAY_CONTROLLER"));
    return finder.Find(2);
}

// A null device counts as "no", so callers can pass the result of ControllerOf or
// FindStorageSystem without a check of their own.
bool PrivateIs(const Common::shared_ptr<Core::Device>& device, const char* name, const char* value)
{
    return device && device->HasPrivateAttributeValue(name, value);
}

Core::DeviceList PhysicalDrivesOfType(Common::shared_ptr<Core::Device> domain, const char* driveType)
{
    Core::DeviceList found;
    if (!domain) {
        return found;
    }
    Core::DeviceFinder finder(domain);
    finder.AddAttribute(Criterion("ATTR_NAME_TYPE", "ATTR_VALUE_TYPE_PHYSICAL_DRIVE"));
    finder.AddAttribute(Criterion("ATTR_NAME_DRIVE_TYPE", driveType));
    finder.FindAll(found, 2);
    return found;
}

// Takes the number from the drive object when the cast succeeds and from the attribute text
// otherwise. The device must not be null.
std::uint16_t DeviceNumberOf(const Common::shared_ptr<Core::Device>& device)
{
    Schema::PhysicalDrive* drive = dynamic_cast<Schema::PhysicalDrive*>(device.get());
    if (drive != nullptr) {
        return drive->GetDeviceNumber();
    }
    unsigned short number = 0;
    StringToUInt16(number, device->GetAttributeString("ATTR_NAME_DEVICE_NUMBER"));
    return number;
}

// Euclid's method: for 512 and 4096 the pair goes (512, 4096), (4096, 512), (512, 0) and the
// result is 512. A zero `b` returns `a` unchanged.
std::uint64_t GreatestCommonDivisor(std::uint64_t a, std::uint64_t b)
{
    while (b != 0) {
        const std::uint64_t r = a % b;
        a = b;
        b = r;
    }
    return a;
}

// Rounds up to a multiple of `unit`: 1001 with unit 8 leaves remainder 1, so 7 is added to give
// 1008. A unit of 0 returns the value as it is instead of dividing by zero.
std::uint64_t AlignUp(std::uint64_t value, std::uint64_t unit)
{
    if (unit == 0 || value % unit == 0) {
        return value;
    }
    return value + (unit - value % unit);
}

bool OneOf(const Common::string& text, const char* const* values, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i) {
        if (text == values[i]) {
            return true;
        }
    }
    return false;
}

// One logical drive in one of these states marks the whole array as transforming.
const char* const kTransforming[] = {
    "ATTR_VALUE_STATUS_INTERIM_RECOVERY",       "ATTR_VALUE_STATUS_READY_FOR_RECOVERY",
    "ATTR_VALUE_STATUS_RECOVERING",             "ATTR_VALUE_STATUS_EXPANDING",
    "ATTR_VALUE_STATUS_QUEUED_FOR_EXPANSION",   "ATTR_VALUE_STATUS_ENCRYPTION_MIGRATION",
    "ATTR_VALUE_STATUS_ENCRYPTED_VOLUME_REKEYING", "ATTR_VALUE_STATUS_VOLUME_ENCODE_REQUESTED",
    "ATTR_VALUE_STATUS_ENCRYPTED_VOLUME_REKEY_REQUESTED",
};

// One logical drive's extent on each data drive; its start is the key of the map that holds it.
// The size is in blocks while the alignment is in bytes, so the alignment is divided by 512 before
// the two are combined.
struct LayoutEntry {
    std::uint64_t size;
    std::uint64_t alignment;  // J, bytes
};

const char* const kArrayType = "ATTR_NAME_ARRAY_TYPE";
const char* const kTypeData = "ATTR_VALUE_ARRAY_TYPE_DATA";
const char* const kTypeCache = "ATTR_VALUE_ARRAY_TYPE_CACHE";
const char* const kTypePrimary = "ATTR_VALUE_ARRAY_TYPE_SPLIT_MIRROR_SET_PRIMARY";
const char* const kTypeBackup = "ATTR_VALUE_ARRAY_TYPE_SPLIT_MIRROR_SET_BACKUP";
const char* const kTypeOrphan = "ATTR_VALUE_ARRAY_TYPE_SPLIT_MIRROR_SET_BACKUP_ORPHAN";

} // namespace

ReadArrayInfo::ReadArrayInfo() : Core::DeviceOperation(FLAG_DISCOVER_READ | FLAG_ASSOCIATE | FLAG_SECOND_READ) {}

Common::string ReadArrayInfo::GetName() const
{
    return "OPERATION_READ_ARRAY_INFO";
}

std::int32_t ReadArrayInfo::GetKind() const
{
    return KIND_READ;
}

Core::OperationReturn ReadArrayInfo::Visit(Schema::Array& array)
{
    Core::OperationReturn result("ATTR_VALUE_STATUS_SUCCESS");
    // Without a context the visit counts as first phase, so an array read on its own still gets
    // the full survey.
    Common::shared_ptr<Core::EnumerationContext> context = GetEnumerationContext();
    if (context && context->IsSecondPhase()) {
        RefreshArrayType(array);
        return result;
    }

    // Both the drive survey and the logical drive statuses can set this flag, so it is passed
    // through the two calls and tested only afterwards.
    bool erasing = false;
    bool initializing = false;
    // Must come first: the layout step parses the alignment, drive size and reserved blocks that
    // this call publishes, and the spare check needs the drive size.
    const bool drivesFailed = !SurveyDataDrives(array, erasing);
    ReadLogicalDriveLayout(array, drivesFailed, erasing, initializing, result);
    const bool sparesLargeEnough = AreSpareDrivesLargeEnough(array);

    // The creation writes need a type on an array that no second phase has
    // seen yet (one just made in the tree).
    if (!array.HasAttribute(kArrayType)) {
        Publish(array, kArrayType, kTypeData);
    }

    // After a failed logical drive command no new status is chosen here. Otherwise the first match
    // wins, so an array with both an erasing drive and gaps reports the erasing drive.
    if (result.Succeeded()) {
        const char* status = "ATTR_VALUE_STATUS_OK";
        if (array.GetFailedDriveMap().CountSetBits() > 0) {
            status = "ATTR_VALUE_STATUS_HAS_FAILED_PHYSICAL_DRIVE";
        } else if (drivesFailed) {
            // Reached when the failed drive map is empty but the survey still met a data drive
            // that gave no answer or did not have its flag set.
            status = "ATTR_VALUE_STATUS_FAILED";
        } else if (erasing) {
            status = "ATTR_VALUE_STATUS_HAS_ERASING_DRIVE";
        } else if (array.HasAttributeValue("ATTR_NAME_ARRAY_HAS_GAPS", "ATTR_VALUE_ARRAY_HAS_GAPS_TRUE")) {
            status = "ATTR_VALUE_STATUS_LOGICAL_DRIVES_NOT_CONTIGUOUS";
        } else if (!sparesLargeEnough) {
            status = "ATTR_VALUE_STATUS_SPARE_DRIVE_SIZE_TOO_SMALL";
        } else if (initializing) {
            status = "ATTR_VALUE_STATUS_HAS_INITIALIZING_LOGICAL_DRIVE";
        }
        Publish(array, "ATTR_NAME_STATUS", status);
    }

    Common::shared_ptr<Core::Device> domain = FindStorageSystem(array.GetSelf());
    // Published whatever the result of the commands above, but only for a domain that has this
    // rebuild mode enabled.
    if (PrivateIs(domain, "ATTR_NAME_PREDICTIVE_SPARE_REBUILD", "ATTR_VALUE_PREDICTIVE_SPARE_REBUILD_ENABLED")) {
        Publish(array, "ATTR_NAME_HAS_FAILED_DRIVES_FROM_PREDICTIVE_SPARE_REBUILD",
                HasFailedDrivesFromPredictiveSpareRebuild(array)
                    ? "ATTR_VALUE_HAS_FAILED_DRIVES_FROM_PREDICTIVE_SPARE_REBUILD_TRUE"
                    : "ATTR_VALUE_HAS_FAILED_DRIVES_FROM_PREDICTIVE_SPARE_REBUILD_FALSE");
    }
    return result;
}

// Returns true only if each data drive answered and has bit 0 of bDeviceFlags set. It stops at the
// first drive that fails this test, so `erasing` then covers only the drives up to that point.
bool ReadArrayInfo::SurveyDataDrives(Schema::Array& array, bool& erasing)
{
    Common::shared_ptr<Core::Device> self = array.GetSelf();
    Common::shared_ptr<Core::Device> controller = ControllerOf(self);
    Common::shared_ptr<Core::Device> domain = FindStorageSystem(self);
    const bool bigDrives = PrivateIs(controller, "ATTR_NAME_GREATER_THAN_2TIB_PHYSICAL_DRIVES_SUPPORTED",
                                     "ATTR_VALUE_GREATER_THAN_2TIB_PHYSICAL_DRIVES_SUPPORTED_TRUE");

    // Starts at the largest value so that the first real drive size replaces it.
    std::uint64_t smallest = ~static_cast<std::uint64_t>(0);
    std::uint32_t reserved = 0;
    std::uint16_t blockSize = 0;
    std::uint64_t alignment = 512;
    Common::string interface;
    bool allGood = true;

    const PhysicalDriveMap& data = array.GetDataDriveMap();
    const std::uint64_t count = data.GetCount();
    // Drive numbers are passed on as 16 bits, hence the bound; without it a larger bit index would
    // be cut down to another drive's number.
    for (std::uint64_t i = 0; i < count && i <= 0xFFFF && allGood; ++i) {
        if (!data.IsBitSet(i)) {
            continue;
        }
        Common::copy_ptr<_PHYSICAL_DRIVE_STATUS> buffer;
        // Filled by IdentifyPhysicalDrive, which always hands over its answer.
        const bool answered =
            IdentifyPhysicalDrive(domain, array, static_cast<std::uint16_t>(i), buffer).Succeeded();
        const DriveAnswer answer(buffer);
        allGood = allGood && answered && (answer.Byte(ZRN_DRIVE_FIELD("bDeviceFlags")) & 0x01) != 0;
        if ((answer.Byte(ZRN_DRIVE_FIELD("wExtraDeviceFlags")) & 0x10) != 0) {
            erasing = true;
        }
        std::uint64_t size = answer.DWord(ZRN_DRIVE_FIELD("dwTotalBlocks"));
        // The 32-bit block count is full at 0xFFFFFFFF, which is just under 2 TiB in 512-byte
        // blocks. The 64-bit field is read only then, and only if the controller supports larger
        // drives.
        if (bigDrives && size == 0xFFFFFFFFull) {
            size = answer.QWord(ZRN_DRIVE_FIELD("qwBIGTotalBlockCount"));
        }
        if (allGood) {
            const std::uint16_t driveBlockSize = answer.Word(ZRN_DRIVE_FIELD("wBlockSize"));
            // Size, reserved blocks and block size are taken together from the same drive, the
            // smallest. Among drives of equal size the lowest-numbered one supplies them.
            if (size < smallest) {
                smallest = size;
                reserved = answer.DWord(ZRN_DRIVE_FIELD("dwReservedBlocks"));
                blockSize = driveBlockSize;
            }
            // A 512-byte logical block with exponent 3 gives 512 << 3 = 4096 bytes. The remainder
            // keeps the shift below 32, whatever the byte holds.
            const std::uint64_t physical =
                static_cast<std::uint64_t>(driveBlockSize)
                << (answer.Byte(ZRN_DRIVE_FIELD("bLogicalBlocksPerPhysicalBlock")) % 32);
            if (physical != 0) {
                // Grows the alignment to the least common multiple, dividing first to keep the
                // product small. From 512, a 4096-byte drive gives 512 / 512 * 4096 = 4096, and a
                // further 512-byte drive leaves it at 4096.
                alignment = alignment / GreatestCommonDivisor(alignment, physical) * physical;
            }
        } else {
            // One bad drive discards the figures gathered so far. With size and reserved blocks
            // both 0, the layout step finds no usable space and so no free blocks.
            smallest = 0;
            reserved = 0;
            blockSize = 0;
            alignment = 512;
        }
        interface = PhysicalDriveInterfaceType(buffer);
    }

    // The loop above ended on the bad drive and took the interface from its answer. This pass
    // prefers the first data drive with the flag set; if there is none, the earlier value stays.
    if (!allGood) {
        for (std::uint64_t i = 0; i < count && i <= 0xFFFF; ++i) {
            if (!data.IsBitSet(i)) {
                continue;
            }
            Common::copy_ptr<_PHYSICAL_DRIVE_STATUS> buffer;
            // Filled by IdentifyPhysicalDrive, which always hands over its answer.
            IdentifyPhysicalDrive(domain, array, static_cast<std::uint16_t>(i), buffer);
            if ((DriveAnswer(buffer).Byte(ZRN_DRIVE_FIELD("bDeviceFlags")) & 0x01) != 0) {
                interface = PhysicalDriveInterfaceType(buffer);
                break;
            }
        }
    }

    // Published after a failed survey too, so zeros replace the figures of an earlier read.
    Publish(array, "ATTR_NAME_TOTAL_BLOCKS_PER_PHYSICAL_DRIVE", Decimal(smallest));
    Publish(array, "ATTR_NAME_RIS_BLOCKS_PER_PHYSICAL_DRIVE", Decimal(reserved));
    Publish(array, "ATTR_NAME_PHYSICAL_DRIVE_BLOCK_SIZE", Decimal(blockSize));
    Publish(array, "ATTR_NAME_INTERFACE", interface);
    Publish(array, "ATTR_NAME_ALIGNMENT_SIZE", Decimal(alignment));

    if (PrivateIs(controller, "ATTR_NAME_IO_BYPASS_SUPPORTED", "ATTR_VALUE_IO_BYPASS_SUPPORTED_TRUE")) {
        Publish(array, "ATTR_NAME_ACCELERATION_MODE",
                array.IsAcceleratedIOPath() ? "ATTR_VALUE_ACCELERATION_MODE_ACCELERATED_IO_PATH"
                                            : "ATTR_VALUE_ACCELERATION_MODE_INDEPENDENT");
    }
    return allGood;
}

void ReadArrayInfo::ReadLogicalDriveLayout(Schema::Array& array, bool drivesFailed, bool& erasing, bool& initializing,
                                           Core::OperationReturn& result)
{
    static const char* const kRemoved[] = {
        "ATTR_NAME_HAS_FAULT_TOLERANT_DRIVE",     "ATTR_NAME_IS_ARRAY_TRANSFORMING",
        "ATTR_NAME_LAST_DELETEABLE_LOGICAL_DRIVE", "ATTR_NAME_ARRAY_HAS_GAPS",
        "ATTR_NAME_ARRAY_HAS_UNALIGNED_LOGICAL_DRIVES",
    };
    // Clears results of an earlier read first. The gap attribute is only ever published as true,
    // so without this step an array whose gap has closed would keep it, and Visit would report it
    // as not contiguous.
    for (const char* name : kRemoved) {
        array.RemoveAttribute(name);
    }

    // L is the alignment in bytes and Lb the same in 512-byte blocks: 4096 becomes 8. Offsets and
    // sizes below are in blocks, so they are compared with Lb.
    const std::uint64_t L = StringToUInt32Value(array.GetAttributeString("ATTR_NAME_ALIGNMENT_SIZE"));
    // The survey publishes at least 512; a missing value must not divide by 0.
    const std::uint64_t Lb = L / 512 != 0 ? L / 512 : 1;
    const std::uint64_t T = StringToUInt64Value(array.GetAttributeString("ATTR_NAME_TOTAL_BLOCKS_PER_PHYSICAL_DRIVE"));
    const std::uint64_t R = StringToUInt32Value(array.GetAttributeString("ATTR_NAME_RIS_BLOCKS_PER_PHYSICAL_DRIVE"));
    // Reserved blocks that reach the drive size leave nothing, not a wrapped
    // difference.
    const std::uint64_t usable = T > R ? T - R : 0;
    const std::uint64_t dataDrives = array.GetDataDriveMap().CountSetBits();

    Common::shared_ptr<Core::Device> self = array.GetSelf();
    Common::shared_ptr<Core::Device> controller = ControllerOf(self);
    const bool multiPath =
        PrivateIs(controller, "ATTR_NAME_MULTI_PATH_SUPPORTED", "ATTR_VALUE_MULTI_PATH_SUPPORTED_TRUE");

    const LogicalDriveMap& logicalDrives = array.GetLogicalDriveMap();
    // With no logical drives there is no command to send: data starts at offset 0 and the space
    // left on each drive is free. Four drives of 1000 blocks with 100 reserved give 4 * 900 =
    // 3600.
    if (logicalDrives.CountSetBits() == 0) {
        if (array.HasAttribute("ATTR_NAME_TOTAL_BLOCKS_PER_PHYSICAL_DRIVE")) {
            Publish(array, "ATTR_NAME_NEXT_DATA_OFFSET", "0");
            Publish(array, "ATTR_NAME_FREE_BLOCKS", Decimal(dataDrives * usable));
        }
        return;
    }

    // Ordered by start offset, which the gap check and the space count rely on, since logical
    // drive numbers need not follow the order on disk.
    Common::map<unsigned long long, LayoutEntry> layout;
    std::uint64_t maxStart = 0;
    std::uint64_t lastSize = 0;
    std::uint16_t lastLD = 0;
    Common::string faultTolerant;
    Common::string transforming;
    bool unaligned = false;
    bool pathFailure = false;
    std::uint64_t maxAligned = 0;

    if (result.Succeeded()) {
        const std::uint64_t count = logicalDrives.GetCount();
        // Stops at the first command that leaves a failed result, as a layout with a drive missing
        // would show a false gap.
        for (std::uint64_t n = 0; n < count && n <= 0xFFFF && result.Succeeded(); ++n) {
            if (!logicalDrives.IsBitSet(n)) {
                continue;
            }
            const std::uint16_t number = static_cast<std::uint16_t>(n);
            LogicalDriveCommand<SenseLogicalDriveStatusTrait> status(number, 0);
            if (!SendCommandAndPublishStatus(status, array, &result) || !result.Succeeded()) {
                continue;
            }
            const Common::string text = LogicalDriveStatusText(*status.getBuffer().get());
            if (OneOf(text, kTransforming, sizeof kTransforming / sizeof kTransforming[0])) {
                transforming = "ATTR_VALUE_IS_ARRAY_TRANSFORMING_TRUE";
            } else if (text == "ATTR_VALUE_STATUS_ERASE_IN_PROGRESS") {
                erasing = true;
            } else if (text == "ATTR_VALUE_STATUS_RPI_IN_PROGRESS" || text == "ATTR_VALUE_STATUS_RPI_QUEUED") {
                initializing = true;
            }
            if (multiPath) {
                const DriveAnswer statusAnswer(status.getBuffer());
                // One logical drive with this bit set marks the path as failed for the whole
                // array.
                if ((statusAnswer.Byte(BmicLayout::FieldOffset("LOGICAL_DRIVE_STATUS", "bRedundantCablingFlags")) &
                     0x02) != 0) {
                    pathFailure = true;
                }
            }

            LogicalDriveCommand<SenseLogicalDriveConfigurationTrait> configuration(number, 0);
            if (!SendCommandAndPublishStatus(configuration, array, &result) || !result.Succeeded()) {
                continue;
            }
            const DriveAnswer config(configuration.getBuffer());
            if (config.Word(BmicLayout::FieldOffset("LOGICAL_DRIVE_CONFIG", "wFaultToleranceMode")) != 0) {
                faultTolerant = "ATTR_VALUE_HAS_FAULT_TOLERANT_DRIVE_TRUE";
            }
            std::uint64_t start = 0;
            std::uint64_t size = 0;
            ReadDataOffsetAndBlocksPerDrive(self, configuration.getBuffer(), start, size);

            // The byte is an exponent above 512: 0 gives 2^9 = 512 bytes and 3 gives 2^12 = 4096.
            // The sum wraps at 32, so 23 yields 2^0 = 1, which the check below raises to 512.
            const unsigned int exponent =
                (config.Byte(BmicLayout::FieldOffset("LOGICAL_DRIVE_CONFIG", "bLogicalDriveAlignment")) + 9u) % 32u;
            std::uint64_t A = static_cast<std::uint64_t>(1) << exponent;
            if (A < 512) {
                A = 512;
            }
            // The configured alignment counts only if the start really lies on it. For 4096 bytes,
            // or 8 blocks, a start of 2056 keeps 4096, while a start of 63 falls back to 512.
            const std::uint64_t J = start % (A / 512) == 0 ? A : 512;
            // With L at 4096, a start of 63 has J = 512 and 63 % 8 = 7, so the array is marked
            // unaligned. A start of 0 suits any alignment.
            if (J < L && start != 0 && start % Lb != 0) {
                unaligned = true;
            }
            // Finds the largest power of two that divides the start and keeps the smallest such
            // result over the logical drives. A start of 2048 has 11 trailing zero bits, giving
            // 512 << 11 = 1 MiB. A start of 0 has no set bit and would never end the loop.
            if (start != 0) {
                unsigned int t = 0;
                while (((start >> t) & 1u) == 0) {
                    ++t;
                }
                // Limits the result to 512 << 20, or 512 MiB; a start with more trailing zeros
                // sets no limit of its own. If no drive sets one, maxAligned stays 0 and is
                // published as 0.
                if (t <= 20) {
                    const std::uint64_t K = static_cast<std::uint64_t>(512) << t;
                    maxAligned = (maxAligned == 0 || K < maxAligned) ? K : maxAligned;
                }
            }
            layout[static_cast<unsigned long long>(start)] = LayoutEntry{size, J};
            // Tracks the logical drive that lies last on disk, not the one with the highest
            // number. The comparison includes equality so that a drive at offset 0 is recorded.
            if (start >= maxStart) {
                maxStart = start;
                lastSize = size;
                lastLD = number;
            }
        }
    }

    // Comes before the check on the result, so the path status is published even when a later
    // command failed.
    if (multiPath) {
        Publish(array, "ATTR_NAME_MULTI_DOMAIN_STATUS",
                pathFailure ? "ATTR_VALUE_MULTI_DOMAIN_STATUS_PATH_FAILURE" : "ATTR_VALUE_MULTI_DOMAIN_STATUS_OK");
    }
    // After a failure the attributes removed at the top stay absent, and the free space and next
    // offset are not recomputed from a partial layout.
    if (!result.Succeeded()) {
        return;
    }

    bool gap = false;
    std::uint64_t end = 0;
    // Walks the extents in disk order, with `end` as the block after the previous one.
    for (Common::map<unsigned long long, LayoutEntry>::iterator it = layout.begin(); it != layout.end(); ++it) {
        const std::uint64_t start = it->first;
        if (start != end) {
            const std::uint64_t d = start - end;  // unsigned: an overlap reads as a gap
            // A distance smaller than the drive's own alignment is padding, not a gap. At 4096
            // bytes up to 7 blocks are accepted and 8 make a gap; at 512 bytes a single block
            // does.
            if (d > it->second.alignment / 512 - 1) {
                gap = true;
                break;
            }
            end = start;
        }
        end += it->second.size;
    }
    if (gap) {
        Publish(array, "ATTR_NAME_ARRAY_HAS_GAPS", "ATTR_VALUE_ARRAY_HAS_GAPS_TRUE");
    }

    // With a gap, everything up to the end of the last extent counts as used, so the free figure
    // covers only the space behind it. Without one, the extents are laid end to end again from the
    // first start, each start rounded up.
    std::uint64_t used = 0;
    if (gap) {
        used = maxStart + lastSize;
    } else if (!layout.empty()) {
        used = layout.begin()->first;
        for (Common::map<unsigned long long, LayoutEntry>::iterator it = layout.begin(); it != layout.end(); ++it) {
            const std::uint64_t J = it->second.alignment;
            // A drive keeps its own coarser alignment if that is a multiple of the array's: 1 MiB
            // over 4096 rounds to 2048 blocks. Otherwise the array's alignment applies.
            const std::uint64_t K = (J > L && L != 0 && J % L == 0) ? J / 512 : Lb;
            used = AlignUp(used, K) + it->second.size;
        }
    }
    // Two extents of 1001 blocks from offset 0 with Lb = 8 end at 1001 and then 1008 + 1001 =
    // 2009; rounding gives 2016, where a further extent could start.
    used = AlignUp(used, Lb);

    // For this attribute and the next, no FALSE value exists here: without a matching logical
    // drive the string is published as it was constructed.
    Publish(array, "ATTR_NAME_HAS_FAULT_TOLERANT_DRIVE", faultTolerant);
    Publish(array, "ATTR_NAME_IS_ARRAY_TRANSFORMING", transforming);
    // The number of the drive found last on disk.
    Publish(array, "ATTR_NAME_LAST_DELETEABLE_LOGICAL_DRIVE", Decimal(lastLD));
    Publish(array, "ATTR_NAME_ARRAY_HAS_UNALIGNED_LOGICAL_DRIVES",
            unaligned ? "ATTR_VALUE_ARRAY_HAS_UNALIGNED_LOGICAL_DRIVES_TRUE"
                      : "ATTR_VALUE_ARRAY_HAS_UNALIGNED_LOGICAL_DRIVES_FALSE");
    Publish(array, "ATTR_NAME_NEXT_DATA_OFFSET", Decimal(AlignUp(maxStart + lastSize, Lb)));
    Publish(array, "ATTR_NAME_MAX_ALIGNED_PHYSICAL_DRIVE_BLOCK_SIZE", Decimal(maxAligned));
    std::uint64_t freeBlocks = 0;
    // The comparison guards the unsigned subtraction, so a full array yields 0 and not a huge
    // number. With 4 drives, 10000 usable and 2016 used blocks, the result is 4 * 7984 = 31936.
    if (!drivesFailed && used < usable) {
        freeBlocks = dataDrives * (usable - used);
    }
    Publish(array, "ATTR_NAME_FREE_BLOCKS", Decimal(freeBlocks));
}

bool ReadArrayInfo::AreSpareDrivesLargeEnough(Schema::Array& array)
{
    // Only the array's own spares count: without one there is nothing to
    // look for among the domain's drives.
    if (array.GetSpareDriveMap().CountSetBits() == 0) {
        return true;
    }
    // After a failed survey this is 0, so no spare is then judged too small.
    const std::uint64_t needed =
        StringToUInt64Value(array.GetAttributeString("ATTR_NAME_TOTAL_BLOCKS_PER_PHYSICAL_DRIVE"));
    const Core::DeviceList spares =
        PhysicalDrivesOfType(FindStorageSystem(array.GetSelf()), "ATTR_VALUE_DRIVE_TYPE_SPARE");
    for (Core::DeviceList::const_iterator it = spares.begin(); it != spares.end(); ++it) {
        const Common::shared_ptr<Core::Device>& spare = *it;
        // The list holds the spares of the whole domain, so those outside this array's map are
        // skipped. A spare that has no size attribute is not judged either.
        if (!array.GetSpareDriveMap().IsBitSet(DeviceNumberOf(spare)) || !spare->HasAttribute("ATTR_NAME_TOTAL_BLOCKS")) {
            continue;
        }
        if (StringToUInt64Value(spare->GetAttributeString("ATTR_NAME_TOTAL_BLOCKS")) < needed) {
            return false;
        }
    }
    return true;
}

// Sends no command: it relies on the drive statuses already in the tree and uses the array's data
// map to pass over other arrays' drives.
bool ReadArrayInfo::HasFailedDrivesFromPredictiveSpareRebuild(Schema::Array& array)
{
    const Core::DeviceList data = PhysicalDrivesOfType(FindStorageSystem(array.GetSelf()), "ATTR_VALUE_DRIVE_TYPE_DATA");
    for (Core::DeviceList::const_iterator it = data.begin(); it != data.end(); ++it) {
        if ((*it)->HasAttributeValue("ATTR_NAME_STATUS", "ATTR_VALUE_STATUS_FAILED_DUE_TO_PSA") &&
            array.GetDataDriveMap().IsBitSet(DeviceNumberOf(*it))) {
            return true;
        }
    }
    return false;
}

void ReadArrayInfo::RefreshArrayType(Schema::Array& array)
{
    // A cache array keeps its type and is never examined again here.
    if (array.HasAttributeValue(kArrayType, kTypeCache)) {
        return;
    }
    array.RemoveAttribute(kArrayType);
    Common::string type = kTypeData;
    bool primarySeen = false;
    bool first = true;
    for (Core::DeviceList::iterator it = array.ChildrenBegin(); it != array.ChildrenEnd(); ++it) {
        const Common::shared_ptr<Core::Device>& child = *it;
        if (!child->HasAttributeValue("ATTR_NAME_TYPE", "ATTR_VALUE_TYPE_LOGICAL_DRIVE")) {
            continue;
        }
        // One logical drive without a type makes this a data array and ends the search. If a
        // primary came earlier, primarySeen is still set, and the relabelling below applies.
        if (!child->HasAttribute("ATTR_NAME_LOGICAL_DRIVE_TYPE")) {
            type = kTypeData;
            break;
        }
        const Common::string ldType = child->GetAttributeString("ATTR_NAME_LOGICAL_DRIVE_TYPE");
        // The first logical drive sets the type and later ones can only change it by rank: an
        // orphan overrides everything, and a backup overrides all but an orphan. Primary followed
        // by backup thus gives backup, while primary followed by data stays primary.
        if (first) {
            first = false;
            if (ldType == "ATTR_VALUE_LOGICAL_DRIVE_TYPE_SPLIT_MIRROR_SET_PRIMARY") {
                type = kTypePrimary;
                primarySeen = true;
            } else if (ldType == "ATTR_VALUE_LOGICAL_DRIVE_TYPE_SPLIT_MIRROR_SET_BACKUP") {
                type = kTypeBackup;
            } else if (ldType == "ATTR_VALUE_LOGICAL_DRIVE_TYPE_SPLIT_MIRROR_SET_BACKUP_ORPHAN") {
                type = kTypeOrphan;
            } else if (ldType == "ATTR_VALUE_LOGICAL_DRIVE_TYPE_CACHE") {
                type = kTypeCache;
            } else {
                type = kTypeData;
            }
            continue;
        }
        if (ldType == "ATTR_VALUE_LOGICAL_DRIVE_TYPE_SPLIT_MIRROR_SET_BACKUP_ORPHAN") {
            type = kTypeOrphan;
        } else if (ldType == "ATTR_VALUE_LOGICAL_DRIVE_TYPE_SPLIT_MIRROR_SET_BACKUP") {
            if (type != kTypeBackup && type != kTypeOrphan) {
                type = kTypeBackup;
            }
        } else if (ldType == "ATTR_VALUE_LOGICAL_DRIVE_TYPE_SPLIT_MIRROR_SET_PRIMARY") {
            // A primary found after a data or cache drive does not make the array primary. The
            // type becomes data, and primarySeen causes the logical drives to be relabelled to
            // match.
            if (type != kTypePrimary && type != kTypeBackup && type != kTypeOrphan) {
                type = kTypeData;
                primarySeen = true;
            }
        }
    }

    // Orphan and cache arrays need no partner check, nor do data arrays in which no primary was
    // seen.
    if (type == kTypePrimary || type == kTypeBackup || (primarySeen && type == kTypeData)) {
        const Core::DeviceList list = FindLogicalDrivesBelow(array.GetSelf());
        bool paired = type == kTypePrimary || type == kTypeBackup;
        if (paired && !list.empty()) {
            Common::shared_ptr<Core::Device> partner = FindSplitMirrorPartner(*list.begin());
            // Only the first logical drive's partner is looked up; the two arrays count as paired
            // if they hold equally many logical drives. Two here against one in the partner's
            // array means unpaired.
            paired = partner && partner->GetParent() &&
                     FindLogicalDrivesBelow(partner->GetParent()).size() == list.size();
        }
        if (!paired) {
            // Without its partner a backup becomes an orphan and a primary becomes plain data. The
            // logical drives are changed with the array, so both levels of the tree agree.
            const bool backup = type == kTypeBackup;
            type = backup ? kTypeOrphan : kTypeData;
            const char* ldType = backup ? "ATTR_VALUE_LOGICAL_DRIVE_TYPE_SPLIT_MIRROR_SET_BACKUP_ORPHAN"
                                        : "ATTR_VALUE_LOGICAL_DRIVE_TYPE_DATA";
            for (Core::DeviceList::const_iterator it = list.begin(); it != list.end(); ++it) {
                Publish(**it, "ATTR_NAME_LOGICAL_DRIVE_TYPE", ldType);
            }
        }
    }
    Publish(array, kArrayType, type);
}

Common::shared_ptr<Core::Device> FindSplitMirrorPartner(Common::shared_ptr<Core::Device> logicalDrive)
{
    // Both signatures must be present: the drive's own, and the one that names its partner.
    if (!logicalDrive || !logicalDrive->HasAttribute("ATTR_NAME_SIGNATURE") ||
        !logicalDrive->HasAttribute("ATTR_NAME_SIGNATURE_OTHER")) {
        return Common::shared_ptr<Core::Device>();
    }
    Common::shared_ptr<Core::Device> domain = FindStorageSystem(logicalDrive->GetParent());
    if (!domain) {
        return Common::shared_ptr<Core::Device>();
    }
    // Every logical drive of a read asks this of one domain: its logical
    // drives are listed once per state of the tree, in the order a search
    // down meets them, and only their signatures are looked at each time.
    const Common::string wanted = logicalDrive->GetAttributeString("ATTR_NAME_SIGNATURE_OTHER");
    const Core::DeviceList drives = FindLogicalDrivesBelow(domain);
    for (Core::DeviceList::const_iterator it = drives.begin(); it != drives.end(); ++it) {
        // The match runs one way: a candidate's own signature must equal the wanted one, but its
        // reference back is not checked. The first match in search order is returned, and null if
        // there is none.
        if ((*it)->HasAttributeValue("ATTR_NAME_SIGNATURE", wanted)) {
            return *it;
        }
    }
    return Common::shared_ptr<Core::Device>();
}

// ---- Array label -------------------------------------------------------------------------

ReadArrayPresentation::ReadArrayPresentation() : Core::DeviceOperation(FLAG_DISCOVER_READ | FLAG_ASSOCIATE) {}

Common::string ReadArrayPresentation::GetName() const
{
    return "OPERATION_READ_ARRAY_PRESENTATION";
}

std::int32_t ReadArrayPresentation::GetKind() const
{
    return KIND_READ;
}

// Numbers arrays as spreadsheet columns are lettered: 0 is A, 25 is Z, 26 is AA, 701 is ZZ and 702
// is AAA. The largest 16-bit number, 65535, gives the four letters CRXP, so the buffers of 8 have
// room for the end mark.
Common::string ArrayLabel(std::uint16_t number)
{
    char letters[8];
    std::size_t length = 0;
    std::uint32_t c = number;
    for (;;) {
        letters[length++] = static_cast<char>('A' + c % 26);
        if (c < 26) {
            break;
        }
        // The subtraction is needed because no letter stands for an empty place. For 27 the first
        // letter is B, then 27 / 26 - 1 = 0 gives A; without it the label would be BB.
        c = c / 26 - 1;
    }
    char label[8];
    // The letters were produced last one first, so they are copied in reverse.
    for (std::size_t i = 0; i < length; ++i) {
        label[i] = letters[length - 1 - i];
    }
    label[length] = '\0';
    return Common::string(label);
}

Core::OperationReturn ReadArrayPresentation::Visit(Schema::Array& array)
{
    // An array without a number gets no label, yet the read still succeeds.
    if (array.HasAttribute("ATTR_NAME_ARRAY_NUMBER")) {
        unsigned short number = 0;
        StringToUInt16(number, array.GetAttributeString("ATTR_NAME_ARRAY_NUMBER"));
        Publish(array, "ATTR_NAME_ARRAY_LABEL", ArrayLabel(number));
    }
    return Core::OperationReturn("ATTR_VALUE_STATUS_SUCCESS");
}

// ---- Registration ------------------------------------------------------------------------

void RegisterArrayReadOperationClasses()
{
    // Separate from the flag in RegisterPresentationOperations, so each function may be called
    // first, or by its own registration group, without adding rows twice.
    static bool registered = false;
    if (registered) {
        return;
    }
    registered = true;
    RegisterOperationRegistry("ATTR_VALUE_TYPE_ARRAY", &DeviceOperationRegistry<Schema::Array>::List());
    DeviceOperationCreatorBase* read = new (std::nothrow) DeviceOperationCreator<ReadArrayInfo>();
    // If the allocation fails, only this read is left out; the registrations below still go ahead.
    // The creator is handed over as a raw pointer and is not deleted here.
    if (read != nullptr) {
        RegisterOperationCreator("ATTR_VALUE_TYPE_ARRAY", read);
    }
    // The reads of the arrays' neighbours come with them, so one link
    // anchor keeps them all in a program.
    RegisterPresentationOperations();
    RegisterLogicalDriveReadOperationClasses();
    RegisterRawCommandReadOperationClasses();
}

namespace {

// Attaches the function while static objects are constructed, so no caller has to name it.
struct AttachArrayReads {
    AttachArrayReads() { AttachRegistrationRows(REGISTRATION_GROUP_DISCOVERY, &RegisterArrayReadOperationClasses); }
};

const AttachArrayReads g_attach;

} // namespace

} // namespace Operations

// Named on the link line of every program that links the operations, so the
// array, logical-drive, presentation and raw-command reads are never left out.
extern "C" {
// A const at this level would have internal linkage in C++, and the linker could not find it. This
// declaration makes it external, and the C linkage keeps its name unmangled for the link line.
extern const int zrn_array_reads_registration_anchor;
// Only the symbol matters: asking for it pulls in this object file, and with it g_attach and the
// registrations it starts.
const int zrn_array_reads_registration_anchor = 1;
}
