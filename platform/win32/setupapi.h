#pragma once

// Device-installation functions over the emulated machine's device sets. The
// only class with members is the SCSI-adapter setup class (one device per
// present controller); every other class gives an empty set.

#include "platform/win32/win32.h"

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

constexpr DWORD SPDRP_LOCATION_INFORMATION = 0x0000000D;
constexpr DWORD SPDRP_UI_NUMBER = 0x00000010;

// The SCSI-adapter setup class {4D36E97B-E325-11CE-BFC1-08002BE10318}.
extern const GUID GUID_SCSI_ADAPTER_CLASS;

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
