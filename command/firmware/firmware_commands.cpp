/*
 * Sends firmware images to drives and enclosure processors, whole or in pieces. An issue method
 * first checks that the image fits the command's fields, then walks through it with a position
 * that advances only after a successful send. The first piece that fails ends the transfer. Once
 * past the checks, issue returns true whatever the device answered, so the outcome of the transfer
 * has to be read from the request. Enclosure processors get retries in sendSegment, and their
 * S-record images are cut only between records.
 */
#include "command/firmware/firmware_commands.h"

#include <cstring>

#include "command/scsi/scsi_commands.h"
#include "common/hex.h"
#include "common/logger.h"
#include "common/synchronization.h"

namespace {

// The largest value of the 3-byte offset and length fields of WRITE BUFFER.
constexpr std::uint32_t kField24 = 0xFFFFFF;
constexpr std::uint32_t kSRecordBatch = 0x2C00;
constexpr unsigned kUnitAttentionRetries = 10;
// With the 50 ms pause before each retry this allows about 600 seconds of queue-full answers per
// segment.
constexpr unsigned kQueueFullRetries = 12000;

// Segments of different enclosure processors never overlap.
Common::Synchronization::ProcessMutex& enclosureFlashMutex()
{
    static Common::Synchronization::ProcessMutex mutex;
    return mutex;
}

// Marks the request as rejected before any transfer and returns false, so that callers can return
// its result directly.
bool refuse(ScsiCommandRequest& request)
{
    request.direction = kScsiDirectionNone;
    request.driverResult = kDXSErrInvalidParameter;
    return false;
}

// A segmented image fits when every segment's length and position fit the
// fields that carry them.
bool segmentsFit(std::uint32_t length, std::uint32_t segment, std::uint32_t lengthLimit, std::uint32_t offsetLimit)
{
    if (segment == 0) {
        return false;
    }
    // An empty image needs no segment, and leaving here also keeps length - 1 below from wrapping.
    if (length == 0) {
        return true;
    }
    // The longest piece sent is the smaller of the two: an image shorter than the segment size
    // goes out as one piece of its own length.
    if ((segment < length ? segment : length) > lengthLimit) {
        return false;
    }
    // Start of the last segment: a length of 1000 with segments of 512 gives 999 / 512 * 512 =
    // 512. For a length of 1024 it is also 512, which is why 1 is subtracted first.
    const std::uint64_t lastPosition = (static_cast<std::uint64_t>(length) - 1) / segment * segment;
    return lastPosition <= offsetLimit;
}

void writeBuffer(std::uint8_t* cdb, std::uint8_t mode, std::uint32_t offset, std::uint32_t length)
{
    // Also clears the buffer ID and control bytes, which are not set below.
    std::memset(cdb, 0, 10);
    cdb[0] = 0x3B;
    cdb[1] = mode;
    WriteBigEndian(cdb + 3, 3, offset);
    WriteBigEndian(cdb + 6, 3, length);
}

bool lineEnd(std::uint8_t c)
{
    return c == '\r' || c == '\n';
}

// Address bytes of each record type; 0 where the type does not exist.
const unsigned kAddressBytes[10] = {2, 2, 3, 4, 0, 2, 3, 4, 3, 2};

}  // namespace

// Checks record by record without changing the image, and sets end only on success. Callers that
// walk the records afterwards rely on this and do not check again.
bool ValidateSRecordImage(const std::uint8_t* image, std::uint32_t length, std::uint32_t& end)
{
    if (image == nullptr) {
        return false;
    }
    std::uint32_t at = 0;
    for (int i = 0; i < 2 && at < length && lineEnd(image[at]); ++i) {
        ++at;
    }
    // Line ends after the last record's own two are not part of any record.
    std::uint32_t last = length;
    while (last > at && lineEnd(image[last - 1])) {
        --last;
    }
    if (at >= last) {
        return false;
    }
    while (at < last) {
        if (last - at < 4 || image[at] != 'S' || image[at + 1] < '0' || image[at + 1] > '9') {
            return false;
        }
        // Types S0 to S9 index the table; S4 yields 0 and is refused below.
        const unsigned address = kAddressBytes[image[at + 1] - '0'];
        const int high = Common::HexDigit(image[at + 2]);
        const int low = Common::HexDigit(image[at + 3]);
        if (address == 0 || high < 0 || low < 0) {
            return false;
        }
        const unsigned count = static_cast<unsigned>(high * 16 + low);
        // Two characters for the type, two for the count, and two for each counted byte. The sum
        // is kept in 64 bits for the comparison with what is left.
        const std::uint64_t size = 4 + 2ull * count;
        // The count covers the address and one checksum byte, so it has to be at least address +
        // 1.
        if (count < address + 1 || size > last - at) {
            return false;
        }
        unsigned sum = count;
        for (unsigned i = 0; i < count; ++i) {
            const int h = Common::HexDigit(image[at + 4 + 2 * i]);
            const int l = Common::HexDigit(image[at + 5 + 2 * i]);
            if (h < 0 || l < 0) {
                return false;
            }
            sum += static_cast<unsigned>(h * 16 + l);
        }
        // The checksum is the ones' complement of the sum of the other bytes, so with it included
        // the low byte is 0xFF. For "S9030000FC" that is 03 + 00 + 00 + FC = FF.
        if ((sum & 0xFF) != 0xFF) {
            return false;
        }
        at += static_cast<std::uint32_t>(size);
        // Bounded by length, not last, so that the last record keeps up to two line ends of its
        // own. "S9030000FC" followed by four line-end characters has last = 10 and end = 12.
        for (int i = 0; i < 2 && at < length && lineEnd(image[at]); ++i) {
            ++at;
        }
    }
    end = at > last ? at : last;
    return true;
}

