/*
 * Pairs the controller blocks of an input script with captured controllers, cuts them into smaller
 * blocks and keeps account of what a run changed, reached or was refused. matchControllers fills
 * `matched`, which lockControllers and reportNotApplied then walk, so it has to come first. Blocks
 * at every level hold borrowed pointers to the same script commands, and those pointers also serve
 * as keys in `reached_`, so the command set must outlive the blocks. During a run, noteBlockChange
 * and closeBlock work as a pair around one script block, while markReached and noteFailedWrite
 * collect what reportNotApplied compares at the end.
 */
#include "frontend/actioneer/actioneer.h"

#include <algorithm>

#include "frontend/actioneer/step_helpers.h"
#include "frontend/capture/attribute_text.h"
#include "frontend/capture/capture_controller.h"
#include "frontend/capture/config_capture.h"
#include "frontend/script/command_set.h"
#include "frontend/script/error_reporter.h"
#include "frontend/script/keyword_table.h"
#include "frontend/script/process_guards.h"
#include "frontend/setup/operation_helpers.h"

namespace {

// The text passes through a C string, so it would end at an embedded null character.
Common::string common(const std::string& text)
{
    return Common::string(text.c_str());
}

// The child of the device of that type whose attribute text is exactly `value`.
ActioneerDevice findChild(ActioneerDevice device, const char* type, const char* attribute, const std::string& value)
{
    // A null device gives a null result, so callers can pass on the outcome of an earlier lookup
    // without testing it.
    if (!device)
        return ActioneerDevice();
    // Looks at direct children only and stops at the first match. A child for which getAttribute
    // answers false is passed over, so an empty `value` does not match a child merely because
    // `text` is still empty. The comparison is textual: "1" does not find "01".
    for (Core::DeviceList::iterator child = device->ChildrenBegin(); child != device->ChildrenEnd(); ++child) {
        std::string childType;
        std::string text;
        if (getAttribute(*child, "ATTR_NAME_TYPE", childType) && childType == type &&
            getAttribute(*child, attribute, text) && text == value)
            return *child;
    }
    return ActioneerDevice();
}

bool isArrayHeader(int id)
{
    return id == CMD_ARRAY || id == CMD_CACHING_ARRAY || id == CMD_ARRAY_R0;
}

bool isLogicalDriveHeader(int id)
{
    return id == CMD_LOGICAL_DRIVE || id == CMD_CACHING_LOGICAL_DRIVE;
}

} // namespace

// `capture` and `commands` start as null and must be set before matchControllers, which otherwise
// returns without matching or reporting anything.
CActioneer::CActioneer(ErrorReporter* reporter)
    : reset(false), returnToFactory(false), reporter(reporter), capture(nullptr), commands(nullptr)
{
}

CActioneer::~CActioneer() = default;

