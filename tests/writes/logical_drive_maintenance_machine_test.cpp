// Logical-drive maintenance on emulated controllers: re-enabling a drive
// after an interrupted expansion or a replaced medium, renumbering and
// naming logical drives, and a physical drive's MNP statistics. Each write
// is read back from the machine; each refusal leaves the controller's state
// as it was.

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "core/operation/operation_registration.h"
#include "core/operation/registration.h"
#include "dictionary/mnp_statistics_reset.h"
#include "operations/write/maintain/logical_drive_maintenance.h"
#include "schema/cache/cache_operations.h"
#include "schema/deletion/block_commands.h"
#include "tests/support/structure_fields.h"
#include "write_machine_fixture.h"

namespace WriteTest {

namespace LogicalDriveMaintenanceMachineTestFile {
namespace {

typedef std::vector<unsigned char> Bytes;

const char* const kReenable = "OPERATION_WRITE_REENABLE_LOGICAL_DRIVE";
const char* const kRenumber = "OPERATION_WRITE_REORDER_LOGICAL_DRIVE";
const char* const kName = "OPERATION_WRITE_SET_LOGICAL_DRIVE_NAME";
const char* const kStatistics = "OPERATION_WRITE_MODIFY_RIS";
const char* const kSuccess = "ATTR_VALUE_STATUS_SUCCESS";

// Takes two digits at a time, so "1b02" gives 0x1B and 0x02. A single digit left at the end is
// dropped, and empty text gives no bytes.
Bytes Hex(const std::string& text)
{
    Bytes bytes;
    for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
        bytes.push_back(static_cast<unsigned char>(std::stoi(text.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

// Reads `width` bytes, the lowest first: 2C 01 gives 300. Bytes past the end count as zero, so
// short data does not lead to a read outside the vector. The width may be 8 at most, the size of
// the result.
std::uint64_t LE(const Bytes& bytes, std::size_t at, std::size_t width)
{
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < width && at + i < bytes.size(); ++i) {
        value |= static_cast<std::uint64_t>(bytes[at + i]) << (8 * i);
    }
    return value;
}

// One BMIC request with its parameter, high addressing byte and data.
struct Request {
    // True for a request whose first command byte is 0x27, false for 0x26.
    bool write;
    int command;
    int unit;
    // The four bytes at 42 to 45 read as one number, first byte highest. The statistics tests find
    // the drive index in its top byte and the selectors in the two bytes below.
    std::uint32_t parameter;
    // Byte 49 of the request. It carries the part of a drive index that does not fit in the top
    // byte of the parameter.
    int high;
    // What follows the 148-byte head of a write; empty for a read.
    Bytes data;
};

json Logical(const char* raid, std::uint64_t blocksPerDrive)
{
    return json{{"raid", raid}, {"blocksPerDrive", blocksPerDrive}};
}

// Tests act on devices from the discovered tree and check the outcome in the machine file.
// RequestsSince decodes the command log, and FullWritesSince and WriteCommands narrow it down;
// State, Kept and Entry read what the emulator saved. The two sides meet again at a Refresh, so
// attributes read before it are still the old ones.
class MaintenanceTest : public WriteMachineTest {
protected:
    // Read from the file on each call. The command log and the faults sit beside the controllers
    // in the file, so neither sending a request nor planting a fault changes this part.
    json State() const { return ReadMachine()["controllers"][0]; }

    // The controller's state without what only the log adds.
    std::string Kept() const { return State().dump(); }

    // Decodes the log entries from position `from` on, in the order they were sent, and skips
    // those that are not BMIC reads or writes of the expected form.
    std::vector<Request> RequestsSince(std::size_t from) const
    {
        std::vector<Request> requests;
        const json log = ReadMachine()["commandLog"];
        for (std::size_t i = from; i < log.size(); ++i) {
            const std::string input = log[i].value("input", "");
            // Byte 49 is the last one read from the head, hence the 50 bytes. The eight bytes at
            // 28 have to be zero, or the entry is left out. The length is tested first so that the
            // substr calls stay inside the text.
            if (input.size() < 2 * 50 || input.substr(2 * 28, 16) != "0000000000000000") {
                continue;
            }
            const int first = std::stoi(input.substr(2 * 40, 2), nullptr, 16);
            if (first != 0x26 && first != 0x27) {
                continue;
            }
            Request r;
            r.write = first == 0x27;
            r.command = std::stoi(input.substr(2 * 46, 2), nullptr, 16);
            r.unit = std::stoi(input.substr(2 * 41, 2), nullptr, 16);
            // Eight digits can exceed the range of int, so this one uses stoul: "2C001000" gives
            // 0x2C001000.
            r.parameter = static_cast<std::uint32_t>(std::stoul(input.substr(2 * 42, 8), nullptr, 16));
            r.high = std::stoi(input.substr(2 * 49, 2), nullptr, 16);
            r.data = r.write && input.size() > 2 * 148 ? Hex(input.substr(2 * 148)) : Bytes();
            requests.push_back(r);
        }
        return requests;
    }

    // Keeps the order of the log. Reads are dropped, so an empty result means that no write was
    // sent, though the controller may have been asked something.
    std::vector<Request> FullWritesSince(std::size_t from) const
    {
        std::vector<Request> writes;
        for (const Request& r : RequestsSince(from)) {
            if (r.write) {
                writes.push_back(r);
            }
        }
        return writes;
    }

    // The command codes alone, for tests that compare the whole sequence at once.
    std::vector<int> WriteCommands(std::size_t from) const
    {
        std::vector<int> commands;
        for (const Request& r : FullWritesSince(from)) {
            commands.push_back(r.command);
        }
        return commands;
    }

    // Searches the discovered tree, so after a renumbering it finds the drive under its new number
    // once Refresh has run. A missing number is recorded as a failure but does not stop the test,
    // and the caller gets an empty pointer.
    DevicePtr LogicalDrive(int number)
    {
        for (const DevicePtr& drive : All("ATTR_VALUE_TYPE_LOGICAL_DRIVE")) {
            if (Attr(drive, "ATTR_NAME_DRIVE_NUMBER") == std::to_string(number)) {
                return drive;
            }
        }
        ADD_FAILURE() << "no logical drive " << number;
        return DevicePtr();
    }

    // The state entry of the logical drive of that number.
    json Entry(int number) const
    {
        const json state = State();
        int next = 0;  // a drive the file gives no number has the next one
        for (const json& array : state["arrays"]) {
            for (const json& drive : array["logicalDrives"]) {
                // The default is evaluated for each drive, numbered or not, so `next` is the
                // position counted over the arrays: the third drive without a number is taken as
                // number 2.
                if (drive.value("number", next++) == number) {
                    return drive;
                }
            }
        }
        // A null value, on which is_object and contains both give false; the renumbering tests use
        // this to show that a number is free.
        return json();
    }

    // Keeps the rest of the file, the command log included, so earlier LogSize positions still
    // hold. No Refresh follows, and a planted fault works without one.
    void Edit(const std::function<void(json&)>& change)
    {
        json machine = ReadMachine();
        change(machine);
        std::ofstream(machine_.file()) << machine.dump();
    }

    // The next BMIC write fails at the driver.
    void FailNextWrite()
    {
        // The fault is good for a single hit and counts writes, so reads made ahead of the write
        // still succeed.
        Edit([](json& machine) { machine["faults"] = json::array({json{{"afterWrites", 0}, {"error", 31}, {"times", 1}}}); });
    }
};

// ---- re-enable --------------------------------------------------------------------

// Bays 1 and 2 hold two RAID 1 drives: 0 after an interrupted expansion with
// its medium replaced too, 1 with its medium replaced.
void TwoDisabledDrives(json& c)
{
    // Two separate flags, because each is cleared by a command of its own. The test below needs
    // two re-enables for this drive and one for the other.
    json first = Logical("1", 1000000);
    first["expandFailure"] = true;
    first["mediaExchanged"] = true;
    json second = Logical("1", 1000000);
    second["mediaExchanged"] = true;
    c["arrays"] = json::array({json{{"physicalDrives", {0, 1}}, {"logicalDrives", {first, second}}}});
}

// One re-enable deals with one cause. The first run on drive 0 sends 0x52 and clears the expansion
// failure; the second finds the replaced medium and sends 0xE0.
TEST_F(MaintenanceTest, AnExpansionFailureIsBypassedBeforeTheMediaExchangeIsAccepted)
{
    Machine(TwoDisabledDrives);
    Refresh();
    EXPECT_EQ(Attr(LogicalDrive(0), "ATTR_NAME_STATUS"), "ATTR_VALUE_STATUS_FAILED");
    EXPECT_EQ(Attr(LogicalDrive(0), "ATTR_NAME_EXPAND_FAILURE"), "ATTR_VALUE_EXPAND_FAILURE_TRUE");
    EXPECT_EQ(Attr(LogicalDrive(0), "ATTR_NAME_MEDIA_EXCHANGE_READY"), "ATTR_VALUE_MEDIA_EXCHANGE_READY_TRUE");
    std::size_t before = LogSize();
    EXPECT_EQ(Status(PerformOffered(LogicalDrive(0), kReenable)), kSuccess);
    // ASSERT, since the next line takes the first write.
    ASSERT_EQ(WriteCommands(before), std::vector<int>({0x52}));
    EXPECT_EQ(FullWritesSince(before)[0].unit, 0);
    EXPECT_FALSE(Entry(0).contains("expandFailure"));
    // The replaced medium is still waiting, so the drive is not usable yet.
    EXPECT_TRUE(Entry(0).value("mediaExchanged", false));

    // Without this the drive would still show the expansion failure, and the second re-enable
    // would be chosen from the old state.
    Refresh();
    EXPECT_EQ(Attr(LogicalDrive(0), "ATTR_NAME_EXPAND_FAILURE"), "");
    before = LogSize();
    EXPECT_EQ(Status(PerformOffered(LogicalDrive(0), kReenable)), kSuccess);
    EXPECT_EQ(WriteCommands(before), std::vector<int>({0xE0}));
    before = LogSize();
    // Drive 1 has no expansion failure, so its first re-enable goes straight to 0xE0.
    EXPECT_EQ(Status(PerformOffered(LogicalDrive(1), kReenable)), kSuccess);
    ASSERT_EQ(WriteCommands(before), std::vector<int>({0xE0}));
    EXPECT_EQ(FullWritesSince(before)[0].unit, 1);

    Refresh();
    EXPECT_EQ(Attr(LogicalDrive(0), "ATTR_NAME_STATUS"), "ATTR_VALUE_STATUS_OK");
    EXPECT_EQ(Attr(LogicalDrive(1), "ATTR_NAME_MEDIA_EXCHANGE_READY"), "");
    // With both causes gone there is nothing left to re-enable, and the operation is refused.
    EXPECT_EQ(Refusal(LogicalDrive(1), kReenable), "ATTR_VALUE_UNAVAILABLE_REASON_LOGICAL_DRIVE_NOT_DISABLED");
}

TEST_F(MaintenanceTest, ReenableRefusalsAndAFailedCommandChangeNothing)
{
    // Drive 0 read as the backup half of a split mirror.
    Machine([](json& c) {
        // Starts from the state in which the re-enable is accepted, so that the one overlaid byte
        // decides the refusal.
        TwoDisabledDrives(c);
        c["answers"]["0x50/0"] = json::array({json{{"offset", 87}, {"hex", "02"}}});
    });
    Refresh();
    EXPECT_EQ(Refusal(LogicalDrive(0), kReenable), "ATTR_VALUE_UNAVAILABLE_REASON_UNSUPPORTED_FOR_THIS_DRIVE_TYPE");

    // Builds the machine again without the overlay, so the operation is offered and gets as far as
    // its write.
    Machine(TwoDisabledDrives);
    Refresh();
    const std::string kept = Kept();
    FailNextWrite();
    const Core::OperationReturn failed = PerformOffered(LogicalDrive(0), kReenable);
    EXPECT_NE(Status(failed), kSuccess);
    // The driver's error is passed on to the caller beside the failed status.
    EXPECT_NE(text(failed.GetAttributeString("ATTR_NAME_LOW_LEVEL_STATUS")), "");
    EXPECT_EQ(Kept(), kept);
    // Drive 0 would have sent 0x52; as that failed, the flag it clears is still set.
    EXPECT_TRUE(Entry(0).value("expandFailure", false));
}

// Drive 0 alone would qualify for a re-enable, as in the tests above. It is refused because of its
// neighbour in the same array.
TEST_F(MaintenanceTest, AnArrayWithAnInitializingLogicalDriveReenablesNone)
{
    // Drive 0 waits after an interrupted expansion; drive 1 initializes its parity.
    Machine([](json& c) {
        json first = Logical("1", 1000000);
        first["expandFailure"] = true;
        c["arrays"] = json::array({json{{"physicalDrives", {0, 1}}, {"logicalDrives", {first, Logical("1", 1000000)}}}});
        c["answers"]["0x12/1"] = json::array({json{{"offset", 0}, {"hex", "12"}}});
        // Bit 16 of the flags at 268: rapid parity initialization, so the initializing drive shows.
        c["answers"]["0x11"] = json::array({DWordPatch(184, 1u << 9), DWordPatch(268, 1u << 16)});
    });
    Refresh();
    // These two checks make sure the setup took effect: the drive needs a re-enable and its array
    // is busy. Otherwise the refusal below could have another cause.
    ASSERT_EQ(Attr(LogicalDrive(0), "ATTR_NAME_EXPAND_FAILURE"), "ATTR_VALUE_EXPAND_FAILURE_TRUE");
    ASSERT_EQ(Attr(Array(), "ATTR_NAME_STATUS"), "ATTR_VALUE_STATUS_HAS_INITIALIZING_LOGICAL_DRIVE");
    const std::string kept = Kept();
    const std::size_t before = LogSize();
    EXPECT_EQ(Refusal(LogicalDrive(0), kReenable), "ATTR_VALUE_UNAVAILABLE_REASON_ARRAY_HAS_INITIALIZING_LOGICAL_DRIVE");
    EXPECT_TRUE(FullWritesSince(before).empty());
    EXPECT_EQ(Kept(), kept);
}

// ---- renumber ---------------------------------------------------------------------

// `count` RAID 0 drives on bays 1 and 2; drive 3 the largest, with a host block.
void ManyDrives(json& c, int count)
{
    json drives = json::array();
    for (int i = 0; i < count; ++i) {
        // The different size lets a test recognise drive 3 by its usable blocks after its number
        // has changed.
        drives.push_back(Logical("0", i == 3 ? 40960 : 20480));
    }
    // With fewer than four drives there is no index 3, and writing to it would add entries to the
    // JSON array.
    if (count > 3) {
        // 1024 hex digits are 512 bytes for one block.
        drives[3]["blocks"] = json{{"9", std::string(1024, 'D')}};
    }
    c["arrays"] = json::array({json{{"physicalDrives", {0, 1}}, {"logicalDrives", drives}}});
}

// Follows drive 3 to number 7 by three marks: its size, its identifier and its host block. Number
// 7 is in use, so the drive there has to move to 3.
TEST_F(MaintenanceTest, RenumberingSwapsTwoNumbersAndTheDriveKeepsWhatItHolds)
{
    Machine([](json& c) { ManyDrives(c, 8); });
    Refresh();
    const std::string size = Attr(LogicalDrive(3), "ATTR_NAME_USEABLE_BLOCKS");
    const std::string identifier = Attr(LogicalDrive(3), "ATTR_NAME_VOLUME_UNIQUE_IDENTIFIER");
    // Two empty identifiers would compare equal below and prove nothing.
    ASSERT_NE(identifier, "");
    std::size_t before = LogSize();
    ASSERT_EQ(Status(PerformOffered(LogicalDrive(3), kRenumber, {{"ATTR_NAME_DRIVE_NUMBER", "7"}})), kSuccess);
    const std::vector<Request> sent = FullWritesSince(before);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].command, 0x56);
    Bytes expected;
    for (int n = 0; n < 32; ++n) {
        // The table has one byte for each of 32 numbers. Entry 3 holds 7, entry 7 holds 3, and the
        // others hold their own position, including those with no logical drive behind them.
        expected.push_back(static_cast<unsigned char>(n == 3 ? 7 : n == 7 ? 3 : n));
    }
    EXPECT_EQ(Bytes(sent[0].data.begin(), sent[0].data.begin() + 32), expected);
    // These 12 bytes describe the extended table, which the next test covers; with the short table
    // they stay zero.
    EXPECT_EQ(Bytes(sent[0].data.begin() + 32, sent[0].data.begin() + 44), Bytes(12, 0));

    EXPECT_TRUE(Entry(7).contains("blocks")) << "the host block went with the drive";
    EXPECT_FALSE(Entry(3).contains("blocks"));
    Refresh();
    EXPECT_EQ(Attr(LogicalDrive(7), "ATTR_NAME_USEABLE_BLOCKS"), size);
    EXPECT_EQ(Attr(LogicalDrive(7), "ATTR_NAME_VOLUME_UNIQUE_IDENTIFIER"), identifier);
    // Number 3 is now the former drive 7, which has the smaller size.
    EXPECT_NE(Attr(LogicalDrive(3), "ATTR_NAME_USEABLE_BLOCKS"), size);
}

// Above 32 numbers the byte table stays empty and a table of two-byte entries follows a 44-byte
// head.
TEST_F(MaintenanceTest, SixtyFourDrivesTakeTheExtendedTable)
{
    Machine([](json& c) {
        c["sas"] = true;
        c["maxLogicalDrives"] = 64;
        // Bit 2 of the flags at 184: the firmware reorders logical drives.
        c["answers"]["0x11"] = json::array({DWordPatch(184, (1u << 9) | (1u << 2) | 0x10000000u)});
        ManyDrives(c, 4);
    });
    Refresh();
    const std::size_t before = LogSize();
    // Number 40 has no logical drive, so this is a move to a free number and not an exchange of
    // two drives.
    ASSERT_EQ(Status(PerformOffered(LogicalDrive(0), kRenumber, {{"ATTR_NAME_DRIVE_NUMBER", "40"}})), kSuccess);
    const std::vector<Request> sent = FullWritesSince(before);
    ASSERT_EQ(sent.size(), 1u);
    const Bytes& block = sent[0].data;
    EXPECT_EQ(Bytes(block.begin(), block.begin() + 32), Bytes(32, 0));
    EXPECT_EQ(LE(block, 32, 2), 44u);
    EXPECT_EQ(LE(block, 34, 2), 64u);
    // The length of the whole: 44 bytes of head and 64 entries of 2 bytes make 172.
    EXPECT_EQ(LE(block, 36, 4), 172u);
    // The table starts at 44, where the loop below reads it.
    EXPECT_EQ(LE(block, 40, 4), 44u);
    for (int n = 0; n < 64; ++n) {
        // Entry n is at 44 + 2 * n, so entry 40 is at byte 124 and holds 0.
        EXPECT_EQ(LE(block, 44 + 2 * n, 2), static_cast<std::uint64_t>(n == 0 ? 40 : n == 40 ? 0 : n)) << n;
    }
    EXPECT_TRUE(Entry(40).is_object());
    // Nothing moved back to 0, because 40 was free.
    EXPECT_FALSE(Entry(0).is_object());
}

// Goes through the failures in the order a request meets them: the argument, the write itself, the
// size of the table, and last a controller that does not offer the operation.
TEST_F(MaintenanceTest, RenumberRefusesBadNumbersAndControllersThatCannotReorder)
{
    Machine([](json& c) { ManyDrives(c, 4); });
    Refresh();
    const std::string kept = Kept();
    const std::size_t before = LogSize();
    const DevicePtr drive = LogicalDrive(1);
    EXPECT_EQ(Status(PerformOffered(drive, kRenumber)), "ATTR_VALUE_STATUS_ARGUMENT_MISSING");
    // The number has to be plain digits from start to end: signs, a leading space and trailing
    // letters are refused. 32 is well formed but one past the highest number, 31.
    for (const char* number : {"abc", "", "-1", "+2", "32", "2x", " 2"}) {
        const Core::OperationReturn result = PerformOffered(drive, kRenumber, {{"ATTR_NAME_DRIVE_NUMBER", number}});
        EXPECT_EQ(Status(result), "ATTR_VALUE_STATUS_ARGUMENT_INVALID") << number;
        EXPECT_EQ(text(result.GetAttributeString("ATTR_NAME_ARGUMENT_NAME")), "ATTR_NAME_DRIVE_NUMBER");
    }
    EXPECT_TRUE(FullWritesSince(before).empty());

    // Planted after the bad arguments, which send no write and so would not have used it up.
    FailNextWrite();
    const Core::OperationReturn failed = PerformOffered(drive, kRenumber, {{"ATTR_NAME_DRIVE_NUMBER", "2"}});
    EXPECT_NE(text(failed.GetAttributeString("ATTR_NAME_LOW_LEVEL_STATUS")), "");
    // The fault is stored outside the controller's part of the file, so the comparison covers just
    // what the failed write could have changed.
    EXPECT_EQ(Kept(), kept);

    // More logical drives than the reorder block holds.
    Machine([](json& c) {
        c["sas"] = true;
        // At two bytes an entry, 256 entries after the 44-byte head would take 556 bytes.
        c["maxLogicalDrives"] = 256;
        c["answers"]["0x11"] = json::array({DWordPatch(184, (1u << 9) | (1u << 2) | 0x10000000u)});
        ManyDrives(c, 4);
    });
    Refresh();
    const std::size_t wide = LogSize();
    // The number 2 is valid here, so the answer is a plain failure and not an invalid argument.
    EXPECT_EQ(Status(PerformOffered(LogicalDrive(1), kRenumber, {{"ATTR_NAME_DRIVE_NUMBER", "2"}})),
              "ATTR_VALUE_STATUS_FAILURE");
    EXPECT_TRUE(FullWritesSince(wide).empty());

    // A SAS controller whose firmware does not reorder.
    Machine([](json& c) {
        c["sas"] = true;
        // Here the refusal comes from the offer, before an argument is looked at.
        c["features"]["reorder"] = false;
        ManyDrives(c, 4);
    });
    Refresh();
    EXPECT_EQ(Refusal(LogicalDrive(1), kRenumber), "ATTR_VALUE_UNAVAILABLE_REASON_REQUIRE_CONTROLLER_FIRMWARE_UPGRADE");
}

// With the virtual state on, a block write succeeds without reaching the controller. While it
// waits, renumbering is refused, even for a logical drive other than the one written to.
TEST_F(MaintenanceTest, AWriteHeldInTheVirtualStateHoldsTheRenumbering)
{
    // The cache operations have to be registered before the settings below can be performed.
    AttachRegistrationRows(REGISTRATION_GROUP_CACHE, &Operations::RegisterCacheOperationClasses);
    RegisterCacheOperations();
    Machine([](json& c) { ManyDrives(c, 4); });
    Refresh();
    ASSERT_EQ(Status(OperationsTest::Perform<Operations::WriteCacheSettings>(
                  root, {{"ATTR_NAME_CACHEMOD", "ATTR_VALUE_CACHEMOD_ENABLED"},
                         {"ATTR_NAME_VIRTUAL_STATE", "ATTR_VALUE_VIRTUAL_STATE_ENABLED"},
                         {"ATTR_NAME_DEVICE_CACHE_DEFAULT", "ATTR_VALUE_DEVICE_CACHE_DEFAULT_ENABLED"}})),
              kSuccess);
    Refresh();
    // Taken after the settings are made, so that what they change does not count as a difference.
    const std::string kept = Kept();
    const std::size_t before = LogSize();
    // One block written to a logical drive waits in the virtual state.
    const unsigned char block[Schema::kLogicalDriveBlockSize] = {0x5A};
    Schema::WriteLogicalDriveBlock write(0, 7, 1, block);
    ASSERT_TRUE(write.execute(*dynamic_cast<BMICDevice*>(LogicalDrive(0).get())));
    // The tree's lists were made before the write: the operation's own filter answers now.
    const Core::FilterReturn answer = Operations::WriteRenumberLogicalDrive().Filter()->Apply(LogicalDrive(1));
    EXPECT_EQ(text(answer.GetAttributeString("ATTR_NAME_UNAVAILABLE_REASON")),
              "ATTR_VALUE_UNAVAILABLE_REASON_VIRTUAL_STATE_HAS_UNSAVED_COMMANDS");
    // The block write reported success, yet no BMIC write is in the log: it is held back.
    EXPECT_TRUE(FullWritesSince(before).empty());
    EXPECT_EQ(Kept(), kept);
    // Turns off the cache mode that this test switched on.
    OperationsTest::Perform<Operations::WriteCacheSettings>(root, {{"ATTR_NAME_CACHEMOD", "ATTR_VALUE_CACHEMOD_DISABLED"}});
}

// ---- name -------------------------------------------------------------------------

TEST_F(MaintenanceTest, ANameIsCutToSixtyFourPrintableCharacters)
{
    Machine([](json& c) { ManyDrives(c, 2); });
    Refresh();
    const DevicePtr drive = LogicalDrive(1);
    std::size_t before = LogSize();
    // Fifteen characters with a tab and three bytes outside ASCII, then 60 letters: 75 in all,
    // eleven more than a name can hold.
    const std::string longName = std::string("Data\tbase \xE9t\xC3\xA9 ") + std::string(60, 'x');
    ASSERT_EQ(longName.size(), 75u);
    ASSERT_EQ(Status(PerformOffered(drive, kName, {{"ATTR_NAME_LOGICAL_DRIVE_NAME", longName}})), kSuccess);
    std::vector<Request> sent = FullWritesSince(before);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].command, 0x57);
    EXPECT_EQ(sent[0].unit, 1);
    // The identifier the identify answer gives (@26): the volume's signature in its record.
    const Bytes record = Hex(Entry(1).value("configuration", ""));
    const std::uint64_t identifier = TestSupport::fieldValue(record, "LOGICAL_DRIVE_CONFIG", "dwSignature");
    EXPECT_NE(identifier, 0u);
    // The name travels with the volume's identifier in the first four bytes, the text in the 64
    // bytes after it.
    EXPECT_EQ(LE(sent[0].data, 0, 4), identifier);
    // The tab and the three high bytes each become one space, byte by byte, so a two-byte UTF-8
    // letter leaves two. The 15 characters in front keep their length, which leaves room for 49 of
    // the 60 letters.
    const std::string expected = std::string("Data base  t   ") + std::string(49, 'x');
    EXPECT_EQ(std::string(sent[0].data.begin() + 4, sent[0].data.begin() + 68), expected);
    // The rest of the block is zero: 4 + 64 + 444 = 512 bytes.
    EXPECT_EQ(Bytes(sent[0].data.begin() + 68, sent[0].data.end()), Bytes(444, 0));
    Refresh();
    EXPECT_EQ(Attr(LogicalDrive(1), "ATTR_NAME_LOGICAL_DRIVE_NAME"), expected);
    // The other logical drive is still without a name.
    EXPECT_EQ(Attr(LogicalDrive(0), "ATTR_NAME_LOGICAL_DRIVE_NAME"), "");

