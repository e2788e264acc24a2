/*
 * Asks an array controller for its redundancy parameters and, if a partner is reported, attaches
 * one child that stands for it. A filter first limits the operation to the controllers that can
 * pair. The visit sends the sense command, tests the partner bit in the status byte and translates
 * status and failure reason into a pairing status. The partner's serial number is added only for
 * an established pair.
 */
#include "operations/discover/discover_paired_controller.h"

#include "command/bmic/controller_commands.h"
#include "command/bmic/structures.h"
#include "operations/common/operation_helpers.h"
#include "operations/common/text_conversion.h"
#include "schema/command/command_sender.h"

namespace Operations {

namespace {

// Positions in the answer are looked up by field name in the BMIC layout, and the assertion below
// checks at compile time that the whole identifier lies inside the structure.
constexpr std::uint32_t kControllerStatus =
    BmicLayout::FieldOffset("REDUNDANT_CONTROLLER_PARAMETERS", "bControllerStatus");
constexpr std::uint32_t kFailureReason =
    BmicLayout::FieldOffset("REDUNDANT_CONTROLLER_PARAMETERS", "bRedundantFailureReason");
constexpr std::uint32_t kLinkedIdentifier =
    BmicLayout::FieldOffset("REDUNDANT_CONTROLLER_PARAMETERS", "sLinkedControllerIdentifier");
constexpr std::uint32_t kLinkedIdentifierLength = 32;
static_assert(kLinkedIdentifier + kLinkedIdentifierLength <= sizeof(_REDUNDANT_CONTROLLER_PARAMETERS),
              "linked identifier inside the answer");

// The paired value contains the partner bit: 0x0A is 0x08 plus 0x02. A status of 0x08 alone
// therefore means a partner that is present but not paired.
constexpr std::uint8_t kPartnerPresent = 0x08;
constexpr std::uint8_t kPaired = 0x0A;

typedef SenseControllerCommand<SenseRedundantParameterTrait> SenseRedundantParameter;

void Publish(Core::Device& device, const char* name, const Common::string& value)
{
    Core::AttributePublisher::PublishAttribute(device, Core::AttributePair(name, Core::AttributeValue(value)));
}

} // namespace

Common::string PairingStatusValue(std::uint8_t controllerStatus, std::uint8_t failureReason)
{
    // Both bits must be set, so the comparison is with the whole mask, not with zero: 0x0B is
    // paired, 0x08 is not. Once paired, the failure reason is ignored.
    if ((controllerStatus & kPaired) == kPaired) {
        return "ATTR_VALUE_PAIRING_STATUS_PAIRED";
    }
    switch (failureReason) {
    case 1: return "ATTR_VALUE_PAIRING_STATUS_FAIL_NOT_INSTALLED";
    case 2: return "ATTR_VALUE_PAIRING_STATUS_FAIL_MODEL_MISMATCH";
    case 3: return "ATTR_VALUE_PAIRING_STATUS_FAIL_ICL_NOT_ESTABLISHED";
    case 4: return "ATTR_VALUE_PAIRING_STATUS_FAIL_FIRMWARE_MISMATCH";
    default: return "ATTR_VALUE_PAIRING_STATUS_FAIL_UNKNOWN_REASON";
    }
}

// A null device is refused like any unsuitable one, because the pointer is tested before its
// attributes are. The firmware family is a private attribute, the type and name are ordinary ones.
Core::FilterReturn FilterIsPairableController::pApplyImpl(Common::shared_ptr<Core::Device> device)
{
    const bool pairable =
        device && device->HasAttributeValue("ATTR_NAME_TYPE", "ATTR_VALUE_TYPE_ARRAY_CONTROLLER") &&
        device->HasPrivateAttributeValue("ATTR_NAME_CONTROLLER_FIRMWARE_FAMILY",
                                         "ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_KVT_GILDRAN") &&
        !device->HasAttributeValue("ATTR_NAME_CONTROLLER_NAME", "ATTR_VALUE_CONTROLLER_NAME_CHALVORN_SAS");
    return pairable ? Core::FilterReturn() : Core::FilterReturn("ATTR_VALUE_UNAVAILABLE_REASON_NOT_APPLICABLE");
}

DiscoverPairedController::DiscoverPairedController() : Core::DeviceOperation(7) {}

Common::string DiscoverPairedController::GetName() const
{
    return "OPERATION_DISCOVER_PAIRED_CONTROLLERS";
}

std::int32_t DiscoverPairedController::GetKind() const
{
    return KIND_DISCOVER;
}

Common::shared_ptr<Core::Filter> DiscoverPairedController::pFilterImpl() const
{
    return Common::shared_ptr<Core::Filter>(new FilterIsPairableController());
}

Core::OperationReturn DiscoverPairedController::Visit(Schema::ArrayController& controller)
{
    Core::OperationReturn result("ATTR_VALUE_STATUS_SUCCESS");
    SenseRedundantParameter command(0, 0, 0);
    // The send fills in the result, so a command that fails, or one that completes with a failed
    // status, returns that result and its buffer is not read.
    if (!SendCommandAndPublishStatus(command, controller, &result) || !result.Succeeded()) {
        return result;
    }
    // Points into the command's buffer, so the command has to stay in scope until the last read
    // below.
    const unsigned char* answer = command.getBuffer()->bytes;
    const std::uint8_t status = answer[kControllerStatus];
    // Having no partner is a normal outcome: the result is still a success and no child is
    // created.
    if ((status & kPartnerPresent) == 0) {
        return result;
    }
    Common::shared_ptr<Schema::PairedController> partner(new Schema::PairedController());
    const Common::string pairing = PairingStatusValue(status, answer[kFailureReason]);
    // The identifier is published only for an established pair; in the other cases the child
    // carries just the reason in its pairing status.
    if (pairing == "ATTR_VALUE_PAIRING_STATUS_PAIRED") {
        Publish(*partner, "ATTR_NAME_PAIRED_CONTROLLER_SERIAL_NUMBER",
                CharsToString(answer + kLinkedIdentifier, kLinkedIdentifierLength));
    }
    Publish(*partner, "ATTR_NAME_PAIRING_STATUS", pairing);
    // Attached once its attributes are complete.
    PublishDevice(controller, Common::shared_ptr<Core::Device>(partner));
    return result;
}

} // namespace Operations
