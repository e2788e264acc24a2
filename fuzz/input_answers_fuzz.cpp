// Device answers during an input run: a fixed script runs in process against
// a fixed emulated machine (put back before each input; on four or six
// drives, all a script needs) while the input changes what the controller
// answers. The input's first byte chooses the
// script (its value modulo seven); the next two (low first) are how many
// answers pass unchanged, so that a short input can reach the answers late in
// a run (taken modulo the answers of the script's run unchanged, so that the
// bytes after them reach an answer: a count past the run changed nothing);
// the rest changes the answers that follow, in the order they come:
//   - a read's data bytes, one byte of input per answer byte (xor);
//   - a write's outcome, one byte of input and the bytes it asks for: 0 leaves
//     it, else its low two bits choose the command status (from the next
//     byte), CHECK CONDITION with sense key, ASC and ASCQ (the next three),
//     or the driver's return code (the next byte; none: 1).
// The machine's state and what is saved stay as the controller made them: a
// write changed to a failure has still been done, as a device that reports
// a failure after its work.
// An input with nothing after the pass count repeats the script's run
// unchanged: that run is made once, for its coverage, and such inputs after
// it are not run.

#include "fuzz/fuzz_support.h"
#include "emulation/machine/machine_devices.h"
#include "emulation/machine/miniport.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// The pass-through answer: the header's return code, the SCSI status, the
// command status, the sense and the data (see miniport.h).
constexpr std::uint32_t kReturnCodeOffset = 20;
constexpr std::uint32_t kScsiStatusOffset = 76;
constexpr std::uint32_t kCommandStatusOffset = 78;
constexpr std::uint32_t kSenseOffset = 92;
constexpr std::uint32_t kAnswerDataOffset = 148;

struct Case {
    std::size_t machine;
    const char* script;
};

// Writes of every kind the program sends, a few to a script (each write
// and logical drive costs a run a new enumeration): an array, logical drive
// and spare made; Configure Auto; the configuration cleared and made again;
// extend, migrate, expand, delete, renumber, spares and the cache settings.
const Case kCases[] = {
    {1, "Action= Configure\nMethod= Custom\nController= Slot 1\nArray= A\nDrive= 1:0, 1:1\nOnlineSpare= 1:2\n"
        "LogicalDrive= 1\nRAID= 1\nSize= MAX\nStripSize= 64\n"},
    {1, "Action= Configure\nMethod= Auto\nController= Slot 1\n"},
    {0, "Action= Configure\nMethod= Custom\nController= Slot 1\nClearConfigurationWithDataLoss= Yes\n"
        "ReadCache= 50\nWriteCache= 50\nArray= A\nDrive= 3\nLogicalDrive= 1\nRAID= 5\nSize= 5000\n"},
    {2, "Action= Reconfigure\nMethod= Custom\nController= Slot 1\nArray= A\nLogicalDrive= 1\nSize= 30000\n"},
    {2, "Action= Reconfigure\nMethod= Custom\nController= Slot 1\nArray= B\nOnlineSpare= No\nLogicalDrive= 2\n"
        "RAID= 0\n"},
    {0, "Action= Reconfigure\nMethod= Custom\nController= Slot 1\nArray= A\nDrive= 1:0, 1:1, 1:2\n"
        "LogicalDrive= 1\nRAID= 5\n"},
    {2, "Action= Reconfigure\nMethod= Custom\nController= Slot 1\nArray= A\nLogicalDrive= 1\nSize= 0\n"
        "Array= B\nLogicalDrive= 2\nRenumber= 1\nCaching= Disabled\n"},
};
constexpr std::size_t kCaseCount = sizeof kCases / sizeof kCases[0];

const std::uint8_t* g_input = nullptr;
std::size_t g_left = 0;
std::uint32_t g_pass = 0;

// The answers a run could change, counted while `g_counting` is set.
bool g_counting = false;
std::uint32_t g_answers = 0;

// Each script's run unchanged: the answers it could change (0 when two runs
// did not agree, which leaves the count as the input gives it), and whether
// a run of it was made for coverage.
struct Unchanged {
    std::uint32_t answers = 0;
    bool ran = false;
};

std::uint8_t take() {
    if (g_left == 0) {
        return 0;
    }
    --g_left;
    return *g_input++;
}

