// Drive-cage discovery: the facts a cage's product id encodes, and the cages
// of an enclosure behind a stand-in controller.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "dictionary/structure_table.h"
#include "operations/discover/discover_array_controller.h"
#include "operations/discover/discover_drive_cage.h"
#include "operations_test_support.h"
#include "schema/catalogue/hardware_ids.h"
#include "schema/enclosure/enclosure_devices.h"
#include "stand_in_backend.h"

namespace DiscoverDriveCageTestFile {

using namespace OperationsTest;

namespace {

TEST(DriveCageProductId, BayCountFromCharacterElevenAndDuplexLocationFromFourteenAndFifteen)
{
    struct Case {
        const char* product;  // 16 characters
        const char* bays;
        const char* duplex;   // empty: none
    };
    // Counting from 0, character 11 is the bay count: 'C' (67) gives 12, which is 67 - 55. A space
    // (32) gives 32 - 55 = -23, which is 233 in an unsigned byte. A location needs 'D' at 14
    // together with 'B' or 'T' at 15, so "DX" and "TB" give none.
    const std::vector<Case> cases = {
        {"NORVEXAL XX8  DB", "8", "ATTR_VALUE_DUPLEX_LOCATION_BOTTOM"},
        {"NORVEXAL XXC  DT", "12", "ATTR_VALUE_DUPLEX_LOCATION_TOP"},
        {"NORVEXAL XX   DX", "233", ""},
        {"NORVEXAL XX4  TB", "4", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.product);
        // A new cage for each case, so that an empty duplex location cannot be hidden by a value
        // from the case before.
        Common::shared_ptr<Core::Device> cage(new Schema::DriveCage(0, 0, "1I", PhysicalDriveMap()));
        Operations::PublishCageProductFacts(*cage, reinterpret_cast<const unsigned char*>(c.product));
        EXPECT_EQ(Attr(cage, "ATTR_NAME_DRIVE_BAYS"), c.bays);
        EXPECT_EQ(Attr(cage, "ATTR_NAME_DUPLEX_LOCATION"), c.duplex);
    }
}

class DiscoverDriveCageTest : public StandIn::Fixture {};

TEST_F(DiscoverDriveCageTest, EveryBusBoxPairOfTheEnclosureIsACage)
{
    StandIn::Controller controller = StandIn::PciController(Schema::HardwareIds::DefaultEmulatedControllerId, 1, 3);
    StandIn::AnswerDiscovery(controller, "CTRL0001", "", "1234");
    std::vector<std::uint8_t> bus(1024, 0);
    // The 28 characters are 8 of vendor, 16 of product and 4 of firmware revision. They are split
    // by position, so the padding spaces count.
    std::memcpy(bus.data() + 8, "ZX      NORVEXAL 8BAY DB0102", 28);
    std::memcpy(bus.data() + BmicLayout::FieldOffset("SENSE_BUS_PARAMETERS", "sPhysicalPort"), "2E", 2);
    // 0x0F sets four bits, hence the four drives expected in each cage's map.
    bus[BmicLayout::FieldOffset("SENSE_BUS_PARAMETERS", "pbBigBusMap")] = 0x0F;
    controller.answers[0x65] = bus;
    StandIn::controllers().push_back(controller);
    Open();
    Common::shared_ptr<Core::Device> root = NewRoot();
    Perform<Operations::DiscoverArrayController>(root);
    ASSERT_EQ(Children(root).size(), 1u);
    // The plain pointer is kept because AddBusBox belongs to the concrete type; the shared pointer
    // made below takes ownership. Two pairs are added, so two cages are expected, both filled from
    // the same bus answer.
    Schema::StorageEnclosure* enclosureObject = new Schema::StorageEnclosure(0, "ENC1", "ENC1", 0);
    enclosureObject->AddBusBox(Schema::BusBox(0, 0));
    enclosureObject->AddBusBox(Schema::BusBox(1, 0));
    Common::shared_ptr<Core::Device> enclosure(enclosureObject);
    Children(root)[0]->AddDevice(enclosure);

    EXPECT_EQ(Status(Perform<Operations::DiscoverDriveCage>(enclosure)), "ATTR_VALUE_STATUS_SUCCESS");
    const std::vector<Common::shared_ptr<Core::Device>> cages = Children(enclosure);
    ASSERT_EQ(cages.size(), 2u);
    for (const Common::shared_ptr<Core::Device>& cage : cages) {
        EXPECT_EQ(Attr(cage, "ATTR_NAME_VENDOR_ID"), "ZX      ");
        EXPECT_EQ(Attr(cage, "ATTR_NAME_PRODUCT_ID"), "NORVEXAL 8BAY DB");
        EXPECT_EQ(Attr(cage, "ATTR_NAME_FIRMWARE_REVISION"), "0102");
        EXPECT_EQ(Attr(cage, "ATTR_NAME_STATUS"), "ATTR_VALUE_STATUS_OK");
        Schema::DriveCage* drives = dynamic_cast<Schema::DriveCage*>(cage.get());
        ASSERT_NE(drives, nullptr);
        EXPECT_EQ(drives->GetPortName(), Common::string("2E"));
        EXPECT_EQ(drives->GetDriveMap().CountSetBits(), 4u);
    }
}

} // namespace

}  // namespace DiscoverDriveCageTestFile
