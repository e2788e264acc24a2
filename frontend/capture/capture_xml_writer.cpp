// The XML form of the capture file: one element per keyword, an ID attribute
// on the elements that open a block, XML comments for informative facts.
// Every inserted value has the five XML characters written as entities, so a
// name holding "<", "&" or a quote neither breaks the document nor, inside a
// comment, ends it early; the script reader decodes them back.

#include <cstdio>
#include <string>
#include <vector>

#include "frontend/capture/capture_controller.h"
#include "frontend/capture/capture_records.h"
#include "frontend/setup/drive_lookup.h"

namespace {

// Text goes out through fputs and never as a format string, so a percent sign in a device name
// prints as it is. No result is returned: a failed write stays in the stream's error indicator,
// which ConfigCapture::close() checks.
void put(std::FILE* file, const std::string& text) { std::fputs(text.c_str(), file); }

// Reads the original and builds a new string, so the ampersand of an entity just written is not
// escaped a second time. "R&D" grows from 3 characters to 7. Escape a value exactly once:
// element() calls this itself and takes raw text, while text handed straight to put() has to be
// escaped by the caller.
std::string x(const std::string& value)
{
    std::string out;
    out.reserve(value.size());
    for (const char c : value) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        default: out += c; break;
        }
    }
    return out;
}

// "<indent><name>value</name>\n"; a value that is empty (not read from the
// device) becomes a comment, as an empty element would be an invalid command.
void element(std::FILE* file, const char* indent, const char* name, const std::string& value)
{
    // Only the value is escaped; indent and name go out unchanged and so must be plain literals.
    if (value.empty())
        put(file, std::string(indent) + "<!-- " + name + " -->\n");
    else
        put(file, std::string(indent) + "<" + name + ">" + x(value) + "</" + name + ">\n");
}

// For keywords that may simply be missing: an empty value leaves no trace, where element() would
// leave a comment with the keyword's name.
void elementIfSet(std::FILE* file, const char* indent, const char* name, const std::string& value)
{
    if (!value.empty())
        element(file, indent, name, value);
}

// The separator goes before each item but the first, so "a" and "b" with ", " give "a, b". An
// empty list gives an empty string, which element() would turn into a placeholder comment; the
// writers below therefore test the drive or initiator list before joining.
std::string joined(const std::vector<std::string>& items, const char* separator)
{
    std::string result;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0)
            result += separator;
        result += items[i];
    }
    return result;
}

} // namespace

