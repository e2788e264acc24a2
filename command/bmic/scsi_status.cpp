/*
 * Turns the outcome of a controller command into a status text by lookup in two process-wide
 * tables. mappedStatus() first looks at whether the command was delivered: if so, the SCSI outcome
 * is matched against the wildcard rows of the status table, otherwise the driver result is looked
 * up by exact code. The static add and remove methods edit those same tables, so a change affects
 * every SCSIStatus object. Rows are tried from front to back and the first match wins.
 */
#include "command/bmic/scsi_status.h"

#include <vector>

namespace {

struct StatusKey {
    std::uint16_t commandStatus;
    std::uint8_t scsiStatus;
    std::uint8_t senseKey;
    std::uint8_t asc;
    std::uint8_t ascq;

    bool operator==(const StatusKey& other) const
    {
        return commandStatus == other.commandStatus && scsiStatus == other.scsiStatus &&
               senseKey == other.senseKey && asc == other.asc && ascq == other.ascq;
    }
};

struct StatusEntry {
    StatusKey key;
    // Only the pointer is kept, so a text passed to the add methods must outlive the table, as a
    // string literal does.
    const char* status;
};

struct DriverCodeEntry {
    std::uint32_t code;
    const char* status;
};

const char* const kSuccess = "ATTR_VALUE_STATUS_SUCCESS";
const char* const kFailure = "ATTR_VALUE_STATUS_FAILURE";
const char* const kCommunicationError = "ATTR_VALUE_STATUS_COMMUNICATION_ERROR";

// Built on first use with the built-in rows; set-up appends its own.
std::vector<StatusEntry>& statusTable()
{
    static std::vector<StatusEntry> table = {
        {{0, 0, 0, 0, 0}, kSuccess},
        {{2, 0xFF, 0xFF, 0xFF, 0xFF}, kSuccess},
        {{3, 0xFF, 0xFF, 0xFF, 0xFF}, kSuccess},
        {{4, 0xFF, 0xFF, 0xFF, 0xFF}, kFailure},
    };
    return table;
}

std::vector<DriverCodeEntry>& driverCodeTable()
{
    static std::vector<DriverCodeEntry> table = {{0, kSuccess}};
    return table;
}

bool byteMatches(std::uint8_t pattern, std::uint8_t value)
{
    return pattern == SCSIStatus::kAnyByte || pattern == value;
}

// Wildcards count only in the pattern. The row {4, 0xFF, 0xFF, 0xFF, 0xFF} matches the outcome {4,
// 2, 5, 0x20, 0}, but an outcome byte of 0xFF needs 0xFF in the pattern too.
bool keyMatches(const StatusKey& pattern, const StatusKey& outcome)
{
    return (pattern.commandStatus == SCSIStatus::kAnyCommandStatus ||
            pattern.commandStatus == outcome.commandStatus) &&
           byteMatches(pattern.scsiStatus, outcome.scsiStatus) && byteMatches(pattern.senseKey, outcome.senseKey) &&
           byteMatches(pattern.asc, outcome.asc) && byteMatches(pattern.ascq, outcome.ascq);
}

}  // namespace

SCSIStatus::SCSIStatus()
    : m_delivered(true),
      m_driverResult(0),
      m_commandStatus(0),
      m_scsiStatus(0),
      m_senseKey(0),
      m_asc(0),
      m_ascq(0),
      m_doNotStore(false),
      m_bypassCache(false),
      m_noCacheUpdate(false),
      m_timeout(0)
{
}

SCSIStatus::~SCSIStatus() {}

// Leaves the cache flags and the timeout alone, so options set earlier still hold for the next
// execution.
void SCSIStatus::clearOutcome()
{
    m_delivered = true;
    m_driverResult = 0;
    m_commandStatus = 0;
    m_scsiStatus = 0;
    m_senseKey = 0;
    m_asc = 0;
    m_ascq = 0;
}

const char* SCSIStatus::findMappedStatus() const
{
    const StatusKey outcome = {m_commandStatus, m_scsiStatus, m_senseKey, m_asc, m_ascq};
    for (const StatusEntry& entry : statusTable()) {
        if (keyMatches(entry.key, outcome)) {
            return entry.status;
        }
    }
    return nullptr;
}

bool SCSIStatus::hasMappedStatus() const
{
    return !m_delivered || findMappedStatus() != nullptr;
}

const char* SCSIStatus::mappedStatus() const
{
    if (m_delivered) {
        const char* status = findMappedStatus();
        // With only the built-in rows, command status 1 matches nothing and ends here as a
        // failure; hasMappedStatus() returns false for it, which tells it from a mapped failure.
        return status != nullptr ? status : kFailure;
    }
    for (const DriverCodeEntry& entry : driverCodeTable()) {
        if (entry.code == m_driverResult) {
            return entry.status;
        }
    }
    return kCommunicationError;
}

void SCSIStatus::addStatusMapping(std::uint16_t commandStatus, std::uint8_t scsiStatus, std::uint8_t senseKey,
                                  std::uint8_t asc, std::uint8_t ascq, const char* status)
{
    std::vector<StatusEntry>& table = statusTable();
    const StatusKey key = {commandStatus, scsiStatus, senseKey, asc, ascq};
    for (std::vector<StatusEntry>::iterator it = table.begin(); it != table.end(); ++it) {
        if (it->key == key) {
            // erase() invalidates the iterator, so the loop must end here. One removal is enough
            // because adding keeps the keys unique.
            table.erase(it);
            break;
        }
    }
    // The new row goes behind the existing ones: {4, 2, 5, 0x20, 0} is not reached while the
    // built-in wildcard row for 4 stands before it.
    table.push_back(StatusEntry{key, status});
}

void SCSIStatus::removeStatusMapping(std::uint16_t commandStatus, std::uint8_t scsiStatus, std::uint8_t senseKey,
                                     std::uint8_t asc, std::uint8_t ascq)
{
    std::vector<StatusEntry>& table = statusTable();
    const StatusKey key = {commandStatus, scsiStatus, senseKey, asc, ascq};
    for (std::vector<StatusEntry>::iterator it = table.begin(); it != table.end(); ++it) {
        // Exact comparison: removing {4, 0, 0, 0, 0} leaves the wildcard row for 4 in place.
        if (it->key == key) {
            table.erase(it);
            return;
        }
    }
}

void SCSIStatus::addDriverCodeMapping(std::uint32_t code, const char* status)
{
    // Removing first keeps one entry per code, so the lookup can stop at its first hit.
    removeDriverCodeMapping(code);
    driverCodeTable().push_back(DriverCodeEntry{code, status});
}

void SCSIStatus::removeDriverCodeMapping(std::uint32_t code)
{
    std::vector<DriverCodeEntry>& table = driverCodeTable();
    for (std::vector<DriverCodeEntry>::iterator it = table.begin(); it != table.end(); ++it) {
        if (it->code == code) {
            table.erase(it);
            return;
        }
    }
}
