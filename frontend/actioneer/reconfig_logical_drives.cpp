#include "frontend/actioneer/reconfig_actioneer.h"
#include "frontend/actioneer/refusal_text.h"

#include <cstdint>
#include <string>
#include <vector>

#include "core/operation/device_operation.h"
#include "frontend/actioneer/step_helpers.h"
#include "frontend/capture/capture_controller.h"
#include "frontend/script/error_reporter.h"
#include "frontend/script/keyword_table.h"
#include "frontend/setup/capability_queries.h"
#include "frontend/setup/drive_lookup.h"
#include "frontend/setup/encryption_helpers.h"
#include "frontend/setup/maintenance_helpers.h"
#include "frontend/setup/number_text.h"
#include "frontend/setup/operation_helpers.h"
#include "text/numbers.h"
#include "text/string_utils.h"

using namespace ActioneerSteps;

namespace {

enum : int {
    ID_RAID = 46,
    ID_NPG = 47,
    ID_SIZE = 48,
    ID_SIZE_BLOCKS = 49,
    ID_SHRINK_SIZE = 50,
    ID_SECTORS = 51,
    ID_STRIP_SIZE = 52,
    ID_STRIPE_SIZE = 53,
    ID_ARRAY_ACCELERATOR = 54,
    ID_CACHING = 55,
    ID_RENUMBER = 60,
    ID_REKEY_VOLUME = 64,
    ID_CACHE_ALGORITHM = 71,
    ID_CACHE_LINE_SIZE = 72,
    ID_CACHE_WRITE_POLICY = 73,
    ID_CACHED_DRIVE = 75,
    ID_ENCODE = 92,
    ID_INSTANT_SECURE_ERASE = 93,
};

const char* const EXTEND = "OPERATION_WRITE_EXTEND_LOGICAL_DRIVE";
const char* const MIGRATE = "OPERATION_WRITE_MIGRATE_LOGICAL_DRIVE";
const char* const DELETE_LOGICAL_DRIVE = "OPERATION_WRITE_DELETE_LOGICAL_DRIVE";
const char* const CACHING_PARAMETERS = "OPERATION_WRITE_MODIFY_SSD_CACHING_PARAMETERS";

bool digitsOnly(const std::string& text)
{
    std::uint64_t ignored = 0;
    return readDecimal(text, ignored);
}

bool isZero(const std::string& text)
{
    return digitsOnly(text) && text.find_first_not_of('0') == std::string::npos;
}

// Leading blanks, an optional sign, then digits; none gives 0. Negative
// values count as 0 blocks.
std::uint64_t blockCount(const std::string& text)
{
    const std::int64_t value = toInt64(common(text));
    return value > 0 ? static_cast<std::uint64_t>(value) : 0;
}

bool isTransforming(ActioneerDevice array)
{
    return publicText(array, "ATTR_NAME_IS_ARRAY_TRANSFORMING") == "ATTR_VALUE_IS_ARRAY_TRANSFORMING_TRUE";
}

bool hasParityGroups(const std::string& raid)
{
    return raid == "ATTR_VALUE_RAID_50" || raid == "ATTR_VALUE_RAID_60";
}

} // namespace

void fillMigrateDefaults(ActioneerDevice logicalDrive, std::string& raid, std::string& stripe,
                         std::string& parityGroups)
{
    if (raid.empty())
        raid = publicText(logicalDrive, "ATTR_NAME_RAID");
    if (stripe.empty())
        stripe = publicText(logicalDrive, "ATTR_NAME_STRIPE_SIZE");
    if (parityGroups.empty() && hasParityGroups(raid))
        parityGroups = publicText(logicalDrive, "ATTR_NAME_PARITY_GROUP_COUNT");
}

