/*
 * Pins down how counts of 512-byte blocks become capacity text, a numeric value and a unit. The
 * binary and decimal converters fill a CapacityText; the nominal one fills it only for block
 * counts it knows and reports through a flag whether it did. formatCapacity chooses by style, with
 * decimal units as the fallback for nominal, and the text and floating-point entry points first
 * reduce their input to a valid count. Many rows sit on either side of a limit, where one block
 * changes the unit.
 */
#include "text/capacity.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

namespace CapacityTestFile {

// A count must exceed a unit's size before that unit is used: 2048 blocks are exactly one megabyte
// and stay "1024 KB", while 2049 become "1 MB". KB and MB are cut to whole numbers, so 3 blocks,
// 1.5 KB, show as 1. GB and TB keep one decimal: 3000000 / 2097152 is 1.43, shown as 1.4.
TEST(Capacity, BinaryUnitsWithExclusiveBounds) {
    struct Case {
        uint64_t blocks;
        const char* text;
        double value;
        int unit;
    } cases[] = {
        {0, "0 MB", 0.0, CAPACITY_UNIT_MB},
        {2, "0 MB", 0.0, CAPACITY_UNIT_MB},
        {3, "1 KB", 1.0, CAPACITY_UNIT_KB},
        {2048, "1024 KB", 1024.0, CAPACITY_UNIT_KB},
        {2049, "1 MB", 1.0, CAPACITY_UNIT_MB},
        {2097152, "1024 MB", 1024.0, CAPACITY_UNIT_MB},
        {2097153, "1.0 GB", 1.0, CAPACITY_UNIT_GB},
        {3000000, "1.4 GB", 1.4, CAPACITY_UNIT_GB},
        {286749488, "136.7 GB", 136.7, CAPACITY_UNIT_GB},
        {2147483648ull, "1024.0 GB", 1024.0, CAPACITY_UNIT_GB},
        {2147483649ull, "1.0 TB", 1.0, CAPACITY_UNIT_TB},
        {UINT64_MAX, "8589934592.0 TB", 8589934592.0, CAPACITY_UNIT_TB},
    };
    for (const Case& c : cases) {
        CapacityText out;
        binaryCapacity(c.blocks, out);
        EXPECT_STREQ(out.text.c_str(), c.text) << c.blocks;
        // The value carries the same precision as the text, so it is 1.4 here and not 1.43.
        EXPECT_DOUBLE_EQ(out.value, c.value) << c.blocks;
        EXPECT_EQ(out.unit, c.unit) << c.blocks;
        EXPECT_STREQ(formatCapacity(c.blocks, CAPACITY_STYLE_BINARY).c_str(), c.text);
        // Any style but the nominal one is binary.
        EXPECT_STREQ(formatCapacity(c.blocks, 7).c_str(), c.text);
    }
}

// Here the limit is inclusive, unlike the binary one: 1953125 blocks are exactly 1000000000 bytes
// and already "1.0 GB", one block fewer is "999 MB". Further digits are cut, not rounded:
// 3907029168 blocks are 2000.39 GB and show as 2000.3, still in GB.
TEST(Capacity, DecimalUnitsTruncateToOneDecimal) {
    struct Case {
        uint64_t blocks;
        const char* text;
        int unit;
    } cases[] = {
        {0, "0 MB", CAPACITY_UNIT_MB},
        {1953124, "999 MB", CAPACITY_UNIT_MB},
        {1953125, "1.0 GB", CAPACITY_UNIT_GB},
        {3000000, "1.5 GB", CAPACITY_UNIT_GB},
        {143374739, "73.4 GB", CAPACITY_UNIT_GB},
        {286749489, "146.8 GB", CAPACITY_UNIT_GB},
        {3907029168ull, "2000.3 GB", CAPACITY_UNIT_GB},
    };
    for (const Case& c : cases) {
        CapacityText out;
        decimalCapacity(c.blocks, out);
        EXPECT_STREQ(out.text.c_str(), c.text) << c.blocks;
        EXPECT_EQ(out.unit, c.unit) << c.blocks;
    }
}

TEST(Capacity, NominalSizesOfKnownDriveCounts) {
    struct Case {
        uint64_t blocks;
        const char* text;
    } cases[] = {
        {636508, "330 MB"},     {644700, "330 MB"},     {2042808, "1.05 GB"},
        {8386000, "4.3 GB"},    {17765332, "9.1 GB"},   {143374738, "72 GB"},
        {286749488, "146 GB"},  {585937500, "300 GB"},  {1465149168, "750 GB"},
        // Not in the list: decimal units.
        {286749489, "146.8 GB"}, {3000000, "1.5 GB"},   {100, "0 MB"},
    };
    for (const Case& c : cases)
        EXPECT_STREQ(formatCapacity(c.blocks, CAPACITY_STYLE_NOMINAL).c_str(), c.text) << c.blocks;

    CapacityText out;
    out.text = "untouched";
    out.value = 7.0;
    out.unit = CAPACITY_UNIT_TB;
    // Starts true so that a miss has to clear it; a call that left the flag alone would fail the
    // check below.
    bool matched = true;
    nominalCapacity(286749489, out, matched);
    EXPECT_FALSE(matched);
    EXPECT_STREQ(out.text.c_str(), "untouched");
    EXPECT_EQ(out.value, 7.0);
    EXPECT_EQ(out.unit, CAPACITY_UNIT_TB);

    // Reuses the same objects, so a hit must set the flag again and overwrite the old value and
    // unit.
    nominalCapacity(2042808, out, matched);
    EXPECT_TRUE(matched);
    EXPECT_DOUBLE_EQ(out.value, 1.05);
    EXPECT_EQ(out.unit, CAPACITY_UNIT_GB);
}

// Leading space is skipped, and text without a number counts as 0, which prints "0 MB" in either
// style.
TEST(Capacity, BlockCountsGivenAsText) {
    struct Case {
        const char* text;
        int style;
        const char* capacity;
    } cases[] = {
        {"512", CAPACITY_STYLE_BINARY, "256 KB"},
        {" 286749488", CAPACITY_STYLE_NOMINAL, "146 GB"},
        {"abc", CAPACITY_STYLE_BINARY, "0 MB"},
        {"", CAPACITY_STYLE_NOMINAL, "0 MB"},
        // A negative count is no size, not a wrap to sixteen exabytes.
        {"-1", CAPACITY_STYLE_BINARY, "0 MB"},
        {"-3000000", CAPACITY_STYLE_NOMINAL, "0 MB"},
    };
    for (const Case& c : cases)
        EXPECT_STREQ(formatCapacityText(Common::string(c.text), c.style).c_str(), c.capacity) << c.text;
}

// The fraction is dropped before limits are compared: 2048.9 becomes 2048 and stays "1024 KB". In
// C++, converting NaN or a double outside the range of uint64_t is undefined, so such input needs
// handling first: NaN and negatives give zero, and 1e30 gives the same text as UINT64_MAX.
TEST(Capacity, FloatingPointCountsAreTruncatedAndKeptInRange) {
    struct Case {
        const char* text;
        const char* capacity;
    } cases[] = {
        {"3000000.9", "1.4 GB"},
        {"2048.9", "1024 KB"},
        {"2.9", "0 MB"},
        {"not a number", "0 MB"},
        {"-2049", "0 MB"},
        {"nan", "0 MB"},
        {"-inf", "0 MB"},
        {"1e30", "8589934592.0 TB"},
        {"inf", "8589934592.0 TB"},
    };
    for (const Case& c : cases)
        EXPECT_STREQ(formatCapacityRealText(Common::string(c.text)).c_str(), c.capacity) << c.text;
    // Passes NaN in directly, so this check does not depend on how the text "nan" is parsed.
    EXPECT_STREQ(formatCapacityReal(std::numeric_limits<double>::quiet_NaN()).c_str(), "0 MB");
}

TEST(Capacity, BlocksInUnit) {
    struct Case {
        uint64_t blocks;
        int unit;
        double value;
        int unitAfter;
    } cases[] = {
        {3000000, CAPACITY_UNIT_BLOCKS, 3000000.0, CAPACITY_UNIT_BLOCKS},
        {3221225472ull, CAPACITY_UNIT_TB, 1.5, CAPACITY_UNIT_TB},
        {3145728, CAPACITY_UNIT_GB, 1.5, CAPACITY_UNIT_GB},
        {3072, CAPACITY_UNIT_MB, 1.5, CAPACITY_UNIT_MB},
        {5, CAPACITY_UNIT_KB, 2.0, CAPACITY_UNIT_KB},
        {3000000, CAPACITY_UNIT_AUTOMATIC, 1.4, CAPACITY_UNIT_GB},
        {2049, CAPACITY_UNIT_AUTOMATIC, 1.0, CAPACITY_UNIT_MB},
        {3000000, 6, 0.0, 6},
        {3000000, -1, 0.0, -1},
    };
    for (const Case& c : cases) {
        // Needs its own variable because blocksInUnit writes the unit back: automatic is replaced
        // by the unit chosen, and the other values in the table come back unchanged.
        int unit = c.unit;
        EXPECT_DOUBLE_EQ(blocksInUnit(c.blocks, unit), c.value) << c.blocks << " in " << c.unit;
        EXPECT_EQ(unit, c.unitAfter);
    }
}

}  // namespace CapacityTestFile
