#pragma once

// Carries a BMIC request of the command layer to an emulated controller,
// framed as the array-controller back end frames it. Inline, so only the
// tests that use the emulated controller build against it.

#include <array>
#include <cstdint>

#include "command/bmic/bmic_command.h"
#include "emulation/machine/kestrel/kestrel_controller.h"
#include "tests/support/request_bytes.h"

namespace TestSupport {

// The transfer length is the request's own, else the low 16 bits of its data
// length; a write without data moves none. Its status and sense (at
// most what it offers) come back in it; the whole result is returned.
inline Emulator::ScsiResult sendToEmulated(Emulator::KestrelController& controller, BmicCommandRequest& request)
{
    const bool read = request.direction == kBmicDirectionRead;
    const std::uint32_t transfer = request.transferLength != 0 ? request.transferLength : (request.dataLength & 0xFFFF);
    const std::array<std::uint8_t, 10> cdb = bmicCdb(read, request.unit, request.block, request.command, transfer);
    Emulator::ScsiRequest scsi;
    scsi.cdb = cdb.data();
    scsi.cdbLength = cdb.size();
    scsi.direction = read ? Emulator::DataDirection::FromDevice
                          : (request.data != nullptr ? Emulator::DataDirection::ToDevice : Emulator::DataDirection::None);
    scsi.data = static_cast<std::uint8_t*>(request.data);
    scsi.dataLength = request.dataLength;
    const Emulator::ScsiResult result = controller.execute(scsi);
    request.scsiStatus = result.scsiStatus;
    request.commandStatus = result.commandStatus;
    returnSense(result.sense, request.sense, request.senseLength);
    return result;
}

}  // namespace TestSupport
