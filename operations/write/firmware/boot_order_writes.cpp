/*
 * Three operations that change boot settings held in ROM variables: the first boot device, the
 * first boot controller and the split read cache size. Each has a filter that decides whether it
 * is offered, and a Visit that checks ROM variable support again before it changes anything. The
 * boot device goes through the cached order in boot_device_order, the controller through the boot
 * controller records, and the cache size is written directly as one byte. Where an operation
 * offers values, GetCapability builds them from the current order or from the same value table
 * that Visit searches.
 */
#include "operations/write/firmware/boot_order_writes.h"

#include "common/convert.h"
#include "operations/common/operation_helpers.h"
#include "operations/write/controller/capability_mask.h"
#include "operations/write/firmware/boot_device_order.h"
#include "operations/write/firmware/rom_variables.h"

namespace {

const char* const kBootDevice = "ATTR_NAME_BOOT_DEVICE_ORDER";
const char* const kKwtrac = "ATTR_NAME_KWTRAC";
const char* const kSlot = "ATTR_NAME_SLOT";
const char* const kSlotUnknown = "ATTR_VALUE_SLOT_UNKNOWN";

Common::shared_ptr<Core::Capability> ClosedClass(const char* name)
{
    return Common::shared_ptr<Core::Capability>(new CapabilityClass(name, "ATTR_VALUE_INSTANCE_TYPE_STRING",
                                                                    "ATTR_VALUE_CARDINALITY_SINGLE",
                                                                    "ATTR_VALUE_ACTION_ABSOLUTE",
                                                                    "ATTR_VALUE_INSTANCE_RANGE_CLOSED"));
}

// Probes for a variable by reading it into a single byte; the content is dropped and only success
// counts. The filters use it to hold back an operation whose variable cannot be read.
bool RomVariableReadable(const char* name)
{
    std::uint8_t byte = 0;
    std::uint64_t size = 1;
    return ReadRomVariable(name, &byte, size);
}

// The position is the stored byte: 0 for disabled, 1 for 64MB, 2 for 128MB. GetCapability and
// Visit both rely on this, so reordering the names would change what is written to the ROM.
const char* const kKwtracValues[3] = {"ATTR_VALUE_KWTRAC_DISABLED", "ATTR_VALUE_KWTRAC_64MB",
                                      "ATTR_VALUE_KWTRAC_128MB"};

} // namespace

