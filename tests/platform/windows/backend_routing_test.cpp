// Remote-controller discovery and routing of the host controllers and the
// Fibre Channel remote controller, over stand-in carriers that play the
// driver above them; and the driver's host-device fill from a controller's
// configuration answer.

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "driver/api/dexmo_api.h"
#include "platform/windows/backend/ciss_driver.h"
#include "platform/windows/backend/fibre_remote_controller.h"
#include "platform/windows/backend/host_controllers.h"
#include "platform/windows/hardware/drives.h"

namespace BackendRoutingTestFile {

namespace {

using namespace Hardware;

// Renders bytes as two-digit upper-case hex with a space between, so {0x12, 0x34} gives "12 34".
// The result is both the key of CissCarrier::devices and the text the tests compare, so a change
// of format must reach all of these together.
std::string hex(const std::uint8_t* bytes, std::size_t count) {
    std::string text;
    // Room for the longest piece, a space and two digits, plus the terminating null.
    char digits[4];
    for (std::size_t i = 0; i < count; ++i) {
        std::snprintf(digits, sizeof(digits), i == 0 ? "%02X" : " %02X", bytes[i]);
        text += digits;
    }
    return text;
}

// Owns the devices a discovery appends and deletes them at the end of the test. It is passed by
// reference, as a copy would delete the same devices a second time.
struct Listed {
    ManageableDeviceList devices;
    ~Listed() {
        for (ManageableDevice* device : devices) {
            delete device;
        }
    }
    std::vector<std::string> names() const {
        std::vector<std::string> list;
        for (ManageableDevice* device : devices) {
            list.push_back(device->readName());
        }
        return list;
    }
};

// What a device behind the stand-in answers to a standard inquiry.
struct Inquiry {
    // Inquiry{false} makes a silent device; the other fields keep their defaults but are not read.
    bool answers = true;
    // SCSI peripheral type 0x0C is a storage array controller; type 0 is a disk.
    std::uint8_t type = 0x0C;
    // Padded to 16 characters, because answerInquiry copies exactly 16 bytes whatever the string's
    // length.
    std::string product = "ZX KESTREL      ";
};

// A silent device fails in the request's status fields and leaves the buffer untouched. A device
// that answers leaves the status fields as the sender set them and needs a buffer of at least 32
// bytes.
void answerInquiry(const Inquiry& device, _DEXMO_SCSI_REQUEST* request) {
    if (!device.answers) {
        // SCSI status 2 is CHECK CONDITION.
        request->scsiStatus = 2;
        request->commandStatus = 1;
        return;
    }
    auto* data = static_cast<std::uint8_t*>(request->dataBuffer);
    std::memset(data, 0, request->dataLength);
    data[0] = device.type;
    // Standard inquiry data holds the vendor in bytes 8 to 15 and the product in bytes 16 to 31,
    // both padded with spaces.
    std::memcpy(data + 8, "ZX      ", 8);
    std::memcpy(data + 16, device.product.data(), 16);
}

// Plays the array-controller driver: answers identify controller, Report
// Physical LUNs and per-LUN inquiries, and records the LUNs asked.
class CissCarrier : public RequestChainNode, public WriteHandler<CissLun, ScsiRequestStruct> {
public:
    CissCarrier() : RequestChainNode(ContextRef(), ChainRef()) {}

