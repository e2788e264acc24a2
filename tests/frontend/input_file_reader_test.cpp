/*
 * Checks how a configuration script, as plain text or as XML, becomes blocks of commands, and
 * which errors a bad script leaves behind. A test writes a script into a scratch folder and
 * constructs a reader on it; the reading is finished when the constructor returns, so the result
 * flag, the command set and the reporter's entries can be examined at once. The command set is
 * flattened into strings, which lets whole results be compared in one step. Size limits, odd
 * encodings and malformed XML are covered as well as ordinary input.
 */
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
        // The readers of one test share the fixture's reporter, so its entries add up over several
        // calls. Tests that need a separate count per case create their own reporter.
        return std::unique_ptr<InputFileReader>(new InputFileReader(path.c_str(), false, false, &reporter));
    }

    // The folder has to be declared before the reporter, because members are initialised in this
    // order and the reporter's path comes from the folder.
    ScratchFolder folder;
    ErrorReporter reporter;
};

TEST_F(InputFileReaderTest, XmlFormIsChosenByTheNamesSuffix) {
    struct Case {
        const char* name;
        bool xml;
    };
    // Case is ignored and the suffix has to end the name. A name that is nothing but the suffix
    // does not count as XML.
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
    EXPECT_STREQ(reporter.entries()[0].detail.c_str(), ". Error at line: 4. Line 5 is longer than 9,999 characters.");
    const auto commands = commandsOf(reader->commands());
    ASSERT_EQ(commands.size(), 5u);
    // The entry is "5:", the value twice with a colon between, and ":3". Its size therefore proves
    // that neither copy of the longest value was shortened.
    EXPECT_EQ(commands[3].size(), std::string("5:").size() + 2 * longest.size() + std::string("::3").size());
    EXPECT_EQ(commands[4], "46:ATTR_VALUE_RAID_6:6:4");
}

TEST_F(InputFileReaderTest, XmlScriptOfTheLargestSizeIsReadAndOneByteMoreIsRefused) {
    const std::string head = "<?xml version=\"1.0\"?><Config.document><Action>Configure</Action>\n";
    const std::string tail = "</Config.document>\n";
    // Newlines fill the gap, so head, padding and tail together are exactly the maximum. The
    // second script below has one newline more.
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
    const std::size_t whole = 1 + padding.size() + 1;
    EXPECT_EQ(std::string(reporter.entries()[0].detail.c_str()),
              ". Error at line: " + std::to_string(whole) + ". Line " + std::to_string(whole + 1) +
                  " would make the script larger than 16 MiB (16,777,216 bytes).");
}

