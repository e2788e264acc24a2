/*
 * Turns raw character fields, handles and bytes into strings. The overloads convert their argument
 * and defer to one worker each, so the rules for length, width and digit case sit in a single
 * place. No function keeps state between calls.
 */
#include "operations/common/text_conversion.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

Common::string CharsToString(const char* chars, std::size_t length)
{
    if (chars == nullptr || length == 0) {
        return Common::string();
    }
    // The field need not hold a NUL: the text ends at the first one inside it.
    const void* nul = std::memchr(chars, '\0', length);
    // The search is bounded by the field length, so a full field with no NUL is taken whole; an
    // 8-byte field holding "AB" and then a NUL gives two characters.
    return Common::string(chars, nul != nullptr ? static_cast<std::size_t>(static_cast<const char*>(nul) - chars) : length);
}

Common::string CharsToString(const unsigned char* chars, std::size_t length)
{
    return CharsToString(reinterpret_cast<const char*>(chars), length);
}

Common::string CStringToString(const char* text)
{
    return text == nullptr ? Common::string() : Common::string(text);
}

Common::string HandleToString(std::uint64_t handle)
{
    char buffer[20];
    // The mask drops the upper half, so 0x100000005 prints as "5"; 32 bits need at most ten
    // digits, well within the buffer.
    std::snprintf(buffer, sizeof buffer, "%u", static_cast<unsigned int>(handle & 0xFFFFFFFFu));
    return Common::string(buffer);
}

Common::string HandleToString(const void* handle)
{
    return HandleToString(static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(handle)));
}

// The pointer must not be null, as it is read at once; 0x3F gives "3F", and a value below 16 keeps
// its leading zero.
Common::string ByteToHexString(const unsigned char* byte)
{
    static const char digits[] = "0123456789ABCDEF";
    char text[3] = {digits[(*byte >> 4) & 0x0F], digits[*byte & 0x0F], '\0'};
    return Common::string(text);
}

Common::string CharToHexString(const char* character)
{
    const unsigned char byte = static_cast<unsigned char>(*character);
    return ByteToHexString(&byte);
}

Common::string BytesToHexString(const unsigned char* bytes, std::size_t count, const Common::string& separator)
{
    // Built in one buffer and made a string once: a string for every byte
    // and every join cost each drive's read more than the read itself.
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    // Reserves room for one separator more than is used: three bytes joined by ":" reserve 9
    // characters and fill 8.
    text.reserve(count * (2 + separator.length()));
    for (std::size_t i = 0; i < count; ++i) {
        text += digits[(bytes[i] >> 4) & 0x0F];
        text += digits[bytes[i] & 0x0F];
        if (i + 1 < count) {
            text.append(separator.c_str(), separator.length());
        }
    }
    return Common::string(text.data(), text.size());
}

void FormatShortText(char (&buffer)[4], const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    // The array reference keeps sizeof at 4, where a plain pointer would give the pointer's size.
    // Longer output is cut, so "1234" is stored as "123".
    std::vsnprintf(buffer, sizeof buffer, format, arguments);
    va_end(arguments);
}
