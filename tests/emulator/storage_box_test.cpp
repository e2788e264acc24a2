// The storage system behind an emulated host controller: what the discovery
// test on the whole machine does not reach (the host-access refusals, the
// answers the storage-system read takes its facts from, the LUN forms left
// alone) and the machine check of the box's fields.

#include "emulation/machine/kestrel/kestrel_controller.h"
#include "tests/support/kestrel_requests.h"

#include "dictionary/structure_table.h"
#include "emulation/machine/machine.h"
#include "tests/support/structure_fields.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

namespace StorageBoxTestFile {

namespace {

using namespace TestSupport::KestrelNames;

// Describes a host without drives of its own, cabled to a box with two controllers. CB alone has a
// status and a patch for answer 0x11, so a test can tell whose state an answer came from. The box
// has no hostModes; tests that need them add them.
json Host()
{
    json box{{"chassisSerialNumber", "ZRNBOX0001"},
             {"hardwareName", "SHELF-EAST"},
             {"nodeName", "50014380000000AB"},
             {"supportedModes", 0x13},
             {"currentMode", 0x08},
             {"controllers", json::array({json{{"serialNumber", "CA"}},
                                          json{{"serialNumber", "CB"},
                                               {"status", 0x04},
                                               {"answers", {{"0x11", json::array({{{"offset", 0}, {"hex", "05"}}})}}}}})}};
    return json{{"slot", 1}, {"serialNumber", "HOST"}, {"physicalDrives", json::array()}, {"arrays", json::array()},
                {"storageSystem", box}};
}

// Byte 3 of the LUN picks the box controller, counted from 1, so 2 addresses the second one, CB.
const std::array<std::uint8_t, 8> kSecond = {0x01, 0, 0, 0x02, 0, 0, 0, 0};

// Send cuts data to the bytes transferred, while SendData leaves it empty.
struct Reply {
    ScsiResult result;
    Bytes data;
};

Reply Send(json& host, const std::array<std::uint8_t, 8>& lun, Bytes cdb, std::size_t length = 2048,
           DataDirection direction = DataDirection::FromDevice)
{
    // A new controller is built for each request, so anything that one request leaves for the next
    // has to be in the host json.
    KestrelController controller(host);
    Reply reply;
    reply.data.assign(length, 0);
    ScsiRequest request;
    request.cdb = cdb.data();
    request.cdbLength = cdb.size();
    request.direction = direction;
    request.data = reply.data.data();
    request.dataLength = reply.data.size();
    request.lun = lun;
    reply.result = controller.execute(request);
    // Cutting the buffer to the transferred length lets tests use data.size() as the length of the
    // answer; a refusal that transfers nothing leaves it empty.
    reply.data.resize(reply.result.transferred);
    return reply;
}

Bytes Bmic(std::uint8_t command, std::uint8_t opcode = 0x26)
{
    // Bytes 7 and 8 hold 0x0800, or 2048, which matches the default buffer length of Send. Unit
    // and block number stay 0; the box controller is chosen by the LUN instead.
    return {opcode, 0, 0, 0, 0, 0, command, 0x08, 0x00, 0};
}

TEST(StorageBox, UnknownHostAccessIsRefusedAsIllegalAndUnknownWritesAsInvalid)
{
    json host = Host();
    struct Case {
        const char* what;
        Bytes cdb;
    };
    const std::vector<Case> illegal = {
        {"host modes of a box without them", {0x86, 0x18, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x0A, 0x1C, 0, 0}},
        {"access control out of no known action", {0x87, 0x18, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x1C, 0, 0}},
    };
    for (const Case& c : illegal) {
        SCOPED_TRACE(c.what);
        const Reply reply = Send(host, kSecond, c.cdb);
        ASSERT_EQ(reply.result.scsiStatus, Emulator::ScsiStatusCheckCondition);
        ASSERT_GE(reply.result.sense.size(), 3u);
        // Byte 2 carries the sense key, and 0x05 is ILLEGAL REQUEST.
        EXPECT_EQ(reply.result.sense[2], 0x05);
        EXPECT_TRUE(reply.data.empty());
    }
    const Reply write = Send(host, kSecond, Bmic(0x51, 0x27), 512, DataDirection::ToDevice);
    // An unknown BMIC write is refused through the command status, unlike the two host-access
    // commands above, which end in a check condition with sense data.
    EXPECT_EQ(write.result.commandStatus, Emulator::CommandStatus::InvalidCommand);
    EXPECT_FALSE(write.result.stateChanged);
}

TEST(StorageBox, EachControllerAnswersFromItsOwnStateAndTheBoxFacts)
{
    json host = Host();
    const Reply subsystem = Send(host, kSecond, Bmic(0x66));
    // The answer ends with the structure, although the buffer offers 2048 bytes.
    ASSERT_EQ(subsystem.data.size(), Dictionary::FindStructure("SUBSYSTEM_PARAMETERS")->size);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&subsystem.data[fieldOffset("SUBSYSTEM_PARAMETERS", "sChassisSerialNumber")])),
              "ZRNBOX0001");
    // The chassis serial number comes from the box, but this one comes from the entry of the
    // addressed controller.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&subsystem.data[fieldOffset("SUBSYSTEM_PARAMETERS", "sControllerSerialNumber")])),
              "CB");
    const std::size_t node = fieldOffset("SUBSYSTEM_PARAMETERS", "bNodeName");
    EXPECT_EQ(Bytes(subsystem.data.begin() + node, subsystem.data.begin() + node + 8),
              (Bytes{0x50, 0x01, 0x43, 0x80, 0x00, 0x00, 0x00, 0xAB}));

    const Reply redundancy = Send(host, kSecond, Bmic(0x82));
    ASSERT_GE(redundancy.data.size(), 9u);
    // The first two bytes are the box's supportedModes and currentMode; the third is the status
    // given for CB alone.
    EXPECT_EQ(redundancy.data[0], 0x13);
    EXPECT_EQ(redundancy.data[1], 0x08);
    EXPECT_EQ(redundancy.data[2], 0x04);
    EXPECT_EQ(redundancy.data[8], 0x01);  // the second controller sits in slot 1

    const Reply parameters = Send(host, kSecond, Bmic(0x64));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&parameters.data[fieldOffset("CONTROLLER_PARAMETERS", "sHardwareName")])),
              "SHELF-EAST");

    // Its patch is its own: the first controller reports no logical drive.
    EXPECT_EQ(Send(host, kSecond, Bmic(0x11)).data.at(0), 0x05);
    // Byte 3 of this LUN is 1, so CA answers, and the 05 patched into CB's answer must not appear.
    EXPECT_EQ(Send(host, {0x01, 0, 0, 0x01, 0, 0, 0, 0}, Bmic(0x11)).data.at(0), 0x00);
}

