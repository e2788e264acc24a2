// The cache-module, carrier, drive and NVRAM firmware operations and the
// deferred-update record on emulated controllers: what each sends, what the
// emulated device keeps or refuses, and when each is offered.

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "command/bmic/controller_commands.h"
#include "command/bmic/traits.h"
#include "core/operation/buffer_registry.h"
#include "operations/write/firmware/drive_firmware.h"
#include "operations/write/firmware/module_flash.h"
#include "operations/write/firmware/nvram.h"
#include "emulation/machine/firmware_image.h"
#include "emulation/win32/win32.h"
#include "schema/drive/physical_drive.h"
#include "tests/support/controller_requests.h"
#include "write_machine_fixture.h"

namespace DeviceFirmwareMachineTestFile {

using namespace WriteTest;

namespace {

typedef TestSupport::ControllerWrite Sent;
typedef OperationsTest::Arguments Arguments;

// The high half, 0x5111, goes into the emulated controller as its subsystem id, while the whole
// value is what the firmware target of a matching image is derived from. The two uses have to
// agree, or good images would be refused as another model's.
const std::uint32_t kQuorvelBoard = 0x51117A31;

// Passing false for goodChecksum gives an image that is right in every other respect, so a refusal
// can be put down to the checksum alone.
std::vector<std::uint8_t> Image(Emulator::FirmwareKind kind, const std::string& target, const std::string& version,
                                std::size_t length, bool goodChecksum = true)
{
    return Emulator::buildFirmwareImage(kind, target, version, length, goodChecksum);
}

// A controller of the cache-module family with its cache supported and installed.
void Quorvel(json& c)
{
    c["pci"]["subsystemId"] = kQuorvelBoard >> 16;
    c["answers"]["0x11"] = json::array({json{{"offset", 121}, {"hex", "06"}}});
}

// Enclosures on buses 0 and 1 with these bay counts.
void Buses(json& c, int first, int second)
{
    // The whole list is replaced, and a count of 0 still leaves an enclosure on that bus, only one
    // without bays.
    c["enclosures"] = json::array({json{{"port", "1I"}, {"box", 1}, {"bays", first}},
                                   json{{"port", "2I"}, {"box", 1}, {"bays", second}}});
}

// Tests take LogSize() before an operation and hand it to one of the Since methods afterwards,
// which yields just the commands that operation caused. State is read from the machine again on
// each call, so a value fetched before an operation does not change with it.
class DeviceFirmwareTest : public WriteMachineTest {
protected:
    std::vector<Sent> WritesSince(std::size_t from) const
    {
        return TestSupport::ControllerWritesSince(ReadMachine()["commandLog"], from);
    }
    // The same log helper as WritesSince, but with "26" given as the operation code in place of
    // its default, which selects reads. The result is then narrowed to one controller command,
    // because an operation may issue other reads along the way.
    std::vector<Sent> ReadsSince(std::size_t from, int command) const
    {
        std::vector<Sent> reads;
        for (const Sent& sent : TestSupport::ControllerWritesSince(ReadMachine()["commandLog"], from, "26")) {
            if (sent.command == command) {
                reads.push_back(sent);
            }
        }
        return reads;
    }
    // Commands addressed to drives, with their CDB bytes, as opposed to the controller commands
    // the two methods above return.
    std::vector<TestSupport::DeviceCommand> DeviceSince(std::size_t from) const
    {
        return TestSupport::DeviceCommandsSince(ReadMachine()["commandLog"], from);
    }

    // The buffer arguments of a registered buffer.
    static Arguments BufferOf(const std::vector<std::uint8_t>& bytes, Arguments extra = {})
    {
        // Arguments are text, so the address travels as a decimal number. Nothing here keeps the
        // bytes alive: the vector has to outlive the operation that receives these arguments.
        extra.push_back({"ATTR_NAME_BUFFER_ADDRESS", std::to_string(reinterpret_cast<std::uintptr_t>(bytes.data()))});
        extra.push_back({"ATTR_NAME_BUFFER_SIZE", std::to_string(bytes.size())});
        return extra;
    }

    // Also used for SenseDeferredUpdate, where data flows the other way: the operation fills the
    // caller's vector through the address, although the parameter is a const reference. Such a
    // caller must pass a named, non-const vector in order to look at the result.
    template <class Operation>
    Core::OperationReturn Flash(const DevicePtr& device, const std::vector<std::uint8_t>& image, Arguments extra = {})
    {
        // The registration is a local so that it lasts until Perform has returned; the operation
        // is handed only a number and a size for the buffer.
        const Core::RegisteredBuffer registered(image.data(), image.size());
        return OperationsTest::Perform<Operation>(device, BufferOf(image, extra));
    }

    // An empty result means the filter accepted the device. Taking the filter as an rvalue lets
    // tests pass one built on the spot.
    std::string Reason(Core::Filter&& filter, const DevicePtr& device)
    {
        return text(filter.Apply(device).GetAttributeString("ATTR_NAME_UNAVAILABLE_REASON"));
    }