bool CReconfigActioneer::applyLogicalDriveBlock(const CommandBlock& block, ActioneerDevice logicalDrive,
                                                ActioneerDevice array)
{
    markReached(block);
    ActioneerDevice controller = block.controller != nullptr ? block.controller->getDevice() : ActioneerDevice();
    std::string name, raid, npg, size, sizeBlocks, shrink, stripe, accel, policy;
    bool caching = false;
    bool proceed = true;

    // 1. The block's values; a caching volume refuses what it cannot change.
    const auto refuse = [&](const KeywordEntry& command, const char* why) {
        reporter->warningAtLine(4009, command.line, why);
    };
    for (const KeywordEntry* command : block.commands) {
        if (!proceed)
            break;
        if (command == nullptr || command->level != LEVEL_LOGICAL_DRIVE)
            continue;
        const std::string value = valueOf(command);
        switch (command->id) {
        case CMD_LOGICAL_DRIVE:
            name = value;
            break;
        case CMD_CACHING_LOGICAL_DRIVE:
            name = value;
            caching = true;
            break;
        case ID_RAID:
            if (caching) {
                refuse(*command, ". The RAID level cannot be changed on a caching volume.");
            } else {
                raid = value;
                if (value.empty()) {
                    reporter->error(2842, Common::string());
                    proceed = false;
                }
            }
            break;
        case ID_NPG:
            if (caching)
                refuse(*command, ". The NPG cannot be changed on a caching volume.");
            else
                npg = value;
            break;
        case ID_SIZE:
            if (caching && value != "0") {
                refuse(*command, ". The Volume Size cannot be changed on a caching volume.");
            } else if (digitsOnly(value) || value == "MAXMBR") {
                size = value;
            } else if (value == "MAX" || value == "*") {
                size = "MAX";
            } else {
                reporter->error(2843, common(", \"SIZE=" + value + "\""));
                proceed = false;
            }
            break;
        case ID_SIZE_BLOCKS:
            if (caching) {
                refuse(*command, ". The SizeBlocks cannot be changed on a caching volume.");
            } else if (digitsOnly(value)) {
                sizeBlocks = value;
            } else {
                reporter->error(2843, common(", \"SIZEBLOCKS=" + value + "\""));
                proceed = false;
            }
            break;
        case ID_SHRINK_SIZE:
            shrink = value;
            break;
        case ID_SECTORS:
            if (caching)
                refuse(*command, ". The Sector Size cannot be changed on a caching volume.");
            break;
        case ID_STRIP_SIZE:
        case ID_STRIPE_SIZE:
            if (caching) {
                refuse(*command, ". The Strip Size cannot be changed on a caching volume.");
            } else {
                stripe = standard(kilobytesToBlocksText(common(value)));
                if (stripe.empty()) {
                    reporter->error(2844, Common::string());
                    proceed = false;
                }
            }
            break;
        case ID_ARRAY_ACCELERATOR:
        case ID_CACHING:
            if (caching)
                refuse(*command, ". Caching state cannot be changed on a caching volume.");
            else
                accel = value;
            break;
        case ID_CACHE_ALGORITHM:
            if (caching)
                refuse(*command, ". The Caching Algorithm cannot be changed on a caching volume.");
            else
                reporter->error(3047, Common::string());
            break;
        case ID_CACHE_LINE_SIZE:
            if (caching)
                refuse(*command, ". The Caching Line Size cannot be changed on a caching volume.");
            else
                reporter->error(3047, Common::string());
            break;
        case ID_CACHE_WRITE_POLICY:
            if (caching)
                policy = value;
            else
                reporter->error(3047, Common::string());
            break;
        case ID_CACHED_DRIVE:
            if (caching)
                refuse(*command, ". The Cached Volume cannot be changed.");
            else
                reporter->error(3047, Common::string());
            break;
        default:
            break;
        }
    }

    // 2. Renumber and the volume encryption commands, only after a clean
    //    read of the block: a success never lets it go on after an error.
    if (proceed) {
        if (const KeywordEntry* renumber = findCommand(block.commands, LEVEL_LOGICAL_DRIVE, ID_RENUMBER)) {
            const std::string identifier = publicText(logicalDrive, "ATTR_NAME_VOLUME_UNIQUE_IDENTIFIER");
            const std::vector<std::string> arrayDrives = arrayDataDriveSet(array);
            const std::string before = plusOneText(publicText(logicalDrive, "ATTR_NAME_DRIVE_NUMBER"));
            Core::OperationReturn answer("ATTR_VALUE_STATUS_SUCCESS");
            proceed = renumberLogicalDrive(controller, logicalDrive, valueOf(renumber), *reporter, &answer);
            noteFailedWrite(answer);
            if (proceed) {
                if (before != valueOf(renumber))
                    noteBlockChange("Already renumbered: logical drive " + before + " is now logical drive " +
                                    valueOf(renumber) + ".");
                refresh(controller);
                // The devices held now describe what took their numbers: the
                // rest of the block acts on its own drive and array again.
                array = findArrayByDataDrives(controller, arrayDrives);
                logicalDrive = identifier.empty() ? findLogicalDriveByNumber(array, minusOneText(valueOf(renumber)))
                                                  : findLogicalDriveByIdentifier(array, identifier);
                if (!logicalDrive) {
                    reporter->error(2834, common(", Drive = \"" + valueOf(renumber) + "\"."));
                    proceed = false;
                }
            }
        }
    }
    for (int id : {ID_REKEY_VOLUME, ID_INSTANT_SECURE_ERASE, ID_ENCODE}) {
        const KeywordEntry* command = proceed ? findCommand(block.commands, LEVEL_LOGICAL_DRIVE, id) : nullptr;
        if (command == nullptr)
            continue;
        Core::OperationReturn answer("ATTR_VALUE_STATUS_SUCCESS");
        if (id == ID_REKEY_VOLUME)
            proceed = rekeyEncryption(logicalDrive, *reporter, &answer);
        else if (id == ID_INSTANT_SECURE_ERASE)
            proceed = cryptoEraseLogicalDrive(logicalDrive, *reporter, &answer);
        else
            proceed = encodeLogicalDrive(logicalDrive, valueOf(command), *reporter, &answer);
        noteFailedWrite(answer);
        if (proceed)
            refresh(controller);
    }

    // 3. Sizes that exclude each other.
    if (!size.empty() && !sizeBlocks.empty()) {
        reporter->error(3012, ", SIZE and SIZEBLOCKS were both found.");
        proceed = false;
    }
    if (!shrink.empty() && !size.empty()) {
        reporter->error(3012, ", SIZE and SHRINKSIZE were both found.");
        proceed = false;
    }
    if (!shrink.empty() && !sizeBlocks.empty()) {
        reporter->error(3012, ", SHRINKSIZE and SIZEBLOCKS were both found.");
        proceed = false;
    }
    // 4.
    if (!proceed)
        return false;

    // 5. A caching volume's write policy.
    if (caching && !policy.empty()) {
        proceed = modifyCachingParameters(logicalDrive, policy);
    } else {
        // 6. Delete or resize.
        bool resized = false;
        if (isZero(size)) {
            const std::int32_t count = countLogicalDrives(array);
            if (!deleteLogicalDrive(logicalDrive))
                return false;
            if (count == 1) {
                refresh(array->GetParent());
                deleteArray(array);
            }
            // The drive is gone: nothing more of the block applies to it.
            if (!raid.empty() || !stripe.empty() || !npg.empty()) {
                reporter->error(2839, Common::string());
                return false;
            }
            return true;
        }
        if (!size.empty()) {
            proceed = extendLogicalDrive(logicalDrive, array, size, sizeBlocks, false);
            resized = true;
        } else if (!sizeBlocks.empty()) {
            proceed = extendLogicalDrive(logicalDrive, array, "", sizeBlocks, false);
            resized = true;
        } else if (!shrink.empty()) {
            proceed = extendLogicalDrive(logicalDrive, array, shrink, "", true);
            resized = true;
        }
        if (!proceed)
            return false;

        // 7. Migrate.
        if (!raid.empty() || !stripe.empty() || !npg.empty()) {
            if (resized)
                refresh(controller);
            fillMigrateDefaults(logicalDrive, raid, stripe, npg);
            proceed = migrateLogicalDrive(logicalDrive, array, raid, stripe, npg);
        }
    }

    // 8.-9. Host access, boot volume and the accelerator.
    if (proceed)
        proceed = applyLogicalDriveHostAccess(block, logicalDrive, name);
    if (proceed && !accel.empty())
        proceed = setArrayAccelerator(controller, logicalDrive, accel);
    return proceed;
}

