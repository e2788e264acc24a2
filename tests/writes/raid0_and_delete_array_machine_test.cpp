// One RAID 0 array per drive, and deleting an array, on emulated
// controllers: the arrays and logical drives the controller keeps, the
// commands it receives, and what the next capture shows.

#include <algorithm>

#include "core/operation/capability.h"
#include "operations/write/transform/delete_array.h"
#include "write_machine_fixture.h"

namespace Raid0AndDeleteArrayMachineTestFile {

using namespace WriteTest;

namespace {

const char* const kRaid0 = "OPERATION_WRITE_CREATE_ARRAY_AND_RAID0";
const char* const kDelete = "OPERATION_WRITE_DELETE_ARRAY";
const char* const kSuccess = "ATTR_VALUE_STATUS_SUCCESS";

// The serial number is built from the bay, so drives differ as long as their bays do: bay 3 gives
// ZRNR0103.
json Drive(int bay, const char* type = "sas")
{
    return json{{"bay", bay}, {"serialNumber", "ZRNR0" + std::to_string(100 + bay)}, {"blocks", 585937500}, {"type", type}};
}

// Arrays 0 and 1 on drives 1 and 2, then the given unassigned drives.
void TwoArraysAnd(json& controller, const std::vector<json>& unassigned)
{
    // Arrays name their drives by index in this list and not by bay, so the two drives in use must
    // come first: index 0 is bay 1, index 1 is bay 2, and the first unassigned drive gets index 2.
    json drives = json::array({Drive(1), Drive(2)});
    for (const json& drive : unassigned) {
        drives.push_back(drive);
    }
    controller["physicalDrives"] = drives;
    const json raid0 = json::array({{{"raid", "0"}, {"blocksPerDrive", 1000000}}});
    controller["arrays"] = json::array({{{"physicalDrives", {0}}, {"logicalDrives", raid0}},
                                        {{"physicalDrives", {1}}, {"logicalDrives", raid0}}});
}

class Raid0PerDriveTest : public WriteMachineTest {};

TEST_F(Raid0PerDriveTest, EachDriveBecomesAnArrayWithOneDefaultLogicalDrive)
{
    // The free drives in bays 3, 4 and 5 have the indices 2, 3 and 4, which the loop below relies
    // on.
    Machine([](json& c) { TwoArraysAnd(c, {Drive(3), Drive(4), Drive(5)}); });
    Refresh();
    const DevicePtr controller = Controller();
    ASSERT_TRUE(controller);
    // The same argument name is given once for each drive, so a single call carries all three.
    const Core::OperationReturn result = PerformOffered(
        controller, kRaid0,
        {{"ATTR_NAME_UNIQUE_ID", Id(Bay(3))}, {"ATTR_NAME_UNIQUE_ID", Id(Bay(4))}, {"ATTR_NAME_UNIQUE_ID", Id(Bay(5))}});
    ASSERT_EQ(Status(result), kSuccess) << text(result.GetAttributeString("ATTR_NAME_OPERATION_FAILURE_REASON"));
    // Three arrays come of one request, and the result names no array number even though it
    // succeeded.
    EXPECT_FALSE(result.HasAttribute("ATTR_NAME_ARRAY_NUMBER"));
    // This is the configuration the emulated controller holds, not the program's own view of it.
    const json arrays = ReadMachine()["controllers"][0]["arrays"];
    ASSERT_EQ(arrays.size(), 5u);
    // Two arrays of one drive each were there before, so a new array has the same index as its
    // drive: array 2 holds only drive index 2, and array 4 only drive index 4.
    for (std::size_t a = 2; a < 5; ++a) {
        EXPECT_EQ(arrays[a]["physicalDrives"], json::array({a})) << a;
        ASSERT_EQ(arrays[a]["logicalDrives"].size(), 1u) << a;
        // A missing raid field reads as an empty text and fails the comparison instead of
        // throwing.
        EXPECT_EQ(arrays[a]["logicalDrives"][0].value("raid", ""), "0") << a;
    }
    // The capture reads the machine again and must list the two old arrays and the three new ones.
    const std::string capture = CaptureOfMachine();
    EXPECT_EQ(LinesStarting(capture, "Array= ").size(), 5u) << capture;
}

TEST_F(Raid0PerDriveTest, ARefusedDriveEndsTheWalkWithItsRefusal)
{
    // The controller takes no SAS drive: the second, a SAS drive, is refused.
    Machine([](json& c) { TwoArraysAnd(c, {Drive(3, "sata"), Drive(4, "sas"), Drive(5, "sata")}); });
    Refresh();
    const DevicePtr controller = Controller();
    ASSERT_TRUE(controller);
    // The attribute is put on the device that discovery found, so this has to come after Refresh
    // and Controller.
    Core::AttributePublisher::PublishAttribute(
        *controller, Core::AttributePair("ATTR_NAME_CONTROLLER_HAS_UNSUPPORTED_SAS_DRIVES",
                                         Core::AttributeValue("ATTR_VALUE_CONTROLLER_HAS_UNSUPPORTED_SAS_DRIVES_TRUE")));
    // The mark is taken after discovery, so WritesSince sees only what the operation itself sends.
    const std::size_t before = LogSize();
    const Core::OperationReturn result = PerformOffered(
        controller, kRaid0,
        {{"ATTR_NAME_UNIQUE_ID", Id(Bay(3))}, {"ATTR_NAME_UNIQUE_ID", Id(Bay(4))}, {"ATTR_NAME_UNIQUE_ID", Id(Bay(5))}});
    EXPECT_EQ(Status(result), "ATTR_VALUE_STATUS_FAILURE");
    EXPECT_EQ(text(result.GetAttributeString("ATTR_NAME_OPERATION_FAILURE_REASON")),
              "ATTR_VALUE_OPERATION_FAILURE_REASON_INVALID_DRIVE_TYPE");
    // Bay 3 comes before the refused drive in the list, yet nothing is written for it either, and
    // the controller keeps its two arrays.
    EXPECT_TRUE(WritesSince(before).empty());
    EXPECT_EQ(Attr(Bay(5), "ATTR_NAME_DRIVE_TYPE"), "ATTR_VALUE_DRIVE_TYPE_UNASSIGNED") << "the third is untouched";
    EXPECT_EQ(ReadMachine()["controllers"][0]["arrays"].size(), 2u);
}

TEST_F(Raid0PerDriveTest, TheDriveMaximumIsTheRoomForLogicalDrivesOrTheDrives)
{
    // 64 logical drives allowed, 60 present, 10 unassigned drives.
    Machine(
        [](json& c) {
            c["sas"] = true;
            c["maxLogicalDrives"] = 64;
            json drives = json::array();
            json arrays = json::array();
            // Bays repeat and only box and bay together are unique: drive 0 is box 1 bay 1, drive
            // 24 is box 2 bay 1, and drive 69 is box 3 bay 22.
            for (int i = 0; i < 70; ++i) {
                drives.push_back({{"bay", i % 24 + 1}, {"box", i / 24 + 1}, {"serialNumber", "ZRNMAX" + std::to_string(i)},
                                  {"blocks", 585937500}});
            }
            // One array and one logical drive on each of the first 60 drives leaves the indices 60
            // to 69 unassigned.
            for (int i = 0; i < 60; ++i) {
                arrays.push_back({{"physicalDrives", {i}}, {"logicalDrives", {{{"raid", "0"}, {"blocksPerDrive", 1000}}}}});
            }
            c["physicalDrives"] = drives;
            c["arrays"] = arrays;
        },
        false);
    Refresh();
    const DevicePtr controller = Controller();
    ASSERT_TRUE(controller);
    controller->OperationsBegin();
    Common::shared_ptr<Core::DeviceOperation> operation = controller->GetOperation(kRaid0);
    // If the operation is not offered, the message shows the reason the controller gives.
    ASSERT_TRUE(operation) << Refusal(controller, kRaid0);
    Common::shared_ptr<Core::Capability> root = operation->GetCapability(controller);
    ASSERT_NE(root->ChildrenBegin(), root->ChildrenEnd());
    // The drive choice lies three levels below the root: the first child, that child's first
    // child, and the first child of that one.
    Common::shared_ptr<Core::Capability> interfaces = *root->ChildrenBegin();
    ASSERT_NE(interfaces->ChildrenBegin(), interfaces->ChildrenEnd());
    Common::shared_ptr<Core::Capability> drives = *(*interfaces->ChildrenBegin())->ChildrenBegin();
    // The smaller of the two limits wins: 64 - 60 leaves room for 4 logical drives, though 10
    // drives are free. As each drive takes one logical drive, 4 is the most that may be chosen.
    EXPECT_EQ(text(drives->GetAttributeString("ATTR_NAME_CARDINALITY_MULTIPLE_MAXIMUM")), "4");
}

class DeleteArrayTest : public WriteMachineTest {};

TEST_F(DeleteArrayTest, TheOnlyArrayGoesDrivesFromTheHighestOffsetFirst)
{
    // Two logical drives share one array, so the order in which they are removed can be seen.
    Machine([](json& c) {
        c["physicalDrives"] = json::array({Drive(1), Drive(2)});
        c["arrays"] = json::array({{{"physicalDrives", {0, 1}},
                                    {"logicalDrives",
                                     {{{"raid", "1"}, {"blocksPerDrive", 100000}}, {{"raid", "1"}, {"blocksPerDrive", 100000}}}}}});
    });
    Refresh();
    const DevicePtr array = Array(0);
    ASSERT_TRUE(array);
    // An empty refusal means that the operation is offered.
    EXPECT_EQ(Refusal(array, kDelete), "");
    const std::size_t before = LogSize();
    const Core::OperationReturn result = PerformOffered(array, kDelete);
    ASSERT_EQ(Status(result), kSuccess);
    // The default settings first, then the logical drives from the highest
    // offset: each configuration read back and written with no drive.
    std::vector<std::pair<int, int>> configuration;
    // Set by the first 0x51 and not cleared again, so a later write with a command other than
    // 0x30, 0x50 or 0x51 fails the test.
    bool deleting = false;
    for (const Bmic& request : BmicSince(before)) {
        if (request.command == 0x50 || request.command == 0x51) {
            // Command and unit are kept together in the order sent, so the check below can show
            // that each write follows a read of the same logical drive.
            configuration.push_back({request.command, request.unit});
            deleting = deleting || request.command == 0x51;
        } else if (request.write && request.command != 0x30) {
            EXPECT_FALSE(deleting) << "a settings write after the deletion began: " << request.command;
        }
    }
    // Earlier entries may come before the deletion, so only the last four are compared. The size
    // check also keeps end() - 4 inside the vector.
    ASSERT_GE(configuration.size(), 4u);
    const std::vector<std::pair<int, int>> tail(configuration.end() - 4, configuration.end());
    // Unit 1 lies at the higher offset and goes first: it is read with 0x50 and written with 0x51
    // before unit 0 is touched.
    EXPECT_EQ(tail, (std::vector<std::pair<int, int>>{{0x50, 1}, {0x51, 1}, {0x50, 0}, {0x51, 0}}));
    // No separate step for the array is expected: it is gone from the controller once its last
    // logical drive is.
    EXPECT_TRUE(ReadMachine()["controllers"][0]["arrays"].empty());
    const std::string capture = CaptureOfMachine();
    EXPECT_TRUE(LinesStarting(capture, "Array= ").empty()) << capture;
}

TEST_F(DeleteArrayTest, OneOfTwoDataArraysGoesAlone)
{
    Machine([](json& c) { TwoArraysAnd(c, {}); });
    Refresh();
    // The second array is deleted, so the one left keeps its index 0 and its drive index 0.
    const DevicePtr array = Array(1);
    ASSERT_TRUE(array);
    ASSERT_EQ(Status(PerformOffered(array, kDelete)), kSuccess);
    const json arrays = ReadMachine()["controllers"][0]["arrays"];
    ASSERT_EQ(arrays.size(), 1u);
    EXPECT_EQ(arrays[0]["physicalDrives"], json::array({0}));
    // The devices are enumerated again before they are counted, so the count shows whether the
    // deleted array is still among them.
    const Core::Device::ReenumeratePredicate everything;
    Controller()->Reenumerate(everything);
    EXPECT_EQ(All("ATTR_VALUE_TYPE_ARRAY").size(), 1u) << "the deleted array is dropped";
}

TEST_F(DeleteArrayTest, CachedDrivesBesideASharedCachingArrayMustHaveTheLastCacheDrives)
{
    // Array 2 has two logical drives so that it can cache a drive of array 0 and a drive of array
    // 1 at the same time.
    Machine([](json& c) {
        c["physicalDrives"] = json::array({Drive(1), Drive(2), Drive(3)});
        const json one = {{"raid", "0"}, {"blocksPerDrive", 100000}};
        c["arrays"] = json::array({{{"physicalDrives", {0}}, {"logicalDrives", {one}}},
                                   {{"physicalDrives", {1}}, {"logicalDrives", {one}}},
                                   {{"physicalDrives", {2}}, {"logicalDrives", {one, one}}}});
    });
    Refresh();
    // The caching relation exists only as attributes on the discovered devices. The emulated
    // machine knows nothing of it and describes three plain arrays.
    const auto publish = [](const DevicePtr& device, const char* name, const char* value) {
        Core::AttributePublisher::PublishAttribute(*device, Core::AttributePair(name, Core::AttributeValue(value)));
    };
    // Array 2 caches drive 0 (array 0) and drive 1 (array 1).
    publish(Array(2), "ATTR_NAME_ARRAY_TYPE", "ATTR_VALUE_ARRAY_TYPE_CACHE");
    // The checks use the drives in array order: index 0 belongs to array 0, index 1 to array 1,
    // and the indices 2 and 3 to array 2.
    const std::vector<DevicePtr> drives = All("ATTR_VALUE_TYPE_LOGICAL_DRIVE");
    ASSERT_EQ(drives.size(), 4u);
    // Only the drive of array 0 is marked as cached. Array 1 stays unmarked and so counts as
    // having no cached drive, even though a cache drive names it below.
    publish(drives[0], "ATTR_NAME_CACHING_ASSOCIATION", "ATTR_VALUE_CACHING_ASSOCIATION_PRIMARY_LUN");
    for (const char* lastCached : {"1", "0"}) {
        // The two cache drives point at different logical drives in both passes. In the first, the
        // last one caches drive 1 and array 0 is refused; in the second, it caches drive 0 and
        // array 0 may go.
        publish(drives[2], "ATTR_NAME_PRIMARY_LUN", std::string(lastCached) == "0" ? "1" : "0");
        publish(drives[3], "ATTR_NAME_PRIMARY_LUN", lastCached);
        DeleteableArrayFilter filter;
        // The filter is asked directly and nothing is deleted, so both passes can use the same
        // devices.
        const Core::FilterReturn answer = filter.Apply(Array(0));
        if (std::string(lastCached) == "0") {
            EXPECT_TRUE(answer.IsAvailable());
        } else {
            EXPECT_FALSE(answer.IsAvailable());
            EXPECT_EQ(text(answer.GetAttributeString("ATTR_NAME_UNAVAILABLE_REASON")),
                      "ATTR_VALUE_UNAVAILABLE_REASON_NOT_ALL_LOGICAL_DRIVES_DELETEABLE");
        }
        // An array without cached drives is always deletable.
        EXPECT_TRUE(filter.Apply(Array(1)).IsAvailable());
    }
}

} // namespace

}  // namespace Raid0AndDeleteArrayMachineTestFile
