/*
 * Runs a BMIC command to a final outcome. execute builds one request, calls prepare once, repeats
 * issue while the sense data asks for it, then calls complete once whatever the result. The last
 * attempt decides the return value, and its error details go into the status fields that
 * clearOutcome reset at the start.
 */
#include "command/bmic/bmic_command.h"

#include <cstring>

#include "common/logger.h"
#include "common/synchronization.h"
#include "driver/api/dexmo_types.h"

namespace {

constexpr std::uint8_t kCheckCondition = 2;
constexpr std::uint8_t kSenseNotReady = 2;
constexpr std::uint8_t kSenseIllegalRequest = 5;
constexpr std::uint8_t kSenseUnitAttention = 6;
constexpr std::uint8_t kAscNotReady = 4;
constexpr unsigned int kRetryWaitMilliseconds = 2000;

// A delivered attempt the controller wants repeated: unit attention, or a
// unit that is becoming ready.
bool asksForRetry(const BmicCommandRequest& request)
{
    // After a driver failure the statuses and sense may be left from an earlier attempt, so
    // driverResult is tested before they are read.
    if (request.driverResult != 0 || request.scsiStatus != kCheckCondition) {
        return false;
    }
    const std::uint8_t senseKey = request.sense[2] & 0x0F;
    const std::uint8_t asc = request.sense[12];
    // Unit attention is repeated whatever the additional code; sense keys 2 and 5 only with
    // additional code 4.
    return senseKey == kSenseUnitAttention ||
           ((senseKey == kSenseNotReady || senseKey == kSenseIllegalRequest) && asc == kAscNotReady);
}

}  // namespace

BmicCommand::BmicCommand() : m_retryLimit(60) {}

BmicCommand::~BmicCommand() {}

void BmicCommand::prepare(BMICDevice&) {}

void BmicCommand::complete() {}

bool BmicCommand::execute(BMICDevice& device)
{
    clearOutcome();

    std::uint8_t sense[kBmicSenseBufferSize];
    std::memset(sense, 0, sizeof sense);
    BmicCommandRequest request;
    std::memset(&request, 0, sizeof request);
    request.sense = sense;
    request.senseLength = kBmicSenseBufferSize;
    request.timeout = m_timeout;
    request.doNotStore = m_doNotStore;
    request.bypassCache = m_bypassCache;
    request.noCacheUpdate = m_noCacheUpdate;

    prepare(device);

    bool issued = false;
    bool retry = false;
    unsigned int attempts = 0;
    do {
        ++attempts;
        // The sense length a delivered attempt returned is what the next one
        // offers; the buffer never holds more than its 32 bytes. A driver
        // failure belongs to its own attempt only.
        if (request.senseLength > kBmicSenseBufferSize) {
            request.senseLength = kBmicSenseBufferSize;
        }
        request.driverResult = 0;
        issued = issue(device, request);
        retry = asksForRetry(request);
        // A limit of 0 means one attempt and no wait. The default of 60 allows 61 attempts,
        // because the loop test is attempts <= limit; with 2 seconds after each, that is about 122
        // seconds of waiting.
        if (retry && m_retryLimit > 0) {
            Common::Logger::log("BMIC COMMAND RETRY");
            Common::Synchronization::sleep(kRetryWaitMilliseconds);
        }
    } while (retry && attempts <= m_retryLimit);

    complete();

    // A write that the driver reports as an underrun counts as success, and nothing is recorded
    // for it.
    if (request.direction == kBmicDirectionWrite && request.driverResult == kDXSErrDataUnderrun) {
        return true;
    }
    if (request.driverResult != 0) {
        m_driverResult = request.driverResult;
        m_delivered = false;
        return false;
    }
    if (request.commandStatus == 0 && request.scsiStatus == 0) {
        return issued;
    }
    m_commandStatus = request.commandStatus;
    m_scsiStatus = request.scsiStatus;
    if (request.senseLength > 1) {
        m_senseKey = sense[2] & 0x0F;
        m_asc = sense[12];
        m_ascq = sense[13];
    }
    // Command statuses 2 and 3 still return true, with the details left in the recorded fields.
    return m_commandStatus == 2 || m_commandStatus == 3;
}
