/*
 * Collects identifiers of host ports from up to five sources and attaches initiators to the
 * storage system for them. Visit asks the sources in turn, each only while the result is still a
 * success, and merges their identifiers into one list without duplicates. The identifier's text is
 * the join key, so the sources must write a port the same way. Names, logged-in ports, local ports
 * and host modes are kept apart and looked up again when an initiator is filled. Local ports come
 * from host bus adapters in the tree, so those must be attached beforehand for a port to show as
 * local.
 */
#include "operations/discover/discover_initiator.h"

#include <cstring>

#include "command/bmic/controller_commands.h"
#include "command/bmic/special_commands.h"
#include "command/bmic/structures.h"
#include "command/bmic/traits.h"
#include "command/hostaccess/host_access_commands.h"
#include "common/any.h"
#include "core/device/device_finder.h"
#include "core/operation/filter.h"
#include "operations/association/device_association_operation.h"
#include "operations/common/operation_helpers.h"
#include "operations/common/text_conversion.h"
#include "schema/adapter/host_bus_adapter.h"
#include "schema/command/command_sender.h"
#include "schema/filters/controller_filters.h"

namespace Operations {

namespace {

typedef SenseControllerCommand<IdentifyControllerTrait> IdentifyController;
typedef SenseControllerCommand<ReadServerNameTrait> ReadServerName;

constexpr std::uint32_t kMoreControllerFlags = BmicLayout::FieldOffset("IDENTIFY_CONTROLLER", "bMoreControllerFlags");
constexpr std::uint32_t kServerNameEntry = 32;
// With a two-byte count in front and 32-byte entries, 63 entries end at 2 + 63 * 32 = 2018 and a
// 64th would end at 2050, so at most 63 names are read whatever the count says.
constexpr std::uint32_t kServerNameBytes = 2048;

void Publish(Core::Device& device, const char* name, const Common::string& value)
{
    Core::AttributePublisher::PublishAttribute(device, Core::AttributePair(name, Core::AttributeValue(value)));
}

bool Holds(const InitiatorIds& ids, const Common::string& id)
{
    for (InitiatorIds::const_iterator it = ids.begin(); it != ids.end(); ++it) {
        if (*it == id) {
            return true;
        }
    }
    return false;
}

// Keeps the order of first appearance and checks against the growing list, so repeats inside the
// source vanish too: A merged with B, A, B gives A, B.
void Merge(InitiatorIds& into, const InitiatorIds& from)
{
    for (InitiatorIds::const_iterator it = from.begin(); it != from.end(); ++it) {
        if (!Holds(into, *it)) {
            into.push_back(*it);
        }
    }
}

// Gives 16 digits without separators, the form SasAddresses uses, so that local SAS ports compare
// equal to what the controller reports.
Common::string Hex8(const unsigned char* bytes)
{
    return BytesToHexString(bytes, 8, "");
}

bool AllZero(const unsigned char* bytes, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i) {
        if (bytes[i] != 0) {
            return false;
        }
    }
    return true;
}

bool ConfiguredBox(Schema::StorageSystem& box)
{
    return !box.GetControllerList().empty() && box.GetControllerList().begin()->active != 0 &&
           box.HasAttribute("ATTR_NAME_LOGICAL_DRIVE_COUNT") &&
           StringToUInt32Value(box.GetAttributeString("ATTR_NAME_LOGICAL_DRIVE_COUNT")) > 0;
}

class DiscoverInitiatorFilter : public Core::Filter {
    Core::FilterReturn pApplyImpl(Common::shared_ptr<Core::Device> device) override
    {
        Schema::StorageSystem* box = dynamic_cast<Schema::StorageSystem*>(device.get());
        if (box == nullptr) {
            return Core::FilterReturn("ATTR_VALUE_UNAVAILABLE_REASON_NOT_APPLICABLE");
        }
        // Dropped before the tests that follow, so a box turned away by them does not keep a state
        // from an earlier discovery.
        box->RemoveAttribute("ATTR_NAME_SSP_STATE");
        FilterIsSSP2Controller ssp2;
        Core::FilterReturn answer = ssp2.Apply(device);
        if (!answer.IsAvailable()) {
            return answer;
        }
        if (!ConfiguredBox(*box)) {
            return Core::FilterReturn("ATTR_VALUE_UNAVAILABLE_REASON_CONTROLLER_NOT_CONFIGURED");
        }
        return Core::FilterReturn();
    }
};

template <class Command>
bool SendWithKey(Command& command, SCSIDevice& device, const Common::string& key)
{
    command.setAccessKey(key);
    return command.execute(device);
}

} // namespace

