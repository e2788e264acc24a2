/*
 * Checks the emulated array controller from the outside: commands go in as raw command bytes and
 * the answers are read back by structure field name. The helpers build commands and configuration
 * records, and the tests then compare status, transferred length, field values and the JSON state
 * underneath. A controller works on the JSON object it was given and writes its changes into it,
 * so that object must outlive the controller and can be compared or reloaded afterwards.
 * Configuration records start from the answer for an unused logical drive number, so a sense comes
 * before a write.
 */
#include "emulation/machine/kestrel/kestrel_controller.h"

#include "emulation/machine/machine.h"
#include "tests/support/structure_fields.h"
#include "tests/support/kestrel_requests.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace KestrelControllerTestFile {

namespace {

using Emulator::CommandStatus::DataUnderrun;
using Emulator::CommandStatus::InvalidCommand;
using Emulator::CommandStatus::Success;
using Emulator::CommandStatus::TargetStatus;
using namespace TestSupport::KestrelNames;

// Reads a little-endian number of up to 8 bytes: 00 02 00 00 gives 512. Access goes through at(),
// so an offset past the end throws and fails the test instead of reading stray memory.
std::uint64_t le(const Bytes& b, std::size_t offset, std::size_t width) {
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < width; ++i) v |= static_cast<std::uint64_t>(b.at(offset + i)) << (8 * i);
    return v;
}

// The counterpart of le. Bits of v above the given width are dropped.
void putLe(Bytes& b, std::size_t offset, std::size_t width, std::uint64_t v) {
    for (std::size_t i = 0; i < width; ++i) b.at(offset + i) = static_cast<std::uint8_t>(v >> (8 * i));
}

// Bits count from the lowest bit of the first byte: number 10 is bit 2 of byte 1. The drive maps
// in the structures use this order.
bool bit(const Bytes& b, std::size_t offset, unsigned n) { return (b.at(offset + n / 8) >> (n % 8)) & 1; }

using Reply = TestSupport::KestrelReply;
using TestSupport::bmicCdb;

Reply send(KestrelController& c, Bytes cdb, DataDirection direction, Bytes data) {
    return TestSupport::sendKestrel(c, std::move(cdb), direction, std::move(data));
}

// buffer is the memory offered and asked is the length written into the command, so a test can
// make them disagree. An asked of 0 stands for the buffer's size, so a command that really asks
// for nothing has to be built with send.
Reply bmicRead(KestrelController& c, std::uint8_t command, std::uint16_t unit = 0, std::uint32_t block = 0,
               std::size_t buffer = 512, std::size_t asked = 0) {
    if (asked == 0) asked = buffer;
    return send(c, bmicCdb(false, command, unit, block, static_cast<std::uint16_t>(asked)), DataDirection::FromDevice,
                Bytes(buffer, 0));
}

// Reads a whole structure the way the library does: the default size first,
// then the total length the answer reports.
Bytes readWhole(KestrelController& c, std::uint8_t command, std::uint16_t unit, std::size_t size, std::size_t lengthAt) {
    Reply first = bmicRead(c, command, unit, 0, size);
    EXPECT_EQ(first.result.commandStatus, Success);
    // Holds even when the first answer was cut, because the field states the whole size. An
    // extended identify reports 608, for example, and is then read a second time with a 608-byte
    // buffer.
    const std::size_t total = le(first.data, lengthAt, 4);
    // When the structure fits, the first buffer is returned at its full requested size, so the
    // result may be longer than the structure.
    if (total <= size) return first.data;
    Reply second = bmicRead(c, command, unit, 0, total);
    EXPECT_EQ(second.result.commandStatus, Success);
    return second.data;
}

Bytes identify(KestrelController& c) { return readWhole(c, 0x11, 0, 512, fieldOffset("IDENTIFY_CONTROLLER", "dwTotalStructureLength")); }
Bytes config(KestrelController& c, std::uint16_t ld) {
    return readWhole(c, 0x50, ld, 512, fieldOffset("LOGICAL_DRIVE_CONFIG", "dwTotalStructureLength"));
}

const char* const LDC = "LOGICAL_DRIVE_CONFIG";

// A configuration record as the library builds one: a sensed answer of an
// unused number, with the new logical drive's fields set.
Bytes makeRecord(KestrelController& c, std::uint16_t unused, std::vector<unsigned> drives, unsigned faultTolerance,
                 unsigned consumed, std::uint64_t blocks, std::uint64_t offset, std::uint16_t stripe = 128) {
    // Starting from the controller's own answer gives the record its right length and, on larger
    // controllers, the offsets of the extended maps. The number must be unused, since the drive
    // bits are added to the map below without clearing it first.
    Bytes r = config(c, unused);
    setFieldValue(r, LDC, "wAssignedDrives", drives.size());
    setFieldValue(r, LDC, "wPhysicalDrives", drives.size());
    setFieldValue(r, LDC, "wFaultToleranceMode", faultTolerance);
    setFieldValue(r, LDC, "wDrivesConsumedForFaultTolerance", consumed);
    setFieldValue(r, LDC, "qwBigBlocksInLogicalDrive", blocks);
    // wMaxCylinders sits inside a nested table, so its place is the sum of two offsets and it is
    // written directly.
    putLe(r, fieldOffset(LDC, "logicalDriveParamTable") + fieldOffset("DRIVE_PARAM_TABLE", "wMaxCylinders"), 2, 0xFFFF);
    setFieldValue(r, LDC, "wDistribution", stripe);
    setFieldValue(r, LDC, "dwDataOffset", offset);
    setFieldValue(r, LDC, "dwSignature", 0x12345678);
    const std::size_t maxPhysical = fieldValue(r, LDC, "wMaximumPhysicalDevicesSupported");
    // Up to 128 drives fit the map in the fixed part. Beyond that, the map lies in the extended
    // area at an offset the record itself states, so the limit must be read before a bit is set.
    const std::size_t map = maxPhysical > 128 ? fieldValue(r, LDC, "wOffsetToExtendedDriveAssignmentMap")
                                              : fieldOffset(LDC, "pbBigDriveAssignmentMap");
    // Drive 131 becomes bit 3 of byte 16 in the map, since 131 = 16 * 8 + 3.
    for (unsigned d : drives) r.at(map + d / 8) |= static_cast<std::uint8_t>(1u << (d % 8));
    return r;
}

