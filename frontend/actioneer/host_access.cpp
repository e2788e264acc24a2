/*
 * Applies the host-side commands of a script: the connection name and host mode of an initiator,
 * and the SSP state, access list, preferred path and boot volume of a logical drive. Small finders
 * climb or search the device tree for the device that holds an attribute or offers an operation;
 * the setters check that operation, fill in its arguments and perform it. Each setter returns
 * false at once without a reporter. A false result stops the callers' remaining steps, while
 * writes already made stay in place. The SSP state goes before the access list, which is refused
 * while SSP is not enabled.
 */
#include "frontend/actioneer/actioneer.h"

#include <string>
#include <vector>

#include "core/device/device_association.h"
#include "core/device/device_finder.h"
#include "core/operation/device_operation.h"
#include "frontend/actioneer/step_helpers.h"
#include "frontend/capture/capture_controller.h"
#include "frontend/script/error_reporter.h"
#include "frontend/script/keyword_table.h"
#include "frontend/setup/drive_lookup.h"
#include "frontend/setup/operation_helpers.h"
#include "text/string_utils.h"

using namespace ActioneerSteps;

namespace {

// These are compared with KeywordEntry::id, so they have to keep the values the keyword entries
// carry.
enum : int {
    ID_LOGICAL_DRIVE_SSP_STATE = 57,
    ID_SSP_ADAPTERS_WITH_ACCESS = 58,
    ID_PREFERRED_PATH = 59,
    ID_SET_BOOT_VOLUME_PRIMARY = 65,
    ID_SET_BOOT_VOLUME_SECONDARY = 66,
    ID_CONNECTION_NAME = 69,
    ID_HOST_MODE = 70,
};

const char* const SSP_ENABLED = "ATTR_VALUE_SSP_STATE_ENABLED";
// The same constant has to serve the HasOperation check and the GetOperation call that follows it,
// or the check says nothing about the operation performed.
const char* const MANAGE_SSP_STATE = "OPERATION_WRITE_MANAGE_SSP_STATE";
const char* const MANAGE_SSP_ACL = "OPERATION_WRITE_MANAGE_SSP_ACL";
const char* const SET_PREFERRED_PATH = "OPERATION_WRITE_SET_PREFERRED_PATH";
const char* const MANAGE_CONNECTION_NAME = "OPERATION_WRITE_MANAGE_CONNECTION_NAME";
const char* const MANAGE_HOST_MODE = "OPERATION_WRITE_MANAGE_HOST_MODE";
const char* const SET_BOOT_VOLUME = "OPERATION_WRITE_SET_BOOT_VOLUME";

// Goes by whether getAttribute finds the attribute and drops the text, so callers can choose a
// device by what it carries, whatever the value is.
bool hasAttribute(ActioneerDevice device, const char* name)
{
    std::string ignored;
    return getAttribute(device, name, ignored);
}

bool isType(ActioneerDevice device, const char* type)
{
    return publicText(device, "ATTR_NAME_TYPE") == type;
}

// The initiators at or below the device, in search order.
std::vector<ActioneerDevice> initiatorsBelow(ActioneerDevice device)
{
    std::vector<ActioneerDevice> found;
    // With no device the list stays empty, so the lookups built on this one find nothing instead
    // of failing.
    if (!device)
        return found;
    Core::DeviceList list;
    Core::DeviceFinder finder(device);
    finder.AddAttribute(Core::AttributePair("ATTR_NAME_TYPE", Core::AttributeValue("ATTR_VALUE_TYPE_INITIATOR")));
    finder.FindAll(list, 2);
    found.assign(list.begin(), list.end());
    return found;
}

// The comparison is exact, trailing blanks included, and the first match wins. An id typed by a
// user can be turned into the stored form with initiatorIdForWwid first. The result is an empty
// device when nothing matches or the domain is null.
ActioneerDevice initiatorWithId(ActioneerDevice domain, const std::string& id)
{
    for (const ActioneerDevice& initiator : initiatorsBelow(domain))
        if (publicText(initiator, "ATTR_NAME_INITIATOR_ID") == id)
            return initiator;
    return ActioneerDevice();
}

// Null in and null out, and null for a device at the top of the tree, so a caller can test the
// result once after a chain of lookups.
ActioneerDevice parentOf(ActioneerDevice device)
{
    return device && device->HasParent() ? device->GetParent() : ActioneerDevice();
}

// Climbs to the nearest storage system, the device itself included. When there is none above, the
// answer is the device that was passed in and not the top of the tree.
ActioneerDevice storageSystemOrSelf(ActioneerDevice device)
{
    ActioneerDevice current = device;
    while (current && current->HasParent() && !isType(current, "ATTR_VALUE_TYPE_STORAGE_SYSTEM"))
        current = current->GetParent();
    // The climb ends either at a storage system or at a device without a parent, so the type has
    // to be tested again to tell the two apart.
    return current && isType(current, "ATTR_VALUE_TYPE_STORAGE_SYSTEM") ? current : device;
}

// Climbs to the nearest device that carries a controller name or a box name. One with a box name
// is not the answer itself: the array controller is then searched for from there. If neither
// attribute turns up, the topmost device reached is returned, so a result that is not null does
// not prove that a controller was found.
ActioneerDevice arrayControllerOf(ActioneerDevice device)
{
    ActioneerDevice current = device;
    while (current && current->HasParent() && !hasAttribute(current, "ATTR_NAME_CONTROLLER_NAME") &&
           !hasAttribute(current, "ATTR_NAME_BOX_NAME"))
        current = current->GetParent();
    if (current && hasAttribute(current, "ATTR_NAME_BOX_NAME")) {
        Core::DeviceFinder finder(current);
        finder.AddAttribute(
            Core::AttributePair("ATTR_NAME_TYPE", Core::AttributeValue("ATTR_VALUE_TYPE_ARRAY_CONTROLLER")));
        return finder.Find(2);
    }
    return current;
}

// The state is read from the device itself if it carries the attribute, otherwise from its storage
// system. The holder must also offer the state operation: a device that reads as enabled but lacks
// the operation counts as not enabled here, and both setSSPState and setSSPAccessList rely on that
// answer.
bool isSSPEnabled(ActioneerDevice device)
{
    ActioneerDevice holder = hasAttribute(device, "ATTR_NAME_SSP_STATE") ? device : storageSystemOrSelf(device);
    return holder && holder->HasOperation(MANAGE_SSP_STATE) &&
           publicText(holder, "ATTR_NAME_SSP_STATE") == SSP_ENABLED;
}

std::vector<std::string> initiatorIds(ActioneerDevice controller)
{
    std::vector<std::string> ids;
    for (const ActioneerDevice& initiator : initiatorsBelow(controller))
        ids.push_back(publicText(initiator, "ATTR_NAME_INITIATOR_ID"));
    return ids;
}

// Trailing blanks count on neither side.
std::string initiatorIdForWwid(ActioneerDevice controller, const std::string& wwid)
{
    const std::string key = trimRight(wwid);
    for (const std::string& id : initiatorIds(controller))
        if (trimRight(id) == key)
            return id;
    return std::string();
}

// Looks through the initiators with this id until one yields a mode that is not empty. A missing
// mode and the mode "Default" both count as not set.
bool hostModeIsSet(ActioneerDevice controller, const std::string& id)
{
    std::string mode;
    for (const ActioneerDevice& initiator : initiatorsBelow(controller)) {
        if (!mode.empty())
            break;
        if (publicText(initiator, "ATTR_NAME_INITIATOR_ID") == id)
            getAttribute(initiator, "ATTR_NAME_HOST_MODE", mode);
    }
    return !mode.empty() && mode != "Default";
}

// Only fills in the operation; nothing reaches the device until PerformOperation. The operation is
// taken by reference, so the caller must have a real one in hand.
void addArgument(Core::DeviceOperation& operation, Core::DeviceOperation::EnAction action, const char* name,
                 const std::string& value)
{
    operation.AddArgument(action, name, Core::AttributeValue(common(value)));
}

} // namespace

