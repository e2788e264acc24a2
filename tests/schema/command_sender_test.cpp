// The command sender's rules, and the identify-physical-drive request, over a
// BMIC face that records what it is asked and answers as told.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "command/bmic/controller_commands.h"
#include "command/bmic/traits.h"
#include "command/scsi/scsi_commands.h"
#include "schema/adapter/host_bus_adapter.h"
#include "schema/command/command_sender.h"
#include "schema/controller/array_controller.h"
#include "schema/drive/physical_drive.h"
#include "tests/schema/schema_test_support.h"

namespace CommandSenderTestFile {

using namespace SchemaTest;

namespace {

typedef Common::shared_ptr<Core::Device> DevicePtr;

// Takes the place of a controller. A test sets `answer` to play the device's part, filling in
// statuses or data and returning whether the request went through, then reads `seen` to check what
// was sent.
class RecordingBmic : public BMICDevice {
public:
    std::uint8_t getTarget() override { return target; }
    std::uint16_t getMaxLogicalDrives() override { return 64; }
    std::uint16_t getMaxPhysicalDrives() override { return 256; }
    bool sendBmic(BmicCommandRequest& request) override
    {
        // Copied before `answer` runs, so the record shows the request as it was sent and not the
        // statuses written into it afterwards. The copy is shallow for the data pointer, which
        // still leads to the sender's buffer.
        seen.push_back(request);
        // Without an `answer` the request succeeds and is left untouched.
        return answer ? answer(request) : true;
    }
    // Indexing the map yields 0 for a command whose size was never set, and enters that 0.
    std::uint32_t getTransferSize(std::uint8_t command) override { return sizes[command]; }
    void setTransferSize(std::uint8_t command, std::uint32_t size) override { sizes[command] = size; }

