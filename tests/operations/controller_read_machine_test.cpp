// The controller information read on controllers that discovery found on an
// emulated machine, through the real array-controller back end, driver
// interface and command layer: the machine file's answer patches describe
// the cache, batteries, parameters and feature bits.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "driver/api/dexmo_api.h"
#include "operations/read/controller/controller_read_passes.h"
#include "operations/read/controller/read_array_controller_info.h"
#include "operations/write/controller/capability_mask.h"
#include "operations_test_support.h"
#include "emulation/machine/machine.h"
#include "tests/support/emulated_machine_fixture.h"

namespace ControllerReadMachineTestFile {

using namespace OperationsTest;
using nlohmann::json;

namespace {

// Each test describes its controller by a change to the machine file, then Read closes the driver,
// writes the file, discovers and reads. What the read published is checked on the returned device,
// and the commands it sent are recovered afterwards from the log in the same file.
class ControllerReadMachineTest : public TestSupport::EmulatedMachineFixture {
protected:
    void TearDown() override
    {
        // The capability mask is the whole process's too: leave it off.
        Perform<Operations::WriteSetCapabilityMask>(
            NewRoot(), {{"ATTR_NAME_CAPABILITY_MASK_GENERIC_CONTROLLER",
                         "ATTR_VALUE_CAPABILITY_MASK_GENERIC_CONTROLLER_DISABLE"}});
        // The base teardown comes last, so the mask is written while the emulated machine is still
        // set up.
        EmulatedMachineFixture::TearDown();
    }

    // The default machine (one controller, one logical drive) with the
    // controller's entry changed, discovered and read.
    Common::shared_ptr<Core::Device> Read(const std::function<void(json&)>& change, bool logCommands = false)
    {
        // A test may call Read several times. The driver is closed before the file is rewritten,
        // so that the discovery below starts on the changed machine and not on a driver opened for
        // the earlier one.
        TestSupport::closeDriver();
        WriteMachine([&](json& machine) {
            change(machine["controllers"][0]);
            if (logCommands) {
                machine["commandLog"] = json::array();
            }
        });
        std::vector<Common::shared_ptr<Core::Device>> found = Discover();
        // The tests index the first controller of the file, so exactly one must be found. On
        // another count the failure is recorded and a null pointer returned, which the ASSERT_TRUE
        // in the caller stops on before the device is used.
        if (found.size() != 1) {
            ADD_FAILURE() << found.size() << " controllers discovered";
            return Common::shared_ptr<Core::Device>();
        }
        // Discovery sends commands of its own, so the log length is taken between discovery and
        // read. If discovery left 12 entries, CommandsOfTheRead starts at index 12. Without
        // logging the mark is 0.
        logBeforeRead = logCommands ? Emulator::loadMachine(machine_.file())["commandLog"].size() : 0;
        result = Perform<Operations::ReadArrayControllerInfo>(found[0]);
        return found[0];
    }

    // The BMIC command bytes the controller itself was sent since discovery.
    std::vector<int> CommandsOfTheRead()
    {
        std::vector<int> commands;
        const json log = Emulator::loadMachine(machine_.file())["commandLog"];
        for (std::size_t i = logBeforeRead; i < log.size(); ++i) {
            // The log holds the request as hex text, two characters to a byte. Input shorter than
            // 94 characters does not reach byte 46, the last one needed here, and is passed over.
            // The LUN is 8 bytes, so 16 digits from character 56, and all zeros address the
            // controller itself.
            const std::string input = log[i].value("input", "");
            // The pass-through request: the LUN at byte 28, the CDB at byte 40.
            if (input.size() < 2 * 47 || input.substr(2 * 28, 16) != "0000000000000000") {
                continue;
            }
            // CDB byte 0 stands at characters 80 and 81. For the BMIC read opcode 0x26 the command
            // is CDB byte 6, which is request byte 46, at characters 92 and 93. Other opcodes are
            // left out of the list.
            const int first = std::stoi(input.substr(2 * 40, 2), nullptr, 16);
            if (first == 0x26) {
                commands.push_back(std::stoi(input.substr(2 * 46, 2), nullptr, 16));
            }
        }
        return commands;
    }

