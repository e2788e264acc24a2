#include "common/any.h"

#include <cstdio>
#include <vector>

namespace Common {

namespace {

template <class T>
string printed(const char* format, T v)
{
    // Sized for the widest value of this platform, where long is 64 bits.
    char buffer[32] = {};
    std::snprintf(buffer, sizeof buffer, format, v);
    return string(buffer);
}

} // namespace

string AnyNumberText(unsigned int v)
{
    return printed("%u", v);
}

string AnyNumberText(int v)
{
    return printed("%d", v);
}

string AnyNumberText(unsigned long v)
{
    return printed("%lu", v);
}

string AnyNumberText(unsigned long long v)
{
    char buffer[32] = {};
    std::size_t at = sizeof buffer - 1;
    do {
        buffer[--at] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v != 0);
    return string(buffer + at);
}

string AnyNumberText(double v)
{
    // "%f" of a large value runs to hundreds of digits: size the buffer to it.
    char buffer[64] = {};
    int needed = std::snprintf(buffer, sizeof buffer, "%f", v);
    if (needed < 0)
        return string();
    if (static_cast<std::size_t>(needed) < sizeof buffer)
        return string(buffer);
    std::vector<char> large(static_cast<std::size_t>(needed) + 1);
    std::snprintf(large.data(), large.size(), "%f", v);
    return string(large.data());
}

} // namespace Common
