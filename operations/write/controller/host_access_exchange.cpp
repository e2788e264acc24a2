/*
 * Exchanges host modes, host attributes and access lists with a device, and edits an access list
 * in memory between its read and its write. The sends all pass through one helper that tries two
 * keys. A caller reads a list together with its generation, changes entries by granting and
 * revoking, and hands the generation back with the write. Initiators and entries are matched by
 * identity text, so the text built from an entry has to equal the initiator's identifier. Changes
 * set an entry's secondFlag, by which a caller can pick out the entries to send.
 */
#include "operations/write/controller/host_access_exchange.h"

#include <cstring>

#include "common/convert.h"
#include "core/device/device_finder.h"
#include "core/device/mod_root.h"
#include "operations/common/text_conversion.h"
#include "schema/filters/controller_filters.h"

namespace Operations {
namespace HostAccess {

namespace {

// The key first; a refusal (or any failed send) once more with the empty key.
template <class Command>
bool SendWithEitherKey(Command& command, SCSIDevice& device)
{
    // One command object serves both sends and only its key is replaced. If the first send fails,
    // the second alone decides the result.
    command.setAccessKey(HostAccessKey());
    if (command.execute(device)) {
        return true;
    }
    command.setAccessKey(Common::string());
    return command.execute(device);
}

bool Holds(const Common::list<std::uint16_t>& drives, std::uint16_t drive)
{
    for (Common::list<std::uint16_t>::const_iterator it = drives.begin(); it != drives.end(); ++it) {
        if (*it == drive) {
            return true;
        }
    }
    return false;
}

// Returns a pointer into the list, so that a caller changes the entry in place, or null when no
// entry has this identity. With duplicates the first one is taken.
AccessListEntry* EntryOf(AccessList& entries, const Common::string& id)
{
    for (AccessList::iterator it = entries.begin(); it != entries.end(); ++it) {
        if (IdentityText(*it) == id) {
            return &*it;
        }
    }
    return nullptr;
}

} // namespace

bool ReadHostModes(SCSIDevice& device, HostModeTable& modes)
{
    // The command needs a place for the generation, but the caller is given only the table.
    std::uint32_t generation = 0;
    ReportHostModes command(modes, generation);
    return SendWithEitherKey(command, device);
}

bool ReadHostAttributes(SCSIDevice& device, HostAttributeList& records, std::uint32_t& generation)
{
    ReportHostAttributes command(records, generation);
    return SendWithEitherKey(command, device);
}

bool WriteHostAttributes(SCSIDevice& device, const HostAttributeList& records, std::uint32_t generation)
{
    if (records.empty()) {
        return true;
    }
    // The key to keep is the access key on both sends.
    MaintainHostAttributes command(records, HostAccessKey(), generation);
    return SendWithEitherKey(command, device);
}

bool ReadAccessList(SCSIDevice& device, AccessList& entries, std::uint32_t& generation)
{
    SSP2ReportACL command(entries, generation);
    return SendWithEitherKey(command, device);
}

bool WriteAccessList(SCSIDevice& device, const AccessList& entries, std::uint32_t generation)
{
    if (entries.empty()) {
        return true;
    }
    // The command carries no more pages: sending a part would leave the
    // controller's list other than the one asked for.
    if (entries.size() > kMaxAclPages) {
        return false;
    }
    SSP2ManageACL command(entries, HostAccessKey(), generation);
    return SendWithEitherKey(command, device);
}

bool DisableAccessList(SCSIDevice& device)
{
    SSP2DisableACL command;
    return SendWithEitherKey(command, device);
}

Common::string IdentityText(const HostAttributeRecord& record)
{
    return BytesToHexString(record.initiator, 8, Common::string());
}

Common::string IdentityText(const AccessListEntry& entry)
{
    if (entry.identifierType == 1) {
        return BytesToHexString(entry.firstHalf, 8, Common::string());
    }
    // A name is stored in two halves of 8 bytes and must be joined before it is read as text.
    // "HOSTPORT01" has "HOSTPORT" in the first half and "01" followed by zero bytes in the second.
    unsigned char name[16];
    std::memcpy(name, entry.firstHalf, 8);
    std::memcpy(name + 8, entry.secondHalf, 8);
    return CharsToString(name, 16);
}

void AddHostModeInstances(Core::Capability& modeClass, const HostModeTable& modes, bool markCurrent,
                          const Common::string& current)
{
    if (modes.empty()) {
        return;
    }
    // The map is ordered by mode number, so its first element is the lowest. Default and current
    // are then decided by comparing names, not numbers.
    const Common::string lowest = modes.begin()->second;
    for (HostModeTable::const_iterator it = modes.begin(); it != modes.end(); ++it) {
        Common::shared_ptr<Core::Capability> mode(
            new CapabilityInstance(it->second, it->second == lowest, markCurrent && it->second == current));
        Common::shared_ptr<Core::Capability> numberClass(new CapabilityClass(
            "ATTR_NAME_HOST_MODE_NUMBER", "ATTR_VALUE_INSTANCE_TYPE_STRING", "ATTR_VALUE_CARDINALITY_SINGLE",
            "ATTR_VALUE_ACTION_NONE", "ATTR_VALUE_INSTANCE_RANGE_CLOSED"));
        const unsigned char number = it->first;
        Common::shared_ptr<Core::Capability> numberValue(new CapabilityInstance(UInt8ToString(number), false, false));
        // The capability pool may be exhausted: what it could not supply is left out.
        if (!mode || !numberClass || !numberValue) {
            continue;
        }
        // Nothing is attached until all three objects are known to exist, so a mode is never
        // published without its number.
        numberClass->AddChild(numberValue);
        mode->AddChild(numberClass);
        modeClass.AddChild(mode);
    }
}

Common::shared_ptr<Core::Device> FirstOfTypeBelow(const Common::shared_ptr<Core::Device>& node, const char* type)
{
    // A null node comes back as it is, so a caller can pass on the result of a failed lookup and
    // test just the final answer.
    if (!node) {
        return node;
    }
    Core::DeviceFinder finder(node);
    finder.AddAttribute(Core::AttributePair("ATTR_NAME_TYPE", Core::AttributeValue(type)));
    return finder.Find(2);
}

AccessListEntry NewAccessListEntry(const Common::string& id, const Common::shared_ptr<Core::Device>& storageSystem)
{
    AccessListEntry entry;
    entry.identifierType = 0;
    entry.protocol = 0;
    std::memset(entry.firstHalf, 0, 8);
    std::memset(entry.secondHalf, 0, 8);
    entry.grantAll = false;
    // Marks the entry as changed from the start. Without it, a caller that sends only marked
    // entries would drop a newly added initiator.
    entry.secondFlag = true;
    const Common::shared_ptr<Core::Device> controller =
        FirstOfTypeBelow(storageSystem, "ATTR_VALUE_TYPE_ARRAY_CONTROLLER");
    const bool fibre =
        controller && controller->HasAttributeValue("ATTR_NAME_BUS_TYPE", "ATTR_VALUE_BUS_TYPE_FIBRE");
    FilterSASControllerFeatures sas;
    // Fibre Channel first: its controllers carry protocol 0 even with SAS features.
    if (fibre || (storageSystem && sas.Apply(storageSystem).IsAvailable())) {
        entry.identifierType = 1;
        entry.protocol = fibre ? 0 : 6;
        const Common::string bytes = HexStringToBytes(id);
        // Sixteen hexadecimal digits give the 8 bytes that fit. Longer input is cut, and shorter
        // input leaves the remaining bytes at the zeros set above.
        const std::size_t length = bytes.length() < 8 ? bytes.length() : 8;
        std::memcpy(entry.firstHalf, bytes.c_str(), length);
    } else {
        const std::size_t length = id.length() < 16 ? id.length() : 16;
        // The name goes through a zeroed buffer of 16 bytes so that both halves can be copied at
        // full length, even when the text is shorter than 8 characters.
        unsigned char name[16];
        std::memset(name, 0, sizeof name);
        std::memcpy(name, id.c_str(), length);
        std::memcpy(entry.firstHalf, name, 8);
        std::memcpy(entry.secondHalf, name + 8, 8);
    }
    return entry;
}

void GrantInitiatorAccess(AccessList& entries, const Common::string& id, std::uint16_t drive,
                          const Common::shared_ptr<Core::Device>& storageSystem)
{
    AccessListEntry* entry = EntryOf(entries, id);
    if (entry == nullptr) {
        AccessListEntry added = NewAccessListEntry(id, storageSystem);
        if (drive == kAllLogicalDrives) {
            added.grantAll = true;
        } else {
            added.logicalDrives.push_back(drive);
        }
        entries.push_back(added);
        return;
    }
    // Access to all drives replaces the individual ones: the list is emptied and grantAll alone
    // carries the meaning.
    if (drive == kAllLogicalDrives) {
        entry->logicalDrives.clear();
        entry->grantAll = true;
        entry->secondFlag = true;
    } else if (!Holds(entry->logicalDrives, drive)) {
        // Reached only for a drive the entry does not list yet. Granting a listed drive again
        // changes nothing and leaves the mark as it was.
        entry->logicalDrives.push_back(drive);
        entry->secondFlag = true;
    }
}

bool RevokeInitiatorAccess(AccessList& entries, const Common::string& id, std::uint16_t drive)
{
    AccessListEntry* entry = EntryOf(entries, id);
    // An initiator without an entry has no access to lose, so this counts as done.
    if (entry == nullptr) {
        return true;
    }
    if (drive == kAllLogicalDrives) {
        // The entry stays in the list, granting nothing and marked as changed, so that the
        // following write can tell the controller about it. Erasing it here would leave nothing to
        // send.
        entry->logicalDrives.clear();
        entry->grantAll = false;
        entry->secondFlag = true;
        return true;
    }
    if (entry->grantAll) {
        return false;
    }
    if (Holds(entry->logicalDrives, drive)) {
        for (Common::list<std::uint16_t>::iterator it = entry->logicalDrives.begin(); it != entry->logicalDrives.end();) {
            // Erasing yields the next position, which is why the loop header has no increment.
            // Repeated numbers all go: taking 3 from {3, 5, 3} leaves {5}.
            it = *it == drive ? entry->logicalDrives.erase(it) : ++it;
        }
        entry->secondFlag = true;
    }
    return true;
}

} // namespace HostAccess
} // namespace Operations
