/*
 * Feeds script lines to a CommandSet one at a time and looks at what it stores and what the
 * ErrorReporter records. An accepted command joins the current block, and a Controller line starts
 * a new one; global keywords such as Action are kept apart from the blocks. A refused line stores
 * nothing and leaves one error entry. Each test gets a fresh fixture, so it starts with no blocks
 * and no entries.
 */
#include "frontend/script/command_set.h"

#include "frontend/script/error_reporter.h"
#include "test_support.h"
#include "text/string_utils.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace CommandSetTestFile {

namespace {

class CommandSetTest : public ::testing::Test {
protected:
    CommandSetTest() : reporter(folder.file("error.ini").c_str()) {}

    // Hands one line over as the text reader does: key and value upper-cased.
    bool line(const std::string& key, const std::string& raw, int number = 1) {
        // The raw text goes along in its original case because some values, such as passwords,
        // must keep it. Going through c_str() ends a string at its first NUL, which is why the NUL
        // test calls handleLine itself.
        return commands.handleLine(Common::string(key.c_str()).toUpper(), Common::string(raw.c_str()).toUpper(),
                                   raw.c_str(), number, reporter);
    }

    // Needs at least one accepted command that belongs to a block: back() on an empty vector is
    // undefined.
    const KeywordEntry& lastCommand() const { return *commands.blocks().back()->back(); }

    // The outcome of one handled line when it was refused: its one error entry
    // as "code: detail", or what went otherwise.
    std::string refusal(bool handled, std::size_t before) const {
        if (handled) {
            return "accepted";
        }
        // A refusal must add exactly one entry. Any other number comes back as text like "0
        // entries" or "2 entries", so the failed comparison shows what happened.
        if (reporter.entries().size() != before + 1) {
            return std::to_string(reporter.entries().size() - before) + " entries";
        }
        return std::to_string(reporter.entries().back().code) + ": " + reporter.entries().back().detail.c_str();
    }
    std::string refusal(const std::string& key, const std::string& raw, int number) {
        // The count is taken in its own statement because the order in which call arguments are
        // evaluated is unspecified; inside the call below it could be read after the line was
        // handled.
        const std::size_t before = reporter.entries().size();
        return refusal(line(key, raw, number), before);
    }