// Cuts the initiator-level commands into blocks, a new one at each CMD_HBA_WW_ID, which becomes
// the block's first command. The sequence id, name, mode, id, mode gives two blocks of three and
// two commands. The blocks point at the entry's own commands and do not copy them. proceed is only
// ever set to false here, so the caller has to start it as true.
CActioneer::BlockList CActioneer::splitInitiatorBlocks(const CommandBlock& entry, bool& proceed)
{
    BlockList blocks;
    for (KeywordEntry* command : entry.commands) {
        if (command == nullptr || command->level != LEVEL_INITIATOR)
            continue;
        if (command->id == CMD_HBA_WW_ID) {
            blocks.emplace_back(new CommandBlock);
            blocks.back()->controller = entry.controller;
        }
        if (!blocks.empty()) {
            blocks.back()->commands.push_back(command);
            continue;
        }
        // A command ahead of the first id belongs to no initiator. The loop goes on after the
        // error, so further misplaced commands are reported in the same pass.
        proceed = false;
        if (reporter != nullptr)
            reporter->error(3029, common(misplacedCommandDetail(*command)));
    }
    return blocks;
}

// Nothing is applied if the split found a misplaced command. Otherwise the blocks run in script
// order and the first failing command ends the work.
bool CActioneer::applyInitiatorCommands(const CommandBlock& entry)
{
    bool proceed = true;
    const BlockList blocks = splitInitiatorBlocks(entry, proceed);
    for (const std::unique_ptr<CommandBlock>& block : blocks) {
        if (!proceed)
            break;
        ActioneerDevice controller = entry.controller != nullptr ? entry.controller->getDevice() : ActioneerDevice();
        // A block is created only by a CMD_HBA_WW_ID command, which is then its first entry, so
        // front() exists and holds the id.
        const std::string wwid = valueOf(block->commands.front());
        for (const KeywordEntry* command : block->commands) {
            if (!proceed)
                break;
            // The id command that heads the block matches neither branch and is passed over.
            if (command->id == ID_CONNECTION_NAME)
                proceed = setConnectionName(controller, wwid, valueOf(command));
            else if (command->id == ID_HOST_MODE)
                proceed = setHostMode(controller, wwid, valueOf(command));
        }
    }
    return proceed;
}

