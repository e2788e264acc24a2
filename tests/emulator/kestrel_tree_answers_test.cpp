// The emulated controller's answers that tree discovery reads: enclosures
// on the bus probe, ports in the subsystem answer, active spares and
// transformations in the logical-drive answers, and the state fields a
// configuration write must not lose.

#include "emulation/machine/kestrel/kestrel_controller.h"
#include "tests/support/structure_fields.h"
#include "tests/support/kestrel_requests.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace KestrelTreeAnswersTestFile {

namespace {

using namespace TestSupport::KestrelNames;
using Emulator::CommandStatus::Success;

// Returns exactly width characters, padding included, so an expected value must be padded to the
// same width, as "ZX" plus six spaces is for a width of 8. The range is not checked here: offset
// plus width must lie within b.
std::string textAt(const Bytes& b, std::size_t offset, std::size_t width) {
    return std::string(reinterpret_cast<const char*>(b.data() + offset), width);
}

// The drive numbers set in a 16-byte map.
std::vector<unsigned> bits(const Bytes& b, std::size_t offset) {
    std::vector<unsigned> set;
    // The 128 drive numbers are the 16 bytes times 8 bits, and they come out in ascending order,
    // so expected lists must be ascending too.
    for (unsigned n = 0; n < 128; ++n) {
        // Drive n is bit n % 8 of byte n / 8, lowest bit first: a first byte of 0x0C gives drives
        // 2 and 3. A map that runs past the end of the answer makes at() throw.
        if ((b.at(offset + n / 8) >> (n % 8)) & 1) set.push_back(n);
    }
    return set;
}

// Passes the request on through sendBmic and hands back the data buffer. A failing status is not
// reported here, so a caller that cares must pass status and check it, as read() does.
Bytes bmic(KestrelController& c, bool write, std::uint8_t command, std::uint16_t unit, std::uint32_t block,
           Bytes data, std::uint16_t* status = nullptr, bool* changed = nullptr) {
    TestSupport::KestrelReply reply = TestSupport::sendBmic(c, write, command, unit, block, std::move(data));
    if (status != nullptr) *status = reply.result.commandStatus;
    if (changed != nullptr) *changed = reply.result.stateChanged;
    // The data is a member of reply, so without the move the return would copy it.
    return std::move(reply.data);
}

// Sends a BMIC read into a zeroed buffer of size bytes and expects Success. A failure is recorded
// without stopping the test, because the ASSERT macros cannot be used in a function that returns a
// value; the buffer is returned either way.
Bytes read(KestrelController& c, std::uint8_t command, std::uint16_t unit = 0, std::uint32_t block = 0,
           std::size_t size = 1024) {
    std::uint16_t status = 0xFFFF;
    Bytes answer = bmic(c, false, command, unit, block, Bytes(size, 0), &status);
    EXPECT_EQ(status, Success) << "command " << static_cast<int>(command);
    return answer;
}

// Drives 0 to 2 sit at port 1I, box 1, and the later ones at port 2I, box 2. The enclosure test
// relies on this split: disks(5) puts 0, 1, 2 in the first enclosure and 3, 4 in the second.
json disks(unsigned count) {
    json list = json::array();
    for (unsigned i = 0; i < count; ++i) {
        list.push_back({{"serialNumber", "ZRNEA" + std::to_string(i)}, {"blocks", 1000000}, {"port", i < 3 ? "1I" : "2I"},
                        {"box", i < 3 ? 1 : 2}});
    }
    return list;
}

const char* const SBP = "SENSE_BUS_PARAMETERS";

// Runs the same two enclosures with sas on and off. Just the field that carries the enclosure
// count differs between the runs; the 0x65 answers must be alike.
TEST(KestrelTreeAnswers, EachEnclosureAnswersOnItsOwnBusWithItsDrives) {
    for (const bool sas : {true, false}) {
        SCOPED_TRACE(sas ? "by enclosure index" : "by bus");
        json state = {{"sas", sas},
                      {"physicalDrives", disks(5)},
                      {"enclosures",
                       {{{"serialNumber", "ZRNBOX1"}, {"port", "1I"}, {"box", 1}, {"bays", 12}, {"validAlarmBits", 3},
                         {"alarmStatus", 0x10}},
                        {{"vendor", "ZENTIQ"}, {"product", "NORVEXAL 2U DT"}, {"port", "2I"}, {"box", 2}, {"external", true}}}}};
        KestrelController c(state);
        const Bytes identify = read(c, 0x11, 0, 0, 512);
        EXPECT_EQ(fieldValue(identify, "IDENTIFY_CONTROLLER", sas ? "bEnclosureCount" : "bProtocolChipCount"), 2u);

        // The block number of command 0x65 selects the enclosure: 0 is the first in the state, 1
        // the second.
        const Bytes first = read(c, 0x65, 0, 0);
        EXPECT_EQ(fieldValue(first, SBP, "bInquiryValid"), 1u);
        // The first enclosure gives neither vendor nor product, so this and the next check see the
        // controller's default texts, padded with spaces to 8 and 16 characters.
        EXPECT_EQ(textAt(first, 8, 8), "ZX      ");
        // Counting from 0, character 11 is the last C, which is 12 as a hexadecimal digit.
        EXPECT_EQ(textAt(first, 16, 16), "NORVEXAL CGC    ");  // bay count 12 in character 11
        EXPECT_EQ(textAt(first, fieldOffset(SBP, "sPhysicalPort"), 2), "1I");
        EXPECT_EQ(fieldValue(first, SBP, "bPhysicalBox"), 1u);
        EXPECT_EQ(fieldValue(first, SBP, "bBayCount"), 12u);
        EXPECT_EQ(fieldValue(first, SBP, "wConnectionFlags"), 0u);
        // alarmStatus fills the first byte of alarmData and validAlarmBits the byte two further
        // on.
        EXPECT_EQ(first.at(fieldOffset(SBP, "alarmData")), 0x10);
        EXPECT_EQ(first.at(fieldOffset(SBP, "alarmData") + 2), 3);
        EXPECT_STREQ(reinterpret_cast<const char*>(&first[fieldOffset(SBP, "sChassisSerialNumber")]), "ZRNBOX1");
        // Drives are matched to the enclosure by their port and box, since the enclosure entry
        // lists no drive numbers itself.
        EXPECT_EQ(bits(first, fieldOffset(SBP, "pbBigBusMap")), (std::vector<unsigned>{0, 1, 2}));

        const Bytes second = read(c, 0x65, 0, 1);
        EXPECT_EQ(textAt(second, 8, 8), "ZENTIQ  ");
        EXPECT_EQ(textAt(second, 16, 16), "NORVEXAL 2U DT  ");
        // Bit 0 follows the enclosure's external field; the first enclosure leaves that out and
        // has no flag set.
        EXPECT_EQ(fieldValue(second, SBP, "wConnectionFlags") & 1, 1u);
        EXPECT_EQ(bits(second, fieldOffset(SBP, "pbBigBusMap")), (std::vector<unsigned>{3, 4}));

        // A bus or box index without an enclosure answers, empty.
        for (const std::uint32_t parameter : {2u, 0x100u}) {
            // Parameter 2 is one past the last enclosure. 0x100 has a low byte of 0, so an answer
            // that looked at the low byte alone would wrongly return the first enclosure. read()
            // also checks that both requests succeed.
            const Bytes none = read(c, 0x65, 0, parameter);
            EXPECT_EQ(fieldValue(none, SBP, "bInquiryValid"), 0u) << parameter;
            EXPECT_TRUE(bits(none, fieldOffset(SBP, "pbBigBusMap")).empty()) << parameter;
        }
    }
}

// The external port stands first in the state on purpose of the checks below: internal and
// external ports go to separate lists, and the internal ones keep their order, 1I before 2I.
TEST(KestrelTreeAnswers, SubsystemAnswerListsThePortsWithTheirAddresses) {
    json state = {{"sas", true},
                  {"ports",
                   {{{"name", "1E"}, {"external", true}, {"sasAddress", "50000D1E000000E1"}},
                    {{"name", "1I"}, {"sasAddress", "50000D1E00000011"}},
                    {{"name", "2I"}}}}};
    KestrelController c(state);
    const char* s = "SUBSYSTEM_PARAMETERS";
    const Bytes answer = read(c, 0x66, 0, 0, 1600);
    EXPECT_EQ(fieldValue(answer, s, "bInternalPortCount"), 2u);
    EXPECT_EQ(fieldValue(answer, s, "bExternalPortCount"), 1u);
    EXPECT_EQ(textAt(answer, fieldOffset(s, "internalPortInfo") + 8, 2), "1I");
    // Port entries are 12 bytes long with the name at byte 8, so the second name starts 20 bytes
    // into the list.
    EXPECT_EQ(textAt(answer, fieldOffset(s, "internalPortInfo") + 12 + 8, 2), "2I");
    EXPECT_EQ(textAt(answer, fieldOffset(s, "externalPortInfo") + 8, 2), "1E");
    // The address takes the first 8 bytes of an additional entry, in the order in which its hex
    // digits are written.
    const Bytes first(answer.begin() + fieldOffset(s, "additionalInternalPortInfo"), answer.begin() + fieldOffset(s, "additionalInternalPortInfo") + 8);
    EXPECT_EQ(first, (Bytes{0x50, 0x00, 0x0D, 0x1E, 0x00, 0x00, 0x00, 0x11}));
    // Additional entries are 32 bytes apart. The second belongs to 2I, which has no sasAddress and
    // must therefore show zeros.
    const std::size_t second = fieldOffset(s, "additionalInternalPortInfo") + 32;
    EXPECT_TRUE(std::all_of(answer.begin() + second, answer.begin() + second + 8, [](std::uint8_t b) { return b == 0; }));
    EXPECT_EQ(answer.at(fieldOffset(s, "additionalExternalPortInfo") + 7), 0xE1);
}

// Both logical drives share an array on drives 0 and 1 with spare 2. The second adds an active
// spare and originalDrives, so differences between units 0 and 1 come from those two fields.
TEST(KestrelTreeAnswers, ActiveSparesAndTransformationsShowInTheLogicalDriveAnswers) {
    json state = {{"physicalDrives", disks(5)},
                  {"arrays",
                   {{{"physicalDrives", {0, 1}},
                     {"spares", {2}},
                     {"logicalDrives",
                      {{{"raid", "1"}, {"blocksPerDrive", 1000}},
                       {{"raid", "1"}, {"blocksPerDrive", 1000}, {"activeSpares", {2}}, {"originalDrives", {0, 3, 4}}}}}}}}};
    KestrelController c(state);
    const char* ldc = "LOGICAL_DRIVE_CONFIG";
    const char* lds = "LOGICAL_DRIVE_STATUS";
    EXPECT_TRUE(bits(read(c, 0x12, 0, 0, 1536), fieldOffset(lds, "pbBigActiveSpareMap")).empty());
    const Bytes status = read(c, 0x12, 1, 0, 1536);
    EXPECT_EQ(bits(status, fieldOffset(lds, "pbBigActiveSpareMap")), (std::vector<unsigned>{2}));
    // The same spare also appears in the 32-bit map, where drive 2 is 1 << 2, or 0x4.
    EXPECT_EQ(fieldValue(status, lds, "dwActiveSpareMap"), 0x4u);

    const Bytes plain = read(c, 0x50, 0, 0, 512);
    EXPECT_EQ(fieldValue(plain, ldc, "bConfigurationFlags") & 0x02, 0u);
    // Without originalDrives the 0x55 answer must equal the 0x50 answer byte for byte.
    EXPECT_EQ(read(c, 0x55, 0, 0, 512), plain);

    const Bytes current = read(c, 0x50, 1, 0, 512);
    EXPECT_EQ(fieldValue(current, ldc, "bConfigurationFlags") & 0x02, 0x02u);
    // During a transformation 0x50 reports the array's present drives, while 0x55 below reports
    // originalDrives, and its drive count follows that list: three instead of two.
    EXPECT_EQ(bits(current, fieldOffset(ldc, "pbBigDriveAssignmentMap")), (std::vector<unsigned>{0, 1}));
    const Bytes original = read(c, 0x55, 1, 0, 512);
    EXPECT_EQ(bits(original, fieldOffset(ldc, "pbBigDriveAssignmentMap")), (std::vector<unsigned>{0, 3, 4}));
    EXPECT_EQ(fieldValue(original, ldc, "wAssignedDrives"), 3u);
    EXPECT_EQ(bits(original, fieldOffset(ldc, "pbBigSpareAssignmentMap")), (std::vector<unsigned>{2}));
}

// A key such as "0x50/1" ties a patch to one command and one unit. Logical drive 1 lies on drives
// 2 and 3, so reading 0 and 1 from its map shows that the patch byte 03 replaced 0C.
TEST(KestrelTreeAnswers, PatchesOfOneLogicalDriveLeaveTheOthers) {
    json state = {{"physicalDrives", disks(4)},
                  {"arrays",
                   {{{"physicalDrives", {0, 1}}, {"logicalDrives", {{{"raid", "1"}, {"blocksPerDrive", 1000}}}}},
                    {{"physicalDrives", {2, 3}}, {"logicalDrives", {{{"raid", "1"}, {"blocksPerDrive", 1000}}}}}}},
                  {"answers",
                   {{"0x50/1", {{{"offset", 98}, {"hex", "03"}}}}, {"0x12/0", {{{"offset", 0}, {"hex", "03"}}}}}}};
    KestrelController c(state);
    const char* ldc = "LOGICAL_DRIVE_CONFIG";
    EXPECT_EQ(bits(read(c, 0x50, 0, 0, 512), fieldOffset(ldc, "pbBigDriveAssignmentMap")), (std::vector<unsigned>{0, 1}));
    EXPECT_EQ(bits(read(c, 0x50, 1, 0, 512), fieldOffset(ldc, "pbBigDriveAssignmentMap")), (std::vector<unsigned>{0, 1}));
    EXPECT_EQ(read(c, 0x12, 0, 0, 1536).at(0), 3);
    EXPECT_EQ(read(c, 0x12, 1, 0, 1536).at(0), 0);
}

TEST(KestrelTreeAnswers, MalformedTreeFieldsNameTheField) {
    const json mirror = {{"raid", "1"}, {"blocksPerDrive", 1000}};
    // Builds a state of four drives whose single logical drive is the plain mirror with extra
    // merged over it, so the field under test is what sets it apart from a usual description.
    auto withDrive = [&](const json& extra) {
        json drive = mirror;
        drive.update(extra);
        return json{{"physicalDrives", disks(4)},
                    {"arrays", {{{"physicalDrives", {0, 1}}, {"spares", {2}}, {"logicalDrives", {drive}}}}}};
    };
    json nineInternal = json::array();
    // None of the nine ports is marked external, so they count as internal. The error must name
    // index 8, the ninth, which means that eight are accepted.
    for (int i = 0; i < 9; ++i) nineInternal.push_back({{"name", "1I"}});
    // The first three cases break links between fields: drive 3 exists but is no spare of the
    // array, the original drive list is empty, and drive 7 is beyond the four drives 0 to 3.
    struct Case {
        json state;
        const char* field;
    } cases[] = {
        {withDrive({{"activeSpares", {3}}}), "arrays[0].logicalDrives[0].activeSpares"},
        {withDrive({{"originalDrives", json::array()}}), "arrays[0].logicalDrives[0].originalDrives"},
        {withDrive({{"originalDrives", {7}}}), "arrays[0].logicalDrives[0].originalDrives[0]"},
        {{{"answers", {{"0x50/03", json::array()}}}}, "answers.0x50/03"},
        {{{"answers", {{"0x12/x", json::array()}}}}, "answers.0x12/x"},
        {{{"enclosures", {{{"bays", 300}}}}}, "enclosures[0].bays"},
        {{{"enclosures", {{{"product", "A PRODUCT ID TOO LONG"}}}}}, "enclosures[0].product"},
        {{{"ports", {{{"name", "1I"}, {"sasAddress", "5000"}}}}}, "ports[0].sasAddress"},
        {{{"ports", nineInternal}}, "ports[8].external"},
    };
    // The controller works on the caller's json, so the cases are taken by non-const reference.
    for (Case& k : cases) {
        try {
            KestrelController c(k.state);
            ADD_FAILURE() << "accepted: " << k.state.dump();
        } catch (const Emulator::ControllerStateError& e) {
            // The quotes make the whole path count: an error naming only "originalDrives" would
            // not match the case that expects "originalDrives[0]".
            EXPECT_NE(std::string(e.what()).find(std::string("\"") + k.field + "\""), std::string::npos) << e.what();
        }
    }
}

TEST(KestrelTreeAnswers, ConfigurationWritesKeepTheVolumesOfTheLogicalDrives) {
    const json volumes = {{{"start", 1048576}, {"length", 4096}, {"mountPoints", {"E:\\"}}}};
    json state = {{"physicalDrives", disks(4)},
                  {"arrays",
                   {{{"physicalDrives", {0, 1}},
                     {"logicalDrives", {{{"raid", "1"}, {"blocksPerDrive", 1000}, {"volumes", volumes}}}}}}}};
    KestrelController c(state);
    // A second logical drive on drives 2 and 3, built from the answer of a free number.
    const char* ldc = "LOGICAL_DRIVE_CONFIG";
    Bytes record = read(c, 0x50, 0, 0, 512);
    // Only the first map byte of the record is changed; 0x0C sets bits 2 and 3. The rest of unit
    // 0's record, such as the RAID level and drive count, serves the new mirror unchanged.
    record.at(fieldOffset(ldc, "pbBigDriveAssignmentMap")) = 0x0C;
    bool changed = false;
    std::uint16_t status = 0xFFFF;
    bmic(c, true, 0x51, 1, 0, record, &status, &changed);
    ASSERT_EQ(status, Success);
    ASSERT_TRUE(changed);
    // The controller edits the json it was built from, so the result is checked in state itself.
    // Drives 2 and 3 belonged to no array, hence the second one. The assertion guards the indexing
    // that follows.
    ASSERT_EQ(state["arrays"].size(), 2u);
    EXPECT_EQ(state["arrays"][0]["logicalDrives"][0]["volumes"], volumes);

    // Rewriting the first logical drive's own record keeps its volumes too.
    bmic(c, true, 0x51, 0, 0, read(c, 0x50, 0, 0, 512), &status, &changed);
    ASSERT_EQ(status, Success);
    EXPECT_EQ(state["arrays"][0]["logicalDrives"][0]["volumes"], volumes);
}

}  // namespace

}  // namespace KestrelTreeAnswersTestFile
