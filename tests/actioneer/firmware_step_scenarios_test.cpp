// The script's FIRMWARE= step in input runs of the built program: the image
// file reaches the emulated controller in chunks, runs after a restart, and
// every refusal is reported without stopping the script.

#include "input_run_fixture.h"

#include <cstdio>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "emulation/machine/firmware_image.h"
#include "emulation/machine/kestrel/controller_firmware.h"
#include "emulation/machine/machine.h"
#include "tests/support/controller_requests.h"

namespace FirmwareStepScenariosTestFile {

using namespace ActioneerTest;

namespace {

const char* const kBlock = "Controller= SLOT 1\n";
// The image the controller refused, and the chunk it refused: what it answered.
const char* const kNotTaken =
    ". The controller did not take the image (controller status: DEVICE FLASH ERROR, command status 1, SCSI status 2, "
    "sense key 5, ASC 44, ASCQ 0): it may be made for another controller model, damaged or incomplete.";
// A refused chunk is expected to read exactly like a refused whole image, so both names share one
// string.
const char* const kChunkRefused = kNotTaken;

// The length is that of the whole image, so 16385 reaches the controller as chunks of 16384 and 1
// bytes. The board and the checksum flag are the two ways the tests spoil an image that is
// otherwise accepted.
std::string ImageText(std::size_t length, std::uint32_t board = 0x53037A31, bool goodChecksum = true)
{
    const std::vector<std::uint8_t> image = Emulator::buildFirmwareImage(
        Emulator::FirmwareKind::Controller, Emulator::controllerFirmwareTarget(board), "2.00", length, goodChecksum);
    return std::string(image.begin(), image.end());
}

// Runs one script against a freshly written machine, then judges it twice: by the text of
// error.ini and by the controller writes in the machine's command log. UseMachine must come before
// Error or Context, because it fills in the model name they print.
class FirmwareStepTest : public InputRunTest {
protected:
    // The default machine on virtual time, with its drives free for an array.
    void UseMachine(const std::function<void(json& controller)>& change = nullptr)
    {
        // The change runs last, so a test can override what is set here. It sees the first
        // controller, not the whole machine.
        Use([&](json& machine) {
            machine["facts"]["virtualTime"] = true;
            json& controller = machine["controllers"][0];
            controller["arrays"] = json::array();
            if (change) {
                change(controller);
            }
        });
        std::string uniqueId;
        FirstController(uniqueId, model);
        Release();
    }

    // Takes the wording from the program's own message table, so the expectations fix the code and
    // the detail but do not repeat the text.
    std::string Message(int code)
    {
        ErrorReporter table(Common::string((machine_.folder() + "/unused.ini").c_str()));
        return table.messageFor(code).c_str();
    }
    // The detail must bring its own leading separator, since nothing is put between it and the
    // message. Context ends the line, so two expected errors can simply be joined, as the test of
    // unusable files does.
    std::string Error(int code, const std::string& detail)
    {
        return "ERROR: (" + std::to_string(code) + ") " + Message(code) + detail + Context();
    }
    std::string Context() const { return "\tController ZX " + model + ", SLOT 1\n"; }

    // The controller writes of the scenario's machine.
    std::vector<TestSupport::ControllerWrite> Sent()
    {
        // Starting at entry 0 takes the whole log, so exact counts hold only if the machine was
        // set up anew before the run, as the looping tests do on each pass.
        return TestSupport::ControllerWritesSince(Emulator::loadMachine(scenario.machineFile())["commandLog"], 0);
    }

    static std::size_t Count(const std::vector<TestSupport::ControllerWrite>& sent, int command)
    {
        std::size_t count = 0;
        for (const TestSupport::ControllerWrite& write : sent) {
            count += write.command == command ? 1 : 0;
        }
        return count;
    }

    std::string Capture()
    {
        const ScenarioResult run = scenario.run({"-c"});
        EXPECT_TRUE(run.has("zrnoutput.ini")) << run.standardError;
        return run.file("zrnoutput.ini");
    }

