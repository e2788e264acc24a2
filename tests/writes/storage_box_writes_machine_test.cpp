// Host access and redundancy settings of an external storage system cabled
// to the emulated controller: each write through the library's full set-up,
// then the command log, the machine file and a fresh discovery.

#include "tests/writes/write_machine_fixture.h"

#include <string>
#include <vector>

#include "command/hostaccess/host_access_commands.h"
#include "operations/write/controller/allowed_controller_discovery.h"
#include "operations/write/controller/host_access_writes.h"
#include "operations/write/controller/storage_system_settings.h"
#include "operations/write/maintain/preferred_path.h"
#include "tests/operations/operations_test_support.h"
#include "schema/catalogue/hardware_ids.h"

namespace StorageBoxWritesMachineTestFile {

namespace {

using namespace WriteTest;
using OperationsTest::Arguments;

// The three type names select devices in the discovered tree: Box() takes the first storage
// system, while Initiator() and the tests list the other two kinds with All().
const char* const kStorageSystem = "ATTR_VALUE_TYPE_STORAGE_SYSTEM";
const char* const kInitiator = "ATTR_VALUE_TYPE_INITIATOR";
const char* const kLogicalDrive = "ATTR_VALUE_TYPE_LOGICAL_DRIVE";
// BoxSince and BoxEntriesSince compare this as text with the eight bytes at offset 28 of a logged
// input. It must stay 16 digits long, in the digit form the log uses.
const char* const kBoxLun = "0100000100000000";  // the box's first controller

// One request to the box's first controller as the command log holds it.
struct BoxRequest {
    // Taken from bytes 40 to 55 of the logged input. Kinds, Of, KeyOf and Pages index it directly,
    // so it must hold all 16 bytes.
    std::vector<std::uint8_t> cdb;   // 16 bytes
    // Taken from byte 148 of the logged input onwards, and empty when the input ends there or
    // earlier. A test that indexes it relies on the request being one that sends data.
    std::vector<std::uint8_t> data;  // what the log kept of the data sent
};

// Decodes two digits at a time. An empty string gives an empty vector, and a lone last digit is
// left out by the i + 1 bound. Any pair other than "xx" must begin with a hex digit, because
// std::stoi throws when it finds nothing to convert.
std::vector<std::uint8_t> Bytes(const std::string& hex)
{
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        // The log masks each non-zero byte of the access key as "xx".
        const std::string pair = hex.substr(i, 2);
        // A masked byte becomes 0xFF, so a masked key still differs from eight zero bytes. The
        // comparisons made through KeyOf depend on this; the real key bytes can't be recovered
        // from the log.
        bytes.push_back(pair == "xx" ? 0xFF : static_cast<std::uint8_t>(std::stoi(pair, nullptr, 16)));
    }
    return bytes;
}

// Writes two uppercase digits for a character, so "HOSTA" becomes "484F535441". The loop variable
// is unsigned because a negative char shifted right would index in front of the digit table.
[[maybe_unused]] std::string Hex(const std::string& text)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string hex;
    for (unsigned char c : text) {
        hex += digits[c >> 4];
        hex += digits[c & 15];
    }
    return hex;
}

// Puts the byte at the lowest offset in the highest place: 00 1C read with width 2 gives 0x001C,
// or 28. The result holds up to four bytes, and at() throws rather than reading past what the log
// kept.
[[maybe_unused]] std::uint32_t BigEndian(const std::vector<std::uint8_t>& bytes, std::size_t at, std::size_t width)
{
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < width; ++i) {
        value = value << 8 | bytes.at(at + i);
    }
    return value;
}

// A test writes a machine with BoxMachine, calls Discover to build the device tree, notes LogSize,
// performs an operation and then reads the box's requests from that point of the log. BoxState
// reads the other side, what the emulated box stored, so a test can check the bytes sent and their
// effect separately.
class StorageBoxWritesTest : public WriteMachineTest {
protected:
    // The default machine's controller cabled to a configured box of two
    // controllers in asymmetric active-active mode, with host modes, three
    // known initiators (two online) and a command log.
    static json BoxState0()
    {
        // Four drives in bays 1 to 4, with serial numbers ZRNBOXPD01 to ZRNBOXPD04. The first
        // discovery test counts them, so a change here changes its expected numbers.
        json drives = json::array();
        for (int bay = 1; bay <= 4; ++bay) {
            drives.push_back(json{{"bay", bay}, {"serialNumber", "ZRNBOXPD0" + std::to_string(bay)}, {"blocks", 585937500}});
        }
        // One array over two of the four drives carries two RAID 1 logical drives. Two are needed
        // because the access-list and preferred-path tests act on drive 1 and check that drive 0
        // is treated separately.
        json arrays = json::array({json{{"physicalDrives", json::array({0, 1})},
                                        {"logicalDrives", json::array({json{{"raid", "1"}, {"blocksPerDrive", 20480000}},
                                                                       json{{"raid", "1"}, {"blocksPerDrive", 20480000}}})}}});
        // Tests change this state by position: initiators[2] is the one ending in A03 and
        // hostRecords[1] belongs to A02. New entries therefore go at the end of these lists. No
        // access key, server names or access list are set here; a test that needs them adds them
        // in its change function.
        return json{{"productId", Schema::HardwareIds::ProductChalvornS1},
                    {"chassisSerialNumber", "ZRNBOX0001"},
                    {"firmwareVersion", "0215"},
                    {"currentMode", 0x08},
                    {"accessId", "ZRNHOSTS"},
                    {"supportedModes", 0x0B},
                    {"hostModes", json::array({json{{"number", 0}, {"name", "Default"}},
                                               json{{"number", 3}, {"name", "Windows"}},
                                               json{{"number", 7}, {"name", "Linux"}}})},
                    {"initiators", json::array({json{{"identifier", "5000000000000A01"}, {"online", true}},
                                                json{{"identifier", "5000000000000A02"}, {"online", false}},
                                                json{{"identifier", "5000000000000A03"}, {"online", true}}})},
                    {"hostRecords", json::array({json{{"hostMode", 3}, {"initiator", "5000000000000A01"}},
                                                 json{{"hostMode", 0}, {"initiator", "5000000000000A02"}},
                                                 json{{"hostMode", 7}, {"initiator", "5000000000000A03"}}})},
                    {"controllers", json::array({json{{"serialNumber", "ZRNBOXCA"}, {"slot", 0}, {"status", 0x04},
                                                      {"sas", true}, {"physicalDrives", drives}, {"arrays", arrays}},
                                                 json{{"serialNumber", "ZRNBOXCB"}, {"slot", 1}, {"status", 0x00}}})}};
    }

    // Starts from a new BoxState0 on each call, so a test can call it again halfway through and
    // nothing from its earlier box carries over. The change function is optional and edits the box
    // before it is placed under the controller.
    void BoxMachine(const std::function<void(json& box)>& change = nullptr)
    {
        Machine([&](json& controller) {
            json box = BoxState0();
            if (change) {
                change(box);
            }
            controller["storageSystem"] = box;
        });
    }

    // A discovery that admits the box, then a whole refresh.
    void Discover()
    {
        // Devices take their attributes from discovery, so this has to follow BoxMachine, and also
        // any edit of the machine file that the device tree should reflect. Tests look up Box()
        // and Initiator() again afterwards instead of keeping earlier pointers.
        OperationsTest::Perform<Operations::WriteAllowedControllerDiscovery>(
            OperationsTest::NewRoot(),
            {{"ATTR_NAME_MASK_TYPE", "ATTR_VALUE_MASK_TYPE_ENABLED"},
             {"ATTR_NAME_STORAGE_SYSTEM_NAME", "ATTR_VALUE_STORAGE_SYSTEM_NAME_CHALVORN_SAS_SFF"},
             {"ATTR_NAME_CONTROLLER_NAME", "ATTR_VALUE_CONTROLLER_NAME_CHALVORN_SAS"}});
        TestSupport::closeDriver();
        Refresh();
    }

    DevicePtr Box() { return First(kStorageSystem); }

    // Matches the identifier attribute as text, so a SAS initiator is asked for by 16 uppercase
    // digits and one of a box without SAS by its plain name, such as "HOSTA". ADD_FAILURE does not
    // end the test: with no match the caller carries on with an empty pointer.
    DevicePtr Initiator(const std::string& id)
    {
        for (const DevicePtr& initiator : All(kInitiator)) {
            if (Attr(initiator, "ATTR_NAME_INITIATOR_ID") == id) {
                return initiator;
            }
        }
        ADD_FAILURE() << "no initiator " << id;
        return DevicePtr();
    }

    // Reads the machine file again on each call and returns a copy. A value stored before an
    // operation is thus a snapshot that can be compared with a later call to show that nothing was
    // written.
    json BoxState() const { return ReadMachine()["controllers"][0]["storageSystem"]; }

