#pragma once

// The SCSI command framework: the device-side interface, the in-memory
// request of one send, the command base, and the adapter over a
// driver-interface handle.

#include <cstdint>

#include "command/bmic/scsi_status.h"
#include "driver/api/dexmo_api.h"

// Directions of a ScsiCommandRequest.
constexpr std::int32_t kScsiDirectionIn = 0;
constexpr std::int32_t kScsiDirectionControllerRead = 1;
constexpr std::int32_t kScsiDirectionOut = 2;
constexpr std::int32_t kScsiDirectionControllerWrite = 3;
constexpr std::int32_t kScsiDirectionNone = 4;

constexpr std::uint32_t kScsiSenseBufferSize = 32;

struct ScsiCommandRequest {
    std::int32_t direction;
    std::uint32_t timeout;
    std::uint8_t* cdb;
    std::uint8_t cdbLength;
    void* data;
    std::uint32_t dataLength;
    std::uint32_t driverResult;
    std::uint16_t commandStatus;
    std::uint8_t scsiStatus;
    std::uint8_t* sense;
    std::uint32_t senseLength;
    std::uint8_t noStore;
    std::uint8_t bypassCache;
    std::uint8_t noCacheUpdate;
};

class SCSIDevice {
public:
    // True when the driver accepted the request and the device answered with
    // SCSI status 0.
    virtual bool sendScsi(ScsiCommandRequest& request) = 0;
    // 0: no limit.
    virtual std::uint32_t getMaxTransferLength() { return 0; }
    virtual bool rescan() = 0;
    virtual ~SCSIDevice() {}
};

class ScsiCommand : public SCSIStatus {
public:
    ScsiCommand();
    ~ScsiCommand() override;

    // Sends the command once, without retries; the outcome stays in the
    // SCSIStatus part.
    bool execute(SCSIDevice& device);

    virtual bool issue(SCSIDevice& device, ScsiCommandRequest& request) = 0;

protected:
    // Fills the common request fields and sends; true when the send succeeded
    // with SCSI status 0. Each send offers the whole sense buffer again, also
    // after an earlier send of the same issue got a shorter sense length back.
    bool send(SCSIDevice& device, ScsiCommandRequest& request, std::int32_t direction, std::uint8_t* cdb,
                     std::uint8_t cdbLength, void* data, std::uint32_t dataLength);

private:
    std::uint32_t m_senseCapacity;
};

// Sub-code of DX_REQUEST_SCSI for a request direction.
std::uint32_t ScsiSubCode(std::int32_t direction);
// Request options of CacheSubmitRequest from the request's option bytes.
std::uint32_t ScsiRequestOptions(std::uint8_t noStore, std::uint8_t bypassCache, std::uint8_t noCacheUpdate);

namespace Common {
class Stopwatch;
}

// Shared by the adapters that fill a _DEXMO_SCSI_REQUEST: the request's CDB,
// data, time-out and sense fields into a zeroed driver request; the outcome
// back (driver result on failure, else statuses and the sense length, never
// more than the sense buffer offered); the timing trace.
void FillScsiRequest(_DEXMO_SCSI_REQUEST& scsi, const ScsiCommandRequest& request);
bool FinishScsiRequest(ScsiCommandRequest& request, DexmoStatus result, const _DEXMO_SCSI_REQUEST& scsi);
void TraceScsiTime(const Common::Stopwatch& stopwatch);

class ConcreteSCSIDevice : public SCSIDevice {
public:
    explicit ConcreteSCSIDevice(DexmoHandle handle) : m_handle(handle) {}
    ~ConcreteSCSIDevice() override {}

    DexmoHandle getHandle() const { return m_handle; }
    void setHandle(DexmoHandle handle) { m_handle = handle; }

    bool sendScsi(ScsiCommandRequest& request) override;
    std::uint32_t getMaxTransferLength() override { return 0; }
    bool rescan() override;

private:
    DexmoHandle m_handle;
};