// Appends to `matched` without clearing it, so a second call would add every entry again. Two
// script blocks that name the same controller also give two entries, in script order.
void CActioneer::matchControllers()
{
    if (capture == nullptr || commands == nullptr || reporter == nullptr)
        return;
    const std::vector<CaptureController*> controllers = capture->getControllers();
    if (controllers.empty()) {
        reporter->error(2821, Common::string());
        return;
    }
    const std::size_t blockCount = commands->blocks().size();
    bool all = false;
    // Every block is checked before any is matched, because ALL is valid only as the single block.
    // With ALL and one specific controller, blockCount is 2 and 2819 is reported.
    for (std::size_t index = 0; index < blockCount; ++index)
        if (commands->getControllerValue(index) == "ALL")
            all = true;
    if (all && blockCount > 1)
        reporter->error(2819, " \"Controller=ALL\" cannot be mixed with specific controllers.");

    if (all) {
        // Any error the reporter already holds, not just the one above, leaves `matched` without
        // entries for ALL. The branch for specific controllers has no such test: it goes on past a
        // failed block so that each bad name gets its own error.
        if (!reporter->hasErrors) {
            for (CaptureController* controller : controllers) {
                std::unique_ptr<CommandBlock> entry(new CommandBlock);
                entry->controller = controller;
                // Each controller gets its own list, but the lists point to the same KeywordEntry
                // objects. A command pointer alone therefore does not tell which controller it was
                // applied to.
                for (const std::unique_ptr<KeywordEntry>& command : *commands->blocks()[0])
                    entry->commands.push_back(command.get());
                matched.push_back(std::move(entry));
            }
        }
    } else {
        for (std::size_t index = 0; index < blockCount; ++index) {
            const std::string value = commands->getControllerValue(index).c_str();
            CaptureController* found = nullptr;
            // An empty value is compared with no controller and ends in the "not found" error
            // below.
            if (!value.empty()) {
                for (std::size_t position = 0; position < controllers.size() && found == nullptr; ++position) {
                    // FIRST takes the controller at position 0 of the capture's list. Any other
                    // value goes through matches(), and the earliest controller that accepts it
                    // wins.
                    const bool first = value == "FIRST" && position == 0;
                    if (first || controllers[position]->matches(value))
                        found = controllers[position];
                }
            }
            if (found == nullptr) {
                reporter->error(2819, common(" \"" + value + "\". Controller not found."));
                continue;
            }
            std::unique_ptr<CommandBlock> entry(new CommandBlock);
            entry->controller = found;
            for (const std::unique_ptr<KeywordEntry>& command : *commands->blocks()[index])
                entry->commands.push_back(command.get());
            matched.push_back(std::move(entry));
        }
    }

    // The entry stays in `matched` after this error, so a caller learns of it from the reporter
    // and not from a shorter list.
    for (const std::unique_ptr<CommandBlock>& entry : matched)
        if (entry->controller->needsNewerSoftware())
            reporter->error(3033, common(" Controller: \"" + entry->controller->getId() + "\""));
}

bool CActioneer::lockControllers()
{
    for (const std::unique_ptr<CommandBlock>& entry : matched) {
        if (!lockController(entry->controller->getDevice())) {
            if (reporter != nullptr)
                reporter->error(3102, common(": ZX " + entry->controller->getModel() + " (" +
                                             entry->controller->getId() + ")"));
            releaseControllerLocks();
            return false;
        }
    }
    return true;
}

namespace {

// One walk for both splits: the commands of `level` (array level also takes
// the logical-drive commands inside each array block), a new block at every
// header.
CActioneer::BlockList splitBlocks(const CActioneer::CommandBlock& block, bool arrays, bool& proceed,
                                  ErrorReporter* reporter)
{
    // For example, ARRAY, DRIVE, LOGICALDRIVE, ARRAY splits at array level into a block of three
    // commands and a block of one. Splitting the first of these at logical-drive level skips ARRAY
    // and DRIVE and gives one block holding LOGICALDRIVE.
    CActioneer::BlockList result;
    std::unique_ptr<CActioneer::CommandBlock> current;
    for (KeywordEntry* command : block.commands) {
        if (command == nullptr)
            continue;
        if (arrays ? (command->level == LEVEL_CONTROLLER || command->level == LEVEL_INITIATOR)
                   : command->level != LEVEL_LOGICAL_DRIVE)
            continue;
        // The header itself becomes the first command of its block, which markReached relies on
        // when it identifies a block by its front command.
        if (arrays ? isArrayHeader(command->id) : isLogicalDriveHeader(command->id)) {
            if (current)
                result.push_back(std::move(current));
            current.reset(new CActioneer::CommandBlock);
            current->controller = block.controller;
        }
        if (current) {
            current->commands.push_back(command);
            continue;
        }
        // `proceed` is only ever cleared here, so the caller must set it to true beforehand. The
        // loop continues, so each misplaced command gets its own error.
        proceed = false;
        if (reporter != nullptr)
            reporter->error(3029, common(misplacedCommandDetail(*command)));
    }
    // The last block has no following header to close it, so it is stored here.
    if (current)
        result.push_back(std::move(current));
    return result;
}

} // namespace

CActioneer::BlockList CActioneer::splitArrayBlocks(const CommandBlock& block, bool& proceed)
{
    return splitBlocks(block, true, proceed, reporter);
}

