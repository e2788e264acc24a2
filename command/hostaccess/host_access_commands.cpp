/*
 * Reads and changes a controller's host access settings with the ACCESS CONTROL IN and OUT
 * commands. The report classes send the key in the CDB and turn the answer into a list or map,
 * along with the generation number. The classes that change modes or access lists build a
 * parameter list that carries the key, a new key and a generation. Announced lengths are limited
 * to the bytes held before entries are read.
 */
#include "command/hostaccess/host_access_commands.h"

#include <cstring>
#include <set>
#include <vector>

#include "command/bmic/bmic_device.h"
#include "command/scsi/scsi_commands.h"

namespace {

// One setting for the whole process, created at the first call, so it can be used during static
// initialisation as well.
Common::string& accessKeySetting()
{
    static Common::string key("ZRN-HAK1");
    return key;
}

// Fills exactly 8 bytes: a shorter key is padded with zeros, a longer one is cut. "ABC" becomes 41
// 42 43 and five zeros.
void keyField(const Common::string& key, std::uint8_t* out)
{
    std::memset(out, 0, 8);
    const std::size_t length = key.length() < 8 ? key.length() : 8;
    std::memcpy(out, key.c_str(), length);
}

void inCdb(std::uint8_t* cdb, std::uint8_t action, const std::uint8_t* key, std::uint32_t allocation)
{
    std::memset(cdb, 0, 16);
    cdb[0] = 0x86;
    cdb[1] = action;
    std::memcpy(cdb + 2, key, 8);
    WriteBigEndian(cdb + 10, 4, allocation);
}

// Unlike the IN command, the CDB has no key; the key goes into the parameter list.
void outCdb(std::uint8_t* cdb, std::uint8_t action, std::uint32_t parameterLength)
{
    std::memset(cdb, 0, 16);
    cdb[0] = 0x87;
    cdb[1] = action;
    WriteBigEndian(cdb + 10, 4, parameterLength);
}

// Entries a data length (counted from byte 4) announces, at most `limit`.
std::uint32_t entryCount(std::uint32_t dataLength, std::uint32_t size, std::uint32_t limit)
{
    if (dataLength < 4) {
        return 0;
    }
    // The 4 bytes taken off are the generation number, which the data length includes. A length of
    // 44 with entries of 20 bytes gives (44 - 4) / 20 = 2.
    const std::uint32_t count = (dataLength - 4) / size;
    return count < limit ? count : limit;
}

// Header of the OUT parameter lists that change keys.
void keyHeader(std::uint8_t* list, const std::uint8_t* key, const Common::string& newKey, std::uint32_t generation)
{
    std::memcpy(list + 4, key, 8);
    keyField(newKey, list + 12);
    WriteBigEndian(list + 24, 4, generation);
}

// Flat-space LUN addressing: the top two bits are 01 and the other 14 hold the number. Drive 300,
// or 0x012C, becomes 0x41 0x2C; SSP2ReportACL::issue undoes this with the mask 0x3F.
void flatLun(std::uint8_t* field, std::uint16_t number)
{
    field[0] = static_cast<std::uint8_t>(0x40 | ((number >> 8) & 0x3F));
    field[1] = static_cast<std::uint8_t>(number);
}

}  // namespace

// The reference is to the live setting, so a later SetHostAccessKey also changes what a caller
// sees through it.
const Common::string& HostAccessKey()
{
    return accessKeySetting();
}

void SetHostAccessKey(const Common::string& key)
{
    accessKeySetting() = key;
}

void AccessControlCommand::keyBytes(std::uint8_t* out) const
{
    keyField(m_accessKey, out);
}

