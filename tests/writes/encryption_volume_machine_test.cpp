// The encryption writes of logical drives on an emulated encrypting
// controller: rekey, encode, crypto erase and unlock. The requests are read
// from the command log (secrets masked) and the outcome from the machine
// file and the next read of the drives.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "encryption_machine_fixture.h"
#include "operations/write/controller/capability_mask.h"
#include "operations/write/encryption/encryption_operations.h"
#include "operations/write/encryption/encryption_volume_operations.h"
#include "emulation/machine/machine.h"
#include "write_machine_fixture.h"

namespace WriteTest {

namespace EncryptionVolumeMachineTestFile {
namespace {

// Each test builds a controller whose array holds encrypted or plaintext RAID 5 drives, runs an
// operation on a drive, the array or the controller, and then decodes the logged requests to see
// what was sent and in which order. Rekey, encode and crypto erase share encryption sub-command 16
// and differ in the type at offset 20 of the block, with the drive at offset 24. Drive attributes
// follow a refresh, while the machine file shows the outcome at once. Offline mode is set apart
// from the machine and has to be switched off again after use.
const char* const kRekey = "OPERATION_WRITE_SET_ENCRYPTION_REKEY";
const char* const kEncode = "OPERATION_WRITE_SET_ENCRYPTION_ENCODE";
const char* const kErase = "OPERATION_WRITE_SET_ENCRYPTION_CRYPTO_ERASE";

// This choice decides the type an encode sends: keeping the data gives 4 and starts a job,
// dropping it gives 8, the same type as a crypto erase.
const char* const kPreserve = "ATTR_NAME_ENCRYPTION_ENCODE_PRESERVE_DATA";
const char* const kKeep = "ATTR_VALUE_ENCRYPTION_ENCODE_PRESERVE_DATA_TRUE";
const char* const kDrop = "ATTR_VALUE_ENCRYPTION_ENCODE_PRESERVE_DATA_FALSE";
const char* const kPassword = "ATTR_NAME_ENCRYPTION_PASSWORD";
const char* const kMyRole = "ATTR_NAME_ENCRYPTION_MYROLE";

// A held block of a volume: 512 bytes of 0xAB.
const std::string kHeldBlock(1024, 'A');

std::string Reason(const Core::OperationReturn& result)
{
    return text(result.GetAttributeString("ATTR_NAME_OPERATION_FAILURE_REASON"));
}

// An empty string means that the filter accepts the device.
std::string ReasonOf(const Core::FilterReturn& answer)
{
    return answer.IsAvailable() ? std::string() : text(answer.GetAttributeString("ATTR_NAME_UNAVAILABLE_REASON"));
}

// One BMIC request to the controller, with the data it carried.
struct Request {
    // True for the BMIC write opcode 0x27 and false for the read opcode 0x26; requests with
    // another opcode are not collected.
    bool write;
    int command;
    // The four command bytes after the unit's low byte, highest first. For the encryption command
    // 0x1E they carry the sub-command, such as 16 for a rekey or 20 for a password check.
    unsigned block;
    // The drive a configuration request is for. Encryption writes name their drive inside the data
    // instead.
    int unit;
    std::string data;  // hexadecimal from the data's first byte

    // Reads four bytes with the lowest first, so 08 00 00 00 gives 8. Two digits make a byte, so
    // offset 20 starts at character 40. Data that ends before the offset makes the conversion
    // throw, which fails the test.
    std::uint32_t DWord(std::size_t offset) const
    {
        std::uint32_t value = 0;
        for (int i = 3; i >= 0; --i) {
            value = (value << 8) | static_cast<std::uint32_t>(std::stoul(data.substr(2 * (offset + i), 2), nullptr, 16));
        }
        return value;
    }
    unsigned Byte(std::size_t offset) const
    {
        return static_cast<unsigned>(std::stoul(data.substr(2 * offset, 2), nullptr, 16));
    }
};

// Adds drives, request decoding and offline mode to the encryption fixture. PerformOffered goes
// through the operations a device offers, while OperationsTest::Perform skips the filter and so
// reaches the checks made during the run.
class EncryptionVolumeTest : public EncryptionMachineTest {
protected:
    // A failed assertion leaves a test early but this still runs, so offline mode cannot leak into
    // the next test. It also runs after tests that never switched it on.
    void TearDown() override
    {
        Offline(false);
        EncryptionMachineTest::TearDown();
    }

    // The mask is set through an operation on a fresh root, not on the controller under test, so
    // rebuilding the machine does not undo it.
    static void Offline(bool on)
    {
        OperationsTest::Perform<Operations::WriteSetCapabilityMask>(
            OperationsTest::NewRoot(),
            {{"ATTR_NAME_CAPABILITY_MASK_OFFLINE",
              on ? "ATTR_VALUE_CAPABILITY_MASK_OFFLINE_ENABLE" : "ATTR_VALUE_CAPABILITY_MASK_OFFLINE_DISABLE"}});
    }

