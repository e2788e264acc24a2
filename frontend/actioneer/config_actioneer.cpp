/*
 * Applies each matched script block to its controller, working from the outside in: controller
 * preparation, arrays, logical drives in each array, then the block's remaining settings. A run
 * passes a single go-on flag down these levels, and a failed step that clears it ends the work on
 * that controller and on the ones after it. Logical-drive commands are first gathered into one
 * LogicalDriveValues record, whose gaps are filled with defaults and whose values are checked
 * against what the controller offers before anything is sent. The order matters throughout,
 * because lookups depend on a device tree refreshed after writes.
 */
#include "frontend/actioneer/config_actioneer.h"
#include "frontend/actioneer/refusal_text.h"

#include <cctype>
#include <cstdio>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "command/cache/command_cache.h"
#include "core/device/device_finder.h"
#include "core/operation/device_operation.h"
#include "frontend/capture/attribute_text.h"
#include "frontend/actioneer/step_helpers.h"
#include "frontend/capture/capture_controller.h"
#include "frontend/script/error_reporter.h"
#include "frontend/script/keyword_table.h"
#include "frontend/setup/capability_queries.h"
#include "frontend/setup/controller_restriction.h"
#include "frontend/setup/drive_lookup.h"
#include "frontend/setup/encryption_helpers.h"
#include "frontend/setup/maintenance_helpers.h"
#include "frontend/setup/number_text.h"
#include "frontend/setup/operation_helpers.h"
#include "text/numbers.h"
#include "text/string_utils.h"

namespace {

// Command numbers of the array and logical-drive blocks.
enum : int {
    // A number picks out a command only together with its level: the lookups below pass both, so
    // ID_PREDICTIVE_SPARE_ACTIVATION is searched for at controller level and ID_IOACCEL at array
    // level.
    ID_PREDICTIVE_SPARE_ACTIVATION = 24,
    ID_IOACCEL = 40,
    ID_REPEAT = 43,
    ID_RAID = 46,
    ID_NPG = 47,
    ID_SIZE = 48,
    ID_SIZE_BLOCKS = 49,
    ID_SECTORS = 51,
    ID_STRIP_SIZE = 52,
    ID_STRIPE_SIZE = 53,
    ID_ARRAY_ACCELERATOR = 54,
    ID_CACHING = 55,
    ID_RPI = 61,
    ID_PLAINTEXT = 63,
    ID_REKEY_VOLUME = 64,
    ID_SSD_OPO = 67,
    ID_ENCODE = 92,
    ID_INSTANT_SECURE_ERASE = 93,
    ID_CACHED_LOGICAL_DRIVE = 75,
};

const char* const CREATE_LOGICAL_DRIVE = "OPERATION_WRITE_CREATE_LOGICAL_DRIVE";
const char* const CREATE_CACHING_LOGICAL_DRIVE = "OPERATION_WRITE_CREATE_CACHING_LOGICAL_DRIVE";
const char* const PREDICTIVE_SPARE_REBUILD = "ATTR_VALUE_SPARE_MODE_PREDICTIVE_SPARE_REBUILD";
const char* const ACCEL_ENABLED = "ATTR_VALUE_ARRAY_ACCELERATOR_ENABLED";
const char* const ACCEL_DISABLED = "ATTR_VALUE_ARRAY_ACCELERATOR_DISABLED";
// The script speaks in the ACCEL_ values. When the controller offers only the per-drive
// accelerator, createLogicalDrive translates them to these two.
const char* const LD_ACCEL_CACHE = "ATTR_VALUE_LOGICAL_DRIVE_ACCELERATOR_CONTROLLER_CACHE";
const char* const LD_ACCEL_OFF = "ATTR_VALUE_LOGICAL_DRIVE_ACCELERATOR_ALL_DISABLED";

using ActioneerSteps::common;
using ActioneerSteps::privateText;
using ActioneerSteps::standard;
using ActioneerSteps::valueOf;

std::string text(ActioneerDevice device, const char* name)
{
    return ActioneerSteps::publicText(device, name);
}

void reenumerate(ActioneerDevice device)
{
    ActioneerSteps::refresh(device);
}

bool isNext(const std::string& number)
{
    return toUpper(number) == "NEXT";
}

// The whole-size forms: the count of volumes shares the size.
bool isWholeSize(const std::string& size)
{
    // An absent SIZE counts as whole too, so a block that names no size is measured against the
    // full maximum and not against a share per volume.
    return size.empty() || size == "MAX" || size == "MAXMBR" || size == "*";
}

// A REPEAT count: decimal digits only, as the reader let it through; a
// number too long for any integer is more than every controller holds.
std::uint64_t repeatCount(const std::string& value)
{
    std::uint64_t count = 0;
    readDecimal(trim(value), count);
    return count;
}

std::uint64_t blocksOf(const Common::string& value)
{
    // A negative number is turned into 0 before the cast; cast directly, -1 would become
    // 18446744073709551615 blocks and pass for an enormous size.
    const std::int64_t blocks = toInt64(value);
    return blocks > 0 ? static_cast<std::uint64_t>(blocks) : 0;
}

ActioneerDevice controllerAbove(ActioneerDevice device)
{
    if (!device)
        return ActioneerDevice();
    Core::DeviceFinder finder(device);
    finder.AddAttribute(
        Core::AttributePair("ATTR_NAME_TYPE", Core::AttributeValue("ATTR_VALUE_TYPE_ARRAY_CONTROLLER")));
    return finder.Find(1);
}

// Searches by one attribute value. A null type drops the type filter, which createLogicalDrive
// uses both to look up a unique ID and to ask whether there is a logical drive at all. A null
// device gives a null result, so callers test what they get.
ActioneerDevice findBelow(ActioneerDevice device, const char* name, const std::string& value, const char* type)
{
    if (!device)
        return ActioneerDevice();
    Core::DeviceFinder finder(device);
    if (type != nullptr)
        finder.AddAttribute(Core::AttributePair("ATTR_NAME_TYPE", Core::AttributeValue(type)));
    finder.AddAttribute(Core::AttributePair(name, Core::AttributeValue(common(value))));
    return finder.Find(2);
}

void addArgument(Core::DeviceOperation& operation, const char* name, const std::string& value)
{
    // Empty values are not filtered out: a parity group count the script left out is still added
    // as an empty argument. A caller that wants an argument omitted has to skip the call.
    operation.AddArgument(Core::DeviceOperation::ACTION_ABSOLUTE_SET, name, Core::AttributeValue(common(value)));
}

// Every level-4 command of the block and every SSD bypass line of an array
// block that has no array device to apply them to: reported as commands out
// of place, none applied.
bool refuseWithoutArray(const CActioneer::CommandBlock& block, ErrorReporter& reporter)
{
    // The loop carries on after the first hit, so that every misplaced command gets its own error
    // 3029 in a single run.
    bool proceed = true;
    for (const KeywordEntry* command : block.commands) {
        if (command == nullptr)
            continue;
        if (command->level == LEVEL_LOGICAL_DRIVE || (command->level == LEVEL_ARRAY && command->id == ID_IOACCEL)) {
            reporter.error(3029, common(misplacedCommandDetail(*command)));
            proceed = false;
        }
    }
    return proceed;
}

} // namespace

