/*
 * Removes logical drives from a controller by writing each one's configuration back with no
 * physical drive assigned. DeleteLogicalDrive gathers the victims, highest data offset first, and
 * for a whole controller calls itself on the caching array and then on the other arrays. Otherwise
 * it puts cached drives in a deletable order, dissolves their SSD caching, wipes and clears them
 * one by one, and asks for a bus rescan. Failures travel in an OperationReturn, and the first
 * failed clear ends the run. The order of these steps matters, because the wipes and the cache
 * commands need drives that still exist. A separate function translates a drive's status byte into
 * its published text.
 */
#include "schema/deletion/logical_drive_deletion.h"

#include <vector>

#include "command/bmic/controller_commands.h"
#include "command/bmic/special_commands.h"
#include "command/cache/command_cache.h"
#include "command/scsi/scsi_command.h"
#include "core/device/device_finder.h"
#include "schema/command/command_sender.h"
#include "schema/deletion/metadata_wipe.h"
#include "schema/drive/logical_drive.h"

namespace {

typedef Common::shared_ptr<Core::Device> DevicePtr;

const char* const kType = "ATTR_NAME_TYPE";
const char* const kArrayType = "ATTR_NAME_ARRAY_TYPE";
const char* const kCachingAssociation = "ATTR_NAME_CACHING_ASSOCIATION";
const char* const kPrimaryLun = "ATTR_VALUE_CACHING_ASSOCIATION_PRIMARY_LUN";
const char* const kCacheLun = "ATTR_VALUE_CACHING_ASSOCIATION_CACHE_LUN";
const char* const kLogicalDriveType = "ATTR_VALUE_TYPE_LOGICAL_DRIVE";
// A value of kType, not of kArrayType, despite the similar names; kCacheArray is the value that
// goes with kArrayType.
const char* const kArrayTypeValue = "ATTR_VALUE_TYPE_ARRAY";
const char* const kCacheArray = "ATTR_VALUE_ARRAY_TYPE_CACHE";
const char* const kSuccess = "ATTR_VALUE_STATUS_SUCCESS";

Core::AttributePair Criterion(const char* name, const char* value)
{
    return Core::AttributePair(name, Core::AttributeValue(value));
}

// The logical drives at or below the device, highest data offset first.
Core::DeviceList LogicalDrivesBelow(const DevicePtr& device)
{
    Core::DeviceList drives;
    Core::DeviceFinder finder(device);
    finder.AddAttribute(Criterion(kType, kLogicalDriveType));
    finder.FindAll(drives, 2);
    // The 1 selects descending order: offsets 0, 4096 and 81920 come out as 81920, 4096, 0. A text
    // without digits counts as 0 and so sorts to the end.
    SortDevices(drives.begin(), drives.end(), AttributeNumberOrder("ATTR_NAME_DATA_OFFSET", 1));
    return drives;
}

// Returned before it is run, so that a caller can take one match with Find or the whole list with
// FindAll.
Core::DeviceFinder CachingArrayFinder(const DevicePtr& start)
{
    Core::DeviceFinder finder(start);
    finder.AddAttribute(Criterion(kType, kArrayTypeValue));
    finder.AddAttribute(Criterion(kArrayType, kCacheArray));
    return finder;
}

bool IsArray(const DevicePtr& device)
{
    return device->GetAttributeString(kType) == kArrayTypeValue;
}

// Puts an array's SSD-cached drives in the order of their cache LUNs, which
// must be the last drives of the caching array. False when a cache LUN of
// another drive comes first or a cached drive's cache LUN is not found;
// nothing may be deleted then.
bool ReorderCachedVictims(const DevicePtr& device, Core::DeviceList& victims)
{
    // Drive numbers of the cached victims, with byNumber leading back from a number to its device
    // when the list is rebuilt. Victims that are not cached primaries keep their relative order in
    // others.
    std::vector<Common::string> primaries;
    Common::map<Common::string, DevicePtr> byNumber;
    Core::DeviceList others;
    for (Core::DeviceList::iterator it = victims.begin(); it != victims.end(); ++it) {
        if ((*it)->HasAttributeValue(kCachingAssociation, kPrimaryLun)) {
            const Common::string number = (*it)->GetAttributeString("ATTR_NAME_DRIVE_NUMBER");
            primaries.push_back(number);
            byNumber[number] = *it;
        } else {
            others.push_back(*it);
        }
    }
    if (primaries.empty()) {
        return true;
    }
    DevicePtr domain = FindStorageSystem(device);
    // Without a storage system or a caching array there is no cache LUN order to respect, so the
    // victims stay as they are and deletion may go on.
    if (!domain) {
        return true;
    }
    DevicePtr cachingArray = CachingArrayFinder(domain).Find(2);
    if (!cachingArray) {
        return true;
    }
    Core::DeviceList cacheLuns = LogicalDrivesBelow(cachingArray);
    std::vector<Common::string> order;
    for (Core::DeviceList::iterator it = cacheLuns.begin(); it != cacheLuns.end(); ++it) {
        // Once each cached victim is matched, the remaining cache LUNs lie at lower offsets and do
        // not matter. With victims 1 and 2 and cache LUNs whose primaries run 2, 1, 5, the order
        // becomes 2, 1 and drive 5 is not looked at; with 5, 2, 1 the check below returns false at
        // once.
        if (order.size() == primaries.size()) {
            break;
        }
        // Compared as text with the victims' drive numbers, so both attributes must write a number
        // the same way.
        const Common::string primary = (*it)->GetAttributeString("ATTR_NAME_PRIMARY_LUN");
        bool known = false;
        for (const Common::string& p : primaries) {
            known = known || p == primary;
        }
        if (!known) {
            return false;
        }
        // Two cache LUNs naming the same primary count once; a duplicate would make the size
        // comparison after the loop pass with another primary still missing.
        bool seen = false;
        for (const Common::string& q : order) {
            seen = seen || q == primary;
        }
        if (!seen) {
            order.push_back(primary);
        }
    }
    // A cached drive whose cache LUN never came up would be left behind
    // while the deletion reports success.
    if (order.size() != primaries.size()) {
        return false;
    }
    Core::DeviceList reordered;
    for (const Common::string& number : order) {
        reordered.push_back(byNumber[number]);
    }
    for (Core::DeviceList::iterator it = others.begin(); it != others.end(); ++it) {
        reordered.push_back(*it);
    }
    // The caller's list is replaced only here, so a false return leaves it untouched.
    victims = reordered;
    return true;
}

// Step 5: dissolve the SSD caching of the victims; a primary's cache LUN is
// cleared before the primary itself goes.
void DissolveSSDCaching(const DevicePtr& device, Core::DeviceList& victims, bool forced)
{
    DevicePtr controller;
    DevicePtr domain = FindStorageSystem(device);
    if (domain) {
        Core::DeviceFinder finder(domain);
        finder.AddAttribute(Criterion(kType, "ATTR_VALUE_TYPE_ARRAY_CONTROLLER"));
        controller = finder.Find(2);
    }
    for (Core::DeviceList::iterator it = victims.begin(); it != victims.end(); ++it) {
        Core::Device& victim = **it;
        // The order of these tests matters. An unconfigured drive is skipped before a command is
        // sent, while the destroy command goes out even when no controller was found. A false
        // answer means the victim is not a primary and has no cache LUN to clear.
        if (victim.GetAttributeString("ATTR_NAME_STATUS") == "ATTR_VALUE_STATUS_NOT_CONFIGURED" ||
            !DestroySSDCacheAssociation(victim, forced) || !controller) {
            continue;
        }
        Core::DeviceFinder finder(controller);
        finder.AddAttribute(Criterion(kType, kLogicalDriveType));
        finder.AddAttribute(Core::AttributePair("ATTR_NAME_DRIVE_NUMBER",
                                                Core::AttributeValue(victim.GetAttributeString("ATTR_NAME_CACHE_LUN"))));
        // The primary's ATTR_NAME_CACHE_LUN holds the drive number of its cache LUN, which is how
        // the second device is found.
        DevicePtr cacheLun = finder.Find(2);
        if (cacheLun) {
            ClearLogicalDriveConfiguration(*cacheLun);
        }
    }
}

// Tells the driver the drive's disk is gone; the outcome does not matter.
void DeregisterDisk(Core::Device& drive)
{
    // A device without a SCSI interface has no handle to write through and is passed over.
    ConcreteSCSIDevice* scsi = dynamic_cast<ConcreteSCSIDevice*>(&drive);
    if (scsi == nullptr) {
        return;
    }
    unsigned char payload[2] = {0, 0};
    std::uint32_t size = sizeof payload;
    UncachedWrite(scsi->getHandle(), DX_WRITE_DEREGISTER_NEW_DISK, 0, payload, &size);
}

// Step 6: wipe, deregister and clear each victim until one fails.
Core::OperationReturn DeleteVictims(Core::DeviceList& victims, Core::OperationReturn result)
{
    // Testing the result in the loop condition leaves the victims after a failed one untouched,
    // and a result that comes in failed deletes nothing.
    for (Core::DeviceList::iterator it = victims.begin(); it != victims.end() && result.Succeeded(); ++it) {
        Core::Device& victim = **it;
        // Cache LUNs skip the wipe and the deregistration but are still cleared below.
        if (!victim.HasAttributeValue(kCachingAssociation, kCacheLun)) {
            // The wipes write to the drive's own blocks, so they must come before its
            // configuration is cleared.
            if (Schema::NeedsMetadataWipe(victim)) {
                Schema::WipeBootRecordSignature(victim);
                Schema::WipeHostBlocks(victim);
                Schema::WipeGptHeaders(victim);
            }
            DeregisterDisk(victim);
        }
        result = ClearLogicalDriveConfiguration(victim);
    }
    return result;
}

} // namespace

