/*
 * Checks how Any holds a value of some type, turns it into text, compares it and copies it, and
 * how AttributeValue builds on that. Equality first needs the same held type on both sides; what
 * follows depends on that type, such as order-free matching for lists and addresses for character
 * pointers. Copies are deep, so changing one Any leaves the others alone. The AttributeValue tests
 * reach the held Any through its value member and cover text, copying and conversion to a list.
 */
#include "common/any.h"
#include "common/attribute_value.h"

#include <gtest/gtest.h>

#include <cmath>

using Common::Any;
using Common::string;
using Core::AttributeValue;

namespace {

// Stands in for a result type whose held lists compare by a flag of their own.
struct Outcome : Common::Convertible {
    // Decides equality through the match below, while detail is left out of it.
    bool ok = true;
    int detail = 0;
};

} // namespace

// A specialization must be declared before anything would instantiate the general template for
// Outcome, so it stands ahead of the tests that compare such lists.
template <>
struct Common::AnyElementMatch<Outcome> {
    static bool match(const Outcome& a, const Outcome& b) { return a.ok == b.ok; }
};

TEST(Any, TextOfEachHeldType)
{
    // The integers sit at the upper limits of their types to expose a narrowing or a sign error in
    // the conversion. Maps and an empty Any have no text and give an empty string.
    struct Case {
        Any value;
        const char* text;
    } cases[] = {
        {Any(string("abc")), "abc"},
        {Any(static_cast<unsigned char>(200)), "200"},
        {Any(static_cast<unsigned short>(65535)), "65535"},
        {Any(4294967295u), "4294967295"},
        {Any(-12), "-12"},
        {Any(18446744073709551615ul), "18446744073709551615"},
        {Any(18446744073709551615ull), "18446744073709551615"},
        {Any(0ull), "0"},
        {Any(1.5), "1.500000"},
        {Any(-0.25), "-0.250000"},
        {Any(static_cast<const char*>("ATTR_VALUE_X")), "ATTR_VALUE_X"},
        {Any(Common::map<string, AttributeValue>()), ""},
        {Any(Common::map<unsigned short, unsigned short>()), ""},
        {Any(), ""},
    };
    for (const Case& c : cases)
        EXPECT_STREQ(c.value.toString().c_str(), c.text) << c.text;

    // A huge double prints all its digits.
    EXPECT_EQ(Any(1e300).toString().length(), 301u + 7u);
}

TEST(Any, TextOfListsIsOneSpaceBetweenElements)
{
    Common::list<AttributeValue> values;
    EXPECT_STREQ(Any(values).toString().c_str(), "");
    values.push_back(AttributeValue("a"));
    // The elements add no text of their own, not even the "a" held here. A list of n elements
    // gives n - 1 spaces, so one element gives none and three give two.
    EXPECT_STREQ(Any(values).toString().c_str(), "");
    values.push_back(AttributeValue(5u));
    values.push_back(AttributeValue("c"));
    EXPECT_STREQ(Any(values).toString().c_str(), "  ");

    Common::list<Outcome> outcomes;
    outcomes.push_back(Outcome());
    outcomes.push_back(Outcome());
    EXPECT_STREQ(Any(outcomes).toString().c_str(), " ");
}

TEST(Any, EqualityNeedsTheSameHeldType)
{
    EXPECT_TRUE(Any(7u) == Any(7u));
    // No conversion takes place: signed and unsigned 7 are different held types, and so are
    // unsigned long and unsigned long long even where both have the same width.
    EXPECT_FALSE(Any(7u) == Any(7));
    EXPECT_FALSE(Any(7u) == Any(static_cast<unsigned short>(7)));
    EXPECT_FALSE(Any(7ul) == Any(7ull));
    EXPECT_FALSE(Any(7u) == Any(8u));
    EXPECT_FALSE(Any(string("7")) == Any(7u));
    EXPECT_TRUE(Any(string("7")) == Any(string("7")));
    EXPECT_TRUE(Any(2.5) == Any(2.5));
    // The held doubles are compared as numbers, and NaN is unequal to itself.
    EXPECT_FALSE(Any(std::nan("")) == Any(std::nan("")));
    // Two empty values are not equal either, so use empty() to test for that state.
    EXPECT_FALSE(Any() == Any());
    EXPECT_FALSE(Any() == Any(0u));
}

