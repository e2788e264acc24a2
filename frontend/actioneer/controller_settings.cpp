/*
 * Writes the controller settings of one script block to its controller, then runs the block's
 * initiator commands. SSP state and path mode go first, then the no-battery write cache, then a
 * loop in script order that sends simple settings through a table and the others through a switch;
 * scan mode, cache flush and split read cache follow. A failed setting ends the loop. On a
 * controller with no logical drives only the flush, the split read cache and the initiator
 * commands are tried. Messages go to the reporter, and without one no setting is written.
 */
#include "frontend/actioneer/actioneer.h"

#include <string>

#include "core/device/device_finder.h"
#include "core/operation/device_operation.h"
#include "frontend/actioneer/step_helpers.h"
#include "frontend/capture/capture_controller.h"
#include "frontend/script/error_reporter.h"
#include "frontend/script/keyword_table.h"
#include "frontend/script/program.h"
#include "frontend/setup/capability_queries.h"
#include "frontend/setup/drive_lookup.h"
#include "frontend/setup/number_text.h"
#include "frontend/setup/operation_helpers.h"
#include "text/string_utils.h"

using namespace ActioneerSteps;

namespace {

enum : int {
    ID_CHASSIS_NAME = 5,
    ID_EXPAND_PRIORITY = 6,
    ID_REBUILD_PRIORITY = 7,
    ID_READ_CACHE = 8,
    ID_WRITE_CACHE = 9,
    ID_SURFACE_SCAN_DELAY = CMD_SURFACE_SCAN_DELAY,
    ID_SURFACE_SCAN_MODE = 11,
    ID_NO_BATTERY_WRITE_CACHE = 12,
    ID_SSP_STATE = 13,
    ID_PREFERRED_PATH_MODE = 14,
    ID_DRIVE_WRITE_CACHE = 17,
    ID_MNP_DELAY = CMD_MNP_DELAY,
    ID_IRP_ENABLE = 19,
    ID_DPO_ENABLE = 20,
    ID_ELEVATOR_SORT = 21,
    ID_QUEUE_DEPTH = 22,
    ID_PREDICTIVE_SPARE_ACTIVATION = 24,
    ID_CACHE_STATE = 25,
    ID_SPLIT_READ_CACHE = 26,
    ID_BOOT_VOLUME_PRIMARY = 27,
    ID_BOOT_VOLUME_SECONDARY = 28,
};

// Decides only whether a block has settings at all, not what gets applied. The spare activation
// mode is listed though the loop below has no case for it, so a block holding just that still
// counts, and on a controller without logical drives draws warning 4003.
const int SETTINGS_COMMANDS[] = {
    ID_SSP_STATE,          ID_PREFERRED_PATH_MODE, ID_CHASSIS_NAME,        ID_READ_CACHE,
    ID_WRITE_CACHE,        ID_SURFACE_SCAN_DELAY,  ID_SURFACE_SCAN_MODE,   ID_REBUILD_PRIORITY,
    ID_EXPAND_PRIORITY,    ID_MNP_DELAY,           ID_IRP_ENABLE,          ID_DPO_ENABLE,
    ID_ELEVATOR_SORT,      ID_QUEUE_DEPTH,         ID_DRIVE_WRITE_CACHE,   ID_NO_BATTERY_WRITE_CACHE,
    ID_CACHE_STATE,        ID_SPLIT_READ_CACHE,    ID_BOOT_VOLUME_PRIMARY, ID_BOOT_VOLUME_SECONDARY,
    ID_PREDICTIVE_SPARE_ACTIVATION,
};

const char* const CONTROLLER_PARAMETERS = "OPERATION_WRITE_MANAGE_CONTROLLER_PARAMETERS";
const char* const ADVANCED_PARAMETERS = "OPERATION_WRITE_MANAGE_ADVANCED_CONTROLLER_PARAMETERS";
const char* const ARRAY_ACCELERATOR = "OPERATION_WRITE_MANAGE_ARRAY_ACCELERATOR";
const char* const SPLIT_READ_CACHE = "OPERATION_WRITE_SET_SPLIT_READCACHE";
const char* const BOOT_VOLUME = "OPERATION_WRITE_SET_BOOT_VOLUME";
const char* const BOX_NAME_OPERATION = "OPERATION_WRITE_MANAGE_BOX_NAME";

// The operation and attribute of a setting applied as the script gives it.
struct PlainSetting {
    int id;
    const char* operation;
    const char* attribute;
};
// A row here is enough for the loop in applyControllerSettings to write the setting, but its id
// must also stand in SETTINGS_COMMANDS, or a block with that setting alone is passed over. An id
// in this table never reaches the switch.
const PlainSetting PLAIN_SETTINGS[] = {
    {ID_EXPAND_PRIORITY, CONTROLLER_PARAMETERS, "ATTR_NAME_EXPAND_PRIORITY"},
    {ID_REBUILD_PRIORITY, CONTROLLER_PARAMETERS, "ATTR_NAME_REBUILD_PRIORITY"},
    {ID_DRIVE_WRITE_CACHE, CONTROLLER_PARAMETERS, "ATTR_NAME_DRIVE_WRITE_CACHE"},
    {ID_IRP_ENABLE, ADVANCED_PARAMETERS, "ATTR_NAME_INCONSISTENCY_REPAIR_POLICY"},
    {ID_DPO_ENABLE, ADVANCED_PARAMETERS, "ATTR_NAME_DEGRADED_PERFORMANCE_OPTIMIZATION"},
    {ID_ELEVATOR_SORT, ADVANCED_PARAMETERS, "ATTR_NAME_ELEVATOR_SORT"},
    {ID_QUEUE_DEPTH, ADVANCED_PARAMETERS, "ATTR_NAME_QUEUE_DEPTH"},
};

// Null sends the caller on to the switch, for settings that need checks or a mapping before the
// write.
const PlainSetting* plainSetting(int id)
{
    for (const PlainSetting& setting : PLAIN_SETTINGS)
        if (setting.id == id)
            return &setting;
    return nullptr;
}

std::int32_t numberOf(ActioneerDevice device, const char* name)
{
    return readInt32(publicText(device, name));
}

// A caching (Tessel) configuration on the controller fixes its cache split.
bool hasCachingConfiguration(ActioneerDevice controller)
{
    return numberOf(controller, "ATTR_NAME_CACHE_ARRAY_COUNT") != 0 ||
           numberOf(controller, "ATTR_NAME_CACHE_LOGICAL_DRIVE_COUNT") != 0;
}

// A block's ReadCache= and WriteCache= set one ratio, the read share: the
// later one decides it. A pair that does not add up to 100 is told what was set.
struct CacheRatioPair {
    // These point at the block's commands and own nothing, so the pair must not outlive them. They
    // stay null until a write of that kind has succeeded.
    const KeywordEntry* read = nullptr;
    const KeywordEntry* write = nullptr;
    const KeywordEntry* last = nullptr;
    std::string readShare;  // as set by the later of the two

