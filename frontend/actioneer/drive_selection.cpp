/*
 * Turns the drive text of a script step into device handles. A list of addresses is resolved one
 * by one through resolveDriveAddress and checked for health, spare use, interface and repetition,
 * while a count or "*" is met from the controller's unassigned drives in sorted order. Problems go
 * into the messages list and the drives chosen so far are still returned, so a result has to be
 * read together with its messages. driveUseText words the reason for a refused address, and
 * checkExistingSpare judges whether a spare already in use may take another rebuild mode.
 */
#include "frontend/actioneer/actioneer.h"

#include <set>

#include "core/device/device_association.h"
#include "core/device/device_finder.h"
#include "frontend/actioneer/drive_count.h"
#include "frontend/capture/attribute_text.h"
#include "frontend/setup/drive_lookup.h"
#include "schema/deletion/logical_drive_deletion.h"
#include "text/string_utils.h"

namespace {

const char* const kSpareAssociation = "ASSOCIATION_SPARE_DRIVE";
const char* const kRoaming = "ATTR_VALUE_SPARE_REBUILD_MODE_ROAMING";
const char* const kDedicated = "ATTR_VALUE_SPARE_REBUILD_MODE_DEDICATED";
const char* const kAnyInterface = "R0ALL";

std::string text(ActioneerDevice device, const char* name)
{
    std::string value;
    getAttribute(device, name, value);
    return value;
}

Core::AttributePair criterion(const char* name, const std::string& value)
{
    return Core::AttributePair(Common::string(name), Core::AttributeValue(Common::string(value.c_str())));
}

// The drive type and the association must both be there: a drive typed as spare without the
// association is not held to the sharing checks.
bool isSpareInAssociation(ActioneerDevice drive)
{
    return text(drive, "ATTR_NAME_DRIVE_TYPE") == "ATTR_VALUE_DRIVE_TYPE_SPARE" && drive->HasAssociation(kSpareAssociation);
}

// The arrays a spare drive serves.
std::vector<ActioneerDevice> spareArrays(ActioneerDevice drive)
{
    std::vector<ActioneerDevice> arrays;
    Common::shared_ptr<Core::DeviceAssociation> association = drive->GetAssociation(kSpareAssociation);
    // No association gives an empty list, so the loops over a spare's arrays do not run.
    if (!association)
        return arrays;
    for (Core::DeviceList::iterator it = association->DevicesBegin(); it != association->DevicesEnd(); ++it)
        arrays.push_back(*it);
    return arrays;
}

// Only the exact OK status passes; an empty status or any other text counts as unhealthy.
bool isHealthy(ActioneerDevice drive)
{
    return text(drive, "ATTR_NAME_STATUS") == "ATTR_VALUE_STATUS_OK";
}

} // namespace

