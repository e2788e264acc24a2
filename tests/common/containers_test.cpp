/*
 * Exercises the list, map and unique string list containers through their public interface. Most
 * tests flatten a container into a std::vector, so that one comparison checks content and order
 * together. Two helper types carry static counters: one follows live objects to show that copies
 * and destructions balance, the other counts key comparisons to show when a map lookup is answered
 * from its cache. The counters outlive a test, so the tests have to reset or balance them.
 */
#include "common/list.h"
#include "common/map.h"
#include "common/pair.h"
#include "common/string.h"
#include "common/unique_string_list.h"

#include <gtest/gtest.h>

#include <vector>

using Common::string;

namespace {

typedef Common::map<string, int> StringMap;

// Counts live objects so the tests can see what the containers destroy.
struct Tracked {
    // The list and map tests share this count and neither resets it, so both have to bring it back
    // to 0 before they end.
    static int alive;
    int value;
    // The default argument makes the type default constructible, which m[3] = Tracked(3) needs:
    // operator[] first makes a value, then the assignment overwrites it.
    Tracked(int v = 0) : value(v) { ++alive; }
    Tracked(const Tracked& other) : value(other.value) { ++alive; }
    // Assignment makes no new object, so the count stays as it is.
    Tracked& operator=(const Tracked&) = default;
    ~Tracked() { --alive; }
};
int Tracked::alive = 0;

// A key type that counts its equality tests, to see when the map walks.
struct CountedKey {
    static int comparisons;
    int id;
    CountedKey(int i = 0) : id(i) {}
    bool operator==(const CountedKey& other) const
    {
        ++comparisons;
        return id == other.id;
    }
    // Not counted, so the totals in the cache test cover equality tests alone.
    bool operator<(const CountedKey& other) const { return id < other.id; }
};
int CountedKey::comparisons = 0;

// Returns the keys in the order the map walks them, which is what the ordering tests compare.
template <class M>
std::vector<string> keys(const M& m)
{
    std::vector<string> out;
    for (typename M::const_iterator it = m.begin(); it != m.end(); ++it)
        out.push_back(it->first);
    return out;
}

std::vector<int> values(const Common::list<int>& l)
{
    return std::vector<int>(l.begin(), l.end());
}

} // namespace

namespace Common {
// gtest prints vectors of strings through this.
inline void PrintTo(const string& s, std::ostream* os) { *os << '"' << s.c_str() << '"'; }
} // namespace Common

TEST(List, FreshListIsEmptyAndElementsKeepTheirOrder)
{
    Common::list<int> l;
    EXPECT_EQ(l.size(), 0u);
    EXPECT_TRUE(l.begin() == l.end());

    l.push_back(2);
    l.push_back(4);
    l.insert(l.begin(), 1);
    Common::list<int>::iterator four = l.begin();
    ++four;
    ++four;
    // Two steps from 1 lead past 2 to 4; insert places 3 before that position and returns an
    // iterator to the new element.
    Common::list<int>::iterator three = l.insert(four, 3);
    EXPECT_EQ(*three, 3);
    EXPECT_EQ(values(l), (std::vector<int>{1, 2, 3, 4}));

    Common::list<int> other;
    other.push_back(9);
    other.insert(other.end(), l.begin(), l.end());
    EXPECT_EQ(values(other), (std::vector<int>{9, 1, 2, 3, 4}));

    other.pop_front();
    other.erase(other.begin());
    EXPECT_EQ(values(other), (std::vector<int>{2, 3, 4}));
    other.clear();
    EXPECT_EQ(other.size(), 0u);
    // A cleared list has to accept elements again, without traces of the old ones.
    other.push_back(5);
    EXPECT_EQ(values(other), (std::vector<int>{5}));
}

