#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "core/device/attribute_source.h"
#include "core/device/device.h"
#include "core/device/tree_generation.h"
#include "core/operation/filter.h"
#include "core/operation/operation_return.h"
#include "test_devices.h"

namespace AttributeTestFile {

using Core::AttributePair;
using Core::AttributeSource;
using Core::AttributeValue;

namespace {

std::string Names(const AttributeSource& bag)
{
    std::string out;
    for (AttributeSource::iterator it = bag.AttributesBegin(); it != bag.AttributesEnd(); ++it) {
        out += std::string(it->first.c_str()) + "=" + it->second.AsString().c_str() + ";";
    }
    return out;
}

} // namespace

TEST(AttributeSource, AddReplacesInPlaceAndRemoveCounts)
{
    AttributeSource bag;
    bag.AddAttribute(AttributePair("ATTR_NAME_TYPE", "T"));
    bag.AddAttribute(AttributePair("ATTR_NAME_STATUS", "first"));
    bag.AddAttribute(AttributePair("ATTR_NAME_UNIQUE_ID", "U"));
    bag.AddAttribute(AttributePair("ATTR_NAME_STATUS", "second"));
    EXPECT_EQ(Names(bag), "ATTR_NAME_STATUS=second;ATTR_NAME_TYPE=T;ATTR_NAME_UNIQUE_ID=U;");

    EXPECT_EQ(bag.RemoveAttribute("ATTR_NAME_MISSING"), 0u);
    EXPECT_EQ(bag.RemoveAttribute("ATTR_NAME_TYPE"), 1u);
    EXPECT_EQ(Names(bag), "ATTR_NAME_STATUS=second;ATTR_NAME_UNIQUE_ID=U;");
}

TEST(AttributeSource, ReadsOfAbsentNamesAndExactTextComparison)
{
    AttributeSource bag;
    bag.AddAttribute(AttributePair("ATTR_NAME_COUNT", AttributeValue(5u)));
    EXPECT_EQ(std::string(bag.GetAttributeString("ATTR_NAME_MISSING").c_str()), "");
    EXPECT_FALSE(bag.HasAttributeValue("ATTR_NAME_MISSING", ""));
    EXPECT_TRUE(bag.HasAttributeValue("ATTR_NAME_COUNT", "5"));
    EXPECT_FALSE(bag.HasAttributeValue("ATTR_NAME_COUNT", "05"));
    EXPECT_FALSE(bag.HasAttributeValue("ATTR_NAME_count", "5"));

    // Reads are copies: changing one leaves the bag alone.
    AttributeValue copy = bag.GetAttribute("ATTR_NAME_COUNT");
    copy = AttributeValue("changed");
    EXPECT_TRUE(bag.HasAttributeValue("ATTR_NAME_COUNT", "5"));
}

// Lookups walk from the nearer end of the key order and stop where it passes
// the name: every name present is found, by either form of the name, and
// names absent on either side of each entry, of other prefixes and of no
// prefix at all are not.
TEST(AttributeSource, LookupsFindEveryNameInTheKeyOrderAndNoOther)
{
    const char* const present[] = {"ATTR_NAME_A",      "ATTR_NAME_MODE",   "ATTR_NAME_N",  "ATTR_NAME_STATUS",
                                   "ATTR_NAME_TYPE",   "ATTR_NAME_Z",      "ATTR_NAME_",   "ATTR_VALUE_X",
                                   "ATTR_NAME_\x7f",  "AAA",              "zzz",          "ATTR_NAMEX"};
    const char* const absent[] = {"ATTR_NAME_B",      "ATTR_NAME_MODES", "ATTR_NAME_MOD", "ATTR_NAME_O",
                                  "ATTR_NAME_TYPF",   "ATTR_NAME_ZZ",    "ATTR_NAME_0",   "ATTR_NAME",
                                  "ATTR_VALUE_Y",     "",                "zz",            "ATTR_NAME_\x7e"};
    AttributeSource bag;
    for (const char* name : present) {
        bag.AddAttribute(AttributePair(name, AttributeValue(name)));
    }
    for (const char* name : present) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(bag.HasAttribute(name));
        EXPECT_TRUE(bag.HasAttribute(Common::string(name)));
        EXPECT_TRUE(bag.HasAttributeValue(name, name));
        EXPECT_TRUE(bag.HasAttributeValue(Common::string(name), Common::string(name)));
        EXPECT_EQ(std::string(bag.GetAttributeString(name).c_str()), name);
    }
    for (const char* name : absent) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(bag.HasAttribute(name));
        EXPECT_FALSE(bag.HasAttribute(Common::string(name)));
        EXPECT_FALSE(bag.HasAttributeValue(name, ""));
    }
    EXPECT_FALSE(bag.HasAttribute(static_cast<const char*>(nullptr)));
}