    // A failed write is ignored, so the pair describes what the controller accepted. The share is
    // the read share even when the command is WriteCache=.
    void set(const KeywordEntry* command, const std::string& share, bool done)
    {
        if (!done)
            return;
        (command->id == ID_READ_CACHE ? read : write) = command;
        last = command;
        readShare = share;
    }

    // Only a block with both commands can be warned, and the sum is taken over the values as the
    // script gives them. ReadCache=30 followed by WriteCache=60 adds up to 90; with a stored read
    // share of 40 the message says 40% read and 60% write, as WriteCache= says.
    void warnUnlessWhole(ErrorReporter& reporter) const
    {
        if (read == nullptr || write == nullptr)
            return;
        std::uint64_t readPercent = 0;
        std::uint64_t writePercent = 0;
        readDecimal(valueOf(read), readPercent);
        readDecimal(valueOf(write), writePercent);
        if (readPercent + writePercent == 100)
            return;
        const KeywordEntry* later = last;
        const std::int32_t share = readInt32(readShare);
        reporter.warning(3000, common(", line " + std::to_string(later->line) + ": ReadCache= " + valueOf(read) +
                                      " and WriteCache= " + valueOf(write) +
                                      " do not add up to 100. The cache is set to " + std::to_string(share) +
                                      "% read and " + std::to_string(100 - share) + "% write, as " +
                                      (later == read ? "ReadCache=" : "WriteCache=") + " says."));
    }
};

bool hasSplitCache(ActioneerDevice controller)
{
    return privateText(controller, "ATTR_NAME_HAS_SPLITCACHE") == "ATTR_VALUE_HAS_SPLITCACHE_TRUE";
}

// MEDIUMHIGH on a controller without rapid rebuild, whose parameters then
// take Medium for it.
bool rapidPriorityRefused(ActioneerDevice controller, int id, const std::string& value)
{
    // Id and value are tested before the controller is touched, so other settings cost no query;
    // for a matching pair the controller must not be null. False also covers a controller that
    // does not offer the operation, where there is no offered value to compare.
    if (id != ID_REBUILD_PRIORITY || value != "ATTR_VALUE_REBUILD_PRIORITY_RAPID_MEDIUM_HIGH" ||
        !controller->HasOperation(CONTROLLER_PARAMETERS))
        return false;
    return !isArgumentValueOffered(controller, controller->GetOperation(CONTROLLER_PARAMETERS),
                                   "ATTR_NAME_REBUILD_PRIORITY", value);
}

} // namespace

