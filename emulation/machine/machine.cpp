#include "emulation/machine/machine.h"

#include "emulation/machine/machine_index.h"
#include "emulation/machine/machine_model.h"
#include "emulation/machine/machine_path.h"
#include "emulation/machine/emulated_secrets.h"
#include "emulation/machine/kestrel/kestrel_controller.h"
#include "emulation/machine/host_files.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <set>
#include <string_view>
#include <sys/stat.h>
#ifndef _WIN32
#include <sys/uio.h>
#endif
#include <thread>
#include <type_traits>
#include <unordered_set>
#include <unistd.h>
#include <vector>
#ifdef __linux__
#include <pthread.h>
#include <sys/inotify.h>
#endif

namespace Emulator {

using ControllerModels = std::vector<std::shared_ptr<const KestrelController::Model>>;

// Which parts of a changed controller are exactly the parts its last save
// wrote (see SavedPart): their texts are written again, and the checks that
// look at nothing but the part itself passed for them when they were saved.
struct PartMatch {
    std::vector<bool> members;  // by position among the members ("arrays" never)
    bool physicalDrives = false;
    std::vector<std::vector<bool>> logicalDrives;  // by array, then by place in it

    bool logicalDrive(std::size_t array, std::size_t place) const {
        return array < logicalDrives.size() && place < logicalDrives[array].size() && logicalDrives[array][place];
    }
};
using PartMatches = std::vector<PartMatch>;  // by controller position (empty: none known)

void validateMachineExcept(const nlohmann::json& machine, const std::string& file, const std::vector<bool>& unchanged,
                           ControllerModels* models = nullptr, const ControllerModels* written = nullptr,
                           const PartMatches* known = nullptr);

void throwFieldError(const std::string& file, const std::string& field, const std::string& what) {
    throw MachineError("emulated machine file " + file + ": field \"" + field + "\" " + what);
}

namespace {

using nlohmann::json;

std::string systemError() {
    return std::strerror(errno);
}

// Holds a lock on "<machine file>.lock" for its lifetime. The lock file, not
// the machine file, is locked because saves replace the machine file.
class FileLock {
public:
    FileLock(const std::string& file, Host::Lock mode) {
        const std::string lockName = file + ".lock";
        fd_ = ::open(lockName.c_str(), O_RDWR | O_CREAT | Host::kNoInherit, 0600);
        if (fd_ < 0) {
            throw MachineError("emulated machine file " + file + ": cannot open lock file " + lockName + ": " +
                               systemError());
        }
        if (Host::lockFile(fd_, mode, true) != 0) {
            const std::string reason = systemError();
            ::close(fd_);
            throw MachineError("emulated machine file " + file + ": cannot lock " + lockName + ": " + reason);
        }
    }
    ~FileLock() {
        Host::lockFile(fd_, Host::Lock::None, true);
        ::close(fd_);
    }
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

private:
    int fd_ = -1;
};

std::string parentFolder(const std::string& file) {
    const std::string::size_type slash = Host::lastSeparator(file);
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? file.substr(0, 1) : file.substr(0, slash);
}

bool fileExists(const std::string& file) {
    struct stat info {};
    return ::stat(file.c_str(), &info) == 0;
}

// The last machine file this process read or saved, kept parsed so that the
// many requests of one run do not each parse the whole file again. An entry
// serves while the file keeps its identity, size and times; a file rewritten
// in place within the file system's timestamp granularity can keep all of
// those, so inside that window the text is compared as well.
struct FileStamp {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t size = 0;
    std::int64_t modified = 0;  // nanoseconds
    std::int64_t changed = 0;   // nanoseconds

    bool operator==(const FileStamp& other) const {
        return device == other.device && inode == other.inode && size == other.size &&
               modified == other.modified && changed == other.changed;
    }
};

// Coarser than any file system's timestamps here (some keep whole seconds).
constexpr std::int64_t kTimestampGranularityNs = 2000000000;

std::int64_t wallClockNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

FileStamp stampOf(const struct stat& info) {
    FileStamp stamp;
    stamp.device = info.st_dev;
    stamp.inode = info.st_ino;
    stamp.size = info.st_size;
    stamp.modified = Host::modifiedNs(info);
    stamp.changed = Host::changedNs(info);
    return stamp;
}

bool stampOf(const std::string& file, FileStamp& stamp) {
    struct stat info {};
    if (::stat(file.c_str(), &info) != 0) {
        return false;
    }
    stamp = stampOf(info);
    return true;
}

// A file's text as the pieces it was written from, in order: a save writes
// the kept controller texts where they are instead of copying them all into
// one string (some hundred kilobytes a save) first.
struct PiecedText {
    std::vector<std::shared_ptr<const std::string>> pieces;

    PiecedText() = default;
    explicit PiecedText(std::string text) { pieces.push_back(std::make_shared<const std::string>(std::move(text))); }

    std::size_t size() const {
        std::size_t total = 0;
        for (const auto& piece : pieces) {
            total += piece->size();
        }
        return total;
    }
    bool operator==(const std::string& text) const {
        if (size() != text.size()) {
            return false;
        }
        std::size_t at = 0;
        for (const auto& piece : pieces) {
            if (text.compare(at, piece->size(), *piece) != 0) {
                return false;
            }
            at += piece->size();
        }
        return true;
    }
};

struct CachedMachine {
    bool valid = false;
    // The state was handed over by a taking read; file, stamp and text still
    // describe it, so it can be put back when the taker changes nothing.
    bool handedOut = false;
    std::string file;
    FileStamp stamp;
    std::int64_t checkedAt = 0;  // wall clock when the text was last known to match
    PiecedText text;
    // Shared with readers still holding it; a taker moves it out when no
    // reader does, else copies it.
    std::shared_ptr<json> machine;
    // The watch's event count when the file was last found to hold this
    // state (-1: not since the state was kept).
    std::int64_t quietSince = -1;
    // The save whose kept controller texts this state's controllers are (0:
    // none, as for a state parsed from the file).
    std::uint64_t generation = 0;
    // The look at the watch that last found the file holding this state (0:
    // none known).
    std::uint64_t confirmedLook = 0;

    // Whether a same-stamp rewrite after checkedAt could have gone unseen.
    bool racy() const {
        return checkedAt < std::max(stamp.modified, stamp.changed) + kTimestampGranularityNs;
    }
};

// Tells, without a look at the file, that nothing has touched it: an inotify
// watch on its folder, read without blocking. The kernel queues an event
// before the call that changed the file returns, so a change by another
// process (a rename, an in-place rewrite, new times) is counted by the next
// read here. A process watches for itself (a forked child shares its
// parent's queue and would take its events); where no watch can be made,
// every ask answers "unknown" and the file is looked at instead.
#ifdef __linux__
class FileWatch {
public:
    // The events of `file` counted so far, a number that only grows; -1
    // without a watch. Held under the cache mutex.
    std::int64_t eventsOf(const std::string& file) {
        if (fd_ < 0 || inherited() || file_ != file) {
            watch(file);
        }
        if (fd_ < 0) {
            return -1;
        }
        alignas(inotify_event) char buffer[4096];
        for (;;) {
            const ssize_t got = ::read(fd_, buffer, sizeof buffer);
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got <= 0) {
                if (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
                    close();
                    return -1;
                }
                ++looks_;
                return events_;
            }
            for (ssize_t at = 0; at < got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                const bool named = event->len > 0 && name_ == event->name;
                const bool lost = (event->mask & IN_Q_OVERFLOW) != 0;
                if (named || lost || (event->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED)) != 0) {
                    ++events_;
                }
                // Another saver's temporary file appearing (this process's own
                // is made afresh by each save and never left behind).
                if (lost || ((event->mask & (IN_CREATE | IN_MOVED_TO)) != 0 && event->len > 0 &&
                             std::strncmp(event->name, temporaryPrefix_.c_str(), temporaryPrefix_.size()) == 0 &&
                             ownTemporary_ != event->name)) {
                    ++temporaries_;
                }
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
    }

    // Looks at the watch made so far (each read of it to the end counts one);
    // never 0 once one was made. Held under the cache mutex.
    std::uint64_t looks() const { return looks_; }
    // Other savers' temporary files of `file` that appeared, counted up to the
    // last look; -1 without a watch of `file`. Held under the cache mutex.
    std::int64_t temporariesOf(const std::string& file) const {
        return fd_ < 0 || inherited() || file_ != file ? -1 : temporaries_;
    }

private:
    // A forked child still holds its parent's watch (told by a fork handler,
    // so that no request asks the process id).
    static bool& forked() {
        static bool flag = false;
        return flag;
    }
    bool inherited() const { return forked() && owner_ != ::getpid(); }

    void watch(const std::string& file) {
        static const bool handled = ::pthread_atfork(nullptr, nullptr, [] { forked() = true; }) == 0;
        (void)handled;
        close();
        ++events_;  // what was counted under another watch never matches again
        ++temporaries_;
        fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (fd_ < 0) {
            return;
        }
        owner_ = ::getpid();
        const std::uint32_t mask = IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_CREATE | IN_DELETE | IN_MOVED_FROM |
                                   IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF;
        if (::inotify_add_watch(fd_, parentFolder(file).c_str(), mask) < 0) {
            close();
            return;
        }
        file_ = file;
        const std::string::size_type slash = file.find_last_of('/');
        name_ = slash == std::string::npos ? file : file.substr(slash + 1);
        temporaryPrefix_ = name_ + ".tmp.";
        ownTemporary_ = temporaryPrefix_ + std::to_string(Host::processId());
    }
    void close() {
        if (fd_ >= 0 && !inherited()) {
            ::close(fd_);
        }
        fd_ = -1;
        file_.clear();
    }