    // Chooses the answer by the command's opcode. The return value is success in every case, so a
    // failed command shows only in the request's status fields, as with a transport that delivered
    // it.
    DexmoStatus write(CissLun* unit, ScsiRequestStruct& record) override {
        _DEXMO_SCSI_REQUEST* request = record.request;
        const auto* cdb = static_cast<const std::uint8_t*>(request->cdb);
        const std::string lun = hex(unit->lun, 8);
        auto* data = static_cast<std::uint8_t*>(request->dataBuffer);
        if (cdb[0] == 0x26) {
            std::memset(data, 0, request->dataLength);
            // Only this subcommand gets the flags, at offset 184; any other 0x26 command is
            // answered with zeros.
            if (cdb[6] == 0x11) {
                std::memcpy(data + 184, &yetMoreFlags, 4);
            }
        } else if (cdb[0] == 0xC3) {
            reportFlags.push_back(cdb[1]);
            // The header gives the list's length in bytes, not entries, high byte first: three
            // entries make 24, so data[2] is 0 and data[3] is 0x18. The entries start after the 8
            // header bytes, and a test's list must fit the requester's buffer.
            const std::uint32_t length = static_cast<std::uint32_t>(entries.size() * 8);
            data[0] = 0;
            data[1] = 0;
            data[2] = static_cast<std::uint8_t>(length >> 8);
            data[3] = static_cast<std::uint8_t>(length);
            // The answer flags are returned only to a request that itself carried 0x40.
            data[4] = cdb[1] == 0x40 ? answerFlags : 0;
            for (std::size_t i = 0; i < entries.size(); ++i) {
                std::memcpy(data + 8 + 8 * i, entries[i].data(), 8);
            }
        } else if (cdb[0] == 0x12) {
            // Recorded before the lookup, so LUNs that stay silent count as asked too.
            inquired.push_back(lun);
            const auto found = devices.find(lun);
            // A LUN no test registered behaves like a silent device.
            answerInquiry(found != devices.end() ? found->second : Inquiry{false}, request);
        } else {
            request->commandStatus = 4;
        }
        return kDXSInfoNoErr;
    }

    std::uint32_t yetMoreFlags = 0;
    std::uint8_t answerFlags = 0;
    std::vector<std::vector<std::uint8_t>> entries;
    std::map<std::string, Inquiry> devices;
    std::vector<std::string> inquired;
    std::vector<unsigned> reportFlags;
};

// Puts a SAS host controller below the carrier, so that whatever the host sends up its chain ends
// in CissCarrier::write and can be checked there.
class SasRemoteDiscovery : public ::testing::Test {
protected:
    void SetUp() override {
        std::uint32_t off = 0;
        DexmoRescanSwitch(1, &off, 1);
        carrier_ = ChainRef(new CissCarrier);
        host_ = ChainRef(new WindowsSasHostController(ContextRef(), carrier_));
    }
    void TearDown() override {
        // TearDown runs even after a failed assertion, so the switch is back at 1 for the tests
        // that follow.
        std::uint32_t on = 1;
        DexmoRescanSwitch(1, &on, 1);
    }
    CissCarrier& carrier() { return *dynamic_cast<CissCarrier*>(carrier_.get()); }
    // Registers the entry in the report and its inquiry answer under the same LUN text. The entry
    // must have 8 bytes, since both hex and the report copy read that many.
    void addEntry(std::vector<std::uint8_t> entry, const Inquiry& device) {
        carrier().devices[hex(entry.data(), 8)] = device;
        carrier().entries.push_back(entry);
    }
    void discover(Listed& found) {
        dynamic_cast<WindowsSasHostController*>(host_.get())->discover(nullptr, DX_CLASS_REMOTE_DEVICE, found.devices);
    }