namespace Operations {

WriteSetBootDevice::WriteSetBootDevice() : Core::DeviceOperation(7) {}

Common::string WriteSetBootDevice::GetName() const
{
    return "OPERATION_WRITE_SET_BOOT_DEVICE";
}

std::int32_t WriteSetBootDevice::GetKind() const
{
    return KIND_WRITE;
}

Common::shared_ptr<Core::Filter> WriteSetBootDevice::pFilterImpl() const
{
    return Common::shared_ptr<Core::Filter>(new WriteSetBootDeviceFilter());
}

// Offers the type names in boot order and marks the first one as current. Places that name no
// device are already left out of the list, so the mark falls on the first place that does name
// one. With an empty order the class has no values.
Common::shared_ptr<Core::Capability> WriteSetBootDevice::GetCapability(Common::shared_ptr<Core::Device>)
{
    Common::shared_ptr<Core::Capability> root(new Core::Capability());
    Common::shared_ptr<Core::Capability> names = ClosedClass(kBootDevice);
    bool first = true;
    const Common::list<Common::string> order = GetBootDeviceOrderNames();
    for (auto it = order.begin(); it != order.end(); ++it) {
        names->AddChild(Common::shared_ptr<Core::Capability>(new CapabilityInstance(*it, false, first)));
        first = false;
    }
    root->AddChild(names);
    return root;
}

Core::OperationReturn WriteSetBootDevice::Visit(Schema::ModRoot&)
{
    if (!RomVariablesSupported()) {
        return Core::OperationReturn("ATTR_VALUE_STATUS_FAILURE");
    }
    if (!HasArgument(kBootDevice)) {
        return Core::OperationReturn("ATTR_VALUE_STATUS_ARGUMENT_MISSING");
    }
    // A failure here means either that no place in the order has the given type or that the ROM
    // write failed; the two are not told apart.
    return Core::OperationReturn(SetFirstBootDevice(GetArgumentString(kBootDevice)) ? "ATTR_VALUE_STATUS_SUCCESS"
                                                                                    : "ATTR_VALUE_STATUS_FAILURE");
}

WriteSetBootController::WriteSetBootController() : Core::DeviceOperation(7) {}

Common::string WriteSetBootController::GetName() const
{
    return "OPERATION_WRITE_SET_BOOT_CONTROLLER";
}

std::int32_t WriteSetBootController::GetKind() const
{
    return KIND_WRITE;
}

Common::shared_ptr<Core::Filter> WriteSetBootController::pFilterImpl() const
{
    return Common::shared_ptr<Core::Filter>(new WriteSetBootControllerFilter());
}

// Makes this controller the first boot controller, identified by slot and subsystem ID together. A
// controller without a record is added first, since only a recorded one can be moved to the front.
// Each stage returns its own status, so a caller can tell a failed add from a failed reordering.
Core::OperationReturn WriteSetBootController::Visit(Schema::ArrayController& controller)
{
    Core::OperationReturn result("ATTR_VALUE_STATUS_FAILURE");
    if (!RomVariablesSupported()) {
        return result;
    }
    // A controller with no slot attribute and one whose slot is reported as unknown get different
    // answers: not supported for the first, an invalid slot argument for the second. Both return
    // before any record is looked up or added.
    if (!controller.HasAttribute(kSlot)) {
        return Core::OperationReturn("ATTR_VALUE_STATUS_NOT_SUPPORTED");
    }
    if (controller.HasAttributeValue(kSlot, kSlotUnknown)) {
        PublishArgumentStatus("ATTR_VALUE_STATUS_ARGUMENT_INVALID", kSlot, &result);
        return result;
    }
    const std::uint8_t slot = StringToUInt8Value(controller.GetAttributeString(kSlot));
    unsigned int identifier = 0;
    StringToUInt32(identifier, controller.GetAttributeString("ATTR_NAME_SUBSYSTEM_ID"));
    // A negative result means that no record matches. The PCI attributes are needed only on this
    // path, so a controller that is already recorded can be chosen without them.
    if (FindBootControllerRecord(slot, identifier) < 0) {
        if (!controller.HasAttribute("ATTR_NAME_PCI_BUS") || !controller.HasAttribute("ATTR_NAME_PCI_FUNCTION")) {
            return Core::OperationReturn("ATTR_VALUE_UNAVAILABLE_REASON_NOT_APPLICABLE");
        }
        char bus = 0;
        char function = 0;
        StringToInt8(bus, controller.GetAttributeString("ATTR_NAME_PCI_BUS"));
        StringToInt8(function, controller.GetAttributeString("ATTR_NAME_PCI_FUNCTION"));
        AddBootControllerRecord(identifier, slot, static_cast<std::uint8_t>(bus), static_cast<std::uint8_t>(function));
        // The add call's outcome is not taken from the call itself; a second lookup decides
        // whether the record is now there.
        if (FindBootControllerRecord(slot, identifier) < 0) {
            return Core::OperationReturn("ATTR_VALUE_UNAVAILABLE_REASON_CONTROLLER_ADD_FAILED");
        }
    }
    return Core::OperationReturn(MakeFirstBootController(slot, identifier)
                                     ? "ATTR_VALUE_STATUS_SUCCESS"
                                     : "ATTR_VALUE_UNAVAILABLE_REASON_CONTROLLER_SET_FAILED");
}

WriteSetSplitReadCache::WriteSetSplitReadCache() : Core::DeviceOperation(7) {}

Common::string WriteSetSplitReadCache::GetName() const
{
    return "OPERATION_WRITE_SET_SPLIT_READCACHE";
}

std::int32_t WriteSetSplitReadCache::GetKind() const
{
    return KIND_WRITE;
}

Common::shared_ptr<Core::Filter> WriteSetSplitReadCache::pFilterImpl() const
{
    return Common::shared_ptr<Core::Filter>(new WriteSetGlobalEVsFilter());
}

// Marks the value that the ROM holds now. The first flag is fixed on the 64MB value, whatever is
// stored.
Common::shared_ptr<Core::Capability> WriteSetSplitReadCache::GetCapability(Common::shared_ptr<Core::Device>)
{
    std::uint8_t byte = 0;
    std::uint64_t size = 1;
    if (!ReadRomVariable("KWTRRAC", &byte, size)) {
        // A failed read counts as 0, which marks the disabled value. A stored byte above 2 matches
        // no position, so then no value is marked.
        byte = 0;
    }
    Common::shared_ptr<Core::Capability> root(new Core::Capability());
    Common::shared_ptr<Core::Capability> values = ClosedClass(kKwtrac);
    for (std::uint8_t i = 0; i < 3; ++i) {
        values->AddChild(Common::shared_ptr<Core::Capability>(new CapabilityInstance(kKwtracValues[i], i == 1, byte == i)));
    }
    root->AddChild(values);
    return root;
}

// The controller is not consulted: the setting is one ROM variable, the same whichever controller
// is visited.
Core::OperationReturn WriteSetSplitReadCache::Visit(Schema::ArrayController&)
{
    // Refused by the filter already; a visit run anyway reports the failure.
    if (!RomVariablesSupported()) {
        return Core::OperationReturn("ATTR_VALUE_STATUS_FAILURE");
    }
    if (!HasArgument(kKwtrac)) {
        return Core::OperationReturn("ATTR_VALUE_STATUS_ARGUMENT_MISSING");
    }
    for (std::uint8_t i = 0; i < 3; ++i) {
        if (HasArgumentValue(kKwtrac, kKwtracValues[i])) {
            // The loop index is itself the byte to store, so the 128MB value, at position 2,
            // writes a single byte 2. The first match returns at once, and falling out of the loop
            // means that the argument named none of the three values.
            return Core::OperationReturn(WriteRomVariable("KWTRRAC", &i, 1) ? "ATTR_VALUE_STATUS_SUCCESS"
                                                                            : "ATTR_VALUE_STATUS_FAILURE");
        }
    }
    return Core::OperationReturn("ATTR_VALUE_STATUS_ARGUMENT_INVALID");
}

} // namespace Operations

