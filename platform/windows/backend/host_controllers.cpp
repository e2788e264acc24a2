/*
 * Turns requests for array controllers, and for the remote controllers and drives below them, into
 * eight-byte CISS unit addresses and hands them to the driver's handler further up the chain.
 * Discovery asks a host controller for its physical LUN list, filters it, and hangs each remote
 * controller's address on its new node. That stored address is the link for later work: names,
 * records, requests to the remote controller and the addresses of drives behind it are built from
 * it. Device records are filled in stages, first from the controller's own answers and then by a
 * node higher in the chain. The plain and SAS families follow the same path but differ in
 * filtering and in how they number drives.
 */
#include "platform/windows/backend/host_controllers.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "driver/api/dexmo_api.h"
#include "driver/log/my_log.h"
#include "platform/windows/hardware/drives.h"

namespace Hardware {

namespace {

// IDENTIFY_CONTROLLER fields read here.
constexpr std::uint32_t kRamFirmwareRev = 5;
// First of four consecutive one-byte revision numbers, as with the RAM revision before it.
constexpr std::uint32_t kRomFirmwareRev = 9;
// A four-byte field; the two masks below, bits 26 and 28, are tested against it as a whole.
constexpr std::uint32_t kYetMoreControllerFlags = 184;
constexpr std::uint32_t kPciSlot = 189;
constexpr std::uint32_t kPcieGeneration = 290;
constexpr std::uint32_t kPcieWidth = 291;
constexpr std::uint32_t kSoftwareRaidFlag = 0x04000000u;
constexpr std::uint32_t kExtendedReportFlag = 0x10000000u;

// SUBSYSTEM_PARAMETERS.
constexpr std::uint8_t kSenseSubsystemInformation = 0x66;
// Large enough for the 32-byte serial number, which ends at byte 75.
constexpr std::uint32_t kSubsystemBytes = 512;
constexpr std::uint32_t kControllerSerialNumber = 44;

// _DEXMO_HOST_DEVICE_INFO offsets.
constexpr std::size_t kHostBusType = 0;
constexpr std::size_t kHostSlot = 8;
constexpr std::size_t kHostWord24 = 24;
// The serial number takes 32 bytes from here, up to byte 71.
constexpr std::size_t kHostSerial = 40;
constexpr std::size_t kHostRomVersion = 360;
constexpr std::size_t kHostPcieGeneration = 785;
constexpr std::size_t kHostPcieWidth = 786;

// An 8-byte header and 1000 entries of 8 bytes. The same length is written out by hand in the
// command block of reportPhysicalLuns, so the two must change together.
constexpr std::uint32_t kReportLunsBytes = 8008;
constexpr std::uint32_t kMostReportedLuns = 1000;
constexpr std::uint8_t kArrayControllerType = 0x0C;

// The address of the host controller itself, and the starting point for building a local drive's
// address.
const std::uint8_t kZeroLun[8] = {};

std::uint8_t* bytesOf(_DEXMO_HOST_DEVICE_INFO& record) {
    return reinterpret_cast<std::uint8_t*>(&record);
}

std::uint8_t* bytesOf(_DEXMO_REMOTE_DEVICE_INFO& record) {
    return reinterpret_cast<std::uint8_t*>(&record);
}

// Copying bytes lets the value go to any offset, whatever its alignment, in the machine's own byte
// order.
void put16(std::uint8_t* at, std::uint16_t value) {
    std::memcpy(at, &value, sizeof(value));
}

void put32(std::uint8_t* at, std::uint32_t value) {
    std::memcpy(at, &value, sizeof(value));
}

std::string decimal(unsigned value) {
    return std::to_string(value);
}

// Hands a request for the unit to the driver's CISS-LUN handler found from
// `from` upwards.
DexmoStatus routeToUnit(RequestChainNode* from, CissLun& unit, std::uint32_t subCode, _DEXMO_SCSI_REQUEST* request) {
    // The handler gets pointers to `unit` and to a record on this stack, so both are good only for
    // the length of the call. A null start node and a chain without a handler give the same
    // answer, kDXSErrUnsupported.
    typedef WriteOp<CissLun, ScsiRequestStruct> Carrier;
    Carrier* carrier = from != nullptr ? from->findInChainKept<Carrier>() : nullptr;
    if (carrier == nullptr) {
        return kDXSErrUnsupported;
    }
    ScsiRequestStruct record = {subCode, request};
    return carrier->write(&unit, record);
}

// Here the caller supplies the target address, and it is used as it stands. The null test must
// come first because both the address and the inner SCSI request are read through the pointer.
DexmoStatus routePassThrough(RequestChainNode* controller, PassthruRequestStruct& request) {
    if (request.request == nullptr) {
        return kDXSErrInvalidParameter;
    }
    CissLun unit(controller, request.request->targetAddress);
    return routeToUnit(controller, unit, request.subCode, &request.request->scsi);
}

// For a drive, a result means that it sits behind a remote controller and its address must be
// built on that controller's; null selects the local form.
RemoteControllerProperty* remoteProperty(RequestChainNode* node) {
    return node != nullptr ? node->findContext<RemoteControllerProperty>() : nullptr;
}

// A remote controller's own address record (discovery hangs it on the node).
RemoteControllerProperty* ownRemoteProperty(RequestChainNode* node) {
    return remoteProperty(node);
}

// The part of the remote-device record the host controller adds.
void completeRemoteRecord(RequestChainNode* controller, _DEXMO_REMOTE_DEVICE_INFO& record) {
    // Without an address record nothing is written, and the record keeps what the caller put
    // there.
    RemoteControllerProperty* property = ownRemoteProperty(controller);
    if (property == nullptr) {
        return;
    }
    std::uint8_t* bytes = bytesOf(record);
    // Byte 3 of the address holds a number counted from one, while the record counts from zero:
    // 0x02 gives 1. A zero there wraps to 255.
    bytes[32] = static_cast<std::uint8_t>((property->unit.lun[3] & 0x1F) - 1);
    std::memcpy(bytes + 66, property->unit.lun, 8);
}

// The first four address bytes are read as one number in the machine's byte order. On a
// little-endian machine 01 00 00 02 gives "rctrl 2000001 2000002". A node without an address
// record is named "rctrl 0 1".
DexmoStatus remoteName(RequestChainNode* controller, std::string& name) {
    RemoteControllerProperty* property = ownRemoteProperty(controller);
    std::uint32_t a = 0;
    if (property != nullptr) {
        std::memcpy(&a, property->unit.lun, sizeof(a));
    }
    char text[40];
    std::snprintf(text, sizeof(text), "rctrl %x %x", a, a + 1);
    name = text;
    return kDXSInfoNoErr;
}

// A null drive or one of another type yields 0, which callers cannot tell from a real drive number
// 0.
std::int32_t driveNumber(RequestChainNode* drive) {
    if (auto* physical = dynamic_cast<WindowsPhysicalDrive*>(drive)) {
        return physical->number();
    }
    if (auto* tape = dynamic_cast<WindowsTapeDrive*>(drive)) {
        return tape->number();
    }
    if (auto* logical = dynamic_cast<WindowsLogicalDrive*>(drive)) {
        return logical->number();
    }
    return 0;
}

// Logical drive L: local form, or behind the remote controller R.
void logicalUnit(CissLun& unit, std::uint32_t number, bool sas, RemoteControllerProperty* remote) {
    // Behind a remote controller the address starts as a copy of that controller's, and the low
    // six bits of its byte 3 move to byte 2, since byte 3 is needed for the 0x40 mark. With remote
    // byte 3 = 0x02 and number 5 the first four bytes are 05 00 02 40.
    if (remote != nullptr) {
        std::memcpy(unit.lun, remote->unit.lun, 8);
        unit.lun[2] = static_cast<std::uint8_t>(remote->unit.lun[3] & 0x3F);
        unit.lun[1] = static_cast<std::uint8_t>((number >> 8) & 0xFF);
    } else if (sas) {
        // Local SAS drives carry the high byte of the number too: 0x102 gives 02 01 00 40. The
        // local plain form uses the low byte only.
        unit.lun[1] = static_cast<std::uint8_t>((number >> 8) & 0xFF);
    }
    unit.lun[0] = static_cast<std::uint8_t>(number & 0xFF);
    unit.lun[3] = 0x40;
}

// Physical or tape drive at (byte 6, byte 7), behind R when there is one.
void driveUnit(CissLun& unit, bool physical, std::uint8_t byte6, std::uint8_t byte7, RemoteControllerProperty* remote) {
    // Sets bytes 3, 6 and 7 at most, so for a local drive the caller must pass in a zeroed unit.
    if (remote != nullptr) {
        std::memcpy(unit.lun, remote->unit.lun, 8);
    }
    if (physical) {
        // The mark is added with OR so that the low bits of a remote controller's byte 3 survive:
        // 0x02 becomes 0xC2. Tape drives go without the mark.
        unit.lun[3] = static_cast<std::uint8_t>(unit.lun[3] | 0xC0);
    }
    unit.lun[6] = byte6;
    unit.lun[7] = byte7;
}

template <class Drive>
DexmoStatus plainDriveUnit(RequestChainNode* controller, Drive* drive, bool physical, CissLun& unit) {
    // On failure the unit is left as the zero address, which is the controller itself. Callers
    // must check the status before sending, or the drive's command would go to the controller.
    unit = CissLun(controller, kZeroLun);
    typedef ReadOp<Drive, _DEXMO_SCSI_ADDRESSING_INFO> AddressReader;
    AddressReader* reader = RequestChainNode::findInChain<AddressReader>(controller);
    _DEXMO_SCSI_ADDRESSING_INFO address = {0, 0, 0};
    if (reader == nullptr || drive == nullptr || reader->read(drive, address) != kDXSInfoNoErr) {
        return kDXSErrGeneral;
    }
    // Path 0, target 5 on a local physical drive gives byte 3 = 0xC0, byte 6 = 05 and byte 7 = 01.
    driveUnit(unit, physical, address.targetId, static_cast<std::uint8_t>(address.pathId + 1), remoteProperty(drive));
    return kDXSInfoNoErr;
}

template <class Drive>
DexmoStatus sasDriveUnit(RequestChainNode* controller, Drive* drive, bool physical, CissLun& unit) {
    // The address comes from the drive number alone, without asking the chain, so this cannot
    // fail. Number 0x105 gives byte 6 = 05 and byte 7 = 02; number 8 gives 08 and 01.
    unit = CissLun(controller, kZeroLun);
    const std::uint32_t number = static_cast<std::uint32_t>(driveNumber(drive));
    driveUnit(unit, physical, static_cast<std::uint8_t>(number & 0xFF), static_cast<std::uint8_t>(((number >> 8) + 1) & 0xFF),
              remoteProperty(drive));
    return kDXSInfoNoErr;
}

// The host-device fields both host controllers write before the driver's
// fill; false when the identify-controller read failed.
bool readHostDevice(BmicDevice& bmic, _DEXMO_HOST_DEVICE_INFO& record, bool sas) {
    // The name goes into the log lines only; `sas` also decides whether the PCIe fields are
    // written.
    const char* who = sas ? "DefaultSasHostController" : "DefaultHostController";
    dexmoPlainLine(std::string("---- [") + who + "::read HOST_DEVICE_INFO] ----");
    BmicOutcome outcome;
    IdentifyControllerAdaptor identify(bmic, outcome);
    // Nothing has been written to the record at this point, so a failed identify leaves it as the
    // caller passed it.
    if (!outcome.succeeded()) {
        return false;
    }
    std::uint8_t* bytes = bytesOf(record);
    put32(bytes + kHostBusType, 2);
    // These bytes share their place with the start of the serial number, which is copied over them
    // below when the subsystem read succeeds.
    for (std::uint32_t i = 0; i < 4; ++i) {
        bytes[kHostSerial + i] = static_cast<std::uint8_t>(identify.field(kRamFirmwareRev + i, 1));
    }
    char rom[64];
    // Four one-byte values give at most "255 255 255 255", 15 characters. The copy below takes the
    // terminating NUL along.
    std::snprintf(rom, sizeof(rom), "%d %d %d %d", static_cast<int>(identify.field(kRomFirmwareRev, 1)),
                  static_cast<int>(identify.field(kRomFirmwareRev + 1, 1)),
                  static_cast<int>(identify.field(kRomFirmwareRev + 2, 1)),
                  static_cast<int>(identify.field(kRomFirmwareRev + 3, 1)));
    std::memcpy(bytes + kHostRomVersion, rom, std::strlen(rom) + 1);

    std::vector<std::uint8_t> subsystem;
    // A failure here is not fatal: the serial number is left out and the rest of the record is
    // still filled.
    if (readBmic(bmic, kSenseSubsystemInformation, 0, 0, subsystem, kSubsystemBytes).succeeded()) {
        std::memcpy(bytes + kHostSerial, subsystem.data() + kControllerSerialNumber, 32);
    }
    put32(bytes + kHostWord24, 0x18000);
    // Three cases in order of precedence. The software RAID flag forces slot 0 whatever the slot
    // byte says; a slot byte of 255 means that no slot was reported, and the default stays; any
    // other value is the slot.
    std::uint16_t slot = 255;
    const std::string reader = std::string(who) + "::read";
    if ((identify.field(kYetMoreControllerFlags, 4) & kSoftwareRaidFlag) != 0) {
        slot = 0;
        dexmoPlainLine(reader + ": SW Raid Controller set to slot 0");
    } else if (identify.field(kPciSlot, 1) == 255) {
        dexmoPlainLine(reader + ": Option ROM failed to return value, default of 255 used.");
    } else {
        slot = static_cast<std::uint16_t>(identify.field(kPciSlot, 1));
        dexmoTrace(sas ? 340 : 215, reader + ": PCI Option ROM Field says slot = " + decimal(slot));
    }
    put16(bytes + kHostSlot, slot);
    if (sas) {
        bytes[kHostPcieGeneration] = static_cast<std::uint8_t>(identify.field(kPcieGeneration, 1));
        bytes[kHostPcieWidth] = static_cast<std::uint8_t>(identify.field(kPcieWidth, 1));
    }
    return true;
}

// The record already holds the controller's own fields when the chain's handler gets it, so that
// handler can keep or replace them. Its status becomes the answer of the whole read.
DexmoStatus completeHostDevice(RequestChainNode* node, _DEXMO_HOST_DEVICE_INFO& record) {
    typedef ReadOp<RequestChainNode, _DEXMO_HOST_DEVICE_INFO> Fill;
    Fill* fill = RequestChainNode::findInChain<Fill>(node);
    if (fill == nullptr) {
        return kDXSErrUnsupported;
    }
    return fill->read(node, record);
}

// The constructor takes an array of exactly eight bytes, which a pointer into the list cannot
// provide, hence the local copy.
void unitFromEntry(RequestChainNode* controller, const std::uint8_t* entry, CissLun& unit) {
    std::uint8_t address[8];
    std::memcpy(address, entry, sizeof(address));
    unit = CissLun(controller, address);
}

}  // namespace

// Each text is padded with spaces to 16 characters. Both users need this: isUnsupportedProduct
// compares 16 raw bytes, and the factory compares whole strings.
const char* const UnsupportedProducts[4] = {
    "ZX SHELF S100   ",
    "ZX SHELF S200   ",
    "ZX SHELF S300   ",
    "ZX VAULT V10    ",
};

// Takes the 16 raw bytes at offset 16 of an inquiry answer; no terminating NUL is needed.
bool isUnsupportedProduct(const std::uint8_t* productIdentification) {
    for (const char* product : UnsupportedProducts) {
        if (std::memcmp(productIdentification, product, 16) == 0) {
            return true;
        }
    }
    return false;
}

// The length is big-endian, counts bytes, and leaves out the header: 00 00 00 18 is 24, which
// makes 3 entries.
std::uint32_t ReportPhysicalLunsAnswer::listLength() const {
    return (static_cast<std::uint32_t>(data[0]) << 24) | (static_cast<std::uint32_t>(data[1]) << 16) |
           (static_cast<std::uint32_t>(data[2]) << 8) | data[3];
}

// The length comes from the device and may be more than was transferred. Without the limit a loop
// over the entries could run past the buffer.
std::uint32_t ReportPhysicalLunsAnswer::entries() const {
    const std::uint32_t count = listLength() / 8;
    return count < kMostReportedLuns ? count : kMostReportedLuns;
}

void reportPhysicalLuns(ScsiDevice& device, std::uint8_t flags, ReportPhysicalLunsAnswer& answer) {
    // Bytes 6 to 9 hold the allocation length, big-endian: 0x00001F48 is 8008.
    std::uint8_t cdb[12] = {0xC3, flags, 0, 0, 0, 0, 0x00, 0x00, 0x1F, 0x48, 0, 0};
    std::uint8_t sense[17] = {};
    // Clearing first makes a short or missing answer read as zeros, and lets the same buffer be
    // used for a second report.
    std::memset(answer.data, 0, sizeof(answer.data));
    _DEXMO_SCSI_REQUEST request;
    std::memset(&request, 0, sizeof(request));
    request.cdb = cdb;
    request.cdbLength = sizeof(cdb);
    request.dataBuffer = answer.data;
    request.dataLength = kReportLunsBytes;
    request.senseBuffer = sense;
    request.senseLength = sizeof(sense);
    const DexmoStatus result = device.sendScsiRequest(1, &request);
    // Four conditions must hold: the call succeeded, the SCSI status is zero, the sense data is
    // empty, and the command status has no bit set other than bit 1. Command status 0 and 2 are
    // therefore both accepted.
    answer.accepted = result == kDXSInfoNoErr && request.scsiStatus == 0 && sense[0] == 0 &&
                      (request.commandStatus & ~static_cast<std::uint16_t>(2)) == 0;
}

// Picks out controllers by address alone. With byte 0 lowest, bytes 0 to 2 must not all be zero,
// the low six bits of byte 3 must not be zero, and byte 6 and the low six bits of byte 7 must be
// zero. 01 00 00 02 00 00 00 00 passes; an entry with 05 01 in bytes 6 and 7 fails, as does an
// all-zero one.
bool passesControllerBitTest(const std::uint8_t* entry) {
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i) {
        v = (v << 8) | entry[i];
    }
    const std::uint64_t bits48to61 = 0x3FFF000000000000ull;
    return (v & 0x00FFFFFFull) != 0 && (v & 0x3F000000ull) != 0 && (v & bits48to61) == 0;
}