Reply writeConfig(KestrelController& c, std::uint16_t ld, Bytes record) {
    // Taken before the call, because the record is moved away in the same argument list and its
    // size could otherwise be read too late.
    const auto length = static_cast<std::uint16_t>(record.size());
    return send(c, bmicCdb(true, 0x51, ld, 0, length), DataDirection::ToDevice, std::move(record));
}

// The default machine's controller: eight drives of 585937500 blocks, one
// RAID 1 logical drive on the first two.
json defaultController() { return json::parse(Emulator::defaultMachineText())["controllers"][0]; }

// Numbers run on from firstNumber, while bays cycle through 1 to 255 and start over at 1 for the
// 256th drive. The number is part of the serial, so drive 127 is ZRNPD127.
json drives(unsigned count, unsigned firstNumber = 0, std::uint64_t blocks = 1000000) {
    json list = json::array();
    for (unsigned i = 0; i < count; ++i) {
        list.push_back({{"number", firstNumber + i}, {"bay", (i % 255) + 1},
                        {"serialNumber", "ZRNPD" + std::to_string(firstNumber + i)}, {"blocks", blocks}});
    }
    return list;
}

// ------------------------------------------------------------------ identity

TEST(KestrelController, IdentifyControllerAnswersTheDefaultMachine) {
    json state = defaultController();
    KestrelController c(state);
    Reply r = bmicRead(c, 0x11);
    ASSERT_EQ(r.result.commandStatus, Success);
    EXPECT_EQ(r.result.scsiStatus, 0);
    EXPECT_EQ(r.result.transferred, 512u);
    const char* s = "IDENTIFY_CONTROLLER";
    EXPECT_EQ(fieldValue(r.data, s, "bConfiguredLogicalDrives"), 1u);
    EXPECT_NE(fieldValue(r.data, s, "bDrivesPerBus"), 0u);
    EXPECT_EQ(fieldValue(r.data, s, "dwTotalStructureLength"), 512u);
    EXPECT_EQ(fieldValue(r.data, s, "wMaximumPhysicalDevicesSupported"), 128u);
    EXPECT_EQ(fieldValue(r.data, s, "wMaximumLogicalDevicesSupported"), 32u);
    EXPECT_EQ(fieldValue(r.data, s, "bMoreControllerFlags") & 0x20, 0u);  // the plain generation
    EXPECT_EQ(fieldValue(r.data, s, "bPCISlot"), 1u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&r.data[fieldOffset(s, "sRAMFirmwareRev")]), 4), "1.00");
    // Eight drives numbered from 0 mean that bits 0 to 7 are set; the rest of the map must be
    // clear.
    for (unsigned n = 0; n < 128; ++n) EXPECT_EQ(bit(r.data, fieldOffset(s, "pbBigDrivePresentMap"), n), n < 8) << n;

    Reply subsystem = bmicRead(c, 0x66, 0, 0, 1600);
    EXPECT_EQ(subsystem.result.commandStatus, Success);
    EXPECT_STREQ(reinterpret_cast<const char*>(&subsystem.data[fieldOffset("SUBSYSTEM_PARAMETERS", "sControllerSerialNumber")]),
                 "ZRN0000EMU01");
    EXPECT_EQ(bmicRead(c, 0x64).result.commandStatus, Success);
    Reply bus = bmicRead(c, 0x65, 0, 0, 1024);
    EXPECT_EQ(bus.result.commandStatus, Success);
    // Bit 7 is the last of the eight drives, so a map that stops one short would fail here.
    EXPECT_TRUE(bit(bus.data, fieldOffset("SENSE_BUS_PARAMETERS", "pbBigInstalledDriveMap"), 7));
    Reply cache = bmicRead(c, 0xC1);
    EXPECT_EQ(cache.result.commandStatus, Success);
    // The read and write shares of the cache have to add up to the whole.
    EXPECT_EQ(fieldValue(cache.data, "CACHE_CONFIG_STATUS", "bPercentReadCache") +
                  fieldValue(cache.data, "CACHE_CONFIG_STATUS", "bPercentWriteCache"),
              100u);
}

TEST(KestrelController, AnswersTheShorterOfStructureAndRequest) {
    json state = defaultController();
    KestrelController c(state);
    struct Case {
        std::size_t buffer, asked, transferred;
        std::uint16_t status;
    } cases[] = {
        {512, 100, 100, Success},        // truncated to the request
        {1024, 1024, 512, DataUnderrun}, // the structure is shorter
        {64, 512, 64, Success},          // the buffer is shorter than the block asks: never overrun it
        {512, 0, 0, Success},
    };
    // The count transferred is the smallest of the buffer, the length asked for and the 512 bytes
    // of the structure. An underrun is reported just for the case where the structure was the
    // limit.
    for (const Case& k : cases) {
        // The filler makes a write past the transferred part visible: the bytes behind it must
        // still be 0xEE.
        Bytes data(k.buffer, 0xEE);
        Reply r = send(c, bmicCdb(false, 0x11, 0, 0, static_cast<std::uint16_t>(k.asked)), DataDirection::FromDevice, data);
        EXPECT_EQ(r.result.transferred, k.transferred) << k.buffer << "/" << k.asked;
        EXPECT_EQ(r.result.commandStatus, k.status) << k.buffer << "/" << k.asked;
        EXPECT_TRUE(std::all_of(r.data.begin() + k.transferred, r.data.end(), [](std::uint8_t b) { return b == 0xEE; }));
    }
    // The total-length field tells the whole size also in a cut answer.
    Reply cut = bmicRead(c, 0x12, 0, 0, 1536, 1024);
    // The command asks for 1024 bytes although the buffer holds 1536, so the cut comes from the
    // command and not from the memory.
    EXPECT_EQ(cut.result.transferred, 1024u);
    EXPECT_EQ(fieldValue(cut.data, "LOGICAL_DRIVE_STATUS", "dwTotalStructureLength"), 1536u);
}

