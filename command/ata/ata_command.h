/*
 * Defines the ATA commands around one fixed sequence: execute in the base class calls issue, then
 * complete, and subclasses supply those steps. An AtaCommandRequest carries registers, buffers and
 * flags down to a DXDevice and the statuses back up. The flags and timeout are kept in the
 * command, so they must be set before execute and persist from one run to the next.
 */
#pragma once

// ATA commands sent as a task-file block to the devices of controllers that
// BMIC does not drive, and the adapter that carries them.

#include <cstdint>

#include "driver/api/dexmo_api.h"

// Directions of an AtaCommandRequest (they differ from the SCSI codes).
constexpr std::int32_t kAtaDirectionIn = 0;
constexpr std::int32_t kAtaDirectionOut = 1;
constexpr std::int32_t kAtaDirectionNone = 2;

// Offsets of the input registers in the task-file block (the current task
// file follows the 8-byte previous one).
constexpr unsigned kAtaFeatures = 8;
constexpr unsigned kAtaSectorCount = 9;
constexpr unsigned kAtaLbaLow = 10;
constexpr unsigned kAtaLbaMid = 11;
constexpr unsigned kAtaLbaHigh = 12;
constexpr unsigned kAtaDevice = 13;
constexpr unsigned kAtaCommand = 14;

// Lives for one execution and owns none of its pointers: data and outputRegisters must stay valid
// until sendAta returns. outputLength goes in as the space offered and comes back as the length
// returned.
struct AtaCommandRequest {
    std::int32_t direction;
    std::uint32_t timeout;
    std::uint8_t taskFile[16];
    void* data;
    std::uint32_t dataLength;
    std::uint32_t driverResult;
    std::uint16_t commandStatus;
    std::uint8_t scsiStatus;
    std::uint8_t* outputRegisters;
    std::uint32_t outputLength;
    std::uint8_t noStore;
    std::uint8_t bypassCache;
    std::uint8_t noCacheUpdate;
};

class DXDevice {
public:
    virtual bool sendAta(AtaCommandRequest& request) = 0;
    virtual ~DXDevice() {}
};

class ATACommand {
public:
    ATACommand();
    virtual ~ATACommand();
    // After a successful issue.
    virtual void complete() {}
    virtual bool issue(DXDevice& device, AtaCommandRequest& request) = 0;

    bool execute(DXDevice& device);

    // Points into this object and is cleared at the start of each execute, so copy the bytes to
    // keep them across runs.
    const std::uint8_t* outputRegisters() const { return m_outputRegisters; }
    void setBypassCache(bool value) { m_bypassCache = value; }
    void setNoCacheStore(bool value) { m_noStore = value; }
    void setNoCacheUpdate(bool value) { m_noCacheUpdate = value; }
    void setTimeout(std::uint32_t seconds) { m_timeout = seconds; }

protected:
    std::uint8_t m_outputRegisters[8];
    bool m_noStore;
    bool m_bypassCache;
    bool m_noCacheUpdate;
    std::uint32_t m_timeout;
};

constexpr std::uint32_t kAtaIdentifyLength = 512;

class ATAIdentify : public ATACommand {
public:
    ATAIdentify();
    ~ATAIdentify() override;
    // The destructor frees m_buffer, so a memberwise copy would lead to freeing it twice.
    ATAIdentify(const ATAIdentify&) = delete;
    ATAIdentify& operator=(const ATAIdentify&) = delete;

    bool issue(DXDevice& device, AtaCommandRequest& request) override;
    void complete() override;
    // Points to 512 bytes, zero until a command fills them, and is valid only as long as this
    // object.
    const std::uint8_t* data() const { return m_buffer; }

private:
    std::uint8_t* m_buffer;
};

class ATAReadLogExt : public ATACommand {
public:
    ATAReadLogExt(std::uint8_t logAddress, std::uint8_t page, std::uint8_t pageCount, void* buffer,
                  std::uint16_t length);
    bool issue(DXDevice& device, AtaCommandRequest& request) override;

private:
    std::uint8_t m_logAddress;
    std::uint8_t m_page;
    std::uint8_t m_pageCount;
    // Owned by the caller, who must keep at least m_length bytes available there until execute
    // returns.
    void* m_buffer;
    std::uint16_t m_length;
};

class ConcreteDXDevice : public DXDevice {
public:
    explicit ConcreteDXDevice(DexmoHandle handle) : m_handle(handle) {}
    ~ConcreteDXDevice() override {}
    DexmoHandle getHandle() const { return m_handle; }
    void setHandle(DexmoHandle handle) { m_handle = handle; }
    bool sendAta(AtaCommandRequest& request) override;

private:
    DexmoHandle m_handle;
};
