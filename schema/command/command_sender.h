#pragma once

// Sends a command for an operation and ties its outcome to the operation's
// result: once the result holds a failure nothing more is sent; a failed
// command publishes its outcome and a status into the result.

#include <type_traits>

#include "command/bmic/bmic_command.h"
#include "command/bmic/bmic_device.h"
#include "command/bmic/scsi_status.h"
#include "core/operation/operation_return.h"

// Publishes the outcome of a failed command: the driver result code, or the
// command status and SCSI status and sense bytes, then the mapped status.
// A failure whose outcome is all zero (never delivered with driver code 0,
// or delivered by no device) is a communication error, never success.
// Answers whether the published status is success.
bool PublishCommandOutcome(const SCSIStatus& outcome, Core::OperationReturn& result);

namespace CommandSender {

template <class Device>
BMICDevice* BmicFace(Device& device)
{
    if constexpr (std::is_base_of<BMICDevice, Device>::value) {
        return &device;
    } else {
        return dynamic_cast<BMICDevice*>(&device);
    }
}

} // namespace CommandSender

// True when nothing was sent because the result had already failed, when the
// command succeeded, or when its failure maps to success.
template <class Command, class Device>
bool SendCommandAndPublishStatus(Command& command, Device& device, Core::OperationReturn* result)
{
    static_assert(std::is_base_of<BmicCommand, Command>::value, "BMIC commands go through a BMIC face");
    if (result == nullptr) {
        return false;
    }
    if (!result->Succeeded()) {
        return true;
    }
    BMICDevice* face = CommandSender::BmicFace(device);
    if (face != nullptr && command.execute(*face)) {
        return true;
    }
    return PublishCommandOutcome(command, *result);
}
