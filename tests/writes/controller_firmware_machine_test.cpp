// The controller firmware flash, the background-activity state, the ROM bank
// toggle and the soft reset on emulated controllers: what each sends, what
// the machine keeps, and what runs after a reset or a machine restart.

#include <string>
#include <vector>

#include "core/operation/operation_registration.h"
#include "core/operation/registration.h"
#include "core/operation/buffer_registry.h"
#include "operations/write/firmware/background_activity.h"
#include "operations/write/firmware/controller_firmware_flash.h"
#include "operations/write/firmware/rom_image.h"
#include "schema/cache/cache_operations.h"
#include "schema/deletion/block_commands.h"
#include "emulation/machine/firmware_image.h"
#include "emulation/machine/kestrel/controller_firmware.h"
#include "tests/support/controller_requests.h"
#include "write_machine_fixture.h"

namespace ControllerFirmwareMachineTestFile {

using namespace WriteTest;

namespace {

// Flashes, pauses, toggles and resets an emulated controller, then compares three views of the
// outcome: the commands logged, the state the machine's JSON keeps, and the attributes the last
// discovery published. A test sets up a machine, refreshes to discover it, marks the log length,
// performs an operation and reads back what was sent after the mark. The JSON changes as soon as a
// command is taken, while published attributes stay as they were until the next Refresh, so the
// order of reset, wait and Refresh decides what a check sees.
const char* const kFlash = "OPERATION_WRITE_FLASH_ARRAY_CONTROLLER_FIRMWARE";
const char* const kBackground = "OPERATION_WRITE_SET_BACKGROUND_ACTIVITY_STATE";
const char* const kToggle = "OPERATION_WRITE_TOGGLE_ACTIVE_ROM_IMAGE";
const char* const kReset = "OPERATION_WRITE_SOFT_RESET_ARRAY_CONTROLLER";

// The default machine's controller model.
const std::uint32_t kBoard = 0x53037A31;

// One logged command as the tests compare it: the command byte, the block field, the transfer
// length and its direction. `data` is compared with the transfer length, so it counts the bytes
// that went along.
typedef TestSupport::ControllerWrite Sent;

// `length` is the size of the whole image, so 16385 bytes go out as 16384 and 1. A false
// `goodChecksum` gives an image that names the right target and is complete, yet fails the check
// with BadChecksum.
std::vector<std::uint8_t> Image(std::size_t length, const std::string& version = "2.00",
                                std::uint32_t board = kBoard, bool goodChecksum = true)
{
    return Emulator::buildFirmwareImage(Emulator::FirmwareKind::Controller, Emulator::controllerFirmwareTarget(board),
                                        version, length, goodChecksum);
}

class ControllerFirmwareTest : public WriteMachineTest {
protected:
    // The three the utility never enables; a test process runs one test, so
    // enabling them here leaves the other tests as the utility sets up.
    void EnableTheOthers()
    {
        // Each test that needs these calls this before Machine and Refresh, so they are enabled by
        // the time the controller is discovered.
        for (const char* name : {kBackground, kToggle, kReset}) {
            EnableOperation("ATTR_VALUE_TYPE_ARRAY_CONTROLLER", name);
        }
    }

    // The machine restarted: every controller boots, its RAM dropped.
    void Restart()
    {
        // The restart works on a copy of the machine's JSON. Without the save the file, and with
        // it the emulated controller, would keep its state from before the restart.
        json machine = ReadMachine();
        Emulator::restartMachineControllers(machine);
        Emulator::saveMachine(machine, machine_.file());
    }

    // `from` is a LogSize() taken just before the action. The log is read again on each call, so a
    // later call with the same mark also returns what was sent in between.
    std::vector<Sent> SentSince(std::size_t from) const
    {
        return TestSupport::ControllerWritesSince(ReadMachine()["commandLog"], from);
    }

    // Flashes the image from a registered buffer.
    Core::OperationReturn Flash(const std::vector<std::uint8_t>& image, OperationsTest::Arguments extra = {})
    {
        // The flash takes an address only when it lies in a registered buffer, and refuses it
        // otherwise. The registration is a local here so that it is still in place while
        // PerformOffered reads the image.
        const Core::RegisteredBuffer registered(image.data(), image.size());
        // The address travels as decimal text, because the operation's arguments are name and
        // value strings.
        extra.push_back({"ATTR_NAME_BUFFER_ADDRESS", std::to_string(reinterpret_cast<std::uintptr_t>(image.data()))});
        extra.push_back({"ATTR_NAME_BUFFER_SIZE", std::to_string(image.size())});
        return PerformOffered(Controller(), kFlash, extra);
    }

