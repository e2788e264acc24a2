// Healing arrays that lost drives and mirroring RAID 0 arrays on an emulated
// controller: what the controller reports of failed drives, the replacements
// and mirror drives offered, the commands the writes send, what the
// controller keeps of them and that a refusal changes nothing.

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "core/operation/capability.h"
#include "core/operation/registration.h"
#include "operations/write/transform/heal_array.h"
#include "operations/write/transform/mirror_array.h"
#include "emulation/machine/kestrel/controller_transform.h"
#include "write_machine_fixture.h"

namespace WriteTest {

namespace HealMirrorMachineTestFile {
namespace {

// Builds emulated controllers from JSON, performs the heal and mirror operations on their array,
// and checks both the commands logged and the state left in the machine file. A layout helper
// writes the machine and refreshes; a test then notes the log position, performs the operation and
// reads the log from that position on. ControllerState and Snapshot read the file directly, but
// device attributes show the outcome only after another Refresh. The mirror fixture extends the
// healing one and adds helpers that take apart the records sent.
const char* const kHeal = "OPERATION_WRITE_HEAL_ARRAY";
const char* const kMirror = "OPERATION_WRITE_MIRROR_ARRAY";
const char* const kSuccess = "ATTR_VALUE_STATUS_SUCCESS";
const char* const kExpandExisting = "ATTR_VALUE_MIRROR_TYPE_EXPAND_EXISTING";
const char* const kTempRemirror = "ATTR_VALUE_MIRROR_TYPE_TEMP_REMIRROR";
// Far more than the 40,000 to 100,000 blocks per drive the logical drives take, so a drive of this
// size is not refused for want of room.
const std::uint64_t kBig = 585937500;

// The serial number is derived from the bay, so it differs for each drive of a layout: bay 3
// becomes ZRNH0103.
json Drive(int bay, std::uint64_t blocks = kBig)
{
    return json{{"bay", bay}, {"serialNumber", "ZRNH0" + std::to_string(100 + bay)}, {"blocks", blocks}};
}

// A transformation cache, and mirror groups when asked.
void Facts(json& c, bool mirrorGroups = false)
{
    // The answer is a list of patches, so the mirror group patch can join the first one. The list
    // is stored only after that, because the assignment below copies it.
    json identify = json::array({DWordPatch(184, (1u << 9) | (1u << 22))});
    if (mirrorGroups) {
        identify.push_back(json{{"offset", 145}, {"hex", "10"}});
        c["mirrorGroupInfo"] = true;
    }
    c["answers"]["0x11"] = identify;
    c["answers"]["0x59"] = json::array({DWordPatch(4, 2048)});
}

// The size is per member drive, not what the host sees: 40,000 on four drives of RAID 10 gives
// 80,000 blocks, as half of them hold mirrors.
json Ld(const char* raid, std::uint64_t blocksPerDrive)
{
    return json{{"raid", raid}, {"blocksPerDrive", blocksPerDrive}};
}

// Shared ground for both operations: layouts, readers of the machine file and a one-line form of
// the capability. The mirror tests derive from it, so a change to Snapshot, Writes or Offered
// reaches them too.
class HealMirrorTest : public WriteMachineTest {
protected:
    void SetUp() override
    {
        WriteMachineTest::SetUp();
        // Library operations the utility's own set-up leaves off.
        EnableOperation("ATTR_VALUE_TYPE_ARRAY", kHeal);
        EnableOperation("ATTR_VALUE_TYPE_ARRAY", kMirror);
    }

