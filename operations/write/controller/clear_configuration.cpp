/*
 * Removes the array configuration of a controller, either as a staged reset or as a single clear
 * command. The staged path checks for drives in use, resets spare mode and controller settings,
 * wipes the configuration, marks the arrays as changed and finally clears a flags byte in the
 * controller parameters. One result object runs through these stages, and a failure before the
 * wipe keeps the wipe from running. The bare path sends just the command, to a controller or to
 * one physical drive. The two filters at the end decide where each operation is offered.
 */
#include "operations/write/controller/clear_configuration.h"

#include "command/bmic/controller_commands.h"
#include "command/bmic/traits.h"
#include "operations/common/operation_helpers.h"
#include "operations/filters/configuration_filters.h"
#include "operations/write/transform/delete_array.h"
#include "schema/array/array.h"
#include "schema/command/command_sender.h"
#include "schema/deletion/logical_drive_deletion.h"
#include "schema/filters/controller_filters.h"

namespace {

const char* const kSuccess = "ATTR_VALUE_STATUS_SUCCESS";
const char* const kSupported = "ATTR_NAME_CLEAR_CONTROLLER_CONFIG_SUPPORTED";
const char* const kSupportedTrue = "ATTR_VALUE_CLEAR_CONTROLLER_CONFIG_SUPPORTED_TRUE";

constexpr std::uint32_t kDriveConfigurationFlags =
    BmicLayout::FieldOffset("CONTROLLER_PARAMETERS", "bDriveConfigurationFlags");
static_assert(kDriveConfigurationFlags < sizeof(_CONTROLLER_PARAMETERS), "flags inside the block");

// The clear command of that action for that drive number.
template <class Device>
void SendClear(Device& device, std::uint32_t action, std::uint32_t drive, Core::OperationReturn& result)
{
    // The block starts with two 32-bit little-endian numbers, the action in bytes 0 to 3 and the
    // drive in bytes 4 to 7. Action 2 for drive 5 gives 02 00 00 00 05 00 00 00. Shifting the
    // values out byte by byte keeps this layout on a host of either byte order.
    Common::copy_ptr<_CLEAR_CONTROLLER_CONFIG> block;
    block.allocate(1);
    unsigned char* bytes = reinterpret_cast<unsigned char*>(block.get());
    for (int i = 0; i < 4; ++i) {
        bytes[i] = static_cast<unsigned char>(action >> (8 * i));
        bytes[4 + i] = static_cast<unsigned char>(drive >> (8 * i));
    }
    SetControllerCommand<ClearControllerConfigTrait> command(0, 0, block);
    SendCommandAndPublishStatus(command, device, &result);
}

} // namespace