    // Members are destroyed in reverse order, so the host goes before the carrier it was built on.
    ChainRef carrier_;
    ChainRef host_;
};

TEST_F(SasRemoteDiscovery, ControllersOnlyAnswerTakesEveryEntryButUnsupportedAndSilentOnes) {
    // With this bit in the identify answer the host asks for the report with 0x40; with 0, as in
    // the next test, it asks with 0.
    carrier().yetMoreFlags = 0x10000000;
    carrier().answerFlags = 0x40;
    addEntry({0x00, 0x00, 0x00, 0x00, 0, 0, 0, 0}, Inquiry{});  // fails the bit test: taken anyway
    Inquiry shelf;
    // The shelf answers with the array controller type, so its product alone keeps it out.
    shelf.product = UnsupportedProducts[2];
    addEntry({0x12, 0x34, 0x56, 0x01, 0, 0, 0, 0}, shelf);
    addEntry({0x22, 0x34, 0x56, 0x01, 0, 0, 0, 0}, Inquiry{false});  // no answer: no controller
    Listed found;
    discover(found);
    EXPECT_EQ(carrier().reportFlags, (std::vector<unsigned>{0x40}));
    // All three entries were asked, so the two missing ones were dropped on their inquiry result,
    // not on their address.
    EXPECT_EQ(carrier().inquired.size(), 3u);
    EXPECT_EQ(found.names(), (std::vector<std::string>{"rctrl 0 1"}));
}

TEST_F(SasRemoteDiscovery, WithoutExtendedReportOnlyEntriesPassingTheBitTest) {
    addEntry({0x12, 0x34, 0x56, 0x01, 0, 0, 0, 0}, Inquiry{});
    addEntry({0x12, 0x34, 0x56, 0x00, 0, 0, 0, 0}, Inquiry{});
    addEntry({0x12, 0x34, 0x56, 0x01, 0, 0, 0x01, 0}, Inquiry{});
    Listed found;
    discover(found);
    EXPECT_EQ(carrier().reportFlags, (std::vector<unsigned>{0}));
    // The second entry has 0 in byte 3 and the third has 1 in byte 6; both are dropped before any
    // inquiry is sent.
    EXPECT_EQ(carrier().inquired, (std::vector<std::string>{"12 34 56 01 00 00 00 00"}));
    // The first number is the leading four LUN bytes read low byte first and printed in hex, 12 34
    // 56 01 giving 1563412; the second is one higher.
    ASSERT_EQ(found.names(), (std::vector<std::string>{"rctrl 1563412 1563413"}));

    // The remote controller's record carries its own address and serial number.
    _DEXMO_REMOTE_DEVICE_INFO record;
    // Filled with a nonzero pattern, so that the zeros expected below must have been written by
    // the call.
    std::memset(&record, 0xEE, sizeof(record));
    found.devices.front()->readRemoteDeviceInfo(0, &record);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&record);
    EXPECT_EQ(hex(bytes + 66, 8), "12 34 56 01 00 00 00 00");
    EXPECT_EQ(bytes[32], 0);  // (byte 3 & 0x1F) - 1
    EXPECT_EQ(bytes[34], 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes + 11), 10), "ZX KESTREL");
}

TEST(PlainRemoteDiscovery, OnlyArrayControllersThatAnswer) {
    ChainRef carrierRef(new CissCarrier);
    auto& carrier = *dynamic_cast<CissCarrier*>(carrierRef.get());
    const std::vector<std::uint8_t> a = {0x00, 0x00, 0x00, 0x41, 0, 0, 0x02, 0x01};
    const std::vector<std::uint8_t> b = {0x00, 0x00, 0x00, 0x42, 0, 0, 0x03, 0x01};
    const std::vector<std::uint8_t> c = {0x00, 0x00, 0x00, 0x43, 0, 0, 0x04, 0x01};
    // The first entry answers as an array controller, the second as a disk, and the third is not
    // registered and stays silent.
    carrier.entries = {a, b, c};
    Inquiry disk;
    disk.type = 0;
    carrier.devices[hex(a.data(), 8)] = Inquiry{};
    carrier.devices[hex(b.data(), 8)] = disk;
    ChainRef host(new WindowsHostController(ContextRef(), carrierRef));
    Listed found;
    dynamic_cast<WindowsHostController*>(host.get())->discover(nullptr, DX_CLASS_REMOTE_DEVICE, found.devices);
    ASSERT_EQ(found.devices.size(), 1u);
    // Starts at values other than those expected, so a field left unwritten fails the test.
    _DEXMO_SCSI_ADDRESSING_INFO address = {9, 9, 9};
    EXPECT_EQ(found.devices.front()->readScsiAddressingInfo(0, &address), kDXSInfoNoErr);
    // Byte 6 of the three entries is 2, 3 and 4, so target 2 also shows that the first entry was
    // the one kept.
    EXPECT_EQ(address.targetId, 2);
    EXPECT_EQ(address.lun, 0);
}

// ---- Fibre Channel remote controller -----------------------------------------------------