    // Bays 1 to 4 one array of a RAID 10 and a RAID 0 logical drive, bays 1
    // and 2 failed; bays 5, 6 and 7 unassigned, of 300,000, 100,000 and
    // 200,000 blocks.
    void FailedMachine(const std::function<void(json&)>& change = nullptr)
    {
        // Members are zero-based indexes into the drive list, so 0 to 3 mean bays 1 to 4. The two
        // logical drives together take 80,000 blocks of each member, which even the 100,000 blocks
        // of bay 6 can hold. Each logical drive gets stored data of its own, so a test can tell
        // whose data survived.
        Machine([&](json& c) {
            c["physicalDrives"] = json::array({Drive(1), Drive(2), Drive(3), Drive(4), Drive(5, 300000),
                                               Drive(6, 100000), Drive(7, 200000)});
            c["physicalDrives"][0]["failed"] = true;
            c["physicalDrives"][1]["failed"] = true;
            json logical = json::array({Ld("10", 40000), Ld("0", 40000)});
            logical[0]["blocks"] = json{{"3", std::string(1024, 'A')}};
            logical[1]["blocks"] = json{{"5", std::string(1024, 'B')}};
            c["arrays"] = json::array({json{{"physicalDrives", {0, 1, 2, 3}}, {"logicalDrives", logical}}});
            Facts(c);
            // Runs after everything else is laid out, so a test can override any of it, the failed
            // flags and the controller's answers included.
            if (change) change(c);
        });
        Refresh();
    }

    // Rewrites the machine file in place without a refresh, so the devices already discovered stay
    // as they are and no command runs between the edit and the next step of the test. The
    // temporary stream closes at the end of its statement, so the file is complete before anything
    // reads it.
    void Edit(const std::function<void(json&)>& change)
    {
        json machine = ReadMachine();
        change(machine);
        std::ofstream(machine_.file()) << machine.dump(2);
    }

    json ControllerState() const { return ReadMachine()["controllers"][0]; }

    // What a refusal must leave alone: every logical drive's record, its
    // extents and its host blocks.
    std::string Snapshot(bool records = true) const
    {
        std::string text;
        for (const auto& e : Emulator::listLogicalDriveExtents(ControllerState())) {
            text += std::to_string(e.logicalDrive) + ":" + std::to_string(e.drive) + ":" + std::to_string(e.first) + "-" +
                    std::to_string(e.last) + " ";
        }
        // Held in a named variable because the loop refers into it; looping over a member of the
        // returned temporary would leave the reference dangling.
        const json state = ControllerState();
        for (const json& array : state["arrays"]) {
            text += array["physicalDrives"].dump() + " ";
            for (const json& ld : array["logicalDrives"]) {
                text += (records ? ld.value("configuration", "") : std::string()) + ld.value("blocks", json::object()).dump() + " ";
            }
        }
        return text;
    }

    std::vector<DevicePtr> LogicalDrives() { return All("ATTR_VALUE_TYPE_LOGICAL_DRIVE"); }

    // Lists the writes since that log position in the order sent, as command in hex and unit in
    // decimal: command 0x54 to unit 0 gives "54(0) ". An empty text means that nothing was
    // written, which is how the refusal tests use it.
    std::string Writes(std::size_t from) const
    {
        std::string text;
        for (const Bmic& request : WritesSince(from)) {
            char buffer[16];
            std::snprintf(buffer, sizeof buffer, "%02X(%d) ", request.command, request.unit);
            text += buffer;
        }
        return text;
    }

    // The bays the capability's drive class offers, "*" marking a current
    // and default one, then its minimum and maximum.
    std::string Offered(const char* name, const DevicePtr& array)
    {
        array->OperationsBegin();
        Common::shared_ptr<Core::DeviceOperation> operation = array->GetOperation(name);
        // When the array does not hold the operation, one is made here, so the capability can
        // still be read. The casts give both branches the same pointer type, which the conditional
        // needs. Any name other than the heal operation yields the mirror operation.
        if (!operation) {
            operation = Common::shared_ptr<Core::DeviceOperation>(
                std::string(name) == kHeal ? static_cast<Core::DeviceOperation*>(new Operations::WriteHealArray())
                                           : static_cast<Core::DeviceOperation*>(new Operations::WriteMirrorArray()));
        }
        Common::shared_ptr<Core::Capability> root = operation->GetCapability(array);
        std::string line;
        for (Core::CapabilityList::iterator c = root->ChildrenBegin(); c != root->ChildrenEnd(); ++c) {
            // Only the class of drives matters here; the mirror operation also has a class for the
            // mirror type, which is passed over.
            if (text((*c)->GetAttributeString("ATTR_NAME_ATTRIBUTE_NAME")) != "ATTR_NAME_UNIQUE_ID") {
                continue;
            }
            for (Core::CapabilityList::iterator i = (*c)->ChildrenBegin(); i != (*c)->ChildrenEnd(); ++i) {
                // Turns the drive's identifier back into a bay number by trying bays 1 to 8, which
                // covers the layouts here, of seven bays at most. A drive in a higher bay would
                // show up without a number.
                for (int bay = 1; bay <= 8; ++bay) {
                    if (text((*i)->GetAttributeString("ATTR_NAME_UNIQUE_ID")) == BayId(bay)) {
                        line += std::to_string(bay);
                    }
                }
                // The mark needs both attributes; a drive that is only current or only default
                // gets a plain space.
                line += (*i)->HasAttribute("ATTR_NAME_CURRENT_VALUE") && (*i)->HasAttribute("ATTR_NAME_DEFAULT_VALUE") ? "* " : " ";
            }
            line += "min " + text((*c)->GetAttributeString("ATTR_NAME_CARDINALITY_MULTIPLE_MINIMUM")) + " max " +
                    text((*c)->GetAttributeString("ATTR_NAME_CARDINALITY_MULTIPLE_MAXIMUM"));
        }
        return line;
    }

