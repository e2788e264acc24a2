#pragma once

// The driver-side nodes of array controllers reached by BMIC commands: they
// find the logical, physical and tape drives behind the controller, answer
// the typed requests of those drives that need the controller, and carry
// BMIC requests to it as BMIC-over-SCSI commands through their own SCSI face.
//
// Both controller kinds are templates over the routing class they serve as
// (the plain controller, its host, remote and fibre-remote forms; the SAS
// controller, its host and remote forms and the non-Kestrel controller), so
// the node keeps its exact routing class. They stay abstract: the class that
// knows how SCSI commands reach the controller supplies sendScsiRequest.

#include <cstdint>
#include <list>
#include <map>
#include <string>
#include <vector>

#include "command/bmic/structures.h"
#include "driver/chain/routing.h"
#include "driver/marshal/manageable_device.h"

namespace Hardware {

// ---- Context records of the drives a plain controller finds -----------------------

class PhysicalDriveProperty : public MemoryManaged {
public:
    std::uint8_t bus = 0;
    std::uint8_t target = 0;
    std::uint8_t lun = 0;
    std::uint8_t driveIndex = 0;  // drive-map bit number with bit 7 set
    bool sataIdentified = false;
    bool indexAddressed = false;
};

class TapeDriveProperty : public MemoryManaged {
public:
    std::uint8_t bus = 0;
    std::uint8_t target = 0;
    std::uint8_t driveIndex = 0;
};

// ---- Context records of the drives a SAS controller finds -----------------------------

class SasPhysicalDriveProperty : public MemoryManaged {
public:
    explicit SasPhysicalDriveProperty(std::uint16_t value) : number(value) {}
    std::uint16_t number;
};

class SasTapeDriveProperty : public MemoryManaged {
public:
    explicit SasTapeDriveProperty(std::uint16_t value) : number(value) {}
    std::uint16_t number;
};

// ---- Sending BMIC commands ------------------------------------------------------------

// The outcome of one request: success only when all three are 0.
struct BmicOutcome {
    DexmoStatus result = kDXSInfoNoErr;
    std::uint8_t scsiStatus = 0;
    std::uint16_t commandStatus = 0;
    bool succeeded() const { return result == kDXSInfoNoErr && scsiStatus == 0 && commandStatus == 0; }
};

// BMIC over SCSI: a 10-byte block (0x26 read, 0x27 write, the command at byte
// 6) sent to the target's SCSI face. A null target answers kDXSErrUnsupported.
class ScsiDeviceToBmicDeviceAdapter : public BmicDevice {
public:
    explicit ScsiDeviceToBmicDeviceAdapter(ScsiDevice* target) : target_(target) {}
    DexmoStatus sendBmicRequest(std::uint32_t subCode, _DEXMO_BMIC_REQUEST* request) override;

private:
    ScsiDevice* target_;
};

// One BMIC read into a zeroed buffer of `length` bytes with sub-code 1.
BmicOutcome readBmic(BmicDevice& device, std::uint8_t command, std::uint16_t driveIndex, std::uint32_t block,
                     std::vector<std::uint8_t>& buffer, std::uint32_t length);

// The standard inquiry (12 00 00 00 24 00, 36 bytes, 17-byte sense, sub-code 1).
BmicOutcome standardInquiry(ScsiDevice& device, std::uint8_t (&answer)[36]);

typedef _IDENTIFY_CONTROLLER ID_CTLR_BUF;

// Reads one structure whose answer tells its own length: first 512 bytes,
// then again at the told length when it is larger. A told length above
// 65,535 (more than the command block can ask for) is a failed command.
template <std::uint8_t Command, std::uint32_t SubCode, class Buffer>
class BmicStructAdaptorEx {
public:
    BmicStructAdaptorEx(BmicDevice& device, BmicOutcome& outcome);
    ~BmicStructAdaptorEx() {}

