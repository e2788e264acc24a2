/*
 * Finds host bus adapters in two passes and attaches a device for each to the root. The first pass
 * walks the SAS family and takes its data from the host-device record; the second walks the array
 * controllers and also sends them commands to learn how their ports are identified. Both turn the
 * record into attributes through PublishRecord, and later helpers read those attributes back
 * instead of taking parameters. That makes the order binding: slot before subsystem id, and
 * subsystem id before any name lookup. Trouble with one controller shows in that adapter's status,
 * not in the result of the operation.
 */
#include "operations/discover/discover_host_bus_adapter.h"

#include <cstdio>
#include <cstring>

#include "command/bmic/controller_commands.h"
#include "command/bmic/structures.h"
#include "command/bmic/traits.h"
#include "command/iterators/handle_iterators.h"
#include "common/any.h"
#include "common/map.h"
#include "driver/api/dexmo_api.h"
#include "operations/common/operation_helpers.h"
#include "operations/common/text_conversion.h"
#include "operations/discover/controller_location.h"
#include "operations/read/controller/controller_read_passes.h"
#include "schema/adapter/host_bus_adapter.h"
#include "schema/catalogue/controller_catalogue.h"
#include "schema/catalogue/hardware_ids.h"
#include "schema/frame/device_class.h"

