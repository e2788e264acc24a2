/*
 * Converts counts of 512-byte blocks into capacity text, a number and a unit. formatCapacity picks
 * the style: nominal tries a table of known drive sizes and falls back to decimal units, and any
 * other style uses binary units. The text and floating-point entry points first bring their input
 * into the unsigned 64-bit range and then call it. blocksInUnit serves callers that want the
 * number itself.
 */
#include "text/capacity.h"

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "text/numbers.h"

namespace {

// A block is 512 bytes, so 2^31 blocks make 2^40 bytes; the two sizes below follow in the same
// way.
const uint64_t BLOCKS_PER_TIB = 2147483648ull;  // 2^31
const uint64_t BLOCKS_PER_GIB = 2097152ull;     // 2^21
const uint64_t BLOCKS_PER_MIB = 2048ull;

// Built on first use so that callers from other static initialisers find them.
const Common::string& unitName(int unit) {
    static const Common::string tb("TB");
    static const Common::string gb("GB");
    static const Common::string mb("MB");
    static const Common::string kb("KB");
    switch (unit) {
        case CAPACITY_UNIT_TB: return tb;
        case CAPACITY_UNIT_GB: return gb;
        case CAPACITY_UNIT_KB: return kb;
        // Every unit without a case of its own reads as MB, including the blocks and automatic
        // units.
        default: return mb;
    }
}

void setCapacity(CapacityText& out, const char* number, int unit) {
    out.text = Common::string(number) + " " + unitName(unit);
    // Read back from the printed digits, so the value is rounded just as the text is: 3000000
    // blocks print "1.4" and give 1.4, not 1.4305.
    out.value = std::atof(number);
    out.unit = unit;
}

struct NominalSize {
    uint64_t blocks;
    // Carries its own trailing blank, because nominalCapacity joins it directly to the unit name.
    const char* number;
    int unit;
    double value;
};

// Exact block counts of common drive capacities and the size they are sold as.
const NominalSize nominalSizes[] = {
    {636508ull, "330 ", CAPACITY_UNIT_MB, 330.0},
    {644700ull, "330 ", CAPACITY_UNIT_MB, 330.0},
    {1082808ull, "550 ", CAPACITY_UNIT_MB, 550.0},
    {1091000ull, "550 ", CAPACITY_UNIT_MB, 550.0},
    {2042808ull, "1.05 ", CAPACITY_UNIT_GB, 1.05},
    {2051000ull, "1.05 ", CAPACITY_UNIT_GB, 1.05},
    {4110000ull, "2.1 ", CAPACITY_UNIT_GB, 2.1},
    {8371888ull, "4.3 ", CAPACITY_UNIT_GB, 4.3},
    {8377808ull, "4.3 ", CAPACITY_UNIT_GB, 4.3},
    {8380080ull, "4.3 ", CAPACITY_UNIT_GB, 4.3},
    {8386000ull, "4.3 ", CAPACITY_UNIT_GB, 4.3},
    {17765308ull, "9.1 ", CAPACITY_UNIT_GB, 9.1},
    {17765332ull, "9.1 ", CAPACITY_UNIT_GB, 9.1},
    {71132960ull, "36 ", CAPACITY_UNIT_GB, 36.0},
    {143374738ull, "72 ", CAPACITY_UNIT_GB, 72.0},
    {286749488ull, "146 ", CAPACITY_UNIT_GB, 146.0},
    {488397168ull, "250 ", CAPACITY_UNIT_GB, 250.0},
    {585929308ull, "300 ", CAPACITY_UNIT_GB, 300.0},
    {585937500ull, "300 ", CAPACITY_UNIT_GB, 300.0},
    {976773168ull, "500 ", CAPACITY_UNIT_GB, 500.0},
    {1465149168ull, "750 ", CAPACITY_UNIT_GB, 750.0},
};

}  // namespace

void binaryCapacity(uint64_t blocks, CapacityText& out) {
    char number[50];
    const double count = static_cast<double>(blocks);
    // The limits are exclusive, so an exact unit stays in the smaller one: 2147483648 blocks print
    // "1024.0 GB", and one block more prints "1.0 TB".
    if (blocks > BLOCKS_PER_TIB) {
        std::snprintf(number, sizeof number, "%-3.1f", count / static_cast<double>(BLOCKS_PER_TIB));
        setCapacity(out, number, CAPACITY_UNIT_TB);
    } else if (blocks > BLOCKS_PER_GIB) {
        std::snprintf(number, sizeof number, "%-3.1f", count / static_cast<double>(BLOCKS_PER_GIB));
        setCapacity(out, number, CAPACITY_UNIT_GB);
    } else if (blocks > BLOCKS_PER_MIB) {
        // The cast cuts the fraction off: 4095 blocks are just under 2 MiB and print "1 MB".
        const uint64_t mib = static_cast<uint64_t>(count / static_cast<double>(BLOCKS_PER_MIB));
        std::snprintf(number, sizeof number, "%" PRId64, static_cast<int64_t>(mib));
        setCapacity(out, number, CAPACITY_UNIT_MB);
    } else if (blocks > 2) {
        // Two blocks make a KiB and the integer division drops an odd one, so 3 blocks print "1
        // KB".
        std::snprintf(number, sizeof number, "%0.0f", static_cast<double>(blocks / 2));
        setCapacity(out, number, CAPACITY_UNIT_KB);
    } else {
        // Counts from 0 to 2 all print "0 MB", not a size in KB.
        setCapacity(out, "0", CAPACITY_UNIT_MB);
    }
}

