// The BMIC identify and status answers: the controller, its buses and ports,
// its logical drives and their configurations, its physical drives and its
// cache.

#include "emulation/machine/kestrel/controller_internal.h"
#include "emulation/machine/kestrel/controller_maintenance.h"

#include <algorithm>

namespace Emulator {

namespace Kestrel {

// Builds the bytes of the BMIC identify and status answers from a Model, which it does not change.
// answerBmicRead picks a builder by command; the builder fills a Block field by field, and for
// many commands patched or perUnit then lays the state's own answers over it before answer replies
// to the request. Where the model has extended maps, a builder appends them behind the fixed
// structure and writes their offsets into it, so sizes and offsets have to change together.
// findLogical is the shared lookup: it gives null for a number not configured, and otherwise a
// pointer into the model, valid as long as that entry is.
const LogicalDrive* findLogical(const Model& m, std::uint16_t number) {
    const auto found = m.logical.find(number);
    return found == m.logical.end() ? nullptr : &found->second;
}

namespace {

std::size_t countLogical(const Model& m) { return m.logical.size(); }

}  // namespace

// Fills the feature fields of an IDENTIFY_CONTROLLER block. Both identifyController and
// identifyFacts call it, so the support tests made inside the emulation see the same bits as the
// host. The feature bytes are ORed, keeping bits already there, while the two flag words are set
// whole.
void reportFeatures(const Model& m, Block& b) {
    const Features& f = m.features;
    // Points into the block's own buffer, so the ORs below edit the answer in place.
    std::uint8_t* features = b.bytes().data() + b.offset("pbFeaturesSupported");
    features[0] |= (f.driveErase ? 0x01 : 0) | (f.vod ? 0x04 : 0) | (f.ace ? 0x10 : 0) | (f.splitMirror ? 0x40 : 0);
    // RAID 50 with parity groups, RAID 60 with dual parity as well.
    features[1] |= (f.parityGroups ? 0x04 : 0) | (f.parityGroups && f.raid6 ? 0x10 : 0);
    features[4] |= (f.moveLogicalDrive ? 0x04 : 0) | (f.onlineSplitMirror ? 0x40 : 0);
    features[5] |= (f.nwayMirroring ? 0x01 : 0) | (f.adm ? 0x02 : 0);
    features[6] |= f.ssdCaching ? 0x01 : 0;
    if (f.raid6) {
        b.set("bZFRSupport", 0xC0);
    }
    // Computed before yetMore, whose bit 9 depends on it: with ioBypass alone this is 0x20000, and
    // yetMore gains 0x200, which makes the word at 184 nonzero as ioBypassSupported requires.
    std::uint32_t evenMore = (f.largePhysicalDrives ? 1u << 9 : 0) | (f.predictiveSpareRebuild ? 1u << 15 : 0) |
                             (f.rapidParityInitialization ? 1u << 16 : 0) | (f.ioBypass ? 1u << 17 : 0) |
                             (f.roamingSpares ? 1u << 18 : 0) | (f.rollback ? 1u << 22 : 0) |
                             (f.enhancedRpi ? 1u << 23 : 0) | (f.rapidRebuild ? 1u << 29 : 0);
    // The flags at 268 count only beside a nonzero word at 184: with any of
    // them the controller reports native command queueing (bit 9) there.
    // The SAS generation answers the controllers-only LUN report (bit 28).
    std::uint32_t yetMore = (m.sas ? 0x10000000u : 0) | (f.reorder ? 1u << 2 : 0) | (f.parityGroups ? 1u << 4 : 0) |
                            (f.expansionCacheMiB != 0 ? 1u << 22 : 0) | (f.noBatteryWriteCache ? 1u << 27 : 0) |
                            (evenMore != 0 ? 1u << 9 : 0);
    b.set("dwYetMoreControllerFlags", yetMore);
    b.set("dwEvenMoreControllerFlags", evenMore);
}

namespace {

// With extended maps the answer is the fixed structure and three maps behind it: present drives,
// external drives, non-disk devices. With 32-byte maps they begin at fixed, fixed + 32 and fixed +
// 64.
Bytes identifyController(const Model& m) {
    const std::size_t map = m.physicalMapBytes();
    const std::size_t fixed = sizeOf("IDENTIFY_CONTROLLER");
    Block b("IDENTIFY_CONTROLLER", m.extendedPhysical() ? 3 * map : 0);
    const std::size_t count = countLogical(m);
    // This count is capped at 255, while wExtendedLogicalUnitCount below takes the full one: 300
    // drives report 0xFF here and 300 there.
    b.set("bConfiguredLogicalDrives", count >= 255 ? 0xFF : count);
    b.text("sRAMFirmwareRev", m.firmware, ' ');
    // The boot bank's version is the ROM revision and the other bank's the inactive one; 1 -
    // bootBank picks the other, so bootBank must be 0 or 1.
    b.text("sROMFirmwareRev", m.firmwareBanks.banks[m.firmwareBanks.bootBank].version, ' ');
    b.text("sROMInactiveRev", m.firmwareBanks.banks[1 - m.firmwareBanks.bootBank].version, ' ');
    if (!m.firmwareBanks.recoveryRom) {
        b.set("bActiveROMStatus", 0x10);  // no second bank to select
    }
    b.set("dwBoardID", m.boardId);
    b.set("bDrivesPerBus", m.drivesPerBus);
    // Independent bits added up: a SAS controller with large logical drives reports at least 0x20
    // | 0x80 = 0xA0.
    b.set("bMoreControllerFlags", (m.sas ? 0x20u : 0u) | (m.controllerFlagBit6 ? 0x40u : 0u) |
                                      (m.largeLogicalDrives ? 0x80u : 0u) | (m.mirrorGroupInfo ? 0x10u : 0u));
    b.set("wMaximumRAID01StripeSize", m.maxRaid01Stripe);
    b.set("wMaximumRAID45StripeSize", m.maxRaid45Stripe);
    b.set("wMaximumRAID6StripeSize", m.maxRaid6Stripe);
    // Enclosures are probed by index on the SAS generation, by bus on the older one.
    b.set(m.sas ? "bEnclosureCount" : "bProtocolChipCount", m.enclosures.size());
    b.set("wMaximumLogicalDevicesSupported", m.maxLogical);
    b.set("wExtendedLogicalUnitCount", count);
    b.set("wMaximumPhysicalDevicesSupported", m.maxPhysical);
    b.set("wMaximumPhysicalDrivesPerLogicalUnit", m.maxDrivesPerArray);
    reportFeatures(m, b);
    b.set("bPCISlot", m.slot);
    // Set here and not in reportFeatures, so identifyFacts does not carry the encryption bit
    // unless a patch gives it.
    if (m.encryption) {
        b.bytes()[b.offset("pbFeaturesSupported") + 8] |= 1;  // encryption supported
        b.set("dwEncryptionStatus", m.encryptionStatus);
    }
    // The total covers the appended maps and the fixed length does not; without extended maps the
    // two are equal.
    b.set("dwTotalStructureLength", b.bytes().size());
    b.set("dwFixedStructureLength", fixed);
    b.text("sVendorID", VendorId, ' ');
    b.text("sProductID", m.product, ' ');
    // Both stay 0 without extended maps, and the loop below then does not use them.
    std::size_t presentAt = 0, nonDiskAt = 0;
    if (m.extendedPhysical()) {
        presentAt = fixed;
        nonDiskAt = fixed + 2 * map;
        b.set("wOffsetToExtendedDrivePresentMap", presentAt);
        b.set("wOffsetToExtendedExternalDriveMap", fixed + map);
        b.set("wOffsetToExtendedNonDiskMap", nonDiskAt);
    }
    // A tape drive is entered in the non-disk maps in place of the present maps, so a number
    // appears in one kind or the other.
    for (const PhysicalDrive& d : m.drives) {
        const bool tape = d.type == DriveType::Tape;
        // The old map has 32 bits, so drive 32 and up appear just in the larger maps.
        if (d.number < 32) {
            const std::size_t at = b.offset(tape ? "dwNonDiskMap" : "dwDrivePresentMap");
            setBit(b.bytes(), at, 4, d.number);
        }
        b.setBitIn(tape ? "pbBigNonDiskMap" : "pbBigDrivePresentMap", d.number);
        if (m.extendedPhysical()) {
            setBit(b.bytes(), tape ? nonDiskAt : presentAt, map, d.number);
        }
    }
    return b.bytes();
}

}  // namespace

// The enclosure a SenseBusParameters parameter names (bus | box index << 8):
// enclosure n answers on bus n, box index 0; null when none does.
const Enclosure* probedEnclosure(const Model& m, std::uint32_t parameter) {
    const std::uint32_t bus = parameter & 0xFF;
    // Whatever stands above the low byte must be zero: parameter 2 names the third enclosure,
    // 0x102 asks for box index 1 and gets null. The bound is tested before the list is indexed.
    if ((parameter >> 8) != 0 || bus >= m.enclosures.size()) {
        return nullptr;
    }
    return &m.enclosures[bus];
}

// Without enclosures in the state every drive is reported on every bus; with
// them, a bus shows its enclosure and the drives of its port and box, and a
// bus without one shows nothing.
Bytes senseBusParameters(const Model& m, std::uint32_t parameter) {
    const std::size_t map = m.physicalMapBytes();
    const std::size_t fixed = sizeOf("SENSE_BUS_PARAMETERS");
    // Room for three maps behind the fixed part when the model is extended: installed drives, bus
    // and box, in the order of the offsets set below.
    Block b("SENSE_BUS_PARAMETERS", m.extendedPhysical() ? 3 * map : 0);
    // Null both for a model without enclosures and for a bus with none; the drive loop below tells
    // the two apart by hasEnclosures.
    const Enclosure* e = m.hasEnclosures ? probedEnclosure(m, parameter) : nullptr;
    if (e != nullptr) {
        const std::size_t inquiry = b.offset("boxInquiryData");
        b.textAt(fieldOf("BOX_INQUIRY_DATA", "sVendorID"), inquiry, e->vendor, ' ');
        b.textAt(fieldOf("BOX_INQUIRY_DATA", "sProductID"), inquiry, e->product, ' ');
        b.textAt(fieldOf("BOX_INQUIRY_DATA", "sProductRevision"), inquiry, e->revision, ' ');
        b.set("bInquiryValid", 1);
        b.set("bPhysicalBox", e->box);
        // The alarm fields are written by hand at the nested structure's start plus their own
        // offset, since they belong to ALARM_STRUCTURE.
        const std::size_t alarm = b.offset("alarmData");
        writeLE(b.bytes(), alarm + offsetOf("ALARM_STRUCTURE", "bAlarmStatus"), 1, e->alarmStatus);
        writeLE(b.bytes(), alarm + offsetOf("ALARM_STRUCTURE", "bTempStatus"), 1, e->temperatureStatus);
        writeLE(b.bytes(), alarm + offsetOf("ALARM_STRUCTURE", "bValidAlarmBits"), 1, e->validAlarmBits);
        b.set("wConnectionFlags", e->external ? 1 : 0);
        // A missing port name is padded with blanks, a given one with zero bytes; the same rule
        // holds in identifyPhysicalDrive.
        b.text("sPhysicalPort", e->port, e->port.empty() ? ' ' : '\0');
        b.set("bBayCount", e->bays);
        b.text("sChassisSerialNumber", e->serial, '\0');
    }
    b.set("wMaximumPhysicalDevicesSupported", m.maxPhysical);
    b.set("dwTotalStructureLength", b.bytes().size());
    b.set("dwFixedStructureLength", fixed);
    if (m.extendedPhysical()) {
        b.set("wOffsetToExtendedInstalledDriveMap", fixed);
        b.set("wOffsetToExtendedBusMap", fixed + map);
        b.set("wOffsetToExtendedBoxMap", fixed + 2 * map);
    }
    for (const PhysicalDrive& d : m.drives) {
        // The null test comes first because the port and box are read through e. On a bus with no
        // enclosure it skips each drive, so the maps stay empty.
        if (m.hasEnclosures && (e == nullptr || d.port != e->port || d.box != e->box)) {
            continue;
        }
        if (d.number < 32) {
            setBit(b.bytes(), b.offset("dwInstalledDriveMap"), 4, d.number);
            setBit(b.bytes(), b.offset("dwBusMap"), 4, d.number);
        }
        b.setBitIn("pbBigInstalledDriveMap", d.number);
        b.setBitIn("pbBigBusMap", d.number);
        if (m.extendedPhysical()) {
            setBit(b.bytes(), fixed, map, d.number);
            setBit(b.bytes(), fixed + map, map, d.number);
        }
    }
    return b.bytes();
}

namespace {

// Sorts the ports into an internal and an external table. A port's name and its SAS address lie in
// two parallel tables, tied by the same slot number.
Bytes senseSubsystem(const Model& m) {
    Block b("SUBSYSTEM_PARAMETERS", 0);
    b.set("bControllerSlotNumber", m.slot);
    b.text("sControllerSerialNumber", m.serial, '\0');
    b.text("sProductID", m.product, ' ');
    b.set("dwTotalStructureLength", b.bytes().size());
    const std::size_t info = sizeOf("PHYSICAL_PORT_INFO");
    const std::size_t additional = sizeOf("ADDITIONAL_PHYSICAL_PORT_INFO");
    std::size_t counts[2] = {0, 0};
    for (const Port& port : m.ports) {
        // The old count is the slot and the raised one the new total: the first external port
        // takes slot 0 and leaves the count at 1, whatever internal ports came before.
        const std::size_t slot = counts[port.external ? 1 : 0]++;  // at most 8 of a kind (checked)
        const std::size_t at = b.offset(port.external ? "externalPortInfo" : "internalPortInfo") + slot * info;
        b.textAt(fieldOf("PHYSICAL_PORT_INFO", "sPhysicalPort"), at, port.name, '\0');
        const std::size_t sas = b.offset(port.external ? "additionalExternalPortInfo" : "additionalInternalPortInfo") +
                                slot * additional + offsetOf("ADDITIONAL_PHYSICAL_PORT_INFO", "bSASAddress");
        // The address goes out with its high byte first, unlike the fields written through
        // writeLE.
        putBigEndian(b.bytes(), sas, 8, port.sasAddress);
    }
    b.set("bInternalPortCount", counts[0]);
    b.set("bExternalPortCount", counts[1]);
    return b.bytes();
}

Bytes identifyLogicalDrive(const Model& m, std::uint16_t number) {
    Block b("IDENTIFY_LOGICAL_DRIVE", 0);
    const LogicalDrive* ld = findLogical(m, number);
    // A number not configured still gets a full-sized answer, with zero bytes; refusing numbers
    // out of range is left to answerBmicRead.
    if (ld == nullptr) {
        return b.bytes();
    }
    const Configuration& c = ld->configuration;
    const Bytes& record = c.record;
    b.set("wBlockSize", 512);
    // Capped at the 32-bit limit: 5000000000 blocks report 4294967295 here, and the true count in
    // qwBigBlocksInLogicalDrive below.
    b.set("dwBlocksOnVolume", std::min<std::uint64_t>(c.blocks, 0xFFFFFFFFu));
    const std::size_t from = offsetOf(Config, "logicalDriveParamTable");
    // Copied byte for byte, so the stored record must reach to the end of this table.
    std::copy_n(record.begin() + from, sizeOf("DRIVE_PARAM_TABLE"), b.bytes().begin() + b.offset("logicalDriveParamTable"));
    // One byte is read from the word in the record, the low one, since the value goes to a byte
    // field.
    b.set("bFaultToleranceMode", readLE(record, offsetOf(Config, "wFaultToleranceMode"), 1));
    b.set("dwVolumeIdentifier", readLE(record, offsetOf(Config, "dwSignature"), 4));
    b.set("qwBigBlocksInLogicalDrive", c.blocks);
    std::copy(ld->identifier.begin(), ld->identifier.end(), b.bytes().begin() + b.offset("bPage83Identifier"));
    reportLabel(*ld, b.bytes());
    return b.bytes();
}

Bytes senseLogicalDriveStatus(const Model& m, std::uint16_t number) {
    const std::size_t map = m.physicalMapBytes();
    const std::size_t fixed = sizeOf("LOGICAL_DRIVE_STATUS");
    const std::size_t perDrive = m.maxPhysical;
    // The tail is four drive maps, then two bytes a drive for the spare map, two for the remap
    // counts and one for the rebuild percentages. With 32-byte maps and 256 drives that is 4 * 32
    // + 5 * 256 = 1408 bytes. A change here must be matched in the offsets below.
    Block b("LOGICAL_DRIVE_STATUS", m.extendedPhysical() ? 4 * map + 5 * perDrive : 0);
    const LogicalDrive* ld = findLogical(m, number);
    b.set("bUnitStatus", ld != nullptr ? 0 : 2);  // OK, or not configured
    if (ld != nullptr) reportTransformation(*ld, b.bytes());
    if (ld != nullptr) reportDriveFailures(m, *ld, b.bytes());
    if (ld != nullptr && ld->eraseState != 0) {
        // ORed with what the field holds, so bits the calls above may have set stay.
        b.set("bUnitFlags", b.get("bUnitFlags") | 0x80);  // an erase under way or done
    }
    if (ld != nullptr) reportEncryption(m, *ld, b.bytes());
    if (ld != nullptr) reportMaintenanceState(*ld, b.bytes());
    b.set("wMaximumPhysicalDevicesSupported", m.maxPhysical);
    b.set("dwTotalStructureLength", b.bytes().size());
    b.set("dwFixedStructureLength", fixed);
    // In the 32-byte, 256-drive case the last three offsets are fixed + 128, fixed + 640 and fixed
    // + 1152, and the 256 percentages end at fixed + 1408, the end of the block.
    if (m.extendedPhysical()) {
        b.set("wOffsetToExtendedDriveFailureMap", fixed);
        b.set("wOffsetToExtendedReplacementDriveMap", fixed + map);
        b.set("wOffsetToExtendedActiveSpareMap", fixed + 2 * map);
        b.set("wOffsetToExtendedReplacedMarkedOKMap", fixed + 3 * map);
        b.set("wOffsetToExtendedSpareToReplaceMap", fixed + 4 * map);
        b.set("wOffsetToExtendedRemapCount", fixed + 4 * map + 2 * perDrive);
        b.set("wOffsetToDriveRebuildPercentage", fixed + 4 * map + 4 * perDrive);
    }
    // The same drive is marked in up to three places: the 32-bit map, the big map and the extended
    // map, whose place must equal the wOffsetToExtendedActiveSpareMap set above.
    if (const LogicalDrive* ld = findLogical(m, number)) {
        for (const std::uint16_t s : ld->activeSpares) {
            if (s < 32) setBit(b.bytes(), b.offset("dwActiveSpareMap"), 4, s);
            b.setBitIn("pbBigActiveSpareMap", s);
            if (m.extendedPhysical()) setBit(b.bytes(), fixed + 2 * map, map, s);
        }
    }
    return b.bytes();
}

// The configuration as the controller reports it: the record as written with
// the fields the controller derives filled in.
Bytes senseConfigurationOf(const Model& m, const LogicalDrive* ld) {
    const std::size_t map = m.physicalMapBytes();
    const std::size_t fixed = sizeOf(Config);
    // Just the fixed part is taken from the record; the extended maps behind it begin as zeros and
    // are filled from the drive sets. The record must hold at least the fixed size, or the copy
    // would read past its end.
    Bytes bytes(fixed + (m.extendedPhysical() ? 2 * map : 0), 0);
    if (ld != nullptr) {
        std::copy_n(ld->configuration.record.begin(), fixed, bytes.begin());
    }
    Block b(Config, std::move(bytes));
    b.set("wMaximumPhysicalDevicesSupported", m.maxPhysical);
    b.set("dwTotalStructureLength", b.bytes().size());
    b.set("dwFixedStructureLength", fixed);
    if (m.extendedPhysical()) {
        b.set("wOffsetToExtendedDriveAssignmentMap", fixed);
        b.set("wOffsetToExtendedSpareAssignmentMap", fixed + map);
    }
    // An unconfigured number gets the sizes and offsets, with the rest zero.
    if (ld == nullptr) {
        return b.bytes();
    }
    const Configuration& c = ld->configuration;
    b.set("dwBlocksOnVolume", std::min<std::uint64_t>(c.blocks, 0xFFFFFFFFu));
    // The 32-bit maximum itself counts as too large, because it is the mark that sends the reader
    // to the 64-bit field. A count of 0xFFFFFFFE still goes in the short field; 0xFFFFFFFF goes in
    // the long one.
    if (c.blocksPerDrive >= 0xFFFFFFFFu) {
        b.set("dwBlocksPerDrive", 0xFFFFFFFFu);
        b.set("qwExtendedBlocksPerDrive", c.blocksPerDrive);
    } else {
        b.set("dwBlocksPerDrive", c.blocksPerDrive);
    }
    // The copied record may carry map bits of its own. They are cleared first so that the data and
    // spares sets alone decide which drives are reported.
    b.clear("dwDriveAssignmentMap");
    b.clear("dwSpareAssignmentMap");
    b.clear("pbBigDriveAssignmentMap");
    b.clear("pbBigSpareAssignmentMap");
    for (const std::uint16_t d : c.data) {
        if (d < 32) setBit(b.bytes(), b.offset("dwDriveAssignmentMap"), 4, d);
        b.setBitIn("pbBigDriveAssignmentMap", d);
        if (m.extendedPhysical()) setBit(b.bytes(), fixed, map, d);
    }
    for (const std::uint16_t s : c.spares) {
        if (s < 32) setBit(b.bytes(), b.offset("dwSpareAssignmentMap"), 4, s);
        b.setBitIn("pbBigSpareAssignmentMap", s);
        if (m.extendedPhysical()) setBit(b.bytes(), fixed + map, map, s);
    }
    const std::uint64_t flags = b.get("bConfigurationFlags");
    // Bit 0x02 follows the transformation in both directions: a copy of it left in the record is
    // removed when none runs, and the other flags are kept.
    b.set("bConfigurationFlags", ld->transforming ? (flags | 0x02) : (flags & ~0x02ull));
    return b.bytes();
}

// The lookup may give null, which senseConfigurationOf takes as an unconfigured drive.
Bytes senseConfiguration(const Model& m, std::uint16_t number) { return senseConfigurationOf(m, findLogical(m, number)); }

// The configuration a logical drive had before its transformation began: the
// one the controller changed or, for a state that names only the drives, the
// current one with the drives it had then. Without a transformation it is
// the current one.
Bytes senseOriginalConfiguration(const Model& m, std::uint16_t number) {
    const LogicalDrive* ld = findLogical(m, number);
    if (ld != nullptr && ld->transforming && !ld->original.record.empty()) {
        // Works on a local copy with the old configuration put in. Clearing transforming makes
        // senseConfigurationOf drop flag 0x02, as the drive had no transformation under way then.
        LogicalDrive before = *ld;
        before.configuration = ld->original;
        before.transforming = false;
        return senseConfigurationOf(m, &before);
    }
    Bytes bytes = senseConfiguration(m, number);
    if (ld == nullptr || !ld->transforming) {
        return bytes;
    }
    const std::size_t map = m.physicalMapBytes();
    const std::size_t fixed = sizeOf(Config);
    Block b(Config, std::move(bytes));
    // Here just the drives are known, so the current answer is kept and its data maps are emptied
    // and refilled from originalData. Spares, sizes and fault tolerance remain the current ones.
    b.clear("dwDriveAssignmentMap");
    b.clear("pbBigDriveAssignmentMap");
    if (m.extendedPhysical()) std::fill_n(b.bytes().begin() + fixed, map, 0);
    for (const std::uint16_t d : ld->originalData) {
        if (d < 32) setBit(b.bytes(), b.offset("dwDriveAssignmentMap"), 4, d);
        b.setBitIn("pbBigDriveAssignmentMap", d);
        if (m.extendedPhysical()) setBit(b.bytes(), fixed, map, d);
    }
    // Both counts must follow the replaced maps, or they would still give the number of drives of
    // the present configuration.
    b.set("wAssignedDrives", ld->originalData.size());
    b.set("wPhysicalDrives", ld->originalData.size());
    return b.bytes();
}

// The drive a physical-drive command names: the low byte in the top byte of
// the block field (or in its low byte, the other form), the high byte in the
// CDB's last byte. The older generation numbers its drives 0x80 | n.
bool physicalNumber(const Model& m, std::uint32_t block, std::uint8_t high, std::uint16_t& number) {
    // Blocks 0x05000000 and 0x00000005 both name drive 5. The low byte is looked at when the top
    // byte is zero, so the top byte wins if both are given.
    unsigned low = block >> 24;
    if (low == 0) {
        low = block & 0xFF;
    }
    if (!m.sas) {
        // On this generation 0x83 names drive 3, while 0x03 or a nonzero high byte is refused and
        // number is left untouched.
        if (high != 0 || (low & 0x80) == 0) {
            return false;
        }
        number = static_cast<std::uint16_t>(low & 0x7F);
        return true;
    }
    // A high byte of 1 with a low byte of 5 gives 0x105, drive 261.
    number = static_cast<std::uint16_t>(low | (static_cast<unsigned>(high) << 8));
    return true;
}

// Tells whether some logical drive names this drive as a spare or, with spare false, as a data
// drive. A spare may serve several logical drives; one hit is enough.
bool memberOf(const Model& m, std::uint16_t drive, bool spare) {
    return std::any_of(m.logical.begin(), m.logical.end(), [&](const auto& entry) {
        const Configuration& c = entry.second.configuration;
        return (spare ? c.spares : c.data).count(drive) != 0;
    });
}

Bytes identifyPhysicalDrive(const Model& m, const PhysicalDrive& d) {
    Block b("PHYSICAL_DRIVE_STATUS", 0);
    const unsigned index = m.sas ? d.number : (d.number | 0x80u);
    // The number is cut into a 3-bit bus and a 4-bit ID: drive 18 of the older generation has
    // index 0x92, hence bus 9 & 7 = 1 and ID 2.
    b.set("bSCSIBus", (index >> 4) & 7);
    b.set("bSCSIID", index & 0x0F);
    b.set("wBlockSize", 512);
    // Capped at the 32-bit limit; qwBIGTotalBlockCount below has the full count.
    b.set("dwTotalBlocks", std::min<std::uint64_t>(d.blocks, 0xFFFFFFFFu));
    b.text("sDriveModel", d.model, ' ');
    b.text("sDriveSerialNumber", d.serial, ' ');
    b.text("sDriveFirmwareRevision", d.firmware, ' ');
    b.set("bDeviceFlags", d.failed ? 0x00 : 0x01);  // bit 0: usable
    b.set("bLastFailureReason", d.failureReason);
    // 0x20 marks a data drive, 0x40 a spare and 0x07 a predicted failure, so a data drive about to
    // fail reports 0x27.
    b.set("bMoreDeviceFlags", (memberOf(m, d.number, false) ? 0x20 : 0) | (memberOf(m, d.number, true) ? 0x40 : 0) |
                                  (d.predictiveFailure ? 0x07 : 0));
    b.text("sPhysicalPort", d.port, d.port.empty() ? ' ' : '\0');
    b.set("bPhysicalBox", d.box);
    b.set("bPhysicalBay", d.bay);
    // A solid-state drive reports 1 here in place of a speed, whatever rpm the model holds.
    b.set("dwRPM", d.ssd ? 1 : d.rpm);
    b.set("bDeviceType", d.type == DriveType::Sata ? 1 : 2);
    b.set("qwBIGTotalBlockCount", d.blocks);
    // An SSD's gauge: supported (bit 10), tripped at full endurance (bit 9).
    b.set("wExtraDeviceFlags", (d.ssd ? 0x420 : 0) | (d.ssd && d.enduranceUsed >= 10000 ? 0x200 : 0) |
                                   (d.eraseState != 0 ? 0x10 : 0));
    if (d.ssd) {
        b.set("wPowerOnHours", d.powerOnHours);
        // The low bits are the wear, with 10000 for full endurance, and the top bit says that the
        // wear log is full: 10000 is 0x2710, and 0xA710 with a full log.
        b.set("wPercentEnduranceUsed", d.enduranceUsed | (d.wearLogFull ? 0x8000u : 0));
    }
    putBigEndian(b.bytes(), b.offset("bWWID"), 8, worldWideName(d.serial, d.number));
    b.set("bFennoltApplicationVersion", d.carrierVersion);
    // Values the drive's state gives by field name come last, so they win over those derived
    // above; moving this loop up would undo that.
    for (const auto& field : d.identify) {
        b.set(field.first.c_str(), field.second);
    }
    return b.bytes();
}

Bytes senseStatistics(const PhysicalDrive& d) {
    Block b("SENSE_MNP_STATISTICS", 0);
    b.text("bSerialNumber", d.serial, ' ');
    b.text("bFirmwareRevision", d.firmware, ' ');
    // Fields the state does not give stay zero, apart from the serial number and firmware
    // revision, which it may also replace here.
    for (const auto& field : d.statistics) {
        b.set(field.first.c_str(), field.second);
    }
    return b.bytes();
}

// Puts three inquiry answers in one structure: the standard data, the serial number page and the
// vendor's own form. The device type is written into each of them, so they agree.
Bytes specialInquiry(const PhysicalDrive& d) {
    const char* const s = "PASS_THROUGH_SPECIAL_INQUIRY";
    Block b(s, 0);
    // These are SCSI peripheral device types: 0 a disk, 1 a tape, 5 a CD or DVD drive. A tape
    // drive whose boot mode is enabled presents itself as type 5.
    const std::uint8_t type = d.type != DriveType::Tape ? 0 : d.bootMode == "enabled" ? 5 : 1;
    b.set("dwNumberInquiryCommands", 3);
    const std::size_t standard = b.offset("standardInquiryResponse");
    b.bytes()[standard] = type;
    // The mark depends on a mode being given and not on its being enabled, so a drive with the
    // mode switched off still shows it; the device type tells whether it is on.
    if (!d.bootMode.empty()) {
        const char mark[] = "DR-";  // in the vendor-specific bytes: the drive has the boot mode
        std::copy(mark, mark + 3, b.bytes().begin() + standard + 44);
    }
    b.textAt(fieldOf("SCSI_STANDARD_INQUIRY_DATA", "sVendorID"), standard, VendorId, ' ');
    b.textAt(fieldOf("SCSI_STANDARD_INQUIRY_DATA", "sProductID"), standard, d.model, ' ');
    b.textAt(fieldOf("SCSI_STANDARD_INQUIRY_DATA", "sProductRevisionLevel"), standard, d.firmware, ' ');
    const std::size_t info = b.offset("deviceInformationResponse");
    const auto& serial = fieldOf("SCSI_DEVICE_INFORMATION", "sSerialNumber");
    writeLE(b.bytes(), info + offsetOf("SCSI_DEVICE_INFORMATION", "bDeviceType"), 1, type);
    // Page 0x80 is the SCSI unit serial number page.
    writeLE(b.bytes(), info + offsetOf("SCSI_DEVICE_INFORMATION", "bPageCode"), 1, 0x80);
    // Limited to the field's size, so the page does not claim more serial bytes than the field can
    // hold.
    writeLE(b.bytes(), info + offsetOf("SCSI_DEVICE_INFORMATION", "bPageLength"), 1,
            std::min<std::size_t>(d.serial.size(), serial.size));
    b.textAt(serial, info, d.serial, '\0');
    const std::size_t zentiq = b.offset("zentiqInquiryResponse");
    b.bytes()[zentiq] = type;
    b.textAt(fieldOf("SCSI_ZENTIQ_INQUIRY_DATA", "sVendorID"), zentiq, VendorId, ' ');
    b.textAt(fieldOf("SCSI_ZENTIQ_INQUIRY_DATA", "sProductID"), zentiq, d.model, ' ');
    return b.bytes();
}

// Reports sizes, batteries and the map of logical drives with their cache disabled. The maps here
// count logical drives, so their size and presence follow logicalMapBytes and extendedLogical, not
// the physical ones used elsewhere.
Bytes cacheStatus(const Model& m) {
    const std::size_t map = m.logicalMapBytes();
    const std::size_t fixed = sizeOf("CACHE_CONFIG_STATUS");
    Block b("CACHE_CONFIG_STATUS", m.extendedLogical() ? 4 * map : 0);
    // A fixed split uses the stored sizes. Otherwise the percentage is rounded down and the write
    // cache gets the remainder, so the two add up to the whole: 512 MiB at 33 percent gives 168
    // for reads and 344 for writes.
    const unsigned read = m.cacheSplit ? m.cacheReadSize : m.cacheMiB * m.readPercent / 100u;
    b.set("wReadCacheSize", read);
    b.set("wWriteCacheSize", m.cacheSplit ? m.cacheWriteSize : m.cacheMiB - read);
    b.set("bCacheConfigurationFlags", m.cacheConfigurationFlags);
    // Bit 0 the cache configured, bit 1 disabled until the next start.
    b.set("dwCacheFlags", (m.cacheConfigured ? 0x1 : 0) | (m.cacheDisabled ? 0x2 : 0));
    b.set("wTotalMemorySize", m.cacheMiB);
    // The size fields count KiB once shifted: the machine's are in MiB.
    b.set("bMemorySizeShiftFactor", 10);
    b.set("wTotalAvailableMemorySize", m.cacheMiB);
    b.set("bPercentReadCache", m.readPercent);
    b.set("bPercentWriteCache", 100u - m.readPercent);
    b.set("bDefaultPercentReadCache", m.readPercent);
    b.set("bDefaultPercentWriteCache", 100u - m.readPercent);
    b.set("bBoardPresent", m.cacheBoardPresent ? 1 : 0);
    // A bit per battery: installed, charged, failed.
    const std::uint32_t batteries = (1u << m.cacheBatteries) - 1u;
    // Two batteries give the mask (1 << 2) - 1 = 3, none gives 0.
    b.set("wBatteryCount", m.cacheBatteries);
    b.set("wInstalledBatteries", batteries);
    if (m.batteryStatus == BatteryStatus::Charged) {
        b.set("wBatteryStatus", batteries);
    } else if (m.batteryStatus == BatteryStatus::Charging) {
        // While charging, the mask loses one bit: of two batteries one is reported charged (3
        // becomes 1), and a single one not at all (1 becomes 0).
        b.set("wBatteryStatus", batteries >> 1);
    } else {
        // In the remaining case the first battery alone is marked failed and the charged map stays
        // zero; with no battery installed the mask yields 0.
        b.set("wFailedBatteries", batteries & 1u);
    }
    b.set("wMaximumLogicalDevicesSupported", m.maxLogical);
    b.set("dwTotalStructureLength", b.bytes().size());
    b.set("dwFixedStructureLength", fixed);
    if (m.extendedLogical()) {
        b.set("wOffsetToExtendedCacheDisabledMap", fixed);
        b.set("wOffsetToExtendedCacheFailureMap", fixed + map);
        b.set("wOffsetToExtendedReadCacheDisabledMap", fixed + 2 * map);
        b.set("wOffsetToExtendedWriteCacheDisabledMap", fixed + 3 * map);
    }
    b.set("bDisableFlag", m.cacheDisableFlag ? 1 : 0);
    // With extended maps the list goes to the first map behind the fixed part, where the offset
    // above points; otherwise it goes to the field inside the structure. The whole stored map is
    // copied, so its length must fit the chosen place.
    const std::size_t mapAt = m.extendedLogical() ? fixed : b.offset("dwCacheDisabledMap");
    std::copy(m.cacheDisabledMap.begin(), m.cacheDisabledMap.end(), b.bytes().begin() + mapAt);
    return b.bytes();
}

// The MNP delay last written, else the answer's patches.
Bytes mnpStatus(const Model& m) {
    // The patches go on first and a written delay after them, so a delay set by command wins over
    // a patched one.
    Bytes bytes = patched(m, "0x72", zeroAnswer("MNP_STATUS"));
    if (m.mnpDelaySet) {
        writeLE(bytes, offsetOf("MNP_STATUS", "wMNPDelay"), 2, m.mnpDelay);
    }
    return bytes;
}

}  // namespace

// Makes physicalNumber, which is local to this unit, available to other code, so a drive is named
// by the same rule there.
bool physicalDriveNumber(const Model& m, std::uint32_t block, std::uint8_t high, std::uint16_t& number) {
    return physicalNumber(m, block, high, number);
}

// Sends a read to its builder. The patch key is mostly the command code, with a suffix where the
// answer depends on a sub-command or a drive. Commands without a case are refused as invalid.
ScsiResult answerBmicRead(const Model& m, const BmicCommand& bmic, const ScsiRequest& request) {
    const std::uint16_t unit = bmic.unit;
    const std::uint32_t block = bmic.block;
    const std::size_t asked = bmic.asked;
    switch (bmic.command) {
    case 0x11: return answer(request, patched(m, "0x11", identifyController(m)), asked);
    case 0x20: return readVolumeBlock(m, bmic, request);
    case 0x64: return answer(request, controllerParameters(m), asked);
    case 0x65: return answer(request, senseBusParameters(m, block), asked);
    case 0x66: return answer(request, patched(m, "0x66", senseSubsystem(m)), asked);
    case 0x59: return answer(request, expansionAbility(m), asked);
    case 0x70: return answer(request, surfaceStatus(m), asked);
    case 0x72: return answer(request, mnpStatus(m), asked);
    case 0x1E: {
        // The encryption sense sub-commands this controller answers.
        const std::string key = "0x1E/" + std::to_string(block);
        // Size 0 means that no such answer is known, so the sub-command is refused; a known one
        // begins as 512 zero bytes under its patch.
        if (patchableAnswerSize(key) == 0) {
            return invalidBmicCommand();
        }
        return answer(request, patched(m, key, Bytes(512, 0)), asked);
    }
    case 0x10:
    case 0x12:
    case 0x50:
    case 0x55:
        // Out of range is refused, but a number in range with no logical drive goes on to the
        // builders, which report it as unconfigured: 0x12 answers with unit status 2.
        if (unit >= m.maxLogical) {
            return invalidFieldInCdb();
        }
        if (bmic.command == 0x10) return answer(request, identifyLogicalDrive(m, unit), asked);
        if (bmic.command == 0x12) {
            return answer(request, perUnit(m, "0x12", unit, senseLogicalDriveStatus(m, unit)), asked);
        }
        // Uses the key "0x50" as well, so what the state patches into a unit's configuration shows
        // in both the original and the current one.
        if (bmic.command == 0x55) {
            return answer(request, perUnit(m, "0x50", unit, senseOriginalConfiguration(m, unit)), asked);
        }
        return answer(request, perUnit(m, "0x50", unit, senseConfiguration(m, unit)), asked);
    case 0x15:
    case 0x92:
    case 0xA0: {
        std::uint16_t number = 0;
        // physicalNumber sets number when it succeeds, so the drive is looked up in that case
        // alone. A refused form and a number with no drive end in the same error.
        const PhysicalDrive* drive = physicalNumber(m, block, request.cdb[9], number) ? m.drive(number) : nullptr;
        if (drive == nullptr || (bmic.command == 0xA0 && drive->type == DriveType::Tape)) {
            return invalidFieldInCdb();
        }
        if (bmic.command == 0xA0) return answer(request, senseStatistics(*drive), asked);
        if (bmic.command == 0x92) {
            return answer(request, patched(m, "0x92/" + std::to_string(number), specialInquiry(*drive)), asked);
        }
        return answer(request, identifyPhysicalDrive(m, *drive), asked);
    }
    case 0xE5: return answer(request, eraseProgress(m), asked);
    case 0xC1:
        if ((unit & 0xFF) != 0) {
            return invalidBmicCommand();  // the cache-LUN form: no such cache here
        }
        // Block 1 has its own patch key, "0xC1/1"; other values share the key "0xC1" through
        // reportedCacheStatus. Both start from the same cacheStatus bytes.
        if (block == 1) {
            return answer(request, patched(m, "0xC1/1", cacheStatus(m)), asked);
        }
        return answer(request, reportedCacheStatus(m), asked);
    default:
        return invalidBmicCommand();
    }
}

// Gives other code the statistics with no patch applied, the same bytes command 0xA0 returns.
Bytes derivedStatistics(const PhysicalDrive& d) { return senseStatistics(d); }

// Just the feature fields are filled before the patches of "0x11" go on, so names, counts and maps
// are zero here unless patched. Enough for support tests, but not a substitute for
// identifyController.
Bytes identifyFacts(const Model& m) {
    Block base("IDENTIFY_CONTROLLER", 0);
    reportFeatures(m, base);
    return patched(m, "0x11", std::move(base.bytes()));
}

Bytes expansionAbility(const Model& m) {
    // The product is formed in 64 bits before it is capped: 4194304 MiB is 2^32 KiB, which would
    // wrap to 0 in 32 bits and is reported as 0xFFFFFFFF.
    Block expansion("SENSE_EXPANSION_ABILITY", 0);
    // In KiB, as the cache status's shifted sizes.
    expansion.set("dwExpansionMemorySize",
                  std::min<std::uint64_t>(std::uint64_t{m.features.expansionCacheMiB} * 1024u, 0xFFFFFFFFu));
    return patched(m, "0x59", std::move(expansion.bytes()));
}

// Patches included, so code that needs the cache status sees what command 0xC1 tells the host.
Bytes reportedCacheStatus(const Model& m) { return patched(m, "0xC1", cacheStatus(m)); }

// The same bytes that command 0x50 answers with, patches included. splitMirrorJoinAllowed compares
// signatures taken from here, so a patched signature counts in that check as well.
Bytes reportedConfiguration(const Model& m, std::uint16_t number) {
    return perUnit(m, "0x50", number, senseConfiguration(m, number));
}

}  // namespace Kestrel

}  // namespace Emulator