// ---- Plain host controller --------------------------------------------------------------

WindowsHostController::WindowsHostController(ContextRef context, ChainRef parent)
    : BmicControllerNode<DefaultHostController>(context, parent) {}

// The result of either branch is dropped, so a caller can learn of a failed discovery only from
// the missing children.
DexmoStatus WindowsHostController::discover(void* device, std::uint32_t classCode, ManageableDeviceList& children) {
    if (classCode == DX_CLASS_REMOTE_DEVICE) {
        discoverRemoteControllers(children);
    } else {
        BmicControllerNode<DefaultHostController>::discover(device, classCode, children);
    }
    return kDXSInfoNoErr;
}

DexmoStatus WindowsHostController::discoverRemoteControllers(ManageableDeviceList& children) {
    // Kept on the heap because the list buffer takes about 8 KB.
    std::unique_ptr<ReportPhysicalLunsAnswer> answer(new ReportPhysicalLunsAnswer);
    reportPhysicalLuns(*this, 0, *answer);
    if (!answer->accepted) {
        return kDXSInfoNoErr;
    }
    const std::uint32_t count = answer->entries();
    for (std::uint32_t i = 0; i < count; ++i) {
        CissLun unit(this, kZeroLun);
        unitFromEntry(this, answer->entry(i), unit);
        std::uint8_t inquiry[36];
        // The list holds every kind of physical device, so each entry is asked for its type and
        // only array controllers go on. One that does not answer is skipped.
        if (!standardInquiry(unit, inquiry).succeeded() || (inquiry[0] & 0x1F) != kArrayControllerType) {
            continue;
        }
        // The record keeps the unit address taken from the list. Without it the write to this
        // remote controller could only answer kDXSErrGeneral.
        ChainRef node(new WindowsRemoteController(ContextRef(new RemoteControllerProperty(unit)), self()));
        children.push_back(new RemoteControllerBinding(node));
    }
    return kDXSInfoNoErr;
}

