// Expanding arrays and migrating logical drives on emulated controllers:
// the plan the placement model makes, the configuration changes the
// controller receives and carries out, the extents it holds meanwhile, and
// what the next capture shows.

#include <algorithm>

#include "command/bmic/controller_commands.h"
#include "command/bmic/traits.h"
#include "core/operation/capability.h"
#include "operations/write/maintain/logical_drive_accelerator.h"
#include "operations/write/transform/expand_array.h"
#include "operations/write/transform/virtual_array.h"
#include "emulation/machine/kestrel/controller_transform.h"
#include "write_machine_fixture.h"

namespace TransformMachineTestFile {

using namespace WriteTest;

namespace {

// Operation names and attribute values as the device model spells them. The first two go to
// Refusal, PerformOffered and GetOperation, the rest are compared with or passed as attribute
// values. A misspelling here still compiles and shows up just as a failed lookup or comparison.
const char* const kExpand = "OPERATION_WRITE_EXPAND_ARRAY";
const char* const kMigrate = "OPERATION_WRITE_MIGRATE_LOGICAL_DRIVE";
const char* const kSuccess = "ATTR_VALUE_STATUS_SUCCESS";
const char* const kFailure = "ATTR_VALUE_STATUS_FAILURE";
const char* const kOriginal = "ATTR_VALUE_EXPAND_TYPE_ORIGINAL";

// Bays count from 1 and the serial number is built from the bay, so the drives of one controller
// stay distinct: bay 4 gets ZRNX0104. The default of 585937500 blocks of 512 bytes is 300 GB, far
// more than the logical drives these tests place, so space runs out just where a test arranges it.
json Drive(int bay, std::uint64_t blocks = 585937500)
{
    return json{{"bay", bay}, {"serialNumber", "ZRNX0" + std::to_string(100 + bay)}, {"blocks", blocks}};
}

// Writes the value low byte first, since the answers hold little-endian words: WordPatch(158, 4)
// gives offset 158 and hex 0400. Within a byte the high digit comes first, as the patch's hex text
// is read in pairs.
json WordPatch(std::size_t offset, std::uint16_t value)
{
    static const char* const digits = "0123456789ABCDEF";
    std::string hex;
    for (int i = 0; i < 2; ++i) {
        const unsigned byte = (value >> (8 * i)) & 0xFF;
        hex += digits[byte >> 4];
        hex += digits[byte & 15];
    }
    return json{{"offset", offset}, {"hex", hex}};
}

// What a test may vary about the controller. Tests fill it positionally, as in Facts{4096, false,
// 4, 0}, so the order of these fields is part of its use and a new field belongs at the end.
struct Facts {
    std::uint32_t cacheBlocks = 4096;  // the transformation cache
    // Decides bit 4 of the identify answer's dword at 184. With it set, an expansion of RAID 50
    // may also be offered as added parity groups.
    bool mpg = false;
    std::uint16_t perArray = 0;        // drives per array, 0: the controller's drive count
    // Upper bound on a full stripe, in MiB: 1 stands for 2048 blocks. With 0 the answer is not
    // patched and the controller's own value stays.
    std::uint32_t safeStripeMiB = 0;
};

// The controller facts the transformations read, by answer patches.
void SetFacts(json& controller, const Facts& facts)
{
    // Bits 9 and 22 are set for each test, bit 4 just with mpg, so the dword is 0x400200 or
    // 0x400210. The patch replaces the whole dword, so a bit left out here reads as 0 whatever the
    // emulated controller had there.
    std::uint32_t yetMore = (1u << 9) | (1u << 22) | (facts.mpg ? 1u << 4 : 0u);
    json identify = json::array({DWordPatch(184, yetMore)});
    // A zero written here would itself be an answer, so the patch is left out instead and the
    // limit falls back to the controller's drive count.
    if (facts.perArray != 0) {
        identify.push_back(WordPatch(158, facts.perArray));
    }
    if (facts.safeStripeMiB != 0) {
        identify.push_back(DWordPatch(192, facts.safeStripeMiB));
    }
    // This assigns the complete patch list and drops patches set earlier for the same command. A
    // test that needs further answers sets them after OneArray and under other keys, as the ones
    // for 0x12/0 and 0xC1 do.
    controller["answers"]["0x11"] = identify;
    // The answer counts the cache in units of two blocks: 4096 blocks are sent as 2048. An odd
    // block count would lose its last block, which is why tests at a limit step by two, as with
    // 1534 and 1536.
    controller["answers"]["0x59"] = json::array({DWordPatch(4, facts.cacheBlocks / 2)});
}

// `count` drives, the first `inArray` of them one array with the logical
// drives given.
void OneArray(json& controller, int count, int inArray, const json& logicalDrives, const Facts& facts = Facts())
{
    json drives = json::array();
    json members = json::array();
    for (int bay = 1; bay <= count; ++bay) {
        drives.push_back(Drive(bay));
        // Bays count from 1 but the array lists its members by position in physicalDrives, from 0.
        // With inArray 3 the members are 0, 1 and 2, so Bay(4), position 3, is the first free
        // drive.
        if (bay <= inArray) members.push_back(bay - 1);
    }
    controller["physicalDrives"] = drives;
    // Replaces the controller's list of arrays, so the array built here is the sole one and
    // Array() in the tests finds it. The member positions refer to the drive list assigned one
    // line before; the two must change together.
    controller["arrays"] = json::array({{{"physicalDrives", members}, {"logicalDrives", logicalDrives}}});
    SetFacts(controller, facts);
}

// The size is given per drive, not as the logical drive's capacity: RAID 5 over three drives with
// 100000 here holds 200000 blocks of data. Offset 0 is a real position, so the all-ones value
// marks that none was given; the key is then left out and the placement is up to the emulation.
json Ld(const char* raid, std::uint64_t blocksPerDrive, std::uint64_t offset = ~0ull)
{
    json ld{{"raid", raid}, {"blocksPerDrive", blocksPerDrive}};
    if (offset != ~0ull) ld["dataOffset"] = offset;
    return ld;
}

// Looks at a transformation from two sides: ControllerState, Extents, Snapshot and Record read the
// machine's stored state, while LogicalDrives and Sensed go through the device tree and its
// commands. The stored state is read anew on each call; the tree shows a change after Refresh, so
// tests call that between acting and reading attributes.
class TransformTest : public WriteMachineTest {
protected:
    json ControllerState() const { return ReadMachine()["controllers"][0]; }

    std::vector<Emulator::LogicalDriveExtent> Extents() const { return Emulator::listLogicalDriveExtents(ControllerState()); }

    // Each logical drive's extents and configuration record, to compare
    // before and after a refusal.
    std::string Snapshot() const
    {
        // Each extent becomes logical drive, drive, first and last block, with an o behind it when
        // it belongs to the layout a transformation started from. The configuration records
        // follow, so a change that moves no extent but rewrites a record still makes two snapshots
        // differ.
        std::string text;
        for (const auto& e : Extents()) {
            text += std::to_string(e.logicalDrive) + ":" + std::to_string(e.drive) + ":" + std::to_string(e.first) + "-" +
                    std::to_string(e.last) + (e.original ? "o" : "") + " ";
        }
        // The state is kept in a local because ControllerState returns by value: looping directly
        // over ControllerState()["arrays"] would walk a reference into a temporary that is already
        // gone. Record does the same.
        const json state = ControllerState();
        for (const json& array : state["arrays"]) {
            for (const json& ld : array["logicalDrives"]) text += ld.value("configuration", "") + " ";
        }
        return text;
    }

    // Stops transformations where they are, or lets them go on, by rewriting the machine's file.
    // It replaces the controller's whole transformation object, so a rate set there is lost. The
    // tree does not notice by itself: call Refresh afterwards.
    void Hold(bool on)
    {
        json machine = ReadMachine();
        machine["controllers"][0]["transformation"] = json{{"hold", on}};
        // The stream is a temporary, so it is closed and flushed at the end of this statement,
        // before the next read of the file.
        std::ofstream(machine_.file()) << machine.dump();
    }

