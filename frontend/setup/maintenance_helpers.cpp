/*
 * Runs array and logical-drive writes for a script and turns what goes wrong into reporter
 * entries. The public functions share one path: offered looks the named operation up on the
 * device, addArgument fills it in, PerformOperation runs it, and the result decides the message.
 * Acceleration problems are warnings and the answer stays true; the other functions report an
 * error and answer false. joinArray also depends on the offline flag in scriptingGlobals, which
 * createRoot must have stored beforehand.
 */
#include "frontend/setup/maintenance_helpers.h"

#include <cstdint>

#include "core/operation/capability.h"
#include "frontend/script/error_reporter.h"
#include "frontend/script/keyword_table.h"
#include "frontend/setup/drive_lookup.h"
#include "frontend/setup/library_setup.h"
#include "frontend/setup/number_text.h"
#include "frontend/setup/operation_helpers.h"

namespace {

const char* const ACTION_SPLIT_WITH_BACKUP = "SPLITWITHBACKUP";
const char* const CREATE_SPLIT_MIRROR = "OPERATION_WRITE_CREATE_SPLIT_MIRROR_BACKUP";
const char* const MANAGE_SPLIT_MIRROR = "OPERATION_WRITE_MANAGE_SPLIT_MIRROR_BACKUP";
const char* const MANAGE_ACCELERATION = "OPERATION_WRITE_MANAGE_LOGICAL_DRIVE_ACCELERATION";
const char* const JOIN_ARRAY = "OPERATION_WRITE_JOIN_ARRAY";
const char* const SPLIT_ARRAY = "OPERATION_WRITE_SPLIT_ARRAY";
const char* const REORDER_LOGICAL_DRIVE = "OPERATION_WRITE_REORDER_LOGICAL_DRIVE";
const char* const MODE_INDEPENDENT = "ATTR_VALUE_ACCELERATION_MODE_INDEPENDENT";

// Goes through a C string, so text after an embedded NUL is lost; standard carries the length
// across instead.
Common::string common(const std::string& text)
{
    return Common::string(text.c_str());
}

std::string standard(const Common::string& text)
{
    return std::string(text.c_str(), text.length());
}

// The operation when the device offers it; empty otherwise.
Common::shared_ptr<Core::DeviceOperation> offered(Common::shared_ptr<Core::Device> device, const char* name)
{
    // A null device counts as not offering the operation. Callers therefore test one pointer, and
    // a non-empty answer also proves that the device can be dereferenced.
    if (!device || !device->HasOperation(name)) {
        return Common::shared_ptr<Core::DeviceOperation>();
    }
    return device->GetOperation(name);
}

void addArgument(Core::DeviceOperation& operation, const char* name, const std::string& value)
{
    operation.AddArgument(Core::DeviceOperation::ACTION_ABSOLUTE_SET, name, Core::AttributeValue(common(value)));
}

// One argument per instance the operation's own capability marks as a
// default, class by class in child order.
void addDefaultInstances(Common::shared_ptr<Core::Device> device, Core::DeviceOperation& operation)
{
    // The defaults come from the operation's capability tree for this device. Without a tree no
    // argument is added, and the caller performs the operation as it stands.
    Common::shared_ptr<Core::Capability> root = operation.GetCapability(device);
    if (!root) {
        return;
    }
    for (Core::CapabilityList::iterator it = root->ChildrenBegin(); it != root->ChildrenEnd(); ++it) {
        if (!*it) {
            continue;
        }
        // Searching class by class keeps the arguments in class order. A class with two default
        // instances adds two arguments, one without defaults adds none.
        Core::CapabilityFinder finder(*it);
        finder.AddAttribute(
            Core::AttributePair("ATTR_NAME_DEFAULT_VALUE", Core::AttributeValue("ATTR_VALUE_DEFAULT_VALUE_TRUE")));
        Core::CapabilityList defaults;
        finder.FindAll(defaults);
        for (Core::CapabilityList::iterator d = defaults.begin(); d != defaults.end(); ++d) {
            if (*d) {
                addArgument(operation, "ATTR_NAME_UNIQUE_ID", standard((*d)->GetAttributeString("ATTR_NAME_UNIQUE_ID")));
            }
        }
    }
}

bool accelerate(Common::shared_ptr<Core::Device> array, const std::string& mode, bool quietWhenIndependent,
                ErrorReporter& reporter)
{
    Common::shared_ptr<Core::DeviceOperation> operation = offered(array, MANAGE_ACCELERATION);
    if (!operation) {
        // The missing operation goes unmentioned only when both conditions hold. Independent mode
        // through setAcceleration returns true silently, while the same mode through
        // setAccelerationFromCommand gives warning 3100.
        if (!(quietWhenIndependent && mode == MODE_INDEPENDENT)) {
            reporter.warning(3100, common(operationUnavailableText(":", ".", "", array, MANAGE_ACCELERATION)));
        }
        return true;
    }
    addArgument(*operation, "ATTR_NAME_ACCELERATION_MODE", mode);
    const Core::OperationReturn result = array->PerformOperation(operation);
    // The answer is true even here, so the caller learns of a failed write from warning 3101
    // alone.
    if (!result.Succeeded()) {
        reporter.warning(3101, common(operationFailureText(":", ".", "", result)));
    }
    return true;
}

} // namespace

