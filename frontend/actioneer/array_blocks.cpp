/*
 * Builds and removes arrays, and switches the array accelerator of a logical drive, through write
 * operations that a controller or an array offers. Control runs in a fixed order: check that the
 * device offers the operation, resolve the drives concerned, put their unique ids into the
 * operation, perform it, and re-read a device after a success. Refused selections and failed
 * writes go to the shared reporter under a message number, so the reason a step ended is found
 * there and not in the return value. createArray differs in handing back a device: the array it
 * has just made, or null.
 */
#include "frontend/actioneer/actioneer.h"

#include <string>
#include <vector>

#include "core/device/device_finder.h"
#include "core/operation/device_operation.h"
#include "frontend/actioneer/drive_count.h"
#include "frontend/capture/attribute_text.h"
#include "frontend/script/error_reporter.h"
#include "frontend/setup/drive_lookup.h"
#include "frontend/setup/operation_helpers.h"
#include "text/string_utils.h"

namespace {

const char* const CREATE_ARRAY_AND_RAID0 = "OPERATION_WRITE_CREATE_ARRAY_AND_RAID0";
const char* const CREATE_ARRAY = "OPERATION_WRITE_CREATE_ARRAY";
const char* const CREATE_CACHING_ARRAY = "OPERATION_WRITE_CREATE_CACHING_ARRAY";
const char* const DELETE_ARRAY = "OPERATION_WRITE_DELETE_ARRAY";
const char* const MANAGE_ARRAY_ACCELERATOR = "OPERATION_WRITE_MANAGE_ARRAY_ACCELERATOR";

Common::string common(const std::string& value)
{
    return Common::string(value.c_str());
}

// The result of getAttribute is dropped, so a caller that must tell a missing attribute from an
// empty one has to ask HasAttribute itself, as setArrayAccelerator does for the drive number.
std::string text(ActioneerDevice device, const char* name)
{
    std::string value;
    getAttribute(device, name, value);
    return value;
}

// A null device is passed over, so the result of GetParent can be handed in unchecked.
void reenumerate(ActioneerDevice device)
{
    if (device)
        device->Reenumerate(Core::Device::ReenumeratePredicate());
}

// ": " + the reason the device gives for refusing the operation + ".".
Common::string refusalDetail(ActioneerDevice device, const char* operation)
{
    return common(": " + std::string(ErrorReporter::reasonText(common(unavailableReasonValue(device, operation))).c_str()) +
                  ".");
}

std::string trimmed(const std::string& value)
{
    return trim(value);
}

// One ATTR_NAME_UNIQUE_ID per drive, in order; a drive without one adds none.
void addDrives(Core::DeviceOperation& operation, const std::vector<ActioneerDevice>& drives)
{
    for (const ActioneerDevice& drive : drives) {
        if (!drive || !drive->HasAttribute("ATTR_NAME_UNIQUE_ID"))
            continue;
        operation.AddArgument(Core::DeviceOperation::ACTION_ABSOLUTE_SET, "ATTR_NAME_UNIQUE_ID",
                              Core::AttributeValue(drive->GetAttributeString("ATTR_NAME_UNIQUE_ID")));
    }
}

} // namespace

// Only an operation that is not offered and a selection that raised messages return false. The
// other failures are reported and return true, so a caller learns of them from the reporter alone.
bool CActioneer::createArrayR0(ActioneerDevice controller, const std::string& drives, const std::string& driveType)
{
    if (!controller || !controller->HasOperation(CREATE_ARRAY_AND_RAID0)) {
        reporter->error(3105, refusalDetail(controller, CREATE_ARRAY_AND_RAID0));
        return false;
    }
    std::vector<std::string> messages;
    const std::vector<ActioneerDevice> selected =
        selectDrives(controller, drives, driveType, true, false, false, false, messages);
    // Tested before the selection messages are looked at, so blank drive text gives the single
    // error 3019 and not a list of selection errors.
    if (trimmed(drives).empty()) {
        reporter->error(3019, Common::string());
        return true;
    }
    // One message rejects the whole selection, even when other drives were found: an array is not
    // built from part of what was asked for. Each message becomes its own error.
    if (!messages.empty()) {
        for (const std::string& message : messages)
            reporter->error(3105, common(", Disk Selection Error: " + message));
        return false;
    }
    if (selected.empty()) {
        reporter->error(3105, ", no applicable physical disks found.");
        return true;
    }
    // addDrives takes the operation by reference, so a null one has to be caught before that call.
    Common::shared_ptr<Core::DeviceOperation> operation = controller->GetOperation(CREATE_ARRAY_AND_RAID0);
    if (!operation) {
        reporter->error(3105, Common::string());
        return true;
    }
    addDrives(*operation, selected);
    if (controller->PerformOperation(operation).Succeeded())
        reenumerate(controller);
    else
        reporter->error(3105, Common::string());
    return true;
}

