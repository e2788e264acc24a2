// The driver handle iterators over the stand-in back end: what they list,
// what they record per handle, and walks that end on a parent that answers
// nothing.

#include <gtest/gtest.h>

#include <cstring>

#include "bmic_backend.h"
#include "command/iterators/handle_iterators.h"

namespace HandleIteratorTestFile {

namespace {

using BmicBackEnd::Fixture;

BmicBackEnd::Controller& controller(std::size_t index = 0) { return BmicBackEnd::controllers()[index]; }

// Walks the iterator once and keeps the handles. Tests then look up each handle's record on the
// same iterator, so it has to outlive the list.
template <class Iterator>
std::vector<DexmoHandle> handles(Iterator& iterator)
{
    return std::vector<DexmoHandle>(iterator.begin(), iterator.end());
}

// Uses the stored length instead of looking for a terminator, so trailing blanks survive and can
// be compared.
std::string text(const Common::string& value) { return std::string(value.c_str(), value.length()); }

BmicBackEnd::LogicalDisk logicalDisk(std::uint32_t bmic, bool external, const char* path)
{
    BmicBackEnd::LogicalDisk disk;
    disk.bmicInfo = bmic;
    disk.drive.external = external ? 1 : 0;
    // strncpy fills the rest of the field with zeros but adds no terminator when the path fills
    // it, so the path must be shorter than the field.
    std::strncpy(disk.drive.devicePath, path, sizeof disk.drive.devicePath);
    return disk;
}

TEST_F(Fixture, HostControllersAreListedWhenTheyAnswerTheirParameters)
{
    BmicBackEnd::Controller second;
    second.name = "ctrl-B";
    // Adding to the list may move its elements, so the code below fetches each controller again
    // and keeps no reference across this call.
    BmicBackEnd::controllers().push_back(second);
    std::vector<std::uint8_t> parameters(512, 0);
    std::memcpy(parameters.data() + 140, "ACCESS-A", 8);
    // Answers are keyed by BMIC command. The access id is put at byte 140 of the 512-byte answer
    // to 0x64.
    controller(0).answers[0x64] = parameters;
    // ctrl-B answers no controller parameters: it is found, but not listed.

    HostControllerIterator hosts;
    std::vector<DexmoHandle> listed = handles(hosts);
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(text(hosts.accessId(listed[0])), "ACCESS-A");
    EXPECT_EQ(hosts.hostDeviceInfo(listed[0]).hostType, 2u);
    // Two different ids: the host record carries the controller's name, while accessId above
    // returns the text from the controller parameters.
    EXPECT_STREQ(hosts.hostDeviceInfo(listed[0]).accessId, "ctrl-A");
    // A single request shows that the second controller was found and asked once, then dropped
    // because it gave no answer.
    EXPECT_EQ(controller(1).sent.size(), 1u);

    // The address of a local serves as a handle that was never listed. The lookup must return a
    // zero record, not fail.
    int other = 0;
    EXPECT_EQ(hosts.hostDeviceInfo(&other).hostType, 0u);
    EXPECT_TRUE(hosts.accessId(&other).empty());
}

TEST_F(Fixture, PhysicalDrivesAndTapesCarryTheirBmicRecords)
{
    // 0x2005 does not fit in a byte, so the test would notice a record cut to eight bits.
    controller().physicalDrives = {0x10, 0x11, 0x2005};
    controller().tapes = {0x40};
    PhysicalDriveIterator drives(handle);
    std::vector<DexmoHandle> listed = handles(drives);
    ASSERT_EQ(listed.size(), 3u);
    EXPECT_EQ(drives.bmicInfo(listed[0]), 0x10u);
    EXPECT_EQ(drives.bmicInfo(listed[2]), 0x2005u);
    int other = 0;
    EXPECT_EQ(drives.bmicInfo(&other), 0u);

    TapeDriveIterator tapes(handle);
    ASSERT_EQ(handles(tapes).size(), 1u);
    EXPECT_EQ(tapes.bmicInfo(*tapes.begin()), 0x40u);
}

TEST_F(Fixture, LogicalDrivesSplitIntoLocalAndExternal)
{
    // The volume number is the low 16 bits of this value, so 0x0105 is expected and the upper
    // 0x0003 is dropped.
    BmicBackEnd::LogicalDisk first = logicalDisk(0x00030105, false, "\\\\.\\PhysicalDrive2");
    first.drive.flags = 0x03;
    for (int i = 0; i < 16; ++i) {
        first.drive.uniqueId[i] = static_cast<std::uint8_t>(0xA0 + i);
    }
    // Sixteen characters without a terminator; the trailing blanks are expected back unchanged.
    std::memcpy(first.drive.enclosureProductId, "ENCLOSURE 12    ", 16);
    const std::uint8_t wwid[8] = {0x50, 0x01, 0x43, 0x80, 0x00, 0x0A, 0xBC, 0xDE};
    std::memcpy(first.drive.enclosureWwid, wwid, 8);
    first.drive.pathId = 1;
    first.drive.targetId = 2;
    first.drive.lun = 3;
    first.drive.diskNumber = 17;
    BmicBackEnd::LogicalDisk unreadable = logicalDisk(1, false, "\\\\.\\PhysicalDrive3");
    // This disk is marked local, so only its failing drive information can keep it out of the
    // local list.
    unreadable.driveInfoFails = true;
    controller().logicalDisks = {first, logicalDisk(2, true, "\\\\.\\PhysicalDrive4"), unreadable,
                                 logicalDisk(3, false, "\\\\.\\PhysicalDrive5")};

    LocalLogicalDriveIterator local(handle);
    std::vector<DexmoHandle> listed = handles(local);
    ASSERT_EQ(listed.size(), 2u);
    const LogicalDriveIterator::_LOGICAL_DRIVE_INFO& info = local.info(listed[0]);
    EXPECT_EQ(info.volumeNumber, 0x0105);
    EXPECT_EQ(info.inUse, 1);
    EXPECT_EQ(info.external, 0);
    EXPECT_EQ(text(info.accessName), "\\\\.\\PhysicalDrive2");
    EXPECT_EQ(text(info.volumeUniqueIdentifier), "A0A1A2A3A4A5A6A7A8A9AAABACADAEAF");
    EXPECT_EQ(text(info.enclosureProductId), "ENCLOSURE 12    ");
    EXPECT_EQ(text(info.enclosureWwid), "50014380000ABCDE");
    EXPECT_EQ(text(local.busId(listed[0])), "1");
    EXPECT_EQ(text(local.targetId(listed[0])), "2");
    EXPECT_EQ(text(local.lunId(listed[0])), "3");
    EXPECT_EQ(text(local.diskId(listed[0])), "17");
    // The second local entry is the last disk of the four: the external one and the unreadable one
    // are skipped without ending the walk.
    EXPECT_EQ(local.volumeNumber(listed[1]), 3);

    RemoteLogicalDriveIterator external(handle);
    std::vector<DexmoHandle> remote = handles(external);
    ASSERT_EQ(remote.size(), 1u);
    EXPECT_EQ(external.volumeNumber(remote[0]), 2);
    EXPECT_EQ(external.info(remote[0]).external, 1);

    // A handle that is not listed answers an empty record.
    int other = 0;
    EXPECT_EQ(local.volumeNumber(&other), 0);
    EXPECT_TRUE(local.accessName(&other).empty());
}

TEST_F(Fixture, RemoteControllersThatNameThemselvesGenericallyAreLeftOut)
{
    BmicBackEnd::RemoteDevice generic;
    generic.productId = "ARRAY CONTROLLER";
    BmicBackEnd::RemoteDevice named;
    named.productId = "ZX MIRKOSA 10   ";
    BmicBackEnd::RemoteDevice caseDiffers;
    caseDiffers.productId = "ARRAY Controller";
    // The same product text as the accepted device, so only the type can be the reason this one is
    // left out.
    BmicBackEnd::RemoteDevice otherType;
    otherType.type = 3;
    otherType.productId = "ZX MIRKOSA 10   ";
    controller().remotes = {generic, named, caseDiffers, otherType};

    RemoteControllerIterator remotes(handle);
    std::vector<DexmoHandle> listed = handles(remotes);
    ASSERT_EQ(listed.size(), 2u);
    // The field is read with an explicit length because sixteen characters may fill it without a
    // terminator.
    EXPECT_EQ(std::string(remotes.remoteDeviceInfo(listed[0]).productId, 16), "ZX MIRKOSA 10   ");
    // The generic name is matched with regard to case, so this spelling is still listed, in the
    // order the controller gave.
    EXPECT_EQ(std::string(remotes.remoteDeviceInfo(listed[1]).productId, 16), "ARRAY Controller");
}

TEST_F(Fixture, WalksBelowAParentThatAnswersNothingEnd)
{
    // A valid address that is no driver object, so each walk below has to end at once instead of
    // failing or looping.
    int notAnObject = 0;
    DexmoHandle invalid = &notAnObject;
    LocalLogicalDriveIterator local(invalid);
    PhysicalDriveIterator drives(invalid);
    TapeDriveIterator tapes(invalid);
    CSMIDeviceIterator devices(invalid);
    RemoteControllerIterator remotes(invalid);
    EXPECT_TRUE(handles(local).empty());
    EXPECT_TRUE(handles(drives).empty());
    EXPECT_TRUE(handles(tapes).empty());
    EXPECT_TRUE(handles(devices).empty());
    EXPECT_TRUE(handles(remotes).empty());

    // The root has neither logical-disk class: the fallback class ends too.
    RemoteLogicalDriveIterator rootDisks(nullptr);
    EXPECT_TRUE(handles(rootDisks).empty());

    int other = 0;
    EXPECT_TRUE(devices.sasAddressText(&other).empty());
    EXPECT_EQ(devices.deviceType(&other), 0);
    // For an unlisted handle the output is left alone: 77 must survive, so a caller has to set its
    // variable beforehand.
    std::uint64_t address = 77;
    devices.sasAddress(&other, address);
    EXPECT_EQ(address, 77u);
}

}  // namespace

namespace {

_DEXMO_CSMI_DEVICE_INFO csmiDevice(std::uint8_t type, std::uint8_t port, std::uint8_t phy, std::uint8_t expanderLast)
{
    _DEXMO_CSMI_DEVICE_INFO device;
    // Zeroing first gives the fields not set here a known value. Of the expander address only the
    // last byte is then filled in, so 0xAB reads back as 00000000000000AB.
    std::memset(&device, 0, sizeof device);
    device.deviceType = type;
    device.port = port;
    const std::uint8_t address[8] = {0x50, 0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66};
    std::memcpy(device.sasAddress, address, 8);
    device.expanderPhy = phy;
    device.expanderSasAddress[7] = expanderLast;
    device.extra = 0x99;
    return device;
}

TEST_F(Fixture, ScsiHostControllersOfTheFamilyAndTheirDevices)
{
    const std::uint32_t base = ScsiHostControllerIterator::kSubsystemBase;
    BmicBackEnd::Adapter inFamily;
    inFamily.name = "hba-0";
    // The accepted range runs from the base to base + 5. The other adapters stand just outside it
    // at base + 6 and base - 1, and the last has a subsystem in range but another host type.
    inFamily.subsystemId = base + 5;
    inFamily.devices = {csmiDevice(0x10, 1, 0, 0), csmiDevice(0x0D, 2, 7, 0xAB)};
    BmicBackEnd::Adapter beyond;
    beyond.name = "hba-1";
    beyond.subsystemId = base + 6;
    BmicBackEnd::Adapter below;
    below.name = "hba-2";
    below.subsystemId = base - 1;
    BmicBackEnd::Adapter notArray;
    notArray.name = "hba-3";
    notArray.hostType = 1;
    notArray.subsystemId = base;
    BmicBackEnd::adapters() = {inFamily, beyond, below, notArray};
    // The adapters are replaced before the driver is opened again, and the test takes its handles
    // from a fresh iterator instead of using the fixture's.
    BmicBackEnd::reopen();

    ScsiHostControllerIterator hosts;
    std::vector<DexmoHandle> listed = handles(hosts);
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(text(hosts.accessId(listed[0])), "hba-0");

    CSMIDeviceIterator devices(listed[0]);
    std::vector<DexmoHandle> found = handles(devices);
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(devices.deviceType(found[0]), 0x10);
    EXPECT_EQ(devices.portNumber(found[0]), 1);
    EXPECT_EQ(text(devices.sasAddressText(found[0])), "5000112233445566");
    // A listed device with no expander gives sixteen zeros, unlike an unlisted handle, whose text
    // is empty.
    EXPECT_EQ(text(devices.parentSasAddressText(found[0])), "0000000000000000");
    EXPECT_EQ(devices.parentPhyIdentifier(found[1]), 7);
    EXPECT_EQ(text(devices.parentSasAddressText(found[1])), "00000000000000AB");
    EXPECT_EQ(devices.lastByte(found[1]), 0x99);
    std::uint64_t address = 0;
    devices.sasAddress(found[0], address);
    // The integer holds the eight address bytes in their stored order, not as a number with its
    // high byte first. The test therefore checks bytes in memory, 0x50 first and 0x66 last.
    std::uint8_t stored[8];
    std::memcpy(stored, &address, 8);
    EXPECT_EQ(stored[0], 0x50);
    EXPECT_EQ(stored[7], 0x66);
}

}  // namespace

}  // namespace HandleIteratorTestFile