TEST(Any, PointerValuesCompareByAddress)
{
    static const char constant[] = "ATTR_VALUE_ON";
    // A second array with the same characters has its own address, which tells a comparison of
    // pointers from one of text.
    static const char sameText[] = "ATTR_VALUE_ON";
    Any a(static_cast<const char*>(constant));
    EXPECT_TRUE(a == Any(static_cast<const char*>(constant)));
    EXPECT_FALSE(a == Any(static_cast<const char*>(sameText)));
    EXPECT_FALSE(a == Any(string(constant)));

    AttributeValue v;
    char* pointer = const_cast<char*>(constant);
    // Assigning a char pointer stores the pointer as const char*, which is why the value equals a
    // below. The text is not copied, so it has to outlive v; the static array does.
    v = pointer;
    EXPECT_STREQ(v.AsString().c_str(), "ATTR_VALUE_ON");
    EXPECT_TRUE(v.value == a);
    // Construction from the same array makes a string instead, so the held types differ.
    EXPECT_FALSE(v == AttributeValue(constant));
}

TEST(Any, CopiesAndAssignmentsCloneTheHolder)
{
    Any a(string("one"));
    Any b(a);
    Any c;
    c = a;
    // Replacing a after both copies were made shows that b and c own their strings.
    a = string("two");
    EXPECT_STREQ(a.toString().c_str(), "two");
    EXPECT_STREQ(b.toString().c_str(), "one");
    EXPECT_STREQ(c.toString().c_str(), "one");
    const auto& self = c;  // self-assignment through an alias
    c = self;
    EXPECT_STREQ(c.toString().c_str(), "one");
    c = Any();
    EXPECT_TRUE(c.empty());
    Any d(c);
    EXPECT_TRUE(d.empty());

    EXPECT_TRUE(b.type() == typeid(string));
    // An empty Any reports void as its type, and get gives null for it as for a mismatched type.
    EXPECT_TRUE(d.type() == typeid(void));
    ASSERT_NE(b.get<string>(), nullptr);
    EXPECT_STREQ(b.get<string>()->c_str(), "one");
    EXPECT_EQ(b.get<unsigned int>(), nullptr);
    EXPECT_EQ(d.get<string>(), nullptr);

    // A value taking one its old value owns: the copy comes before the old
    // value goes (the sanitizer run catches a read after it).
    Common::list<AttributeValue> texts;
    texts.push_back(AttributeValue(string("inner")));
    Any owner(texts);
    owner = texts.begin()->value;  // a copy outside: plain
    EXPECT_STREQ(owner.toString().c_str(), "inner");
    Any listed(texts);
    // The right side lives inside the list that this assignment destroys, so it must be cloned
    // before the old holder is released.
    listed = listed.get<Common::list<AttributeValue> >()->begin()->value;
    EXPECT_STREQ(listed.toString().c_str(), "inner");
    Any again(texts);
    // The same hazard with a bare string as the source, taken from inside the element, instead of
    // an Any.
    again = *again.get<Common::list<AttributeValue> >()->begin()->value.get<string>();
    EXPECT_STREQ(again.toString().c_str(), "inner");
    EXPECT_TRUE(again == Any(string("inner")));
}