    int fd_ = -1;
    pid_t owner_ = 0;
    std::string file_;
    std::string name_;
    std::string temporaryPrefix_;
    std::string ownTemporary_;
    std::int64_t events_ = 0;
    std::int64_t temporaries_ = 0;
    std::uint64_t looks_ = 0;
};
#else
// Without inotify every ask answers "unknown": the file is looked at.
class FileWatch {
public:
    std::int64_t eventsOf(const std::string&) { return -1; }
    std::uint64_t looks() const { return 0; }
    std::int64_t temporariesOf(const std::string&) const { return -1; }
};
#endif

// Never destroyed: a worker thread abandoned at exit may still be loading.
std::mutex& cacheMutex() {
    static std::mutex* instance = new std::mutex;
    return *instance;
}
CachedMachine& cache() {
    static CachedMachine* instance = new CachedMachine;
    return *instance;
}
FileWatch& fileWatch() {
    static FileWatch* instance = new FileWatch;
    return *instance;
}

// What parsing the dump of `value` gives back: whole numbers of 0 or more
// read back unsigned, and numbers that are not finite as null. Answers
// whether anything changed.
bool normalizeAsReread(json& value) {
    bool changed = false;
    if (value.is_structured()) {
        for (json& element : value) {
            changed = normalizeAsReread(element) || changed;
        }
    } else if (value.is_number_integer() && !value.is_number_unsigned()) {
        const std::int64_t number = value.get<std::int64_t>();
        if (number >= 0) {
            value = static_cast<std::uint64_t>(number);
            changed = true;
        }
    } else if (value.is_number_float() && !std::isfinite(value.get<double>())) {
        value = nullptr;
        changed = true;
    }
    return changed;
}

std::string readText(const std::string& file) {
    const int fd = ::open(file.c_str(), O_RDONLY | Host::kNoInherit);
    if (fd < 0) {
        throw MachineError("emulated machine file " + file + ": cannot be read: " + systemError());
    }
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    std::string text;
    struct stat info {};
    if (::fstat(fd, &info) == 0 && info.st_size > 0) {
        text.reserve(static_cast<std::size_t>(info.st_size));
    }
    char chunk[65536];
    for (;;) {
        const ssize_t got = ::read(fd, chunk, sizeof chunk);
        if (got == 0) {
            return text;
        }
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw MachineError("emulated machine file " + file + ": cannot be read: " + systemError());
        }
        text.append(chunk, static_cast<std::size_t>(got));
    }
}

// Follows the path of the value being read, so that a document the parser
// refuses can be reported by the field where it broke.
class PathTracker : public nlohmann::json_sax<json> {
public:
    bool null() override { return value(); }
    bool boolean(bool) override { return value(); }
    bool number_integer(number_integer_t) override { return value(); }
    bool number_unsigned(number_unsigned_t) override { return value(); }
    bool number_float(number_float_t, const string_t&) override { return value(); }
    bool string(string_t&) override { return value(); }
    bool binary(binary_t&) override { return value(); }
    bool start_object(std::size_t) override { return open(false); }
    bool key(string_t& name) override {
        frames_.back().key = name;
        return true;
    }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override { return open(true); }
    bool end_array() override { return close(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        return false;
    }

    // "controllers[0].physicalDrives[1].blocks": the value being read when the
    // parser stopped; `container` leaves out its last step.
    std::string path(bool container) const {
        std::string text;
        const std::size_t steps = container && !frames_.empty() ? frames_.size() - 1 : frames_.size();
        for (std::size_t i = 0; i < steps; ++i) {
            const Frame& frame = frames_[i];
            if (frame.array) {
                text += "[" + std::to_string(frame.index) + "]";
            } else if (!frame.key.empty()) {
                text += (text.empty() ? "" : ".") + frame.key;
            }
        }
        return text;
    }

private:
    struct Frame {
        bool array = false;
        std::size_t index = 0;
        std::string key;
    };

    bool value() {
        if (!frames_.empty() && frames_.back().array) {
            ++frames_.back().index;
        }
        return true;
    }
    bool open(bool array) {
        frames_.push_back(Frame{array, 0, std::string()});
        return true;
    }
    bool close() {
        frames_.pop_back();
        return value();
    }

    std::vector<Frame> frames_;
};

// One line saying why the parser refused the text, with the field where it
// stopped when there is one. The parser's own texts quote the document, which
// may hold line ends and other control characters: they become blanks.
std::string unreadableDocument(const std::string& file, const std::string& text, const json::exception& error) {
    PathTracker tracker;
    json::sax_parse(text, &tracker);
    std::string what = error.what();
    std::replace_if(what.begin(), what.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; },
                    ' ');
    const std::string prefix = "emulated machine file " + file + ": ";
    if (text.find_first_not_of(" \t\r\n") == std::string::npos) {
        return prefix + (text.empty() ? "is empty" : "holds only blanks");
    }
    if (dynamic_cast<const json::out_of_range*>(&error) != nullptr) {
        const std::string field = tracker.path(false);
        return prefix + "field \"" + (field.empty() ? "(top level)" : field) +
               "\" holds a number out of range: " + what;
    }
    const std::string within = tracker.path(true);
    return prefix + "not valid JSON" + (within.empty() ? "" : " in \"" + within + "\"") + ": " + what;
}

// Parses and validates without locking; the caller holds the lock. With
// `take`, the kept copy is handed over instead of shared (the caller saves
// the state next, which keeps it again).
std::shared_ptr<json> readCachedUnlocked(const std::string& file, bool take, std::uint64_t* generation = nullptr,
                                         std::int64_t* counted = nullptr) {
    std::int64_t events = -1;
    std::uint64_t look = 0;
    {
        // Counted before the file is looked at: a change after this counts again.
        std::lock_guard<std::mutex> hold(cacheMutex());
        events = fileWatch().eventsOf(file);
        look = events >= 0 ? fileWatch().looks() : 0;
    }
    if (counted != nullptr) {
        *counted = events;
    }
    FileStamp stamp;
    const bool stamped = stampOf(file, stamp);
    std::lock_guard<std::mutex> hold(cacheMutex());
    CachedMachine& cached = cache();
    const bool sameFile = stamped && cached.valid && cached.file == file && cached.stamp == stamp;
    const auto handOut = [&]() -> std::shared_ptr<json> {
        if (generation != nullptr) {
            *generation = cached.generation;
        }
        if (!take) {
            return cached.machine;
        }
        cached.valid = false;
        cached.handedOut = true;
        return std::move(cached.machine);
    };
    if (sameFile && !cached.racy()) {
        cached.quietSince = events;
        cached.confirmedLook = look;
        return handOut();
    }
    // Inside the window a look cannot settle, the watch still can: no event
    // since the file was found to hold the kept state.
    if (sameFile && events >= 0 && cached.quietSince == events) {
        cached.confirmedLook = look;
        return handOut();
    }
    std::string text = readText(file);
    const std::int64_t readAt = wallClockNs();
    if (sameFile && cached.text == text) {
        cached.checkedAt = readAt;
        cached.quietSince = events;
        cached.confirmedLook = look;
        return handOut();
    }
    cached.valid = false;
    cached.handedOut = false;
    cached.quietSince = -1;
    cached.generation = 0;
    cached.confirmedLook = 0;
    if (generation != nullptr) {
        *generation = 0;
    }
    auto machine = std::make_shared<json>();
    try {
        *machine = json::parse(text);
    } catch (const json::exception& e) {
        throw MachineError(unreadableDocument(file, text, e));
    }
    validateMachine(*machine, file);
    if (stamped) {
        cached.file = file;
        cached.stamp = stamp;
        cached.checkedAt = readAt;
        cached.text = PiecedText(std::move(text));
        cached.quietSince = events;
        cached.confirmedLook = look;
        if (take) {
            cached.handedOut = true;
        } else {
            cached.machine = machine;
            cached.valid = true;
        }
    }
    return machine;
}

// The kept state while nothing has touched the file since it was found to
// hold it (the watch counted no event), else when one look at the file (a
// stat, no lock) shows it is still the file that state was read from or
// saved as; null otherwise, and inside the window where a same-stamp rewrite
// could go unseen by the look.
std::shared_ptr<json> keptIfUnchanged(const std::string& file) {
    std::lock_guard<std::mutex> hold(cacheMutex());
    CachedMachine& cached = cache();
    const std::int64_t events = fileWatch().eventsOf(file);
    const std::uint64_t look = events >= 0 ? fileWatch().looks() : 0;
    if (events >= 0 && cached.valid && cached.file == file && cached.quietSince == events) {
        cached.confirmedLook = look;
        return cached.machine;
    }
    FileStamp stamp;
    if (!stampOf(file, stamp)) {
        return nullptr;
    }
    if (cached.valid && cached.file == file && cached.stamp == stamp && !cached.racy()) {
        cached.quietSince = events;
        cached.confirmedLook = look;
        return cached.machine;
    }
    return nullptr;
}

// The kept state of `file` when the look `look` found the file holding it
// and no look was made since; null otherwise.
std::shared_ptr<json> keptSinceLook(const std::string& file, std::uint64_t look) {
    std::lock_guard<std::mutex> hold(cacheMutex());
    const CachedMachine& cached = cache();
    if (look != 0 && cached.valid && cached.confirmedLook == look && fileWatch().looks() == look &&
        cached.file == file) {
        return cached.machine;
    }
    return nullptr;
}

json readUnlocked(const std::string& file, bool take = false, std::uint64_t* generation = nullptr,
                  std::int64_t* counted = nullptr) {
    std::shared_ptr<json> machine = readCachedUnlocked(file, take, generation, counted);
    if (take && machine.use_count() == 1) {
        return std::move(*machine);  // out of the cache, held by no reader
    }
    return *machine;
}

// Puts back a state a taking read handed over and its taker left unchanged,
// while the file is still the one it was read from (the caller holds the lock).
void keepUnchanged(const std::string& file, json machine, std::uint64_t generation) {
    std::int64_t events = -1;
    {
        std::lock_guard<std::mutex> hold(cacheMutex());
        events = fileWatch().eventsOf(file);
    }
    FileStamp stamp;
    const bool stamped = stampOf(file, stamp);
    std::lock_guard<std::mutex> hold(cacheMutex());
    CachedMachine& cached = cache();
    if (stamped && cached.handedOut && !cached.valid && cached.file == file && cached.stamp == stamp) {
        cached.machine = std::make_shared<json>(std::move(machine));
        cached.valid = true;
        cached.generation = generation;
        // Still quiet since it was handed out: the file holds it yet.
        // Otherwise the next load looks at the file once.
        if (events < 0 || cached.quietSince != events) {
            cached.quietSince = -1;
        }
        cached.confirmedLook = 0;
    }
    cached.handedOut = false;
}

// The controllers of the last state this process saved, each with its text
// in the file (its secrets sealed and its numbers as a reload reads them) and
// the model read of it. Most saves change one controller of many: one the
// change left as it was needs neither its checks nor its text made again.
// The checks and the text depend on the value alone, so an entry serves any
// file for as long as the state it was saved with is the one kept.
// A part of a saved controller and its text in the file: a later save of that
// controller whose part is still exactly this value writes the text again
// instead of making it.
struct SavedPart {
    std::string key;  // the member's name; empty for a logical drive
    json value;       // as a reload gives it
    std::string text;
};
using SavedParts = std::vector<std::shared_ptr<const SavedPart>>;

struct SavedController {
    std::string text;  // as the file holds it, from its "{" to its "}"
    std::shared_ptr<KeptControllerModel> model = std::make_shared<KeptControllerModel>();
    // Its members but "arrays", in order, and the logical drives of its
    // arrays, in order (empty for a controller that is no object).
    SavedParts members;
    SavedParts logicalDrives;
};
// Null where the controller is not the one saved last at its position.
using SavedControllers = std::vector<std::shared_ptr<const SavedController>>;

struct SavedState {
    SavedControllers controllers;
    // The save they are of: a state handed out with this generation still
    // holds them, unless its change says otherwise.
    std::uint64_t generation = 0;
    std::uint64_t lastGeneration = 0;
};

std::mutex& savedMutex() {
    static std::mutex* instance = new std::mutex;
    return *instance;
}
SavedState& savedState() {
    static SavedState* instance = new SavedState;
    return *instance;
}

const json* controllersOf(const json& machine) {
    const auto controllers = machine.is_object() ? machine.find("controllers") : machine.end();
    return controllers != machine.end() && controllers->is_array() && !controllers->empty() ? &*controllers
                                                                                            : nullptr;
}

#ifndef NDEBUG
std::string serializerDump(const json& value, unsigned int indent) {
    std::string text;
    nlohmann::detail::serializer<json> out(nlohmann::detail::output_adapter<char, std::string>(text), ' ');
    out.dump(value, true, false, 2, indent);
    return text;
}
#endif

// A string as the serializer writes it: most of the machine's are plain text
// and hexadecimal, which need no escapes; any other goes through the serializer.
void appendString(std::string& text, const std::string& value) {
    // Every character is looked at, with no early way out: the compiler makes
    // the loop look at many at once, and nearly every string is plain.
    unsigned char escaped = 0;
    for (const char character : value) {
        const unsigned char c = static_cast<unsigned char>(character);
        escaped |= (c < 0x20) | (c > 0x7E) | (c == '"') | (c == '\\');
    }
    if (escaped != 0) {
        text += json(value).dump();
        return;
    }
    text += '"';
    text += value;
    text += '"';
}

// Exactly the serializer's pretty text at `indent` with steps of 2, written
// straight into `text`: the serializer's own pass costs most of a save's text.
// Over a value it may change it also makes it what a reload of the text gives
// (see normalizeAsReread), which the text does not show, and answers in
// `renumbered` whether that changed anything: one walk of the value instead of two.
template <class Value>
void appendValue(std::string& text, Value& value, unsigned int indent, bool& renumbered) {
    constexpr bool normalize = !std::is_const<Value>::value;
    switch (value.type()) {
    case json::value_t::object:
    case json::value_t::array: {
        const bool object = value.is_object();
        if (value.empty()) {
            text += object ? "{}" : "[]";
            return;
        }
        text += object ? "{\n" : "[\n";
        bool first = true;
        for (auto item = value.begin(); item != value.end(); ++item) {
            if (!first) {
                text += ",\n";
            }
            first = false;
            text.append(indent + 2, ' ');
            if (object) {
                appendString(text, item.key());
                text += ": ";
            }
            appendValue(text, *item, indent + 2, renumbered);
        }
        text += '\n';
        text.append(indent, ' ');
        text += object ? '}' : ']';
        return;
    }
    case json::value_t::string:
        appendString(text, value.template get_ref<const std::string&>());
        return;
    case json::value_t::boolean:
        text += value.template get<bool>() ? "true" : "false";
        return;
    case json::value_t::null:
        text += "null";
        return;
    case json::value_t::number_integer: {
        const std::int64_t number = value.template get<std::int64_t>();
        if constexpr (normalize) {
            if (number >= 0) {
                value = static_cast<std::uint64_t>(number);
                renumbered = true;
            }
        }
        text += std::to_string(number);
        return;
    }
    case json::value_t::number_unsigned:
        text += std::to_string(value.template get<std::uint64_t>());
        return;
    case json::value_t::number_float:
        if constexpr (normalize) {
            if (!std::isfinite(value.template get<double>())) {
                value = nullptr;
                renumbered = true;
                text += "null";  // as the serializer writes it
                return;
            }
        }
        text += value.dump();
        return;
    default:
        text += value.dump();  // binary values
        return;
    }
}

// The builds with assertions make sure the text is the serializer's.
void checkText(const std::string& text, const json& value, unsigned int indent) {
#ifndef NDEBUG
    if (text != serializerDump(value, indent)) {
        throw std::logic_error("the emulated machine's text of a value differs from the serializer's");
    }
#else
    (void)text;
    (void)value;
    (void)indent;
#endif
}

std::string dumpValue(const json& value, unsigned int indent) {
    std::string text;
    bool renumbered = false;
    appendValue(text, value, indent, renumbered);
    checkText(text, value, indent);
    return text;
}

// The same, leaving `value` as a reload of the text gives it.
std::string dumpNormalizing(json& value, unsigned int indent, bool& renumbered) {
    std::string text;
    appendValue(text, value, indent, renumbered);
    checkText(text, value, indent);
    return text;
}

// Whether `a` and `b` are the same value down to the kind of every number and
// the bits of every fraction: the same text, and a value a reload leaves as
// it is when the other one is. (json's own == takes 1, 1u and 1.0 for one.)
bool sameValue(const json& a, const json& b) {
    if (a.type() != b.type()) {
        return false;
    }
    // On the containers and values themselves: a save compares every part of
    // a changed controller, and json's own iterators and getters dispatch on
    // the type at each step.
    switch (a.type()) {
    case json::value_t::object: {
        const json::object_t& x = *a.get_ptr<const json::object_t*>();
        const json::object_t& y = *b.get_ptr<const json::object_t*>();
        if (x.size() != y.size()) {
            return false;
        }
        for (auto i = x.begin(), j = y.begin(); i != x.end(); ++i, ++j) {
            if (i->first != j->first || !sameValue(i->second, j->second)) {
                return false;
            }
        }
        return true;
    }
    case json::value_t::array: {
        const json::array_t& x = *a.get_ptr<const json::array_t*>();
        const json::array_t& y = *b.get_ptr<const json::array_t*>();
        if (x.size() != y.size()) {
            return false;
        }
        for (std::size_t i = 0; i < x.size(); ++i) {
            if (!sameValue(x[i], y[i])) {
                return false;
            }
        }
        return true;
    }
    case json::value_t::string:
        return *a.get_ptr<const json::string_t*>() == *b.get_ptr<const json::string_t*>();
    case json::value_t::boolean:
        return *a.get_ptr<const json::boolean_t*>() == *b.get_ptr<const json::boolean_t*>();
    case json::value_t::null:
        return true;
    case json::value_t::number_integer:
        return *a.get_ptr<const json::number_integer_t*>() == *b.get_ptr<const json::number_integer_t*>();
    case json::value_t::number_unsigned:
        return *a.get_ptr<const json::number_unsigned_t*>() == *b.get_ptr<const json::number_unsigned_t*>();
    case json::value_t::number_float:
        return std::memcmp(a.get_ptr<const json::number_float_t*>(), b.get_ptr<const json::number_float_t*>(),
                           sizeof(json::number_float_t)) == 0;
    default:
        return false;  // binary values are never taken for the same
    }
}

const std::shared_ptr<const SavedPart>& partAt(const SavedParts* parts, std::size_t i) {
    static const std::shared_ptr<const SavedPart> none;
    return parts != nullptr && i < parts->size() ? (*parts)[i] : none;
}

// The parts of `controller` that are exactly those of `old` (the controller
// saved last at its position, or null), walked as dumpController walks them.
// The secrets are sealed after this: "encryption" is left for dumpController to compare.
PartMatch matchParts(const json& controller, const SavedController* old) {
    PartMatch match;
    if (old == nullptr || !controller.is_object() || controller.empty()) {
        return match;
    }
    std::size_t member = 0;
    std::size_t logical = 0;
    for (auto item = controller.begin(); item != controller.end(); ++item, ++member) {
        const json& value = *item;
        if (item.key() != "arrays" || !value.is_array() || value.empty()) {
            const auto& kept = partAt(&old->members, member);
            // The same member, not only the same value: the checks a part
            // is spared are those of its member's kind.
            const bool same =
                item.key() != "encryption" && kept && kept->key == item.key() && sameValue(value, kept->value);
            match.members.push_back(same);
            if (item.key() == "physicalDrives") {
                match.physicalDrives = same;
            }
            continue;
        }
        match.members.push_back(false);
        match.logicalDrives.resize(value.size());
        for (std::size_t a = 0; a < value.size(); ++a) {
            const json& array = value[a];
            const auto list = array.is_object() ? array.find("logicalDrives") : array.end();
            if (!array.is_object() || list == array.end() || !list->is_array()) {
                continue;
            }
            for (const json& drive : *list) {
                const auto& kept = partAt(&old->logicalDrives, logical++);
                match.logicalDrives[a].push_back(kept && sameValue(drive, kept->value));
            }
        }
    }
    return match;
}

// The text of `value` at `indent` (as appendValue) appended to `text`: the
// kept part's when `same` says it is exactly this value, else made (or the
// kept one's when `compare` finds it the same), with the part kept in `made`
// for the next save.
void appendPart(std::string& text, const std::string& key, json& value, const std::shared_ptr<const SavedPart>& kept,
                bool same, bool compare, unsigned int indent, SavedParts& made, bool& renumbered) {
    if (kept && kept->key == key && (same || (compare && sameValue(value, kept->value)))) {
        text += kept->text;
        made.push_back(kept);
        return;
    }
    auto part = std::make_shared<SavedPart>();
    part->key = key;
    appendValue(part->text, value, indent, renumbered);
    part->value = value;  // as normalized by its text
    text += part->text;
    made.push_back(std::move(part));
}

// Exactly dumpNormalizing(controller, 4), the parts of `old` (the controller
// saved last at its position, or null) that `match` found exactly what the
// controller holds written again, and this save's parts left in `made`. A
// save mostly changes a logical drive or two and a few small members of a
// controller holding many: the text of the rest is not made again.
std::string dumpController(json& controller, const SavedController* old, const PartMatch& match,
                           SavedController& made, bool& renumbered) {
    if (!controller.is_object() || controller.empty()) {
        return dumpNormalizing(controller, 4, renumbered);
    }
    const SavedParts* members = old != nullptr ? &old->members : nullptr;
    const SavedParts* logicalDrives = old != nullptr ? &old->logicalDrives : nullptr;
    std::string text;
    if (old != nullptr) {
        text.reserve(old->text.size() + 4096);
    }
    text += "{\n";
    bool first = true;
    for (auto item = controller.begin(); item != controller.end(); ++item) {
        if (!first) {
            text += ",\n";
        }
        first = false;
        text.append(6, ' ');
        appendString(text, item.key());
        text += ": ";
        json& value = *item;
        const std::size_t member = made.members.size();
        if (item.key() != "arrays" || !value.is_array() || value.empty()) {
            // Matched by position among the members: a save seldom adds or drops one.
            const bool same = member < match.members.size() && match.members[member];
            appendPart(text, item.key(), value, partAt(members, member), same, item.key() == "encryption", 6,
                       made.members, renumbered);
            continue;
        }
        // The arrays as appendValue writes them, each one's logical drives as parts.
        text += "[\n";
        for (std::size_t a = 0; a < value.size(); ++a) {
            if (a != 0) {
                text += ",\n";
            }
            text.append(8, ' ');
            json& array = value[a];
            if (!array.is_object() || array.empty()) {
                appendValue(text, array, 8, renumbered);
                continue;
            }
            text += "{\n";
            bool firstMember = true;
            for (auto entry = array.begin(); entry != array.end(); ++entry) {
                if (!firstMember) {
                    text += ",\n";
                }
                firstMember = false;
                text.append(10, ' ');
                appendString(text, entry.key());
                text += ": ";
                json& list = *entry;
                if (entry.key() != "logicalDrives" || !list.is_array() || list.empty()) {
                    appendValue(text, list, 10, renumbered);
                    continue;
                }
                text += "[\n";
                for (std::size_t l = 0; l < list.size(); ++l) {
                    if (l != 0) {
                        text += ",\n";
                    }
                    text.append(12, ' ');
                    const std::size_t at = made.logicalDrives.size();
                    appendPart(text, std::string(), list[l], partAt(logicalDrives, at), match.logicalDrive(a, l),
                               false, 12, made.logicalDrives, renumbered);
                }
                text += '\n';
                text.append(10, ' ');
                text += ']';
            }
            text += '\n';
            text.append(8, ' ');
            text += '}';
        }
        text += '\n';
        text.append(6, ' ');
        text += ']';
        made.members.push_back(nullptr);  // the arrays keep their place among the members
    }
    text += '\n';
    text.append(4, ' ');
    text += '}';
    checkText(text, controller, 4);
    return text;
}

// A controller's entry as saved, its text made, and whether making it
// renumbered the value.
struct MadeText {
    std::shared_ptr<SavedController> entry;
    bool renumbered = false;
};

// The saved entry of each controller of `machine` that its change left as it
// was (`untouched`, by position; null: not known) in a state of `generation`.
SavedControllers savedUnchanged(const json& machine, const std::vector<bool>* untouched, std::uint64_t generation) {
    SavedControllers unchanged;
    const json* controllers = controllersOf(machine);
    if (controllers == nullptr || untouched == nullptr || generation == 0) {
        return unchanged;
    }
    SavedControllers saved;
    {
        std::lock_guard<std::mutex> hold(savedMutex());
        if (savedState().generation != generation) {
            return unchanged;
        }
        saved = savedState().controllers;
    }
    if (saved.size() != controllers->size() || untouched->size() != controllers->size()) {
        return unchanged;
    }
    unchanged.resize(controllers->size());
    for (std::size_t i = 0; i < controllers->size(); ++i) {
        if ((*untouched)[i]) {
            unchanged[i] = saved[i];
        }
    }
    return unchanged;
}

// A change that names a controller it changed as untouched would leave the
// file without the change: the builds with assertions make sure of each.
void checkUntouched(const json& machine, const SavedControllers& unchanged) {
#ifndef NDEBUG
    const json* controllers = controllersOf(machine);
    for (std::size_t i = 0; controllers != nullptr && i < unchanged.size(); ++i) {
        if (unchanged[i] && dumpValue((*controllers)[i], 4) != unchanged[i]->text) {
            throw std::logic_error("a change of the emulated machine named controllers[" + std::to_string(i) +
                                   "] untouched and changed it");
        }
    }
#else
    (void)machine;
    (void)unchanged;
#endif
}

std::vector<bool> unchangedMarks(const SavedControllers& unchanged) {
    std::vector<bool> marks(unchanged.size());
    for (std::size_t i = 0; i < unchanged.size(); ++i) {
        marks[i] = unchanged[i] != nullptr;
    }
    return marks;
}

// Exactly machine.dump(2) and a newline, with the text of each controller in
// `unchanged` taken from its last save and that of each other one left in
// `made`; those others are left as a reload gives them.
PiecedText dumpMachine(json& machine, const SavedControllers& unchanged, const SavedControllers& last,
                       const PartMatches& matches, std::vector<MadeText>& made) {
    json* controllers = const_cast<json*>(controllersOf(machine));
    if (controllers == nullptr) {
        return PiecedText(machine.dump(2) + "\n");
    }
    made.assign(controllers->size(), MadeText());
    PiecedText pieces;
    pieces.pieces.reserve(2 * controllers->size() + 1);
    // The text between two controller texts, and around them.
    std::string text = "{\n";
    bool first = true;
    for (auto item = machine.begin(); item != machine.end(); ++item) {
        if (!first) {
            text += ",\n";
        }
        first = false;
        text += "  ";
        text += json(item.key()).dump();
        text += ": ";
        if (&*item != controllers) {
            text += dumpValue(*item, 2);
            continue;
        }
        text += "[\n";
        for (std::size_t i = 0; i < controllers->size(); ++i) {
            text += "    ";
            pieces.pieces.push_back(std::make_shared<const std::string>(std::move(text)));
            text.clear();
            std::shared_ptr<const SavedController> entry;
            if (i < unchanged.size() && unchanged[i]) {
                entry = unchanged[i];
            } else {
                made[i].entry = std::make_shared<SavedController>();
                static const PartMatch none;
                made[i].entry->text = dumpController((*controllers)[i], i < last.size() ? last[i].get() : nullptr,
                                                     i < matches.size() ? matches[i] : none, *made[i].entry,
                                                     made[i].renumbered);
                entry = made[i].entry;
            }
            pieces.pieces.emplace_back(entry, &entry->text);  // held with its entry
            text += i + 1 < controllers->size() ? ",\n" : "\n";
        }
        text += "  ]";
    }
    text += "\n}\n";
    pieces.pieces.push_back(std::make_shared<const std::string>(std::move(text)));
    return pieces;
}

// What a reload of the saved `machine` gives (see normalizeAsReread), the
// controllers in `unchanged` being so already; the others are kept, with
// their texts in `made` and the models their checks read in `models`, for
// the next save. Answers the generation of this save.
std::uint64_t normalizeSaved(json& machine, const SavedControllers& unchanged, std::vector<MadeText>& made,
                             ControllerModels& models) {
    json* controllers = const_cast<json*>(controllersOf(machine));
    if (controllers == nullptr) {
        normalizeAsReread(machine);
        std::lock_guard<std::mutex> hold(savedMutex());
        savedState().controllers.clear();
        savedState().generation = 0;
        return 0;
    }
    for (auto item = machine.begin(); item != machine.end(); ++item) {
        if (&*item != controllers) {
            normalizeAsReread(*item);
        }
    }
    SavedControllers saved(controllers->size());
    for (std::size_t i = 0; i < controllers->size(); ++i) {
        if (i < unchanged.size() && unchanged[i]) {
            saved[i] = unchanged[i];
            continue;
        }
        json& controller = (*controllers)[i];
        // Its text was made from the value as a reload gives it (dumpMachine).
        const bool renumbered = made[i].renumbered;
        std::shared_ptr<SavedController> entry = std::move(made[i].entry);
        // The checks read the model of the value as it was before its secrets
        // were sealed and its numbers normalized: it is this one's when
        // neither changed it (only the encryption settings hold secrets).
        if (!renumbered && !(controller.is_object() && controller.contains("encryption")) && i < models.size()) {
            entry->model->model = std::move(models[i]);
        }
        saved[i] = std::move(entry);
    }
    std::lock_guard<std::mutex> hold(savedMutex());
    SavedState& state = savedState();
    state.controllers.swap(saved);
    state.generation = ++state.lastGeneration;
    return state.generation;
}

// After this process saved the file, the state it saved is what a reload
// would give.
void rememberSaved(const std::string& file, PiecedText text, json machine, std::int64_t quietSince,
                   std::uint64_t look, const SavedControllers& unchanged, std::vector<MadeText>* made,
                   ControllerModels* models) {
    std::uint64_t generation = 0;
    if (made != nullptr) {
        ControllerModels none;
        generation = normalizeSaved(machine, unchanged, *made, models != nullptr ? *models : none);
    } else {
        normalizeAsReread(machine);
        std::lock_guard<std::mutex> hold(savedMutex());
        savedState().controllers.clear();
        savedState().generation = 0;
    }
    FileStamp stamp;
    const bool stamped = stampOf(file, stamp);
    std::lock_guard<std::mutex> hold(cacheMutex());
    CachedMachine& cached = cache();
    cached.valid = false;
    cached.handedOut = false;
    cached.generation = 0;
    cached.confirmedLook = 0;
    if (!stamped) {
        return;
    }
    cached.file = file;
    cached.stamp = stamp;
    cached.checkedAt = wallClockNs();
    cached.text = std::move(text);
    cached.machine = std::make_shared<json>(std::move(machine));
    cached.valid = true;
    cached.generation = generation;
    cached.quietSince = quietSince;  // -1: the next load looks at the file once
    cached.confirmedLook = quietSince >= 0 ? look : 0;
}
void writeAll(int fd, const std::string& text, const std::string& file, const std::string& temp) {
    const char* data = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        const ssize_t written = ::write(fd, data, left);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw MachineError("emulated machine file " + file + ": cannot write " + temp + ": " + systemError());
        }
        data += written;
        left -= static_cast<std::size_t>(written);
    }
}

