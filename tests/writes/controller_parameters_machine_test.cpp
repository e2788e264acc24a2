// Changing a controller's settings on emulated controllers: the commands it
// is sent, what the machine keeps, what the next discovery and capture read,
// the refusals, and the capability offered.

#include "operations/write/controller/controller_parameters.h"
#include "emulation/machine/kestrel/kestrel_controller.h"
#include "write_machine_fixture.h"

namespace ControllerParametersMachineTestFile {

using namespace WriteTest;

namespace {

// Changes controller settings on an emulated controller and follows each value from the argument
// to the bytes sent, the bytes the machine keeps and the attributes of the next discovery. Run
// checks that the operation is offered, performs it and turns the requests it made into a short
// text, so a test can compare their exact order. The operations sense the current block, alter it
// and write it back, and most tests patch the sensed answer to steer them. A refused setting shows
// as a missing write at the end of that text.
const char* const kManage = "OPERATION_WRITE_MANAGE_CONTROLLER_PARAMETERS";
const char* const kFlush = "OPERATION_WRITE_FLUSH_DISABLE_CACHE";
const char* const kReadPercent = "ATTR_NAME_CACHE_RATIO_READ_PERCENT";

typedef std::vector<std::uint8_t> Bytes;

// A patch laid over an emulated answer: the bytes of `hex` go in at `offset` in the order written.
// A little-endian number therefore has its low byte first: "2C01" stands for 0x012C, 300.
json BytePatch(std::size_t offset, const char* hex) { return json{{"offset", offset}, {"hex", hex}}; }

// Reads a little-endian number of up to four bytes, from the highest byte down: 2C 01 gives 0x01,
// then 0x012C. An offset past the end throws instead of reading stray memory.
unsigned Le(const Bytes& bytes, std::size_t offset, std::size_t width)
{
    unsigned value = 0;
    // Counts from `width` down to 1 and subtracts one in the index, because an unsigned counter
    // could never fall below 0 to end the loop.
    for (std::size_t i = width; i > 0; --i) {
        value = (value << 8) | bytes.at(offset + i - 1);
    }
    return value;
}

// "R11 R64 W63": the BMIC requests, read or write and command byte.
std::string Commands(const std::vector<Bmic>& requests)
{
    std::string listed;
    for (const Bmic& request : requests) {
        // Room for the space, the letter, two digits and the final zero. The space goes before
        // each entry except the first, so an operation that sends nothing gives an empty text.
        char entry[16];
        std::snprintf(entry, sizeof entry, "%s%c%02X", listed.empty() ? "" : " ", request.write ? 'W' : 'R',
                      request.command);
        listed += entry;
    }
    return listed;
}

class ControllerParametersTest : public WriteMachineTest {
protected:
    // The data of the last BMIC write of that command since that point of the log.
    Bytes SentData(std::size_t from, int command) const
    {
        // Stays empty when no matching write is found, which is why the callers check the size
        // before they index into it.
        Bytes data;
        const json log = ReadMachine()["commandLog"];
        for (std::size_t i = from; i < log.size(); ++i) {
            // The log keeps the request as hexadecimal text, two characters for each byte, so each
            // byte offset below is doubled.
            const std::string input = log[i].value("input", "");
            // The pass-through request: the command block at byte 40, the data at 148.
            if (input.size() < 2 * 148 || input.substr(2 * 40, 2) != "27" ||
                std::stoi(input.substr(2 * 46, 2), nullptr, 16) != command) {
                continue;
            }
            // Drops what an earlier match left, so that the last write wins.
            data.clear();
            Emulator::parseHexBytes(input.substr(2 * 148), data);
        }
        return data;
    }

    // The bytes the first controller has stored under `field`, or none if it has no such field.
    // `inside` names an object that holds the field and must exist, since the lookup is on a
    // constant value and cannot create it.
    Bytes Kept(const char* field, const char* inside = nullptr) const
    {
        const json machine = ReadMachine()["controllers"][0];
        const json& holder = inside != nullptr ? machine[inside] : machine;
        Bytes bytes;
        Emulator::parseHexBytes(holder.value(field, ""), bytes);
        return bytes;
    }