TEST(StorageBox, OnlyTheBoxControllersLunsAreTakenAndOnlyTwoReportFormsListThem)
{
    json host = Host();
    // A third controller's LUN, or a drive behind a box controller, is no unit here.
    for (const std::array<std::uint8_t, 8>& lun :
         {std::array<std::uint8_t, 8>{0x01, 0, 0, 0x03, 0, 0, 0, 0}, std::array<std::uint8_t, 8>{0x01, 0, 0, 0xC2, 0, 0, 0x01, 0x01}}) {
        const Reply reply = Send(host, lun, {0x12, 0, 0, 0, 36, 0});
        ASSERT_GE(reply.result.sense.size(), 13u);
        EXPECT_EQ(reply.result.sense[12], 0x25);  // logical unit not supported
    }
    // The host has no drives of its own: a list holds only box controllers.
    auto listed = [&](json& state, std::uint8_t flags) {
        const Reply reply = Send(state, {}, {0xC3, flags, 0, 0, 0, 0, 0, 0, 0x10, 0, 0, 0});
        // The length in bytes 2 and 3 leaves the header out: two controllers of 8 bytes give 16,
        // and the whole answer is 24 bytes long.
        const std::size_t length = static_cast<std::size_t>(reply.data.at(2)) << 8 | reply.data.at(3);
        EXPECT_EQ(reply.data.size(), 8 + length);
        return Bytes(reply.data.begin() + 8, reply.data.end());
    };
    const Bytes both{0x01, 0, 0, 0x01, 0, 0, 0, 0, 0x01, 0, 0, 0x02, 0, 0, 0, 0};
    EXPECT_EQ(listed(host, 0x00), both);
    EXPECT_EQ(listed(host, 0x40), both);
    EXPECT_TRUE(listed(host, 0x02).empty());  // the extended list carries devices, never controllers
    // The same report without a storage system must be empty, which shows that the entries above
    // come from the box.
    json alone = Host();
    alone.erase("storageSystem");
    EXPECT_TRUE(listed(alone, 0x40).empty());
}

