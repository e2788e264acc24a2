// The Fibre Channel back end over the emulated machine's adapters: adapter
// discovery, remote devices through the inquiry data and through the HBA API
// library in claim order, the fibre pass-through and the identity query.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "backend_node_fixture.h"
#include "platform/windows/fibre/dorvi_driver.h"

namespace FibreBackendTestFile {

namespace {

using nlohmann::json;

// One device record for the machine file. Type is the SCSI peripheral device type: 0x0C is an
// array controller, 0x0D an enclosure, which the back end lists as a switch, and 0x00 a disk.
json device(int target, int type, const char* vendor, const char* product, int fibreAddress, const char* wwn) {
    return {{"bus", 0},        {"target", target}, {"lun", 0},         {"type", type},
            {"vendor", vendor}, {"product", product}, {"revision", "1.0"}, {"fibreAddress", fibreAddress},
            {"fibreLun", "0000000000000001"}, {"portWwn", wwn}};
}

// Two adapters on ports 2 and 4. The second leaves out slot, serial number and identity, so tests
// that read those use the first.
json fibreAdapters() {
    json first = {{"port", 2},
                  {"boardId", 0x0A0B0C0D},
                  {"slot", 5},
                  {"pci", {{"bus", 12}, {"device", 3}, {"function", 0}}},
                  {"serialNumber", "ZRNFC0000001"},
                  {"hbaName", "zrnfc-first"},
                  {"identity", {{"first", "0102030405060708"}, {"second", "1112131415161718"}, {"flags", 3}}}};
    // Two of these four are to be found. The vendor decides for type 0x0C, which keeps target 0
    // and drops target 2; it does not for type 0x0D, which keeps target 1. The disk at target 3 is
    // dropped despite its vendor.
    first["devices"] = json::array({device(0, 0x0C, "ZX", "ARRAY A", 0x10, "2100000000000A01"),
                                    device(1, 0x0D, "OTHER", "SWITCH A", 0x11, "2100000000000A02"),
                                    device(2, 0x0C, "OTHER", "FOREIGN ARRAY", 0x12, "2100000000000A03"),
                                    device(3, 0x00, "ZX", "DISK", 0x13, "2100000000000A04")});
    // Its device sits at the same bus, target and lun as the first adapter's array, and so gets
    // the same name: a name is unique within one adapter only.
    json second = {{"port", 4}, {"hbaName", "zrnfc-second"}, {"pci", {{"bus", 13}}}};
    second["devices"] = json::array({device(0, 0x0C, "ZENTIQ", "ARRAY B", 0x20, "2100000000000B01")});
    return json::array({first, second});
}

// Holds the adapters and remote devices a test has discovered until TearDown, which clears the
// devices before the adapters and both before the base fixture is taken down.
class FibreBackendTest : public BackEndNodeTest<Driver::DefaultWindowsDorviDriver, &Driver::buildWindowsDorviDriver,
                                                 Driver::WindowsDorviDriver> {
protected:
    void TearDown() override {
        clear(devices_);
        clear(adapters_);
        BackEndNodeTest::TearDown();
    }
    // The library flag decides whether the HBA API library is present, and with it which of the
    // two ways of finding remote devices is tested. The loops flag affects the first adapter only.
    void machine(bool library, bool loops = false) {
        writeMachine([&](json& m) {
            m["fibreAdapters"] = fibreAdapters();
            if (loops) {
                m["fibreAdapters"][0]["inquiryChainLoops"] = true;
            }
            if (library) {
                m["libraries"] = json::array({"HBAAPI.DLL"});
            }
            // Starts with an empty command log, which loggedInputs reads back later.
            m["commandLog"] = json::array();
        });
    }
    void findAdapters() {
        ASSERT_EQ(driver_->discover(DX_CLASS_HOST_CONTROLLER, adapters_), kDXSInfoNoErr);
        ASSERT_EQ(adapters_.size(), 2u);
    }
    // Found devices are appended to devices_ in discovery order, so after a first call on the
    // first adapter the front is its array controller and the back its switch. Further calls add
    // to the same list.
    std::vector<std::string> remoteNames(ManageableDevice* adapter) {
        ManageableDeviceList found;
        EXPECT_EQ(adapter->discover(DX_CLASS_REMOTE_DEVICE, found), kDXSInfoNoErr);
        std::vector<std::string> names;
        for (ManageableDevice* device : found) {
            names.push_back(device->readName());
            devices_.push_back(device);
        }
        return names;
    }

    ManageableDeviceList adapters_;
    ManageableDeviceList devices_;
};

TEST_F(FibreBackendTest, DefaultMachineHasNoFibreAdapter) {
    writeMachine();
    EXPECT_EQ(driver_->readName(), "Win Dorvi driver");
    EXPECT_EQ(driver_->readClassType(), DX_CLASS_FIBRE_CHANNEL);
    ASSERT_EQ(driver_->discover(DX_CLASS_HOST_CONTROLLER, adapters_), kDXSInfoNoErr);
    EXPECT_TRUE(adapters_.empty());
}

TEST_F(FibreBackendTest, InquiryDataKeepsTheMakersControllersAndEverySwitch) {
    machine(false);
    findAdapters();
    ManageableDevice* first = adapters_.front();
    EXPECT_EQ(first->readName(), "fibre Hba scsi port 2");
    EXPECT_EQ(remoteNames(first),
              (std::vector<std::string>{"fibre ctrl bus 0 target 0 lun 0", "fibre sw bus 0 target 1 lun 0"}));
    EXPECT_FALSE(node_->hbaApiAvailable());
    EXPECT_EQ(devices_.front()->getClassCode(), DX_CLASS_REMOTE_DEVICE);
    _DEXMO_OBJECT_INFO info = {0, 0, 0};
    devices_.front()->readObjectInfo(0, &info);
    EXPECT_EQ(info.flags, 5u);
    EXPECT_EQ(remoteNames(adapters_.back()), (std::vector<std::string>{"fibre ctrl bus 0 target 0 lun 0"}));
    // Asking an adapter for host controllers is answered with success and an empty list, not with
    // an error.
    ManageableDeviceList none;
    EXPECT_EQ(first->discover(DX_CLASS_HOST_CONTROLLER, none), kDXSInfoNoErr);
    EXPECT_TRUE(none.empty());
}

TEST_F(FibreBackendTest, AChainThatLoopsIsWalkedOnce) {
    machine(false, true);
    findAdapters();
    // The same two devices as without the loop, so none is listed twice.
    EXPECT_EQ(remoteNames(adapters_.front()).size(), 2u);
}

TEST_F(FibreBackendTest, HbaApiAdaptersArePairedInClaimOrder) {
    machine(true);
    findAdapters();
    // The first adapter asked takes the first library adapter, and the next one asked takes the
    // second. The pairing follows the order of these calls, so swapping them would swap the
    // claims.
    EXPECT_EQ(remoteNames(adapters_.front()),
              (std::vector<std::string>{"fibre ctrl bus 0 target 0 lun 0", "fibre sw bus 0 target 1 lun 0"}));
    EXPECT_TRUE(node_->hbaApiAvailable());
    EXPECT_EQ(remoteNames(adapters_.back()), (std::vector<std::string>{"fibre ctrl bus 0 target 0 lun 0"}));
    EXPECT_EQ(node_->claimedAdapterNames(), (std::list<std::string>{"zrnfc-first", "zrnfc-second"}));
    // Every library adapter is claimed: a third discovery finds nothing.
    EXPECT_TRUE(remoteNames(adapters_.front()).empty());
    // The next adapter discovery frees the claims.
    ManageableDeviceList again;
    // Claims last from one adapter discovery to the next. The result goes into a separate list
    // because adapters_ still holds the objects used above.
    ASSERT_EQ(driver_->discover(DX_CLASS_HOST_CONTROLLER, again), kDXSInfoNoErr);
    EXPECT_TRUE(node_->claimedAdapterNames().empty());
    // This local list is not seen by TearDown, so its objects are deleted here.
    for (ManageableDevice* device : again) {
        delete device;
    }
    // The devices' fibre addresses came from the adapters' own ports.
    const std::vector<std::string> queries = loggedInputs(0x4D008);
    int addressQueries = 0;
    for (const std::string& input : queries) {
        // The log is hexadecimal text with two characters to a byte, so character 8 is byte 4 and
        // character 32 is byte 16. The comparison adds 1 for a matching input and 0 otherwise.
        addressQueries += input.substr(8, 10) == "5652584643" && input.substr(32, 2) == "01";
    }
    // One query for each device kept: two on the first adapter and one on the second.
    EXPECT_EQ(addressQueries, 3);
}

TEST_F(FibreBackendTest, PassThroughDropsModifierBitsAndBoundsSense) {
    machine(false);
    findAdapters();
    remoteNames(adapters_.front());
    ASSERT_EQ(devices_.size(), 2u);
    ManageableDevice* fibreSwitch = devices_.back();
    // An INQUIRY command with an allocation length of 36, the size of the data buffer below.
    std::uint8_t cdb[6] = {0x12, 0, 0, 0, 36, 0};
    std::uint8_t data[36] = {};
    std::uint8_t sense[96];
    // The marker shows how far the sense area is written: 96 bytes are offered, 40 are reported
    // back, and byte 40 must still hold 0xEE.
    std::memset(sense, 0xEE, sizeof(sense));
    _DEXMO_SCSI_REQUEST request = scsiRequest(cdb, data);
    request.senseBuffer = sense;
    request.senseLength = sizeof(sense);
    // A value the call has to replace, as the status is expected to be 0 afterwards.
    request.commandStatus = 0x7777;
    // Of the request code 0x11 only the low 0x01 reaches the driver as the direction; the 0x10 bit
    // is dropped, as the logged input below shows.
    ASSERT_EQ(fibreSwitch->sendScsiRequest(0x11, &request), kDXSInfoNoErr);
    // Standard inquiry data holds the product name from byte 16, so this proves that the switch
    // answered and not the array controller.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(data + 16), 8), "SWITCH A");
    EXPECT_EQ(request.senseLength, 40u);
    EXPECT_EQ(sense[40], 0xEE);
    EXPECT_EQ(request.dataLength, 36u);
    EXPECT_EQ(request.commandStatus, 0);
    const std::vector<std::string> sent = loggedInputs(0x4D008);
    ASSERT_FALSE(sent.empty());
    // Character 120 is byte 60, where the four bytes 01 00 00 00 are a little-endian 1.
    EXPECT_EQ(sent.back().substr(120, 8), "01000000");  // direction at 60: a plain read
    // This 0x11 is the switch's fibreAddress from the device table. It equals the request code
    // passed above only by coincidence.
    EXPECT_EQ(sent.back().substr(56, 8), "11000000");   // the switch's fibre address word at 28
}

TEST_F(FibreBackendTest, ARemoteDeviceGivesNoScsiAddressAsIfItWereRead) {
    machine(false);
    findAdapters();
    remoteNames(adapters_.front());
    ASSERT_EQ(devices_.size(), 2u);
    // The fibre device a request is sent through zeroes the record it gives.
    const Driver::FibreDeviceAddress address = {};
    // Built directly, without a discovery, because discovered remote devices are objects of other
    // kinds with their own answers, checked below.
    Hardware::ScsiPortFibreDevice device(2, address);
    _DEXMO_SCSI_ADDRESSING_INFO record = {9, 9, 9};
    EXPECT_EQ(device.readScsiAddressingInfo(0, &record), kDXSInfoNoErr);
    EXPECT_EQ(record.pathId + record.targetId + record.lun, 0);
    // The remote controller answers a zeroed record; the switch has no address read.
    record = {9, 9, 9};
    EXPECT_EQ(devices_.front()->readScsiAddressingInfo(0, &record), kDXSInfoNoErr);
    EXPECT_EQ(record.pathId + record.targetId + record.lun, 0);
    record = {9, 9, 9};
    // Here only the status counts; the record's content is not checked.
    EXPECT_EQ(devices_.back()->readScsiAddressingInfo(0, &record), kDXSErrUnsupported);
}

TEST_F(FibreBackendTest, AdapterIdentityAndHostRecord) {
    machine(false);
    findAdapters();
    ManageableDevice* first = adapters_.front();
    _DEXMO_FIBRE_DEVICE_INFO identity;
    std::memset(&identity, 0xEE, sizeof(identity));
    ASSERT_EQ(first->readFibreDeviceInfo(0, &identity), kDXSInfoNoErr);
    // The eight bytes of the first name, the eight of the second and then the flags byte 3, which
    // makes 17 bytes in a row.
    const std::uint8_t expected[17] = {1, 2, 3, 4, 5, 6, 7, 8, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 3};
    EXPECT_EQ(std::memcmp(identity.bytes, expected, sizeof(expected)), 0);
    const std::vector<std::string> sent = loggedInputs(0x4D008);
    // Bytes 28 to 30 of the input, the place where a pass-through request carries the remote
    // device's fibre address.
    EXPECT_EQ(sent.back().substr(56, 6), "ffffff");  // the adapter itself
    // The host record is read as raw bytes, so the offsets below fix its layout. The zero fill
    // gives the serial number a terminator even if the call writes none.
    std::uint8_t record[788] = {};
    ASSERT_EQ(first->readHostDeviceInfo(0, reinterpret_cast<_DEXMO_HOST_DEVICE_INFO*>(record)), kDXSInfoNoErr);
    std::uint32_t subsystem = 0;
    std::memcpy(&subsystem, record + 28, 4);
    // The board id 0x0A0B0C0D comes back with its 16-bit halves exchanged, the bytes within each
    // half keeping their order.
    EXPECT_EQ(subsystem, 0x0C0D0A0Bu);
    // The PCI bus 12 and, in the next byte, device 3, both from the first adapter's record.
    EXPECT_EQ(record[34], 12);
    EXPECT_EQ(record[35], 3);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(record + 40)), "ZRNFC0000001");
    _DEXMO_FIBRE_HBA_INFO hba;
    EXPECT_EQ(first->readFibreHbaInfo(0, &hba), kDXSErrUnsupported);
}

}  // namespace

}  // namespace FibreBackendTestFile
