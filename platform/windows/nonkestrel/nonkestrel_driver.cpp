/*
 * Finds disk adapters through the Windows device set-up API, pairs them with their disks and
 * carries SCSI requests to those disks. Discovery on the back end yields adapter nodes with their
 * disk records attached; discovery on an adapter then turns those records into drive nodes. A
 * drive's type starts unknown and is settled by probing during its information read, so that read
 * has to come before a request can be sent. Requests go from the controller up the chain to the
 * back end, which picks a pass-through by type. A failed send makes the type unknown again.
 */
#include "platform/windows/nonkestrel/nonkestrel_driver.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <vector>

#include "driver/log/my_log.h"
#include "platform/win32_api.h"
#include "platform/windows/backend/host_controller_factory.h"
#include "platform/windows/os/windows_os.h"

namespace Hardware {

namespace NonKestrel {

// Reads three numbers from a location text in one of three spellings, tried in order. "PCI bus 3,
// device 0, function 1" gives 3, 0, 1. Text in none of these forms gives three zeros, and a text
// that breaks off early keeps the numbers read so far. Each result is cut to its low 8 bits.
void parseLocation(const std::string& text, std::uint8_t& first, std::uint8_t& second, std::uint8_t& third) {
    int a = 0;
    int b = 0;
    int c = 0;
    const char* start = text.c_str();
    if (const char* at = std::strstr(start, "PCI bus")) {
        std::sscanf(at, "PCI bus %d, device %d, function %d", &a, &b, &c);
    } else if (const char* at2 = std::strstr(start, "Bus Number")) {
        std::sscanf(at2, "Bus Number %d, Target Id %d, LUN %d", &a, &b, &c);
    } else if (std::strstr(start, "Channel") != nullptr && std::strstr(start, "Target") != nullptr) {
        // sscanf matches from the first character it is given, so the text is passed from
        // "Channel" on and anything before that word is skipped.
        std::sscanf(std::strstr(start, "Channel"), "Channel %d, Target %d, Lun %d", &a, &b, &c);
    }
    first = static_cast<std::uint8_t>(a);
    second = static_cast<std::uint8_t>(b);
    third = static_cast<std::uint8_t>(c);
}

// Packs the subsystem part of a PCI hardware id with its two halves swapped: SUBSYS_12345678 is
// read as device 0x1234 and vendor 0x5678 and returns 0x56781234. An id lacking any of the four
// fields, such as one from a USB device, returns 0.
std::uint32_t subsystemIdOf(const std::string& hardwareId) {
    unsigned vendor = 0;
    unsigned device = 0;
    unsigned subsystemDevice = 0;
    unsigned subsystemVendor = 0;
    if (std::sscanf(hardwareId.c_str(), "PCI\\VEN_%4x&DEV_%4x&SUBSYS_%4x%4x", &vendor, &device, &subsystemDevice,
                    &subsystemVendor) != 4) {
        return 0;
    }
    return (static_cast<std::uint32_t>(subsystemVendor & 0xFFFF) << 16) | (subsystemDevice & 0xFFFF);
}

}  // namespace NonKestrel

// ---- Controller ----------------------------------------------------------------------------

WindowsNonKestrelController::WindowsNonKestrelController(std::uint16_t number, ContextRef context, ChainRef parent)
    : DefaultNonKestrelController(context, parent), controllerNumber(number), hasDisks(false) {}

DexmoStatus WindowsNonKestrelController::discover(void*, std::uint32_t classCode, ManageableDeviceList& children) {
    if (classCode != DX_CLASS_NONKL_PHYSICAL_DISK) {
        return kDXSErrUnsupported;
    }
    return discoverPhysicalDrive(children);
}

// Works purely from the disk records that enumerateAdapters attached to this controller; Windows
// is not asked again, so a disk that arrived later does not show up here.
DexmoStatus WindowsNonKestrelController::discoverPhysicalDrive(ManageableDeviceList& children) {
    dexmoPlainLine("Entering DefaultNonKestrelController::discoverPhysicalDrive");
    int count = 0;
    for (const Common::shared_ptr<NonKestrel::PhysicalDriveProperty>& record : disks) {
        dexmoTrace(61, "Adding drive number -> " + std::to_string(record->driveNumber));
        // The record is passed as the context of the new node as well. The back end's information
        // read looks it up there with findContext to get the bus, target and texts.
        ChainRef drive(new WindowsNonKestrelPhysicalDrive(record->driveNumber, record->devicePath, record, self()));
        children.push_back(new NonKestrelPhysicalDriveBinding(drive));
        ++count;
    }
    dexmoTrace(68, "# of drives added = " + std::to_string(count));
    dexmoPlainLine("Leaving DefaultNonKestrelController::discoverPhysicalDrive");
    return kDXSInfoNoErr;
}

DexmoStatus WindowsNonKestrelController::read(void*, std::string& name) {
    name = "Non Kestrel Ctrl: SCSI" + std::to_string(controllerNumber);
    return kDXSInfoNoErr;
}

DexmoStatus WindowsNonKestrelController::read(void*, _DEXMO_HOST_DEVICE_INFO& record) {
    auto* bytes = reinterpret_cast<std::uint8_t*>(&record);
    std::memset(bytes, 0, sizeof(record));
    // Values are placed by byte offset, and memcpy does that without needing a matching member or
    // an aligned pointer.
    auto put32 = [bytes](std::size_t offset, std::uint32_t value) { std::memcpy(bytes + offset, &value, 4); };
    auto put16 = [bytes](std::size_t offset, std::uint16_t value) { std::memcpy(bytes + offset, &value, 2); };
    put32(0, 2);
    put32(4, 1);
    put32(20, 0xDEADD00Du);
    put32(24, 0x18000u);
    put32(28, 0xD00DDEADu);
    put16(34, 0xFFFF);
    bytes[36] = 0xFF;
    put16(616, 0x00FF);
    return kDXSInfoNoErr;
}

// Only the controller's own disks have a route to the back end's pass-through:
// a request for any other drive is refused, never answered as sent.
DexmoStatus WindowsNonKestrelController::write(DefaultPhysicalDrive*, ScsiRequestStruct&) {
    return kDXSErrUnsupported;
}

// Forwards a request for one of this controller's drives to whichever node above handles
// NonKLPhysicalDriveDetails. That handler sees a copy of the type and path, not the drive node
// itself. With no such handler the request is reported as unsupported.
DexmoStatus WindowsNonKestrelController::write(DefaultNonKestrelPhysicalDrive* drive, ScsiRequestStruct& request) {
    // The cast also yields null for a null drive, so both cases are refused here.
    auto* own = dynamic_cast<WindowsNonKestrelPhysicalDrive*>(drive);
    if (own == nullptr) {
        return kDXSErrUnsupported;
    }
    NonKLPhysicalDriveDetails details = {own->driveType, own->devicePath};
    typedef WriteOp<NonKLPhysicalDriveDetails, ScsiRequestStruct> Handler;
    DexmoStatus result = kDXSErrUnsupported;
    if (Handler* handler = RequestChainNode::findInChain<Handler>(this)) {
        result = handler->write(&details, request);
    }
    // The handler can change the type in its copy, as the back end does after a failed send.
    // Without copying it back, the drive would keep the old type and its next information read
    // would not probe again.
    if (details.driveType != own->driveType) {
        own->driveType = details.driveType;
    }
    return result;
}

// No disk is opened here: the type stays unknown until the back end's information read probes the
// device.
WindowsNonKestrelPhysicalDrive::WindowsNonKestrelPhysicalDrive(std::int32_t driveNumber, std::string path,
                                                               ContextRef context, ChainRef parent)
    : DefaultNonKestrelPhysicalDrive(context, parent),
      number(driveNumber),
      driveType(kNonKestrelDriveUnknown),
      devicePath(std::move(path)) {}

DexmoStatus WindowsNonKestrelPhysicalDrive::read(void*, std::string& name) {
    name = "pdrive " + std::to_string(number);
    return kDXSInfoNoErr;
}

}  // namespace Hardware

