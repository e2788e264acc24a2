#include <gtest/gtest.h>

#include <map>
#include <string>

#include "operations/discover/discover_array_controller.h"
#include "operations/write/controller/allowed_controller_discovery.h"
#include "operations/write/controller/capability_mask.h"
#include "operations_test_support.h"
#include "schema/catalogue/hardware_ids.h"
#include "stand_in_backend.h"

namespace DiscoverArrayControllerTestFile {

using namespace OperationsTest;
using Schema::HardwareIds::PciIdentification;

namespace {

// One model that discovery accepts by default, one whose firmware version is reformatted, and one
// that is left out while generic naming is disabled.
const std::uint32_t kKnownModel = Schema::HardwareIds::DefaultEmulatedControllerId;
const std::uint32_t kGildranModel = PciIdentification(Schema::HardwareIds::MakerSecondVendorId, 0x6001);
const std::uint32_t kUnknownModel = PciIdentification(Schema::HardwareIds::MakerVendorId, 0x0F0F);

class DiscoverArrayControllerTest : public StandIn::Fixture {
protected:
    void TearDown() override
    {
        // Both masks go back to disabled because they are not tied to the root they were written
        // through. A mask left enabled would filter controllers, or admit uncatalogued ones, in
        // whichever test runs next.
        Perform<Operations::WriteAllowedControllerDiscovery>(
            NewRoot(), {{"ATTR_NAME_MASK_TYPE", "ATTR_VALUE_MASK_TYPE_DISABLED"}});
        Perform<Operations::WriteSetCapabilityMask>(
            NewRoot(), {{"ATTR_NAME_CAPABILITY_MASK_GENERIC_CONTROLLER",
                         "ATTR_VALUE_CAPABILITY_MASK_GENERIC_CONTROLLER_DISABLE"}});
        StandIn::Fixture::TearDown();
    }

    // Returns the stored copy, so edits through the reference reach the backend. Finish such edits
    // before the next Add, since push_back may invalidate references if the container relocates
    // its elements.
    StandIn::Controller& Add(std::uint32_t subsystemId, std::uint32_t slotForm, std::uint16_t slot,
                             const std::string& serial = "", const std::string& firmware = "1234")
    {
        StandIn::Controller controller = StandIn::PciController(subsystemId, slotForm, slot);
        StandIn::AnswerDiscovery(controller, serial, "", firmware);
        StandIn::controllers().push_back(controller);
        return StandIn::controllers().back();
    }

    // Opens the driver interface, runs the discovery on a new root.
    std::vector<Common::shared_ptr<Core::Device>> Discover()
    {
        Open();
        root = NewRoot();
        result = Perform<Operations::DiscoverArrayController>(root);
        return Children(root);
    }

