/*
 * Reads a logical drive from its controller and publishes the answers as attributes on the drive.
 * In the first phase Visit sends the configuration, status and surface-status commands in turn and
 * hands each answer to the passes that decode it; once the shared result is no longer a success,
 * the remaining steps are skipped. In the second phase only the drive's type is worked out, by
 * comparing it with its split-mirror partner through attributes that the first phase publishes.
 * Attributes outlive a read, which is why many are removed before the code decides whether to
 * publish them again.
 */
#include "operations/read/logical/read_logical_drive_info.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "command/bmic/controller_commands.h"
#include "command/bmic/drive_map.h"
#include "command/bmic/traits.h"
#include "command/scsi/scsi_commands.h"
#include "common/convert.h"
#include "core/device/device_finder.h"
#include "core/operation/operation_registration.h"
#include "core/operation/operation_registry.h"
#include "core/operation/registration.h"
#include "operations/common/operation_helpers.h"
#include "operations/read/array/read_array_info.h"
#include "operations/read/drive/drive_read_passes.h"
#include "operations/read/logical/logical_read_passes.h"
#include "schema/command/command_sender.h"
#include "schema/drive/logical_drive_config.h"
#include "schema/filters/controller_filters.h"

namespace Operations {

using namespace LogicalRead;

// Searches from the storage system found for the device, not from the device itself, so the result
// need not be an ancestor of the device. Without a storage system the result is null, and callers
// have to test for it.
Common::shared_ptr<Core::Device> LogicalRead::ControllerOf(Common::shared_ptr<Core::Device> device)
{
    Common::shared_ptr<Core::Device> domain = FindStorageSystem(device);
    if (!domain) {
        return Common::shared_ptr<Core::Device>();
    }
    Core::DeviceFinder finder(domain);
    finder.AddAttribute(Core::AttributePair("ATTR_NAME_TYPE", Core::AttributeValue("ATTR_VALUE_TYPE_ARRAY_CONTROLLER")));
    return finder.Find(2);
}

namespace {

Common::string Decimal(std::uint64_t value)
{
    return UInt64ToString(static_cast<unsigned long long>(value));
}

// The amount Visit subtracts from the entries of the spare-to-replace view: 0 where the SAS filter
// accepts the storage system, 128 otherwise, also when no storage system is found.
std::uint16_t DriveIndexOffset(Common::shared_ptr<Core::Device> drive)
{
    Common::shared_ptr<Core::Device> domain = FindStorageSystem(drive);
    if (!domain) {
        return 128;
    }
    FilterSASControllerFeatures sas;
    return sas.Apply(domain).IsAvailable() ? 0 : 128;
}

// An element of an array view; 0 beyond it.
std::uint64_t Element(const DriveMap& view, std::uint64_t index)
{
    const std::uint64_t count = view.GetCount();
    // Also settles the empty view before the division by count below.
    if (index >= count || count == 0 || view.GetBits() == nullptr) {
        return 0;
    }
    // The view does not state its element width, so it is derived: 256 bytes for 128 elements
    // gives 2, and index 3 is then read from byte 6.
    const std::uint64_t width = view.GetByteSize() / count;
    // A width of 0 means fewer bytes than elements; one above 8 would not fit the 64-bit result.
    if (width == 0 || width > 8) {
        return 0;
    }
    return BmicLayout::ReadLittleEndian(view.GetBits() + index * width, static_cast<unsigned int>(width));
}

// 64 bytes of label read from the end: trailing NULs and other unprintable
// bytes stay out, those inside become blanks.
Common::string VolumeLabel(const unsigned char* label)
{
    // One byte more than the label, so the text ends in a NUL even when all 64 bytes are
    // printable.
    char out[65];
    std::memset(out, 0, sizeof out);
    // Only a label whose last byte is NUL has a tail to cut. Working backwards, the first
    // printable byte ends the tail, and unprintable bytes before it turn into blanks: 'A', 0, 'B'
    // and then NULs gives "A B". A label of 64 NULs gives an empty string.
    bool trailing = label[63] == 0;
    for (int i = 63; i >= 0; --i) {
        const unsigned char b = label[i];
        if (b >= 0x20 && b <= 0x7E) {
            out[i] = static_cast<char>(b);
            trailing = false;
        } else {
            out[i] = trailing ? '\0' : ' ';
        }
    }
    return Common::string(out);
}

// Unpacks a date held in bit fields: minute in bits 0-5, hour in 6-10, day in 11-15, month in
// 16-19 and year from bit 20 up. For example 0x7DA37B9E gives "2010-03-15 14:30". The fields are
// printed without a range check, and even the largest values fit the buffer.
Common::string BackupTimestampText(std::uint32_t v)
{
    char text[32];
    std::snprintf(text, sizeof text, "%u-%02u-%02u %02u:%02u", v >> 20, (v >> 16) & 15u, (v >> 11) & 31u,
                  (v >> 6) & 31u, v & 63u);
    return Common::string(text);
}

bool IsOneOf(const Common::string& value, std::initializer_list<const char*> values)
{
    for (const char* v : values) {
        if (value == v) {
            return true;
        }
    }
    return false;
}

} // namespace

ReadLogicalDriveInfo::ReadLogicalDriveInfo()
    : Core::DeviceOperation(FLAG_DISCOVER_READ | FLAG_ASSOCIATE | FLAG_SECOND_READ)
{
}

Common::string ReadLogicalDriveInfo::GetName() const
{
    return "OPERATION_READ_LOGICAL_DRIVE_INFO";
}

std::int32_t ReadLogicalDriveInfo::GetKind() const
{
    return KIND_READ;
}

Core::OperationReturn ReadLogicalDriveInfo::Visit(Schema::LogicalDrive& drive)
{
    Core::OperationReturn result("ATTR_VALUE_STATUS_SUCCESS");
    // Without a context the full first-phase read is done.
    Common::shared_ptr<Core::EnumerationContext> context = GetEnumerationContext();
    if (context && context->IsSecondPhase()) {
        RefreshLogicalDriveType(drive);
        return result;
    }
    // Cleared before any command is sent, so a drive whose reads fail does not keep them from an
    // earlier read. The backup timestamp, for one, is published only when it is not zero.
    for (const char* name : {"ATTR_NAME_STATE", "ATTR_NAME_ERASE_STATUS", "ATTR_NAME_ERASE_PATTERN",
                             "ATTR_NAME_ERASE_PERCENT_COMPLETE", "ATTR_NAME_BACKUP_TIMESTAMP"}) {
        drive.RemoveAttribute(name);
    }
    Common::shared_ptr<Core::Device> self = drive.GetSelf();
    const std::uint16_t offset = DriveIndexOffset(self);
    const std::uint16_t number = Schema::LogicalDrive::GetDriveNumber(drive);

    if (result.Succeeded()) {
        LogicalDriveCommand<SenseLogicalDriveConfigurationTrait> configuration(number, 0);
        // The passes run only if the command went through and the result is still a success, so
        // they do not decode the buffer of a failed command.
        if (SendCommandAndPublishStatus(configuration, drive, &result) && result.Succeeded()) {
            ReadConfiguration(drive, configuration.getBuffer());
            ReadGeometry(drive, configuration.getBuffer());
            ReadCacheAndAcceleration(drive, configuration.getBuffer());
        }
    }

    if (result.Succeeded()) {
        LogicalDriveCommand<SenseLogicalDriveStatusTrait> status(number, 0);
        if (SendCommandAndPublishStatus(status, drive, &result) && result.Succeeded()) {
            ActiveSpareMapView active(drive, status.getBuffer());
            SpareToReplaceMapView replaced(drive, status.getBuffer());
            Common::map<unsigned short, unsigned short> spares;
            const std::uint64_t bits = active.GetByteSize() * 8;
            // The keys are 16 bits wide; without the upper bound, index 65536 would wrap round and
            // overwrite the entry of drive 0.
            for (std::uint64_t i = 0; i < bits && i <= 0xFFFF; ++i) {
                if (active.IsBitSet(i)) {
                    // Pairs the index of an active spare with the entry at the same index of the
                    // other view, less the offset. With an offset of 128, bit 5 set and an entry
                    // of 130, the map gets 5 -> 2; with an offset of 0 it gets 5 -> 130.
                    spares[static_cast<unsigned short>(i)] =
                        static_cast<unsigned short>(Element(replaced, i) - offset);
                }
            }
            // Removed even when no spare is active now, so that the list of an earlier read does
            // not remain.
            drive.RemovePrivateAttribute("ATTR_NAME_ACTIVE_SPARE_FOR_LIST");
            if (!spares.empty()) {
                drive.AddPrivateAttribute(Core::PrivateAttributePair("ATTR_NAME_ACTIVE_SPARE_FOR_LIST", Common::Any(spares)));
            }
            ReadStatusAndProgress(drive, status.getBuffer());
            ReadSpareStatus(drive, status.getBuffer());
        }
    }

    // Has to follow the status passes above, so that the test sees the drive's status as this read
    // left it.
    if (result.Succeeded() && drive.HasAttributeValue("ATTR_NAME_STATUS", "ATTR_VALUE_STATUS_ERASE_IN_PROGRESS")) {
        ReadEraseProgress(drive);
    }

    if (result.Succeeded()) {
        ControllerCommand<SenseSurfaceStatusTrait> surface(0, 0, 0);
        // Sent with execute and without the shared result: if it fails, the surface attributes are
        // not read but the visit still succeeds.
        if (surface.execute(drive)) {
            ReadSurfaceStatus(drive, surface.getBuffer());
        }
    }
    return result;
}

void ReadLogicalDriveInfo::ReadConfiguration(Schema::LogicalDrive& drive,
                                             const Common::copy_ptr<_LOGICAL_DRIVE_CONFIG>& config)
{
    const DriveAnswer c(config);
    Common::shared_ptr<Core::Device> self = drive.GetSelf();
    Publish(drive, "ATTR_NAME_SIGNATURE", Decimal(c.DWord(ZRN_LD_CONFIG("dwSignature"))));
    Publish(drive, "ATTR_NAME_SIGNATURE_OTHER", Decimal(c.DWord(ZRN_LD_CONFIG("dwOtherVolumeSignature"))));
    // One byte serves two attributes: bit 1 hides the volume, and bit 0, used further down,
    // disables boot support.
    const std::uint8_t bios = c.Byte(ZRN_LD_CONFIG("bBIOSDisableFlag"));
    Flag(drive, "ATTR_NAME_IS_VOLUME_HIDDEN", (bios & 0x02) != 0, "ATTR_VALUE_IS_VOLUME_HIDDEN_TRUE",
         "ATTR_VALUE_IS_VOLUME_HIDDEN_FALSE");
    Flag(drive, "ATTR_NAME_DRIVE_MIX", c.Byte(ZRN_LD_CONFIG("bDriveTypeMixFlag")) == 1, "ATTR_VALUE_DRIVE_MIX_TRUE",
         "ATTR_VALUE_DRIVE_MIX_FALSE");
    const std::uint8_t distribution = c.Byte(ZRN_LD_CONFIG("bDataDistributionMode"));
    // The level depends on three fields together: the low byte of the fault-tolerance word, the
    // distribution mode and the number of drives consumed. The resulting name also decides below
    // whether the parity attributes apply.
    const Common::string raid = RaidLevelFromConfig(static_cast<std::uint8_t>(c.Word(ZRN_LD_CONFIG("wFaultToleranceMode"))),
                                                    distribution, c.Word(ZRN_LD_CONFIG("wDrivesConsumedForFaultTolerance")));
    Publish(drive, "ATTR_NAME_RAID", raid);
    // Only distribution mode 7 publishes a group count, so a drive that has left that mode must
    // lose the old one.
    drive.RemoveAttribute("ATTR_NAME_PARITY_GROUP_COUNT");
    if (distribution == 7) {
        Publish(drive, "ATTR_NAME_PARITY_GROUP_COUNT", Core::AttributeValue(c.Byte(ZRN_LD_CONFIG("bNumberOfParityGroups"))));
    }
    Publish(drive, "ATTR_NAME_STRIPE_SIZE", Decimal(c.Word(ZRN_LD_CONFIG("wDistribution"))));
    std::uint64_t dataOffset = 0;
    std::uint64_t blocksPerDrive = 0;
    // Only the data offset is used here; ReadGeometry makes the same call for the blocks per
    // drive.
    ReadDataOffsetAndBlocksPerDrive(self, config, dataOffset, blocksPerDrive);
    Publish(drive, "ATTR_NAME_DATA_OFFSET", Decimal(dataOffset));
    Publish(drive, "ATTR_NAME_DRIVES_FOR_FAULT_TOLERANCE", Decimal(c.Word(ZRN_LD_CONFIG("wDrivesConsumedForFaultTolerance"))));

    drive.RemoveAttribute("ATTR_NAME_PARITY_SHIFT");
    drive.RemoveAttribute("ATTR_NAME_PARITY_DISTRIBUTION");
    // The four levels named here get no parity attributes. Any other name, including one this code
    // does not know, takes the parity branch. Both attributes are removed beforehand, so a drive
    // changed from a parity level to RAID 10 does not keep them.
    if (!IsOneOf(raid, {"ATTR_VALUE_RAID_0", "ATTR_VALUE_RAID_1", "ATTR_VALUE_RAID_10", "ATTR_VALUE_RAID_1E"})) {
        const std::uint8_t shift = c.Byte(ZRN_LD_CONFIG("bParityShiftFactor"));
        Publish(drive, "ATTR_NAME_PARITY_SHIFT",
                shift == 0    ? "ATTR_VALUE_PARITY_SHIFT_EVERY_STRIPE"
                : shift == 4  ? "ATTR_VALUE_PARITY_SHIFT_EVERY_16_STRIPES"
                : shift == 64 ? "ATTR_VALUE_PARITY_SHIFT_NEVER"
                              : "ATTR_VALUE_PARITY_SHIFT_UNKNOWN");
        static const char* const kDistribution[] = {
            "ATTR_VALUE_PARITY_DISTRIBUTION_LEFT_ASYMMETRIC", "ATTR_VALUE_PARITY_DISTRIBUTION_RIGHT_ASYMMETRIC",
            "ATTR_VALUE_PARITY_DISTRIBUTION_LEFT_SYMMETRIC", "ATTR_VALUE_PARITY_DISTRIBUTION_RIGHT_SYMMETRIC"};
        // The mask keeps the index within the four names whatever the controller sends: a value of
        // 6 selects entry 2, left symmetric.
        Publish(drive, "ATTR_NAME_PARITY_DISTRIBUTION", kDistribution[c.Byte(ZRN_LD_CONFIG("bParityDistributionMode")) & 3]);
    }
    // The sense is inverted: a set bit means that boot support is disabled.
    Flag(drive, "ATTR_NAME_BOOT_SUPPORT", (bios & 0x01) != 0, "ATTR_VALUE_BOOT_SUPPORT_DISABLED",
         "ATTR_VALUE_BOOT_SUPPORT_ENABLED");
    if ((c.Byte(ZRN_LD_CONFIG("bConfigurationFlags")) & 0x01) != 0) {
        AddLogicalDriveState(drive, "ATTR_VALUE_STATE_POTENTIAL_STRIPE_SIZE_LOCK_UP");
    }

    // Identity: the controller's label and page-83 identifier, else the
    // host disk's own identification page.
    drive.RemoveAttribute("ATTR_NAME_VOLUME_UNIQUE_IDENTIFIER");
    LogicalDriveCommand<IdentifyLogicalDriveTrait> identify(Schema::LogicalDrive::GetDriveNumber(drive), 0);
    // A failure here is not an error: the label is left as it is and the identifier comes from the
    // inquiry below.
    if (identify.execute(drive)) {
        const DriveAnswer id(identify.getBuffer());
        const unsigned char* label = id.Bytes(std::integral_constant<std::size_t, BmicLayout::FieldOffset("IDENTIFY_LOGICAL_DRIVE", "sVolumeLabel")>::value, 64);
        if (label != nullptr) {
            Publish(drive, "ATTR_NAME_LOGICAL_DRIVE_NAME", VolumeLabel(label));
        }
        const unsigned char* page83 =
            id.Bytes(std::integral_constant<std::size_t, BmicLayout::FieldOffset("IDENTIFY_LOGICAL_DRIVE", "bPage83Identifier")>::value, 16);
        // An identifier of 16 zero bytes counts as absent, as does a missing field. A null page83
        // leaves the flag false, so it never reaches the hex conversion.
        bool nonZero = false;
        for (int i = 0; page83 != nullptr && i < 16; ++i) {
            nonZero = nonZero || page83[i] != 0;
        }
        if (nonZero) {
            Publish(drive, "ATTR_NAME_VOLUME_UNIQUE_IDENTIFIER", CharsToHexString(page83, 16, Common::string()));
        }
    }
    // The attribute itself tells whether the first source gave an identifier. This works only
    // because it was removed before the identify command; an old value would suppress the
    // fallback.
    if (!drive.HasAttribute("ATTR_NAME_VOLUME_UNIQUE_IDENTIFIER")) {
        VolumeIdentity identity;
        // Zeroed so that bytes the inquiry does not fill in read as zeros rather than as stack
        // contents.
        std::memset(&identity, 0, sizeof identity);
        VolumeIdentification inquiry(identity);
        if (inquiry.execute(drive)) {
            Publish(drive, "ATTR_NAME_VOLUME_UNIQUE_IDENTIFIER", CharsToHexString(identity.naa, 16, Common::string()));
        }
    }

    const std::uint32_t stamp = c.DWord(ZRN_LD_CONFIG("dwBackupTimestamp"));
    // The mere presence of this attribute counts later: RefreshLogicalDriveType takes a partner
    // that has it as stamped, so a stamp of 0 must not be published.
    if (stamp != 0) {
        Publish(drive, "ATTR_NAME_BACKUP_TIMESTAMP", BackupTimestampText(stamp));
    }
    Flag(drive, "ATTR_NAME_SPARE_REBUILD_MODE", (c.Byte(ZRN_LD_CONFIG("bMoreUnitFlags")) & 0x01) != 0,
         "ATTR_VALUE_SPARE_REBUILD_MODE_ROAMING", "ATTR_VALUE_SPARE_REBUILD_MODE_DEDICATED");

    drive.RemoveAttribute("ATTR_NAME_ENCRYPTION_FLINDARO_MIXING_WARNING");
    const Core::DeviceList arrays = FindArraysAbove(self);
    Common::shared_ptr<Core::Device> controller = FindArrayController(self);
    // All the conditions must hold, and only the first array is looked at. The controller must
    // state outright that mixing is unsupported; one without that attribute raises no warning.
    if (!arrays.empty() &&
        (*arrays.begin())
            ->HasAttributeValue("ATTR_NAME_ACCELERATION_MODE", "ATTR_VALUE_ACCELERATION_MODE_ACCELERATED_IO_PATH") &&
        drive.HasAttributeValue("ATTR_NAME_LOGICAL_DRIVE_ENCRYPTION", "ATTR_VALUE_LOGICAL_DRIVE_ENCRYPTION_ON") &&
        controller &&
        controller->HasAttributeValue("ATTR_NAME_ENCRYPTION_FLINDARO_MIXING_SUPPORTED",
                                      "ATTR_VALUE_ENCRYPTION_FLINDARO_MIXING_SUPPORTED_FALSE")) {
        Publish(drive, "ATTR_NAME_ENCRYPTION_FLINDARO_MIXING_WARNING", "ATTR_VALUE_ENCRYPTION_FLINDARO_MIXING_WARNING_TRUE");
    }
}

void ReadLogicalDriveInfo::ReadGeometry(Schema::LogicalDrive& drive, const Common::copy_ptr<_LOGICAL_DRIVE_CONFIG>& config)
{
    const DriveAnswer c(config);
    // The parameter table is nested in the configuration, so the cylinders, heads and sectors are
    // read at fixed distances from its start.
    const std::size_t table = ZRN_LD_CONFIG("logicalDriveParamTable");
    Publish(drive, "ATTR_NAME_HEADS", Decimal(c.Byte(table + 2)));
    Publish(drive, "ATTR_NAME_SECTORS", Decimal(c.Byte(table + 14)));
    Publish(drive, "ATTR_NAME_CYLINDERS", Decimal(c.Word(table + 0)));
    std::uint64_t dataOffset = 0;
    std::uint64_t blocksPerDrive = 0;
    ReadDataOffsetAndBlocksPerDrive(drive.GetSelf(), config, dataOffset, blocksPerDrive);
    // Counts the blocks on all assigned drives, not just the usable ones: 4 drives of 1,000,000
    // blocks give 4,000,000. The product is computed in 64 bits.
    Publish(drive, "ATTR_NAME_TOTAL_BLOCKS", Decimal(c.Word(ZRN_LD_CONFIG("wAssignedDrives")) * blocksPerDrive));
    Publish(drive, "ATTR_NAME_BLOCKS_PER_DRIVE", Decimal(blocksPerDrive));
    std::uint64_t usable = c.DWord(ZRN_LD_CONFIG("dwBlocksOnVolume"));
    // All ones in the 32-bit field means that the count has to be taken from the 64-bit one.
    if (usable == 0xFFFFFFFFull) {
        usable = c.QWord(ZRN_LD_CONFIG("qwBigBlocksInLogicalDrive"));
    }
    Publish(drive, "ATTR_NAME_USEABLE_BLOCKS", Decimal(usable));
    const std::uint16_t blockSize = c.Word(ZRN_LD_CONFIG("wBlockSize"));
    Publish(drive, "ATTR_NAME_BLOCK_SIZE", Decimal(blockSize == 0 ? 512 : blockSize));
    if ((c.Byte(ZRN_LD_CONFIG("bLogicalDriveProperty")) & 0x01) != 0) {
        Publish(drive, "ATTR_NAME_IS_BIG_LOGICAL_DRIVE", "ATTR_VALUE_IS_BIG_LOGICAL_DRIVE_TRUE");
    }
    const unsigned int n = c.Byte(ZRN_LD_CONFIG("bLogicalDriveAlignment"));
    std::uint64_t alignment = 512;
    // The field is an exponent in units of 512 bytes, believed only if the data offset is a
    // multiple of that many blocks. With n = 3 and an offset of 64, 64 % 8 is 0 and the alignment
    // is 1 << 12, or 4096; an offset of 65 leaves 512. The limit of 21 caps the result at 1 GiB.
    if (n <= 21 && dataOffset != 0 && dataOffset % (static_cast<std::uint64_t>(1) << n) == 0) {
        alignment = static_cast<std::uint64_t>(1) << (n + 9);
    }
    Publish(drive, "ATTR_NAME_ALIGNMENT_SIZE", Decimal(alignment));
}

// Needs the signatures, geometry and cache attributes of both drives, hence its place in the
// second phase. It settles on one type and publishes it at the end, whichever branch was taken.
void ReadLogicalDriveInfo::RefreshLogicalDriveType(Schema::LogicalDrive& drive)
{
    drive.RemoveAttribute("ATTR_NAME_LOGICAL_DRIVE_TYPE");
    const char* type = "ATTR_VALUE_LOGICAL_DRIVE_TYPE_DATA";
    // The command reports into this local result, which is not looked at afterwards, so a failure
    // here does not change what Visit returns.
    Core::OperationReturn local("ATTR_VALUE_STATUS_SUCCESS");
    LogicalDriveCommand<SenseLogicalDriveConfigurationTrait> configuration(Schema::LogicalDrive::GetDriveNumber(drive), 0);
    SendCommandAndPublishStatus(configuration, drive, &local);
    const std::uint8_t property = DriveAnswer(configuration.getBuffer()).Byte(ZRN_LD_CONFIG("bLogicalDriveProperty"));
    const char* const kOrphan = "ATTR_VALUE_LOGICAL_DRIVE_TYPE_SPLIT_MIRROR_SET_BACKUP_ORPHAN";

    // The cache bit is tested first and wins over any split-mirror relation.
    if ((property & 0x04) != 0) {
        type = "ATTR_VALUE_LOGICAL_DRIVE_TYPE_CACHE";
    } else if (drive.HasAttribute("ATTR_NAME_SIGNATURE") && drive.HasAttribute("ATTR_NAME_SIGNATURE_OTHER")) {
        const bool backup = (property & 0x02) != 0;
        Common::shared_ptr<Core::Device> self = drive.GetSelf();
        Common::shared_ptr<Core::Device> partner = FindSplitMirrorPartner(self);
        if (!partner) {
            // Without a partner the drive's own backup bit decides: set makes it an orphan, clear
            // makes it plain data. An incomplete pair below is treated the same way.
            type = backup ? kOrphan : "ATTR_VALUE_LOGICAL_DRIVE_TYPE_DATA";
        } else {
            Common::shared_ptr<Core::Device> myArray = drive.GetParent();
            Common::shared_ptr<Core::Device> theirArray = partner->GetParent();
            // A pair is complete when the two drives have different numbers, lie in different
            // arrays and the partner's other signature points back to this drive's own signature.
            bool complete = Schema::LogicalDrive::GetDriveNumber(partner) != Schema::LogicalDrive::GetDriveNumber(drive) &&
                            myArray && theirArray && myArray->GetAttributeString("ATTR_NAME_UNIQUE_ID") !=
                                                         theirArray->GetAttributeString("ATTR_NAME_UNIQUE_ID") &&
                            partner->HasAttribute("ATTR_NAME_SIGNATURE_OTHER") &&
                            partner->GetAttributeString("ATTR_NAME_SIGNATURE_OTHER") ==
                                drive.GetAttributeString("ATTR_NAME_SIGNATURE");
            // These must also match on both drives; an attribute missing on either side counts as
            // a mismatch.
            for (const char* name : {"ATTR_NAME_STRIPE_SIZE", "ATTR_NAME_SECTORS", "ATTR_NAME_ARRAY_ACCELERATOR",
                                     "ATTR_NAME_DATA_OFFSET"}) {
                complete = complete && drive.HasAttribute(name) && partner->HasAttribute(name) &&
                           drive.GetAttributeString(name) == partner->GetAttributeString(name);
            }
            const bool hidden =
                partner->HasAttributeValue("ATTR_NAME_IS_VOLUME_HIDDEN", "ATTR_VALUE_IS_VOLUME_HIDDEN_TRUE");
            const bool stamped = partner->HasAttribute("ATTR_NAME_BACKUP_TIMESTAMP");
            if (!complete) {
                type = backup ? kOrphan : "ATTR_VALUE_LOGICAL_DRIVE_TYPE_DATA";
            } else if (backup) {
                // A backup expects a partner in plain use: if that is itself hidden, stamped or
                // failed, this drive is an orphan.
                type = (hidden || stamped || partner->HasAttributeValue("ATTR_NAME_STATUS", "ATTR_VALUE_STATUS_FAILED"))
                           ? kOrphan
                           : "ATTR_VALUE_LOGICAL_DRIVE_TYPE_SPLIT_MIRROR_SET_BACKUP";
            } else {
                // The other direction: this drive is the primary only if its partner is both
                // hidden and stamped, the marks of a split-off backup. One mark alone leaves it as
                // data.
                type = (hidden && stamped) ? "ATTR_VALUE_LOGICAL_DRIVE_TYPE_SPLIT_MIRROR_SET_PRIMARY"
                                           : "ATTR_VALUE_LOGICAL_DRIVE_TYPE_DATA";
            }
        }
    }
    Publish(drive, "ATTR_NAME_LOGICAL_DRIVE_TYPE", type);
}

} // namespace Operations