// ---- FlashPhysicalDriveFirmware --------------------------------------------------------

bool FlashPhysicalDriveFirmware::issue(SCSIDevice& device, ScsiCommandRequest& request)
{
    std::uint8_t cdb[10];
    // Mode 0 sends the whole image in one WRITE BUFFER, mode 1 in segments with offsets; other
    // modes send nothing and return true.
    if (m_mode == 0) {
        if ((m_image == nullptr && m_length != 0) || m_length > kField24) {
            return refuse(request);
        }
        writeBuffer(cdb, 0x05, 0, m_length);
        send(device, request, kScsiDirectionOut, cdb, 10, const_cast<std::uint8_t*>(m_image), m_length);
        return true;
    }
    if (m_mode != 1) {
        return true;
    }
    if ((m_image == nullptr && m_length != 0) || !segmentsFit(m_length, m_segmentSize, kField24, kField24)) {
        return refuse(request);
    }
    std::uint32_t position = 0;
    while (position < m_length) {
        const std::uint32_t remaining = m_length - position;
        // The last segment may be shorter: 1000 bytes in segments of 512 go out as 512 at offset 0
        // and 488 at offset 512.
        const std::uint32_t length = remaining < m_segmentSize ? remaining : m_segmentSize;
        writeBuffer(cdb, 0x07, position, length);
        if (!send(device, request, kScsiDirectionOut, cdb, 10, const_cast<std::uint8_t*>(m_image + position),
                  length)) {
            break;
        }
        position += length;
    }
    return true;
}

// ---- SCSIATADownloadMicrocode ---------------------------------------------------------

bool SCSIATADownloadMicrocode::issue(SCSIDevice& device, ScsiCommandRequest& request)
{
    // Lengths and offsets travel as 16-bit counts of 512-byte blocks.
    if ((m_image == nullptr && m_length != 0) || m_segmentSize % 512 != 0 || m_length % 512 != 0 ||
        !segmentsFit(m_length, m_segmentSize, 0xFFFF * 512u, 0xFFFF * 512u)) {
        return refuse(request);
    }
    std::uint8_t cdb[16];
    std::uint32_t position = 0;
    while (position < m_length) {
        const std::uint32_t remaining = m_length - position;
        const std::uint32_t length = remaining < m_segmentSize ? remaining : m_segmentSize;
        const std::uint32_t blocks = length / 512;
        const std::uint32_t offset = position / 512;
        std::memset(cdb, 0, sizeof cdb);
        cdb[0] = 0x85;
        // PIO data-out protocol; the next byte says that the length is in the sector count and is
        // given in blocks.
        cdb[1] = 0x0A;
        cdb[2] = 0x06;
        cdb[4] = 0x03;
        // The block count is split over the sector count and LBA low fields, the offset over LBA
        // mid and high. At position 262144 the offset is 512, or 0x200, so byte 10 is 0 and byte
        // 12 is 2.
        cdb[6] = static_cast<std::uint8_t>(blocks);
        cdb[8] = static_cast<std::uint8_t>(blocks >> 8);
        cdb[10] = static_cast<std::uint8_t>(offset);
        cdb[12] = static_cast<std::uint8_t>(offset >> 8);
        cdb[14] = 0x92;
        if (!send(device, request, kScsiDirectionOut, cdb, 16, const_cast<std::uint8_t*>(m_image + position),
                  length)) {
            break;
        }
        position += length;
    }
    return true;
}

// ---- FlashSEPFirmware -----------------------------------------------------------------

namespace {

// Maps the caller's mode to the mode byte of WRITE BUFFER. Since issue lets only 0 to 5 through,
// the default case serves mode 5, the activation of deferred microcode.
std::uint8_t sepModeByte(std::int32_t mode)
{
    switch (mode) {
    case 0:
        return 0x05;
    case 1:
    case 2:
        return 0x07;
    case 3:
    case 4:
        return 0x0E;
    default:
        return 0x0F;
    }
}

}  // namespace