    // The requests to the box's first controller since that point of the log.
    std::vector<BoxRequest> BoxSince(std::size_t from) const
    {
        // The starting index comes from LogSize() taken just before the operation under test,
        // which keeps discovery's own requests out of the result. Requests stay in log order, and
        // the tests compare that order.
        std::vector<BoxRequest> requests;
        const json log = ReadMachine()["commandLog"];
        for (std::size_t i = from; i < log.size(); ++i) {
            const std::string input = log[i].value("input", "");
            // The log is text with two digits to a byte, hence the factor 2 on each offset. An
            // entry must reach byte 56, the end of the command block, before it can be cut up;
            // shorter ones and those for another address are passed over.
            if (input.size() < 2 * 56 || input.substr(2 * 28, 16) != kBoxLun) {
                continue;
            }
            // The command block is 32 digits from byte 40, and the data begins at byte 148, digit
            // 296. The size test is needed because substr throws when its start lies beyond the
            // end of the string.
            BoxRequest request{Bytes(input.substr(2 * 40, 32)), Bytes(input.size() > 2 * 148 ? input.substr(2 * 148) : "")};
            requests.push_back(request);
        }
        return requests;
    }

    // Each request as "86/19" (ACCESS CONTROL with its service action) or
    // "26/D7" (BMIC read or write with its command).
    std::vector<std::string> Kinds(const std::vector<BoxRequest>& requests) const
    {
        std::vector<std::string> kinds;
        // The longest text written is five characters, such as "86/19", and its terminator, so
        // eight bytes are enough.
        char buffer[8];
        for (const BoxRequest& r : requests) {
            if (r.cdb[0] == 0x86 || r.cdb[0] == 0x87) {
                // The service action is the low five bits of byte 1; the mask drops the upper
                // three, which are not part of it. For the BMIC opcodes below, the command is in
                // byte 6 instead.
                std::snprintf(buffer, sizeof buffer, "%02X/%02X", r.cdb[0], r.cdb[1] & 0x1F);
            } else if (r.cdb[0] == 0x26 || r.cdb[0] == 0x27) {
                std::snprintf(buffer, sizeof buffer, "%02X/%02X", r.cdb[0], r.cdb[6]);
            } else {
                std::snprintf(buffer, sizeof buffer, "%02X", r.cdb[0]);
            }
            kinds.push_back(buffer);
        }
        return kinds;
    }

    // Selects requests by opcode and the same second number that Kinds prints. Of(requests, 0x27,
    // 0xD6) gives those shown as "27/D6", and Of(requests, 0x87, 0x00) those shown as "87/00". The
    // order of the log is kept, and no match gives an empty vector.
    std::vector<BoxRequest> Of(const std::vector<BoxRequest>& requests, std::uint8_t opcode, int action) const
    {
        std::vector<BoxRequest> found;
        for (const BoxRequest& r : requests) {
            const int second = (opcode == 0x26 || opcode == 0x27) ? r.cdb[6] : (r.cdb[1] & 0x1F);
            if (r.cdb[0] == opcode && second == action) {
                found.push_back(r);
            }
        }
        return found;
    }

    // The log entries of the requests to the box's first controller since then.
    std::vector<json> BoxEntriesSince(std::size_t from) const
    {
        // Returns whole log entries, because a BoxRequest does not carry fields such as
        // inputLength. The filter has to stay the same as the one in BoxSince, or the two would
        // describe different sets of requests.
        std::vector<json> entries;
        const json log = ReadMachine()["commandLog"];
        for (std::size_t i = from; i < log.size(); ++i) {
            const std::string input = log[i].value("input", "");
            if (input.size() >= 2 * 56 && input.substr(2 * 28, 16) == kBoxLun) {
                entries.push_back(log[i]);
            }
        }
        return entries;
    }

    // Hands a newly made operation straight to the device without first asking the device for it
    // by name. It takes over the bare pointer, so callers pass a new object and must not delete
    // it. Each argument is an action number with a name and a value.
    Core::OperationReturn Run(const DevicePtr& device, Core::DeviceOperation* operation,
                              const std::vector<std::pair<int, std::pair<std::string, std::string>>>& arguments = {})
    {
        Common::shared_ptr<Core::DeviceOperation> owned(operation);
        for (const auto& argument : arguments) {
            owned->AddArgument(static_cast<Core::DeviceOperation::EnAction>(argument.first),
                               argument.second.first.c_str(), Core::AttributeValue(argument.second.second.c_str()));
        }
        return device->PerformOperation(owned);
    }
};

// The expected counts follow from BoxState0: two logical drives, four physical drives and three
// initiators. Refusal gives an empty text for an operation that is offered, and otherwise the
// reason it is not.
TEST_F(StorageBoxWritesTest, TheBoxIsDiscoveredConfiguredWithItsInitiatorsAndOffersItsWrites)
{
    BoxMachine();
    Discover();
    const DevicePtr box = Box();
    ASSERT_TRUE(box);
    EXPECT_EQ(Attr(box, "ATTR_NAME_LOGICAL_DRIVE_COUNT"), "2");
    EXPECT_EQ(All(kLogicalDrive, box).size(), 2u);
    EXPECT_EQ(All("ATTR_VALUE_TYPE_PHYSICAL_DRIVE", box).size(), 4u);
    EXPECT_EQ(All(kInitiator, box).size(), 3u);
    // BoxState0 sets no accessListEnabled, so the box starts with enforcement off. That is also
    // why the access-list operation is refused further down while the operation that switches the
    // state is offered.
    EXPECT_EQ(Attr(box, "ATTR_NAME_SSP_STATE"), "ATTR_VALUE_SSP_STATE_DISABLED");
    for (const char* name : {"OPERATION_WRITE_MANAGE_BOX_NAME", "OPERATION_WRITE_CREATE_INITIATOR",
                             "OPERATION_WRITE_MANAGE_SSP_STATE", "OPERATION_WRITE_SET_ASYMMETRICAL_ACTIVE_ACTIVE_SUBMODE"}) {
        EXPECT_EQ(Refusal(box, name), "") << name;
    }
    EXPECT_EQ(Refusal(box, "OPERATION_WRITE_MANAGE_SSP_ACL"), "ATTR_VALUE_UNAVAILABLE_REASON_SSP_NOT_ENABLED");
    EXPECT_EQ(Refusal(All(kLogicalDrive, box)[0], "OPERATION_WRITE_SET_PREFERRED_PATH"), "");
}

} // namespace

namespace {

using Action = std::vector<std::pair<int, std::pair<std::string, std::string>>>;

// Builds the one-argument list that Run takes, for operations that set a value outright instead of
// adding or removing one.
Action Set(const std::string& name, const std::string& value)
{
    return {{Core::DeviceOperation::ACTION_ABSOLUTE_SET, {name, value}}};
}

// Tells whether a result carries attributes whose names start with one of the two prefixes. The
// test of refused keys uses it to check that the failure is reported without command details. The
// const_cast only gives access to the iterators; the loop changes nothing.
bool HasCommandStatus(const Core::OperationReturn& result)
{
    for (Core::AttributeSource::iterator it = const_cast<Core::OperationReturn&>(result).AttributesBegin(); it != const_cast<Core::OperationReturn&>(result).AttributesEnd(); ++it) {
        const std::string name = text(it->first);
        // With a start position of 0, rfind can match at the beginning of the name and nowhere
        // else, which makes it a prefix test.
        if (name.rfind("ATTR_NAME_SCSI", 0) == 0 || name.rfind("ATTR_NAME_LOW_LEVEL", 0) == 0) {
            return true;
        }
    }
    return false;
}

// The key a host-access request carried: in the command block of a report,
// in the parameter list of a write.
std::vector<std::uint8_t> KeyOf(const BoxRequest& r)
{
    // A report has its key in bytes 2 to 9 of the command block, and a write in bytes 4 to 11 of
    // its data. Pass only 0x86 and 0x87 requests: other opcodes would fall into the second case,
    // and a write needs at least 12 logged data bytes.
    if (r.cdb[0] == 0x86) {
        return std::vector<std::uint8_t>(r.cdb.begin() + 2, r.cdb.begin() + 10);
    }
    return std::vector<std::uint8_t>(r.data.begin() + 4, r.data.begin() + 12);
}

// Builds the box's name table from pairs of name and identifier. Identifiers are filled with zeros
// to 32 digits, so 16 digits become eight bytes followed by eight zero bytes. Padded does the same
// for expected values.
json ServerNames(const std::vector<std::pair<std::string, std::string>>& names)
{
    json out = json::array();
    for (const auto& [name, id] : names) {
        std::string padded = id;
        padded.resize(32, '0');
        out.push_back(json{{"name", name}, {"identifier", padded}});
    }
    return out;
}

} // namespace

