#pragma once

// Text forms of raw controller and driver data shared by the discover and
// read operations: fixed-width character fields that need not end in a NUL,
// bytes shown in hexadecimal, and driver handles used as last-resort keys.

#include <cstddef>
#include <cstdint>

#include "common/string.h"

// The characters up to the length or the first NUL, whichever comes first;
// no blanks are removed.
Common::string CharsToString(const char* chars, std::size_t length);
Common::string CharsToString(const unsigned char* chars, std::size_t length);

// The whole NUL-terminated text; a null pointer gives the empty text.
Common::string CStringToString(const char* text);

// The handle's low 32 bits in decimal.
Common::string HandleToString(std::uint64_t handle);
Common::string HandleToString(const void* handle);

// Two upper-case hexadecimal digits, high nibble first.
Common::string ByteToHexString(const unsigned char* byte);
Common::string CharToHexString(const char* character);

// Each byte as two upper-case digits, the separator between neighbours.
Common::string BytesToHexString(const unsigned char* bytes, std::size_t count, const Common::string& separator);

// Formats into a 4-byte buffer without overrunning it (at most three
// characters and the NUL).
void FormatShortText(char (&buffer)[4], const char* format, ...) __attribute__((format(printf, 2, 3)));
