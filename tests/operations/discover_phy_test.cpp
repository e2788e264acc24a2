// Phy discovery: the PHY entries of a drive's identification become phys.

#include <gtest/gtest.h>

#include <vector>

#include "dictionary/structure_table.h"
#include "operations/discover/discover_array_controller.h"
#include "operations/discover/discover_phy.h"
#include "operations_test_support.h"
#include "schema/catalogue/hardware_ids.h"
#include "schema/drive/physical_drive.h"
#include "schema/enclosure/enclosure_devices.h"
#include "stand_in_backend.h"

namespace DiscoverPhyTestFile {

using namespace OperationsTest;

namespace {

std::uint32_t Offset(const char* field)
{
    return BmicLayout::FieldOffset("PHYSICAL_DRIVE_STATUS", field);
}

class DiscoverPhyTest : public StandIn::Fixture {
protected:
    // A controller whose identify answer (for whatever device number) lists
    // the given PHYs.
    Common::shared_ptr<Core::Device> ControllerWithPhys(std::uint16_t count, std::vector<std::uint8_t> types,
                                                        std::vector<std::uint8_t> rates)
    {
        StandIn::Controller controller =
            StandIn::PciController(Schema::HardwareIds::DefaultEmulatedControllerId, 1, 3);
        StandIn::AnswerDiscovery(controller, "CTRL0001", "", "1234");
        std::vector<std::uint8_t> identify(2048, 0);
        // The count is stored low byte first: 0x0400 becomes 0x00 followed by 0x04, so both bytes
        // matter.
        identify[Offset("wPHYCount")] = static_cast<std::uint8_t>(count);
        identify[Offset("wPHYCount") + 1] = static_cast<std::uint8_t>(count >> 8);
        // rates is indexed along with types and must be at least as long. Entries past the given
        // types stay zero even when count is larger.
        for (std::size_t i = 0; i < types.size(); ++i) {
            identify[Offset("bPHYConnectedDeviceType") + i] = types[i];
            identify[Offset("bNegotiatedLinkRate") + i] = rates[i];
            // These entries are two bytes wide, hence the 2 * i. PHY 0 gets peer index 7, PHY 1
            // gets 8 and so on; the high bytes stay zero.
            identify[Offset("wPHYToAttachedDeviceIndex") + 2 * i] = static_cast<std::uint8_t>(7 + i);
        }
        controller.answers[0x15] = identify;
        StandIn::controllers().push_back(controller);
        Open();
        root = NewRoot();
        Perform<Operations::DiscoverArrayController>(root);
        // at() throws when no controller was found, which fails the test instead of reading past
        // an empty list.
        return Children(root).at(0);
    }

    Common::shared_ptr<Core::Device> DriveWithPhys(std::uint16_t count, std::vector<std::uint8_t> types,
                                                   std::vector<std::uint8_t> rates)
    {
        Common::shared_ptr<Core::Device> drive(new Schema::PhysicalDrive(nullptr, 2, 2));
        ControllerWithPhys(count, types, rates)->AddDevice(drive);
        return drive;
    }

