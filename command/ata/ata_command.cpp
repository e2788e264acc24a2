/*
 * Runs ATA commands as 16-byte task-file blocks over the driver's SCSI request path. execute
 * zeroes a request, copies the command's flags and timeout into it and passes it to issue, where
 * the subclass fills in the registers, data buffer and direction. issue sends it through sendAta,
 * which submits it and copies the statuses back. complete runs on the returned data only after
 * issue returns true.
 */
#include "command/ata/ata_command.h"

#include <cstring>

#include "command/bmic/bmic_device.h"
#include "command/cache/cache_entry.h"
#include "command/scsi/scsi_command.h"
#include "common/logger.h"
#include "common/stopwatch.h"
#include "core/device/device.h"

ATACommand::ATACommand() : m_noStore(false), m_bypassCache(false), m_noCacheUpdate(false), m_timeout(0)
{
    std::memset(m_outputRegisters, 0, sizeof m_outputRegisters);
}

ATACommand::~ATACommand() {}

bool ATACommand::execute(DXDevice& device)
{
    std::memset(m_outputRegisters, 0, sizeof m_outputRegisters);
    AtaCommandRequest request;
    // Zeroing lets issue set just the registers it uses: the others go out as 0, and direction
    // defaults to kAtaDirectionIn.
    std::memset(&request, 0, sizeof request);
    request.outputRegisters = m_outputRegisters;
    request.outputLength = sizeof m_outputRegisters;
    request.noStore = m_noStore ? 1 : 0;
    request.bypassCache = m_bypassCache ? 1 : 0;
    request.noCacheUpdate = m_noCacheUpdate ? 1 : 0;
    request.timeout = m_timeout;
    const bool result = issue(device, request);
    if (result) {
        complete();
    }
    return result;
}

ATAIdentify::ATAIdentify() : m_buffer(new std::uint8_t[kAtaIdentifyLength])
{
    std::memset(m_buffer, 0, kAtaIdentifyLength);
    m_bypassCache = true;
}

ATAIdentify::~ATAIdentify()
{
    delete[] m_buffer;
}

bool ATAIdentify::issue(DXDevice& device, AtaCommandRequest& request)
{
    request.taskFile[kAtaCommand] = 0xEC;
    request.data = m_buffer;
    request.dataLength = kAtaIdentifyLength;
    request.direction = kAtaDirectionIn;
    // ConcreteDXDevice already returns false on a nonzero SCSI status; testing it here holds other
    // DXDevice implementations to the same rule.
    return device.sendAta(request) && request.scsiStatus == 0;
}

void ATAIdentify::complete()
{
    // Text fields arrive with the two bytes of each word swapped.
    static const unsigned ranges[][2] = {{10, 19}, {23, 26}, {27, 46}, {108, 111}};
    // Bounds are inclusive word numbers, so word 10 exchanges bytes 20 and 21, and word 111 bytes
    // 222 and 223. The swap is its own inverse: a second pass over the same data would undo it.
    for (const auto& range : ranges) {
        for (unsigned word = range[0]; word <= range[1]; ++word) {
            const std::uint8_t first = m_buffer[2 * word];
            m_buffer[2 * word] = m_buffer[2 * word + 1];
            m_buffer[2 * word + 1] = first;
        }
    }
}

ATAReadLogExt::ATAReadLogExt(std::uint8_t logAddress, std::uint8_t page, std::uint8_t pageCount, void* buffer,
                             std::uint16_t length)
    : m_logAddress(logAddress), m_page(page), m_pageCount(pageCount), m_buffer(buffer), m_length(length)
{
    m_bypassCache = true;
}

bool ATAReadLogExt::issue(DXDevice& device, AtaCommandRequest& request)
{
    request.taskFile[kAtaCommand] = 0x2F;
    // Count and page get one byte each; their high bytes belong to the previous task file, which
    // execute left at 0, so neither can exceed 255.
    request.taskFile[kAtaSectorCount] = m_pageCount;
    request.taskFile[kAtaLbaLow] = m_logAddress;
    request.taskFile[kAtaLbaMid] = m_page;
    request.data = m_buffer;
    request.dataLength = m_length;
    request.direction = kAtaDirectionIn;
    return device.sendAta(request) && request.scsiStatus == 0;
}

bool ConcreteDXDevice::sendAta(AtaCommandRequest& request)
{
    Common::Stopwatch stopwatch;
    stopwatch.start();

    _DEXMO_SCSI_REQUEST scsi;
    std::memset(&scsi, 0, sizeof scsi);
    scsi.cdb = request.taskFile;
    scsi.cdbLength = 16;
    scsi.dataBuffer = request.data;
    scsi.dataLength = request.dataLength;
    scsi.timeout = static_cast<std::int32_t>(request.timeout);
    // What the driver writes as sense lands directly in the command's 8-byte m_outputRegisters.
    scsi.senseBuffer = request.outputRegisters;
    scsi.senseLength = request.outputLength;

    const std::uint32_t subCode = request.direction == kAtaDirectionIn ? 1 : request.direction == kAtaDirectionOut ? 2 : 3;
    const std::uint32_t options = ScsiRequestOptions(request.noStore, request.bypassCache, request.noCacheUpdate);
    std::uint32_t size = sizeof scsi;
    const DexmoStatus result = CacheSubmitRequest(m_handle, DX_REQUEST_SCSI, subCode, options, &scsi, &size, nullptr, 0);

    bool sent = false;
    if (result != kDXSInfoNoErr) {
        request.driverResult = result;
    } else {
        request.commandStatus = scsi.commandStatus;
        request.scsiStatus = scsi.scsiStatus;
        // The length handed back never exceeds the space offered: a reported 18 against 8 stays 8,
        // while a reported 4 becomes 4.
        request.outputLength = scsi.senseLength < request.outputLength ? scsi.senseLength : request.outputLength;
        sent = scsi.scsiStatus == 0;
    }
    if (IsCommandTimingEnabled()) {
        Common::Logger::log("ATA Command took %s seconds", FloatToString(stopwatch.elapsedSeconds()).c_str());
    }
    return sent;
}