    json ControllerState() { return ReadMachine()["controllers"][0]; }
    // Positions count from 0 in the machine's list while bays count from 1, so Bay(3) is
    // DriveState(2).
    json DriveState(int position) { return ControllerState()["physicalDrives"][position]; }
};

// A SAS controller (it reports ports) of the NVRAM families.
void NvramController(json& c, int first, int second)
{
    c["sas"] = true;
    Buses(c, first, second);
}

// The capability is a two-level tree: the children of the root are attributes, and the children of
// an attribute are the values offered for it. Ids come back in the order offered, so comparing
// vectors checks order as well as content.
std::vector<std::string> OfferedIds(Core::DeviceOperation& operation, const DevicePtr& controller)
{
    std::vector<std::string> ids;
    // Held in a variable because the iterators below walk the children of this object.
    Common::shared_ptr<Core::Capability> capability = operation.GetCapability(controller);
    for (auto it = capability->ChildrenBegin(); it != capability->ChildrenEnd(); ++it) {
        if (text((*it)->GetAttributeString("ATTR_NAME_ATTRIBUTE_NAME")) != "ATTR_NAME_BMIC_I2C_ID") {
            continue;
        }
        for (auto id = (*it)->ChildrenBegin(); id != (*it)->ChildrenEnd(); ++id) {
            ids.push_back(text((*id)->GetAttributeString("ATTR_NAME_BMIC_I2C_ID")));
        }
    }
    return ids;
}

TEST_F(DeviceFirmwareTest, NvramIdsFollowTheBusesThatReportBays)
{
    struct Case {
        int first, second;
        std::vector<std::string> ids;
        const char* reason;
    };
    // The id is the bus number plus 4: bays only on bus 1 give "5", bays on both give "4" and "5".
    // With no bays at all there is no id to offer and the filter gives a reason instead.
    const Case cases[] = {{0, 4, {"5"}, ""}, {4, 4, {"4", "5"}, ""}, {0, 0, {}, "ATTR_VALUE_UNAVAILABLE_REASON_NVRAM_NOT_FOUND"}};
    for (const Case& c : cases) {
        // Each case builds its own machine, and Refresh must follow so that Controller() reflects
        // the new enclosures.
        Machine([&](json& controller) { NvramController(controller, c.first, c.second); });
        Refresh();
        Operations::WriteFlashNVRAM write;
        Operations::ReadNVRAM read;
        EXPECT_EQ(OfferedIds(write, Controller()), c.ids) << c.first << " " << c.second;
        EXPECT_EQ(OfferedIds(read, Controller()), c.ids);
        EXPECT_EQ(Reason(NVRAMFilter(&write), Controller()), c.reason);
        EXPECT_EQ(Reason(NVRAMFilter(&read), Controller()), c.reason);
    }
    // Family before version, version before the probe.
    const DevicePtr controller = Controller();
    Operations::WriteFlashNVRAM write;
    // The controller is still the one from the last case, without any bays, so the probe would
    // report NVRAM_NOT_FOUND. Getting the firmware upgrade reason instead shows that the version
    // is examined first.
    Core::AttributePublisher::PublishAttributeAlways(
        *controller, Core::AttributePair("ATTR_NAME_FIRMWARE_VERSION", Core::AttributeValue("0.01")));
    EXPECT_EQ(Reason(NVRAMFilter(&write), controller), "ATTR_VALUE_UNAVAILABLE_REASON_REQUIRE_CONTROLLER_FIRMWARE_UPGRADE");
    // The version stays at 0.01 while the family changes. The reason moves from upgrade to not
    // supported, which shows that the family is examined before the version.
    controller->RemovePrivateAttribute("ATTR_NAME_CONTROLLER_FIRMWARE_FAMILY");
    controller->AddPrivateAttribute(Core::PrivateAttributePair(
        "ATTR_NAME_CONTROLLER_FIRMWARE_FAMILY", Common::Any(Common::string("ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_QUORVEL"))));
    EXPECT_EQ(Reason(NVRAMFilter(&write), controller), "ATTR_VALUE_UNAVAILABLE_REASON_OPERATION_NOT_SUPPORTED");
}

TEST_F(DeviceFirmwareTest, NvramWriteAndReadReachTheDevice)
{
    Machine([](json& c) { NvramController(c, 4, 0); });
    Refresh();
    std::vector<std::uint8_t> image(200);
    // Bytes run from 1 to 200, so none is zero and the image can be told apart from the zero bytes
    // that follow it in the device.
    for (std::size_t i = 0; i < image.size(); ++i) {
        image[i] = static_cast<std::uint8_t>(i + 1);
    }
    std::size_t before = LogSize();
    ASSERT_EQ(Status(Flash<Operations::WriteFlashNVRAM>(Controller(), image, {{"ATTR_NAME_BMIC_I2C_ID", "4"}})),
              "ATTR_VALUE_STATUS_SUCCESS");
    std::vector<Sent> sent = WritesSince(before);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].command, 0x46);
    EXPECT_EQ(sent[0].block, 0x04010000u) << "bytes 00 00 01 04, bits 0-7 first";
    EXPECT_EQ(sent[0].transfer, 200u);
    EXPECT_EQ(sent[0].data, 200u);
    const std::string kept = ControllerState()["nvram"]["4"];
    // The device keeps 256 bytes as 512 hex digits. The 200 bytes written take the first 400
    // digits, and the other 56 bytes read as 112 zero digits.
    ASSERT_EQ(kept.size(), 512u);
    EXPECT_EQ(kept.substr(0, 6), "010203");
    EXPECT_EQ(kept.substr(400), std::string(112, '0'));