// Checks the name, then the adapter, then the operation, and writes only when all three hold. The
// id is matched among the initiators below the controller, while the initiator to change is taken
// from below the controller's parent.
bool CActioneer::setConnectionName(ActioneerDevice controller, const std::string& wwid, const std::string& name)
{
    if (reporter == nullptr)
        return false;
    ActioneerDevice domain = parentOf(controller);
    // The position is kept so that the error can quote the offending character: for "ab?c" with
    // '?' refused, it is 2 and the message shows '?'.
    const std::size_t invalid = firstInvalidNameCharacter(name);
    if (invalid != std::string::npos) {
        reporter->error(3021, common("Syntax error at '" + name.substr(invalid, 1) +
                                     "' is not a valid connectionname character."));
        return false;
    }
    const std::string id = initiatorIdForWwid(controller, wwid);
    if (id.empty()) {
        reporter->error(2854, ". Adapter not found");
        return false;
    }
    // An empty name is refused only while a host mode other than "Default" is set; without one it
    // goes on to be written like another name.
    if (hostModeIsSet(controller, id) && name.empty()) {
        reporter->error(3022, Common::string());
        return false;
    }
    // A name that cannot be set is reported, never passed over as done.
    ActioneerDevice initiator = initiatorWithId(domain, id);
    if (!initiator) {
        reporter->error(2854, ". Adapter not found");
        return false;
    }
    if (!initiator->HasOperation(MANAGE_CONNECTION_NAME)) {
        std::string reason;
        // The reason is added only if the device lists the operation as unavailable. Otherwise the
        // message ends after its first sentence.
        if (initiator->IsOperationUnavailable(MANAGE_CONNECTION_NAME))
            reason = standard(
                ErrorReporter::reasonText(common(unavailableReasonValue(initiator, MANAGE_CONNECTION_NAME))));
        reporter->error(3002, common(" Command \"CONNECTIONNAME\" is not available." + reason));
        return false;
    }
    Common::shared_ptr<Core::DeviceOperation> operation = initiator->GetOperation(MANAGE_CONNECTION_NAME);
    // A missing operation and a failed write both fall through to the same error below.
    if (operation) {
        addArgument(*operation, Core::DeviceOperation::ACTION_ABSOLUTE_SET, "ATTR_NAME_CONNECTION_NAME", name);
        if (initiator->PerformOperation(operation).Succeeded())
            return true;
    }
    reporter->error(3002, Common::string());
    return false;
}

