// Array discovery: the grouping of logical-drive configurations into arrays,
// and a run through the driver interface against a stand-in controller.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "command/bmic/drive_map.h"
#include "dictionary/structure_table.h"
#include "operations/discover/discover_array.h"
#include "operations/discover/discover_array_controller.h"
#include "operations_test_support.h"
#include "schema/array/array.h"
#include "schema/catalogue/hardware_ids.h"
#include "stand_in_backend.h"

namespace DiscoverArrayTestFile {

using namespace OperationsTest;
using Operations::MergeArrayInfo;

namespace {

_ArrayInfo Record(int logicalDrive, std::vector<int> data)
{
    _ArrayInfo record;
    record.logicalDrives.SetBit(logicalDrive);
    for (int n : data) {
        record.dataDrives.SetBit(n);
    }
    return record;
}

// Walks the whole map from bit 0 upwards, so the list comes out ascending whatever order the bits
// were set in: setting 5 and then 1 gives {1, 5}. Expected lists must therefore be written in
// ascending order.
std::vector<int> Bits(const DriveMap& map)
{
    std::vector<int> bits;
    for (std::uint64_t i = 0; i < map.GetByteSize() * 8; ++i) {
        if (map.IsBitSet(i)) {
            bits.push_back(static_cast<int>(i));
        }
    }
    return bits;
}

TEST(ArrayGrouping, LogicalDrivesSharingDrivesDirectlyOrThroughOthersAreOneArray)
{
    struct Case {
        const char* what;
        std::vector<std::vector<int>> configurations;  // data drives of logical drives 0, 1, ...
        std::vector<std::vector<int>> logicalDrives;   // per array, in order
        std::vector<std::vector<int>> dataDrives;
    };
    // In the last case the first three records make the arrays {1}, {5} and {9}. Record 3 uses
    // drives 5 and 1 and so joins the first two; the joined array stays in the first one's place,
    // and {9} still follows it.
    const std::vector<Case> cases = {
        {"same three drives", {{0, 1, 2}, {0, 1, 2}}, {{0, 1}}, {{0, 1, 2}}},
        {"disjoint: first seen first", {{1, 2}, {3, 4}}, {{0}, {1}}, {{1, 2}, {3, 4}}},
        {"a bridge joins two arrays", {{1, 2}, {3, 4}, {2, 3}}, {{0, 1, 2}}, {{1, 2, 3, 4}}},
        {"a bridge keeps later arrays in order", {{1}, {5}, {9}, {5, 1}}, {{0, 1, 3}, {2}}, {{1, 5}, {9}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Common::list<_ArrayInfo> arrays;
        for (std::size_t n = 0; n < c.configurations.size(); ++n) {
            // Records go in one at a time in logical-drive order, so a later record can meet
            // several arrays already in the list and has to join them.
            MergeArrayInfo(arrays, Record(static_cast<int>(n), c.configurations[n]));
        }
        std::vector<std::vector<int>> logical, data;
        for (Common::list<_ArrayInfo>::iterator it = arrays.begin(); it != arrays.end(); ++it) {
            logical.push_back(Bits(it->logicalDrives));
            data.push_back(Bits(it->dataDrives));
        }
        EXPECT_EQ(logical, c.logicalDrives);
        EXPECT_EQ(data, c.dataDrives);
    }

    // Merging keeps the rebuild mode if any had it and the fast path only if all had it.
    Common::list<_ArrayInfo> arrays;
    // Both records use data drive 1, so they must end in one array. Only the first has bypass set
    // and only the second sets mode to 1; keeping the first record's values unchanged would leave
    // bypass true.
    _ArrayInfo first = Record(0, {1});
    first.bypass = true;
    _ArrayInfo second = Record(1, {1});
    second.mode = 1;
    second.bypass = false;
    MergeArrayInfo(arrays, first);
    MergeArrayInfo(arrays, second);
    // This has to be fatal, because the next lines dereference begin(), which is not valid on an
    // empty list.
    ASSERT_EQ(arrays.size(), 1u);
    EXPECT_EQ(arrays.begin()->mode, 1u);
    EXPECT_FALSE(arrays.begin()->bypass);
}

// Writes the value least significant byte first over the width the structure table gives: 3
// becomes a byte 3 followed by zeros. The field must lie inside bytes and be at most four bytes
// wide, since a 32-bit value cannot be shifted by 32.
void Put(std::vector<std::uint8_t>& bytes, const char* structure, const char* field, std::uint32_t value)
{
    const std::uint32_t offset = BmicLayout::FieldOffset(structure, field);
    const std::uint32_t size = BmicLayout::FieldSize(structure, field);
    for (std::uint32_t i = 0; i < size; ++i) {
        bytes[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
}

class DiscoverArrayTest : public StandIn::Fixture {
protected:
    // One controller whose every logical-drive number answers the same
    // configuration: drives 0 to 2, drive 5 as spare.
    StandIn::Controller& AddController(std::uint8_t configured)
    {
        StandIn::Controller controller =
            StandIn::PciController(Schema::HardwareIds::DefaultEmulatedControllerId, 1, 3);
        StandIn::AnswerDiscovery(controller, "CTRL0001", "", "1234");
        // Byte 0 of this answer is the number of configured logical drives. AnswerDiscovery has to
        // come first, since it supplies the answer that is changed here.
        controller.answers[0x11][0] = configured;
        std::vector<std::uint8_t> configuration(512, 0);
        Put(configuration, "LOGICAL_DRIVE_CONFIG", "wAssignedDrives", 3);
            // 0x07 sets bits 0, 1 and 2, which agrees with the three assigned drives above; 0x20
            // below is 1 << 5, so drive 5 is the spare.
            configuration[BmicLayout::FieldOffset("LOGICAL_DRIVE_CONFIG", "pbBigDriveAssignmentMap")] = 0x07;
        configuration[BmicLayout::FieldOffset("LOGICAL_DRIVE_CONFIG", "pbBigSpareAssignmentMap")] = 0x20;
        controller.answers[0x50] = configuration;
        controller.answers[0x12] = std::vector<std::uint8_t>(1536, 0);
        StandIn::controllers().push_back(controller);
        return StandIn::controllers().back();
    }

    // Returns an empty pointer when no controller was found, so callers assert the result before
    // using it.
    Common::shared_ptr<Core::Device> DiscoverController()
    {
        Open();
        root = NewRoot();
        Perform<Operations::DiscoverArrayController>(root);
        std::vector<Common::shared_ptr<Core::Device>> found = Children(root);
        return found.empty() ? Common::shared_ptr<Core::Device>() : found[0];
    }

    // Kept in the fixture so that the device tree lives on after DiscoverController returns.
    Common::shared_ptr<Core::Device> root;
};

TEST_F(DiscoverArrayTest, LogicalDrivesOnTheSameDrivesMakeOneArrayWithTheirSpare)
{
    // Both logical drives answer with drives 0 to 2, so the records {0} and {1} merge into a
    // single array numbered 0.
    AddController(2);
    Common::shared_ptr<Core::Device> controller = DiscoverController();
    ASSERT_TRUE(controller);
    EXPECT_EQ(Status(Perform<Operations::DiscoverArray>(controller)), "ATTR_VALUE_STATUS_SUCCESS");

    std::vector<Schema::Array*> arrays;
    for (const Common::shared_ptr<Core::Device>& child : Children(controller)) {
        if (Schema::Array* array = dynamic_cast<Schema::Array*>(child.get())) {
            arrays.push_back(array);
        }
    }
    ASSERT_EQ(arrays.size(), 1u);
    EXPECT_EQ(arrays[0]->GetArrayNumber(), 0);
    EXPECT_EQ(Bits(arrays[0]->GetLogicalDriveMap()), (std::vector<int>{0, 1}));
    EXPECT_EQ(Bits(arrays[0]->GetDataDriveMap()), (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(Bits(arrays[0]->GetSpareDriveMap()), (std::vector<int>{5}));
    EXPECT_TRUE(Bits(arrays[0]->GetTransientDataDriveMap()).empty());
}

TEST_F(DiscoverArrayTest, NoConfiguredLogicalDriveGivesNoArrayAndAFailedReadGivesNone)
{
    AddController(0);
    Common::shared_ptr<Core::Device> controller = DiscoverController();
    ASSERT_TRUE(controller);
    EXPECT_EQ(Status(Perform<Operations::DiscoverArray>(controller)), "ATTR_VALUE_STATUS_SUCCESS");
    EXPECT_TRUE(Children(controller).empty());

    // The configuration read fails: the failure is reported, nothing made.
    StandIn::controllers()[0].answers[0x11][0] = 1;
    // The count was raised to 1 just before, because with 0 configured drives the run succeeds, as
    // above, and the missing answer would not show.
    StandIn::controllers()[0].answers.erase(0x50);
    EXPECT_NE(Status(Perform<Operations::DiscoverArray>(controller)), "ATTR_VALUE_STATUS_SUCCESS");
    EXPECT_TRUE(Children(controller).empty());
}

TEST_F(DiscoverArrayTest, OnlyLocalControllersAndActiveBoxesAreOffered)
{
    AddController(1);
    Common::shared_ptr<Core::Device> controller = DiscoverController();
    ASSERT_TRUE(controller);
    // What the controller read publishes of a working controller.
    controller->AddAttribute(Core::AttributePair("ATTR_NAME_STATUS", Core::AttributeValue("ATTR_VALUE_STATUS_OK")));
    Operations::DiscoverArray operation;
    // The filter is asked directly, without performing the operation. The same controller is
    // offered here and refused once its location is remote, so the location alone makes the
    // difference.
    EXPECT_TRUE(Core::ApplyFilter(operation.Filter(), controller).IsAvailable());
    controller->AddAttribute(Core::AttributePair("ATTR_NAME_LOCATION", Core::AttributeValue("ATTR_VALUE_LOCATION_REMOTE")));
    Core::FilterReturn remote = Core::ApplyFilter(operation.Filter(), controller);
    EXPECT_FALSE(remote.IsAvailable());
    EXPECT_EQ(text(remote.GetAttributeString("ATTR_NAME_UNAVAILABLE_REASON")),
              "ATTR_VALUE_UNAVAILABLE_REASON_NOT_APPLICABLE");
}

} // namespace

}  // namespace DiscoverArrayTestFile