TEST(KestrelController, UnknownCommandsAndUnitsAreRefused) {
    json state = defaultController();
    KestrelController c(state);
    // An unknown command code inside the controller's own command set ends with the status
    // InvalidCommand, for reads and writes alike. The cases after it are refused through SCSI
    // sense data instead, where the additional code tells the opcode (0x20), a command field
    // (0x24) and the unit (0x25) apart.
    EXPECT_EQ(bmicRead(c, 0x9A).result.commandStatus, InvalidCommand);
    EXPECT_EQ(send(c, bmicCdb(true, 0x9A, 0, 0, 512), DataDirection::ToDevice, Bytes(512, 0)).result.commandStatus,
              InvalidCommand);
    ExpectIllegalRequest(send(c, {0x28, 0, 0, 0, 0, 0, 0, 0, 1, 0}, DataDirection::FromDevice, Bytes(512)).result, 0x20);
    ExpectIllegalRequest(bmicRead(c, 0x10, 32).result, 0x24);  // beyond the 32 logical drives
    ExpectIllegalRequest(bmicRead(c, 0x15, 0, 0x88u << 24, 2048).result, 0x24);  // no drive 8
    // This command ends after seven bytes, before its length field, and must be refused instead of
    // being read past its end.
    ExpectIllegalRequest(send(c, {0x26, 0, 0, 0, 0, 0, 0x11}, DataDirection::FromDevice, Bytes(512)).result, 0x24);

    ScsiRequest toUnit;
    const Bytes inquiry = {0x12, 0, 0, 0, 36, 0};
    Bytes data(36);
    // Filled in by hand because send takes no unit address. The request holds plain pointers, so
    // the command and data buffers must stay alive until execute returns.
    toUnit.cdb = inquiry.data();
    toUnit.cdbLength = inquiry.size();
    toUnit.direction = DataDirection::FromDevice;
    toUnit.data = data.data();
    toUnit.dataLength = data.size();
    toUnit.lun[3] = 0x40;  // a logical drive, not the controller
    ExpectIllegalRequest(c.execute(toUnit), 0x25);
}

// ------------------------------------------------------------------ configuration writes

TEST(KestrelController, ConfigurationWriteShowsInEveryAnswerAndSurvivesReload) {
    json state = defaultController();
    Bytes before11, before10, before50, before12, drive2;
    {
        // This controller lives in an inner scope, so what the second part finds can come from the
        // saved state and not from the object that made the change.
        KestrelController c(state);
        // RAID 1 on drives 2 and 3 with 1000000 blocks.
        Reply w = writeConfig(c, 1, makeRecord(c, 1, {2, 3}, 2, 1, 1000000, 0));
        ASSERT_EQ(w.result.commandStatus, Success);
        EXPECT_EQ(w.result.scsiStatus, 0);
        EXPECT_TRUE(w.result.stateChanged);

        before11 = identify(c);
        EXPECT_EQ(fieldValue(before11, "IDENTIFY_CONTROLLER", "bConfiguredLogicalDrives"), 2u);
        before10 = bmicRead(c, 0x10, 1).data;
        EXPECT_EQ(fieldValue(before10, "IDENTIFY_LOGICAL_DRIVE", "dwBlocksOnVolume"), 1000000u);
        EXPECT_EQ(fieldValue(before10, "IDENTIFY_LOGICAL_DRIVE", "bFaultToleranceMode"), 2u);
        EXPECT_EQ(fieldValue(before10, "IDENTIFY_LOGICAL_DRIVE", "dwVolumeIdentifier"), 0x12345678u);
        const Bytes other = bmicRead(c, 0x10, 0).data;
        const std::size_t id = fieldOffset("IDENTIFY_LOGICAL_DRIVE", "bPage83Identifier");
        // The identifier must be there and must differ from logical drive 0's. All-zero bytes, or
        // the same bytes for both drives, would pass a test of the other fields.
        EXPECT_FALSE(std::all_of(before10.begin() + id, before10.begin() + id + 16, [](std::uint8_t b) { return b == 0; }));
        EXPECT_FALSE(std::equal(before10.begin() + id, before10.begin() + id + 16, other.begin() + id));
        before50 = config(c, 1);
        EXPECT_EQ(fieldValue(before50, LDC, "wAssignedDrives"), 2u);
        // On a mirror of two drives each one holds the full volume, so blocks per drive equals the
        // volume's 1000000.
        EXPECT_EQ(fieldValue(before50, LDC, "dwBlocksPerDrive"), 1000000u);
        EXPECT_EQ(fieldValue(before50, LDC, "dwBlocksOnVolume"), 1000000u);
        EXPECT_TRUE(bit(before50, fieldOffset(LDC, "pbBigDriveAssignmentMap"), 2));
        EXPECT_TRUE(bit(before50, fieldOffset(LDC, "pbBigDriveAssignmentMap"), 3));
        before12 = bmicRead(c, 0x12, 1, 0, 1536).data;
        EXPECT_EQ(fieldValue(before12, "LOGICAL_DRIVE_STATUS", "bUnitStatus"), 0u);
        // The top byte of the block field addresses a drive as 0x80 plus its number, so 0x82 is
        // drive 2.
        drive2 = bmicRead(c, 0x15, 0, 0x82u << 24, 2048).data;
        // Of the two masked flags a drive in the new logical drive shows 0x20, while drive 4,
        // which belongs to none, shows neither.
        EXPECT_EQ(fieldValue(drive2, "PHYSICAL_DRIVE_STATUS", "bMoreDeviceFlags") & 0x60, 0x20);
        EXPECT_EQ(fieldValue(bmicRead(c, 0x15, 0, 0x84u << 24, 2048).data, "PHYSICAL_DRIVE_STATUS", "bMoreDeviceFlags") & 0x60, 0);
    }
    // The next process reads the saved machine.
    json machine = json::parse(Emulator::defaultMachineText());
    machine["controllers"][0] = state;
    EXPECT_NO_THROW(Emulator::validateMachine(machine, "machine.json"));
    // Going through text proves that the change is held in what gets saved, since anything kept
    // beside the JSON would be lost here.
    json reloaded = json::parse(machine.dump())["controllers"][0];
    KestrelController next(reloaded);
    // Whole answers are compared byte for byte, so fields that the first part did not look at are
    // covered as well.
    EXPECT_EQ(identify(next), before11);
    EXPECT_EQ(bmicRead(next, 0x10, 1).data, before10);
    EXPECT_EQ(config(next, 1), before50);
    EXPECT_EQ(bmicRead(next, 0x12, 1, 0, 1536).data, before12);
    EXPECT_EQ(bmicRead(next, 0x15, 0, 0x82u << 24, 2048).data, drive2);
    // Both commands must give the same record for a logical drive.
    EXPECT_EQ(config(next, 1), bmicRead(next, 0x55, 1).data);
}