void changeWrite(std::uint8_t* bytes, std::uint32_t end) {
    const std::uint8_t choice = take();
    switch (choice & 3) {
    case 0:
        return;
    case 1:
        if (end >= kCommandStatusOffset + 2) {
            bytes[kCommandStatusOffset] = take();
            bytes[kCommandStatusOffset + 1] = 0;
        }
        return;
    case 2:
        if (end >= kSenseOffset + 14) {
            bytes[kScsiStatusOffset] = 0x02;  // CHECK CONDITION
            // Fixed-format sense: key at 2, ASC and ASCQ at 12 and 13.
            std::memset(bytes + kSenseOffset, 0, 14);
            bytes[kSenseOffset] = 0x70;
            bytes[kSenseOffset + 2] = take() & 0x0F;
            bytes[kSenseOffset + 7] = 6;
            bytes[kSenseOffset + 12] = take();
            bytes[kSenseOffset + 13] = take();
        }
        return;
    default:
        if (end >= kReturnCodeOffset + 4) {
            const std::uint8_t code = take();
            bytes[kReturnCodeOffset] = code == 0 ? 1 : code;
        }
        return;
    }
}

void fuzzAnswer(const void* in, std::uint32_t inLength, void* out, std::uint32_t outLength,
                Emulator::ControlAnswer& answer) {
    if (g_counting && answer.ok && out != nullptr) {
        ++g_answers;
    }
    if (!answer.ok || out == nullptr || g_left == 0) {
        return;
    }
    if (g_pass != 0) {
        --g_pass;
        return;
    }
    auto* bytes = static_cast<std::uint8_t*>(out);
    const std::uint32_t end = answer.returned < outLength ? answer.returned : outLength;
    if (Emulator::miniportMayChangeState(in, inLength)) {
        changeWrite(bytes, end);
        return;
    }
    for (std::uint32_t at = kAnswerDataOffset; at < end && g_left != 0; ++at) {
        bytes[at] ^= take();
    }
}

void runCase(const Case& chosen) {
    Fuzz::resetSmallMachine(chosen.machine);
    const std::string script = Fuzz::writeScratch("zrninput.ini", reinterpret_cast<const std::uint8_t*>(chosen.script),
                                                  std::strlen(chosen.script));
    (void)Fuzz::runProgram({"zrnscripting", "-i", script, "-e", Fuzz::errorFile()});
}

// Virtual time and a machine put back before each run make a script's run
// unchanged the same each time; two runs that disagree on the count leave it
// unknown.
std::uint32_t answersUnchanged(const Case& chosen) {
    std::uint32_t counts[2] = {0, 0};
    g_counting = true;
    for (std::uint32_t& count : counts) {
        g_answers = 0;
        runCase(chosen);
        count = g_answers;
    }
    g_counting = false;
    return counts[0] == counts[1] ? counts[0] : 0;
}

Unchanged g_unchanged[kCaseCount];

// Inputs that ran the program: a long run counts these, not the inputs
// skipped as repeats of an unchanged run.
unsigned long long g_programRuns = 0;

void reportProgramRuns() {
    std::fprintf(stderr, "input_answers: %llu inputs ran the program\n", g_programRuns);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    Fuzz::resetSmallMachine(0);
    Fuzz::writeScratch("zrninput.ini", nullptr, 0);
    Emulator::setMiniportAnswerFilter(&fuzzAnswer);
    std::atexit(&reportProgramRuns);
    for (std::size_t which = 0; which < kCaseCount; ++which) {
        g_unchanged[which].answers = answersUnchanged(kCases[which]);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::size_t which = size == 0 ? 0 : data[0] % kCaseCount;
    Unchanged& unchanged = g_unchanged[which];
    g_pass = size >= 3 ? static_cast<std::uint32_t>(data[1] | data[2] << 8) : 0;
    g_input = size >= 3 ? data + 3 : data;
    g_left = size >= 3 ? size - 3 : 0;
    if (g_left == 0) {
        if (unchanged.ran) {
            return 0;
        }
        unchanged.ran = true;
    } else if (unchanged.answers != 0) {
        g_pass %= unchanged.answers;
    }
    ++g_programRuns;
    runCase(kCases[which]);
    g_input = nullptr;
    g_left = 0;
    g_pass = 0;
    return 0;
}

// A whole run allocates much: the sanitizer keeps no allocation stacks,
// fills no new blocks and holds 32 MiB of freed blocks back rather than 256
// (a use after free is still found while the block is among the last freed),
// which makes an execution several times faster. A finding is replayed with
// ASAN_OPTIONS=malloc_context_size=30:quarantine_size_mb=256 for the
// allocation stacks.
extern "C" const char* __asan_default_options() {
    return "malloc_context_size=0:max_malloc_fill_size=0:quarantine_size_mb=32";
}
