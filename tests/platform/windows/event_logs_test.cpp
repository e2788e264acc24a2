// The drivers' event logs in the emulated machine's registry: FIFO entries
// read across the wrap, controllers added, changed and removed, fibre
// controllers and subdevice FIFOs.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "machine_fixture.h"
#include "platform/windows/os/event_logs.h"
#include "platform/windows/os/windows_os.h"

namespace EventLogsTestFile {

namespace {

using nlohmann::json;
using OperatingSystem::DriverEventLogReporters;

// The service keys. Each controller is a subkey below one of them, and the entries of a FIFO are
// values of the controller's or subdevice's own key.
const std::string kCiss = "System\\CurrentControlSet\\Services\\VrxCissE\\Logs";
const std::string kFibre = "System\\CurrentControlSet\\Services\\RAZEZID\\Logs";

// The index is padded to at least two digits and not cut: 5 gives EventDataBuffer05 and 123 gives
// EventDataBuffer123.
std::string entryName(std::uint32_t index) {
    char name[32];
    std::snprintf(name, sizeof(name), "EventDataBuffer%02u", index);
    return name;
}

// A FIFO key's values with entries "entry <index>" at every index below the boundary.
json fifo(std::uint32_t index, std::uint32_t count, std::uint32_t wrap) {
    json values = {{"CurrentFifoIndex", index}, {"EventCount", count}, {"WrapBoundary", wrap}};
    for (std::uint32_t i = 0; i < wrap; ++i) {
        values[entryName(i)] = "entry " + std::to_string(i);
    }
    return values;
}

// Keeps one state for firmware events and another for topology changes, so a poll of one kind does
// not use up the baseline of the other. A poll compares the registry with its last state and then
// replaces that state.
class EventLogTest : public MachineTest {
protected:
    std::vector<std::string> firmwarePoll() {
        std::list<ChangeReporter::FwEventChange> changes;
        // The reporter reads the old state while it fills the new one, so the two stay separate
        // until the call returns.
        ReporterState next;
        reporters_.collectChanges(fwState_, next, changes);
        fwState_ = next;
        std::vector<std::string> texts;
        for (const ChangeReporter::FwEventChange& change : changes) {
            // The length counts the terminating zero, which is left out of the text. The text is
            // copied before the buffer is freed below.
            texts.push_back(change.deviceName + "=" +
                            std::string(static_cast<const char*>(change.data), change.dataLength - 1));
            // Fails if a zero byte sits inside the data or if the length and the terminator
            // disagree.
            EXPECT_EQ(change.dataLength, std::string(static_cast<const char*>(change.data)).size() + 1);
            // The receiver of a change owns its data and must release it with free.
            std::free(change.data);
        }
        return texts;
    }
    std::vector<std::string> topologyPoll() {
        std::list<ChangeReporter::TopologyChange> changes;
        ReporterState next;
        reporters_.collectChanges(topoState_, next, changes);
        topoState_ = next;
        std::vector<std::string> texts;
        for (const ChangeReporter::TopologyChange& change : changes) {
            texts.push_back(change.deviceName);
        }
        return texts;
    }

