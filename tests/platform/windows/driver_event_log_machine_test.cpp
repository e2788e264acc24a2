// The emulated controllers' driver event logs as the registry shows them:
// binary FIFO entries, the entries a configuration write and test support
// append, a new controller as a topology change, and a log that breaks the
// schema.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "machine_fixture.h"
#include "emulation/machine/driver_event_log.h"
#include "emulation/machine/kestrel/kestrel_controller.h"
#include "emulation/win32/registry.h"
#include "platform/windows/os/event_logs.h"

namespace DriverEventLogMachineTestFile {

namespace {

using nlohmann::json;
using Bytes = std::vector<std::uint8_t>;

// Path of the key that holds the controller count, with one subkey for each controller's log.
const std::string kLogs = "System\\CurrentControlSet\\Services\\VrxCissE\\Logs";

// An entry: event code, unit, sequence number.
Bytes entry(std::uint16_t code, std::uint16_t unit, std::uint32_t sequence) {
    // Every field is little-endian. entry(2, 5, 9) gives 02 00 05 00 09 00 00 00, the same bytes
    // as the hex text "0200050009000000" in the machine file.
    return {static_cast<std::uint8_t>(code),     static_cast<std::uint8_t>(code >> 8),
            static_cast<std::uint8_t>(unit),     static_cast<std::uint8_t>(unit >> 8),
            static_cast<std::uint8_t>(sequence), static_cast<std::uint8_t>(sequence >> 8),
            static_cast<std::uint8_t>(sequence >> 16), static_cast<std::uint8_t>(sequence >> 24)};
}

// Polls the event-log reporters in the way a long-running observer would: each poll compares the
// registry with the state kept from the previous one. A test must poll once for a baseline before
// it makes a change.
class DriverEventLogTest : public MachineTest {
protected:
    // The firmware changes since the last poll, as entry bytes by port name.
    std::vector<std::pair<std::string, Bytes>> firmwarePoll() {
        std::list<ChangeReporter::FwEventChange> changes;
        ReporterState next;
        // The type of the list selects which kind of change is collected. The new state goes into
        // a separate object and replaces the old one only after the comparison.
        reporters_.collectChanges(fwState_, next, changes);
        fwState_ = next;
        std::vector<std::pair<std::string, Bytes>> out;
        for (const ChangeReporter::FwEventChange& change : changes) {
            const std::uint8_t* data = static_cast<const std::uint8_t*>(change.data);
            out.emplace_back(change.deviceName, Bytes(data, data + change.dataLength));
            // The data of each change belongs to the caller and comes from malloc, so it is freed
            // here, after the bytes have been copied out.
            std::free(change.data);
        }
        return out;
    }
    std::vector<std::string> topologyPoll() {
        std::list<ChangeReporter::TopologyChange> changes;
        ReporterState next;
        reporters_.collectChanges(topoState_, next, changes);
        topoState_ = next;
        std::vector<std::string> out;
        for (const ChangeReporter::TopologyChange& change : changes) {
            out.push_back(change.deviceName);
        }
        return out;
    }

