// Enclosure commands: the serial-number write and its wait, the revision
// number collection, and the version texts from fixed buffers.

#include <cstring>
#include <string>
#include <vector>

#include "command/enclosure/enclosure_commands.h"
#include "command/scsi/passthrough_devices.h"
#include "command/scsi/scsi_commands.h"
#include "emulation/win32/clock.h"
#include "scsi_backend.h"

namespace ScsiEnclosureTestFile {

namespace {

using ScsiBackEnd::Reply;
using ScsiBackEnd::Sent;
using ScsiBackEnd::hex;
using ScsiBackEnd::state;
using Bytes = std::vector<std::uint8_t>;

// Exercises the enclosure commands in two ways: through responders that fail chosen requests or
// serve a text piecewise, and by laying out a page in memory and calling the formatter without
// sending anything. Some responders decide by the number of entries in state().sent, the current
// request included, so sent has to be cleared before such a script runs. Waiting is measured on
// the emulated clock, which is why elapsed times can be compared exactly.
class ScsiEnclosure : public ScsiBackEnd::Fixture {};

TEST_F(ScsiEnclosure, SerialNumberWriteWaitsForTheEnclosure)
{
    ConcreteC5PassThroughDevice enclosure(handle, 2);
    std::uint8_t serial[32];
    std::memset(serial, 'Z', sizeof serial);

    std::uint64_t start = Win32Clock::nowMilliseconds();
    WriteChassisSerialNumber ready(serial);
    EXPECT_TRUE(ready.execute(enclosure));
    ASSERT_EQ(state().sent.size(), 2u);
    // The wrapped command starts at byte 3 and has its length in byte 7, 0x20 for the 32 serial
    // bytes. The ready check that follows has 0x00 at byte 3, which is how the responder below
    // tells it from the write.
    EXPECT_EQ(hex(state().sent[0].cdb), "c5 02 00 0a e0 00 93 20 00 00 00 00 00 00 00 00");
    EXPECT_EQ(state().sent[0].data, Bytes(32, 'Z'));
    EXPECT_EQ(state().sent[1].cdb[3], 0x00);
    EXPECT_EQ(state().sent[1].subCode, 3u);
    EXPECT_EQ(Win32Clock::nowMilliseconds() - start, 1000u);

    // An enclosure that never comes back: 59 attempts, and still a success.
    state().sent.clear();
    state().responder = [](const Sent& sent) {
        Reply reply;
        if (sent.cdb[3] == 0x00) {
            reply.scsiStatus = 2;
            reply.sense = ScsiBackEnd::sense(2, 4, 1);
        }
        return reply;
    };
    start = Win32Clock::nowMilliseconds();
    WriteChassisSerialNumber never(serial);
    // The result tells whether the write went through, not whether the enclosure came back.
    EXPECT_TRUE(never.execute(enclosure));
    EXPECT_EQ(state().sent.size(), 60u);
    // A first check that succeeds ends at 1000 ms, and 1000 + 59 x 500 = 30500, which fits half a
    // second for each failed check.
    EXPECT_EQ(Win32Clock::nowMilliseconds() - start, 30500u);

    // A failed write waits for nothing.
    state().sent.clear();
    state().responder = [](const Sent&) {
        Reply reply;
        reply.result = kDXSErrDriver;
        return reply;
    };
    WriteChassisSerialNumber failed(serial);
    EXPECT_FALSE(failed.execute(enclosure));
    EXPECT_EQ(state().sent.size(), 1u);
}

TEST_F(ScsiEnclosure, RevisionNumberFollowsTheFirstS)
{
    std::string collection;
    state().responder = [&collection](const Sent& sent) {
        Reply reply;
        if (sent.subCode == 1) {
            // The read being answered is already last in sent, so the entry before it is the write
            // that chose the offset in its byte 3. Each answer carries four characters from byte 3
            // on; past the end of the text they stay 0.
            const std::size_t offset = state().sent[state().sent.size() - 2].data[3];
            reply.data.assign(8, 0);
            for (std::size_t i = 0; i < 4 && offset + i < collection.size(); ++i) {
                reply.data[3 + i] = static_cast<std::uint8_t>(collection[offset + i]);
            }
        }
        return reply;
    };
    ConcreteC5PassThroughDevice enclosure(handle, 1);

    collection = "rev s0A7";
    std::uint8_t result = 0xFF;
    ReadAutoRevNumber read(result);
    EXPECT_TRUE(read.execute(enclosure));
    // The first s is at index 4, and the third character after it, at index 7, is the result. The
    // 128 requests are 64 rounds of a write and a read, 64 x 4 = 256 characters, so an early s
    // does not shorten the reading.
    EXPECT_EQ(result, '7');
    ASSERT_EQ(state().sent.size(), 128u);
    EXPECT_EQ(state().sent[0].data.size(), 512u);
    EXPECT_EQ(hex(Bytes(state().sent[2].data.begin(), state().sent[2].data.begin() + 4)), "90 02 ac 04");
    EXPECT_EQ(hex(state().sent[1].cdb), "c5 01 00 08 00 00 90 08 00 00 00 00 00 00 00 00");

    // No "s" with three bytes after it: nothing to read, the result stays.
    const std::string noS(256, 'x');
    // The s at index 253 leaves two characters before the end at 256, one too few.
    const std::string lateS = std::string(253, 'x') + "syy";
    for (const std::string& text : {noS, lateS}) {
        collection = text;
        result = 0xFF;
        ReadAutoRevNumber none(result);
        EXPECT_FALSE(none.execute(enclosure));
        EXPECT_EQ(result, 0xFF);
    }

    // A failed round ends the command.
    state().sent.clear();
    state().responder = [](const Sent& sent) {
        Reply reply;
        if (sent.subCode == 1 && state().sent.size() == 4) {
            reply.scsiStatus = 2;
        }
        return reply;
    };
    ReadAutoRevNumber failing(result);
    EXPECT_FALSE(failing.execute(enclosure));
    EXPECT_EQ(state().sent.size(), 4u);
}

TEST_F(ScsiEnclosure, VendorBufferVersionsPerType)
{
    std::uint8_t buffer[kSubcomponentBufferLength] = {};
    auto entry = [&buffer](unsigned k, std::uint8_t type, const char* version) {
        // Records are eight bytes apart, starting at offset 4: this byte, the type two bytes on,
        // then four characters of version. Record 6 is left zero below, and that ends the list.
        buffer[8 * k + 4] = 0x10;
        buffer[8 * k + 6] = type;
        std::memcpy(buffer + 8 * k + 8, version, 4);
    };
    entry(0, 2, "1.02");
    entry(1, 2, "1.03");
    entry(2, 2, "    ");  // no version: no counter step
    entry(3, 2, "x1.4");
    entry(4, 9, "9.99");  // no such type
    entry(5, 0, "0.10");
    entry(7, 1, "7.77");  // after the end marker
    ReadEnclosureSubcomponentVersions read(buffer);
    EXPECT_TRUE(read.formatVersions());
    // The numbers count the versions found for a type, not the record positions, so the blank
    // third one leaves no gap. The x in front of 1.4 is dropped.
    EXPECT_STREQ(read.version(2).c_str(), "(1) 1.02, (2) 1.03, (3) 1.4");
    EXPECT_STREQ(read.version(0).c_str(), "(1) 0.10");
    EXPECT_TRUE(read.version(1).empty());

    // Nineteen records fit the buffer whole; a twentieth is not read.
    std::memset(buffer, 0, sizeof buffer);
    for (unsigned k = 0; k < 20; ++k) {
        entry(k, 3, "2.00");
    }
    ReadEnclosureSubcomponentVersions all(buffer);
    all.formatVersions();
    EXPECT_NE(std::string(all.version(3).c_str()).find("(19) 2.00"), std::string::npos);
    EXPECT_EQ(std::string(all.version(3).c_str()).find("(20)"), std::string::npos);
}

// A configuration page whose type headers give the element counts, and an
// element-descriptor page with the descriptors laid out to match.
struct Pages {
    std::uint8_t configuration[kEnclosurePageLength] = {};
    std::uint8_t descriptors[kEnclosurePageLength] = {};
};

TEST_F(ScsiEnclosure, DiagnosticPageVersionsFollowTheTypeHeaders)
{
    Pages p;
    const unsigned e = 36;
    // Byte 11 moves the type headers: they begin at 12 + 36 = 48, four bytes each, with the
    // element count in the second. The revision at 44 fills the last four bytes before them.
    p.configuration[11] = e;
    std::uint8_t counts[22] = {};
    counts[3] = 2;   // two elements with versions
    counts[4] = 1;   // one, but the overall descriptor carries text
    counts[12] = 1;  // one, copied to position 6
    for (unsigned i = 0; i < 22; ++i) {
        p.configuration[12 + e + 4 * i + 1] = counts[i];
    }
    std::memcpy(p.configuration + 44, "0140", 4);

    // Layout: every position has an overall descriptor (4-byte header + o
    // text bytes) and element descriptors of 4 + a bytes each.
    unsigned at = 8;
    auto overall = [&p, &at](std::uint8_t o, const char* text) {
        p.descriptors[at + 3] = o;
        if (o != 0) {
            // Four characters are copied whatever the length says, so a nonzero length must be at
            // least 4.
            std::memcpy(p.descriptors + at + 4, text, 4);
        }
        at += 4 + o;
    };
    auto element = [&p, &at](std::uint8_t a, const char* text) {
        p.descriptors[at + 3] = a;
        if (a != 0) {
            std::memcpy(p.descriptors + at + 4, text, 4);
        }
        at += 4 + a;
    };
    for (unsigned i = 0; i < 22; ++i) {
        if (i == 3) {
            overall(0, "");
            element(8, "2.10");
            element(8, "2.10");
        } else if (i == 4) {
            overall(4, "3.30");
            // The overall text wins and this element is not reported, but it must be stepped over
            // all the same: a walk that left out its 12 bytes would read position 5 from the wrong
            // place.
            element(8, "9.99");
        } else if (i == 12) {
            overall(0, "");
            element(4, "0140");
        } else {
            overall(0, "");
            for (unsigned k = 0; k < counts[i]; ++k) {
                element(0, "");
            }
        }
    }
    ReadEnclosureSubcomponentVersions2 read(p.descriptors);
    EXPECT_TRUE(read.formatVersions(p.configuration));
    EXPECT_STREQ(read.version(3).c_str(), "(1) 2.10, (2) 2.10");
    EXPECT_STREQ(read.version(4).c_str(), "(1) 3.30");
    EXPECT_STREQ(read.version(12).c_str(), "(1) 0140");
    EXPECT_STREQ(read.version(6).c_str(), "(1) 0140");

    ReadEnclosureConfigurationDiagnosticPage configuration(p.configuration);
    EXPECT_STREQ(configuration.getRevision().c_str(), "0140");
}

TEST_F(ScsiEnclosure, DiagnosticPageWalkStaysInsideThePages)
{
    Pages p;
    p.configuration[11] = 255;  // type headers near the end of the page
    for (unsigned i = 0; i < 22; ++i) {
        const unsigned header = 12 + 255 + 4 * i + 1;
        if (header < kEnclosurePageLength) {
            p.configuration[header] = 255;
        }
    }
    // Taken at their word, these lengths and counts describe 22 x 256 descriptors of 259 bytes
    // each, far more than the page holds. The walk has to stop at the page end, and it still
    // reports success.
    std::memset(p.descriptors, 0xFF, sizeof p.descriptors);  // every length 255
    ReadEnclosureSubcomponentVersions2 read(p.descriptors);
    EXPECT_TRUE(read.formatVersions(p.configuration));
}

TEST_F(ScsiEnclosure, PagesAreTurnedIntoHostOrderAfterARead)
{
    state().responder = [](const Sent&) {
        Reply reply;
        reply.data.assign(kEnclosurePageLength, 0);
        reply.data[2] = 0x01;
        reply.data[3] = 0x02;
        reply.data[4] = 0x0A;
        reply.data[7] = 0x0B;
        return reply;
    };
    ConcretePassThruDevice sep(PassThroughTarget(handle, PassThroughAddress{0, 0, 0, 0, 0, 0, 0x01, 0x41}));
    std::uint8_t page[kEnclosurePageLength] = {};
    ReadEnclosureConfigurationDiagnosticPage read(page);
    ASSERT_TRUE(read.execute(sep));
    std::uint16_t length = 0;
    std::uint32_t generation = 0;
    std::memcpy(&length, page + 2, 2);
    std::memcpy(&generation, page + 4, 4);
    // The bytes arrived as 01 02 and 0A 00 00 0B; on a little-endian host the copies give these
    // values only because the command swapped the fields in place.
    EXPECT_EQ(length, 0x0102);
    EXPECT_EQ(generation, 0x0A00000Bu);
    EXPECT_EQ(state().sent[0].code, DX_REQUEST_PASSTHROUGH);
}

}  // namespace

}  // namespace ScsiEnclosureTestFile