TEST(Any, HeldListsMatchElementsInAnyOrder)
{
    Common::list<AttributeValue> a;
    a.push_back(AttributeValue("x"));
    a.push_back(AttributeValue(3u));
    Common::list<AttributeValue> b;
    b.push_back(AttributeValue(3u));
    b.push_back(AttributeValue("x"));
    // The same two elements in reverse order still match, as each finds its partner by type and
    // value and not by position.
    EXPECT_TRUE(Any(a) == Any(b));

    Common::list<AttributeValue> c;
    c.push_back(AttributeValue(3));
    c.push_back(AttributeValue("x"));
    EXPECT_FALSE(Any(a) == Any(c)); // 3 signed is not 3 unsigned
    c.push_back(AttributeValue("x"));
    // The lengths now differ as well, three against two, and the repeated "x" does not make up for
    // the unmatched 3.
    EXPECT_FALSE(Any(a) == Any(c));

    // Element matching can be given by the element type.
    Common::list<Outcome> good;
    good.push_back(Outcome());
    Common::list<Outcome> otherDetail;
    otherDetail.push_back(Outcome());
    // Only detail differs, 9 against 0, and match ignores it, so the lists stay equal.
    otherDetail.begin()->detail = 9;
    Common::list<Outcome> failed;
    failed.push_back(Outcome());
    failed.begin()->ok = false;
    EXPECT_TRUE(Any(good) == Any(otherDetail));
    EXPECT_FALSE(Any(good) == Any(failed));
}

TEST(Any, HeldMaps)
{
    Common::map<string, AttributeValue> a;
    a["n"] = AttributeValue(1u);
    a["s"] = AttributeValue("t");
    Common::map<string, AttributeValue> b(a);
    EXPECT_TRUE(Any(a) == Any(b));
    // The number is the same but now signed, which is enough to make the maps differ.
    b["n"] = AttributeValue(1);
    EXPECT_FALSE(Any(a) == Any(b));

    // A map of numbers equals only the very same holder.
    Common::map<unsigned short, unsigned short> table;
    table[1] = 2;
    Any held(table);
    // Copying clones the holder, so even a copy of held is a different one and compares unequal.
    EXPECT_FALSE(held == Any(held));
    EXPECT_FALSE(held == Any(table));
    EXPECT_TRUE(held == held);
}

TEST(AttributeValue, DefaultHoldsAnEmptyString)
{
    AttributeValue v;
    EXPECT_STREQ(v.AsString().c_str(), "");
    // The default value holds a string of length zero, which is not the same as holding nothing.
    EXPECT_FALSE(v.value.empty());
    EXPECT_TRUE(v == AttributeValue(string()));
    // An AttributeValue built from an empty Any holds no type at all, so it equals neither the
    // default nor another one like it.
    EXPECT_FALSE(v == AttributeValue(Any()));
    EXPECT_FALSE(AttributeValue(Any()) == AttributeValue(Any()));
    EXPECT_STREQ(v.toString().c_str(), "");
}

TEST(AttributeValue, ConstructionTextAndCopies)
{
    EXPECT_TRUE(AttributeValue("abc").value.type() == typeid(string));
    EXPECT_TRUE(AttributeValue(static_cast<unsigned char>(7)).EqualsText("7"));
    // EqualsText compares the text form, so a number matches its digits whatever its type. Case
    // and trailing spaces count.
    EXPECT_TRUE(AttributeValue(7u).EqualsText("7"));
    EXPECT_FALSE(AttributeValue("abc").EqualsText("ABC"));
    EXPECT_FALSE(AttributeValue("abc").EqualsText("abc "));

    AttributeValue a(string("first"));
    AttributeValue b(a);
    a = AttributeValue(2u);
    EXPECT_STREQ(b.AsString().c_str(), "first");
    EXPECT_STREQ(a.AsString().c_str(), "2");
    EXPECT_NE(a, b);

    Common::list<AttributeValue> addresses;
    addresses.push_back(AttributeValue("5000"));
    addresses.push_back(AttributeValue("5001"));
    AttributeValue list(addresses);
    Common::list<AttributeValue> back = list.ToList();
    ASSERT_EQ(back.size(), 2u);
    EXPECT_STREQ(back.begin()->AsString().c_str(), "5000");
    // A value that holds no list gives an empty list and not a list of one.
    EXPECT_EQ(AttributeValue("x").ToList().size(), 0u);
}
