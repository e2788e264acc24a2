/*
 * Changes one flag in a logical drive's configuration record by sensing the record, altering the
 * field and writing the whole record back. The filters decide whether an operation is offered for
 * a device, GetCapability shows the current and default value, and Visit checks the argument again
 * before it touches the controller. Visibility can also be set for a whole array: that visit runs
 * the single-drive visit for its logical drives in turn and does one bus rescan at the end. The
 * mix flag is set per drive and needs no rescan.
 */
#include "operations/write/create/volume_visibility.h"

#include "command/bmic/controller_commands.h"
#include "command/bmic/drive_map.h"
#include "command/bmic/traits.h"
#include "command/scsi/scsi_command.h"
#include "core/device/device_finder.h"
#include "operations/common/operation_helpers.h"
#include "operations/filters/controller_state_filters.h"
#include "operations/filters/logical_drive_filters.h"
#include "operations/write/controller/bus_rescan.h"
#include "operations/write/controller/capability_mask.h"
#include "operations/write/create/logical_drive_record.h"
#include "schema/command/command_sender.h"
#include "schema/drive/logical_drive_config.h"
#include "schema/filters/controller_filters.h"

namespace {

typedef Common::shared_ptr<Core::Device> DevicePtr;

const char* const kVisible = "ATTR_NAME_VOLUME_VISIBLE";
const char* const kVisibleTrue = "ATTR_VALUE_VOLUME_VISIBLE_TRUE";
const char* const kVisibleFalse = "ATTR_VALUE_VOLUME_VISIBLE_FALSE";
const char* const kMix = "ATTR_NAME_DRIVE_MIX";
const char* const kMixTrue = "ATTR_VALUE_DRIVE_MIX_TRUE";
const char* const kMixFalse = "ATTR_VALUE_DRIVE_MIX_FALSE";
// The bit of bBIOSDisableFlag that hides the volume; the other bits of that field are kept.
const std::uint64_t kHiddenBit = 0x02;

bool IsLogicalDrive(const DevicePtr& device)
{
    return device && device->HasAttributeValue("ATTR_NAME_TYPE", "ATTR_VALUE_TYPE_LOGICAL_DRIVE");
}

// The pointer is used unchecked, so callers must have a drive in hand.
bool Hidden(const DevicePtr& drive)
{
    return drive->HasAttributeValue("ATTR_NAME_IS_VOLUME_HIDDEN", "ATTR_VALUE_IS_VOLUME_HIDDEN_TRUE");
}

// The filter, the capability and the array visit all take their drives from here, so they judge,
// show and change the same set.
Core::DeviceList LogicalDrivesOf(const DevicePtr& array)
{
    Core::DeviceList found;
    Core::DeviceFinder finder(array);
    finder.AddAttribute(Core::AttributePair("ATTR_NAME_TYPE", Core::AttributeValue("ATTR_VALUE_TYPE_LOGICAL_DRIVE")));
    finder.FindAll(found, 2);
    return found;
}

// The shared part of both filters, then the logical drive's own state.
Core::FilterReturn DriveFilter(const DevicePtr& device)
{
    // Each filter runs only while the device is still available, so the reason reported is that of
    // the first one to refuse.
    Core::FilterReturn result = FilterIsDataLogicalDevice(false).Apply(device);
    if (result.IsAvailable()) {
        result = FilterIsNotCaching().Apply(device);
    }
    if (result.IsAvailable()) {
        result = FilterControllerStatus().Apply(device);
    }
    if (result.IsAvailable() && device->HasAttributeValue("ATTR_NAME_STATUS", "ATTR_VALUE_STATUS_FAILED")) {
        result.SetUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_LOGICAL_DRIVE_STATUS_NOT_OK");
    } else if (result.IsAvailable() && device->HasAttributeValue("ATTR_NAME_STATUS", "ATTR_VALUE_STATUS_RPI_IN_PROGRESS")) {
        result.SetUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_LOGICAL_DRIVE_STATUS_INITIALIZING");
    }
    return result;
}

// For a single logical drive the shared checks are enough. An array must also have logical drives,
// none of them failed or initializing, and all of them must be hidden or all visible, because one
// value is shown and set for the whole array.
class VolumeVisibilityFilter : public Core::Filter {
private:
    Core::FilterReturn pApplyImpl(Common::shared_ptr<Core::Device> device) override
    {
        Core::FilterReturn result = DriveFilter(device);
        if (!result.IsAvailable() || !device->HasAttributeValue("ATTR_NAME_TYPE", "ATTR_VALUE_TYPE_ARRAY")) {
            return result;
        }
        const Core::DeviceList drives = LogicalDrivesOf(device);
        std::size_t hidden = 0;
        // The first failed or initializing drive ends the search, and its reason takes precedence
        // over the checks on the array as a whole.
        for (Core::DeviceList::const_iterator it = drives.begin(); it != drives.end(); ++it) {
            if ((*it)->HasAttributeValue("ATTR_NAME_STATUS", "ATTR_VALUE_STATUS_FAILED")) {
                result.SetUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_LOGICAL_DRIVE_STATUS_NOT_OK");
                return result;
            }
            if ((*it)->HasAttributeValue("ATTR_NAME_STATUS", "ATTR_VALUE_STATUS_RPI_IN_PROGRESS")) {
                result.SetUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_ARRAY_HAS_INITIALIZING_LOGICAL_DRIVE");
                return result;
            }
            hidden += Hidden(*it) ? 1 : 0;
        }
        // The order matters: an empty array has hidden == 0 == size and would otherwise pass as
        // consistent. With 1 of 3 drives hidden the array is inconsistent. With the DRL mask on,
        // an array passes only if the OFFLINE mask is on too and all its drives are hidden: 3 of 3
        // passes, 0 of 3 is not applicable.
        if (drives.empty()) {
            result.SetUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_ARRAY_NOT_SAVED");
        } else if (hidden != 0 && hidden != drives.size()) {
            result.SetUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_VOLUME_VISIBILITY_NOT_CONSISTENT");
        } else if (IsCapabilityMaskOn(CAPABILITY_MASK_DRL) &&
                   !(IsCapabilityMaskOn(CAPABILITY_MASK_OFFLINE) && hidden == drives.size())) {
            result.SetUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_NOT_APPLICABLE");
        }
        return result;
    }
};

class VolumeMixFilter : public Core::Filter {
private:
    Core::FilterReturn pApplyImpl(Common::shared_ptr<Core::Device> device) override
    {
        // The mask is tested before the device, so without it the reason is NOT_SUPPORTED whatever
        // state the drive is in.
        if (!IsCapabilityMaskOn(CAPABILITY_MASK_EXPERIMENTAL)) {
            Core::FilterReturn result;
            result.SetUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_NOT_SUPPORTED");
            return result;
        }
        return DriveFilter(device);
    }
};

// Builds a class of two values in which the second takes the opposite of both flags, so exactly
// one value is the default and exactly one is current. For the mix flag on a mixed drive, TRUE is
// current while FALSE stays the default.
Common::shared_ptr<Core::Capability> TwoValues(const char* name, const char* first, bool firstDefault,
                                               bool firstCurrent, const char* second)
{
    Common::shared_ptr<Core::Capability> root(new Core::Capability());
    Common::shared_ptr<Core::Capability> values(new CapabilityClass(name, "ATTR_VALUE_INSTANCE_TYPE_STRING",
                                                                    "ATTR_VALUE_CARDINALITY_SINGLE",
                                                                    "ATTR_VALUE_ACTION_ABSOLUTE",
                                                                    "ATTR_VALUE_INSTANCE_RANGE_CLOSED"));
    values->AddChild(Common::shared_ptr<Core::Capability>(
        new CapabilityInstance(Core::AttributeValue(first), firstDefault, firstCurrent)));
    values->AddChild(Common::shared_ptr<Core::Capability>(
        new CapabilityInstance(Core::AttributeValue(second), !firstDefault, !firstCurrent)));
    root->AddChild(values);
    return root;
}

// Reads the drive's record; null after a failed sense (its failure published).
LogicalDriveConfigPointer SenseRecord(Schema::LogicalDrive& drive, Core::OperationReturn& result)
{
    // Callers tell failure by the null record and return the result as it stands, so the failed
    // status has to be in it already.
    SenseLogicalDriveCommand<SenseLogicalDriveConfigurationTrait> sense(Schema::LogicalDrive::GetDriveNumber(drive));
    if (!SendCommandAndPublishStatus(sense, drive, &result) || !result.Succeeded()) {
        return LogicalDriveConfigPointer();
    }
    return sense.getBuffer();
}

} // namespace