    std::string BayId(int bay)
    {
        for (const DevicePtr& drive : All("ATTR_VALUE_TYPE_PHYSICAL_DRIVE")) {
            // Device numbers count from zero: bay 6 is the drive numbered 5. A bay without a drive
            // gives an empty text.
            if (Attr(drive, "ATTR_NAME_DEVICE_NUMBER") == std::to_string(bay - 1)) return Id(drive);
        }
        return "";
    }

    Core::OperationReturn Heal(const std::vector<int>& bays)
    {
        OperationsTest::Arguments arguments;
        // Each bay adds its own argument under the same name and repeats are kept, so a test can
        // name one drive twice.
        for (int bay : bays) arguments.push_back({"ATTR_NAME_UNIQUE_ID", Id(Bay(bay))});
        return PerformOffered(Array(), kHeal, arguments);
    }
};

TEST_F(HealMirrorTest, FailedDrivesMakeEachLogicalDriveInterimOrFailedByItsLevel)
{
    FailedMachine();
    // The RAID 10 drive comes first and the RAID 0 drive second, in the order of the layout; the
    // indexes below rely on it.
    const std::vector<DevicePtr> lds = LogicalDrives();
    ASSERT_EQ(lds.size(), 2u);
    // The mirror pairs (1, 3) and (2, 4) each keep a drive; RAID 0 keeps nothing.
    EXPECT_EQ(Attr(lds[0], "ATTR_NAME_STATUS"), "ATTR_VALUE_STATUS_INTERIM_RECOVERY");
    EXPECT_EQ(Attr(lds[1], "ATTR_NAME_STATUS"), "ATTR_VALUE_STATUS_FAILED");
    EXPECT_EQ(Attr(Array(), "ATTR_NAME_STATUS"), "ATTR_VALUE_STATUS_HAS_FAILED_PHYSICAL_DRIVE");

    // Both drives of one mirror pair lost: the RAID 10 drive fails too.
    FailedMachine([](json& c) {
        // The layout has already failed bays 1 and 2, so bay 2 is put right again and bay 3
        // failed, which leaves the pair (1, 3) without a drive.
        c["physicalDrives"][1]["failed"] = false;
        c["physicalDrives"][2]["failed"] = true;
    });
    EXPECT_EQ(Attr(LogicalDrives()[0], "ATTR_NAME_STATUS"), "ATTR_VALUE_STATUS_FAILED");
}

TEST_F(HealMirrorTest, HealOffersTheSmallestFittingDrivesAndRebuildsOnThem)
{
    FailedMachine();
    EXPECT_EQ(Refusal(Array(), kHeal), "");
    // Two drives failed, so exactly two are asked for. Bays 6 and 7, with 100,000 and 200,000
    // blocks, are the smallest that hold the 80,000 needed and are preselected; bay 5 with 300,000
    // comes last, unmarked.
    EXPECT_EQ(Offered(kHeal, Array()), "6* 7* 5 min 2 max 2");

    std::size_t before = LogSize();
    const Core::OperationReturn result = Heal({6, 7});
    ASSERT_EQ(Status(result), kSuccess) << text(result.GetAttributeString("ATTR_NAME_OPERATION_FAILURE_REASON"));
    // The interim drive is rebuilt in place; the failed one is written afresh.
    EXPECT_EQ(Writes(before), "54(0) 51(1) ");

    const json state = ControllerState();
    ASSERT_EQ(state["arrays"].size(), 1u);
    // Zero-based indexes again: bays 3 and 4 stay, and bays 6 and 7 stand in for the failed bays 1
    // and 2. The array keeps four members.
    EXPECT_EQ(state["arrays"][0]["physicalDrives"], json::array({2, 3, 5, 6}));
    const json& logical = state["arrays"][0]["logicalDrives"];
    EXPECT_TRUE(logical[0].contains("blocks"));   // the data of the rebuilt drive
    EXPECT_FALSE(logical[1].contains("blocks"));  // none of what the failed drive lost
    Refresh();
    for (const DevicePtr& ld : LogicalDrives()) {
        EXPECT_EQ(Attr(ld, "ATTR_NAME_STATUS"), "ATTR_VALUE_STATUS_OK");
    }
    const std::string capture = CaptureOfMachine();
    EXPECT_NE(capture.find("Drive= 1:2, 1:3, 1:5, 1:6\n"), std::string::npos) << capture;
}

TEST_F(HealMirrorTest, ARebuildRecoversOnTheControllersClock)
{
    // 80,000 blocks of the RAID 10 drive at 1,000 blocks a second.
    FailedMachine([](json& c) { c["transformation"] = json{{"rate", 1000}}; });
    // Taken before the heal, because the sizes are compared with those the controller reports
    // afterwards.
    std::vector<std::string> sizes;
    for (const DevicePtr& ld : LogicalDrives()) {
        sizes.push_back(Attr(ld, "ATTR_NAME_USEABLE_BLOCKS"));
    }
    ASSERT_EQ(Status(Heal({6, 7})), kSuccess);
    Refresh();
    EXPECT_EQ(Attr(LogicalDrives()[0], "ATTR_NAME_STATUS"), "ATTR_VALUE_STATUS_RECOVERING");
    EXPECT_EQ(Attr(LogicalDrives()[1], "ATTR_NAME_STATUS"), "ATTR_VALUE_STATUS_OK");
    // Neither size is a whole number of cylinders: both keep every block, so
    // the array stays contiguous and, with its drives replaced, whole.
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        EXPECT_EQ(Attr(LogicalDrives()[i], "ATTR_NAME_USEABLE_BLOCKS"), sizes[i]) << i;
    }
    // The array already counts as healed while its RAID 10 drive is still recovering, so a second
    // heal is refused.
    EXPECT_EQ(Refusal(Array(), kHeal), "ATTR_VALUE_UNAVAILABLE_REASON_ARRAY_STATUS_OK");
    // The rebuild of 80,000 blocks at 1,000 a second takes 80 seconds; the clock moves on 200
    // seconds, given in milliseconds. The new status is seen only after the refresh that follows.
    Win32Clock::advance(200 * 1000);
    Refresh();
    EXPECT_EQ(Attr(LogicalDrives()[0], "ATTR_NAME_STATUS"), "ATTR_VALUE_STATUS_OK");
}

TEST_F(HealMirrorTest, HealRefusalsSendNothing)
{
    // The reason stays empty where the arguments themselves are turned down, since the operation
    // then gives no failure reason.
    struct Case {
        std::vector<int> bays;
        const char* status;
        const char* reason;
    };
    // Two drives failed, so one is too few and three are too many. The last case has the right
    // count, which leaves the choice of drive as the only thing to refuse.
    const Case cases[] = {
        {{6}, "ATTR_VALUE_STATUS_FAILURE", "ATTR_VALUE_OPERATION_FAILURE_REASON_INVALID_NUMBER_OF_DISKS"},
        // One drive named for both failed drives counts once.
        {{6, 6}, "ATTR_VALUE_STATUS_FAILURE", "ATTR_VALUE_OPERATION_FAILURE_REASON_INVALID_NUMBER_OF_DISKS"},
        {{6, 7, 5}, "ATTR_VALUE_STATUS_FAILURE", "ATTR_VALUE_OPERATION_FAILURE_REASON_INVALID_NUMBER_OF_DISKS"},
        // A drive of the array itself is not offered.
        {{6, 3}, "ATTR_VALUE_STATUS_ARGUMENT_INVALID", ""},
    };
    FailedMachine();
    // Taken once, before the first case, so each refusal is compared with the untouched layout and
    // not with what the case before it left.
    const std::string before = Snapshot();
    for (const Case& c : cases) {
        Refresh();
        const std::size_t log = LogSize();
        const Core::OperationReturn result = Heal(c.bays);
        EXPECT_EQ(Status(result), c.status) << c.bays.size();
        EXPECT_EQ(text(result.GetAttributeString("ATTR_NAME_OPERATION_FAILURE_REASON")), c.reason);
        EXPECT_EQ(Writes(log), "");
        EXPECT_EQ(Snapshot(), before);
    }
}

TEST_F(HealMirrorTest, HealIsUnavailableWhileTransformingOrErasingOrUnread)
{
    // A queued expansion counts as transforming; interim recovery does not.
    FailedMachine([](json& c) { c["answers"]["0x12/1"] = json::array({json{{"offset", 0}, {"hex", "0C"}}}); });
    // Only unit 1 has its status answer patched; unit 0 is still in interim recovery, which alone
    // would not block the heal.
    EXPECT_EQ(Refusal(Array(), kHeal), "ATTR_VALUE_UNAVAILABLE_REASON_ARRAY_IS_TRANSFORMING");

    // Index 2 is bay 3, a member that still works, so the erase concerns the array and not one of
    // its failed drives.
    FailedMachine([](json& c) { c["physicalDrives"][2]["eraseState"] = 2; });
    EXPECT_EQ(Attr(Bay(3), "ATTR_NAME_STATUS"), "ATTR_VALUE_STATUS_ERASE_IN_PROGRESS");
    EXPECT_EQ(Refusal(Array(), kHeal), "ATTR_VALUE_UNAVAILABLE_REASON_ARRAY_HAS_ERASING_LOGICAL_DRIVE");

    // A status that cannot be read may hide a transformation.
    FailedMachine();
    Edit([](json& machine) { machine["faults"] = json::array({json{{"error", 31}, {"times", 1}}}); });
    // The fault strikes once, so the filter is applied directly and without a refresh: any command
    // sent before it would use the fault up. That the first command logged is 0x12 shows that the
    // status read is the one that met it.
    const std::size_t log = LogSize();
    Operations::WriteHealArray heal;
    const Core::FilterReturn unread = heal.Filter()->Apply(Array());
    EXPECT_EQ(text(unread.GetAttributeString("ATTR_NAME_UNAVAILABLE_REASON")), "ATTR_VALUE_UNAVAILABLE_REASON_ARRAY_IS_TRANSFORMING");
    const std::vector<Bmic> sent = BmicSince(log);
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent[0].command, 0x12);
    EXPECT_EQ(Writes(log), "");

