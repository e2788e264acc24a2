#pragma once

// Disks and volumes of the emulated machine as the platform shows them: the
// DOS device list, the logical-drive mask and drive types, the volume and
// mount-point walks, and the volume-name lookup of a mount point. The volume
// functions are also entry points of "kernel32.dll" for GetProcAddress.

#include "emulation/win32/pass_through.h"
#include "emulation/win32/win32.h"

constexpr DWORD IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS = 0x00560000u;
constexpr DWORD ERROR_NO_MORE_FILES = 18;
constexpr UINT DRIVE_NO_ROOT_DIR = 1;
constexpr UINT DRIVE_FIXED = 3;

// With a null name: every DOS device name, each NUL-terminated, the list
// ended by a second NUL; 0 with ERROR_INSUFFICIENT_BUFFER when it does not fit.
DWORD QueryDosDeviceA(LPCSTR deviceName, LPSTR targetPath, DWORD max);
// Bit n: drive letter 'A' + n is present.
DWORD GetLogicalDrives();
UINT GetDriveTypeA(LPCSTR rootPathName);
// Only "kernel32.dll" (without case) is loaded in every process.
HMODULE GetModuleHandleA(LPCSTR moduleName);

BOOL GetVolumeNameForVolumeMountPointA(LPCSTR mountPoint, LPSTR volumeName, DWORD length);
HANDLE FindFirstVolumeA(LPSTR volumeName, DWORD length);
BOOL FindNextVolumeA(HANDLE find, LPSTR volumeName, DWORD length);
BOOL FindVolumeClose(HANDLE find);
HANDLE FindFirstVolumeMountPointA(LPCSTR rootPathName, LPSTR mountPoint, DWORD length);
BOOL FindNextVolumeMountPointA(HANDLE find, LPSTR mountPoint, DWORD length);
BOOL FindVolumeMountPointClose(HANDLE find);
// The emulated machine's mount points are fixed: both fail with ERROR_ACCESS_DENIED.
BOOL DeleteVolumeMountPointA(LPCSTR mountPoint);
BOOL SetVolumeMountPointA(LPCSTR mountPoint, LPCSTR volumeName);

// The raw firmware table: provider 'FIRM' with table 0xE0000 gives the
// 128 KiB of the firmware area, the bytes copied (or needed, the buffer
// untouched, when it is smaller); without the machine's IPL table, or for
// any other table, 0 with ERROR_INVALID_PARAMETER.
UINT GetSystemFirmwareTable(DWORD provider, DWORD table, PVOID buffer, DWORD size);

namespace Win32Internal {
// The kernel32.dll entry point of that name among the functions above; null when none.
FARPROC kernel32Entry(LPCSTR name);
}  // namespace Win32Internal