    // Must stay declared before reporter: members are initialised in declaration order, and the
    // reporter's constructor argument is a path from this folder.
    ScratchFolder folder;
    ErrorReporter reporter;
    CommandSet commands;
};

TEST_F(CommandSetTest, TableHoldsEveryKeywordOnceWithANamedCommand) {
    std::set<std::string> seen;
    for (const auto& entry : commands.keywords()) {
        EXPECT_TRUE(seen.insert(entry->text.c_str()).second) << entry->text.c_str();
        // Stops the test if the id is out of range, since the next line indexes CommandNames with
        // it. The cast turns a negative id into a huge number, so this one comparison covers both
        // ends.
        ASSERT_LT(static_cast<std::size_t>(entry->id), COMMAND_NAME_COUNT) << entry->text.c_str();
        EXPECT_STRNE(CommandNames[entry->id], "") << entry->text.c_str();
        EXPECT_GE(entry->level, LEVEL_GLOBAL);
        EXPECT_LE(entry->level, LEVEL_INITIATOR);
    }
    // Adding or removing a keyword changes this count, so it has to be updated together with the
    // table.
    EXPECT_EQ(seen.size(), 87u);
    // The lower-case "npg" shows that the lookup ignores case, and the equal ids show that a short
    // form and its long form lead to the same command.
    EXPECT_EQ(commands.findKeyword("npg")->id, commands.findKeyword("NUMBEROFPARITYGROUPS")->id);
    EXPECT_EQ(commands.findKeyword("FIRMWARE")->id, 4);
    EXPECT_STREQ(CommandNames[4], "FLASH_FIRMWARE");
}

TEST_F(CommandSetTest, AcceptedValuesAreStoredByKind) {
    struct Case {
        const char* key;
        const char* value;
        const char* stored;
    };
    // The stored text depends on the kind of keyword: a word may become an attribute value ("zfr"
    // and "6" both give RAID_6), become an empty text ("true"), be upper-cased ("next"), or stay
    // as written ("MiXed"). The very long Size is kept digit for digit, so accepting it involves
    // no conversion that could overflow.
    const Case cases[] = {
        {"OnlineSpareMode", "autoreplace", "ATTR_VALUE_SPARE_REBUILD_MODE_ROAMING"},
        {"RAID", "zfr", "ATTR_VALUE_RAID_6"},
        {"RAID", "6", "ATTR_VALUE_RAID_6"},
        {"EncryptionRekeyController", "true", ""},
        {"SurfaceScanMode", "disable", "DISABLED"},
        {"SurfaceScanMode", "Disabled", "DISABLED"},
        {"ClearConfigurationWithDataLoss", "force", "ATTR_NAME_CLEAR_CONFIGURATION_FORCED"},
        {"QueueDepth", "automatic", "ATTR_VALUE_QUEUE_DEPTH_AUTOMATIC"},
        {"StripeSize", "256", "256"},
        {"Sectors", "63", "63"},
        {"SurfaceScanDelay", "30", "30"},
        {"MNPDelay", "1440", "1440"},
        {"LogicalDrive", "next", "NEXT"},
        {"LogicalDrive", "2", "2"},
        {"ControllerPassword", "MiXed", "MiXed"},
        {"Controller", "slot 3", "SLOT 3"},
        {"ConnectionName", "a=b", "a=b"},
        // The free-text keywords whose values are numbers take their words too.
        {"Size", "100", "100"},
        {"Size", "0", "0"},
        {"Size", "max", "MAX"},
        {"Size", "MaxMbr", "MAXMBR"},
        {"Size", "*", "*"},
        {"Size", "99999999999999999999999", "99999999999999999999999"},
        {"Repeat", "max", "MAX"},
        {"Repeat", "3", "3"},
        {"BootVolumePrimary", "none", "NONE"},
        {"BootVolumeSecondary", "2", "2"},
        {"FreeSpaceKB", "1024", "1024"},
    };
    for (const Case& c : cases) {
        EXPECT_TRUE(line(c.key, c.value)) << c.key << "=" << c.value;
        EXPECT_STREQ(lastCommand().text.c_str(), c.stored) << c.key << "=" << c.value;
        // Whatever became of the stored text, value still holds the raw spelling; for "next" the
        // text is NEXT and the value next.
        EXPECT_STREQ(lastCommand().value.c_str(), c.value) << c.key;
    }
    EXPECT_FALSE(reporter.hasErrors);
}

// A refused line: its key and value as written, the code, and the detail (or
// the cause that ends it).
struct RefusedCase {
    const char* key;
    const char* value;
    int code;
    const char* detail;
};

TEST_F(CommandSetTest, RejectedValuesReportTheKeywordsCode) {
    // Several rows sit just past a limit accepted above: 31 against 30 for SurfaceScanDelay, 1441
    // against 1440 for MNPDelay. 99999999999 does not fit in 32 bits and must be refused, not
    // wrapped into range. The closing sentence appears only where the value is not a number at
    // all, and NEXT is a word for LogicalDrive but not for CachingLogicalDrive. A leading # does
    // not make a comment, so "# RAID" is an unknown keyword like "Bogus".
    const RefusedCase cases[] = {
        {"OnlineSpareMode", "Roaming", 3048, ", line 7: \"ONLINESPAREMODE= ROAMING\""},
        {"EncryptionRekeyController", "no", 3000, ", line 7: \"ENCRYPTIONREKEYCONTROLLER= NO\""},
        {"StripeSize", "2048", 2844, ", line 7: \"STRIPESIZE= 2048\""},
        {"Sectors", "16", 3004, ", line 7: \"SECTORS= 16\""},
        {"SurfaceScanDelay", "31", 3000, ", line 7: \"SURFACESCANDELAY= 31\""},
        {"SurfaceScanDelay", "99999999999", 3000, ", line 7: \"SURFACESCANDELAY= 99999999999\""},
        {"MNPDelay", "1441", 3000, ", line 7: \"MNPDELAY= 1441\""},
        {"LogicalDrive", "-1", 2834, ", line 7: \"LOGICALDRIVE= -1\". The value is a number in decimal digits or NEXT."},
        {"CachingLogicalDrive", "next", 2883,
         ", line 7: \"CACHINGLOGICALDRIVE= NEXT\". The value is a number in decimal digits."},
        {"ReadCache", "", 3000, ", line 7: \"READCACHE= \". The value is a number in decimal digits."},
        {"RAID", "7", 2842, ", line 7: \"RAID= 7\""},
        {"# RAID", "5", 3001, ", line 7: \"# RAID= 5\""},
        {"Bogus", "x", 3001, ", line 7: \"BOGUS= X\""},
    };
    for (const RefusedCase& c : cases) {
        EXPECT_EQ(refusal(c.key, c.value, 7), std::to_string(c.code) + ": " + c.detail) << c.key << "=" << c.value;
    }
    // Refused lines do not even open an empty block.
    EXPECT_TRUE(commands.blocks().empty());
}

// A number is decimal digits and nothing else, for every keyword whose value
// is one: what follows the digits, a sign, a point or another base is no part
// of a smaller number, and the line is refused under its keyword.
TEST_F(CommandSetTest, NumbersWithAnythingAroundTheDigitsAreRefused) {
    const char* const number = ". The value is a number in decimal digits.";
    const char* const size = ". The value is a number of MiB in decimal digits, MAX, MAXMBR or *.";
    // MAXIMUM begins with an accepted word and is still refused, so words are compared whole. "-0"
    // shows that a sign is refused whatever its numeric value, and "1 000" that a space does not
    // group digits.
    const RefusedCase cases[] = {
        {"Size", "100GB", 2843, size},
        {"Size", "1.5", 2843, size},
        {"Size", "-5", 2843, size},
        {"Size", "+5", 2843, size},
        {"Size", "0x400", 2843, size},
        {"Size", "1 000", 2843, size},
        {"Size", "MAXIMUM", 2843, size},
        {"SizeBlocks", "2048s", 2843, number},
        {"ShrinkSize", "1e3", 2843, number},
        {"Repeat", "3x", 4004, ". The value is a count in decimal digits or MAX."},
        {"Repeat", "-1", 4004, ". The value is a count in decimal digits or MAX."},
        {"NPG", "2.0", 3006, number},
        {"NumberOfParityGroups", "+2", 3006, number},
        {"Renumber", "0x2", 3043, number},
        {"CachedLogicalDrive", "1,", 2834, number},
        {"ResourceVolumeOwner", "one", 3000, number},
        {"ReadCache", "50%", 3000, number},
        {"WriteCache", "50;", 3000, number},
        {"SurfaceScanDelay", "5s", 3000, number},
        {"MNPDelay", "-0", 3000, number},
        {"FreeSpaceKB", "12K", 3000, number},
        {"BootVolumePrimary", "1A", 3000, ". The value is a logical drive number in decimal digits or NONE."},
        {"LogicalDrive", "2nd", 2834, ". The value is a number in decimal digits or NEXT."},
    };
    for (const RefusedCase& c : cases) {
        // Key and value are upper-cased here because messages quote the line in that form; the
        // table can then keep the script spelling and list only the closing cause.
        EXPECT_EQ(refusal(c.key, c.value, 9), std::to_string(c.code) + ": , line 9: \"" + toUpper(c.key) + "= " +
                                                  toUpper(c.value) + "\"" + c.detail)
            << c.key << "=" << c.value;
    }
    EXPECT_TRUE(commands.blocks().empty());
}

// A NUL would cut the key or the value short where it stands: the line is
// refused under the keyword it names, the NUL shown.
TEST_F(CommandSetTest, ANulInTheKeyOrTheValueRefusesTheLine) {
    // Built from a count and a character, since a string made from the literal "\0" would be
    // empty.
    const std::string nul(1, '\0');
    struct Case {
        std::string key;
        std::string value;
        int code;
        const char* detail;
    };
    // The part before the NUL picks the code: RAID gives 2842 and SIZE gives 2843. The last row
    // starts like a comment, which would otherwise be ignored silently, yet it is refused, so a
    // NUL takes precedence over the comment rule.
    const Case cases[] = {
        {"RAID" + nul + "JUNK", "5", 2842, ", line 3: \"RAID<NUL>JUNK= 5\". A script line holds no NUL character."},
        {"RAID", "5" + nul + "JUNK", 2842, ", line 3: \"RAID= 5<NUL>JUNK\". A script line holds no NUL character."},
        {"SIZE", "100" + nul, 2843, ", line 3: \"SIZE= 100<NUL>\". A script line holds no NUL character."},
        {"; NOTE" + nul, "1", 3001, ", line 3: \"; NOTE<NUL>= 1\". A script line holds no NUL character."},
    };
    for (const Case& c : cases) {
        // Passing the size keeps the NUL and what follows it.
        const Common::string key(c.key.data(), c.key.size());
        const Common::string value(c.value.data(), c.value.size());
        const std::size_t before = reporter.entries().size();
        EXPECT_EQ(refusal(commands.handleLine(key, value, value, 3, reporter), before),
                  std::to_string(c.code) + ": " + c.detail);
    }
    EXPECT_TRUE(commands.blocks().empty());
}

TEST_F(CommandSetTest, CommentsAndBlankKeysAreIgnoredSilently) {
    // True means the line was not refused, not that a command was stored, so lastCommand() must
    // not be called after these lines.
    EXPECT_TRUE(line("; RAID", "5"));
    EXPECT_TRUE(line("/RAID", "5"));
    EXPECT_TRUE(line("   ", "5"));
    EXPECT_TRUE(commands.blocks().empty());
    EXPECT_TRUE(reporter.entries().empty());
}

TEST_F(CommandSetTest, ControllerLinesOpenBlocks) {
    // A command ahead of any Controller line opens a block of its own. The four lines therefore
    // make three blocks holding one, two and one commands.
    line("RAID", "5", 1);
    line("Controller", "First", 2);
    line("Array", "A", 3);
    line("Controller", "Slot 1", 4);
    ASSERT_EQ(commands.blocks().size(), 3u);
    EXPECT_EQ(commands.blocks()[0]->size(), 1u);
    EXPECT_EQ(commands.blocks()[0]->front()->id, 46);
    // An empty value stands both for a block without a Controller line, as here, and for an index
    // past the last block, as with 3 below.
    EXPECT_STREQ(commands.getControllerValue(0).c_str(), "");
    EXPECT_STREQ(commands.getControllerValue(1).c_str(), "FIRST");
    EXPECT_EQ(commands.blocks()[1]->size(), 2u);
    EXPECT_STREQ(commands.getControllerValue(2).c_str(), "SLOT 1");
    EXPECT_STREQ(commands.getControllerValue(3).c_str(), "");
    const KeywordEntry& array = *commands.blocks()[1]->back();
    // The entry keeps its line number, upper-case keyword and error code, enough to report a
    // problem with the command after parsing.
    EXPECT_EQ(array.line, 3);
    EXPECT_STREQ(array.keyword, "ARRAY");
    EXPECT_EQ(array.errorCode, 2825);
}

TEST_F(CommandSetTest, GlobalKeywordsKeepTheLastAcceptedValue) {
    line("Action", "Configure");
    line("Action", "Reconfigure");
    // Refused, so the RECONFIGURE accepted before it stays in force.
    line("Action", "Wrong");
    line("Method", "auto");
    EXPECT_STREQ(commands.getAction().c_str(), "RECONFIGURE");
    EXPECT_STREQ(commands.getMethod().c_str(), "AUTO");
    EXPECT_TRUE(commands.blocks().empty());
    // The code left by the refused Action survives the accepted Method line after it.
    EXPECT_EQ(reporter.lastErrorCode, 3000);
}

TEST_F(CommandSetTest, CommandTextNamesTheCommand) {
    line("LogicalDrive", "2");
    // The text uses the command's name, LOGICAL_DRIVE, and not the script keyword LOGICALDRIVE.
    EXPECT_STREQ(lastCommand().toText().c_str(), "LOGICAL_DRIVE = 2");
}

}  // namespace

}  // namespace CommandSetTestFile