TEST(List, CopiesAreDeepAndEveryElementIsDestroyed)
{
    {
        Common::list<Tracked> a;
        a.push_back(Tracked(1));
        a.push_back(Tracked(2));
        Common::list<Tracked> b(a);
        // A write through b must not show in a, which proves that the copy has its own elements.
        b.begin()->value = 10;
        EXPECT_EQ(a.begin()->value, 1);

        Common::list<Tracked> c;
        // The target starts with an element, so an assignment that appended instead of replacing
        // would give size 3, not 2.
        c.push_back(Tracked(7));
        c = a;
        const auto& self = c;  // self-assignment through an alias
        // An assignment that cleared its target before reading the source would leave c empty
        // here.
        c = self;
        EXPECT_EQ(c.size(), 2u);
        EXPECT_EQ(c.begin()->value, 1);

        a.clear();
        EXPECT_EQ(a.size(), 0u);
        EXPECT_EQ(b.size(), 2u);
    }
    // The containers and the temporaries are gone by now: a leaked element would leave the count
    // above 0, a double destruction below it.
    EXPECT_EQ(Tracked::alive, 0);
}

TEST(Map, KeepsStringKeysInUnsignedByteOrder)
{
    StringMap m;
    m.insert(StringMap::value_type("a", 1));
    // Where char is signed, byte 0xE9 is negative and would sort before "B". Compared as unsigned
    // it is 233, after 'a' at 97, so this key comes last.
    m.insert(StringMap::value_type("\xE9t\xE9", 2));
    m.insert(StringMap::value_type("B", 3));
    m.insert(StringMap::value_type("ab", 4));
    m.insert(StringMap::value_type("", 5));
    EXPECT_EQ(keys(m), (std::vector<string>{"", "B", "a", "ab", "\xE9t\xE9"}));
}

TEST(Map, InsertOfAnExistingKeyReplacesTheValueInPlace)
{
    StringMap m;
    m.insert(StringMap::value_type("a", 1));
    m.insert(StringMap::value_type("b", 2));
    m.insert(StringMap::value_type("c", 3));

    // The flag is false because no entry was added, yet the value changes from 2 to 20.
    // std::map::insert would keep the old value.
    Common::pair<StringMap::iterator, bool> result = m.insert(StringMap::value_type("b", 20));
    EXPECT_FALSE(result.second);
    EXPECT_EQ(result.first->second, 20);
    EXPECT_EQ(m.size(), 3u);
    EXPECT_EQ(keys(m), (std::vector<string>{"a", "b", "c"}));
    EXPECT_EQ(m.find("b")->second, 20);

    result = m.insert(StringMap::value_type("bb", 5));
    EXPECT_TRUE(result.second);
    EXPECT_EQ(result.first->first, "bb");
    EXPECT_EQ(keys(m), (std::vector<string>{"a", "b", "bb", "c"}));

    // operator[] inserts the default value for a missing key.
    EXPECT_EQ(m["zz"], 0);
    m["zz"] = 9;
    m["a"] = 11;
    EXPECT_EQ(m.size(), 5u);
    EXPECT_EQ(m.find("zz")->second, 9);
    EXPECT_EQ(m.find("a")->second, 11);
}

TEST(Map, RememberedMissIsReplacedByInsertAndEraseLeavesAMiss)
{
    StringMap m;
    m.insert(StringMap::value_type("a", 1));
    EXPECT_TRUE(m.find("k") == m.end());
    // The repeated lookup asks for a key already remembered as absent. The insert that follows
    // must replace that memory, or the next find would still miss.
    EXPECT_TRUE(m.find("k") == m.end());
    m.insert(StringMap::value_type("k", 7));
    ASSERT_TRUE(m.find("k") != m.end());
    EXPECT_EQ(m.find("k")->second, 7);

    // The lookup just before was for this key, so erase must also drop what the cache remembers
    // about it.
    EXPECT_EQ(m.erase("k"), 1u);
    EXPECT_TRUE(m.find("k") == m.end());
    EXPECT_EQ(m.erase("k"), 0u);
    EXPECT_EQ(m.size(), 1u);

    m.clear();
    EXPECT_EQ(m.size(), 0u);
    EXPECT_TRUE(m.find("a") == m.end());
    m["a"] = 2;
    EXPECT_EQ(m.find("a")->second, 2);
}

