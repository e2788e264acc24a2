// The disk transport of the non-Kestrel back end: SCSI pass-through, ATA
// pass-through and ATA PASS-THROUGH (16) inside SCSI pass-through, the
// sense test of the ATA status, and the probes that type a disk.

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "driver/log/my_log.h"
#include "platform/win32_api.h"
#include "platform/windows/nonkestrel/nonkestrel_driver.h"

namespace Driver {

namespace {

// The direction values that callers put in a request; a value other than these two means a command
// without data, and each transport treats it so.
constexpr std::uint32_t kDirectionIn = 1;
constexpr std::uint32_t kDirectionOut = 2;
constexpr std::uint32_t kSenseAreaSize = 32;

// The SCSI pass-through record followed by its sense area.
struct ScsiPassThroughBuffer {
    // The record must stay first: the whole struct is passed as the control buffer, and
    // SenseInfoOffset counts from its start to the sense area.
    SCSI_PASS_THROUGH_DIRECT record;
    std::uint8_t sense[kSenseAreaSize];
};
// 56 bytes of record in the 64-bit layout plus 32 of sense give 88; a changed sense size or a
// 32-bit build stops compilation here.
static_assert(sizeof(ScsiPassThroughBuffer) == 88, "SCSI pass-through buffer layout");

// The request's direction as the pass-through record names it: a write
// goes out as data-out, not unspecified.
BYTE scsiDirection(std::uint32_t direction) {
    if (direction == kDirectionIn) {
        return SCSI_IOCTL_DATA_IN;
    }
    if (direction == kDirectionOut) {
        return SCSI_IOCTL_DATA_OUT;
    }
    return SCSI_IOCTL_DATA_UNSPECIFIED;
}

// The timeout is in seconds. Zero and negative values become 1, so a negative number never turns
// into a huge unsigned wait.
DWORD timeoutOf(const _DEXMO_SCSI_REQUEST& request) {
    return request.timeout <= 0 ? 1u : static_cast<DWORD>(request.timeout);
}

std::string hexByte(std::uint8_t value) {
    char text[4];
    std::snprintf(text, sizeof(text), "%02X", value);
    return text;
}

void logAtaError(const char* form, std::uint8_t error, std::uint8_t status) {
    dexmoTrace(88, std::string("isSenseIndicatingSuccess: ") + form);
    dexmoTrace(89, " ERROR  = 0x" + hexByte(error));
    dexmoTrace(90, " STATUS = 0x" + hexByte(status));
}

// Sends the prepared buffer; fills the request's status and sense.
bool sendScsiBuffer(HANDLE disk, ScsiPassThroughBuffer& buffer, _DEXMO_SCSI_REQUEST& request, bool checkAtaSense) {
    DWORD returned = 0;
    const BOOL sent = DeviceIoControl(disk, IOCTL_SCSI_PASS_THROUGH_DIRECT, &buffer, sizeof(buffer), &buffer,
                                      sizeof(buffer), &returned, nullptr);
    // A failed control call also leaves 0 here, so callers must go by the return value and not by
    // this status alone.
    request.scsiStatus = sent ? buffer.record.ScsiStatus : 0;
    request.commandStatus = 0;
    // The copy comes before the status test so that a caller still gets the sense of a command
    // that failed.
    if (request.senseBuffer != nullptr && sent) {
        const std::uint32_t count =
            std::min<std::uint32_t>({request.senseLength, buffer.record.SenseInfoLength, kSenseAreaSize});
        std::memcpy(request.senseBuffer, buffer.sense, count);
    }
    if (!sent || buffer.record.ScsiStatus != 0) {
        return false;
    }
    return !checkAtaSense || DftWindowsNonKestrel::isSenseIndicatingSuccess(buffer.sense, kSenseAreaSize);
}

// Clears the whole buffer, so call it before filling in the command block. CdbLength and Cdb are
// left at zero for the caller to set.
void prepareScsiBuffer(ScsiPassThroughBuffer& buffer, std::uint32_t direction, const _DEXMO_SCSI_REQUEST& request) {
    std::memset(&buffer, 0, sizeof(buffer));
    buffer.record.Length = sizeof(SCSI_PASS_THROUGH_DIRECT);
    buffer.record.SenseInfoLength = kSenseAreaSize;
    buffer.record.DataIn = scsiDirection(direction);
    buffer.record.DataTransferLength = request.dataLength;
    buffer.record.TimeOutValue = timeoutOf(request);
    buffer.record.DataBuffer = request.dataBuffer;
    buffer.record.SenseInfoOffset = offsetof(ScsiPassThroughBuffer, sense);
}

}  // namespace

// Here request.cdb is not a SCSI command but a 16-byte task file, read in full whatever cdbLength
// says. A null pointer leaves the registers zero.
bool DftWindowsNonKestrel::sendAtaPassThrough(HANDLE disk, std::uint32_t direction, _DEXMO_SCSI_REQUEST& request) {
    ATA_PASS_THROUGH_DIRECT record;
    std::memset(&record, 0, sizeof(record));
    record.Length = sizeof(ATA_PASS_THROUGH_DIRECT);
    record.AtaFlags = ATA_FLAGS_DRDY_REQUIRED | ATA_FLAGS_48BIT_COMMAND;
    if (direction == kDirectionIn) {
        record.AtaFlags |= ATA_FLAGS_DATA_IN;
    } else if (direction == kDirectionOut) {
        record.AtaFlags |= ATA_FLAGS_DATA_OUT;
    }
    record.DataTransferLength = request.dataLength;
    record.TimeOutValue = timeoutOf(request);
    record.DataBuffer = request.dataBuffer;
    if (request.cdb != nullptr) {
        const auto* taskFile = static_cast<const std::uint8_t*>(request.cdb);
        // The first 8 bytes hold the previous (high-order) register values, the last 8 the current
        // ones, with the command at byte 14.
        std::memcpy(record.PreviousTaskFile, taskFile, 8);
        std::memcpy(record.CurrentTaskFile, taskFile + 8, 8);
    }
    DWORD returned = 0;
    const BOOL sent = DeviceIoControl(disk, IOCTL_ATA_PASS_THROUGH_DIRECT, &record, sizeof(record), &record,
                                      sizeof(record), &returned, nullptr);
    if (sent && request.senseBuffer != nullptr) {
        // On return the current task file holds the device's result registers, so the caller's
        // sense buffer receives up to 8 raw register bytes, not SCSI sense data.
        std::memcpy(request.senseBuffer, record.CurrentTaskFile, std::min<std::uint32_t>(request.senseLength, 8));
    }
    request.scsiStatus = sent ? 0 : 1;
    request.commandStatus = 0;
    // The device's own refusal: ERR or DF in the returned status register.
    const std::uint8_t status = record.CurrentTaskFile[6];
    // Mask 0x21 joins ERR (0x01) and DF (0x20): status 0x50 passes, 0x51 fails. scsiStatus stays 0
    // in that case, so only the return value shows the refusal.
    return sent && (status & 0x21) == 0;
}

// Takes the same 16-byte task file as sendAtaPassThrough and rewrites it as a SCSI command, which
// lets probeSata hand one request to both.
bool DftWindowsNonKestrel::sendSatPassThrough(HANDLE disk, std::uint32_t direction, _DEXMO_SCSI_REQUEST& request) {
    ScsiPassThroughBuffer buffer;
    prepareScsiBuffer(buffer, direction, request);
    std::uint8_t taskFile[16] = {};
    if (request.cdb != nullptr) {
        std::memcpy(taskFile, request.cdb, sizeof(taskFile));
    }
    std::uint8_t* cdb = buffer.record.Cdb;
    buffer.record.CdbLength = 16;
    // Protocol 4 is PIO data-in, 5 PIO data-out and 3 non-data. The field starts at bit 1, so a
    // read gives 4 << 1 = 0x08 in cdb[1].
    const std::uint8_t protocol = direction == kDirectionIn ? 4 : direction == kDirectionOut ? 5 : 3;
    cdb[0] = 0x85;
    cdb[1] = static_cast<std::uint8_t>(protocol << 1);
    // 0x06 says the length is in the sector count field and counted in blocks; 0x0E adds the
    // from-device direction bit.
    cdb[2] = direction == kDirectionIn ? 0x0E : 0x06;
    cdb[4] = taskFile[8];
    // The sector count comes from the data length, not from the task file: 512 bytes give 1.
    cdb[6] = static_cast<std::uint8_t>(request.dataLength / 512);
    cdb[8] = taskFile[10];
    cdb[10] = taskFile[11];
    cdb[12] = taskFile[12];
    cdb[13] = taskFile[13];
    cdb[14] = taskFile[14];
    return sendScsiBuffer(disk, buffer, request, true);
}

bool DftWindowsNonKestrel::sendScsiPassThrough(HANDLE disk, std::uint32_t direction, _DEXMO_SCSI_REQUEST& request) {
    // The record's command block holds 16 bytes; a longer one cannot be carried.
    if (request.cdb == nullptr || request.cdbLength == 0 || request.cdbLength > 16) {
        request.scsiStatus = 0;
        request.commandStatus = 0;
        return false;
    }
    ScsiPassThroughBuffer buffer;
    prepareScsiBuffer(buffer, direction, request);
    buffer.record.CdbLength = request.cdbLength;
    std::memcpy(buffer.record.Cdb, request.cdb, request.cdbLength);
    // A caller may itself send ATA PASS-THROUGH (16), opcode 0x85; only then is the sense also
    // tested for an ATA error.
    return sendScsiBuffer(disk, buffer, request, buffer.record.Cdb[0] == 0x85);
}

bool DftWindowsNonKestrel::isSenseIndicatingSuccess(const std::uint8_t* sense, std::uint32_t length) {
    if (sense == nullptr || length == 0) {
        return false;
    }
    const std::uint8_t code = sense[0];
    // Descriptor format: the ATA status return descriptor (type 0x09, length 0x0C) must come
    // first, at byte 8. Its error register is then at byte 11 and its status at byte 21, hence the
    // minimum of 22 bytes.
    if ((code == 0x72 || code == 0x73) && length >= 22 && sense[7] > 0 && sense[8] == 0x09 && sense[9] == 0x0C) {
        if ((sense[21] & 1) == 0) {
            return true;
        }
        logAtaError("Sense data contained ATA status errors (descriptor)", sense[11], sense[21]);
        return false;
    }
    // Fixed format carries the ATA error in byte 3 and the status in byte 4; bit 0 of the status
    // is ERR.
    if ((code == 0x70 || code == 0x71) && length >= 5) {
        if ((sense[4] & 1) == 0) {
            return true;
        }
        logAtaError("Sense data contained ATA status errors (fixed)", sense[3], sense[4]);
        return false;
    }
    // The senders clear the sense area beforehand, so a zero first byte means no sense was
    // returned and counts as success. Other formats count as failure.
    return code == 0;
}

bool DftWindowsNonKestrel::probeSas(HANDLE disk) {
    // INQUIRY with the EVPD bit set and page code 0 asks for the list of supported VPD pages; 0x80
    // is the allocation length, equal to the 128 bytes of pages.
    std::uint8_t cdb[6] = {0x12, 0x01, 0x00, 0x00, 0x80, 0x00};
    std::uint8_t pages[128] = {};
    std::uint8_t sense[40] = {};
    _DEXMO_SCSI_REQUEST request;
    std::memset(&request, 0, sizeof(request));
    request.cdb = cdb;
    request.cdbLength = sizeof(cdb);
    request.dataBuffer = pages;
    request.dataLength = sizeof(pages);
    request.timeout = 30;
    request.senseBuffer = sense;
    request.senseLength = sizeof(sense);
    if (!sendScsiPassThrough(disk, kDirectionIn, request)) {
        return false;
    }
    // Byte 3 is the list length and the page codes start at byte 4, so the count is capped at 124
    // to stay inside the buffer.
    const std::size_t count = std::min<std::size_t>(pages[3], sizeof(pages) - 4);
    for (std::size_t i = 0; i < count; ++i) {
        if (pages[4 + i] == 0x86) {
            return true;
        }
    }
    return false;
}

std::int32_t DftWindowsNonKestrel::probeSata(HANDLE disk) {
    std::uint8_t taskFile[16] = {};
    // Byte 14 is the current command register; 0xEC is IDENTIFY DEVICE, which returns one 512-byte
    // sector.
    taskFile[14] = 0xEC;
    std::uint8_t identify[512] = {};
    std::uint8_t sense[40] = {};
    _DEXMO_SCSI_REQUEST request;
    std::memset(&request, 0, sizeof(request));
    request.cdb = taskFile;
    request.dataBuffer = identify;
    request.dataLength = sizeof(identify);
    request.timeout = 2;
    request.senseBuffer = sense;
    request.senseLength = sizeof(sense);
    // The direct path must be tried first: a disk that answers it is typed as plain SATA, and only
    // a failure here leads to the SCSI-wrapped attempt.
    if (sendAtaPassThrough(disk, kDirectionIn, request)) {
        return Hardware::kNonKestrelDriveSata;
    }
    if (sendSatPassThrough(disk, kDirectionIn, request)) {
        return Hardware::kNonKestrelDriveSataBehindSas;
    }
    return Hardware::kNonKestrelDriveUnknown;
}

}  // namespace Driver