// Base-class helpers and reportPhysicalLuns reach the controller through this call, which
// addresses it with the zero LUN.
DexmoStatus WindowsHostController::sendScsiRequest(std::uint32_t subCode, _DEXMO_SCSI_REQUEST* request) {
    CissLun unit(this, kZeroLun);
    return routeToUnit(this, unit, subCode, request);
}

DexmoStatus WindowsHostController::readScsiAddressingInfo(std::uint32_t, _DEXMO_SCSI_ADDRESSING_INFO* info) {
    if (info == nullptr) {
        return kDXSErrInvalidParameter;
    }
    *info = {0, 0, 0};
    return kDXSInfoNoErr;
}

DexmoStatus WindowsHostController::read(void*, _DEXMO_SCSI_ADDRESSING_INFO& address) {
    address = {0, 0, 0};
    return kDXSInfoNoErr;
}

// The chain's handler is asked only after identify succeeded, so a dead controller gives
// kDXSErrDriver and not a half-filled success.
DexmoStatus WindowsHostController::read(void*, _DEXMO_HOST_DEVICE_INFO& record) {
    if (!readHostDevice(*this, record, false)) {
        return kDXSErrDriver;
    }
    return completeHostDevice(this, record);
}

DexmoStatus WindowsHostController::read(DefaultRemoteController* controller, std::string& name) {
    return remoteName(controller, name);
}

