/*
 * Sends SCSI requests to devices behind a controller, either inside a driver pass-through request
 * that carries an 8-byte address, or as a 16-byte 0xC5 block sent to the controller itself. Both
 * paths fill the driver request with FillScsiRequest, submit it through CacheSubmitRequest and
 * hand the outcome back through FinishScsiRequest.
 */
#include "command/scsi/passthrough_devices.h"

#include <cstring>

#include "command/cache/cache_entry.h"
#include "common/stopwatch.h"

std::uint32_t PassThroughSubCode(std::int32_t direction)
{
    if (direction == kScsiDirectionIn) {
        return 1;
    }
    if (direction == kScsiDirectionOut) {
        return 2;
    }
    return 3;
}

ConcretePassThruDevice::ConcretePassThruDevice() : m_target(nullptr, PassThroughAddress{}) {}

bool ConcretePassThruDevice::sendScsi(ScsiCommandRequest& request)
{
    Common::Stopwatch stopwatch;
    stopwatch.start();
    bool sent = false;
    if (m_target.first != nullptr) {
        _DEXMO_PASSTHRU_REQUEST passthrough;
        std::memset(&passthrough, 0, sizeof passthrough);
        std::memcpy(passthrough.targetAddress, m_target.second.data(), 8);
        // FillScsiRequest zeroes only the embedded scsi part, so the address copied above survives
        // and the memset is still needed for the rest.
        FillScsiRequest(passthrough.scsi, request);
        const std::uint32_t options = ScsiRequestOptions(request.noStore, request.bypassCache, request.noCacheUpdate);
        std::uint32_t size = sizeof passthrough;
        const DexmoStatus result = CacheSubmitRequest(m_target.first, DX_REQUEST_PASSTHROUGH,
                                                      PassThroughSubCode(request.direction), options, &passthrough,
                                                      &size, nullptr, 0);
        sent = FinishScsiRequest(request, result, passthrough.scsi);
    }
    TraceScsiTime(stopwatch);
    return sent;
}

bool ConcreteC5PassThroughDevice::sendScsi(ScsiCommandRequest& request)
{
    // Twelve CDB bytes take bytes 3 to 14 of the block, and byte 15 stays zero. An empty CDB is
    // let through even with a null pointer.
    if (request.cdbLength > 12 || (request.cdbLength > 0 && request.cdb == nullptr)) {
        request.driverResult = kDXSErrInvalidParameter;
        return false;
    }
    std::uint8_t block[16];
    std::memset(block, 0, sizeof block);
    block[0] = 0xC5;
    block[1] = m_target;
    if (request.cdbLength > 0) {
        std::memcpy(block + 3, request.cdb, request.cdbLength);
    }
    _DEXMO_SCSI_REQUEST scsi;
    FillScsiRequest(scsi, request);
    // Set after FillScsiRequest, which would put the caller's own CDB back.
    scsi.cdb = block;
    scsi.cdbLength = 16;
    const std::uint32_t options = ScsiRequestOptions(request.noStore, request.bypassCache, request.noCacheUpdate);
    std::uint32_t size = sizeof scsi;
    const DexmoStatus result = CacheSubmitRequest(m_handle, DX_REQUEST_SCSI, PassThroughSubCode(request.direction),
                                                  options, &scsi, &size, nullptr, 0);
    return FinishScsiRequest(request, result, scsi);
}
