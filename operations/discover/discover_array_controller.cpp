/*
 * Finds array controllers and adds those with a known, allowed name to the device tree. For the
 * root it walks the host's controllers, probes each with two commands and derives identity key,
 * drive limits and attributes from the answers; for a storage system it works from the entries
 * that system already lists. Both paths publish the name before reading the firmware version,
 * because the name decides whether a controller is kept and how its version is written. Failed
 * probe commands fall back to defaults, so a controller that does not answer them can still
 * appear.
 */
#include "operations/discover/discover_array_controller.h"

#include <cstring>

#include "command/bmic/controller_commands.h"
#include "command/bmic/structures.h"
#include "command/iterators/handle_iterators.h"
#include "operations/common/operation_helpers.h"
#include "operations/common/text_conversion.h"
#include "operations/write/controller/allowed_controller_discovery.h"
#include "schema/catalogue/controller_catalogue.h"
#include "schema/command/command_sender.h"
#include "schema/frame/device_class.h"

namespace Operations {

namespace {

const char* const kControllerName = "ATTR_NAME_CONTROLLER_NAME";

constexpr std::uint32_t kRamFirmwareRev = BmicLayout::FieldOffset("IDENTIFY_CONTROLLER", "sRAMFirmwareRev");
constexpr std::uint32_t kMaxLogicalDrives =
    BmicLayout::FieldOffset("IDENTIFY_CONTROLLER", "wMaximumLogicalDevicesSupported");
constexpr std::uint32_t kMaxPhysicalDrives =
    BmicLayout::FieldOffset("IDENTIFY_CONTROLLER", "wMaximumPhysicalDevicesSupported");
constexpr std::uint32_t kSerialNumber = BmicLayout::FieldOffset("SUBSYSTEM_PARAMETERS", "sControllerSerialNumber");
constexpr std::uint32_t kCacheSerialNumber = BmicLayout::FieldOffset("SUBSYSTEM_PARAMETERS", "sCacheSerialNumber");
constexpr std::uint32_t kSerialLength = 32;

// Each check adds the width of what is read: 4 characters of revision, 2 bytes of limit, 32 bytes
// of serial.
static_assert(kRamFirmwareRev + 4 <= sizeof(_IDENTIFY_CONTROLLER), "firmware revision inside the answer");
static_assert(kMaxPhysicalDrives + 2 <= sizeof(_IDENTIFY_CONTROLLER), "limits inside the answer");
static_assert(kCacheSerialNumber + kSerialLength <= sizeof(_SUBSYSTEM_PARAMETERS), "serials inside the answer");

typedef SenseControllerCommand<IdentifyControllerTrait> IdentifyController;
typedef SenseControllerCommand<SenseSubsystemInformationTrait> SenseSubsystemInformation;

void Publish(Core::Device& device, const char* name, const Common::string& value)
{
    Core::AttributePublisher::PublishAttribute(device, Core::AttributePair(name, Core::AttributeValue(value)));
}

// Takes the low byte first: bytes 0x80 0x00 give 128. The caller must make sure both bytes lie
// inside the buffer.
std::uint16_t Word(const unsigned char* bytes, std::uint32_t offset)
{
    return static_cast<std::uint16_t>(BmicLayout::ReadLittleEndian(bytes + offset, 2));
}

// Sends the identify command; a failed one leaves a zeroed answer, so the
// limits and flags are those of an empty structure.
void IdentifyOrZero(IdentifyController& identify, BMICDevice& device)
{
    if (!identify.execute(device)) {
        std::memset(identify.getBuffer().get(), 0, identify.getBuffer().byteSize);
    }
}

Common::string Decimal(std::uint32_t value)
{
    return Schema::DecimalText(value);
}

// Joins the first count words with underscores: words 0 and 3 give "slot_0_3". Callers pass 1, 5
// or 6, and slotWords must hold at least that many.
Common::string SlotWords(const HostDeviceFields& fields, std::size_t count)
{
    Common::string key("slot_");
    for (std::size_t i = 0; i < count; ++i) {
        if (i > 0) {
            key += "_";
        }
        key += Decimal(fields.slotWords[i]);
    }
    return key;
}

} // namespace

// Tries the sources in turn and returns the first that yields text. Order and format are part of
// the controller's identity: changing either gives an existing controller a different key.
Common::string LocalControllerKey(const HostDeviceFields& fields, std::uint32_t subsystemId,
                                  const unsigned char* serialNumber, const unsigned char* cacheSerialNumber,
                                  DexmoHandle handle)
{
    Common::string key;
    if (serialNumber != nullptr) {
        key = CharsToString(serialNumber, kSerialLength).trim();
    }
    // A serial that trims to nothing counts as missing, which gives the cache serial its turn.
    if (key.empty() && cacheSerialNumber != nullptr) {
        key = CharsToString(cacheSerialNumber, kSerialLength).trim();
    }
    if (!key.empty()) {
        return key;
    }
    // For this one subsystem id, slot word 3 gives "slot_3b" instead of "slot_3". The five-word
    // form below takes no suffix.
    const char* suffix = subsystemId == kSlotSuffixSubsystemId ? "b" : "";
    // A first word of 255 yields no slot key in this form, and control goes on to the PCI
    // location.
    if (fields.slotForm == 1 && fields.slotWords[0] != 255) {
        return SlotWords(fields, 1) + suffix;
    }
    if (fields.slotForm == 0) {
        return SlotWords(fields, 6) + suffix;
    }
    if (fields.slotForm == 2) {
        return SlotWords(fields, 5);
    }
    // Parts holding their highest value are left out. Domain 0, bus 3, device 0 and function 1
    // give "0_3_0_1"; with domain 0xFFFF the key is "3_0_1". If all four are left out the key
    // stays empty and the handle is used.
    if (fields.busType == 2) {
        if (fields.pciDomain != 0xFFFF) {
            key += Decimal(fields.pciDomain) + "_";
        }
        if (fields.pciBus != 255) {
            key += Decimal(fields.pciBus) + "_";
        }
        if (fields.pciDevice != 255) {
            key += Decimal(fields.pciDevice) + "_";
        }
        if (fields.pciFunction != 255) {
            key += Decimal(fields.pciFunction);
        }
        if (!key.empty()) {
            return key;
        }
    }
    return HandleToString(handle);
}

// Only a four-character revision of this family is rewritten: "0612" becomes "6.12" and "1234"
// becomes "12.34". Just one leading zero is dropped, so "0012" gives "0.12". Anything else comes
// back as it was, untrimmed.
Common::string FirmwareVersionText(const Common::string& rawVersion, const Common::string& firmwareFamily)
{
    const Common::string trimmed = rawVersion.trim();
    if (firmwareFamily != "ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_KVT_GILDRAN" || trimmed.length() != 4) {
        return rawVersion;
    }
    Common::string version;
    if (trimmed[0] != '0') {
        version += Common::string(trimmed[0]);
    }
    version += Common::string(trimmed[1]);
    version += ".";
    version += trimmed.substr(2, 2);
    return version;
}

// The controller's name must already be published, because the firmware family is looked up from
// it. If the command fails, no version is published and the outcome goes to the caller.
Core::OperationReturn ReadControllerFirmwareVersion(Core::DeviceOperation&, Schema::ArrayController& controller)
{
    Core::OperationReturn result("ATTR_VALUE_STATUS_SUCCESS");
    IdentifyController identify;
    if (!SendCommandAndPublishStatus(identify, controller, &result) || !result.Succeeded()) {
        return result;
    }
    const Common::string raw = CharsToString(identify.getBuffer()->bytes + kRamFirmwareRev, 4);
    const Common::string family = ControllerFirmwareFamily(controller.GetAttributeString(kControllerName));
    Publish(controller, "ATTR_NAME_FIRMWARE_VERSION", FirmwareVersionText(raw, family));
    return result;
}

DiscoverArrayController::DiscoverArrayController() : Core::DeviceOperation(7) {}

Common::string DiscoverArrayController::GetName() const
{
    return "OPERATION_DISCOVER_ARRAY_CONTROLLERS";
}

std::int32_t DiscoverArrayController::GetKind() const
{
    return KIND_DISCOVER;
}

Core::OperationReturn DiscoverArrayController::Visit(Schema::ModRoot& root)
{
    Core::OperationReturn result("ATTR_VALUE_STATUS_SUCCESS");
    HostControllerIterator hosts;

    char version[32] = {};
    // The last byte is set to NUL so that the text ends inside the buffer whatever the driver
    // wrote.
    if (DexmoGetVersion(version, sizeof version) == 1) {
        version[sizeof version - 1] = '\0';
        Publish(root, "ATTR_NAME_DEXMO_VERSION", Common::string(version));
    }

    for (HostControllerIterator::iterator it = hosts.begin(); it != hosts.end(); ++it) {
        const DexmoHandle handle = *it;
        const HostDeviceFields fields = ReadHostDeviceFields(hosts.hostDeviceInfo(handle));
        // Bus type 2 takes the PCI subsystem id and type 1 the EISA board id; other buses get 0.
        const std::uint32_t subsystemId =
            fields.busType == 2 ? fields.pciSubsystemId : (fields.busType == 1 ? fields.eisaBoardId : 0);

        // The commands need a device before the real limits are known. This temporary one uses 32
        // and 128, the same values that replace missing limits below.
        ConcreteBMICDevice probe(handle, 0, 32, 128);
        SenseSubsystemInformation subsystem;
        const bool haveSubsystem = subsystem.execute(probe);
        const unsigned char* subsystemBytes = subsystem.getBuffer()->bytes;
        // The serial fields are handed over only after a successful read; null moves the key on to
        // slot, location or handle.
        const Common::string key =
            LocalControllerKey(fields, subsystemId, haveSubsystem ? subsystemBytes + kSerialNumber : nullptr,
                               haveSubsystem ? subsystemBytes + kCacheSerialNumber : nullptr, handle);

        IdentifyController identify;
        IdentifyOrZero(identify, probe);
        const unsigned char* identifyBytes = identify.getBuffer()->bytes;
        std::uint16_t maxLogical = Word(identifyBytes, kMaxLogicalDrives);
        std::uint16_t maxPhysical = Word(identifyBytes, kMaxPhysicalDrives);
        // Zero also results from a failed identify. Left as it is, it would give later loops over
        // drive numbers nothing to visit.
        if (maxLogical == 0) {
            maxLogical = 32;
        }
        if (maxPhysical == 0) {
            maxPhysical = 128;
        }

        Common::shared_ptr<Schema::ArrayController> controller(
            new Schema::ArrayController(handle, 0, maxLogical, maxPhysical, key));
        controller->SetIdentityFlags(*identify.getBuffer());

        Publish(*controller, "ATTR_NAME_LOCATION", "ATTR_VALUE_LOCATION_LOCAL");
        PublishDriverAttributes(*controller, fields);
        PublishLocationAttributes(*controller, fields);
        PublishSubsystemId(*controller, subsystemId);

        // The lookup reads the subsystem id back from the controller's attributes, so
        // PublishSubsystemId has to run first.
        const Common::string name = ControllerNameForId(controller->GetAttributeString("ATTR_NAME_SUBSYSTEM_ID"));
        if (!name.empty() && IsControllerAllowedByMask(name)) {
            Publish(*controller, kControllerName, name);
        }
        // Without a name the controller is not published and is released at the end of this pass.
        // A failed firmware read does not keep a named one out.
        if (controller->HasAttribute(kControllerName)) {
            result = ReadControllerFirmwareVersion(*this, *controller);
            PublishDevice(root, Common::shared_ptr<Core::Device>(controller));
        }
    }
    return result;
}

// No temporary device is needed here: identify goes through the storage system, which also
// supplies the drive limits.
Core::OperationReturn DiscoverArrayController::Visit(Schema::StorageSystem& storageSystem)
{
    Core::OperationReturn result("ATTR_VALUE_STATUS_SUCCESS");
    const Schema::StorageSystem::ControllerList& entries = storageSystem.GetControllerList();
    for (Schema::StorageSystem::ControllerList::const_iterator it = entries.begin(); it != entries.end(); ++it) {
        const Schema::StorageSystem::ControllerEntry& entry = *it;
        IdentifyController identify;
        IdentifyOrZero(identify, storageSystem);

        Common::string key = entry.key;
        // The port keeps entries with equal keys apart: "A1" on port 2 becomes "A1_P2". Port 255
        // adds nothing.
        if (entry.port != 255) {
            key += Common::string("_P") + Decimal(entry.port);
        }
        Common::shared_ptr<Schema::ArrayController> controller(new Schema::ArrayController(
            entry.controllerHandle, 1, storageSystem.getMaxLogicalDrives(), storageSystem.getMaxPhysicalDrives(), key));
        controller->SetIdentityFlags(*identify.getBuffer());

        Publish(*controller, "ATTR_NAME_LOCATION", "ATTR_VALUE_LOCATION_REMOTE");
        Publish(*controller, "ATTR_NAME_BUS_TYPE", storageSystem.GetBusType());
        const Common::string name = ControllerNameForId(storageSystem.GetProductId());
        if (IsControllerAllowedByMask(name)) {
            Publish(*controller, kControllerName, name);
        }
        if (controller->HasAttribute(kControllerName)) {
            result = ReadControllerFirmwareVersion(*this, *controller);
            // This is the same test as for the key, so the attribute exists exactly when the key
            // carries a port suffix.
            if (entry.port != 255) {
                Publish(*controller, "ATTR_NAME_HBA_PORT", Decimal(entry.port));
            }
            storageSystem.AddDevice(Common::shared_ptr<Core::Device>(controller));
        }
    }
    return result;
}

} // namespace Operations
