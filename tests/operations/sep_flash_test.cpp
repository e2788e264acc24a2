// The enclosure-processor firmware flash on emulated processors behind a
// Kestrel controller, through the real back ends, driver interface, command
// layer and operations, in virtual time: availability, the argument tree,
// the runs and the single flash, read back from the machine. Each test runs
// in its own process, so the pairs enabled here stay out of every other test.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "operations/write/firmware/sep_flash.h"
#include "operations/write/firmware/sep_flash_threads.h"
#include "emulation/machine/firmware_image.h"
#include "emulation/win32/clock.h"
#include "schema/catalogue/hardware_ids.h"
#include "tests/support/controller_requests.h"
#include "tests/support/periphery_fixture.h"
#include "tests/support/sep_flash_support.h"

namespace SepFlashTestFile {

using namespace OperationsTest;
using nlohmann::json;
using TestSupport::Flash;

namespace {

// Serves twice: as the device type SetUp enables operations for, and as the ATTR_NAME_TYPE value
// that Find looks for in the tree.
const char* const kController = "ATTR_VALUE_TYPE_ARRAY_CONTROLLER";
const char* const kDense = Schema::HardwareIds::FlashDenseD1;   // 0xEF, binary chunks, resets in batches of 8
// Product names are padded with blanks to 16 characters, the width of the SCSI INQUIRY product
// field. The padding is part of the name, so keep it when adding a product.
const char* const kCard = "ZX SAS EXP CARD ";                   // 0x0E, 256-byte chunks
const char* const kModular = "ZX MODSTOR E1   ";                // 0xEF, minimum 1.2

// A test describes its processors with Processor(), has Machine() write them and rebuild the
// device tree, runs an operation on Controller() or Sep(), and then checks two things: the
// returned attributes and the machine's JSON, which holds both the processors' state and the
// command log. The tree is a snapshot, so a change in the machine shows in it only after
// Refresh().
class SepFlashTest : public TestSupport::PeripheryFixture {
protected:
    void SetUp() override
    {
        PeripheryFixture::SetUp();
        TestSupport::RegisterSepFlashOperations();
        // Controller() and Sep() search the tree these discoveries fill, from the root to the
        // controllers and from a controller to its processors.
        Enable({{"ATTR_VALUE_TYPE_MOD_ROOT", "OPERATION_DISCOVER_ARRAY_CONTROLLERS"},
                {kController, "OPERATION_READ_ARRAY_CONTROLLER_INFO"},
                {kController, "OPERATION_DISCOVER_SEPS"}});
    }

    // A SAS controller in virtual time with these processors.
    void Machine(const json& processors, const char* firmware = nullptr, std::uint32_t board = 0)
    {
        // A test may call Machine several times. An existing tree is reset before the machine
        // beneath it is replaced, and a null root is skipped.
        if (root) {
            root->Reset();
        }
        WriteMachine([&](json& m) {
            // Lets the long waits of a flash, a minute and more in some tests, pass on the
            // emulated clock instead of holding up the run.
            m["facts"]["virtualTime"] = true;
            // The log readers below count from entry 0, so an empty log keeps out commands from
            // before this call. The Refresh at the end still adds its own, which is why tests that
            // expect no commands at all empty the log again.
            m["commandLog"] = json::array();
            json& c = m["controllers"][0];
            c["sas"] = true;
            // Processor() places its processors on the external port 1E, so that port has to exist
            // here.
            c["ports"] = json::array({{{"name", "1I"}}, {{"name", "1E"}, {"external", true}}});
            c["enclosureProcessors"] = processors;
            // A null firmware, like a board of 0 below, leaves what the fixture's machine already
            // has.
            if (firmware != nullptr) {
                c["firmwareVersion"] = firmware;
            }
            if (board != 0) {
                c["pci"]["subsystemId"] = board;
            }
        });
        // Must follow the write, since it is what brings the new processors into the tree.
        Refresh();
    }

    Common::shared_ptr<Core::Device> Controller() { return Find(root, kController); }

    // Looks only at the controller's direct children and compares the device number as text. The
    // result is an empty pointer when the processor is not in the tree, which tests use to show
    // that it is away. Call it again after each Refresh instead of keeping the pointer.
    Common::shared_ptr<Core::Device> Sep(const std::string& number)
    {
        const Common::shared_ptr<Core::Device> controller = Controller();
        for (const auto& child : Children(controller)) {
            if (Attr(child, "ATTR_NAME_DEVICE_NUMBER") == number) {
                return child;
            }
        }
        return Common::shared_ptr<Core::Device>();
    }

    // Depth first, testing the device itself before its children, so the first match in tree order
    // wins. An empty pointer means that no device of the type lies at or below the start.
    static Common::shared_ptr<Core::Device> Find(const Common::shared_ptr<Core::Device>& device, const char* type)
    {
        if (Attr(device, "ATTR_NAME_TYPE") == type) {
            return device;
        }
        for (const auto& child : Children(device)) {
            if (Common::shared_ptr<Core::Device> found = Find(child, type)) {
                return found;
            }
        }
        return Common::shared_ptr<Core::Device>();
    }

    // The BMIC commands sent to the controller itself (pause 0x98, resume 0x99, ...).
    std::vector<int> ControllerCommands(const char* operation = "27") const
    {
        // Keeps only the command codes, in log order. Pass another operation to select a different
        // group of controller writes from the same log.
        std::vector<int> commands;
        for (const auto& sent : TestSupport::ControllerWritesSince(ReadMachine()["commandLog"], 0, operation)) {
            commands.push_back(sent.command);
        }
        return commands;
    }

