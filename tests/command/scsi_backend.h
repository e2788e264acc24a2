#pragma once

// A stand-in array-controller back end registered through the driver core's
// routing that carries SCSI and pass-through requests of the command layer:
// every request is recorded and answered by a responder the test sets, or by
// an emulated controller.

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "driver/api/dexmo_api.h"

namespace Emulator {
class KestrelController;
}

namespace ScsiBackEnd {

struct Sent {
    std::uint32_t code = 0;  // DX_REQUEST_SCSI or DX_REQUEST_PASSTHROUGH
    std::uint32_t subCode = 0;
    std::vector<std::uint8_t> cdb;
    std::array<std::uint8_t, 8> address{};
    std::uint32_t dataLength = 0;
    bool hasData = false;
    std::vector<std::uint8_t> data;  // what a write carried
    std::int32_t timeout = 0;
    std::uint64_t at = 0;            // the clock when it came
    std::uint32_t senseOffered = 0;
};

struct Reply {
    DexmoStatus result = kDXSInfoNoErr;
    std::uint8_t scsiStatus = 0;
    std::uint16_t commandStatus = 0;
    std::vector<std::uint8_t> sense;
    std::vector<std::uint8_t> data;  // copied into a read's buffer, at most its length
};

typedef std::function<Reply(const Sent&)> Responder;

struct State {
    std::vector<Sent> sent;
    Responder responder;
    // When set, requests go to the emulated controller instead.
    Emulator::KestrelController* emulated = nullptr;
    std::uint32_t objectFlags = 7;
    DexmoStatus registrationResult = kDXSInfoNoErr;
    int registrations = 0;
    std::vector<std::uint8_t> registered;  // the last registration record
    std::uint64_t registeredAt = 0;        // and the clock when it came
};

State& state();

// Fixed-format sense data with a key, ASC and ASCQ.
std::vector<std::uint8_t> sense(std::uint8_t key, std::uint8_t asc, std::uint8_t ascq);

std::string hex(const std::vector<std::uint8_t>& bytes);

class Fixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    DexmoHandle handle = nullptr;  // the controller
};

}  // namespace ScsiBackEnd