CConfigActioneer::CConfigActioneer(ErrorReporter* reporter) : CActioneer(reporter) {}

CConfigActioneer::~CConfigActioneer() = default;

// Handles the matched controllers one after another. The flag is tested before each stage, so a
// failure skips the later stages and the remaining controllers, yet the loop is left normally and
// reportNotApplied still runs at the end. With no matched block or no reporter nothing happens at
// all.
void CConfigActioneer::run()
{
    if (matched.empty() || reporter == nullptr)
        return;
    bool proceed = true;
    for (const std::unique_ptr<CommandBlock>& entry : matched) {
        if (!proceed)
            break;
        ActioneerDevice controller = entry->controller->getDevice();
        reenumerate(controller);
        reporter->setControllerContext(common(entry->controller->getId()), common(entry->controller->getModel()));

        // Clearing comes before the encryption reset and the preparation, so both work on the
        // emptied controller. A failed clear stops the run, and the factory reset is then not
        // tried either.
        if (reset && !clearConfiguration(controller, "ATTR_NAME_CLEAR_CONFIGURATION_FORCED"))
            proceed = false;
        if (proceed && returnToFactory)
            returnEncryptionToFactory(controller, "", *reporter); // its outcome does not stop the run
        if (proceed)
            proceed = prepareController(*entry);
        // These hold the defaults until readAccessModeFlags has looked at the block. They are used
        // much later, after a logical drive has been created, which is why they travel down to
        // applyLogicalDriveBlock.
        bool sspEnabled = false;
        bool implicitPathMode = true;
        if (proceed)
            proceed = readAccessModeFlags(*entry, sspEnabled, implicitPathMode);
        const KeywordEntry* spareActivation =
            findCommand(entry->commands, LEVEL_CONTROLLER, ID_PREDICTIVE_SPARE_ACTIVATION);
        const bool predictive = valueOf(spareActivation) == PREDICTIVE_SPARE_REBUILD;

        if (proceed) {
            // This early write is made before any array exists and its result and text are
            // dropped. The result that can stop the run is that of setSpareMode, called after each
            // array block.
            if (predictive) {
                std::string ignored;
                executeWithAttribute(controller, "OPERATION_WRITE_SET_SPARE_MODE", "ATTR_NAME_SPARE_MODE",
                                     PREDICTIVE_SPARE_REBUILD, spareActivation, ignored);
            }
            // The split is handed the flag as well, so the loop tests it before the first block
            // and not just between blocks.
            BlockList arrayBlocks = splitArrayBlocks(*entry, proceed);
            for (const std::unique_ptr<CommandBlock>& arrayBlock : arrayBlocks) {
                if (!proceed)
                    break;
                ActioneerDevice array;
                proceed = applyArrayBlock(*arrayBlock, array);
                const KeywordEntry* bypassCommand = findCommand(arrayBlock->commands, LEVEL_ARRAY, ID_IOACCEL);
                const std::string bypass = valueOf(bypassCommand);
                if (!proceed)
                    break;
                // Success with a null array comes only from the one-array-per-drive form: the
                // other paths of applyArrayBlock return true only when they have set the array.
                if (!array) {
                    // One RAID 0 array per drive leaves no array to hold
                    // logical drives or a bypass setting.
                    for (const KeywordEntry* command : arrayBlock->commands)
                        markReached(*arrayBlock, command);
                    proceed = refuseWithoutArray(*arrayBlock, *reporter);
                    // Skips the bypass, the spare mode and the spares, which all need an array. If
                    // a misplaced command was found, the flag is now false and the test at the top
                    // of the loop ends it.
                    continue;
                }
                BlockList driveBlocks = splitLogicalDriveBlocks(*arrayBlock, proceed);
                for (const std::unique_ptr<CommandBlock>& driveBlock : driveBlocks) {
                    if (!proceed)
                        break;
                    proceed = applyLogicalDriveBlock(*driveBlock, array, sspEnabled, implicitPathMode, bypass);
                }
                // The bypass is set whatever its logical drives' blocks
                // answered, but neither it nor the spare mode lets a run go
                // on that a failed step stopped.
                if (bypassCommand != nullptr) {
                    reenumerate(controller);
                    // The call stands to the left of the && on purpose: with the operands swapped,
                    // a failed logical drive would short-circuit it and the bypass would not be
                    // set.
                    proceed = setAccelerationFromCommand(array, *bypassCommand, *reporter) && proceed;
                }
                if (proceed && spareActivation != nullptr) {
                    std::string detail;
                    // Starts out as a success, so that noteFailedWrite sees no failed write when
                    // setSpareMode returns without having filled it in.
                    Core::OperationReturn outcome("ATTR_VALUE_STATUS_SUCCESS");
                    proceed = setSpareMode(controller, *spareActivation, detail, &outcome);
                    if (!proceed)
                        reporter->error(3002, common(detail));
                    noteFailedWrite(outcome);
                }
                if (proceed)
                    addArraySpares(*arrayBlock, array);
            }
            // Controller settings come after all arrays and logical drives of the block, and are
            // left out if one of those steps failed.
            if (proceed)
                proceed = applyControllerSettings(*entry);
        }
    }
    reportNotApplied();
    // Empties the context set for each controller in the loop, so that later messages through the
    // same reporter do not carry the last controller's ID and model.
    reporter->setControllerContext(Common::string(), Common::string());
}