// Header comments come first, then the settings, the arrays and the initiators. Arrays write their
// own logical drives, and all of them append to the same stream, so the order of the calls is the
// order of the document.
void CaptureController::writeXml(std::FILE* file) const
{
    put(file, "<Controller ID=\"" + x(idText) + "\">\n");
    put(file, "\t<!-- Controller ZX " + x(model) + ", " + firmwareLabel() + " " + x(firmwareVersion));
    // The comment begun by the previous put is still open here. The build is optional, but the put
    // that ends the comment has to run either way.
    if (!firmwareBuild.empty())
        put(file, ", Build " + x(firmwareBuild));
    put(file, " -->\n");
    if (!optionRomRevision.empty())
        put(file, "\t<!-- Option ROM Firmware Version " + x(optionRomRevision) + "-" + x(optionRomBuild) + " -->\n");
    if (!activeControllerWwnText.empty())
        put(file, "\t<!-- Active Array Controller for this Storage System: " + x(activeControllerWwnText) + " -->\n");
    if (!serialText.empty())
        put(file, "\t<!-- " + x(serialText) + " -->\n");

    // Each notice needs both the failed status and its own controller state; the state alone
    // writes nothing.
    const bool notOk = status == "ATTR_VALUE_STATUS_NOT_OK";
    if (notOk && controllerState == "ATTR_VALUE_CONTROLLER_STATE_NEED_UPDATED_STORAGEMOD_VERSION")
        put(file, "\t<!-- APPLICATION UPGRADE REQUIRED: This controller has been configured with a more recent "
                  "version of software. To prevent data loss, configuration changes to this controller are not "
                  "allowed. Please upgrade to the latest version to be able to configure this controller.-->\n");
    if (notOk && controllerState == "ATTR_VALUE_CONTROLLER_STATE_INCOMPATIBLE_CACHE_MODULE_ATTACHED")
        put(file, "\t<!-- INCOMPATIBLE CACHE MODULE ATTACHED to this controller. Access to all storage connected "
                  "to this controller has been disabled. Replace the Cache Module to re-enable all storage.-->\n");

    // Encryption facts go out as comments and not as keywords. Any value other than the TRUE one,
    // an empty one included, leaves out all three lines.
    if (encryptionEnabled == "ATTR_VALUE_ENCRYPTION_ENABLED_TRUE") {
        put(file, "\t<!-- Encryption= On -->\n");
        put(file, std::string("\t<!-- EncryptionKeyManager= ") +
                      (encryptionStandaloneMode == "ATTR_VALUE_ENCRYPTION_STANDALONE_MODE_ENABLED_TRUE" ? "Local"
                                                                                                       : "Remote") +
                      " -->\n");
        put(file, std::string("\t<!-- AllowPlainText= ") +
                      (encryptionMixedVolumes == "ATTR_VALUE_ENCRYPTION_MIXED_VOLUMES_ENABLED_TRUE" ? "On" : "Off") +
                      "-->\n");
    }

    // A blocked controller gets none of what follows, so its element holds comments only.
    // ConfigCapture::reportUnreadableValues() relies on this when it skips blocked controllers.
    if (!isBlocked()) {
        if (cacheAsComments()) {
            put(file, "\t<!-- ReadCache " + x(readCache) + " -->\n");
            put(file, "\t<!-- WriteCache " + x(writeCache) + " -->\n");
        } else if (!readCache.empty() && !writeCache.empty()) {
            // As elements the two cache values go out as a pair: if either is empty, neither is
            // written, not even as a placeholder.
            element(file, "\t", "ReadCache", readCache);
            element(file, "\t", "WriteCache", writeCache);
        }
        element(file, "\t", "RebuildPriority", rebuildPriority);
        element(file, "\t", "ExpandPriority", expandPriority);
        // "1" and "0" have no delay; any other mode that was read is written as Idle, followed by
        // its delay. An empty mode leaves the placeholder comment for SurfaceScanMode, and the
        // delay is still written if there is one.
        if (surfaceAnalysisMode == "1") {
            element(file, "\t", "SurfaceScanMode", "High");
        } else if (surfaceAnalysisMode == "0") {
            element(file, "\t", "SurfaceScanMode", "Disabled");
        } else {
            // A mode that was not read is no Idle setting.
            element(file, "\t", "SurfaceScanMode", surfaceAnalysisMode.empty() ? "" : "Idle");
            element(file, "\t", "SurfaceScanDelay", surfaceAnalysisDelay);
        }
        elementIfSet(file, "\t", "DriveWriteCache", driveWriteCache);
        if (writesNoBatteryWriteCache())
            element(file, "\t", "NoBatteryWriteCache", noBatteryWriteCache);
        elementIfSet(file, "\t", "BootVolumePrimary", bootVolumePrimary);
        elementIfSet(file, "\t", "BootVolumeSecondary", bootVolumeSecondary);
        elementIfSet(file, "\t", "MNPDelay", mnpDelay);
        elementIfSet(file, "\t", "IRPEnable", repairPolicy);
        elementIfSet(file, "\t", "DPOEnable", degradedPerformanceOptimization);
        elementIfSet(file, "\t", "ElevatorSortEnable", elevatorSort);
        elementIfSet(file, "\t", "QueueDepth", queueDepth);
        // The stored value is tested but the derived word is written, so a setting that was not
        // read cannot come out as a word.
        if (!predictiveSpareRebuild.empty())
            element(file, "\t", "PredictiveSpareActivation", predictiveSpareWord());
        elementIfSet(file, "\t", "ChassisName", chassisName);
        // PreferredPathMode depends on SSPState: without a state, a path mode that was read is
        // left out as well.
        if (!sspState.empty()) {
            element(file, "\t", "SSPState", sspState);
            elementIfSet(file, "\t", "PreferredPathMode", preferredPathMode);
        }
        // The same drives appear in two forms: a comment with size and interface notes for people,
        // and an element with address and drive type word for the script reader.
        if (!unassignedDrivesWithNotes.empty())
            put(file, "\t<!-- Unassigned Drives " + x(joined(unassignedDrivesWithNotes, ", ")) + " -->\n");
        if (!unassignedDrivesWithInterface.empty())
            element(file, "\t", "UnassignedDrives", joined(unassignedDrivesWithInterface, ", "));
        for (const std::unique_ptr<Array>& array : arrays)
            array->writeXml(file);
        for (const std::unique_ptr<Initiator>& initiator : initiators)
            initiator->writeXml(file);
    }
    put(file, "</Controller>\n\n");
}