    const std::uint8_t* data() const { return buffer_.data(); }
    std::uint32_t length() const { return static_cast<std::uint32_t>(buffer_.size()); }
    // A little-endian field of the answer; 0 beyond the bytes read.
    std::uint32_t field(std::uint32_t offset, std::uint32_t width) const;

private:
    std::vector<std::uint8_t> buffer_;
};

extern template class BmicStructAdaptorEx<0x11, 1, ID_CTLR_BUF>;
typedef BmicStructAdaptorEx<0x11, 1, ID_CTLR_BUF> IdentifyControllerAdaptor;

// The drive map rule: drive n is bit n mod 8 of byte n div 8.
inline bool driveMapBit(const std::uint8_t* map, std::uint32_t n) {
    return ((map[n / 8] >> (n % 8)) & 1) != 0;
}

// ---- Settings ----------------------------------------------------------------------

// Inquiry product identifications of the maker's external array controllers
// and its SCSI-to-SATA bulk enclosure, compared whole (16 bytes).
extern const char* const ExternalControllerProducts[3];
bool isExternalControllerProduct(const std::uint8_t* productIdentification);

// The board whose logical LUN list gives volume identifiers byte-swapped
// within each 32-bit word.
extern const std::uint32_t ByteSwappedVolumeIdentifierBoard;

// ---- A CISS logical unit and the 0xC5 wrapper -----------------------------------------

// One logical unit behind a controller: its requests go to the first node
// from the controller upwards that carries CISS-LUN requests.
struct CissLun : public ScsiDevice {
    CissLun(RequestChainNode* controllerNode, const std::uint8_t (&address)[8]);
    DexmoStatus sendScsiRequest(std::uint32_t subCode, _DEXMO_SCSI_REQUEST* request) override;
    // kDXSErrUnsupported.
    DexmoStatus readScsiAddressingInfo(std::uint32_t subCode, _DEXMO_SCSI_ADDRESSING_INFO* info) override;

    RequestChainNode* controller;
    std::uint8_t lun[8];
};

// Wraps a SCSI command of at most 12 bytes in the controller's 0xC5
// pass-through for the device at `address` behind it.
class C5ScsiInterfaceAdaptor : public ScsiDevice {
public:
    C5ScsiInterfaceAdaptor(std::uint8_t deviceAddress, ScsiDevice* carrier) : address(deviceAddress), target(carrier) {}
    DexmoStatus sendScsiRequest(std::uint32_t subCode, _DEXMO_SCSI_REQUEST* request) override;
    // 0x80000000, nothing filled.
    DexmoStatus readScsiAddressingInfo(std::uint32_t subCode, _DEXMO_SCSI_ADDRESSING_INFO* info) override;

    std::uint8_t address;
    ScsiDevice* target;
};

// ---- The plain BMIC controller --------------------------------------------------------

template <class Base>
class BmicControllerNode : public Base, public BmicDevice, public ScsiDevice {
public:
    using Base::read;
    using Base::write;
    BmicControllerNode(ContextRef context, ChainRef parent) : Base(context, parent) {}

    // 0x8003 and 0x8009 logical drives, 0x8005 physical drives, 0x8007 tape
    // drives; any other class kDXSErrUnsupported.
    DexmoStatus discover(void* device, std::uint32_t classCode, ManageableDeviceList& children) override;
    DexmoStatus read(DefaultTapeDrive* drive, _DEXMO_SCSI_ADDRESSING_INFO& address) override;
    DexmoStatus read(DefaultLogicalDrive* drive, _DEXMO_SCSI_ADDRESSING_INFO& address) override;
    DexmoStatus read(DefaultPhysicalDrive* drive, _DEXMO_SCSI_ADDRESSING_INFO& address) override;
    DexmoStatus read(void* device, _DEXMO_PRESENCE_INFO& presence) override;
    DexmoStatus read(DefaultPhysicalDrive* drive, _DEXMO_PRESENCE_INFO& presence) override;
    DexmoStatus read(DefaultLogicalDrive* drive, _DEXMO_PRESENCE_INFO& presence) override;
    DexmoStatus read(DefaultPhysicalDrive* drive, _DEXMO_BMIC_INFO& info) override;
    DexmoStatus read(DefaultTapeDrive* drive, _DEXMO_BMIC_INFO& info) override;
    DexmoStatus write(void* device, BmicRequestStruct& request) override;