Common::string InvalidProbeKey()
{
    Common::string probe("~PROBE~~");
    // The two candidates differ, so at most one can equal the configured key and the one returned
    // never does.
    if (probe == HostAccessKey()) {
        probe = "~probe~~";
    }
    return probe;
}

// Returns false only when the access list could be read neither with the key nor without it. A box
// without logical drives and a box with access control off both count as success and add no
// identifiers.
bool ReadSelectiveStoragePresentation(Schema::StorageSystem& box, InitiatorIds& identifiers)
{
    // Cleared before the early returns, so entries from an earlier run do not linger on a box that
    // now has no drives or no access control.
    box.ClearInitiators();
    if (!box.HasAttribute("ATTR_NAME_LOGICAL_DRIVE_COUNT") ||
        box.GetAttributeString("ATTR_NAME_LOGICAL_DRIVE_COUNT") == Common::string("0")) {
        return true;
    }
    SCSIDevice& scsi = box;
    {
        Common::list<AccessListEntry> ignored;
        std::uint32_t generation = 0;
        SSP2ReportACL probe(ignored, generation);
        // A controller that accepts a deliberately wrong key is not checking keys, which is how
        // the disabled state is told; what the probe read goes into throwaway variables.
        if (SendWithKey(probe, scsi, InvalidProbeKey())) {
            Publish(box, "ATTR_NAME_SSP_STATE", "ATTR_VALUE_SSP_STATE_DISABLED");
            return true;
        }
    }
    Publish(box, "ATTR_NAME_SSP_STATE", "ATTR_VALUE_SSP_STATE_ENABLED");
    Common::list<AccessListEntry> entries;
    std::uint32_t generation = 0;
    bool read = false;
    {
        SSP2ReportACL withKey(entries, generation);
        read = SendWithKey(withKey, scsi, HostAccessKey());
    }
    if (!read) {
        // Drops whatever the first attempt may have stored, or entries could appear twice.
        entries.clear();
        SSP2ReportACL withoutKey(entries, generation);
        read = SendWithKey(withoutKey, scsi, Common::string());
    }
    if (!read) {
        return false;
    }
    for (Common::list<AccessListEntry>::iterator it = entries.begin(); it != entries.end(); ++it) {
        Common::string id;
        // Type 1 is a binary identifier in the first half alone, written as 16 hexadecimal digits.
        // Other types are text of up to 16 characters that runs across both halves, which are
        // joined before conversion.
        if (it->identifierType == 1) {
            id = Hex8(it->firstHalf);
        } else {
            unsigned char field[16];
            std::memcpy(field, it->firstHalf, 8);
            std::memcpy(field + 8, it->secondHalf, 8);
            id = CharsToString(field, 16);
        }
        identifiers.push_back(id);
        // A grant for all drives is one entry with 0xFFFF in place of a drive number. Otherwise
        // drives 0 and 2 make two entries, and an empty drive list makes none although the
        // identifier is still reported.
        if (it->grantAll) {
            box.AddInitiator(Schema::StorageSystem::AccessEntry(0xFFFF, id));
        } else {
            for (Common::list<std::uint16_t>::iterator n = it->logicalDrives.begin(); n != it->logicalDrives.end();
                 ++n) {
                box.AddInitiator(Schema::StorageSystem::AccessEntry(*n, id));
            }
        }
    }
    return true;
}

bool ReadHostModes(Schema::StorageSystem& box, Common::map<Common::string, Common::string>& modes,
                   InitiatorIds& identifiers)
{
    SCSIDevice& scsi = box;
    Common::map<std::uint8_t, Common::string> table;
    Common::list<HostAttributeRecord> records;
    std::uint32_t generation = 0;
    ReportHostModes modesWithKey(table, generation);
    if (SendWithKey(modesWithKey, scsi, HostAccessKey())) {
        ReportHostAttributes attributes(records, generation);
        SendWithKey(attributes, scsi, HostAccessKey());
    } else {
        table.clear();
        ReportHostModes modesWithoutKey(table, generation);
        const bool haveModes = SendWithKey(modesWithoutKey, scsi, Common::string());
        ReportHostAttributes attributes(records, generation);
        const bool haveAttributes = SendWithKey(attributes, scsi, Common::string());
        if (!haveModes || !haveAttributes) {
            return false;
        }
    }
    for (Common::list<HostAttributeRecord>::iterator it = records.begin(); it != records.end(); ++it) {
        if (AllZero(it->initiator, 8)) {
            continue;
        }
        const Common::string id = Hex8(it->initiator);
        Common::map<std::uint8_t, Common::string>::iterator mode = table.find(it->hostMode);
        // A mode number missing from the table gives an empty text, which Visit later shows as
        // Default.
        modes[id] = mode != table.end() ? mode->second : Common::string();
        identifiers.push_back(id);
    }
    return true;
}

