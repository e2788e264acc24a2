/*
 * Turns requests for a Fibre Channel array controller, and for the devices below it, into
 * eight-byte LUN addresses and passes them to the chain's handler for a fibre LUN. Requests for
 * the controller itself use the all-zero address, and drives get one computed from their position
 * or number. Enclosure controllers have no LUN of their own here: their requests are wrapped by an
 * adaptor that sends them through this controller. Discovery hangs a bus and target record on each
 * enclosure node it makes, and later writes and name reads depend on finding that record again.
 */
#include "platform/windows/backend/fibre_remote_controller.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/windows/backend/host_controllers.h"
#include "platform/windows/hardware/drives.h"

namespace Hardware {

namespace {

// The 32-byte serial number at offset 44 ends at byte 75, well inside the 512 bytes asked for.
constexpr std::uint8_t kSenseSubsystemInformation = 0x66;
constexpr std::uint32_t kSubsystemBytes = 512;
constexpr std::uint32_t kControllerSerialNumber = 44;

// The inquiry field has no terminating NUL, so exactly 16 bytes are compared. Each list entry must
// therefore be at least 16 characters long, padded with spaces where the name is shorter.
bool isProductOf(const std::uint8_t* product, const char* const* list, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        if (std::memcmp(product, list[i], 16) == 0) {
            return true;
        }
    }
    return false;
}

// A null result means that no bus and target are known for the node; callers must handle it.
FibreRemoteControllerProperty* fibrePropertyOf(RequestChainNode* node) {
    return node != nullptr ? node->findContext<FibreRemoteControllerProperty>() : nullptr;
}

}  // namespace

// Both texts fill the 16 bytes that isProductOf compares. A shorter entry would make it read past
// the end of the literal.
const char* const RemoteEnclosureProducts[2] = {
    "ZX SATA BULK BOX",
    "ZX DRIVE CAGE 12",
};

WindowsFibreRemoteController::WindowsFibreRemoteController(ContextRef context, ChainRef parent)
    : BmicControllerNode<DefaultFibreRemoteController>(context, parent) {}

// Classes other than remote devices go to the BMIC discovery. For remote devices the controller's
// own inquiry decides first whether a scan makes sense; a failed inquiry or another product gives
// an empty list and still success.
DexmoStatus WindowsFibreRemoteController::discover(void* device, std::uint32_t classCode, ManageableDeviceList& children) {
    if (classCode != DX_CLASS_REMOTE_DEVICE) {
        return BmicControllerNode<DefaultFibreRemoteController>::discover(device, classCode, children);
    }
    std::uint8_t inquiry[36];
    // Only the maker's external array controllers (the first two products) have enclosures behind them.
    if (!standardInquiry(*this, inquiry).succeeded() || !isProductOf(inquiry + 16, ExternalControllerProducts, 2)) {
        return kDXSInfoNoErr;
    }
    // Eight addresses are tried. Bus 2, target 1 gives the address byte 0x80 | 0x40 | 0x10 = 0xD0.
    // One that does not answer, or answers with another product, is skipped without ending the
    // scan.
    for (std::uint8_t bus = 0; bus <= 3; ++bus) {
        for (std::uint8_t target = 0; target <= 1; ++target) {
            const FibreRemoteControllerProperty position(bus, target);
            C5ScsiInterfaceAdaptor behind(position.addressByte(), this);
            std::uint8_t answer[36];
            if (!standardInquiry(behind, answer).succeeded() || !isProductOf(answer + 16, RemoteEnclosureProducts, 2)) {
                continue;
            }
            // The node gets its own heap record, because `position` lives only for this pass of
            // the loop. Later requests to the node take their address byte from this record.
            ChainRef node(new WindowsRemoteController(
                ContextRef(new FibreRemoteControllerProperty(bus, target)), self()));
            children.push_back(new RemoteControllerBinding(node));
        }
    }
    return kDXSInfoNoErr;
}

// Common exit for the controller and its drives. The handler is found by its argument type, so the
// address travels in a FibreLun. That unit is on the stack and is valid only while the handler's
// call runs.
DexmoStatus WindowsFibreRemoteController::sendToLun(const std::uint8_t (&lun)[8], ScsiRequestStruct& request) {
    typedef WriteOp<FibreLun, ScsiRequestStruct> Carrier;
    Carrier* carrier = RequestChainNode::findInChain<Carrier>(this);
    if (carrier == nullptr) {
        return kDXSErrUnsupported;
    }
    FibreLun unit;
    unit.controller = this;
    std::memcpy(unit.lun, lun, sizeof(unit.lun));
    return carrier->write(&unit, request);
}

// The all-zero LUN addresses the controller itself. The controller's own inquiry and BMIC reads
// depend on this route.
DexmoStatus WindowsFibreRemoteController::sendScsiRequest(std::uint32_t subCode, _DEXMO_SCSI_REQUEST* request) {
    const std::uint8_t lun[8] = {};
    ScsiRequestStruct record = {subCode, request};
    return sendToLun(lun, record);
}

DexmoStatus WindowsFibreRemoteController::readScsiAddressingInfo(std::uint32_t, _DEXMO_SCSI_ADDRESSING_INFO* info) {
    if (info != nullptr) {
        *info = {0, 0, 0};
    }
    return kDXSInfoNoErr;
}

DexmoStatus WindowsFibreRemoteController::read(void*, _DEXMO_SCSI_ADDRESSING_INFO& address) {
    address = {0, 0, 0};
    return kDXSInfoNoErr;
}