bool hasControllerSettings(const CActioneer::CommandBlock& block)
{
    for (int id : SETTINGS_COMMANDS)
        if (CActioneer::findCommand(block.commands, LEVEL_CONTROLLER, id) != nullptr)
            return true;
    return false;
}

// Without a reporter the settings are skipped as a whole, which lets the code inside use it
// unchecked. The initiator commands still run in that case, and also for a block with no settings.
bool CActioneer::applyControllerSettings(const CommandBlock& entry)
{
    markReached(entry, nullptr);
    ActioneerDevice controller = entry.controller != nullptr ? entry.controller->getDevice() : ActioneerDevice();
    const bool settings = hasControllerSettings(entry);
    bool result = true;
    if (settings && reporter != nullptr) {
        std::string detail;
        bool reported = false;
        // The count is compared as text, so only an exact "0" counts as no drives; a count that
        // reads otherwise takes the full path.
        if (publicText(controller, "ATTR_NAME_LOGICAL_DRIVE_COUNT") == "0") {
            // Only the cache flush and the split read cache apply without logical drives.
            const bool onlyCacheState = entry.commands.size() == 2 &&
                                        findCommand(entry.commands, LEVEL_CONTROLLER, ID_CACHE_STATE) != nullptr;
            // Two entries with the cache state among them leave one other command, such as
            // Controller=. The warning ends nothing: result stays true and the flush and split
            // steps below still run.
            if (!onlyCacheState)
                reporter->warning(4003, common(", Controller= \"" + entry.controller->getId() + "\""));
        } else {
            result = setPreferredPathMode(entry, &detail);

            if (const KeywordEntry* noBattery =
                    findCommand(entry.commands, LEVEL_CONTROLLER, ID_NO_BATTERY_WRITE_CACHE)) {
                if (privateText(controller, "ATTR_NAME_FIRMWARE_SUPPORTS_NOBATTERY_WRITE_CACHE") ==
                    "ATTR_VALUE_FIRMWARE_SUPPORTS_NOBATTERY_WRITE_CACHE_TRUE") {
                    if (controller->HasOperation(ARRAY_ACCELERATOR)) {
                        result = executeWithAttribute(controller, ARRAY_ACCELERATOR, "ATTR_NAME_NO_BATTERY_WRITE_CACHE",
                                                      valueOf(noBattery), noBattery, detail);
                    } else {
                        // Marks that this branch gives its own message, so the general error 3002
                        // at the end is not added.
                        reported = true;
                        if (unavailableReasonValue(controller, ARRAY_ACCELERATOR) ==
                            "ATTR_VALUE_UNAVAILABLE_REASON_NOT_APPLICABLE") {
                            reporter->warning(3001, common(" NoBatteryWriteCache, Line = " +
                                                           std::to_string(noBattery->line) +
                                                           ". SSDTessel is enabled or Caching is unavailable or not "
                                                           "turned on for any volumes."));
                        } else {
                            reporter->error(3001, ". NoBatteryWriteCache is not supported.");
                            result = false;
                        }
                    }
                } else if (valueOf(noBattery) == "ATTR_VALUE_NO_BATTERY_WRITE_CACHE_ENABLED") {
                    // Only a request to enable is refused. Asking a controller without the feature
                    // to turn it off passes without a message.
                    reporter->error(3001, ". NoBatteryWriteCache is not supported.");
                    result = false;
                }
            }

            CacheRatioPair cacheRatio;
            // Runs in script order, so a setting given twice would end with its later value, and
            // of ReadCache= and WriteCache= the later decides. The first failure leaves the
            // settings after it unwritten.
            for (const KeywordEntry* command : entry.commands) {
                if (!result)
                    break;
                if (command == nullptr || command->level != LEVEL_CONTROLLER)
                    continue;
                const std::string value = valueOf(command);
                if (const PlainSetting* plain = plainSetting(command->id)) {
                    // Asked before the write, warned about after it: the warning says Medium was
                    // set, which holds only if the write succeeded.
                    const bool slowed = rapidPriorityRefused(controller, command->id, value);
                    result = executeWithAttribute(controller, plain->operation, plain->attribute, value, command, detail);
                    if (result && slowed)
                        reporter->warningAtLine(2823, command->line,
                                                ", MediumHigh needs the controller's rapid rebuild, which it does "
                                                "not have: RebuildPriority is set to Medium.");
                    continue;
                }
                switch (command->id) {
                case ID_CHASSIS_NAME:
                    result = setChassisName(controller, value);
                    break;
                case ID_SURFACE_SCAN_DELAY:
                case ID_MNP_DELAY: {
                    const bool delay = command->id == ID_SURFACE_SCAN_DELAY;
                    const char* const attribute = delay ? "ATTR_NAME_SURFACE_ANALYSIS_DELAY" : "ATTR_NAME_MNP_DELAY";
                    if (isValueWithinLimits(controller, ADVANCED_PARAMETERS, attribute, common(value))) {
                        result = executeWithAttribute(controller, delay ? CONTROLLER_PARAMETERS : ADVANCED_PARAMETERS,
                                                      attribute, value, command, detail);
                    } else {
                        // An out-of-range delay never reaches the controller. It has an error
                        // number of its own, 2857 for the surface scan and 2882 for the other, so
                        // the general error is held back.
                        reported = true;
                        reporter->error(delay ? 2857 : 2882, common(", value= " + value));
                        result = false;
                    }
                    break;
                }
                case ID_READ_CACHE:
                    // Both refusals here are warnings that leave result true, so the rest of the
                    // block still applies.
                    if (hasSplitCache(controller)) {
                        reporter->warning(2843, ", Read Cache cannot be set on this controller");
                    } else if (hasCachingConfiguration(controller)) {
                        reporter->warning(4009, ", ZX Tessel is enabled on this controller.");
                    } else {
                        const std::string percent =
                            validateCacheRatio(*reporter, controller, value, true, command->line);
                        // The verdict is read from the reporter's error flag, not from the
                        // returned text. With the flag set the write is skipped, but result stays
                        // true and the loop goes on.
                        if (!reporter->hasErrors) {
                            result = executeWithAttribute(controller, ARRAY_ACCELERATOR,
                                                          "ATTR_NAME_CACHE_RATIO_READ_PERCENT", percent, command,
                                                          detail);
                            cacheRatio.set(command, percent, result);
                        }
                    }
                    break;
                case ID_WRITE_CACHE:
                    // With a split cache the value is mapped to a size for a different operation,
                    // and nothing is stored in cacheRatio, so the 100 percent check does not apply
                    // to such a controller.
                    if (hasSplitCache(controller)) {
                        if (!offlineFlag) {
                            reporter->error(3046, "Write Cache for this controller must be set in offline mode");
                            result = false;
                        } else if (hasCachingConfiguration(controller)) {
                            reporter->warning(4009, ", ZX Tessel is enabled on this controller.");
                        } else {
                            const std::string mapped = mapSplitReadCacheSize(*reporter, controller, value);
                            if (!reporter->hasErrors)
                                result = executeWithAttribute(controller, SPLIT_READ_CACHE, "ATTR_NAME_KWTRAC", mapped,
                                                              command, detail);
                        }
                    } else {
                        // The false marks the value as a write share. What comes back is the
                        // matching read share, because the controller takes a single ratio: it
                        // goes to the same attribute as ReadCache=, through another operation.
                        const std::string readPercent =
                            validateCacheRatio(*reporter, controller, value, false, command->line);
                        if (!reporter->hasErrors) {
                            result = executeWithAttribute(controller, CONTROLLER_PARAMETERS,
                                                          "ATTR_NAME_CACHE_RATIO_READ_PERCENT", readPercent, command,
                                                          detail);
                            cacheRatio.set(command, readPercent, result);
                        }
                    }
                    break;
                case ID_BOOT_VOLUME_PRIMARY:
                case ID_BOOT_VOLUME_SECONDARY:
                    result = setControllerBootVolume(controller, *command, detail);
                    break;
                default:
                    break;
                }
            }

            // Has to wait for the end of the loop, since either command may come second. After a
            // failure it is left out.
            if (result)
                cacheRatio.warnUnlessWhole(*reporter);
            if (result) {
                // HIGH writes "1" and DISABLED writes "0". Any other mode writes nothing of its
                // own and needs the surface scan delay in the same block, which the loop has
                // already written by now.
                if (const KeywordEntry* mode = findCommand(entry.commands, LEVEL_CONTROLLER, ID_SURFACE_SCAN_MODE)) {
                    const std::string value = valueOf(mode);
                    if (value == "HIGH" || value == "DISABLED") {
                        result = executeWithAttribute(controller, CONTROLLER_PARAMETERS,
                                                      "ATTR_NAME_SURFACE_ANALYSIS_DELAY_EXTENDED",
                                                      value == "HIGH" ? "1" : "0", mode, detail);
                    } else if (findCommand(entry.commands, LEVEL_CONTROLLER, ID_SURFACE_SCAN_DELAY) == nullptr) {
                        // Idle scanning is set by its delay alone.
                        reporter->error(2857, "Command missing");
                        result = false;
                    }
                }
            }
            if (!result && !reported)
                reporter->error(3002, common(detail));
        }

        if (const KeywordEntry* cacheState = findCommand(entry.commands, LEVEL_CONTROLLER, ID_CACHE_STATE)) {
            std::string ignored;
            result = executeWithAttribute(controller, "OPERATION_WRITE_FLUSH_DISABLE_CACHE", "ATTR_NAME_CACHE_FLAG",
                                          valueOf(cacheState), cacheState, ignored);
            if (!result)
                reporter->error(3002, ", Flush Cache Failed.");
        }

        if (const KeywordEntry* split = findCommand(entry.commands, LEVEL_CONTROLLER, ID_SPLIT_READ_CACHE)) {
            // Being online, or a controller of another firmware family, is a warning that leaves
            // result unchanged; only a failed write is an error.
            if (!offlineFlag) {
                reporter->warning(3046, " Unable to execute the SplitReadCache command online.");
            } else if (privateText(controller, "ATTR_NAME_CONTROLLER_FIRMWARE_FAMILY") ==
                       "ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_QUORVEL") {
                std::string ignored;
                result = executeWithAttribute(controller, SPLIT_READ_CACHE, "ATTR_NAME_KWTRAC", valueOf(split), split,
                                              ignored);
                if (!result)
                    reporter->error(3002, ", SplitReadCache failed.");
            } else {
                reporter->warning(3029, " Unable to execute the SplitReadCache command on this model of Kestrel "
                                        "controller.");
            }
        }
    }
    // When settings were applied, the initiator commands run only if result is still true, and
    // their outcome becomes the return value.
    if (!settings || result)
        result = applyInitiatorCommands(entry);
    return result;
}