// The bag against a plain model of its rule: an equal name takes the new
// value where it stands, a new one goes before the first name that does not
// sort below it (unsigned bytes up to the first difference or NUL). Names
// with a NUL inside, which tie with their part before it, are among them;
// pairs come one at a time and as a whole other bag.
TEST(AttributeSource, AddsAndMergesKeepTheKeyOrderOfTheModel)
{
    const Common::string names[] = {
        Common::string("ATTR_NAME_TYPE"),     Common::string("ATTR_NAME_A"),
        Common::string("ATTR_NAME_TYPE\0X", 16), Common::string("ATTR_NAME_T"),
        Common::string("ATTR_NAME_\xff"),     Common::string("ATTR_NAME_TYPES"),
        Common::string("ATTR_NAME_TYPE\0A", 16), Common::string("B"),
        Common::string(""),                   Common::string("ATTR_NAME_TYPE\0X", 16),
        Common::string("ATTR_NAME_A"),        Common::string("ATTR_NAME_TYPE"),
    };
    const auto cOrder = [](const Common::string& a, const Common::string& b) {
        return std::strcmp(a.c_str(), b.c_str());  // unsigned in glibc, as the bag's order
    };
    std::vector<std::pair<std::string, std::string>> model;
    const auto modelAdd = [&](const Common::string& name, const std::string& value) {
        const std::string key(name.c_str(), name.length());
        for (auto& entry : model) {
            if (entry.first == key) {
                entry.second = value;
                return;
            }
        }
        auto at = model.begin();
        while (at != model.end() && cOrder(Common::string(at->first.c_str(), at->first.size()), name) < 0) {
            ++at;
        }
        model.insert(at, {key, value});
    };
    const auto contents = [](const AttributeSource& bag) {
        std::vector<std::pair<std::string, std::string>> out;
        for (AttributeSource::iterator it = bag.AttributesBegin(); it != bag.AttributesEnd(); ++it) {
            out.emplace_back(std::string(it->first.c_str(), it->first.length()), it->second.AsString().c_str());
        }
        return out;
    };

    AttributeSource bag;
    int n = 0;
    for (const Common::string& name : names) {
        const std::string value = "v" + std::to_string(n++);
        bag.AddAttribute(AttributePair(name, AttributeValue(Common::string(value.c_str()))));
        modelAdd(name, value);
        ASSERT_EQ(contents(bag), model) << "after " << n << " pairs";
    }
    EXPECT_TRUE(bag.HasAttributeValue(Common::string("ATTR_NAME_TYPE\0X", 16), Common::string("v9")));

    // A whole bag over a bag that holds some of its names and lacks others.
    AttributeSource other;
    for (int i = 0; i < 12; i += 3) {
        other.AddAttribute(AttributePair(names[i] + "2", AttributeValue("new")));
        other.AddAttribute(AttributePair(names[i], AttributeValue("again")));
    }
    for (AttributeSource::iterator it = other.AttributesBegin(); it != other.AttributesEnd(); ++it) {
        modelAdd(it->first, it->second.AsString().c_str());
    }
    bag.AddAttributes(other);
    EXPECT_EQ(contents(bag), model);
    // Tied names come in reversed, as one pair at a time puts them.
    const auto whole = model;
    model.clear();
    for (const auto& entry : whole) {
        modelAdd(Common::string(entry.first.c_str(), entry.first.size()), entry.second);
    }
    AttributeSource empty;
    empty.AddAttributes(bag);
    EXPECT_EQ(contents(empty), model);
}

