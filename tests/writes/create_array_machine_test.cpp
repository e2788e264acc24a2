// Creating an array on emulated controllers: the drives it takes, its number
// and path, the capability that offers the drives, and the refusals; the
// array lives only in the device tree until its first logical drive.

#include <algorithm>

#include "operations/discover/discover_physical_drive.h"
#include "operations/write/create/create_array.h"
#include "operations/read/controller/read_array_controller_info.h"
#include "operations/read/drive/read_physical_drive_info.h"
#include "schema/array/array.h"
#include "write_machine_fixture.h"

namespace CreateArrayMachineTestFile {

using namespace WriteTest;

namespace {

const char* const kCreate = "OPERATION_WRITE_CREATE_ARRAY";

// The bay number is also built into the serial number, so bay 5 becomes ZRNPD9105 and no two bays
// of one machine share a serial. The size defaults to one value, so tests that vary only interface
// and medium get equal drives.
json Drive(int bay, const char* type, bool ssd, std::uint64_t blocks = 585937500)
{
    return json{{"bay", bay}, {"serialNumber", "ZRNPD9" + std::to_string(100 + bay)}, {"blocks", blocks},
                {"type", type}, {"ssd", ssd}};
}

// Default drives 1 to 4 (arrays 0, 1 and 2 on drives 1-2, 3 and 4), then the
// given unassigned drives from bay 5 on.
void ThreeArraysAnd(json& controller, const std::vector<json>& unassigned)
{
    // The list replaces the fixture's drives instead of extending them. Bays 1 to 4 must come
    // first, because the arrays refer to drives by their place in this list.
    json drives = json::array();
    for (int bay = 1; bay <= 4; ++bay) {
        drives.push_back(Drive(bay, "sas", false));
    }
    for (const json& drive : unassigned) {
        drives.push_back(drive);
    }
    controller["physicalDrives"] = drives;
    const json raid0 = json::array({{{"raid", "0"}, {"blocksPerDrive", 1000000}}});
    // The number is a zero-based place in the drive list, not a bay: 2 is the drive in bay 3, and
    // 3 below is the one in bay 4. Both arrays are appended after the fixture's own array 0, which
    // gives them numbers 1 and 2.
    controller["arrays"].push_back({{"physicalDrives", {2}}, {"logicalDrives", raid0}});
    controller["arrays"].push_back({{"physicalDrives", {3}}, {"logicalDrives", raid0}});
}

// Gives null for an empty pointer and for a device that is not an array, so tests can assert on
// the result. The pointer owns nothing; the device tree or a DevicePtr has to keep the array
// alive.
Schema::Array* AsArray(const DevicePtr& device) { return dynamic_cast<Schema::Array*>(device.get()); }

class CreateArrayTest : public WriteMachineTest {};

// Numbers 0 to 2 are taken by the machine's arrays, so the new one must be number 3. The test
// follows it through the result, the tree, a re-enumeration and finally a fresh capture.
TEST_F(CreateArrayTest, ThreeSolidStateDrivesMakeAnUnsavedArrayNumberedAfterTheOthers)
{
    Machine([](json& c) {
        ThreeArraysAnd(c, {Drive(5, "sas", true), Drive(6, "sas", true), Drive(7, "sas", true)});
    });
    Refresh();
    const DevicePtr controller = Controller();
    ASSERT_TRUE(controller);
    ASSERT_EQ(All("ATTR_VALUE_TYPE_ARRAY").size(), 3u);
    EXPECT_EQ(Refusal(controller, kCreate), "");

    // The log position is taken after the refresh, so WritesSince sees only what the creation and
    // the later re-enumeration send.
    const std::size_t before = LogSize();
    const Core::OperationReturn result = PerformOffered(
        controller, kCreate, {{"ATTR_NAME_UNIQUE_ID", Id(Bay(5))}, {"ATTR_NAME_UNIQUE_ID", Id(Bay(6))},
                              {"ATTR_NAME_UNIQUE_ID", Id(Bay(7))}});
    EXPECT_EQ(Status(result), "ATTR_VALUE_STATUS_SUCCESS");
    EXPECT_EQ(text(result.GetAttributeString("ATTR_NAME_ARRAY_NUMBER")), "3");
    ASSERT_EQ(All("ATTR_VALUE_TYPE_ARRAY").size(), 4u);
    Schema::Array* made = AsArray(Array(3));
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(Attr(Array(3), "ATTR_NAME_ARRAY_NUMBER"), "3");
    // One bit per chosen drive: bays 5, 6 and 7 give a count of 3.
    EXPECT_EQ(made->GetDataDriveMap().CountSetBits(), 3u);
    EXPECT_EQ(Attr(Array(3), "ATTR_NAME_SPARE_REBUILD_MODE"), "ATTR_VALUE_SPARE_REBUILD_MODE_DEDICATED");
    // The drives are solid state, but this machine is not given the bypass feature. The medium
    // alone does not select the accelerated path; the test with kIoBypass shows the other outcome.
    EXPECT_FALSE(made->IsAcceleratedIOPath());
    for (int bay = 5; bay <= 7; ++bay) {
        EXPECT_EQ(Attr(Bay(bay), "ATTR_NAME_DRIVE_TYPE"), "ATTR_VALUE_DRIVE_TYPE_DATA") << bay;
    }
    EXPECT_TRUE(WritesSince(before).empty()) << "creating an array sends no write";

    // A re-enumeration of the controller keeps the unsaved array.
    const Core::Device::ReenumeratePredicate everything;
    controller->Reenumerate(everything);
    ASSERT_EQ(All("ATTR_VALUE_TYPE_ARRAY").size(), 4u);
    // The array is looked up again by number instead of through the earlier pointer, so the check
    // looks at whatever object the tree holds after the re-enumeration.
    EXPECT_EQ(AsArray(Array(3))->GetDataDriveMap().CountSetBits(), 3u);
    EXPECT_TRUE(WritesSince(before).empty());

    // Nothing reached the controller, so the next process does not see it.
    const std::string capture = CaptureOfMachine();
    EXPECT_EQ(LinesStarting(capture, "Array= ").size(), 3u) << capture;
}

// The four spare drives cover both interfaces with one spinning and one solid state drive each, so
// every pair in the table differs only in its medium. All refusals run on one controller, and the
// array count of 3 would expose an array left behind by any of them.
TEST_F(CreateArrayTest, DrivesTheArrayCannotTakeAreRefused)
{
    Machine([](json& c) {
        ThreeArraysAnd(c, {Drive(5, "sas", false), Drive(6, "sas", true), Drive(7, "sata", false),
                           Drive(8, "sata", true)});
    });
    Refresh();
    const DevicePtr controller = Controller();
    ASSERT_TRUE(controller);
    struct Case {
        std::vector<int> bays;
        const char* status;
        const char* reason;
    };
    // Bays 5 and 6 mix media on SAS, bays 7 and 8 do so on SATA. The empty selection has no type
    // at all and is refused with the same reason as a mixture.
    const Case cases[] = {
        {{5, 6}, "ATTR_VALUE_STATUS_FAILURE", "ATTR_VALUE_OPERATION_FAILURE_REASON_INVALID_DRIVE_TYPE"},
        {{7, 8}, "ATTR_VALUE_STATUS_FAILURE", "ATTR_VALUE_OPERATION_FAILURE_REASON_INVALID_DRIVE_TYPE"},
        {{}, "ATTR_VALUE_STATUS_FAILURE", "ATTR_VALUE_OPERATION_FAILURE_REASON_INVALID_DRIVE_TYPE"},
    };
    for (const Case& c : cases) {
        OperationsTest::Arguments arguments;
        for (int bay : c.bays) {
            arguments.push_back({"ATTR_NAME_UNIQUE_ID", Id(Bay(bay))});
        }
        const Core::OperationReturn result = PerformOffered(controller, kCreate, arguments);
        EXPECT_EQ(Status(result), c.status) << c.bays.size();
        EXPECT_EQ(text(result.GetAttributeString("ATTR_NAME_OPERATION_FAILURE_REASON")), c.reason);
    }
    // A drive nobody has, after an accepted one.
    const Core::OperationReturn unknown =
        PerformOffered(controller, kCreate, {{"ATTR_NAME_UNIQUE_ID", Id(Bay(7))}, {"ATTR_NAME_UNIQUE_ID", "none"}});
    // An unknown drive is an invalid argument, not a failed operation, so the result names the
    // argument instead of giving a failure reason. The good drive before it must not lead to an
    // array with only that drive.
    EXPECT_EQ(Status(unknown), "ATTR_VALUE_STATUS_ARGUMENT_INVALID");
    EXPECT_EQ(text(unknown.GetAttributeString("ATTR_NAME_ARGUMENT_NAME")), "ATTR_NAME_UNIQUE_ID");
    EXPECT_EQ(All("ATTR_VALUE_TYPE_ARRAY").size(), 3u) << "no failure attaches an array";

    // A device number the drive map cannot hold names no drive: refused,
    // never the bit of another drive.
    const DevicePtr odd = Bay(8);
    // Only the tree's copy of the number changes. Cut to eight bits, 300 would become 44 (300 -
    // 256) and mark some other drive. The last test of this suite shows the same number accepted
    // on a controller that allows 512 drives.
    Core::AttributePublisher::PublishAttribute(
        *odd, Core::AttributePair("ATTR_NAME_DEVICE_NUMBER", Core::AttributeValue("300")));
    const Core::OperationReturn beyond = PerformOffered(controller, kCreate, {{"ATTR_NAME_UNIQUE_ID", Id(odd)}});
    EXPECT_EQ(Status(beyond), "ATTR_VALUE_STATUS_ARGUMENT_INVALID");
    EXPECT_EQ(text(beyond.GetAttributeString("ATTR_NAME_ARGUMENT_NAME")), "ATTR_NAME_UNIQUE_ID");
    EXPECT_EQ(All("ATTR_VALUE_TYPE_ARRAY").size(), 3u);

    // A controller that reports no drives-per-array limit takes no drive.
    controller->RemovePrivateAttribute("ATTR_NAME_MAX_DRIVES_PER_ARRAY");
    // Bay 5 alone is a valid choice, so the refusal can come only from the missing limit, which
    // lets not even one drive through. The removal is not undone, so this check has to stay the
    // last one on this controller.
    const Core::OperationReturn limitless = PerformOffered(controller, kCreate, {{"ATTR_NAME_UNIQUE_ID", Id(Bay(5))}});
    EXPECT_EQ(text(limitless.GetAttributeString("ATTR_NAME_OPERATION_FAILURE_REASON")),
              "ATTR_VALUE_OPERATION_FAILURE_REASON_EXCEEDED_MAXIMUM_PHYSICAL_DRIVES_PER_ARRAY");
    EXPECT_EQ(All("ATTR_VALUE_TYPE_ARRAY").size(), 3u);
}

// Two arrays are made on the same bypass-capable controller, one from SATA solid state drives and
// one from a spinning SAS drive. Only the first may take the accelerated path, so the choice is
// made per array and not once for the controller.
TEST_F(CreateArrayTest, SolidStateDrivesTakeTheAcceleratedPathWhereTheControllerBypasses)
{
    Machine([](json& c) {
        ThreeArraysAnd(c, {Drive(5, "sata", true), Drive(6, "sata", true), Drive(7, "sas", false)});
        SetFeatures(c, kIoBypass);
    });
    Refresh();
    const DevicePtr controller = Controller();
    ASSERT_TRUE(controller);
    // Without this precondition a machine that failed to report bypass support would show up only
    // later, as a wrong path on array 3.
    ASSERT_TRUE(controller->HasPrivateAttributeValue("ATTR_NAME_IO_BYPASS_SUPPORTED", "ATTR_VALUE_IO_BYPASS_SUPPORTED_TRUE"));
    EXPECT_EQ(Status(PerformOffered(controller, kCreate,
                                    {{"ATTR_NAME_UNIQUE_ID", Id(Bay(5))}, {"ATTR_NAME_UNIQUE_ID", Id(Bay(6))}})),
              "ATTR_VALUE_STATUS_SUCCESS");
    EXPECT_EQ(Status(PerformOffered(controller, kCreate, {{"ATTR_NAME_UNIQUE_ID", Id(Bay(7))}})),
              "ATTR_VALUE_STATUS_SUCCESS");
    ASSERT_EQ(All("ATTR_VALUE_TYPE_ARRAY").size(), 5u);
    EXPECT_TRUE(AsArray(Array(3))->IsAcceleratedIOPath());
    EXPECT_FALSE(AsArray(Array(4))->IsAcceleratedIOPath());
    // Array 3 exists only in the tree when the second creation picks its number, so the numbering
    // has to count unsaved arrays as well.
    EXPECT_EQ(Attr(Array(4), "ATTR_NAME_ARRAY_NUMBER"), "4") << "two arrays made one after the other";
}

TEST_F(CreateArrayTest, TheCapabilityOffersEachInterfaceWithItsDrivesSolidStateSasFirst)
{
    Machine([](json& c) {
        ThreeArraysAnd(c, {Drive(5, "sata", false), Drive(6, "sas", true), Drive(7, "sata", false)});
    });
    Refresh();
    const DevicePtr controller = Controller();
    ASSERT_TRUE(controller);
    controller->OperationsBegin();
    Common::shared_ptr<Core::DeviceOperation> operation = controller->GetOperation(kCreate);
    ASSERT_TRUE(operation);
    // The tree is read level by level: the root's first child groups the interfaces, each of its
    // children is one interface, and the first child of that groups the drives on offer.
    Common::shared_ptr<Core::Capability> root = operation->GetCapability(controller);
    ASSERT_NE(root->ChildrenBegin(), root->ChildrenEnd());
    Common::shared_ptr<Core::Capability> interfaces = *root->ChildrenBegin();
    std::vector<std::string> offered;
    for (Core::CapabilityList::iterator it = interfaces->ChildrenBegin(); it != interfaces->ChildrenEnd(); ++it) {
        std::string line = text((*it)->GetAttributeString("ATTR_NAME_INTERFACE"));
        // Each interface is flattened into one line of text, with a star for the default, so a
        // single comparison covers order, default, limit and drives.
        line += (*it)->HasAttribute("ATTR_NAME_DEFAULT_VALUE") ? "*" : "";
        Common::shared_ptr<Core::Capability> drives = *(*it)->ChildrenBegin();
        line += " max " + text(drives->GetAttributeString("ATTR_NAME_CARDINALITY_MULTIPLE_MAXIMUM"));
        for (Core::CapabilityList::iterator d = drives->ChildrenBegin(); d != drives->ChildrenEnd(); ++d) {
            // Only bay 6 is recognised by its identifier. Any other drive prints as x, so the SATA
            // line proves that two drives are offered, but not which ones.
            line += (text((*d)->GetAttributeString("ATTR_NAME_UNIQUE_ID")) == Id(Bay(6))) ? " 6" : " x";
        }
        offered.push_back(line);
    }
    EXPECT_EQ(offered, (std::vector<std::string>{"ATTR_VALUE_INTERFACE_SAS_SSD* max 128 6",
                                                 "ATTR_VALUE_INTERFACE_SATA max 128 x x"}));
}

// The counterpart of the refused number 300 above: this controller allows 512 drives, so the map
// has to hold bit 300 itself.
TEST_F(CreateArrayTest, DriveThreeHundredSetsItsOwnBitOnALargeController)
{
    Machine([](json& c) {
        c["sas"] = true;
        c["maxPhysicalDrives"] = 512;
        json drives = json::array();
        // Drives fill boxes of 24 bays. The last one, i = 300, gets bay 300 % 24 + 1 = 13 in box
        // 300 / 24 + 1 = 13, and 301 drives are the fewest that include number 300.
        for (int i = 0; i < 301; ++i) {
            drives.push_back({{"bay", i % 24 + 1}, {"box", i / 24 + 1}, {"serialNumber", "ZRNBIG" + std::to_string(i)},
                              {"blocks", 585937500}});
        }
        c["physicalDrives"] = drives;
        c["arrays"] = json::array({{{"physicalDrives", {0, 1}}, {"logicalDrives", {{{"raid", "1"}, {"blocksPerDrive", 1000}}}}}});
    });
    // Only what the visit reads: a whole refresh of 301 drives takes minutes.
    const std::vector<DevicePtr> controllers = Discover();
    ASSERT_EQ(controllers.size(), 1u);
    const DevicePtr controller = controllers[0];
    // The order matters: the controller's data is read first, then its drives are discovered, and
    // only drive 300 has its own details read before it is used.
    OperationsTest::Perform<Operations::ReadArrayControllerInfo>(controller);
    OperationsTest::Perform<Operations::DiscoverPhysicalDrive>(controller);
    DevicePtr drive300;
    for (const DevicePtr& drive : All("ATTR_VALUE_TYPE_PHYSICAL_DRIVE")) {
        if (Attr(drive, "ATTR_NAME_DEVICE_NUMBER") == "300") {
            drive300 = drive;
        }
    }
    ASSERT_TRUE(drive300);
    OperationsTest::Perform<Operations::ReadPhysicalDriveInfo>(drive300);
    const Core::OperationReturn result =
        OperationsTest::Perform<Operations::WriteCreateArray>(controller, {{"ATTR_NAME_UNIQUE_ID", Id(drive300)}});
    ASSERT_EQ(Status(result), "ATTR_VALUE_STATUS_SUCCESS");
    // The steps above read no arrays from the machine, so the first array in the tree is the new
    // one, although the machine already holds an array on drives 0 and 1.
    Schema::Array* made = AsArray(First("ATTR_VALUE_TYPE_ARRAY"));
    ASSERT_NE(made, nullptr);
    EXPECT_TRUE(made->GetDataDriveMap().IsBitSet(300));
    // 44 is what remains of 300 in eight bits. Together with the count of 1, this shows that the
    // number was neither shortened nor set twice.
    EXPECT_FALSE(made->GetDataDriveMap().IsBitSet(44));
    EXPECT_EQ(made->GetDataDriveMap().CountSetBits(), 1u);
}

} // namespace

}  // namespace CreateArrayMachineTestFile