// SSP goes first, and if it fails the path mode is not tried and detail is left as it was. A block
// with neither command returns true. The detail pointer may be null; it is filled only when the
// path mode write fails.
bool CActioneer::setPreferredPathMode(const CommandBlock& entry, std::string* detail)
{
    ActioneerDevice controller = entry.controller != nullptr ? entry.controller->getDevice() : ActioneerDevice();
    if (const KeywordEntry* ssp = findCommand(entry.commands, LEVEL_CONTROLLER, ID_SSP_STATE))
        if (!setSSPState(controller, valueOf(ssp)))
            return false;
    if (const KeywordEntry* mode = findCommand(entry.commands, LEVEL_CONTROLLER, ID_PREFERRED_PATH_MODE)) {
        std::string failure;
        const bool succeeded = executeWithAttribute(controller, "OPERATION_WRITE_SET_ASYMMETRICAL_ACTIVE_ACTIVE_SUBMODE",
                                                    "ATTR_NAME_ASYMMETRICAL_ACTIVE_ACTIVE_SUBMODE", valueOf(mode), mode,
                                                    failure);
        if (!succeeded && detail != nullptr)
            *detail = failure;
        return succeeded;
    }
    return true;
}

// False comes with a text in detail, except for a null controller or an operation that cannot be
// fetched. Nothing is sent to a reporter here; that is left to the caller.
bool setControllerBootVolume(ActioneerDevice controller, const KeywordEntry& command, std::string& detail)
{
    const std::string value = valueOf(&command);
    if (!controller)
        return false;
    if (controller->HasOperation(BOOT_VOLUME)) {
        const bool primary = command.id == ID_BOOT_VOLUME_PRIMARY;
        const std::string word = primary ? "Primary" : "Secondary";
        // NONE skips the lookup and sends an id of 32 zero characters. Any other value is looked
        // up as a logical drive, and an empty id is refused as an invalid target before the
        // operation is fetched.
        const std::string volumeId =
            value == "NONE" ? std::string(32, '0') : logicalDriveVolumeId(controller, value);
        if (volumeId.empty()) {
            detail = ", Unable to set the " + word + " Boot Volume, Invalid target \"" + value + "\"";
            return false;
        }
        Common::shared_ptr<Core::DeviceOperation> operation = controller->GetOperation(BOOT_VOLUME);
        if (!operation)
            return false;
        operation->AddArgument(Core::DeviceOperation::ACTION_ABSOLUTE_SET, "ATTR_NAME_UNIQUE_ID",
                               Core::AttributeValue(common(volumeId)));
        operation->AddArgument(Core::DeviceOperation::ACTION_ABSOLUTE_SET, "ATTR_NAME_BOOT_VOLUME_PRECEDENCE",
                               Core::AttributeValue(primary ? "ATTR_VALUE_BOOT_VOLUME_PRECEDENCE_PRIMARY"
                                                            : "ATTR_VALUE_BOOT_VOLUME_PRECEDENCE_SECONDARY"));
        if (controller->PerformOperation(operation).Succeeded())
            return true;
        detail = ", Unable to set the " + word + " Boot Volume to \"" + value + "\"";
        return false;
    }
    // Tells a controller that withholds the operation for a reason it can give from one that
    // simply does not offer it.
    if (controller->IsOperationUnavailable(BOOT_VOLUME))
        detail = ", Unable to Set the Boot Volume: " +
                 standard(ErrorReporter::reasonText(common(unavailableReasonValue(controller, BOOT_VOLUME))));
    else
        detail = ", Unable to set the Boot Volume to \"" + value + "\", Operation Unavailable";
    return false;
}

