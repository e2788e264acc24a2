// Disk-extent discovery: the driver's extent records and a walk that ends
// also when the driver never says there are no more.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "operations/discover/discover_disk_extent.h"
#include "operations_test_support.h"
#include "schema/drive/logical_drive.h"
#include "stand_in_backend.h"

namespace DiscoverDiskExtentTestFile {

using namespace OperationsTest;

namespace {

std::vector<unsigned char> Record(std::uint32_t disk, std::uint64_t start, std::uint64_t length, std::uint32_t nameFlag,
                                  const std::string& name)
{
    std::vector<unsigned char> record(544, 0);
    std::memcpy(record.data(), &disk, 4);
    std::memcpy(record.data() + 8, &start, 8);
    std::memcpy(record.data() + 16, &length, 8);
    std::memcpy(record.data() + 24, &nameFlag, 4);
    std::memcpy(record.data() + 28, name.data(), name.size());
    return record;
}

TEST(DiskExtentRecord, BlocksOfFiveHundredTwelveBytesAndTheMountPointWhenValid)
{
    Operations::DiskExtentFacts facts =
        Operations::ReadDiskExtentRecord(Record(3, 1048576, 2147483648ull, 1, "E:\\").data(), 544);
    EXPECT_EQ(facts.disk, 3u);
    EXPECT_EQ(facts.startBlock, 2048u);
    EXPECT_EQ(facts.blockCount, 4194304u);
    EXPECT_EQ(text(facts.mountPoint), "E:\\");

    // A length not a multiple of 512 rounds down; a name the driver did not
    // fill is empty.
    facts = Operations::ReadDiskExtentRecord(Record(0, 1023, 1535, 0, "stale").data(), 544);
    EXPECT_EQ(facts.startBlock, 1u);
    EXPECT_EQ(facts.blockCount, 2u);
    EXPECT_TRUE(facts.mountPoint.empty());

    // A name without its terminator stops at the end of the record.
    std::vector<unsigned char> full = Record(0, 0, 0, 1, "");
    std::memset(full.data() + 28, 'x', 544 - 28);
    EXPECT_EQ(Operations::ReadDiskExtentRecord(full.data(), 544).mountPoint.length(), 544u - 28u);
}

class DiscoverDiskExtentTest : public StandIn::Fixture {};

TEST_F(DiscoverDiskExtentTest, ADriveWhoseHandleTheDriverDoesNotKnowEndsWithNoExtents)
{
    Open();
    Common::shared_ptr<Core::Device> root = NewRoot();
    Common::shared_ptr<Core::Device> drive(
        new Schema::LogicalDrive(0, "0", "0", "0", "0", reinterpret_cast<DexmoHandle>(0x7777), 0, ""));
    root->AddDevice(drive);
    EXPECT_EQ(Status(Perform<Operations::DiscoverDiskExtent>(drive)), "ATTR_VALUE_STATUS_SUCCESS");
    EXPECT_TRUE(Children(drive).empty());
}

} // namespace

}  // namespace DiscoverDiskExtentTestFile