    std::vector<DevicePtr> LogicalDrives() { return All("ATTR_VALUE_TYPE_LOGICAL_DRIVE"); }

    typedef std::vector<unsigned char> Bytes;
    // The configuration record the controller keeps of a logical drive.
    Bytes Record(int number) const
    {
        const json state = ControllerState();
        for (const json& array : state["arrays"]) {
            for (const json& ld : array["logicalDrives"]) {
                // A logical drive without a stored number compares as -1 and so matches none of
                // the numbers asked for, which start at 0.
                if (ld.value("number", -1) == number) {
                    const std::string hex = ld.value("configuration", "");
                    Bytes bytes;
                    // Two hex digits make one byte; the condition i + 1 < size drops a lone last
                    // digit instead of reading half a byte. A logical drive with no stored
                    // configuration gives an empty vector.
                    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) bytes.push_back(std::stoi(hex.substr(i, 2), nullptr, 16));
                    return bytes;
                }
            }
        }
        // An unknown number gives an empty record rather than a failure. Word then reads zeros
        // from it, but direct indexing has no such protection, so a caller must know that the
        // logical drive exists.
        return Bytes();
    }
    // The configuration record as the controller answers it.
    Bytes Sensed(int number)
    {
        // Unlike Record, this sends a command, which lands in the command log; take a log mark
        // with that in mind. The bytes are copied into a vector, so two answers can be held and
        // compared after their commands are gone.
        SenseLogicalDriveCommand<SenseLogicalDriveConfigurationTrait> sense(static_cast<std::uint16_t>(number));
        EXPECT_TRUE(sense.execute(*dynamic_cast<BMICDevice*>(Controller().get())));
        const unsigned char* bytes = reinterpret_cast<const unsigned char*>(sense.getBuffer().get());
        return bytes != nullptr ? Bytes(bytes, bytes + sense.getBuffer().byteSize) : Bytes();
    }
    // Reads a little-endian number of the given width, up to 8 bytes: 04 00 gives 4. Bytes past
    // the end count as 0, so a short record yields a wrong value that an expectation reports, not
    // a read out of bounds.
    static std::uint64_t Word(const Bytes& bytes, std::size_t at, std::size_t width = 2)
    {
        std::uint64_t value = 0;
        for (std::size_t i = 0; i < width && at + i < bytes.size(); ++i) value |= std::uint64_t(bytes[at + i]) << (8 * i);
        return value;
    }
};

// The plain case, with nothing held: by the time the state is read the transformation is done. Bay
// 4 is position 3, so the members become 0 to 3. One logical drive means one 0x54; an array with
// two would send one for each.
TEST_F(TransformTest, ExpandingARaid5ArraySpreadsItsLogicalDriveOverTheNewDrive)
{
    Machine([](json& c) { OneArray(c, 5, 3, json::array({Ld("5", 1000000)})); });
    Refresh();
    const DevicePtr array = Array();
    ASSERT_TRUE(array);
    ASSERT_EQ(Refusal(array, kExpand), "");
    const std::size_t before = LogSize();
    const Core::OperationReturn result =
        PerformOffered(array, kExpand, {{"ATTR_NAME_EXPAND_TYPE", kOriginal}, {"ATTR_NAME_UNIQUE_ID", Id(Bay(4))}});
    ASSERT_EQ(Status(result), kSuccess) << text(result.GetAttributeString("ATTR_NAME_SCSI_SENSE_KEY"));
    const std::vector<Bmic> writes = WritesSince(before);
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].command, 0x54);
    const json arrays = ControllerState()["arrays"];
    ASSERT_EQ(arrays.size(), 1u);
    EXPECT_EQ(arrays[0]["physicalDrives"], json::array({0, 1, 2, 3}));
    // The capture numbers the drives from 0, as the array's member list does, so the drive added
    // from bay 4 appears as 1:3.
    const std::string capture = CaptureOfMachine();
    EXPECT_NE(capture.find("Drive= 1:0, 1:1, 1:2, 1:3\n"), std::string::npos) << capture;
}

// With the transformation held, the controller stays between two layouts, and the test reads both:
// the new one from the stored record, the old one through command 0x55. Releasing the hold then
// lets it finish.
TEST_F(TransformTest, AHeldExpansionReportsItsOriginalAndRefusesASecondOne)
{
    Machine([](json& c) {
        OneArray(c, 6, 3, json::array({Ld("5", 1000000)}));
        c["transformation"] = json{{"hold", true}};
    });
    Refresh();
    const std::size_t before = LogSize();
    const Core::OperationReturn result =
        PerformOffered(Array(), kExpand, {{"ATTR_NAME_EXPAND_TYPE", kOriginal}, {"ATTR_NAME_UNIQUE_ID", Id(Bay(4))}});
    ASSERT_EQ(Status(result), kSuccess);
    // Only the sense and change of the one logical drive.
    std::vector<int> commands;
    for (const Bmic& b : BmicSince(before)) {
        // A write is marked by adding 0x100 to its command, so 0x154 is the write 0x54 and the
        // expected list shows direction and order at once: sense with 0x50, then change.
        if (b.command != 0x11) commands.push_back((b.write ? 0x100 : 0) | b.command);  // identify: the model's capability read
    }
    EXPECT_EQ(commands, (std::vector<int>{0x50, 0x154}));
    const Bytes record = Record(0);
    EXPECT_EQ(Word(record, 10), 4u);  // wAssignedDrives
    EXPECT_EQ(Word(record, 12), 3u);  // RAID 5
    EXPECT_EQ(Word(record, 14), 1u);
    // The drive map has one bit per drive, lowest first: 0x0F is drives 0 to 3. The next
    // expectation covers the other 15 bytes, so no further drive may have slipped into the map.
    EXPECT_EQ(record[98], 0x0F);
    EXPECT_EQ(std::count(record.begin() + 99, record.begin() + 114, 0), 15);
    EXPECT_EQ(Word(record, 46) | Word(record, 48), 0u) << "the legacy map";

    Refresh();
    EXPECT_EQ(Attr(Array(), "ATTR_NAME_IS_ARRAY_TRANSFORMING"), "ATTR_VALUE_IS_ARRAY_TRANSFORMING_TRUE");
    EXPECT_EQ(Refusal(Array(), kExpand), "ATTR_VALUE_UNAVAILABLE_REASON_ARRAY_IS_TRANSFORMING");
    SenseLogicalDriveCommand<SenseOriginalLogicalDriveConfigurationTrait> original(0);
    ASSERT_TRUE(original.execute(*dynamic_cast<BMICDevice*>(Array().get())));
    // The record read above already counts 4 drives at offset 10, while this answer still has 3 at
    // the same place. The difference between the two is what lets the program tell an array in
    // transformation.
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(original.getBuffer().get());
    EXPECT_EQ(bytes[10], 3) << "0x55 answers the configuration the change started from";
    const auto extents = Extents();
    // One original extent for each of the three drives the logical drive lay on. The added drive
    // has none, since nothing was there before.
    EXPECT_EQ(std::count_if(extents.begin(), extents.end(), [](const auto& e) { return e.original; }), 3);

    // From here the transformation may run to its end. Refresh has to follow, or the tree would
    // still report the held state.
    Hold(false);
    Refresh();
    EXPECT_NE(Attr(Array(), "ATTR_NAME_IS_ARRAY_TRANSFORMING"), "ATTR_VALUE_IS_ARRAY_TRANSFORMING_TRUE");
    const std::string capture = CaptureOfMachine();
    EXPECT_NE(capture.find("Drive= 1:0, 1:1, 1:2, 1:3\n"), std::string::npos) << capture;
}