// The pieces one after another, a batch of them per call.
void writePieces(int fd, const PiecedText& text, const std::string& file, const std::string& temp) {
#ifdef _WIN32
    // No gathered write there: each piece in turn.
    for (const auto& piece : text.pieces) {
        writeAll(fd, *piece, file, temp);
    }
#else
    constexpr std::size_t kBatch = 64;  // well below any system's IOV_MAX
    std::vector<iovec> left;
    left.reserve(text.pieces.size());
    for (const auto& piece : text.pieces) {
        if (!piece->empty()) {
            left.push_back(iovec{const_cast<char*>(piece->data()), piece->size()});
        }
    }
    std::size_t next = 0;
    while (next < left.size()) {
        const int count = static_cast<int>(std::min(kBatch, left.size() - next));
        const ssize_t written = ::writev(fd, left.data() + next, count);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw MachineError("emulated machine file " + file + ": cannot write " + temp + ": " + systemError());
        }
        // Past what went out: whole pieces, then part of the next one.
        std::size_t done = static_cast<std::size_t>(written);
        while (next < left.size() && done >= left[next].iov_len) {
            done -= left[next].iov_len;
            ++next;
        }
        if (done > 0) {
            left[next].iov_base = static_cast<char*>(left[next].iov_base) + done;
            left[next].iov_len -= done;
        }
    }
