// The non-Kestrel back end over the emulated machine's device tree and
// plain disks: adapter enumeration, the host and drive records, drive
// typing through the pass-through probes, and commands to the disks.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "backend_node_fixture.h"
#include "emulation/win32/pass_through.h"
#include "platform/windows/hardware/drives.h"
#include "platform/windows/nonkestrel/nonkestrel_driver.h"

namespace NonkestrelBackendTestFile {

namespace {

using nlohmann::json;

// Drives the non-Kestrel back end over a machine of five plain adapters and checks the records it
// fills and the commands it sends. Controllers are discovered from the driver and drives from a
// controller, so enumerate comes before any drive is used. Records are read by byte offset, and
// commands are checked as hex text from the machine's command log. Writing the machine file again
// in the middle of a test gives an empty log and new faults, while the devices already found stay
// in use. The last two tests call the sense and text parsers directly, without a machine.
json disk(const char* kind, const char* description, const char* location = "Bus Number 0, Target Id 0, LUN 0") {
    return json{{"kind", kind}, {"description", description}, {"friendlyName", std::string(description) + " FN"},
                {"location", location}};
}

// Instances 105 (USB), 110 (hdc), 120 (SAS), 125 (a second Kestrel), 130 (SCSI, empty).
void plainMachine(json& m) {
    // Stands first in the file but has a higher instance than the USB adapter, so file order and
    // listing order differ. The 250-letter friendly name is longer than its field in the record.
    json sas = {{"class", "SCSIAdapter"},
                {"instance", 120},
                {"description", "Zed SAS Adapter"},
                {"friendlyName", std::string(250, 'F')},
                {"manufacturer", "Other Maker"},
                {"hardwareId", "PCI\\VEN_1AB2&DEV_0011&SUBSYS_abcd1234&REV_01"},
                {"location", "PCI bus 5, device 2, function 1"}};
    // A SATA disk by kind, yet it refuses IDENTIFY, so its type has to stay 0.
    json aborting = disk("sata", "Aborting SATA");
    aborting["identifyAborts"] = true;
    sas["disks"] = json::array({disk("sas", "SAS Disk", "Bus Number 1, Target Id 3, LUN 2"), disk("sata", "SATA Disk"),
                                disk("sat", "SAT Disk"), aborting});
    json usb = {{"class", "USB"}, {"instance", 105}, {"description", "USB Mass Storage"}, {"hardwareId", "USB\\VID_1"}};
    usb["disks"] = json::array({disk("none", "USB Disk")});
    // An hdc channel without disks, which the enumeration leaves out; the SCSI adapter 130 has
    // none either and is still listed.
    json ide = {{"class", "hdc"}, {"instance", 110}, {"description", "IDE Channel"}};
    // Passed over as a Kestrel adapter, so its disk must not turn up below any other controller.
    json kestrel = {{"class", "SCSIAdapter"}, {"instance", 125}, {"description", "Another Kestrel Adapter"}};
    kestrel["disks"] = json::array({disk("sas", "Orphan Disk")});
    json empty = {{"class", "SCSIAdapter"}, {"instance", 130}, {"description", "Empty SCSI"}};
    m["plainAdapters"] = json::array({sas, usb, ide, kestrel, empty});
    // Starts the log empty, so the requests counted later are the test's own.
    m["commandLog"] = json::array();
}

class NonKestrelTest : public BackEndNodeTest<Driver::DefaultWindowsNonKestrel, &Driver::buildWindowsNonKestrel> {
protected:
    void TearDown() override {
        // Drives go before the controllers they were discovered from, and both before the base
        // class tears down.
        clear(drives_);
        clear(controllers_);
        BackEndNodeTest::TearDown();
    }