// The mode must be among the values the operation offers for this initiator; one that is not
// offered is refused with the list of those that are.
bool CActioneer::setHostMode(ActioneerDevice controller, const std::string& wwid, const std::string& mode)
{
    if (reporter == nullptr)
        return false;
    ActioneerDevice initiator = initiatorWithId(parentOf(controller), wwid);
    if (!initiator) {
        reporter->error(3024, common(". Adapter: " + wwid));
        return false;
    }
    if (!initiator->HasOperation(MANAGE_HOST_MODE)) {
        reporter->error(3025, Common::string());
        return false;
    }
    Common::shared_ptr<Core::DeviceOperation> operation = initiator->GetOperation(MANAGE_HOST_MODE);
    const std::string options = describeArgumentValues(initiator, operation, "ATTR_NAME_HOST_MODE");
    if (!isArgumentValueOffered(initiator, operation, "ATTR_NAME_HOST_MODE", mode)) {
        reporter->error(3023, common(". Available options: " + options));
        return false;
    }
    addArgument(*operation, Core::DeviceOperation::ACTION_ABSOLUTE_SET, "ATTR_NAME_HOST_MODE", mode);
    if (initiator->PerformOperation(operation).Succeeded())
        return true;
    reporter->error(3002, ", Set Host Mode");
    return false;
}

// Returns true without a write when the state already is what was asked for. Because isSSPEnabled
// also demands the operation, a request to disable succeeds on a controller that lacks it, while a
// request to enable ends in error 2064.
bool CActioneer::setSSPState(ActioneerDevice controller, const std::string& value)
{
    if (reporter == nullptr || !controller)
        return false;
    // Any value other than the enabled one counts as a wish to disable in the comparison below;
    // the write itself still passes on the text as given.
    const bool want = value == SSP_ENABLED;
    ActioneerDevice holder = storageSystemOrSelf(controller);
    if (publicText(holder, "ATTR_NAME_LOGICAL_DRIVE_COUNT") == "0") {
        reporter->error(2064, ", Controller is not configured - no logical drives found.");
        return false;
    }
    if (want == isSSPEnabled(controller))
        return true;
    if (hasAttribute(controller, "ATTR_NAME_SSP_STATE") && controller->HasOperation(MANAGE_SSP_STATE)) {
        Common::shared_ptr<Core::DeviceOperation> operation = controller->GetOperation(MANAGE_SSP_STATE);
        if (operation) {
            addArgument(*operation, Core::DeviceOperation::ACTION_ABSOLUTE_SET, "ATTR_NAME_SSP_STATE", value);
            if (controller->PerformOperation(operation).Succeeded()) {
                // The access list step of the same block asks isSSPEnabled again, so the holder is
                // refreshed after the write for it to see the new state.
                refresh(holder);
                return true;
            }
        }
        reporter->error(2853, Common::string());
        return false;
    }
    reporter->error(2064, Common::string());
    return false;
}