// Finds or creates the array a block speaks of. A label that already exists selects that array,
// but only if the block lists neither drives nor spares; a new label must be the next one in
// order, or NEXT. On failure the error is reported and false returned.
bool CConfigActioneer::applyArrayBlock(const CommandBlock& block, ActioneerDevice& array)
{
    markReached(block);
    ActioneerDevice controller = block.controller != nullptr ? block.controller->getDevice() : ActioneerDevice();
    const KeywordEntry* perDrive = findCommand(block.commands, LEVEL_ARRAY, CMD_ARRAY_R0);
    // Tested before the label, because this form makes several arrays and needs no label. The
    // array parameter stays null, which run() takes as the sign that there is nothing to hold
    // logical drives. Without a drive type, R0ALL is passed.
    if (perDrive != nullptr) {
        const KeywordEntry* type = findCommand(block.commands, LEVEL_ARRAY, CMD_DRIVE_TYPE);
        return createArrayR0(controller, valueOf(perDrive), type != nullptr ? valueOf(type) : "R0ALL");
    }

    const ArrayBlockKeywords keywords = collectArrayBlockKeywords(block.commands);
    const std::string& id = keywords.label;
    const bool caching = keywords.caching;
    const std::string& drives = keywords.drives;
    const std::string& spares = keywords.spares;
    const std::string& driveType = keywords.driveType;
    const std::string& spareMode = keywords.spareMode;
    if (id.empty()) {
        reporter->error(2826, Common::string());
        return false;
    }
    ActioneerDevice existing = findArrayByLabel(controller, id);
    if (existing) {
        // A block may name an existing array just to add logical drives to it. Listing drives or
        // spares would mean creating the array a second time, so that is refused with 2828.
        if (drives.empty() && spares.empty()) {
            array = existing;
            return true;
        }
        reporter->error(2828, common(", requested Array ID: " + id));
        return false;
    }
    if (id != "NEXT") {
        const std::int32_t index = arrayLabelToIndex(id);
        if (index == -1) {
            reporter->error(2825, common(", requested Array ID: \"" + id + "\" is invalid."));
            return false;
        }
        // Labels cannot leave a gap: when the next array number is the one for label C, a block
        // asking for D is refused with 2827. NEXT skips this test and takes whatever comes next.
        if (index != nextArrayNumber(controller)) {
            reporter->error(2827, common(", requested Array ID: " + id));
            return false;
        }
    }
    array = createArray(controller, caching, drives, driveType, spares, spareMode);
    return static_cast<bool>(array);
}

