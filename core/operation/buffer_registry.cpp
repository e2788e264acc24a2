/*
 * Keeps a process-wide table of live buffers, so that a raw address is turned back into a pointer
 * only when it was registered. RegisteredBuffer adds its entry on construction and removes it on
 * destruction; one mutex guards the table.
 */
#include "core/operation/buffer_registry.h"

#include <map>
#include <mutex>

namespace Core {

namespace {

std::mutex& RegistryLock()
{
    static std::mutex lock;
    return lock;
}

// Start address to length.
std::map<std::uint64_t, std::uint64_t>& Registry()
{
    static std::map<std::uint64_t, std::uint64_t> registry;
    return registry;
}

} // namespace

RegisteredBuffer::RegisteredBuffer(const void* address, std::uint64_t length)
    : m_address(static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(address))), m_registered(false)
{
    if (address == nullptr || length == 0) {
        return;
    }
    std::lock_guard<std::mutex> hold(RegistryLock());
    // A start address already present keeps its first length; this object then stays unregistered
    // and its destructor leaves the entry alone.
    m_registered = Registry().emplace(m_address, length).second;
}

RegisteredBuffer::~RegisteredBuffer()
{
    if (!m_registered) {
        return;
    }
    std::lock_guard<std::mutex> hold(RegistryLock());
    Registry().erase(m_address);
}

const std::uint8_t* RegisteredBufferAt(std::uint64_t address, std::uint64_t size)
{
    std::lock_guard<std::mutex> hold(RegistryLock());
    // Only exact starts match: with 64 bytes at 4096, size 64 succeeds, while size 65 or address
    // 4100 gives null.
    const std::map<std::uint64_t, std::uint64_t>::const_iterator found = Registry().find(address);
    if (found == Registry().end() || size > found->second) {
        return nullptr;
    }
    return reinterpret_cast<const std::uint8_t*>(static_cast<std::uintptr_t>(address));
}

} // namespace Core
