#pragma once

#include <cstdint>

#include "common/string.h"

// Decimal readers and printers on Common::string.

// Skips leading white space (isspace), takes one optional "+" or "-", then
// the decimal digits up to the first other character. Digits past the 64-bit
// range wrap; no digits give 0.
void StringToInt64(int64_t& out, const Common::string& text);
int64_t toInt64(const Common::string& text);

// The value printed with "%d".
Common::string Int32ToString(const int& value);