    const std::string file = machine_.file() + ".nvram";
    before = LogSize();
    ASSERT_EQ(Status(OperationsTest::Perform<Operations::ReadNVRAM>(
                  Controller(), {{"ATTR_NAME_OUTPUT_FILE_NAME", file}, {"ATTR_NAME_BMIC_I2C_ID", "4"}})),
              "ATTR_VALUE_STATUS_SUCCESS");
    const std::vector<Sent> reads = ReadsSince(before, 0x46);
    ASSERT_EQ(reads.size(), 1u);
    // The id is in the top byte as it was for the write, but the 01 byte below it is clear.
    EXPECT_EQ(reads[0].block, 0x04000000u);
    // A read asks for the full 256 bytes, whatever length was last written.
    EXPECT_EQ(reads[0].transfer, 256u);
    std::ifstream in(file, std::ios::binary);
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_EQ(bytes.size(), 256u);
    EXPECT_EQ(bytes[0], 1);
    // The cast is needed where char is signed: there the byte 200 reads back as -56 and would not
    // equal the int 200.
    EXPECT_EQ(bytes[199], static_cast<char>(200));
    EXPECT_EQ(bytes[200], 0);
    std::remove(file.c_str());

    // A file that cannot be written fails the read.
    EXPECT_EQ(Status(OperationsTest::Perform<Operations::ReadNVRAM>(
                  Controller(), {{"ATTR_NAME_OUTPUT_FILE_NAME", machine_.file() + ".none/nvram"},
                                 {"ATTR_NAME_BMIC_I2C_ID", "4"}})),
              "ATTR_VALUE_STATUS_FAILURE");
    // Neither argument is given, and the id is the one reported, so it is looked for before the
    // output file name.
    const Core::OperationReturn missing = OperationsTest::Perform<Operations::ReadNVRAM>(Controller());
    EXPECT_EQ(Status(missing), "ATTR_VALUE_STATUS_ARGUMENT_MISSING");
    EXPECT_EQ(text(missing.GetAttributeString("ATTR_NAME_ARGUMENT_NAME")), "ATTR_NAME_BMIC_I2C_ID");

    // The device refuses an absent id and more than its 256 bytes; the
    // library refuses what one command cannot carry.
    const std::vector<std::uint8_t> large(300, 0xAA);
    // 300 bytes fit in a command but not in the device, so that refusal comes from the device.
    // 70000 is above 65535, the most a sixteen-bit length can state, so that one never leaves the
    // library.
    const std::vector<std::uint8_t> huge(70000, 0xAA);
    EXPECT_NE(Status(Flash<Operations::WriteFlashNVRAM>(Controller(), image, {{"ATTR_NAME_BMIC_I2C_ID", "5"}})),
              "ATTR_VALUE_STATUS_SUCCESS");
    EXPECT_NE(Status(Flash<Operations::WriteFlashNVRAM>(Controller(), large, {{"ATTR_NAME_BMIC_I2C_ID", "4"}})),
              "ATTR_VALUE_STATUS_SUCCESS");
    // Taken only after the first two attempts, since those do reach the device and would otherwise
    // show up in the check that nothing was written.
    before = LogSize();
    const Core::OperationReturn refused =
        Flash<Operations::WriteFlashNVRAM>(Controller(), huge, {{"ATTR_NAME_BMIC_I2C_ID", "4"}});
    EXPECT_EQ(Status(refused), "ATTR_VALUE_STATUS_ARGUMENT_INVALID");
    EXPECT_EQ(text(refused.GetAttributeString("ATTR_NAME_ARGUMENT_NAME")), "ATTR_NAME_BUFFER_SIZE");
    EXPECT_TRUE(WritesSince(before).empty());
    // Compares with the contents saved after the first write, so a refused write that changed even
    // part of them would be noticed.
    EXPECT_EQ(ControllerState()["nvram"]["4"], kept);
    EXPECT_FALSE(ControllerState()["nvram"].contains("5"));
}

// Goes below the operations and executes the command object directly, so the limit is shown to
// hold in the transport itself and not just in the argument checks of an operation.
TEST_F(DeviceFirmwareTest, TheBmicTransportRefusesMoreThanSixteenBitsOfLength)
{
    Machine();
    Refresh();
    const std::size_t before = LogSize();
    Common::copy_ptr<_FLASH_FBWC_PAYLOAD> data;
    // 65536 is 0x10000, one more than sixteen bits can hold. Cut to sixteen bits it would become
    // 0, a transfer of nothing that might pass for success.
    data.allocateBytes(65536);
    SetControllerCommand<FlashFBWCTrait> flash(0, 0, data);
    // execute works on the BMIC interface, which is reached here by a cast from the generic
    // device.
    BMICDevice* bmic = dynamic_cast<BMICDevice*>(Controller().get());
    ASSERT_NE(bmic, nullptr);
    EXPECT_FALSE(flash.execute(*bmic));
    EXPECT_EQ(LogSize(), before) << "nothing reaches the controller";
}

