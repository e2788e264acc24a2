/*
 * Switches a tape drive's KALV mode on or off by sending it one small mode page. Switching on
 * takes more steps: the code climbs to the root of the device tree, runs the disable operation on
 * the devices below that offer it, and sends the page only if that went well. Two filters decide
 * which switch is offered; they go by the mode attribute the device already holds and do not ask
 * the drive.
 */
#include "operations/write/controller/kalv_mode.h"

#include "command/scsi/scsi_commands.h"
#include "core/device/device_finder.h"
#include "core/operation/filter.h"
#include "schema/command/command_sender.h"

namespace {

const char* const kMode = "ATTR_NAME_KALV_MODE";
const char* const kDisableName = "OPERATION_WRITE_DISABLE_KALV_MODE";

// Passes a device only when its mode attribute holds the wanted value. Without the attribute the
// answer is "not supported"; with another value it is the derived filter's reason, so a drive
// already enabled is refused the enable operation as KALV_IS_ENABLED.
class KALVModeFilter : public Core::Filter {
public:
    KALVModeFilter(const char* wanted, const char* reason) : m_wanted(wanted), m_reason(reason) {}

private:
    Core::FilterReturn pApplyImpl(Common::shared_ptr<Core::Device> device) override
    {
        Core::FilterReturn answer;
        if (!device->HasAttribute(kMode)) {
            answer.SetUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_KALV_NOT_SUPPORTED");
        } else if (!device->HasAttributeValue(kMode, m_wanted)) {
            answer.SetUnavailableReason(m_reason);
        }
        return answer;
    }
    // Only the pointers are kept, so the texts must outlive the filter; the derived filters pass
    // string literals.
    const char* m_wanted;
    const char* m_reason;
};

class WriteEnableKALVModeFilter : public KALVModeFilter {
public:
    WriteEnableKALVModeFilter()
        : KALVModeFilter("ATTR_VALUE_KALV_MODE_SUPPORTED_DISABLED", "ATTR_VALUE_UNAVAILABLE_REASON_KALV_IS_ENABLED")
    {
    }
};

class WriteDisableKALVModeFilter : public KALVModeFilter {
public:
    WriteDisableKALVModeFilter()
        : KALVModeFilter("ATTR_VALUE_KALV_MODE_SUPPORTED_ENABLED", "ATTR_VALUE_UNAVAILABLE_REASON_KALV_IS_DISABLED")
    {
    }
};

// MODE SELECT (6) of the vendor page 0x3E, no block descriptor.
void SendKALVMode(Schema::TapeDrive& tape, bool on, Core::OperationReturn& result)
{
    // Four zero header bytes, then the page: code 0x3E, length 2, and the two bytes that length
    // counts, the first being the switch.
    unsigned char parameters[8] = {0x00, 0x00, 0x00, 0x00, 0x3E, 0x02, static_cast<unsigned char>(on ? 0x01 : 0x00),
                                   0x00};
    ModeSelect6 command(parameters, sizeof parameters);
    SendCommandAndPublishStatus(command, tape, &result);
}

} // namespace

namespace Operations {

WriteEnableKALVMode::WriteEnableKALVMode() : Core::DeviceOperation(7) {}

Common::string WriteEnableKALVMode::GetName() const
{
    return "OPERATION_WRITE_ENABLE_KALV_MODE";
}

std::int32_t WriteEnableKALVMode::GetKind() const
{
    return KIND_WRITE;
}

Common::shared_ptr<Core::Filter> WriteEnableKALVMode::pFilterImpl() const
{
    return Common::shared_ptr<Core::Filter>(new WriteEnableKALVModeFilter());
}

Core::OperationReturn WriteEnableKALVMode::Visit(Schema::TapeDrive& tape)
{
    Core::OperationReturn result("ATTR_VALUE_STATUS_SUCCESS");
    Common::shared_ptr<Core::Device> root;
    if (tape.HasParent()) {
        Core::DeviceFinder up(tape.GetParent());
        up.AddAttribute(Core::AttributePair("ATTR_NAME_TYPE", Core::AttributeValue("ATTR_VALUE_TYPE_MOD_ROOT")));
        root = up.Find(1);
    }
    // With no parent or no matching root there is nothing to sweep, and the drive is still
    // switched on.
    if (root) {
        Core::DeviceList enabled;
        Core::DeviceFinder down(root);
        down.AddOperation(kDisableName);
        down.FindAll(enabled, 2);
        // Stops at the first failure, whose status is returned and keeps this drive from being
        // switched on; devices already switched off stay off.
        for (Core::DeviceList::iterator it = enabled.begin(); it != enabled.end() && result.Succeeded(); ++it) {
            Common::shared_ptr<Core::DeviceOperation> disable = (*it)->GetOperation(kDisableName);
            if (disable) {
                result = (*it)->PerformOperation(disable);
            }
        }
    }
    if (result.Succeeded()) {
        SendKALVMode(tape, true, result);
    }
    return result;
}

WriteDisableKALVMode::WriteDisableKALVMode() : Core::DeviceOperation(7) {}

Common::string WriteDisableKALVMode::GetName() const
{
    return "OPERATION_WRITE_DISABLE_KALV_MODE";
}

std::int32_t WriteDisableKALVMode::GetKind() const
{
    return KIND_WRITE;
}

Common::shared_ptr<Core::Filter> WriteDisableKALVMode::pFilterImpl() const
{
    return Common::shared_ptr<Core::Filter>(new WriteDisableKALVModeFilter());
}

Core::OperationReturn WriteDisableKALVMode::Visit(Schema::TapeDrive& tape)
{
    Core::OperationReturn result("ATTR_VALUE_STATUS_SUCCESS");
    SendKALVMode(tape, false, result);
    return result;
}

} // namespace Operations
