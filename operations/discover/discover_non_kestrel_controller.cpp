/*
 * Lists the storage controllers of the non-Kestrel class and attaches one device for each below
 * the root, apart from those whose texts mention USB. The visit opens the driver and the class
 * handle, walks the children, reads a fixed-layout record for each and turns its bytes into
 * attributes. Failures are not reported: a driver or class that does not open, or a record that
 * cannot be read, just means fewer devices under a successful result.
 */
#include "operations/discover/discover_non_kestrel_controller.h"

#include <cstring>

#include "command/cache/cache_entry.h"
#include "driver/api/dexmo_api.h"
#include "operations/common/operation_helpers.h"
#include "operations/common/text_conversion.h"
#include "operations/discover/discover_host_bus_adapter.h"
#include "operations/discover/driver_child_walk.h"
#include "schema/adapter/host_bus_adapter.h"
#include "schema/frame/device_class.h"

namespace Operations {

namespace {

constexpr std::uint32_t kNonKestrelClass = 5;
// Byte offsets into the driver's record. The two texts adjoin: the description fills bytes 5 to 84
// and the device name starts at 85.
constexpr std::size_t kDescription = 5;
constexpr std::size_t kDeviceName = 85;
constexpr std::size_t kTextWidth = 80;
constexpr std::size_t kSubsystemId = 328;

void Publish(Core::Device& device, const char* name, const Common::string& value)
{
    Core::AttributePublisher::PublishAttribute(device, Core::AttributePair(name, Core::AttributeValue(value)));
}

// The field's text up to its NUL, within the field.
Common::string FieldText(const _DEXMO_NONKL_HOST_DEVICE_INFO& record, std::size_t offset)
{
    return CharsToString(record.bytes + offset, kTextWidth);
}

// The trimmed text; "<empty>" stands for none.
Common::string Shown(const Common::string& text)
{
    const Common::string trimmed = text.trim();
    return trimmed == "<empty>" ? Common::string() : trimmed;
}

// The text is upper-cased first, so "usb" and "Usb" match as well.
bool MentionsUsb(const Common::string& text)
{
    return text.toUpper().find("USB") != Common::string::npos;
}

void AddController(Schema::ModRoot& root, const _DEXMO_NONKL_HOST_DEVICE_INFO& record, DexmoHandle handle)
{
    const Common::string description = FieldText(record, kDescription);
    const Common::string deviceName = FieldText(record, kDeviceName);
    // Tested on the raw texts before anything is allocated; a mention in either one drops the
    // controller.
    if (MentionsUsb(description) || MentionsUsb(deviceName)) {
        return;
    }
    Common::shared_ptr<Schema::NonKestrelController> controller(
        new Schema::NonKestrelController(handle, NonKestrelControllerKey(record, handle)));
    Publish(*controller, "ATTR_NAME_CONTROLLER_DESCRIPTION", Shown(description));
    Publish(*controller, "ATTR_NAME_CONTROLLER_DEVICE_NAME", Shown(deviceName));
    Publish(*controller, "ATTR_NAME_PCI_BUS", Schema::DecimalText(record.bytes[0]));
    Publish(*controller, "ATTR_NAME_PCI_DEVICE", Schema::DecimalText(record.bytes[1]));
    Publish(*controller, "ATTR_NAME_PCI_FUNCTION", Schema::DecimalText(record.bytes[2]));
    // Copied out byte by byte because the record is a plain byte array; the value is taken in host
    // byte order.
    std::uint32_t subsystemId = 0;
    std::memcpy(&subsystemId, record.bytes + kSubsystemId, sizeof subsystemId);
    // Zero counts as no subsystem id, and then the marketing name is left out too. The name lookup
    // receives the controller after its other attributes have been published.
    if (subsystemId != 0) {
        Publish(*controller, "ATTR_NAME_SUBSYSTEM_ID", Schema::DecimalText(subsystemId));
        Publish(*controller, "ATTR_NAME_MARKETING_NAME", GetHostBusAdapterMarketingName(*controller));
    }
    // Attached last, so the device already carries its attributes when it joins the root.
    PublishDevice(root, Common::shared_ptr<Core::Device>(controller));
}

} // namespace

// Bytes 3, 0 and 1 give "030001". Location 0, 0, 0 is taken as no location, so the key then comes
// from the low 32 bits of the handle and depends on the handle's value instead of the slot.
Common::string NonKestrelControllerKey(const _DEXMO_NONKL_HOST_DEVICE_INFO& record, DexmoHandle handle)
{
    if (record.bytes[0] != 0 || record.bytes[1] != 0 || record.bytes[2] != 0) {
        return ByteToHexString(record.bytes) + ByteToHexString(record.bytes + 1) + ByteToHexString(record.bytes + 2);
    }
    return UInt32ToHexString(static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(handle)));
}

DiscoverNonKestrelController::DiscoverNonKestrelController() : Core::DeviceOperation(7) {}

Common::string DiscoverNonKestrelController::GetName() const
{
    return "OPERATION_DISCOVER_NON_KESTREL_CONTROLLERS";
}

std::int32_t DiscoverNonKestrelController::GetKind() const
{
    return KIND_DISCOVER;
}

Core::OperationReturn DiscoverNonKestrelController::Visit(Schema::ModRoot& root)
{
    const Core::OperationReturn result("ATTR_VALUE_STATUS_SUCCESS");
    if (DexmoOpen() != kDXSInfoNoErr) {
        return result;
    }
    DexmoHandle adapters = nullptr;
    // A null handle is treated like a failed open, so the walk and the close below are reached
    // only with a usable handle.
    if (CacheOpenClass(nullptr, kNonKestrelClass, &adapters, 0, 0) != kDXSInfoNoErr || adapters == nullptr) {
        return result;
    }
    WalkDriverChildren(adapters, DX_CLASS_NONKL_CONTROLLER, [&](DexmoHandle child) {
        _DEXMO_NONKL_HOST_DEVICE_INFO record;
        // Cleared for each child, so bytes the driver does not fill read as zero and nothing is
        // carried over from the previous controller.
        std::memset(&record, 0, sizeof record);
        std::uint32_t length = sizeof record;
        if (CacheReadInfo(child, DX_READ_NONKL_HOST_DEVICE_INFO, 0, &record, &length) == kDXSInfoNoErr) {
            AddController(root, record, child);
        }
    });
    // The class handle must stay open for the whole walk, since the children are reached through
    // it.
    DexmoClose(adapters);
    return result;
}

} // namespace Operations
