// The whole-run fuzz targets run the program again and again in one process.
// libFuzzer runs an input a second time whenever its run allocated more than
// it freed, so what the program keeps from one run to the next (the driver
// tree, the walk's read memo, the volume map, the drive statistics) must go
// when each run ends; and a run must not depend on the runs before it, or a
// finding would not replay on its own.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include <sanitizer/allocator_interface.h>

#include "fuzz/fuzz_support.h"

namespace RunReleaseTestFile {

namespace {

std::atomic<bool> g_counting{false};
std::atomic<long> g_blocks{0};

void countMalloc(const volatile void*, std::size_t) {
    if (g_counting.load(std::memory_order_relaxed)) {
        ++g_blocks;
    }
}

void countFree(const volatile void* block) {
    if (block != nullptr && g_counting.load(std::memory_order_relaxed)) {
        --g_blocks;
    }
}

struct Case {
    std::size_t machine;
    const char* script;
};

// Runs that end with different numbers of arrays and logical drives, and one
// refused: what a run keeps differs in size between them.
const Case kCases[] = {
    {1, "Action= Configure\nMethod= Custom\nController= Slot 1\nArray= A\nDrive= 1:0, 1:1\nOnlineSpare= 1:2\n"
        "LogicalDrive= 1\nRAID= 1\nSize= MAX\n"},
    {2, "Action= Reconfigure\nMethod= Custom\nController= Slot 1\nArray= B\nOnlineSpare= No\nLogicalDrive= 2\n"
        "RAID= 0\n"},
    {0, "Action= Configure\nMethod= Custom\nController= Slot 1\nClearConfigurationWithDataLoss= Yes\n"
        "Array= A\nDrive= 3\nLogicalDrive= 1\nRAID= 5\nSize= 5000\nArray= B\nDrive= 1\nLogicalDrive= 2\nRAID= 0\n"},
    {2, "Action= Configure\nMethod= Custom\nController= Slot 9\n"},
};

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The machine file is left out: the configurations a run writes carry the
// process's clock, which goes on from run to run.
struct Outcome {
    int status;
    std::string errors;
};

Outcome run(const Case& chosen) {
    std::remove(Fuzz::errorFile().c_str());  // a run without errors writes none
    Fuzz::resetSmallMachine(chosen.machine);
    const std::string script = Fuzz::writeScratch(
        "zrninput.ini", reinterpret_cast<const std::uint8_t*>(chosen.script), std::strlen(chosen.script));
    Outcome outcome;
    outcome.status = Fuzz::runProgram({"zrnscripting", "-i", script, "-e", Fuzz::errorFile()});
    outcome.errors = readFile(Fuzz::errorFile());
    return outcome;
}

// As libFuzzer counts an input's run: the machine put back is part of it.
long blocksLeftBy(const Case& chosen) {
    g_blocks = 0;
    g_counting = true;
    {
        Fuzz::resetSmallMachine(chosen.machine);
        const std::string script = Fuzz::writeScratch(
            "zrninput.ini", reinterpret_cast<const std::uint8_t*>(chosen.script), std::strlen(chosen.script));
        (void)Fuzz::runProgram({"zrnscripting", "-i", script, "-e", Fuzz::errorFile()});
    }
    g_counting = false;
    return g_blocks;
}

}  // namespace

TEST(RunReleaseTest, EachRunFreesWhatItAllocatedAndRepeatsAsItRanFirst) {
    ASSERT_EQ(__sanitizer_install_malloc_and_free_hooks(&countMalloc, &countFree), 1);
    // The first run of each makes the process's one-time tables.
    Outcome first[sizeof kCases / sizeof kCases[0]];
    for (std::size_t which = 0; which < sizeof kCases / sizeof kCases[0]; ++which) {
        first[which] = run(kCases[which]);
    }
    EXPECT_EQ(first[0].status, 0) << first[0].errors;
    EXPECT_NE(first[3].status, 0);
    for (int round = 0; round < 2; ++round) {
        for (std::size_t which = 0; which < sizeof kCases / sizeof kCases[0]; ++which) {
            SCOPED_TRACE("round " + std::to_string(round) + ", case " + std::to_string(which));
            EXPECT_EQ(blocksLeftBy(kCases[which]), 0);
        }
    }
    // In the reverse order, after other runs: the same outcome as each had
    // first.
    for (std::size_t which = sizeof kCases / sizeof kCases[0]; which-- > 0;) {
        SCOPED_TRACE("case " + std::to_string(which));
        const Outcome again = run(kCases[which]);
        EXPECT_EQ(again.status, first[which].status);
        EXPECT_EQ(again.errors, first[which].errors);
    }
}

}  // namespace RunReleaseTestFile