DexmoStatus WindowsHostController::read(DefaultRemoteController* controller, _DEXMO_SCSI_ADDRESSING_INFO& address) {
    // Byte 7 of the address counts from one, so 01 is reported as LUN 0. Without an address record
    // the zero address is used, and the LUN wraps to 255.
    RemoteControllerProperty* property = ownRemoteProperty(controller);
    const std::uint8_t* lun = property != nullptr ? property->unit.lun : kZeroLun;
    address.pathId = 0;
    address.targetId = lun[6];
    address.lun = static_cast<std::uint8_t>(lun[7] - 1);
    return kDXSInfoNoErr;
}

// Called by the remote controller near the end of its own read, to add the fields that depend on
// its address.
DexmoStatus WindowsHostController::read(DefaultRemoteController* controller, _DEXMO_REMOTE_DEVICE_INFO& record) {
    completeRemoteRecord(controller, record);
    return kDXSInfoNoErr;
}

// The device argument is ignored: a request arriving by this overload goes to the host controller
// itself.
DexmoStatus WindowsHostController::write(void*, ScsiRequestStruct& request) {
    CissLun unit(this, kZeroLun);
    return routeToUnit(this, unit, request.subCode, request.request);
}

DexmoStatus WindowsHostController::write(void*, PassthruRequestStruct& request) {
    return routePassThrough(this, request);
}