namespace Operations {

namespace {

typedef SenseControllerCommand<IdentifyControllerTrait> IdentifyController;
typedef SenseControllerCommand<SenseSubsystemInformationTrait> SenseSubsystemInformation;

constexpr std::uint32_t kMoreControllerFlags = BmicLayout::FieldOffset("IDENTIFY_CONTROLLER", "bMoreControllerFlags");
constexpr std::uint32_t kInternalCount = BmicLayout::FieldOffset("SUBSYSTEM_PARAMETERS", "bInternalPortCount");
constexpr std::uint32_t kExternalCount = BmicLayout::FieldOffset("SUBSYSTEM_PARAMETERS", "bExternalPortCount");
constexpr std::uint32_t kInternalPorts = BmicLayout::FieldOffset("SUBSYSTEM_PARAMETERS", "additionalInternalPortInfo");
constexpr std::uint32_t kExternalPorts = BmicLayout::FieldOffset("SUBSYSTEM_PARAMETERS", "additionalExternalPortInfo");
// This one size bounds both port tables in SasAddresses, which relies on the external table being
// as large as the internal one.
constexpr std::uint32_t kPortTableSize = BmicLayout::FieldSize("SUBSYSTEM_PARAMETERS", "additionalInternalPortInfo");
constexpr std::uint32_t kPortEntrySize = 32;
constexpr std::uint32_t kSasAddressSize = 8;

typedef Common::map<Common::string, Common::string> NameTable;

void Publish(Core::Device& device, const char* name, const Common::string& value)
{
    Core::AttributePublisher::PublishAttribute(device, Core::AttributePair(name, Core::AttributeValue(value)));
}

void PublishNumber(Core::Device& device, const char* name, std::uint32_t value)
{
    Publish(device, name, Schema::DecimalText(value));
}

Common::string BusTypeText(std::uint32_t busType)
{
    static Common::map<unsigned int, Common::string> table;
    if (table.empty()) {
        table[0] = "ATTR_VALUE_BUS_TYPE_ISA";
        table[1] = "ATTR_VALUE_BUS_TYPE_EISA";
        table[2] = "ATTR_VALUE_BUS_TYPE_PCI";
    }
    // A number outside 0 to 2 has no entry; indexing then adds one with an empty text and returns
    // that, so an unlisted bus type yields an empty value.
    return table[busType];
}

// The adapters of the family are those the SAS host-controller iterator
// admits: six consecutive subsystem ids, the fifth without a name.
Common::string FamilyKey(std::uint32_t offset)
{
    // Must stay decimal, the form in which PublishHostBusAdapterSubsystemId stores
    // ATTR_NAME_SUBSYSTEM_ID; with any other form the lookups by that attribute would miss.
    return Schema::DecimalText(ScsiHostControllerIterator::kSubsystemBase + offset);
}

NameTable& HbaNames()
{
    static NameTable table;
    if (table.empty()) {
        table[FamilyKey(0)] = "ATTR_VALUE_HBA_NAME_FELDRAK";
        table[FamilyKey(1)] = "ATTR_VALUE_HBA_NAME_WIXLEY";
        table[FamilyKey(2)] = "ATTR_VALUE_HBA_NAME_CUSTOVAR";
        table[FamilyKey(3)] = "ATTR_VALUE_HBA_NAME_BRINDOLE";
        // Offset 4 is left out, so an adapter with that id gets no HBA name and its marketing name
        // comes from the fallbacks in GetHostBusAdapterMarketingName.
        table[FamilyKey(5)] = "ATTR_VALUE_HBA_NAME_PASKE";
    }
    return table;
}

NameTable& MarketingNames()
{
    static NameTable table;
    if (table.empty()) {
        table[FamilyKey(0)] = "Feldrak 8-Port SAS Host Bus Adapter";
        table[FamilyKey(1)] = "Wixley 4-Port SAS Host Bus Adapter";
        table[FamilyKey(2)] = "Custovar 8-Port External SAS Host Bus Adapter";
        table[FamilyKey(3)] = "Brindole 16-Port SAS Host Bus Adapter";
        table[FamilyKey(5)] = "Paske 2-Port SAS Host Bus Adapter";
    }
    return table;
}

// The slot has to be published before the subsystem id, because the last call reads ATTR_NAME_SLOT
// back and may append a suffix to it.
void PublishRecord(Core::Device& device, const HostDeviceFields& fields)
{
    Publish(device, "ATTR_NAME_BUS_TYPE", BusTypeText(fields.busType));
    PublishPciLocation(device, fields.busType, fields.pciDomain, fields.pciBus, fields.pciDevice, fields.pciFunction);
    PublishSlotLocation(device, fields.slotForm, fields.slotWords);
    PublishHostBusAdapterSubsystemId(device, fields.busType, fields.pciSubsystemId, fields.eisaBoardId);
}

} // namespace

Common::string UInt32ToHexString(std::uint32_t value)
{
    // Eight digits and the terminator: 4660, which is 0x1234, becomes 00001234 with its leading
    // zeros kept.
    char text[9];
    std::snprintf(text, sizeof text, "%02X%02X%02X%02X", (value >> 24) & 0xFF, (value >> 16) & 0xFF,
                  (value >> 8) & 0xFF, value & 0xFF);
    return Common::string(text);
}

void PublishPciLocation(Core::Device& device, std::uint32_t busType, std::uint16_t domain, std::uint8_t bus,
                        std::uint8_t deviceNumber, std::uint8_t function)
{
    if (busType != 2) {
        return;
    }
    // The highest value of each field, 0xFFFF for the domain and 255 for the rest, means not known
    // and leaves the attribute out. Zero is a real position and is published.
    if (domain != 0xFFFF) {
        PublishNumber(device, "ATTR_NAME_PCI_DOMAIN", domain);
    }
    if (bus != 255) {
        PublishNumber(device, "ATTR_NAME_PCI_BUS", bus);
    }
    if (deviceNumber != 255) {
        PublishNumber(device, "ATTR_NAME_PCI_DEVICE", deviceNumber);
    }
    if (function != 255) {
        PublishNumber(device, "ATTR_NAME_PCI_FUNCTION", function);
    }
}

// The form selects how many of the six words count and what they are called: five for form 2, one
// for form 1, six for form 0. Any other form publishes nothing.
void PublishSlotLocation(Core::Device& device, std::uint32_t form, const std::uint16_t words[6])
{
    static const char* const blade[] = {"ATTR_NAME_SLOT", "ATTR_NAME_CABINET", "ATTR_NAME_BLADE", "ATTR_NAME_ROOT_PORT",
                                        "ATTR_NAME_MEZZ_INFO"};
    static const char* const cell[] = {"ATTR_NAME_SLOT",       "ATTR_NAME_CABINET", "ATTR_NAME_CELL",
                                       "ATTR_NAME_IO_CABINET", "ATTR_NAME_IO_BAY",  "ATTR_NAME_IO_CHASSIS"};
    if (form == 2) {
        for (std::size_t i = 0; i < 5; ++i) {
            PublishNumber(device, blade[i], words[i]);
        }
    } else if (form == 1) {
        // Only in this form does 255 stand for an unknown slot; the other two publish their words
        // as they are. The text put here also keeps PublishHostBusAdapterSubsystemId from adding
        // its suffix.
        if (words[0] == 255) {
            Publish(device, "ATTR_NAME_SLOT", "ATTR_VALUE_SLOT_UNKNOWN");
        } else {
            PublishNumber(device, "ATTR_NAME_SLOT", words[0]);
        }
    } else if (form == 0) {
        for (std::size_t i = 0; i < 6; ++i) {
            PublishNumber(device, cell[i], words[i]);
        }
    }
}

void PublishHostBusAdapterSubsystemId(Core::Device& device, std::uint32_t busType, std::uint32_t pciSubsystemId,
                                      std::uint32_t eisaId)
{
    // A bus that is neither PCI nor EISA gets id 0, so both id attributes are still published, as
    // 0 and 00000000.
    const std::uint32_t id = busType == 2 ? pciSubsystemId : (busType == 1 ? eisaId : 0);
    PublishNumber(device, "ATTR_NAME_SUBSYSTEM_ID", id);
    Publish(device, "ATTR_NAME_SUBSYSTEM_ID_HEX", UInt32ToHexString(id));
    const Common::string slot = device.GetAttributeString("ATTR_NAME_SLOT");
    // For the one model a slot of 3 turns into 3b. The new text replaces the number, so a second
    // call without publishing the slot again would give 3bb.
    if (id == kSlotSuffixSubsystemId && slot != Common::string("ATTR_VALUE_SLOT_UNKNOWN")) {
        Publish(device, "ATTR_NAME_SLOT", slot + "b");
    }
}

void PublishHostBusAdapterName(Core::Device& device)
{
    if (!device.HasAttribute("ATTR_NAME_SUBSYSTEM_ID")) {
        return;
    }
    NameTable& names = HbaNames();
    NameTable::iterator found = names.find(device.GetAttributeString("ATTR_NAME_SUBSYSTEM_ID"));
    if (found != names.end()) {
        Publish(device, "ATTR_NAME_HBA_NAME", found->second);
    }
}

// Prefers the table entry for the subsystem id, then a controller description already on the
// device, then the generic text it starts with.
Common::string GetHostBusAdapterMarketingName(Core::Device& device)
{
    Common::string name("Host Bus Adapter");
    NameTable& names = MarketingNames();
    NameTable::iterator found = names.end();
    if (device.HasAttribute("ATTR_NAME_SUBSYSTEM_ID")) {
        found = names.find(device.GetAttributeString("ATTR_NAME_SUBSYSTEM_ID"));
    }
    if (found != names.end()) {
        name = found->second;
    } else if (device.HasAttribute("ATTR_NAME_CONTROLLER_DESCRIPTION")) {
        name = device.GetAttributeString("ATTR_NAME_CONTROLLER_DESCRIPTION");
    }
    return name;
}

Common::list<Core::AttributeValue> SasAddresses(const unsigned char* answer, std::size_t length)
{
    Common::list<Core::AttributeValue> addresses;
    if (answer == nullptr || length <= kExternalCount) {
        return addresses;
    }
    const std::uint32_t tables[2] = {kInternalPorts, kExternalPorts};
    const std::uint32_t counts[2] = {answer[kInternalCount], answer[kExternalCount]};
    for (int t = 0; t < 2; ++t) {
        // The reported count alone does not admit an entry: it must also end inside the table.
        // Entry i = 1 ends at 2 * 32 = 64, so it is read only if the table holds at least 64
        // bytes, and its address is bytes 32 to 39.
        for (std::uint32_t i = 0; i < counts[t] && (i + 1) * kPortEntrySize <= kPortTableSize; ++i) {
            const std::size_t offset = tables[t] + kPortEntrySize * i;
            if (offset + kSasAddressSize > length) {
                // Leaves only the current table; the other one is still tried against the same
                // length.
                break;
            }
            const Common::string text = BytesToHexString(answer + offset, kSasAddressSize, "");
            if (text != Common::string("0000000000000000")) {
                addresses.push_back(Core::AttributeValue(text));
            }
        }
    }
    return addresses;
}

DiscoverHostBusAdapter::DiscoverHostBusAdapter() : Core::DeviceOperation(7) {}

Common::string DiscoverHostBusAdapter::GetName() const
{
    return "OPERATION_DISCOVER_HOST_BUS_ADAPTERS";
}

std::int32_t DiscoverHostBusAdapter::GetKind() const
{
    return KIND_DISCOVER;
}

Core::OperationReturn DiscoverHostBusAdapter::Visit(Schema::ModRoot& root)
{
    // The result is dropped; the call fills the static table before the passes use it.
    BusTypeText(0);
    ScsiHostControllerIterator family;

    char version[32] = {};
    if (DexmoGetVersion(version, sizeof version) == 1) {
        // Ensures termination even if the driver filled all 32 bytes.
        version[sizeof version - 1] = '\0';
        Publish(root, "ATTR_NAME_DEXMO_VERSION", Common::string(version));
    }

    for (ScsiHostControllerIterator::iterator it = family.begin(); it != family.end(); ++it) {
        Schema::HostBusAdapter* adapter = new Schema::HostBusAdapter(*it);
        if (adapter == nullptr) {
            continue;
        }
        const _DEXMO_HOST_DEVICE_INFO& record = family.hostDeviceInfo(*it);
        PublishRecord(*adapter, ReadHostDeviceFields(record));
        PublishHostBusAdapterName(*adapter);
        Publish(*adapter, "ATTR_NAME_MARKETING_NAME", GetHostBusAdapterMarketingName(*adapter));
        Publish(*adapter, "ATTR_NAME_STATUS", "ATTR_VALUE_STATUS_OK");
        const unsigned char* bytes = reinterpret_cast<const unsigned char*>(&record);
        // The three texts lie back to back in the record: serial number at 40 for 64 bytes,
        // firmware version at 104 for 256, option ROM version at 360 for 256. A change of the
        // record layout has to be carried over to these numbers by hand.
        Publish(*adapter, "ATTR_NAME_FIRMWARE_VERSION", CharsToString(bytes + 104, 256));
        Publish(*adapter, "ATTR_NAME_OPTION_ROM_VERSION", CharsToString(bytes + 360, 256));
        Publish(*adapter, "ATTR_NAME_SERIAL_NUMBER", CharsToString(bytes + 40, 64));
        PublishDevice(root, Common::shared_ptr<Core::Device>(adapter));
    }

    HostControllerIterator controllers;
    for (HostControllerIterator::iterator it = controllers.begin(); it != controllers.end(); ++it) {
        Schema::HostBusAdapter* adapter = new Schema::HostBusAdapter(*it);
        if (adapter == nullptr) {
            continue;
        }
        Common::shared_ptr<Core::Device> owned(adapter);
        ConcreteBMICDevice bmic(*it, 0, 32, 128);
        IdentifyController identify;
        if (!identify.execute(bmic)) {
            // A zeroed answer makes the flag test below read as clear, so a controller that does
            // not identify itself is treated as one with an access id instead of being judged by
            // leftover bytes.
            std::memset(identify.getBuffer().get(), 0, identify.getBuffer().byteSize);
        }
        PublishRecord(*adapter, ReadHostDeviceFields(controllers.hostDeviceInfo(*it)));
        const Common::string name = ControllerNameForId(adapter->GetAttributeString("ATTR_NAME_SUBSYSTEM_ID"));
        if (!name.empty()) {
            Publish(*adapter, "ATTR_NAME_CONTROLLER_NAME", name);
            Publish(*adapter, "ATTR_NAME_MARKETING_NAME", GetControllerMarketingName(*adapter));
        }
        // Starting value; the checks below publish a warning over it when the adapter ends up
        // without an identifier.
        Publish(*adapter, "ATTR_NAME_STATUS", "ATTR_VALUE_STATUS_OK");
        // Flag 0x20 decides how the adapter is known: by SAS addresses when set, by the access id
        // when clear. DiscoverInitiator tests the same bit to choose its identifier format.
        if ((identify.getBuffer()->bytes[kMoreControllerFlags] & 0x20) != 0) {
            SenseSubsystemInformation subsystem;
            if (subsystem.execute(bmic)) {
                const Common::list<Core::AttributeValue> addresses =
                    SasAddresses(subsystem.getBuffer()->bytes, subsystem.getBuffer().byteSize);
                // A list of one address has no blank in its text: publish by count.
                if (!addresses.empty()) {
                    Core::AttributePublisher::PublishAttributeAlways(
                        *adapter, Core::AttributePair("ATTR_NAME_SAS_ADDRESS", Core::AttributeValue(Common::Any(addresses))));
                }
            }
            // Covers both a failed command and an answer with no non-zero address.
            if (!adapter->HasAttribute("ATTR_NAME_SAS_ADDRESS")) {
                Publish(*adapter, "ATTR_NAME_STATUS", "ATTR_VALUE_STATUS_WARNING_NO_SAS_ADDRESS");
            }
        } else {
            Publish(*adapter, "ATTR_NAME_ACCESS_ID", controllers.accessId(*it));
            if (!adapter->HasAttribute("ATTR_NAME_ACCESS_ID")) {
                Publish(*adapter, "ATTR_NAME_STATUS", "ATTR_VALUE_STATUS_WARNING_NO_ACCESS_ID");
            }
        }
        PublishDevice(root, owned);
    }
    return Core::OperationReturn("ATTR_VALUE_STATUS_SUCCESS");
}

} // namespace Operations
