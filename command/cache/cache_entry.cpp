/*
 * Forwards four calls, arguments in the same order, to their CommandCache counterparts and returns
 * the status untouched. The functions keep no state and check nothing, so what happens on a null
 * pointer or a bad length is decided by the callee. Callers need only cache_entry.h and stay
 * independent of the cache's own header.
 */
#include "command/cache/cache_entry.h"

#include "command/cache/command_cache.h"

// The doors hand every call to the command cache, which passes it to the
// driver interface unchanged while its module is off.

DexmoStatus CacheSubmitRequest(DexmoHandle handle, std::uint32_t code, std::uint32_t subCode, std::uint32_t options,
                               void* request, std::uint32_t* size, void* reserved, std::uint32_t reservedWord)
{
    // size goes on as a pointer, so a length written by the callee reaches the caller directly.
    return CommandCache::submitRequest(handle, code, subCode, options, request, size, reserved, reservedWord);
}

DexmoStatus CacheGetChild(DexmoHandle parent, std::uint32_t classCode, std::uint32_t index, DexmoHandle* child,
                          std::uint32_t reserved1, std::uint32_t reserved2)
{
    return CommandCache::getChild(parent, classCode, index, child, reserved1, reserved2);
}

DexmoStatus CacheOpenClass(DexmoHandle handle, std::uint32_t classCode, DexmoHandle* classHandle,
                           std::uint32_t reserved1, std::uint32_t reserved2)
{
    return CommandCache::openClass(handle, classCode, classHandle, reserved1, reserved2);
}

DexmoStatus CacheReadInfo(DexmoHandle handle, std::uint32_t type, std::uint32_t reserved, void* buffer,
                          std::uint32_t* length)
{
    return CommandCache::readInfo(handle, type, reserved, buffer, length);
}
