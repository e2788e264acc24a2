// The controller's boot volumes on emulated controllers: offered only in
// offline mode, written into the parameter block the machine keeps, read back
// by the next discovery.

#include "operations/write/controller/boot_volume.h"
#include "operations/write/controller/capability_mask.h"
#include "emulation/machine/kestrel/kestrel_controller.h"
#include "write_machine_fixture.h"

namespace BootVolumeMachineTestFile {

using namespace WriteTest;

namespace {

// Runs the boot volume write through the operations layer and checks it from three sides: the
// status returned, the commands logged and the 512-byte parameter block left in the machine file.
// The fixture switches offline mode through a separate capability mask write, and a test needs
// both that and a refreshed tree before the operation is offered. Positions recur throughout: a
// flag byte at 125, the primary identifier at 156 to 171 and the secondary at 172 to 187.
const char* const kBoot = "OPERATION_WRITE_SET_BOOT_VOLUME";
const std::string kZeros(32, '0');

std::vector<std::uint8_t> Hex(const std::string& text)
{
    std::vector<std::uint8_t> bytes;
    Emulator::parseHexBytes(text, bytes);
    return bytes;
}

std::string Lower(std::string text)
{
    for (char& c : text) {
        // The cast to unsigned char matters because std::tolower is undefined for negative values,
        // which a plain char may hold.
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return text;
}

class BootVolumeTest : public WriteMachineTest {
protected:
    // Offline mode is set by an operation, not by the machine's description, and it outlasts a
    // change of machine: two tests below set it before BootMachine. It is therefore switched off
    // here, while the base fixture is still up.
    void TearDown() override
    {
        Offline(false);
        WriteMachineTest::TearDown();
    }

    void Offline(bool on)
    {
        OperationsTest::Perform<Operations::WriteSetCapabilityMask>(
            OperationsTest::NewRoot(),
            {{"ATTR_NAME_CAPABILITY_MASK_OFFLINE",
              on ? "ATTR_VALUE_CAPABILITY_MASK_OFFLINE_ENABLE" : "ATTR_VALUE_CAPABILITY_MASK_OFFLINE_DISABLE"}});
    }

    // A controller that keeps boot volumes, with a secondary one set and a
    // flag byte beside them.
    void BootMachine()
    {
        Machine([](json& c) {
            c["sas"] = true;
            // The two patches fill byte 125 and bytes 172 to 187 of the 0x64 answer, so a write
            // that starts from that answer has something to preserve and something to clear.
            c["answers"]["0x64"] = json::array({json{{"offset", 125}, {"hex", "80"}},
                                                json{{"offset", 172}, {"hex", "00112233445566778899AABBCCDDEEFF"}}});
        });
        Refresh();
    }

    // Reads the block from the machine file, not through command 0x64, whose answer BootMachine
    // patches. A machine without stored parameters gives an empty vector.
    std::vector<std::uint8_t> Kept() const { return Hex(ReadMachine()["controllers"][0].value("parameters", "")); }
};

TEST_F(BootVolumeTest, OfferedOnlyOffline)
{
    BootMachine();
    EXPECT_EQ(Refusal(Controller(), kBoot), "ATTR_VALUE_UNAVAILABLE_REASON_NOT_OFFLINE");
    Offline(true);
    Refresh();
    EXPECT_EQ(Refusal(Controller(), kBoot), "");
}

TEST_F(BootVolumeTest, ZerosClearTheSecondaryAndNothingElse)
{
    Offline(true);
    BootMachine();
    // Marked after BootMachine so that the commands of its discovery are not counted among those
    // of the write.
    const std::size_t before = LogSize();
    ASSERT_EQ(Status(PerformOffered(Controller(), kBoot,
                                    {{"ATTR_NAME_BOOT_VOLUME_PRECEDENCE", "ATTR_VALUE_BOOT_VOLUME_PRECEDENCE_SECONDARY"},
                                     {"ATTR_NAME_UNIQUE_ID", kZeros}})),
              "ATTR_VALUE_STATUS_SUCCESS");
    const std::vector<Bmic> sent = BmicSince(before);
    // The write is a read followed by a change: 0x64 fetches the current block, then 0x63 sends it
    // back whole.
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].command, 0x64);
    EXPECT_TRUE(sent[1].write);
    EXPECT_EQ(sent[1].command, 0x63);
    // The flag at 125 survives from the block that was read, while the secondary at 172 to 187 is
    // now zero. The length 512 is 0x0200, stored low byte first, so byte 188 stays 0 and byte 189
    // holds 2.
    std::vector<std::uint8_t> expected(512, 0);
    expected[125] = 0x80;
    expected[189] = 0x02;  // the structure length, 512
    EXPECT_EQ(Kept(), expected);
}

TEST_F(BootVolumeTest, ALogicalDrivesIdentifierInEitherCaseBecomesThePrimary)
{
    Offline(true);
    BootMachine();
    const std::string id = Attr(First("ATTR_VALUE_TYPE_LOGICAL_DRIVE"), "ATTR_NAME_VOLUME_UNIQUE_IDENTIFIER");
    ASSERT_EQ(id.size(), 32u);
    // No precedence is given here, and the identifier lands in the primary field. The second write
    // names the primary attribute directly and uses the original case, yet must leave an identical
    // block.
    ASSERT_EQ(Status(PerformOffered(Controller(), kBoot, {{"ATTR_NAME_UNIQUE_ID", Lower(id)}})),
              "ATTR_VALUE_STATUS_SUCCESS");
    const std::vector<std::uint8_t> lower = Kept();
    ASSERT_EQ(Status(PerformOffered(Controller(), kBoot, {{"ATTR_NAME_BOOT_VOLUME_PRIMARY", id}})),
              "ATTR_VALUE_STATUS_SUCCESS");
    EXPECT_EQ(Kept(), lower);
    EXPECT_EQ(std::vector<std::uint8_t>(lower.begin() + 156, lower.begin() + 172), Hex(id));
    Refresh();
    EXPECT_EQ(Attr(Controller(), "ATTR_NAME_BOOT_VOLUME_PRIMARY"), id);

    // The capability offers the drive, marked current under the primary only.
    Common::shared_ptr<Core::Capability> root = Operations::WriteSetBootVolume().GetCapability(Controller());
    std::vector<std::string> marks;
    Common::shared_ptr<Core::Capability> precedence = *root->ChildrenBegin();
    // Below each precedence value the walk takes the first child three times, through location and
    // local to the list of identifiers. One drive under two precedences gives two marks, the
    // primary's first.
    for (Core::CapabilityList::iterator p = precedence->ChildrenBegin(); p != precedence->ChildrenEnd(); ++p) {
        Common::shared_ptr<Core::Capability> location = *(*p)->ChildrenBegin();
        Common::shared_ptr<Core::Capability> local = *location->ChildrenBegin();
        Common::shared_ptr<Core::Capability> ids = *local->ChildrenBegin();
        for (Core::CapabilityList::iterator v = ids->ChildrenBegin(); v != ids->ChildrenEnd(); ++v) {
            marks.push_back(text((*v)->GetAttributeString("ATTR_NAME_UNIQUE_ID")) +
                            ((*v)->HasAttribute("ATTR_NAME_CURRENT_VALUE") ? "*" : ""));
        }
    }
    EXPECT_EQ(marks, (std::vector<std::string>{id + "*", id}));
}

TEST_F(BootVolumeTest, AShortIdentifierFillsWithZerosAndAStrangerIsRefusedByTheController)
{
    Offline(true);
    BootMachine();
    const json machine = ReadMachine();
    const std::size_t from = machine["commandLog"].size();
    const std::string before = machine["controllers"][0].dump();
    const Core::OperationReturn refused = PerformOffered(Controller(), kBoot, {{"ATTR_NAME_UNIQUE_ID", "ABCD"}});
    EXPECT_NE(Status(refused), "ATTR_VALUE_STATUS_SUCCESS");
    EXPECT_EQ(text(refused.GetAttributeString("ATTR_NAME_SCSI_STATUS")), "2");
    EXPECT_EQ(ReadMachine()["controllers"][0].dump(), before);
    // What was sent: the two decoded bytes, then zeros.
    const json log = ReadMachine()["commandLog"];
    std::string primary;
    for (std::size_t i = from; i < log.size(); ++i) {
        // Input is logged as hexadecimal text, so byte offsets are doubled. The block starts at
        // byte 148, which puts the primary at character 2 * (148 + 156) = 608, and its 32
        // characters end at 640, the minimum length tested first. That test also keeps the substr
        // and stoi calls within the text.
        const std::string input = log[i].value("input", "");
        if (input.size() >= 2 * (148 + 172) && input.substr(2 * 40, 2) == "27" &&
            std::stoi(input.substr(2 * 46, 2), nullptr, 16) == 0x63) {
            primary = input.substr(2 * (148 + 156), 32);
        }
    }
    EXPECT_EQ(primary, "abcd" + std::string(28, '0'));  // the log writes lower case
}

} // namespace

}  // namespace BootVolumeMachineTestFile