TEST_F(DeviceFirmwareTest, CacheModuleImagesAreCheckedByTheModule)
{
    Machine(Quorvel);
    Refresh();
    const std::string own = Emulator::controllerFirmwareTarget(kQuorvelBoard);
    const std::vector<std::uint8_t> good = Image(Emulator::FirmwareKind::CacheModule, own, "2.10", 40000);
    std::size_t before = LogSize();
    ASSERT_EQ(Status(Flash<Operations::WriteFlashFBWC>(Controller(), good)), "ATTR_VALUE_STATUS_SUCCESS");
    std::vector<Sent> sent = WritesSince(before);
    // The 40000 bytes go out as a single command, unlike drive images, which are split into
    // pieces.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].command, 0x6C);
    EXPECT_EQ(sent[0].block, 0u);
    EXPECT_EQ(sent[0].unit, 0u);
    EXPECT_EQ(sent[0].transfer, 40000u);
    EXPECT_EQ(sent[0].data, 40000u);
    EXPECT_EQ(ControllerState()["cacheModule"]["firmwareVersion"], "2.10");

    struct Case {
        const char* what;
        std::vector<std::uint8_t> image;
    };
    // Each image departs from the accepted one in one respect besides its version: target, kind or
    // checksum. Version 3.00 differs from the installed 2.10, so an image taken by mistake would
    // show in the kept version.
    const Case cases[] = {
        {"another model's", Image(Emulator::FirmwareKind::CacheModule, "53037A31", "3.00", 40000)},
        {"a controller image", Image(Emulator::FirmwareKind::Controller, own, "3.00", 40000)},
        {"a bad checksum", Image(Emulator::FirmwareKind::CacheModule, own, "3.00", 40000, false)},
    };
    for (const Case& c : cases) {
        before = LogSize();
        EXPECT_EQ(Status(Flash<Operations::WriteFlashFBWC>(Controller(), c.image)),
                  "ATTR_VALUE_STATUS_DEVICE_FLASH_ERROR")
            << c.what;
        sent = WritesSince(before);
        ASSERT_EQ(sent.size(), 1u) << c.what;
        EXPECT_EQ(sent[0].data, 40000u) << c.what << ": sent whole";
        EXPECT_EQ(ControllerState()["cacheModule"]["firmwareVersion"], "2.10") << c.what;
    }
    // The machine is written anew, so the family settings have to be applied again and the module
    // state left by the earlier flash is gone. There is no Refresh, so the operation runs on the
    // controller object found before.
    WriteMachine([](json& machine) {
        Quorvel(machine["controllers"][0]);
        machine["controllers"][0]["refusedCommands"]["0x6C"] = "052C00";
        machine["commandLog"] = json::array();
    });
    // Good in target, kind and checksum, so the refusal configured for 0x6C is the only thing that
    // can fail it.
    const std::vector<std::uint8_t> newer = Image(Emulator::FirmwareKind::CacheModule, own, "2.20", 40000);
    EXPECT_EQ(Status(Flash<Operations::WriteFlashFBWC>(Controller(), newer)), "ATTR_VALUE_STATUS_DEVICE_FLASH_ERROR");
    // The absent entry shows that a refused command leaves no module state behind.
    EXPECT_FALSE(ControllerState().contains("cacheModule"));

    // Two failures found before anything is sent: 100000 bytes are more than one command can
    // carry, and a file name does not stand in for the buffer arguments.
    before = LogSize();
    const Core::OperationReturn large =
        Flash<Operations::WriteFlashFBWC>(Controller(), std::vector<std::uint8_t>(100000, 1));
    EXPECT_EQ(Status(large), "ATTR_VALUE_STATUS_ARGUMENT_INVALID");
    EXPECT_EQ(text(large.GetAttributeString("ATTR_NAME_ARGUMENT_NAME")), "ATTR_NAME_BUFFER_SIZE");
    const Core::OperationReturn fileOnly = OperationsTest::Perform<Operations::WriteFlashFBWC>(
        Controller(), {{"ATTR_NAME_FIRMWARE_FILE_NAME", "cache.bin"}});
    EXPECT_EQ(Status(fileOnly), "ATTR_VALUE_STATUS_ARGUMENT_MISSING");
    EXPECT_EQ(text(fileOnly.GetAttributeString("ATTR_NAME_ARGUMENT_NAME")), "ATTR_NAME_BUFFER_SIZE");
    EXPECT_TRUE(WritesSince(before).empty());
}

// Any earlier value is removed first, so a null value leaves the device without the attribute.
// Tests use that to present a property that was not reported at all.
void SetPrivate(const DevicePtr& device, const char* name, const char* value)
{
    device->RemovePrivateAttribute(name);
    if (value != nullptr) {
        device->AddPrivateAttribute(Core::PrivateAttributePair(name, Common::Any(Common::string(value))));
    }
}

// The counterpart for public attributes, which are set through the publisher; null again means
// removal only.
void SetPublic(const DevicePtr& device, const char* name, const char* value)
{
    device->RemoveAttribute(name);
    if (value != nullptr) {
        Core::AttributePublisher::PublishAttributeAlways(*device, Core::AttributePair(name, Core::AttributeValue(value)));
    }
}

