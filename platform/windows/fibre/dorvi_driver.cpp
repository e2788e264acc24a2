/*
 * Finds fibre channel adapters behind the Windows SCSI ports, then the controllers and switches
 * behind each adapter, and carries SCSI requests, names and identity queries to them through the
 * miniport control code. Adapter discovery stores the port number and the driver's configuration
 * answer as the adapter's property. Remote-device discovery reads that property, enumerates
 * through the HBA API or else through the driver's inquiry data, and gives each device a property
 * with its port and address, from which later reads and writes work. The list of claimed HBA names
 * and the table of HBA entry points are shared between calls. Adapter discovery clears the claimed
 * names, so it has to run before each new round of remote-device discovery.
 */
#include "platform/windows/fibre/dorvi_driver.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <set>
#include <vector>

#include "driver/log/my_log.h"
#include "platform/win32_api.h"
#include "platform/windows/fibre/hba_library.h"
#include "platform/windows/backend/host_controller_factory.h"
#include "platform/windows/os/control_codes.h"
#include "platform/windows/os/windows_os.h"

namespace Hardware {

// The array reference fixes the source at 196 bytes at compile time. The copy is needed because
// discovery probes into a stack buffer, while the reads of the adapter use the configuration long
// afterwards.
Dorvi::HostCtrlProperty::HostCtrlProperty(std::int32_t port, const std::uint8_t (&configuration)[196])
    : portNumber(port) {
    std::memcpy(controllerConfig, configuration, sizeof(controllerConfig));
}

// The handle starts out invalid, and while it stays so sendScsiRequest opens the port itself for
// each request.
ScsiPortFibreDevice::ScsiPortFibreDevice(std::int32_t port, const Driver::FibreDeviceAddress& fibreAddress)
    : portNumber(port), address(fibreAddress), handle_(INVALID_HANDLE_VALUE) {}

// Closes only a handle held by the object. A port opened for one request belongs to a local holder
// in sendScsiRequest.
ScsiPortFibreDevice::~ScsiPortFibreDevice() {
    if (handle_ != INVALID_HANDLE_VALUE) {
        CloseHandle(handle_);
    }
}

// A fibre device has no SCSI address of its own to give; the record is zeroed
// so that a caller never reads what was in it before as an address.
DexmoStatus ScsiPortFibreDevice::readScsiAddressingInfo(std::uint32_t, _DEXMO_SCSI_ADDRESSING_INFO* info) {
    // A null record is accepted and still answers success.
    if (info != nullptr) {
        *info = {0, 0, 0};
    }
    return kDXSInfoNoErr;
}

// Builds the fibre pass-through buffer, sends it once and copies status, data and sense back into
// the request. A success answer means the driver handled the request, not that the device accepted
// it: the caller still has to look at scsiStatus and the sense bytes.
DexmoStatus ScsiPortFibreDevice::sendScsiRequest(std::uint32_t direction, _DEXMO_SCSI_REQUEST* request) {
    if (request == nullptr) {
        return kDXSErrDriver;
    }
    // Clears bits 0x40 and 0x10 so that only the plain direction is left: 0x51 becomes 1 (data
    // in), 0x42 becomes 2 (data out). The pass-through buffer and the copy back below both need
    // the plain value.
    direction &= ~0x50u;
    HANDLE port = handle_;
    // Declared outside the branch so that the opened port lives until the function returns; the
    // variable port only borrows its handle.
    std::unique_ptr<OperatingSystem::ScsiPortHandle> opened;
    if (port == INVALID_HANDLE_VALUE) {
        opened.reset(new OperatingSystem::ScsiPortHandle(static_cast<std::uint32_t>(portNumber)));
        if (!opened->valid()) {
            return kDXSErrDriver;
        }
        port = opened->handle();
    }
    Driver::CsmiFibrePassThruBuffer buffer(direction, address, static_cast<const std::uint8_t*>(request->cdb),
                                           request->cdbLength, request->dataBuffer, request->dataLength);
    // An invalid buffer has no request built in it, so it must be refused before it reaches the
    // driver.
    if (!buffer.valid()) {
        return kDXSErrDriver;
    }
    DWORD returned = 0;
    // The same buffer serves as input and output. The size sent is 148 + n while 156 + n bytes are
    // allocated: a 512-byte read sends 660 bytes out of 668.
    const BOOL sent = DeviceIoControl(port, IOCTL_SCSI_MINIPORT, buffer.bytes(), buffer.sendBytes(),
                                      buffer.bytes(), buffer.sendBytes(), &returned, nullptr);
    // There are two levels of failure: Windows or the driver refuses the call, or the call
    // succeeds and the driver reports an error in the header. In both cases the status, data and
    // sense fields of the request stay as the caller left them.
    if (!sent || Driver::miniportReturnCode(buffer.bytes()) != 0) {
        return kDXSErrDriver;
    }
    typedef Driver::_CSMI_FC_SCSI3_PASSTHRU_BUFFER L;
    // The fibre layout has no command status field, so a completed send reports 0 here and the
    // outcome at the device is found in scsiStatus.
    request->commandStatus = 0;
    request->scsiStatus = buffer.bytes()[L::scsiStatus];
    // Only a data-in request copies back, always the full dataLength, so the caller's buffer must
    // hold that many bytes.
    if (direction == 1 && request->dataBuffer != nullptr && request->dataLength > 0) {
        std::memcpy(request->dataBuffer, buffer.data(), request->dataLength);
    }
    if (request->senseBuffer != nullptr) {
        // On entry senseLength is the room the caller has, on return the number of bytes copied.
        // The sense field of the layout ends after 40 bytes, so 252 becomes 40 while 18 stays 18.
        request->senseLength = std::min<std::uint32_t>(request->senseLength, 40);
        std::memcpy(request->senseBuffer, buffer.bytes() + L::sense, request->senseLength);
    }
    return kDXSInfoNoErr;
}

}  // namespace Hardware

