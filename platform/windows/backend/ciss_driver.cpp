/*
 * Finds array controllers behind the SCSI ports by sending CSMI miniport requests, then serves
 * their names, information records, open and close, SCSI and CSMI requests, and rescans. Discovery
 * probes one port after another and keeps each array controller's port number and configuration in
 * a HostCtrlProperty, which becomes the context of the device the factory builds. Later operations
 * get that property back from the node they are given and fail when there is none. When the
 * factory builds nothing, the controller's status decides whether a failed-controller node is
 * listed in its place.
 */
#include "platform/windows/backend/ciss_driver.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "driver/log/my_log.h"
#include "platform/windows/backend/host_controller_factory.h"
#include "platform/windows/bmic/bmic_controller.h"
#include "platform/windows/ciss/miniport.h"
#include "platform/windows/os/windows_os.h"

namespace Hardware {

namespace {

const std::uint8_t kControllerLun[8] = {};

std::uint8_t* bytesOf(_DEXMO_HOST_DEVICE_INFO& record) {
    return reinterpret_cast<std::uint8_t*>(&record);
}

// Copies the value in the host's byte order; memcpy puts no alignment demand on the address.
void put16(std::uint8_t* at, std::uint16_t value) {
    std::memcpy(at, &value, sizeof(value));
}

void put32(std::uint8_t* at, std::uint32_t value) {
    std::memcpy(at, &value, sizeof(value));
}

// Swaps the two 16-bit halves and keeps the byte order inside each: 0x12345678 becomes 0x56781234.
std::uint32_t halvesExchanged(std::uint32_t value) {
    return (value << 16) | (value >> 16);
}

}  // namespace

// Keeps its own copy, because the probe's buffer is a local array. The parameter is a reference to
// exactly 196 bytes, so a buffer of another size does not compile.
HostCtrlProperty::HostCtrlProperty(std::int32_t port, const std::uint8_t (&configuration)[196])
    : portDevice(port, kControllerLun), portNumber(port) {
    std::memcpy(controllerConfig, configuration, sizeof(controllerConfig));
}

std::uint32_t HostCtrlProperty::boardId() const {
    return Driver::le32(controllerConfig + Driver::_CSMI_SAS_CNTLR_CONFIG_BUFFER::boardId);
}

std::uint16_t HostCtrlProperty::slot() const {
    return Driver::le16(controllerConfig + Driver::_CSMI_SAS_CNTLR_CONFIG_BUFFER::slotNumber);
}

// Slot, board and reason are held by value: probePort creates this node with an empty context, so
// it carries no HostCtrlProperty to read them from.
WindowsFailedController::WindowsFailedController(std::uint16_t slotNumber, std::uint32_t board, std::uint16_t reason,
                                                 ContextRef context, ChainRef parent)
    : DefaultFailedController(context, parent), slot(slotNumber), boardId(board), reasonCode(reason) {}

DexmoStatus WindowsFailedController::read(void*, std::string& name) {
    char text[64];
    // The longest text, with slot 65535 and eight hex digits, is 44 characters, which fits with
    // its terminator.
    std::snprintf(text, sizeof(text), "failed ctrl: slot %d, board Id 0x%08X", static_cast<int>(slot), boardId);
    name = text;
    return kDXSInfoNoErr;
}

// Clears the whole record first, so whatever is not set below reads as zero. Fields are written by
// byte offset, and those at 0 to 28 follow the layout used for a working controller; a change to
// one of the two reads has to be matched in the other.
DexmoStatus WindowsFailedController::read(void*, _DEXMO_HOST_DEVICE_INFO& record) {
    std::uint8_t* bytes = bytesOf(record);
    std::memset(bytes, 0, sizeof(record));
    put32(bytes + 0, 2);
    put32(bytes + 4, 1);
    put16(bytes + 8, slot);
    // The board id is stored twice: 0x12345678 gives 0x5678 at 20 and 0x1234 at 22, then
    // 0x56781234 as one value at 28.
    put16(bytes + 20, static_cast<std::uint16_t>(boardId & 0xFFFF));
    put16(bytes + 22, static_cast<std::uint16_t>(boardId >> 16));
    put32(bytes + 24, 0x18000);
    put32(bytes + 28, halvesExchanged(boardId));
    put16(bytes + 34, 0xFF02);
    bytes[36] = 255;
    put16(bytes + 616, 255);
    put16(bytes + 618, reasonCode);
    return kDXSInfoNoErr;
}

}  // namespace Hardware