    // A failed ASSERT leaves only this helper; the calling test goes on with whatever the list
    // holds.
    void enumerate() { ASSERT_EQ(driver_->discover(DX_CLASS_NONKL_CONTROLLER, controllers_), kDXSInfoNoErr); }
    // Walks the list with no bounds check, so the index must be below the list's size. The same
    // holds for drive below.
    ManageableDevice* controller(std::size_t index) {
        auto it = controllers_.begin();
        std::advance(it, index);
        return *it;
    }
    ManageableDevice* drive(std::size_t index) {
        auto it = drives_.begin();
        std::advance(it, index);
        return *it;
    }
    // Reading the record is also what types a drive: an untyped one is probed here, and later
    // commands depend on the type found. The 0xEE fill makes a byte the driver left unwritten
    // stand out from a real zero.
    _DEXMO_NONKL_PHYS_DRV_INFO driveRecord(ManageableDevice* device) {
        _DEXMO_NONKL_PHYS_DRV_INFO record;
        std::memset(&record, 0xEE, sizeof(record));
        EXPECT_EQ(device->readNonKestrelPhysicalDriveInfo(0, &record), kDXSInfoNoErr);
        return record;
    }
    std::vector<std::string> logged(std::uint32_t code) { return loggedInputs(code); }

    ManageableDeviceList controllers_;
    ManageableDeviceList drives_;
};

TEST_F(NonKestrelTest, DefaultMachineHasNoPlainAdapterAndOtherClassesFindNothing) {
    writeMachine();
    EXPECT_EQ(driver_->readName(), "DefaultWindowsNonKestrel");
    EXPECT_EQ(driver_->readClassType(), DX_CLASS_HOST_NONKL);
    ManageableDeviceList none;
    // A class this driver does not serve is answered with success and an empty list, not with an
    // error.
    EXPECT_EQ(driver_->discover(DX_CLASS_HOST_CONTROLLER, none), kDXSInfoNoErr);
    EXPECT_TRUE(none.empty());
    enumerate();
    EXPECT_TRUE(controllers_.empty());  // the Kestrel controller's adapter is passed over
}

TEST_F(NonKestrelTest, AdaptersInInstanceOrderWithTheirRecordsAndOwnDisks) {
    writeMachine(plainMachine);
    enumerate();
    // USB (105) with its disk, SAS (120), empty SCSI (130); hdc without disks and the Kestrel one are not listed.
    ASSERT_EQ(controllers_.size(), 3u);
    // Instances 105, 120 and 130, though the file lists them as 120, 105 and 130.
    const char* descriptions[] = {"USB Mass Storage", "Zed SAS Adapter", "Empty SCSI"};
    const int hasDisks[] = {1, 1, 0};
    for (std::size_t i = 0; i < 3; ++i) {
        ManageableDevice* c = controller(i);
        EXPECT_EQ(c->getClassCode(), DX_CLASS_NONKL_CONTROLLER);
        // The three adapters share this name, so the description in the record is what tells them
        // apart.
        EXPECT_EQ(c->readName(), "Non Kestrel Ctrl: SCSI0");
        _DEXMO_NONKL_HOST_DEVICE_INFO record;
        std::memset(&record, 0xEE, sizeof(record));
        ASSERT_EQ(c->readNonKestrelHostDeviceInfo(0, &record), kDXSInfoNoErr);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(record.bytes + 5)), descriptions[i]);
        EXPECT_EQ(record.bytes[325], hasDisks[i]) << i;
    }
    _DEXMO_NONKL_HOST_DEVICE_INFO sas;
    controller(1)->readNonKestrelHostDeviceInfo(0, &sas);
    // Bus, device and function come from the location text "PCI bus 5, device 2, function 1".
    EXPECT_EQ(sas.bytes[0], 5);
    EXPECT_EQ(sas.bytes[1], 2);
    EXPECT_EQ(sas.bytes[2], 1);
    // The friendly name is cut at its 240-byte field, unterminated.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(sas.bytes + 85), 240), std::string(240, 'F'));
    EXPECT_EQ(sas.bytes[325], 1);
    std::uint32_t subsystem = 0;
    std::memcpy(&subsystem, sas.bytes + 328, 4);
    // The hardware id says SUBSYS_abcd1234; the two 16-bit halves change places, giving
    // 0x1234ABCD.
    EXPECT_EQ(subsystem, 0x1234ABCDu);

