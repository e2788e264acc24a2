#include "invariants/invariant_check.h"

#include <algorithm>
#include <cctype>
#include <csignal>
#include <cstdlib>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <regex>
#include <set>
#include <sstream>
#include <thread>
#include <unistd.h>

#include "frontend/script/program.h"
#include "emulation/machine/machine.h"
#include "emulation/machine/kestrel/kestrel_controller.h"
#include "emulation/machine/machine_devices.h"
#include "emulation/machine/miniport.h"

// The sanitizers' death callback, in a build under them (the header is
// there without them too, their runtime not).
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZRN_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) && !defined(ZRN_SANITIZED)
#define ZRN_SANITIZED 1
#endif
#if defined(ZRN_SANITIZED) && defined(__has_include)
#if __has_include(<sanitizer/common_interface_defs.h>)
#include <sanitizer/common_interface_defs.h>
#define ZRN_HAS_SANITIZER_CALLBACK 1
#endif
#endif

namespace Invariants {

const char* const kInvariantNames[] = {
    "no crash, sanitizer report or hang",
    "a run that sent no write leaves the machine file byte-identical",
    "the exit status is the last error's code, and a failed write is an error",
    "what the error file reports done is in the capture, what it names not applied is unchanged",
    "logical drives the script did not name keep identifier, RAID level, size and data offset",
    "the capture applied to a twin without arrays gives the same capture, and again is refused with 2828",
    "the text and the XML form of the script leave the same machine",
};

namespace {

enum Invariant : std::size_t { Crash, NoWrite, Status, Agree, Unnamed, Clone, Forms };

constexpr std::uint32_t kMiniportControl = 0x0004D008u;

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void writeFile(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// ---------------------------------------------------------------------------
// The hang guard

std::atomic<std::uint64_t> g_seed{0};
std::atomic<long long> g_deadline{0};  // steady-clock seconds; 0: no case running
std::once_flag g_watchdog;

long long nowSeconds()
{
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void nameCase()
{
    std::fprintf(stderr, "\n[ invariant ] the case of seed %llu stopped the sweep; run it again with "
                         "ZRN_SWEEP_SEED=%llu\n",
                 static_cast<unsigned long long>(g_seed.load()), static_cast<unsigned long long>(g_seed.load()));
}

// Without the sanitizers (the long sweep's build) a crash names the case
// itself: with write alone, as a signal handler may.
void nameCaseOnSignal(int signal)
{
    char text[160];
    std::size_t length = 0;
    const auto put = [&](const char* part) {
        while (*part != '\0' && length < sizeof text) {
            text[length++] = *part++;
        }
    };
    char digits[24];
    std::size_t count = 0;
    for (std::uint64_t seed = g_seed.load(); count == 0 || seed != 0; seed /= 10) {
        digits[count++] = static_cast<char>('0' + seed % 10);
    }
    char number[24];
    for (std::size_t i = 0; i < count; ++i) {
        number[i] = digits[count - 1 - i];
    }
    number[count] = '\0';
    put("\n[ invariant ] the case of seed ");
    put(number);
    put(" stopped the sweep (a signal); run it again with ZRN_SWEEP_SEED=");
    put(number);
    put("\n");
    (void)!::write(2, text, length);
    ::signal(signal, SIG_DFL);
    ::raise(signal);
}

bool sanitized()
{
#ifdef ZRN_SANITIZED
    return true;
#else
    return false;
#endif
}

}  // namespace

void guardCase(std::uint64_t seed, unsigned seconds)
{
    std::call_once(g_watchdog, [] {
#ifdef ZRN_HAS_SANITIZER_CALLBACK
        __sanitizer_set_death_callback(&nameCase);
#endif
        if (!sanitized()) {
            for (const int signal : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) {
                ::signal(signal, &nameCaseOnSignal);
            }
        }
        std::thread([] {
            for (;;) {
                std::this_thread::sleep_for(std::chrono::seconds(1));
                const long long deadline = g_deadline.load();
                if (deadline != 0 && nowSeconds() > deadline) {
                    std::fprintf(stderr, "\n[ invariant ] hang: the case ran past its bound\n");
                    nameCase();
                    std::abort();
                }
            }
        }).detach();
    });
    g_seed = seed;
    g_deadline = nowSeconds() + seconds;
}

void caseDone()
{
    g_deadline = 0;
}

// ---------------------------------------------------------------------------
// The runner

Runner::Runner()
{
    // A memory file system where there is one: a case writes, syncs and
    // renames its machine files dozens of times, which a disk makes slow.
    const char* base = std::getenv("ZRN_SWEEP_FOLDER");
    std::string parent = base != nullptr && *base != '\0' ? base : "";
    if (parent.empty()) {
        std::error_code ignored;
        parent = std::filesystem::is_directory("/dev/shm", ignored) && ::access("/dev/shm", W_OK) == 0 ? "/dev/shm"
                                                                                                    : "/tmp";
    }
    std::string folder = parent + "/zrn-invariants-XXXXXX";
    if (::mkdtemp(&folder[0]) == nullptr) {
        std::abort();
    }
    root_ = folder;
    char here[4096];
    home_ = ::getcwd(here, sizeof here) != nullptr ? here : "/";
}

Runner::~Runner()
{
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
}

ProgramRun Runner::input(const std::string& machineText, const std::string& script, bool xml)
{
    const std::string name = xml ? "in.XML" : "in.ini";
    return run(machineText, {"-i", name}, name, script);
}

ProgramRun Runner::capture(const std::string& machineText)
{
    return run(machineText, {"-c"}, std::string(), std::string());
}

ProgramRun Runner::run(const std::string& machineText, const std::vector<std::string>& arguments,
                       const std::string& scriptName, const std::string& script)
{
    ++runs_;
    // A folder and machine file of its own: the emulator keeps the last state
    // it read, known by the file's identity.
    const std::string folder = root_ + "/run" + std::to_string(runs_);
    std::filesystem::create_directory(folder);
    const std::string machineFile = folder + "/machine.json";
    json machine = json::parse(machineText);
    machine["commandLogFile"] = "requests.log";
    ProgramRun result;
    result.machineBefore = machine.dump(1);
    writeFile(machineFile, result.machineBefore);
    if (!scriptName.empty()) {
        writeFile(folder + "/" + scriptName, script);
    }
    ::setenv("ZRN_EMULATED_MACHINE", machineFile.c_str(), 1);
    if (::chdir(folder.c_str()) != 0) {
        std::abort();
    }
    std::vector<std::string> words = {"zrnscripting"};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& word : words) {
        argv.push_back(&word[0]);
    }
    argv.push_back(nullptr);
    const auto began = std::chrono::steady_clock::now();
    result.status = zrnMain(static_cast<int>(words.size()), argv.data());
    if (std::getenv("ZRN_SWEEP_TIMES") != nullptr) {
        std::fprintf(stderr, "[ run      ] %s %.3f s\n", words[1].c_str(),
                     std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count());
    }
    if (::chdir(home_.c_str()) != 0) {
        std::abort();
    }
    result.errors = readFile(folder + "/error.ini");
    result.machineAfter = readFile(machineFile);
    if (scriptName.empty()) {
        result.capture = readFile(folder + "/zrnoutput.ini");
        const std::size_t stamp = result.capture.find("; Date captured:");
        if (stamp != std::string::npos) {
            result.capture.erase(stamp, result.capture.find('\n', stamp) - stamp);
        }
    }
    // The writes sent, and those that did not go through in the end (a busy
    // answer followed by the same request taken is no failure).
    std::vector<std::pair<std::string, std::string>> writes;  // input, result
    std::ifstream log(folder + "/requests.log");
    for (std::string line; std::getline(log, line);) {
        const json entry = json::parse(line, nullptr, false);
        if (entry.is_discarded()) {
            continue;
        }
        std::vector<std::uint8_t> in;
        if (!Emulator::parseHexBytes(entry.value("input", ""), in)) {
            continue;
        }
        if (entry.value("controlCode", 0u) == kMiniportControl &&
            entry.value("device", std::string()).find("Scsi") != std::string::npos &&
            Emulator::miniportMayChangeState(in.data(), static_cast<std::uint32_t>(in.size()))) {
            writes.emplace_back(entry.value("input", ""), entry.value("result", ""));
        }
    }
    result.writes = writes.size();
    for (std::size_t i = 0; i < writes.size(); ++i) {
        if (writes[i].second == "ok") {
            continue;
        }
        bool taken = false;
        for (std::size_t j = i + 1; j < writes.size() && !taken; ++j) {
            taken = writes[j].first == writes[i].first && writes[j].second == "ok";
        }
        result.failedWrites += taken ? 0 : 1;
    }
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    return result;
}

// ---------------------------------------------------------------------------
// Reading what a run left

namespace {

// The codes of the error file's errors, in order.
std::vector<int> errorCodes(const std::string& errors)
{
    std::vector<int> codes;
    std::istringstream lines(errors);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("ERROR: (", 0) == 0) {
            codes.push_back(std::atoi(line.c_str() + 8));
        }
    }
    return codes;
}

// Every code, errors and warnings, in order (the forms' line numbers differ).
std::vector<std::string> allCodes(const std::string& errors)
{
    std::vector<std::string> codes;
    std::istringstream lines(errors);
    for (std::string line; std::getline(lines, line);) {
        const std::size_t open = line.find(": (");
        if (open != std::string::npos && open < 10) {
            codes.push_back(line.substr(0, open) + line.substr(open, line.find(')', open) - open + 1));
        }
    }
    return codes;
}

// The machine without what the harness adds and what a run counts down.
json comparable(const std::string& text)
{
    json machine = json::parse(text, nullptr, false);
    if (machine.is_discarded()) {
        return json();
    }
    machine.erase("commandLogFile");
    machine.erase("faults");
    return machine;
}

// The machine without what the calendar decides: the host blocks the writes
// stamp (the boot record's disk signature), the driver's event log and the
// second a transformation started. The text and XML forms of a script read
// for different times.
json configurationOf(json machine)
{
    if (!machine.is_object()) {
        return machine;
    }
    for (json& controller : machine["controllers"]) {
        controller.erase("eventLog");
        for (json& array : controller["arrays"]) {
            for (json& drive : array["logicalDrives"]) {
                drive.erase("blocks");
                // dwSignature and dwOtherVolumeSignature carry the calendar.
                if (drive.contains("configuration") && drive["configuration"].is_string()) {
                    std::string record = drive["configuration"].get<std::string>();
                    for (const std::size_t at : {std::size_t(0), std::size_t(116)}) {
                        if (record.size() >= at + 8) {
                            record.replace(at, 8, "........");
                        }
                    }
                    drive["configuration"] = record;
                }
                if (drive.contains("transformation")) {
                    drive["transformation"].erase("started");
                }
            }
        }
    }
    return machine;
}

// Where two machines first differ: the field's path and, for texts of one
// length, the first position that differs.
std::string machineDifference(const json& a, const json& b, const std::string& path = std::string())
{
    if (a.type() != b.type()) {
        return path + ": " + a.dump().substr(0, 80) + " became " + b.dump().substr(0, 80);
    }
    if (a.is_object()) {
        for (auto it = a.begin(); it != a.end(); ++it) {
            if (!b.contains(it.key())) {
                return path + "." + it.key() + " is gone";
            }
            const std::string inner = machineDifference(it.value(), b[it.key()], path + "." + it.key());
            if (!inner.empty()) {
                return inner;
            }
        }
        for (auto it = b.begin(); it != b.end(); ++it) {
            if (!a.contains(it.key())) {
                return path + "." + it.key() + " is new: " + it.value().dump().substr(0, 80);
            }
        }
        return std::string();
    }
    if (a.is_array()) {
        if (a.size() != b.size()) {
            return path + ": " + std::to_string(a.size()) + " entries became " + std::to_string(b.size());
        }
        for (std::size_t i = 0; i < a.size(); ++i) {
            const std::string inner = machineDifference(a[i], b[i], path + "[" + std::to_string(i) + "]");
            if (!inner.empty()) {
                return inner;
            }
        }
        return std::string();
    }
    if (a == b) {
        return std::string();
    }
    if (a.is_string() && a.get<std::string>().size() == b.get<std::string>().size()) {
        const std::string x = a.get<std::string>();
        const std::string y = b.get<std::string>();
        std::size_t at = 0;
        while (x[at] == y[at]) {
            ++at;
        }
        const std::size_t from = at < 8 ? 0 : at - 8;
        return path + " at character " + std::to_string(at) + ": ..." + x.substr(from, 24) + " became ..." +
               y.substr(from, 24);
    }
    return path + ": " + a.dump().substr(0, 80) + " became " + b.dump().substr(0, 80);
}

// A capture without its comments and blank lines: what a script run from it applies.
std::vector<std::string> appliedLines(const std::string& capture)
{
    std::vector<std::string> lines;
    std::istringstream in(capture);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line[0] != ';') {
            lines.push_back(line);
        }
    }
    return lines;
}