TEST_F(TransformTest, ExpandRefusesADriveItDoesNotOfferAndTooManyDrives)
{
    // The limit of 4 drives per array leaves room for one more beside the three members, although
    // two are free. That separates the two refusals: bay 2 is not on offer at all, while bays 4
    // and 5 are each on offer but together make 5 drives.
    Machine([](json& c) {
        OneArray(c, 5, 3, json::array({Ld("5", 1000000)}), Facts{4096, false, 4, 0});
    });
    Refresh();
    const std::string before = Snapshot();
    const std::size_t log = LogSize();
    // A drive of the array itself is no drive to add.
    Core::OperationReturn result =
        PerformOffered(Array(), kExpand, {{"ATTR_NAME_EXPAND_TYPE", kOriginal}, {"ATTR_NAME_UNIQUE_ID", Id(Bay(2))}});
    EXPECT_EQ(Status(result), "ATTR_VALUE_STATUS_ARGUMENT_INVALID");
    EXPECT_EQ(text(result.GetAttributeString("ATTR_NAME_ARGUMENT_NAME")), "ATTR_NAME_UNIQUE_ID");
    result = PerformOffered(Array(), kExpand,
                            {{"ATTR_NAME_EXPAND_TYPE", kOriginal}, {"ATTR_NAME_UNIQUE_ID", Id(Bay(4))}, {"ATTR_NAME_UNIQUE_ID", Id(Bay(5))}});
    EXPECT_EQ(Status(result), kFailure);
    EXPECT_EQ(text(result.GetAttributeString("ATTR_NAME_OPERATION_FAILURE_REASON")),
              "ATTR_VALUE_OPERATION_FAILURE_REASON_EXCEEDED_MAXIMUM_PHYSICAL_DRIVES_PER_ARRAY");
    // The log mark and the snapshot were taken before the first attempt, so these two checks cover
    // both refusals: each has to be decided before a write is sent.
    EXPECT_TRUE(WritesSince(log).empty());
    EXPECT_EQ(Snapshot(), before);
}

TEST_F(TransformTest, ExpandIsUnavailableAtThePerArrayLimitAndWithoutLogicalDrives)
{
    // Two drives are free here, so the refusal can come just from the limit of 3, which the array
    // has already reached. The second machine is the reverse: no limit given, but its three drives
    // are all members and none is left to add.
    Machine([](json& c) { OneArray(c, 5, 3, json::array({Ld("5", 1000000)}), Facts{4096, false, 3, 0}); });
    Refresh();
    EXPECT_EQ(Refusal(Array(), kExpand), "ATTR_VALUE_UNAVAILABLE_REASON_ARRAY_HAS_REACHED_MAXIMUM_PHYSICAL_DRIVES");
    Machine([](json& c) { OneArray(c, 3, 3, json::array({Ld("5", 1000000)})); });
    Refresh();
    EXPECT_EQ(Refusal(Array(), kExpand), "ATTR_VALUE_UNAVAILABLE_REASON_DRIVES_FOR_TRANSFORMATION_NOT_AVAILABLE");
}

// Runs four combinations: with and without support for added groups, and with three or one free
// drive. Six drives in two groups are three per group, which fixes the steps: growing the groups
// takes 2 drives at a time, a further group takes 3.
TEST_F(TransformTest, ExpandCapabilityOfARaid50ArrayInTwoGroups)
{
    for (const bool mpg : {false, true}) {
        for (const int candidates : {3, 1}) {
            Machine([&](json& c) { OneArray(c, 6 + candidates, 6, json::array({Ld("5", 1000000)}), Facts{4096, mpg, 0, 0}); });
            Refresh();
            const DevicePtr ld = LogicalDrives().at(0);
            // The machine is built with RAID 5 and the level and group count are then published
            // over the attributes read from it. The capability is worked out from these
            // attributes, so a Refresh between here and GetCapability would undo the setup.
            Core::AttributePublisher::PublishAttribute(*ld, Core::AttributePair("ATTR_NAME_RAID", Core::AttributeValue("ATTR_VALUE_RAID_50")));
            Core::AttributePublisher::PublishAttribute(*ld, Core::AttributePair("ATTR_NAME_PARITY_GROUP_COUNT", Core::AttributeValue("2")));
            Common::shared_ptr<Core::DeviceOperation> operation = Array()->GetOperation(kExpand);
            ASSERT_TRUE(operation);
            Common::shared_ptr<Core::Capability> root = operation->GetCapability(Array());
            // One free drive cannot give both groups a drive, let alone form a third group, so the
            // root carries a reason and there are no offers to walk.
            if (candidates == 1) {
                EXPECT_EQ(text(root->GetAttributeString("ATTR_NAME_UNAVAILABLE_REASON")),
                          "ATTR_VALUE_UNAVAILABLE_REASON_NOT_ENOUGH_DRIVES_FOR_PARITY_GROUPS");
                continue;
            }
            ASSERT_NE(root->ChildrenBegin(), root->ChildrenEnd());
            std::vector<std::string> offered;
            Common::shared_ptr<Core::Capability> types = *root->ChildrenBegin();
            // The tree alternates between an attribute and its possible values: the root's first
            // child is the expand type, its children are the types on offer, and the first child
            // of each of those is the list of drives to add with its cardinality.
            for (auto t = types->ChildrenBegin(); t != types->ChildrenEnd(); ++t) {
                Common::shared_ptr<Core::Capability> ids = *(*t)->ChildrenBegin();
                offered.push_back(text((*t)->GetAttributeString("ATTR_NAME_EXPAND_TYPE")) + " " +
                                  text(ids->GetAttributeString("ATTR_NAME_CARDINALITY_MULTIPLE_MINIMUM")) + "/" +
                                  text(ids->GetAttributeString("ATTR_NAME_CARDINALITY_MULTIPLE_MAXIMUM")) + "/" +
                                  text(ids->GetAttributeString("ATTR_NAME_CARDINALITY_MULTIPLE_INCREMENT")));
            }
            // The numbers are minimum, maximum and increment. Of three free drives two can be used
            // to grow the groups, as a third would leave them unequal, hence 2/2/2; a new group
            // takes exactly three, hence 3/3/3.
            std::vector<std::string> expected{"ATTR_VALUE_EXPAND_TYPE_ORIGINAL 2/2/2"};
            if (mpg) expected.push_back("ATTR_VALUE_EXPAND_TYPE_ADD_PARITY_GROUPS 3/3/3");
            EXPECT_EQ(offered, expected) << mpg;
        }
    }
}

// Returns a reference into the model, so assigning to its fields edits the plan that Validate and
// Commit will see. The index is not checked and must lie below the number of logical drives; the
// reference ends with the model.
VirtualLogicalDrive& Entry(const Common::shared_ptr<VirtualArray>& model, int index)
{
    VirtualLogicalDriveList::iterator it = model->LogicalDrivesBegin();
    for (int i = 0; i < index; ++i) ++it;
    return *it;
}

// The numbers are positions from 0, not bays: behind an array of four drives the first free one is
// 4, which sits in bay 5.
PhysicalDriveMap Drives(const std::vector<int>& numbers)
{
    PhysicalDriveMap map;
    for (int n : numbers) map.SetBit(n);
    return map;
}