bool ReportHostModes::issue(SCSIDevice& device, ScsiCommandRequest& request)
{
    // Emptied before the send, so a failed command leaves no modes from an earlier one.
    m_modes.clear();
    std::vector<std::uint8_t> answer(kHostModesLength, 0);
    std::uint8_t key[8];
    keyBytes(key);
    std::uint8_t cdb[16];
    inCdb(cdb, 0x18, key, kHostModesLength);
    if (!send(device, request, kScsiDirectionIn, cdb, 16, answer.data(), kHostModesLength)) {
        return false;
    }
    m_generation = static_cast<std::uint32_t>(ReadBigEndian(&answer[4], 4));
    const std::uint32_t count =
        entryCount(static_cast<std::uint32_t>(ReadBigEndian(&answer[0], 4)), 20, (kHostModesLength - 8) / 20);
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint8_t* entry = &answer[8 + 20 * i];
        std::size_t length = 0;
        // A name of the full 16 characters has no terminating zero, so the field's width has to
        // end the search too.
        while (length < 16 && entry[4 + length] != 0) {
            ++length;
        }
        m_modes.insert(Common::map<std::uint8_t, Common::string>::value_type(
            entry[0], Common::string(reinterpret_cast<const char*>(entry + 4), length)));
    }
    return true;
}

bool ReportHostAttributes::issue(SCSIDevice& device, ScsiCommandRequest& request)
{
    m_records.clear();
    std::vector<std::uint8_t> answer(kHostAttributesLength, 0);
    std::uint8_t key[8];
    keyBytes(key);
    std::uint8_t cdb[16];
    inCdb(cdb, 0x19, key, kHostAttributesLength);
    if (!send(device, request, kScsiDirectionIn, cdb, 16, answer.data(), kHostAttributesLength)) {
        return false;
    }
    m_generation = static_cast<std::uint32_t>(ReadBigEndian(&answer[4], 4));
    const std::uint32_t count =
        entryCount(static_cast<std::uint32_t>(ReadBigEndian(&answer[0], 4)), 40, (kHostAttributesLength - 8) / 40);
    // Records are 40 bytes long after the 8-byte header: the second starts at byte 48.
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint8_t* entry = &answer[8 + 40 * i];
        HostAttributeRecord record;
        std::memset(&record, 0, sizeof record);
        record.hostMode = entry[0];
        record.flags = entry[1];
        std::memcpy(record.initiator, entry + 8, 8);
        std::memcpy(record.carried, entry + 16, 16);
        std::memcpy(record.reported, entry + 32, 4);
        // The answer has no such field; it marks records that MaintainHostAttributes should have
        // removed.
        record.remove = false;
        m_records.push_back(record);
    }
    return true;
}

bool MaintainHostAttributes::issue(SCSIDevice& device, ScsiCommandRequest& request)
{
    const std::size_t n = m_records.size();
    // Computed in 64 bits, so that the test below sees the true size before it is narrowed to the
    // 4-byte length field. Three records take 28 + 120 = 148 bytes.
    const std::uint64_t length = 28 + 40ull * n;
    if (length > 0xFFFFFFFFull) {
        request.driverResult = kDXSErrInvalidParameter;
        return false;
    }
    std::vector<std::uint8_t> list(static_cast<std::size_t>(length), 0);
    std::uint8_t key[8];
    keyBytes(key);
    keyHeader(list.data(), key, m_newKey, m_generation);
    std::size_t index = 0;
    for (Common::list<HostAttributeRecord>::const_iterator it = m_records.begin();
         it != m_records.end() && index < (kHostAttributesLength - 8) / 40; ++it, ++index) {
        std::uint8_t* entry = &list[28 + 40 * index];
        entry[0] = it->hostMode;
        // This byte carries only the removal bit; the flags and reported fields of a record are
        // not sent.
        entry[1] = it->remove ? 0x80 : 0x00;
        std::memcpy(entry + 8, it->initiator, 8);
        std::memcpy(entry + 16, it->carried, 16);
    }
    std::uint8_t cdb[16];
    outCdb(cdb, 0x19, static_cast<std::uint32_t>(length));
    return send(device, request, kScsiDirectionOut, cdb, 16, list.data(), static_cast<std::uint32_t>(length));
}