// Follows one host mode change through both keys, then repeats it against a box that accepts
// neither. Both changes go through Run on the initiator itself.
TEST_F(StorageBoxWritesTest, HostAccessCommandsGoOnceMoreWithTheEmptyKeyAndFailSilentlyWhenBothAreRefused)
{
    const std::vector<std::uint8_t> empty(8, 0);
    BoxMachine([](json& box) {
        box["accessKey"] = "";
        box["serverNames"] = ServerNames({{"HOSTA", "5000000000000A01"}});
    });
    Discover();
    // Taken after Discover, so the sequence checked below holds the requests of the host mode
    // change alone.
    std::size_t from = LogSize();
    Core::OperationReturn result =
        Run(Initiator("5000000000000A01"), new Operations::WriteManageHostMode(), Set("ATTR_NAME_HOST_MODE", "Linux"));
    EXPECT_EQ(Status(result), "ATTR_VALUE_STATUS_SUCCESS");
    std::vector<BoxRequest> sent = BoxSince(from);
    // Without the repeats this is the usual sequence of a host mode change: two reports, the BMIC
    // read of the name table, the host-access write and the BMIC write of that table. The three
    // host-access requests appear twice, the two BMIC requests once.
    EXPECT_EQ(Kinds(sent), (std::vector<std::string>{"86/19", "86/19", "86/18", "86/18", "26/D7", "87/19", "87/19", "27/D6"}));
    // Positions 0, 2 and 5 are the first sends of 86/19, 86/18 and 87/19, and the position after
    // each is its repeat. If the sequence above changes, these indices must change with it.
    for (std::size_t i : {0u, 2u, 5u}) {
        EXPECT_NE(KeyOf(sent[i]), empty) << i;
        EXPECT_EQ(KeyOf(sent[i + 1]), empty) << i;
    }
    // The key to keep is the access key on both sends.
    EXPECT_EQ(std::vector<std::uint8_t>(sent[6].data.begin() + 12, sent[6].data.begin() + 20),
              std::vector<std::uint8_t>(sent[5].data.begin() + 12, sent[5].data.begin() + 20));

    // A box that takes neither key.
    json machine = ReadMachine();
    // Only the machine file changes here and there is no new discovery, so the change of key is
    // met by the operation itself, on the devices already found.
    machine["controllers"][0]["storageSystem"]["accessKey"] = "NOTOURS";
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file. The operation that follows therefore meets the complete new state.
    std::ofstream(machine_.file()) << machine.dump();
    from = LogSize();
    result = Run(Initiator("5000000000000A01"), new Operations::WriteManageHostMode(), Set("ATTR_NAME_HOST_MODE", "Windows"));
    EXPECT_EQ(Status(result), "ATTR_VALUE_STATUS_FAILURE");
    EXPECT_FALSE(HasCommandStatus(result));
    // The first report is refused with both keys and the operation ends there. Neither the other
    // report nor a write follows, so the box keeps its host mode.
    EXPECT_EQ(Kinds(BoxSince(from)), (std::vector<std::string>{"86/19", "86/19"}));
}

// Uses the four combinations that matter: A01 is online with a name and a record, A02 is the same
// but offline, A03 has a record but no name, and A04 has a name but no record. The box accepts the
// access key, so host-access requests go once.
TEST_F(StorageBoxWritesTest, HostModeIsSetInTheInitiatorsRecordAroundAnUnchangedServerNameTable)
{
    BoxMachine([](json& box) {
        box["accessKey"] = text(HostAccessKey());
        box["serverNames"] = ServerNames({{"HOSTA", "5000000000000A01"}, {"HOSTB", "5000000000000A02"},
                                          {"HOSTD", "5000000000000A04"}});
        box["initiators"].push_back(json{{"identifier", "5000000000000A04"}, {"online", true}});
    });
    Discover();
    // Kept for comparison, because the host mode change also sends the name table back and must
    // leave its contents as they were.
    const json names = BoxState()["serverNames"];

    // The capability: the modes in number order, the lowest-numbered the default.
    Common::shared_ptr<Core::Capability> capability =
        Operations::WriteManageHostMode().GetCapability(Initiator("5000000000000A01"));
    // The modes are two levels down, as children of the capability's children. Both lists are
    // filled in the order met, so the comparison checks the order of the modes as well as their
    // names.
    std::vector<std::string> offered, defaults;
    for (Core::CapabilityList::iterator c = capability->ChildrenBegin(); c != capability->ChildrenEnd(); ++c) {
        for (Core::CapabilityList::iterator m = (*c)->ChildrenBegin(); m != (*c)->ChildrenEnd(); ++m) {
            offered.push_back(text((*m)->GetAttributeString("ATTR_NAME_HOST_MODE")));
            if ((*m)->HasAttribute("ATTR_NAME_DEFAULT_VALUE")) {
                defaults.push_back(offered.back());
            }
        }
    }
    EXPECT_EQ(offered, (std::vector<std::string>{"Default", "Windows", "Linux"}));
    EXPECT_EQ(defaults, (std::vector<std::string>{"Default"}));

    // A02's record already holds mode 0, named Default, so this call leaves the mode number as it
    // was. What it shows is the sequence of requests and the offline flag.
    std::size_t from = LogSize();
    EXPECT_EQ(Status(PerformOffered(Initiator("5000000000000A02"), "OPERATION_WRITE_MANAGE_HOST_MODE",
                                    {{"ATTR_NAME_HOST_MODE", "Default"}})),
              "ATTR_VALUE_STATUS_SUCCESS");
    std::vector<BoxRequest> sent = BoxSince(from);
    EXPECT_EQ(Kinds(sent), (std::vector<std::string>{"86/19", "86/18", "26/D7", "87/19", "27/D6"}));
    EXPECT_EQ(BoxState()["serverNames"], names);
    ASSERT_EQ(sent.size(), 5u);
    // The first byte is the number of names in the table: HOSTA, HOSTB and HOSTD make 3.
    EXPECT_EQ(sent[4].data[0], 3);  // the table read, sent back
    // The offline initiator's record goes back with bit 7 of byte 1 set.
    const BoxRequest& maintain = sent[3];
    // The records follow a 28-byte header and take 40 bytes each. Byte 1 of the second record is
    // therefore at 28 + 40 + 1 = 69, and that of the first, checked next, at 29.
    EXPECT_EQ(maintain.data[28 + 40 * 1 + 1], 0x80);
    EXPECT_EQ(maintain.data[28 + 40 * 0 + 1], 0x00);
    EXPECT_EQ(BoxState()["hostRecords"][1]["offlineDefault"], true);

    from = LogSize();
    EXPECT_EQ(Status(PerformOffered(Initiator("5000000000000A01"), "OPERATION_WRITE_MANAGE_HOST_MODE",
                                    {{"ATTR_NAME_HOST_MODE", "Default"}})),
              "ATTR_VALUE_STATUS_SUCCESS");
    sent = BoxSince(from);
    ASSERT_EQ(sent.size(), 5u);
    EXPECT_EQ(sent[3].data[28 + 1], 0x00);  // online: no offline default
    EXPECT_EQ(BoxState()["hostRecords"][0]["hostMode"], 0);

    // No connection name: not offered. No host record: nothing written.
    EXPECT_EQ(Refusal(Initiator("5000000000000A03"), "OPERATION_WRITE_MANAGE_HOST_MODE"),
              "ATTR_VALUE_UNAVAILABLE_REASON_REQUIRES_CONNECTION_NAME");
    // A04 was added to the initiators but not to hostRecords. The operation is offered because the
    // name exists; the lack of a record shows after the two reports, before any write, so the
    // whole box state must stay equal.
    const json before = BoxState();
    from = LogSize();
    EXPECT_EQ(Status(PerformOffered(Initiator("5000000000000A04"), "OPERATION_WRITE_MANAGE_HOST_MODE",
                                    {{"ATTR_NAME_HOST_MODE", "Linux"}})),
              "ATTR_VALUE_STATUS_FAILURE");
    EXPECT_EQ(Kinds(BoxSince(from)), (std::vector<std::string>{"86/19", "86/18"}));
    EXPECT_EQ(BoxState(), before);

    from = LogSize();
    EXPECT_EQ(Status(PerformOffered(Initiator("5000000000000A01"), "OPERATION_WRITE_MANAGE_HOST_MODE",
                                    {{"ATTR_NAME_HOST_MODE", "Linux"}})),
              "ATTR_VALUE_STATUS_SUCCESS");
    // Discovering again reads the modes back from the box, which shows that the change was stored
    // there and not merely kept in the device tree. A02 must not have followed A01's change.
    Discover();
    EXPECT_EQ(Attr(Initiator("5000000000000A01"), "ATTR_NAME_HOST_MODE"), "Linux");
    EXPECT_EQ(Attr(Initiator("5000000000000A02"), "ATTR_NAME_HOST_MODE"), "Default");
}