CActioneer::BlockList CActioneer::splitLogicalDriveBlocks(const CommandBlock& block, bool& proceed)
{
    return splitBlocks(block, false, proceed, reporter);
}

KeywordEntry* CActioneer::findCommand(const std::vector<KeywordEntry*>& commands, int level, int id)
{
    for (KeywordEntry* command : commands)
        if (command != nullptr && command->level == level && command->id == id)
            return command;
    return nullptr;
}

std::string misplacedCommandDetail(const KeywordEntry& command)
{
    // Built to the text's own length: a long command is neither cut nor overrun.
    return " Line Number " + std::to_string(command.line) + ", \"" + command.toText().c_str() + "\"";
}

// CMD_ARRAY_R0 has no case, so a block opened by it keeps an empty label. `driveTypeGiven` lets a
// caller tell a missing drive type from one with an empty value.
ArrayBlockKeywords collectArrayBlockKeywords(const std::vector<KeywordEntry*>& commands)
{
    using ActioneerSteps::valueOf;
    ArrayBlockKeywords keywords;
    for (const KeywordEntry* command : commands) {
        if (command == nullptr || command->level != LEVEL_ARRAY)
            continue;
        switch (command->id) {
        case CMD_ARRAY:
            keywords.label = valueOf(command);
            break;
        case CMD_CACHING_ARRAY:
            keywords.label = valueOf(command);
            keywords.caching = true;
            break;
        case CMD_DRIVE:
            keywords.drives = valueOf(command);
            break;
        case CMD_ONLINE_SPARE:
            keywords.spares = valueOf(command);
            break;
        case CMD_DRIVE_TYPE:
            keywords.driveType = valueOf(command);
            keywords.driveTypeGiven = true;
            break;
        case CMD_ONLINE_SPARE_MODE:
            keywords.spareMode = valueOf(command);
            break;
        default:
            break;
        }
    }
    return keywords;
}

ActioneerDevice findArrayByLabel(ActioneerDevice device, const std::string& label)
{
    return findChild(device, "ATTR_VALUE_TYPE_ARRAY", "ATTR_NAME_ARRAY_LABEL", label);
}

ActioneerDevice findLogicalDriveByNumber(ActioneerDevice device, const std::string& number)
{
    return findChild(device, "ATTR_VALUE_TYPE_LOGICAL_DRIVE", "ATTR_NAME_DRIVE_NUMBER", number);
}

std::vector<std::string> arrayDataDriveSet(ActioneerDevice array)
{
    std::vector<std::string> drives;
    if (array)
        drives = associatedDriveAddresses(array, "ASSOCIATION_DATA_DRIVE", false, false);
    // Sorting makes two lists equal whatever order the addresses came in. The order is that of
    // text, not of numbers, which is enough for comparing.
    std::sort(drives.begin(), drives.end());
    return drives;
}

// `drives` must be sorted as arrayDataDriveSet returns it, since the lists are compared element by
// element. An empty list matches the first array that yields no data-drive addresses.
ActioneerDevice findArrayByDataDrives(ActioneerDevice device, const std::vector<std::string>& drives)
{
    if (!device)
        return ActioneerDevice();
    for (Core::DeviceList::iterator child = device->ChildrenBegin(); child != device->ChildrenEnd(); ++child) {
        std::string type;
        if (getAttribute(*child, "ATTR_NAME_TYPE", type) && type == "ATTR_VALUE_TYPE_ARRAY" &&
            arrayDataDriveSet(*child) == drives)
            return *child;
    }
    return ActioneerDevice();
}

ActioneerDevice findLogicalDriveByIdentifier(ActioneerDevice device, const std::string& identifier)
{
    return findChild(device, "ATTR_VALUE_TYPE_LOGICAL_DRIVE", "ATTR_NAME_VOLUME_UNIQUE_IDENTIFIER", identifier);
}

std::string failedWriteDetail(const Core::OperationReturn& result)
{
    return deviceStatusText(result) + partialChangeText(result);
}

