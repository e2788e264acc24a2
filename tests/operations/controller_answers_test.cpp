// The emulated controller's answer patches, which the controller-read tests
// against emulated machines describe cache, battery, redundancy and
// encryption profiles with.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "emulation/machine/kestrel/kestrel_controller.h"

namespace ControllerAnswersTestFile {

namespace {

using nlohmann::json;

// Keeps the result of one command beside the bytes it filled in, so a test can check the status
// and the payload of the same call.
struct Answer {
    Emulator::ScsiResult result;
    std::vector<std::uint8_t> data;
};

// A BMIC read of the command with the block field, as the library sends it.
Answer Sense(Emulator::KestrelController& controller, std::uint8_t command, std::uint32_t block, std::size_t size)
{
    // Byte 0 is the BMIC read opcode, bytes 2 to 5 carry the block and bytes 7 and 8 the length,
    // both high byte first: a size of 1536 goes out as 0x06, 0x00. The length has 16 bits, so a
    // size above 65535 would be cut.
    std::uint8_t cdb[10] = {0x26, 0, static_cast<std::uint8_t>(block >> 24), static_cast<std::uint8_t>(block >> 16),
                            static_cast<std::uint8_t>(block >> 8), static_cast<std::uint8_t>(block), command,
                            static_cast<std::uint8_t>(size >> 8), static_cast<std::uint8_t>(size), 0};
    Answer answer;
    // The fill is deliberately not zero: a check that expects 0 then proves that the controller
    // wrote the byte, since an untouched one would read 0xEE.
    answer.data.assign(size, 0xEE);
    Emulator::ScsiRequest request;
    request.cdb = cdb;
    request.cdbLength = sizeof cdb;
    request.direction = Emulator::DataDirection::FromDevice;
    request.data = answer.data.data();
    request.dataLength = answer.data.size();
    answer.result = controller.execute(request);
    return answer;
}

TEST(EmulatedControllerAnswers, PatchesLieOverTheirOwnAnswerOnly)
{
    // A key is a command alone or a command and a block after the slash. The hex text gives the
    // bytes in address order.
    json state = json::parse(R"({
        "answers": {
            "0x11": [{"offset": 184, "hex": "01"}],
            "0xC1": [{"offset": 208, "hex": "0500"}],
            "0xC1/1": [{"offset": 210, "hex": "00"}],
            "0x1E/9": [{"offset": 0, "hex": "01000000"}],
            "0x82": [{"offset": 1, "hex": "08"}]
        }})");
    Emulator::KestrelController controller(state);

    EXPECT_EQ(Sense(controller, 0x11, 0, 512).data[184], 0x01);
    const Answer cache = Sense(controller, 0xC1, 0, 512);
    EXPECT_EQ(cache.data[208], 0x05);
    EXPECT_EQ(cache.data[210], 1);  // the board of the default profile
    // Block 1 takes its own patch and not the one listed under plain 0xC1: offset 208 stays 0 here
    // while block 0 shows 0x05 there.
    const Answer partner = Sense(controller, 0xC1, 1, 512);
    EXPECT_EQ(partner.data[208], 0);
    EXPECT_EQ(partner.data[210], 0);
    EXPECT_EQ(Sense(controller, 0x1E, 9, 512).data[0], 1);
    EXPECT_EQ(Sense(controller, 0x1E, 10, 512).data[0], 0);  // answered, unpatched
    EXPECT_EQ(Sense(controller, 0x82, 0, 512).data[1], 0x08);
    for (std::uint8_t command : {0x59, 0x70, 0x72}) {
        const Answer zeros = Sense(controller, command, 0, command == 0x70 ? 1536 : 512);
        EXPECT_EQ(zeros.result.commandStatus, Emulator::CommandStatus::Success) << int(command);
        EXPECT_EQ(zeros.data[4], 0) << int(command);
    }
    // Sub-commands the controller does not answer are refused.
    EXPECT_NE(Sense(controller, 0x1E, 2, 512).result.commandStatus, Emulator::CommandStatus::Success);
}

TEST(EmulatedControllerAnswers, BadPatchesNameTheirField)
{
    // Each pair holds a state and the path the error text has to contain. With a 512-byte answer,
    // two bytes at offset 511 run over the end and the hex is blamed, while offset 512 is itself
    // outside and the offset is blamed.
    const std::pair<const char*, const char*> cases[] = {
        {R"({"answers": []})", "answers"},
        {R"({"answers": {"0x99": []}})", "answers.0x99"},
        {R"({"answers": {"0x1E/2": []}})", "answers.0x1E/2"},
        {R"({"answers": {"0x72": [{"offset": 511, "hex": "0102"}]}})", "answers.0x72[0].hex"},
        {R"({"answers": {"0x72": [{"offset": 512, "hex": "01"}]}})", "answers.0x72[0].offset"},
        {R"({"answers": {"0x72": [{"offset": 0, "hex": "0G"}]}})", "answers.0x72[0].hex"},
        {R"({"answers": {"0x72": [{"offset": 0}]}})", "answers.0x72[0].hex"},
    };
    for (const auto& c : cases) {
        json state = json::parse(c.first);
        try {
            Emulator::KestrelController controller(state);
            // Reached only when the constructor did not throw, so an accepted bad patch fails the
            // test.
            ADD_FAILURE() << c.first << " was accepted";
        } catch (const Emulator::ControllerStateError& error) {
            EXPECT_NE(std::string(error.what()).find(c.second), std::string::npos) << error.what();
        }
    }
}

} // namespace

}  // namespace ControllerAnswersTestFile