// Turns the commands of one logical-drive block into LogicalDriveValues, checks the drive number,
// and hands the record to createLogicalDrive. After a successful creation it enables SSP where
// asked for and then applies the host access, which needs the new drive to exist. A false result
// stops the whole run.
bool CConfigActioneer::applyLogicalDriveBlock(const CommandBlock& block, ActioneerDevice array, bool sspEnabled,
                                              bool implicitPathMode, const std::string& bypass)
{
    markReached(block);
    bool proceed = true;
    LogicalDriveValues values;
    values.array = array;
    values.bypass = bypass;
    ActioneerDevice controller = array ? array->GetParent() : ActioneerDevice();

    // These commands have no case in the switch below. Each one found gives a warning, and the
    // creation goes on without it.
    for (int id : {ID_REKEY_VOLUME, ID_INSTANT_SECURE_ERASE, ID_ENCODE})
        if (findCommand(block.commands, LEVEL_LOGICAL_DRIVE, id) != nullptr)
            reporter->warning(4011, Common::string());

    const KeywordEntry* repeat = findCommand(block.commands, LEVEL_LOGICAL_DRIVE, ID_REPEAT);
    if (repeat != nullptr) {
        std::string maximumText;
        // Falls back to 32 volumes when the controller does not give the attribute. A negative
        // reading becomes 0, since the cast to unsigned would otherwise turn it into a huge limit.
        const std::uint64_t maximum = getPrivateAttribute(controller, "ATTR_NAME_MAX_LOGICAL_VOLUMES", maximumText)
                                          ? static_cast<std::uint64_t>(readInt32(maximumText) < 0 ? 0 : readInt32(maximumText))
                                          : 32;
        std::uint64_t existing = 0;
        std::uint64_t count = 0;
        // MAX asks for as many volumes as still fit: with a maximum of 64 and 5 drives present the
        // count is 59. The comparison before the subtraction keeps the unsigned result from
        // wrapping when the controller already holds more than its stated maximum.
        if (valueOf(repeat) == "MAX") {
            const std::int32_t present = readInt32(text(controller, "ATTR_NAME_LOGICAL_DRIVE_COUNT"));
            existing = present > 0 ? static_cast<std::uint64_t>(present) : 0;
            count = maximum > existing ? maximum - existing : 0;
        } else {
            count = repeatCount(valueOf(repeat));
        }
        const std::uint64_t room = maximum > existing ? maximum - existing : 0;
        if (count == 0) {
            reporter->warning(4004, ", Repeat is set to 1");
            count = 1;
        }
        if (count > room) {
            reporter->warning(4004, ", Repeat is set to the controller maximum number of supported volumes");
            count = room;
        }
        const KeywordEntry* numbered = findCommand(block.commands, LEVEL_LOGICAL_DRIVE, CMD_LOGICAL_DRIVE);
        if (numbered != nullptr && !isNext(valueOf(numbered)))
            reporter->warning(4004, ", When using \"Repeat=\", the LogicalDrive specification is ignored.");
        // The field has 16 bits. Without the cap, a count of 65536 would be cut to 0 by the cast.
        values.count = static_cast<std::uint16_t>(count > 0xFFFF ? 0xFFFF : count);
    }

    // Commands are taken in block order, so a later command of the same kind overrides an earlier
    // one. The first unusable value ends the loop.
    for (const KeywordEntry* command : block.commands) {
        if (!proceed)
            break;
        if (command == nullptr || command->level != LEVEL_LOGICAL_DRIVE)
            continue;
        const std::string value = valueOf(command);
        switch (command->id) {
        case CMD_LOGICAL_DRIVE:
            values.number = value;
            values.caching = false;
            break;
        case CMD_CACHING_LOGICAL_DRIVE:
            values.number = value;
            values.caching = true;
            break;
        case ID_RAID:
            // An empty level has to be refused here, because createLogicalDrive reads an empty
            // raid as "not given" and would quietly choose a default.
            if (value.empty()) {
                reporter->error(2842, ", Requested: RAID");
                proceed = false;
            }
            values.raid = value;
            break;
        case ID_NPG:
            values.npg = value;
            break;
        case ID_SIZE:
            values.size = value;
            break;
        case ID_SIZE_BLOCKS:
            values.sizeBlocks = value;
            break;
        case ID_SECTORS:
            values.sectors = value;
            break;
        case ID_STRIP_SIZE:
        case ID_STRIPE_SIZE:
            // Both keywords fill the same field, which is held in blocks. As with RAID, an empty
            // conversion is refused at once, since an empty stripe later asks for the default
            // size.
            values.stripe = standard(kilobytesToBlocksText(common(value)));
            if (values.stripe.empty()) {
                reporter->error(2844, Common::string());
                proceed = false;
            }
            break;
        case ID_ARRAY_ACCELERATOR:
        case ID_CACHING:
            values.accel = value;
            break;
        case ID_RPI:
            values.rpi = value;
            break;
        case ID_PLAINTEXT:
            values.plaintext = value;
            break;
        case ID_SSD_OPO:
            values.opo = value;
            break;
        case ID_CACHED_LOGICAL_DRIVE: {
            // Script numbers are one higher than the stored attribute, so drive 1 is searched for
            // as 0. When the drive is found, its unique ID is kept; otherwise the bare number
            // stays, and the lookup by unique ID in createLogicalDrive decides. If that finds
            // nothing, the block is refused with 2885.
            const std::string number = minusOneText(value);
            ActioneerDevice cached = findBelow(controller, "ATTR_NAME_DRIVE_NUMBER", number,
                                               "ATTR_VALUE_TYPE_LOGICAL_DRIVE");
            values.primary = cached ? text(cached, "ATTR_NAME_UNIQUE_ID") : number;
            break;
        }
        default:
            break;
        }
    }

    // Does not return at once, so a numbering error in the same block is reported too. The cleared
    // flag keeps the drive from being created.
    if (!values.size.empty() && !values.sizeBlocks.empty()) {
        reporter->error(3012, ", SIZE and SIZEBLOCKS were both found.");
        proceed = false;
    }
    if (values.number.empty()) {
        reporter->error(2834, Common::string());
        return false;
    }
    if (findLogicalDriveByNumber(array, minusOneText(values.number))) {
        reporter->error(2837, common(", requested Logical Drive = " + values.number));
        return false;
    }
    // An explicit number must be the one directly after the existing drives: with 3 on the array's
    // parent, only 4 or NEXT is accepted and 5 gives error 2836. The count is the parent's and not
    // the array's, since drive numbers run across arrays.
    if (!isNext(values.number) && readInt32(values.number) != parentLogicalDriveCount(array) + 1) {
        reporter->error(2836, Common::string());
        return false;
    }
    if (proceed)
        proceed = createLogicalDrive(values);
    if (proceed && sspEnabled) {
        reenumerate(controller);
        // Once an earlier block has enabled SSP, and as long as the controller still offers the
        // operation, later blocks skip this part. The path mode is therefore written only together
        // with the enabling, and after it.
        if (!controller || !controller->HasOperation("OPERATION_WRITE_MANAGE_SSP_STATE") ||
            text(controller, "ATTR_NAME_SSP_STATE") != "ATTR_VALUE_SSP_STATE_ENABLED") {
            proceed = setSSPState(controller, "ATTR_VALUE_SSP_STATE_ENABLED");
            if (proceed) {
                // A refused mode stops the run: it is reported, never passed over.
                std::string detail;
                proceed = executeWithAttribute(controller, "OPERATION_WRITE_SET_ASYMMETRICAL_ACTIVE_ACTIVE_SUBMODE",
                                               "ATTR_NAME_ASYMMETRICAL_ACTIVE_ACTIVE_SUBMODE",
                                               implicitPathMode ? "ATTR_VALUE_ASYMMETRICAL_ACTIVE_ACTIVE_SUBMODE_IMPLICIT"
                                                                : "ATTR_VALUE_ASYMMETRICAL_ACTIVE_ACTIVE_SUBMODE_EXPLICIT",
                                               nullptr, detail);
                if (!proceed)
                    reporter->error(3002, common(detail));
            }
        }
    }
    if (proceed) {
        // The creation already brought the tree up to date (its own
        // re-enumeration, or the controller's after the accelerator write).
        ActioneerDevice created = findLogicalDriveByNumber(array, values.createdNumber);
        // If the new drive cannot be found under its number, the host access step is skipped and
        // the block still counts as done.
        if (created)
            proceed = applyLogicalDriveHostAccess(block, created, values.number);
    }
    return proceed;
}

