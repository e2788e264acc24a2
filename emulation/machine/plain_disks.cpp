/*
 * Presents the disks of the plain adapters as entries of the device tree and answers the
 * pass-through requests sent to them. The machine JSON is read anew on every call and nothing is
 * kept in between, so an answer follows the JSON as it stands. A disk is known by its position
 * over all adapters in file order; the tree and the request path must count alike, or a device
 * path would reach another disk. A request is copied out, answered by control code and disk kind,
 * and written back in place. The answer builders lean on the limits that validatePlainAdapters
 * enforces, so validation belongs first.
 */
#include "emulation/machine/plain_disks.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>

#include "emulation/machine/device_errors.h"
#include "emulation/machine/json_fields.h"
#include "emulation/machine/machine.h"
#include "emulation/win32/pass_through.h"

namespace Emulator {

namespace {

using nlohmann::json;

// The controllers' adapters are numbered from 1 in diskStackDevices, so generated plain numbers
// stay clear of them up to 99 controllers.
constexpr std::uint32_t kFirstPlainInstance = 100;

// Null covers both a missing key and a value that is not an array, so callers need one test. The
// pointer leads into `machine` and holds only while that is unchanged.
const json* plainAdapters(const json& machine) {
    const auto found = machine.find("plainAdapters");
    return found != machine.end() && found->is_array() ? &*found : nullptr;
}

// The disk entries of all adapters in file order.
std::vector<const json*> plainDisks(const json& machine) {
    // The position in this list is the N of the device path. The entries are pointers into
    // `machine`, not copies, so the list must not outlive it.
    std::vector<const json*> disks;
    if (const json* adapters = plainAdapters(machine)) {
        for (const json& adapter : *adapters) {
            const auto list = adapter.find("disks");
            if (list != adapter.end() && list->is_array()) {
                for (const json& disk : *list) {
                    disks.push_back(&disk);
                }
            }
        }
    }
    return disks;
}

// A number given in the file is used as it is and does not advance the counter: entries with none,
// 7 and none get 100, 7 and 101.
std::uint32_t instanceOf(const json& entry, std::uint32_t& next) {
    const auto found = entry.find("instance");
    if (found != entry.end() && found->is_number_unsigned()) {
        return found->get<std::uint32_t>();
    }
    return next++;
}

// Sets the error alone; the other members keep their defaults, while the successful paths set `ok`
// and `returned` themselves.
ControlAnswer failed(std::uint32_t error) {
    ControlAnswer answer;
    answer.error = error;
    return answer;
}

// Reads 64 bits, which a block count needs. A negative, fractional or text value counts as absent
// and gives the fallback.
std::uint64_t fieldWide(const json& object, const char* name, std::uint64_t fallback) {
    const auto found = object.find(name);
    return found != object.end() && found->is_number_unsigned() ? found->get<std::uint64_t>() : fallback;
}

// The disk's 8-byte world-wide name ("wwid", 16 hexadecimal digits); zeros when absent.
std::array<std::uint8_t, 8> worldWideId(const json& disk) {
    std::array<std::uint8_t, 8> bytes{};
    const std::string hex = fieldText(disk, "wwid");
    // Takes the digits in pairs, so "5000C5" gives 50 00 C5 and five zero bytes, and an odd last
    // digit is ignored. std::stoul throws on a pair that starts with no hexadecimal digit;
    // validation has refused such text before.
    for (std::size_t i = 0; i < bytes.size() && 2 * i + 1 < hex.size(); ++i) {
        bytes[i] = static_cast<std::uint8_t>(std::stoul(hex.substr(2 * i, 2), nullptr, 16));
    }
    return bytes;
}

// An ATA text field: two characters a word, the first in the high byte.
void ataText(std::uint8_t* data, std::size_t at, std::size_t width, const std::string& text) {
    // The width must be even, since the loop writes two bytes a turn. Short text is padded with
    // spaces and long text is cut: "ABC" in a width of 4 is stored as B, A, space, C.
    for (std::size_t i = 0; i < width; i += 2) {
        const char first = i < text.size() ? text[i] : ' ';
        const char second = i + 1 < text.size() ? text[i + 1] : ' ';
        data[at + i] = static_cast<std::uint8_t>(second);
        data[at + i + 1] = static_cast<std::uint8_t>(first);
    }
}

// IDENTIFY DEVICE data: model text in words 27 to 46, byte-swapped; the
// disk's serial number (words 10-19), firmware (23-26), sector count (words
// 100-103), world-wide name (108-111) and rotation rate (217) when it has them.
void identifyData(const json& disk, std::uint8_t* data, std::uint32_t length) {
    std::memset(data, 0, length);
    // The model field ends at byte 94 (54 + 40), so a shorter buffer can't hold it and gets zeros
    // only.
    if (length < 94) {
        return;
    }
    const std::string model = disk.contains("model") ? fieldText(disk, "model") : "ZRN EMULATED ATA DISK";
    ataText(data, 54, 40, model);
    // The remaining fields are written only into a whole 512-byte sector; the last of them ends at
    // byte 436, and a buffer between 94 and 511 bytes carries the model alone.
    if (length < 512) {
        return;
    }
    if (disk.contains("serialNumber")) {
        ataText(data, 20, 20, fieldText(disk, "serialNumber"));
    }
    if (disk.contains("firmware")) {
        ataText(data, 46, 8, fieldText(disk, "firmware"));
    }
    const std::uint64_t sectors = fieldWide(disk, "blocks", 0);
    // Word 100 is byte 200. The plain copy gives the low word first, as the data format wants,
    // because the host is little-endian.
    std::memcpy(data + 200, &sectors, sizeof sectors);
    const std::array<std::uint8_t, 8> wwn = worldWideId(disk);
    // The name is kept high byte first, but ATA words are stored low byte first, so the bytes swap
    // in pairs: a name that begins 50 00 is stored as 00 50 and read as word 0x5000.
    for (std::size_t i = 0; i < wwn.size(); i += 2) {
        data[216 + i] = wwn[i + 1];
        data[216 + i + 1] = wwn[i];
    }
    putLittle16(data + 434, fieldNumber(disk, "rotationRate", 0));
}

// SCSI fields are big-endian: 4096 in a width of 4 becomes 00 00 10 00. Bits above the width are
// dropped, so the caller has to limit the value.
void putBig(std::uint8_t* at, unsigned width, std::uint64_t value) {
    for (unsigned i = 0; i < width; ++i) {
        at[i] = static_cast<std::uint8_t>(value >> (8 * (width - 1 - i)));
    }
}

// The answers a SAS disk gives from its own fields ("model", "firmware",
// "serialNumber", "wwid", "rotationRate", "blocks", "blockSize", "deviceType");
// false for a command these do not change.
bool describedScsiAnswer(const json& disk, const std::uint8_t* cdb, std::uint8_t* data, std::uint32_t length) {
    // Each branch builds its whole answer here, and the end of the function cuts it to the
    // caller's length. On false the caller's buffer has not been touched, so the fallback can fill
    // it.
    std::vector<std::uint8_t> bytes;
    // The rotation rate is shown in one place only: "mode" removes page 0xB1 from the page list
    // and from the answers and turns on mode page 4 instead.
    const bool rotationInModePage = fieldText(disk, "rotationPage") == "mode";
    // Bit 0 of the second byte asks for a vital product data page; when it is clear this is the
    // standard INQUIRY, which is answered here even for a disk without any of the fields.
    if (cdb[0] == 0x12 && (cdb[1] & 1) == 0) {
        bytes.assign(36, 0);
        bytes[0] = static_cast<std::uint8_t>(fieldNumber(disk, "deviceType", 0));
        // The additional length counts what follows byte 4: 36 - 5 = 31.
        bytes[4] = 31;
        std::memcpy(bytes.data() + 8, "ZRN     ", 8);
        const std::string model = disk.contains("model") ? fieldText(disk, "model") : "EMULATED DISK";
        const std::string firmware = disk.contains("firmware") ? fieldText(disk, "firmware") : "0001";
        for (std::size_t i = 0; i < 16; ++i) bytes[16 + i] = static_cast<std::uint8_t>(i < model.size() ? model[i] : ' ');
        for (std::size_t i = 0; i < 4; ++i) bytes[32 + i] = static_cast<std::uint8_t>(i < firmware.size() ? firmware[i] : ' ');
    } else if (cdb[0] == 0x12 && cdb[2] == 0x00) {
        // The fourth byte is a place for the list length, set once the pages are known. With a
        // serial number and a rotation rate on page 0xB1 the pages are 00, 80, 83, 86 and B1: 9
        // bytes in all, length 5.
        bytes = {0x00, 0x00, 0x00, 0, 0x00};
        if (disk.contains("serialNumber")) bytes.push_back(0x80);
        bytes.push_back(0x83);
        bytes.push_back(0x86);
        if (disk.contains("rotationRate") && !rotationInModePage) bytes.push_back(0xB1);
        bytes[3] = static_cast<std::uint8_t>(bytes.size() - 4);
    } else if (cdb[0] == 0x12 && cdb[2] == 0x80 && disk.contains("serialNumber")) {
        const std::string serial = fieldText(disk, "serialNumber");
        // The page length is written as one byte, which is why validation stops a SAS serial
        // number at 255 characters.
        bytes = {0x00, 0x80, 0x00, static_cast<std::uint8_t>(serial.size())};
        bytes.insert(bytes.end(), serial.begin(), serial.end());
    } else if (cdb[0] == 0x12 && cdb[2] == 0x83 && disk.contains("wwid")) {
        // A name descriptor of the target port first, then the disk's NAA name.
        const std::array<std::uint8_t, 8> wwid = worldWideId(disk);
        const std::size_t naa = fieldNumber(disk, "naaLength", 8);
        // The first descriptor has a header of 4 bytes and an 8-byte name, and ends 16 bytes into
        // the page. The second follows with a length taken from "naaLength".
        bytes = {0x00, 0x83, 0x00, 0x00, 0x01, 0x93, 0x00, 0x08};
        bytes.insert(bytes.end(), wwid.begin(), wwid.end());
        // Flips the lowest bit so that the port's name differs from the disk's own: a disk name
        // that ends in 10 gives a port name that ends in 11.
        bytes.back() ^= 0x01;
        bytes.insert(bytes.end(), {0x01, 0x03, 0x00, static_cast<std::uint8_t>(naa)});
        // A length below 8 cuts the name and one above 8 fills it up with zeros.
        for (std::size_t i = 0; i < naa; ++i) bytes.push_back(i < wwid.size() ? wwid[i] : 0);
        // Padding the descriptor list to the 28 bytes a reader asks for at least.
        while (bytes.size() < 32) bytes.insert(bytes.end(), {0x02, 0x00, 0x00, 0x00});
        // Set last because padding and name length change the size. With the usual 8 bytes the
        // page has 28 bytes, one filler makes it 32 and the length is 28; with 16 bytes it has 36,
        // needs no filler and the length is 32.
        bytes[3] = static_cast<std::uint8_t>(bytes.size() - 4);
    } else if (cdb[0] == 0x12 && cdb[2] == 0xB1 && disk.contains("rotationRate") && !rotationInModePage) {
        // A fixed page of 64 bytes: 0x3C is the 60 bytes after the 4-byte header, and the rate
        // stands in the first two of them.
        bytes.assign(64, 0);
        bytes[1] = 0xB1;
        bytes[3] = 0x3C;
        putBig(bytes.data() + 4, 2, fieldNumber(disk, "rotationRate", 0));
    } else if (cdb[0] == 0x5A && (cdb[2] & 0x3F) == 0x04 && disk.contains("rotationRate") && rotationInModePage) {
        // An 8-byte header, then a page of 24 bytes. The mode data length leaves out its own two
        // bytes (32 - 2 = 30), and the page length its first two (24 - 2 = 22, 0x16). The rate
        // stands at byte 20 of the page, 28 of the answer.
        bytes.assign(32, 0);
        bytes[1] = 30;
        bytes[8] = 0x04;
        bytes[9] = 0x16;
        putBig(bytes.data() + 28, 2, fieldNumber(disk, "rotationRate", 0));
    } else if ((cdb[0] == 0x25 || (cdb[0] == 0x9E && (cdb[1] & 0x1F) == 0x10)) && disk.contains("blocks")) {
        const std::uint64_t blocks = fieldWide(disk, "blocks", 0);
        const std::uint32_t blockSize = fieldNumber(disk, "blockSize", 512);
        // READ CAPACITY reports the last block address and not the count: 1000 blocks give 999.
        // The test for zero keeps an empty disk from wrapping round to the highest number.
        const std::uint64_t last = blocks == 0 ? 0 : blocks - 1;
        if (cdb[0] == 0x25) {
            bytes.assign(8, 0);
            // The short form has 32 bits for the address. A larger one is answered with
            // 0xFFFFFFFF, which tells the reader to use the 16-byte command, where the full
            // address is given.
            putBig(bytes.data(), 4, last > 0xFFFFFFFEu ? 0xFFFFFFFFu : last);
            putBig(bytes.data() + 4, 4, blockSize);
        } else {
            bytes.assign(32, 0);
            putBig(bytes.data(), 8, last);
            putBig(bytes.data() + 8, 4, blockSize);
        }
    } else {
        return false;
    }
    // Clears the whole buffer before copying, so a long request ends in zeros and a short one gets
    // the beginning. Without a data buffer the command still counts as answered.
    if (data != nullptr) {
        std::memset(data, 0, length);
        std::memcpy(data, bytes.data(), std::min<std::size_t>(bytes.size(), length));
    }
    return true;
}

// The SCSI answer of a SAS disk to one command block.
bool scsiAnswer(const std::uint8_t* cdb, std::uint8_t* data, std::uint32_t length, bool listsExtendedPage) {
    if (data != nullptr) {
        std::memset(data, 0, length);
    }
    // The page list differs by caller: a true `listsExtendedPage` lists 0x83 and 0x86, a false one
    // lists 0x80. The fourth byte is the number of pages listed.
    if (cdb[0] == 0x12 && (cdb[1] & 1) != 0 && cdb[2] == 0x00) {
        const std::uint8_t sas[] = {0x00, 0x00, 0x00, 3, 0x00, 0x83, 0x86};
        const std::uint8_t plain[] = {0x00, 0x00, 0x00, 2, 0x00, 0x80};
        const std::uint8_t* page = listsExtendedPage ? sas : plain;
        const std::size_t size = listsExtendedPage ? sizeof(sas) : sizeof(plain);
        if (data != nullptr) {
            std::memcpy(data, page, std::min<std::size_t>(size, length));
        }
        return true;
    }
    if (cdb[0] == 0x12) {
        // The three texts fill bytes 8 to 35, so a buffer below 36 bytes stays zeroed.
        if (data != nullptr && length >= 36) {
            data[4] = 31;
            std::memcpy(data + 8, "ZRN     EMULATED DISK   0001", 28);
        }
        return true;
    }
    // Commands other than INQUIRY succeed with a zeroed buffer and are not refused.
    return true;
}

}  // namespace

// Builds the list parent first: an adapter is added before its disks, and a disk refers to it by
// instance number.
std::vector<InstalledDevice> diskStackDevices(const json& machine) {
    std::vector<InstalledDevice> devices = scsiAdapterDevices(machine);
    for (std::size_t i = 0; i < devices.size(); ++i) {
        devices[i].instance = static_cast<std::uint32_t>(i + 1);
    }
    const json* adapters = plainAdapters(machine);
    if (adapters == nullptr) {
        return devices;
    }
    // One counter serves adapters and disks together: without numbers in the file, an adapter with
    // two disks takes 100, 101 and 102, and the next adapter 103.
    std::uint32_t next = kFirstPlainInstance;
    // Runs on across adapters and counts entries of every kind, "none" included, just as
    // plainDisks does. Skipping one here would shift the later device paths.
    std::uint32_t diskIndex = 0;
    for (const json& adapter : *adapters) {
        InstalledDevice device;
        device.setupClass = fieldText(adapter, "class");
        device.description = fieldText(adapter, "description");
        device.friendlyName = fieldText(adapter, "friendlyName");
        device.manufacturer = fieldText(adapter, "manufacturer");
        device.hardwareId = fieldText(adapter, "hardwareId");
        device.locationInformation = fieldText(adapter, "location");
        device.instance = instanceOf(adapter, next);
        devices.push_back(device);
        const std::uint32_t parent = device.instance;
        const auto list = adapter.find("disks");
        if (list == adapter.end() || !list->is_array()) {
            continue;
        }
        for (const json& entry : *list) {
            InstalledDevice disk;
            disk.setupClass = "DiskDrive";
            disk.description = fieldText(entry, "description");
            disk.friendlyName = fieldText(entry, "friendlyName");
            disk.locationInformation = fieldText(entry, "location");
            disk.manufacturer = "(Standard disk drives)";
            disk.hardwareId = "SCSI\\DiskZRN_____EMULATED_DISK___";
            disk.physicalDeviceObjectName = "\\Device\\PlainDisk" + std::to_string(diskIndex);
            disk.diskInterfaces.push_back(plainDiskPath(diskIndex));
            disk.instance = instanceOf(entry, next);
            disk.parentInstance = parent;
            devices.push_back(disk);
            ++diskIndex;
        }
    }
    return devices;
}

std::string plainDiskPath(std::uint32_t index) {
    return "\\\\.\\PlainDisk" + std::to_string(index);
}

bool plainDiskPresent(const json& machine, std::uint32_t index) {
    return index < plainDisks(machine).size();
}

// Fails the call itself only for a missing disk, a bad buffer, an unfit kind or an unknown control
// code. A command that the disk turns down ends with `ok` set, and its failure is in the status or
// sense bytes.
ControlAnswer plainDiskControl(const json& machine, std::uint32_t index, std::uint32_t controlCode, void* buffer,
                               std::uint32_t inLength, std::uint32_t outLength) {
    const std::vector<const json*> disks = plainDisks(machine);
    if (index >= disks.size()) {
        return failed(kErrorDeviceNotConnected);
    }
    const json& disk = *disks[index];
    const std::string kind = fieldText(disk, "kind");
    const bool aborts = disk.value("identifyAborts", false);

    if (controlCode == IOCTL_ATA_PASS_THROUGH_DIRECT) {
        // The record goes in and comes back in the same buffer, so both lengths must cover it.
        if (buffer == nullptr || inLength < sizeof(ATA_PASS_THROUGH_DIRECT) ||
            outLength < sizeof(ATA_PASS_THROUGH_DIRECT)) {
            return failed(kErrorInvalidParameter);
        }
        if (kind != "sata") {
            return failed(kErrorNotSupported);
        }
        ATA_PASS_THROUGH_DIRECT record;
        // Works on a copy, which asks no alignment of the caller's buffer; changes reach the
        // caller only through the copy back at the end.
        std::memcpy(&record, buffer, sizeof(record));
        // Byte 6 of the task file is the command on the way in and the status on the way out; byte
        // 0 is the error on the way out.
        const std::uint8_t command = record.CurrentTaskFile[6];
        std::uint8_t* data = static_cast<std::uint8_t*>(record.DataBuffer);
        std::uint8_t status = 0x50;
        std::uint8_t error = 0;
        // 0x50 means ready without error, 0x51 adds the error bit, and error 0x04 says the command
        // was aborted. Commands other than 0xEC end with 0x50 and leave the data buffer as it was.
        if (command == 0xEC && aborts) {
            status = 0x51;
            error = 0x04;
        } else if (command == 0xEC && data != nullptr && (record.AtaFlags & ATA_FLAGS_DATA_IN) != 0) {
            identifyData(disk, data, record.DataTransferLength);
        }
        std::memset(record.CurrentTaskFile, 0, 8);
        record.CurrentTaskFile[0] = error;
        record.CurrentTaskFile[6] = status;
        std::memcpy(buffer, &record, sizeof(record));
        ControlAnswer answer;
        answer.ok = true;
        answer.returned = sizeof(record);
        return answer;
    }

    if (controlCode == IOCTL_SCSI_PASS_THROUGH_DIRECT) {
        if (buffer == nullptr || inLength < sizeof(SCSI_PASS_THROUGH_DIRECT) ||
            outLength < sizeof(SCSI_PASS_THROUGH_DIRECT)) {
            return failed(kErrorInvalidParameter);
        }
        // A "sata" disk is let through as well, for its translated INQUIRY; "none" ends here.
        if (kind != "sas" && kind != "sat" && kind != "sata") {
            return failed(kErrorNotSupported);
        }
        SCSI_PASS_THROUGH_DIRECT record;
        std::memcpy(&record, buffer, sizeof(record));
        // Sense data must begin behind the record and end inside the output. The sum is taken in
        // 64 bits: offset 0xFFFFFFF0 with length 32 would wrap to 16 in 32 bits and pass. With
        // length 0 the offset is not checked, and nothing is written there.
        if (record.SenseInfoLength > 0 &&
            (record.SenseInfoOffset < sizeof(record) ||
             static_cast<std::uint64_t>(record.SenseInfoOffset) + record.SenseInfoLength > outLength)) {
            return failed(kErrorInvalidParameter);
        }
        std::uint8_t* sense = static_cast<std::uint8_t*>(buffer) + record.SenseInfoOffset;
        std::uint8_t* data = static_cast<std::uint8_t*>(record.DataBuffer);
        // Without a data buffer the length is forced to 0, whatever the record claims.
        const std::uint32_t length = data != nullptr ? record.DataTransferLength : 0;
        record.ScsiStatus = 0;
        if (record.SenseInfoLength > 0) {
            std::memset(sense, 0, record.SenseInfoLength);
        }
        if (record.Cdb[0] == 0x85) {
            // ATA PASS-THROUGH (16): only a translating disk answers it.
            if (kind != "sat") {
                // Status 2 is CHECK CONDITION. The fixed sense is 14 bytes long (8 + 6), so a
                // smaller sense buffer gets the status alone.
                record.ScsiStatus = 2;
                if (record.SenseInfoLength >= 14) {
                    sense[0] = 0x70;
                    sense[2] = 0x05;  // illegal request
                    sense[7] = 6;
                    sense[12] = 0x20;  // invalid command operation code
                }
            } else {
                const std::uint8_t command = record.Cdb[14];
                std::uint8_t status = 0x50;
                std::uint8_t error = 0;
                // An aborted command still ends with SCSI status 0; the failure shows only in the
                // error and status bytes of the descriptor.
                if (command == 0xEC && aborts) {
                    status = 0x51;
                    error = 0x04;
                } else if (command == 0xEC && data != nullptr && record.DataIn == SCSI_IOCTL_DATA_IN) {
                    identifyData(disk, data, length);
                }
                // Descriptor sense carrying the ATA status return descriptor.
                if (record.SenseInfoLength >= 22) {
                    sense[0] = 0x72;
                    sense[7] = 14;
                    sense[8] = 0x09;
                    sense[9] = 0x0C;
                    sense[11] = error;
                    sense[21] = status;
                }
            }
        } else if (kind == "sas") {
            // The disk's own fields come first; the common answer is asked only when they don't
            // cover the command.
            if (!describedScsiAnswer(disk, record.Cdb, data, length)) {
                scsiAnswer(record.Cdb, data, length, true);
            }
        } else {
            // A SATA disk's SCSI face: the translation layer answers INQUIRY.
            scsiAnswer(record.Cdb, data, length, false);
        }
        // Sense data was written straight into the buffer behind the record, so this copy can't
        // overwrite it.
        std::memcpy(buffer, &record, sizeof(record));
        ControlAnswer answer;
        answer.ok = true;
        // Reports the whole output and not only the record, because the sense data lies behind it.
        answer.returned = outLength;
        return answer;
    }
    return failed(kErrorInvalidFunction);
}

namespace {

void checkDescribedDisk(const json& disk, const std::string& path,
                        const std::function<void(const std::string&, const std::string&)>& bad) {
    // Kinds other than "sas" get the ATA limits, "none" included: a model of 20 characters passes
    // for a "sata" disk but is refused for a "sas" one, whose INQUIRY field holds 16.
    const bool ata = disk.contains("kind") && disk["kind"].is_string() && disk["kind"].get<std::string>() != "sas";
    const std::vector<std::pair<const char*, std::size_t>> texts = {
        {"model", ata ? 40 : 16}, {"firmware", ata ? 8 : 4}, {"serialNumber", ata ? 20 : 255}, {"rotationPage", 4}};
    for (const auto& [name, longest] : texts) {
        if (disk.contains(name) && (!disk[name].is_string() || disk[name].get<std::string>().size() > longest)) {
            bad(path + "." + name, "must be a string of at most " + std::to_string(longest) + " characters");
        }
    }
    if (disk.contains("rotationPage") && fieldText(disk, "rotationPage") != "b1" && fieldText(disk, "rotationPage") != "mode") {
        bad(path + ".rotationPage", "must be \"b1\" or \"mode\"");
    }
    if (disk.contains("wwid")) {
        // A value that is not a string becomes empty text and fails the length test, so one
        // message covers both mistakes.
        const std::string hex = disk["wwid"].is_string() ? disk["wwid"].get<std::string>() : "";
        if (hex.size() != 16 || hex.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
            bad(path + ".wwid", "must be 16 hexadecimal digits");
        }
    }
    // The limits follow the fields the numbers go into: two bytes for the rate, five bits for the
    // device type. The highest block count is 2^52 - 1, so that even with blocks of 4096 bytes the
    // disk's size in bytes fits 64 bits.
    const std::vector<std::pair<const char*, std::uint64_t>> numbers = {
        {"rotationRate", 0xFFFF}, {"deviceType", 31}, {"naaLength", 16}, {"blocks", ~0ull >> 12}, {"blockSize", 4096}};
    for (const auto& [name, highest] : numbers) {
        if (disk.contains(name) && (!disk[name].is_number_unsigned() || disk[name].get<std::uint64_t>() > highest)) {
            bad(path + "." + name, "must be a whole number from 0 to " + std::to_string(highest));
        }
    }
    if (disk.contains("blockSize") && disk["blockSize"].is_number_unsigned() &&
        disk["blockSize"].get<std::uint64_t>() != 512 && disk["blockSize"].get<std::uint64_t>() != 4096) {
        bad(path + ".blockSize", "must be 512 or 4096");
    }
}

}  // namespace

// A machine without the key is valid and has no plain disks. Problems are reported through `bad`
// with the path of the field, such as plainAdapters[0].disks[1].kind.
void validatePlainAdapters(const json& machine, const std::string& file) {
    const auto found = machine.find("plainAdapters");
    if (found == machine.end()) {
        return;
    }
    auto bad = [&](const std::string& field, const std::string& what) {
        throwFieldError(file, field, what);
    };
    if (!found->is_array()) {
        bad("plainAdapters", "must be an array");
    }
    auto checkEntry = [&](const json& entry, const std::string& path, const std::vector<const char*>& texts) {
        if (!entry.is_object()) {
            bad(path, "must be an object");
        }
        for (const char* name : texts) {
            if (entry.contains(name) && !entry[name].is_string()) {
                bad(path + "." + name, "must be a string");
            }
        }
        // instanceOf narrows the number to 32 bits, where 4294967296 would turn into 0; the upper
        // limit keeps the number in the file and the one in the tree equal.
        if (entry.contains("instance") &&
            (!entry["instance"].is_number_unsigned() || entry["instance"].get<std::uint64_t>() == 0 ||
             entry["instance"].get<std::uint64_t>() > 0xFFFFFFFFu)) {
            bad(path + ".instance", "must be a whole number from 1 to 4294967295");
        }
    };
    for (std::size_t i = 0; i < found->size(); ++i) {
        const json& adapter = (*found)[i];
        const std::string path = "plainAdapters[" + std::to_string(i) + "]";
        checkEntry(adapter, path, {"class", "description", "friendlyName", "manufacturer", "hardwareId", "location"});
        if (!adapter.contains("disks")) {
            continue;
        }
        if (!adapter["disks"].is_array()) {
            bad(path + ".disks", "must be an array");
        }
        for (std::size_t d = 0; d < adapter["disks"].size(); ++d) {
            const json& disk = adapter["disks"][d];
            const std::string diskPath = path + ".disks[" + std::to_string(d) + "]";
            checkEntry(disk, diskPath, {"kind", "description", "friendlyName", "location"});
            // The conversion counts on checkEntry having refused a kind that is not text. A
            // missing kind becomes empty and fails the next test, so the field is required.
            const std::string kind = disk.contains("kind") ? disk["kind"].get<std::string>() : "";
            if (kind != "sas" && kind != "sata" && kind != "sat" && kind != "none") {
                bad(diskPath + ".kind", "must be \"sas\", \"sata\", \"sat\" or \"none\"");
            }
            // plainDiskControl reads this as a bool, and the JSON library throws there on another
            // type.
            if (disk.contains("identifyAborts") && !disk["identifyAborts"].is_boolean()) {
                bad(diskPath + ".identifyAborts", "must be true or false");
            }
            checkDescribedDisk(disk, diskPath, bad);
        }
    }
}

}  // namespace Emulator