// ---- Back end ----------------------------------------------------------------------------------

namespace Driver {

namespace {

using Hardware::NonKestrel::HostCtrlProperty;
using Hardware::NonKestrel::PhysicalDriveProperty;

// Placeholder for a property or path that could not be read. It equals none of the set-up classes
// compared below, and parseLocation turns it into zeros.
const char* const kEmpty = "<empty>";

// Reads a device property as text. The first call passes no buffer and is expected to fail with
// the needed size; the loop then fetches the value, and goes round again if the value has grown in
// between. A property that the device lacks fails with another error and leaves the placeholder.
std::string deviceProperty(HDEVINFO set, SP_DEVINFO_DATA& device, DWORD property) {
    std::string value = kEmpty;
    DWORD size = 0;
    std::vector<BYTE> buffer;
    BOOL ok = SetupDiGetDeviceRegistryPropertyA(set, &device, property, nullptr, nullptr, 0, &size);
    while (!ok && GetLastError() == ERROR_INSUFFICIENT_BUFFER) {
        // Twice the reported size plus one leaves zeros behind the answer: 5 bytes get a buffer of
        // 11, while the call is still told 5.
        buffer.assign(static_cast<std::size_t>(size) * 2 + 1, 0);
        ok = SetupDiGetDeviceRegistryPropertyA(set, &device, property, nullptr, buffer.data(), size, &size);
    }
    if (ok && !buffer.empty()) {
        // The first string; the extra zero keeps an unterminated answer bounded.
        value = std::string(reinterpret_cast<const char*>(buffer.data()));
    }
    return value;
}

// Returns the path of the device's disk interface, or the placeholder when it has none, as for an
// adapter. If several interfaces can be read, the last one wins.
std::string diskInterfacePath(HDEVINFO set, SP_DEVINFO_DATA& device) {
    std::string path = kEmpty;
    for (DWORD index = 0;; ++index) {
        SP_DEVICE_INTERFACE_DATA interfaceData;
        std::memset(&interfaceData, 0, sizeof(interfaceData));
        interfaceData.cbSize = sizeof(interfaceData);
        if (!SetupDiEnumDeviceInterfaces(set, &device, &GUID_DEVINTERFACE_DISK, index, &interfaceData)) {
            break;
        }
        DWORD size = 0;
        // This call is made for the size alone; it fails for want of a buffer, so its result is
        // not looked at. A size too small for the structure means that even the size query did not
        // work.
        SetupDiGetDeviceInterfaceDetailA(set, &interfaceData, nullptr, 0, &size, nullptr);
        if (size < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A)) {
            continue;
        }
        std::vector<char> buffer(size + 1, 0);
        auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_A*>(buffer.data());
        // cbSize must state the size of the fixed structure, which is 8 in a 64-bit build, not the
        // size of the buffer; Windows rejects the call otherwise.
        detail->cbSize = 8;
        if (SetupDiGetDeviceInterfaceDetailA(set, &interfaceData, detail, size, nullptr, nullptr)) {
            path = std::string(detail->DevicePath);
        }
    }
    return path;
}

// Writes no terminator and leaves the rest of the field alone, so it relies on the caller having
// zeroed the record. A text of width bytes or more fills the field completely.
void copyText(std::uint8_t* record, std::size_t offset, std::size_t width, const std::string& text) {
    std::memcpy(record + offset, text.data(), std::min(width, text.size()));
}

bool contains(const std::string& text, const char* part) {
    return text.find(part) != std::string::npos;
}

// Pass-through requests need both read and write access. Sharing both lets the open succeed while
// Windows itself is using the disk. The caller closes the handle and must test for
// INVALID_HANDLE_VALUE, not null.
HANDLE openDisk(const std::string& path) {
    return CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                       OPEN_EXISTING, 0, nullptr);
}

}  // namespace

