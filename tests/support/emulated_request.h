#pragma once

// Carries a request of a stand-in back end to an emulated controller and its
// result back into the request. Inline, so only the tests that use the
// emulated controller build against it.

#include <array>
#include <cstddef>
#include <cstdint>

#include "emulation/machine/kestrel/kestrel_controller.h"
#include "tests/support/request_bytes.h"

namespace TestSupport {

// Sub-code 1 reads from the device, 2 writes to it, any other moves no data.
inline Emulator::DataDirection directionOf(std::uint32_t subCode)
{
    return subCode == 1   ? Emulator::DataDirection::FromDevice
           : subCode == 2 ? Emulator::DataDirection::ToDevice
                          : Emulator::DataDirection::None;
}

// Request is a BMIC or SCSI request record: the controller's status and its
// sense (at most what the request offers) come back in it.
template <class Request>
void answerFromEmulated(Emulator::KestrelController& controller, const std::uint8_t* cdb, std::size_t cdbLength,
                        std::uint32_t subCode, Request& request, const std::array<std::uint8_t, 8>& lun = {})
{
    Emulator::ScsiRequest scsi;
    scsi.cdb = cdb;
    scsi.cdbLength = cdbLength;
    scsi.direction = directionOf(subCode);
    scsi.data = static_cast<std::uint8_t*>(request.dataBuffer);
    scsi.dataLength = request.dataBuffer != nullptr ? request.dataLength : 0;
    scsi.lun = lun;
    const Emulator::ScsiResult result = controller.execute(scsi);
    request.scsiStatus = result.scsiStatus;
    request.commandStatus = result.commandStatus;
    returnSense(result.sense, request.senseBuffer, request.senseLength);
}

}  // namespace TestSupport