namespace {

// An access-list page of the box state: SAS transport identifier.
json SasPage(const std::string& id, bool all, const std::vector<int>& drives)
{
    // Zeros fill the identifier to 32 digits, the 16-byte form in which the box state holds it.
    std::string identifier = id;
    identifier.resize(32, '0');
    return json{{"type", 1}, {"protocol", 6}, {"identifier", identifier}, {"allLogicalDrives", all}, {"logicalDrives", drives}};
}

// The pages of an access-list write: (byte 0, page length, identifier bytes 12-19 in hex, drives).
struct SentPage {
    // Byte 0 of the page as sent: 1 when the entry reaches all logical drives, 0 when it is
    // limited to the drives listed.
    int all;
    // Counts the bytes after the page's first four. A page without drives has 28, and each drive
    // adds 20, so one drive gives 48.
    std::uint32_t length;
    std::string id;
    std::vector<int> drives;
    bool operator==(const SentPage& o) const
    {
        return all == o.all && length == o.length && id == o.id && drives == o.drives;
    }
};

// Lets a failed comparison of pages print its fields readably. It has to be in the same namespace
// as SentPage for the test library to find it through argument lookup.
std::ostream& operator<<(std::ostream& out, const SentPage& p)
{
    out << "{" << p.all << "," << p.length << "," << p.id << ",[";
    for (int d : p.drives) out << d << " ";
    return out << "]}";
}

// Splits the data of an access-list write into pages so a test can compare the entire list at
// once. Pages and their drives stay in the order sent, and the comparisons rely on that order.
std::vector<SentPage> Pages(const BoxRequest& r)
{
    std::vector<SentPage> pages;
    // The list's length comes from the command block, not from the size of the data, since the
    // buffer sent can be larger than the list in it. Unused room at the end must not be read as
    // more pages.
    const std::uint32_t end = BigEndian(r.cdb, 10, 4);
    std::uint32_t at = 28;
    // A page needs its 32 fixed bytes both within the stated list and within what the log kept.
    // The second condition stops the loop when the logged data is shorter than the list.
    while (at + 32 <= end && at + 32 <= r.data.size()) {
        SentPage page;
        page.all = r.data[at];
        page.length = BigEndian(r.data, at + 2, 2);
        static const char digits[] = "0123456789ABCDEF";
        for (int i = 12; i < 20; ++i) {
            page.id += digits[r.data[at + i] >> 4];
            page.id += digits[r.data[at + i] & 15];
        }
        // Drive entries of 20 bytes start at byte 32 of the page, which ends at 4 + length. With
        // length 48 the end is 52 and exactly one entry fits, 32 + 20; with length 28 the end is
        // 32 and none does.
        for (std::uint32_t d = at + 32; d + 20 <= at + 4 + page.length; d += 20) {
            page.drives.push_back(r.data[d + 5]);
        }
        pages.push_back(page);
        // Moves on by the page's full size, its length plus the four bytes the length leaves out:
        // 32 for a page without drives and 52 for a page with one.
        at += 4 + page.length;
    }
    return pages;
}

} // namespace

// The steps build on each other, since each call changes the box's list for the next. A01 starts
// with drive 0 and A02 with all drives; moving or removing a step changes what the later ones
// should send.
TEST_F(StorageBoxWritesTest, AccessListChangesSendOnlyTheEntriesTheyChanged)
{
    BoxMachine([](json& box) {
        box["accessKey"] = text(HostAccessKey());
        box["accessListEnabled"] = true;
        box["accessList"] = json::array({SasPage("5000000000000A01", false, {0}), SasPage("5000000000000A02", true, {})});
    });
    Discover();
    const DevicePtr box = Box();
    ASSERT_EQ(Attr(box, "ATTR_NAME_SSP_STATE"), "ATTR_VALUE_SSP_STATE_ENABLED");
    // An access change adds or removes an initiator relative to the present list, unlike the
    // operations in this suite that set a value outright.
    const int grant = Core::DeviceOperation::ACTION_RELATIVE_ADD;
    const int revoke = Core::DeviceOperation::ACTION_RELATIVE_REMOVE;
    const std::string a1 = Id(Initiator("5000000000000A01"));
    const std::string a2 = Id(Initiator("5000000000000A02"));
    const std::string a3 = Id(Initiator("5000000000000A03"));
    const DevicePtr first = All(kLogicalDrive, box)[0];
    const DevicePtr second = All(kLogicalDrive, box)[1];
    // Asks the device for the operation, which must be offered at that moment, performs it and
    // returns its status with the 87/00 writes it caused. The log position is taken per call, so
    // writes of earlier steps don't count again.
    const auto acl = [&](const DevicePtr& device, const Action& arguments) {
        Common::shared_ptr<Core::DeviceOperation> operation = device->GetOperation("OPERATION_WRITE_MANAGE_SSP_ACL");
        EXPECT_TRUE(operation) << Refusal(device, "OPERATION_WRITE_MANAGE_SSP_ACL");
        for (const auto& argument : arguments) {
            operation->AddArgument(static_cast<Core::DeviceOperation::EnAction>(argument.first),
                                   argument.second.first.c_str(), Core::AttributeValue(argument.second.second.c_str()));
        }
        const std::size_t from = LogSize();
        // The operation finishes in its own statement before the log is read. Putting both into
        // the returned pair's arguments would leave their order open, and the log could be read
        // too early.
        const std::string status = Status(device->PerformOperation(operation));
        return std::make_pair(status, Of(BoxSince(from), 0x87, 0x00));
    };
    box->OperationsBegin();
    first->OperationsBegin();

    // A new initiator granted on the storage system: that entry alone, every drive.
    auto [status, writes] = acl(box, {{grant, {"ATTR_NAME_UNIQUE_ID", a3}}});
    EXPECT_EQ(status, "ATTR_VALUE_STATUS_SUCCESS");
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(Pages(writes[0]), (std::vector<SentPage>{{1, 28, "5000000000000A03", {}}}));

    // Revoked there: sent with no drive.
    std::tie(status, writes) = acl(box, {{revoke, {"ATTR_NAME_UNIQUE_ID", a1}}});
    EXPECT_EQ(status, "ATTR_VALUE_STATUS_SUCCESS");
    ASSERT_EQ(writes.size(), 1u);
    // Byte 0 is 0 and the length is 28, so the page names the initiator and gives it no drive. A02
    // and A03 are absent although they are still in the box's list.
    EXPECT_EQ(Pages(writes[0]), (std::vector<SentPage>{{0, 28, "5000000000000A01", {}}}));

    // A drive the initiator already has: nothing to send.
    std::tie(status, writes) = acl(second, {{grant, {"ATTR_NAME_UNIQUE_ID", a1}}});
    EXPECT_EQ(status, "ATTR_VALUE_STATUS_SUCCESS");
    // The earlier revoke took away A01's drives, so this first grant of drive 1 has something to
    // write. It sets up the second, identical grant, which finds the drive present and succeeds
    // without sending anything.
    ASSERT_EQ(writes.size(), 1u);
    std::tie(status, writes) = acl(second, {{grant, {"ATTR_NAME_UNIQUE_ID", a1}}});
    EXPECT_EQ(status, "ATTR_VALUE_STATUS_SUCCESS");
    EXPECT_TRUE(writes.empty());

    // Revoke then grant of one drive in one call: the entry holding it.
    std::tie(status, writes) = acl(second, {{revoke, {"ATTR_NAME_UNIQUE_ID", a1}}, {grant, {"ATTR_NAME_UNIQUE_ID", a1}}});
    EXPECT_EQ(status, "ATTR_VALUE_STATUS_SUCCESS");
    ASSERT_EQ(writes.size(), 1u);
    // The two changes cancel out, yet the entry is still sent. Its length is 28 + 20 = 48 for the
    // one drive, and the drive's number is 1 because the call was made on the second logical
    // drive.
    EXPECT_EQ(Pages(writes[0]), (std::vector<SentPage>{{0, 48, "5000000000000A01", {1}}}));

    // One drive from an entry that reaches every drive: refused, nothing sent.
    const json before = BoxState();
    // A02's entry covers all drives and names none, so there is no single drive in it to take out.
    // The change fails before a write, and the list must equal the snapshot.
    std::tie(status, writes) = acl(first, {{revoke, {"ATTR_NAME_UNIQUE_ID", a2}}});
    EXPECT_EQ(status, "ATTR_VALUE_STATUS_FAILURE");
    EXPECT_TRUE(writes.empty());
    EXPECT_EQ(BoxState()["accessList"], before["accessList"]);

    Discover();
    std::vector<std::string> pairs;
    // The access list is read through the storage system class, which the general device pointer
    // does not expose. The cast gives null for a device of another class, hence the assertion
    // before its use.
    Schema::StorageSystem* system = dynamic_cast<Schema::StorageSystem*>(Box().get());
    ASSERT_NE(system, nullptr);
    for (const Schema::StorageSystem::AccessEntry& entry : system->GetInitiatorList()) {
        pairs.push_back(std::to_string(entry.first) + " " + text(entry.second));
    }
    // After a new discovery an entry for all drives shows as 65535, while an entry for one drive
    // carries that drive's number. A01 has drive 1 from the last grant, and A02 and A03 have all
    // drives.
    EXPECT_EQ(pairs, (std::vector<std::string>{"1 5000000000000A01", "65535 5000000000000A02", "65535 5000000000000A03"}));
}

