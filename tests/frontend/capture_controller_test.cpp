/*
 * Checks how a captured controller gets its identity, settings and place in the capture order from
 * a device tree. A CaptureController reads its device when it is built, and read takes the
 * attributes in again after the tree has changed. Local controllers are named by slot or cabinet
 * position, while storage systems combine their own attributes with those of their array
 * controllers. The resulting id and identity texts then feed matches, and the slot, id and kind
 * decide precedes.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "capture_tree.h"
#include "frontend/capture/capture_controller.h"

namespace CaptureControllerTestFile {

using namespace CaptureTree;

// Covers the id forms of a local controller. The slot text and the slot number are checked side by
// side because they treat missing and unknown slots differently.
TEST(CaptureController, LocalIdentifiers)
{
    struct Case {
        Attributes attributes;
        const char* id;
        int32_t slot;
    };
    // An unknown slot gets the number 16777215 (0xFFFFFF), which puts it behind real slots when
    // ordering. A missing slot gives "SLOT " with nothing after it and the number 0. With cabinet,
    // bay and chassis present, the id lists the whole position and carries the raw slot constant
    // instead of "Unknown Slot".
    const Case cases[] = {
        {{{"ATTR_NAME_SLOT", "3"}}, "SLOT 3", 3},
        {{{"ATTR_NAME_SLOT", "ATTR_VALUE_SLOT_UNKNOWN"}}, "Unknown Slot", 16777215},
        {{}, "SLOT ", 0},
        {{{"ATTR_NAME_SLOT", "ATTR_VALUE_SLOT_UNKNOWN"},
          {"ATTR_NAME_IO_CABINET", "2"},
          {"ATTR_NAME_IO_BAY", "4"},
          {"ATTR_NAME_IO_CHASSIS", "1"}},
         "IOCABINET 2,IOBAY 4,IOCHASSIS 1,SLOT ATTR_VALUE_SLOT_UNKNOWN",
         16777215},
    };
    DevicePtr root = makeRoot();
    for (const Case& c : cases) {
        CaptureController controller(add(root, "ATTR_VALUE_TYPE_ARRAY_CONTROLLER", c.attributes));
        EXPECT_EQ(controller.getId(), c.id);
        EXPECT_EQ(controller.slotNumber, c.slot) << c.id;
        EXPECT_FALSE(controller.isStorageSystem);
    }
}

TEST(CaptureController, MatchesIdentifiersIgnoringCaseAndBlanks)
{
    DevicePtr root = makeRoot();
    CaptureController local(add(root, "ATTR_VALUE_TYPE_ARRAY_CONTROLLER",
                                {{"ATTR_NAME_SLOT", "3"}, {"ATTR_NAME_CONTROLLER_SERIAL_NUMBER", "PBKUA0ARH1"}}));
    CaptureController cabinet(add(root, "ATTR_VALUE_TYPE_ARRAY_CONTROLLER",
                                  {{"ATTR_NAME_SLOT", "2"},
                                   {"ATTR_NAME_IO_CABINET", "1"},
                                   {"ATTR_NAME_IO_BAY", "2"},
                                   {"ATTR_NAME_IO_CHASSIS", "3"}}));
    struct Case {
        const CaptureController* controller;
        const char* value;
        bool matches;
    };
    // Blanks are ignored anywhere, so "S L O T 3" matches, but tabs and line ends only at the two
    // ends: "SLOT\t3" does not. A local serial number needs the SerialNumber word in front. A
    // controller with a cabinet position has to be named by its full position; its slot alone is
    // not enough.
    const Case cases[] = {
        {&local, "SLOT 3", true},
        {&local, "slot 3", true},
        {&local, " \tSLOT 3\r\n", true},
        {&local, "SLOT3", true},
        {&local, "S L O T 3", true},
        {&local, "SLOT\t3", false},
        {&local, "SLOT 4", false},
        {&local, "serialnumber pbkua0arh1", true},
        {&local, "PBKUA0ARH1", false},
        {&cabinet, "IOCABINET1,IOBAY2,IOCHASSIS3,SLOT2", true},
        {&cabinet, "iocabinet 1,iobay 2,iochassis 3,slot 2", true},
        {&cabinet, "SLOT 2", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.controller->matches(c.value), c.matches) << c.value;
}

TEST(CaptureController, BlankValuesAndEmptyFieldsNeverMatch)
{
    DevicePtr root = makeRoot();
    // A local controller: its node WWN, box name and serial texts are all empty.
    CaptureController local(add(root, "ATTR_VALUE_TYPE_ARRAY_CONTROLLER", {{"ATTR_NAME_SLOT", "1"}}));
    // A storage system without array controllers: even its id is empty.
    CaptureController bare(add(root, "ATTR_VALUE_TYPE_STORAGE_SYSTEM"));
    EXPECT_EQ(bare.getId(), "");
    // Once blanks are dropped, these values are empty and would equal an empty identity field.
    // Without a rule against that, a blank name would select whichever controller lacks a serial
    // number or box name.
    for (const char* value : {"", " ", "   ", "\t", " \r\n "}) {
        EXPECT_FALSE(local.matches(value)) << "[" << value << "]";
        EXPECT_FALSE(bare.matches(value)) << "[" << value << "]";
    }
    EXPECT_FALSE(bare.matches("SLOT 1"));
}

TEST(CaptureController, StorageSystemTakesIdentityFromItsControllers)
{
    // The two array controllers differ in firmware, port, location and unassigned drives, so the
    // expectations below show which of them supplied a fact.
    DevicePtr root = makeRoot();
    DevicePtr system = add(root, "ATTR_VALUE_TYPE_STORAGE_SYSTEM",
                           {{"ATTR_NAME_NODE_NAME", "50014380ABCD0001"},
                            {"ATTR_NAME_CHASSIS_SERIAL_NUMBER", "CHS9001"},
                            {"ATTR_NAME_BOX_NAME", "Rack & <1>"},
                            {"ATTR_NAME_MARKETING_NAME", "Tower 2000"},
                            {"ATTR_NAME_LOCATION", "ATTR_VALUE_LOCATION_REMOTE"}});
    DevicePtr first = add(system, "ATTR_VALUE_TYPE_ARRAY_CONTROLLER",
                          {{"ATTR_NAME_FIRMWARE_VERSION", "1.10"},
                           {"ATTR_NAME_WWN_PORT", "50014380ABCD0010"},
                           {"ATTR_NAME_LOCATION", "ATTR_VALUE_LOCATION_LOCAL"}});
    DevicePtr second = add(system, "ATTR_VALUE_TYPE_ARRAY_CONTROLLER",
                           {{"ATTR_NAME_FIRMWARE_VERSION", "2.20"},
                            {"ATTR_NAME_WWN_PORT", "50014380ABCD0020"},
                            {"ATTR_NAME_LOCATION", "ATTR_VALUE_LOCATION_REMOTE"}});
    associate(first, "ASSOCIATION_UNASSIGNED_PHYSICAL_DRIVE", {drive(first, "1E", "1", "1")});
    associate(second, "ASSOCIATION_UNASSIGNED_PHYSICAL_DRIVE", {drive(second, "2E", "1", "2")});
    add(system, "ATTR_VALUE_TYPE_INITIATOR",
        {{"ATTR_NAME_CONNECTION_NAME", "hostA"}, {"ATTR_NAME_INITIATOR_ID", "W1"}});

    CaptureController captured(system);
    EXPECT_TRUE(captured.isStorageSystem);
    EXPECT_EQ(captured.getId(), "WWN 50014380ABCD0001");
    EXPECT_EQ(captured.nodeWwnText, "WWN 50014380ABCD0001");
    EXPECT_EQ(captured.serialText, "CHS9001");
    EXPECT_EQ(captured.getModel(), "Tower 2000");
    EXPECT_EQ(captured.chassisName, "Rack & <1>");
    // The last controller's facts, the first controller's port.
    EXPECT_EQ(captured.firmwareVersion, "2.20");
    EXPECT_EQ(captured.location, "Remote");
    EXPECT_EQ(captured.activeControllerWwnText, "WWN 50014380ABCD0010");
    // Just the second controller's drive is listed: the unassigned drives of the first are
    // replaced, not joined. The same drive is kept in two forms, one with size and interface in
    // brackets and one as address;interface.
    EXPECT_EQ(captured.unassignedDrivesWithNotes, (std::vector<std::string>{"2E:1:2 (146 GB, SAS)"}));
    EXPECT_EQ(captured.unassignedDrivesWithInterface, (std::vector<std::string>{"2E:1:2;SAS"}));
    ASSERT_EQ(captured.initiators.size(), 1u);
    EXPECT_EQ(captured.initiators[0]->connectionName, "hostA");

    // A storage system's serial text has no leading word, so the bare number matches. The form
    // with SerialNumber in front fails here, unlike for a local controller, because the id is
    // taken from the node name.
    EXPECT_TRUE(captured.matches("CHS9001"));
    EXPECT_TRUE(captured.matches("wwn 50014380abcd0001"));
    EXPECT_TRUE(captured.matches("rack & <1>"));
    EXPECT_FALSE(captured.matches("SerialNumber CHS9001"));

    // Without a node name the chassis serial number names it, then the box name.
    DevicePtr serialOnly = add(root, "ATTR_VALUE_TYPE_STORAGE_SYSTEM", {{"ATTR_NAME_CHASSIS_SERIAL_NUMBER", "CHS7"}});
    // This array controller has no attributes, so the id below can come only from the system's own
    // serial number. The id puts SerialNumber in front of it; a box name is used as it stands.
    add(serialOnly, "ATTR_VALUE_TYPE_ARRAY_CONTROLLER");
    EXPECT_EQ(CaptureController(serialOnly).getId(), "SerialNumber CHS7");
    DevicePtr boxOnly = add(root, "ATTR_VALUE_TYPE_STORAGE_SYSTEM", {{"ATTR_NAME_BOX_NAME", "Box 9"}});
    add(boxOnly, "ATTR_VALUE_TYPE_ARRAY_CONTROLLER");
    EXPECT_EQ(CaptureController(boxOnly).getId(), "Box 9");
}

TEST(CaptureController, CacheSettingsAndBootVolumes)
{
    DevicePtr root = makeRoot();
    DevicePtr device = add(root, "ATTR_VALUE_TYPE_ARRAY_CONTROLLER",
                           {{"ATTR_NAME_SLOT", "1"},
                            {"ATTR_NAME_CACHE_RATIO", "ATTR_VALUE_CACHE_RATIO_25_75"},
                            {"ATTR_NAME_CACHE_SIZE_READ", "1024"},
                            {"ATTR_NAME_CACHE_SIZE_WRITE", "3072"},
                            {"ATTR_NAME_BOOT_VOLUME_PRIMARY", "600508B1001C5E21"},
                            {"ATTR_NAME_BOOT_VOLUME_SECONDARY", "0"}});
    // The logical drives set up two traps for the boot volume lookup: the first has the identifier
    // "0", equal to the secondary boot value, and the last two share the primary's identifier.
    DevicePtr array = add(device, "ATTR_VALUE_TYPE_ARRAY");
    add(array, "ATTR_VALUE_TYPE_LOGICAL_DRIVE",
        {{"ATTR_NAME_DRIVE_NUMBER", "0"}, {"ATTR_NAME_VOLUME_UNIQUE_IDENTIFIER", "0"}});
    add(array, "ATTR_VALUE_TYPE_LOGICAL_DRIVE",
        {{"ATTR_NAME_DRIVE_NUMBER", "2"}, {"ATTR_NAME_VOLUME_UNIQUE_IDENTIFIER", "600508B1001C5E21"}});
    add(array, "ATTR_VALUE_TYPE_LOGICAL_DRIVE",
        {{"ATTR_NAME_DRIVE_NUMBER", "5"}, {"ATTR_NAME_VOLUME_UNIQUE_IDENTIFIER", "600508B1001C5E21"}});

    // Two drives carry the primary identifier; the first has drive number 2, and counting from one
    // gives "3" instead of the "6" of the other. The secondary value "0" stays empty although a
    // drive has that very identifier.
    CaptureController plain(device);
    EXPECT_EQ(plain.readCache, "25");
    EXPECT_EQ(plain.writeCache, "75");
    // The first drive with the identifier, one-based; an identifier reading as 0 names none.
    EXPECT_EQ(plain.bootVolumePrimary, "3");
    EXPECT_EQ(plain.bootVolumeSecondary, "");
    ASSERT_EQ(plain.arrays.size(), 1u);
    EXPECT_EQ(plain.arrays[0]->logicalDrives.size(), 3u);

    // Caching arrays leave the ratio out...
    set(device, "ATTR_NAME_CACHE_ARRAY_COUNT", "1");
    // The attributes were read when plain was built, so a new object is needed to see the changed
    // device.
    CaptureController caching(device);
    EXPECT_EQ(caching.readCache, "");
    EXPECT_EQ(caching.writeCache, "");
    // ...but a split cache gives the sizes even then.
    setPrivate(device, "ATTR_NAME_HAS_SPLITCACHE", "ATTR_VALUE_HAS_SPLITCACHE_TRUE");
    // The caching array count and the ratio are both still set here, so this shows that a split
    // cache wins over them and gives the stored sizes unchanged.
    CaptureController split(device);
    EXPECT_EQ(split.readCache, "1024");
    EXPECT_EQ(split.writeCache, "3072");
}

TEST(CaptureController, CaptureOrderAndState)
{
    DevicePtr root = makeRoot();
    // Adds a local controller with the given slot text under the shared root.
    auto local = [&](const char* slot) {
        return add(root, "ATTR_VALUE_TYPE_ARRAY_CONTROLLER",
                   {{"ATTR_NAME_SLOT", slot}, {"ATTR_NAME_LOCATION", "ATTR_VALUE_LOCATION_LOCAL"}});
    };
    CaptureController two(local("2"));
    CaptureController ten(local("10"));
    CaptureController unknown(local("ATTR_VALUE_SLOT_UNKNOWN"));
    // B is created before A, so the later check that A comes first cannot be met by creation
    // order.
    CaptureController remoteB(add(root, "ATTR_VALUE_TYPE_STORAGE_SYSTEM", {{"ATTR_NAME_CHASSIS_SERIAL_NUMBER", "B"}}));
    CaptureController remoteA(add(root, "ATTR_VALUE_TYPE_STORAGE_SYSTEM", {{"ATTR_NAME_CHASSIS_SERIAL_NUMBER", "A"}}));
    add(remoteA.getDevice(), "ATTR_VALUE_TYPE_ARRAY_CONTROLLER");
    add(remoteB.getDevice(), "ATTR_VALUE_TYPE_ARRAY_CONTROLLER");
    // Both objects were built while their systems had no array controllers, so they are read again
    // now that the children are there.
    remoteA.read(remoteA.getDevice());
    remoteB.read(remoteB.getDevice());

    // Slots compare as numbers; as texts, "10" would come before "2". An unknown slot follows the
    // numbered ones, storage systems follow local controllers, and among themselves the systems go
    // by id.
    EXPECT_TRUE(two.precedes(ten));
    EXPECT_FALSE(ten.precedes(two));
    EXPECT_TRUE(ten.precedes(unknown));
    EXPECT_TRUE(unknown.precedes(remoteA));
    EXPECT_FALSE(remoteA.precedes(unknown));
    EXPECT_TRUE(remoteA.precedes(remoteB));
    // A controller does not precede itself, as a strict ordering for sorting requires.
    EXPECT_FALSE(two.precedes(two));

    set(two.getDevice(), "ATTR_NAME_CONTROLLER_STATE", "ATTR_VALUE_CONTROLLER_STATE_NEED_UPDATED_STORAGEMOD_VERSION");
    // Changing the device does not change the captured object until it is read again. The state
    // alone asks for newer software without blocking the controller.
    two.read(two.getDevice());
    EXPECT_TRUE(two.needsNewerSoftware());
    EXPECT_FALSE(two.isBlocked());
    set(two.getDevice(), "ATTR_NAME_STATUS", "ATTR_VALUE_STATUS_NOT_OK");
    two.read(two.getDevice());
    // The same state now comes with a status that is not OK, and the two together block the
    // controller.
    EXPECT_TRUE(two.isBlocked());
}

}  // namespace CaptureControllerTestFile
