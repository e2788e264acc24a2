/*
 * Checks conversions between numbers, text and bytes, along with rounding, the least common
 * multiple, the program path and sorting by a numeric attribute, against fixed expected values.
 * Several tests are tables whose failure message names the input. The sort tests build lists of
 * fake devices with an id and an optional attribute, sort them, and read the ids back to see where
 * each device went.
 */
#include "common/convert.h"
#include "common/list.h"
#include "common/map.h"

#include <gtest/gtest.h>

#include <vector>

namespace ConvertTestFile {

using Common::string;

TEST(Convert, NumbersToText)
{
    EXPECT_STREQ(UInt16ToString(65535).c_str(), "65535");
    EXPECT_STREQ(UInt32ToString(4294967295u).c_str(), "4294967295");
    EXPECT_STREQ(UInt32ValueToString(0).c_str(), "0");
    EXPECT_STREQ(UInt64ToString(0).c_str(), "0");
    EXPECT_STREQ(UInt64ToString(18446744073709551615ull).c_str(), "18446744073709551615");
    EXPECT_STREQ(UInt64ToString(1000000000000ull).c_str(), "1000000000000");
}

TEST(Convert, TextToNumbersWrapsInTheOutWidth)
{
    // Both widths are listed because large results wrap: 70000 - 65536 = 4464 in 16 bits,
    // 4294967296 is 2^32 and gives 0 in both, and -1 becomes the largest value of each type.
    struct Case {
        const char* text;
        unsigned int value32;
        unsigned short value16;
    } cases[] = {
        {" -1", 4294967295u, 65535},
        {"12ab", 12, 12},
        {"abc", 0, 0},
        {"+7", 7, 7},
        {"", 0, 0},
        {"-", 0, 0},
        {"\t\n 42 7", 42, 42},
        {"70000", 70000, 4464},
        {"4294967296", 0, 0},
        {"--1", 0, 0},
    };
    for (const Case& c : cases) {
        // Starting from 99 lets a case that expects 0 prove that zero was stored, not that the
        // variable was left alone.
        unsigned int v32 = 99;
        unsigned short v16 = 99;
        StringToUInt32(v32, string(c.text));
        StringToUInt16(v16, string(c.text));
        EXPECT_EQ(v32, c.value32) << c.text;
        EXPECT_EQ(v16, c.value16) << c.text;
    }
}

TEST(Convert, RoundToMultipleOf5)
{
    // Remainders 1 and 2 round down, 3 and 4 round up: 252 gives 250 and 253 gives 255. Since 255
    // is itself a multiple of 5, no byte rounds past the range.
    const unsigned char in[] = {0, 1, 2, 3, 4, 5, 98, 251, 252, 253, 254, 255};
    const unsigned char out[] = {0, 0, 0, 5, 5, 5, 100, 250, 250, 255, 255, 255};
    for (std::size_t i = 0; i < sizeof in; ++i)
        EXPECT_EQ(RoundToMultipleOf5(in[i]), out[i]) << int(in[i]);
}

TEST(Convert, HexText)
{
    EXPECT_EQ(HexPairToByte("0a"), 10);
    EXPECT_EQ(HexPairToByte("FF"), 255);
    EXPECT_EQ(HexPairToByte("b3"), 0xB3);
    // G counts as the value after F, 16, so the result is 256 and does not fit in a byte.
    EXPECT_EQ(HexPairToByte("G0"), 16 * 16);
    // Short texts read their missing characters as NUL.
    EXPECT_EQ(HexPairToByte("1"), 16 + static_cast<unsigned char>(-48));
    // NUL minus '0' is -48. The high digit keeps its sign and the low one becomes 208, so the sum
    // is -768 + 208 = -560.
    EXPECT_EQ(HexPairToByte(""), 16 * -48 + static_cast<unsigned char>(-48));

    string bytes = HexStringToBytes("0aFF");
    ASSERT_EQ(bytes.length(), 2u);
    EXPECT_EQ(static_cast<unsigned char>(bytes[0]), 10);
    EXPECT_EQ(static_cast<unsigned char>(bytes[1]), 255);

    // Zero bytes are content here, so the length must come from the string itself and not from a
    // search for a terminator.
    string zeros = HexStringToBytes("000100");
    ASSERT_EQ(zeros.length(), 3u);
    EXPECT_EQ(zeros[0], 0);
    EXPECT_EQ(zeros[1], 1);
    EXPECT_EQ(zeros[2], 0);

    // Odd length: the last character pairs with NUL.
    string odd = HexStringToBytes("123");
    ASSERT_EQ(odd.length(), 2u);
    // The high digit gives 48 and the missing one takes 48 away, so the second byte is 0.
    EXPECT_EQ(static_cast<unsigned char>(odd[1]), static_cast<unsigned char>(16 * 3 - 48));
    EXPECT_TRUE(HexStringToBytes("").empty());
}

TEST(Convert, VersionDigits)
{
    const char field[8] = {'1', '.', '2', '3', 0, 0, 0, 0};
    EXPECT_STREQ(VersionDigitsToString(field).c_str(), "1.23");
    // Digits and dots are kept and other bytes skipped. The NUL in the middle does not end the
    // scan, so ".05" still follows the 2.
    const unsigned char mixed[8] = {'v', '2', 0, '.', '0', 0xB9, '5', 'x'};
    EXPECT_STREQ(VersionDigitsToString(mixed).c_str(), "2.05");
}

TEST(Convert, LeastCommonMultiple)
{
    // A zero argument acts like 1. Two times 65536 gives 65536 although the product needs 33 bits,
    // while the result for 65537 and 65536 exceeds 32 bits and becomes 0xFFFFFFFF. In the last
    // case that value is the exact answer, as it is divisible by 3.
    struct Case {
        std::uint32_t a, b, lcm;
    } cases[] = {
        {4, 6, 12}, {0, 8, 8}, {8, 0, 8}, {0, 0, 1}, {7, 7, 7}, {1, 9, 9},
        {128, 96, 384}, {65536, 65536, 65536}, {65537, 65536, 0xFFFFFFFFu}, {0xFFFFFFFFu, 3, 0xFFFFFFFFu},
    };
    for (const Case& c : cases)
        EXPECT_EQ(LeastCommonMultiple(c.a, c.b), c.lcm) << c.a << " " << c.b;
}

TEST(Convert, ProgramFilePathNamesThisProgram)
{
    string path = ProgramFilePath();
    // Depends on the name of the test program or its folder; renaming it means changing this text.
    EXPECT_NE(path.find("test_common"), string::npos) << path.c_str();
}

namespace {

struct FakeDevice {
    Common::map<string, string> attributes;
    int id;
    string GetAttributeString(const string& name) const
    {
        Common::map<string, string>::const_iterator it = attributes.find(name);
        // An absent attribute gives an empty string, which the number conversion reads as 0.
        return it == attributes.end() ? string() : it->second;
    }
};

typedef Common::list<Common::shared_ptr<FakeDevice> > Devices;

// Ids follow the position in sizes, so a sorted list shows where each device came from. A null
// entry makes a device without the attribute.
Devices devices(const std::vector<const char*>& sizes)
{
    Devices out;
    int id = 0;
    for (const char* size : sizes) {
        Common::shared_ptr<FakeDevice> d(new FakeDevice);
        d->id = id++;
        if (size != nullptr)
            d->attributes["SIZE"] = size;
        out.push_back(d);
    }
    return out;
}

std::vector<int> order(const Devices& list)
{
    std::vector<int> ids;
    for (Devices::const_iterator it = list.begin(); it != list.end(); ++it)
        ids.push_back((*it)->id);
    return ids;
}

} // namespace

TEST(Convert, SortByNumericAttribute)
{
    Devices d = devices({"10", "9", "-1"});
    Common::sort(d.begin(), d.end(), NumericAttributeCompare("SIZE", 0));
    // The order is 9, 10, -1: numeric, since as text "10" would precede "9", and unsigned, since
    // -1 wraps to 4294967295.
    EXPECT_EQ(order(d), (std::vector<int>{1, 0, 2}));

    Common::sort(d.begin(), d.end(), NumericAttributeCompare("SIZE", 1));
    // With 1 as second argument the order is descending, so the wrapped -1 comes first.
    EXPECT_EQ(order(d), (std::vector<int>{2, 0, 1}));

    // Absent reads as 0; only the given range is sorted.
    Devices e = devices({"5", "3", nullptr, "1"});
    // Steps back to the last device, which the half-open range then leaves out: id 3 stays at the
    // end although its size 1 is below 3 and 5.
    Devices::iterator last = e.end();
    --last;
    Common::sort(e.begin(), last, NumericAttributeCompare("SIZE", 0));
    EXPECT_EQ(order(e), (std::vector<int>{2, 1, 0, 3}));

    // Equal neighbours are exchanged on every comparison.
    Devices same = devices({"4", "4", "4"});
    Common::sort(same.begin(), same.end(), NumericAttributeCompare("SIZE", 0));
    EXPECT_EQ(order(same), (std::vector<int>{2, 1, 0}));

    Devices none;
    Common::sort(none.begin(), none.end(), NumericAttributeCompare("SIZE", 0));
    EXPECT_EQ(none.size(), 0u);
}

}  // namespace ConvertTestFile
