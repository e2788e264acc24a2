/*
 * Turns unsigned numbers into decimal text and back, decodes hexadecimal pairs and version fields,
 * and adds a few small arithmetic and path helpers. The public number functions are thin wrappers
 * over two shared workers, one that prints and one that parses, so a change to either reaches
 * several callers. The functions keep no state, and malformed text raises no error: it simply
 * yields whatever the arithmetic gives.
 */
#include "common/convert.h"

#include <cctype>

#include "platform/win32_api.h"

namespace {

// The decimal digits of the value, without the formatter: every read of
// every drive turns dozens of counters into text.
Common::string printedUnsigned(unsigned long long value)
{
    // The largest 64-bit value has 20 digits, so 24 bytes suffice; no NUL is stored because the
    // length is passed on.
    char buffer[24];
    std::size_t at = sizeof buffer;
    // Digits come lowest first, so the buffer fills from its end: 507 stores '7', '0', '5'.
    // Testing after the body makes 0 print as "0".
    do {
        buffer[--at] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    return Common::string(buffer + at, sizeof buffer - at);
}

template <class T>
void parseDecimal(T& value, const Common::string& text)
{
    const char* p = text.c_str();
    while (*p != '\0' && std::isspace(static_cast<unsigned char>(*p)))
        ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') {
        negative = *p == '-';
        ++p;
    }
    T result = 0;
    while (*p >= '0' && *p <= '9') {
        // The cast wraps at each digit: "70000" read into an unsigned short gives 70000 - 65536 =
        // 4464.
        result = static_cast<T>(result * 10u + static_cast<unsigned>(*p - '0'));
        ++p;
    }
    // Negation wraps as well, so "-1" gives 65535 in 16 bits.
    if (negative)
        result = static_cast<T>(0u - result);
    value = result;
}

int hexValue(char c)
{
    unsigned char u = static_cast<unsigned char>(c);
    // 'A' is 65, so 65 - 55 = 10; lower case is raised first and gives the same.
    if (std::isalpha(u))
        return std::toupper(u) - 55;
    return u - 48;
}

// Characters past the end read as NUL, like the terminator itself.
char charAt(const Common::string& text, std::size_t index)
{
    return index < text.length() ? text[index] : '\0';
}

template <class Byte>
Common::string versionDigits(const Byte* field)
{
    Common::string result;
    if (field == nullptr)
        return result;
    // A NUL does not end the scan: all 8 positions are read, so a non-null field must have them.
    for (int i = 0; i < 8; ++i) {
        char c = static_cast<char>(field[i]);
        if ((c >= '0' && c <= '9') || c == '.')
            result += Common::string(c);
    }
    return result;
}

} // namespace

Common::string UInt16ToString(const unsigned short& value)
{
    return printedUnsigned(value);
}

Common::string UInt32ToString(const unsigned int& value)
{
    return printedUnsigned(value);
}

Common::string UInt32ValueToString(unsigned int value)
{
    return printedUnsigned(value);
}

Common::string UInt64ToString(const unsigned long long& value)
{
    return printedUnsigned(value);
}

void StringToUInt16(unsigned short& value, const Common::string& text)
{
    parseDecimal(value, text);
}

void StringToUInt32(unsigned int& value, const Common::string& text)
{
    parseDecimal(value, text);
}

unsigned char RoundToMultipleOf5(unsigned char value)
{
    unsigned int remainder = value % 5u;
    unsigned int base = value - remainder;
    // 13 has remainder 3 and becomes 10 + 5 = 15. The sum cannot overflow, as 253 and 254 round to
    // 255.
    return static_cast<unsigned char>(remainder >= 3 ? base + 5 : base);
}

int HexPairToByte(const Common::string& pair)
{
    return 16 * hexValue(charAt(pair, 0)) + static_cast<unsigned char>(hexValue(charAt(pair, 1)));
}

Common::string HexStringToBytes(const Common::string& text)
{
    Common::string result;
    for (std::size_t i = 0; i < text.length(); i += 2) {
        Common::string pair = text.substr(i, 2);
        int byte = 16 * hexValue(charAt(pair, 0)) + hexValue(charAt(pair, 1));
        result += Common::string(static_cast<char>(static_cast<unsigned char>(byte)));
    }
    return result;
}

Common::string VersionDigitsToString(const char* field)
{
    return versionDigits(field);
}

Common::string VersionDigitsToString(const unsigned char* field)
{
    return versionDigits(field);
}

std::uint32_t LeastCommonMultiple(std::uint32_t a, std::uint32_t b)
{
    // The same answer as adding each value to its own running multiple until
    // the two meet, without the long walk for large coprime values.
    std::uint64_t x = a == 0 ? 1 : a;
    std::uint64_t y = b == 0 ? 1 : b;
    std::uint64_t p = x;
    std::uint64_t q = y;
    // Euclid's algorithm leaves the greatest common divisor in p; starting from 1 instead of 0
    // keeps p nonzero for the division below.
    while (q != 0) {
        std::uint64_t r = p % q;
        p = q;
        q = r;
    }
    // For 4 and 6, p is 2 and the result 4 / 2 * 6 = 12. Both factors fit in 32 bits, so the
    // 64-bit product cannot overflow before the range check.
    std::uint64_t multiple = x / p * y;
    return multiple > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<std::uint32_t>(multiple);
}

Common::string ProgramFilePath()
{
    char buffer[260] = {};
    // The limit of 259 leaves the last zero byte untouched, so the text is terminated even when a
    // long path is cut.
    GetModuleFileNameA(nullptr, buffer, 259);
    return Common::string(buffer);
}