// Plays the Fibre Channel back end: answers the fibre remote controller's
// own inquiry and the 0xC5-wrapped inquiries of the positions behind it.
class FibreCarrier : public RequestChainNode, public WriteHandler<FibreLun, ScsiRequestStruct> {
public:
    FibreCarrier() : RequestChainNode(ContextRef(), ChainRef()) {}
    DexmoStatus write(FibreLun* unit, ScsiRequestStruct& record) override {
        _DEXMO_SCSI_REQUEST* request = record.request;
        const auto* cdb = static_cast<const std::uint8_t*>(request->cdb);
        // Logged for every request, whatever its opcode, so commands the branches below ignore can
        // still be checked for their addressing.
        luns.push_back(hex(unit->lun, 2));
        if (cdb[0] == 0x12) {
            answerInquiry(Inquiry{true, 0x0C, ownProduct}, request);
        } else if (cdb[0] == 0xC5 && cdb[3] == 0x12) {
            // In the wrapped command, byte 1 is the position asked and the inner command starts at
            // byte 3.
            positions.push_back(cdb[1]);
            const auto found = behind.find(cdb[1]);
            answerInquiry(found != behind.end() ? found->second : Inquiry{false}, request);
        }
        return kDXSInfoNoErr;
    }
    std::string ownProduct = ExternalControllerProducts[0];
    std::map<std::uint8_t, Inquiry> behind;
    std::vector<unsigned> positions;
    std::vector<std::string> luns;
};

TEST(FibreRemoteController, FindsEnclosureControllersBehindAndRoutesItsDrives) {
    ChainRef carrierRef(new FibreCarrier);
    auto& carrier = *dynamic_cast<FibreCarrier*>(carrierRef.get());
    Inquiry enclosure;
    enclosure.product = RemoteEnclosureProducts[0];
    carrier.behind[0xD0] = enclosure;
    ChainRef fibre(new WindowsFibreRemoteController(ContextRef(), carrierRef));
    auto* node = dynamic_cast<WindowsFibreRemoteController*>(fibre.get());

    Listed found;
    EXPECT_EQ(node->discover(nullptr, DX_CLASS_REMOTE_DEVICE, found.devices), kDXSInfoNoErr);
    // The probe goes on past the controller found at 0xD0 and covers all eight positions.
    EXPECT_EQ(carrier.positions, (std::vector<unsigned>{0x80, 0x90, 0xA0, 0xB0, 0xC0, 0xD0, 0xE0, 0xF0}));
    EXPECT_EQ(found.names(), (std::vector<std::string>{"rctrl 2 1"}));

    // Drives of the fibre remote controller itself.
    std::uint8_t cdb[6] = {0x00, 0, 0, 0, 0, 0};
    // Opcode 0 is TEST UNIT READY, which the carrier does not act on; only its LUN is recorded.
    _DEXMO_SCSI_REQUEST request;
    std::memset(&request, 0, sizeof(request));
    request.cdb = cdb;
    request.cdbLength = 6;
    ScsiRequestStruct record = {3, &request};
    const std::uint8_t id[16] = {1};
    ChainRef logical(new WindowsLogicalDrive(ContextRef(), fibre, 4, id, 0));
    // Discovery has already logged LUNs of its own.
    carrier.luns.clear();
    EXPECT_EQ(node->write(dynamic_cast<DefaultLogicalDrive*>(logical.get()), record), kDXSInfoNoErr);
    auto* property = new PhysicalDriveProperty;
    property->bus = 1;
    property->target = 3;
    ChainRef physical(new WindowsPhysicalDrive(0, ContextRef(property), fibre));
    EXPECT_EQ(node->write(dynamic_cast<DefaultPhysicalDrive*>(physical.get()), record), kDXSInfoNoErr);
    // Logical drive 4 is addressed as 00 05, one above its number; the physical drive on bus 1,
    // target 3 as 02 03, the bus raised by one and the target unchanged.
    EXPECT_EQ(carrier.luns, (std::vector<std::string>{"00 05", "02 03"}));

    // A drive of a remote controller below it is out of reach.
    ChainRef remote(new WindowsRemoteController(ContextRef(new FibreRemoteControllerProperty(2, 1)), fibre));
    ChainRef hidden(new WindowsPhysicalDrive(1, ContextRef(new PhysicalDriveProperty), remote));
    EXPECT_EQ(node->write(dynamic_cast<DefaultPhysicalDrive*>(hidden.get()), record), kDXSErrUnsupported);
}