    OperatingSystem::DriverEventLogReporters reporters_;
    // The two kinds of poll keep separate states, so asking for firmware changes does not use up
    // topology changes.
    ReporterState fwState_;
    ReporterState topoState_;
};

TEST_F(DriverEventLogTest, ControllerLogsShowAsNumbersAndBinaryEntries) {
    writeMachine([](json& m) {
        m["controllers"][0]["port"] = 3;
        m["controllers"][0]["eventLog"] = {
            {"wrapBoundary", 4}, {"eventCount", 9}, {"nextIndex", 1}, {"entries", {"0200050009000000", "00"}}};
    });
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, kLogs.c_str(), 0, KEY_READ, &key), 0);
    DWORD type = 0;
    DWORD number = 0;
    // The size is both input and output: it gives the room available and returns the bytes stored.
    // It has to be set again before a query that needs more room than the last result took.
    DWORD size = sizeof(number);
    ASSERT_EQ(RegQueryValueExA(key, "ArrayControllerCount", nullptr, &type, reinterpret_cast<LPBYTE>(&number), &size),
              0);
    EXPECT_EQ(number, json::parse(Emulator::defaultMachineText())["controllers"].size());
    HKEY controller = nullptr;
    // The subkey name ends in the port number as two digits, so port 3 gives VRXCISSE03.
    ASSERT_EQ(RegOpenKeyExA(key, "VRXCISSE03", 0, KEY_READ, &controller), 0);
    const std::pair<const char*, DWORD> numbers[] = {
        {"ScsiPortNumber", 3}, {"CurrentFifoIndex", 1}, {"EventCount", 9}, {"WrapBoundary", 4}};
    for (const auto& expected : numbers) {
        size = sizeof(number);
        ASSERT_EQ(RegQueryValueExA(controller, expected.first, nullptr, &type, reinterpret_cast<LPBYTE>(&number), &size),
                  0);
        EXPECT_EQ(type, REG_DWORD);
        EXPECT_EQ(number, expected.second) << expected.first;
    }
    std::uint8_t bytes[512] = {};
    size = sizeof(bytes);
    ASSERT_EQ(RegQueryValueExA(controller, "EventDataBuffer00", nullptr, &type, bytes, &size), 0);
    EXPECT_EQ(type, REG_BINARY);
    EXPECT_EQ(Bytes(bytes, bytes + size), entry(2, 5, 9));
    size = sizeof(bytes);
    ASSERT_EQ(RegQueryValueExA(controller, "EventDataBuffer01", nullptr, &type, bytes, &size), 0);
    EXPECT_EQ(size, 1u);  // a binary value has no terminator
    // Two entries are stored although the log wraps at 4. A slot that was never filled has no
    // value at all, rather than an empty one.
    EXPECT_EQ(RegQueryValueExA(controller, "EventDataBuffer02", nullptr, &type, bytes, &size), ERROR_FILE_NOT_FOUND);
    RegCloseKey(controller);
    RegCloseKey(key);
}

TEST_F(DriverEventLogTest, AppendedEntriesAreReportedInOrderAcrossTheWrap) {
    writeMachine([](json& m) {
        m["controllers"][0]["port"] = 2;
        // With a wrap at 4 and the next slot at 2, three appends fill slots 2, 3 and 0. The next
        // index ends at (2 + 3) mod 4 = 1, and the count goes from 6 to 9.
        m["controllers"][0]["eventLog"] = {{"wrapBoundary", 4}, {"eventCount", 6}, {"nextIndex", 2}};
    });
    EXPECT_TRUE(firmwarePoll().empty());  // the baseline
    EXPECT_TRUE(topologyPoll().empty());
    // Test support's change and its entry, in one update of the machine file.
    Emulator::updateMachine(machine_.file(), [](json& m) {
        m["controllers"][0]["physicalDrives"][1]["failed"] = true;
        Emulator::appendDriverEvent(m["controllers"][0], Emulator::DriverEvent::PhysicalDriveFailed, 1);
        Emulator::appendDriverEvent(m["controllers"][0], Emulator::DriverEvent::LogicalDriveAdded, 4);
        Emulator::appendDriverEvent(m["controllers"][0], Emulator::DriverEvent::ConfigurationChanged, 4);
    });
    const json log = readMachine()["controllers"][0]["eventLog"];
    EXPECT_EQ(log["nextIndex"], 1);
    EXPECT_EQ(log["eventCount"], 9);
    // Order follows the sequence numbers 7, 8 and 9, not the slots, where the last entry sits
    // first. Each number is the event count after its append.
    EXPECT_EQ(firmwarePoll(), (std::vector<std::pair<std::string, Bytes>>{{"\\\\.\\Scsi2:", entry(2, 1, 7)},
                                                                          {"\\\\.\\Scsi2:", entry(3, 4, 8)},
                                                                          {"\\\\.\\Scsi2:", entry(1, 4, 9)}}));
    EXPECT_TRUE(firmwarePoll().empty());
    EXPECT_TRUE(topologyPoll().empty());  // the same controllers
}

