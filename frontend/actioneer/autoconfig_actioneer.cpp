#include "frontend/actioneer/autoconfig_actioneer.h"

#include <algorithm>
#include <string>
#include <vector>

#include "command/cache/command_cache.h"
#include "core/operation/capability.h"
#include "core/operation/device_operation.h"
#include "frontend/actioneer/step_helpers.h"
#include "frontend/capture/capture_controller.h"
#include "frontend/capture/capture_records.h"
#include "frontend/script/error_reporter.h"
#include "frontend/setup/drive_lookup.h"
#include "frontend/setup/operation_helpers.h"
#include "text/string_utils.h"

namespace {

const char* const AUTO_CONFIGURE = "OPERATION_WRITE_AUTO_CONFIGURE_STORAGE";

using ActioneerSteps::common;
using ActioneerSteps::publicText;
using ActioneerSteps::refresh;

// What the controller holds, one text per logical drive as a capture names
// it: "Logical Drive 1 of Array A (1I:1:1, 1I:1:2; spares 1I:1:3)". An array
// without a logical drive is the library's alone: the controller keeps
// arrays only in the records of their logical drives.
std::vector<std::string> configurationOf(ActioneerDevice controller)
{
    std::vector<std::string> parts;
    if (!controller)
        return parts;
    for (Core::DeviceList::iterator array = controller->ChildrenBegin(); array != controller->ChildrenEnd(); ++array) {
        if (publicText(*array, "ATTR_NAME_TYPE") != "ATTR_VALUE_TYPE_ARRAY")
            continue;
        const std::vector<std::string> spares =
            associatedDriveAddresses(*array, "ASSOCIATION_SPARE_DRIVE", false, false);
        const std::string where =
            " of Array " + publicText(*array, "ATTR_NAME_ARRAY_LABEL") + " (" +
            joinWithCommaIterated(associatedDriveAddresses(*array, "ASSOCIATION_DATA_DRIVE", false, false), ", ") +
            (spares.empty() ? std::string() : "; spares " + joinWithCommaIterated(spares, ", ")) + ")";
        for (Core::DeviceList::iterator drive = (*array)->ChildrenBegin(); drive != (*array)->ChildrenEnd(); ++drive)
            if (publicText(*drive, "ATTR_NAME_TYPE") == "ATTR_VALUE_TYPE_LOGICAL_DRIVE")
                parts.push_back("Logical Drive " + plusOneText(publicText(*drive, "ATTR_NAME_DRIVE_NUMBER")) + where);
    }
    return parts;
}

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
        // This run reads no array block: none of them is left undone.
        for (const KeywordEntry* command : entry->commands)
            markReached(*entry, command);
        proceed = prepareController(*entry);
        if (proceed)
            proceed = autoConfigure(controller);
        if (proceed)
            proceed = applyControllerSettings(*entry);
    }
    reportNotApplied();
}

bool CAutoconfigActioneer::autoConfigure(ActioneerDevice controller)
{
    if (!controller)
        return false;
    // The refreshes of this step ask the controller the same between its
    // writes (each write still empties what was read); nothing in it waits
    // for the controller to change on its own.
    const CommandCache::ReadStretch reads;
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
    const std::vector<std::string> before = configurationOf(controller);
    const Core::OperationReturn result = controller->PerformOperation(operation);
    if (result.Succeeded())
        return true;
    // A failed configuration is never passed over in silence, and what it
    // made before the failure is named: the controller keeps it.
    refresh(controller);
    std::string made;
    std::size_t madeCount = 0;
    for (const std::string& part : configurationOf(controller))
        if (std::find(before.begin(), before.end(), part) == before.end()) {
            made += (made.empty() ? ". Made before the failure: " : "; ") + part;
            ++madeCount;
        }
    // The one logical drive made on a controller that had none is the one
    // whose creation stopped.
    const bool first = before.empty() && madeCount == 1 && result.HasAttribute("ATTR_NAME_DRIVE_NUMBER");
    reportFailedWrite(3009,
                      (deviceRefused(result) ? failureReasonClause(result) + failedWriteDetail(result)
                                             : operationFailureText(", ", "", "", result)) +
                          defaultsNotWrittenText(result, first) + made,
                      result);
    return false;
}