DftWindowsNonKestrel::DftWindowsNonKestrel(ChainRef parent, bool& loaded) : DefaultWindowsNonKestrel(ContextRef(), parent) {
    loaded = true;
}

DexmoStatus DftWindowsNonKestrel::read(void*, ClassTypeStruct& type) {
    type.classType = 5;
    return kDXSInfoNoErr;
}

DexmoStatus DftWindowsNonKestrel::read(void*, std::string& name) {
    name = "DefaultWindowsNonKestrel";
    return kDXSInfoNoErr;
}

// These three reads report success but leave the output as the caller passed it, so a caller
// should initialise it beforehand.
DexmoStatus DftWindowsNonKestrel::read(Hardware::DefaultHostController*, std::string&) { return kDXSInfoNoErr; }
DexmoStatus DftWindowsNonKestrel::read(Hardware::DefaultSasHostController*, std::string&) { return kDXSInfoNoErr; }
DexmoStatus DftWindowsNonKestrel::read(RequestChainNode*, _DEXMO_HOST_DEVICE_INFO&) { return kDXSInfoNoErr; }

namespace {
// Sets the 32-bit value at offset 8 to 1 and leaves the rest of the record untouched; the object
// information reads below share it.
DexmoStatus markObjectInfo(_DEXMO_OBJECT_INFO& info) {
    const std::uint32_t one = 1;
    std::memcpy(reinterpret_cast<std::uint8_t*>(&info) + 8, &one, 4);
    return kDXSInfoNoErr;
}
}  // namespace

