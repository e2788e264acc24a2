// Automatic configuration on emulated controllers: the RAID levels the
// unassigned drives allow, the arrays and spares made from them, the logical
// drives that fill an array's free space, and what reaches the controller.

#include "command/bmic/structures.h"
#include "core/operation/capability.h"
#include "operations/write/create/auto_configure.h"
#include "emulation/machine/kestrel/kestrel_controller.h"
#include "schema/array/array.h"
#include "write_machine_fixture.h"

namespace AutoConfigureMachineTestFile {

using namespace WriteTest;

namespace {

const char* const kAuto = "OPERATION_WRITE_AUTO_CONFIGURE_STORAGE";
const char* const kUnassigned = "OPERATION_WRITE_CONFIGURE_UNASSIGNED_PHYSICAL_DRIVE";
const char* const kUnusedSpace = "OPERATION_WRITE_CONFIGURE_UNUSED_SPACE";
const char* const kSuccess = "ATTR_VALUE_STATUS_SUCCESS";
// Sizes count blocks of 512 bytes: 585937500 blocks are exactly 300,000,000,000 bytes, and k146
// comes to about 146.8 billion. The two differ so that a test can put a drive outside the group of
// equal ones.
const std::uint64_t k300 = 585937500;
const std::uint64_t k146 = 286749488;

// The index is the drive's position, counted from 0, and it gives a place and a serial number no
// other index has. Bays count from 1 and sixteen fill a box, so index 15 is bay 16 of box 1 and
// index 16 is bay 1 of box 2.
json Drive(int index, std::uint64_t blocks = k300)
{
    return json{{"bay", index % 16 + 1},
                {"box", index / 16 + 1},
                {"serialNumber", "ZRNAC" + std::to_string(1000 + index)},
                {"blocks", blocks},
                {"type", "sas"}};
}

// Unassigned drives of those sizes, no array.
void Drives(json& controller, const std::vector<std::uint64_t>& sizes)
{
    json drives = json::array();
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        drives.push_back(Drive(static_cast<int>(i), sizes[i]));
    }
    controller["physicalDrives"] = drives;
    // The machine's default configuration has an array of its own. Left in place, it would claim
    // drives from the new list, and they would no longer all be unassigned.
    controller["arrays"] = json::array();
}

// All drives get the same size, so they form one group from which arrays and spares can be picked.
void EqualDrives(json& controller, int count)
{
    Drives(controller, std::vector<std::uint64_t>(static_cast<std::size_t>(count), k300));
}

// Controller flags of the identify answer: bit 0 withholds parity, bit 4
// offers the parity-group levels. `zfr`: dual parity.
void IdentifyFlags(json& controller, std::uint32_t yetMore, bool zfr)
{
    // The offset is looked up by field name, so the patch follows the structure's layout. The dual
    // parity byte in the next statement is given by its plain offset.
    const std::size_t at = BmicLayout::FieldOffset("IDENTIFY_CONTROLLER", "dwYetMoreControllerFlags");
    // Both patches are written in every case. With zfr false the byte is set to 00 explicitly, so
    // the outcome does not depend on what the emulated controller would answer by itself.
    json patches = json::array({DWordPatch(at, yetMore), json{{"offset", 117}, {"hex", zfr ? "C0" : "00"}}});
    controller["answers"]["0x11"] = patches;
}

// An array of the drives, in the controller's drive list, with its logical
// drives (none: all its space free).
json ArrayOf(const std::vector<int>& drives, const json& logicalDrives = json::array(), const json& spares = json::array())
{
    json array{{"physicalDrives", drives}, {"logicalDrives", logicalDrives}};
    // The key is added only when there are spares, so an array without them has no "spares" entry
    // at all.
    if (!spares.empty()) {
        array["spares"] = spares;
    }
    return array;
}

// "5*s": the level after "ATTR_VALUE_RAID_", "*" for the default, "s" when
// it offers the spare choice.
std::vector<std::string> Offered(const Common::shared_ptr<Core::Capability>& root)
{
    std::vector<std::string> levels;
    for (Core::CapabilityList::iterator c = root->ChildrenBegin(); c != root->ChildrenEnd(); ++c) {
        // The root can have other choices beside the RAID level. Only the one named ATTR_NAME_RAID
        // holds levels, so the rest are passed over.
        if (!(*c)->HasAttributeValue("ATTR_NAME_ATTRIBUTE_NAME", "ATTR_NAME_RAID")) {
            continue;
        }
        for (Core::CapabilityList::iterator i = (*c)->ChildrenBegin(); i != (*c)->ChildrenEnd(); ++i) {
            // The prefix "ATTR_VALUE_RAID_" is 16 characters long, so "ATTR_VALUE_RAID_10" becomes
            // "10". The star is appended before the "s", which is why a default level with a spare
            // choice reads "5*s" and not "5s*".
            std::string level = text((*i)->GetAttributeString("ATTR_NAME_RAID")).substr(16);
            if ((*i)->HasAttribute("ATTR_NAME_DEFAULT_VALUE")) {
                level += "*";
            }
            // A child of a level is taken to be the spare choice, and each one adds an "s". A
            // level listed without the letter therefore had no children.
            for (Core::CapabilityList::iterator s = (*i)->ChildrenBegin(); s != (*i)->ChildrenEnd(); ++s) {
                std::vector<std::string> values;
                for (Core::CapabilityList::iterator v = (*s)->ChildrenBegin(); v != (*s)->ChildrenEnd(); ++v) {
                    values.push_back(text((*v)->GetAttributeString("ATTR_NAME_ASSIGN_SPARE")) +
                                     ((*v)->HasAttribute("ATTR_NAME_DEFAULT_VALUE") ? "*" : ""));
                }
                // Checked here rather than in the tests, so every list that is compared also
                // proves that the spare choice has exactly these two values, in this order, with
                // TRUE as the default.
                EXPECT_EQ(values, (std::vector<std::string>{"ATTR_VALUE_ASSIGN_SPARE_TRUE*", "ATTR_VALUE_ASSIGN_SPARE_FALSE"}));
                level += "s";
            }
            levels.push_back(level);
        }
    }
    return levels;
}

// Turns a drive map into positions, bit 0 being the first drive. The result is ascending, so it
// shows which drives an array has but not the order in which they were picked.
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

class AutoConfigureTest : public WriteMachineTest {
protected:
    // "data drives / spares" of every array of the tree, by drive position.
    std::vector<std::string> TreeArrays()
    {
        // A data drive is followed by a blank and a spare is preceded by one. Data drives 2 and 3
        // with spare 4 give "2 3 / 4", and an array without spares ends in the slash, as in "0 1
        // /".
        std::vector<std::string> arrays;
        for (const DevicePtr& device : All("ATTR_VALUE_TYPE_ARRAY")) {
            Schema::Array* array = dynamic_cast<Schema::Array*>(device.get());
            std::string line;
            for (int bit : Bits(array->GetDataDriveMap())) {
                line += std::to_string(bit) + " ";
            }
            line += "/";
            for (int bit : Bits(array->GetSpareDriveMap())) {
                line += " " + std::to_string(bit);
            }
            arrays.push_back(line);
        }
        return arrays;
    }