// A name asked again with the very text the bag holds is answered from the
// last entry found: never once that entry has gone, been replaced by an
// assignment or cleared, nor for a name of the same characters elsewhere.
TEST(AttributeSource, RepeatedLookupsFollowRemovalClearAndAssignment)
{
    const Common::string type("ATTR_NAME_TYPE");
    AttributeSource bag;
    bag.AddAttribute(AttributePair(type, AttributeValue("ATTR_VALUE_TYPE_ARRAY")));
    bag.AddAttribute(AttributePair("ATTR_NAME_STATUS", AttributeValue("OK")));
    const Common::string held = bag.AttributesBegin()->first;  // shares the bag's own text
    for (int i = 0; i < 2; ++i) {
        EXPECT_TRUE(bag.HasAttributeValue(held, Common::string("OK")));  // ATTR_NAME_STATUS sorts first
        EXPECT_TRUE(bag.HasAttributeValue(type, Common::string("ATTR_VALUE_TYPE_ARRAY")));
    }
    bag.AddAttribute(AttributePair(type, AttributeValue("ATTR_VALUE_TYPE_LOGICAL_DRIVE")));
    EXPECT_TRUE(bag.HasAttributeValue(type, Common::string("ATTR_VALUE_TYPE_LOGICAL_DRIVE")));
    EXPECT_EQ(bag.RemoveAttribute(type), 1u);
    EXPECT_FALSE(bag.HasAttribute(type));
    EXPECT_EQ(std::string(bag.GetAttributeString(type).c_str()), "");

    bag.AddAttribute(AttributePair(type, AttributeValue("A")));
    EXPECT_TRUE(bag.HasAttribute(type));
    AttributeSource other;
    other.AddAttribute(AttributePair("ATTR_NAME_OTHER", AttributeValue("B")));
    bag = other;
    EXPECT_FALSE(bag.HasAttribute(type));
    EXPECT_TRUE(bag.HasAttribute(Common::string("ATTR_NAME_OTHER")));
    bag.ClearAttributes();
    EXPECT_FALSE(bag.HasAttribute(Common::string("ATTR_NAME_OTHER")));
    EXPECT_TRUE(other.HasAttributeValue(Common::string("ATTR_NAME_OTHER"), Common::string("B")));
}

TEST(AttributeSource, PublishSkipsEmptyValues)
{
    AttributeSource bag;
    bag.AddAttribute(AttributePair("ATTR_NAME_STATUS", "old"));
    Core::AttributePublisher::PublishAttribute(bag, AttributePair("ATTR_NAME_STATUS", ""), false);
    Core::AttributePublisher::PublishAttribute(bag, AttributePair("ATTR_NAME_NEW", ""), false);
    EXPECT_EQ(Names(bag), "ATTR_NAME_STATUS=old;");
    Core::AttributePublisher::PublishAttributeAlways(bag, AttributePair("ATTR_NAME_NEW", ""));
    EXPECT_TRUE(bag.HasAttribute("ATTR_NAME_NEW"));
}

TEST(AttributeSource, AssignmentAndAddAttributes)
{
    AttributeSource a;
    a.AddAttribute(AttributePair("A", "a1"));
    a.AddAttribute(AttributePair("B", "b1"));
    AttributeSource b;
    b.AddAttribute(AttributePair("B", "b2"));
    b.AddAttribute(AttributePair("C", "c2"));

    AttributeSource merged(b);
    merged.AddAttributes(a);
    EXPECT_EQ(Names(merged), "A=a1;B=b1;C=c2;");
    merged.AddAttributes(merged);
    EXPECT_EQ(Names(merged), "A=a1;B=b1;C=c2;");

    AttributeSource& self = b;
    b = self;
    EXPECT_EQ(Names(b), "B=b2;C=c2;");
    b = a;
    EXPECT_EQ(Names(b), "A=a1;B=b1;");
}

