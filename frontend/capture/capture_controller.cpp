/*
 * Takes a snapshot of one controller or storage system as text fields, for writing a configuration
 * out and for finding the controller a script names. The constructor runs read, which clears what
 * an earlier read may have left, fills the identity by device type, then reads the settings common
 * to both types and finally the arrays. The small predicates at the end work only on these stored
 * fields, so they reflect the device as it was at the last read. Identity texts such as idText and
 * serialText are also what matches and precedes compare, so a change in their wording changes
 * which scripts find a controller.
 */
#include "frontend/capture/capture_controller.h"

#include <cctype>
#include <cstdlib>

#include "common/convert.h"
#include "frontend/capture/attribute_text.h"
#include "frontend/setup/drive_lookup.h"
#include "text/string_utils.h"

namespace {

std::string attribute(const Common::shared_ptr<Core::Device>& device, const char* name)
{
    return capturedAttribute(device, name);
}

std::string display(const Common::shared_ptr<Core::Device>& device, const char* name)
{
    return capturedDisplay(device, name);
}

std::string privateAttribute(const Common::shared_ptr<Core::Device>& device, const char* name)
{
    return capturedPrivateAttribute(device, name);
}

// The attribute exactly as the device holds it, for looking a device up by it.
std::string rawAttribute(const Common::shared_ptr<Core::Device>& device, const char* name)
{
    std::string value;
    getAttribute(device, name, value);
    return value;
}

// Compares byte by byte. The casts are needed because tolower is undefined for negative char
// values, which bytes above 127 can be.
bool equalsIgnoringCase(const std::string& a, const std::string& b)
{
    if (a.length() != b.length())
        return false;
    for (std::size_t i = 0; i < a.length(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// Drops only the space character; tabs and other blanks stay.
std::string withoutSpaces(const std::string& value)
{
    std::string result;
    for (char c : value)
        if (c != ' ')
            result += c;
    return result;
}

// The slot text read as a decimal: blanks and a sign allowed, 0 without
// digits; a value past 32 bits stops at the limit.
int32_t slotValue(const std::string& slot)
{
    // strtoll itself stops at the 64-bit limits, so even a very long digit string reaches the
    // comparisons below as a large number and is cut to 32 bits there.
    const long long number = std::strtoll(slot.c_str(), nullptr, 10);
    if (number > INT32_MAX)
        return INT32_MAX;
    if (number < INT32_MIN)
        return INT32_MIN;
    return static_cast<int32_t>(number);
}

unsigned short countOf(const Common::shared_ptr<Core::Device>& device, const char* name)
{
    // Starts at zero so that the count is defined even if the conversion stores nothing.
    unsigned short count = 0;
    StringToUInt16(count, Common::string(attribute(device, name).c_str()));
    return count;
}

} // namespace

CaptureController::CaptureController(Common::shared_ptr<Core::Device> captured)
    : isStorageSystem(false), slotNumber(0), hasIoCabinet(false)
{
    read(captured);
}

CaptureController::~CaptureController() {}

// Can run again on a filled object, so fields that only one branch sets are cleared first;
// otherwise a storage system could keep the slot or option ROM texts of a controller read before
// it. Fields assigned on every run need no clearing. The device is stored before anything else
// because the steps below read from it.
void CaptureController::read(Common::shared_ptr<Core::Device> captured)
{
    device = captured;
    // Fields the steps below set only for one kind, or only once.
    idText.clear();
    slotText.clear();
    slotNumber = 0;
    boxName.clear();
    nodeWwnText.clear();
    activeControllerWwnText.clear();
    unassignedDrivesWithNotes.clear();
    unassignedDrivesWithInterface.clear();
    model.clear();
    chassisName.clear();
    sspState.clear();
    preferredPathMode.clear();
    serialText.clear();
    firmwareVersion.clear();
    firmwareBuild.clear();
    optionRomRevision.clear();
    optionRomBuild.clear();
    hasIoCabinet = false;
    ioCabinet.clear();
    ioBay.clear();
    ioChassis.clear();
    location.clear();
    initiators.clear();
    firmwareFamily = privateAttribute(device, "ATTR_NAME_CONTROLLER_FIRMWARE_FAMILY");
    const std::string type = attribute(device, "ATTR_NAME_TYPE");
    isStorageSystem = type == "ATTR_VALUE_TYPE_STORAGE_SYSTEM";
    status = attribute(device, "ATTR_NAME_STATUS");
    controllerState = attribute(device, "ATTR_NAME_CONTROLLER_STATE");

    // A device of any other type skips both branches and keeps the cleared identity, but its
    // settings are still read below.
    if (type == "ATTR_VALUE_TYPE_ARRAY_CONTROLLER") {
        readLocalIdentity(device);
        firmwareVersion = attribute(device, "ATTR_NAME_FIRMWARE_VERSION");
        firmwareBuild = attribute(device, "ATTR_NAME_FIRMWARE_BUILD");
        optionRomRevision = attribute(device, "ATTR_NAME_QUORVEL_OPTION_ROM_FW_REVISION");
        optionRomBuild = attribute(device, "ATTR_NAME_QUORVEL_OPTION_ROM_FW_BUILD");
        // The same unassigned drives are listed twice, in two notations chosen by the flags, so
        // both lists must be filled from the same controller.
        unassignedDrivesWithNotes =
            associatedDriveAddresses(device, "ASSOCIATION_UNASSIGNED_PHYSICAL_DRIVE", true, false);
        unassignedDrivesWithInterface =
            associatedDriveAddresses(device, "ASSOCIATION_UNASSIGNED_PHYSICAL_DRIVE", false, true);
        location = display(device, "ATTR_NAME_LOCATION");
    } else if (isStorageSystem) {
        model = display(device, "ATTR_NAME_MARKETING_NAME");
        chassisName = attribute(device, "ATTR_NAME_BOX_NAME");
        sspState = display(device, "ATTR_NAME_SSP_STATE");
        preferredPathMode = display(device, "ATTR_NAME_ASYMMETRICAL_ACTIVE_ACTIVE_SUBMODE");
        nodeWwnText = attribute(device, "ATTR_NAME_NODE_NAME");
        // The prefix is added only to a real name. A bare "WWN " would be a non-empty field, and
        // matches skips empty fields only.
        if (!nodeWwnText.empty())
            nodeWwnText = "WWN " + nodeWwnText;
        // No type filter is given, so one pass meets both the controllers and the initiators.
        Common::list<Common::shared_ptr<Core::Device>> related = relatedDevices(device, std::string());
        for (Common::list<Common::shared_ptr<Core::Device>>::iterator it = related.begin(); it != related.end();
             ++it) {
            const Common::shared_ptr<Core::Device> member = *it;
            const std::string memberType = attribute(member, "ATTR_NAME_TYPE");
            if (memberType == "ATTR_VALUE_TYPE_ARRAY_CONTROLLER") {
                // The identity comes from the controller's parent, not from the device being read.
                // Firmware, location and drive lists are assigned anew for each controller in the
                // list.
                if (member->HasParent())
                    readStorageSystemIdentity(member->GetParent());
                firmwareVersion = attribute(member, "ATTR_NAME_FIRMWARE_VERSION");
                firmwareBuild = attribute(member, "ATTR_NAME_FIRMWARE_BUILD");
                location = display(member, "ATTR_NAME_LOCATION");
                // Keeps the first controller's port name: once set, the text holds at least the
                // prefix and is no longer empty.
                if (activeControllerWwnText.empty())
                    activeControllerWwnText = "WWN " + attribute(member, "ATTR_NAME_WWN_PORT");
                unassignedDrivesWithNotes =
                    associatedDriveAddresses(member, "ASSOCIATION_UNASSIGNED_PHYSICAL_DRIVE", true, false);
                unassignedDrivesWithInterface =
                    associatedDriveAddresses(member, "ASSOCIATION_UNASSIGNED_PHYSICAL_DRIVE", false, true);
            } else if (memberType == "ATTR_VALUE_TYPE_INITIATOR") {
                addInitiator(member);
            }
        }
    }

    // From here on everything is read from the device itself, whichever type it is, so a storage
    // system's settings do not come from its member controllers.
    rebuildPriority = display(device, "ATTR_NAME_REBUILD_PRIORITY");
    expandPriority = display(device, "ATTR_NAME_EXPAND_PRIORITY");
    surfaceAnalysisDelay = attribute(device, "ATTR_NAME_SURFACE_ANALYSIS_DELAY");
    surfaceAnalysisMode = attribute(device, "ATTR_NAME_SURFACE_ANALYSIS_DELAY_EXTENDED");

    driveWriteCache = display(device, "ATTR_NAME_DRIVE_WRITE_CACHE");
    noBatteryWriteCacheSupport = privateAttribute(device, "ATTR_NAME_FIRMWARE_SUPPORTS_NOBATTERY_WRITE_CACHE");
    noBatteryWriteCache = display(device, "ATTR_NAME_NO_BATTERY_WRITE_CACHE");

    const std::string cacheRatio = attribute(device, "ATTR_NAME_CACHE_RATIO");
    cacheStatus = attribute(device, "ATTR_NAME_CACHE_STATUS");
    const unsigned short cachingArrays = countOf(device, "ATTR_NAME_CACHE_ARRAY_COUNT");
    const unsigned short cachingLogicalDrives = countOf(device, "ATTR_NAME_CACHE_LOGICAL_DRIVE_COUNT");
    readCache.clear();
    writeCache.clear();
    // The ratio is split only while no array and no logical drive is counted as caching; otherwise
    // both amounts stay empty. With both counts 0, a ratio ending in 25_75 gives read "25" and
    // write "75".
    if (cachingArrays == 0 && cachingLogicalDrives == 0)
        splitCacheRatio(cacheRatio, readCache, writeCache);

    mnpDelay = attribute(device, "ATTR_NAME_MNP_DELAY");
    repairPolicy = display(device, "ATTR_NAME_INCONSISTENCY_REPAIR_POLICY");
    degradedPerformanceOptimization = display(device, "ATTR_NAME_DEGRADED_PERFORMANCE_OPTIMIZATION");
    elevatorSort = display(device, "ATTR_NAME_ELEVATOR_SORT");
    queueDepth = display(device, "ATTR_NAME_QUEUE_DEPTH");
    predictiveSpareRebuild = privateAttribute(device, "ATTR_NAME_PREDICTIVE_SPARE_REBUILD");

    // The lookup compares volume ids, so it gets the attribute as the device holds it.
    bootVolumePrimary =
        logicalDriveNumberForVolumeId(device, rawAttribute(device, "ATTR_NAME_BOOT_VOLUME_PRIMARY"));
    bootVolumeSecondary =
        logicalDriveNumberForVolumeId(device, rawAttribute(device, "ATTR_NAME_BOOT_VOLUME_SECONDARY"));

    splitCache = privateAttribute(device, "ATTR_NAME_HAS_SPLITCACHE");
    // With a split cache the two fields hold sizes instead of ratio shares. This must follow the
    // ratio step, which clears both fields and would wipe the sizes.
    if (splitCache == "ATTR_VALUE_HAS_SPLITCACHE_TRUE") {
        readCache = attribute(device, "ATTR_NAME_CACHE_SIZE_READ");
        writeCache = attribute(device, "ATTR_NAME_CACHE_SIZE_WRITE");
    }

    controllerState = attribute(device, "ATTR_NAME_CONTROLLER_STATE");
    driverName = attribute(device, "ATTR_NAME_DRIVER_NAME");
    driverVersion = attribute(device, "ATTR_NAME_DRIVER_VERSION");
    encryptionEnabled = attribute(device, "ATTR_NAME_ENCRYPTION_ENABLED");
    encryptionStandaloneMode = attribute(device, "ATTR_NAME_ENCRYPTION_STANDALONE_MODE_ENABLED");
    encryptionMixedVolumes = attribute(device, "ATTR_NAME_ENCRYPTION_MIXED_VOLUMES_ENABLED");
    ioBypassSupport = privateAttribute(device, "ATTR_NAME_IO_BYPASS_SUPPORTED");

    arrays.clear();
    // The loop below dereferences the device, so without one the read ends here with an empty
    // array list.
    if (!device)
        return;
    for (Core::DeviceList::iterator c = device->ChildrenBegin(); c != device->ChildrenEnd(); ++c)
        if (*c && (*c)->GetAttributeString("ATTR_NAME_TYPE") == "ATTR_VALUE_TYPE_ARRAY")
            addArray(*c);
}

// Builds the id a script uses for a controller in a slot: "SLOT 3" or "Unknown Slot", replaced by
// the longer cabinet form when the controller reports an I/O cabinet. The serial text includes its
// keyword, so matches finds it only when the keyword is given too.
void CaptureController::readLocalIdentity(Common::shared_ptr<Core::Device> controller)
{
    model = display(controller, "ATTR_NAME_CONTROLLER_NAME");
    serialText = attribute(controller, "ATTR_NAME_CONTROLLER_SERIAL_NUMBER");
    if (!serialText.empty())
        serialText = "SerialNumber " + serialText;
    // Set first so that a controller with an unknown slot keeps this number, which precedes then
    // uses to place it.
    slotNumber = UNKNOWN_SLOT_NUMBER;
    slotText = attribute(controller, "ATTR_NAME_SLOT");
    if (slotText != "ATTR_VALUE_SLOT_UNKNOWN") {
        idText = "SLOT " + slotText;
        slotNumber = slotValue(slotText);
    } else {
        idText = "Unknown Slot";
    }
    ioCabinet = attribute(controller, "ATTR_NAME_IO_CABINET");
    ioBay = attribute(controller, "ATTR_NAME_IO_BAY");
    ioChassis = attribute(controller, "ATTR_NAME_IO_CHASSIS");
    hasIoCabinet = !ioCabinet.empty();
    // All four parts are needed because slot numbers alone need not be unique across cabinets, as
    // in "IOCABINET 0,IOBAY 1,IOCHASSIS 2,SLOT 3".
    if (hasIoCabinet)
        idText = "IOCABINET " + ioCabinet + ",IOBAY " + ioBay + ",IOCHASSIS " + ioChassis + ",SLOT " + slotText;
}

// Chooses the id in order of preference: node name, then chassis serial number, then box name. The
// later choices apply only while idText is empty, so it must be cleared before the first call, as
// read does. Unlike a local controller's, the serial text here is the bare number, and only the id
// made from it has the keyword.
void CaptureController::readStorageSystemIdentity(Common::shared_ptr<Core::Device> system)
{
    if (!system)
        return;
    if (system->HasAttribute("ATTR_NAME_NODE_NAME"))
        idText = "WWN " + attribute(system, "ATTR_NAME_NODE_NAME");
    if (system->HasAttribute("ATTR_NAME_CHASSIS_SERIAL_NUMBER")) {
        serialText = attribute(system, "ATTR_NAME_CHASSIS_SERIAL_NUMBER");
        if (idText.empty())
            idText = "SerialNumber " + serialText;
    }
    boxName = attribute(system, "ATTR_NAME_BOX_NAME");
    if (idText.empty())
        idText = boxName;
}

// The list owns the new record, so clearing it in read releases the records of the previous pass.
void CaptureController::addArray(Common::shared_ptr<Core::Device> array)
{
    arrays.push_back(std::unique_ptr<Array>(new Array(array)));
}

void CaptureController::addInitiator(Common::shared_ptr<Core::Device> initiator)
{
    initiators.push_back(std::unique_ptr<Initiator>(new Initiator(initiator)));
}

// Tries the value against each identity field, ignoring case, then once more against the id with
// the spaces removed from both. So "slot 3" matches "SLOT 3" in the first round and "slot3" in the
// second.
bool CaptureController::matches(std::string value) const
{
    const std::string trimmed = trim(value);
    // Nothing left to compare: a blank value must not pick whichever record
    // happens to have an empty field.
    if (trimmed.empty())
        return false;
    const std::string* const fields[] = {&idText, &nodeWwnText, &boxName, &serialText};
    // Many records lack some of these fields, a local controller having no node or box name, so
    // empty ones are passed over.
    for (const std::string* field : fields)
        if (!field->empty() && equalsIgnoringCase(trimmed, *field))
            return true;
    const std::string compactValue = withoutSpaces(trimmed);
    const std::string compactId = withoutSpaces(idText);
    return !compactValue.empty() && !compactId.empty() && equalsIgnoringCase(compactValue, compactId);
}

bool CaptureController::needsNewerSoftware() const
{
    return controllerState == "ATTR_VALUE_CONTROLLER_STATE_NEED_UPDATED_STORAGEMOD_VERSION";
}

// Needs the bad status as well as one of the two states, whereas needsNewerSoftware looks at the
// state alone. Both can therefore differ for the same controller.
bool CaptureController::isBlocked() const
{
    return status == "ATTR_VALUE_STATUS_NOT_OK" &&
           (controllerState == "ATTR_VALUE_CONTROLLER_STATE_NEED_UPDATED_STORAGEMOD_VERSION" ||
            controllerState == "ATTR_VALUE_CONTROLLER_STATE_INCOMPATIBLE_CACHE_MODULE_ATTACHED");
}

// A strict order fit for sorting: local controllers first, by slot, then the others by serial
// text. Equal keys give false in both directions.
bool CaptureController::precedes(const CaptureController& other) const
{
    const bool local = isLocal();
    const bool otherLocal = other.isLocal();
    if (local != otherLocal)
        return local;
    // Serials compare as text, so "10" comes before "9"; slots below compare as numbers, so 9
    // comes before 10.
    if (!local)
        return serialText < other.serialText;
    return slotNumber < other.slotNumber;
}

// Two firmware families use a different label for the version; an empty or other family gets the
// ordinary one.
std::string CaptureController::firmwareLabel() const
{
    if (firmwareFamily == "ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_QUORVEL" ||
        firmwareFamily == "ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_VELTOSK")
        return "RAID Stack Version";
    return "FirmwareVersion";
}

// Holds when the cache fields are sizes and not a ratio, or when no cache is configured.
bool CaptureController::cacheAsComments() const
{
    return splitCache == "ATTR_VALUE_HAS_SPLITCACHE_TRUE" || cacheStatus == "ATTR_VALUE_CACHE_STATUS_NOT_CONFIGURED";
}

// Needs declared firmware support, a value to write and a configured cache; failing any one of
// them leaves the setting out.
bool CaptureController::writesNoBatteryWriteCache() const
{
    return noBatteryWriteCacheSupport == "ATTR_VALUE_FIRMWARE_SUPPORTS_NOBATTERY_WRITE_CACHE_TRUE" &&
           !noBatteryWriteCache.empty() && cacheStatus != "ATTR_VALUE_CACHE_STATUS_NOT_CONFIGURED";
}

std::string CaptureController::predictiveSpareWord() const
{
    // Anything but the enabled value, including an empty text, reads as "Disable".
    return predictiveSpareRebuild == "ATTR_VALUE_PREDICTIVE_SPARE_REBUILD_ENABLED" ? "Enable" : "Disable";
}
