#pragma once

// A small driver back end for the command-cache tests, registered through the
// driver core's own routing: one array-controller driver with controllers that
// list logical drives, answer BMIC requests from a table and log every request
// that reaches them. Requests run on the calling thread.

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "command/cache/cache_entry.h"
#include "command/cache/command_cache.h"
#include "driver/api/dexmo_api.h"

namespace CacheStandIn {

struct Sent {
    std::uint32_t code = 0;  // DX_REQUEST_BMIC or DX_REQUEST_SCSI
    std::uint32_t subCode = 0;
    std::string target;      // name of the controller or logical drive
    std::uint8_t command = 0;
    std::uint32_t block = 0;
    std::uint16_t unit = 0;
    std::uint32_t transferLength = 0;
    std::vector<std::uint8_t> data;  // bytes the request carried in
    std::vector<std::uint8_t> cdb;
};

struct Backend {
    // Controller name -> its logical drive names.
    std::vector<std::pair<std::string, std::vector<std::string>>> controllers;
    std::vector<Sent> sent;
    // BMIC answers by key (command, block, unit); a read without an entry is
    // filled with the command byte.
    std::map<std::uint64_t, std::vector<std::uint8_t>> answers;
    // Command bytes (BMIC) that fail with the given status.
    std::map<std::uint8_t, DexmoStatus> failing;
    std::uint8_t scsiStatus = 0;
    std::uint16_t commandStatus = 0;
    std::uint8_t senseByte = 0x70;
    // When set, the driver reports a returned sense length this large,
    // whatever buffer it was given.
    std::uint32_t reportedSenseLength = 0;
    int hostInfoReads = 0;
    std::uint32_t hostInfoCounter = 0;
};

Backend& backend();

std::uint64_t key(std::uint8_t command, std::uint32_t block, std::uint16_t unit);

// A BMIC request over caller-owned buffers, built the way the adapter builds it.
struct Bmic {
    explicit Bmic(std::uint8_t command, std::uint32_t dataLength = 16, std::uint32_t block = 0,
                  std::uint16_t unit = 0);
    _DEXMO_BMIC_REQUEST request;
    std::vector<std::uint8_t> data;
    std::vector<std::uint8_t> sense;

    DexmoStatus submit(DexmoHandle handle, std::uint32_t subCode, std::uint32_t options = 0);
};

struct Scsi {
    explicit Scsi(std::vector<std::uint8_t> cdb, std::uint32_t dataLength = 8);
    _DEXMO_SCSI_REQUEST request;
    std::vector<std::uint8_t> cdb;
    std::vector<std::uint8_t> data;
    std::vector<std::uint8_t> sense;

    DexmoStatus submit(DexmoHandle handle, std::uint32_t subCode, std::uint32_t options = 0);
};

// Sets the four global switches; 2 on, 1 off.
void configure(std::uint8_t module, std::uint8_t virtualState, std::uint8_t deviceDefault, std::uint8_t inherit);

// The machine: controller "A" with logical drives "A/ld0" and "A/ld1",
// controller "B" with none. The cache module starts off.
class CacheFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Opens the host-array class from the root and lists its controllers and
    // their logical drives through the cache.
    void enumerate();

    // Sent requests of one command byte.
    std::size_t sentCount(std::uint8_t command) const;

    DexmoHandle hostArray = nullptr;
    DexmoHandle controllerA = nullptr;
    DexmoHandle controllerB = nullptr;
    DexmoHandle drive0 = nullptr;
    DexmoHandle drive1 = nullptr;
};

}  // namespace CacheStandIn