bool manageSplitMirrorBackup(Common::shared_ptr<Core::Device> array, const std::string& action,
                             ErrorReporter& reporter)
{
    // The match is exact and case-sensitive. Other text is not checked here: it becomes the value
    // of the split-mirror action argument, and a bad one shows up as a failed write.
    const bool create = action == ACTION_SPLIT_WITH_BACKUP;
    const char* const name = create ? CREATE_SPLIT_MIRROR : MANAGE_SPLIT_MIRROR;
    Common::shared_ptr<Core::DeviceOperation> operation = offered(array, name);
    if (!operation) {
        // The fallback is empty, so when the device does not list the operation as unavailable,
        // error 3038 carries no detail.
        reporter.error(3038, common(create ? operationUnavailableText("", "", "", array, name)
                                           : operationUnavailableText(":", ",", "", array, name)));
        return false;
    }
    if (create) {
        addDefaultInstances(array, *operation);
    } else {
        addArgument(*operation, "ATTR_NAME_SPLIT_MIRROR_ACTION", action);
    }
    const Core::OperationReturn result = array->PerformOperation(operation);
    if (!result.Succeeded()) {
        reporter.error(3038, common(operationFailureText(":", ".", "", result)));
        return false;
    }
    return true;
}

bool setAccelerationFromCommand(Common::shared_ptr<Core::Device> array, const KeywordEntry& command,
                                ErrorReporter& reporter)
{
    return accelerate(array, standard(command.text), false, reporter);
}

bool setAcceleration(Common::shared_ptr<Core::Device> array, std::string mode, ErrorReporter& reporter)
{
    return accelerate(array, mode, true, reporter);
}

bool joinArray(Common::shared_ptr<Core::Device> array, Common::shared_ptr<Core::Device> target,
               ErrorReporter& reporter)
{
    // Tested before the array is looked at, so an online run ends here with no operation fetched
    // or performed.
    if (!ZRNSSL_PRIVATE::scriptingGlobals().offline) {
        reporter.error(3046, " - JOIN must be run offline.");
        return false;
    }
    Common::shared_ptr<Core::DeviceOperation> operation = offered(array, JOIN_ARRAY);
    if (!operation) {
        const std::string detail =
            unavailableReasonValue(array, SPLIT_ARRAY) == "ATTR_VALUE_UNAVAILABLE_REASON_LOGICAL_DRIVE_NOT_RAID_1_OR_RAID_10"
                ? " Array has no RAID1 or RAID10 volumes."
                : operationUnavailableText("", "", "", array, SPLIT_ARRAY);
        reporter.error(3042, common(detail));
        return false;
    }
    // A null target still adds the argument, with empty text, rather than being dereferenced.
    addArgument(*operation, "ATTR_NAME_UNIQUE_ID",
                target ? standard(target->GetAttributeString("ATTR_NAME_UNIQUE_ID")) : std::string());
    addArgument(*operation, "ATTR_NAME_EXPOSE_JOIN_VOLUME", "ATTR_VALUE_EXPOSE_JOIN_VOLUME_TRUE");
    const Core::OperationReturn result = array->PerformOperation(operation);
    if (result.Succeeded()) {
        return true;
    }
    // A signature mismatch gets its own sentence; other reasons go through the reason table, and a
    // result without a reason leaves the detail empty.
    const std::string detail = failureReasonValue(result) == "ATTR_VALUE_OPERATION_FAILURE_REASON_NO_SIGNATURE_MATCH"
                                   ? " The logical volume signatures do not match."
                                   : operationFailureText("", "", "", result);
    reporter.error(3041, common(detail));
    return false;
}

bool renumberLogicalDrive(Common::shared_ptr<Core::Device> controller, Common::shared_ptr<Core::Device> logicalDrive,
                          const std::string& newNumber, ErrorReporter& reporter, Core::OperationReturn* answer)
{
    // Text without leading digits reads as 0 and so fails the lower bound below.
    const std::int32_t number = readInt32(newNumber);
    // Stays 0 when the controller is null or does not state its limit, which makes the range check
    // refuse every number. With a limit of 64, "1" to "64" pass and "65" is refused.
    std::int32_t maximum = 0;
    if (controller && controller->HasPrivateAttribute("ATTR_NAME_MAX_LOGICAL_VOLUMES")) {
        maximum = readInt32(standard(controller->GetPrivateAttribute("ATTR_NAME_MAX_LOGICAL_VOLUMES").toString()));
    }
    if (number < 1 || number > maximum) {
        reporter.error(2834, ". The target volume ID must be in the range 1..Max Number of Supported Volumes");
        return false;
    }
    Common::shared_ptr<Core::DeviceOperation> operation = offered(logicalDrive, REORDER_LOGICAL_DRIVE);
    if (!operation) {
        reporter.error(3045, common(operationUnavailableText("", "", "", logicalDrive, REORDER_LOGICAL_DRIVE)));
        return false;
    }
    // The script counts drives from one and the library from zero, so the number is shifted here;
    // the messages keep the script's own number.
    addArgument(*operation, "ATTR_NAME_DRIVE_NUMBER", minusOneText(newNumber));
    const Core::OperationReturn result = logicalDrive->PerformOperation(operation);
    // Copied before success is tested, so the caller also gets the result of a failed write. The
    // earlier returns, for a bad range or a missing operation, leave it untouched.
    if (answer != nullptr) {
        *answer = result;
    }
    if (!result.Succeeded()) {
        // The controller's refusal names the drive it was asked to move and
        // its answer; the library's own keeps its text.
        const std::string named =
            deviceRefused(result)
                ? ", Logical Drive = " + plusOneText(standard(logicalDrive->GetAttributeString("ATTR_NAME_DRIVE_NUMBER"))) +
                      ", Renumber = " + newNumber
                : std::string();
        // For a refusal by the library itself both the drive clause and the status text are empty,
        // which leaves just the failure reason.
        reporter.error(3044, common(named + operationFailureText("", "", "", result) + deviceStatusText(result)));
        return false;
    }
    return true;
}
