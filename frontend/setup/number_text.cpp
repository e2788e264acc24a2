/*
 * Converts between decimal text and 32-bit integers. Reading gathers the digits in 64 bits and
 * clamps at the end, so bad or oversized text gives a defined number, not an error.
 */
#include "frontend/setup/number_text.h"

#include <cctype>
#include <cstdio>
#include <limits>

std::int32_t readInt32(const std::string& text)
{
    std::size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) {
        ++i;
    }
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    // Saturates well past the 32-bit range, so long digit runs cannot wrap.
    const std::int64_t limit = static_cast<std::int64_t>(std::numeric_limits<std::int32_t>::max()) + 1;
    std::int64_t magnitude = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
        // Growth stops once the magnitude passes 2147483648, so it peaks at 21474836489, well
        // inside 64 bits. "-2147483648" reaches the limit exactly and is kept; later digits are
        // skipped.
        if (magnitude <= limit) {
            magnitude = magnitude * 10 + (text[i] - '0');
        }
        ++i;
    }
    std::int64_t value = negative ? -magnitude : magnitude;
    if (value > std::numeric_limits<std::int32_t>::max()) {
        return std::numeric_limits<std::int32_t>::max();
    }
    if (value < std::numeric_limits<std::int32_t>::min()) {
        return std::numeric_limits<std::int32_t>::min();
    }
    return static_cast<std::int32_t>(value);
}

std::string int32Text(std::int32_t value)
{
    char buffer[20] = {0};
    std::snprintf(buffer, sizeof(buffer), "%d", static_cast<int>(value));
    return buffer;
}