TEST_F(TransformTest, ThePlannerTable)
{
    // The size is rounded up to whole full stripes. With three data drives at 128 blocks a full
    // stripe is 384, so 1000 blocks need 3 of them, 3 * 128 = 384 per drive, while 768 are exactly
    // 2 and give 256. A stripe of 0 gives 0 rather than a division by zero.
    EXPECT_EQ(BlocksPerDriveForSize(1000, 128, 3), 384u);
    EXPECT_EQ(BlocksPerDriveForSize(768, 128, 3), 256u);
    EXPECT_EQ(BlocksPerDriveForSize(768, 0, 3), 0u);

    // One row: the level and drive count to start with, the positions added, whether RAID 6 is
    // supported, and what the plan must turn into. A stripe of 0 means that the stripe size has to
    // stay as it was.
    struct Level {
        const char* raid;
        int drives;
        std::vector<int> added;
        bool raid6;
        const char* becomes;
        std::uint16_t stripe;
    };
    // Mirrors need an even drive count, triple mirrors a multiple of three. 4 + 1 = 5 drives
    // therefore leave mirroring, for RAID 6 where supported and else RAID 5, while 4 + 2 = 6 stay
    // RAID 10. 2 + 1 = 3 become RAID 5 even with RAID 6 supported, as three drives are too few for
    // it.
    const Level levels[] = {
        {"10", 4, {4}, true, "ATTR_VALUE_RAID_6", 77},  {"10", 4, {4}, false, "ATTR_VALUE_RAID_5", 55},
        {"10", 4, {4, 5}, true, "ATTR_VALUE_RAID_10", 0}, {"1", 2, {2}, true, "ATTR_VALUE_RAID_5", 55},
        {"1", 2, {2, 3}, true, "ATTR_VALUE_RAID_10", 0},  {"1ADM", 3, {3, 4, 5}, true, "ATTR_VALUE_RAID_10ADM", 0},
    };
    for (const Level& l : levels) {
        Machine([&](json& c) { OneArray(c, 6, l.drives, json::array({Ld(l.raid, 100000)})); }, false);
        Refresh();
        Common::shared_ptr<VirtualArray> model = VirtualArray::GetOrCreate(Array());
        EXPECT_EQ(VirtualArray::GetOrCreate(Array()).get(), model.get()) << "one model per array until discarded";
        model->raid6Supported = l.raid6;
        model->raid5Supported = true;
        // 77 and 55 are markers, chosen apart so that the result shows which level's default
        // stripe the plan took over.
        model->raid6DefaultStripeSize = 77;
        model->raid5DefaultStripeSize = 55;
        // Has to be read before AddDataDrives, which may replace it.
        const std::uint16_t before = Entry(model, 0).stripeSize;
        model->AddDataDrives(Drives(l.added), false, model->alignmentSize);
        EXPECT_EQ(text(Entry(model, 0).raidLevel), l.becomes) << l.raid << " +" << l.added.size();
        EXPECT_EQ(Entry(model, 0).stripeSize, l.stripe != 0 ? l.stripe : before);
        // Validation is asked for just the rows that keep the machine's own stripe size; the
        // others carry a marker.
        if (l.stripe == 0) {
            EXPECT_TRUE(model->Validate(false)) << l.raid << " +" << l.added.size();
        }
        VirtualArray::Discard(model);
        // The local pointer still owns the discarded model, so its address cannot be reused and a
        // different address proves that a new model was made. The comparison itself creates that
        // model, which is why the next line discards it too.
        EXPECT_NE(VirtualArray::GetOrCreate(Array()).get(), model.get());
        VirtualArray::Discard(VirtualArray::GetOrCreate(Array()));
    }

    // Mirrors left on their fewest drives are named for them again, and
    // every plan the edits leave is one the commit accepts.
    const struct {
        const char* raid;
        int drives;
        std::vector<int> removed;
        const char* becomes;
    } shrunk[] = {{"10", 4, {2, 3}, "ATTR_VALUE_RAID_1"}, {"10ADM", 6, {3, 4, 5}, "ATTR_VALUE_RAID_1ADM"}};
    for (const auto& l : shrunk) {
        Machine([&](json& c) { OneArray(c, 6, l.drives, json::array({Ld(l.raid, 100000)})); }, false);
        Refresh();
        Common::shared_ptr<VirtualArray> model = VirtualArray::GetOrCreate(Array());
        // Taking two of four drives leaves a plain pair, RAID 1; taking three of six leaves one
        // triple, RAID 1ADM. The name has to follow the drive count, or Validate would meet a
        // level that does not fit its drives.
        model->RemoveDataDrives(Drives(l.removed), false, model->alignmentSize);
        EXPECT_EQ(text(Entry(model, 0).raidLevel), l.becomes) << l.raid;
        EXPECT_TRUE(model->Validate(false)) << l.raid;
        VirtualArray::Discard(model);
    }

    // RAID 50 over 6 drives in 2 groups: 3 more drives add a group, 2 do not.
    Machine([&](json& c) { OneArray(c, 9, 6, json::array({Ld("5", 100000)})); }, false);
    Refresh();
    for (const auto& [added, groups] : {std::pair<std::vector<int>, int>{{6, 7, 8}, 3}, {{6, 7}, 2}}) {
        Common::shared_ptr<VirtualArray> model = VirtualArray::GetOrCreate(Array());
        Entry(model, 0).raidLevel = "ATTR_VALUE_RAID_50";
        Entry(model, 0).parityGroupCount = 2;
        // The second argument permits adding parity groups. Nine drives make three groups of
        // three; with eight the count stays at two and the groups grow to four drives.
        model->AddDataDrives(Drives(added), true, model->alignmentSize);
        EXPECT_EQ(Entry(model, 0).parityGroupCount, groups);
        VirtualArray::Discard(model);
    }

    // Sizes below 65535 cylinders are whole cylinders.
    Common::shared_ptr<VirtualArray> model = VirtualArray::GetOrCreate(Array());
    // With 255 heads a cylinder is then 255 * 32 = 8160 blocks. 1000000 blocks hold 122 whole
    // cylinders, so 122 * 8160 = 995520 is kept and the rest dropped. 534765600 is exactly 65535
    // cylinders and comes back unchanged.
    Entry(model, 0).sectors = 32;
    model->ResizeLogicalDrive(Entry(model, 0).driveNumber, 1000000);
    EXPECT_EQ(Entry(model, 0).usableBlocks, 995520u);
    model->ResizeLogicalDrive(Entry(model, 0).driveNumber, 534765600);
    EXPECT_EQ(Entry(model, 0).usableBlocks, 534765600u);
    VirtualArray::Discard(model);
}

TEST_F(TransformTest, RemovingGapsMovesALogicalDriveOnlyOverAWholeFreeUnit)
{
    Machine([&](json& c) { OneArray(c, 3, 3, json::array({Ld("5", 4000, 0), Ld("5", 4000, 8192)})); }, false);
    Refresh();
    // The unit is 1048576 bytes, or 2048 blocks. The first logical drive ends at block 4000, so
    // the next unit starts at 4096. From 8192 there are 4096 free blocks before the second one and
    // it moves down to 4096; from 5000 there are just 904, less than a unit, and it stays.
    for (const auto& [at, after] : {std::pair<std::uint64_t, std::uint64_t>{8192, 4096}, {5000, 5000}}) {
        Common::shared_ptr<VirtualArray> model = VirtualArray::GetOrCreate(Array());
        model->alignmentSize = 1048576;
        Entry(model, 0).currentAlignmentSize = 1048576;
        Entry(model, 1).currentAlignmentSize = 1048576;
        // Both offsets are set, so that the plan starts out with the logical drive already lying
        // there and no move pending. Changing dataOffset alone would describe a move, and
        // RemoveGaps would start from a different situation.
        Entry(model, 1).currentDataOffset = Entry(model, 1).dataOffset = at;
        model->RemoveGaps();
        EXPECT_EQ(Entry(model, 0).dataOffset, 0u);
        EXPECT_EQ(Entry(model, 1).dataOffset, after) << at;
        VirtualArray::Discard(model);
    }
}