std::string defaultsNotWrittenText(const Core::OperationReturn& result, bool first)
{
    // A refusal among the defaults themselves says so in its own reason.
    if (!first || failureReasonValue(result) == "ATTR_VALUE_OPERATION_FAILURE_REASON_DEFAULT_SETTINGS_NOT_WRITTEN")
        return std::string();
    return ". Not written: the default controller settings that follow a first logical drive";
}

void CActioneer::reportFailedWrite(int code, const std::string& detail, const Core::OperationReturn& result)
{
    if (reporter != nullptr)
        reporter->error(code, common(detail));
    noteFailedWrite(result);
}

void CActioneer::noteBlockChange(const std::string& sentence)
{
    if (reporter == nullptr)
        return;
    // The position is taken only at the block's first change. With three entries already reported,
    // it is 3, so entries 0 to 2 stay as they are and later sentences do not move the start.
    if (blockChanges_.empty())
        blockErrorsFrom_ = reporter->entries().size();
    blockChanges_ += (blockChanges_.empty() ? "" : " ") + sentence;
}

void CActioneer::closeBlock()
{
    if (reporter != nullptr && !blockChanges_.empty())
        reporter->appendToErrorsSince(blockErrorsFrom_, common(blockChanges_));
    // Empty text is also what makes the next noteBlockChange take a new start position. Without
    // closing, one block's changes would be added to the errors of the next.
    blockChanges_.clear();
}

void CActioneer::noteFailedWrite(const Core::OperationReturn& result)
{
    // Only a command the controller refused marks the run: a request the
    // library turned down before sending anything leaves the script's usual
    // end of a failed step.
    if (!result.Succeeded() && deviceRefused(result))
        writeRefused_ = true;
}

void CActioneer::markReached(const CommandBlock& block)
{
    if (!block.commands.empty())
        markReached(block, block.commands.front());
}

void CActioneer::markReached(const CommandBlock& block, const KeywordEntry* command)
{
    // The controller is part of the key because under ALL several controllers share the same
    // command pointers. Reaching a block on one must not count as reaching it on another.
    reached_.insert(std::make_pair(block.controller, command));
}

void CActioneer::reportNotApplied()
{
    if (!writeRefused_ || reporter == nullptr)
        return;
    const auto named = [](const KeywordEntry& command) {
        std::string text = "\"" + std::string(command.keyword) + "= " + command.value.c_str() + "\"";
        if (command.line > 0)
            text += ", line " + std::to_string(command.line);
        return text;
    };
    std::vector<std::string> left;
    for (const std::unique_ptr<CommandBlock>& entry : matched) {
        const auto seen = [&](const KeywordEntry* command) {
            return reached_.count(std::make_pair(entry->controller, command)) != 0;
        };
        if (entry->commands.empty())
            continue;
        // An unreached controller is named once by its first command, and nothing inside it is
        // listed.
        if (!seen(entry->commands.front())) {
            left.push_back(named(*entry->commands.front()));
            continue;
        }
        // Tells whether the array block now being walked was reached. If array A was reached but
        // its logical drive 2 was not, and array B was not reached, the list names drive 2 and B.
        // The drives and spares inside B are left out, since naming B covers them.
        bool arraySeen = false;
        for (const KeywordEntry* command : entry->commands) {
            if (command == nullptr)
                continue;
            if (command->level == LEVEL_ARRAY && isArrayHeader(command->id)) {
                arraySeen = seen(command);
                if (!arraySeen)
                    left.push_back(named(*command));
            } else if (arraySeen && !seen(command) &&
                       ((command->level == LEVEL_LOGICAL_DRIVE && isLogicalDriveHeader(command->id)) ||
                        (command->level == LEVEL_ARRAY &&
                         (command->id == CMD_ONLINE_SPARE || command->id == CMD_ONLINE_SPARE_MODE)))) {
                left.push_back(named(*command));
            }
        }
        // The null command is the key under which a run marks the controller settings, which have
        // no single opening command.
        if (hasControllerSettings(*entry) && !seen(nullptr))
            left.push_back("the controller settings");
    }
    if (left.empty())
        return;
    std::string detail = ":";
    for (std::size_t i = 0; i < left.size(); ++i)
        detail += (i == 0 ? " " : "; ") + left[i];
    reporter->warning(4014, common(detail));
}
