// The caching, erase-progress and surface-analysis steps of the
// logical-drive read, and its registration.

#include <new>

#include "command/bmic/controller_commands.h"
#include "command/bmic/drive_map.h"
#include "command/bmic/special_commands.h"
#include "command/bmic/traits.h"
#include "common/convert.h"
#include "core/device/device_finder.h"
#include "core/operation/operation_registration.h"
#include "core/operation/operation_registry.h"
#include "core/operation/registration.h"
#include "operations/common/operation_helpers.h"
#include "operations/read/drive/drive_read_passes.h"
#include "operations/read/logical/logical_read_passes.h"
#include "operations/read/logical/read_logical_drive_info.h"
#include "schema/array/array.h"

namespace Operations {

using namespace LogicalRead;

namespace {

// Fills in a logical drive's caching, erase and surface-analysis attributes from the controller's
// answers, and registers the logical-drive reads. The cache and erase steps send their own
// commands, while the surface step decodes a buffer handed in by its caller. Per-drive values come
// out of packed maps by number through Element, which answers 0 for an entry it cannot read, so
// code that must tell a missing entry from a real zero compares the number with the map's count
// first. The surface step also reads the RAID level, status, offset and size attributes from the
// drive, so those must be published before it runs.
std::uint64_t Element(const DriveMap& view, std::uint64_t index)
{
    const std::uint64_t count = view.GetCount();
    // The count test also keeps the division below from dividing by zero.
    if (index >= count || count == 0 || view.GetBits() == nullptr) {
        return 0;
    }
    // The element size is derived from the map rather than passed in: 128 bytes over 64 elements
    // gives 2-byte elements. A map with fewer bytes than elements, such as a bitmap, gives width 0
    // and is refused, as is anything wider than the 8 bytes a 64-bit result can hold.
    const std::uint64_t width = view.GetByteSize() / count;
    if (width == 0 || width > 8) {
        return 0;
    }
    return BmicLayout::ReadLittleEndian(view.GetBits() + index * width, static_cast<unsigned int>(width));
}

// The codes are single bits, but the byte is matched as a whole: 2 is LIMITED, while 0 or a
// combination such as 3 falls through to UNKNOWN.
const char* CacheStateValue(std::uint8_t state)
{
    switch (state) {
    case 1: return "ATTR_VALUE_LU_CACHE_STATE_GOOD";
    case 2: return "ATTR_VALUE_LU_CACHE_STATE_LIMITED";
    case 4: return "ATTR_VALUE_LU_CACHE_STATE_CACHE_LUN_OFFLINE";
    case 8: return "ATTR_VALUE_LU_CACHE_STATE_PRIMARY_LUN_OFFLINE";
    case 16: return "ATTR_VALUE_LU_CACHE_STATE_DESTROYED";
    case 32: return "ATTR_VALUE_LU_CACHE_STATE_FLUSHING";
    case 64: return "ATTR_VALUE_LU_CACHE_STATE_CONFIGURING";
    case 128: return "ATTR_VALUE_LU_CACHE_STATE_PAIR_FAIL_AT_POWERUP";
    default: return "ATTR_VALUE_LU_CACHE_STATE_UNKNOWN";
    }
}

} // namespace

void ReadLogicalDriveInfo::ReadCacheAndAcceleration(Schema::LogicalDrive& drive,
                                                    const Common::copy_ptr<_LOGICAL_DRIVE_CONFIG>& buffer)
{
    const DriveAnswer config(buffer);
    const std::uint16_t number = Schema::LogicalDrive::GetDriveNumber(drive);

    // Stays false when the command fails or the controller-wide disable flag is set, so the drive
    // is then reported as disabled.
    bool accelerator = false;
    ControllerCommand<SenseControllerCacheConfigStatusTrait> cache(0, 0, 0);
    if (cache.execute(drive)) {
        const DriveAnswer status(cache.getBuffer());
        if (status.Byte(BmicLayout::FieldOffset("CACHE_CONFIG_STATUS", "bDisableFlag")) == 0) {
            CacheDisabledMapView disabled(drive, cache.getBuffer());
            // A set bit means disabled. A drive number past the end of the map has no bit to
            // disable it and counts as enabled.
            accelerator = number >= disabled.GetCount() || !disabled.IsBitSet(number);
        }
    }
    Flag(drive, "ATTR_NAME_ARRAY_ACCELERATOR", accelerator, "ATTR_VALUE_ARRAY_ACCELERATOR_ENABLED",
         "ATTR_VALUE_ARRAY_ACCELERATOR_DISABLED");

    bool cachedPrimary = false;
    Common::shared_ptr<Core::Device> controller = FindArrayController(drive.GetSelf());
    if (controller &&
        controller->HasPrivateAttributeValue("ATTR_NAME_SSD_CACHING_ENABLED", "ATTR_VALUE_SSD_CACHING_ENABLED_TRUE")) {
        // The branches below publish different subsets of these, so all are dropped first.
        // Otherwise a drive that has left a cache pair would keep its old partner and policy.
        for (const char* name : {"ATTR_NAME_CACHING_ASSOCIATION", "ATTR_NAME_PRIMARY_LUN", "ATTR_NAME_CACHE_LUN",
                                 "ATTR_NAME_LU_CACHE_STATE", "ATTR_NAME_CACHE_ALGORITHM", "ATTR_NAME_CACHE_WRITE_POLICY",
                                 "ATTR_NAME_CACHE_LINE_SIZE"}) {
            drive.RemoveAttribute(name);
        }
        const std::uint8_t bits = config.Byte(ZRN_LD_CONFIG("bLUCacheBits"));
        if (bits == 0) {
            Publish(drive, "ATTR_NAME_CACHING_ASSOCIATION", "ATTR_VALUE_CACHING_ASSOCIATION_NONE");
        } else {
            SenseControllerCacheConfigStatistics statistics(number);
            // A failure here costs only the cache state; the association below comes from the
            // configuration buffer and is still published.
            if (statistics.execute(drive)) {
                const DriveAnswer stats(statistics.getBuffer());
                Publish(drive, "ATTR_NAME_LU_CACHE_STATE",
                        CacheStateValue(stats.Byte(BmicLayout::FieldOffset("LU_CACHE_STATS", "bCacheState"))));
            }
            const std::uint16_t other = config.Word(ZRN_LD_CONFIG("wLUCacheOtherUnitNumber"));
            // The two low bits tell which half of the pair this drive is, and the other unit
            // number names its partner. Drive 3 with bits 0x02 and partner 5 publishes cache LUN 5
            // and primary LUN 3; with 0x01 the two numbers swap roles. If both bits are set, the
            // cache side wins because it is tested first.
            if ((bits & 0x01) != 0) {
                Publish(drive, "ATTR_NAME_CACHING_ASSOCIATION", "ATTR_VALUE_CACHING_ASSOCIATION_CACHE_LUN");
                Publish(drive, "ATTR_NAME_PRIMARY_LUN", Core::AttributeValue(other));
                Publish(drive, "ATTR_NAME_CACHE_LUN", Core::AttributeValue(number));
            } else if ((bits & 0x02) != 0) {
                Publish(drive, "ATTR_NAME_CACHING_ASSOCIATION", "ATTR_VALUE_CACHING_ASSOCIATION_PRIMARY_LUN");
                Publish(drive, "ATTR_NAME_CACHE_LUN", Core::AttributeValue(other));
                Publish(drive, "ATTR_NAME_PRIMARY_LUN", Core::AttributeValue(number));
                cachedPrimary = true;
            }
            // Other bits alone do not make a pair, so the algorithm, policy and line size are left
            // out for them.
            if ((bits & 0x03) != 0) {
                static const char* const kAlgorithm[] = {
                    "ATTR_VALUE_CACHE_ALGORITHM_UNKNOWN", "ATTR_VALUE_CACHE_ALGORITHM_HASHING",
                    "ATTR_VALUE_CACHE_ALGORITHM_ONELINE", "ATTR_VALUE_CACHE_ALGORITHM_REGIONAL",
                    "ATTR_VALUE_CACHE_ALGORITHM_SIMPLE"};
                static const char* const kPolicy[] = {
                    "ATTR_VALUE_CACHE_WRITE_POLICY_UNKNOWN", "ATTR_VALUE_CACHE_WRITE_POLICY_READONLY",
                    "ATTR_VALUE_CACHE_WRITE_POLICY_WRITETHROUGH", "ATTR_VALUE_CACHE_WRITE_POLICY_WRITEBACKSAFE",
                    "ATTR_VALUE_CACHE_WRITE_POLICY_WRITEBACKUNSAFE"};
                const std::uint8_t algorithm = config.Byte(ZRN_LD_CONFIG("bLUCacheCachingAlgorithm"));
                const std::uint8_t policy = config.Byte(ZRN_LD_CONFIG("bLUCacheWritePolicy"));
                // Both codes come straight from the controller and index five-entry tables, so a
                // value above 4 is sent to entry 0, UNKNOWN, instead of reading past the end.
                Publish(drive, "ATTR_NAME_CACHE_ALGORITHM", kAlgorithm[algorithm <= 4 ? algorithm : 0]);
                Publish(drive, "ATTR_NAME_CACHE_WRITE_POLICY", kPolicy[policy <= 4 ? policy : 0]);
                Publish(drive, "ATTR_NAME_CACHE_LINE_SIZE",
                        Core::AttributeValue(static_cast<unsigned int>(config.DWord(ZRN_LD_CONFIG("dwCacheLineSizeBlocks")))));
            }
        }
    }

    // The order of the tests sets the priority. The controller cache wins unless the drive is the
    // primary half of an SSD cache pair; next comes the I/O bypass flag, which therefore hides the
    // SSD cache on a drive that has both; all-disabled remains when nothing matched.
    const char* applied = "ATTR_VALUE_LOGICAL_DRIVE_ACCELERATOR_ALL_DISABLED";
    if (accelerator && !cachedPrimary) {
        applied = "ATTR_VALUE_LOGICAL_DRIVE_ACCELERATOR_CONTROLLER_CACHE";
    } else if ((config.Byte(ZRN_LD_CONFIG("bMoreUnitFlags")) & 0x08) != 0) {
        applied = "ATTR_VALUE_LOGICAL_DRIVE_ACCELERATOR_IO_BYPASS";
    } else if (cachedPrimary) {
        applied = "ATTR_VALUE_LOGICAL_DRIVE_ACCELERATOR_SSD_CACHE";
    }
    Publish(drive, "ATTR_NAME_LOGICAL_DRIVE_ACCELERATOR", applied);
}

void ReadLogicalDriveInfo::ReadEraseProgress(Schema::LogicalDrive& drive)
{
    ControllerCommand<SenseDriveEraseProgressTrait> erase(0, 0, 0);
    if (!erase.execute(drive)) {
        return;
    }
    // Controllers of up to 32 logical drives carry no per-drive words: the
    // view is empty and nothing is published.
    LogicalDriveEraseStateView words(drive, erase.getBuffer());
    const std::uint16_t number = Schema::LogicalDrive::GetDriveNumber(drive);
    if (number >= words.GetCount()) {
        return;
    }
    // The word packs three values: state in bits 0-2, pattern in bits 5-7, percentage in bits
    // 8-14. For example 0x3222 gives state 2 (erasing), pattern index 1 (ERASE_PATTERN_2) and
    // 0x32, which is 50 percent.
    const std::uint16_t w = static_cast<std::uint16_t>(Element(words, number));
    static const char* const kStatus[] = {
        "ATTR_VALUE_ERASE_STATUS_ERASING",   "ATTR_VALUE_ERASE_STATUS_QUEUED_FOR_ERASE",
        "ATTR_VALUE_ERASE_STATUS_ERASING",   "ATTR_VALUE_ERASE_STATUS_COMPLETED",
        "ATTR_VALUE_ERASE_STATUS_FAILED",    "ATTR_VALUE_ERASE_STATUS_ABORTED",
        "ATTR_VALUE_ERASE_STATUS_ERASING",   "ATTR_VALUE_ERASE_STATUS_ERASING"};
    // Three bits cannot exceed 7, so the eight-entry table needs no bounds check. Keep it at eight
    // entries if states are changed.
    const unsigned int state = w & 7u;
    Publish(drive, "ATTR_NAME_ERASE_STATUS", kStatus[state]);
    // Only these two states carry a pattern and a percentage; the others publish the status alone,
    // even where the text is also ERASING.
    if (state == 1 || state == 2) {
        static const char* const kPattern[] = {"ATTR_VALUE_ERASE_PATTERN_1", "ATTR_VALUE_ERASE_PATTERN_2",
                                               "ATTR_VALUE_ERASE_PATTERN_3", "ATTR_VALUE_ERASE_PATTERN_4"};
        const unsigned int pattern = (w >> 5) & 7u;
        // The field can hold 0-7 but only four patterns have names; 4 to 7 are reported as
        // ERASE_PATTERN_2.
        Publish(drive, "ATTR_NAME_ERASE_PATTERN", pattern <= 3 ? kPattern[pattern] : kPattern[1]);
        Publish(drive, "ATTR_NAME_ERASE_PERCENT_COMPLETE",
                Core::AttributeValue(static_cast<unsigned char>((w >> 8) & 0x7Fu)));
    }
}

void ReadLogicalDriveInfo::ReadSurfaceStatus(Schema::LogicalDrive& drive, const Common::copy_ptr<_SURFACE_STATUS>& surface)
{
    // Removal comes before the early returns, so a drive that no longer qualifies ends up without
    // these attributes instead of with old ones.
    for (const char* name : {"ATTR_NAME_PARITY_INITIALIZATION_STATUS", "ATTR_NAME_SURFACE_ANALYSIS_PASS_TIME",
                             "ATTR_NAME_SURFACE_ANALYSIS_PASS_COUNT", "ATTR_NAME_SURFACE_ANALYSIS_BLOCKS_REASSIGNED",
                             "ATTR_NAME_SURFACE_ANALYSIS_UNCORRECTED_ERROR"}) {
        drive.RemoveAttribute(name);
    }
    const Common::string raid = drive.GetAttributeString("ATTR_NAME_RAID");
    // These levels stripe or mirror without parity, so there is no parity state to report.
    for (const char* level : {"ATTR_VALUE_RAID_0", "ATTR_VALUE_RAID_1", "ATTR_VALUE_RAID_10", "ATTR_VALUE_RAID_1E",
                              "ATTR_VALUE_RAID_1ADM", "ATTR_VALUE_RAID_10ADM"}) {
        if (raid == level) {
            return;
        }
    }
    if (drive.HasAttributeValue("ATTR_NAME_STATUS", "ATTR_VALUE_STATUS_FAILED")) {
        return;
    }
    const std::uint16_t number = Schema::LogicalDrive::GetDriveNumber(drive);
    SurfaceAnalysisStatusView statuses(drive, surface);
    const std::uint8_t s = static_cast<std::uint8_t>(Element(statuses, number));

    // Bit 0x20 marks an error in the current pass and 0x10 one in the previous pass. With neither
    // set the attribute stays absent.
    if ((s & 0x20) != 0) {
        Publish(drive, "ATTR_NAME_SURFACE_ANALYSIS_UNCORRECTED_ERROR",
                (s & 0x10) != 0 ? "ATTR_VALUE_SURFACE_ANALYSIS_UNCORRECTED_ERROR_BOTH_PASSES"
                                : "ATTR_VALUE_SURFACE_ANALYSIS_UNCORRECTED_ERROR_CURRENT_PASS");
    } else if ((s & 0x10) != 0) {
        Publish(drive, "ATTR_NAME_SURFACE_ANALYSIS_UNCORRECTED_ERROR",
                "ATTR_VALUE_SURFACE_ANALYSIS_UNCORRECTED_ERROR_PREVIOUS_PASS");
    }

    const bool b0 = (s & 0x01) != 0, b1 = (s & 0x02) != 0, b2 = (s & 0x04) != 0, b7 = (s & 0x80) != 0;
    const char* status;
    // Bit 1, failure, overrides the rest. With bit 2 set, bit 0 means completed, and otherwise bit
    // 7 separates in progress from not started; without bit 2, bit 7 turns bit 0's completed into
    // in progress. So 0x04 is not started, 0x84 in progress, 0x05 completed and 0x81 in progress.
    if (b1) {
        status = "ATTR_VALUE_PARITY_INITIALIZATION_STATUS_FAILED";
    } else if (b2) {
        status = b0 ? "ATTR_VALUE_PARITY_INITIALIZATION_STATUS_COMPLETED"
                    : (b7 ? "ATTR_VALUE_PARITY_INITIALIZATION_STATUS_IN_PROGRESS"
                          : "ATTR_VALUE_PARITY_INITIALIZATION_STATUS_NOT_STARTED");
    } else if (b0) {
        status = b7 ? "ATTR_VALUE_PARITY_INITIALIZATION_STATUS_IN_PROGRESS"
                    : "ATTR_VALUE_PARITY_INITIALIZATION_STATUS_COMPLETED";
    } else {
        status = "ATTR_VALUE_PARITY_INITIALIZATION_STATUS_IN_PROGRESS";
    }

    const DriveAnswer answer(surface);
    // The buffer holds one percentage, belonging to the volume it names as current, so it is used
    // only when that volume is this drive and none of the four state bits is set.
    if (!b0 && !b1 && !b2 && !b7 &&
        answer.Word(BmicLayout::FieldOffset("SURFACE_STATUS", "wCurrentVolume")) == number) {
        Publish(drive, "ATTR_NAME_PARITY_INITIALIZATION_PERCENTAGE",
                Core::AttributeValue(
                    answer.Byte(BmicLayout::FieldOffset("SURFACE_STATUS", "bInitializationPercentageComplete"))));
        const std::uint64_t start = StringToUInt64Value(drive.GetAttributeString("ATTR_NAME_DATA_OFFSET"));
        const std::uint64_t end = start + StringToUInt64Value(drive.GetAttributeString("ATTR_NAME_BLOCKS_PER_DRIVE"));
        Core::DeviceFinder finder(drive.GetSelf());
        finder.AddAttribute(Core::AttributePair("ATTR_NAME_TYPE", Core::AttributeValue("ATTR_VALUE_TYPE_ARRAY")));
        Schema::Array* array = dynamic_cast<Schema::Array*>(finder.Find(1).get());
        // An empty or wrapped block range is skipped, which also keeps the division below away
        // from zero.
        if (array != nullptr && end > start) {
            CurrentBlockView current(drive, surface);
            const PhysicalDriveMap& data = array->GetDataDriveMap();
            std::uint64_t remaining = data.CountSetBits();
            // The least advanced data drive decides the progress. With a range of 1000 to 5000 and
            // drives at 3000 and 2000, the point is 2000 and the result 25 percent. If no drive
            // reports a block inside the range, the point stays at the end, giving 100.
            std::uint64_t point = end;
            for (std::uint64_t i = 0; remaining > 0 && i < data.GetCount(); ++i) {
                if (!data.IsBitSet(i)) {
                    continue;
                }
                // Counting down the set bits ends the loop after the last data drive instead of
                // walking the whole map.
                --remaining;
                const std::uint64_t block = Element(current, i);
                // The lower bound also keeps the unsigned subtraction of start from wrapping.
                if (block >= start && block <= end && block < point) {
                    point = block;
                }
            }
            const double extended = static_cast<double>(point - start) / static_cast<double>(end - start) * 100.0;
            Publish(drive, "ATTR_NAME_PARITY_INITIALIZATION_PERCENTAGE_EXTENDED", Core::AttributeValue(extended));
        }
    }
    Publish(drive, "ATTR_NAME_PARITY_INITIALIZATION_STATUS", status);

    SurfaceAnalysisPassTimeView passTime(drive, surface);
    SurfaceAnalysisPassCountView passCount(drive, surface);
    BlocksReassignedView reassigned(drive, surface);
    // Each view has its own count, so each is checked separately; a number beyond it publishes
    // nothing rather than a made-up zero.
    if (number < passTime.GetCount()) {
        Publish(drive, "ATTR_NAME_SURFACE_ANALYSIS_PASS_TIME",
                Core::AttributeValue(static_cast<unsigned int>(Element(passTime, number))));
    }
    if (number < passCount.GetCount()) {
        Publish(drive, "ATTR_NAME_SURFACE_ANALYSIS_PASS_COUNT",
                Core::AttributeValue(static_cast<unsigned int>(Element(passCount, number))));
    }
    if (number < reassigned.GetCount()) {
        Publish(drive, "ATTR_NAME_SURFACE_ANALYSIS_BLOCKS_REASSIGNED",
                Core::AttributeValue(static_cast<unsigned int>(Element(reassigned, number))));
    }
}

void RegisterLogicalDriveReadOperationClasses()
{
    // Repeated calls must not add the same creators twice. The flag is set before the work, so an
    // allocation that fails is not retried by a later call.
    static bool registered = false;
    if (registered) {
        return;
    }
    registered = true;
    RegisterOperationRegistry("ATTR_VALUE_TYPE_LOGICAL_DRIVE", &DeviceOperationRegistry<Schema::LogicalDrive>::List());
    // A failed allocation yields null and drops only that one operation. The registry receives the
    // raw pointer, and nothing here deletes it.
    DeviceOperationCreatorBase* read = new (std::nothrow) DeviceOperationCreator<ReadLogicalDriveInfo>();
    if (read != nullptr) {
        RegisterOperationCreator("ATTR_VALUE_TYPE_LOGICAL_DRIVE", read);
    }
    DeviceOperationCreatorBase* progress = new (std::nothrow) DeviceOperationCreator<ReadExpandRebuildInfo>();
    if (progress != nullptr) {
        RegisterOperationCreator("ATTR_VALUE_TYPE_LOGICAL_DRIVE", progress);
    }
}

namespace {

struct AttachLogicalDriveReads {
    AttachLogicalDriveReads()
    {
        AttachRegistrationRows(REGISTRATION_GROUP_DISCOVERY, &RegisterLogicalDriveReadOperationClasses);
    }
};

// Exists for its constructor's side effect during static initialization. Nothing refers to it by
// name, but without it the registration function would not be attached to the discovery group.
const AttachLogicalDriveReads g_attach;

} // namespace

} // namespace Operations