TEST_F(TransformTest, PlansWhoseSizesDivideByNothingAreInvalid)
{
    Machine([&](json& c) { OneArray(c, 4, 4, json::array({Ld("5", 100000)})); }, false);
    Refresh();
    // Each entry spoils one value that later arithmetic divides by or depends on. Over the four
    // drives, 0 groups would be a division by zero and 5 groups would leave less than one drive
    // per group.
    const std::vector<std::function<void(VirtualLogicalDrive&)>> faults = {
        [](VirtualLogicalDrive& e) { e.stripeSize = 0; },
        [](VirtualLogicalDrive& e) { e.raidLevel = "ATTR_VALUE_RAID_1E"; },
        [](VirtualLogicalDrive& e) { e.raidLevel = "ATTR_VALUE_RAID_1"; },  // 4 drives
        [](VirtualLogicalDrive& e) { e.raidLevel = "ATTR_VALUE_RAID_50"; e.parityGroupCount = 0; },
        [](VirtualLogicalDrive& e) { e.raidLevel = "ATTR_VALUE_RAID_50"; e.parityGroupCount = 5; },
        [](VirtualLogicalDrive& e) { e.sectors = 0; },
        [](VirtualLogicalDrive& e) { e.usableBlocks = 0; },
        [](VirtualLogicalDrive& e) { e.blocksPerDrive = 0; },
    };
    const std::size_t log = LogSize();
    for (std::size_t i = 0; i < faults.size(); ++i) {
        Common::shared_ptr<VirtualArray> model = VirtualArray::GetOrCreate(Array());
        // The untouched plan has to be valid first; otherwise the expectation after the fault
        // would pass for another reason. A new model in each round keeps one fault from reaching
        // the next.
        EXPECT_TRUE(model->Validate(false)) << i;
        faults[i](Entry(model, 0));
        EXPECT_FALSE(model->Validate(false)) << i;
        // Commit is called without regard to Validate's answer, to show that it checks the plan
        // itself. The log is compared once after the loop, so none of the eight faults may have
        // caused a write.
        const Core::OperationReturn result = VirtualArray::Commit(model, false);
        EXPECT_EQ(Status(result), kFailure) << i;
        VirtualArray::Discard(model);
    }
    EXPECT_TRUE(WritesSince(log).empty());
}

// Two logical drives lie back to back on each drive, blocks 0 to 99999 and from 100000 on, so a
// change of one at once touches the other's place. The hold keeps sent changes unfinished, which
// makes their order and queue visible.
class WriteOrderTest : public TransformTest {
protected:
    void SetUp() override
    {
        TransformTest::SetUp();
        Machine([&](json& c) {
            OneArray(c, 3, 3, json::array({Ld("5", 100000, 0), Ld("5", 100000, 100000)}));
            c["transformation"] = json{{"hold", true}};
        });
        Refresh();
    }

    // Gives the logical drive numbers in the order their changes would be sent. It only asks the
    // model and sends nothing. If no order is found the expectation fails but the run goes on,
    // with whatever the list then holds.
    std::vector<int> Order(const Common::shared_ptr<VirtualArray>& model)
    {
        VirtualLogicalDriveList order;
        EXPECT_TRUE(model->GetChangesInWriteOrder(order));
        std::vector<int> numbers;
        for (VirtualLogicalDriveList::iterator it = order.begin(); it != order.end(); ++it) numbers.push_back(it->driveNumber);
        return numbers;
    }
};

TEST_F(WriteOrderTest, ALogicalDriveGoesOnlyWhereNoOtherStillIs)
{
    Common::shared_ptr<VirtualArray> model = VirtualArray::GetOrCreate(Array());
    const std::uint16_t first = Entry(model, 0).driveNumber;
    const std::uint16_t second = Entry(model, 1).driveNumber;
    Entry(model, 0).blocksPerDrive += 1;  // one block more: the second must move on first
    Entry(model, 1).dataOffset += 1;
    EXPECT_EQ(Order(model), (std::vector<int>{second, first}));
    VirtualArray::Discard(model);

    model = VirtualArray::GetOrCreate(Array());
    // The reverse case: the second is to start at block 50000, which the first still occupies
    // until it has shrunk, so here the first has to go before it.
    Entry(model, 0).blocksPerDrive = 50000;
    Entry(model, 1).dataOffset = 50000;
    EXPECT_EQ(Order(model), (std::vector<int>{first, second}));
    VirtualArray::Discard(model);
}

TEST_F(WriteOrderTest, TheControllerRefusesAWrongOrderAndQueuesTheRightOneBehindTheFirst)
{
    Common::shared_ptr<VirtualArray> model = VirtualArray::GetOrCreate(Array());
    // Doubling the size takes the first to about 200000 blocks per drive, across the place of the
    // second. The resize moves the second along in the plan, which the next line makes sure of,
    // since without that move the order would not matter.
    model->ResizeLogicalDrive(Entry(model, 0).driveNumber, Entry(model, 0).usableBlocks * 2);
    ASSERT_GT(Entry(model, 1).dataOffset, 100000u);
    const std::string before = Snapshot();
    // The first sent straight away would overwrite the second.
    BMICDevice& face = *dynamic_cast<BMICDevice*>(Array().get());
    SenseLogicalDriveCommand<SenseLogicalDriveConfigurationTrait> sense(Entry(model, 0).driveNumber);
    ASSERT_TRUE(sense.execute(face));
    // FillConfiguration writes the plan into a record just read from the controller, so fields the
    // plan does not know keep the controller's values. The record is therefore sensed first and
    // not built from nothing.
    LogicalDriveConfigPointer record = sense.getBuffer();
    ASSERT_TRUE(Entry(model, 0).FillConfiguration(*Controller(), face, record, model->spareDrives));
    SetLogicalDriveCommand<ChangeLogicalDriveConfigurationTrait> wrong(Entry(model, 0).driveNumber, record);
    // The second still lies where the first would grow to, so the controller has to refuse this,
    // and the snapshot shows that the refusal changed neither extents nor records.
    EXPECT_FALSE(wrong.execute(face));
    EXPECT_EQ(Snapshot(), before);

    const std::size_t log = LogSize();
    ASSERT_EQ(Status(VirtualArray::Commit(model, false)), kSuccess);
    VirtualArray::Discard(model);
    const std::vector<Bmic> writes = WritesSince(log);
    ASSERT_EQ(writes.size(), 2u);
    // The same plan sent by Commit: the second logical drive moves away first, then the first
    // grows into the place it left.
    EXPECT_EQ(writes[0].unit, 1);
    EXPECT_EQ(writes[1].unit, 0);
    const json arrays = ControllerState()["arrays"];
    // The default given to value is the answer that fails the check, here true and in the next
    // line false, so a missing key cannot pass for the right state.
    EXPECT_FALSE(arrays[0]["logicalDrives"][1]["transformation"].value("queued", true)) << "the second runs";
    EXPECT_TRUE(arrays[0]["logicalDrives"][0]["transformation"].value("queued", false)) << "the first waits";
    Refresh();
    std::vector<std::string> statuses;
    for (const DevicePtr& ld : LogicalDrives()) statuses.push_back(Attr(ld, "ATTR_NAME_STATUS"));
    EXPECT_EQ(statuses, (std::vector<std::string>{"ATTR_VALUE_STATUS_QUEUED_FOR_EXPANSION", "ATTR_VALUE_STATUS_EXPANDING"}));
}