TEST(StorageBox, MachineCheckNamesTheFileAndTheBadField)
{
    struct Case {
        const char* field;  // below "controllers[0].storageSystem", or the whole path
        json value;
        const char* named;
    };
    // Several values lie just past a limit: 256 is one more than a byte holds, the access key has
    // nine characters where the command has room for eight, and the two-byte patch at offset 511
    // puts its second byte at 512. A repeated host mode number is blamed on the later entry.
    const std::vector<Case> cases = {
        {"productId", "ZX CHALVORN S1 TOO LONG", "controllers[0].storageSystem.productId"},
        {"firmwareVersion", "1", "controllers[0].storageSystem.firmwareVersion"},
        {"nodeName", "5001", "controllers[0].storageSystem.nodeName"},
        {"currentMode", 256, "controllers[0].storageSystem.currentMode"},
        {"accessKey", "NINE-CHAR", "controllers[0].storageSystem.accessKey"},
        {"hostModes", json::array({{{"number", 1}, {"name", "A"}}, {{"number", 1}, {"name", "B"}}}),
         "controllers[0].storageSystem.hostModes[1].number"},
        {"controllers", json::array(), "controllers[0].storageSystem.controllers"},
        {"controllers", json::array({json::object(), json::object(), json::object()}),
         "controllers[0].storageSystem.controllers"},
        {"controllers", json::array({{{"slot", 2}}}), "controllers[0].storageSystem.controllers[0].slot"},
        {"controllers", json::array({{{"answers", {{"0x65", json::array()}}}}}),
         "controllers[0].storageSystem.controllers[0].answers.0x65"},
        {"controllers", json::array({{{"answers", {{"0x11", json::array({{{"offset", 511}, {"hex", "0102"}}})}}}}}),
         "controllers[0].storageSystem.controllers[0].answers.0x11[0].hex"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.named);
        // The machine is parsed anew for every case, so one bad field cannot hide the next.
        json machine = json::parse(Emulator::defaultMachineText());
        machine["controllers"][0]["storageSystem"] = Host()["storageSystem"];
        machine["controllers"][0]["storageSystem"][c.field] = c.value;
        try {
            Emulator::validateMachine(machine, "/tmp/box.json");
            ADD_FAILURE() << "accepted";
        } catch (const Emulator::MachineError& error) {
            const std::string message = error.what();
            EXPECT_NE(message.find("/tmp/box.json"), std::string::npos) << message;
            // With the quotes included, a message that names just the parent or a child of the
            // field does not match.
            EXPECT_NE(message.find("\"" + std::string(c.named) + "\""), std::string::npos) << message;
        }
    }

    // Two hosts cabled to one box must describe it alike.
    json machine = json::parse(Emulator::defaultMachineText());
    json second = machine["controllers"][0];
    // The copy gets its own port and PCI bus, so that the two host controllers are not identical
    // entries.
    second["port"] = 1u;
    second["pci"]["bus"] = 4u;
    machine["controllers"].push_back(second);
    machine["controllers"][0]["storageSystem"] = Host()["storageSystem"];
    machine["controllers"][1]["storageSystem"] = Host()["storageSystem"];
    // Equal descriptions must pass first; the refusal below can then be due only to the changed
    // hardwareName.
    EXPECT_NO_THROW(Emulator::validateMachine(machine, "/tmp/box.json"));
    machine["controllers"][1]["storageSystem"]["hardwareName"] = "SHELF-WEST";
    try {
        Emulator::validateMachine(machine, "/tmp/box.json");
        ADD_FAILURE() << "accepted";
    } catch (const Emulator::MachineError& error) {
        // A mismatch is reported against the second host's storageSystem as a whole, not against
        // the field that differs.
        EXPECT_NE(std::string(error.what()).find("\"controllers[1].storageSystem\""), std::string::npos) << error.what();
    }
}

} // namespace