TEST(Map, RepeatedLookupsAndLookupsAfterEraseAreServedByTheCache)
{
    typedef Common::map<CountedKey, int> Map;
    Map m;
    for (int i = 1; i <= 5; ++i)
        m[CountedKey(i)] = i * 10;

    // Makes 4 the cached key before the counter is reset, so the cost of this first walk is left
    // out.
    m.find(CountedKey(4));
    CountedKey::comparisons = 0;
    EXPECT_EQ(m.find(CountedKey(4))->second, 40);
    EXPECT_EQ(m[CountedKey(4)], 40);
    EXPECT_EQ(CountedKey::comparisons, 2); // only the cached key, once each

    // After the erase, key 2 stays remembered as a miss, so finding it again costs a single
    // comparison.
    EXPECT_EQ(m.erase(CountedKey(2)), 1u);
    CountedKey::comparisons = 0;
    EXPECT_TRUE(m.find(CountedKey(2)) == m.end());
    EXPECT_EQ(CountedKey::comparisons, 1);

    // A new key walks every entry (no early stop), then is cached.
    CountedKey::comparisons = 0;
    EXPECT_TRUE(m.find(CountedKey(0)) == m.end());
    // One comparison with the remembered key 2, then one for each of the remaining keys 1, 3, 4
    // and 5.
    EXPECT_EQ(CountedKey::comparisons, 1 + 4);
}

TEST(Map, CopiesStartWithoutTheSourceCache)
{
    StringMap a;
    a["x"] = 1;
    // Fills the source's cache before the copy. If b took over a cached position in a, its erase
    // and find would work on the wrong map.
    a.find("x");
    StringMap b(a);
    b.erase("x");
    EXPECT_TRUE(b.find("x") == b.end());
    EXPECT_EQ(a.find("x")->second, 1);

    StringMap c;
    c["y"] = 2;
    // Caches a key that the assignment then removes; a stale hit would still find it.
    c.find("y");
    c = a;
    EXPECT_TRUE(c.find("y") == c.end());
    EXPECT_EQ(c.find("x")->second, 1);
    const auto& self = c;  // self-assignment through an alias
    c = self;
    EXPECT_EQ(c.size(), 1u);
}

TEST(Map, EqualityIgnoresOrderOfTheWalkButNotKeysOrValues)
{
    StringMap a;
    a["x"] = 1;
    a["y"] = 2;
    StringMap b;
    b["y"] = 2;
    b["x"] = 1;
    EXPECT_TRUE(a == b);
    b["y"] = 3;
    EXPECT_FALSE(a == b);
    b.erase("y");
    EXPECT_FALSE(a == b);
    // Size and values match again, 1 and 2, so the key alone, "z" against "y", makes the maps
    // differ.
    b["z"] = 2;
    EXPECT_FALSE(a == b);
}

TEST(Map, DestroysEveryValue)
{
    {
        Common::map<int, Tracked> m;
        m[3] = Tracked(3);
        m[1] = Tracked(1);
        m.erase(3);
        Common::map<int, Tracked> copy(m);
        EXPECT_EQ(copy.find(1)->second.value, 1);
    }
    EXPECT_EQ(Tracked::alive, 0);
}

TEST(UniqueStringList, RefusesOrKeepsDuplicates)
{
    for (bool allow : {false, true}) {
        Common::UniqueStringList l(allow);
        l.add("a");
        l.add("b");
        // A separate string object with the same text: duplicates are judged by content, not by
        // address.
        l.add(string("a"));
        // Differs from "a" in case and is kept in both modes.
        l.add("A");
        std::vector<string> got(l.begin(), l.end());
        if (allow)
            EXPECT_EQ(got, (std::vector<string>{"a", "b", "a", "A"}));
        else
            EXPECT_EQ(got, (std::vector<string>{"a", "b", "A"}));
        EXPECT_TRUE(l.contains("A"));
        EXPECT_FALSE(l.contains("c"));
        l.clear();
        EXPECT_FALSE(l.contains("a"));
        EXPECT_TRUE(l.begin() == l.end());
    }
}