std::string firstDifference(const std::vector<std::string>& a, const std::vector<std::string>& b)
{
    for (std::size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
        const std::string left = i < a.size() ? a[i] : "(end)";
        const std::string right = i < b.size() ? b[i] : "(end)";
        if (left != right) {
            return "line " + std::to_string(i + 1) + ": \"" + left + "\" became \"" + right + "\"";
        }
    }
    return std::string();
}

// The first difference of two captures' applied lines that is not a size
// the clone rounds: a size in MiB is made again in whole cylinders of each
// data drive (at most 8 MiB less a drive), which a capture cannot carry.
std::string cloneDifference(const std::vector<std::string>& want, std::vector<std::string> got)
{
    // A controller setting the original's capture does not show (a machine
    // that never had it read back) is one the twin's first logical drive
    // brings by default: not carried.
    std::map<std::string, std::set<std::string>> shown;  // by controller line
    std::string controller;
    for (const std::string& line : want) {
        controller = line.rfind("Controller= ", 0) == 0 ? line : controller;
        shown[controller].insert(line.substr(0, line.find('=')));
    }
    bool settings = false;
    controller.clear();
    got.erase(std::remove_if(got.begin(), got.end(),
                             [&](const std::string& line) {
                                 if (line.rfind("Controller= ", 0) == 0) {
                                     settings = true;
                                     controller = line;
                                     return false;
                                 }
                                 if (line.rfind("Array= ", 0) == 0 || line.rfind("ArrayR0= ", 0) == 0 ||
                                     line.rfind("CachingArray= ", 0) == 0) {
                                     settings = false;
                                 }
                                 return settings && shown[controller].count(line.substr(0, line.find('='))) == 0;
                             }),
              got.end());
    if (want.size() != got.size()) {
        return firstDifference(want, got);
    }
    std::uint64_t drives = 1;
    for (std::size_t i = 0; i < want.size(); ++i) {
        if (want[i].rfind("Drive= ", 0) == 0) {
            drives = static_cast<std::uint64_t>(std::count(want[i].begin(), want[i].end(), ',')) + 1;
        }
        if (want[i] == got[i]) {
            continue;
        }
        if (want[i].rfind("Size= ", 0) == 0 && got[i].rfind("Size= ", 0) == 0) {
            const std::uint64_t wanted = std::strtoull(want[i].c_str() + 6, nullptr, 10);
            const std::uint64_t made = std::strtoull(got[i].c_str() + 6, nullptr, 10);
            if (made <= wanted && wanted - made <= 8 * drives) {
                continue;
            }
        }
        return firstDifference(std::vector<std::string>(want.begin() + static_cast<std::ptrdiff_t>(i), want.end()),
                               std::vector<std::string>(got.begin() + static_cast<std::ptrdiff_t>(i), got.end())) +
               " (applied line " + std::to_string(i + 1) + ")";
    }
    return std::string();
}

