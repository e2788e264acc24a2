/*
 * Presents the logical drives in the machine's JSON as operating system disks and volumes, and
 * answers the device requests sent to them. The disk list is built from the controllers and the
 * volume list from the disk list, and a position in either list is the number that requests and
 * extents use, so both have to come from the same state. The control functions take the lists from
 * MachineIndex and check the number against them before anything else is read. Disk facts point
 * into the JSON, which must therefore outlive them and stay unchanged while they are in use.
 */
#include "emulation/machine/machine_volumes.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "emulation/machine/device_errors.h"
#include "emulation/machine/kestrel/kestrel_controller.h"
#include "emulation/machine/machine_index.h"
#include "emulation/machine/machine_model.h"

namespace Emulator {

namespace {

using nlohmann::json;

// The 16 command bytes start at offset 36 and end at 52; alignment for the 8-byte data pointer
// rounds the block up to 56.
constexpr std::uint32_t kPassThroughBlock = 56;
constexpr const char* kVolumePrefix = "\\\\?\\Volume{7a524e00-0000-0000-0000-";

// A missing entry, or one that is not an integer (a fraction or a string, say), counts as 0.
std::int64_t signedOr(const json& object, const char* name) {
    const auto found = object.find(name);
    return found != object.end() && found->is_number_integer() ? found->get<std::int64_t>() : 0;
}

ControlAnswer refused(std::uint32_t error) {
    ControlAnswer answer;
    answer.error = error;
    return answer;
}

// Fixed-format sense of an illegal request.
void illegalRequest(std::uint8_t* sense, std::uint32_t length) {
    // The caller's sense area may be shorter than these 18 bytes, in which case the tail is cut
    // off.
    std::uint8_t fixed[18] = {0x70, 0, 0x05, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x24, 0};
    std::memcpy(sense, fixed, std::min<std::uint32_t>(length, sizeof(fixed)));
}

}  // namespace

// The identifier the controller gives the logical drive in its identify
// answer (bPage83Identifier of IDENTIFY_LOGICAL_DRIVE).
bool logicalDriveIdentifier(const json& controller, std::shared_ptr<const KestrelController::Model> model,
                            std::uint16_t number, std::array<std::uint8_t, 16>& identifier) {
    constexpr std::size_t kIdentifyBytes = 512;
    constexpr std::size_t kPage83Identifier = 102;
    // The drive number is split, low byte in cdb[1] and high byte in cdb[9]: 0x0102 gives 0x02 and
    // 0x01. Bytes 7 and 8 hold the answer's size high byte first, 0x0200 being the 512 of
    // kIdentifyBytes.
    std::uint8_t cdb[10] = {0x26, static_cast<std::uint8_t>(number & 0xFF), 0, 0, 0, 0, 0x10, 0x02, 0x00,
                            static_cast<std::uint8_t>(number >> 8)};
    std::vector<std::uint8_t> answer(kIdentifyBytes, 0);
    ScsiRequest request;
    request.cdb = cdb;
    request.cdbLength = sizeof(cdb);
    request.direction = DataDirection::FromDevice;
    request.data = answer.data();
    request.dataLength = answer.size();
    try {
        KestrelController kestrel(controller, std::move(model));  // reads only
        const ScsiResult result = kestrel.execute(request);
        if (result.scsiStatus != ScsiStatusGood || (result.commandStatus != 0 && result.commandStatus != 2)) {
            return false;
        }
    } catch (const ControllerStateError&) {
        return false;
    }
    // Reached only after a good answer; on each false return the caller's identifier is left as it
    // was.
    std::memcpy(identifier.data(), answer.data() + kPage83Identifier, identifier.size());
    return true;
}

std::array<std::uint8_t, 4> osDiskScsiAddress(const OsDiskFact& disk) {
    return {static_cast<std::uint8_t>(disk.port), 0, static_cast<std::uint8_t>(disk.logicalDrive), 0};
}

std::vector<OsDiskFact> osDisks(const json& machine, const std::vector<ControllerView>& views) {
    std::vector<OsDiskFact> disks;
    for (const ControllerView& view : views) {
        if (!view.present) {
            continue;
        }
        const json& controller = machine["controllers"][view.position];
        if (!controller.contains("arrays") || !controller["arrays"].is_array()) {
            continue;
        }
        // Fallback for entries without a "number". It runs on across the arrays of one controller
        // and restarts at the next: two arrays of two unnumbered drives get 0, 1 and 2, 3, while
        // the disk number keeps rising over all controllers.
        std::uint32_t number = 0;
        for (const json& array : controller["arrays"]) {
            if (!array.contains("logicalDrives") || !array["logicalDrives"].is_array()) {
                continue;
            }
            for (const json& logical : array["logicalDrives"]) {
                OsDiskFact fact;
                fact.disk = static_cast<std::uint32_t>(disks.size());
                fact.controller = view.position;
                fact.port = view.port;
                fact.logicalDrive = static_cast<std::uint16_t>(logical.is_object() ? logical.value("number", number) : number);
                // Points at the entry inside `machine` rather than at a copy, which lets
                // machineVolumes() read the drive's volumes later.
                fact.entry = &logical;
                disks.push_back(fact);
                ++number;
            }
        }
    }
    return disks;
}

std::vector<VolumeFact> machineVolumes(const std::vector<OsDiskFact>& disks) {
    std::vector<VolumeFact> volumes;
    for (const OsDiskFact& disk : disks) {
        if (!disk.entry->is_object() || !disk.entry->contains("volumes") || !(*disk.entry)["volumes"].is_array()) {
            continue;
        }
        for (const json& volume : (*disk.entry)["volumes"]) {
            if (!volume.is_object()) {
                continue;
            }
            VolumeFact fact;
            char name[80];
            // The count runs over all disks and starts at 1, in twelve hex digits: the first
            // volume ends in 000000000001, the tenth in 00000000000a. Skipped entries use up no
            // number, which keeps the name in step with the position in the list.
            std::snprintf(name, sizeof(name), "%s%012zx}\\", kVolumePrefix, volumes.size() + 1);
            fact.name = name;
            fact.disk = disk.disk;
            fact.start = signedOr(volume, "start");
            fact.length = signedOr(volume, "length");
            const auto mounts = volume.find("mountPoints");
            if (mounts != volume.end() && mounts->is_array()) {
                for (const json& mount : *mounts) {
                    if (mount.is_string()) {
                        fact.mountPoints.push_back(mount.get<std::string>());
                    }
                }
            }
            volumes.push_back(fact);
        }
    }
    return volumes;
}

// Reverses the naming in machineVolumes(). It checks the form only, so the index may lie past the
// last volume; volumeControl() tests that. `index` is written only on success.
bool parseVolumeDeviceName(const std::string& name, std::uint32_t& index) {
    const std::string prefix = kVolumePrefix;
    // 13 is the twelve digits and the closing brace, so a name that still has its trailing
    // backslash fails here.
    if (name.size() != prefix.size() + 13 || lowerCase(name.substr(0, prefix.size())) != lowerCase(prefix) ||
        name.back() != '}') {
        return false;
    }
    const std::string digits = name.substr(prefix.size(), 12);
    // std::stoull would accept a sign or leading blanks and stop quietly at the first bad
    // character, so each digit is checked beforehand.
    if (!std::all_of(digits.begin(), digits.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); })) {
        return false;
    }
    const unsigned long long position = std::stoull(digits, nullptr, 16);
    if (position == 0 || position > 0xFFFFFFFFull) {
        return false;
    }
    // Names count from 1 and the list from 0: a name ending in 00000000000a gives index 9, and the
    // zero refused above would have wrapped.
    index = static_cast<std::uint32_t>(position - 1);
    return true;
}