// Creates the volumes described by values and writes the settled choices back into it, including
// the number of the created drive. The steps run in order: get the operation, settle RAID, parity
// groups, stripe, sectors and size, choose the accelerator, add the arguments, check the
// encryption conditions, perform, then set what can only be set on an existing drive.
bool CConfigActioneer::createLogicalDrive(LogicalDriveValues& values)
{
    // The checks below each build the operation's capability afresh, and each
    // build asks the controller the same: with nothing written in between,
    // once is enough.
    const CommandCache::ReadStretch reads;
    ActioneerDevice array = values.array;
    const bool caching = values.caching;
    const char* const name = caching ? CREATE_CACHING_LOGICAL_DRIVE : CREATE_LOGICAL_DRIVE;
    const int failure = caching ? 2885 : 2838;
    // A NEXT block is named by the number its first volume takes.
    const std::int32_t firstNumber =
        isNext(values.number) ? parentLogicalDriveCount(array) + 1 : readInt32(values.number);
    const std::string volume = " Volume: " + (isNext(values.number) ? std::to_string(firstNumber) : values.number);
    if (!array || !array->HasOperation(name)) {
        reporter->error(failure, common(operationUnavailableText("", "", volume, array, name)));
        return false;
    }

    ActioneerDevice controller = controllerAbove(array);
    Common::shared_ptr<Core::DeviceOperation> operation;
    ActioneerDevice cached;
    if (!caching) {
        operation = array->GetOperation(name);
    } else {
        // For a caching drive the operation is taken from the primary logical drive, found by its
        // unique ID in a fresh tree, because its limits depend on that primary. It is still
        // performed through the array further down.
        reenumerate(controller);
        cached = findBelow(controller, "ATTR_NAME_UNIQUE_ID", values.primary, nullptr);
        if (cached && cached->HasOperation(name))
            operation = cached->GetOperation(name);
        if (!operation) {
            reporter->error(failure, common(operationUnavailableText(", ", "", volume, cached, name)));
            return false;
        }
    }
    if (!operation) {
        reporter->error(failure, common(volume));
        return false;
    }

    // The checks below ask the capability again and again; with nothing
    // written or set until the arguments, the first tree answers them all.
    std::optional<KeptCapabilities> kept;
    // Held in an optional so that it can be ended early: by refuse before it touches the array,
    // and by the line ahead of the arguments. The caching case goes without it.
    if (!caching)
        kept.emplace();
    Common::string raid = common(values.raid);
    preferRaid10ForRaid1(array, operation, raid);
    if (raid.empty())
        raid = caching ? Common::string("ATTR_VALUE_RAID_0") : defaultRaidLevel(array, operation);
    // Written back because the level may have been chosen here: the argument and the error texts
    // below read values.raid and must show the level really used.
    values.raid = standard(raid);
    const Common::string npg = common(values.npg);

    // Common exit for a value the controller does not offer. The kept capabilities are closed
    // first, as they hold only while nothing is written, and the array is then removed if it has
    // no logical drives, so that a refused block does not leave an empty one behind.
    const auto refuse = [&](int code, const std::string& detail) {
        reporter->error(code, common(detail));
        if (kept)
            kept->close();
        deleteArrayIfEmpty(array);
        return false;
    };
    if (!caching) {
        if (!isRaidOffered(array, operation, raid))
            return refuse(2842, ", Volume: " + values.number + ", Requested: RAID" + raidLevelNumber(values.raid) +
                                    offeredRaidText(array, operation, arrayPlaceText(array)));
        // Each check builds on the values settled before it: parity groups on the level, stripe on
        // both, sectors on all three. Changing the order would query the capability with values
        // not yet decided.
        if (!isParityGroupCountValid(array, operation, raid, npg))
            return refuse(3006, ", Volume: " + values.number + ", Requested: " + values.npg);
        if (values.stripe.empty())
            values.stripe = standard(defaultStripeSize(array, operation, raid, npg));
        else if (!isStripeSizeOffered(array, operation, raid, npg, common(values.stripe)))
            return refuse(2844, ", Volume: " + values.number + ", Requested: " +
                                    standard(blocksToKilobytesText(common(values.stripe))) +
                                    offeredStripeText(array, operation, values.raid, values.npg, arrayPlaceText(array)));
        if (values.sectors.empty())
            values.sectors = standard(defaultSectors(array, operation, raid, npg, common(values.stripe)));
        else if (!isSectorsOffered(array, operation, raid, npg, common(values.stripe), common(values.sectors)))
            return refuse(3004, ", Volume: " + values.number + ", Requested: " + values.sectors);
    } else {
        // A caching drive passes through none of the checks above, so its sector count is fixed
        // here and a stripe the script left out stays empty.
        values.sectors = "32";
    }

    // Size, in blocks.
    Common::string minimumText;
    Common::string maximumText;
    std::uint64_t requested = 0;
    if (!caching) {
        sizeLimits(array, operation, raid, npg, common(values.stripe), common(values.sectors), minimumText,
                   maximumText);
        requested = requestedSizeBlocks(common(values.size), common(values.sizeBlocks), maximumText);
    } else {
        // The limits for this primary are its own capability's: the caching
        // array's lists them below each candidate primary instead.
        sizeLimitsForRaid(cached, operation, raid, minimumText, maximumText);
        if (values.size.empty()) {
            // The default is a tenth of the primary, kept within the limits: a primary of 41943040
            // blocks gives 4194304, lowered to 2097152 if that is the maximum. The minimum is
            // applied last, so if the limits ever cross, the result exceeds the maximum and the
            // test below refuses it.
            std::uint64_t tenth = blocksOf(cached->GetAttributeString("ATTR_NAME_USEABLE_BLOCKS")) / 10;
            if (tenth > blocksOf(maximumText))
                tenth = blocksOf(maximumText);
            if (tenth < blocksOf(minimumText))
                tenth = blocksOf(minimumText);
            requested = tenth;
        } else {
            requested = requestedSizeBlocks(common(values.size), common(values.sizeBlocks), maximumText);
        }
    }
    const std::uint64_t minimum = blocksOf(minimumText);
    const std::uint64_t maximum = blocksOf(maximumText);
    const bool whole = isWholeSize(values.size);
    // Compared by division: the volumes' total could wrap.
    const bool tooBig = whole || values.count == 0 ? requested > maximum : requested > maximum / values.count;
    if (tooBig || requested < minimum) {
        char detail[160];
        // There are 2048 blocks to a megabyte. A minimum of 2049 blocks is therefore shown as 2
        // MB, while the request and the maximum are rounded down.
        std::snprintf(detail, sizeof detail, ", Requested: %llu MB, Min: %llu MB, Max: %llu MB",
                      static_cast<unsigned long long>(requested / 2048),
                      // Rounded up: the least whole size the script can ask for.
                      static_cast<unsigned long long>((minimum + 2047) / 2048),
                      static_cast<unsigned long long>(maximum / 2048));
        return refuse(2843, volume + detail);
    }

    // Accelerator.
    Common::shared_ptr<Core::Capability> capability = capabilityRoot(array, operation);
    const bool arrayAccel =
        static_cast<bool>(findCapabilityInstance(capability, "ATTR_NAME_ARRAY_ACCELERATOR", ACCEL_ENABLED));
    const bool ldAccel =
        static_cast<bool>(findCapabilityInstance(capability, "ATTR_NAME_LOGICAL_DRIVE_ACCELERATOR", LD_ACCEL_CACHE));
    // The array accelerator takes precedence when both kinds are offered, here and where the
    // argument is added. A setting from the script is translated only if the per-drive kind alone
    // is offered; without a setting, the offered kind is switched on.
    if (!values.accel.empty()) {
        if (!arrayAccel && ldAccel)
            values.accel = values.accel == ACCEL_ENABLED ? LD_ACCEL_CACHE
                                                         : (values.accel == ACCEL_DISABLED ? LD_ACCEL_OFF : values.accel);
        else if (!arrayAccel && !ldAccel && values.bypass.empty())
            reporter->warning(4006, common(", Logical Drive = " + values.number));
    } else if (arrayAccel) {
        values.accel = ACCEL_ENABLED;
    } else if (ldAccel) {
        values.accel = LD_ACCEL_CACHE;
    }

    // An option that is not offered costs a warning and is left out of the arguments, but does not
    // stop the creation. The over-provisioning option below works the same way, and needs support
    // from both the controller and the operation.
    bool rpiOk = false;
    if (!values.rpi.empty()) {
        rpiOk = static_cast<bool>(findCapabilityInstance(raidCapability(array, operation, raid),
                                                         "ATTR_NAME_PARITY_INITIALIZATION_METHOD",
                                                         "ATTR_VALUE_PARITY_INITIALIZATION_METHOD_RAPID"));
        if (!rpiOk)
            reporter->warning(4010, common(", Logical Drive = " + values.number));
    }
    bool opoOk = false;
    if (!values.opo.empty()) {
        opoOk = controller &&
                privateText(controller, "ATTR_NAME_OVERPROVISIONING_OPTIMIZATION_SUPPORTED") ==
                    "ATTR_VALUE_OVERPROVISIONING_OPTIMIZATION_SUPPORTED_TRUE" &&
                findCapabilityInstance(capability, "ATTR_NAME_OVERPROVISIONING_OPTIMIZATION_ENABLED",
                                       "ATTR_VALUE_OVERPROVISIONING_OPTIMIZATION_ENABLED_TRUE");
        if (!opoOk)
            reporter->warning(4013, common(", Logical Drive = " + values.number));
    }

    if (kept)
        kept->close();
    addArgument(*operation, "ATTR_NAME_RAID", values.raid);
    addArgument(*operation, "ATTR_NAME_PARITY_GROUP_COUNT", values.npg);
    addArgument(*operation, "ATTR_NAME_STRIPE_SIZE", values.stripe);
    addArgument(*operation, "ATTR_NAME_SECTORS", values.sectors);
    addArgument(*operation, "ATTR_NAME_USEABLE_BLOCKS", std::to_string(requested));
    addArgument(*operation, "ATTR_NAME_VOLUMES_TO_CREATE", std::to_string(values.count));
    // applyLogicalDriveBlock relies on this re-enumeration when it looks up the new drive without
    // refreshing the tree itself.
    addArgument(*operation, "ATTR_NAME_AUTO_REENUMERATE", "YES");
    if (arrayAccel)
        addArgument(*operation, "ATTR_NAME_ARRAY_ACCELERATOR", values.accel);
    else if (ldAccel)
        addArgument(*operation, "ATTR_NAME_LOGICAL_DRIVE_ACCELERATOR", values.accel);
    if (rpiOk)
        addArgument(*operation, "ATTR_NAME_PARITY_INITIALIZATION_METHOD", values.rpi);
    if (opoOk)
        addArgument(*operation, "ATTR_NAME_OVERPROVISIONING_OPTIMIZATION_ENABLED", values.opo);
    // Tells how the block count above is meant. With 4 volumes and 8388608 blocks, TOTAL shares
    // them out at 2097152 each, while PER_VOLUME gives every volume the full amount.
    addArgument(*operation, "ATTR_NAME_USEABLE_BLOCKS_MODIFIER",
                whole ? "ATTR_VALUE_USEABLE_BLOCKS_MODIFIER_TOTAL" : "ATTR_VALUE_USEABLE_BLOCKS_MODIFIER_PER_VOLUME");
    if (caching)
        addArgument(*operation, "ATTR_NAME_PRIMARY_LUN_TO_CACHE", values.primary);

    bool proceed = true;
    // The first condition that fails is the one reported. Login, support and enabled encryption
    // are required for either value of the command; mixed volumes and the privilege matter only
    // when a plaintext volume is really asked for.
    if (!values.plaintext.empty() && controller) {
        const std::string login = text(controller, "ATTR_NAME_ENCRYPTION_LOGIN_STATUS");
        if (login != "ATTR_VALUE_ENCRYPTION_LOGIN_STATUS_CRYPTO" && login != "ATTR_VALUE_ENCRYPTION_LOGIN_STATUS_USER") {
            reporter->error(3049, ". Login is required to create plaintext volumes.");
            proceed = false;
        } else if (privateText(controller, "ATTR_NAME_ENCRYPTION_SUPPORTED") != "ATTR_VALUE_ENCRYPTION_SUPPORTED_TRUE") {
            reporter->error(3058, ".");
            proceed = false;
        } else if (text(controller, "ATTR_NAME_ENCRYPTION_ENABLED") != "ATTR_VALUE_ENCRYPTION_ENABLED_TRUE") {
            reporter->error(3059, ".");
            proceed = false;
        } else if (values.plaintext == "ATTR_VALUE_ENCRYPTION_CREATE_PLAINTEXT_VOLUME_TRUE" &&
                   text(controller, "ATTR_NAME_ENCRYPTION_MIXED_VOLUMES_ENABLED") !=
                       "ATTR_VALUE_ENCRYPTION_MIXED_VOLUMES_ENABLED_TRUE") {
            reporter->error(3061, ".");
            proceed = false;
        } else if (values.plaintext == "ATTR_VALUE_ENCRYPTION_CREATE_PLAINTEXT_VOLUME_TRUE" &&
                   !findCapabilityInstance(capability, "ATTR_NAME_ENCRYPTION_CREATE_PLAINTEXT_VOLUME",
                                           "ATTR_VALUE_ENCRYPTION_CREATE_PLAINTEXT_VOLUME_TRUE")) {
            // The operation offers no plaintext volume to a role without the
            // privilege: the drive would be written encrypted and then refused
            // its plaintext key. Nothing is sent.
            const char* role = login == "ATTR_VALUE_ENCRYPTION_LOGIN_STATUS_USER" ? "user" : "crypto officer";
            reporter->error(3049, common(std::string(". The ") + role +
                                         " may not create plaintext volumes: INSUFFICIENT PRIVILEGE."));
            proceed = false;
        } else {
            addArgument(*operation, "ATTR_NAME_ENCRYPTION_CREATE_PLAINTEXT_VOLUME", values.plaintext);
        }
    }
    if (!proceed)
        return false;

    // Has to be read before the operation runs, since afterwards the new drive itself would be
    // found. It is used in the failure texts only.
    const bool first = !findBelow(controller, "ATTR_NAME_TYPE", "ATTR_VALUE_TYPE_LOGICAL_DRIVE", nullptr);
    const Core::OperationReturn result = array->PerformOperation(operation);
    if (!result.Succeeded()) {
        // The volumes of a Repeat from `from` on that were not made, and
        // those before them that were.
        const auto repeatLeft = [&](std::int32_t from) {
            // With first number 3 and a Repeat of 4 the last is 6: from 5 on, drives 3 and 4 are
            // listed as made and 5 and 6 as not made. From 3, nothing was made and only the second
            // list appears. From 7, or without a Repeat, the text is empty.
            const std::int32_t last = firstNumber + values.count - 1;
            if (values.count < 2 || from > last)
                return std::string();
            const auto numbers = [](std::int32_t low, std::int32_t high) {
                std::vector<std::string> list;
                for (std::int32_t n = low; n <= high; ++n)
                    list.push_back(std::to_string(n));
                return logicalDrivesText(list);
            };
            return (from > firstNumber ? ". Made: " + numbers(firstNumber, from - 1) + "; not made: " : ". Not made: ") +
                   numbers(from, last) + " (Repeat= " + std::to_string(values.count) + ")";
        };
        // A drive number in a failed result means that at least that drive exists. The attribute
        // counts from 0, so a value of 3 is drive 4 for the script, and 5 is the next one. The
        // array is kept on this path, as it now holds a drive.
        if (result.HasAttribute("ATTR_NAME_DRIVE_NUMBER")) {
            const std::string made = plusOneText(standard(result.GetAttributeString("ATTR_NAME_DRIVE_NUMBER")));
            const std::int32_t next = readInt32(made) + 1;
            const std::string reasonValue = failureReasonValue(result);
            reenumerate(controller);
            const std::string reason = failureReasonClause(result);
            if (reasonValue == "ATTR_VALUE_OPERATION_FAILURE_REASON_UNKNOWN_ERROR" ||
                reasonValue == "ATTR_VALUE_OPERATION_FAILURE_REASON_NOT_ALL_VOLUMES_CREATED") {
                // The record of the next volume was refused, or it found no
                // room: that volume is the one not made.
                reportFailedWrite(failure,
                                  " Volume: " + std::to_string(next) + reason + failedWriteDetail(result) +
                                      repeatLeft(next) + defaultsNotWrittenText(result, first),
                                  result);
                return false;
            }
            // The controller holds the drive: a write after its record was
            // refused. Said as such, never as a drive that was not made.
            const bool cache = reasonValue == "ATTR_VALUE_OPERATION_FAILURE_REASON_CACHE_SETTING_NOT_WRITTEN";
            reportFailedWrite(cache ? 4006 : 3002,
                              ", Logical Drive = " + made +
                                  (reason.empty() ? ". The logical drive was created, but a later step of its creation failed"
                                                  : reason) +
                                  failedWriteDetail(result) + repeatLeft(next) + defaultsNotWrittenText(result, first),
                              result);
            return false;
        }
        // A refused write names its volume and the controller's answer; a
        // refusal by the library keeps its reason, or the volume, as detail.
        std::string refusal = deviceRefused(result) ? volume + failureReasonClause(result) + failedWriteDetail(result)
                                                    : operationFailureText(", ", "", volume, result);
        std::string left = repeatLeft(firstNumber);
        // A reason that ends its own sentence is not given a second full stop.
        if (!refusal.empty() && refusal.back() == '.' && !left.empty() && left.front() == '.')
            left.erase(0, 1);
        reportFailedWrite(failure, refusal + left, result);
        deleteArrayIfEmpty(array);
        return false;
    }
    // Kept as the controller counts it, from 0, which is the form the lookups here and in
    // applyLogicalDriveBlock compare with.
    values.createdNumber = standard(result.GetAttributeString("ATTR_NAME_DRIVE_NUMBER"));
    // The result is not used at this point: run() sets the bypass again after the block's last
    // logical drive, and that result counts.
    if (!values.bypass.empty())
        setAcceleration(array, values.bypass, *reporter);
    if (controller && !values.accel.empty()) {
        // The new drive has to be in the tree before its accelerator can be set. If it is not
        // found, a warning naming the script's number is given and the creation still counts as
        // successful.
        reenumerate(controller);
        ActioneerDevice created =
            findBelow(controller, "ATTR_NAME_DRIVE_NUMBER", values.createdNumber, "ATTR_VALUE_TYPE_LOGICAL_DRIVE");
        if (created)
            proceed = setArrayAccelerator(controller, created, values.accel);
        else
            reporter->warning(4006, common(", Logical Drive = " + plusOneText(values.createdNumber)));
    }
    // False here means that the drive exists but its accelerator setting failed. The caller then
    // skips SSP and host access, and the run stops.
    return proceed;
}
