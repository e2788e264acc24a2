// The code-to-text tables of the controller and drive reads, the drive's
// interface from its identify answer, and the logical drive's number and
// state helpers.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "schema/controller/array_controller.h"
#include "schema/drive/logical_drive.h"
#include "schema/drive/physical_drive.h"
#include "tests/schema/schema_test_support.h"

namespace ValueTextsTestFile {

using namespace SchemaTest;

namespace {

// Feeds single codes to the functions that turn controller and drive answers into attribute texts,
// mostly at the edges of ranges and beside gaps, and compares the result. The interface test goes
// one step further and writes the fields into a raw identify answer first. The last test works on
// a logical drive's attributes, from which its number is read back and to which states are added.
// No state is shared between the tests, so each can run alone.
TEST(ControllerValueTexts, Priorities)
{
    // A first argument of 0 gives medium whatever the second one is, as 0 and 200 show. With 1 the
    // second argument decides: 0 is low, 117 still medium and 118 already high.
    EXPECT_EQ(text(ExpandPriorityValue(0, 0)), "ATTR_VALUE_EXPAND_PRIORITY_MEDIUM");
    EXPECT_EQ(text(ExpandPriorityValue(0, 200)), "ATTR_VALUE_EXPAND_PRIORITY_MEDIUM");
    EXPECT_EQ(text(ExpandPriorityValue(1, 0)), "ATTR_VALUE_EXPAND_PRIORITY_LOW");
    EXPECT_EQ(text(ExpandPriorityValue(1, 117)), "ATTR_VALUE_EXPAND_PRIORITY_MEDIUM");
    EXPECT_EQ(text(ExpandPriorityValue(1, 118)), "ATTR_VALUE_EXPAND_PRIORITY_HIGH");

    // With rapid set, the priority is looked up among a different set of codes; validity 0 makes
    // the priority value irrelevant in both modes.
    struct Rebuild {
        bool rapid;
        std::uint16_t validity;
        std::uint8_t priority;
        const char* text;
    };
    // The rapid codes are matched exactly, not by range: 0x44 and 0x48 are medium, but 0x45
    // between them is high, the answer for a code that is not listed. Without a valid priority the
    // rapid answer is high and the other medium.
    const std::vector<Rebuild> rebuilds = {
        {true, 0, 0, "ATTR_VALUE_REBUILD_PRIORITY_RAPID_HIGH"},
        {true, 1, 0x40, "ATTR_VALUE_REBUILD_PRIORITY_RAPID_LOW"},
        {true, 1, 0x41, "ATTR_VALUE_REBUILD_PRIORITY_RAPID_HIGH"},
        {true, 1, 0x44, "ATTR_VALUE_REBUILD_PRIORITY_RAPID_MEDIUM"},
        {true, 1, 0x45, "ATTR_VALUE_REBUILD_PRIORITY_RAPID_HIGH"},
        {true, 1, 0x48, "ATTR_VALUE_REBUILD_PRIORITY_RAPID_MEDIUM"},
        {true, 1, 0x4C, "ATTR_VALUE_REBUILD_PRIORITY_RAPID_MEDIUM_HIGH"},
        {true, 1, 0x76, "ATTR_VALUE_REBUILD_PRIORITY_RAPID_HIGH"},
        {false, 0, 0, "ATTR_VALUE_REBUILD_PRIORITY_MEDIUM"},
        {false, 1, 0, "ATTR_VALUE_REBUILD_PRIORITY_LOW"},
        {false, 1, 117, "ATTR_VALUE_REBUILD_PRIORITY_MEDIUM"},
        {false, 1, 255, "ATTR_VALUE_REBUILD_PRIORITY_HIGH"},
    };
    for (const Rebuild& r : rebuilds) {
        // The cast makes a failure print the priority as a number; a std::uint8_t would be printed
        // as a character.
        EXPECT_EQ(text(RebuildPriorityValue(r.rapid, r.validity, r.priority)), r.text) << int(r.priority);
    }

    // If either of the first two arguments is 0 the answer is idle, even for 0x76, which reads as
    // high once both are 1.
    EXPECT_EQ(text(SurfaceAnalysisPriorityValue(0, 1, 0x76)), "ATTR_VALUE_SURFACE_ANALYSIS_PRIORITY_IDLE");
    EXPECT_EQ(text(SurfaceAnalysisPriorityValue(1, 0, 0x76)), "ATTR_VALUE_SURFACE_ANALYSIS_PRIORITY_IDLE");
    EXPECT_EQ(text(SurfaceAnalysisPriorityValue(1, 1, 0x76)), "ATTR_VALUE_SURFACE_ANALYSIS_PRIORITY_HIGH");
    EXPECT_EQ(text(SurfaceAnalysisPriorityValue(1, 1, 0x40)), "ATTR_VALUE_SURFACE_ANALYSIS_PRIORITY_MEDIUM");
    EXPECT_EQ(text(SurfaceAnalysisPriorityValue(1, 1, 1)), "ATTR_VALUE_SURFACE_ANALYSIS_PRIORITY_LOW");
    EXPECT_EQ(text(SurfaceAnalysisPriorityValue(1, 1, 0)), "ATTR_VALUE_SURFACE_ANALYSIS_PRIORITY_DISABLED");
    // The value is wider than a byte and must be compared whole. Cut down to its low byte, 0x176
    // would become 0x76 and read as high.
    EXPECT_EQ(text(SurfaceAnalysisPriorityValue(1, 1, 0x176)), "ATTR_VALUE_SURFACE_ANALYSIS_PRIORITY_IDLE");
}

TEST(ControllerValueTexts, RedundancyAndKvtCodes)
{
    // Code 0 gives an empty text, not an unknown reason. Codes 7 and 8 share one text, and 11 is
    // the first that falls to the unknown reason.
    EXPECT_EQ(text(RedundancyStateValue(0)), "");
    EXPECT_EQ(text(RedundancyStateValue(1)), "ATTR_VALUE_REDUNDANCY_STATE_FAIL_NOT_INSTALLED");
    EXPECT_EQ(text(RedundancyStateValue(7)), "ATTR_VALUE_REDUNDANCY_STATE_FAIL_DRIVE_DISPARITY");
    EXPECT_EQ(text(RedundancyStateValue(8)), "ATTR_VALUE_REDUNDANCY_STATE_FAIL_DRIVE_DISPARITY");
    EXPECT_EQ(text(RedundancyStateValue(10)), "ATTR_VALUE_REDUNDANCY_STATE_FAIL_EXPANSION_IN_PROGRESS");
    EXPECT_EQ(text(RedundancyStateValue(11)), "ATTR_VALUE_REDUNDANCY_STATE_FAIL_UNKNOWN_REASON");
    EXPECT_EQ(text(RedundancyStateValue(255)), "ATTR_VALUE_REDUNDANCY_STATE_FAIL_UNKNOWN_REASON");
    EXPECT_EQ(text(KvtSupportValue(0)), "ATTR_VALUE_KVT_SUPPORT_DRIVE_SUPPORTED");
    EXPECT_EQ(text(KvtSupportValue(5)), "ATTR_VALUE_KVT_SUPPORT_UNSUPPORTED_CONFIGURATION_DATA_ON_DRIVE");
    // 5 is the last code with a text of its own here; 6 already falls to unknown.
    EXPECT_EQ(text(KvtSupportValue(6)), "ATTR_VALUE_KVT_SUPPORT_UNKNOWN");
}

TEST(DriveValueTexts, FailureReasonsLinkRatesAndInterfaces)
{
    // The codes sit on both sides of the gaps: 43 has a text and 44 has none, 47 has none and 48
    // has one, and likewise at 56 and 57, 66 and 67, 0x83 and 0x84. The common prefix is left off
    // and added in the loop.
    const std::vector<std::pair<int, const char*>> reasons = {
        {0, "NO_FAILURE"},         {33, "WRONG_REPLACE"},        {43, "WRITE_RETRIES_FAILED"},
        {44, "UNKNOWN"},           {47, "UNKNOWN"},              {48, "INVALID_TARGET_TSH"},
        {56, "PHY_RESET_FAILED"},  {57, "UNKNOWN"},              {64, "ONLY_ONE_CTLR_CAN_SEE_DRIVE"},
        {66, "UNEXPECTED_REPLACEMENT"}, {67, "UNKNOWN"},         {0x80, "OFFLINE_ERASE"},
        {0x83, "OFFLINE_ERASE_COMPLETE"}, {0x84, "UNKNOWN"},     {255, "UNKNOWN"},
    };
    for (const auto& r : reasons) {
        EXPECT_EQ(text(LastFailureReasonValue(static_cast<std::uint8_t>(r.first))),
                  std::string("ATTR_VALUE_LAST_FAILURE_REASON_") + r.second)
            << r.first;
    }
    EXPECT_EQ(text(NegotiatedLinkRateValue(0)), "ATTR_VALUE_NEGOTIATED_LINK_RATE_UNKNOWN");
    EXPECT_EQ(text(NegotiatedLinkRateValue(1)), "ATTR_VALUE_NEGOTIATED_LINK_RATE_PHY_DISABLED");
    // Code 4 is a gap inside the table: it has no text although 1 and 11 do.
    EXPECT_EQ(text(NegotiatedLinkRateValue(4)), "ATTR_VALUE_NEGOTIATED_LINK_RATE_UNKNOWN");
    EXPECT_EQ(text(NegotiatedLinkRateValue(11)), "ATTR_VALUE_NEGOTIATED_LINK_RATE_12_0_GBPS");
    EXPECT_EQ(text(InterfaceTypeValue(8)), "ATTR_VALUE_INTERFACE_SMP");
    EXPECT_EQ(text(InterfaceTypeValue(9)), "ATTR_VALUE_INTERFACE_UNKNOWN");
    // 0xFF has a meaning of its own, far outside the run that ends at 8.
    EXPECT_EQ(text(InterfaceTypeValue(0xFF)), "ATTR_VALUE_INTERFACE_PHY_NOT_CONNECTED");
}

// Makes a full-size answer and sets just the fields the interface depends on: four bytes of speed
// at 116, the type right behind them at 120 and two flag bytes at 1222.
Common::copy_ptr<_PHYSICAL_DRIVE_STATUS> Status(std::uint8_t type, std::uint32_t rpm, std::uint16_t extra)
{
    Common::copy_ptr<_PHYSICAL_DRIVE_STATUS> status;
    status.allocate(1);
    status->bytes[120] = type;
    // Copied in the machine's own byte order, without needing the byte array to be aligned for a
    // wider type.
    std::memcpy(status->bytes + 116, &rpm, 4);
    std::memcpy(status->bytes + 1222, &extra, 2);
    return status;
}

TEST(DriveValueTexts, SolidStateDrivesAreToldApart)
{
    struct Case {
        std::uint8_t type;
        std::uint32_t rpm;
        std::uint16_t extra;
        const char* text;
    };
    // Either a speed of 1 or flag 0x20 makes a SAS or SATA drive solid state, so type 4 at 7200
    // with the flag counts as one. Flag 0x10 on type 3 gives the logical SATA text instead. Type 5
    // stays an expander even with a speed of 1.
    const std::vector<Case> cases = {
        {2, 7200, 0, "ATTR_VALUE_INTERFACE_SAS"},
        {2, 1, 0, "ATTR_VALUE_INTERFACE_SAS_SSD"},
        {4, 7200, 0x20, "ATTR_VALUE_INTERFACE_SAS_SSD"},
        {1, 1, 0, "ATTR_VALUE_INTERFACE_SATA_SSD"},
        {3, 0, 0x20, "ATTR_VALUE_INTERFACE_SATA_SSD"},
        {3, 0, 0x10, "ATTR_VALUE_INTERFACE_SATA_LOGICAL"},
        {5, 1, 0, "ATTR_VALUE_INTERFACE_EXPANDER"},
        {0xFF, 0, 0, "ATTR_VALUE_INTERFACE_PHY_NOT_CONNECTED"},
        {9, 0, 0, "ATTR_VALUE_INTERFACE_UNKNOWN"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(text(PhysicalDriveInterfaceType(Status(c.type, c.rpm, c.extra))), c.text) << int(c.type);
    }
    // An answer shorter than the fields read is not read past its end.
    Common::copy_ptr<_PHYSICAL_DRIVE_STATUS> shortAnswer;
    // 64 bytes end before offset 116, the first of the fields, so the answer has to be unknown.
    shortAnswer.allocateBytes(64);
    EXPECT_EQ(text(PhysicalDriveInterfaceType(shortAnswer)), "ATTR_VALUE_INTERFACE_UNKNOWN");
    // An empty pointer gets the same answer as one that is too short.
    EXPECT_EQ(text(PhysicalDriveInterfaceType(Common::copy_ptr<_PHYSICAL_DRIVE_STATUS>())),
              "ATTR_VALUE_INTERFACE_UNKNOWN");
}

TEST(LogicalDriveHelpers, DriveNumberAndStateList)
{
    Schema::LogicalDrive drive(12, "", "", "", "", nullptr, 0, "");
    // The number is read from the drive's attribute, which the constructor published, so the
    // changes below show up at once.
    EXPECT_EQ(Schema::LogicalDrive::GetDriveNumber(drive), 12);
    // Adding an attribute under an existing name replaces its value. The leading blank is skipped
    // when the text is read as a number.
    drive.AddAttribute(Core::AttributePair("ATTR_NAME_DRIVE_NUMBER", Core::AttributeValue(" 12")));
    EXPECT_EQ(Schema::LogicalDrive::GetDriveNumber(drive), 12);
    drive.AddAttribute(Core::AttributePair("ATTR_NAME_DRIVE_NUMBER", Core::AttributeValue("x")));
    // Text that is no number, a missing attribute and a null device all give 0, so a caller cannot
    // tell them from drive 0.
    EXPECT_EQ(Schema::LogicalDrive::GetDriveNumber(drive), 0);
    drive.RemoveAttribute("ATTR_NAME_DRIVE_NUMBER");
    EXPECT_EQ(Schema::LogicalDrive::GetDriveNumber(drive), 0);
    EXPECT_EQ(Schema::LogicalDrive::GetDriveNumber(Common::shared_ptr<Core::Device>()), 0);

    // States are appended in call order and a repeated one is kept, so the list ends with A twice
    // and then B.
    AddLogicalDriveState(drive, "ATTR_VALUE_STATE_A");
    AddLogicalDriveState(drive, "ATTR_VALUE_STATE_A");
    AddLogicalDriveState(drive, "ATTR_VALUE_STATE_B");
    Common::list<Core::AttributeValue> states = drive.GetAttribute("ATTR_NAME_STATE").ToList();
    std::vector<std::string> got;
    for (Common::list<Core::AttributeValue>::iterator it = states.begin(); it != states.end(); ++it) {
        got.push_back(text(it->AsString()));
    }
    EXPECT_EQ(got, (std::vector<std::string>{"ATTR_VALUE_STATE_A", "ATTR_VALUE_STATE_A", "ATTR_VALUE_STATE_B"}));
}

} // namespace

}  // namespace ValueTextsTestFile
