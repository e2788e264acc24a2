// Host access on an external storage system cabled to the emulated
// controller, in process on a tree that admits the box (no script run
// reaches one): initiator blocks, SSP access lists and preferred paths,
// each read back from the machine.

#include "actioneer_test_fixture.h"

#include <algorithm>

#include "command/hostaccess/host_access_commands.h"
#include "core/device/device_association.h"
#include "frontend/capture/capture_controller.h"
#include "operations/write/controller/allowed_controller_discovery.h"
#include "schema/catalogue/hardware_ids.h"
#include "emulation/machine/kestrel/kestrel_controller.h"
#include "tests/operations/operations_test_support.h"

namespace HostAccessStorageTestFile {

using namespace ActioneerTest;

namespace {

// Calls the host-access steps in process on an emulated storage box and checks the machine they
// leave behind. BoxMachine writes a controller with the box behind it and has the box admitted;
// Script then parses the given lines, builds the device tree and fills `entry`. BoxMachine has to
// come first, because Script looks the box up in that tree. The tests pass `entry` or a logical
// drive to the actioneer, then compare the reported text and the box's stored state.
const char* const kInitiator = "ATTR_VALUE_TYPE_INITIATOR";
const char* const kLogicalDrive = "ATTR_VALUE_TYPE_LOGICAL_DRIVE";

// Two upper-case digits a byte, high half first, so 0x0B gives "0B" and a block of 512 bytes gives
// 1024 digits.
std::string Hex(const std::vector<std::uint8_t>& bytes)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string hex;
    for (std::uint8_t b : bytes) {
        hex += digits[b >> 4];
        hex += digits[b & 15];
    }
    return hex;
}

// Zeros go on the right: a 16-digit identifier keeps its digits in front and gets 16 zeros after
// them. An identifier longer than 32 digits would be cut.
std::string Padded(std::string id)
{
    id.resize(32, '0');
    return id;
}

// The numbers in `drives` count from 0: a page with {0} gives its initiator access to the drive
// the tests reach as Drives()[0].
json SasPage(const std::string& id, const std::vector<int>& drives)
{
    const std::string identifier = Padded(id);
    return json{{"type", 1}, {"protocol", 6}, {"identifier", identifier}, {"allLogicalDrives", false},
                {"logicalDrives", drives}};
}

// The redundancy block of the box's first controller: bit 0 of the slot
// flags is the manual preferred-path mode; the preferred map at 128.
std::string RedundantBlock(bool manual, std::uint32_t preferred)
{
    std::vector<std::uint8_t> block(512, 0);
    block[0] = 0x0B;
    block[1] = 0x08;
    block[2] = 0x04;
    block[114] = manual ? 1 : 0;
    // Lowest byte first: a preferred map of 0x2 is stored as 02 00 00 00 at offsets 128 to 131.
    for (int i = 0; i < 4; ++i) {
        block[128 + i] = static_cast<std::uint8_t>(preferred >> (8 * i));
    }
    // Byte 140 stays 0, so the pair reads 0x0200 with the low byte first, which is the block's own
    // size.
    block[141] = 0x02;  // 512 bytes
    block[144] = 32;
    return Hex(block);
}

class StorageHostAccessTest : public ActioneerMachineTest {
protected:
    // A configured box of two controllers in asymmetric active-active mode,
    // three initiators with host records, two of them named.
    void BoxMachine(const std::function<void(json& box)>& change = nullptr)
    {
        json drives = json::array();
        for (int bay = 1; bay <= 4; ++bay) {
            drives.push_back(json{{"bay", bay}, {"serialNumber", "ZRNHAPD0" + std::to_string(bay)}, {"blocks", 585937500}});
        }
        // Used twice in the one array, so the box has two logical drives and a test can see that a
        // change to the first leaves the second alone.
        const json logical = json{{"raid", "1"}, {"blocksPerDrive", 20480000}};
        json box = json{
            {"productId", Schema::HardwareIds::ProductChalvornS1},
            {"chassisSerialNumber", "ZRNHABOX1"},
            {"firmwareVersion", "0215"},
            {"currentMode", 0x08},
            {"accessId", "ZRNHOSTS"},
            {"supportedModes", 0x0B},
            {"accessKey", OperationsTest::text(HostAccessKey())},
            {"serverNames", json::array({json{{"name", "HOSTA"}, {"identifier", Padded("5000000000000A01")}},
                                         json{{"name", "HOSTB"}, {"identifier", Padded("5000000000000A02")}}})},
            {"hostModes", json::array({json{{"number", 0}, {"name", "Default"}}, json{{"number", 3}, {"name", "Windows"}},
                                       json{{"number", 7}, {"name", "Linux"}}})},
            {"initiators", json::array({json{{"identifier", "5000000000000A01"}, {"online", true}},
                                        json{{"identifier", "5000000000000A02"}, {"online", true}},
                                        json{{"identifier", "5000000000000A03"}, {"online", true}}})},
            {"hostRecords", json::array({json{{"hostMode", 3}, {"initiator", "5000000000000A01"}},
                                         json{{"hostMode", 0}, {"initiator", "5000000000000A02"}},
                                         json{{"hostMode", 0}, {"initiator", "5000000000000A03"}}})},
            {"controllers",
             json::array({json{{"serialNumber", "ZRNHACA"}, {"slot", 0}, {"status", 0x04}, {"sas", true},
                               {"physicalDrives", drives},
                               {"arrays", json::array({json{{"physicalDrives", json::array({0, 1})},
                                                            {"logicalDrives", json::array({logical, logical})}}})}},
                          json{{"serialNumber", "ZRNHACB"}, {"slot", 1}, {"status", 0x00}}})}};
        // Runs on the finished box, so a test can replace or add a field, and before the box is
        // copied into the controller, after which a change to `box` would be lost.
        if (change) {
            change(box);
        }
        Machine([&](json& controller) { controller["storageSystem"] = box; });
        OperationsTest::Perform<Operations::WriteAllowedControllerDiscovery>(
            OperationsTest::NewRoot(),
            {{"ATTR_NAME_MASK_TYPE", "ATTR_VALUE_MASK_TYPE_ENABLED"},
             {"ATTR_NAME_STORAGE_SYSTEM_NAME", "ATTR_VALUE_STORAGE_SYSTEM_NAME_CHALVORN_SAS_SFF"},
             {"ATTR_NAME_CONTROLLER_NAME", "ATTR_VALUE_CONTROLLER_NAME_CHALVORN_SAS"}});
        // The discovery worked on a root of its own; the driver is closed before Script builds the
        // tree that the tests use.
        TestSupport::closeDriver();
    }

