/*
 * Answers device-set queries from a list of devices taken from the emulated machine when the set
 * is opened. The list lives in an object behind the returned handle and is not refreshed
 * afterwards. Enumeration writes a device's index into the caller's record, and the property query
 * finds the device by that index, so a record is meaningful only with the set that filled it.
 */
#include "platform/win32/setupapi.h"

#include <cstring>
#include <vector>

#include "platform/emulator/machine_model.h"
#include "platform/win32/kernel_object.h"
#include "platform/win32/machine_access.h"
#include "platform/win32/registry.h"

const GUID GUID_SCSI_ADAPTER_CLASS = {0x4D36E97Bu, 0xE325, 0x11CE, {0xBF, 0xC1, 0x08, 0x00, 0x2B, 0xE1, 0x03, 0x18}};

namespace {

bool sameGuid(const GUID& a, const GUID& b) {
    return a.Data1 == b.Data1 && a.Data2 == b.Data2 && a.Data3 == b.Data3 && std::memcmp(a.Data4, b.Data4, 8) == 0;
}

class DeviceSetObject : public Win32Internal::KernelObject {
public:
    explicit DeviceSetObject(std::vector<Emulator::InstalledDevice> devices) : devices(std::move(devices)) {}
    std::vector<Emulator::InstalledDevice> devices;
};

}  // namespace

// A class without devices still gives a valid handle, so the caller meets the end of the list at
// index 0 and not a failure here.
HDEVINFO SetupDiGetClassDevsA(const GUID* classGuid, LPCSTR, HWND, DWORD flags) {
    if (classGuid == nullptr && (flags & DIGCF_ALLCLASSES) == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    std::vector<Emulator::InstalledDevice> devices;
    if (classGuid == nullptr || sameGuid(*classGuid, GUID_SCSI_ADAPTER_CLASS)) {
        devices = Emulator::scsiAdapterDevices(Win32Internal::currentMachine());
    }
    return Win32Internal::insertHandle(std::make_shared<DeviceSetObject>(std::move(devices)));
}

BOOL SetupDiEnumDeviceInfo(HDEVINFO set, DWORD index, PSP_DEVINFO_DATA data) {
    auto object = Win32Internal::findHandleAs<DeviceSetObject>(set);
    if (!object) {
        return FALSE;
    }
    if (data == nullptr || data->cbSize != sizeof(SP_DEVINFO_DATA)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (index >= object->devices.size()) {
        SetLastError(ERROR_NO_MORE_ITEMS);
        return FALSE;
    }
    data->ClassGuid = GUID_SCSI_ADAPTER_CLASS;
    // DevInst counts from 1, while Reserved keeps the zero-based index the property query needs:
    // the third device gets 3 and 2.
    data->DevInst = index + 1;
    data->Reserved = index;
    return TRUE;
}

BOOL SetupDiGetDeviceRegistryPropertyA(HDEVINFO set, PSP_DEVINFO_DATA data, DWORD property, LPDWORD regType,
                                       PBYTE buffer, DWORD bufferSize, LPDWORD requiredSize) {
    auto object = Win32Internal::findHandleAs<DeviceSetObject>(set);
    if (!object) {
        return FALSE;
    }
    // Reserved comes back from the caller, so it is checked against this set before it indexes the
    // list. A null buffer passes only with size 0, which is how a caller asks for the size.
    if (data == nullptr || data->cbSize != sizeof(SP_DEVINFO_DATA) || data->Reserved >= object->devices.size() ||
        (buffer == nullptr && bufferSize != 0)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const Emulator::InstalledDevice& device = object->devices[data->Reserved];
    std::vector<BYTE> bytes;
    DWORD type = REG_SZ;
    if (property == SPDRP_LOCATION_INFORMATION) {
        bytes.assign(device.locationInformation.begin(), device.locationInformation.end());
        // The terminator counts toward the size: a six-character location needs 7 bytes.
        bytes.push_back(0);
    } else if (property == SPDRP_UI_NUMBER && device.hasUiNumber) {
        type = REG_DWORD;
        bytes.resize(4);
        std::memcpy(bytes.data(), &device.uiNumber, 4);
    } else {
        SetLastError(ERROR_INVALID_DATA);
        return FALSE;
    }
    // Size and type go out before the length check, so a call that fails for lack of room still
    // tells the caller what to allocate.
    if (requiredSize != nullptr) {
        *requiredSize = static_cast<DWORD>(bytes.size());
    }
    if (regType != nullptr) {
        *regType = type;
    }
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