DexmoStatus WindowsHostController::write(DefaultRemoteController* controller, ScsiRequestStruct& request) {
    RemoteControllerProperty* property = ownRemoteProperty(controller);
    if (property == nullptr) {
        return kDXSErrGeneral;
    }
    // A copy is passed on because the handler receives a pointer it may write through, and the
    // stored address must stay as discovered.
    CissLun unit = property->unit;
    return routeToUnit(this, unit, request.subCode, request.request);
}

// The drive number is used as it is, both locally and behind a remote controller; the SAS version
// adds one in the remote case.
DexmoStatus WindowsHostController::unitOf(DefaultLogicalDrive* drive, CissLun& unit) {
    unit = CissLun(this, kZeroLun);
    logicalUnit(unit, static_cast<std::uint32_t>(driveNumber(drive)), false, remoteProperty(drive));
    return kDXSInfoNoErr;
}

// Needs an address handler in the chain, unlike the SAS version, and so can fail.
DexmoStatus WindowsHostController::unitOf(DefaultPhysicalDrive* drive, CissLun& unit) {
    return plainDriveUnit(this, drive, true, unit);
}

DexmoStatus WindowsHostController::unitOf(DefaultTapeDrive* drive, CissLun& unit) {
    return plainDriveUnit(this, drive, false, unit);
}

DexmoStatus WindowsHostController::write(DefaultPhysicalDrive* drive, ScsiRequestStruct& request) {
    CissLun unit(this, kZeroLun);
    const DexmoStatus built = unitOf(drive, unit);
    // The status decides first, since after a failure `unit` still addresses the controller.
    return built != kDXSInfoNoErr ? built : routeToUnit(this, unit, request.subCode, request.request);
}

DexmoStatus WindowsHostController::write(DefaultLogicalDrive* drive, ScsiRequestStruct& request) {
    CissLun unit(this, kZeroLun);
    const DexmoStatus built = unitOf(drive, unit);
    return built != kDXSInfoNoErr ? built : routeToUnit(this, unit, request.subCode, request.request);
}

DexmoStatus WindowsHostController::write(DefaultTapeDrive* drive, ScsiRequestStruct& request) {
    CissLun unit(this, kZeroLun);
    const DexmoStatus built = unitOf(drive, unit);
    return built != kDXSInfoNoErr ? built : routeToUnit(this, unit, request.subCode, request.request);
}

// ---- SAS host controller ------------------------------------------------------------------

