// The writes a Reconfigure script reaches on emulated controllers: moving
// an array onto other drives, extending and deleting a logical drive. What
// they refuse sends nothing to the controller.

#include "operations/write/create/extend_logical_drive.h"
#include "operations/write/transform/move_array.h"
#include "write_machine_fixture.h"

namespace ReconfigureWritesMachineTestFile {

using namespace WriteTest;

namespace {

const char* const kMove = "OPERATION_WRITE_MOVE_ARRAY";
const char* const kExtend = "OPERATION_WRITE_EXTEND_LOGICAL_DRIVE";
const char* const kUsable = "ATTR_NAME_USEABLE_BLOCKS";

json Drive(int bay)
{
    // The bay makes the serial number unique: bay 1 gives ZRNRW0101.
    return json{{"bay", bay}, {"serialNumber", "ZRNRW0" + std::to_string(100 + bay)}, {"blocks", 585937500}};
}

// Eight drives: array A on 1-3 with spare 6 and one RAID 5 logical drive,
// array B on 4-5; 7 and 8 free. Arrays may move.
void TwoArrays(json& controller, std::uint64_t blocksPerDrive = 1000000)
{
    json drives = json::array();
    // Indices are one less than bays, so physical drives 0 to 2 are bays 1 to 3, spare 5 is bay 6,
    // and the free drives are the indices 6 and 7.
    for (int bay = 1; bay <= 8; ++bay) drives.push_back(Drive(bay));
    controller["physicalDrives"] = drives;
    // The size parameter changes array A only; array B keeps 1000000 blocks on each drive.
    controller["arrays"] = json::array(
        {{{"physicalDrives", {0, 1, 2}}, {"spares", {5}}, {"logicalDrives", {{{"raid", "5"}, {"blocksPerDrive", blocksPerDrive}}}}},
         {{"physicalDrives", {3, 4}}, {"logicalDrives", {{{"raid", "1"}, {"blocksPerDrive", 1000000}}}}}});
    // The order of these two patches matters: the test for a controller without array moves
    // overwrites the second one by its index.
    controller["answers"]["0x11"] = json::array({DWordPatch(184, (1u << 9) | (1u << 22)), json{{"offset", 118}, {"hex", "10"}}});
    controller["answers"]["0x59"] = json::array({DWordPatch(4, 2048)});
}

class ReconfigureWritesTest : public WriteMachineTest {
protected:
    // The drive is looked up on each call, so after a Refresh the caller gets the current device
    // and not one held from before.
    DevicePtr FirstLogicalDrive() { return First("ATTR_VALUE_TYPE_LOGICAL_DRIVE", Array(0)); }
};

TEST_F(ReconfigureWritesTest, AMoveTakesOnlyItsOwnDrivesAndFreeOnes)
{
    Machine([](json& c) { TwoArrays(c); });
    Refresh();
    ASSERT_EQ(Refusal(Array(0), kMove), "");
    const std::size_t before = LogSize();
    struct Case {
        int bay;
        const char* status;
    };
    // Bay 4 holds data of array B and bay 6 is the spare of array A itself. Neither is free, so
    // neither can be a target, and the answer names the argument at fault.
    for (const Case& c : {Case{4, "ATTR_VALUE_STATUS_ARGUMENT_INVALID"}, Case{6, "ATTR_VALUE_STATUS_ARGUMENT_INVALID"}}) {
        const Core::OperationReturn result =
            PerformOffered(Array(0), kMove, {{"ATTR_NAME_UNIQUE_ID", Id(Bay(1))}, {"ATTR_NAME_UNIQUE_ID", Id(Bay(2))},
                                             {"ATTR_NAME_UNIQUE_ID", Id(Bay(c.bay))}});
        EXPECT_EQ(Status(result), c.status) << c.bay;
        EXPECT_EQ(text(result.GetAttributeString("ATTR_NAME_ARGUMENT_NAME")), "ATTR_NAME_UNIQUE_ID") << c.bay;
    }
    // Bay 1 given twice keeps the count of arguments at three but names only two different drives,
    // which is refused as a wrong number of disks.
    Core::OperationReturn result = PerformOffered(
        Array(0), kMove, {{"ATTR_NAME_UNIQUE_ID", Id(Bay(1))}, {"ATTR_NAME_UNIQUE_ID", Id(Bay(1))}, {"ATTR_NAME_UNIQUE_ID", Id(Bay(7))}});
    EXPECT_EQ(text(result.GetAttributeString("ATTR_NAME_OPERATION_FAILURE_REASON")),
              "ATTR_VALUE_OPERATION_FAILURE_REASON_INVALID_NUMBER_OF_DISKS");
    result = PerformOffered(Array(0), kMove, {{"ATTR_NAME_UNIQUE_ID", "no such drive"}});
    EXPECT_EQ(Status(result), "ATTR_VALUE_STATUS_ARGUMENT_INVALID");
    // The mark was taken before the first attempt, so this one check covers all four refusals.
    EXPECT_TRUE(WritesSince(before).empty());

    // Bays 1 and 2 stay and bay 7 takes the place of bay 3, so the drive indices go from 0, 1, 2
    // to 0, 1, 6.
    result = PerformOffered(Array(0), kMove, {{"ATTR_NAME_UNIQUE_ID", Id(Bay(1))}, {"ATTR_NAME_UNIQUE_ID", Id(Bay(2))},
                                              {"ATTR_NAME_UNIQUE_ID", Id(Bay(7))}});
    ASSERT_EQ(Status(result), "ATTR_VALUE_STATUS_SUCCESS");
    const std::vector<Bmic> writes = WritesSince(before);
    // The mark still lies before the refused attempts. As they sent nothing, the whole move is
    // this single write.
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].command, 0x54);
    const json arrays = ReadMachine()["controllers"][0]["arrays"];
    EXPECT_EQ(arrays[0]["physicalDrives"], json::array({0, 1, 6}));
}

