/*
 * Builds the tails of refusal messages: what a device offers instead of the refused value, or why
 * a migration is unavailable. The RAID and strip size builders join what the capability queries
 * return and switch to a "nothing offered" sentence when that list is empty. Their results open
 * with a full stop, so the message they are appended to must not end in one.
 */
#include "frontend/actioneer/refusal_text.h"

#include <vector>

#include "frontend/actioneer/step_helpers.h"
#include "frontend/capture/attribute_text.h"
#include "frontend/capture/capture_records.h"
#include "frontend/setup/capability_queries.h"
#include "frontend/setup/drive_lookup.h"
#include "frontend/setup/operation_helpers.h"

using namespace ActioneerSteps;

std::string offeredRaidText(ActioneerDevice device, Common::shared_ptr<Core::DeviceOperation> operation,
                            const std::string& where)
{
    std::string levels;
    for (const Common::string& raid : offeredRaidLevels(device, operation))
        levels += (levels.empty() ? "RAID " : ", ") + raidLevelNumber(standard(raid));
    if (levels.empty())
        return ". No RAID level is offered on " + where + ".";
    return ". Offered on " + where + ": " + levels + ".";
}

std::string offeredStripeText(ActioneerDevice device, Common::shared_ptr<Core::DeviceOperation> operation,
                              const std::string& raid, const std::string& parityGroups, const std::string& where)
{
    std::string sizes;
    // The capability lists sizes in 512-byte blocks while the message speaks of KiB, so 128 is
    // shown as 64.
    for (const Common::string& stripe : offeredStripeSizes(device, operation, common(raid), common(parityGroups)))
        sizes += (sizes.empty() ? "" : ", ") + standard(blocksToKilobytesText(stripe));
    const std::string level = "RAID " + raidLevelNumber(raid);
    if (sizes.empty())
        return ". No strip size is offered for " + level + " on " + where + ".";
    return ". Offered for " + level + " on " + where + ": " + sizes + " KiB.";
}

std::string arrayPlaceText(ActioneerDevice array)
{
    // Only data drives are counted; spares belong to another association.
    const std::size_t drives = associatedDriveAddresses(array, "ASSOCIATION_DATA_DRIVE", false, false).size();
    return "this array of " + std::to_string(drives) + (drives == 1 ? " drive" : " drives");
}

std::string migrateUnavailableText(ActioneerDevice logicalDrive)
{
    const char* const migrate = "OPERATION_WRITE_MIGRATE_LOGICAL_DRIVE";
    if (unavailableReasonValue(logicalDrive, migrate) == "ATTR_VALUE_UNAVAILABLE_REASON_TRANSFORMATION_SIZE_ZERO") {
        ActioneerDevice controller = logicalDrive;
        // Climbs to the nearest array controller above the logical drive. Without one the loop
        // ends on null, publicText gives an empty text, and neither battery case applies.
        while (controller && publicText(controller, "ATTR_NAME_TYPE") != "ATTR_VALUE_TYPE_ARRAY_CONTROLLER")
            controller = controller->GetParent();
        const std::string battery = publicText(controller, "ATTR_NAME_BATTERY_STATUS");
        if (battery == "ATTR_VALUE_BATTERY_STATUS_NOT_FULLY_CHARGED")
            return ". The cache's battery is not charged: a migration needs a charged battery-backed cache. "
                   "Run the script again once the battery is charged.";
        if (battery == "ATTR_VALUE_BATTERY_STATUS_FAILED")
            return ". The cache's battery has failed: a migration needs a charged battery-backed cache.";
    }
    // Every other reason, and a zero transformation size with some other battery status, gets the
    // general text.
    return operationUnavailableText("", "", "", logicalDrive, migrate);
}
