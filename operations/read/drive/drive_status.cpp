// The one status of a drive, and the erase state of a drive being erased.

#include "command/bmic/controller_commands.h"
#include "command/bmic/drive_map.h"
#include "common/any.h"
#include "operations/read/drive/drive_read_passes.h"
#include "schema/controller/array_controller.h"
#include "schema/drive/physical_drive.h"

namespace Operations {

namespace {

const char* const kStatus = "ATTR_NAME_STATUS";

// The drive's word of the erase-progress answer. The controller reports the
// per-drive array only beyond 128 drives, and a drive number past the array
// has no word: both read as no word at all.
bool EraseWord(Schema::PhysicalDrive& drive, const Common::copy_ptr<_ERASE_STATE>& answer, std::uint16_t& word)
{
    // The view pairs the raw answer with this drive, and its bit pointer and count decide whether
    // a word can be read at all. The count is in drives, not bytes, so the device number is
    // compared with it directly.
    const PhysicalDriveEraseStateView view(drive, answer);
    const std::uint64_t number = drive.GetDeviceNumber();
    if (view.GetBits() == nullptr || number >= view.GetCount()) {
        return false;
    }
    // Each drive takes two bytes, low byte first. Drive 5 reads bytes 10 and 11, and the bytes
    // 0x22 and 0x32 there make the word 0x3222.
    const unsigned char* bytes = view.GetBits() + 2 * number;
    word = static_cast<std::uint16_t>(bytes[0] | (bytes[1] << 8));
    return true;
}

void ReadEraseStatus(Schema::PhysicalDrive& drive, Core::AttributeSubscriber& out)
{
    SenseControllerCommand<SenseDriveEraseProgressTrait> command;
    std::uint16_t word = 0;
    // The buffer is decoded only after the command has succeeded, because the test stops at the
    // first failure. Without a word the drive still gets a status, but no erase status, pattern or
    // percentage.
    if (!command.execute(drive) || !EraseWord(drive, command.getBuffer(), word)) {
        PublishValue(out, kStatus, "ATTR_VALUE_STATUS_ERASE_IN_PROGRESS");
        return;
    }
    // The low three bits hold the state. States 0, 2, 6 and 7 have no case below and keep the two
    // defaults, in progress and erasing.
    const unsigned int state = word & 0x7u;
    const char* status = "ATTR_VALUE_STATUS_ERASE_IN_PROGRESS";
    const char* erase = "ATTR_VALUE_ERASE_STATUS_ERASING";
    switch (state) {
    case 1:
        status = "ATTR_VALUE_STATUS_QUEUED_FOR_ERASE";
        erase = "ATTR_VALUE_ERASE_STATUS_QUEUED_FOR_ERASE";
        break;
    case 3:
        status = "ATTR_VALUE_STATUS_ERASE_COMPLETED";
        erase = "ATTR_VALUE_ERASE_STATUS_COMPLETED";
        break;
    case 4:
        status = "ATTR_VALUE_STATUS_ERASE_FAILED";
        erase = "ATTR_VALUE_ERASE_STATUS_FAILED";
        break;
    case 5:
        status = "ATTR_VALUE_STATUS_ERASE_ABORTED";
        erase = "ATTR_VALUE_ERASE_STATUS_ABORTED";
        break;
    default:
        break;
    }
    PublishValue(out, kStatus, status);
    PublishValue(out, "ATTR_NAME_ERASE_STATUS", erase);
    // Only states 1 and 2 carry a pattern and a percentage. The word 0x3222 has state 2, pattern
    // index 1, which is ATTR_VALUE_ERASE_PATTERN_2, and 0x32, which is 50 percent.
    if (state == 1 || state == 2) {
        // The index is three bits wide, so the table must keep eight entries. Indexes 4 to 7
        // repeat the value of index 1.
        static const char* const patterns[] = {
            "ATTR_VALUE_ERASE_PATTERN_1", "ATTR_VALUE_ERASE_PATTERN_2", "ATTR_VALUE_ERASE_PATTERN_3",
            "ATTR_VALUE_ERASE_PATTERN_4", "ATTR_VALUE_ERASE_PATTERN_2", "ATTR_VALUE_ERASE_PATTERN_2",
            "ATTR_VALUE_ERASE_PATTERN_2", "ATTR_VALUE_ERASE_PATTERN_2",
        };
        PublishValue(out, "ATTR_NAME_ERASE_PATTERN", patterns[(word >> 5) & 0x7u]);
        const unsigned char percent = static_cast<unsigned char>((word >> 8) & 0x7Fu);
        PublishValue(out, "ATTR_NAME_ERASE_PERCENT_COMPLETE", Core::AttributeValue(percent));
    }
}

} // namespace

// The tests run in order of precedence and the first match decides, so each path publishes one
// status. Moving a branch changes what a drive with several conditions reports.
void ReadDriveStatus(Schema::PhysicalDrive& drive, Core::AttributeSubscriber& out, const DriveReadContext& context,
                     const DriveAnswer& answer, std::uint64_t size)
{
    const bool usable = (answer.Byte(ZRN_DRIVE_FIELD("bDeviceFlags")) & 0x01) != 0;
    if (!context.identified || !usable) {
        PublishValue(out, kStatus,
                     answer.Byte(ZRN_DRIVE_FIELD("bLastFailureReason")) == 55 ? "ATTR_VALUE_STATUS_FAILED_DUE_TO_PSA"
                                                                         : "ATTR_VALUE_STATUS_FAILED");
        return;
    }
    const std::uint16_t extra = answer.Word(ZRN_DRIVE_FIELD("wExtraDeviceFlags"));
    const std::uint8_t kvt = answer.Byte(ZRN_DRIVE_FIELD("bKVTSupport"));
    const std::uint8_t more = answer.Byte(ZRN_DRIVE_FIELD("bMoreDeviceFlags"));
    // Both bits must be set. ReadWearGauge reads 0x400 alone as support for the wear gauge, so a
    // value of 0x400 has to fall through to the later tests.
    if ((extra & 0x600) == 0x600) {
        PublishValue(out, kStatus, "ATTR_VALUE_STATUS_PREDICTIVE_FAILURE");
    } else if (kvt != 0) {
        PublishValue(out, kStatus, "ATTR_VALUE_STATUS_NOT_SUPPORTED");
        PublishValue(out, "ATTR_NAME_KVT_SUPPORT", KvtSupportValue(kvt));
    } else if (drive.HasPrivateAttributeValue("ATTR_NAME_TRANSIENT_DATA_DRIVE", "ATTR_VALUE_TRANSIENT_DATA_DRIVE_TRUE")) {
        PublishValue(out, kStatus, "ATTR_VALUE_STATUS_TRANSIENT_DATA_DRIVE");
    } else if ((extra & 0x10) != 0) {
        // The whole status is left to ReadEraseStatus, which publishes one even when its own
        // command fails.
        ReadEraseStatus(drive, out);
    } else if ((more & 0x05) == 0x05 && (more & 0x0A) != 0) {
        // This needs bits 0x01 and 0x04 together and at least one of 0x02 and 0x08. The value 0x07
        // qualifies, while 0x05 and 0x0E do not.
        PublishValue(out, kStatus, "ATTR_VALUE_STATUS_PREDICTIVE_FAILURE");
    } else if (size != 0) {
        // The size is the block count the caller settled on, so zero is reported as not valid only
        // when no earlier condition applied.
        PublishValue(out, kStatus, "ATTR_VALUE_STATUS_OK");
    } else {
        PublishValue(out, kStatus, "ATTR_VALUE_STATUS_SIZE_NOT_VALID");
    }
}

} // namespace Operations