    // The script read, the tree refreshed, the box as the block's controller.
    void Script(const std::string& lines)
    {
        Prepare(std::string("Action= Configure\nMethod= Custom\nController= First\n") + lines);
        // `holder` owns the controller and `entry` has a bare pointer to it, so an entry is good
        // just until the next Script call replaces the holder.
        holder.reset(new CaptureController(Box()));
        entry = FirstBlock();
        entry.controller = holder.get();
    }

    DevicePtr Box() { return First("ATTR_VALUE_TYPE_STORAGE_SYSTEM"); }
    std::vector<DevicePtr> Drives() { return All(kLogicalDrive, Box()); }

    // Sorted, so that a comparison does not depend on the order of the association. A drive
    // without the association gives an empty list, the same as one whose association is empty.
    std::vector<std::string> Access(const DevicePtr& drive)
    {
        std::vector<std::string> ids;
        Common::shared_ptr<Core::DeviceAssociation> access = drive->GetAssociation("ASSOCIATION_INITIATOR_WITH_ACCESS");
        if (access) {
            for (Core::DeviceList::iterator d = access->DevicesBegin(); d != access->DevicesEnd(); ++d) {
                ids.push_back(Attr(*d, "ATTR_NAME_INITIATOR_ID"));
            }
        }
        std::sort(ids.begin(), ids.end());
        return ids;
    }

    // Reads the machine again at each call, so the checks see what was stored and not what the
    // device tree remembers.
    json BoxState() const { return ReadMachine()["controllers"][0]["storageSystem"]; }

