/*
 * Opens device names and forwards control calls to whatever answers for them. CreateFileA passes
 * the name to the registered resolver and wraps the endpoint it gets in a kernel object, whose
 * handle DeviceIoControl later turns back into that endpoint. The resolver must therefore be
 * registered before the first open.
 */
#include "emulation/win32/device_io.h"

#include <atomic>

#include "emulation/win32/kernel_object.h"

namespace Win32Internal {

namespace {

// Atomic because it may be replaced while another thread opens a device; an open loads it once and
// uses that one value.
std::atomic<DeviceResolver> g_resolver{nullptr};

class DeviceFile : public KernelObject {
public:
    explicit DeviceFile(std::shared_ptr<DeviceEndpoint> endpoint) : endpoint_(std::move(endpoint)) {}
    DeviceEndpoint& endpoint() { return *endpoint_; }

private:
    std::shared_ptr<DeviceEndpoint> endpoint_;
};

}  // namespace

DeviceResolver setDeviceResolver(DeviceResolver resolver) {
    return g_resolver.exchange(resolver);
}

}  // namespace Win32Internal

HANDLE CreateFileA(LPCSTR fileName, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD creationDisposition, DWORD, HANDLE) {
    if (fileName == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    if (creationDisposition != OPEN_EXISTING) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    Win32Internal::DeviceResolver resolver = Win32Internal::g_resolver.load();
    std::shared_ptr<Win32Internal::DeviceEndpoint> endpoint = resolver != nullptr ? resolver(fileName) : nullptr;
    if (!endpoint) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    return Win32Internal::insertHandle(std::make_shared<Win32Internal::DeviceFile>(std::move(endpoint)));
}

BOOL DeviceIoControl(HANDLE device, DWORD controlCode, LPVOID inBuffer, DWORD inBufferSize, LPVOID outBuffer,
                     DWORD outBufferSize, LPDWORD bytesReturned, LPOVERLAPPED overlapped) {
    std::shared_ptr<Win32Internal::DeviceFile> file = Win32Internal::findHandleAs<Win32Internal::DeviceFile>(device);
    if (!file) {
        return FALSE;
    }
    // A null buffer passes only with length 0: null with length 16 is refused before the endpoint
    // sees it.
    if (overlapped != nullptr || (inBuffer == nullptr && inBufferSize != 0) ||
        (outBuffer == nullptr && outBufferSize != 0)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    DWORD returned = 0;
    BOOL ok = file->endpoint().control(controlCode, inBuffer, inBufferSize, outBuffer, outBufferSize, &returned);
    // The count goes through a local, so callers may pass null and a failed call reports 0 bytes.
    if (bytesReturned != nullptr) {
        *bytesReturned = ok ? returned : 0;
    }
    return ok;
}
