// SSD caching on emulated controllers: the caching array and its cache
// logical drives bound to the data logical drives they cache, the
// accelerated I/O path of an array of solid-state drives, and the copy of an
// array's layout onto unassigned drives; each read back from the machine.

#include <algorithm>
#include <fstream>

#include "core/operation/registration.h"
#include "scenarios/scenario.h"
#include "command/bmic/controller_commands.h"
#include "command/bmic/traits.h"
#include "operations/write/create/clone_array.h"
#include "operations/write/maintain/ssd_caching_parameters.h"
#include "operations/write/controller/capability_mask.h"
#include "schema/controller/array_controller.h"
#include "schema/deletion/logical_drive_deletion.h"
#include "schema/drive/logical_drive_config.h"
#include "write_machine_fixture.h"

namespace SsdCachingMachineTestFile {

using namespace WriteTest;

namespace {

// Each test builds an emulated controller as JSON, discovers it, performs operations through the
// library or the program, and then checks the result twice: in the saved machine file and, after a
// Refresh(), in the rediscovered devices. The machine file is the shared state. State(),
// LogicalEntry(), Record() and Layout() read it afresh, while LogicalDrive() and CachingArray()
// look among discovered devices, so a device fetched before a write can be out of date. Tests that
// check the commands sent call StartLog() first, note the log's length, and pass that to
// FullWritesSince().
typedef std::vector<unsigned char> Bytes;

const char* const kCachingArray = "OPERATION_WRITE_CREATE_CACHING_ARRAY";
const char* const kCachingDrive = "OPERATION_WRITE_CREATE_CACHING_LOGICAL_DRIVE";
const char* const kAcceleration = "OPERATION_WRITE_MANAGE_LOGICAL_DRIVE_ACCELERATION";
const char* const kClone = "OPERATION_WRITE_CLONE_ARRAY";
const char* const kSuccess = "ATTR_VALUE_STATUS_SUCCESS";
const char* const kAccelerated = "ATTR_VALUE_ACCELERATION_MODE_ACCELERATED_IO_PATH";
const char* const kIndependent = "ATTR_VALUE_ACCELERATION_MODE_INDEPENDENT";

// The serial number is derived from the bay, so bay 4 gives ZRNSC104 and drives of one machine
// differ as long as their bays do. Arrays refer to drives by position in the list, not by bay: bay
// 1 is index 0 in these machines.
json Drive(int bay, bool ssd, const char* type = "sas", std::uint64_t blocks = 585937500)
{
    return json{{"bay", bay}, {"serialNumber", "ZRNSC" + std::to_string(100 + bay)}, {"blocks", blocks},
                {"type", type}, {"ssd", ssd}};
}

// The size is what the logical drive takes on each member, not what it offers. RAID 5 over three
// drives with 50,000,128 here has 2 x 50,000,128 = 100,000,256 blocks for data, and the first test
// reads 100,000,000 of them as usable.
json Logical(const char* raid, std::uint64_t blocksPerDrive)
{
    return json{{"raid", raid}, {"blocksPerDrive", blocksPerDrive}};
}

// A controller that caches on SSDs, takes the I/O bypass and has one
// battery, with these drives and arrays.
void CachingController(json& c, const std::vector<json>& drives, const json& arrays)
{
    // Starting from an empty list drops whatever drives the controller had, so the indices in
    // `arrays` count from the first of `drives`.
    c["physicalDrives"] = json::array();
    for (const json& d : drives) {
        c["physicalDrives"].push_back(d);
    }
    c["arrays"] = arrays;
    SetFeatures(c, kIoBypass);
    // This entry must stay the last one in the 0x11 list. The "no SSD caching" case takes the
    // capability away by erasing the last element, and another push after this one would make it
    // erase the wrong thing.
    c["answers"]["0x11"].push_back(json{{"offset", 124}, {"hex", "01"}});
    c["answers"]["0xC1"] = json::array({json{{"offset", 40}, {"hex", "0100"}}});
}

// Bays 1-3 SAS drives holding one RAID 5 logical drive of 100,000,000
// blocks, then the given unassigned drives.
void Raid5AndSsds(json& c, const std::vector<json>& unassigned)
{
    std::vector<json> drives = {Drive(1, false), Drive(2, false), Drive(3, false)};
    drives.insert(drives.end(), unassigned.begin(), unassigned.end());
    // The positions 0, 1 and 2 are the three SAS drives put in front, so the unassigned ones start
    // at index 3 whatever their number.
    CachingController(c, drives, json::array({{{"physicalDrives", {0, 1, 2}}, {"logicalDrives", {Logical("5", 50000128)}}}}));
}

// Two digits make one byte. Comparing i + 1 with the size avoids subtracting from an unsigned zero
// on empty text, and leaves out an odd last digit: "0A1" gives the single byte 0x0A.
Bytes Hex(const std::string& text)
{
    Bytes bytes;
    for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
        bytes.push_back(static_cast<unsigned char>(std::stoi(text.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

// Lowest byte first: 80 00 at width 2 gives 128. Bytes past the end count as zero, so on an empty
// record this returns 0 and a check against 0 passes; pair it with an at() or an is_object() check
// where absence matters. The width must not exceed 8, or the shift leaves the 64 bits.
std::uint64_t LE(const Bytes& bytes, std::size_t at, std::size_t width)
{
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < width && at + i < bytes.size(); ++i) {
        value |= static_cast<std::uint64_t>(bytes[at + i]) << (8 * i);
    }
    return value;
}

// One BMIC write with its parameter and data, as the command log holds it.
struct Write {
    int command;
    // For the 0x51 writes this is the logical drive's number. The 0xC0 writes use it differently:
    // unit 0 is seen when the array cache is switched, and unit 1 when a cache binding is made or
    // its parameters are set.
    int unit;
    // In the 0xC0 writes to unit 1 the low half is the number of the cache logical drive and the
    // high half tells the request apart: 0x00010001 creates the binding of cache drive 1,
    // 0x00050003 sets the parameters of cache drive 3.
    std::uint32_t parameter;
    Bytes data;
};

class SsdCachingTest : public WriteMachineTest {
protected:
    // Returns a copy of the first controller as the file holds it at this moment. Two calls around
    // an operation can therefore differ, and a value kept from the first is not updated.
    json State() const { return ReadMachine()["controllers"][0]; }

    // The logical drives of the machine by number: their entries.
    json LogicalEntry(int number) const
    {
        // The copy needs a name. A loop over State()["arrays"] would walk a reference into a
        // temporary that is already destroyed.
        const json state = State();
        int next = 0;  // a drive the file gives no number has the next one
        for (const json& array : state["arrays"]) {
            for (const json& drive : array["logicalDrives"]) {
                // The counter moves on for each drive passed, numbered or not, because next++ is
                // evaluated before value() looks for the key. With arrays of two and one
                // unnumbered drives, the one in the second array is number 2.
                if (drive.value("number", next++) == number) {
                    return drive;
                }
            }
        }
        // A null value stands for a drive that does not exist, which is why callers test
        // is_object() to see that a drive was deleted.
        return json();
    }

    // The logical drive's configuration record as bytes, at the offsets the tests check. It is
    // empty when the drive is gone or its entry has no configuration; at() then throws and fails
    // the test, whereas LE() would return 0.
    Bytes Record(int number) const
    {
        const json entry = LogicalEntry(number);
        return entry.is_object() ? Hex(entry.value("configuration", "")) : Bytes();
    }

    // Every logical drive's configuration and data offset, to compare before and after.
    std::string Layout() const
    {
        std::string layout;
        const json state = State();
        for (const json& array : state["arrays"]) {
            for (const json& drive : array["logicalDrives"]) {
                // Missing fields still leave a mark: a drive with neither adds "@0;". A drive
                // added or removed thus changes the text even when nothing is recorded for it.
                layout += drive.value("configuration", "") + "@" + std::to_string(drive.value("dataOffset", 0ull)) + ";";
            }
        }
        return layout;
    }

    // Picks the BMIC writes out of the log from index `from` on, in the order sent. Entries are
    // hex text, so byte n starts at character 2 * n, which is where the factors of two come from.
    std::vector<Write> FullWritesSince(std::size_t from) const
    {
        std::vector<Write> writes;
        const json log = ReadMachine()["commandLog"];
        for (std::size_t i = from; i < log.size(); ++i) {
            const std::string input = log[i].value("input", "");
            // The length is tested first because the substr() calls behind it throw when they
            // start past the end of the text. The entry must also have eight zero bytes at 28 and
            // the write opcode 0x27 at 40; senses and shorter entries fall through to the next
            // one.
            if (input.size() < 2 * 50 || input.substr(2 * 28, 16) != "0000000000000000" ||
                std::stoi(input.substr(2 * 40, 2), nullptr, 16) != 0x27) {
                continue;
            }
            Write w;
            w.command = std::stoi(input.substr(2 * 46, 2), nullptr, 16);
            w.unit = std::stoi(input.substr(2 * 41, 2), nullptr, 16);
            // These four bytes are read with the highest first, unlike the fields in the data,
            // which go through LE(). The text 00050003 becomes 0x00050003. std::stoul is used
            // since an unsigned 32-bit value may not fit what std::stoi returns.
            w.parameter = static_cast<std::uint32_t>(std::stoul(input.substr(2 * 42, 8), nullptr, 16));
            // The data begins at byte 148. A write without any yields an empty vector instead of
            // an exception from substr().
            w.data = input.size() > 2 * 148 ? Hex(input.substr(2 * 148)) : Bytes();
            writes.push_back(w);
        }
        return writes;
    }

    // The machine file changed in place, keeping what the runs left in it.
    void ChangeMachine(const std::function<void(json& controller)>& change)
    {
        json machine = ReadMachine();
        change(machine["controllers"][0]);
        // The unnamed stream is destroyed at the end of the statement, which flushes and closes
        // the file. The next command or ReadMachine() therefore finds the whole text; a named
        // stream would keep it open until the method returns.
        std::ofstream(machine_.file()) << machine.dump();
    }

    // A command log from here on (a logged machine saves itself at every request).
    void StartLog()
    {
        json machine = ReadMachine();
        // An earlier log is thrown away here, so a position noted before this call no longer means
        // anything. Take LogSize() afterwards.
        machine["commandLog"] = json::array();
        std::ofstream(machine_.file()) << machine.dump();
    }

    // Finds the drive among the discovered devices by its number, so a drive just created needs a
    // rediscovery first.
    DevicePtr LogicalDrive(int number)
    {
        for (const DevicePtr& drive : All("ATTR_VALUE_TYPE_LOGICAL_DRIVE")) {
            if (Attr(drive, "ATTR_NAME_DRIVE_NUMBER") == std::to_string(number)) {
                return drive;
            }
        }
        // ADD_FAILURE() is used because gtest's fatal assertions can't be used in a function that
        // returns a value. The test goes on with an empty pointer.
        ADD_FAILURE() << "no logical drive " << number;
        return DevicePtr();
    }

    // A caching array on the bays and a cache logical drive of `blocks` for each primary, in order.
    void CacheThrough(const std::vector<int>& bays, const std::vector<int>& primaries, const char* blocks = "2097152")
    {
        OperationsTest::Arguments drives;
        for (int bay : bays) {
            drives.push_back({"ATTR_NAME_UNIQUE_ID", Id(Bay(bay))});
        }
        // A failed ASSERT leaves this helper only, and the calling test carries on. Tests that
        // depend on the binding check the caching association or a refusal right after the call.
        ASSERT_EQ(Status(PerformOffered(Controller(), kCachingArray, drives)), kSuccess);
        const Core::Device::ReenumeratePredicate everything;
        // The new array has to be discovered before a cache logical drive can be made on it. For
        // the first primary this reenumeration is enough; before each later one a full Refresh()
        // brings in the cache drive just made.
        Controller()->Reenumerate(everything);
        bool first = true;
        for (int primary : primaries) {
            if (!first) {
                Refresh();
            }
            first = false;
            const Core::OperationReturn made = PerformOffered(
                LogicalDrive(primary), kCachingDrive, {{"ATTR_NAME_RAID", "ATTR_VALUE_RAID_0"}, {"ATTR_NAME_USEABLE_BLOCKS", blocks}});
            ASSERT_EQ(Status(made), kSuccess) << primary;
        }
        Refresh();
    }

    DevicePtr CachingArray()
    {
        for (const DevicePtr& array : All("ATTR_VALUE_TYPE_ARRAY")) {
            if (Attr(array, "ATTR_NAME_ARRAY_TYPE") == "ATTR_VALUE_ARRAY_TYPE_CACHE") {
                return array;
            }
        }
        // An empty pointer means that no array of the cache type has been discovered, so assert on
        // the result before using it.
        return DevicePtr();
    }
};

// The first class of that name at or below a capability node, depth first.
Common::shared_ptr<Core::Capability> ClassOf(const Common::shared_ptr<Core::Capability>& node, const char* name)
{
    if (!node) {
        // Passing null on lets callers chain without checks: Offered() on a missing capability
        // tree gives an empty list, which then differs visibly from the list expected.
        return node;
    }
    if (node->HasAttributeValue("ATTR_NAME_ATTRIBUTE_NAME", name)) {
        // The node itself is tested before its children, so of two nested classes with the same
        // name the outer one is returned.
        return node;
    }
    for (Core::CapabilityList::iterator it = node->ChildrenBegin(); it != node->ChildrenEnd(); ++it) {
        Common::shared_ptr<Core::Capability> found = ClassOf(*it, name);
        if (found) {
            return found;
        }
    }
    return Common::shared_ptr<Core::Capability>();
}

// That class's instances, "*" marking the default.
std::vector<std::string> Offered(const Common::shared_ptr<Core::Capability>& node, const char* name)
{
    std::vector<std::string> values;
    Common::shared_ptr<Core::Capability> found = ClassOf(node, name);
    if (!found) {
        return values;
    }
    for (Core::CapabilityList::iterator it = found->ChildrenBegin(); it != found->ChildrenEnd(); ++it) {
        // A value is listed under the same attribute name as its class. The star is added to the
        // text, so comparing with "10000000*" checks the value and its being the default at once,
        // and the order of the list counts too.
        values.push_back(text((*it)->GetAttributeString(name)) + ((*it)->HasAttribute("ATTR_NAME_DEFAULT_VALUE") ? "*" : ""));
    }
    return values;
}

// Follows one cache from offer to capture: the controller offers the caching array, the primary
// offers its cache, the create command is checked byte by byte, and then both records, the
// refusals that follow and the captured script are checked.
TEST_F(SsdCachingTest, ACachingArrayAndACacheLogicalDriveBoundToItsPrimary)
{
    Machine([](json& c) { Raid5AndSsds(c, {Drive(4, true), Drive(5, true), Drive(6, true, "sata")}); }, false);
    Refresh();
    const DevicePtr controller = Controller();
    ASSERT_TRUE(controller);
    ASSERT_EQ(Attr(LogicalDrive(0), "ATTR_NAME_USEABLE_BLOCKS"), "100000000");
    EXPECT_EQ(Refusal(controller, kCachingArray), "");
    controller->OperationsBegin();
    Common::shared_ptr<Core::Capability> offer = controller->GetOperation(kCachingArray)->GetCapability(controller);
    // Bays 4 and 5 are SAS and bay 6 is SATA, so both interfaces are offered, with SAS as the
    // default. The array below is made of the two SAS drives.
    EXPECT_EQ(Offered(offer, "ATTR_NAME_INTERFACE"),
              (std::vector<std::string>{"ATTR_VALUE_INTERFACE_SAS_SSD*", "ATTR_VALUE_INTERFACE_SATA_SSD"}));

    ASSERT_EQ(Status(PerformOffered(controller, kCachingArray,
                                    {{"ATTR_NAME_UNIQUE_ID", Id(Bay(4))}, {"ATTR_NAME_UNIQUE_ID", Id(Bay(5))}})),
              kSuccess);
    const Core::Device::ReenumeratePredicate everything;
    controller->Reenumerate(everything);
    const DevicePtr cachingArray = CachingArray();
    ASSERT_TRUE(cachingArray);
    EXPECT_EQ(Refusal(cachingArray, kCachingDrive), "");
    EXPECT_EQ(Refusal(Array(0), kCachingDrive), "ATTR_VALUE_UNAVAILABLE_REASON_NOT_A_CACHING_ARRAY");

    // The primary of 100,000,000 blocks is offered RAID 0 only, up to its own size.
    const DevicePtr primary = LogicalDrive(0);
    EXPECT_EQ(Refusal(primary, kCachingDrive), "");
    Common::shared_ptr<Core::Capability> settings = primary->GetOperation(kCachingDrive)->GetCapability(primary);
    EXPECT_EQ(Offered(settings, "ATTR_NAME_RAID"), (std::vector<std::string>{"ATTR_VALUE_RAID_0*"}));
    Common::shared_ptr<Core::Capability> size = ClassOf(settings, "ATTR_NAME_USEABLE_BLOCKS");
    ASSERT_TRUE(size);
    EXPECT_EQ(text(size->GetAttributeString("ATTR_NAME_MAXIMUM_VALUE")), "100000000");
    EXPECT_EQ(text(size->GetAttributeString("ATTR_NAME_MINIMUM_VALUE")), "2097152");
    // The size suggested is a tenth of the primary: 100,000,000 / 10 = 10,000,000. It lies above
    // the minimum of 2,097,152; for a smaller primary the minimum takes over, as a later test
    // shows.
    EXPECT_EQ(Offered(settings, "ATTR_NAME_USEABLE_BLOCKS"), (std::vector<std::string>{"10000000*"}));
    // Asked of the caching array, the candidates are the cacheable data drives.
    Common::shared_ptr<Core::Capability> candidates =
        cachingArray->GetOperation(kCachingDrive)->GetCapability(cachingArray);
    EXPECT_EQ(Offered(candidates, "ATTR_NAME_PRIMARY_LUN_TO_CACHE"), (std::vector<std::string>{Id(primary) + "*"}));

    // The log begins after the caching array exists, so the writes that made the array are not
    // among those examined.
    StartLog();
    const std::size_t from = LogSize();
    ASSERT_EQ(Status(PerformOffered(primary, kCachingDrive,
                                    {{"ATTR_NAME_RAID", "ATTR_VALUE_RAID_0"}, {"ATTR_NAME_USEABLE_BLOCKS", "10000000"}})),
              kSuccess);
    std::vector<Write> creates;
    for (const Write& w : FullWritesSince(from)) {
        // Making the logical drive sends other writes as well. Command 0xC0 to unit 1 singles out
        // the one that binds the cache to its primary, and it must be sent exactly once.
        if (w.command == 0xC0 && w.unit == 1) {
            creates.push_back(w);
        }
    }
    ASSERT_EQ(creates.size(), 1u);
    EXPECT_EQ(creates[0].parameter, (1u << 16) | 1u);
    EXPECT_EQ(creates[0].data.at(3), 1u) << "hashing";
    EXPECT_EQ(creates[0].data.at(4), 2u) << "write policy";
    EXPECT_EQ(LE(creates[0].data, 5, 2), 0u) << "the primary";
    EXPECT_EQ(LE(creates[0].data, 7, 4), 128u) << "cache line";
    EXPECT_EQ(creates[0].data.at(75), 3u) << "warm depth";

    const json cache = LogicalEntry(1);
    ASSERT_TRUE(cache.is_object());
    EXPECT_EQ(cache["raid"], "0");
    // 10,000,000 blocks asked for, down to whole cylinders of 255 heads and 32 sectors.
    EXPECT_EQ(cache["blocksPerDrive"].get<std::uint64_t>() * 2 / 8160, 10000000u / 8160);
    EXPECT_FALSE(cache.contains("blocks")) << "no disk signature";
    const Bytes record = Record(1);
    EXPECT_EQ(LE(record, 50, 2), 128u) << "stripe";
    EXPECT_NE(record.at(87) & 0x04, 0) << "caching property";
    // Byte 268 of a record tells the drive's part in caching: 1 for a cache logical drive, 2 for a
    // primary, 0 for a drive with no binding.
    EXPECT_EQ(record.at(268), 0x01) << "a cache logical drive";
    EXPECT_EQ(Record(0).at(268), 0x02) << "a primary";
    // The primary's record names its cache: the two bytes at 271 hold the number of the cache
    // logical drive, here 1.
    EXPECT_EQ(LE(Record(0), 271, 2), 1u);
    Refresh();
    EXPECT_EQ(Attr(LogicalDrive(0), "ATTR_NAME_CACHING_ASSOCIATION"), "ATTR_VALUE_CACHING_ASSOCIATION_PRIMARY_LUN");
    EXPECT_EQ(Refusal(LogicalDrive(0), kCachingDrive), "ATTR_VALUE_UNAVAILABLE_REASON_ALREADY_CACHED");
    EXPECT_EQ(Refusal(Controller(), kCachingArray), "ATTR_VALUE_UNAVAILABLE_REASON_CACHE_ARRAY_EXISTS");
    const std::string capture = CaptureOfMachine();
    EXPECT_EQ(LinesStarting(capture, "; Caching Logical Drive Specifications").size(), 1u) << capture;
    // Scripts count logical drives from 1 and the machine from 0, so drive 1 is captured as 2 and
    // its primary 0 as 1.
    EXPECT_EQ(LinesStarting(capture, "CachingLogicalDrive= 2").size(), 1u) << capture;
    EXPECT_EQ(LinesStarting(capture, "CachedLogicalDrive= 1").size(), 1u) << capture;
}

// Each case is a machine that differs from a working one in one respect, with the reason the
// controller should give. Two more machines follow for the battery count and the default
// interface.
TEST_F(SsdCachingTest, TheCachingArrayFilterAndItsDrives)
{
    struct Case {
        const char* what;
        std::function<void(json&)> machine;
        const char* reason;
    };
    // Returns a function that builds the machine later, when Machine() calls it. The capture is by
    // value because the arguments are gone by then. Bay 1 holds the logical drive and bay 2 is the
    // unassigned SSD.
    const auto oneLogical = [](json logical, std::vector<json> extra = {}) {
        return [=](json& c) {
            std::vector<json> drives = {Drive(1, false), Drive(2, true)};
            drives.insert(drives.end(), extra.begin(), extra.end());
            CachingController(c, drives, json::array({{{"physicalDrives", {0}}, {"logicalDrives", {logical}}}}));
        };
    };
    const std::vector<Case> cases = {
        {"2,097,152 blocks are cacheable", oneLogical(Logical("0", 2097152)), ""},
        {"2,097,151 blocks are not", oneLogical(Logical("0", 2097151)), "ATTR_VALUE_UNAVAILABLE_REASON_NO_CACHEABLE_VOLUMES"},
        {"no battery",
         [=](json& c) {
             oneLogical(Logical("0", 3000000))(c);
             // The battery count is given in two places, and both go: the answer to 0xC1 set up by
             // CachingController() and the count in the cache settings.
             c["answers"].erase("0xC1");
             c["cache"]["batteries"] = 0;
         },
         "ATTR_VALUE_UNAVAILABLE_REASON_CACHE_STATUS_NOT_OK"},
        {"no SSD", [](json& c) {
             CachingController(c, {Drive(1, false), Drive(2, false)},
                               json::array({{{"physicalDrives", {0}}, {"logicalDrives", {Logical("0", 3000000)}}}}));
         },
         "ATTR_VALUE_UNAVAILABLE_REASON_UNASSIGNED_SSD_DRIVES_FOR_CREATION_NOT_AVAILABLE"},
        {"no SSD caching", [=](json& c) {
             oneLogical(Logical("0", 3000000))(c);
             // Removes the entry that CachingController() appended last to the 0x11 answers and
             // leaves the features set before it in place.
             c["answers"]["0x11"].erase(c["answers"]["0x11"].size() - 1);
         },
         "ATTR_VALUE_UNAVAILABLE_REASON_NOT_SUPPORTED"},
    };
    for (const Case& c : cases) {
        Machine(c.machine, false);
        Refresh();
        ASSERT_TRUE(Controller()) << c.what;
        EXPECT_EQ(Refusal(Controller(), kCachingArray), c.reason) << c.what;
    }

    // Without a battery count the batteries do not refuse.
    Machine(oneLogical(Logical("0", 3000000)), false);
    Refresh();
    ASSERT_EQ(Attr(Controller(), "ATTR_NAME_BATTERY_PACK_COUNT"), "1");
    // The attribute is taken from the device in memory, not from the machine. A Refresh() between
    // this line and the check would bring the count back.
    Controller()->RemoveAttribute("ATTR_NAME_BATTERY_PACK_COUNT");
    EXPECT_EQ(Refusal(Controller(), kCachingArray), "");

    // Only SATA SSDs: SATA is the default interface.
    Machine(oneLogical(Logical("0", 3000000)), false);
    // Index 1 is bay 2, the lone SSD of this machine. With it turned into a SATA drive no SAS SSD
    // is left, so a single interface is offered and carries the default mark.
    ChangeMachine([](json& c) { c["physicalDrives"][1]["type"] = "sata"; });
    Refresh();
    Controller()->OperationsBegin();
    Common::shared_ptr<Core::DeviceOperation> operation = Controller()->GetOperation(kCachingArray);
    ASSERT_TRUE(operation);
    EXPECT_EQ(Offered(operation->GetCapability(Controller()), "ATTR_NAME_INTERFACE"),
              (std::vector<std::string>{"ATTR_VALUE_INTERFACE_SATA_SSD*"}));
}

TEST_F(SsdCachingTest, ACacheLogicalDriveForAPrimaryTooSmallOrTooLarge)
{
    // Data drives 0 (100,000,000 blocks), 1 (2,097,151) and 2 (5,000,000).
    Machine(
        [](json& c) {
        CachingController(c, {Drive(1, false), Drive(2, false), Drive(3, false), Drive(4, false), Drive(5, false),
                              Drive(6, true), Drive(7, true)},
                          json::array({{{"physicalDrives", {0, 1, 2}}, {"logicalDrives", {Logical("5", 50000128)}}},
                                       {{"physicalDrives", {3}}, {"logicalDrives", {Logical("0", 2097151)}}},
                                       {{"physicalDrives", {4}}, {"logicalDrives", {Logical("0", 5000000)}}}}));
        },
        false);
    Refresh();
    // Drive 1 is too small as well, yet the missing caching array is the reason given: that check
    // comes before the size. Once CacheThrough() has made the array, the same drive reports its
    // size.
    EXPECT_EQ(Refusal(LogicalDrive(1), kCachingDrive), "ATTR_VALUE_UNAVAILABLE_REASON_NO_CACHING_ARRAY");
    CacheThrough({6, 7}, {0});
    EXPECT_EQ(Refusal(LogicalDrive(1), kCachingDrive), "ATTR_VALUE_UNAVAILABLE_REASON_SIZE_TOO_SMALL");
    const DevicePtr five = LogicalDrive(2);
    ASSERT_EQ(Refusal(five, kCachingDrive), "");
    // A tenth of 5,000,000 would be 500,000, less than the smallest cache allowed, so the
    // suggestion is raised to 2,097,152.
    EXPECT_EQ(Offered(five->GetOperation(kCachingDrive)->GetCapability(five), "ATTR_NAME_USEABLE_BLOCKS"),
              (std::vector<std::string>{"2097152*"}));

    // Limits that cache nothing: every size is too big, a small one too small.
    ChangeMachine([](json& c) { c["ssdCache"] = json{{"records", json::array()}}; });
    Refresh();
    EXPECT_EQ(Refusal(LogicalDrive(2), kCachingDrive), "ATTR_VALUE_UNAVAILABLE_REASON_SIZE_TOO_BIG");
    // Both limits are broken for this drive now, and the lower one is reported, so the test for
    // too small runs before the test for too big.
    EXPECT_EQ(Refusal(LogicalDrive(1), kCachingDrive), "ATTR_VALUE_UNAVAILABLE_REASON_SIZE_TOO_SMALL");
}

TEST_F(SsdCachingTest, TheEmulatedControllerBindsOnlyACacheDriveToAFreeDataDrive)
{
    Machine([](json& c) { Raid5AndSsds(c, {Drive(4, true), Drive(5, true)}); }, false);
    Refresh();
    CacheThrough({4, 5}, {0});
    const std::string layout = Layout();
    EXPECT_EQ(Attr(LogicalDrive(1), "ATTR_NAME_CACHING_ASSOCIATION"), "ATTR_VALUE_CACHING_ASSOCIATION_CACHE_LUN");
    // Deleting a bound drive without dissolving its binding is refused.
    EXPECT_FALSE(ClearLogicalDriveConfiguration(*LogicalDrive(0)).Succeeded());
    EXPECT_EQ(Layout(), layout);
    // Deleting the primary dissolves its cache first and takes the cache drive too.
    EXPECT_EQ(Status(PerformOffered(LogicalDrive(0), "OPERATION_WRITE_DELETE_LOGICAL_DRIVE")), kSuccess);
    EXPECT_FALSE(LogicalEntry(0).is_object());
    EXPECT_FALSE(LogicalEntry(1).is_object());
}

// Two RAID 1 logical drives on SAS SSDs (bays 1-2), a RAID 0 on a SAS drive
// (bay 3), and unassigned SSDs in bays 4 and 5.
void SsdArray(json& c)
{
    // The logical drives are numbered 0 and 1 on the SSD array and 2 on the other. The bit masks
    // and the drive numbers in the tests below depend on that order.
    CachingController(c, {Drive(1, true), Drive(2, true), Drive(3, false), Drive(4, true), Drive(5, true)},
                      json::array({{{"physicalDrives", {0, 1}},
                                    {"logicalDrives", {Logical("1", 3000000), Logical("1", 3000000)}}},
                                   {{"physicalDrives", {2}}, {"logicalDrives", {Logical("0", 3000000)}}}}));
}

std::vector<int> Commands(const std::vector<Write>& writes)
{
    std::vector<int> commands;
    for (const Write& w : writes) {
        // Packs command and unit into one number that reads well in hex: command 0x51 to unit 1 is
        // 0x5101. The unit is a single byte, so two different pairs can't give the same number.
        commands.push_back(w.command * 0x100 + w.unit);
    }
    return commands;
}

// Goes to the accelerated path, asks for it again, and returns. Byte 26 of a record, bit 0x08, is
// the flag that puts a logical drive on that path; drive 2 on the other array must never take it.
TEST_F(SsdCachingTest, AnSsdArrayMovesOntoTheAcceleratedPathAndBack)
{
    Machine([](json& c) { SsdArray(c); }, false);
    Refresh();
    EXPECT_EQ(Refusal(Array(1), kAcceleration), "ATTR_VALUE_UNAVAILABLE_REASON_NOT_APPLICABLE") << "no SSDs";
    ASSERT_EQ(Refusal(Array(0), kAcceleration), "");
    StartLog();
    std::size_t from = LogSize();
    ASSERT_EQ(Status(PerformOffered(Array(0), kAcceleration, {{"ATTR_NAME_ACCELERATION_MODE", kAccelerated}})), kSuccess);
    // The cache goes off for both drives first, then each takes the flag.
    EXPECT_EQ(Commands(FullWritesSince(from)), (std::vector<int>{0xC000, 0x5100, 0x5101}));
    EXPECT_EQ(Record(0).at(26) & 0x08, 0x08);
    EXPECT_EQ(Record(1).at(26) & 0x08, 0x08);
    EXPECT_EQ(Record(2).at(26) & 0x08, 0);
    // Bit n of the first byte stands for logical drive n, and a set bit means its cache is off.
    // The mask 0x07 keeps drives 0 to 2; 0x03 is binary 011, so drives 0 and 1 are off and drive 2
    // is still on.
    EXPECT_EQ(std::stoi(State()["cache"]["disabledMap"].get<std::string>().substr(0, 2), nullptr, 16) & 0x07, 0x03);
    EXPECT_EQ(LinesStarting(CaptureOfMachine(), "SSDArdent= Enable").size(), 1u);

    Refresh();
    EXPECT_EQ(Attr(Array(0), "ATTR_NAME_ACCELERATION_MODE"), kAccelerated);
    EXPECT_EQ(Refusal(Controller(), kCachingArray), "") << "the RAID 0 drive is cacheable still";
    from = LogSize();
    EXPECT_EQ(Status(PerformOffered(Array(0), kAcceleration, {{"ATTR_NAME_ACCELERATION_MODE", kAccelerated}})), kSuccess);
    EXPECT_TRUE(FullWritesSince(from).empty()) << "already there: nothing sent";

    from = LogSize();
    ASSERT_EQ(Status(PerformOffered(Array(0), kAcceleration, {{"ATTR_NAME_ACCELERATION_MODE", kIndependent}})), kSuccess);
    // The way back runs in the opposite order: the flags are cleared first and the cache command
    // comes last. In both directions the cache is thus not touched while a drive of the array has
    // the flag.
    EXPECT_EQ(Commands(FullWritesSince(from)), (std::vector<int>{0x5100, 0x5101, 0xC000}));
    EXPECT_EQ(Record(0).at(26) & 0x08, 0);
    EXPECT_EQ(Record(1).at(26) & 0x08, 0);
    EXPECT_EQ(std::stoi(State()["cache"]["disabledMap"].get<std::string>().substr(0, 2), nullptr, 16) & 0x07, 0x03)
        << "no accelerator asked for";
    EXPECT_EQ(LinesStarting(CaptureOfMachine(), "SSDArdent= Disable").size(), 1u);

    Refresh();
    EXPECT_EQ(Status(PerformOffered(Array(0), kAcceleration, {{"ATTR_NAME_ACCELERATION_MODE", "SIDEWAYS"}})),
              "ATTR_VALUE_STATUS_ARGUMENT_INVALID");
}

// The steps are not rolled back. What was done before the refused command stays, and what comes
// after it is not attempted.
TEST_F(SsdCachingTest, AFailedStepLeavesTheDrivesAfterItAsTheyWere)
{
    // A sense of the second drive refused: the first keeps its flag, the second its record.
    Machine([](json& c) { SsdArray(c); }, false);
    Refresh();
    // The key names command 0x50 for unit 1, so the sense of drive 0 still works. It is put in
    // after Refresh(), so discovery has run without it. Drive 0 is flagged before drive 1 is
    // sensed, which shows that each drive is read and written in turn.
    ChangeMachine([](json& c) { c["refusedCommands"]["0x50:1"] = "052400"; });
    EXPECT_NE(Status(PerformOffered(Array(0), kAcceleration, {{"ATTR_NAME_ACCELERATION_MODE", kAccelerated}})), kSuccess);
    EXPECT_EQ(Record(0).at(26) & 0x08, 0x08);
    EXPECT_EQ(Record(1).at(26) & 0x08, 0);
    EXPECT_EQ(LogicalEntry(1)["blocksPerDrive"], 3000000u);
    // The second drive starts right behind the first one's 3,000,000 blocks, so an unchanged
    // offset and size show that its place on the array was left alone.
    EXPECT_EQ(LogicalEntry(1)["dataOffset"], 3000000u);

    // The cache switch refused: no drive takes the flag.
    Machine([](json& c) { SsdArray(c); }, false);
    Refresh();
    const std::string layout = Layout();
    // With no unit in the key, the refusal covers the command as such. The cache switch is the
    // first write in the sequence, so the whole layout must be as before.
    ChangeMachine([](json& c) { c["refusedCommands"]["0xC0"] = "052400"; });
    EXPECT_NE(Status(PerformOffered(Array(0), kAcceleration, {{"ATTR_NAME_ACCELERATION_MODE", kAccelerated}})), kSuccess);
    EXPECT_EQ(Layout(), layout);

    // The emulated controller refuses the flag off an SSD array, or without the bypass.
    ChangeMachine([](json& c) { c.erase("refusedCommands"); });
    Machine(
        [](json& c) {
            SsdArray(c);
            // Assigning replaces the whole 0x11 list with the caching entry alone, which drops
            // what SetFeatures() had put there for the bypass.
            c["answers"]["0x11"] = json::array({json{{"offset", 124}, {"hex", "01"}}});
        },
        false);
    Refresh();
    for (int number : {0, 2}) {
        SenseLogicalDriveCommand<SenseLogicalDriveConfigurationTrait> sense(static_cast<std::uint16_t>(number));
        Core::OperationReturn result(kSuccess);
        Schema::ArrayController* controller = dynamic_cast<Schema::ArrayController*>(Controller().get());
        ASSERT_TRUE(controller);
        ASSERT_TRUE(sense.execute(*controller));
        LogicalDriveConfigPointer record = sense.getBuffer();
        // The flag is set in the raw record, at the same offset that Record() is checked at, and
        // written back as it is. No operation stands between, so a refusal must come from the
        // emulated controller itself.
        reinterpret_cast<unsigned char*>(record.get())[26] |= 0x08;
        SetLogicalDriveCommand<SetLogicalDriveConfigurationTrait> set(static_cast<std::uint16_t>(number), record);
        EXPECT_FALSE(set.execute(*controller)) << number;
    }
    // Logical() gives no configuration, so the missing key shows that neither write was stored.
    EXPECT_FALSE(LogicalEntry(0).contains("configuration")) << "nothing written";
}

TEST_F(SsdCachingTest, CacheDrivesOfTheArrayGoFirstWhenTheyAreTheLastOnes)
{
    // Two arrays and the caching array: another array's cache after this one's is in the way.
    Machine([](json& c) { SsdArray(c); }, false);
    Refresh();
    // The caches are made in the order of the primaries, so the one for drive 2 on the second
    // array comes after the one for drive 0. The first array's cache is then not the last, and its
    // acceleration is refused.
    CacheThrough({4, 5}, {0, 2});
    EXPECT_EQ(Refusal(Array(0), kAcceleration),
              "ATTR_VALUE_UNAVAILABLE_REASON_NOT_LAST_CACHE_LOGICAL_DRIVE_IN_CACHE_ARRAY");

    // Without the other array the check is skipped, and the cache drive is deleted first.
    Machine(
        [](json& c) {
            SsdArray(c);
            // Takes away the second array and with it logical drive 2. The data drives are then 0
            // and 1, and the cache made next gets number 2, the one looked for after the change.
            c["arrays"].erase(1);
        },
        false);
    Refresh();
    CacheThrough({4, 5}, {0});
    ASSERT_EQ(Attr(LogicalDrive(0), "ATTR_NAME_CACHING_ASSOCIATION"), "ATTR_VALUE_CACHING_ASSOCIATION_PRIMARY_LUN");
    ASSERT_EQ(Refusal(Array(0), kAcceleration), "");
    ASSERT_EQ(Status(PerformOffered(Array(0), kAcceleration, {{"ATTR_NAME_ACCELERATION_MODE", kAccelerated}})), kSuccess);
    EXPECT_FALSE(LogicalEntry(2).is_object()) << "the cache drive is gone";
    EXPECT_EQ(Record(0).at(268), 0) << "no binding left";
    EXPECT_EQ(Record(0).at(26) & 0x08, 0x08);
    Refresh();
    EXPECT_EQ(Attr(LogicalDrive(0), "ATTR_NAME_LOGICAL_DRIVE_ACCELERATOR"), "ATTR_VALUE_LOGICAL_DRIVE_ACCELERATOR_IO_BYPASS");
    // Its drives on the bypass are cacheable no more.
    EXPECT_EQ(Refusal(Controller(), kCachingArray), "ATTR_VALUE_UNAVAILABLE_REASON_NO_CACHEABLE_VOLUMES");
}


const char* const kParameters = "OPERATION_WRITE_MODIFY_SSD_CACHING_PARAMETERS";
const char* const kPolicyName = "ATTR_NAME_CACHE_WRITE_POLICY";

// The caching parameters of primary 0, cached by logical drive 3 (1 and 2
// beside it on its array).
class SsdCachingParametersTest : public SsdCachingTest {
protected:
    // The capability masks survive a Refresh(), so they are switched off here for the tests that
    // follow. A test that stopped early may have no device tree, and Mask() needs its root, hence
    // the rediscovery. All this comes before the base class cleans up.
    void TearDown() override
    {
        if (!root) {
            Refresh();
        }
        Mask("ATTR_NAME_CAPABILITY_MASK_QUARVEL_DEBUG", "ATTR_VALUE_CAPABILITY_MASK_QUARVEL_DEBUG_DISABLE");
        Mask("ATTR_NAME_CAPABILITY_MASK_DRL", "ATTR_VALUE_CAPABILITY_MASK_DRL_DISABLE");
        SsdCachingTest::TearDown();
    }

    void Mask(const char* name, const char* value)
    {
        // EXPECT rather than ASSERT, so that a mask that fails to change does not keep TearDown()
        // from going on to the next one and the base class.
        EXPECT_EQ(Status(OperationsTest::Perform<Operations::WriteSetCapabilityMask>(root, {{name, value}})), kSuccess);
    }

    // Adds two more RAID 5 logical drives before the cache is made, which gives the cache number
    // 3, so it can't be mistaken for the 1s found elsewhere in the commands. The log starts last
    // and leaves out everything done here.
    void CachedPrimary()
    {
        Machine(
            [](json& c) {
                Raid5AndSsds(c, {Drive(4, true), Drive(5, true)});
                c["arrays"][0]["logicalDrives"].push_back(Logical("5", 1000000));
                c["arrays"][0]["logicalDrives"].push_back(Logical("5", 1000000));
            },
            false);
        Refresh();
        CacheThrough({4, 5}, {0});
        ASSERT_EQ(Attr(LogicalDrive(3), "ATTR_NAME_CACHING_ASSOCIATION"), "ATTR_VALUE_CACHING_ASSOCIATION_CACHE_LUN");
        StartLog();
    }

    // Asks an operation of its own for the settings, not the one held by the drive. It takes the
    // drive's attributes as they are, including those a test has changed by hand.
    Common::shared_ptr<Core::Capability> Tree(const DevicePtr& drive)
    {
        Operations::WriteManageSSDCaching operation;
        return operation.GetCapability(drive);
    }
};

TEST_F(SsdCachingParametersTest, OfferedOnlyWithTheDebugMaskOnAPrimary)
{
    CachedPrimary();
    EXPECT_EQ(Refusal(LogicalDrive(0), kParameters), "ATTR_VALUE_UNAVAILABLE_REASON_NOT_SUPPORTED");
    EXPECT_EQ(Refusal(LogicalDrive(3), "OPERATION_WRITE_REORDER_LOGICAL_DRIVE"),
              "ATTR_VALUE_UNAVAILABLE_REASON_UNSUPPORTED_FOR_THIS_DRIVE_TYPE");
    EXPECT_EQ(Refusal(LogicalDrive(1), "OPERATION_WRITE_REORDER_LOGICAL_DRIVE"),
              "ATTR_VALUE_UNAVAILABLE_REASON_UNSUPPORTED_CONTROLLER_HAS_CACHE_DRIVE");

    Mask("ATTR_NAME_CAPABILITY_MASK_QUARVEL_DEBUG", "ATTR_VALUE_CAPABILITY_MASK_QUARVEL_DEBUG_ENABLE");
    Refresh();
    EXPECT_EQ(Refusal(LogicalDrive(0), kParameters), "");
    EXPECT_EQ(Refusal(LogicalDrive(1), kParameters), "ATTR_VALUE_UNAVAILABLE_REASON_NOT_A_CACHING_VOLUME");
    EXPECT_EQ(Refusal(LogicalDrive(3), kParameters), "ATTR_VALUE_UNAVAILABLE_REASON_NOT_A_CACHING_VOLUME");
    EXPECT_EQ(Offered(Tree(LogicalDrive(0)), kPolicyName),
              (std::vector<std::string>{"ATTR_VALUE_CACHE_WRITE_POLICY_WRITEBACKSAFE",
                                        "ATTR_VALUE_CACHE_WRITE_POLICY_WRITEBACKUNSAFE",
                                        "ATTR_VALUE_CACHE_WRITE_POLICY_READONLY*",
                                        "ATTR_VALUE_CACHE_WRITE_POLICY_WRITETHROUGH",
                                        "ATTR_VALUE_CACHE_WRITE_POLICY_WRITETHROUGHNOLOAD"}));
    EXPECT_EQ(Offered(Tree(LogicalDrive(0)), "ATTR_NAME_MAX_LU_READ_COMMANDS"), std::vector<std::string>{"0*"});
    const DevicePtr raid0 = LogicalDrive(0);
    // Changes the level on the device in memory only. For a RAID 0 primary the policy
    // WRITEBACKSAFE is no longer offered, which leaves WRITEBACKUNSAFE as the first in the list.
    raid0->AddAttribute(Core::AttributePair("ATTR_NAME_RAID", Core::AttributeValue("ATTR_VALUE_RAID_0")));
    EXPECT_EQ(Offered(Tree(raid0), kPolicyName).front(), "ATTR_VALUE_CACHE_WRITE_POLICY_WRITEBACKUNSAFE");
    Mask("ATTR_NAME_CAPABILITY_MASK_DRL", "ATTR_VALUE_CAPABILITY_MASK_DRL_ENABLE");
    // With this mask on, both command counts disappear from the settings while the write policy
    // stays. ClassOf() is used because an empty list from Offered() could also mean a class
    // without values.
    EXPECT_FALSE(ClassOf(Tree(raid0), "ATTR_NAME_MAX_LU_WRITE_COMMANDS"));
    EXPECT_FALSE(ClassOf(Tree(raid0), "ATTR_NAME_MAX_LU_READ_COMMANDS"));
    EXPECT_TRUE(ClassOf(Tree(raid0), kPolicyName));
}

TEST_F(SsdCachingParametersTest, ThePrimaryTakesThePolicyAndTheCounts)
{
    CachedPrimary();
    Mask("ATTR_NAME_CAPABILITY_MASK_QUARVEL_DEBUG", "ATTR_VALUE_CAPABILITY_MASK_QUARVEL_DEBUG_ENABLE");
    Refresh();
    std::size_t before = ReadMachine()["commandLog"].size();
    ASSERT_EQ(Status(PerformOffered(LogicalDrive(0), kParameters,
                                    {{kPolicyName, "ATTR_VALUE_CACHE_WRITE_POLICY_WRITETHROUGH"},
                                     {"ATTR_NAME_MAX_LU_WRITE_COMMANDS", "64"}})),
              kSuccess);
    std::vector<Write> sent = FullWritesSince(before);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].command, 0xC0);
    EXPECT_EQ(sent[0].unit, 1);
    EXPECT_EQ(sent[0].parameter, 0x00050003u);
    EXPECT_EQ(sent[0].data[4], 2) << "write-through";
    EXPECT_EQ(LE(sent[0].data, 5, 2), 0u) << "the primary";
    EXPECT_EQ(sent[0].data[11], 64);
    EXPECT_EQ(sent[0].data[12], 0);
    // The write count sent in byte 11 of the data ends up in byte 279 of the primary's record.
    EXPECT_EQ(Record(0)[279], 64);
    Refresh();
    EXPECT_EQ(Attr(LogicalDrive(0), kPolicyName), "ATTR_VALUE_CACHE_WRITE_POLICY_WRITETHROUGH");

    // No argument: the present settings go back, with no counts.
    before = ReadMachine()["commandLog"].size();
    ASSERT_EQ(Status(PerformOffered(LogicalDrive(0), kParameters)), kSuccess);
    sent = FullWritesSince(before);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].data[4], 2);
    // The policy is carried over from the present settings, but the counts are not: the 64 set
    // above becomes 0. Whoever changes one setting has to give the counts again to keep them.
    EXPECT_EQ(sent[0].data[11], 0);
    EXPECT_EQ(Record(0)[279], 0);