bool CReconfigActioneer::extendLogicalDrive(ActioneerDevice logicalDrive, ActioneerDevice array,
                                            const std::string& size, const std::string& sizeBlocks, bool smaller)
{
    const Common::string maximumText = maxExtendBlocks(logicalDrive);
    const std::uint64_t maximum = blockCount(standard(maximumText));
    const std::uint64_t current = blockCount(publicText(logicalDrive, "ATTR_NAME_USEABLE_BLOCKS"));
    const std::uint64_t requested = requestedSizeBlocks(common(size), common(sizeBlocks), maximumText);
    // The same number of whole MiB: nothing to do.
    if ((current >> 11) == (requested >> 11))
        return true;
    if (!logicalDrive->HasOperation(EXTEND)) {
        const std::string reason = unavailableReasonValue(logicalDrive, EXTEND);
        std::string detail;
        if (reason == "ATTR_VALUE_UNAVAILABLE_REASON_TRANSFORMATION_SIZE_ZERO")
            detail = ", there is a problem with controller cache.";
        else if (reason == "ATTR_VALUE_UNAVAILABLE_REASON_SPACE_FOR_TRANSFORMATION_NOT_AVAILABLE")
            detail = ", no space available.";
        else
            detail = operationUnavailableText("", "", "", logicalDrive, EXTEND);
        reporter->error(2841, common(detail));
        return false;
    }
    if (isTransforming(array)) {
        reporter->error(3034, common(" Array: " + publicText(array, "ATTR_NAME_ARRAY_LABEL")));
        return false;
    }
    if (requested <= current && !smaller) {
        reporter->error(3011, Common::string());
        return false;
    }
    if (requested > maximum) {
        reporter->error(3010, common(", Requested: " + std::to_string(requested / 2048) +
                                     " MB, the largest size is " + std::to_string(maximum / 2048) + " MB."));
        return false;
    }
    std::string detail;
    Core::OperationReturn result("ATTR_VALUE_STATUS_SUCCESS");
    if (!executeWithAttribute(logicalDrive, EXTEND, "ATTR_NAME_USEABLE_BLOCKS", std::to_string(requested), nullptr,
                              detail, &result)) {
        // The partial-change text opens with its own full stop.
        const std::string partial = partialChangeText(result);
        if (!partial.empty() && !detail.empty() && detail.back() == '.') {
            detail.pop_back();
        }
        reportFailedWrite(2841, detail + partial, result);
        return false;
    }
    noteBlockChange(std::string(smaller ? "Already shrunk" : "Already extended") + ": logical drive " +
                    plusOneText(publicText(logicalDrive, "ATTR_NAME_DRIVE_NUMBER")) + " (" +
                    std::to_string(requested / 2048) + " MB).");
    return true;
}