TEST_F(DriverEventLogTest, ConfigurationWriteLogsAnEntry) {
    writeMachine();
    json state = readMachine()["controllers"][0];
    // The controller works directly on this local copy, which must outlive it. The changes are
    // checked in state and are not written to the machine file.
    Emulator::KestrelController controller(state);
    // Logical drive 0's own configuration record, read and written back.
    Bytes record(512, 0);
    // The lambda shares record by reference, so the bytes that a read fills in are the ones the
    // next write sends.
    auto bmic = [&](bool write) {
        // Opcode 0x26 with 0x50 reads the record and 0x27 with 0x51 writes it. Bytes 7 and 8
        // always announce 0x0200 = 512 bytes, whatever the size of record.
        const std::uint8_t cdb[10] = {static_cast<std::uint8_t>(write ? 0x27 : 0x26), 0, 0, 0, 0, 0,
                                      static_cast<std::uint8_t>(write ? 0x51 : 0x50), 0x02, 0x00, 0};
        Emulator::ScsiRequest request;
        request.cdb = cdb;
        request.cdbLength = sizeof(cdb);
        request.direction = write ? Emulator::DataDirection::ToDevice : Emulator::DataDirection::FromDevice;
        request.data = record.data();
        request.dataLength = record.size();
        return controller.execute(request);
    };
    ASSERT_EQ(bmic(false).commandStatus, 0);
    const Emulator::ScsiResult written = bmic(true);
    ASSERT_EQ(written.commandStatus, 0);
    EXPECT_TRUE(written.stateChanged);
    ASSERT_TRUE(state.contains("eventLog"));
    EXPECT_EQ(state["eventLog"]["eventCount"], 1);
    // Code 1, unit 0, sequence 1: the first entry of a log that the write itself had to create.
    EXPECT_EQ(state["eventLog"]["entries"][0], "0100000001000000");

    // A refused write logs nothing.
    record.assign(4, 0);
    EXPECT_NE(bmic(true).scsiStatus, 0);
    EXPECT_EQ(state["eventLog"]["eventCount"], 1);
}

TEST_F(DriverEventLogTest, ANewControllerKeyIsATopologyChange) {
    writeMachine();
    EXPECT_TRUE(topologyPoll().empty());
    Emulator::updateMachine(machine_.file(), [](json& m) {
        // The second controller is a copy of the first, with its own port, serial number and bus
        // so that the two stay distinct.
        json second = m["controllers"][0];
        second["port"] = 5u;
        second["serialNumber"] = "ZRNSECOND01";
        second["pci"]["bus"] = 9u;
        m["controllers"].push_back(second);
    });
    // Only the added controller is named. The existing one is not reported again.
    EXPECT_EQ(topologyPoll(), (std::vector<std::string>{"\\\\.\\Scsi5:"}));
    EXPECT_TRUE(topologyPoll().empty());
}

TEST_F(DriverEventLogTest, ALogThatBreaksTheSchemaNamesItsField) {
    // The cases fix the limits: wrapBoundary must be above 0, nextIndex below it (4 of 4 is
    // refused), and no more entries than it allows (2 of 1). An entry must be hex digits, and 1026
    // digits, or 513 bytes, are too many.
    const struct {
        json log;
        const char* field;
    } cases[] = {
        {json::array(), "controllers[0].eventLog"},
        {{{"wrapBoundary", 0}}, "controllers[0].eventLog.wrapBoundary"},
        {{{"wrapBoundary", 4}, {"nextIndex", 4}}, "controllers[0].eventLog.nextIndex"},
        {{{"wrapBoundary", 1}, {"entries", {"00", "00"}}}, "controllers[0].eventLog.entries"},
        {{{"entries", {"0G"}}}, "controllers[0].eventLog.entries[0]"},
        {{{"entries", {std::string(1026, '0')}}}, "controllers[0].eventLog.entries[0]"},
    };
    for (const auto& c : cases) {
        // Writing happens outside the try block, as the schema is expected to be enforced when the
        // file is read.
        writeMachine([&](json& m) { m["controllers"][0]["eventLog"] = c.log; });
        try {
            readMachine();
            // ADD_FAILURE records the miss without leaving the loop, so the remaining cases still
            // run.
            ADD_FAILURE() << c.field;
        } catch (const Emulator::MachineError& error) {
            // The quotes around the field make the whole path match. Without them,
            // "controllers[0].eventLog" would also be found in a message about one of its members.
            EXPECT_NE(std::string(error.what()).find(std::string("\"") + c.field + "\""), std::string::npos)
                << error.what();
        }
    }
}

}  // namespace

}  // namespace DriverEventLogMachineTestFile
