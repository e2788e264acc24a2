/*
 * Builds the CDBs of the individual SCSI commands, sends them and unpacks the answers. Each issue
 * is called by ScsiCommand::execute with a prepared request and reaches the device through send,
 * or straight through sendScsi for the INQUIRY and ATA commands. Multi-byte CDB fields are written
 * big-endian; answers either stay as the device sent them, have chosen fields turned to host order
 * in the caller's buffer, or are copied into members. Buffers passed in by pointer must hold the
 * full length requested.
 */
#include "command/scsi/scsi_commands.h"

#include <cstring>
#include <new>
#include <vector>

std::uint64_t ReadBigEndian(const std::uint8_t* bytes, unsigned width)
{
    std::uint64_t value = 0;
    for (unsigned i = 0; i < width; ++i) {
        value = (value << 8) | bytes[i];
    }
    return value;
}

// Keeps the low `width` bytes, highest first: 0x1234 in width 2 gives 0x12, 0x34, and higher bits
// are dropped without notice.
void WriteBigEndian(std::uint8_t* bytes, unsigned width, std::uint64_t value)
{
    for (unsigned i = 0; i < width; ++i) {
        bytes[i] = static_cast<std::uint8_t>(value >> (8 * (width - 1 - i)));
    }
}

namespace {

// A big-endian field of the caller's buffer turned into host order in place.
void toHostOrder(std::uint8_t* bytes, unsigned width)
{
    // Read in full before the write, as both use the same bytes. The memcpy calls below allow
    // unaligned fields, such as the one at offset 21 of the WLL page.
    const std::uint64_t value = ReadBigEndian(bytes, width);
    if (width == 2) {
        const std::uint16_t v = static_cast<std::uint16_t>(value);
        std::memcpy(bytes, &v, 2);
    } else if (width == 4) {
        const std::uint32_t v = static_cast<std::uint32_t>(value);
        std::memcpy(bytes, &v, 4);
    } else {
        std::memcpy(bytes, &value, 8);
    }
}

// The 16-bit allocation length of INQUIRY; the CDB cannot ask for more.
std::uint16_t inquiryAllocation(std::uint32_t length)
{
    return length > 0xFFFF ? 0xFFFF : static_cast<std::uint16_t>(length);
}

bool inquiry(SCSIDevice& device, ScsiCommandRequest& request, std::uint8_t* cdb, bool vital, std::uint8_t page,
             void* buffer, std::uint32_t length)
{
    std::memset(cdb, 0, 6);
    cdb[0] = 0x12;
    cdb[1] = vital ? 0x01 : 0x00;
    cdb[2] = page;
    // Only the CDB's length is capped: for a 70000-byte buffer it asks for 65535, while the
    // request still offers the driver all 70000.
    WriteBigEndian(cdb + 3, 2, inquiryAllocation(length));
    request.direction = kScsiDirectionIn;
    request.cdb = cdb;
    request.cdbLength = 6;
    request.data = buffer;
    request.dataLength = length;
    return device.sendScsi(request) && request.scsiStatus == 0;
}

// Walks the descriptors of a page 0x83 answer held in a buffer of `size`
// bytes; a descriptor that would reach past the buffer ends the walk.
template <class Visit>
void walkDescriptors(const std::uint8_t* answer, std::uint32_t size, Visit visit)
{
    // A length byte of 28 gives an end of 32: a 16-byte identifier at offset 4 moves the walk to
    // 24, and a 4-byte one there moves it to 32, where it stops.
    const std::uint32_t end = 4u + answer[3];
    std::uint32_t at = 4;
    while (at < end) {
        if (at + 4 > size) {
            return;
        }
        const std::uint32_t length = answer[at + 3];
        if (at + 4 + length > size) {
            return;
        }
        visit(answer + at);
        at += 4 + length;
    }
}

}  // namespace

bool TestUnitReady::issue(SCSIDevice& device, ScsiCommandRequest& request)
{
    std::uint8_t cdb[6] = {0, 0, 0, 0, 0, 0};
    return send(device, request, kScsiDirectionNone, cdb, 6, nullptr, 0);
}