    // The controller's fixed host-device record.
    std::uint8_t host[788];
    std::memset(host, 0xEE, sizeof(host));
    ASSERT_EQ(controller(1)->readHostDeviceInfo(0, reinterpret_cast<_DEXMO_HOST_DEVICE_INFO*>(host)), kDXSInfoNoErr);
    std::uint32_t word = 0;
    std::memcpy(&word, host + 20, 4);
    EXPECT_EQ(word, 0xDEADD00Du);
    EXPECT_EQ(host[36], 0xFF);
    EXPECT_EQ(host[100], 0);

    // Disks below the SAS adapter only: its own four, numbered from 0; twice gives the same numbers.
    for (int round = 0; round < 2; ++round) {
        // Without this the second round would add to the list of the first, and the old devices
        // would be counted with the new.
        clear(drives_);
        ASSERT_EQ(controller(1)->discover(DX_CLASS_NONKL_PHYSICAL_DISK, drives_), kDXSInfoNoErr);
        ASSERT_EQ(drives_.size(), 4u);
        EXPECT_EQ(drive(0)->readName(), "pdrive 0");
        EXPECT_EQ(drive(3)->readName(), "pdrive 3");
        EXPECT_EQ(drive(0)->getClassCode(), DX_CLASS_NONKL_PHYSICAL_DISK);
    }
    ManageableDeviceList other;
    // A controller refuses a class it does not serve, unlike the driver's own discover, which
    // succeeds with nothing found.
    EXPECT_EQ(controller(1)->discover(DX_CLASS_PHYSICAL_DISK, other), kDXSErrUnsupported);
    EXPECT_EQ(controller(2)->discover(DX_CLASS_NONKL_PHYSICAL_DISK, other), kDXSInfoNoErr);
    EXPECT_TRUE(other.empty());
}

TEST_F(NonKestrelTest, TheMakersAdapterThatSpeaksNoBmicIsListedToo) {
    writeMachine([](json& m) {
        // Has the maker's name as manufacturer but, unlike instance 125, no "Kestrel" in its
        // description. No instance, location or hardware id is given either, and the adapter must
        // still be listed.
        json ours = {{"class", "SCSIAdapter"},
                     {"description", "Maker SAS Adapter"},
                     {"manufacturer", OperatingSystem::AdapterManufacturerName}};
        m["plainAdapters"] = json::array({ours});
    });
    enumerate();
    ASSERT_EQ(controllers_.size(), 1u);
    EXPECT_EQ(controller(0)->getClassCode(), DX_CLASS_NONKL_CONTROLLER);
    EXPECT_EQ(controller(0)->readName(), "Non Kestrel Ctrl: SCSI0");
}

TEST_F(NonKestrelTest, DrivesAreTypedByTheirProbes) {
    writeMachine(plainMachine);
    enumerate();
    ASSERT_EQ(controller(1)->discover(DX_CLASS_NONKL_PHYSICAL_DISK, drives_), kDXSInfoNoErr);
    // SAS (VPD 0x86), SATA (ATA pass-through), SAT (ATA PASS-THROUGH (16)), and a disk that aborts IDENTIFY.
    const int types[] = {1, 3, 2, 0};
    // Each driveRecord call sends the probes of that disk, so the type is settled here and not at
    // discovery.
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(driveRecord(drive(i)).bytes[6], types[i]) << i;
    }
    const _DEXMO_NONKL_PHYS_DRV_INFO sas = driveRecord(drive(0));
    EXPECT_EQ(sas.bytes[0], 0);
    // "Bus Number 1, Target Id 3, LUN 2" is spread over bytes 1, 4 and 5, which are not adjacent.
    EXPECT_EQ(sas.bytes[1], 1);  // bus
    EXPECT_EQ(sas.bytes[4], 3);  // target
    EXPECT_EQ(sas.bytes[5], 2);  // LUN
    // The device is PlainDisk0 although the USB adapter, with a disk of its own, comes earlier in
    // the listing.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(sas.bytes + 7)), "\\\\.\\PlainDisk0");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(sas.bytes + 37)), "SAS Disk");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(sas.bytes + 293)), "SAS Disk FN");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(sas.bytes + 549)), "Bus Number 1, Target Id 3, LUN 2");

    // A disk nothing answers stays untyped.
    ManageableDeviceList usbDrives;
    ASSERT_EQ(controller(0)->discover(DX_CLASS_NONKL_PHYSICAL_DISK, usbDrives), kDXSInfoNoErr);
    ASSERT_EQ(usbDrives.size(), 1u);
    EXPECT_EQ(driveRecord(usbDrives.front()).bytes[6], 0);
    // TearDown clears only the two member lists, so a local list has to be cleared by hand.
    clear(usbDrives);
}

