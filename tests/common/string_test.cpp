/*
 * Pins down the behaviour of a copy-on-write string whose text carries a length and may hold NULs.
 * The sharing tests compare c_str() pointers to see when two strings use one copy, then change one
 * and check that the others keep their text. The later tests cover the edges of construction,
 * comparison, ordering, search and replacement, where some operations go by the stored length and
 * others stop at the first NUL. STREQ sees text only up to a NUL, so length() is checked where
 * NULs matter.
 */
#include "common/string.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace StringTestFile {

using Common::string;

namespace {

const std::size_t npos = string::npos;

// Passing the count keeps NULs inside the text, which the one-argument constructor would stop at.
string bytes(const char* text, std::size_t count)
{
    return string(text, count);
}

} // namespace

TEST(String, CopiesShareCharactersAndChangesCopyOnWrite)
{
    string a("ab");
    string b(a);
    string c;
    c = a;
    EXPECT_EQ(a.c_str(), b.c_str());
    EXPECT_EQ(a.c_str(), c.c_str());

    b += "c";
    EXPECT_STREQ(a.c_str(), "ab");
    EXPECT_STREQ(b.c_str(), "abc");
    EXPECT_STREQ(c.c_str(), "ab");

    c.clear();
    EXPECT_TRUE(c.empty());
    EXPECT_STREQ(a.c_str(), "ab");

    // The last owner changing its text frees nothing the others still use.
    a = "xyz";
    EXPECT_STREQ(a.c_str(), "xyz");
    EXPECT_STREQ(b.c_str(), "abc");
}

// Texts of the attribute vocabulary made apart share one copy; each string
// still changes on its own, and texts past what the shared table keeps (or
// that only start like the vocabulary) read back as they were made.
TEST(String, VocabularyTextsShareOneCopyAndStayApartWhenChanged)
{
    string a("ATTR_NAME_STATE");
    string b("ATTR_NAME_STATE", 15);
    EXPECT_EQ(a.c_str(), b.c_str());
    EXPECT_NE(string("ATTR_NAME_STAT").c_str(), a.c_str());
    b += "X";
    a = "ATTR_VALUE_OK";
    EXPECT_STREQ(b.c_str(), "ATTR_NAME_STATEX");
    EXPECT_STREQ(string("ATTR_NAME_STATE").c_str(), "ATTR_NAME_STATE");
    EXPECT_EQ(string("ATTR_").length(), 5u);
    // Six characters, a NUL and one more make 8; starting like the vocabulary must not cut the
    // text at the NUL.
    EXPECT_EQ(string(bytes("ATTR_A\0B", 8)).length(), 8u);

    std::vector<string> many;
    for (int i = 0; i < 5000; ++i) {
        many.push_back(string(("ATTR_NAME_MANY_" + std::to_string(i)).c_str()));
    }
    for (int i = 0; i < 5000; ++i) {
        ASSERT_EQ(many[i], ("ATTR_NAME_MANY_" + std::to_string(i)).c_str());
    }
}

TEST(String, SelfAssignmentKeepsTheCellsAlive)
{
    string a("text");
    const string& self = a;  // self-assignment through an alias
    a = self;
    EXPECT_STREQ(a.c_str(), "text");

    // Through a copy sharing the cells, after the copy itself is gone.
    string* b = new string(a);
    // b points at the same cells as a, so the assignment must not free them while letting go of
    // a's old text.
    a = *b;
    delete b;
    EXPECT_STREQ(a.c_str(), "text");
    EXPECT_EQ(a.length(), 4u);

    // Assigning from one's own characters.
    a = a.c_str() + 1;
    EXPECT_STREQ(a.c_str(), "ext");
}

TEST(String, AppendingToItselfDoublesAndEarlierCopiesKeepTheOldText)
{
    string a("ab");
    string copy(a);
    a += a;
    EXPECT_STREQ(a.c_str(), "abab");
    EXPECT_EQ(a.length(), 4u);
    EXPECT_STREQ(copy.c_str(), "ab");

    // From "abab", index 1 and count 2 drop "ba" and put the old "abab" in its place: a + abab +
    // b. The source is the string being changed, so its old text must outlast the change.
    a.replace(1, 2, a);
    EXPECT_STREQ(a.c_str(), "aababb");
}

TEST(String, CharacterConstructionAndAssignment)
{
    string zero('\0');
    EXPECT_EQ(zero.length(), 1u);
    EXPECT_EQ(zero[0], '\0');

    string s("abc");
    // Assigning a NUL character empties the string, while constructing from one gives length 1.
    s = '\0';
    EXPECT_TRUE(s.empty());
    EXPECT_EQ(s.length(), 0u);
    s = 'q';
    EXPECT_STREQ(s.c_str(), "q");
}

TEST(String, ConstructionCounts)
{
    EXPECT_STREQ(string("abcdef", 3).c_str(), "abc");
    EXPECT_STREQ(string("abcdef", 2, 3).c_str(), "cde");
    // With a count of npos the text is read up to its first NUL, so "def" is left out.
    EXPECT_STREQ(string("abc\0def", npos).c_str(), "abc");
    EXPECT_EQ(string("abcdef", 2, npos).length(), 4u);
    EXPECT_TRUE(string(static_cast<const char*>(nullptr)).empty());
}