TEST_F(InputFileReaderTest, MissingFileOrFolderReportsLineZeroInEitherForm) {
    // A folder opens but every read of it fails: the reading ends at once.
    ASSERT_TRUE(std::filesystem::create_directory(folder.file("folder.ini")));
    ASSERT_TRUE(std::filesystem::create_directory(folder.file("folder.xml")));
    for (const char* name : {"absent.ini", "absent.xml", "folder.ini", "folder.xml"}) {
        // A fresh reporter for each name, so that exactly one entry can be expected every time.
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
        // The names differ in each round (a0, a1 and so on), so the reader meets a hundred
        // thousand distinct attributes on one element.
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

// Mixes what the XML form has to tolerate: one CR LF among plain line ends, a comment,
// indentation, and blanks around a value. Element names differ in case from the upper-case
// keywords seen in messages.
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

// Holds the same commands in the same order. The Initiator element has no line here because it
// only groups its children and gives no command of its own.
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
        // Cuts at the last colon, so "3:SLOT 1:Slot 1:3" becomes "3:SLOT 1:Slot 1" and colons
        // inside a drive list are left alone.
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
    // One block mark and eight commands; Action and Method give none. The size is asserted first
    // because the lines below index into the vector.
    ASSERT_EQ(expected.size(), 9u);
    EXPECT_EQ(expected[1], "3:SLOT 1:Slot 1");
    // A command made from an ID attribute has the ID as its stored text and an empty written
    // value, hence the trailing colon. Entries 1, 2 and 4 are the Controller, Array and
    // LogicalDrive commands; the others have to match unchanged.
    expected[1] = "3:Slot 1:";
    expected[2] = "32:A:";
    expected[4] = "44:1:";
    EXPECT_EQ(withoutLines(fromXml), expected);
}

TEST_F(InputFileReaderTest, XmlIdNextIsNotUpperCased) {
    // The lower-case ID reaches the number check as written and is rejected, although the message
    // offers NEXT. The keyword is shown in upper case, the value is not.
    auto reader = read("in.xml",
                       "<?xml version=\"1.0\"?><Config.document><LogicalDrive ID=\"next\"></LogicalDrive>"
                       "</Config.document>");
    EXPECT_FALSE(reader->readOk());
    ASSERT_EQ(reporter.entries().size(), 1u);
    EXPECT_EQ(reporter.entries()[0].code, 2834);
    EXPECT_STREQ(reporter.entries()[0].detail.c_str(),
                 ", line 0: \"LOGICALDRIVE= next\". The value is a number in decimal digits or NEXT.");
}

TEST_F(InputFileReaderTest, XmlWithoutConfigDocumentIsEmptyAndSucceeds) {
    // The root's name is compared with its case, so config.Document is not recognised. The Raid
    // inside it is then ignored without an error, and the reading counts as successful.
    auto reader = read("in.xml", "<?xml version=\"1.0\"?><config.Document><Raid>5</Raid></config.Document>");
    EXPECT_TRUE(reader->readOk());
    EXPECT_TRUE(reader->commands().blocks().empty());
    EXPECT_FALSE(reporter.hasErrors);
}

// Text the XML reader cannot follow to its end is refused with the line where
// the reading stopped, and nothing of it reaches the command set.
TEST_F(InputFileReaderTest, XmlTheReaderCannotReadIsRefusedWithItsLine) {
    const std::string head = "<?xml version=\"1.0\"?>\n<Config.document>\n<Action>Configure</Action>\n";
    const std::string tail = "</Config.document>\n";
    std::string deep;
    // With Config.document already open, 1001 further levels pass the limit of 1000 whether or not
    // the root is counted.
    for (int i = 0; i < 1001; ++i) {
        deep += "<a>";
    }
    struct Case {
        const char* what;
        std::string text;
        const char* detail;
    };
    const Case cases[] = {
        {"no declaration", "\n<Config.document>\n<Action>Configure</Action>\n" + tail,
         ". Error at line: 1. Line 2 cannot be read as XML: the script does not begin with the XML declaration "
         "<?xml version=\"1.0\"?>."},
        {"empty file", "", ". Error at line: 0. Line 1 cannot be read as XML: the script does not begin with the "
                           "XML declaration <?xml version=\"1.0\"?>."},
        {"unclosed comment", head + "<Raid>5</Raid>\n<!-- note\n<Raid>6</Raid>\n" + tail,
         ". Error at line: 4. Line 5 cannot be read as XML: a comment that is not closed."},
        {"text between elements", head + "<Raid>5</Raid> x\n" + tail,
         ". Error at line: 3. Line 4 cannot be read as XML: text outside an element."},
        {"garbage", "this is not xml at all <<<", ". Error at line: 0. Line 1 cannot be read as XML: text outside "
                                                   "an element."},
        // End tag names are not compared: the document's own closes the
        // Controller, and the document is what is left open.
        {"unclosed element", head + "<Controller ID=\"First\">\n<Raid>5</Raid>\n" + tail,
         ". Error at line: 1. Line 2 cannot be read as XML: the element <Config.document> is not closed."},
        {"cut short", head + "<Raid>5</Raid>\n",
         ". Error at line: 1. Line 2 cannot be read as XML: the element <Config.document> is not closed."},
        {"surplus end tag", head + tail + "</Config.document>\n",
         ". Error at line: 4. Line 5 cannot be read as XML: an end tag with no element open."},
        {"tag without a name", head + "< Raid>5</Raid>\n" + tail,
         ". Error at line: 3. Line 4 cannot be read as XML: a tag without a name."},
        {"nesting too deep", head + deep + "\n" + tail,
         ". Error at line: 3. Line 4 cannot be read as XML: elements nested more than 1000 deep."},
        {"a NUL", head + std::string("<Raid>5\0</Raid>\n", 16) + tail,
         ". Error at line: 3. Line 4 holds a NUL character: the file is not text (save the script as ANSI or UTF-8 "
         "text)."},
    };
    for (const Case& c : cases) {
        ErrorReporter own(folder.file("own.ini").c_str());
        const std::string path = folder.write("bad.xml", c.text);
        InputFileReader reader(path.c_str(), false, false, &own);
        EXPECT_FALSE(reader.readOk()) << c.what;
        ASSERT_EQ(own.entries().size(), 1u) << c.what;
        EXPECT_EQ(own.entries()[0].code, 2867) << c.what;
        EXPECT_EQ(std::string(own.entries()[0].detail.c_str()), c.detail) << c.what;
        // Several scripts hold a valid Action and Raid before the fault. Neither may survive, so
        // commands cannot be handed over while the rest of the script is still unchecked.
        EXPECT_TRUE(reader.commands().blocks().empty()) << c.what;
        EXPECT_FALSE(reader.isConfigure()) << c.what;
    }
}

// As Windows editors save them: a UTF-8 byte-order mark, CR LF line ends, a
// blank or a comment after the last element.
TEST_F(InputFileReaderTest, ScriptsSavedByWindowsEditorsAreRead) {
    const std::string mark = "\xEF\xBB\xBF";
    // The mark must not become part of the first keyword. If it did, Action would be unknown and
    // the script would not count as a configuration.
    auto text = read("in.ini", mark + "Action= Configure\r\nRAID= 5\r\n");
    EXPECT_TRUE(text->readOk());
    EXPECT_TRUE(text->isConfigure());
    EXPECT_EQ(commandsOf(text->commands()), (std::vector<std::string>{"--block", "46:ATTR_VALUE_RAID_5:5:2"}));
    auto xml = read("in.xml", mark + "<?xml version=\"1.0\"?>\r\n<Config.document>\r\n<Action>Configure</Action>"
                                     "\r\n<Raid>5</Raid>\r\n</Config.document> \t<!-- saved -->\r\n");
    EXPECT_TRUE(xml->readOk());
    EXPECT_TRUE(xml->isConfigure());
    EXPECT_EQ(commandsOf(xml->commands()), (std::vector<std::string>{"--block", "46:ATTR_VALUE_RAID_5:5:0"}));
    EXPECT_TRUE(reporter.entries().empty());
}

// Bytes that are no text stop the reading at their line; a NUL in a keyword's
// line refuses that line under the keyword, and the reading goes on.
TEST_F(InputFileReaderTest, NulBytesInATextScript) {
    const char* const notText =
        " holds a NUL character: the file is not text (save the script as ANSI or UTF-8 text).";
    struct Case {
        const char* what;
        std::string text;
        std::vector<std::string> details;
    };
    // The explicit lengths keep the text behind the first NUL: 20 bytes for the UTF-16 line and 34
    // for the three RAID lines. The literal is split before the 5 because "\05" would be read as a
    // single octal escape. In the last case RAID= 6 adds no detail, which shows that the reading
    // went on after two refused lines.
    const Case cases[] = {
        {"a file of NULs", std::string(1000000, '\0'), {". Error at line: 0. Line 1" + std::string(notText)}},
        {"a short file of NULs", std::string(20, '\0') + "\n", {". Error at line: 0. Line 1" + std::string(notText)}},
        {"saved as UTF-16", std::string("\xFF\xFER\0A\0I\0D\0=\0 \0" "5\0\r\0\n\0", 20),
         {". Error at line: 0. Line 1" + std::string(notText)}},
        {"a NUL in a keyword's line", std::string("RAID= 5\0junk\nRAID\0junk= 1\nRAID= 6\n", 34),
         {", line 1: \"RAID= 5<NUL>JUNK\". A script line holds no NUL character.",
          ", line 2: \"RAID<NUL>JUNK= 1\". A script line holds no NUL character."}},
    };
    for (const Case& c : cases) {
        ErrorReporter own(folder.file("own.ini").c_str());
        const std::string path = folder.write("bad.ini", c.text);
        InputFileReader reader(path.c_str(), false, false, &own);
        EXPECT_FALSE(reader.readOk()) << c.what;
        std::vector<std::string> details;
        for (const auto& entry : own.entries()) {
            details.push_back(entry.detail.c_str());
        }
        EXPECT_EQ(details, c.details) << c.what;
    }
}

TEST_F(InputFileReaderTest, UnknownXmlElementIsReportedAndItsChildrenStillRead) {
    // Group is rejected with an empty value, which the message shows as a blank after the equals
    // sign. Its child is still turned into a command, so one unknown element does not hide errors
    // or commands further in.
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
