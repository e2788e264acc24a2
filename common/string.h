#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "common/default_allocator.h"

namespace Common {

// Reference-counted 8-bit string. Copies share the characters; every change
// builds new storage (copy on write). One character is one byte; comparisons
// are exact and case-sensitive. The count is atomic, as the pointers' are.
class string {
public:
    static constexpr std::size_t npos = static_cast<std::size_t>(-1);

    string();
    string(const string& other);
    // A one-character string, also for the character 0 (length 1, one NUL).
    explicit string(char c);
    // count npos: the text up to its first NUL; otherwise exactly count bytes.
    string(const char* text, std::size_t count = npos);
    string(const char* text, std::size_t offset, std::size_t count);
    ~string();

    string& operator=(const string& other);
    string& operator=(const char* text);
    // The character 0 gives the empty string.
    string& operator=(char c);
    string& assign(const char* text, std::size_t count = npos);
    void clear();

    const char* c_str() const { return m_chars; }
    std::size_t length() const { return m_length; }
    bool empty() const { return m_length == 0; }
    char operator[](std::size_t index) const { return m_chars[index]; }

    bool operator==(const string& other) const;
    // In place: where the text is written in the comparison, its length is
    // known there and no walk of it is made.
    bool operator==(const char* text) const
    {
        if (text == nullptr)
            return false;
        const std::size_t n = std::strlen(text);
        return n == m_length && std::memcmp(m_chars, text, n) == 0;
    }
    // Reads the other string only up to its first NUL.
    bool operator!=(const string& other) const;
    bool operator!=(const char* text) const;
    // Unsigned byte order up to the first difference or NUL.
    bool operator<(const string& other) const;

    string& operator+=(const string& other);
    string& operator+=(const char* text);

    // Both clamp to the stored length: they never reach outside the buffer.
    string substr(std::size_t index, std::size_t count = npos) const;
    string& replace(std::size_t index, std::size_t count, const string& inserted);

    string toLower() const;
    string toUpper() const;
    string trimLeft() const;
    string trimRight() const;
    string trim() const;

    std::size_t find(char c, std::size_t start = 0) const;
    std::size_t find(const char* text, std::size_t start, std::size_t count) const;
    std::size_t find(const char* text, std::size_t start = 0) const;
    std::size_t find(const string& text, std::size_t start = 0) const;

private:
    void initialise(const char* bytes, std::size_t count);
    // Takes over a freshly built buffer of length + 1 bytes (NUL already in
    // place) and lets go of the old characters.
    void adopt(char* chars, std::size_t length);
    void append(const char* bytes, std::size_t count);
    void release();

    // The count lives in the cells before the characters. The length is kept
    // here as well: the characters never change under a string, and a
    // length asked (every compare) then costs no read of the cells.
    char* m_chars;
    std::size_t m_length;
};

string operator+(const string& left, const string& right);
string operator+(const string& left, const char* right);
string operator+(const char* left, const string& right);

} // namespace Common
