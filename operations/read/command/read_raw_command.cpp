/*
 * Lets a caller-built BMIC or SCSI command run against a device as a read operation, and enters
 * these operations into the registration tables. The Visit overloads end in RunRawBmicCommand or
 * RunRawScsiCommand, and both of those go through one template that fetches the argument, checks
 * it and sends the command. The filters test the same cast to the face that the send path uses, so
 * availability and execution agree.
 */
#include "operations/read/command/read_raw_command.h"
#include "operations/registration/operation_row.h"

#include <new>

#include "command/bmic/bmic_command.h"
#include "command/scsi/scsi_command.h"
#include "core/operation/filter.h"
#include "core/operation/operation_registration.h"
#include "core/operation/operation_registry.h"
#include "core/operation/registration.h"
#include "operations/common/operation_helpers.h"
#include "schema/command/command_sender.h"
#include "schema/drive/logical_drive.h"
#include "schema/drive/physical_drive.h"
#include "schema/enclosure/enclosure_devices.h"

namespace Operations {

namespace {

const char* const kBmicArgument = "ATTR_NAME_BMIC_COMMAND";
const char* const kScsiArgument = "ATTR_NAME_SCSI_COMMAND";

// Decides by the object's runtime type and not by its type attribute, so a device class is
// accepted or turned down according to whether it derives from Face.
template <class Face>
class FaceFilter : public Core::Filter {
public:
    explicit FaceFilter(const char* reason) : m_reason(reason) {}

private:
    Core::FilterReturn pApplyImpl(Common::shared_ptr<Core::Device> device) override
    {
        Core::FilterReturn answer;
        // A null device is given the same reason as a device without the face.
        if (!device || dynamic_cast<Face*>(device.get()) == nullptr) {
            answer.SetUnavailableReason(m_reason);
        }
        return answer;
    }
    // Kept as a bare pointer with no copy of the text, so a reason must outlive its filter; the
    // string literals passed below do.
    const char* m_reason;
};

// The argument must hold exactly a pointer of the command family's base
// type; anything else (text, a derived pointer type, null) is invalid.
template <class Command, class Face>
Core::OperationReturn SendCallerCommand(const Core::DeviceOperation& operation, Core::Device& device,
                                        const char* argument)
{
    Core::OperationReturn result("ATTR_VALUE_STATUS_SUCCESS");
    // A missing argument is recorded in result, and the Succeeded test below relies on that to
    // skip GetArgument.
    if (!operation.HasArgument(argument)) {
        PublishArgumentStatus("ATTR_VALUE_STATUS_ARGUMENT_MISSING", argument, &result);
    }
    Face* face = dynamic_cast<Face*>(&device);
    if (result.Succeeded() && face != nullptr) {
        const Core::AttributeValue value = operation.GetArgument(argument);
        // There are two levels to test: held is null when the argument stores another type, and
        // *held is null when the caller stored a null pointer of the right type. Both end as an
        // invalid argument.
        Command* const* held = value.value.get<Command*>();
        if (held != nullptr && *held != nullptr) {
            SendCommandAndPublishStatus(**held, *face, &result);
        } else {
            PublishArgumentStatus("ATTR_VALUE_STATUS_ARGUMENT_INVALID", argument, &result);
        }
    }
    return result;
}

} // namespace

Core::OperationReturn RunRawBmicCommand(const Core::DeviceOperation& operation, Core::Device& device)
{
    return SendCallerCommand<BmicCommand, BMICDevice>(operation, device, kBmicArgument);
}

Core::OperationReturn RunRawScsiCommand(const Core::DeviceOperation& operation, Core::Device& device)
{
    return SendCallerCommand<ScsiCommand, SCSIDevice>(operation, device, kScsiArgument);
}

Common::shared_ptr<Core::Filter> NewBmicFaceFilter()
{
    return Common::shared_ptr<Core::Filter>(
        new FaceFilter<BMICDevice>("ATTR_VALUE_UNAVAILABLE_REASON_NOT_A_BMIC_DEVICE"));
}

Common::shared_ptr<Core::Filter> NewScsiFaceFilter()
{
    return Common::shared_ptr<Core::Filter>(
        new FaceFilter<SCSIDevice>("ATTR_VALUE_UNAVAILABLE_REASON_NOT_A_SCSI_DEVICE"));
}

ReadBMICCommand::ReadBMICCommand() : Core::DeviceOperation(0) {}

Common::string ReadBMICCommand::GetName() const
{
    return "OPERATION_READ_BMIC_COMMAND";
}

std::int32_t ReadBMICCommand::GetKind() const
{
    return KIND_READ;
}

Core::OperationReturn ReadBMICCommand::Visit(Core::Device& device)
{
    return RunRawBmicCommand(*this, device);
}

// The cast selects the Core::Device overload. Passing controller as it is would select this same
// overload again and recurse without end.
Core::OperationReturn ReadBMICCommand::Visit(Schema::ArrayController& controller)
{
    return Visit(static_cast<Core::Device&>(controller));
}

Core::OperationReturn ReadBMICCommand::Visit(Schema::StorageSystem& storageSystem)
{
    return Visit(static_cast<Core::Device&>(storageSystem));
}

Common::shared_ptr<Core::Filter> ReadBMICCommand::pFilterImpl() const
{
    return NewBmicFaceFilter();
}

ReadSCSICommand::ReadSCSICommand() : Core::DeviceOperation(0) {}

Common::string ReadSCSICommand::GetName() const
{
    return "OPERATION_READ_SCSI_COMMAND";
}

std::int32_t ReadSCSICommand::GetKind() const
{
    return KIND_READ;
}

Core::OperationReturn ReadSCSICommand::Visit(Core::Device& device)
{
    return RunRawScsiCommand(*this, device);
}

Core::OperationReturn ReadSCSICommand::Visit(Schema::ArrayController& controller)
{
    return Visit(static_cast<Core::Device&>(controller));
}

Common::shared_ptr<Core::Filter> ReadSCSICommand::pFilterImpl() const
{
    return NewScsiFaceFilter();
}

void RegisterRawCommandReadOperationClasses()
{
    // A second call returns early, which keeps the lists and rows from being entered twice.
    static bool registered = false;
    if (registered) {
        return;
    }
    registered = true;
    RegisterOperationRegistry("ATTR_VALUE_TYPE_ARRAY_CONTROLLER", &DeviceOperationRegistry<Schema::ArrayController>::List());
    RegisterOperationRegistry("ATTR_VALUE_TYPE_STORAGE_SYSTEM", &DeviceOperationRegistry<Schema::StorageSystem>::List());
    RegisterOperationRow<ReadBMICCommand>("ATTR_VALUE_TYPE_ARRAY_CONTROLLER");
    RegisterOperationRow<ReadBMICCommand>("ATTR_VALUE_TYPE_STORAGE_SYSTEM");
    RegisterOperationRow<ReadSCSICommand>("ATTR_VALUE_TYPE_ARRAY_CONTROLLER");
    // The controller's list is already entered above, so only these three types still need theirs,
    // each ahead of its row. ReadSCSICommand declares no overload of its own for them; its
    // Core::Device overload finds the SCSI face by cast.
    RegisterOperationRegistry("ATTR_VALUE_TYPE_LOGICAL_DRIVE", &DeviceOperationRegistry<Schema::LogicalDrive>::List());
    RegisterOperationRegistry("ATTR_VALUE_TYPE_PHYSICAL_DRIVE", &DeviceOperationRegistry<Schema::PhysicalDrive>::List());
    RegisterOperationRegistry("ATTR_VALUE_TYPE_SEP", &DeviceOperationRegistry<Schema::SEP>::List());
    RegisterOperationRow<ReadSCSICommand>("ATTR_VALUE_TYPE_LOGICAL_DRIVE");
    RegisterOperationRow<ReadSCSICommand>("ATTR_VALUE_TYPE_PHYSICAL_DRIVE");
    RegisterOperationRow<ReadSCSICommand>("ATTR_VALUE_TYPE_SEP");
}

namespace {

// The constructor hands over the address of the registration function and does not call it, so the
// tables are filled when the discovery group is run and not during static initialization.
struct AttachRawCommandReads {
    AttachRawCommandReads() { AttachRegistrationRows(REGISTRATION_GROUP_DISCOVERY, &RegisterRawCommandReadOperationClasses); }
};

const AttachRawCommandReads g_attach;

} // namespace

} // namespace Operations