// False stops the settings loop; true does not mean the name was set. A name with invalid
// characters, one equal to the current name or one used by another controller is reported and left
// unset, yet returns true so that later settings still apply. An unsupported operation, a length
// outside the limits and a failed write return false.
bool CActioneer::setChassisName(ActioneerDevice controller, const std::string& name)
{
    if (reporter == nullptr)
        return false;
    std::string current;
    if (!getAttribute(controller, "ATTR_NAME_BOX_NAME", current) || !controller->HasOperation(BOX_NAME_OPERATION)) {
        reporter->error(2850, Common::string());
        return false;
    }
    if (firstInvalidNameCharacter(name) != std::string::npos) {
        reporter->error(2851, Common::string());
        return true;
    }
    const std::string quoted = ", \"" + name + "\"";
    // Has to come before the search, which can meet this controller too: past this point the name
    // differs from its own, so a match belongs to another one.
    if (name == current) {
        reporter->warning(4002, common(quoted));
        return true;
    }
    bool toSet = true;
    ActioneerDevice domain = controller->HasParent() ? controller->GetParent() : controller;
    Core::DeviceList controllers;
    Core::DeviceFinder finder(domain);
    finder.AddAttribute(
        Core::AttributePair("ATTR_NAME_TYPE", Core::AttributeValue("ATTR_VALUE_TYPE_ARRAY_CONTROLLER")));
    finder.FindAll(controllers, 2);
    // Does not stop at the first match, so each other controller with the name adds an error.
    // Empty names never match.
    for (Core::DeviceList::iterator other = controllers.begin(); other != controllers.end(); ++other) {
        std::string otherName;
        if (getAttribute(*other, "ATTR_NAME_BOX_NAME", otherName) && !otherName.empty() && !name.empty() &&
            otherName == name) {
            reporter->error(3008, common(quoted));
            // Remembered rather than returned, so that the length is still checked: a name both
            // taken and too long gives 3008 and 3007 and returns false.
            toSet = false;
        }
    }
    // Without a published maximum the name is left to the controller to judge.
    if (!isLengthWithinLimits(controller, BOX_NAME_OPERATION, "ATTR_NAME_BOX_NAME",
                              static_cast<std::uint32_t>(name.size()))) {
        reporter->error(3007, common(quoted));
        return false;
    }
    if (!toSet)
        return true;
    Common::shared_ptr<Core::DeviceOperation> operation = controller->GetOperation(BOX_NAME_OPERATION);
    // An operation that cannot be fetched and a failed write end in the same error below.
    if (operation) {
        operation->AddArgument(Core::DeviceOperation::ACTION_ABSOLUTE_SET, "ATTR_NAME_BOX_NAME",
                               Core::AttributeValue(common(name)));
        if (controller->PerformOperation(operation).Succeeded())
            return true;
    }
    reporter->error(3002, ", Set Chassis Name");
    return false;
}
