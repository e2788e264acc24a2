/*
 * Stops an erase on a logical or a physical drive. The filter puts the device through a chain of
 * checks, on the kind of drive, the controller's state and then the erase itself, and the first
 * check that refuses supplies the reason. Both visits then leave the work to ClearDriveEraseState,
 * starting from a success status.
 */
#include "operations/write/maintain/stop_drive_erase.h"

#include "core/device/device_association.h"
#include "operations/filters/controller_state_filters.h"
#include "operations/filters/logical_drive_filters.h"
#include "operations/write/maintain/drive_erase.h"
#include "schema/filters/controller_filters.h"

namespace Operations {

namespace {

typedef Common::shared_ptr<Core::Device> DevicePtr;

const char* const kEraseStatus = "ATTR_NAME_ERASE_STATUS";
const char* const kPattern = "ATTR_NAME_ERASE_PATTERN";

// True for an array that holds split-mirror backups, whether or not it is of the orphan type.
bool IsBackupArray(const DevicePtr& device)
{
    return device->HasAttributeValue("ATTR_NAME_TYPE", "ATTR_VALUE_TYPE_ARRAY") &&
           (device->HasAttributeValue("ATTR_NAME_ARRAY_TYPE", "ATTR_VALUE_ARRAY_TYPE_SPLIT_MIRROR_SET_BACKUP") ||
            device->HasAttributeValue("ATTR_NAME_ARRAY_TYPE", "ATTR_VALUE_ARRAY_TYPE_SPLIT_MIRROR_SET_BACKUP_ORPHAN"));
}

// Applies the filter only while the answer is still available, so a later check cannot overwrite
// an earlier reason. The rvalue reference lets callers pass a filter built on the spot.
void Take(Core::FilterReturn& answer, Core::Filter&& filter, const DevicePtr& device)
{
    if (answer.IsAvailable()) {
        answer = filter.Apply(device);
    }
}

// Admits a drive whose erase is present, not completed and, on a physical drive, of a pattern that
// can be stopped. The erase is looked at last, so a controller in the wrong state is reported
// ahead of an erase that is not running.
class WriteStopDriveEraseFilter : public Core::Filter {
    Core::FilterReturn pApplyImpl(DevicePtr device) override
    {
        Core::FilterReturn answer;
        if (!device) {
            return answer;
        }
        const bool physical = device->HasAttributeValue("ATTR_NAME_TYPE", "ATTR_VALUE_TYPE_PHYSICAL_DRIVE");
        if (device->HasAttributeValue("ATTR_NAME_TYPE", "ATTR_VALUE_TYPE_LOGICAL_DRIVE")) {
            Take(answer, FilterIsNotBackupLogicalDevice(), device);
        }
        // A physical drive can be a data drive of several arrays. One backup array among them is
        // enough to refuse, and the loop ends there.
        if (physical && device->HasAssociation("ASSOCIATION_DATA_DRIVE")) {
            Common::shared_ptr<Core::DeviceAssociation> arrays = device->GetAssociation("ASSOCIATION_DATA_DRIVE");
            for (Core::DeviceList::iterator it = arrays->DevicesBegin(); it != arrays->DevicesEnd() && answer.IsAvailable();
                 ++it) {
                if (IsBackupArray(*it)) {
                    answer.SetUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_UNSUPPORTED_FOR_THIS_DRIVE_TYPE");
                }
            }
        }
        if (answer.IsAvailable() && device->HasAttributeValue("ATTR_NAME_LOCATION", "ATTR_VALUE_LOCATION_REMOTE")) {
            answer.SetUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_NOT_APPLICABLE");
        }
        Take(answer, FilterControllerStatus(), device);
        Take(answer, FilterIsVirtualStateCacheEmpty(), device);
        if (!answer.IsAvailable()) {
            return answer;
        }
        // A missing status attribute means that no erase is known for the drive. Any status other
        // than completed goes on to the pattern check, which covers a queued erase as well as a
        // running one.
        if (!device->HasAttribute(kEraseStatus)) {
            answer.SetUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_DRIVE_ERASE_NOT_RUNNING");
        } else if (device->HasAttributeValue(kEraseStatus, "ATTR_VALUE_ERASE_STATUS_COMPLETED")) {
            // The pattern matters on physical drives only: a logical drive reporting one of these
            // three is still accepted.
            answer.SetUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_DRIVE_ERASE_COMPLETED");
        } else if (physical && (device->HasAttributeValue(kPattern, "ATTR_VALUE_ERASE_PATTERN_CRYPTO_SCRAMBLE") ||
                                device->HasAttributeValue(kPattern, "ATTR_VALUE_ERASE_PATTERN_BLOCK_ERASE") ||
                                device->HasAttributeValue(kPattern, "ATTR_VALUE_ERASE_PATTERN_OVERWRITE"))) {
            answer.SetUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_DRIVE_ERASE_CANNOT_BE_STOPPED");
        }
        return answer;
    }
};

} // namespace

WriteStopDriveErase::WriteStopDriveErase() : Core::DeviceOperation(7) {}

Common::string WriteStopDriveErase::GetName() const
{
    return "OPERATION_WRITE_STOP_DRIVE_ERASE";
}

std::int32_t WriteStopDriveErase::GetKind() const
{
    return KIND_WRITE;
}

// The filter holds no state and needs no link back to the operation, so a new one is made on each
// call.
Common::shared_ptr<Core::Filter> WriteStopDriveErase::pFilterImpl() const
{
    return Common::shared_ptr<Core::Filter>(new WriteStopDriveEraseFilter());
}

// No check of the erase state is repeated here; the visit relies on the filter for that.
Core::OperationReturn WriteStopDriveErase::Visit(Schema::LogicalDrive& drive)
{
    return ClearDriveEraseState(Core::OperationReturn("ATTR_VALUE_STATUS_SUCCESS"), drive, drive);
}

Core::OperationReturn WriteStopDriveErase::Visit(Schema::PhysicalDrive& drive)
{
    return ClearDriveEraseState(Core::OperationReturn("ATTR_VALUE_STATUS_SUCCESS"), drive, drive);
}

} // namespace Operations
