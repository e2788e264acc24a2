/*
 * Builds the fixed CDBs of the enclosure commands and hands them to the base class's send, mostly
 * with a buffer that the caller owns. The page reads then put the multi-byte header fields into
 * host order in that buffer. Version texts come from a second step: formatVersions works on the
 * bytes a successful issue left behind, so issue has to run first. The walk over the descriptor
 * page also needs the configuration page, because only that one gives the element counts.
 */
#include "command/enclosure/enclosure_commands.h"

#include <cstring>

#include "command/scsi/scsi_commands.h"
#include "common/convert.h"
#include "common/synchronization.h"

namespace {

// Replaces two big-endian bytes by the host's own representation, in place. On a little-endian
// host a second call on the same bytes would swap them back, so it may run only once per answer.
void toHostOrder16(std::uint8_t* bytes)
{
    const std::uint16_t value = static_cast<std::uint16_t>(ReadBigEndian(bytes, 2));
    std::memcpy(bytes, &value, 2);
}

void toHostOrder32(std::uint8_t* bytes)
{
    const std::uint32_t value = static_cast<std::uint32_t>(ReadBigEndian(bytes, 4));
    std::memcpy(bytes, &value, 4);
}

// "(1) 2.10, (2) 2.10": a counter per text, ", " between versions.
void appendVersion(Common::string& text, unsigned& counter, const Common::string& version)
{
    // An empty version uses up no number, so the texts that are shown stay numbered without gaps.
    if (version.empty()) {
        return;
    }
    ++counter;
    if (counter > 1) {
        text += ", ";
    }
    text += "(";
    text += UInt32ValueToString(counter);
    text += ") ";
    text += version;
}

// Positions whose version is read.
const std::uint8_t kVersionOffsets[ReadEnclosureSubcomponentVersions2::kPositions] = {
    0, 0, 0, 4, 4, 4, 4, 0, 0, 0, 4, 0, 4, 0, 0, 0, 4, 0, 4, 4, 0, 0};

}  // namespace