#endif
}

// A save killed between creating its temporary file and the rename leaves
// "<file>.tmp.<pid>" behind. The caller holds the exclusive lock, so no saver
// that honours it is between those steps; one that cannot see it (another pid
// namespace, a network file system) may be, so a temporary file goes only
// when its process is gone, or when it is older than any save takes.
constexpr std::int64_t kStaleTemporaryNs = 10LL * 60 * 1000000000;

// What a sweep of the folder found: whether it left another saver's
// temporary file there.
struct Sweep {
    bool removable = false;  // one it would remove (a dry sweep leaves it)
    bool leftBehind = false;
};

Sweep sweepTemporaries(const std::string& file, bool dry) {
    Sweep sweep;
    const std::string folder = parentFolder(file);
    const std::string::size_type slash = Host::lastSeparator(file);
    const std::string prefix = (slash == std::string::npos ? file : file.substr(slash + 1)) + ".tmp.";
    DIR* entries = ::opendir(folder.c_str());
    if (entries == nullptr) {
        sweep.leftBehind = true;  // not known: sweep again next time
        return sweep;  // the save itself says what is wrong with the folder
    }
    const std::int64_t now = wallClockNs();
    while (const dirent* entry = ::readdir(entries)) {
        const std::string name = entry->d_name;
        const std::string digits = name.compare(0, prefix.size(), prefix) == 0 ? name.substr(prefix.size()) : "";
        if (digits.empty() || digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        const long pid = std::stol(digits);
        if (pid == Host::processId()) {
            continue;  // this save's own name: created afresh
        }
        const std::string path = folder + "/" + name;
        std::int64_t modified = 0;
        if (!Host::regularFileModified(path, modified)) {
            continue;
        }
        if (Host::processGone(pid) || now - modified > kStaleTemporaryNs) {
            sweep.removable = true;
            if (!dry) {
                ::unlink(path.c_str());
                continue;
            }
        }
        sweep.leftBehind = true;
    }
    ::closedir(entries);
    return sweep;
}

// Where the folder was last swept clean: the file it was swept for and the
// count of other savers' temporary files the watch had seen by then.
struct SweptClean {
    std::string file;
    std::int64_t temporaries = -1;
};

SweptClean& sweptClean() {
    static SweptClean* instance = new SweptClean;
    return *instance;
}

// A sweep lists the folder, a few calls per save: it is skipped while the
// watch has seen no other saver's temporary file appear since a sweep left
// none (the caller holds the exclusive lock, and looked at the watch when it
// read the state it saves).
void removeStaleTemporaries(const std::string& file) {
    std::int64_t temporaries = -1;
    {
        std::lock_guard<std::mutex> hold(cacheMutex());
        temporaries = fileWatch().temporariesOf(file);
        const SweptClean& clean = sweptClean();
        if (temporaries >= 0 && clean.temporaries == temporaries && clean.file == file) {
#ifndef NDEBUG
            // The builds with assertions make sure a full sweep would have removed nothing.
            if (sweepTemporaries(file, true).removable) {
                throw std::logic_error("a save skipped the sweep of " + file + "'s stale temporary files");
            }
#endif
            return;
        }
    }
    const bool leftBehind = sweepTemporaries(file, false).leftBehind;
    std::lock_guard<std::mutex> hold(cacheMutex());
    SweptClean& clean = sweptClean();
    clean.file = file;
    clean.temporaries = leftBehind ? -1 : temporaries;
}

// Called with what the saved file will be (its identity, size and times) once
// its text is on the disk, before it takes the place of the file: what is to
// count only once the save is done is written then, named by that version.
using BeforeReplace = std::function<void(const FileStamp& saved)>;

// Temporary file beside the target, fsync, rename over it, fsync the folder.
void replaceWithText(const PiecedText& text, const std::string& file, const BeforeReplace* beforeReplace = nullptr) {
    removeStaleTemporaries(file);
    const std::string temp = file + ".tmp." + std::to_string(Host::processId());
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | Host::kNoInherit, 0600);
    if (fd < 0) {
        throw MachineError("emulated machine file " + file + ": cannot create " + temp + ": " + systemError());
    }
    try {
        writePieces(fd, text, file, temp);
        if (Host::syncFile(fd) != 0) {
            throw MachineError("emulated machine file " + file + ": cannot sync " + temp + ": " + systemError());
        }
        if (beforeReplace != nullptr) {
            // The rename keeps the file's identity, size and modification time.
            struct stat info {};
            if (::fstat(fd, &info) != 0) {
                throw MachineError("emulated machine file " + file + ": cannot read " + temp + ": " + systemError());
            }
            (*beforeReplace)(stampOf(info));
        }
    } catch (...) {
        ::close(fd);
        ::unlink(temp.c_str());
        throw;
    }
    ::close(fd);
    if (Host::replaceFile(temp, file) != 0) {
        const std::string reason = systemError();
        ::unlink(temp.c_str());
        throw MachineError("emulated machine file " + file + ": cannot replace: " + reason);
    }
    Host::syncFolder(parentFolder(file));
}

