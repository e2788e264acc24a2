/*
 * Declares one class per command, each deriving from ScsiCommand and overriding issue(), directly
 * or through SCSIATAPassThrough. A caller builds the object with its parameters, calls issue()
 * with the device and a request, and then looks for the outcome in the place the class provides.
 * For some classes that place is caller memory held by raw pointer or reference; VPDPage83 and
 * ReportPhysicalLunsType2 keep a list of their own and expose it through begin() and end(). ATA
 * commands add a second level: they inherit issue() and supply only fillCdb().
 */
#pragma once

// The standard SCSI commands of discovery and drive reads, the controller's
// physical-LUN report and the bus rescan command.

#include <array>
#include <cstdint>

#include "command/scsi/scsi_command.h"
#include "common/list.h"
#include "common/string.h"

// Big-endian helpers of the command classes.
std::uint64_t ReadBigEndian(const std::uint8_t* bytes, unsigned width);
void WriteBigEndian(std::uint8_t* bytes, unsigned width, std::uint64_t value);

// Takes no buffer because this command transfers no data: the outcome is the return value and
// whatever issue() leaves in the request.
class TestUnitReady : public ScsiCommand {
public:
    bool issue(SCSIDevice& device, ScsiCommandRequest& request) override;
};

class SCSIIdentify : public ScsiCommand {
public:
    // Stores the pointer without copying or taking ownership, so the memory must hold at least
    // length bytes and stay valid until issue() has returned.
    SCSIIdentify(void* buffer, std::uint32_t length) : m_buffer(buffer), m_length(length) {}
    bool issue(SCSIDevice& device, ScsiCommandRequest& request) override;

private:
    void* m_buffer;
    std::uint32_t m_length;
};

class SCSIReadVPDPage : public ScsiCommand {
public:
    SCSIReadVPDPage(void* buffer, std::uint32_t length, std::uint8_t page)
        : m_buffer(buffer), m_length(length), m_page(page) {}
    bool issue(SCSIDevice& device, ScsiCommandRequest& request) override;

private:
    void* m_buffer;
    std::uint32_t m_length;
    std::uint8_t m_page;
};

class VPDPage80 : public ScsiCommand {
public:
    // No length is passed, so the object cannot tell how much room the caller has; the buffer must
    // already be large enough for this page.
    explicit VPDPage80(void* buffer) : m_buffer(buffer) {}
    bool issue(SCSIDevice& device, ScsiCommandRequest& request) override;

private:
    void* m_buffer;
};

// An unpacked form with a byte for each small field and an owning string. It cannot be laid over a
// raw reply, where the association and the type share one byte.
struct IdentificationDescriptor {
    std::uint8_t codeSet;
    std::uint8_t identifierType;
    std::uint8_t association;
    std::uint8_t identifierLength;
    Common::string identifier;
};

constexpr std::uint32_t kVpdPage83Length = 157;

class VPDPage83 : public ScsiCommand {
public:
    // The iterators point into the command's own list, so the command object must outlive any loop
    // over them.
    typedef Common::list<IdentificationDescriptor>::const_iterator const_iterator;
    bool issue(SCSIDevice& device, ScsiCommandRequest& request) override;
    const_iterator begin() const { return m_descriptors.begin(); }
    const_iterator end() const { return m_descriptors.end(); }

private:
    Common::list<IdentificationDescriptor> m_descriptors;
};

// The identity a logical drive presents: its NAA identifier and a number.
struct VolumeIdentity {
    std::uint8_t naa[16];
    std::uint32_t number;
};

class VolumeIdentification : public ScsiCommand {
public:
    // A non-const reference, so a temporary cannot be passed; the identity must outlive the
    // command.
    explicit VolumeIdentification(VolumeIdentity& identity) : m_identity(identity) {}
    bool issue(SCSIDevice& device, ScsiCommandRequest& request) override;

private:
    VolumeIdentity& m_identity;
};

class SCSIModeSense : public ScsiCommand {
public:
    SCSIModeSense(void* buffer, std::uint32_t length, std::uint8_t page, std::uint8_t subpage)
        : m_buffer(buffer), m_length(length), m_page(page), m_subpage(subpage) {}
    bool issue(SCSIDevice& device, ScsiCommandRequest& request) override;

private:
    void* m_buffer;
    std::uint32_t m_length;
    std::uint8_t m_page;
    std::uint8_t m_subpage;
};

class ModeSelect6 : public ScsiCommand {
public:
    // The length is one byte, as in the six-byte CDB, so 255 is the largest parameter list. A
    // wider value is narrowed on the way in: 256 would arrive as 0.
    ModeSelect6(void* parameters, std::uint8_t length) : m_parameters(parameters), m_length(length) {}
    bool issue(SCSIDevice& device, ScsiCommandRequest& request) override;

private:
    void* m_parameters;
    std::uint8_t m_length;
};