    // A healthy array has nothing to heal.
    Machine([](json& c) {
        // Bay 3 is left unassigned, so a drive to heal with is at hand and the refusal comes from
        // the array's good state.
        c["physicalDrives"] = json::array({Drive(1), Drive(2), Drive(3)});
        c["arrays"] = json::array({json{{"physicalDrives", {0, 1}}, {"logicalDrives", json::array({Ld("1", 40000)})}}});
        Facts(c);
    });
    Refresh();
    EXPECT_EQ(Refusal(Array(), kHeal), "ATTR_VALUE_UNAVAILABLE_REASON_ARRAY_STATUS_OK");
}

// ---------------------------------------------------------------- mirror

class MirrorTest : public HealMirrorTest {
protected:
    // `data` drives one array of `lds` RAID 0 logical drives; as many more
    // unassigned and one besides.
    void RaidZeroMachine(int data, int lds = 1, const std::function<void(json&)>& change = nullptr)
    {
        // With two data drives this makes bays 1 to 5: indexes 0 and 1 form the array, bays 3 to 5
        // stay free. At least one logical drive must be asked for, because the first one is given
        // stored data. The change runs last and can override the rest.
        Machine([&](json& c) {
            json drives = json::array();
            json members = json::array();
            for (int bay = 1; bay <= 2 * data + 1; ++bay) {
                drives.push_back(Drive(bay));
                if (bay <= data) members.push_back(bay - 1);
            }
            c["physicalDrives"] = drives;
            json logical = json::array();
            for (int i = 0; i < lds; ++i) logical.push_back(Ld("0", 100000));
            logical[0]["blocks"] = json{{"2", std::string(1024, 'E')}};
            c["arrays"] = json::array({json{{"physicalDrives", members}, {"logicalDrives", logical}}});
            Facts(c, true);
            if (change) change(c);
        });
        Refresh();
    }

