// The BMIC commands against the emulated controller, carried by the
// stand-in back end: what they read is what the machine holds.

#include <gtest/gtest.h>

#include <cstring>
#include <nlohmann/json.hpp>

#include "bmic_backend.h"
#include "command/bmic/controller_commands.h"
#include "command/bmic/drive_map.h"
#include "emulation/machine/kestrel/kestrel_controller.h"

namespace EmulatedControllerTestFile {

namespace {

using BmicBackEnd::Fixture;

// Looked up anew on each call; the list must hold at least one controller.
BmicBackEnd::Controller& controller() { return BmicBackEnd::controllers()[0]; }
std::vector<BmicBackEnd::Sent>& sent() { return controller().sent; }

// Copies the bytes out, so the offset need not be aligned. The value is read in the host's byte
// order and the offset is not checked against the buffer's size.
std::uint32_t dword(const void* buffer, std::uint32_t offset)
{
    std::uint32_t value = 0;
    std::memcpy(&value, static_cast<const unsigned char*>(buffer) + offset, sizeof value);
    return value;
}

std::uint16_t word(const void* buffer, std::uint32_t offset)
{
    std::uint16_t value = 0;
    std::memcpy(&value, static_cast<const unsigned char*>(buffer) + offset, sizeof value);
    return value;
}

// Four drives, SN0 to SN3, with one RAID 1 logical drive on the first two. The tests derive their
// counts from this: four drives present, two assigned. The logical number is a parameter so that
// one above 255 can be tried.
nlohmann::json machineController(bool sas, int maxLogical, int maxPhysical, int logicalNumber)
{
    nlohmann::json drives = nlohmann::json::array();
    for (int i = 0; i < 4; ++i) {
        drives.push_back({{"serialNumber", "SN" + std::to_string(i)}, {"blocks", 2000000}});
    }
    return {{"serialNumber", "CTRL0001"},
            {"sas", sas},
            {"maxLogicalDrives", maxLogical},
            {"maxPhysicalDrives", maxPhysical},
            {"physicalDrives", drives},
            {"arrays",
             {{{"physicalDrives", {0, 1}},
               {"logicalDrives", {{{"number", logicalNumber}, {"raid", "1"}, {"blocksPerDrive", 100000}}}}}}}};
}

TEST_F(Fixture, ReadsWhatTheEmulatedControllerHolds)
{
    nlohmann::json state = machineController(false, 32, 128, 0);
    Emulator::KestrelController emulated(state);
    // The back end keeps the plain address of a local object, so commands can be carried only
    // while this test body runs.
    controller().emulated = &emulated;
    // The limits repeat those in the machine state, because the views choose their layout from the
    // device and not from the answer.
    ConcreteBMICDevice device(handle, 0, 32, 128);

    SenseControllerCommand<IdentifyControllerTrait> identify;
    ASSERT_TRUE(identify.execute(device));
    // Byte 6 carries the command, 0x11, and bytes 7 and 8 the transfer length, high byte first: 02
    // 00 is 512.
    EXPECT_EQ(BmicBackEnd::hex(sent()[0].cdb), "26 00 00 00 00 00 11 02 00 00");
    EXPECT_EQ(word(identify.getBuffer().get(), BmicLayout::FieldOffset("IDENTIFY_CONTROLLER",
                                                                       "wMaximumLogicalDevicesSupported")),
              32);
    DrivePresentMapView present(device, identify.getBuffer());
    EXPECT_EQ(present.CountSetBits(), 4u);

    SenseLogicalDriveCommand<SenseLogicalDriveConfigurationTrait> configuration(0);
    ASSERT_TRUE(configuration.execute(device));
    DriveAssignmentMapView assigned(device, configuration.getBuffer());
    EXPECT_EQ(assigned.CountSetBits(), 2u);

    SenseControllerCommand<SenseSubsystemInformationTrait> subsystem;
    EXPECT_TRUE(subsystem.execute(device));

    // This generation numbers its drives 0x80 | n.
    SensePhysicalDriveCommand<IdentifyPhysicalDriveTrait, 1> drive(0x81);
    EXPECT_TRUE(drive.execute(device));
    // The drive number travels in byte 2, and 08 00 asks for 2048 bytes.
    EXPECT_EQ(BmicBackEnd::hex(sent().back().cdb), "26 00 81 00 00 00 15 08 00 00");
    const Dictionary::FieldRecord* serial = Dictionary::FindField("PHYSICAL_DRIVE_STATUS", "sDriveSerialNumber");
    ASSERT_NE(serial, nullptr);
    // 0x81 is drive 1, hence SN1. Only three characters are compared, so whatever follows the
    // serial number in the field does not matter.
    EXPECT_EQ(std::memcmp(drive.getBuffer()->bytes + serial->offset, "SN1", 3), 0);

    // This would be drive 5, but the machine holds only 0 to 3, so the command must fail.
    SensePhysicalDriveCommand<IdentifyPhysicalDriveTrait, 1> absent(0x85);
    EXPECT_FALSE(absent.execute(device));
}

TEST_F(Fixture, ALargeControllerLearnsTheLogicalDriveConfigurationSize)
{
    nlohmann::json state = machineController(true, 512, 256, 0x105);
    Emulator::KestrelController emulated(state);
    controller().emulated = &emulated;
    ConcreteBMICDevice device(handle, 0, 512, 256);

    SenseLogicalDriveCommand<SenseLogicalDriveConfigurationTrait> configuration(0x105);
    ASSERT_TRUE(configuration.execute(device));
    // One execute sends two requests: the first asks for 512 bytes, and the second repeats it with
    // the size learnt from the answer.
    ASSERT_EQ(sent().size(), 2u);
    // A logical drive number above 255 is split: for 0x105 the low byte 05 is in byte 1 and the
    // high byte 01 in byte 9.
    EXPECT_EQ(BmicBackEnd::hex(sent()[0].cdb), "26 05 00 00 00 00 50 02 00 01");
    const std::uint32_t learnt = device.getTransferSize(0x50);
    // The answer states its own full size in the dword at 256, and the device remembers it under
    // command 0x50.
    EXPECT_EQ(dword(configuration.getBuffer().get(), 256), learnt);
    EXPECT_GT(learnt, 512u);
    EXPECT_EQ(sent()[1].dataLength, learnt);
    EXPECT_EQ(sent()[1].cdb[7], static_cast<std::uint8_t>(sent()[1].dataLength >> 8));

    // The extended drive-assignment map is read where the answer says it is.
    DriveAssignmentMapView assigned(device, configuration.getBuffer());
    EXPECT_TRUE(assigned.IsExtended());
    EXPECT_TRUE(assigned.IsInRange());
    EXPECT_EQ(assigned.GetByteSize(), 32u);
    EXPECT_EQ(assigned.CountSetBits(), 2u);
}

}  // namespace

}  // namespace EmulatedControllerTestFile