TEST(KestrelController, DerivesBlocksPerDriveFromVolumeStripeAndLevel) {
    json state = defaultController();
    KestrelController c(state);
    // RAID 5 (distribution 2) over drives 2, 3, 4: two data drives; 1000 blocks
    // in stripes of 128: 500 per drive, rounded up to a whole stripe.
    Bytes record = makeRecord(c, 3, {2, 3, 4}, 3, 1, 1000, 0);
    setFieldValue(record, LDC, "bDataDistributionMode", 2);
    ASSERT_EQ(writeConfig(c, 3, record).result.commandStatus, Success);
    EXPECT_EQ(fieldValue(config(c, 3), LDC, "dwBlocksPerDrive"), 512u);
    // A second logical drive on the same array after the first one's space.
    ASSERT_EQ(writeConfig(c, 4, [&] {
                  // 1024 blocks over two data drives are 512 each, exactly four stripes of 128, so
                  // nothing is rounded. The offset 512 is where the first logical drive's rounded
                  // space ends; a smaller one would overlap it.
                  Bytes r = makeRecord(c, 4, {2, 3, 4}, 3, 1, 1024, 512);
                  setFieldValue(r, LDC, "bDataDistributionMode", 2);
                  return r;
              }()).result.commandStatus,
              Success);
    // Array 0 is the default mirror. The second write names the same drives as the first and so
    // joins array 1 instead of opening a third.
    ASSERT_EQ(state["arrays"].size(), 2u);
    EXPECT_EQ(state["arrays"][1]["logicalDrives"].size(), 2u);
    EXPECT_EQ(state["arrays"][1]["logicalDrives"][0]["raid"], "5");
}

TEST(KestrelController, RefusedConfigurationChangesNothing) {
    struct Case {
        const char* what;
        std::vector<unsigned> drives;
        unsigned faultTolerance, consumed;
        std::uint64_t offset;
        std::uint64_t blocks;
        int assignedDelta;
        std::size_t length;
        std::uint8_t asc;
    } cases[] = {
        {"overlaps the space of logical drive 0", {0, 1}, 2, 1, 1000, 1000000, 0, 512, 0x26},
        {"names a drive the controller does not have", {6, 9}, 2, 1, 0, 1000000, 0, 512, 0x26},
        {"takes a drive of another array", {1, 2}, 2, 1, 0, 1000000, 0, 512, 0x26},
        {"RAID 1 over three drives", {2, 3, 4}, 2, 1, 0, 1000000, 0, 512, 0x26},
        {"unknown fault tolerance", {2, 3}, 9, 1, 0, 1000000, 0, 512, 0x26},
        {"assigned-drive count not the map's", {2, 3}, 2, 1, 0, 1000000, 1, 512, 0x26},
        {"does not fit on the drives", {2, 3}, 2, 1, 585937000, 1000000, 0, 512, 0x26},
        {"volume far beyond the drives", {2, 3}, 2, 1, 0, ~0ull, 0, 512, 0x26},
        {"no blocks", {2, 3}, 2, 1, 0, 0, 0, 512, 0x26},
        {"record shorter than the structure", {2, 3}, 2, 1, 0, 1000000, 0, 300, 0x1A},
    };
    // A case passes when the write is refused with the expected code and leaves no trace. For the
    // record that does not fit, offset 585937000 leaves 500 of the drive's 585937500 blocks, far
    // fewer than 1000000. The all-ones volume must be refused as too large and not wrap round to a
    // small number.
    for (const Case& k : cases) {
        // A new state for each case keeps a write accepted by mistake from upsetting the cases
        // after it.
        json state = defaultController();
        const std::string saved = state.dump();
        KestrelController c(state);
        const Bytes before = identify(c);
        Bytes record = makeRecord(c, 1, k.drives, k.faultTolerance, k.consumed, k.blocks, k.offset);
        // Replaces the count that makeRecord set. A delta of 1 claims three drives while the map
        // names two; a delta of 0 leaves the record as it was.
        setFieldValue(record, LDC, "wAssignedDrives", k.drives.size() + k.assignedDelta);
        // Shortened last, because the fields set above must still lie inside the record.
        record.resize(k.length);
        SCOPED_TRACE(k.what);
        ExpectIllegalRequest(writeConfig(c, 1, record).result, k.asc);
        // The state is compared as text, which catches a partial change that the answers below
        // might not show.
        EXPECT_EQ(state.dump(), saved);
        EXPECT_EQ(identify(c), before);
        EXPECT_EQ(fieldValue(config(c, 1), LDC, "wAssignedDrives"), 0u);
    }
    json state = defaultController();
    KestrelController c(state);
    // The record itself is acceptable; what is refused is the number 32, one past the last of 0 to
    // 31. Hence a command-field code and not a record-field one.
    ExpectIllegalRequest(writeConfig(c, 32, makeRecord(c, 1, {2, 3}, 2, 1, 1000, 0)).result, 0x24);
}