WindowsSasHostController::WindowsSasHostController(ContextRef context, ChainRef parent)
    : SasBmicControllerNode<DefaultSasHostController>(context, parent) {
    // The rescan is sent only if the switch can be read and is exactly 1. Since this runs in the
    // constructor, building a node has a side effect on the hardware, which matters wherever one
    // is made just as a probe.
    std::uint32_t rescan = 0;
    if (DexmoRescanSwitch(1, &rescan, 0) != kDXSInfoNoErr || rescan != 1) {
        dexmoTrace(146, "Rescan is disabled. CISS Rescan NOT Performed");
        return;
    }
    dexmoTrace(132, "Rescan is Enabled. CISS Rescan Performed");
    // The first byte is the command and the other 15 are zero. No data or sense buffer is given.
    std::uint8_t cdb[16] = {0x02};
    _DEXMO_SCSI_REQUEST request;
    std::memset(&request, 0, sizeof(request));
    request.cdb = cdb;
    request.cdbLength = sizeof(cdb);
    CissLun unit(this, kZeroLun);
    // The chain is already usable because the base constructor has taken the parent. The result is
    // dropped, so a failed rescan does not stop the node from being built.
    routeToUnit(this, unit, 0x52, &request);
}

// As with the plain controller, success is returned whatever the discovery did.
DexmoStatus WindowsSasHostController::discover(void* device, std::uint32_t classCode, ManageableDeviceList& children) {
    if (classCode == DX_CLASS_REMOTE_DEVICE) {
        discoverRemoteControllers(children);
    } else {
        SasBmicControllerNode<DefaultSasHostController>::discover(device, classCode, children);
    }
    return kDXSInfoNoErr;
}

// Tries the extended report first when the firmware offers it, and falls back to the plain report
// when it is refused. Without an identify answer the firmware's abilities are unknown, and no
// children are added.
DexmoStatus WindowsSasHostController::discoverRemoteControllers(ManageableDeviceList& children) {
    BmicOutcome outcome;
    IdentifyControllerAdaptor identify(*this, outcome);
    if (!outcome.succeeded()) {
        return kDXSInfoNoErr;
    }
    const bool extended = (identify.field(kYetMoreControllerFlags, 4) & kExtendedReportFlag) != 0;
    dexmoTrace(extended ? 90 : 94, extended ? "     ...FW supports extflags for CISS Report Phys Luns"
                                            : "     ...FW does not support extflags for CISS Report Phys Luns");

    // Unlike the plain host controller, this does not check the device type. It relies on the
    // caller having filtered the entries, by the response flag or by the bit test.
    auto candidate = [&](const std::uint8_t* entry) {
        CissLun unit(this, kZeroLun);
        unitFromEntry(this, entry, unit);
        std::uint8_t inquiry[36];
        // A device that does not answer its inquiry is not a controller: its
        // zero-filled identification would pass the product check.
        if (!standardInquiry(unit, inquiry).succeeded() || isUnsupportedProduct(inquiry + 16)) {
            return;
        }
        ChainRef node(new WindowsSasRemoteController(ContextRef(new RemoteControllerProperty(unit)), self()));
        children.push_back(new SasRemoteControllerBinding(node));
    };

    std::unique_ptr<ReportPhysicalLunsAnswer> answer(new ReportPhysicalLunsAnswer);
    if (extended) {
        dexmoTrace(189, "     ...Now sending the CISS Report Phys Luns using extflag=0x40");
        reportPhysicalLuns(*this, 0x40, *answer);
        if (answer->accepted) {
            dexmoTrace(195, "     ...Status is acceptable");
            // Byte 4 of the header tells whether the firmware honoured the request. If it returns
            // 0x40 the list holds controllers only and is taken whole; otherwise each entry must
            // pass the bit test.
            const std::uint8_t flags = answer->data[4];
            const bool controllersOnly = flags == 0x40;
            dexmoTrace(200, "        Response flag is  = " + decimal(flags));
            dexmoTrace(201, std::string("        isControllersOnly = ") +
                                (controllersOnly ? "TRUE" : "FALSE, using bit analysis method"));
            // The log shows the count the device claims, while the loop uses the limited one.
            dexmoTrace(202, "        Num records       = " + decimal(answer->listLength() / 8));
            const std::uint32_t count = answer->entries();
            for (std::uint32_t i = 0; i < count; ++i) {
                if (controllersOnly || passesControllerBitTest(answer->entry(i))) {
                    candidate(answer->entry(i));
                }
            }
            // Leaving here, even with an empty list, keeps the second report from adding the same
            // controllers again.
            return kDXSInfoNoErr;
        }
    }
    dexmoTrace(231, "     ...Now sending the CISS Report Phys Luns without extflag");
    // Reached when the extended report is not supported or was not accepted. With no flag asked
    // for, the bit test is the only filter before the inquiry.
    reportPhysicalLuns(*this, 0, *answer);
    if (answer->accepted) {
        dexmoTrace(238, "        Num records = " + decimal(answer->listLength() / 8));
        const std::uint32_t count = answer->entries();
        for (std::uint32_t i = 0; i < count; ++i) {
            if (passesControllerBitTest(answer->entry(i))) {
                candidate(answer->entry(i));
            }
        }
    }
    return kDXSInfoNoErr;
}

