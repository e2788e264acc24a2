// Enclosure writes on emulated machines, each performed by name on a
// discovered tree with its pair enabled: an enclosure processor's
// configuration mode and zoning, and a storage-box enclosure's chassis serial
// number; the command log and the machine file show what reached the machine.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/operation/registration.h"
#include "operations/write/controller/allowed_controller_discovery.h"
#include "operations/write/controller/enclosure_serial_number.h"
#include "emulation/machine/enclosure_processor.h"
#include "schema/catalogue/hardware_ids.h"
#include "write_machine_fixture.h"

namespace WriteTest {

namespace EnclosureWritesMachineTestFile {
namespace {

namespace Ids = Schema::HardwareIds;
typedef std::vector<std::uint8_t> Bytes;

// Device types and operations are addressed by these attribute strings. A pair of type and
// operation must be enabled before the operation can be performed by name.
const char* const kSep = "ATTR_VALUE_TYPE_SEP";
const char* const kEnclosure = "ATTR_VALUE_TYPE_STORAGE_ENCLOSURE";
const char* const kReadMode = "OPERATION_READ_SEP_CONFIGURATION_MODE";
const char* const kWriteMode = "OPERATION_WRITE_SET_SEP_CONFIGURATION_MODE";
const char* const kReadZoning = "OPERATION_READ_SEP_ZONING";
const char* const kWriteZoning = "OPERATION_WRITE_SET_SEP_ZONING";
const char* const kSetSerial = "OPERATION_WRITE_SET_STORAGE_ENCLOSURE_SERIAL_NUMBER";
// The reason expected when the cages do not form a supported arrangement, and also when the
// auto-revision is 1 or cannot be read.
const char* const kNoCage = "ATTR_VALUE_UNAVAILABLE_REASON_SUPPORTED_DRIVE_CAGE_NOT_FOUND";

// Decodes two hex digits at a time, so "2700" gives 0x27, 0x00 and an odd last digit is dropped.
// Testing i + 1 against the size, rather than i against size - 1, keeps an empty string from
// wrapping the unsigned subtraction.
Bytes FromHex(const std::string& hex)
{
    Bytes bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

// One pass-through request as the command log holds it.
struct Request {
    // The eight address bytes stay as 16 hex digits of text, so that tests compare them with
    // string literals, while the command block is decoded for access by byte.
    std::string lun;
    Bytes cdb;  // 16 bytes
};

// Shared by the processor and serial-number suites. A test takes LogSize() before an action and
// passes it as the starting index to the "since" helpers, which then see just what that action
// sent.
class EnclosureWritesTest : public WriteMachineTest {
protected:
    // Picks the address and the command block out of the logged input by fixed offset. Offsets
    // count bytes and the log holds hex text, hence the factor 2: the address is bytes 28 to 35,
    // the command block bytes 40 to 55. A starting index at or past the end of the log gives an
    // empty list.
    std::vector<Request> RequestsSince(std::size_t from) const
    {
        std::vector<Request> requests;
        const json log = ReadMachine()["commandLog"];
        for (std::size_t i = from; i < log.size(); ++i) {
            const std::string input = log[i].value("input", "");
            // 56 bytes is the end of the command block (40 + 16), so a shorter entry cannot hold
            // one and is skipped. This also guarantees that every Request returned has a full
            // 16-byte block to index.
            if (input.size() >= 2 * 56) {
                requests.push_back(Request{input.substr(2 * 28, 16), FromHex(input.substr(2 * 40, 32))});
            }
        }
        return requests;
    }

    // The machine file without its log: what a refusal must leave alone.
    json MachineWithoutLog() const
    {
        json machine = ReadMachine();
        // Reads append to the log too, so comparing whole files would report a change even when
        // the machine's state stayed the same.
        machine.erase("commandLog");
        return machine;
    }

    // Changes the machine under a tree that is already discovered, with no Refresh, so devices a
    // test holds stay in use. The log is written back with the rest, which keeps indices taken
    // earlier valid.
    void Edit(const std::function<void(json&)>& change)
    {
        json machine = ReadMachine();
        change(machine);
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before the next command can read it.
        std::ofstream(machine_.file()) << machine.dump(2);
    }
};

// ---- Enclosure-processor mode and zoning ----------------------------------------------

const char* const kZoningSep = "60";  // a zoning product
const char* const kModeSep = "61";    // a configuration-mode product
// Belongs to neither product group, so it must be offered neither setting, whatever its firmware.
const char* const kOtherSep = "62";

class SepSettingsTest : public EnclosureWritesTest {
protected:
    // Finding the enclosure processors is itself an operation of the array controller, so its pair
    // is enabled along with the four under test.
    void SetUp() override
    {
        EnclosureWritesTest::SetUp();
        EnableOperation("ATTR_VALUE_TYPE_ARRAY_CONTROLLER", "OPERATION_DISCOVER_SEPS");
        for (const char* name : {kReadMode, kWriteMode, kReadZoning, kWriteZoning}) {
            EnableOperation(kSep, name);
        }
    }

    // Builds a controller with three enclosure processors and discovers it. The change callback
    // sees the finished defaults before they are stored, at positions 0, 1 and 2 for numbers 60,
    // 61 and 62. Since the tree is refreshed at the end, tests look devices up with Sep() after
    // this call, not before.
    void SepMachine(const std::function<void(json& processors)>& change = nullptr)
    {
        Machine([&](json& controller) {
            controller["sas"] = true;
            controller["ports"] = json::array({{{"name", "1I"}}});
            json processors = json::array({
                {{"number", 60}, {"product", Ids::SepZoningProducts[0]}, {"revision", "3.1"}},
                {{"number", 61}, {"product", Ids::SepConfigurationModeProducts[0]}, {"revision", "2.0"},
                 {"configurationMode", 3}, {"currentConfigurationMode", 1}},
                {{"number", 62}, {"product", "ZX SEP OTHER    "}, {"revision", "9.0"}},
            });
            // The default argument makes an empty std::function, and calling one throws
            // std::bad_function_call.
            if (change) {
                change(processors);
            }
            controller["enclosureProcessors"] = processors;
        });
        Refresh();
    }

    // Looks a processor up by its published number. When none matches, the failure is recorded,
    // the test runs on and the caller gets a null pointer.
    DevicePtr Sep(const char* number)
    {
        for (const DevicePtr& sep : All(kSep)) {
            if (Attr(sep, "ATTR_NAME_DEVICE_NUMBER") == number) {
                return sep;
            }
        }
        ADD_FAILURE() << "no enclosure processor " << number;
        return DevicePtr();
    }

    // Takes the position in the array, not the device number: 0 is processor 60 and 1 is processor
    // 61. The file is read again on each call, so the result is the state after the latest
    // command.
    json ProcessorState(int position) { return ReadMachine()["controllers"][0]["enclosureProcessors"][position]; }

    // The vendor setting commands (0x27) sent to enclosure processors since then.
    std::vector<Bytes> SettingsSince(std::size_t from) const
    {
        std::vector<Bytes> sent;
        for (const Request& request : RequestsSince(from)) {
            // Commands to the all-zero address are left out, as are other opcodes, so mode reads
            // (0x26) made along the way do not count as settings.
            if (request.lun != "0000000000000000" && request.cdb[0] == 0x27) {
                // The log field is 16 bytes wide but the setting command has 10, so the rest is
                // cut off before the comparison.
                sent.push_back(Bytes(request.cdb.begin(), request.cdb.begin() + 10));
            }
        }
        return sent;
    }

    // Walks the operation's capability tree two levels down, from the root to its children and
    // then to their instances, and collects the argument value of the instances marked current.
    // Returning a list lets a test catch both no mark and more than one.
    std::vector<std::string> CurrentInstances(const char* operation, const char* argument, const DevicePtr& sep)
    {
        sep->OperationsBegin();
        Common::shared_ptr<Core::DeviceOperation> op = sep->GetOperation(operation);
        std::vector<std::string> current;
        // An operation that is not offered comes back null. The failure is recorded here and the
        // empty list then fails the caller's comparison as well.
        if (!op) {
            ADD_FAILURE() << operation << " not offered";
            return current;
        }
        Common::shared_ptr<Core::Capability> root = op->GetCapability(sep);
        for (auto c = root->ChildrenBegin(); c != root->ChildrenEnd(); ++c) {
            for (auto i = (*c)->ChildrenBegin(); i != (*c)->ChildrenEnd(); ++i) {
                if (text((*i)->GetAttributeString("ATTR_NAME_CURRENT_VALUE")) == "ATTR_VALUE_CURRENT_VALUE_TRUE") {
                    current.push_back(text((*i)->GetAttributeString(argument)));
                }
            }
        }
        return current;
    }
};

// One table drives both settings, since zoning is derived from the same two mode values. In these
// rows zoning is TRUE for stored 2 with current 0 alone: 2 with 1 and 1 with 0 are both FALSE.
// Stored 9 lies outside the modes 0 to 7, so it is not published, yet the current mode beside it
// still is.
TEST_F(SepSettingsTest, TheReadsPublishTheStoredAndCurrentModeAndTheZoning)
{
    struct Case {
        int stored;
        int current;
        const char* nvram;    // "" : not published
        const char* inForce;
        const char* zoning;
    } const cases[] = {
        {3, 1, "ATTR_VALUE_NVRAM_CONFIGURATION_MODE_3", "ATTR_VALUE_CURRENT_CONFIGURATION_MODE_1",
         "ATTR_VALUE_ENABLE_SEP_ZONING_FALSE"},
        {9, 2, "", "ATTR_VALUE_CURRENT_CONFIGURATION_MODE_2", "ATTR_VALUE_ENABLE_SEP_ZONING_FALSE"},
        {2, 0, "ATTR_VALUE_NVRAM_CONFIGURATION_MODE_2", "ATTR_VALUE_CURRENT_CONFIGURATION_MODE_0",
         "ATTR_VALUE_ENABLE_SEP_ZONING_TRUE"},
        {2, 1, "ATTR_VALUE_NVRAM_CONFIGURATION_MODE_2", "ATTR_VALUE_CURRENT_CONFIGURATION_MODE_1",
         "ATTR_VALUE_ENABLE_SEP_ZONING_FALSE"},
        {1, 0, "ATTR_VALUE_NVRAM_CONFIGURATION_MODE_1", "ATTR_VALUE_CURRENT_CONFIGURATION_MODE_0",
         "ATTR_VALUE_ENABLE_SEP_ZONING_FALSE"},
        {0, 0, "ATTR_VALUE_NVRAM_CONFIGURATION_MODE_0", "ATTR_VALUE_CURRENT_CONFIGURATION_MODE_0",
         "ATTR_VALUE_ENABLE_SEP_ZONING_FALSE"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.stored) + " " + std::to_string(c.current));
        SepMachine([&](json& processors) {
            // Both processors get the same pair of values, so a single machine serves the mode
            // read on 61 and the zoning read on 60.
            for (int i : {0, 1}) {
                processors[i]["configurationMode"] = c.stored;
                processors[i]["currentConfigurationMode"] = c.current;
            }
        });
        const DevicePtr mode = Sep(kModeSep);
        EXPECT_EQ(Status(PerformOffered(mode, kReadMode)), "ATTR_VALUE_STATUS_SUCCESS");
        // An absent attribute is turned into an empty string, to match the table's entry for "not
        // published".
        EXPECT_EQ(mode->HasAttribute("ATTR_NAME_NVRAM_CONFIGURATION_MODE") ? Attr(mode, "ATTR_NAME_NVRAM_CONFIGURATION_MODE")
                                                                           : std::string(),
                  c.nvram);
        EXPECT_EQ(Attr(mode, "ATTR_NAME_CURRENT_CONFIGURATION_MODE"), c.inForce);
        const DevicePtr zoning = Sep(kZoningSep);
        EXPECT_EQ(Status(PerformOffered(zoning, kReadZoning)), "ATTR_VALUE_STATUS_SUCCESS");
        EXPECT_EQ(Attr(zoning, "ATTR_NAME_ENABLE_SEP_ZONING"), c.zoning);
    }
}

// Follows a write through four places: the command in the log, the machine's stored value, the
// instance marked current and the attributes a later read publishes.
TEST_F(SepSettingsTest, EachWriteSendsTheVendorCommandAndTheNextReadShowsTheStoredMode)
{
    // The default machine stores mode 3 on processor 61, so the mode 0 expected below cannot have
    // come from the machine. It is what the operation assumes until a read has published a stored
    // mode.
    SepMachine();
    const DevicePtr mode = Sep(kModeSep);
    // Before any read the stored mode counts as 0.
    EXPECT_EQ(CurrentInstances(kWriteMode, "ATTR_NAME_CONFIGURATION_MODE", mode), std::vector<std::string>{"ATTR_VALUE_CONFIGURATION_MODE_0"});
    std::size_t from = LogSize();
    EXPECT_EQ(Status(PerformOffered(mode, kWriteMode, {{"ATTR_NAME_CONFIGURATION_MODE", "ATTR_VALUE_CONFIGURATION_MODE_5"}})),
              "ATTR_VALUE_STATUS_SUCCESS");
    // The mode travels in byte 2. Comparing the whole list also proves that exactly one setting
    // command went out.
    EXPECT_EQ(SettingsSince(from), (std::vector<Bytes>{{0x27, 0, 5, 0, 0, 0, 0x10, 0, 0, 0}}));
    EXPECT_EQ(ProcessorState(1)["configurationMode"], 5);
    EXPECT_EQ(Status(PerformOffered(mode, kReadMode)), "ATTR_VALUE_STATUS_SUCCESS");
    EXPECT_EQ(Attr(mode, "ATTR_NAME_NVRAM_CONFIGURATION_MODE"), "ATTR_VALUE_NVRAM_CONFIGURATION_MODE_5");
    // The mode in force changes only at the processor's next start.
    EXPECT_EQ(Attr(mode, "ATTR_NAME_CURRENT_CONFIGURATION_MODE"), "ATTR_VALUE_CURRENT_CONFIGURATION_MODE_1");
    EXPECT_EQ(CurrentInstances(kWriteMode, "ATTR_NAME_CONFIGURATION_MODE", mode), std::vector<std::string>{"ATTR_VALUE_CONFIGURATION_MODE_5"});

    const DevicePtr zoning = Sep(kZoningSep);
    // Zoning is written with the same vendor command as the mode: TRUE stores 2 and FALSE stores
    // 0.
    for (const auto& step : {std::pair<const char*, int>{"ATTR_VALUE_ENABLE_SEP_ZONING_TRUE", 2},
                             {"ATTR_VALUE_ENABLE_SEP_ZONING_FALSE", 0}}) {
        SCOPED_TRACE(step.first);
        from = LogSize();
        EXPECT_EQ(Status(PerformOffered(zoning, kWriteZoning, {{"ATTR_NAME_ENABLE_SEP_ZONING", step.first}})),
                  "ATTR_VALUE_STATUS_SUCCESS");
        const std::uint8_t value = static_cast<std::uint8_t>(step.second);
        EXPECT_EQ(SettingsSince(from), (std::vector<Bytes>{{0x27, 0, value, 0, 0, 0, 0x10, 0, 0, 0}}));
        EXPECT_EQ(ProcessorState(0)["configurationMode"], step.second);
        // No read has run since the write, so the write by itself must have moved the current
        // mark.
        EXPECT_EQ(CurrentInstances(kWriteZoning, "ATTR_NAME_ENABLE_SEP_ZONING", zoning), std::vector<std::string>{step.first});
        // Dropped so that the value checked below has to come from the read and cannot be left
        // over from the write.
        Core::AttributeSubscriber::InvokeRemoveAttribute(*zoning, "ATTR_NAME_ENABLE_SEP_ZONING");
        EXPECT_EQ(Status(PerformOffered(zoning, kReadZoning)), "ATTR_VALUE_STATUS_SUCCESS");
        EXPECT_EQ(Attr(zoning, "ATTR_NAME_ENABLE_SEP_ZONING"), step.first);
    }
}

// Refusal() gives an empty string for an operation that is offered. The revisions sit on both
// sides of each limit: zoning is offered at 3.1 but not at 3.09, the mode at 2.0 but not at 1.99.
// Comparing the digits after the point as whole numbers would put 09 above 1 and get the 3.09 row
// wrong.
TEST_F(SepSettingsTest, OnlyTheModelsAndFirmwareThatHaveTheSettingOfferThem)
{
    struct Case {
        const char* number;
        const char* revision;
        const char* modeReason;
        const char* zoningReason;
    } const cases[] = {
        {kZoningSep, "3.1", "ATTR_VALUE_UNAVAILABLE_REASON_NOT_APPLICABLE", ""},
        {kZoningSep, "3.09", "ATTR_VALUE_UNAVAILABLE_REASON_NOT_APPLICABLE", "ATTR_VALUE_UNAVAILABLE_REASON_NOT_APPLICABLE"},
        {kModeSep, "2.0", "", "ATTR_VALUE_UNAVAILABLE_REASON_NOT_APPLICABLE"},
        {kModeSep, "1.99", "ATTR_VALUE_UNAVAILABLE_REASON_NOT_APPLICABLE", "ATTR_VALUE_UNAVAILABLE_REASON_NOT_APPLICABLE"},
        {kOtherSep, "9.0", "ATTR_VALUE_UNAVAILABLE_REASON_NOT_APPLICABLE", "ATTR_VALUE_UNAVAILABLE_REASON_NOT_APPLICABLE"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.number) + " " + c.revision);
        SepMachine([&](json& processors) {
            // Device numbers start at 60, so "61" becomes position 1. The other two processors
            // keep their default revisions.
            processors[std::stoi(c.number) - 60]["revision"] = c.revision;
        });
        const DevicePtr sep = Sep(c.number);
        // A read and its write must agree: both are offered or both are refused for the same
        // reason.
        EXPECT_EQ(Refusal(sep, kReadMode), c.modeReason);
        EXPECT_EQ(Refusal(sep, kWriteMode), c.modeReason);
        EXPECT_EQ(Refusal(sep, kReadZoning), c.zoningReason);
        EXPECT_EQ(Refusal(sep, kWriteZoning), c.zoningReason);
    }
}

// Covers refusals made before anything is sent and then a failure in the driver. Both must leave
// the stored state as the snapshot has it.
TEST_F(SepSettingsTest, RefusedOrFailedSettingsChangeNothing)
{
    SepMachine();
    const DevicePtr mode = Sep(kModeSep);
    const DevicePtr zoning = Sep(kZoningSep);
    const json before = MachineWithoutLog();
    std::size_t from = LogSize();
    Core::OperationReturn missing = PerformOffered(mode, kWriteMode);
    EXPECT_EQ(Status(missing), "ATTR_VALUE_STATUS_ARGUMENT_MISSING");
    EXPECT_EQ(text(missing.GetAttributeString("ATTR_NAME_ARGUMENT_NAME")), "ATTR_NAME_CONFIGURATION_MODE");
    // A text that names no mode is refused, not taken as mode 0.
    for (const char* wrong : {"ATTR_VALUE_CONFIGURATION_MODE_8", "5"}) {
        // Mode 8 is one past the highest, and a bare "5" is refused although mode 5 exists,
        // because the argument must be the full attribute value.
        EXPECT_EQ(Status(PerformOffered(mode, kWriteMode, {{"ATTR_NAME_CONFIGURATION_MODE", wrong}})),
                  "ATTR_VALUE_STATUS_ARGUMENT_INVALID")
            << wrong;
    }
    EXPECT_EQ(Status(PerformOffered(zoning, kWriteZoning, {{"ATTR_NAME_ENABLE_SEP_ZONING", "ON"}})),
              "ATTR_VALUE_STATUS_ARGUMENT_INVALID");
    // Checks setting commands alone, so a query sent while the operation was being offered would
    // not fail the test.
    EXPECT_TRUE(SettingsSince(from).empty());
    EXPECT_EQ(MachineWithoutLog(), before);

    // A driver failure (the emulated one answers 0x80000009): its code alone,
    // as a signed number, and the processor's attributes as they were.
    Edit([](json& machine) { machine["faults"] = json::array({json{{"error", 31}, {"times", 2}}}); });
    // The fault was set for two commands: this write takes one and the mode read further down
    // takes the other. As a signed 32-bit number 0x80000009 is 2147483657 - 4294967296 =
    // -2147483639.
    Core::OperationReturn failed = PerformOffered(zoning, kWriteZoning, {{"ATTR_NAME_ENABLE_SEP_ZONING",
                                                                          "ATTR_VALUE_ENABLE_SEP_ZONING_TRUE"}});
    EXPECT_NE(Status(failed), "ATTR_VALUE_STATUS_SUCCESS");
    EXPECT_EQ(text(failed.GetAttributeString("ATTR_NAME_LOW_LEVEL_STATUS")), "-2147483639");
    // The command failed in the driver and brought back no SCSI answer, so none of the SCSI fields
    // may appear in the result.
    for (const char* scsi : {"ATTR_NAME_SCSI_COMMAND_STATUS", "ATTR_NAME_SCSI_STATUS", "ATTR_NAME_SCSI_SENSE_KEY",
                             "ATTR_NAME_SCSI_ASC", "ATTR_NAME_SCSI_ASCQ"}) {
        EXPECT_FALSE(failed.HasAttribute(scsi)) << scsi;
    }
    EXPECT_FALSE(zoning->HasAttribute("ATTR_NAME_ENABLE_SEP_ZONING"));
    Core::OperationReturn unread = PerformOffered(mode, kReadMode);
    EXPECT_EQ(text(unread.GetAttributeString("ATTR_NAME_LOW_LEVEL_STATUS")), "-2147483639");
    EXPECT_FALSE(mode->HasAttribute("ATTR_NAME_NVRAM_CONFIGURATION_MODE"));
    // The faults entry was added by the test itself, so it is removed from both sides before they
    // are compared. Erasing a key that is not there does nothing.
    json after = MachineWithoutLog();
    after.erase("faults");
    json expected = before;
    expected.erase("faults");
    EXPECT_EQ(after, expected);
}

// The emulated processor refuses a stored mode above 7 and keeps the one it had.
TEST(EmulatedSepMode, AModeAboveSevenIsRefused)
{
    // Calls the emulator's functions directly on a JSON processor, with no machine file. The write
    // operation already refuses mode 8 as an argument, so this path cannot be reached through it.
    json processor{{"product", Ids::SepConfigurationModeProducts[1]}, {"configurationMode", 4}};
    const std::uint8_t eight[10] = {0x27, 0, 8, 0, 0, 0, 0x10, 0, 0, 0};
    const Emulator::ProcessorWrite refused = Emulator::writeProcessorMode(processor, eight, sizeof eight);
    // Status 2 is CHECK CONDITION in SCSI.
    EXPECT_EQ(refused.answer.status, 2);
    EXPECT_FALSE(refused.changed);
    EXPECT_EQ(processor["configurationMode"], 4);
    json other{{"product", "ZX SEP OTHER    "}};
    // A processor of another product has no mode to answer with, so even the read is refused.
    const std::uint8_t read[10] = {0x26, 0, 0, 0, 0, 0, 0x11, 0, 4, 0};
    EXPECT_EQ(Emulator::answerProcessorMode(other, read, sizeof read).status, 2);
}

// ---- Storage-enclosure serial number --------------------------------------------------

// Record bytes 0 and 1 and 26 to 31 the write must keep.
const char* const kRecordHead = "A55A";
// Nonzero bytes at both ends of the record, so that a write which cleared or shifted them would
// show.
const char* const kRecordTail = "010203040506";

// Counts bytes, not digits: each zero byte is two characters of the record text.
std::string Zeros(std::size_t bytes)
{
    return std::string(2 * bytes, '0');
}

// Gives upper-case hex, as the record is compared as text. The loop variable is unsigned so that a
// byte of 0x80 or more cannot make a negative index into the digits.
std::string Hex(const std::string& text)
{
    static const char* const digits = "0123456789ABCDEF";
    std::string hex;
    for (unsigned char c : text) {
        hex += digits[c >> 4];
        hex += digits[c & 15];
    }
    return hex;
}

// Describes one enclosure with a 32-byte chassis record: 2 head bytes, 24 zero bytes for the
// number and 6 tail bytes. The extra keys are merged last, so they add to the defaults or replace
// them.
json Cage(const char* product, const char* serial, const json& extra = json::object())
{
    json cage{{"product", product}, {"serialNumber", serial}, {"chassisRecord", kRecordHead + Zeros(24) + kRecordTail}};
    cage.update(extra);
    return cage;
}

// Puts the enclosures inside a storage box behind the server's controller, because the serial
// number is written through the box's own controller.
class EnclosureSerialTest : public EnclosureWritesTest {
protected:
    // A one-controller box whose controller holds these enclosures (and no drives).
    void BoxWith(const json& enclosures, bool logged = true)
    {
        Machine(
            [&](json& controller) {
                controller["storageSystem"] = json{
                    {"productId", Ids::ProductChalvornS1},
                    {"chassisSerialNumber", "ZRNBOX0001"},
                    {"controllers", json::array({json{{"serialNumber", "ZRNBOXCA"}, {"physicalDrives", json::array()}, {"enclosures", enclosures}}})}};
            },
            logged);
        // The box's controller type is enabled in the discovery mask before the Refresh below, so
        // that the tree the tests search is discovered with the mask in place.
        OperationsTest::Perform<Operations::WriteAllowedControllerDiscovery>(
            OperationsTest::NewRoot(), {{"ATTR_NAME_MASK_TYPE", "ATTR_VALUE_MASK_TYPE_ENABLED"},
                                        {"ATTR_NAME_STORAGE_SYSTEM_NAME", "ATTR_VALUE_STORAGE_SYSTEM_NAME_CHALVORN_SAS_SFF"},
                                        {"ATTR_NAME_CONTROLLER_NAME", "ATTR_VALUE_CONTROLLER_NAME_CHALVORN_SAS"}});
        TestSupport::closeDriver();
        Refresh();
    }