bool SCSIIdentify::issue(SCSIDevice& device, ScsiCommandRequest& request)
{
    std::uint8_t cdb[6];
    return inquiry(device, request, cdb, false, 0, m_buffer, m_length);
}

bool SCSIReadVPDPage::issue(SCSIDevice& device, ScsiCommandRequest& request)
{
    std::uint8_t cdb[6];
    return inquiry(device, request, cdb, true, m_page, m_buffer, m_length);
}

bool VPDPage80::issue(SCSIDevice& device, ScsiCommandRequest& request)
{
    std::uint8_t cdb[6];
    return inquiry(device, request, cdb, true, 0x80, m_buffer, 255);
}

bool VPDPage83::issue(SCSIDevice& device, ScsiCommandRequest& request)
{
    // Cleared before the send, so a failed read leaves no descriptors from an earlier one.
    m_descriptors.clear();
    std::uint8_t answer[kVpdPage83Length];
    std::memset(answer, 0, sizeof answer);
    std::uint8_t cdb[6];
    if (!inquiry(device, request, cdb, true, 0x83, answer, sizeof answer)) {
        return false;
    }
    // An answer for another page, or one with a length below 28, counts as success with an empty
    // list.
    if (answer[1] != 0x83 || answer[3] < 28) {
        return true;
    }
    walkDescriptors(answer, sizeof answer, [this](const std::uint8_t* d) {
        IdentificationDescriptor descriptor;
        descriptor.codeSet = d[0] & 0x0F;
        descriptor.identifierType = d[1] & 0x0F;
        descriptor.association = (d[1] >> 4) & 0x03;
        descriptor.identifierLength = d[3];
        descriptor.identifier = Common::string(reinterpret_cast<const char*>(d + 4), d[3]);
        m_descriptors.push_back(descriptor);
    });
    return true;
}

bool VolumeIdentification::issue(SCSIDevice& device, ScsiCommandRequest& request)
{
    std::uint8_t answer[kVpdPage83Length];
    std::memset(answer, 0, sizeof answer);
    std::uint8_t cdb[6];
    // A failed read says nothing about the volume, whatever the record held.
    if (!inquiry(device, request, cdb, true, 0x83, answer, sizeof answer)) {
        return false;
    }
    if (answer[1] == 0x83 && answer[3] >= 28) {
        walkDescriptors(answer, sizeof answer, [this](const std::uint8_t* d) {
            const std::uint8_t type = d[1] & 0x0F;
            // Type 3 is an NAA identifier, and a high nibble of 6 marks the 16-byte registered
            // extended form. Type 0 is vendor specific, and its four bytes are copied below
            // without changing their order.
            if (type == 3 && d[3] == 16 && (d[4] >> 4) == 0x6) {
                std::memcpy(m_identity.naa, d + 4, 16);
            } else if (type == 0 && d[3] == 4) {
                std::memcpy(&m_identity.number, d + 4, 4);
            }
        });
    }
    for (unsigned i = 0; i < 16; ++i) {
        if (m_identity.naa[i] != 0) {
            return true;
        }
    }
    return false;
}

bool SCSIModeSense::issue(SCSIDevice& device, ScsiCommandRequest& request)
{
    // 0x08 sets the DBD bit, which asks the device to leave out block descriptors, so the mode
    // page follows the header directly.
    std::uint8_t cdb[10] = {0x5A, 0x08, m_page, m_subpage, 0, 0, 0, 0, 0, 0};
    WriteBigEndian(cdb + 7, 2, m_length > 0xFFFF ? 0xFFFF : m_length);
    return send(device, request, kScsiDirectionIn, cdb, 10, m_buffer, m_length);
}

bool ModeSelect6::issue(SCSIDevice& device, ScsiCommandRequest& request)
{
    std::uint8_t cdb[6] = {0x15, 0, 0, 0, m_length, 0};
    return send(device, request, kScsiDirectionOut, cdb, 6, m_parameters, m_length);
}

