#pragma once

// Generated machines and scripts for the invariant sweep: a small seeded
// random-number generator, machines of one to three controllers, the capture
// of a machine read back into a model, and scripts made for that model
// (Configure Custom, Configure Auto, Reconfigure; valid and invalid), which
// are written as text or as XML.

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace Invariants {

using json = nlohmann::json;

// splitmix64: small, fast, and the same sequence on every platform.
class Rng {
public:
    explicit Rng(std::uint64_t seed) : state_(seed) {}
    std::uint64_t next()
    {
        std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // 0 to n - 1 (0 when n is 0).
    std::size_t below(std::size_t n) { return n == 0 ? 0 : static_cast<std::size_t>(next() % n); }
    // lo to hi, both included.
    int between(int lo, int hi) { return lo + static_cast<int>(below(static_cast<std::size_t>(hi - lo + 1))); }
    // True once in `n` times.
    bool oneIn(std::size_t n) { return below(n) == 0; }
    template <typename T>
    const T& pick(const std::vector<T>& items) { return items[below(items.size())]; }

private:
    std::uint64_t state_;
};

// One "Keyword= value" line of a script.
struct Line {
    std::string key;
    std::string value;
};

// A script as its lines in order; blocks are told by their opening keywords
// (Controller, Array, ArrayR0, LogicalDrive).
struct Script {
    std::vector<Line> lines;

    std::string text() const;
    std::string xml() const;
};

// The block level a keyword opens (2 controller, 3 array, 4 logical drive),
// or 0 for a line inside a block.
int blockLevel(const std::string& key);

// What a capture shows, read back from its text.
struct CapturedLogicalDrive {
    std::string number;
    std::string raid;
    std::string size;        // MiB as the capture writes it
    std::string sizeBlocks;
    std::string stripSize;
    std::string sectors;
    std::string caching;
    std::string uniqueId;
};

struct CapturedArray {
    std::string label;
    std::string status;  // empty when OK
    std::vector<std::string> drives;
    std::vector<std::string> spares;
    std::vector<CapturedLogicalDrive> logicalDrives;
};

struct CapturedController {
    std::string slot;
    std::vector<std::string> unassigned;  // as "1I:1:3"
    std::vector<CapturedArray> arrays;
};

struct CaptureModel {
    std::vector<CapturedController> controllers;
    const CapturedLogicalDrive* byUniqueId(const std::string& id, const CapturedArray** array = nullptr) const;
    std::size_t logicalDriveCount(const std::string& slot) const;
};

CaptureModel readCapture(const std::string& text);

// A generated case: the machine (with its fault, if any), and the script.
struct GeneratedCase {
    std::uint64_t seed = 0;
    json machine;  // without the fault
    json fault;    // null, or one rule of "faults"
    Script script;
};

// A machine of the seed: one to three controllers with two to 24 drives each,
// some with arrays and logical drives already; `small`: at most two
// controllers of at most six drives, whose runs are short.
json generateMachine(Rng& rng, bool small);

// A script for the machine its capture shows.
Script generateScript(Rng& rng, const json& machine, const CaptureModel& before);

// A fault of the seed, or null: the k-th controller write fails.
json generateFault(Rng& rng);

}  // namespace Invariants
