// An external storage system of two controllers on the emulated machine,
// cabled to two host controllers (one plain, one SAS, so both forms of the
// remote-controller report are walked), found through the real back end,
// driver interface and command layer.

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "command/hostaccess/host_access_commands.h"
#include "driver/api/dexmo_api.h"
#include "operations/discover/discover_array_controller.h"
#include "operations/discover/discover_storage_system.h"
#include "operations/read/storage_system/read_storage_system_info.h"
#include "operations/read/storage_system/storage_system_capability.h"
#include "operations/write/controller/allowed_controller_discovery.h"
#include "operations_test_support.h"
#include "emulation/machine/machine.h"
#include "platform/windows/backend/ciss_driver.h"
#include "platform/windows/os/windows_os.h"
#include "schema/catalogue/hardware_ids.h"
#include "schema/storage/storage_system.h"
#include "tests/support/emulated_machine_fixture.h"

namespace StorageSystemMachineTestFile {

using namespace OperationsTest;
using nlohmann::json;

namespace {

// Used in two roles: as the name the discovery mask admits, and as the name discovery is expected
// to give a box with the product id set in Box().
const char* const kBoxName = "ATTR_VALUE_STORAGE_SYSTEM_NAME_CHALVORN_SAS_SFF";

// The base description that the tests vary. Of its two controllers, the one with status 0x04 is
// expected to come out as active and the one with 0x00 as not active. It has no hardware name,
// node name, host modes or access key; a test adds those it needs.
json Box()
{
    return json{{"productId", Schema::HardwareIds::ProductChalvornS1},
                {"chassisSerialNumber", "ZRNBOX0001"},
                {"firmwareVersion", "0215"},
                {"currentMode", 0x01},
                {"supportedModes", 0x03},
                {"controllers", json::array({json{{"serialNumber", "ZRNBOXCA"}, {"slot", 0}, {"status", 0x04}},
                                             json{{"serialNumber", "ZRNBOXCB"}, {"slot", 1}, {"status", 0x00}}})}};
}

class StorageSystemMachineTest : public TestSupport::EmulatedMachineFixture {
protected:
    // The default machine's controller (plain) and a SAS one beside it, both
    // cabled to `box`.
    void WriteMachine(const json& box, bool log = false)
    {
        json machine = json::parse(Emulator::defaultMachineText());
        // A json assignment copies the whole tree, so the changes below leave the first controller
        // as it was. Port, serial number and bus are changed to keep the two apart.
        json second = machine["controllers"][0];
        second["port"] = 1;
        second["serialNumber"] = "ZRN0000EMU02";
        second["pci"]["bus"] = 4;
        second["sas"] = true;
        machine["controllers"].push_back(second);
        // Runs after the push_back so that both host controllers get the same box; identical
        // chassis data is what lets discovery see one box through two paths.
        for (json& controller : machine["controllers"]) {
            controller["storageSystem"] = box;
        }
        // The log is requested only by the test that reads it back through HostModeKeys.
        if (log) {
            machine["commandLog"] = json::array();
        }
        // The unnamed stream is destroyed at the end of this statement, which flushes and closes
        // the file before the machine is read.
        std::ofstream(machine_.file()) << machine.dump(2);
    }

    // The mask is written through a root of its own that is then dropped. Discovery below another
    // root still obeys it, so the setting does not live in the device tree.
    void Admit(const Arguments& names)
    {
        Arguments arguments{{"ATTR_NAME_MASK_TYPE", "ATTR_VALUE_MASK_TYPE_ENABLED"}};
        arguments.insert(arguments.end(), names.begin(), names.end());
        Perform<Operations::WriteAllowedControllerDiscovery>(NewRoot(), arguments);
    }