// With the initiator at index 2 switched off, and A02 offline from the start, A01 is the one
// initiator online and must be the one written.
TEST_F(StorageBoxWritesTest, EnforcementOnWritesTheListWithTheFirstOnlineInitiatorGrantedNothing)
{
    BoxMachine([](json& box) {
        box["accessKey"] = text(HostAccessKey());
        box["initiators"][2]["online"] = false;
    });
    Discover();
    const DevicePtr box = Box();
    std::size_t from = LogSize();
    EXPECT_EQ(Status(PerformOffered(box, "OPERATION_WRITE_MANAGE_SSP_STATE",
                                    {{"ATTR_NAME_SSP_STATE", "ATTR_VALUE_SSP_STATE_ENABLED"}})),
              "ATTR_VALUE_STATUS_SUCCESS");
    const std::vector<BoxRequest> writes = Of(BoxSince(from), 0x87, 0x00);
    ASSERT_EQ(writes.size(), 1u);
    const BoxRequest& manage = writes[0];
    // The page checks below read up to byte 60 of the data: a 28-byte header and one page of 32
    // bytes without drives.
    ASSERT_GE(manage.data.size(), 28u + 32u);
    EXPECT_EQ(manage.data[28 + 0], 0);
    // 0x001C is 28, the bytes from 4 to 31 of the page. The inner length checked at byte 6 is
    // 0x0018, or 24, for bytes 8 to 31. Both end at byte 32, so the page has no drive entry.
    EXPECT_EQ(BigEndian(manage.data, 28 + 2, 2), 0x001Cu);
    EXPECT_EQ(manage.data[28 + 5], 1);
    EXPECT_EQ(BigEndian(manage.data, 28 + 6, 2), 0x0018u);
    EXPECT_EQ(manage.data[28 + 8], 6);
    EXPECT_EQ(std::vector<std::uint8_t>(manage.data.begin() + 28 + 12, manage.data.begin() + 28 + 20),
              Bytes("5000000000000A01"));
    EXPECT_EQ(Pages(manage).size(), 1u);
    const std::vector<json> entries = BoxEntriesSince(from);
    bool seen = false;
    for (const json& entry : entries) {
        // Digits 80 to 83 of the input are the first two bytes of the command block, so "8700"
        // picks out the access-list write.
        if (entry["input"].get<std::string>().substr(2 * 40, 4) == "8700") {
            // The total is 148 + 672 + 28 = 848 bytes. The middle part is room for a page with 32
            // drive entries, 32 * 20 + 32, although the page sent names none; the last 28 are the
            // header.
            EXPECT_EQ(entry["inputLength"].get<std::size_t>(), 148u + (32u * 20u + 32u) + 28u);
            seen = true;
        }
    }
    // Without this check the loop would pass even if no access-list write had been logged and the
    // length had never been compared.
    EXPECT_TRUE(seen);
    EXPECT_EQ(BoxState()["accessListEnabled"], true);
    Discover();
    EXPECT_EQ(Attr(Box(), "ATTR_NAME_SSP_STATE"), "ATTR_VALUE_SSP_STATE_ENABLED");

    // A missing argument switches it off.
    from = LogSize();
    EXPECT_EQ(Status(PerformOffered(Box(), "OPERATION_WRITE_MANAGE_SSP_STATE")), "ATTR_VALUE_STATUS_SUCCESS");
    EXPECT_EQ(Of(BoxSince(from), 0x87, 0x01).size(), 1u);
    EXPECT_EQ(BoxState()["accessListEnabled"], false);

    // Every initiator offline: the report only, a failure.
    json machine = ReadMachine();
    // All initiators are changed in the file, and the discovery that follows brings the new online
    // state into the device tree before the operation is tried.
    for (json& initiator : machine["controllers"][0]["storageSystem"]["initiators"]) {
        initiator["online"] = false;
    }
    std::ofstream(machine_.file()) << machine.dump();
    Discover();
    from = LogSize();
    EXPECT_EQ(Status(PerformOffered(Box(), "OPERATION_WRITE_MANAGE_SSP_STATE",
                                    {{"ATTR_NAME_SSP_STATE", "ATTR_VALUE_SSP_STATE_ENABLED"}})),
              "ATTR_VALUE_STATUS_FAILURE");
    // Keeps the host-access requests alone, so BMIC requests made along the way do not affect the
    // comparison. Two reports and no 87 entry show that the failure came before any write.
    std::vector<std::string> hostAccess;
    for (const std::string& kind : Kinds(BoxSince(from))) {
        if (kind.rfind("86", 0) == 0 || kind.rfind("87", 0) == 0) {
            hostAccess.push_back(kind);
        }
    }
    EXPECT_EQ(hostAccess, (std::vector<std::string>{"86/00", "86/00"}));
}

namespace {

// A redundant-controller block of the box's first controller as 0x81 would
// store it: asymmetric active-active, active, in slot 0.
std::string RedundantBlock(std::uint16_t moreSlotFlags, std::uint32_t current, std::uint32_t preferred)
{
    // The block is built as 512 zero bytes and returned as 1024 digits, the form the machine file
    // takes. Byte n is therefore at digit 2 * n, which the test that damages a map offset relies
    // on.
    std::vector<std::uint8_t> block(512, 0);
    // Bytes 0 to 2 repeat values of BoxState0: supportedModes 0x0B, currentMode 0x08 and the first
    // controller's status 0x04. They should change together, so that the stored block agrees with
    // the rest of the box.
    block[0] = 0x0B;
    block[1] = 0x08;
    block[2] = 0x04;
    // Multi-byte values are stored lowest byte first: flags of 0x0003 become 03 at byte 114 and 00
    // at byte 115.
    block[114] = static_cast<std::uint8_t>(moreSlotFlags);
    block[115] = static_cast<std::uint8_t>(moreSlotFlags >> 8);
    // The two 32-bit drive maps are at bytes 124 and 128, with one bit for a drive. A current map
    // of 0x5 is stored as 05 00 00 00 and has the bits of drives 0 and 2 set.
    for (int i = 0; i < 4; ++i) {
        block[124 + i] = static_cast<std::uint8_t>(current >> (8 * i));
        block[128 + i] = static_cast<std::uint8_t>(preferred >> (8 * i));
    }
    block[140] = 0x00;
    block[141] = 0x02;  // 512 bytes
    block[144] = 32;
    static const char digits[] = "0123456789ABCDEF";
    std::string hex;
    for (std::uint8_t b : block) {
        hex += digits[b >> 4];
        hex += digits[b & 15];
    }
    return hex;
}

// Goes from the highest offset down, so the byte at the lowest offset ends up in the lowest place:
// 02 00 read with width 2 gives 2. As in BigEndian, at() throws instead of reading past the logged
// data.
std::uint32_t LittleEndian(const std::vector<std::uint8_t>& bytes, std::size_t at, std::size_t width)
{
    std::uint32_t value = 0;
    for (std::size_t i = width; i > 0; --i) {
        value = value << 8 | bytes.at(at + i - 1);
    }
    return value;
}

} // namespace