    // An empty name clears the label; the identifier is still the drive's.
    before = LogSize();
    ASSERT_EQ(Status(PerformOffered(LogicalDrive(1), kName, {{"ATTR_NAME_LOGICAL_DRIVE_NAME", ""}})), kSuccess);
    sent = FullWritesSince(before);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(LE(sent[0].data, 0, 4), identifier);
    // The text field is zeroed and not filled with spaces: 4 + 508 = 512 bytes.
    EXPECT_EQ(Bytes(sent[0].data.begin() + 4, sent[0].data.end()), Bytes(508, 0));
    // The emulator removes the label and does not keep an empty one.
    EXPECT_FALSE(Entry(1).contains("label"));
    Refresh();
    EXPECT_EQ(Attr(LogicalDrive(1), "ATTR_NAME_LOGICAL_DRIVE_NAME"), "");
}

TEST_F(MaintenanceTest, NameRefusalsSendNothingOrChangeNothing)
{
    Machine([](json& c) { ManyDrives(c, 2); });
    Refresh();
    const std::string kept = Kept();
    std::size_t before = LogSize();
    // Leaving the argument out is an error, whereas an empty name, as in the test above, is a
    // valid request to clear the label.
    const Core::OperationReturn missing = PerformOffered(LogicalDrive(1), kName);
    EXPECT_EQ(Status(missing), "ATTR_VALUE_STATUS_ARGUMENT_MISSING");
    EXPECT_EQ(text(missing.GetAttributeString("ATTR_NAME_ARGUMENT_NAME")), "ATTR_NAME_LOGICAL_DRIVE_NAME");
    // Counts reads too: the refusal comes before the controller is asked for anything.
    EXPECT_TRUE(RequestsSince(before).empty());

    EXPECT_EQ(Kept(), kept);
}

// ---- statistics -------------------------------------------------------------------

class StatisticsTest : public MaintenanceTest {
protected:
    // The statistics operation is switched on for physical drives before a test builds its
    // machine, so the discovery in that test can offer it.
    void SetUp() override
    {
        MaintenanceTest::SetUp();
        EnableOperation("ATTR_VALUE_TYPE_PHYSICAL_DRIVE", kStatistics);
    }