// One name constant serves both the opening and the closing tag, so the two cannot disagree for a
// caching array. The logical drives are written before the closing tag because they nest inside
// the array.
void Array::writeXml(std::FILE* file) const
{
    const char* const name = isCaching() ? "CachingArray" : "Array";
    put(file, std::string("\t<") + name + " ID=\"" + x(label) + "\">\n");
    if (status != "OK")
        put(file, "\t\t<!-- Array Status is " + x(status) + " -->\n");
    element(file, "\t", "DriveType", driveTypeWord);
    // Being a computed number, this is never empty and so never becomes a placeholder: 2048 free
    // blocks give 1024.
    element(file, "\t", "FreeSpaceKB", std::to_string(freeSpaceKilobytes()));
    // The accelerated path writes Enable for whatever drive type; the independent mode writes
    // Disable only for the two solid state words. An independent array of "SAS" drives gets no
    // SSDArdent at all, nor does one with another mode.
    if (accelerationMode == "ATTR_VALUE_ACCELERATION_MODE_ACCELERATED_IO_PATH")
        element(file, "\t", "SSDArdent", "Enable");
    else if (accelerationMode == "ATTR_VALUE_ACCELERATION_MODE_INDEPENDENT" &&
             (driveTypeWord == "SATASSD" || driveTypeWord == "SASSSD"))
        element(file, "\t", "SSDArdent", "Disable");
    if (!dataDrives.empty()) {
        put(file, "\t\t<!-- " + x(joined(dataDrivesWithNotes, ",")) + " -->\n");
        element(file, "\t\t", "Drive", joined(dataDrives, ", "));
    }
    // Having no spares is stated as "No" and not left out. The mode is written only when spares
    // exist, ahead of the list, and only for roaming spares. Spares are joined by blanks, unlike
    // the data drives, which use a comma and a blank.
    if (spareDrives.empty()) {
        element(file, "\t\t", "OnlineSpare", "No");
    } else {
        if (spareRebuildMode == "ATTR_VALUE_SPARE_REBUILD_MODE_ROAMING")
            element(file, "\t\t", "OnlineSpareMode", "AutoReplace");
        element(file, "\t\t", "OnlineSpare", joined(spareDrives, " "));
    }
    for (const std::unique_ptr<LogicalDrive>& drive : logicalDrives)
        drive->writeXml(file);
    put(file, std::string("\t</") + name + ">\n");
}

// A caching drive has a shorter form: it names the drive it caches and leaves out the block count,
// sectors, stripe size and Caching keyword.
void LogicalDrive::writeXml(std::FILE* file) const
{
    const bool caching = isCaching();
    const char* const name = caching ? "CachingLogicalDrive" : "LogicalDrive";
    put(file, std::string("\t\t<") + name + " ID=\"" + x(number) + "\">\n");
    if (caching) {
        // primaryLun counts from zero while the drive IDs count from one, so a stored "0" stands
        // for the drive with ID "1".
        if (!primaryLun.empty())
            element(file, "\t\t\t", "CachedLogicalDrive", plusOneText(primaryLun));
    } else if (hidden == "ATTR_VALUE_IS_VOLUME_HIDDEN_TRUE") {
        put(file, "\t\t\t<!--this LogicalDrive is hidden from the OS-->\n");
    }
    element(file, "\t\t\t", "Raid", raid);
    elementIfSet(file, "\t\t\t", "NumberOfParityGroups", parityGroupCount);
    element(file, "\t\t\t", "Size", size);
    if (!caching) {
        put(file, "\t\t\t<!--SizeBlocks= " + x(sizeBlocks) + " -->\n");
        element(file, "\t\t\t", "Sectors", sectors);
        // An empty stripe size, which means the controller reported 0, becomes a placeholder
        // comment here; ConfigCapture::reportUnreadableValues() tells the user about it.
        element(file, "\t\t\t", "StripeSize", stripeSize);
        // The accelerator attribute takes precedence. If it holds some other value than these two,
        // no Caching element is written and the display text is not consulted; that text serves
        // only when the attribute is empty and a cache board is present.
        if (!accelerator.empty()) {
            if (accelerator == "ATTR_VALUE_LOGICAL_DRIVE_ACCELERATOR_CONTROLLER_CACHE")
                element(file, "\t\t\t", "Caching", "Enabled");
            else if (accelerator == "ATTR_VALUE_LOGICAL_DRIVE_ACCELERATOR_ALL_DISABLED")
                element(file, "\t\t\t", "Caching", "Disabled");
        } else if (cacheBoardPresent == "True") {
            element(file, "\t\t\t", "Caching", arrayAccelerator);
        }
    }
    elementIfSet(file, "\t\t\t", "PreferredPath", preferredPath);
    if (!initiatorsWithAccess.empty())
        element(file, "\t\t\t", "SSPAdaptersWithAccess", joined(initiatorsWithAccess, ", "));
    elementIfSet(file, "\t\t\t", "VolumeUniqueID", volumeUniqueId);
    if (encryption == "Off")
        put(file, "\t\t\t<!--Plaintext Enable-->\n");
    put(file, std::string("\t\t</") + name + ">\n");
}

void Initiator::writeXml(std::FILE* file) const
{
    // Tested before the first put, so an initiator without a connection name leaves no
    // half-written block. With a name, an empty wwid or host mode still shows as a placeholder
    // comment.
    if (connectionName.empty())
        return;
    put(file, "\n<!-- HBA SSP Specifications -->\n");
    put(file, "<Initiator>\n");
    element(file, "\t", "HBA_WW_ID", wwid);
    element(file, "\t", "ConnectionName", connectionName);
    element(file, "\t", "HostMode", hostMode);
    put(file, "</Initiator>\n");
}