    Common::shared_ptr<Core::Device> root;
};

TEST_F(DiscoverPhyTest, AttachedPhysCarryTheirLinkRateAndPeerAndUnattachedOnesOnlyTheirStatus)
{
    // Type 0xFF means nothing is attached, so the rate 9 given for the middle PHY must not be
    // published. Rate 10 reads as 6.0 Gbps, and 4 has no known speed, so the attached third PHY
    // reports an unknown rate.
    Common::shared_ptr<Core::Device> drive = DriveWithPhys(3, {0x01, 0xFF, 0x02}, {10, 9, 4});
    EXPECT_EQ(Status(Perform<Operations::DiscoverPhy>(drive)), "ATTR_VALUE_STATUS_SUCCESS");
    const std::vector<Common::shared_ptr<Core::Device>> phys = Children(drive);
    ASSERT_EQ(phys.size(), 3u);
    EXPECT_EQ(Attr(phys[0], "ATTR_NAME_STATUS"), "ATTR_VALUE_STATUS_OK");
    EXPECT_EQ(Attr(phys[0], "ATTR_NAME_NEGOTIATED_LINK_RATE"), "ATTR_VALUE_NEGOTIATED_LINK_RATE_6_0_GBPS");
    // The value is kept in a variable of its own because get hands back a pointer, which is used
    // after this line. The pointer is checked for null before it is read.
    const Common::Any attached = phys[0]->GetPrivateAttribute("ATTR_NAME_ATTACHED_BMIC_INDEX");
    const unsigned short* index = attached.get<unsigned short>();
    ASSERT_NE(index, nullptr);
    EXPECT_EQ(*index, 7);
    EXPECT_EQ(Attr(phys[1], "ATTR_NAME_STATUS"), "ATTR_VALUE_STATUS_DEVICE_NOT_ATTACHED");
    EXPECT_FALSE(phys[1]->HasAttribute("ATTR_NAME_NEGOTIATED_LINK_RATE"));
    EXPECT_FALSE(phys[1]->HasPrivateAttribute("ATTR_NAME_ATTACHED_DEVICE_TYPE"));
    EXPECT_EQ(Attr(phys[2], "ATTR_NAME_NEGOTIATED_LINK_RATE"), "ATTR_VALUE_NEGOTIATED_LINK_RATE_UNKNOWN");
}

TEST_F(DiscoverPhyTest, ACountBeyondTheAnswersTablesStopsAtTheirEnd)
{
    // The count claims 1024 PHYs, but only 256 may come out. With no types given the entries are
    // all zero, and they still become phys because only 0xFF marks an unattached one.
    Common::shared_ptr<Core::Device> drive = DriveWithPhys(0x0400, {}, {});
    EXPECT_EQ(Status(Perform<Operations::DiscoverPhy>(drive)), "ATTR_VALUE_STATUS_SUCCESS");
    EXPECT_EQ(Children(drive).size(), 256u);
}

// An expander and an enclosure processor are identified by their own
// device index through the controller they hang below, as a drive is.
TEST_F(DiscoverPhyTest, ExpandersAndEnclosureProcessorsGetTheirPhys)
{
    Common::shared_ptr<Core::Device> controller = ControllerWithPhys(2, {0x01, 0xFF}, {11, 0});
    // The address is zeroed first so that byte 6 is the only one set. The expander is identified
    // from this address, while the enclosure processor gets its index, 9, directly.
    PassThroughAddress address{};
    address[6] = 0x05;
    const std::vector<Common::shared_ptr<Core::Device>> devices = {
        Common::shared_ptr<Core::Device>(new Schema::Expander(PassThroughTarget(nullptr, address))),
        Common::shared_ptr<Core::Device>(new Schema::SEP(std::uint16_t(9))),
    };
    for (const Common::shared_ptr<Core::Device>& device : devices) {
        controller->AddDevice(device);
        SCOPED_TRACE(Attr(device, "ATTR_NAME_TYPE"));
        EXPECT_EQ(Status(Perform<Operations::DiscoverPhy>(device)), "ATTR_VALUE_STATUS_SUCCESS");
        const std::vector<Common::shared_ptr<Core::Device>> phys = Children(device);
        ASSERT_EQ(phys.size(), 2u);
        EXPECT_EQ(Attr(phys[0], "ATTR_NAME_NEGOTIATED_LINK_RATE"), "ATTR_VALUE_NEGOTIATED_LINK_RATE_12_0_GBPS");
        EXPECT_EQ(Attr(phys[1], "ATTR_NAME_STATUS"), "ATTR_VALUE_STATUS_DEVICE_NOT_ATTACHED");
    }
}

} // namespace

}  // namespace DiscoverPhyTestFile