TEST(KestrelController, EmptyRecordDeletesTheLogicalDrive) {
    json state = defaultController();
    KestrelController c(state);
    // Number 5 is unused, so its sensed record names no drives. Writing that record to number 0 is
    // what deletes logical drive 0.
    Reply w = writeConfig(c, 0, config(c, 5));
    ASSERT_EQ(w.result.commandStatus, Success);
    EXPECT_TRUE(w.result.stateChanged);
    EXPECT_EQ(fieldValue(identify(c), "IDENTIFY_CONTROLLER", "bConfiguredLogicalDrives"), 0u);
    // The array goes when its last logical drive goes; otherwise its drives would still count as
    // taken.
    EXPECT_TRUE(state["arrays"].empty());
    // An unused number still answers, as the library's walk expects.
    Reply status = bmicRead(c, 0x12, 0, 0, 1536);
    EXPECT_EQ(status.result.commandStatus, Success);
    EXPECT_EQ(fieldValue(status.data, "LOGICAL_DRIVE_STATUS", "bUnitStatus"), 2u);
    EXPECT_EQ(fieldValue(bmicRead(c, 0x10, 0).data, "IDENTIFY_LOGICAL_DRIVE", "dwBlocksOnVolume"), 0u);
    // The freed drives take a new logical drive.
    EXPECT_EQ(writeConfig(c, 0, makeRecord(c, 0, {0, 1, 2, 3}, 2, 2, 4000, 0)).result.commandStatus, Success);
    // Deleting an unused number succeeds but reports no change, so a caller that saves on
    // stateChanged has nothing to write.
    EXPECT_FALSE(writeConfig(c, 7, config(c, 7)).result.stateChanged);  // nothing there to delete
}

// A write hands on the model of the state it leaves, read of that state only
// in part: a controller going on over its writes leaves what controllers that
// each read the whole state for one write leave, and answers as they do.
TEST(KestrelController, AControllerGoingOnOverItsWritesActsAsOnesReadingTheWholeState) {
    json kept = defaultController();
    // Both copies begin equal and receive the same writes: kept through one long-lived controller,
    // reread through a new controller for each write.
    json reread = kept;
    KestrelController going(kept);
    const Bytes block(512, 0x5A);
    // Each write as the library sends it: made over the state as it stands.
    const std::vector<std::function<Reply(KestrelController&)>> writes = {
        [](KestrelController& c) { return writeConfig(c, 1, makeRecord(c, 1, {2, 3}, 2, 1, 1000000, 0)); },
        [](KestrelController& c) { return writeConfig(c, 2, makeRecord(c, 2, {4, 5}, 2, 1, 2000000, 0)); },
        [&block](KestrelController& c) { return send(c, bmicCdb(true, 0x30, 1, 7, 512), DataDirection::ToDevice, block); },
        [](KestrelController& c) { return writeConfig(c, 0, config(c, 5)); },  // logical drive 0 deleted
        [](KestrelController& c) { return writeConfig(c, 3, makeRecord(c, 3, {0, 1}, 0, 0, 500000, 0)); },
    };
    // The order matters: the last write uses drives 0 and 1, which are free only after the write
    // before it has deleted logical drive 0.
    for (std::size_t i = 0; i < writes.size(); ++i) {
        ASSERT_TRUE(writes[i](going).result.stateChanged) << "write " << i;
        KestrelController once(reread);
        ASSERT_TRUE(writes[i](once).result.stateChanged) << "write " << i;
        EXPECT_EQ(kept, reread) << "write " << i;
        // Built after the write, so it reads the finished state from scratch and serves as the
        // yardstick for the long-lived controller's answers.
        KestrelController whole(reread);
        EXPECT_EQ(identify(going), identify(whole)) << "write " << i;
        // Numbers 0 to 3 take in the deleted drive and, in the early rounds, numbers not yet
        // written, so the answers for unused drives are compared too.
        for (std::uint16_t ld = 0; ld < 4; ++ld) {
            EXPECT_EQ(config(going, ld), config(whole, ld)) << "write " << i << ", logical drive " << ld;
            EXPECT_EQ(bmicRead(going, 0x10, ld).data, bmicRead(whole, 0x10, ld).data) << "write " << i << ", logical drive " << ld;
            // Block 7 is the one the third write filled on logical drive 1, so data written by
            // blocks is compared along with the configuration.
            EXPECT_EQ(bmicRead(going, 0x20, ld, 7).data, bmicRead(whole, 0x20, ld, 7).data) << "write " << i << ", logical drive " << ld;
        }
    }
}

// Controllers over equal states share what they read of them; a state changed
// in any way (by another controller's write, or edited directly) is read anew.
TEST(KestrelController, AnswersFollowTheStateWhereverItChanges) {
    const json original = defaultController();
    json written = original;
    // Equal to the other copy but a separate object, so a write through one controller must not
    // show up in the answers of the other.
    json untouched = original;
    KestrelController writer(written);
    KestrelController reader(untouched);
    ASSERT_EQ(writeConfig(writer, 0, config(writer, 5)).result.commandStatus, Success);  // delete
    EXPECT_EQ(fieldValue(identify(writer), "IDENTIFY_CONTROLLER", "bConfiguredLogicalDrives"), 0u);
    EXPECT_EQ(fieldValue(identify(reader), "IDENTIFY_CONTROLLER", "bConfiguredLogicalDrives"), 1u);
    // Made after the write, yet equal to the state before it. An answer of 0 here would mean that
    // the write had altered a reading shared between equal states.
    json copyOfOriginal = original;
    KestrelController later(copyOfOriginal);
    EXPECT_EQ(fieldValue(identify(later), "IDENTIFY_CONTROLLER", "bConfiguredLogicalDrives"), 1u);

    json edited = original;
    edited["serialNumber"] = "ZRNEDITED001";
    KestrelController afterEdit(edited);
    Reply serial = send(afterEdit, {0x12, 1, 0x80, 0, 255, 0}, DataDirection::FromDevice, Bytes(255));
    // The serial text follows a 4-byte page header, so its twelve characters are bytes 4 to 15.
    EXPECT_EQ(std::string(serial.data.begin() + 4, serial.data.begin() + 16), "ZRNEDITED001");
    edited["arrays"] = json::array();
    // Built after the second edit of the same object, so the answer must come from the content as
    // it stands now and not from the reading made after the first edit.
    KestrelController afterSecondEdit(edited);
    EXPECT_EQ(fieldValue(identify(afterSecondEdit), "IDENTIFY_CONTROLLER", "bConfiguredLogicalDrives"), 0u);
}