// The 32-bit block address limits this form: with 512-byte blocks it reaches 2 TiB, and larger
// drives need SCSIReadCapacity16.
class SCSIReadCapacity10 : public ScsiCommand {
public:
    SCSIReadCapacity10(std::uint32_t lba, void* buffer) : m_lba(lba), m_buffer(buffer) {}
    bool issue(SCSIDevice& device, ScsiCommandRequest& request) override;

private:
    std::uint32_t m_lba;
    void* m_buffer;
};

class SCSIReadCapacity16 : public ScsiCommand {
public:
    SCSIReadCapacity16(std::uint64_t lba, void* buffer) : m_lba(lba), m_buffer(buffer) {}
    bool issue(SCSIDevice& device, ScsiCommandRequest& request) override;

private:
    std::uint64_t m_lba;
    void* m_buffer;
};

class ReadSupportedLogPages : public ScsiCommand {
public:
    // Taking the array by reference fixes its size at compile time: a plain pointer or an array of
    // another length does not compile.
    explicit ReadSupportedLogPages(std::uint8_t (&pages)[32]) : m_pages(pages) {}
    bool issue(SCSIDevice& device, ScsiCommandRequest& request) override;

private:
    std::uint8_t (&m_pages)[32];
};

constexpr std::uint32_t kWllPageLength = 260;

class ReadWLLPage : public ScsiCommand {
public:
    explicit ReadWLLPage(void* buffer) : m_buffer(buffer) {}
    bool issue(SCSIDevice& device, ScsiCommandRequest& request) override;

private:
    void* m_buffer;
};

class ReadWLLSmartPageParam0 : public ScsiCommand {
public:
    explicit ReadWLLSmartPageParam0(void* buffer) : m_buffer(buffer) {}
    bool issue(SCSIDevice& device, ScsiCommandRequest& request) override;

private:
    void* m_buffer;
};

class ReadWLLSmartPageParam4 : public ScsiCommand {
public:
    explicit ReadWLLSmartPageParam4(void* buffer) : m_buffer(buffer) {}
    bool issue(SCSIDevice& device, ScsiCommandRequest& request) override;

private:
    void* m_buffer;
};

// ATA PASS-THROUGH (16); subclasses fill the protocol, the registers and the
// direction.
class SCSIATAPassThrough : public ScsiCommand {
public:
    SCSIATAPassThrough() : m_data(nullptr), m_dataLength(0), m_sense(nullptr), m_senseLength(0) {}
    bool issue(SCSIDevice& device, ScsiCommandRequest& request) override;
    // Receives the request as well as the CDB bytes, because the transfer direction is set outside
    // the CDB.
    virtual void fillCdb(std::uint8_t* cdb, ScsiCommandRequest& request) = 0;

protected:
    void* m_data;
    // Sixteen bits hold at most 65,535 bytes, which is 127 whole 512-byte sectors; 128 sectors
    // would be 65,536 and wrap to 0.
    std::uint16_t m_dataLength;
    std::uint8_t* m_sense;
    std::uint16_t m_senseLength;
};

class SCSIATAReadLogExt : public SCSIATAPassThrough {
public:
    // pageCount and length are given separately, so the caller must keep them in step: two
    // 512-byte log pages need a length of 1024.
    SCSIATAReadLogExt(std::uint8_t logAddress, std::uint8_t page, std::uint8_t pageCount, void* buffer,
                      std::uint16_t length);
    void fillCdb(std::uint8_t* cdb, ScsiCommandRequest& request) override;

private:
    std::uint8_t m_logAddress;
    std::uint8_t m_page;
    std::uint8_t m_pageCount;
};

// Being only bytes, it has no padding and no alignment need, so an entry can be copied from any
// offset. The report cap uses the same 24-byte stride: 8 + 24 * 4096 = 98,312 bytes, more than a
// 16-bit length could carry.
struct PhysicalLunEntry {
    std::uint8_t bytes[24];
};

// Largest list the report asks for: room for 4096 devices.
constexpr std::uint32_t kPhysicalLunReportCap = 8 + 24 * 4096;

class ReportPhysicalLunsType2 : public ScsiCommand {
public:
    typedef Common::list<PhysicalLunEntry>::const_iterator const_iterator;
    bool issue(SCSIDevice& device, ScsiCommandRequest& request) override;
    const_iterator begin() const { return m_entries.begin(); }
    const_iterator end() const { return m_entries.end(); }

private:
    Common::list<PhysicalLunEntry> m_entries;
};

class CISSScan : public ScsiCommand {
public:
    bool issue(SCSIDevice& device, ScsiCommandRequest& request) override;
};
