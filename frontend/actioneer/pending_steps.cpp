#include "frontend/actioneer/actioneer.h"

#include <initializer_list>
#include <string>

#include "frontend/capture/capture_controller.h"
#include "frontend/script/command_set.h"
#include "frontend/script/error_reporter.h"
#include "frontend/script/keyword_table.h"

// Controller preparation, the controller settings pass and the host-access
// steps are not built yet. Each of them refuses a script that asks for one
// of its commands, at the point where the command would apply, so that a
// run never reports as done what it did not do; a script without them goes
// on untouched.

namespace {

// The first command of the block with that level and one of the ids.
const KeywordEntry* firstOf(const std::vector<KeywordEntry*>& commands, int level, std::initializer_list<int> ids)
{
    for (const KeywordEntry* command : commands) {
        if (command == nullptr || command->level != level)
            continue;
        for (int id : ids)
            if (command->id == id)
                return command;
    }
    return nullptr;
}

bool refuse(ErrorReporter* reporter, const KeywordEntry* command)
{
    if (command == nullptr)
        return true;
    if (reporter != nullptr) {
        // The value is never quoted: it may be a password.
        const std::string detail = " Line = " + std::to_string(command->line) + ". The " +
                                   std::string(command->keyword) + " command is not available yet.";
        reporter->error(3001, Common::string(detail.c_str()));
    }
    return false;
}

// Controller commands the preparation applies (the spare activation mode is
// the Configure run's own step; a controller rekey is never performed in
// Configure).
const std::initializer_list<int> PREPARATION_COMMANDS = {
    23, // CLEARCONFIGURATIONWITHDATALOSS
    30, // RIGHTPHYS
    31, // HBAMODE
    77, 78, 79, 80, 81, 82, 83, 84, 85, 86, 87, 88, 89, 90, // encryption set-up, login, boot password
};

const std::initializer_list<int> ACCESS_MODE_COMMANDS = {13 /* SSPSTATE */, 14 /* PREFERREDPATHMODE */};

const std::initializer_list<int> SETTINGS_COMMANDS = {5,  6,  7,  8,  9,  10, 11, 12, 17,
                                                      18, 19, 20, 21, 22, 25, 26, 27, 28};

const std::initializer_list<int> INITIATOR_COMMANDS = {CMD_HBA_WW_ID, 69 /* CONNECTIONNAME */, 70 /* HOSTMODE */};

const std::initializer_list<int> HOST_ACCESS_COMMANDS = {57, 58, 59, 65, 66};

const int REKEY_CONTROLLER = 91;

} // namespace

bool CActioneer::clearConfiguration(ActioneerDevice /*device*/, const std::string& /*value*/)
{
    if (reporter != nullptr)
        reporter->error(3001, ". The -reset command is not available yet.");
    return false;
}

bool CActioneer::prepareController(const CommandBlock& entry)
{
    if (commands != nullptr && reporter != nullptr &&
        std::string(commands->getAction().c_str()) == "CONFIGURE" &&
        firstOf(entry.commands, LEVEL_CONTROLLER, {REKEY_CONTROLLER}) != nullptr)
        reporter->warning(4011, Common::string());
    if (!refuse(reporter, firstOf(entry.commands, LEVEL_CONTROLLER, PREPARATION_COMMANDS)))
        return false;
    // The firmware step (its result is ignored).
    const KeywordEntry* firmware = firstOf(entry.commands, LEVEL_CONTROLLER, {4 /* FIRMWARE */});
    if (firmware != nullptr && entry.controller != nullptr)
        flashControllerFirmware(entry.controller->getDevice(), std::string(firmware->text.c_str()));
    return true;
}

bool CActioneer::readAccessModeFlags(const CommandBlock& entry, bool& sspEnabled, bool& implicitPathMode)
{
    sspEnabled = false;
    implicitPathMode = false;
    return refuse(reporter, firstOf(entry.commands, LEVEL_CONTROLLER, ACCESS_MODE_COMMANDS));
}

bool CActioneer::applyControllerSettings(const CommandBlock& entry)
{
    return refuse(reporter, firstOf(entry.commands, LEVEL_CONTROLLER, SETTINGS_COMMANDS)) &&
           refuse(reporter, firstOf(entry.commands, LEVEL_INITIATOR, INITIATOR_COMMANDS));
}

bool CActioneer::applyLogicalDriveHostAccess(const CommandBlock& block, ActioneerDevice /*logicalDrive*/,
                                             const std::string& /*name*/)
{
    return refuse(reporter, firstOf(block.commands, LEVEL_LOGICAL_DRIVE, HOST_ACCESS_COMMANDS));
}