// The form of driveText decides the path: "3" asks for three drives, "*" for as many as match, and
// "1:4,1:5" names two. unassignedOnly and the two refuse flags matter only for named drives, since
// the other forms search unassigned drives alone. A null controller gives an empty result without
// a message.
std::vector<ActioneerDevice> CActioneer::selectDrives(ActioneerDevice controller, const std::string& driveText,
                                                      const std::string& driveType, bool unassignedOnly,
                                                      bool healthyOnly, bool refuseAutoReplaceSpares,
                                                      bool refuseDedicatedSpares, std::vector<std::string>& messages)
{
    std::vector<ActioneerDevice> selected;
    if (!controller)
        return selected;
    const bool anyInterface = driveType == kAnyInterface;

    // Digits alone are a count, so a single number is never taken for an address. Empty text is
    // neither a count nor "*" and is handled as a list.
    if (!isDriveCount(driveText) && driveText != "*") {
        // Once set, this stays set: later addresses are still resolved and checked so that their
        // messages are gathered, but no more drives are added. Those accepted earlier remain in
        // the result.
        bool rejected = false;
        std::set<std::string> taken;
        // Starts as the requested type. When that is empty, the first drive to reach the interface
        // check sets it and the following ones must match.
        std::string running = driveType;
        for (const std::string& piece : splitDriveList(driveText)) {
            std::string message;
            ActioneerDevice drive = resolveDriveAddress(controller, splitString(piece, ":"), unassignedOnly, message);
            // An empty message means a drive was found, which is why drive is used below without a
            // null check. A bad address does not set rejected, so good addresses after it can
            // still be selected.
            if (!message.empty()) {
                messages.push_back(message);
                continue;
            }
            // An unhealthy drive is passed over without a message, before it can set the interface
            // the others must match.
            if (healthyOnly && !isHealthy(drive))
                continue;
            if (isSpareInAssociation(drive)) {
                const std::vector<ActioneerDevice> arrays = spareArrays(drive);
                // Each array in the refused mode adds its own message, so a spare serving three
                // roaming arrays gives three.
                if (refuseAutoReplaceSpares)
                    for (const ActioneerDevice& array : arrays)
                        if (text(array, "ATTR_NAME_SPARE_REBUILD_MODE") == kRoaming) {
                            messages.push_back(" Selected drive \"" + piece +
                                               "\" is an AutoReplace Spare and can not be shared across arrays.");
                            rejected = true;
                        }
                if (refuseDedicatedSpares)
                    for (const ActioneerDevice& array : arrays)
                        if (text(array, "ATTR_NAME_SPARE_REBUILD_MODE") == kDedicated) {
                            messages.push_back(" Selected drive \"" + piece +
                                               "\" is an Dedicated Spare and can not be assigned as an AutoReplace "
                                               "Spare.");
                            rejected = true;
                        }
            }
            const std::string interfaceText = text(drive, "ATTR_NAME_INTERFACE");
            if (!anyInterface) {
                if (running.empty()) {
                    running = interfaceText;
                } else if (interfaceText != running) {
                    messages.push_back(". Can not mix drive types, drive: " + piece);
                    rejected = true;
                }
            }
            if (!driveType.empty() && !anyInterface && interfaceText != driveType)
                continue;
            if (rejected)
                continue;
            const std::string number = text(drive, "ATTR_NAME_DEVICE_NUMBER");
            // Repetition is judged by device number, not by the address as written. For
            // "1:1,1:1,1:2" the first drive is kept, the second reports the duplicate, and 1:2 is
            // checked but no longer added.
            if (taken.insert(number).second) {
                selected.push_back(drive);
            } else {
                messages.push_back("Duplicate drive");
                rejected = true;
            }
        }
        return selected;
    }

    // The count and "*" forms search below the controller itself, whereas a named drive may be
    // looked up from its storage system.
    Core::DeviceFinder finder(controller);
    finder.AddAttribute(criterion("ATTR_NAME_TYPE", "ATTR_VALUE_TYPE_PHYSICAL_DRIVE"));
    finder.AddAttribute(criterion("ATTR_NAME_DRIVE_TYPE", "ATTR_VALUE_DRIVE_TYPE_UNASSIGNED"));
    Core::DeviceList found;
    finder.FindAll(found, 2);

    const bool counted = driveText != "*";
    // For "*" the zero is only a filler, and counted guards each use of it. A count of "0" passes
    // both shortage checks and gives an empty result without a message.
    const std::size_t wanted = counted ? driveCountValue(driveText) : 0;
    // An early refusal on the raw number found, before health and interface thin it out. With five
    // unassigned drives of which two are SAS, a request for three SAS drives passes here and is
    // reported as short after the loop, with the two still returned.
    if (counted && found.size() < wanted) {
        messages.push_back(found.empty() ? " No matching disks found" : " Too many disks requested");
        return selected;
    }
    // Sizes beyond 32 bits (drives over 2 TiB) are compared whole.
    SortDevices(found.begin(), found.end(), AttributeNumberOrder("ATTR_NAME_TOTAL_BLOCKS", 1));

    // A flag of its own, because an empty interface text could not be told from one not yet set.
    // The first drive in sorted order that passes the health check sets it.
    bool runningSet = false;
    std::string running;
    for (Core::DeviceList::iterator it = found.begin(); it != found.end(); ++it) {
        if (counted && selected.size() >= wanted)
            break;
        const ActioneerDevice drive = *it;
        if (healthyOnly && !isHealthy(drive))
            continue;
        const std::string interfaceText = text(drive, "ATTR_NAME_INTERFACE");
        if (!runningSet) {
            running = interfaceText;
            runningSet = true;
        }
        // A requested SAS or SATA also takes its LOGICAL form. With no requested type only the
        // first drive's interface is taken: from SATA, SAS, SATA a count of two gives the first
        // and third.
        const bool take = anyInterface || driveType == interfaceText ||
                          (interfaceText == "ATTR_VALUE_INTERFACE_SAS_LOGICAL" &&
                           driveType == "ATTR_VALUE_INTERFACE_SAS") ||
                          (interfaceText == "ATTR_VALUE_INTERFACE_SATA_LOGICAL" &&
                           driveType == "ATTR_VALUE_INTERFACE_SATA") ||
                          (driveType.empty() && interfaceText == running);
        if (take)
            selected.push_back(drive);
    }
    if (counted && selected.size() < wanted)
        messages.push_back(driveType.empty() ? " Too many disks requested"
                                             : " Not enough drives of the specified type are available");
    return selected;
}

