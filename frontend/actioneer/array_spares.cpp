/*
 * Changes which drives serve an array as spares, and in which rebuild mode, through one write
 * operation on that array. addArraySpares takes its request from the commands of a block, while
 * changeArraySpares gets it as plain text. Both collect the current spares and the candidates,
 * sort the request into none, a count or a list, and have the matching helper turn it into
 * devices. Each device is then checked against the mode, and its unique id goes into the
 * operation. The ids are set absolutely and describe the wanted set as a whole, which is why a
 * count starts from the spares already there.
 */
#include "frontend/actioneer/actioneer.h"

#include <algorithm>
#include <cstdint>
#include <limits>

#include "core/device/device_association.h"
#include "core/operation/device_operation.h"
#include "frontend/actioneer/drive_count.h"
#include "frontend/capture/attribute_text.h"
#include "frontend/capture/capture_records.h"
#include "frontend/script/error_reporter.h"
#include "frontend/script/keyword_table.h"
#include "frontend/setup/operation_helpers.h"
#include "text/string_utils.h"

namespace {

const char* const kManageSpares = "OPERATION_WRITE_MANAGE_SPARE_DRIVE";
const char* const kModeName = "ATTR_NAME_SPARE_REBUILD_MODE";
const char* const kRoaming = "ATTR_VALUE_SPARE_REBUILD_MODE_ROAMING";

std::string text(ActioneerDevice device, const char* name)
{
    std::string value;
    getAttribute(device, name, value);
    return value;
}

Common::string common(const std::string& value)
{
    return Common::string(value.c_str());
}

// The spare text: none, a count, or a drive list.
struct SpareRequest {
    enum Kind { NONE, COUNT, LIST } kind = NONE;
    // Only read for COUNT. A LIST leaves it at 0, and its drives are taken from the spare text
    // itself.
    std::size_t count = 0;
};

// With 1 current spare and 3 candidates, "YES" asks for 1 spare, "2" for 2 and "*" for 1 + 3 = 4;
// an address such as "1I:1:3" becomes a LIST. The words are compared exactly, so "yes" in small
// letters would be taken for a drive list.
SpareRequest classify(const std::string& spareText, std::size_t current, std::size_t candidates)
{
    SpareRequest request;
    if (spareText.empty() || spareText == "NO") {
        request.kind = SpareRequest::NONE;
    } else if (spareText == "YES") {
        request.kind = SpareRequest::COUNT;
        request.count = 1;
    } else if (isDriveCount(spareText)) {
        request.kind = SpareRequest::COUNT;
        request.count = driveCountValue(spareText);
    } else if (spareText == "*") {
        request.kind = SpareRequest::COUNT;
        // The count equals the whole pool, so in selectCountedSpares each candidate has to qualify
        // for the request to succeed.
        request.count = current + candidates;
    } else {
        request.kind = SpareRequest::LIST;
    }
    return request;
}

// The last command of the block with that level and id; null when none.
const KeywordEntry* lastCommand(const std::vector<KeywordEntry*>& commands, int level, int id)
{
    const KeywordEntry* last = nullptr;
    for (const KeywordEntry* command : commands)
        if (command != nullptr && command->level == level && command->id == id)
            last = command;
    return last;
}

// A status value as words: "ATTR_VALUE_STATUS_FAILED" is "FAILED".
std::string statusWords(const std::string& status)
{
    const std::string prefix = "ATTR_VALUE_STATUS_";
    // A status without the prefix is kept whole. If nothing remains, the result is "unknown", so
    // the message that puts it in parentheses does not show an empty pair.
    std::string words = status.compare(0, prefix.size(), prefix) == 0 ? status.substr(prefix.size()) : status;
    std::replace(words.begin(), words.end(), '_', ' ');
    return words.empty() ? std::string("unknown") : words;
}

void addArgument(Common::shared_ptr<Core::DeviceOperation> operation, const char* name, const std::string& value)
{
    operation->AddArgument(Core::DeviceOperation::ACTION_ABSOLUTE_SET, Common::string(name),
                           Core::AttributeValue(common(value)));
}

// The unavailable operation's reason with the closing sentence, as reason text.
Common::string unavailableDetail(ActioneerDevice array)
{
    return ErrorReporter::reasonText(
        common(unavailableReasonValue(array, kManageSpares) + ". The operation is unavailable."));
}

// The controller is re-read and not just the array, because a spare change moves drives in or out
// of the unassigned pool, which the next call reads from the controller. The array must not be
// null.
void refreshController(ActioneerDevice array)
{
    ActioneerDevice controller = array->GetParent();
    if (controller)
        controller->Reenumerate(Core::Device::ReenumeratePredicate());
}

// The drives of a spare list: each must be unassigned or a spare already,
// and the selection must find something without a message. `emptyPrefix`
// opens the detail of a failed selection.
bool selectListedSpares(CActioneer& actioneer, ActioneerDevice controller, const std::string& spareText,
                        bool refuseDedicated, const char* emptyPrefix, std::vector<ActioneerDevice>& selected)
{
    std::vector<std::string> messages;
    bool result = true;
    selected = actioneer.selectDrives(controller, spareText, "", false, true, true, refuseDedicated, messages);
    // A drive of the wrong type does not end the loop. Each one gives its own error, which quotes
    // the whole list, and the health check below still runs, so one run shows the problems
    // together. Existing spares are accepted because a list may name drives that are to stay.
    for (const ActioneerDevice& drive : selected) {
        const std::string type = text(drive, "ATTR_NAME_DRIVE_TYPE");
        if (type != "ATTR_VALUE_DRIVE_TYPE_UNASSIGNED" && type != "ATTR_VALUE_DRIVE_TYPE_SPARE") {
            actioneer.reporter->error(2833, common(" \"" + spareText + "\""));
            result = false;
        }
    }
    std::vector<std::string> unhealthy;
    // Skipped when the selection already has messages, since these fail the request anyway, and
    // for a count or "*", which name no single drive to look up.
    if (messages.empty() && !isDriveCount(spareText) && spareText != "*") {
        // A named drive in poor health is passed over by the selection; the
        // run says which and why, an error when that leaves no spare.
        for (const std::string& piece : splitDriveList(spareText)) {
            std::string ignored;
            const ActioneerDevice drive =
                actioneer.resolveDriveAddress(controller, splitString(piece, ":"), false, ignored);
            // A piece that resolves to no drive is passed over here. A drive with an empty status
            // is not "OK" either, so it counts as unhealthy and is shown as "unknown".
            const std::string status = drive ? text(drive, "ATTR_NAME_STATUS") : std::string();
            if (drive && status != "ATTR_VALUE_STATUS_OK")
                unhealthy.push_back(" Drive \"" + piece + "\" is not valid. It is not in good health (" +
                                    statusWords(status) + ").");
        }
    }
    // If two drives are named and one is unhealthy, the healthy one is selected and the other only
    // gives a warning. If both are unhealthy, nothing is selected, their texts join the messages,
    // and the request fails with 2833.
    if (selected.empty())
        messages.insert(messages.end(), unhealthy.begin(), unhealthy.end());
    else if (messages.empty() && !unhealthy.empty())
        actioneer.reporter->warning(2833, common(":" + joinWithCommaIterated(unhealthy, ", ") + " It is not made a spare."));
    if (selected.empty() || !messages.empty()) {
        actioneer.reporter->error(2833, common(emptyPrefix + joinWithCommaIterated(messages, ", ")));
        result = false;
    }
    return result;
}

// `wanted` spares: the current ones first, then each candidate that selects
// alone, with the interface of the array's data drives. A shortfall after
// the candidates is 2877 when `shortfallIsNoSpares`, else it ends in the
// final check of the count.
bool selectCountedSpares(CActioneer& actioneer, ActioneerDevice controller, ActioneerDevice array, std::size_t wanted,
                         const std::vector<std::string>& current, const std::vector<std::string>& candidates,
                         bool candidateUnassignedOnly, bool refuseDedicated, bool shortfallIsNoSpares,
                         std::vector<ActioneerDevice>& selected)
{
    // The first test keeps the sum in the second from wrapping round to a small number. The second
    // refuses a pool that is too small before any drive is tried: 1 current spare and 2 candidates
    // cannot give 4.
    if (current.size() > std::numeric_limits<std::size_t>::max() - candidates.size() ||
        current.size() + candidates.size() < wanted) {
        actioneer.reporter->error(2877, Common::string());
        return false;
    }
    std::vector<std::string> taken;
    // A count below the number of current spares keeps the first ones: with 3 current and 2
    // wanted, the third is not taken and so is missing from the set that is written.
    for (std::size_t i = 0; i < current.size() && taken.size() < wanted; ++i)
        taken.push_back(current[i]);
    // Applies to new candidates only; current spares are taken over without this test. It is empty
    // for an array without data drives, and the candidates are then selected with an empty type,
    // as a drive list is.
    const std::string dataInterface = arrayDataDriveInterface(array);
    // Candidates are tried one at a time so that an unsuitable one drops out alone. With 2 wanted,
    // 1 current spare and candidates A and B, a message for A is discarded and B fills the second
    // place.
    for (std::size_t i = 0; i < candidates.size() && taken.size() < wanted; ++i) {
        std::vector<std::string> candidateMessages;
        const std::vector<ActioneerDevice> one = actioneer.selectDrives(
            controller, candidates[i], dataInterface, candidateUnassignedOnly, true, true, refuseDedicated,
            candidateMessages);
        if (one.size() == 1 && candidateMessages.empty())
            taken.push_back(candidates[i]);
    }
    if (shortfallIsNoSpares && taken.size() < wanted) {
        actioneer.reporter->error(2877, Common::string());
        return false;
    }
    std::vector<std::string> messages;
    // The addresses are selected again together, which gives the devices to write and shows
    // whether they also pass as a group. The type is left empty here because the current spares
    // were not held to the interface.
    selected = actioneer.selectDrives(controller, joinWithComma(taken), "", false, true, true, refuseDedicated,
                                      messages);
    // The number has to match exactly. A count of 0 cannot pass, since an empty selection fails as
    // well; no spares are asked for with "NO".
    if (selected.empty() || !messages.empty() || selected.size() != wanted) {
        actioneer.reporter->error(2833, common(" " + joinWithCommaIterated(messages, ", ")));
        return false;
    }
    return true;
}

// The warning for a drive that may not serve under the requested mode.
void warnRefusedMode(ErrorReporter& reporter, ActioneerDevice drive, const std::string& message,
                     const std::string& closing)
{
    reporter.warning(2833, common(": Requested rebuild mode is not available for spare \"" + driveAddress(drive) +
                                  "\", " + message + closing));
}

// A mode the array's spare change does not offer (AutoReplace without
// roaming spares) is left out of it: the warning names the mode the spares
// then serve in.
void warnModeNotOffered(ErrorReporter& reporter, ActioneerDevice array, const std::string& mode)
{
    // There are two names only: whatever is not the roaming value, an empty mode included, is
    // shown as "Dedicated".
    const char* const asked = mode == kRoaming ? "AutoReplace" : "Dedicated";
    const char* const kept = text(array, kModeName) == kRoaming ? "AutoReplace" : "Dedicated";
    reporter.warning(3048, common(": Requested spare mode " + std::string(asked) +
                                  " is not available on this controller. The spares are " + kept + " spares."));
}

} // namespace