TEST_F(StorageBoxWritesTest, SubmodeChangesBitZeroAt114AndAlwaysSetsBitSevenOfByteEight)
{
    // A case gives the flags the box holds, the submode asked for, the flags the write must carry
    // and the submode a new discovery must show.
    struct Case {
        std::uint16_t sensed;
        const char* asked;
        std::uint16_t sent;
        const char* read;
    };
    // The first case clears bit 0 and must keep bit 1, 0x0003 to 0x0002. The second sets bit 0
    // where no flag was set, 0x0000 to 0x0001. Together they show that the other flags are carried
    // over and not rewritten.
    const Case cases[] = {
        {0x0003, "ATTR_VALUE_ASYMMETRICAL_ACTIVE_ACTIVE_SUBMODE_IMPLICIT", 0x0002,
         "ATTR_VALUE_ASYMMETRICAL_ACTIVE_ACTIVE_SUBMODE_IMPLICIT"},
        {0x0000, "ATTR_VALUE_ASYMMETRICAL_ACTIVE_ACTIVE_SUBMODE_EXPLICIT", 0x0001,
         "ATTR_VALUE_ASYMMETRICAL_ACTIVE_ACTIVE_SUBMODE_EXPLICIT"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.asked);
        BoxMachine([&](json& box) { box["controllers"][0]["redundantParameters"] = RedundantBlock(c.sensed, 0, 0); });
        Discover();
        ASSERT_TRUE(Box()->HasAttribute("ATTR_NAME_ASYMMETRICAL_ACTIVE_ACTIVE_SUBMODE"));
        const std::size_t from = LogSize();
        EXPECT_EQ(Status(PerformOffered(Box(), "OPERATION_WRITE_SET_ASYMMETRICAL_ACTIVE_ACTIVE_SUBMODE",
                                        {{"ATTR_NAME_ASYMMETRICAL_ACTIVE_ACTIVE_SUBMODE", c.asked}})),
                  "ATTR_VALUE_STATUS_SUCCESS");
        const std::vector<BoxRequest> sets = Of(BoxSince(from), 0x27, 0x81);
        ASSERT_EQ(sets.size(), 1u);
        EXPECT_EQ(LittleEndian(sets[0].data, 114, 2), c.sent);
        // RedundantBlock leaves byte 8 at zero, so this bit can't have come from the block that
        // was read; the write itself must have set it.
        EXPECT_EQ(sets[0].data[8] & 0x80, 0x80);
        Discover();
        EXPECT_EQ(Attr(Box(), "ATTR_NAME_ASYMMETRICAL_ACTIVE_ACTIVE_SUBMODE"), c.read);
    }

    // A missing argument: named, nothing sent.
    const std::size_t from = LogSize();
    const Core::OperationReturn missing = PerformOffered(Box(), "OPERATION_WRITE_SET_ASYMMETRICAL_ACTIVE_ACTIVE_SUBMODE");
    EXPECT_EQ(Status(missing), "ATTR_VALUE_STATUS_ARGUMENT_MISSING");
    // The result names the argument that was left out, so a caller can tell which one to supply.
    EXPECT_EQ(text(missing.GetAttributeString("ATTR_NAME_ARGUMENT_NAME")), "ATTR_NAME_ASYMMETRICAL_ACTIVE_ACTIVE_SUBMODE");
    EXPECT_TRUE(BoxSince(from).empty());

    // Active-standby: no submode, not offered.
    BoxMachine([](json& box) { box["currentMode"] = 0x01; });
    Discover();
    EXPECT_EQ(Attr(Box(), "ATTR_NAME_REDUNDANCY_MODE"), "ATTR_VALUE_REDUNDANCY_MODE_ACTIVE_STANDBY");
    EXPECT_FALSE(Box()->HasAttribute("ATTR_NAME_ASYMMETRICAL_ACTIVE_ACTIVE_SUBMODE"));
    EXPECT_EQ(Refusal(Box(), "OPERATION_WRITE_SET_ASYMMETRICAL_ACTIVE_ACTIVE_SUBMODE"),
              "ATTR_VALUE_UNAVAILABLE_REASON_REDUNDANCY_MODE_NOT_ASYMMETRICAL_ACTIVE_ACTIVE");
    // The preferred path depends on the same redundancy mode, so the logical drives refuse their
    // operation for the same reason as the storage system.
    EXPECT_EQ(Refusal(All(kLogicalDrive, Box())[0], "OPERATION_WRITE_SET_PREFERRED_PATH"),
              "ATTR_VALUE_UNAVAILABLE_REASON_REDUNDANCY_MODE_NOT_ASYMMETRICAL_ACTIVE_ACTIVE");
}

// The maps begin with drives 0 and 2 in the current one and drive 2 alone in the preferred one.
// The box has just two logical drives, so bit 2 belongs to neither and shows that bits of other
// drives are left alone.
TEST_F(StorageBoxWritesTest, PreferredPathSetsOrClearsTheDrivesBitInBothMaps)
{
    BoxMachine([](json& box) { box["controllers"][0]["redundantParameters"] = RedundantBlock(0, 0x5, 0x4); });
    Discover();
    const std::vector<DevicePtr> drives = All(kLogicalDrive, Box());
    ASSERT_EQ(drives.size(), 2u);
    std::size_t from = LogSize();
    EXPECT_EQ(Status(PerformOffered(drives[1], "OPERATION_WRITE_SET_PREFERRED_PATH", {{"ATTR_NAME_IO_SLOT", "1"}})),
              "ATTR_VALUE_STATUS_SUCCESS");
    std::vector<BoxRequest> sets = Of(BoxSince(from), 0x27, 0x81);
    ASSERT_EQ(sets.size(), 1u);
    // Slot 1 sets drive 1's bit, 0x2, in both maps: 0x5 becomes 0x7 and, below, 0x4 becomes 0x6.
    EXPECT_EQ(LittleEndian(sets[0].data, 124, 4), 0x7u);
    EXPECT_EQ(LittleEndian(sets[0].data, 128, 4), 0x6u);
    EXPECT_EQ(sets[0].data[8] & 0x80, 0x80);
    from = LogSize();
    EXPECT_EQ(Status(PerformOffered(drives[0], "OPERATION_WRITE_SET_PREFERRED_PATH", {{"ATTR_NAME_IO_SLOT", "0"}})),
              "ATTR_VALUE_STATUS_SUCCESS");
    sets = Of(BoxSince(from), 0x27, 0x81);
    ASSERT_EQ(sets.size(), 1u);
    // Slot 0 clears drive 0's bit, 0x1: the current map goes from 0x7 to 0x6. The preferred map
    // had that bit clear already and stays 0x6. Drive 1's bit from the previous step survives, so
    // the second change started from the stored result of the first.
    EXPECT_EQ(LittleEndian(sets[0].data, 124, 4), 0x6u);
    EXPECT_EQ(LittleEndian(sets[0].data, 128, 4), 0x6u);
    Discover();
    Schema::StorageSystem* system = dynamic_cast<Schema::StorageSystem*>(Box().get());
    ASSERT_NE(system, nullptr);
    EXPECT_FALSE(system->GetPreferredPathMap().IsBitSet(0));
    EXPECT_TRUE(system->GetPreferredPathMap().IsBitSet(1));

    // A box of 64 logical drives keeps its maps in the large form.
    BoxMachine([](json& box) { box["maxLogicalDrives"] = 64; });
    Discover();
    from = LogSize();
    EXPECT_EQ(Status(PerformOffered(All(kLogicalDrive, Box())[1], "OPERATION_WRITE_SET_PREFERRED_PATH",
                                    {{"ATTR_NAME_IO_SLOT", "1"}})),
              "ATTR_VALUE_STATUS_SUCCESS");
    sets = Of(BoxSince(from), 0x27, 0x81);
    ASSERT_EQ(sets.size(), 1u);
    // In the large form, bytes 136 and 138 hold two-byte offsets, and the maps are found at those
    // places within the block. The test follows the offsets sent instead of assuming fixed
    // positions.
    const std::uint32_t current = LittleEndian(sets[0].data, 136, 2);
    const std::uint32_t preferred = LittleEndian(sets[0].data, 138, 2);
    EXPECT_EQ(LittleEndian(sets[0].data, 124, 8), 0u);
    // Drive 1 is bit 1 of a map's first byte, hence 0x02. Using at() makes an offset beyond the
    // logged data fail the test instead of reading stray memory.
    EXPECT_EQ(sets[0].data.at(current), 0x02);
    EXPECT_EQ(sets[0].data.at(preferred), 0x02);

    // A block whose large map would reach past its end: nothing is sent.
    BoxMachine([](json& box) {
        box["maxLogicalDrives"] = 64;
        std::string block = RedundantBlock(0, 0, 0);
        // Digit 272 is where byte 136 begins. FE 01 with the lowest byte first is 0x01FE, or 510,
        // and eight bytes from there would end at 518 in a block of 512.
        block.replace(2 * 136, 4, "FE01");  // offset 510 for an 8-byte map
        box["controllers"][0]["redundantParameters"] = block;
    });
    Discover();
    from = LogSize();
    EXPECT_EQ(Status(PerformOffered(All(kLogicalDrive, Box())[1], "OPERATION_WRITE_SET_PREFERRED_PATH",
                                    {{"ATTR_NAME_IO_SLOT", "1"}})),
              "ATTR_VALUE_STATUS_FAILURE");
    EXPECT_TRUE(Of(BoxSince(from), 0x27, 0x81).empty());
}