    // Index of the first log entry that belongs to the read. Read sets it anew on each call.
    std::size_t logBeforeRead = 0;
};

// Builds one entry for a command's list under "answers". The hex bytes lie in address order, so a
// two-byte field is written low byte first: "0300" is the number 3.
json Patch(std::size_t offset, const char* hex)
{
    return json{{"offset", offset}, {"hex", hex}};
}

// Gives an empty vector when the value does not hold a list, so that a missing attribute shows as
// a failed comparison and not as a null dereference.
std::vector<std::string> ListTexts(const Core::AttributeValue& value)
{
    std::vector<std::string> texts;
    const Common::list<Core::AttributeValue>* items = value.value.get<Common::list<Core::AttributeValue>>();
    if (items != nullptr) {
        for (Common::list<Core::AttributeValue>::const_iterator it = items->begin(); it != items->end(); ++it) {
            texts.push_back(text(it->value.toString()));
        }
    }
    return texts;
}

// Level -> its stripe sizes, the default marked '*'.
std::vector<std::string> Matrix(Common::shared_ptr<Core::Capability> root)
{
    // Walks the capability tree from the groups under the root down to the stripe sizes and writes
    // one line per RAID level in tree order, such as "ATTR_VALUE_RAID_5: 16 32 64 128 256 512*".
    // Tests pick lines by index, so that order matters. The star depends on whether the default
    // attribute exists, whatever its value.
    std::vector<std::string> lines;
    for (Core::CapabilityList::iterator raid = root->ChildrenBegin(); raid != root->ChildrenEnd(); ++raid) {
        for (Core::CapabilityList::iterator level = (*raid)->ChildrenBegin(); level != (*raid)->ChildrenEnd(); ++level) {
            std::string line = text((*level)->GetAttributeString("ATTR_NAME_RAID")) + ":";
            for (Core::CapabilityList::iterator c = (*level)->ChildrenBegin(); c != (*level)->ChildrenEnd(); ++c) {
                for (Core::CapabilityList::iterator s = (*c)->ChildrenBegin(); s != (*c)->ChildrenEnd(); ++s) {
                    line += " " + text((*s)->GetAttributeString("ATTR_NAME_STRIPE_SIZE"));
                    line += (*s)->HasAttribute("ATTR_NAME_DEFAULT_VALUE") ? "*" : "";
                }
            }
            lines.push_back(line);
        }
    }
    return lines;
}

TEST_F(ControllerReadMachineTest, CacheRatioAndFailedBatteries)
{
    Common::shared_ptr<Core::Device> controller = Read([](json& c) {
        c["cache"] = {{"totalMemoryMiB", 1024}, {"readPercent", 25}};
        // Offset 40 gives three batteries. The word at 208 is 0x0005, with bits 0 and 2 set, so
        // the failed list is "0" and "2" and battery 1 is left out.
        c["answers"]["0xC1"] = json::array({Patch(40, "0300"), Patch(208, "0500")});
    });
    ASSERT_TRUE(controller);
    EXPECT_EQ(Status(result), "ATTR_VALUE_STATUS_SUCCESS");
    EXPECT_EQ(Attr(controller, "ATTR_NAME_STATUS"), "ATTR_VALUE_STATUS_OK");
    EXPECT_EQ(Attr(controller, "ATTR_NAME_LOGICAL_DRIVE_COUNT"), "1");
    EXPECT_EQ(Attr(controller, "ATTR_NAME_CACHE_RATIO"), "ATTR_VALUE_CACHE_RATIO_25_75");
    EXPECT_EQ(Attr(controller, "ATTR_NAME_BATTERY_STATUS"), "ATTR_VALUE_BATTERY_STATUS_FAILED");
    EXPECT_EQ(ListTexts(controller->GetAttribute("ATTR_NAME_BATTERY_FAILED_LIST")), (std::vector<std::string>{"0", "2"}));
}

TEST_F(ControllerReadMachineTest, SsdCachingRaidFlagsFollowTheSsdCachingDebugMask)
{
    const char* const flags[] = {"ATTR_NAME_SSD_CACHING_RAID1_RAID10_ENABLED", "ATTR_NAME_SSD_CACHING_RAID5_RAID50_ENABLED",
                                 "ATTR_NAME_SSD_CACHING_RAID6_RAID60_ENABLED",
                                 "ATTR_NAME_SSD_CACHING_RAID5_WRITEBACK_ENABLED"};
    for (const bool on : {false, true}) {
        SCOPED_TRACE(on ? "mask on" : "mask off");
        // The mask has to be set before Read, because the flags checked below are those the read
        // leaves on the newly discovered device.
        Perform<Operations::WriteSetCapabilityMask>(
            NewRoot(), {{"ATTR_NAME_CAPABILITY_MASK_QUARVEL_DEBUG", on ? "ATTR_VALUE_CAPABILITY_MASK_QUARVEL_DEBUG_ENABLE"
                                                                      : "ATTR_VALUE_CAPABILITY_MASK_QUARVEL_DEBUG_DISABLE"}});
        // SSD caching with all four RAID bits.
        Common::shared_ptr<Core::Device> controller =
            Read([](json& c) { c["answers"]["0x11"] = json::array({Patch(124, "1F")}); });
        ASSERT_TRUE(controller);
        // Support for SSD caching itself is reported with the mask on and off. Only the four RAID
        // flags follow the mask.
        EXPECT_EQ(text(controller->GetPrivateAttribute("ATTR_NAME_SSD_CACHING_SUPPORTED").toString()),
                  "ATTR_VALUE_SSD_CACHING_SUPPORTED_TRUE");
        for (const char* flag : flags) {
            const std::string value = text(controller->GetPrivateAttribute(flag).toString());
            // Each value ends in _TRUE or _FALSE, so the text after the last underscore lets one
            // comparison serve all four attribute names.
            EXPECT_EQ(value.substr(value.rfind('_') + 1), on ? "TRUE" : "FALSE") << flag;
        }
    }
    // TearDown resets only the generic-controller mask, so this test turns off the one it changed.
    Perform<Operations::WriteSetCapabilityMask>(
        NewRoot(), {{"ATTR_NAME_CAPABILITY_MASK_QUARVEL_DEBUG", "ATTR_VALUE_CAPABILITY_MASK_QUARVEL_DEBUG_DISABLE"}});
}

TEST_F(ControllerReadMachineTest, ParametersAndSurfaceDelay)
{
    Common::shared_ptr<Core::Device> controller = Read([](json& c) {
        // With no arrays there are no logical drives, and the expand priority then takes its
        // default, medium.
        c["arrays"] = json::array();
        // "2300" is 0x0023, or 35. The plain delay shows it as 3, in whole tens, and the extended
        // one keeps 35.
        c["answers"]["0x70"] = json::array({Patch(100, "2300")});
    });
    ASSERT_TRUE(controller);
    EXPECT_EQ(Attr(controller, "ATTR_NAME_EXPAND_PRIORITY"), "ATTR_VALUE_EXPAND_PRIORITY_MEDIUM");
    EXPECT_EQ(Attr(controller, "ATTR_NAME_SURFACE_ANALYSIS_DELAY"), "3");
    EXPECT_EQ(Attr(controller, "ATTR_NAME_SURFACE_ANALYSIS_DELAY_EXTENDED"), "35");

    // The texts are hex bytes: 40, 44 and 46 are the priorities 64, 68 and 70.
    const std::pair<const char*, const char*> rebuilds[] = {{"40", "ATTR_VALUE_REBUILD_PRIORITY_RAPID_LOW"},
                                                            {"44", "ATTR_VALUE_REBUILD_PRIORITY_RAPID_MEDIUM"},
                                                            {"46", "ATTR_VALUE_REBUILD_PRIORITY_RAPID_HIGH"}};
    for (const auto& rebuild : rebuilds) {
        SCOPED_TRACE(rebuild.first);
        const char* priority = rebuild.first;
        controller = Read([priority](json& c) {
            // Rapid rebuild (extended flag 29) and the VOD feature; queue depth 64.
            c["answers"]["0x11"] = json::array({Patch(118, "04"), Patch(184, "04000000"), Patch(268, "00000020")});
            // "4000" at offset 6 is 0x0040, or 64, a queue depth for which no attribute is
            // published. Offset 14 takes the rebuild priority under test.
            c["answers"]["0x64"] = json::array({Patch(6, "4000"), Patch(14, priority)});
        });
        ASSERT_TRUE(controller);
        EXPECT_EQ(Attr(controller, "ATTR_NAME_REBUILD_PRIORITY"), rebuild.second);
        EXPECT_FALSE(controller->HasAttribute("ATTR_NAME_QUEUE_DEPTH"));
        EXPECT_EQ(Attr(controller, "ATTR_NAME_ELEVATOR_SORT"), "ATTR_VALUE_ELEVATOR_SORT_ENABLED");
    }
}

TEST_F(ControllerReadMachineTest, NewerConfigurationModuleStopsTheRead)
{
    Common::shared_ptr<Core::Device> controller = Read(
        [](json& c) {
            c["sas"] = true;  // reports ports
            // 0x10 sets the major version of the configuration module to 16, which is enough to
            // stop the read. The operation still reports success, and the reason is left in the
            // controller state.
            c["answers"]["0x50"] = json::array({Patch(82, "10")});
        },
        true);
    ASSERT_TRUE(controller);
    EXPECT_EQ(Status(result), "ATTR_VALUE_STATUS_SUCCESS");
    EXPECT_EQ(Attr(controller, "ATTR_NAME_CONTROLLER_STATE"), "ATTR_VALUE_CONTROLLER_STATE_NEED_UPDATED_STORAGEMOD_VERSION");
    // Nothing of the identity pass or the later sense commands.
    for (const char* name : {"ATTR_NAME_CONTROLLER_MEMORY_SIZE", "ATTR_NAME_PORTS_INTERNAL", "ATTR_NAME_CACHE_BOARD_PRESENT",
                             "ATTR_NAME_POST_PROMPT_TIMEOUT", "ATTR_NAME_SURFACE_ANALYSIS_DELAY"}) {
        EXPECT_FALSE(controller->HasAttribute(name)) << name;
    }
    // Identify must come first and the configuration read last. The loop then rules out any other
    // BMIC command between them, while repeats of these two are allowed.
    const std::vector<int> commands = CommandsOfTheRead();
    ASSERT_FALSE(commands.empty());
    EXPECT_EQ(commands.front(), 0x11);
    EXPECT_EQ(commands.back(), 0x50);
    for (int command : commands) {
        EXPECT_TRUE(command == 0x11 || command == 0x50) << std::hex << command;
    }
}

TEST_F(ControllerReadMachineTest, GenericControllerIsNotRecognized)
{
    // The mask goes on before Read, because discovery runs inside it and has to find a controller
    // with a subsystem id it does not know.
    Perform<Operations::WriteSetCapabilityMask>(
        NewRoot(), {{"ATTR_NAME_CAPABILITY_MASK_GENERIC_CONTROLLER", "ATTR_VALUE_CAPABILITY_MASK_GENERIC_CONTROLLER_ENABLE"}});
    Common::shared_ptr<Core::Device> controller = Read([](json& c) { c["pci"]["subsystemId"] = 0x0F0F; });
    ASSERT_TRUE(controller);
    EXPECT_EQ(Attr(controller, "ATTR_NAME_MARKETING_NAME"), "Unknown Kestrel");
    EXPECT_EQ(Attr(controller, "ATTR_NAME_CONTROLLER_STATE"), "ATTR_VALUE_CONTROLLER_STATE_CONTROLLER_NOT_RECOGNIZED");
}

TEST_F(ControllerReadMachineTest, StripeMatrixFromTheReportedLimitAndNoParityWithoutRaid5)
{
    // The default controller's family sets every group default to "512".
    Common::shared_ptr<Core::Device> controller = Read([](json& c) {
        // The limits are 0x0100, or 256, at offset 228 and 0x0200, or 512, at offset 230. RAID 0
        // follows the first, so its default of 512 is cut off and no size is starred. RAID 5
        // follows the second and keeps 512 as its default.
        c["answers"]["0x11"] = json::array({Patch(228, "0001"), Patch(230, "0002")});
    });
    ASSERT_TRUE(controller);
    std::vector<std::string> matrix = Matrix(Operations::BuildControllerRaidCapabilities(controller));
    ASSERT_GE(matrix.size(), 4u);
    EXPECT_EQ(matrix[0], "ATTR_VALUE_RAID_0: 16 32 64 128 256");
    EXPECT_EQ(matrix[3], "ATTR_VALUE_RAID_5: 16 32 64 128 256 512*");

    // Bit 0 at offset 184 says that RAID 5 is not supported. The parity levels built on it go too,
    // which leaves RAID 0, 1 and 10.
    controller = Read([](json& c) { c["answers"]["0x11"] = json::array({Patch(184, "01000000")}); });
    ASSERT_TRUE(controller);
    matrix = Matrix(Operations::BuildControllerRaidCapabilities(controller));
    ASSERT_EQ(matrix.size(), 3u);
    EXPECT_EQ(matrix[2].substr(0, 19), "ATTR_VALUE_RAID_10:");
}

} // namespace

}  // namespace ControllerReadMachineTestFile
