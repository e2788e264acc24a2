#include "frontend/script/input_file_reader.h"

#include "frontend/script/error_reporter.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

namespace InputFileReaderTestFile {

namespace {

// Every command of the set as "id:stored:as written:line", block by block.
std::vector<std::string> commandsOf(const CommandSet& commands) {
    std::vector<std::string> result;
    for (const auto& block : commands.blocks()) {
        result.push_back("--block");
        for (const auto& command : *block) {
            result.push_back(std::to_string(command->id) + ":" + command->text.c_str() + ":" +
                             command->value.c_str() + ":" + std::to_string(command->line));
        }
    }
    return result;
}

class InputFileReaderTest : public ::testing::Test {
protected:
    InputFileReaderTest() : reporter(folder.file("error.ini").c_str()) {}

    std::unique_ptr<InputFileReader> read(const std::string& name, const std::string& content) {
        const std::string path = folder.write(name, content);
        return std::unique_ptr<InputFileReader>(new InputFileReader(path.c_str(), false, false, &reporter));
    }

    ScratchFolder folder;
    ErrorReporter reporter;
};

TEST_F(InputFileReaderTest, XmlFormIsChosenByTheNamesSuffix) {
    struct Case {
        const char* name;
        bool xml;
    };
    const Case cases[] = {{"a.xml", true}, {"cap.XmL", true}, {".xml", false}, {"cap.xml.txt", false},
                          {"capxml", false}, {"input.ini", false}};
    for (const Case& c : cases) {
        EXPECT_EQ(InputFileReader::isXmlName(c.name), c.xml) << c.name;
    }
}

TEST_F(InputFileReaderTest, TextLinesAreSplitTrimmedAndNumbered) {
    auto reader = read("in.ini",
                       "; heading without equals sign\n"
                       "Action = Configure\r\n"
                       "RAID=5\n"
                       "\n"
                       "  raid  =  5  \n"
                       "=ignored\n"
                       "ConnectionName= a=b \n"
                       "\tController\t=\tslot 1");
    EXPECT_TRUE(reader->readOk());
    EXPECT_TRUE(reader->isConfigure());
    EXPECT_FALSE(reader->isCustom());
    EXPECT_EQ(commandsOf(reader->commands()),
              (std::vector<std::string>{"--block", "46:ATTR_VALUE_RAID_5:5:3", "46:ATTR_VALUE_RAID_5:5:5",
                                        "69:a=b:a=b:7", "--block", "3:SLOT 1:slot 1:8"}));
    EXPECT_FALSE(reporter.hasErrors);
}

TEST_F(InputFileReaderTest, RejectedLinesFailTheReadingButLaterLinesAreRead) {
    auto reader = read("in.ini", "RAID= 7\n# RAID= 5\nRAID= 1\n");
    EXPECT_FALSE(reader->readOk());
    ASSERT_EQ(reporter.entries().size(), 2u);
    EXPECT_STREQ(reporter.entries()[0].detail.c_str(), ", line 1: \"RAID= 7\"");
    EXPECT_EQ(reporter.entries()[1].code, 3001);
    EXPECT_STREQ(reporter.entries()[1].detail.c_str(), ", line 2: \"# RAID= 5\"");
    EXPECT_EQ(commandsOf(reader->commands()), (std::vector<std::string>{"--block", "46:ATTR_VALUE_RAID_1:1:3"}));
}

TEST_F(InputFileReaderTest, OverlongLineStopsTheReadingAfterTheLinesBeforeIt) {
    const std::string longest(InputFileReader::MAX_LINE_LENGTH - 12, 'x');
    auto reader = read("in.ini", "RAID=1\nRAID=5\nChassisName=" + longest + "\nRAID=6\nSIZE=" +
                                     std::string(12000, '9') + "\nRAID=0\n");
    EXPECT_FALSE(reader->readOk());
    ASSERT_EQ(reporter.entries().size(), 1u);
    EXPECT_EQ(reporter.entries()[0].code, 2867);
    EXPECT_STREQ(reporter.entries()[0].detail.c_str(), ". Error at line: 4");
    const auto commands = commandsOf(reader->commands());
    ASSERT_EQ(commands.size(), 5u);
    EXPECT_EQ(commands[3].size(), std::string("5:").size() + 2 * longest.size() + std::string("::3").size());
    EXPECT_EQ(commands[4], "46:ATTR_VALUE_RAID_6:6:4");
}

TEST_F(InputFileReaderTest, XmlScriptOfTheLargestSizeIsReadAndOneByteMoreIsRefused) {
    const std::string head = "<?xml version=\"1.0\"?><Config.document><Action>Configure</Action>\n";
    const std::string tail = "</Config.document>\n";
    const std::string padding(InputFileReader::MAX_XML_SIZE - head.size() - tail.size(), '\n');
    auto largest = read("largest.xml", head + padding + tail);
    EXPECT_TRUE(largest->readOk());
    EXPECT_TRUE(largest->isConfigure());
    EXPECT_TRUE(reporter.entries().empty());

    auto larger = read("larger.xml", head + padding + "\n" + tail);
    EXPECT_FALSE(larger->readOk());
    ASSERT_EQ(reporter.entries().size(), 1u);
    EXPECT_EQ(reporter.entries()[0].code, 2867);
    // The head's line and every padding line were read whole.
    EXPECT_STREQ(reporter.entries()[0].detail.c_str(),
                 (". Error at line: " + std::to_string(1 + padding.size() + 1)).c_str());
}

TEST_F(InputFileReaderTest, MissingFileOrFolderReportsLineZeroInEitherForm) {
    // A folder opens but every read of it fails: the reading ends at once.
    ASSERT_TRUE(std::filesystem::create_directory(folder.file("folder.ini")));
    ASSERT_TRUE(std::filesystem::create_directory(folder.file("folder.xml")));
    for (const char* name : {"absent.ini", "absent.xml", "folder.ini", "folder.xml"}) {
        ErrorReporter own(folder.file("own.ini").c_str());
        InputFileReader reader(folder.file(name).c_str(), false, false, &own);
        EXPECT_FALSE(reader.readOk()) << name;
        ASSERT_EQ(own.entries().size(), 1u) << name;
        EXPECT_EQ(own.entries()[0].code, 2867) << name;
        EXPECT_STREQ(own.entries()[0].detail.c_str(), ". Error at line: 0") << name;
    }
}

TEST_F(InputFileReaderTest, ElementWithAHundredThousandAttributesReadsQuickly) {
    std::string script = "<?xml version=\"1.0\"?><Config.document><Action";
    for (int i = 0; i < 100000; ++i) {
        script += " a" + std::to_string(i) + "=\"v" + std::to_string(i) + "\"";
    }
    script += ">Configure</Action><Method>Custom</Method></Config.document>";
    const std::string path = folder.write("wide.xml", script);
    // Processor time of this process, so other work on the machine does not count.
    const std::clock_t start = std::clock();
    InputFileReader reader(path.c_str(), false, false, &reporter);
    const double seconds = static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC;
    EXPECT_TRUE(reader.readOk());
    EXPECT_TRUE(reader.isConfigure());
    EXPECT_TRUE(reader.isCustom());
    // Linear reading takes well under a second, also under the sanitizers;
    // the bound leaves a wide margin. One ordered insertion per attribute
    // took minutes.
    EXPECT_LT(seconds, 5.0) << "read in " << seconds << " s";
}

const char* const xmlScript =
    "<?xml version=\"1.0\"?>\r\n"
    "<Config.document>\n"
    "  <!-- a comment -->\n"
    "  <Action>Configure</Action>\n"
    "  <Method>Custom</Method>\n"
    "  <Controller ID=\"Slot 1\">\n"
    "    <Array ID=\"A\">\n"
    "      <Drive>1I:1:1,1I:1:2</Drive>\n"
    "      <LogicalDrive ID=\"1\">\n"
    "        <Raid>zfr</Raid>\n"
    "        <ChassisName> Box Name </ChassisName>\n"
    "      </LogicalDrive>\n"
    "    </Array>\n"
    "    <Initiator>\n"
    "      <HBA_WW_ID>50014380aBc</HBA_WW_ID>\n"
    "      <ConnectionName>Host One</ConnectionName>\n"
    "    </Initiator>\n"
    "  </Controller>\n"
    "</Config.document>\n";

const char* const textTwin =
    "Action= Configure\n"
    "Method= Custom\n"
    "Controller= Slot 1\n"
    "Array= A\n"
    "Drive= 1I:1:1,1I:1:2\n"
    "LogicalDrive= 1\n"
    "Raid= zfr\n"
    "ChassisName= Box Name\n"
    "HBA_WW_ID= 50014380aBc\n"
    "ConnectionName= Host One\n";

// Drops the line numbers, which the XML form does not have.
std::vector<std::string> withoutLines(std::vector<std::string> commands) {
    for (std::string& command : commands) {
        command = command.substr(0, command.rfind(':'));
    }
    return commands;
}

TEST_F(InputFileReaderTest, XmlGivesTheCommandsOfItsTextTwin) {
    auto xml = read("in.XML", xmlScript);
    auto text = read("in.ini", textTwin);
    EXPECT_TRUE(xml->readOk());
    EXPECT_TRUE(text->readOk());
    EXPECT_FALSE(reporter.hasErrors);
    EXPECT_TRUE(xml->isConfigure());
    EXPECT_TRUE(xml->isCustom());

    const auto fromXml = commandsOf(xml->commands());
    for (const std::string& command : fromXml) {
        EXPECT_TRUE(command == "--block" || command.substr(command.rfind(':')) == ":0") << command;
    }
    // The ID attribute is taken as written; the text line upper-cases it.
    std::vector<std::string> expected = withoutLines(commandsOf(text->commands()));
    ASSERT_EQ(expected.size(), 9u);
    EXPECT_EQ(expected[1], "3:SLOT 1:Slot 1");
    expected[1] = "3:Slot 1:";
    expected[2] = "32:A:";
    expected[4] = "44:1:";
    EXPECT_EQ(withoutLines(fromXml), expected);
}

TEST_F(InputFileReaderTest, XmlIdNextIsNotUpperCased) {
    auto reader = read("in.xml",
                       "<?xml version=\"1.0\"?><Config.document><LogicalDrive ID=\"next\"></LogicalDrive>"
                       "</Config.document>");
    EXPECT_FALSE(reader->readOk());
    ASSERT_EQ(reporter.entries().size(), 1u);
    EXPECT_EQ(reporter.entries()[0].code, 2834);
    EXPECT_STREQ(reporter.entries()[0].detail.c_str(), ", line 0: \"LOGICALDRIVE= next\"");
}

TEST_F(InputFileReaderTest, XmlWithoutConfigDocumentIsEmptyAndSucceeds) {
    auto reader = read("in.xml", "<?xml version=\"1.0\"?><config.Document><Raid>5</Raid></config.Document>");
    EXPECT_TRUE(reader->readOk());
    EXPECT_TRUE(reader->commands().blocks().empty());
    auto garbage = read("junk.xml", "this is not xml at all <<<");
    EXPECT_TRUE(garbage->readOk());
    EXPECT_TRUE(garbage->commands().blocks().empty());
    EXPECT_FALSE(reporter.hasErrors);
}

TEST_F(InputFileReaderTest, UnknownXmlElementIsReportedAndItsChildrenStillRead) {
    auto reader = read("in.xml",
                       "<?xml version=\"1.0\"?><Config.document><Group><Raid>5</Raid></Group></Config.document>");
    EXPECT_FALSE(reader->readOk());
    ASSERT_EQ(reporter.entries().size(), 1u);
    EXPECT_EQ(reporter.entries()[0].code, 3001);
    EXPECT_STREQ(reporter.entries()[0].detail.c_str(), ", line 0: \"GROUP= \"");
    EXPECT_EQ(commandsOf(reader->commands()), (std::vector<std::string>{"--block", "46:ATTR_VALUE_RAID_5:5:0"}));
}

}  // namespace

}  // namespace InputFileReaderTestFile