    std::string Modify(const DevicePtr& drive, const char* option)
    {
        return Status(PerformOffered(drive, kStatistics, {{"ATTR_NAME_MODIFY_RIS_OPTIONS", option}}));
    }

    // The statistics requests since then: R or W, command, selectors A and B.
    std::vector<std::string> StatisticsRequests(std::size_t from) const
    {
        std::vector<std::string> out;
        for (const Request& r : RequestsSince(from)) {
            // Discovery and other reads between the statistics commands are left out, so a test
            // can compare the exact sequence.
            if (r.command != 0xA0 && r.command != 0xF3) {
                continue;
            }
            char line[32];
            // Selector A is bits 16 to 23 in decimal, B is bits 8 to 15 in hex. A read of 0xA0
            // with parameter 0x05010200 becomes "RA0 1 02"; the drive index in the top byte is not
            // shown.
            std::snprintf(line, sizeof line, "%c%02X %u %02X", r.write ? 'W' : 'R', r.command,
                          (r.parameter >> 16) & 0xFF, (r.parameter >> 8) & 0xFF);
            out.push_back(line);
        }
        return out;
    }
};

TEST_F(StatisticsTest, DrivesAreAddressedByTheirIndexForTheControllerGeneration)
{
    Machine();
    Refresh();
    std::size_t before = LogSize();
    ASSERT_EQ(Modify(Bay(6), "ATTR_VALUE_MODIFY_RIS_OPTIONS_ERASE_MNP_DATA"), kSuccess);
    std::vector<Request> sent = FullWritesSince(before);
    ASSERT_EQ(sent.size(), 1u);
    // Without the SAS features the index is sent with 128 added: 128 + 5 = 133. Bay 6 holds the
    // drive with index 5.
    EXPECT_EQ(sent[0].parameter >> 24, 133u) << "drive 5 without the SAS features";

    Machine([](json& c) {
        c["sas"] = true;
        c["maxPhysicalDrives"] = 512;
        // A number above 255 does not fit in one byte, which brings the high addressing byte into
        // use.
        c["physicalDrives"][5]["number"] = 300;
    });
    Refresh();
    DevicePtr far;
    for (const DevicePtr& drive : All("ATTR_VALUE_TYPE_PHYSICAL_DRIVE")) {
        // Looks the drive up by the number just given to it.
        if (Attr(drive, "ATTR_NAME_DEVICE_NUMBER") == "300") far = drive;
    }
    ASSERT_TRUE(far);
    before = LogSize();
    ASSERT_EQ(Modify(Bay(5), "ATTR_VALUE_MODIFY_RIS_OPTIONS_ERASE_MNP_DATA"), kSuccess);
    ASSERT_EQ(Modify(far, "ATTR_VALUE_MODIFY_RIS_OPTIONS_ERASE_MNP_DATA"), kSuccess);
    sent = FullWritesSince(before);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].parameter, 0x04001000u) << "drive 4 with the SAS features";
    // 300 is 0x12C: the low byte 0x2C goes in the top byte of the parameter, and the 0x01 goes in
    // the high addressing byte.
    EXPECT_EQ(sent[1].parameter, 0x2C001000u);
    EXPECT_EQ(sent[1].high, 0x01);
}