DexmoStatus WindowsSasHostController::sendScsiRequest(std::uint32_t subCode, _DEXMO_SCSI_REQUEST* request) {
    CissLun unit(this, kZeroLun);
    return routeToUnit(this, unit, subCode, request);
}

// Same stages as the plain version, with the two PCIe bytes added.
DexmoStatus WindowsSasHostController::read(void*, _DEXMO_HOST_DEVICE_INFO& record) {
    if (!readHostDevice(*this, record, true)) {
        return kDXSErrDriver;
    }
    return completeHostDevice(this, record);
}

// Completes the record that the SAS remote controller has begun; it sends nothing to the device.
DexmoStatus WindowsSasHostController::read(DefaultSasRemoteController* controller, _DEXMO_REMOTE_DEVICE_INFO& record) {
    completeRemoteRecord(controller, record);
    return kDXSInfoNoErr;
}

DexmoStatus WindowsSasHostController::read(DefaultSasRemoteController* controller, std::string& name) {
    return remoteName(controller, name);
}

// Three address forms, tested in this order. Behind a remote controller the number counts from
// one, so drive 0 with remote byte 3 = 0x02 starts 01 00 02 40. An external drive uses the address
// it carries itself. A local drive uses its number unchanged, so drive 0 starts 00 00 00 40.
DexmoStatus WindowsSasHostController::unitOf(DefaultLogicalDrive* drive, CissLun& unit) {
    unit = CissLun(this, kZeroLun);
    RemoteControllerProperty* remote = remoteProperty(drive);
    const std::uint32_t number = static_cast<std::uint32_t>(driveNumber(drive));
    auto* logical = dynamic_cast<WindowsLogicalDrive*>(drive);
    if (remote != nullptr) {
        logicalUnit(unit, number + 1, true, remote);
    } else if (logical != nullptr && logical->external() != 0) {
        std::memcpy(unit.lun, logical->lun(), 8);
    } else {
        logicalUnit(unit, number, true, nullptr);
    }
    return kDXSInfoNoErr;
}

// This cannot fail, which is why the callers below do not look at the status. If it ever gains an
// error path, they must check it before sending.
DexmoStatus WindowsSasHostController::unitOf(DefaultPhysicalDrive* drive, CissLun& unit) {
    return sasDriveUnit(this, drive, true, unit);
}

DexmoStatus WindowsSasHostController::unitOf(DefaultTapeDrive* drive, CissLun& unit) {
    return sasDriveUnit(this, drive, false, unit);
}

DexmoStatus WindowsSasHostController::read(DefaultPhysicalDrive* drive, _DEXMO_SCSI_LUN_INFO& info) {
    CissLun unit(this, kZeroLun);
    unitOf(drive, unit);
    std::memcpy(info.bytes, unit.lun, 8);
    return kDXSInfoNoErr;
}

// Gives the address even for external drives whose requests the matching write refuses.
DexmoStatus WindowsSasHostController::read(DefaultLogicalDrive* drive, _DEXMO_SCSI_LUN_INFO& info) {
    CissLun unit(this, kZeroLun);
    unitOf(drive, unit);
    std::memcpy(info.bytes, unit.lun, 8);
    return kDXSInfoNoErr;
}

DexmoStatus WindowsSasHostController::read(DefaultTapeDrive* drive, _DEXMO_SCSI_LUN_INFO& info) {
    CissLun unit(this, kZeroLun);
    unitOf(drive, unit);
    std::memcpy(info.bytes, unit.lun, 8);
    return kDXSInfoNoErr;
}

// Goes to the controller itself; the device argument plays no part.
DexmoStatus WindowsSasHostController::write(void*, ScsiRequestStruct& request) {
    CissLun unit(this, kZeroLun);
    return routeToUnit(this, unit, request.subCode, request.request);
}

DexmoStatus WindowsSasHostController::write(void*, PassthruRequestStruct& request) {
    return routePassThrough(this, request);
}

// The remote controller calls this with itself as the argument, and its stored address picks the
// unit.
DexmoStatus WindowsSasHostController::write(DefaultSasRemoteController* controller, ScsiRequestStruct& request) {
    RemoteControllerProperty* property = ownRemoteProperty(controller);
    if (property == nullptr) {
        return kDXSErrGeneral;
    }
    CissLun unit = property->unit;
    return routeToUnit(this, unit, request.subCode, request.request);
}

DexmoStatus WindowsSasHostController::write(DefaultPhysicalDrive* drive, ScsiRequestStruct& request) {
    CissLun unit(this, kZeroLun);
    unitOf(drive, unit);
    return routeToUnit(this, unit, request.subCode, request.request);
}

DexmoStatus WindowsSasHostController::write(DefaultTapeDrive* drive, ScsiRequestStruct& request) {
    CissLun unit(this, kZeroLun);
    unitOf(drive, unit);
    return routeToUnit(this, unit, request.subCode, request.request);
}