TEST(KestrelController, OverAStateItMayNotChangeItAnswersReadsAndRefusesWrites) {
    const json state = defaultController();
    KestrelController c(state);
    EXPECT_EQ(fieldValue(identify(c), "IDENTIFY_CONTROLLER", "bConfiguredLogicalDrives"), 1u);
    // A write over a constant state is an error in the calling program, so it throws instead of
    // answering with a refused request. The delete and the create are both tried, since each would
    // change the state.
    EXPECT_THROW(writeConfig(c, 0, config(c, 5)), std::logic_error);
    EXPECT_THROW(writeConfig(c, 1, makeRecord(c, 1, {2, 3}, 2, 1, 1000000, 0)), std::logic_error);
    EXPECT_EQ(state, defaultController());
    // The controller must still answer after the throw, and from the unchanged state.
    EXPECT_EQ(fieldValue(identify(c), "IDENTIFY_CONTROLLER", "bConfiguredLogicalDrives"), 1u);
}

// ------------------------------------------------------------------ SCSI

TEST(KestrelController, InquiryPages) {
    json state = defaultController();
    state["productId"] = "ZX KESTREL P1";
    KestrelController c(state);
    Reply standard = send(c, {0x12, 0, 0, 0, 36, 0}, DataDirection::FromDevice, Bytes(36));
    ASSERT_EQ(standard.result.commandStatus, Success);
    EXPECT_EQ(standard.data[0], 0x0C);
    // Bytes 8 to 31 are the vendor in 8 characters and the product in 16, both filled up with
    // blanks: "ZX" gets six and the 13 characters of the product get three.
    EXPECT_EQ(std::string(standard.data.begin() + 8, standard.data.begin() + 32), "ZX      ZX KESTREL P1   ");

    Reply pages = send(c, {0x12, 1, 0x00, 0, 255, 0}, DataDirection::FromDevice, Bytes(255));
    EXPECT_EQ(pages.result.commandStatus, DataUnderrun);
    // The fourth byte is the length of the list behind it: three page codes, 0x00, 0x80 and 0x83.
    // The page is 7 bytes long against 255 asked for, hence the underrun.
    EXPECT_EQ(Bytes(pages.data.begin(), pages.data.begin() + 7), (Bytes{0x0C, 0x00, 0, 3, 0x00, 0x80, 0x83}));
    Reply serial = send(c, {0x12, 1, 0x80, 0, 255, 0}, DataDirection::FromDevice, Bytes(255));
    EXPECT_EQ(serial.data[3], 12u);
    EXPECT_EQ(std::string(serial.data.begin() + 4, serial.data.begin() + 16), "ZRN0000EMU01");
    Reply names = send(c, {0x12, 1, 0x83, 0, 255, 0}, DataDirection::FromDevice, Bytes(255));
    // 4 bytes of page header, 4 bytes of designator header and an 8-byte name make 16.
    EXPECT_EQ(names.result.transferred, 16u);
    EXPECT_EQ(names.data[5] & 0x0F, 3);  // NAA designator
    ExpectIllegalRequest(send(c, {0x12, 1, 0xB1, 0, 255, 0}, DataDirection::FromDevice, Bytes(255)).result, 0x24);
    // The page code 0x80 comes without the flag in the second byte that asks for a page, so the
    // two fields contradict each other and the command is refused.
    ExpectIllegalRequest(send(c, {0x12, 0, 0x80, 0, 255, 0}, DataDirection::FromDevice, Bytes(255)).result, 0x24);
}

// Builds a 12-byte command with the allocation length in bytes 6 to 9, high byte first: 24008
// becomes 00 00 5D C8.
Bytes reportCdb(std::uint8_t opcode, std::uint8_t flags, std::uint32_t length) {
    return {opcode, flags, 0, 0, 0, 0, static_cast<std::uint8_t>(length >> 24), static_cast<std::uint8_t>(length >> 16),
            static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length), 0, 0};
}

// List lengths in these answers are stored high byte first, unlike the structure fields that le
// reads. There is no bounds check, so at + 3 must lie inside the buffer.
std::uint32_t be32(const Bytes& b, std::size_t at) {
    return static_cast<std::uint32_t>(b[at] << 24 | b[at + 1] << 16 | b[at + 2] << 8 | b[at + 3]);
}

TEST(KestrelController, ReportLunsFormats) {
    json state = defaultController();
    state["sas"] = true;
    state["physicalDrives"].push_back({{"number", 300}, {"bay", 9}, {"serialNumber", "ZRNTP1"}, {"blocks", 0}, {"type", "tape"}});
    // Drive number 300 needs this higher limit. It has to be in the state before the controller is
    // built, because the constructor checks the state.
    state["maxPhysicalDrives"] = 512;
    KestrelController c(state);

    Reply plain = send(c, reportCdb(0xC3, 0, 8008), DataDirection::FromDevice, Bytes(8008));
    EXPECT_EQ(plain.result.commandStatus, DataUnderrun);
    // Eight disks and a tape make nine entries of 8 bytes. The 8-byte header is not counted in the
    // length, so the last entry starts at 8 + 8 * 8 = 72.
    ASSERT_EQ(be32(plain.data, 0), 9u * 8);
    EXPECT_EQ(Bytes(plain.data.begin() + 8, plain.data.begin() + 16), (Bytes{0, 0, 0, 0xC0, 0, 0, 0, 1}));
    // The number is split: its low byte goes into byte 6, and its high byte plus one into byte 7.
    // Drive 300 gives 44 and 2, while drive 0 above gives 0 and 1.
    EXPECT_EQ(Bytes(plain.data.begin() + 72, plain.data.begin() + 80), (Bytes{0, 0, 0, 0xC0, 0, 0, 300 & 0xFF, 2}));

    Reply extended = send(c, reportCdb(0xC3, 2, 24008), DataDirection::FromDevice, Bytes(24008));
    ASSERT_EQ(be32(extended.data, 0), 9u * 24);
    EXPECT_EQ(extended.data[4], 2);
    EXPECT_EQ(extended.data[8 + 16], 0);          // a disk
    // Entries are 24 bytes here and the device type is at byte 16 of each, so the ninth entry's
    // type is at 8 + 8 * 24 + 16 = 216.
    EXPECT_EQ(extended.data[8 + 8 * 24 + 16], 1);  // the tape

    Reply controllers = send(c, reportCdb(0xC3, 0x40, 8008), DataDirection::FromDevice, Bytes(8008));
    EXPECT_EQ(be32(controllers.data, 0), 0u);
    EXPECT_EQ(controllers.data[4], 0x40);

    Reply logical = send(c, reportCdb(0xC2, 1, 24008), DataDirection::FromDevice, Bytes(24008));
    // One logical drive takes 24 bytes: an 8-byte address and the 16-byte identifier, which must
    // be the one the identify command gives.
    ASSERT_EQ(be32(logical.data, 0), 24u);
    EXPECT_EQ(Bytes(logical.data.begin() + 8, logical.data.begin() + 16), (Bytes{0, 0, 0, 0x40, 0, 0, 0, 0}));
    const Bytes identifyLd = bmicRead(c, 0x10, 0).data;
    const std::size_t id = fieldOffset("IDENTIFY_LOGICAL_DRIVE", "bPage83Identifier");
    EXPECT_TRUE(std::equal(logical.data.begin() + 16, logical.data.begin() + 32, identifyLd.begin() + id));

    // A short allocation still reports the whole list length.
    Reply cut = send(c, reportCdb(0xC3, 2, 32), DataDirection::FromDevice, Bytes(64, 0xEE));
    // 32 bytes hold the 8-byte header and exactly one entry of 24.
    EXPECT_EQ(cut.result.transferred, 32u);
    EXPECT_EQ(be32(cut.data, 0), 9u * 24);
    // The buffer is 64 bytes long, but the command allowed 32, so the first byte after that must
    // be untouched.
    EXPECT_EQ(cut.data[32], 0xEE);
    ExpectIllegalRequest(send(c, reportCdb(0xC3, 0x01, 8008), DataDirection::FromDevice, Bytes(8008)).result, 0x24);
}

