/*
 * Publishes whether a controller comes first in the boot order. The slot and subsystem id are read
 * from the device's attributes, turned into numbers and passed to the boot-order check. The filter
 * gives a reason when ROM variables are unsupported, when the slot or subsystem id is missing,
 * when the slot is unknown, or when the device has a cabinet attribute.
 */
#include "operations/read/controller/read_bootable_status.h"

#include "operations/common/operation_helpers.h"
#include "operations/write/firmware/rom_variables.h"

namespace {

const char* const kSlot = "ATTR_NAME_SLOT";
const char* const kSubsystem = "ATTR_NAME_SUBSYSTEM_ID";

} // namespace

namespace Operations {

ReadArrayControllerBootableStatus::ReadArrayControllerBootableStatus() : Core::DeviceOperation(7) {}

Common::string ReadArrayControllerBootableStatus::GetName() const
{
    return "OPERATION_READ_ARRAY_CONTROLLER_BOOTABLE_STATUS";
}

std::int32_t ReadArrayControllerBootableStatus::GetKind() const
{
    return KIND_READ;
}

Common::shared_ptr<Core::Filter> ReadArrayControllerBootableStatus::pFilterImpl() const
{
    return Common::shared_ptr<Core::Filter>(new ReadArrayControllerBootableStatusFilter());
}

std::uint8_t ReadArrayControllerBootableStatus::BootSlot(const Common::string& slotText, std::uint32_t subsystem)
{
    Common::string slot = slotText;
    // For this one subsystem id the last character of the slot text is dropped before conversion,
    // so 31 becomes slot 3. The length test keeps a one-character slot whole, so the cut never
    // leaves an empty text.
    if (subsystem == 236011677u && slot.length() > 1) {
        slot = slot.substr(0, slot.length() - 1);
    }
    return StringToUInt8Value(slot);
}

Core::OperationReturn ReadArrayControllerBootableStatus::Visit(Schema::ArrayController& controller)
{
    const std::uint32_t subsystem = StringToUInt32Value(controller.GetAttributeString(kSubsystem));
    const bool boot =
        IsFirstInBootControllerOrder(BootSlot(controller.GetAttributeString(kSlot), subsystem), subsystem);
    Core::AttributePublisher::PublishAttributeAlways(
        controller, Core::AttributePair("ATTR_NAME_IS_BOOT_CONTROLLER",
                                        Core::AttributeValue(boot ? "ATTR_VALUE_IS_BOOT_CONTROLLER_TRUE"
                                                                  : "ATTR_VALUE_IS_BOOT_CONTROLLER_FALSE")));
    return Core::OperationReturn("ATTR_VALUE_STATUS_SUCCESS");
}

} // namespace Operations

Core::FilterReturn ReadArrayControllerBootableStatusFilter::pApplyImpl(Common::shared_ptr<Core::Device> device)
{
    Core::FilterReturn result;
    // Support is tested first, so it decides the reason even for a null device. In the second test
    // the null check comes before the attribute lookups, which would otherwise go through a null
    // pointer.
    if (!RomVariablesSupported()) {
        result.SetUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_EV_NOT_SUPPORTED");
    } else if (!device || !device->HasAttribute(kSlot) || !device->HasAttribute(kSubsystem) ||
               device->HasAttributeValue(kSlot, "ATTR_VALUE_SLOT_UNKNOWN") || device->HasAttribute("ATTR_NAME_CABINET")) {
        result.SetUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_NOT_APPLICABLE");
    }
    return result;
}
