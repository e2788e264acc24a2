/*
 * Serves adapters at two levels: one discover() probes the SCSI ports and creates an adapter node
 * per match, the other walks the phys below one such adapter. The walk recurses through
 * recordExpander and walkExpanderPhy, while recordEndDevice sends an INQUIRY to decide what an end
 * device is. Each device found carries its own address record, which later requests read back to
 * build an SSP pass-through in sendSsp. Duplicates are caught through one process-wide address
 * list that has to be empty when a walk begins, so walks must run one after another.
 */
#include "platform/windows/varsk/varsk_driver.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "driver/log/my_log.h"
#include "platform/win32_api.h"
#include "platform/windows/backend/host_controller_factory.h"
#include "platform/windows/ciss/miniport.h"
#include "platform/windows/os/windows_os.h"

namespace Hardware {

DexmoStatus WindowsCsmiDevice::read(void*, std::string& name) {
    name = "DefaultCSMIDevice";
    return kDXSInfoNoErr;
}

}  // namespace Hardware

namespace Driver {

namespace {

typedef _CSMI_SAS_PHY_INFO_BUFFER PhyInfo;
typedef _CSMI_SAS_SMP_PASSTHRU_BUFFER Smp;
typedef _CSMI_SAS_SSP_PASSTHRU_BUFFER Ssp;
typedef _CSMI_SAS_CNTLR_CONFIG_BUFFER Config;
typedef _CSMI_SAS_DRIVER_INFO_BUFFER DriverInfo;

constexpr std::uint8_t kEndDevice = 0x10;
// Not a value looked for in a phy entry: recordEndDevice assigns it once the INQUIRY answers with
// device type 0x0D, so a published enclosure processor differs from a drive although both sit on
// an end-device phy.
constexpr std::uint8_t kSepDevice = 0x0D;
constexpr std::uint8_t kEdgeExpander = 0x20;
constexpr std::uint8_t kFanoutExpander = 0x30;
// SAS protocol bits, tested as masks because one device may offer several. The same bits are
// applied to the adapter's phy entries and to byte 15 of an expander's SMP answer.
constexpr std::uint8_t kProtocolSata = 0x01;
constexpr std::uint8_t kProtocolSmp = 0x02;
constexpr std::uint8_t kProtocolSsp = 0x08;
constexpr std::uint32_t kMaxPhyEntries = (PhyInfo::fixedBytes - PhyInfo::firstEntry) / PhyInfo::entryBytes;
// Must not be smaller than Config::fixedBytes, the length that the adapter probe passes to
// DeviceIoControl for this buffer.
constexpr std::uint32_t kProbeBufferBytes = 216;
constexpr std::uint32_t kSenseFieldBytes = 256;

// Gives 16 digits in wire order, so bytes 50 00 ... 01 start with "5000". Each snprintf writes two
// digits and a terminator that the next round overwrites; the last terminator falls on text[16].
std::string hexAddress(const std::uint8_t* address) {
    char text[17];
    for (int i = 0; i < 8; ++i) {
        std::snprintf(text + 2 * i, 3, "%02X", address[i]);
    }
    return text;
}

// Reads four consecutive little-endian 16-bit numbers, so form must take exactly four integers.
// Bytes 01 00 02 00 03 00 04 00 with "%d.%d-%d.%d" give "1.2-3.4".
std::string revisionText(const std::uint8_t* at, const char* form) {
    char text[48];
    std::snprintf(text, sizeof(text), form, le16(at), le16(at + 2), le16(at + 4), le16(at + 6));
    return text;
}

// Copies at most width bytes and writes no terminator. The caller must have zeroed the record, and
// the field needs a spare byte after width if it is to end in a zero when the text is long.
void putText(std::uint8_t* record, std::size_t offset, std::size_t width, const std::string& text) {
    std::memcpy(record + offset, text.data(), std::min(width, text.size()));
}

}  // namespace

std::list<_DEXMO_CSMI_DEVICE_INFO>& varskDiscoveryAddresses() {
    static std::list<_DEXMO_CSMI_DEVICE_INFO> addresses;
    return addresses;
}

// Emptying the shared list here gives the first walk a clean start; later walks rely on the
// clearing at the end of the topology walk.
WindowsVarskDriver::WindowsVarskDriver(ChainRef parent, bool& loaded) : DefaultWindowsVarskDriver(ContextRef(), parent) {
    varskDiscoveryAddresses().clear();
    loaded = true;
}

DexmoStatus WindowsVarskDriver::read(void*, std::string& name) {
    name = "DefaultVarskDriver";
    return kDXSInfoNoErr;
}

DexmoStatus WindowsVarskDriver::read(void*, ClassTypeStruct& type) {
    type.classType = DX_CLASS_HOST_SCSI;
    return kDXSInfoNoErr;
}

// The node itself has to be the adapter, as the chain is not searched here; callers holding a
// device must find its adapter first, as sendSsp does. A null or unsuitable node, or one without a
// port property, returns false and leaves returnCode untouched.
bool WindowsVarskDriver::sendCsmiRequest(RequestChainNode* node, std::uint32_t controlCode, void* buffer,
                                         std::uint32_t byteCount, std::uint32_t* returnCode) {
    if (dynamic_cast<Hardware::DefaultVarskHba*>(node) == nullptr) {
        return false;
    }
    const auto* property = node->findContext<Hardware::Varsk::HostCtrlProperty>();
    if (property == nullptr) {
        return false;
    }
    return sendCsmiRequestOnPort(property->portNumber, controlCode, buffer, byteCount, returnCode);
}

// Reads the address as two little-endian words and prints them without padding, so the text
// differs from hexAddress. Bytes 50 00 00 00 00 00 00 01 become "sas pdrv 50 1000000".
std::string WindowsVarskDriver::driveName(const _DEXMO_CSMI_DEVICE_INFO& record) {
    char text[48];
    std::snprintf(text, sizeof(text), "sas pdrv %X %X", le32(record.sasAddress), le32(record.sasAddress + 4));
    return text;
}

// ---- Adapter discovery ---------------------------------------------------------------------

DexmoStatus WindowsVarskDriver::discover(DefaultWindowsVarskDriver*, std::uint32_t classCode,
                                         ManageableDeviceList& children) {
    if (classCode != DX_CLASS_HOST_CONTROLLER) {
        return kDXSInfoNoErr;
    }
    dexmoPlainLine("\n--- Discovering Varsk-based HBAs ---");
    typedef OperatingSystem::DefaultWindowsOs::Consts Consts;
    const Consts* consts = findContext<Consts>();
    // The limit is inclusive: a maxScsiPort of 15 probes ports 0 to 15. Without a Consts context
    // on this node the default constants apply.
    const std::int32_t last = consts != nullptr ? consts->maxScsiPort : OperatingSystem::defaultConstants().maxScsiPort;
    int found = 0;
    for (std::int32_t port = 0; port <= last; ++port) {
        OperatingSystem::ScsiPortHandle handle(static_cast<std::uint32_t>(port));
        if (!handle.valid()) {
            continue;
        }
        // There is no adapter node yet for sendCsmiRequest to work on, so the probe builds the
        // header and calls the port directly. The zeroed buffer also makes the flags read below
        // come out as 0 if the call fills nothing in.
        std::vector<std::uint8_t> buffer(kProbeBufferBytes, 0);
        fillMiniportHeader(buffer.data(), Config::fixedBytes, kSignatureCsmiAll, kCsmiTimeout, 2);
        DWORD returned = 0;
        const BOOL sent = DeviceIoControl(handle.handle(), IOCTL_SCSI_MINIPORT, buffer.data(), Config::fixedBytes,
                                          buffer.data(), Config::fixedBytes, &returned, nullptr);
        const std::uint32_t flags = le32(buffer.data() + Config::controllerFlags);
        // A port is passed over if the call fails, the miniport reports a nonzero code, the
        // controller is of another class, or its flags are 8 or lower. Flags of 9 are the lowest
        // that pass.
        if (!sent || miniportReturnCode(buffer.data()) != 0 ||
            buffer[Config::controllerClass] != Config::classHostBusAdapter || flags <= 8) {
            continue;
        }
        // The port number stored in this property is what sendCsmiRequest later looks up, so an
        // adapter node without it cannot be reached.
        ManageableDevice* adapter =
            HostCtrlFac::instance().createVarskHba(ContextRef(new Hardware::Varsk::HostCtrlProperty(port)), self());
        if (adapter != nullptr) {
            children.push_back(adapter);
            dexmoTrace(130, "  Varsk HBA Added, uControllerFlags = " + std::to_string(flags));
            ++found;
        }
    }
    dexmoTrace(136, "Varsk HBAs found: " + std::to_string(found));
    dexmoPlainLine("--- Varsk HBA Discovery Complete ---\n");
    return kDXSInfoNoErr;
}

// ---- Topology walk ---------------------------------------------------------------------------

DexmoStatus WindowsVarskDriver::discover(Hardware::DefaultVarskHba* adapter, std::uint32_t classCode,
                                         ManageableDeviceList& children) {
    // The counters belong to one walk and are reset even when the class code does not match; such
    // a call still traces a summary of zeros and returns kDXSErrUnsupported.
    drives_ = 0;
    seps_ = 0;
    expanders_ = 0;
    const auto* property = adapter != nullptr ? adapter->findContext<Hardware::Varsk::HostCtrlProperty>() : nullptr;
    char handle[16];
    std::snprintf(handle, sizeof(handle), "%X", property != nullptr ? property->portNumber : 0);
    dexmoTrace(121, std::string("Enumerating phys devices on handle 0x") + handle);
    if (adapter != nullptr && classCode == DX_CLASS_CSMI_DEVICE) {
        OpenEndStruct<PhyInfo> phys;
        std::uint32_t returnCode = 0;
        // Both results matter: the call must reach the driver, and the driver must report 0,
        // before the phy table is read.
        if (sendCsmiRequest(adapter, 20, phys.bytes(), PhyInfo::fixedBytes, &returnCode) && returnCode == 0) {
            // The answer holds 32 entries whatever count it names.
            const std::uint32_t count = std::min<std::uint32_t>(phys.bytes()[PhyInfo::numberOfPhys], kMaxPhyEntries);
            for (std::uint32_t i = 0; i < count; ++i) {
                const std::uint8_t* entry = phys.bytes() + PhyInfo::firstEntry + PhyInfo::entryBytes * i;
                const std::uint8_t type = entry[PhyInfo::attachedDeviceType];
                const std::uint8_t protocols = entry[PhyInfo::attachedTargetProtocols];
                // End devices are taken only with SSP or SATA among their target protocols and
                // expanders only with SMP, since those are the protocols the next step speaks to
                // them. Other phys are skipped without a trace.
                if (type == kEndDevice && (protocols & (kProtocolSsp | kProtocolSata)) != 0) {
                    recordEndDevice(adapter, entry, nullptr, static_cast<std::uint8_t>(i), children);
                } else if ((type == kEdgeExpander || type == kFanoutExpander) && (protocols & kProtocolSmp) != 0) {
                    recordExpander(adapter, entry, nullptr, static_cast<std::uint8_t>(i), children);
                }
            }
        }
    }
    dexmoEmptyLine();
    char summary[96];
    std::snprintf(summary, sizeof(summary), "Phys Drvs found: %u, Expanders found: %u, SEPs found: %u", drives_,
                  expanders_, seps_);
    dexmoTrace(154, summary);
    // Has to run on every way out of the walk. Addresses left behind would make known() reject the
    // same devices in the next walk, and they would be missing from its children.
    varskDiscoveryAddresses().clear();
    return classCode == DX_CLASS_CSMI_DEVICE ? kDXSInfoNoErr : kDXSErrUnsupported;
}

// Compares the eight address bytes alone. A device reached through several phys, as on a wide
// port, therefore counts as one, and the first path found is the one kept.
bool WindowsVarskDriver::known(const std::uint8_t* address) const {
    for (const _DEXMO_CSMI_DEVICE_INFO& record : varskDiscoveryAddresses()) {
        if (std::memcmp(record.sasAddress, address, 8) == 0) {
            return true;
        }
    }
    return false;
}

// Adding the record to the list is what makes known() find it from now on, so callers check
// known() first. The device holds its own copy of the record, which outlives the clearing of the
// list, and gets the adapter as parent so that sendSsp can find it from the device.
void WindowsVarskDriver::publish(RequestChainNode* adapter, const _DEXMO_CSMI_DEVICE_INFO& record,
                                 ManageableDeviceList& children) {
    varskDiscoveryAddresses().push_back(record);
    ChainRef device(new Hardware::WindowsCsmiDevice(ContextRef(new Hardware::PhysicalDeviceAddress(record)),
                                                    adapter->self()));
    children.push_back(new CsmiDeviceBinding(device));
}

namespace {
_DEXMO_CSMI_DEVICE_INFO deviceRecord(std::uint8_t type, const std::uint8_t* entry, const std::uint8_t* upstreamAddress,
                                     std::uint8_t upstreamPhy, std::uint8_t index) {
    _DEXMO_CSMI_DEVICE_INFO record;
    // A device attached directly to the adapter has no upstream address, and its expander fields
    // keep these zeros.
    std::memset(&record, 0, sizeof(record));
    record.deviceType = type;
    // Despite its name this field holds a phy identifier; the write() methods pass it to sendSsp
    // as the phy.
    record.port = entry[PhyInfo::phyIdentifier];
    std::memcpy(record.sasAddress, entry + PhyInfo::attachedSasAddress, 8);
    if (upstreamAddress != nullptr) {
        record.expanderPhy = upstreamPhy;
        std::memcpy(record.expanderSasAddress, upstreamAddress, 8);
    }
    // The number of the phy where the device was found: counted on the adapter for a direct
    // attachment, on the expander for a device behind one.
    record.extra = index;
    return record;
}
}  // namespace

// Publishes a device only after it has answered an INQUIRY, whose first byte decides between drive
// and enclosure processor. Tape devices, other types and devices that cannot be reached are
// dropped and not counted.
void WindowsVarskDriver::recordEndDevice(RequestChainNode* adapter, const std::uint8_t* entry, const Route* upstream,
                                         std::uint8_t index, ManageableDeviceList& children) {
    if (adapter == nullptr || entry[PhyInfo::attachedDeviceType] != kEndDevice) {
        return;
    }
    // A standard INQUIRY. The allocation length 0x74 is 116 and has to match the size of the
    // inquiry buffer below.
    std::uint8_t cdb[6] = {0x12, 0x00, 0x00, 0x00, 0x74, 0x00};
    std::uint8_t inquiry[116] = {};
    std::uint8_t sense[40] = {};
    _DEXMO_SCSI_REQUEST request;
    std::memset(&request, 0, sizeof(request));
    request.cdb = cdb;
    request.cdbLength = sizeof(cdb);
    request.dataBuffer = inquiry;
    request.dataLength = sizeof(inquiry);
    request.senseBuffer = sense;
    request.senseLength = sizeof(sense);
    if (sendSsp(adapter, 1, request, entry[PhyInfo::phyIdentifier], entry + PhyInfo::attachedSasAddress) !=
        kDXSInfoNoErr) {
        return;
    }
    // INQUIRY data holds the product identification in bytes 16 to 31, unterminated; the
    // seventeenth byte here supplies the zero.
    char product[17] = {};
    std::memcpy(product, inquiry + 16, 16);
    const std::string productId(product);
    std::uint8_t type = 0;
    // The whole byte is compared, including the peripheral qualifier in its top three bits. A disk
    // type with a nonzero qualifier, such as 0x20, therefore ends in the default branch.
    switch (inquiry[0]) {
        case 0x00:
            dexmoTrace(632, "   DIRECT_ACCESS_DEVICE:  Product Id = " + productId);
            type = kEndDevice;
            break;
        case 0x0D:
            dexmoTrace(664, "   SES_DEVICE:   Product Id = " + productId);
            type = kSepDevice;
            break;
        case 0x01:
            dexmoTrace(659, "   SEQUENTIAL_ACCESS_DEVICE: " + productId);
            return;
        default:
            dexmoTrace(691, "   UNKNOWN DEVICE");
            return;
    }
    const _DEXMO_CSMI_DEVICE_INFO record = deviceRecord(type, entry, upstream != nullptr ? upstream->address : nullptr,
                                                        upstream != nullptr ? upstream->phy : 0, index);
    if (known(record.sasAddress)) {
        return;
    }
    publish(adapter, record, children);
    if (type == kEndDevice) {
        ++drives_;
    } else {
        ++seps_;
    }
}

void WindowsVarskDriver::recordExpander(RequestChainNode* adapter, const std::uint8_t* entry, const Route* upstream,
                                        std::uint8_t index, ManageableDeviceList& children) {
    const std::uint8_t type = entry[PhyInfo::attachedDeviceType];
    const _DEXMO_CSMI_DEVICE_INFO record = deviceRecord(type, entry, upstream != nullptr ? upstream->address : nullptr,
                                                        upstream != nullptr ? upstream->phy : 0, index);
    // Already met in this walk: cabling loops end here.
    if (known(record.sasAddress)) {
        return;
    }
    // Must come before the phys are walked. An expander's phy can lead back to the one it was
    // reached from, and only an address already listed stops the recursion there. It also means
    // that an expander stays published when its SMP request fails.
    publish(adapter, record, children);
    ++expanders_;
    dexmoEmptyLine();
    dexmoTrace(737, std::string("Expander found! Type = ") +
                        (type == kEdgeExpander ? "Edge" : type == kFanoutExpander ? "Fanout" : "Unknown"));
    dexmoTrace(738, "Expander SASAddress  = " + hexAddress(record.sasAddress));

    // The route keeps the adapter's phy and port and changes only the destination address, because
    // SMP requests leave through the adapter however deep the expander lies.
    Route route;
    route.phy = entry[PhyInfo::phyIdentifier];
    route.port = entry[PhyInfo::portIdentifier];
    std::memcpy(route.address, entry + PhyInfo::attachedSasAddress, 8);
    std::uint8_t response[1020] = {};
    if (!smpRequest(adapter, route, 0x00, 0, response)) {
        return;
    }
    // Byte 9 of the REPORT GENERAL answer is the expander's number of phys.
    const std::uint8_t phys = response[9];
    for (std::uint32_t phy = 0; phy < phys; ++phy) {
        walkExpanderPhy(adapter, route, static_cast<std::uint8_t>(phy), children);
    }
}

// Function 0x00 is REPORT GENERAL and 0x10 is DISCOVER, which also names a phy in byte 9 of the
// frame. The caller's response buffer must hold 1020 bytes. An answer of zero length counts as
// failure for REPORT GENERAL, so no phy count is taken from it.
bool WindowsVarskDriver::smpRequest(RequestChainNode* adapter, const Route& route, std::uint8_t function,
                                    std::uint8_t phy, std::uint8_t* response) {
    OpenEndStruct<Smp> smp;
    std::uint8_t* bytes = smp.bytes();
    bytes[Smp::phyIdentifier] = route.phy;
    bytes[Smp::portIdentifier] = route.port;
    bytes[Smp::connectionRate] = 0;
    std::memcpy(bytes + Smp::destinationSasAddress, route.address, 8);
    putLe32(bytes + Smp::requestLength, function == 0x00 ? 4 : 12);
    bytes[Smp::requestFrame] = 0x40;
    bytes[Smp::requestFrame + 1] = function;
    if (function == 0x10) {
        bytes[Smp::requestFrame + 9] = phy;
    }
    std::uint32_t returnCode = 0;
    if (!sendCsmiRequest(adapter, 23, bytes, Smp::fixedBytes, &returnCode)) {
        return false;
    }
    std::memcpy(response, bytes + Smp::responseFrame, 1020);
    return function != 0x00 || le32(bytes + Smp::responseBytes) != 0;
}

void WindowsVarskDriver::walkExpanderPhy(RequestChainNode* adapter, const Route& route, std::uint8_t phy,
                                         ManageableDeviceList& children) {
    std::uint8_t response[1020] = {};
    if (!smpRequest(adapter, route, 0x10, phy, response)) {
        return;
    }
    const std::uint8_t* attached = response + 24;
    // A phy that reports this expander's own address as the attached one leads to nothing new.
    if (std::memcmp(attached, route.address, 8) == 0) {
        return;
    }
    const std::uint8_t type = (response[12] >> 4) & 7;
    const std::uint8_t protocols = response[15];
    if (type == 0) {
        return;
    }
    // Recasts the SMP answer as an adapter phy entry so that the same record methods serve both
    // levels. Phy and port are those of the route, since they tell the adapter where to send. The
    // protocol byte stays zero; the record methods do not read it.
    std::uint8_t entry[PhyInfo::entryBytes] = {};
    entry[PhyInfo::phyIdentifier] = route.phy;
    entry[PhyInfo::portIdentifier] = route.port;
    // Keeping the type in its upper bits gives the codes used in phy entries: 0x29 has type 2, and
    // masked with 0x70 it becomes 0x20, kEdgeExpander.
    entry[PhyInfo::attachedDeviceType] = response[12] & 0x70;
    std::memcpy(entry + PhyInfo::attachedSasAddress, attached, 8);
    const std::string address = hexAddress(attached);
    // The virtual phy bit in byte 43 is tested before the protocols, so a device on such a phy is
    // tried whatever protocols it names. The branch decides only the trace text: whether it is
    // published as SEP or drive rests on its INQUIRY answer.
    if (type == 2 || type == 3) {
        dexmoEmptyLine();
        dexmoTrace(530, "   Expander behind current expander");
        dexmoTrace(532, "      Phy.Attached.bSasAddress = " + address);
        recordExpander(adapter, entry, &route, phy, children);
    } else if (type == 1 && (response[43] & 0x80) != 0) {
        dexmoEmptyLine();
        dexmoTrace(555, "   SEP found behind current expander");
        dexmoTrace(557, "   Phy.Attached.bSasAddress = " + address);
        recordEndDevice(adapter, entry, &route, phy, children);
    } else if (type == 1 && (protocols & (kProtocolSsp | kProtocolSata)) != 0) {
        dexmoEmptyLine();
        dexmoTrace(544, "   Drive found behind virtual phy on expander");
        dexmoTrace(546, "   Phy.Attached.bSasAddress = " + address);
        recordEndDevice(adapter, entry, &route, phy, children);
    }
}

// ---- SSP pass-through ----------------------------------------------------------------------

DexmoStatus WindowsVarskDriver::sendSsp(RequestChainNode* node, std::uint32_t direction, _DEXMO_SCSI_REQUEST& request,
                                        std::uint8_t phy, const std::uint8_t* address) {
    // The command may have at most 16 bytes, and a null cdb passes only with length 0. Directions
    // run from 1 to 3.
    if (request.cdbLength > 16 || (request.cdbLength > 0 && request.cdb == nullptr) || direction < 1 ||
        direction > 3) {
        return kDXSErrDriver;
    }
    const std::uint32_t length = request.dataLength;
    if (!openEndFits(Ssp::fixedBytes, length) || (length > 0 && request.dataBuffer == nullptr)) {
        return kDXSErrDriver;
    }
    // The node may be the adapter itself, as during discovery, or a device or drive below it, as
    // in the write() methods.
    Hardware::DefaultVarskHba* adapter = RequestChainNode::findInChain<Hardware::DefaultVarskHba>(node);
    if (adapter == nullptr) {
        return kDXSErrDriver;
    }
    const std::uint32_t total = Ssp::fixedBytes + length;
    OpenEndStruct<Ssp> ssp(Ssp::dataOffset, length, total);
    std::uint8_t* bytes = ssp.bytes();
    bytes[Ssp::phyIdentifier] = phy;
    // In CSMI a port of 0xFF means that the port is ignored, leaving the phy and the destination
    // address to select the target.
    bytes[Ssp::portIdentifier] = 0xFF;
    bytes[Ssp::connectionRate] = 0;
    std::memcpy(bytes + Ssp::destinationSasAddress, address, 8);
    bytes[Ssp::cdbLength] = request.cdbLength;
    if (request.cdbLength > 0) {
        std::memcpy(bytes + Ssp::cdb, request.cdb, request.cdbLength);
    }
    // Directions 1 and 2 become the CSMI read and write flags, and 3 becomes 4, unspecified. The
    // caller's data is copied in for all three.
    putLe32(bytes + Ssp::flags, direction == 1 ? 1 : direction == 2 ? 2 : 4);
    putLe32(bytes + Ssp::dataLength, length);
    if (length > 0) {
        std::memcpy(ssp.data(), request.dataBuffer, length);
    }
    std::uint32_t returnCode = 0;
    if (!sendCsmiRequest(adapter, 24, bytes, total, &returnCode) || returnCode != 0) {
        return kDXSErrDriver;
    }
    // What the device says it moved is bounded by the caller's buffer.
    const std::uint32_t moved = std::min(le32(bytes + Ssp::bytesTransferred), length);
    if (moved > 0) {
        std::memcpy(request.dataBuffer, ssp.data(), moved);
    }
    request.dataLength = moved;
    request.scsiStatus = bytes[Ssp::scsiStatus];
    // A value of 2 marks the response field as sense data. Its length is big-endian, unlike the
    // other multi-byte fields here: bytes 00 12 mean 18.
    if (bytes[Ssp::dataPresent] == 2) {
        const std::uint32_t responseLength =
            (static_cast<std::uint32_t>(bytes[Ssp::responseLength]) << 8) | bytes[Ssp::responseLength + 1];
        // Three limits apply: the caller's buffer, the length reported and the size of the
        // response field. A caller with room for 40 and a report of 18 gets 18, and senseLength is
        // set to that.
        std::uint32_t count = std::min({request.senseLength, responseLength, kSenseFieldBytes});
        if (request.senseBuffer == nullptr) {
            count = 0;
        } else {
            std::memcpy(request.senseBuffer, bytes + Ssp::response, count);
        }
        request.senseLength = count;
    }
    return kDXSInfoNoErr;
}

// ---- Device and adapter requests -----------------------------------------------------------

DexmoStatus WindowsVarskDriver::read(Hardware::DefaultCsmiDevice* device, _DEXMO_CSMI_DEVICE_INFO& record) {
    const auto* address = device != nullptr ? device->findContext<Hardware::PhysicalDeviceAddress>() : nullptr;
    if (address == nullptr) {
        return kDXSErrDriver;
    }
    record = address->info;
    return kDXSInfoNoErr;
}

DexmoStatus WindowsVarskDriver::write(Hardware::DefaultCsmiDevice* device, PassthruRequestStruct& request) {
    const auto* address = device != nullptr ? device->findContext<Hardware::PhysicalDeviceAddress>() : nullptr;
    if (address == nullptr || request.request == nullptr) {
        return kDXSErrDriver;
    }
    // subCode serves as the transfer direction and is checked in sendSsp, as in the drive version
    // below.
    return sendSsp(device, request.subCode, request.request->scsi, address->info.port, address->info.sasAddress);
}

DexmoStatus WindowsVarskDriver::write(Hardware::DefaultPhysicalDrive* drive, ScsiRequestStruct& request) {
    const auto* address = drive != nullptr ? drive->findContext<Hardware::PhysicalDeviceAddress>() : nullptr;
    if (address == nullptr || request.request == nullptr) {
        return kDXSErrDriver;
    }
    return sendSsp(drive, request.subCode, *request.request, address->info.port, address->info.sasAddress);
}

DexmoStatus WindowsVarskDriver::write(Hardware::DefaultVarskHba* adapter, CsmiRequestStruct& request) {
    if (request.request == nullptr || request.request->buffer == nullptr) {
        return kDXSErrDriver;
    }
    // Starting from the caller's own value keeps returnCode unchanged when the request is turned
    // down before it is sent. The status returned tells only whether it was sent; the driver's
    // result is in returnCode.
    std::uint32_t returnCode = request.request->returnCode;
    const bool sent =
        sendCsmiRequest(adapter, request.subCode, request.request->buffer, request.request->length, &returnCode);
    request.request->returnCode = returnCode;
    return sent ? kDXSInfoNoErr : kDXSErrDriver;
}

DexmoStatus WindowsVarskDriver::read(Hardware::DefaultVarskHba* adapter, _DEXMO_PRESENCE_INFO& presence) {
    OpenEndStruct<_CSMI_SAS_CNTLR_STATUS_BUFFER> status;
    const bool sent = sendCsmiRequest(adapter, 3, status.bytes(), _CSMI_SAS_CNTLR_STATUS_BUFFER::fixedBytes, nullptr);
    // The condition covers the whole && expression: 0 is stored when the request was sent and the
    // status field is 0, and 1 otherwise, including for a null adapter. The method itself reports
    // no error.
    presence.present = sent && le32(status.bytes() + _CSMI_SAS_CNTLR_STATUS_BUFFER::status) == 0 ? 0 : 1;
    return kDXSInfoNoErr;
}

DexmoStatus WindowsVarskDriver::read(Hardware::DefaultVarskHba*, _DEXMO_OBJECT_INFO& info) {
    info.flags = 9;
    return kDXSInfoNoErr;
}

DexmoStatus WindowsVarskDriver::read(Hardware::DefaultVarskHba* adapter, std::string& name) {
    const auto* property = adapter != nullptr ? adapter->findContext<Hardware::Varsk::HostCtrlProperty>() : nullptr;
    name = "Varsk HBA " + std::to_string(property != nullptr ? property->portNumber : 0);
    return kDXSInfoNoErr;
}

DexmoStatus WindowsVarskDriver::read(Hardware::DefaultVarskHba* adapter, _DEXMO_HOST_DEVICE_INFO& info) {
    OpenEndStruct<Config> config;
    if (!sendCsmiRequest(adapter, 2, config.bytes(), Config::fixedBytes, nullptr)) {
        return kDXSErrDriver;
    }
    const std::uint8_t* c = config.bytes();
    // The record is filled by byte offset, so these numbers must follow the layout of
    // _DEXMO_HOST_DEVICE_INFO. It is cleared only after the configuration request has gone
    // through; on failure the caller's contents stay as they were.
    auto* record = reinterpret_cast<std::uint8_t*>(&info);
    std::memset(record, 0, sizeof(info));
    const std::uint32_t board = le32(c + Config::boardId);
    putLe32(record + 0, 2);
    putLe32(record + 4, 1);
    putLe16(record + 8, le16(c + Config::slotNumber));
    putLe16(record + 20, static_cast<std::uint16_t>(board));
    putLe16(record + 22, static_cast<std::uint16_t>(board >> 16));
    // The same board id with its halves swapped: 0x12345678 puts 0x5678 at 20, 0x1234 at 22 and
    // 0x56781234 here.
    putLe32(record + 28, (board << 16) | (board >> 16));
    putLe16(record + 32, 0xFFFF);
    record[34] = c[Config::pciBus];
    record[35] = c[Config::pciDevice];
    record[36] = c[Config::pciFunction];
    std::memcpy(record + 40, c + Config::serialNumber, 64);
    // The width of 255 ends at byte 358, leaving byte 359 as the terminator before the next text
    // at 360.
    putText(record, 104, 255, revisionText(c + Config::firmwareMajor, "%d.%d-%d.%d"));
    putText(record, 360, 255, revisionText(c + Config::biosMajor, "%d.%d-%d.%d"));
    putLe16(record + 616, 255);
    record[620] = 6;
    dexmoTrace(194, "DefaultVarskDriver:read has reassigned slot");
    OpenEndStruct<DriverInfo> driver;
    // Driver details are optional: if this request fails, their fields remain zero and the read
    // still succeeds.
    if (sendCsmiRequest(adapter, 1, driver.bytes(), DriverInfo::fixedBytes, nullptr)) {
        putText(record, 621, 80, revisionText(driver.bytes() + DriverInfo::majorRevision, "%d.%d.%d.%d"));
        // One byte more than is copied, so that the name ends in a zero even when the driver fills
        // all 81 bytes.
        char name[82] = {};
        std::memcpy(name, driver.bytes() + DriverInfo::driverName, 81);
        putText(record, 702, 81, name);
    }
    return kDXSInfoNoErr;
}

DexmoStatus WindowsVarskDriver::write(Hardware::DefaultVarskHba* adapter, _DEXMO_REG_NEW_DISK&) {
    const auto* property = adapter != nullptr ? adapter->findContext<Hardware::Varsk::HostCtrlProperty>() : nullptr;
    typedef WriteOp<const std::uint32_t, _DEXMO_REG_NEW_DISK> Rescan;
    // The work is passed to a handler in this driver's own chain that is keyed by port number. It
    // receives a zeroed record, as the caller's is not used. Without a handler or a port the
    // request is unsupported.
    Rescan* rescan = RequestChainNode::findInChain<Rescan>(this);
    if (property == nullptr || rescan == nullptr) {
        return kDXSErrUnsupported;
    }
    const std::uint32_t port = static_cast<std::uint32_t>(property->portNumber);
    _DEXMO_REG_NEW_DISK none;
    std::memset(&none, 0, sizeof(none));
    return rescan->write(&port, none);
}

DefaultWindowsVarskDriver* buildWindowsVarskDriver(ChainRef parent, bool& success) {
    return new WindowsVarskDriver(parent, success);
}

}  // namespace Driver
