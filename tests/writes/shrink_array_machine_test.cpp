// Taking data drives away from an array on emulated controllers: the rules
// that bound a shrink, what the operation offers and refuses before it sends
// anything, and what the controller holds and a capture shows afterwards.

#include "core/operation/registration.h"
#include "operations/write/maintain/shrink_array.h"
#include "operations/write/maintain/shrink_sizing.h"
#include "schema/array/array.h"
#include "write_machine_fixture.h"

namespace ShrinkArrayMachineTestFile {

using namespace WriteTest;

namespace {

const char* const kShrink = "OPERATION_WRITE_SHRINK_ARRAY";
const char* const kType = "ATTR_NAME_SHRINK_TYPE";
const char* const kOriginal = "ATTR_VALUE_SHRINK_TYPE_ORIGINAL";
const char* const kUniqueId = "ATTR_NAME_UNIQUE_ID";
const char* const kSuccess = "ATTR_VALUE_STATUS_SUCCESS";
const std::uint64_t kBlocks = 585937500;

json Drive(int bay, std::uint64_t blocks = kBlocks)
{
    return json{{"bay", bay}, {"serialNumber", "ZRNK0" + std::to_string(100 + bay)}, {"blocks", blocks}};
}

json Ld(const char* raid, std::uint64_t blocksPerDrive)
{
    return json{{"raid", raid}, {"blocksPerDrive", blocksPerDrive}};
}

// The drives given; the first `inArray` of them one array with the logical
// drives and spares given; ACE on (and multiple parity groups with `mpg`).
void OneArray(json& controller, const json& drives, int inArray, const json& logicalDrives,
              const json& spares = json::array(), bool mpg = false)
{
    json members = json::array();
    for (int i = 0; i < inArray; ++i) members.push_back(i);
    controller["physicalDrives"] = drives;
    controller["arrays"] = json::array({{{"physicalDrives", members}, {"spares", spares}, {"logicalDrives", logicalDrives}}});
    controller["answers"]["0x11"] = json::array(
        {DWordPatch(184, (1u << 9) | (1u << 22) | (mpg ? 1u << 4 : 0u)), json{{"offset", 118}, {"hex", "10"}}});
    controller["answers"]["0x59"] = json::array({DWordPatch(4, 2048)});
}

json Drives(int count)
{
    json drives = json::array();
    for (int bay = 1; bay <= count; ++bay) drives.push_back(Drive(bay));
    return drives;
}

void Set(const DevicePtr& device, const char* name, const std::string& value)
{
    Core::AttributePublisher::PublishAttribute(*device, Core::AttributePair(name, Core::AttributeValue(value.c_str())));
}

std::string Block(unsigned char fill)
{
    static const char* const digits = "0123456789ABCDEF";
    std::string hex;
    for (int i = 0; i < 512; ++i) {
        const unsigned char byte = static_cast<unsigned char>(fill + i);
        hex += digits[byte >> 4];
        hex += digits[byte & 15];
    }
    return hex;
}

class ShrinkArrayTest : public WriteMachineTest {
protected:
    std::vector<DevicePtr> LogicalDrives() { return All("ATTR_VALUE_TYPE_LOGICAL_DRIVE"); }