Common::string EnclosureVersionText(const std::uint8_t* field)
{
    // The four field bytes are followed by four zeros, so the conversion gets a zero-padded copy
    // and not the page bytes that come after the field.
    unsigned char padded[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    std::memcpy(padded, field, 4);
    return VersionDigitsToString(padded);
}

bool ReadChassisSerialNumber::issue(SCSIDevice& device, ScsiCommandRequest& request)
{
    // The length byte 0x20 is 32, the same as kChassisSerialLength; the two have to change
    // together.
    std::uint8_t cdb[6] = {0x08, 0x00, 0x00, 0x93, 0x20, 0x00};
    return send(device, request, kScsiDirectionIn, cdb, 6, m_buffer, kChassisSerialLength);
}

WriteChassisSerialNumber::WriteChassisSerialNumber(const std::uint8_t* serial)
{
    std::memcpy(m_serial, serial, kChassisSerialLength);
}

bool WriteChassisSerialNumber::issue(SCSIDevice& device, ScsiCommandRequest& request)
{
    std::uint8_t cdb[6] = {0x0A, 0xE0, 0x00, 0x93, 0x20, 0x00};
    if (!send(device, request, kScsiDirectionOut, cdb, 6, m_serial, kChassisSerialLength)) {
        return false;
    }
    // Gives the enclosure time to begin its restart, so that the first poll does not meet it still
    // running from before the write.
    Common::Synchronization::sleep(500);
    // The enclosure restarts after the write; wait up to 30 s for it.
    for (unsigned elapsed = 500; elapsed < 30000; elapsed += 500) {
        TestUnitReady ready;
        if (ready.execute(device)) {
            break;
        }
        Common::Synchronization::sleep(500);
    }
    Common::Synchronization::sleep(500);
    return true;
}

bool ReadAutoRevNumber::issue(SCSIDevice& device, ScsiCommandRequest& request)
{
    // Gathered in 64 rounds of four bytes: a write names the offset, then a read fetches the bytes
    // there. The write has to come first in each round, as the read's CDB carries no offset.
    std::uint8_t collection[256];
    std::memset(collection, 0, sizeof collection);
    std::uint8_t block[512];
    std::uint8_t answer[8];
    for (unsigned offset = 0; offset < 256; offset += 4) {
        std::memset(block, 0, sizeof block);
        block[0] = 0x90;
        block[1] = 0x02;
        block[2] = 0xAC;
        block[3] = static_cast<std::uint8_t>(offset);
        std::uint8_t writeCdb[6] = {0x0A, 0xE0, 0x00, 0x90, 0x08, 0x00};
        if (!send(device, request, kScsiDirectionOut, writeCdb, 6, block, sizeof block)) {
            return false;
        }
        std::memset(answer, 0, sizeof answer);
        std::uint8_t readCdb[6] = {0x08, 0x00, 0x00, 0x90, 0x08, 0x00};
        if (!send(device, request, kScsiDirectionIn, readCdb, 6, answer, sizeof answer)) {
            return false;
        }
        // The wanted bytes start at byte 3 of the answer; the bytes before them are dropped.
        std::memcpy(collection + offset, answer + 3, 4);
    }
    // The first 's' decides, and the result is the third byte after it: an 's' at 10 gives byte
    // 13. The bound keeps that byte inside the collection, so the last 's' considered is at 252.
    for (unsigned i = 0; i + 3 < sizeof collection; ++i) {
        if (collection[i] == 's') {
            m_result = collection[i + 3];
            return true;
        }
    }
    return false;
}

bool ReadEnclosureConfigurationDiagnosticPage::issue(SCSIDevice& device, ScsiCommandRequest& request)
{
    // The allocation length is the buffer's.
    std::uint8_t cdb[6] = {0x1C, 0x01, 0x01, 0x04, 0x08, 0x00};
    if (!send(device, request, kScsiDirectionIn, cdb, 6, m_buffer, kEnclosurePageLength)) {
        return false;
    }
    toHostOrder16(m_buffer + 2);
    toHostOrder32(m_buffer + 4);
    return true;
}

Common::string ReadEnclosureConfigurationDiagnosticPage::getRevision() const
{
    // Byte 44 is the product revision: 8 bytes of page header, 4 of descriptor header, 8 of
    // identifier, 8 of vendor and 16 of product come before it.
    return EnclosureVersionText(m_buffer + 44);
}

bool ReadEnclosureSubcomponentVersions2::issue(SCSIDevice& device, ScsiCommandRequest& request)
{
    std::uint8_t cdb[6] = {0x1C, 0x01, 0x07, 0x04, 0x08, 0x00};
    if (!send(device, request, kScsiDirectionIn, cdb, 6, m_buffer, kEnclosurePageLength)) {
        return false;
    }
    toHostOrder16(m_buffer + 2);
    toHostOrder32(m_buffer + 4);
    return true;
}

// Walks both pages in step, one type per position. The texts are appended to m_versions, which is
// not cleared here, so call it once per object and after a successful issue.
bool ReadEnclosureSubcomponentVersions2::formatVersions(const std::uint8_t* configuration)
{
    const std::uint8_t* c = configuration;
    const std::uint8_t* d = m_buffer;
    const std::uint64_t size = kEnclosurePageLength;
    // Offsets into the descriptor page count from its first descriptor; any
    // field the lengths and counts would put outside either page ends the walk.
    const std::uint64_t base = 8;
    // The enclosure descriptor starts at 8 and byte 11 holds the length of what follows its 4-byte
    // header, so the type headers begin at 8 + 4 + c[11]. Each is 4 bytes long, with the element
    // count in its second byte.
    const std::uint64_t headers = 12 + static_cast<std::uint64_t>(c[11]);
    std::uint64_t a = 0;
    std::uint64_t n = 0;
    std::uint64_t next = 0;
    unsigned counters[kPositions] = {};
    for (unsigned i = 0; i < kPositions; ++i) {
        const std::uint64_t countAt = headers + 4 * i + 1;
        // Skips the previous type's elements, taking them all to be as long as its first one. With
        // next = 4, two elements and a text length of 16, the next type starts at (16 + 4) * 2 + 4
        // = 44.
        const std::uint64_t start = (a + 4) * n + next;
        if (countAt >= size || base + start + 4 > size) {
            break;
        }
        // Length of the type's overall descriptor text; the first element descriptor follows that
        // text.
        const std::uint64_t o = d[base + start + 3];
        const std::uint64_t s = start + 4 + o;
        if (base + s + 4 > size) {
            break;
        }
        // When the type has no elements this byte belongs to the next type's descriptor. That does
        // no harm, since the length is then multiplied by a count of zero.
        const std::uint64_t elementLength = d[base + s + 3];
        const std::uint64_t elements = c[countAt];
        a = elementLength;
        n = elements;
        next = s;
        // Tested only after a, n and next are set: a skipped position still has to move the walk
        // forward. The table entry serves only as a yes or no here.
        if (kVersionOffsets[i] == 0 || elements == 0) {
            continue;
        }
        // A text in the overall descriptor stands for the whole type; the single elements are read
        // only when it is absent.
        if (o != 0) {
            if (base + start + 4 + 4 > size) {
                break;
            }
            appendVersion(m_versions[i], counters[i], EnclosureVersionText(d + base + start + 4));
        } else if (elementLength != 0) {
            bool inside = true;
            for (std::uint64_t k = 0; k < elements; ++k) {
                const std::uint64_t text = base + s + 4 + k * (elementLength + 4);
                if (text + 4 > size) {
                    inside = false;
                    break;
                }
                appendVersion(m_versions[i], counters[i], EnclosureVersionText(d + text));
            }
            if (!inside) {
                break;
            }
        }
    }
    // Positions 6 and 12 stand in for each other when just one of them has a version.
    if (m_versions[6].empty()) {
        m_versions[6] = m_versions[12];
    } else if (m_versions[12].empty()) {
        m_versions[12] = m_versions[6];
    }
    return true;
}

bool ReadEnclosureSubcomponentVersions::issue(SCSIDevice& device, ScsiCommandRequest& request)
{
    std::uint8_t cdb[10] = {0x3C, 0x01, 0xD0, 0x00, 0x00, 0x00, 0x00, 0x00, 0xA4, 0x00};
    if (!send(device, request, kScsiDirectionIn, cdb, 10, m_buffer, kSubcomponentBufferLength)) {
        return false;
    }
    toHostOrder16(m_buffer + 2);
    return true;
}

bool ReadEnclosureSubcomponentVersions::formatVersions()
{
    unsigned counters[kTypes] = {};
    // A twentieth record's version would run past the 164-byte answer: it is not read.
    for (unsigned k = 0; k < 19 && m_buffer[8 * k + 4] == 0x10; ++k) {
        // Records are 8 bytes apart from byte 4 on: marker, type two bytes later, version four
        // bytes later. The first has them at 4, 6 and 8, the second at 12, 14 and 16. The first
        // record without the marker 0x10 ends the list.
        const std::uint8_t type = m_buffer[8 * k + 6];
        const Common::string version = EnclosureVersionText(m_buffer + 8 * k + 8);
        // A type outside the table is passed over, and the walk goes on with the next record.
        if (type < kTypes) {
            appendVersion(m_versions[type], counters[type], version);
        }
    }
    return true;
}

bool ReadSEPConfigurationMode::issue(SCSIDevice& device, ScsiCommandRequest& request)
{
    std::uint8_t cdb[10] = {0x26, 0, 0, 0, 0, 0, 0x11, 0, 0x04, 0};
    return send(device, request, kScsiDirectionIn, cdb, 10, m_buffer, 4);
}

bool ReadSEPZoning::issue(SCSIDevice& device, ScsiCommandRequest& request)
{
    std::uint8_t cdb[10] = {0x26, 0, 0, 0, 0, 0, 0x11, 0, 0x02, 0};
    return send(device, request, kScsiDirectionIn, cdb, 10, m_buffer, 2);
}

bool WriteSEPConfigurationMode::issue(SCSIDevice& device, ScsiCommandRequest& request)
{
    std::uint8_t cdb[10] = {0x27, 0, m_mode, 0, 0, 0, 0x10, 0, 0, 0};
    return send(device, request, kScsiDirectionOut, cdb, 10, nullptr, 0);
}

bool WriteSEPZoning::issue(SCSIDevice& device, ScsiCommandRequest& request)
{
    // Zoning goes into the same CDB byte as the configuration mode, so switching it on sends the
    // same bytes as WriteSEPConfigurationMode with mode 2, and switching it off the same as mode
    // 0.
    std::uint8_t cdb[10] = {0x27, 0, static_cast<std::uint8_t>(m_zoning ? 0x02 : 0x00), 0, 0, 0, 0x10, 0, 0, 0};
    return send(device, request, kScsiDirectionOut, cdb, 10, nullptr, 0);
}
