/*
 * Builds the common header of miniport requests and sends them with DeviceIoControl, in one buffer
 * that carries both the request and the answer. A request is filled in completely, header
 * included, before sendMiniport runs, and the driver's return code is read from the same header
 * afterwards. The send result and the return code are separate: the first says that a full answer
 * came back, the second what the driver made of the request.
 */
#include "platform/windows/ciss/miniport.h"

#include "platform/win32_api.h"
#include "platform/windows/os/windows_os.h"

namespace Driver {

namespace {

constexpr int kMiniportAttempts = 5;
// Each busy answer blocks the calling thread for a second, so a port that stays busy fails after
// about five seconds.
constexpr DWORD kBusyWaitMs = 1000;

}  // namespace

// Writes the whole header, so an old return code in a reused buffer is gone. It is built in a
// local and copied, which puts no alignment demand on buffer.
void fillMiniportHeader(void* buffer, std::uint32_t byteCount, const char* signature, std::uint32_t timeout,
                        std::uint32_t controlCode) {
    MiniportHeader header;
    std::memset(&header, 0, sizeof(header));
    header.headerLength = kMiniportHeaderLength;
    // Copies at most one byte less than the field holds; the memset has already put a zero in the
    // last byte.
    std::strncpy(header.signature, signature, sizeof(header.signature) - 1);
    header.timeout = timeout;
    header.controlCode = controlCode;
    header.returnCode = 0;
    // The length counts only what follows the header. The test keeps a smaller byteCount from
    // wrapping to a huge value.
    header.length = byteCount >= kMiniportHeaderLength ? byteCount - kMiniportHeaderLength : 0;
    std::memcpy(buffer, &header, sizeof(header));
}

std::uint32_t miniportReturnCode(const void* buffer) {
    MiniportHeader header;
    std::memcpy(&header, buffer, sizeof(header));
    return header.returnCode;
}

// The code ranges select the signature: 9 gives the first, 10 and 19 the second, 20 and above the
// third.
const char* csmiSignature(std::uint32_t controlCode) {
    if (controlCode < 10) {
        return kSignatureCsmiAll;
    }
    if (controlCode < 20) {
        return kSignatureCsmiArray;
    }
    return kSignatureCsmiSas;
}

bool sendMiniport(HANDLE port, void* buffer, std::uint32_t byteCount) {
    for (int attempt = 0; attempt < kMiniportAttempts; ++attempt) {
        DWORD returned = 0;
        if (DeviceIoControl(port, IOCTL_SCSI_MINIPORT, buffer, byteCount, buffer, byteCount, &returned, nullptr)) {
            // A shorter answer leaves the rest of the buffer as it was sent,
            // status fields included: it tells nothing of what happened.
            return returned >= byteCount;
        }
        // Only a busy port is worth another attempt; other errors end the loop at once.
        if (GetLastError() != ERROR_BUSY) {
            return false;
        }
        Sleep(kBusyWaitMs);
    }
    return false;
}

bool sendCsmiRequestOnPort(std::int32_t port, std::uint32_t controlCode, void* buffer, std::uint32_t byteCount,
                           std::uint32_t* returnCode) {
    if (buffer == nullptr || byteCount < kMiniportHeaderLength) {
        return false;
    }
    fillMiniportHeader(buffer, byteCount, csmiSignature(controlCode), kCsmiTimeout, controlCode);
    bool sent = false;
    {
        OperatingSystem::ScsiPortHandle handle(static_cast<std::uint32_t>(port));
        if (handle.valid()) {
            sent = sendMiniport(handle.handle(), buffer, byteCount);
        }
    }
    // Filled in even when the send failed. If the port did not open it is the 0 from the header,
    // so the caller must check the returned bool too.
    if (returnCode != nullptr) {
        *returnCode = miniportReturnCode(buffer);
    }
    return sent;
}

// The base class allocates before the body can check anything, so a length that would wrap is
// replaced by 0 in the initializers. The body then returns early and valid_ stays false.
CsmiFibrePassThruBuffer::CsmiFibrePassThruBuffer(std::uint32_t direction, const FibreDeviceAddress& address,
                                                 const std::uint8_t* cdb, std::uint8_t cdbLength, const void* data,
                                                 std::uint32_t dataLength)
    : OpenEndStruct<_CSMI_FC_SCSI3_PASSTHRU_BUFFER>(
          _CSMI_FC_SCSI3_PASSTHRU_BUFFER::dataOffset,
          openEndFits(_CSMI_FC_SCSI3_PASSTHRU_BUFFER::fixedBytes, dataLength) ? dataLength : 0,
          _CSMI_FC_SCSI3_PASSTHRU_BUFFER::fixedBytes +
              (openEndFits(_CSMI_FC_SCSI3_PASSTHRU_BUFFER::fixedBytes, dataLength) ? dataLength : 0)),
      valid_(false) {
    typedef _CSMI_FC_SCSI3_PASSTHRU_BUFFER L;
    if (!openEndFits(L::fixedBytes, dataLength) || cdbLength > 16 || (cdb == nullptr && cdbLength > 0) ||
        (data == nullptr && dataLength > 0 && direction == 2)) {
        return;
    }
    std::uint8_t* b = bytes();
    std::uint32_t field = 0;
    switch (direction) {
    case 1:
        field = 1;
        break;
    case 2:
        field = 2;
        std::memcpy(b + L::dataOffset, data, dataLength);
        break;
    case 3:
        field = 4;
        break;
    default:
        break;
    }
    putLe32(b + L::direction, field);
    fillMiniportHeader(b, L::dataOffset + dataLength, kSignatureFibre, kFibreTimeout, Fibre::kPassThroughCode);
    putLe32(b + L::fibreAddress, address.fibreAddress);
    std::memcpy(b + L::fibreLun, address.fibreLun, sizeof(address.fibreLun));
    b[L::cdbFieldLength] = 16;
    b[L::bus] = address.bus;
    b[L::target] = address.target;
    if (cdbLength > 0) {
        std::memcpy(b + L::cdb, cdb, cdbLength);
    }
    // A CDB shorter than 16 bytes is marked as such, because the length field above is always 16.
    // A 10-byte CDB fills bytes 0 to 9, with 0xFF in byte 12 and 10 in byte 15.
    if (cdbLength < 16) {
        b[L::cdb + 12] = 0xFF;
        b[L::cdb + 15] = cdbLength;
    }
    // Set last, so it is true only for a completely filled buffer.
    valid_ = true;
}

}  // namespace Driver
