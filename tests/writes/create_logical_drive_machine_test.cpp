// Creating logical drives on emulated controllers: the record the
// controller receives and keeps, the numbers and sizes the rules give, the
// refusals, the cache settings of the new drive, and what the next capture
// shows.

#include <algorithm>

#include "operations/write/create/create_logical_drive.h"
#include "operations/write/create/logical_drive_record.h"
#include "emulation/machine/kestrel/kestrel_controller.h"
#include "schema/array/array.h"
#include "write_machine_fixture.h"

namespace CreateLogicalDriveMachineTestFile {

using namespace WriteTest;

namespace {

const char* const kCreateArray = "OPERATION_WRITE_CREATE_ARRAY";
const char* const kCreate = "OPERATION_WRITE_CREATE_LOGICAL_DRIVE";
const char* const kSuccess = "ATTR_VALUE_STATUS_SUCCESS";

typedef std::vector<std::uint8_t> Bytes;

// The serial number follows from the bay, so bay 1 becomes ZRNLD101 and drives stay distinct
// within a machine. The size comes before the type because tests vary it more often.
json Drive(int bay, std::uint64_t blocks = 585937500, const char* type = "sas")
{
    return json{{"bay", bay}, {"serialNumber", "ZRNLD" + std::to_string(100 + bay)}, {"blocks", blocks}, {"type", type}};
}

// `count` unassigned drives in bays 1 on, and no array.
void Unassigned(json& controller, int count, std::uint64_t blocks = 585937500)
{
    // Both the drives and the arrays are replaced, so a setup that wants arrays has to add them
    // after this call, as ZeroOneAndThree does.
    json drives = json::array();
    for (int bay = 1; bay <= count; ++bay) {
        drives.push_back(Drive(bay, blocks));
    }
    controller["physicalDrives"] = drives;
    controller["arrays"] = json::array();
}

// Reads a little-endian number of up to eight bytes by starting at its last byte: 00 FD at an
// offset with width 2 gives 0xFD00. A field that runs past the end makes at() throw instead of
// reading foreign memory.
std::uint64_t LE(const Bytes& bytes, std::size_t offset, std::size_t width)
{
    std::uint64_t value = 0;
    for (std::size_t i = width; i > 0; --i) {
        value = (value << 8) | bytes.at(offset + i - 1);
    }
    return value;
}

// Malformed text marks the test as failed but does not stop it, so the caller goes on with
// whatever was parsed and has to check the size before indexing.
Bytes Hex(const std::string& text)
{
    Bytes bytes;
    EXPECT_TRUE(Emulator::parseHexBytes(text, bytes)) << text;
    return bytes;
}

std::string Reason(const Core::OperationReturn& result)
{
    return text(result.GetAttributeString("ATTR_NAME_OPERATION_FAILURE_REASON"));
}

// Direction and command number must both match, so a read that carries the same command number as
// a write is not counted.
std::size_t Count(const std::vector<Bmic>& requests, bool write, int command)
{
    return static_cast<std::size_t>(std::count_if(requests.begin(), requests.end(), [&](const Bmic& r) {
        return r.write == write && r.command == command;
    }));
}

// The helpers let a test compare two views: what the library reports in its results and device
// tree, and what the emulated controller has stored in the machine file and its command log.
class CreateLogicalDriveTest : public WriteMachineTest {
protected:
    // A new unsaved array over the bays, found again after the controller's
    // re-enumeration, as a caller finds it.
    DevicePtr NewArray(const std::vector<int>& bays)
    {
        OperationsTest::Arguments arguments;
        for (int bay : bays) {
            arguments.push_back({"ATTR_NAME_UNIQUE_ID", Id(Bay(bay))});
        }
        const DevicePtr controller = Controller();
        const Core::OperationReturn made = PerformOffered(controller, kCreateArray, arguments);
        // A non-fatal check, because the ASSERT macros need a function that returns void. A failed
        // creation therefore runs on and normally ends in the empty pointer below, which callers
        // catch with ASSERT_TRUE.
        EXPECT_EQ(Status(made), kSuccess);
        const std::string number = text(made.GetAttributeString("ATTR_NAME_ARRAY_NUMBER"));
        const Core::Device::ReenumeratePredicate everything;
        controller->Reenumerate(everything);
        for (const DevicePtr& array : All("ATTR_VALUE_TYPE_ARRAY")) {
            // The array is matched by the number the creation returned, not by its position,
            // because machines such as ZeroOneAndThree already have an array of their own.
            if (Attr(array, "ATTR_NAME_ARRAY_NUMBER") == number) {
                return array;
            }
        }
        ADD_FAILURE() << "array " << number << " not found again";
        return DevicePtr();
    }

    // The machine's entry of logical drive n of the first controller.
    json Logical(int number) const
    {
        // The machine is read anew on each call, so the entry shows the state after the latest
        // command. A copy kept by a test does not follow later changes.
        const json machine = ReadMachine();
        for (const json& array : machine["controllers"][0]["arrays"]) {
            for (const json& drive : array["logicalDrives"]) {
                if (drive.value("number", -1) == number) {
                    return drive;
                }
            }
        }
        // A null value stands for a drive that does not exist. Tests check is_object() to tell it
        // from a real entry.
        return json();
    }

    // The record bytes as the controller keeps them, empty if there is no such drive. Tests that
    // index into the result first assert at least 512 bytes.
    Bytes Record(int number) const
    {
        const json entry = Logical(number);
        return entry.is_object() ? Hex(entry.value("configuration", "")) : Bytes();
    }

    // The data of the 0xC0 cache-status writes since that point of the log.
    std::vector<Bytes> CacheWritesSince(std::size_t from) const
    {
        std::vector<Bytes> writes;
        const json log = ReadMachine()["commandLog"];
        for (std::size_t i = from; i < log.size(); ++i) {
            const std::string input = log[i].value("input", "");
            // The input is hex text with two characters per byte, so byte n starts at character 2
            // * n. The length test comes first, since substr and stoi would throw on a shorter
            // entry. Bytes 42 to 45 must be zero, because the cache creation in the last test uses
            // the same command number with a different value there.
            if (input.size() < 2 * 148 || std::stoi(input.substr(2 * 40, 2), nullptr, 16) != 0x27 ||
                std::stoi(input.substr(2 * 46, 2), nullptr, 16) != 0xC0 || std::stoi(input.substr(2 * 42, 8), nullptr, 16) != 0) {
                continue;
            }
            // The payload starts at byte 148, so offset 0 of each returned block is the first data
            // byte and not part of the command header.
            writes.push_back(Hex(input.substr(2 * 148)));
        }
        return writes;
    }

