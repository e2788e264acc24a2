// The drives behind the controller, addressed by their CISS physical LUN:
// inquiry, capacity, mode and log pages, ATA pass-through and downloads.

#include "emulation/machine/kestrel/controller_internal.h"

namespace Emulator {

namespace Kestrel {

// Turns bytes 6 and 7 of the address into a drive number; a zero in byte 7 names no drive. On a
// SAS controller byte 7 less one is the high byte: 5 and 2 give 5 + 256 = 261. Otherwise a byte 7
// of 1 takes byte 6 as it is, and values 2 to 8 count in steps of 16: 2 and 3 give 2 + 32 = 34.
// `number` is not set when the result is false.
bool unitDriveNumber(const Model& m, const std::array<std::uint8_t, 8>& lun, std::uint16_t& number) {
    if (lun[7] == 0) {
        return false;
    }
    if (m.sas) {
        number = static_cast<std::uint16_t>(lun[6] | ((lun[7] - 1) << 8));
        return true;
    }
    if (lun[7] == 1) {
        number = lun[6];
        return true;
    }
    if (lun[6] > 15 || lun[7] > 8) {
        return false;
    }
    number = static_cast<std::uint16_t>(lun[6] + 16 * (lun[7] - 1));
    return true;
}

// The CISS physical address: byte 3 0xC0, the drive number in bytes 6 and 7.
const PhysicalDrive* addressedDrive(const Model& m, const std::array<std::uint8_t, 8>& lun) {
    std::uint16_t number = 0;
    // The other bytes must be zero, so an address of another form gives nullptr and is not taken
    // for a drive.
    if (lun[3] != 0xC0 || lun[0] != 0 || lun[1] != 0 || lun[2] != 0 || lun[4] != 0 || lun[5] != 0 ||
        !unitDriveNumber(m, lun, number)) {
        return nullptr;
    }
    return m.drive(number);
}

namespace {

// Fits text to a fixed SCSI field: longer text is cut, shorter text is padded with spaces, and no
// terminator is written.
void putText(Bytes& bytes, std::size_t at, std::size_t width, const std::string& text) {
    for (std::size_t i = 0; i < width; ++i) bytes.at(at + i) = i < text.size() ? static_cast<std::uint8_t>(text[i]) : ' ';
}

Bytes driveInquiry(const PhysicalDrive& d) {
    Bytes bytes(36, 0);
    bytes[0] = d.type == DriveType::Tape ? 0x01 : 0x00;
    bytes[1] = d.type == DriveType::Tape ? 0x80 : 0x00;  // tapes are removable media
    bytes[2] = 0x06;
    bytes[3] = 0x02;
    // The additional length counts the bytes after this one: 36 - 5 = 31.
    bytes[4] = 31;
    putText(bytes, 8, 8, VendorId);
    putText(bytes, 16, 16, d.model);
    putText(bytes, 32, 4, d.firmware);
    return bytes;
}

// Page 0x83 of a drive: its world wide name, the port's SAS address and the
// drive number as a vendor-specific designator.
bool driveVitalPage(const PhysicalDrive& d, std::uint8_t page, Bytes& bytes) {
    bytes = {static_cast<std::uint8_t>(d.type == DriveType::Tape ? 0x01 : 0x00), page, 0, 0};
    if (page == 0x00) {
        // This list tells the host which pages it may ask for, so it has to match the branches
        // below.
        bytes.insert(bytes.end(), {0x00, 0x80, 0x83});
    } else if (page == 0x80) {
        bytes.insert(bytes.end(), d.serial.begin(), d.serial.end());
    } else if (page == 0x83) {
        const std::uint64_t name = worldWideName(d.serial, d.number);
        bytes.insert(bytes.end(), {0x01, 0x03, 0x00, 0x08});
        for (int i = 7; i >= 0; --i) bytes.push_back(static_cast<std::uint8_t>(name >> (8 * i)));
        bytes.insert(bytes.end(), {0x61, 0x93, 0x00, 0x08});  // SAS, target port, NAA
        // The port gets the drive's name plus one, so the two designators stay distinct while both
        // follow from the serial and the drive number.
        for (int i = 7; i >= 0; --i) bytes.push_back(static_cast<std::uint8_t>((name + 1) >> (8 * i)));
        bytes.insert(bytes.end(), {0x01, 0x00, 0x00, 0x04, 0, 0, static_cast<std::uint8_t>(d.number >> 8),
                                   static_cast<std::uint8_t>(d.number)});
    } else {
        return false;
    }
    // Filled in last, when the size is known, and without the 4 header bytes. Page 0x83 has
    // designators of 12, 12 and 8 bytes, so it reads 32. Only this one byte holds the length,
    // which limits a page to 255 bytes of content.
    bytes[3] = static_cast<std::uint8_t>(bytes.size() - 4);
    return true;
}

Bytes modePages(std::uint8_t page) {
    // Mode parameter header (10) without block descriptors, then the caching page.
    Bytes bytes(8, 0);
    if (page == 0x08 || page == 0x3F) {
        // The second byte is the page's length without its first two bytes: 0x12 is 18 of these
        // 20.
        const Bytes caching = {0x08, 0x12, 0x04, 0, 0xFF, 0xFF, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0};
        bytes.insert(bytes.end(), caching.begin(), caching.end());
    }
    // The length leaves out its own two bytes: 8 of header and 20 of caching page give 26.
    putBigEndian(bytes, 0, 2, bytes.size() - 2);
    return bytes;
}

// The wear log of an SSD (log page 0x36, ATA log 0xB6), big-endian.
Bytes wearLog(const PhysicalDrive& d) {
    Bytes bytes(512, 0);
    bytes[0] = 0x36;
    putBigEndian(bytes, 18, 2, d.powerOnHours);
    putBigEndian(bytes, 26, 2, d.enduranceUsed);
    putBigEndian(bytes, 28, 2, d.wearLogFull ? 0xFFFF : 0);
    return bytes;
}

bool logPage(const PhysicalDrive& d, std::uint8_t page, std::uint16_t parameter, Bytes& bytes) {
    if (page == 0x00) {
        // Byte 3 counts the page codes that follow, so it goes from 2 to 3 when an SSD adds its
        // wear page.
        bytes = {0x00, 0x00, 0x00, 0x02, 0x00, 0x2F};
        if (d.ssd) {
            bytes[3] = 0x03;
            bytes.push_back(0x36);
        }
    } else if (page == 0x2F && parameter == 4) {
        // Informational exceptions from parameter 4: the power-cycle count.
        bytes = {0x2F, 0x00, 0x00, 0x08, 0x00, 0x04, 0x03, 0x04, 0, 0, 0, 0};
        // The page length of 8 is a 4-byte parameter header and this 4-byte value. Parameter 4 has
        // to be tested before the general 0x2F branch, which answers for every other parameter.
        putBigEndian(bytes, 8, 4, d.powerCycles);
    } else if (page == 0x2F) {
        // One parameter: no exception, or the one of an SSD at its endurance limit.
        const bool wornOut = d.ssd && d.enduranceUsed >= 10000;
        bytes = {0x2F, 0x00, 0x00, 0x08, 0x00, 0x00, 0x03, 0x04, static_cast<std::uint8_t>(wornOut ? 0x5D : 0x00),
                 static_cast<std::uint8_t>(wornOut ? 0x73 : 0x00), 0x26, 0x00};
    } else if (page == 0x36 && d.ssd) {
        bytes = wearLog(d);
    } else {
        return false;
    }
    return true;
}

// A general-purpose log of a SATA drive; the directory lists the wear log of
// an SSD.
Bytes ataLog(const PhysicalDrive& d, std::uint8_t address, std::size_t blocks) {
    Bytes bytes(512u * blocks, 0);
    // A count of zero blocks gives an empty log, and the writes below would then have no buffer to
    // go into.
    if (bytes.empty()) {
        return bytes;
    }
    if (address == 0x00) {
        writeLE(bytes, 0, 2, 1);  // directory version
        if (d.ssd) {
            // The directory has a two-byte entry for each log at twice its address, so 0xB6 lands
            // at byte 364; the 1 is its length in blocks.
            writeLE(bytes, 2u * 0xB6, 2, 1);
        }
    } else if (address == 0xB6 && d.ssd) {
        // The wear log is exactly one block, so it fits any non-empty answer, and further blocks
        // stay zero. An address with no log here is answered with zeros too, not refused.
        const Bytes log = wearLog(d);
        std::copy(log.begin(), log.end(), bytes.begin());
    }
    return bytes;
}

// IDENTIFY DEVICE data; text fields with the two bytes of each word swapped,
// as the device sends them.
Bytes ataIdentify(const PhysicalDrive& d) {
    Bytes bytes(512, 0);
    auto text = [&bytes](std::size_t word, std::size_t words, const std::string& value) {
        for (std::size_t i = 0; i < 2 * words; ++i) {
            const std::uint8_t c = i < value.size() ? static_cast<std::uint8_t>(value[i]) : ' ';
            // i ^ 1 swaps each pair: for a serial starting "AB" in word 10, 'A' goes to byte 21
            // and 'B' to byte 20.
            bytes[2 * word + (i ^ 1)] = c;
        }
    };
    text(10, 10, d.serial);
    text(23, 4, d.firmware);
    text(27, 20, d.model);
    bytes[2 * 83 + 1] = 0x04;  // 48-bit addressing
    // The 48-bit block count starts at word 100, lowest byte first.
    for (int i = 0; i < 8; ++i) bytes[2 * 100 + i] = static_cast<std::uint8_t>(d.blocks >> (8 * i));
    const std::uint64_t name = worldWideName(d.serial, d.number);
    for (int w = 0; w < 4; ++w) {
        const std::uint16_t part = static_cast<std::uint16_t>(name >> (16 * (3 - w)));
        bytes[2 * (108 + w)] = static_cast<std::uint8_t>(part >> 8);  // swapped like the text
        bytes[2 * (108 + w) + 1] = static_cast<std::uint8_t>(part);
    }
    return bytes;
}

// Reports the whole data buffer as taken and keeps none of it, so a write or download accepted
// this way changes nothing about the drive.
ScsiResult accepted(const ScsiRequest& request) {
    ScsiResult result;
    result.transferred = request.data == nullptr ? 0 : request.dataLength;
    return result;
}

}  // namespace

// Answers one SCSI command for a drive from its model alone; the drive is const, so no command
// alters it. The cases mostly check in the same order: whether this drive type has the command,
// then the command's length and data direction, then its fields. An opcode the drive type lacks is
// refused as an invalid opcode, a bad field as an invalid field.
ScsiResult driveCommand(const PhysicalDrive& d, const ScsiRequest& request) {
    const std::uint8_t* cdb = request.cdb;
    const bool reading = request.direction == DataDirection::FromDevice;
    const bool writing = request.direction == DataDirection::ToDevice;
    const bool tape = d.type == DriveType::Tape;
    switch (cdb[0]) {
    case 0x00:  // TEST UNIT READY
        return ScsiResult{};
    case 0x12: {  // INQUIRY
        if (request.cdbLength < 6 || !reading) return invalidFieldInCdb();
        const std::size_t asked = bigEndian(cdb + 3, 2);
        // Without the vital-page bit the page byte has to be zero, since there is only one
        // standard inquiry.
        if ((cdb[1] & 0x01) == 0) {
            return cdb[2] != 0 ? invalidFieldInCdb() : answer(request, driveInquiry(d), asked);
        }
        Bytes page;
        return driveVitalPage(d, cdb[2], page) ? answer(request, page, asked) : invalidFieldInCdb();
    }
    case 0x25: {  // READ CAPACITY (10)
        if (tape) return invalidOpcode();
        if (request.cdbLength < 10 || !reading) return invalidFieldInCdb();
        Bytes bytes(8, 0);
        // The answer is the last block's number, not the count; a drive of no blocks gives 0,
        // where subtracting one would wrap to the largest number.
        const std::uint64_t last = d.blocks == 0 ? 0 : d.blocks - 1;
        // The field has 32 bits. 0xFFFFFFFF is the agreed sign that the host should ask again with
        // the 16-byte command.
        putBigEndian(bytes, 0, 4, last > 0xFFFFFFFFull ? 0xFFFFFFFFull : last);
        putBigEndian(bytes, 4, 4, 512);
        return answer(request, bytes, 8);
    }
    case 0x9E: {  // SERVICE ACTION IN (16)
        if (tape) return invalidOpcode();
        // This opcode covers several service actions; 0x10, READ CAPACITY (16), is the one
        // answered.
        if (request.cdbLength < 16 || !reading || (cdb[1] & 0x1F) != 0x10) return invalidFieldInCdb();
        Bytes bytes(32, 0);
        putBigEndian(bytes, 0, 8, d.blocks == 0 ? 0 : d.blocks - 1);
        putBigEndian(bytes, 8, 4, 512);
        return answer(request, bytes, bigEndian(cdb + 10, 4));
    }
    case 0x5A: {  // MODE SENSE (10)
        if (request.cdbLength < 10 || !reading) return invalidFieldInCdb();
        // The top two bits ask for current, changeable, default or saved values; they are dropped,
        // so each of these gets the same page.
        const std::uint8_t page = cdb[2] & 0x3F;
        if (page != 0x08 && page != 0x3F) return invalidFieldInCdb();
        return answer(request, modePages(page), bigEndian(cdb + 7, 2));
    }
    case 0x15:  // MODE SELECT (6): accepted, nothing here keeps mode pages
        // Byte 4 is the parameter length. Zero is a valid request that sends nothing, so direction
        // and data matter only when it is not.
        if (request.cdbLength < 6 || (cdb[4] != 0 && (!writing || request.data == nullptr))) return invalidFieldInCdb();
        if (cdb[4] > request.dataLength) return parameterListLength();
        return accepted(request);
    case 0x4D: {  // LOG SENSE
        if (tape) return invalidOpcode();
        if (request.cdbLength < 10 || !reading) return invalidFieldInCdb();
        Bytes page;
        // Bytes 5 and 6 name the parameter to start from, which logPage uses to tell the two
        // answers of page 0x2F apart.
        return logPage(d, cdb[2] & 0x3F, static_cast<std::uint16_t>(bigEndian(cdb + 5, 2)), page)
                   ? answer(request, page, bigEndian(cdb + 7, 2))
                   : invalidFieldInCdb();
    }
    case 0x85: {  // ATA PASS-THROUGH (16): SATA drives only
        if (d.type != DriveType::Sata) return invalidOpcode();
        if (request.cdbLength < 16) return invalidFieldInCdb();
        const std::uint8_t command = cdb[14];
        if (command == 0xEC) {
            if (!reading) return invalidFieldInCdb();
            return answer(request, ataIdentify(d), 512);
        }
        if (command == 0x2F) {
            if (!reading) return invalidFieldInCdb();
            // Byte 8 is the log address and byte 6 the block count, which sizes both the log and
            // the length asked for.
            return answer(request, ataLog(d, cdb[8], cdb[6]), 512u * cdb[6]);
        }
        if (command == 0x92) {
            // The block count is split over two registers, low byte in 6 and high byte in 8: 0 and
            // 1 mean 256 blocks, 131072 bytes.
            const std::size_t length = 512u * (cdb[6] | (cdb[8] << 8));
            if (!writing || request.data == nullptr || length == 0 || length > request.dataLength) {
                return invalidFieldInCdb();
            }
            return accepted(request);
        }
        return checkCondition(0x0B, 0x00, 0x00);  // aborted: command not supported by the device
    }
    case 0x3B: {  // WRITE BUFFER: the download modes
        if (request.cdbLength < 10) return invalidFieldInCdb();
        const std::uint8_t mode = cdb[1] & 0x1F;
        // Only these four download modes are taken; any other mode of WRITE BUFFER is refused as
        // an invalid field.
        if (mode != 0x05 && mode != 0x07 && mode != 0x0E && mode != 0x0F) return invalidFieldInCdb();
        const std::size_t length = bigEndian(cdb + 6, 3);
        // A zero length needs no data, which lets a mode that only activates an earlier download
        // through.
        if (length != 0 && (!writing || request.data == nullptr)) return invalidFieldInCdb();
        if (length > request.dataLength && length != 0) return parameterListLength();
        return accepted(request);
    }
    default:
        return invalidOpcode();
    }
}

}  // namespace Kestrel

}  // namespace Emulator
