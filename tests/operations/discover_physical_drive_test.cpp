// Physical-drive discovery through the driver interface against a stand-in
// controller: which present drives become data, transient, spare and
// unassigned drives.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "dictionary/structure_table.h"
#include "operations/discover/discover_array_controller.h"
#include "operations/discover/discover_physical_drive.h"
#include "operations_test_support.h"
#include "schema/catalogue/hardware_ids.h"
#include "schema/drive/physical_drive.h"
#include "stand_in_backend.h"

namespace DiscoverPhysicalDriveTestFile {

using namespace OperationsTest;

namespace {

std::uint32_t Offset(const char* structure, const char* field)
{
    return BmicLayout::FieldOffset(structure, field);
}

// Drive d is bit d % 8 of byte d / 8, lowest bit first: drive 10 would set 0x04 in the second
// byte. Bits are ORed in, so earlier ones stay. There is no bounds check, and the buffer must
// already reach past the highest drive.
void SetBits(std::vector<std::uint8_t>& bytes, std::uint32_t offset, std::initializer_list<int> drives)
{
    for (int d : drives) {
        bytes[offset + d / 8] |= static_cast<std::uint8_t>(1u << (d % 8));
    }
}

class DiscoverPhysicalDriveTest : public StandIn::Fixture {
protected:
    // Drives 0 to 6 present, 6 is not a disk; a port-based controller.
    StandIn::Controller& AddController(std::uint8_t configured)
    {
        // All edits go into this local object before push_back stores it; the reference returned
        // is to the stored element, so a caller's later changes reach the controller that
        // discovery talks to.
        StandIn::Controller controller =
            StandIn::PciController(Schema::HardwareIds::DefaultEmulatedControllerId, 1, 3);
        StandIn::AnswerDiscovery(controller, "CTRL0001", "", "1234");
        std::vector<std::uint8_t>& identify = controller.answers[0x11];
        identify[Offset("IDENTIFY_CONTROLLER", "bConfiguredLogicalDrives")] = configured;
        identify[Offset("IDENTIFY_CONTROLLER", "bMoreControllerFlags")] = 0x20;
        SetBits(identify, Offset("IDENTIFY_CONTROLLER", "pbBigDrivePresentMap"), {0, 1, 2, 3, 4, 5, 6});
        // Drive 6 is in both maps, so its absence from the results shows that the non-disk map is
        // taken off the present map.
        SetBits(identify, Offset("IDENTIFY_CONTROLLER", "pbBigNonDiskMap"), {6});
        StandIn::controllers().push_back(controller);
        return StandIn::controllers().back();
    }

    // Every logical-drive number answers: data drives 0 to 2, spare 5
    // (active), moving away from drives 0, 1, 3 and 5.
    void AnswerLogicalDrives(StandIn::Controller& controller)
    {
        // Every logical drive gets this same buffer, because answers are kept per command and not
        // per unit. The count of 3 matches the three bits set in the assignment map; change them
        // together.
        std::vector<std::uint8_t> configuration(512, 0);
        configuration[Offset("LOGICAL_DRIVE_CONFIG", "wAssignedDrives")] = 3;
        configuration[Offset("LOGICAL_DRIVE_CONFIG", "bConfigurationFlags")] = 0x02;
        SetBits(configuration, Offset("LOGICAL_DRIVE_CONFIG", "pbBigDriveAssignmentMap"), {0, 1, 2});
        SetBits(configuration, Offset("LOGICAL_DRIVE_CONFIG", "pbBigSpareAssignmentMap"), {5});
        controller.answers[0x50] = configuration;
        // Drives 0 and 1 are in both configurations, 3 is only here, and 5 is here and a spare in
        // the current one, so the two sets overlap in different ways.
        std::vector<std::uint8_t> original(512, 0);
        original[Offset("LOGICAL_DRIVE_CONFIG", "wAssignedDrives")] = 4;
        SetBits(original, Offset("LOGICAL_DRIVE_CONFIG", "pbBigDriveAssignmentMap"), {0, 1, 3, 5});
        controller.answers[0x55] = original;
        std::vector<std::uint8_t> status(1536, 0);
        SetBits(status, Offset("LOGICAL_DRIVE_STATUS", "pbBigActiveSpareMap"), {5});
        controller.answers[0x12] = status;
    }

    Common::shared_ptr<Core::Device> DiscoverController()
    {
        Open();
        // Kept in the fixture, since only the child is returned and the tree has to last for the
        // whole test.
        root = NewRoot();
        Perform<Operations::DiscoverArrayController>(root);
        std::vector<Common::shared_ptr<Core::Device>> found = Children(root);
        return found.empty() ? Common::shared_ptr<Core::Device>() : found[0];
    }

    // Device number to drive type, with the transient and active marks.
    static std::map<int, std::string> Drives(const Common::shared_ptr<Core::Device>& owner)
    {
        std::map<int, std::string> drives;
        for (const Common::shared_ptr<Core::Device>& child : Children(owner)) {
            Schema::PhysicalDrive* drive = dynamic_cast<Schema::PhysicalDrive*>(child.get());
            if (drive == nullptr) {
                continue;
            }
            std::string kind = Attr(child, "ATTR_NAME_DRIVE_TYPE");
            if (child->HasPrivateAttributeValue("ATTR_NAME_TRANSIENT_DATA_DRIVE", "ATTR_VALUE_TRANSIENT_DATA_DRIVE_TRUE")) {
                kind += " transient";
            }
            if (child->HasAttribute("ATTR_NAME_IS_ACTIVE_SPARE")) {
                kind += " " + Attr(child, "ATTR_NAME_IS_ACTIVE_SPARE");
            }
            // Keyed by device number, so the order of the children plays no part in the
            // comparison. An active spare yields its type and the active value joined by a space.
            drives[drive->GetDeviceNumber()] = kind;
        }
        return drives;
    }