TEST_F(NonKestrelTest, CommandsCarryTheirDirectionAndAFailureRetypesTheDrive) {
    writeMachine(plainMachine);
    enumerate();
    ASSERT_EQ(controller(1)->discover(DX_CLASS_NONKL_PHYSICAL_DISK, drives_), kDXSInfoNoErr);
    // Untyped: nothing is sent.
    std::uint8_t cdb[10] = {0x2A};
    std::uint8_t data[512] = {};
    _DEXMO_SCSI_REQUEST request = scsiRequest(cdb, data);
    // The drive has only been discovered, so its type is still 0 and the command fails before a
    // request goes out.
    EXPECT_EQ(drive(0)->sendScsiRequest(2, &request), kDXSErrGeneral);
    // This read probes the drive and sets type 1, without which the commands below would fail as
    // well.
    ASSERT_EQ(driveRecord(drive(0)).bytes[6], 1);

    // Directions as the pass-through record names them; time-out 0 goes out as 1 s.
    writeMachine([](json& m) {
        // The fresh file drops the probe just sent from the log, so the three commands below are
        // the only entries. The drive object keeps its type.
        plainMachine(m);
    });
    struct Case {
        std::uint32_t direction;
        const char* dataIn;
    } cases[] = {{1, "01"}, {2, "00"}, {0, "02"}};
    // The caller's direction and the DataIn byte are numbered differently: 1 reads and goes out as
    // 1, 2 writes and goes out as 0, and 0 moves no data and goes out as 2.
    for (const Case& c : cases) {
        EXPECT_EQ(drive(0)->sendScsiRequest(c.direction, &request), kDXSInfoNoErr);
    }
    const std::vector<std::string> sent = logged(IOCTL_SCSI_PASS_THROUGH_DIRECT);
    ASSERT_EQ(sent.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        // Byte b starts at digit 2b of the logged text, so byte 8 is found at digit 16.
        EXPECT_EQ(sent[i].substr(16, 2), cases[i].dataIn) << i;       // DataIn at byte 8
        // The time-out is a little-endian 32-bit number, so 1 second reads 01000000.
        EXPECT_EQ(sent[i].substr(32, 8), "01000000") << i;            // TimeOutValue at byte 16
        EXPECT_EQ(sent[i].substr(72, 4), "2a00") << i;                // CDB at byte 36
    }

    // A command block longer than the record holds is refused, not cut.
    request.cdbLength = 17;
    // The record has room for 16 command bytes. The log still holding three entries shows that the
    // refusal came before anything was sent.
    EXPECT_EQ(drive(0)->sendScsiRequest(1, &request), kDXSErrInvalidParameter);
    EXPECT_EQ(logged(IOCTL_SCSI_PASS_THROUGH_DIRECT).size(), 3u);
    request.cdbLength = 10;

    // A failed command resets the type: the next record read probes again.
    writeMachine([](json& m) {
        plainMachine(m);
        // The fault fires once, so it hits the command and leaves the probe that follows to
        // succeed.
        m["faults"] = json::array({{{"device", "\\\\.\\PlainDisk0"}, {"error", 31}, {"times", 1}}});
    });
    EXPECT_EQ(drive(0)->sendScsiRequest(1, &request), kDXSErrGeneral);
    // The type reads 1 again only because the probe was repeated; a kept type would give the same
    // value but just one log entry.
    EXPECT_EQ(driveRecord(drive(0)).bytes[6], 1);
    EXPECT_EQ(logged(IOCTL_SCSI_PASS_THROUGH_DIRECT).size(), 2u);  // the failed command, then the probe
}

