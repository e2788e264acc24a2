#pragma once

// Device files and device control: CreateFileA on device names ("\\.\...")
// and DeviceIoControl with separate input and output buffers. A device is
// present only when the registered resolver answers an endpoint for its
// name; with none registered every device is absent.

#include <memory>

#include "emulation/win32/win32.h"

#ifndef GENERIC_READ
constexpr DWORD GENERIC_READ = 0x80000000u;
#endif
#ifndef GENERIC_WRITE
constexpr DWORD GENERIC_WRITE = 0x40000000u;
#endif
#ifndef FILE_SHARE_READ
constexpr DWORD FILE_SHARE_READ = 0x00000001u;
#endif
#ifndef FILE_SHARE_WRITE
constexpr DWORD FILE_SHARE_WRITE = 0x00000002u;
#endif
#ifndef OPEN_EXISTING
constexpr DWORD OPEN_EXISTING = 3;
#endif

struct OVERLAPPED;
typedef OVERLAPPED* LPOVERLAPPED;

// Control codes of the disks that callers of this layer send.
constexpr DWORD IOCTL_SCSI_GET_ADDRESS = 0x00041018u;
constexpr DWORD IOCTL_DISK_GET_PARTITION_INFO = 0x00074004u;
constexpr DWORD IOCTL_DISK_GET_DRIVE_GEOMETRY = 0x00070000u;
constexpr DWORD IOCTL_STORAGE_QUERY_PROPERTY = 0x002D1400u;

// Answers INVALID_HANDLE_VALUE for a missing device (ERROR_FILE_NOT_FOUND) and
// for a disposition other than OPEN_EXISTING (ERROR_INVALID_PARAMETER).
HANDLE CreateFileA(LPCSTR fileName, DWORD desiredAccess, DWORD shareMode, LPSECURITY_ATTRIBUTES attributes,
                   DWORD creationDisposition, DWORD flagsAndAttributes, HANDLE templateFile);

// Either buffer may be absent (null with length 0). A handle that names no
// device answers FALSE with ERROR_INVALID_HANDLE; overlapped I/O is not
// supported (ERROR_INVALID_PARAMETER).
BOOL DeviceIoControl(HANDLE device, DWORD controlCode, LPVOID inBuffer, DWORD inBufferSize, LPVOID outBuffer,
                     DWORD outBufferSize, LPDWORD bytesReturned, LPOVERLAPPED overlapped);

namespace Win32Internal {

// One open device: answers the control calls made on its handle. On
// failure it sets the last error itself and answers FALSE.
class DeviceEndpoint {
public:
    virtual ~DeviceEndpoint() = default;
    virtual BOOL control(DWORD controlCode, const void* inBuffer, DWORD inBufferSize, void* outBuffer,
                         DWORD outBufferSize, DWORD* bytesReturned) = 0;
};

// Answers an endpoint for a device name, or null when no such device exists.
typedef std::shared_ptr<DeviceEndpoint> (*DeviceResolver)(const char* deviceName);

// Registers the resolver (null: every device absent again); answers the old one.
DeviceResolver setDeviceResolver(DeviceResolver resolver);

}  // namespace Win32Internal