DexmoStatus DftWindowsNonKestrel::read(Hardware::DefaultHostController*, _DEXMO_OBJECT_INFO& info) { return markObjectInfo(info); }
DexmoStatus DftWindowsNonKestrel::read(Hardware::DefaultRemoteController*, _DEXMO_OBJECT_INFO& info) { return markObjectInfo(info); }
DexmoStatus DftWindowsNonKestrel::read(Hardware::DefaultLogicalDrive*, _DEXMO_OBJECT_INFO& info) { return markObjectInfo(info); }
DexmoStatus DftWindowsNonKestrel::read(Hardware::DefaultPhysicalDrive*, _DEXMO_OBJECT_INFO& info) { return markObjectInfo(info); }
DexmoStatus DftWindowsNonKestrel::read(Hardware::DefaultSasHostController*, _DEXMO_OBJECT_INFO& info) { return markObjectInfo(info); }
DexmoStatus DftWindowsNonKestrel::read(Hardware::DefaultSasRemoteController*, _DEXMO_OBJECT_INFO& info) { return markObjectInfo(info); }

// Fills the drive record from the disk record found at discovery, and determines the drive type on
// the way. A drive of another class, or one without a disk record, gets a zeroed record and still
// a success status.
DexmoStatus DftWindowsNonKestrel::read(Hardware::DefaultNonKestrelPhysicalDrive* drive, _DEXMO_NONKL_PHYS_DRV_INFO& record) {
    std::uint8_t* bytes = record.bytes;
    std::memset(bytes, 0, sizeof(record.bytes));
    auto* own = dynamic_cast<Hardware::WindowsNonKestrelPhysicalDrive*>(drive);
    PhysicalDriveProperty* property = drive != nullptr ? drive->findContext<PhysicalDriveProperty>() : nullptr;
    if (own == nullptr || property == nullptr) {
        return kDXSInfoNoErr;
    }
    bytes[1] = property->bus;
    bytes[4] = property->target;
    bytes[5] = property->lun;
    // Probing happens just while the type is unknown, and the result stays in the drive for later
    // reads and requests. If the disk cannot be opened, the type remains unknown and the next read
    // tries again.
    if (own->driveType == Hardware::kNonKestrelDriveUnknown) {
        HANDLE disk = openDisk(own->devicePath);
        if (disk != INVALID_HANDLE_VALUE) {
            // SAS is tested first; probeSata runs when that test fails, and its answer is taken as
            // the type.
            own->driveType = probeSas(disk) ? Hardware::kNonKestrelDriveSas : probeSata(disk);
            CloseHandle(disk);
        }
    }
    bytes[6] = static_cast<std::uint8_t>(own->driveType);
    // The text fields lie back to back: 7 + 30 = 37, 37 + 256 = 293, 293 + 256 = 549. A device
    // path longer than 30 bytes is cut.
    copyText(bytes, 7, 30, property->devicePath);
    copyText(bytes, 37, 256, property->description);
    copyText(bytes, 293, 256, property->friendlyName);
    copyText(bytes, 549, 80, property->location);
    return kDXSInfoNoErr;
}