// ------------------------------------------------------------------ limits

TEST(KestrelController, PlainControllerAtOneHundredTwentyEightDrives) {
    // Only the drives are given; the controller must fill in the rest with its defaults, including
    // the limits of a plain controller.
    json state = {{"physicalDrives", drives(128)}};
    KestrelController c(state);
    const Bytes id = identify(c);
    const std::size_t map = fieldOffset("IDENTIFY_CONTROLLER", "pbBigDrivePresentMap");
    // 128 drives fill the 16-byte map completely, so each of its bytes is 0xFF.
    EXPECT_TRUE(std::all_of(id.begin() + map, id.begin() + map + 16, [](std::uint8_t b) { return b == 0xFF; }));
    // Drive 127 is addressed as 0xFF, in the top byte of the block field.
    Reply last = bmicRead(c, 0x15, 0xFF, 0xFFu << 24, 2048);
    ASSERT_EQ(last.result.commandStatus, Success);
    EXPECT_EQ(std::string(last.data.begin() + fieldOffset("PHYSICAL_DRIVE_STATUS", "sDriveSerialNumber"),
                          last.data.begin() + fieldOffset("PHYSICAL_DRIVE_STATUS", "sDriveSerialNumber") + 8),
              "ZRNPD127");
    // Takes the highest logical drive number and the highest drive number at once, where a limit
    // that is off by one would show.
    EXPECT_EQ(writeConfig(c, 31, makeRecord(c, 31, {100, 127}, 2, 1, 5000, 0)).result.commandStatus, Success);
    EXPECT_TRUE(bit(config(c, 31), fieldOffset(LDC, "pbBigDriveAssignmentMap"), 127));

    for (const char* tooMany : {"maxPhysicalDrives", "maxLogicalDrives"}) {
        // A state with this single field, so the refusal can have no other cause.
        json big = {{tooMany, 256}};
        try {
            KestrelController refused(big);
            ADD_FAILURE() << tooMany << " accepted on a plain controller";
        } catch (const Emulator::ControllerStateError& e) {
            // The message must name the offending field, so that a user can find it in the machine
            // file.
            EXPECT_NE(std::string(e.what()).find(tooMany), std::string::npos) << e.what();
        }
    }
}

