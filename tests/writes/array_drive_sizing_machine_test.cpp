// Which ways of changing an array's drives a controller offers and how far
// they go, and the two whole-array layout repairs (closing gaps, aligning),
// on emulated controllers through the real back end and command layer.

#include "core/operation/registration.h"
#include "operations/write/maintain/shrink_sizing.h"
#include "operations/write/transform/remove_gaps_align.h"
#include "operations/write/transform/transformation_availability.h"
#include "emulation/machine/kestrel/controller_transform.h"
#include "write_machine_fixture.h"

namespace ArrayDriveSizingMachineTestFile {

using namespace WriteTest;

namespace {

const char* const kGaps = "OPERATION_WRITE_REMOVE_ARRAY_GAPS";
const char* const kAlign = "OPERATION_WRITE_ALIGN_LOGICAL_DRIVES";

// The serial number is built from the bay, so each drive has its own: bay 1 gives "ZRNS0101". The
// default size is 300 GB in blocks of 512 bytes.
json Drive(int bay, std::uint64_t blocks = 585937500)
{
    return json{{"bay", bay}, {"serialNumber", "ZRNS0" + std::to_string(100 + bay)}, {"blocks", blocks}};
}

// The tests fill these by position, as in Facts{true, false, 3, 0}, so a new field belongs at the
// end.
struct Facts {
    bool ace = true;
    bool mpg = false;
    std::uint16_t perArray = 0;  // drives per array, 0: the controller's drive count
    // 0 leaves the controller's answer as it is.
    std::uint32_t safeStripeMiB = 0;
};

// `count` drives, the first `inArray` of them one array with the logical
// drives given, and the controller facts the sizing reads.
void OneArray(json& controller, int count, int inArray, const json& logicalDrives, const Facts& facts = Facts(),
              const json& spares = json::array())
{
    json drives = json::array();
    json members = json::array();
    // Bays count from 1 but array members are indexes from 0, so bay 4 is member 3.
    for (int bay = 1; bay <= count; ++bay) {
        drives.push_back(Drive(bay));
        if (bay <= inArray) members.push_back(bay - 1);
    }
    controller["physicalDrives"] = drives;
    // Replaces the whole list, so the controller has exactly one array whatever it held before.
    controller["arrays"] = json::array({{{"physicalDrives", members}, {"spares", spares}, {"logicalDrives", logicalDrives}}});
    json identify = json::array({DWordPatch(184, (1u << 9) | (1u << 22) | (facts.mpg ? 1u << 4 : 0u))});
    // Written in both cases, so that a false value clears the byte instead of leaving what the
    // answer held.
    identify.push_back(json{{"offset", 118}, {"hex", facts.ace ? "10" : "00"}});
    if (facts.perArray != 0) {
        // A word: its low byte, then its high byte.
        static const char* const digits = "0123456789ABCDEF";
        std::string hex;
        // A limit of 3 becomes "0300", and 300, which is 0x012C, becomes "2C01".
        for (int i = 0; i < 2; ++i) {
            const unsigned byte = (facts.perArray >> (8 * i)) & 0xFF;
            hex += digits[byte >> 4];
            hex += digits[byte & 15];
        }
        identify.push_back(json{{"offset", 158}, {"hex", hex}});
    }
    if (facts.safeStripeMiB != 0) identify.push_back(DWordPatch(192, facts.safeStripeMiB));
    controller["answers"]["0x11"] = identify;
    controller["answers"]["0x59"] = json::array({DWordPatch(4, 2048)});
}

json Ld(const char* raid, std::uint64_t blocksPerDrive, std::uint64_t offset = ~0ull)
{
    json ld{{"raid", raid}, {"blocksPerDrive", blocksPerDrive}};
    // All ones marks an offset that was not given. 0 cannot serve for that, because it is the
    // valid offset of a first logical drive.
    if (offset != ~0ull) ld["dataOffset"] = offset;
    return ld;
}

// Publishes over what the discovery found, on the device object alone. The emulated machine keeps
// its own state, so a test can present a level or a count that the machine was not set up with.
void Set(const DevicePtr& device, const char* name, const std::string& value)
{
    Core::AttributePublisher::PublishAttribute(*device, Core::AttributePair(name, Core::AttributeValue(value.c_str())));
}

class ArraySizingTest : public WriteMachineTest {
protected:
    void SetUp() override
    {
        // The base set-up comes first, because the two operations are switched on over what it
        // leaves.
        WriteMachineTest::SetUp();
        // Library operations the utility's own set-up leaves off.
        EnableOperation("ATTR_VALUE_TYPE_ARRAY", kGaps);
        EnableOperation("ATTR_VALUE_TYPE_ARRAY", kAlign);
    }