    // The order is part of the contract: one test changes the sector count through index 2. The
    // size is deliberately no whole number of cylinders, so the rounding shows in the results. No
    // accelerator argument is given, which leaves the cache of the new drive off.
    const OperationsTest::Arguments kRaid5 = {{"ATTR_NAME_RAID", "ATTR_VALUE_RAID_5"},
                                              {"ATTR_NAME_STRIPE_SIZE", "128"},
                                              {"ATTR_NAME_SECTORS", "32"},
                                              {"ATTR_NAME_USEABLE_BLOCKS", "749968"}};
};

// Follows one creation through the result, the command log, the stored record, block 0 and the
// capture. The array is unsaved until then, so this one record is what brings it onto the
// controller.
TEST_F(CreateLogicalDriveTest, TheFirstLogicalDriveWritesItsRecordAndMakesTheArrayReal)
{
    Machine([](json& c) { Unassigned(c, 4); });
    Refresh();
    const DevicePtr array = NewArray({1, 2, 3, 4});
    ASSERT_TRUE(array);
    EXPECT_EQ(Refusal(array, kCreate), "");

    const std::size_t before = LogSize();
    const Core::OperationReturn result = PerformOffered(array, kCreate, kRaid5);
    ASSERT_EQ(Status(result), kSuccess) << Reason(result);
    EXPECT_EQ(text(result.GetAttributeString("ATTR_NAME_DRIVE_NUMBER")), "0");
    const std::vector<Bmic> requests = BmicSince(before);
    // Exactly one record may go out; a repeated write would raise the count even if the stored
    // result looked right.
    EXPECT_EQ(Count(requests, true, 0x51), 1u);

    const Bytes record = Record(0);
    ASSERT_GE(record.size(), 512u);
    EXPECT_EQ(LE(record, 12, 2), 3u) << "RAID 5";
    EXPECT_EQ(LE(record, 50, 2), 128u);
    // A cylinder is 255 heads by 32 sectors, or 8160 blocks. The requested 749968 blocks hold 91
    // whole cylinders, and 91 * 8160 = 742560 is the size the capture shows further down.
    EXPECT_EQ(LE(record, 30, 2), 91u) << "cylinders";
    EXPECT_EQ(record[32], 255u) << "heads";
    EXPECT_EQ(record[44], 32u) << "sectors";
    EXPECT_EQ(LE(record, 62, 2), 0xFD00u);
    EXPECT_EQ(record[72], 4u);
    // One bit per drive number: drives 0 to 3 set the four lowest bits, which is 0x0F.
    EXPECT_EQ(record[98], 0x0Fu) << "the four drives";
    EXPECT_EQ(LE(record, 10, 2), 4u);
    const std::uint32_t signature = static_cast<std::uint32_t>(LE(record, 0, 4));
    // The top six bits of the 32-bit signature hold the logical drive number, so drive 0 leaves
    // them clear. The test with several volumes checks the same bits for 2, 4 and 5.
    EXPECT_EQ(signature >> 26, 0u) << "the number in the signature";
    // RAID 5 on four drives leaves three for data, so each drive must provide at least 742560 / 3
    // = 247520 blocks. The default of 0 makes a missing field fail the check.
    EXPECT_EQ(Logical(0).value("blocksPerDrive", 0ull) * 3 >= 742560u, true);

    // Block 0 carries the signature, most significant byte first.
    const json blocks = Logical(0)["blocks"];
    ASSERT_TRUE(blocks.contains("0"));
    const Bytes block = Hex(blocks["0"].get<std::string>());
    for (int i = 0; i < 4; ++i) {
        // The byte order is the reverse of the record's. A signature of 0x01020304 is stored as 04
        // 03 02 01 in the record but as 01 02 03 04 from byte 440 of the block; i = 0 shifts by 24
        // and picks the top byte.
        EXPECT_EQ(block.at(440 + i), (signature >> (8 * (3 - i))) & 0xFF) << i;
    }

    const std::string capture = CaptureOfMachine();
    EXPECT_EQ(LinesStarting(capture, "Array= ").size(), 1u) << capture;
    EXPECT_EQ(LinesStarting(capture, "; SizeBlocks= 742560").size(), 1u) << capture;
    // The stripe size given as 128 and stored as 128 in the record appears as 64 in the capture,
    // so the two figures must not be compared directly.
    EXPECT_EQ(LinesStarting(capture, "StripSize= 64").size(), 1u) << capture;
    EXPECT_EQ(LinesStarting(capture, "Caching= Disabled").size(), 1u) << capture;
}

TEST_F(CreateLogicalDriveTest, SixtyThreeSectorsAndTheAcceleratorArgument)
{
    Machine([](json& c) { Unassigned(c, 4); });
    Refresh();
    const DevicePtr array = NewArray({1, 2, 3, 4});
    ASSERT_TRUE(array);
    OperationsTest::Arguments arguments = kRaid5;
    // Replaces the sector count of kRaid5 by position, so this line depends on the order of that
    // list.
    arguments[2].second = "63";
    arguments.push_back({"ATTR_NAME_ARRAY_ACCELERATOR", "ATTR_VALUE_ARRAY_ACCELERATOR_ENABLED"});
    const Core::OperationReturn result = PerformOffered(array, kCreate, arguments);
    ASSERT_EQ(Status(result), kSuccess) << Reason(result);
    const Bytes record = Record(0);
    ASSERT_GE(record.size(), 512u);
    // With 63 sectors a cylinder has 255 * 63 = 16065 blocks. The same request of 749968 now holds
    // 46 cylinders, or 738990 blocks: less than with 32 sectors, because the larger cylinder
    // leaves a larger remainder unused.
    EXPECT_EQ(LE(record, 30, 2) * 255 * record[44], 738990u);
    EXPECT_EQ(LE(record, 62, 2), 0xFE00u);
    const std::string capture = CaptureOfMachine();
    EXPECT_EQ(LinesStarting(capture, "; SizeBlocks= 738990").size(), 1u) << capture;
    EXPECT_EQ(LinesStarting(capture, "Caching= Enabled").size(), 1u) << capture;
}

// Logical drives 0, 1 and 3 on an array of two drives, two free drives for a
// new array.
void ZeroOneAndThree(json& controller)
{
    // Must run first, because it empties the array list that is filled below.
    Unassigned(controller, 4);
    const json mirror = {{"raid", "1"}, {"blocksPerDrive", 1000000}};
    json drives = json::array();
    // Number 2 is left out on purpose, so a test can tell the lowest free number, 2, from the next
    // one after the highest, 4.
    for (int number : {0, 1, 3}) {
        json drive = mirror;
        drive["number"] = number;
        drives.push_back(drive);
    }
    // These are places in the drive list, so the array takes bays 1 and 2 and leaves bays 3 and 4
    // free for NewArray.
    controller["arrays"] = json::array({{{"physicalDrives", {0, 1}}, {"logicalDrives", drives}}});
}

// A single volume must fill the gap at 2. Three volumes must take 2, 4 and 5, stepping over the 3
// that is in use.
TEST_F(CreateLogicalDriveTest, NewVolumesTakeTheLowestFreeNumbersEachWithItsOwnSignatureAndOffset)
{
    Machine(ZeroOneAndThree);
    Refresh();
    {
        const DevicePtr array = NewArray({3, 4});
        ASSERT_TRUE(array);
        const Core::OperationReturn one = PerformOffered(
            array, kCreate, {{"ATTR_NAME_RAID", "ATTR_VALUE_RAID_1"}, {"ATTR_NAME_STRIPE_SIZE", "128"},
                             {"ATTR_NAME_USEABLE_BLOCKS", "100000"}});
        ASSERT_EQ(Status(one), kSuccess) << Reason(one);
        EXPECT_EQ(text(one.GetAttributeString("ATTR_NAME_DRIVE_NUMBER")), "2");
    }
    // The machine is set up again, so the drive just created is gone and number 2 is free for the
    // second half.
    Machine(ZeroOneAndThree);
    Refresh();
    const DevicePtr array = NewArray({3, 4});
    ASSERT_TRUE(array);
    const std::size_t before = LogSize();
    const Core::OperationReturn three = PerformOffered(
        array, kCreate, {{"ATTR_NAME_RAID", "ATTR_VALUE_RAID_1"}, {"ATTR_NAME_STRIPE_SIZE", "128"},
                         {"ATTR_NAME_USEABLE_BLOCKS", "300000"}, {"ATTR_NAME_VOLUMES_TO_CREATE", "3"}});
    ASSERT_EQ(Status(three), kSuccess) << Reason(three);
    // When several volumes are made, the result carries the number of the last one, not of the
    // first.
    EXPECT_EQ(text(three.GetAttributeString("ATTR_NAME_DRIVE_NUMBER")), "5");
    std::vector<int> written;
    for (const Bmic& request : BmicSince(before)) {
        if (request.write && request.command == 0x51) {
            written.push_back(request.unit);
        }
    }
    // The unit of each record write is the logical drive it is meant for. Comparing the whole list
    // also fixes the order of the writes and shows that there was no fourth.
    EXPECT_EQ(written, (std::vector<int>{2, 4, 5}));
    std::uint64_t previousEnd = 0;
    for (int number : {2, 4, 5}) {
        const json entry = Logical(number);
        ASSERT_TRUE(entry.is_object()) << number;
        const Bytes record = Record(number);
        // Shifting by 26 leaves the top six bits, enough for numbers 0 to 63. Drive 5, for
        // example, has a signature from 0x14000000 up to 0x17FFFFFF.
        EXPECT_EQ(LE(record, 0, 4) >> 26, static_cast<std::uint64_t>(number));
        // Each volume must start at or after the end of the one before, measured in blocks on each
        // drive. Equality is allowed, so volumes may touch but not overlap.
        EXPECT_GE(entry.value("dataOffset", 0ull), previousEnd) << number;
        previousEnd = entry.value("dataOffset", 0ull) + entry.value("blocksPerDrive", 0ull);
    }
}

// Both runs create the drive successfully; only the device tree differs. With NO, a caller has to
// re-enumerate on its own before it can see the new drive under the array.
TEST_F(CreateLogicalDriveTest, ALaterLogicalDriveJoinsTheTreeOnlyWhenAsked)
{
    for (const char* reenumerate : {"NO", "YES"}) {
        Machine(ZeroOneAndThree);
        Refresh();
        const DevicePtr array = NewArray({3, 4});
        ASSERT_TRUE(array);
        const Core::OperationReturn result = PerformOffered(
            array, kCreate, {{"ATTR_NAME_RAID", "ATTR_VALUE_RAID_1"}, {"ATTR_NAME_STRIPE_SIZE", "128"},
                             {"ATTR_NAME_USEABLE_BLOCKS", "100000"}, {"ATTR_NAME_AUTO_REENUMERATE", reenumerate}});
        ASSERT_EQ(Status(result), kSuccess) << Reason(result);
        const std::vector<DevicePtr> drives = All("ATTR_VALUE_TYPE_LOGICAL_DRIVE", array);
        if (std::string(reenumerate) == "YES") {
            ASSERT_EQ(drives.size(), 1u);
            EXPECT_EQ(Attr(drives[0], "ATTR_NAME_DRIVE_NUMBER"), "2");
            // The array's own map has to learn the number too, and not just the list of child
            // devices.
            EXPECT_TRUE(dynamic_cast<Schema::Array&>(*array).GetLogicalDriveMap().IsBitSet(2));
        } else {
            EXPECT_TRUE(drives.empty());
        }
    }
}

// Each part sets up a new machine and therefore needs a new refresh and a new array, since a
// pointer from the previous machine does not describe the next one. The parts go from a refusal
// before any record is sent to one after part of the work is done.
TEST_F(CreateLogicalDriveTest, RefusalsSendNoRecordAndKeepWhatWasWritten)
{
    // A controller that answers the free number as taken.
    Machine([](json& c) {
        Unassigned(c, 4);
        // Puts a 4 at offset 10 of the answer about logical drive 0, the same place where the
        // first test finds a 4 in a written record. The machine itself has no logical drive, so
        // only this answer makes the number look taken.
        c["answers"]["0x50/0"] = json::array({{{"offset", 10}, {"hex", "0400"}}});
    });
    Refresh();
    DevicePtr array = NewArray({1, 2, 3, 4});
    ASSERT_TRUE(array);
    std::size_t before = LogSize();
    Core::OperationReturn result = PerformOffered(array, kCreate, kRaid5);
    EXPECT_EQ(Reason(result), "ATTR_VALUE_OPERATION_FAILURE_REASON_NO_DRIVES");
    EXPECT_EQ(Count(BmicSince(before), true, 0x51), 0u);

    // A controller that refuses the record: the failure, nothing stored.
    Machine([](json& c) {
        Unassigned(c, 4);
        c["refusedCommands"]["0x51"] = "052400";
    });
    Refresh();
    array = NewArray({1, 2, 3, 4});
    ASSERT_TRUE(array);
    result = PerformOffered(array, kCreate, kRaid5);
    EXPECT_EQ(Status(result), "ATTR_VALUE_STATUS_FAILURE");
    EXPECT_EQ(Reason(result), "ATTR_VALUE_OPERATION_FAILURE_REASON_UNKNOWN_ERROR");
    // The unsaved array must not reach the controller when its first record is refused.
    EXPECT_TRUE(ReadMachine()["controllers"][0]["arrays"].empty());

    // The second volume, aligned to 100 MiB, finds no room: the first stays
    // on the controller.
    Machine([](json& c) { Unassigned(c, 2, 200000); });
    Refresh();
    array = NewArray({1, 2});
    ASSERT_TRUE(array);
    // The alignment is given in bytes: 104857600 are 204800 blocks of 512 bytes, more than the
    // 200000 blocks each drive has here. The two volumes ask for only 200000 of the pair's 400000
    // blocks, so the alignment is what leaves no room.
    Core::AttributePublisher::PublishAttribute(
        *array, Core::AttributePair("ATTR_NAME_ALIGNMENT_SIZE", Core::AttributeValue("104857600")));
    result = PerformOffered(array, kCreate,
                            {{"ATTR_NAME_RAID", "ATTR_VALUE_RAID_0"}, {"ATTR_NAME_STRIPE_SIZE", "128"},
                             {"ATTR_NAME_USEABLE_BLOCKS", "100000"}, {"ATTR_NAME_VOLUMES_TO_CREATE", "2"},
                             {"ATTR_NAME_USEABLE_BLOCKS_MODIFIER", "ATTR_VALUE_USEABLE_BLOCKS_MODIFIER_PER_VOLUME"}});
    // The operation reports a failure although one volume exists. Nothing is rolled back, so a
    // caller must look at the controller again and not assume that it is unchanged.
    EXPECT_EQ(Reason(result), "ATTR_VALUE_OPERATION_FAILURE_REASON_NOT_ALL_VOLUMES_CREATED");
    EXPECT_TRUE(Logical(0).is_object());
    EXPECT_FALSE(Logical(1).is_object());

    // Arguments the record has no form for.
    Machine([](json& c) { Unassigned(c, 4); });
    Refresh();
    array = NewArray({1, 2, 3, 4});
    ASSERT_TRUE(array);
    struct Case {
        const char* name;
        const char* value;
    };
    for (const Case& c : {Case{"ATTR_NAME_RAID", "ATTR_VALUE_RAID_1E"}, Case{"ATTR_NAME_SECTORS", "16"}}) {
        OperationsTest::Arguments arguments = kRaid5;
        // Only the named argument is replaced and the rest of the valid RAID 5 request stays, so
        // the refusal can be traced to that one value. The result has to name the same argument.
        for (auto& argument : arguments) {
            if (argument.first == c.name) {
                argument.second = c.value;
            }
        }
        before = LogSize();
        result = PerformOffered(array, kCreate, arguments);
        EXPECT_EQ(Status(result), "ATTR_VALUE_STATUS_ARGUMENT_INVALID") << c.value;
        EXPECT_EQ(text(result.GetAttributeString("ATTR_NAME_ARGUMENT_NAME")), c.name);
        EXPECT_TRUE(WritesSince(before).empty()) << c.value;
    }
}

// 5000000000 blocks are more than the 4294967296 that 32 bits can count. The two drives of
// 3000000000 blocks are large enough together, so size is not what decides between the two runs.
TEST_F(CreateLogicalDriveTest, AVolumeBeyondThirtyTwoBitBlocksNeedsTheControllersSupport)
{
    const OperationsTest::Arguments large = {{"ATTR_NAME_RAID", "ATTR_VALUE_RAID_0"},
                                             {"ATTR_NAME_STRIPE_SIZE", "128"},
                                             {"ATTR_NAME_USEABLE_BLOCKS", "5000000000"}};
    for (bool supported : {false, true}) {
        // The library is told large drives are supported; the controller decides.
        Machine([supported](json& c) {
            Unassigned(c, 2, 3000000000ull);
            c["largeLogicalDrives"] = supported;
            // This answer is the same in both runs, so the library sends the record each time.
            // Only largeLogicalDrives differs, and that makes the emulated controller accept or
            // refuse it.
            c["answers"]["0x11"] = json::array({{{"offset", 145}, {"hex", "80"}}});
        });
        Refresh();
        const DevicePtr array = NewArray({1, 2});
        ASSERT_TRUE(array);
        const Core::OperationReturn result = PerformOffered(array, kCreate, large);
        if (supported) {
            ASSERT_EQ(Status(result), kSuccess) << Reason(result);
            // The eight-byte field holds the exact request, without rounding to cylinders. Cut to
            // 32 bits, the value would read 705032704.
            EXPECT_EQ(LE(Record(0), 16, 8), 5000000000ull);
        } else {
            EXPECT_EQ(Reason(result), "ATTR_VALUE_OPERATION_FAILURE_REASON_UNKNOWN_ERROR");
            EXPECT_TRUE(ReadMachine()["controllers"][0]["arrays"].empty());
        }
    }
}

// RAID 0 has no redundancy from which a spare could be rebuilt, so spares given to the unsaved
// array have to be released when its first logical drive is RAID 0.
TEST_F(CreateLogicalDriveTest, AFirstRaidZeroFreesTheSparesOfItsArray)
{
    Machine([](json& c) { Unassigned(c, 4); });
    Refresh();
    const DevicePtr array = NewArray({1, 2});
    ASSERT_TRUE(array);
    ASSERT_EQ(Status(PerformOffered(array, "OPERATION_WRITE_MANAGE_SPARE_DRIVE",
                                    {{"ATTR_NAME_UNIQUE_ID", Id(Bay(3))}, {"ATTR_NAME_UNIQUE_ID", Id(Bay(4))}})),
              kSuccess);
    // As a caller does after every change.
    const Core::Device::ReenumeratePredicate everything;
    Controller()->Reenumerate(everything);
    const Core::OperationReturn result =
        PerformOffered(array, kCreate, {{"ATTR_NAME_RAID", "ATTR_VALUE_RAID_0"}, {"ATTR_NAME_STRIPE_SIZE", "128"},
                                        {"ATTR_NAME_USEABLE_BLOCKS", "100000"}});
    ASSERT_EQ(Status(result), kSuccess) << Reason(result);
    // Both sides are checked: the tree must show the drives as unassigned, and below, the stored
    // array must have no spares.
    EXPECT_EQ(Attr(Bay(3), "ATTR_NAME_DRIVE_TYPE"), "ATTR_VALUE_DRIVE_TYPE_UNASSIGNED");
    EXPECT_EQ(Attr(Bay(4), "ATTR_NAME_DRIVE_TYPE"), "ATTR_VALUE_DRIVE_TYPE_UNASSIGNED");
    const json arrays = ReadMachine()["controllers"][0]["arrays"];
    ASSERT_EQ(arrays.size(), 1u);
    EXPECT_TRUE(arrays[0].value("spares", json::array()).empty());
}

// The rules, read through the operation's own members on a real array.
class CreateLogicalDriveRulesTest : public CreateLogicalDriveTest {
protected:
    // Hands the arguments straight to the operation without performing it, so a test can call a
    // single rule and reach values that a full run would refuse earlier.
    static void Add(Operations::WriteCreateLogicalDrive& operation, const OperationsTest::Arguments& arguments)
    {
        for (const auto& argument : arguments) {
            operation.AddArgument(Core::DeviceOperation::ACTION_ABSOLUTE_SET, argument.first.c_str(),
                                  Core::AttributeValue(argument.second.c_str()));
        }
    }