    DriverEventLogReporters reporters_;
    ReporterState fwState_;
    ReporterState topoState_;
};

TEST_F(EventLogTest, FifoEntriesAreReadFromThePreviousIndexAcrossTheWrap) {
    // Two limits apply to a read: the distance between the indexes, modulo the boundary, and the
    // growth of the count. From 14 to 2 with boundary 16 the distance is 4 and the count grows by
    // 4, so entries 14, 15, 0 and 1 come out. From 1 to 5 the distance is also 4, but the count
    // grows by 2, so reading stops after entries 1 and 2.
    struct Case {
        std::uint32_t fromIndex, toIndex, fromCount, toCount, wrap;
        std::vector<std::string> entries;
    } cases[] = {
        {14, 2, 100, 104, 16, {"entry 14", "entry 15", "entry 0", "entry 1"}},
        {3, 3, 100, 105, 16, {}},                                              // wrapped completely
        {0, 5, 100, 110, 16, {"entry 0", "entry 1", "entry 2", "entry 3", "entry 4"}},
        {1, 5, 100, 102, 16, {"entry 1", "entry 2"}},                          // at most the new events
        {4, 6, 100, 100, 16, {}},                                              // count did not grow
        {4, 16, 100, 104, 16, {}},                                             // index past the boundary
        {123, 125, 7, 9, 200, {"entry 123", "entry 124"}},                     // three-digit value names
    };
    for (const Case& c : cases) {
        // Each case starts without a baseline; otherwise the state left by the case before would
        // be compared with this one's first machine.
        fwState_ = ReporterState();
        auto machineWith = [&](std::uint32_t index, std::uint32_t count) {
            writeMachine([&](json& m) {
                json controller = fifo(index, count, c.wrap);
                controller["ScsiPortNumber"] = 2;
                m["registry"] = {{kCiss, {{"ArrayControllerCount", 1}}}, {kCiss + "\\VrxCissE00", controller}};
            });
        };
        machineWith(c.fromIndex, c.fromCount);
        EXPECT_TRUE(firmwarePoll().empty());  // the first poll records the baseline
        machineWith(c.toIndex, c.toCount);
        std::vector<std::string> expected;
        for (const std::string& entry : c.entries) {
            // The port number gives the device name. This controller has no ControllerPath, so
            // nothing follows the colon.
            expected.push_back("\\\\.\\Scsi2:=" + entry);
        }
        EXPECT_EQ(firmwarePoll(), expected) << c.fromIndex << " -> " << c.toIndex;
    }
}

TEST_F(EventLogTest, SubdeviceFifosAreReadAndAnUnreadableValueIsZero) {
    // The controller's own index and count stay at 1 and 10, so whatever is reported comes from
    // the subdevice. FCBoxCount 1 goes with the single subkey VrxFc0.
    auto machineWith = [&](std::uint32_t subIndex, std::uint32_t subCount) {
        writeMachine([&](json& m) {
            json controller = {{"ScsiPortNumber", 4}, {"CurrentFifoIndex", 1}, {"EventCount", 10},
                               {"WrapBoundary", 8}, {"FCBoxCount", 1}};
            m["registry"] = {{kCiss, {{"ArrayControllerCount", 1}}},
                             {kCiss + "\\VRXCISSE0", controller},
                             {kCiss + "\\VRXCISSE0\\VrxFc0", fifo(subIndex, subCount, 8)}};
        });
    };
    machineWith(1, 5);
    EXPECT_TRUE(firmwarePoll().empty());
    machineWith(3, 7);
    // The index goes from 1 to 3 and the count from 5 to 7, which gives two entries. They carry
    // the name of the controller's port, as the subdevice has no port value of its own.
    EXPECT_EQ(firmwarePoll(), (std::vector<std::string>{"\\\\.\\Scsi4:=entry 1", "\\\\.\\Scsi4:=entry 2"}));
    // A subdevice value that cannot be read is 0, not the value read before it.
    writeMachine([&](json& m) {
        json sub = fifo(3, 7, 8);
        // Index and boundary stay readable, so the count is the one value that fails. The
        // controller's EventCount of 10 and the subdevice's former 7 are the values that must not
        // show up in its place.
        sub.erase("EventCount");
        m["registry"] = {{kCiss, {{"ArrayControllerCount", 1}}},
                         {kCiss + "\\VRXCISSE0", {{"ScsiPortNumber", 4}, {"CurrentFifoIndex", 1}, {"EventCount", 10},
                                                  {"WrapBoundary", 8}, {"FCBoxCount", 1}}},
                         {kCiss + "\\VRXCISSE0\\VrxFc0", sub}};
    });
    EXPECT_TRUE(firmwarePoll().empty());
    // The poll result alone cannot tell a zero count from an unchanged one, so the stored state is
    // opened. The size checks come before front(), which needs a non-empty list.
    const auto* state = dynamic_cast<OperatingSystem::OsFwEventContext*>(fwState_.get());
    ASSERT_NE(state, nullptr);
    ASSERT_EQ(state->cissService.controllers.size(), 1u);
    ASSERT_EQ(state->cissService.controllers.front().subdevices.size(), 1u);
    EXPECT_EQ(state->cissService.controllers.front().subdevices.front().eventCount, 0u);
}

TEST_F(EventLogTest, ControllersAddedChangedAndRemovedAreEachReportedOnce) {
    auto machineWith = [&](const json& controllers) {
        writeMachine([&](json& m) {
            // This assignment replaces the whole registry, so it must come before the controller
            // keys are added. Leaving a controller out of the argument is what removes it.
            m["registry"] = {{kCiss, {{"ArrayControllerCount", controllers.size()}}}};
            for (const auto& entry : controllers.items()) {
                m["registry"][kCiss + "\\" + entry.key()] = entry.value();
            }
            m["registry"][kFibre + "\\RAZEZID0"] = {{"ScsiPortNumber", 7}, {"ControllerPath", "FC0"}};
        });
    };
    machineWith({{"VRXCISSE0", {{"ScsiPortNumber", 1}, {"FCBoxCount", 1}}}, {"VRXCISSE1", {{"ScsiPortNumber", 3}}}});
    // The first poll records the array controllers; a fibre controller counts as added.
    EXPECT_EQ(topologyPoll(), (std::vector<std::string>{"\\\\.\\Scsi7: FC0"}));
    EXPECT_TRUE(topologyPoll().empty());
    // Controller 0 gets a second box, controller 1 on port 3 disappears and controller 2 on port 5
    // is new. ArrayControllerCount is 2 before and after, so the count alone would not reveal the
    // change.
    machineWith({{"VRXCISSE0", {{"ScsiPortNumber", 1}, {"FCBoxCount", 2}}}, {"VRXCISSE2", {{"ScsiPortNumber", 5}}}});
    // The order is part of the check: the changed controller and the added one come first, the
    // removed one last. The fibre controller is unchanged and is not repeated.
    EXPECT_EQ(topologyPoll(), (std::vector<std::string>{"\\\\.\\Scsi1:", "\\\\.\\Scsi5:", "\\\\.\\Scsi3:"}));
    EXPECT_TRUE(topologyPoll().empty());
}

TEST_F(EventLogTest, FibreFifoThroughTheOperatingSystemObject) {
    auto machineWith = [&](std::uint32_t index, std::uint32_t count, std::uint32_t wrap) {
        writeMachine([&](json& m) {
            json controller = fifo(index, count, wrap);
            controller["ScsiPortNumber"] = 6;
            controller["ControllerPath"] = "path A";
            m["registry"] = {{kFibre + "\\RAZEZID0", controller}};
        });
    };
    OperatingSystem::installWindowsOs();
    typedef CcChangeReporter<ChangeReporter::FwEventChange> Reporter;
    // The installed object is reached through its chain base and then cast across to the reporter
    // interface, which proves that the operating system object itself offers the event logs.
    Reporter* reporter = dynamic_cast<Reporter*>(static_cast<RequestChainNode*>(OperatingSystem::instance()));
    ASSERT_NE(reporter, nullptr);
    machineWith(2, 20, 8);
    std::list<ChangeReporter::FwEventChange> changes;
    ReporterState state;
    reporter->collectChanges(ReporterState(), state, changes);
    EXPECT_TRUE(changes.empty());
    machineWith(4, 22, 8);
    // The old state is passed as a copy because the same variable receives the new state.
    reporter->collectChanges(ReporterState(state), state, changes);
    ASSERT_EQ(changes.size(), 2u);
    // A ControllerPath follows the port name after a space.
    EXPECT_EQ(changes.front().deviceName, "\\\\.\\Scsi6: path A");
    for (ChangeReporter::FwEventChange& change : changes) {
        std::free(change.data);
    }
    changes.clear();
    // A changed wrap boundary only sets the new baseline.
    machineWith(6, 24, 10);
    // The index moved from 4 to 6 and the count from 22 to 24, which would give two entries had
    // the boundary stayed at 8.
    reporter->collectChanges(ReporterState(state), state, changes);
    EXPECT_TRUE(changes.empty());
}

}  // namespace

}  // namespace EventLogsTestFile