namespace Driver {

namespace {

using Hardware::HostCtrlProperty;

constexpr std::uint32_t kSlotUnknown = 0xFFFF;

// Accepts a null node, so callers need just one check, on the result, for both a missing node and
// a missing property.
HostCtrlProperty* propertyOf(RequestChainNode* node) {
    return node != nullptr ? node->findContext<HostCtrlProperty>() : nullptr;
}

// The buffer carries the request out and the reply back, so the header has to be filled before
// each send.
void fillControllerHeader(std::uint8_t* buffer, std::uint32_t bytes, std::uint32_t code) {
    fillMiniportHeader(buffer, bytes, kSignatureControllerCsmi, kControllerCsmiTimeout, code);
}

std::string decimal(unsigned value) {
    return std::to_string(value);
}

std::string lowerCase(std::string text) {
    for (char& c : text) {
        // tolower is undefined for negative values, which a plain char above 127 can be; hence the
        // cast to unsigned char first.
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return text;
}

// Callers pass 7 for host controllers, 5 for remote controllers and 1 for drives, so the bit of
// value 2 is set for host controllers alone.
DexmoStatus objectInfo(_DEXMO_OBJECT_INFO& info, std::uint32_t bits) {
    info.flags = bits;
    return kDXSInfoNoErr;
}

DexmoStatus hostName(RequestChainNode* controller, std::string& name) {
    HostCtrlProperty* property = propertyOf(controller);
    if (property == nullptr) {
        return kDXSErrGeneral;
    }
    char text[32];
    std::snprintf(text, sizeof(text), "ciss port %d", property->portNumber);
    name = text;
    return kDXSInfoNoErr;
}

DexmoStatus openPort(RequestChainNode* controller) {
    HostCtrlProperty* property = propertyOf(controller);
    if (property == nullptr) {
        return kDXSErrGeneral;
    }
    // Opening a port that is already open succeeds without opening it again, so repeated open
    // requests do no harm.
    return property->portDevice.portOpen() ? kDXSInfoNoErr : property->portDevice.openPort();
}

DexmoStatus closePort(RequestChainNode* controller) {
    HostCtrlProperty* property = propertyOf(controller);
    if (property == nullptr) {
        return kDXSErrGeneral;
    }
    property->portDevice.closePort();
    return kDXSInfoNoErr;
}

}  // namespace

WindowsCissDriver::WindowsCissDriver(ChainRef parent, bool& loaded) : DefaultWindowsCissDriver(ContextRef(), parent) {
    loaded = true;
}

DefaultWindowsCissDriver* buildWindowsCissDriver(ChainRef parent, bool& success) {
    return new WindowsCissDriver(parent, success);
}

DexmoStatus WindowsCissDriver::read(void*, ClassTypeStruct& type) {
    type.classType = DX_CLASS_HOST_ARRAY;
    return kDXSInfoNoErr;
}

DexmoStatus WindowsCissDriver::read(void*, std::string& name) {
    name = "DefaultWindowsCissDriver";
    return kDXSInfoNoErr;
}

DexmoStatus WindowsCissDriver::read(Hardware::DefaultHostController* controller, std::string& name) {
    return hostName(controller, name);
}

DexmoStatus WindowsCissDriver::read(Hardware::DefaultSasHostController* controller, std::string& name) {
    return hostName(controller, name);
}

DexmoStatus WindowsCissDriver::read(Hardware::DefaultHostController*, _DEXMO_OBJECT_INFO& info) {
    return objectInfo(info, 7);
}
DexmoStatus WindowsCissDriver::read(Hardware::DefaultRemoteController*, _DEXMO_OBJECT_INFO& info) {
    return objectInfo(info, 5);
}
DexmoStatus WindowsCissDriver::read(Hardware::DefaultLogicalDrive*, _DEXMO_OBJECT_INFO& info) {
    return objectInfo(info, 1);
}
DexmoStatus WindowsCissDriver::read(Hardware::DefaultPhysicalDrive*, _DEXMO_OBJECT_INFO& info) {
    return objectInfo(info, 1);
}
DexmoStatus WindowsCissDriver::read(Hardware::DefaultSasHostController*, _DEXMO_OBJECT_INFO& info) {
    return objectInfo(info, 7);
}
DexmoStatus WindowsCissDriver::read(Hardware::DefaultSasRemoteController*, _DEXMO_OBJECT_INFO& info) {
    return objectInfo(info, 5);
}

DexmoStatus WindowsCissDriver::discover(void*, std::uint32_t classCode, ManageableDeviceList& children) {
    // Asking for another class is not an error: the list stays as it was and the call succeeds.
    if (classCode != DX_CLASS_HOST_CONTROLLER) {
        return kDXSInfoNoErr;
    }
    typedef OperatingSystem::DefaultWindowsOs::Consts Consts;
    const Consts* consts = findContext<Consts>();
    // The last port is itself probed, so a maximum of 3 means four ports, 0 to 3. The limit comes
    // from the operating system's constants in the context when they are found, and from the
    // defaults otherwise.
    const std::int32_t lastPort = consts != nullptr ? consts->maxScsiPort : OperatingSystem::defaultConstants().maxScsiPort;
    for (std::int32_t port = 0; port <= lastPort; ++port) {
        probePort(port, children);
    }
    return kDXSInfoNoErr;
}

// Adds at most one device for the port. A port that does not open, does not answer or holds
// another kind of controller is passed over without an error, so a gap in the port numbers does
// not end the scan.
void WindowsCissDriver::probePort(std::int32_t port, ManageableDeviceList& children) {
    std::uint8_t configuration[ControllerCsmi::kConfigurationBytes] = {};
    fillControllerHeader(configuration, sizeof(configuration), ControllerCsmi::kConfigurationCode);
    OperatingSystem::ScsiPortHandle handle(static_cast<std::uint32_t>(port));
    if (!handle.valid() || !sendMiniport(handle.handle(), configuration, sizeof(configuration))) {
        return;
    }
    // A delivered request is not yet a successful one: the driver's own return code in the header
    // must be 0 as well before the configuration is used.
    if (miniportReturnCode(configuration) != 0 ||
        configuration[_CSMI_SAS_CNTLR_CONFIG_BUFFER::controllerClass] != ControllerCsmi::kClassArrayController) {
        return;
    }
    // The context takes the property and stays in scope to the end of the function. The raw
    // pointer is still needed after the factory returns, even when it returns null, for the slot
    // and board id.
    HostCtrlProperty* property = new HostCtrlProperty(port, configuration);
    ContextRef context(property);
    ManageableDevice* adapter = HostControllerFactory::instance().create(property->portDevice, context, self());
    if (adapter != nullptr) {
        std::uint8_t information[ControllerCsmi::kDriverInformationBytes] = {};
        fillControllerHeader(information, sizeof(information), ControllerCsmi::kDriverInformationCode);
        // Name and version are extras: if this request cannot be sent, both strings stay empty and
        // the controller is listed all the same.
        if (sendMiniport(handle.handle(), information, sizeof(information))) {
            const char* name = reinterpret_cast<const char*>(information + _CSMI_SAS_DRIVER_INFO_BUFFER::driverName);
            // The length is bounded because a name that fills its field may have no terminator.
            property->driverName.assign(name, strnlen(name, 80));
            char version[48];
            // Each part is printed as a signed 16-bit number, so 0xFFFF appears as -1. Four parts
            // of at most six characters and three dots make 27, well within the buffer.
            std::snprintf(version, sizeof(version), "%d.%d.%d.%d",
                          static_cast<std::int16_t>(le16(information + _CSMI_SAS_DRIVER_INFO_BUFFER::majorRevision)),
                          static_cast<std::int16_t>(le16(information + _CSMI_SAS_DRIVER_INFO_BUFFER::minorRevision)),
                          static_cast<std::int16_t>(le16(information + _CSMI_SAS_DRIVER_INFO_BUFFER::buildRevision)),
                          static_cast<std::int16_t>(le16(information + _CSMI_SAS_DRIVER_INFO_BUFFER::releaseRevision)));
            property->driverVersion = version;
        }
        children.push_back(adapter);
        return;
    }
    // The factory built no device, so the controller is asked for its state, to tell a failed
    // controller from one that is simply left out.
    std::uint8_t status[ControllerCsmi::kStatusBytes] = {};
    fillControllerHeader(status, sizeof(status), ControllerCsmi::kStatusCode);
    if (!sendMiniport(handle.handle(), status, sizeof(status))) {
        return;
    }
    const std::uint32_t state = le32(status + _CSMI_SAS_CNTLR_STATUS_BUFFER::status);
    const std::uint16_t reason = le16(status + ControllerCsmi::kStatusReasonCode);
    const std::uint16_t slot = property->slot();
    const std::uint32_t board = property->boardId();
    char text[160];
    // State 2 is traced and also listed as a failed controller, which keeps it visible to the
    // caller. State 3 is only traced, and other states leave no sign at all.
    if (state == 2) {
        std::snprintf(text, sizeof(text), "Controller in Slot %d, Board id = %X is in a LOCKED-UP state. Reason Code: %d",
                      static_cast<int>(slot), board, static_cast<int>(reason));
        dexmoTrace(706, text);
        ChainRef failed(new Hardware::WindowsFailedController(slot, board, reason, ContextRef(), self()));
        children.push_back(new FailedControllerBinding(failed));
    } else if (state == 3) {
        std::snprintf(text, sizeof(text), "Controller in Slot %d, Board id = %X is OFFLINE. Reason Code: %d",
                      static_cast<int>(slot), board, static_cast<int>(reason));
        dexmoTrace(721, text);
    }
}

// Fills the record by byte offset without clearing it first, unlike the read of a failed
// controller. What the caller or an earlier reader put there survives where nothing is written,
// and the slot comparison below depends on that.
DexmoStatus WindowsCissDriver::read(RequestChainNode* controller, _DEXMO_HOST_DEVICE_INFO& record) {
    HostCtrlProperty* property = propertyOf(controller);
    if (property == nullptr) {
        return kDXSErrGeneral;
    }
    std::uint8_t* bytes = reinterpret_cast<std::uint8_t*>(&record);
    const std::uint8_t* config = property->controllerConfig;
    const std::uint32_t board = property->boardId();
    putLe32(bytes + 0, 2);
    putLe32(bytes + 24, 0x18000);
    putLe16(bytes + 20, static_cast<std::uint16_t>(board & 0xFFFF));
    putLe16(bytes + 22, static_cast<std::uint16_t>(board >> 16));
    putLe32(bytes + 28, (board << 16) | (board >> 16));
    std::memcpy(bytes + 40, config + _CSMI_SAS_CNTLR_CONFIG_BUFFER::serialNumber, 64);
    putLe32(bytes + 4, 1);
    bytes[620] = 1;
    // The cap of 81 bytes keeps neighbours apart: the version occupies 621 to 701 and the name 702
    // to 782, just before the flag at 783.
    std::memcpy(bytes + 621, property->driverVersion.data(), std::min<std::size_t>(property->driverVersion.size(), 81));
    std::memcpy(bytes + 702, property->driverName.data(), std::min<std::size_t>(property->driverName.size(), 81));

    // Only the first eight characters count, in either case, so a name with a suffix such as
    // "ZXCISSS3.SYS" matches too. An empty or shorter name does not.
    if (lowerCase(property->driverName).compare(0, 8, "zxcisss3") == 0) {
        dexmoTrace(838, "FLINDARO-capable driver is installed and enabled");
        // Replaces the 1 written above; 9 is that same bit with the bit of value 8 added.
        bytes[620] = 9;
        bytes[783] = 1;
        bytes[784] = 1;
    } else {
        dexmoTrace(845, "FLINDARO-capable driver not installed");
    }

    const std::uint16_t slot = property->slot();
    // The larger slot number wins: with 3 in the record, a configured 5 replaces it and a
    // configured 2 does not. The unknown value must be excluded by name, since 0xFFFF would win
    // every comparison.
    if (slot != kSlotUnknown && slot >= le16(bytes + 8)) {
        putLe16(bytes + 8, slot);
        dexmoTrace(857, "DefaultWinCissDriver:read: CSMI says slot = " + decimal(slot));
    }

    OperatingSystem::WindowsPciInfo location;
    // The domain is used only when the configuration marks it as valid; otherwise the location
    // falls in domain 0.
    location.domain = le16(config + ControllerCsmi::kPciDomainValid) > 0 ? le16(config + ControllerCsmi::kPciDomain) : 0;
    location.bus = config[_CSMI_SAS_CNTLR_CONFIG_BUFFER::pciBus];
    location.function = config[_CSMI_SAS_CNTLR_CONFIG_BUFFER::pciFunction];
    location.device = config[_CSMI_SAS_CNTLR_CONFIG_BUFFER::pciDevice];
    typedef ReadOp<OperatingSystem::WindowsPciInfo, _DEXMO_HOST_DEVICE_INFO> PciLookup;
    // Runs last, so the lookup receives a record that already holds everything above. It is
    // optional, and its result is not passed on: the read succeeds without a lookup and also when
    // the lookup fails.
    if (PciLookup* lookup = findInChain<PciLookup>(this)) {
        lookup->read(&location, record);
    }
    return kDXSInfoNoErr;
}

DexmoStatus WindowsCissDriver::write(Hardware::DefaultHostController* controller, OpenDumbStruct&) {
    return openPort(controller);
}
DexmoStatus WindowsCissDriver::write(Hardware::DefaultHostController* controller, CloseDumbStruct&) {
    return closePort(controller);
}
DexmoStatus WindowsCissDriver::write(Hardware::DefaultSasHostController* controller, OpenDumbStruct&) {
    return openPort(controller);
}
DexmoStatus WindowsCissDriver::write(Hardware::DefaultSasHostController* controller, CloseDumbStruct&) {
    return closePort(controller);
}

DexmoStatus WindowsCissDriver::write(Hardware::CissLun* unit, ScsiRequestStruct& request) {
    HostCtrlProperty* property = unit != nullptr ? propertyOf(unit->controller) : nullptr;
    if (property == nullptr) {
        return kDXSErrGeneral;
    }
    // The property's own port device was built with the controller's LUN, so a request to a unit
    // gets a device of its own, with the same port and the unit's LUN.
    ScsiPortCissDevice device(property->portNumber, unit->lun);
    return device.sendScsiRequest(request.subCode, request.request);
}

// Sends the caller's buffer itself, header included, so the reply arrives in place. A missing
// property is reported as a driver error here, where the other operations give the general one.
DexmoStatus WindowsCissDriver::write(Hardware::DefaultSasHostController* controller, CsmiRequestStruct& request) {
    HostCtrlProperty* property = propertyOf(controller);
    if (property == nullptr) {
        return kDXSErrDriver;
    }
    _DEXMO_CSMI_REQUEST* csmi = request.request;
    // A buffer shorter than the header would be written past its end.
    if (csmi == nullptr || csmi->buffer == nullptr || csmi->length < kMiniportHeaderLength) {
        return kDXSErrInvalidParameter;
    }
    // The header's ReturnCode is the caller's until the driver answers.
    auto* buffer = static_cast<std::uint8_t*>(csmi->buffer);
    // Has to be read before the header is filled, as it is put back right afterwards. If nothing
    // is sent, the caller then gets its own value in returnCode, along with the driver error.
    const std::uint32_t callerReturnCode = miniportReturnCode(buffer);
    fillMiniportHeader(buffer, csmi->length, csmiSignature(request.subCode), kCsmiTimeout, request.subCode);
    // Offset 20 follows the header length (4 bytes), signature (8), timeout (4) and control code
    // (4).
    putLe32(buffer + 20, callerReturnCode);
    bool sent = false;
    {
        // The request opens a handle of its own for the port, so it does not depend on an earlier
        // open request. The inner block limits that handle to the send.
        OperatingSystem::ScsiPortHandle handle(static_cast<std::uint32_t>(property->portNumber));
        if (handle.valid()) {
            sent = sendMiniport(handle.handle(), buffer, csmi->length);
        }
    }
    csmi->returnCode = miniportReturnCode(buffer);
    return sent ? kDXSInfoNoErr : kDXSErrDriver;
}

// Turns a rescan of a device into a rescan of its controller's port, carried out by whichever
// handler in the driver's chain accepts a port number. Without such a handler the operation is
// unsupported.
DexmoStatus WindowsCissDriver::rescan(RequestChainNode* device) {
    HostCtrlProperty* property = propertyOf(device);
    if (property == nullptr) {
        return kDXSErrGeneral;
    }
    typedef WriteOp<const std::uint32_t, _DEXMO_REG_NEW_DISK> Rescanner;
    Rescanner* rescanner = findInChain<Rescanner>(this);
    if (rescanner == nullptr) {
        return kDXSErrUnsupported;
    }
    const std::uint32_t port = static_cast<std::uint32_t>(property->portNumber);
    // The handler's signature demands a record, but only the port matters here, so it gets a
    // zeroed one; the record passed to the write overloads is ignored.
    _DEXMO_REG_NEW_DISK none;
    std::memset(&none, 0, sizeof(none));
    return rescanner->write(&port, none);
}

DexmoStatus WindowsCissDriver::write(Hardware::DefaultSasHostController* device, _DEXMO_REG_NEW_DISK&) {
    return rescan(device);
}
DexmoStatus WindowsCissDriver::write(Hardware::DefaultHostController* device, _DEXMO_REG_NEW_DISK&) {
    return rescan(device);
}
DexmoStatus WindowsCissDriver::write(Hardware::DefaultRemoteController* device, _DEXMO_REG_NEW_DISK&) {
    return rescan(device);
}
DexmoStatus WindowsCissDriver::write(Hardware::DefaultSasRemoteController* device, _DEXMO_REG_NEW_DISK&) {
    return rescan(device);
}
// A rescan asked of a drive covers the whole port, not that drive alone, and fails with the
// general error when no property is found from the drive's node.
DexmoStatus WindowsCissDriver::write(Hardware::DefaultLogicalDrive* device, _DEXMO_REG_NEW_DISK&) {
    return rescan(device);
}

}  // namespace Driver