DiscoverInitiator::DiscoverInitiator() : Core::DeviceOperation(7) {}

Common::string DiscoverInitiator::GetName() const
{
    return "OPERATION_DISCOVER_INITIATORS";
}

std::int32_t DiscoverInitiator::GetKind() const
{
    return KIND_DISCOVER;
}

Core::OperationReturn DiscoverInitiator::Visit(Schema::StorageSystem& box)
{
    Core::OperationReturn result("ATTR_VALUE_STATUS_SUCCESS");
    // ReadSelectiveStoragePresentation may be skipped or return without setting a state, so the
    // old one is removed here.
    box.RemoveAttribute("ATTR_NAME_SSP_STATE");
    const Common::shared_ptr<Core::Device> self = box.GetSelf();

    Common::string busType;
    {
        Core::DeviceFinder finder(self);
        finder.AddAttribute(Core::AttributePair("ATTR_NAME_TYPE", Core::AttributeValue("ATTR_VALUE_TYPE_ARRAY_CONTROLLER")));
        const Common::shared_ptr<Core::Device> controller = finder.Find(2);
        if (controller) {
            busType = controller->GetAttributeString("ATTR_NAME_BUS_TYPE");
        }
    }
    const bool fibre = busType == Common::string("ATTR_VALUE_BUS_TYPE_FIBRE");
    const bool scsiBus = busType == Common::string("ATTR_VALUE_BUS_TYPE_SCSI");

    IdentifyController identify;
    SendCommandAndPublishStatus(identify, box, &result);
    // The success test guards the buffer: after a failed identify its bytes are not looked at.
    const bool sasFlag = result.Succeeded() && (identify.getBuffer()->bytes[kMoreControllerFlags] & 0x20) != 0;
    // Decides the text form for the server-name and logged-in lists: 8 bytes become 16 hexadecimal
    // digits for SAS and fibre, or up to 8 characters otherwise. A wrong choice would make the
    // same port appear twice under different texts.
    const bool hexIds = sasFlag || fibre;

    InitiatorIds all;
    if (result.Succeeded()) {
        FilterIsSSP2Controller ssp2;
        if (ssp2.Apply(self).IsAvailable()) {
            result = Core::OperationReturn(ReadSelectiveStoragePresentation(box, all) ? "ATTR_VALUE_STATUS_SUCCESS"
                                                                                      : "ATTR_VALUE_STATUS_FAILURE");
        }
    }

    Common::map<Common::string, Common::string> names;
    if (result.Succeeded()) {
        ReadServerName serverNames;
        const bool read = serverNames.execute(box);
        InitiatorIds seen;
        if (read) {
            const unsigned char* bytes = serverNames.getBuffer()->bytes;
            // The count is two bytes, low byte first, so 03 00 means three entries. Each entry
            // holds a 16-byte name followed by the identifier.
            const std::uint32_t count = static_cast<std::uint32_t>(BmicLayout::ReadLittleEndian(bytes, 2));
            // Only the entries the answer really holds.
            for (std::uint32_t i = 0; i < count && 2 + (i + 1) * kServerNameEntry <= kServerNameBytes; ++i) {
                const unsigned char* entry = bytes + 2 + i * kServerNameEntry;
                const Common::string id = hexIds ? Hex8(entry + 16) : CharsToString(entry + 16, 8);
                names[id] = CharsToString(entry, 16);
                seen.push_back(id);
            }
        }
        result = Core::OperationReturn(read ? "ATTR_VALUE_STATUS_SUCCESS" : "ATTR_VALUE_STATUS_FAILURE");
        Merge(all, seen);
    }

    InitiatorIds loggedIn;
    if (result.Succeeded()) {
        for (std::uint8_t selector = 0; selector < 2; ++selector) {
            GetLoggedInDevices logged(selector);
            const bool read = logged.execute(box);
            // Only the list for selector 0 is required. If selector 1 fails, its ports are simply
            // missing; if selector 0 fails, the result stays a failure although the second list is
            // still requested.
            if (selector == 0) {
                result = Core::OperationReturn(read ? "ATTR_VALUE_STATUS_SUCCESS" : "ATTR_VALUE_STATUS_FAILURE");
            }
            if (!read) {
                continue;
            }
            const unsigned char* bytes = logged.getBuffer().get();
            const std::uint32_t count = logged.entryCount();
            for (std::uint32_t i = 0; i < count; ++i) {
                const unsigned char* entry =
                    bytes + GetLoggedInDevices::kHeaderSize + i * GetLoggedInDevices::kEntrySize;
                loggedIn.push_back(hexIds ? Hex8(entry) : CharsToString(entry, 8));
            }
        }
        Merge(all, loggedIn);
    }

    InitiatorIds localPorts;
    if (result.Succeeded()) {
        Core::DeviceList adapters;
        const Common::shared_ptr<Core::Device> root = Core::FindTreeRoot(self);
        if (root) {
            Core::DeviceFinder finder(root);
            finder.AddAttribute(Core::AttributePair("ATTR_NAME_TYPE", Core::AttributeValue("ATTR_VALUE_TYPE_HBA")));
            finder.FindAll(adapters, 2);
        }
        for (Core::DeviceList::iterator it = adapters.begin(); it != adapters.end(); ++it) {
            Core::Device& adapter = **it;
            // An adapter gives its ports by one route: the port name on fibre, and on SCSI the SAS
            // addresses or, lacking those, the access id. An adapter without a fitting attribute
            // adds nothing.
            if (fibre && adapter.HasAttribute("ATTR_NAME_WWN_PORT")) {
                localPorts.push_back(adapter.GetAttributeString("ATTR_NAME_WWN_PORT"));
            } else if (scsiBus && adapter.HasAttribute("ATTR_NAME_SAS_ADDRESS")) {
                // The list value itself is needed, not its text, so the attribute is found by
                // walking. A value that holds another type gives a null list below, and the
                // adapter then adds no ports.
                Core::AttributeSource::iterator found = adapter.AttributesBegin();
                for (; found != adapter.AttributesEnd(); ++found) {
                    if (found->first == Common::string("ATTR_NAME_SAS_ADDRESS")) {
                        break;
                    }
                }
                const Common::list<Core::AttributeValue>* list =
                    found != adapter.AttributesEnd() ? found->second.value.get<Common::list<Core::AttributeValue>>()
                                                     : nullptr;
                if (list != nullptr) {
                    for (Common::list<Core::AttributeValue>::const_iterator a = list->begin(); a != list->end(); ++a) {
                        localPorts.push_back(a->AsString());
                    }
                }
            } else if (scsiBus && adapter.HasAttribute("ATTR_NAME_ACCESS_ID")) {
                localPorts.push_back(adapter.GetAttributeString("ATTR_NAME_ACCESS_ID"));
            }
        }
        result = Core::OperationReturn("ATTR_VALUE_STATUS_SUCCESS");
        Merge(all, localPorts);
    }

    FilterIsHostModeController hostModeFilter;
    const bool hostModes = hostModeFilter.Apply(self).IsAvailable();
    Common::map<Common::string, Common::string> modes;
    if (result.Succeeded() && hostModes) {
        InitiatorIds withModes;
        result = Core::OperationReturn(ReadHostModes(box, modes, withModes) ? "ATTR_VALUE_STATUS_SUCCESS"
                                                                            : "ATTR_VALUE_STATUS_FAILURE");
        Merge(all, withModes);
    }

    // All reading is done before anything is attached, so a failure here leaves no partial set of
    // initiators. Access entries and the state already written to the box remain.
    if (!result.Succeeded()) {
        return result;
    }
    for (InitiatorIds::iterator it = all.begin(); it != all.end(); ++it) {
        if (it->empty()) {
            break;
        }
        Schema::Initiator* initiator = new Schema::Initiator(*it);
        // The device pool may be exhausted: an initiator it could not supply is left out.
        if (initiator == nullptr) {
            continue;
        }
        Common::shared_ptr<Core::Device> owned(initiator);
        Common::map<Common::string, Common::string>::iterator name = names.find(*it);
        Core::AttributePublisher::PublishAttributeAlways(
            *initiator, Core::AttributePair("ATTR_NAME_CONNECTION_NAME",
                                            Core::AttributeValue(name != names.end() ? name->second : Common::string())));
        // A port known only from the access list is in neither the local nor the logged-in list
        // and so comes out as remote and offline.
        Publish(*initiator, "ATTR_NAME_LOCATION",
                Holds(localPorts, *it) ? "ATTR_VALUE_LOCATION_LOCAL" : "ATTR_VALUE_LOCATION_REMOTE");
        Publish(*initiator, "ATTR_NAME_STATUS", Holds(loggedIn, *it) ? "ATTR_VALUE_STATUS_ONLINE" : "ATTR_VALUE_STATUS_OFFLINE");
        if (hostModes) {
            Common::map<Common::string, Common::string>::iterator mode = modes.find(*it);
            // Default covers both a port without a host record and one whose mode number had no
            // name.
            Publish(*initiator, "ATTR_NAME_HOST_MODE",
                    mode != modes.end() && !mode->second.empty() ? mode->second : Common::string("Default"));
        }
        PublishDevice(box, owned);
    }
    return result;
}

Common::shared_ptr<Core::Filter> DiscoverInitiator::pFilterImpl() const
{
    return Common::shared_ptr<Core::Filter>(new DiscoverInitiatorFilter());
}

} // namespace Operations