// Drives with external() equal to 1 take no requests. Other nonzero values go on and are sent to
// the address the drive carries, by way of unitOf.
DexmoStatus WindowsSasHostController::write(DefaultLogicalDrive* drive, ScsiRequestStruct& request) {
    auto* logical = dynamic_cast<WindowsLogicalDrive*>(drive);
    if (logical != nullptr && logical->external() == 1) {
        return kDXSErrUnsupported;
    }
    CissLun unit(this, kZeroLun);
    unitOf(drive, unit);
    return routeToUnit(this, unit, request.subCode, request.request);
}

// ---- Remote controllers ----------------------------------------------------------------

namespace {

// Remote-device record of a remote controller: serial number, then the
// inquiry identification; the host controller adds the address fields.
template <class Typed>
DexmoStatus readRemoteRecord(RequestChainNode* node, BmicDevice& bmic, ScsiDevice& scsi,
                             _DEXMO_REMOTE_DEVICE_INFO& record, bool sas, Typed* self) {
    // The subsystem read comes first, and its failure ends the call with the record untouched. A
    // failed inquiry later on still leaves the serial number and the address fields in place,
    // though the answer is kDXSErrDriver.
    std::vector<std::uint8_t> subsystem;
    if (!readBmic(bmic, kSenseSubsystemInformation, 0, 0, subsystem, kSubsystemBytes).succeeded()) {
        return kDXSErrDriver;
    }
    std::uint8_t* bytes = bytesOf(record);
    put16(bytes + 0, 12);
    bytes[2] = 3;
    // SAS clears bytes 32 and 33, plain only byte 33. Byte 32 is filled by the host controller's
    // part below, so this clearing has to come before it.
    if (sas) {
        put16(bytes + 32, 0);
    } else {
        bytes[33] = 0;
    }
    std::memcpy(bytes + 34, subsystem.data() + kControllerSerialNumber, 32);
    std::uint8_t inquiry[36];
    DexmoStatus answer = kDXSErrDriver;
    if (standardInquiry(scsi, inquiry).succeeded()) {
        // Vendor and product, inquiry bytes 8 to 31, go to record bytes 3 to 26.
        std::memcpy(bytes + 3, inquiry + 8, 24);
        answer = kDXSInfoNoErr;
    }
    // The type of `self` selects the handler of the matching family, plain or SAS. It runs even
    // after a failed inquiry, and its status is ignored.
    typedef ReadOp<Typed, _DEXMO_REMOTE_DEVICE_INFO> Completion;
    if (Completion* completion = RequestChainNode::findInChain<Completion>(node)) {
        completion->read(self, record);
    }
    return answer;
}

}  // namespace

WindowsRemoteController::WindowsRemoteController(ContextRef context, ChainRef parent)
    : BmicControllerNode<DefaultRemoteController>(context, parent) {}

// The node does not know how to address itself. It passes itself up to the host controller's
// write, which looks up the stored address and sends the request on to the driver's handler.
DexmoStatus WindowsRemoteController::sendScsiRequest(std::uint32_t subCode, _DEXMO_SCSI_REQUEST* request) {
    typedef WriteOp<DefaultRemoteController, ScsiRequestStruct> Carrier;
    Carrier* carrier = RequestChainNode::findInChain<Carrier>(this);
    if (carrier == nullptr) {
        return kDXSErrUnsupported;
    }
    ScsiRequestStruct record = {subCode, request};
    return carrier->write(this, record);
}

// A null `info` gives kDXSErrUnsupported here, where the host controller answers
// kDXSErrInvalidParameter.
DexmoStatus WindowsRemoteController::readScsiAddressingInfo(std::uint32_t, _DEXMO_SCSI_ADDRESSING_INFO* info) {
    typedef ReadOp<DefaultRemoteController, _DEXMO_SCSI_ADDRESSING_INFO> Reader;
    Reader* reader = RequestChainNode::findInChain<Reader>(this);
    if (reader == nullptr || info == nullptr) {
        return kDXSErrUnsupported;
    }
    return reader->read(this, *info);
}

DexmoStatus WindowsRemoteController::read(void*, _DEXMO_REMOTE_DEVICE_INFO& record) {
    return readRemoteRecord<DefaultRemoteController>(this, *this, *this, record, false, this);
}

WindowsSasRemoteController::WindowsSasRemoteController(ContextRef context, ChainRef parent)
    : SasBmicControllerNode<DefaultSasRemoteController>(context, parent) {}

// Same path as the plain remote controller, but the handler is looked up by the SAS type, so the
// parent must be a node that handles SAS remote controllers.
DexmoStatus WindowsSasRemoteController::sendScsiRequest(std::uint32_t subCode, _DEXMO_SCSI_REQUEST* request) {
    typedef WriteOp<DefaultSasRemoteController, ScsiRequestStruct> Carrier;
    Carrier* carrier = RequestChainNode::findInChain<Carrier>(this);
    if (carrier == nullptr) {
        return kDXSErrUnsupported;
    }
    ScsiRequestStruct record = {subCode, request};
    return carrier->write(this, record);
}

DexmoStatus WindowsSasRemoteController::read(void*, _DEXMO_REMOTE_DEVICE_INFO& record) {
    return readRemoteRecord<DefaultSasRemoteController>(this, *this, *this, record, true, this);
}

}  // namespace Hardware
