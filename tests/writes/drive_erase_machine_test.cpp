// Erasing drives and returning them to service on an emulated controller of
// 256 physical and 64 logical drives: the erase words sent and kept, the
// logical drive hidden first, and the refusals that send nothing.

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "core/operation/registration.h"
#include "operations/write/controller/bus_rescan.h"
#include "operations/write/maintain/drive_erase.h"
#include "operations/write/maintain/stop_drive_erase.h"
#include "write_machine_fixture.h"

namespace WriteTest {

namespace DriveEraseMachineTestFile {
namespace {

const char* const kErase = "OPERATION_WRITE_ERASE_DRIVE";
const char* const kEnable = "OPERATION_WRITE_ENABLE_ERASED_DRIVE";
const std::size_t kFixed = 512;  // the erase state's fixed part; the words follow

// The tests share one pattern: build a machine, note LogSize, perform an operation, then compare
// the commands logged since that point and the state left in the machine file. Devices show a
// changed machine only after Refresh, so a test that checks attributes refreshes first.
class DriveEraseTest : public WriteMachineTest {
protected:
    void SetUp() override
    {
        // The base set-up comes first, so the operations are enabled on top of what it leaves.
        WriteMachineTest::SetUp();
        // Library operations the utility's own set-up leaves off.
        for (const char* type : {"ATTR_VALUE_TYPE_PHYSICAL_DRIVE", "ATTR_VALUE_TYPE_LOGICAL_DRIVE"}) {
            EnableOperation(type, kErase);
            EnableOperation(type, kEnable);
        }
    }

    // Drive erase supported; `large`: 256 physical and 64 logical drives.
    // One array of bays 1 and 2 with bay 3 its spare and one logical drive
    // (or two) holding a host block.
    void EraseMachine(bool large, int logicalDrives = 1, const std::function<void(json&)>& change = nullptr)
    {
        // The callback fills in the controller's description. The caller's change is applied last,
        // so it can override anything set here, as the test without the feature does with
        // driveErase.
        Machine([&](json& c) {
            if (large) {
                c["sas"] = true;
                c["maxPhysicalDrives"] = 256;
                c["maxLogicalDrives"] = 64;
            }
            // Bays count from 1 and the machine's drive indexes from 0: bays 1 and 2 are drives 0
            // and 1, the spare in bay 3 is drive 2. Bays 4 and 5 stay outside the array, so the
            // tests can erase them.
            c["features"]["driveErase"] = true;
            json logical = json::array();
            for (int i = 0; i < logicalDrives; ++i) {
                logical.push_back(json{{"raid", "1"}, {"blocksPerDrive", 1000000}});
            }
            // The block goes on the last logical drive, the one the tests erase, so its presence
            // later tells whether the data survived. logicalDrives must be at least 1 for this
            // index to exist.
            logical[logicalDrives - 1]["blocks"] = json{{"7", std::string(1024, 'C')}};
            c["arrays"] = json::array({json{{"physicalDrives", {0, 1}}, {"spares", {2}}, {"logicalDrives", logical}}});
            // The default argument is an empty std::function, and calling an empty one throws.
            if (change) {
                change(c);
            }
        });
        Refresh();
    }

    // Changes the machine file behind the utility's back, for states and faults no operation would
    // produce. It does not refresh: a caller that wants the devices to show the change calls
    // Refresh itself.
    void Edit(const std::function<void(json&)>& change)
    {
        json machine = ReadMachine();
        change(machine);
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before anything reads it again.
        std::ofstream(machine_.file()) << machine.dump(2);
    }

    // Returns a copy, so a snapshot taken before an operation can be compared with the state after
    // it. The command log and the faults sit beside the controllers in the file and do not disturb
    // such a comparison.
    json ControllerState() const { return ReadMachine()["controllers"][0]; }

