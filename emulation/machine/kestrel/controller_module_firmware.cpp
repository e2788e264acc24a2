// The images and records besides the controller's own firmware: its cache
// module (0x6C, parameter 0), its drives' carriers (0x6C, parameter bits
// 16-23 = 1, the drive number's low byte in bits 24-31 and its high byte in
// the addressing byte), its NVRAM devices (0x46), the drives' own firmware
// (WRITE BUFFER mode 7 and ATA DOWNLOAD MICROCODE to the drive) and the
// deferred-update records (0x27). Kept in the controller's state:
//
//   "cacheModule"        object   {"firmwareVersion": at most 8 characters ("1.00")}
//   "nvram"              object   I2C id ("4" or "5") -> the device's 256 bytes as
//                                 hexadecimal text (zeros); the device of id 4 + b
//                                 exists where bus b reports bays (an enclosure with
//                                 bays on bus b, see "enclosures")
//   per drive ("physicalDrives"):
//       "carrierVersion" number   its carrier's application version, 0-255 (0),
//                                 reported as bFennoltApplicationVersion in 0x15
//       "flashMilliseconds" number how long the drive answers not ready (sense
//                                 key 2, ASC 4) after taking new firmware (3000, at
//                                 most 600000); then "firmware" is the new revision
//       "deferredUpdate" string   the controller's 156-byte deferred-update record
//                                 of the drive (0x27) as hexadecimal text (zeros)
//
// Every image is checked by its format (firmware_image.h) once the last byte
// is in: a refused one is CHECK CONDITION, sense key 5, ASC 0x2C, INFORMATION
// the reason, and the old firmware stays. A cache-module image holds at most
// 49,152 bytes, a carrier's 32,768; an NVRAM write at most 256. A drive takes
// its pieces in order of offset (the first at 0 starts again); the image's
// own length says which piece is the last.

#include <map>
#include <mutex>
#include <string>

#include "emulation/machine/firmware_image.h"
#include "emulation/machine/kestrel/controller_internal.h"

