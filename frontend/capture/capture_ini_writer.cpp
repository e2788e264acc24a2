// The text form of the capture file: keyword lines a later input run can
// apply, and ";" comment lines for facts that are only informative.

#include <cstdio>
#include <string>
#include <vector>

#include "frontend/capture/capture_controller.h"
#include "frontend/capture/capture_records.h"
#include "frontend/setup/drive_lookup.h"

namespace {

// The text goes through fputs, not fprintf, so a percent sign in a model name or label prints as
// it is.
void put(std::FILE* file, const std::string& text) { std::fputs(text.c_str(), file); }

// "<keyword>= <value>\n" for a line that opens a block, written whatever its value.
void opener(std::FILE* file, const char* keyword, const std::string& value)
{
    put(file, std::string(keyword) + "= " + value + "\n");
}

// "<keyword>= <value>\n"; a value that is empty (not read from the device)
// makes a comment line instead, as an empty keyword would be an invalid command.
void line(std::FILE* file, const char* keyword, const std::string& value)
{
    // With "High" for RebuildPriority this gives "RebuildPriority= High"; with an empty value it
    // gives "; RebuildPriority= ", which still shows a reader that the setting was not read.
    put(file, (value.empty() ? "; " : "") + std::string(keyword) + "= " + value + "\n");
}

// For settings that may be absent: an empty value leaves no trace in the file, where line() would
// leave a comment.
void lineIfSet(std::FILE* file, const char* keyword, const std::string& value)
{
    if (!value.empty())
        line(file, keyword, value);
}

// Puts the separator between items only, so one item comes back unchanged and an empty list gives
// an empty string. The callers test for an empty list first, so no keyword is written without a
// value.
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

// Writes the controller block from the top down: facts as comments, then the Controller line and
// its settings, then the arrays, which write their own logical drives, and last the initiators.
// The order matters because the settings follow the opener of the block they belong to.
void CaptureController::writeIni(std::FILE* file) const
{
    // Down to the isBlocked() test, text goes out only as comment lines or blank lines. Keep it
    // so, as a blocked controller's output ends there and must hold no command.
    put(file, "\n; Controller Specifications\n");
    put(file, "; Controller ZX " + model + ", " + firmwareLabel() + " " + firmwareVersion);
    // Continues the line begun above, which has no line end yet; the newline is written after this
    // test, with or without a build.
    if (!firmwareBuild.empty())
        put(file, ", Build " + firmwareBuild);
    put(file, "\n");
    if (!optionRomRevision.empty())
        put(file, "; Option ROM Firmware Version " + optionRomRevision + "-" + optionRomBuild + "\n");
    if (!activeControllerWwnText.empty())
        put(file, "; Active Array Controller for this Storage System: " + activeControllerWwnText + "\n");
    if (!serialText.empty())
        put(file, "; " + serialText + "\n");

    // Both warnings need the failed status as well as the matching controller state; the state
    // alone writes nothing.
    const bool notOk = status == "ATTR_VALUE_STATUS_NOT_OK";
    if (notOk && controllerState == "ATTR_VALUE_CONTROLLER_STATE_NEED_UPDATED_STORAGEMOD_VERSION") {
        put(file, "; APPLICATION UPGRADE REQUIRED: This controller has been configured with a more recent "
                  "version of software.\n");
        put(file, "; \tTo prevent data loss, configuration changes to this controller are not allowed.\n");
        put(file, "; \tPlease upgrade to the latest version to be able to configure this controller.\n");
    }
    if (notOk && controllerState == "ATTR_VALUE_CONTROLLER_STATE_INCOMPATIBLE_CACHE_MODULE_ATTACHED") {
        put(file, "; INCOMPATIBLE CACHE MODULE ATTACHED to this controller. \n");
        put(file, "; Access to all storage connected to this controller has been disabled.\n");
        put(file, "; Replace the Cache Module to re-enable all storage.\n");
    }

    put(file, "; DriverName " + driverName + "\n");
    put(file, "; DriverVersion " + driverVersion + "\n");
    put(file, ioBypassSupport == "ATTR_VALUE_IO_BYPASS_SUPPORTED_TRUE" ? "; SSDArdent Supported\n"
                                                                       : "; SSDArdent Not Supported\n");

    if (encryptionEnabled == "ATTR_VALUE_ENCRYPTION_ENABLED_TRUE") {
        put(file, "; Encryption Parameters\n");
        put(file, "; Encryption= On\n");
        // Placeholders only: the capture never holds a password or key name.
        put(file, "; EncryptionCryptoPasswordSet= xxxxxxxxxx\n");
        put(file, "; EncryptionMasterKey= xxxxxxxxxx\n");
        // The std::string around the literal is needed: the conditional yields a plain character
        // pointer, and two of those cannot be joined with +.
        put(file, std::string("; EncryptionKeyManager= ") +
                      (encryptionStandaloneMode == "ATTR_VALUE_ENCRYPTION_STANDALONE_MODE_ENABLED_TRUE" ? "Local"
                                                                                                       : "Remote") +
                      "\n");
        put(file, std::string("; AllowPlainText= ") +
                      (encryptionMixedVolumes == "ATTR_VALUE_ENCRYPTION_MIXED_VOLUMES_ENABLED_TRUE" ? "On" : "Off") +
                      "\n");
    }

    // Leaves out the arrays and initiators too, not just the controller's own settings.
    if (isBlocked())
        return;

    opener(file, "Controller", idText);
    // The comment form is written whatever the two values hold. As commands they go out only as a
    // pair: if either is empty, neither line appears.
    if (cacheAsComments()) {
        put(file, "; ReadCache= " + readCache + "\n");
        put(file, "; WriteCache= " + writeCache + "\n");
    } else if (!readCache.empty() && !writeCache.empty()) {
        line(file, "ReadCache", readCache);
        line(file, "WriteCache", writeCache);
    }
    line(file, "RebuildPriority", rebuildPriority);
    line(file, "ExpandPriority", expandPriority);
    // Only Idle has a delay, so High and Disabled write no SurfaceScanDelay. A mode of "2" with a
    // delay of "3" gives "SurfaceScanMode= Idle" and "SurfaceScanDelay= 3".
    if (surfaceAnalysisMode == "1") {
        line(file, "SurfaceScanMode", "High");
    } else if (surfaceAnalysisMode == "0") {
        line(file, "SurfaceScanMode", "Disabled");
    } else {
        // A mode that was not read is no Idle setting.
        line(file, "SurfaceScanMode", surfaceAnalysisMode.empty() ? "" : "Idle");
        line(file, "SurfaceScanDelay", surfaceAnalysisDelay);
    }
    lineIfSet(file, "DriveWriteCache", driveWriteCache);
    if (writesNoBatteryWriteCache())
        line(file, "NoBatteryWriteCache", noBatteryWriteCache);
    lineIfSet(file, "BootVolumePrimary", bootVolumePrimary);
    lineIfSet(file, "BootVolumeSecondary", bootVolumeSecondary);
    lineIfSet(file, "MNPDelay", mnpDelay);
    lineIfSet(file, "IRPEnable", repairPolicy);
    lineIfSet(file, "DPOEnable", degradedPerformanceOptimization);
    lineIfSet(file, "ElevatorSortEnable", elevatorSort);
    lineIfSet(file, "QueueDepth", queueDepth);
    lineIfSet(file, "ChassisName", chassisName);
    // The path mode depends on the SSP state: without a state, neither line is written, even if a
    // path mode was read.
    if (!sspState.empty()) {
        line(file, "SSPState", sspState);
        lineIfSet(file, "PreferredPathMode", preferredPathMode);
    }
    if (!predictiveSpareRebuild.empty())
        line(file, "PredictiveSpareActivation", predictiveSpareWord());

    // The first drive is written outside the loop because it takes no separator, and the test
    // protects the access to element 0. Indexes 5, 10 and so on start a new comment line, so seven
    // drives give one line of five and one of two.
    if (!unassignedDrivesWithNotes.empty()) {
        put(file, "; Unassigned Drives\n; " + unassignedDrivesWithNotes[0]);
        // At most five drives per comment line.
        for (std::size_t i = 1; i < unassignedDrivesWithNotes.size(); ++i)
            put(file, (i % 5 == 0 ? "\n; " : ", ") + unassignedDrivesWithNotes[i]);
        put(file, "\n");
    }

    for (const std::unique_ptr<Array>& array : arrays)
        array->writeIni(file);

    for (const std::unique_ptr<Initiator>& initiator : initiators) {
        // An initiator without a connection name is left out, heading included. An empty host mode
        // or id only turns its own line into a comment.
        if (initiator->connectionName.empty())
            continue;
        put(file, "\n; HBA SSP Specifications\n");
        line(file, "HBA_WW_ID", initiator->wwid);
        line(file, "ConnectionName", initiator->connectionName);
        line(file, "HostMode", initiator->hostMode);
    }
}

// Writes the array's opener, its facts as comments, its drives, acceleration and spares, and then
// its logical drives. The logical drives come last so that their blocks follow the whole array
// block.
void Array::writeIni(std::FILE* file) const
{
    if (isCaching()) {
        put(file, "\n; Caching Array Specifications\n");
        opener(file, "CachingArray", label);
    } else {
        put(file, "\n; Array Specifications\n");
        opener(file, "Array", label);
    }
    // This status is display text, hence "OK"; the controller's status above is compared as a raw
    // ATTR_VALUE word.
    if (status != "OK")
        put(file, "; Array Status is " + status + "\n");
    put(file, "; Array Drive Type is " + driveTypeText + "\n");
    put(file, "; Array Free Space " + std::to_string(freeSpaceKilobytes()) + " KB\n");
    // The notes already carry their leading "; " and their line end, so they are written
    // unchanged.
    for (const std::string& note : authenticationNotes)
        put(file, note);
    if (!dataDrives.empty()) {
        // The annotated list has no line end of its own. The newline that opens the next string
        // closes it; without that, the Drive line would become part of the comment.
        put(file, "; " + joined(dataDrivesWithNotes, ", "));
        put(file, "\nDrive= " + joined(dataDrives, ", ") + "\n");
    }
    // Disable is written only for an independent array whose drive type word is an SSD one. Other
    // combinations write no SSDArdent line at all.
    if (accelerationMode == "ATTR_VALUE_ACCELERATION_MODE_ACCELERATED_IO_PATH")
        line(file, "SSDArdent", "Enable");
    else if (accelerationMode == "ATTR_VALUE_ACCELERATION_MODE_INDEPENDENT" &&
             (driveTypeWord == "SATASSD" || driveTypeWord == "SASSSD"))
        line(file, "SSDArdent", "Disable");
    // Having no spares is stated as "OnlineSpare= No" rather than left out. A roaming spare mode
    // goes on its own line ahead of the list, and only when there are spares.
    if (spareDrives.empty()) {
        line(file, "OnlineSpare", "No");
    } else {
        if (spareRebuildMode == "ATTR_VALUE_SPARE_REBUILD_MODE_ROAMING")
            line(file, "OnlineSpareMode", "AutoReplace");
        line(file, "OnlineSpare", joined(spareDrives, ", "));
    }
    for (const std::unique_ptr<LogicalDrive>& drive : logicalDrives)
        drive->writeIni(file);
}

// Caching and ordinary logical drives share the RAID, size and access lines but differ in their
// opener. Sectors, strip size and the Caching setting are written for ordinary drives only.
void LogicalDrive::writeIni(std::FILE* file) const
{
    const bool caching = isCaching();
    if (caching) {
        put(file, "\n; Caching Logical Drive Specifications\n");
        opener(file, "CachingLogicalDrive", number);
        // The primary LUN is stored as read and converted here, while number was converted in
        // read(). Both go through plusOneText(), so this value matches the number on the cached
        // drive's own LogicalDrive line.
        if (!primaryLun.empty())
            line(file, "CachedLogicalDrive", plusOneText(primaryLun));
    } else {
        // The heading is left open so that either remark, or both, can follow on the same line.
        put(file, "\n; Logical Drive Specifications");
        if (hidden == "ATTR_VALUE_IS_VOLUME_HIDDEN_TRUE")
            put(file, " (This drive is hidden from the OS)");
        if (rapidParityInitialization)
            put(file, " (This drive is undergoing Rapid Parity Initialization)");
        put(file, "\n");
        opener(file, "LogicalDrive", number);
    }
    line(file, "RAID", raid);
    lineIfSet(file, "NumberOfParityGroups", parityGroupCount);
    line(file, "Size", size);
    if (!caching) {
        // Size is rounded down to whole units, so the exact block count is kept beside it as a
        // comment.
        put(file, "; SizeBlocks= " + sizeBlocks + "\n");
        line(file, "Sectors", sectors);
        line(file, "StripSize", stripeSize);
        // The accelerator attribute decides when it is present; the cache board flag counts only
        // when it is empty. An accelerator value other than these three writes no Caching line.
        if (!accelerator.empty()) {
            if (accelerator == "ATTR_VALUE_LOGICAL_DRIVE_ACCELERATOR_CONTROLLER_CACHE")
                line(file, "Caching", "Enabled");
            else if (accelerator == "ATTR_VALUE_LOGICAL_DRIVE_ACCELERATOR_ALL_DISABLED")
                line(file, "Caching", "Disabled");
            else if (accelerator == "ATTR_VALUE_LOGICAL_DRIVE_ACCELERATOR_SSD_CACHE")
                line(file, "Caching", arrayAccelerator);
        } else if (cacheBoardPresent == "True") {
            line(file, "Caching", arrayAccelerator);
        }
    }
    lineIfSet(file, "PreferredPath", preferredPath);
    if (!initiatorsWithAccess.empty())
        put(file, "SSPAdaptersWithAccess = " + joined(initiatorsWithAccess, ", ") + "\n");
    if (!volumeUniqueId.empty())
        put(file, "; VolumeUniqueID= " + volumeUniqueId + "\n");
    // Compares the display text, so an empty or other encryption value writes nothing.
    if (encryption == "Off")
        put(file, ";PlainText= Enable\n");
}
