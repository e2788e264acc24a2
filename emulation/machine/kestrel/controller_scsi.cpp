// The controller's own SCSI answers: standard and vital-product inquiry, and
// the logical and physical LUN reports.

#include "emulation/machine/kestrel/controller_internal.h"
#include "emulation/machine/kestrel/controller_periphery.h"
#include "emulation/machine/kestrel/storage_box.h"

namespace Emulator {

namespace Kestrel {

namespace {

Bytes standardInquiry(const Model& m) {
    Bytes bytes(36, 0);
    // The block covers the whole structure, which must be at least 36 bytes long; only its first
    // 36 are answered.
    Block b("SCSI_STANDARD_INQUIRY_DATA", 0);
    b.bytes()[0] = 0x0C;  // storage array controller
    b.bytes()[2] = 0x05;  // version
    b.bytes()[3] = 0x02;  // response data format
    // The additional length leaves out the first five bytes: 36 - 5 = 31.
    b.bytes()[4] = static_cast<std::uint8_t>(bytes.size() - 5);
    b.text("sVendorID", VendorId, ' ');
    b.text("sProductID", m.product, ' ');
    b.text("sProductRevisionLevel", m.firmware, ' ');
    std::copy_n(b.bytes().begin(), bytes.size(), bytes.begin());
    return bytes;
}

// Each page starts with a header of four bytes whose last is filled in at the end. For an unknown
// page the result is false, and bytes holds just the header.
bool vitalProductPage(const Model& m, std::uint8_t page, Bytes& bytes) {
    bytes = {0x0C, page, 0, 0};
    if (page == 0x00) {
        // The list of supported pages; a branch added below needs its code here too, or a host
        // will not learn of it.
        bytes.insert(bytes.end(), {0x00, 0x80, 0x83});
    } else if (page == 0x80) {
        // Sized first, then filled: an insert from the text here trips a false
        // out-of-bounds warning of the optimiser in Release builds.
        bytes.resize(4 + m.serial.size());
        std::copy(m.serial.begin(), m.serial.end(), bytes.begin() + 4);
    } else if (page == 0x83) {
        bytes.insert(bytes.end(), {0x01, 0x03, 0x00, 0x08});  // binary, NAA, 8 bytes
        const std::uint64_t name = (0x6ull << 60) | (fnv1a(m.serial) & 0x0FFFFFFFFFFFFFFFull);
        for (int i = 7; i >= 0; --i) bytes.push_back(static_cast<std::uint8_t>(name >> (8 * i)));
    } else {
        return false;
    }
    // The length leaves out the header: 3 for page 0x00 and 12 for page 0x83.
    bytes[3] = static_cast<std::uint8_t>(bytes.size() - 4);
    return true;
}

// The CISS address of a physical device: bits 6 and 7 of byte 3 set, byte 6
// the number's low byte, byte 7 its high byte plus one.
void physicalLun(Bytes& bytes, std::size_t at, std::uint16_t number) {
    bytes[at + 3] = 0xC0;
    bytes[at + 6] = static_cast<std::uint8_t>(number);
    // Drive 5 gives the bytes 05 01, drive 258 gives 02 02.
    bytes[at + 7] = static_cast<std::uint8_t>((number >> 8) + 1);
}

// Refuses unknown flags before touching bytes. The long entry of 24 bytes is the short one
// followed by the worldwide name at 8 and a tape mark at 16.
bool reportPhysicalLuns(const Model& m, std::uint8_t flags, Bytes& bytes) {
    std::size_t entry;
    if (flags == 0x00) entry = 8;
    else if (flags == 0x02) entry = 24;
    else if (flags == 0x40) entry = 8;  // controllers only: no controller sits behind this one
    else return false;
    bytes.assign(8, 0);
    bytes[4] = flags;
    if (flags != 0x40) {
        for (const PhysicalDrive& d : m.drives) {
            const std::size_t at = bytes.size();
            bytes.resize(at + entry, 0);
            physicalLun(bytes, at, d.number);
            if (entry == 24) {
                putBigEndian(bytes, at + 8, 8, worldWideName(d.serial, d.number));
                bytes[at + 16] = d.type == DriveType::Tape ? 1 : 0;
            }
        }
    }
    // The length counts the entries without the header of 8 bytes: two long entries give 48.
    putBigEndian(bytes, 0, 4, bytes.size() - 8);
    return true;
}

bool reportLogicalLuns(const Model& m, std::uint8_t flags, Bytes& bytes) {
    if (flags != 0x00 && flags != 0x01) {
        return false;
    }
    const std::size_t entry = flags == 0x01 ? 24 : 8;
    bytes.assign(8, 0);
    bytes[4] = flags;
    for (const auto& [number, ld] : m.logical) {
        const std::size_t at = bytes.size();
        bytes.resize(at + entry, 0);
        // The number is stored low byte first, unlike the list length, which is big-endian.
        bytes[at] = static_cast<std::uint8_t>(number);
        bytes[at + 1] = static_cast<std::uint8_t>(number >> 8);
        bytes[at + 3] = 0x40;  // logical volume addressing
        if (entry == 24) {
            // The 16 identifier bytes fill the long entry exactly, from 8 to 24.
            std::copy(ld.identifier.begin(), ld.identifier.end(), bytes.begin() + at + 8);
        }
    }
    putBigEndian(bytes, 0, 4, bytes.size() - 8);
    return true;
}

}  // namespace

ScsiResult controllerInquiry(const Model& m, const ScsiRequest& request) {
    const std::uint8_t* cdb = request.cdb;
    if (request.cdbLength < 6 || request.direction != DataDirection::FromDevice) {
        return invalidFieldInCdb();
    }
    // The allocation length stands in bytes 3 and 4 of the command, high byte first.
    const std::size_t asked = bigEndian(cdb + 3, 2);
    // Bit 0 of byte 1 asks for a vital product page. Without it the page code has no meaning and
    // must be 0.
    if ((cdb[1] & 0x01) == 0) {
        if (cdb[2] != 0) {
            return invalidFieldInCdb();
        }
        return answer(request, standardInquiry(m), asked);
    }
    Bytes page;
    if (!vitalProductPage(m, cdb[2], page)) {
        return invalidFieldInCdb();
    }
    return answer(request, page, asked);
}

ScsiResult reportLuns(const Model& m, const nlohmann::json& state, const ScsiRequest& request) {
    const std::uint8_t* cdb = request.cdb;
    if (request.cdbLength < 10 || request.direction != DataDirection::FromDevice) {
        return invalidFieldInCdb();
    }
    Bytes list;
    // Any operation code other than 0xC3 is taken as the logical report, so the caller must send
    // nothing else here.
    const bool known = cdb[0] == 0xC3 ? reportPhysicalLuns(m, cdb[1], list) : reportLogicalLuns(m, cdb[1], list);
    if (!known) {
        return invalidFieldInCdb();
    }
    // The additions work on a list that already has its header and the controller's own entries,
    // so they come after the report. Storage boxes appear in the physical report alone.
    if (cdb[0] == 0xC3) addStorageBoxLuns(state, cdb[1], list);
    addPeripheryLuns(state, cdb[0], cdb[1], list);
    // This command has a four-byte allocation length, in bytes 6 to 9.
    return answer(request, list, bigEndian(cdb + 6, 4));
}

}  // namespace Kestrel

}  // namespace Emulator