    // The words of the erase states sent since that point: (index in the
    // physical then logical arrays, word) of every nonzero word.
    std::vector<std::pair<std::size_t, unsigned>> SentWords(std::size_t from) const
    {
        // The log keeps each request as hex text, two characters a byte, so byte n starts at
        // character 2 * n. Bytes 40 and 46 select the E4 writes, and the words begin after 148
        // bytes of header and the fixed part, at byte 660.
        std::vector<std::pair<std::size_t, unsigned>> words;
        const json log = ReadMachine()["commandLog"];
        for (std::size_t i = from; i < log.size(); ++i) {
            const std::string input = log[i].value("input", "");
            // The length test must stay first: it guarantees that the substrings after it exist
            // and that stoi gets digits, as stoi throws on an empty string.
            if (input.size() < 2 * (148 + kFixed) || input.substr(2 * 40, 2) != "27" ||
                std::stoi(input.substr(2 * 46, 2), nullptr, 16) != 0xE4) {
                continue;
            }
            // The bound asks for four more characters, one whole word, so an input cut off in the
            // middle of a word ends the loop cleanly.
            for (std::size_t at = 148 + kFixed; 2 * at + 4 <= input.size(); at += 2) {
                // Words are stored low byte first: the characters 2100 at byte 666 give 0x0021,
                // and (666 - 148 - 512) / 2 makes that index 3.
                const unsigned word = std::stoi(input.substr(2 * at, 2), nullptr, 16) |
                                      (std::stoi(input.substr(2 * at + 2, 2), nullptr, 16) << 8);
                if (word != 0) {
                    words.push_back({(at - 148 - kFixed) / 2, word});
                }
            }
        }
        return words;
    }

    // Gives the BMIC requests since that point as one string, a direction letter and two hex
    // digits each with a trailing space, such as "RE5 WE4 ". One comparison then checks the
    // commands, their order and that nothing else was sent.
    std::string Commands(std::size_t from) const
    {
        // A sense that learns its length first is sent twice: once here.
        std::string text;
        // Points into requests, which is a named vector so that its elements outlive the loop.
        const Bmic* last = nullptr;
        const std::vector<Bmic> requests = BmicSince(from);
        for (const Bmic& request : requests) {
            // Only a read directly after a read of the same command is dropped; writes are always
            // listed. Since last moves on even for a dropped request, a run of equal reads counts
            // once: R50 R50 W51 becomes "R50 W51 ".
            const bool repeated = last != nullptr && !request.write && !last->write && last->command == request.command;
            last = &request;
            if (repeated) {
                continue;
            }
            char buffer[8];
            std::snprintf(buffer, sizeof buffer, "%c%02X ", request.write ? 'W' : 'R', request.command);
            text += buffer;
        }
        return text;
    }

    // at() throws for an index that does not exist, so a missing logical drive fails the test
    // instead of reading past the list.
    DevicePtr Logical(std::size_t index = 0) { return All("ATTR_VALUE_TYPE_LOGICAL_DRIVE").at(index); }

