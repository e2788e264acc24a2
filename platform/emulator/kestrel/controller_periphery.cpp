/*
 * Builds the answers for what surrounds the controller (redundancy parameters, the drive identify
 * period, mirror pairing and external volumes) from the JSON state and the model, keeping nothing
 * between calls. Configuration reads enter through answerPeripheryRead, which picks a builder by
 * command. External volumes take another path: addPeripheryLuns appends their addresses to a LUN
 * list, and answerPeripheryDevice recognises those same addresses in later requests.
 * checkPeriphery should pass on a state first, because it reports malformed fields that the
 * answering functions assume are well formed.
 */
#include "platform/emulator/kestrel/controller_periphery.h"

#include <algorithm>
#include <string>
#include <vector>

namespace Emulator {

namespace Kestrel {

namespace {

using nlohmann::json;

// Length of the fixed part, and also the default offset of the flags in the extended form, so that
// by default they start right behind it.
constexpr std::size_t kMaintenanceFixed = 512;
constexpr std::size_t kLowestExtendedOffset = 276;
constexpr std::size_t kHighestExtendedOffset = 4096;
// The pairing table holds one two-byte word per drive number, 512 bytes in all; drives numbered
// 256 and up have no word.
constexpr std::uint16_t kWordedDrives = 256;

// An absent list gives no drives. Duplicates are kept, since maintenance() then merely sets the
// same flag twice.
std::vector<std::uint16_t> identifyingDrives(const json& period, const Model& m) {
    std::vector<std::uint16_t> drives;
    const json* listed = optionalMember(period, "drives");
    if (listed == nullptr) {
        return drives;
    }
    if (!listed->is_array()) {
        stateError("identifyPeriod.drives", "must be an array");
    }
    for (std::size_t i = 0; i < listed->size(); ++i) {
        std::uint64_t number = 0;
        // The bound is tested on the 64-bit value, before the cast could wrap 65536 to 0. It also
        // keeps the index that maintenance() forms from the number within the extended flags.
        if (!wholeNumber((*listed)[i], number) || number >= m.maxPhysical) {
            stateError("identifyPeriod.drives[" + std::to_string(i) + "]",
                       "must be a drive number below maxPhysicalDrives");
        }
        drives.push_back(static_cast<std::uint16_t>(number));
    }
    return drives;
}

// Without a "redundancy" section the block goes out as first built. The section's values are set
// before patched() runs, so it works on the filled-in bytes.
Bytes redundantParameters(const Model& m, const json& state) {
    Block b("REDUNDANT_CONTROLLER_PARAMETERS", 0);
    if (const json* redundancy = optionalMember(state, "redundancy")) {
        b.set("bControllerStatus", unsignedField(*redundancy, "controllerStatus", "redundancy.", 0, 0, 255));
        b.set("bRedundantFailureReason", unsignedField(*redundancy, "failureReason", "redundancy.", 0, 0, 255));
        b.text("sLinkedControllerIdentifier", textField(*redundancy, "linkedIdentifier", "redundancy.", "", 32), '\0');
    }
    return patched(m, "0x82", b.bytes());
}

// With no identify period the answer is all zeros. Otherwise one flag byte per drive is set, at a
// place that depends on whether the controller numbers its drives in the extended way.
Bytes maintenance(const Model& m, const json& state) {
    const json* period = optionalMember(state, "identifyPeriod");
    if (period == nullptr) {
        return zeroAnswer("MAINTENANCE_OPERATION");
    }
    const std::size_t offset = m.extendedPhysical()
                                   ? unsignedField(*period, "extendedOffset", "identifyPeriod.", kMaintenanceFixed,
                                                   kLowestExtendedOffset, kHighestExtendedOffset)
                                   : 0;
    // Room for one flag per possible drive, never less than the fixed part: offset 512 with 1024
    // drives gives 1536 bytes, while offset 276 with 200 drives ends at 476 and stays at 512.
    const std::size_t size = m.extendedPhysical() ? std::max(kMaintenanceFixed, offset + m.maxPhysical) : kMaintenanceFixed;
    Block b("MAINTENANCE_OPERATION", size - kMaintenanceFixed);
    b.set("dwDuration", unsignedField(*period, "duration", "identifyPeriod.", 0, 0, 0xFFFFFFFF));
    b.set("dwElapsed", unsignedField(*period, "elapsed", "identifyPeriod.", 0, 0, 0xFFFFFFFF));
    const std::size_t flags = m.extendedPhysical() ? offset : b.offset("pbMaintenanceFlags");
    for (const std::uint16_t drive : identifyingDrives(*period, m)) {
        b.bytes().at(flags + drive) = 1;
    }
    if (m.extendedPhysical()) {
        b.set("wOffsetToExtendedMaintenanceFlags", offset);
        b.set("wMaximumPhysicalDevicesSupported", m.maxPhysical);
        b.set("dwTotalStructureLength", size);
        b.set("dwFixedStructureLength", kMaintenanceFixed);
    }
    return b.bytes();
}

}  // namespace

// The meaning of a drive's word depends on the RAID level: the partner's drive number for 1 and
// 10, a group index for the ADM, 50 and 60 levels. Other levels keep 0xFFFF throughout.
Bytes drivePairing(const Model& m, const LogicalDrive& drive) {
    Block b("MIRROR_DRIVE_PAIR_INFO", 0);
    // A drive the logical drive does not mirror has no partner or group.
    for (std::uint16_t number = 0; number < kWordedDrives; ++number) {
        writeLE(b.bytes(), 2u * number, 2, 0xFFFF);
    }
    // Nothing of variable length follows the structure, so both lengths are the same.
    if (m.extendedLogical() || m.extendedPhysical()) {
        b.set("dwTotalStructureLength", b.bytes().size());
        b.set("dwFixedStructureLength", b.bytes().size());
    }
    const Configuration& c = drive.configuration;
    const std::vector<std::uint16_t> data(c.data.begin(), c.data.end());
    const std::size_t n = data.size();
    // Drops drives beyond the table instead of writing past it; a partner below 256 still gets the
    // high number as its value.
    const auto word = [&b](std::uint16_t number, std::uint16_t value) {
        if (number < kWordedDrives) {
            writeLE(b.bytes(), 2u * number, 2, value);
        }
    };
    if (c.raid == "1" || c.raid == "10") {
        // The second half of the list mirrors the first in order: drives 4, 5, 6, 7 pair as 4 with
        // 6 and 5 with 7. With an odd count the last drive keeps 0xFFFF.
        for (std::size_t i = 0; i + n / 2 < n && i < n / 2; ++i) {
            word(data[i], data[i + n / 2]);
            word(data[i + n / 2], data[i]);
        }
    } else if (c.raid == "1ADM" || c.raid == "10ADM") {
        // Drives are dealt to the sets in turn: six drives make two sets, and the words run 0, 1,
        // 0, 1, 0, 1. The minimum of 1 keeps the modulo from dividing by zero.
        const std::size_t sets = std::max<std::size_t>(n / 3, 1);
        for (std::size_t i = 0; i < n; ++i) {
            word(data[i], static_cast<std::uint16_t>(i % sets));
        }
    } else if (c.raid == "50" || c.raid == "60") {
        // Groups are consecutive runs here: six drives in two groups give 0, 0, 0, 1, 1, 1. A
        // recorded count of 0 is taken as 1, and a leftover drive joins the last group, so a
        // seventh drive also gets 1.
        const std::size_t groups = std::max<std::uint64_t>(readLE(c.record, offsetOf(Config, "bNumberOfParityGroups"), 1), 1);
        const std::size_t each = std::max<std::size_t>(n / groups, 1);
        for (std::size_t i = 0; i < n; ++i) {
            word(data[i], static_cast<std::uint16_t>(std::min(i / each, groups - 1)));
        }
    }
    return b.bytes();
}

namespace {

// A value that is not an array counts as no volumes here; checkPeriphery reads the member directly
// so that it can report that case.
const json* externalVolumes(const json& state) {
    const json* volumes = optionalMember(state, "externalVolumes");
    return volumes != nullptr && volumes->is_array() ? volumes : nullptr;
}

// The fields are read only for their range and length checks and the values dropped. Defaults and
// limits must match those used when the volume is listed and answered.
void checkExternalVolume(const json& volume, const std::string& path) {
    if (!volume.is_object()) {
        stateError(path, "must be an object");
    }
    unsignedField(volume, "enclosure", path + ".", 1, 1, 63);
    Bytes identifier;
    const json* hex = optionalMember(volume, "identifier");
    if (hex != nullptr && (!hex->is_string() || !parseHexBytes(hex->get<std::string>(), identifier) ||
                           identifier.size() != 16)) {
        stateError(path + ".identifier", "must be 16 bytes in hexadecimal");
    }
    textField(volume, "vendor", path + ".", "ZX", 8);
    textField(volume, "product", path + ".", "EXTERNAL DISK", 16);
}

Bytes externalVolumeInquiry(const json& volume) {
    Block b("SCSI_STANDARD_INQUIRY_DATA", 0);
    b.bytes()[2] = 0x05;
    b.bytes()[3] = 0x02;
    // The additional length counts the bytes after this one: 36 - 5 = 31. It has to follow the
    // resize below.
    b.bytes()[4] = 31;
    b.text("sVendorID", textField(volume, "vendor", "", "ZX", 8), ' ');
    b.text("sProductID", textField(volume, "product", "", "EXTERNAL DISK", 16), ' ');
    b.text("sProductRevisionLevel", "1.00", ' ');
    b.bytes().resize(36);
    return b.bytes();
}

}  // namespace

// Extends a list that already has its 8-byte header, keeping the entries in it. Each volume adds
// 24 bytes: the 8-byte address, then the 16-byte identifier, left zero when none is given.
void addPeripheryLuns(const json& state, std::uint8_t opcode, std::uint8_t flags, Bytes& list) {
    const json* volumes = externalVolumes(state);
    if (opcode != 0xC2 || flags != 0x01 || volumes == nullptr || list.size() < 8) {
        return;
    }
    for (std::size_t i = 0; i < volumes->size() && i < 256; ++i) {
        const json& volume = (*volumes)[i];
        const std::size_t at = list.size();
        list.resize(at + 24, 0);
        // The index must fit this one byte, hence the limit of 256 volumes. answerPeripheryDevice
        // compares the address bytes set here, so both places have to change together.
        list[at] = static_cast<std::uint8_t>(i);
        list[at + 2] = static_cast<std::uint8_t>(unsignedField(volume, "enclosure", "", 1, 1, 63));
        list[at + 3] = 0x40;
        list[at + 4] = 1;
        Bytes identifier;
        const json* hex = optionalMember(volume, "identifier");
        if (hex != nullptr && parseHexBytes(hex->get<std::string>(), identifier) && identifier.size() == 16) {
            std::copy(identifier.begin(), identifier.end(), list.begin() + at + 8);
        }
    }
    // The length leaves out the header and covers old and new entries: one earlier entry and two
    // volumes give 72.
    putBigEndian(list, 0, 4, list.size() - 8);
}

// An empty result means the address is no external volume; once it matches, every request gets an
// answer, if only an error. Volume 2 in enclosure 5 has the address 02 00 05 40 01 00 00 00.
std::optional<ScsiResult> answerPeripheryDevice(const json& state, const ScsiRequest& request) {
    const json* volumes = externalVolumes(state);
    const auto& lun = request.lun;
    if (volumes == nullptr || lun[4] != 1 || lun[3] != 0x40 || lun[0] >= volumes->size() || lun[1] != 0 ||
        lun[5] != 0 || lun[6] != 0 || lun[7] != 0) {
        return std::nullopt;
    }
    const json& volume = (*volumes)[lun[0]];
    if (lun[2] != unsignedField(volume, "enclosure", "", 1, 1, 63)) {
        return std::nullopt;
    }
    const std::uint8_t* cdb = request.cdb;
    if (cdb[0] != 0x12 || request.cdbLength < 6 || request.direction != DataDirection::FromDevice) {
        return invalidOpcode();
    }
    // Only the standard INQUIRY data exists for these volumes, so a request for a vital product
    // data page is refused.
    if ((cdb[1] & 0x01) != 0 || cdb[2] != 0) {
        return invalidFieldInCdb();
    }
    return answer(request, externalVolumeInquiry(volume), bigEndian(cdb + 3, 2));
}

// Runs the same builders as the reads and discards their bytes, so a bad field surfaces here
// rather than in the middle of a command. The object tests come first because the builders look up
// members by name.
void checkPeriphery(const json& state, const Model& m) {
    if (const json* redundancy = optionalMember(state, "redundancy")) {
        if (!redundancy->is_object()) {
            stateError("redundancy", "must be an object");
        }
        redundantParameters(m, state);
    }
    if (const json* period = optionalMember(state, "identifyPeriod")) {
        if (!period->is_object()) {
            stateError("identifyPeriod", "must be an object");
        }
        maintenance(m, state);
    }
    if (const json* volumes = optionalMember(state, "externalVolumes")) {
        if (!volumes->is_array() || volumes->size() > 256) {
            stateError("externalVolumes", "must be an array of at most 256 volumes");
        }
        for (std::size_t i = 0; i < volumes->size(); ++i) {
            checkExternalVolume((*volumes)[i], "externalVolumes[" + std::to_string(i) + "]");
        }
    }
}

// An empty result leaves the command to the caller.
std::optional<ScsiResult> answerPeripheryRead(const Model& m, const json& state, const BmicCommand& bmic,
                                              const ScsiRequest& request) {
    switch (bmic.command) {
    case 0x82: return answer(request, redundantParameters(m, state), bmic.asked);
    case 0x17:
        if (bmic.block != 0 || bmic.unit != 0) {
            return invalidFieldInCdb();
        }
        return answer(request, maintenance(m, state), bmic.asked);
    case 0x5D: {
        // Without this capability the command itself is rejected, before the unit is looked at;
        // with it, a unit that has no logical drive is an invalid field.
        if (!m.mirrorGroupInfo) {
            return invalidBmicCommand();
        }
        const LogicalDrive* drive = bmic.unit < m.maxLogical ? findLogical(m, bmic.unit) : nullptr;
        if (drive == nullptr) {
            return invalidFieldInCdb();
        }
        return answer(request, perUnit(m, "0x5D", bmic.unit, drivePairing(m, *drive)), bmic.asked);
    }
    default: return std::nullopt;
    }
}

}  // namespace Kestrel

}  // namespace Emulator