bool CReconfigActioneer::migrateLogicalDrive(ActioneerDevice logicalDrive, ActioneerDevice array,
                                             const std::string& raid, const std::string& stripe,
                                             const std::string& parityGroups)
{
    if (raid == publicText(logicalDrive, "ATTR_NAME_RAID") &&
        stripe == publicText(logicalDrive, "ATTR_NAME_STRIPE_SIZE") &&
        parityGroups == publicText(logicalDrive, "ATTR_NAME_PARITY_GROUP_COUNT"))
        return true;
    if (isTransforming(array)) {
        reporter->error(3034, common(" Array: " + publicText(array, "ATTR_NAME_ARRAY_LABEL")));
        return false;
    }
    if (!logicalDrive->HasOperation(MIGRATE)) {
        reporter->error(2839, common(migrateUnavailableText(logicalDrive)));
        return false;
    }
    Common::shared_ptr<Core::DeviceOperation> operation = logicalDrive->GetOperation(MIGRATE);
    if (!isMigrateRaidOffered(logicalDrive, operation, common(raid))) {
        reporter->error(2842, common(", Requested: RAID" + raidLevelNumber(raid) +
                                     offeredRaidText(logicalDrive, operation, "this logical drive")));
        return false;
    }
    if (!isMigrateParityGroupCountValid(logicalDrive, operation, common(raid), common(parityGroups))) {
        reporter->error(3006, common(", Requested: " + parityGroups));
        return false;
    }
    if (!isMigrateStripeSizeOffered(logicalDrive, operation, common(raid), common(parityGroups), common(stripe))) {
        reporter->error(2844, common(", Requested: " + standard(blocksToKilobytesText(common(stripe))) +
                                     offeredStripeText(logicalDrive, operation, raid, parityGroups,
                                                       "this logical drive")));
        return false;
    }
    const std::string groups = parityGroups.empty() && hasParityGroups(raid) ? std::string("2") : parityGroups;
    if (!operation) {
        reporter->error(2839, Common::string());
        return false;
    }
    operation->AddArgument(Core::DeviceOperation::ACTION_ABSOLUTE_SET, "ATTR_NAME_RAID", Core::AttributeValue(common(raid)));
    operation->AddArgument(Core::DeviceOperation::ACTION_ABSOLUTE_SET, "ATTR_NAME_STRIPE_SIZE",
                           Core::AttributeValue(common(stripe)));
    operation->AddArgument(Core::DeviceOperation::ACTION_ABSOLUTE_SET, "ATTR_NAME_PARITY_GROUP_COUNT",
                           Core::AttributeValue(common(groups)));
    const Core::OperationReturn result = logicalDrive->PerformOperation(operation);
    if (!result.Succeeded()) {
        reportFailedWrite(2839,
                          deviceRefused(result) ? ", Logical Drive = " +
                                                      plusOneText(publicText(logicalDrive, "ATTR_NAME_DRIVE_NUMBER")) +
                                                      failedWriteDetail(result)
                                                : std::string(),
                          result);
        return false;
    }
    return true;
}