DexmoStatus DftWindowsNonKestrel::read(Hardware::DefaultNonKestrelController* controller, _DEXMO_NONKL_HOST_DEVICE_INFO& record) {
    std::uint8_t* bytes = record.bytes;
    std::memset(bytes, 0, sizeof(record.bytes));
    // The context is the adapter record that enumerateAdapters gave the node. Without it the
    // caller gets the zeroed record.
    HostCtrlProperty* property = controller != nullptr ? controller->findContext<HostCtrlProperty>() : nullptr;
    if (property == nullptr) {
        return kDXSInfoNoErr;
    }
    bytes[0] = property->pciBus;
    bytes[1] = property->pciDevice;
    bytes[2] = property->pciFunction;
    copyText(bytes, 5, 80, property->description);
    copyText(bytes, 85, 240, property->friendlyName);
    auto* own = dynamic_cast<Hardware::WindowsNonKestrelController*>(controller);
    // The flag follows the texts directly, since 85 + 240 = 325. It reflects the disks seen at
    // discovery.
    bytes[325] = own != nullptr && own->hasDisks ? 1 : 0;
    std::memcpy(bytes + 328, &property->subsystemId, 4);
    return kDXSInfoNoErr;
}

// Another class code is answered with success and no children, unlike the controller's discover,
// which reports it as unsupported.
DexmoStatus DftWindowsNonKestrel::discover(void*, std::uint32_t classCode, ManageableDeviceList& children) {
    if (classCode != DX_CLASS_NONKL_CONTROLLER) {
        return kDXSInfoNoErr;
    }
    return enumerateAdapters(children);
}

