/*
 * Presents the emulated machine's devices through SetupAPI-shaped calls. SetupDiGetClassDevsA
 * stores a list of disk stack or SCSI adapter devices in a DeviceSetObject, and the other SetupDi
 * calls find that list by its handle. Positions travel between calls in the Reserved fields of the
 * caller's structures: SetupDiEnumDeviceInfo stores the device position, and
 * SetupDiEnumDeviceInterfaces packs device and interface positions together. Such a structure is
 * therefore meaningful only with the set that filled it. CM_Get_Parent needs no set and searches a
 * newly requested disk stack list by instance number.
 */
#include "emulation/win32/setupapi.h"

#include <cstddef>
#include <cstring>
#include <vector>

#include "emulation/machine/machine_model.h"
#include "emulation/machine/plain_disks.h"
#include "emulation/win32/kernel_object.h"
#include "emulation/win32/machine_access.h"
#include "emulation/win32/registry.h"

const GUID GUID_DEVCLASS_SCSIADAPTER = {0x4D36E97Bu, 0xE325, 0x11CE, {0xBF, 0xC1, 0x08, 0x00, 0x2B, 0xE1, 0x03, 0x18}};
const GUID GUID_DEVINTERFACE_DISK = {0x53F56307u, 0xB6BF, 0x11D0, {0x94, 0xF2, 0x00, 0xA0, 0xC9, 0x1E, 0xFB, 0x8B}};

namespace {

bool sameGuid(const GUID& a, const GUID& b) {
    return a.Data1 == b.Data1 && a.Data2 == b.Data2 && a.Data3 == b.Data3 && std::memcmp(a.Data4, b.Data4, 8) == 0;
}

// The list must not change after construction, because callers hold positions in it for as long as
// the handle is open.
class DeviceSetObject : public Win32Internal::KernelObject {
public:
    explicit DeviceSetObject(std::vector<Emulator::InstalledDevice> devices) : devices(std::move(devices)) {}
    std::vector<Emulator::InstalledDevice> devices;
};

// Returns a pointer into the device, valid while the device set lives. Null means the property is
// not one of these texts, whereas an empty string means this device has no value for it; the
// caller relies on that difference.
const std::string* textPropertyOf(const Emulator::InstalledDevice& device, DWORD property) {
    switch (property) {
        case SPDRP_DEVICEDESC:
            return &device.description;
        case SPDRP_HARDWAREID:
            return &device.hardwareId;
        case SPDRP_CLASS:
            return &device.setupClass;
        case SPDRP_MFG:
            return &device.manufacturer;
        case SPDRP_FRIENDLYNAME:
            return &device.friendlyName;
        case SPDRP_PHYSICAL_DEVICE_OBJECT_NAME:
            return &device.physicalDeviceObjectName;
        default:
            return nullptr;
    }
}

}  // namespace

