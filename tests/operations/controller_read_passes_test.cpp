// Passes of the controller read on hand-built controllers: identity and
// feature flags of an identify answer, redundancy and managed cables. The
// controllers here have no path to hardware, so only passes that send no
// command (or whose commands may fail) are run.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "operations/read/controller/controller_read_passes.h"
#include "operations_test_support.h"
#include "schema/controller/array_controller.h"

namespace ControllerReadPassesTestFile {

using namespace OperationsTest;

namespace {

// Raw bytes of one controller answer. Tests start from zeros and set only the fields that a pass
// is meant to react to.
typedef std::vector<std::uint8_t> Bytes;

// Writes the value low byte first, as the passes read multi-byte fields: 300 in two bytes becomes
// 0x2C, 0x01. at() throws when a field would run past the buffer, so a wrong offset ends the test.
// The width must not exceed 8, the size of the value.
void Put(Bytes& bytes, std::size_t offset, std::uint64_t value, std::size_t width)
{
    for (std::size_t i = 0; i < width; ++i) {
        bytes.at(offset + i) = static_cast<std::uint8_t>(value >> (8 * i));
    }
}

// Roots stay alive for the whole run: a controller needs its tree.
std::vector<Common::shared_ptr<Core::Device>>& Roots()
{
    // Created on the first call and kept to the end of the program, so a device handed out in a
    // test does not outlast its root.
    static std::vector<Common::shared_ptr<Core::Device>> roots;
    return roots;
}

// Makes a local controller under a root of its own, with the name, location and firmware family
// the identity pass relies on already set. A family is given by hand because no discovery runs
// here.
Common::shared_ptr<Core::Device> Controller(const char* name, const char* family)
{
    Common::shared_ptr<Core::Device> root = NewRoot();
    Roots().push_back(root);
    Common::shared_ptr<Core::Device> controller(new Schema::ArrayController(nullptr, 0, 32, 128, "K"));
    root->AddDevice(controller);
    // The handle is taken again from the tree, so the attributes below go to the device the root
    // holds.
    controller = Children(root).at(0);
    controller->AddAttribute(Core::AttributePair("ATTR_NAME_CONTROLLER_NAME", Core::AttributeValue(name)));
    controller->AddAttribute(Core::AttributePair("ATTR_NAME_LOCATION", Core::AttributeValue("ATTR_VALUE_LOCATION_LOCAL")));
    controller->AddPrivateAttribute(Core::PrivateAttributePair("ATTR_NAME_CONTROLLER_FIRMWARE_FAMILY",
                                                               Common::Any(Common::string(family))));
    return controller;
}

// Runs the identity pass alone on the given bytes. The device must be a Schema::ArrayController,
// since the cast gives null for another type and its result is dereferenced.
void PublishIdentity(const Common::shared_ptr<Core::Device>& device, const Bytes& identify)
{
    Operations::PublishIdentifyControllerAttributes(*dynamic_cast<Schema::ArrayController*>(device.get()),
                                                    Operations::AnswerView(identify.data(), identify.size()));
}

std::string Private(const Common::shared_ptr<Core::Device>& device, const char* name)
{
    return text(device->GetPrivateAttribute(name).toString());
}

// The identify bytes are the same for all three families, so any difference in the results comes
// from the family alone. Both split-mirror bits are set, yet only KIRTHOLM reports split mirror,
// and QUARZEL alone reports no hot plug.
TEST(ControllerIdentity, FamilyBlockDecidesHotPlugAndSplitMirror)
{
    struct Case {
        const char* family;
        const char* hotplug;
        const char* splitMirror;
    } cases[] = {
        {"ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_QUARZEL", "ATTR_VALUE_HOTPLUG_SUPPORTED_FALSE", "ATTR_VALUE_SPLIT_MIRROR_SUPPORTED_FALSE"},
        {"ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_VELTOSK", "ATTR_VALUE_HOTPLUG_SUPPORTED_TRUE", "ATTR_VALUE_SPLIT_MIRROR_SUPPORTED_FALSE"},
        {"ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_KIRTHOLM", "ATTR_VALUE_HOTPLUG_SUPPORTED_TRUE", "ATTR_VALUE_SPLIT_MIRROR_SUPPORTED_TRUE"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.family);
        Common::shared_ptr<Core::Device> controller = Controller("ATTR_VALUE_CONTROLLER_NAME_ORVANTE", c.family);
        Bytes identify(512, 0);
        identify[118] = 0x40;  // split mirror
        identify[122] = 0x40;  // online split mirror
        Put(identify, 276, 0x31303032, 4);  // option-ROM text, shown only with [2] bit 3
        PublishIdentity(controller, identify);
        EXPECT_EQ(Attr(controller, "ATTR_NAME_HOTPLUG_SUPPORTED"), c.hotplug);
        EXPECT_EQ(Private(controller, "ATTR_NAME_SPLIT_MIRROR_SUPPORTED"), c.splitMirror);
        EXPECT_FALSE(controller->HasAttribute("ATTR_NAME_QUORVEL_OPTION_ROM_FW_REVISION"));
        // KIRTHOLM is the one family of the three for which this private attribute must stay
        // absent, so the expected value is worked out from the family name.
        EXPECT_EQ(controller->HasPrivateAttribute("ATTR_NAME_QUORVEL_BASE_SUPPORT"),
                  std::string(c.family).find("KIRTHOLM") == std::string::npos);
    }
}

TEST(ControllerIdentity, CountsRevisionsLinkAndExtendedFlags)
{
    Common::shared_ptr<Core::Device> controller =
        Controller("ATTR_VALUE_CONTROLLER_NAME_DEVORIK", "ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_KIRTHOLM");
    Bytes identify(512, 0);
    // 0xFF in the one-byte drive count sends the pass to the 16-bit count at offset 154. That is
    // how 300, which does not fit in a byte, is reported.
    identify[0] = 0xFF;
    Put(identify, 154, 300, 2);
    identify[54] = 0x03;      // drives 0 and 1 present
    // The two maps are joined, not added: 0x03 and 0x06 give 0x07, so drive 1, found in both,
    // counts once and the total is 3.
    identify[70] = 0x06;      // drives 1 and 2 external
    identify[40] = 'C';
    // Offset 290 is the PCIe generation and 291 the link width, published as GEN3 and 8.
    identify[290] = 3;
    identify[291] = 8;
    identify[117] = 0xC9;
    Put(identify, 184, 1u << 9, 4);
    Put(identify, 240, 268, 4);  // the fixed part stops short of the extended flags
    // Bit 29 would announce rapid rebuild, but the field starts at 268, just where the length
    // stored at offset 240 ends. The pass must ignore it and report FALSE.
    Put(identify, 268, (1u << 29) | 2u, 4);
    std::memcpy(identify.data() + 148, "0102", 4);
    PublishIdentity(controller, identify);
    EXPECT_EQ(Attr(controller, "ATTR_NAME_LOGICAL_DRIVE_COUNT"), "300");
    EXPECT_EQ(Attr(controller, "ATTR_NAME_PHYSICAL_DRIVE_COUNT"), "3");
    EXPECT_EQ(Attr(controller, "ATTR_NAME_HARDWARE_REVISION"), "C");
    EXPECT_EQ(Attr(controller, "ATTR_NAME_PCIE_GEN"), "ATTR_VALUE_PCIE_GEN_GEN3");
    EXPECT_EQ(Attr(controller, "ATTR_NAME_PCIE_WIDTH"), "8");
    EXPECT_EQ(Attr(controller, "ATTR_NAME_IS_ZFR_SUPPORTED"), "ATTR_VALUE_IS_ZFR_SUPPORTED_TRUE");
    EXPECT_EQ(Attr(controller, "ATTR_NAME_NCQ_SUPPORTED"), "ATTR_VALUE_NCQ_SUPPORTED_TRUE");
    EXPECT_FALSE(controller->HasAttribute("ATTR_NAME_NVRAM_CHECKSUM_STATUS"));
    EXPECT_EQ(Private(controller, "ATTR_NAME_RAPID_REBUILD_SUPPORTED"), "ATTR_VALUE_RAPID_REBUILD_SUPPORTED_FALSE");
    EXPECT_EQ(Private(controller, "ATTR_NAME_DDFF_VERSION"), "ATTR_VALUE_DDFF_VERSION_SAS_AND_SATA");
    // The DEVORIK model always has VOD.
    EXPECT_EQ(Private(controller, "ATTR_NAME_VOD_SUPPORTED"), "ATTR_VALUE_VOD_SUPPORTED_TRUE");
    EXPECT_EQ(Attr(controller, "ATTR_NAME_DRIVES_PER_PORT"), "0");
}

TEST(ControllerIdentity, ExtendedMapOffsetsOutsideTheAnswerCountNothing)
{
    Common::shared_ptr<Core::Device> root = NewRoot();
    Roots().push_back(root);
    // Built by hand because Controller() passes 128 where this case needs 1024, which makes the
    // pass look for drive maps through the offsets at 162 and 164.
    Common::shared_ptr<Core::Device> controller(new Schema::ArrayController(nullptr, 0, 32, 1024, "K"));
    root->AddDevice(controller);
    controller = Children(root).at(0);
    controller->AddAttribute(Core::AttributePair("ATTR_NAME_LOCATION", Core::AttributeValue("ATTR_VALUE_LOCATION_LOCAL")));
    Bytes identify(512, 0);
    // An offset is taken from the answer itself, so it has to be checked against the answer's
    // size: 0xFFF0 is 65520, while only 512 bytes exist.
    Put(identify, 162, 0xFFF0, 2);  // far past the answer
    Put(identify, 164, 500, 2);     // runs past its end: only the bytes inside count
    identify[500] = 0xFF;
    PublishIdentity(controller, identify);
    EXPECT_EQ(Attr(controller, "ATTR_NAME_PHYSICAL_DRIVE_COUNT"), "0");
}

TEST(ControllerRedundancy, StateOfThePairAndFailureReason)
{
    // Mode, status and reason go to bytes 1, 2 and 3 of the answer. The mode picks the state of
    // the pair, and a reason of 8 turns the redundancy status to failed although the mode itself
    // reads as active.
    struct Case {
        std::uint8_t mode, status, reason;
        const char* state;
        const char* redundancy;
    } cases[] = {
        {0x03, 0x00, 0, "ATTR_VALUE_REDUNDANT_STATE_STANDBY", "ATTR_VALUE_REDUNDANCY_STATUS_OK"},
        {0x02, 0x04, 0, "ATTR_VALUE_REDUNDANT_STATE_PRIMARY", "ATTR_VALUE_REDUNDANCY_STATUS_OK"},
        {0x10, 0x00, 8, "ATTR_VALUE_REDUNDANT_STATE_ACTIVE", "ATTR_VALUE_REDUNDANCY_STATUS_FAILED"},
    };
    for (const Case& c : cases) {
        // The pass takes a plain device, so a bare root with a location is enough and no
        // controller object is needed.
        Common::shared_ptr<Core::Device> device = NewRoot();
        device->AddAttribute(Core::AttributePair("ATTR_NAME_LOCATION", Core::AttributeValue("ATTR_VALUE_LOCATION_REMOTE")));
        Bytes answer(512, 0);
        answer[1] = c.mode;
        answer[2] = c.status;
        answer[3] = c.reason;
        Operations::ReadRedundancyStatus(*device, Operations::AnswerView(answer.data(), answer.size()));
        EXPECT_EQ(Attr(device, "ATTR_NAME_REDUNDANT_STATE"), c.state);
        EXPECT_EQ(Attr(device, "ATTR_NAME_REDUNDANCY_STATUS"), c.redundancy);
        // A failure must also reach the controller's own state, not just the redundancy
        // attributes.
        if (c.reason == 8) {
            EXPECT_EQ(Attr(device, "ATTR_NAME_REDUNDANCY_STATE"), "ATTR_VALUE_REDUNDANCY_STATE_FAIL_DRIVE_DISPARITY");
            EXPECT_EQ(Attr(device, "ATTR_NAME_CONTROLLER_STATE"), "ATTR_VALUE_CONTROLLER_STATE_CONTROLLER_REDUNDANCY_PROBLEM");
        }
    }
}

TEST(ControllerSubsystem, ManagedCablesOfTheFirstEightPorts)
{
    Common::shared_ptr<Core::Device> controller =
        Controller("ATTR_VALUE_CONTROLLER_NAME_ORVANTE", "ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_KIRTHOLM");
    // Large enough for the cable entries, which start at offset 1260.
    Bytes answer(1600, 0);
    // All 12 are still published as the port count, but cable attributes stop at port 7.
    answer[493] = 12;                      // only ports 0 to 7 are looked at
    // The word at 704 limits how far the cache-module fields are valid: 1257 covers the first of
    // the two and not the second. The cable entries further on are read all the same.
    Put(answer, 704, 1257, 4);             // data width present, transfer rate not
    // 0x30001 has bits 0, 16 and 17 set. No link fault is among them, so that attribute must be
    // absent and not false.
    Put(answer, 1260, 0x30001, 4);         // port 0: connected, firmware error and disabled
    std::memcpy(answer.data() + 1260 + 22, "CAB123", 6);
    // Offsets 22 and 38 count from the start of the port's entry, where the serial number and the
    // cable length lie.
    Put(answer, 1260 + 38, 2, 2);
    Operations::ReadSubsystemInformation(*dynamic_cast<Schema::ArrayController*>(controller.get()),
                                         Operations::AnswerView(answer.data(), answer.size()));
    EXPECT_EQ(Attr(controller, "ATTR_NAME_MANAGED_CABLE_PORT0_CABLE_CONNECTED"), "ATTR_VALUE_MANAGED_CABLE_PORT0_CABLE_CONNECTED_TRUE");
    EXPECT_EQ(Attr(controller, "ATTR_NAME_MANAGED_CABLE_PORT0_FW_DISABLED"), "ATTR_VALUE_MANAGED_CABLE_PORT0_FW_DISABLED_TRUE");
    EXPECT_FALSE(controller->HasAttribute("ATTR_NAME_MANAGED_CABLE_PORT0_CABLE_HAS_LINK_FAULTS"));
    EXPECT_EQ(Attr(controller, "ATTR_NAME_MANAGED_CABLE_PORT0_SERIALNO"), "CAB123");
    EXPECT_EQ(Attr(controller, "ATTR_NAME_MANAGED_CABLE_PORT0_LENGTH"), "2");
    // Port 7 has an all-zero entry and is still published, as not connected. Port 8 gets no
    // attribute at all.
    EXPECT_EQ(Attr(controller, "ATTR_NAME_MANAGED_CABLE_PORT7_CABLE_CONNECTED"), "ATTR_VALUE_MANAGED_CABLE_PORT7_CABLE_CONNECTED_FALSE");
    EXPECT_FALSE(controller->HasAttribute("ATTR_NAME_MANAGED_CABLE_PORT8_CABLE_CONNECTED"));
    EXPECT_TRUE(controller->HasAttribute("ATTR_NAME_CACHE_MODULE_MEMORY_DATA_WIDTH"));
    EXPECT_FALSE(controller->HasAttribute("ATTR_NAME_CACHE_MODULE_MEMORY_TRANSFER_RATE"));
    EXPECT_FALSE(controller->HasAttribute("ATTR_NAME_WWN_PORT"));  // parallel busses, local
    EXPECT_EQ(Attr(controller, "ATTR_NAME_PORTS"), "12");
}

} // namespace

}  // namespace ControllerReadPassesTestFile