// A bag cleared and filled again takes back the entries it held; what it
// reads must be what a fresh bag filled the same way reads, at every step.
TEST(AttributeSource, ARefillAfterClearReadsAsAFreshBag)
{
    typedef std::vector<std::pair<std::string, AttributeValue>> Fill;
    const Fill before = {{"ATTR_NAME_A", AttributeValue("a")}, {"ATTR_NAME_B", AttributeValue(5u)},
                         {"ATTR_NAME_C", AttributeValue("c")}, {"ATTR_NAME_Z", AttributeValue("z")},
                         {"OTHER", AttributeValue("o")}};
    const std::vector<Fill> refills = {
        {{"ATTR_NAME_A", AttributeValue("a")}, {"ATTR_NAME_B", AttributeValue(5u)},
         {"ATTR_NAME_C", AttributeValue("c")}, {"ATTR_NAME_Z", AttributeValue("z")}, {"OTHER", AttributeValue("o")}},
        // another order, a changed value, a changed type of the same text, a name dropped, a new name
        {{"OTHER", AttributeValue("o2")}, {"ATTR_NAME_C", AttributeValue("c")}, {"ATTR_NAME_B", AttributeValue("5")},
         {"ATTR_NAME_N", AttributeValue("n")}},
        {},
        {{"ATTR_NAME_Z", AttributeValue("z")}, {"ATTR_NAME_Z", AttributeValue("z2")}, {"ATTR_NAME_A", AttributeValue("")}},
    };
    const std::vector<std::string> asked = {"ATTR_NAME_A", "ATTR_NAME_B", "ATTR_NAME_C", "ATTR_NAME_N",
                                            "ATTR_NAME_Z", "OTHER"};
    const auto same = [&asked](const AttributeSource& bag, const AttributeSource& fresh) {
        EXPECT_EQ(Names(bag), Names(fresh));
        for (const std::string& name : asked) {
            EXPECT_EQ(bag.HasAttribute(name.c_str()), fresh.HasAttribute(name.c_str())) << name;
            EXPECT_TRUE(bag.GetAttribute(name.c_str()) == fresh.GetAttribute(name.c_str()) ||
                        !fresh.HasAttribute(name.c_str()))
                << name;
        }
    };
    for (std::size_t r = 0; r < refills.size(); ++r) {
        SCOPED_TRACE(r);
        AttributeSource bag;
        for (const auto& entry : before) {
            bag.AddAttribute(AttributePair(entry.first.c_str(), entry.second));
        }
        for (int pass = 0; pass < 2; ++pass) {  // the second clear gives back what the first refill left
            bag.ClearAttributes();
            AttributeSource fresh;
            same(bag, fresh);
            for (const auto& entry : refills[r]) {
                bag.AddAttribute(AttributePair(entry.first.c_str(), entry.second));
                fresh.AddAttribute(AttributePair(entry.first.c_str(), entry.second));
                same(bag, fresh);
            }
        }
        // A whole bag handed over after a clear, as a rediscovery does.
        AttributeSource handed;
        for (const auto& entry : before) {
            handed.AddAttribute(AttributePair(entry.first.c_str(), entry.second));
        }
        bag.ClearAttributes();
        bag.AddAttributes(handed);
        same(bag, handed);
    }
}