    // Reads the whole log since the last time it was emptied. Callers pick out the commands they
    // need by the first CDB byte.
    std::vector<TestSupport::DeviceCommand> DeviceCommands() const
    {
        return TestSupport::DeviceCommandsSince(ReadMachine()["commandLog"], 0);
    }

    // Folds the answer into one string, so a single comparison covers both outcomes: "available",
    // or the reason the filter gives. Taking an rvalue lets a test pass a freshly built filter.
    std::string Reason(Core::Filter&& filter, const Common::shared_ptr<Core::Device>& device)
    {
        const Core::FilterReturn answer = filter.Apply(device);
        return answer.IsAvailable() ? std::string("available") : text(answer.GetAttributeString("ATTR_NAME_UNAVAILABLE_REASON"));
    }

    // The number is what Sep() finds the processor by, and the box decides its place in a serial
    // run. After an activation the processor stays away for 5000 ms of virtual time unless a test
    // overrides resetMilliseconds.
    static json Processor(int number, const char* product, const char* revision, int box = 1)
    {
        return {{"number", number}, {"product", product}, {"revision", revision}, {"port", "1E"}, {"box", box},
                {"resetMilliseconds", 5000}};
    }

    // The length decides how many chunks a download takes: 9000 bytes go out as 4096 + 4096 + 808
    // to the dense product, and 1000 bytes as 3 x 256 + 232 to the card.
    static std::vector<std::uint8_t> Image(const char* product, const char* version, std::size_t length = 10000,
                                           bool goodChecksum = true)
    {
        return Emulator::buildFirmwareImage(Emulator::FirmwareKind::EnclosureProcessor, product, version, length,
                                            goodChecksum);
    }
};

// Tells only whether the command was sent at all, not how often or in which order.
bool Contains(const std::vector<int>& list, int value)
{
    for (const int v : list) {
        if (v == value) {
            return true;
        }
    }
    return false;
}

// Names come in tree order, so comparing the whole vector also fixes the order in which the
// arguments are offered.
std::vector<std::string> ClassNames(const Common::shared_ptr<Core::Capability>& node)
{
    std::vector<std::string> names;
    for (auto it = node->ChildrenBegin(); it != node->ChildrenEnd(); ++it) {
        names.push_back(text((*it)->GetAttributeString("ATTR_NAME_ATTRIBUTE_NAME")));
    }
    return names;
}

// Searches direct children only. Callers dereference the result at once, so ask only for a class
// the tree is known to have.
Common::shared_ptr<Core::Capability> ClassOf(const Common::shared_ptr<Core::Capability>& root, const char* name)
{
    for (auto it = root->ChildrenBegin(); it != root->ChildrenEnd(); ++it) {
        if (text((*it)->GetAttributeString("ATTR_NAME_ATTRIBUTE_NAME")) == name) {
            return *it;
        }
    }
    return Common::shared_ptr<Core::Capability>();
}

// Works in two steps: the class node names its attribute, and each child holds its value under
// that same name. For the ATTR_NAME_PRODUCT_ID class, each child is therefore read through
// ATTR_NAME_PRODUCT_ID.
std::vector<std::string> Values(const Common::shared_ptr<Core::Capability>& node)
{
    std::vector<std::string> values;
    for (auto it = node->ChildrenBegin(); it != node->ChildrenEnd(); ++it) {
        values.push_back(text((*it)->GetAttributeString(node->GetAttributeString("ATTR_NAME_ATTRIBUTE_NAME"))));
    }
    return values;
}

// ---- Availability and arguments ------------------------------------------------------------------

TEST_F(SepFlashTest, RevisionsAndTheControllerFirmwareGate)
{
    // One processor for each outcome: 60 is just below the dense product's minimum, 61 exactly at
    // it, 62 is of a product that cannot be reset, and 63 sits at its own minimum of 1.2.
    Machine(json::array({Processor(60, kDense, "0.01"), Processor(61, kDense, "0.02"), Processor(62, kCard, "0.05"),
                         Processor(63, kModular, "1.2")}));
    EXPECT_EQ(Reason(WriteFlashSEPFirmwareFilter(), Sep("60")),
              "ATTR_VALUE_UNAVAILABLE_REASON_SEP_FIRMWARE_BELOW_MINIMUM_REVISION");
    EXPECT_EQ(Reason(WriteFlashSEPFirmwareFilter(), Sep("61")), "available");
    // One qualifying processor is enough for the controller: 60 is too old, yet the operation is
    // offered.
    EXPECT_EQ(Reason(WriteFlashSEPFirmwareFilter(), Controller()), "available");
    EXPECT_EQ(Reason(WriteResetSEPFilter(), Sep("60")),
              "ATTR_VALUE_UNAVAILABLE_REASON_SEP_FIRMWARE_BELOW_MINIMUM_REVISION");
    EXPECT_EQ(Reason(WriteResetSEPFilter(), Sep("61")), "available");
    // The refusal comes from the product, not the revision, so its reason differs from the one for
    // 60.
    EXPECT_EQ(Reason(WriteResetSEPFilter(), Sep("62")), "ATTR_VALUE_UNAVAILABLE_REASON_SEP_CANNOT_BE_RESET");

    // On this board the controller's own firmware is checked too: 1.70 is refused and 1.72
    // accepted.
    const std::uint32_t govrant = 0x5602;
    // Processor 61 qualified above, so the refusals that follow can come only from the
    // controller's firmware.
    Machine(json::array({Processor(61, kDense, "0.02")}), "1.70", govrant);
    EXPECT_EQ(Reason(WriteFlashSEPFirmwareFilter(), Controller()),
              "ATTR_VALUE_UNAVAILABLE_REASON_REQUIRE_CONTROLLER_FIRMWARE_UPGRADE");
    EXPECT_EQ(Reason(WriteResetSEPFilter(), Sep("61")),
              "ATTR_VALUE_UNAVAILABLE_REASON_REQUIRE_CONTROLLER_FIRMWARE_UPGRADE");
    Machine(json::array({Processor(61, kDense, "0.02")}), "1.72", govrant);
    EXPECT_EQ(Reason(WriteFlashSEPFirmwareFilter(), Controller()), "available");
    // No processor at all below a controller: none qualifies.
    Machine(json::array(), "1.72", govrant);
    EXPECT_EQ(Reason(WriteFlashSEPFirmwareFilter(), Controller()),
              "ATTR_VALUE_UNAVAILABLE_REASON_SEP_FIRMWARE_BELOW_MINIMUM_REVISION");
}

TEST_F(SepFlashTest, ArgumentTreeOffersFullyQualifyingProductsOnly)
{
    // All three dense processors meet their minimum of 0.02. Of the two modular ones, 64 at 1.1 is
    // below 1.2, which is enough to withhold the whole product although 63 qualifies.
    Machine(json::array({Processor(60, kDense, "0.02"), Processor(61, kDense, "0.05"), Processor(62, kDense, "1.00"),
                         Processor(63, kModular, "1.2"), Processor(64, kModular, "1.1")}));
    Operations::WriteFlashSEPFirmware operation;
    const Common::shared_ptr<Core::Capability> tree = operation.GetCapability(Controller());
    EXPECT_EQ(ClassNames(tree), (std::vector<std::string>{"ATTR_NAME_PRODUCT_ID", "ATTR_NAME_UNIQUE_ID",
                                                          "ATTR_NAME_FIRMWARE_FILE_NAME",
                                                          "ATTR_NAME_MAX_SEPS_PARALLEL_FLASHABLE",
                                                          "ATTR_NAME_FLASH_TYPE"}));
    const auto products = ClassOf(tree, "ATTR_NAME_PRODUCT_ID");
    // The modular product is missing here, while UNKNOWN is offered after the real products.
    EXPECT_EQ(Values(products), (std::vector<std::string>{kDense, "UNKNOWN"}));
    // The dense product carries the reset sub-arguments.
    EXPECT_EQ(ClassNames(*products->ChildrenBegin()),
              (std::vector<std::string>{"ATTR_NAME_RESET_SEP", "ATTR_NAME_DISABLE_HOTPLUG_EVENTS"}));
    // Unique ids are judged one by one, unlike products: 60, 61, 62 and 63 are offered and only 64
    // is left out.
    EXPECT_EQ(Values(ClassOf(tree, "ATTR_NAME_UNIQUE_ID")).size(), 4u);
    EXPECT_EQ(text(ClassOf(tree, "ATTR_NAME_MAX_SEPS_PARALLEL_FLASHABLE")->GetAttributeString("ATTR_NAME_MAXIMUM_VALUE")),
              "4");
    // On a single processor there is nothing to select, so only the file name remains, plus the
    // reset arguments where the product has them. Processor 63 shows the tree without them.
    EXPECT_EQ(ClassNames(operation.GetCapability(Sep("60"))),
              (std::vector<std::string>{"ATTR_NAME_FIRMWARE_FILE_NAME", "ATTR_NAME_RESET_SEP",
                                        "ATTR_NAME_DISABLE_HOTPLUG_EVENTS"}));
    EXPECT_EQ(ClassNames(operation.GetCapability(Sep("63"))),
              (std::vector<std::string>{"ATTR_NAME_FIRMWARE_FILE_NAME"}));
}

TEST_F(SepFlashTest, BadArgumentsSendNothing)
{
    Machine(json::array({Processor(60, kDense, "0.02")}));
    const std::vector<std::uint8_t> image = Image(kDense, "0.05");
    const std::string id = Attr(Sep("60"), "ATTR_NAME_UNIQUE_ID");
    // Rebuilding the tree has already logged commands. Emptying the log here makes the checks at
    // the end of the test speak for the flash attempts alone.
    WriteMachine([](json& m) { m["commandLog"] = json::array(); });
    // The cases are no selection at all, product and id together, a product that is not present,
    // and one good id beside an unknown one. The last shows that a single bad id refuses the whole
    // request, so the good processor is not flashed either. An empty name means that no argument
    // is blamed.
    const struct {
        Arguments arguments;
        const char* status;
        const char* named;
    } cases[] = {
        {{}, "ATTR_VALUE_STATUS_ARGUMENT_MISSING", "ATTR_NAME_UNIQUE_ID"},
        {{{"ATTR_NAME_PRODUCT_ID", kDense}, {"ATTR_NAME_UNIQUE_ID", id}}, "ATTR_VALUE_STATUS_FAILURE", ""},
        {{{"ATTR_NAME_PRODUCT_ID", "ZX NOT THERE    "}}, "ATTR_VALUE_STATUS_ARGUMENT_INVALID", "ATTR_NAME_PRODUCT_ID"},
        {{{"ATTR_NAME_UNIQUE_ID", id}, {"ATTR_NAME_UNIQUE_ID", id + "9"}}, "ATTR_VALUE_STATUS_ARGUMENT_INVALID",
         "ATTR_NAME_UNIQUE_ID"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        const Core::OperationReturn result = Flash<Operations::WriteFlashSEPFirmware>(Controller(), image, c.arguments);
        EXPECT_EQ(Status(result), c.status);
        EXPECT_EQ(text(result.GetAttributeString("ATTR_NAME_ARGUMENT_NAME")), c.named);
    }
    // The combination of product and id names no argument, so its failure reason is what tells it
    // apart from other failures.
    EXPECT_EQ(text(Flash<Operations::WriteFlashSEPFirmware>(
                       Controller(), image, {{"ATTR_NAME_PRODUCT_ID", kDense}, {"ATTR_NAME_UNIQUE_ID", id}})
                       .GetAttributeString("ATTR_NAME_OPERATION_FAILURE_REASON")),
              "ATTR_VALUE_OPERATION_FAILURE_REASON_INVALID_ARGUMENT_COMBINATION");
    // The log was not emptied between the attempts, so these two checks cover every one of them.
    EXPECT_TRUE(ControllerCommands().empty());
    EXPECT_TRUE(DeviceCommands().empty());
}

// ---- Runs ------------------------------------------------------------------------------------------

TEST_F(SepFlashTest, ParallelRunFlashesResetsAndFindsEveryProcessorAgain)
{
    Machine(json::array({Processor(60, kDense, "0.02", 1), Processor(61, kDense, "0.02", 2),
                         Processor(62, kDense, "0.02", 3)}));
    const std::vector<std::uint8_t> image = Image(kDense, "0.05", 9000);
    // Virtual time, so the difference measured below is the waiting the run asked for, not how
    // fast the test executes.
    const std::uint64_t start = Win32Clock::nowMilliseconds();
    const Core::OperationReturn result = Flash<Operations::WriteFlashSEPFirmware>(
        Controller(), image, {{"ATTR_NAME_PRODUCT_ID", kDense}, {"ATTR_NAME_RESCAN_DELAY", "60"}});
    EXPECT_EQ(Status(result), "ATTR_VALUE_STATUS_SUCCESS");
    // The dense pause before the reset and the product's wait, replaced by the rescan delay.
    EXPECT_GE(Win32Clock::nowMilliseconds() - start, 62000u);
    EXPECT_LT(Win32Clock::nowMilliseconds() - start, 135000u);
    const std::vector<int> sent = ControllerCommands();
    EXPECT_TRUE(Contains(sent, 0x98));
    EXPECT_TRUE(Contains(sent, 0x99));
    // Counts WRITE BUFFER commands (opcode 0x3B) by mode, which is in the low five bits of CDB
    // byte 1. Mode 0x0E downloads a chunk and defers its activation; mode 0x0F activates what was
    // deferred. A mode that was never sent reads as 0 and fails the comparison.
    std::map<int, int> modes;
    for (const auto& command : DeviceCommands()) {
        if (command.cdb[0] == 0x3B) {
            ++modes[command.cdb[1] & 0x1F];
        }
    }
    EXPECT_EQ(modes[0x0E], 9);  // three chunks of 4096 bytes or fewer each
    // One activation for each of the three processors, against three chunks for each above.
    EXPECT_EQ(modes[0x0F], 3);
    Refresh();
    for (const char* number : {"60", "61", "62"}) {
        SCOPED_TRACE(number);
        // Stops the test here if the processor did not come back, before its attributes are read
        // through an empty pointer.
        ASSERT_TRUE(Sep(number));
        EXPECT_EQ(Attr(Sep(number), "ATTR_NAME_FIRMWARE_REVISION"), "0.05");
    }
}

TEST_F(SepFlashTest, AnImageForAnotherProductIsRefusedAndTheOldFirmwareStays)
{
    Machine(json::array({Processor(60, kDense, "0.02"), Processor(61, kDense, "0.02")}));
    // The image is well formed but made for the card, while the run selects the dense product.
    const std::vector<std::uint8_t> image = Image(kCard, "0.05", 5000);
    const Core::OperationReturn result =
        Flash<Operations::WriteFlashSEPFirmware>(Controller(), image, {{"ATTR_NAME_PRODUCT_ID", kDense}});
    EXPECT_EQ(Status(result), "ATTR_VALUE_STATUS_OPERATION_RETURN_LIST");
    // Keep this local: failures points into the value it holds, and would dangle if taken from a
    // temporary.
    const Core::AttributeValue held = result.GetAttribute("ATTR_NAME_OPERATION_RETURN_LIST");
    const auto* failures = held.value.get<Common::list<Core::OperationReturn>>();
    ASSERT_NE(failures, nullptr);
    // One entry for each processor, so the first refusal did not keep the second from being tried.
    ASSERT_EQ(failures->size(), 2u);
    for (auto it = failures->begin(); it != failures->end(); ++it) {
        EXPECT_EQ(Status(*it), "ATTR_VALUE_STATUS_DEVICE_FLASH_ERROR");
        EXPECT_EQ(text(it->GetAttributeString("ATTR_NAME_ADDITIONAL_STATUS")), "259");  // another target
        EXPECT_FALSE(it->GetAttributeString("ATTR_NAME_UNIQUE_ID").empty());
    }
    // Background activity resumes after a failed run too.
    EXPECT_TRUE(Contains(ControllerCommands(), 0x99));
    Refresh();
    EXPECT_EQ(Attr(Sep("60"), "ATTR_NAME_FIRMWARE_REVISION"), "0.02");
}

TEST_F(SepFlashTest, ChunksOfTheRowSizeWithOffsetsAndADeferredActivation)
{
    Machine(json::array({Processor(60, kCard, "0.02")}));
    const std::vector<std::uint8_t> image = Image(kCard, "0.07", 1000);
    const Core::OperationReturn result = Flash<Operations::WriteFlashSEPFirmware>(
        Controller(), image, {{"ATTR_NAME_UNIQUE_ID", Attr(Sep("60"), "ATTR_NAME_UNIQUE_ID")}});
    EXPECT_EQ(Status(result), "ATTR_VALUE_STATUS_SUCCESS");
    std::vector<std::pair<std::uint32_t, std::uint32_t>> chunks;  // offset, length
    for (const auto& command : DeviceCommands()) {
        if (command.cdb[0] == 0x3B) {
            // Every WRITE BUFFER must be a download. An activation, mode 0x0F, would fail here.
            EXPECT_EQ(command.cdb[1] & 0x1F, 0x0E);
            // Offset and length are 24-bit big-endian numbers in CDB bytes 3 to 5 and 6 to 8. The
            // last chunk has offset 00 03 00, which is 768, and length 00 00 E8, which is 232.
            chunks.push_back({static_cast<std::uint32_t>(command.cdb[3] << 16 | command.cdb[4] << 8 | command.cdb[5]),
                              static_cast<std::uint32_t>(command.cdb[6] << 16 | command.cdb[7] << 8 | command.cdb[8])});
        }
    }
    EXPECT_EQ(chunks, (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{0, 256}, {256, 256}, {512, 256}, {768, 232}}));
    // The unique-id route pauses nothing.
    EXPECT_FALSE(Contains(ControllerCommands(), 0x98));
    // With no activation sent, the new image waits as deferred and the running revision is still
    // the old one.
    EXPECT_EQ(ReadMachine()["controllers"][0]["enclosureProcessors"][0]["deferred"], "0.07");
    EXPECT_EQ(ReadMachine()["controllers"][0]["enclosureProcessors"][0]["revision"], "0.02");
}

TEST_F(SepFlashTest, AResetWithNothingDeferredIsRefusedWithItsSense)
{
    Machine(json::array({Processor(60, kDense, "0.02")}));
    const Core::OperationReturn refused = Perform<Operations::WriteResetSEP>(Sep("60"));
    EXPECT_EQ(Status(refused), "ATTR_VALUE_STATUS_DEVICE_FLASH_ERROR");
    // Sense key 5 is ILLEGAL REQUEST: the processor itself turned the activation down, and its
    // sense data reaches the caller.
    EXPECT_EQ(text(refused.GetAttributeString("ATTR_NAME_SCSI_SENSE_KEY")), "5");
    EXPECT_EQ(text(refused.GetAttributeString("ATTR_NAME_SCSI_ASC")), "44");
    EXPECT_EQ(ReadMachine()["controllers"][0]["enclosureProcessors"][0]["revision"], "0.02");
}

TEST_F(SepFlashTest, SingleFlashOfAProcessorWithNoRowSendsNothing)
{
    Machine(json::array({Processor(60, "ZX NO ROW       ", "0.02")}));
    // Clears what discovery logged, so the two checks for no commands cover the flash alone.
    WriteMachine([](json& m) { m["commandLog"] = json::array(); });
    const Core::OperationReturn result =
        Flash<Operations::WriteFlashSEPFirmware>(Sep("60"), Image("ZX NO ROW       ", "0.05"), {});
    EXPECT_EQ(Status(result), "ATTR_VALUE_STATUS_FAILURE");
    // Even a flash that stops before its first command says which processor it was meant for.
    EXPECT_EQ(text(result.GetAttributeString("ATTR_NAME_UNIQUE_ID")), Attr(Sep("60"), "ATTR_NAME_UNIQUE_ID"));
    EXPECT_TRUE(ControllerCommands().empty());
    EXPECT_TRUE(DeviceCommands().empty());
}

TEST(SepFlashThreadTest, ShiftedWwidWrapsTheLastByteAlone)
{
    // Both results fit adding 8 to the last byte modulo 256: F8 becomes 00 with no carry into the
    // 12 before it, and 01 becomes 09.
    EXPECT_EQ(text(Operations::ShiftedWwid("50014380000012F8")), "5001438000001200");
    EXPECT_EQ(text(Operations::ShiftedWwid("5001438000001201")), "5001438000001209");
}

} // namespace

namespace {

TEST_F(SepFlashTest, TwoDeferredFlashesEachActivatedByAResetLeaveTheProcessorInTheTree)
{
    Machine(json::array({Processor(60, kDense, "0.02")}));
    // The second pass starts from what the first left behind, so it also shows that a processor
    // can be flashed again after it has been away.
    for (const char* version : {"0.05", "0.07"}) {
        SCOPED_TRACE(version);
        ASSERT_TRUE(Sep("60"));
        // Without the reset the image stays deferred, which leaves the activation to the separate
        // reset operation below.
        const Core::OperationReturn flashed = Flash<Operations::WriteFlashSEPFirmware>(
            Sep("60"), Image(kDense, version), {{"ATTR_NAME_RESET_SEP", "ATTR_VALUE_RESET_SEP_FALSE"}});
        ASSERT_EQ(Status(flashed), "ATTR_VALUE_STATUS_SUCCESS");
        EXPECT_EQ(ReadMachine()["controllers"][0]["enclosureProcessors"][0]["deferred"], version);
        EXPECT_EQ(Status(Perform<Operations::WriteResetSEP>(Sep("60"))), "ATTR_VALUE_STATUS_SUCCESS");
        // Longer than the 5000 ms the processor stays away, so the Refresh finds it again.
        Win32Clock::sleep(10000);
        Refresh();
        ASSERT_TRUE(Sep("60"));
        EXPECT_EQ(Attr(Sep("60"), "ATTR_NAME_FIRMWARE_REVISION"), version);
    }
}

} // namespace

namespace {

TEST_F(SepFlashTest, AnAbsenceAnotherRunStartedIsOverInThisOne)
{
    // Each run's virtual clock starts afresh: a run that flashed twice left
    // an end of absence far past where this run's clock begins.
    json away = Processor(60, kDense, "0.05");
    // The end of absence lies ten minutes ahead on this run's clock. The processor is present all
    // the same, because absentRun names a different run.
    away["absentUntil"] = Win32Clock::nowMilliseconds() + 600000;
    away["absentRun"] = "an earlier run";
    Machine(json::array({away}));
    ASSERT_TRUE(Sep("60"));
    EXPECT_EQ(Attr(Sep("60"), "ATTR_NAME_FIRMWARE_REVISION"), "0.05");
    // Sent away in this run, it is away until its time is up.
    json deferred = Processor(60, kDense, "0.05");
    // A reset with nothing deferred is refused, so an image has to be waiting for the reset below
    // to send the processor away.
    deferred["deferred"] = "0.07";
    Machine(json::array({deferred}));
    EXPECT_EQ(Status(Perform<Operations::WriteResetSEP>(Sep("60"))), "ATTR_VALUE_STATUS_SUCCESS");
    Refresh();
    EXPECT_FALSE(Sep("60"));
    // Matches the processor's resetMilliseconds. The absence began with the reset, so it is over
    // once this sleep ends.
    Win32Clock::sleep(5000);
    Refresh();
    ASSERT_TRUE(Sep("60"));
    EXPECT_EQ(Attr(Sep("60"), "ATTR_NAME_FIRMWARE_REVISION"), "0.07");
}

} // namespace

namespace {

// The WRITE BUFFER commands in log order: the processor's number (byte 6 of
// its address) and the mode.
std::vector<std::pair<int, int>> WriteBuffers(const json& log)
{
    std::vector<std::pair<int, int>> sent;
    for (const json& entry : log) {
        const std::string input = entry.value("input", std::string());
        // The input is hex text, two characters a byte. The length test comes first, so shorter
        // entries, and those with no input, are dropped before any byte is read. Byte 40 is the
        // opcode, 41 the CDB byte with the mode, and 34 the processor's number.
        if (input.size() >= 2 * 148 && TestSupport::LoggedNumber(input, 40, 1, false) == 0x3B) {
            sent.push_back({static_cast<int>(TestSupport::LoggedNumber(input, 34, 1, false)),
                            static_cast<int>(TestSupport::LoggedNumber(input, 41, 1, false) & 0x1F)});
        }
    }
    return sent;
}

// Each processor's first and last WRITE BUFFER of the download (mode 0x0E),
// in the order their downloads started.
std::vector<std::pair<std::size_t, std::size_t>> DownloadSpans(const std::vector<std::pair<int, int>>& sent)
{
    // Maps a processor's number to the indices in sent of its first and last chunk. For (60, 0E),
    // (61, 0E), (60, 0E), (60, 0F), (61, 0E) it ends as 60: {0, 2} and 61: {1, 4}; the activation
    // at index 3 does not count.
    std::map<int, std::pair<std::size_t, std::size_t>> spans;
    for (std::size_t i = 0; i < sent.size(); ++i) {
        if (sent[i].second != 0x0E) {
            continue;
        }
        auto found = spans.find(sent[i].first);
        if (found == spans.end()) {
            // A download of a single chunk keeps the same index as first and last.
            spans[sent[i].first] = {i, i};
        } else {
            found->second.second = i;
        }
    }
    std::vector<std::pair<std::size_t, std::size_t>> ordered;
    for (const auto& span : spans) {
        ordered.push_back(span.second);
    }
    // The map is ordered by processor number, so sorting by first index is what yields the order
    // of starting. Two processors never share a first index, as each log position belongs to one
    // command.
    std::sort(ordered.begin(), ordered.end());
    return ordered;
}

// One string for each entry, the status, a blank and the unique id, so a test can search it for a
// processor. A result without a return list gives an empty vector.
std::vector<std::string> ReturnListStatuses(const Core::OperationReturn& result)
{
    std::vector<std::string> statuses;
    const Core::AttributeValue held = result.GetAttribute("ATTR_NAME_OPERATION_RETURN_LIST");
    if (const auto* list = held.value.get<Common::list<Core::OperationReturn>>()) {
        for (auto it = list->begin(); it != list->end(); ++it) {
            statuses.push_back(Status(*it) + " " + text(it->GetAttributeString("ATTR_NAME_UNIQUE_ID")));
        }
    }
    return statuses;
}

TEST_F(SepFlashTest, SerialRunResetsEachProcessorBeforeTheNextOneStarts)
{
    // The numbers rise with the boxes, 60 in box 1 to 62 in box 3, so the highest box first means
    // 62, 61, 60.
    Machine(json::array({Processor(60, kDense, "0.02", 1), Processor(61, kDense, "0.02", 2),
                         Processor(62, kDense, "0.02", 3)}));
    const Core::OperationReturn result = Flash<Operations::WriteFlashSEPFirmware>(
        Controller(), Image(kDense, "0.05", 9000),
        {{"ATTR_NAME_PRODUCT_ID", kDense}, {"ATTR_NAME_FLASH_TYPE", "ATTR_VALUE_FLASH_TYPE_SERIAL"}});
    EXPECT_EQ(Status(result), "ATTR_VALUE_STATUS_SUCCESS");
    // Three chunks and the activation for one processor, then the next (highest box first).
    std::vector<std::pair<int, int>> expected;
    for (const int number : {62, 61, 60}) {
        expected.insert(expected.end(), {{number, 0x0E}, {number, 0x0E}, {number, 0x0E}, {number, 0x0F}});
    }
    // Comparing all twelve commands in order rules out interleaving: no processor gets its first
    // chunk before the previous one has its activation.
    EXPECT_EQ(WriteBuffers(ReadMachine()["commandLog"]), expected);
    EXPECT_TRUE(Contains(ControllerCommands(), 0x99));
    Refresh();
    for (const char* number : {"60", "61", "62"}) {
        SCOPED_TRACE(number);
        ASSERT_TRUE(Sep(number));
        EXPECT_EQ(Attr(Sep(number), "ATTR_NAME_FIRMWARE_REVISION"), "0.05");
    }
}

TEST_F(SepFlashTest, BatchesOfThreeOverSevenProcessorsRunThreeThreeAndOne)
{
    json processors = json::array();
    for (int i = 0; i < 7; ++i) {
        // Numbers 60 to 66 in boxes 1 to 7, all qualifying, so the limit of 3 given below is what
        // divides them.
        processors.push_back(Processor(60 + i, kDense, "0.02", 1 + i));
    }
    Machine(processors);
    const Core::OperationReturn result = Flash<Operations::WriteFlashSEPFirmware>(
        Controller(), Image(kDense, "0.05", 9000),
        {{"ATTR_NAME_PRODUCT_ID", kDense}, {"ATTR_NAME_MAX_SEPS_PARALLEL_FLASHABLE", "3"}});
    EXPECT_EQ(Status(result), "ATTR_VALUE_STATUS_SUCCESS");
    const auto spans = DownloadSpans(WriteBuffers(ReadMachine()["commandLog"]));
    ASSERT_EQ(spans.size(), 7u);
    // Every download of a batch ends before the first of the next batch starts.
    for (const std::size_t boundary : {3u, 6u}) {
        SCOPED_TRACE(boundary);
        // Becomes the latest last chunk of all earlier downloads, which must come before the next
        // batch's first chunk in the log. Nothing is asked about the order within a batch.
        std::size_t lastBefore = 0;
        for (std::size_t i = 0; i < boundary; ++i) {
            lastBefore = std::max(lastBefore, spans[i].second);
        }
        EXPECT_LT(lastBefore, spans[boundary].first);
    }
    Refresh();
    for (int i = 0; i < 7; ++i) {
        EXPECT_EQ(Attr(Sep(std::to_string(60 + i)), "ATTR_NAME_FIRMWARE_REVISION"), "0.05") << 60 + i;
    }
}

TEST_F(SepFlashTest, ParallelRunWithTheSecondOfThreeFailingRunsAllAndResumes)
{
    json refusing = Processor(61, kDense, "0.02", 2);
    // Twenty refusals outlast the retries, so this processor fails, whereas the three used in the
    // retry test below are overcome.
    refusing["inject"] = json::array({{{"answer", "unitAttention"}, {"times", 20}}});
    Machine(json::array({Processor(60, kDense, "0.02", 1), refusing, Processor(62, kDense, "0.02", 3)}));
    // Taken before the flash, to be matched later against the one entry in the return list.
    const std::string failing = Attr(Sep("61"), "ATTR_NAME_UNIQUE_ID");
    const Core::OperationReturn result = Flash<Operations::WriteFlashSEPFirmware>(
        Controller(), Image(kDense, "0.05", 9000), {{"ATTR_NAME_PRODUCT_ID", kDense}});
    EXPECT_EQ(Status(result), "ATTR_VALUE_STATUS_OPERATION_RETURN_LIST");
    const std::vector<std::string> failures = ReturnListStatuses(result);
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_NE(failures[0].find(failing), std::string::npos);
    // The two others took the whole image.
    const auto spans = DownloadSpans(WriteBuffers(ReadMachine()["commandLog"]));
    // Counts 61 as well, since its refused chunks are in the log like the accepted ones.
    EXPECT_EQ(spans.size(), 3u);
    const json machine = ReadMachine();
    // The image is still deferred on both good processors, so they were not activated in this run,
    // where one of the three failed.
    EXPECT_EQ(machine["controllers"][0]["enclosureProcessors"][0]["deferred"], "0.05");
    EXPECT_EQ(machine["controllers"][0]["enclosureProcessors"][2]["deferred"], "0.05");
    EXPECT_FALSE(machine["controllers"][0]["enclosureProcessors"][1].contains("deferred"));
    EXPECT_TRUE(Contains(ControllerCommands(), 0x99));
}

TEST_F(SepFlashTest, UnitAttentionAndTaskSetFullAreRetriedAndTheImageArrives)
{
    for (const char* answer : {"unitAttention", "taskSetFull"}) {
        SCOPED_TRACE(answer);
        json processor = Processor(60, kCard, "0.02");
        // Both answers are temporary conditions in SCSI. The processor gives the chosen one three
        // times and then accepts commands normally.
        processor["inject"] = json::array({{{"answer", answer}, {"times", 3}}});
        Machine(json::array({processor}));
        const Core::OperationReturn result = Flash<Operations::WriteFlashSEPFirmware>(
            Sep("60"), Image(kCard, "0.07", 1000), {});
        EXPECT_EQ(Status(result), "ATTR_VALUE_STATUS_SUCCESS");
        // Four chunks of 256 bytes, the first sent three times more.
        EXPECT_EQ(WriteBuffers(ReadMachine()["commandLog"]).size(), 7u);
        const json machine = ReadMachine();
        EXPECT_EQ(machine["controllers"][0]["enclosureProcessors"][0]["deferred"], "0.07");
        // The machine counts the injected answers down, so 0 proves that all three were given.
        EXPECT_EQ(machine["controllers"][0]["enclosureProcessors"][0]["inject"][0]["times"], 0);
    }
}

TEST_F(SepFlashTest, SingleFlashResultsOfTheDownloadResetAndRediscovery)
{
    // The additional status joins two results. 258 is 0x102, the refused download; 2147483648 is
    // 0x80000000, a processor not found again; 2147483906 is 0x80000102, both at once. The
    // revision shows what the activation made current: the earlier 0.04 when the new image was
    // refused, otherwise 0.05.
    const struct {
        const char* name;
        bool anImage;  // false: the magic is spoilt
        std::uint32_t away;  // how long the processor stays away after its activation
        const char* status;
        const char* additional;
        const char* revision;  // in the machine afterwards
    } cases[] = {
        {"refused download, found again", false, 5000, "ATTR_VALUE_STATUS_DEVICE_FLASH_ERROR", "258", "0.04"},
        {"refused download, not found again", false, 200000, "ATTR_VALUE_STATUS_DEVICE_FLASH_ERROR", "2147483906",
         "0.04"},
        {"good download, not found again", true, 200000, "ATTR_VALUE_STATUS_DEVICE_FLASH_ERROR", "2147483648", "0.05"},
        {"good download, found again", true, 5000, "ATTR_VALUE_STATUS_SUCCESS", "", "0.05"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        json processor = Processor(60, kDense, "0.02");
        // An absence of 200000 ms outlasts the search for the processor, while 5000 ms ends in
        // time for it to be found.
        processor["resetMilliseconds"] = c.away;
        processor["deferred"] = "0.04";  // an earlier download the activation makes current
        Machine(json::array({processor}));
        // Read now, because in the cases that stay away the processor may no longer be in the tree
        // afterwards.
        const std::string id = Attr(Sep("60"), "ATTR_NAME_UNIQUE_ID");
        std::vector<std::uint8_t> image = Image(kDense, "0.05", 9000);
        if (!c.anImage) {
            // Flipping all bits of the first byte guarantees that it changes, whatever it was.
            image[0] ^= 0xFF;
        }
        const Core::OperationReturn result = Flash<Operations::WriteFlashSEPFirmware>(Sep("60"), image, {});
        EXPECT_EQ(Status(result), c.status);
        EXPECT_EQ(text(result.GetAttributeString("ATTR_NAME_ADDITIONAL_STATUS")), c.additional);
        if (!result.Succeeded()) {
            EXPECT_EQ(text(result.GetAttributeString("ATTR_NAME_UNIQUE_ID")), id);
        }
        // The activation is sent whether or not the download was taken.
        const auto sent = WriteBuffers(ReadMachine()["commandLog"]);
        ASSERT_FALSE(sent.empty());
        // The last WRITE BUFFER is the activation, even after a refused download. That is how the
        // earlier 0.04 becomes current.
        EXPECT_EQ(sent.back().second, 0x0F);
        EXPECT_EQ(ReadMachine()["controllers"][0]["enclosureProcessors"][0]["revision"], c.revision);
        // Background activity is resumed in all four cases, failed ones included.
        EXPECT_TRUE(Contains(ControllerCommands(), 0x99));
    }
}

TEST_F(SepFlashTest, ShiftedWwidProductIsFoundAgainUnderItsNewAddress)
{
    // No valid port: only the address can find it again.
    json processor = Processor(60, Schema::HardwareIds::SepShiftedWwidProduct, "1.40");
    processor["port"] = "??";
    // The last byte is F8, so the address found afterwards has to be the wrapped one ending in 00,
    // with the 12 before it unchanged.
    processor["wwid"] = "50014380000012F8";
    Machine(json::array({processor}));
    const Core::OperationReturn result = Flash<Operations::WriteFlashSEPFirmware>(
        Sep("60"), Image(Schema::HardwareIds::SepShiftedWwidProduct, "1.50", 9000), {});
    EXPECT_EQ(Status(result), "ATTR_VALUE_STATUS_SUCCESS");
    // The emulated processor changes its own address on activation, so a search under the old one
    // would miss it.
    EXPECT_EQ(ReadMachine()["controllers"][0]["enclosureProcessors"][0]["wwid"], "5001438000001200");
}

TEST_F(SepFlashTest, LocationTextIsPortAndBox)
{
    Machine(json::array({Processor(60, kDense, "0.02", 3)}));
    // Built only to be asked for its text and never run, so null and 0 are enough here. The
    // expected text joins the default port 1E and box 3 with a colon.
    const Operations::ModeEFSEPFlashThreadable flash(Sep("60"), kDense, nullptr, 0, true);
    EXPECT_EQ(text(flash.LocationText()), "1E:3");
}

} // namespace

namespace {

TEST_F(SepFlashTest, ADownloadIsKeptWithoutACommandLog)
{
    Machine(json::array({Processor(60, kCard, "0.02")}));
    json machine = ReadMachine();
    // Machine() always puts a log in, so the key has to be removed afterwards.
    machine.erase("commandLog");
    // The stream is a temporary that closes at the end of this statement, so the file is complete
    // before the flash starts.
    std::ofstream(machine_.file()) << machine.dump(2);
    const Core::OperationReturn result =
        Flash<Operations::WriteFlashSEPFirmware>(Sep("60"), Image(kCard, "0.07", 1000), {});
    EXPECT_EQ(Status(result), "ATTR_VALUE_STATUS_SUCCESS");
    // The processor's state is stored on its own, so a missing log does not lose the downloaded
    // image.
    EXPECT_EQ(ReadMachine()["controllers"][0]["enclosureProcessors"][0]["deferred"], "0.07");
}

} // namespace

}  // namespace SepFlashTestFile
