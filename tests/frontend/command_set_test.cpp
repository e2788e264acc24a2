#include "frontend/script/command_set.h"

#include "frontend/script/error_reporter.h"
#include "test_support.h"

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
        return commands.handleLine(Common::string(key.c_str()).toUpper(), Common::string(raw.c_str()).toUpper(),
                                   raw.c_str(), number, reporter);
    }

    const KeywordEntry& lastCommand() const { return *commands.blocks().back()->back(); }

    ScratchFolder folder;
    ErrorReporter reporter;
    CommandSet commands;
};

TEST_F(CommandSetTest, TableHoldsEveryKeywordOnceWithANamedCommand) {
    std::set<std::string> seen;
    for (const auto& entry : commands.keywords()) {
        EXPECT_TRUE(seen.insert(entry->text.c_str()).second) << entry->text.c_str();
        ASSERT_LT(static_cast<std::size_t>(entry->id), COMMAND_NAME_COUNT) << entry->text.c_str();
        EXPECT_STRNE(CommandNames[entry->id], "") << entry->text.c_str();
        EXPECT_GE(entry->level, LEVEL_GLOBAL);
        EXPECT_LE(entry->level, LEVEL_INITIATOR);
    }
    EXPECT_EQ(seen.size(), 87u);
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
    };
    for (const Case& c : cases) {
        EXPECT_TRUE(line(c.key, c.value)) << c.key << "=" << c.value;
        EXPECT_STREQ(lastCommand().text.c_str(), c.stored) << c.key << "=" << c.value;
        EXPECT_STREQ(lastCommand().value.c_str(), c.value) << c.key;
    }
    EXPECT_FALSE(reporter.hasErrors);
}

TEST_F(CommandSetTest, RejectedValuesReportTheKeywordsCode) {
    struct Case {
        const char* key;
        const char* value;
        int code;
        const char* detail;
    };
    const Case cases[] = {
        {"OnlineSpareMode", "Roaming", 3048, ", line 7: \"ONLINESPAREMODE= ROAMING\""},
        {"EncryptionRekeyController", "no", 3000, ", line 7: \"ENCRYPTIONREKEYCONTROLLER= NO\""},
        {"StripeSize", "2048", 2844, ", line 7: \"STRIPESIZE= 2048\""},
        {"Sectors", "16", 3004, ", line 7: \"SECTORS= 16\""},
        {"SurfaceScanDelay", "31", 3000, ", line 7: \"SURFACESCANDELAY= 31\""},
        {"SurfaceScanDelay", "99999999999", 3000, ", line 7: \"SURFACESCANDELAY= 99999999999\""},
        {"MNPDelay", "1441", 3000, ", line 7: \"MNPDELAY= 1441\""},
        {"LogicalDrive", "-1", 2834, ", line 7: \"LOGICALDRIVE= -1\""},
        {"CachingLogicalDrive", "next", 2883, ", line 7: \"CACHINGLOGICALDRIVE= NEXT\""},
        {"ReadCache", "", 3000, ", line 7: \"READCACHE= \""},
        {"RAID", "7", 2842, ", line 7: \"RAID= 7\""},
        {"# RAID", "5", 3001, ", line 7: \"# RAID= 5\""},
        {"Bogus", "x", 3001, ", line 7: \"BOGUS= X\""},
    };
    for (const Case& c : cases) {
        const std::size_t before = reporter.entries().size();
        EXPECT_FALSE(line(c.key, c.value, 7)) << c.key << "=" << c.value;
        ASSERT_EQ(reporter.entries().size(), before + 1) << c.key;
        EXPECT_EQ(reporter.entries().back().code, c.code) << c.key << "=" << c.value;
        EXPECT_STREQ(reporter.entries().back().detail.c_str(), c.detail);
    }
    EXPECT_TRUE(commands.blocks().empty());
}

TEST_F(CommandSetTest, CommentsAndBlankKeysAreIgnoredSilently) {
    EXPECT_TRUE(line("; RAID", "5"));
    EXPECT_TRUE(line("/RAID", "5"));
    EXPECT_TRUE(line("   ", "5"));
    EXPECT_TRUE(commands.blocks().empty());
    EXPECT_TRUE(reporter.entries().empty());
}

TEST_F(CommandSetTest, ControllerLinesOpenBlocks) {
    line("RAID", "5", 1);
    line("Controller", "First", 2);
    line("Array", "A", 3);
    line("Controller", "Slot 1", 4);
    ASSERT_EQ(commands.blocks().size(), 3u);
    EXPECT_EQ(commands.blocks()[0]->size(), 1u);
    EXPECT_EQ(commands.blocks()[0]->front()->id, 46);
    EXPECT_STREQ(commands.getControllerValue(0).c_str(), "");
    EXPECT_STREQ(commands.getControllerValue(1).c_str(), "FIRST");
    EXPECT_EQ(commands.blocks()[1]->size(), 2u);
    EXPECT_STREQ(commands.getControllerValue(2).c_str(), "SLOT 1");
    EXPECT_STREQ(commands.getControllerValue(3).c_str(), "");
    const KeywordEntry& array = *commands.blocks()[1]->back();
    EXPECT_EQ(array.line, 3);
    EXPECT_STREQ(array.keyword, "ARRAY");
    EXPECT_EQ(array.errorCode, 2825);
}

TEST_F(CommandSetTest, GlobalKeywordsKeepTheLastAcceptedValue) {
    line("Action", "Configure");
    line("Action", "Reconfigure");
    line("Action", "Wrong");
    line("Method", "auto");
    EXPECT_STREQ(commands.getAction().c_str(), "RECONFIGURE");
    EXPECT_STREQ(commands.getMethod().c_str(), "AUTO");
    EXPECT_TRUE(commands.blocks().empty());
    EXPECT_EQ(reporter.lastErrorCode, 3000);
}

TEST_F(CommandSetTest, CommandTextNamesTheCommand) {
    line("LogicalDrive", "2");
    EXPECT_STREQ(lastCommand().toText().c_str(), "LOGICAL_DRIVE = 2");
}

}  // namespace

}  // namespace CommandSetTestFile