    std::unique_ptr<CaptureController> holder;
    CActioneer::CommandBlock entry;
};

// Initiator A01 is matched by its identifier in two places: the server name HOSTA becomes the new
// name, and host record 0 goes from mode 3 to 7, the number that `hostModes` gives Linux.
TEST_F(StorageHostAccessTest, AnInitiatorBlockSetsTheConnectionNameAndTheHostMode)
{
    BoxMachine();
    Script("HBA_WW_ID= 5000000000000A01\nConnectionName= HOST-X 1\nHostMode= Linux\n");
    ASSERT_EQ(All(kInitiator, Box()).size(), 3u);
    EXPECT_TRUE(actioneer->applyInitiatorCommands(entry)) << Reported();
    EXPECT_EQ(Reported(), "");
    const json state = BoxState();
    EXPECT_EQ(state["serverNames"][0]["name"], "HOST-X 1") << state.dump();
    EXPECT_EQ(state["hostRecords"][0]["hostMode"], 7);
}

TEST_F(StorageHostAccessTest, HostModesAndConnectionNamesRefused)
{
    BoxMachine();
    const json before = BoxState();

    // Case counts: the offered values are listed.
    Script("HBA_WW_ID= 5000000000000A01\nHostMode= linux\n");
    EXPECT_FALSE(actioneer->applyInitiatorCommands(entry));
    const std::string refused = Reported();
    // Position 0 from rfind means the text starts this way; the list of modes that follows is
    // checked just for Linux.
    EXPECT_EQ(refused.rfind("ERROR: (3023) Invalid Host Mode. Available options: \n\t", 0), 0u) << refused;
    EXPECT_NE(refused.find("\tLinux"), std::string::npos) << refused;

    // A host other than Default keeps its name.
    Script("HBA_WW_ID= 5000000000000A01\nConnectionName= \nHostMode= Default\n");
    // The block itself asks for Default, yet the empty name is refused: the host record still
    // holds mode 3 at this point.
    EXPECT_FALSE(actioneer->applyInitiatorCommands(entry));
    EXPECT_EQ(Reported(), "ERROR: (3022) The connectionname cannot be removed when the hostmode has a non-default "
                          "value.\n");
    EXPECT_EQ(BoxState(), before);
}

TEST_F(StorageHostAccessTest, AnAccessListIsReplacedOnlyWhenEveryIdIsKnown)
{
    BoxMachine([](json& box) {
        box["accessListEnabled"] = true;
        box["accessList"] = json::array({SasPage("5000000000000A01", {0}), SasPage("5000000000000A02", {0})});
    });
    Script("");
    ASSERT_EQ(Access(Drives()[0]), (std::vector<std::string>{"5000000000000A01", "5000000000000A02"}));
    const json before = BoxState();

    // The first id is one of the box's initiators and the second is not, so one bad id rejects the
    // whole list before the two existing entries are touched.
    EXPECT_FALSE(actioneer->setSSPAccessList(Drives()[0], "5000000000000A03, 5000000000000AFF"));
    EXPECT_EQ(Reported(), "ERROR: (2854) Invalid SSP Adapter Id, Adapter: 5000000000000AFF\n");
    EXPECT_EQ(BoxState(), before) << "nothing revoked";

    Script("");
    EXPECT_TRUE(actioneer->setSSPAccessList(Drives()[0], "5000000000000A03")) << Reported();
    Refresh();
    EXPECT_EQ(Access(Drives()[0]), std::vector<std::string>{"5000000000000A03"});
    EXPECT_EQ(Access(Drives()[1]), std::vector<std::string>{});
}

TEST_F(StorageHostAccessTest, APreferredPathInManualModeOnly)
{
    BoxMachine([](json& box) { box["controllers"][0]["redundantParameters"] = RedundantBlock(true, 0x2); });
    Script("");
    ASSERT_EQ(Attr(Box(), "ATTR_NAME_ASYMMETRICAL_ACTIVE_ACTIVE_SUBMODE"),
              "ATTR_VALUE_ASYMMETRICAL_ACTIVE_ACTIVE_SUBMODE_EXPLICIT");
    // Path numbers count from 1 and slots from 0. The map 0x2 has bit 1 set, which puts logical
    // drive 1 on slot 1; moving drive 0 there sets bit 0 as well, and 0x2 becomes 0x3.
    EXPECT_TRUE(actioneer->setPreferredPath(Drives()[0], "2")) << Reported();
    std::vector<std::uint8_t> kept;
    ASSERT_TRUE(Emulator::parseHexBytes(BoxState()["controllers"][0].value("redundantParameters", ""), kept));
    ASSERT_GE(kept.size(), 132u);
    EXPECT_EQ(kept[128], 0x3) << "path 2 is slot 1";

    BoxMachine([](json& box) { box["controllers"][0]["redundantParameters"] = RedundantBlock(false, 0x2); });
    Script("");
    const json before = BoxState();
    // In automatic mode the step still returns true: the block goes on with a warning, and the map
    // stays as it was.
    EXPECT_TRUE(actioneer->setPreferredPath(Drives()[0], "2"));
    EXPECT_EQ(Reported(), "Warning: (2865) Invalid Preferred Path, Unable to set preferred path when mode is Auto.\n");
    EXPECT_EQ(BoxState(), before);
}

} // namespace

}  // namespace HostAccessStorageTestFile
