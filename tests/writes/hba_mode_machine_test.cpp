// HBA mode on emulated controllers: the pair is enabled by the test, as no
// run of the program enables it; the bits the machine keeps and refuses.

#include "core/operation/registration.h"
#include "operations/write/controller/hba_mode.h"
#include "emulation/machine/kestrel/kestrel_controller.h"
#include "write_machine_fixture.h"

namespace HbaModeMachineTestFile {

using namespace WriteTest;

namespace {

// Drives the HBA mode write against an emulated controller without logical drives, then reads back
// the parameter block the machine stored. The fixture turns the operation on during set-up, and
// HbaMachine builds a machine and refreshes before a test asks for the refusal or performs the
// write. One test follows the mode bits through on, off and a call with no argument; the other
// covers the firmware limit and the logical drive count.
const char* const kHba = "OPERATION_WRITE_SET_HBA_MODE";

// Gives -1 unless the stored hex parses to exactly 512 bytes, so a machine that has kept no block
// cannot pass for one with a flag value.
int KeptFlags(const json& machine)
{
    std::vector<std::uint8_t> block;
    Emulator::parseHexBytes(machine["controllers"][0].value("parameters", ""), block);
    return block.size() == 512 ? block[123] : -1;
}

class HbaModeTest : public WriteMachineTest {
protected:
    void SetUp() override
    {
        WriteMachineTest::SetUp();
        EnableOperation("ATTR_VALUE_TYPE_ARRAY_CONTROLLER", kHba);
    }

    // A controller with the mode and no logical drive; `subsystem` picks its
    // model, and with it its firmware family.
    void HbaMachine(const char* firmware = "1.00", unsigned subsystem = 0x5303)
    {
        Machine([&](json& c) {
            c["arrays"] = json::array();
            c["firmwareVersion"] = firmware;
            c["pci"]["subsystemId"] = subsystem;
            c["answers"]["0x11"] = json::array({DWordPatch(184, (1u << 9) | (1u << 25))});
            c["answers"]["0x64"] = json::array({json{{"offset", 123}, {"hex", "41"}}});
        });
        Refresh();
    }
};

TEST_F(HbaModeTest, OnAndOffChangeOnlyTheTwoBits)
{
    HbaMachine();
    ASSERT_EQ(Refusal(Controller(), kHba), "");
    ASSERT_EQ(Status(PerformOffered(Controller(), kHba, {{"ATTR_NAME_HBA_MODE", "ATTR_VALUE_HBA_MODE_ENABLE"}})),
              "ATTR_VALUE_STATUS_SUCCESS");
    // Byte 123 starts as 0x41; enabling adds 0x04 and 0x08, which makes 0x4D, and disabling must
    // bring back exactly 0x41.
    EXPECT_EQ(KeptFlags(ReadMachine()), 0x4D);
    Refresh();
    EXPECT_EQ(Attr(Controller(), "ATTR_NAME_HBA_MODE_ENABLED"), "ATTR_VALUE_HBA_MODE_ENABLED_TRUE");
    ASSERT_EQ(Status(PerformOffered(Controller(), kHba, {{"ATTR_NAME_HBA_MODE", "ATTR_VALUE_HBA_MODE_DISABLE"}})),
              "ATTR_VALUE_STATUS_SUCCESS");
    EXPECT_EQ(KeptFlags(ReadMachine()), 0x41);

    const std::size_t before = LogSize();
    EXPECT_EQ(Status(PerformOffered(Controller(), kHba)), "ATTR_VALUE_STATUS_SUCCESS");
    EXPECT_TRUE(WritesSince(before).empty()) << "no argument: only the sense";
}

TEST_F(HbaModeTest, TheFamilysLowestFirmwareAndTheLogicalDriveCount)
{
    // For this subsystem 4.86 is accepted and 4.85 refused, while the default one is accepted at
    // 1.00, so the limit follows the model.
    HbaMachine("4.86", 0x5201);
    EXPECT_EQ(Refusal(Controller(), kHba), "");
    HbaMachine("4.85", 0x5201);
    EXPECT_EQ(Refusal(Controller(), kHba), "ATTR_VALUE_UNAVAILABLE_REASON_NOT_SUPPORTED");

    // Any count text but "0" counts as logical drives.
    HbaMachine();
    Core::AttributePublisher::PublishAttribute(
        *Controller(), Core::AttributePair("ATTR_NAME_LOGICAL_DRIVE_COUNT", Core::AttributeValue("00")));
    WriteSetHBAModeFilter filter;
    EXPECT_EQ(text(filter.Apply(Controller()).GetAttributeString("ATTR_NAME_UNAVAILABLE_REASON")),
              "ATTR_VALUE_UNAVAILABLE_REASON_HAS_LOGICAL_VOLUMES");

    // The arrays stay as the fixture lays them out here, so the count comes from discovery and not
    // from a published value.
    Machine([](json& c) { c["answers"]["0x11"] = json::array({DWordPatch(184, (1u << 9) | (1u << 25))}); });
    Refresh();
    EXPECT_EQ(Refusal(Controller(), kHba), "ATTR_VALUE_UNAVAILABLE_REASON_HAS_LOGICAL_VOLUMES");
}

} // namespace

}  // namespace HbaModeMachineTestFile
