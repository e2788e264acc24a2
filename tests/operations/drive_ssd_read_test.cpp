// The SSD wear read from the drives' own logs, over drives whose SCSI and
// ATA faces answer from a table of log pages.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <vector>

#include "core/operation/filter.h"
#include "operations/read/drive/read_ssd_info.h"
#include "schema/drive/physical_drive.h"
#include "tests/operations/operations_test_support.h"

namespace DriveSsdReadTestFile {

using namespace OperationsTest;

namespace {

typedef std::vector<std::uint8_t> Bytes;

// What the drives answer: SCSI log pages by (page, parameter pointer), ATA
// logs by address; a missing entry fails the command. Every request is logged.
struct DriveLogs {
    std::map<std::pair<int, int>, Bytes> scsiPages;
    std::map<int, Bytes> ataLogs;
    std::vector<std::vector<std::uint8_t>> sent;
};
// Shared by both drive classes and by the tests. A test fills the two maps, runs the operation,
// then reads back the drive's attributes and the requests in sent. Being global, it carries its
// contents from one drive to the next until it is reset or cleared.
DriveLogs g_logs;

// Copies the shorter of the two lengths, so a 16-byte page read into a larger buffer succeeds and
// leaves the tail as the caller had it. A null pointer stands for a missing table entry and fails
// the command without touching the buffer.
bool Answer(const Bytes* bytes, void* data, std::uint32_t length)
{
    if (bytes == nullptr) {
        return false;
    }
    std::memcpy(data, bytes->data(), std::min<std::size_t>(length, bytes->size()));
    return true;
}

// Tells the two command sets apart by the first CDB byte: 0x4D is LOG SENSE, and 0x85 is the
// 16-byte ATA pass-through, whose byte 14 carries the ATA command, here 0x2F for READ LOG EXT.
// Anything else returns false.
bool AnswerScsi(ScsiCommandRequest& request)
{
    // The CDB is copied before it is decoded, so rejected commands and missing pages also count in
    // sent.
    g_logs.sent.emplace_back(request.cdb, request.cdb + request.cdbLength);
    // Both statuses are cleared up front, so a missing page shows up through the false return
    // value alone.
    request.scsiStatus = 0;
    request.commandStatus = 0;
    const std::uint8_t* cdb = request.cdb;
    if (cdb[0] == 0x4D) {
        // The mask drops the two page control bits above the page code, so a byte 2 of 0x6F still
        // finds page 0x2F. Bytes 5 and 6 form the big-endian parameter pointer, which lets one
        // page hold separate answers for parameters 0 and 4.
        const auto found = g_logs.scsiPages.find({cdb[2] & 0x3F, (cdb[5] << 8) | cdb[6]});
        return Answer(found == g_logs.scsiPages.end() ? nullptr : &found->second, request.data, request.dataLength);
    }
    if (cdb[0] == 0x85 && cdb[14] == 0x2F) {
        // Byte 8 of the pass-through CDB is the low LBA byte, which READ LOG EXT uses as the log
        // address.
        const auto found = g_logs.ataLogs.find(cdb[8]);
        return Answer(found == g_logs.ataLogs.end() ? nullptr : &found->second, request.data, request.dataLength);
    }
    return false;
}

class TableDrive : public Schema::PhysicalDrive {
public:
    TableDrive() : Schema::PhysicalDrive(nullptr, 0, 2) {}
    bool sendScsi(ScsiCommandRequest& request) override { return AnswerScsi(request); }
};

// Takes ATA commands directly as a task file instead of wrapped in a CDB, but answers from the
// same ataLogs table, so both routes can be compared on identical data.
class TablePlainDrive : public Schema::NonKestrelPhysicalDrive {
public:
    TablePlainDrive() : Schema::NonKestrelPhysicalDrive(nullptr) {}
    bool sendAta(AtaCommandRequest& request) override
    {
        // Records one byte, the log address, where AnswerScsi records a whole CDB. Entries in sent
        // therefore have to be read according to the drive class that made them.
        g_logs.sent.push_back({request.taskFile[kAtaLbaLow]});
        request.scsiStatus = 0;
        if (request.taskFile[kAtaCommand] != 0x2F) {
            return false;
        }
        const auto found = g_logs.ataLogs.find(request.taskFile[kAtaLbaLow]);
        return Answer(found == g_logs.ataLogs.end() ? nullptr : &found->second, request.data, request.dataLength);
    }
};

// Builds the list of supported log pages: a 4-byte header, then one byte per code, with room for
// 256. The codes 0x00, 0x2F and 0x36 give 3 in byte 3 and fill bytes 4 to 6. Byte 2, the high half
// of the length, stays zero, so the count must fit in 255.
Bytes SupportedPages(std::initializer_list<int> codes)
{
    Bytes page(260, 0);
    page[3] = static_cast<std::uint8_t>(codes.size());
    std::size_t at = 4;
    for (int code : codes) {
        page[at++] = static_cast<std::uint8_t>(code);
    }
    return page;
}

// One layout serves both the SAS log page and the SATA log. Hours and wear are big-endian 16-bit
// values, so 3000 hours (0x0BB8) is stored as 0x0B, 0xB8, and values above 65535 would lose their
// upper bits. Wear is in hundredths of a percent: 4000 reads back as 40 percent.
Bytes WearLog(int hours, int used, bool full)
{
    Bytes page(512, 0);
    page[18] = static_cast<std::uint8_t>(hours >> 8);
    page[19] = static_cast<std::uint8_t>(hours);
    page[26] = static_cast<std::uint8_t>(used >> 8);
    page[27] = static_cast<std::uint8_t>(used);
    if (full) {
        page[28] = page[29] = 0xFF;
    }
    return page;
}

// The interface attribute is set by hand because no discovery runs here. It decides whether the
// read applies to the drive and whether SAS pages or SATA logs are asked for.
Common::shared_ptr<Core::Device> Ssd(const char* interface)
{
    Common::shared_ptr<Core::Device> drive(new TableDrive());
    drive->AddAttribute(Core::AttributePair("ATTR_NAME_INTERFACE", Core::AttributeValue(interface)));
    return drive;
}

// The list is a private attribute, written as two lowercase hex digits and a space for each page,
// so the expected strings end in a space.
std::string PageList(const Common::shared_ptr<Core::Device>& drive)
{
    return text(drive->GetPrivateAttribute("ATTR_NAME_EXINFO_SUPPORTED_LOG_PAGE_LIST").toString());
}

class SsdReadTest : public ::testing::Test {
protected:
    // Without this reset, pages and requests left by an earlier test would answer or be counted in
    // the next one.
    void SetUp() override { g_logs = DriveLogs(); }
};

TEST_F(SsdReadTest, SasDriveWearTripAndPowerCycles)
{
    g_logs.scsiPages[{0x00, 0}] = SupportedPages({0x00, 0x2F, 0x36});
    // 0x0FA0 is 4000, or 40 percent used. 3000 hours are 125 days, and 125 * 60 / 40 gives 187.5
    // days left, which is expected cut to 187.
    g_logs.scsiPages[{0x36, 0}] = WearLog(3000, 0x0FA0, false);
    Bytes trip(16, 0);
    // The parameter value starts at byte 8, after the 4-byte page header and the 4-byte parameter
    // header. The pair 0x5D, 0x73 is what the trip attribute below is expected to report.
    trip[8] = 0x5D;
    trip[9] = 0x73;
    g_logs.scsiPages[{0x2F, 0}] = trip;
    Bytes cycles(12, 0);
    // The count is a big-endian 32-bit value in bytes 8 to 11, so 0x0000012C is 300 power cycles.
    cycles[10] = 0x01;
    cycles[11] = 0x2C;
    g_logs.scsiPages[{0x2F, 4}] = cycles;

    auto drive = Ssd("ATTR_VALUE_INTERFACE_SAS_SSD");
    EXPECT_EQ(Status(Perform<Operations::ReadSSDInfo>(drive)), "ATTR_VALUE_STATUS_SUCCESS");
    EXPECT_EQ(PageList(drive), "00 2f 36 ");
    EXPECT_EQ(Attr(drive, "ATTR_NAME_EXINFO_SUPPORTED"), "ATTR_VALUE_EXINFO_SUPPORTED_TRUE");
    EXPECT_EQ(Attr(drive, "ATTR_NAME_EXINFO_POWER_ON_HOURS"), "3000");
    EXPECT_EQ(Attr(drive, "ATTR_NAME_EXINFO_SSD_UTILIZATION"), "40.000000");
    EXPECT_EQ(Attr(drive, "ATTR_NAME_EXINFO_SSD_REMAINING_DAYS_UNTIL_WEAROUT"), "187");
    EXPECT_EQ(Attr(drive, "ATTR_NAME_EXINFO_HAS_56DAY_WARNING"), "ATTR_VALUE_EXINFO_HAS_56DAY_WARNING_FALSE");
    EXPECT_EQ(Attr(drive, "ATTR_NAME_EXINFO_HAS_UTILIZATION_WARNING"), "ATTR_VALUE_EXINFO_HAS_UTILIZATION_WARNING_NONE");
    EXPECT_EQ(Attr(drive, "ATTR_NAME_EXINFO_LOG_FULL"), "ATTR_VALUE_EXINFO_LOG_FULL_FALSE");
    EXPECT_EQ(Attr(drive, "ATTR_NAME_EXINFO_HAS_SMART_TRIP_SSD_WEAROUT"), "ATTR_VALUE_EXINFO_HAS_SMART_TRIP_SSD_WEAROUT_TRUE");
    EXPECT_EQ(Attr(drive, "ATTR_NAME_EXINFO_POWER_CYCLES"), "300");

    // Without the wear page: not supported, no wear values; a failed
    // parameter-0 read still sends parameter 4, whose count prints signed.
    g_logs = DriveLogs();
    g_logs.scsiPages[{0x00, 0}] = SupportedPages({0x2F});
    // The earlier buffer is reused with just its top bit set: 0x80000000 becomes the lowest signed
    // 32-bit value.
    cycles[8] = 0x80;
    cycles[10] = cycles[11] = 0;
    g_logs.scsiPages[{0x2F, 4}] = cycles;
    auto other = Ssd("ATTR_VALUE_INTERFACE_SAS_SSD");
    Perform<Operations::ReadSSDInfo>(other);
    EXPECT_EQ(Attr(other, "ATTR_NAME_EXINFO_SUPPORTED"), "ATTR_VALUE_EXINFO_SUPPORTED_FALSE");
    EXPECT_FALSE(other->HasAttribute("ATTR_NAME_EXINFO_SSD_UTILIZATION"));
    // The parameter-0 read failed, so the attribute is expected to be absent and not FALSE.
    EXPECT_FALSE(other->HasAttribute("ATTR_NAME_EXINFO_HAS_SMART_TRIP_SSD_WEAROUT"));
    EXPECT_EQ(Attr(other, "ATTR_NAME_EXINFO_POWER_CYCLES"), "-2147483648");
}

TEST_F(SsdReadTest, SataDriveThroughThePassThrough)
{
    Bytes directory(512, 0);
    // The directory holds one 16-bit little-endian word per log address, so log 0xB6 has its page
    // count at byte 364. A nonzero word puts the address in the page list.
    directory[2 * 0x00] = 1;
    directory[2 * 0x10] = 1;
    directory[2 * 0xB6] = 1;
    g_logs.ataLogs[0x00] = directory;
    // 20000 hours are about 833.3 days at 96 percent used, so 833.3 * 4 / 96 leaves 34.7 days,
    // expected as 34.
    g_logs.ataLogs[0xB6] = WearLog(20000, 9600, true);
    auto drive = Ssd("ATTR_VALUE_INTERFACE_SATA_SSD");
    Perform<Operations::ReadSSDInfo>(drive);
    EXPECT_EQ(PageList(drive), "00 10 b6 ");
    EXPECT_EQ(Attr(drive, "ATTR_NAME_EXINFO_SSD_UTILIZATION"), "96.000000");
    EXPECT_EQ(Attr(drive, "ATTR_NAME_EXINFO_SSD_REMAINING_DAYS_UNTIL_WEAROUT"), "34");
    EXPECT_EQ(Attr(drive, "ATTR_NAME_EXINFO_LOG_FULL"), "ATTR_VALUE_EXINFO_LOG_FULL_TRUE");
    EXPECT_FALSE(drive->HasAttribute("ATTR_NAME_EXINFO_POWER_CYCLES"));

    // On a plain adapter the same logs come as ATA commands.
    Common::shared_ptr<Core::Device> plain(new TablePlainDrive());
    plain->AddAttribute(Core::AttributePair("ATTR_NAME_INTERFACE", Core::AttributeValue("ATTR_VALUE_INTERFACE_SATA_SSD")));
    // Drops the requests of the pass-through drive, so the count below covers the plain drive
    // alone.
    g_logs.sent.clear();
    Perform<Operations::ReadSSDInfo>(plain);
    EXPECT_EQ(PageList(plain), "00 10 b6 ");
    EXPECT_EQ(Attr(plain, "ATTR_NAME_EXINFO_SSD_UTILIZATION"), "96.000000");
    // Two requests are expected, the directory first and the wear log second. The assertion stops
    // the test before the index below could run past the end.
    ASSERT_EQ(g_logs.sent.size(), 2u);
    EXPECT_EQ(g_logs.sent[1][0], 0xB6);

    // The wear log listed with no pages: not read, not supported.
    directory[2 * 0xB6] = 0;
    // The table holds its own copy of the directory, so the changed count has to be stored again.
    // Log 0xB6 itself stays in the table, which means a read of it would succeed; the single
    // request counted below proves it was skipped.
    g_logs.ataLogs[0x00] = directory;
    g_logs.sent.clear();
    auto empty = Ssd("ATTR_VALUE_INTERFACE_SATA_SSD");
    Perform<Operations::ReadSSDInfo>(empty);
    EXPECT_EQ(PageList(empty), "00 10 ");
    EXPECT_EQ(Attr(empty, "ATTR_NAME_EXINFO_SUPPORTED"), "ATTR_VALUE_EXINFO_SUPPORTED_FALSE");
    EXPECT_EQ(g_logs.sent.size(), 1u);
}

// Checks the refusal twice: the filter reports the drive as unavailable with a reason, and running
// the operation anyway still ends in success but sends no command and stores no page list.
TEST_F(SsdReadTest, DrivesThatAreNotSolidStateAreLeftAlone)
{
    auto drive = Ssd("ATTR_VALUE_INTERFACE_SAS");
    Operations::ReadSSDInfo operation;
    Common::shared_ptr<Core::Filter> filter = operation.Filter();
    ASSERT_TRUE(filter);
    const Core::FilterReturn verdict = filter->Apply(drive);
    EXPECT_FALSE(verdict.IsAvailable());
    EXPECT_EQ(text(verdict.GetAttributeString("ATTR_NAME_UNAVAILABLE_REASON")), "ATTR_VALUE_UNAVAILABLE_REASON_NOT_APPLICABLE");
    EXPECT_TRUE(filter->Apply(Ssd("ATTR_VALUE_INTERFACE_SATA_SSD")).IsAvailable());

    EXPECT_EQ(Status(Perform<Operations::ReadSSDInfo>(drive)), "ATTR_VALUE_STATUS_SUCCESS");
    EXPECT_TRUE(g_logs.sent.empty());
    EXPECT_FALSE(drive->HasPrivateAttribute("ATTR_NAME_EXINFO_SUPPORTED_LOG_PAGE_LIST"));
}

} // namespace

}  // namespace DriveSsdReadTestFile