    // The storage systems found below a new root.
    std::vector<Common::shared_ptr<Core::Device>> DiscoverStorageSystems()
    {
        OperatingSystem::installWindowsOs();
        Driver::setBackEndConstructors(
            Driver::BackEndConstructors{&Driver::buildWindowsCissDriver, nullptr, nullptr, nullptr});
        // The root is not a local variable, so the tree stays alive after the return while the
        // test works on its children.
        root = NewRoot();
        // EXPECT rather than ASSERT, since a fatal assertion can only be used in a function
        // returning void.
        EXPECT_EQ(Status(Perform<Operations::DiscoverStorageSystem>(root)), "ATTR_VALUE_STATUS_SUCCESS");
        return Children(root);
    }

    // The one storage system, with its controllers discovered below it.
    Common::shared_ptr<Core::Device> DiscoverBox()
    {
        // Both names are admitted, because two discoveries follow: the box first, then the array
        // controllers below it.
        Admit({{"ATTR_NAME_STORAGE_SYSTEM_NAME", kBoxName},
               {"ATTR_NAME_CONTROLLER_NAME", "ATTR_VALUE_CONTROLLER_NAME_CHALVORN_SAS"}});
        const std::vector<Common::shared_ptr<Core::Device>> found = DiscoverStorageSystems();
        // Any count but one is recorded as a failure and gives a null pointer, so a caller must
        // test the result before using it.
        if (found.size() != 1) {
            ADD_FAILURE() << found.size() << " storage systems";
            return Common::shared_ptr<Core::Device>();
        }
        EXPECT_EQ(Status(Perform<Operations::DiscoverArrayController>(found[0])), "ATTR_VALUE_STATUS_SUCCESS");
        return found[0];
    }
};

TEST_F(StorageSystemMachineTest, TwoHostPathsToTwoControllersGiveOneBoxWithFourEntries)
{
    WriteMachine(Box());

    // A mask that does not admit the box's name hides it.
    Admit({{"ATTR_NAME_STORAGE_SYSTEM_NAME", "ATTR_VALUE_STORAGE_SYSTEM_NAME_MIRKOSA"}});
    EXPECT_TRUE(DiscoverStorageSystems().empty());
    // DiscoverStorageSystems does not close a driver left open, so it is closed here before the
    // second discovery.
    TestSupport::closeDriver();

    Admit({{"ATTR_NAME_STORAGE_SYSTEM_NAME", kBoxName}});
    const std::vector<Common::shared_ptr<Core::Device>> found = DiscoverStorageSystems();
    ASSERT_EQ(found.size(), 1u);
    // A borrowed pointer: found[0] owns the box and has to outlive it.
    Schema::StorageSystem* box = dynamic_cast<Schema::StorageSystem*>(found[0].get());
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(Attr(found[0], "ATTR_NAME_TYPE"), "ATTR_VALUE_TYPE_STORAGE_SYSTEM");
    EXPECT_EQ(Attr(found[0], "ATTR_NAME_STORAGE_SYSTEM_NAME"), kBoxName);
    EXPECT_EQ(Attr(found[0], "ATTR_NAME_CHASSIS_SERIAL_NUMBER"), "ZRNBOX0001");
    EXPECT_EQ(text(box->GetProductId()), Schema::HardwareIds::ProductChalvornS1);
    EXPECT_EQ(text(box->GetBusType()), "ATTR_VALUE_BUS_TYPE_SCSI");

    // One entry per host path and box controller; the active controller's
    // entries first, each reaching the controller at its own target.
    const Schema::StorageSystem::ControllerList& entries = box->GetControllerList();
    // Two host controllers times two box controllers make four entries. The vectors filled below
    // keep the entry order, while the sets only count distinct handles.
    ASSERT_EQ(entries.size(), 4u);
    std::vector<std::string> keys;
    std::vector<int> active, slots, ports;
    std::set<DexmoHandle> hosts, remotes;
    for (const Schema::StorageSystem::ControllerEntry& entry : entries) {
        keys.push_back(text(entry.key));
        active.push_back(entry.active);
        slots.push_back(entry.slot);
        ports.push_back(entry.port);
        hosts.insert(entry.hostHandle);
        remotes.insert(entry.controllerHandle);
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"ZRNBOXCA", "ZRNBOXCA", "ZRNBOXCB", "ZRNBOXCB"}));
    EXPECT_EQ(active, (std::vector<int>{1, 1, 0, 0}));
    EXPECT_EQ(slots, (std::vector<int>{0, 0, 1, 1}));
    EXPECT_EQ(ports, (std::vector<int>{0, 0, 1, 1}));
    // Each host handle is shared by two entries, but every entry has a remote handle of its own:
    // the same box controller reached over two paths gives two handles.
    EXPECT_EQ(hosts.size(), 2u);
    EXPECT_EQ(remotes.size(), 4u);
}

