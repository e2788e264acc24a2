/*
 * Runs a SCSI command once and turns the driver's answer into a kept outcome. execute builds a
 * zeroed request, the command's issue fills in the CDB and data and passes it to a device, and
 * ConcreteSCSIDevice copies it into a driver request, submits it through the cache layer and
 * copies the statuses back. execute then reads driver result, statuses and sense from that same
 * request. A bus rescan sends its scan along the same path, with RescanMemo deciding whether it is
 * needed.
 */
#include "command/scsi/scsi_command.h"

#include <cstring>

#include "command/bmic/bmic_device.h"
#include "command/cache/cache_entry.h"
#include "command/cache/command_cache.h"
#include "command/scsi/rescan_memo.h"
#include "command/scsi/scsi_commands.h"
#include "common/logger.h"
#include "common/stopwatch.h"
#include "common/synchronization.h"
#include "core/device/device.h"

// ---- ScsiCommand --------------------------------------------------------------------

ScsiCommand::ScsiCommand()
{
    m_doNotStore = false;
    m_bypassCache = false;
    m_noCacheUpdate = false;
    m_timeout = 0;
    m_senseCapacity = kScsiSenseBufferSize;
}

ScsiCommand::~ScsiCommand() {}

bool ScsiCommand::send(SCSIDevice& device, ScsiCommandRequest& request, std::int32_t direction, std::uint8_t* cdb,
                       std::uint8_t cdbLength, void* data, std::uint32_t dataLength)
{
    request.senseLength = m_senseCapacity;
    request.direction = direction;
    request.cdb = cdb;
    request.cdbLength = cdbLength;
    request.data = data;
    request.dataLength = dataLength;
    const bool sent = device.sendScsi(request);
    return sent && request.scsiStatus == 0;
}

bool ScsiCommand::execute(SCSIDevice& device)
{
    clearOutcome();

    std::uint8_t sense[kScsiSenseBufferSize];
    std::memset(sense, 0, sizeof sense);
    ScsiCommandRequest request;
    // The zeroes matter: FinishScsiRequest writes the driver result only on failure and the
    // statuses only on success, so a field nobody set must read as no error.
    std::memset(&request, 0, sizeof request);
    request.timeout = m_timeout;
    request.sense = sense;
    request.senseLength = kScsiSenseBufferSize;
    request.noStore = m_doNotStore ? 1 : 0;
    request.bypassCache = m_bypassCache ? 1 : 0;
    request.noCacheUpdate = m_noCacheUpdate ? 1 : 0;

    const bool result = issue(device, request);

    // An underrun on an outgoing transfer counts as success and must be tested before the general
    // driver error check, which would record it as a failed delivery.
    if (request.direction == kScsiDirectionOut && request.driverResult == kDXSErrDataUnderrun) {
        return true;
    }
    if (request.driverResult != 0) {
        m_driverResult = request.driverResult;
        m_delivered = false;
        return false;
    }
    // With no error reported, the command's own verdict stands: issue may return false because the
    // answer was unusable, and no status is recorded then.
    if (request.commandStatus == 0 && request.scsiStatus == 0) {
        return result;
    }
    m_commandStatus = request.commandStatus;
    m_scsiStatus = request.scsiStatus;
    // A command class may have pointed the request at a sense buffer of its
    // own: that one is read only as far as the length the driver returned.
    if (request.senseLength > 1 && request.sense != nullptr) {
        // The local buffer was zeroed, so its whole 32 bytes may be read even when the driver
        // returned fewer. For a command's own buffer, a returned length of 14 or more gives key,
        // ASC and ASCQ, and one of 3 to 13 only the key.
        const std::uint32_t capacity = request.sense == sense ? kScsiSenseBufferSize : request.senseLength;
        if (capacity > 2) {
            m_senseKey = request.sense[2] & 0x0F;
        }
        if (capacity > 13) {
            m_asc = request.sense[12];
            m_ascq = request.sense[13];
        }
    }
    // Command status 2 or 3 still counts as success here, though the statuses and sense stay
    // recorded for the caller.
    return request.commandStatus == 2 || request.commandStatus == 3;
}

// ---- ConcreteSCSIDevice -----------------------------------------------------------------

std::uint32_t ScsiSubCode(std::int32_t direction)
{
    // The controller-function forms are the plain data codes plus 0x50; an unknown direction is
    // sent like one without data.
    switch (direction) {
    case kScsiDirectionIn:
        return 1;
    case kScsiDirectionControllerRead:
        return 0x51;
    case kScsiDirectionOut:
        return 2;
    case kScsiDirectionControllerWrite:
        return 0x52;
    default:
        return 3;
    }
}