// Failure has two levels. A malformed request is refused with an error code, while a SCSI command
// the disk does not support still returns ok, with check condition in the block's status byte.
ControlAnswer osDiskControl(const MachineIndex& machine, std::uint32_t disk, std::uint32_t controlCode, void* in,
                            std::uint32_t inLength, void* out, std::uint32_t outLength) {
    const std::vector<OsDiskFact>& disks = machine.osDisks();
    if (disk >= disks.size()) {
        return refused(kErrorInvalidFunction);
    }
    if (controlCode != kScsiPassThroughDirect) {
        return refused(kErrorInvalidFunction);
    }
    // The block is answered in place, so input and output must be the same buffer.
    if (in == nullptr || out == nullptr || in != out || inLength < kPassThroughBlock || outLength < kPassThroughBlock) {
        return refused(kErrorInvalidParameter);
    }
    auto* block = static_cast<std::uint8_t*>(out);
    std::uint16_t length = 0;
    std::memcpy(&length, block, 2);
    const std::uint8_t cdbLength = block[6];
    const std::uint8_t senseLength = block[7];
    std::uint32_t transfer = 0;
    std::uint8_t* data = nullptr;
    std::uint32_t senseOffset = 0;
    // Copied out with memcpy because the caller's buffer carries no promise of alignment.
    std::memcpy(&transfer, block + 12, 4);
    std::memcpy(&data, block + 24, sizeof(data));
    std::memcpy(&senseOffset, block + 32, 4);
    if (length != kPassThroughBlock || cdbLength > 16 || (transfer > 0 && data == nullptr) ||
        (senseLength > 0 && (senseOffset < kPassThroughBlock || senseOffset + senseLength > outLength))) {
        return refused(kErrorInvalidParameter);
    }
    const std::uint8_t* cdb = block + 36;
    const OsDiskFact& fact = disks[disk];
    block[3] = static_cast<std::uint8_t>(fact.port);
    block[4] = static_cast<std::uint8_t>(fact.logicalDrive);
    block[5] = 0;
    std::vector<std::uint8_t> answer;
    // Only INQUIRY is answered. Bit 0 of cdb[1] selects a page named by cdb[2]; without it the
    // standard data is returned.
    bool good = cdbLength >= 6 && cdb[0] == 0x12;
    if (good && (cdb[1] & 1) == 0) {
        answer.assign(36, 0);
        answer[2] = 5;
        // Bytes that follow byte 4: 36 - 5 = 31. The text below fills offsets 8 to 35 exactly and
        // is copied without its terminator.
        answer[4] = 31;
        std::memcpy(answer.data() + 8, "ZX      LOGICAL VOLUME  1.00", 28);
    } else if (good && cdb[2] == 0x83) {
        std::array<std::uint8_t, 16> identifier{};
        if (!machine.osDiskIdentifier(disk, identifier)) {
            // Without an identifier the whole request fails, unlike an unsupported page, which
            // ends in sense data.
            return refused(kErrorInvalidFunction);
        }
        // Four bytes of page header, four of descriptor header and the 16-byte identifier make 24;
        // byte 3 counts the 20 after the page header.
        answer.assign(24, 0);
        answer[1] = 0x83;
        answer[3] = 20;
        answer[4] = 0x01;  // binary
        answer[5] = 0x03;  // NAA, associated with the logical unit
        answer[7] = 16;
        std::memcpy(answer.data() + 8, identifier.data(), identifier.size());
    } else {
        good = false;
    }
    if (good) {
        block[2] = 0;
        if (data != nullptr) {
            // The whole transfer is cleared first, so a 255-byte buffer gets the 36 standard bytes
            // and 219 zeros; an 8-byte one gets just the first 8.
            std::memset(data, 0, transfer);
            std::memcpy(data, answer.data(), std::min<std::size_t>(answer.size(), transfer));
        }
    } else {
        block[2] = 0x02;
        if (senseLength > 0) {
            illegalRequest(block + senseOffset, senseLength);
        }
    }
    ControlAnswer done;
    done.ok = true;
    done.returned = kPassThroughBlock;
    return done;
}