    // Kept as members so that a test can still check the root's own attributes and the operation
    // status after Discover has returned only the children.
    Common::shared_ptr<Core::Device> root;
    Core::OperationReturn result;
};

bool EndsWith(const std::string& text, const std::string& tail)
{
    // The size test has to come first: the sizes are unsigned, so with a tail longer than the text
    // the subtraction would wrap and compare would throw.
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

} // namespace

TEST_F(DiscoverArrayControllerTest, NoControllerLeavesOnlyTheInterfaceVersion)
{
    EXPECT_TRUE(Discover().empty());
    EXPECT_EQ(Status(result), "ATTR_VALUE_STATUS_SUCCESS");
    EXPECT_FALSE(Attr(root, "ATTR_NAME_DEXMO_VERSION").empty());
}

TEST_F(DiscoverArrayControllerTest, KeysFromSerialSlotPciAndModel)
{
    // The serial is trimmed and wins over the slot as key, while slot 5 is still reported as an
    // attribute.
    Add(kKnownModel, 1, 5, "  ABC123  ");
    Add(kKnownModel, 1, 3);
    // Slot 255 stands for no slot. With no serial either, the key falls back to the PCI numbers
    // set below: 0, 4, 0, 0 give "0_4_0_0".
    StandIn::Controller& pci = Add(kKnownModel, 1, 255);
    StandIn::SetRecord16(pci, 32, 0);
    StandIn::SetRecord8(pci, 34, 4);
    StandIn::SetRecord8(pci, 35, 0);
    StandIn::SetRecord8(pci, 36, 0);
    Add(kKnownModel, 0, 3);

    const std::vector<Common::shared_ptr<Core::Device>> found = Discover();
    ASSERT_EQ(found.size(), 4u);
    EXPECT_TRUE(EndsWith(text(found[0]->GetUniqueId()), "AC:ABC123")) << text(found[0]->GetUniqueId());
    EXPECT_EQ(Attr(found[0], "ATTR_NAME_SLOT"), "5");
    EXPECT_TRUE(EndsWith(text(found[1]->GetUniqueId()), "AC:slot_3"));
    EXPECT_TRUE(EndsWith(text(found[2]->GetUniqueId()), "AC:0_4_0_0"));
    EXPECT_EQ(Attr(found[2], "ATTR_NAME_SLOT"), "ATTR_VALUE_SLOT_UNKNOWN");
    EXPECT_EQ(Attr(found[2], "ATTR_NAME_PCI_DOMAIN"), "0");
    EXPECT_EQ(Attr(found[2], "ATTR_NAME_PCI_BUS"), "4");
    // Cell-based: all six words, 255 included.
    EXPECT_TRUE(EndsWith(text(found[3]->GetUniqueId()), "AC:slot_3_255_255_255_255_255"));
    EXPECT_EQ(Attr(found[3], "ATTR_NAME_IO_CHASSIS"), "255");

    for (const Common::shared_ptr<Core::Device>& controller : found) {
        EXPECT_EQ(Attr(controller, "ATTR_NAME_LOCATION"), "ATTR_VALUE_LOCATION_LOCAL");
        EXPECT_EQ(Attr(controller, "ATTR_NAME_CONTROLLER_NAME"), Schema::HardwareIds::DefaultEmulatedControllerName);
        EXPECT_EQ(Attr(controller, "ATTR_NAME_BUS_TYPE"), "ATTR_VALUE_BUS_TYPE_PCI");
        EXPECT_EQ(Attr(controller, "ATTR_NAME_FIRMWARE_VERSION"), "1234");
        // Fails if any controller other than the one keyed by its PCI numbers carries a PCI
        // domain.
        EXPECT_FALSE(controller->HasAttribute("ATTR_NAME_PCI_DOMAIN") && controller != found[2]);
    }
}

TEST_F(DiscoverArrayControllerTest, SuffixModelReadsSlotWithB)
{
    // The model is outside the catalogue: only the generic naming admits it.
    Perform<Operations::WriteSetCapabilityMask>(
        NewRoot(), {{"ATTR_NAME_CAPABILITY_MASK_GENERIC_CONTROLLER", "ATTR_VALUE_CAPABILITY_MASK_GENERIC_CONTROLLER_ENABLE"}});
    // For this model slot 3 reads "3b" in both key and attribute. Slot 255 gets no suffix and
    // stays unknown.
    Add(kSlotSuffixSubsystemId, 1, 3);
    Add(kSlotSuffixSubsystemId, 1, 255);
    const std::vector<Common::shared_ptr<Core::Device>> found = Discover();
    ASSERT_EQ(found.size(), 2u);
    EXPECT_TRUE(EndsWith(text(found[0]->GetUniqueId()), "AC:slot_3b"));
    EXPECT_EQ(Attr(found[0], "ATTR_NAME_SLOT"), "3b");
    EXPECT_EQ(Attr(found[0], "ATTR_NAME_CONTROLLER_NAME"), "ATTR_VALUE_CONTROLLER_NAME_GENERIC");
    EXPECT_EQ(Attr(found[1], "ATTR_NAME_SLOT"), "ATTR_VALUE_SLOT_UNKNOWN");
}

TEST_F(DiscoverArrayControllerTest, FirmwareVersionByFamily)
{
    // For this family the four digits are split in the middle and a leading zero is dropped:
    // "0512" becomes "5.12" and "1234" becomes "12.34". The known model's text passes through
    // unchanged.
    Add(kGildranModel, 1, 1, "G1", "0512");
    Add(kGildranModel, 1, 2, "G2", "1234");
    Add(kKnownModel, 1, 3, "K1", "5.12");
    const std::vector<Common::shared_ptr<Core::Device>> found = Discover();
    ASSERT_EQ(found.size(), 3u);
    EXPECT_EQ(Attr(found[0], "ATTR_NAME_FIRMWARE_VERSION"), "5.12");
    EXPECT_EQ(Attr(found[1], "ATTR_NAME_FIRMWARE_VERSION"), "12.34");
    EXPECT_EQ(Attr(found[2], "ATTR_NAME_FIRMWARE_VERSION"), "5.12");
}

TEST_F(DiscoverArrayControllerTest, UnknownRefusedOrSilentControllersAreLeftOut)
{
    Add(kUnknownModel, 1, 1, "UNKNOWN");
    StandIn::Controller& silent = Add(kKnownModel, 1, 2, "SILENT");
    // Losing this answer removes the whole controller from the result, unlike the missing 0x11
    // answer in the next test, which costs only the firmware version.
    silent.answers.erase(0x64);
    Add(kKnownModel, 1, 3, "KEPT");
    Add(kGildranModel, 1, 4, "MASKED");
    // Once enabled, the mask admits only the named model, so the Gildran controller is dropped
    // although it is otherwise discoverable.
    const Core::OperationReturn mask = Perform<Operations::WriteAllowedControllerDiscovery>(
        NewRoot(), {{"ATTR_NAME_MASK_TYPE", "ATTR_VALUE_MASK_TYPE_ENABLED"},
                    {"ATTR_NAME_CONTROLLER_NAME", Schema::HardwareIds::DefaultEmulatedControllerName}});
    ASSERT_EQ(Status(mask), "ATTR_VALUE_STATUS_SUCCESS");

    const std::vector<Common::shared_ptr<Core::Device>> found = Discover();
    ASSERT_EQ(found.size(), 1u);
    EXPECT_TRUE(EndsWith(text(found[0]->GetUniqueId()), "AC:KEPT"));
    // Leaving controllers out does not count as a failure of the operation.
    EXPECT_EQ(Status(result), "ATTR_VALUE_STATUS_SUCCESS");
}

TEST_F(DiscoverArrayControllerTest, FailedFirmwareReadKeepsTheControllerAndReportsIt)
{
    StandIn::Controller& controller = Add(kKnownModel, 1, 1, "NOID");
    controller.answers.erase(0x11);
    const std::vector<Common::shared_ptr<Core::Device>> found = Discover();
    ASSERT_EQ(found.size(), 1u);
    EXPECT_FALSE(found[0]->HasAttribute("ATTR_NAME_FIRMWARE_VERSION"));
    EXPECT_NE(Status(result), "ATTR_VALUE_STATUS_SUCCESS");
}

TEST_F(DiscoverArrayControllerTest, StorageSystemControllersTakeTheirPortInKeyAndAttribute)
{
    Add(kKnownModel, 1, 1, "", "0512");
    // Discover() is not used because the operation runs on a storage system instead of a root, so
    // the interface is opened here, before the handle is fetched.
    Open();
    Schema::StorageSystem::ControllerEntry first;
    first.controllerHandle = StandIn::ControllerHandle(0);
    ASSERT_NE(first.controllerHandle, nullptr);
    first.key = "XYZ";
    first.port = 2;
    // Shares handle and key with the first entry, so only the port can tell the two apart. Port 2
    // gives "XYZ_P2"; 255 means no port and leaves plain "XYZ".
    Schema::StorageSystem::ControllerEntry second = first;
    second.port = 255;
    Common::shared_ptr<Schema::StorageSystem> box(new Schema::StorageSystem(
        first, 32, 128, "CHASSIS1", Schema::HardwareIds::ProductChalvornL1, "ATTR_VALUE_BUS_TYPE_SCSI"));
    box->AddController(second);
    root = NewRoot();
    root->AddDevice(Common::shared_ptr<Core::Device>(box));
    Common::shared_ptr<Core::Device> system = Children(root).at(0);

    result = Perform<Operations::DiscoverArrayController>(system);
    EXPECT_EQ(Status(result), "ATTR_VALUE_STATUS_SUCCESS");
    std::map<std::string, Common::shared_ptr<Core::Device>> byKey;
    for (const Common::shared_ptr<Core::Device>& controller : Children(system)) {
        const std::string id = text(controller->GetUniqueId());
        // Indexes by the text after the last "AC:", which makes the checks independent of the
        // order of the children.
        byKey[id.substr(id.rfind("AC:") + 3)] = controller;
    }
    ASSERT_EQ(byKey.size(), 2u);
    const Common::shared_ptr<Core::Device> withPort = byKey.at("XYZ_P2");
    EXPECT_EQ(Attr(withPort, "ATTR_NAME_HBA_PORT"), "2");
    EXPECT_EQ(Attr(withPort, "ATTR_NAME_LOCATION"), "ATTR_VALUE_LOCATION_REMOTE");
    EXPECT_EQ(Attr(withPort, "ATTR_NAME_BUS_TYPE"), "ATTR_VALUE_BUS_TYPE_SCSI");
    EXPECT_EQ(Attr(withPort, "ATTR_NAME_CONTROLLER_NAME"), "ATTR_VALUE_CONTROLLER_NAME_CHALVORN_SAS");
    // The backend controller is a kKnownModel, whose version is otherwise left as read, yet "0512"
    // is split here: inside a box the format follows the box's product.
    EXPECT_EQ(Attr(withPort, "ATTR_NAME_FIRMWARE_VERSION"), "5.12");
    EXPECT_FALSE(byKey.at("XYZ")->HasAttribute("ATTR_NAME_HBA_PORT"));

    // A mask without the box's model keeps its controllers out.
    Perform<Operations::WriteAllowedControllerDiscovery>(
        NewRoot(), {{"ATTR_NAME_MASK_TYPE", "ATTR_VALUE_MASK_TYPE_ENABLED"},
                    {"ATTR_NAME_CONTROLLER_NAME", Schema::HardwareIds::DefaultEmulatedControllerName}});
    // A fresh box is needed, since the first one already holds children from the earlier run.
    Common::shared_ptr<Schema::StorageSystem> other(new Schema::StorageSystem(
        first, 32, 128, "CHASSIS2", Schema::HardwareIds::ProductChalvornL1, "ATTR_VALUE_BUS_TYPE_SCSI"));
    Common::shared_ptr<Core::Device> otherDevice(other);
    Perform<Operations::DiscoverArrayController>(otherDevice);
    EXPECT_TRUE(Children(otherDevice).empty());
}

TEST(ControllerKey, StorageSystemAndLocationRules)
{
    HostDeviceFields fields = {};
    fields.busType = 4;
    fields.slotForm = 2;
    const std::uint16_t words[6] = {1, 2, 7, 0, 1, 9};
    for (int i = 0; i < 6; ++i) {
        fields.slotWords[i] = words[i];
    }
    // Slot form 2 uses the first five words, so the 9 is dropped. The "b" suffix is not added even
    // though the suffix model is passed.
    EXPECT_EQ(text(Operations::LocalControllerKey(fields, kSlotSuffixSubsystemId, nullptr, nullptr, nullptr)),
              "slot_1_2_7_0_1");
    fields.slotForm = 7;
    // With this slot form and no serials, the key comes from the low 32 bits of the handle: the
    // set bit 32 is cut off and 77 remains. The shift requires a 64-bit uintptr_t.
    void* handle = reinterpret_cast<void*>((std::uintptr_t(1) << 32) | 77);
    EXPECT_EQ(text(Operations::LocalControllerKey(fields, 0, nullptr, nullptr, handle)), "77");
    // A zero-filled serial counts as absent, so the cache serial is used next, with its leading
    // space trimmed, and it takes precedence over the handle.
    unsigned char serial[32] = {};
    unsigned char cache[32] = {' ', 'C', 'S', '1'};
    EXPECT_EQ(text(Operations::LocalControllerKey(fields, 0, serial, cache, handle)), "CS1");
}

}  // namespace DiscoverArrayControllerTestFile
