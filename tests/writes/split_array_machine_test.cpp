// Splitting the mirrors of an array on emulated controllers: the pairing the
// controller reports as capability classes, what the split sends, what the
// controller then holds as two independent sets, and the refusals.

#include "core/operation/registration.h"
#include "frontend/script/error_reporter.h"
#include "frontend/setup/library_setup.h"
#include "frontend/setup/maintenance_helpers.h"
#include "operations/write/controller/capability_mask.h"
#include "operations/write/maintain/mirror_pairing.h"
#include "operations/write/maintain/split_array.h"
#include "schema/array/array.h"
#include "schema/drive/logical_drive_config.h"
#include "write_machine_fixture.h"

namespace SplitArrayMachineTestFile {

using namespace WriteTest;

namespace {

const char* const kSplit = "OPERATION_WRITE_SPLIT_ARRAY";
const char* const kUniqueId = "ATTR_NAME_UNIQUE_ID";
const char* const kSuccess = "ATTR_VALUE_STATUS_SUCCESS";
// 2026-03-04 05:06:07 UTC.
const std::int64_t kStart = 1772600767;

// Adding 100 keeps the serial numbers equally long and distinct: bay 1 gives ZRNP0101, bay 12
// gives ZRNP0112.
json Drive(int bay)
{
    return json{{"bay", bay}, {"serialNumber", "ZRNP0" + std::to_string(100 + bay)}, {"blocks", 585937500}};
}

json Ld(const char* raid, std::uint64_t blocksPerDrive = 100000)
{
    return json{{"raid", raid}, {"blocksPerDrive", blocksPerDrive}};
}

// One 512-byte block as 1024 upper-case digits. Byte i is `fill` XOR the low eight bits of i, so
// 0x11 starts 11 10 13 12 and the pattern repeats after 256 bytes. Different fills give different
// blocks.
std::string Block(unsigned char fill)
{
    static const char* const digits = "0123456789ABCDEF";
    std::string hex;
    for (int i = 0; i < 512; ++i) {
        const unsigned char byte = static_cast<unsigned char>(fill ^ i);
        hex += digits[byte >> 4];
        hex += digits[byte & 15];
    }
    return hex;
}

// `count` drives in one array with the logical drives given; the controller
// answers its pairing and can split mirrors.
void MirroredArray(json& machine, int count, const json& logicalDrives)
{
    // A fixed clock makes the signatures in the split requests repeatable, which the literal
    // signature checked in ASplitLeavesTwoIndependentArrays depends on.
    machine["facts"]["virtualTime"] = true;
    machine["facts"]["calendarStart"] = kStart;
    json& c = machine["controllers"][0];
    json drives = json::array();
    json members = json::array();
    for (int bay = 1; bay <= count; ++bay) {
        drives.push_back(Drive(bay));
        // Bays count from 1 but array members are positions in the drive list, so bay 1 is drive
        // 0. The tests name bays when they split and see drive numbers in maps and classes.
        members.push_back(bay - 1);
    }
    c["physicalDrives"] = drives;
    c["arrays"] = json::array({{{"physicalDrives", members}, {"logicalDrives", logicalDrives}}});
    c["mirrorGroupInfo"] = true;
    // This assignment replaces the whole patch list for 0x11, so both patches have to be given
    // together.
    c["answers"]["0x11"] = json::array({DWordPatch(184, 1u << 9), json{{"offset", 118}, {"hex", "50"}}});
}

// One logged request, as SplitsSince cuts it from the command log: the logical drive it addresses
// and the data that follows the header.
struct Request {
    int unit;
    std::string data;  // lower-case hexadecimal
    // Reads a little-endian number by walking from its last byte to its first. Data 0200 at offset
    // 10 gives Field(10, 2) = 2. Each byte takes two digits, hence the doubled offset. A field
    // beyond the end of the data throws and does not read as zero.
    std::uint64_t Field(std::size_t offset, std::size_t width) const
    {
        std::uint64_t value = 0;
        for (std::size_t i = width; i-- > 0;) {
            value = (value << 8) | std::stoull(data.substr(2 * (offset + i), 2), nullptr, 16);
        }
        return value;
    }
};

class SplitArrayTest : public WriteMachineTest {
protected:
    // The offline setting is not part of the emulated machine and survives a new one, so it is
    // switched off here. RefusalsSendNothing relies on starting without it.
    void TearDown() override
    {
        Offline(false);
        WriteMachineTest::TearDown();
    }

