#pragma once

// The outcome of one controller command and the request options that travel
// with it to the command cache; base of every BMIC and SCSI command.

#include <cstdint>

class SCSIStatus {
public:
    SCSIStatus();
    virtual ~SCSIStatus();

    std::uint32_t getLowLevelStatus() const { return m_driverResult; }
    std::uint16_t getCommandStatus() const { return m_commandStatus; }
    std::uint8_t getScsiStatus() const { return m_scsiStatus; }
    std::uint8_t getSenseKey() const { return m_senseKey; }
    std::uint8_t getAsc() const { return m_asc; }
    std::uint8_t getAscq() const { return m_ascq; }
    bool isDelivered() const { return m_delivered; }

    // Undelivered: always true. Delivered: an entry of the status table matches.
    bool hasMappedStatus() const;
    // The library's status text for the outcome.
    const char* mappedStatus() const;

    void setBypassCache(bool value) { m_bypassCache = value; }
    void setNoCacheStore(bool value) { m_doNotStore = value; }
    void setNoCacheUpdate(bool value) { m_noCacheUpdate = value; }
    void setTimeout(std::uint32_t seconds) { m_timeout = seconds; }

    bool bypassCache() const { return m_bypassCache; }
    bool noCacheStore() const { return m_doNotStore; }
    bool noCacheUpdate() const { return m_noCacheUpdate; }
    std::uint32_t timeout() const { return m_timeout; }

    // Wildcards in a key: 0xFFFF for the command status, 0xFF for a byte.
    static constexpr std::uint16_t kAnyCommandStatus = 0xFFFF;
    static constexpr std::uint8_t kAnyByte = 0xFF;

    // An entry whose key equals the given one exactly (wildcards compared as
    // plain values) is replaced: removed, and the new one appended at the end.
    static void addStatusMapping(std::uint16_t commandStatus, std::uint8_t scsiStatus, std::uint8_t senseKey,
                                 std::uint8_t asc, std::uint8_t ascq, const char* status);
    static void removeStatusMapping(std::uint16_t commandStatus, std::uint8_t scsiStatus, std::uint8_t senseKey,
                                    std::uint8_t asc, std::uint8_t ascq);
    static void addDriverCodeMapping(std::uint32_t code, const char* status);
    static void removeDriverCodeMapping(std::uint32_t code);

protected:
    // Clears the outcome before an execution: delivered, every status 0.
    void clearOutcome();

    bool m_delivered;
    std::uint32_t m_driverResult;
    std::uint16_t m_commandStatus;
    std::uint8_t m_scsiStatus;
    std::uint8_t m_senseKey;
    std::uint8_t m_asc;
    std::uint8_t m_ascq;
    bool m_doNotStore;
    bool m_bypassCache;
    bool m_noCacheUpdate;
    std::uint32_t m_timeout;

private:
    const char* findMappedStatus() const;
};
