#pragma once

// A fixed-size buffer for a secret (a password, a key name, an answer): it
// never grows, is never shared, and its bytes are zeroed when it is cleared
// and when it is destroyed, with stores the compiler may not drop.

#include <cstddef>
#include <cstring>

namespace Common {

// Zeroes `length` bytes through a volatile pointer, so that the stores stay
// even when the memory is about to be freed.
inline void WipeBytes(void* bytes, std::size_t length)
{
    volatile unsigned char* p = static_cast<volatile unsigned char*>(bytes);
    for (std::size_t i = 0; i < length; ++i) {
        p[i] = 0;
    }
}

template <std::size_t Capacity>
class SecretBuffer {
public:
    SecretBuffer() : m_length(0) { WipeBytes(m_bytes, Capacity); }
    SecretBuffer(const SecretBuffer& other) : m_length(0) { *this = other; }
    SecretBuffer& operator=(const SecretBuffer& other)
    {
        if (this != &other) {
            std::memcpy(m_bytes, other.m_bytes, Capacity);
            m_length = other.m_length;
        }
        return *this;
    }
    ~SecretBuffer() { clear(); }

    static constexpr std::size_t capacity() { return Capacity; }

    // Keeps at most Capacity bytes of the text; the rest of the buffer is zero.
    void assign(const char* text, std::size_t length)
    {
        clear();
        if (text == nullptr) {
            return;
        }
        m_length = length < Capacity ? length : Capacity;
        std::memcpy(m_bytes, text, m_length);
    }
    // The bytes of a field up to its first zero byte, at most Capacity.
    void assignField(const unsigned char* field, std::size_t width)
    {
        clear();
        std::size_t n = 0;
        while (n < width && n < Capacity && field[n] != 0) {
            ++n;
        }
        std::memcpy(m_bytes, field, n);
        m_length = n;
    }
    void clear()
    {
        WipeBytes(m_bytes, Capacity);
        m_length = 0;
    }

    const unsigned char* data() const { return m_bytes; }
    std::size_t length() const { return m_length; }
    bool empty() const { return m_length == 0; }

    // Copies the secret into a field of `width` bytes: at most that many, the
    // rest zero.
    void copyTo(unsigned char* field, std::size_t width) const
    {
        const std::size_t n = m_length < width ? m_length : width;
        std::memcpy(field, m_bytes, n);
        if (width > n) {
            std::memset(field + n, 0, width - n);
        }
    }

private:
    unsigned char m_bytes[Capacity];
    std::size_t m_length;
};

} // namespace Common