std::vector<std::string> linesOf(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

bool healthyDrive(const json& drive)
{
    return !(drive.contains("failed") && drive["failed"] == true) &&
           !(drive.contains("predictiveFailure") && drive["predictiveFailure"] == true);
}

// The drives a capture notes in predictive failure, as "<slot> <address>".
std::set<std::string> predictiveFailures(const std::string& capture)
{
    static const std::regex noted("([0-9A-Za-z]+(:[0-9A-Za-z]+)+) \\([^)]*\\) Predictive Fail State");
    std::set<std::string> found;
    std::string slot;
    for (const std::string& line : linesOf(capture)) {
        if (line.rfind("Controller= SLOT ", 0) == 0) {
            slot = line.substr(17);
        } else if (line.rfind("; ", 0) == 0) {
            for (std::sregex_iterator it(line.begin(), line.end(), noted), end; it != end; ++it) {
                found.insert(slot + " " + (*it)[1].str());
            }
        }
    }
    return found;
}

// Why the capture cannot be made again on a twin as it is, or "": a spare
// in predictive failure (a spare list takes healthy drives only, 2833; the
// twin's capture, where every drive is unassigned, notes them); a
// controller with logical drives and no drive in good health (it counts as
// not configured, so its settings and caching are refused); an array a
// failed transformation left with its logical drives not contiguous (some
// drives keep a RAID level the new drive count does not offer).
std::string notCarried(const json& machine, const CaptureModel& capture, const std::function<std::string()>& twin)
{
    bool spares = false;
    for (const CapturedController& shown : capture.controllers) {
        const json* controller = nullptr;
        for (const json& each : machine["controllers"]) {
            controller = std::to_string(each.value("slot", 0)) == shown.slot ? &each : controller;
        }
        if (controller == nullptr || !controller->contains("physicalDrives")) {
            continue;
        }
        const json& drives = (*controller)["physicalDrives"];
        if (!shown.arrays.empty() && std::none_of(drives.begin(), drives.end(), healthyDrive)) {
            return "no drive in good health on slot " + shown.slot;
        }
        for (const CapturedArray& array : shown.arrays) {
            if (array.status.find("Logical Drives Not Contiguous") != std::string::npos) {
                return "array " + array.label + " not contiguous";
            }
            spares = spares || (!array.spares.empty() && !std::all_of(drives.begin(), drives.end(), healthyDrive));
        }
    }
    if (spares) {
        const std::set<std::string> failing = predictiveFailures(twin());
        for (const CapturedController& shown : capture.controllers) {
            for (const CapturedArray& array : shown.arrays) {
                for (const std::string& spare : array.spares) {
                    if (failing.count(shown.slot + " " + spare) != 0) {
                        return "spare " + spare + " in predictive failure";
                    }
                }
            }
        }
    }
    return std::string();
}

// A clone refused with 2843 only for the whole-cylinder rounding of a size
// in MiB: the last logical drive of drives filled to their end asks for up
// to 8 MiB a data drive more than whole cylinders leave, or a drive of the
// smallest size, rounded down to whole MiB, for less than the smallest. The
// capture with that drive's size made what the twin can hold (the maximum,
// or its blocks), or "" when the refusal is anything else.
std::string resizedForTwin(const std::string& capture, const std::string& errors)
{
    // Its first error: those after it may follow from the drive not made.
    const std::vector<int> codes = errorCodes(errors);
    if (codes.empty() || codes.front() != 2843) {
        return std::string();
    }
    unsigned long long volume = 0, requested = 0, least = 0, most = 0;
    char slot[32] = {};
    const std::size_t at = errors.find("ERROR: (2843) Invalid Size Volume: ");
    const std::size_t context = errors.find(", SLOT ", at);
    if (at == std::string::npos || context == std::string::npos ||
        std::sscanf(errors.c_str() + at, "ERROR: (2843) Invalid Size Volume: %llu, Requested: %llu MB, Min: %llu "
                                         "MB, Max: %llu MB",
                    &volume, &requested, &least, &most) != 4 ||
        std::sscanf(errors.c_str() + context, ", SLOT %31s", slot) != 1) {
        return std::string();
    }
    std::vector<std::string> lines = linesOf(capture);
    bool inController = false;
    std::uint64_t drives = 1;
    std::size_t size = lines.size();
    std::size_t blocks = lines.size();
    for (std::size_t i = 0; i < lines.size() && size == lines.size(); ++i) {
        const std::string& line = lines[i];
        if (line.rfind("Controller= ", 0) == 0) {
            inController = line == std::string("Controller= SLOT ") + slot;
        } else if (inController && line.rfind("Drive= ", 0) == 0) {
            drives = static_cast<std::uint64_t>(std::count(line.begin(), line.end(), ',')) + 1;
        } else if (inController && line == "LogicalDrive= " + std::to_string(volume)) {
            for (std::size_t j = i + 1; j < lines.size() && lines[j].rfind("LogicalDrive= ", 0) != 0 &&
                                        lines[j].rfind("Array= ", 0) != 0 && lines[j].rfind("Controller= ", 0) != 0;
                 ++j) {
                size = lines[j] == "Size= " + std::to_string(requested) ? j : size;
                blocks = lines[j].rfind("; SizeBlocks= ", 0) == 0 ? j : blocks;
            }
            break;
        }
    }
    if (size == lines.size()) {
        return std::string();
    }
    if (requested > most && requested - most <= 8 * drives) {
        lines[size] = "Size= " + std::to_string(most);
    } else if (requested == least && blocks != lines.size()) {
        // Rounded down below the smallest size: its blocks instead.
        lines[size] = lines[blocks].substr(2);
        lines[blocks] = "; Size= " + std::to_string(requested);
    } else {
        return std::string();
    }
    std::string text;
    for (const std::string& line : lines) {
        text += line + "\n";
    }
    return text;
}

std::string upperText(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return text;
}

// The first block of each logical drive the machine holds, by identifier. A
// machine as generated leaves them out: a logical drive's number is then the
// next free one, its data after the logical drives before it, and its
// identifier the one the capture shows for that number.
std::map<std::string, std::uint64_t> dataOffsets(const std::string& machineText, const CaptureModel& capture)
{
    std::map<std::string, std::uint64_t> offsets;
    const json machine = json::parse(machineText, nullptr, false);
    if (machine.is_discarded()) {
        return offsets;
    }
    for (const json& controller : machine.value("controllers", json::array())) {
        const std::string slot = std::to_string(controller.value("slot", 0));
        std::size_t number = 0;
        for (const json& array : controller.value("arrays", json::array())) {
            std::uint64_t offset = 0;
            for (const json& drive : array.value("logicalDrives", json::array())) {
                const std::size_t own = drive.value("number", number);
                number = own + 1;
                offset = drive.value("dataOffset", offset);
                std::string id = drive.value("identifier", std::string());
                if (id.empty()) {
                    for (const CapturedController& shown : capture.controllers) {
                        for (const CapturedArray& each : shown.arrays) {
                            for (const CapturedLogicalDrive& ld : each.logicalDrives) {
                                if (shown.slot == slot && ld.number == std::to_string(own + 1)) {
                                    id = ld.uniqueId;
                                }
                            }
                        }
                    }
                }
                if (!id.empty()) {
                    offsets[upperText(id)] = offset;
                }
                offset += drive.value("blocksPerDrive", 0ull);
            }
        }
    }
    return offsets;
}

// What a script asks of one controller, read from its lines.
struct ScriptView {
    struct Block {
        std::string label;
        int line = 0;  // of its header in the text form, as warning 4014 names it
        std::vector<Line> lines;
        std::vector<std::pair<std::string, std::vector<Line>>> logicalDrives;
        std::vector<int> driveLines;  // the header line of each logical-drive block
    };
    struct Controller {
        std::string slot;
        bool clears = false;
        std::vector<Block> arrays;
    };
    std::string action;
    std::string method;
    std::vector<Controller> controllers;
};

ScriptView viewOf(const Script& script)
{
    ScriptView view;
    int number = 0;  // counted as Script::text() writes the lines
    for (const Line& line : script.lines) {
        const std::string key = upperText(line.key);
        number += blockLevel(line.key) == 2 || blockLevel(line.key) == 3 ? 2 : 1;
        if (key == "ACTION") {
            view.action = upperText(line.value);
        } else if (key == "METHOD") {
            view.method = upperText(line.value);
        } else if (key == "CONTROLLER") {
            view.controllers.push_back(ScriptView::Controller{});
            const std::string value = upperText(line.value);
            view.controllers.back().slot = value.rfind("SLOT ", 0) == 0 ? value.substr(5) : value;
        } else if (view.controllers.empty()) {
            continue;
        } else if (key == "CLEARCONFIGURATIONWITHDATALOSS") {
            view.controllers.back().clears = true;
        } else if (key == "ARRAY" || key == "ARRAYR0" || key == "CACHINGARRAY") {
            view.controllers.back().arrays.push_back(ScriptView::Block{});
            view.controllers.back().arrays.back().label = key == "ARRAY" ? line.value : std::string();
            view.controllers.back().arrays.back().line = number;
        } else if (view.controllers.back().arrays.empty()) {
            continue;
        } else if (key == "LOGICALDRIVE") {
            view.controllers.back().arrays.back().logicalDrives.emplace_back(line.value, std::vector<Line>{});
            view.controllers.back().arrays.back().driveLines.push_back(number);
        } else if (!view.controllers.back().arrays.back().logicalDrives.empty()) {
            view.controllers.back().arrays.back().logicalDrives.back().second.push_back(line);
        } else {
            view.controllers.back().arrays.back().lines.push_back(line);
        }
    }
    return view;
}

const Line* find(const std::vector<Line>& lines, const char* key)
{
    for (const Line& line : lines) {
        if (upperText(line.key) == key) {
            return &line;
        }
    }
    return nullptr;
}

bool allDigits(const std::string& text)
{
    return !text.empty() && std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c) != 0; });
}