TEST(FibreRemoteController, OtherProductsFindNoRemoteControllers) {
    ChainRef carrierRef(new FibreCarrier);
    auto& carrier = *dynamic_cast<FibreCarrier*>(carrierRef.get());
    carrier.ownProduct = ExternalControllerProducts[2];
    ChainRef fibre(new WindowsFibreRemoteController(ContextRef(), carrierRef));
    Listed found;
    EXPECT_EQ(dynamic_cast<WindowsFibreRemoteController*>(fibre.get())->discover(nullptr, DX_CLASS_REMOTE_DEVICE,
                                                                                 found.devices),
              kDXSInfoNoErr);
    EXPECT_TRUE(found.devices.empty());
    // Discovery stopped after the controller's own inquiry, still reporting success.
    EXPECT_TRUE(carrier.positions.empty());
}

// ---- Host-device fill from the configuration answer -------------------------------------------

TEST(HostDeviceFill, SlotDriverFeatureAndLocation) {
    // Each row pairs the slot in the configuration answer with the slot already in the record. A
    // configured 0xFFFF leaves the record's 6, and a record slot of 255 stays despite a configured
    // 3; otherwise the configured 4 replaces 2. Flags 9 rather than 1 appear for "ZXCISSS3 driver"
    // but not for "my zxcisss3".
    struct Case {
        std::uint16_t configSlot;
        std::uint16_t romSlot;
        const char* driverName;
        std::uint16_t expectedSlot;
        std::uint8_t expectedFlags;
    } cases[] = {
        {0xFFFF, 6, "VrxCissE", 6, 1},
        {3, 255, "VrxCissE", 255, 1},
        {4, 2, "ZXCISSS3 driver", 4, 9},
        {4, 4, "my zxcisss3", 4, 1},
    };
    bool loaded = false;
    ChainRef driverRef(new Driver::WindowsCissDriver(ChainRef(), loaded));
    auto& driver = *dynamic_cast<Driver::WindowsCissDriver*>(driverRef.get());
    for (const Case& c : cases) {
        std::uint8_t config[196] = {};
        const std::uint32_t board = 0x53037A31;
        std::memcpy(config + 40, &board, 4);
        std::memcpy(config + 44, &c.configSlot, 2);
        auto* property = new HostCtrlProperty(0, config);
        property->driverName = c.driverName;
        property->driverVersion = "1.2.3.4";
        ChainRef host(new WindowsHostController(ContextRef(property), driverRef));
        std::uint8_t record[788] = {};
        // The record is input as well as output: the slot is seeded at offset 8 and read back from
        // there after the call.
        std::memcpy(record + 8, &c.romSlot, 2);
        ASSERT_EQ(driver.read(host.get(), *reinterpret_cast<_DEXMO_HOST_DEVICE_INFO*>(record)), kDXSInfoNoErr);
        std::uint16_t slot = 0;
        std::uint32_t subsystem = 0;
        std::memcpy(&slot, record + 8, 2);
        std::memcpy(&subsystem, record + 28, 4);
        EXPECT_EQ(slot, c.expectedSlot) << c.driverName;
        EXPECT_EQ(record[620], c.expectedFlags) << c.driverName;
        // The bytes are unsigned, so a sum of 0 proves both are 0.
        EXPECT_EQ(record[783] + record[784], c.expectedFlags == 9 ? 2 : 0);
        // The board id comes back with its 16-bit halves swapped: 0x53037A31 becomes 0x7A315303.
        EXPECT_EQ(subsystem, 0x7A315303u);
        EXPECT_STREQ(reinterpret_cast<const char*>(record + 621), "1.2.3.4");
    }
}

}  // namespace

}  // namespace BackendRoutingTestFile
