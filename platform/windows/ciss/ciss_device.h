#pragma once

// The road out of the process for every SCSI and BMIC-over-SCSI command to
// an array controller: one miniport request on the controller's SCSI port,
// either the CISS pass-through (to a logical unit, with data and sense) or the
// driver-control request (a CDB for the miniport driver itself).

#include <cstdint>
#include <memory>

#include "driver/marshal/manageable_device.h"
#include "platform/windows/ciss/miniport.h"
#include "platform/windows/os/windows_os.h"

namespace Driver {

// Sub-codes: any with a bit of this mask set is a driver-control request.
constexpr std::uint32_t kCissDriverControlMask = 0x50;

// The pass-through buffer of one request with n data bytes: 156 + n bytes
// allocated and zeroed, 148 + n sent.
class CsmiCissPassThruBuffer : public OpenEndStruct<_CSMI_CISS_PASSTHRU_BUFFER> {
public:
    // direction: 1 data from the device, 2 to the device, 3 none, else field 0.
    // The caller has checked the CDB length (at most 16) and that 156 + n fits
    // 32 bits; for direction 2 the n data bytes are copied in.
    CsmiCissPassThruBuffer(std::uint32_t direction, const std::uint8_t (&lunAddress)[8], const std::uint8_t* cdb,
                           std::uint8_t cdbLength, const void* data, std::uint32_t dataLength);
    std::uint32_t sendBytes() const { return dataOffset() + dataLength(); }
};

class ScsiPortCissDevice : public ScsiDevice {
public:
    ScsiPortCissDevice(std::int32_t portNumber, const std::uint8_t (&lunAddress)[8]);
    ~ScsiPortCissDevice() override;
    ScsiPortCissDevice(const ScsiPortCissDevice&) = delete;
    ScsiPortCissDevice& operator=(const ScsiPortCissDevice&) = delete;

    // kDXSInfoNoErr when the command reached the controller (its own failure
    // is in the request's status fields); kDXSErrDriver when nothing was sent
    // or the send was refused; kDXSErrResourceAlloc for ReturnCode 5;
    // kDXSErrInvalidParameter for a request that cannot be sent (no request,
    // a CDB length above 16, a missing buffer, a size that wraps).
    DexmoStatus sendScsiRequest(std::uint32_t subCode, _DEXMO_SCSI_REQUEST* request) override;
    // Bus 0, target 0, LUN 0.
    DexmoStatus readScsiAddressingInfo(std::uint32_t subCode, _DEXMO_SCSI_ADDRESSING_INFO* info) override;

    // Keeps the port open across requests; kDXSErrDriver when it does not open.
    DexmoStatus openPort();
    void closePort();
    bool portOpen() const { return portHandle != nullptr; }

    std::int32_t port() const { return portNumber; }
    const std::uint8_t* lun() const { return lunAddress; }

private:
    DexmoStatus sendDriverControl(_DEXMO_SCSI_REQUEST& request);
    DexmoStatus sendPassThrough(std::uint32_t direction, _DEXMO_SCSI_REQUEST& request);

    std::uint8_t lunAddress[8];
    std::unique_ptr<OperatingSystem::ScsiPortHandle> portHandle;
    std::int32_t portNumber;
};

}  // namespace Driver