// Fills the record from two device reads: the subsystem data gives the serial number at bytes 34
// to 65, the inquiry gives vendor and product at bytes 3 to 26. Success needs both. If the first
// fails the inquiry is not sent, and the answer stays kDXSErrDriver.
DexmoStatus WindowsFibreRemoteController::read(void*, _DEXMO_REMOTE_DEVICE_INFO& record) {
    auto* bytes = reinterpret_cast<std::uint8_t*>(&record);
    DexmoStatus answer = kDXSErrDriver;
    std::vector<std::uint8_t> subsystem;
    if (readBmic(*this, kSenseSubsystemInformation, 0, 0, subsystem, kSubsystemBytes).succeeded()) {
        const std::uint16_t version = 12;
        std::memcpy(bytes, &version, 2);
        bytes[2] = 4;
        std::memcpy(bytes + 34, subsystem.data() + kControllerSerialNumber, 32);
        std::uint8_t inquiry[36];
        if (standardInquiry(*this, inquiry).succeeded()) {
            std::memcpy(bytes + 3, inquiry + 8, 24);
            answer = kDXSInfoNoErr;
        }
    }
    // The fibre identity is asked in every case and written last, over bytes 32 to 55.
    typedef ReadOp<DefaultFibreRemoteController, _DEXMO_FIBRE_DEVICE_INFO> Identity;
    if (Identity* identity = RequestChainNode::findInChain<Identity>(this)) {
        _DEXMO_FIBRE_DEVICE_INFO fibre;
        // The handler starts from the bytes already in the record, so whatever it leaves alone
        // survives the copy back. Its status is not looked at and does not change the answer.
        std::memcpy(fibre.bytes, bytes + 32, sizeof(fibre.bytes));
        identity->read(this, fibre);
        std::memcpy(bytes + 32, fibre.bytes, sizeof(fibre.bytes));
    }
    return answer;
}

// Bus 2, target 1 is named "rctrl 2 1". A node without an address record is named "rctrl 0 0", the
// same as the one at bus 0, target 0.
DexmoStatus WindowsFibreRemoteController::read(DefaultRemoteController* controller, std::string& name) {
    FibreRemoteControllerProperty* property = fibrePropertyOf(controller);
    char text[32];
    std::snprintf(text, sizeof(text), "rctrl %d %d", property != nullptr ? property->bus : 0,
                  property != nullptr ? property->target : 0);
    name = text;
    return kDXSInfoNoErr;
}

// The request is not given a LUN here. The adaptor carries it through this controller to the
// address byte built from the node's bus and target, so a node without that record cannot be
// reached.
DexmoStatus WindowsFibreRemoteController::write(DefaultRemoteController* controller, ScsiRequestStruct& request) {
    FibreRemoteControllerProperty* property = fibrePropertyOf(controller);
    if (property == nullptr) {
        return kDXSErrUnsupported;
    }
    C5ScsiInterfaceAdaptor behind(property->addressByte(), this);
    return behind.sendScsiRequest(request.subCode, request.request);
}

// Asks the chain for the drive's path and target and puts them in the first two LUN bytes. Path 0,
// target 5 becomes 01 05. Adding one to the path keeps the first drives apart from logical drives,
// whose byte 0 stays zero, and from the controller's all-zero LUN.
template <class Drive>
DexmoStatus WindowsFibreRemoteController::sendToDrive(Drive* drive, ScsiRequestStruct& request) {
    typedef ReadOp<Drive, _DEXMO_SCSI_ADDRESSING_INFO> AddressReader;
    AddressReader* reader = RequestChainNode::findInChain<AddressReader>(this);
    _DEXMO_SCSI_ADDRESSING_INFO address = {0, 0, 0};
    if (reader == nullptr || drive == nullptr || reader->read(drive, address) != kDXSInfoNoErr) {
        return kDXSErrUnsupported;
    }
    std::uint8_t lun[8] = {};
    lun[0] = static_cast<std::uint8_t>(address.pathId + 1);
    lun[1] = address.targetId;
    return sendToLun(lun, request);
}

namespace {

// A drive below a remote controller that itself hangs below this one cannot be reached.
bool behindRemoteController(RequestChainNode* drive) {
    return RequestChainNode::findInChain<DefaultRemoteController>(drive) != nullptr;
}

}  // namespace

// The check must come before sendToDrive, which addresses the drive as if it were attached
// directly to this controller.
DexmoStatus WindowsFibreRemoteController::write(DefaultPhysicalDrive* drive, ScsiRequestStruct& request) {
    if (behindRemoteController(drive)) {
        return kDXSErrUnsupported;
    }
    return sendToDrive(drive, request);
}

DexmoStatus WindowsFibreRemoteController::write(DefaultTapeDrive* drive, ScsiRequestStruct& request) {
    if (behindRemoteController(drive)) {
        return kDXSErrUnsupported;
    }
    return sendToDrive(drive, request);
}

// Logical drives are addressed by number in byte 1, with byte 0 zero: drive 3 becomes 00 04. The
// added one keeps drive 0 off the controller's own all-zero LUN. A drive that is not a
// WindowsLogicalDrive is treated as number 0.
DexmoStatus WindowsFibreRemoteController::write(DefaultLogicalDrive* drive, ScsiRequestStruct& request) {
    if (behindRemoteController(drive)) {
        return kDXSErrUnsupported;
    }
    std::int32_t number = 0;
    if (auto* logical = dynamic_cast<WindowsLogicalDrive*>(drive)) {
        number = logical->number();
    }
    std::uint8_t lun[8] = {};
    lun[1] = static_cast<std::uint8_t>(number + 1);
    return sendToLun(lun, request);
}

}  // namespace Hardware
