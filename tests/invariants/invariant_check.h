#pragma once

// The invariants every input run keeps, checked on generated cases: the
// program runs in this process (its whole entry, as the fuzz targets run it),
// each run in a fresh folder with a machine file of its own, and what it left
// is read back by a capture and from the machine file.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "invariants/generated_case.h"

namespace Invariants {

// What one program run left.
struct ProgramRun {
    int status = 0;               // the entry's answer: the code of the last error
    std::string errors;           // the error file ("" when none was written)
    std::string machineBefore;    // the machine file as written
    std::string machineAfter;     // and as the run left it
    std::string capture;          // the capture file of a capture run, without its date
    std::size_t writes = 0;       // controller writes sent
    std::size_t failedWrites = 0; // writes that did not go through in the end
};

class Runner {
public:
    Runner();
    ~Runner();
    Runner(const Runner&) = delete;
    Runner& operator=(const Runner&) = delete;

    ProgramRun input(const std::string& machineText, const std::string& script, bool xml);
    ProgramRun capture(const std::string& machineText);
    std::size_t runs() const { return runs_; }

private:
    ProgramRun run(const std::string& machineText, const std::vector<std::string>& arguments,
                   const std::string& scriptName, const std::string& script);

    std::string root_;
    std::string home_;
    std::size_t runs_ = 0;
};

// The invariants by name, for the counts and the shrinking.
extern const char* const kInvariantNames[];
constexpr std::size_t kInvariantCount = 7;

struct Violation {
    std::size_t invariant;  // index in kInvariantNames
    std::string detail;
};

struct CaseResult {
    std::vector<Violation> violations;
    std::size_t checked[kInvariantCount] = {};  // how often each invariant was checked
};

// A case ready to run: the machine with its fault, and the script.
struct RunnableCase {
    std::uint64_t seed = 0;
    json machine;
    json fault;
    Script script;
    std::string capture;  // of the machine as generated; empty once the machine is changed
};

// The case of a seed (its script made for the capture of its machine).
RunnableCase caseOfSeed(std::uint64_t seed, Runner& runner, bool small = false);

// `only`: the one invariant to check (the runs others need are left out),
// or kInvariantCount for all.
CaseResult checkCase(const RunnableCase& runnable, Runner& runner, std::size_t only = kInvariantCount);

// Drops the fault, script blocks and lines, controllers, drives, arrays and
// logical drives while the case still breaks `invariant`, for at most
// `seconds` (then the smallest case found so far).
RunnableCase shrinkCase(const RunnableCase& failing, std::size_t invariant, Runner& runner, double seconds);

// The case as the parts of a regression test.
std::string printedCase(const RunnableCase& runnable, const Violation& violation);

// The hang guard of one case: a watchdog that names the case and aborts when
// a case takes longer than `seconds` (and the case named when a sanitizer
// stops the process).
void guardCase(std::uint64_t seed, unsigned seconds);
void caseDone();

}  // namespace Invariants
