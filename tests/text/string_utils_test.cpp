/*
 * Checks the string helpers with small tables: trimming, upper case, digit tests, splitting,
 * joining and list comparison. The edge cases matter most, because the helpers differ in how they
 * treat empty text, empty lists and repeated entries. Splitting keeps empty pieces, so joining the
 * pieces with the same delimiter gives the text back.
 */
#include "text/string_utils.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace StringUtilsTestFile {

using Strings = std::vector<std::string>;

// Vertical tab and form feed stay in place, so the blanks here are a smaller set than that of
// isspace.
TEST(StringUtils, TrimsOnlyTabLineEndsAndSpaces) {
    struct Case {
        std::string text, left, right, both;
    } cases[] = {
        {"", "", "", ""},
        {" \t\r\n ", "", "", ""},
        {"  a b \t", "a b \t", "  a b", "a b"},
        {"\va\f", "\va\f", "\va\f", "\va\f"},
        {"\n x", "x", "\n x", "x"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(trimLeft(c.text), c.left) << c.text;
        EXPECT_EQ(trimRight(c.text), c.right) << c.text;
        EXPECT_EQ(trim(c.text), c.both) << c.text;
    }
}

TEST(StringUtils, ToUpperChangesOnlyLetters) {
    // The byte 0xE9 lies outside ASCII and has to pass through unchanged.
    EXPECT_EQ(toUpper("ab-Cz 9\xe9"), "AB-CZ 9\xe9");
}

// At least one digit is needed, and the digits must be unbroken: "12 " passes, while "1 2", a sign
// or a point does not.
TEST(StringUtils, IsNumberAcceptsDigitsBetweenBlanks) {
    struct Case {
        std::string text;
        bool number;
    } cases[] = {
        {"0042", true}, {"12 ", true}, {"\t7\r\n", true}, {"", false}, {"   ", false},
        {"-5", false},  {"+5", false}, {"1 2", false},    {"1.5", false}, {"\v3", false},
    };
    for (const Case& c : cases) EXPECT_EQ(isNumber(c.text), c.number) << '"' << c.text << '"';
}

// Each delimiter found adds one piece: "a,b,,c" has three commas and gives four pieces, and ","
// gives two empty ones.
TEST(StringUtils, SplitKeepsEmptyPiecesAndTheLastOne) {
    struct Case {
        std::string text, delimiter;
        Strings pieces;
    } cases[] = {
        {"a,b,,c", ",", {"a", "b", "", "c"}},
        {"", ",", {""}},
        {"abc", ",", {"abc"}},
        {",", ",", {"", ""}},
        {"1:2:3", ":", {"1", "2", "3"}},
        {"a--b-c", "--", {"a", "b-c"}},
        // An empty delimiter must not loop: the text is one piece.
        {"a,b", "", {"a,b"}},
    };
    for (const Case& c : cases) EXPECT_EQ(splitString(c.text, c.delimiter), c.pieces) << c.text;
}

TEST(StringUtils, SplitAndTrimTrimsEveryPiece) {
    EXPECT_EQ(splitAndTrim("a, b,,c", ","), (Strings{"a", "b", "", "c"}));
    EXPECT_EQ(splitAndTrim(" 1:1 , 1:2\t", ","), (Strings{"1:1", "1:2"}));
    EXPECT_EQ(splitAndTrim("", ","), (Strings{""}));
}

TEST(StringUtils, JoinsWithCommaOrAGivenSeparator) {
    const Strings three{"a", "b", "c"};
    EXPECT_EQ(joinWithComma(three), "a,b,c");
    EXPECT_EQ(joinWithCommaIterated(three), "a,b,c");
    EXPECT_EQ(joinWithCommaIterated(three, ", "), "a, b, c");
    EXPECT_EQ(joinWithComma({"x"}), "x");
    EXPECT_EQ(joinWithCommaIterated({"x"}), "x");
    EXPECT_EQ(joinWithComma({}), "");
    EXPECT_EQ(joinWithCommaIterated({}), "");
}

// The argument order matters. An empty first list contains nothing, not even an empty second list,
// while an empty second list is contained in a filled first one. The difference holds the entries
// of the second list that the first lacks, in order, with repeats kept and case respected.
TEST(StringUtils, ListComparisons) {
    struct Case {
        Strings first, second;
        bool containsAll, same;
        Strings difference;
    } cases[] = {
        {{}, {}, false, true, {}},
        {{}, {"a"}, false, false, {"a"}},
        {{"a"}, {}, true, false, {}},
        {{"a", "b"}, {"b", "a"}, true, true, {}},
        {{"a", "b", "c"}, {"c", "a"}, true, false, {}},
        {{"a", "b"}, {"b", "d", "d", "A"}, false, false, {"d", "d", "A"}},
        // Repeats are not counted by sameStrings.
        {{"x", "x"}, {"x", "y"}, false, true, {"y"}},
    };
    for (const Case& c : cases) {
        // Names both lists in a failure message, as the rows have no label of their own.
        const std::string label = joinWithComma(c.first) + " | " + joinWithComma(c.second);
        EXPECT_EQ(containsAll(c.first, c.second), c.containsAll) << label;
        EXPECT_EQ(sameStrings(c.first, c.second), c.same) << label;
        EXPECT_EQ(difference(c.first, c.second), c.difference) << label;
    }
}

}  // namespace StringUtilsTestFile