// Returns the drive with message untouched, or a null device with message filled in. selectDrives
// relies on this pairing.
ActioneerDevice CActioneer::resolveDriveAddress(ActioneerDevice controller, const std::vector<std::string>& parts,
                                                bool unassignedOnly, std::string& message)
{
    const std::string address = joinDriveAddress(parts);
    if (!controller) {
        message = " Drive \"" + address + "\" is not valid.";
        return ActioneerDevice();
    }
    // When the controller's parent is a storage system the search starts there, so it covers more
    // than what hangs below this controller.
    ActioneerDevice scope = controller;
    ActioneerDevice parent = controller->GetParent();
    if (parent && text(parent, "ATTR_NAME_TYPE") == "ATTR_VALUE_TYPE_STORAGE_SYSTEM")
        scope = parent;

    const bool port = hasPortAddressing(controller);
    const bool boxBay = hasBoxBayAddressing(controller);
    const std::size_t expected = port ? 3 : 2;
    // The exact number of parts is checked before the search indexes them. With port addressing
    // "1I:1:4" has the three parts needed and "1:4" is refused; an empty address fails as well.
    if (parts.size() < 2 || parts.size() != expected) {
        message = " Drive ID: \"" + address + "\" is invalid";
        return ActioneerDevice();
    }

    const auto find = [&](bool onlyUnassigned) {
        Core::DeviceFinder finder(scope);
        finder.AddAttribute(criterion("ATTR_NAME_TYPE", "ATTR_VALUE_TYPE_PHYSICAL_DRIVE"));
        if (onlyUnassigned)
            finder.AddAttribute(criterion("ATTR_NAME_DRIVE_TYPE", "ATTR_VALUE_DRIVE_TYPE_UNASSIGNED"));
        if (port && boxBay) {
            finder.AddAttribute(criterion("ATTR_NAME_PORT", parts[0]));
            finder.AddAttribute(criterion("ATTR_NAME_BOX", parts[1]));
            finder.AddAttribute(criterion("ATTR_NAME_BAY", parts[2]));
        } else if (boxBay) {
            finder.AddAttribute(criterion("ATTR_NAME_BOX", parts[0]));
            finder.AddAttribute(criterion("ATTR_NAME_BAY", parts[1]));
        } else {
            // Script buses count from one, the device's from zero.
            finder.AddAttribute(criterion("ATTR_NAME_SCSI_BUS", minusOneRealText(parts[0])));
            finder.AddAttribute(criterion("ATTR_NAME_SCSI_ID", parts[1]));
        }
        return finder.Find(2);
    };
    // If this search was not limited to unassigned drives, a miss is final; only a limited one is
    // repeated without the limit to learn how the drive is used.
    ActioneerDevice drive = find(unassignedOnly);
    if (!drive) {
        // The reason follows the refusal, so a user can tell a drive that is
        // not there from one that is in use.
        const ActioneerDevice named = unassignedOnly ? find(false) : ActioneerDevice();
        message = " Drive \"" + address + "\" is not valid." +
                  (named ? " It is " + driveUseText(named) + "." : std::string(" The controller has no drive there."));
    }
    return drive;
}

// Gives a phrase that fits after "It is", such as "a spare of Array A, B". The spare type is
// looked at first, and a drive without array labels gets the phrase without the array part.
std::string driveUseText(ActioneerDevice drive)
{
    const std::string type = text(drive, "ATTR_NAME_DRIVE_TYPE");
    const bool spare = type == "ATTR_VALUE_DRIVE_TYPE_SPARE";
    std::string labels;
    if (spare) {
        for (const ActioneerDevice& array : spareArrays(drive))
            labels += (labels.empty() ? "" : ", ") + text(array, "ATTR_NAME_ARRAY_LABEL");
    } else if (drive->HasAssociation("ASSOCIATION_DATA_DRIVE")) {
        Common::shared_ptr<Core::DeviceAssociation> arrays = drive->GetAssociation("ASSOCIATION_DATA_DRIVE");
        // Only devices typed as arrays add a label; others in the association are passed over.
        for (Core::DeviceList::iterator it = arrays->DevicesBegin(); it != arrays->DevicesEnd(); ++it)
            if (text(*it, "ATTR_NAME_TYPE") == "ATTR_VALUE_TYPE_ARRAY")
                labels += (labels.empty() ? "" : ", ") + text(*it, "ATTR_NAME_ARRAY_LABEL");
    }
    if (spare)
        return "a spare" + (labels.empty() ? std::string() : " of Array " + labels);
    if (type == "ATTR_VALUE_DRIVE_TYPE_DATA")
        return "a data drive" + (labels.empty() ? std::string() : " of Array " + labels);
    if (type == "ATTR_VALUE_DRIVE_TYPE_UNASSIGNED")
        return "unassigned";
    return "not unassigned";
}

// True means no objection, which includes a null drive and one that is not a spare in use. A
// dedicated spare of one array may become roaming, but the same spare serving two arrays is
// refused, and so is the reverse change.
bool CActioneer::checkExistingSpare(ActioneerDevice drive, const std::string& mode, std::string& message)
{
    if (!drive || !isSpareInAssociation(drive))
        return true;
    const std::vector<ActioneerDevice> arrays = spareArrays(drive);
    const bool shared = arrays.size() > 1;
    for (const ActioneerDevice& array : arrays) {
        const std::string arrayMode = text(array, "ATTR_NAME_SPARE_REBUILD_MODE");
        if (shared && ((arrayMode == kDedicated && mode == kRoaming) || (arrayMode == kRoaming && mode == kDedicated))) {
            message = "Can not add an existing dedicated spare as an AutoReplace spare.";
            return false;
        }
    }
    return true;
}