TEST_F(DeviceFirmwareTest, TheCacheModuleAndCarrierChecks)
{
    Machine();
    Refresh();
    const DevicePtr controller = Controller();
    const DevicePtr drive = Bay(1);
    const char* const family = "ATTR_NAME_CONTROLLER_FIRMWARE_FAMILY";
    // Cache support, cache presence and carrier authentication are all put in order first. The
    // family is then the one condition left to fail, and the two reasons below can only come from
    // it.
    SetPrivate(controller, "ATTR_NAME_QUORVEL_CACHE_SUPPORTED", "ATTR_VALUE_QUORVEL_CACHE_SUPPORTED_TRUE");
    SetPrivate(controller, "ATTR_NAME_QUORVEL_CACHE_INSTALLED", "ATTR_VALUE_QUORVEL_CACHE_INSTALLED_TRUE");
    SetPublic(drive, "ATTR_NAME_CARRIER_AUTHENTICATION_STATUS", "ATTR_VALUE_CARRIER_AUTHENTICATION_STATUS_OK");
    EXPECT_EQ(Reason(WriteFlashFBWCFilter(), controller), "ATTR_VALUE_UNAVAILABLE_REASON_OPERATION_NOT_SUPPORTED");
    EXPECT_EQ(Reason(WriteFlashDriveFennoltFilter(), drive), "ATTR_VALUE_UNAVAILABLE_REASON_OPERATION_NOT_SUPPORTED");
    // Only the controller is changed, yet the drive's filter changes its answer too, so that
    // filter takes the family from the controller and not from the drive.
    SetPrivate(controller, family, "ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_VELTOSK");
    EXPECT_EQ(Reason(WriteFlashFBWCFilter(), controller), "");
    EXPECT_EQ(Reason(WriteFlashDriveFennoltFilter(), drive), "");
    SetPrivate(controller, "ATTR_NAME_QUORVEL_CACHE_SUPPORTED", nullptr);
    EXPECT_EQ(Reason(WriteFlashFBWCFilter(), controller), "ATTR_VALUE_UNAVAILABLE_REASON_WRITE_CACHE_NOT_SUPPORTED");
    SetPublic(drive, "ATTR_NAME_CARRIER_AUTHENTICATION_STATUS", "ATTR_VALUE_CARRIER_AUTHENTICATION_STATUS_FAIL");
    EXPECT_EQ(Reason(WriteFlashDriveFennoltFilter(), drive),
              "ATTR_VALUE_UNAVAILABLE_REASON_CARRIER_AUTHENTICATION_STATUS_NOT_OK");
    // An absent status counts the same as a failed one: the carrier has to be reported OK before
    // the operation is offered.
    SetPublic(drive, "ATTR_NAME_CARRIER_AUTHENTICATION_STATUS", nullptr);
    EXPECT_EQ(Reason(WriteFlashDriveFennoltFilter(), drive),
              "ATTR_VALUE_UNAVAILABLE_REASON_CARRIER_AUTHENTICATION_STATUS_NOT_OK");
    // A drive with no array controller in its storage domain.
    Common::shared_ptr<Core::Device> loose(new Schema::PhysicalDrive(nullptr, 0, 2));
    EXPECT_EQ(Reason(WriteFlashDriveFennoltFilter(), loose), "ATTR_VALUE_UNAVAILABLE_REASON_NOT_APPLICABLE");
    const std::vector<std::uint8_t> image = Image(Emulator::FirmwareKind::DriveCarrier, "ZX CARRIER", "7", 1000);
    const std::size_t before = LogSize();
    // Performed without asking the filter first. The operation itself copes with having no
    // controller to send to: it reports failure and issues no write.
    EXPECT_EQ(Status(Flash<Operations::WriteFlashDriveFennolt>(loose, image)), "ATTR_VALUE_STATUS_FAILURE");
    EXPECT_TRUE(WritesSince(before).empty());
}