    // An enabled controller with mixed volumes and one array of three drives
    // holding a RAID 5 logical drive for each flag (true: encrypted), each
    // with a held block; `change` adjusts the controller afterwards.
    void Volumes(const std::vector<bool>& encrypted, const std::function<void(json& controller)>& change = nullptr)
    {
        // The caller's change comes last and can override all that is set here. It is given the
        // controller, and reaches the encryption settings through its "encryption" entry.
        EncryptingMachine([&](json& encryption, json& controller) {
            encryption["enabled"] = true;
            encryption["standalone"] = true;
            encryption["mixedVolumes"] = true;
            encryption["localMasterKey"] = "ZRN#MasterKey01";
            controller["physicalDrives"] = json::array();
            for (int bay = 1; bay <= 3; ++bay) {
                controller["physicalDrives"].push_back(
                    json{{"bay", bay}, {"serialNumber", "ZRNEV" + std::to_string(bay)}, {"blocks", 585937500}});
            }
            json drives = json::array();
            for (bool on : encrypted) {
                // With three drives in RAID 5 two hold data for each stripe, so 4,096 blocks per
                // drive make a logical drive of 8,192 blocks. The job times in the tests rest on
                // this size.
                drives.push_back(json{{"raid", "5"},
                                      {"blocksPerDrive", 4096},
                                      {"encrypted", on},
                                      {"blocks", json{{"0", kHeldBlock}}}});
            }
            // A transformation cache: the drives' encryption changes need one.
            controller["answers"]["0x59"] = json::array({DWordPatch(4, 2048)});
            controller["answers"]["0x11"] = json::array({DWordPatch(184, (1u << 9) | (1u << 22))});
            // An empty list of flags leaves the controller without an array, not with an empty
            // one, so Drive, DriveState and Array have nothing to work on then.
            controller["arrays"] = drives.empty() ? json::array()
                                                  : json::array({json{{"physicalDrives", json::array({0, 1, 2})},
                                                                      {"logicalDrives", drives}}});
            if (change) {
                change(controller);
            }
        });
    }

    // An index out of range records a failure and gives an empty pointer instead of reading past
    // the list. The expectation is not an ASSERT, since those need a function that returns
    // nothing.
    DevicePtr Drive(std::size_t index)
    {
        std::vector<DevicePtr> drives = All("ATTR_VALUE_TYPE_LOGICAL_DRIVE");
        EXPECT_LT(index, drives.size());
        return index < drives.size() ? drives[index] : DevicePtr();
    }

    // Reads the machine file, so a change shows here without a refresh, unlike the attributes of a
    // device. It looks at the first array of the first controller.
    json DriveState(std::size_t index) { return ReadMachine()["controllers"][0]["arrays"][0]["logicalDrives"][index]; }

    // Turns the log entries from the given mark onwards into requests, skipping those that are not
    // BMIC reads or writes to the controller itself.
    std::vector<Request> RequestsSince(std::size_t from) const
    {
        std::vector<Request> requests;
        const json log = ReadMachine()["commandLog"];
        for (std::size_t i = from; i < log.size(); ++i) {
            const std::string input = log[i].value("input", "");
            // Each byte is two digits, so 148 bytes of header are 296 characters. Shorter entries,
            // and those without an input, are dropped before the fixed offsets below are read. The
            // eight bytes at offset 28 must be zero, which marks the controller as the target.
            if (input.size() < 2 * 148 || input.substr(2 * 28, 16) != "0000000000000000") {
                continue;
            }
            // The command starts at byte 40 of the input, so the fields below lie at 40 plus their
            // place in the command.
            const int first = std::stoi(input.substr(2 * 40, 2), nullptr, 16);
            if (first != 0x26 && first != 0x27) {
                continue;
            }
            Request request;
            request.write = first == 0x27;
            request.command = std::stoi(input.substr(2 * 46, 2), nullptr, 16);
            request.block = static_cast<unsigned>(std::stoul(input.substr(2 * 42, 8), nullptr, 16));
            // The unit is split into a low byte at 41 and a high byte at 49. Unit 1 is 01 and 00,
            // and unit 300 would be 2C and 01.
            request.unit = std::stoi(input.substr(2 * 41, 2), nullptr, 16) |
                           (std::stoi(input.substr(2 * 49, 2), nullptr, 16) << 8);
            request.data = input.substr(2 * 148);
            requests.push_back(request);
        }
        return requests;
    }

    // The configuration reads and writes and the encryption writes since then.
    std::vector<Request> ChangesSince(std::size_t from) const
    {
        // Status reads of command 0x1E are left out, as their number does not matter. A login is
        // an encryption write as well, so tests that count these requests log in before they take
        // the mark.
        std::vector<Request> changes;
        for (const Request& request : RequestsSince(from)) {
            if (request.command == 0x50 || request.command == 0x51 || (request.command == 0x1E && request.write)) {
                changes.push_back(request);
            }
        }
        return changes;
    }

    // The encryption writes of one sub-command since then.
    std::vector<Request> EncryptionWrites(std::size_t from, unsigned sub) const
    {
        // The sub-command is compared with the block field. A test can thus count password checks
        // (20) and rekeys (16) from the same mark.
        std::vector<Request> writes;
        for (const Request& request : RequestsSince(from)) {
            if (request.command == 0x1E && request.write && request.block == sub) {
                writes.push_back(request);
            }
        }
        return writes;
    }

    // The drive's status byte patched in its 0x12 answer (1: failed).
    static void PatchStatus(json& controller, int unit, const char* hex)
    {
        // The key joins the command and the unit, as in "0x12/1". Only the answer is altered, not
        // the stored drive, so the drive looks failed to the reader while the machine file stays
        // as it was.
        controller["answers"]["0x12/" + std::to_string(unit)] = json::array({json{{"offset", 0}, {"hex", hex}}});
    }