// Returns a name and number for each mode under the host-mode class, going down four levels:
// class, mode, the mode's children, and their children, which carry the number. The flag is reset
// here but the defaults vector is only appended to, so it must arrive empty to line up with the
// result.
std::vector<std::pair<std::string, std::string>> HostModes(const Common::shared_ptr<Core::Capability>& root,
                                                           bool& hasClass, std::vector<bool>& defaults)
{
    std::vector<std::pair<std::string, std::string>> modes;
    hasClass = false;
    for (Core::CapabilityList::iterator c = root->ChildrenBegin(); c != root->ChildrenEnd(); ++c) {
        if ((*c)->GetAttributeString("ATTR_NAME_ATTRIBUTE_NAME") != Common::string("ATTR_NAME_HOST_MODE")) {
            continue;
        }
        hasClass = true;
        for (Core::CapabilityList::iterator m = (*c)->ChildrenBegin(); m != (*c)->ChildrenEnd(); ++m) {
            std::string number;
            for (Core::CapabilityList::iterator n = (*m)->ChildrenBegin(); n != (*m)->ChildrenEnd(); ++n) {
                for (Core::CapabilityList::iterator v = (*n)->ChildrenBegin(); v != (*n)->ChildrenEnd(); ++v) {
                    // Each value found overwrites the last one, and a mode without any keeps an
                    // empty number.
                    number = text((*v)->GetAttributeString("ATTR_NAME_HOST_MODE_NUMBER"));
                }
            }
            modes.emplace_back(text((*m)->GetAttributeString("ATTR_NAME_HOST_MODE")), number);
            // Only the presence of the attribute marks a default; its value is not looked at.
            defaults.push_back((*m)->HasAttribute("ATTR_NAME_DEFAULT_VALUE"));
        }
    }
    return modes;
}

// The keys of the host-mode reports the machine received, in order.
std::vector<std::string> HostModeKeys(const std::string& file)
{
    std::vector<std::string> keys;
    // The log is read back from the machine file itself, so this must run after the commands of
    // interest have been sent.
    const json machine = Emulator::loadMachine(file);
    for (const json& entry : machine["commandLog"]) {
        // An entry without input gives an empty string, which the length test below rejects before
        // substr could throw.
        const std::string input = entry.value("input", std::string());
        // Pass-through CDB at byte 40 of the request: 0x86, service action 0x18, key.
        if (input.size() >= 100 && input.substr(80, 4) == "8618") {
            // Each byte takes two hex digits. The key starts two bytes into the CDB, at digit (40
            // + 2) * 2 = 84, and its eight bytes end at digit 100, which is the minimum length
            // tested above.
            keys.push_back(input.substr(84, 16));
        }
    }
    return keys;
}

