#pragma once

// Sends a command for an operation and ties its outcome to the operation's
// result: once the result holds a failure nothing more is sent; a failed
// command publishes its outcome and a status into the result.

#include <type_traits>

#include "command/bmic/bmic_command.h"
#include "command/bmic/bmic_device.h"
#include "command/bmic/scsi_status.h"
#include "command/scsi/scsi_command.h"
#include "core/operation/operation_return.h"

// Publishes the outcome of a failed command: the driver result code, or the
// command status and SCSI status and sense bytes, then the mapped status.
// A failure whose outcome is all zero (never delivered with driver code 0,
// or delivered by no device) is a communication error, never success.
// Answers whether the published status is success.
bool PublishCommandOutcome(const SCSIStatus& outcome, Core::OperationReturn& result);

namespace CommandSender {

// The adapter a command family is sent through: BMIC commands through the
// device's BMIC adapter (with the command layer's retries), SCSI commands
// through its SCSI adapter (one attempt).
template <class Command>
struct FaceOf {
    static_assert(std::is_base_of<BmicCommand, Command>::value || std::is_base_of<ScsiCommand, Command>::value,
                  "a BMIC or SCSI command");
    typedef typename std::conditional<std::is_base_of<BmicCommand, Command>::value, BMICDevice, SCSIDevice>::type Type;
};

template <class Face, class Device>
Face* Adapter(Device& device)
{
    if constexpr (std::is_base_of<Face, Device>::value) {
        return &device;
    } else {
        return dynamic_cast<Face*>(&device);
    }
}

} // namespace CommandSender

// True when nothing was sent because the result had already failed, when the
// command succeeded, or when its failure maps to success. The command stays
// the caller's.
template <class Command, class Device>
bool SendCommandAndPublishStatus(Command& command, Device& device, Core::OperationReturn* result)
{
    typedef typename CommandSender::FaceOf<Command>::Type Face;
    if (result == nullptr) {
        return false;
    }
    if (!result->Succeeded()) {
        return true;
    }
    Face* face = CommandSender::Adapter<Face>(device);
    if (face != nullptr && command.execute(*face)) {
        return true;
    }
    return PublishCommandOutcome(command, *result);
}
