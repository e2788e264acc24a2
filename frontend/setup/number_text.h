#pragma once

#include <cstdint>
#include <string>

// Reading numbers from script and library texts: leading white space, an
// optional sign, then decimal digits up to the first other character. No
// digits give 0; a value beyond the 32-bit range clamps to its nearer end.
std::int32_t readInt32(const std::string& text);

// The value printed with "%d".
std::string int32Text(std::int32_t value);
