/*
 * Reads decimal text into signed 64-bit integers and prints ints; failure is not reported, so text
 * without digits and "0" both read as 0.
 */
#include "text/numbers.h"

#include <cctype>
#include <cstdio>

void StringToInt64(int64_t& out, const Common::string& text) {
    out = 0;
    const char* p = text.c_str();
    while (std::isspace(static_cast<unsigned char>(*p))) ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') {
        negative = *p == '-';
        ++p;
    }
    // Unsigned arithmetic: the wrap on overflow is defined.
    uint64_t value = 0;
    while (*p >= '0' && *p <= '9') {
        value = value * 10u + static_cast<uint64_t>(*p - '0');
        ++p;
    }
    // Negating while unsigned also covers the lowest value: "-9223372036854775808" builds 2^63
    // here, which the cast turns into INT64_MIN.
    if (negative) value = 0u - value;
    out = static_cast<int64_t>(value);
}

int64_t toInt64(const Common::string& text) {
    const Common::string copy(text);
    int64_t value = 0;
    StringToInt64(value, copy);
    return value;
}

Common::string Int32ToString(const int& value) {
    char buffer[20];
    std::snprintf(buffer, sizeof buffer, "%d", value);
    return Common::string(buffer);
}