// A null controller returns null without a report; each other null return has reported an error
// first. The optional spare count is only held back from the drives here: no spare is assigned by
// this method.
ActioneerDevice CActioneer::createArray(ActioneerDevice controller, bool caching, const std::string& drives,
                                        const std::string& driveType, const std::string& spares,
                                        const std::string& spareMode)
{
    if (!controller)
        return ActioneerDevice();
    const char* const name = caching ? CREATE_CACHING_ARRAY : CREATE_ARRAY;
    // The two kinds of array differ in number only when the operation is not offered. Later
    // failures of selection, write and lookup use 2829 for both.
    const int refusal = caching ? 2886 : 2829;
    // Has to come before HasOperation, so that the caching operation is looked for on the
    // controller as just re-read.
    if (caching)
        reenumerate(controller);
    if (!controller->HasOperation(name)) {
        reporter->error(refusal, refusalDetail(controller, name));
        return ActioneerDevice();
    }
    Common::shared_ptr<Core::DeviceOperation> operation = controller->GetOperation(name);

    std::vector<std::string> messages;
    std::vector<ActioneerDevice> selected =
        selectDrives(controller, drives, driveType, true, false, false, false, messages);
    if (trimmed(drives).empty()) {
        reporter->error(3019, Common::string());
        return ActioneerDevice();
    }
    if (!messages.empty()) {
        for (const std::string& message : messages)
            reporter->error(2829, common(", Disk Selection Error: " + message));
        return ActioneerDevice();
    }
    // With "*" the array would take each drive that selects, so a spare count has to be held back
    // first. With 6 drives selected and spares "2", the check 2 >= 6 fails and the selection is
    // repeated with the count "4".
    if (drives == "*") {
        if (spares == "*") {
            // Only a warning: the array is still built, from the full selection.
            reporter->warning(2833, ", cannot specify both drives and spares with wildcards.");
        } else if (isDriveCount(spares)) {
            const std::size_t spareCount = driveCountValue(spares);
            // Equality is refused too: 6 spares out of 6 drives would leave none for the array.
            if (spareCount >= selected.size()) {
                reporter->error(2833, Common::string());
                return ActioneerDevice();
            }
            // The largest drives of the block's own type go to the array; the
            // rest stay for the spare step. Re-selecting without the type
            // could build on drives of another interface.
            messages.clear();
            selected = selectDrives(controller, std::to_string(selected.size() - spareCount), driveType, true, false,
                                    false, false, messages);
        }
    }
    // Covers both the first selection and the one repeated with a smaller count.
    if (selected.empty()) {
        reporter->error(2829, ", no applicable physical disks found.");
        return ActioneerDevice();
    }
    addDrives(*operation, selected);
    if (!spareMode.empty())
        operation->AddArgument(Core::DeviceOperation::ACTION_ABSOLUTE_SET, "ATTR_NAME_SPARE_REBUILD_MODE",
                               Core::AttributeValue(common(spareMode)));
    const Core::OperationReturn result = controller->PerformOperation(operation);
    if (!result.Succeeded()) {
        reporter->error(2829, common(failureReasonClause(result)));
        return ActioneerDevice();
    }
    // The write returns no device, only the number of the new array. Type and number together pick
    // it out below the controller.
    Core::DeviceFinder finder(controller);
    finder.AddAttribute(Core::AttributePair("ATTR_NAME_TYPE", Core::AttributeValue("ATTR_VALUE_TYPE_ARRAY")));
    finder.AddAttribute(Core::AttributePair("ATTR_NAME_ARRAY_NUMBER",
                                            Core::AttributeValue(result.GetAttributeString("ATTR_NAME_ARRAY_NUMBER"))));
    ActioneerDevice array = finder.Find(2);
    if (!array) {
        // The write was accepted, yet the new array cannot be found: never
        // carry on as if the block had been applied.
        reporter->error(2829, Common::string());
        return ActioneerDevice();
    }
    reenumerate(array->GetParent());
    return array;
}