void RescanBus(const DevicePtr& device)
{
    if (!IsBusRescanEnabled()) {
        return;
    }
    // The request goes to the storage system above the device, not to the device itself; without
    // one, or without a SCSI interface on it, nothing happens.
    DevicePtr domain = FindStorageSystem(device);
    ConcreteSCSIDevice* scsi = domain ? dynamic_cast<ConcreteSCSIDevice*>(domain.get()) : nullptr;
    if (scsi != nullptr) {
        scsi->rescan();
    }
}

Common::string LogicalDriveStatusText(const _LOGICAL_DRIVE_STATUS& status)
{
    // Indexed by the unit status byte, so the position of an entry is its meaning: 5 gives
    // RECOVERING. The two UNKNOWN entries at 16 and 17 hold their places so that 18 still gives
    // RPI_IN_PROGRESS; dropping them would shift the later ones. Codes from 27 up fall back to
    // UNKNOWN.
    static const char* const values[] = {
        "ATTR_VALUE_STATUS_OK",
        "ATTR_VALUE_STATUS_FAILED",
        "ATTR_VALUE_STATUS_NOT_CONFIGURED",
        "ATTR_VALUE_STATUS_INTERIM_RECOVERY",
        "ATTR_VALUE_STATUS_READY_FOR_RECOVERY",
        "ATTR_VALUE_STATUS_RECOVERING",
        "ATTR_VALUE_STATUS_WRONG_DRIVE_REPLACED",
        "ATTR_VALUE_STATUS_DRIVE_IMPROPERLY_CONNECTED",
        "ATTR_VALUE_STATUS_HARDWARE_IS_OVERHEATING",
        "ATTR_VALUE_STATUS_HARDWARE_HAS_OVERHEATED",
        "ATTR_VALUE_STATUS_EXPANDING",
        "ATTR_VALUE_STATUS_NOT_YET_AVAILABLE",
        "ATTR_VALUE_STATUS_QUEUED_FOR_EXPANSION",
        "ATTR_VALUE_STATUS_DISABLED_FROM_SCSI_ID_CONFLICT",
        "ATTR_VALUE_STATUS_EJECTED",
        "ATTR_VALUE_STATUS_ERASE_IN_PROGRESS",
        "ATTR_VALUE_STATUS_UNKNOWN",
        "ATTR_VALUE_STATUS_UNKNOWN",
        "ATTR_VALUE_STATUS_RPI_IN_PROGRESS",
        "ATTR_VALUE_STATUS_RPI_QUEUED",
        "ATTR_VALUE_STATUS_ENCRYPTED_VOLUME_WITHOUT_KEY",
        "ATTR_VALUE_STATUS_PLAINTEXT_VOLUME_REJECTED_IN_ENCRYPTING_MODE",
        "ATTR_VALUE_STATUS_ENCRYPTION_MIGRATION",
        "ATTR_VALUE_STATUS_ENCRYPTED_VOLUME_REKEYING",
        "ATTR_VALUE_STATUS_ENCRYPTED_VOLUME_ENCRYPTION_OFF",
        "ATTR_VALUE_STATUS_VOLUME_ENCODE_REQUESTED",
        "ATTR_VALUE_STATUS_ENCRYPTED_VOLUME_REKEY_REQUESTED",
    };
    static constexpr std::uint32_t flagsOffset = BmicLayout::FieldOffset("LOGICAL_DRIVE_STATUS", "bUnitFlags");
    static_assert(flagsOffset < sizeof(_LOGICAL_DRIVE_STATUS), "unit flags inside the status");
    const unsigned char unitStatus = status.bytes[BmicLayout::FieldOffset("LOGICAL_DRIVE_STATUS", "bUnitStatus")];
    const char* value = unitStatus < sizeof(values) / sizeof(values[0]) ? values[unitStatus] : "ATTR_VALUE_STATUS_UNKNOWN";
    // The flag bit counts only with status 0: status 0 with flags 0x80 reads as an erase in
    // progress, while status 1 with the same flags stays FAILED.
    if (unitStatus == 0 && (status.bytes[flagsOffset] & 0x80) != 0) {
        value = "ATTR_VALUE_STATUS_ERASE_IN_PROGRESS";
    }
    return Common::string(value);
}