    std::string Erase(const DevicePtr& drive, const char* pattern)
    {
        return Status(PerformOffered(drive, kErase, {{"ATTR_NAME_ERASE_PATTERN", pattern}}));
    }
};

// Both kinds of drive must give the same reason, so the missing feature is checked for physical
// and logical drives alike.
TEST_F(DriveEraseTest, AControllerWithoutTheFeatureErasesNoDrive)
{
    EraseMachine(false, 1, [](json& c) { c["features"]["driveErase"] = false; });
    EXPECT_EQ(Refusal(Bay(4), kErase), "ATTR_VALUE_UNAVAILABLE_REASON_DRIVE_ERASE_NOT_SUPPORTED");
    EXPECT_EQ(Refusal(Logical(0), kErase), "ATTR_VALUE_UNAVAILABLE_REASON_DRIVE_ERASE_NOT_SUPPORTED");
}

// Follows bay 4 through the whole cycle: enabling is refused before an erase, erasing is refused
// after one, and enabling makes the drive eraseable again.
TEST_F(DriveEraseTest, APhysicalDriveIsErasedOnceUntilItIsEnabled)
{
    EraseMachine(true);
    EXPECT_EQ(Refusal(Bay(4), kEnable), "ATTR_VALUE_UNAVAILABLE_REASON_DRIVE_ERASE_NOT_RUNNING");
    std::size_t before = LogSize();
    EXPECT_EQ(Erase(Bay(4), "ATTR_VALUE_ERASE_PATTERN_2"), "ATTR_VALUE_STATUS_SUCCESS");
    EXPECT_EQ(Commands(before), "RE5 WE4 ");
    // Bay 4 is drive 3, so its word is at index 3. The pair must be the only one: a second nonzero
    // word would address another drive as well.
    EXPECT_EQ(SentWords(before), (std::vector<std::pair<std::size_t, unsigned>>{{3, 0x0021}}));
    // The word sent was 0x21 and the state kept is 0x23: the pattern digit stays and the last
    // digit changes from 1 to 3 once the erase has completed.
    EXPECT_EQ(ControllerState()["physicalDrives"][3]["eraseState"], 0x23) << "completed, pattern 2";

    Refresh();
    EXPECT_EQ(Attr(Bay(4), "ATTR_NAME_ERASE_STATUS"), "ATTR_VALUE_ERASE_STATUS_COMPLETED");
    EXPECT_EQ(Refusal(Bay(4), kErase), "ATTR_VALUE_UNAVAILABLE_REASON_PHYSICAL_DRIVE_NOT_ERASEABLE_FROM_STATUS");
    before = LogSize();
    EXPECT_EQ(Status(PerformOffered(Bay(4), kEnable)), "ATTR_VALUE_STATUS_SUCCESS");
    // The word that ends an erase carries no pattern digit: 0x0002, whatever pattern was used to
    // start it.
    EXPECT_EQ(SentWords(before), (std::vector<std::pair<std::size_t, unsigned>>{{3, 0x0002}}));
    EXPECT_EQ(ControllerState()["physicalDrives"][3]["eraseState"], 0);
    Refresh();
    EXPECT_EQ(Refusal(Bay(4), kErase), "");
}

// With eraseHold the emulated controller leaves the erase running instead of completing it at
// once, which is how the ERASING status can be observed.
TEST_F(DriveEraseTest, ARunningEraseIsNotYetCompletedAndADriveInUseIsRefused)
{
    EraseMachine(true, 1, [](json& c) { c["eraseHold"] = true; });
    EXPECT_EQ(Erase(Bay(4), "ATTR_VALUE_ERASE_PATTERN_3"), "ATTR_VALUE_STATUS_SUCCESS");
    Refresh();
    EXPECT_EQ(Attr(Bay(4), "ATTR_NAME_ERASE_STATUS"), "ATTR_VALUE_ERASE_STATUS_ERASING");
    EXPECT_EQ(Refusal(Bay(4), kEnable), "ATTR_VALUE_UNAVAILABLE_REASON_DRIVE_ERASE_NOT_YET_COMPLETED");

    // The controller erases no drive of a logical drive, whoever asks.
    const json kept = ControllerState();
    // Performs the operation class directly on bay 1, a data drive of the array, so that the
    // refusal has to come from the controller itself.
    const Core::OperationReturn result = OperationsTest::Perform<Operations::WriteEraseDrive>(
        Bay(1), {{"ATTR_NAME_ERASE_PATTERN", "ATTR_VALUE_ERASE_PATTERN_2"}});
    EXPECT_NE(Status(result), "ATTR_VALUE_STATUS_SUCCESS");
    EXPECT_EQ(ControllerState()["arrays"], kept["arrays"]);
    // value() with a default accepts a drive that never got an eraseState as well as one where it
    // is 0.
    EXPECT_EQ(ControllerState()["physicalDrives"][0].value("eraseState", 0), 0);
}

TEST_F(DriveEraseTest, ALogicalDriveIsHiddenWithoutSparesThenErased)
{
    EraseMachine(true);
    std::size_t before = LogSize();
    EXPECT_EQ(Erase(Logical(), "ATTR_VALUE_ERASE_PATTERN_1"), "ATTR_VALUE_STATUS_SUCCESS");
    // 50 reads the logical drive's record and 51 writes it back hidden; only then is the erase
    // state read and written. The erase must not start while the drive is still shown.
    EXPECT_EQ(Commands(before), "R50 W51 RE5 WE4 ");
    // The logical drives' words lie past what the command log keeps of a
    // request: the controller's state tells what it took.
    json logical = ControllerState()["arrays"][0]["logicalDrives"][0];
    const std::string record = logical["configuration"];
    // The record is hex text too: byte 73 is at characters 146 and 147, and the 16 bytes from 114
    // on take 32 characters.
    EXPECT_EQ(record.substr(2 * 73, 2), "02") << "hidden";
    EXPECT_EQ(record.substr(2 * 114, 32), std::string(32, '0')) << "no spares";
    EXPECT_EQ(logical["eraseState"], 0x8003);
    EXPECT_FALSE(logical.contains("blocks")) << "an erased volume holds no data";

    Refresh();
    EXPECT_EQ(Attr(Logical(), "ATTR_NAME_ERASE_STATUS"), "ATTR_VALUE_ERASE_STATUS_COMPLETED");
    // Enabling clears the word, then shows the drive again; a failed write there is reported.
    Edit([](json& machine) {
        // afterWrites 1 lets the first write, E4, succeed and fails the second, 51, once. The
        // operation therefore stops halfway, with the erase word cleared and the drive still
        // hidden.
        machine["faults"] = json::array({json{{"afterWrites", 1}, {"error", 31}, {"times", 1}}});
    });
    before = LogSize();
    EXPECT_NE(Status(PerformOffered(Logical(), kEnable)), "ATTR_VALUE_STATUS_SUCCESS");
    // The reverse of erasing: the word is cleared first and the drive is shown last.
    EXPECT_EQ(Commands(before), "RE5 WE4 R50 W51 ");
    // Read anew, because the earlier value is a copy from before the enabling.
    logical = ControllerState()["arrays"][0]["logicalDrives"][0];
    EXPECT_FALSE(logical.contains("eraseState"));
    EXPECT_EQ(logical["configuration"].get<std::string>().substr(2 * 73, 2), "02") << "the failed write changed nothing";
}

TEST_F(DriveEraseTest, EnablingALogicalDriveShowsItAgain)
{
    EraseMachine(true);
    EXPECT_EQ(Erase(Logical(), "ATTR_VALUE_ERASE_PATTERN_4"), "ATTR_VALUE_STATUS_SUCCESS");
    Refresh();
    const std::size_t before = LogSize();
    EXPECT_EQ(Status(PerformOffered(Logical(), kEnable)), "ATTR_VALUE_STATUS_SUCCESS");
    EXPECT_EQ(Commands(before), "RE5 WE4 R50 W51 ");
    const json logical = ControllerState()["arrays"][0]["logicalDrives"][0];
    EXPECT_EQ(logical["configuration"].get<std::string>().substr(2 * 73, 2), "00");
    Refresh();
    EXPECT_FALSE(Logical()->HasAttribute("ATTR_NAME_ERASE_STATUS"));
}

// Covers three cases: a refusal by the filter, a sense that fails before the erase write, and a
// controller too small for erase words.
TEST_F(DriveEraseTest, RefusalsSendNothing)
{
    // Not the last logical drive of its array.
    EraseMachine(true, 2);
    EXPECT_EQ(Refusal(Logical(0), kErase), "ATTR_VALUE_UNAVAILABLE_REASON_NOT_LAST_LOGICAL_DRIVE_IN_ARRAY");
    EXPECT_EQ(Refusal(Logical(1), kErase), "");

    // A failed erase-state sense: no erase request.
    Edit([](json& machine) { machine["faults"] = json::array({json{{"error", 31}, {"times", 1}}}); });
    std::size_t before = LogSize();
    EXPECT_NE(Erase(Bay(4), "ATTR_VALUE_ERASE_PATTERN_2"), "ATTR_VALUE_STATUS_SUCCESS");
    EXPECT_EQ(Commands(before), "RE5 ");
    EXPECT_FALSE(ControllerState()["physicalDrives"][3].contains("eraseState"));

    // Up to 128 physical and 32 logical drives the erase state has no words.
    EraseMachine(false);
    const json kept = ControllerState();
    before = LogSize();
    EXPECT_EQ(Erase(Bay(4), "ATTR_VALUE_ERASE_PATTERN_2"), "ATTR_VALUE_STATUS_FAILURE");
    EXPECT_EQ(Erase(Logical(), "ATTR_VALUE_ERASE_PATTERN_2"), "ATTR_VALUE_STATUS_FAILURE");
    Schema::PhysicalDrive* drive = dynamic_cast<Schema::PhysicalDrive*>(Bay(4).get());
    ASSERT_NE(drive, nullptr);
    // The result passed in is a success, so the failure that comes back can only stem from the
    // clearing itself.
    EXPECT_EQ(Status(ClearDriveEraseState(Core::OperationReturn("ATTR_VALUE_STATUS_SUCCESS"), *drive, *drive)),
              "ATTR_VALUE_STATUS_FAILURE");
    // Not even a read may be logged. For the logical drive this also proves that the failure comes
    // before the record is rewritten; otherwise it would be left hidden without an erase.
    EXPECT_EQ(Commands(before), "");
    EXPECT_EQ(ControllerState()["arrays"], kept["arrays"]);
}


const char* const kStop = "OPERATION_WRITE_STOP_DRIVE_ERASE";

class StopDriveEraseTest : public DriveEraseTest {
protected:
    void SetUp() override
    {
        DriveEraseTest::SetUp();
        for (const char* type : {"ATTR_VALUE_TYPE_PHYSICAL_DRIVE", "ATTR_VALUE_TYPE_LOGICAL_DRIVE"}) {
            EnableOperation(type, kStop);
        }
    }

