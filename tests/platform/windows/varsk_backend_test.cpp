// The SAS adapter back end over the emulated machine's CSMI adapters:
// adapter discovery on the SCSI ports, the topology walk through cabled
// expanders, the adapter's identity and the SSP pass-through to a device.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "backend_node_fixture.h"
#include "platform/windows/varsk/varsk_driver.h"

namespace VarskBackendTestFile {

namespace {

using nlohmann::json;

// Checks the back end from the outside. A test writes a machine file, asks the driver for
// adapters, asks an adapter for its CSMI devices, and then reads records or sends a pass-through
// request through the device found. One topology, built by sasAdapter, feeds all the machine
// tests, so a change to it moves the expected device rows, the device count and the identity bytes
// together. The lists that discover fills hold pointers the test has to release. The naming test
// at the end needs no machine and works on a record filled by hand.
std::string hex(const std::uint8_t* bytes, std::size_t count) {
    std::string text;
    // Room for two digits and the terminator, so a byte such as 0x05 keeps its leading zero as
    // "05" and eight bytes always give sixteen characters.
    char digits[3];
    for (std::size_t i = 0; i < count; ++i) {
        std::snprintf(digits, sizeof(digits), "%02X", bytes[i]);
        text += digits;
    }
    return text;
}

// Two expanders cabled to each other, a drive reachable through both, a
// virtual-phy SEP, a tape and a device of unknown type.
json sasAdapter(std::uint32_t port, std::uint32_t flags) {
    // Entries of a phys list name other devices by key. E1 and E2 name each other and E1 also
    // names itself, so a walk that did not remember visited addresses would not end here. A null
    // entry yields no device.
    json devices = {
        {"D2", {{"type", "drive"}, {"sasAddress", "50000000000000D2"}, {"product", "DIRECT DRIVE"}}},
        {"D1", {{"type", "drive"}, {"sasAddress", "50000000000000D1"}, {"product", "SHARED DRIVE"}, {"sata", true}}},
        {"E1", {{"type", "edge"}, {"sasAddress", "50000000000000E1"}, {"phys", {"D1", "E2", "S1", "E1", nullptr}}}},
        {"E2", {{"type", "fanout"}, {"sasAddress", "50000000000000E2"}, {"phys", {"E1", "D1", "T1", "U1"}}}},
        {"S1", {{"type", "sep"}, {"sasAddress", "50000000000000C1"}, {"product", "ENCLOSURE"}, {"virtual", true}}},
        {"T1", {{"type", "tape"}, {"sasAddress", "50000000000000B1"}, {"product", "TAPE"}}},
        {"U1", {{"type", "drive"}, {"sasAddress", "50000000000000B2"}, {"peripheral", 0x20}}},
    };
    return {{"port", port},
            {"controllerFlags", flags},
            {"boardId", 0x12345678},
            {"slot", 6},
            {"pci", {{"bus", 9}, {"device", 2}, {"function", 1}}},
            {"serialNumber", "ZRNSAS000001"},
            {"firmware", {1, 2, 3, 4}},
            {"bios", {5, 6, 7, 8}},
            {"driver", {{"name", "VarskSas"}, {"version", {2, 1, 0, 7}}}},
            {"phys", {"D2", "E1", "E2", nullptr}},
            {"devices", devices}};
}

class VarskTest : public BackEndNodeTest<Driver::DefaultWindowsVarskDriver, &Driver::buildWindowsVarskDriver> {
protected:
    // Devices were found through an adapter and adapters through the driver, so the lists are
    // emptied in the reverse order, before the base class tears down its part.
    void TearDown() override {
        clear(devices_);
        clear(adapters_);
        BackEndNodeTest::TearDown();
    }
    // Must run before discover. Of the two adapters just port 3 is accepted, which is why the
    // tests take adapters_.front() without looking at its port.
    void machineWithAdapters() {
        writeMachine([](json& m) {
            m["sasAdapters"] = json::array({sasAdapter(5, 8), sasAdapter(3, 9)});
        });
    }

