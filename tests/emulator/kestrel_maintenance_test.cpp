// Maintenance writes the library never sends in these forms, sent straight to
// the emulated controller: a label for another drive's identifier and a
// statistics reset without its guard text are refused and change nothing.

#include "emulation/machine/kestrel/kestrel_controller.h"

#include "dictionary/mnp_statistics_reset.h"
#include "emulation/machine/machine.h"
#include "tests/support/structure_fields.h"
#include "tests/support/kestrel_requests.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace KestrelMaintenanceTestFile {

namespace {

using namespace TestSupport::KestrelNames;
using Reply = TestSupport::KestrelReply;

Reply bmic(KestrelController& c, bool write, std::uint8_t command, std::uint16_t unit, std::uint32_t block, Bytes data) {
    return TestSupport::sendBmic(c, write, command, unit, block, std::move(data));
}

Bytes read(KestrelController& c, std::uint8_t command, std::uint16_t unit = 0, std::uint32_t block = 0) {
    const Reply reply = bmic(c, false, command, unit, block, Bytes(512, 0));
    EXPECT_EQ(reply.result.scsiStatus, 0) << "read 0x" << std::hex << int(command);
    return reply.data;
}

// Refused as an invalid field in the parameter list.
void expectRefused(const ScsiResult& r) { ExpectIllegalRequest(r, 0x26); }

json defaultController() { return json::parse(Emulator::defaultMachineText())["controllers"][0]; }

const char* const kIdentify = "IDENTIFY_LOGICAL_DRIVE";

TEST(KestrelMaintenance, ALabelIsTakenOnlyForTheDrivesOwnIdentifier) {
    json state = defaultController();
    KestrelController c(state);
    const std::uint64_t identifier = fieldValue(read(c, 0x10), kIdentify, "dwVolumeIdentifier");
    ASSERT_NE(identifier, 0u);
    const std::string saved = state.dump();

    Bytes label(512, 0);
    std::memcpy(label.data() + 4, "Payroll", 7);
    setFieldValue(label, "LABEL_LOGICAL_DRIVE", "dwLogicalDriveIdentifier", identifier + 1);
    expectRefused(bmic(c, true, 0x57, 0, 0, label).result);
    EXPECT_EQ(state.dump(), saved);
    const Bytes unchanged = read(c, 0x10);
    const std::size_t at = fieldOffset(kIdentify, "sVolumeLabel");
    EXPECT_EQ(Bytes(unchanged.begin() + at, unchanged.begin() + at + 64), Bytes(64, 0));

    setFieldValue(label, "LABEL_LOGICAL_DRIVE", "dwLogicalDriveIdentifier", identifier);
    EXPECT_TRUE(bmic(c, true, 0x57, 0, 0, label).result.stateChanged);
    const Bytes named = read(c, 0x10);
    EXPECT_EQ(std::string(named.begin() + at, named.begin() + at + 7), "Payroll");
}

TEST(KestrelMaintenance, AStatisticsResetWithoutTheGuardTextKeepsTheCounters) {
    json state = defaultController();
    KestrelController c(state);
    // Drive 5 of a controller without the SAS features: index 0x85; selector A 0.
    const std::uint32_t drive = 0x85u << 24;
    Bytes counters = read(c, 0xA0, 0, drive | (0x08u << 8));
    setFieldValue(counters, "SENSE_MNP_STATISTICS", "dwReadErrorsHard", 7);
    ASSERT_TRUE(bmic(c, true, 0xF3, 0, drive | (0x08u << 8), counters).result.stateChanged);
    const std::string saved = state.dump();

    Bytes reset(512, 0);
    std::memcpy(reset.data(), "THE MNP STATISTICS", 18);  // the start of the text is not the text
    expectRefused(bmic(c, true, 0xA0, 0, drive | (0x84u << 8), reset).result);
    EXPECT_EQ(state.dump(), saved);
    EXPECT_EQ(fieldValue(read(c, 0xA0, 0, drive | (0x08u << 8)), "SENSE_MNP_STATISTICS", "dwReadErrorsHard"), 7u);

    std::memcpy(reset.data(), MnpStatistics::kResetGuardText, sizeof MnpStatistics::kResetGuardText);
    EXPECT_TRUE(bmic(c, true, 0xA0, 0, drive | (0x84u << 8), reset).result.stateChanged);
    EXPECT_EQ(fieldValue(read(c, 0xA0, 0, drive | (0x08u << 8)), "SENSE_MNP_STATISTICS", "dwReadErrorsHard"), 0u);
}

}  // namespace

}  // namespace KestrelMaintenanceTestFile
