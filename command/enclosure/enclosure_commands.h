/*
 * Declares one class per enclosure command, each sending its request from issue. The read classes
 * mostly keep a bare pointer to a caller's buffer, which has to be large enough and outlive the
 * command object. Where versions are offered, the order is issue, then formatVersions, then
 * version; before formatVersions the texts are empty.
 */
#pragma once

// Storage enclosure and enclosure-processor commands: chassis serial number
// and automatic revision number (through the controller's 0xC5 wrapper),
// firmware versions of the enclosure's parts, configuration mode and zoning.

#include <cstdint>

#include "command/scsi/scsi_command.h"
#include "common/string.h"

// The CDBs repeat these lengths as literal bytes (0x20, 0x04 0x08 and 0xA4), so a change here
// needs the matching change there.
constexpr std::uint32_t kChassisSerialLength = 32;
constexpr std::uint32_t kEnclosurePageLength = 1032;
constexpr std::uint32_t kSubcomponentBufferLength = 164;

// The decimal digits and dots of a 4-byte version field.
Common::string EnclosureVersionText(const std::uint8_t* field);

class ReadChassisSerialNumber : public ScsiCommand {
public:
    explicit ReadChassisSerialNumber(std::uint8_t* buffer) : m_buffer(buffer) {}
    bool issue(SCSIDevice& device, ScsiCommandRequest& request) override;

private:
    std::uint8_t* m_buffer;
};

// Keeps its own copy of the 32 serial bytes, so the caller's array need only live through the
// constructor. A shorter serial has to be padded by the caller.
class WriteChassisSerialNumber : public ScsiCommand {
public:
    explicit WriteChassisSerialNumber(const std::uint8_t* serial);
    bool issue(SCSIDevice& device, ScsiCommandRequest& request) override;

private:
    std::uint8_t m_serial[kChassisSerialLength];
};

class ReadAutoRevNumber : public ScsiCommand {
public:
    explicit ReadAutoRevNumber(std::uint8_t& result) : m_result(result) {}
    // False, result untouched, when the collection holds no "s" with three
    // bytes after it.
    bool issue(SCSIDevice& device, ScsiCommandRequest& request) override;

private:
    // Refers to the caller's variable, which has to outlive the command.
    std::uint8_t& m_result;
};

class ReadEnclosureConfigurationDiagnosticPage : public ScsiCommand {
public:
    explicit ReadEnclosureConfigurationDiagnosticPage(std::uint8_t* buffer) : m_buffer(buffer) {}
    bool issue(SCSIDevice& device, ScsiCommandRequest& request) override;
    // Reads the buffer directly, so it means something only after a successful issue.
    Common::string getRevision() const;

private:
    std::uint8_t* m_buffer;
};

class ReadEnclosureSubcomponentVersions2 : public ScsiCommand {
public:
    static constexpr unsigned kPositions = 22;
    explicit ReadEnclosureSubcomponentVersions2(std::uint8_t* buffer) : m_buffer(buffer) {}
    bool issue(SCSIDevice& device, ScsiCommandRequest& request) override;
    // `configuration`: the 1032-byte configuration page read before.
    bool formatVersions(const std::uint8_t* configuration);
    // The position is not checked and has to be below kPositions.
    const Common::string& version(unsigned position) const { return m_versions[position]; }

private:
    Common::string m_versions[kPositions];
    std::uint8_t* m_buffer;
};

class ReadEnclosureSubcomponentVersions : public ScsiCommand {
public:
    static constexpr unsigned kTypes = 7;
    explicit ReadEnclosureSubcomponentVersions(std::uint8_t* buffer) : m_buffer(buffer) {}
    bool issue(SCSIDevice& device, ScsiCommandRequest& request) override;
    bool formatVersions();
    // The type is not checked and has to be below kTypes.
    const Common::string& version(unsigned type) const { return m_versions[type]; }

private:
    Common::string m_versions[kTypes];
    std::uint8_t* m_buffer;
};

class ReadSEPConfigurationMode : public ScsiCommand {
public:
    // The buffer receives 4 bytes.
    explicit ReadSEPConfigurationMode(std::uint8_t* buffer) : m_buffer(buffer) {}
    bool issue(SCSIDevice& device, ScsiCommandRequest& request) override;

private:
    std::uint8_t* m_buffer;
};

class ReadSEPZoning : public ScsiCommand {
public:
    // The buffer receives 2 bytes.
    explicit ReadSEPZoning(std::uint8_t* buffer) : m_buffer(buffer) {}
    bool issue(SCSIDevice& device, ScsiCommandRequest& request) override;

private:
    std::uint8_t* m_buffer;
};

class WriteSEPConfigurationMode : public ScsiCommand {
public:
    explicit WriteSEPConfigurationMode(std::uint8_t mode) : m_mode(mode) {}
    bool issue(SCSIDevice& device, ScsiCommandRequest& request) override;

private:
    std::uint8_t m_mode;
};

class WriteSEPZoning : public ScsiCommand {
public:
    explicit WriteSEPZoning(bool zoning) : m_zoning(zoning) {}
    bool issue(SCSIDevice& device, ScsiCommandRequest& request) override;

private:
    bool m_zoning;
};