namespace {

// Sends a parameter list to the second box controller through a controller built for this one
// request. The list is taken by value, so the caller's copy stays as it was.
Reply SendData(json& host, Bytes cdb, Bytes data)
{
    KestrelController controller(host);
    Reply reply;
    ScsiRequest request;
    request.cdb = cdb.data();
    request.cdbLength = cdb.size();
    request.direction = DataDirection::ToDevice;
    request.data = data.data();
    request.dataLength = data.size();
    request.lun = kSecond;
    reply.result = controller.execute(request);
    return reply;
}

Bytes Out(std::uint8_t action, std::size_t length)
{
    // The list length goes into bytes 12 and 13, high byte first: a header with one host record is
    // 68 bytes, stored as 0x00, 0x44. A length above 65535 would not fit.
    return {0x87, action, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, static_cast<std::uint8_t>(length >> 8),
            static_cast<std::uint8_t>(length), 0, 0};
}

// An OUT parameter list: the header with the generation, then the body.
Bytes OutList(std::uint32_t generation, const Bytes& body)
{
    Bytes list(28 + body.size(), 0);
    for (int i = 0; i < 4; ++i) {
        // Stores the generation in bytes 24 to 27, high byte first, with shifts of 24, 16, 8 and
        // 0. Generation 7 thus sets byte 27 alone.
        list[24 + i] = static_cast<std::uint8_t>(generation >> (24 - 8 * i));
    }
    std::copy(body.begin(), body.end(), list.begin() + 28);
    return list;
}

Bytes HostRecord(std::uint8_t mode)
{
    // Byte 1 is read back as offlineDefault, and bytes 8 to 15 form the initiator
    // 5000000000000001. The write test expects these values in the state, so a change here must be
    // repeated there.
    Bytes record(40, 0);
    record[0] = mode;
    record[1] = 0x80;
    record[8] = 0x50;
    record[15] = 0x01;
    return record;
}

// A page of one transport identifier (SAS) granting the drives.
Bytes Page(const std::vector<std::uint8_t>& drives, std::size_t announced = 0)
{
    Bytes page(32 + 20 * drives.size(), 0);
    // The page length leaves out its own first 4 bytes: two drives make a page of 72 bytes and a
    // length of 68. A nonzero announced replaces the length without changing the page, which lets
    // a test send one that disagrees.
    const std::size_t length = announced != 0 ? announced : 28 + 20 * drives.size();
    page[2] = static_cast<std::uint8_t>(length >> 8);
    page[3] = static_cast<std::uint8_t>(length);
    page[5] = 1;
    page[8] = 6;
    page[12] = 0x50;
    for (std::size_t d = 0; d < drives.size(); ++d) {
        // A 20-byte descriptor names its drive twice, in bytes 5 and 13, with 0x40 in front of
        // each.
        page[32 + 20 * d + 4] = 0x40;
        page[32 + 20 * d + 5] = drives[d];
        page[32 + 20 * d + 12] = 0x40;
        page[32 + 20 * d + 13] = drives[d];
    }
    return page;
}

} // namespace

