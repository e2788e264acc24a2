/*
 * Wraps a SCSI command into a miniport request, sends it through the controller's SCSI port and
 * copies status, data and sense back. sendScsiRequest checks the request first and then hands it
 * to the driver-control or the pass-through path. Both paths borrow a port that openPort left
 * open, or open one for the single request and close it afterwards. The command's own failure is
 * reported in the request's status fields, a failure to deliver it in the return value.
 */
#include "platform/windows/ciss/ciss_device.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "driver/log/my_log.h"

namespace Driver {

namespace {

// A request without data still carries a data area of this size.
constexpr std::uint32_t kScratchDataBytes = 512;
constexpr std::uint8_t kMaxCdbBytes = 16;

// Translates the caller's direction into the value of the buffer field. The two agree for 1 and 2,
// but 3 becomes 4, and an unknown direction becomes 0 instead of being refused.
std::uint32_t directionField(std::uint32_t direction) {
    switch (direction) {
    case 1:
        return 1;
    case 2:
        return 2;
    case 3:
        return 4;
    default:
        return 0;
    }
}

// What a request that did not pass answers, by the driver's ReturnCode.
DexmoStatus failedRequest(std::uint32_t returnCode) {
    if (returnCode == kMiniportReturnResourceAlloc) {
        dexmoPlainLine("kDXSErrResourceAlloc returned");
        return kDXSErrResourceAlloc;
    }
    dexmoPlainLine("kDXSErrDriver returned");
    return kDXSErrDriver;
}

}  // namespace

// Builds the complete request in a zeroed buffer. With 512 data bytes, 668 are allocated and 660
// sent. The size is added as size_t, so it is not limited to 32 bits where size_t is wider.
CsmiCissPassThruBuffer::CsmiCissPassThruBuffer(std::uint32_t direction, const std::uint8_t (&lunAddress)[8],
                                               const std::uint8_t* cdb, std::uint8_t cdbLength, const void* data,
                                               std::uint32_t dataLength)
    : OpenEndStruct<_CSMI_CISS_PASSTHRU_BUFFER>(_CSMI_CISS_PASSTHRU_BUFFER::dataOffset, dataLength,
                                                std::size_t(_CSMI_CISS_PASSTHRU_BUFFER::fixedBytes) + dataLength) {
    typedef _CSMI_CISS_PASSTHRU_BUFFER L;
    std::uint8_t* b = bytes();
    putLe32(b + L::direction, directionField(direction));
    // Only data going to the device is copied in; for the other directions the data area stays
    // zero until the answer overwrites it.
    if (direction == 2 && data != nullptr && dataLength > 0) {
        std::memcpy(b + L::dataOffset, data, dataLength);
    }
    std::memcpy(b + L::lunAddress, lunAddress, sizeof(lunAddress));
    putLe16(b + L::timeout, static_cast<std::uint16_t>(kCissTimeout));
    b[L::cdbLength] = cdbLength;
    if (cdb != nullptr) {
        // The clamp protects the 16-byte field only. The length byte above is stored as given,
        // which is why sendScsiRequest refuses longer CDBs beforehand.
        std::memcpy(b + L::cdb, cdb, std::min<std::uint8_t>(cdbLength, kMaxCdbBytes));
    }
    // The header must state the bytes sent, not the larger allocation.
    fillMiniportHeader(b, sendBytes(), kSignatureCiss, kCissTimeout, kCissPassThroughCode);
}

// Only stores the address; the port is opened by openPort or by the first request.
ScsiPortCissDevice::ScsiPortCissDevice(std::int32_t number, const std::uint8_t (&lun)[8]) : portNumber(number) {
    std::memcpy(lunAddress, lun, sizeof(lunAddress));
}

ScsiPortCissDevice::~ScsiPortCissDevice() {
    closePort();
}

// Calling it again while the port is open does nothing. The handle is stored only once it has
// proved valid, so a non-null portHandle means an open port.
DexmoStatus ScsiPortCissDevice::openPort() {
    if (portHandle != nullptr) {
        return kDXSInfoNoErr;
    }
    std::unique_ptr<OperatingSystem::ScsiPortHandle> handle(
        new OperatingSystem::ScsiPortHandle(static_cast<std::uint32_t>(portNumber)));
    if (!handle->valid()) {
        return kDXSErrDriver;
    }
    portHandle = std::move(handle);
    return kDXSInfoNoErr;
}

void ScsiPortCissDevice::closePort() {
    portHandle.reset();
}

DexmoStatus ScsiPortCissDevice::readScsiAddressingInfo(std::uint32_t, _DEXMO_SCSI_ADDRESSING_INFO* info) {
    if (info == nullptr) {
        return kDXSErrInvalidParameter;
    }
    info->pathId = 0;
    info->targetId = 0;
    info->lun = 0;
    return kDXSInfoNoErr;
}

DexmoStatus ScsiPortCissDevice::sendScsiRequest(std::uint32_t subCode, _DEXMO_SCSI_REQUEST* request) {
    // Only what fits the wire forms is sent: a CDB length byte above 16 would
    // tell the controller of bytes that never left the process.
    if (request == nullptr || request->cdbLength > kMaxCdbBytes ||
        (request->cdb == nullptr && request->cdbLength > 0)) {
        return kDXSErrInvalidParameter;
    }
    // Tested before the data checks because a driver-control request carries only a CDB and
    // ignores the data fields. Sub-code 0x10 shares a bit with the mask 0x50 and goes this way; 1,
    // 2 and 3 do not.
    if ((subCode & kCissDriverControlMask) != 0) {
        return sendDriverControl(*request);
    }
    if (request->dataBuffer == nullptr && request->dataLength > 0) {
        return kDXSErrInvalidParameter;
    }
    // Refuses a length whose sum with the fixed part would wrap in 32 bits, since the buffer would
    // then be allocated too small.
    if (!openEndFits(_CSMI_CISS_PASSTHRU_BUFFER::fixedBytes, request->dataLength)) {
        return kDXSErrInvalidParameter;
    }
    return sendPassThrough(subCode & ~kCissDriverControlMask, *request);
}

// Sends the CDB in a fixed-size buffer and returns only the command status; the caller's data and
// sense buffers are not touched.
DexmoStatus ScsiPortCissDevice::sendDriverControl(_DEXMO_SCSI_REQUEST& request) {
    // Remembers whether this call opens the port, so that a port the caller keeps open across
    // requests is not closed at the end.
    const bool owned = portHandle == nullptr;
    if (owned) {
        openPort();
    }
    std::vector<std::uint8_t> buffer(CissDriverControl::kBytes, 0);
    fillMiniportHeader(buffer.data(), CissDriverControl::kBytes, kSignatureCiss, kCissTimeout,
                       CissDriverControl::kControlCode);
    std::memcpy(buffer.data() + CissDriverControl::kLunAddress, lunAddress, sizeof(lunAddress));
    if (request.cdbLength > 0) {
        std::memcpy(buffer.data() + CissDriverControl::kCdb, request.cdb, request.cdbLength);
    }
    bool sent = false;
    // The result of openPort is not needed above, because a failed open leaves portHandle null and
    // is caught here.
    if (portHandle != nullptr && portHandle->valid()) {
        sent = sendMiniport(portHandle->handle(), buffer.data(), CissDriverControl::kBytes);
    }
    // If nothing was sent this is the 0 written by fillMiniportHeader, so success needs sent as
    // well; failedRequest then answers with the driver error.
    const std::uint32_t returnCode = miniportReturnCode(buffer.data());
    DexmoStatus result = kDXSInfoNoErr;
    if (sent && returnCode == 0) {
        // Only a command status is read from this answer, so the SCSI status is cleared to keep an
        // old value from looking like a result.
        request.scsiStatus = 0;
        request.commandStatus = le16(buffer.data() + CissDriverControl::kCommandStatus);
    } else {
        result = failedRequest(returnCode);
    }
    if (owned) {
        closePort();
    }
    return result;
}

// Sends one command to the logical unit and copies the results back only if both the send and the
// driver's return code are good. On failure the request's fields keep their earlier values.
DexmoStatus ScsiPortCissDevice::sendPassThrough(std::uint32_t direction, _DEXMO_SCSI_REQUEST& request) {
    typedef _CSMI_CISS_PASSTHRU_BUFFER L;
    const bool owned = portHandle == nullptr;
    if (owned) {
        openPort();
    }
    std::vector<std::uint8_t> scratch;
    const void* data = request.dataBuffer;
    std::uint32_t length = request.dataLength;
    // A request without data is sent with 512 zero bytes. request.dataLength remains 0, so nothing
    // of this area is copied back.
    if (length == 0) {
        scratch.assign(kScratchDataBytes, 0);
        data = scratch.data();
        length = kScratchDataBytes;
    }
    const std::uint8_t* cdb = static_cast<const std::uint8_t*>(request.cdb);
    CsmiCissPassThruBuffer buffer(direction, lunAddress, cdb, request.cdbLength, data, length);

    bool sent = false;
    bool passed = false;
    if (portHandle != nullptr && portHandle->valid()) {
        sent = sendMiniport(portHandle->handle(), buffer.bytes(), buffer.sendBytes());
        passed = sent && buffer.header().returnCode == 0;
    }
    const std::uint8_t* b = buffer.bytes();
    const bool tracing = dexmoLogging();  // the lines are made only for a trace that is written
    if (tracing) {
        char line[96];
        // The length tests keep the trace from reading CDB bytes the caller did not supply; a
        // shorter CDB prints 0.
        std::snprintf(line, sizeof(line), "\nCISS Passthru Cmd = 0x%02X, IOCTL called = 0x%02X, %s",
                      request.cdbLength > 0 ? cdb[0] : 0, request.cdbLength >= 7 ? cdb[6] : 0,
                      passed ? "Passed" : "FAILED");
        dexmoPlainLine(line);
    }
    const std::uint8_t scsiStatus = b[L::scsiStatus];
    const std::uint16_t commandStatus = le16(b + L::commandStatus);
    if (tracing && (scsiStatus != 0 || commandStatus != 0)) {
        char status[128];
        std::snprintf(status, sizeof(status),
                      "SCSI Status = %d, Command Status = %d, Sense Code = 0x%02X, ASCQ = 0x%02X\n", scsiStatus,
                      commandStatus, b[L::sense + 12], b[L::sense + 13]);
        dexmoPlainLine(status);
    }

    DexmoStatus result = kDXSInfoNoErr;
    if (passed) {
        request.scsiStatus = scsiStatus;
        request.commandStatus = commandStatus;
        // Copies the full requested length, even when the device delivered less. On a read, bytes
        // that nobody filled are still the zeros from construction.
        if (request.dataBuffer != nullptr && request.dataLength > 0) {
            std::memcpy(request.dataBuffer, b + L::dataOffset, request.dataLength);
        }
        if (request.senseBuffer != nullptr) {
            // The caller's length is an upper limit on entry and the number of bytes copied on
            // return.
            request.senseLength = std::min<std::uint32_t>(request.senseLength, L::senseBytes);
            std::memcpy(request.senseBuffer, b + L::sense, request.senseLength);
        }
    } else {
        // Nothing reached the controller, or its driver refused: a failure of
        // the request itself, never a command reported as done.
        result = failedRequest(buffer.header().returnCode);
    }
    if (owned) {
        closePort();
    }
    return result;
}

}  // namespace Driver
