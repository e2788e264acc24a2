/*
 * Offers and performs the switch of an array controller's HBA mode as a read-modify-write of its
 * parameter block. The filter decides whether a device may have the operation, the capability
 * publishes the two choices with the present one marked, and the visit senses the block, changes
 * two bits of one byte and sends the block back. Capability and filter share one support test.
 * Firmware family, firmware version, encryption and logical drives are judged by the filter alone.
 */
#include "operations/write/controller/hba_mode.h"

#include <cstring>

#include "command/bmic/controller_commands.h"
#include "command/bmic/traits.h"
#include "common/map.h"
#include "core/device/device_finder.h"
#include "operations/common/operation_helpers.h"
#include "schema/command/command_sender.h"
#include "schema/filters/controller_filters.h"

namespace {

const char* const kMode = "ATTR_NAME_HBA_MODE";
const char* const kEnable = "ATTR_VALUE_HBA_MODE_ENABLE";
const char* const kFamily = "ATTR_NAME_CONTROLLER_FIRMWARE_FAMILY";
const char* const kTaskelin = "ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_TASKELIN";

// Worked out from the layout table at compile time. The assertion below stops the build if the
// byte would lie outside the structure, because Visit indexes the raw block with this offset.
constexpr std::uint32_t kNvramFlags = BmicLayout::FieldOffset("CONTROLLER_PARAMETERS", "bNVRAMFlags");
static_assert(kNvramFlags < sizeof(_CONTROLLER_PARAMETERS), "flags inside the block");

bool Supported(const Core::Device& controller)
{
    return controller.HasAttributeValue("ATTR_NAME_HBA_MODE_SUPPORTED", "ATTR_VALUE_HBA_MODE_SUPPORTED_TRUE");
}

} // namespace

namespace Operations {

WriteSetHBAMode::WriteSetHBAMode() : Core::DeviceOperation(7) {}

Common::string WriteSetHBAMode::GetName() const
{
    return "OPERATION_WRITE_SET_HBA_MODE";
}

std::int32_t WriteSetHBAMode::GetKind() const
{
    return KIND_WRITE;
}

Common::shared_ptr<Core::Filter> WriteSetHBAMode::pFilterImpl() const
{
    return Common::shared_ptr<Core::Filter>(new WriteSetHBAModeFilter());
}

Common::shared_ptr<Core::Capability> WriteSetHBAMode::GetCapability(Common::shared_ptr<Core::Device> device)
{
    Common::shared_ptr<Core::Capability> root(new Core::Capability());
    // A null or unsupported device gets a bare root without the mode class, so no choice is
    // published.
    if (!device || !Supported(*device)) {
        return root;
    }
    const bool enabled = device->HasAttributeValue("ATTR_NAME_HBA_MODE_ENABLED", "ATTR_VALUE_HBA_MODE_ENABLED_TRUE");
    Common::shared_ptr<Core::Capability> mode(new CapabilityClass(kMode, "ATTR_VALUE_INSTANCE_TYPE_STRING",
                                                                  "ATTR_VALUE_CARDINALITY_SINGLE",
                                                                  "ATTR_VALUE_ACTION_ABSOLUTE",
                                                                  "ATTR_VALUE_INSTANCE_RANGE_CLOSED"));
    mode->AddChild(Common::shared_ptr<Core::Capability>(new CapabilityInstance(kEnable, false, enabled)));
    // Disabled is the default choice whatever the controller's state. The last argument of the two
    // instances is complementary, so exactly one of them is marked current.
    mode->AddChild(
        Common::shared_ptr<Core::Capability>(new CapabilityInstance("ATTR_VALUE_HBA_MODE_DISABLE", true, !enabled)));
    root->AddChild(mode);
    return root;
}

Core::OperationReturn WriteSetHBAMode::Visit(Schema::ArrayController& controller)
{
    Core::OperationReturn result("ATTR_VALUE_STATUS_SUCCESS");
    SenseControllerCommand<SenseControllerParametersTrait> sense;
    // The block is written back whole, so it has to be sensed first to keep its other bytes.
    // Without the mode argument the visit ends after this read and returns its status.
    SendCommandAndPublishStatus(sense, controller, &result);
    if (!result.Succeeded() || !HasArgument(kMode)) {
        return result;
    }
    Common::copy_ptr<_CONTROLLER_PARAMETERS> block;
    block.allocateBytes(512);
    const Common::copy_ptr<_CONTROLLER_PARAMETERS>& answer = sense.getBuffer();
    // The copy is bounded by the shorter side: an answer of 1024 bytes gives its first 512, one of
    // 256 gives all 256.
    std::memcpy(block.get(), answer.get(), answer.byteSize < 512 ? answer.byteSize : 512);
    unsigned char& flags = reinterpret_cast<unsigned char*>(block.get())[kNvramFlags];
    // 0x0C is bits 2 and 3, and 0xF3 is every other bit. Switching on turns 0x51 into 0x5D, and
    // switching off turns 0x5D back into 0x51. As flags is a reference into the block, this
    // assignment changes what is sent, so it must come before the set command is built.
    flags = static_cast<unsigned char>(HasArgumentValue(kMode, kEnable) ? (flags | 0x0C) : (flags & 0xF3));
    SetControllerCommand<SetControllerParametersTrait> set(0, 0, block);
    SendCommandAndPublishStatus(set, controller, &result);
    return result;
}

} // namespace Operations