TEST_F(DeviceFirmwareTest, CarrierImagesGoToTheControllerByDriveNumber)
{
    Machine([](json& c) {
        c["pci"]["subsystemId"] = kQuorvelBoard >> 16;
        c["sas"] = true;
        SetFeatures(c, 1u << 14);  // drive and carrier authentication
        // Room for drive numbers above 255, which need more than one byte in the command.
        c["maxPhysicalDrives"] = 512;
        c["physicalDrives"][5]["number"] = 5;
        c["physicalDrives"][6]["number"] = 0x123;
        c["physicalDrives"][6]["identify"]["bFennoltAuthentication"] = 1;
    });
    Refresh();
    DevicePtr five, big;
    // Drives are looked up by device number, which is published in decimal: 0x123 appears as
    // "291".
    for (const DevicePtr& drive : All("ATTR_VALUE_TYPE_PHYSICAL_DRIVE")) {
        if (Attr(drive, "ATTR_NAME_DEVICE_NUMBER") == "5") five = drive;
        if (Attr(drive, "ATTR_NAME_DEVICE_NUMBER") == "291") big = drive;
    }
    ASSERT_TRUE(five && big);
    EXPECT_EQ(Attr(big, "ATTR_NAME_CARRIER_AUTHENTICATION_STATUS"), "ATTR_VALUE_CARRIER_AUTHENTICATION_STATUS_OK");
    EXPECT_EQ(Reason(WriteFlashDriveFennoltFilter(), big), "");

    const std::vector<std::uint8_t> image = Image(Emulator::FirmwareKind::DriveCarrier, "ZX CARRIER", "7", 20000);
    std::size_t before = LogSize();
    ASSERT_EQ(Status(Flash<Operations::WriteFlashDriveFennolt>(five, image)), "ATTR_VALUE_STATUS_SUCCESS");
    ASSERT_EQ(Status(Flash<Operations::WriteFlashDriveFennolt>(big, image)), "ATTR_VALUE_STATUS_SUCCESS");
    const std::vector<Sent> sent = WritesSince(before);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].command, 0x6C);
    EXPECT_EQ(sent[0].block, 0x05010000u) << "bytes 00 00 01 05";
    EXPECT_EQ(sent[0].unit >> 8, 0u);
    // Drive number 0x123 is split: its low byte 0x23 goes on top of the block field and its high
    // byte 1 into the upper part of the unit. Number 5 above has a high byte of 0. If the high
    // byte were dropped, the image would go to drive 0x23.
    EXPECT_EQ(sent[1].block, 0x23010000u) << "bytes 00 00 01 23";
    EXPECT_EQ(sent[1].unit >> 8, 1u);
    EXPECT_EQ(sent[1].transfer, 20000u);
    EXPECT_EQ(DriveState(5)["carrierVersion"], 7);
    EXPECT_EQ(DriveState(6)["carrierVersion"], 7);
    // Discovery has to run again before the new version can appear as an attribute; the checks
    // above look at the emulated drive's state directly.
    Refresh();
    for (const DevicePtr& drive : All("ATTR_VALUE_TYPE_PHYSICAL_DRIVE")) {
        if (Attr(drive, "ATTR_NAME_DEVICE_NUMBER") == "291") {
            EXPECT_EQ(Attr(drive, "ATTR_NAME_CARRIER_APPLICATION_VERSION"), "7");
        }
    }

    // One image is of the right kind with a bad checksum, the other is sound but meant for the
    // drive and not its carrier. Both have to be turned down by the device.
    const std::vector<std::uint8_t> bad = Image(Emulator::FirmwareKind::DriveCarrier, "ZX CARRIER", "9", 20000, false);
    const std::vector<std::uint8_t> drives = Image(Emulator::FirmwareKind::PhysicalDrive, "ZX DISK", "9", 20000);
    for (const std::vector<std::uint8_t>* refused : {&bad, &drives}) {
        EXPECT_EQ(Status(Flash<Operations::WriteFlashDriveFennolt>(First("ATTR_VALUE_TYPE_PHYSICAL_DRIVE"), *refused)),
                  "ATTR_VALUE_STATUS_DEVICE_FLASH_ERROR");
    }
    // The entry is created by a successful flash, so its absence, read here as 0, means nothing
    // was stored.
    EXPECT_EQ(DriveState(0).value("carrierVersion", 0), 0);
    before = LogSize();
    EXPECT_EQ(Status(Flash<Operations::WriteFlashDriveFennolt>(First("ATTR_VALUE_TYPE_PHYSICAL_DRIVE"),
                                                               std::vector<std::uint8_t>(100000, 1))),
              "ATTR_VALUE_STATUS_ARGUMENT_INVALID");
    EXPECT_TRUE(WritesSince(before).empty());
}

// The WRITE BUFFER pieces (offset, length) and ATA pieces (block count, block offset).
std::vector<std::pair<std::uint32_t, std::uint32_t>> Pieces(const std::vector<TestSupport::DeviceCommand>& commands)
{
    // Commands with other opcodes are passed over, so status queries between the pieces do not
    // disturb the list. The checks inside run for each piece, and a wrong mode fails the calling
    // test.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> pieces;
    for (const TestSupport::DeviceCommand& c : commands) {
        // WRITE BUFFER; mode 7 downloads microcode at an offset, then saves and activates it.
        if (c.cdb[0] == 0x3B) {
            EXPECT_EQ(c.cdb[1], 0x07);
            // Offset and length are three bytes each, high byte first: 32768 is 0x8000 and arrives
            // as 00 80 00.
            pieces.push_back({(c.cdb[3] << 16) | (c.cdb[4] << 8) | c.cdb[5], (c.cdb[6] << 16) | (c.cdb[7] << 8) | c.cdb[8]});
        } else if (c.cdb[0] == 0x85) {
            // ATA PASS-THROUGH (16) carrying DOWNLOAD MICROCODE, with subcommand 3 for a transfer
            // in pieces at offsets.
            EXPECT_EQ(c.cdb[14], 0x92);
            EXPECT_EQ(c.cdb[4], 0x03);
            // Both values are split into a low and a high byte that are not adjacent in the CDB.
            // They count 512-byte blocks, so an offset of 128 means byte 65536.
            pieces.push_back({c.cdb[6] | (c.cdb[8] << 8), c.cdb[10] | (c.cdb[12] << 8)});
        }
    }
    return pieces;
}