std::uint32_t ScsiRequestOptions(std::uint8_t noStore, std::uint8_t bypassCache, std::uint8_t noCacheUpdate)
{
    std::uint32_t options = 0;
    if (noStore != 0) {
        options |= kCacheOptionNoStore;
    }
    if (bypassCache != 0) {
        options |= kCacheOptionBypassCache;
    }
    if (noCacheUpdate != 0) {
        options |= kCacheOptionNoUpdate;
    }
    return options;
}

namespace {

// The driver's sense length never reaches past the buffer it was offered.
void copyBack(ScsiCommandRequest& request, const _DEXMO_SCSI_REQUEST& scsi)
{
    request.commandStatus = scsi.commandStatus;
    request.scsiStatus = scsi.scsiStatus;
    // Offered 32 and told 18 gives 18; offered 32 and told 96 gives 32.
    request.senseLength = scsi.senseLength < request.senseLength ? scsi.senseLength : request.senseLength;
}

}  // namespace

// Only pointers are copied, so the CDB, data and sense buffers must stay alive until the submit
// has returned.
void FillScsiRequest(_DEXMO_SCSI_REQUEST& scsi, const ScsiCommandRequest& request)
{
    std::memset(&scsi, 0, sizeof scsi);
    scsi.cdb = request.cdb;
    scsi.cdbLength = request.cdbLength;
    scsi.dataBuffer = request.data;
    scsi.dataLength = request.dataLength;
    scsi.timeout = static_cast<std::int32_t>(request.timeout);
    scsi.senseBuffer = request.sense;
    scsi.senseLength = request.senseLength;
}

bool FinishScsiRequest(ScsiCommandRequest& request, DexmoStatus result, const _DEXMO_SCSI_REQUEST& scsi)
{
    if (result != kDXSInfoNoErr) {
        request.driverResult = result;
        return false;
    }
    copyBack(request, scsi);
    return request.scsiStatus == 0;
}

void TraceScsiTime(const Common::Stopwatch& stopwatch)
{
    if (IsCommandTimingEnabled()) {
        Common::Logger::log("SCSI Command took %s seconds", FloatToString(stopwatch.elapsedSeconds()).c_str());
    }
}

bool ConcreteSCSIDevice::sendScsi(ScsiCommandRequest& request)
{
    Common::Stopwatch stopwatch;
    stopwatch.start();

    _DEXMO_SCSI_REQUEST scsi;
    FillScsiRequest(scsi, request);
    const std::uint32_t subCode = ScsiSubCode(request.direction);
    const std::uint32_t options = ScsiRequestOptions(request.noStore, request.bypassCache, request.noCacheUpdate);

    bool sent = false;
    bool allowed = true;
    if (request.direction == kScsiDirectionControllerRead || request.direction == kScsiDirectionControllerWrite) {
        // Only objects that accept controller-function requests get one.
        _DEXMO_OBJECT_INFO info;
        std::memset(&info, 0, sizeof info);
        std::uint32_t length = sizeof info;
        const DexmoStatus read = CacheReadInfo(m_handle, DX_READ_OBJECT_INFO, 0, &info, &length);
        if (read != kDXSInfoNoErr) {
            request.driverResult = read;
            allowed = false;
        } else if ((info.flags & 2) == 0) {
            // Refused with no driver result set: execute then sees no error in the request and
            // returns the false of the send.
            allowed = false;
        }
    }
    if (allowed) {
        std::uint32_t size = sizeof scsi;
        const DexmoStatus result = CacheSubmitRequest(m_handle, DX_REQUEST_SCSI, subCode, options, &scsi, &size,
                                                      nullptr, 0);
        sent = FinishScsiRequest(request, result, scsi);
    }
    TraceScsiTime(stopwatch);
    return sent;
}

bool ConcreteSCSIDevice::rescan()
{
    std::uint32_t value = 0;
    // A successful call that leaves another value than 1 here skips the rescan and reports
    // success; if the call fails, the rescan goes on.
    if (DexmoRescanSwitch(1, &value, 0) == kDXSInfoNoErr && value != 1) {
        return true;
    }
    // Nothing that can add, remove or renumber a logical unit was sent since
    // this controller's last rescan: another would find what that one found,
    // and only cost the system its wait.
    if (!RescanMemo::needed(m_handle)) {
        return true;
    }
    _DEXMO_REG_NEW_DISK registration;
    std::memset(&registration, 0, sizeof registration);
    std::uint32_t size = sizeof registration;
    if (UncachedWrite(m_handle, DX_WRITE_REGISTER_NEW_DISK, 0, &registration, &size) != kDXSInfoNoErr) {
        // The memo is left alone here, so the next call tries again.
        return false;
    }
    Common::Synchronization::sleep(100);
    ConcreteSCSIDevice device(m_handle);
    CISSScan scan;
    const bool scanned = scan.execute(device);
    RescanMemo::rescanned(m_handle, scanned);
    return scanned;
}
