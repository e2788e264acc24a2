// RAID rules and configuration records: what a record says, whether it fits
// beside the other logical drives, and the record of a drive the state gives
// by its summary.

#include "emulation/machine/kestrel/controller_internal.h"

#include <algorithm>

namespace Emulator {

namespace Kestrel {

namespace {

// The RAID level a configuration describes ("" when none).
std::string raidLevel(std::uint8_t faultTolerance, std::uint8_t distribution, std::uint16_t consumed, unsigned drives) {
    // The strings returned are the keys that dataDriveCount takes. raidForm knows them too, except
    // "50", "51" and "60". An empty string makes decodeRecord refuse the record.
    switch (faultTolerance) {
    case 0: return "0";
    case 1: return "4";
    // A mirror of two drives is RAID 1 also when the record leaves the count
    // of drives consumed for it at 0.
    case 2: return consumed == 1 || (consumed == 0 && drives == 2) ? "1" : "10";
    // A distribution mode other than 2 counts as RAID 50 here; whether the parity groups make
    // sense is left to dataDriveCount.
    case 3: return distribution == 2 ? "5" : "50";
    case 4: return "51";
    case 5: return distribution == 2 ? "6" : "60";
    case 6:
        if (distribution != 2) {
            return "";
        }
        // Two of every three drives are consumed, so three drives give 2 (1ADM), while six give 4
        // (10ADM).
        return consumed < 3 ? "1ADM" : "10ADM";
    default: return "";
    }
}

// Data drives of a level over n drives in g parity groups; false when the
// count is impossible for the level.

}  // namespace

// data is written for some impossible counts as well, and n - 1 wraps when n is 0, so a caller
// must look at the return value before using it. g matters for levels 50 and 60 alone.
bool dataDriveCount(const std::string& level, unsigned n, unsigned g, unsigned& data) {
    if (level == "0") { data = n; return n != 0; }
    if (level == "1") { data = n / 2; return n == 2; }
    if (level == "1ADM") { data = n / 3; return n == 3; }
    if (level == "10") { data = n / 2; return n >= 4 && n % 2 == 0; }
    if (level == "10ADM") { data = n / 3; return n >= 6 && n % 3 == 0; }
    if (level == "4" || level == "5") { data = n - 1; return n > 2; }
    if (level == "6") { data = n - 2; return n > 3; }
    if (level == "50") {
        // Each group gives up one drive to parity: 6 drives in 2 groups leave 4. The test g > 1
        // stands before n % g, which keeps a group count of 0 from dividing.
        if (n > 5 && g > 1 && n % g == 0 && n / g > 2) { data = n - g; return true; }
        return false;
    }
    if (level == "60") {
        // Two parity drives per group: 8 drives in 2 groups of 4 leave 4 for data.
        if (n > 7 && g > 1 && n % g == 0 && n / g > 3) { data = n - 2 * g; return true; }
        return false;
    }
    // One half mirrors the other, and each half has one parity drive: 6 drives leave 2.
    if (level == "51") { data = n / 2 - 1; return n >= 6 && n % 2 == 0; }
    return false;
}

// The reverse of raidLevel for the levels in the table: the fault tolerance and distribution found
// here lead raidLevel back to the same level. For a level not in the table form stays as it was,
// and the result is false.
bool raidForm(const std::string& level, RaidForm& form) {
    static const std::map<std::string, RaidForm> forms = {
        {"0", {0, 0, [](unsigned) -> std::uint16_t { return 0; }}},
        {"1", {2, 0, [](unsigned) -> std::uint16_t { return 1; }}},
        {"10", {2, 0, [](unsigned n) -> std::uint16_t { return static_cast<std::uint16_t>(n / 2); }}},
        {"1ADM", {6, 2, [](unsigned) -> std::uint16_t { return 2; }}},
        {"10ADM", {6, 2, [](unsigned n) -> std::uint16_t { return static_cast<std::uint16_t>(n / 3 * 2); }}},
        {"4", {1, 0, [](unsigned) -> std::uint16_t { return 1; }}},
        {"5", {3, 2, [](unsigned) -> std::uint16_t { return 1; }}},
        {"6", {5, 2, [](unsigned) -> std::uint16_t { return 2; }}},
    };
    const auto found = forms.find(level);
    if (found == forms.end()) {
        return false;
    }
    form = found->second;
    return true;
}

// Returns an empty string when the record is acceptable, otherwise the reason for refusing it. An
// empty string with isDelete set means the record assigns no drives. After a refusal out may be
// partly filled, so it must not be used.
std::string decodeRecord(const Model& model, const Bytes& record, Configuration& out, bool& isDelete) {
    isDelete = false;
    const std::size_t fixed = sizeOf(Config);
    if (record.size() < fixed) {
        return "configuration record shorter than " + std::to_string(fixed) + " bytes";
    }
    Block block(Config, record);
    const std::size_t mapBytes = model.physicalMapBytes();
    std::size_t dataAt = block.offset("pbBigDriveAssignmentMap");
    std::size_t spareAt = block.offset("pbBigSpareAssignmentMap");
    // With extended maps the record itself says where they lie, so both offsets are checked
    // against its real size before readMap goes there. An offset of 0 counts as not given.
    if (model.extendedPhysical()) {
        dataAt = block.get("wOffsetToExtendedDriveAssignmentMap");
        spareAt = block.get("wOffsetToExtendedSpareAssignmentMap");
        if (dataAt == 0 || dataAt + mapBytes > record.size() || spareAt == 0 || spareAt + mapBytes > record.size()) {
            return "extended drive maps lie outside the configuration record";
        }
    }
    // out is first touched here: a record that is too short, or whose maps lie outside it, leaves
    // the caller's value alone.
    out = Configuration{};
    out.record = record;
    out.data = readMap(record, dataAt, mapBytes);
    out.spares = readMap(record, spareAt, mapBytes);

    const unsigned assigned = static_cast<unsigned>(block.get("wAssignedDrives"));
    // This comes before the RAID, size and drive checks, so a deleting record need not carry
    // sensible values for them.
    if (assigned == 0) {
        isDelete = true;
        return "";
    }
    if (assigned != out.data.size()) {
        return "assigned-drive count " + std::to_string(assigned) + " does not match the " +
               std::to_string(out.data.size()) + " drives of the drive map";
    }
    const auto faultTolerance = static_cast<std::uint8_t>(block.get("wFaultToleranceMode"));
    out.raid = raidLevel(faultTolerance, static_cast<std::uint8_t>(block.get("bDataDistributionMode")),
                         static_cast<std::uint16_t>(block.get("wDrivesConsumedForFaultTolerance")), assigned);
    RaidForm mirror;
    if (faultTolerance == 2 && raidForm(out.raid, mirror)) {
        // The controller keeps a mirror's record with the drives its
        // mirroring consumes filled in, whatever the host left there.
        writeLE(out.record, block.offset("wDrivesConsumedForFaultTolerance"), 2, mirror.consumed(assigned));
    }
    unsigned dataDrives = 0;
    // The order matters: an unknown level is refused first, and dataDriveCount fills dataDrives
    // before it is compared. Past this point dataDrives is not 0, which the divisions below rely
    // on.
    if (out.raid.empty() ||
        !dataDriveCount(out.raid, assigned, static_cast<unsigned>(block.get("bNumberOfParityGroups")), dataDrives) ||
        dataDrives == 0) {
        return "drive count " + std::to_string(assigned) + " is impossible for the fault tolerance given";
    }

    const std::size_t table = block.offset("logicalDriveParamTable");
    const std::uint64_t cylinders = readLE(record, table + offsetOf("DRIVE_PARAM_TABLE", "wMaxCylinders"), 2);
    const std::uint64_t heads = readLE(record, table + offsetOf("DRIVE_PARAM_TABLE", "bMaxHeads"), 1);
    const std::uint64_t sectors = readLE(record, table + offsetOf("DRIVE_PARAM_TABLE", "bSectorsPerTrack"), 1);
    // A cylinder count of 0xFFFF says that the 64-bit field holds the size. Otherwise the geometry
    // gives it: 1000 cylinders, 255 heads and 32 sectors make 8160000 blocks.
    out.blocks = cylinders == 0xFFFF ? block.get("qwBigBlocksInLogicalDrive") : cylinders * heads * sectors;
    const std::uint64_t stripe = block.get("wDistribution");
    if (out.blocks == 0 || stripe == 0) {
        return "the record gives no volume size or stripe size";
    }
    // When the whole stripes divide evenly among the data drives, only the odd blocks at the end
    // are added. With a stripe of 512 and 3 data drives, 3172 blocks are 6 stripes and 100 blocks,
    // so each drive needs 2 * 512 + 100 = 1124.
    if ((out.blocks / stripe) % dataDrives == 0) {
        out.blocksPerDrive = out.blocks / (stripe * dataDrives) * stripe + out.blocks % stripe;
    } else {
        // An uneven number of stripes is rounded up to a further full row: 3584 blocks are 7
        // stripes, and over 3 data drives each needs 3 * 512 = 1536.
        out.blocksPerDrive = (out.blocks / (stripe * dataDrives) + 1) * stripe;
    }
    out.dataOffset = block.get("dwDataOffset");
    // All ones in the 32-bit field is a marker, not an offset: the real one is in the 64-bit
    // field. synthesizeRecord writes the same marker.
    if (out.dataOffset == 0xFFFFFFFFu) {
        out.dataOffset = block.get("qwExtendedOffsetToData");
    }

    for (const std::uint16_t number : out.data) {
        const PhysicalDrive* drive = model.drive(number);
        if (drive == nullptr || drive->type == DriveType::Tape) {
            return "the record names drive " + std::to_string(number) + ", which the controller does not have";
        }
        // The offset is compared first so that the unsigned subtraction cannot wrap. On a drive of
        // 1000 blocks, an offset of 900 leaves 100, and 200 blocks per drive are refused.
        if (out.dataOffset > drive->blocks || out.blocksPerDrive > drive->blocks - out.dataOffset) {
            return "the logical drive does not fit on drive " + std::to_string(number);
        }
    }
    for (const std::uint16_t number : out.spares) {
        const PhysicalDrive* drive = model.drive(number);
        if (drive == nullptr || drive->type == DriveType::Tape) {
            return "the record names spare " + std::to_string(number) + ", which the controller does not have";
        }
        if (out.data.count(number) != 0) {
            return "drive " + std::to_string(number) + " is both data drive and spare";
        }
    }
    return "";
}

// Returns the first conflict found as text, or an empty string. The entry under the same number is
// passed over, so a logical drive that is being rewritten does not collide with itself.
std::string conflictWith(const Model& model, const Configuration& c, std::uint16_t number, std::size_t array) {
    for (const auto& [otherNumber, other] : model.logical) {
        if (otherNumber == number) {
            continue;
        }
        const Configuration& o = other.configuration;
        const bool shares = std::any_of(c.data.begin(), c.data.end(), [&](std::uint16_t d) { return o.data.count(d); });
        if (shares) {
            // Logical drives that share a drive must have the same full set of data drives, unless
            // the other one is already in the array given by the caller.
            if (o.data != c.data && other.array != array) {
                return "its drives already belong to the array of logical drive " + std::to_string(otherNumber);
            }
            // The ranges exclude their end: 1000 blocks at offset 0 and a neighbour starting at
            // 1000 do not overlap.
            const bool overlaps = c.dataOffset < o.dataOffset + o.blocksPerDrive &&
                                  o.dataOffset < c.dataOffset + c.blocksPerDrive;
            if (overlaps) {
                return "it overlaps the space of logical drive " + std::to_string(otherNumber);
            }
        }
        // A drive may not be data in one logical drive and spare in another, whichever of the two
        // came first. Two logical drives naming the same spare are no conflict.
        for (const std::uint16_t d : c.data) {
            if (o.spares.count(d)) {
                return "drive " + std::to_string(d) + " is a spare of logical drive " + std::to_string(otherNumber);
            }
        }
        for (const std::uint16_t s : c.spares) {
            if (o.data.count(s)) {
                return "spare " + std::to_string(s) + " is a data drive of logical drive " + std::to_string(otherNumber);
            }
        }
    }
    return "";
}

// Builds a record that decodeRecord reads back to the same drives, offset and blocks per drive,
// provided that dataDrives fits the level and the number of drives.
Bytes synthesizeRecord(const Model& model, const RaidForm& form, const std::set<std::uint16_t>& data,
                       const std::set<std::uint16_t>& spares, unsigned dataDrives, std::uint64_t blocksPerDrive,
                       std::uint64_t dataOffset, std::uint16_t number) {
    const std::size_t mapBytes = model.physicalMapBytes();
    Block block(Config, model.extendedPhysical() ? 2 * mapBytes : 0);
    const std::uint64_t stripe = 512;
    const std::uint64_t rest = blocksPerDrive % stripe;
    // Undoes the division in decodeRecord: the odd blocks count once, not once per drive. 1124
    // blocks on each of 3 data drives give 3 * 1024 + 100 = 3172.
    const std::uint64_t blocks = dataDrives * (blocksPerDrive - rest) + rest;
    block.set("dwSignature", 0x4B000000u | number);
    block.set("bDataDistributionMode", form.distribution);
    block.set("wPhysicalDrives", data.size());
    block.set("wAssignedDrives", data.size());
    block.set("wFaultToleranceMode", form.faultTolerance);
    block.set("wDrivesConsumedForFaultTolerance", form.consumed(static_cast<unsigned>(data.size())));
    block.set("qwBigBlocksInLogicalDrive", blocks);
    block.set("wBlockSize", 512);
    const std::size_t table = block.offset("logicalDriveParamTable");
    // 0xFFFF sends decodeRecord to qwBigBlocksInLogicalDrive, so the heads and sectors below play
    // no part in the size.
    writeLE(block.bytes(), table + offsetOf("DRIVE_PARAM_TABLE", "wMaxCylinders"), 2, 0xFFFF);
    writeLE(block.bytes(), table + offsetOf("DRIVE_PARAM_TABLE", "bMaxHeads"), 1, 255);
    writeLE(block.bytes(), table + offsetOf("DRIVE_PARAM_TABLE", "bSectorsPerTrack"), 1, 32);
    block.set("wDistribution", stripe);
    // The comparison includes 0xFFFFFFFF itself, since that value in the short field would be
    // taken for the marker.
    if (dataOffset >= 0xFFFFFFFFu) {
        block.set("dwDataOffset", 0xFFFFFFFFu);
        block.set("qwExtendedOffsetToData", dataOffset);
    } else {
        block.set("dwDataOffset", dataOffset);
    }
    std::size_t dataAt = block.offset("pbBigDriveAssignmentMap");
    std::size_t spareAt = block.offset("pbBigSpareAssignmentMap");
    if (model.extendedPhysical()) {
        // The extended maps follow the fixed part directly, in the extra space asked for when the
        // block was made.
        dataAt = sizeOf(Config);
        spareAt = dataAt + mapBytes;
        block.set("wOffsetToExtendedDriveAssignmentMap", dataAt);
        block.set("wOffsetToExtendedSpareAssignmentMap", spareAt);
    }
    for (const std::uint16_t d : data) setBit(block.bytes(), dataAt, mapBytes, d);
    for (const std::uint16_t s : spares) setBit(block.bytes(), spareAt, mapBytes, s);
    return block.bytes();
}

std::array<std::uint8_t, 16> derivedIdentifier(const Model& model, std::uint16_t number) {
    std::array<std::uint8_t, 16> id{};
    const std::uint64_t hash = fnv1a(model.serial);
    // The hash goes in with its high byte first, so all identifiers made from one serial share
    // their first eight bytes.
    for (int i = 0; i < 8; ++i) id[i] = static_cast<std::uint8_t>(hash >> (56 - 8 * i));
    id[8] = 0xD0;  // derived from the number; counted ones carry 0x10
    id[10] = static_cast<std::uint8_t>(number >> 8);
    id[11] = static_cast<std::uint8_t>(number);
    return id;
}

std::array<std::uint8_t, 16> countedIdentifier(const Model& model, std::uint64_t counter) {
    std::array<std::uint8_t, 16> id = derivedIdentifier(model, 0);
    // Byte 8 keeps counted identifiers apart from derived ones, even where the remaining bytes
    // agree.
    id[8] = 0x10;
    // Bytes 9 to 15 take the low 56 bits of the counter, high byte first, over the number set
    // before: 258 ends in 01 02.
    for (int i = 0; i < 7; ++i) id[9 + i] = static_cast<std::uint8_t>(counter >> (48 - 8 * i));
    return id;
}

}  // namespace Kestrel

}  // namespace Emulator