TEST(StorageBox, HostAccessWritesAreTakenWithTheGenerationAndRefusedWithoutChange)
{
    json host = Host();
    host["storageSystem"]["hostModes"] = json::array({json{{"number", 0}, {"name", "Default"}}, json{{"number", 3}, {"name", "W"}}});
    host["storageSystem"]["generation"] = 7;
    const json before = host;
    struct Case {
        const char* what;
        std::uint8_t action;
        Bytes list;
    };
    // The box is at generation 7, so both 6 and 8 are refused: the number must match exactly. Mode
    // 5 is not among modes 0 and 3, 39 bytes are one short of a record, and the fifth page
    // announces 48 bytes where its two drives need 68.
    const std::vector<Case> refused = {
        {"host records of a stale generation", 0x19, OutList(6, HostRecord(3))},
        {"a host record naming an unknown mode", 0x19, OutList(7, HostRecord(5))},
        {"host records of a part length", 0x19, OutList(7, Bytes(39, 0))},
        {"an access list of a stale generation", 0x00, OutList(8, Page({1}))},
        {"a page length that disagrees with its descriptors", 0x00, OutList(7, Page({1, 2}, 28 + 20))},
        {"a drive past the box's limit", 0x00, OutList(7, Page({40}))},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.what);
        const Reply reply = SendData(host, Out(c.action, c.list.size()), c.list);
        EXPECT_EQ(reply.result.scsiStatus, Emulator::ScsiStatusCheckCondition);
        EXPECT_FALSE(reply.result.stateChanged);
        // Comparing the whole json catches a partial update, for example a generation raised by a
        // refused write.
        EXPECT_EQ(host, before);
    }

    Bytes records = OutList(7, HostRecord(3));
    EXPECT_TRUE(SendData(host, Out(0x19, records.size()), records).result.stateChanged);
    // This is a reference into host, so the later checks also see what the second write changes.
    const json& box = host["storageSystem"];
    // An accepted write raises the generation by one. The access list below must therefore carry
    // 8, and it leaves 9 behind.
    EXPECT_EQ(box["generation"], 8);
    EXPECT_EQ(box["hostRecords"], json::array({json{{"hostMode", 3},
                                                     {"offlineDefault", true},
                                                     {"initiator", "5000000000000001"},
                                                     {"carried", std::string(32, '0')}}}));
    Bytes pages = OutList(8, Page({1, 2}));
    EXPECT_TRUE(SendData(host, Out(0x00, pages.size()), pages).result.stateChanged);
    EXPECT_EQ(box["generation"], 9);
    // Writing the access list also switches it on; the state set up above does not contain this
    // field.
    EXPECT_EQ(box["accessListEnabled"], true);
    EXPECT_EQ(box["accessList"][0]["logicalDrives"], json::array({1, 2}));
}

TEST(StorageBox, TheKeyPolicyAndTheServerNameTableBound)
{
    json host = Host();
    // Host() describes a box without host modes, for which the first test sees an 0x86 request
    // refused, so one is added before this test sends its own.
    host["storageSystem"]["hostModes"] = json::array({json{{"number", 0}, {"name", "Default"}}});
    host["storageSystem"]["accessKey"] = "";  // only the empty key
    // The key takes bytes 2 to 9, padded with zeros, and bytes 12 and 13 give a length of 0x0800,
    // or 2048.
    Bytes report = {0x86, 0x19, 'K', 'E', 'Y', 0, 0, 0, 0, 0, 0, 0, 0x08, 0x00, 0, 0};
    EXPECT_EQ(Send(host, kSecond, report).result.scsiStatus, Emulator::ScsiStatusCheckCondition);
    std::fill(report.begin() + 2, report.begin() + 10, 0);
    EXPECT_EQ(Send(host, kSecond, report).result.scsiStatus, Emulator::ScsiStatusGood);

    Bytes write = Bmic(0xD6, 0x27);
    Bytes table(2048, 0);
    // Byte 0 is the number of entries. The first entry fills bytes 2 to 33, 16 for the name and 16
    // for the identifier; 64 entries of that size after the two leading bytes would need 2050
    // bytes, more than the table's 2048.
    table[0] = 64;
    const json before = host;
    const Reply full = SendData(host, write, table);
    EXPECT_EQ(full.result.scsiStatus, Emulator::ScsiStatusCheckCondition);
    EXPECT_EQ(host, before);
    table[0] = 1;
    std::copy_n("HOSTA", 5, table.begin() + 2);
    // The identifier starts at byte 18, right behind the 16-byte name, and is stored as 32 hex
    // digits: AB and then 30 zeros.
    table[18] = 0xAB;
    EXPECT_TRUE(SendData(host, write, table).result.stateChanged);
    EXPECT_EQ(host["storageSystem"]["serverNames"],
              json::array({json{{"name", "HOSTA"}, {"identifier", "AB000000000000000000000000000000"}}}));
    // This read goes to a newly built controller, so the table it returns is made from the
    // serverNames saved in host.
    const Reply read = Send(host, kSecond, Bmic(0xD7));
    ASSERT_EQ(read.data.size(), 2048u);
    EXPECT_EQ(read.data[0], 1);
    EXPECT_EQ(read.data[18], 0xAB);
}

}  // namespace StorageBoxTestFile
