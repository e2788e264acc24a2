// Initiator discovery: a box behind a stand-in controller reports server
// names and logged-in ports; this server's adapters are its local ports.

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "command/hostaccess/host_access_commands.h"
#include "common/any.h"
#include "operations/discover/discover_array_controller.h"
#include "operations/discover/discover_initiator.h"
#include "operations_test_support.h"
#include "schema/adapter/host_bus_adapter.h"
#include "schema/catalogue/hardware_ids.h"
#include "schema/controller/array_controller.h"
#include "schema/storage/storage_system.h"
#include "stand_in_backend.h"

namespace DiscoverInitiatorTestFile {

using namespace OperationsTest;

namespace {

TEST(HostAccessKeys, TheProbeKeyIsEightCharactersAndNeverTheConfiguredOne)
{
    // The configured key is shared state outside this test, so it is saved here and put back at
    // the end; otherwise later tests would run with a changed key.
    const Common::string saved = HostAccessKey();
    for (const char* configured : {"~PROBE~~", "ABCDEFGH"}) {
        SetHostAccessKey(configured);
        EXPECT_EQ(Operations::InvalidProbeKey().length(), 8u);
        EXPECT_NE(Operations::InvalidProbeKey(), HostAccessKey());
    }
    SetHostAccessKey(saved);
}

class DiscoverInitiatorTest : public StandIn::Fixture {};

TEST_F(DiscoverInitiatorTest, NamedLoggedInAndLocalPortsBecomeInitiators)
{
    StandIn::Controller controller = StandIn::PciController(Schema::HardwareIds::DefaultEmulatedControllerId, 1, 3);
    StandIn::AnswerDiscovery(controller, "CTRL0001", "", "1234");
    controller.answers[0x11][145] = 0x20;  // SAS: identifiers in hexadecimal
    std::vector<std::uint8_t> names(2048, 0);
    // Two entries follow from offset 2, each 32 bytes long: 16 for the name, then 8 for the
    // identifier. The second entry therefore starts at 2 + 32 = 34.
    names[0] = 2;
    std::memcpy(names.data() + 2, "backup host", 11);
    const std::uint8_t first[8] = {0x50, 0, 0, 0, 0, 0, 0, 0x01};
    std::memcpy(names.data() + 2 + 16, first, 8);
    std::memcpy(names.data() + 34, "mail host", 9);
    const std::uint8_t second[8] = {0x50, 0, 0, 0, 0, 0, 0, 0x02};
    std::memcpy(names.data() + 34 + 16, second, 8);
    controller.answers[0xD7] = names;
    std::vector<std::uint8_t> logged(2040, 0);
    logged[3] = 1;  // big-endian count
    // Entries of the logged-in list start at byte 8. Only the first identifier is put there, which
    // is why "backup host" is expected online and "mail host" offline.
    std::memcpy(logged.data() + 8, first, 8);
    controller.answers[0xD8] = logged;
    StandIn::controllers().push_back(controller);
    Open();

    Common::shared_ptr<Core::Device> root = NewRoot();
    Perform<Operations::DiscoverArrayController>(root);
    ASSERT_EQ(Children(root).size(), 1u);
    Schema::ArrayController* local = dynamic_cast<Schema::ArrayController*>(Children(root)[0].get());
    ASSERT_NE(local, nullptr);

    Schema::StorageSystem::ControllerEntry entry;
    entry.controllerHandle = local->ConcreteBMICDevice::getHandle();
    entry.active = 1;
    entry.key = "CTRL0001";
    Common::shared_ptr<Core::Device> box(
        new Schema::StorageSystem(entry, 32, 128, "BOX-1", "PRODUCT-ID-16CHR", "ATTR_VALUE_BUS_TYPE_SCSI"));
    root->AddDevice(box);
    Common::shared_ptr<Core::Device> remote(new Schema::ArrayController(entry.controllerHandle, 1, 32, 128, "R"));
    remote->AddAttribute(Core::AttributePair("ATTR_NAME_BUS_TYPE", Core::AttributeValue("ATTR_VALUE_BUS_TYPE_SCSI")));
    box->AddDevice(remote);
    Common::shared_ptr<Core::Device> adapter(new Schema::HostBusAdapter(nullptr));
    adapter->AddAttribute(Core::AttributePair("ATTR_NAME_ACCESS_ID", Core::AttributeValue("5000000000000009")));
    // The adapter hangs below the root beside the box, not inside it. Its id is in neither answer,
    // so it is expected without a name, offline and local.
    root->AddDevice(adapter);

    EXPECT_EQ(Status(Perform<Operations::DiscoverInitiator>(box)), "ATTR_VALUE_STATUS_SUCCESS");
    // Keyed by identifier so that the order of discovery does not matter.
    std::map<std::string, std::string> found;
    for (const Common::shared_ptr<Core::Device>& child : Children(box)) {
        if (Attr(child, "ATTR_NAME_TYPE") == "ATTR_VALUE_TYPE_INITIATOR") {
            found[Attr(child, "ATTR_NAME_INITIATOR_ID")] = Attr(child, "ATTR_NAME_CONNECTION_NAME") + "|" +
                                                           Attr(child, "ATTR_NAME_STATUS") + "|" +
                                                           Attr(child, "ATTR_NAME_LOCATION");
            // Asked separately because an empty text alone does not tell an empty connection name
            // from a missing one.
            EXPECT_TRUE(child->HasAttribute("ATTR_NAME_CONNECTION_NAME"));
        }
    }
    EXPECT_EQ(found, (std::map<std::string, std::string>{
                         {"5000000000000001", "backup host|ATTR_VALUE_STATUS_ONLINE|ATTR_VALUE_LOCATION_REMOTE"},
                         {"5000000000000002", "mail host|ATTR_VALUE_STATUS_OFFLINE|ATTR_VALUE_LOCATION_REMOTE"},
                         {"5000000000000009", "|ATTR_VALUE_STATUS_OFFLINE|ATTR_VALUE_LOCATION_LOCAL"}}));
}

TEST(SelectiveStoragePresentation, ABoxWithoutLogicalDrivesLearnsNothingAndSucceeds)
{
    // This test uses no fixture: nothing opens the interface or adds a controller, and the entry
    // is given no handle.
    Schema::StorageSystem::ControllerEntry entry;
    Common::shared_ptr<Core::Device> box(
        new Schema::StorageSystem(entry, 32, 128, "BOX-1", "PRODUCT-ID-16CHR", "ATTR_VALUE_BUS_TYPE_SCSI"));
    Schema::StorageSystem& storage = dynamic_cast<Schema::StorageSystem&>(*box);
    // An old entry is put in first, so the empty list expected below shows that it was cleared and
    // not merely never filled.
    storage.AddInitiator(Schema::StorageSystem::AccessEntry(1, "OLD"));
    box->AddAttribute(Core::AttributePair("ATTR_NAME_LOGICAL_DRIVE_COUNT", Core::AttributeValue("0")));
    Operations::InitiatorIds ids;
    EXPECT_TRUE(Operations::ReadSelectiveStoragePresentation(storage, ids));
    EXPECT_TRUE(ids.empty());
    EXPECT_TRUE(storage.GetInitiatorList().empty());
    EXPECT_FALSE(box->HasAttribute("ATTR_NAME_SSP_STATE"));
}

} // namespace

}  // namespace DiscoverInitiatorTestFile