    // Each shrink type offered: its name without the prefix, "*" when
    // default, then minimum, maximum and increment of its drive list, and
    // the drive count it lists.
    std::vector<std::string> Types()
    {
        std::vector<std::string> out;
        Operations::WriteShrinkArray probe;
        Common::shared_ptr<Core::DeviceOperation> operation = Array()->GetOperation(kShrink);
        Common::shared_ptr<Core::Capability> root =
            operation ? operation->GetCapability(Array()) : Common::shared_ptr<Core::Capability>();
        if (!root) {
            // Not offered: the reason the tree names.
            Common::shared_ptr<Core::Capability> tree = probe.GetCapability(Array());
            out.push_back("none " + text(tree->GetAttributeString("ATTR_NAME_UNAVAILABLE_REASON")));
            return out;
        }
        if (root->ChildrenBegin() == root->ChildrenEnd()) return out;
        Common::shared_ptr<Core::Capability> types = *root->ChildrenBegin();
        for (auto t = types->ChildrenBegin(); t != types->ChildrenEnd(); ++t) {
            std::string line = text((*t)->GetAttributeString(kType)).substr(std::string("ATTR_VALUE_SHRINK_TYPE_").size());
            if ((*t)->HasAttribute("ATTR_NAME_DEFAULT_VALUE")) line += "*";
            Common::shared_ptr<Core::Capability> ids = *(*t)->ChildrenBegin();
            std::size_t listed = 0;
            for (auto i = ids->ChildrenBegin(); i != ids->ChildrenEnd(); ++i) ++listed;
            line += " " + text(ids->GetAttributeString("ATTR_NAME_CARDINALITY_MULTIPLE_MINIMUM")) + "-" +
                    text(ids->GetAttributeString("ATTR_NAME_CARDINALITY_MULTIPLE_MAXIMUM")) + " by " +
                    text(ids->GetAttributeString("ATTR_NAME_CARDINALITY_MULTIPLE_INCREMENT")) + " of " +
                    std::to_string(listed);
            out.push_back(line);
        }
        return out;
    }

    Core::OperationReturn Shrink(const std::vector<int>& bays, const char* type = kOriginal)
    {
        OperationsTest::Arguments arguments;
        for (int bay : bays) arguments.push_back({kUniqueId, Id(Bay(bay))});
        if (type != nullptr) arguments.push_back({kType, type});
        return PerformOffered(Array(), kShrink, arguments);
    }