TEST_F(DeviceFirmwareTest, DriveImagesGoInPiecesAndTheDriveActivatesThem)
{
    Machine([](json& c) { c["physicalDrives"][3]["type"] = "sata"; });
    Refresh();
    const DevicePtr sas = Bay(3);
    const DevicePtr sata = Bay(4);
    const char* const writeBuffer = "ATTR_VALUE_FLASH_TYPE_SCSI_WRITE_BUFFER";
    const char* const ata = "ATTR_VALUE_FLASH_TYPE_ATA_PASSTHRU_DOWNLOAD_MICROCODE";
    // Walks the capability tree as OfferedIds does, but collects flash types. Order matters in the
    // comparisons below: a SATA drive is offered the ATA method ahead of WRITE BUFFER.
    const auto types = [](const DevicePtr& drive) {
        Operations::WriteFlashPhysicalDrive operation;
        std::vector<std::string> offered;
        Common::shared_ptr<Core::Capability> root = operation.GetCapability(drive);
        for (auto it = root->ChildrenBegin(); it != root->ChildrenEnd(); ++it) {
            for (auto v = (*it)->ChildrenBegin(); v != (*it)->ChildrenEnd(); ++v) {
                if (text((*it)->GetAttributeString("ATTR_NAME_ATTRIBUTE_NAME")) == "ATTR_NAME_FLASH_TYPE") {
                    offered.push_back(text((*v)->GetAttributeString("ATTR_NAME_FLASH_TYPE")));
                }
            }
        }
        return offered;
    };
    EXPECT_EQ(types(sas), std::vector<std::string>{writeBuffer});
    EXPECT_EQ(types(sata), (std::vector<std::string>{ata, writeBuffer}));

    // 70144 is chosen to leave a short last piece in both methods: 32768 + 32768 + 4608 bytes, or
    // 64 + 64 + 9 blocks of 512.
    const std::vector<std::uint8_t> image = Image(Emulator::FirmwareKind::PhysicalDrive, "ZX DISK", "ZD02", 70144);
    std::size_t before = LogSize();
    ASSERT_EQ(Status(Flash<Operations::WriteFlashPhysicalDrive>(sas, image, {{"ATTR_NAME_FLASH_TYPE", writeBuffer}})),
              "ATTR_VALUE_STATUS_SUCCESS");
    typedef std::vector<std::pair<std::uint32_t, std::uint32_t>> PieceList;
    EXPECT_EQ(Pieces(DeviceSince(before)), (PieceList{{0, 32768}, {32768, 32768}, {65536, 4608}}));
    EXPECT_EQ(DriveState(2)["firmware"], "ZD02");
    // Activating: the drive answers not ready for a while of the emulated clock.
    before = LogSize();
    EXPECT_NE(Status(Flash<Operations::WriteFlashPhysicalDrive>(sas, image, {{"ATTR_NAME_FLASH_TYPE", writeBuffer}})),
              "ATTR_VALUE_STATUS_SUCCESS");
    // One piece instead of three shows that the operation stops at the first error and does not go
    // on sending to a drive that is not ready.
    EXPECT_EQ(Pieces(DeviceSince(before)).size(), 1u) << "the first piece fails";
    // Gives the drive time to finish activating, so that it answers again when Refresh queries it
    // further down.
    Sleep(3000);

    before = LogSize();
    const std::vector<std::uint8_t> sataImage = Image(Emulator::FirmwareKind::PhysicalDrive, "ZX DISK", "ZD03", 70144);
    ASSERT_EQ(Status(Flash<Operations::WriteFlashPhysicalDrive>(sata, sataImage, {{"ATTR_NAME_FLASH_TYPE", ata}})),
              "ATTR_VALUE_STATUS_SUCCESS");
    EXPECT_EQ(Pieces(DeviceSince(before)), (PieceList{{64, 0}, {64, 64}, {9, 128}}));
    EXPECT_EQ(DriveState(3)["firmware"], "ZD03");
    Sleep(3000);
    Refresh();
    // Only the first four characters are compared, so whatever the attribute carries after the
    // revision does not matter.
    EXPECT_EQ(Attr(Bay(3), "ATTR_NAME_FIRMWARE_REVISION").substr(0, 4), "ZD02");
    EXPECT_EQ(Attr(Bay(4), "ATTR_NAME_FIRMWARE_REVISION").substr(0, 4), "ZD03");

    before = LogSize();
    // An exact multiple of the piece size has to end after two pieces, with no empty third one.
    const std::vector<std::uint8_t> whole = Image(Emulator::FirmwareKind::PhysicalDrive, "ZX DISK", "ZD04", 65536);
    ASSERT_EQ(Status(Flash<Operations::WriteFlashPhysicalDrive>(Bay(5), whole, {{"ATTR_NAME_FLASH_TYPE", writeBuffer}})),
              "ATTR_VALUE_STATUS_SUCCESS");
    EXPECT_EQ(Pieces(DeviceSince(before)), (PieceList{{0, 32768}, {32768, 32768}}));

    struct Case {
        const char* what;
        std::vector<std::uint8_t> image;
    };
    const Case cases[] = {
        {"another model's", Image(Emulator::FirmwareKind::PhysicalDrive, "ZX OTHER DISK", "ZD09", 70144)},
        {"a bad checksum", Image(Emulator::FirmwareKind::PhysicalDrive, "ZX DISK", "ZD09", 70144, false)},
    };
    // Both cases use the same drive with no pause between them. That works because a refused image
    // starts no activation: the second case still gets all three of its pieces accepted for
    // sending.
    for (const Case& c : cases) {
        before = LogSize();
        EXPECT_EQ(Status(Flash<Operations::WriteFlashPhysicalDrive>(Bay(6), c.image,
                                                                    {{"ATTR_NAME_FLASH_TYPE", writeBuffer}})),
                  "ATTR_VALUE_STATUS_DEVICE_FLASH_ERROR")
            << c.what;
        EXPECT_EQ(Pieces(DeviceSince(before)).size(), 3u) << c.what << ": sent whole";
        // The firmware entry may be absent on a drive that was never flashed, so the default ZD01
        // stands for its unchanged revision.
        EXPECT_EQ(DriveState(5).value("firmware", "ZD01"), "ZD01") << c.what;
    }
    before = LogSize();
    // 1000 bytes are one block of 512 and 488 over. The ATA method can only state whole blocks, so
    // the size is refused before any piece is sent.
    const std::vector<std::uint8_t> odd = Image(Emulator::FirmwareKind::PhysicalDrive, "ZX DISK", "ZD09", 1000);
    const Core::OperationReturn refused =
        Flash<Operations::WriteFlashPhysicalDrive>(Bay(4), odd, {{"ATTR_NAME_FLASH_TYPE", ata}});
    EXPECT_EQ(Status(refused), "ATTR_VALUE_STATUS_ARGUMENT_INVALID");
    EXPECT_EQ(text(refused.GetAttributeString("ATTR_NAME_ARGUMENT_NAME")), "ATTR_NAME_BUFFER_SIZE");
    EXPECT_TRUE(DeviceSince(before).empty());
}