// Sends one piece and repeats it while the device reports a passing condition. Both retry counters
// start anew for each piece.
bool FlashSEPFirmware::sendSegment(SCSIDevice& device, ScsiCommandRequest& request, std::uint8_t* cdb,
                                   std::uint32_t position, const std::uint8_t* data, std::uint32_t length)
{
    unsigned unitAttentions = 0;
    unsigned queueFulls = 0;
    for (;;) {
        cdb[0] = 0x3B;
        cdb[1] = sepModeByte(m_mode);
        // Only mode 4 fills the offset; for the others these bytes stay as issue cleared them.
        if (m_mode == 4) {
            WriteBigEndian(cdb + 3, 3, position);
        }
        WriteBigEndian(cdb + 6, 3, length);
        // Cleared on every round, so that a status left by the previous try cannot be taken for
        // the new one.
        request.driverResult = 0;
        request.scsiStatus = 0;
        request.commandStatus = 0;
        if (send(device, request, length == 0 ? kScsiDirectionNone : kScsiDirectionOut, cdb, 10,
                 const_cast<std::uint8_t*>(data), length & kField24)) {
            return true;
        }
        const std::uint8_t senseKey = request.sense != nullptr ? (request.sense[2] & 0x0F) : 0;
        // Unit attention is retried at once, at most 10 times. After that the piece fails, even if
        // the status is queue full.
        if (senseKey == 6 && unitAttentions < kUnitAttentionRetries) {
            ++unitAttentions;
            Common::Logger::log("Unit Attention %d Retrying Command\n", static_cast<int>(unitAttentions));
            continue;
        }
        if (senseKey != 6 && request.scsiStatus == 0x28 && queueFulls < kQueueFullRetries) {
            ++queueFulls;
            Common::Logger::log("Queue Full %d Retrying Command\n", static_cast<int>(queueFulls));
            Common::Synchronization::sleep(50);
            continue;
        }
        if (request.sense != nullptr) {
            // Bytes 3 to 6 are the information field of fixed-format sense data;
            // getSenseInformation hands it out after a failure.
            m_senseInformation = static_cast<std::uint32_t>(ReadBigEndian(request.sense + 3, 4));
        }
        return false;
    }
}

void FlashSEPFirmware::sendSRecords(SCSIDevice& device, ScsiCommandRequest& request, std::uint8_t* cdb,
                                    std::uint32_t end)
{
    std::uint32_t at = 0;
    for (int i = 0; i < 2 && at < end && lineEnd(m_image[at]); ++i) {
        ++at;
    }
    // The image was validated: every record is whole and well formed.
    while (at < end) {
        const std::uint32_t start = at;
        // The size is tested before a record is added, so a batch ends on a record boundary and
        // may pass kSRecordBatch by up to one record with its line ends.
        while (at < end && at - start < kSRecordBatch) {
            const unsigned count =
                static_cast<unsigned>(Common::HexDigit(m_image[at + 2]) * 16 + Common::HexDigit(m_image[at + 3]));
            at += 4 + 2 * count;
            for (int i = 0; i < 2 && at < end && lineEnd(m_image[at]); ++i) {
                ++at;
            }
        }
        if (!sendSegment(device, request, cdb, 0, m_image + start, at - start)) {
            return;
        }
    }
}

bool FlashSEPFirmware::issue(SCSIDevice& device, ScsiCommandRequest& request)
{
    std::uint8_t cdb[10];
    // Needed because sendSegment does not write every byte of the CDB.
    std::memset(cdb, 0, sizeof cdb);
    if (m_mode < 0 || m_mode > 5) {
        return true;
    }
    if (m_image == nullptr && m_length != 0) {
        return refuse(request);
    }
    // One command carries everything; without an image it goes out with no data phase.
    if (m_mode == 0 || m_mode == 5) {
        if (m_length > kField24) {
            return refuse(request);
        }
        sendSegment(device, request, cdb, 0, m_length == 0 ? nullptr : m_image, m_length);
        return true;
    }
    // The segment size plays no part here, as the records set the cuts.
    if (m_mode == 2 || m_mode == 3) {
        std::uint32_t end = 0;
        if (!ValidateSRecordImage(m_image, m_length, end)) {
            return refuse(request);
        }
        sendSRecords(device, request, cdb, end);
        return true;
    }
    // Modes 1 and 4: mode 1 sends offset 0 for every segment.
    if (!segmentsFit(m_length, m_segmentSize, kField24, kField24)) {
        return refuse(request);
    }
    std::uint32_t position = 0;
    while (position < m_length) {
        const std::uint32_t remaining = m_length - position;
        const bool full = remaining >= m_segmentSize;
        const std::uint32_t length = full ? m_segmentSize : remaining;
        bool sent;
        {
            // Held through the segment's retries but released before the pause below, so another
            // enclosure's segment can go out in between.
            Common::Synchronization::ScopedMutexLock<Common::Synchronization::ProcessMutex> lock(enclosureFlashMutex());
            sent = sendSegment(device, request, cdb, position, m_image + position, length);
        }
        if (!sent) {
            break;
        }
        position += length;
        // Only full segments are followed by a pause: with 1000 bytes in segments of 512 there is
        // one after the first piece and none after the last.
        if (full) {
            Common::Synchronization::sleep(50);
        }
    }
    return true;
}