// Returns false without a report when the array is null or does not offer deletion; a failed write
// is reported as 3005.
bool CActioneer::deleteArray(ActioneerDevice array)
{
    if (!array || !array->HasOperation(DELETE_ARRAY))
        return false;
    // A missing operation is turned into a failure result, so it takes the same reporting path as
    // a write that was performed and failed.
    Common::shared_ptr<Core::DeviceOperation> operation = array->GetOperation(DELETE_ARRAY);
    const Core::OperationReturn result =
        operation ? array->PerformOperation(operation) : Core::OperationReturn("ATTR_VALUE_STATUS_FAILURE");
    if (result.Succeeded()) {
        reenumerate(array);
        return true;
    }
    reportFailedWrite(3005, ", Array: " + text(array, "ATTR_NAME_ARRAY_LABEL") + failedWriteDetail(result), result);
    return false;
}

// Empty means that no logical drive is found below the array. The outcome of the deletion is not
// passed on; deleteArray itself reports a failed write.
void CActioneer::deleteArrayIfEmpty(ActioneerDevice array)
{
    if (!array)
        return;
    Core::DeviceFinder finder(array);
    finder.AddAttribute(Core::AttributePair("ATTR_NAME_TYPE", Core::AttributeValue("ATTR_VALUE_TYPE_LOGICAL_DRIVE")));
    if (!finder.Find(2))
        deleteArray(array);
}

// A setting that cannot be applied here is a warning and returns true. False is kept for an
// unknown value, a missing operation and a failed write.
bool CActioneer::setArrayAccelerator(ActioneerDevice controller, ActioneerDevice logicalDrive,
                                     const std::string& value)
{
    const bool offered = controller && controller->HasOperation(MANAGE_ARRAY_ACCELERATOR);
    const bool ready = offered && logicalDrive && logicalDrive->HasOperation("OPERATION_READ_LOGICAL_DRIVE_INFO") &&
                       logicalDrive->HasAttribute("ATTR_NAME_DRIVE_NUMBER");
    if (!ready) {
        // Without the operation there is no accelerator to switch off, so a request to disable it
        // is already met and passes silently. A request to enable it goes on to warning 4006.
        if (!offered && value == "ATTR_VALUE_ARRAY_ACCELERATOR_DISABLED")
            return true;
        std::string number = text(logicalDrive, "ATTR_NAME_DRIVE_NUMBER");
        if (!logicalDrive || !logicalDrive->HasAttribute("ATTR_NAME_DRIVE_NUMBER"))
            number = "Unknown";
        reporter->warning(4006, common(", Logical Drive = " + number));
        return true;
    }
    // The value decides only the direction: enabling adds this drive's unique id and disabling
    // removes it. The change is relative and names one drive, so the ids of other drives need not
    // be sent.
    Core::DeviceOperation::EnAction action;
    if (value == "ATTR_VALUE_ARRAY_ACCELERATOR_ENABLED") {
        action = Core::DeviceOperation::ACTION_RELATIVE_ADD;
    } else if (value == "ATTR_VALUE_ARRAY_ACCELERATOR_DISABLED") {
        action = Core::DeviceOperation::ACTION_RELATIVE_REMOVE;
    } else {
        // Any other text, empty included, ends here before the operation is fetched, so nothing
        // has been written.
        reporter->error(3000, ", Invalid array accelerator argument.");
        return false;
    }
    Common::shared_ptr<Core::DeviceOperation> operation = controller->GetOperation(MANAGE_ARRAY_ACCELERATOR);
    if (!operation)
        return false;
    operation->AddArgument(action, "ATTR_NAME_UNIQUE_ID",
                           Core::AttributeValue(logicalDrive->GetAttributeString("ATTR_NAME_UNIQUE_ID")));
    const Core::OperationReturn result = controller->PerformOperation(operation);
    if (!result.Succeeded()) {
        // Reported: the drive exists, but not with the cache setting asked
        // for. Numbered as the script numbers it.
        reportFailedWrite(4006,
                          ", Logical Drive = " + plusOneText(text(logicalDrive, "ATTR_NAME_DRIVE_NUMBER")) +
                              operationFailureText(". ", "", "", result) + failedWriteDetail(result),
                          result);
        return false;
    }
    controller->Refresh();
    return true;
}
