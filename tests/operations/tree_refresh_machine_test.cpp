// Whole refreshes of the device tree against emulated machines, through the
// real array-controller back end, driver interface, command layer and the
// discover, read and association operations as a capture enables them.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/request_log.h"
#include "command/bmic/bmic_device.h"
#include "command/bmic/controller_commands.h"
#include "command/cache/command_cache.h"

#include "core/device/device_association.h"
#include "core/device/dexmo_hub_source.h"
#include "core/device/reenumeration_lock.h"
#include "core/device/tree_delta_source.h"
#include "core/operation/operation_registration.h"
#include "core/operation/registration.h"
#include "dictionary/structure_dictionary.h"
#include "operations/write/controller/storage_reenumerate.h"
#include "operations_test_support.h"
#include "emulation/machine/machine.h"
#include "platform/windows/backend/ciss_driver.h"
#include "platform/windows/os/windows_os.h"
#include "tests/support/emulated_machine_fixture.h"
#include "tests/support/machine_events.h"

namespace TreeRefreshMachineTestFile {

using namespace OperationsTest;
using nlohmann::json;

namespace {

// The discover, read and association pairs a capture run enables.
const std::vector<std::pair<const char*, const char*>> kPairs = {
    {"ATTR_VALUE_TYPE_MOD_ROOT", "OPERATION_DISCOVER_ARRAY_CONTROLLERS"},
    {"ATTR_VALUE_TYPE_MOD_ROOT", "OPERATION_DISCOVER_STORAGE_SYSTEMS"},
    {"ATTR_VALUE_TYPE_MOD_ROOT", "OPERATION_DISCOVER_HOST_BUS_ADAPTERS"},
    {"ATTR_VALUE_TYPE_STORAGE_SYSTEM", "OPERATION_READ_STORAGE_SYSTEM_INFO"},
    {"ATTR_VALUE_TYPE_STORAGE_SYSTEM", "OPERATION_DISCOVER_STORAGE_ENCLOSURES"},
    {"ATTR_VALUE_TYPE_STORAGE_SYSTEM", "OPERATION_DISCOVER_ARRAY_CONTROLLERS"},
    {"ATTR_VALUE_TYPE_STORAGE_SYSTEM", "OPERATION_DISCOVER_ARRAYS"},
    {"ATTR_VALUE_TYPE_STORAGE_SYSTEM", "OPERATION_ASSOCIATION_STORAGE_SYSTEM_PHYSICAL_DRIVE"},
    {"ATTR_VALUE_TYPE_STORAGE_SYSTEM", "OPERATION_DISCOVER_PHYSICAL_DRIVES"},
    {"ATTR_VALUE_TYPE_STORAGE_SYSTEM", "OPERATION_DISCOVER_INITIATORS"},
    {"ATTR_VALUE_TYPE_STORAGE_SYSTEM", "OPERATION_ASSOCIATION_STORAGE_SYSTEM_INITIATOR"},
    {"ATTR_VALUE_TYPE_STORAGE_ENCLOSURE", "OPERATION_DISCOVER_DRIVE_CAGES"},
    {"ATTR_VALUE_TYPE_DRIVE_CAGE", "OPERATION_DISCOVER_PHYSICAL_DRIVES"},
    {"ATTR_VALUE_TYPE_ARRAY_CONTROLLER", "OPERATION_READ_ARRAY_CONTROLLER_INFO"},
    {"ATTR_VALUE_TYPE_ARRAY_CONTROLLER", "OPERATION_DISCOVER_STORAGE_ENCLOSURES"},
    {"ATTR_VALUE_TYPE_ARRAY_CONTROLLER", "OPERATION_DISCOVER_ARRAYS"},
    {"ATTR_VALUE_TYPE_ARRAY_CONTROLLER", "OPERATION_DISCOVER_PHYSICAL_DRIVES"},
    {"ATTR_VALUE_TYPE_ARRAY_CONTROLLER", "OPERATION_ASSOCIATION_ARRAY_CONTROLLER_HOST_BUS_ADAPTER"},
    {"ATTR_VALUE_TYPE_ARRAY_CONTROLLER", "OPERATION_ASSOCIATION_ARRAY_CONTROLLER_PHYSICAL_DRIVE"},
    {"ATTR_VALUE_TYPE_ARRAY_CONTROLLER", "OPERATION_ASSOCIATION_ARRAY_CONTROLLER_LOGICAL_DRIVE"},
    {"ATTR_VALUE_TYPE_LOGICAL_DRIVE", "OPERATION_READ_LOGICAL_DRIVE_INFO"},
    {"ATTR_VALUE_TYPE_LOGICAL_DRIVE", "OPERATION_READ_EXPAND_REBUILD_INFO"},
    {"ATTR_VALUE_TYPE_LOGICAL_DRIVE", "OPERATION_ASSOCIATION_LOGICAL_DRIVE_INITIATOR"},
    {"ATTR_VALUE_TYPE_LOGICAL_DRIVE", "OPERATION_DISCOVER_DISK_EXTENTS"},
    {"ATTR_VALUE_TYPE_ARRAY", "OPERATION_READ_ARRAY_INFO"},
    {"ATTR_VALUE_TYPE_ARRAY", "OPERATION_DISCOVER_LOGICAL_DRIVES"},
    {"ATTR_VALUE_TYPE_ARRAY", "OPERATION_ASSOCIATION_ARRAY_PHYSICAL_DRIVE"},
    {"ATTR_VALUE_TYPE_PHYSICAL_DRIVE", "OPERATION_READ_PHYSICAL_DRIVE_INFO"},
    {"ATTR_VALUE_TYPE_PHYSICAL_DRIVE", "OPERATION_DISCOVER_PHYS"},
};

// Only the first call does the work; each later SetUp finds the flag set and returns at once. The
// flag is a plain bool, so call this from the test thread only. The dictionary is built first,
// then the operations are registered, and only then are the pairs enabled by device type and
// operation name.
void EnableCaptureOperations()
{
    static bool done = false;
    if (done) {
        return;
    }
    done = true;
    BuildStructureDictionary(0);
    RegisterDiscoveryOperations();
    for (const auto& pair : kPairs) {
        EnableOperation(pair.first, pair.second);
    }
}

// Gives each test a machine file to write and a device tree to refresh from it. A test describes
// the machine as JSON, stores it with WriteMachine, calls Refresh or re-enumerates the root
// itself, and compares the resulting tree with the description. Writing the file again under a
// living tree is how a test changes the machine between two refreshes.
class TreeRefreshMachineTest : public TestSupport::EmulatedMachineFixture {
protected:
    void SetUp() override
    {
        EnableCaptureOperations();
        EmulatedMachineFixture::SetUp();
        OperatingSystem::installWindowsOs();
        // Only the first of the four constructor slots is filled, so the CISS driver is the one
        // back end these tests can build.
        Driver::setBackEndConstructors(
            Driver::BackEndConstructors{&Driver::buildWindowsCissDriver, nullptr, nullptr, nullptr});
    }