    // Sets a value in the device tree only, which lets a test choose figures such as the free
    // blocks without building a machine that produces them.
    static void Publish(const DevicePtr& device, const char* name, const std::string& value)
    {
        Core::AttributePublisher::PublishAttribute(*device, Core::AttributePair(name, Core::AttributeValue(value.c_str())));
    }

    // The rules write their results into a record, so one has to be allocated before they are
    // called. Each caller gets its own, and no field carries over from an earlier case.
    static LogicalDriveConfigPointer EmptyRecord()
    {
        LogicalDriveConfigPointer record;
        record.allocate(1);
        return record;
    }
};

// Four rules are tried without sending a logical drive record: the largest size for a level, the
// check of size and volume count, the form of very large sizes, and the RAID fields.
TEST_F(CreateLogicalDriveRulesTest, SizesCountsAndRaidFields)
{
    Machine([](json& c) { Unassigned(c, 8); });
    Refresh();
    const DevicePtr four = NewArray({1, 2, 3, 4});
    ASSERT_TRUE(four);
    Schema::Array& array = dynamic_cast<Schema::Array&>(*four);
    const DevicePtr controller = Controller();
    Publish(four, "ATTR_NAME_FREE_BLOCKS", "1000000");
    {
        Operations::WriteCreateLogicalDrive operation;
        Add(operation, {{"ATTR_NAME_STRIPE_SIZE", "128"}, {"ATTR_NAME_SECTORS", "32"}});
        // The free blocks count all four drives: RAID 5 keeps three quarters of 1000000, which is
        // 750000, and rounding down to cylinders of 8160 blocks gives 91 * 8160 = 742560.
        EXPECT_EQ(operation.MaximumLogicalDriveSize(array, *controller, "ATTR_VALUE_RAID_5"), 742560u);
        EXPECT_EQ(operation.MaximumLogicalDriveSize(array, *controller, "ATTR_VALUE_RAID_1E"), 0u) << "no data drives";
    }
    // The existing count is the number of logical drives already on the controller and the maximum
    // is the largest size allowed, both passed in directly, so neither has to be set up in the
    // machine.
    struct Case {
        OperationsTest::Arguments arguments;
        std::uint16_t existing;
        std::uint64_t maximum;
        const char* reason;  // "" accepted
    };
    const std::string perVolume = "ATTR_VALUE_USEABLE_BLOCKS_MODIFIER_PER_VOLUME";
    // The table works at the limits. Two cylinders of 63 sectors are 2 * 16065 = 32130 blocks,
    // accepted, while one block less is too small. With 30 drives present, two more reach the
    // limit of 32 and three more exceed it. The long counts would turn into 1 if cut: 65537 to 16
    // bits, 18446744073709551617 to 64 bits.
    const Case cases[] = {
        {{{"ATTR_NAME_SECTORS", "63"}, {"ATTR_NAME_USEABLE_BLOCKS", "32130"}}, 0, 1000000, ""},
        {{{"ATTR_NAME_SECTORS", "63"}, {"ATTR_NAME_USEABLE_BLOCKS", "32129"}}, 0, 1000000,
         "ATTR_VALUE_OPERATION_FAILURE_REASON_SIZE_TOO_SMALL"},
        {{{"ATTR_NAME_USEABLE_BLOCKS", "100000"}, {"ATTR_NAME_VOLUMES_TO_CREATE", "2"}}, 30, 1000000, ""},
        {{{"ATTR_NAME_USEABLE_BLOCKS", "150000"}, {"ATTR_NAME_VOLUMES_TO_CREATE", "3"}}, 30, 1000000,
         "ATTR_VALUE_OPERATION_FAILURE_REASON_VOLUME_COUNT_TOO_BIG"},
        {{{"ATTR_NAME_USEABLE_BLOCKS", "100000"}, {"ATTR_NAME_VOLUMES_TO_CREATE", "0"}}, 0, 1000000,
         "ATTR_VALUE_OPERATION_FAILURE_REASON_VOLUME_COUNT_TOO_SMALL"},
        // Counts beyond the 16-bit field and beyond 64 bits are not their low bits.
        {{{"ATTR_NAME_USEABLE_BLOCKS", "100000"}, {"ATTR_NAME_VOLUMES_TO_CREATE", "65537"}}, 0, 1000000,
         "ATTR_VALUE_OPERATION_FAILURE_REASON_VOLUME_COUNT_TOO_BIG"},
        {{{"ATTR_NAME_USEABLE_BLOCKS", "100000"}, {"ATTR_NAME_VOLUMES_TO_CREATE", "18446744073709551617"}}, 0, 1000000,
         "ATTR_VALUE_OPERATION_FAILURE_REASON_VOLUME_COUNT_TOO_BIG"},
        // 2^62 blocks four times wraps to 0 in 64 bits: still too big.
        {{{"ATTR_NAME_USEABLE_BLOCKS", "4611686018427387904"}, {"ATTR_NAME_VOLUMES_TO_CREATE", "4"},
          {"ATTR_NAME_USEABLE_BLOCKS_MODIFIER", perVolume}},
         0, 0xFFFFFFFFFFFFFFFFull, "ATTR_VALUE_OPERATION_FAILURE_REASON_SIZE_TOO_BIG"},
        {{{"ATTR_NAME_USEABLE_BLOCKS", "2000000"}}, 0, 1000000, "ATTR_VALUE_OPERATION_FAILURE_REASON_SIZE_TOO_BIG"},
    };
    // A controller without a volume limit counts 32.
    controller->RemovePrivateAttribute("ATTR_NAME_MAX_LOGICAL_VOLUMES");
    for (const Case& c : cases) {
        Operations::WriteCreateLogicalDrive operation;
        Add(operation, c.arguments);
        LogicalDriveConfigPointer record = EmptyRecord();
        // Starts at 1, the count for a request that names no number of volumes, as in the first
        // two cases.
        std::uint16_t volumes = 1;
        Common::string reason;
        const bool accepted = operation.CheckSizeAndVolumeCount(record, *controller, volumes, c.existing, c.maximum, reason);
        EXPECT_EQ(accepted, std::string(c.reason).empty()) << c.arguments[0].second << " " << c.reason;
        EXPECT_EQ(text(reason), c.reason);
    }
    {
        // Beyond 65,535 cylinders the record carries the exact size.
        Operations::WriteCreateLogicalDrive operation;
        // No sector count is given, and the result matches 32 sectors: 600000000 / 8160 is over
        // 73529 cylinders, beyond the 65535 that the two-byte field can hold. With 63 sectors it
        // would be 37348 and fit.
        Add(operation, {{"ATTR_NAME_USEABLE_BLOCKS", "600000000"}});
        LogicalDriveConfigPointer record = EmptyRecord();
        std::uint16_t volumes = 1;
        Common::string reason;
        ASSERT_TRUE(operation.CheckSizeAndVolumeCount(record, *controller, volumes, 0, 1000000000, reason));
        EXPECT_EQ(LogicalDriveRecord::Get(record, "bLogicalDriveProperty") & 1u, 1u);
        // Rounded to whole cylinders, the size would be 73529 * 8160 = 599996640; the exact
        // request is kept instead. The cylinder field checked below stays at its largest value, so
        // a reader has to test bit 0 of the property byte before using the cylinders as the size.
        EXPECT_EQ(LogicalDriveRecord::Get(record, "qwBigBlocksInLogicalDrive"), 600000000u);
        const unsigned char* table = LogicalDriveRecord::At(record, "logicalDriveParamTable", 16);
        EXPECT_EQ(table[0] | (table[1] << 8), 65535);
    }
    {
        const DevicePtr eight = NewArray({5, 6, 7, 8});
        ASSERT_TRUE(eight);
        Schema::Array& sixty = dynamic_cast<Schema::Array&>(*eight);
        // Eight drives: the data map of the four just made, and four more.
        sixty.GetDataDriveMap().OrWith(array.GetDataDriveMap());
        Operations::WriteCreateLogicalDrive operation;
        Add(operation, {{"ATTR_NAME_RAID", "ATTR_VALUE_RAID_60"}, {"ATTR_NAME_PARITY_GROUP_COUNT", "2"}});
        LogicalDriveConfigPointer record = EmptyRecord();
        Common::string raid;
        ASSERT_TRUE(operation.ApplyRaidLevel(sixty, record, raid));
        EXPECT_EQ(text(raid), "ATTR_VALUE_RAID_60");
        EXPECT_EQ(LogicalDriveRecord::Get(record, "wFaultToleranceMode"), 5u);
        EXPECT_EQ(LogicalDriveRecord::Get(record, "bDataDistributionMode"), 7u);
        EXPECT_EQ(LogicalDriveRecord::Get(record, "bNumberOfParityGroups"), 2u);
        // Eight drives in two parity groups are four per group, and RAID 6 gives up two drives in
        // each, so 2 * 2 = 4 drives go to fault tolerance.
        EXPECT_EQ(LogicalDriveRecord::Get(record, "wDrivesConsumedForFaultTolerance"), 4u);
    }
}

// The RAID levels of the capability, in order, "*" after the default.
std::vector<std::string> Levels(const Common::shared_ptr<Core::Capability>& root)
{
    std::vector<std::string> levels;
    for (Core::CapabilityList::iterator it = root->ChildrenBegin(); it != root->ChildrenEnd(); ++it) {
        if (!(*it)->HasAttributeValue("ATTR_NAME_ATTRIBUTE_NAME", "ATTR_NAME_RAID")) {
            continue;
        }
        for (Core::CapabilityList::iterator l = (*it)->ChildrenBegin(); l != (*it)->ChildrenEnd(); ++l) {
            // Cuts off the common prefix, so ATTR_VALUE_RAID_5 becomes 5, or 5* if it is the
            // default. The order of the tree is kept, which makes the order of the levels part of
            // each comparison.
            levels.push_back(text((*l)->GetAttributeString("ATTR_NAME_RAID")).substr(std::string("ATTR_VALUE_RAID_").size()) +
                             ((*l)->HasAttribute("ATTR_NAME_DEFAULT_VALUE") ? "*" : ""));
        }
    }
    return levels;
}

// The first child class of the node for that argument.
Common::shared_ptr<Core::Capability> ClassOf(const Common::shared_ptr<Core::Capability>& node, const char* name)
{
    Core::CapabilityFinder finder(node);
    finder.AddAttribute(Core::AttributePair("ATTR_NAME_ATTRIBUTE_NAME", Core::AttributeValue(name)));
    return finder.Find();
}

// Accepts an empty node and returns an empty pointer for it, as it does for a node without
// children, so the result of a search can be passed in unchecked.
Common::shared_ptr<Core::Capability> FirstChild(const Common::shared_ptr<Core::Capability>& node)
{
    return node && node->ChildrenBegin() != node->ChildrenEnd() ? *node->ChildrenBegin()
                                                                  : Common::shared_ptr<Core::Capability>();
}

// The controller's identify answer with the stripe limits that offer the
// parity levels and 1ADM.
void ParityController(json& controller, int drives)
{
    Unassigned(controller, drives);
    controller["maxRaid45StripeSize"] = 512;
    controller["maxRaid6StripeSize"] = 512;
    // The place of the features field comes from the layout table, so only the byte within the
    // field, the sixth, is fixed here. The assignment below replaces all patches to this answer,
    // so a test that needs another one has to append it afterwards.
    const std::uint32_t features = BmicLayout::FieldOffset("IDENTIFY_CONTROLLER", "pbFeaturesSupported") + 5;
    controller["answers"]["0x11"] = json::array({{{"offset", 228}, {"hex", "0002"}}, {{"offset", features}, {"hex", "02"}}});
}

TEST_F(CreateLogicalDriveRulesTest, TheCapabilityOffersTheLevelsTheDriveCountAllows)
{
    Machine([](json& c) { ParityController(c, 10); });
    Refresh();
    const DevicePtr controller = Controller();
    // The four arrays are made on one controller and each needs free drives, so the bays never
    // repeat: 1 + 2 + 3 + 4 uses up the ten drives of the machine.
    const std::vector<std::vector<int>> bays = {{1}, {2, 3}, {4, 5, 6}, {7, 8, 9, 10}};
    // One drive allows only RAID 0, two add RAID 1, three give 1ADM and RAID 5, and four give 10,
    // 5 and 6. In each row the default is the last level offered.
    const std::vector<std::vector<std::string>> expected = {
        {"0*"}, {"0", "1*"}, {"0", "1ADM", "5*"}, {"0", "10", "5", "6*"}};
    for (std::size_t i = 0; i < bays.size(); ++i) {
        const DevicePtr array = NewArray(bays[i]);
        ASSERT_TRUE(array);
        // Published after NewArray in every pass, so that its re-enumeration does not come between
        // setting the value and building the capability.
        Publish(controller, "ATTR_NAME_IS_ZFR_SUPPORTED", "ATTR_VALUE_IS_ZFR_SUPPORTED_TRUE");
        Operations::WriteCreateLogicalDrive operation;
        EXPECT_EQ(Levels(operation.GetCapability(array)), expected[i]) << bays[i].size() << " drives";
    }
}

TEST_F(CreateLogicalDriveRulesTest, TwelveDrivesOfferThreeParityGroupCountsForRaid50)
{
    Machine([](json& c) { ParityController(c, 12); }, false);
    Refresh();
    const DevicePtr controller = Controller();
    const DevicePtr array = NewArray({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
    ASSERT_TRUE(array);
    // Any value read from the controller is removed first, so the one added next is the only one
    // under this name.
    controller->RemovePrivateAttribute("ATTR_NAME_RAID_50_ENABLED");
    controller->AddPrivateAttribute(Core::PrivateAttributePair(
        "ATTR_NAME_RAID_50_ENABLED", Common::Any(Common::string("ATTR_VALUE_RAID_50_ENABLED_TRUE"))));
    Operations::WriteCreateLogicalDrive operation;
    Common::shared_ptr<Core::Capability> root = operation.GetCapability(array);
    Common::shared_ptr<Core::Capability> raid = ClassOf(root, "ATTR_NAME_RAID");
    ASSERT_TRUE(raid);
    int fifties = 0;
    for (Core::CapabilityList::iterator l = raid->ChildrenBegin(); l != raid->ChildrenEnd(); ++l) {
        if (!(*l)->HasAttributeValue("ATTR_NAME_RAID", "ATTR_VALUE_RAID_50")) {
            continue;
        }
        ++fifties;
        Common::shared_ptr<Core::Capability> groups = ClassOf(*l, "ATTR_NAME_PARITY_GROUP_COUNT");
        ASSERT_TRUE(groups);
        std::vector<std::string> counts;
        for (Core::CapabilityList::iterator g = groups->ChildrenBegin(); g != groups->ChildrenEnd(); ++g) {
            counts.push_back(text((*g)->GetAttributeString("ATTR_NAME_PARITY_GROUP_COUNT")) +
                             ((*g)->HasAttribute("ATTR_NAME_DEFAULT_VALUE") ? "*" : ""));
        }
        // Twelve drives split evenly into 2, 3 or 4 groups of 6, 4 or 3 drives. Five groups would
        // be uneven and six would leave two drives each, below the three that RAID 5 needs.
        EXPECT_EQ(counts, (std::vector<std::string>{"2*", "3", "4"}));
    }
    // A class keeps one instance per value: the three counts meet in the one
    // RAID 50 instance, each with the stripe sizes of its own layout.
    EXPECT_EQ(fifties, 1);
}

TEST_F(CreateLogicalDriveRulesTest, SectorsSizesAndVolumeCounts)
{
    Machine([](json& c) { Unassigned(c, 2); });
    Refresh();
    const DevicePtr array = NewArray({1});
    ASSERT_TRUE(array);
    // Sets the free blocks first and then asks a new operation for its capability, so every call
    // is computed from the given figure. Each sector count becomes one line, such as 63*
    // 32130-32130 x1: the count, a star for the default, the smallest and largest size, and the
    // most volumes.
    const auto sectors = [&](const std::string& free) {
        Publish(array, "ATTR_NAME_FREE_BLOCKS", free);
        Operations::WriteCreateLogicalDrive operation;
        // Only the first RAID level and its first stripe size are followed, which is enough for an
        // array of a single drive.
        Common::shared_ptr<Core::Capability> level = FirstChild(ClassOf(operation.GetCapability(array), "ATTR_NAME_RAID"));
        Common::shared_ptr<Core::Capability> stripe = FirstChild(ClassOf(level, "ATTR_NAME_STRIPE_SIZE"));
        std::vector<std::string> offered;
        Common::shared_ptr<Core::Capability> sectorsClass = ClassOf(stripe, "ATTR_NAME_SECTORS");
        if (!sectorsClass) {
            return offered;
        }
        for (Core::CapabilityList::iterator s = sectorsClass->ChildrenBegin(); s != sectorsClass->ChildrenEnd(); ++s) {
            Common::shared_ptr<Core::Capability> blocks = ClassOf(*s, "ATTR_NAME_USEABLE_BLOCKS");
            Common::shared_ptr<Core::Capability> count = ClassOf(*s, "ATTR_NAME_VOLUMES_TO_CREATE");
            offered.push_back(text((*s)->GetAttributeString("ATTR_NAME_SECTORS")) +
                              ((*s)->HasAttribute("ATTR_NAME_DEFAULT_VALUE") ? "*" : "") + " " +
                              text(blocks->GetAttributeString("ATTR_NAME_MINIMUM_VALUE")) + "-" +
                              text(blocks->GetAttributeString("ATTR_NAME_MAXIMUM_VALUE")) + " x" +
                              text(count->GetAttributeString("ATTR_NAME_MAXIMUM_VALUE")));
        }
        return offered;
    };
    // 32130 blocks are two cylinders of 63 sectors. One block less leaves no sector count to
    // offer; at exactly 32130 only 63 appears, with equal smallest and largest size. The choice of
    // 32 comes in with more space and is then the default.
    EXPECT_TRUE(sectors("32129").empty());
    EXPECT_EQ(sectors("32130"), (std::vector<std::string>{"63* 32130-32130 x1"}));
    const std::vector<std::string> both = sectors("100000");
    ASSERT_EQ(both.size(), 2u);
    EXPECT_EQ(both[0].substr(0, 3), "63 ");
    EXPECT_EQ(both[1].substr(0, 3), "32*");

    // 64 volumes allowed and 10 there: at most 54 more, for both sector counts.
    const DevicePtr controller = Controller();
    controller->RemovePrivateAttribute("ATTR_NAME_MAX_LOGICAL_VOLUMES");
    // The type is spelled out because an Any remembers it: a plain 64 would be stored as an int.
    controller->AddPrivateAttribute(
        Core::PrivateAttributePair("ATTR_NAME_MAX_LOGICAL_VOLUMES", Common::Any(static_cast<unsigned short>(64))));
    Publish(controller, "ATTR_NAME_LOGICAL_DRIVE_COUNT", "10");
    for (const std::string& offered : sectors("585000000")) {
        EXPECT_EQ(offered.substr(offered.find(" x")), " x54") << offered;
    }
}

TEST_F(CreateLogicalDriveTest, TheCacheMapKeepsEveryOtherDrive)
{
    // The cache off for all: drive 3 on leaves only it on.
    Machine([](json& c) {
        ZeroOneAndThree(c);
        // The third drive of the setup, numbered 3, becomes number 2. Numbers 0 to 2 are now taken
        // without a gap, so the new drive gets number 3.
        c["arrays"][0]["logicalDrives"][2]["number"] = 2;
        c["cache"] = {{"disableFlag", true}};
    });
    Refresh();
    DevicePtr array = NewArray({3, 4});
    ASSERT_TRUE(array);
    // The accelerator argument has to stay last, because the second half of the test removes it
    // with pop_back.
    OperationsTest::Arguments arguments = {{"ATTR_NAME_RAID", "ATTR_VALUE_RAID_1"}, {"ATTR_NAME_STRIPE_SIZE", "128"},
                                           {"ATTR_NAME_USEABLE_BLOCKS", "100000"},
                                           {"ATTR_NAME_ARRAY_ACCELERATOR", "ATTR_VALUE_ARRAY_ACCELERATOR_ENABLED"}};
    Core::OperationReturn result = PerformOffered(array, kCreate, arguments);
    ASSERT_EQ(Status(result), kSuccess) << Reason(result);
    ASSERT_EQ(text(result.GetAttributeString("ATTR_NAME_DRIVE_NUMBER")), "3");
    json cache = ReadMachine()["controllers"][0]["cache"];
    EXPECT_EQ(cache.value("disableFlag", true), false);
    // A set bit means that the cache is off for that drive. F7 is 1111 0111, so only bit 3 is
    // clear. Clearing the flag alone would not be enough: drives 0 to 2 were off through the flag
    // and must now be off through their bits.
    EXPECT_EQ(cache.value("disabledMap", ""), "F7FFFFFF");

    // The last drive with its cache on turns it off: the flag and every bit.
    Machine([](json& c) {
        Unassigned(c, 2);
        // Bit 0 is clear here, so number 0 counts as having its cache on before the drive exists.
        // The new drive gets that number and asks for no cache.
        c["cache"] = {{"disabledMap", "FEFFFFFF"}};
    });
    Refresh();
    array = NewArray({1, 2});
    ASSERT_TRUE(array);
    arguments.pop_back();
    result = PerformOffered(array, kCreate, arguments);
    ASSERT_EQ(Status(result), kSuccess) << Reason(result);
    cache = ReadMachine()["controllers"][0]["cache"];
    // The fallback is the opposite of the expected value, here as in the first half, so a missing
    // flag fails the test instead of passing it.
    EXPECT_EQ(cache.value("disableFlag", false), true);
    EXPECT_EQ(cache.value("disabledMap", ""), "FFFFFFFF");
}

TEST_F(CreateLogicalDriveTest, SixtyFourLogicalDrivesUseTheExtendedCacheMap)
{
    Machine([](json& c) {
        Unassigned(c, 2);
        c["sas"] = true;
        c["maxLogicalDrives"] = 64;
        c["cache"] = {{"disabledMap", "FFFFFFFFFFFFFFFF"}};
        // The four-byte map at the start of the status answer is filled with ones. If the library
        // copied it into its write, the check for zero at the end would see it.
        c["answers"]["0xC1"] = json::array({{{"offset", 0}, {"hex", "FFFFFFFF"}}});
    });
    Refresh();
    const DevicePtr array = NewArray({1, 2});
    ASSERT_TRUE(array);
    const std::size_t before = LogSize();
    const Core::OperationReturn result =
        PerformOffered(array, kCreate, {{"ATTR_NAME_RAID", "ATTR_VALUE_RAID_1"}, {"ATTR_NAME_STRIPE_SIZE", "128"},
                                        {"ATTR_NAME_USEABLE_BLOCKS", "100000"},
                                        {"ATTR_NAME_ARRAY_ACCELERATOR", "ATTR_VALUE_ARRAY_ACCELERATOR_ENABLED"}});
    ASSERT_EQ(Status(result), kSuccess) << Reason(result);
    // The map now has eight bytes for 64 drives. The first byte goes from FF to FE, which turns
    // the cache on for drive 0 and leaves the other 63 bits as they were.
    EXPECT_EQ(ReadMachine()["controllers"][0]["cache"].value("disabledMap", ""), "FEFFFFFFFFFFFFFF");
    // The new drive's cache write, then the default settings of a first
    // logical drive: none uses dwCacheDisabledMap for the map.
    const std::vector<Bytes> writes = CacheWritesSince(before);
    ASSERT_GE(writes.size(), 1u);
    for (const Bytes& write : writes) {
        EXPECT_EQ(LE(write, 0, 4), 0u) << "dwCacheDisabledMap is not the map here";
    }
}

// The limit goes out in a single byte, so the text must be checked as a whole number before it is
// shortened. Refused values must send nothing, and the accepted one must arrive unchanged.
TEST_F(CreateLogicalDriveRulesTest, CacheCommandLimitsAreReadWhole)
{
    Machine([](json& c) {
        Unassigned(c, 2);
        c["arrays"] = json::array({{{"physicalDrives", {0, 1}},
                                    {"logicalDrives",
                                     {{{"raid", "1"}, {"blocksPerDrive", 100000}}, {{"raid", "1"}, {"blocksPerDrive", 100000}}}}}});
    });
    Refresh();
    Schema::Array& array = dynamic_cast<Schema::Array&>(*Array(0));
    // 65 is just above the limit. Shortened to a byte, 300 would pass as 44, and
    // 18446744073709551680, which is 2^64 + 64, would pass as exactly 64.
    for (const char* refused : {"65", "300", "-1", "18446744073709551680"}) {
        Operations::WriteCreateLogicalDrive operation;
        Add(operation, {{"ATTR_NAME_MAX_LU_READ_COMMANDS", refused}});
        const std::size_t before = LogSize();
        // Starts as a success, so the status checked below must have been set by the call itself.
        Core::OperationReturn result(kSuccess);
        EXPECT_FALSE(operation.CreateSSDCacheLUN(array, 0, 1, result)) << refused;
        EXPECT_EQ(Status(result), "ATTR_VALUE_STATUS_ARGUMENT_INVALID") << refused;
        EXPECT_EQ(text(result.GetAttributeString("ATTR_NAME_ARGUMENT_NAME")), "ATTR_NAME_MAX_LU_READ_COMMANDS");
        EXPECT_TRUE(WritesSince(before).empty()) << refused;
    }
    // A limit in range goes out whole. A RAID 1 drive is no cache drive, so
    // the controller refuses to bind it and neither record changes.
    Operations::WriteCreateLogicalDrive operation;
    Add(operation, {{"ATTR_NAME_MAX_LU_READ_COMMANDS", "64"}});
    const Bytes cacheBefore = Record(1);
    const Bytes primaryBefore = Record(0);
    const std::size_t before = LogSize();
    Core::OperationReturn result(kSuccess);
    EXPECT_FALSE(operation.CreateSSDCacheLUN(array, 0, 1, result));
    std::vector<Bytes> creates;
    const json log = ReadMachine()["commandLog"];
    for (std::size_t i = before; i < log.size(); ++i) {
        const std::string input = log[i].value("input", "");
        // The same command as in CacheWritesSince, told apart by bytes 42 to 45: their upper half
        // is 1 here, where the cache-status writes have zero in all four. The length is again
        // tested before any substr.
        if (input.size() >= 2 * 148 && std::stoi(input.substr(2 * 40, 2), nullptr, 16) == 0x27 &&
            std::stoi(input.substr(2 * 46, 2), nullptr, 16) == 0xC0 &&
            (std::stoul(input.substr(2 * 42, 8), nullptr, 16) >> 16) == 1) {
            creates.push_back(Hex(input.substr(2 * 148)));
        }
    }
    // The call returns false, yet one request was sent, which shows that the controller refused it
    // and not the library's own check. That sets this case apart from the refused values above,
    // which write nothing.
    ASSERT_EQ(creates.size(), 1u);
    EXPECT_EQ(creates[0].at(BmicLayout::FieldOffset("LU_CACHE_CREATE", "bMaxReadCommands")), 64u);
    // The refused binding must leave both drives as they were, so the records are compared byte
    // for byte with the copies taken before the call.
    EXPECT_EQ(Record(1), cacheBefore);
    EXPECT_EQ(Record(0), primaryBefore);
}

} // namespace

}  // namespace CreateLogicalDriveMachineTestFile