Core::OperationReturn ClearLogicalDriveConfiguration(Core::Device& drive)
{
    Core::OperationReturn result(kSuccess);
    const std::uint16_t number = Schema::LogicalDrive::GetDriveNumber(drive);
    SenseLogicalDriveCommand<SenseLogicalDriveConfigurationTrait> sense(number);
    SendCommandAndPublishStatus(sense, drive, &result);
    // Stop here if the read failed, since the write below sends back the record that was read.
    if (!result.Succeeded()) {
        return result;
    }
    static constexpr std::uint32_t assignedOffset = BmicLayout::FieldOffset("LOGICAL_DRIVE_CONFIG", "wAssignedDrives");
    static_assert(assignedOffset + 2 <= sizeof(_LOGICAL_DRIVE_CONFIG), "assigned drives inside the record");
    Common::copy_ptr<_LOGICAL_DRIVE_CONFIG> record = sense.getBuffer();
    unsigned char* bytes = reinterpret_cast<unsigned char*>(record.get());
    // The assigned-drives field is two bytes wide and both are zeroed; the rest of the record goes
    // back as it was read.
    bytes[assignedOffset] = 0;
    bytes[assignedOffset + 1] = 0;
    SetLogicalDriveCommand<SetLogicalDriveConfigurationTrait> set(number, record);
    SendCommandAndPublishStatus(set, drive, &result);
    return result;
}