// Runs the block's host-access commands in a fixed order, whatever their order in the script: SSP
// state, access list, preferred path, primary and then secondary boot volume. A command that is
// absent is no failure, and a step that fails keeps the later ones from running.
bool CActioneer::applyLogicalDriveHostAccess(const CommandBlock& block, ActioneerDevice logicalDrive,
                                             const std::string& /*name*/)
{
    ActioneerDevice controller = block.controller != nullptr ? block.controller->getDevice() : ActioneerDevice();
    bool proceed = true;
    if (const KeywordEntry* state = findCommand(block.commands, LEVEL_LOGICAL_DRIVE, ID_LOGICAL_DRIVE_SSP_STATE))
        proceed = setSSPState(controller, valueOf(state));
    const KeywordEntry* access = findCommand(block.commands, LEVEL_LOGICAL_DRIVE, ID_SSP_ADAPTERS_WITH_ACCESS);
    if (access != nullptr && proceed)
        proceed = setSSPAccessList(logicalDrive, valueOf(access));
    const KeywordEntry* path = findCommand(block.commands, LEVEL_LOGICAL_DRIVE, ID_PREFERRED_PATH);
    if (path != nullptr && proceed)
        proceed = setPreferredPath(logicalDrive, valueOf(path));
    if (findCommand(block.commands, LEVEL_LOGICAL_DRIVE, ID_SET_BOOT_VOLUME_PRIMARY) != nullptr && proceed)
        proceed = setLogicalDriveBootVolume(logicalDrive, true);
    if (findCommand(block.commands, LEVEL_LOGICAL_DRIVE, ID_SET_BOOT_VOLUME_SECONDARY) != nullptr && proceed)
        proceed = setLogicalDriveBootVolume(logicalDrive, false);
    return proceed;
}

// The operation belongs to the array controller, so the climb starts at the logical drive and the
// drive is named to it by its volume identifier.
bool CActioneer::setLogicalDriveBootVolume(ActioneerDevice logicalDrive, bool primary)
{
    if (reporter == nullptr)
        return false;
    ActioneerDevice controller = logicalDrive;
    while (controller && !isType(controller, "ATTR_VALUE_TYPE_ARRAY_CONTROLLER"))
        controller = parentOf(controller);
    const std::string word = primary ? "Primary" : "Secondary";
    if (controller && controller->HasOperation(SET_BOOT_VOLUME)) {
        const std::string volumeId = publicText(logicalDrive, "ATTR_NAME_VOLUME_UNIQUE_IDENTIFIER");
        // Without an identifier the controller could not be told which volume is meant, so this is
        // refused before the operation is fetched.
        if (volumeId.empty()) {
            reporter->error(3002, common(", Unable to set as " + word + " Boot Volume, Invalid target"));
            return false;
        }
        Common::shared_ptr<Core::DeviceOperation> operation = controller->GetOperation(SET_BOOT_VOLUME);
        if (operation) {
            addArgument(*operation, Core::DeviceOperation::ACTION_ABSOLUTE_SET, "ATTR_NAME_UNIQUE_ID", volumeId);
            addArgument(*operation, Core::DeviceOperation::ACTION_ABSOLUTE_SET, "ATTR_NAME_BOOT_VOLUME_PRECEDENCE",
                        primary ? "ATTR_VALUE_BOOT_VOLUME_PRECEDENCE_PRIMARY"
                                : "ATTR_VALUE_BOOT_VOLUME_PRECEDENCE_SECONDARY");
            if (controller->PerformOperation(operation).Succeeded())
                return true;
        }
        reporter->error(3002, common(", Unable to set as " + word + " Boot Volume."));
        return false;
    }
    // Reached when there is no controller above the drive or when it does not offer the operation;
    // the reason can only be given in the second case.
    if (controller && controller->IsOperationUnavailable(SET_BOOT_VOLUME))
        reporter->error(3002, common(", Unable to Set the Boot Volume: " +
                                     standard(ErrorReporter::reasonText(
                                         common(unavailableReasonValue(controller, SET_BOOT_VOLUME))))));
    else
        reporter->error(3002, ", Unable to set the Boot Volume, Operation Unavailable");
    return false;
}

