/*
 * Converts tables of decimal texts to 64-bit integers through two functions that must agree, one
 * filling a reference and one returning the value, and turns 32-bit ints, the range ends included,
 * back into text.
 */
#include "text/numbers.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>

namespace NumbersTestFile {

TEST(Numbers, ReadsSignedDecimalPrefix) {
    struct Case {
        const char* text;
        int64_t value;
    } cases[] = {
        {"  -17kb", -17},
        {"+", 0},
        {"-", 0},
        {"", 0},
        {"abc", 0},
        {"\v\f\t42", 42},
        {"+8 9", 8},
        {"- 5", 0},
        {"9223372036854775807", INT64_MAX},
        {"-9223372036854775808", INT64_MIN},
        // Past the 64-bit range the digits wrap.
        {"18446744073709551617", 1},
        {"99999999999999999999", 7766279631452241919LL},
    };
    for (const Case& c : cases) {
        // 99 is a result no row expects, so a conversion that left out unwritten for text without
        // digits would fail here.
        int64_t out = 99;
        StringToInt64(out, Common::string(c.text));
        EXPECT_EQ(out, c.value) << c.text;
        EXPECT_EQ(toInt64(Common::string(c.text)), c.value) << c.text;
    }
}

TEST(Numbers, Int32ToStringPrintsDecimal) {
    struct Case {
        int value;
        const char* text;
    } cases[] = {{-1, "-1"}, {0, "0"}, {INT_MAX, "2147483647"}, {INT_MIN, "-2147483648"}};
    for (const Case& c : cases) EXPECT_STREQ(Int32ToString(c.value).c_str(), c.text);
}

}  // namespace NumbersTestFile