void decimalCapacity(uint64_t blocks, CapacityText& out) {
    char number[50];
    // Decimal megabytes of 1000000 bytes, cut to a whole number. GB is the largest unit in this
    // function: 3907029168 blocks give 2000398 MB and print "2000.3 GB".
    const uint64_t megabytes = static_cast<uint64_t>(static_cast<double>(blocks) * 512.0 / 1000000.0);
    if (megabytes < 1000) {
        std::snprintf(number, sizeof number, "%" PRId64, static_cast<int64_t>(megabytes));
        setCapacity(out, number, CAPACITY_UNIT_MB);
    } else {
        // The remainder divided by 100 is one digit from 0 to 9, so tenths are cut and not
        // rounded: 1999 MB prints "1.9 GB".
        std::snprintf(number, sizeof number, "%" PRId64 ".%1" PRId64,
                      static_cast<int64_t>(megabytes / 1000), static_cast<int64_t>((megabytes % 1000) / 100));
        setCapacity(out, number, CAPACITY_UNIT_GB);
    }
}

void nominalCapacity(uint64_t blocks, CapacityText& out, bool& matched) {
    matched = false;
    for (const NominalSize& size : nominalSizes) {
        // Only an exact count matches: 976773168 blocks are "500 GB", but one block more is left
        // to decimalCapacity and prints "500.1 GB". Without a match, out is not touched.
        if (size.blocks == blocks) {
            out.text = Common::string(size.number) + unitName(size.unit);
            out.value = size.value;
            out.unit = size.unit;
            matched = true;
            return;
        }
    }
}

Common::string formatCapacity(uint64_t blocks, int style) {
    CapacityText capacity;
    if (style == CAPACITY_STYLE_NOMINAL) {
        bool matched = false;
        nominalCapacity(blocks, capacity, matched);
        if (!matched) decimalCapacity(blocks, capacity);
    } else {
        binaryCapacity(blocks, capacity);
    }
    return capacity.text;
}

Common::string formatCapacityText(const Common::string& blocks, int style) {
    const int64_t count = toInt64(blocks);
    // A negative count would turn into a huge one in the unsigned cast, so it is taken as 0.
    return formatCapacity(count < 0 ? 0u : static_cast<uint64_t>(count), style);
}

Common::string formatCapacityReal(double blocks) {
    uint64_t count = 0;
    // These tests must come before the cast, because converting NaN or a number outside the 64-bit
    // range to an integer is undefined. Infinity falls into the branch for the largest count.
    if (std::isnan(blocks) || blocks <= 0.0) {
        count = 0;
    } else if (blocks >= 18446744073709551616.0) {  // 2^64: no 64-bit count holds it
        count = UINT64_MAX;
    } else {
        count = static_cast<uint64_t>(blocks);
    }
    return formatCapacity(count, CAPACITY_STYLE_BINARY);
}

// Read with strtod, atof's definition: the Windows runtime's own atof reads
// no "inf", "nan" or hexadecimal text, which would give another capacity.
Common::string formatCapacityRealText(const Common::string& blocks) {
    return formatCapacityReal(std::strtod(blocks.c_str(), nullptr));
}

// The unit is both input and output: the automatic case replaces it with the unit chosen, and the
// other cases leave it alone.
double blocksInUnit(uint64_t blocks, int& unit) {
    const double count = static_cast<double>(blocks);
    switch (unit) {
        case CAPACITY_UNIT_BLOCKS: return count;
        case CAPACITY_UNIT_TB: return count / static_cast<double>(BLOCKS_PER_TIB);
        case CAPACITY_UNIT_GB: return count / static_cast<double>(BLOCKS_PER_GIB);
        case CAPACITY_UNIT_MB: return count / static_cast<double>(BLOCKS_PER_MIB);
        // Whole KiB only, unlike the larger units above, which keep their fraction.
        case CAPACITY_UNIT_KB: return static_cast<double>(blocks / 2);
        case CAPACITY_UNIT_AUTOMATIC: {
            CapacityText capacity;
            binaryCapacity(blocks, capacity);
            unit = capacity.unit;
            // This is the rounded value of the printed text: 3000000 blocks return 1.4 and set the
            // unit to GB.
            return capacity.value;
        }
        // An unknown unit gives 0.0, which a caller cannot tell from a count of zero.
        default: return 0.0;
    }
}
