// The array and logical-drive reads on arrays that discovery found on an
// emulated machine, through the real back end, driver interface and command
// layer: the layout the machine file gives is the layout the reads publish.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "operations/discover/discover_array.h"
#include "operations/discover/discover_logical_drive.h"
#include "operations/discover/discover_physical_drive.h"
#include "operations/read/array/read_array_info.h"
#include "operations/read/logical/read_logical_drive_info.h"
#include "operations_test_support.h"
#include "schema/array/array.h"
#include "schema/drive/logical_drive.h"
#include "tests/support/emulated_machine_fixture.h"

namespace ArrayreadsMachineTestFile {

using namespace OperationsTest;
using nlohmann::json;

namespace {

// Shared pointer used for each node of the discovered tree; an empty one stands for "not found" in
// ReadFirstArray.
typedef Common::shared_ptr<Core::Device> DevicePtr;

// Turns a short layout description into a machine file, then walks discovery and the reads over
// it. A test calls WriteMachine first and ReadFirstArray second, because discovery sees just what
// the file holds by then.
class ArrayReadsMachineTest : public TestSupport::EmulatedMachineFixture {
protected:
    // A controller with drives of the given size and one array over the
    // first `members` of them holding the given logical drives.
    void WriteMachine(std::uint64_t blocks, int drives, int members, const json& logicalDrives)
    {
        // The qualified name is needed: this class's WriteMachine hides the base one that takes an
        // editing callback.
        EmulatedMachineFixture::WriteMachine([&](json& machine) {
            json& c = machine["controllers"][0];
            json list = json::array();
            // Bays count from 1 but the list index from 0: i = 2 gives bay 3 and serial number
            // ZRNPD102.
            for (int i = 0; i < drives; ++i) {
                list.push_back(
                    {{"bay", i + 1}, {"serialNumber", "ZRNPD" + std::to_string(100 + i)}, {"blocks", blocks}});
            }
            c["physicalDrives"] = list;
            json data = json::array();
            // These are indexes into the drive list above, not bay numbers, so `members` must not
            // exceed `drives`; 3 members give [0, 1, 2].
            for (int i = 0; i < members; ++i) data.push_back(i);
            // json::array keeps the outer level a list of one array, while the string-keyed pairs
            // inside become an object.
            c["arrays"] = json::array({{{"physicalDrives", data}, {"logicalDrives", logicalDrives}}});
        });
    }

    // Discovers the controller, its drives, arrays and logical drives and
    // reads them; the first array.
    DevicePtr ReadFirstArray()
    {
        std::vector<DevicePtr> controllers = Discover();
        if (controllers.empty()) {
            ADD_FAILURE() << "no controller";
            return DevicePtr();
        }
        // Drives and arrays must be discovered before the loop below, which searches the
        // controller's children for an array.
        Perform<Operations::DiscoverPhysicalDrive>(controllers[0]);
        Perform<Operations::DiscoverArray>(controllers[0]);
        DevicePtr array;
        for (const DevicePtr& child : Children(controllers[0])) {
            // The cast skips children of other types, and `!array` keeps the first match.
            if (dynamic_cast<Schema::Array*>(child.get()) != nullptr && !array) {
                array = child;
            }
        }
        if (!array) {
            ADD_FAILURE() << "no array";
            return DevicePtr();
        }
        Perform<Operations::DiscoverLogicalDrive>(array);
        for (const DevicePtr& child : Children(array)) {
            // A non-fatal check, since gtest's ASSERT macros cannot be used in a function that
            // returns a value.
            EXPECT_EQ(Status(Perform<Operations::ReadLogicalDriveInfo>(child)), "ATTR_VALUE_STATUS_SUCCESS");
        }
        arrayResult = Perform<Operations::ReadArrayInfo>(array);
        return array;
    }

    // Result of the array read, kept here because ReadFirstArray returns the device; it stays
    // default-constructed if that method gives up early.
    Core::OperationReturn arrayResult;
};

TEST_F(ArrayReadsMachineTest, ContiguousLogicalDrivesLeaveTheRestFree)
{
    // The extents touch: blocks 0 to 999, then 1000 to 1999 on each member.
    WriteMachine(5000, 3, 3,
                 json::array({{{"raid", "0"}, {"blocksPerDrive", 1000}, {"dataOffset", 0}},
                              {{"raid", "0"}, {"blocksPerDrive", 1000}, {"dataOffset", 1000}}}));
    DevicePtr array = ReadFirstArray();
    ASSERT_TRUE(array);
    EXPECT_EQ(Status(arrayResult), "ATTR_VALUE_STATUS_SUCCESS");
    EXPECT_EQ(Attr(array, "ATTR_NAME_TOTAL_BLOCKS_PER_PHYSICAL_DRIVE"), "5000");
    EXPECT_EQ(Attr(array, "ATTR_NAME_NEXT_DATA_OFFSET"), "2000");
    // Free space is counted over all three members: 3 * (5000 - RIS blocks - 2000). The leading
    // "0" lets an empty attribute parse as 0 instead of making stoull throw.
    EXPECT_EQ(Attr(array, "ATTR_NAME_FREE_BLOCKS"),
              std::to_string(3 * (5000 - std::stoull("0" + Attr(array, "ATTR_NAME_RIS_BLOCKS_PER_PHYSICAL_DRIVE")) - 2000)));
    // Without a gap the attribute is absent, not set to a false value.
    EXPECT_FALSE(array->HasAttribute("ATTR_NAME_ARRAY_HAS_GAPS"));
    EXPECT_EQ(Attr(array, "ATTR_NAME_STATUS"), "ATTR_VALUE_STATUS_OK");
    EXPECT_EQ(Attr(array, "ATTR_NAME_ARRAY_TYPE"), "ATTR_VALUE_ARRAY_TYPE_DATA");
    std::vector<DevicePtr> logical = Children(array);
    // Fatal, because the lines below index both elements.
    ASSERT_EQ(logical.size(), 2u);
    EXPECT_EQ(Attr(logical[0], "ATTR_NAME_RAID"), "ATTR_VALUE_RAID_0");
    EXPECT_EQ(Attr(logical[0], "ATTR_NAME_STATUS"), "ATTR_VALUE_STATUS_OK");
    EXPECT_EQ(Attr(logical[1], "ATTR_NAME_DATA_OFFSET"), "1000");
}

TEST_F(ArrayReadsMachineTest, AGapBetweenLogicalDrivesIsReported)
{
    // The first drive ends at block 1000 and the second starts at 1200, leaving a hole of 200
    // blocks per member.
    WriteMachine(5000, 3, 3,
                 json::array({{{"raid", "0"}, {"blocksPerDrive", 1000}, {"dataOffset", 0}},
                              {{"raid", "0"}, {"blocksPerDrive", 1000}, {"dataOffset", 1200}}}));
    DevicePtr array = ReadFirstArray();
    ASSERT_TRUE(array);
    EXPECT_EQ(Attr(array, "ATTR_NAME_ARRAY_HAS_GAPS"), "ATTR_VALUE_ARRAY_HAS_GAPS_TRUE");
    EXPECT_EQ(Attr(array, "ATTR_NAME_STATUS"), "ATTR_VALUE_STATUS_LOGICAL_DRIVES_NOT_CONTIGUOUS");
    // The next offset follows the last extent, 1200 + 1000, and does not point into the hole.
    EXPECT_EQ(Attr(array, "ATTR_NAME_NEXT_DATA_OFFSET"), "2200");
}

} // namespace

}  // namespace ArrayreadsMachineTestFile