    Core::OperationReturn Mirror(const char* type, const std::vector<int>& bays)
    {
        // The type goes first, then one argument for each drive, repeats included.
        OperationsTest::Arguments arguments = {{"ATTR_NAME_MIRROR_TYPE", type}};
        for (int bay : bays) arguments.push_back({"ATTR_NAME_UNIQUE_ID", Id(Bay(bay))});
        return PerformOffered(Array(), kMirror, arguments);
    }

    // Reads two digits as one byte, so "0A10" gives 10 and 16; an odd digit at the end is dropped.
    static std::vector<unsigned char> Hex(const std::string& hex)
    {
        std::vector<unsigned char> bytes;
        for (std::size_t i = 0; i + 1 < hex.size(); i += 2) bytes.push_back(std::stoi(hex.substr(i, 2), nullptr, 16));
        return bytes;
    }

    // Reads a little-endian number by starting from its highest byte: 00 02 gives 512. A field
    // beyond the end of the record throws instead of reading foreign memory.
    static unsigned Field(const std::vector<unsigned char>& r, std::size_t offset, int width)
    {
        unsigned value = 0;
        for (int i = width - 1; i >= 0; --i) value = (value << 8) | r.at(offset + i);
        return value;
    }

    // The data of each write of that command since that point of the log.
    std::vector<std::vector<unsigned char>> Sent(std::size_t from, int command, int unit) const
    {
        std::vector<std::vector<unsigned char>> records;
        const json log = ReadMachine()["commandLog"];
        for (std::size_t i = from; i < log.size(); ++i) {
            // The logged input is hex text, so byte offsets are doubled: byte 40 starts at
            // character 80. The length is tested first, since the substrings and conversions after
            // it rely on those characters being there. Byte 46 holds the command and byte 41 the
            // unit, both read as hex; the data begins at byte 148.
            const std::string input = log[i].value("input", "");
            if (input.size() < 2 * 148 || input.substr(2 * 40, 2) != "27" ||
                std::stoi(input.substr(2 * 46, 2), nullptr, 16) != command ||
                std::stoi(input.substr(2 * 41, 2), nullptr, 16) != unit) {
                continue;
            }
            records.push_back(Hex(input.substr(2 * 148)));
        }
        return records;
    }
};

TEST_F(MirrorTest, ExpansionMirrorsOneDriveToRaid1AndMoreToRaid10)
{
    struct Case {
        int data;
        const char* line;
    };
    for (const Case& c : {Case{1, "Drive= 1:0, 1:1\n"}, Case{2, "Drive= 1:0, 1:1, 1:2, 1:3\n"}}) {
        RaidZeroMachine(c.data);
        EXPECT_EQ(Refusal(Array(), kMirror), "");
        std::vector<int> bays;
        // Names as many new drives as the array has: bay 2 for one data drive, bays 3 and 4 for
        // two. One free drive is left over in both layouts.
        for (int i = 0; i < c.data; ++i) bays.push_back(c.data + 1 + i);
        const Core::OperationReturn result = Mirror(kExpandExisting, bays);
        ASSERT_EQ(Status(result), kSuccess) << c.data;
        Refresh();
        // One drive and its mirror make RAID 1; two pairs make RAID 10.
        EXPECT_EQ(Attr(LogicalDrives()[0], "ATTR_NAME_RAID"), c.data == 1 ? "ATTR_VALUE_RAID_1" : "ATTR_VALUE_RAID_10");
        const std::string capture = CaptureOfMachine();
        EXPECT_NE(capture.find(c.line), std::string::npos) << capture;
    }
}

TEST_F(MirrorTest, OnlyOfferedDrivesOfTheRightCountMayMirror)
{
    RaidZeroMachine(2);
    // Nothing is marked, so no drive is preselected, and the count must equal the two data drives.
    EXPECT_EQ(Offered(kMirror, Array()), "3 4 5 min 2 max 2");
    const std::string before = Snapshot();
    const std::size_t log = LogSize();
    // A drive of the array itself, a drive named twice, one drive short.
    for (const std::vector<int>& bays : {std::vector<int>{1, 3}, std::vector<int>{3, 3}, std::vector<int>{3}}) {
        for (const char* type : {kExpandExisting, kTempRemirror}) {
            const Core::OperationReturn result = Mirror(type, bays);
            EXPECT_EQ(Status(result), "ATTR_VALUE_STATUS_ARGUMENT_INVALID");
            // The invalid argument reported is the drive, not the mirror type, for both types.
            EXPECT_EQ(text(result.GetAttributeString("ATTR_NAME_ARGUMENT_NAME")), "ATTR_NAME_UNIQUE_ID");
        }
    }
    // The log position and the snapshot date from before the loop, so these two checks cover all
    // six attempts.
    EXPECT_EQ(Writes(log), "");
    EXPECT_EQ(Snapshot(), before);

    // A RAID 1 logical drive is mirrored already.
    Machine([](json& c) {
        c["physicalDrives"] = json::array({Drive(1), Drive(2), Drive(3), Drive(4)});
        c["arrays"] = json::array({json{{"physicalDrives", {0, 1}}, {"logicalDrives", json::array({Ld("1", 40000)})}}});
        // Mirror groups are on and bays 3 and 4 are free, so the RAID level is what stands in the
        // way.
        Facts(c, true);
    });
    Refresh();
    EXPECT_EQ(Refusal(Array(), kMirror), "ATTR_VALUE_UNAVAILABLE_REASON_LOGICAL_DRIVE_NOT_RAID_0");
}

TEST_F(MirrorTest, TheTemporaryRemirrorIsNotOfferedAtTheLogicalDriveLimit)
{
    // Two logical drives fill a limit of two. The temporary remirror needs one more number for its
    // copy, while the expansion changes the drives that exist.
    RaidZeroMachine(1, 2, [](json& c) { c["maxLogicalDrives"] = 2; });
    EXPECT_EQ(Refusal(Array(), kMirror), "");  // the expansion still is
    Operations::WriteMirrorArray operation;
    Common::shared_ptr<Core::Capability> root = operation.GetCapability(Array());
    std::vector<std::string> types;
    for (Core::CapabilityList::iterator c = root->ChildrenBegin(); c != root->ChildrenEnd(); ++c) {
        if (text((*c)->GetAttributeString("ATTR_NAME_ATTRIBUTE_NAME")) != "ATTR_NAME_MIRROR_TYPE") continue;
        for (Core::CapabilityList::iterator i = (*c)->ChildrenBegin(); i != (*c)->ChildrenEnd(); ++i) {
            types.push_back(text((*i)->GetAttributeString("ATTR_NAME_MIRROR_TYPE")));
        }
    }
    // Comparing the whole list shows that the expansion is offered and that nothing else is.
    EXPECT_EQ(types, std::vector<std::string>{kExpandExisting});
    EXPECT_EQ(text(Operations::WriteMirrorArray::CheckTempRemirror(Array()).GetAttributeString("ATTR_NAME_UNAVAILABLE_REASON")),
              "ATTR_VALUE_UNAVAILABLE_REASON_MAX_LOGICAL_DRIVE_COUNT_REACHED");
}

TEST_F(MirrorTest, ATemporaryRemirrorJoinsACopyOnTheNewDrives)
{
    RaidZeroMachine(1);
    const std::size_t log = LogSize();
    const Core::OperationReturn result = Mirror(kTempRemirror, {2});
    ASSERT_EQ(Status(result), kSuccess);
    std::string reads;
    for (const Bmic& request : BmicSince(log)) {
        // Keeps the writes and the reads of configuration records; other reads are left out, so
        // the expected text holds only the steps that matter.
        if (request.command == 0x50 || request.write) {
            char buffer[16];
            std::snprintf(buffer, sizeof buffer, "%c%02X(%d) ", request.write ? 'W' : 'R', request.command, request.unit);
            reads += buffer;
        }
    }
    // The order carries the operation: read the original's record, look whether unit 1 is free,
    // create the copy there, then join it to unit 0.
    EXPECT_EQ(reads, "R50(0) R50(1) W51(1) W5E(0) ");

    const std::vector<std::vector<unsigned char>> temporary = Sent(log, 0x51, 1);
    ASSERT_EQ(temporary.size(), 1u);
    const std::vector<std::vector<unsigned char>> joins = Sent(log, 0x5E, 0);
    ASSERT_EQ(joins.size(), 1u);
    // The join sends the original's record back with its mirror fields changed, so the offset and
    // size compared below can be taken from it.
    const std::vector<unsigned char>& original = joins[0];  // L's record, as sensed
    const std::vector<unsigned char>& t = temporary[0];
    EXPECT_EQ(Field(t, 12, 2), 0u);                     // RAID 0
    EXPECT_EQ(Field(t, 10, 2), 1u);                     // on the one new drive
    EXPECT_EQ(t.at(98), 0x02);                          // bay 2
    EXPECT_EQ(Field(t, 66, 4), Field(original, 66, 4)); // L's offset
    EXPECT_EQ(Field(t, 16, 4), Field(original, 16, 4)); // and size
    EXPECT_EQ(t.at(73) & 0x02, 0x02);                   // hidden
    EXPECT_EQ(Field(t, 4, 2), 2u);                      // wCPCPort
    EXPECT_EQ(Field(t, 24, 2), 512u);                   // wBlockSize

    // One bit for each bay, the lowest for bay 1: the copy alone had 0x02, and the joined drive
    // has 0x01 and 0x02 together.
    EXPECT_EQ(joins[0].at(98), 0x03);        // both drives
    EXPECT_EQ(Field(joins[0], 12, 2), 2u);   // mirrored
    EXPECT_EQ(Field(joins[0], 232, 2), 1u);  // the partner
    EXPECT_EQ(joins[0].at(56), 2);           // a join

    // The controller absorbed the copy: one mirrored drive keeping its data.
    const json state = ControllerState();
    ASSERT_EQ(state["arrays"].size(), 1u);
    // The copy no longer counts as a logical drive of its own, so the number it used is free
    // again.
    ASSERT_EQ(state["arrays"][0]["logicalDrives"].size(), 1u);
    EXPECT_EQ(state["arrays"][0]["logicalDrives"][0]["raid"], "1");
    EXPECT_TRUE(state["arrays"][0]["logicalDrives"][0].contains("blocks"));
}

TEST_F(MirrorTest, AFailedJoinTakesTheTemporaryDriveDown)
{
    RaidZeroMachine(1);
    // The controller keeps the record of a logical drive once one is written: extents and data count.
    const std::string before = Snapshot(false);
    Edit([](json& machine) { machine["faults"] = json::array({json{{"afterWrites", 1}, {"error", 31}, {"times", 1}}}); });
    // The fault lets one write through and then fails once: creating the copy succeeds, the join
    // fails, and the write that takes the copy down gets through again.
    const std::size_t log = LogSize();
    EXPECT_NE(Status(Mirror(kTempRemirror, {2})), kSuccess);
    EXPECT_EQ(Writes(log), "51(1) 5E(0) 51(1) ");
    const std::vector<std::vector<unsigned char>> undo = Sent(log, 0x51, 1);
    ASSERT_EQ(undo.size(), 2u);
    // Offset 10 is the drive count, which was 1 when the copy was created; a record with no drives
    // removes it.
    EXPECT_EQ(Field(undo[1], 10, 2), 0u);
    EXPECT_EQ(Snapshot(false), before);

    // The free number configured on the controller after all: nothing is written.
    RaidZeroMachine(1, 1, [](json& c) { c["answers"]["0x50/1"] = json::array({json{{"offset", 10}, {"hex", "0100"}}}); });
    const std::size_t again = LogSize();
    // The patched answer puts 01 00 at offset 10 of unit 1's record, a drive count of one, so the
    // number is found taken before the first write.
    EXPECT_EQ(Status(Mirror(kTempRemirror, {2})), "ATTR_VALUE_STATUS_FAILURE");
    EXPECT_EQ(Writes(again), "");
}

} // namespace

}  // namespace HealMirrorMachineTestFile
} // namespace WriteTest