    Common::shared_ptr<Core::Device> root;
};

const std::string kUnassigned = "ATTR_VALUE_DRIVE_TYPE_UNASSIGNED";
const std::string kData = "ATTR_VALUE_DRIVE_TYPE_DATA";

// No logical-drive answers are set up: with a configured count of 0 the read must still succeed
// and leave drives 0 to 5 unassigned.
TEST_F(DiscoverPhysicalDriveTest, WithoutLogicalDrivesEveryPresentDiskIsUnassignedAndNonDisksAreAbsent)
{
    AddController(0);
    Common::shared_ptr<Core::Device> controller = DiscoverController();
    ASSERT_TRUE(controller);
    EXPECT_EQ(Status(Perform<Operations::DiscoverPhysicalDrive>(controller)), "ATTR_VALUE_STATUS_SUCCESS");
    EXPECT_EQ(Drives(controller), (std::map<int, std::string>{{0, kUnassigned},
                                                              {1, kUnassigned},
                                                              {2, kUnassigned},
                                                              {3, kUnassigned},
                                                              {4, kUnassigned},
                                                              {5, kUnassigned}}));
}

TEST_F(DiscoverPhysicalDriveTest, DataTransientSpareAndUnassignedDrivesAndASecondRunKeepsTheObjects)
{
    AnswerLogicalDrives(AddController(2));
    Common::shared_ptr<Core::Device> controller = DiscoverController();
    ASSERT_TRUE(controller);
    EXPECT_EQ(Status(Perform<Operations::DiscoverPhysicalDrive>(controller)), "ATTR_VALUE_STATUS_SUCCESS");
    // The spare shared by both logical drives appears once; drive 3 is only
    // in the original configuration; drive 5, though there too, is a spare.
    EXPECT_EQ(Drives(controller), (std::map<int, std::string>{{0, kData},
                                                              {1, kData},
                                                              {2, kData},
                                                              {3, kData + " transient"},
                                                              {4, kUnassigned},
                                                              {5, "ATTR_VALUE_DRIVE_TYPE_SPARE ATTR_VALUE_IS_ACTIVE_SPARE_TRUE"}}));

    // These shared pointers keep the first run's objects alive, so a new object cannot take over
    // an old address and pass the pointer comparison below.
    const std::vector<Common::shared_ptr<Core::Device>> first = Children(controller);
    EXPECT_EQ(Status(Perform<Operations::DiscoverPhysicalDrive>(controller)), "ATTR_VALUE_STATUS_SUCCESS");
    const std::vector<Common::shared_ptr<Core::Device>> second = Children(controller);
    ASSERT_EQ(first.size(), second.size());
    for (std::size_t i = 0; i < first.size(); ++i) {
        EXPECT_EQ(first[i].get(), second[i].get());
    }
}

TEST_F(DiscoverPhysicalDriveTest, AFailedLogicalDriveReadPublishesNoDriveAndRemoteControllersAreRefused)
{
    StandIn::Controller& stand = AddController(1);
    AnswerLogicalDrives(stand);
    // The two configuration reads still answer and only the status read fails. That one failure
    // has to fail the operation and leave no drive behind, not even those already known from the
    // present map.
    stand.answers.erase(0x12);
    Common::shared_ptr<Core::Device> controller = DiscoverController();
    ASSERT_TRUE(controller);
    EXPECT_NE(Status(Perform<Operations::DiscoverPhysicalDrive>(controller)), "ATTR_VALUE_STATUS_SUCCESS");
    EXPECT_TRUE(Drives(controller).empty());

    Operations::DiscoverPhysicalDrive operation;
    EXPECT_TRUE(Core::ApplyFilter(operation.Filter(), controller).IsAvailable());
    controller->AddAttribute(Core::AttributePair("ATTR_NAME_LOCATION", Core::AttributeValue("ATTR_VALUE_LOCATION_REMOTE")));
    EXPECT_FALSE(Core::ApplyFilter(operation.Filter(), controller).IsAvailable());
}

// The vendor is compared with its padding to eight characters, so a stray X in the last place is
// refused. The product only needs the right prefix; dropping that prefix's eighth letter is enough
// to fail.
TEST(MakerDriveCage, VendorAndProductPrefix)
{
    const unsigned char* product = reinterpret_cast<const unsigned char*>("NORVEXAL 2U BAYS");
    EXPECT_TRUE(Operations::IsMakerDriveCage(reinterpret_cast<const unsigned char*>("ZX      "), product));
    EXPECT_TRUE(Operations::IsMakerDriveCage(reinterpret_cast<const unsigned char*>("ZENTIQ  "), product));
    EXPECT_FALSE(Operations::IsMakerDriveCage(reinterpret_cast<const unsigned char*>("ZX     X"), product));
    EXPECT_FALSE(Operations::IsMakerDriveCage(reinterpret_cast<const unsigned char*>("ZX      "),
                                              reinterpret_cast<const unsigned char*>("NORVEXA 2U BAYS ")));
}

} // namespace

}  // namespace DiscoverPhysicalDriveTestFile