// Bags of a drive's size against the same plain model, through every kind
// of change a refresh makes: pairs in a shuffled order, values replaced,
// names removed (present and absent), a clear and a refill in another
// order, a name with a NUL inside, a whole bag handed over and an
// assignment. After each step the bag holds the model's pairs in its order
// and every name, present or absent, reads as the model says.
TEST(AttributeSource, LargeBagsFollowTheModelThroughEveryChange)
{
    std::vector<Common::string> names;
    for (int i = 0; i < 90; ++i) {
        names.push_back(Common::string(("ATTR_NAME_" + std::string(1, static_cast<char>('A' + i % 26)) +
                                        std::to_string(i * 7919 % 1000))
                                           .c_str()));
    }
    names.push_back(Common::string("ATTR_NAME_"));
    names.push_back(Common::string("ATTR_NAME_\xff"));
    names.push_back(Common::string("OTHER"));
    std::vector<std::pair<std::string, std::string>> model;
    const auto modelFind = [&model](const std::string& key) {
        for (auto it = model.begin(); it != model.end(); ++it) {
            if (it->first == key) {
                return it;
            }
        }
        return model.end();
    };
    const auto modelAdd = [&](const Common::string& name, const std::string& value) {
        const std::string key(name.c_str(), name.length());
        const auto found = modelFind(key);
        if (found != model.end()) {
            found->second = value;
            return;
        }
        auto at = model.begin();
        while (at != model.end() && std::strcmp(at->first.c_str(), name.c_str()) < 0) {
            ++at;
        }
        model.insert(at, {key, value});
    };
    const auto check = [&](const AttributeSource& bag, const std::string& step) {
        SCOPED_TRACE(step);
        std::vector<std::pair<std::string, std::string>> held;
        for (AttributeSource::iterator it = bag.AttributesBegin(); it != bag.AttributesEnd(); ++it) {
            held.emplace_back(std::string(it->first.c_str(), it->first.length()), it->second.AsString().c_str());
        }
        ASSERT_EQ(held, model);
        std::vector<Common::string> asked = names;
        asked.push_back(Common::string("ATTR_NAME_A"));     // a prefix of held names
        asked.push_back(Common::string("ATTR_NAME_Z9999")); // beyond every name of its letter
        asked.push_back(Common::string(""));
        for (const Common::string& name : asked) {
            const auto found = modelFind(std::string(name.c_str(), name.length()));
            ASSERT_EQ(bag.HasAttribute(name), found != model.end()) << name.c_str();
            ASSERT_EQ(bag.HasAttribute(name.c_str()), found != model.end()) << name.c_str();
            if (found != model.end()) {
                ASSERT_EQ(std::string(bag.GetAttributeString(name.c_str()).c_str()), found->second);
                ASSERT_TRUE(bag.HasAttributeValue(name.c_str(), found->second.c_str()));
            }
        }
    };

    std::mt19937 random(20261219);
    AttributeSource bag;
    std::vector<Common::string> order = names;
    for (int round = 0; round < 3; ++round) {
        std::shuffle(order.begin(), order.end(), random);
        for (std::size_t i = 0; i < order.size(); ++i) {
            const std::string value = "r" + std::to_string(round) + "v" + std::to_string(i % 5);
            bag.AddAttribute(AttributePair(order[i], AttributeValue(Common::string(value.c_str()))));
            modelAdd(order[i], value);
            if (i % 9 == 0) {
                check(bag, "round " + std::to_string(round) + " add " + std::to_string(i));
            }
        }
        check(bag, "filled");
        for (std::size_t i = 0; i < order.size(); i += 4) {
            const std::string key(order[i].c_str(), order[i].length());
            const bool present = modelFind(key) != model.end();
            EXPECT_EQ(bag.RemoveAttribute(order[i]), present ? 1u : 0u) << key;
            if (present) {
                model.erase(modelFind(key));
            }
        }
        check(bag, "removed");
        if (round == 1) {
            // A name with a NUL inside ties with its part before it: the
            // bag's own walk places it, and the bag still follows the model.
            const Common::string tied("ATTR_NAME_B1\0X", 14);
            bag.AddAttribute(AttributePair(tied, AttributeValue("tied")));
            modelAdd(tied, "tied");
            check(bag, "tied name");
            EXPECT_EQ(bag.RemoveAttribute(tied), 1u);
            model.erase(modelFind(std::string(tied.c_str(), tied.length())));
            check(bag, "tied name removed");
        }
        bag.ClearAttributes();
        model.clear();
        check(bag, "cleared");
    }

    // A whole bag handed over, and an assignment of a large bag.
    AttributeSource handed;
    for (const Common::string& name : names) {
        handed.AddAttribute(AttributePair(name, AttributeValue("handed")));
        modelAdd(name, "handed");
    }
    bag.AddAttribute(AttributePair(names[3], AttributeValue("kept")));
    bag.AddAttributes(handed);
    check(bag, "handed over");
    bag.AddAttribute(AttributePair(Common::string("ATTR_NAME_NEW"), AttributeValue("new")));
    modelAdd(Common::string("ATTR_NAME_NEW"), "new");
    check(bag, "added after the hand-over");
    AttributeSource assigned;
    assigned.AddAttribute(AttributePair("ATTR_NAME_GONE", AttributeValue("gone")));
    assigned = bag;
    const auto kept = model;
    check(assigned, "assigned");
    assigned.AddAttribute(AttributePair(Common::string("ATTR_NAME_AFTER"), AttributeValue("after")));
    modelAdd(Common::string("ATTR_NAME_AFTER"), "after");
    check(assigned, "added after the assignment");
    model = kept;
    check(bag, "the source of the assignment");
}

