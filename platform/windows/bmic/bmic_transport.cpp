/*
 * Carries BMIC and SCSI requests down to a controller and brings the answers and statuses back up.
 * The readers fill a request and hand it to a BmicDevice; when that is the adapter here, the
 * request becomes a 10-byte command block for a SCSI target. That target may in turn be a CissLun,
 * which passes the request to a node of the routing chain, or a C5ScsiInterfaceAdaptor, which
 * wraps the command once more. Data and sense buffers stay the caller's at every layer. A call can
 * return without error while a status is nonzero, so callers check all three parts of the outcome.
 */
#include <cstring>

#include "command/bmic/traits.h"
#include "platform/windows/bmic/bmic_controller.h"

namespace Hardware {

namespace {

constexpr std::uint32_t kFirstReadBytes = 512;
// The command block carries 16 bits of transfer length.
constexpr std::uint32_t kLargestTransfer = 0xFFFF;
constexpr std::uint32_t kBmicScsiWord = 128;

}  // namespace

// Each entry is exactly 16 characters, padded with a blank where needed, because the comparison
// covers 16 bytes and ignores the terminator.
const char* const ExternalControllerProducts[3] = {
    "ZX EXT RAID 100 ",
    "ZX EXT RAID 200 ",
    "ZX SATA BULK BOX",
};

const std::uint32_t ByteSwappedVolumeIdentifierBoard = 0x5A117A31u;

// Needs 16 readable bytes, which may come straight from an inquiry answer without a terminating
// zero. Case and trailing blanks count.
bool isExternalControllerProduct(const std::uint8_t* productIdentification) {
    for (const char* product : ExternalControllerProducts) {
        if (std::memcmp(productIdentification, product, 16) == 0) {
            return true;
        }
    }
    return false;
}

DexmoStatus ScsiDeviceToBmicDeviceAdapter::sendBmicRequest(std::uint32_t subCode, _DEXMO_BMIC_REQUEST* request) {
    if (target_ == nullptr) {
        return kDXSErrUnsupported;
    }
    if (request == nullptr) {
        return kDXSErrInvalidParameter;
    }
    // The command block has 16 bits for the length: a longer request would go
    // out with a wrapped one and the controller take part of it as the whole.
    if (request->dataLength > kLargestTransfer || request->transferLength > kLargestTransfer) {
        return kDXSErrInvalidParameter;
    }
    // The block number goes out high byte first, while the unit number is split: unit 0x0102 puts
    // 02 in byte 1 and 01 in byte 9.
    std::uint8_t cdb[10] = {};
    // Sub-code 1 alone means read; any other value goes out as a write.
    cdb[0] = subCode == 1 ? 0x26 : 0x27;
    cdb[1] = static_cast<std::uint8_t>(request->unitNumber & 0xFF);
    cdb[2] = static_cast<std::uint8_t>(request->blockField >> 24);
    cdb[3] = static_cast<std::uint8_t>(request->blockField >> 16);
    cdb[4] = static_cast<std::uint8_t>(request->blockField >> 8);
    cdb[5] = static_cast<std::uint8_t>(request->blockField);
    cdb[6] = request->command;
    // A nonzero transferLength overrides only the length told in the command block; the buffer
    // size passed below stays dataLength. With transferLength 0 and dataLength 512, bytes 7 and 8
    // become 02 00.
    const std::uint32_t transfer = request->transferLength != 0 ? request->transferLength : request->dataLength;
    cdb[7] = static_cast<std::uint8_t>(transfer >> 8);
    cdb[8] = static_cast<std::uint8_t>(transfer);
    cdb[9] = static_cast<std::uint8_t>(request->unitNumber >> 8);

    _DEXMO_SCSI_REQUEST scsi;
    std::memset(&scsi, 0, sizeof(scsi));
    scsi.cdb = cdb;
    scsi.cdbLength = sizeof(cdb);
    scsi.dataBuffer = request->dataBuffer;
    scsi.dataLength = request->dataLength;
    std::memcpy(scsi.reserved2, &kBmicScsiWord, sizeof(scsi.reserved2));
    scsi.timeout = request->timeout;
    scsi.senseBuffer = request->senseBuffer;
    scsi.senseLength = request->senseLength;
    const DexmoStatus result = target_->sendScsiRequest(subCode, &scsi);
    // Copied back even when the send failed, so the caller sees whatever statuses the target left.
    request->scsiStatus = scsi.scsiStatus;
    request->commandStatus = scsi.commandStatus;
    return result;
}

// Leaves transferLength 0, so the adapter asks for `length` bytes. A request refused before
// sending leaves both statuses 0 and the buffer all zeros, so only `result` tells that from an
// empty answer.
BmicOutcome readBmic(BmicDevice& device, std::uint8_t command, std::uint16_t driveIndex, std::uint32_t block,
                     std::vector<std::uint8_t>& buffer, std::uint32_t length) {
    buffer.assign(length, 0);
    _DEXMO_BMIC_REQUEST request;
    std::memset(&request, 0, sizeof(request));
    request.command = command;
    request.unitNumber = driveIndex;
    request.blockField = block;
    request.dataBuffer = buffer.data();
    request.dataLength = length;
    BmicOutcome outcome;
    outcome.result = device.sendBmicRequest(1, &request);
    outcome.scsiStatus = request.scsiStatus;
    outcome.commandStatus = request.commandStatus;
    return outcome;
}

BmicOutcome standardInquiry(ScsiDevice& device, std::uint8_t (&answer)[36]) {
    // Byte 4, 0x24, is the allocation length of 36 and must stay equal to the size of `answer`.
    std::uint8_t cdb[6] = {0x12, 0x00, 0x00, 0x00, 0x24, 0x00};
    std::uint8_t sense[17] = {};
    std::memset(answer, 0, sizeof(answer));
    _DEXMO_SCSI_REQUEST request;
    std::memset(&request, 0, sizeof(request));
    request.cdb = cdb;
    request.cdbLength = sizeof(cdb);
    request.dataBuffer = answer;
    request.dataLength = sizeof(answer);
    request.senseBuffer = sense;
    request.senseLength = sizeof(sense);
    BmicOutcome outcome;
    outcome.result = device.sendScsiRequest(1, &request);
    outcome.scsiStatus = request.scsiStatus;
    outcome.commandStatus = request.commandStatus;
    return outcome;
}

template <std::uint8_t Command, std::uint32_t SubCode, class Buffer>
BmicStructAdaptorEx<Command, SubCode, Buffer>::BmicStructAdaptorEx(BmicDevice& device, BmicOutcome& outcome) {
    // The offset is looked up by field name at compile time; the assertion keeps the 4-byte copy
    // of the told length inside the first 512 bytes.
    static constexpr std::uint32_t sizeField = BmicLayout::FieldOffset(Buffer::structureName, "dwTotalStructureLength");
    static_assert(sizeField != BmicLayout::kNoField && sizeField + 4 <= kFirstReadBytes, "size field in the first read");
    std::vector<std::uint8_t> buffer(kFirstReadBytes, 0);
    _DEXMO_BMIC_REQUEST request;
    std::memset(&request, 0, sizeof(request));
    request.command = Command;
    request.dataBuffer = buffer.data();
    request.dataLength = kFirstReadBytes;
    outcome.result = device.sendBmicRequest(SubCode, &request);
    outcome.scsiStatus = request.scsiStatus;
    outcome.commandStatus = request.commandStatus;

    // If the first read leaves the buffer zeroed, the total is 0, no second read follows and the
    // first outcome stands. A told length of 512 or less also keeps the first answer, while 1792
    // causes a second read of 1792 bytes.
    std::uint32_t total = 0;
    std::memcpy(&total, buffer.data() + sizeField, sizeof(total));
    if (total > kLargestTransfer) {
        // The command block could ask for its low 16 bits only: reading that
        // many bytes into a buffer of the told size would leave the rest as
        // zeros taken for answers.
        outcome.result = kDXSErrGeneral;
    } else if (total > kFirstReadBytes) {
        // Resizing may move the storage, so the request must be pointed at the buffer again. The
        // statuses are cleared so that those of the first read can't pass for the second's.
        buffer.assign(total, 0);
        request.dataBuffer = buffer.data();
        request.dataLength = total;
        request.scsiStatus = 0;
        request.commandStatus = 0;
        outcome.result = device.sendBmicRequest(SubCode, &request);
        outcome.scsiStatus = request.scsiStatus;
        outcome.commandStatus = request.commandStatus;
    }
    // Done on failure too, so length() is at least 512 whatever the outcome; the caller must check
    // the outcome before trusting fields.
    buffer_.swap(buffer);
}

template <std::uint8_t Command, std::uint32_t SubCode, class Buffer>
std::uint32_t BmicStructAdaptorEx<Command, SubCode, Buffer>::field(std::uint32_t offset, std::uint32_t width) const {
    // Subtracting only after the offset is known to be in range avoids unsigned wrap-around. In a
    // 512-byte answer, offset 510 with width 4 gives 0, since only 2 bytes remain.
    if (offset > buffer_.size() || width > buffer_.size() - offset) {
        return 0;
    }
    return static_cast<std::uint32_t>(BmicLayout::ReadLittleEndian(buffer_.data() + offset, width));
}

// Provides the one instantiation the header declares extern. The trait's command must equal the
// 0x11 named there, or users of IdentifyControllerAdaptor won't link.
template class BmicStructAdaptorEx<IdentifyControllerTrait::command, 1, ID_CTLR_BUF>;

// The address is copied, but the node is only pointed to and never freed here, so it must outlive
// this object.
CissLun::CissLun(RequestChainNode* controllerNode, const std::uint8_t (&address)[8]) : controller(controllerNode) {
    std::memcpy(lun, address, sizeof(lun));
}

// The search starts at the controller node itself. The record holds the caller's request pointer,
// so the carrier works on that request directly and no statuses need copying back.
DexmoStatus CissLun::sendScsiRequest(std::uint32_t subCode, _DEXMO_SCSI_REQUEST* request) {
    typedef WriteOp<CissLun, ScsiRequestStruct> Carrier;
    Carrier* carrier = RequestChainNode::findInChain<Carrier>(controller);
    if (carrier == nullptr) {
        return kDXSErrUnsupported;
    }
    ScsiRequestStruct record = {subCode, request};
    return carrier->write(this, record);
}

DexmoStatus CissLun::readScsiAddressingInfo(std::uint32_t, _DEXMO_SCSI_ADDRESSING_INFO*) {
    return kDXSErrUnsupported;
}

DexmoStatus C5ScsiInterfaceAdaptor::sendScsiRequest(std::uint32_t subCode, _DEXMO_SCSI_REQUEST* request) {
    // Twelve bytes after the 3-byte prefix fill 15 of the 16 below, so this limit also guards the
    // copy. An empty command is allowed and sends the prefix alone.
    if (request == nullptr || request->cdbLength > 12 || (request->cdb == nullptr && request->cdbLength > 0)) {
        return kDXSErrInvalidParameter;
    }
    if (target == nullptr) {
        return kDXSErrUnsupported;
    }
    // For address 5, the inquiry 12 00 00 00 24 00 goes out as C5 05 00 12 00 00 00 24 00 followed
    // by zeros, always 16 bytes long.
    std::uint8_t cdb[16] = {};
    cdb[0] = 0xC5;
    cdb[1] = address;
    cdb[2] = 0;
    if (request->cdbLength > 0) {
        std::memcpy(cdb + 3, request->cdb, request->cdbLength);
    }
    // A separate request keeps the caller's command block untouched. Fields not copied here go out
    // as zero, and the two statuses must be handed back afterwards.
    _DEXMO_SCSI_REQUEST wrapped;
    std::memset(&wrapped, 0, sizeof(wrapped));
    wrapped.cdb = cdb;
    wrapped.cdbLength = sizeof(cdb);
    wrapped.dataBuffer = request->dataBuffer;
    wrapped.dataLength = request->dataLength;
    wrapped.timeout = request->timeout;
    wrapped.senseBuffer = request->senseBuffer;
    wrapped.senseLength = request->senseLength;
    const DexmoStatus result = target->sendScsiRequest(subCode, &wrapped);
    request->scsiStatus = wrapped.scsiStatus;
    request->commandStatus = wrapped.commandStatus;
    return result;
}

DexmoStatus C5ScsiInterfaceAdaptor::readScsiAddressingInfo(std::uint32_t, _DEXMO_SCSI_ADDRESSING_INFO*) {
    return static_cast<DexmoStatus>(0x80000000u);
}

}  // namespace Hardware