    json ControllerState() const { return ReadMachine()["controllers"][0]; }

    // Applies one availability filter straight to the first array. An empty result means the
    // operation is offered; otherwise it is the reason given.
    std::string Reason(Core::Filter&& filter)
    {
        const Core::FilterReturn answer = filter.Apply(Array());
        return answer.IsAvailable() ? std::string() : text(answer.GetAttributeString("ATTR_NAME_UNAVAILABLE_REASON"));
    }

    std::vector<DevicePtr> LogicalDrives() { return All("ATTR_VALUE_TYPE_LOGICAL_DRIVE"); }

    std::string Snapshot() const
    {
        std::string out;
        for (const auto& e : Emulator::listLogicalDriveExtents(ControllerState())) {
            out += std::to_string(e.logicalDrive) + ":" + std::to_string(e.drive) + ":" + std::to_string(e.first) + "-" +
                   std::to_string(e.last) + " ";
        }
        return out;
    }
};

TEST_F(ArraySizingTest, ExpandLimitsAndTheReasonsAnExpansionIsNotOffered)
{
    // No candidate: every field 0.
    Machine([](json& c) { OneArray(c, 3, 3, json::array({Ld("5", 100000)})); }, false);
    Refresh();
    Common::string reason;
    // All 3 drives belong to the array, so there is nothing to expand with.
    const ExpandLimits none = ComputeExpandLimits(Array(), Controller(), 16);
    EXPECT_FALSE(none.dataDrivesPossible || none.dataStripeLimitHit || none.arrayAtMaximum || none.parityGroupsPossible ||
                 none.parityStripeLimitHit || none.hasParityGroups);
    EXPECT_EQ(none.dataDriveIncrement + none.dataDrivesToAdd + none.parityGroupDrivesToAdd + none.parityGroupIncrement, 0u);
    // The count is returned and the reason comes back through the last argument.
    EXPECT_EQ(GetExpandableDriveCount(Array(), Controller(), 16, reason), 0u);
    EXPECT_EQ(text(reason), "ATTR_VALUE_UNAVAILABLE_REASON_DRIVES_FOR_TRANSFORMATION_NOT_AVAILABLE");

    // At the controller's drives per array.
    Machine([](json& c) { OneArray(c, 5, 3, json::array({Ld("5", 100000)}), Facts{true, false, 3, 0}); }, false);
    Refresh();
    // Two drives are unassigned, yet the array already has the 3 drives the controller allows, so
    // the limit is named and not a lack of drives.
    EXPECT_EQ(Reason(AllowExpandArrayFilter()), "ATTR_VALUE_UNAVAILABLE_REASON_ARRAY_HAS_REACHED_MAXIMUM_PHYSICAL_DRIVES");

    // RAID 50 in 2 groups on 6 drives, one candidate: steps of 2 and 3, room 1.
    Machine([](json& c) { OneArray(c, 7, 6, json::array({Ld("5", 100000)}), Facts{true, true, 0, 0}); }, false);
    Refresh();
    // The machine holds a RAID 5 logical drive; its level and group count are published over it.
    // Two groups on 6 drives are 3 drives each, so growing takes either one more drive in both
    // groups, 2 in all, or a third group of 3. One candidate is enough for neither.
    Set(LogicalDrives().at(0), "ATTR_NAME_RAID", "ATTR_VALUE_RAID_50");
    Set(LogicalDrives().at(0), "ATTR_NAME_PARITY_GROUP_COUNT", "2");
    EXPECT_EQ(Reason(AllowExpandArrayFilter()), "ATTR_VALUE_UNAVAILABLE_REASON_NOT_ENOUGH_DRIVES_FOR_PARITY_GROUPS");
    // A count of 0 groups offers nothing (and divides by nothing).
    Set(LogicalDrives().at(0), "ATTR_NAME_PARITY_GROUP_COUNT", "0");
    EXPECT_FALSE(ComputeExpandLimits(Array(), Controller(), 16).dataDrivesPossible);
    EXPECT_NE(Reason(AllowExpandArrayFilter()), "");

    // RAID 5 at a 512-block stripe, a safe full stripe of 1 MiB: 3 + 2 is
    // lowered to 3 + 1; 4 + 1 does not fit.
    Machine([](json& c) { OneArray(c, 5, 3, json::array({Ld("5", 100000)}), Facts{true, false, 0, 1}); }, false);
    Refresh();
    ExpandLimits limits = ComputeExpandLimits(Array(), Controller(), 16);
    // 512 blocks are 256 KiB on each drive. Two candidates are free, but the stripe limit allows a
    // fourth drive and not a fifth, so one is added.
    EXPECT_TRUE(limits.dataDrivesPossible);
    EXPECT_EQ(limits.dataDrivesToAdd, 1u);
    Machine([](json& c) { OneArray(c, 5, 4, json::array({Ld("5", 100000)}), Facts{true, false, 0, 1}); }, false);
    Refresh();
    limits = ComputeExpandLimits(Array(), Controller(), 16);
    // Here the single candidate would be the fifth drive, so the stripe limit leaves no expansion
    // at all, and the filter names that limit.
    EXPECT_TRUE(limits.dataStripeLimitHit);
    EXPECT_EQ(Reason(AllowExpandArrayFilter()), "ATTR_VALUE_UNAVAILABLE_REASON_MAX_PHYSICAL_DRIVE_AND_STRIPE_SIZE_REACHED");
}

TEST_F(ArraySizingTest, ShrinkLimitsWalkDownWhileTheLogicalDrivesFit)
{
    Machine([](json& c) { OneArray(c, 3, 3, json::array({Ld("5", 100000)})); }, false);
    Refresh();
    // RAID 5 needs at least 3 drives, so an array of 3 has none to give up.
    EXPECT_EQ(Reason(AllowShrinkArrayFilter()), "ATTR_VALUE_UNAVAILABLE_REASON_MINIMUM_PHYSICAL_DRIVES_REACHED");

    // RAID 0 using 0.6 of each of 4 drives: 3 drives hold it, 2 do not.
    Machine([](json& c) { OneArray(c, 4, 4, json::array({Ld("0", 350000000)})); }, false);
    Refresh();
    std::uint16_t n = 0;
    // The logical drive takes 4 x 350000000 blocks, 1.4 billion in all. On 3 drives that is about
    // 466.7 million each, within the 585937500 of a drive; on 2 it would be 700 million. The call
    // also fills n with the present count of data drives.
    const ShrinkLimits limits = ComputeShrinkLimits(Array(), n);
    EXPECT_EQ(n, 4u);
    // Removal is refused although the minimum of 3 is below the present 4, so a caller has to read
    // this flag and not compare the two counts.
    EXPECT_FALSE(limits.canRemoveDataDrives);
    EXPECT_EQ(limits.minimumDataDrives, 3u);
    EXPECT_EQ(Reason(AllowShrinkArrayFilter()), "ATTR_VALUE_UNAVAILABLE_REASON_MINIMUM_PHYSICAL_DRIVES_REACHED");

    // A small one goes down to one drive.
    Machine([](json& c) { OneArray(c, 4, 4, json::array({Ld("0", 100000)})); }, false);
    Refresh();
    // 4 x 100000 blocks fit on a single drive, so the walk goes down to 1.
    const ShrinkLimits small = ComputeShrinkLimits(Array(), n);
    EXPECT_TRUE(small.canRemoveDataDrives);
    EXPECT_EQ(small.minimumDataDrives, 1u);
    EXPECT_EQ(Reason(AllowShrinkArrayFilter()), "");
    // Without ACE neither shrink nor move; replace lacking drives too gives the drive reason.
    Machine([](json& c) { OneArray(c, 5, 4, json::array({Ld("0", 100000)}), Facts{false, false, 0, 0}); }, false);
    Refresh();
    EXPECT_EQ(Reason(AllowShrinkArrayFilter()), "ATTR_VALUE_UNAVAILABLE_REASON_ACE_NOT_SUPPORTED");
    EXPECT_EQ(Reason(AllowMoveArrayFilter()), "ATTR_VALUE_UNAVAILABLE_REASON_ACE_NOT_SUPPORTED");
    // Four drives would have to be replaced and only one is unassigned.
    EXPECT_EQ(Reason(AllowReplaceArrayFilter()), "ATTR_VALUE_UNAVAILABLE_REASON_DRIVES_FOR_TRANSFORMATION_NOT_AVAILABLE");
}

TEST_F(ArraySizingTest, MirrorAndMoveCandidates)
{
    // Mirror: RAID 0 only, as many unassigned drives as data drives.
    Machine([](json& c) { OneArray(c, 4, 2, json::array({Ld("0", 100000)})); }, false);
    Refresh();
    // Two data drives and two unassigned ones: enough both for a mirror and for a move.
    EXPECT_EQ(Reason(AllowMirrorArrayFilter()), "");
    EXPECT_EQ(Reason(AllowMoveArrayFilter()), "");
    Machine([](json& c) { OneArray(c, 3, 2, json::array({Ld("0", 100000)})); }, false);
    Refresh();
    // One unassigned drive cannot mirror two.
    EXPECT_EQ(Reason(AllowMirrorArrayFilter()), "ATTR_VALUE_UNAVAILABLE_REASON_DRIVES_FOR_TRANSFORMATION_NOT_AVAILABLE");
    Machine([](json& c) { OneArray(c, 4, 2, json::array({Ld("1", 100000)})); }, false);
    Refresh();
    // Two drives are free again, so only the RAID level can be the reason.
    EXPECT_EQ(Reason(AllowMirrorArrayFilter()), "ATTR_VALUE_UNAVAILABLE_REASON_LOGICAL_DRIVE_NOT_RAID_0");

    // Move needs room for the used extent only: a drive smaller than the array's drives serves.
    Machine([](json& c) {
        // The array must be laid out first, since it replaces the drive list that the next line
        // changes. Index 2 is bay 3, the unassigned drive.
        OneArray(c, 3, 2, json::array({Ld("0", 100000)}));
        c["physicalDrives"][2]["blocks"] = 1000000;
    }, false);
    Refresh();
    Core::DeviceList moving, expanding;
    // With true as the third argument a candidate needs just the 100000 blocks in use, and 1000000
    // is enough. With false it is measured against the array's drives of 585937500 blocks and does
    // not qualify.
    EXPECT_EQ(CollectUnassignedCandidateDrives(Array(), moving, true, true), 1u);
    EXPECT_EQ(CollectUnassignedCandidateDrives(Array(), expanding, false, true), 0u);
    EXPECT_EQ(GetRequiredDriveBlocks(Array(), true), 100000u);
}

TEST_F(ArraySizingTest, RawBlocksForADriveCountAndSparesThatStillFit)
{
    Machine([](json& c) { OneArray(c, 5, 4, json::array({Ld("5", 100000)}), Facts(), json::array({4})); }, false);
    Refresh();
    const DevicePtr ld = LogicalDrives().at(0);
    // The last argument of the calls below: whether drives leave by whole parity groups.
    const bool keep = false, whole = true;
    Set(ld, "ATTR_NAME_USEABLE_BLOCKS", "1000");
    // RAID 5 on 4 drives has 3 for data: 1000 / 3 rounds up to 334 blocks on each drive, times 4
    // drives. All ones stands for a count that cannot hold the logical drive.
    EXPECT_EQ(RequiredRawBlocksForDriveCount(Array(), 4, 4, &keep), 4u * 334u);
    EXPECT_EQ(RequiredRawBlocksForDriveCount(Array(), 4, 1, &keep), ~0ull) << "no data drive left";
    Set(ld, "ATTR_NAME_RAID", "ATTR_VALUE_RAID_1");
    // RAID 1 keeps two copies, so it needs 2 x 1000 blocks whether 2 or 6 drives stay.
    EXPECT_EQ(RequiredRawBlocksForDriveCount(Array(), 4, 2, &keep), 2000u);
    EXPECT_EQ(RequiredRawBlocksForDriveCount(Array(), 4, 6, &keep), 2000u);
    // RAID 60 in 3 groups on 12 drives, down to 8 by whole groups: 2 groups, 8 x ceil(u / 4).
    Set(ld, "ATTR_NAME_RAID", "ATTR_VALUE_RAID_60");
    Set(ld, "ATTR_NAME_PARITY_GROUP_COUNT", "3");
    // 12 drives in 3 groups are 4 to a group, so 8 drives make 2 groups. Each gives 2 drives to
    // parity, leaving 4 for data: 1000 / 4 is 250 blocks on each of 8 drives.
    EXPECT_EQ(RequiredRawBlocksForDriveCount(Array(), 12, 8, &whole), 8u * 250u);
    Set(ld, "ATTR_NAME_PARITY_GROUP_COUNT", "0");
    // With 0 groups there is no group size to work with, so the answer is again that it cannot
    // fit.
    EXPECT_EQ(RequiredRawBlocksForDriveCount(Array(), 12, 8, &whole), ~0ull);
    Set(ld, "ATTR_NAME_RAID", "ATTR_VALUE_RAID_7");
    // A level outside the known ones adds nothing to the total.
    EXPECT_EQ(RequiredRawBlocksForDriveCount(Array(), 4, 3, &keep), 0u);

    // The cast to a reference throws if the device is not an array, which fails the test at once.
    Schema::Array& array = dynamic_cast<Schema::Array&>(*Array());
    PhysicalDriveMap removed;
    // No drive is leaving, and the spare is as large as the data drives, so it fits.
    EXPECT_TRUE(SparesFitRemainingDataDrives(array, Controller(), removed));
    // A spare one block smaller than the smallest data drive that stays.
    Machine([](json& c) {
        OneArray(c, 5, 4, json::array({Ld("5", 100000)}), Facts(), json::array({4}));
        c["physicalDrives"][4]["blocks"] = 585937499;
        c["physicalDrives"][0]["blocks"] = 585000000;  // the smallest, leaving
    }, false);
    Refresh();
    Schema::Array& smaller = dynamic_cast<Schema::Array&>(*Array());
    EXPECT_TRUE(SparesFitRemainingDataDrives(smaller, Controller(), removed)) << "the smallest still stays";
    // Bit 0 is the drive in bay 1. Once it leaves, the smallest data drive has 585937500 blocks,
    // one more than the spare.
    removed.SetBit(0);
    EXPECT_FALSE(SparesFitRemainingDataDrives(smaller, Controller(), removed));
}

TEST_F(ArraySizingTest, RemoveGapsAndAlignAreOfferedOnlyWhereTheyRepairSomething)
{
    // An array without logical drives: one created in this run.
    Machine([](json& c) { OneArray(c, 4, 3, json::array({Ld("5", 4000)})); }, false);
    Refresh();
    // Bay 4 is the drive outside the first array, so the new array is the second one, at index 1.
    ASSERT_EQ(Status(PerformOffered(Controller(), "OPERATION_WRITE_CREATE_ARRAY", {{"ATTR_NAME_UNIQUE_ID", Id(Bay(4))}})),
              "ATTR_VALUE_STATUS_SUCCESS");
    const DevicePtr created = Array(1);
    ASSERT_TRUE(created);
    Set(created, "ATTR_NAME_ARRAY_TYPE", "ATTR_VALUE_ARRAY_TYPE_DATA");
    Operations::WriteRemoveArrayGaps gaps;
    Operations::WriteAlignLogicalDrives align;
    // Both pointers are cast to the base type because a braced list in a range-for needs elements
    // of one type.
    for (Core::DeviceOperation* operation : {static_cast<Core::DeviceOperation*>(&gaps), static_cast<Core::DeviceOperation*>(&align)}) {
        const Core::FilterReturn answer = operation->Filter()->Apply(created);
        EXPECT_EQ(text(answer.GetAttributeString("ATTR_NAME_UNAVAILABLE_REASON")), "ATTR_VALUE_UNAVAILABLE_REASON_UNKNOWN");
    }

    Machine([](json& c) { OneArray(c, 3, 3, json::array({Ld("5", 4000)})); }, false);
    Refresh();
    // With a single logical drive there is no space between two of them to close.
    EXPECT_EQ(Refusal(Array(), kGaps), "ATTR_VALUE_UNAVAILABLE_REASON_ARRAY_HAS_NO_GAPS");
    // The array is marked as unaligned so that the filter gets as far as the space check, and 0
    // free blocks then leave no room to shift anything.
    Set(Array(), "ATTR_NAME_ARRAY_HAS_UNALIGNED_LOGICAL_DRIVES", "ATTR_VALUE_ARRAY_HAS_UNALIGNED_LOGICAL_DRIVES_TRUE");
    Set(Array(), "ATTR_NAME_FREE_BLOCKS", "0");
    EXPECT_EQ(text(align.Filter()->Apply(Array()).GetAttributeString("ATTR_NAME_UNAVAILABLE_REASON")),
              "ATTR_VALUE_UNAVAILABLE_REASON_NO_ENOUGH_SPACE_FOR_ALIGNMENT");

    // The first logical drive covers blocks 0 to 4095 on each drive and the second starts at 8192,
    // which leaves a gap of 4096 blocks.
    Machine([](json& c) { OneArray(c, 3, 3, json::array({Ld("5", 4096, 0), Ld("5", 4096, 8192)})); });
    Refresh();
    EXPECT_EQ(Attr(Array(), "ATTR_NAME_STATUS"), "ATTR_VALUE_STATUS_LOGICAL_DRIVES_NOT_CONTIGUOUS");
    Set(Array(), "ATTR_NAME_ARRAY_HAS_UNALIGNED_LOGICAL_DRIVES", "ATTR_VALUE_ARRAY_HAS_UNALIGNED_LOGICAL_DRIVES_TRUE");
    // The gap shows up as an array status that is not OK, so aligning is refused until the gap is
    // closed.
    EXPECT_EQ(text(align.Filter()->Apply(Array()).GetAttributeString("ATTR_NAME_UNAVAILABLE_REASON")),
              "ATTR_VALUE_UNAVAILABLE_REASON_ARRAY_STATUS_NOT_OK");
    ASSERT_EQ(Refusal(Array(), kGaps), "");
    // Marks the log so that only the writes of this operation are counted.
    const std::size_t log = LogSize();
    const Core::OperationReturn gapsResult = PerformOffered(Array(), kGaps);
    ASSERT_EQ(Status(gapsResult), "ATTR_VALUE_STATUS_SUCCESS");
    const std::vector<Bmic> writes = WritesSince(log);
    // One write closes the gap: just the second logical drive, unit 1, has to move.
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].command, 0x54);
    EXPECT_EQ(writes[0].unit, 1);
    const json lds = ControllerState()["arrays"][0]["logicalDrives"];
    // It now starts right behind the last block of the first, 4095.
    EXPECT_EQ(lds[1]["dataOffset"], 4096u);
    Refresh();
    // The status is derived again by a new discovery, which finds the two next to each other.
    EXPECT_EQ(Attr(Array(), "ATTR_NAME_STATUS"), "ATTR_VALUE_STATUS_OK");
}

} // namespace

}  // namespace ArrayDriveSizingMachineTestFile
