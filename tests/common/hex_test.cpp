#include "common/hex.h"

#include <gtest/gtest.h>

namespace HexTestFile {

// The digits of both cases count; the characters next to each range, and
// bytes above 127 (a negative char), are no digit.
TEST(Hex, DigitValuesAndTheirNeighbours)
{
    const struct {
        char c;
        int value;
    } cases[] = {{'0', 0},  {'9', 9},  {'A', 10}, {'F', 15}, {'a', 10}, {'f', 15},  {'/', -1},
                 {':', -1}, {'@', -1}, {'G', -1}, {'`', -1}, {'g', -1}, {'\0', -1}, {'\xB0', -1}};
    for (const auto& c : cases) {
        EXPECT_EQ(Common::HexDigit(static_cast<unsigned char>(c.c)), c.value) << int(c.c);
    }
}

}  // namespace HexTestFile
