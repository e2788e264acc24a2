#pragma once

// An array-controller back end registered through the driver core's own
// routing: each host controller answers its host-device record and its BMIC
// commands from bytes the test sets, so discovery runs through the real
// driver interface, command layer and device tree.

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "driver/api/dexmo_types.h"

namespace StandIn {

struct Controller {
    std::string name;
    _DEXMO_HOST_DEVICE_INFO record = {};
    // Answers by command byte; a command without one fails (status 4).
    std::map<std::uint8_t, std::vector<std::uint8_t>> answers;
};

std::vector<Controller>& controllers();

// A controller on PCI with everything unknown but the given facts.
Controller PciController(std::uint32_t subsystemId, std::uint32_t slotForm, std::uint16_t slot);

void SetRecord16(Controller& controller, std::size_t offset, std::uint16_t value);
void SetRecord8(Controller& controller, std::size_t offset, std::uint8_t value);

// Answers of the three commands discovery sends: parameters (0x64),
// subsystem information with the two serial fields (0x66) and identify
// with the firmware revision (0x11).
void AnswerDiscovery(Controller& controller, const std::string& serial, const std::string& cacheSerial,
                     const std::string& firmware);

// The handle of the n-th host controller (after the interface is open).
void* ControllerHandle(std::size_t index);

class Fixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    // Opens the driver interface over the controllers set so far.
    void Open();
};

}  // namespace StandIn