Core::FilterReturn WriteSetHBAModeFilter::pApplyImpl(Common::shared_ptr<Core::Device> device)
{
    Core::FilterReturn result;
    // The tests below are made on the first array controller of the device's storage system, not
    // on the device handed in.
    Common::shared_ptr<Core::Device> domain = device ? FindStorageSystem(device) : device;
    Common::shared_ptr<Core::Device> controller = FirstArrayControllerAtOrBelow(domain);
    if (!controller || !Supported(*controller)) {
        result.SetUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_NOT_SUPPORTED");
        return result;
    }
    const bool taskelin = controller->HasPrivateAttributeValue(kFamily, kTaskelin);
    if (!taskelin && !controller->HasPrivateAttributeValue(kFamily, "ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_KIRTHOLM") &&
        !controller->HasPrivateAttributeValue(kFamily, "ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_DENTRAVA")) {
        result.SetUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_NOT_SUPPORTED");
        return result;
    }
    if (taskelin) {
        // The lowest firmware of the family that may switch the mode.
        Common::map<Common::string, float> minimum;
        minimum[Common::string(kTaskelin)] = 4.86f;
        Common::map<Common::string, float>::iterator row = minimum.find(Common::string(kTaskelin));
        // A controller that reports no firmware version counts as 0.0 and is refused. A leading
        // number of 4.5 is refused too, while 5.0 passes. A minimum of 0.0 in the table would mean
        // that no version is required.
        const float version = controller->HasAttribute("ATTR_NAME_FIRMWARE_VERSION")
                                  ? LeadingDecimalNumber(controller->GetAttributeString("ATTR_NAME_FIRMWARE_VERSION"))
                                  : 0.0f;
        if (row != minimum.end() && row->second != 0.0f && row->second > version) {
            result.SetUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_NOT_SUPPORTED");
            return result;
        }
    }
    if (controller->HasAttributeValue("ATTR_NAME_ENCRYPTION_ENABLED", "ATTR_VALUE_ENCRYPTION_ENABLED_TRUE")) {
        result.SetUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_ENCRYPTION_CONFIG_LOCKOUT");
        return result;
    }
    // The count is compared as text, and a controller without the attribute is treated as having
    // no logical drives. Any text other than "0" makes the operation unavailable.
    if (controller->HasAttribute("ATTR_NAME_LOGICAL_DRIVE_COUNT") &&
        !(controller->GetAttributeString("ATTR_NAME_LOGICAL_DRIVE_COUNT") == "0")) {
        result.SetUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_HAS_LOGICAL_VOLUMES");
    }
    return result;
}
