#include "frontend/actioneer/autoconfig_actioneer.h"

#include <string>
#include <vector>

#include "core/operation/capability.h"
#include "core/operation/device_operation.h"
#include "frontend/actioneer/step_helpers.h"
#include "frontend/capture/capture_controller.h"
#include "frontend/script/error_reporter.h"
#include "frontend/setup/operation_helpers.h"

namespace {

const char* const AUTO_CONFIGURE = "OPERATION_WRITE_AUTO_CONFIGURE_STORAGE";

using ActioneerSteps::common;
using ActioneerSteps::refresh;

} // namespace

CAutoconfigActioneer::CAutoconfigActioneer(ErrorReporter* reporter) : CActioneer(reporter) {}

CAutoconfigActioneer::~CAutoconfigActioneer() = default;

// Entries carry no controller context in this run: none is set.
void CAutoconfigActioneer::run()
{
    if (matched.empty())
        return;
    if (reset && matched.front()->controller != nullptr) {
        // Read afresh first: the write operations are offered only once the
        // device has been re-read since the full set-up.
        ActioneerDevice first = matched.front()->controller->getDevice();
        refresh(first);
        clearConfiguration(first, "ATTR_NAME_CLEAR_CONFIGURATION_FORCED");
    }
    bool proceed = true;
    for (const std::unique_ptr<CommandBlock>& entry : matched) {
        if (!proceed)
            break;
        ActioneerDevice controller = entry->controller != nullptr ? entry->controller->getDevice() : ActioneerDevice();
        refresh(controller);
        proceed = prepareController(*entry);
        if (proceed)
            proceed = autoConfigure(controller);
        if (proceed)
            proceed = applyControllerSettings(*entry);
    }
}

bool CAutoconfigActioneer::autoConfigure(ActioneerDevice controller)
{
    if (!controller)
        return false;
    refresh(controller);
    std::vector<std::string> ignored;
    const std::size_t drives = selectDrives(controller, "*", std::string(), true, false, false, false, ignored).size();
    const Common::string name(AUTO_CONFIGURE);
    if (controller->HasOperation(name)) {
        performAutoConfigureStorage(controller, drives > 3);
        return true;
    }
    if (controller->IsOperationUnavailable(name)) {
        if (unavailableReasonValue(controller, AUTO_CONFIGURE) ==
            "ATTR_VALUE_UNAVAILABLE_REASON_UNASSIGNED_DRIVES_FOR_CREATION_NOT_AVAILABLE")
            return true;
        if (reporter != nullptr)
            reporter->error(3009, common(operationUnavailableText(", ", "", "", controller, name)));
        return false;
    }
    if (reporter != nullptr)
        reporter->error(3009, Common::string());
    return false;
}

bool CAutoconfigActioneer::performAutoConfigureStorage(ActioneerDevice controller, bool spare)
{
    Common::shared_ptr<Core::DeviceOperation> operation = controller->GetOperation(AUTO_CONFIGURE);
    if (!operation)
        return false;
    Common::shared_ptr<Core::Capability> capability = operation->GetCapability(controller);
    Common::shared_ptr<Core::Capability> raidClass;
    if (capability) {
        Core::CapabilityFinder finder(capability);
        finder.AddAttribute(Core::AttributePair("ATTR_NAME_ATTRIBUTE_NAME", Core::AttributeValue("ATTR_NAME_RAID")));
        raidClass = finder.Find();
    }
    if (!raidClass)
        return false;
    Common::string raid("ATTR_VALUE_RAID_0");
    Core::CapabilityFinder defaults(raidClass);
    defaults.AddAttribute(
        Core::AttributePair("ATTR_NAME_DEFAULT_VALUE", Core::AttributeValue("ATTR_VALUE_DEFAULT_VALUE_TRUE")));
    if (Common::shared_ptr<Core::Capability> level = defaults.Find())
        raid = level->GetAttributeString("ATTR_NAME_RAID");
    operation->AddArgument(Core::DeviceOperation::ACTION_ABSOLUTE_SET, "ATTR_NAME_RAID", Core::AttributeValue(raid));
    operation->AddArgument(Core::DeviceOperation::ACTION_ABSOLUTE_SET, "ATTR_NAME_ASSIGN_SPARE",
                           Core::AttributeValue(spare ? "ATTR_VALUE_ASSIGN_SPARE_TRUE" : "ATTR_VALUE_ASSIGN_SPARE_FALSE"));
    const Core::OperationReturn result = controller->PerformOperation(operation);
    if (result.Succeeded())
        return true;
    // A failed configuration is never passed over in silence.
    if (reporter != nullptr)
        reporter->error(3009, common(operationFailureText(", ", "", "", result)));
    return false;
}
