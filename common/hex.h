#pragma once

// Header only: the emulated machine uses it too, and it links no library of
// ours.

namespace Common {

// The value of one hexadecimal digit (either case); -1 for any other
// character, so a caller can refuse the text or stop there.
constexpr int HexDigit(unsigned char c)
{
    return c >= '0' && c <= '9'   ? c - '0'
           : c >= 'A' && c <= 'F' ? c - 'A' + 10
           : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                  : -1;
}

} // namespace Common