bool SSP2ReportACL::issue(SCSIDevice& device, ScsiCommandRequest& request)
{
    m_entries.clear();
    std::uint8_t key[8];
    keyBytes(key);
    std::uint8_t cdb[16];
    std::uint8_t header[8];
    std::memset(header, 0, sizeof header);
    // The first of two reads fetches just the header, to learn how long the whole list is.
    inCdb(cdb, 0x00, key, sizeof header);
    if (!send(device, request, kScsiDirectionIn, cdb, 16, header, sizeof header)) {
        return false;
    }
    m_generation = static_cast<std::uint32_t>(ReadBigEndian(header + 4, 4));
    // The announced length does not count its own four bytes.
    std::uint64_t wanted = ReadBigEndian(header, 4) + 4;
    const std::uint32_t limit = device.getMaxTransferLength();
    // A limit of zero counts as no limit.
    if (limit != 0 && limit < wanted) {
        wanted = limit;
    }
    if (wanted > kMaxAclLength) {
        wanted = kMaxAclLength;
    }
    const std::uint32_t length = static_cast<std::uint32_t>(wanted);
    // At least 8 bytes are kept even when fewer are asked for, so the length field can be read
    // below.
    std::vector<std::uint8_t> answer(length < 8 ? 8 : length, 0);
    inCdb(cdb, 0x00, key, length);
    if (!send(device, request, kScsiDirectionIn, cdb, 16, answer.data(), length)) {
        return false;
    }
    // Taken again from the second answer, since the list may have changed between the two reads.
    const std::uint64_t dataLength = ReadBigEndian(answer.data(), 4);
    if (dataLength == 0) {
        return true;
    }
    // Pages are read only inside both the bytes asked for and those announced.
    std::uint64_t end = dataLength + 4;
    if (end > length) {
        end = length;
    }
    std::uint64_t at = 8;
    for (unsigned pages = 0; pages < kMaxAclPages && at + 12 < dataLength + 4; ++pages) {
        // A page has 32 fixed bytes. One that is cut off ends the walk, and the entries collected
        // so far are kept with a result of true.
        if (at + 32 > end) {
            break;
        }
        const std::uint8_t* page = &answer[static_cast<std::size_t>(at)];
        const std::uint32_t pageLength = static_cast<std::uint32_t>(ReadBigEndian(page + 2, 2));
        if (pageLength < 28) {
            break;
        }
        // The page length does not count the page's first four bytes, so 28 of it belong to the
        // fixed part. A length of 68 means (68 - 28) / 20 = 2 descriptors and a page of 72 bytes.
        const std::uint32_t descriptors = (pageLength - 28) / 20;
        if (at + 32 + 20ull * descriptors > end) {
            break;
        }
        AccessListEntry entry;
        entry.identifierType = page[5];
        entry.protocol = 0;
        std::memset(entry.firstHalf, 0, 8);
        std::memset(entry.secondHalf, 0, 8);
        // Type 1 is a TransportID starting at byte 8 of the page. Fibre Channel (0) has its port
        // name 8 bytes into it, SAS (6) its address 4 bytes into it. For other protocols the
        // identifier stays zero.
        if (entry.identifierType == 1) {
            entry.protocol = page[8] & 0x0F;
            if (entry.protocol == 0) {
                std::memcpy(entry.firstHalf, page + 16, 8);
            } else if (entry.protocol == 6) {
                std::memcpy(entry.firstHalf, page + 12, 8);
            }
        } else {
            std::memcpy(entry.firstHalf, page + 8, 8);
            std::memcpy(entry.secondHalf, page + 16, 8);
        }
        entry.grantAll = page[0] == 1;
        entry.secondFlag = false;
        for (std::uint32_t d = 0; d < descriptors; ++d) {
            const std::uint8_t* descriptor = page + 32 + 20 * d;
            entry.logicalDrives.push_back(static_cast<std::uint16_t>((descriptor[4] & 0x3F) * 256 + descriptor[5]));
        }
        m_entries.push_back(entry);
        at += 32 + 20ull * descriptors;
    }
    return true;
}