    json Firmware() { return ReadMachine()["controllers"][0]["firmware"]; }
    // What the machine runs at this moment, read from its JSON. A machine that has no version
    // recorded counts as running 1.00.
    std::string Running() { return ReadMachine()["controllers"][0].value("firmwareVersion", "1.00"); }
    // What the last discovery published. It lags behind Running() until Refresh, and the tests use
    // the difference to tell a change in the machine from one the utility has seen.
    std::string Version() { return Attr(Controller(), "ATTR_NAME_FIRMWARE_VERSION"); }
};

// Refusal gives an empty text for an operation that can be performed, "not listed" for one the
// device does not have, and otherwise the reason it is unavailable.
TEST_F(ControllerFirmwareTest, OnlyTheFlashIsOfferedAfterTheFullSetUp)
{
    RegisterFirmwareOperations();  // a second time: adds nothing
    Machine();
    Refresh();
    static const char* const others[] = {"OPERATION_WRITE_FLASH_NVRAM", "OPERATION_READ_NVRAM",
                                         "OPERATION_WRITE_FLASH_FBWC", "OPERATION_WRITE_FLASH_DRIVE_FENNOLT",
                                         "OPERATION_WRITE_FLASH_PHYSICAL_DRIVE", kBackground,
                                         "OPERATION_WRITE_RESET_SEP", "OPERATION_WRITE_FLASH_SEP_FIRMWARE",
                                         "OPERATION_SENSE_DEFERRED_UPDATE_STATUS", kToggle, kReset};
    const DevicePtr controller = Controller();
    EXPECT_EQ(Refusal(controller, kFlash), "");
    // A second registration that did add something would show as two entries of the same name, so
    // the list is walked and counted instead of only looked up.
    int flashes = 0;
    for (auto it = controller->OperationsBegin(); it != controller->OperationsEnd(); ++it) {
        flashes += text((*it)->GetName()) == kFlash ? 1 : 0;
    }
    EXPECT_EQ(flashes, 1);
    // Both a controller and a physical drive are asked, since the names cover operations for
    // either kind of device.
    for (const DevicePtr& device : {controller, Bay(1)}) {
        for (const char* name : others) {
            EXPECT_EQ(Refusal(device, name), "not listed") << name;
        }
    }
    EXPECT_EQ(Refusal(Bay(1), kFlash), "not listed");
}

// 16385 bytes is the smallest image that needs two chunks, so the sequence shows a full chunk and
// a last one of a single byte.
TEST_F(ControllerFirmwareTest, AnImageRunsAfterASoftReset)
{
    EnableTheOthers();
    Machine();
    Refresh();
    const std::size_t before = LogSize();
    ASSERT_EQ(Status(Flash(Image(16385))), "ATTR_VALUE_STATUS_SUCCESS");
    const std::vector<Sent> sent = SentSince(before);
    ASSERT_EQ(sent.size(), 6u);
    // 0x98 pauses the background activity and 0x99 resumes it. Between them 0xD3 goes ahead of the
    // chunks, each chunk is one 0xD2, and 0xF7 follows the last chunk. It is at 0xF7 that a bad
    // image is refused.
    const int commands[] = {0x98, 0xD3, 0xD2, 0xD2, 0xF7, 0x99};
    // Only the chunks use the block field here: 0x201 is chunk 1 of 2 and 0x202 is chunk 2 of 2,
    // with the total in the second byte and the chunk number in the lowest.
    const std::uint32_t blocks[] = {0, 0, 0x201, 0x202, 0, 0};
    const std::uint32_t data[] = {0, 0, 16384, 1, 0, 0};
    for (std::size_t i = 0; i < sent.size(); ++i) {
        EXPECT_EQ(sent[i].command, commands[i]) << i;
        EXPECT_EQ(sent[i].block, blocks[i]) << i;
        EXPECT_EQ(sent[i].transfer, data[i]) << i;
        // Direction 2 goes with a command that carries data to the controller, and 4 with one that
        // transfers nothing.
        EXPECT_EQ(sent[i].direction, data[i] == 0 ? 4u : 2u) << i;
        if (data[i] != 0) {
            EXPECT_EQ(sent[i].data, data[i]) << i;
        }
    }
    EXPECT_EQ(Running(), "1.00") << "the old image runs until a reset";
    EXPECT_EQ(Firmware()["banks"][1]["version"], "2.00");
    // The flash has written the bank that was not running and selected it for the next boot,
    // without touching the running image.
    EXPECT_EQ(Firmware()["bootBank"], 1);
    EXPECT_EQ(Firmware()["backgroundActivity"], "running");
    Refresh();
    EXPECT_EQ(Version(), "1.00");
    EXPECT_EQ(Attr(Controller(), "ATTR_NAME_INACTIVE_FIRMWARE_REVISION"), "1.00") << "the new bank boots next";

    // A new mark, so that the flash's six commands are not counted as the reset's.
    const std::size_t resetAt = LogSize();
    ASSERT_EQ(Status(PerformOffered(Controller(), kReset)), "ATTR_VALUE_STATUS_SUCCESS");
    const std::vector<Sent> reset = SentSince(resetAt);
    ASSERT_EQ(reset.size(), 1u);
    EXPECT_EQ(reset[0].command, 0x40);
    EXPECT_EQ(reset[0].transfer, 0u);
    EXPECT_EQ(reset[0].direction, 4u);
    // The machine switches to the new image at the reset itself, even though the controller does
    // not answer for a while after it.
    EXPECT_EQ(Running(), "2.00");
    // The controller answers not ready while it boots: a command retries on
    // the virtual clock until it answers.
    const std::uint64_t resetTime = Win32Clock::nowMilliseconds();
    EXPECT_EQ(Status(PerformOffered(Controller(), kBackground, {{"ATTR_NAME_BACKGROUND_ACTIVITY_STATE",
                                                                "ATTR_VALUE_BACKGROUND_ACTIVITY_STATE_ENABLE"}})),
              "ATTR_VALUE_STATUS_SUCCESS");
    // A lower bound only: the retries may step past the moment the boot ends, so the exact time
    // depends on how far apart they are.
    EXPECT_GE(Win32Clock::nowMilliseconds() - resetTime, 5000u);
    Refresh();
    EXPECT_EQ(Version(), "2.00");
}

TEST_F(ControllerFirmwareTest, ALargeImageGoesInChunksOf16KB)
{
    // Chunk number and total are 16-bit values split into bytes: from the top, total high, number
    // high, total low, number low. 306 is 0x0132, so 306 of 306 gives 01 01 32 32. The next two
    // checks tell the halves apart: 1 of 256 sets only the total's high byte, and 256 of 256 sets
    // both high bytes.
    EXPECT_EQ(Operations::WriteFlashArrayControllerFirmware::ChunkWord(306, 306), 0x01013232u);
    EXPECT_EQ(Operations::WriteFlashArrayControllerFirmware::ChunkWord(1, 256), 0x01000001u);
    EXPECT_EQ(Operations::WriteFlashArrayControllerFirmware::ChunkWord(256, 256), 0x01010000u);
    // Unlogged: the controller takes the image only when every chunk came in
    // order, 16,384 bytes each but the last, and the checksum over all holds.
    Machine(nullptr, false);
    Refresh();
    // 5,000,000 bytes make 305 full chunks and one of 2,880 bytes, 306 in all. The count is above
    // 255, so the high bytes of the chunk word are really used.
    ASSERT_EQ(Status(Flash(Image(5000000, "3.10"))), "ATTR_VALUE_STATUS_SUCCESS");
    EXPECT_EQ(Firmware()["banks"][1]["version"], "3.10");
    // A machine restart boots the selected bank just as the soft reset does in the test before.
    Restart();
    Refresh();
    EXPECT_EQ(Version(), "3.10");
}

TEST_F(ControllerFirmwareTest, ARefusedImageChangesNothingAndActivityResumes)
{
    struct Case {
        const char* what;
        std::vector<std::uint8_t> image;
    };
    // Each image is 40,000 bytes, three chunks of 16384, 16384 and 7232, and each is wrong in one
    // way: its target, its checksum, or the fact that it is no image at all.
    const Case cases[] = {{"another model", Image(40000, "2.00", 0x40807A31)},
                          {"a bad checksum", Image(40000, "2.00", kBoard, false)},
                          {"not an image", std::vector<std::uint8_t>(40000, 0x11)}};
    for (const Case& c : cases) {
        // A new machine for each case, so that nothing an earlier image left behind can hide a
        // bank that was changed.
        Machine();
        Refresh();
        const std::size_t before = LogSize();
        EXPECT_EQ(Status(Flash(c.image)), "ATTR_VALUE_STATUS_DEVICE_FLASH_ERROR") << c.what;
        const std::vector<Sent> sent = SentSince(before);
        // 0x98, 0xD3, three chunks, 0xF7 and 0x99. The whole image is sent before it is refused,
        // because the chunks themselves are accepted whatever they hold.
        ASSERT_EQ(sent.size(), 7u) << c.what;
        EXPECT_EQ(sent[5].command, 0xF7);
        EXPECT_EQ(sent[6].command, 0x99) << "resumed after the refusal";
        EXPECT_EQ(Firmware()["banks"][1]["version"], "1.00") << c.what << ": nothing kept";
        EXPECT_EQ(Firmware()["bootBank"], 0) << c.what;
        // The boot is the real proof: had the refused image been stored or selected, the version
        // would change here even if the checks above had missed it.
        Restart();
        Refresh();
        EXPECT_EQ(Version(), "1.00") << c.what;
        EXPECT_EQ(Firmware()["backgroundActivity"], "running");
    }
}

// Calls the check directly, without a machine, so each verdict can be tied to one fault in the
// bytes. The flash tests see only one common error status for all of them.
TEST(EmulatedFirmwareImage, TheVerdictsOfTheCheck)
{
    using Emulator::FirmwareVerdict;
    const std::string own = Emulator::controllerFirmwareTarget(kBoard);
    // The target an image must name is the board number written as eight hexadecimal digits.
    EXPECT_EQ(own, "53037A31");
    const std::vector<std::uint8_t> good = Image(500);
    Emulator::FirmwareImageInfo info;
    // `info` is filled for the accepted image. The later calls pass null for it and look at the
    // verdict alone.
    EXPECT_EQ(Emulator::checkFirmwareImage(good.data(), good.size(), Emulator::FirmwareKind::Controller, own, &info),
              FirmwareVerdict::Accepted);
    EXPECT_EQ(info.version, "2.00");
    struct Case {
        std::vector<std::uint8_t> bytes;
        Emulator::FirmwareKind kind;
        FirmwareVerdict verdict;
    };
    // Cutting one byte off the end or keeping just the first 20 gives Incomplete, not BadChecksum.
    // The good image checked as a physical drive's gives OtherTarget, so a wrong kind is reported
    // like a wrong board.
    const Case cases[] = {
        {std::vector<std::uint8_t>(good.begin(), good.end() - 1), Emulator::FirmwareKind::Controller,
         FirmwareVerdict::Incomplete},
        {std::vector<std::uint8_t>(good.begin(), good.begin() + 20), Emulator::FirmwareKind::Controller,
         FirmwareVerdict::Incomplete},
        {std::vector<std::uint8_t>(500, 0), Emulator::FirmwareKind::Controller, FirmwareVerdict::NotAnImage},
        {good, Emulator::FirmwareKind::PhysicalDrive, FirmwareVerdict::OtherTarget},
        {Image(500, "2.00", 0x40807A31), Emulator::FirmwareKind::Controller, FirmwareVerdict::OtherTarget},
        {Image(500, "2.00", kBoard, false), Emulator::FirmwareKind::Controller, FirmwareVerdict::BadChecksum},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Emulator::checkFirmwareImage(c.bytes.data(), c.bytes.size(), c.kind, own, nullptr), c.verdict)
            << c.bytes.size();
    }
    std::vector<std::uint8_t> flipped = good;
    // One changed bit in the middle leaves the length, kind and target as they were, so only the
    // checksum can catch it.
    flipped[300] ^= 1;
    EXPECT_EQ(Emulator::checkFirmwareImage(flipped.data(), flipped.size(), Emulator::FirmwareKind::Controller, own,
                                           nullptr),
              FirmwareVerdict::BadChecksum);
}

TEST_F(ControllerFirmwareTest, ARefusedChunkStopsTheDownloadButNotTheResume)
{
    // The controller lets two 0xD2 commands pass and then refuses one, so the third chunk fails.
    // Further chunks would be accepted, which means only the operation itself can stop the
    // download.
    Machine([](json& c) { c["refusedCommands"]["0xD2"] = json{{"sense", "052C00"}, {"after", 2}, {"times", 1}}; });
    Refresh();
    const std::size_t before = LogSize();
    EXPECT_EQ(Status(Flash(Image(10 * 16384))), "ATTR_VALUE_STATUS_DEVICE_FLASH_ERROR");
    const std::vector<Sent> sent = SentSince(before);
    // 0x98, 0xD3, three chunks and 0x99. The other seven chunks and 0xF7 are left out, but the
    // resume is still sent, as the activity would otherwise stay paused.
    ASSERT_EQ(sent.size(), 6u);
    EXPECT_EQ(sent[4].command, 0xD2);
    EXPECT_EQ(sent[4].block, Operations::WriteFlashArrayControllerFirmware::ChunkWord(3, 10));
    EXPECT_EQ(sent[5].command, 0x99);
    EXPECT_EQ(Firmware()["backgroundActivity"], "running");
    EXPECT_EQ(Firmware()["banks"][1]["version"], "1.00");
}

TEST_F(ControllerFirmwareTest, ArgumentsThatNameNoImageSendNothing)
{
    Machine();
    Refresh();
    const std::vector<std::uint8_t> image = Image(100);
    const Core::RegisteredBuffer registered(image.data(), image.size());
    const std::string address = std::to_string(reinterpret_cast<std::uintptr_t>(image.data()));
    // The same size and content as `image` but never registered, so only the address tells the two
    // apart.
    const std::vector<std::uint8_t> other = Image(100);
    struct Case {
        OperationsTest::Arguments arguments;
        const char* status;
        const char* argument;
    };
    // 1073725441 is one byte more than 65535 chunks of 16384, the highest count that fits the
    // 16-bit total of the chunk word. The last case asks for 101 bytes of a 100-byte registration:
    // the size is a valid number, so the address is the argument blamed.
    const Case cases[] = {
        {{{"ATTR_NAME_BUFFER_ADDRESS", address}}, "ATTR_VALUE_STATUS_ARGUMENT_MISSING", "ATTR_NAME_BUFFER_SIZE"},
        {{{"ATTR_NAME_BUFFER_ADDRESS", address}, {"ATTR_NAME_BUFFER_SIZE", "0"}}, "ATTR_VALUE_STATUS_ARGUMENT_INVALID",
         "ATTR_NAME_BUFFER_SIZE"},
        {{{"ATTR_NAME_BUFFER_ADDRESS", address}, {"ATTR_NAME_BUFFER_SIZE", "many"}},
         "ATTR_VALUE_STATUS_ARGUMENT_INVALID", "ATTR_NAME_BUFFER_SIZE"},
        {{{"ATTR_NAME_BUFFER_ADDRESS", address}, {"ATTR_NAME_BUFFER_SIZE", "1073725441"}},
         "ATTR_VALUE_STATUS_ARGUMENT_INVALID", "ATTR_NAME_BUFFER_SIZE"},
        {{{"ATTR_NAME_BUFFER_SIZE", "100"}}, "ATTR_VALUE_STATUS_ARGUMENT_MISSING", "ATTR_NAME_BUFFER_ADDRESS"},
        {{{"ATTR_NAME_BUFFER_ADDRESS", std::to_string(reinterpret_cast<std::uintptr_t>(other.data()))},
          {"ATTR_NAME_BUFFER_SIZE", "100"}},
         "ATTR_VALUE_STATUS_ARGUMENT_INVALID", "ATTR_NAME_BUFFER_ADDRESS"},
        {{{"ATTR_NAME_BUFFER_ADDRESS", address}, {"ATTR_NAME_BUFFER_SIZE", "101"}},
         "ATTR_VALUE_STATUS_ARGUMENT_INVALID", "ATTR_NAME_BUFFER_ADDRESS"},
    };
    // One mark for all the cases: the single check after the loop shows that none of them sent
    // even the pause.
    const std::size_t before = LogSize();
    for (const Case& c : cases) {
        const Core::OperationReturn result = PerformOffered(Controller(), kFlash, c.arguments);
        EXPECT_EQ(Status(result), c.status) << c.argument;
        EXPECT_EQ(text(result.GetAttributeString("ATTR_NAME_ARGUMENT_NAME")), c.argument);
    }
    EXPECT_TRUE(SentSince(before).empty());
}

TEST_F(ControllerFirmwareTest, TrustOnFirstUseModeAndItsCapability)
{
    Machine();
    Refresh();
    std::size_t before = LogSize();
    ASSERT_EQ(Status(Flash(Image(100), {{"ATTR_NAME_TOFU", "ATTR_VALUE_TOFU_ENABLE"}})), "ATTR_VALUE_STATUS_SUCCESS");
    std::vector<Sent> sent = SentSince(before);
    // 100 bytes fit in one chunk, so the commands are 0x98, 0xD3, 0xD2, 0xF7 and 0x99, and 0xF7
    // stands at index 3.
    ASSERT_EQ(sent.size(), 5u);
    EXPECT_EQ(sent[3].command, 0xF7);
    // The mode travels in the block field of 0xF7: 2 when enabled, 0 when disabled, and also 0
    // when the argument is left out, as in the soft reset test.
    EXPECT_EQ(sent[3].block, 2u);
    before = LogSize();
    ASSERT_EQ(Status(Flash(Image(100), {{"ATTR_NAME_TOFU", "ATTR_VALUE_TOFU_DISABLE"}})), "ATTR_VALUE_STATUS_SUCCESS");
    sent = SentSince(before);
    ASSERT_EQ(sent.size(), 5u);
    EXPECT_EQ(sent[3].block, 0u);

    const DevicePtr controller = Controller();
    Operations::WriteFlashArrayControllerFirmware operation;
    // Lists the arguments the operation offers for the controller as it is now. It asks again on
    // each call, so an attribute changed in between shows at once.
    const auto classes = [&]() {
        std::vector<std::string> names;
        Common::shared_ptr<Core::Capability> root = operation.GetCapability(controller);
        for (auto it = root->ChildrenBegin(); it != root->ChildrenEnd(); ++it) {
            names.push_back(text((*it)->GetAttributeString("ATTR_NAME_ATTRIBUTE_NAME")));
        }
        return names;
    };
    // The old value is removed first, so that the name has a single value after the call.
    const auto setPrivate = [&](const char* name, const char* value) {
        controller->RemovePrivateAttribute(name);
        controller->AddPrivateAttribute(Core::PrivateAttributePair(name, Common::Any(Common::string(value))));
    };
    const std::vector<std::string> fileOnly = {"ATTR_NAME_FIRMWARE_FILE_NAME"};
    EXPECT_EQ(classes(), fileOnly);
    // The firmware family alone does not bring the argument out. It appears once the support flag
    // is set as well and the controller has no name.
    setPrivate("ATTR_NAME_CONTROLLER_FIRMWARE_FAMILY", "ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_KVT_GILDRAN");
    EXPECT_EQ(classes(), fileOnly);
    setPrivate("ATTR_NAME_IS_TOFU_SUPPORTED", "ATTR_VALUE_IS_TOFU_SUPPORTED_TRUE");
    controller->RemoveAttribute("ATTR_NAME_CONTROLLER_NAME");
    const std::vector<std::string> both = {"ATTR_NAME_FIRMWARE_FILE_NAME", "ATTR_NAME_TOFU"};
    EXPECT_EQ(classes(), both);
    // With the family and the support flag still set, this controller name is enough to withdraw
    // the argument again.
    Core::AttributePublisher::PublishAttributeAlways(
        *controller, Core::AttributePair("ATTR_NAME_CONTROLLER_NAME",
                                         Core::AttributeValue("ATTR_VALUE_CONTROLLER_NAME_CHALVORN_SAS")));
    EXPECT_EQ(classes(), fileOnly);
}

TEST_F(ControllerFirmwareTest, TheFlashFilter)
{
    Machine();
    Refresh();
    const DevicePtr controller = Controller();
    WriteFlashArrayControllerFirmwareFilter filter;
    // Applies the filter to the controller as it stands. An empty text means the filter found
    // nothing against the flash.
    const auto reason = [&]() { return text(filter.Apply(controller).GetAttributeString("ATTR_NAME_UNAVAILABLE_REASON")); };
    EXPECT_EQ(reason(), "");
    Core::AttributePublisher::PublishAttributeAlways(
        *controller, Core::AttributePair("ATTR_NAME_CONTROLLER_STATE",
                                         Core::AttributeValue("ATTR_VALUE_CONTROLLER_STATE_CONTROLLER_NOT_PRESENT")));
    EXPECT_EQ(reason(), "ATTR_VALUE_UNAVAILABLE_REASON_UNKNOWN");
    // The controller is still marked as not present, so this also fixes the order: the firmware
    // lock is reported ahead of the controller state.
    Core::AttributePublisher::PublishAttributeAlways(
        *controller, Core::AttributePair("ATTR_NAME_ENCRYPTION_FW_LOCKED",
                                         Core::AttributeValue("ATTR_VALUE_ENCRYPTION_FW_LOCKED_TRUE")));
    EXPECT_EQ(reason(), "ATTR_VALUE_UNAVAILABLE_REASON_ENCRYPTION_FW_LOCKED");
}

TEST_F(ControllerFirmwareTest, AWriteHeldInTheVirtualStateHoldsEveryFirmwareWrite)
{
    // The cache operations are registered in this test before the discovery, as it needs
    // WriteCacheSettings to switch the virtual state on.
    AttachRegistrationRows(REGISTRATION_GROUP_CACHE, &Operations::RegisterCacheOperationClasses);
    RegisterCacheOperations();
    Machine();
    Refresh();
    ASSERT_EQ(Status(OperationsTest::Perform<Operations::WriteCacheSettings>(
                  root, {{"ATTR_NAME_CACHEMOD", "ATTR_VALUE_CACHEMOD_ENABLED"},
                         {"ATTR_NAME_VIRTUAL_STATE", "ATTR_VALUE_VIRTUAL_STATE_ENABLED"},
                         {"ATTR_NAME_DEVICE_CACHE_DEFAULT", "ATTR_VALUE_DEVICE_CACHE_DEFAULT_ENABLED"}})),
              "ATTR_VALUE_STATUS_SUCCESS");
    Refresh();
    const DevicePtr logical = First("ATTR_VALUE_TYPE_LOGICAL_DRIVE");
    const unsigned char block[Schema::kLogicalDriveBlockSize] = {0x5A};
    Schema::WriteLogicalDriveBlock write(0, 7, 1, block);
    // The write reports success although it is only held, which is what leaves the unsaved command
    // the four filters must notice.
    ASSERT_TRUE(write.execute(*dynamic_cast<BMICDevice*>(logical.get())));
    const char* const unsaved = "ATTR_VALUE_UNAVAILABLE_REASON_VIRTUAL_STATE_HAS_UNSAVED_COMMANDS";
    const DevicePtr controller = Controller();
    // Takes the filter as an rvalue reference, so that each of the four filter types can be passed
    // as a temporary.
    const auto reason = [&](Core::Filter&& filter) {
        return text(filter.Apply(controller).GetAttributeString("ATTR_NAME_UNAVAILABLE_REASON"));
    };
    EXPECT_EQ(reason(WriteFlashArrayControllerFirmwareFilter()), unsaved);
    EXPECT_EQ(reason(WriteBackgroundActivityFilter()), unsaved);
    EXPECT_EQ(reason(WriteToggleActiveRomImageFilter()), unsaved);
    EXPECT_EQ(reason(WriteSoftResetArrayControllerFilter()), unsaved);
    OperationsTest::Perform<Operations::WriteCacheSettings>(root, {{"ATTR_NAME_CACHEMOD", "ATTR_VALUE_CACHEMOD_DISABLED"}});
}

TEST_F(ControllerFirmwareTest, BackgroundActivityPausedAndResumed)
{
    EnableTheOthers();
    Machine();
    Refresh();
    std::size_t before = LogSize();
    ASSERT_EQ(Status(PerformOffered(Controller(), kBackground,
                                    {{"ATTR_NAME_BACKGROUND_ACTIVITY_STATE", "ATTR_VALUE_BACKGROUND_ACTIVITY_STATE_DISABLE"}})),
              "ATTR_VALUE_STATUS_SUCCESS");
    std::vector<Sent> sent = SentSince(before);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].command, 0x98);
    // With no hot-plug argument the pause sends block 1 and the machine keeps a hot-plug flag of
    // 1. The pause inside a flash uses the same 0x98 with block 0.
    EXPECT_EQ(sent[0].block, 1u);
    EXPECT_EQ(Firmware()["backgroundActivity"], "paused");
    EXPECT_EQ(Firmware()["hotPlugFlag"], 1);

    before = LogSize();
    ASSERT_EQ(Status(PerformOffered(Controller(), kBackground,
                                    {{"ATTR_NAME_BACKGROUND_ACTIVITY_STATE", "ATTR_VALUE_BACKGROUND_ACTIVITY_STATE_ENABLE"},
                                     {"ATTR_NAME_DISABLE_HOTPLUG_EVENTS", "ATTR_VALUE_DISABLE_HOTPLUG_EVENTS_FALSE"}})),
              "ATTR_VALUE_STATUS_SUCCESS");
    sent = SentSince(before);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].command, 0x99);
    EXPECT_EQ(sent[0].block, 0u);
    EXPECT_EQ(sent[0].direction, 4u);
    EXPECT_EQ(sent[0].transfer, 0u);
    EXPECT_EQ(Firmware()["backgroundActivity"], "running");
    EXPECT_EQ(Firmware()["hotPlugFlag"], 0);

    before = LogSize();
    // The first case leaves the state out and the second gives it in lower case: the value is
    // compared with its case, so the second is invalid and not taken as a pause.
    for (const OperationsTest::Arguments& arguments :
         {OperationsTest::Arguments{}, OperationsTest::Arguments{{"ATTR_NAME_BACKGROUND_ACTIVITY_STATE",
                                                                  "attr_value_background_activity_state_disable"}}}) {
        const Core::OperationReturn result = PerformOffered(Controller(), kBackground, arguments);
        EXPECT_EQ(Status(result), arguments.empty() ? "ATTR_VALUE_STATUS_ARGUMENT_MISSING"
                                                    : "ATTR_VALUE_STATUS_ARGUMENT_INVALID");
        EXPECT_EQ(text(result.GetAttributeString("ATTR_NAME_ARGUMENT_NAME")), "ATTR_NAME_BACKGROUND_ACTIVITY_STATE");
    }
    EXPECT_TRUE(SentSince(before).empty());
}

