#pragma once

#include <cstdint>

#include "common/string.h"

// Capacity texts of counts of 512-byte blocks: "146 GB", "1.5 GB", "64 KB".

enum CapacityUnit {
    CAPACITY_UNIT_BLOCKS = 0,
    CAPACITY_UNIT_TB = 1,
    CAPACITY_UNIT_GB = 2,
    CAPACITY_UNIT_MB = 3,
    CAPACITY_UNIT_KB = 4,
    CAPACITY_UNIT_AUTOMATIC = 5,
};

enum CapacityStyle {
    CAPACITY_STYLE_BINARY = 0,   // units of powers of two
    CAPACITY_STYLE_NOMINAL = 1,  // a drive's nominal size, else decimal units
};

struct CapacityText {
    Common::string text;  // printed number, one blank, unit name
    double value = 0.0;   // the printed number read back
    int unit = CAPACITY_UNIT_MB;
};

// Style 1: nominal size, else decimal units; any other style: binary units.
Common::string formatCapacity(uint64_t blocks, int style);
// formatCapacity of the text read as a signed decimal; a negative count is no
// size and formats as 0 blocks.
Common::string formatCapacityText(const Common::string& blocks, int style);
// Binary units of a count given as a floating-point number (truncated); a
// negative or not-a-number count formats as 0 blocks, one past the 64-bit
// range as the largest count.
Common::string formatCapacityReal(double blocks);
Common::string formatCapacityRealText(const Common::string& blocks);

void binaryCapacity(uint64_t blocks, CapacityText& out);
void decimalCapacity(uint64_t blocks, CapacityText& out);
// Leaves out unchanged and matched false when the count is not a known drive
// size.
void nominalCapacity(uint64_t blocks, CapacityText& out, bool& matched);

// The count in a unit, unrounded: 0 blocks, 1 TB, 2 GB, 3 MB, 4 KB (whole),
// 5 automatic (binaryCapacity's unit is stored into unit); others give 0.0.
double blocksInUnit(uint64_t blocks, int& unit);