    // Finds a physical drive by its device number, for machines that give a drive a number
    // different from its position.
    DevicePtr Numbered(const char* number)
    {
        for (const DevicePtr& drive : All("ATTR_VALUE_TYPE_PHYSICAL_DRIVE")) {
            if (Attr(drive, "ATTR_NAME_DEVICE_NUMBER") == number) {
                return drive;
            }
        }
        // Records a failure without leaving the function, since a fatal assertion is not possible
        // in a function that returns a value. The caller gets an empty pointer.
        ADD_FAILURE() << "no drive " << number;
        return DevicePtr();
    }

    // Asks the stop operation's filter directly, so a test can alter a device's attributes in
    // place and ask again. An empty string means the operation is available.
    static std::string Reason(const DevicePtr& device)
    {
        const Core::FilterReturn answer = Operations::WriteStopDriveErase().Filter()->Apply(device);
        return answer.IsAvailable() ? std::string() : text(answer.GetAttributeString("ATTR_NAME_UNAVAILABLE_REASON"));
    }

    // The last logical drive of the array hidden and erasing (pattern 2),
    // its record still naming the array's spare.
    void ErasingLogicalDrive(int logicalDrives)
    {
        // The state is edited into the file instead of being reached by an erase, because erasing
        // a logical drive would remove the spares from its record.
        EraseMachine(true, logicalDrives, [](json& c) { c["eraseHold"] = true; });
        // A first accepted write leaves every logical drive's record in the machine file.
        ASSERT_EQ(Erase(Bay(5), "ATTR_VALUE_ERASE_PATTERN_2"), "ATTR_VALUE_STATUS_SUCCESS");
        Edit([&](json& machine) {
            json& ld = machine["controllers"][0]["arrays"][0]["logicalDrives"][logicalDrives - 1];
            std::string record = ld["configuration"];
            // Two characters replace two, so the length and the offsets of all later bytes stay
            // the same.
            record.replace(2 * 73, 2, "02");
            ld["configuration"] = record;
            ld["eraseState"] = 0x8022;
        });
        Refresh();
    }

