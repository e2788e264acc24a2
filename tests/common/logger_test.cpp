/*
 * Checks two loggers, a plain one and one that filters by level mask, mostly through output
 * streams that record what they are given. A fixed clock makes the time stamp predictable, so
 * whole records can be compared. Outputs, mute flags and the clock are static state shared between
 * tests, and the fixture resets them after each one. Test and logger share ownership of a
 * recorder, while a raw pointer gives the test access to the recorded pieces.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "common/file_stream.h"
#include "common/logger.h"
#include "common/shared_ptr.h"
#include "support/temporary_folder.h"

namespace LoggerTestFile {

using Common::LevelLogger;
using Common::Logger;
using Common::OutputStream;
using Common::shared_ptr;
using Common::string;

namespace {

// Keeps every piece written to it, one entry per write.
class Recorder : public OutputStream {
public:
    void write(const char* data, const std::size_t& length) override
    {
        pieces.push_back(std::string(data, length));
    }

    // For tests that compare the text and not how it was split into writes.
    std::string all() const
    {
        std::string joined;
        for (const std::string& piece : pieces)
            joined += piece;
        return joined;
    }

    std::vector<std::string> pieces;
};

// 01:02:03 local time on Wednesday 4 February 2026.
std::time_t fixedTime()
{
    std::tm local = {};
    // std::tm counts years from 1900 and months from 0, so 1 means February.
    local.tm_year = 2026 - 1900;
    local.tm_mon = 1;
    local.tm_mday = 4;
    local.tm_hour = 1;
    local.tm_min = 2;
    local.tm_sec = 3;
    // A negative value lets mktime work out daylight saving. As the fields are local time, the
    // stamp reads 01:02:03 in whatever zone the test runs.
    local.tm_isdst = -1;
    return std::mktime(&local);
}

// The C runtime's ctime text of it: Windows' pads the day with a zero.
#ifdef _WIN32
const char* const Stamp = "Wed Feb 04 01:02:03 2026";
#else
// The line feed that ctime puts at the end is left out, because the record goes on with "] ".
const char* const Stamp = "Wed Feb  4 01:02:03 2026";
#endif

class LoggerTest : public ::testing::Test {
protected:
    void SetUp() override { Common::setLogClock(&fixedTime); }

    // Runs even when an ASSERT ends a test early, so its outputs and mute flags do not reach the
    // next test.
    void TearDown() override
    {
        Logger::clearOutputs();
        Logger::setMuted(false);
        LevelLogger::clearOutputs();
        LevelLogger::setMuted(false);
        Common::setLogClock(nullptr);
    }

    // A recorder registered through a shared pointer; the pointer stays valid
    // while the logger holds it.
    static Recorder* recorder(shared_ptr<OutputStream>& holder)
    {
        Recorder* r = new Recorder();
        holder = shared_ptr<OutputStream>(r);
        return r;
    }
};

} // namespace

TEST_F(LoggerTest, RecordIsStampBracketsMessageAndCrLfInFiveWrites)
{
    shared_ptr<OutputStream> holder;
    Recorder* r = recorder(holder);
    Logger::addOutput(holder);

    Logger::log("%s", "abc");

    // Other tests rely on this layout: the message is piece 3, and a record takes five pieces.
    const std::vector<std::string> expected{"[", Stamp, "] ", "abc", "\r\n"};
    EXPECT_EQ(expected, r->pieces);
}

TEST_F(LoggerTest, EveryOutputGetsEachRecord)
{
    const std::string dir = TestSupport::makeTemporaryFolder("zrn_logger");
    const std::string file = dir + "/trace.log";

    shared_ptr<OutputStream> first;
    Recorder* r = recorder(first);
    Logger::addOutput(first);
    // The temporary pointer leaves the logger as owner of the file stream, which is why clearing
    // the outputs closes the file.
    Logger::addOutput(shared_ptr<OutputStream>(new Common::OutputStreamToFile(file.c_str(), false)));

    Logger::log("Opcode %d took %s seconds", 38, "0.5");
    Logger::write(string("Performing Operation:  X"));

    const std::string records = std::string("[") + Stamp + "] Opcode 38 took 0.5 seconds\r\n" + "[" +
                                Stamp + "] Performing Operation:  X\r\n";
    EXPECT_EQ(records, r->all());

    Logger::clearOutputs(); // closes the file
    string logged;
    // readAll keeps the carriage returns that readLine would drop, so the CR LF endings are
    // compared too.
    Common::InputStreamFromFile(file.c_str()).readAll(logged);
    EXPECT_EQ(records, std::string(logged.c_str(), logged.length()));
    std::remove(file.c_str());
    std::error_code ignored;
    std::filesystem::remove(dir, ignored);
}

TEST_F(LoggerTest, LongMessagesAreCutAt2047Characters)
{
    shared_ptr<OutputStream> holder;
    Recorder* r = recorder(holder);
    Logger::addOutput(holder);

    const std::string text(5000, 'x');
    Logger::log("%s and more", text.c_str());

    // Must hold before piece 3 is read. It also shows that the cut affects the message alone: the
    // line end is still written.
    ASSERT_EQ(5u, r->pieces.size());
    EXPECT_EQ(std::string(2047, 'x'), r->pieces[3]);
}

TEST_F(LoggerTest, NothingIsWrittenWithoutOutputsOrWhenMuted)
{
    // No output is registered yet, so these two calls pass by returning normally.
    Logger::log("no output %d", 1);
    LevelLogger::write(0xFF, "no output");

    shared_ptr<OutputStream> plain;
    shared_ptr<OutputStream> levelled;
    Recorder* r1 = recorder(plain);
    Recorder* r2 = recorder(levelled);
    Logger::addOutput(plain);
    // Mask 0xFF shares a bit with level 1 used below, so muting alone explains the empty recorder.
    LevelLogger::addOutput(0xFF, levelled);
    Logger::setMuted(true);
    LevelLogger::setMuted(true);

    Logger::log("muted");
    LevelLogger::write(1, "muted");

    EXPECT_TRUE(r1->pieces.empty());
    EXPECT_TRUE(r2->pieces.empty());
}

TEST_F(LoggerTest, LevelLoggerWritesToOutputsWhoseMaskSharesABit)
{
    shared_ptr<OutputStream> maskOne;
    shared_ptr<OutputStream> maskThree;
    Recorder* one = recorder(maskOne);
    Recorder* three = recorder(maskThree);
    LevelLogger::addOutput(1, maskOne);
    LevelLogger::addOutput(3, maskThree);

    // Level 2 is binary 10: it shares no bit with mask 1 but one with mask 3, so only the second
    // recorder gets it.
    LevelLogger::write(2, "flash");
    // The low byte of 0x102 is 2, which matches mask 3 as before. The low byte of 0x100 is 0,
    // which matches neither mask.
    LevelLogger::write(0x102, "high bits ignored");
    LevelLogger::write(0x100, "no low bits");

    EXPECT_TRUE(one->pieces.empty());
    EXPECT_EQ(std::string("[") + Stamp + "] flash\r\n[" + Stamp + "] high bits ignored\r\n",
              three->all());
}

TEST_F(LoggerTest, LevelLoggerRecordsFromThreadsDoNotInterleave)
{
    shared_ptr<OutputStream> holder;
    Recorder* r = recorder(holder);
    LevelLogger::addOutput(2, holder);

    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // t is captured by value, since the loop changes it while the threads run.
        threads.emplace_back([t] {
            const string message(std::to_string(t).c_str());
            for (int i = 0; i < 200; ++i)
                LevelLogger::write(2, message);
        });
    }
    // The recorder has no lock of its own, so its pieces may be read only after the threads have
    // finished.
    for (std::thread& thread : threads)
        thread.join();

    // Four threads with 200 records of five pieces give 4000. A lost write would show here, before
    // the loop indexes in steps of five.
    ASSERT_EQ(4u * 200u * 5u, r->pieces.size());
    // If two threads mixed their writes, a bracket or line end would turn up at the wrong offset
    // within a group of five.
    for (std::size_t i = 0; i < r->pieces.size(); i += 5) {
        ASSERT_EQ("[", r->pieces[i]);
        ASSERT_EQ("] ", r->pieces[i + 2]);
        ASSERT_EQ("\r\n", r->pieces[i + 4]);
    }
}

}  // namespace LoggerTestFile