// Writes `text`, the dump of `machine`, as the file and keeps `machine` as
// what a reload would give; `made` holds the texts of the controllers not in
// `unchanged` (none: nothing is kept of the controllers for the next save).
// Not counted yet: the save looks at the watch itself.
constexpr std::int64_t kNotCounted = -2;

void writeTextUnlocked(PiecedText text, json machine, const std::string& file, const SavedControllers& unchanged,
                       std::vector<MadeText>* made, ControllerModels* models = nullptr,
                       std::int64_t counted = kNotCounted, const BeforeReplace* beforeReplace = nullptr) {
    // The watch counts the save's own rename as one event of the file; when
    // that is all it counts across the save, nothing else touched the file,
    // and the next load needs no look at it. `counted`: the count when the
    // saved state was read under this lock (any event since counts against it).
    std::int64_t before = counted;
    if (before == kNotCounted) {
        std::lock_guard<std::mutex> hold(cacheMutex());
        before = fileWatch().eventsOf(file);
    }
    replaceWithText(text, file, beforeReplace);
    std::int64_t after = -1;
    std::uint64_t look = 0;
    {
        std::lock_guard<std::mutex> hold(cacheMutex());
        after = fileWatch().eventsOf(file);
        look = after >= 0 ? fileWatch().looks() : 0;
    }
    const std::int64_t quietSince = before >= 0 && after == before + 1 ? after : -1;
    rememberSaved(file, std::move(text), std::move(machine), quietSince, look, unchanged, made, models);
}

// `untouched` (null: not known) marks the controllers, by position, that the
// change of a state of `generation` left as they were.
// `written` (null: none) holds the models a write read of the controllers it
// changed, by position.
void writeUnlocked(json machine, const std::string& file, const std::vector<bool>* untouched = nullptr,
                   std::uint64_t generation = 0, const ControllerModels* written = nullptr,
                   std::int64_t counted = kNotCounted, const BeforeReplace* beforeReplace = nullptr) {
    // A sealed secret seals to itself, so a controller unchanged since the
    // last save is still so once the secrets are sealed.
    const SavedControllers unchanged = savedUnchanged(machine, untouched, generation);
    // The parts of the controllers saved last, of whatever state: a part is
    // taken only where it is exactly what the controller holds.
    SavedControllers last;
    {
        std::lock_guard<std::mutex> hold(savedMutex());
        last = savedState().controllers;
    }
    PartMatches matches;
    if (const json* controllers = controllersOf(machine)) {
        matches.resize(controllers->size());
        for (std::size_t i = 0; i < controllers->size() && i < last.size(); ++i) {
            if (last[i] && !(i < unchanged.size() && unchanged[i])) {
                matches[i] = matchParts((*controllers)[i], last[i].get());
            }
        }
    }
    ControllerModels models;
    validateMachineExcept(machine, file, unchangedMarks(unchanged), &models, written, &matches);
#ifndef NDEBUG
    // The builds with assertions make sure the checks of the parts passed over would pass.
    try {
        validateMachineExcept(machine, file, unchangedMarks(unchanged));
    } catch (const MachineError& error) {
        throw std::logic_error(std::string("a save passed over a check its state fails: ") + error.what());
    }
#endif
    sealSecrets(machine);  // a fixture's plain-text secrets are never written back
    checkUntouched(machine, unchanged);
    std::vector<MadeText> made;
    PiecedText text = dumpMachine(machine, unchanged, last, matches, made);
    writeTextUnlocked(std::move(text), std::move(machine), file, unchanged, &made, &models, counted, beforeReplace);
}

void seedIfAbsent(const std::string& file) {
    if (fileExists(file)) {
        return;
    }
    FileLock lock(file, Host::Lock::Exclusive);
    if (!fileExists(file)) {
        writeUnlocked(json::parse(defaultMachineText()), file);
    }
}

std::string defaultFile() {
    const std::string file = machineFilePath();
    // An existing file has its folder; otherwise machineDirectory() creates the default one.
    if (!fileExists(file) && machineDirectory().empty()) {
        throw MachineError("emulated machine file " + file + ": " + machineFolderProblem());
    }
    return file;
}

// `path` makes the field's prefix, only for a field reported: a save checks
// every drive of the controllers it wrote.
template <class Path>
const json& memberAt(const json& object, const char* name, const Path& path, const std::string& file,
                     bool (json::*test)() const, const char* expected) {
    const auto found = object.find(std::string_view(name));  // its characters counted once
    if (found == object.end()) {
        throwFieldError(file, path() + name, "is missing");
    }
    if (!((*found).*test)()) {
        throwFieldError(file, path() + name, std::string("must be ") + expected);
    }
    return *found;
}

const json& member(const json& object, const char* name, const std::string& path, const std::string& file,
                   bool (json::*test)() const, const char* expected) {
    return memberAt(object, name, [&path] { return path; }, file, test, expected);
}

template <class Path>
void requireUnsignedAt(const json& object, const char* name, const Path& path, const std::string& file) {
    memberAt(object, name, path, file, &json::is_number_unsigned, "a whole number of 0 or more");
}

void requireUnsigned(const json& object, const char* name, const std::string& path, const std::string& file) {
    requireUnsignedAt(object, name, [&path] { return path; }, file);
}

