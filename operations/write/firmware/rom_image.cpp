/*
 * Sends two commands that carry no data to an array controller: one toggles the active ROM image,
 * the other soft-resets the controller. Each Visit takes no arguments, so all its result can
 * report is how the sending went. The two operations are independent: toggling does not reset, and
 * a caller wanting both must run both. Their filters begin with the same virtual state check but
 * differ after it.
 */
#include "operations/write/firmware/rom_image.h"

#include "command/bmic/controller_commands.h"
#include "command/bmic/traits.h"
#include "operations/filters/controller_state_filters.h"
#include "schema/command/command_sender.h"
#include "schema/filters/controller_filters.h"

namespace Operations {

WriteToggleActiveRomImage::WriteToggleActiveRomImage() : Core::DeviceOperation(7) {}

Common::string WriteToggleActiveRomImage::GetName() const
{
    return "OPERATION_WRITE_TOGGLE_ACTIVE_ROM_IMAGE";
}

std::int32_t WriteToggleActiveRomImage::GetKind() const
{
    return KIND_WRITE;
}

Common::shared_ptr<Core::Filter> WriteToggleActiveRomImage::pFilterImpl() const
{
    return Common::shared_ptr<Core::Filter>(new WriteToggleActiveRomImageFilter());
}

Core::OperationReturn WriteToggleActiveRomImage::Visit(Schema::ArrayController& controller)
{
    Core::OperationReturn result("ATTR_VALUE_STATUS_SUCCESS");
    NoTransferControllerCommand<ToggleActiveRomTrait> toggle(0);
    // Sending replaces the initial success if it fails, so the returned flag is not needed here.
    SendCommandAndPublishStatus(toggle, controller, &result);
    return result;
}

WriteSoftResetArrayController::WriteSoftResetArrayController() : Core::DeviceOperation(7) {}

Common::string WriteSoftResetArrayController::GetName() const
{
    return "OPERATION_WRITE_SOFT_RESET_ARRAY_CONTROLLER";
}

std::int32_t WriteSoftResetArrayController::GetKind() const
{
    return KIND_WRITE;
}

Common::shared_ptr<Core::Filter> WriteSoftResetArrayController::pFilterImpl() const
{
    return Common::shared_ptr<Core::Filter>(new WriteSoftResetArrayControllerFilter());
}

Core::OperationReturn WriteSoftResetArrayController::Visit(Schema::ArrayController& controller)
{
    // A reset the controller refused or never received is reported, not
    // taken as done.
    Core::OperationReturn result("ATTR_VALUE_STATUS_SUCCESS");
    NoTransferControllerCommand<SoftResetControllerTrait> reset(0);
    SendCommandAndPublishStatus(reset, controller, &result);
    return result;
}

} // namespace Operations

// Virtual state is checked before controller status, and whichever fails first keeps its own
// reason.
Core::FilterReturn WriteToggleActiveRomImageFilter::pApplyImpl(Common::shared_ptr<Core::Device> device)
{
    FilterIsVirtualStateCacheEmpty virtualState;
    Core::FilterReturn result = virtualState.Apply(device);
    if (!result.IsAvailable()) {
        return result;
    }
    FilterControllerStatus status;
    result = status.Apply(device);
    if (!result.IsAvailable() || !device) {
        return result;
    }
    // Only an explicit FALSE refuses the toggle; a controller that does not publish the attribute
    // stays available.
    if (device->HasPrivateAttributeValue("ATTR_NAME_RECOVERY_ROM_SUPPORTED", "ATTR_VALUE_RECOVERY_ROM_SUPPORTED_FALSE")) {
        result.SetUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_RECOVERY_ROM_NOT_SUPPORTED");
    }
    return result;
}

// Unlike the toggle's filter, this one does not apply FilterControllerStatus; it looks at the
// controller state attribute itself.
Core::FilterReturn WriteSoftResetArrayControllerFilter::pApplyImpl(Common::shared_ptr<Core::Device> device)
{
    FilterIsVirtualStateCacheEmpty virtualState;
    Core::FilterReturn result = virtualState.Apply(device);
    if (!result.IsAvailable() || !device) {
        return result;
    }
    // A device without the state attribute passes. One that has it passes only with the value
    // CONTROLLER_NOT_PRESENT; any other value makes the operation unavailable, with no reason
    // named here.
    if (device->HasAttribute("ATTR_NAME_CONTROLLER_STATE") &&
        !device->HasAttributeValue("ATTR_NAME_CONTROLLER_STATE", "ATTR_VALUE_CONTROLLER_STATE_CONTROLLER_NOT_PRESENT")) {
        result.SetAvailable(false);
    }
    return result;
}