    const std::string layout = Layout();
    before = ReadMachine()["commandLog"].size();
    // 64 was accepted above and 65 is one over the limit. 300 would be 44 if it were cut to a byte
    // before the check, and "+5" shows that a sign is refused even when the number would fit.
    for (const char* count : {"65", "-1", "300", "+5"}) {
        const Core::OperationReturn refused =
            PerformOffered(LogicalDrive(0), kParameters, {{"ATTR_NAME_MAX_LU_READ_COMMANDS", count}});
        EXPECT_EQ(Status(refused), "ATTR_VALUE_STATUS_ARGUMENT_INVALID") << count;
        EXPECT_EQ(text(refused.GetAttributeString("ATTR_NAME_ARGUMENT_NAME")), "ATTR_NAME_MAX_LU_READ_COMMANDS");
    }
    // The right policy in lower case is refused, so values are compared with regard to case.
    EXPECT_EQ(Status(PerformOffered(LogicalDrive(0), kParameters, {{kPolicyName, "attr_value_cache_write_policy_readonly"}})),
              "ATTR_VALUE_STATUS_ARGUMENT_INVALID");
    EXPECT_TRUE(FullWritesSince(before).empty());
    EXPECT_EQ(Layout(), layout);
}

class CloneArrayTest : public SsdCachingTest {
protected:
    void SetUp() override
    {
        SsdCachingTest::SetUp();
        EnableOperation("ATTR_VALUE_TYPE_ARRAY_CONTROLLER", kClone);  // a library operation the utility leaves off
    }
};

TEST_F(CloneArrayTest, AnArrayIsCloneableWithAsManyFittingDrivesAsItHas)
{
    // The array takes bays 1 to 3 and the argument sets how many free drives follow. It is
    // captured by value, since the inner function runs after the outer one has returned.
    const auto machine = [](int unassigned) {
        return [unassigned](json& c) {
            c["physicalDrives"] = json::array();
            for (int bay = 1; bay <= 3 + unassigned; ++bay) {
                c["physicalDrives"].push_back(Drive(bay, false));
            }
            c["arrays"] = json::array({{{"physicalDrives", {0, 1, 2}}, {"logicalDrives", {Logical("5", 1000000)}}}});
        };
    };
    Machine(machine(2), false);
    Refresh();
    EXPECT_EQ(Refusal(Controller(), kClone), "ATTR_VALUE_UNAVAILABLE_REASON_NO_CLONEABLE_ARRAYS");
    // The controller refuses the operation on this machine, so one is constructed directly to show
    // that its settings are empty as well.
    Common::shared_ptr<Core::DeviceOperation> clone(new Operations::WriteCreateArrayClone());
    // This local hides the `root` of the fixture, the device that Mask() works on in the class
    // above. Below this line the name means a capability tree.
    Common::shared_ptr<Core::Capability> root = clone->GetCapability(Controller());
    EXPECT_EQ(root->ChildrenBegin(), root->ChildrenEnd());

    Machine(machine(3), false);
    Refresh();
    ASSERT_EQ(Refusal(Controller(), kClone), "");
    root = Controller()->GetOperation(kClone)->GetCapability(Controller());
    EXPECT_EQ(Offered(root, "ATTR_NAME_ARRAY_ID"), (std::vector<std::string>{Id(Array(0)) + "*"}));
    Common::shared_ptr<Core::Capability> drives = ClassOf(root, "ATTR_NAME_PHYSICAL_DRIVE_ID");
    ASSERT_TRUE(drives);
    // Minimum and maximum are both the source's drive count: exactly three drives have to be
    // named.
    EXPECT_EQ(text(drives->GetAttributeString("ATTR_NAME_CARDINALITY_MULTIPLE_MINIMUM")), "3");
    EXPECT_EQ(text(drives->GetAttributeString("ATTR_NAME_CARDINALITY_MULTIPLE_MAXIMUM")), "3");
    // No star on any of them: the drives have no default, so a caller must choose them. The
    // source's own bays 1 to 3 are not offered.
    EXPECT_EQ(Offered(root, "ATTR_NAME_PHYSICAL_DRIVE_ID"),
              (std::vector<std::string>{Id(Bay(4)), Id(Bay(5)), Id(Bay(6))}));
}

TEST_F(CloneArrayTest, TheCopyHoldsTheSourcesLogicalDrivesInOrder)
{
    Machine([](json& c) {
        c["physicalDrives"] = json::array();
        for (int bay = 1; bay <= 8; ++bay) {
            c["physicalDrives"].push_back(Drive(bay, false));
        }
        // Both sizes are whole cylinders of 8,160 blocks. RAID 5 on four drives has 3 x 1,000,960
        // = 3,002,880 blocks, or 368 cylinders, and RAID 10 has 2 x 3,002,880 = 6,005,760, or 736.
        // Rounding down to cylinders takes nothing off, so the copy can be compared for equal
        // size.
        c["arrays"] = json::array(
            {{{"physicalDrives", {0, 1, 2, 3}}, {"logicalDrives", {Logical("5", 1000960), Logical("10", 3002880)}}}});
    }, false);
    Refresh();
    const std::string source = Id(Array(0));
    const std::string layout = Layout();
    StartLog();
    std::size_t from = LogSize();
    // Refused before anything is made: no drive named, another array's drive.
    Core::OperationReturn missing = PerformOffered(Controller(), kClone, {{"ATTR_NAME_ARRAY_ID", source}});
    EXPECT_EQ(Status(missing), "ATTR_VALUE_STATUS_ARGUMENT_MISSING");
    EXPECT_EQ(text(missing.GetAttributeString("ATTR_NAME_ARGUMENT_NAME")), "ATTR_NAME_PHYSICAL_DRIVE_ID");
    // Four drives are named, the right number, so the refusal is due to bay 1, which belongs to
    // the source array.
    Core::OperationReturn taken = PerformOffered(
        Controller(), kClone,
        {{"ATTR_NAME_ARRAY_ID", source}, {"ATTR_NAME_PHYSICAL_DRIVE_ID", Id(Bay(1))}, {"ATTR_NAME_PHYSICAL_DRIVE_ID", Id(Bay(5))},
         {"ATTR_NAME_PHYSICAL_DRIVE_ID", Id(Bay(6))}, {"ATTR_NAME_PHYSICAL_DRIVE_ID", Id(Bay(7))}});
    EXPECT_EQ(Status(taken), "ATTR_VALUE_STATUS_ARGUMENT_INVALID");
    EXPECT_TRUE(FullWritesSince(from).empty());
    EXPECT_EQ(Layout(), layout);
    EXPECT_EQ(All("ATTR_VALUE_TYPE_ARRAY").size(), 1u);

    Refresh();
    ASSERT_EQ(Status(PerformOffered(Controller(), kClone,
                                    {{"ATTR_NAME_ARRAY_ID", source},
                                     {"ATTR_NAME_PHYSICAL_DRIVE_ID", Id(Bay(5))},
                                     {"ATTR_NAME_PHYSICAL_DRIVE_ID", Id(Bay(6))},
                                     {"ATTR_NAME_PHYSICAL_DRIVE_ID", Id(Bay(7))},
                                     {"ATTR_NAME_PHYSICAL_DRIVE_ID", Id(Bay(8))}})),
              kSuccess);
    const json arrays = State()["arrays"];
    ASSERT_EQ(arrays.size(), 2u);
    ASSERT_EQ(arrays[1]["logicalDrives"].size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        const json& original = arrays[0]["logicalDrives"][i];
        const json& copy = arrays[1]["logicalDrives"][i];
        EXPECT_EQ(copy["raid"], original["raid"]) << i;
        EXPECT_EQ(copy["blocksPerDrive"], original["blocksPerDrive"]) << i;
        // The records are compared field by field, not as a whole: the stripe at 50 and the
        // sectors at 44 have to match the original's.
        const Bytes a = Hex(original["configuration"]), b = Hex(copy["configuration"]);
        EXPECT_EQ(LE(b, 50, 2), LE(a, 50, 2)) << i << ": stripe";
        EXPECT_EQ(b.at(44), a.at(44)) << i << ": sectors";
    }
    Refresh();
    const std::vector<DevicePtr> drives = All("ATTR_VALUE_TYPE_LOGICAL_DRIVE");
    ASSERT_EQ(drives.size(), 4u);
    for (std::size_t i = 0; i < 2; ++i) {
        // The copies are listed after the two originals, so the copy of drive i is at i + 2.
        EXPECT_EQ(Attr(drives[i + 2], "ATTR_NAME_USEABLE_BLOCKS"), Attr(drives[i], "ATTR_NAME_USEABLE_BLOCKS")) << i;
        EXPECT_EQ(Attr(drives[i + 2], "ATTR_NAME_ARRAY_ACCELERATOR"), Attr(drives[i], "ATTR_NAME_ARRAY_ACCELERATOR")) << i;
    }
}

// Input runs of the program on the test's machine file.
class SsdCachingRunTest : public SsdCachingTest {
protected:
    // Runs the program on the same file the fixture reads, so State(), Record() and the capture
    // show what the script did. Changes stay in the file from one run to the next.
    ScenarioResult Run(const std::string& script)
    {
        Scenario scenario;
        scenario.setMachineFile(machine_.file());
        scenario.writeFile("in.ini", script);
        return scenario.run({"-i", "in.ini"});
    }
};

TEST_F(SsdCachingRunTest, AConfigureScriptMakesTheCachingArrayAndTheCacheOfALogicalDrive)
{
    Machine(
        [](json& c) {
            c["sas"] = true;  // its drives go by port, box and bay
            Raid5AndSsds(c, {Drive(4, true), Drive(5, true)});
        },
        false);
    // The script numbers logical drives from 1: 2 is the cache, number 1 in the file, and 1 is its
    // primary, number 0. It gives no size, so the default applies.
    const ScenarioResult run = Run("Action= Configure\nMethod= Custom\nController= SLOT 1\n"
                                   "CachingArray= B\nDrive= 1I:1:4, 1I:1:5\n"
                                   "CachingLogicalDrive= 2\nCachedLogicalDrive= 1\nRAID= 0\n");
    EXPECT_EQ(run.exitStatus, 0) << run.file("error.ini");
    const json cache = LogicalEntry(1);
    ASSERT_TRUE(cache.is_object()) << run.file("error.ini");
    EXPECT_EQ(cache["raid"], "0");
    // The script's two drives form a RAID 0, hence the factor of two. A tenth of 100,000,000 again
    // comes to 1,225 whole cylinders.
    EXPECT_EQ(cache["blocksPerDrive"].get<std::uint64_t>() * 2 / 8160, 10000000u / 8160) << "a tenth of the primary";
    EXPECT_EQ(Record(1).at(268), 0x01);
    EXPECT_EQ(Record(0).at(268), 0x02);
    const std::string capture = CaptureOfMachine();
    EXPECT_EQ(LinesStarting(capture, "CachingArray= B").size(), 1u) << capture;
    EXPECT_EQ(LinesStarting(capture, "CachingLogicalDrive= 2").size(), 1u) << capture;
    EXPECT_EQ(LinesStarting(capture, "CachedLogicalDrive= 1").size(), 1u) << capture;
}

TEST_F(SsdCachingRunTest, SsdArdentInAReconfigureScript)
{
    Machine([](json& c) { SsdArray(c); }, false);
    const std::string head = "Action= Reconfigure\nMethod= Custom\nController= SLOT 1\n";
    ScenarioResult run = Run(head + "Array= A\nSSDArdent= Enable\n");
    EXPECT_EQ(run.exitStatus, 0) << run.file("error.ini");
    EXPECT_EQ(Record(0).at(26) & 0x08, 0x08);
    EXPECT_EQ(Record(1).at(26) & 0x08, 0x08);
    EXPECT_EQ(LinesStarting(CaptureOfMachine(), "SSDArdent= Enable").size(), 1u);

    // This run starts from what the first one left, with both flags set, so it checks a real
    // change back and not a machine that was never accelerated.
    run = Run(head + "Array= A\nSSDArdent= Disable\n");
    EXPECT_EQ(run.exitStatus, 0) << run.file("error.ini");
    EXPECT_EQ(Record(0).at(26) & 0x08, 0);
    EXPECT_EQ(LinesStarting(CaptureOfMachine(), "SSDArdent= Disable").size(), 1u);

    // An array of other drives: the warning, and nothing changes.
    const std::string layout = Layout();
    run = Run(head + "Array= B\nSSDArdent= Enable\n");
    EXPECT_NE(run.file("error.ini").find("(3100) SSD Ardent is not supported"), std::string::npos)
        << run.file("error.ini");
    EXPECT_EQ(Layout(), layout);
}

} // namespace

}  // namespace SsdCachingMachineTestFile
