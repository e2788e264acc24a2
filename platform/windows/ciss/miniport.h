#pragma once

// Requests to adapter drivers through the SCSI miniport control code: one
// buffer that starts with the 28-byte control header, passed to the driver
// as input and output, answered in place. This file holds the header, the
// buffer owners, the CSMI request layouts the back ends read and write, and
// the send rule with its busy retry.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "platform/win32_api.h"

namespace Driver {

// Signatures and their time-outs.
constexpr const char* kSignatureCsmiAll = "CSMIALL";
constexpr const char* kSignatureCsmiArray = "CSMIARY";
constexpr const char* kSignatureCsmiSas = "CSMISAS";
constexpr const char* kSignatureControllerCsmi = "VRXCSMI";
constexpr const char* kSignatureFibre = "VRXFC";
constexpr const char* kSignatureCiss = "VRXCISS";
constexpr std::uint32_t kCsmiTimeout = 60;
constexpr std::uint32_t kControllerCsmiTimeout = 180;
constexpr std::uint32_t kFibreTimeout = 0xFFFFFFFFu;
constexpr std::uint32_t kCissTimeout = 180;

// The driver's answer in ReturnCode that means it could not get the resources.
constexpr std::uint32_t kMiniportReturnResourceAlloc = 5;

#pragma pack(push, 1)
struct MiniportHeader {
    std::uint32_t headerLength;  // 0
    char signature[8];           // 4
    std::uint32_t timeout;       // 12
    std::uint32_t controlCode;   // 16
    std::uint32_t returnCode;    // 20
    std::uint32_t length;        // 24: bytes after the header
};
#pragma pack(pop)
static_assert(sizeof(MiniportHeader) == 28, "miniport header layout");

constexpr std::uint32_t kMiniportHeaderLength = sizeof(MiniportHeader);

// Fills the header at the start of a buffer of byteCount bytes (at least 28):
// Length = byteCount - 28, ReturnCode 0.
void fillMiniportHeader(void* buffer, std::uint32_t byteCount, const char* signature, std::uint32_t timeout,
                        std::uint32_t controlCode);

// The header's ReturnCode.
std::uint32_t miniportReturnCode(const void* buffer);

// "CSMIALL" below 10, "CSMIARY" below 20, else "CSMISAS".
const char* csmiSignature(std::uint32_t controlCode);

// One miniport request on an open port: up to five attempts; an attempt
// refused with ERROR_BUSY is followed by a 1000 ms wait (the fifth too), any
// other refusal ends the send. True when an attempt succeeded.
bool sendMiniport(HANDLE port, void* buffer, std::uint32_t byteCount);

// The standard CSMI send: fills the header for the control code (time-out 60,
// Length = byteCount - 28), opens the SCSI port, sends by the rule above and
// closes it. The header's ReturnCode goes to returnCode when given, also after
// a failure. False when nothing reached the driver (buffer shorter than the
// header, port absent, refused).
bool sendCsmiRequestOnPort(std::int32_t port, std::uint32_t controlCode, void* buffer, std::uint32_t byteCount,
                           std::uint32_t* returnCode);

// ---- Request layouts --------------------------------------------------------------
// Each tag names one request: its fixed part and, for the requests that carry
// data, where the data begins and the allocation beyond it.

struct _CSMI_SAS_DRIVER_INFO_BUFFER {
    static constexpr std::uint32_t fixedBytes = 204;
    static constexpr std::uint32_t driverName = 28;  // 81 characters
    static constexpr std::uint32_t majorRevision = 190;
    static constexpr std::uint32_t minorRevision = 192;
    static constexpr std::uint32_t buildRevision = 194;
    static constexpr std::uint32_t releaseRevision = 196;
};

struct _CSMI_SAS_CNTLR_CONFIG_BUFFER {
    static constexpr std::uint32_t fixedBytes = 208;
    static constexpr std::uint32_t boardId = 40;
    static constexpr std::uint32_t slotNumber = 44;
    static constexpr std::uint32_t controllerClass = 46;
    static constexpr std::uint32_t pciBus = 48;
    static constexpr std::uint32_t pciDevice = 49;
    static constexpr std::uint32_t pciFunction = 50;
    static constexpr std::uint32_t serialNumber = 80;  // 81 characters, 64 used
    static constexpr std::uint32_t firmwareMajor = 162;
    static constexpr std::uint32_t firmwareMinor = 164;
    static constexpr std::uint32_t firmwareBuild = 166;
    static constexpr std::uint32_t firmwareRelease = 168;
    static constexpr std::uint32_t biosMajor = 170;
    static constexpr std::uint32_t biosMinor = 172;
    static constexpr std::uint32_t biosBuild = 174;
    static constexpr std::uint32_t biosRelease = 176;
    static constexpr std::uint32_t controllerFlags = 180;
    static constexpr std::uint8_t classHostBusAdapter = 5;
};

struct _CSMI_SAS_CNTLR_STATUS_BUFFER {
    static constexpr std::uint32_t fixedBytes = 64;
    static constexpr std::uint32_t status = 28;
};

struct _CSMI_SAS_PHY_INFO_BUFFER {
    static constexpr std::uint32_t fixedBytes = 2080;
    static constexpr std::uint32_t numberOfPhys = 28;
    static constexpr std::uint32_t firstEntry = 32;
    static constexpr std::uint32_t entryBytes = 64;
    // Within an entry.
    static constexpr std::uint32_t phyIdentifier = 20;
    static constexpr std::uint32_t portIdentifier = 28;
    static constexpr std::uint32_t attachedDeviceType = 36;
    static constexpr std::uint32_t attachedTargetProtocols = 39;
    static constexpr std::uint32_t attachedSasAddress = 48;
};

struct _CSMI_SAS_SMP_PASSTHRU_BUFFER {
    static constexpr std::uint32_t fixedBytes = 2092;
    static constexpr std::uint32_t phyIdentifier = 28;
    static constexpr std::uint32_t portIdentifier = 29;
    static constexpr std::uint32_t connectionRate = 30;
    static constexpr std::uint32_t destinationSasAddress = 32;
    static constexpr std::uint32_t requestLength = 40;
    static constexpr std::uint32_t requestFrame = 44;  // 1020 bytes
    static constexpr std::uint32_t connectionStatus = 1064;
    static constexpr std::uint32_t responseBytes = 1068;
    static constexpr std::uint32_t responseFrame = 1072;  // 1020 bytes
};

struct _CSMI_SAS_SSP_PASSTHRU_BUFFER {
    static constexpr std::uint32_t dataOffset = 368;
    static constexpr std::uint32_t fixedBytes = 376;  // allocated and sent: fixedBytes + n
    static constexpr std::uint32_t phyIdentifier = 28;
    static constexpr std::uint32_t portIdentifier = 29;
    static constexpr std::uint32_t connectionRate = 30;
    static constexpr std::uint32_t destinationSasAddress = 32;
    static constexpr std::uint32_t logicalUnit = 40;
    static constexpr std::uint32_t cdbLength = 48;
    static constexpr std::uint32_t cdb = 52;
    static constexpr std::uint32_t flags = 68;
    static constexpr std::uint32_t dataLength = 96;
    static constexpr std::uint32_t dataPresent = 104;
    static constexpr std::uint32_t scsiStatus = 105;
    static constexpr std::uint32_t responseLength = 106;  // big-endian
    static constexpr std::uint32_t response = 108;        // 256 bytes
    static constexpr std::uint32_t bytesTransferred = 364;
};
typedef _CSMI_SAS_SSP_PASSTHRU_BUFFER CSMI_SAS_SSP_PASSTHRU_BUFFER;

// The controller extension ("VRXCSMI"): shorter bodies, standard offsets.
namespace ControllerCsmi {
constexpr std::uint32_t kConfigurationCode = 2;
constexpr std::uint32_t kConfigurationBytes = 196;
constexpr std::uint32_t kDriverInformationCode = 1;
constexpr std::uint32_t kDriverInformationBytes = 200;
constexpr std::uint32_t kStatusCode = 3;
constexpr std::uint32_t kStatusBytes = 64;
constexpr std::uint32_t kStatusReasonCode = 36;  // 16-bit
constexpr std::uint32_t kPciDomainValid = 52;    // 16-bit, non-zero: the domain at 54 holds
constexpr std::uint32_t kPciDomain = 54;
constexpr std::uint8_t kClassArrayController = 4;
constexpr std::uint8_t kClassFibreAdapter = 3;
}  // namespace ControllerCsmi

// The fibre extension ("VRXFC").
struct _CSMI_FC_SCSI3_PASSTHRU_BUFFER {
    static constexpr std::uint32_t dataOffset = 148;
    static constexpr std::uint32_t fixedBytes = 156;  // allocated: fixedBytes + n; sent: dataOffset + n
    static constexpr std::uint32_t fibreAddress = 28;
    static constexpr std::uint32_t fibreLun = 32;
    static constexpr std::uint32_t cdbFieldLength = 40;
    static constexpr std::uint32_t bus = 41;
    static constexpr std::uint32_t target = 42;
    static constexpr std::uint32_t cdb = 44;  // 16 bytes
    static constexpr std::uint32_t direction = 60;
    static constexpr std::uint32_t scsiStatus = 84;
    static constexpr std::uint32_t sense = 88;  // 40 bytes
};

namespace Fibre {
constexpr std::uint32_t kAddressQueryCode = 1;
constexpr std::uint32_t kAddressQueryBytes = 44;
constexpr std::uint32_t kPassThroughCode = 2;
constexpr std::uint32_t kIdentityQueryCode = 3;
constexpr std::uint32_t kIdentityQueryBytes = 60;
}  // namespace Fibre

// The CISS pass-through of the array-controller driver ("VRXCISS", code 2).
struct _CSMI_CISS_PASSTHRU_BUFFER {
    static constexpr std::uint32_t dataOffset = 148;
    static constexpr std::uint32_t fixedBytes = 156;  // allocated: fixedBytes + n; sent: dataOffset + n
    static constexpr std::uint32_t lunAddress = 28;
    static constexpr std::uint32_t timeout = 36;  // 16-bit
    static constexpr std::uint32_t cdbLength = 38;
    static constexpr std::uint32_t cdb = 40;  // 16 bytes
    static constexpr std::uint32_t direction = 56;
    static constexpr std::uint32_t scsiStatus = 76;
    static constexpr std::uint32_t commandStatus = 78;  // 16-bit
    static constexpr std::uint32_t sense = 92;          // 40 bytes
    static constexpr std::uint32_t senseBytes = 40;
};

// The driver-control request of the array-controller driver ("VRXCISS", code 4).
namespace CissDriverControl {
constexpr std::uint32_t kControlCode = 4;
constexpr std::uint32_t kBytes = 148;
constexpr std::uint32_t kLunAddress = 28;
constexpr std::uint32_t kCdb = 36;  // 16 bytes
constexpr std::uint32_t kCommandStatus = 52;
}  // namespace CissDriverControl

constexpr std::uint32_t kCissPassThroughCode = 2;

// Whether an open-ended request of fixedBytes + n bytes fits a 32-bit size.
inline bool openEndFits(std::uint32_t fixedBytes, std::uint32_t dataLength) {
    return dataLength <= 0xFFFFFFFFu - fixedBytes;
}

// Little-endian field access inside a request buffer.
inline void putLe16(std::uint8_t* at, std::uint16_t value) {
    at[0] = static_cast<std::uint8_t>(value);
    at[1] = static_cast<std::uint8_t>(value >> 8);
}
inline void putLe32(std::uint8_t* at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        at[i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
}
inline std::uint16_t le16(const std::uint8_t* at) {
    return static_cast<std::uint16_t>(at[0] | (at[1] << 8));
}
inline std::uint32_t le32(const std::uint8_t* at) {
    return static_cast<std::uint32_t>(at[0]) | (static_cast<std::uint32_t>(at[1]) << 8) |
           (static_cast<std::uint32_t>(at[2]) << 16) | (static_cast<std::uint32_t>(at[3]) << 24);
}

// ---- Buffer owners ------------------------------------------------------------------

// Owner of one zero-filled heap buffer of a request of type T: the open-ended
// data area begins at dataOffset and holds dataLength bytes; size() bytes are
// allocated. Freed with the holder.
template <class T>
class OpenEndStruct {
public:
    // Fixed requests: T::fixedBytes, no data area.
    OpenEndStruct() : OpenEndStruct(T::fixedBytes, 0, T::fixedBytes) {}
    OpenEndStruct(std::uint32_t dataOffset, std::uint32_t dataLength, std::size_t allocated)
        : bytes_(new std::uint8_t[allocated]()), dataOffset_(dataOffset), dataLength_(dataLength), size_(allocated) {}
    virtual ~OpenEndStruct() {}
    OpenEndStruct(const OpenEndStruct&) = delete;
    OpenEndStruct& operator=(const OpenEndStruct&) = delete;

    std::uint8_t* bytes() { return bytes_.get(); }
    const std::uint8_t* bytes() const { return bytes_.get(); }
    std::uint8_t* data() { return bytes_.get() + dataOffset_; }
    MiniportHeader& header() { return *reinterpret_cast<MiniportHeader*>(bytes_.get()); }
    std::uint32_t dataOffset() const { return dataOffset_; }
    std::uint32_t dataLength() const { return dataLength_; }
    std::size_t size() const { return size_; }

private:
    std::unique_ptr<std::uint8_t[]> bytes_;
    std::uint32_t dataOffset_;
    std::uint32_t dataLength_;
    std::size_t size_;
};

// A fixed standard CSMI request with its header filled for Code.
template <class T, std::uint32_t Code>
class InitializedSasBuffer : public OpenEndStruct<T> {
public:
    InitializedSasBuffer() {
        fillMiniportHeader(this->bytes(), T::fixedBytes, csmiSignature(Code), kCsmiTimeout, Code);
    }
};

// The address of one device on a fibre adapter's port, as the address
// query answers it.
struct FibreDeviceAddress {
    std::uint8_t bus;
    std::uint8_t target;
    std::uint8_t logicalUnit;
    std::uint8_t reserved;
    std::uint32_t fibreAddress;
    std::uint8_t fibreLun[8];
};

// The fibre SCSI pass-through: direction 1 data in, 2 data out, 3 no data.
// The caller sends sendBytes() in and out.
class CsmiFibrePassThruBuffer : public OpenEndStruct<_CSMI_FC_SCSI3_PASSTHRU_BUFFER> {
public:
    // valid() is false for a CDB longer than 16 bytes, a missing CDB or data
    // buffer, or a data length whose buffer size does not fit 32 bits; then
    // only the fixed part is allocated and nothing is built.
    CsmiFibrePassThruBuffer(std::uint32_t direction, const FibreDeviceAddress& address, const std::uint8_t* cdb,
                            std::uint8_t cdbLength, const void* data, std::uint32_t dataLength);
    std::uint32_t sendBytes() const { return dataOffset() + dataLength(); }
    bool valid() const { return valid_; }

private:
    bool valid_;
};

}  // namespace Driver
