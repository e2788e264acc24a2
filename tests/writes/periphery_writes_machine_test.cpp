// Controller periphery writes on emulated machines, each performed by name
// on a discovered tree with its pair enabled: a caller's own commands, drive
// blink, the storage box's lock and partner controller, injected faults and
// tape boot mode; the command log and the machine file show what reached the
// machine.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "command/bmic/controller_commands.h"
#include "command/bmic/traits.h"
#include "command/scsi/scsi_commands.h"
#include "core/operation/registration.h"
#include "core/operation/operation_registration.h"
#include "operations/filters/controller_state_filters.h"
#include "schema/cache/cache_operations.h"
#include "schema/deletion/block_commands.h"
#include "operations/read/controller/read_device_led_info.h"
#include "operations/write/controller/disable_other_controller.h"
#include "operations/write/controller/allowed_controller_discovery.h"
#include "emulation/win32/clock.h"
#include "schema/catalogue/hardware_ids.h"
#include "write_machine_fixture.h"

namespace WriteTest {

namespace PeripheryWritesMachineTestFile {
namespace {

const char* const kController = "ATTR_VALUE_TYPE_ARRAY_CONTROLLER";
const char* const kStorageSystem = "ATTR_VALUE_TYPE_STORAGE_SYSTEM";
const char* const kBoxLun = "0100000100000000";  // the box's first controller
// The address that Bmic() looks for unless told otherwise; requests meant for the storage box are
// looked up with kBoxLun instead.
const char* const kHostLun = "0000000000000000";

std::vector<std::uint8_t> Bytes(const std::string& hex)
{
    // Each pair of hex digits gives one byte, so "0524" becomes 0x05, 0x24. A single digit left at
    // the end is dropped, and std::stoi throws on a pair that does not start with a hex digit.
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

// One pass-through request as the command log holds it.
struct Request {
    // Kept as 16 hex digits of text, so that it compares directly with kBoxLun and kHostLun.
    std::string lun;
    std::vector<std::uint8_t> cdb;   // 16 bytes
    std::vector<std::uint8_t> data;  // what the log kept of the data part
};

// Common ground for the blink, tape and box fixtures below. Tests note LogSize(), perform an
// operation, and then pick the requests logged since that position; Edit() changes the machine
// behind the discovered tree.
class PeripheryWritesTest : public WriteMachineTest {
protected:
    void SetUp() override
    {
        // The base set-up comes first because the calls below add to the set of enabled operations
        // it leaves behind.
        WriteMachineTest::SetUp();
        // Library operations the utility's own set-up leaves off.
        for (const char* type : {"ATTR_VALUE_TYPE_ARRAY_CONTROLLER", "ATTR_VALUE_TYPE_ARRAY", "ATTR_VALUE_TYPE_LOGICAL_DRIVE",
                                 "ATTR_VALUE_TYPE_PHYSICAL_DRIVE", "ATTR_VALUE_TYPE_STORAGE_SYSTEM"}) {
            EnableOperation(type, "OPERATION_WRITE_DEVICE_BLINK");
        }
        EnableOperation(kController, "OPERATION_WRITE_BMIC_COMMAND");
        EnableOperation(kController, "OPERATION_WRITE_SCSI_COMMAND");
        EnableOperation(kController, "OPERATION_WRITE_INJECT_FAULT");
        EnableOperation(kController, "OPERATION_DISCOVER_TAPE_DRIVES");
        EnableOperation("ATTR_VALUE_TYPE_TAPE_DRIVE", "OPERATION_WRITE_ENABLE_KALV_MODE");
        EnableOperation("ATTR_VALUE_TYPE_TAPE_DRIVE", "OPERATION_WRITE_DISABLE_KALV_MODE");
    }

    // Rewrites the machine file between two operations without touching the discovered tree. Used
    // after Refresh(), it changes how the machine answers an operation while the tree still holds
    // what discovery found.
    void Edit(const std::function<void(json&)>& change)
    {
        json machine = ReadMachine();
        change(machine);
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before the next request can read it.
        std::ofstream(machine_.file()) << machine.dump(2);
    }

    json ControllerState() const { return ReadMachine()["controllers"][0]; }

    // Decodes the log entries from position `from` onwards, in the order they were sent. `from` is
    // a value LogSize() returned earlier.
    std::vector<Request> RequestsSince(std::size_t from) const
    {
        std::vector<Request> requests;
        const json log = ReadMachine()["commandLog"];
        for (std::size_t i = from; i < log.size(); ++i) {
            // The logged input is hex text with two characters to a byte, which is why each byte
            // offset below is doubled.
            const std::string input = log[i].value("input", "");
            // The command block fills bytes 40 to 55, so an entry shorter than 56 bytes is no
            // complete pass-through request and is skipped. This also guarantees 16 bytes in each
            // cdb, which lets the callers index it unchecked.
            if (input.size() < 2 * 56) {
                continue;
            }
            Request request;
            // Eight address bytes at offset 28, taken as 16 characters of text.
            request.lun = input.substr(2 * 28, 16);
            request.cdb = Bytes(input.substr(2 * 40, 32));
            // Data begins at byte 148; a request that carries none leaves the vector empty, hence
            // the size checks in the tests before they read it.
            if (input.size() > 2 * 148) {
                request.data = Bytes(input.substr(2 * 148));
            }
            requests.push_back(request);
        }
        return requests;
    }

    // The BMIC requests (read 0x26 or write 0x27) of that command byte to that LUN.
    std::vector<Request> Bmic(std::size_t from, int command, const char* lun = kHostLun) const
    {
        std::vector<Request> found;
        for (const Request& request : RequestsSince(from)) {
            // Byte 0 tells a read from a write and byte 6 holds the command, so command 0x11 is
            // found with either opcode.
            if (request.lun == lun && (request.cdb[0] == 0x26 || request.cdb[0] == 0x27) && request.cdb[6] == command) {
                found.push_back(request);
            }
        }
        return found;
    }

    // Performs an operation whose argument is an attribute value of any type, such as a pointer to
    // a command object, which the text arguments of PerformOffered cannot carry. A null `value`
    // adds no argument at all and so tests the missing-argument answer.
    Core::OperationReturn PerformWith(const DevicePtr& device, const char* name, const char* argument,
                                      const Core::AttributeValue* value)
    {
        device->OperationsBegin();
        Common::shared_ptr<Core::DeviceOperation> operation = device->GetOperation(name);
        if (!operation) {
            // An operation that is not offered fails the test with its refusal reason. The failure
            // status returned next lets the caller carry on without using a null operation.
            ADD_FAILURE() << name << " not offered: " << Refusal(device, name);
            return Core::OperationReturn("ATTR_VALUE_STATUS_FAILURE");
        }
        if (value != nullptr) {
            operation->AddArgument(Core::DeviceOperation::ACTION_ABSOLUTE_SET, argument, *value);
        }
        return device->PerformOperation(operation);
    }
};

// ---- Raw commands ---------------------------------------------------------------------

TEST_F(PeripheryWritesTest, ACallersBmicCommandIsSentAndAnsweredInItsOwnBuffer)
{
    Machine();
    Refresh();
    SenseControllerCommand<IdentifyControllerTrait> identify;
    // With the cache bypassed, each perform has to reach the controller; the two counts of one
    // request below depend on it.
    identify.setBypassCache(true);
    // The pointer is stored as the base type BmicCommand on purpose: the next test shows that a
    // pointer stored as the derived type is refused. It refers to `identify`, which must live as
    // long as `held` is used.
    const Core::AttributeValue held(Common::Any::Pointer<BmicCommand>(&identify));
    std::size_t from = LogSize();
    Core::OperationReturn result = PerformWith(Controller(), "OPERATION_WRITE_BMIC_COMMAND", "ATTR_NAME_BMIC_COMMAND", &held);
    EXPECT_EQ(Status(result), "ATTR_VALUE_STATUS_SUCCESS");
    // The low-level status belongs to driver failures, so a successful command must not carry one.
    EXPECT_FALSE(result.HasAttribute("ATTR_NAME_LOW_LEVEL_STATUS"));
    EXPECT_EQ(Bmic(from, 0x11).size(), 1u);
    // The controller's answer stays in the caller's buffer.
    const unsigned char* answer = identify.getBuffer()->bytes;
    // The buffer is compared with 512 zero bytes, because this test needs proof that an answer
    // arrived, not its content.
    EXPECT_NE(std::vector<unsigned char>(answer, answer + 512), std::vector<unsigned char>(512, 0));

    // The same command object goes out a second time, with a new log position so that the first
    // request is not counted again.
    from = LogSize();
    EXPECT_EQ(Status(PerformWith(Controller(), "OPERATION_WRITE_BMIC_COMMAND", "ATTR_NAME_BMIC_COMMAND", &held)),
              "ATTR_VALUE_STATUS_SUCCESS");
    EXPECT_EQ(Bmic(from, 0x11).size(), 1u);
}

TEST_F(PeripheryWritesTest, ARawCommandOfAnotherTypeOrNoneSendsNothing)
{
    Machine();
    Refresh();
    SenseControllerCommand<IdentifyControllerTrait> identify;
    // Template deduction stores this as a pointer to the derived command type. The object is a
    // BmicCommand, yet the stored type does not match the one the operation takes.
    const Core::AttributeValue derived(Common::Any::Pointer(&identify));
    // Braces are needed here: with parentheses the line would declare a function instead of a
    // value.
    const Core::AttributeValue empty{Common::Any()};
    // The stored type is right this time, but the pointer is null.
    const Core::AttributeValue null(Common::Any::Pointer<BmicCommand>(nullptr));
    const std::size_t from = LogSize();
    for (const Core::AttributeValue* value : {&derived, &empty, &null}) {
        Core::OperationReturn result = PerformWith(Controller(), "OPERATION_WRITE_BMIC_COMMAND", "ATTR_NAME_BMIC_COMMAND", value);
        EXPECT_EQ(Status(result), "ATTR_VALUE_STATUS_ARGUMENT_INVALID");
        // The answer has to name the argument at fault, for the three invalid values here and for
        // the missing one below.
        EXPECT_EQ(text(result.GetAttributeString("ATTR_NAME_ARGUMENT_NAME")), "ATTR_NAME_BMIC_COMMAND");
    }
    Core::OperationReturn missing = PerformWith(Controller(), "OPERATION_WRITE_SCSI_COMMAND", "", nullptr);
    EXPECT_EQ(Status(missing), "ATTR_VALUE_STATUS_ARGUMENT_MISSING");
    EXPECT_EQ(text(missing.GetAttributeString("ATTR_NAME_ARGUMENT_NAME")), "ATTR_NAME_SCSI_COMMAND");
    // The whole log is compared, not one command byte, so a request of any kind would show.
    EXPECT_EQ(LogSize(), from);
}

TEST_F(PeripheryWritesTest, ARefusedRawCommandCarriesTheSendersAttributes)
{
    Machine();
    Refresh();
    // Set after discovery so that Refresh() itself is not refused. The first of the three sense
    // bytes, 05, comes back below as sense key 5.
    Edit([](json& machine) { machine["controllers"][0]["refusedCommands"]["0x11"] = "052400"; });
    SenseControllerCommand<IdentifyControllerTrait> identify;
    identify.setBypassCache(true);
    const Core::AttributeValue held(Common::Any::Pointer<BmicCommand>(&identify));
    Core::OperationReturn refused = PerformWith(Controller(), "OPERATION_WRITE_BMIC_COMMAND", "ATTR_NAME_BMIC_COMMAND", &held);
    EXPECT_NE(Status(refused), "ATTR_VALUE_STATUS_SUCCESS");
    EXPECT_EQ(text(refused.GetAttributeString("ATTR_NAME_SCSI_SENSE_KEY")), "5");

    // The SCSI twin: an inquiry of the controller, then a driver failure.
    unsigned char inquiry[96] = {};
    SCSIIdentify scsi(inquiry, sizeof inquiry);
    const Core::AttributeValue heldScsi(Common::Any::Pointer<ScsiCommand>(&scsi));
    EXPECT_EQ(Status(PerformWith(Controller(), "OPERATION_WRITE_SCSI_COMMAND", "ATTR_NAME_SCSI_COMMAND", &heldScsi)),
              "ATTR_VALUE_STATUS_SUCCESS");
    // The first 36 bytes, the standard part of inquiry data, must no longer be all zero.
    EXPECT_NE(std::vector<unsigned char>(inquiry, inquiry + 36), std::vector<unsigned char>(36, 0));
    // One request fails in the driver instead of being refused by the controller, so the result
    // carries a low-level status where the refusal above carried a sense key.
    Edit([](json& machine) { machine["faults"] = json::array({json{{"error", 31}, {"times", 1}}}); });
    Core::OperationReturn failed = PerformWith(Controller(), "OPERATION_WRITE_SCSI_COMMAND", "ATTR_NAME_SCSI_COMMAND", &heldScsi);
    EXPECT_NE(Status(failed), "ATTR_VALUE_STATUS_SUCCESS");
    EXPECT_TRUE(failed.HasAttribute("ATTR_NAME_LOW_LEVEL_STATUS"));
}

TEST_F(PeripheryWritesTest, AServersOwnControllerDisablesNoPartner)
{
    Machine();
    Refresh();
    // The local location is checked first, since the refusal below is expected for a server's own
    // controller.
    EXPECT_EQ(Attr(Controller(), "ATTR_NAME_LOCATION"), "ATTR_VALUE_LOCATION_LOCAL");
    EXPECT_EQ(Refusal(Controller(), "OPERATION_WRITE_DISABLE_OTHER_CONTROLLER"), "ATTR_VALUE_UNAVAILABLE_REASON_NOT_APPLICABLE");
}

TEST_F(PeripheryWritesTest, AServersOwnControllerStaysNotApplicableWithUnsavedVirtualState)
{
    // The cache operations have to be registered before WriteCacheSettings is performed below.
    AttachRegistrationRows(REGISTRATION_GROUP_CACHE, &Operations::RegisterCacheOperationClasses);
    RegisterCacheOperations();
    Machine();
    Refresh();
    ASSERT_EQ(Status(OperationsTest::Perform<Operations::WriteCacheSettings>(
                  root, {{"ATTR_NAME_CACHEMOD", "ATTR_VALUE_CACHEMOD_ENABLED"},
                         {"ATTR_NAME_VIRTUAL_STATE", "ATTR_VALUE_VIRTUAL_STATE_ENABLED"},
                         {"ATTR_NAME_DEVICE_CACHE_DEFAULT", "ATTR_VALUE_DEVICE_CACHE_DEFAULT_ENABLED"}})),
              "ATTR_VALUE_STATUS_SUCCESS");
    Refresh();
    // One block written to the logical drive waits in the virtual state.
    const unsigned char block[Schema::kLogicalDriveBlockSize] = {0x5A};
    Schema::WriteLogicalDriveBlock write(0, 7, 1, block);
    // The outcome is kept and asserted further down. A failing ASSERT here would leave the test at
    // once and skip the line that turns the cache off again.
    const bool held = write.execute(*dynamic_cast<BMICDevice*>(First("ATTR_VALUE_TYPE_LOGICAL_DRIVE").get()));
    // Applying the filter directly shows that unsaved commands really are waiting, so the refusal
    // below is seen in that very state.
    const std::string empty =
        text(FilterIsVirtualStateCacheEmpty().Apply(Controller()).GetAttributeString("ATTR_NAME_UNAVAILABLE_REASON"));
    const std::string refusal = Refusal(Controller(), "OPERATION_WRITE_DISABLE_OTHER_CONTROLLER");
    // Turns the cache off before any assertion about the outcome can end the test.
    OperationsTest::Perform<Operations::WriteCacheSettings>(root, {{"ATTR_NAME_CACHEMOD", "ATTR_VALUE_CACHEMOD_DISABLED"}});
    ASSERT_TRUE(held);
    EXPECT_EQ(empty, "ATTR_VALUE_UNAVAILABLE_REASON_VIRTUAL_STATE_HAS_UNSAVED_COMMANDS");
    // The waiting commands would be a reason of their own, yet the reason stays that of a local
    // controller.
    EXPECT_EQ(refusal, "ATTR_VALUE_UNAVAILABLE_REASON_NOT_APPLICABLE");
}

// ---- Fault injection ----------------------------------------------------------------

TEST_F(PeripheryWritesTest, AnInjectedFaultStrikesAfterItsDelayOnly)
{
    Machine();
    Refresh();
    std::size_t from = LogSize();
    EXPECT_EQ(Status(PerformOffered(Controller(), "OPERATION_WRITE_INJECT_FAULT",
                                    {{"ATTR_NAME_INJECT_FAULT_TIME_TO_FIRST_ERROR", " 600x"},
                                     {"ATTR_NAME_INJECT_FAULT_TYPE", "ATTR_VALUE_INJECT_FAULT_TYPE_INFINITE_LOOP"}})),
              "ATTR_VALUE_STATUS_SUCCESS");
    std::vector<Request> sent = Bmic(from, 0xFA);
    ASSERT_EQ(sent.size(), 1u);
    // Guards the slice below, which would otherwise read past a shorter data part.
    ASSERT_GE(sent[0].data.size(), 512u);
    // Three little-endian 32-bit values: the time to the first error, 600 = 0x0258, sent as 58 02
    // 00 00; the time between errors, 0; and the type, 1 for the infinite loop.
    EXPECT_EQ(std::vector<std::uint8_t>(sent[0].data.begin(), sent[0].data.begin() + 12),
              (std::vector<std::uint8_t>{0x58, 0x02, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0}));
    const json fault = ControllerState()["injectedFault"];
    EXPECT_EQ(fault["type"], "loop");

    // Before the delay the controller answers; after it every request fails.
    SenseControllerCommand<IdentifyControllerTrait> identify;
    identify.setBypassCache(true);
    const Core::AttributeValue held(Common::Any::Pointer<BmicCommand>(&identify));
    // Succeeds although the fault is already stored, because no time has passed on the emulated
    // clock.
    EXPECT_EQ(Status(PerformWith(Controller(), "OPERATION_WRITE_BMIC_COMMAND", "ATTR_NAME_BMIC_COMMAND", &held)),
              "ATTR_VALUE_STATUS_SUCCESS");
    // Ten minutes on, for this process and any device it opens again.
    Edit([](json& machine) { machine["facts"]["clockOffsetSeconds"] = 601; });
    // 601 seconds is one past the delay of 600. The offset is set both in the machine file and in
    // this process, because the device already open goes by the process's own clock.
    Win32Clock::setCalendarOffsetSeconds(601);
    Core::OperationReturn failed = PerformWith(Controller(), "OPERATION_WRITE_BMIC_COMMAND", "ATTR_NAME_BMIC_COMMAND", &held);
    EXPECT_NE(Status(failed), "ATTR_VALUE_STATUS_SUCCESS");
    // The fault shows as a failure of the driver call, not as an answer with sense data.
    EXPECT_TRUE(failed.HasAttribute("ATTR_NAME_LOW_LEVEL_STATUS"));
}

TEST_F(PeripheryWritesTest, FaultArgumentsAreParsedAsTheControllerReadsThem)
{
    Machine();
    Refresh();
    // An argument list and the 12 bytes it must turn into: time to first error, time between
    // errors and type, four bytes each.
    struct Case {
        OperationsTest::Arguments arguments;
        std::vector<std::uint8_t> first12;
    };
    // Without arguments the values are 1, 0 and type 2, the lockup. A time of -5 is sent as its
    // 32-bit two's complement, 0xFFFFFFFB, low byte first. The third case gives the type in lower
    // case, which is accepted.
    const std::vector<Case> cases = {
        {{}, {1, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0}},
        {{{"ATTR_NAME_INJECT_FAULT_TIME_TO_FIRST_ERROR", "-5"}}, {0xFB, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 2, 0, 0, 0}},
        {{{"ATTR_NAME_INJECT_FAULT_TIME_BETWEEN_ERRORS", "7"}, {"ATTR_NAME_INJECT_FAULT_TYPE", "attr_value_inject_fault_type_lockup"}},
         {1, 0, 0, 0, 7, 0, 0, 0, 2, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        const std::size_t from = LogSize();
        EXPECT_EQ(Status(PerformOffered(Controller(), "OPERATION_WRITE_INJECT_FAULT", c.arguments)), "ATTR_VALUE_STATUS_SUCCESS");
        const std::vector<Request> sent = Bmic(from, 0xFA);
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(std::vector<std::uint8_t>(sent[0].data.begin(), sent[0].data.begin() + 12), c.first12);
        // Past the three values, the other 500 bytes of the 512-byte block stay zero.
        EXPECT_EQ(std::vector<std::uint8_t>(sent[0].data.begin() + 12, sent[0].data.begin() + 512),
                  std::vector<std::uint8_t>(500, 0));
        EXPECT_EQ(ControllerState()["injectedFault"]["type"], "lockup");
        // Takes the fault away again, so that it can neither strike during the next case nor pass
        // for that case's result.
        Edit([](json& machine) { machine["controllers"][0].erase("injectedFault"); });
    }
    // A refused inject-fault command: its failure, nothing stored.
    Edit([](json& machine) { machine["controllers"][0]["refusedCommands"]["0xFA"] = "052400"; });
    EXPECT_NE(Status(PerformOffered(Controller(), "OPERATION_WRITE_INJECT_FAULT")), "ATTR_VALUE_STATUS_SUCCESS");
    // The last pass of the loop erased the stored fault, so one found here could only come from
    // the refused command.
    EXPECT_FALSE(ControllerState().contains("injectedFault"));
}

// ---- Blink --------------------------------------------------------------------------------

class BlinkTest : public PeripheryWritesTest {
protected:
    // Bays 1-3 an array (bay 4 its spare) with a RAID 5 and a RAID 0 logical drive.
    void BlinkMachine(const std::function<void(json&)>& change = nullptr)
    {
        Machine([&](json& c) {
            c["sas"] = true;
            c["arrays"] = json::array({json{{"physicalDrives", {0, 1, 2}},
                                            {"spares", {3}},
                                            {"logicalDrives", json::array({json{{"raid", "5"}, {"blocksPerDrive", 100000}},
                                                                           json{{"raid", "0"}, {"blocksPerDrive", 100000}}})}}});
            // Applied last, so a test can override the SAS setting, the arrays or anything else
            // set above.
            if (change) {
                change(c);
            }
        });
        Refresh();
    }

    // What the controller keeps of the blink: its duration, the time elapsed and the drive flags.
    // The entry is absent until a blink has been accepted, so the helpers built on it need one to
    // have succeeded.
    json Period() const { return ControllerState()["identifyPeriod"]; }

    // The flag bytes the controller keeps.
    std::vector<std::uint8_t> Flags() const { return Bytes(Period()["flags"].get<std::string>()); }

    // Positions of the non-zero flag bytes, counted from zero: on this SAS machine bay 6 is
    // position 5. Any set bit counts, not just the lowest.
    std::vector<std::size_t> Blinking() const
    {
        std::vector<std::size_t> on;
        const std::vector<std::uint8_t> flags = Flags();
        for (std::size_t i = 0; i < flags.size(); ++i) {
            if (flags[i] != 0) {
                on.push_back(i);
            }
        }
        return on;
    }

    std::string Blink(const DevicePtr& device, const OperationsTest::Arguments& arguments)
    {
        return Status(PerformOffered(device, "OPERATION_WRITE_DEVICE_BLINK", arguments));
    }
};

TEST_F(BlinkTest, ADriveBlinksAloneForTheIntervalAndTheNextReadSeesIt)
{
    BlinkMachine();
    const std::size_t from = LogSize();
    EXPECT_EQ(Blink(Bay(6), {{"ATTR_NAME_BLINK_INTERVAL", "30"}}), "ATTR_VALUE_STATUS_SUCCESS");
    // One read of the page (0x17) and one write of it (0x16).
    EXPECT_EQ(Bmic(from, 0x17).size(), 1u);
    EXPECT_EQ(Bmic(from, 0x16).size(), 1u);
    // Ten times the interval plus one: 30 gives 301, and the blink without an interval at the end
    // of this test gives 1.
    EXPECT_EQ(Period()["duration"], 301);
    EXPECT_EQ(Period()["elapsed"], 0);
    EXPECT_EQ(Blinking(), std::vector<std::size_t>{5});
    EXPECT_EQ(Flags()[5], 0x01);

    // Joined by bay 3, then bay 6 stops alone.
    EXPECT_EQ(Blink(Bay(3), {{"ATTR_NAME_BLINK_INTERVAL", "30"}, {"ATTR_NAME_CONCATENATE", "ATTR_VALUE_CONCATENATE_TRUE"}}),
              "ATTR_VALUE_STATUS_SUCCESS");
    // Concatenation keeps bay 6 blinking and adds bay 3; without it the new choice replaces the
    // old one.
    EXPECT_EQ(Blinking(), (std::vector<std::size_t>{2, 5}));
    Edit([](json& machine) {
        // Pretends that part of the period has gone by, so that a restarted period would show as
        // an elapsed time of 0.
        machine["controllers"][0]["identifyPeriod"]["elapsed"] = 40;
        std::string flags = machine["controllers"][0]["identifyPeriod"]["flags"];
        // The flags are hex text, so byte 5 starts at character 10.
        flags.replace(2 * 5, 2, "83");  // other bits of bay 6's flag byte
        machine["controllers"][0]["identifyPeriod"]["flags"] = flags;
    });
    EXPECT_EQ(Blink(Bay(6), {{"ATTR_NAME_BLINK_INTERVAL", "0"}, {"ATTR_NAME_CONCATENATE", "ATTR_VALUE_CONCATENATE_TRUE"}}),
              "ATTR_VALUE_STATUS_SUCCESS");
    // Stopping clears just the lowest bit: 0x83 becomes 0x82, and the other bits of the byte
    // survive.
    EXPECT_EQ(Flags()[5], 0x82);
    EXPECT_EQ(Flags()[2], 0x01);
    // Interval 0 with concatenation takes one drive out and leaves the running period alone, so
    // bay 3 keeps its remaining time.
    EXPECT_EQ(Period()["duration"], 301);
    EXPECT_EQ(Period()["elapsed"], 40);

    // The next read of the page sees the period the controller keeps.
    Core::OperationReturn read = OperationsTest::Perform<Operations::ReadDeviceLEDInfo>(Controller());
    EXPECT_EQ(text(read.GetAttributeString("ATTR_NAME_IDENTIFY_ORIGINAL_DURATION")), "301");
    // Two are counted, bay 3 with 0x01 and bay 6 with 0x82: a flag byte counts here even when its
    // lowest bit is clear.
    EXPECT_EQ(text(read.GetAttributeString("ATTR_NAME_NUM_DEVICES_IDENTIFYING")), "2");

    // No interval: a duration of 1, only the chosen drive.
    EXPECT_EQ(Blink(Bay(1), {}), "ATTR_VALUE_STATUS_SUCCESS");
    EXPECT_EQ(Period()["duration"], 1);
    EXPECT_EQ(Blinking(), std::vector<std::size_t>{0});
}

TEST_F(BlinkTest, EachDeviceBlinksItsOwnDrives)
{
    BlinkMachine();
    const std::vector<DevicePtr> logical = All("ATTR_VALUE_TYPE_LOGICAL_DRIVE");
    ASSERT_EQ(logical.size(), 2u);
    // None of these calls concatenates, so each result shows one device's drives without those of
    // the call before.
    EXPECT_EQ(Blink(logical[0], {}), "ATTR_VALUE_STATUS_SUCCESS");
    // The RAID 5 logical drive includes the array's spare at position 3; the RAID 0 one below does
    // not.
    EXPECT_EQ(Blinking(), (std::vector<std::size_t>{0, 1, 2, 3}));
    EXPECT_EQ(Blink(logical[1], {}), "ATTR_VALUE_STATUS_SUCCESS");
    EXPECT_EQ(Blinking(), (std::vector<std::size_t>{0, 1, 2}));
    EXPECT_EQ(Blink(Array(), {}), "ATTR_VALUE_STATUS_SUCCESS");
    EXPECT_EQ(Blinking(), (std::vector<std::size_t>{0, 1, 2, 3}));
    EXPECT_EQ(Blink(Controller(), {}), "ATTR_VALUE_STATUS_SUCCESS");
    // The controller blinks its eight bays, whether or not they belong to the array.
    EXPECT_EQ(Blinking(), (std::vector<std::size_t>{0, 1, 2, 3, 4, 5, 6, 7}));
}

TEST_F(BlinkTest, WithoutTheSasFeaturesADriveIsOneHundredTwentyEightOn)
{
    BlinkMachine([](json& c) { c["sas"] = false; });
    EXPECT_EQ(Blink(Bay(6), {{"ATTR_NAME_BLINK_INTERVAL", "1"}}), "ATTR_VALUE_STATUS_SUCCESS");
    // Bay 6 is position 5, and 128 + 5 = 133.
    EXPECT_EQ(Blinking(), std::vector<std::size_t>{133});
}

TEST_F(BlinkTest, BeyondOneHundredTwentyEightDrivesTheExtendedFlagsCarryIt)
{
    BlinkMachine([](json& c) { c["maxPhysicalDrives"] = 256; });
    const std::size_t from = LogSize();
    EXPECT_EQ(Blink(Bay(6), {{"ATTR_NAME_BLINK_INTERVAL", "2"}}), "ATTR_VALUE_STATUS_SUCCESS");
    // The controller now keeps one flag byte for each of the 256 drives it supports, still indexed
    // by drive position.
    EXPECT_EQ(Flags().size(), 256u);
    EXPECT_EQ(Blinking(), std::vector<std::size_t>{5});
    const std::vector<Request> set = Bmic(from, 0x16);
    ASSERT_EQ(set.size(), 1u);
    ASSERT_GE(set[0].data.size(), 264u);
    // The ordinary flag area, 256 bytes after the first 8, goes out empty. Since the controller
    // did store the flag for bay 6, it must have travelled beyond byte 264.
    EXPECT_EQ(std::vector<std::uint8_t>(set[0].data.begin() + 8, set[0].data.begin() + 264), std::vector<std::uint8_t>(256, 0));
}

TEST_F(BlinkTest, APageWithoutRoomForTheFlagsIsRefusedUnsent)
{
    BlinkMachine([](json& c) {
        c["maxPhysicalDrives"] = 256;
        // Puts two zero bytes into the page's answer at offset 264, directly behind the ordinary
        // flags (8 + 256), which leaves the page without room for the extended ones.
        c["answers"]["0x17"] = json::array({json{{"offset", 264}, {"hex", "0000"}}});
    });
    const std::size_t from = LogSize();
    EXPECT_EQ(Blink(Bay(6), {{"ATTR_NAME_BLINK_INTERVAL", "2"}}), "ATTR_VALUE_STATUS_FAILURE");
    // The page may be read, but it must not be written: no 0x16 goes out, and the controller never
    // gains a blink period.
    EXPECT_TRUE(Bmic(from, 0x16).empty());
    EXPECT_FALSE(ControllerState().contains("identifyPeriod"));
}

// ---- Tape boot mode -----------------------------------------------------------------

class KalvTest : public PeripheryWritesTest {
protected:
    // Bays 6, 7 and 8 tapes; bay 8 without the boot mode.
    void TapeMachine(const char* six, const char* seven)
    {
        Machine([&](json& c) {
            c["sas"] = true;  // tapes addressed by their drive number
            // Indices 5 to 7 are bays 6 to 8. The last one gets no boot mode below, which is how a
            // drive without the feature is described.
            for (int i = 5; i < 8; ++i) {
                json& tape = c["physicalDrives"][i];
                tape["type"] = "tape";
                tape["model"] = "ZX TAPE LTO";
                tape["serialNumber"] = "ZRNTAPE000" + std::to_string(i);
            }
            c["physicalDrives"][5]["bootMode"] = six;
            c["physicalDrives"][6]["bootMode"] = seven;
        });
        Refresh();
    }

    DevicePtr Tape(std::size_t index)
    {
        const std::vector<DevicePtr> tapes = All("ATTR_VALUE_TYPE_TAPE_DRIVE");
        EXPECT_EQ(tapes.size(), 3u);
        // An index out of range gives a null device instead of reading past the list; the count
        // check above has then already failed the test.
        return index < tapes.size() ? tapes[index] : DevicePtr();
    }

    std::vector<Request> ModeSelects(std::size_t from) const
    {
        std::vector<Request> found;
        for (const Request& request : RequestsSince(from)) {
            // 0x15 is the SCSI MODE SELECT(6) opcode. Requests are taken for any address, so those
            // to different tapes come back together in the order sent.
            if (request.cdb[0] == 0x15) {
                found.push_back(request);
            }
        }
        return found;
    }
};

TEST_F(KalvTest, EnablingOneTapeFirstDisablesTheOther)
{
    TapeMachine("disabled", "enabled");
    EXPECT_EQ(Attr(Tape(0), "ATTR_NAME_KALV_MODE"), "ATTR_VALUE_KALV_MODE_SUPPORTED_DISABLED");
    // Each direction is refused on a tape already in that state: enabling the enabled one, and
    // disabling the disabled one.
    EXPECT_EQ(Refusal(Tape(1), "OPERATION_WRITE_ENABLE_KALV_MODE"), "ATTR_VALUE_UNAVAILABLE_REASON_KALV_IS_ENABLED");
    EXPECT_EQ(Refusal(Tape(0), "OPERATION_WRITE_DISABLE_KALV_MODE"), "ATTR_VALUE_UNAVAILABLE_REASON_KALV_IS_DISABLED");
    const std::size_t from = LogSize();
    EXPECT_EQ(Status(PerformOffered(Tape(0), "OPERATION_WRITE_ENABLE_KALV_MODE")), "ATTR_VALUE_STATUS_SUCCESS");
    const std::vector<Request> sent = ModeSelects(from);
    // The first request disables the other tape and the second enables the chosen one, so the two
    // are never enabled together.
    ASSERT_EQ(sent.size(), 2u);
    // Byte 4 is the parameter length: 8 bytes follow, the ones compared below.
    EXPECT_EQ(std::vector<std::uint8_t>(sent[1].cdb.begin(), sent[1].cdb.begin() + 6),
              (std::vector<std::uint8_t>{0x15, 0, 0, 0, 8, 0}));
    ASSERT_GE(sent[1].data.size(), 8u);
    // Four zero header bytes, then page 0x3E with a length of 2. The byte after the length is the
    // switch, 0 in the first request and 1 in the second.
    EXPECT_EQ(std::vector<std::uint8_t>(sent[0].data.begin(), sent[0].data.begin() + 8),
              (std::vector<std::uint8_t>{0, 0, 0, 0, 0x3E, 2, 0, 0}));
    EXPECT_EQ(std::vector<std::uint8_t>(sent[1].data.begin(), sent[1].data.begin() + 8),
              (std::vector<std::uint8_t>{0, 0, 0, 0, 0x3E, 2, 1, 0}));
    EXPECT_EQ(ControllerState()["physicalDrives"][5]["bootMode"], "enabled");
    EXPECT_EQ(ControllerState()["physicalDrives"][6]["bootMode"], "disabled");
    // The machine file has been checked already; the tree is now read again to see that discovery
    // reports the new modes.
    Refresh();
    EXPECT_EQ(Attr(Tape(0), "ATTR_NAME_KALV_MODE"), "ATTR_VALUE_KALV_MODE_SUPPORTED_ENABLED");
    EXPECT_EQ(Attr(Tape(1), "ATTR_NAME_KALV_MODE"), "ATTR_VALUE_KALV_MODE_SUPPORTED_DISABLED");
    EXPECT_EQ(Attr(Tape(2), "ATTR_NAME_KALV_MODE"), "ATTR_VALUE_KALV_MODE_NOT_SUPPORTED");
}

TEST_F(KalvTest, AFailedDisableStopsTheEnable)
{
    TapeMachine("disabled", "enabled");
    // Set after discovery and good for one request, so it strikes the first request of the
    // operation, the disabling of the other tape.
    Edit([](json& machine) { machine["faults"] = json::array({json{{"error", 31}, {"times", 1}}}); });
    const std::size_t from = LogSize();
    EXPECT_NE(Status(PerformOffered(Tape(0), "OPERATION_WRITE_ENABLE_KALV_MODE")), "ATTR_VALUE_STATUS_SUCCESS");
    // The failed request is still logged. A count of one therefore means that the enabling request
    // was never sent.
    EXPECT_EQ(ModeSelects(from).size(), 1u);
    EXPECT_EQ(ControllerState()["physicalDrives"][5]["bootMode"], "disabled");
    EXPECT_EQ(ControllerState()["physicalDrives"][6]["bootMode"], "enabled");
}

TEST_F(KalvTest, AnOlderControllersTapeIsAddressedByBusAndTarget)
{
    // Drive 17 on a controller before the SAS generation: target 1 on bus 1.
    Machine([](json& c) {
        json& tape = c["physicalDrives"][5];
        tape["type"] = "tape";
        tape["model"] = "ZX TAPE LTO";
        // 17 = 1 x 16 + 1, which gives bus 1 and target 1 with 16 targets to a bus.
        tape["number"] = 17;
        tape["bootMode"] = "disabled";
    });
    Refresh();
    const std::vector<DevicePtr> tapes = All("ATTR_VALUE_TYPE_TAPE_DRIVE");
    ASSERT_EQ(tapes.size(), 1u);
    EXPECT_EQ(Attr(tapes[0], "ATTR_NAME_KALV_MODE"), "ATTR_VALUE_KALV_MODE_SUPPORTED_DISABLED");
    const std::size_t from = LogSize();
    EXPECT_EQ(Status(PerformOffered(tapes[0], "OPERATION_WRITE_ENABLE_KALV_MODE")), "ATTR_VALUE_STATUS_SUCCESS");
    const std::vector<Request> sent = ModeSelects(from);
    // There is no second tape to disable first, so a single request is enough.
    ASSERT_EQ(sent.size(), 1u);
    // Bus and target sit in the last two bytes of the address, and the bytes before them stay
    // zero.
    EXPECT_EQ(sent[0].lun, "0000000000000102");
    EXPECT_EQ(ControllerState()["physicalDrives"][5]["bootMode"], "enabled");
}

// ---- The storage box: lock and partner controller -------------------------------------------

class BoxTest : public PeripheryWritesTest {
protected:
    void SetUp() override
    {
        // Keeps the operations the base fixture enables and adds those of the box.
        PeripheryWritesTest::SetUp();
        EnableOperation(kStorageSystem, "OPERATION_WRITE_LOCK_STORAGE_SYSTEM");
        EnableOperation(kStorageSystem, "OPERATION_WRITE_UNLOCK_STORAGE_SYSTEM");
        EnableOperation(kController, "OPERATION_WRITE_DISABLE_OTHER_CONTROLLER");
    }

    // A box of two controllers in asymmetric active-active mode that can
    // disable each other.
    void BoxMachine(const std::function<void(json& box)>& change = nullptr,
                    const char* systemName = "ATTR_VALUE_STORAGE_SYSTEM_NAME_CHALVORN_SAS_SFF",
                    const char* controllerName = "ATTR_VALUE_CONTROLLER_NAME_CHALVORN_SAS")
    {
        Machine([&](json& controller) {
            json box{{"productId", Schema::HardwareIds::ProductChalvornS1},
                     {"chassisSerialNumber", "ZRNBOX0001"},
                     {"firmwareVersion", "0215"},
                     {"currentMode", 0x08},
                     {"supportedModes", 0x0F},
                     {"controllers", json::array({json{{"serialNumber", "ZRNBOXCA"}, {"slot", 0}, {"status", 0x04}},
                                                  json{{"serialNumber", "ZRNBOXCB"}, {"slot", 1}, {"status", 0x00}}})}};
            // Runs on the finished description, so a test can replace any of the values above
            // before the box is attached to the controller.
            if (change) {
                change(box);
            }
            controller["storageSystem"] = box;
        });
        // Discovery has to be allowed for this storage system and controller name, and before the
        // Refresh() below. A test that changes the box's product must therefore pass the matching
        // names.
        OperationsTest::Perform<Operations::WriteAllowedControllerDiscovery>(
            OperationsTest::NewRoot(),
            {{"ATTR_NAME_MASK_TYPE", "ATTR_VALUE_MASK_TYPE_ENABLED"},
             {"ATTR_NAME_STORAGE_SYSTEM_NAME", systemName},
             {"ATTR_NAME_CONTROLLER_NAME", controllerName}});
        // The driver is closed so that the discovery that follows starts on newly opened devices.
        TestSupport::closeDriver();
        Refresh();
    }

    // Looks the box up on each call, so a test that has refreshed the tree does not hold on to a
    // device from the old one.
    DevicePtr Box() { return First(kStorageSystem); }

    json BoxState() const { return ReadMachine()["controllers"][0]["storageSystem"]; }

    std::vector<DevicePtr> BoxControllers()
    {
        std::vector<DevicePtr> remote;
        for (const DevicePtr& controller : All(kController)) {
            // The server's own controller is in the list as well; the remote location singles out
            // those inside the box.
            if (Attr(controller, "ATTR_NAME_LOCATION") == "ATTR_VALUE_LOCATION_REMOTE") {
                remote.push_back(controller);
            }
        }
        return remote;
    }

    // The storage system offers its writes anew after it is enumerated again.
    std::string Lock(const char* name)
    {
        // Serves for unlocking too, depending on `name`. The status is saved first, and the box is
        // enumerated again afterwards even when the operation failed.
        const std::string status = Status(PerformOffered(Box(), name));
        Box()->Reenumerate(Core::Device::ReenumeratePredicate());
        return status;
    }
};

TEST_F(BoxTest, TheLockGoesToThisHostAndBack)
{
    BoxMachine();
    // Nobody holds the lock yet, so there is nothing this host could release.
    EXPECT_EQ(Refusal(Box(), "OPERATION_WRITE_UNLOCK_STORAGE_SYSTEM"), "ATTR_VALUE_UNAVAILABLE_REASON_NOT_LOCKED_BY_THIS");
    const std::size_t from = LogSize();
    EXPECT_EQ(Lock("OPERATION_WRITE_LOCK_STORAGE_SYSTEM"), "ATTR_VALUE_STATUS_SUCCESS");
    EXPECT_EQ(Attr(Box(), "ATTR_NAME_LOCK_STATE"), "ATTR_VALUE_LOCK_STATE_LOCKED_BY_THIS");
    EXPECT_EQ(BoxState()["lock"], "ours");
    // Again: answered 8, still ours, and sent again whatever the cache holds.
    EXPECT_EQ(Lock("OPERATION_WRITE_LOCK_STORAGE_SYSTEM"), "ATTR_VALUE_STATUS_SUCCESS");
    EXPECT_EQ(Attr(Box(), "ATTR_NAME_LOCK_STATE"), "ATTR_VALUE_LOCK_STATE_LOCKED_BY_THIS");
    const std::vector<Request> sent = Bmic(from, 0xD4, kBoxLun);
    // Two locks make two requests. The log is read before the unlock below, which therefore does
    // not count.
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(std::vector<std::uint8_t>(sent[0].cdb.begin() + 2, sent[0].cdb.begin() + 6),
              (std::vector<std::uint8_t>{0x80, 0x00, 0x24, 0x00}));

    EXPECT_EQ(Lock("OPERATION_WRITE_UNLOCK_STORAGE_SYSTEM"), "ATTR_VALUE_STATUS_SUCCESS");
    EXPECT_EQ(Attr(Box(), "ATTR_NAME_LOCK_STATE"), "ATTR_VALUE_LOCK_STATE_LOCKED_BY_NONE");
    EXPECT_EQ(BoxState()["lock"], "none");
    EXPECT_EQ(Refusal(Box(), "OPERATION_WRITE_UNLOCK_STORAGE_SYSTEM"), "ATTR_VALUE_UNAVAILABLE_REASON_NOT_LOCKED_BY_THIS");
}

TEST_F(BoxTest, AnotherHostsLockOrAnOtherAnswerIsNoFailure)
{
    BoxMachine([](json& box) { box["lock"] = "other"; });
    // Success says that the box answered, not that this host now holds the lock; who holds it has
    // to be read from the lock state.
    EXPECT_EQ(Lock("OPERATION_WRITE_LOCK_STORAGE_SYSTEM"), "ATTR_VALUE_STATUS_SUCCESS");
    EXPECT_EQ(Attr(Box(), "ATTR_NAME_LOCK_STATE"), "ATTR_VALUE_LOCK_STATE_LOCKED_BY_OTHER");
    EXPECT_EQ(BoxState()["lock"], "other");

    BoxMachine([](json& box) { box["lockAnswer"] = 2; });
    EXPECT_EQ(Lock("OPERATION_WRITE_LOCK_STORAGE_SYSTEM"), "ATTR_VALUE_STATUS_SUCCESS");
    // With an answer of 2 the operation still succeeds, but no lock state is published at all, so
    // a reader must allow for its absence.
    EXPECT_FALSE(Box()->HasAttribute("ATTR_NAME_LOCK_STATE"));
}

TEST_F(BoxTest, TheActiveControllerTakesItsPartnerOutOfService)
{
    BoxMachine();
    std::vector<DevicePtr> remote = BoxControllers();
    // Both controllers must be found before they are used by index; the first one is the sender.
    ASSERT_EQ(remote.size(), 2u);
    const std::size_t from = LogSize();
    EXPECT_EQ(Status(PerformOffered(remote[0], "OPERATION_WRITE_DISABLE_OTHER_CONTROLLER")), "ATTR_VALUE_STATUS_SUCCESS");
    EXPECT_EQ(Bmic(from, 0x89, kBoxLun).size(), 1u);
    // The change is kept with the second controller although the first received the command.
    EXPECT_TRUE(BoxState()["controllers"][1].contains("redundantParameters"));
    Refresh();
    // Refresh() reads the tree anew, so the controllers are collected again rather than read from
    // the old list.
    remote = BoxControllers();
    ASSERT_EQ(remote.size(), 2u);
    EXPECT_EQ(Attr(remote[1], "ATTR_NAME_REDUNDANCY_STATUS"), "ATTR_VALUE_REDUNDANCY_STATUS_FAILED");
    EXPECT_EQ(Attr(remote[0], "ATTR_NAME_REDUNDANCY_STATUS"), "ATTR_VALUE_REDUNDANCY_STATUS_OK");
}

TEST_F(BoxTest, AStandbyControllerIsRefusedAndARefusedCommandFails)
{
    // In this mode the second controller is on standby, unlike in the mode BoxMachine sets by
    // default.
    BoxMachine([](json& box) { box["currentMode"] = 0x01; });
    std::vector<DevicePtr> remote = BoxControllers();
    ASSERT_EQ(remote.size(), 2u);
    EXPECT_EQ(Attr(remote[1], "ATTR_NAME_REDUNDANT_STATE"), "ATTR_VALUE_REDUNDANT_STATE_STANDBY");
    EXPECT_EQ(Refusal(remote[1], "OPERATION_WRITE_DISABLE_OTHER_CONTROLLER"),
              "ATTR_VALUE_UNAVAILABLE_REASON_NOT_ACTIVE_OR_PRIMARY_ARRAY_CONTROLLER");

    // A new machine in the default mode, whose first controller refuses command 0x89. The
    // operation is therefore still offered and fails only when performed.
    BoxMachine([](json& box) { box["controllers"][0]["refusedCommands"]["0x89"] = "052400"; });
    const json before = BoxState();
    remote = BoxControllers();
    ASSERT_EQ(remote.size(), 2u);
    EXPECT_NE(Status(PerformOffered(remote[0], "OPERATION_WRITE_DISABLE_OTHER_CONTROLLER")), "ATTR_VALUE_STATUS_SUCCESS");
    // The whole box is compared with the earlier copy, so a change to any part of it would show,
    // not just one to the partner.
    EXPECT_EQ(BoxState(), before);
}

// Without the controller's own support flag, a firmware threshold of the model.
TEST_F(BoxTest, OlderFirmwareCannotDisableItsPartner)
{
    // Each pair is a firmware version and the refusal expected with it, empty when the operation
    // is offered. The limit for this model lies above 4.40 and no higher than 4.42.
    for (const auto& threshold : {std::pair<const char*, const char*>{"4.42", ""},
                                  {"4.40", "ATTR_VALUE_UNAVAILABLE_REASON_DISABLE_OTHER_NOT_SUPPORTED"}}) {
        const char* const firmware = threshold.first;
        const char* const reason = threshold.second;
        BoxMachine(
            [&](json& box) {
                box["productId"] = Schema::HardwareIds::ProductHestrimEl1;
                box["firmwareVersion"] = firmware;
                // 0x0B is the default 0x0F without bit 0x04. With that flag gone, the decision
                // falls to the firmware version.
                box["supportedModes"] = 0x0B;
            },
            "ATTR_VALUE_STORAGE_SYSTEM_NAME_HESTRIM_EL", "ATTR_VALUE_CONTROLLER_NAME_HESTRIM_EL");
        const std::vector<DevicePtr> remote = BoxControllers();
        ASSERT_EQ(remote.size(), 2u);
        // Makes sure the box was recognised as this model, since another one would be measured by
        // other rules.
        EXPECT_EQ(Attr(remote[0], "ATTR_NAME_CONTROLLER_NAME"), "ATTR_VALUE_CONTROLLER_NAME_HESTRIM_EL");
        EXPECT_EQ(Refusal(remote[0], "OPERATION_WRITE_DISABLE_OTHER_CONTROLLER"), reason) << firmware;
    }
}

// A box the catalogue names MIRKOSA has its own threshold, whatever its
// controllers' model: the discovered name and firmware are set over those of
// a Chalvorn box (which has no threshold of its own).
TEST_F(BoxTest, AMirkosaBoxsFirmwareThreshold)
{
    const char* const refused = "ATTR_VALUE_UNAVAILABLE_REASON_DISABLE_OTHER_NOT_SUPPORTED";
    // The tree keeps the offer it read at discovery: the filter reads the names anew.
    auto reason = [](const DevicePtr& controller) {
        // Builds the operation's filter and applies it to the controller's present attributes; an
        // available operation gives an empty text, as Refusal() does.
        const Core::FilterReturn answer = Operations::WriteDisableOtherController().Filter()->Apply(controller);
        return answer.IsAvailable() ? std::string() : text(answer.GetAttributeString("ATTR_NAME_UNAVAILABLE_REASON"));
    };
    // The limit here lies above 4.84 and no higher than 4.86.
    for (const auto& threshold : {std::pair<const char*, const char*>{"4.86", ""}, {"4.84", refused}}) {
        BoxMachine([](json& box) { box["supportedModes"] = 0x0B; });
        const std::vector<DevicePtr> remote = BoxControllers();
        ASSERT_EQ(remote.size(), 2u);
        Core::AttributePublisher::PublishAttributeAlways(
            *remote[0], Core::AttributePair("ATTR_NAME_FIRMWARE_VERSION", Core::AttributeValue(threshold.first)));
        // While the box still carries its Chalvorn name, both versions are refused. This shows
        // that the new firmware alone changes nothing.
        EXPECT_EQ(reason(remote[0]), refused) << "a Chalvorn box at " << threshold.first;
        // The name is published on the box and not on the controller, and after the check above.
        // The controller's own model stays the same, so any change in the answer comes from the
        // box's name.
        Core::AttributePublisher::PublishAttributeAlways(
            *Box(), Core::AttributePair("ATTR_NAME_STORAGE_SYSTEM_NAME",
                                        Core::AttributeValue("ATTR_VALUE_STORAGE_SYSTEM_NAME_MIRKOSA")));
        EXPECT_EQ(reason(remote[0]), threshold.second) << threshold.first;
    }
}

TEST_F(BoxTest, ARemoteControllerBlinksNothing)
{
    BoxMachine();
    const std::vector<DevicePtr> remote = BoxControllers();
    // Without this check, an empty list would make remote[0] read past its end.
    ASSERT_FALSE(remote.empty());
    EXPECT_EQ(Refusal(remote[0], "OPERATION_WRITE_DEVICE_BLINK"), "ATTR_VALUE_UNAVAILABLE_REASON_NOT_APPLICABLE");
}

} // namespace

}  // namespace PeripheryWritesMachineTestFile
} // namespace WriteTest