    // Runs the unlock without its filter, so it can be tried whatever the controller offers at
    // that moment.
    Core::OperationReturn Unlock(const OperationsTest::Arguments& arguments)
    {
        return OperationsTest::Perform<Operations::WriteSetEncryptionUnlockVolumes>(Controller(), arguments);
    }

    // Judges the device as it stands, including attributes a test has added by hand, which is why
    // no refresh happens here.
    template <class Operation>
    std::string FilterReason(const DevicePtr& device)
    {
        Operation operation;
        return ReasonOf(operation.Filter()->Apply(device));
    }
};

// The drive is hidden before its key changes and shown again afterwards, so the order of the five
// requests is the point of this test. The second of two drives is erased, so a mix-up of drives
// would show.
TEST_F(EncryptionVolumeTest, CryptoEraseHidesTheDriveErasesItAndShowsItAgain)
{
    Volumes({true, true});
    ASSERT_TRUE(LoginAs(0, kCryptoOfficer));
    Refresh();
    const std::size_t from = LogSize();
    const Core::OperationReturn result = PerformOffered(Drive(1), kErase);
    ASSERT_EQ(Status(result), "ATTR_VALUE_STATUS_SUCCESS") << Reason(result);

    const std::vector<Request> changes = ChangesSince(from);
    // Expected are a configuration read and write that hide the drive, the erase, and a second
    // read and write that show it. The indexes below need all five, so a different count stops the
    // test.
    ASSERT_EQ(changes.size(), 5u);
    EXPECT_FALSE(changes[0].write);
    EXPECT_EQ(changes[0].command, 0x50);
    EXPECT_EQ(changes[1].command, 0x51);
    // Bit 0x02 of byte 73 in the written configuration is the hidden flag: set in the first write
    // and clear in the second.
    EXPECT_EQ(changes[1].Byte(73) & 0x02, 0x02u) << "hidden while the key changes";
    EXPECT_EQ(changes[2].command, 0x1E);
    EXPECT_EQ(changes[2].block, 16u);
    EXPECT_EQ(changes[2].DWord(20), 8u) << "key type";
    EXPECT_EQ(changes[2].DWord(24), 1u) << "its logical drive";
    EXPECT_EQ(changes[3].command, 0x50);
    EXPECT_EQ(changes[4].command, 0x51);
    EXPECT_EQ(changes[4].Byte(73) & 0x02, 0u) << "shown again";
    for (const Request& request : changes) {
        // The erase is left out here because it names its drive in its data, checked above at
        // offset 24.
        if (request.command != 0x1E) {
            EXPECT_EQ(request.unit, 1);
        }
    }

    // The machine file shows the erase in two ways: the held block is gone and the data generation
    // has gone from none to 1. The drive itself is still encrypted, under a new key.
    EXPECT_FALSE(DriveState(1).contains("blocks")) << "its data is gone";
    EXPECT_EQ(DriveState(1).value("dataGeneration", 0), 1);
    EXPECT_TRUE(DriveState(1).value("encrypted", false));
    EXPECT_TRUE(DriveState(0).contains("blocks")) << "the other drive keeps its data";
    Refresh();
    // Any value but TRUE will do, so the attribute may also be absent on a visible drive.
    EXPECT_NE(Attr(Drive(1), "ATTR_NAME_IS_VOLUME_HIDDEN"), "ATTR_VALUE_IS_VOLUME_HIDDEN_TRUE");
    EXPECT_EQ(Attr(Drive(1), "ATTR_NAME_LOGICAL_DRIVE_ENCRYPTION"), "ATTR_VALUE_LOGICAL_DRIVE_ENCRYPTION_ON");
}

// Covers the two departures from the usual five requests: offline mode leaves out hiding and
// showing, and a refused erase must still be followed by the steps that show the drive again.
TEST_F(EncryptionVolumeTest, CryptoEraseOfflineSendsOnlyTheEraseAndARefusedEraseLeavesTheDriveVisible)
{
    Volumes({true});
    ASSERT_TRUE(LoginAs(0, kCryptoOfficer));
    Refresh();
    Offline(true);
    std::size_t from = LogSize();
    EXPECT_EQ(Status(PerformOffered(Drive(0), kErase)), "ATTR_VALUE_STATUS_SUCCESS");
    std::vector<Request> changes = ChangesSince(from);
    // Offline, the erase goes out alone, without a configuration read or write around it.
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0].DWord(20), 8u);
    // Offline mode has to end before the second half, or the hide and unhide expected there would
    // not be sent.
    Offline(false);