    // Kept in the fixture rather than in the tests because a failing ASSERT leaves the test body
    // at once, while TearDown still runs and clears both lists.
    ManageableDeviceList adapters_;
    ManageableDeviceList devices_;
};

// The two adapters sit on either side of the limit: flags 8 is turned away and flags 9 is
// accepted, and the name ending in 3 shows which port survived.
TEST_F(VarskTest, AdaptersNeedControllerFlagsAboveEight) {
    machineWithAdapters();
    EXPECT_EQ(driver_->readName(), "DefaultVarskDriver");
    EXPECT_EQ(driver_->readClassType(), DX_CLASS_HOST_SCSI);
    ASSERT_EQ(driver_->discover(DX_CLASS_HOST_CONTROLLER, adapters_), kDXSInfoNoErr);
    ASSERT_EQ(adapters_.size(), 1u);  // port 5 answers flags 8; the Kestrel controller is no HBA
    ManageableDevice* adapter = adapters_.front();
    EXPECT_EQ(adapter->getClassCode(), DX_CLASS_HOST_CONTROLLER);
    EXPECT_EQ(adapter->readName(), "Varsk HBA 3");
    _DEXMO_PRESENCE_INFO presence = {0xEE};
    EXPECT_EQ(adapter->readPresenceInfo(0, &presence), kDXSInfoNoErr);
    EXPECT_EQ(presence.present, 0);
    _DEXMO_OBJECT_INFO info = {0, 0, 0};
    EXPECT_EQ(adapter->readObjectInfo(0, &info), kDXSInfoNoErr);
    EXPECT_EQ(info.flags, 9u);
}

TEST_F(VarskTest, IdentityRecordMatchesTheMachineFile) {
    machineWithAdapters();
    ASSERT_EQ(driver_->discover(DX_CLASS_HOST_CONTROLLER, adapters_), kDXSInfoNoErr);
    ASSERT_EQ(adapters_.size(), 1u);
    // The record is read as raw bytes to pin its layout. The buffer has to be at least as large as
    // what the call fills, and the 0xEE fill makes an unwritten 16-bit field show up as 0xEEEE.
    std::uint8_t record[788];
    std::memset(record, 0xEE, sizeof(record));
    ASSERT_EQ(adapters_.front()->readHostDeviceInfo(0, reinterpret_cast<_DEXMO_HOST_DEVICE_INFO*>(record)),
              kDXSInfoNoErr);
    // Values are little-endian whatever the host: bytes 78 56 read as 0x5678, and u32 puts the
    // second pair above the first.
    auto u16 = [&](std::size_t at) { return static_cast<unsigned>(record[at] | (record[at + 1] << 8)); };
    auto u32 = [&](std::size_t at) { return u16(at) | (u16(at + 2) << 16); };
    auto text = [&](std::size_t at) { return std::string(reinterpret_cast<const char*>(record + at)); };
    EXPECT_EQ(u32(0), 2u);
    EXPECT_EQ(u32(4), 1u);
    EXPECT_EQ(u16(8), 6u);
    // The board id 0x12345678 appears three times: its low half here, its high half at 22, and at
    // 28 the whole with the halves exchanged, 0x56781234.
    EXPECT_EQ(u16(20), 0x5678u);
    EXPECT_EQ(u16(22), 0x1234u);
    EXPECT_EQ(u32(28), 0x56781234u);
    EXPECT_EQ(u16(32), 0xFFFFu);
    EXPECT_EQ(record[34], 9);
    EXPECT_EQ(record[35], 2);
    EXPECT_EQ(record[36], 1);
    EXPECT_EQ(text(40), "ZRNSAS000001");
    // Firmware numbers 1, 2, 3, 4 are joined as "1.2-3.4" and the BIOS ones in the same way,
    // whereas the driver version uses dots throughout.
    EXPECT_EQ(text(104), "1.2-3.4");
    EXPECT_EQ(text(360), "5.6-7.8");
    EXPECT_EQ(u16(616), 255u);
    EXPECT_EQ(record[620], 6);
    EXPECT_EQ(text(621), "2.1.0.7");
    EXPECT_EQ(text(702), "VarskSas");
}

TEST_F(VarskTest, CrossCabledExpandersAreWalkedOnceAndASharedDriveRecordedOnce) {
    machineWithAdapters();
    ASSERT_EQ(driver_->discover(DX_CLASS_HOST_CONTROLLER, adapters_), kDXSInfoNoErr);
    ASSERT_EQ(adapters_.size(), 1u);
    ManageableDevice* adapter = adapters_.front();
    ASSERT_EQ(adapter->discover(DX_CLASS_CSMI_DEVICE, devices_), kDXSInfoNoErr);
    // One row per device in the order discover appends them. The phy is the adapter's own, so the
    // three devices behind E1 all show 1. A zero expander address marks a direct attachment, and
    // index matches the position in the parent's phys list.
    struct Expected {
        std::uint8_t type;
        std::uint8_t phy;
        const char* address;
        std::uint8_t expanderPhy;
        const char* expander;
        std::uint8_t index;
    } expected[] = {
        {0x10, 0, "50000000000000D2", 0, "0000000000000000", 0},
        {0x20, 1, "50000000000000E1", 0, "0000000000000000", 1},
        {0x10, 1, "50000000000000D1", 1, "50000000000000E1", 0},  // the route found first
        {0x30, 1, "50000000000000E2", 1, "50000000000000E1", 1},
        {0x0D, 1, "50000000000000C1", 1, "50000000000000E1", 2},
    };
    // D2 and E1 come from the adapter, D1, E2 and S1 from E1. E2's own route to D1 and the
    // adapter's direct link to E2 add no second record, and the tape T1 and the unknown U1 get
    // none.
    ASSERT_EQ(devices_.size(), 5u);
    std::size_t i = 0;
    for (ManageableDevice* device : devices_) {
        EXPECT_EQ(device->getClassCode(), DX_CLASS_CSMI_DEVICE);
        EXPECT_EQ(device->readName(), "DefaultCSMIDevice");
        _DEXMO_CSMI_DEVICE_INFO record;
        ASSERT_EQ(device->readCsmiDeviceInfo(0, &record), kDXSInfoNoErr);
        // The index moves on here, so the number printed by a failing check below is one more than
        // the row's position in the table.
        const Expected& e = expected[i++];
        EXPECT_EQ(record.deviceType, e.type) << i;
        EXPECT_EQ(record.port, e.phy) << i;
        EXPECT_EQ(hex(record.sasAddress, 8), e.address) << i;
        EXPECT_EQ(record.expanderPhy, e.expanderPhy) << i;
        EXPECT_EQ(hex(record.expanderSasAddress, 8), e.expander) << i;
        EXPECT_EQ(record.extra, e.index) << i;
    }
    // This list is reached without naming an adapter, so it outlives a single walk; it has to be
    // empty once discover returns.
    EXPECT_TRUE(Driver::varskDiscoveryAddresses().empty());

    // A second walk finds the same devices again.
    ManageableDeviceList again;
    ASSERT_EQ(adapter->discover(DX_CLASS_CSMI_DEVICE, again), kDXSInfoNoErr);
    EXPECT_EQ(again.size(), 5u);
    // Each discover hands out new objects that belong to the caller, and TearDown does not know
    // this local list.
    for (ManageableDevice* device : again) {
        delete device;
    }
    ManageableDeviceList none;
    EXPECT_EQ(adapter->discover(DX_CLASS_HOST_CONTROLLER, none), kDXSErrUnsupported);
    EXPECT_TRUE(none.empty());
}

TEST_F(VarskTest, SspPassThroughToACsmiDeviceIsBoundedByTheCallersBuffer) {
    machineWithAdapters();
    ASSERT_EQ(driver_->discover(DX_CLASS_HOST_CONTROLLER, adapters_), kDXSInfoNoErr);
    ASSERT_EQ(adapters_.front()->discover(DX_CLASS_CSMI_DEVICE, devices_), kDXSInfoNoErr);
    // Position 2 in walk order is D1, the drive behind the expander whose product text is "SHARED
    // DRIVE".
    ManageableDevice* shared = *std::next(devices_.begin(), 2);
    // A SCSI INQUIRY asking for 0x24 = 36 bytes. The product text starts at byte 16 of the answer,
    // so a 20-byte buffer receives just its first four letters, "SHAR", and byte 20 must keep its
    // fill.
    std::uint8_t cdb[6] = {0x12, 0, 0, 0, 0x24, 0};
    std::uint8_t data[40];
    std::memset(data, 0xEE, sizeof(data));
    _DEXMO_PASSTHRU_REQUEST request;
    std::memset(&request, 0, sizeof(request));
    request.scsi.cdb = cdb;
    request.scsi.cdbLength = 6;
    request.scsi.dataBuffer = data;
    request.scsi.dataLength = 20;  // less than the 116 bytes the device answers
    ASSERT_EQ(shared->writePassthruRequest(1, &request), kDXSInfoNoErr);
    EXPECT_EQ(request.scsi.dataLength, 20u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(data + 16), 4), "SHAR");
    EXPECT_EQ(data[20], 0xEE);
    // Directions other than read, write and none, and over-long CDBs, send nothing.
    EXPECT_EQ(shared->writePassthruRequest(4, &request), kDXSErrDriver);
    // Direction 1 was accepted above, so the length alone decides here. The pointer still leads to
    // six bytes, so the request must be refused before 17 are read from it.
    request.scsi.cdbLength = 17;
    EXPECT_EQ(shared->writePassthruRequest(1, &request), kDXSErrDriver);
}

TEST_F(VarskTest, AnswersAreReadOnlyAsFarAsTheyReach) {
    writeMachine([](json& m) {
        json adapter = sasAdapter(3, 9);
        adapter["reportedPhyCount"] = 255;  // the answer holds 32 entries
        adapter["devices"]["D2"]["senseBytes"] = 300;  // more than the 256-byte response field
        m["sasAdapters"] = json::array({adapter});
    });
    ASSERT_EQ(driver_->discover(DX_CLASS_HOST_CONTROLLER, adapters_), kDXSInfoNoErr);
    ASSERT_EQ(adapters_.front()->discover(DX_CLASS_CSMI_DEVICE, devices_), kDXSInfoNoErr);
    // The inflated phy count must not turn bytes beyond the answer into devices: the same five are
    // found as with the true count.
    ASSERT_EQ(devices_.size(), 5u);
    std::uint8_t cdb[6] = {0x00, 0, 0, 0, 0, 0};
    std::uint8_t sense[400];
    std::memset(sense, 0xEE, sizeof(sense));
    _DEXMO_PASSTHRU_REQUEST request;
    std::memset(&request, 0, sizeof(request));
    request.scsi.cdb = cdb;
    request.scsi.cdbLength = 6;
    request.scsi.senseBuffer = sense;
    request.scsi.senseLength = sizeof(sense);
    // The first device is D2, the one given 300 sense bytes. The caller offers 400 and the
    // response field holds 256, so 256 are copied: byte 255 is the last one written and byte 256
    // keeps its fill.
    ASSERT_EQ(devices_.front()->writePassthruRequest(3, &request), kDXSInfoNoErr);
    EXPECT_EQ(request.scsi.scsiStatus, 2);
    EXPECT_EQ(request.scsi.senseLength, 256u);
    EXPECT_EQ(sense[0], 0x70);
    EXPECT_EQ(sense[255], 0x5A);
    EXPECT_EQ(sense[256], 0xEE);
}

TEST(VarskNames, DriveNameReadsTheAddressAsTwoWords) {
    _DEXMO_CSMI_DEVICE_INFO record;
    std::memset(&record, 0, sizeof(record));
    const std::uint8_t address[8] = {0x50, 0x00, 0x00, 0x00, 0x01, 0x02, 0x03, 0xA4};
    std::memcpy(record.sasAddress, address, 8);
    // Each half of the address is read as a little-endian word and printed without padding: 50 00
    // 00 00 becomes 50, and 01 02 03 A4 becomes A4030201.
    EXPECT_EQ(Driver::WindowsVarskDriver::driveName(record), "sas pdrv 50 A4030201");
}

}  // namespace

}  // namespace VarskBackendTestFile