    // Compares the published serial exactly, trailing spaces included. An empty argument finds an
    // enclosure that publishes no serial, which one row of the arrangement table relies on.
    DevicePtr EnclosureOf(const char* serial)
    {
        for (const DevicePtr& enclosure : All(kEnclosure)) {
            if (Attr(enclosure, "ATTR_NAME_SERIAL_NUMBER") == serial) {
                return enclosure;
            }
        }
        ADD_FAILURE() << "no enclosure " << serial;
        return DevicePtr();
    }

    // Reads the enclosure under the storage box's controller, which is nested inside the server's
    // controller. The index follows the order given to BoxWith().
    json EnclosureState(int n) const
    {
        return ReadMachine()["controllers"][0]["storageSystem"]["controllers"][0]["enclosures"][n];
    }

    // The carried opcodes of the record and readiness commands the box took
    // since then (the auto-revision exchanges left out).
    std::vector<int> RecordCommandsSince(std::size_t from) const
    {
        std::vector<int> carried;
        for (const Request& request : RequestsSince(from)) {
            // Commands for the box are wrapped in opcode 0xC5, with the carried opcode in byte 3.
            // Byte 6 equal to 0x93 picks out the record reads and writes, and the second test lets
            // in TEST UNIT READY, whose carried opcode is 0x00.
            if (request.lun == "0100000100000000" && request.cdb[0] == 0xC5 &&
                (request.cdb[6] == 0x93 || request.cdb[3] == 0x00)) {
                EXPECT_EQ(request.cdb[1], 0x10) << "the first enclosure's target";
                carried.push_back(request.cdb[3]);
            }
        }
        return carried;
    }
};

// The cases cover the three accepted lengths, 10, 11 and 12. Letters are stored in upper case and
// an 11-character number is filled up to 12 with one space, while a 10-character number stays at
// 10.
TEST_F(EnclosureSerialTest, TheNewNumberGoesIntoTheRecordAndTheNextDiscoveryShowsIt)
{
    struct Case {
        const char* asked;
        const char* stored;
    } const cases[] = {{"abc123def4", "ABC123DEF4"}, {"abc123def45", "ABC123DEF45 "}, {"Abc123def456", "ABC123DEF456"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.asked);
        // With readyAfter at 2 the enclosure is busy for two readiness checks after the write and
        // answers the third, which accounts for the three 0x00 entries expected below.
        BoxWith(json::array({Cage(Ids::SerialCageGroupA[0], "OLDSERIAL1", {{"autoRevision", 2}, {"readyAfter", 2}})}));
        const DevicePtr enclosure = EnclosureOf("OLDSERIAL1");
        const std::size_t from = LogSize();
        EXPECT_EQ(Status(PerformOffered(enclosure, kSetSerial, {{"ATTR_NAME_SERIAL_NUMBER", c.asked}})),
                  "ATTR_VALUE_STATUS_SUCCESS");
        // Read, write, TEST UNIT READY until the enclosure is back, read again.
        EXPECT_EQ(RecordCommandsSince(from), (std::vector<int>{0x08, 0x0A, 0x00, 0x00, 0x00, 0x08}));
        const std::string number(c.stored);
        // The number starts at record byte 2 and zeros fill the rest of its 24 bytes. For
        // "ABC123DEF4" that is 10 bytes of text and 14 of zeros, with head and tail unchanged.
        EXPECT_EQ(EnclosureState(0)["chassisRecord"],
                  kRecordHead + Hex(number) + Zeros(24 - number.size()) + kRecordTail);
        EXPECT_EQ(EnclosureState(0)["notReady"], 0);
        Refresh();
        // Exactly one enclosure shows that the new number replaced the old one and did not appear
        // as a second enclosure beside it.
        EXPECT_EQ(All(kEnclosure).size(), 1u);
        EXPECT_TRUE(EnclosureOf(c.stored));
    }
}

// Every refusal has to happen before the record is read, so the box sees neither a record command
// nor a readiness check.
TEST_F(EnclosureSerialTest, AMalformedNumberIsRefusedUnsent)
{
    BoxWith(json::array({Cage(Ids::SerialCageGroupA[0], "OLDSERIAL1", {{"autoRevision", 2}})}));
    const DevicePtr enclosure = EnclosureOf("OLDSERIAL1");
    const json before = MachineWithoutLog();
    const std::size_t from = LogSize();
    // The first two are one character too short (9) and one too long (13). The other three have
    // the valid length of 10 and fail on a single character. The last literal is split because
    // "\xE9f4" would be read as one long hex escape.
    for (const char* wrong : {"abc123def", "abc123def4567", "abc-123def", "abc 123def", "abc123d\xE9" "f4"}) {
        Core::OperationReturn refused = PerformOffered(enclosure, kSetSerial, {{"ATTR_NAME_SERIAL_NUMBER", wrong}});
        EXPECT_EQ(Status(refused), "ATTR_VALUE_STATUS_ARGUMENT_INVALID") << wrong;
        EXPECT_EQ(text(refused.GetAttributeString("ATTR_NAME_ARGUMENT_NAME")), "ATTR_NAME_SERIAL_NUMBER");
    }
    EXPECT_EQ(Status(PerformOffered(enclosure, kSetSerial)), "ATTR_VALUE_STATUS_ARGUMENT_MISSING");
    EXPECT_TRUE(RecordCommandsSince(from).empty());
    EXPECT_EQ(MachineWithoutLog(), before);
}

// The accepted rows are a single A cage, and a B cage together with a C cage in the enclosure that
// is asked. A second A cage, a B cage in another enclosure, or A beside B is refused. The present
// serial matters too: one of 8 characters, or none, cannot be changed.
TEST_F(EnclosureSerialTest, OnlyTheKnownCageArrangementsAtAutoRevisionTwoOfferIt)
{
    // Shared by the rows that test the arrangement or the serial, so that the auto-revision is not
    // what refuses them.
    const json revision2{{"autoRevision", 2}};
    struct Case {
        const char* name;
        json enclosures;
        const char* asked;  // the serial of the enclosure asked
        const char* reason;
    } const cases[] = {
        {"one A cage", json::array({Cage(Ids::SerialCageGroupA[0], "ENCLOSURE1", revision2)}), "ENCLOSURE1", ""},
        {"auto-revision 1", json::array({Cage(Ids::SerialCageGroupA[0], "ENCLOSURE1", {{"autoRevision", 1}})}),
         "ENCLOSURE1", kNoCage},
        {"a failed auto-revision read", json::array({Cage(Ids::SerialCageGroupA[0], "ENCLOSURE1")}), "ENCLOSURE1",
         kNoCage},
        {"two A cages",
         json::array({Cage(Ids::SerialCageGroupA[0], "ENCLOSURE1", revision2),
                      Cage(Ids::SerialCageGroupA[0], "ENCLOSURE2", revision2)}),
         "ENCLOSURE1", kNoCage},
        {"B and C in the asked enclosure",
         json::array({Cage(Ids::SerialCageGroupB[1], "ENCLOSURE1", revision2),
                      Cage(Ids::SerialCageGroupC[0], "ENCLOSURE1", revision2)}),
         "ENCLOSURE1", ""},
        {"B in another enclosure",
         json::array({Cage(Ids::SerialCageGroupC[1], "ENCLOSURE1", revision2),
                      Cage(Ids::SerialCageGroupB[0], "ENCLOSURE2", revision2)}),
         "ENCLOSURE1", kNoCage},
        {"A beside B",
         json::array({Cage(Ids::SerialCageGroupA[0], "ENCLOSURE1", revision2),
                      Cage(Ids::SerialCageGroupB[0], "ENCLOSURE2", revision2)}),
         "ENCLOSURE1", kNoCage},
        {"a present serial of 8", json::array({Cage(Ids::SerialCageGroupA[0], "SHORTSER", revision2)}), "SHORTSER",
         "ATTR_VALUE_UNAVAILABLE_REASON_SERIAL_NUMBER_NOT_CHANGEABLE"},
        // An empty serial is not published: the enclosure has none to replace.
        {"no present serial", json::array({Cage(Ids::SerialCageGroupA[0], "", revision2)}), "",
         "ATTR_VALUE_UNAVAILABLE_REASON_SERIAL_NUMBER_NOT_CHANGEABLE"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Logging is off because this test looks at refusal reasons and never at the commands
        // sent.
        BoxWith(c.enclosures, false);
        const DevicePtr enclosure = EnclosureOf(c.asked);
        EXPECT_EQ(Refusal(enclosure, kSetSerial), c.reason);
    }
}

// The write puts back the head and tail taken from the record it read, so without a good read it
// must not go out at all.
TEST_F(EnclosureSerialTest, AFailedRecordReadWritesNothing)
{
    BoxWith(json::array({Cage(Ids::SerialCageGroupA[0], "OLDSERIAL1", {{"autoRevision", 2}})}));
    const DevicePtr enclosure = EnclosureOf("OLDSERIAL1");
    // The operation is fetched and given its argument before the fault is set. The single fault is
    // then left for the perform itself and is not used up by a query made while the operation is
    // being offered.
    enclosure->OperationsBegin();
    Common::shared_ptr<Core::DeviceOperation> operation = enclosure->GetOperation(kSetSerial);
    ASSERT_TRUE(operation);
    operation->AddArgument(Core::DeviceOperation::ACTION_ABSOLUTE_SET, "ATTR_NAME_SERIAL_NUMBER",
                           Core::AttributeValue("NEWSERIAL1"));
    Edit([](json& machine) { machine["faults"] = json::array({json{{"error", 31}, {"times", 1}}}); });
    const json before = MachineWithoutLog();
    const std::size_t from = LogSize();
    Core::OperationReturn failed = enclosure->PerformOperation(operation);
    EXPECT_NE(Status(failed), "ATTR_VALUE_STATUS_SUCCESS");
    EXPECT_TRUE(failed.HasAttribute("ATTR_NAME_LOW_LEVEL_STATUS"));
    // The failed read may appear in the log, so the loop rules out the carried write opcode 0x0A
    // and nothing else.
    for (int carried : RecordCommandsSince(from)) {
        EXPECT_NE(carried, 0x0A);
    }
    json after = MachineWithoutLog();
    after.erase("faults");
    json expected = before;
    expected.erase("faults");
    EXPECT_EQ(after, expected);
}

// An enclosure of the server's own controller has no storage box to carry
// the record: not offered, and run all the same it sends nothing and says
// the number was not written.
TEST_F(EnclosureSerialTest, AnEnclosureOutsideAStorageBoxGetsNoNumber)
{
    // The enclosure hangs directly on the server's controller, with no storageSystem entry around
    // it.
    Machine([](json& controller) {
        controller["enclosures"] = json::array({Cage(Ids::SerialCageGroupA[0], "OLDSERIAL1", {{"autoRevision", 2}})});
    });
    Refresh();
    const DevicePtr enclosure = EnclosureOf("OLDSERIAL1");
    EXPECT_EQ(Refusal(enclosure, kSetSerial), "ATTR_VALUE_UNAVAILABLE_REASON_NOT_APPLICABLE");
    const std::size_t from = LogSize();
    // Runs the operation class directly, since performing it by name would depend on its being
    // offered.
    EXPECT_EQ(Status(OperationsTest::Perform<Operations::WriteSetStorageEnclosureSerialNumber>(
                  enclosure, {{"ATTR_NAME_SERIAL_NUMBER", "NEWSERIAL1"}})),
              "ATTR_VALUE_STATUS_FAILURE");
    // Looks at every address, unlike RecordCommandsSince(), because a wrapped command to any
    // target would be wrong here.
    for (const Request& request : RequestsSince(from)) {
        EXPECT_NE(request.cdb[0], 0xC5);
    }
}

} // namespace

}  // namespace EnclosureWritesMachineTestFile
} // namespace WriteTest
