#pragma once

// Stand-ins for the operating-system layer and the four driver back ends,
// declared through the same routing classes the real back ends derive from.
// The executor runs workers on real threads but counts its time-outs in
// short real slices, and the time service runs in virtual time, so no test
// waits for seconds.

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "driver/api/dexmo_api.h"
#include "driver/api/os_interface.h"
#include "driver/api/root.h"
#include "driver/chain/routing.h"

namespace StandIn {

// ---- The machine the stand-in back ends discover --------------------------------

struct ControllerSpec {
    std::string name;
    std::vector<std::string> physicalDrives;
    std::vector<std::string> logicalDrives;
    std::vector<std::string> remoteDevices;
};

struct Machine {
    std::vector<ControllerSpec> controllers;
    bool nonKestrelLoads = true;
    // Controllers' enumerations wait at the BMIC gate first.
    bool enumerationWaits = false;
    // Changes the reporters list at every poll, by device name, and how often
    // each reporter was asked (under the subscription mutex).
    std::vector<std::string> topologyChanges;
    int topologyPolls = 0;
    int firmwarePolls = 0;
};

Machine& machine();

// ---- Executor bookkeeping ---------------------------------------------------------

struct ExecutorLog {
    std::mutex lock;
    std::vector<std::int32_t> timeouts;  // as execute received them
};
ExecutorLog& executorLog();

// Real milliseconds one second of time-out lasts (keeps time-out tests short).
extern std::atomic<int> realMillisPerSecond;

// When set, the executor lets a worker finish and still answers that its
// time-out passed: the race where a call ends just past its deadline.
extern std::atomic<bool> answerLate;

// Joins every worker the executor started.
void joinWorkers();

// A gate a handler can wait at until the test opens it.
class Gate {
public:
    void open();
    void close();
    void pass();

private:
    std::mutex lock_;
    std::condition_variable changed_;
    bool open_ = true;
};
Gate& bmicGate();

// What the stand-in handlers saw.
struct HandlerLog {
    std::mutex lock;
    std::thread::id lastThread;
    std::uint32_t lastSubCode = 0xFFFFFFFFu;
    void* lastDataPointer = nullptr;
    std::vector<std::uint8_t> lastData;  // what the BMIC handler found in its data buffer
    int remoteReadsToFail = 0;
    int remoteReads = 0;
    std::vector<std::uint32_t> romSubCodes;
};
HandlerLog& handlerLog();

// Installs the stand-in operating-system object and back ends.
void install();

// Everything a test left behind: the root, workers, the services object.
void reset();

class DriverFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
};

}  // namespace StandIn
