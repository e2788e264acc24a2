/*
 * Decides whether a controller may be asked to take its redundant partner out of service, and
 * sends the command that does so. The filter made by pFilterImpl judges from the device's
 * attributes, the firmware version among them. Visit issues the command without testing those
 * conditions again, so the filter has to be applied first.
 */
#include "operations/write/controller/disable_other_controller.h"

#include <cstdlib>

#include "command/bmic/controller_commands.h"
#include "command/bmic/traits.h"
#include "core/device/device_finder.h"
#include "core/operation/filter.h"
#include "operations/filters/controller_state_filters.h"
#include "schema/command/command_sender.h"

namespace {

const char* const kRedundantState = "ATTR_NAME_REDUNDANT_STATE";
const char* const kFirmware = "ATTR_NAME_FIRMWARE_VERSION";
const char* const kControllerName = "ATTR_NAME_CONTROLLER_NAME";
const char* const kSystemName = "ATTR_NAME_STORAGE_SYSTEM_NAME";

// The version text's leading decimal number, narrowed as the firmware
// thresholds are compared; no number reads as 0.
float FirmwareNumber(const Common::string& text)
{
    // Conversion stops at the first character that cannot continue the number, so "4.86b" reads as
    // 4.86. Without the cast a version equal to a threshold would be compared as a double with a
    // float literal and could land on the wrong side.
    return static_cast<float>(std::strtod(text.c_str(), nullptr));
}

bool Supported(const Common::shared_ptr<Core::Device>& controller)
{
    // The controller's own attribute is enough by itself; the firmware rules below matter only
    // when it is not set to true.
    if (controller->HasAttributeValue("ATTR_NAME_SUPPORTS_DISABLE_OTHER_CONTROLLER",
                                      "ATTR_VALUE_SUPPORTS_DISABLE_OTHER_CONTROLLER_TRUE")) {
        return true;
    }
    const Common::shared_ptr<Core::Device> domain = FindStorageSystem(controller);
    if (!domain || !domain->HasAttribute(kSystemName) || !controller->HasAttribute(kFirmware) ||
        !controller->HasAttribute(kControllerName)) {
        return false;
    }
    const float version = FirmwareNumber(controller->GetAttributeString(kFirmware));
    // Either rule is enough, and both bounds are inclusive: version 4.50 qualifies through the
    // controller name but not through the storage system name, which needs 4.86.
    return (controller->HasAttributeValue(kControllerName, "ATTR_VALUE_CONTROLLER_NAME_HESTRIM_EL") &&
            version >= 4.42f) ||
           (domain->HasAttributeValue(kSystemName, "ATTR_VALUE_STORAGE_SYSTEM_NAME_MIRKOSA") && version >= 4.86f);
}

class WriteDisableOtherControllerFilter : public Core::Filter {
private:
    Core::FilterReturn pApplyImpl(Common::shared_ptr<Core::Device> device) override
    {
        FilterIsVirtualStateCacheEmpty empty;
        Core::FilterReturn answer = empty.Apply(device);
        // Tested before the cache filter's answer is looked at, so a local controller is reported
        // as not applicable even if that filter has already refused it for another reason.
        if (device->HasAttributeValue("ATTR_NAME_LOCATION", "ATTR_VALUE_LOCATION_LOCAL")) {
            answer.SetUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_NOT_APPLICABLE");
            return answer;
        }
        if (!answer.IsAvailable()) {
            return answer;
        }
        // The chain reports the first condition that fails, so a controller without the state
        // attribute is told it is not redundant rather than not active.
        if (!device->HasAttribute(kRedundantState)) {
            answer.SetUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_ARRAY_CONTROLLER_NOT_REDUNDANT");
        } else if (!device->HasAttributeValue(kRedundantState, "ATTR_VALUE_REDUNDANT_STATE_ACTIVE") &&
                   !device->HasAttributeValue(kRedundantState, "ATTR_VALUE_REDUNDANT_STATE_PRIMARY")) {
            answer.SetUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_NOT_ACTIVE_OR_PRIMARY_ARRAY_CONTROLLER");
        } else if (!Supported(device)) {
            answer.SetUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_DISABLE_OTHER_NOT_SUPPORTED");
        }
        return answer;
    }
};

} // namespace

namespace Operations {

WriteDisableOtherController::WriteDisableOtherController() : Core::DeviceOperation(7) {}

Common::string WriteDisableOtherController::GetName() const
{
    return "OPERATION_WRITE_DISABLE_OTHER_CONTROLLER";
}

std::int32_t WriteDisableOtherController::GetKind() const
{
    return KIND_WRITE;
}

Common::shared_ptr<Core::Filter> WriteDisableOtherController::pFilterImpl() const
{
    return Common::shared_ptr<Core::Filter>(new WriteDisableOtherControllerFilter());
}

// The controller's refusal is the caller's to see: the partner may still be
// in service.
Core::OperationReturn WriteDisableOtherController::Visit(Schema::ArrayController& controller)
{
    Core::OperationReturn result("ATTR_VALUE_STATUS_SUCCESS");
    NoTransferControllerCommand<DisableOtherControllerTrait> command(0);
    SendCommandAndPublishStatus(command, controller, &result);
    return result;
}

} // namespace Operations