namespace Operations {

WriteClearConfiguration::WriteClearConfiguration() : Core::DeviceOperation(7) {}

Common::string WriteClearConfiguration::GetName() const
{
    return "OPERATION_WRITE_CLEAR_CONFIGURATION";
}

std::int32_t WriteClearConfiguration::GetKind() const
{
    return KIND_WRITE;
}

Common::shared_ptr<Core::Filter> WriteClearConfiguration::pFilterImpl() const
{
    return Common::shared_ptr<Core::Filter>(new DeleteableConfigurationFilter());
}

Common::shared_ptr<Core::Capability> WriteClearConfiguration::GetCapability(Common::shared_ptr<Core::Device>)
{
    return Common::shared_ptr<Core::Capability>(new Core::Capability());
}

Core::OperationReturn WriteClearConfiguration::Visit(Schema::StorageSystem& device)
{
    return Clear(device, device);
}

Core::OperationReturn WriteClearConfiguration::Visit(Schema::ArrayController& device)
{
    return Clear(device, device);
}

// Both Visit overloads pass the same object twice: as a Core::Device for attributes and
// operations, and as a BMICDevice for commands.
Core::OperationReturn WriteClearConfiguration::Clear(Core::Device& device, BMICDevice& bmic)
{
    Core::OperationReturn result(kSuccess);
    Common::shared_ptr<Core::Device> self = device.GetSelf();
    Core::DeviceList drives = FindLogicalDrivesBelow(self);
    for (Core::DeviceList::iterator it = drives.begin(); it != drives.end(); ++it) {
        // One drive in use settles the question, so the loop stops at the first. Without the
        // forced argument it leaves a failure with its reason; with it the result stays a success
        // and the reset goes on.
        if ((*it)->HasAttributeValue("ATTR_NAME_DRIVE_IN_USE_BY_OS", "ATTR_VALUE_DRIVE_IN_USE_BY_OS_TRUE")) {
            if (!HasArgument("ATTR_NAME_CLEAR_CONFIGURATION_FORCED")) {
                result = Core::OperationReturn("ATTR_VALUE_STATUS_FAILURE");
                Core::AttributePublisher::PublishAttribute(
                    result, Core::AttributePair("ATTR_NAME_OPERATION_FAILURE_REASON",
                                                "ATTR_VALUE_OPERATION_FAILURE_REASON_HAS_MOUNTED_VOLUMES"));
            }
            break;
        }
    }
    // The spare mode is reset through the device's own operation, and only where predictive
    // rebuild is enabled and that operation exists. Its result replaces the current one, so a
    // failure here stops the reset before settings or drives are touched.
    if (result.Succeeded() && device.HasPrivateAttributeValue("ATTR_NAME_PREDICTIVE_SPARE_REBUILD",
                                                              "ATTR_VALUE_PREDICTIVE_SPARE_REBUILD_ENABLED") &&
        device.HasOperation("OPERATION_WRITE_SET_SPARE_MODE")) {
        Common::shared_ptr<Core::DeviceOperation> spareMode = device.GetOperation("OPERATION_WRITE_SET_SPARE_MODE");
        if (spareMode) {
            spareMode->ValidateArguments(self);
            result = device.PerformOperation(spareMode);
        }
    }
    // Runs while the configuration still exists; if the defaults cannot be applied, nothing is
    // wiped.
    if (result.Succeeded()) {
        result = ApplyDefaultControllerSettings(self, true);
    }
    if (result.Succeeded()) {
        // A controller that supports the clear command loses its configuration in one step, with
        // action 1 and drive number 0. Any other has its logical drives deleted through the
        // deletion helper.
        if (device.HasPrivateAttributeValue(kSupported, kSupportedTrue)) {
            SendClear(bmic, 1, 0, result);
        } else {
            result = DeleteLogicalDrive(self, true, false);
        }
    }
    if (result.Succeeded()) {
        Core::DeviceList arrays = FindArraysBelow(self);
        for (Core::DeviceList::iterator it = arrays.begin(); it != arrays.end(); ++it) {
            // The list holds generic devices, so the cast picks out the real arrays and passes
            // over anything else.
            Schema::Array* array = dynamic_cast<Schema::Array*>(it->get());
            if (array != nullptr) {
                array->SetConfigurationChanged(true);
            }
        }
    }
    if (device.HasPrivateAttributeValue("ATTR_NAME_PREDICTIVE_SPARE_REBUILD_SUPPORTED",
                                        "ATTR_VALUE_PREDICTIVE_SPARE_REBUILD_SUPPORTED_TRUE")) {
        // The parameters are read first and the same block is sent back, so fields other than the
        // flags byte return as the controller reported them.
        SenseControllerCommand<SenseControllerParametersTrait> sense;
        if (SendCommandAndPublishStatus(sense, bmic, &result) && result.Succeeded()) {
            Common::copy_ptr<_CONTROLLER_PARAMETERS> block = sense.getBuffer();
            // The static_assert covers only the structure; the answer's own length must be tested
            // too, because a shorter one would put the flags byte outside the buffer.
            if (block.get() != nullptr && block.byteSize > kDriveConfigurationFlags) {
                // Clears the whole byte, including bit 0, which WriteManageControllerParameters
                // uses for the drive write cache.
                reinterpret_cast<unsigned char*>(block.get())[kDriveConfigurationFlags] = 0;
                SetControllerCommand<SetControllerParametersTrait> set(0, 0, block);
                SendCommandAndPublishStatus(set, bmic, &result);
            }
        }
    }
    return result;
}

WriteClearControllerConfigBMIC::WriteClearControllerConfigBMIC() : Core::DeviceOperation(7) {}

Common::string WriteClearControllerConfigBMIC::GetName() const
{
    return "OPERATION_WRITE_CLEAR_CONTROLLER_CONFIG_BMIC";
}

std::int32_t WriteClearControllerConfigBMIC::GetKind() const
{
    return KIND_WRITE;
}

Common::shared_ptr<Core::Filter> WriteClearControllerConfigBMIC::pFilterImpl() const
{
    return Common::shared_ptr<Core::Filter>(new WriteClearControllerConfigBMICFilter());
}

Common::shared_ptr<Core::Capability> WriteClearControllerConfigBMIC::GetCapability(Common::shared_ptr<Core::Device>)
{
    return Common::shared_ptr<Core::Capability>(new Core::Capability());
}

Core::OperationReturn WriteClearControllerConfigBMIC::Visit(Schema::ArrayController& controller)
{
    Core::OperationReturn result(kSuccess);
    SendClear(controller, 1, 0, result);
    return result;
}

// Differs from the controller overload in two values: action 2 instead of 1, and the drive's own
// number instead of 0.
Core::OperationReturn WriteClearControllerConfigBMIC::Visit(Schema::PhysicalDrive& drive)
{
    Core::OperationReturn result(kSuccess);
    SendClear(drive, 2, drive.GetDeviceNumber(), result);
    return result;
}

} // namespace Operations

// The tests run in order and the first refusal gives the reason: a remote device, then an
// unconfigured controller, then the HBA-mode test. A null device skips the remote test and goes to
// the shared filters.
Core::FilterReturn DeleteableConfigurationFilter::pApplyImpl(Common::shared_ptr<Core::Device> device)
{
    Core::FilterReturn result;
    if (device && device->HasAttributeValue("ATTR_NAME_LOCATION", "ATTR_VALUE_LOCATION_REMOTE")) {
        result.SetUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_NOT_APPLICABLE");
        return result;
    }
    FilterConfiguredController configured;
    result = configured.Apply(device);
    if (!result.IsAvailable()) {
        return result;
    }
    FilterControllerStatusHBAMode hba;
    return hba.Apply(device);
}

// Status and clear support are tested on the controller even when the operation is aimed at a
// physical drive, so a drive is first replaced by its controller. If none is found, the answer is
// that the controller is not yet discovered.
Core::FilterReturn WriteClearControllerConfigBMICFilter::pApplyImpl(Common::shared_ptr<Core::Device> device)
{
    Common::shared_ptr<Core::Device> tested = device;
    if (device && device->HasAttributeValue("ATTR_NAME_TYPE", "ATTR_VALUE_TYPE_PHYSICAL_DRIVE")) {
        tested = FindArrayController(device);
    }
    Core::FilterReturn result;
    if (!tested) {
        result.SetUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_CONTROLLER_NOT_YET_DISCOVERED");
        return result;
    }
    FilterControllerStatus status;
    result = status.Apply(tested);
    // Support is tested only after the status passes, so a status reason is never overwritten by
    // the unsupported one.
    if (result.IsAvailable() && !tested->HasPrivateAttributeValue(kSupported, kSupportedTrue)) {
        result.SetUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_NOT_SUPPORTED");
    }
    return result;
}
