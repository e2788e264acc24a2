#pragma once

// The count and list forms of a script's drive or spare text, shared by the
// drive selection and the spare and array-change steps.

#include <cstddef>
#include <limits>
#include <string>
#include <vector>

#include "text/string_utils.h"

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

// The addresses of a drive list, trimmed. An address ends at a comma or at
// blanks, so the spares an XML capture writes with blanks between them read
// as the same list written with commas; a comma with only blanks before it
// still gives an empty address.
inline std::vector<std::string> splitDriveList(const std::string& text)
{
    const char* const blanks = "\t\n\r ";
    std::vector<std::string> addresses;
    for (const std::string& piece : splitAndTrim(text, ",")) {
        std::size_t at = 0;
        do {
            const std::size_t end = piece.find_first_of(blanks, at);
            addresses.push_back(piece.substr(at, end == std::string::npos ? std::string::npos : end - at));
            at = end == std::string::npos ? end : piece.find_first_not_of(blanks, end);
        } while (at != std::string::npos);
    }
    return addresses;
}
