/*
 * Looks up display texts by key and fills their numbered placeholders, reading one process-wide
 * map, stringTable. A key without a row comes back as its own text, and substitution then runs on
 * whatever the lookup returned. The tests share that map with each other, so one that adds or
 * changes a row has to undo it before it ends. Other tests compare the map with the source array
 * and with lists of expected keys and texts.
 */
#include "text/string_mapper.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "text/display_text_keys.h"
#include "text/display_text_table.h"

namespace StringMapperTestFile {

namespace {

Common::string S(const char* text) {
    return Common::string(text);
}

// Puts a row into the process-wide table for one test and takes it out again.
class ScopedRow {
public:
    // The assignment would overwrite an existing row and the destructor erases the key outright,
    // so use a key that the table does not already hold.
    ScopedRow(const char* key, const char* text) : m_key(key) { stringTable[m_key] = text; }
    ~ScopedRow() { stringTable.erase(m_key); }

private:
    Common::string m_key;
};

}  // namespace

TEST(StringMapper, LooksUpKeysAndReturnsUnknownTextsUnchanged) {
    struct Case {
        const char* key;
        const char* text;
    } cases[] = {
        {"ATTR_VALUE_STATUS_OK", "OK"},
        {"GUI_ATTR_NAME_ARRAY_LIST", ""},
        {"ATTR_VALUE_STATUS_COMMUNICATION_ERROR", ""},
        {"STR_MB", " MB"},
        {"STR_UNITS_MINUTES", " min"},
        {"ATTR_VALUE_UNAVAILABLE_REASON_ENCRYPTION_ENABLED", "Encryption Encabled"},
        {"ATTR_VALUE_REBUILD_PRIORITY_RAPID_MEDIUM_HIGH", "MediumHigh"},
        {"ATTR_VALUE_STATUS_EXPANDING", "Transforming"},
        {"ATTR_VALUE_CACHE_WRITE_POLICY_WRITEBACKSAFE", "writebacksafe"},
        {"ATTR_VALUE_QUEUE_DEPTH_AUTOMATIC", "Automatic"},
        // The yes-no rule and a row that departs from it.
        {"ATTR_VALUE_ENCRYPTION_BUSY_TRUE", "True"},
        {"ATTR_VALUE_ENCRYPTION_HAS_SUSPENDED_VOLUMES_FALSE", "false"},
        {"12", "12"},
        {"", ""},
        {"ATTR_VALUE_STATUS_ok", "ATTR_VALUE_STATUS_ok"},
        {"NOT_A_KEY", "NOT_A_KEY"},
    };
    CLIStringMapper mapper;
    for (const Case& c : cases) {
        // A mapper built here and the process-wide one must give the same text for each row.
        EXPECT_STREQ(mapper.lookup(S(c.key)).c_str(), c.text) << c.key;
        EXPECT_STREQ(cliStringMapper->lookup(S(c.key)).c_str(), c.text) << c.key;
    }
}

TEST(StringMapper, KeepsTheTextsTheCaptureReliesOnExactly) {
    for (const KeyText& row : exactTexts)
        EXPECT_STREQ(cliStringMapper->lookup(S(row.key)).c_str(), row.text) << row.key;
}

TEST(StringMapper, HoldsEveryKeyOfItsFamilies) {
    for (const char* key : familyKeys)
        EXPECT_EQ(stringTable.count(S(key)), 1u) << key;

    // The texts that are empty are exactly the listed ones.
    std::set<std::string> empty(std::begin(emptyTextKeys), std::end(emptyTextKeys));
    // The count comes first because operator[] inserts an empty row for a missing key, which would
    // then pass as an empty text.
    for (const char* key : emptyTextKeys)
        EXPECT_TRUE(stringTable.count(S(key)) == 1 && stringTable[S(key)].empty()) << key;
    // This is the reverse direction: a row with an empty text that is not listed fails too.
    for (const auto& row : stringTable) {
        if (row.second.empty()) {
            EXPECT_EQ(empty.count(row.first.c_str()), 1u) << row.first.c_str();
        }
    }
}

TEST(StringMapper, StoresEveryRowOnceAndIteratesInByteOrder) {
    // Every row has a key of its own: none is lost to a duplicate.
    EXPECT_EQ(stringTable.size(), ZXTLXCOMMON::displayTextTableSize);
    EXPECT_STREQ(ZXTLXCOMMON::displayTextTable[0].key, "LANG_CODE");
    EXPECT_STREQ(ZXTLXCOMMON::displayTextTable[1].key, "LANG_CHARSET");

    auto it = cliStringMapper->begin();
    ASSERT_TRUE(it != cliStringMapper->end());
    EXPECT_STREQ(it->first.c_str(), "ASSOCIATION_ACTIVE_SPARE");
    std::size_t visited = 0;
    std::string previous;
    for (; it != cliStringMapper->end(); ++it, ++visited) {
        const std::string key = it->first.c_str();
        // The first key has no predecessor to compare with. Strict less-than also rules out equal
        // neighbours.
        if (visited > 0) {
            EXPECT_LT(previous, key);
        }
        previous = key;
    }
    EXPECT_EQ(visited, stringTable.size());
}

TEST(StringMapper, ASecondMapperLeavesTheTableAsItWas) {
    const std::size_t before = stringTable.size();
    // The changed text serves as a marker: if building or destroying a second mapper filled the
    // table again, " MB" would be back.
    stringTable[S("STR_MB")] = "changed";
    { CLIStringMapper second; }
    EXPECT_STREQ(cliStringMapper->lookup(S("STR_MB")).c_str(), "changed");
    EXPECT_EQ(stringTable.size(), before);
    // Puts the text back by hand, since other tests expect " MB" under this key.
    stringTable[S("STR_MB")] = " MB";
}

// A placeholder is '<', a digit and anything up to the next '>'; the digit alone picks the
// argument. "<1b>-<0a>-<9z>-<1again>" with 1 as "4", 0 as "1" and 9 as "nine" gives "4-1-nine-4".
// A '<' without a digit after it, or without a closing '>', stays as text.
TEST(StringMapper, SubstitutesNumberedPlaceholders) {
    ScopedRow br("TEST_ROW_BR", "Line<BR>next <br> a < b <-1>");
    ScopedRow open("TEST_ROW_OPEN", "Array <0id and no close");
    ScopedRow pair("TEST_ROW_PAIR", "<0type> Array <1id>");
    ScopedRow order("TEST_ROW_ORDER", "<1b>-<0a>-<9z>-<1again>");
    ScopedRow tail("TEST_ROW_TAIL", "ends with <");
    ScopedRow mixed("TEST_ROW_MIXED", "<BR><0x> <2>");

    struct Case {
        const char* key;
        const char* text;
    } cases[] = {
        {"STR_BOX_BAY", "Box 1 : Bay 4"},
        {"TEST_ROW_BR", "Line<BR>next <br> a < b <-1>"},
        {"TEST_ROW_OPEN", "Array <0id and no close"},
        {"TEST_ROW_PAIR", "1 Array 4"},
        {"TEST_ROW_ORDER", "4-1-nine-4"},
        {"TEST_ROW_TAIL", "ends with <"},
        {"TEST_ROW_MIXED", "<BR>1 "},
        {"NOT_A_KEY <0x>", "NOT_A_KEY 1"},
    };
    for (const Case& c : cases) {
        // Arguments 2 to 8 are empty, so "<2>" vanishes from the text, and "nine" is argument 9.
        const Common::string text = cliStringMapper->lookupAndSubstitute(
            S(c.key), S("1"), S("4"), S(""), S(""), S(""), S(""), S(""), S(""), S(""), S("nine"));
        EXPECT_STREQ(text.c_str(), c.text) << c.key;
    }
}

TEST(StringMapper, InsertedArgumentsAreNotExpandedAgain) {
    // An argument holding a placeholder after its first character would be
    // inserted over and over if the scan ran on into it.
    ScopedRow row("TEST_ROW_SELF", "<0x> and <1y>");
    const Common::string text =
        cliStringMapper->lookupAndSubstitute(S("TEST_ROW_SELF"), S("a<0x>"), S("b<1y><0x>"));
    EXPECT_STREQ(text.c_str(), "a<0x> and b<1y><0x>");
}

TEST(StringMapper, SubstitutionGoesThroughAnOverriddenLookup) {
    // The override ignores its key, so "Hello there" can appear only if the substitution calls the
    // virtual lookup.
    struct Greeting : CLIStringMapper {
        Common::string lookup(const Common::string&) const override { return Common::string("Hello <0who>"); }
    } mapper;
    EXPECT_STREQ(mapper.lookupAndSubstitute(S("ANY"), S("there")).c_str(), "Hello there");
}

}  // namespace StringMapperTestFile