    std::string Reason(const Core::OperationReturn& result)
    {
        return text(result.GetAttributeString("ATTR_NAME_OPERATION_FAILURE_REASON"));
    }
};

TEST_F(ShrinkArrayTest, RulesByLevelAndParityGroups)
{
    Machine([](json& c) { OneArray(c, Drives(8), 8, json::array({Ld("5", 100000)})); }, false);
    Refresh();
    const DevicePtr ld = LogicalDrives().at(0);
    struct Case {
        const char* raid;
        const char* groups;
        bool wholeGroups;
        std::uint16_t minimum;
        std::uint16_t increment;
    };
    const Case cases[] = {
        {"ATTR_VALUE_RAID_0", "", false, 1, 1},       {"ATTR_VALUE_RAID_1", "", false, 2, 2},
        {"ATTR_VALUE_RAID_10", "", false, 2, 2},      {"ATTR_VALUE_RAID_1ADM", "", false, 3, 3},
        {"ATTR_VALUE_RAID_10ADM", "", false, 3, 3},   {"ATTR_VALUE_RAID_5", "", false, 3, 1},
        {"ATTR_VALUE_RAID_6", "", false, 4, 1},       {"ATTR_VALUE_RAID_50", "2", false, 6, 2},
        {"ATTR_VALUE_RAID_50", "2", true, 8, 4},      {"ATTR_VALUE_RAID_60", "2", false, 8, 2},
        {"ATTR_VALUE_RAID_60", "2", true, 8, 4},      {"ATTR_VALUE_RAID_1E", "", false, 65535, 1},
        {"ATTR_VALUE_RAID_50", "0", false, 65535, 1}, {"ATTR_VALUE_RAID_60", "0", true, 65535, 1},
        {"ATTR_VALUE_RAID_50", "", false, 65535, 1},  {"ATTR_VALUE_RAID_50", "9", true, 65535, 1},
    };
    const std::uint16_t dataDrives = 8;
    for (const Case& c : cases) {
        Set(ld, "ATTR_NAME_RAID", c.raid);
        Set(ld, "ATTR_NAME_PARITY_GROUP_COUNT", c.groups);
        EXPECT_EQ(MinimumDataDrivesForShrink(ld, &dataDrives, &c.wholeGroups), c.minimum) << c.raid << " " << c.groups;
        EXPECT_EQ(DataDriveIncrementForShrink(ld, &dataDrives, &c.wholeGroups), c.increment) << c.raid << " " << c.groups;
    }
}

TEST_F(ShrinkArrayTest, TheTypesOfferedAndHowFarTheyGo)
{
    // RAID 5 on 5 drives, room to spare: down to 3 drives, one at a time.
    Machine([](json& c) { OneArray(c, Drives(5), 5, json::array({Ld("5", 100000)})); }, false);
    Refresh();
    EXPECT_EQ(Types(), std::vector<std::string>({"ORIGINAL* 1-2 by 1 of 5"}));

    // RAID 50 on 12 drives in 3 groups: one drive of every group, or one
    // whole group; on 9 drives only a whole group (6 stay), then the default.
    Machine([](json& c) { OneArray(c, Drives(12), 12, json::array({Ld("5", 100000)}), json::array(), true); }, false);
    Refresh();
    Set(LogicalDrives().at(0), "ATTR_NAME_RAID", "ATTR_VALUE_RAID_50");
    Set(LogicalDrives().at(0), "ATTR_NAME_PARITY_GROUP_COUNT", "3");
    EXPECT_EQ(Types(), std::vector<std::string>({"ORIGINAL* 3-3 by 3 of 12", "REMOVE_PARITY_GROUPS 4-4 by 4 of 12"}));
    Machine([](json& c) { OneArray(c, Drives(9), 9, json::array({Ld("5", 100000)}), json::array(), true); }, false);
    Refresh();
    Set(LogicalDrives().at(0), "ATTR_NAME_RAID", "ATTR_VALUE_RAID_50");
    Set(LogicalDrives().at(0), "ATTR_NAME_PARITY_GROUP_COUNT", "3");
    EXPECT_EQ(Types(), std::vector<std::string>({"REMOVE_PARITY_GROUPS* 3-3 by 3 of 9"}));

    // At its minimum (RAID 5 on 3), or too full to lose a drive: not offered.
    Machine([](json& c) { OneArray(c, Drives(3), 3, json::array({Ld("5", 100000)})); }, false);
    Refresh();
    EXPECT_EQ(Refusal(Array(), kShrink), "ATTR_VALUE_UNAVAILABLE_REASON_MINIMUM_PHYSICAL_DRIVES_REACHED");
    Machine([](json& c) { OneArray(c, Drives(4), 4, json::array({Ld("5", kBlocks - 100000)})); }, false);
    Refresh();
    EXPECT_EQ(Refusal(Array(), kShrink), "ATTR_VALUE_UNAVAILABLE_REASON_MINIMUM_PHYSICAL_DRIVES_REACHED");
}

TEST_F(ShrinkArrayTest, CountsArgumentsAndDrivesOfOtherArraysAreRefusedWithNothingSent)
{
    // RAID 10 on 4 drives; a second array on drives 5 and 6; a spare too
    // small to cover the drives that would stay once bay 1 (the smallest) went.
    Machine([](json& c) {
        json drives = Drives(7);
        drives[0]["blocks"] = kBlocks - 1000;
        drives[6]["blocks"] = kBlocks - 1;
        OneArray(c, drives, 4, json::array({Ld("10", 100000)}), json::array({6}));
        c["arrays"].push_back(json{{"physicalDrives", json::array({4, 5})}, {"logicalDrives", json::array({Ld("1", 100000)})}});
    });
    Refresh();
    const std::string before = ReadMachine()["controllers"][0].dump();
    const std::size_t log = LogSize();
    EXPECT_EQ(Types(), std::vector<std::string>({"ORIGINAL* 2-2 by 2 of 4"}));
    EXPECT_EQ(Reason(Shrink({1})), "ATTR_VALUE_OPERATION_FAILURE_REASON_INVALID_NUMBER_OF_DISKS");
    EXPECT_EQ(Reason(Shrink({1, 2, 3, 4})), "ATTR_VALUE_OPERATION_FAILURE_REASON_INVALID_NUMBER_OF_DISKS");
    Core::OperationReturn missing = Shrink({1, 2}, nullptr);
    EXPECT_EQ(Status(missing), "ATTR_VALUE_STATUS_ARGUMENT_MISSING");
    EXPECT_EQ(text(missing.GetAttributeString("ATTR_NAME_ARGUMENT_NAME")), kType);
    // A refused request keeps the spares a later write would send.
    EXPECT_EQ(dynamic_cast<Schema::Array*>(Array().get())->GetSpareDriveMap().CountSetBits(), 1u);
    // Another array's drives would count as removed while none of them is.
    Core::OperationReturn foreign = Shrink({5, 6});
    EXPECT_EQ(Status(foreign), "ATTR_VALUE_STATUS_ARGUMENT_INVALID");
    EXPECT_EQ(text(foreign.GetAttributeString("ATTR_NAME_ARGUMENT_NAME")), kUniqueId);
    EXPECT_EQ(WritesSince(log).size(), 0u);
    EXPECT_EQ(ReadMachine()["controllers"][0].dump(), before);

    // Two drives of the four: a mirror of the two that stay.
    ASSERT_EQ(Status(Shrink({1, 2})), kSuccess);
    EXPECT_EQ(WritesSince(log).size(), 1u);
    Refresh();
    EXPECT_EQ(Attr(LogicalDrives().at(0), "ATTR_NAME_RAID"), "ATTR_VALUE_RAID_1");
    EXPECT_EQ(dynamic_cast<Schema::Array*>(Array().get())->GetDataDriveMap().CountSetBits(), 2u);
}

TEST_F(ShrinkArrayTest, TheCommitRelaysTheLogicalDrivesAndLetsTheDroppedDrivesGo)
{
    struct Case {
        std::uint64_t spareBlocks;
        bool spareStays;
    };
    for (const Case& c : {Case{kBlocks - 1, false}, Case{kBlocks, true}}) {
        // RAID 5 on 5 drives with two logical drives, a host block on each;
        // bay 1 the smallest; bay 6 the spare.
        Machine([&](json& controller) {
            json drives = Drives(6);
            drives[0]["blocks"] = kBlocks - 1000;
            drives[5]["blocks"] = c.spareBlocks;
            // Whole cylinders and stripes on 4 and on 3 data drives.
            json first = Ld("5", 522240), second = Ld("5", 1044480);
            first["blocks"] = json{{"7", Block(1)}};
            second["blocks"] = json{{"70", Block(9)}};
            OneArray(controller, drives, 5, json::array({first, second}), json::array({5}));
        });
        Refresh();
        const std::string size = Attr(LogicalDrives().at(1), "ATTR_NAME_USEABLE_BLOCKS");
        const std::size_t log = LogSize();
        ASSERT_EQ(Status(Shrink({1})), kSuccess) << c.spareBlocks;
        for (const Bmic& request : BmicSince(log)) {
            if (request.write) {
                EXPECT_EQ(request.command, 0x54);
            }
        }
        EXPECT_EQ(WritesSince(log).size(), 2u);
        const json lds = ReadMachine()["controllers"][0]["arrays"][0]["logicalDrives"];
        ASSERT_EQ(lds.size(), 2u);
        EXPECT_EQ(lds[0]["blocks"]["7"], Block(1));
        EXPECT_EQ(lds[1]["blocks"]["70"], Block(9));

        const std::string capture = CaptureOfMachine();
        EXPECT_EQ(LinesStarting(capture, "Drive= ").at(0), "Drive= 1:1, 1:2, 1:3, 1:4") << capture;
        EXPECT_EQ(LinesStarting(capture, "OnlineSpare= ").at(0), c.spareStays ? "OnlineSpare= 1:5" : "OnlineSpare= No")
            << capture;
        Refresh();
        EXPECT_EQ(Attr(LogicalDrives().at(1), "ATTR_NAME_USEABLE_BLOCKS"), size);
        std::vector<std::string> unassigned;
        for (const DevicePtr& drive : All("ATTR_VALUE_TYPE_PHYSICAL_DRIVE")) {
            if (Attr(drive, "ATTR_NAME_DRIVE_TYPE") == "ATTR_VALUE_DRIVE_TYPE_UNASSIGNED") {
                unassigned.push_back(Attr(drive, "ATTR_NAME_DEVICE_NUMBER"));
            }
        }
        EXPECT_EQ(unassigned, c.spareStays ? std::vector<std::string>({"0"}) : std::vector<std::string>({"0", "5"}));
    }
}

} // namespace

}  // namespace ShrinkArrayMachineTestFile