// Works in two passes. The first walks the present devices and sorts them into disks and candidate
// adapters; the second gives each adapter its disks and creates the nodes. They are separate
// because a disk may be listed before its adapter.
DexmoStatus DftWindowsNonKestrel::enumerateAdapters(ManageableDeviceList& children) {
    dexmoPlainLine("\n\n---------- Enumerating Non-Kestrel Devices ----------");
    std::list<Common::shared_ptr<PhysicalDriveProperty>> diskList;
    // Keyed by device instance, the same value a disk record holds as parentInstance, which is
    // what joins the two.
    std::map<DWORD, Common::shared_ptr<HostCtrlProperty>> adapters;
    std::uint16_t candidates = 0;
    std::uint16_t added = 0;

    // DIGCF_ALLCLASSES widens the set beyond the disk interface class given here, so adapters are
    // listed as well as disks.
    HDEVINFO set = SetupDiGetClassDevsA(&GUID_DEVINTERFACE_DISK, nullptr, nullptr,
                                        DIGCF_PRESENT | DIGCF_ALLCLASSES | DIGCF_DEVICEINTERFACE);
    if (set != INVALID_HANDLE_VALUE) {
        DWORD index = 0;
        for (;; ++index) {
            SP_DEVINFO_DATA device;
            std::memset(&device, 0, sizeof(device));
            device.cbSize = sizeof(device);
            if (!SetupDiEnumDeviceInfo(set, index, &device)) {
                break;
            }
            const std::string setupClass = deviceProperty(set, device, SPDRP_CLASS);
            const bool disk = setupClass == "DiskDrive";
            if (!disk && setupClass != "hdc" && setupClass != "USB" && setupClass != "SCSIAdapter") {
                continue;
            }
            const std::string description = deviceProperty(set, device, SPDRP_DEVICEDESC);
            const std::string friendlyName = deviceProperty(set, device, SPDRP_FRIENDLYNAME);
            const std::string location = deviceProperty(set, device, SPDRP_LOCATION_INFORMATION);
            const std::string manufacturer = deviceProperty(set, device, SPDRP_MFG);
            const std::string hardwareId = deviceProperty(set, device, SPDRP_HARDWAREID);
            const std::string interfacePath = diskInterfacePath(set, device);
            // Pairing depends on this direct parent. If the lookup fails, 0 is stored in place of
            // an instance.
            DEVINST parent = 0;
            if (CM_Get_Parent(&parent, device.DevInst, 0) != CR_SUCCESS) {
                parent = 0;
            }
            if (disk) {
                Common::shared_ptr<PhysicalDriveProperty> record(new PhysicalDriveProperty);
                record->parentInstance = parent;
                record->devicePath = interfacePath;
                record->setupClass = setupClass;
                record->description = description;
                record->friendlyName = friendlyName;
                record->physicalDeviceObjectName = deviceProperty(set, device, SPDRP_PHYSICAL_DEVICE_OBJECT_NAME);
                record->interfacePath = interfacePath;
                record->location = location;
                record->manufacturer = manufacturer;
                Hardware::NonKestrel::parseLocation(location, record->bus, record->target, record->lun);
                dexmoTrace(262, "Disk Drive candidate: " + description);
                diskList.push_back(record);
                continue;
            }
            // Kestrel array controllers belong to the array-controller back end.
            if (contains(description, "Kestrel")) {
                continue;
            }
            Common::shared_ptr<HostCtrlProperty> record(new HostCtrlProperty);
            Hardware::NonKestrel::parseLocation(location, record->pciBus, record->pciDevice, record->pciFunction);
            record->setupClass = setupClass;
            record->description = description;
            record->friendlyName = friendlyName;
            record->interfacePath = interfacePath;
            record->manufacturer = manufacturer;
            record->subsystemId = Hardware::NonKestrel::subsystemIdOf(hardwareId);
            dexmoTrace(285, "Controller candidate: " + description);
            adapters.insert(std::make_pair(device.DevInst, record));
            ++candidates;
        }
        // The loop also ends when a call fails for another reason. The error is read before any
        // other Windows call can replace it, and on a real failure the set is released and no
        // children are added.
        if (GetLastError() != ERROR_NO_MORE_ITEMS) {
            SetupDiDestroyDeviceInfoList(set);
            return 1;
        }

        for (const auto& entry : adapters) {
            const Common::shared_ptr<HostCtrlProperty>& property = entry.second;
            ChainRef node(new Hardware::WindowsNonKestrelController(0, property, self()));
            // A plain pointer into the node; it stays valid while node holds its reference.
            auto* controller = static_cast<Hardware::WindowsNonKestrelController*>(node.get());
            std::uint16_t driveNumber = 0;
            for (const Common::shared_ptr<PhysicalDriveProperty>& disk : diskList) {
                if (disk->parentInstance != entry.first) {
                    continue;
                }
                // Numbers restart at 0 for each adapter and follow the order in which Windows
                // listed the disks, so two adapters can both have a "pdrive 0".
                disk->driveNumber = driveNumber++;
                controller->disks.push_back(disk);
                dexmoTrace(310, disk->description + ": " + disk->physicalDeviceObjectName + " is a child of -> " +
                                    property->description);
            }
            // An IDE or USB controller with no disks is dropped, while a SCSI adapter is kept even
            // when empty.
            if (controller->disks.empty() && property->setupClass != "SCSIAdapter") {
                continue;  // the node goes with its last reference
            }
            controller->hasDisks = !controller->disks.empty();
            ManageableDevice* adapter = nullptr;
            // The manufacturer text decides which kind of node the factory wraps around the
            // controller: a match goes to createHBA, which also receives the adapter record.
            if (!contains(property->manufacturer, OperatingSystem::AdapterManufacturerName)) {
                adapter = HostCtrlFac::instance().createNonKestrelController(node);
            } else {
                adapter = HostCtrlFac::instance().createHBA(property, node);
            }
            // The factory may return null; such an adapter counts as a candidate but not as added.
            if (adapter != nullptr) {
                children.push_back(adapter);
                ++added;
            }
        }
        // The records hold their own copies of the texts, so nothing kept refers to the set after
        // this.
        SetupDiDestroyDeviceInfoList(set);
    }
    char summary[96];
    std::snprintf(summary, sizeof(summary), "\nPotential Ctrls Found = %d, Actually added = %d", candidates, added);
    dexmoPlainLine(summary);
    dexmoPlainLine(std::string(57, '-'));
    return kDXSInfoNoErr;
}