TEST_F(StatisticsTest, SetPredictiveFailSetsBothBlocksAndResetZeroesTheCounters)
{
    // A counter that is not zero shows both that setting the flag keeps it and that the reset
    // clears it.
    Machine([](json& c) { c["physicalDrives"][5]["statistics"] = json{{"dwReadErrorsHard", 7}}; });
    Refresh();
    EXPECT_EQ(Attr(Bay(6), "ATTR_NAME_MNP_PREDICTIVE_FAILURES"), "0");
    std::size_t before = LogSize();
    ASSERT_EQ(Modify(Bay(6), "ATTR_VALUE_MODIFY_RIS_OPTIONS_SET_PREDICTIVE_FAIL"), kSuccess);
    // The same four steps for block 0 and then block 1: two reads with selector 02, a write with
    // 08, and a read with 08 after it.
    EXPECT_EQ(StatisticsRequests(before),
              std::vector<std::string>({"RA0 0 02", "RA0 0 02", "WF3 0 08", "RA0 0 08", "RA0 1 02", "RA0 1 02",
                                        "WF3 1 08", "RA0 1 08"}));
    for (const Request& set : FullWritesSince(before)) {
        // Offset 208 is the predictive failure count, which Refresh then shows as 1; offset 80 is
        // the hard read error counter seeded above.
        EXPECT_EQ(LE(set.data, 208, 4), 1u);
        EXPECT_EQ(LE(set.data, 80, 4), 7u) << "the sensed counters go back unchanged";
    }
    Refresh();
    EXPECT_EQ(Attr(Bay(6), "ATTR_NAME_MNP_PREDICTIVE_FAILURES"), "1");
    EXPECT_EQ(Attr(Bay(6), "ATTR_NAME_MNP_HARD_READ_ERRORS"), "7");

    before = LogSize();
    ASSERT_EQ(Modify(Bay(6), "ATTR_VALUE_MODIFY_RIS_OPTIONS_RESET_ALL_MNP_STATISTICS"), kSuccess);
    const std::vector<Request> reset = FullWritesSince(before);
    // A single write resets the statistics, whereas setting the flag took one for each block.
    ASSERT_EQ(reset.size(), 1u);
    // The length is given, so 81 characters are compared whatever they are. The controller gets
    // this guard text at the start of the data.
    EXPECT_EQ(std::string(reset[0].data.begin(), reset[0].data.begin() + 81),
              std::string(MnpStatistics::kResetGuardText, 81));
    EXPECT_EQ((reset[0].parameter >> 8) & 0xFF, 0x84u);
    Refresh();
    EXPECT_EQ(Attr(Bay(6), "ATTR_NAME_MNP_PREDICTIVE_FAILURES"), "0");
    EXPECT_EQ(Attr(Bay(6), "ATTR_NAME_MNP_HARD_READ_ERRORS"), "0");
    const Bytes kept = Hex(State()["physicalDrives"][5]["mnpStatistics"]["0"].get<std::string>());
    const std::string serial = State()["physicalDrives"][5]["serialNumber"];
    // The reset zeroes the counters, but the serial number at the start of block 0 is still there.
    EXPECT_EQ(std::string(kept.begin(), kept.begin() + serial.size()), serial) << "the identity stays";

    ASSERT_EQ(Modify(Bay(6), "ATTR_VALUE_MODIFY_RIS_OPTIONS_ERASE_MNP_DATA"), kSuccess);
    // Erasing goes further than the reset: block 1 is 512 zero bytes afterwards.
    EXPECT_EQ(Hex(State()["physicalDrives"][5]["mnpStatistics"]["1"].get<std::string>()), Bytes(512, 0));
}