// Device searches keep their answers while the tree stays as it was: the
// same value published again must not let them go, a different one must.
TEST(AttributeSource, OnlyAChangedValueTellsTheTreeOfAChange)
{
    typedef TestTree::Node<401> Node;
    Common::shared_ptr<Core::Device> root = Node::MakeRoot();
    Common::shared_ptr<Core::Device> child = Node::Add(root, "one");
    child->AddAttribute(AttributePair("ATTR_NAME_STATUS", AttributeValue("OK")));
    child->AddAttribute(AttributePair("ATTR_NAME_SIZE", AttributeValue(7u)));

    std::uint64_t generation = Core::TreeGeneration();
    child->AddAttribute(AttributePair("ATTR_NAME_STATUS", AttributeValue("OK")));
    child->AddAttribute(AttributePair("ATTR_NAME_SIZE", AttributeValue(7u)));
    AttributeSource again;
    again.AddAttribute(AttributePair("ATTR_NAME_STATUS", AttributeValue("OK")));
    again.AddAttribute(AttributePair("ATTR_NAME_SIZE", AttributeValue(7u)));
    child->AddAttributes(again);
    EXPECT_EQ(Core::TreeGeneration(), generation);

    const struct {
        const char* name;
        AttributeValue value;
    } changes[] = {
        {"ATTR_NAME_STATUS", AttributeValue("NOT OK")},
        {"ATTR_NAME_SIZE", AttributeValue("7")},  // the same text, another type
        {"ATTR_NAME_SIZE", AttributeValue(8u)},
        {"ATTR_NAME_NEW", AttributeValue("new")},
    };
    for (const auto& change : changes) {
        generation = Core::TreeGeneration();
        child->AddAttribute(AttributePair(change.name, change.value));
        EXPECT_NE(Core::TreeGeneration(), generation) << change.name;
        EXPECT_TRUE(child->GetAttribute(change.name) == change.value) << change.name;
    }
    generation = Core::TreeGeneration();
    child->ClearAttributes();
    EXPECT_NE(Core::TreeGeneration(), generation);
    EXPECT_EQ(child->AttributeCount(), 0u);

    // Only a device's bag tells: a plain bag copied from one that has told
    // (or assigned from it) is an answer's, and its changes tell nobody.
    child->AddAttribute(AttributePair("ATTR_NAME_STATUS", AttributeValue("OK")));
    AttributeSource copy(*child);
    AttributeSource assigned;
    assigned = *child;
    generation = Core::TreeGeneration();
    copy.AddAttribute(AttributePair("ATTR_NAME_STATUS", AttributeValue("NOT OK")));
    assigned.AddAttribute(AttributePair("ATTR_NAME_STATUS", AttributeValue("NOT OK")));
    copy.ClearAttributes();
    EXPECT_EQ(Core::TreeGeneration(), generation);
    // and a device copied from one tells as its source does.
    Common::shared_ptr<Core::Device> clone = child->CloneTree();
    generation = Core::TreeGeneration();
    clone->AddAttribute(AttributePair("ATTR_NAME_STATUS", AttributeValue("CLONED")));
    EXPECT_NE(Core::TreeGeneration(), generation);
}

