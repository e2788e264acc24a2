/*
 * Checks how capture records turn raw device attributes into the text of a capture file. Each test
 * builds a small device tree, constructs a record from one of its devices, and compares the
 * record's fields with expected strings. Records copy what they need when constructed, so a test
 * that changes a device afterwards must call read() again or build a new record. The later tests
 * cover the drive-address helpers and the cleaning of device text, first on its own and then
 * through the records.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "capture_tree.h"
#include "frontend/capture/capture_records.h"

namespace CaptureRecordsTestFile {

using namespace CaptureTree;

namespace {

// root > controller > array > logical drive, with the controller's cache board.
struct ArrayTree {
    // Members are initialised in declaration order and each one is the parent of the next, so
    // these lines must stay in this order.
    DevicePtr root = makeRoot();
    // The cache-board attribute sits on the controller, two levels above the logical drive, so the
    // drive's record has to look upwards to find it.
    DevicePtr controller = add(root, "ATTR_VALUE_TYPE_ARRAY_CONTROLLER",
                               {{"ATTR_NAME_CACHE_BOARD_PRESENT", "ATTR_VALUE_CACHE_BOARD_PRESENT_TRUE"}});
    DevicePtr array = add(controller, "ATTR_VALUE_TYPE_ARRAY", {{"ATTR_NAME_ARRAY_LABEL", "A"}});
    DevicePtr logical = add(array, "ATTR_VALUE_TYPE_LOGICAL_DRIVE",
                            {{"ATTR_NAME_USEABLE_BLOCKS", "4194304"},
                             {"ATTR_NAME_STRIPE_SIZE", "128"},
                             {"ATTR_NAME_RAID", "ATTR_VALUE_RAID_5"},
                             {"ATTR_NAME_DRIVE_NUMBER", "0"}});
};

} // namespace

// Follows one record through a normal drive, changed values read into the same object, a drive
// with almost no attributes, and a drive with no controller above it.
TEST(CaptureRecords, LogicalDriveGeometryAndNumbering)
{
    ArrayTree t;
    LogicalDrive drive(t.logical);
    // Blocks are 512 bytes: 4194304 blocks are 2048 MiB, and a strip of 128 blocks is 64 KiB. The
    // raw drive number 0 becomes 1 because numbers in the capture start at 1.
    EXPECT_EQ(drive.size, "2048");
    EXPECT_EQ(drive.sizeBlocks, "4194304");
    EXPECT_EQ(drive.stripeSize, "64");
    EXPECT_EQ(drive.raid, "5");
    EXPECT_EQ(drive.number, "1");
    EXPECT_EQ(drive.cacheBoardPresent, "True");
    EXPECT_FALSE(drive.rapidParityInitialization);

    // Sizes past 32 bits, other RAID names, and a drive that reports nothing.
    setAll(t.logical, {{"ATTR_NAME_USEABLE_BLOCKS", "10737418240"},
                       {"ATTR_NAME_RAID", " ATTR_VALUE_RAID_1ADM "},
                       {"ATTR_NAME_DRIVE_NUMBER", "31"},
                       {"ATTR_NAME_STATUS", "ATTR_VALUE_STATUS_RPI_IN_PROGRESS"}});
    // Changing the device does not touch the record; read() takes the new values into the same
    // object.
    drive.read();
    // 10737418240 blocks divided by 2048 blocks per MiB gives 5242880. The count is above
    // 4294967296, so 32-bit arithmetic would yield a wrong size.
    EXPECT_EQ(drive.size, "5242880");
    EXPECT_EQ(drive.sizeBlocks, "10737418240");
    // The spaces around the raw value are dropped along with its prefix, leaving just the RAID
    // name.
    EXPECT_EQ(drive.raid, "1ADM");
    EXPECT_EQ(drive.number, "32");
    EXPECT_TRUE(drive.rapidParityInitialization);

    // The usual RAID prefix appears here in the middle of the value and not at its start, so the
    // RAID text must come out empty and not as 5.
    DevicePtr bare = add(t.array, "ATTR_VALUE_TYPE_LOGICAL_DRIVE", {{"ATTR_NAME_RAID", "RAID_ATTR_VALUE_RAID_5"}});
    LogicalDrive empty(bare);
    EXPECT_EQ(empty.size, "0");
    EXPECT_EQ(empty.sizeBlocks, "0");
    // No strip size is written as a comment, not as 0; only one the
    // controller reported as 0 is an error of its own.
    EXPECT_EQ(empty.stripeSize, "");
    EXPECT_FALSE(empty.stripeSizeUnreadable);
    EXPECT_EQ(empty.raid, "");
    // A missing drive number counts as 0 and so is shown as 1.
    EXPECT_EQ(empty.number, "1");
    setAll(bare, {{"ATTR_NAME_STRIPE_SIZE", "0"}});
    empty.read();
    EXPECT_EQ(empty.stripeSize, "");
    EXPECT_TRUE(empty.stripeSizeUnreadable);

    // No controller above the drive: no cache-board text.
    DevicePtr lone = add(t.root, "ATTR_VALUE_TYPE_ARRAY");
    // This array hangs directly from the root, so the search upwards ends without meeting a
    // controller.
    LogicalDrive orphan(add(lone, "ATTR_VALUE_TYPE_LOGICAL_DRIVE"));
    EXPECT_EQ(orphan.cacheBoardPresent, "");
}

// The submode lives on the storage system, but it decides what the logical drive below it reports
// as its path.
TEST(CaptureRecords, PreferredPathOnlyInTheExplicitSubmode)
{
    DevicePtr root = makeRoot();
    DevicePtr system = add(root, "ATTR_VALUE_TYPE_STORAGE_SYSTEM",
                           {{"ATTR_NAME_ASYMMETRICAL_ACTIVE_ACTIVE_SUBMODE",
                             "ATTR_VALUE_ASYMMETRICAL_ACTIVE_ACTIVE_SUBMODE_IMPLICIT"}});
    DevicePtr first = add(system, "ATTR_VALUE_TYPE_ARRAY_CONTROLLER", {{"ATTR_NAME_IO_SLOT", "0"}});
    DevicePtr second = add(system, "ATTR_VALUE_TYPE_ARRAY_CONTROLLER", {{"ATTR_NAME_IO_SLOT", "1"}});
    // Has no IO slot and sits between the two others in the association, to show that such a
    // controller is skipped without leaving an empty entry.
    DevicePtr noSlot = add(system, "ATTR_VALUE_TYPE_ARRAY_CONTROLLER");
    DevicePtr array = add(system, "ATTR_VALUE_TYPE_ARRAY");
    DevicePtr logical = add(array, "ATTR_VALUE_TYPE_LOGICAL_DRIVE");
    DevicePtr hostA = add(root, "ATTR_VALUE_TYPE_INITIATOR", {{"ATTR_NAME_INITIATOR_ID", "500143800001"}});
    DevicePtr hostB = add(root, "ATTR_VALUE_TYPE_INITIATOR", {{"ATTR_NAME_INITIATOR_ID", "500143800002"}});
    associate(logical, "ASSOCIATION_PREFERRED_PATH", {first, noSlot, second});
    // The hosts are linked in the reverse of their order in the tree, so the expected list proves
    // that association order is kept.
    associate(logical, "ASSOCIATION_INITIATOR_WITH_ACCESS", {hostB, hostA});

    LogicalDrive implicit(logical);
    // The path is empty although the association exists. The access list is filled all the same,
    // as it does not depend on the submode.
    EXPECT_EQ(implicit.preferredPath, "");
    EXPECT_EQ(implicit.initiatorsWithAccess, (std::vector<std::string>{"500143800002", "500143800001"}));

    set(system, "ATTR_NAME_ASYMMETRICAL_ACTIVE_ACTIVE_SUBMODE", "ATTR_VALUE_ASYMMETRICAL_ACTIVE_ACTIVE_SUBMODE_EXPLICIT");
    LogicalDrive explicitPath(logical);
    // IO slots 0 and 1 are shown as 1 and 2 and joined with a semicolon.
    EXPECT_EQ(explicitPath.preferredPath, "1;2");
}

TEST(CaptureRecords, ArrayDrivesNotesAndLogicalDrives)
{
    ArrayTree t;
    // Built with add() and not with drive(), so that no interface attribute is present. The drive
    // type of the array must then come from the next drive, and the note for this one has nothing
    // after the comma.
    DevicePtr silent = add(t.controller, "ATTR_VALUE_TYPE_PHYSICAL_DRIVE",
                           {{"ATTR_NAME_PORT", "1I"}, {"ATTR_NAME_BOX", "1"}, {"ATTR_NAME_BAY", "1"},
                            {"ATTR_NAME_TOTAL_BLOCKS", "286749488"}});
    // 286749488 blocks of 512 bytes are 146.8 GB in decimal units, shown as 146 GB without
    // rounding up.
    DevicePtr failing = drive(t.controller, "1I", "1", "2", "286749488", "ATTR_VALUE_INTERFACE_SATA_SSD");
    set(failing, "ATTR_NAME_STATUS", "ATTR_VALUE_STATUS_PREDICTIVE_FAILURE");
    set(failing, "ATTR_NAME_CARRIER_AUTHENTICATION_STATUS", "ATTR_VALUE_CARRIER_AUTHENTICATION_STATUS_FAIL");
    DevicePtr spare = drive(t.controller, "2I", "1", "5");
    set(spare, "ATTR_NAME_CARRIER_AUTHENTICATION_STATUS", "ATTR_VALUE_CARRIER_AUTHENTICATION_STATUS_FAIL");
    associate(t.array, "ASSOCIATION_DATA_DRIVE", {silent, failing});
    associate(t.array, "ASSOCIATION_SPARE_DRIVE", {spare});
    add(t.array, "ATTR_VALUE_TYPE_PHYSICAL_DRIVE");  // not a logical drive
    add(t.array, "ATTR_VALUE_TYPE_LOGICAL_DRIVE", {{"ATTR_NAME_DRIVE_NUMBER", "1"}});
    setAll(t.array, {{"ATTR_NAME_STATUS", "ATTR_VALUE_STATUS_OK"}, {"ATTR_NAME_FREE_BLOCKS", "8589934594"}});

    // Constructed only after all attributes and links are in place, since the record gathers its
    // drives, notes and logical drives at this point.
    Array array(t.array);
    EXPECT_EQ(array.label, "A");
    EXPECT_EQ(array.status, "OK");
    // The first drive reports no interface: the next one gives the type.
    EXPECT_EQ(array.driveTypeText, "Solid State SATA");
    EXPECT_EQ(array.driveTypeWord, "SATASSD");
    EXPECT_EQ(array.dataDrives, (std::vector<std::string>{"1I:1:1", "1I:1:2"}));
    EXPECT_EQ(array.dataDrivesWithNotes,
              (std::vector<std::string>{"1I:1:1 (146 GB, )", "1I:1:2 (146 GB, Solid State SATA) Predictive Fail State"}));
    EXPECT_EQ(array.spareDrives, (std::vector<std::string>{"2I:1:5"}));
    // Data drives come before spares. The first data drive sets no failed authentication status
    // and gets no note. Each note begins with a semicolon and ends with its own newline, as a
    // complete comment line.
    EXPECT_EQ(array.authenticationNotes,
              (std::vector<std::string>{
                  "; The data hard drive located at: 1I:1:2 could not be authenticated as a genuine ZX hard drive.\n",
                  "; The spare hard drive located at: 2I:1:5 could not be authenticated as a genuine ZX hard drive.\n"}));
    // An assertion and not an expectation, because the next lines index the list and must not run
    // if it is short. The physical drive added under the array is not counted.
    ASSERT_EQ(array.logicalDrives.size(), 2u);
    EXPECT_EQ(array.logicalDrives[0]->number, "1");
    EXPECT_EQ(array.logicalDrives[1]->number, "2");
    // Free space as a full 64-bit count of KiB.
    EXPECT_EQ(array.freeSpaceKilobytes(), 4294967297LL);

    // With these flags the type word follows the address after a semicolon, and a drive without an
    // interface gives its address alone.
    EXPECT_EQ(associatedDriveAddresses(t.array, "ASSOCIATION_DATA_DRIVE", false, true),
              (std::vector<std::string>{"1I:1:1", "1I:1:2;SATASSD"}));
    EXPECT_TRUE(associatedDriveAddresses(t.array, "ASSOCIATION_MISSING", true, false).empty());
}

// Arrays A to D each get one spare, in bays 10 to 13. Only D uses roaming spares.
TEST(CaptureRecords, DedicatedSparesOfTheOtherArraysAndUnassignedDrives)
{
    DevicePtr root = makeRoot();
    DevicePtr controller = add(root, "ATTR_VALUE_TYPE_ARRAY_CONTROLLER");
    const char* const labels[] = {"A", "B", "C", "D"};
    const char* const modes[] = {"ATTR_VALUE_SPARE_REBUILD_MODE_DEDICATED", "ATTR_VALUE_SPARE_REBUILD_MODE_DEDICATED",
                                 "ATTR_VALUE_SPARE_REBUILD_MODE_DEDICATED", "ATTR_VALUE_SPARE_REBUILD_MODE_ROAMING"};
    for (int i = 0; i < 4; ++i) {
        DevicePtr array = add(controller, "ATTR_VALUE_TYPE_ARRAY",
                              {{"ATTR_NAME_ARRAY_LABEL", labels[i]}, {"ATTR_NAME_SPARE_REBUILD_MODE", modes[i]}});
        const std::string bay = std::to_string(10 + i);
        associate(array, "ASSOCIATION_SPARE_DRIVE", {drive(controller, "1I", "1", bay.c_str())});
    }
    // The named array's own spare is left out, so A yields bays 11 and 12. Bay 13 is missing
    // because D is roaming. Asking for D gives the spares of all three dedicated arrays.
    EXPECT_EQ(dedicatedSpareAddresses(controller, "A"), (std::vector<std::string>{"1I:1:11", "1I:1:12"}));
    EXPECT_EQ(dedicatedSpareAddresses(controller, "D"), (std::vector<std::string>{"1I:1:10", "1I:1:11", "1I:1:12"}));

    DevicePtr enclosure = add(controller, "ATTR_VALUE_TYPE_ENCLOSURE");
    // Placed one level below the controller, inside an enclosure, so the search has to descend and
    // not just look at direct children.
    DevicePtr deep = drive(enclosure, "2E", "1", "1");
    set(deep, "ATTR_NAME_DRIVE_TYPE", "ATTR_VALUE_DRIVE_TYPE_UNASSIGNED");
    DevicePtr near = drive(controller, "1I", "1", "20");
    set(near, "ATTR_NAME_DRIVE_TYPE", "ATTR_VALUE_DRIVE_TYPE_UNASSIGNED");
    // Depth first in child order: the enclosure's drive comes before the later child.
    EXPECT_EQ(unassignedDriveAddresses(controller), (std::vector<std::string>{"2E:1:1", "1I:1:20"}));
}

TEST(CaptureRecords, InitiatorTakesItsThreeTexts)
{
    DevicePtr root = makeRoot();
    // The record's wwid is filled from the initiator ID attribute; the other two texts pass
    // through unchanged.
    Initiator initiator(add(root, "ATTR_VALUE_TYPE_INITIATOR",
                            {{"ATTR_NAME_CONNECTION_NAME", "host one"},
                             {"ATTR_NAME_HOST_MODE", "Windows"},
                             {"ATTR_NAME_INITIATOR_ID", "5001438000AB"}}));
    EXPECT_EQ(initiator.connectionName, "host one");
    EXPECT_EQ(initiator.hostMode, "Windows");
    EXPECT_EQ(initiator.wwid, "5001438000AB");
}

// Each unwanted character is replaced by one space and none is removed, so the text keeps its
// length and cannot start a new line or open or close a comment in the capture.
TEST(CaptureRecords, DeviceTextBecomesSafeForAScript)
{
    struct Case {
        std::string device;
        std::string captured;
    };
    // The explicit length of 7 keeps the trailing zero byte in the string. In "<!-->" the opening
    // mark takes the first four characters, so only ">" is left and no closing mark is seen.
    // Single characters from those marks, as in "a->b <b", stay, and so do UTF-8 bytes above 0x7F.
    const Case cases[] = {
        {"PZX 01", "PZX 01"},
        {"a\nController= SLOT 9", "a Controller= SLOT 9"},
        {"a\r\n; x", "a    x"},
        {std::string("t\ta\x01\x1f\x7f\0", 7), "t a    "},
        {"name;9", "name 9"},
        {"<!-- c -->", "     c    "},
        {"<!-->", "    >"},
        {"a->b <b", "a->b <b"},
        {"\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9"},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(captureText(c.device), c.captured) << c.device;
}

// The cleaning must also reach logical drives that the array builds for itself. In the label, the
// newline, semicolon and space become three spaces; in the identifier, the three-character closing
// mark and the semicolon become four.
TEST(CaptureRecords, RecordsHoldTheSafeFormOfDeviceText)
{
    ArrayTree t;
    set(t.array, "ATTR_NAME_ARRAY_LABEL", "A\n; B");
    set(t.logical, "ATTR_NAME_VOLUME_UNIQUE_IDENTIFIER", "600-->;");
    Array array(t.array);
    EXPECT_EQ(array.label, "A   B");
    ASSERT_EQ(array.logicalDrives.size(), 1u);
    EXPECT_EQ(array.logicalDrives[0]->volumeUniqueId, "600    ");
}

}  // namespace CaptureRecordsTestFile