// `known` (null: none) names the parts whose own checks passed when they were saved.
void validateController(const json& controller, const std::string& path, const std::string& file,
                        const PartMatch* known) {
    if (!controller.is_object()) {
        throwFieldError(file, path, "must be an object");
    }
    const std::string prefix = path + ".";
    requireUnsigned(controller, "slot", prefix, file);
    member(controller, "serialNumber", prefix, file, &json::is_string, "a string");

    const json& drives = member(controller, "physicalDrives", prefix, file, &json::is_array, "an array");
    for (std::size_t i = 0; !(known != nullptr && known->physicalDrives) && i < drives.size(); ++i) {
        const auto drivePath = [&] { return prefix + "physicalDrives[" + std::to_string(i) + "]"; };
        const auto within = [&] { return drivePath() + "."; };
        if (!drives[i].is_object()) {
            throwFieldError(file, drivePath(), "must be an object");
        }
        requireUnsignedAt(drives[i], "bay", within, file);
        memberAt(drives[i], "serialNumber", within, file, &json::is_string, "a string");
        requireUnsignedAt(drives[i], "blocks", within, file);
    }

    const json& arrays = member(controller, "arrays", prefix, file, &json::is_array, "an array");
    std::set<std::size_t> assigned;
    for (std::size_t a = 0; a < arrays.size(); ++a) {
        const auto arrayPath = [&] { return prefix + "arrays[" + std::to_string(a) + "]"; };
        const auto inArray = [&] { return arrayPath() + "."; };
        if (!arrays[a].is_object()) {
            throwFieldError(file, arrayPath(), "must be an object");
        }
        const json& members = memberAt(arrays[a], "physicalDrives", inArray, file, &json::is_array, "an array");
        if (members.empty()) {
            throwFieldError(file, arrayPath() + ".physicalDrives", "must name at least one drive");
        }
        for (std::size_t m = 0; m < members.size(); ++m) {
            const auto memberPath = [&] { return arrayPath() + ".physicalDrives[" + std::to_string(m) + "]"; };
            if (!members[m].is_number_unsigned() || members[m].get<std::uint64_t>() >= drives.size()) {
                throwFieldError(file, memberPath(), "must be the index of one of the controller's physical drives");
            }
            if (!assigned.insert(members[m].get<std::size_t>()).second) {
                throwFieldError(file, memberPath(), "names a drive that already belongs to an array");
            }
        }
        const json& logicals = memberAt(arrays[a], "logicalDrives", inArray, file, &json::is_array, "an array");
        for (std::size_t l = 0; l < logicals.size(); ++l) {
            if (known != nullptr && known->logicalDrive(a, l)) {
                continue;
            }
            const auto logicalPath = [&] { return arrayPath() + ".logicalDrives[" + std::to_string(l) + "]"; };
            const auto inLogical = [&] { return logicalPath() + "."; };
            if (!logicals[l].is_object()) {
                throwFieldError(file, logicalPath(), "must be an object");
            }
            memberAt(logicals[l], "raid", inLogical, file, &json::is_string, "a string");
            requireUnsignedAt(logicals[l], "blocksPerDrive", inLogical, file);
        }
    }
}

// The fields the machine's objects may hold: a misspelt optional field would
// otherwise be passed over without a word. The objects named here are those
// of the machine itself, its controllers and what they describe; the other
// sections check their own fields.
using FieldNames = std::unordered_set<std::string>;  // looked up for every field of every drive a save checks

const FieldNames kMachineFields = {"facts",         "controllers",   "commandLog",    "commandLogFile",
                                   "faults",        "registry",      "libraries",     "sasAdapters",
                                   "fibreAdapters", "plainAdapters", "cacheDriver"};
const FieldNames kFactFields = {"administrator", "processorArchitecture", "windowsVersion",
                                "healthDriver",  "romVariables",          "iplTable",
                                "virtualTime",   "clockOffsetSeconds",    "calendarStart"};
const FieldNames kFaultFields = {"device", "controlCode", "busy",        "error", "returnCode", "times",
                                 "vanish", "after",       "afterWrites", "short", "delayMs"};
const FieldNames kControllerFields = {
    "port", "present", "pci", "slot", "uiNumber", "driver", "health", "serialNumber", "boardId", "productId",
    "firmwareVersion", "firmware", "cacheModule", "nvram", "sas", "maxLogicalDrives", "maxPhysicalDrives",
    "drivesPerBus", "maxDrivesPerArray", "cache", "features", "maxRaid01StripeSize", "maxRaid45StripeSize",
    "maxRaid6StripeSize", "largeLogicalDrives", "controllerFlagBit6", "mirrorGroupInfo", "redundancy",
    "identifyPeriod", "externalVolumes", "expanders", "enclosureProcessors", "externalControllers",
    "nextVolumeIdentifier", "answers", "refusedCommands", "encryption", "ports", "enclosures", "physicalDrives",
    "eraseHold", "transformation", "arrays", "parameters", "surface", "mnpDelay", "controllerStatus",
    "statusReason", "ssdCache", "storageSystem", "eventLog", "injectedFault"};
const FieldNames kPciFields = {"vendorId", "deviceId", "subsystemVendorId", "subsystemId",
                               "domain",   "bus",      "device",            "function"};
const FieldNames kDriverFields = {"name", "version"};
const FieldNames kCacheFields = {"totalMemoryMiB", "readPercent", "disableFlag", "disabledMap",
                                 "present",        "batteries",   "batteryStatus", "readSize",
                                 "writeSize",      "configurationFlags", "disabled", "configured"};
const FieldNames kTransformationFields = {"hold", "rate"};
const FieldNames kDriveFields = {
    "number", "bay", "serialNumber", "model", "firmware", "blocks", "type", "bootMode", "port", "box", "rpm", "ssd",
    "failed", "failureReason", "predictiveFailure", "eraseState", "powerOnHours", "enduranceUsed", "wearLogFull",
    "powerCycles", "identify", "statistics", "carrierVersion", "flashMilliseconds", "deferredUpdate",
    "mnpStatistics"};
const FieldNames kArrayFields = {"physicalDrives", "spares", "logicalDrives"};
const FieldNames kLogicalDriveFields = {
    "number", "raid", "blocksPerDrive", "dataOffset", "configuration", "identifier", "activeSpares",
    "encrypted", "dataGeneration", "encryptionJob", "originalDrives", "transformation", "eraseState", "blocks",
    "volumes", "expandFailure", "mediaExchanged", "label"};
// With the chassis record, auto-revision and readiness of a storage-box enclosure (storage_box_chassis.h).
const FieldNames kEnclosureFields = {"vendor",         "product",      "revision",      "serialNumber", "port",
                                     "box",            "bays",         "external",      "alarmStatus",  "temperatureStatus",
                                     "validAlarmBits", "chassisRecord", "autoRevision", "autoRevisionOffset",
                                     "readyAfter",     "notReady"};
const FieldNames kPortFields = {"name", "external", "sasAddress"};

// The first field of `object` that is not in `known`; null when there is
// none, or when `object` is no object (its own check names what it must be).
const std::string* unknownField(const json& object, const FieldNames& known) {
    if (!object.is_object()) {
        return nullptr;
    }
    for (auto item = object.begin(); item != object.end(); ++item) {
        if (known.count(item.key()) == 0) {
            return &item.key();
        }
    }
    return nullptr;
}

void throwUnknownField(const std::string& file, const std::string& field) {
    throwFieldError(file, field, "is not a field the emulated machine knows");
}

void checkFields(const json& object, const FieldNames& known, const std::string& path, const std::string& file) {
    if (const std::string* field = unknownField(object, known)) {
        throwUnknownField(file, path + *field);
    }
}

// Each element of the list `name` of `object`. A save checks every element
// of the lists it wrote: the path is made only for a field it reports.
// `skipped` (null: none) names the elements whose fields were checked when they were saved.
void checkListFields(const json& object, const char* name, const FieldNames& known, const std::string& path,
                     const std::string& file, const std::function<bool(std::size_t)>* skipped = nullptr) {
    const auto list = object.is_object() ? object.find(name) : object.end();
    if (!object.is_object() || list == object.end() || !list->is_array()) {
        return;
    }
    for (std::size_t i = 0; i < list->size(); ++i) {
        if (skipped != nullptr && (*skipped)(i)) {
            continue;
        }
        if (const std::string* field = unknownField((*list)[i], known)) {
            throwUnknownField(file, path + name + "[" + std::to_string(i) + "]." + *field);
        }
    }
}

void checkMemberFields(const json& object, const char* name, const FieldNames& known, const std::string& path,
                       const std::string& file) {
    const auto member = object.is_object() ? object.find(name) : object.end();
    if (object.is_object() && member != object.end()) {
        checkFields(*member, known, path + name + ".", file);
    }
}

void checkKnownFields(const json& machine, const std::string& file, const std::vector<bool>& unchanged,
                      const PartMatches* known) {
    checkFields(machine, kMachineFields, "", file);
    checkMemberFields(machine, "facts", kFactFields, "", file);
    checkListFields(machine, "faults", kFaultFields, "", file);
    const auto controllers = machine.find("controllers");
    if (controllers == machine.end() || !controllers->is_array()) {
        return;
    }
    for (std::size_t c = 0; c < controllers->size(); ++c) {
        if (c < unchanged.size() && unchanged[c]) {
            continue;
        }
        const json& controller = (*controllers)[c];
        const std::string path = "controllers[" + std::to_string(c) + "].";
        checkFields(controller, kControllerFields, path, file);
        checkMemberFields(controller, "pci", kPciFields, path, file);
        checkMemberFields(controller, "driver", kDriverFields, path, file);
        checkMemberFields(controller, "cache", kCacheFields, path, file);
        checkMemberFields(controller, "transformation", kTransformationFields, path, file);
        const PartMatch* parts = known != nullptr && c < known->size() ? &(*known)[c] : nullptr;
        if (parts == nullptr || !parts->physicalDrives) {
            checkListFields(controller, "physicalDrives", kDriveFields, path, file);
        }
        checkListFields(controller, "enclosures", kEnclosureFields, path, file);
        checkListFields(controller, "ports", kPortFields, path, file);
        checkListFields(controller, "arrays", kArrayFields, path, file);
        // validateController made sure of the arrays and their lists of logical drives.
        const json& arrays = controller.at("arrays");
        for (std::size_t a = 0; a < arrays.size(); ++a) {
            const std::function<bool(std::size_t)> checked = [parts, a](std::size_t l) {
                return parts != nullptr && parts->logicalDrive(a, l);
            };
            checkListFields(arrays[a], "logicalDrives", kLogicalDriveFields, path + "arrays[" + std::to_string(a) + "].",
                            file, &checked);
        }
    }
}

}  // namespace

void validateMachine(const json& machine, const std::string& file) {
    validateMachineExcept(machine, file, std::vector<bool>());
}

// The controllers that `unchanged` marks are values that passed these checks
// before: the checks depend on the value alone.
// `models` (when given) gets the model read of each controller checked. A
// model in `written` (by position) read of the controller as it is stands for
// reading it again: reading it is what refused a state the controller would not hold.
// `known` (null: none) names, by controller, the parts of each changed one
// whose own checks passed when they were saved.
void validateMachineExcept(const json& machine, const std::string& file, const std::vector<bool>& unchanged,
                           ControllerModels* models, const ControllerModels* written, const PartMatches* known) {
    const auto skipped = [&unchanged](std::size_t i) { return i < unchanged.size() && unchanged[i]; };
    if (!machine.is_object()) {
        throwFieldError(file, "(top level)", "must be an object");
    }
    const auto facts = machine.find("facts");
    if (facts != machine.end()) {
        if (!facts->is_object()) {
            throwFieldError(file, "facts", "must be an object");
        }
        const auto administrator = facts->find("administrator");
        if (administrator != facts->end() && !administrator->is_boolean()) {
            throwFieldError(file, "facts.administrator", "must be true or false");
        }
    }
    const auto controllers = machine.find("controllers");
    if (controllers != machine.end()) {
        if (!controllers->is_array()) {
            throwFieldError(file, "controllers", "must be an array");
        }
        for (std::size_t i = 0; i < controllers->size(); ++i) {
            if (!skipped(i)) {
                validateController((*controllers)[i], "controllers[" + std::to_string(i) + "]", file,
                                   known != nullptr && i < known->size() ? &(*known)[i] : nullptr);
            }
        }
    }
    checkKnownFields(machine, file, unchanged, known);
    validatePlatformFields(machine, file, unchanged);
    // What each controller reads of its entry, as it will read it for a request.
    for (std::size_t i = 0; controllers != machine.end() && i < controllers->size(); ++i) {
        if (skipped(i)) {
            continue;
        }
        const json& controller = (*controllers)[i];
        if (written != nullptr && i < written->size() && (*written)[i] &&
            KestrelController::readOf(*(*written)[i], controller)) {
            if (models != nullptr) {
                models->resize(controllers->size());
                (*models)[i] = (*written)[i];
            }
            continue;
        }
        try {
            std::shared_ptr<const KestrelController::Model> model = KestrelController::readModelOf(controller);
            if (models != nullptr) {
                models->resize(controllers->size());
                (*models)[i] = std::move(model);
            }
        } catch (const ControllerStateError& error) {
            throwFieldError(file, "controllers[" + std::to_string(i) + "]." + error.field(), error.reason());
        }
    }
}