// The device is ignored, because the answer depends only on ROM variable support and the
// experimental capability mask. Either one missing gives the same reason.
Core::FilterReturn WriteSetBootDeviceFilter::pApplyImpl(Common::shared_ptr<Core::Device>)
{
    Core::FilterReturn result;
    if (!RomVariablesSupported() || !IsCapabilityMaskOn(CAPABILITY_MASK_EXPERIMENTAL)) {
        result.SetUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_NOT_SUPPORTED");
    }
    return result;
}

// The tests form a chain, so only the first failing one sets the reason. The general conditions
// come first, then the device is examined, and the ROM is read last, only for a controller that
// passed everything else.
Core::FilterReturn WriteSetBootControllerFilter::pApplyImpl(Common::shared_ptr<Core::Device> device)
{
    Core::FilterReturn result;
    if (!IsCapabilityMaskOn(CAPABILITY_MASK_OFFLINE)) {
        result.SetUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_NOT_OFFLINE");
    } else if (!RomVariablesSupported()) {
        result.SetUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_NOT_SUPPORTED");
    } else if (!device || (device->HasAttribute("ATTR_NAME_LOCATION") &&
                           !device->HasAttributeValue("ATTR_NAME_LOCATION", "ATTR_VALUE_LOCATION_LOCAL"))) {
        result.SetUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_NOT_APPLICABLE");
    } else if (!device->HasAttribute(kSlot) || device->HasAttributeValue(kSlot, kSlotUnknown)) {
        result.SetUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_NOT_APPLICABLE");
    } else if (!RomVariableReadable("KWTORD")) {
        result.SetUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_EV_NOT_FOUND");
    }
    return result;
}

// Here the device is tested before the offline mask, the reverse of the boot controller filter. A
// controller without a split cache is therefore reported as not applicable even when the mask is
// off too.
Core::FilterReturn WriteSetGlobalEVsFilter::pApplyImpl(Common::shared_ptr<Core::Device> device)
{
    Core::FilterReturn result;
    if (!device || !device->HasPrivateAttributeValue("ATTR_NAME_HAS_SPLITCACHE", "ATTR_VALUE_HAS_SPLITCACHE_TRUE")) {
        result.SetUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_NOT_APPLICABLE");
    } else if (!IsCapabilityMaskOn(CAPABILITY_MASK_OFFLINE)) {
        result.SetUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_NOT_OFFLINE");
    } else if (!RomVariablesSupported()) {
        result.SetUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_NOT_SUPPORTED");
    } else if (!RomVariableReadable("KWTRRAC")) {
        result.SetUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_EV_NOT_FOUND");
    }
    return result;
}