TEST_F(TransformTest, TheRecordCarriesThePlan)
{
    Machine([&](json& c) { OneArray(c, 8, 8, json::array({Ld("6", 100000, 2048)})); }, false);
    Refresh();
    Common::shared_ptr<VirtualArray> model = VirtualArray::GetOrCreate(Array());
    VirtualLogicalDrive& e = Entry(model, 0);
    BMICDevice& face = *dynamic_cast<BMICDevice*>(Array().get());
    SenseLogicalDriveCommand<SenseLogicalDriveConfigurationTrait> sense(e.driveNumber);
    ASSERT_TRUE(sense.execute(face));
    LogicalDriveConfigPointer record = sense.getBuffer();
    unsigned char* bytes = reinterpret_cast<unsigned char*>(record.get());
    // A marker in the order list. FillConfiguration is run twice below: with the group count
    // unchanged the marker must survive, with a new count the list no longer fits the groups and
    // has to be cleared.
    bytes[254] = 0x34;
    e.raidLevel = "ATTR_VALUE_RAID_60";
    e.currentParityGroupCount = 2;
    e.parityGroupCount = 2;
    e.currentRaidLevel = "ATTR_VALUE_RAID_60";
    // Planned and current alignment differ on purpose. The record holds the planned one as a power
    // of two in blocks: 1048576 / 512 = 2048, which is 2 to the 11th, the 11 expected at byte 88.
    e.alignmentSize = 1048576;
    e.currentAlignmentSize = 512;
    // One more than 32 bits can hold, so the size is right just when the 8-byte field is filled
    // beyond its lower half.
    e.usableBlocks = 1ull << 32;
    e.sectors = 63;
    ASSERT_TRUE(e.FillConfiguration(*Controller(), face, record, model->spareDrives));
    EXPECT_EQ(bytes[254], 0x34) << "the same groups keep the order list";
    e.parityGroupCount = 3;
    ASSERT_TRUE(e.FillConfiguration(*Controller(), face, record, model->spareDrives));
    EXPECT_EQ(bytes[6], 7);
    EXPECT_EQ(bytes[12], 5);
    EXPECT_EQ(bytes[29], 3);
    EXPECT_EQ(bytes[254] | bytes[255], 0);
    EXPECT_EQ(bytes[88], 11);
    EXPECT_EQ(Word(Bytes(bytes, bytes + 512), 16, 8), 4294967296u);
    // At 63 sectors and 255 heads a cylinder has 16065 blocks, so 2^32 blocks are 267349
    // cylinders. A 16-bit word cannot hold that, and the record has to show the limit 0xFFFF
    // instead of the low bits of the number.
    EXPECT_EQ(Word(Bytes(bytes, bytes + 512), 30), 0xFFFFu);
    EXPECT_EQ(Word(Bytes(bytes, bytes + 512), 42), 0xFFFFu);
    e.sectors = 0;
    EXPECT_FALSE(e.FillConfiguration(*Controller(), face, record, model->spareDrives)) << "no track, no size";
    VirtualArray::Discard(model);
}

TEST_F(TransformTest, HealingAndBypassAndAPlanThatDoesNotFit)
{
    Machine([&](json& c) { OneArray(c, 3, 3, json::array({Ld("5", 100000)})); });
    Refresh();
    // Lists the commands since a mark with writes raised by 0x100, leaving out identify, which the
    // capability model reads on its own account.
    const auto commands = [&](std::size_t from) {
        std::vector<int> list;
        for (const Bmic& b : BmicSince(from)) {
            if (b.command != 0x11) list.push_back((b.write ? 0x100 : 0) | b.command);
        }
        return list;
    };
    // Too large for the drives: nothing is sent, and the failure names no reason.
    Common::shared_ptr<VirtualArray> model = VirtualArray::GetOrCreate(Array());
    // One block more than the drive has left after its reserved area, the smallest plan that does
    // not fit.
    Entry(model, 0).blocksPerDrive = model->totalBlocksPerDrive - model->risBlocksPerDrive + 1;
    std::size_t log = LogSize();
    Core::OperationReturn result = VirtualArray::Commit(model, false);
    EXPECT_EQ(Status(result), kFailure);
    EXPECT_FALSE(result.HasAttribute("ATTR_NAME_OPERATION_FAILURE_REASON"));
    EXPECT_TRUE(commands(log).empty());
    // Healing does not ask for the fit: the record goes out (and the controller judges it).
    VirtualArray::Commit(model, true);
    // 0x12 asks for the logical drive's status before healing, and the answer selects the write:
    // 0x54 here, as the logical drive is in order, 0x51 when it has failed.
    EXPECT_EQ(commands(log), (std::vector<int>{0x50, 0x12, 0x154}));
    VirtualArray::Discard(model);

    // A logical drive newly on I/O bypass leaves the controller cache first.
    model = VirtualArray::GetOrCreate(Array());
    Entry(model, 0).ioBypass = true;
    log = LogSize();
    EXPECT_EQ(Status(VirtualArray::Commit(model, false)), kSuccess);
    // The cache settings are read with 0xC1 and written back with 0xC0 before the change itself.
    // The order matters: once on bypass, the logical drive must no longer be in the cache.
    EXPECT_EQ(commands(log), (std::vector<int>{0x50, 0xC1, 0x1C0, 0x154}));
    VirtualArray::Discard(model);

    // A failed logical drive is healed with a set configuration.
    Machine([&](json& c) {
        OneArray(c, 3, 3, json::array({Ld("5", 100000)}));
        // Patches the first byte of the status answer for logical drive 0, which makes it a failed
        // one. It stands after OneArray so that it adds to the answers set there.
        c["answers"]["0x12/0"] = json::array({json{{"offset", 0}, {"hex", "01"}}});
    });
    Refresh();
    model = VirtualArray::GetOrCreate(Array());
    // One cylinder of 8160 blocks less. RAID 5 over three drives has two data drives, so that is
    // 4080 blocks less on each drive; both values have to change together to stay in step.
    Entry(model, 0).usableBlocks -= 8160;
    Entry(model, 0).blocksPerDrive -= 4080;
    log = LogSize();
    VirtualArray::Commit(model, true);
    EXPECT_EQ(commands(log), (std::vector<int>{0x50, 0x12, 0x151}));
    VirtualArray::Discard(model);
}

TEST_F(TransformTest, AnInjectedChangeFailureLeavesTheControllerAsItWas)
{
    Machine([](json& c) {
        OneArray(c, 5, 3, json::array({Ld("5", 100000), Ld("5", 100000)}));
        // The key names command and logical drive: the change is refused for logical drive 1 and
        // still carried out for 0. This stops the expansion halfway, after the first of its two
        // writes.
        c["refusedCommands"] = json{{"0x54:1", "052400"}};
    });
    Refresh();
    const Bytes first = Sensed(0);
    const Bytes second = Sensed(1);
    const Core::OperationReturn result =
        PerformOffered(Array(), kExpand, {{"ATTR_NAME_EXPAND_TYPE", kOriginal}, {"ATTR_NAME_UNIQUE_ID", Id(Bay(4))}});
    EXPECT_NE(Status(result), kSuccess);
    // The first logical drive was written before the refused one; the second is as it was.
    EXPECT_NE(Sensed(0), first);
    EXPECT_EQ(Sensed(1), second);
    EXPECT_EQ(ControllerState()["arrays"][0]["logicalDrives"].size(), 2u);
}

TEST_F(TransformTest, MigratingTheStripeNeedsTheCacheForBothFullStripes)
{
    // 4 drives of RAID 5: 3 data drives, stripe 512 now, 256 asked: lcm(1536, 768) = 1536.
    for (const std::uint32_t cache : {1534u, 1536u}) {
        Machine([&](json& c) { OneArray(c, 4, 4, json::array({Ld("5", 100000)}), Facts{cache, false, 0, 0}); });
        Refresh();
        const DevicePtr ld = LogicalDrives().at(0);
        Common::shared_ptr<Core::DeviceOperation> operation = ld->GetOperation(kMigrate);
        ASSERT_TRUE(operation) << Refusal(ld, kMigrate);
        Common::shared_ptr<Core::Capability> root = operation->GetCapability(ld);
        // The search goes down two levels: first the RAID level among the values of the root's
        // first child, then the stripe size among the values below that level. The level has to be
        // found before its children can be asked.
        Core::CapabilityFinder raid(*root->ChildrenBegin());
        raid.AddAttribute(Core::AttributePair("ATTR_NAME_RAID", Core::AttributeValue("ATTR_VALUE_RAID_5")));
        Common::shared_ptr<Core::Capability> level = raid.Find();
        ASSERT_TRUE(level);
        Core::CapabilityFinder stripe(*level->ChildrenBegin());
        stripe.AddAttribute(Core::AttributePair("ATTR_NAME_STRIPE_SIZE", Core::AttributeValue("256")));
        EXPECT_EQ(static_cast<bool>(stripe.Find()), cache == 1536) << cache;
        const std::size_t log = LogSize();
        // Also tried where the stripe was not on offer, to show that performing the migration
        // checks the cache itself and sends nothing, rather than relying on the caller to pick
        // from the offer.
        const Core::OperationReturn result =
            PerformOffered(ld, kMigrate, {{"ATTR_NAME_RAID", "ATTR_VALUE_RAID_5"}, {"ATTR_NAME_STRIPE_SIZE", "256"}});
        if (cache == 1536) {
            ASSERT_EQ(Status(result), kSuccess);
            EXPECT_EQ(Word(Record(0), 50), 256u);
        } else {
            EXPECT_EQ(Status(result), kFailure);
            EXPECT_TRUE(WritesSince(log).empty());
        }
    }
}

