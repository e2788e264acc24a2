// The status step of the logical-drive read and the on-demand progress read.

#include <new>

#include "command/bmic/controller_commands.h"
#include "command/bmic/drive_map.h"
#include "command/bmic/traits.h"
#include "common/convert.h"
#include "core/device/device_finder.h"
#include "core/operation/filter.h"
#include "operations/common/operation_helpers.h"
#include "operations/read/drive/drive_read_passes.h"
#include "operations/read/logical/logical_read_passes.h"
#include "operations/read/logical/read_logical_drive_info.h"
#include "operations/write/controller/capability_mask.h"
#include "schema/command/command_sender.h"
#include "schema/deletion/logical_drive_deletion.h"
#include "schema/filters/controller_filters.h"
#include "text/numbers.h"

namespace Operations {

using namespace LogicalRead;

namespace {

// Turns a logical drive's status buffer into status, progress, encryption and spare attributes.
// There are two routes: the full read decodes a buffer supplied by its caller and also marks the
// physical drives being rebuilt, while the on-demand read sends its own status command and returns
// the progress in its result too. Both clear earlier progress values, let the status text choose
// the branch, and compute percentages from the blocks left against sizes already stored as
// attributes on the drive. Those sizes must therefore be published first; the on-demand read's
// filter insists on them.
Common::string Decimal(std::uint64_t value)
{
    return UInt64ToString(static_cast<unsigned long long>(value));
}

// The 32-bit counter is used unless it sits at its maximum, 0xFFFFFFFF, and the 64-bit field is
// nonzero. A count of 0x180000000 blocks does not fit 32 bits, so it can only come from the wide
// field; if that field is zero, the 32-bit maximum is returned as it is.
std::uint64_t BlocksLeft(const DriveAnswer& status)
{
    std::uint64_t left = status.DWord(ZRN_LD_STATUS("dwBlocksLeftToRecover"));
    const std::uint64_t big = status.QWord(ZRN_LD_STATUS("qwBigBlocksLeftToRecover"));
    if (left == 0xFFFFFFFFull && big != 0) {
        left = big;
    }
    return left;
}

std::uint64_t AttributeInt64(Core::Device& drive, const char* name)
{
    // Starts at 0 so that a conversion that stores nothing yields 0, which ProgressPercent rejects
    // as a whole.
    int64_t value = 0;
    StringToInt64(value, drive.GetAttributeString(name));
    return static_cast<std::uint64_t>(value);
}

std::uint16_t AttributeUInt16(Core::Device& drive, const char* name)
{
    // As above, 0 stands for no usable number, and FaultTolerancePercent refuses it.
    unsigned short value = 0;
    StringToUInt16(value, drive.GetAttributeString(name));
    return value;
}

// The share of the rebuild that restores fault tolerance, over P drives of
// which count are still being replaced.
bool FaultTolerancePercent(std::uint16_t p, std::uint64_t count, double percent, double& out)
{
    // Zero drives would divide by zero, and a count above p would wrap the unsigned subtraction
    // below into a huge share. The output is left untouched in both cases.
    if (p == 0 || count > p) {
        return false;
    }
    // Each drive is worth 100/p. Drives no longer being replaced count in full, and the current
    // rebuild adds its percentage of one share. With p = 2, one drive being replaced and 40
    // percent done, the result is 50 + 20 = 70; with two being replaced it is 0 + 20 = 20.
    out = static_cast<double>(p - count) * (100.0 / p) + percent / p;
    return true;
}

// Both reads clear this list before publishing, so values from an earlier state, such as a
// finished rebuild, do not linger. A new progress attribute set by either read belongs here as
// well.
const char* const kProgress[] = {
    "ATTR_NAME_BLOCKS_LEFT_TO_REBUILD",
    "ATTR_NAME_BLOCKS_LEFT_TO_EXPAND",
    "ATTR_NAME_REBUILD_PERCENT_COMPLETE",
    "ATTR_NAME_REBUILD_FAULT_TOLERANCE_PERCENT_COMPLETE",
    "ATTR_NAME_EXPAND_PERCENT_COMPLETE",
};

// Rekeying and encryption migration are reported through the same attributes as an expansion and
// measured against the same whole, the useable blocks.
bool IsExpanding(const Common::string& status)
{
    return status == "ATTR_VALUE_STATUS_EXPANDING" || status == "ATTR_VALUE_STATUS_ENCRYPTED_VOLUME_REKEYING" ||
           status == "ATTR_VALUE_STATUS_ENCRYPTION_MIGRATION";
}

class ReadExpandRebuildInfoFilter : public Core::Filter {
private:
    Core::FilterReturn pApplyImpl(Common::shared_ptr<Core::Device> device) override
    {
        Core::FilterReturn answer;
        // The null test must come first because the others dereference the device. Beyond the
        // status and both sizes, one blocks-left attribute is enough, so the operation is offered
        // only where a rebuild or expansion has already been recorded on the drive.
        if (!device || !device->HasAttribute("ATTR_NAME_STATUS") || !device->HasAttribute("ATTR_NAME_BLOCKS_PER_DRIVE") ||
            !device->HasAttribute("ATTR_NAME_USEABLE_BLOCKS") ||
            (!device->HasAttribute("ATTR_NAME_BLOCKS_LEFT_TO_EXPAND") &&
             !device->HasAttribute("ATTR_NAME_BLOCKS_LEFT_TO_REBUILD"))) {
            answer.SetUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_NOT_APPLICABLE");
        }
        return answer;
    }
};

} // namespace

// Returns false for a zero whole and leaves percent alone, so callers publish nothing. A whole of
// 1000 with 250 left gives 75.
bool ProgressPercent(std::uint64_t whole, std::uint64_t left, double& percent)
{
    if (whole == 0) {
        return false;
    }
    // More blocks left than the whole is no progress yet, not a wrapped
    // difference far above 100.
    const std::uint64_t done = left < whole ? whole - left : 0;
    // The multiplication is done in floating point, since a large block count times 100 could
    // overflow 64 bits.
    percent = static_cast<double>(done) * 100.0 / static_cast<double>(whole);
    if (percent > 100.0) {
        percent = 100.0;
    }
    return true;
}

void ReadLogicalDriveInfo::ReadStatusAndProgress(Schema::LogicalDrive& drive,
                                                 const Common::copy_ptr<_LOGICAL_DRIVE_STATUS>& buffer)
{
    const DriveAnswer status(buffer);
    Common::shared_ptr<Core::Device> self = drive.GetSelf();
    // The search starts at the parent when there is one and falls back to the drive itself.
    Common::shared_ptr<Core::Device> controller = ControllerOf(drive.GetParent() ? drive.GetParent() : self);
    // The buffer is dereferenced here without a test, so the caller must pass one that holds an
    // answer.
    const Common::string text = LogicalDriveStatusText(*buffer.get());
    Publish(drive, "ATTR_NAME_STATUS", text);

    if (controller &&
        controller->HasPrivateAttributeValue("ATTR_NAME_ENCRYPTION_SUPPORTED", "ATTR_VALUE_ENCRYPTION_SUPPORTED_TRUE")) {
        const std::uint8_t flags = status.Byte(ZRN_LD_STATUS("bEncryptionFlags"));
        Flag(drive, "ATTR_NAME_LOGICAL_DRIVE_ENCRYPTION", (flags & 0x01) != 0, "ATTR_VALUE_LOGICAL_DRIVE_ENCRYPTION_ON",
             "ATTR_VALUE_LOGICAL_DRIVE_ENCRYPTION_OFF");
        static const char* const kNames[][3] = {
            {"ATTR_NAME_LOGICAL_DRIVE_ENCRYPTION_KEYWAIT", "ATTR_VALUE_LOGICAL_DRIVE_ENCRYPTION_KEYWAIT_TRUE",
             "ATTR_VALUE_LOGICAL_DRIVE_ENCRYPTION_KEYWAIT_FALSE"},
            {"ATTR_NAME_LOGICAL_DRIVE_ENCRYPTION_REKEY_WAIT", "ATTR_VALUE_LOGICAL_DRIVE_ENCRYPTION_REKEY_WAIT_TRUE",
             "ATTR_VALUE_LOGICAL_DRIVE_ENCRYPTION_REKEY_WAIT_FALSE"},
            {"ATTR_NAME_LOGICAL_DRIVE_ENCRYPTION_REKEY_RUNNING", "ATTR_VALUE_LOGICAL_DRIVE_ENCRYPTION_REKEY_RUNNING_TRUE",
             "ATTR_VALUE_LOGICAL_DRIVE_ENCRYPTION_REKEY_RUNNING_FALSE"},
            {"ATTR_NAME_LOGICAL_DRIVE_ENCRYPTION_ENCODE_WAITING",
             "ATTR_VALUE_LOGICAL_DRIVE_ENCRYPTION_ENCODE_WAITING_TRUE",
             "ATTR_VALUE_LOGICAL_DRIVE_ENCRYPTION_ENCODE_WAITING_FALSE"},
            {"ATTR_NAME_LOGICAL_DRIVE_ENCRYPTION_ENCODE_RUNNING",
             "ATTR_VALUE_LOGICAL_DRIVE_ENCRYPTION_ENCODE_RUNNING_TRUE",
             "ATTR_VALUE_LOGICAL_DRIVE_ENCRYPTION_ENCODE_RUNNING_FALSE"},
        };
        // Bit 0 was handled above, so bit n uses row n - 1. Flags of 0x09 mean encryption on (bit
        // 0) and, from bit 3 and row 2, rekey running; the other four rows publish FALSE.
        for (int bit = 1; bit <= 5; ++bit) {
            Flag(drive, kNames[bit - 1][0], (flags & (1u << bit)) != 0, kNames[bit - 1][1], kNames[bit - 1][2]);
        }
    }
    if (controller &&
        controller->HasPrivateAttributeValue("ATTR_NAME_MULTI_PATH_SUPPORTED", "ATTR_VALUE_MULTI_PATH_SUPPORTED_TRUE")) {
        Flag(drive, "ATTR_NAME_MULTI_DOMAIN_STATUS", (status.Byte(ZRN_LD_STATUS("bRedundantCablingFlags")) & 0x02) != 0,
             "ATTR_VALUE_MULTI_DOMAIN_STATUS_PATH_FAILURE", "ATTR_VALUE_MULTI_DOMAIN_STATUS_OK");
    }

    const std::uint64_t left = BlocksLeft(status);
    for (const char* name : kProgress) {
        drive.RemoveAttribute(name);
    }
    // Kept out of kProgress because the surface-analysis step publishes it too. Clearing it here
    // means this step has to run before that one, or the value just computed there would be lost.
    drive.RemoveAttribute("ATTR_NAME_PARITY_INITIALIZATION_PERCENTAGE_EXTENDED");

    double percent = 0.0;
    if (text == "ATTR_VALUE_STATUS_RECOVERING") {
        Common::shared_ptr<Core::Device> domain = FindStorageSystem(self);
        // The buffer's drive numbers are shifted to the device numbers used in the tree. With an
        // offset of 128 a raw 130 becomes device 2; where the SAS feature filter applies the
        // numbers are used as they are. Without a storage system the offset does not matter, since
        // the marking step then returns at once.
        const std::uint16_t offset = [&]() -> std::uint16_t {
            if (!domain) {
                return 128;
            }
            FilterSASControllerFeatures sas;
            return sas.Apply(domain).IsAvailable() ? 0 : 128;
        }();
        ReplacementDriveMapView replacements(drive, buffer);
        const std::uint64_t count = replacements.CountSetBits();
        const std::uint8_t rebuilding = status.Byte(ZRN_LD_STATUS("bBigDriveRebuilding"));
        const std::uint16_t extended = status.Word(ZRN_LD_STATUS("wExtendedDriveRebuilding"));
        // Three places can name the drive being rebuilt, tried in order: the byte field unless it
        // is 0xFF, then the word field unless it is 0xFFFF, then the per-drive percentages. The
        // first two name one drive, while the last can mark several.
        if (rebuilding != 0xFF) {
            MarkPhysicalDriveRebuilding(domain, static_cast<std::uint16_t>(rebuilding - offset));
        } else if (extended != 0xFFFF) {
            MarkPhysicalDriveRebuilding(domain, static_cast<std::uint16_t>(extended - offset));
        } else {
            DriveRebuildPercentageView percentages(drive, buffer);
            const std::uint64_t entries = percentages.GetCount();
            // The upper limit keeps the index within 16 bits, and the pointer test stops the loop
            // before a missing map is read.
            for (std::uint64_t i = 0; i < entries && i <= 0xFFFF && percentages.GetBits() != nullptr; ++i) {
                const unsigned char share = percentages.GetBits()[i];
                // Only a share strictly between 0 and 100 means a rebuild under way; 0 and 100 are
                // passed over.
                if (share >= 1 && share <= 99) {
                    MarkPhysicalDriveRebuilding(domain, static_cast<std::uint16_t>(i - offset));
                }
            }
        }
        Publish(drive, "ATTR_NAME_BLOCKS_LEFT_TO_REBUILD", Decimal(left));
        // A rebuild is measured against the blocks of one drive, unlike an expansion, which uses
        // the useable blocks of the whole logical drive.
        if (ProgressPercent(AttributeInt64(drive, "ATTR_NAME_BLOCKS_PER_DRIVE"), left, percent)) {
            Publish(drive, "ATTR_NAME_REBUILD_PERCENT_COMPLETE", DoubleToString(percent));
            double tolerance = 0.0;
            if (FaultTolerancePercent(AttributeUInt16(drive, "ATTR_NAME_DRIVES_FOR_FAULT_TOLERANCE"), count, percent,
                                      tolerance)) {
                Publish(drive, "ATTR_NAME_REBUILD_FAULT_TOLERANCE_PERCENT_COMPLETE", DoubleToString(tolerance));
            }
        }
    } else if (text == "ATTR_VALUE_STATUS_READY_FOR_RECOVERY") {
        // The rebuild has not begun, so the percentage is a fixed 0 and no size is needed.
        Publish(drive, "ATTR_NAME_BLOCKS_LEFT_TO_REBUILD", Decimal(left));
        Publish(drive, "ATTR_NAME_REBUILD_PERCENT_COMPLETE", DoubleToString(0.0));
    } else if (IsExpanding(text)) {
        Publish(drive, "ATTR_NAME_BLOCKS_LEFT_TO_EXPAND", Decimal(left));
        if (ProgressPercent(AttributeInt64(drive, "ATTR_NAME_USEABLE_BLOCKS"), left, percent)) {
            Publish(drive, "ATTR_NAME_EXPAND_PERCENT_COMPLETE", DoubleToString(percent));
        }
    } else if (text == "ATTR_VALUE_STATUS_QUEUED_FOR_EXPANSION") {
        Publish(drive, "ATTR_NAME_BLOCKS_LEFT_TO_EXPAND", Decimal(left));
        Publish(drive, "ATTR_NAME_EXPAND_PERCENT_COMPLETE", DoubleToString(0.0));
    } else if (text == "ATTR_VALUE_STATUS_RPI_IN_PROGRESS") {
        if (ProgressPercent(AttributeInt64(drive, "ATTR_NAME_BLOCKS_PER_DRIVE"), left, percent)) {
            // Parity initialization reuses the blocks-left counter but has its own attribute, so
            // no rebuild or expand value appears for it.
            Publish(drive, "ATTR_NAME_PARITY_INITIALIZATION_PERCENTAGE_EXTENDED", Core::AttributeValue(percent));
        }
    }

    // This attribute and the expand failure below exist only while true; removing them first makes
    // absence mean no.
    drive.RemoveAttribute("ATTR_NAME_MEDIA_EXCHANGE_READY");
    if (status.Byte(ZRN_LD_STATUS("bMediaExchanged")) != 0) {
        Publish(drive, "ATTR_NAME_MEDIA_EXCHANGE_READY", "ATTR_VALUE_MEDIA_EXCHANGE_READY_TRUE");
    }
    drive.RemoveAttribute("ATTR_NAME_EXPAND_FAILURE");
    if (status.Byte(ZRN_LD_STATUS("bExpandFailure")) != 0) {
        Publish(drive, "ATTR_NAME_EXPAND_FAILURE", "ATTR_VALUE_EXPAND_FAILURE_TRUE");
    }
}

// Finds the physical drive by type and device number under the storage system and overwrites its
// status. The index must already have the offset taken off. A null domain or a number that matches
// no drive is ignored without an error.
void ReadLogicalDriveInfo::MarkPhysicalDriveRebuilding(Common::shared_ptr<Core::Device> domain, std::uint16_t index)
{
    if (!domain) {
        return;
    }
    Core::DeviceFinder finder(domain);
    finder.AddAttribute(Core::AttributePair("ATTR_NAME_TYPE", Core::AttributeValue("ATTR_VALUE_TYPE_PHYSICAL_DRIVE")));
    finder.AddAttribute(Core::AttributePair("ATTR_NAME_DEVICE_NUMBER", Core::AttributeValue(Decimal(index))));
    Common::shared_ptr<Core::Device> drive = finder.Find(2);
    if (drive) {
        Publish(*drive, "ATTR_NAME_STATUS", "ATTR_VALUE_STATUS_REBUILDING");
    }
}

// One status byte feeds two independently gated groups: bits 0-5 need the experimental capability
// mask, bits 6 and 7 need predictive spare rebuild enabled on the storage system. Either group can
// appear without the other.
void ReadLogicalDriveInfo::ReadSpareStatus(Schema::LogicalDrive& drive,
                                           const Common::copy_ptr<_LOGICAL_DRIVE_STATUS>& buffer)
{
    const std::uint8_t spare = DriveAnswer(buffer).Byte(ZRN_LD_STATUS("bSpareStatus"));
    if (IsCapabilityMaskOn(CAPABILITY_MASK_EXPERIMENTAL)) {
        static const char* const kFlags[] = {"DESIGNATED", "REBUILDING", "SPARE_REBUILT", "ONLINE_SPARE_FAILED",
                                             "ACTIVATED", "AVAILABLE_FOR_ACTIVATION"};
        // The position in kFlags is the bit number, and both names are built from it. Bit 4 set
        // publishes ATTR_NAME_VOLUME_SPARE_STATUS_ACTIVATED with
        // ATTR_VALUE_VOLUME_SPARE_STATUS_ACTIVATED_TRUE, so reordering the table would mislabel
        // the bits.
        for (int bit = 0; bit < 6; ++bit) {
            const Common::string name = Common::string("ATTR_NAME_VOLUME_SPARE_STATUS_") + kFlags[bit];
            const Common::string value = Common::string("ATTR_VALUE_VOLUME_SPARE_STATUS_") + kFlags[bit] +
                                         ((spare & (1u << bit)) != 0 ? "_TRUE" : "_FALSE");
            Publish(drive, name.c_str(), value);
        }
    }
    Common::shared_ptr<Core::Device> domain = FindStorageSystem(drive.GetParent() ? drive.GetParent() : drive.GetSelf());
    if (domain &&
        domain->HasPrivateAttributeValue("ATTR_NAME_PREDICTIVE_SPARE_REBUILD", "ATTR_VALUE_PREDICTIVE_SPARE_REBUILD_ENABLED")) {
        Flag(drive, "ATTR_NAME_VOLUME_SPARE_STATUS_PREDICTIVE_REBUILD_ACTIVE", (spare & 0x40) != 0,
             "ATTR_VALUE_VOLUME_SPARE_STATUS_PREDICTIVE_REBUILD_ACTIVE_TRUE",
             "ATTR_VALUE_VOLUME_SPARE_STATUS_PREDICTIVE_REBUILD_ACTIVE_FALSE");
        Flag(drive, "ATTR_NAME_VOLUME_SPARE_STATUS_PREDICTIVE_REBUILD_COMPLETE", (spare & 0x80) != 0,
             "ATTR_VALUE_VOLUME_SPARE_STATUS_PREDICTIVE_REBUILD_COMPLETE_TRUE",
             "ATTR_VALUE_VOLUME_SPARE_STATUS_PREDICTIVE_REBUILD_COMPLETE_FALSE");
    }
}

// ---- The on-demand progress read ---------------------------------------------------------

ReadExpandRebuildInfo::ReadExpandRebuildInfo() : Core::DeviceOperation(0) {}

Common::string ReadExpandRebuildInfo::GetName() const
{
    return "OPERATION_READ_EXPAND_REBUILD_INFO";
}

std::int32_t ReadExpandRebuildInfo::GetKind() const
{
    return KIND_READ;
}

Common::shared_ptr<Core::Filter> ReadExpandRebuildInfo::pFilterImpl() const
{
    return Common::shared_ptr<Core::Filter>(new ReadExpandRebuildInfoFilter());
}

Core::OperationReturn ReadExpandRebuildInfo::Visit(Schema::LogicalDrive& drive)
{
    // Cleared before the command is sent, so a failure leaves the drive with no progress values
    // instead of outdated ones.
    for (const char* name : kProgress) {
        drive.RemoveAttribute(name);
    }
    LogicalDriveCommand<SenseLogicalDriveStatusTrait> command(Schema::LogicalDrive::GetDriveNumber(drive), 0);
    // Progress changes from one call to the next, so an answer cached earlier would be out of
    // date. This read goes around the cache and asks for its own answer not to be stored there.
    command.setBypassCache(true);
    command.setNoCacheUpdate(true);
    Core::OperationReturn result("ATTR_VALUE_STATUS_SUCCESS");
    // Sending and the published outcome are both checked before the buffer is touched; on failure
    // the result goes back as the send step left it, and the drive's status stays unchanged.
    if (!SendCommandAndPublishStatus(command, drive, &result) || !result.Succeeded()) {
        return result;
    }
    const DriveAnswer status(command.getBuffer());
    const Common::string text = LogicalDriveStatusText(*command.getBuffer().get());
    Publish(drive, "ATTR_NAME_STATUS", text);
    const std::uint64_t left = BlocksLeft(status);

    // Each attribute goes on the drive and into the result.
    auto both = [&](const char* name, const Common::string& value) {
        Publish(drive, name, value);
        Publish(result, name, value);
    };
    double percent = 0.0;
    if (text == "ATTR_VALUE_STATUS_RECOVERING") {
        // Both percentages need the drive size, so they are skipped together when it is zero; the
        // blocks left are published either way. With 1000 blocks per drive, 400 left, two
        // fault-tolerance drives and one being replaced, the rebuild is at 60 percent and fault
        // tolerance at 50 + 30 = 80.
        if (ProgressPercent(AttributeInt64(drive, "ATTR_NAME_BLOCKS_PER_DRIVE"), left, percent)) {
            ReplacementDriveMapView replacements(drive, command.getBuffer());
            double tolerance = 0.0;
            if (FaultTolerancePercent(AttributeUInt16(drive, "ATTR_NAME_DRIVES_FOR_FAULT_TOLERANCE"),
                                      replacements.CountSetBits(), percent, tolerance)) {
                both("ATTR_NAME_REBUILD_FAULT_TOLERANCE_PERCENT_COMPLETE", DoubleToString(tolerance));
            }
            both("ATTR_NAME_REBUILD_PERCENT_COMPLETE", DoubleToString(percent));
        }
        both("ATTR_NAME_BLOCKS_LEFT_TO_REBUILD", Decimal(left));
    } else if (text == "ATTR_VALUE_STATUS_READY_FOR_RECOVERY") {
        both("ATTR_NAME_REBUILD_PERCENT_COMPLETE", DoubleToString(0.0));
    } else if (IsExpanding(text)) {
        if (ProgressPercent(AttributeInt64(drive, "ATTR_NAME_USEABLE_BLOCKS"), left, percent)) {
            both("ATTR_NAME_EXPAND_PERCENT_COMPLETE", DoubleToString(percent));
        }
        both("ATTR_NAME_BLOCKS_LEFT_TO_EXPAND", Decimal(left));
    } else if (text == "ATTR_VALUE_STATUS_QUEUED_FOR_EXPANSION") {
        both("ATTR_NAME_EXPAND_PERCENT_COMPLETE", DoubleToString(0.0));
    }
    // A status outside these branches still counts as success: the drive has its new status and no
    // progress values.
    return result;
}

} // namespace Operations
