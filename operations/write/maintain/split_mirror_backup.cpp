/*
 * Splits the mirrors of an array so that the new half becomes a hidden, timestamped backup,
 * reusing the plain split of the base class. Visit takes one timestamp and hands over to the base
 * visit; the two overridden hooks then bend the split: FillSplitRequest forces the new drive
 * hidden, and FinishSplit marks and stamps its record on the controller. The filters decide
 * beforehand whether the array and its controller allow a split that can be rolled back.
 */
#include "operations/write/maintain/split_mirror_backup.h"

#include "command/bmic/controller_commands.h"
#include "command/bmic/traits.h"
#include "core/device/device_finder.h"
#include "operations/common/operation_helpers.h"
#include "operations/filters/controller_state_filters.h"
#include "operations/filters/logical_drive_filters.h"
#include "operations/filters/transformation_filters.h"
#include "operations/write/create/logical_drive_record.h"
#include "schema/command/command_sender.h"
#include "schema/drive/logical_drive_config.h"
#include "schema/filters/controller_filters.h"

using LogicalDriveRecord::Get;
using LogicalDriveRecord::Put;

// One controller that supports both rollback and mirror splitting is enough for the whole storage
// domain. Without a domain or a controller in it, the answer stays at "not yet discovered".
Core::FilterReturn FilterMirrorBackupAndRollbackSupported::pApplyImpl(Common::shared_ptr<Core::Device> device)
{
    Core::FilterReturn result;
    result.SetUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_CONTROLLER_NOT_YET_DISCOVERED");
    Common::shared_ptr<Core::Device> domain = device ? FindStorageSystem(device) : device;
    if (!domain) {
        return result;
    }
    Core::DeviceList controllers;
    Core::DeviceFinder finder(domain);
    finder.AddAttribute(Core::AttributePair("ATTR_NAME_TYPE", Core::AttributeValue("ATTR_VALUE_TYPE_ARRAY_CONTROLLER")));
    finder.FindAll(controllers, 2);
    if (controllers.empty()) {
        return result;
    }
    result.SetUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_JOIN_SPLIT_NOT_SUPPORTED");
    // The loop stops at the first controller that passes. When none does, the reason reported is
    // that of the last one looked at: with a first controller lacking rollback and a second
    // lacking split support, the caller sees the second one's reason.
    for (Core::DeviceList::iterator it = controllers.begin(); it != controllers.end() && !result.IsAvailable(); ++it) {
        if ((*it)->HasPrivateAttributeValue("ATTR_NAME_IS_ROLLBACK_SUPPORTED", "ATTR_VALUE_IS_ROLLBACK_SUPPORTED_TRUE")) {
            result = FilterSplitMirrorSupported().Apply(*it);
        } else {
            result.SetUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_ROLLBACK_NOT_SUPPORTED");
        }
    }
    return result;
}

namespace Operations {

Common::string WriteCreateSplitMirrorBackup::GetName() const
{
    return "OPERATION_WRITE_CREATE_SPLIT_MIRROR_BACKUP";
}

Common::shared_ptr<Core::Filter> WriteCreateSplitMirrorBackup::pFilterImpl() const
{
    // The filter keeps a plain, non-const pointer to this operation and does not own it, hence the
    // cast in this const method.
    return Common::shared_ptr<Core::Filter>(
        new WriteCreateSplitMirrorBackupFilter(const_cast<WriteCreateSplitMirrorBackup*>(this)));
}

// The drives to keep, and nothing else: the new half is always hidden.
Common::shared_ptr<Core::Capability> WriteCreateSplitMirrorBackup::GetCapability(Common::shared_ptr<Core::Device> device)
{
    Common::shared_ptr<Core::Capability> root(new Core::Capability());
    // The answer can be dropped: without a pairing the root already carries the reason.
    AddMirrorClasses(device, root);
    return root;
}

Core::OperationReturn WriteCreateSplitMirrorBackup::Visit(Schema::Array& array)
{
    // Must come before the base visit, because FinishSplit writes m_stamp into every backup of the
    // run.
    MakeBackupTimestamp(m_stamp);
    return WriteSplitArray::Visit(array);
}

void WriteCreateSplitMirrorBackup::FillSplitRequest(BMICDevice& face, LogicalDriveConfigPointer& record,
                                                    const PhysicalDriveMap& kept, std::uint16_t newNumber, bool)
{
    WriteSplitArray::FillSplitRequest(face, record, kept, newNumber, true);
}

// The new logical drive becomes the backup: its record sensed past the
// command cache, marked and stamped. Unlike a plain split, a backup that
// cannot be sensed or marked fails the run: left unmarked it would read as
// an ordinary volume.
void WriteCreateSplitMirrorBackup::FinishSplit(BMICDevice& face, Core::Device& controller, std::uint16_t newNumber, bool,
                                               Core::OperationReturn& result)
{
    // After a refused split the new drive's record is left alone and the earlier status is kept.
    if (!result.Succeeded()) {
        return;
    }
    SenseLogicalDriveCommand<SenseLogicalDriveConfigurationTrait> sense(newNumber);
    sense.setNoCacheStore(true);
    if (!SendCommandAndPublishStatus(sense, face, &result) || !result.Succeeded()) {
        return;
    }
    LogicalDriveConfigPointer record = sense.getBuffer();
    DriveAssignmentMapView drives(face, record);
    if (!drives.WriteTo(record)) {
        // A record that does not hold its drive map would go back half-changed.
        result = Core::OperationReturn("ATTR_VALUE_STATUS_FAILURE");
        return;
    }
    // Only the one bit is added, so the other properties survive: 0x01 becomes 0x03.
    Put(record, "bLogicalDriveProperty", Get(record, "bLogicalDriveProperty") | 0x02u);
    Put(record, "dwBackupTimestamp", m_stamp);
    StampLogicalDriveConfigVersion(face, controller, record);
    SetLogicalDriveCommand<SetLogicalDriveConfigurationTrait> set(newNumber, record);
    SendCommandAndPublishStatus(set, face, &result);
}

} // namespace Operations

// Each check runs only while the ones before it passed, so the first refusal keeps its reason. The
// lockout filter is a local handed over by pointer, and it lives until the content check has
// returned.
Core::FilterReturn WriteCreateSplitMirrorBackupFilter::pApplyImpl(Common::shared_ptr<Core::Device> device)
{
    Core::FilterReturn result = FilterIsDataLogicalDevice(false).Apply(device);
    if (result.IsAvailable()) {
        result = FilterIsNotCaching().Apply(device);
    }
    if (result.IsAvailable()) {
        result = FilterControllerStatus().Apply(device);
    }
    if (result.IsAvailable()) {
        result = FilterMirrorBackupAndRollbackSupported().Apply(device);
    }
    FilterEncryptionCheckControllerLockout lockout;
    return FilterSplitArrayContent(result, device, m_operation, &lockout);
}