// Open and close requests succeed with no work done, because this back end opens the disk for each
// request and holds no handle in between. The new-disk registrations are accepted in the same way.
DexmoStatus DftWindowsNonKestrel::write(Hardware::DefaultHostController*, OpenDumbStruct&) { return kDXSInfoNoErr; }
DexmoStatus DftWindowsNonKestrel::write(Hardware::DefaultHostController*, CloseDumbStruct&) { return kDXSInfoNoErr; }
DexmoStatus DftWindowsNonKestrel::write(Hardware::DefaultSasHostController*, OpenDumbStruct&) { return kDXSInfoNoErr; }
DexmoStatus DftWindowsNonKestrel::write(Hardware::DefaultSasHostController*, CloseDumbStruct&) { return kDXSInfoNoErr; }
DexmoStatus DftWindowsNonKestrel::write(Hardware::DefaultSasHostController*, CsmiRequestStruct&) { return kDXSInfoNoErr; }
DexmoStatus DftWindowsNonKestrel::write(Hardware::DefaultSasHostController*, _DEXMO_REG_NEW_DISK&) { return kDXSInfoNoErr; }
DexmoStatus DftWindowsNonKestrel::write(Hardware::DefaultHostController*, _DEXMO_REG_NEW_DISK&) { return kDXSInfoNoErr; }
DexmoStatus DftWindowsNonKestrel::write(Hardware::DefaultRemoteController*, _DEXMO_REG_NEW_DISK&) { return kDXSInfoNoErr; }
DexmoStatus DftWindowsNonKestrel::write(Hardware::DefaultSasRemoteController*, _DEXMO_REG_NEW_DISK&) { return kDXSInfoNoErr; }
DexmoStatus DftWindowsNonKestrel::write(Hardware::DefaultLogicalDrive*, _DEXMO_REG_NEW_DISK&) { return kDXSInfoNoErr; }

// Sends one SCSI request to a disk by the route that fits its type. The type is the caller's to
// supply and is not probed here: an unknown one ends in an error, so the drive's information read
// has to have settled it first.
DexmoStatus DftWindowsNonKestrel::write(Hardware::NonKLPhysicalDriveDetails* details, ScsiRequestStruct& request) {
    if (details == nullptr || request.request == nullptr) {
        return kDXSErrGeneral;
    }
    // A command block the pass-through record cannot hold is refused before
    // anything is sent; the drive keeps its type.
    if (details->driveType == Hardware::kNonKestrelDriveSas && request.request->cdbLength > 16) {
        return kDXSErrInvalidParameter;
    }
    HANDLE disk = openDisk(details->devicePath);
    if (disk == INVALID_HANDLE_VALUE) {
        dexmoTrace(402, "DftWindowsNonKestrel::write: Invalid handle encountered");
        return kDXSErrGeneral;
    }
    // The disk is already open at this point, so this exit has to close it too.
    if (details->driveType == Hardware::kNonKestrelDriveUnknown) {
        CloseHandle(disk);
        return kDXSErrGeneral;
    }
    bool sent = false;
    const char* kind = "UNKNOWN";
    switch (details->driveType) {
        case Hardware::kNonKestrelDriveSata:
            sent = sendAtaPassThrough(disk, request.subCode, *request.request);
            kind = "SATA";
            break;
        case Hardware::kNonKestrelDriveSataBehindSas:
            sent = sendSatPassThrough(disk, request.subCode, *request.request);
            kind = "SATA behind SAS";
            break;
        case Hardware::kNonKestrelDriveSas:
            sent = sendScsiPassThrough(disk, request.subCode, *request.request);
            kind = "SAS";
            break;
        // A type without a route leaves sent false and is handled as a failed send.
        default:
            break;
    }
    CloseHandle(disk);
    if (sent) {
        dexmoTrace(430, std::string("...drive type = ") + kind);
        return kDXSInfoNoErr;
    }
    dexmoTrace(433, "...drive type = UNKNOWN");
    // The controller copies this back into its drive. Further requests are then refused until an
    // information read has probed the disk again, which also catches a disk that was exchanged for
    // one of another type.
    details->driveType = Hardware::kNonKestrelDriveUnknown;
    return kDXSErrGeneral;
}

// success is set by the constructor through the reference passed on here. The caller receives a
// newly allocated object.
DefaultWindowsNonKestrel* buildWindowsNonKestrel(ChainRef parent, bool& success) {
    return new DftWindowsNonKestrel(parent, success);
}

}  // namespace Driver