std::vector<std::string> listOf(const std::string& text)
{
    std::vector<std::string> items;
    std::stringstream in(text);
    for (std::string item; std::getline(in, item, ',');) {
        const std::size_t first = item.find_first_not_of(' ');
        const std::size_t last = item.find_last_not_of(' ');
        if (first != std::string::npos) {
            items.push_back(upperText(item.substr(first, last - first + 1)));
        }
    }
    std::sort(items.begin(), items.end());
    return items;
}

std::vector<std::string> sortedUpper(std::vector<std::string> items)
{
    for (std::string& item : items) {
        item = upperText(item);
    }
    std::sort(items.begin(), items.end());
    return items;
}

const CapturedController* controllerOf(const CaptureModel& model, const std::string& slot)
{
    for (const CapturedController& controller : model.controllers) {
        if (controller.slot == slot) {
            return &controller;
        }
    }
    return nullptr;
}

const CapturedLogicalDrive* driveNumbered(const CapturedController* controller, const std::string& number,
                                          const CapturedArray** in = nullptr)
{
    if (controller == nullptr) {
        return nullptr;
    }
    for (const CapturedArray& array : controller->arrays) {
        for (const CapturedLogicalDrive& drive : array.logicalDrives) {
            if (drive.number == number) {
                if (in != nullptr) {
                    *in = &array;
                }
                return &drive;
            }
        }
    }
    return nullptr;
}