// The first data drive stands for the whole array. A null array, a missing association and one
// without devices give an empty string; the begin and end check has to come before the iterator is
// dereferenced.
std::string arrayDataDriveInterface(ActioneerDevice array)
{
    if (!array || !array->HasAssociation("ASSOCIATION_DATA_DRIVE"))
        return std::string();
    Common::shared_ptr<Core::DeviceAssociation> association = array->GetAssociation("ASSOCIATION_DATA_DRIVE");
    if (!association || association->DevicesBegin() == association->DevicesEnd())
        return std::string();
    return text(*association->DevicesBegin(), "ATTR_NAME_INTERFACE");
}

// Returns true when the write succeeded or nothing had to change, and false only after an error
// has been reported. Unlike changeArraySpares, it does not re-read the controller after the write,
// so a caller that needs the new state has to do that.
bool CActioneer::addArraySpares(const CommandBlock& block, ActioneerDevice array)
{
    if (!array)
        return true;
    const KeywordEntry* spareCommand = lastCommand(block.commands, LEVEL_ARRAY, CMD_ONLINE_SPARE);
    const KeywordEntry* modeCommand = lastCommand(block.commands, LEVEL_ARRAY, CMD_ONLINE_SPARE_MODE);
    // A missing command becomes empty text, which classify reads as no spares and the later tests
    // read as no mode asked for.
    const std::string spareText = spareCommand != nullptr ? spareCommand->text.c_str() : "";
    const std::string mode = modeCommand != nullptr ? modeCommand->text.c_str() : "";
    const bool autoReplace = mode == kRoaming;
    // Both commands are marked ahead of the returns below, so they stay marked when nothing has to
    // be done and when the change fails.
    markReached(block, spareCommand);
    markReached(block, modeCommand);

    ActioneerDevice controller = array->GetParent();
    const std::vector<std::string> current = associatedDriveAddresses(array, "ASSOCIATION_SPARE_DRIVE", false, false);
    std::vector<std::string> candidates = unassignedDriveAddresses(controller);
    // Dedicated spares join the pool only when AutoReplace is not asked for; the same flag later
    // makes the selection refuse them. Each is inserted at the front, so they are tried before
    // unassigned drives and in reverse: S1 and S2 with the unassigned U1 give S2, S1, U1.
    if (!autoReplace)
        for (const std::string& spare : dedicatedSpareAddresses(controller, text(array, "ATTR_NAME_ARRAY_LABEL")))
            candidates.insert(candidates.begin(), spare);
    const SpareRequest request = classify(spareText, current.size(), candidates.size());
    const bool modeChange = !mode.empty() && mode != text(array, kModeName);

    // Nothing is written only when there is nothing to remove, add or switch. If the array has
    // spares and none are requested, the code goes on and performs the operation without any drive
    // id.
    if (current.empty() && request.kind == SpareRequest::NONE && !modeChange)
        return true;
    if (!array->HasOperation(kManageSpares)) {
        reporter->error(2877, unavailableDetail(array));
        return false;
    }
    Common::shared_ptr<Core::DeviceOperation> operation = array->GetOperation(kManageSpares);

    std::vector<ActioneerDevice> selected;
    if (request.kind == SpareRequest::LIST) {
        if (!selectListedSpares(*this, controller, spareText, autoReplace, ": ", selected))
            return false;
    } else if (request.kind == SpareRequest::COUNT) {
        // The `false` lets candidates through that are not unassigned, since the pool may hold
        // dedicated spares. The `true` makes a shortfall end in 2877.
        if (!selectCountedSpares(*this, controller, array, request.count, current, candidates, false, autoReplace,
                                 true, selected))
            return false;
    }

    bool compatible = true;
    std::size_t examined = 0;
    for (const ActioneerDevice& drive : selected) {
        if (request.kind == SpareRequest::COUNT && examined >= request.count)
            break;
        ++examined;
        const std::string uniqueId = text(drive, "ATTR_NAME_UNIQUE_ID");
        // The write names drives by unique id only, so a drive without one cannot be part of it.
        if (!drive->HasAttribute("ATTR_NAME_UNIQUE_ID"))
            continue;
        std::string message;
        compatible = checkExistingSpare(drive, mode, message);
        if (!compatible)
            warnRefusedMode(*reporter, drive, message, " Spare will not be added.");
        else
            addArgument(operation, "ATTR_NAME_UNIQUE_ID", uniqueId);
    }
    const bool modeOffered = !mode.empty() && isArgumentValueOffered(array, operation, kModeName, mode);
    if (compatible && modeOffered)
        addArgument(operation, kModeName, mode);

    const Core::OperationReturn result = array->PerformOperation(operation);
    // The warning says how the spares now serve, which is true only after a successful write. A
    // failed one is reported below instead.
    if (result.Succeeded() && !mode.empty() && !modeOffered)
        warnModeNotOffered(*reporter, array, mode);
    if (!result.Succeeded()) {
        // A refused write is no invalid spare: the spare change failed, and
        // the records it reached keep it.
        if (deviceRefused(result))
            reportFailedWrite(2831, ", Array: " + text(array, "ATTR_NAME_ARRAY_LABEL") + ", spares \"" + spareText +
                                        "\"" + failureReasonClause(result) + failedWriteDetail(result),
                              result);
        else
            reporter->error(2833, common(": " + operationFailureText("", "", "", result)));
        return false;
    }
    return true;
}

