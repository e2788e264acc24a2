// The controller's spare mode on emulated controllers: the parameter block
// the machine keeps, the spare maps of failed RAID 0 logical drives, and the
// refusals.

#include "operations/write/controller/spare_mode.h"
#include "emulation/machine/kestrel/kestrel_controller.h"
#include "schema/controller/array_controller.h"
#include "write_machine_fixture.h"

namespace SpareModeMachineTestFile {

using namespace WriteTest;

namespace {

const char* const kSpareMode = "OPERATION_WRITE_SET_SPARE_MODE";
const char* const kMode = "ATTR_NAME_SPARE_MODE";

json BytePatch(std::size_t offset, const char* hex) { return json{{"offset", offset}, {"hex", hex}}; }

// Callers test the length of the result before they index it, because an absent field reaches this
// as empty text.
std::vector<std::uint8_t> Hex(const std::string& text)
{
    std::vector<std::uint8_t> bytes;
    Emulator::parseHexBytes(text, bytes);
    return bytes;
}

class SpareModeTest : public WriteMachineTest {
protected:
    // Switches predictive spare rebuild support on and plants `flags` in byte 125 of the 0x64
    // answer, the same byte that KeptFlags reads back from the stored block.
    void Supported(std::uint8_t flags)
    {
        Machine([flags](json& c) {
            SetFeatures(c, kPredictiveSpareRebuildSupported);
            // Two digits and the terminator: a flags value of 5 becomes "05", and 255, the
            // largest, still fits as "FF".
            char hex[3];
            std::snprintf(hex, sizeof hex, "%02X", flags);
            c["answers"]["0x64"] = json::array({BytePatch(125, hex)});
        });
        Refresh();
    }

