// Firmware downloads: segmenting, retries, S-record batches, and images that
// are refused before anything is sent.

#include <cstring>
#include <string>
#include <vector>

#include "command/firmware/firmware_commands.h"
#include "command/scsi/scsi_commands.h"
#include "emulation/win32/clock.h"
#include "scsi_backend.h"

namespace ScsiFirmwareTestFile {

namespace {

using ScsiBackEnd::Reply;
using ScsiBackEnd::Sent;
using ScsiBackEnd::hex;
using ScsiBackEnd::state;
using Bytes = std::vector<std::uint8_t>;

// Follows firmware images from the download commands to the write buffer and ATA blocks they turn
// into. The tests compare the requests recorded in state().sent with the image, script failures by
// the number of requests recorded so far, the current one included, and finally check that bad
// images and sizes are refused. For the enclosure processor the mode passed in decides the block's
// mode byte, whether the offset advances and whether the image is read as S-records, so the same
// bytes can give different requests.
class ScsiFirmware : public ScsiBackEnd::Fixture {
protected:
    ConcreteSCSIDevice device() { return ConcreteSCSIDevice(handle); }
};

// Reads a three-byte big-endian field. In the write buffer block the offset is at 3 and the length
// at 6, so neither can exceed 0xFFFFFF.
std::uint32_t field24(const Bytes& cdb, std::size_t at)
{
    return static_cast<std::uint32_t>(cdb[at] << 16 | cdb[at + 1] << 8 | cdb[at + 2]);
}

Bytes text(const std::string& s)
{
    return Bytes(s.begin(), s.end());
}

TEST_F(ScsiFirmware, DriveImagesGoOutInSegments)
{
    Bytes image(70000);
    for (std::size_t i = 0; i < image.size(); ++i) {
        // 7 is odd, so the values repeat only every 256 bytes, and a piece taken a few bytes off
        // would not match.
        image[i] = static_cast<std::uint8_t>(i * 7);
    }
    ConcreteSCSIDevice drive = device();
    FlashPhysicalDriveFirmware flash(1, image.data(), 70000, 32768);
    EXPECT_TRUE(flash.execute(drive));
    ASSERT_EQ(state().sent.size(), 3u);
    const std::uint32_t offsets[] = {0, 32768, 65536};
    const std::uint32_t lengths[] = {32768, 32768, 4464};
    for (std::size_t i = 0; i < 3; ++i) {
        const Sent& s = state().sent[i];
        EXPECT_EQ(s.cdb[0], 0x3B);
        EXPECT_EQ(s.cdb[1], 0x07);
        EXPECT_EQ(field24(s.cdb, 3), offsets[i]);
        EXPECT_EQ(field24(s.cdb, 6), lengths[i]);
        EXPECT_EQ(s.subCode, 2u);
        EXPECT_EQ(s.data, Bytes(image.begin() + offsets[i], image.begin() + offsets[i] + lengths[i]));
    }

    // A failed segment ends the transfer and is the recorded outcome.
    state().sent.clear();
    state().responder = [](const Sent&) {
        Reply reply;
        if (state().sent.size() == 2) {
            reply.scsiStatus = 2;
            reply.commandStatus = 1;
            reply.sense = ScsiBackEnd::sense(4, 0x44, 0);
        }
        return reply;
    };
    FlashPhysicalDriveFirmware failing(1, image.data(), 70000, 32768);
    EXPECT_FALSE(failing.execute(drive));
    EXPECT_EQ(state().sent.size(), 2u);
    EXPECT_EQ(failing.getSenseKey(), 4);
    EXPECT_EQ(failing.getAsc(), 0x44);

    state().sent.clear();
    state().responder = nullptr;
    FlashPhysicalDriveFirmware whole(0, image.data(), 70000, 0);
    EXPECT_TRUE(whole.execute(drive));
    ASSERT_EQ(state().sent.size(), 1u);
    // With mode 0 and segment size 0 the image goes out whole: 01 11 70 is 70000, and the mode
    // byte is 05 instead of 07.
    EXPECT_EQ(hex(state().sent[0].cdb), "3b 05 00 00 00 00 01 11 70 00");
}

TEST_F(ScsiFirmware, SataMicrocodeCountsBlocks)
{
    Bytes image(3 * 1024, 0xAB);
    ConcreteSCSIDevice drive = device();
    SCSIATADownloadMicrocode download(image.data(), 3072, 2048);
    EXPECT_TRUE(download.execute(drive));
    ASSERT_EQ(state().sent.size(), 2u);
    // Lengths and offsets count blocks of 512 bytes: byte 6 is 4 for the 2048-byte piece, and the
    // second request has 2 there and the offset 4 in byte 10.
    EXPECT_EQ(hex(state().sent[0].cdb), "85 0a 06 00 03 00 04 00 00 00 00 00 00 00 92 00");
    EXPECT_EQ(hex(state().sent[1].cdb), "85 0a 06 00 03 00 02 00 00 00 04 00 00 00 92 00");
    EXPECT_EQ(state().sent[1].dataLength, 1024u);
}

TEST_F(ScsiFirmware, EnclosureProcessorModes)
{
    Bytes image(10000, 0x3C);
    ConcreteSCSIDevice sep = device();
    FlashSEPFirmware mode1(1, image.data(), 10000, 4096);
    EXPECT_TRUE(mode1.execute(sep));
    ASSERT_EQ(state().sent.size(), 3u);
    for (const Sent& s : state().sent) {
        EXPECT_EQ(s.cdb[1], 0x07);
        // Mode 1 sends each piece with offset 0, so the pieces rely on their order alone; mode 4
        // below advances the offset.
        EXPECT_EQ(field24(s.cdb, 3), 0u);
    }
    EXPECT_EQ(field24(state().sent[2].cdb, 6), 10000u - 8192u);

    state().sent.clear();
    FlashSEPFirmware mode4(4, image.data(), 10000, 4096);
    EXPECT_TRUE(mode4.execute(sep));
    ASSERT_EQ(state().sent.size(), 3u);
    EXPECT_EQ(state().sent[0].cdb[1], 0x0E);
    EXPECT_EQ(field24(state().sent[1].cdb, 3), 4096u);
    EXPECT_EQ(field24(state().sent[2].cdb, 3), 8192u);

    state().sent.clear();
    FlashSEPFirmware activate(5, nullptr, 0, 0);
    EXPECT_TRUE(activate.execute(sep));
    ASSERT_EQ(state().sent.size(), 1u);
    EXPECT_EQ(hex(state().sent[0].cdb), "3b 0f 00 00 00 00 00 00 00 00");
    EXPECT_EQ(state().sent[0].subCode, 3u);
    EXPECT_FALSE(state().sent[0].hasData);

    state().sent.clear();
    FlashSEPFirmware unknown(6, image.data(), 10000, 4096);
    // An unknown mode succeeds without sending anything, so true alone is no sign that an image
    // was delivered.
    EXPECT_TRUE(unknown.execute(sep));
    EXPECT_TRUE(state().sent.empty());
}

TEST_F(ScsiFirmware, BusyEnclosureProcessorsAreRetried)
{
    ConcreteSCSIDevice sep = device();
    Bytes image(100, 1);

    // Unit attention: one attempt and ten retries, then the segment fails.
    state().responder = [](const Sent&) {
        Reply reply;
        reply.scsiStatus = 2;
        reply.commandStatus = 1;
        reply.sense = ScsiBackEnd::sense(6, 0x29, 0);
        // Bytes 3 to 6 of fixed-format sense are the big-endian information field, so setting the
        // outer two gives 0x0100002A.
        reply.sense[3] = 0x01;
        reply.sense[6] = 0x2A;
        return reply;
    };
    FlashSEPFirmware attention(0, image.data(), 100, 0);
    EXPECT_FALSE(attention.execute(sep));
    EXPECT_EQ(state().sent.size(), 11u);
    EXPECT_EQ(attention.getSenseInformation(), 0x0100002Au);
    EXPECT_EQ(attention.getSenseKey(), 6);

    // Task set full: retried 50 ms apart until it goes through.
    state().sent.clear();
    state().responder = [](const Sent&) {
        Reply reply;
        // Three refusals and then a success: four requests, and three waits of 50 ms give the 150
        // checked below. The refused attempts must leave no trace in the getters.
        if (state().sent.size() <= 3) {
            reply.scsiStatus = 0x28;
        }
        return reply;
    };
    const std::uint64_t before = Win32Clock::nowMilliseconds();
    FlashSEPFirmware full(0, image.data(), 100, 0);
    EXPECT_TRUE(full.execute(sep));
    EXPECT_EQ(state().sent.size(), 4u);
    EXPECT_EQ(Win32Clock::nowMilliseconds() - before, 150u);
    EXPECT_EQ(full.getSenseInformation(), 0u);
    EXPECT_EQ(full.getScsiStatus(), 0);

    // Any other failure ends at once.
    state().sent.clear();
    state().responder = [](const Sent&) {
        Reply reply;
        reply.scsiStatus = 2;
        reply.sense = ScsiBackEnd::sense(5, 0x24, 0);
        return reply;
    };
    // Two pieces of 50 bytes were due, so a single request shows neither a retry nor the second
    // piece.
    FlashSEPFirmware refused(1, image.data(), 100, 50);
    EXPECT_FALSE(refused.execute(sep));
    EXPECT_EQ(state().sent.size(), 1u);
}

TEST_F(ScsiFirmware, SRecordImagesGoOutInBatchesOfWholeRecords)
{
    ConcreteSCSIDevice sep = device();
    // The count after the type covers address, data and checksum: 06 means six bytes or twelve
    // digits, 16 characters in all. With two for the line end and ten for the last record, which
    // needs no line end, that makes 28.
    const Bytes image = text("S00600004844521B\r\nS9030000FC");
    FlashSEPFirmware flash(3, image.data(), static_cast<std::uint32_t>(image.size()), 0);
    EXPECT_TRUE(flash.execute(sep));
    ASSERT_EQ(state().sent.size(), 1u);
    EXPECT_EQ(state().sent[0].cdb[1], 0x0E);
    EXPECT_EQ(field24(state().sent[0].cdb, 6), 28u);
    EXPECT_EQ(state().sent[0].data, image);

    // Batches close once they reach 0x2C00 bytes, after a whole record.
    std::string big = "\n";
    const std::string record = "S1130000000102030405060708090A0B0C0D0E0F74\r\n";  // 44 characters
    for (int i = 0; i < 300; ++i) {
        big += record;
    }
    const Bytes batches = text(big);
    state().sent.clear();
    FlashSEPFirmware many(2, batches.data(), static_cast<std::uint32_t>(batches.size()), 0);
    EXPECT_TRUE(many.execute(sep));
    ASSERT_EQ(state().sent.size(), 2u);
    // 256 x 44 is 11264, exactly 0x2C00, so the batch closes on reaching the limit and not on
    // passing it.
    EXPECT_EQ(state().sent[0].dataLength, 256u * 44u);
    EXPECT_EQ(state().sent[1].dataLength, 44u * 44u);
    EXPECT_EQ(state().sent[0].cdb[1], 0x07);
}

TEST_F(ScsiFirmware, MalformedImagesAreRefusedBeforeAnythingIsSent)
{
    const Bytes good = text("S00600004844521B\r\nS9030000FC");
    const Bytes badChecksum = text("S00600004844521C\r\nS9030000FC");
    const Bytes notHex = text("S0060000484G521B\r\nS9030000FC");
    const Bytes notARecord = text("S00600004844521B\r\nX9030000FC");
    const Bytes countPastEnd = text("S00600004844521B\r\nS9090000FC");
    const Bytes leadingPairs = text("\r\n\r\nS00600004844521B");
    // The checksum is right here. Type 3 needs four address bytes and a checksum, five in all, but
    // the count says three.
    const Bytes tooShortForAddress = text("S3030000FC");
    const Bytes lineEndsOnly = text("\r\n");
    Bytes image(8192, 0x44);
    Bytes odd(1000, 0x44);
    // The large buffers cross their limits narrowly: in 4096-byte pieces the last offset of this
    // one is 0x1000000, one above 24 bits, and 0x2000000 bytes are 65536 blocks of 512, one more
    // than a 16-bit count holds.
    Bytes huge(0x1000001, 0);
    Bytes blocks(0x2000200, 0);

    struct Case {
        const char* what;
        // These functions capture the local images by reference and hand out pointers to their
        // bytes, so the images must outlive the loop.
        std::function<ScsiCommand*()> make;
    };
    const Case cases[] = {
        {"bad checksum", [&] { return new FlashSEPFirmware(3, badChecksum.data(), 28, 0); }},
        {"not hexadecimal", [&] { return new FlashSEPFirmware(3, notHex.data(), 28, 0); }},
        {"line not a record", [&] { return new FlashSEPFirmware(2, notARecord.data(), 28, 0); }},
        {"count past the end", [&] { return new FlashSEPFirmware(3, countPastEnd.data(), 28, 0); }},
        {"two leading line-end pairs", [&] { return new FlashSEPFirmware(3, leadingPairs.data(), 20, 0); }},
        {"count below the address width", [&] { return new FlashSEPFirmware(3, tooShortForAddress.data(), 10, 0); }},
        {"no records", [&] { return new FlashSEPFirmware(3, lineEndsOnly.data(), 2, 0); }},
        {"image cut short", [&] { return new FlashSEPFirmware(3, good.data(), 20, 0); }},
        {"segment size 0", [&] { return new FlashSEPFirmware(1, image.data(), 8192, 0); }},
        {"drive segment size 0", [&] { return new FlashPhysicalDriveFirmware(1, image.data(), 8192, 0); }},
        {"whole image beyond 24 bits", [&] { return new FlashPhysicalDriveFirmware(0, huge.data(), 0x1000000, 0); }},
        {"offset beyond 24 bits", [&] { return new FlashSEPFirmware(4, huge.data(), 0x1000001, 4096); }},
        {"segment beyond 24 bits", [&] { return new FlashSEPFirmware(1, huge.data(), 0x1000001, 0x1000000); }},
        {"no image", [&] { return new FlashSEPFirmware(0, nullptr, 100, 0); }},
        {"microcode not in blocks", [&] { return new SCSIATADownloadMicrocode(odd.data(), 1000, 512); }},
        {"microcode segment not in blocks", [&] { return new SCSIATADownloadMicrocode(image.data(), 8192, 1000); }},
        {"microcode segment 0", [&] { return new SCSIATADownloadMicrocode(image.data(), 8192, 0); }},
        {"microcode segment beyond 16-bit counts",
         [&] { return new SCSIATADownloadMicrocode(blocks.data(), 0x2000000, 0x2000000); }},
        {"microcode offset beyond 16-bit counts",
         [&] { return new SCSIATADownloadMicrocode(blocks.data(), 0x2000200, 512); }},
    };
    ConcreteSCSIDevice target = device();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        state().sent.clear();
        std::unique_ptr<ScsiCommand> command(c.make());
        EXPECT_FALSE(command->execute(target));
        EXPECT_EQ(command->getLowLevelStatus(), kDXSErrInvalidParameter);
        // Nothing goes out even where the first pieces would have been valid, as with the offset
        // that only the last piece pushes out of range. The whole image is checked up front, so
        // none of these cases leaves a target with half of one.
        EXPECT_TRUE(state().sent.empty());
    }
}

}  // namespace

}  // namespace ScsiFirmwareTestFile
