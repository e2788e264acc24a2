/*
 * Checks the file input and output streams on real files in a temporary folder. The fixture makes
 * the folder before a test, records the paths it hands out and removes files and folder
 * afterwards. Input tests write exact bytes and compare what the stream returns, with explicit
 * lengths where zero bytes occur. The main output test reads its file back with plain C calls, so
 * it does not rely on the input stream.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "common/file_stream.h"
#include "common/shared_ptr.h"
#include "support/temporary_folder.h"

namespace FileStreamTestFile {

using Common::InputStream;
using Common::InputStreamFromFile;
using Common::OutputStream;
using Common::OutputStreamToFile;
using Common::string;

namespace {

// Passing the length keeps embedded zero bytes, at which a copy from c_str() alone would stop.
std::string str(const string& s)
{
    return std::string(s.c_str(), s.length());
}

class FileStreamTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_dir = TestSupport::makeTemporaryFolder("zrn_file_stream");
    }

    void TearDown() override
    {
        // The files go first because std::filesystem::remove deletes a directory only when it is
        // empty. A path that was never created just makes std::remove fail, which is ignored.
        for (const std::string& file : m_files)
            std::remove(file.c_str());
        std::error_code ignored;
        // The overload with an error code reports failure without throwing, so cleanup cannot end
        // a test with an exception.
        std::filesystem::remove(m_dir, ignored);
    }

    // Records the name for cleanup but creates no file. The result is a copy, so it stays valid
    // when the vector grows.
    std::string path(const char* name)
    {
        m_files.push_back(m_dir + "/" + name);
        return m_files.back();
    }

    // Reuses one file name and truncates it, so a test can have one such input at a time.
    std::string fileWith(const std::string& bytes)
    {
        const std::string file = path("in.bin");
        // Binary mode keeps "\r\n" and lone line feeds as given on Windows too.
        std::FILE* f = std::fopen(file.c_str(), "wb");
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
        return file;
    }

    static std::string contents(const std::string& file)
    {
        std::string bytes;
        std::FILE* f = std::fopen(file.c_str(), "rb");
        if (f == nullptr)
            return "<missing>";
        // An int, so that byte 0xFF stays distinct from EOF.
        int c;
        while ((c = std::fgetc(f)) != EOF)
            bytes += static_cast<char>(c);
        std::fclose(f);
        return bytes;
    }

    // Every line readLine gives until the stream reports its end.
    static std::vector<std::string> lines(InputStreamFromFile& in)
    {
        std::vector<std::string> out;
        // The limit of 100 lines ends the loop should the stream never report its end.
        while (!in.atEnd() && out.size() < 100) {
            // The filler shows that readLine replaces the string even when the line is empty.
            string line("unchanged");
            in.readLine(line);
            out.push_back(str(line));
        }
        return out;
    }

    std::string m_dir;
    std::vector<std::string> m_files;
};

} // namespace

TEST_F(FileStreamTest, ReadLineSplitsAtLineFeedAndDropsEveryCarriageReturn)
{
    typedef std::vector<std::string> Lines;
    // A line feed at the very end is followed by one more, empty line, and an empty file gives a
    // single empty line. "z\r" has no line feed after it, so nothing follows "z".
    const struct {
        std::string bytes;
        Lines expected;
    } cases[] = {
        {"a\r\nb", Lines{"a", "b"}},
        {"a\n", Lines{"a", ""}},
        {"x\ry\r\n\r\nz\r", Lines{"xy", "", "z"}},
        {"", Lines{""}},
        {std::string("n\0l\n", 4), Lines{std::string("n\0l", 3), ""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        InputStreamFromFile in(string(fileWith(c.bytes).c_str()));
        ASSERT_TRUE(in.isOpen());
        EXPECT_EQ(c.expected, lines(in));
    }
}

TEST_F(FileStreamTest, ReadAllGivesTheRestOfTheFileThenAnEmptyString)
{
    // The length of 11 is needed because the zero byte after "head" would otherwise end the text.
    const std::string bytes("head\0\r\ntail", 11);
    InputStreamFromFile in(string(fileWith(bytes).c_str()));

    string all;
    in.readAll(all);
    EXPECT_EQ(bytes, str(all));

    string again("unchanged");
    in.readAll(again);
    EXPECT_EQ("", str(again));
}

TEST_F(FileStreamTest, ReadAllAfterALineGivesWhatFollows)
{
    InputStreamFromFile in(string(fileWith("first\nsecond\nthird").c_str()));
    string line;
    in.readLine(line);

    string rest;
    in.readAll(rest);
    EXPECT_EQ("second\nthird", str(rest));
}

TEST_F(FileStreamTest, ReadUsesTheInstalledReader)
{
    InputStreamFromFile in(string(fileWith("one\r\ntwo\n").c_str()));
    string out;

    in.setReader(&InputStream::readLine);
    in.read(out);
    EXPECT_EQ("one", str(out));

    // The reader can change in mid-file: the position is kept, so readAll continues after the
    // first line. Unlike readLine, it leaves line ends in place.
    in.setReader(&InputStream::readAll);
    in.read(out);
    EXPECT_EQ("two\n", str(out));
}

TEST_F(FileStreamTest, DefaultReaderReadsEverything)
{
    InputStreamFromFile in(string(fileWith("a\nb").c_str()));
    string out;
    in.read(out);
    EXPECT_EQ("a\nb", str(out));
}

TEST_F(FileStreamTest, ReadCharGivesOneByteAndKeepsTheOutStringAtTheEnd)
{
    InputStreamFromFile in(string(fileWith(std::string("\0z", 2)).c_str()));
    string c;

    in.readChar(c);
    EXPECT_EQ(std::string("\0", 1), str(c));
    in.readChar(c);
    EXPECT_EQ("z", str(c));
    // The third read finds no byte and leaves "z" from the second one, so a caller has to ask
    // atEnd to notice the end.
    in.readChar(c);
    EXPECT_EQ("z", str(c));
    EXPECT_TRUE(in.atEnd());
}

TEST_F(FileStreamTest, FileThatDoesNotOpenLeavesEveryOutStringUnchanged)
{
    // path() only records a name, so there is no file to open.
    InputStreamFromFile in(string(path("absent").c_str()));
    EXPECT_FALSE(in.isOpen());
    EXPECT_TRUE(in.atEnd());

    string out("kept");
    in.readChar(out);
    in.readLine(out);
    in.readAll(out);
    in.read(out);
    EXPECT_EQ("kept", str(out));

    // The parent folder does not exist, so opening fails. No expectation follows the writes: they
    // pass by returning normally.
    OutputStreamToFile nowhere(string((m_dir + "/no/such/dir").c_str()), false);
    EXPECT_FALSE(nowhere.isOpen());
    nowhere.write("x", 1);
    nowhere << string("y");
}

TEST_F(FileStreamTest, OutputAppendsOrTruncates)
{
    const std::string file = path("out.txt");
    {
        // The second argument selects appending: false starts with an empty file, true keeps
        // "abc\0de" and adds to it.
        OutputStreamToFile out(string(file.c_str()), false);
        out.write("abcdef", 3);
        out << string("\0d", 2) << string("e");
        EXPECT_EQ(std::string("abc\0de", 6), contents(file)); // flushed at once
    }
    {
        OutputStreamToFile out(string(file.c_str()), true);
        out << string("+more");
    }
    // The inner scope has closed the stream, so the file is complete when it is read.
    EXPECT_EQ(std::string("abc\0de+more", 11), contents(file));
    {
        OutputStreamToFile out(string(file.c_str()), false);
        out << string("new");
    }
    EXPECT_EQ("new", contents(file));
}

TEST_F(FileStreamTest, StreamsComeFromThePoolAndAreHeldThroughSharedPointers)
{
    const std::string file = path("shared.txt");
    {
        Common::shared_ptr<OutputStream> out(new OutputStreamToFile(string(file.c_str()), false));
        ASSERT_NE(nullptr, out.get());
        // Checks that the address given by new lies in the global pool, so the class does not use
        // the default heap.
        EXPECT_TRUE(Common::GlobalStaticAllocator::pool().contains(out.get()));
        // Both owners go at the end of this scope, which destroys the stream through its base type
        // and closes the file before it is opened for reading.
        Common::shared_ptr<OutputStream> copy(out);
        *copy << string("via base");
    }
    Common::shared_ptr<InputStream> in(new InputStreamFromFile(string(file.c_str())));
    ASSERT_NE(nullptr, in.get());
    EXPECT_TRUE(Common::GlobalStaticAllocator::pool().contains(in.get()));
    string all;
    in->readAll(all);
    EXPECT_EQ("via base", str(all));
}

}  // namespace FileStreamTestFile