    // Gives -1 unless the kept block is exactly 512 bytes. No byte equals -1, so a block that was
    // not stored fails the comparison instead of being indexed out of range.
    int KeptFlags() const
    {
        const std::vector<std::uint8_t> block = Hex(ReadMachine()["controllers"][0].value("parameters", ""));
        return block.size() == 512 ? block[125] : -1;
    }
};

TEST_F(SpareModeTest, PredictiveAndBackToLegacy)
{
    Supported(0x05);
    EXPECT_EQ(Refusal(Controller(), kSpareMode), "");
    std::size_t before = LogSize();
    ASSERT_EQ(Status(PerformOffered(Controller(), kSpareMode, {{kMode, "ATTR_VALUE_SPARE_MODE_PREDICTIVE_SPARE_REBUILD"}})),
              "ATTR_VALUE_STATUS_SUCCESS");
    EXPECT_EQ(WritesSince(before).size(), 1u);
    // 0x85 is the starting 0x05 with 0x80 added: turning the mode on must keep the flags already
    // set.
    EXPECT_EQ(KeptFlags(), 0x85);
    Refresh();
    EXPECT_TRUE(Controller()->HasPrivateAttributeValue("ATTR_NAME_PREDICTIVE_SPARE_REBUILD",
                                                       "ATTR_VALUE_PREDICTIVE_SPARE_REBUILD_ENABLED"));

    // The mode in force sends nothing.
    before = LogSize();
    EXPECT_EQ(Status(PerformOffered(Controller(), kSpareMode, {{kMode, "ATTR_VALUE_SPARE_MODE_PREDICTIVE_SPARE_REBUILD"}})),
              "ATTR_VALUE_STATUS_SUCCESS");
    // BmicSince also covers reads, so this is stricter than a count of writes: the repeated
    // request must end before it asks the controller anything.
    EXPECT_TRUE(BmicSince(before).empty());

    ASSERT_EQ(Status(PerformOffered(Controller(), kSpareMode, {{kMode, "ATTR_VALUE_SPARE_MODE_LEGACY"}})),
              "ATTR_VALUE_STATUS_SUCCESS");
    // Going back does not restore the starting 0x05. Bits 0 and 2, set before the first request,
    // go together with 0x80.
    EXPECT_EQ(KeptFlags(), 0x00) << "every drive configuration flag is cleared";
    Refresh();
    EXPECT_FALSE(Controller()->HasPrivateAttributeValue("ATTR_NAME_PREDICTIVE_SPARE_REBUILD",
                                                        "ATTR_VALUE_PREDICTIVE_SPARE_REBUILD_ENABLED"));
}

TEST_F(SpareModeTest, RefusedValuesAndControllers)
{
    Supported(0x00);
    std::size_t before = LogSize();
    // Differs from the accepted value only in letter case, so the match has to be case-sensitive.
    Core::OperationReturn result = PerformOffered(Controller(), kSpareMode, {{kMode, "ATTR_VALUE_SPARE_MODE_legacy"}});
    EXPECT_EQ(Status(result), "ATTR_VALUE_STATUS_ARGUMENT_INVALID");
    EXPECT_EQ(text(result.GetAttributeString("ATTR_NAME_ARGUMENT_NAME")), kMode);
    result = PerformOffered(Controller(), kSpareMode);
    EXPECT_EQ(Status(result), "ATTR_VALUE_STATUS_ARGUMENT_MISSING");
    // `before` was taken ahead of both calls, so this covers the invalid value and the missing
    // one.
    EXPECT_TRUE(BmicSince(before).empty());

    // A controller without predictive spare rebuild.
    Machine([](json& c) { c["features"]["predictiveSpareRebuild"] = false; });
    Refresh();
    EXPECT_EQ(Refusal(Controller(), kSpareMode), "ATTR_VALUE_UNAVAILABLE_REASON_NOT_SUPPORTED");
}

TEST_F(SpareModeTest, AFailedRaidZeroDriveGetsItsArraysSpares)
{
    Machine([](json& c) {
        json& drives = c["physicalDrives"];
        drives.push_back({{"bay", 9}, {"serialNumber", "ZRNPD000009"}, {"blocks", 585937500}});
        drives.push_back({{"bay", 10}, {"serialNumber", "ZRNPD000010"}, {"blocks", 585937500}});
        // Spares 3 and 9 fall in different bytes of the spare map, so the test also covers the
        // byte order.
        c["arrays"][0]["spares"] = {3, 9};
        c["arrays"][0]["logicalDrives"] = json::array({{{"raid", "0"}, {"blocksPerDrive", 1000000}}});
    });
    Refresh();
    const DevicePtr drive = First("ATTR_VALUE_TYPE_LOGICAL_DRIVE");
    ASSERT_TRUE(drive);
    // The controller reports the drive failed.
    Core::AttributePublisher::PublishAttribute(
        *drive, Core::AttributePair("ATTR_NAME_STATUS", Core::AttributeValue("ATTR_VALUE_STATUS_FAILED")));
    Schema::ArrayController* controller = dynamic_cast<Schema::ArrayController*>(Controller().get());
    ASSERT_NE(controller, nullptr);

    // The order matters: the first pass writes the spares that the second pass has to clear.
    for (const bool clear : {false, true}) {
        SCOPED_TRACE(clear ? "cleared" : "the array's spares");
        Core::OperationReturn result("ATTR_VALUE_STATUS_SUCCESS");
        UpdateFailedRaid0SpareAssignment(*controller, result, clear);
        ASSERT_EQ(Status(result), "ATTR_VALUE_STATUS_SUCCESS");
        const std::vector<std::uint8_t> record = Hex(
            ReadMachine()["controllers"][0]["arrays"][0]["logicalDrives"][0].value("configuration", ""));
        // The slices below reach byte 129. A logical drive without a stored configuration gives an
        // empty record and stops here.
        ASSERT_GE(record.size(), 130u);
        std::vector<std::uint8_t> spares(record.begin() + 114, record.begin() + 130);
        std::vector<std::uint8_t> expected(16, 0);
        if (!clear) {
            // Bit n % 8 of byte n / 8 stands for drive n: drive 3 is 0x08 in byte 0, and drive 9
            // is 0x02 in byte 1.
            expected[0] = 0x08;
            expected[1] = 0x02;
        }
        EXPECT_EQ(spares, expected);
        // These two four-byte fields stay zero in both passes, even while the map at 114 names
        // spares.
        EXPECT_EQ(std::vector<std::uint8_t>(record.begin() + 52, record.begin() + 56), std::vector<std::uint8_t>(4, 0));
        EXPECT_EQ(std::vector<std::uint8_t>(record.begin() + 46, record.begin() + 50), std::vector<std::uint8_t>(4, 0));
        // Bits 0 and 1, the two data drives. Rewriting the spares must not disturb this map.
        EXPECT_EQ(record[98], 0x03) << "the data drives are kept";
    }
}

} // namespace

}  // namespace SpareModeMachineTestFile
