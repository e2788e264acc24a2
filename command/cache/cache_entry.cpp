#include "command/cache/cache_entry.h"

// With the cache module off every call passes straight through.

DexmoStatus CacheSubmitRequest(DexmoHandle handle, std::uint32_t code, std::uint32_t subCode, std::uint32_t,
                               void* request, std::uint32_t* size, void* reserved, std::uint32_t reservedWord)
{
    return DexmoRequest(handle, code, subCode, request, size, reserved, reservedWord);
}

DexmoStatus CacheGetChild(DexmoHandle parent, std::uint32_t classCode, std::uint32_t index, DexmoHandle* child,
                          std::uint32_t reserved1, std::uint32_t reserved2)
{
    return DexmoGetChild(parent, classCode, index, child, reserved1, reserved2);
}

DexmoStatus CacheOpenClass(DexmoHandle handle, std::uint32_t classCode, DexmoHandle* classHandle,
                           std::uint32_t reserved1, std::uint32_t reserved2)
{
    return DexmoOpenClass(handle, classCode, classHandle, reserved1, reserved2);
}

DexmoStatus CacheReadInfo(DexmoHandle handle, std::uint32_t type, std::uint32_t reserved, void* buffer,
                          std::uint32_t* length)
{
    return DexmoRead(handle, type, reserved, buffer, length);
}