TEST_F(DeviceFirmwareTest, TheDeferredUpdateRecordOfADrive)
{
    std::string record;
    // Builds the record as hex text in which each byte equals its own position, for example 0x1F
    // at position 31. A shifted or shortened answer then shows at once in the comparison below.
    for (int i = 0; i < 156; ++i) {
        static const char* const digits = "0123456789ABCDEF";
        record += digits[(i >> 4) & 15];
        record += digits[i & 15];
    }
    Machine([&](json& c) {
        c["sas"] = true;
        c["maxPhysicalDrives"] = 512;
        c["physicalDrives"][6]["number"] = 0x123;
        c["physicalDrives"][6]["deferredUpdate"] = record;
    });
    Refresh();
    DevicePtr big;
    for (const DevicePtr& drive : All("ATTR_VALUE_TYPE_PHYSICAL_DRIVE")) {
        if (Attr(drive, "ATTR_NAME_DEVICE_NUMBER") == "291") big = drive;
    }
    ASSERT_TRUE(big);
    // The filler 0xEE is 238, above the highest record byte of 155, so any position left unfilled
    // is bound to fail the comparison.
    std::vector<std::uint8_t> buffer(156, 0xEE);
    std::size_t before = LogSize();
    // Succeeds although the filter would refuse this drive at this point, as the first filter
    // check below shows: performing an operation does not consult its filter.
    ASSERT_EQ(Status(Flash<Operations::SenseDeferredUpdate>(big, buffer)), "ATTR_VALUE_STATUS_SUCCESS");
    const std::vector<Sent> reads = ReadsSince(before, 0x27);
    ASSERT_EQ(reads.size(), 1u);
    EXPECT_EQ(reads[0].block, 0x23000000u) << "the drive number's low byte on top";
    // The high byte of drive number 0x123, carried in the unit as it is for carrier images.
    EXPECT_EQ(reads[0].unit >> 8, 1u);
    EXPECT_EQ(reads[0].transfer, 156u);
    for (int i = 0; i < 156; ++i) {
        EXPECT_EQ(buffer[i], i) << i;
    }

    before = LogSize();
    std::vector<std::uint8_t> larger(512, 0xEE);
    const Core::OperationReturn refused = Flash<Operations::SenseDeferredUpdate>(big, larger);
    EXPECT_EQ(Status(refused), "ATTR_VALUE_STATUS_ARGUMENT_INVALID");
    EXPECT_EQ(text(refused.GetAttributeString("ATTR_NAME_ARGUMENT_NAME")), "ATTR_NAME_BUFFER_SIZE");
    EXPECT_TRUE(ReadsSince(before, 0x27).empty());
    // The filler is still in place, so the refused call did not write to the caller's buffer.
    EXPECT_EQ(larger[0], 0xEE);

    // The controller's deferred-flash version decides which drives it serves.
    const DevicePtr controller = Controller();
    EXPECT_EQ(Reason(SenseDeferredUpdateFilter(), big), "ATTR_VALUE_UNAVAILABLE_REASON_DDFF_VERSION_NOT_AVAILABLE");
    // From here the same drive is judged under changed attributes. A version for SAS only accepts
    // it until its interface is switched to SATA, and the version covering both accepts it again.
    SetPrivate(controller, "ATTR_NAME_DDFF_VERSION", "ATTR_VALUE_DDFF_VERSION_SAS_ONLY");
    EXPECT_EQ(Reason(SenseDeferredUpdateFilter(), big), "");
    SetPublic(big, "ATTR_NAME_INTERFACE", "ATTR_VALUE_INTERFACE_SATA");
    EXPECT_EQ(Reason(SenseDeferredUpdateFilter(), big), "ATTR_VALUE_UNAVAILABLE_REASON_DRIVE_TYPE_NOT_SUPPORTED_BY_DDFF");
    SetPrivate(controller, "ATTR_NAME_DDFF_VERSION", "ATTR_VALUE_DDFF_VERSION_SAS_AND_SATA");
    EXPECT_EQ(Reason(SenseDeferredUpdateFilter(), big), "");
}

} // namespace

}  // namespace DeviceFirmwareMachineTestFile