    std::string Record(int index) const
    {
        return ControllerState()["arrays"][0]["logicalDrives"][index]["configuration"];
    }
};

TEST_F(StopDriveEraseTest, StoppingDrive130SendsItsWordAloneAndEndsTheErase)
{
    EraseMachine(true, 1, [](json& c) {
        c["eraseHold"] = true;
        // Only the number changes. The drive keeps its place in the file, so its state is still
        // read at index 3 below.
        c["physicalDrives"][3]["number"] = 130;
    });
    EXPECT_EQ(Refusal(Numbered("130"), kStop), "ATTR_VALUE_UNAVAILABLE_REASON_DRIVE_ERASE_NOT_RUNNING");
    ASSERT_EQ(Erase(Numbered("130"), "ATTR_VALUE_ERASE_PATTERN_2"), "ATTR_VALUE_STATUS_SUCCESS");
    Refresh();
    EXPECT_EQ(Attr(Numbered("130"), "ATTR_NAME_ERASE_PATTERN"), "ATTR_VALUE_ERASE_PATTERN_2");
    const std::size_t before = LogSize();
    EXPECT_EQ(Status(PerformOffered(Numbered("130"), kStop)), "ATTR_VALUE_STATUS_SUCCESS");
    EXPECT_EQ(Commands(before), "RE5 WE4 ");
    // Words are placed by drive number, not by position: number 130 gives index 130, at byte 660 +
    // 2 * 130 = 920.
    EXPECT_EQ(SentWords(before), (std::vector<std::pair<std::size_t, unsigned>>{{130, 0x0002}}));
    EXPECT_EQ(ControllerState()["physicalDrives"][3].value("eraseState", 0), 0);
    Refresh();
    EXPECT_FALSE(Numbered("130")->HasAttribute("ATTR_NAME_ERASE_STATUS"));
    EXPECT_EQ(Refusal(Numbered("130"), kStop), "ATTR_VALUE_UNAVAILABLE_REASON_DRIVE_ERASE_NOT_RUNNING");

    // The controller ends no erase that is not there.
    const json kept = ControllerState();
    Schema::PhysicalDrive* drive = dynamic_cast<Schema::PhysicalDrive*>(Numbered("130").get());
    ASSERT_NE(drive, nullptr);
    EXPECT_NE(Status(ClearDriveEraseState(Core::OperationReturn("ATTR_VALUE_STATUS_SUCCESS"), *drive, *drive)),
              "ATTR_VALUE_STATUS_SUCCESS");
    // The whole controller is compared, so a rejected clear may not leave even a changed erase
    // word.
    EXPECT_EQ(ControllerState(), kept);
}

TEST_F(StopDriveEraseTest, AStoppedLogicalDriveIsShownAgainAndKeepsItsData)
{
    ErasingLogicalDrive(2);
    EXPECT_EQ(Attr(Logical(1), "ATTR_NAME_ERASE_STATUS"), "ATTR_VALUE_ERASE_STATUS_ERASING");
    std::size_t before = LogSize();
    EXPECT_EQ(Status(PerformOffered(Logical(1), kStop)), "ATTR_VALUE_STATUS_SUCCESS");
    // Stopping takes the same path as enabling: end the erase, then rewrite the record to show the
    // drive.
    EXPECT_EQ(Commands(before), "RE5 WE4 R50 W51 ");
    json logical = ControllerState()["arrays"][0]["logicalDrives"][1];
    EXPECT_FALSE(logical.contains("eraseState"));
    EXPECT_TRUE(logical.contains("blocks")) << "the erase reached none of its data";
    EXPECT_EQ(Record(1).substr(2 * 73, 2), "00");
    EXPECT_EQ(Record(1).substr(2 * 114, 32), std::string(32, '0')) << "two drives in the array: no spares";
    Refresh();
    EXPECT_FALSE(Logical(1)->HasAttribute("ATTR_NAME_ERASE_STATUS"));

    // Alone in its array it keeps its spare (bay 3, drive 2) in the record it writes.
    ErasingLogicalDrive(1);
    ASSERT_EQ(Status(PerformOffered(Logical(0), kStop)), "ATTR_VALUE_STATUS_SUCCESS");
    EXPECT_EQ(Record(0).substr(2 * 73, 2), "00");
    // The spares are a bit map with the lowest drive in the lowest bit of the first byte: drive 2
    // is 1 << 2 = 0x04, followed by 15 zero bytes.
    EXPECT_EQ(Record(0).substr(2 * 114, 32), "04" + std::string(30, '0'));
}

// The host is asked to look for the drive again only while the rescan switch is on.
TEST_F(StopDriveEraseTest, TheStoppedLogicalDriveIsRescannedOnlyWithTheSwitchOn)
{
    // An assertion that fails in here ends only the lambda, not the test that calls it.
    const auto rescanSwitch = [&](const char* type) {
        ASSERT_EQ(Status(OperationsTest::Perform<Operations::WriteBusRescanType>(root, {{"ATTR_NAME_BUS_RESCAN_TYPE", type}})),
                  "ATTR_VALUE_STATUS_SUCCESS");
    };
    for (const bool on : {true, false}) {
        SCOPED_TRACE(on ? "switch on" : "switch off");
        ErasingLogicalDrive(2);
        // Set before the log position is noted, so that nothing this operation sends is counted
        // with the stop.
        rescanSwitch(on ? "ATTR_VALUE_BUS_RESCAN_TYPE_ALL_ENABLED" : "ATTR_VALUE_BUS_RESCAN_TYPE_ALL_DISABLED");
        const std::size_t before = LogSize();
        EXPECT_EQ(Status(PerformOffered(Logical(1), kStop)), "ATTR_VALUE_STATUS_SUCCESS");
        EXPECT_EQ(Commands(before), "RE5 WE4 R50 W51 ");
        const json log = ReadMachine()["commandLog"];
        // The rescan request to the port (the controller's own rescan follows it).
        std::size_t lastWrite = 0;
        std::vector<std::size_t> rescans;
        for (std::size_t i = before; i < log.size(); ++i) {
            const std::string input = log[i].value("input", "");
            // Both positions are indexes into the same log, so comparing them gives the order of
            // the last BMIC write and the rescan.
            if (input.size() > 2 * 41 && input.substr(2 * 40, 2) == "27") lastWrite = i;
            if (log[i].value("controlCode", 0u) == 0x4101Cu) rescans.push_back(i);
        }
        // Must be fatal: rescans[0] below would not exist if the list were empty.
        ASSERT_EQ(rescans.size(), on ? 1u : 0u);
        if (on) {
            EXPECT_GT(rescans[0], lastWrite) << "after the record is written";
        }
    }
    // The last pass switched rescans off; this leaves them on.
    rescanSwitch("ATTR_VALUE_BUS_RESCAN_TYPE_ALL_ENABLED");
}

TEST_F(StopDriveEraseTest, WhatCanBeStoppedAndAFailedStopChangesNothing)
{
    EraseMachine(true, 1, [](json& c) { c["eraseHold"] = true; });
    ASSERT_EQ(Erase(Bay(4), "ATTR_VALUE_ERASE_PATTERN_2"), "ATTR_VALUE_STATUS_SUCCESS");
    Refresh();
    EXPECT_EQ(Reason(Bay(4)), "");
    for (const char* pattern : {"ATTR_VALUE_ERASE_PATTERN_OVERWRITE", "ATTR_VALUE_ERASE_PATTERN_BLOCK_ERASE",
                                "ATTR_VALUE_ERASE_PATTERN_CRYPTO_SCRAMBLE"}) {
        Bay(4)->AddAttribute(Core::AttributePair("ATTR_NAME_ERASE_PATTERN", Core::AttributeValue(pattern)));
        EXPECT_EQ(Reason(Bay(4)), "ATTR_VALUE_UNAVAILABLE_REASON_DRIVE_ERASE_CANNOT_BE_STOPPED") << pattern;
    }
    // The drive still has the crypto scramble pattern from the loop, so the new reason shows that
    // the location is judged before the pattern.
    Bay(4)->AddAttribute(Core::AttributePair("ATTR_NAME_LOCATION", Core::AttributeValue("ATTR_VALUE_LOCATION_REMOTE")));
    EXPECT_EQ(Reason(Bay(4)), "ATTR_VALUE_UNAVAILABLE_REASON_NOT_APPLICABLE");
    Array()->AddAttribute(
        Core::AttributePair("ATTR_NAME_ARRAY_TYPE", Core::AttributeValue("ATTR_VALUE_ARRAY_TYPE_SPLIT_MIRROR_SET_BACKUP")));
    // The status is put on by hand, since the controller starts no erase on a drive of an array.
    Bay(1)->AddAttribute(Core::AttributePair("ATTR_NAME_ERASE_STATUS", Core::AttributeValue("ATTR_VALUE_ERASE_STATUS_ERASING")));
    EXPECT_EQ(Reason(Bay(1)), "ATTR_VALUE_UNAVAILABLE_REASON_UNSUPPORTED_FOR_THIS_DRIVE_TYPE");

    // A failed stop request: the sender's attributes, and the drive still erasing.
    Refresh();
    const json kept = ControllerState();
    // afterWrites 0 lets the sense through and fails the first write, so E4 is logged but has no
    // effect.
    Edit([](json& machine) { machine["faults"] = json::array({json{{"afterWrites", 0}, {"error", 31}, {"times", 1}}}); });
    const std::size_t before = LogSize();
    const Core::OperationReturn failed = PerformOffered(Bay(4), kStop);
    EXPECT_NE(Status(failed), "ATTR_VALUE_STATUS_SUCCESS");
    EXPECT_NE(text(failed.GetAttributeString("ATTR_NAME_LOW_LEVEL_STATUS")), "");
    EXPECT_EQ(Commands(before), "RE5 WE4 ");
    EXPECT_EQ(ControllerState(), kept);

    // A logical drive stops whatever its pattern; a completed erase is enabled, not stopped.
    ErasingLogicalDrive(1);
    // The same pattern made the physical drive above impossible to stop; for a logical drive it
    // does not matter.
    Logical()->AddAttribute(
        Core::AttributePair("ATTR_NAME_ERASE_PATTERN", Core::AttributeValue("ATTR_VALUE_ERASE_PATTERN_OVERWRITE")));
    EXPECT_EQ(Reason(Logical()), "");
    // Without eraseHold the erase completes at once, so the drive passes from what stop accepts to
    // what enable accepts.
    EraseMachine(true);
    ASSERT_EQ(Erase(Bay(4), "ATTR_VALUE_ERASE_PATTERN_2"), "ATTR_VALUE_STATUS_SUCCESS");
    Refresh();
    EXPECT_EQ(Refusal(Bay(4), kStop), "ATTR_VALUE_UNAVAILABLE_REASON_DRIVE_ERASE_COMPLETED");
    EXPECT_EQ(Refusal(Bay(4), kEnable), "");
}

} // namespace

}  // namespace DriveEraseMachineTestFile
} // namespace WriteTest
