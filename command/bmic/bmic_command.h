#pragma once

// The base of every BMIC command: runs it through a BMICDevice, retries
// while the controller is not ready, and records the outcome.

#include <cstdint>

#include "command/bmic/scsi_status.h"

class BMICDevice;

// Directions of a BMIC request.
constexpr std::uint32_t kBmicDirectionRead = 0;
constexpr std::uint32_t kBmicDirectionWrite = 1;
constexpr std::uint32_t kBmicDirectionNone = 2;

// What one execution hands from the command to the device.
struct BmicCommandRequest {
    std::uint32_t direction;
    std::uint32_t timeout;
    std::uint8_t command;
    std::uint32_t block;
    std::uint16_t unit;
    void* data;
    std::uint32_t dataLength;
    std::uint32_t driverResult;
    std::uint16_t commandStatus;
    std::uint8_t scsiStatus;
    std::uint8_t* sense;
    std::uint32_t senseLength;
    // 0: the command block carries the data length.
    std::uint32_t transferLength;
    bool doNotStore;
    bool bypassCache;
    bool noCacheUpdate;
};

constexpr std::uint32_t kBmicSenseBufferSize = 32;

class BmicCommand : public SCSIStatus {
public:
    BmicCommand();
    ~BmicCommand() override;

    // Host to controller byte order of the outgoing data. The controller is
    // little-endian, like every host this builds for: nothing to convert.
    virtual void prepare(BMICDevice& device);
    virtual bool issue(BMICDevice& device, BmicCommandRequest& request) = 0;
    // Controller to host byte order of the answer.
    virtual void complete();

    void setRetryLimit(std::uint8_t limit) { m_retryLimit = limit; }
    std::uint8_t retryLimit() const { return m_retryLimit; }

    // Runs the command, retrying while the controller asks for it; true when
    // it succeeded.
    bool execute(BMICDevice& device);

private:
    std::uint8_t m_retryLimit;
};