    DexmoStatus sendBmicRequest(std::uint32_t subCode, _DEXMO_BMIC_REQUEST* request) override;
    DexmoStatus sendScsiRequest(std::uint32_t subCode, _DEXMO_SCSI_REQUEST* request) override = 0;
    DexmoStatus readScsiAddressingInfo(std::uint32_t subCode, _DEXMO_SCSI_ADDRESSING_INFO* info) override;

    DexmoStatus discoverLogicalDrives(ManageableDeviceList& children);
    DexmoStatus discoverPhysicalDisk(ManageableDeviceList& children);
    DexmoStatus discoverTapeDrive(ManageableDeviceList& children);

private:
    // The walk's identify of drive `x` (block field `block`, shifted form)
    // into a 1792-byte answer.
    BmicOutcome identifyForWalk(std::uint8_t x, std::uint32_t block, std::vector<std::uint8_t>& answer);
    // True when the request was answered from an identify answer this walk
    // already holds.
    bool answerFromWalk(std::uint32_t subCode, _DEXMO_BMIC_REQUEST& request) const;

    struct HeldIdentify {
        std::vector<std::uint8_t> data;
        std::vector<std::uint8_t> sense;
    };
    // Clean identify answers of this walk or stretch of reads by block
    // field, kept while nothing is sent that could change them.
    std::uint64_t heldEpoch_ = 0;
    std::uint64_t heldChange_ = 0;
    std::map<std::uint32_t, HeldIdentify> heldIdentify_;
};

// ---- The SAS BMIC controller ---------------------------------------------------------

enum class LogicalDriveKind { All, Local, External };

template <class Base>
class SasBmicControllerNode : public Base, public BmicDevice, public ScsiDevice {
public:
    using Base::read;
    using Base::write;
    SasBmicControllerNode(ContextRef context, ChainRef parent) : Base(context, parent) {}

    // 0x8003 all, 0x8009 local, 0x800A external logical drives; 0x8005
    // physical drives, 0x8007 tape drives; any other class kDXSErrUnsupported.
    DexmoStatus discover(void* device, std::uint32_t classCode, ManageableDeviceList& children) override;
    DexmoStatus read(void* device, _DEXMO_PRESENCE_INFO& presence) override;
    DexmoStatus read(DefaultPhysicalDrive* drive, _DEXMO_PRESENCE_INFO& presence) override;
    DexmoStatus read(DefaultLogicalDrive* drive, _DEXMO_PRESENCE_INFO& presence) override;
    DexmoStatus read(DefaultTapeDrive* drive, _DEXMO_BMIC_INFO& info) override;
    DexmoStatus read(DefaultPhysicalDrive* drive, _DEXMO_BMIC_INFO& info) override;
    DexmoStatus write(void* device, BmicRequestStruct& request) override;

    DexmoStatus sendBmicRequest(std::uint32_t subCode, _DEXMO_BMIC_REQUEST* request) override;
    DexmoStatus sendScsiRequest(std::uint32_t subCode, _DEXMO_SCSI_REQUEST* request) override = 0;
    // kDXSErrUnsupported.
    DexmoStatus readScsiAddressingInfo(std::uint32_t subCode, _DEXMO_SCSI_ADDRESSING_INFO* info) override;

    DexmoStatus discoverLogicalDrives(LogicalDriveKind kind, ManageableDeviceList& children);
    DexmoStatus discoverPhysicalDrives(ManageableDeviceList& children);
    DexmoStatus discoverTapeDrives(ManageableDeviceList& children);
};

extern template class BmicControllerNode<DefaultBmicController>;
extern template class BmicControllerNode<DefaultHostController>;
extern template class BmicControllerNode<DefaultRemoteController>;
extern template class BmicControllerNode<DefaultFibreRemoteController>;
extern template class SasBmicControllerNode<DefaultSasBmicController>;
extern template class SasBmicControllerNode<DefaultSasHostController>;
extern template class SasBmicControllerNode<DefaultSasRemoteController>;
extern template class SasBmicControllerNode<DefaultNonKestrelController>;

}  // namespace Hardware