// The name asked for has 25 letters, A to Y, and the 20 kept end at T. The cut is silent: the
// operation still reports success.
TEST_F(StorageBoxWritesTest, BoxNameKeepsTwentyCharactersInTheHardwareName)
{
    BoxMachine();
    Discover();
    std::size_t from = LogSize();
    EXPECT_EQ(Status(PerformOffered(Box(), "OPERATION_WRITE_MANAGE_BOX_NAME",
                                    {{"ATTR_NAME_BOX_NAME", "ABCDEFGHIJKLMNOPQRSTUVWXY"}})),
              "ATTR_VALUE_STATUS_SUCCESS");
    std::vector<BoxRequest> sets = Of(BoxSince(from), 0x27, 0x63);
    ASSERT_EQ(sets.size(), 1u);
    // The name field runs from byte 82 to byte 113, 32 bytes in all. The first 20 hold the name,
    // and the next check wants the remaining 12 to be zero.
    EXPECT_EQ(std::string(sets[0].data.begin() + 82, sets[0].data.begin() + 102), "ABCDEFGHIJKLMNOPQRST");
    EXPECT_EQ(std::vector<std::uint8_t>(sets[0].data.begin() + 102, sets[0].data.begin() + 114),
              std::vector<std::uint8_t>(12, 0));
    Discover();
    EXPECT_EQ(Attr(Box(), "ATTR_NAME_BOX_NAME"), "ABCDEFGHIJKLMNOPQRST");

    from = LogSize();
    EXPECT_EQ(Status(PerformOffered(Box(), "OPERATION_WRITE_MANAGE_BOX_NAME", {{"ATTR_NAME_BOX_NAME", ""}})),
              "ATTR_VALUE_STATUS_SUCCESS");
    sets = Of(BoxSince(from), 0x27, 0x63);
    ASSERT_EQ(sets.size(), 1u);
    // An empty name clears all 32 bytes, so nothing of the former name is left behind.
    EXPECT_EQ(std::vector<std::uint8_t>(sets[0].data.begin() + 82, sets[0].data.begin() + 114),
              std::vector<std::uint8_t>(32, 0));
    Discover();
    EXPECT_EQ(Attr(Box(), "ATTR_NAME_BOX_NAME"), "ZRNBOX0001");  // the chassis serial number stands in
}

namespace {

// Reduces the name table to pairs in table order, so one comparison checks names, identifiers and
// their order together.
std::vector<std::pair<std::string, std::string>> Names(const json& serverNames)
{
    std::vector<std::pair<std::string, std::string>> names;
    for (const json& record : serverNames) {
        names.emplace_back(record["name"].get<std::string>(), record["identifier"].get<std::string>());
    }
    return names;
}

// Gives an expected identifier the same zero filling to 32 digits as ServerNames gives the stored
// ones.
std::string Padded(const std::string& hex)
{
    std::string out = hex;
    out.resize(32, '0');
    return out;
}

// Sixty-three names of initiators the box knows by name only.
json FullTable()
{
    std::vector<std::pair<std::string, std::string>> names;
    for (int i = 0; i < 63; ++i) {
        // Twelve fixed characters, four hex digits and the terminator make 17. The identifiers run
        // from 50000000000B0000 to 50000000000B003E and differ from those in BoxState0.
        char id[17];
        std::snprintf(id, sizeof id, "50000000000B%04X", i);
        names.emplace_back("NAME" + std::to_string(i), id);
    }
    return ServerNames(names);
}

} // namespace

// The table is replaced as a whole, so the test also checks the two records that were not renamed.
// The third initiator gets an identifier lower than the others, and its record still stays last.
TEST_F(StorageBoxWritesTest, ConnectionNameRewritesTheWholeTableFromTheInitiators)
{
    BoxMachine([](json& box) {
        box["serverNames"] = ServerNames({{"HOSTA", "5000000000000A01"}, {"HOSTB", "5000000000000A02"},
                                          {"HOSTC", "0123456789ABCDEF"}});
        box["initiators"][2]["identifier"] = "0123456789ABCDEF";
    });
    Discover();
    std::size_t from = LogSize();
    EXPECT_EQ(Status(PerformOffered(Initiator("5000000000000A02"), "OPERATION_WRITE_MANAGE_CONNECTION_NAME",
                                    {{"ATTR_NAME_CONNECTION_NAME", "RENAMED"}})),
              "ATTR_VALUE_STATUS_SUCCESS");
    std::vector<BoxRequest> writes = Of(BoxSince(from), 0x27, 0xD6);
    ASSERT_EQ(writes.size(), 1u);
    // The first byte counts the records. They start at byte 2 and take 32 bytes each, 16 for the
    // name and 16 for the identifier, so the third identifier checked below is at 2 + 64 + 16 =
    // 82.
    EXPECT_EQ(writes[0].data[0], 3);
    // The SAS box takes identifiers as 8 bytes and 8 zeros.
    EXPECT_EQ(std::vector<std::uint8_t>(writes[0].data.begin() + 2 + 64 + 16, writes[0].data.begin() + 2 + 64 + 32),
              Bytes("0123456789ABCDEF0000000000000000"));
    EXPECT_EQ(Names(BoxState()["serverNames"]),
              (std::vector<std::pair<std::string, std::string>>{{"HOSTA", Padded("5000000000000A01")},
                                                                {"RENAMED", Padded("5000000000000A02")},
                                                                {"HOSTC", Padded("0123456789ABCDEF")}}));
    // The new name shows on the device at once, before any new discovery.
    EXPECT_EQ(Attr(Initiator("5000000000000A02"), "ATTR_NAME_CONNECTION_NAME"), "RENAMED");

    // An empty name drops the record.
    EXPECT_EQ(Status(PerformOffered(Initiator("5000000000000A01"), "OPERATION_WRITE_MANAGE_CONNECTION_NAME",
                                    {{"ATTR_NAME_CONNECTION_NAME", ""}})),
              "ATTR_VALUE_STATUS_SUCCESS");
    // Three names less the dropped one leave two. The discovery that follows must still find A02's
    // name in its record, and A01 without a name.
    EXPECT_EQ(BoxState()["serverNames"].size(), 2u);
    Discover();
    EXPECT_EQ(Attr(Initiator("5000000000000A02"), "ATTR_NAME_CONNECTION_NAME"), "RENAMED");
    EXPECT_EQ(Attr(Initiator("5000000000000A01"), "ATTR_NAME_CONNECTION_NAME"), "");
}

TEST_F(StorageBoxWritesTest, ConnectionNameOfABoxWithoutSasFeaturesGoesAsText)
{
    BoxMachine([](json& box) {
        // Removing the "sas" entry makes this a box whose identifiers are text. Its one initiator
        // is stored as the hex of "HOSTA" but is looked up by the text itself. The host records go
        // too, since they name initiators the box no longer has.
        box["controllers"][0].erase("sas");
        box["initiators"] = json::array({json{{"identifier", Hex("HOSTA")}, {"online", true}}});
        box.erase("hostRecords");
    });
    Discover();
    EXPECT_EQ(Status(PerformOffered(Initiator("HOSTA"), "OPERATION_WRITE_MANAGE_CONNECTION_NAME",
                                    {{"ATTR_NAME_CONNECTION_NAME", "FRONT"}})),
              "ATTR_VALUE_STATUS_SUCCESS");
    // The identifier must reach the box as the bytes of the text, 484F535441, filled with zeros to
    // 32 digits.
    EXPECT_EQ(Names(BoxState()["serverNames"]),
              (std::vector<std::pair<std::string, std::string>>{{"FRONT", Padded(Hex("HOSTA"))}}));
}

TEST_F(StorageBoxWritesTest, ASixtyFourthConnectionNameIsRefusedAndTheFormerNameKept)
{
    BoxMachine([](json& box) { box["serverNames"] = FullTable(); });
    Discover();
    // The 63 initiators known by name and the three of BoxState0 make 66. None of those three has
    // a name, so naming A01 would need a 64th record.
    ASSERT_EQ(All(kInitiator, Box()).size(), 66u);
    const json before = BoxState();
    const std::size_t from = LogSize();
    EXPECT_EQ(Status(PerformOffered(Initiator("5000000000000A01"), "OPERATION_WRITE_MANAGE_CONNECTION_NAME",
                                    {{"ATTR_NAME_CONNECTION_NAME", "ONE-TOO-MANY"}})),
              "ATTR_VALUE_STATUS_FAILURE");
    EXPECT_TRUE(Of(BoxSince(from), 0x27, 0xD6).empty());
    EXPECT_EQ(BoxState(), before);
    // The device tree must agree with the box after the refusal: the name that could not be stored
    // may not stay on the initiator.
    EXPECT_EQ(Attr(Initiator("5000000000000A01"), "ATTR_NAME_CONNECTION_NAME"), "");
}