TEST_F(ReconfigureWritesTest, AMoveTargetIsADriveThatMayReplaceAnArraysDrive)
{
    // The free drives 7 and 8 failed or being erased: none may join, so no
    // move is offered; with 8 healthy, naming 7 is refused and sends nothing.
    struct Case {
        const char* field;
        // A JSON value lets one case set a boolean and the other a number.
        json value;
    };
    for (const Case& c : {Case{"failed", true}, Case{"eraseState", 2}}) {
        // Both cases run through the same checks, so the trace tells which field a failure belongs
        // to.
        SCOPED_TRACE(c.field);
        Machine([&](json& controller) {
            TwoArrays(controller);
            // Indices 6 and 7 are bays 7 and 8, the only free drives, so no target is left for the
            // move.
            controller["physicalDrives"][6][c.field] = c.value;
            controller["physicalDrives"][7][c.field] = c.value;
        }, false);
        Refresh();
        EXPECT_EQ(Refusal(Array(0), kMove), "ATTR_VALUE_UNAVAILABLE_REASON_DRIVES_FOR_TRANSFORMATION_NOT_AVAILABLE");

        // With bay 8 healthy the move is offered again, so the refusal below comes from the check
        // of the named drive and not from the filter.
        Machine([&](json& controller) {
            TwoArrays(controller);
            controller["physicalDrives"][6][c.field] = c.value;
        });
        Refresh();
        const std::size_t before = LogSize();
        const Core::OperationReturn result = PerformOffered(
            Array(0), kMove, {{"ATTR_NAME_UNIQUE_ID", Id(Bay(1))}, {"ATTR_NAME_UNIQUE_ID", Id(Bay(2))},
                              {"ATTR_NAME_UNIQUE_ID", Id(Bay(7))}});
        EXPECT_EQ(Status(result), "ATTR_VALUE_STATUS_ARGUMENT_INVALID");
        EXPECT_TRUE(WritesSince(before).empty());
    }
}

