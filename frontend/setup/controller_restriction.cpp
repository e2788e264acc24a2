/*
 * Sends settings to devices as write operations: the list of controllers that discovery may use
 * and two capability masks on the root device, and the spare mode on a controller. The root
 * functions follow one pattern: check that the operation is offered, fetch it, add its arguments,
 * perform it. They do nothing when the root or the operation is missing and hand back no result.
 * Only the spare mode reports success, and it re-enumerates the controller afterwards.
 */
#include "frontend/setup/controller_restriction.h"

#include <string>

#include "core/operation/device_operation.h"
#include "frontend/script/keyword_table.h"
#include "frontend/setup/operation_helpers.h"

// The values restrictControllerDiscovery passes on, one argument per entry. A controller name not
// listed here is not part of the request.
const char* const ALLOWED_CONTROLLER_NAMES[] = {
    "ATTR_VALUE_CONTROLLER_NAME_VOSKEN",
    "ATTR_VALUE_CONTROLLER_NAME_CRASLO",
    "ATTR_VALUE_CONTROLLER_NAME_VELDRIS",
    "ATTR_VALUE_CONTROLLER_NAME_BRASSELT",
    "ATTR_VALUE_CONTROLLER_NAME_PRELLIQ",
    "ATTR_VALUE_CONTROLLER_NAME_SILVARQ",
    "ATTR_VALUE_CONTROLLER_NAME_QUORVEL_LSI",
    "ATTR_VALUE_CONTROLLER_NAME_QUORVEL_AHCI",
    "ATTR_VALUE_CONTROLLER_NAME_OSTRAVEN",
    "ATTR_VALUE_CONTROLLER_NAME_TORESKA",
    "ATTR_VALUE_CONTROLLER_NAME_FOLVANE",
    "ATTR_VALUE_CONTROLLER_NAME_LUMPRIX",
    "ATTR_VALUE_CONTROLLER_NAME_ZENDARO",
    "ATTR_VALUE_CONTROLLER_NAME_WALMIRO",
    "ATTR_VALUE_CONTROLLER_NAME_GOVRANT",
    "ATTR_VALUE_CONTROLLER_NAME_NOSTRAV",
    "ATTR_VALUE_CONTROLLER_NAME_ISKELD",
    "ATTR_VALUE_CONTROLLER_NAME_DEVORIK",
    "ATTR_VALUE_CONTROLLER_NAME_VRENTIC",
    "ATTR_VALUE_CONTROLLER_NAME_OBELTRA",
    "ATTR_VALUE_CONTROLLER_NAME_TILVEROK",
    "ATTR_VALUE_CONTROLLER_NAME_PLUMVEK",
    "ATTR_VALUE_CONTROLLER_NAME_ORNIVAX",
    "ATTR_VALUE_CONTROLLER_NAME_QUARZEL",
    "ATTR_VALUE_CONTROLLER_NAME_DORBISH",
    "ATTR_VALUE_CONTROLLER_NAME_ORVANTE",
    "ATTR_VALUE_CONTROLLER_NAME_FOSK",
    "ATTR_VALUE_CONTROLLER_NAME_YORVA",
    "ATTR_VALUE_CONTROLLER_NAME_TALVENE",
    "ATTR_VALUE_CONTROLLER_NAME_REBSIN",
    "ATTR_VALUE_CONTROLLER_NAME_KULDA",
    "ATTR_VALUE_CONTROLLER_NAME_QUILBRO",
    "ATTR_VALUE_CONTROLLER_NAME_NOLVISH",
    "ATTR_VALUE_CONTROLLER_NAME_GORMISH",
};

// Derived from the array, so a new entry is counted without another edit: 34 pointers of 8 bytes
// give 272 / 8 = 34.
const std::size_t ALLOWED_CONTROLLER_NAME_COUNT = sizeof(ALLOWED_CONTROLLER_NAMES) / sizeof(ALLOWED_CONTROLLER_NAMES[0]);

namespace {

const Common::string CAPABILITY_MASK_OPERATION("OPERATION_WRITE_SET_CAPABILITY_MASK");

// Shared body of the two mask setters, which differ only in the attribute and value they pass.
// Each call fetches the operation and performs it with a single argument.
void setCapabilityMask(Common::shared_ptr<Core::Device> root, const char* mask, const char* value)
{
    // A root that does not offer the operation is skipped silently, so callers need not test for
    // support first.
    if (!root || !root->HasOperation(CAPABILITY_MASK_OPERATION)) {
        return;
    }
    Common::shared_ptr<Core::DeviceOperation> operation = root->GetOperation(CAPABILITY_MASK_OPERATION);
    if (!operation) {
        return;
    }
    operation->AddArgument(Core::DeviceOperation::ACTION_ABSOLUTE_SET, Common::string(mask),
                           Core::AttributeValue(value));
    root->PerformOperation(operation);
}

} // namespace

void restrictControllerDiscovery(Common::shared_ptr<Core::Device> root)
{
    const Common::string name("OPERATION_WRITE_ALLOWED_CONTROLLER_DISCOVERY");
    if (!root || !root->HasOperation(name)) {
        return;
    }
    Common::shared_ptr<Core::DeviceOperation> operation = root->GetOperation(name);
    if (!operation) {
        return;
    }
    // Switches the mask on; the names added in the loop say what it lets through. Both belong to
    // the same request.
    operation->AddArgument(Core::DeviceOperation::ACTION_ABSOLUTE_SET, "ATTR_NAME_MASK_TYPE",
                           Core::AttributeValue("ATTR_VALUE_MASK_TYPE_ENABLED"));
    for (std::size_t i = 0; i < ALLOWED_CONTROLLER_NAME_COUNT; ++i) {
        // Each name is a separate argument under the same attribute name, so the operation
        // receives the attribute once per entry.
        operation->AddArgument(Core::DeviceOperation::ACTION_ABSOLUTE_SET, "ATTR_NAME_CONTROLLER_NAME",
                               Core::AttributeValue(ALLOWED_CONTROLLER_NAMES[i]));
    }
    // Performed once, after the loop, so that the whole list goes out in one request.
    root->PerformOperation(operation);
}

void setScriptingCapabilityMask(Common::shared_ptr<Core::Device> root)
{
    setCapabilityMask(root, "ATTR_NAME_CAPABILITY_MASK_ZRN_SCRIPTING", "ATTR_VALUE_CAPABILITY_MASK_ZRN_SCRIPTING_ENABLE");
}

void setOfflineCapabilityMask(Common::shared_ptr<Core::Device> root)
{
    setCapabilityMask(root, "ATTR_NAME_CAPABILITY_MASK_OFFLINE", "ATTR_VALUE_CAPABILITY_MASK_OFFLINE_ENABLE");
}

// Passes the command's keyword text as the spare mode value; `detail` and `outcome` are handed on
// to executeWithAttribute.
bool setSpareMode(Common::shared_ptr<Core::Device> controller, const KeywordEntry& command, std::string& detail,
                  Core::OperationReturn* outcome)
{
    const bool succeeded = executeWithAttribute(controller, "OPERATION_WRITE_SET_SPARE_MODE", "ATTR_NAME_SPARE_MODE",
                                                std::string(command.text.c_str(), command.text.length()), &command,
                                                detail, outcome);
    // Re-enumerates after a failure too, so the controller's state is read again whatever the
    // write did. The result was taken before this, so the refresh cannot change the answer. The
    // null check covers only this step.
    if (controller) {
        Core::Device::ReenumeratePredicate plain;
        controller->Reenumerate(plain);
    }
    return succeeded;
}