HDEVINFO SetupDiGetClassDevsA(const GUID* classGuid, LPCSTR, HWND, DWORD flags) {
    if (classGuid == nullptr && (flags & DIGCF_ALLCLASSES) == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    std::vector<Emulator::InstalledDevice> devices;
    // DIGCF_DEVICEINTERFACE decides how classGuid is read: as an interface class with the flag, as
    // a setup class without it. A class that is not emulated still gives a valid handle, to an
    // empty set, so the first enumeration ends with ERROR_NO_MORE_ITEMS.
    if ((flags & DIGCF_DEVICEINTERFACE) != 0) {
        if ((flags & DIGCF_ALLCLASSES) != 0 || (classGuid != nullptr && sameGuid(*classGuid, GUID_DEVINTERFACE_DISK))) {
            devices = Emulator::diskStackDevices(*Win32Internal::currentMachine());
        }
    } else if (classGuid == nullptr || sameGuid(*classGuid, GUID_DEVCLASS_SCSIADAPTER)) {
        devices = Emulator::scsiAdapterDevices(*Win32Internal::currentMachine());
    }
    return Win32Internal::insertHandle(std::make_shared<DeviceSetObject>(std::move(devices)));
}

BOOL SetupDiEnumDeviceInfo(HDEVINFO set, DWORD index, PSP_DEVINFO_DATA data) {
    auto object = Win32Internal::findHandleAs<DeviceSetObject>(set);
    if (!object) {
        return FALSE;
    }
    // The caller must fill in cbSize before the call.
    if (data == nullptr || data->cbSize != sizeof(SP_DEVINFO_DATA)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (index >= object->devices.size()) {
        SetLastError(ERROR_NO_MORE_ITEMS);
        return FALSE;
    }
    data->ClassGuid = GUID_DEVCLASS_SCSIADAPTER;
    // A device without an instance number gets its position plus one, so the third such device in
    // a set reports 3 and DevInst is not 0.
    data->DevInst = object->devices[index].instance != 0 ? object->devices[index].instance : index + 1;
    // The later calls index the device list with this value, so callers must pass it back
    // unchanged.
    data->Reserved = index;
    return TRUE;
}

BOOL SetupDiGetDeviceRegistryPropertyA(HDEVINFO set, PSP_DEVINFO_DATA data, DWORD property, LPDWORD regType,
                                       PBYTE buffer, DWORD bufferSize, LPDWORD requiredSize) {
    auto object = Win32Internal::findHandleAs<DeviceSetObject>(set);
    if (!object) {
        return FALSE;
    }
    // Reserved comes back from the caller's memory and is checked against the list before use. A
    // null buffer is accepted only with size 0, which makes the call a size query.
    if (data == nullptr || data->cbSize != sizeof(SP_DEVINFO_DATA) || data->Reserved >= object->devices.size() ||
        (buffer == nullptr && bufferSize != 0)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const Emulator::InstalledDevice& device = object->devices[data->Reserved];
    std::vector<BYTE> bytes;
    DWORD type = REG_SZ;
    // Handled apart from the other texts because an empty location still succeeds, as a single NUL
    // byte.
    if (property == SPDRP_LOCATION_INFORMATION) {
        bytes.assign(device.locationInformation.begin(), device.locationInformation.end());
        bytes.push_back(0);
    } else if (const std::string* textProperty = textPropertyOf(device, property)) {
        if (textProperty->empty()) {
            SetLastError(ERROR_INVALID_DATA);
            return FALSE;
        }
        bytes.assign(textProperty->begin(), textProperty->end());
        bytes.push_back(0);
        // A REG_MULTI_SZ list ends with an extra NUL, so a hardware ID of 10 characters takes 12
        // bytes.
        if (property == SPDRP_HARDWAREID) {
            type = REG_MULTI_SZ;
            bytes.push_back(0);
        }
    } else if (property == SPDRP_UI_NUMBER && device.hasUiNumber) {
        type = REG_DWORD;
        bytes.resize(4);
        std::memcpy(bytes.data(), &device.uiNumber, 4);
    } else {
        SetLastError(ERROR_INVALID_DATA);
        return FALSE;
    }
    // Size and type are reported before the buffer check, so a size query gets both along with
    // ERROR_INSUFFICIENT_BUFFER.
    if (requiredSize != nullptr) {
        *requiredSize = static_cast<DWORD>(bytes.size());
    }
    if (regType != nullptr) {
        *regType = type;
    }
    // Each branch above produces at least one byte, so a null buffer with size 0 always stops here
    // and never reaches the copy.
    if (bufferSize < bytes.size()) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    std::memcpy(buffer, bytes.data(), bytes.size());
    return TRUE;
}

BOOL SetupDiDestroyDeviceInfoList(HDEVINFO set) {
    if (!Win32Internal::findHandleAs<DeviceSetObject>(set)) {
        return FALSE;
    }
    Win32Internal::removeHandle(set);
    return TRUE;
}

BOOL SetupDiEnumDeviceInterfaces(HDEVINFO set, PSP_DEVINFO_DATA device, const GUID* interfaceClass, DWORD index,
                                 PSP_DEVICE_INTERFACE_DATA interfaceData) {
    auto object = Win32Internal::findHandleAs<DeviceSetObject>(set);
    if (!object) {
        return FALSE;
    }
    if (device == nullptr || device->cbSize != sizeof(SP_DEVINFO_DATA) || device->Reserved >= object->devices.size() ||
        interfaceClass == nullptr || interfaceData == nullptr ||
        interfaceData->cbSize != sizeof(SP_DEVICE_INTERFACE_DATA)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const Emulator::InstalledDevice& entry = object->devices[device->Reserved];
    // A different interface class and an index past the end both finish the enumeration the same
    // way. A device with 2 disk interfaces answers indexes 0 and 1 and stops at 2.
    if (!sameGuid(*interfaceClass, GUID_DEVINTERFACE_DISK) || index >= entry.diskInterfaces.size()) {
        SetLastError(ERROR_NO_MORE_ITEMS);
        return FALSE;
    }
    interfaceData->InterfaceClassGuid = GUID_DEVINTERFACE_DISK;
    interfaceData->Flags = 1;
    // Device position in the upper bits, interface index in the lower 16: device 2, interface 1
    // becomes 0x20001. SetupDiGetDeviceInterfaceDetailA splits it again, so both places must
    // change together.
    interfaceData->Reserved = (static_cast<ULONG_PTR>(device->Reserved) << 16) | index;
    return TRUE;
}

BOOL SetupDiGetDeviceInterfaceDetailA(HDEVINFO set, PSP_DEVICE_INTERFACE_DATA interfaceData,
                                      PSP_DEVICE_INTERFACE_DETAIL_DATA_A detail, DWORD detailSize,
                                      LPDWORD requiredSize, PSP_DEVINFO_DATA device) {
    auto object = Win32Internal::findHandleAs<DeviceSetObject>(set);
    if (!object) {
        return FALSE;
    }
    if (interfaceData == nullptr || interfaceData->cbSize != sizeof(SP_DEVICE_INTERFACE_DATA) ||
        (detail == nullptr && detailSize != 0)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const std::size_t position = interfaceData->Reserved >> 16;
    const std::size_t index = interfaceData->Reserved & 0xFFFF;
    // The device position is tested first, since the interface test already indexes the list with
    // it.
    if (position >= object->devices.size() || index >= object->devices[position].diskInterfaces.size()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const std::string& path = object->devices[position].diskInterfaces[index];
    // Counted from the offset of DevicePath, not from the size of the struct, which may include
    // padding: a path of 20 characters needs that offset plus 21 bytes.
    const DWORD needed = static_cast<DWORD>(offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_A, DevicePath) + path.size() + 1);
    if (requiredSize != nullptr) {
        *requiredSize = needed;
    }
    if (detail == nullptr || detailSize < needed) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    // cbSize describes the fixed structure and not the whole buffer. It is checked after the size
    // test, so a size query may pass no detail structure at all.
    if (detail->cbSize != 8) {
        SetLastError(ERROR_INVALID_USER_BUFFER);
        return FALSE;
    }
    std::memcpy(detail->DevicePath, path.c_str(), path.size() + 1);
    // The device output is optional: with a wrong cbSize it is left untouched and the call still
    // succeeds. The stored position lets the caller go on to SetupDiGetDeviceRegistryPropertyA
    // without enumerating devices.
    if (device != nullptr && device->cbSize == sizeof(SP_DEVINFO_DATA)) {
        device->ClassGuid = GUID_DEVCLASS_SCSIADAPTER;
        device->DevInst = object->devices[position].instance;
        device->Reserved = position;
    }
    return TRUE;
}

// Looks up one step of the device tree; the result can be passed in again to climb further. Only
// disk stack devices are searched, so any other instance answers CR_NO_SUCH_DEVNODE and leaves
// *parent unchanged.
CONFIGRET CM_Get_Parent(PDEVINST parent, DEVINST device, ULONG) {
    if (parent == nullptr) {
        return CR_INVALID_POINTER;
    }
    for (const Emulator::InstalledDevice& entry : Emulator::diskStackDevices(*Win32Internal::currentMachine())) {
        if (entry.instance == device) {
            *parent = entry.parentInstance;
            return CR_SUCCESS;
        }
    }
    return CR_NO_SUCH_DEVNODE;
}