    // Sets the mask through an operation on a new root, not through the current device tree. That
    // is why the tests can call it before Use builds their machine.
    void Offline(bool on)
    {
        OperationsTest::Perform<Operations::WriteSetCapabilityMask>(
            OperationsTest::NewRoot(),
            {{"ATTR_NAME_CAPABILITY_MASK_OFFLINE",
              on ? "ATTR_VALUE_CAPABILITY_MASK_OFFLINE_ENABLE" : "ATTR_VALUE_CAPABILITY_MASK_OFFLINE_DISABLE"}});
    }

    // Builds the machine, then lays `answers` over it; a key given there replaces that answer's
    // whole patch list. The command log starts empty, so a test must take LogSize after this call
    // for its position to fit the new log.
    void Use(int count, const json& logicalDrives, const json& answers = json::object())
    {
        WriteMachine([&](json& machine) {
            MirroredArray(machine, count, logicalDrives);
            for (const auto& [key, patches] : answers.items()) machine["controllers"][0]["answers"][key] = patches;
            machine["commandLog"] = json::array();
        });
        Refresh();
    }

    Core::DeviceList LogicalDrivesOf(const DevicePtr& array)
    {
        Core::DeviceList out;
        for (const DevicePtr& ld : All("ATTR_VALUE_TYPE_LOGICAL_DRIVE", array)) out.push_back(ld);
        return out;
    }

    // Turns a unique identifier into the drive's number so that expectations stay readable. An
    // identifier that no physical drive has becomes "?", which shows up in the compared text.
    std::string Number(const Common::string& id)
    {
        for (const DevicePtr& drive : All("ATTR_VALUE_TYPE_PHYSICAL_DRIVE")) {
            if (Id(drive) == text(id)) return Attr(drive, "ATTR_NAME_DEVICE_NUMBER");
        }
        return "?";
    }

    // Each class under the capability as its drives' numbers, "*" when default.
    std::vector<std::string> Classes(const Common::shared_ptr<Core::Capability>& parent)
    {
        std::vector<std::string> out;
        for (auto c = parent->ChildrenBegin(); c != parent->ChildrenEnd(); ++c) {
            // The capability can hold other children, such as the choice to hide the backup
            // volume; only classes of drive identifiers are listed.
            if (!(text((*c)->GetAttributeString("ATTR_NAME_ATTRIBUTE_NAME")) == kUniqueId)) continue;
            std::string line;
            for (auto i = (*c)->ChildrenBegin(); i != (*c)->ChildrenEnd(); ++i) {
                line += (line.empty() ? "" : " ") + Number((*i)->GetAttributeString(kUniqueId)) +
                        ((*i)->HasAttribute("ATTR_NAME_DEFAULT_VALUE") ? "*" : "");
            }
            out.push_back(line);
        }
        return out;
    }

    // The pairing of the first array through the two-way or three-way rule.
    bool Pairing(bool threeWay, std::vector<std::string>& classes)
    {
        // Calls the pairing rules directly with a fresh parent, so the result holds only this
        // call's classes and does not depend on whether the split is offered. The pairing test
        // therefore never goes offline.
        Common::shared_ptr<Core::Capability> parent(new Core::Capability());
        Schema::Array* array = dynamic_cast<Schema::Array*>(Array().get());
        const PhysicalDriveMap data(array->GetDataDriveMap());
        const bool matched = threeWay ? AddMirrorGroupCapabilities(nullptr, data, LogicalDrivesOf(Array()), Controller(), parent)
                                      : AddMirrorPairCapabilities(nullptr, data, LogicalDrivesOf(Array()), Controller(), parent);
        classes = Classes(parent);
        return matched;
    }