TEST_F(ReconfigureWritesTest, AMoveWithoutArrayMovesIsNotOffered)
{
    Machine([](json& c) {
        TwoArrays(c);
        // Only the byte at offset 118 changes, from 10 to 00. Arrays and free drives stay as in
        // the tests where the move is offered, so the refusal hangs on this byte alone.
        c["answers"]["0x11"][1]["hex"] = "00";
    });
    Refresh();
    EXPECT_EQ(Refusal(Array(0), kMove), "ATTR_VALUE_UNAVAILABLE_REASON_ACE_NOT_SUPPORTED");
}

TEST_F(ReconfigureWritesTest, AnExtendNeedsAUsableSizeAndRoom)
{
    Machine([](json& c) { TwoArrays(c); });
    Refresh();
    DevicePtr drive = FirstLogicalDrive();
    ASSERT_EQ(Refusal(drive, kExtend), "");
    const std::size_t before = LogSize();
    struct Case {
        const OperationsTest::Arguments arguments;
        const char* status;
    };
    // A missing, a zero and a negative size are refused, each naming the size argument. The
    // negative one must not pass as a huge unsigned number.
    const Case cases[] = {
        {{}, "ATTR_VALUE_STATUS_ARGUMENT_MISSING"},
        {{{kUsable, "0"}}, "ATTR_VALUE_STATUS_ARGUMENT_INVALID"},
        {{{kUsable, "-2048"}}, "ATTR_VALUE_STATUS_ARGUMENT_INVALID"},
    };
    for (const Case& c : cases) {
        const Core::OperationReturn result = PerformOffered(drive, kExtend, c.arguments);
        EXPECT_EQ(Status(result), c.status);
        EXPECT_EQ(text(result.GetAttributeString("ATTR_NAME_ARGUMENT_NAME")), kUsable);
    }
    EXPECT_TRUE(WritesSince(before).empty());

    // The attribute is a text holding a number of blocks. The argument is the new total size and
    // not the amount to add, so twice the current value doubles the drive.
    const std::string current = Attr(drive, kUsable);
    const Core::OperationReturn grown = PerformOffered(drive, kExtend, {{kUsable, std::to_string(std::stoull(current) * 2)}});
    ASSERT_EQ(Status(grown), "ATTR_VALUE_STATUS_SUCCESS");
    const std::vector<Bmic> writes = WritesSince(before);
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].command, 0x54);
    // The new size is read from a freshly found device. The division below drops a partial
    // cylinder of 255 * 32 = 8160 blocks: 4000000 would become 490 cylinders, or 3998400.
    Refresh();
    // Whole cylinders of 255 heads and 32 sectors below the cylinder limit.
    EXPECT_EQ(Attr(FirstLogicalDrive(), kUsable), std::to_string(std::stoull(current) * 2 / 8160 * 8160));
}

TEST_F(ReconfigureWritesTest, ADriveThatFillsItsArrayHasNoRoomToGrow)
{
    // The drives are not full to the last block: 10012 of the 585937500 blocks on each are left,
    // and the extend is still refused for lack of space.
    Machine([](json& c) { TwoArrays(c, 585927488); });
    Refresh();
    DevicePtr drive = FirstLogicalDrive();
    EXPECT_EQ(Refusal(drive, kExtend), "ATTR_VALUE_UNAVAILABLE_REASON_SPACE_FOR_TRANSFORMATION_NOT_AVAILABLE");
    // Performed past the filter: refused, nothing sent.
    const std::size_t before = LogSize();
    Common::shared_ptr<Core::DeviceOperation> extend(new Operations::WriteExtendLogicalDrive());
    // The size asked for is more than the three drives hold together, which is 3 * 585937500 =
    // 1757812500 blocks.
    extend->AddArgument(Core::DeviceOperation::ACTION_ABSOLUTE_SET, kUsable, Core::AttributeValue("2000000000"));
    EXPECT_EQ(Status(drive->PerformOperation(extend)), "ATTR_VALUE_STATUS_FAILURE");
    EXPECT_TRUE(WritesSince(before).empty());
}

} // namespace

}  // namespace ReconfigureWritesMachineTestFile