TEST_F(StorageBoxWritesTest, CreateInitiatorAddsToTheTableInIdentifierOrderAndChecksItsArguments)
{
    BoxMachine([](json& box) { box["serverNames"] = ServerNames({{"LATER", "5000000000000F00"}}); });
    Discover();
    std::size_t from = LogSize();
    // The identifier is given with lowercase letters and must be stored in uppercase. It also
    // sorts below the one already present, so the new record has to come first.
    EXPECT_EQ(Status(PerformOffered(Box(), "OPERATION_WRITE_CREATE_INITIATOR",
                                    {{"ATTR_NAME_INITIATOR_ID", "5000000000000c0d"}, {"ATTR_NAME_CONNECTION_NAME", "NEW"}})),
              "ATTR_VALUE_STATUS_SUCCESS");
    EXPECT_EQ(Kinds(BoxSince(from)), (std::vector<std::string>{"26/D7", "27/D6"}));
    EXPECT_EQ(Names(BoxState()["serverNames"]),
              (std::vector<std::pair<std::string, std::string>>{{"NEW", Padded("5000000000000C0D")},
                                                                {"LATER", Padded("5000000000000F00")}}));
    // One already in the table keeps its record and takes the name.
    EXPECT_EQ(Status(PerformOffered(Box(), "OPERATION_WRITE_CREATE_INITIATOR",
                                    {{"ATTR_NAME_INITIATOR_ID", "5000000000000F00"}, {"ATTR_NAME_CONNECTION_NAME", "NOW"}})),
              "ATTR_VALUE_STATUS_SUCCESS");
    EXPECT_EQ(BoxState()["serverNames"][1]["name"], "NOW");

    // The last field lists the requests expected before the refusal, so a case checks when an
    // argument is rejected as well as how.
    struct Case {
        const char* what;
        Arguments arguments;
        const char* status;
        const char* argument;
        std::vector<std::string> sent;
    };
    // Badly formed arguments are refused after the table has been read, hence the single "26/D7".
    // Missing ones are refused before any request, and with both missing it is the connection name
    // that is reported. The 17-character name is one longer than the 16 bytes a record has for it.
    const std::vector<Case> refused = {
        {"a hyphen", {{"ATTR_NAME_INITIATOR_ID", "HOST-1"}, {"ATTR_NAME_CONNECTION_NAME", "N"}},
         "ATTR_VALUE_STATUS_ARGUMENT_INVALID", "ATTR_NAME_INITIATOR_ID", {"26/D7"}},
        {"17 characters", {{"ATTR_NAME_INITIATOR_ID", "5000000000000C0E"}, {"ATTR_NAME_CONNECTION_NAME", "ABCDEFGHIJKLMNOPQ"}},
         "ATTR_VALUE_STATUS_ARGUMENT_INVALID", "ATTR_NAME_CONNECTION_NAME", {"26/D7"}},
        {"both missing", {}, "ATTR_VALUE_STATUS_ARGUMENT_MISSING", "ATTR_NAME_CONNECTION_NAME", {}},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.what);
        const json before = BoxState();
        from = LogSize();
        const Core::OperationReturn result = PerformOffered(Box(), "OPERATION_WRITE_CREATE_INITIATOR", c.arguments);
        EXPECT_EQ(Status(result), c.status);
        EXPECT_EQ(text(result.GetAttributeString("ATTR_NAME_ARGUMENT_NAME")), c.argument);
        EXPECT_EQ(Kinds(BoxSince(from)), c.sent);
        EXPECT_EQ(BoxState(), before);
    }

    // A new identifier on a full table: nothing written.
    BoxMachine([](json& box) { box["serverNames"] = FullTable(); });
    Discover();
    const json before = BoxState();
    from = LogSize();
    EXPECT_EQ(Status(PerformOffered(Box(), "OPERATION_WRITE_CREATE_INITIATOR",
                                    {{"ATTR_NAME_INITIATOR_ID", "5000000000000C0E"}, {"ATTR_NAME_CONNECTION_NAME", "N"}})),
              "ATTR_VALUE_STATUS_FAILURE");
    // The table is read and found full, so no write follows. PerformOffered still reaches the
    // operation, as a full table does not stop it from being offered.
    EXPECT_EQ(Kinds(BoxSince(from)), (std::vector<std::string>{"26/D7"}));
    EXPECT_EQ(BoxState(), before);
}

// The box already has an enforced list with A02 on all drives. Switching enforcement on must read
// that list and keep its entry while adding one for the first online initiator.
TEST_F(StorageBoxWritesTest, EnablingAListTheBoxReportsOnlyToTheEmptyKeyGoesOnToWriteIt)
{
    BoxMachine([](json& box) {
        box["accessKey"] = "";
        box["accessListEnabled"] = true;
        box["accessList"] = json::array({SasPage("5000000000000A02", true, {})});
    });
    Discover();
    const std::size_t from = LogSize();
    EXPECT_EQ(Status(PerformOffered(Box(), "OPERATION_WRITE_MANAGE_SSP_STATE",
                                    {{"ATTR_NAME_SSP_STATE", "ATTR_VALUE_SSP_STATE_ENABLED"}})),
              "ATTR_VALUE_STATUS_SUCCESS");
    const std::vector<BoxRequest> sent = BoxSince(from);
    EXPECT_EQ(Of(sent, 0x86, 0x00).size(), 3u);  // the header with the key; header and list without
    const std::vector<BoxRequest> writes = Of(sent, 0x87, 0x00);
    // The write is sent with the access key and then once more with the empty key. The second one,
    // at index 1, is what the box accepts, so its pages are the ones compared.
    ASSERT_EQ(writes.size(), 2u);
    // A02 keeps its entry for all drives. A01, the first initiator online, follows with byte 0 at
    // 0 and no drive.
    EXPECT_EQ(Pages(writes[1]), (std::vector<SentPage>{{1, 28, "5000000000000A02", {}}, {0, 28, "5000000000000A01", {}}}));
    EXPECT_EQ(BoxState()["accessList"].size(), 2u);
}

TEST_F(StorageBoxWritesTest, AnAccessListOfMoreEntriesThanAWriteCarriesIsRefusedUnsent)
{
    BoxMachine([](json& box) {
        box["accessKey"] = text(HostAccessKey());
        box["accessListEnabled"] = true;
        json pages = json::array();
        // Makes 91 different identifiers, each with access to drive 0. They need to differ so that
        // they count as separate entries of the list.
        for (int i = 0; i < 91; ++i) {
            char id[17];
            std::snprintf(id, sizeof id, "50000000000C%04X", i);
            pages.push_back(SasPage(id, false, {0}));
        }
        box["accessList"] = pages;
    });
    Discover();
    const json before = BoxState();
    std::size_t from = LogSize();
    EXPECT_EQ(Status(PerformOffered(Box(), "OPERATION_WRITE_MANAGE_SSP_STATE",
                                    {{"ATTR_NAME_SSP_STATE", "ATTR_VALUE_SSP_STATE_ENABLED"}})),
              "ATTR_VALUE_STATUS_FAILURE");
    // The refusal comes before the write, so the box's list cannot be left half replaced; the
    // state comparison below confirms that it is unchanged.
    EXPECT_TRUE(Of(BoxSince(from), 0x87, 0x00).empty());
    EXPECT_EQ(BoxState(), before);
}

TEST_F(StorageBoxWritesTest, AConnectionNameTheControllerDidNotTakeLeavesTheFormerName)
{
    BoxMachine([](json& box) { box["serverNames"] = ServerNames({{"HOSTA", "5000000000000A01"}}); });
    Discover();
    json machine = ReadMachine();
    // The fault is added after Discover, so discovery cannot use up its single occurrence and it
    // is left for the write of the name.
    machine["faults"] = json::array({json{{"controlCode", 0x0004D008}, {"error", 31}, {"times", 1}}});
    std::ofstream(machine_.file()) << machine.dump();
    const Core::OperationReturn result = PerformOffered(
        Initiator("5000000000000A01"), "OPERATION_WRITE_MANAGE_CONNECTION_NAME", {{"ATTR_NAME_CONNECTION_NAME", "OTHER"}});
    // Asks just for a status other than success, without fixing which one. The checks that follow
    // matter more: the device and the box must both still have HOSTA.
    EXPECT_NE(Status(result), "ATTR_VALUE_STATUS_SUCCESS");
    EXPECT_EQ(Attr(Initiator("5000000000000A01"), "ATTR_NAME_CONNECTION_NAME"), "HOSTA");
    EXPECT_EQ(Names(BoxState()["serverNames"]),
              (std::vector<std::pair<std::string, std::string>>{{"HOSTA", Padded("5000000000000A01")}}));
}

}  // namespace StorageBoxWritesMachineTestFile
