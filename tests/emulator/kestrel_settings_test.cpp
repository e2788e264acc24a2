// The settings an emulated controller keeps: what each accepted write leaves
// in its entry and its answers, and the writes it refuses without a change.

#include "emulation/machine/kestrel/kestrel_controller.h"

#include "emulation/machine/machine.h"
#include "tests/support/structure_fields.h"
#include "tests/support/kestrel_requests.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace KestrelSettingsTestFile {

namespace {

using namespace TestSupport::KestrelNames;
using Reply = TestSupport::KestrelReply;

// The unit is fixed at 0, so the fourth argument here is the block. It picks between forms of one
// command: 0x60 with block 1 takes the whole surface status, with block 0 just a delay word.
Reply bmic(KestrelController& c, bool write, std::uint8_t command, std::uint32_t block, Bytes data) {
    return TestSupport::sendBmic(c, write, command, 0, block, std::move(data));
}

// Hands back the data alone, so a caller has to judge the answer by its bytes. The size is that of
// the zeroed buffer sent along, and a structure longer than 512 bytes needs it given.
Bytes read(KestrelController& c, std::uint8_t command, std::size_t size = 512) {
    return bmic(c, false, command, 0, Bytes(size, 0)).data;
}

// Parses the text anew on each call, so a test can alter its state without touching another's.
json defaultController() { return json::parse(Emulator::defaultMachineText())["controllers"][0]; }

// Refused as an invalid field in the parameter list.
void expectRefused(const ScsiResult& r) { ExpectIllegalRequest(r, 0x26); }

// Low byte first, the rest of the block zero: 300 is 0x012C and becomes 0x2C, 0x01.
Bytes word(std::uint16_t value) {
    Bytes block(512, 0);
    block[0] = static_cast<std::uint8_t>(value);
    block[1] = static_cast<std::uint8_t>(value >> 8);
    return block;
}

TEST(KestrelSettings, ParametersAreKeptWholeAndEchoed) {
    json state = defaultController();
    // The patch must be in the state before the controller is built from it.
    state["answers"]["0x64"] = json::array({{{"offset", 125}, {"hex", "80"}}});
    KestrelController c(state);
    Bytes block = read(c, 0x64);
    EXPECT_EQ(block[125], 0x80) << "before a write: the derived block and its patches";
    block[120] = 30;
    // Differs from the patched 0x80, so the echo below also proves that the patch is not laid over
    // a written block.
    block[125] = 0x81;
    block[400] = 0x5A;  // a byte no field names is kept too
    const Reply written = bmic(c, true, 0x63, 0, block);
    EXPECT_TRUE(written.result.stateChanged);
    EXPECT_EQ(read(c, 0x64), block);
    // A second controller built from the same state can only know the block if the write reached
    // the state, not just the first object.
    KestrelController reloaded(state);
    EXPECT_EQ(read(reloaded, 0x64), block);
}

TEST(KestrelSettings, RefusedParameterBlocksChangeNothing) {
    json state = defaultController();  // one logical drive
    KestrelController c(state);
    const std::string saved = state.dump();
    const Bytes before = read(c, 0x64);

    Bytes shortBlock = before;
    // Still the bytes the controller itself answered, so the length is the sole reason for
    // refusal.
    shortBlock.resize(300);
    expectRefused(bmic(c, true, 0x63, 0, shortBlock).result);

    Bytes hba = before;
    // Sets bits 2 and 3, which are refused while a logical drive exists and accepted once the
    // arrays are empty, as the next test shows.
    hba[123] |= 0x0C;
    expectRefused(bmic(c, true, 0x63, 0, hba).result);

    Bytes boot = before;
    boot[172] = 0x11;  // names no logical drive
    expectRefused(bmic(c, true, 0x63, 0, boot).result);
    EXPECT_EQ(state.dump(), saved);
    EXPECT_EQ(read(c, 0x64), before);

    // A logical drive's own identifier is a boot LUN the controller takes.
    const Bytes identify = read(c, 0x10);
    const std::size_t id = fieldOffset("IDENTIFY_LOGICAL_DRIVE", "bPage83Identifier");
    // The identifier fills bytes 156 to 171. The 16 bytes after it are cleared because boot still
    // holds the refused 0x11 at 172.
    std::copy_n(identify.begin() + id, 16, boot.begin() + 156);
    std::fill_n(boot.begin() + 172, 16, 0);
    EXPECT_TRUE(bmic(c, true, 0x63, 0, boot).result.stateChanged);
    EXPECT_EQ(read(c, 0x64), boot);
}

TEST(KestrelSettings, HbaModeOnlyWithoutLogicalDrives) {
    json state = defaultController();
    state["arrays"] = json::array();
    KestrelController c(state);
    Bytes block = read(c, 0x64);
    block[123] |= 0x0C;
    EXPECT_TRUE(bmic(c, true, 0x63, 0, block).result.stateChanged);
    EXPECT_EQ(read(c, 0x64)[123] & 0x0C, 0x0C);
}

TEST(KestrelSettings, CacheSplitSetsSizesPercentagesAndFlags) {
    json state = defaultController();
    KestrelController c(state);
    const char* const CCS = "CACHE_CONFIG_STATUS";
    Bytes cache = read(c, 0xC1);
    setFieldValue(cache, CCS, "wReadCacheSize", 256);
    setFieldValue(cache, CCS, "wWriteCacheSize", 768);
    setFieldValue(cache, CCS, "bCacheConfigurationFlags", 0x07);
    EXPECT_TRUE(bmic(c, true, 0xC0, 0, cache).result.stateChanged);
    // The percentages were not written but follow from the sizes: 256 of 256 + 768 = 1024 is 25
    // percent, leaving 75. Flags 0x07 lose bit 0 and read back as 0x06.
    const Bytes after = read(c, 0xC1);
    EXPECT_EQ(fieldValue(after, CCS, "wReadCacheSize"), 256u);
    EXPECT_EQ(fieldValue(after, CCS, "wWriteCacheSize"), 768u);
    EXPECT_EQ(fieldValue(after, CCS, "bPercentReadCache"), 25u);
    EXPECT_EQ(fieldValue(after, CCS, "bPercentWriteCache"), 75u);
    EXPECT_EQ(fieldValue(after, CCS, "bCacheConfigurationFlags"), 0x06u) << "only bits 1 and 2 are kept";

    const std::string saved = state.dump();
    // Only the read size differs from the block accepted above, and it raises the sum from 1024 to
    // 1280.
    setFieldValue(cache, CCS, "wReadCacheSize", 512);
    setFieldValue(cache, CCS, "wWriteCacheSize", 768);
    expectRefused(bmic(c, true, 0xC0, 0, cache).result);
    EXPECT_EQ(state.dump(), saved);
}

TEST(KestrelSettings, SurfaceStatusAndDelays) {
    json state = defaultController();
    state["surface"] = {{"settingsOffset", 1456}};
    KestrelController c(state);
    // The settings start at 1456, inside the third 512-byte block, so the default read size would
    // not reach them.
    Bytes status = read(c, 0x70, 1536);
    EXPECT_EQ(fieldValue(status, "SURFACE_STATUS", "dwTotalStructureLength"), 1536u);
    EXPECT_EQ(fieldValue(status, "SURFACE_STATUS", "dwOffsetToControllerSurfaceAnalysis"), 1456u);

    status[1456 + 4] = 118;
    EXPECT_TRUE(bmic(c, true, 0x60, 1, status).result.stateChanged);
    EXPECT_EQ(read(c, 0x70, 1536), status);
    EXPECT_TRUE(bmic(c, true, 0x60, 0, word(300)).result.stateChanged);
    EXPECT_EQ(fieldValue(read(c, 0x70, 1536), "SURFACE_STATUS", "wSurfaceDelay"), 300u);
    EXPECT_TRUE(bmic(c, true, 0x62, 0, word(1440)).result.stateChanged);
    EXPECT_EQ(fieldValue(read(c, 0x72), "MNP_STATUS", "wMNPDelay"), 1440u);

    const std::string saved = state.dump();
    Bytes shorter = status;
    // Cuts the structure before offset 1456, so the settings it points to are gone.
    shorter.resize(1024);
    expectRefused(bmic(c, true, 0x60, 1, shorter).result);
    // One past the 300 accepted above, as 1441 is one past 1440; together they pin the upper
    // limits of both delays.
    expectRefused(bmic(c, true, 0x60, 0, word(301)).result);
    expectRefused(bmic(c, true, 0x62, 0, word(1441)).result);
    EXPECT_EQ(state.dump(), saved);
}

TEST(KestrelSettings, CacheDisableIsKeptAndFlushChangesNothing) {
    json state = defaultController();
    KestrelController c(state);
    const std::string saved = state.dump();
    // The first word selects the action: 0 flushes and reports good status without a state change,
    // 1 disables the cache, and 2 is refused.
    const Reply flushed = bmic(c, true, 0xC2, 0, word(0));
    EXPECT_EQ(flushed.result.scsiStatus, Emulator::ScsiStatusGood);
    EXPECT_FALSE(flushed.result.stateChanged);
    EXPECT_EQ(state.dump(), saved);
    expectRefused(bmic(c, true, 0xC2, 0, word(2)).result);
    EXPECT_TRUE(bmic(c, true, 0xC2, 0, word(1)).result.stateChanged);
    // The mask looks at bits 1 and 2 alone: bit 1 must be set and bit 2 clear, whatever the other
    // flags hold.
    EXPECT_EQ(fieldValue(read(c, 0xC1), "CACHE_CONFIG_STATUS", "dwCacheFlags") & 0x6, 0x2u);
}

// A settings write reads again only the settings: after each, the controller
// answers as one that reads the whole state the write left.
TEST(KestrelSettings, AfterEachSettingsWriteTheControllerAnswersAsTheWholeStateReads) {
    json state = defaultController();
    state["surface"] = {{"settingsOffset", 1456}};
    // The split written below adds up to 512 + 1024 = 1536, more than the 1280 refused with the
    // default cache settings.
    state["cache"] = {{"totalMemoryMiB", 2048}, {"batteries", 2}};
    KestrelController c(state);
    // Collects the answers in a fixed order, so two controllers can be compared in one step.
    const auto answers = [](KestrelController& k) {
        return std::vector<Bytes>{read(k, 0xC1), read(k, 0x64), read(k, 0x70, 1536), read(k, 0x72), read(k, 0x11)};
    };
    const char* const CCS = "CACHE_CONFIG_STATUS";
    Bytes cache = read(c, 0xC1);
    setFieldValue(cache, CCS, "wReadCacheSize", 512);
    setFieldValue(cache, CCS, "wWriteCacheSize", 1024);
    Bytes parameters = read(c, 0x64);
    parameters[120] = 30;
    Bytes surface = read(c, 0x70, 1536);
    surface[1456 + 4] = 118;
    const struct {
        const char* what;
        std::uint8_t command;
        std::uint32_t block;
        Bytes data;
    } writes[] = {
        {"cache split", 0xC0, 0, cache},       {"parameters", 0x63, 0, parameters},
        {"surface status", 0x60, 1, surface},  {"surface delay", 0x60, 0, word(200)},
        {"MNP delay", 0x62, 0, word(90)},      {"cache disable", 0xC2, 0, word(1)},
    };
    for (const auto& w : writes) {
        // Writes build on one another in the same state. A refused one stops the test, since
        // comparing the controllers after it would prove nothing about that write.
        ASSERT_TRUE(bmic(c, true, w.command, w.block, w.data).result.stateChanged) << w.what;
        // Built afresh after each write, while c has lived through all of them; a setting that c
        // failed to read again would show as a difference.
        KestrelController whole(state);
        EXPECT_EQ(answers(c), answers(whole)) << w.what;
    }
}

}  // namespace

}  // namespace KestrelSettingsTestFile
