#pragma once

// A small array-controller back end registered through the driver core's own
// routing: it carries each BMIC request as the array-controller back end
// does (10-byte command block) and answers from byte buffers the test sets.

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "driver/api/dexmo_api.h"

namespace BmicBackEnd {

// One request as it reached the back end.
struct Sent {
    std::uint32_t subCode;
    std::array<std::uint8_t, 10> cdb;
    std::uint32_t dataLength;
    std::vector<std::uint8_t> data;  // what a write carried
    std::int32_t timeout;
    std::uint32_t senseLength;       // capacity offered
};

// What one attempt answers instead of the stored data.
struct Outcome {
    DexmoStatus result = kDXSInfoNoErr;
    std::uint8_t scsiStatus = 0;
    std::uint16_t commandStatus = 0;
    std::vector<std::uint8_t> sense;
    // When set, the sense length the device reports back, true or not.
    std::int64_t reportedSenseLength = -1;
};

struct LogicalDisk {
    std::uint32_t bmicInfo = 0;
    _DEXMO_DRIVE_INFO drive = {};
    bool driveInfoFails = false;
};

struct RemoteDevice {
    std::uint16_t type = 12;
    std::string productId;  // 16 characters
};

}  // namespace BmicBackEnd

namespace Emulator {
class KestrelController;
}

namespace BmicBackEnd {

struct Controller {
    std::string name;
    // When set, BMIC requests go to the emulated controller instead.
    Emulator::KestrelController* emulated = nullptr;
    std::vector<std::uint32_t> physicalDrives;  // BMIC records
    std::vector<std::uint32_t> tapes;
    std::vector<LogicalDisk> logicalDisks;      // listed as local or external by their flag
    std::vector<RemoteDevice> remotes;
    // Answers by command byte: the back end copies min(answer, data length).
    std::map<std::uint8_t, std::vector<std::uint8_t>> answers;
    // Queued outcomes, one per request, used before the stored answers.
    std::deque<Outcome> outcomes;
    std::vector<Sent> sent;
};

std::vector<Controller>& controllers();

// A SAS adapter of the SCSI host class with the devices behind it.
struct Adapter {
    std::string name;
    std::uint32_t hostType = 2;
    std::uint32_t subsystemId = 0;
    std::vector<_DEXMO_CSMI_DEVICE_INFO> devices;
};

// Set before DexmoOpen: the adapter driver loads only when one is given.
std::vector<Adapter>& adapters();

// Opens the driver again (after changing the adapters).
void reopen();

// The byte buffer of an answer with a 32-bit little-endian value at an offset.
std::vector<std::uint8_t> answerWithLength(std::size_t size, std::size_t offset, std::uint32_t value);

// The handle of the n-th host controller (after DexmoOpen).
DexmoHandle controllerHandle(std::size_t index);

std::string hex(const std::array<std::uint8_t, 10>& cdb);

class Fixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    // One controller named "ctrl-A", the driver open.
    DexmoHandle handle = nullptr;
};

}  // namespace BmicBackEnd