TEST(String, EmbeddedNulComparisons)
{
    string anb = bytes("a\0b", 3);
    string a("a");
    EXPECT_EQ(anb.length(), 3u);
    EXPECT_STREQ(anb.c_str(), "a");

    EXPECT_TRUE(anb == bytes("a\0b", 3));
    EXPECT_FALSE(anb == bytes("a\0c", 3));
    EXPECT_FALSE(a == anb);
    // != reads the other side only up to its first NUL.
    EXPECT_FALSE(a != anb);
    // Here the left side's full three characters are compared with "a", so swapping the operands
    // changes the answer.
    EXPECT_TRUE(anb != a);

    EXPECT_FALSE(anb == "a");
    EXPECT_TRUE(a == "a");
    EXPECT_TRUE(a != "ab");
    EXPECT_FALSE(a != "a");
}

TEST(String, OrderIsUnsignedBytes)
{
    EXPECT_TRUE(string("B") < string("a"));
    EXPECT_FALSE(string("a") < string("B"));
    // As a signed char 0x80 would be negative and sort before 'z'.
    EXPECT_TRUE(string("z") < string("\x80"));
    EXPECT_TRUE(string("ab") < string("abc"));
    EXPECT_FALSE(string("abc") < string("abc"));
    EXPECT_FALSE(string("abc") < string("ab"));
    EXPECT_FALSE(string("") < string(""));
}

TEST(String, Concatenation)
{
    string a("ab");
    EXPECT_STREQ((a + string("cd")).c_str(), "abcd");
    EXPECT_STREQ((a + "cd").c_str(), "abcd");
    EXPECT_STREQ(("cd" + a).c_str(), "cdab");
    EXPECT_EQ((bytes("a\0", 2) + bytes("\0b", 2)).length(), 4u);
    EXPECT_STREQ(a.c_str(), "ab");
}

TEST(String, SubstrAndReplaceStayInsideTheBuffer)
{
    string s("hello world");
    EXPECT_STREQ(s.substr(6, 5).c_str(), "world");
    EXPECT_STREQ(s.substr(6).c_str(), "world");
    EXPECT_STREQ(s.substr(6, 100).c_str(), "world");
    EXPECT_TRUE(s.substr(100, 2).empty());
    // Without a count the piece ends at the first NUL after the start, giving "b"; a count of 3
    // takes b, NUL and c.
    EXPECT_EQ(bytes("ab\0cd", 5).substr(1).length(), 1u);
    EXPECT_EQ(bytes("ab\0cd", 5).substr(1, 3).length(), 3u);

    string r("hello world");
    r.replace(0, 5, string("bye"));
    EXPECT_STREQ(r.c_str(), "bye world");
    r.replace(4, 100, string("all"));
    EXPECT_STREQ(r.c_str(), "bye all");
    // A start past the end is pulled back to the end, so the text is appended.
    r.replace(100, 3, string("!"));
    EXPECT_STREQ(r.c_str(), "bye all!");
    r.replace(3, 0, string(","));
    EXPECT_STREQ(r.c_str(), "bye, all!");
}

TEST(String, CaseAndTrim)
{
    string s("MiXed 1\xC9");
    EXPECT_STREQ(s.toLower().c_str(), "mixed 1\xC9");
    EXPECT_STREQ(s.toUpper().c_str(), "MIXED 1\xC9");
    EXPECT_STREQ(s.c_str(), "MiXed 1\xC9");

    EXPECT_TRUE(string(" \t  \t").trimLeft().empty());
    EXPECT_TRUE(string(" \t  \t").trimRight().empty());
    EXPECT_TRUE(string("").trim().empty());
    EXPECT_STREQ(string(" a b ").trim().c_str(), "a b");
    EXPECT_STREQ(string("\r\n x\t").trimLeft().c_str(), "x\t");
    EXPECT_STREQ(string("\r\n x\t").trimRight().c_str(), "\r\n x");
    // Only tab, LF, CR and space are trimmed.
    EXPECT_STREQ(string("\vx\f").trim().c_str(), "\vx\f");
}

TEST(String, Find)
{
    string s("abcabc");
    EXPECT_EQ(s.find('b'), 1u);
    EXPECT_EQ(s.find('b', 2), 4u);
    EXPECT_EQ(s.find('z'), npos);
    EXPECT_EQ(s.find('a', 100), npos);
    EXPECT_EQ(s.find("bc"), 1u);
    EXPECT_EQ(s.find("bc", 2), 4u);
    EXPECT_EQ(s.find(string("ca")), 2u);
    // The needle is longer than the text (7 against 6), so an unsigned length - count would wrap
    // round if this were not ruled out first.
    EXPECT_EQ(s.find("abcabcd"), npos);
    // A start of length - count still finds the match ending at the end.
    EXPECT_EQ(s.find("bc", 4), 4u);
    EXPECT_EQ(s.find("bc", 5), npos);
    EXPECT_EQ(s.find("bc", 100), npos);
    EXPECT_EQ(bytes("a\0b", 3).find("\0b", 0, 2), 1u);

    string e;
    EXPECT_EQ(e.find('a'), npos);
    EXPECT_EQ(e.find('\0'), npos);
    EXPECT_EQ(e.find("a"), npos);
    // An empty needle is found at a start no greater than the length, so at 0 in an empty string
    // but not at 1.
    EXPECT_EQ(e.find(""), 0u);
    EXPECT_EQ(e.find("", 1), npos);
}

}  // namespace StringTestFile