TEST_F(NonKestrelTest, ARequestForADriveThatIsNotItsOwnDiskIsRefusedAndNothingSent) {
    writeMachine(plainMachine);
    enumerate();
    // The binding gives access to the node, which the stranger drive needs as its parent.
    auto* sas = dynamic_cast<NonKestrelControllerBinding*>(controller(1));
    ASSERT_NE(sas, nullptr);
    // A plain physical drive below the controller: the controller has no route for it.
    PhysicalDriveBinding stranger(ChainRef(new Hardware::WindowsPhysicalDrive(0, ContextRef(), sas->node()->self())));
    std::uint8_t cdb[6] = {0x12, 0, 0, 0, 36, 0};
    std::uint8_t data[36] = {};
    _DEXMO_SCSI_REQUEST request = scsiRequest(cdb, data);
    for (std::uint32_t direction : {0u, 1u, 2u}) {
        EXPECT_EQ(stranger.sendScsiRequest(direction, &request), kDXSErrUnsupported) << direction;
    }
    // Nor is a request to the controller itself answered as sent.
    EXPECT_EQ(sas->sendScsiRequest(1, &request), kDXSErrUnsupported);
    // Both logs being empty also shows that listing the adapters sends no pass-through; probing
    // waits until a drive is used.
    EXPECT_TRUE(logged(IOCTL_SCSI_PASS_THROUGH_DIRECT).empty());
    EXPECT_TRUE(logged(IOCTL_ATA_PASS_THROUGH_DIRECT).empty());
}

TEST_F(NonKestrelTest, AtaCommandsThroughBothRoutesAndTheirStatus) {
    writeMachine(plainMachine);
    enumerate();
    ASSERT_EQ(controller(1)->discover(DX_CLASS_NONKL_PHYSICAL_DISK, drives_), kDXSInfoNoErr);
    // The types pick the route: 3 sends the task file through the ATA pass-through, 2 wraps it in
    // a SCSI command. Reading them first matters, as an untyped drive sends nothing.
    ASSERT_EQ(driveRecord(drive(1)).bytes[6], 3);
    ASSERT_EQ(driveRecord(drive(2)).bytes[6], 2);
    for (std::size_t index : {1u, 2u}) {
        std::uint8_t taskFile[16] = {};
        // The task file is two sets of eight registers; byte 14 is the command register of the
        // second set, and 0xEC is IDENTIFY DEVICE.
        taskFile[14] = 0xEC;
        std::uint8_t identify[512] = {};
        std::uint8_t sense[8];
        std::memset(sense, 0xEE, sizeof(sense));
        _DEXMO_SCSI_REQUEST request;
        std::memset(&request, 0, sizeof(request));
        // For an ATA drive the cdb pointer carries the task file, and cdbLength stays 0 from the
        // memset.
        request.cdb = taskFile;
        request.dataBuffer = identify;
        request.dataLength = sizeof(identify);
        request.senseBuffer = sense;
        request.senseLength = sizeof(sense);
        EXPECT_EQ(drive(index)->sendScsiRequest(1, &request), kDXSInfoNoErr) << index;
        // The model text starts at word 27, which is byte 54. Swapping each pair turns "RZ NMELU"
        // into "ZRN EMUL".
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(identify + 54), 8), "RZ NMELU") << index;  // ATA text, byte-swapped
        if (index == 1) {
            // Only the eight current registers come back, so the status is at 14 - 8 = 6.
            EXPECT_EQ(sense[6], 0x50);  // the returned task file's status register
        } else {
            EXPECT_EQ(sense[0], 0x72);  // descriptor sense, bounded by the 8-byte buffer
        }
    }
}

