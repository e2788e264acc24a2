// Host modes, host attributes and access lists: the lists sent and the
// parsing of answers, malformed ones included.

#include <cstring>
#include <vector>

#include "command/bmic/bmic_device.h"
#include "command/hostaccess/host_access_commands.h"
#include "command/scsi/scsi_commands.h"
#include "scsi_backend.h"

namespace ScsiHostAccessTestFile {

namespace {

using ScsiBackEnd::Reply;
using ScsiBackEnd::Sent;
using ScsiBackEnd::hex;
using ScsiBackEnd::state;
using Bytes = std::vector<std::uint8_t>;

// These tests check the parameter lists that host access commands write and the records they parse
// from answers. A test queues raw answers with answerWith, runs a command against an adapter, then
// compares the block and data in state().sent, or the filled lists and generation number. Answers
// are chosen by the number of requests logged so far, so sent must be cleared before a second
// sequence is queued in the same test. The aclPage and aclAnswer helpers assemble access list
// answers, including ones whose length fields disagree with their contents.
class ScsiHostAccess : public ScsiBackEnd::Fixture {
protected:
    // Installs a responder that gives request n the nth queued answer, and an empty reply once the
    // queue is used up. The answers are copied into the fixture because the responder runs after
    // this call has returned.
    void answerWith(const std::vector<Bytes>& answers)
    {
        queued = answers;
        state().responder = [this](const Sent&) {
            Reply reply;
            // The current request is already logged when the responder runs, hence the
            // subtraction: the first request sees a size of 1 and takes answer 0.
            const std::size_t n = state().sent.size() - 1;
            if (n < queued.size()) {
                reply.data = queued[n];
            }
            return reply;
        };
    }
    std::vector<Bytes> queued;
};

// The buffer must already hold four bytes from the given offset, as nothing is resized here.
void put32(Bytes& b, std::size_t at, std::uint32_t v)
{
    WriteBigEndian(&b[at], 4, v);
}

// A controller as the device classes build it: both adapters on one handle.
class Controller : public ConcreteBMICDevice, public ConcreteSCSIDevice {
public:
    Controller(DexmoHandle handle, std::uint16_t maxLogical, std::uint32_t maxTransfer = 0)
        : ConcreteBMICDevice(handle, 0, maxLogical, 128), ConcreteSCSIDevice(handle), m_maxTransfer(maxTransfer) {}
    // Replaces the limit the SCSI adapter would report, so a test can force a command to shorten
    // its transfer.
    std::uint32_t getMaxTransferLength() override { return m_maxTransfer; }

private:
    std::uint32_t m_maxTransfer;
};

TEST_F(ScsiHostAccess, HostModesAndAttributesAreReadUpToWhatFits)
{
    Bytes modes(kHostModesLength, 0);
    // The length counts the generation field and two entries of 20 bytes, but not itself. The
    // entries start at offsets 8 and 28, each with its mode number first and its name 4 bytes
    // further on.
    put32(modes, 0, 4 + 2 * 20);
    put32(modes, 4, 0x01020304);
    modes[8] = 3;
    std::memcpy(&modes[12], "Fourteen chars", 14);
    modes[28] = 9;
    std::memcpy(&modes[32], "ABCDEFGHIJKLMNOPQRS", 16);  // 16 characters, no end
    Bytes few(kHostAttributesLength, 0);
    // A length of 4 covers the generation field alone, so the generation is updated and the record
    // list stays empty.
    put32(few, 0, 4);
    put32(few, 4, 77);
    Bytes many(kHostAttributesLength, 0);
    // Announces 200 entries of 40 bytes, more than the reader may take; it must stop at 127.
    put32(many, 0, 4 + 200 * 40);
    // The first record starts at offset 8. Counted from there, the mode is at 0, the flags at 1,
    // and the three identifiers at 8, 16 and 32.
    many[8] = 2;
    many[9] = 0x41;
    many[16] = 0xAA;
    many[24] = 0xCC;
    many[40] = 0xDD;
    Bytes tiny(kHostAttributesLength, 0);
    put32(tiny, 0, 2);  // below the generation field: no entries, no wrap
    // The answers are used up in order: one by the mode read, then three by repeated runs of the
    // same attribute read. Reordering the executions below would pair them with the wrong data.
    answerWith({modes, few, many, tiny});

    ConcreteSCSIDevice device(handle);
    Common::map<std::uint8_t, Common::string> modeMap;
    std::uint32_t generation = 0;
    ReportHostModes readModes(modeMap, generation);
    readModes.setAccessKey(HostAccessKey());
    ASSERT_TRUE(readModes.execute(device));
    EXPECT_EQ(generation, 0x01020304u);
    ASSERT_EQ(modeMap.size(), 2u);
    EXPECT_STREQ(modeMap[3].c_str(), "Fourteen chars");
    EXPECT_STREQ(modeMap[9].c_str(), "ABCDEFGHIJKLMNOP");

    Common::list<HostAttributeRecord> records;
    ReportHostAttributes readHosts(records, generation);
    ASSERT_TRUE(readHosts.execute(device));
    EXPECT_EQ(records.size(), 0u);
    EXPECT_EQ(generation, 77u);
    ASSERT_TRUE(readHosts.execute(device));
    ASSERT_EQ(records.size(), 127u);
    const HostAttributeRecord& first = *records.begin();
    EXPECT_EQ(first.hostMode, 2);
    EXPECT_EQ(first.flags, 0x41);
    EXPECT_EQ(first.initiator[0], 0xAA);
    EXPECT_EQ(first.carried[0], 0xCC);
    EXPECT_EQ(first.reported[0], 0xDD);
    EXPECT_FALSE(first.remove);
    ASSERT_TRUE(readHosts.execute(device));
    // The list held 127 records before this run, so an empty list shows that execute replaces
    // earlier contents instead of adding to them.
    EXPECT_EQ(records.size(), 0u);
}

TEST_F(ScsiHostAccess, KeysAreCutOrPaddedToEightBytes)
{
    ConcreteSCSIDevice device(handle);
    Common::list<AccessListEntry> entries;
    std::uint32_t generation = 0;
    const char* keys[] = {"", "abc", "0123456789"};
    // "abc" is filled up with five zero bytes, and "0123456789" loses its last two characters.
    const char* sent[] = {"00 00 00 00 00 00 00 00", "61 62 63 00 00 00 00 00", "30 31 32 33 34 35 36 37"};
    for (int i = 0; i < 3; ++i) {
        // The checks read sent[0], which must be the request of this round.
        state().sent.clear();
        SSP2ReportACL report(entries, generation);
        report.setAccessKey(keys[i]);
        // No answer is queued and the result does not matter, since the key already stands in
        // bytes 2 to 9 of the first block sent.
        report.execute(device);
        ASSERT_FALSE(state().sent.empty());
        const Bytes& cdb = state().sent[0].cdb;
        EXPECT_EQ(hex(Bytes(cdb.begin() + 2, cdb.begin() + 10)), sent[i]);
    }
    EXPECT_EQ(HostAccessKey().length(), 8u);
}

TEST_F(ScsiHostAccess, MaintainHostAttributesWritesAtMost127Entries)
{
    Common::list<HostAttributeRecord> records;
    for (int i = 0; i < 130; ++i) {
        HostAttributeRecord record = {};
        // The mode repeats the record's index, so a byte in the written list shows which record it
        // came from.
        record.hostMode = static_cast<std::uint8_t>(i);
        record.initiator[7] = 1;
        record.carried[0] = 0xC0;
        record.reported[0] = 0xEE;  // never written back
        record.remove = i == 1;
        records.push_back(record);
    }
    ConcreteSCSIDevice device(handle);
    MaintainHostAttributes write(records, "NEWKEY12", 0x0A0B0C0D);
    write.setAccessKey("OLDKEY34");
    EXPECT_TRUE(write.execute(device));
    ASSERT_EQ(state().sent.size(), 1u);
    const Bytes& list = state().sent[0].data;
    // Room is made for all 130 records, 28 + 130 * 40, although only 127 are filled in. The last
    // 120 bytes therefore stay zero.
    ASSERT_EQ(list.size(), 28u + 5200u);
    // The access key is not placed in this block: its eight bytes are zero, and the old key
    // travels in the list instead. The length 0x146c is 5228, the whole list with its unused tail.
    EXPECT_EQ(hex(Bytes(state().sent[0].cdb.begin() + 2, state().sent[0].cdb.begin() + 14)),
              "00 00 00 00 00 00 00 00 00 00 14 6c");
    EXPECT_EQ(std::string(list.begin() + 4, list.begin() + 12), "OLDKEY34");
    EXPECT_EQ(std::string(list.begin() + 12, list.begin() + 20), "NEWKEY12");
    EXPECT_EQ(hex(Bytes(list.begin() + 24, list.begin() + 28)), "0a 0b 0c 0d");
    // The second record starts 40 bytes after the first. It is the one marked for removal, which
    // shows as 0x80 in its flag byte.
    EXPECT_EQ(list[28 + 40 + 0], 1);
    EXPECT_EQ(list[28 + 40 + 1], 0x80);
    EXPECT_EQ(list[28 + 15], 1);
    EXPECT_EQ(list[28 + 16], 0xC0);
    EXPECT_EQ(list[28 + 32], 0);
    EXPECT_EQ(Bytes(list.begin() + 28 + 127 * 40, list.end()), Bytes(120, 0));
}

TEST_F(ScsiHostAccess, ManageAclBuildsOnePagePerEntry)
{
    Common::list<AccessListEntry> entries;
    AccessListEntry sas = {};
    sas.identifierType = 1;
    sas.protocol = 6;
    std::memcpy(sas.firstHalf, "\x50\x01\x02\x03\x04\x05\x06\x07", 8);
    // Drive 70 lies outside the controller's limit of 64 and is left out, while the repeated 3 is
    // written twice. That leaves two descriptors and a page length of 28 + 2 * 20 = 48.
    sas.logicalDrives.push_back(70);
    sas.logicalDrives.push_back(3);
    sas.logicalDrives.push_back(3);
    entries.push_back(sas);
    AccessListEntry all = {};
    all.identifierType = 0;
    all.grantAll = true;
    std::memcpy(all.firstHalf, "ACCESSID", 8);
    std::memcpy(all.secondHalf, "ENTRY-02", 8);
    entries.push_back(all);

    Controller controller(handle, 64);
    SSP2ManageACL manage(entries, "", 5);
    EXPECT_TRUE(manage.execute(controller));
    ASSERT_EQ(state().sent.size(), 1u);
    const Bytes& list = state().sent[0].data;
    // The buffer is sized for the worst case, each page with a descriptor for all 64 drives, which
    // gives 2652 bytes. The length in the block counts only what was built, 28 + 52 + 32 = 112.
    EXPECT_EQ(list.size(), (20u * 64 + 32) * 2 + 28);
    const std::uint8_t* page = &list[28];
    EXPECT_EQ(page[0], 0);
    EXPECT_EQ(ReadBigEndian(page + 2, 2), 48u);
    EXPECT_EQ(page[5], 1);
    EXPECT_EQ(page[7], 24);
    EXPECT_EQ(page[8], 6);
    EXPECT_EQ(page[12], 0x50);
    EXPECT_EQ(hex(Bytes(page + 32, page + 52)),
              "00 00 00 00 40 03 00 00 00 00 00 00 40 03 00 00 00 00 00 00");
    // Pages are packed: the second follows the 52 bytes actually used by the first, not the space
    // reserved for it. A page that grants all drives carries no descriptors, so its length is 28.
    const std::uint8_t* second = page + 52;
    EXPECT_EQ(second[0], 1);
    EXPECT_EQ(ReadBigEndian(second + 2, 2), 28u);
    EXPECT_EQ(second[4], 0x80);
    // With identifier type 0 the two halves stand side by side from byte 8. The type 1 page above
    // has its protocol there and its identifier from byte 12.
    EXPECT_EQ(std::string(second + 8, second + 24), "ACCESSIDENTRY-02");
    const std::uint32_t built = 28 + 52 + 32;
    EXPECT_EQ(ReadBigEndian(&state().sent[0].cdb[10], 4), built);

    // At most 91 pages; without a BMIC face, 32 logical drives.
    Common::list<AccessListEntry> hundred;
    for (int i = 0; i < 100; ++i) {
        hundred.push_back(sas);
    }
    state().sent.clear();
    ConcreteSCSIDevice plain(handle);
    SSP2ManageACL many(hundred, "", 0);
    EXPECT_TRUE(many.execute(plain));
    ASSERT_EQ(state().sent.size(), 1u);
    // The plain adapter offers no drive limit, so 32 is used for the reserve. Drive 70 is dropped
    // again, and each of the 91 pages takes 52 bytes.
    EXPECT_EQ(state().sent[0].dataLength, (20u * 32 + 32) * 91 + 28);
    EXPECT_EQ(ReadBigEndian(&state().sent[0].cdb[10], 4), 28u + 91u * 52u);
}

// Builds one page as a device would report it: 32 bytes, then 20 for each drive. The length field
// leaves out the first four bytes, so two drives give 68. A nonzero lengthOverride changes that
// field alone, which makes a page that misstates its size.
Bytes aclPage(std::uint8_t code, std::uint8_t type, std::uint8_t protocol, const std::vector<std::uint16_t>& drives,
              std::uint16_t lengthOverride = 0)
{
    Bytes page(32 + 20 * drives.size(), 0);
    page[0] = code;
    WriteBigEndian(&page[2], 2, lengthOverride != 0 ? lengthOverride : 28 + 20 * drives.size());
    page[5] = type;
    page[7] = 24;
    page[8] = protocol;
    for (int i = 0; i < 8; ++i) {
        page[12 + i] = static_cast<std::uint8_t>(0x10 + i);
    }
    // Must run after the loop above, because it overwrites bytes 16 to 19. In the result, 0x10
    // marks byte 12 and 0x20 marks byte 16, so the first byte of a parsed identifier tells from
    // which offset it was read.
    for (int i = 0; i < 8; ++i) {
        page[16 + i] = static_cast<std::uint8_t>(0x20 + i);
    }
    for (std::size_t i = 0; i < drives.size(); ++i) {
        // The drive number is split over two bytes with 0x40 set in the high one: 300 is 0x012c
        // and becomes 41 2c.
        page[32 + 20 * i + 4] = static_cast<std::uint8_t>(0x40 | (drives[i] >> 8));
        page[32 + 20 * i + 5] = static_cast<std::uint8_t>(drives[i]);
    }
    return page;
}

// Puts an 8-byte header before the pages: a length that does not count itself, then the
// generation. Any lengthOverride from 0 upwards replaces the true length, and -1 keeps it.
Bytes aclAnswer(const std::vector<Bytes>& pages, std::uint32_t generation, std::int64_t lengthOverride = -1)
{
    Bytes answer(8, 0);
    for (const Bytes& p : pages) {
        answer.insert(answer.end(), p.begin(), p.end());
    }
    // Written after the pages are appended, since the value depends on the final size.
    WriteBigEndian(&answer[0], 4, lengthOverride >= 0 ? static_cast<std::uint64_t>(lengthOverride) : answer.size() - 4);
    WriteBigEndian(&answer[4], 4, generation);
    return answer;
}

TEST_F(ScsiHostAccess, ReportAclReadsPagesInsideTheAnswer)
{
    const Bytes full = aclAnswer({aclPage(0, 1, 6, {3, 300}), aclPage(1, 1, 0, {}), aclPage(0, 0, 0, {5})}, 42);
    // The command first reads the 8-byte header and then asks for the whole answer. Here the
    // header announces 160 bytes after itself, so the second transfer must be 164.
    answerWith({Bytes(full.begin(), full.begin() + 8), full});
    Common::list<AccessListEntry> entries;
    std::uint32_t generation = 0;
    ConcreteSCSIDevice device(handle);
    SSP2ReportACL report(entries, generation);
    ASSERT_TRUE(report.execute(device));
    EXPECT_EQ(generation, 42u);
    ASSERT_EQ(state().sent.size(), 2u);
    EXPECT_EQ(state().sent[1].dataLength, full.size());
    ASSERT_EQ(entries.size(), 3u);
    Common::list<AccessListEntry>::const_iterator it = entries.begin();
    EXPECT_EQ(it->protocol, 6);
    EXPECT_EQ(it->firstHalf[0], 0x10);
    EXPECT_EQ(std::vector<std::uint16_t>(it->logicalDrives.begin(), it->logicalDrives.end()),
              (std::vector<std::uint16_t>{3, 300}));
    ++it;
    EXPECT_TRUE(it->grantAll);
    // This page has protocol 0 and its identifier is read from byte 16, whereas the protocol 6
    // page before it is read from byte 12.
    EXPECT_EQ(it->firstHalf[0], 0x20);
    ++it;
    EXPECT_EQ(it->identifierType, 0);
    EXPECT_EQ(it->secondHalf[0], 0x20);

    struct Case {
        const char* what;
        Bytes answer;
        std::size_t entries;
    };
    // Each answer holds one good page, and parsing must stop after it while the command still
    // succeeds. The second page claims 20 bytes in one case and 8028 in the next. In the last,
    // 5000 bytes are announced but the answer ends after 60.
    const Case malformed[] = {
        {"page length below 28", aclAnswer({aclPage(0, 1, 6, {1}), aclPage(0, 1, 6, {2}, 20)}, 1), 1},
        {"descriptors past the answer", aclAnswer({aclPage(0, 1, 6, {1}), aclPage(0, 1, 6, {2}, 28 + 20 * 400)}, 1), 1},
        {"announced beyond what was received", aclAnswer({aclPage(0, 1, 6, {1})}, 1, 5000), 1},
    };
    for (const Case& c : malformed) {
        SCOPED_TRACE(c.what);
        // answerWith picks by the number of logged requests, so old entries would make this round
        // skip its header answer.
        state().sent.clear();
        answerWith({Bytes(c.answer.begin(), c.answer.begin() + 8), c.answer});
        SSP2ReportACL again(entries, generation);
        EXPECT_TRUE(again.execute(device));
        EXPECT_EQ(entries.size(), c.entries);
    }
}

TEST_F(ScsiHostAccess, ReportAclHonoursTheMaximumTransfer)
{
    Bytes header(8, 0);
    // 4000 announced bytes would need a transfer of 4004, which the controller's limit cuts to
    // 1024. The data length and the length field in the block must both show the reduced value.
    WriteBigEndian(&header[0], 4, 4000);
    answerWith({header, Bytes(1024, 0)});
    Controller controller(handle, 32, 1024);
    Common::list<AccessListEntry> entries;
    std::uint32_t generation = 9;
    SSP2ReportACL report(entries, generation);
    EXPECT_TRUE(report.execute(controller));
    ASSERT_EQ(state().sent.size(), 2u);
    EXPECT_EQ(state().sent[1].dataLength, 1024u);
    EXPECT_EQ(ReadBigEndian(&state().sent[1].cdb[10], 4), 1024u);
    // Both answers carry generation 0, so the 9 set before the run must be gone.
    EXPECT_EQ(generation, 0u);

    // A failed first step leaves the generation alone.
    state().sent.clear();
    state().responder = [](const Sent&) {
        Reply reply;
        reply.scsiStatus = 2;
        return reply;
    };
    generation = 9;
    SSP2ReportACL failed(entries, generation);
    EXPECT_FALSE(failed.execute(controller));
    EXPECT_EQ(generation, 9u);
    // The header read failed, so the second, larger read is not attempted.
    EXPECT_EQ(state().sent.size(), 1u);
}

}  // namespace

}  // namespace ScsiHostAccessTestFile
