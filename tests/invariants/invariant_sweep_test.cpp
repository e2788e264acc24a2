// The invariant sweep: generated machines and scripts, each run through the
// whole program and checked by a re-capture and the machine file (see
// invariant_check.h). A fixed set of seeds in shards is CI's short sweep; the
// long sweep runs for a given time or count when ZRN_SWEEP_SECONDS or
// ZRN_SWEEP_CASES is set (fuzz/sweep runs it on several processes), and
// ZRN_SWEEP_SEED runs one seed and shrinks it when it fails.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "invariants/invariant_check.h"

namespace InvariantSweepTestFile {

using namespace Invariants;

namespace {

// A case past this is a hang: a bound that only guards, since a case of many
// drives and a busy controller takes minutes on a loaded machine.
constexpr unsigned kCaseBoundSeconds = 1800;
// A failing case is shrunk for at most this long.
constexpr double kShrinkSeconds = 180;

std::uint64_t environmentNumber(const char* name, std::uint64_t otherwise)
{
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? std::strtoull(value, nullptr, 10) : otherwise;
}

struct SweepFigures {
    std::size_t cases = 0;
    std::size_t failed = 0;
    std::size_t checked[kInvariantCount] = {};
    std::size_t broken[kInvariantCount] = {};
};

// Checks one seed's case; a failing one is printed, shrunk (at most
// `shrinkLeft` of them) and printed again.
// `each`: a line for every case (the long sweep's log, whose lines are its
// count and the seed to go on from when a case stopped the process).
void sweepSeed(std::uint64_t seed, Runner& runner, SweepFigures& figures, std::size_t& shrinkLeft, bool small,
               bool each)
{
    const std::size_t runsBefore = runner.runs();
    guardCase(seed, kCaseBoundSeconds);
    const RunnableCase runnable = caseOfSeed(seed, runner, small);
    if (std::getenv("ZRN_SWEEP_SEED") != nullptr) {
        std::printf("[ case     ] seed %llu, fault %s\n%s", static_cast<unsigned long long>(seed),
                    runnable.fault.dump().c_str(), runnable.script.text().c_str());
        std::fflush(stdout);
    }
    const CaseResult result = checkCase(runnable, runner);
    ++figures.cases;
    for (std::size_t i = 0; i < kInvariantCount; ++i) {
        figures.checked[i] += result.checked[i];
    }
    if (!result.violations.empty()) {
        ++figures.failed;
        bool seen[kInvariantCount] = {};
        for (const Violation& violation : result.violations) {
            if (!seen[violation.invariant]) {
                ++figures.broken[violation.invariant];
                seen[violation.invariant] = true;
            }
            ADD_FAILURE() << "seed " << seed << ": " << kInvariantNames[violation.invariant] << "\n"
                          << violation.detail << "\nscript:\n"
                          << runnable.script.text();
        }
        if (shrinkLeft > 0) {
            --shrinkLeft;
            const Violation& violation = result.violations.front();
            guardCase(seed, kCaseBoundSeconds * 20);
            const RunnableCase shrunk = shrinkCase(runnable, violation.invariant, runner, kShrinkSeconds);
            std::printf("[ shrunk   ] seed %llu\n%s\n", static_cast<unsigned long long>(seed),
                        printedCase(shrunk, violation).c_str());
        }
    }
    caseDone();
    if (each) {
        std::string broke;
        for (const Violation& violation : result.violations) {
            if (broke.find(kInvariantNames[violation.invariant]) == std::string::npos) {
                broke += std::string(broke.empty() ? "" : "; ") + kInvariantNames[violation.invariant];
            }
        }
        std::printf("[ seed     ] %llu: %zu runs, %s\n", static_cast<unsigned long long>(seed),
                    runner.runs() - runsBefore, broke.empty() ? "every invariant held" : ("broke: " + broke).c_str());
        std::fflush(stdout);
    }
}

void printFigures(const SweepFigures& figures, std::uint64_t first, std::uint64_t last, const Runner& runner,
                  double seconds)
{
    std::printf("[ sweep    ] seeds %llu to %llu: %zu cases, %zu program runs in %.1f s (%.1f cases/s, %.1f runs/s); "
                "%zu cases broke an invariant\n",
                static_cast<unsigned long long>(first), static_cast<unsigned long long>(last), figures.cases,
                runner.runs(), seconds, figures.cases / (seconds > 0 ? seconds : 1),
                runner.runs() / (seconds > 0 ? seconds : 1), figures.failed);
    for (std::size_t i = 0; i < kInvariantCount; ++i) {
        std::printf("[ sweep    ]   %7zu checked, %5zu broken: %s\n", figures.checked[i], figures.broken[i],
                    kInvariantNames[i]);
    }
    std::fflush(stdout);
}

void sweep(std::uint64_t first, std::uint64_t count, double seconds, std::size_t shrinks, bool small,
           bool each = false)
{
    Runner runner;
    SweepFigures figures;
    const auto start = std::chrono::steady_clock::now();
    const auto elapsed = [&] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    std::uint64_t seed = first;
    for (; (count == 0 || seed < first + count) && (seconds <= 0 || elapsed() < seconds); ++seed) {
        sweepSeed(seed, runner, figures, shrinks, small, each);
    }
    printFigures(figures, first, seed == first ? first : seed - 1, runner, elapsed());
}

// CI's short sweep: fixed seeds of small machines, a shard to a test.
constexpr std::uint64_t kSeedsPerShard = 3;

class ShortSweepTest : public ::testing::TestWithParam<int> {};

TEST_P(ShortSweepTest, EveryInvariantHoldsOnTheShardsSeeds)
{
    sweep(1 + static_cast<std::uint64_t>(GetParam()) * kSeedsPerShard, kSeedsPerShard, 0, 1, true);
}

INSTANTIATE_TEST_SUITE_P(Shards, ShortSweepTest, ::testing::Range(0, 6));

TEST(LongSweepTest, RunsForTheGivenTimeOrCount)
{
    const std::uint64_t seconds = environmentNumber("ZRN_SWEEP_SECONDS", 0);
    const std::uint64_t cases = environmentNumber("ZRN_SWEEP_CASES", 0);
    const std::uint64_t one = environmentNumber("ZRN_SWEEP_SEED", 0);
    if (one != 0) {
        sweep(one, 1, 0, 1, environmentNumber("ZRN_SWEEP_SMALL", 0) != 0);
        return;
    }
    if (seconds == 0 && cases == 0) {
        GTEST_SKIP() << "set ZRN_SWEEP_SECONDS or ZRN_SWEEP_CASES (and ZRN_SWEEP_FIRST_SEED) for the long sweep";
    }
    sweep(environmentNumber("ZRN_SWEEP_FIRST_SEED", 1000000), cases, static_cast<double>(seconds),
          environmentNumber("ZRN_SWEEP_SHRINKS", 3), false, environmentNumber("ZRN_SWEEP_EACH", 0) != 0);
}

}  // namespace

}  // namespace InvariantSweepTestFile

// The sweep's many runs allocate much: the sanitizer keeps no allocation
// stacks and fills no new blocks, which halves a run's time. A finding is
// replayed with ZRN_SWEEP_SEED and ASAN_OPTIONS=malloc_context_size=30 for
// the allocation stacks.
extern "C" const char* __asan_default_options()
{
    return "malloc_context_size=0:max_malloc_fill_size=0";
}
