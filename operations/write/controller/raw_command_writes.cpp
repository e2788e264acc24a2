/*
 * Sends a caller's own BMIC or SCSI command object by handing the operation and the device to the
 * raw command runners shared with the read side, so that the classes here add little more than a
 * name, the write kind and a filter.
 */
#include "operations/write/controller/raw_command_writes.h"

#include "operations/read/command/read_raw_command.h"

namespace Operations {

WriteBMICCommand::WriteBMICCommand() : Core::DeviceOperation(0) {}

Common::string WriteBMICCommand::GetName() const
{
    return "OPERATION_WRITE_BMIC_COMMAND";
}

std::int32_t WriteBMICCommand::GetKind() const
{
    return KIND_WRITE;
}

Core::OperationReturn WriteBMICCommand::Visit(Core::Device& device)
{
    return RunRawBmicCommand(*this, device);
}

// The cast selects the Core::Device overload; without it the call would pick this same overload
// again and recurse without end.
Core::OperationReturn WriteBMICCommand::Visit(Schema::ArrayController& controller)
{
    return Visit(static_cast<Core::Device&>(controller));
}

Common::shared_ptr<Core::Filter> WriteBMICCommand::pFilterImpl() const
{
    return NewBmicFaceFilter();
}

WriteSCSICommand::WriteSCSICommand() : Core::DeviceOperation(0) {}

Common::string WriteSCSICommand::GetName() const
{
    return "OPERATION_WRITE_SCSI_COMMAND";
}

std::int32_t WriteSCSICommand::GetKind() const
{
    return KIND_WRITE;
}

Core::OperationReturn WriteSCSICommand::Visit(Core::Device& device)
{
    return RunRawScsiCommand(*this, device);
}

// Needs the cast for the same reason as the BMIC twin.
Core::OperationReturn WriteSCSICommand::Visit(Schema::ArrayController& controller)
{
    return Visit(static_cast<Core::Device&>(controller));
}

Common::shared_ptr<Core::Filter> WriteSCSICommand::pFilterImpl() const
{
    return NewScsiFaceFilter();
}

} // namespace Operations
