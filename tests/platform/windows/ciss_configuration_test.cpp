// A logical-drive configuration written through the controller node in one
// process is what the controller answers in the next; a refused one leaves
// the machine as it was.

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "machine_fixture.h"
#include "platform/windows/bmic/bmic_controller.h"
#include "platform/windows/ciss/ciss_device.h"
#include "tests/support/structure_fields.h"

namespace CissConfigurationTestFile {

namespace {

using TestSupport::fieldOffset;
using TestSupport::fieldValue;
using TestSupport::setFieldValue;

using nlohmann::json;
using Bytes = std::vector<std::uint8_t>;
using namespace Hardware;

const std::uint8_t kControllerLun[8] = {};
const char* const LDC = "LOGICAL_DRIVE_CONFIG";

// Joins the node's own BMIC logic to a pass-through device on port 0. Its objects share nothing in
// memory, so what one of them sees of another's write must have come through the emulated
// controller.
class Controller : public BmicControllerNode<DefaultBmicController> {
public:
    Controller() : BmicControllerNode(ContextRef(), ChainRef()), device_(0, kControllerLun) {}
    DexmoStatus sendScsiRequest(std::uint32_t subCode, _DEXMO_SCSI_REQUEST* request) override {
        return device_.sendScsiRequest(subCode, request);
    }

private:
    Driver::ScsiPortCissDevice device_;
};

// Keeps the statuses next to the bytes, since the buffer alone does not tell whether the command
// worked.
struct Answer {
    BmicOutcome outcome;
    Bytes data;
};

// One BMIC command through the node's request handler, as the core sends it.
Answer bmic(Controller& c, std::uint32_t subCode, std::uint8_t command, std::uint16_t unit, Bytes data) {
    // The data is moved in first, so that the request points into the buffer that is returned. For
    // a read it comes back filled; for a write it holds the bytes to send.
    Answer answer{BmicOutcome(), std::move(data)};
    _DEXMO_BMIC_REQUEST request;
    // Zeroing leaves the transfer override unset, so the length sent is that of the buffer.
    std::memset(&request, 0, sizeof(request));
    request.command = command;
    request.unitNumber = unit;
    request.dataBuffer = answer.data.data();
    request.dataLength = static_cast<std::uint32_t>(answer.data.size());
    BmicRequestStruct record = {subCode, &request};
    answer.outcome.result = c.write(nullptr, record);
    // The statuses are taken after the write, which fills them in the request; result alone does
    // not show a refusal by the controller.
    answer.outcome.scsiStatus = request.scsiStatus;
    answer.outcome.commandStatus = request.commandStatus;
    return answer;
}

// A whole structure: the first 512 bytes tell the total length.
Bytes readWhole(Controller& c, std::uint8_t command, std::uint16_t unit, const char* structure) {
    Answer first = bmic(c, 1, command, unit, Bytes(512, 0));
    const std::uint64_t total = fieldValue(first.data, structure, "dwTotalStructureLength");
    // The second read starts from the beginning with a buffer of the told size. If the first read
    // leaves its buffer zeroed, the total is 0 and those 512 zero bytes are the result, so callers
    // see zero fields and no error.
    return total > 512 ? bmic(c, 1, command, unit, Bytes(total, 0)).data : first.data;
}

// RAID 1 on the given drives, built from the sensed record of an unused number.
Bytes raid1Record(Controller& c, std::uint16_t number, std::vector<unsigned> drives, std::uint64_t blocks) {
    // Starting from the sensed record keeps the controller's own values in the fields that are not
    // set here.
    Bytes r = readWhole(c, 0x50, number, LDC);
    setFieldValue(r, LDC, "wAssignedDrives", drives.size());
    setFieldValue(r, LDC, "wPhysicalDrives", drives.size());
    setFieldValue(r, LDC, "wFaultToleranceMode", 2);
    setFieldValue(r, LDC, "wDrivesConsumedForFaultTolerance", 1);
    setFieldValue(r, LDC, "qwBigBlocksInLogicalDrive", blocks);
    // The field lies in a nested table, so its place is the sum of two offsets. Both bytes are set
    // to 0xFF, which reads 0xFFFF in either byte order.
    const std::uint32_t cylinders = fieldOffset(LDC, "logicalDriveParamTable") +
                                    fieldOffset("DRIVE_PARAM_TABLE", "wMaxCylinders");
    r.at(cylinders) = 0xFF;
    r.at(cylinders + 1) = 0xFF;
    setFieldValue(r, LDC, "wDistribution", 128);
    setFieldValue(r, LDC, "dwDataOffset", 0);
    setFieldValue(r, LDC, "dwSignature", 0x12345678);
    const std::uint32_t map = fieldOffset(LDC, "pbBigDriveAssignmentMap");
    // Drives 2 and 3 set 0x04 and 0x08 in the first byte, 0x0C together. Bits are just added, so
    // the sensed map must be empty, as it is for an unused number.
    for (unsigned d : drives) r.at(map + d / 8) |= static_cast<std::uint8_t>(1u << (d % 8));
    return r;
}

// Runs the write in a child process; answers 0 when it succeeded, 1 when the
// controller refused it, 0xFF when the request itself failed.
int writeInChildProcess(std::uint16_t number, std::vector<unsigned> drives, std::uint64_t blocks) {
    const pid_t child = fork();
    if (child == 0) {
        Controller c;
        // The record is sensed in the child as well, so the parent takes no part in the write and
        // learns of it through the exit code.
        Answer written = bmic(c, 2, 0x51, number, raid1Record(c, number, drives, blocks));
        // _exit() leaves without running the exit handlers or flushing the stdio buffers that the
        // child inherited from the test program.
        _exit(written.outcome.result != kDXSInfoNoErr ? 0xFF : written.outcome.succeeded() ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    // -1 marks a child that was ended by a signal, which none of the exit codes above can be taken
    // for.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class CissConfigurationTest : public MachineTest {
protected:
    void SetUp() override {
        MachineTest::SetUp();
        writeMachine();
    }
};

TEST_F(CissConfigurationTest, AWriteInOneProcessIsSeenInTheNext) {
    // The checks below need the new volume, so the test ends here if the write failed.
    ASSERT_EQ(writeInChildProcess(1, {2, 3}, 1000000), 0);

    Controller next;
    const Bytes identify = readWhole(next, 0x11, 0, "IDENTIFY_CONTROLLER");
    // The default machine has one logical drive; the write adds number 1.
    EXPECT_EQ(fieldValue(identify, "IDENTIFY_CONTROLLER", "bConfiguredLogicalDrives"), 2u);
    const Answer logical = bmic(next, 1, 0x10, 1, Bytes(512, 0));
    EXPECT_TRUE(logical.outcome.succeeded());
    EXPECT_EQ(fieldValue(logical.data, "IDENTIFY_LOGICAL_DRIVE", "dwBlocksOnVolume"), 1000000u);
    const Bytes configuration = readWhole(next, 0x50, 1, LDC);
    EXPECT_EQ(fieldValue(configuration, LDC, "wAssignedDrives"), 2u);
    // In RAID 1 on two drives each holds a full copy, so the blocks per drive equal those of the
    // volume.
    EXPECT_EQ(fieldValue(configuration, LDC, "dwBlocksPerDrive"), 1000000u);
    const Answer status = bmic(next, 1, 0x12, 1, Bytes(1536, 0));
    EXPECT_TRUE(status.outcome.succeeded());
    EXPECT_EQ(fieldValue(status.data, "LOGICAL_DRIVE_STATUS", "bUnitStatus"), 0u);

    // And the discovery of the next process finds it.
    ChainRef node(new Controller);
    ManageableDeviceList found;
    dynamic_cast<Controller*>(node.get())->discover(nullptr, DX_CLASS_LOGICAL_DISK, found);
    std::vector<std::string> names;
    for (ManageableDevice* device : found) {
        // The name is read before the device is deleted, as the list does not own its devices.
        names.push_back(device->readName());
        delete device;
    }
    EXPECT_EQ(names, std::vector<std::string>({"ldrive 0", "ldrive 1"}));
}

TEST_F(CissConfigurationTest, ARefusedWriteChangesNothing) {
    // Just the controllers are compared, so changes elsewhere in the machine do not count.
    const json before = readMachine()["controllers"];
    // Drives 0 and 1 hold logical drive 0 already.
    EXPECT_EQ(writeInChildProcess(1, {0, 1}, 1000000), 1);
    EXPECT_EQ(readMachine()["controllers"], before);
    Controller next;
    EXPECT_EQ(fieldValue(readWhole(next, 0x11, 0, "IDENTIFY_CONTROLLER"), "IDENTIFY_CONTROLLER", "bConfiguredLogicalDrives"),
              1u);
    EXPECT_EQ(fieldValue(readWhole(next, 0x50, 1, LDC), LDC, "wAssignedDrives"), 0u);
}

}  // namespace

}  // namespace CissConfigurationTestFile