json loadMachine() {
    return loadMachine(defaultFile());
}

json loadMachine(const std::string& file) {
    foldCommandLog(file);
    return *loadSharedMachine(file);
}

std::shared_ptr<const json> loadSharedMachine() {
    // Every request of a run loads the machine: the usual answer costs one stat.
    if (std::shared_ptr<json> kept = keptIfUnchanged(machineFilePath())) {
        return kept;
    }
    return loadSharedMachine(defaultFile());
}

std::uint64_t confirmingLook() {
    std::lock_guard<std::mutex> hold(cacheMutex());
    const CachedMachine& cached = cache();
    return cached.valid && cached.confirmedLook == fileWatch().looks() ? cached.confirmedLook : 0;
}

std::shared_ptr<const json> loadSharedMachineSince(std::uint64_t look) {
    if (std::shared_ptr<json> kept = keptSinceLook(machineFilePath(), look)) {
        return kept;
    }
    return loadSharedMachine();
}

std::shared_ptr<const json> loadSharedMachine(const std::string& file) {
    if (std::shared_ptr<json> kept = keptIfUnchanged(file)) {
        return kept;
    }
    seedIfAbsent(file);
    FileLock lock(file, Host::Lock::Shared);
    return readCachedUnlocked(file, false);
}

namespace {

std::string journalOf(const std::string& file) {
    return file + ".commandlog";
}

// A version of the machine file, as a journal line names it: its identity,
// size and modification time, which the rename of a save keeps.
std::string versionText(const FileStamp& stamp) {
    return std::to_string(stamp.device) + ":" + std::to_string(stamp.inode) + ":" + std::to_string(stamp.size) +
           ":" + std::to_string(stamp.modified);
}

std::string versionOf(const std::string& file) {
    FileStamp stamp;
    return stampOf(file, stamp) ? versionText(stamp) : std::string("-");
}

// The journal's lines: an entry, "<version> <entry>", was logged against that
// version of the machine file; a save, "= <version> <version>", made the
// second of the first. The entries that belong to the file as it is are those
// of its version and of every version its saves came from. A file replaced
// from outside has none: the lines go with the file they were written
// against. An entry a save logs is named by the version that save makes, so
// it counts only once the save is done: a save stopped before its rename
// leaves entries of a version the file never had.
constexpr char kSaveMark[] = "= ";

// The texts of the entries in the journal's `text` that belong to the file
// of version `current`, in order.
std::vector<std::string_view> entriesOf(std::string_view text, const std::string& current) {
    struct Line {
        std::string_view version;
        std::string_view rest;  // the entry, or the version a save made
        bool save = false;
    };
    std::vector<Line> lines;
    std::string::size_type from = 0;
    while (from < text.size()) {
        const std::string::size_type end = text.find('\n', from);
        if (end == std::string::npos) {
            break;  // a line cut short by a process that was killed mid-write
        }
        std::string_view line = text.substr(from, end - from);
        from = end + 1;
        Line parsed;
        if (line.compare(0, sizeof kSaveMark - 1, kSaveMark) == 0) {
            parsed.save = true;
            line.remove_prefix(sizeof kSaveMark - 1);
        }
        const std::string_view::size_type blank = line.find(' ');
        if (blank == std::string_view::npos) {
            continue;
        }
        parsed.version = line.substr(0, blank);
        parsed.rest = line.substr(blank + 1);
        lines.push_back(parsed);
    }
    // Back from the file's version through the saves that led to it.
    std::set<std::string_view> belonging{current};
    for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
        if (line->save && belonging.count(line->rest) != 0) {
            belonging.insert(line->version);
        }
    }
    std::vector<std::string_view> entries;
    for (const Line& line : lines) {
        if (!line.save && belonging.count(line.version) != 0) {
            entries.push_back(line.rest);
        }
    }
    return entries;
}

// Appends to `machine`'s "commandLog" the journal's entries that belong to
// the file as it is now. The caller holds the exclusive lock.
void foldJournalInto(json& machine, const std::string& file) {
    const std::string journal = journalOf(file);
    struct stat info {};
    if (::stat(journal.c_str(), &info) != 0) {
        return;
    }
    const auto log = machine.find("commandLog");
    if (log == machine.end() || !log->is_array()) {
        return;  // the log was taken out of the file since: its entries go with it
    }
    const std::string text = readText(journal);
    for (const std::string_view entryText : entriesOf(text, versionOf(file))) {
        json entry = json::parse(entryText.begin(), entryText.end(), nullptr, false);
        if (!entry.is_discarded()) {
            log->push_back(std::move(entry));
        }
    }
}

// Folds the journal into the file; the caller holds the exclusive lock. The
// save is no save of the journal's (it names no version it came from), so a
// process stopped between it and the removal of the journal leaves lines that
// no longer belong to the file, which has them.
void foldUnlocked(const std::string& file) {
    const std::string journal = journalOf(file);
    struct stat info {};
    if (::stat(journal.c_str(), &info) != 0) {
        return;
    }
    if (!fileExists(file)) {
        ::unlink(journal.c_str());
        return;
    }
    std::uint64_t generation = 0;
    json machine = readUnlocked(file, true, &generation);
    const std::size_t before = machine.contains("commandLog") && machine["commandLog"].is_array()
                                   ? machine["commandLog"].size()
                                   : 0;
    foldJournalInto(machine, file);
    const auto log = machine.find("commandLog");
    if (log != machine.end() && log->is_array() && log->size() != before) {
        // Only the log grew.
        const json* controllers = controllersOf(machine);
        const std::vector<bool> untouched(controllers != nullptr ? controllers->size() : 0, true);
        writeUnlocked(std::move(machine), file, &untouched, generation);
    } else {
        keepUnchanged(file, std::move(machine), generation);
    }
    ::unlink(journal.c_str());
}

// The fold at exit: the objects a validation builds may already be gone, so
// the file's own text, a valid state when it was written, takes the entries
// as it is.
void foldTextUnlocked(const std::string& file) {
    const std::string journal = journalOf(file);
    struct stat info {};
    if (::stat(journal.c_str(), &info) != 0) {
        return;
    }
    if (fileExists(file)) {
        json machine = json::parse(readText(file), nullptr, false);
        if (machine.is_discarded()) {
            return;  // left for the next load, which reports the file
        }
        const auto log = machine.find("commandLog");
        const std::size_t before = log != machine.end() && log->is_array() ? log->size() : 0;
        foldJournalInto(machine, file);
        const auto after = machine.find("commandLog");
        if (after != machine.end() && after->is_array() && after->size() != before) {
            sealSecrets(machine);  // a fixture's plain-text secrets are never written back
            replaceWithText(PiecedText(machine.dump(2) + "\n"), file);
        }
    }
    ::unlink(journal.c_str());
}

// Paths this process noted, for any of its threads (never destroyed: the
// fold at exit reads one).
struct NotedPaths {
    std::mutex mutex;
    std::set<std::string> paths;
};

// The machine files this process journaled for, folded at exit.
NotedPaths& journaled() {
    static NotedPaths* instance = new NotedPaths;
    return *instance;
}

// At exit the lock may be held by a thread left behind inside a request (or
// by another process for as long as a save takes): wait for it a little, else
// leave the journal for the next load, which folds it.
void foldAtExit() {
    std::set<std::string> files;
    {
        std::lock_guard<std::mutex> hold(journaled().mutex);
        files.swap(journaled().paths);
    }
    for (const std::string& file : files) {
        const int fd = ::open((file + ".lock").c_str(), O_RDWR | Host::kNoInherit);
        if (fd < 0) {
            continue;
        }
        bool locked = false;
        for (int attempt = 0; attempt < 200 && !locked; ++attempt) {
            locked = Host::lockFile(fd, Host::Lock::Exclusive, false) == 0;
            if (!locked) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        }
        if (locked) {
            try {
                foldTextUnlocked(file);
            } catch (const std::exception&) {
                // Left in the journal for the next load.
            }
            Host::lockFile(fd, Host::Lock::None, true);
        }
        ::close(fd);
    }
}

void foldAtExitOf(const std::string& file) {
    std::lock_guard<std::mutex> hold(journaled().mutex);
    static const bool registered = std::atexit(foldAtExit) == 0;
    (void)registered;
    journaled().paths.insert(file);
}

// The logs this process looked at for a last line cut short.
NotedPaths& checkedTails() {
    static NotedPaths* instance = new NotedPaths;
    return *instance;
}

bool tailChecked(const std::string& path) {
    std::lock_guard<std::mutex> hold(checkedTails().mutex);
    return checkedTails().paths.count(path) != 0;
}

// Reads `length` bytes at `offset`; false when the file has fewer.
bool readAt(int fd, std::int64_t offset, char* into, std::size_t length) {
    if (::lseek(fd, static_cast<off_t>(offset), SEEK_SET) < 0) {
        return false;
    }
    while (length > 0) {
        const auto got = ::read(fd, into, static_cast<unsigned>(length));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            return false;
        }
        into += got;
        length -= static_cast<std::size_t>(got);
    }
    return true;
}

// A log's last line without its line end is what a process killed in the
// middle of an append left: it goes at this process's first append, before
// another line is joined to it into one that no reader takes. The caller
// holds the machine file's exclusive lock, so no append is under way.
void dropCutLastLine(const std::string& path, const std::string& file) {
    if (tailChecked(path)) {
        return;
    }
    const int fd = ::open(path.c_str(), O_RDWR | Host::kNoInherit);
    if (fd >= 0) {
        struct Closer {
            int fd;
            ~Closer() { ::close(fd); }
        } closer{fd};
        const std::int64_t size = ::lseek(fd, 0, SEEK_END);
        char last = '\n';
        if (size > 0 && (!readAt(fd, size - 1, &last, 1) || last != '\n')) {
            // Back to the end of the last whole line, if there is one.
            std::int64_t kept = 0;
            char block[4096];
            for (std::int64_t end = size - 1; end > 0 && kept == 0;) {
                const std::int64_t start = std::max<std::int64_t>(0, end - static_cast<std::int64_t>(sizeof block));
                if (!readAt(fd, start, block, static_cast<std::size_t>(end - start))) {
                    break;
                }
                for (std::int64_t at = end - 1; at >= start; --at) {
                    if (block[at - start] == '\n') {
                        kept = at + 1;
                        break;
                    }
                }
                end = start;
            }
            if (Host::truncateFile(fd, kept) != 0) {
                throw MachineError("emulated machine file " + file + ": cannot cut the torn last line of " + path +
                                   ": " + systemError());
            }
        }
    }
    std::lock_guard<std::mutex> hold(checkedTails().mutex);
    checkedTails().paths.insert(path);
}