// Searches by type alone keep their answers while a read publishes the other
// attributes: only what such a search can see may move the type generation.
TEST(AttributeSource, OnlyTypesAndTheTreeMoveTheTypeGeneration)
{
    typedef TestTree::Node<402> Node;
    Common::shared_ptr<Core::Device> root = Node::MakeRoot();
    Common::shared_ptr<Core::Device> child = Node::Add(root, "one");
    child->AddAttribute(AttributePair("ATTR_NAME_STATUS", AttributeValue("OK")));

    std::uint64_t types = Core::TypeGeneration();
    std::uint64_t tree = Core::TreeGeneration();
    child->AddAttribute(AttributePair("ATTR_NAME_STATUS", AttributeValue("FAILED")));
    child->AddAttribute(AttributePair("ATTR_NAME_TYPEFACE", AttributeValue("new")));  // shares the prefix only
    child->AddAttribute(AttributePair("ATTR_NAME_SIZE", AttributeValue(8u)));
    child->RemoveAttribute("ATTR_NAME_SIZE");
    child->RemoveAttribute("ATTR_NAME_ABSENT");
    EXPECT_EQ(Core::TypeGeneration(), types);
    EXPECT_NE(Core::TreeGeneration(), tree) << "the other searches still let go";

    const struct {
        const char* what;
        void (*change)(const Common::shared_ptr<Core::Device>& root, const Common::shared_ptr<Core::Device>& child);
    } changes[] = {
        {"another type",
         [](const auto&, const auto& c) { c->AddAttribute(AttributePair("ATTR_NAME_TYPE", AttributeValue("OTHER"))); }},
        {"the type removed", [](const auto&, const auto& c) { c->RemoveAttribute("ATTR_NAME_TYPE"); }},
        {"the type again",
         [](const auto&, const auto& c) { c->AddAttribute(AttributePair("ATTR_NAME_TYPE", AttributeValue("OTHER"))); }},
        {"a name a type look-up ties with",
         [](const auto&, const auto& c) {
             c->AddAttribute(AttributePair(Common::string("ATTR_NAME_TYPE\0x", 16), AttributeValue("X")));
         }},
        {"a tied name removed",
         [](const auto&, const auto& c) { c->RemoveAttribute(Common::string("ATTR_NAME_TYPE\0x", 16)); }},
        {"the bag cleared", [](const auto&, const auto& c) { c->ClearAttributes(); }},
        {"a child added", [](const auto& r, const auto&) { Node::Add(r, "two"); }},
        {"a child removed", [](const auto& r, const auto& c) { r->RemoveDevice(c); }},
    };
    for (const auto& change : changes) {
        types = Core::TypeGeneration();
        change.change(root, child);
        EXPECT_NE(Core::TypeGeneration(), types) << change.what;
    }
}

TEST(PrivateAttributeSource, StoresAClone)
{
    Core::PrivateAttributeSource bag;
    Common::Any value(Common::string("first"));
    bag.AddPrivateAttribute(Core::PrivateAttributePair("RAW", value));
    value = Common::string("second");
    bag.AddPrivateAttribute(Core::PrivateAttributePair("RAW", Common::Any(Common::string("third"))));
    value = Common::string("fourth");
    EXPECT_TRUE(bag.HasPrivateAttributeValue("RAW", "third"));
    EXPECT_EQ(std::string(bag.GetPrivateAttribute("RAW").toString().c_str()), "third");
    EXPECT_EQ(bag.RemovePrivateAttribute("RAW"), 1u);
    EXPECT_EQ(bag.RemovePrivateAttribute("RAW"), 0u);
    EXPECT_FALSE(bag.HasPrivateAttribute("RAW"));
}