TEST(KestrelController, SasControllerWithExtendedMaps) {
    // The disks are numbered 128 to 131, beyond the fixed 128-bit maps, so the controller has to
    // use the extended ones.
    json state = {{"sas", true}, {"maxPhysicalDrives", 256}, {"maxLogicalDrives", 64}, {"physicalDrives", drives(4, 128)}};
    state["physicalDrives"].push_back({{"number", 200}, {"serialNumber", "ZRNTP200"}, {"type", "tape"}});
    KestrelController c(state);
    Reply first = bmicRead(c, 0x11);
    EXPECT_EQ(first.result.commandStatus, Success);  // cut to 512
    const char* s = "IDENTIFY_CONTROLLER";
    EXPECT_EQ(fieldValue(first.data, s, "bMoreControllerFlags") & 0x20, 0x20);
    const std::size_t total = fieldValue(first.data, s, "dwTotalStructureLength");
    // Three extended maps of 256 bits, 32 bytes each, follow the fixed 512 bytes, which makes 608.
    EXPECT_EQ(total, 512u + 3 * 32);
    const Bytes id = identify(c);
    ASSERT_EQ(id.size(), total);
    const std::size_t present = fieldValue(id, s, "wOffsetToExtendedDrivePresentMap");
    const std::size_t nonDisk = fieldValue(id, s, "wOffsetToExtendedNonDiskMap");
    // Checked with ASSERT, because the loop below reads 32 bytes from each offset and must not run
    // past the answer.
    ASSERT_LE(present + 32, id.size());
    ASSERT_LE(nonDisk + 32, id.size());
    for (unsigned n = 0; n < 256; ++n) {
        // The tape, number 200, is missing from the map of present drives and appears in the
        // non-disk map alone.
        EXPECT_EQ(bit(id, present, n), n >= 128 && n < 132) << n;
        EXPECT_EQ(bit(id, nonDisk, n), n == 200) << n;
    }
    // Tape 200: drive-index high byte 0, low byte in the top of the block field.
    Reply tape = bmicRead(c, 0x92, 0, 200u << 24, 802);
    ASSERT_EQ(tape.result.commandStatus, Success);
    EXPECT_EQ(tape.data[280], 1);
    // A tape's identify answers where it sits (the tape discovery reads it); it has no statistics.
    Reply tapeIdentify = bmicRead(c, 0x15, 200, 200u << 24, 2048);
    ASSERT_EQ(tapeIdentify.result.commandStatus, Success);
    EXPECT_EQ(fieldValue(tapeIdentify.data, "PHYSICAL_DRIVE_STATUS", "bPhysicalBox"), 1u);
    ExpectIllegalRequest(bmicRead(c, 0xA0, 200, 200u << 24, 512).result, 0x24);

    // A logical drive numbered above 32 on drives above 128, with the maps in the extended area.
    Bytes record = makeRecord(c, 40, {129, 131}, 2, 1, 7000, 0);
    // A record longer than the fixed 512 bytes shows that the maps really lie in an extended area.
    ASSERT_GT(record.size(), 512u);
    ASSERT_EQ(writeConfig(c, 40, record).result.commandStatus, Success);
    const Bytes sensed = config(c, 40);
    const std::size_t assigned = fieldValue(sensed, LDC, "wOffsetToExtendedDriveAssignmentMap");
    EXPECT_TRUE(bit(sensed, assigned, 129));
    EXPECT_TRUE(bit(sensed, assigned, 131));
    EXPECT_FALSE(bit(sensed, assigned, 130));
    EXPECT_EQ(fieldValue(identify(c), s, "bConfiguredLogicalDrives"), 1u);
    // The full number 131 is given in the unit field and again in the top byte. The byte alone is
    // 0x83, the same value that addresses drive 3 on a plain controller.
    EXPECT_EQ(fieldValue(bmicRead(c, 0x15, 131, 131u << 24, 2048).data, "PHYSICAL_DRIVE_STATUS", "bMoreDeviceFlags") & 0x20, 0x20);
    Reply status = bmicRead(c, 0x12, 40, 0, 1536);
    // 1536 fixed bytes, 4 * 32 = 128 bytes and 5 * 256 = 1280 bytes add up to 2944.
    EXPECT_EQ(fieldValue(status.data, "LOGICAL_DRIVE_STATUS", "dwTotalStructureLength"), 1536u + 4 * 32 + 5 * 256);
    Reply cache = bmicRead(c, 0xC1);
    EXPECT_EQ(fieldValue(cache.data, "CACHE_CONFIG_STATUS", "wOffsetToExtendedCacheDisabledMap"), 512u);

    // Extended maps whose offset lies beyond the record are refused, not read.
    Bytes bad = makeRecord(c, 41, {128, 130}, 2, 1, 7000, 0);
    // 0xFFF0 is 65520, far behind the end of the record. The controller must check the offset
    // against the record's length before it follows it.
    setFieldValue(bad, LDC, "wOffsetToExtendedDriveAssignmentMap", 0xFFF0);
    ExpectIllegalRequest(writeConfig(c, 41, bad).result, 0x26);
}

// ------------------------------------------------------------------ state

TEST(KestrelController, MalformedStateNamesTheField) {
    struct Case {
        json state;
        const char* field;
    } cases[] = {
        {{{"physicalDrives", {{{"type", "floppy"}}}}}, "physicalDrives[0].type"},
        {{{"physicalDrives", {{{"number", 3}}, {{"number", 3}}}}}, "physicalDrives[1].number"},
        {{{"physicalDrives", drives(2)}, {"arrays", {{{"physicalDrives", {0, 5}}}}}}, "arrays[0].physicalDrives[1]"},
        {{{"physicalDrives", drives(2)},
          {"arrays", {{{"physicalDrives", {0, 1}}, {"logicalDrives", {{{"raid", "7"}, {"blocksPerDrive", 10}}}}}}}},
         "arrays[0].logicalDrives[0].raid"},
        {{{"physicalDrives", drives(2)},
          {"arrays", {{{"physicalDrives", {0, 1}}, {"logicalDrives", {{{"raid", "1"}, {"blocksPerDrive", 2000000}}}}}}}},
         "arrays[0].logicalDrives[0].configuration"},
        {{{"physicalDrives", drives(2)},
          {"arrays",
           {{{"physicalDrives", {0, 1}},
             {"logicalDrives", {{{"raid", "1"}, {"blocksPerDrive", 10}}, {{"raid", "1"}, {"blocksPerDrive", 10}, {"dataOffset", 5}}}}}}}},
         "arrays[0].logicalDrives[1]"},
        {{{"physicalDrives", drives(2)},
          {"arrays", {{{"physicalDrives", {0, 1}}, {"logicalDrives", {{{"raid", "1"}, {"blocksPerDrive", 10}, {"configuration", "XYZ"}}}}}}}},
         "arrays[0].logicalDrives[0].configuration"},
        {{{"firmwareVersion", "10.000"}}, "firmwareVersion"},
        {{{"drivesPerBus", 0}}, "drivesPerBus"},
    };
    // Each state has one flaw, named by its path. Two rest on derived values: the drives have
    // 1000000 blocks, so 2000000 per drive cannot fit, and a second logical drive at offset 5 lies
    // within blocks 0 to 9 of the first.
    for (Case& k : cases) {
        try {
            KestrelController c(k.state);
            // Reached only when the constructor did not throw. The state is printed because the
            // cases carry no names.
            ADD_FAILURE() << "accepted: " << k.state.dump();
        } catch (const Emulator::ControllerStateError& e) {
            // The quotes are part of the match, so the path must be complete: a message about a
            // field below "arrays[0].logicalDrives[1]" would not count for the drive itself.
            EXPECT_NE(std::string(e.what()).find(std::string("\"") + k.field + "\""), std::string::npos) << e.what();
        }
    }
    // An empty object is a valid state: every field has a default, and the controller answers with
    // no logical drives.
    json empty = json::object();
    KestrelController bare(empty);
    EXPECT_EQ(fieldValue(bmicRead(bare, 0x11).data, "IDENTIFY_CONTROLLER", "bConfiguredLogicalDrives"), 0u);
}

}  // namespace

}  // namespace KestrelControllerTestFile