    std::uint8_t target = 0;
    std::vector<BmicCommandRequest> seen;
    std::function<bool(BmicCommandRequest&)> answer;
    std::map<std::uint8_t, std::uint32_t> sizes;
};

// A plain read command of the controller.
typedef SenseControllerCommand<IdentifyControllerTrait> IdentifyController;

// Returns the names in the result's own order, so comparing against a list checks both that
// nothing extra was published and the order in which the attributes are walked.
std::vector<std::string> Names(const Core::OperationReturn& result)
{
    std::vector<std::string> names;
    for (Core::AttributeSource::iterator it = result.AttributesBegin(); it != result.AttributesEnd(); ++it) {
        names.push_back(text(it->first));
    }
    return names;
}

std::string Get(const Core::OperationReturn& result, const char* name)
{
    return text(result.GetAttributeString(name));
}

TEST(CommandSender, NothingIsSentOnceTheResultHasFailed)
{
    RecordingBmic device;
    IdentifyController command(0, 0, 0);
    Core::OperationReturn failed("ATTR_VALUE_STATUS_FAILURE");
    // Skipping returns true: the command is not counted as a new failure. A caller that needs to
    // know whether the operation worked has to look at the result and not at this return value.
    EXPECT_TRUE(SendCommandAndPublishStatus(command, device, &failed));
    EXPECT_EQ(Names(failed), (std::vector<std::string>{"ATTR_NAME_STATUS"}));

    Core::OperationReturn blank;
    // A result with no status attribute at all is treated like a failed one, so nothing is sent
    // for it either.
    blank.RemoveAttribute("ATTR_NAME_STATUS");
    EXPECT_TRUE(SendCommandAndPublishStatus(command, device, &blank));
    // Covers both calls above, the failed result and the blank one. The count of 1 further down
    // therefore belongs to the successful result alone.
    EXPECT_TRUE(device.seen.empty());

    Core::OperationReturn ok("ATTR_VALUE_STATUS_SUCCESS");
    EXPECT_TRUE(SendCommandAndPublishStatus(command, device, &ok));
    EXPECT_EQ(device.seen.size(), 1u);
    // A command that succeeds adds no attributes; the status that was there before is still the
    // only one.
    EXPECT_EQ(Names(ok), (std::vector<std::string>{"ATTR_NAME_STATUS"}));
}

TEST(CommandSender, DriverFailurePublishesOnlyTheSignedLowLevelStatus)
{
    RecordingBmic device;
    device.answer = [](BmicCommandRequest& request) {
        // The driver result is published as a signed 32-bit number: 0x80000004 is 2147483652, and
        // less 4294967296 that gives -2147483644.
        request.driverResult = 0x80000004u;
        return false;
    };
    IdentifyController command(0, 0, 0);
    Core::OperationReturn result("ATTR_VALUE_STATUS_SUCCESS");
    EXPECT_FALSE(SendCommandAndPublishStatus(command, device, &result));
    // The list is exact: once the driver itself reports an error, no SCSI status or sense
    // attributes are published beside it.
    EXPECT_EQ(Names(result), (std::vector<std::string>{"ATTR_NAME_LOW_LEVEL_STATUS", "ATTR_NAME_STATUS"}));
    EXPECT_EQ(Get(result, "ATTR_NAME_LOW_LEVEL_STATUS"), "-2147483644");
    EXPECT_EQ(Get(result, "ATTR_NAME_STATUS"), "ATTR_VALUE_STATUS_COMMUNICATION_ERROR");

    // Later commands of the same operation are not sent.
    const std::size_t sent = device.seen.size();
    EXPECT_TRUE(SendCommandAndPublishStatus(command, device, &result));
    EXPECT_EQ(device.seen.size(), sent);
}

TEST(CommandSender, CheckConditionPublishesStatusAndSenseBytes)
{
    RecordingBmic device;
    device.answer = [](BmicCommandRequest& request) {
        request.commandStatus = 1;
        request.scsiStatus = 2;
        // The positions are those of fixed-format SCSI sense data: the key in byte 2, the
        // additional code in byte 12 and its qualifier in byte 13. The length of 18 set below
        // takes in all three.
        request.sense[2] = 5;
        request.sense[12] = 0x24;
        request.sense[13] = 0;
        request.senseLength = 18;
        return false;
    };
    IdentifyController command(0, 0, 0);
    Core::OperationReturn result("ATTR_VALUE_STATUS_SUCCESS");
    EXPECT_FALSE(SendCommandAndPublishStatus(command, device, &result));
    EXPECT_EQ(Get(result, "ATTR_NAME_SCSI_COMMAND_STATUS"), "1");
    EXPECT_EQ(Get(result, "ATTR_NAME_SCSI_STATUS"), "2");
    EXPECT_EQ(Get(result, "ATTR_NAME_SCSI_SENSE_KEY"), "5");
    // Sense values are published in decimal, so the 0x24 from the answer reads 36.
    EXPECT_EQ(Get(result, "ATTR_NAME_SCSI_ASC"), "36");
    // A qualifier of 0 is still published and not left out as empty.
    EXPECT_EQ(Get(result, "ATTR_NAME_SCSI_ASCQ"), "0");
    EXPECT_FALSE(result.HasAttribute("ATTR_NAME_LOW_LEVEL_STATUS"));
    EXPECT_EQ(Get(result, "ATTR_NAME_STATUS"), "ATTR_VALUE_STATUS_FAILURE");

    // An outcome the status table maps to success counts as no failure.
    SCSIStatus::addStatusMapping(1, 2, 5, 0x24, 0, "ATTR_VALUE_STATUS_SUCCESS");
    Core::OperationReturn tolerated("ATTR_VALUE_STATUS_SUCCESS");
    // The device still returns false here, so the true comes from the mapped status.
    EXPECT_TRUE(SendCommandAndPublishStatus(command, device, &tolerated));
    EXPECT_EQ(Get(tolerated, "ATTR_NAME_STATUS"), "ATTR_VALUE_STATUS_SUCCESS");
    // The mapping is set through static calls and outlasts this test, so it has to be removed
    // again. The checks above do not stop the test when they fail, so this line is reached either
    // way.
    SCSIStatus::removeStatusMapping(1, 2, 5, 0x24, 0);
}

TEST(CommandSender, FailureWithNothingToShowIsACommunicationError)
{
    // Refused with every status 0, as a device with no controller to reach answers.
    RecordingBmic device;
    device.answer = [](BmicCommandRequest&) { return false; };
    IdentifyController command(0, 0, 0);
    Core::OperationReturn result("ATTR_VALUE_STATUS_SUCCESS");
    EXPECT_FALSE(SendCommandAndPublishStatus(command, device, &result));
    EXPECT_EQ(Get(result, "ATTR_NAME_STATUS"), "ATTR_VALUE_STATUS_COMMUNICATION_ERROR");
    // The zero SCSI status is published here, unlike after a driver error, where no SCSI attribute
    // appears.
    EXPECT_EQ(Get(result, "ATTR_NAME_SCSI_STATUS"), "0");

    // A drive outside any tree forwards to nothing.
    Schema::PhysicalDrive orphan(nullptr, 1, 0);
    Core::OperationReturn orphaned("ATTR_VALUE_STATUS_SUCCESS");
    EXPECT_FALSE(SendCommandAndPublishStatus(command, orphan, &orphaned));
    EXPECT_EQ(Get(orphaned, "ATTR_NAME_STATUS"), "ATTR_VALUE_STATUS_COMMUNICATION_ERROR");
}

// Makes a controller whose identity block is zero except for one bit, 0x20 of byte 145. That bit
// decides how IdentifyPhysicalDrive encodes the drive index: set, drive 5 becomes 0x05000000, and
// clear, 0x85000000.
DevicePtr SasController(bool ports)
{
    Schema::ArrayController* controller = new Schema::ArrayController(nullptr, 0, 64, 256, "K");
    _IDENTIFY_CONTROLLER identify;
    std::memset(&identify, 0, sizeof identify);
    identify.bytes[145] = ports ? 0x20 : 0;
    controller->SetIdentityFlags(identify);
    return DevicePtr(controller);
}

TEST(IdentifyPhysicalDrive, RequestCarriesTheDriveIndexInTheBlockAndAddressingByte)
{
    struct Case {
        std::uint16_t drive;
        bool sas;
        std::uint8_t target;
        std::uint32_t block;
        std::uint8_t high;
    };
    // The low byte of the index goes into the top byte of the block, with 0x80 added when the
    // controller is not SAS, and the high byte goes into the upper half of the unit. Drive 300 is
    // 0x012C, so the block starts with 0x2C or 0xAC and the high byte is 1. With target 1 the
    // bytes of 0x05000000 are turned round to 0x00000005.
    const std::vector<Case> cases = {
        {5, true, 0, 0x05000000u, 0},
        {5, false, 0, 0x85000000u, 0},
        {300, true, 0, 0x2C000000u, 1},
        {300, false, 0, 0xAC000000u, 1},
        // A device with a target byte gets the block field reversed once.
        {5, true, 1, 0x00000005u, 0},
    };
    for (const Case& c : cases) {
        // The target is a one-byte integer, which a stream would print as a character, hence the
        // cast.
        SCOPED_TRACE(testing::Message() << "drive " << c.drive << (c.sas ? " sas" : "") << " target " << int(c.target));
        RecordingBmic device;
        device.target = c.target;
        device.answer = [](BmicCommandRequest& request) {
            // Marks one byte of the buffer the request points at. Finding it in `out` afterwards
            // proves that the caller receives the data the device wrote.
            static_cast<unsigned char*>(request.data)[120] = 2;
            return true;
        };
        Common::copy_ptr<_PHYSICAL_DRIVE_STATUS> out;
        Core::OperationReturn result = IdentifyPhysicalDrive(SasController(c.sas), device, c.drive, out);
        // Stops the case here if nothing was sent, since the checks below read the first recorded
        // request.
        ASSERT_EQ(device.seen.size(), 1u);
        EXPECT_EQ(device.seen[0].command, 0x15);
        EXPECT_EQ(device.seen[0].direction, kBmicDirectionRead);
        EXPECT_EQ(device.seen[0].block, c.block);
        EXPECT_EQ(device.seen[0].unit >> 8, c.high);
        // The full 2048 bytes are asked for although the device has no transfer size stored for
        // this command.
        EXPECT_EQ(device.seen[0].dataLength, 2048u);
        EXPECT_TRUE(result.Succeeded());
        ASSERT_NE(out.get(), nullptr);
        EXPECT_EQ(out->bytes[120], 2);
    }
}

TEST(IdentifyPhysicalDrive, FailureStillHandsBackTheBuffer)
{
    RecordingBmic device;
    device.answer = [](BmicCommandRequest& request) {
        request.driverResult = 5;
        return false;
    };
    Common::copy_ptr<_PHYSICAL_DRIVE_STATUS> out;
    // A null controller is accepted and gets the encoding of one that is not SAS: drive 1 with
    // 0x80 added gives the block 0x81000000 checked below.
    Core::OperationReturn result = IdentifyPhysicalDrive(DevicePtr(), device, 1, out);
    EXPECT_EQ(Get(result, "ATTR_NAME_STATUS"), "ATTR_VALUE_STATUS_COMMUNICATION_ERROR");
    EXPECT_EQ(Get(result, "ATTR_NAME_LOW_LEVEL_STATUS"), "5");
    EXPECT_EQ(device.seen[0].block, 0x81000000u);
    // The buffer is set even after a failure, so a caller must judge by the result and not by
    // whether the pointer is null.
    EXPECT_NE(out.get(), nullptr);
}

} // namespace

namespace {

// The SCSI counterpart of RecordingBmic, with the same meaning of `answer`, but it counts the
// requests and does not keep copies of them.
class RecordingScsi : public SCSIDevice {
public:
    bool sendScsi(ScsiCommandRequest& request) override
    {
        ++sent;
        return answer ? answer(request) : true;
    }
    bool rescan() override { return true; }