    // The erase refused: the hide is undone, the failure reported, the data kept.
    Volumes({true}, [](json& controller) { controller["refusedCommands"] = json{{"0x1E/16", "052400"}}; });
    ASSERT_TRUE(LoginAs(0, kCryptoOfficer));
    Refresh();
    from = LogSize();
    const Core::OperationReturn refused = PerformOffered(Drive(0), kErase);
    EXPECT_NE(Status(refused), "ATTR_VALUE_STATUS_SUCCESS");
    changes = ChangesSince(from);
    // The refused erase is logged too, so the count is the same as for a successful one. If the
    // run stopped at the refusal there would be three requests and the drive would stay hidden.
    ASSERT_EQ(changes.size(), 5u) << "hide, the refused erase, unhide";
    EXPECT_EQ(changes[4].command, 0x51);
    EXPECT_EQ(changes[4].Byte(73) & 0x02, 0u);
    EXPECT_TRUE(DriveState(0).contains("blocks"));
    Refresh();
    EXPECT_NE(Attr(Drive(0), "ATTR_NAME_IS_VOLUME_HIDDEN"), "ATTR_VALUE_IS_VOLUME_HIDDEN_TRUE");
}

// Sets the order of the reasons with one sound plaintext drive and one failed encrypted drive,
// first with a login and then without.
TEST_F(EncryptionVolumeTest, CryptoEraseIsRefusedForPlaintextAndForDrivesNotOk)
{
    Volumes({false, true}, [](json& controller) { PatchStatus(controller, 1, "01"); });
    ASSERT_TRUE(LoginAs(0, kCryptoOfficer));
    Refresh();
    EXPECT_EQ(Refusal(Drive(0), kErase), "ATTR_VALUE_UNAVAILABLE_REASON_NOT_APPLICABLE");
    EXPECT_EQ(Refusal(Drive(1), kErase), "ATTR_VALUE_UNAVAILABLE_REASON_LOGICAL_DRIVE_STATUS_NOT_OK");
    // Not logged in either: the drive's status still has the last word.
    Encryption::EmptyLoginCache();
    Refresh();
    EXPECT_EQ(Refusal(Drive(1), kErase), "ATTR_VALUE_UNAVAILABLE_REASON_LOGICAL_DRIVE_STATUS_NOT_OK");
    // The same plaintext drive was not applicable while a login held. Without one the login is
    // named, so the login is judged before the question whether the drive is encrypted.
    EXPECT_EQ(Refusal(Drive(0), kErase), "ATTR_VALUE_UNAVAILABLE_REASON_ENCRYPTION_NEEDS_LOGIN");
    // The visit itself refuses without a login and sends nothing.
    const std::size_t from = LogSize();
    // The filter is skipped, so it is the operation's own check that refuses, with a failure
    // reason of its own.
    const Core::OperationReturn result =
        OperationsTest::Perform<Operations::WriteSetEncryptionCryptoErase>(Drive(1), {});
    EXPECT_EQ(Reason(result), "ATTR_VALUE_OPERATION_FAILURE_REASON_ENCRYPTION_TIMEOUT");
    EXPECT_TRUE(ChangesSince(from).empty());
}

// No login is made beforehand: the password comes as an argument, is used for this encode, and the
// login ends with it. The drive stays in a migrating state until the job has run its time.
TEST_F(EncryptionVolumeTest, EncodeKeepsTheDataWhileItsJobRunsAndEncryptsTheDrive)
{
    Volumes({false}, [](json& controller) { controller["encryption"]["jobRate"] = 100; });
    Refresh();
    std::size_t from = LogSize();
    const Core::OperationReturn result = PerformOffered(Drive(0), kEncode, {{kPreserve, kKeep}, {kPassword, kCryptoOfficer}});
    ASSERT_EQ(Status(result), "ATTR_VALUE_STATUS_SUCCESS") << Reason(result);
    std::vector<Request> rekeys = EncryptionWrites(from, 16);
    ASSERT_EQ(rekeys.size(), 1u);
    // Type 4 encrypts the drive and keeps its data; the double word at offset 24 is its number, 0.
    EXPECT_EQ(rekeys[0].DWord(20), 4u);
    EXPECT_EQ(rekeys[0].DWord(24), 0u);
    EXPECT_FALSE(Encryption(Controller()).IsLoggedIn()) << "the login made for the encode ends with it";

    Refresh();
    EXPECT_EQ(Attr(Drive(0), "ATTR_NAME_LOGICAL_DRIVE_ENCRYPTION_ENCODE_RUNNING"),
              "ATTR_VALUE_LOGICAL_DRIVE_ENCRYPTION_ENCODE_RUNNING_TRUE");
    EXPECT_EQ(Attr(Drive(0), "ATTR_NAME_STATUS"), "ATTR_VALUE_STATUS_ENCRYPTION_MIGRATION");
    // A second encode while the job runs is refused by the controller.
    from = LogSize();
    // A new login is needed because the encode ended its own. The service is then called directly,
    // so that the refusal comes from the controller and not from a filter.
    ASSERT_TRUE(LoginAs(0, kCryptoOfficer));
    Core::OperationReturn again = Fresh();
    Encryption(Controller()).Encode(0, true, again);
    EXPECT_NE(Status(again), "ATTR_VALUE_STATUS_SUCCESS");

    // The drive's 8,192 blocks at 100 a second.
    AdvanceSeconds(100);
    Refresh();
    EXPECT_EQ(Attr(Drive(0), "ATTR_NAME_LOGICAL_DRIVE_ENCRYPTION"), "ATTR_VALUE_LOGICAL_DRIVE_ENCRYPTION_ON");
    EXPECT_EQ(Attr(Drive(0), "ATTR_NAME_LOGICAL_DRIVE_ENCRYPTION_ENCODE_RUNNING"),
              "ATTR_VALUE_LOGICAL_DRIVE_ENCRYPTION_ENCODE_RUNNING_FALSE");
    EXPECT_EQ(Attr(Drive(0), "ATTR_NAME_STATUS"), "ATTR_VALUE_STATUS_OK");
    EXPECT_EQ(DriveState(0)["blocks"]["0"], kHeldBlock) << "its data is kept";
}

// Three drives cover three cases: a sound plaintext drive to encode, a failed plaintext one, and
// one that is already encrypted.
TEST_F(EncryptionVolumeTest, EncodeWithoutDataDropsItAndAMisspeltChoiceSendsNothing)
{
    Volumes({false, false, true}, [](json& controller) { PatchStatus(controller, 1, "01"); });
    ASSERT_TRUE(LoginAs(0, kCryptoOfficer));
    Refresh();
    // The mark stays the same up to the encode that succeeds. The single rekey write counted there
    // also proves that the run with the missing argument sent none.
    std::size_t from = LogSize();
    const Core::OperationReturn misspelt = OperationsTest::Perform<Operations::WriteSetEncryptionEncode>(
        Drive(0), {{kPreserve, "ATTR_VALUE_ENCRYPTION_ENCODE_PRESERVE_DATA_TRU"}});
    EXPECT_EQ(Status(misspelt), "ATTR_VALUE_STATUS_ARGUMENT_INVALID");
    EXPECT_EQ(text(misspelt.GetAttributeString("ATTR_NAME_ARGUMENT_NAME")), kPreserve);
    EXPECT_TRUE(EncryptionWrites(from, 16).empty());
    // The held block is still there, so a misspelt choice is not taken as a wish to drop the data.
    EXPECT_TRUE(DriveState(0).contains("blocks"));
    const Core::OperationReturn missing = OperationsTest::Perform<Operations::WriteSetEncryptionEncode>(Drive(0), {});
    EXPECT_EQ(Status(missing), "ATTR_VALUE_STATUS_ARGUMENT_MISSING");

    const Core::OperationReturn dropped = PerformOffered(Drive(0), kEncode, {{kPreserve, kDrop}});
    ASSERT_EQ(Status(dropped), "ATTR_VALUE_STATUS_SUCCESS") << Reason(dropped);
    const std::vector<Request> rekeys = EncryptionWrites(from, 16);
    ASSERT_EQ(rekeys.size(), 1u);
    // Type 8 replaces the key without converting the data, so the held block is gone at once and
    // no job has to run.
    EXPECT_EQ(rekeys[0].DWord(20), 8u);
    EXPECT_FALSE(DriveState(0).contains("blocks"));
    EXPECT_TRUE(DriveState(0).value("encrypted", false));

    EXPECT_EQ(Refusal(Drive(2), kEncode), "ATTR_VALUE_UNAVAILABLE_REASON_ALREADY_CIPHERTEXT");
    EXPECT_EQ(Refusal(Drive(1), kEncode), "ATTR_VALUE_UNAVAILABLE_REASON_LOGICAL_DRIVE_STATUS_NOT_OK");
}

// Fixes how far the filter looks into an array: encrypted drives are passed over, and the first
// plaintext drive decides. No login is made here, and the second case is still accepted, since a
// password can come with the operation.
TEST_F(EncryptionVolumeTest, EncodeOfAnArrayStopsItsWalkAtTheFirstPlaintextDrive)
{
    // The first drive a failed plaintext one: refused.
    Volumes({false, true}, [](json& controller) { PatchStatus(controller, 0, "01"); });
    EXPECT_EQ(FilterReason<Operations::WriteSetEncryptionEncode>(Array()),
              "ATTR_VALUE_UNAVAILABLE_REASON_LOGICAL_DRIVE_STATUS_NOT_OK");
    // A failed drive after the first plaintext one is not walked.
    Volumes({false, false}, [](json& controller) { PatchStatus(controller, 1, "01"); });
    EXPECT_EQ(FilterReason<Operations::WriteSetEncryptionEncode>(Array()), "");
    // Every drive encrypted.
    Volumes({true, true});
    EXPECT_EQ(FilterReason<Operations::WriteSetEncryptionEncode>(Array()),
              "ATTR_VALUE_UNAVAILABLE_REASON_ALREADY_CIPHERTEXT");
}

// Rekeys one drive, then the array while that drive's job still runs, then the whole controller.
// The three are told apart by type and unit in the block, with type 2 for a single drive.
TEST_F(EncryptionVolumeTest, RekeyOfTheControllerADriveAndAnArray)
{
    // At one block a second a job on 8,192 blocks runs for more than two hours, so the second
    // drive is still busy when the array and the controller are tried.
    Volumes({true, true, true}, [](json& controller) { controller["encryption"]["jobRate"] = 1; });
    ASSERT_TRUE(LoginAs(0, kCryptoOfficer));
    Refresh();
    std::size_t from = LogSize();
    Core::OperationReturn result = PerformOffered(Drive(1), kRekey);
    ASSERT_EQ(Status(result), "ATTR_VALUE_STATUS_SUCCESS") << Reason(result);
    std::vector<Request> rekeys = EncryptionWrites(from, 16);
    ASSERT_EQ(rekeys.size(), 1u);
    EXPECT_EQ(rekeys[0].DWord(20), 2u);
    EXPECT_EQ(rekeys[0].DWord(24), 1u);
    Refresh();
    EXPECT_EQ(Attr(Drive(1), "ATTR_NAME_LOGICAL_DRIVE_ENCRYPTION_REKEY_RUNNING"),
              "ATTR_VALUE_LOGICAL_DRIVE_ENCRYPTION_REKEY_RUNNING_TRUE");
    EXPECT_EQ(Attr(Drive(1), "ATTR_NAME_STATUS"), "ATTR_VALUE_STATUS_ENCRYPTED_VOLUME_REKEYING");

    // The array: the first drive is rekeyed, the second's running job makes
    // the controller refuse it, and the third is not sent.
    from = LogSize();
    // The array is rekeyed by one write for each drive, in drive order, and the walk ends at the
    // first refusal. What was started before it stays started, so a failed run can leave a job on
    // the first drive.
    result = OperationsTest::Perform<Operations::WriteSetEncryptionRekey>(Array(), {});
    EXPECT_NE(Status(result), "ATTR_VALUE_STATUS_SUCCESS");
    rekeys = EncryptionWrites(from, 16);
    ASSERT_EQ(rekeys.size(), 2u);
    EXPECT_EQ(rekeys[0].DWord(24), 0u);
    EXPECT_EQ(rekeys[1].DWord(24), 1u);
    EXPECT_TRUE(DriveState(0).contains("encryptionJob"));
    EXPECT_FALSE(DriveState(2).contains("encryptionJob")) << "the third drive is untouched";

    // The controller, once no job runs: type 1 with unit 0; a controller
    // rekey while a drive's job runs is refused by the controller.
    Core::OperationReturn busy = Fresh();
    Encryption(Controller()).RekeyController(busy);
    EXPECT_NE(Status(busy), "ATTR_VALUE_STATUS_SUCCESS");
    // Beyond the 8,192 seconds the longest job needs, and also beyond the 1,200 seconds a login
    // lasts.
    AdvanceSeconds(20000);
    ASSERT_TRUE(LoginAs(0, kCryptoOfficer));  // the first login has lapsed meanwhile
    Refresh();
    from = LogSize();
    result = PerformOffered(Controller(), kRekey);
    ASSERT_EQ(Status(result), "ATTR_VALUE_STATUS_SUCCESS") << Reason(result);
    rekeys = EncryptionWrites(from, 16);
    ASSERT_EQ(rekeys.size(), 1u);
    EXPECT_EQ(rekeys[0].DWord(20), 1u);
    EXPECT_EQ(rekeys[0].DWord(24), 0u);
    // A single write of type 1 has started a job on each of the three drives, unlike the array,
    // which needs a write for each.
    for (int drive = 0; drive < 3; ++drive) {
        EXPECT_TRUE(DriveState(drive).contains("encryptionJob")) << drive;
    }
}

// The controller and a drive give different reasons when there is nothing encrypted to rekey, and
// a failed drive outranks an unsupported one.
TEST_F(EncryptionVolumeTest, RekeyFilterReasons)
{
    // Only plaintext drives, or none at all: nothing configured to rekey.
    Volumes({false, false});
    ASSERT_TRUE(LoginAs(0, kCryptoOfficer));
    Refresh();
    EXPECT_EQ(Refusal(Controller(), kRekey), "ATTR_VALUE_UNAVAILABLE_REASON_CONTROLLER_NOT_CONFIGURED");
    EXPECT_EQ(Refusal(Drive(0), kRekey), "ATTR_VALUE_UNAVAILABLE_REASON_NO_ENCRYPTED_VOLUMES");
    Volumes({});
    ASSERT_TRUE(LoginAs(0, kCryptoOfficer));
    Refresh();
    EXPECT_EQ(Refusal(Controller(), kRekey), "ATTR_VALUE_UNAVAILABLE_REASON_CONTROLLER_NOT_CONFIGURED");

    // A failed drive is not OK even when a sub-filter refused it before;
    // a split-mirror backup drive is unsupported.
    Volumes({true, true}, [](json& controller) { PatchStatus(controller, 0, "01"); });
    ASSERT_TRUE(LoginAs(0, kCryptoOfficer));
    Refresh();
    // The type is added to the device object by hand and the filter is asked right away, as a
    // refresh reads the drives anew. This drive is now both failed and a backup, and the status is
    // the reason given.
    const DevicePtr failed = Drive(0);
    failed->AddAttribute(Core::AttributePair("ATTR_NAME_LOGICAL_DRIVE_TYPE",
                                             Core::AttributeValue("ATTR_VALUE_LOGICAL_DRIVE_TYPE_SPLIT_MIRROR_SET_BACKUP")));
    EXPECT_EQ(FilterReason<Operations::WriteSetEncryptionRekey>(failed),
              "ATTR_VALUE_UNAVAILABLE_REASON_LOGICAL_DRIVE_STATUS_NOT_OK");
    const DevicePtr backup = Drive(1);
    backup->AddAttribute(Core::AttributePair("ATTR_NAME_LOGICAL_DRIVE_TYPE",
                                             Core::AttributeValue("ATTR_VALUE_LOGICAL_DRIVE_TYPE_SPLIT_MIRROR_SET_BACKUP")));
    EXPECT_EQ(FilterReason<Operations::WriteSetEncryptionRekey>(backup),
              "ATTR_VALUE_UNAVAILABLE_REASON_UNSUPPORTED_BACKUP_SET");
    // Both drives carry the backup type by now, and for the array that is the reason reported,
    // although its first drive has failed as well.
    EXPECT_EQ(FilterReason<Operations::WriteSetEncryptionRekey>(Array()),
              "ATTR_VALUE_UNAVAILABLE_REASON_UNSUPPORTED_BACKUP_SET");
}

// Rekey stands for the step that settles who is acting: an existing login is used and kept, while
// a password given as an argument is verified and ends the login afterwards.
TEST_F(EncryptionVolumeTest, TheCredentialStep)
{
    Volumes({true});
    Refresh();
    Operations::WriteSetEncryptionRekey rekey;
    // Neither a login nor a password.
    std::size_t from = LogSize();
    Core::OperationReturn result = OperationsTest::Perform<Operations::WriteSetEncryptionRekey>(Drive(0), {});
    EXPECT_EQ(Reason(result), "ATTR_VALUE_OPERATION_FAILURE_REASON_ENCRYPTION_TIMEOUT");
    EXPECT_TRUE(EncryptionWrites(from, 16).empty());
    // A role text of neither role: nothing sent, not even the password.
    result = OperationsTest::Perform<Operations::WriteSetEncryptionRekey>(
        Drive(0), {{kPassword, kCryptoOfficer}, {kMyRole, "attr_value_encryption_myrole_user"}});
    EXPECT_EQ(Status(result), "ATTR_VALUE_STATUS_ARGUMENT_INVALID");
    EXPECT_EQ(text(result.GetAttributeString("ATTR_NAME_ARGUMENT_NAME")), kMyRole);
    EXPECT_TRUE(EncryptionWrites(from, 20).empty());
    // A wrong password: refused, no rekey.
    result = OperationsTest::Perform<Operations::WriteSetEncryptionRekey>(Drive(0), {{kPassword, "Wr0ng#Password"}});
    EXPECT_EQ(Reason(result), "ATTR_VALUE_OPERATION_FAILURE_REASON_INVALID_PASSWORD");
    EXPECT_EQ(EncryptionWrites(from, 20).size(), 1u);
    EXPECT_TRUE(EncryptionWrites(from, 16).empty());

    // Logged in, no argument: an empty capability and no password check.
    ASSERT_TRUE(LoginAs(0, kCryptoOfficer));
    Refresh();
    Common::shared_ptr<Core::Capability> capability = rekey.GetCapability(Drive(0));
    // With a login in place the operation asks for no arguments, so its capability has no
    // children.
    EXPECT_EQ(capability->ChildrenBegin(), capability->ChildrenEnd());
    from = LogSize();
    result = OperationsTest::Perform<Operations::WriteSetEncryptionRekey>(Controller(), {});
    EXPECT_TRUE(EncryptionWrites(from, 20).empty());
    EXPECT_EQ(EncryptionWrites(from, 16).size(), 1u);
    EXPECT_TRUE(Encryption(Controller()).IsLoggedIn());

    // Logged in with a password: verified, and the login ends afterwards,
    // the earlier one too.
    from = LogSize();
    // The result is not looked at, as the controller may still be busy with the rekey before it.
    // The check of the password and the end of the login hold either way.
    result = OperationsTest::Perform<Operations::WriteSetEncryptionRekey>(
        Controller(), {{kPassword, kCryptoOfficer}, {kMyRole, "ATTR_VALUE_ENCRYPTION_MYROLE_CRYPTO"}});
    EXPECT_EQ(EncryptionWrites(from, 20).size(), 1u);
    EXPECT_FALSE(Encryption(Controller()).IsLoggedIn());

    // The role's attempts used up: nothing sent.
    Volumes({true}, [](json& controller) {
        controller["encryption"]["cryptoAttempts"] = 0;
        controller["encryption"]["cryptoLockedUntil"] = 4102444800;  // 2100
    });
    Refresh();
    from = LogSize();
    result = OperationsTest::Perform<Operations::WriteSetEncryptionRekey>(Drive(0), {{kPassword, kCryptoOfficer}});
    // The controller reports no attempts left, so the run ends before the password is sent.
    EXPECT_EQ(Reason(result), "ATTR_VALUE_OPERATION_FAILURE_REASON_LOGIN_ATTEMPTS_EXCEEDED");
    EXPECT_TRUE(EncryptionWrites(from, 20).empty());
    EXPECT_TRUE(EncryptionWrites(from, 16).empty());
}

// The boot password unlocks the drives by itself, apart from the logins. The steps set it, lock
// the controller, fail with two wrong passwords and then unlock with the right one.
TEST_F(EncryptionVolumeTest, UnlockWithTheBootPassword)
{
    // Twenty characters are more than the sixteen a login password may have, so a check by the
    // login rule would refuse this one.
    const std::string boot = "B00t#Password-Twenty";  // 20 characters
    ASSERT_EQ(boot.size(), 20u);
    Volumes({true});
    ASSERT_TRUE(LoginAs(0, kCryptoOfficer));
    Refresh();
    ASSERT_EQ(Status(PerformOffered(Controller(), "OPERATION_WRITE_SET_ENCRYPTION_BOOT_PASSWORD",
                                    {{"ATTR_NAME_NEW_PASSWORD", boot}})),
              "ATTR_VALUE_STATUS_SUCCESS");
    Refresh();
    EXPECT_EQ(FilterReason<Operations::WriteSetEncryptionUnlockVolumes>(Controller()),
              "ATTR_VALUE_UNAVAILABLE_REASON_ENCRYPTION_VOLUMES_NOT_LOCKED");

    // The lock is written straight into the machine file. Building the machine again would lose
    // the boot password that has just been set.
    Emulator::updateMachine(machine_.file(), [](json& machine) { machine["controllers"][0]["encryption"]["locked"] = true; });
    // Without this the crypto officer's login from above would still be cached, and the unlock
    // could not be shown to work without one.
    Encryption::EmptyLoginCache();
    Refresh();
    // A wrong one costs an attempt.
    std::size_t from = LogSize();
    EXPECT_NE(Status(Unlock({{"ATTR_NAME_ENCRYPTION_BOOT_PASSWORD", "Wr0ng#Boot"}})),
              "ATTR_VALUE_STATUS_SUCCESS");
    // The wrong password has cost one attempt and leaves 14, and the drives stay locked.
    EXPECT_EQ(EncryptionState()["bootAttempts"], 14);
    EXPECT_TRUE(EncryptionState()["locked"]);
    // Over 128 characters: its first 128 go out.
    Refresh();
    from = LogSize();
    Unlock({{"ATTR_NAME_ENCRYPTION_BOOT_PASSWORD", std::string(200, 'Q')}});
    std::vector<Request> unlocks = EncryptionWrites(from, 0x1A);
    ASSERT_EQ(unlocks.size(), 1u);
    // The password starts at byte 1 of the block, so its 128 masked characters are digits 2 to
    // 257. The zero byte that follows, at digit 258, shows that the rest of the 200 characters was
    // cut off.
    EXPECT_EQ(unlocks[0].data.substr(2, 2 * 128), Masked(128));
    EXPECT_EQ(unlocks[0].data.substr(2 + 2 * 128, 2), "00");
    // The right one unlocks, with no login asked, used or made.
    Refresh();
    from = LogSize();
    const Core::OperationReturn unlocked =
        Unlock({{"ATTR_NAME_ENCRYPTION_BOOT_PASSWORD", boot}});
    EXPECT_EQ(Status(unlocked), "ATTR_VALUE_STATUS_SUCCESS");
    EXPECT_FALSE(EncryptionState()["locked"]);
    EXPECT_TRUE(EncryptionWrites(from, 20).empty());
    // Neither a password check in the log nor an entry in the login cache: the unlock leaves
    // nobody logged in.
    EXPECT_EQ(Encryption::FindLoginEntry(Controller()->GetAttributeString("ATTR_NAME_UNIQUE_ID")), nullptr);

    // No boot attempts left: refused whatever else holds.
    Volumes({true}, [](json& controller) {
        // Encryption is switched off as well, which would be a reason to refuse by itself, so the
        // answer shows that used-up attempts are judged first.
        controller["encryption"]["bootAttempts"] = 0;
        controller["encryption"]["enabled"] = false;
    });
    Refresh();
    EXPECT_EQ(FilterReason<Operations::WriteSetEncryptionUnlockVolumes>(Controller()),
              "ATTR_VALUE_UNAVAILABLE_REASON_ENCRYPTION_VOLUME_UNLOCK_ATTEMPTS_EXCEEDED");
}

// On an enabled controller a new logical drive comes out encrypted although the arguments do not
// mention encryption. Plaintext has to be asked for afterwards, by the drive's number.
TEST_F(EncryptionVolumeTest, NewDrivesStartEncryptedUnlessMadePlaintext)
{
    Volumes({true}, [](json& controller) {
        controller["physicalDrives"].push_back(json{{"bay", 4}, {"serialNumber", "ZRNEV4"}, {"blocks", 585937500}});
    });
    ASSERT_TRUE(LoginAs(0, kCryptoOfficer));
    Refresh();
    const OperationsTest::Arguments mirror = {{"ATTR_NAME_RAID", "ATTR_VALUE_RAID_0"},
                                              {"ATTR_NAME_STRIPE_SIZE", "128"},
                                              {"ATTR_NAME_USEABLE_BLOCKS", "100000"}};
    ASSERT_EQ(Status(PerformOffered(Array(), "OPERATION_WRITE_CREATE_LOGICAL_DRIVE", mirror)),
              "ATTR_VALUE_STATUS_SUCCESS");
    Refresh();
    EXPECT_EQ(Attr(Drive(1), "ATTR_NAME_LOGICAL_DRIVE_ENCRYPTION"), "ATTR_VALUE_LOGICAL_DRIVE_ENCRYPTION_ON");
    Core::OperationReturn plain = Fresh();
    // Unit 1 is the drive just created, and drive 0 was there before. The attribute changes with
    // the next refresh.
    Encryption(Controller()).MakePlaintextVolume(1, plain);
    ASSERT_EQ(Status(plain), "ATTR_VALUE_STATUS_SUCCESS");
    Refresh();
    EXPECT_EQ(Attr(Drive(1), "ATTR_NAME_LOGICAL_DRIVE_ENCRYPTION"), "ATTR_VALUE_LOGICAL_DRIVE_ENCRYPTION_OFF");
    const std::string capture = CaptureOfMachine();
    // The capture must hold exactly one such line, for the plaintext drive, so the encrypted drive
    // beside it must not produce one.
    EXPECT_EQ(LinesStarting(capture, ";PlainText= Enable").size(), 1u) << capture;
}

}  // namespace

}  // namespace EncryptionVolumeMachineTestFile
}  // namespace WriteTest