// The record keeps the group count in one byte. 258 is 0x102, whose low byte is 2, so a count cut
// to a byte would look like a reasonable one; it has to be refused before it gets there, with the
// argument named.
TEST_F(TransformTest, AParityGroupCountBeyondAByteIsRefused)
{
    Machine([&](json& c) { OneArray(c, 4, 4, json::array({Ld("5", 100000)})); });
    Refresh();
    const DevicePtr ld = LogicalDrives().at(0);
    const std::size_t log = LogSize();
    const Core::OperationReturn result = PerformOffered(
        ld, kMigrate, {{"ATTR_NAME_RAID", "ATTR_VALUE_RAID_5"}, {"ATTR_NAME_STRIPE_SIZE", "512"}, {"ATTR_NAME_PARITY_GROUP_COUNT", "258"}});
    EXPECT_EQ(Status(result), "ATTR_VALUE_STATUS_ARGUMENT_INVALID");
    EXPECT_EQ(text(result.GetAttributeString("ATTR_NAME_ARGUMENT_NAME")), "ATTR_NAME_PARITY_GROUP_COUNT");
    EXPECT_TRUE(WritesSince(log).empty());
}

TEST_F(TransformTest, TheAcceleratorMapOfSomeLogicalDrives)
{
    // The map has one bit per possible logical drive in whole bytes: 32 fit into 4 bytes, 33 need
    // 5. This is where the program changes from the short map to the extended one.
    for (const int limit : {32, 33}) {
        Machine([&](json& c) {
            OneArray(c, 3, 3, json::array({Ld("5", 100000)}));
            c["maxLogicalDrives"] = limit;
            c["sas"] = true;  // the generation that has more than 32
        });
        Refresh();
        Common::list<std::uint16_t> numbers;
        numbers.push_back(0);
        EXPECT_EQ(Status(SetArrayAcceleratorForLogicalDrives(Controller(), false, numbers)), kSuccess);
        const json cache = ControllerState()["cache"];
        // Logical drive 0 is the sole one, so turning it off leaves none using the cache and the
        // controller's general flag goes off as well. The bits of logical drives that do not exist
        // are set too, which makes the whole map FF.
        EXPECT_TRUE(cache.value("disableFlag", false)) << limit;
        EXPECT_EQ(cache.value("disabledMap", ""), limit == 32 ? "FFFFFFFF" : "FFFFFFFFFF") << limit;
    }
}

// The offer of a capability class, one line per instance: its value, "*"
// when it is the default, and the offers of the classes below it.
std::string Offer(const Common::shared_ptr<Core::Capability>& node)
{
    std::string text;
    for (auto c = node->ChildrenBegin(); c != node->ChildrenEnd(); ++c) {
        // Qualified because the local string named text hides the function of that name.
        // Attributes other than level and group count, such as stripe sizes, are skipped together
        // with what lies below them.
        const std::string name = OperationsTest::text((*c)->GetAttributeString("ATTR_NAME_ATTRIBUTE_NAME"));
        if (name != "ATTR_NAME_RAID" && name != "ATTR_NAME_PARITY_GROUP_COUNT") continue;
        for (auto i = (*c)->ChildrenBegin(); i != (*c)->ChildrenEnd(); ++i) {
            std::string value = OperationsTest::text((*i)->GetAttributeString(name.c_str()));
            const std::string prefix = "ATTR_VALUE_RAID_";
            if (value.compare(0, prefix.size(), prefix) == 0) value = value.substr(prefix.size());
            text += " " + value + ((*i)->HasAttribute("ATTR_NAME_DEFAULT_VALUE") ? "*" : "");
            const std::string below = Offer(*i);
            // The text from below starts with a space, which substr drops: RAID 50 with group
            // counts 2, 3 and 4, the first being the default, reads 50 (2* 3 4).
            if (!below.empty()) text += " (" + below.substr(1) + ")";
        }
    }
    return text;
}

// The group counts follow from the fewest drives per group, 3 for RAID 50 and 4 for RAID 60.
// Twelve drives give up to 4 groups of the first and 3 of the second; six give two groups of the
// first and are too few for the other, which needs 8.
TEST_F(TransformTest, TheLevelsAndGroupsAMigrationOffers)
{
    struct Case {
        int drives;
        const char* expected;
    } const cases[] = {
        // This controller offers neither RAID 6 nor the triple mirrors.
        {12, " 0 5 50 (2* 3 4) 60* (2* 3)"},
        {6, " 0 5 50* (2*)"},
        {3, " 0 5*"},
        {2, " 0 1*"},
    };
    for (const Case& c : cases) {
        // Enough free space for any level: a small logical drive.
        Machine([&](json& controller) {
            // The large cache and the small logical drive keep cache and space from removing
            // levels, so the result depends on the drive count and the controller's features.
            OneArray(controller, c.drives, c.drives, json::array({Ld("0", 2048)}), Facts{1u << 20, true, 0, 0});
            controller["features"]["raid6"] = false;
        });
        Refresh();
        const DevicePtr ld = LogicalDrives().at(0);
        Common::shared_ptr<Core::DeviceOperation> operation = ld->GetOperation(kMigrate);
        ASSERT_TRUE(operation) << Refusal(ld, kMigrate);
        std::string offer = Offer(operation->GetCapability(ld));
        // RAID 10 and 10ADM come with the even and triple counts; this table is about the rest.
        for (const char* other : {" 10 ", " 10ADM "}) {
            // Erases the name with its leading space but leaves the trailing one, which is the
            // leading space of the next entry: removing 10 from 0 10 5* leaves 0 5*. The loop
            // repeats the search because the name can appear more than once.
            for (std::size_t at; (at = offer.find(other)) != std::string::npos;) offer.erase(at, std::string(other).size() - 1);
        }
        EXPECT_EQ(offer, c.expected) << c.drives << " drives";
        EXPECT_EQ(offer.find("1E"), std::string::npos);
    }
}

TEST_F(TransformTest, ExpandIsUnknownForAnArrayWithoutLogicalDrives)
{
    // An array stays in the tree without logical drives only from its
    // creation in this run until its first logical drive.
    Machine([](json& c) { OneArray(c, 5, 3, json::array({Ld("5", 100000)})); }, false);
    Refresh();
    ASSERT_EQ(Status(PerformOffered(Controller(), "OPERATION_WRITE_CREATE_ARRAY", {{"ATTR_NAME_UNIQUE_ID", Id(Bay(4))}})), kSuccess);
    const DevicePtr created = Array(1);
    ASSERT_TRUE(created);
    // Of the data kind, as a read array is: the logical drives decide.
    Core::AttributePublisher::PublishAttribute(*created, Core::AttributePair("ATTR_NAME_ARRAY_TYPE", Core::AttributeValue("ATTR_VALUE_ARRAY_TYPE_DATA")));
    // The filter is applied directly to the new array, because an operation that is unavailable is
    // not handed out by the tree. This shows the reason the filter itself gives when there is no
    // logical drive to judge by.
    Operations::WriteExpandArray expand;
    const Core::FilterReturn answer = WriteExpandArrayFilter(&expand).Apply(created);
    EXPECT_FALSE(answer.IsAvailable());
    EXPECT_EQ(text(answer.GetAttributeString("ATTR_NAME_UNAVAILABLE_REASON")), "ATTR_VALUE_UNAVAILABLE_REASON_UNKNOWN");
}