namespace Emulator {

namespace Kestrel {

namespace {

using nlohmann::json;

constexpr std::size_t kNvramBytes = 256;
constexpr std::size_t kCacheModuleImage = 49152;
constexpr std::size_t kCarrierImage = 32768;
constexpr std::size_t kDeferredRecord = 156;
constexpr std::size_t kLongestDriveImage = 16u * 1024 * 1024;
constexpr std::uint64_t kLongestActivation = 600000;

// A drive's download in progress and its activation, by controller serial and drive number.
struct DriveRam {
    Bytes collected;
    std::uint64_t readyAt = 0;
};

std::mutex& ramLock() {
    static std::mutex lock;
    return lock;
}

std::map<std::string, DriveRam>& ramOf() {
    static std::map<std::string, DriveRam> ram;
    return ram;
}

std::string ramKey(const Model& m, const PhysicalDrive& d) { return m.serial + "/" + std::to_string(d.number); }

ScsiResult refusedImage(FirmwareVerdict verdict) {
    ScsiResult result = checkCondition(IllegalRequest, 0x2C, 0);
    const std::uint32_t information = static_cast<std::uint32_t>(verdict);
    result.sense[0] = 0xF0;  // INFORMATION valid
    result.sense[3] = static_cast<std::uint8_t>(information >> 24);
    result.sense[4] = static_cast<std::uint8_t>(information >> 16);
    result.sense[5] = static_cast<std::uint8_t>(information >> 8);
    result.sense[6] = static_cast<std::uint8_t>(information);
    return result;
}

Bytes hexField(const json& object, const char* name, const std::string& path, std::size_t size) {
    Bytes bytes(size, 0);
    const json* field = optionalMember(object, name);
    if (field == nullptr) {
        return bytes;
    }
    Bytes held;
    if (!field->is_string() || !parseHexBytes(field->get<std::string>(), held) || held.size() > size) {
        stateError(path + name, "must be hexadecimal text of at most " + std::to_string(size) + " bytes");
    }
    std::copy(held.begin(), held.end(), bytes.begin());
    return bytes;
}

// The state after `change`, with its model; a state the change broke refuses the command.
template <class Change>
StateChange changed(const json& state, const Change& change) {
    StateChange result;
    json next = state;
    change(next);
    try {
        result.model = readModel(next);
    } catch (const ControllerStateError&) {
        result.result = invalidFieldInParameters();
        return result;
    }
    result.state = std::move(next);
    result.result.stateChanged = true;
    return result;
}

// The bytes a BMIC write carries: the command block's length, within the data area.
std::size_t writtenLength(const BmicCommand& bmic, const ScsiRequest& request) {
    return request.direction == DataDirection::ToDevice && request.data != nullptr
               ? std::min(bmic.asked, request.dataLength)
               : 0;
}

bool nvramPresent(const Model& m, std::uint8_t id) {
    const std::size_t bus = static_cast<std::size_t>(id) - 4;
    return (id == 4 || id == 5) && m.hasEnclosures && bus < m.enclosures.size() && m.enclosures[bus].bays != 0;
}

std::uint16_t addressedDriveNumber(const BmicCommand& bmic) {
    return static_cast<std::uint16_t>((bmic.block >> 24) | (bmic.unit & 0xFF00));
}

StateChange cacheModuleImage(const Model& m, const json& state, const std::uint8_t* data, std::size_t length) {
    StateChange unchanged;
    FirmwareImageInfo info;
    const FirmwareVerdict verdict = checkFirmwareImage(data, length, FirmwareKind::CacheModule,
                                                       controllerFirmwareTarget(m.boardId), &info);
    if (verdict != FirmwareVerdict::Accepted) {
        unchanged.result = refusedImage(verdict);
        return unchanged;
    }
    return changed(state, [&](json& next) { next["cacheModule"]["firmwareVersion"] = info.version; });
}

StateChange carrierImage(const Model& m, const json& state, const PhysicalDrive& d, const std::uint8_t* data,
                         std::size_t length) {
    StateChange unchanged;
    FirmwareImageInfo info;
    FirmwareVerdict verdict =
        checkFirmwareImage(data, length, FirmwareKind::DriveCarrier, kCarrierFirmwareTarget, &info);
    std::uint64_t version = 0;
    const bool number = !info.version.empty() && info.version.size() <= 3 &&
                        info.version.find_first_not_of("0123456789") == std::string::npos;
    if (verdict == FirmwareVerdict::Accepted && (!number || (version = std::stoul(info.version)) > 255)) {
        verdict = FirmwareVerdict::NotAnImage;
    }
    if (verdict != FirmwareVerdict::Accepted) {
        unchanged.result = refusedImage(verdict);
        return unchanged;
    }
    (void)m;
    return changed(state, [&](json& next) { next["physicalDrives"][d.position]["carrierVersion"] = version; });
}

}  // namespace

void readModuleFirmware(const json& state, Model& m) {
    if (const json* module = optionalMember(state, "cacheModule")) {
        if (!module->is_object()) {
            stateError("cacheModule", "must be an object");
        }
        m.cacheModuleVersion = textField(*module, "firmwareVersion", "cacheModule.", "1.00", kFirmwareVersionSize);
    }
    if (const json* nvram = optionalMember(state, "nvram")) {
        if (!nvram->is_object()) {
            stateError("nvram", "must be an object");
        }
        for (const auto& device : nvram->items()) {
            if (device.key() != "4" && device.key() != "5") {
                stateError("nvram." + device.key(), "is not an I2C id (4 or 5)");
            }
        }
        for (std::uint8_t id : {4, 5}) {
            const std::string key = std::to_string(id);
            if (nvram->contains(key)) {
                m.nvram[id] = hexField(*nvram, key.c_str(), "nvram.", kNvramBytes);
            }
        }
    }
}

void readDriveFirmware(const json& entry, const std::string& path, PhysicalDrive& d) {
    d.carrierVersion = static_cast<std::uint32_t>(unsignedField(entry, "carrierVersion", path, 0, 0, 255));
    d.flashMilliseconds = unsignedField(entry, "flashMilliseconds", path, 3000, 0, kLongestActivation);
    d.deferredUpdate = hexField(entry, "deferredUpdate", path, kDeferredRecord);
}

StateChange moduleFirmwareWrite(const Model& m, const json& state, const BmicCommand& bmic,
                                const ScsiRequest& request) {
    StateChange unchanged;
    const std::size_t length = writtenLength(bmic, request);
    if (bmic.command == 0x46) {
        const std::uint8_t id = static_cast<std::uint8_t>(bmic.block >> 24);
        if ((bmic.block & 0x00FFFFFFu) != 0x00010000u || !nvramPresent(m, id) || length == 0 || length > kNvramBytes) {
            unchanged.result = invalidFieldInCdb();
            return unchanged;
        }
        const auto held = m.nvram.find(id);
        Bytes bytes = held != m.nvram.end() ? held->second : Bytes(kNvramBytes, 0);
        std::copy(request.data, request.data + length, bytes.begin());
        StateChange written = changed(state, [&](json& next) {
            next["nvram"][std::to_string(id)] = toHex(bytes.data(), bytes.size());
        });
        written.result.transferred = length;
        return written;
    }
    // 0x6C: the cache module, or the carrier of one drive.
    const std::uint32_t target = (bmic.block >> 16) & 0xFF;
    if (length == 0 || (bmic.block & 0xFFFF) != 0 || target > 1 || (target == 0 && (bmic.block >> 24) != 0) ||
        length > (target == 0 ? kCacheModuleImage : kCarrierImage)) {
        unchanged.result = invalidFieldInCdb();
        return unchanged;
    }
    if (target == 0) {
        StateChange flashed = cacheModuleImage(m, state, request.data, length);
        flashed.result.transferred = flashed.result.scsiStatus == ScsiStatusGood ? length : 0;
        return flashed;
    }
    const PhysicalDrive* d = m.drive(addressedDriveNumber(bmic));
    if (d == nullptr) {
        unchanged.result = invalidFieldInCdb();
        return unchanged;
    }
    StateChange flashed = carrierImage(m, state, *d, request.data, length);
    flashed.result.transferred = flashed.result.scsiStatus == ScsiStatusGood ? length : 0;
    return flashed;
}

bool moduleFirmwareRead(const Model& m, const BmicCommand& bmic, const ScsiRequest& request, ScsiResult& result) {
    if (bmic.command == 0x46) {
        const std::uint8_t id = static_cast<std::uint8_t>(bmic.block >> 24);
        if ((bmic.block & 0x00FFFFFFu) != 0 || !nvramPresent(m, id)) {
            result = invalidFieldInCdb();
            return true;
        }
        const auto held = m.nvram.find(id);
        result = answer(request, held != m.nvram.end() ? held->second : Bytes(kNvramBytes, 0), bmic.asked);
        return true;
    }
    if (bmic.command == 0x27) {
        const PhysicalDrive* d = (bmic.block & 0x00FFFFFFu) == 0 ? m.drive(addressedDriveNumber(bmic)) : nullptr;
        result = d == nullptr ? invalidFieldInCdb() : answer(request, d->deferredUpdate, bmic.asked);
        return true;
    }
    return false;
}

bool driveFirmwareCommand(const Model& m, const json& state, const PhysicalDrive& d, const ScsiRequest& request,
                          StateChange& change) {
    const std::uint8_t* cdb = request.cdb;
    const std::string key = ramKey(m, d);
    {
        std::lock_guard<std::mutex> hold(ramLock());
        const auto found = ramOf().find(key);
        if (found != ramOf().end() && found->second.readyAt > controllerClock()) {
            change.result = checkCondition(0x02, 0x04, 0x01);  // becoming ready: activating its firmware
            return true;
        }
    }
    std::size_t offset = 0;
    std::size_t length = 0;
    if (cdb[0] == 0x3B && request.cdbLength >= 10 && (cdb[1] & 0x1F) == 0x07) {
        offset = bigEndian(cdb + 3, 3);
        length = bigEndian(cdb + 6, 3);
    } else if (cdb[0] == 0x85 && request.cdbLength >= 16 && cdb[14] == 0x92 && d.type == DriveType::Sata) {
        if (cdb[4] != 0x03) {
            change.result = invalidFieldInCdb();
            return true;
        }
        length = 512u * (cdb[6] | (cdb[8] << 8));
        offset = 512u * (cdb[10] | (cdb[12] << 8));
    } else {
        return false;
    }
    if (request.direction != DataDirection::ToDevice || request.data == nullptr || length == 0 ||
        length > request.dataLength) {
        change.result = invalidFieldInCdb();
        return true;
    }
    std::lock_guard<std::mutex> hold(ramLock());
    DriveRam& ram = ramOf()[key];
    if (offset == 0) {
        ram.collected.clear();
    }
    if (offset != ram.collected.size() || offset + length > kLongestDriveImage) {
        ram.collected.clear();
        change.result = invalidFieldInCdb();
        return true;
    }
    ram.collected.insert(ram.collected.end(), request.data, request.data + length);
    // The image's header tells its length: a piece that completes it, or
    // passes it, ends the download.
    FirmwareVerdict verdict = FirmwareVerdict::Accepted;
    FirmwareImageInfo info;
    const Bytes& image = ram.collected;
    if (image.size() >= kFirmwareHeaderSize) {
        const std::uint32_t declared = static_cast<std::uint32_t>(readLE(image, 12, 4));
        if (image.size() < declared && std::string(image.begin(), image.begin() + 8) == "ZXFWIMG1") {
            change.result.transferred = length;
            return true;
        }
        verdict = checkFirmwareImage(image.data(), image.size(), FirmwareKind::PhysicalDrive, d.model, &info);
    } else {
        change.result.transferred = length;
        return true;
    }
    ram.collected.clear();
    ram.collected.shrink_to_fit();
    if (verdict != FirmwareVerdict::Accepted) {
        change.result = refusedImage(verdict);
        return true;
    }
    change = changed(state, [&](json& next) { next["physicalDrives"][d.position]["firmware"] = info.version; });
    if (change.model != nullptr) {
        ram.readyAt = controllerClock() + d.flashMilliseconds;
        change.result.transferred = length;
    }
    return true;
}

}  // namespace Kestrel

}  // namespace Emulator