    // Filled by UseMachine and read by Context.
    std::string model;
};

// 16385 bytes is one more than a full chunk, which forces a second chunk of a single byte. The new
// version must show up after the restart and not before it.
TEST_F(FirmwareStepTest, AnImageIsFlashedAndRunsAfterARestart)
{
    UseMachine();
    scenario.writeFile("image.bin", ImageText(16385));
    const ScenarioResult result = Run(std::string(kHead) + kBlock + "Firmware= \"image.bin\"\n");
    EXPECT_EQ(result.exitStatus, 0) << result.standardError;
    EXPECT_EQ(result.file("error.ini"),
              "Warning: (4005) " + Message(4005) + Context());
    const std::vector<TestSupport::ControllerWrite> sent = Sent();
    ASSERT_EQ(sent.size(), 6u);
    // The three arrays are read in parallel, one column per write. The two 0xD2 writes carry the
    // image, and their block value rises by one per chunk, from 0x201 to 0x202.
    const int commands[] = {0x98, 0xD3, 0xD2, 0xD2, 0xF7, 0x99};
    const std::uint32_t blocks[] = {0, 0, 0x201, 0x202, 0, 0};
    const std::uint32_t data[] = {0, 0, 16384, 1, 0, 0};
    for (std::size_t i = 0; i < sent.size(); ++i) {
        EXPECT_EQ(sent[i].command, commands[i]) << i;
        EXPECT_EQ(sent[i].block, blocks[i]) << i;
        EXPECT_EQ(sent[i].transfer, data[i]) << i;
    }
    EXPECT_NE(Capture().find("FirmwareVersion 1.00"), std::string::npos) << "the old image runs until a restart";
    Emulator::updateMachine(scenario.machineFile(), [](json& machine) { Emulator::restartMachineControllers(machine); });
    EXPECT_NE(Capture().find("FirmwareVersion 2.00"), std::string::npos);
}

TEST_F(FirmwareStepTest, ARefusedImageIsReportedAndActivityResumes)
{
    // The first image is built for another board, the second has a bad checksum. Both are sent in
    // full before the refusal is reported.
    for (const std::string& image : {ImageText(40000, 0x40807A31), ImageText(40000, 0x53037A31, false)}) {
        UseMachine();
        scenario.writeFile("image.bin", image);
        const ScenarioResult result = Run(std::string(kHead) + kBlock + "Firmware= image.bin\n");
        EXPECT_EQ(result.file("error.ini"), Error(3032, kNotTaken));
        const std::vector<TestSupport::ControllerWrite> sent = Sent();
        // 40000 bytes make three chunks (16384, 16384 and 7232), so the writes are 0x98, 0xD3,
        // three times 0xD2, 0xF7 and 0x99. That puts 0xF7 at index 5, and 0x99 still follows the
        // refusal.
        ASSERT_EQ(sent.size(), 7u);
        EXPECT_EQ(sent[5].command, 0xF7);
        EXPECT_EQ(sent[6].command, 0x99);
        Emulator::updateMachine(scenario.machineFile(),
                                [](json& machine) { Emulator::restartMachineControllers(machine); });
        const json controller = Emulator::loadMachine(scenario.machineFile())["controllers"][0];
        // A machine file without a firmwareVersion counts as still being on 1.00.
        EXPECT_EQ(controller.value("firmwareVersion", "1.00"), "1.00");
        EXPECT_EQ(controller["firmware"].value("backgroundActivity", ""), "running");
    }
}

TEST_F(FirmwareStepTest, ARefusedChunkEndsTheDownload)
{
    // The rule lets two 0xD2 writes pass and refuses the third, so three of the ten chunks are
    // logged. The sense bytes 05, 2C and 00 are the key 5, ASC 44 (hex 2C) and ASCQ 0 of the
    // expected text.
    UseMachine([](json& c) { c["refusedCommands"]["0xD2"] = json{{"sense", "052C00"}, {"after", 2}, {"times", 1}}; });
    scenario.writeFile("image.bin", ImageText(10 * 16384));
    const ScenarioResult result = Run(std::string(kHead) + kBlock + "Firmware= image.bin\n");
    EXPECT_EQ(result.file("error.ini"), Error(3032, kChunkRefused));
    const std::vector<TestSupport::ControllerWrite> sent = Sent();
    EXPECT_EQ(Count(sent, 0xD2), 3u);
    // After a refused chunk 0xF7 must not be sent, while the closing 0x99 still must be.
    EXPECT_EQ(Count(sent, 0xF7), 0u);
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.back().command, 0x99);
}

TEST_F(FirmwareStepTest, AFileThatCannotBeAnImageSendsNothingAndTheScriptGoesOn)
{
    UseMachine();
    scenario.writeFile("empty.bin", "");
    scenario.writeFile("huge.bin", "");
    // A sparse file one byte beyond what 65,535 chunks of 16 KB hold.
    const std::string huge = scenario.machineFile() + ".huge";
    {
        std::FILE* file = std::fopen(huge.c_str(), "wb");
        ASSERT_NE(file, nullptr);
        std::fclose(file);
        // 65,535 times 16,384 is 1,073,725,440, the limit quoted in the expected message, so this
        // is the smallest size that is too large. Setting the length avoids writing a gigabyte of
        // data.
        ASSERT_EQ(truncate(huge.c_str(), 1073725441), 0);
    }
    // A folder, and a pipe no one writes to (outside the working folder, which
    // the scenario reads back): no image, as a file that does not open.
    scenario.makeFolder("images");
    const std::string pipe = scenario.machineFile() + ".pipe";
    // An ordinary open for reading waits until a pipe has a writer, so a program that opened this
    // one before checking its type would hang here.
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    struct Case {
        std::string name;
        std::string reason;
    };
    const std::string notAFile = "It is not a file but a folder, a pipe or a device.";
    const Case cases[] = {{"missing.bin", "The file was not found: it was looked for as " + scenario.workFolder() +
                                              "/missing.bin."},
                          {"images", notAFile},
                          {pipe, notAFile},
                          {"empty.bin", "The file is empty."},
                          {huge, "The file is larger than the 1073725440 bytes a controller image may hold."}};
    for (const Case& c : cases) {
        // A new machine per case frees the drives again and restarts the log, so the counts below
        // belong to this case alone.
        UseMachine();
        const ScenarioResult result =
            Run(std::string(kHead) + kBlock + "Firmware= " + c.name + "\nArray= A\nDrive= 1\nLogicalDrive= 1\nRAID= 0\nSize= MAX\n");
        // Two errors are expected in this order: 3031 with the file and the reason, then 3032 with
        // no detail.
        EXPECT_EQ(result.file("error.ini"),
                  Error(3031, " Filename = \"" + c.name + "\" " + c.reason) + Error(3032, ""))
            << c.name;
        const std::vector<TestSupport::ControllerWrite> sent = Sent();
        EXPECT_EQ(Count(sent, 0x98), 0u) << c.name;
        EXPECT_EQ(Count(sent, 0x51), 1u) << c.name << ": the logical drive is still made";
    }
    std::remove(huge.c_str());
    std::remove(pipe.c_str());
}

TEST_F(FirmwareStepTest, AFirmwareLockRefusesTheFlash)
{
    UseMachine([](json& c) { c["encryption"] = json{{"firmwareLocked", true}}; });
    scenario.writeFile("image.bin", ImageText(100));
    const ScenarioResult result = Run(std::string(kHead) + kBlock + "Firmware= image.bin\n");
    EXPECT_EQ(result.file("error.ini"),
              Error(3032, " Firmware Flash not available because: ATTR_VALUE_UNAVAILABLE_REASON_ENCRYPTION_FW_LOCKED"));
    // The lock is reported before anything is written, so not even the opening 0x98 appears in the
    // log.
    EXPECT_TRUE(Sent().empty());
}

} // namespace

}  // namespace FirmwareStepScenariosTestFile