// Whole lines at the end of a log, in one write: no process stopped in the
// middle of it leaves a line without its end for the next one to join.
void appendText(const std::string& path, const std::string& text, const std::string& file) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | Host::kNoInherit, 0600);
    if (fd < 0) {
        throw MachineError("emulated machine file " + file + ": cannot append to " + path + ": " + systemError());
    }
    try {
        writeAll(fd, text, file, path);
    } catch (...) {
        ::close(fd);
        throw;
    }
    ::close(fd);
}

// Appends the text `lines` makes to the log at `path`. `lockHeld`: the caller
// holds the machine file's exclusive lock; otherwise the shared one is taken,
// so that appends of several processes go side by side while a save, a fold
// or the cut of a torn line waits.
void appendLogLines(const std::string& file, const std::string& path, const std::function<std::string()>& lines,
                    bool lockHeld) {
    if (lockHeld) {
        dropCutLastLine(path, file);
        appendText(path, lines(), file);
        return;
    }
    if (!tailChecked(path)) {
        FileLock lock(file, Host::Lock::Exclusive);
        dropCutLastLine(path, file);
    }
    FileLock lock(file, Host::Lock::Shared);
    appendText(path, lines(), file);
}

std::string sideLogOf(const std::string& file, const std::string& name) {
    return parentFolder(file) + "/" + name;
}

// The logs a machine keeps.
struct CommandLogs {
    bool inMachine = false;  // "commandLog", through the journal
    std::string sideLog;     // "commandLogFile": its name, empty when none
};

CommandLogs commandLogsOf(const json& machine) {
    CommandLogs logs;
    const auto log = machine.find("commandLog");
    logs.inMachine = log != machine.end() && log->is_array();
    const auto side = machine.find("commandLogFile");
    if (side != machine.end() && side->is_string()) {
        logs.sideLog = side->get<std::string>();
    }
    return logs;
}

// Logs `entries` as answered on the file as it is; the caller holds the exclusive lock.
void logNowUnlocked(const std::string& file, const CommandLogs& logs, const std::vector<json>& entries) {
    if (entries.empty()) {
        return;
    }
    if (logs.inMachine) {
        foldAtExitOf(file);
        appendLogLines(
            file, journalOf(file),
            [&] {
                const std::string version = versionOf(file);
                std::string lines;
                for (const json& entry : entries) {
                    lines += version + " " + entry.dump() + "\n";
                }
                return lines;
            },
            true);
    }
    if (!logs.sideLog.empty()) {
        appendLogLines(
            file, sideLogOf(file, logs.sideLog),
            [&] {
                std::string lines;
                for (const json& entry : entries) {
                    lines += entry.dump() + "\n";
                }
                return lines;
            },
            true);
    }
}

}  // namespace

void appendCommandLogEntry(const std::string& file, const json& entry, bool lockHeld) {
    foldAtExitOf(file);
    appendLogLines(
        file, journalOf(file), [&] { return versionOf(file) + " " + entry.dump() + "\n"; }, lockHeld);
}

void appendCommandLogFileEntry(const std::string& file, const std::string& name, const json& entry, bool lockHeld) {
    appendLogLines(
        file, sideLogOf(file, name), [&] { return entry.dump() + "\n"; }, lockHeld);
}

void foldCommandLog(const std::string& file) {
    struct stat info {};
    if (::stat(journalOf(file).c_str(), &info) != 0) {
        return;
    }
    FileLock lock(file, Host::Lock::Exclusive);
    foldUnlocked(file);
}

void saveMachine(const json& machine) {
    saveMachine(machine, defaultFile());
}

void saveMachine(const json& machine, const std::string& file) {
    FileLock lock(file, Host::Lock::Exclusive);
    writeUnlocked(machine, file);
    ::unlink(journalOf(file).c_str());  // the log it replaced goes with it
}

void updateMachine(const std::function<void(json&)>& change) {
    updateMachine(defaultFile(), change);
}

void updateMachine(const std::string& file, const std::function<void(json&)>& change) {
    updateMachineIfChanged(file, [&](json& machine) {
        change(machine);
        return true;
    });
}

namespace {

KeptControllerModels keptModelsOf(const json& machine, std::uint64_t generation) {
    KeptControllerModels models;
    std::lock_guard<std::mutex> hold(savedMutex());
    const SavedState& saved = savedState();
    const json* controllers = controllersOf(machine);
    if (generation == 0 || saved.generation != generation || controllers == nullptr ||
        saved.controllers.size() != controllers->size()) {
        return models;
    }
    for (const auto& controller : saved.controllers) {
        models.push_back(controller ? controller->model : nullptr);
    }
    return models;
}

}  // namespace

void updateMachineIfChanged(const std::function<bool(json&)>& change) {
    updateMachineIfChanged(defaultFile(), change);
}

void updateMachineIfChanged(const std::string& file, const std::function<bool(json&)>& change) {
    updateMachineLeaving(file, [&change](json& machine, const KeptControllerModels&, std::vector<bool>&) {
        return change(machine);
    });
}

void updateMachineLeaving(const MachineChange& change) {
    updateMachineLeaving(defaultFile(), change);
}

void updateMachineLeaving(const std::string& file, const MachineChange& change) {
    updateMachineWriting(file, [&change](json& machine, const KeptControllerModels& kept, MachineChangeNotes& notes) {
        return change(machine, kept, notes.untouched);
    });
}

void updateMachineWriting(const MachineWrite& change) {
    updateMachineWriting(defaultFile(), change);
}

void updateMachineWriting(const std::string& file, const MachineWrite& change) {
    seedIfAbsent(file);
    FileLock lock(file, Host::Lock::Exclusive);
    std::uint64_t generation = 0;
    std::int64_t counted = -1;
    json machine = readUnlocked(file, true, &generation, &counted);
    MachineChangeNotes notes;
    if (!change(machine, keptModelsOf(machine, generation), notes)) {
        const CommandLogs logs = commandLogsOf(machine);
        keepUnchanged(file, std::move(machine), generation);
        logNowUnlocked(file, logs, notes.logged);
        return;
    }
    // The journal stays beside the file across the save, which names the
    // version it came from and the one it makes: the log is written into the
    // file once, when the journal is folded, not with every save. The entries
    // of the requests the change answered go in the same append, named by the
    // version the save makes: they count once the save is done.
    const CommandLogs logs = commandLogsOf(machine);
    const std::string journal = journalOf(file);
    // A log the file holds (the runs' before this one, or one folded in since)
    // moves into the journal with the first save, so that no save after it
    // writes it again: the save makes a version with an empty log, and its
    // journal lines, named by that version, are the whole log so far (the
    // file's, then the journal's), without the line of a save, so that the
    // journal's older lines belong to no version of the file any more.
    json moved = json::array();
    if (logs.inMachine && !machine["commandLog"].empty()) {
        moved.swap(machine["commandLog"]);
    }
    struct stat info {};
    const bool journaling = logs.inMachine && (!notes.logged.empty() || !moved.empty() ||
                                               ::stat(journal.c_str(), &info) == 0);
    const BeforeReplace continueJournal = [&](const FileStamp& saved) {
        foldAtExitOf(file);
        appendLogLines(
            file, journal,
            [&] {
                const std::string version = versionText(saved);
                std::string lines;
                if (moved.empty()) {
                    lines = kSaveMark + versionOf(file) + " " + version + "\n";
                } else {
                    for (const json& entry : moved) {
                        lines += version + " " + entry.dump() + "\n";
                    }
                    if (::stat(journal.c_str(), &info) == 0) {
                        const std::string text = readText(journal);
                        for (const std::string_view entry : entriesOf(text, versionOf(file))) {
                            lines += version + " ";
                            lines += entry;
                            lines += "\n";
                        }
                    }
                }
                for (const json& entry : notes.logged) {
                    lines += version + " " + entry.dump() + "\n";
                }
                return lines;
            },
            true);
    };
    writeUnlocked(std::move(machine), file, notes.untouched.empty() ? nullptr : &notes.untouched, generation,
                  notes.written.empty() ? nullptr : &notes.written, counted, journaling ? &continueJournal : nullptr);
    if (!logs.inMachine) {
        ::unlink(journal.c_str());  // the log was taken out of the file: its entries go with it
    }
    if (!logs.sideLog.empty() && !notes.logged.empty()) {
        // That log has no versions: its entries go once the save is done. The
        // change is made whatever becomes of them, and the answer says so.
        CommandLogs side;
        side.sideLog = logs.sideLog;
        try {
            logNowUnlocked(file, side, notes.logged);
        } catch (const MachineError& error) {
            std::fprintf(stderr, "%s\n", error.what());
        }
    }
}

void restoreMachine(const std::string& file, const std::string& text, const json& machine) {
    FileLock lock(file, Host::Lock::Exclusive);
    writeTextUnlocked(PiecedText(text), machine, file, SavedControllers(), nullptr);
    ::unlink(journalOf(file).c_str());  // the log it replaced goes with it
}

void forgetKeptMachine() {
    {
        std::lock_guard<std::mutex> hold(cacheMutex());
        CachedMachine& cached = cache();
        cached.valid = false;
        cached.handedOut = false;
        cached.quietSince = -1;
        cached.generation = 0;
        cached.confirmedLook = 0;
        cached.machine.reset();
        PiecedText().pieces.swap(cached.text.pieces);
        std::string().swap(cached.file);
    }
    {
        std::lock_guard<std::mutex> hold(savedMutex());
        SavedControllers().swap(savedState().controllers);
        savedState().generation = 0;
    }
    forgetIndex();
}


KeptControllerModels keptControllerModels(const json& machine) {
    std::uint64_t generation = 0;
    {
        std::lock_guard<std::mutex> hold(cacheMutex());
        const CachedMachine& cached = cache();
        if (!cached.valid || cached.machine.get() != &machine) {
            return KeptControllerModels();
        }
        generation = cached.generation;
    }
    return keptModelsOf(machine, generation);
}

bool userIsAdministrator(const json& machine) {
    const auto facts = machine.find("facts");
    if (facts == machine.end()) {
        return true;
    }
    return facts->value("administrator", true);
}

}  // namespace Emulator