TEST_F(StatisticsTest, BadOptionsAndAFailedSenseChangeNothing)
{
    Machine();
    Refresh();
    const std::string kept = Kept();
    std::size_t before = LogSize();
    const Core::OperationReturn missing = PerformOffered(Bay(6), kStatistics);
    EXPECT_EQ(Status(missing), "ATTR_VALUE_STATUS_ARGUMENT_MISSING");
    // Unlike the name operation, this one does not say which argument is missing.
    EXPECT_EQ(text(missing.GetAttributeString("ATTR_NAME_ARGUMENT_NAME")), "");
    // The option is matched with its case, so the right word in small letters is refused like an
    // empty one.
    for (const char* option : {"attr_value_modify_ris_options_reset_all_mnp_statistics", ""}) {
        EXPECT_EQ(Modify(Bay(6), option), "ATTR_VALUE_STATUS_ARGUMENT_INVALID") << option;
    }
    // Reads are counted as well: a bad option is turned down before the drive is asked for its
    // statistics.
    EXPECT_TRUE(RequestsSince(before).empty());

    // With no afterWrites the fault strikes the next request of either kind, here the first read
    // of the statistics. Setting the flag needs that data to send back, so no write may follow.
    Edit([](json& machine) { machine["faults"] = json::array({json{{"error", 31}, {"times", 1}}}); });
    before = LogSize();
    const Core::OperationReturn failed =
        PerformOffered(Bay(6), kStatistics, {{"ATTR_NAME_MODIFY_RIS_OPTIONS", "ATTR_VALUE_MODIFY_RIS_OPTIONS_SET_PREDICTIVE_FAIL"}});
    EXPECT_EQ(Status(failed), "ATTR_VALUE_STATUS_FAILURE");
    EXPECT_EQ(text(failed.GetAttributeString("ATTR_NAME_LOW_LEVEL_STATUS")), "") << "the failure alone";
    EXPECT_TRUE(FullWritesSince(before).empty());
    EXPECT_EQ(Kept(), kept);
}

} // namespace

}  // namespace LogicalDriveMaintenanceMachineTestFile
} // namespace WriteTest
