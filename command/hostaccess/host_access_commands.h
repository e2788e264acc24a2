#pragma once

// Host modes, host attributes and access lists of controllers that present
// their logical drives to several hosts: ACCESS CONTROL IN (0x86) and
// ACCESS CONTROL OUT (0x87).

#include <cstdint>

#include "command/scsi/scsi_command.h"
#include "common/list.h"
#include "common/map.h"
#include "common/string.h"

// The management key the operations put on these commands. A setting of the
// program, never written to a log; the default is this program's own value.
const Common::string& HostAccessKey();
void SetHostAccessKey(const Common::string& key);

struct HostAttributeRecord {
    std::uint8_t hostMode;
    std::uint8_t flags;
    std::uint8_t initiator[8];
    std::uint8_t carried[16];
    std::uint8_t reported[4];
    bool remove;
};

struct AccessListEntry {
    std::uint8_t identifierType;  // 1 transport identifier, else access identifier
    std::uint8_t protocol;        // 0 Fibre Channel, 6 SAS
    std::uint8_t firstHalf[8];
    std::uint8_t secondHalf[8];
    Common::list<std::uint16_t> logicalDrives;
    bool grantAll;
    bool secondFlag;
};

constexpr std::uint32_t kHostModesLength = 2588;
constexpr std::uint32_t kHostAttributesLength = 5088;
constexpr unsigned kMaxAclPages = 91;
// Largest access list read back: far beyond 91 pages of 1024 drives.
constexpr std::uint32_t kMaxAclLength = 0x200000;

class AccessControlCommand : public ScsiCommand {
public:
    // Cut to eight characters; shorter keys are padded with zero bytes.
    void setAccessKey(const Common::string& key) { m_accessKey = key; }

protected:
    void keyBytes(std::uint8_t* out) const;
    Common::string m_accessKey;
};

class ReportHostModes : public AccessControlCommand {
public:
    ReportHostModes(Common::map<std::uint8_t, Common::string>& modes, std::uint32_t& generation)
        : m_modes(modes), m_generation(generation) {}
    bool issue(SCSIDevice& device, ScsiCommandRequest& request) override;

private:
    Common::map<std::uint8_t, Common::string>& m_modes;
    std::uint32_t& m_generation;
};

class ReportHostAttributes : public AccessControlCommand {
public:
    ReportHostAttributes(Common::list<HostAttributeRecord>& records, std::uint32_t& generation)
        : m_records(records), m_generation(generation) {}
    bool issue(SCSIDevice& device, ScsiCommandRequest& request) override;

private:
    Common::list<HostAttributeRecord>& m_records;
    std::uint32_t& m_generation;
};

class MaintainHostAttributes : public AccessControlCommand {
public:
    MaintainHostAttributes(const Common::list<HostAttributeRecord>& records, const Common::string& newKey,
                           std::uint32_t generation)
        : m_newKey(newKey), m_records(records), m_generation(generation) {}
    bool issue(SCSIDevice& device, ScsiCommandRequest& request) override;

private:
    Common::string m_newKey;
    const Common::list<HostAttributeRecord>& m_records;
    std::uint32_t m_generation;
};

class SSP2ReportACL : public AccessControlCommand {
public:
    SSP2ReportACL(Common::list<AccessListEntry>& entries, std::uint32_t& generation)
        : m_entries(entries), m_generation(generation) {}
    bool issue(SCSIDevice& device, ScsiCommandRequest& request) override;

private:
    Common::list<AccessListEntry>& m_entries;
    std::uint32_t& m_generation;
};

class SSP2ManageACL : public AccessControlCommand {
public:
    SSP2ManageACL(const Common::list<AccessListEntry>& entries, const Common::string& newKey, std::uint32_t generation)
        : m_newKey(newKey), m_generation(generation), m_entries(entries) {}
    bool issue(SCSIDevice& device, ScsiCommandRequest& request) override;

private:
    Common::string m_newKey;
    std::uint32_t m_generation;
    const Common::list<AccessListEntry>& m_entries;
};

class SSP2DisableACL : public AccessControlCommand {
public:
    bool issue(SCSIDevice& device, ScsiCommandRequest& request) override;
};