TEST_F(ControllerFirmwareTest, TheToggleSwapsTheBanksThatBoot)
{
    EnableTheOthers();
    // Two banks with different versions and no boot bank named: the machine starts from bank 0, so
    // 0.90 is the inactive revision.
    Machine([](json& c) {
        c["firmware"] = json{{"banks", json::array({json{{"version", "1.00"}}, json{{"version", "0.90"}}})}};
    });
    Refresh();
    EXPECT_EQ(Attr(Controller(), "ATTR_NAME_INACTIVE_FIRMWARE_REVISION"), "0.90");
    std::size_t before = LogSize();
    ASSERT_EQ(Status(PerformOffered(Controller(), kToggle)), "ATTR_VALUE_STATUS_SUCCESS");
    const std::vector<Sent> sent = SentSince(before);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].command, 0xFC);
    EXPECT_EQ(sent[0].transfer, 0u);
    EXPECT_EQ(sent[0].direction, 4u);
    // The toggle only selects the other bank. The running image stays 1.00 until the reset below.
    EXPECT_EQ(Firmware()["bootBank"], 1);
    EXPECT_EQ(Running(), "1.00");
    Refresh();
    EXPECT_EQ(Attr(Controller(), "ATTR_NAME_INACTIVE_FIRMWARE_REVISION"), "1.00") << "the ROM revisions swapped";
    EXPECT_EQ(Version(), "1.00");
    ASSERT_EQ(Status(PerformOffered(Controller(), kReset)), "ATTR_VALUE_STATUS_SUCCESS");
    Win32Clock::advance(5000);  // booted
    Refresh();
    EXPECT_EQ(Version(), "0.90") << "the other bank boots";

    // A bank whose image does not pass stays unbooted: the running one stays selected.
    Machine([](json& c) {
        // Bank 1 is selected but its image is marked as not intact, so the reset has to choose
        // between the selection and a bank that can boot.
        c["firmware"] = json{{"banks", json::array({json{{"version", "1.00"}}, json{{"version", "2.00"}, {"intact", false}}})},
                             {"bootBank", 1}};
    });
    Refresh();
    ASSERT_EQ(Status(PerformOffered(Controller(), kReset)), "ATTR_VALUE_STATUS_SUCCESS");
    // The reset moves the selection back to bank 0, so a later boot does not try the broken bank
    // again.
    EXPECT_EQ(Firmware()["bootBank"], 0);
    Win32Clock::advance(5000);
    Refresh();
    EXPECT_EQ(Version(), "1.00");

    Machine([](json& c) { c["firmware"] = json{{"recoveryRom", false}}; });
    Refresh();
    // Without a recovery ROM the toggle is still listed for the controller, but refused with a
    // reason.
    EXPECT_EQ(Refusal(Controller(), kToggle), "ATTR_VALUE_UNAVAILABLE_REASON_RECOVERY_ROM_NOT_SUPPORTED");
}

} // namespace

}  // namespace ControllerFirmwareMachineTestFile