    // Runs the operation on the first controller; `sent` receives the
    // requests it made.
    Core::OperationReturn Run(const OperationsTest::Arguments& arguments, std::string* sent = nullptr,
                              std::size_t* from = nullptr, const char* name = kManage)
    {
        const DevicePtr controller = Controller();
        EXPECT_EQ(Refusal(controller, name), "");
        // The mark is taken after the controller was looked up and the offer checked, so the text
        // lists only what the operation itself requests.
        const std::size_t before = LogSize();
        const Core::OperationReturn result = PerformOffered(controller, name, arguments);
        if (sent != nullptr) {
            *sent = Commands(BmicSince(before));
        }
        if (from != nullptr) {
            *from = before;
        }
        return result;
    }
};

TEST_F(ControllerParametersTest, NoArgumentOnlySensesAndTheDriveWriteCacheChangesOneBit)
{
    // The SAS generation reports the drives' write cache.
    Machine([](json& c) {
        c["sas"] = true;
        c["answers"]["0x64"] = json::array({BytePatch(125, "80"), BytePatch(120, "0F")});
    });
    Refresh();
    std::string sent;
    EXPECT_EQ(Status(Run({}, &sent)), "ATTR_VALUE_STATUS_SUCCESS");
    EXPECT_EQ(sent, "RC1 R64");
    // The machine gets a "parameters" field only from a write, so its absence confirms that the
    // sensing changed nothing.
    EXPECT_FALSE(ReadMachine()["controllers"][0].contains("parameters"));

    ASSERT_EQ(Status(Run({{"ATTR_NAME_DRIVE_WRITE_CACHE", "ATTR_VALUE_DRIVE_WRITE_CACHE_ENABLED"}}, &sent)),
              "ATTR_VALUE_STATUS_SUCCESS");
    EXPECT_EQ(sent, "RC1 R64 W63");
    // The whole block is compared, not just the changed bit: byte 120 must come back as it was
    // sensed, and byte 125 must go from 0x80 to 0x81 with its top bit kept.
    Bytes expected(512, 0);
    expected[188] = 0x00;
    expected[189] = 0x02;  // the structure length, 512
    expected[120] = 0x0F;
    expected[125] = 0x81;
    EXPECT_EQ(Kept("parameters"), expected);
    Refresh();
    EXPECT_EQ(Attr(Controller(), "ATTR_NAME_DRIVE_WRITE_CACHE"), "ATTR_VALUE_DRIVE_WRITE_CACHE_ENABLED");
}

TEST_F(ControllerParametersTest, PrioritiesAndTimeoutReachTheNextDiscovery)
{
    Machine([](json& c) { c["features"]["rapidRebuild"] = false; });
    Refresh();
    // Three operations in a row, each changing one setting. Each has to start from what the one
    // before wrote, or the checks on the kept block would find only the last value.
    ASSERT_EQ(Status(Run({{"ATTR_NAME_POST_PROMPT_TIMEOUT", "-1"}})), "ATTR_VALUE_STATUS_SUCCESS");
    ASSERT_EQ(Status(Run({{"ATTR_NAME_EXPAND_PRIORITY", "ATTR_VALUE_EXPAND_PRIORITY_HIGH"}})), "ATTR_VALUE_STATUS_SUCCESS");
    ASSERT_EQ(Status(Run({{"ATTR_NAME_REBUILD_PRIORITY", "bogus"}})), "ATTR_VALUE_STATUS_SUCCESS");
    const Bytes kept = Kept("parameters");
    ASSERT_EQ(kept.size(), 512u);
    EXPECT_EQ(kept[120], 255) << "a \"-\" negates modulo 256";
    // A high expand priority is stored as 118, and the discovery below turns that number back into
    // the same attribute value.
    EXPECT_EQ(kept[15], 118);
    EXPECT_EQ(kept[14], 64) << "a rebuild value outside the table, no rapid rebuild";
    Refresh();
    EXPECT_EQ(Attr(Controller(), "ATTR_NAME_POST_PROMPT_TIMEOUT"), "255");
    EXPECT_EQ(Attr(Controller(), "ATTR_NAME_EXPAND_PRIORITY"), "ATTR_VALUE_EXPAND_PRIORITY_HIGH");
}

TEST_F(ControllerParametersTest, ReadPercentageSplitsTheCache)
{
    // The default machine has 1024 units of cache, so 25 percent read gives 256 and leaves 768 for
    // writing. The other two cases are the ends of the range, where one side gets nothing.
    struct Case {
        const char* read;
        unsigned readSize, writeSize;
        const char* ratio;
    } cases[] = {
        {"25", 256, 768, "ATTR_VALUE_CACHE_RATIO_25_75"},
        {"0", 0, 1024, "ATTR_VALUE_CACHE_RATIO_0_100"},
        {"100", 1024, 0, "ATTR_VALUE_CACHE_RATIO_100_0"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.read);
        Machine();
        Refresh();
        std::string sent;
        ASSERT_EQ(Status(Run({{kReadPercent, k.read}}, &sent)), "ATTR_VALUE_STATUS_SUCCESS");
        // A cache split reads 0x11 before the two senses that the other settings make, and writes
        // with 0xC0 where those use 0x63.
        EXPECT_EQ(sent, "R11 RC1 R64 WC0");
        const json cache = ReadMachine()["controllers"][0]["cache"];
        // The fallback of 9999 makes a missing field fail. A fallback of 0 would let the case that
        // expects a read size of 0 pass with nothing stored.
        EXPECT_EQ(cache.value("readSize", 9999u), k.readSize);
        EXPECT_EQ(cache.value("writeSize", 9999u), k.writeSize);
        Refresh();
        EXPECT_EQ(Attr(Controller(), "ATTR_NAME_CACHE_RATIO"), k.ratio);
    }
    // Taken after the loop, so it shows the last case, 100 percent read.
    const std::string capture = CaptureOfMachine();
    // The default machine's cache reports itself configured: the ratio is a setting.
    EXPECT_EQ(LinesStarting(capture, "ReadCache="), std::vector<std::string>{"ReadCache= 100"});
    EXPECT_EQ(LinesStarting(capture, "WriteCache="), std::vector<std::string>{"WriteCache= 0"});
}

TEST_F(ControllerParametersTest, ARatioTextAndALargeShiftedTotal)
{
    // 32768 units of 2^16 bytes: 2^31 bytes, beyond a signed 32-bit number.
    Machine([](json& c) {
        c["cache"] = {{"totalMemoryMiB", 32768}, {"readPercent", 50}};
        // 0x10 is 16, the power of two that makes up one unit of the cache sizes in this answer.
        c["answers"]["0xC1"] = json::array({BytePatch(217, "10")});
    });
    Refresh();
    ASSERT_EQ(Status(Run({{"ATTR_NAME_CACHE_RATIO", "ATTR_VALUE_CACHE_RATIO_25_75"}})), "ATTR_VALUE_STATUS_SUCCESS");
    const json cache = ReadMachine()["controllers"][0]["cache"];
    // 25 percent of 32768 is 8192 and the rest is 24576. An overflow at 2^31 bytes would spoil
    // both numbers.
    EXPECT_EQ(cache.value("writeSize", 0u), 24576u);
    EXPECT_EQ(cache.value("readSize", 0u), 8192u);
    EXPECT_EQ(cache.value("readPercent", 0u), 25u);
}

TEST_F(ControllerParametersTest, TheCacheMapMarksTheDrivesWithoutAccelerator)
{
    Machine();
    Refresh();
    std::size_t from = 0;
    ASSERT_EQ(Status(Run({{kReadPercent, "50"}}, nullptr, &from)), "ATTR_VALUE_STATUS_SUCCESS");
    Bytes sent = SentData(from, 0xC0);
    ASSERT_GE(sent.size(), 9u);
    // A set bit marks a drive without cache. Only bit 0 is clear, so the map covers all 32
    // positions, including those where no drive exists.
    EXPECT_EQ(Le(sent, 0, 4), 0xFFFFFFFEu) << "logical drive 0 keeps its cache";
    EXPECT_EQ(sent[8], 0);

    // Setting byte 8 of the sensed answer makes the discovery report the accelerator of the
    // logical drive as disabled, which the check below confirms before the map is looked at.
    Machine([](json& c) { c["answers"]["0xC1"] = json::array({BytePatch(8, "01")}); });
    Refresh();
    ASSERT_EQ(Attr(First("ATTR_VALUE_TYPE_LOGICAL_DRIVE"), "ATTR_NAME_ARRAY_ACCELERATOR"),
              "ATTR_VALUE_ARRAY_ACCELERATOR_DISABLED");
    ASSERT_EQ(Status(Run({{kReadPercent, "50"}}, nullptr, &from)), "ATTR_VALUE_STATUS_SUCCESS");
    sent = SentData(from, 0xC0);
    ASSERT_GE(sent.size(), 9u);
    // The drive's own bit is now set too: 0xFFFFFFFE has become 0xFFFFFFFF, though the ratio asked
    // for is the same.
    EXPECT_EQ(Le(sent, 0, 4), 0xFFFFFFFFu);
    EXPECT_EQ(sent[8], 1);
}

TEST_F(ControllerParametersTest, SixtyFourLogicalDrivesUseTheExtendedMap)
{
    Machine([](json& c) {
        c["sas"] = true;
        c["maxLogicalDrives"] = 64;
    });
    Refresh();
    std::size_t from = 0;
    ASSERT_EQ(Status(Run({{kReadPercent, "25"}}, nullptr, &from)), "ATTR_VALUE_STATUS_SUCCESS");
    const Bytes sent = SentData(from, 0xC0);
    ASSERT_GE(sent.size(), 11u);
    // Bytes 9 and 10 hold the offset of the extended map within the same block. The size is
    // checked against it next, as the comparison below reads eight bytes from there.
    const unsigned at = Le(sent, 9, 2);
    ASSERT_GE(sent.size(), at + 8u);
    // The 32-bit map stays zero when the extended one is in use, so the drives are marked in one
    // place only.
    EXPECT_EQ(Le(sent, 0, 4), 0u);
    // Eight bytes for 64 drives, lowest drive first: 0xFE leaves bit 0 clear for logical drive 0,
    // and the other 63 are marked.
    EXPECT_EQ(Bytes(sent.begin() + at, sent.begin() + at + 8),
              (Bytes{0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(ReadMachine()["controllers"][0]["cache"].value("readSize", 0u), 256u);
}

TEST_F(ControllerParametersTest, AnExtendedMapPastTheSensedBlockWritesNothing)
{
    // The controller's block is 544 bytes; a map of 8 at 540 would reach past it.
    Machine([](json& c) {
        c["sas"] = true;
        c["maxLogicalDrives"] = 64;
        // "1C02" is 0x021C, 540. The map would end at 548, four bytes beyond the block.
        c["answers"]["0xC1"] = json::array({BytePatch(9, "1C02")});
    });
    Refresh();
    std::string sent;
    EXPECT_EQ(Status(Run({{kReadPercent, "25"}}, &sent)), "ATTR_VALUE_STATUS_FAILURE");
    // All the senses are made but 0xC0 is not sent: the offset is known only once the 0xC1 answer
    // is there.
    EXPECT_EQ(sent, "R11 RC1 R64");
    EXPECT_FALSE(ReadMachine()["controllers"][0]["cache"].contains("readSize"));
}

TEST_F(ControllerParametersTest, CacheRatioRefusals)
{
    // This bit in the 0x11 answer marks a split cache. The operation stops right after that first
    // request, before it senses the cache at all.
    Machine([](json& c) { c["answers"]["0x11"] = json::array({DWordPatch(268, 0x2000)}); });
    Refresh();
    std::string sent;
    Core::OperationReturn result = Run({{kReadPercent, "25"}}, &sent);
    EXPECT_EQ(Status(result), "ATTR_VALUE_STATUS_FAILED");
    EXPECT_EQ(text(result.GetAttributeString("ATTR_NAME_OPERATION_FAILURE_REASON")),
              "ATTR_VALUE_OPERATION_FAILURE_REASON_HAS_SPLIT_CACHE");
    EXPECT_EQ(sent, "R11");

    Machine();
    Refresh();
    const struct {
        const char* name;
        // Out of range on both sides, "nan", and a ratio name that lacks its "RATIO" part. "nan"
        // is refused although "none" further down is read as 0.
        const char* value;
    } invalid[] = {{kReadPercent, "150"}, {kReadPercent, "-5"}, {kReadPercent, "nan"},
                   {"ATTR_NAME_CACHE_RATIO", "ATTR_VALUE_CACHE_25_75"}};
    for (const auto& k : invalid) {
        SCOPED_TRACE(k.value);
        result = Run({{k.name, k.value}}, &sent);
        EXPECT_EQ(Status(result), "ATTR_VALUE_STATUS_ARGUMENT_INVALID");
        EXPECT_EQ(text(result.GetAttributeString("ATTR_NAME_ARGUMENT_NAME")), k.name);
        // The arguments are checked before the first request, unlike the split cache, which can
        // only be seen in an answer.
        EXPECT_EQ(sent, "");
    }
    // Text that is no number reads as 0.
    EXPECT_EQ(Status(Run({{kReadPercent, "none"}})), "ATTR_VALUE_STATUS_SUCCESS");
    EXPECT_EQ(ReadMachine()["controllers"][0]["cache"].value("readSize", 9999u), 0u);
}

TEST_F(ControllerParametersTest, ASplitTheControllerRefusesIsPublishedAndKeptNowhere)
{
    // The answer claims twice the memory the controller has.
    Machine([](json& c) { c["answers"]["0xC1"] = json::array({BytePatch(38, "0008")}); });
    Refresh();
    // The whole controller is kept as text, so any field that changes shows up. The command log
    // lies outside the controller and does not disturb the comparison.
    const std::string before = ReadMachine()["controllers"][0].dump();
    std::string sent;
    const Core::OperationReturn result = Run({{kReadPercent, "25"}}, &sent);
    EXPECT_NE(Status(result), "ATTR_VALUE_STATUS_SUCCESS");
    // The operation trusts the answer and sends the split: "0008" is 0x0800, 2048 units where the
    // controller has 1024. It is the controller that refuses it.
    EXPECT_EQ(sent, "R11 RC1 R64 WC0");
    EXPECT_EQ(text(result.GetAttributeString("ATTR_NAME_SCSI_STATUS")), "2") << "check condition";
    // The number is decimal: 38 is 0x26.
    EXPECT_EQ(text(result.GetAttributeString("ATTR_NAME_SCSI_ASC")), "38") << "invalid field in parameter list";
    json after = ReadMachine()["controllers"][0];
    EXPECT_EQ(after.dump(), before);
}

TEST_F(ControllerParametersTest, SurfaceAnalysisDelayAlone)
{
    // The plain delay is given in tens and the extended one in single units, and both stop at 300:
    // 45 would be 450 and becomes 300, 7 becomes 70, while an extended 7 stays 7.
    struct Case {
        const char* name;
        const char* value;
        unsigned delay;
    } cases[] = {
        {"ATTR_NAME_SURFACE_ANALYSIS_DELAY", "45", 300},
        {"ATTR_NAME_SURFACE_ANALYSIS_DELAY", "7", 70},
        {"ATTR_NAME_SURFACE_ANALYSIS_DELAY_EXTENDED", "450", 300},
        {"ATTR_NAME_SURFACE_ANALYSIS_DELAY_EXTENDED", "7", 7},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string(k.name) + " " + k.value);
        Machine();
        Refresh();
        std::string sent;
        ASSERT_EQ(Status(Run({{k.name, k.value}}, &sent)), "ATTR_VALUE_STATUS_SUCCESS");
        EXPECT_EQ(sent, "RC1 R64 W60");
        // The delay is kept in two bytes at offset 100, low byte first.
        EXPECT_EQ(Le(Kept("status", "surface"), 100, 2), k.delay);
        Refresh();
        EXPECT_EQ(Attr(Controller(), "ATTR_NAME_SURFACE_ANALYSIS_DELAY_EXTENDED"), std::to_string(k.delay));
    }
}

TEST_F(ControllerParametersTest, SurfaceAnalysisPriority)
{
    // Where the settings block starts in the 1536-byte status. From there, bytes 9 to 15 hold the
    // start hour of each day and bytes 16 to 22 the durations, Sunday first.
    const std::size_t at = 1456;
    const auto machine = [&](json& c) {
        c["surface"] = {{"settingsOffset", at}};
        // A sensed window: Sunday from 2 for 3 hours, Monday from 4 for 5.
        c["answers"]["0x70"] = json::array({BytePatch(100, "2C01"), BytePatch(at + 9, "0204"), BytePatch(at + 16, "0305")});
    };
    Machine(machine);
    Refresh();
    std::string sent;
    ASSERT_EQ(Status(Run({{"ATTR_NAME_SURFACE_ANALYSIS_PRIORITY", "ATTR_VALUE_SURFACE_ANALYSIS_PRIORITY_HIGH"},
                          {"ATTR_NAME_SURFACE_ANALYSIS_DELAY_EXTENDED", "100"},
                          {"ATTR_NAME_MONDAY_SCHEDULE_DURATION", "9"}},
                         &sent)),
              "ATTR_VALUE_STATUS_SUCCESS");
    // A priority needs one more sense than a delay alone: 0x70 gives the status block with the
    // settings that are changed and sent back.
    EXPECT_EQ(sent, "RC1 R64 R70 W60");
    Bytes kept = Kept("status", "surface");
    ASSERT_EQ(kept.size(), 1536u);
    EXPECT_EQ(Le(kept, at + 4, 2), 118u);
    EXPECT_EQ(Le(kept, at + 0, 4), 3u);
    EXPECT_EQ(Le(kept, 100, 2), 0u) << "the extended delay is ignored beside a priority";
    EXPECT_EQ(Le(kept, at + 6, 2), 0u);
    EXPECT_EQ(kept[at + 8], 1);
    EXPECT_EQ(Bytes(kept.begin() + at + 9, kept.begin() + at + 11), (Bytes{2, 4}));
    // Only Monday's duration changes, from 5 to 9. Sunday's 3 hours and both start hours are as
    // sensed, so one schedule argument does not wipe the rest.
    EXPECT_EQ(Bytes(kept.begin() + at + 16, kept.begin() + at + 18), (Bytes{3, 9}));

    Machine(machine);
    Refresh();
    ASSERT_EQ(Status(Run({{"ATTR_NAME_SURFACE_ANALYSIS_PRIORITY", "ATTR_VALUE_SURFACE_ANALYSIS_PRIORITY_DISABLED"},
                          {"ATTR_NAME_SURFACE_ANALYSIS_DELAY", "20"}})),
              "ATTR_VALUE_STATUS_SUCCESS");
    kept = Kept("status", "surface");
    ASSERT_EQ(kept.size(), 1536u);
    EXPECT_EQ(Le(kept, at + 4, 2), 0u);
    EXPECT_EQ(Le(kept, at + 0, 4), 3u);
    // The delay is 30 whatever the argument says: 20 would otherwise give 200.
    EXPECT_EQ(Le(kept, 100, 2), 30u);
    EXPECT_EQ(Le(kept, at + 6, 2), 0u);
    // Disabling clears the sensed schedule: 14 bytes, seven start hours and seven durations.
    EXPECT_EQ(Bytes(kept.begin() + at + 9, kept.begin() + at + 23), Bytes(14, 0));

    Machine(machine);
    Refresh();
    ASSERT_EQ(Status(Run({{"ATTR_NAME_SURFACE_ANALYSIS_PRIORITY", "ATTR_VALUE_SURFACE_ANALYSIS_PRIORITY_IDLE"},
                          {"ATTR_NAME_SURFACE_ANALYSIS_DELAY", "4"}})),
              "ATTR_VALUE_STATUS_SUCCESS");
    kept = Kept("status", "surface");
    ASSERT_EQ(kept.size(), 1536u);
    EXPECT_EQ(Le(kept, at + 0, 4), 0u);
    // With the idle priority the delay does count: 4 becomes 40 and is written both at offset 100
    // and in the settings block. The schedule is cleared here as well.
    EXPECT_EQ(Le(kept, 100, 2), 40u);
    EXPECT_EQ(Le(kept, at + 6, 2), 40u);
    EXPECT_EQ(Bytes(kept.begin() + at + 9, kept.begin() + at + 23), Bytes(14, 0));
}

TEST_F(ControllerParametersTest, SurfaceAnalysisWithoutASettingsBlockOrOneThatDoesNotFit)
{
    Machine();
    Refresh();
    std::string sent;
    EXPECT_EQ(Status(Run({{"ATTR_NAME_SURFACE_ANALYSIS_PRIORITY", "ATTR_VALUE_SURFACE_ANALYSIS_PRIORITY_HIGH"}}, &sent)),
              "ATTR_VALUE_STATUS_SUCCESS");
    // The status is sensed, but it names no settings block, so there is nothing to change: the
    // operation succeeds without a write.
    EXPECT_EQ(sent, "RC1 R64 R70");

    // A block at 1530 would reach past the 1536 bytes sensed.
    Machine([](json& c) { c["answers"]["0x70"] = json::array({DWordPatch(1446, 1530)}); });
    Refresh();
    // A settings block that is named but does not fit is a failure, in contrast to having none. In
    // both cases 0x60 is not sent.
    EXPECT_EQ(Status(Run({{"ATTR_NAME_SURFACE_ANALYSIS_PRIORITY", "ATTR_VALUE_SURFACE_ANALYSIS_PRIORITY_HIGH"}}, &sent)),
              "ATTR_VALUE_STATUS_FAILURE");
    EXPECT_EQ(sent, "RC1 R64 R70");
    EXPECT_FALSE(ReadMachine()["controllers"][0].contains("surface"));
}

TEST_F(ControllerParametersTest, TheCapabilityFollowsTheCache)
{
    // One battery, 256 of the 1024 units not backed by it.
    Machine([](json& c) { c["answers"]["0xC1"] = json::array({BytePatch(40, "0100"), BytePatch(218, "0001")}); });
    Refresh();
    const DevicePtr controller = Controller();
    controller->OperationsBegin();
    Common::shared_ptr<Core::DeviceOperation> operation = controller->GetOperation(kManage);
    ASSERT_TRUE(operation);
    Common::shared_ptr<Core::Capability> root = operation->GetCapability(controller);
    // Indexed by attribute name, so the checks do not depend on the order in which the capability
    // lists its classes.
    std::map<std::string, Common::shared_ptr<Core::Capability>> classes;
    for (Core::CapabilityList::iterator it = root->ChildrenBegin(); it != root->ChildrenEnd(); ++it) {
        classes[text((*it)->GetAttributeString("ATTR_NAME_ATTRIBUTE_NAME"))] = *it;
    }
    ASSERT_TRUE(classes.count(kReadPercent));
    const Common::shared_ptr<Core::Capability> read = classes[kReadPercent];
    // The unbacked 256 of 1024 units are 25 percent. That share sets the lowest read percentage,
    // and the highest is 100 less the same 25.
    EXPECT_EQ(text(read->GetAttributeString("ATTR_NAME_MINIMUM_VALUE")), "25");
    EXPECT_EQ(text(read->GetAttributeString("ATTR_NAME_MAXIMUM_VALUE")), "75");
    EXPECT_EQ(text(read->GetAttributeString("ATTR_NAME_CACHE_RATIO_INCREMENT")), "5");
    ASSERT_TRUE(classes.count("ATTR_NAME_POST_PROMPT_TIMEOUT"));
    const Common::shared_ptr<Core::Capability> post = classes["ATTR_NAME_POST_PROMPT_TIMEOUT"];
    EXPECT_EQ(text(post->GetAttributeString("ATTR_NAME_MINIMUM_VALUE")), "0");
    EXPECT_EQ(text(post->GetAttributeString("ATTR_NAME_MAXIMUM_VALUE")), "255");
    // The values of all children marked as default are joined, so "15" also proves that there is
    // just one: a second would make the text longer.
    std::string defaults;
    for (Core::CapabilityList::iterator it = post->ChildrenBegin(); it != post->ChildrenEnd(); ++it) {
        if ((*it)->HasAttribute("ATTR_NAME_DEFAULT_VALUE")) {
            defaults += text((*it)->GetAttributeString("ATTR_NAME_POST_PROMPT_TIMEOUT"));
        }
    }
    EXPECT_EQ(defaults, "15");

    // A total below its unbacked part gives no range to offer.
    Machine([](json& c) { c["answers"]["0xC1"] = json::array({BytePatch(40, "0100"), BytePatch(218, "0008")}); });
    Refresh();
    Operations::WriteManageControllerParameters parameters;
    Common::shared_ptr<Core::Capability> noRange = parameters.GetCapability(Controller());
    // Here "0008" puts 2048 units on the unbacked side against a total of 1024, so the read
    // percentage must not appear among the classes.
    for (Core::CapabilityList::iterator it = noRange->ChildrenBegin(); it != noRange->ChildrenEnd(); ++it) {
        EXPECT_NE(text((*it)->GetAttributeString("ATTR_NAME_ATTRIBUTE_NAME")), kReadPercent);
    }

    // Without logical drives or right-PHY support nothing is offered.
    Machine([](json& c) { c["arrays"] = json::array(); });
    Refresh();
    EXPECT_EQ(Refusal(Controller(), kManage), "ATTR_VALUE_UNAVAILABLE_REASON_CONTROLLER_NOT_CONFIGURED");
    Operations::WriteManageControllerParameters unconfigured;
    Common::shared_ptr<Core::Capability> empty = unconfigured.GetCapability(Controller());
    // The capability itself still exists for a controller that is not configured, but it has no
    // children.
    EXPECT_EQ(empty->ChildrenBegin(), empty->ChildrenEnd());
}

TEST_F(ControllerParametersTest, FlushOrDisableTheCache)
{
    Machine();
    Refresh();
    std::size_t from = 0;
    // Taken before the flush and compared after it: a flush is an action and leaves no setting
    // behind in the machine.
    const std::string before = ReadMachine()["controllers"][0].dump();
    ASSERT_EQ(Status(Run({{"ATTR_NAME_CACHE_FLAG", "ATTR_VALUE_CACHE_FLAG_FLUSH"}}, nullptr, &from, kFlush)),
              "ATTR_VALUE_STATUS_SUCCESS");
    Bytes sent = SentData(from, 0xC2);
    ASSERT_EQ(sent.size(), 512u);
    // Flush and disable use the same command and a 512-byte block. A flush sends it all zero, and
    // a disable sets the first word to 1.
    EXPECT_EQ(sent, Bytes(512, 0));
    EXPECT_EQ(ReadMachine()["controllers"][0].dump(), before);

    ASSERT_EQ(Status(Run({{"ATTR_NAME_CACHE_FLAG", "ATTR_VALUE_CACHE_FLAG_DISABLE"}}, nullptr, &from, kFlush)),
              "ATTR_VALUE_STATUS_SUCCESS");
    sent = SentData(from, 0xC2);
    ASSERT_EQ(sent.size(), 512u);
    EXPECT_EQ(Le(sent, 0, 2), 1u);
    Refresh();
    EXPECT_EQ(Attr(Controller(), "ATTR_NAME_CACHE_DISABLED"), "ATTR_VALUE_CACHE_DISABLED_TRUE");

    std::string commands;
    const Core::OperationReturn missing = Run({}, &commands, nullptr, kFlush);
    EXPECT_EQ(Status(missing), "ATTR_VALUE_STATUS_ARGUMENT_MISSING");
    EXPECT_EQ(text(missing.GetAttributeString("ATTR_NAME_ARGUMENT_NAME")), "ATTR_NAME_CACHE_FLAG");
    // The missing argument is found before anything is sent, so the cache is neither flushed nor
    // disabled by default.
    EXPECT_EQ(commands, "");
}

} // namespace

}  // namespace ControllerParametersMachineTestFile