bool SSP2ManageACL::issue(SCSIDevice& device, ScsiCommandRequest& request)
{
    BMICDevice* bmic = dynamic_cast<BMICDevice*>(&device);
    // A device that is not a BMICDevice is taken to have 32 logical drives.
    const std::uint32_t m = bmic != nullptr ? bmic->getMaxLogicalDrives() : 32;
    const std::size_t count = m_entries.size();
    const std::uint32_t p = count < kMaxAclPages ? static_cast<std::uint32_t>(count) : kMaxAclPages;
    // Room for the worst case, in which each page lists all m drives. With m = 32 and p = 2 that
    // is (640 + 32) * 2 + 28 = 1372 bytes.
    const std::uint32_t size = (20 * m + 32) * p + 28;
    std::vector<std::uint8_t> list(size, 0);
    std::uint8_t key[8];
    keyBytes(key);
    keyHeader(list.data(), key, m_newKey, m_generation);

    std::uint32_t at = 28;
    std::uint32_t written = 0;
    for (Common::list<AccessListEntry>::const_iterator it = m_entries.begin(); it != m_entries.end() && written < p;
         ++it, ++written) {
        std::uint8_t* page = &list[at];
        // Length of the identifier field, bytes 8 to 31; the drive descriptors start right after
        // it. The layout matches what SSP2ReportACL::issue reads.
        page[7] = 24;
        if (it->identifierType == 1) {
            page[5] = 1;
            page[8] = it->protocol & 0x0F;
            if (it->protocol == 0) {
                std::memcpy(page + 16, it->firstHalf, 8);
            } else if (it->protocol == 6) {
                std::memcpy(page + 12, it->firstHalf, 8);
            }
        } else {
            page[5] = 0;
            std::memcpy(page + 8, it->firstHalf, 8);
            std::memcpy(page + 16, it->secondHalf, 8);
            page[4] = 0x80;
        }
        // A page that grants everything has no descriptors, so the entry's drive list is ignored.
        if (it->grantAll) {
            page[0] = 1;
            WriteBigEndian(page + 2, 2, 28);
            at += 32;
            continue;
        }
        // The set sorts the drives and drops duplicates. Together with the test against m this
        // limits a page to m descriptors, which the buffer size depends on.
        std::set<std::uint16_t> drives;
        for (Common::list<std::uint16_t>::const_iterator d = it->logicalDrives.begin(); d != it->logicalDrives.end();
             ++d) {
            if (*d < m) {
                drives.insert(*d);
            }
        }
        std::uint32_t descriptors = 0;
        for (std::set<std::uint16_t>::const_iterator d = drives.begin(); d != drives.end(); ++d, ++descriptors) {
            std::uint8_t* descriptor = page + 32 + 20 * descriptors;
            flatLun(descriptor + 4, *d);
            flatLun(descriptor + 12, *d);
        }
        // With m = 32, the drives 5, 2, 5 and 40 leave 2 and 5: the page length is 28 + 40 = 68,
        // and the next page starts 72 bytes on.
        WriteBigEndian(page + 2, 2, 28 + 20 * descriptors);
        at += 32 + 20 * descriptors;
    }
    std::uint8_t cdb[16];
    outCdb(cdb, 0x00, at);
    return send(device, request, kScsiDirectionOut, cdb, 16, list.data(), size);
}

bool SSP2DisableACL::issue(SCSIDevice& device, ScsiCommandRequest& request)
{
    // Four zero bytes and the 8-byte key; this list has no new key and no generation.
    std::uint8_t list[12];
    std::memset(list, 0, sizeof list);
    keyBytes(list + 4);
    std::uint8_t cdb[16];
    outCdb(cdb, 0x01, sizeof list);
    return send(device, request, kScsiDirectionOut, cdb, 16, list, sizeof list);
}
