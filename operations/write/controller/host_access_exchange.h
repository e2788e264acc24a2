#pragma once

// What the host-access writes share: every host-access command is sent with
// the access key and, when refused, once more with the empty key; the host
// records and the access list as the writes read and change them; and how an
// initiator finds its access-list entry. Nothing here publishes a status: a
// failure reaches the caller as false.

#include <cstdint>

#include "command/hostaccess/host_access_commands.h"
#include "command/scsi/scsi_command.h"
#include "common/list.h"
#include "common/map.h"
#include "common/shared_ptr.h"
#include "common/string.h"
#include "core/device/device.h"
#include "core/operation/capability.h"

namespace Operations {
namespace HostAccess {

typedef Common::map<std::uint8_t, Common::string> HostModeTable;
typedef Common::list<HostAttributeRecord> HostAttributeList;
typedef Common::list<AccessListEntry> AccessList;

// A drive number that stands for every logical drive of the storage system.
constexpr std::uint16_t kAllLogicalDrives = 0xFFFF;

bool ReadHostModes(SCSIDevice& device, HostModeTable& modes);
bool ReadHostAttributes(SCSIDevice& device, HostAttributeList& records, std::uint32_t& generation);
// An empty list sends nothing and succeeds.
bool WriteHostAttributes(SCSIDevice& device, const HostAttributeList& records, std::uint32_t generation);
bool ReadAccessList(SCSIDevice& device, AccessList& entries, std::uint32_t& generation);
// An empty list sends nothing and succeeds; one of more entries than a
// manage command carries sends nothing and fails.
bool WriteAccessList(SCSIDevice& device, const AccessList& entries, std::uint32_t generation);
bool DisableAccessList(SCSIDevice& device);

// 16 upper-case hexadecimal digits of the record's port identifier.
Common::string IdentityText(const HostAttributeRecord& record);
// Those of a transport identifier, else the name up to its first zero byte.
Common::string IdentityText(const AccessListEntry& entry);

// A changed entry for the initiator of identifier text `id`, holding no
// drive: by transport identifier on Fibre Channel (protocol 0) or where the
// storage system has SAS features (protocol 6), else by its name.
AccessListEntry NewAccessListEntry(const Common::string& id, const Common::shared_ptr<Core::Device>& storageSystem);

// Gives the initiator one logical drive, or all of them (kAllLogicalDrives).
void GrantInitiatorAccess(AccessList& entries, const Common::string& id, std::uint16_t drive,
                          const Common::shared_ptr<Core::Device>& storageSystem);
// Takes one drive, or all, away. False, changing nothing, when one drive is
// to be taken from an entry that reaches every drive: the entry cannot name
// the drives left.
bool RevokeInitiatorAccess(AccessList& entries, const Common::string& id, std::uint16_t drive);

// One instance per mode under the host-mode class, in ascending number:
// the lowest-numbered mode's name is the default, `current` (when marked)
// the current one; under each its number.
void AddHostModeInstances(Core::Capability& modeClass, const HostModeTable& modes, bool markCurrent,
                          const Common::string& current);

// The first device of the type at or below the node, depth-first.
Common::shared_ptr<Core::Device> FirstOfTypeBelow(const Common::shared_ptr<Core::Device>& node, const char* type);

} // namespace HostAccess
} // namespace Operations