namespace Driver {

namespace {

// Must equal the array size that the HostCtrlProperty constructor takes, or the call in discover
// does not compile.
constexpr std::uint32_t kConfigurationBytes = 196;
using OperatingSystem::kGetInquiryData;
using OperatingSystem::kRescanBus;
// The size of the inquiry-data answer, and the limit against which discoverThroughInquiryData
// checks each offset the driver gives.
constexpr std::uint32_t kInquiryDataBytes = 131072;
// Each entry starts with bus, target and logical unit in bytes 0 to 2 and the offset of the next
// entry at 8; the inquiry bytes follow at 12.
constexpr std::uint32_t kInquiryEntryHeader = 12;
// Just enough to cover the revision text at 32 to 35, the last inquiry field used here.
constexpr std::uint32_t kInquiryBytes = 36;
constexpr std::uint32_t kFirstMappingEntries = 50;
// Limits the second mapping buffer, whose size comes from a count the library reports.
constexpr std::uint32_t kMaxMappingEntries = 65535;

// Turns a fixed-width inquiry field, which has no terminator, into a string. The width may be at
// most 16, so that the last byte of text stays zero; padding spaces are kept.
std::string field(const std::uint8_t* inquiry, std::size_t offset, std::size_t width) {
    char text[17] = {};
    std::memcpy(text, inquiry + offset, width);
    return text;
}

// Compares the whole 8-byte vendor field including its padding, so a longer vendor name that
// merely begins with ZX does not match.
bool makerVendor(const std::uint8_t* inquiry) {
    return std::memcmp(inquiry + 8, "ZENTIQ  ", 8) == 0 || std::memcmp(inquiry + 8, "ZX      ", 8) == 0;
}

// The form must take, in this order, an int, three strings, the port and three hexadecimal values,
// because snprintf cannot check them at run time. Bus, target and unit are cut to their low byte
// to keep two digits each: target 0x105 prints as 05. A line too long for the buffer is truncated.
std::string entryLine(const char* form, int number, const std::uint8_t* inquiry, std::int32_t port,
                      std::uint32_t bus, std::uint32_t target, std::uint32_t lun) {
    char line[256];
    std::snprintf(line, sizeof(line), form, number, field(inquiry, 8, 8).c_str(), field(inquiry, 16, 16).c_str(),
                  field(inquiry, 32, 4).c_str(), port, bus & 0xFF, target & 0xFF, lun & 0xFF);
    return line;
}

// Gives null for a name the library does not export, which HbaApiEntries::complete then detects.
template <class Entry>
Entry entryPoint(HMODULE library, const char* name) {
    FARPROC found = GetProcAddress(library, name);
    return found != nullptr ? reinterpret_cast<Entry>(reinterpret_cast<void (*)()>(found)) : nullptr;
}

// The HBA API functions used by discovery. The table is used all or nothing: loadHbaApi keeps it
// only when complete, so the enumeration calls its entries without testing each for null.
struct HbaApiEntries {
    HbaApi::LoadLibraryEntry loadLibrary = nullptr;
    HbaApi::FreeLibraryEntry freeLibrary = nullptr;
    HbaApi::GetNumberOfAdaptersEntry numberOfAdapters = nullptr;
    HbaApi::GetAdapterNameEntry adapterName = nullptr;
    HbaApi::OpenAdapterEntry openAdapter = nullptr;
    HbaApi::CloseAdapterEntry closeAdapter = nullptr;
    HbaApi::GetAdapterAttributesEntry adapterAttributes = nullptr;
    HbaApi::GetFcpTargetMappingEntry targetMapping = nullptr;
    HbaApi::SendScsiInquiryEntry scsiInquiry = nullptr;