// Empty spare text and "NO" are both of kind NONE but act differently: empty text with a mode
// keeps the current spares and changes only the mode, while "NO" goes on to a write without drive
// ids. The drives argument is not used.
bool CActioneer::changeArraySpares(ActioneerDevice array, const std::string& /*drives*/,
                                   const std::string& spareText, const std::string& mode)
{
    if (!array)
        return true;
    ActioneerDevice controller = array->GetParent();
    const std::vector<std::string> current = associatedDriveAddresses(array, "ASSOCIATION_SPARE_DRIVE", false, false);
    std::vector<std::string> candidates = unassignedDriveAddresses(controller);
    // Appended here, so unassigned drives are tried before dedicated spares, the reverse of
    // addArraySpares.
    for (const std::string& spare : dedicatedSpareAddresses(controller, text(array, "ATTR_NAME_ARRAY_LABEL")))
        candidates.push_back(spare);
    const SpareRequest request = classify(spareText, current.size(), candidates.size());
    const bool modeChange = !mode.empty() && mode != text(array, kModeName);

    if (modeChange && current.empty() && request.kind == SpareRequest::NONE)
        reporter->warning(3048, ", Cannot change spare mode with no spares.");
    if (current.empty() && request.kind == SpareRequest::NONE && !modeChange)
        return true;
    if (!array->HasOperation(kManageSpares)) {
        reporter->error(2831, unavailableDetail(array));
        return false;
    }
    Common::shared_ptr<Core::DeviceOperation> operation = array->GetOperation(kManageSpares);

    if (spareText.empty() && !mode.empty()) {
        // Only the mode changes: the current spares stay, each checked
        // against the new mode first.
        std::vector<std::string> ignored;
        // The addresses come from the array's own spare association and not from the script, so
        // messages of this selection are not reported.
        const std::vector<ActioneerDevice> spares =
            selectDrives(controller, joinWithComma(current), "", false, true, true, false, ignored);
        // The mode holds for the array as a whole, so one refused spare stops the change. The loop
        // still runs to its end, and each refused spare gets its own warning before the single
        // error 3048.
        bool allPass = true;
        for (const ActioneerDevice& drive : spares) {
            std::string message;
            if (!checkExistingSpare(drive, mode, message)) {
                warnRefusedMode(*reporter, drive, message, "");
                allPass = false;
            }
        }
        operation->ValidateArguments(array);
        if (!allPass || !isArgumentValueOffered(array, operation, kModeName, mode)) {
            reporter->error(3048, ": Requested spare mode is not available.");
            return false;
        }
        // No drive id is added on this path; the write carries the mode alone.
        addArgument(operation, kModeName, mode);
        const Core::OperationReturn result = array->PerformOperation(operation);
        if (!result.Succeeded()) {
            reportFailedWrite(3048, failedWriteDetail(result), result);
            return false;
        }
        refreshController(array);
        return true;
    }

    std::vector<ActioneerDevice> selected;
    if (request.kind == SpareRequest::LIST) {
        if (!selectListedSpares(*this, controller, spareText, false, " ", selected))
            return false;
    } else if (request.kind == SpareRequest::COUNT) {
        // Here new candidates must be unassigned, and a shortfall is left to the final count
        // check. If 3 are wanted and the pool is large enough but only 2 qualify, the error is
        // 2833 and not 2877.
        if (!selectCountedSpares(*this, controller, array, request.count, current, candidates, true, false, false,
                                 selected))
            return false;
    }

    std::size_t examined = 0;
    for (const ActioneerDevice& drive : selected) {
        if (request.kind == SpareRequest::COUNT && examined >= request.count)
            break;
        ++examined;
        if (!drive->HasAttribute("ATTR_NAME_UNIQUE_ID"))
            continue;
        std::string message;
        // A refused drive is only left out of the ids. As these are set absolutely, a current
        // spare that is missing from them loses its place, which is what the warning announces.
        // The other drives are still written.
        if (!checkExistingSpare(drive, mode, message))
            warnRefusedMode(*reporter, drive, message, " Spare will be removed.");
        else
            addArgument(operation, "ATTR_NAME_UNIQUE_ID", text(drive, "ATTR_NAME_UNIQUE_ID"));
    }
    // A mode that is not offered is reported but does not stop the write: the spares are sent
    // without it, and the return value follows the result of the write.
    if (!mode.empty()) {
        if (isArgumentValueOffered(array, operation, kModeName, mode))
            addArgument(operation, kModeName, mode);
        else
            reporter->error(3048, ": Requested spare mode is not available.");
    }

    const Core::OperationReturn result = array->PerformOperation(operation);
    if (!result.Succeeded()) {
        // A refused write names its array; a refusal by the library keeps
        // the reason as the only detail.
        reportFailedWrite(2831,
                          deviceRefused(result) ? ", Array: " + text(array, "ATTR_NAME_ARRAY_LABEL") +
                                                      failureReasonClause(result) + failedWriteDetail(result)
                                                : ", " + operationFailureText("", "", "", result) + ".",
                          result);
        return false;
    }
    refreshController(array);
    return true;
}