    int sent = 0;
    std::function<bool(ScsiCommandRequest&)> answer;
};

TEST(CommandSender, ScsiCommandsGoThroughTheScsiAdapterOnce)
{
    RecordingScsi device;
    device.answer = [](ScsiCommandRequest& request) {
        // The command status and driver result are left alone, so the SCSI status and sense data
        // are what the sender has to go on. The code 0x29 is expected back as decimal 41.
        request.scsiStatus = 2;
        request.sense[2] = 6;
        request.sense[12] = 0x29;
        request.senseLength = 18;
        return false;
    };
    TestUnitReady command;
    Core::OperationReturn result("ATTR_VALUE_STATUS_SUCCESS");
    EXPECT_FALSE(SendCommandAndPublishStatus(command, device, &result));
    // The failed command is not sent a second time, even though this sense data is a unit
    // attention, which senders often retry.
    EXPECT_EQ(device.sent, 1);
    EXPECT_EQ(Get(result, "ATTR_NAME_SCSI_STATUS"), "2");
    EXPECT_EQ(Get(result, "ATTR_NAME_SCSI_SENSE_KEY"), "6");
    EXPECT_EQ(Get(result, "ATTR_NAME_SCSI_ASC"), "41");
    // The device did answer with a SCSI status, so this is a plain failure and not a communication
    // error.
    EXPECT_EQ(Get(result, "ATTR_NAME_STATUS"), "ATTR_VALUE_STATUS_FAILURE");

    // An initiator outside a tree has no storage system to send through.
    Schema::Initiator initiator("X");
    Core::OperationReturn unsent("ATTR_VALUE_STATUS_SUCCESS");
    EXPECT_FALSE(SendCommandAndPublishStatus(command, initiator, &unsent));
    EXPECT_EQ(Get(unsent, "ATTR_NAME_STATUS"), "ATTR_VALUE_STATUS_COMMUNICATION_ERROR");
}

} // namespace

}  // namespace CommandSenderTestFile