    // Positions are byte offsets into the hexadecimal input, doubled: byte 40 must be 27, byte 41
    // is the logical drive, byte 46 the command, and the data starts at byte 148. The length is
    // tested first so that the later substr calls stay in range. Entries with another command are
    // skipped.
    std::vector<Request> SplitsSince(std::size_t from, int command = 0x5E)
    {
        std::vector<Request> out;
        const json log = ReadMachine()["commandLog"];
        for (std::size_t i = from; i < log.size(); ++i) {
            const std::string input = log[i].value("input", "");
            if (input.size() < 2 * 148 || input.substr(2 * 40, 2) != "27" ||
                std::stoi(input.substr(2 * 46, 2), nullptr, 16) != command) {
                continue;
            }
            const int unit = std::stoi(input.substr(2 * 41, 2), nullptr, 16);
            out.push_back(Request{unit, input.substr(2 * 148)});
        }
        return out;
    }

    // The bays name the drives that the existing logical drives keep; the rest form the new array.
    // Without `hide` the argument is left out altogether, which is not the same as passing a
    // value.
    Core::OperationReturn Split(const std::vector<int>& bays, const char* hide = nullptr)
    {
        OperationsTest::Arguments arguments;
        for (int bay : bays) arguments.push_back({kUniqueId, Id(Bay(bay))});
        if (hide != nullptr) arguments.push_back({"ATTR_NAME_HIDE_BACKUP_VOLUME", hide});
        return PerformOffered(Array(), kSplit, arguments);
    }