TEST(OperationReturn, SucceedsOnlyWithTheSuccessStatus)
{
    EXPECT_TRUE(Core::OperationReturn().Succeeded());
    EXPECT_FALSE(Core::OperationReturn("ATTR_VALUE_STATUS_FAILED").Succeeded());
    EXPECT_FALSE(Core::OperationReturn("").Succeeded());

    Core::OperationReturn result;
    result.RemoveAttribute("ATTR_NAME_STATUS");
    EXPECT_FALSE(result.Succeeded());

    Core::OperationReturn ok;
    ok.AddAttribute(AttributePair("ATTR_NAME_EXTRA", "x"));
    Core::OperationReturn failed("ATTR_VALUE_STATUS_FAILURE");
    failed.AddAttribute(AttributePair("ATTR_NAME_OPERATION_FAILURE_REASON", "WHY"));
    ok = failed;
    EXPECT_EQ(Names(ok), "ATTR_NAME_OPERATION_FAILURE_REASON=WHY;ATTR_NAME_STATUS=ATTR_VALUE_STATUS_FAILURE;");
    EXPECT_EQ(std::string(ok.toString().c_str()), "");
}

TEST(OperationReturn, AHeldListComparesBySuccessAndReadsAsSpaces)
{
    Common::list<Core::OperationReturn> results;
    results.push_back(Core::OperationReturn());
    results.push_back(Core::OperationReturn("ATTR_VALUE_STATUS_FAILURE"));
    results.push_back(Core::OperationReturn());
    Common::list<Core::OperationReturn> others;
    others.push_back(Core::OperationReturn("ATTR_VALUE_STATUS_FAILED"));
    others.push_back(Core::OperationReturn());
    others.push_back(Core::OperationReturn());
    Common::list<Core::OperationReturn> failures;
    for (int i = 0; i < 3; ++i)
        failures.push_back(Core::OperationReturn("ATTR_VALUE_STATUS_FAILURE"));

    AttributeValue value(results);
    EXPECT_EQ(std::string(value.AsString().c_str()), "  ");
    EXPECT_TRUE(value == AttributeValue(others));
    EXPECT_FALSE(value == AttributeValue(failures));
}

TEST(FilterReturn, ReasonIsReplacedAndClearedWithAvailability)
{
    Core::FilterReturn answer;
    EXPECT_TRUE(answer.IsAvailable());
    EXPECT_EQ(answer.AttributeCount(), 0u);

    answer.SetUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_NOT_APPLICABLE");
    answer.SetUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_NOT_SUPPORTED");
    EXPECT_FALSE(answer.IsAvailable());
    EXPECT_EQ(Names(answer), "ATTR_NAME_UNAVAILABLE_REASON=ATTR_VALUE_UNAVAILABLE_REASON_NOT_SUPPORTED;");

    Core::FilterReturn copy(answer);
    EXPECT_FALSE(copy.IsAvailable());
    EXPECT_EQ(Names(copy), Names(answer));

    answer.SetAvailable(false);
    EXPECT_EQ(Names(answer), "ATTR_NAME_UNAVAILABLE_REASON=ATTR_VALUE_UNAVAILABLE_REASON_UNKNOWN;");
    answer.SetAvailable(true);
    EXPECT_TRUE(answer.IsAvailable());
    EXPECT_EQ(answer.AttributeCount(), 0u);

    Core::FilterReturn available;
    copy = available;
    EXPECT_TRUE(copy.IsAvailable());
    EXPECT_EQ(copy.AttributeCount(), 0u);
}

TEST(Filter, NullFilterAllowsAndAMissingFilterObjectRefuses)
{
    Common::shared_ptr<Core::Filter> filter(new Core::NullFilter());
    ASSERT_TRUE(static_cast<bool>(filter));
    Core::FilterReturn answer = Core::ApplyFilter(filter, Common::shared_ptr<Core::Device>());
    EXPECT_TRUE(answer.IsAvailable());
    EXPECT_EQ(answer.AttributeCount(), 0u);

    Core::FilterReturn none = Core::ApplyFilter(Common::shared_ptr<Core::Filter>(), Common::shared_ptr<Core::Device>());
    EXPECT_FALSE(none.IsAvailable());
    EXPECT_EQ(Names(none), "ATTR_NAME_UNAVAILABLE_REASON=ATTR_VALUE_UNAVAILABLE_REASON_UNKNOWN;");
}

}  // namespace AttributeTestFile
