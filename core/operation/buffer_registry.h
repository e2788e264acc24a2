#pragma once

// The buffers a caller hands to an operation by address. The flash and
// record operations take a buffer as the decimal text of its address and a
// size; text alone could name any memory, so a caller registers the buffer
// (address and length) for as long as the operation may read it, and an
// operation reads only a registered buffer and never past its length.
// Process-wide and locked: operations on several threads may look up at once.

#include <cstdint>

namespace Core {

// Registers the buffer for the life of the object (nothing for a null
// address or a length of 0).
class RegisteredBuffer {
public:
    RegisteredBuffer(const void* address, std::uint64_t length);
    ~RegisteredBuffer();
    RegisteredBuffer(const RegisteredBuffer&) = delete;
    RegisteredBuffer& operator=(const RegisteredBuffer&) = delete;

private:
    std::uint64_t m_address;
    bool m_registered;
};

// The start of the registered buffer that begins at `address` when it holds
// at least `size` bytes; null otherwise.
const std::uint8_t* RegisteredBufferAt(std::uint64_t address, std::uint64_t size);

} // namespace Core