bool CReconfigActioneer::deleteLogicalDrive(ActioneerDevice logicalDrive)
{
    if (logicalDrive->HasOperation(DELETE_LOGICAL_DRIVE)) {
        Common::shared_ptr<Core::DeviceOperation> operation = logicalDrive->GetOperation(DELETE_LOGICAL_DRIVE);
        const Core::OperationReturn result =
            operation ? logicalDrive->PerformOperation(operation) : Core::OperationReturn("ATTR_VALUE_STATUS_FAILURE");
        if (result.Succeeded())
            return true;
        // Named as every other failed write is: with two deletes in a
        // script, which one failed.
        ActioneerDevice array = logicalDrive->GetParent();
        reportFailedWrite(3036,
                          ", Logical Drive = " + plusOneText(publicText(logicalDrive, "ATTR_NAME_DRIVE_NUMBER")) +
                              ", Array: " + publicText(array, "ATTR_NAME_ARRAY_LABEL") + failureReasonClause(result) +
                              failedWriteDetail(result),
                          result);
        return false;
    }
    const std::string number = plusOneRealText(publicText(logicalDrive, "ATTR_NAME_DRIVE_NUMBER"));
    reporter->error(3036, common(operationUnavailableText(", Volume = " + number, "", "", logicalDrive,
                                                          DELETE_LOGICAL_DRIVE)));
    return false;
}

bool CReconfigActioneer::modifyCachingParameters(ActioneerDevice logicalDrive, const std::string& policy)
{
    if (!logicalDrive->HasOperation(CACHING_PARAMETERS)) {
        reporter->error(2887, common(operationUnavailableText("", "", "", logicalDrive, CACHING_PARAMETERS)));
        return false;
    }
    Common::shared_ptr<Core::DeviceOperation> operation = logicalDrive->GetOperation(CACHING_PARAMETERS);
    if (!operation) {
        reporter->error(2887, Common::string());
        return false;
    }
    operation->AddArgument(Core::DeviceOperation::ACTION_ABSOLUTE_SET, "ATTR_NAME_CACHE_WRITE_POLICY",
                           Core::AttributeValue(common(policy)));
    const Core::OperationReturn result = logicalDrive->PerformOperation(operation);
    if (!result.Succeeded()) {
        reporter->error(2887, common(operationFailureText("", "", "", result)));
        return false;
    }
    return true;
}