    void TearDown() override
    {
        // The tree goes first and the base class second, so the devices are released before the
        // fixture below them is taken down. A test that never made a root skips this part.
        if (root) {
            // Associations link devices both ways: tearing the tree down frees it.
            root->Reset();
            // An empty pointer is also what tells Refresh to make a new root.
            root = Common::shared_ptr<Core::Device>();
        }
        EmulatedMachineFixture::TearDown();
    }

    // The stream is a temporary that closes at the end of the statement, so the whole text is in
    // the file when the call returns. Opening it truncates the file: each write replaces the
    // machine instead of adding to it.
    void WriteMachine(const json& machine) { std::ofstream(machine_.file()) << machine.dump(2); }

    // Goes through the emulator's own loader, so a test that edits the result starts from the
    // machine as the emulator reads it.
    json ReadMachine() const { return Emulator::loadMachine(machine_.file()); }

    // Makes a root only when there is none. A second call therefore refreshes the same tree, which
    // is what lets a test check that objects survive; a test that wants a fresh tree has to
    // replace root first.
    void Refresh()
    {
        if (!root) {
            root = NewRoot();
        }
        const Core::Device::ReenumeratePredicate everything;
        root->Reenumerate(everything);
    }
};

// Every device of the tree in pre-order.
void Walk(const Common::shared_ptr<Core::Device>& device, std::vector<Common::shared_ptr<Core::Device>>& out)
{
    out.push_back(device);
    for (const auto& child : Children(device)) {
        Walk(child, out);
    }
}

// Filters the pre-order walk, so the result keeps tree order and at(0) is the first such device
// from the top. With no match the result is empty, and at(0) then throws and fails the test
// instead of reading past the end.
std::vector<Common::shared_ptr<Core::Device>> OfType(const Common::shared_ptr<Core::Device>& root, const std::string& type)
{
    std::vector<Common::shared_ptr<Core::Device>> all, found;
    Walk(root, all);
    for (const auto& device : all) {
        if (Attr(device, "ATTR_NAME_TYPE") == type) {
            found.push_back(device);
        }
    }
    return found;
}

// The device numbers (or drive numbers) listed in the device's association
// of that name, in order, blank-separated.
std::string Listed(const Common::shared_ptr<Core::Device>& device, const char* association)
{
    std::string listed;
    // A missing association gives the same empty text as one without devices. A test that must
    // tell the two apart has to ask HasAssociation itself.
    if (!device->HasAssociation(association)) {
        return listed;
    }
    Common::shared_ptr<Core::DeviceAssociation> found = device->GetAssociation(association);
    for (Core::DeviceList::iterator it = found->DevicesBegin(); it != found->DevicesEnd(); ++it) {
        std::string number = Attr(*it, "ATTR_NAME_DEVICE_NUMBER");
        // Physical drives are numbered by the first attribute and logical drives by the second, so
        // one function serves associations to either kind.
        if (number.empty()) {
            number = Attr(*it, "ATTR_NAME_DRIVE_NUMBER");
        }
        listed += (listed.empty() ? "" : " ") + number;
    }
    return listed;
}

// One array as "ld=0 1 data=0 1 2 spare=3 transient=".
std::string ArrayText(const Common::shared_ptr<Core::Device>& array)
{
    // Every child of the array goes into the "ld" part without a look at its type, so an
    // unexpected child would show up in the compared text. The order is that of the tree, not
    // sorted by number.
    std::string drives;
    for (const auto& child : Children(array)) {
        drives += (drives.empty() ? "" : " ") + Attr(child, "ATTR_NAME_DRIVE_NUMBER");
    }
    return "ld=" + drives + " data=" + Listed(array, "ASSOCIATION_DATA_DRIVE") +
           " spare=" + Listed(array, "ASSOCIATION_SPARE_DRIVE") +
           " transient=" + Listed(array, "ASSOCIATION_TRANSIENT_DATA_DRIVE");
}

// The physical drives in tree order as "0:D 3:S+ 4:U 6:Dt": data, spare
// (active or not), unassigned, and t for a transient data drive.
std::string DriveText(const Common::shared_ptr<Core::Device>& root)
{
    std::string drives;
    for (const auto& drive : OfType(root, "ATTR_VALUE_TYPE_PHYSICAL_DRIVE")) {
        const std::string type = Attr(drive, "ATTR_NAME_DRIVE_TYPE");
        // A type outside the three known ones becomes "?", so it shows as a difference in the
        // compared text instead of dropping the drive from it.
        std::string kind = type == "ATTR_VALUE_DRIVE_TYPE_DATA"         ? "D"
                           : type == "ATTR_VALUE_DRIVE_TYPE_SPARE"      ? "S"
                           : type == "ATTR_VALUE_DRIVE_TYPE_UNASSIGNED" ? "U"
                                                                        : "?";
        if (kind == "S") {
            kind += Attr(drive, "ATTR_NAME_IS_ACTIVE_SPARE") == "ATTR_VALUE_IS_ACTIVE_SPARE_TRUE" ? "+" : "-";
        }
        // The mark is added to the kind already found, because a transient drive still has a drive
        // type of its own: drive 3 reads "3:Dt" when its type is data. The attribute is a private
        // one and is asked for by its exact value.
        if (drive->HasPrivateAttributeValue("ATTR_NAME_TRANSIENT_DATA_DRIVE", "ATTR_VALUE_TRANSIENT_DATA_DRIVE_TRUE")) {
            kind += "t";
        }
        drives += (drives.empty() ? "" : " ") + Attr(drive, "ATTR_NAME_DEVICE_NUMBER") + ":" + kind;
    }
    return drives;
}

// Drive numbers in the expected texts count from 0 but bays from 1, so drive 0 sits in bay 1. The
// serial number ends in the index itself, which keeps the serials distinct; from the eleventh disk
// on they are one character longer.
json Disks(unsigned count)
{
    json disks = json::array();
    for (unsigned i = 0; i < count; ++i) {
        disks.push_back({{"serialNumber", "ZRNTR00" + std::to_string(i)}, {"blocks", 585937500}, {"bay", i + 1}});
    }
    return disks;
}

// A machine of one SAS controller with its disks in one of the maker's cages.
json Machine(const json& disks, const json& arrays)
{
    // Starts from the default machine and replaces only parts of its first controller, so whatever
    // else the default holds stays. The reference c points into machine; changes through it are
    // changes to the value returned.
    json machine = json::parse(Emulator::defaultMachineText());
    json& c = machine["controllers"][0];
    c["sas"] = true;
    c["physicalDrives"] = disks;
    // json::array is spelled out because a brace list whose members are all pairs starting with a
    // string would be read as an object. With it the outer level stays a list, here of one cage.
    c["enclosures"] = json::array({{{"serialNumber", "ZRNCAGE01"}, {"port", "1I"}, {"box", 1}}});
    c["arrays"] = arrays;
    return machine;
}

// Builds a logical drive of RAID level 1 unless extra says otherwise. Since update replaces keys
// that exist and adds the others, Mirror({{"raid", "5"}}) is a RAID 5 drive that keeps the 1000000
// blocks per drive.
json Mirror(const json& extra = json::object())
{
    json drive = {{"raid", "1"}, {"blocksPerDrive", 1000000}};
    drive.update(extra);
    return drive;
}

// 1 controller, 6 disks, 1 array of three with 2 logical drives and 1 spare;
// the first logical drive holds a volume.
json SixDiskMachine()
{
    // Start and length are in bytes: 1048576 / 512 = 2048 and 2147483648 / 512 = 4194304 are the
    // block figures expected of the disk extent. The folder is listed before the drive letter, so
    // code that simply took the first mount point would be noticed.
    const json volume = {{"start", 1048576}, {"length", 2147483648LL}, {"mountPoints", {"C:\\mnt\\data\\", "E:\\"}}};
    return Machine(Disks(6), json::array({{{"physicalDrives", {0, 1, 2}},
                                           {"spares", {3}},
                                           {"logicalDrives",
                                            {{{"raid", "5"}, {"blocksPerDrive", 1000000}, {"volumes", {volume}}},
                                             {{"raid", "5"}, {"blocksPerDrive", 1000000}}}}}}));
}

// The first refresh is compared as one flat list of types and unique ids, which fixes the set of
// devices and their order at once. The second refresh runs on the same root and must leave the
// very same objects in place, so that a caller's device pointers still belong to the tree
// afterwards.
TEST_F(TreeRefreshMachineTest, RefreshBuildsTheWholeTreeAndASecondKeepsItsObjects)
{
    WriteMachine(SixDiskMachine());
    Refresh();

    std::vector<Common::shared_ptr<Core::Device>> first;
    Walk(root, first);
    // The root's own number counts the roots of the process.
    std::vector<std::string> ids = {"MOD_ROOT"};
    for (std::size_t i = 1; i < first.size(); ++i) {
        const Common::shared_ptr<Core::Device>& device = first[i];
        // Cuts the common prefix, so ATTR_VALUE_TYPE_ARRAY reads as ARRAY. A device whose type
        // text is shorter than the prefix would make substr throw, which fails the test.
        ids.push_back(Attr(device, "ATTR_NAME_TYPE").substr(std::string("ATTR_VALUE_TYPE_").size()) + " " +
                      text(device->GetUniqueId()));
    }
    const std::vector<std::string> expected = {
        "MOD_ROOT",
        "ARRAY_CONTROLLER AC:ZRN0000EMU01",
        "STORAGE_ENCLOSURE AC:ZRN0000EMU01,SE:ZRNCAGE0100",
        "DRIVE_CAGE AC:ZRN0000EMU01,DC:001I",
        "PHYSICAL_DRIVE AC:ZRN0000EMU01,PD:0",
        "PHYSICAL_DRIVE AC:ZRN0000EMU01,PD:1",
        "PHYSICAL_DRIVE AC:ZRN0000EMU01,PD:2",
        "PHYSICAL_DRIVE AC:ZRN0000EMU01,PD:3",
        "PHYSICAL_DRIVE AC:ZRN0000EMU01,PD:4",
        "PHYSICAL_DRIVE AC:ZRN0000EMU01,PD:5",
        "ARRAY AC:ZRN0000EMU01,A:0",
        "LOGICAL_DRIVE AC:ZRN0000EMU01,LD:0",
        "DISK_EXTENT AC:ZRN0000EMU01,LD:0,DE:0",
        "LOGICAL_DRIVE AC:ZRN0000EMU01,LD:1",
        "HBA HBA:0_3_0_0",
    };
    EXPECT_EQ(ids, expected);

    const Common::shared_ptr<Core::Device> controller = OfType(root, "ATTR_VALUE_TYPE_ARRAY_CONTROLLER").at(0);
    const Common::shared_ptr<Core::Device> array = OfType(root, "ATTR_VALUE_TYPE_ARRAY").at(0);
    EXPECT_EQ(ArrayText(array), "ld=0 1 data=0 1 2 spare=3 transient=");
    // The six disks split into three data drives, one idle spare and two left over; the unassigned
    // association checked next must name those same two.
    EXPECT_EQ(DriveText(root), "0:D 1:D 2:D 3:S- 4:U 5:U");
    EXPECT_EQ(Listed(controller, "ASSOCIATION_UNASSIGNED_PHYSICAL_DRIVE"), "4 5");
    EXPECT_EQ(Listed(controller, "ASSOCIATION_PREFERRED_PATH"), "0 1");
    const Common::shared_ptr<Core::Device> cage = OfType(root, "ATTR_VALUE_TYPE_DRIVE_CAGE").at(0);
    EXPECT_EQ(Attr(cage, "ATTR_NAME_DRIVE_BAYS"), "8");
    // The vendor field comes through with its padding: two letters and six blanks make eight
    // characters.
    EXPECT_EQ(Attr(cage, "ATTR_NAME_VENDOR_ID"), "ZX      ");

    // Blocks of 512 bytes; the drive letter is the mount path, not the folder.
    const Common::shared_ptr<Core::Device> extent = OfType(root, "ATTR_VALUE_TYPE_DISK_EXTENT").at(0);
    EXPECT_EQ(Attr(extent, "ATTR_NAME_DISK_EXTENT_OFFSET"), "2048");
    EXPECT_EQ(Attr(extent, "ATTR_NAME_DISK_EXTENT_SIZE"), "4194304");
    EXPECT_EQ(Attr(extent, "ATTR_NAME_DISK_EXTENT_MOUNT_POINT"), "E:\\");

    Refresh();
    std::vector<Common::shared_ptr<Core::Device>> second;
    Walk(root, second);
    // Must stop the test on a mismatch, because the loop below indexes second by the size of
    // first.
    ASSERT_EQ(second.size(), first.size());
    // The pointers in first still own the objects of the first refresh. An equal address therefore
    // means the same object and cannot be freed memory handed out again.
    for (std::size_t i = 0; i < first.size(); ++i) {
        EXPECT_EQ(second[i].get(), first[i].get()) << ids[i];
    }
    EXPECT_EQ(DriveText(root), "0:D 1:D 2:D 3:S- 4:U 5:U");
    EXPECT_EQ(ArrayText(array), "ld=0 1 data=0 1 2 spare=3 transient=");
}

// Rows that differ only by what the machine holds.
TEST_F(TreeRefreshMachineTest, ArraysAndDriveKindsFollowTheConfiguration)
{
    // The tape takes bay 7, behind the disks' bays 1 to 6. The row that uses this list expects
    // drives 0 to 5 only, so the tape must not turn up as an unassigned drive.
    json tape = Disks(6);
    tape.push_back({{"serialNumber", "ZRNTAPE1"}, {"type", "tape"}, {"bay", 7}, {"blocks", 0}});
    // Logical drive 2 reports drives 2 and 3 although it was made on drive 5:
    // configurations that chain two arrays together.
    const json chained = {{"0x50/2", {{{"offset", 10}, {"hex", "0200"}}, {{"offset", 98}, {"hex", "0C"}}}}};
    // One machine and the texts expected of it: arrayTexts has an entry for each array in tree
    // order, drives covers all physical drives in one line. The answers member goes into the
    // controller's description as it stands and is an empty object in every row but the chained
    // one.
    struct Row {
        const char* name;
        json disks;
        json arrays;
        json answers;
        std::vector<std::string> arrayTexts;
        std::string drives;
    };
    // In the second row logical drive 0 lies on drives 3 and 4, so their array comes first
    // although the machine lists it last. In the chained row the logical drives cover 1 and 2, 3
    // and 4, and reportedly 2 and 3: the last touches both others, which leaves one array on 1 2 3
    // 4 and drive 5 unassigned. In the transient row the original drives are 0 and 3 and the
    // present ones 0 and 1, so only drive 3 is transient.
    const Row rows[] = {
        {"two logical drives on the same three drives", Disks(6),
         json::array({{{"physicalDrives", {0, 1, 2}}, {"logicalDrives", {Mirror({{"raid", "5"}}), Mirror({{"raid", "5"}})}}}}),
         json::object(), {"ld=0 1 data=0 1 2 spare= transient="}, "0:D 1:D 2:D 3:U 4:U 5:U"},
        {"disjoint configurations numbered in first-seen order", Disks(6),
         json::array({{{"physicalDrives", {1, 2}}, {"logicalDrives", {Mirror({{"number", 1}})}}},
                      {{"physicalDrives", {3, 4}}, {"logicalDrives", {Mirror({{"number", 0}})}}}}),
         json::object(), {"ld=0 data=3 4 spare= transient=", "ld=1 data=1 2 spare= transient="},
         "0:U 1:D 2:D 3:D 4:D 5:U"},
        {"a configuration sharing a drive with each of two arrays joins them", Disks(6),
         json::array({{{"physicalDrives", {1, 2}}, {"logicalDrives", {Mirror()}}},
                      {{"physicalDrives", {3, 4}}, {"logicalDrives", {Mirror()}}},
                      {{"physicalDrives", {5}}, {"logicalDrives", {Mirror({{"raid", "0"}})}}}}),
         chained, {"ld=0 1 2 data=1 2 3 4 spare= transient="}, "0:U 1:D 2:D 3:D 4:D 5:U"},
        {"no arrays: every disk unassigned, the tape left out", tape, json::array(), json::object(), {},
         "0:U 1:U 2:U 3:U 4:U 5:U"},
        {"a spare shared by two logical drives, active for one", Disks(6),
         json::array({{{"physicalDrives", {0, 1}},
                       {"spares", {2}},
                       {"logicalDrives", {Mirror(), Mirror({{"activeSpares", {2}}})}}}}),
         json::object(), {"ld=0 1 data=0 1 spare=2 transient="}, "0:D 1:D 2:S+ 3:U 4:U 5:U"},
        {"a drive only in the original configuration is a transient data drive", Disks(6),
         json::array({{{"physicalDrives", {0, 1}}, {"logicalDrives", {Mirror({{"originalDrives", {0, 3}}})}}}}),
         json::object(), {"ld=0 data=0 1 spare= transient=3"}, "0:D 1:D 2:U 3:Dt 4:U 5:U"},
        {"an array on drives 0 and 3 lists exactly those", Disks(6),
         json::array({{{"physicalDrives", {0, 3}}, {"logicalDrives", {Mirror()}}}}), json::object(),
         {"ld=0 data=0 3 spare= transient="}, "0:D 1:U 2:U 3:D 4:U 5:U"},
    };
    for (const Row& row : rows) {
        // Adds the row's name to each failure below; the checks in this loop do not stop the test,
        // so later rows still run after one has failed.
        SCOPED_TRACE(row.name);
        json machine = Machine(row.disks, row.arrays);
        machine["controllers"][0]["answers"] = row.answers;
        WriteMachine(machine);
        // Each row starts from a root of its own, so no device of the previous machine can be
        // carried over. The old tree is reset first because its two-way links would otherwise keep
        // it alive after the pointer is replaced. Refresh then finds root set and uses it.
        if (root) {
            root->Reset();
        }
        root = NewRoot();
        Refresh();
        std::vector<std::string> arrays;
        for (const auto& array : OfType(root, "ATTR_VALUE_TYPE_ARRAY")) {
            arrays.push_back(ArrayText(array));
        }
        EXPECT_EQ(arrays, row.arrayTexts);
        EXPECT_EQ(DriveText(root), row.drives);
        // Each data drive lists its array back.
        for (const auto& drive : OfType(root, "ATTR_VALUE_TYPE_PHYSICAL_DRIVE")) {
            // A transient drive has the data type too, but its array lists it under the transient
            // association, so no data link back is asked of it.
            if (Attr(drive, "ATTR_NAME_DRIVE_TYPE") == "ATTR_VALUE_DRIVE_TYPE_DATA" &&
                !drive->HasPrivateAttribute("ATTR_NAME_TRANSIENT_DATA_DRIVE")) {
                EXPECT_TRUE(drive->HasAssociation("ASSOCIATION_DATA_DRIVE")) << Attr(drive, "ATTR_NAME_DEVICE_NUMBER");
            }
        }
    }
}

// The BMIC reads of the request log from entry `from` on, as the CDB's
// first ten bytes in hexadecimal.
std::vector<std::string> LoggedBmicReads(const json& log, std::size_t from)
{
    // The log holds requests as hexadecimal text, two characters to a byte: byte 40 starts at
    // character 80, and ten bytes take 20 characters. Callers note the log's size before an action
    // and pass it as from, so only the requests of that action are returned; a from at the end of
    // the log gives an empty list.
    std::vector<std::string> reads;
    for (std::size_t i = from; i < log.size(); ++i) {
        // An entry without input becomes an empty text, which the length test drops. That test
        // asks for 50 bytes, so the ten bytes cut out below are complete.
        const std::string input = log[i].value("input", "");
        // The pass-through request carries its CDB at byte 40.
        if (input.size() >= 2 * 50 && input.substr(80, 2) == "26") {
            reads.push_back(input.substr(80, 20));
        }
    }
    return reads;
}

// SenseBusParameters (0x65), and IdentifyPhysicalDrive (0x15) of an
// unassigned drive (4 or 5, index 0x84 or 0x85): the driver's walk of its
// physical-disk objects identifies every drive, in the library's form (whose
// answer then serves the library too), while the library's own reads of a
// logical re-enumeration stay with the arrays' drives.
bool IsEnclosureProbe(const std::string& cdb) { return cdb.substr(12, 2) == "65"; }
// Positions count characters of the ten-byte text: substr(12, 2) is byte 6, the command, and
// substr(4, 2) is byte 2, the drive index. Drive 4 shows as 0x80 + 4 = 0x84. The values compared
// have no letters in them, so the case of the log's hexadecimal digits does not matter.
bool IsPhysicalDiskWalk(const std::string& cdb)
{
    return cdb.substr(12, 2) == "15" && (cdb.substr(4, 2) == "84" || cdb.substr(4, 2) == "85");
}
// Matches the identify of any drive, where the check above takes only the two unassigned ones.
bool IsDriveIdentify(const std::string& cdb) { return cdb.substr(12, 2) == "15"; }

// Reduces operation results to the distinct pairs of operation name and device id, so neither
// order nor repetition counts when two refreshes are compared. Only ids that begin with the
// controller's and name no physical drive, enclosure or cage are kept: "AC:ZRN0000EMU01,LD:0"
// stays, while "AC:ZRN0000EMU01,PD:4" and the host bus adapter's "HBA:0_3_0_0" are left out.
std::set<std::string> Performed(const Core::OperationReturnList& results, const std::string& prefix)
{
    std::set<std::string> performed;
    for (Core::OperationReturnList::const_iterator it = results.begin(); it != results.end(); ++it) {
        const std::string name = text(it->GetAttributeString("ATTR_NAME_OPERATION_NAME"));
        const std::string id = text(it->GetAttributeString("ATTR_NAME_UNIQUE_ID"));
        const bool onLogicalLevels = id.find(",PD:") == std::string::npos && id.find(",SE:") == std::string::npos &&
                                     id.find(",DC:") == std::string::npos && id.find("AC:") == 0;
        if (name.compare(0, prefix.size(), prefix) == 0 && onLogicalLevels) {
            performed.insert(name + " " + id);
        }
    }
    return performed;
}

// Runs a full refresh and then a logical one from the controller, and compares them in three ways:
// the requests that reached the controller, the operations reported as performed, and the devices
// in the tree before and after.
TEST_F(TreeRefreshMachineTest, LogicalReenumerationOfAControllerRediscoversOnlyArraysAndLogicalDrives)
{
    json machine = SixDiskMachine();
    machine["controllers"][0]["sas"] = false;  // its driver walks the disks with one identify each
    machine["commandLogFile"] = "requests.log";
    WriteMachine(machine);
    // The root is made and re-enumerated here instead of through Refresh, because the test needs
    // the operation results that Reenumerate returns.
    root = NewRoot();
    const Core::Device::ReenumeratePredicate everything;
    const Core::OperationReturnList full = root->Reenumerate(everything);
    const std::vector<std::string> fullReads = LoggedBmicReads(RequestLog::Read(machine_.file()), 0);
    // The full refresh must send both kinds of request. If it did not, finding none of them after
    // the logical refresh would prove nothing.
    ASSERT_TRUE(std::any_of(fullReads.begin(), fullReads.end(), IsEnclosureProbe));
    ASSERT_TRUE(std::any_of(fullReads.begin(), fullReads.end(), IsPhysicalDiskWalk));
    std::vector<Common::shared_ptr<Core::Device>> before;
    Walk(root, before);

    // Marks the end of the full refresh in the log; entries from here on belong to the logical
    // one.
    const std::size_t logged = RequestLog::Read(machine_.file()).size();
    const Common::shared_ptr<Core::Device> controller = OfType(root, "ATTR_VALUE_TYPE_ARRAY_CONTROLLER").at(0);
    const Core::OperationReturnList logical = controller->Reenumerate(LogicalReenumeratePredicate());

    const std::vector<std::string> reads = LoggedBmicReads(RequestLog::Read(machine_.file()), logged);
    // Without a single read the two none_of checks below would hold trivially.
    EXPECT_FALSE(reads.empty());
    EXPECT_TRUE(std::none_of(reads.begin(), reads.end(), IsEnclosureProbe));
    EXPECT_TRUE(std::none_of(reads.begin(), reads.end(), IsPhysicalDiskWalk));

    const std::set<std::string> discovered = Performed(logical, "OPERATION_DISCOVER_");
    // Disk extents are looked for on both logical drives, although only the first holds a volume:
    // the operation runs and finds nothing on the second. No discovery of cages, enclosures or
    // physical drives may appear. Performed would filter out those run on an enclosure or cage,
    // but one run on the controller itself would show.
    const std::set<std::string> expected = {
        "OPERATION_DISCOVER_ARRAYS AC:ZRN0000EMU01",
        "OPERATION_DISCOVER_LOGICAL_DRIVES AC:ZRN0000EMU01,A:0",
        "OPERATION_DISCOVER_DISK_EXTENTS AC:ZRN0000EMU01,LD:0",
        "OPERATION_DISCOVER_DISK_EXTENTS AC:ZRN0000EMU01,LD:1",
    };
    EXPECT_EQ(discovered, expected);
    // Every read and association that the full refresh ran on the controller,
    // its arrays and logical drives runs again.
    for (const char* kind : {"OPERATION_READ_", "OPERATION_ASSOCIATION_"}) {
        SCOPED_TRACE(kind);
        // Two empty sets would compare as equal, so the full refresh must have run some operation
        // of this kind.
        EXPECT_FALSE(Performed(full, kind).empty());
        EXPECT_EQ(Performed(logical, kind), Performed(full, kind));
    }

    // The drives and the cage are kept as they were; the arrays come back.
    std::vector<Common::shared_ptr<Core::Device>> after;
    Walk(root, after);
    ASSERT_EQ(after.size(), before.size());
    for (std::size_t i = 0; i < before.size(); ++i) {
        EXPECT_EQ(text(after[i]->GetUniqueId()), text(before[i]->GetUniqueId()));
        // Only physical drives are held to the same object. For the other devices the same id at
        // the same place is enough, since the arrays may be new objects.
        if (Attr(before[i], "ATTR_NAME_TYPE") == "ATTR_VALUE_TYPE_PHYSICAL_DRIVE") {
            EXPECT_EQ(after[i].get(), before[i].get());
        }
    }
    // The array is looked up again instead of taken from before, where it may be an object that
    // has left the tree.
    EXPECT_EQ(ArrayText(OfType(root, "ATTR_VALUE_TYPE_ARRAY").at(0)), "ld=0 1 data=0 1 2 spare=3 transient=");
    EXPECT_EQ(Listed(controller, "ASSOCIATION_UNASSIGNED_PHYSICAL_DRIVE"), "4 5");
}

// SenseMNPStatistics (0xA0): a drive's counters, read on its first read only.
bool IsDriveStatistics(const std::string& cdb) { return cdb.substr(12, 2) == "a0" || cdb.substr(12, 2) == "A0"; }

// Answers read during one refresh are never handed to the next: a second
// refresh asks the controller everything the first asked but the drive
// counters, which nothing reads after the first, and sees what changed on
// the machine in between.
TEST_F(TreeRefreshMachineTest, EachRefreshReadsTheControllerAfresh)
{
    json machine = SixDiskMachine();
    machine["commandLogFile"] = "requests.log";
    WriteMachine(machine);
    root = NewRoot();
    const Core::Device::ReenumeratePredicate everything;
    root->Reenumerate(everything);
    std::vector<std::string> first = LoggedBmicReads(RequestLog::Read(machine_.file()), 0);
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(DriveText(root), "0:D 1:D 2:D 3:S- 4:U 5:U");
    // One read of the counters for each of the six disks. They are counted before the next line
    // removes them from the list that the second refresh is compared with.
    EXPECT_EQ(std::count_if(first.begin(), first.end(), IsDriveStatistics), 6);
    first.erase(std::remove_if(first.begin(), first.end(), IsDriveStatistics), first.end());

    json changed = ReadMachine();
    // With the spare list emptied, drive 3 belongs to no array any more: it goes from "3:S-" to
    // "3:U".
    changed["controllers"][0]["arrays"][0]["spares"] = json::array();
    WriteMachine(changed);
    // Taken just before the second refresh, so the comparison covers that refresh alone.
    const std::size_t logged = RequestLog::Read(machine_.file()).size();
    root->Reenumerate(everything);
    const std::vector<std::string> second = LoggedBmicReads(RequestLog::Read(machine_.file()), logged);
    // Compared as sets: the order of the reads and how often each was sent are left open, only
    // which distinct requests were made counts. Two requests that differ after their first ten
    // bytes count as one.
    EXPECT_EQ(std::set<std::string>(second.begin(), second.end()), std::set<std::string>(first.begin(), first.end()));
    EXPECT_EQ(DriveText(root), "0:D 1:D 2:D 3:U 4:U 5:U");
    // The counters of the first read stay on every drive.
    for (const auto& drive : OfType(root, "ATTR_VALUE_TYPE_PHYSICAL_DRIVE")) {
        // The second refresh sent no counter read, as the comparison above shows, so the value
        // seen here must have outlived it.
        EXPECT_EQ(Attr(drive, "ATTR_NAME_MNP_SERVICE_HOURS"), "0") << Attr(drive, "ATTR_NAME_DEVICE_NUMBER");
    }
}

// Within one run step's stretch of reads, whose refreshes may share the
// controller's answers (the drive identifies of the driver's walk included),
// a controller write makes the next refresh identify every drive again.
TEST_F(TreeRefreshMachineTest, AControllerWriteInAReadStretchMakesTheNextRefreshIdentifyTheDrivesAgain)
{
    json machine = SixDiskMachine();
    machine["controllers"][0]["sas"] = false;
    machine["commandLogFile"] = "requests.log";
    WriteMachine(machine);
    root = NewRoot();
    const Core::Device::ReenumeratePredicate everything;
    // Counts the identifies logged since a given entry; reading the log anew on each call lets the
    // same function serve both refreshes.
    const auto identifiesFrom = [this](std::size_t from) {
        const std::vector<std::string> reads = LoggedBmicReads(RequestLog::Read(machine_.file()), from);
        return std::count_if(reads.begin(), reads.end(), IsDriveIdentify);
    };
    // The stretch lasts as long as this object, so it has to be a named local: an unnamed
    // temporary would end before the first refresh.
    const CommandCache::ReadStretch stretch;
    root->Reenumerate(everything);
    // Six identifies for six disks: the driver's walk and the library's own reads share one answer
    // for each drive.
    EXPECT_EQ(identifiesFrom(0), 6);

    // Takes the first device in tree order that accepts BMIC commands. The pointer does not own
    // the device; the devices list and the tree keep it alive while the write runs.
    std::vector<Common::shared_ptr<Core::Device>> devices;
    Walk(root, devices);
    ConcreteBMICDevice* bmic = nullptr;
    for (const auto& device : devices) {
        bmic = bmic != nullptr ? bmic : dynamic_cast<ConcreteBMICDevice*>(device.get());
    }
    ASSERT_NE(bmic, nullptr);
    Common::copy_ptr<_CONTROLLER_PARAMETERS> data;
    data.allocate(1);
    SetControllerCommand<SetControllerParametersTrait> write(0, 0, data);
    write.execute(*bmic);
    // Noted after the write, so that only requests of the next refresh are counted.
    const std::size_t logged = RequestLog::Read(machine_.file()).size();
    root->Reenumerate(everything);
    // Answers still shared from before the write would make this count smaller; six means that
    // every drive was asked again.
    EXPECT_EQ(identifiesFrom(logged), 6);
    EXPECT_EQ(DriveText(root), "0:D 1:D 2:D 3:S- 4:U 5:U");
}

// The first row lists its external port first on purpose: the adapter must still show that address
// last, so the order cannot simply be that of the machine. The second row has ports but no
// addresses and expects an empty text with a warning status.
TEST_F(TreeRefreshMachineTest, HostBusAdapterListsTheControllersPortAddressesInternalFirst)
{
    struct Row {
        const char* name;
        json ports;
        std::string addresses;
        std::string status;
    };
    const Row rows[] = {
        {"two internal and one external address",
         json::array({{{"name", "1E"}, {"external", true}, {"sasAddress", "50000D1E00000003"}},
                      {{"name", "1I"}, {"sasAddress", "50000D1E00000001"}},
                      {{"name", "2I"}, {"sasAddress", "50000D1E00000002"}}}),
         "50000D1E00000001 50000D1E00000002 50000D1E00000003", "ATTR_VALUE_STATUS_OK"},
        {"ports without addresses", json::array({{{"name", "1I"}}, {{"name", "1E"}, {"external", true}}}), "",
         "ATTR_VALUE_STATUS_WARNING_NO_SAS_ADDRESS"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        json machine = Machine(Disks(2), json::array());
        machine["controllers"][0]["ports"] = row.ports;
        WriteMachine(machine);
        if (root) {
            root->Reset();
        }
        root = NewRoot();
        Refresh();
        const std::vector<Common::shared_ptr<Core::Device>> adapters = OfType(root, "ATTR_VALUE_TYPE_HBA");
        // Needed before adapters[0] is used. An ASSERT leaves the whole test, so a row that fails
        // here also ends the rows after it.
        ASSERT_EQ(adapters.size(), 1u);
        std::string addresses;
        const Core::AttributeValue value = adapters[0]->GetAttribute("ATTR_NAME_SAS_ADDRESS");
        // The pointer is null when the attribute holds something other than a list. The text then
        // stays empty, which is what the row without addresses expects, so that row passes with an
        // empty list as well as with no list.
        if (const Common::list<Core::AttributeValue>* items = value.value.get<Common::list<Core::AttributeValue>>()) {
            for (Common::list<Core::AttributeValue>::const_iterator it = items->begin(); it != items->end(); ++it) {
                addresses += (addresses.empty() ? "" : " ") + text(it->AsString());
            }
        }
        EXPECT_EQ(addresses, row.addresses);
        EXPECT_EQ(Attr(adapters[0], "ATTR_NAME_STATUS"), row.status);
    }
}

} // namespace

namespace {

// Tree-change events with the virtual time each arrived at.
class TimedRecorder : public Core::EventSubscriber {
public:
    // Holds plain copies of the texts, so a record stays valid after the event and its device are
    // gone.
    struct Received {
        std::string qualifier, type, id, attribute;
        std::uint64_t at;
    };
    // Runs on an event thread while the test thread reads the list, hence the mutex. The record
    // and its time are made before the lock is taken, so a wait for the lock does not make the
    // event look later than it was.
    void OnEvent(const Core::AttributeSource& event) override
    {
        Received received{Text(event, "ATTR_NAME_EVENT_QUALIFIER"), Text(event, "ATTR_NAME_TYPE"),
                          Text(event, "ATTR_NAME_UNIQUE_ID"), Text(event, "ATTR_NAME_ATTR_NAME"),
                          Win32Clock::nowMilliseconds()};
        std::lock_guard<std::mutex> hold(mutex_);
        events_.push_back(received);
    }
    // Returns a copy, so the caller can go through it without the lock while more events arrive.
    std::vector<Received> Events()
    {
        std::lock_guard<std::mutex> hold(mutex_);
        return events_;
    }
    // Forgets everything received so far. Call it before the next change to the machine, or events
    // of that change may be lost with the old ones.
    void Clear()
    {
        std::lock_guard<std::mutex> hold(mutex_);
        events_.clear();
    }

private:
    static std::string Text(const Core::AttributeSource& event, const char* name)
    {
        Common::string text = event.GetAttributeString(name);
        return std::string(text.c_str(), text.length());
    }
    std::mutex mutex_;
    std::vector<Received> events_;
};

} // namespace

// Subscribes to a source that polls a copy of the tree, changes the machine file twice and checks
// which events arrive. The watched tree is refreshed once at the start and never again, so its
// devices must still show the old state at the end.
TEST_F(TreeRefreshMachineTest, PollerReportsADriveFailureAndANewLogicalDriveOfItsOwnCopy)
{
    json initial = json::parse(Emulator::defaultMachineText());
    initial["controllers"][0]["arrays"][0]["logicalDrives"][0]["blocksPerDrive"] = 204800000;  // room for another
    WriteMachine(initial);
    Refresh();
    const std::vector<Common::shared_ptr<Core::Device>> drives = OfType(root, "ATTR_VALUE_TYPE_PHYSICAL_DRIVE");
    ASSERT_FALSE(drives.empty());
    // Kept for comparison after the failure has been reported: the drives list holds the watched
    // tree's own devices.
    const std::string statusBefore = Attr(drives[0], "ATTR_NAME_STATUS");

    EventSourceMOTLModTreeDelta source;
    ASSERT_TRUE(source.AcceptsDevice(root));
    Common::shared_ptr<TimedRecorder> recorder(new TimedRecorder());
    Core::AttributeMap parameters;
    parameters["ATTR_NAME_POLL_INTERVAL_DELAY"] = Core::AttributeValue("2000");
    source.Subscribe(parameters, root, recorder, Common::shared_ptr<Common::Any>());

    // Checks the condition before the first sleep and then every 10 ms. It returns nothing, so
    // when it gives up it is the expectation after the call that fails.
    auto waitUntil = [&](const std::function<bool()>& done) {
        // A guard against a hang only (600 s): on a busy machine the event
        // threads may take long to get their turn.
        for (int i = 0; i < 60000 && !done(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    };
    // Cycles of an unchanged machine report nothing.
    const std::uint64_t start = Win32Clock::nowMilliseconds();
    // Ten seconds of virtual time at an interval of 2000 ms leave room for about five polls, so
    // the silence is not just that of a poller which has yet to start.
    waitUntil([&] { return Win32Clock::nowMilliseconds() - start >= 10000; });
    EXPECT_TRUE(recorder->Events().empty());

    // Changed between two re-enumerations, never half-way through one.
    auto change = [&](const std::function<void(json&)>& edit) {
        // The time returned is read while the lock is still held. A re-enumeration that waits for
        // the lock can only see the change after that moment, so no event caused by it carries an
        // earlier time.
        Core::ReenumerationLock hold;
        json machine = ReadMachine();
        edit(machine);
        WriteMachine(machine);
        return Win32Clock::nowMilliseconds();
    };
    // Collects types in a set, so several changes on devices of one type count once and the size
    // is the number of types affected.
    auto changedTypes = [&](const std::string& attribute) {
        std::set<std::string> types;
        for (const auto& event : recorder->Events()) {
            if (event.qualifier == "ATTR_VALUE_EVENT_QUALIFIER_CHANGED_DEVICE" && event.attribute == attribute) {
                types.insert(event.type);
            }
        }
        return types;
    };

    const std::uint64_t failedAt = change([](json& m) { m["controllers"][0]["physicalDrives"][0]["failed"] = true; });
    // With one mirror drive failed the emulated logical drive runs in interim recovery.
    waitUntil([&] { return changedTypes("ATTR_NAME_STATUS").size() >= 3; });
    // The wait ends at three types or more; this comparison fixes which three. One failed drive
    // changes the status on three levels: the drive, its array and the logical drive.
    EXPECT_EQ(changedTypes("ATTR_NAME_STATUS"),
              (std::set<std::string>{"ATTR_VALUE_TYPE_PHYSICAL_DRIVE", "ATTR_VALUE_TYPE_ARRAY",
                                     "ATTR_VALUE_TYPE_LOGICAL_DRIVE"}));
    for (const auto& event : recorder->Events()) {
        // The first 2000 is the poll interval set above; the other two terms are allowance for the
        // cycle itself. The subtraction is unsigned, so an event stamped before the change would
        // wrap to a huge number and fail as well.
        EXPECT_LE(event.at - failedAt, 2000u + 1000u + 100u) << event.type;
    }
    // The watched tree itself was not re-enumerated.
    EXPECT_EQ(Attr(drives[0], "ATTR_NAME_STATUS"), statusBefore);

    // Drops the events of the failure, so that what follows can only come from the new logical
    // drive.
    recorder->Clear();
    change([](json& m) {
        m["controllers"][0]["arrays"][0]["logicalDrives"].push_back({{"raid", "1"}, {"blocksPerDrive", 2048000u}});
    });
    // Collects ids in a vector, which keeps duplicates: a size of 1 means that the logical drive
    // was announced once and not again by a later event.
    auto newLogicalDrives = [&] {
        std::vector<std::string> ids;
        for (const auto& event : recorder->Events()) {
            if (event.qualifier == "ATTR_VALUE_EVENT_QUALIFIER_NEW_DEVICE" && event.type == "ATTR_VALUE_TYPE_LOGICAL_DRIVE") {
                ids.push_back(event.id);
            }
        }
        return ids;
    };
    waitUntil([&] { return !newLogicalDrives().empty(); });
    ASSERT_EQ(newLogicalDrives().size(), 1u);
    EXPECT_FALSE(newLogicalDrives()[0].empty());
    // Ends the subscription while the source, the root and the recorder all still exist.
    source.Unsubscribe(root, recorder);
}

namespace {

// Counts the cycles of an event thread: the re-enumerations of its private
// copy, the first root other than the watched one to be re-enumerated (each
// cycle then resets a snapshot of it, a root of its own).
class CopyCycles : public Core::DeviceEventSubscriber {
public:
    // The watched root is kept as a bare address and only compared, never used as a device.
    explicit CopyCycles(Core::Device* watched) : watched_(watched) {}
    // Called before each re-enumeration. Say the watched root is W, the private copy C and a
    // snapshot S: W is ignored, C takes the empty slot and counts 1, S finds the slot taken and is
    // not counted, and C again counts 2. Devices that are not roots are ignored.
    void OnDeviceEvent(Common::shared_ptr<Core::Device> device) override
    {
        if (device.get() == watched_ || device->GetAttributeString("ATTR_NAME_TYPE") != "ATTR_VALUE_TYPE_MOD_ROOT") {
            return;
        }
        // The exchange stores the device only while the slot is null. When it fails it writes the
        // slot's content into unset, so unset must be a new null pointer on each call. Doing both
        // in one atomic step lets only one root win if two threads arrive together.
        Core::Device* unset = nullptr;
        copy_.compare_exchange_strong(unset, device.get());
        if (copy_.load() == device.get()) {
            ++count;
        }
    }
    // Atomic because the event thread raises it while the test thread reads it.
    std::atomic<int> count{0};

private:
    Core::Device* watched_;
    std::atomic<Core::Device*> copy_{nullptr};
};

} // namespace

// Here a cycle is started by entries in the driver's log and not by the passing of time. The test
// therefore counts cycles as well as events: none while nothing is logged, then exactly one for
// the failure, one for a group of entries and one for the new logical drive. The counts add up
// over the whole test and are never set back.
TEST_F(TreeRefreshMachineTest, DriverEventsReportADriveFailureAndANewLogicalDriveOnceEach)
{
    json initial = json::parse(Emulator::defaultMachineText());
    initial["controllers"][0]["arrays"][0]["logicalDrives"][0]["blocksPerDrive"] = 204800000;  // room for another
    WriteMachine(initial);
    Refresh();
    const std::vector<Common::shared_ptr<Core::Device>> drives = OfType(root, "ATTR_VALUE_TYPE_PHYSICAL_DRIVE");
    ASSERT_FALSE(drives.empty());
    const std::string statusBefore = Attr(drives[0], "ATTR_NAME_STATUS");
    Common::shared_ptr<CopyCycles> cycles(new CopyCycles(root.get()));
    ASSERT_TRUE(RegisterDeviceEventSubscriber("ATTR_VALUE_DEVICE_EVENT_TYPE_BEFORE_REENUMERATE", cycles));

    EventSourceDexmoHub source;
    ASSERT_TRUE(source.AcceptsDevice(root));  // the discovery registration gave it the driver write
    Common::shared_ptr<TimedRecorder> recorder(new TimedRecorder());
    Core::AttributeMap parameters;
    // The tolerance of 2500 appears further down as a shortest driver interval of 2, in whole
    // seconds.
    parameters["ATTR_NAME_DELAY_TOLERANCE"] = Core::AttributeValue("2500");
    source.Subscribe(parameters, root, recorder, Common::shared_ptr<Common::Any>());

    // Returns the condition's final state, so a caller can assert on it and stop at the step that
    // never came about.
    auto waitUntil = [&](const std::function<bool()>& done) {
        // A guard against a hang only (600 s): on a busy machine the event
        // threads may take long to get their turn.
        for (int i = 0; i < 60000 && !done(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return done();
    };
    // Both subscriptions reached the driver, which polls every 2 seconds.
    ASSERT_TRUE(waitUntil([] { return DexmoRoot::instance()->shortestInterval() == 2u; }));
    // Both clocks: the driver polls in virtual time, but its polls take real time.
    auto letTimePass = [&](std::uint64_t milliseconds) {
        // Sleeps half a second of real time first and then waits for the virtual clock, measured
        // from before the sleep. The argument is virtual time only; the real wait has this fixed
        // minimum however fast the virtual clock runs.
        const std::uint64_t start = Win32Clock::nowMilliseconds();
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        waitUntil([&] { return Win32Clock::nowMilliseconds() - start >= milliseconds; });
    };
    // Nothing logged: no cycle, however long it runs.
    letTimePass(60000);
    // Sixty seconds at one poll every 2 seconds are about 30 polls of the driver, and none of them
    // may start a cycle.
    EXPECT_EQ(cycles->count.load(), 0);
    EXPECT_TRUE(recorder->Events().empty());

    auto changedTypes = [&](const std::string& attribute) {
        std::set<std::string> types;
        for (const auto& event : recorder->Events()) {
            if (event.qualifier == "ATTR_VALUE_EVENT_QUALIFIER_CHANGED_DEVICE" && event.attribute == attribute) {
                types.insert(event.type);
            }
        }
        return types;
    };
    {
        // Held for the edit alone. The block ends before the wait, because the event thread needs
        // the lock for the re-enumeration that the wait is for.
        Core::ReenumerationLock hold;
        TestSupport::FailDrive(machine_.file(), 0, 0);
    }
    // The logical drive on the failed drive runs in interim recovery.
    ASSERT_TRUE(waitUntil([&] { return changedTypes("ATTR_NAME_STATUS").size() >= 3; }));
    EXPECT_EQ(changedTypes("ATTR_NAME_STATUS"),
              (std::set<std::string>{"ATTR_VALUE_TYPE_PHYSICAL_DRIVE", "ATTR_VALUE_TYPE_ARRAY",
                                     "ATTR_VALUE_TYPE_LOGICAL_DRIVE"}));
    // Five more driver polls' worth of time, so that a second cycle for the same failure would
    // have shown up before the count is checked.
    letTimePass(10000);
    EXPECT_EQ(cycles->count.load(), 1);
    EXPECT_EQ(Attr(drives[0], "ATTR_NAME_STATUS"), statusBefore);  // the watched tree was not re-enumerated

    // Three entries in one poll of the driver: one cycle, which finds nothing changed.
    recorder->Clear();
    TestSupport::LogDriverEvents(machine_.file(), 0, 3);
    // The total is now 1 + 1 = 2. A cycle for each of the three entries would bring it to 4, which
    // the wait after this line gives time to appear.
    ASSERT_TRUE(waitUntil([&] { return cycles->count.load() == 2; }));
    letTimePass(10000);
    EXPECT_EQ(cycles->count.load(), 2);
    EXPECT_TRUE(recorder->Events().empty());

    {
        // The same pattern as for the failure: the lock keeps the new logical drive from appearing
        // half-way through a re-enumeration and is released before the test waits.
        Core::ReenumerationLock hold;
        TestSupport::AddLogicalDrive(machine_.file(), 0, 0, {{"raid", "1"}, {"blocksPerDrive", 2048000u}});
    }
    // Keeps every matching event, duplicates included, so the size checked after the extra wait
    // shows that the drive was announced once.
    auto newLogicalDrives = [&] {
        std::vector<std::string> ids;
        for (const auto& event : recorder->Events()) {
            if (event.qualifier == "ATTR_VALUE_EVENT_QUALIFIER_NEW_DEVICE" &&
                event.type == "ATTR_VALUE_TYPE_LOGICAL_DRIVE") {
                ids.push_back(event.id);
            }
        }
        return ids;
    };
    ASSERT_TRUE(waitUntil([&] { return !newLogicalDrives().empty(); }));
    ASSERT_TRUE(waitUntil([&] { return cycles->count.load() == 3; }));
    letTimePass(10000);
    ASSERT_EQ(newLogicalDrives().size(), 1u);
    EXPECT_FALSE(newLogicalDrives()[0].empty());
    EXPECT_EQ(cycles->count.load(), 3);

    // Stopping removes both subscriptions from the driver.
    source.Unsubscribe(root, recorder);
    // With no subscriber left the interval goes from 2 to 100000, so a subscription that was not
    // removed would still show here as the smaller number.
    EXPECT_EQ(DexmoRoot::instance()->shortestInterval(), 100000u);
}

}  // namespace TreeRefreshMachineTestFile