ControlAnswer volumeControl(const MachineIndex& machine, std::uint32_t index, std::uint32_t controlCode, void* out,
                            std::uint32_t outLength) {
    const std::vector<VolumeFact>& volumes = machine.volumes();
    if (index >= volumes.size() || controlCode != kVolumeDiskExtents) {
        return refused(kErrorInvalidFunction);
    }
    if (out == nullptr || outLength < 32) {
        // A short buffer is reported before a null one, so a null pointer with length 0 gives the
        // insufficient-buffer error.
        return refused(outLength < 32 ? kErrorInsufficientBuffer : kErrorInvalidParameter);
    }
    // NumberOfDiskExtents, then one DISK_EXTENT {disk number, start, length}.
    auto* bytes = static_cast<std::uint8_t*>(out);
    // Also clears the padding at offsets 4 to 7 and 12 to 15, which the copies below do not touch.
    // A volume has exactly one extent here, hence the fixed 32 bytes.
    std::memset(bytes, 0, 32);
    const std::uint32_t count = 1;
    const VolumeFact& volume = volumes[index];
    std::memcpy(bytes, &count, 4);
    std::memcpy(bytes + 8, &volume.disk, 4);
    std::memcpy(bytes + 16, &volume.start, 8);
    std::memcpy(bytes + 24, &volume.length, 8);
    ControlAnswer done;
    done.ok = true;
    done.returned = 32;
    return done;
}

}  // namespace Emulator