    // A new array of the drives at those positions, unsaved until its
    // first logical drive.
    DevicePtr NewArray(const std::vector<int>& drives)
    {
        OperationsTest::Arguments arguments;
        for (int drive : drives) {
            // Positions count from 0 and bays from 1, so position 0 is the drive in bay 1.
            arguments.push_back({"ATTR_NAME_UNIQUE_ID", Id(Bay(drive + 1))});
        }
        const Core::OperationReturn made = PerformOffered(Controller(), "OPERATION_WRITE_CREATE_ARRAY", arguments);
        // Not an ASSERT, because GoogleTest allows fatal assertions only in functions returning
        // void. The callers assert on the returned device instead.
        EXPECT_EQ(Status(made), kSuccess);
        // The operations a device offers follow the tree only at its next enumeration. Without
        // this step the new array could not yet be asked for its unused space operation.
        const Core::Device::ReenumeratePredicate everything;
        Controller()->Reenumerate(everything);
        return Array();
    }

    // Runs an operation object the caller made, after setting its arguments one by one. This
    // reaches the operation itself even when the controller would refuse to offer it.
    Core::OperationReturn Perform(const DevicePtr& device, const Common::shared_ptr<Core::DeviceOperation>& operation,
                                  const OperationsTest::Arguments& arguments)
    {
        for (const auto& argument : arguments) {
            operation->AddArgument(Core::DeviceOperation::ACTION_ABSOLUTE_SET, argument.first.c_str(),
                                   Core::AttributeValue(argument.second.c_str()));
        }
        return device->PerformOperation(operation);
    }
};

TEST(AutoConfigureRules, DefaultLevelsAndMinimumDrives)
{
    struct Case {
        int count;
        bool parity;
        bool dual;
        const char* raid;
    };
    // A count of zero is not treated like one drive: it gives RAID 5 with parity and RAID 1
    // without, while one drive gives RAID 0. Dual parity matters only together with parity, so
    // four drives with dual but no parity get RAID 10. Three drives without parity are too few for
    // RAID 10 and fall back to RAID 1.
    const Case cases[] = {
        {0, true, false, "ATTR_VALUE_RAID_5"},  {1, true, true, "ATTR_VALUE_RAID_0"},
        {2, true, true, "ATTR_VALUE_RAID_1"},   {3, true, true, "ATTR_VALUE_RAID_5"},
        {4, true, true, "ATTR_VALUE_RAID_6"},   {4, true, false, "ATTR_VALUE_RAID_5"},
        {4, false, true, "ATTR_VALUE_RAID_10"}, {3, false, false, "ATTR_VALUE_RAID_1"},
        {0, false, false, "ATTR_VALUE_RAID_1"}, {255, false, false, "ATTR_VALUE_RAID_10"},
    };
    for (const Case& c : cases) {
        // The count is passed as a byte, so 255 in the table is the largest value it can take.
        // STREQ compares the text of the names, not their addresses.
        EXPECT_STREQ(DefaultRaidForDriveCount(static_cast<std::uint8_t>(c.count), c.parity, c.dual), c.raid)
            << c.count << " " << c.parity << c.dual;
    }
    // RAID 61 mirrors two RAID 6 sets of four drives, hence 8. A text that names no level, such as
    // "Any", gives 1, so it sets no real lower bound.
    EXPECT_EQ(MinimumDrivesForRaid("ATTR_VALUE_RAID_10"), 4);
    EXPECT_EQ(MinimumDrivesForRaid("ATTR_VALUE_RAID_1E"), 3);
    EXPECT_EQ(MinimumDrivesForRaid("ATTR_VALUE_RAID_61"), 8);
    EXPECT_EQ(MinimumDrivesForRaid("Any"), 1);
    EXPECT_EQ(MinimumDrivesForRaid(""), 1);
}

TEST_F(AutoConfigureTest, TheCapabilityOffersTheLevelsTheLargestEqualGroupAllows)
{
    struct Case {
        std::vector<std::uint64_t> drives;
        // Handed to IdentifyFlags as its second argument; the value 1 sets bit 0 and so takes the
        // parity levels away.
        std::uint32_t flags;
        bool zfr;
        std::vector<std::string> levels;
    };
    const std::vector<std::uint64_t> four(4, k300);
    // A level has the spare choice only if a drive is left over once its minimum is met. With
    // three drives RAID 1 needs two and gets the "s", while RAID 5 needs all three and does not.
    // With four, RAID 5 gains it, but RAID 10 and RAID 6 use all four. RAID 0 has no redundancy
    // and never shows it. In the mixed case the two k300 drives are the largest equal group, so
    // the levels are those of two drives.
    const Case cases[] = {
        {{k300}, 0, true, {"0*"}},
        {{k300, k300}, 0, true, {"0", "1*"}},
        {{k300, k300, k300}, 0, false, {"0", "1s", "5*"}},
        {four, 0, true, {"0", "1s", "10", "5s", "6*"}},
        {four, 0, false, {"0", "1s", "10", "5*s"}},
        {four, 1, true, {"0", "1s", "10*"}},
        {{k300, k300, k300}, 1, false, {"0", "1*s"}},
        {{k300, k146, k300}, 0, false, {"0", "1*"}},
        {{}, 0, false, {}},
    };
    for (const Case& c : cases) {
        Machine([&](json& controller) {
            Drives(controller, c.drives);
            IdentifyFlags(controller, c.flags, c.zfr);
        }, false);
        Refresh();
        const DevicePtr controller = Controller();
        ASSERT_TRUE(controller);
        // The capability is asked of the operation object directly, so the case without drives can
        // also be checked and gives an empty list.
        Operations::WriteConfigureUnassignedPhysicalDrive unassigned;
        EXPECT_EQ(Offered(unassigned.GetCapability(controller)), c.levels) << c.drives.size() << " drives";
        if (!c.drives.empty()) {
            // The automatic configuration offers exactly the same.
            Operations::WriteAutoConfigureStorage automatic;
            EXPECT_EQ(Offered(automatic.GetCapability(controller)), c.levels);
        }
    }
}

TEST_F(AutoConfigureTest, PassesMakeArraysAndSparesByLevelUntilNoArrayCanBeMade)
{
    // Equal drives sort in reverse of the order found: the last drive of
    // the group comes first and is the one made a spare.
    struct Case {
        int drives;
        const char* raid;
        const char* spare;
        // Written as TreeArrays formats them, in the order the arrays were made.
        std::vector<std::string> arrays;
    };
    // With twenty drives the first pass takes fifteen, 5 to 19, and the second takes the remaining
    // five. With five drives in RAID 1 the first pass makes drive 4 the spare and mirrors 2 and 3;
    // drives 0 and 1 still make a mirror but leave nothing for a second spare. RAID 0 gets no
    // spare although one is asked for.
    const Case cases[] = {
        {20, "ATTR_VALUE_RAID_5", "ATTR_VALUE_ASSIGN_SPARE_FALSE",
         {"5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 /", "0 1 2 3 4 /"}},
        {5, "ATTR_VALUE_RAID_1", "ATTR_VALUE_ASSIGN_SPARE_TRUE", {"2 3 / 4", "0 1 /"}},
        {5, "ATTR_VALUE_RAID_10", "ATTR_VALUE_ASSIGN_SPARE_TRUE", {"0 1 2 3 / 4"}},
        {3, "ATTR_VALUE_RAID_0", "ATTR_VALUE_ASSIGN_SPARE_TRUE", {"0 1 2 /"}},
    };
    for (const Case& c : cases) {
        Machine([&](json& controller) {
            controller["sas"] = true;
            EqualDrives(controller, c.drives);
        }, false);
        Refresh();
        const DevicePtr controller = Controller();
        ASSERT_TRUE(controller);
        // Only the length of the controller's stored state is kept. An array written to the
        // controller would add text to it, so an equal length afterwards shows that none was.
        const std::size_t before = ReadMachine()["controllers"][0].dump().size();
        const Core::OperationReturn result =
            PerformOffered(controller, kUnassigned, {{"ATTR_NAME_RAID", c.raid}, {"ATTR_NAME_ASSIGN_SPARE", c.spare}});
        EXPECT_EQ(Status(result), kSuccess) << c.raid;
        EXPECT_EQ(TreeArrays(), c.arrays) << c.raid << " on " << c.drives;
        // The arrays wait in the tree for their first logical drive.
        EXPECT_EQ(ReadMachine()["controllers"][0].dump().size(), before);
        // In each case the arrays and spares together use up all the drives, so creating another
        // array is refused for lack of drives and the passes cannot have stopped early.
        EXPECT_EQ(Refusal(controller, "OPERATION_WRITE_CREATE_ARRAY"),
                  "ATTR_VALUE_UNAVAILABLE_REASON_UNASSIGNED_DRIVES_FOR_CREATION_NOT_AVAILABLE");
    }
}

TEST_F(AutoConfigureTest, AnExistingSpareOfTheInterfaceIsSharedAndNoGroupDriveTaken)
{
    Machine([](json& controller) {
        EqualDrives(controller, 6);
        // Drives 0 and 1 are mirrored with drive 2 as their spare, which leaves 3, 4 and 5
        // unassigned. RAID 5 needs all three of them, so a spare taken from the group would leave
        // too few for the array.
        controller["arrays"] = json::array({ArrayOf({0, 1}, json::array({{{"raid", "1"}, {"blocksPerDrive", 1000000}}}),
                                                    json::array({2}))});
    });
    Refresh();
    const DevicePtr controller = Controller();
    ASSERT_TRUE(controller);
    const Core::OperationReturn result = PerformOffered(
        controller, kUnassigned, {{"ATTR_NAME_RAID", "ATTR_VALUE_RAID_5"}, {"ATTR_NAME_ASSIGN_SPARE", "ATTR_VALUE_ASSIGN_SPARE_TRUE"}});
    EXPECT_EQ(Status(result), kSuccess);
    // Drive 2 appears in both lines: the new array uses the spare that already exists.
    EXPECT_EQ(TreeArrays(), (std::vector<std::string>{"0 1 / 2", "3 4 5 / 2"}));
}

TEST_F(AutoConfigureTest, UnusedSpaceTakesTheAskedLevelWhenOfferedElseTheDefault)
{
    struct Case {
        std::vector<int> drives;
        // The level asked for, by its full attribute value, or a text that names no level.
        const char* raid;
        // The level expected in the machine's own notation, which has no attribute prefix.
        const char* level;
    };
    // "Any" leads to the default for three drives, RAID 5. RAID 0 is offered and taken as asked.
    // RAID 5 on two drives is not offered, so the default for two, RAID 1, is used and the
    // operation still succeeds.
    const Case cases[] = {
        {{0, 1, 2}, "Any", "5"},
        {{0, 1, 2}, "", "5"},
        {{0, 1, 2}, "ATTR_VALUE_RAID_0", "0"},
        {{0, 1}, "ATTR_VALUE_RAID_5", "1"},
    };
    for (const Case& c : cases) {
        Machine([&](json& controller) { EqualDrives(controller, 3); });
        Refresh();
        ASSERT_TRUE(NewArray(c.drives));
        // Taken after the array is made, so only writes caused by filling it are counted below.
        const std::size_t before = LogSize();
        const Core::OperationReturn result = PerformOffered(Array(), kUnusedSpace, {{"ATTR_NAME_RAID", c.raid}});
        EXPECT_EQ(Status(result), kSuccess) << c.raid;
        // Read from the machine and not from the tree, so the check is on what the controller
        // received.
        const json logical = ReadMachine()["controllers"][0]["arrays"][0]["logicalDrives"];
        ASSERT_EQ(logical.size(), 1u) << c.raid;
        EXPECT_EQ(logical[0].value("raid", ""), c.level) << c.raid;
        EXPECT_FALSE(WritesSince(before).empty());
        // Filled: the array offers no further logical drive.
        EXPECT_EQ(Refusal(Array(), kUnusedSpace), "ATTR_VALUE_UNAVAILABLE_REASON_SPACE_FOR_CREATION_NOT_AVAILABLE");
    }
}

TEST_F(AutoConfigureTest, FreeSpaceBeyondTheLargestLogicalDriveTakesSeveral)
{
    // Two drives of 3 TiB on a controller whose logical drives stop at 2 TiB
    // and whose offsets stop at 2 TiB: two logical drives of the largest
    // size, then no offset for a third.
    const std::uint64_t blocks = 6442450944ull;
    Machine([&](json& controller) {
        Drives(controller, {blocks, blocks});
        // The two switches act separately: this one limits the size of a logical drive, the next
        // one the offset at which it may start. With only the first, the remaining space could
        // hold a third logical drive.
        controller["largeLogicalDrives"] = false;
        controller["features"]["largePhysicalDrives"] = false;
    });
    Refresh();
    ASSERT_TRUE(NewArray({0, 1}));
    const Core::OperationReturn result = PerformOffered(Array(), kUnusedSpace, {{"ATTR_NAME_RAID", "ATTR_VALUE_RAID_0"}});
    EXPECT_EQ(Status(result), kSuccess) << text(result.GetAttributeString("ATTR_NAME_OPERATION_FAILURE_REASON"));
    const json logical = ReadMachine()["controllers"][0]["arrays"][0]["logicalDrives"];
    ASSERT_EQ(logical.size(), 2u) << logical.dump();
    for (const json& drive : logical) {
        // 2 TiB over the two drives, up to the rounding of the stripes.
        EXPECT_LE(drive.value("blocksPerDrive", 0ull), 1ull << 31);
        // The lower bound allows 65536 blocks, 32 MiB per drive, to be lost to rounding. A logical
        // drive that was clearly smaller than the limit would fail here.
        EXPECT_GE(drive.value("blocksPerDrive", 0ull), (1ull << 31) - (1ull << 16));
    }
    EXPECT_NE(Refusal(Array(), "OPERATION_WRITE_CREATE_LOGICAL_DRIVE"), "");
}

TEST_F(AutoConfigureTest, ACachingArrayTakesNoAutomaticVolume)
{
    Machine([](json& controller) { EqualDrives(controller, 2); }, false);
    Refresh();
    const DevicePtr array = NewArray({0, 1});
    ASSERT_TRUE(array);
    // The array was just made and all its space is free. Its type is changed on the tree alone, so
    // the refusal below can come only from the type and not from missing space.
    Core::AttributePublisher::PublishAttribute(
        *array, Core::AttributePair("ATTR_NAME_ARRAY_TYPE", Core::AttributeValue("ATTR_VALUE_ARRAY_TYPE_CACHE")));
    Operations::WriteConfigureUnusedSpace operation;
    const Core::FilterReturn answer = operation.Filter()->Apply(array);
    EXPECT_FALSE(answer.IsAvailable());
    EXPECT_EQ(text(answer.GetAttributeString("ATTR_NAME_UNAVAILABLE_REASON")),
              "ATTR_VALUE_UNAVAILABLE_REASON_UNSUPPORTED_FOR_THIS_DRIVE_TYPE");
}

TEST_F(AutoConfigureTest, ARaid50DefaultTakesTheDefaultParityGroups)
{
    Machine([](json& controller) {
        EqualDrives(controller, 6);
        // Bit 4 makes the controller offer the levels with parity groups; bit 0 stays clear, so
        // parity itself is not withheld.
        IdentifyFlags(controller, 1u << 4, false);
    });
    Refresh();
    ASSERT_TRUE(NewArray({0, 1, 2, 3, 4, 5}));
    Operations::WriteConfigureUnusedSpace capability;
    const std::vector<std::string> levels = Offered(capability.GetCapability(Array()));
    // Stops the test before back() is called on an empty list, which would be undefined.
    ASSERT_FALSE(levels.empty());
    EXPECT_EQ(levels.back(), "50*");
    const Core::OperationReturn result = PerformOffered(Array(), kUnusedSpace, {{"ATTR_NAME_RAID", "Any"}});
    EXPECT_EQ(Status(result), kSuccess) << text(result.GetAttributeString("ATTR_NAME_OPERATION_FAILURE_REASON"));
    const json logical = ReadMachine()["controllers"][0]["arrays"][0]["logicalDrives"];
    ASSERT_EQ(logical.size(), 1u) << logical.dump();
    EXPECT_EQ(logical[0].value("raid", ""), "50");
    // The stored level does not tell how many groups were made. That number is read from the raw
    // configuration record the controller was sent, at the offset of its field.
    std::vector<std::uint8_t> record;
    ASSERT_TRUE(Emulator::parseHexBytes(logical[0].value("configuration", ""), record));
    const std::size_t groups = BmicLayout::FieldOffset("LOGICAL_DRIVE_CONFIG", "bNumberOfParityGroups");
    // Guards the index below: the record must reach at least as far as the field.
    ASSERT_GT(record.size(), groups);
    // Six drives in two groups give three drives per group, the fewest RAID 5 works with.
    EXPECT_EQ(record[groups], 2);
}

TEST_F(AutoConfigureTest, NothingToConfigureIsRefusedWithTheDrivesReasonAndPerformedChangesNothing)
{
    Machine([](json& controller) {
        EqualDrives(controller, 2);
        // The logical drive leaves 2048 blocks, 1 MiB, of each drive unused. There is no
        // unassigned drive and no useful free space, so neither part of the automatic
        // configuration has work.
        controller["arrays"] = json::array({ArrayOf({0, 1}, json::array({{{"raid", "1"}, {"blocksPerDrive", k300 - 2048}}}))});
    });
    Refresh();
    const DevicePtr controller = Controller();
    ASSERT_TRUE(controller);
    EXPECT_EQ(Refusal(controller, kAuto), "ATTR_VALUE_UNAVAILABLE_REASON_UNASSIGNED_DRIVES_FOR_CREATION_NOT_AVAILABLE");
    const std::size_t before = LogSize();
    // Performed directly, past the refusal just seen. With nothing to configure the operation must
    // report success and send no write, not fail.
    Common::shared_ptr<Core::DeviceOperation> operation(new Operations::WriteAutoConfigureStorage());
    EXPECT_EQ(Status(Perform(controller, operation, {})), kSuccess);
    EXPECT_TRUE(WritesSince(before).empty());
}

TEST_F(AutoConfigureTest, ArraysThenFullLogicalDrivesWithoutASpareUnlessAsked)
{
    Machine([](json& controller) { EqualDrives(controller, 4); });
    Refresh();
    const DevicePtr controller = Controller();
    ASSERT_TRUE(controller);
    // No spare argument is given. With four drives RAID 5 could use three and keep one as a spare,
    // so the four data drives expected below show that leaving the argument out means no spare.
    const Core::OperationReturn result = PerformOffered(controller, kAuto, {{"ATTR_NAME_RAID", "ATTR_VALUE_RAID_5"}});
    EXPECT_EQ(Status(result), kSuccess) << text(result.GetAttributeString("ATTR_NAME_OPERATION_FAILURE_REASON"));
    const json arrays = ReadMachine()["controllers"][0]["arrays"];
    ASSERT_EQ(arrays.size(), 1u);
    EXPECT_EQ(arrays[0]["physicalDrives"], json::array({0, 1, 2, 3}));
    // Accepts both ways the machine can record an array without spares: no entry, or an empty one.
    EXPECT_FALSE(arrays[0].contains("spares") && !arrays[0]["spares"].empty());
    ASSERT_EQ(arrays[0]["logicalDrives"].size(), 1u);
    EXPECT_EQ(arrays[0]["logicalDrives"][0].value("raid", ""), "5");
}

TEST_F(AutoConfigureTest, WithFreeSpaceOnlyTheCapabilityIsTheFirstDataArraysAndItIsFilled)
{
    Machine([](json& controller) {
        EqualDrives(controller, 3);
        // The array holds all three drives, so none is unassigned, and its logical drive uses only
        // 1000000 of the 585937500 blocks on each. Only free space is left to configure.
        controller["arrays"] = json::array({ArrayOf({0, 1, 2}, json::array({{{"raid", "5"}, {"blocksPerDrive", 1000000}}}))});
    });
    Refresh();
    const DevicePtr controller = Controller();
    ASSERT_TRUE(controller);
    Operations::WriteAutoConfigureStorage automatic;
    Operations::WriteConfigureUnusedSpace unusedSpace;
    // With no unassigned drives, the controller's automatic configuration must offer the same
    // levels, in the same order and with the same default, as the array's own unused space
    // operation.
    EXPECT_EQ(Offered(automatic.GetCapability(controller)), Offered(unusedSpace.GetCapability(Array())));
    EXPECT_EQ(Offered(automatic.GetCapability(controller)).back(), "5*");
    // Asks for a level that is neither the default nor that of the logical drive already there, so
    // the result shows that the argument was followed.
    const Core::OperationReturn result = PerformOffered(controller, kAuto, {{"ATTR_NAME_RAID", "ATTR_VALUE_RAID_0"}});
    EXPECT_EQ(Status(result), kSuccess) << text(result.GetAttributeString("ATTR_NAME_OPERATION_FAILURE_REASON"));
    const json logical = ReadMachine()["controllers"][0]["arrays"][0]["logicalDrives"];
    ASSERT_EQ(logical.size(), 2u);
    // Index 0 is the RAID 5 logical drive from the setup; the one that was added follows it.
    EXPECT_EQ(logical[1].value("raid", ""), "0");
}

} // namespace

}  // namespace AutoConfigureMachineTestFile