TEST_F(StorageSystemMachineTest, HostModesComeWithTheBuiltInKeyElseTheEmptyKeyElseNone)
{
    // The log writes each byte of a key that is not zero as "xx".
    std::string builtIn;
    for (unsigned char c : text(HostAccessKey())) {
        builtIn += c != 0 ? "xx" : "00";
    }
    // Brings the pattern to the sixteen digits that HostModeKeys cuts out: a five-character key
    // gives ten x's followed by six zeros, and a key of more than eight characters is cut.
    builtIn.resize(16, '0');
    const std::string empty(16, '0');
    // Listed with number 5 before number 2, while the expected pairs run 2 then 5, so the test
    // also proves that modes are sorted by number.
    const json modes = json::array({json{{"number", 5}, {"name", "A"}}, json{{"number", 2}, {"name", "B"}}});
    const std::vector<std::pair<std::string, std::string>> both{{"B", "2"}, {"A", "5"}};

    struct Case {
        const char* what;
        json hostModes;  // null: not modelled
        json accessKey;  // null: any key opens the table
        std::vector<std::pair<std::string, std::string>> expected;
        std::vector<std::string> keysSent;
    };
    // The keys sent show where the attempts stop. An accepted built-in key leaves one report in
    // the log; a refused one is followed by exactly one more, and then the class stays without
    // modes. A box that models no host modes takes the same path as one that refuses both keys.
    const std::vector<Case> cases = {
        {"built-in key accepted", modes, text(HostAccessKey()), both, {builtIn}},
        {"only the empty key accepted", modes, "", both, {builtIn, empty}},
        {"no key accepted", modes, "NOTOURS", {}, {builtIn, empty}},
        {"host modes not modelled", nullptr, nullptr, {}, {builtIn, empty}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        json box = Box();
        // A null leaves the field out of the machine altogether, which is a different case from
        // writing an empty value.
        if (!c.hostModes.is_null()) {
            box["hostModes"] = c.hostModes;
        }
        if (!c.accessKey.is_null()) {
            box["accessKey"] = c.accessKey;
        }
        // Rewriting the file for every case also starts an empty log, so keys from the case before
        // are not counted.
        WriteMachine(box, true);
        Common::shared_ptr<Core::Device> system = DiscoverBox();
        ASSERT_TRUE(system);
        // The class is offered only for a box with a controller below it, so an empty box would
        // make the checks that follow meaningless.
        ASSERT_FALSE(Children(system).empty());
        bool hasClass = false;
        std::vector<bool> defaults;
        // Building the capability is the step that sends the host-mode reports; the log is
        // examined after it.
        const auto found = HostModes(Operations::BuildStorageSystemCapability(system), hasClass, defaults);
        EXPECT_TRUE(hasClass);
        EXPECT_EQ(found, c.expected);
        if (!c.expected.empty()) {
            EXPECT_EQ(defaults, (std::vector<bool>{true, false}));  // the lowest-numbered mode
        }
        // The whole list is compared, so a repeated key, or a report sent earlier during
        // discovery, would fail the case too.
        EXPECT_EQ(HostModeKeys(machine_.file()), c.keysSent);
        TestSupport::closeDriver();
    }
}

// Gives the members' texts in list order. An absent attribute, or one that holds something other
// than a list, gives an empty vector.
std::vector<std::string> ListMembers(const Common::shared_ptr<Core::Device>& device, const char* name)
{
    std::vector<std::string> members;
    for (Core::AttributeSource::iterator it = device->AttributesBegin(); it != device->AttributesEnd(); ++it) {
        if (it->first != Common::string(name)) {
            continue;
        }
        if (const Common::list<Core::AttributeValue>* list = it->second.value.get<Common::list<Core::AttributeValue>>()) {
            for (Common::list<Core::AttributeValue>::const_iterator m = list->begin(); m != list->end(); ++m) {
                members.push_back(text(m->AsString()));
            }
        }
    }
    return members;
}

TEST_F(StorageSystemMachineTest, InformationReadTakesTheBoxFactsThroughItsFirstController)
{
    json box = Box();
    box["hardwareName"] = "SHELF-EAST";
    box["nodeName"] = "00000000000000AB";
    // The current mode 0x08 is expected as asymmetrical. The supported modes 0x13 are 0x10, 0x02
    // and 0x01, which give the three list members checked below.
    box["currentMode"] = 0x08;
    box["supportedModes"] = 0x13;
    // Through the first entry's controller: two logical drives, drives 0-2
    // present and 2-3 external.
    box["controllers"][0]["answers"] = {{"0x11", json::array({{{"offset", 0}, {"hex", "02"}},
                                                              {{"offset", 54}, {"hex", "07"}},
                                                              {{"offset", 70}, {"hex", "0C"}}})}};
    WriteMachine(box);
    // Only the box's name is admitted and no array controllers are discovered below it: the read
    // goes through the handle in the box's own entry.
    Admit({{"ATTR_NAME_STORAGE_SYSTEM_NAME", kBoxName}});
    std::vector<Common::shared_ptr<Core::Device>> found = DiscoverStorageSystems();
    ASSERT_EQ(found.size(), 1u);
    // This refers into the vector, which is assigned a new result further down, so it must not be
    // used after that point.
    const Common::shared_ptr<Core::Device>& system = found[0];
    EXPECT_EQ(Status(Perform<Operations::ReadStorageSystemInfo>(system)), "ATTR_VALUE_STATUS_SUCCESS");
    EXPECT_EQ(Attr(system, "ATTR_NAME_STATUS"), "ATTR_VALUE_STATUS_OK");
    EXPECT_EQ(Attr(system, "ATTR_NAME_LOGICAL_DRIVE_COUNT"), "2");
    // The maps are merged, not added: drives 0 to 2 and drives 2 to 3 share drive 2, which makes
    // four where a sum would make five.
    EXPECT_EQ(Attr(system, "ATTR_NAME_PHYSICAL_DRIVE_COUNT"), "4");
    EXPECT_EQ(Attr(system, "ATTR_NAME_BOX_NAME"), "SHELF-EAST");
    EXPECT_EQ(Attr(system, "ATTR_NAME_REDUNDANCY_MODE"), "ATTR_VALUE_REDUNDANCY_MODE_ASYMMETRICAL_ACTIVE_ACTIVE");
    EXPECT_EQ(Attr(system, "ATTR_NAME_ASYMMETRICAL_ACTIVE_ACTIVE_SUBMODE"),
              "ATTR_VALUE_ASYMMETRICAL_ACTIVE_ACTIVE_SUBMODE_IMPLICIT");
    EXPECT_EQ(ListMembers(system, "ATTR_NAME_REDUNDANCY_MODES_SUPPORTED"),
              (std::vector<std::string>{"ATTR_VALUE_REDUNDANCY_MODES_SUPPORTED_SYMMETRICAL_ACTIVE_ACTIVE",
                                        "ATTR_VALUE_REDUNDANCY_MODES_SUPPORTED_ACTIVE_STANDBY",
                                        "ATTR_VALUE_REDUNDANCY_MODES_SUPPORTED_PRIMARY_SECONDARY"}));
    EXPECT_EQ(Attr(system, "ATTR_NAME_NODE_NAME"), "00000000000000AB");
    TestSupport::closeDriver();

    // Without a hardware name the box is named by its chassis serial number;
    // a zero node name and no redundancy mode publish nothing.
    box = Box();
    // Box() starts afresh without the hardware and node names set above, so only the current mode
    // has to be taken out.
    box.erase("currentMode");
    WriteMachine(box);
    // The mask is not written again: the one admitted earlier still holds although the machine
    // file has been replaced.
    found = DiscoverStorageSystems();
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(Status(Perform<Operations::ReadStorageSystemInfo>(found[0])), "ATTR_VALUE_STATUS_SUCCESS");
    EXPECT_EQ(Attr(found[0], "ATTR_NAME_BOX_NAME"), "ZRNBOX0001");
    EXPECT_FALSE(found[0]->HasAttribute("ATTR_NAME_NODE_NAME"));
    EXPECT_FALSE(found[0]->HasAttribute("ATTR_NAME_REDUNDANCY_MODE"));
}

} // namespace

}  // namespace StorageSystemMachineTestFile
