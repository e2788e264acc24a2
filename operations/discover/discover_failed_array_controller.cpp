/*
 * Opens the driver's host-array class, has it look for host controllers, and then turns each
 * failed-controller child into a FailedArrayController below the root. Visit handles the driver
 * handles and reads the raw records; BuildFailedArrayController decodes a record and publishes
 * location, identity and lockup code. Visit reports success in every case, so a driver that cannot
 * be opened looks the same as having no failed controllers.
 */
#include "operations/discover/discover_failed_array_controller.h"

#include <cstring>

#include "command/cache/cache_entry.h"
#include "driver/api/dexmo_api.h"
#include "operations/common/operation_helpers.h"
#include "operations/common/text_conversion.h"
#include "operations/discover/controller_location.h"
#include "operations/discover/driver_child_walk.h"
#include "operations/read/controller/controller_read_passes.h"
#include "operations/write/controller/allowed_controller_discovery.h"
#include "operations/write/firmware/rom_variables.h"
#include "schema/catalogue/controller_catalogue.h"
#include "schema/controller/array_controller.h"
#include "schema/frame/device_class.h"

namespace Operations {

namespace {

void Publish(Core::Device& device, const char* name, const Common::string& value)
{
    Core::AttributePublisher::PublishAttribute(device, Core::AttributePair(name, Core::AttributeValue(value)));
}

} // namespace

DiscoverFailedArrayController::DiscoverFailedArrayController() : Core::DeviceOperation(7) {}

Common::string DiscoverFailedArrayController::GetName() const
{
    return "OPERATION_DISCOVER_FAILED_ARRAY_CONTROLLERS";
}

std::int32_t DiscoverFailedArrayController::GetKind() const
{
    return KIND_DISCOVER;
}

void BuildFailedArrayController(Core::DeviceOperation&, Schema::ModRoot& root,
                                const _DEXMO_HOST_DEVICE_INFO& record, DexmoHandle handle)
{
    const HostDeviceFields fields = ReadHostDeviceFields(record);
    // Bus type 1 identifies the board by its EISA id, every other type by the PCI subsystem id;
    // the boot check and the name lookup both rest on this choice.
    const std::uint32_t subsystemId = fields.busType == 1 ? fields.eisaBoardId : fields.pciSubsystemId;
    Common::shared_ptr<Schema::FailedArrayController> controller(
        new Schema::FailedArrayController(HandleToString(handle)));

    PublishLocationAttributes(*controller, fields);
    // When either condition fails, the boot attribute is absent rather than false. Only the low
    // byte of the first slot word is passed on, so 0x0103 gives slot 3.
    if (fields.slotForm == 1 && RomVariablesSupported()) {
        // Whether it boots first: the system ROM's boot-controller order,
        // which the driver interface of this utility never offers.
        const bool boot = IsFirstInBootControllerOrder(static_cast<std::uint8_t>(fields.slotWords[0] & 0xFF), subsystemId);
        Publish(*controller, "ATTR_NAME_IS_BOOT_CONTROLLER",
                boot ? "ATTR_VALUE_IS_BOOT_CONTROLLER_TRUE" : "ATTR_VALUE_IS_BOOT_CONTROLLER_FALSE");
    }
    PublishSubsystemId(*controller, subsystemId);
    // The lookup uses the text PublishSubsystemId has just stored on the controller, so that call
    // must come first.
    const Common::string name = ControllerNameForId(controller->GetAttributeString("ATTR_NAME_SUBSYSTEM_ID"));
    // A controller with an unknown or disallowed name is still attached, only without the
    // controller name.
    if (!name.empty() && IsControllerAllowedByMask(name)) {
        Publish(*controller, "ATTR_NAME_CONTROLLER_NAME", name);
    }
    // A code of zero publishes no attribute.
    if (fields.lockupCode != 0) {
        Publish(*controller, "ATTR_NAME_FAILED_ARRAY_CONTROLLER_LOCKUP_CODE", Schema::DecimalText(fields.lockupCode));
    }
    Publish(*controller, "ATTR_NAME_MARKETING_NAME", GetControllerMarketingName(*controller));
    PublishDevice(root, Common::shared_ptr<Core::Device>(controller));
}

Core::OperationReturn DiscoverFailedArrayController::Visit(Schema::ModRoot& root)
{
    const Core::OperationReturn result("ATTR_VALUE_STATUS_SUCCESS");
    if (DexmoOpen() != kDXSInfoNoErr) {
        return result;
    }
    DexmoHandle hosts = nullptr;
    if (CacheOpenClass(nullptr, DX_CLASS_HOST_ARRAY | DX_CLASS_REDISCOVER, &hosts, 0, 0) != kDXSInfoNoErr ||
        hosts == nullptr) {
        return result;
    }
    // The array-controller back end finds the locked-up controllers while it
    // probes its ports for host controllers: have it probe first.
    DexmoHandle first = nullptr;
    // The call is made for its probing, so neither its result nor the returned child is used. It
    // must stay ahead of the walk.
    CacheGetChild(hosts, DX_CLASS_HOST_CONTROLLER, 0, &first, 0, 0);
    WalkDriverChildren(hosts, DX_CLASS_FAILED_HOST_CONTROLLER, [&](DexmoHandle child) {
        _DEXMO_HOST_DEVICE_INFO record;
        // Zeroing first means that fields the driver leaves unfilled read as zero, for example as
        // no lockup code.
        std::memset(&record, 0, sizeof record);
        std::uint32_t length = sizeof record;
        // A child whose record cannot be read is left out, without affecting the result.
        if (CacheReadInfo(child, DX_READ_HOST_DEVICE_INFO, 0, &record, &length) == kDXSInfoNoErr) {
            BuildFailedArrayController(*this, root, record, child);
        }
    });
    // The class handle is the parent of the walk, so it is closed only afterwards.
    DexmoClose(hosts);
    return result;
}

} // namespace Operations
