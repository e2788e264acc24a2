// The signatures and backup stamps the writes give logical drives come from
// the platform's calendar, which a machine can start at a fixed moment.

#include "schema/drive/logical_drive_config.h"
#include "write_machine_fixture.h"

namespace CalendarStampMachineTestFile {

using namespace WriteTest;

namespace {

class CalendarStampTest : public WriteMachineTest {};

TEST_F(CalendarStampTest, AFixedCalendarGivesKnownSignaturesAndStamps)
{
    // 2026-03-04 05:06:07 UTC, on a clock that moves only when the program sleeps.
    WriteMachine([](json& machine) {
        machine["facts"]["virtualTime"] = true;
        machine["facts"]["calendarStart"] = 1772600767;
    });
    Refresh();
    // Seconds, minutes, hours, day, month from 0, then the logical drive.
    EXPECT_EQ(MakeLogicalDriveSignature(3), 0x0C885187u);
    EXPECT_EQ(MakeLogicalDriveSignature(0), 0x00885187u);
    // Minutes, hours, day, month from 1, year.
    std::uint32_t stamp = 0;
    MakeBackupTimestamp(stamp);
    EXPECT_EQ(stamp, 0x7EA32146u);
}

} // namespace

}  // namespace CalendarStampMachineTestFile
