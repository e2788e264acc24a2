#include "operations/common/text_conversion.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

Common::string CharsToString(const char* chars, std::size_t length)
{
    if (chars == nullptr || length == 0) {
        return Common::string();
    }
    // The field need not hold a NUL: copy it into a buffer one longer.
    std::vector<char> buffer(length + 1, '\0');
    std::memcpy(buffer.data(), chars, length);
    return Common::string(buffer.data());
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
    std::snprintf(buffer, sizeof buffer, "%u", static_cast<unsigned int>(handle & 0xFFFFFFFFu));
    return Common::string(buffer);
}

Common::string HandleToString(const void* handle)
{
    return HandleToString(static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(handle)));
}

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
    Common::string text;
    for (std::size_t i = 0; i < count; ++i) {
        text += ByteToHexString(bytes + i);
        if (i + 1 < count) {
            text += separator;
        }
    }
    return text;
}

void FormatShortText(char (&buffer)[4], const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(buffer, sizeof buffer, format, arguments);
    va_end(arguments);
}