TEST_F(TransformTest, ExpandStaysWithinTheSafeFullStripe)
{
    // RAID 5 at a 512-block stripe and a safe full stripe of 1 MiB (2048 blocks):
    // four drives fit, five do not.
    Machine([](json& c) { OneArray(c, 5, 3, json::array({Ld("5", 100000)}), Facts{4096, false, 0, 1}); });
    Refresh();
    Common::shared_ptr<Core::DeviceOperation> operation = Array()->GetOperation(kExpand);
    ASSERT_TRUE(operation) << Refusal(Array(), kExpand);
    Common::shared_ptr<Core::Capability> root = operation->GetCapability(Array());
    ASSERT_NE(root->ChildrenBegin(), root->ChildrenEnd());
    // From the root down: the expand type, its first value, and below that the drives to add. Each
    // step takes the first child, which the check above has shown to exist at the root.
    Common::shared_ptr<Core::Capability> original = *(*root->ChildrenBegin())->ChildrenBegin();
    Common::shared_ptr<Core::Capability> ids = *original->ChildrenBegin();
    EXPECT_EQ(text(ids->GetAttributeString("ATTR_NAME_CARDINALITY_MULTIPLE_MAXIMUM")), "1") << "two candidates, one fits";

    // Now four drives are members and a fifth is free, so neither missing drives nor a drive limit
    // can be the cause: the full stripe alone rules the expansion out, and the reason has to say
    // so.
    Machine([](json& c) { OneArray(c, 5, 4, json::array({Ld("5", 100000)}), Facts{4096, false, 0, 1}); });
    Refresh();
    EXPECT_EQ(Refusal(Array(), kExpand), "ATTR_VALUE_UNAVAILABLE_REASON_MAX_PHYSICAL_DRIVE_AND_STRIPE_SIZE_REACHED");
}

TEST_F(TransformTest, TheExtendedAcceleratorMapLeavesTheLegacyMapZero)
{
    Machine([&](json& c) {
        OneArray(c, 3, 3, json::array({Ld("5", 100000)}));
        c["maxLogicalDrives"] = 33;
        c["sas"] = true;
        c["answers"]["0xC1"] = json::array({DWordPatch(0, 0xFFFFFFFFu)});  // a stale legacy map
    });
    Refresh();
    const std::size_t log = LogSize();
    Common::list<std::uint16_t> numbers;
    numbers.push_back(0);
    ASSERT_EQ(Status(SetArrayAcceleratorForLogicalDrives(Controller(), true, numbers)), kSuccess);
    const json entries = ReadMachine()["commandLog"];
    std::string data;
    for (std::size_t i = log; i < entries.size(); ++i) {
        const std::string input = entries[i].value("input", "");
        // The log keeps the input as hex, two characters per byte. Byte 40 is the opcode, 27 for a
        // BMIC write, byte 46 the command c0, and the data starts at byte 148. The length test
        // makes sure that the four bytes of the first map are there before they are cut out.
        if (input.size() > 2 * 152 && input.substr(2 * 40, 2) == "27" && input.substr(2 * 46, 2) == "c0") data = input.substr(2 * 148);
    }
    ASSERT_FALSE(data.empty()) << "no 0xC0";
    EXPECT_EQ(data.substr(0, 8), "00000000") << "dwCacheDisabledMap";
    const json cache = ControllerState()["cache"];
    EXPECT_FALSE(cache.value("disableFlag", true));
    // With 33 possible logical drives the extended map has 5 bytes. Turning the cache on for
    // logical drive 0 clears its bit, the lowest of the first byte, so FF becomes FE while the
    // others stay set.
    EXPECT_EQ(cache.value("disabledMap", ""), "FEFFFFFFFF");
}

TEST_F(TransformTest, TransformationsRunAtTheSetRateOneAfterTheOther)
{
    // Two logical drives of 200,000 blocks at 1,000 blocks a second: 200 s each.
    Machine([](json& c) {
        OneArray(c, 4, 3, json::array({Ld("5", 100000), Ld("5", 100000)}));
        // Set after OneArray as a rate instead of a hold, so progress depends on the emulated
        // clock alone and the test can place itself in time with Win32Clock::advance.
        c["transformation"] = json{{"rate", 1000}};
    }, false);
    Refresh();
    const Core::OperationReturn result =
        PerformOffered(Array(), kExpand, {{"ATTR_NAME_EXPAND_TYPE", kOriginal}, {"ATTR_NAME_UNIQUE_ID", Id(Bay(4))}});
    ASSERT_EQ(Status(result), kSuccess);
    // Both helpers fetch the logical drive anew on each call, since a Refresh in between may have
    // replaced the devices. This one builds the text shown when an expectation fails.
    const auto state = [&](int index) {
        const DevicePtr ld = LogicalDrives().at(index);
        return Attr(ld, "ATTR_NAME_STATUS") + " " + Attr(ld, "ATTR_NAME_BLOCKS_LEFT_TO_EXPAND");
    };
    const auto left = [&](int index) { return std::stoull(Attr(LogicalDrives().at(index), "ATTR_NAME_BLOCKS_LEFT_TO_EXPAND")); };
    Refresh();
    EXPECT_EQ(Attr(LogicalDrives().at(0), "ATTR_NAME_STATUS"), "ATTR_VALUE_STATUS_EXPANDING") << state(0);
    EXPECT_EQ(Attr(LogicalDrives().at(1), "ATTR_NAME_STATUS"), "ATTR_VALUE_STATUS_QUEUED_FOR_EXPANSION") << state(1);
    // The expansion itself took some of the clock's seconds.
    const std::uint64_t first = left(0);
    EXPECT_LE(first, 200000u);
    EXPECT_GT(first, 150000u);

    Win32Clock::advance(100 * 1000);
    Refresh();
    EXPECT_EQ(Attr(LogicalDrives().at(0), "ATTR_NAME_STATUS"), "ATTR_VALUE_STATUS_EXPANDING");
    EXPECT_NEAR(static_cast<double>(left(0)), first - 100000.0, 1000.0);
    EXPECT_EQ(Attr(LogicalDrives().at(1), "ATTR_NAME_STATUS"), "ATTR_VALUE_STATUS_QUEUED_FOR_EXPANSION");

    // The first ended some 50 s ago; the second began then, not at this request.
    Win32Clock::advance(150 * 1000);
    Refresh();
    EXPECT_NE(Attr(LogicalDrives().at(0), "ATTR_NAME_STATUS"), "ATTR_VALUE_STATUS_EXPANDING") << state(0);
    EXPECT_EQ(Attr(LogicalDrives().at(1), "ATTR_NAME_STATUS"), "ATTR_VALUE_STATUS_EXPANDING") << state(1);
    // (Each refresh moves the clock on by a few seconds as well.)
    EXPECT_NEAR(static_cast<double>(left(1)), first - 50000.0, 10000.0);
    EXPECT_EQ(Attr(Array(), "ATTR_NAME_IS_ARRAY_TRANSFORMING"), "ATTR_VALUE_IS_ARRAY_TRANSFORMING_TRUE");

    // The second had at most about 150000 blocks left, or 150 seconds, so 200 more are enough to
    // finish it, and with it the array.
    Win32Clock::advance(200 * 1000);
    Refresh();
    EXPECT_NE(Attr(Array(), "ATTR_NAME_IS_ARRAY_TRANSFORMING"), "ATTR_VALUE_IS_ARRAY_TRANSFORMING_TRUE");
    // The machine file keeps when they started: a later run, its calendar
    // moved on, finds them done.
    json machine = ReadMachine();
    EXPECT_TRUE(machine["controllers"][0]["arrays"][0]["logicalDrives"][0]["transformation"].contains("started"));
    // Both transformations together take 400 seconds, so an offset of 1000 puts the later run well
    // past their end. It has to work that out from the stored start, as it shares no clock with
    // this process.
    machine["facts"]["clockOffsetSeconds"] = 1000;
    std::ofstream(machine_.file()) << machine.dump();
    const std::string capture = CaptureOfMachine();
    EXPECT_NE(capture.find("Drive= 1:0, 1:1, 1:2, 1:3\n"), std::string::npos) << capture;
}

} // namespace

}  // namespace TransformMachineTestFile
