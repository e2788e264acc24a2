#pragma once

// The count form of a script's drive or spare text, shared by the drive
// selection and the spare steps.

#include <cstddef>
#include <limits>
#include <string>

// Decimal digits only: no sign and no blanks.
inline bool isDriveCount(const std::string& text)
{
    if (text.empty())
        return false;
    for (char c : text)
        if (c < '0' || c > '9')
            return false;
    return true;
}

// The value of a count; one too long for its integer stays larger than any
// number of drives rather than wrapping to a small one.
inline std::size_t driveCountValue(const std::string& digits)
{
    const std::size_t limit = std::numeric_limits<std::size_t>::max();
    std::size_t value = 0;
    for (char c : digits) {
        const std::size_t digit = static_cast<std::size_t>(c - '0');
        if (value > (limit - digit) / 10)
            return limit;
        value = value * 10 + digit;
    }
    return value;
}