// The script names hosts by initiator id, while the operation takes unique ids, so each name is
// resolved among the initiators below the controller's parent. The drive must have SSP enabled and
// offer the list operation.
bool CActioneer::setSSPAccessList(ActioneerDevice logicalDrive, const std::string& list)
{
    if (reporter == nullptr)
        return false;
    ActioneerDevice domain = parentOf(arrayControllerOf(logicalDrive));
    // A null logical drive ends here as well, since both lookups pass null through; the calls on
    // logicalDrive below depend on that.
    if (!domain) {
        // Reported: a false result stops the run.
        reporter->error(2853, Common::string());
        return false;
    }
    if (!isSSPEnabled(logicalDrive)) {
        reporter->error(3020, Common::string());
        return false;
    }
    if (!logicalDrive->HasOperation(MANAGE_SSP_ACL)) {
        reporter->error(2064, Common::string());
        return false;
    }
    // Every requested id is resolved before the list is touched: an unknown
    // one would otherwise leave the drive without that host.
    std::vector<std::string> requested;
    for (const std::string& id : splitAndTrim(list, ",")) {
        ActioneerDevice initiator = initiatorWithId(domain, id);
        if (!initiator) {
            reporter->error(2854, common(", Adapter: " + id));
            return false;
        }
        requested.push_back(publicText(initiator, "ATTR_NAME_UNIQUE_ID"));
    }
    Common::shared_ptr<Core::DeviceOperation> operation = logicalDrive->GetOperation(MANAGE_SSP_ACL);
    if (!operation) {
        reporter->error(2064, Common::string());
        return false;
    }

    std::vector<std::string> current;
    // A missing association and null devices in it add nothing, so the drive then counts as having
    // no hosts.
    if (Common::shared_ptr<Core::DeviceAssociation> access =
            logicalDrive->GetAssociation("ASSOCIATION_INITIATOR_WITH_ACCESS"))
        for (Core::DeviceList::iterator initiator = access->DevicesBegin(); initiator != access->DevicesEnd();
             ++initiator)
            if (*initiator)
                current.push_back(publicText(*initiator, "ATTR_NAME_INITIATOR_ID"));
    // With no host on the list there is nothing to take off, and this first write is skipped.
    if (!current.empty()) {
        for (const std::string& id : current)
            if (ActioneerDevice initiator = initiatorWithId(domain, id))
                addArgument(*operation, Core::DeviceOperation::ACTION_RELATIVE_REMOVE, "ATTR_NAME_UNIQUE_ID",
                            publicText(initiator, "ATTR_NAME_UNIQUE_ID"));
        if (!logicalDrive->PerformOperation(operation).Succeeded()) {
            reporter->error(2853, Common::string());
            return false;
        }
    }
    for (const std::string& uniqueId : requested)
        addArgument(*operation, Core::DeviceOperation::ACTION_RELATIVE_ADD, "ATTR_NAME_UNIQUE_ID", uniqueId);
    if (!logicalDrive->PerformOperation(operation).Succeeded()) {
        reporter->error(2853, Common::string());
        return false;
    }
    return true;
}

// The submode read from the storage system decides whether a path is written at all. Without that
// attribute the command counts as done, and in the implicit submode it only warns; both return
// true, so the run goes on.
bool CActioneer::setPreferredPath(ActioneerDevice logicalDrive, const std::string& path)
{
    if (reporter == nullptr || !logicalDrive)
        return false;
    ActioneerDevice holder = storageSystemOrSelf(logicalDrive);
    if (!logicalDrive->HasOperation(SET_PREFERRED_PATH)) {
        reporter->error(2861, Common::string());
        return false;
    }
    Common::shared_ptr<Core::DeviceOperation> operation = logicalDrive->GetOperation(SET_PREFERRED_PATH);
    std::string mode;
    if (!getAttribute(holder, "ATTR_NAME_ASYMMETRICAL_ACTIVE_ACTIVE_SUBMODE", mode))
        return true;
    if (mode == "ATTR_VALUE_ASYMMETRICAL_ACTIVE_ACTIVE_SUBMODE_IMPLICIT") {
        reporter->warning(2865, ", Unable to set preferred path when mode is Auto.");
        return true;
    }
    if (operation) {
        // The script counts paths one higher than the attribute does: path 1 is written as "0".
        addArgument(*operation, Core::DeviceOperation::ACTION_ABSOLUTE_SET, "ATTR_NAME_IO_SLOT", minusOneText(path));
        if (logicalDrive->PerformOperation(operation).Succeeded())
            return true;
    }
    reporter->error(2865, Common::string());
    return false;
}