    bool complete() const {
        return loadLibrary && freeLibrary && numberOfAdapters && adapterName && openAdapter && closeAdapter &&
               adapterAttributes && targetMapping && scsiInquiry;
    }
};

// The process-wide HBA API state, looked up anew by every discovery.
HMODULE g_hbaLibrary = nullptr;
HbaApiEntries g_hba;

// Loads the library and looks up its functions. On success the caller must end with releaseHbaApi;
// on failure both globals are already empty and nothing is left to release.
bool loadHbaApi() {
    g_hbaLibrary = LoadLibraryA("HBAAPI.DLL");
    // Reset before the load is tested, so that a failed load cannot leave pointers from an earlier
    // one in the table.
    g_hba = HbaApiEntries();
    if (g_hbaLibrary == nullptr) {
        return false;
    }
    g_hba.loadLibrary = entryPoint<HbaApi::LoadLibraryEntry>(g_hbaLibrary, "HBA_LoadLibrary");
    g_hba.freeLibrary = entryPoint<HbaApi::FreeLibraryEntry>(g_hbaLibrary, "HBA_FreeLibrary");
    g_hba.numberOfAdapters = entryPoint<HbaApi::GetNumberOfAdaptersEntry>(g_hbaLibrary, "HBA_GetNumberOfAdapters");
    g_hba.adapterName = entryPoint<HbaApi::GetAdapterNameEntry>(g_hbaLibrary, "HBA_GetAdapterName");
    g_hba.openAdapter = entryPoint<HbaApi::OpenAdapterEntry>(g_hbaLibrary, "HBA_OpenAdapter");
    g_hba.closeAdapter = entryPoint<HbaApi::CloseAdapterEntry>(g_hbaLibrary, "HBA_CloseAdapter");
    g_hba.adapterAttributes = entryPoint<HbaApi::GetAdapterAttributesEntry>(g_hbaLibrary, "HBA_GetAdapterAttributes");
    g_hba.targetMapping = entryPoint<HbaApi::GetFcpTargetMappingEntry>(g_hbaLibrary, "HBA_GetFcpTargetMapping");
    g_hba.scsiInquiry = entryPoint<HbaApi::SendScsiInquiryEntry>(g_hbaLibrary, "HBA_SendScsiInquiry");
    // A library that lacks even one of the functions counts as absent, which sends discovery to
    // the inquiry-data method.
    if (!g_hba.complete()) {
        FreeLibrary(g_hbaLibrary);
        g_hbaLibrary = nullptr;
        g_hba = HbaApiEntries();
        return false;
    }
    return true;
}

// The table is emptied together with the module, since its pointers lead into code that may be
// unloaded. With no library loaded the call only resets the globals.
void releaseHbaApi() {
    if (g_hbaLibrary != nullptr) {
        FreeLibrary(g_hbaLibrary);
    }
    g_hbaLibrary = nullptr;
    g_hba = HbaApiEntries();
}

void fillHeader(std::uint8_t* buffer, std::uint32_t bytes, const char* signature, std::uint32_t timeout,
                std::uint32_t code) {
    fillMiniportHeader(buffer, bytes, signature, timeout, code);
}

}  // namespace

// Asks the fibre driver which fibre address and fibre LUN belong to a bus, target and logical
// unit. The request puts those three right after the 28-byte header; the answer has the address at
// 32 and the 8-byte LUN at 36, which ends exactly at the 44 bytes of the buffer. The output is
// written only after a successful call.
bool queryFibreAddress(HANDLE port, std::uint8_t bus, std::uint8_t target, std::uint8_t lun,
                       FibreDeviceAddress& address) {
    std::uint8_t buffer[Fibre::kAddressQueryBytes] = {};
    fillHeader(buffer, sizeof(buffer), kSignatureFibre, kFibreTimeout, Fibre::kAddressQueryCode);
    buffer[28] = bus;
    buffer[29] = target;
    buffer[30] = lun;
    DWORD returned = 0;
    if (!DeviceIoControl(port, IOCTL_SCSI_MINIPORT, buffer, sizeof(buffer), buffer, sizeof(buffer), &returned,
                         nullptr)) {
        return false;
    }
    std::memset(&address, 0, sizeof(address));
    address.bus = bus;
    address.target = target;
    address.logicalUnit = lun;
    address.fibreAddress = le32(buffer + 32);
    std::memcpy(address.fibreLun, buffer + 36, 8);
    return true;
}

// Construction touches no port and so has nothing to fail on; ports are first opened by discover.
WindowsDorviDriver::WindowsDorviDriver(ChainRef parent, bool& loaded) : DefaultWindowsDorviDriver(ContextRef(), parent) {
    loaded = true;
}

DexmoStatus WindowsDorviDriver::read(void*, ClassTypeStruct& type) {
    type.classType = DX_CLASS_FIBRE_CHANNEL;
    return kDXSInfoNoErr;
}

DexmoStatus WindowsDorviDriver::read(void*, std::string& name) {
    name = "Win Dorvi driver";
    return kDXSInfoNoErr;
}

// ---- Adapter discovery ---------------------------------------------------------------------

DexmoStatus WindowsDorviDriver::discover(void*, std::uint32_t classCode, ManageableDeviceList& children) {
    // Other classes answer success and add no children, so a caller may ask for any class.
    if (classCode != DX_CLASS_HOST_CONTROLLER) {
        return kDXSInfoNoErr;
    }
    typedef OperatingSystem::DefaultWindowsOs::Consts Consts;
    // A limit found in the context takes precedence over the built-in default.
    const Consts* consts = findContext<Consts>();
    const std::int32_t last = consts != nullptr ? consts->maxScsiPort : OperatingSystem::defaultConstants().maxScsiPort;
    // The limit is inclusive: a value of 15 probes the 16 ports 0 to 15.
    for (std::int32_t port = 0; port <= last; ++port) {
        OperatingSystem::ScsiPortHandle handle(static_cast<std::uint32_t>(port));
        // Port numbers can have gaps, so an absent port is skipped and does not end the scan.
        if (!handle.valid()) {
            continue;
        }
        std::uint8_t configuration[kConfigurationBytes] = {};
        fillHeader(configuration, kConfigurationBytes, kSignatureControllerCsmi, kControllerCsmiTimeout,
                   ControllerCsmi::kConfigurationCode);
        DWORD returned = 0;
        const BOOL sent = DeviceIoControl(handle.handle(), IOCTL_SCSI_MINIPORT, configuration, kConfigurationBytes,
                                          configuration, kConfigurationBytes, &returned, nullptr);
        // Drivers other than the wanted one also sit behind SCSI ports, so the configuration
        // counts only when the call succeeded, the driver reported no error and the class byte
        // says fibre adapter. The class is tested last because it means nothing in a failed
        // answer.
        if (!sent || miniportReturnCode(configuration) != 0 ||
            configuration[_CSMI_SAS_CNTLR_CONFIG_BUFFER::controllerClass] != ControllerCsmi::kClassFibreAdapter) {
            continue;
        }
        // The property takes its own copy of the configuration, so the stack buffer may be reused
        // for the next port.
        ManageableDevice* adapter = HostCtrlFac::instance().createDorviHba(
            ContextRef(new Hardware::Dorvi::HostCtrlProperty(port, configuration)), self());
        if (adapter != nullptr) {
            children.push_back(adapter);
        }
    }
    // Frees the HBA names for the remote-device discoveries that follow. Without this a second
    // scan would find the names already claimed and enumerate no devices through the HBA API.
    claimed_.clear();
    return kDXSInfoNoErr;
}

// ---- Remote-device discovery -----------------------------------------------------------------

void WindowsDorviDriver::createDevice(RequestChainNode* adapter, std::uint8_t type, std::int32_t portNumber,
                                      const FibreDeviceAddress& address, ManageableDeviceList& children) {
    // The port number and address travel with the device as its context; naming, identity and SCSI
    // sends later find them there.
    ContextRef property(new Hardware::RemoteDeviceProperty(portNumber, address));
    // Both callers let through only types 0x0C (storage array controller) and 0x0D (enclosure
    // services), so the other branch stands for 0x0D. A further type let through by their filters
    // would become a switch here.
    if (type == 0x0C) {
        children.push_back(
            new FibreRemoteControllerBinding(ChainRef(new Hardware::WindowsFibreRemoteController(property, adapter->self()))));
    } else {
        children.push_back(new FibreSwitchBinding(ChainRef(new Hardware::WindowsFibreSwitch(property, adapter->self()))));
    }
}

// Enumerates the devices behind one adapter. The inquiry-data method is the fallback for a missing
// or incomplete HBA library; it is not tried when the HBA method runs and finds no devices.
DexmoStatus WindowsDorviDriver::discover(Hardware::DefaultDorviHba* adapter, std::uint32_t classCode,
                                         ManageableDeviceList& children) {
    const auto* property = adapter != nullptr ? adapter->findContext<Hardware::Dorvi::HostCtrlProperty>() : nullptr;
    // The property is attached by adapter discovery; without it there is no port to ask, and the
    // answer is success with no children.
    if (classCode != DX_CLASS_REMOTE_DEVICE || property == nullptr) {
        dexmoEmptyLine();
        return kDXSInfoNoErr;
    }
    OperatingSystem::ScsiPortHandle port(static_cast<std::uint32_t>(property->portNumber));
    DWORD returned = 0;
    // The rescan comes first so that the enumeration sees devices attached since the last one. Its
    // result is not needed: if it is refused, the devices already known are still listed.
    DeviceIoControl(port.handle(), kRescanBus, nullptr, 0, nullptr, 0, &returned, nullptr);
    hbaApiAvailable_ = loadHbaApi();
    if (hbaApiAvailable_) {
        discoverThroughHbaApi(adapter, port.handle(), property->portNumber, children);
    } else {
        discoverThroughInquiryData(adapter, port.handle(), property->portNumber, children);
    }
    dexmoEmptyLine();
    return kDXSInfoNoErr;
}

// Pairs the adapter with the first HBA name not yet claimed whose attributes can be read. The
// pairing goes by order, not by port number: with two HBAs the first call uses index 0 and claims
// it, and the second call skips index 0 and uses index 1.
void WindowsDorviDriver::discoverThroughHbaApi(RequestChainNode* adapter, HANDLE port, std::int32_t portNumber,
                                               ManageableDeviceList& children) {
    // The HBA API has to be initialised by its own load call before its other functions are used.
    g_hba.loadLibrary();
    dexmoTrace(470, "\n\n ---------- Enumerating Fibre Devices via HBAAPI Method ----------");
    const std::int32_t count = static_cast<std::int32_t>(g_hba.numberOfAdapters());
    bool used = false;
    for (std::int32_t index = 0; index < count && !used; ++index) {
        char name[256] = {};
        const HbaApi::HBA_STATUS status = g_hba.adapterName(static_cast<std::uint32_t>(index), name);
        // Keeps the string conversion below inside the array even when the library fills all 256
        // bytes.
        name[sizeof(name) - 1] = '\0';
        const std::string adapterName(name);
        if (std::find(claimed_.begin(), claimed_.end(), adapterName) != claimed_.end()) {
            continue;
        }
        dexmoTrace(638, "Adapter number:     " + std::to_string(index));
        dexmoTrace(639, "Adapter Scsi Port:  " + std::to_string(portNumber));
        dexmoTrace(640, "Adapter Name:       " + adapterName);
        if (status == HbaApi::HBA_STATUS_OK) {
            const HbaApi::HBA_HANDLE handle = g_hba.openAdapter(name);
            if (handle != 0) {
                std::vector<std::uint8_t> attributes(HbaApi::kAttributesBytes, 0);
                if (g_hba.adapterAttributes(handle, attributes.data()) != HbaApi::HBA_STATUS_OK) {
                    dexmoTrace(667, adapterName + " is invalid. Skipping to next HBA --\n");
                } else {
                    // Reads at most 64 bytes of a text attribute, so a field without a terminator
                    // does not run on into the next one.
                    auto text = [&](std::uint32_t offset) {
                        return std::string(reinterpret_cast<const char*>(attributes.data() + offset),
                                           strnlen(reinterpret_cast<const char*>(attributes.data() + offset), 64));
                    };
                    dexmoTrace(653, "Manufacturer:       " + text(HbaApi::kAttributesManufacturer));
                    dexmoTrace(654, "Model:              " + text(HbaApi::kAttributesModel));
                    dexmoTrace(655, "Description:        " + text(HbaApi::kAttributesModelDescription));
                    dexmoTrace(656, "NodeSymbolicName:   " + text(HbaApi::kAttributesNodeSymbolicName));
                    dexmoTrace(657, "NumberOfPorts:      " +
                                        std::to_string(le32(attributes.data() + HbaApi::kAttributesNumberOfPorts)));
                    // Needs the adapter handle still open, hence before closeAdapter.
                    walkTargetMapping(adapter, handle, port, portNumber, children);
                    // Ends the loop after this pass, so one adapter node takes the devices of one
                    // HBA only.
                    used = true;
                }
                g_hba.closeAdapter(handle);
            }
        }
        // The name is claimed even when its status, opening or attributes failed, so that the
        // discovery for the next adapter does not try it again.
        claimed_.push_back(adapterName);
    }
    // The library's own shutdown must come before releaseHbaApi, which unloads the module and
    // clears this very pointer.
    g_hba.freeLibrary();
    releaseHbaApi();
}

// Reads the adapter's target mappings, sends an inquiry to each mapped unit and creates a device
// for those that pass the type and vendor filter. The HBA library supplies mappings and inquiry
// data, while the fibre address comes from the miniport driver through the port.
void WindowsDorviDriver::walkTargetMapping(RequestChainNode* adapter, std::uint32_t handle, HANDLE port,
                                           std::int32_t portNumber, ManageableDeviceList& children) {
    std::uint32_t capacity = kFirstMappingEntries;
    std::vector<std::uint8_t> mapping(HbaApi::kMappingEntries + HbaApi::kMappingEntryBytes * capacity, 0);
    // The first field works both ways: it tells the library how many entries fit and comes back
    // with a count. It must therefore be set again before each call.
    putLe32(mapping.data(), capacity);
    HbaApi::HBA_STATUS status = g_hba.targetMapping(handle, mapping.data());
    // The library answers with the number it needs, so the second try fits it: with 80 mappings
    // the first call for 50 entries fails and the next buffer holds 80. There is one retry only;
    // if the list has grown again by then, the status check below ends the walk.
    if (status == HbaApi::HBA_STATUS_ERROR_MORE_DATA) {
        capacity = std::min(le32(mapping.data()), kMaxMappingEntries);
        mapping.assign(HbaApi::kMappingEntries + HbaApi::kMappingEntryBytes * static_cast<std::size_t>(capacity), 0);
        putLe32(mapping.data(), capacity);
        status = g_hba.targetMapping(handle, mapping.data());
    }
    if (status != HbaApi::HBA_STATUS_OK) {
        return;
    }
    // The library's count is bounded by the entries the buffer holds.
    const std::uint32_t count = std::min(le32(mapping.data()), capacity);
    dexmoTrace(448, "NumberOfMappings:   " + std::to_string(count));
    for (std::uint32_t k = 0; k < count; ++k) {
        const std::uint8_t* entry = mapping.data() + HbaApi::kMappingEntries + HbaApi::kMappingEntryBytes * k;
        HbaApi::HBA_WWN wwn;
        std::memcpy(wwn.wwn, entry + HbaApi::kEntryPortWwn, 8);
        // Copied bytewise because an entry inside the byte buffer need not be aligned for a 64-bit
        // read.
        std::uint64_t fcpLun = 0;
        std::memcpy(&fcpLun, entry + HbaApi::kEntryFcpLun, 8);
        // Zeroed for each entry: if the inquiry fails and leaves it untouched, the type reads 0
        // and the filter drops the entry instead of seeing the previous device's data.
        std::uint8_t inquiry[kInquiryBytes] = {};
        std::uint8_t sense[256] = {};
        g_hba.scsiInquiry(handle, wwn, fcpLun, 0, 0, inquiry, kInquiryBytes, sense, sizeof(sense));
        const std::uint32_t bus = le32(entry + HbaApi::kEntryScsiBus);
        const std::uint32_t target = le32(entry + HbaApi::kEntryScsiTarget);
        const std::uint32_t lun = le32(entry + HbaApi::kEntryScsiOsLun);
        dexmoPlainLine(entryLine("   (% 3d) VendorId: %s ProductId: %s Rev: %s SCSI port: % 2d BTL: <%02X:%02X:%02X>",
                                 static_cast<int>(k + 1), inquiry, portNumber, bus, target, lun));
        // The low five bits are the device type, the upper three the peripheral qualifier: 0x2C
        // gives type 0x0C.
        const std::uint8_t type = inquiry[0] & 0x1F;
        // Type 0x0D passes for every vendor, type 0x0C only with one of the two known vendor
        // fields. The same rule stands in discoverThroughInquiryData and both must agree.
        if (!(type == 0x0D || (type == 0x0C && makerVendor(inquiry)))) {
            continue;
        }
        FibreDeviceAddress address;
        // One unit that cannot be resolved is skipped, and the walk goes on with the next mapping.
        if (!queryFibreAddress(port, static_cast<std::uint8_t>(bus), static_cast<std::uint8_t>(target),
                               static_cast<std::uint8_t>(lun), address)) {
            dexmoPlainLine("Failed miniport initialization");
            continue;
        }
        createDevice(adapter, type, portNumber, address, children);
    }
}

// Enumerates from the inquiry data the port driver already holds. The answer begins with the
// number of buses; from byte 4 on, each bus has 8 bytes, with its unit count first and the offset
// of its first entry 4 bytes later. For bus 1 these are at 12 and 16. The entries of a bus form a
// chain of offsets.
void WindowsDorviDriver::discoverThroughInquiryData(RequestChainNode* adapter, HANDLE port, std::int32_t portNumber,
                                                    ManageableDeviceList& children) {
    std::vector<std::uint8_t> buffer(kInquiryDataBytes, 0);
    DWORD returned = 0;
    const BOOL ok = DeviceIoControl(port, kGetInquiryData, nullptr, 0, buffer.data(), kInquiryDataBytes, &returned,
                                    nullptr);
    dexmoPlainLine("\n\n ---------- Enumerating Fibre Devices via CSMI Method ----------");
    const std::uint32_t buses = buffer[0];
    dexmoTrace(700, "Number of Buses = " + std::to_string(buses));
    int controllers = 0;
    int switches = 0;
    int failedCalls = 0;
    int failedFilters = 0;
    // A failed call skips the loop, so only the headings and zero totals are logged.
    for (std::uint32_t bus = 0; ok && bus < buses; ++bus) {
        if (8 + 8 * bus + 4 > kInquiryDataBytes) {
            break;
        }
        dexmoEmptyLine();
        dexmoTrace(714, "Current Bus = " + std::to_string(bus));
        dexmoTrace(715, "Log units   = " + std::to_string(buffer[4 + 8 * bus]));
        // Offsets count from the start of the buffer, not from the current entry; 0 ends the
        // chain, also for a bus without units.
        std::uint32_t offset = le32(buffer.data() + 8 + 8 * bus);
        // The driver's offsets are followed only inside the buffer, each entry once.
        std::set<std::uint32_t> visited;
        int count = 0;
        // An entry needs 12 + 36 bytes, so the highest offset accepted is 131024. The sum is made
        // in 64 bits because an offset such as 0xFFFFFFF0 would wrap to a small number in 32 bits
        // and pass. The insert fails for an offset seen before, which stops a chain that loops.
        while (offset != 0 && static_cast<std::uint64_t>(offset) + kInquiryEntryHeader + kInquiryBytes <= kInquiryDataBytes &&
               visited.insert(offset).second) {
            const std::uint8_t* entry = buffer.data() + offset;
            const std::uint8_t* inquiry = entry + kInquiryEntryHeader;
            // Built before the filter because the accepted and rejected branches append their own
            // ending to it. The number restarts at 1 on each bus.
            const std::string line =
                entryLine("  (% 3d) VendorId: %s ProductId: %s Rev: %s SCSI port: % 2d BTL: <%02X:%02X:%02X>",
                          ++count, inquiry, portNumber, entry[0], entry[1], entry[2]);
            const bool maker = makerVendor(inquiry);
            const std::uint8_t type = inquiry[0] & 0x1F;
            if (type == 0x0D || (type == 0x0C && maker)) {
                FibreDeviceAddress address;
                if (!queryFibreAddress(port, entry[0], entry[1], entry[2], address)) {
                    ++failedCalls;
                    dexmoPlainLine(line + "  ->  FAILED...SCSI miniport call");
                } else {
                    if (type == 0x0C) {
                        ++controllers;
                        dexmoPlainLine(line + "  ->  OK");
                    } else {
                        ++switches;
                    }
                    createDevice(adapter, type, portNumber, address, children);
                }
            } else {
                ++failedFilters;
                // The vendor decides the wording: a disk with a known vendor field is logged as
                // not a controller, while another vendor's array controller is logged as not a ZX
                // device.
                dexmoPlainLine(line + "  ->  FAILED... filterIn: " + (maker ? "Not a Controller" : "Not ZX Device"));
            }
            offset = le32(entry + 8);
        }
    }
    char totals[160];
    std::snprintf(totals, sizeof(totals),
                  "\n  Totals: Controllers = %d, Switches = %d, Failed miniport calls = %d, Failed filterIn checks = %d",
                  controllers, switches, failedCalls, failedFilters);
    dexmoPlainLine(totals);
}

// ---- Adapter and device requests ---------------------------------------------------------------

DexmoStatus WindowsDorviDriver::read(Hardware::DefaultDorviHba* adapter, _DEXMO_HOST_DEVICE_INFO& info) {
    // Fills the record by byte offset from the configuration stored at discovery, so no request
    // goes to the driver here.
    const auto* property = adapter != nullptr ? adapter->findContext<Hardware::Dorvi::HostCtrlProperty>() : nullptr;
    if (property == nullptr) {
        return kDXSErrDriver;
    }
    const std::uint8_t* c = property->controllerConfig;
    auto* record = reinterpret_cast<std::uint8_t*>(&info);
    // The board identifier is written in two forms. For 0x12345678 the halves 0x5678 and 0x1234 go
    // to offsets 20 and 22, and offset 28 receives the value with its halves swapped, 0x56781234.
    const std::uint32_t board = le32(c + 40);
    putLe32(record + 0, 2);
    putLe32(record + 4, 1);
    putLe16(record + 8, le16(c + 44));
    putLe16(record + 20, static_cast<std::uint16_t>(board));
    putLe16(record + 22, static_cast<std::uint16_t>(board >> 16));
    putLe32(record + 24, 0xC0400);
    putLe32(record + 28, (board << 16) | (board >> 16));
    putLe16(record + 32, 0xFFFF);
    record[34] = c[48];
    record[35] = c[49];
    record[36] = c[50];
    // Copies the 64 used characters of the serial number field, without a terminator of its own.
    std::memcpy(record + 40, c + 80, 64);
    typedef ReadOp<OperatingSystem::WindowsPciInfo, _DEXMO_HOST_DEVICE_INFO> Lookup;
    // Looks along the chain for a handler that can read a record by PCI location. It runs last, on
    // the record as filled so far, and is optional: without one the values above stand and the
    // read still succeeds.
    if (Lookup* lookup = RequestChainNode::findInChain<Lookup>(this)) {
        OperatingSystem::WindowsPciInfo location;
        // The domain at 54 holds only when the 16-bit field at 52 is non-zero; otherwise domain 0
        // is used.
        location.domain = le16(c + ControllerCsmi::kPciDomainValid) != 0 ? le16(c + ControllerCsmi::kPciDomain) : 0;
        location.bus = c[48];
        location.function = c[50];
        location.device = c[49];
        lookup->read(&location, info);
    }
    return kDXSInfoNoErr;
}

DexmoStatus WindowsDorviDriver::read(Hardware::DefaultDorviHba* adapter, std::string& name) {
    const auto* property = adapter != nullptr ? adapter->findContext<Hardware::Dorvi::HostCtrlProperty>() : nullptr;
    // Without a property the name shows port 0 and the read still succeeds, so the name alone does
    // not prove that an adapter is on port 0.
    name = "fibre Hba scsi port " + std::to_string(property != nullptr ? property->portNumber : 0);
    return kDXSInfoNoErr;
}

namespace {
// Shared by controllers and switches. A missing property shows as zeros. The address parts are
// single bytes, so the longest result, "fibre ctrl bus 255 target 255 lun 255", fits the buffer
// easily.
std::string addressName(const char* kind, RequestChainNode* node) {
    const auto* property = node != nullptr ? node->findContext<Hardware::RemoteDeviceProperty>() : nullptr;
    char name[64];
    std::snprintf(name, sizeof(name), "%s bus %d target %d lun %d", kind, property ? property->address.bus : 0,
                  property ? property->address.target : 0, property ? property->address.logicalUnit : 0);
    return name;
}

// Common send for controllers and switches, using the address found at discovery. The device
// object lives for this one request, and subCode carries the direction.
DexmoStatus sendToDevice(RequestChainNode* node, ScsiRequestStruct& request) {
    const auto* property = node != nullptr ? node->findContext<Hardware::RemoteDeviceProperty>() : nullptr;
    if (property == nullptr) {
        return kDXSErrDriver;
    }
    Hardware::ScsiPortFibreDevice device(property->portNumber, property->address);
    return device.sendScsiRequest(request.subCode, request.request);
}
}  // namespace

DexmoStatus WindowsDorviDriver::read(Hardware::DefaultFibreRemoteController* controller, std::string& name) {
    name = addressName("fibre ctrl", controller);
    return kDXSInfoNoErr;
}

DexmoStatus WindowsDorviDriver::read(Hardware::DefaultFibreSwitch* fibreSwitch, std::string& name) {
    name = addressName("fibre sw", fibreSwitch);
    return kDXSInfoNoErr;
}

DexmoStatus WindowsDorviDriver::read(Hardware::DefaultFibreSwitch*, _DEXMO_OBJECT_INFO& info) {
    info.flags = 1;
    return kDXSInfoNoErr;
}
DexmoStatus WindowsDorviDriver::read(Hardware::DefaultFibreRemoteController*, _DEXMO_OBJECT_INFO& info) {
    info.flags = 5;
    return kDXSInfoNoErr;
}
DexmoStatus WindowsDorviDriver::read(Hardware::DefaultLogicalDrive*, _DEXMO_OBJECT_INFO& info) {
    info.flags = 1;
    return kDXSInfoNoErr;
}
DexmoStatus WindowsDorviDriver::read(Hardware::DefaultPhysicalDrive*, _DEXMO_OBJECT_INFO& info) {
    info.flags = 1;
    return kDXSInfoNoErr;
}

// Asks the fibre driver for the identity of a device, or of the adapter when all three address
// bytes are 0xFF. It opens the port for this call only and leaves the record unchanged on failure.
DexmoStatus WindowsDorviDriver::identity(std::int32_t port, std::uint8_t bus, std::uint8_t target, std::uint8_t lun,
                                         _DEXMO_FIBRE_DEVICE_INFO& record) {
    OperatingSystem::ScsiPortHandle handle(static_cast<std::uint32_t>(port));
    if (!handle.valid()) {
        return kDXSErrDriver;
    }
    std::uint8_t buffer[Fibre::kIdentityQueryBytes] = {};
    fillHeader(buffer, sizeof(buffer), kSignatureFibre, kFibreTimeout, Fibre::kIdentityQueryCode);
    buffer[28] = bus;
    buffer[29] = target;
    buffer[30] = lun;
    DWORD returned = 0;
    if (!DeviceIoControl(handle.handle(), IOCTL_SCSI_MINIPORT, buffer, sizeof(buffer), buffer, sizeof(buffer),
                         &returned, nullptr)) {
        return kDXSErrDriver;
    }
    // Cleared first so that the bytes not set below read as zero. The record takes the 8 bytes at
    // 32, then the 8 at 40, and in byte 16 the low two bits of answer byte 52: 0x07 is stored as
    // 3.
    std::memset(record.bytes, 0, sizeof(record.bytes));
    std::memcpy(record.bytes, buffer + 32, 8);
    std::memcpy(record.bytes + 8, buffer + 40, 8);
    record.bytes[16] = static_cast<std::uint8_t>(buffer[52] & 0x03);
    return kDXSInfoNoErr;
}

DexmoStatus WindowsDorviDriver::read(Hardware::DefaultFibreRemoteController* controller, _DEXMO_FIBRE_DEVICE_INFO& record) {
    const auto* property = controller != nullptr ? controller->findContext<Hardware::RemoteDeviceProperty>() : nullptr;
    if (property == nullptr) {
        return kDXSErrDriver;
    }
    return identity(property->portNumber, property->address.bus, property->address.target,
                    property->address.logicalUnit, record);
}

DexmoStatus WindowsDorviDriver::read(Hardware::DefaultDorviHba* adapter, _DEXMO_FIBRE_DEVICE_INFO& record) {
    const auto* property = adapter != nullptr ? adapter->findContext<Hardware::Dorvi::HostCtrlProperty>() : nullptr;
    if (property == nullptr) {
        return kDXSErrDriver;
    }
    // The adapter has no bus, target or unit of its own; 0xFF in all three places asks for the
    // adapter itself.
    return identity(property->portNumber, 0xFF, 0xFF, 0xFF, record);
}

DexmoStatus WindowsDorviDriver::write(Hardware::FibreLun* unit, ScsiRequestStruct& request) {
    // A unit behind a controller holds no address of its own: port and fibre address come from the
    // controller's property, so a unit without a controller is refused.
    const auto* property = unit != nullptr && unit->controller != nullptr
                               ? unit->controller->findContext<Hardware::RemoteDeviceProperty>()
                               : nullptr;
    if (property == nullptr) {
        return kDXSErrDriver;
    }
    // Works on a copy, because the property serves the later requests to the controller itself and
    // must keep the controller's own LUN.
    FibreDeviceAddress address = property->address;
    std::memcpy(address.fibreLun, unit->lun, 8);
    Hardware::ScsiPortFibreDevice device(property->portNumber, address);
    return device.sendScsiRequest(request.subCode, request.request);
}

DexmoStatus WindowsDorviDriver::write(Hardware::DefaultFibreRemoteController* controller, ScsiRequestStruct& request) {
    return sendToDevice(controller, request);
}

DexmoStatus WindowsDorviDriver::write(Hardware::DefaultFibreSwitch* fibreSwitch, ScsiRequestStruct& request) {
    return sendToDevice(fibreSwitch, request);
}

// Asks the handler found in the chain to rescan the SCSI port of the adapter that the node belongs
// to. Discovery attaches this property to adapters only, so for a controller or drive the lookup
// has to reach the adapter above it.
DexmoStatus WindowsDorviDriver::registerNewDisk(RequestChainNode* node) {
    const auto* property = node != nullptr ? node->findContext<Hardware::Dorvi::HostCtrlProperty>() : nullptr;
    typedef WriteOp<const std::uint32_t, _DEXMO_REG_NEW_DISK> Rescan;
    Rescan* rescan = RequestChainNode::findInChain<Rescan>(this);
    // Both the port and a handler are needed; if either is missing the request counts as
    // unsupported, not as a driver error.
    if (property == nullptr || rescan == nullptr) {
        return kDXSErrUnsupported;
    }
    const std::uint32_t port = static_cast<std::uint32_t>(property->portNumber);
    // The handler is told the port through its first argument; the record it gets is empty, and
    // the caller's own record is not passed on.
    _DEXMO_REG_NEW_DISK none;
    std::memset(&none, 0, sizeof(none));
    return rescan->write(&port, none);
}

// This and the next three overloads ignore the record they are given: whichever node is named, the
// adapter's whole port is rescanned.
DexmoStatus WindowsDorviDriver::write(Hardware::DefaultDorviHba* adapter, _DEXMO_REG_NEW_DISK&) {
    return registerNewDisk(adapter);
}
DexmoStatus WindowsDorviDriver::write(Hardware::DefaultRemoteController* controller, _DEXMO_REG_NEW_DISK&) {
    return registerNewDisk(controller);
}
DexmoStatus WindowsDorviDriver::write(Hardware::DefaultFibreRemoteController* controller, _DEXMO_REG_NEW_DISK&) {
    return registerNewDisk(controller);
}
DexmoStatus WindowsDorviDriver::write(Hardware::DefaultLogicalDrive* drive, _DEXMO_REG_NEW_DISK&) {
    return registerNewDisk(drive);
}

// The caller receives a newly allocated driver and becomes responsible for it; success is set by
// the constructor.
DefaultWindowsDorviDriver* buildWindowsDorviDriver(ChainRef parent, bool& success) {
    return new WindowsDorviDriver(parent, success);
}

}  // namespace Driver