    std::string Reason()
    {
        Array()->OperationsBegin();
        return Refusal(Array(), kSplit);
    }
};

TEST_F(SplitArrayTest, ThePairingEveryLogicalDriveReports)
{
    std::vector<std::string> classes;
    Use(4, json::array({Ld("10"), Ld("10")}));
    EXPECT_TRUE(Pairing(false, classes));
    // On four drives the second half mirrors the first: drive 0 with 2, and 1 with 3. The lower
    // drive of each pair is the default choice.
    EXPECT_EQ(classes, std::vector<std::string>({"0* 2", "1* 3"}));

    // The second logical drive says 0 mirrors 3: no class at all.
    Use(4, json::array({Ld("10"), Ld("10")}), {{"0x5D/1", json::array({{{"offset", 0}, {"hex", "0300"}}})}});
    // The answer holds two little-endian bytes for each drive, so 0300 at offset 0 gives drive 0
    // the partner 3, while the first logical drive still says 2. One disagreement drops the pair 1
    // and 3 as well.
    EXPECT_FALSE(Pairing(false, classes));
    EXPECT_TRUE(classes.empty());

    // Partners the tree does not hold (9, 8): only the other pair.
    Use(4, json::array({Ld("10")}), {{"0x5D/0", json::array({{{"offset", 0}, {"hex", "0900"}}, {{"offset", 4}, {"hex", "0800"}}})}});
    EXPECT_TRUE(Pairing(false, classes));
    // Offsets 0 and 4 are the entries of drives 0 and 2. Their unknown partners remove only their
    // own pair, and the rule still reports a match.
    EXPECT_EQ(classes, std::vector<std::string>({"1* 3"}));

    // Three-way on 6 drives: groups {0, 2, 4} and {1, 3, 5}, two of each kept.
    Use(6, json::array({Ld("10ADM")}));
    EXPECT_TRUE(Pairing(true, classes));
    EXPECT_EQ(classes, std::vector<std::string>({"0* 2* 4", "1* 3* 5"}));
    // A group of two is no mirror group of three.
    Use(6, json::array({Ld("10ADM")}), {{"0x5D/0", json::array({{{"offset", 8}, {"hex", "0500"}}})}});
    // Offset 8 is the entry of drive 4, which now names 5 and so no longer completes the group of
    // 0, 2 and 4.
    EXPECT_FALSE(Pairing(true, classes));
}

TEST_F(SplitArrayTest, ASplitLeavesTwoIndependentArrays)
{
    // The two logical drives differ in size, so the size checks below would notice if they were
    // swapped in the new array.
    json first = Ld("10"), second = Ld("10", 200000);
    first["blocks"] = json{{"3", Block(0x11)}};
    Offline(true);
    Use(4, json::array({first, second}));
    std::size_t log = LogSize();
    ASSERT_EQ(Status(Split({1, 2})), kSuccess);
    const std::vector<Request> splits = SplitsSince(log);
    // One request for each logical drive, although the operation was performed once on the array.
    ASSERT_EQ(splits.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        const Request& r = splits[i];
        EXPECT_EQ(r.unit, static_cast<int>(i));
        EXPECT_EQ(r.Field(10, 2), 2u);    // wAssignedDrives
        EXPECT_EQ(r.Field(12, 2), 0u);    // wFaultToleranceMode
        EXPECT_EQ(r.Field(98, 1), 0x03u); // drives 0 and 1
        EXPECT_EQ(r.Field(114, 16) | r.Field(52, 4), 0u);
        EXPECT_EQ(r.Field(56, 1), 1u);    // a split
        // Numbers 0 and 1 are in use, so the new logical drives become 2 and 3.
        EXPECT_EQ(r.Field(232, 2), i + 2); // the lowest free numbers
        EXPECT_EQ(r.Field(58, 4), MakeLogicalDriveSignature(static_cast<std::uint16_t>(i + 2)));
        // No hide argument was passed, so bit 0x02 stays clear. The three-way test passes TRUE and
        // expects it set.
        EXPECT_EQ(r.Field(73, 1) & 0x02u, 0u);
    }
    EXPECT_EQ(splits[1].Field(58, 4), 0x0C885187u) << "the fixed calendar's signature of drive 3";

    Refresh();
    const std::vector<DevicePtr> arrays = All("ATTR_VALUE_TYPE_ARRAY");
    ASSERT_EQ(arrays.size(), 2u);
    std::vector<std::string> sizes;
    for (const DevicePtr& array : arrays) {
        const Core::DeviceList lds = LogicalDrivesOf(array);
        ASSERT_EQ(lds.size(), 2u);
        for (const DevicePtr& ld : lds) {
            EXPECT_EQ(Attr(ld, "ATTR_NAME_RAID"), "ATTR_VALUE_RAID_0");
            sizes.push_back(Attr(ld, "ATTR_NAME_USEABLE_BLOCKS"));
        }
        EXPECT_EQ(dynamic_cast<Schema::Array*>(array.get())->GetDataDriveMap().CountSetBits(), 2u);
    }
    // Sizes were collected array by array, two at a time: entries 0 and 2 are the first logical
    // drive of each array, entries 1 and 3 the second.
    EXPECT_EQ(sizes[0], sizes[2]);
    EXPECT_EQ(sizes[1], sizes[3]);
    const json state = ReadMachine()["controllers"][0];
    // The host block written before the split has to be readable from both halves, since each held
    // a full copy.
    EXPECT_EQ(state["arrays"][0]["logicalDrives"][0]["blocks"]["3"], Block(0x11));
    EXPECT_EQ(state["arrays"][1]["logicalDrives"][0]["blocks"]["3"], Block(0x11));

    const std::string capture = CaptureOfMachine();
    EXPECT_EQ(LinesStarting(capture, "Drive= ").size(), 2u) << capture;
}

TEST_F(SplitArrayTest, AThreeWayMirrorGoesOnAsTwoWayAndAHiddenVolumeIsRestamped)
{
    Offline(true);
    Use(3, json::array({Ld("1ADM")}));
    const std::size_t log = LogSize();
    ASSERT_EQ(Status(Split({1, 2}, "ATTR_VALUE_HIDE_BACKUP_VOLUME_TRUE")), kSuccess);
    const std::vector<Request> splits = SplitsSince(log);
    ASSERT_EQ(splits.size(), 1u);
    // Two of the three copies stay together, so the mode is 2 and the tree later shows RAID 1. The
    // four-drive split sent 0 because its halves were plain RAID 0.
    EXPECT_EQ(splits[0].Field(12, 2), 2u);
    EXPECT_EQ(splits[0].Field(73, 1) & 0x02u, 0x02u);
    // Hiding takes a second step: after the split, one 0x51 request goes to logical drive 1, the
    // new one, with the same bit set.
    const std::vector<Request> sets = SplitsSince(log, 0x51);
    ASSERT_EQ(sets.size(), 1u);
    EXPECT_EQ(sets[0].unit, 1);
    EXPECT_EQ(sets[0].Field(73, 1) & 0x02u, 0x02u);
    Refresh();
    std::vector<std::string> levels;
    for (const DevicePtr& ld : All("ATTR_VALUE_TYPE_LOGICAL_DRIVE")) levels.push_back(Attr(ld, "ATTR_NAME_RAID"));
    // The existing logical drive keeps bays 1 and 2 as a mirror; the new one has the single drive
    // left, hence RAID 0.
    EXPECT_EQ(levels, std::vector<std::string>({"ATTR_VALUE_RAID_1", "ATTR_VALUE_RAID_0"}));
}

TEST_F(SplitArrayTest, RefusalsSendNothing)
{
    // Not offline: refused, and the hidden volume is the default.
    Use(4, json::array({Ld("10")}));
    EXPECT_EQ(Reason(), "ATTR_VALUE_UNAVAILABLE_REASON_ONLINE_SPLIT_MIRROR_NOT_SUPPORTED");
    // While the split is refused the array does not offer it, so the capability tree is taken from
    // an operation built here.
    Operations::WriteSplitArray probe;
    Common::shared_ptr<Core::Capability> tree = probe.GetCapability(Array());
    std::string defaultHide;
    for (auto c = tree->ChildrenBegin(); c != tree->ChildrenEnd(); ++c) {
        for (auto i = (*c)->ChildrenBegin(); i != (*c)->ChildrenEnd(); ++i) {
            if ((*i)->HasAttribute("ATTR_NAME_DEFAULT_VALUE") && (*i)->HasAttribute("ATTR_NAME_HIDE_BACKUP_VOLUME")) {
                defaultHide = text((*i)->GetAttributeString("ATTR_NAME_HIDE_BACKUP_VOLUME"));
            }
        }
    }
    EXPECT_EQ(defaultHide, "ATTR_VALUE_HIDE_BACKUP_VOLUME_TRUE");

    Offline(true);
    // Six drives suit both levels, being divisible by two and by three, so the mix of levels is
    // what gets refused.
    Use(6, json::array({Ld("10"), Ld("10ADM")}));
    EXPECT_EQ(Reason(), "ATTR_VALUE_UNAVAILABLE_REASON_MIXED_RAID_LEVELS");
    Use(4, json::array({Ld("5")}));
    EXPECT_EQ(Reason(), "ATTR_VALUE_UNAVAILABLE_REASON_LOGICAL_DRIVE_NOT_RAID_1_OR_RAID_10");
    // A join onto it explains why with that reason.
    ZRNSSL_PRIVATE::scriptingGlobals().offline = true;
    {
        ErrorReporter reporter(Common::string((machine_.folder() + "/join.ini").c_str()));
        EXPECT_FALSE(joinArray(Array(), DevicePtr(), reporter));
        ASSERT_EQ(reporter.entries().size(), 1u);
        // rfind with position 0 can match only at the very start, so this tests a prefix and
        // leaves the rest of the message open.
        EXPECT_EQ(text(ErrorReporter::formatEntry(reporter.entries()[0])).rfind(
                      "ERROR: (3042) There are no valid arrays to JOIN to  Array has no RAID1 or RAID10 volumes.", 0),
                  0u)
            << text(ErrorReporter::formatEntry(reporter.entries()[0]));
    }
    // This script-level flag is separate from the mask that Offline sets, and TearDown does not
    // reset it.
    ZRNSSL_PRIVATE::scriptingGlobals().offline = false;

    // An identifier naming no device; both drives of one pair: nothing changes.
    Use(4, json::array({Ld("10")}));
    const std::string before = ReadMachine()["controllers"][0].dump();
    std::size_t log = LogSize();
    OperationsTest::Arguments unknown{{kUniqueId, "no such drive"}};
    Core::OperationReturn invalid = PerformOffered(Array(), kSplit, unknown);
    EXPECT_EQ(Status(invalid), "ATTR_VALUE_STATUS_ARGUMENT_INVALID");
    EXPECT_TRUE(SplitsSince(log).empty());
    // Bays 1 and 3 are drives 0 and 2, both copies of one pair, so neither set would hold all the
    // data. The operation still sends the request, and the controller is the one to refuse it.
    EXPECT_NE(Status(Split({1, 3})), kSuccess);
    // The count runs from before the unknown identifier, which sent nothing, so the single request
    // belongs to the second attempt.
    EXPECT_EQ(SplitsSince(log).size(), 1u) << "sent, and refused by the controller";
    // Only the arrays are compared, not the whole controller state, because this time a request
    // did reach the controller.
    EXPECT_EQ(ReadMachine()["controllers"][0]["arrays"].dump(), json::parse(before)["arrays"].dump());
}

} // namespace

}  // namespace SplitArrayMachineTestFile
