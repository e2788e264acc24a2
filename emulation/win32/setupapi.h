#pragma once

// Device-installation functions over the emulated machine's device sets. The
// only class with members is the SCSI-adapter setup class (one device per
// present controller); every other class gives an empty set.

#include "emulation/win32/win32.h"

struct GUID {
    DWORD Data1;
    WORD Data2;
    WORD Data3;
    BYTE Data4[8];
};
typedef void* HDEVINFO;
typedef void* HWND;
typedef BYTE* PBYTE;

struct SP_DEVINFO_DATA {
    DWORD cbSize;
    GUID ClassGuid;
    DWORD DevInst;
    ULONG_PTR Reserved;
};
typedef SP_DEVINFO_DATA* PSP_DEVINFO_DATA;

constexpr DWORD DIGCF_PRESENT = 0x00000002;
constexpr DWORD DIGCF_ALLCLASSES = 0x00000004;

constexpr DWORD DIGCF_DEVICEINTERFACE = 0x00000010;

constexpr DWORD SPDRP_DEVICEDESC = 0x00000000;
constexpr DWORD SPDRP_HARDWAREID = 0x00000001;
constexpr DWORD SPDRP_CLASS = 0x00000007;
constexpr DWORD SPDRP_MFG = 0x0000000B;
constexpr DWORD SPDRP_FRIENDLYNAME = 0x0000000C;
constexpr DWORD SPDRP_PHYSICAL_DEVICE_OBJECT_NAME = 0x0000000E;
constexpr DWORD SPDRP_LOCATION_INFORMATION = 0x0000000D;
constexpr DWORD SPDRP_UI_NUMBER = 0x00000010;

// The SCSI-adapter setup class {4D36E97B-E325-11CE-BFC1-08002BE10318}.
extern const GUID GUID_DEVCLASS_SCSIADAPTER;

// INVALID_HANDLE_VALUE when the class is null without DIGCF_ALLCLASSES.
HDEVINFO SetupDiGetClassDevsA(const GUID* classGuid, LPCSTR enumerator, HWND parent, DWORD flags);
// FALSE with ERROR_NO_MORE_ITEMS past the last device; the record's size
// field must be set (ERROR_INVALID_PARAMETER otherwise).
BOOL SetupDiEnumDeviceInfo(HDEVINFO set, DWORD index, PSP_DEVINFO_DATA data);
// A property the device lacks: ERROR_INVALID_DATA. A buffer too small (or
// none): ERROR_INSUFFICIENT_BUFFER with the size needed.
BOOL SetupDiGetDeviceRegistryPropertyA(HDEVINFO set, PSP_DEVINFO_DATA data, DWORD property, LPDWORD regType,
                                       PBYTE buffer, DWORD bufferSize, LPDWORD requiredSize);
BOOL SetupDiDestroyDeviceInfoList(HDEVINFO set);

// ---- Device interfaces and the device tree ------------------------------------------
// With DIGCF_DEVICEINTERFACE and DIGCF_ALLCLASSES the set holds every present
// device of the machine that takes part in the disk stack (SCSI adapters of
// the controllers, the plain adapters and their disks), each with its own
// properties; the disks expose the disk interface class.

// The disk interface class {53F56307-B6BF-11D0-94F2-00A0C91EFB8B}.
extern const GUID GUID_DEVINTERFACE_DISK;

struct SP_DEVICE_INTERFACE_DATA {
    DWORD cbSize;
    GUID InterfaceClassGuid;
    DWORD Flags;
    ULONG_PTR Reserved;
};
typedef SP_DEVICE_INTERFACE_DATA* PSP_DEVICE_INTERFACE_DATA;

struct SP_DEVICE_INTERFACE_DETAIL_DATA_A {
    DWORD cbSize;
    CHAR DevicePath[1];
};
typedef SP_DEVICE_INTERFACE_DETAIL_DATA_A* PSP_DEVICE_INTERFACE_DETAIL_DATA_A;

// FALSE with ERROR_NO_MORE_ITEMS past the device's last interface of the class.
BOOL SetupDiEnumDeviceInterfaces(HDEVINFO set, PSP_DEVINFO_DATA device, const GUID* interfaceClass, DWORD index,
                                 PSP_DEVICE_INTERFACE_DATA interfaceData);
// No buffer or one too small: ERROR_INSUFFICIENT_BUFFER with the size needed;
// the detail's size field must be 8.
BOOL SetupDiGetDeviceInterfaceDetailA(HDEVINFO set, PSP_DEVICE_INTERFACE_DATA interfaceData,
                                      PSP_DEVICE_INTERFACE_DETAIL_DATA_A detail, DWORD detailSize,
                                      LPDWORD requiredSize, PSP_DEVINFO_DATA device);

typedef DWORD DEVINST;
typedef DEVINST* PDEVINST;
typedef DWORD CONFIGRET;
constexpr DWORD ERROR_INVALID_USER_BUFFER = 1784;
constexpr CONFIGRET CR_SUCCESS = 0x00000000;
constexpr CONFIGRET CR_INVALID_POINTER = 0x00000003;
constexpr CONFIGRET CR_NO_SUCH_DEVNODE = 0x0000000D;

// The device instance of a device's parent in the machine's device tree.
CONFIGRET CM_Get_Parent(PDEVINST parent, DEVINST device, ULONG flags);