namespace Operations {

WriteSetVolumeVisibility::WriteSetVolumeVisibility() : Core::DeviceOperation(7), m_calledFromArrayVisit(false) {}

Common::string WriteSetVolumeVisibility::GetName() const
{
    return "OPERATION_WRITE_SET_VOLUME_VISIBILITY";
}

std::int32_t WriteSetVolumeVisibility::GetKind() const
{
    return KIND_WRITE;
}

Common::shared_ptr<Core::Filter> WriteSetVolumeVisibility::pFilterImpl() const
{
    return Common::shared_ptr<Core::Filter>(new VolumeVisibilityFilter());
}

Common::shared_ptr<Core::Capability> WriteSetVolumeVisibility::GetCapability(Common::shared_ptr<Core::Device> device)
{
    DevicePtr drive = device;
    // An array is shown with the state of its first logical drive. That stands for the others
    // because the filter refuses arrays with a mixture.
    if (device && !IsLogicalDrive(device)) {
        const Core::DeviceList drives = LogicalDrivesOf(device);
        drive = drives.empty() ? DevicePtr() : *drives.begin();
    }
    // Without a drive to read, the array shows its drives visible.
    const bool hidden = drive && Hidden(drive);
    return TwoValues(kVisible, kVisibleTrue, true, !hidden, kVisibleFalse);
}

Core::OperationReturn WriteSetVolumeVisibility::Visit(Schema::LogicalDrive& drive)
{
    Core::OperationReturn result("ATTR_VALUE_STATUS_SUCCESS");
    if (!HasArgument(kVisible)) {
        PublishArgumentStatus("ATTR_VALUE_STATUS_ARGUMENT_MISSING", kVisible, &result);
        return result;
    }
    // Two tests are needed because a value that is neither name would otherwise be taken for a
    // request to hide.
    const bool show = HasArgumentValue(kVisible, kVisibleTrue);
    if (!show && !HasArgumentValue(kVisible, kVisibleFalse)) {
        PublishArgumentStatus("ATTR_VALUE_STATUS_ARGUMENT_INVALID", kVisible, &result);
        return result;
    }
    DevicePtr controller = FindArrayController(drive.GetSelf());
    // The controller is needed as a BMIC device to interpret and stamp the record, so without one
    // the visit fails before anything is read.
    BMICDevice* bmic = controller ? dynamic_cast<BMICDevice*>(controller.get()) : nullptr;
    if (bmic == nullptr) {
        result = Core::OperationReturn("ATTR_VALUE_STATUS_FAILURE");
        return result;
    }
    LogicalDriveConfigPointer record = SenseRecord(drive, result);
    if (record.get() == nullptr) {
        return result;
    }
    // The drive map is written back as it was read, with no change. It serves as a test that the
    // record is laid out as the view expects.
    DriveAssignmentMapView drives(*bmic, record);
    const unsigned char* flag = LogicalDriveRecord::At(record, "bBIOSDisableFlag", 1);
    if (flag == nullptr || !drives.WriteTo(record)) {
        // The record does not hold its fields where they belong: writing it
        // back would change more than the flag.
        result = Core::OperationReturn("ATTR_VALUE_STATUS_FAILURE");
        return result;
    }
    const std::uint64_t bios = LogicalDriveRecord::Get(record, "bBIOSDisableFlag");
    // Only the hidden bit moves: hiding turns 0x05 into 0x07, and showing turns 0x07 back into
    // 0x05.
    LogicalDriveRecord::Put(record, "bBIOSDisableFlag", show ? (bios & ~kHiddenBit) : (bios | kHiddenBit));
    // The stamp goes into the record, so it has to come before the set command is built from it.
    StampLogicalDriveConfigVersion(*bmic, *controller, record);
    SetLogicalDriveCommand<SetLogicalDriveConfigurationTrait> set(Schema::LogicalDrive::GetDriveNumber(drive), record);
    if (!SendCommandAndPublishStatus(set, drive, &result) || !result.Succeeded()) {
        return result;
    }
    // A rescan follows only a successful write. A controller that is no SCSI device merely goes
    // without it; the flag is already stored, so the result stays a success.
    SCSIDevice* scsi = dynamic_cast<SCSIDevice*>(controller.get());
    if (!m_calledFromArrayVisit && IsBusRescanEnabled() && scsi != nullptr) {
        scsi->rescan();
    }
    return result;
}

Core::OperationReturn WriteSetVolumeVisibility::Visit(Schema::Array& array)
{
    Core::OperationReturn result("ATTR_VALUE_STATUS_SUCCESS");
    if (!HasArgument(kVisible)) {
        PublishArgumentStatus("ATTR_VALUE_STATUS_ARGUMENT_MISSING", kVisible, &result);
        return result;
    }
    // A value the drives would each refuse is refused here, before any drive.
    if (!HasArgumentValue(kVisible, kVisibleTrue) && !HasArgumentValue(kVisible, kVisibleFalse)) {
        PublishArgumentStatus("ATTR_VALUE_STATUS_ARGUMENT_INVALID", kVisible, &result);
        return result;
    }
    // Must be set before the loop, or each drive's visit would start a rescan of its own.
    m_calledFromArrayVisit = true;
    const Core::DeviceList drives = LogicalDrivesOf(array.GetSelf());
    // Drives already changed when a later one fails keep their new setting; nothing is rolled
    // back.
    for (Core::DeviceList::const_iterator it = drives.begin(); it != drives.end() && result.Succeeded(); ++it) {
        Schema::LogicalDrive* drive = dynamic_cast<Schema::LogicalDrive*>(it->get());
        if (drive != nullptr) {
            // The first drive that fails answers for the array.
            result = Visit(*drive);
        }
    }
    DevicePtr controller = FindArrayController(array.GetSelf());
    SCSIDevice* scsi = controller ? dynamic_cast<SCSIDevice*>(controller.get()) : nullptr;
    // Runs after a failure as well, so that drives changed before it are still picked up by the
    // rescan.
    if (IsBusRescanEnabled() && scsi != nullptr) {
        scsi->rescan();
    }
    return result;
}

WriteSetVolumeMixFlag::WriteSetVolumeMixFlag() : Core::DeviceOperation(7) {}

Common::string WriteSetVolumeMixFlag::GetName() const
{
    return "OPERATION_WRITE_SET_VOLUME_MIX_FLAG";
}

std::int32_t WriteSetVolumeMixFlag::GetKind() const
{
    return KIND_WRITE;
}

Common::shared_ptr<Core::Filter> WriteSetVolumeMixFlag::pFilterImpl() const
{
    return Common::shared_ptr<Core::Filter>(new VolumeMixFilter());
}

Common::shared_ptr<Core::Capability> WriteSetVolumeMixFlag::GetCapability(Common::shared_ptr<Core::Device> device)
{
    // A missing device, or one without the attribute, is shown as not mixed.
    const bool mixed = device && device->HasAttributeValue(kMix, kMixTrue);
    return TwoValues(kMix, kMixTrue, false, mixed, kMixFalse);
}

Core::OperationReturn WriteSetVolumeMixFlag::Visit(Schema::LogicalDrive& drive)
{
    Core::OperationReturn result("ATTR_VALUE_STATUS_SUCCESS");
    if (!HasArgument(kMix)) {
        PublishArgumentStatus("ATTR_VALUE_STATUS_ARGUMENT_MISSING", kMix, &result);
        return result;
    }
    const bool mix = HasArgumentValue(kMix, kMixTrue);
    // Another value would write the record back unchanged and say it was done.
    if (!mix && !HasArgumentValue(kMix, kMixFalse)) {
        PublishArgumentStatus("ATTR_VALUE_STATUS_ARGUMENT_INVALID", kMix, &result);
        return result;
    }
    LogicalDriveConfigPointer record = SenseRecord(drive, result);
    if (record.get() == nullptr) {
        return result;
    }
    // Put skips a field that lies outside the record without saying so. Without this test the
    // unchanged record would be written and reported as done.
    if (LogicalDriveRecord::At(record, "bDriveTypeMixFlag", 1) == nullptr) {
        result = Core::OperationReturn("ATTR_VALUE_STATUS_FAILURE");
        return result;
    }
    // The whole field is replaced by 1 or 0, unlike the visibility flag, which shares its field
    // with other bits.
    LogicalDriveRecord::Put(record, "bDriveTypeMixFlag", mix ? 1 : 0);
    SetLogicalDriveCommand<SetLogicalDriveConfigurationTrait> set(Schema::LogicalDrive::GetDriveNumber(drive), record);
    // The return value is not needed, as the command's outcome is published into the result that
    // is returned.
    SendCommandAndPublishStatus(set, drive, &result);
    return result;
}

} // namespace Operations