// The quoted "LOGICALDRIVE= n" and "ARRAY= X" names of the 4014 warnings,
// each with the line it names (`"ARRAY= B", line 7` as "ARRAY= B@7"): a script
// may name one array or logical drive in several blocks, and only the blocks
// listed were left.
std::set<std::string> notApplied(const std::string& errors)
{
    std::set<std::string> names;
    std::istringstream lines(errors);
    for (std::string line; std::getline(lines, line);) {
        if (!contains(line, "(4014)")) {
            continue;
        }
        for (std::size_t at = line.find('"'); at != std::string::npos; at = line.find('"', at + 1)) {
            const std::size_t end = line.find('"', at + 1);
            if (end == std::string::npos) {
                break;
            }
            std::string name = line.substr(at + 1, end - at - 1);
            const std::string lineMark = ", line ";
            if (line.compare(end + 1, lineMark.size(), lineMark) == 0) {
                const std::size_t digits = end + 1 + lineMark.size();
                name += "@" + line.substr(digits, line.find_first_not_of("0123456789", digits) - digits);
            }
            names.insert(name);
            at = end;
        }
    }
    return names;
}

void violate(CaseResult& result, std::size_t invariant, const std::string& detail)
{
    result.violations.push_back(Violation{invariant, detail});
}

// The exit status and the error file of one run agree, and a write that did
// not go through is reported as an error.
void checkStatus(CaseResult& result, const ProgramRun& run, const char* which)
{
    ++result.checked[Status];
    const std::vector<int> codes = errorCodes(run.errors);
    const int expected = codes.empty() ? 0 : codes.back();
    if (run.status != expected) {
        violate(result, Status,
                std::string(which) + ": exit status " + std::to_string(run.status) + ", last error " +
                    std::to_string(expected) + "\n" + run.errors);
    }
    if (run.failedWrites != 0 && codes.empty()) {
        violate(result, Status, std::string(which) + ": " + std::to_string(run.failedWrites) +
                                    " write(s) failed, no error reported\n" + run.errors);
    }
    ++result.checked[NoWrite];
    if (run.writes == 0 && run.machineAfter != run.machineBefore) {
        violate(result, NoWrite, std::string(which) + ": no write was sent but the machine file changed\n" +
                                     firstDifference(linesOf(run.machineBefore), linesOf(run.machineAfter)) + "\n" +
                                     run.errors);
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// The case of a seed and its check

RunnableCase caseOfSeed(std::uint64_t seed, Runner& runner, bool small)
{
    Rng rng(seed);
    RunnableCase runnable;
    runnable.seed = seed;
    runnable.machine = generateMachine(rng, small);
    runnable.capture = runner.capture(runnable.machine.dump()).capture;
    runnable.script = generateScript(rng, runnable.machine, readCapture(runnable.capture));
    runnable.fault = generateFault(rng);
    return runnable;
}

CaseResult checkCase(const RunnableCase& runnable, Runner& runner, std::size_t only)
{
    CaseResult result;
    const auto wanted = [&](std::size_t invariant) { return only == kInvariantCount || only == invariant; };
    ++result.checked[Crash];
    json faulted = runnable.machine;
    if (!runnable.fault.is_null()) {
        faulted["faults"] = json::array({runnable.fault});
    }
    const std::string start = faulted.dump();

    const std::string machineText = runnable.machine.dump();
    const CaptureModel before =
        readCapture(runnable.capture.empty() ? runner.capture(machineText).capture : runnable.capture);

    const ProgramRun run = runner.input(start, runnable.script.text(), false);
    checkStatus(result, run, "the run");
    json after = comparable(run.machineAfter);
    if (after.is_null()) {
        violate(result, Agree, "the machine file after the run cannot be read");
        return result;
    }
    if (!wanted(Agree) && !wanted(Unnamed) && !wanted(Clone) && !wanted(Forms)) {
        return result;
    }
    const ProgramRun second = runner.capture(after.dump());
    checkStatus(result, second, "the capture after");
    const CaptureModel now = readCapture(second.capture);
    const ScriptView view = viewOf(runnable.script);
    const bool reconfigure = view.action == "RECONFIGURE";
    const bool custom = view.method != "AUTO";
    const bool clean = errorCodes(run.errors).empty();

    // Logical drives the script did not name.
    if (wanted(Unnamed)) {
        ++result.checked[Unnamed];
        const std::map<std::string, std::uint64_t> offsetsBefore = dataOffsets(machineText, before);
        const std::map<std::string, std::uint64_t> offsetsAfter = dataOffsets(run.machineAfter, now);
        for (const CapturedController& controller : before.controllers) {
            const ScriptView::Controller* block = nullptr;
            for (const ScriptView::Controller& each : view.controllers) {
                block = each.slot == controller.slot ? &each : block;
            }
            if (block != nullptr && block->clears) {
                continue;
            }
            for (const CapturedArray& array : controller.arrays) {
                bool arrayNamed = false;
                std::set<std::string> named;
                if (block != nullptr && reconfigure) {
                    for (const ScriptView::Block& arrayBlock : block->arrays) {
                        if (upperText(arrayBlock.label) == upperText(array.label)) {
                            arrayNamed = true;
                        }
                        for (const auto& drive : arrayBlock.logicalDrives) {
                            named.insert(drive.first);
                            arrayNamed = arrayNamed || upperText(arrayBlock.label) == upperText(array.label);
                        }
                    }
                }
                // A logical drive named in another array's block moves nothing here,
                // but a named one of this array may move those after it.
                bool sameArrayNamed = arrayNamed;
                for (const CapturedLogicalDrive& drive : array.logicalDrives) {
                    sameArrayNamed = sameArrayNamed || named.count(drive.number) != 0;
                }
                for (const CapturedLogicalDrive& drive : array.logicalDrives) {
                    if (named.count(drive.number) != 0 || drive.uniqueId.empty()) {
                        continue;
                    }
                    const CapturedArray* laterArray = nullptr;
                    const CapturedLogicalDrive* later = now.byUniqueId(drive.uniqueId, &laterArray);
                    const std::string where = "slot " + controller.slot + ", logical drive " + drive.number + " (" +
                                              drive.uniqueId + ")";
                    if (later == nullptr) {
                        violate(result, Unnamed, where + " is gone\n" + run.errors);
                        continue;
                    }
                    // A mirror whose array is expanded to an odd number of
                    // drives becomes RAID 5 or 6 of the same size.
                    const bool mirrorToParity = arrayNamed && laterArray != nullptr &&
                                                laterArray->drives.size() % 2 == 1 &&
                                                (drive.raid == "1" || drive.raid == "10") &&
                                                (later->raid == "5" || later->raid == "6");
                    // A mirror's name follows its array's drive count: RAID 1
                    // on two drives is RAID 1+0 on four or more (and 1 ADM on
                    // three is 10 ADM on six or more), either way.
                    const auto mirrorName = [](const std::string& raid) {
                        return raid == "1" || raid == "10" ? 1 : raid == "1ADM" || raid == "10ADM" ? 2 : 0;
                    };
                    const bool mirrorRenamed = arrayNamed && mirrorName(drive.raid) != 0 &&
                                               mirrorName(drive.raid) == mirrorName(later->raid);
                    if ((later->raid != drive.raid && !mirrorToParity && !mirrorRenamed) ||
                        later->sizeBlocks != drive.sizeBlocks) {
                        violate(result, Unnamed,
                                where + ": RAID " + drive.raid + ", " + drive.sizeBlocks + " blocks became RAID " +
                                    later->raid + ", " + later->sizeBlocks + " blocks\n" + run.errors);
                    }
                    const auto was = offsetsBefore.find(drive.uniqueId);
                    const auto is = offsetsAfter.find(drive.uniqueId);
                    if (!sameArrayNamed && was != offsetsBefore.end() && is != offsetsAfter.end() &&
                        was->second != is->second) {
                        violate(result, Unnamed,
                                where + ": data offset " + std::to_string(was->second) + " became " +
                                    std::to_string(is->second) + "\n" + run.errors);
                    }
                }
            }
        }

    }

    // What the error file says against the capture.
    if (wanted(Agree)) {
        ++result.checked[Agree];
        const std::set<std::string> left = notApplied(run.errors);
        const auto has = [](const std::vector<Line>& lines, const char* key) { return find(lines, key) != nullptr; };
        const auto resizes = [&](const std::vector<Line>& lines) {
            return has(lines, "SIZE") || has(lines, "SIZEBLOCKS") || has(lines, "SHRINKSIZE") || has(lines, "RAID");
        };
        const auto deletes = [](const std::vector<Line>& lines) {
            const Line* size = find(lines, "SIZE");
            return size != nullptr && size->value == "0";
        };
        for (const ScriptView::Controller& block : view.controllers) {
            const CapturedController* was = controllerOf(before, block.slot);
            const CapturedController* is = controllerOf(now, block.slot);
            if (was == nullptr || is == nullptr || !custom) {
                continue;
            }
            // The logical-drive blocks in file order. A Reconfigure applies the
            // array blocks from the last to the first and the logical-drive
            // blocks of each from the last to the first, so each block is
            // followed by those before it in the file: one of them naming the
            // same drive changes it again, and a renumber applied earlier may
            // give the block's number to another drive.
            struct DriveBlock {
                std::size_t array;  // index of its array block
                std::string number;
                const std::vector<Line>* lines;
                bool reached;  // neither it nor its array block is listed by 4014
            };
            std::vector<DriveBlock> drives;
            std::vector<bool> arrayReached;
            for (const ScriptView::Block& arrayBlock : block.arrays) {
                const bool arrayLeft =
                    left.count("ARRAY= " + upperText(arrayBlock.label) + "@" + std::to_string(arrayBlock.line)) != 0;
                arrayReached.push_back(!arrayLeft);
                for (std::size_t i = 0; i < arrayBlock.logicalDrives.size(); ++i) {
                    const auto& [number, lines] = arrayBlock.logicalDrives[i];
                    const bool driveLeft = left.count("LOGICALDRIVE= " + upperText(number) + "@" +
                                                      std::to_string(arrayBlock.driveLines[i])) != 0;
                    drives.push_back(DriveBlock{arrayReached.size() - 1, number, &lines, !arrayLeft && !driveLeft});
                }
            }
            for (std::size_t q = 0; reconfigure && q < drives.size(); ++q) {
                const DriveBlock& at = drives[q];
                bool renumberFirst = false;  // a renumber applied before this block
                for (std::size_t p = q + 1; p < drives.size(); ++p) {
                    renumberFirst = renumberFirst || has(*drives[p].lines, "RENUMBER");
                }
                const CapturedArray* wasArray = nullptr;
                const CapturedLogicalDrive* old = driveNumbered(was, at.number, &wasArray);
                if (old == nullptr || renumberFirst) {
                    continue;
                }
                const CapturedLogicalDrive* fresh = now.byUniqueId(old->uniqueId);
                const std::string where = "slot " + block.slot + ", logical drive " + at.number;
                if (!at.reached) {
                    // Unchanged unless a block that was applied reached it: one
                    // naming it, a renumber (numbers move, and another block's
                    // number may then name it), or a drive change of an array
                    // (a mirror expanded to an odd count becomes parity).
                    bool renumbered = false;
                    bool named = false;
                    bool resized = false;
                    for (std::size_t p = 0; p < drives.size(); ++p) {
                        if (p == q || !drives[p].reached) {
                            continue;
                        }
                        renumbered = renumbered || has(*drives[p].lines, "RENUMBER");
                        named = named || drives[p].number == at.number;
                        resized = resized || resizes(*drives[p].lines);
                    }
                    bool arrayChanged = false;
                    for (std::size_t a = 0; a < block.arrays.size(); ++a) {
                        arrayChanged = arrayChanged || (arrayReached[a] && has(block.arrays[a].lines, "DRIVE"));
                    }
                    if (named || (renumbered && resized)) {
                        continue;
                    }
                    if (fresh == nullptr || (fresh->raid != old->raid && !arrayChanged) ||
                        fresh->sizeBlocks != old->sizeBlocks || (fresh->number != old->number && !renumbered)) {
                        violate(result, Agree, where + " is named as not applied but changed\n" + run.errors);
                    }
                    continue;
                }
                if (!clean) {
                    continue;
                }
                // A run without an error did what each block asked, unless a
                // block applied after it changed the drive again.
                bool renumberAfter = false;
                bool namedAfter = false;
                bool resizedAfter = false;
                for (std::size_t p = 0; p < q; ++p) {
                    renumberAfter = renumberAfter || has(*drives[p].lines, "RENUMBER");
                    namedAfter = namedAfter || drives[p].number == at.number;
                    resizedAfter = resizedAfter || resizes(*drives[p].lines);
                }
                bool arrayChangedAfter = false;
                for (std::size_t a = 0; a < at.array; ++a) {
                    arrayChangedAfter = arrayChangedAfter || has(block.arrays[a].lines, "DRIVE");
                }
                if (namedAfter || (renumberAfter && resizedAfter)) {
                    continue;
                }
                const std::vector<Line>& lines = *at.lines;
                const Line* size = find(lines, "SIZE");
                const Line* raid = find(lines, "RAID");
                const Line* renumber = find(lines, "RENUMBER");
                if (deletes(lines)) {
                    if (fresh != nullptr) {
                        violate(result, Agree, where + ": Size= 0 reported done, the drive is still there\n" +
                                                   second.capture);
                    }
                    continue;
                }
                if (fresh == nullptr) {
                    violate(result, Agree, where + " is gone though nothing deleted it\n" + run.errors);
                    continue;
                }
                if (raid != nullptr && !arrayChangedAfter && upperText(raid->value) != upperText(fresh->raid)) {
                    violate(result, Agree, where + ": RAID= " + raid->value + " reported done, the capture shows " +
                                               fresh->raid);
                }
                // A new size is laid out in whole cylinders of 255 heads and
                // the drive's sectors, rounded down, while below the cylinder
                // limit; one within the largest size's MiB is that size.
                if (size != nullptr && allDigits(size->value) && size->value.size() < 12 &&
                    size->value != fresh->size) {
                    std::uint64_t blocks = std::stoull(size->value) * 2048;
                    const std::uint64_t cylinder = 255 * (fresh->sectors == "63" ? 63 : 32);
                    if (blocks < cylinder * 65535) {
                        blocks = blocks / cylinder * cylinder;
                    }
                    if (std::to_string(blocks / 2048) != fresh->size) {
                        violate(result, Agree, where + ": Size= " + size->value +
                                                   " reported done, the capture shows " + fresh->size);
                    }
                }
                if (renumber != nullptr && !renumberAfter && allDigits(renumber->value) &&
                    renumber->value != fresh->number) {
                    violate(result, Agree, where + ": Renumber= " + renumber->value +
                                               " reported done, the capture shows " + fresh->number);
                }
            }
            if (!clean) {
                continue;
            }
            // The drives and spares of array blocks without an error. Labels
            // follow the logical drives (a renumber or a deleted array moves
            // them, and a Configure block without a logical drive leaves no
            // array), so an array is found by its drives, or by a label only
            // where no block can have moved it.
            bool labelsMove = false;
            for (const DriveBlock& each : drives) {
                labelsMove = labelsMove || (reconfigure && (has(*each.lines, "RENUMBER") || deletes(*each.lines)));
            }
            for (std::size_t a = 0; a < block.arrays.size(); ++a) {
                const ScriptView::Block& arrayBlock = block.arrays[a];
                if (arrayBlock.label.empty() || upperText(arrayBlock.label) == "NEXT") {
                    continue;
                }
                // Blocks applied after this one: before it in a Reconfigure,
                // after it in a Configure.
                bool drivesAfter = false;
                bool sparesAfter = false;
                for (std::size_t b = 0; b < block.arrays.size(); ++b) {
                    if (b != a && (reconfigure ? b < a : b > a)) {
                        drivesAfter = drivesAfter || has(block.arrays[b].lines, "DRIVE");
                        sparesAfter = sparesAfter || has(block.arrays[b].lines, "ONLINESPARE");
                    }
                }
                bool deletedLater = false;
                for (const DriveBlock& each : drives) {
                    deletedLater = deletedLater || (reconfigure && each.array <= a && deletes(*each.lines));
                }
                const Line* list = find(arrayBlock.lines, "DRIVE");
                const Line* spares = find(arrayBlock.lines, "ONLINESPARE");
                const bool named = list != nullptr && contains(list->value, ":");
                const CapturedArray* shown = nullptr;
                if (named) {
                    for (const CapturedArray& array : is->arrays) {
                        shown = sortedUpper(array.drives) == listOf(list->value) ? &array : shown;
                    }
                    const bool kept = reconfigure ? !drivesAfter && !deletedLater : !arrayBlock.logicalDrives.empty();
                    if (!kept) {
                        continue;
                    }
                    if (shown == nullptr) {
                        violate(result, Agree, "slot " + block.slot + ", array " + arrayBlock.label + ": Drive= " +
                                                   list->value + " reported done, the capture shows another list\n" +
                                                   second.capture);
                        continue;
                    }
                } else {
                    bool existed = false;
                    for (const CapturedArray& array : was->arrays) {
                        existed = existed || upperText(array.label) == upperText(arrayBlock.label);
                    }
                    if (reconfigure ? labelsMove : !existed || block.clears) {
                        continue;
                    }
                    for (const CapturedArray& array : is->arrays) {
                        shown = upperText(array.label) == upperText(arrayBlock.label) ? &array : shown;
                    }
                }
                if (shown != nullptr && spares != nullptr && !sparesAfter && !drivesAfter && !deletedLater &&
                    (contains(spares->value, ":") || upperText(spares->value) == "NO") &&
                    (upperText(spares->value) == "NO" ? !shown->spares.empty()
                                                      : listOf(spares->value) != sortedUpper(shown->spares))) {
                    violate(result, Agree, "slot " + block.slot + ", array " + arrayBlock.label + ": OnlineSpare= " +
                                               spares->value + " reported done, the capture shows another\n" +
                                               second.capture);
                }
            }
        }
        // Logical drives the error file names as made are in the capture.
        {
            std::istringstream lines(run.errors);
            for (std::string line; std::getline(lines, line);) {
                const std::size_t made = line.find("Logical Drive = ");
                if (made == std::string::npos || !contains(line, "The logical drive was created")) {
                    continue;
                }
                const std::string number = line.substr(made + 16, line.find('.', made) - made - 16);
                const std::size_t at = line.find("SLOT ");
                const std::string slot = at == std::string::npos ? std::string() : line.substr(at + 5);
                if (driveNumbered(controllerOf(now, slot), number) == nullptr) {
                    violate(result, Agree, "logical drive " + number + " named as created is not in the capture\n" +
                                               run.errors);
                }
            }
        }

    }

    // Text and XML forms.
    if (wanted(Forms)) {
        ++result.checked[Forms];
        const ProgramRun xml = runner.input(start, runnable.script.xml(), true);
        checkStatus(result, xml, "the XML run");
        if (configurationOf(comparable(xml.machineAfter)) != configurationOf(after) || xml.status != run.status ||
            allCodes(xml.errors) != allCodes(run.errors)) {
            violate(result, Forms,
                    "status " + std::to_string(run.status) + " and " + std::to_string(xml.status) + "; " +
                        machineDifference(configurationOf(after), configurationOf(comparable(xml.machineAfter))) +
                        "\ntext:\n" + run.errors + "XML:\n" + xml.errors);
        }

    }
    if (!wanted(Clone)) {
        return result;
    }

    // The clone: the capture after the run applied to a twin of the machine
    // with the same drives and no arrays.
    bool arrays = false;
    for (const CapturedController& controller : now.controllers) {
        arrays = arrays || !controller.arrays.empty();
    }
    // A capture whose logical drives are not numbered 1, 2, ... in order
    // (a drive deleted before others) cannot be made again as it is: the
    // program asks for the numbers to be made consecutive (2836).
    bool consecutive = true;
    for (const CapturedController& controller : now.controllers) {
        std::size_t expected = 1;
        for (const CapturedArray& array : controller.arrays) {
            for (const CapturedLogicalDrive& drive : array.logicalDrives) {
                consecutive = consecutive && drive.number == std::to_string(expected++);
            }
        }
    }
    json twin = after;
    for (json& controller : twin["controllers"]) {
        controller["arrays"] = json::array();
    }
    if (!consecutive || !notCarried(after, now, [&] { return runner.capture(twin.dump()).capture; }).empty()) {
        return result;
    }
    ++result.checked[Clone];
    ProgramRun cloned = runner.input(twin.dump(), second.capture, false);
    // A size the whole cylinders cannot make again is made as the twin can
    // hold it (each logical drive once at most).
    std::string script = second.capture;
    for (std::size_t tries = 0; tries < 64; ++tries) {
        const std::string resized = resizedForTwin(script, cloned.errors);
        if (resized.empty()) {
            break;
        }
        script = resized;
        cloned = runner.input(twin.dump(), script, false);
    }
    checkStatus(result, cloned, "the clone");
    const ProgramRun third = runner.capture(comparable(cloned.machineAfter).dump());
    const std::vector<std::string> want = appliedLines(second.capture);
    const std::vector<std::string> got = appliedLines(third.capture);
    const std::string difference = cloneDifference(want, got);
    if (!difference.empty() || !errorCodes(cloned.errors).empty()) {
        violate(result, Clone,
                "the clone's capture differs, " + difference + "\n" + cloned.errors +
                    (std::getenv("ZRN_SWEEP_VERBOSE") != nullptr
                         ? "the capture:\n" + second.capture + "the clone's:\n" + third.capture
                         : std::string()));
    } else if (arrays) {
        const ProgramRun again = runner.input(comparable(cloned.machineAfter).dump(), second.capture, false);
        checkStatus(result, again, "the clone again");
        if (!contains(again.errors, "ERROR: (2828)") || again.writes != 0 ||
            comparable(again.machineAfter) != comparable(again.machineBefore)) {
            violate(result, Clone, "the capture applied again was not refused with 2828 alone (" +
                                       std::to_string(again.writes) + " writes)\n" + again.errors);
        }
    }
    return result;
}

// ---------------------------------------------------------------------------
// Shrinking

namespace {

bool stillFails(const RunnableCase& candidate, std::size_t invariant, Runner& runner)
{
    const CaseResult result = checkCase(candidate, runner, invariant);
    return std::any_of(result.violations.begin(), result.violations.end(),
                       [&](const Violation& v) { return v.invariant == invariant; });
}

// The end of the block that opens at `at`: the next line opening a block of
// the same or an outer level.
std::size_t blockEnd(const Script& script, std::size_t at)
{
    const int level = blockLevel(script.lines[at].key);
    std::size_t end = at + 1;
    while (end < script.lines.size()) {
        const int next = blockLevel(script.lines[end].key);
        if (next != 0 && next <= level) {
            break;
        }
        ++end;
    }
    return end;
}

// Removes drive `index` of a controller, renumbering the arrays' positions;
// false when an array holds it.
bool dropDrive(json& controller, std::size_t index)
{
    for (const json& array : controller["arrays"]) {
        for (const char* field : {"physicalDrives", "spares"}) {
            for (const json& position : array.value(field, json::array())) {
                if (position.get<std::size_t>() == index) {
                    return false;
                }
            }
        }
    }
    controller["physicalDrives"].erase(index);
    for (json& array : controller["arrays"]) {
        for (const char* field : {"physicalDrives", "spares"}) {
            if (array.contains(field)) {
                for (json& position : array[field]) {
                    if (position.get<std::size_t>() > index) {
                        position = position.get<std::size_t>() - 1;
                    }
                }
            }
        }
    }
    return true;
}

}  // namespace

RunnableCase shrinkCase(const RunnableCase& failing, std::size_t invariant, Runner& runner, double seconds)
{
    RunnableCase best = failing;
    best.capture.clear();
    const auto start = std::chrono::steady_clock::now();
    const auto attempt = [&](const RunnableCase& candidate) {
        if (std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() > seconds) {
            return false;
        }
        if (stillFails(candidate, invariant, runner)) {
            best = candidate;
            return true;
        }
        return false;
    };
    bool progress = true;
    while (progress) {
        progress = false;
        if (!best.fault.is_null()) {
            RunnableCase candidate = best;
            candidate.fault = json();
            progress = attempt(candidate) || progress;
        }
        // Whole blocks, outermost first, then single lines.
        for (int level = 2; level <= 4; ++level) {
            for (std::size_t at = 0; at < best.script.lines.size(); ++at) {
                if (blockLevel(best.script.lines[at].key) != level) {
                    continue;
                }
                RunnableCase candidate = best;
                candidate.script.lines.erase(candidate.script.lines.begin() + static_cast<std::ptrdiff_t>(at),
                                             candidate.script.lines.begin() +
                                                 static_cast<std::ptrdiff_t>(blockEnd(best.script, at)));
                if (attempt(candidate)) {
                    progress = true;
                    --at;
                }
            }
        }
        for (std::size_t at = 2; at < best.script.lines.size(); ++at) {
            if (blockLevel(best.script.lines[at].key) != 0) {
                continue;
            }
            RunnableCase candidate = best;
            candidate.script.lines.erase(candidate.script.lines.begin() + static_cast<std::ptrdiff_t>(at));
            if (attempt(candidate)) {
                progress = true;
                --at;
            }
        }
        // The machine: controllers, logical drives, arrays, then drives.
        for (std::size_t c = 0; best.machine["controllers"].size() > 1 && c < best.machine["controllers"].size(); ++c) {
            RunnableCase candidate = best;
            candidate.machine["controllers"].erase(c);
            if (attempt(candidate)) {
                progress = true;
                --c;
            }
        }
        for (std::size_t c = 0; c < best.machine["controllers"].size(); ++c) {
            for (std::size_t a = 0; a < best.machine["controllers"][c]["arrays"].size(); ++a) {
                json& drives = best.machine["controllers"][c]["arrays"][a]["logicalDrives"];
                if (!drives.empty()) {
                    RunnableCase candidate = best;
                    candidate.machine["controllers"][c]["arrays"][a]["logicalDrives"].erase(drives.size() - 1);
                    progress = attempt(candidate) || progress;
                }
            }
            for (std::size_t a = best.machine["controllers"][c]["arrays"].size(); a > 0; --a) {
                RunnableCase candidate = best;
                candidate.machine["controllers"][c]["arrays"].erase(a - 1);
                progress = attempt(candidate) || progress;
            }
            for (std::size_t d = best.machine["controllers"][c]["physicalDrives"].size(); d > 0; --d) {
                RunnableCase candidate = best;
                if (dropDrive(candidate.machine["controllers"][c], d - 1)) {
                    progress = attempt(candidate) || progress;
                }
            }
        }
    }
    return best;
}

std::string printedCase(const RunnableCase& runnable, const Violation& violation)
{
    json machine = runnable.machine;
    if (!runnable.fault.is_null()) {
        machine["faults"] = json::array({runnable.fault});
    }
    std::string text = "// Shrunk from seed " + std::to_string(runnable.seed) + ": " +
                       kInvariantNames[violation.invariant] + "\n// " + violation.detail.substr(0, violation.detail.find('\n')) +
                       "\nconst char* const kMachine = R\"json(" + machine.dump(2) + ")json\";\n" +
                       "const char* const kScript = R\"ini(" + runnable.script.text() + ")ini\";\n";
    return text;
}

}  // namespace Invariants