bool SCSIReadCapacity10::issue(SCSIDevice& device, ScsiCommandRequest& request)
{
    std::uint8_t cdb[10] = {0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    WriteBigEndian(cdb + 2, 4, m_lba);
    if (!send(device, request, kScsiDirectionIn, cdb, 10, m_buffer, 8)) {
        return false;
    }
    std::uint8_t* answer = static_cast<std::uint8_t*>(m_buffer);
    toHostOrder(answer, 4);
    toHostOrder(answer + 4, 4);
    return true;
}

bool SCSIReadCapacity16::issue(SCSIDevice& device, ScsiCommandRequest& request)
{
    std::uint8_t cdb[16] = {0x9E, 0x10};
    WriteBigEndian(cdb + 2, 8, m_lba);
    cdb[13] = 0x20;
    if (!send(device, request, kScsiDirectionIn, cdb, 16, m_buffer, 32)) {
        return false;
    }
    std::uint8_t* answer = static_cast<std::uint8_t*>(m_buffer);
    toHostOrder(answer, 8);
    // Only the last block address and the block length are converted; bytes 12 to 31 stay as sent.
    toHostOrder(answer + 8, 4);
    return true;
}

bool ReadSupportedLogPages::issue(SCSIDevice& device, ScsiCommandRequest& request)
{
    std::uint8_t answer[260];
    std::memset(answer, 0, sizeof answer);
    std::uint8_t cdb[10] = {0x4D, 0, 0, 0, 0, 0, 0, 0x01, 0x00, 0};
    const bool sent = send(device, request, kScsiDirectionIn, cdb, 10, answer, sizeof answer);
    // Parsed whether or not the send succeeded: the buffer starts zeroed.
    const unsigned count = answer[3];
    // The count is one byte, so at most 255 codes are read, up to offset 258. Code 0x2F sets bit 7
    // of m_pages[5]; bits already set stay.
    for (unsigned i = 0; i < count && 4 + i < sizeof answer; ++i) {
        const std::uint8_t code = answer[4 + i];
        m_pages[code / 8] = static_cast<std::uint8_t>(m_pages[code / 8] | (1u << (code % 8)));
    }
    return sent;
}

bool ReadWLLPage::issue(SCSIDevice& device, ScsiCommandRequest& request)
{
    // 0x76 is page 0x36 with page control 01b, the current cumulative values.
    std::uint8_t cdb[10] = {0x4D, 0, 0x76, 0, 0, 0, 0, 0, 0, 0};
    WriteBigEndian(cdb + 7, 2, kWllPageLength);
    if (!send(device, request, kScsiDirectionIn, cdb, 10, m_buffer, kWllPageLength)) {
        return false;
    }
    std::uint8_t* answer = static_cast<std::uint8_t*>(m_buffer);
    toHostOrder(answer + 21, 2);
    toHostOrder(answer + 36, 8);
    toHostOrder(answer + 44, 8);
    return true;
}

bool ReadWLLSmartPageParam0::issue(SCSIDevice& device, ScsiCommandRequest& request)
{
    // Page 0x2F with page control 01b; the parameter pointer in bytes 5 and 6 is zero and the
    // allocation length is 16. The answer stays in the device's byte order.
    std::uint8_t cdb[10] = {0x4D, 0, 0x6F, 0, 0, 0, 0, 0x00, 0x10, 0};
    return send(device, request, kScsiDirectionIn, cdb, 10, m_buffer, 16);
}

bool ReadWLLSmartPageParam4::issue(SCSIDevice& device, ScsiCommandRequest& request)
{
    // The parameter pointer of 4 makes the answer start at that parameter instead of the first
    // one.
    std::uint8_t cdb[10] = {0x4D, 0, 0x6F, 0, 0, 0x00, 0x04, 0x00, 12, 0};
    return send(device, request, kScsiDirectionIn, cdb, 10, m_buffer, 12);
}

bool SCSIATAPassThrough::issue(SCSIDevice& device, ScsiCommandRequest& request)
{
    std::uint8_t cdb[16];
    std::memset(cdb, 0, sizeof cdb);
    cdb[0] = 0x85;
    // fillCdb must also set the direction, as issue does not; left alone it would be the zero from
    // execute, which is kScsiDirectionIn.
    fillCdb(cdb, request);
    request.cdb = cdb;
    request.cdbLength = 16;
    request.data = m_data;
    request.dataLength = m_dataLength;
    if (m_sense != nullptr && m_senseLength != 0) {
        request.sense = m_sense;
        request.senseLength = m_senseLength;
    }
    return device.sendScsi(request) && request.scsiStatus == 0;
}

SCSIATAReadLogExt::SCSIATAReadLogExt(std::uint8_t logAddress, std::uint8_t page, std::uint8_t pageCount, void* buffer,
                                     std::uint16_t length)
    : m_logAddress(logAddress), m_page(page), m_pageCount(pageCount)
{
    m_data = buffer;
    m_dataLength = length;
}

void SCSIATAReadLogExt::fillCdb(std::uint8_t* cdb, ScsiCommandRequest& request)
{
    cdb[1] = 0x08;
    // Data comes from the device in 512-byte blocks, counted by the sector count in byte 6: a page
    // count of 2 moves 1024 bytes, and the caller's length must agree with that.
    cdb[2] = 0x0E;
    cdb[6] = m_pageCount;
    cdb[8] = m_logAddress;
    cdb[10] = m_page;
    cdb[14] = 0x2F;
    request.direction = kScsiDirectionIn;
}

bool ReportPhysicalLunsType2::issue(SCSIDevice& device, ScsiCommandRequest& request)
{
    m_entries.clear();
    std::uint8_t header[8];
    std::memset(header, 0, sizeof header);
    std::uint8_t cdb[12] = {0xC3, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    WriteBigEndian(cdb + 6, 4, sizeof header);
    // The first read fetches just the header to learn the list length; anything but 2 in byte 4 is
    // refused before entries are read as 24-byte records.
    if (!send(device, request, kScsiDirectionIn, cdb, 12, header, sizeof header) || header[4] != 2) {
        return false;
    }
    // The device's list length is not trusted: counted in 64 bits, capped.
    const std::uint64_t listLength = ReadBigEndian(header, 4);
    // In 32 bits a length of 0xFFFFFFFF plus 8 would wrap to 7.
    std::uint64_t wanted = listLength + 8;
    if (wanted > kPhysicalLunReportCap) {
        wanted = kPhysicalLunReportCap;
    }
    const std::uint32_t allocated = static_cast<std::uint32_t>(wanted);
    std::vector<std::uint8_t> list(allocated, 0);
    WriteBigEndian(cdb + 6, 4, allocated);
    // If this second read fails, the list stays empty and true is still returned; the failure then
    // shows only in the request's results, which execute checks.
    if (send(device, request, kScsiDirectionIn, cdb, 12, list.data(), allocated)) {
        // Only entries inside both answers and the bytes allocated are read.
        std::uint64_t bytes = listLength;
        const std::uint64_t returned = ReadBigEndian(list.data(), 4);
        if (returned < bytes) {
            bytes = returned;
        }
        if (bytes > allocated - 8u) {
            bytes = allocated - 8u;
        }
        // A partial entry at the end is dropped: 50 bytes give 2 entries and leave 2 bytes unread.
        const std::uint64_t count = bytes / 24;
        for (std::uint64_t i = 0; i < count; ++i) {
            PhysicalLunEntry entry;
            std::memcpy(entry.bytes, list.data() + 8 + 24 * i, 24);
            m_entries.push_back(entry);
        }
    }
    return true;
}

bool CISSScan::issue(SCSIDevice& device, ScsiCommandRequest& request)
{
    std::uint8_t cdb[16];
    std::memset(cdb, 0, sizeof cdb);
    cdb[0] = 0x02;
    // This direction makes ConcreteSCSIDevice check the object's flags first, so the scan goes
    // only to an object that accepts controller-function requests.
    return send(device, request, kScsiDirectionControllerWrite, cdb, 16, nullptr, 0);
}