bool DestroySSDCacheAssociation(Core::Device& drive, bool forced)
{
    // Both branches below put the cache LUN's number in lun. If drive 1 is cached by drive 3, a
    // call on drive 1 takes 3 from its attribute and a call on drive 3 uses its own number.
    const std::uint32_t mode = forced ? 2 : 3;
    std::uint16_t lun = 0;
    bool primary = false;
    if (drive.HasAttributeValue(kCachingAssociation, kPrimaryLun)) {
        unsigned short cacheLun = 0;
        StringToUInt16(cacheLun, drive.GetAttributeString("ATTR_NAME_CACHE_LUN"));
        lun = cacheLun;
        primary = true;
    } else if (drive.HasAttributeValue(kCachingAssociation, kCacheLun)) {
        lun = Schema::LogicalDrive::GetDriveNumber(drive);
    } else {
        // Without a caching association no command is sent.
        return false;
    }
    Common::copy_ptr<_LU_CACHE_CREATE> data;
    data.allocateBytes(512);
    SetSSDCacheDestroy destroy(mode, lun, data);
    Core::OperationReturn scratch(kSuccess);
    SendCommandAndPublishStatus(destroy, drive, &scratch);
    return primary;
}

Core::OperationReturn DeleteLogicalDrive(Common::shared_ptr<Core::Device> device, bool forced, bool nested)
{
    Core::OperationReturn result(kSuccess);
    // A null device counts as success with nothing deleted.
    if (!device) {
        return result;
    }
    Core::DeviceList victims = LogicalDrivesBelow(device);

    Core::DeviceList cachingArrays;
    CachingArrayFinder(device).FindAll(cachingArrays, 2);
    bool dissolve = !nested;
    if (!cachingArrays.empty()) {
        DevicePtr cachingArray = *cachingArrays.begin();
        // Different ids mean the device lies above the caching array. When the device is the
        // caching array itself, control falls through and its cache LUNs are deleted like other
        // victims.
        if (device->GetAttributeString("ATTR_NAME_UNIQUE_ID") != cachingArray->GetAttributeString("ATTR_NAME_UNIQUE_ID")) {
            // Controller-wide: the caching array first, then every other
            // array; the first failure is the answer.
            Core::OperationReturn nestedResult = DeleteLogicalDrive(cachingArray, true, false);
            if (!nestedResult.Succeeded()) {
                return nestedResult;
            }
            for (Core::DeviceList::iterator it = device->ChildrenBegin(); it != device->ChildrenEnd(); ++it) {
                DevicePtr child = *it;
                if (!IsArray(child) || child->HasAttributeValue(kArrayType, kCacheArray)) {
                    continue;
                }
                // With nested true the call skips both the reordering and the dissolution, which
                // the pass over the caching array has already dealt with.
                nestedResult = DeleteLogicalDrive(child, true, true);
                if (!nestedResult.Succeeded()) {
                    return nestedResult;
                }
            }
            // No rescan is needed here, as the nested calls that reach their end have asked for
            // one themselves.
            return result;
        }
    } else if (IsArray(device) && !nested) {
        // Checked before a command is sent, so a refusal leaves the array as it was. A single
        // logical drive does not come this way and is not reordered.
        if (!ReorderCachedVictims(device, victims)) {
            return Core::OperationReturn("ATTR_VALUE_STATUS_FAILURE");
        }
    }

    if (dissolve) {
        DissolveSSDCaching(device, victims, forced);
    }
    result = DeleteVictims(victims, result);
    // Runs after a failure too, because victims before the failed one may already be gone.
    RescanBus(device);
    return result;
}
