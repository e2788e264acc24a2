// The performance-tuning settings on emulated controllers: the parameter
// block and MNP delay the machine keeps, and the next discovery's reading.

#include "emulation/machine/kestrel/kestrel_controller.h"
#include "write_machine_fixture.h"

namespace AdvancedParametersMachineTestFile {

using namespace WriteTest;

namespace {

const char* const kAdvanced = "OPERATION_WRITE_MANAGE_ADVANCED_CONTROLLER_PARAMETERS";

// Decodes the hex text the first controller keeps. A missing entry reads as empty text, so callers
// check the size before they index the block.
std::vector<std::uint8_t> KeptBlock(const json& machine)
{
    std::vector<std::uint8_t> block;
    Emulator::parseHexBytes(machine["controllers"][0].value("parameters", ""), block);
    return block;
}

class AdvancedParametersTest : public WriteMachineTest {
protected:
    // A controller with VOD support.
    void VodMachine()
    {
        Machine([](json& c) { c["features"]["vod"] = true; });
        Refresh();
    }

    // Lists the requests logged since the given position, in order, as a direction letter and a
    // decimal command, such as "R100 W98".
    std::string Sent(std::size_t from)
    {
        std::string listed;
        for (const Bmic& request : BmicSince(from)) {
            listed += (listed.empty() ? "" : " ") + std::string(request.write ? "W" : "R") + std::to_string(request.command);
        }
        return listed;
    }
};

TEST_F(AdvancedParametersTest, TheMnpDelayAloneIsCappedAndSentByItself)
{
    VodMachine();
    // The position is taken after the discovery, so that its requests are not counted.
    const std::size_t before = LogSize();
    // 2000 is above the limit, and the operation still succeeds: the value is lowered to 1440, not
    // refused.
    ASSERT_EQ(Status(PerformOffered(Controller(), kAdvanced, {{"ATTR_NAME_MNP_DELAY", "2000"}})),
              "ATTR_VALUE_STATUS_SUCCESS");
    EXPECT_EQ(Sent(before), "R100 W98") << "0x64, then 0x62 and no 0x63";
    EXPECT_EQ(ReadMachine()["controllers"][0].value("mnpDelay", 0u), 1440u);
    // With no block setting named, the machine must not have received a parameter block at all.
    EXPECT_FALSE(ReadMachine()["controllers"][0].contains("parameters"));
    Refresh();
    EXPECT_EQ(Attr(Controller(), "ATTR_NAME_MNP_DELAY"), "1440");
}

TEST_F(AdvancedParametersTest, BlockSettings)
{
    VodMachine();
    // Four settings go into one operation, and the unknown queue depth does not make it fail.
    ASSERT_EQ(Status(PerformOffered(Controller(), kAdvanced,
                                    {{"ATTR_NAME_ELEVATOR_SORT", "ATTR_VALUE_ELEVATOR_SORT_DISABLED"},
                                     {"ATTR_NAME_QUEUE_DEPTH", "bogus"},
                                     {"ATTR_NAME_FIRMWARE_REQUEST_COALESCING", "ATTR_VALUE_FIRMWARE_REQUEST_COALESCING_FALSE"},
                                     {"ATTR_NAME_FAIL_DRIVES_WITH_SMART_ERRORS",
                                      "ATTR_VALUE_FAIL_DRIVES_WITH_SMART_ERRORS_ENABLED"}})),
              "ATTR_VALUE_STATUS_SUCCESS");
    std::vector<std::uint8_t> block = KeptBlock(ReadMachine());
    // An assertion, because the checks below would read past the end of a shorter block.
    ASSERT_EQ(block.size(), 512u);
    // The byte is 1 while elevator sort is disabled; the second operation enables it and leaves 0.
    EXPECT_EQ(block[10], 1);
    // The depth is a 16-bit value with its low byte first, so both bytes must be 0xFF.
    EXPECT_EQ(block[6] | (block[7] << 8), 0xFFFF) << "a queue depth outside the table is automatic";
    EXPECT_EQ(block[5], 0x80);
    EXPECT_EQ(block[125], 0x40);
    Refresh();
    EXPECT_EQ(Attr(Controller(), "ATTR_NAME_ELEVATOR_SORT"), "ATTR_VALUE_ELEVATOR_SORT_DISABLED");
    EXPECT_EQ(Attr(Controller(), "ATTR_NAME_FAIL_DRIVES_WITH_SMART_ERRORS"),
              "ATTR_VALUE_FAIL_DRIVES_WITH_SMART_ERRORS_ENABLED");

    // The second operation names two settings only, to show that it changes the kept block instead
    // of starting from a blank one.
    ASSERT_EQ(Status(PerformOffered(Controller(), kAdvanced,
                                    {{"ATTR_NAME_ELEVATOR_SORT", "ATTR_VALUE_ELEVATOR_SORT_ENABLED"},
                                     {"ATTR_NAME_QUEUE_DEPTH", "ATTR_VALUE_QUEUE_DEPTH_16"}})),
              "ATTR_VALUE_STATUS_SUCCESS");
    block = KeptBlock(ReadMachine());
    ASSERT_EQ(block.size(), 512u);
    EXPECT_EQ(block[10], 0);
    // Depth 16 is 0x0010, so the low byte holds 16.
    EXPECT_EQ(block[6], 16);
    EXPECT_EQ(block[5], 0x80) << "settings not named stay as they were";
}

TEST_F(AdvancedParametersTest, OnlyWithVod)
{
    // The feature is switched off explicitly, and the refusal must then name it as the reason.
    Machine([](json& c) { c["features"]["vod"] = false; });
    Refresh();
    EXPECT_EQ(Refusal(Controller(), kAdvanced), "ATTR_VALUE_UNAVAILABLE_REASON_VOD_NOT_SUPPORTED");
}

} // namespace

}  // namespace AdvancedParametersMachineTestFile