TEST(NonKestrelSense, AtaStatusInSenseData) {
    struct Case {
        std::vector<std::uint8_t> sense;
        bool success;
    };
    // Eight header bytes and one 14-byte descriptor make 22. The descriptor starts at byte 8 with
    // code 0x09 and 0x0C further bytes, and its last byte, 21, is the ATA status.
    std::vector<std::uint8_t> descriptor(22, 0);
    descriptor[0] = 0x72;
    descriptor[7] = 14;
    descriptor[8] = 0x09;
    descriptor[9] = 0x0C;
    descriptor[21] = 0x50;
    std::vector<std::uint8_t> descriptorError = descriptor;
    // 0x51 differs from 0x50 only in bit 0, the error bit of the status.
    descriptorError[21] = 0x51;
    std::vector<std::uint8_t> otherDescriptor = descriptor;
    otherDescriptor[8] = 0x00;
    // Fixed sense has the status in byte 4. Byte 3 is 0x04 in this case and the next, so it must
    // not decide the outcome.
    std::vector<std::uint8_t> fixed = {0x70, 0, 0, 0x04, 0x50, 0, 0, 10};
    std::vector<std::uint8_t> fixedError = {0x70, 0, 0, 0x04, 0x51, 0, 0, 10};
    // Two zero bytes mean no sense was returned and count as success, while an unknown response
    // code such as 0x7F counts as failure.
    const Case cases[] = {{descriptor, true},      {descriptorError, false}, {otherDescriptor, false},
                          {fixed, true},           {fixedError, false},      {{0x00, 0x00}, true},
                          {{0x7F, 0x00}, false}};
    for (const Case& c : cases) {
        EXPECT_EQ(Driver::DftWindowsNonKestrel::isSenseIndicatingSuccess(c.sense.data(),
                                                                          static_cast<std::uint32_t>(c.sense.size())),
                  c.success);
    }
    // The bytes are those of the successful case, but with length 0 none of them may be used, and
    // the answer is failure.
    EXPECT_FALSE(Driver::DftWindowsNonKestrel::isSenseIndicatingSuccess(descriptor.data(), 0));
}

TEST(NonKestrelParsing, LocationTextsAndHardwareIds) {
    struct Case {
        const char* text;
        int a, b, c;
    } cases[] = {{"PCI bus 4, device 17, function 2", 4, 17, 2},
                 {"Bus Number 1, Target Id 5, LUN 0", 1, 5, 0},
                 {"Port 2: Channel 3, Target 4, Lun 1", 3, 4, 1},
                 {"Channel 3 only", 0, 0, 0},
                 {"<empty>", 0, 0, 0}};
    for (const Case& c : cases) {
        // Starting from 9 shows that the parser writes zeros itself when a text does not match.
        std::uint8_t a = 9, b = 9, d = 9;
        // The port in "Port 2: Channel 3, Target 4, Lun 1" is skipped, giving 3, 4, 1. "Channel 3
        // only" gives three zeros, as a partial match is not kept.
        Hardware::NonKestrel::parseLocation(c.text, a, b, d);
        EXPECT_EQ(a, c.a) << c.text;
        EXPECT_EQ(b, c.b) << c.text;
        EXPECT_EQ(d, c.c) << c.text;
    }
    EXPECT_EQ(Hardware::NonKestrel::subsystemIdOf("PCI\\VEN_1AB2&DEV_0011&SUBSYS_abcd1234"), 0x1234ABCDu);
    // An id without a SUBSYS part yields 0.
    EXPECT_EQ(Hardware::NonKestrel::subsystemIdOf("PCI\\VEN_1AB2&DEV_0011&REV_01"), 0u);
}

}  // namespace

}  // namespace NonkestrelBackendTestFile
