#pragma once

// The emulated machine's state: one JSON document in the machine file
// (machine_path.h gives its path). The file is seeded from the compiled-in
// default machine on first use, validated on every load, and saved
// atomically under an exclusive file lock so that a run stopped half-way
// leaves the last complete state.

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace Emulator {

struct KeptControllerModel;  // machine_index.h
using KeptControllerModels = std::vector<std::shared_ptr<KeptControllerModel>>;

// A machine file that cannot be read, parsed or validated. The message names
// the file and, for a malformed document, the offending field.
class MachineError : public std::runtime_error {
public:
    explicit MachineError(const std::string& message) : std::runtime_error(message) {}
};

// Throws the MachineError of one malformed field of `file`.
[[noreturn]] void throwFieldError(const std::string& file, const std::string& field, const std::string& what);

// The compiled-in default machine as JSON text.
const char* defaultMachineText();

// Throws MachineError naming `file` and the first malformed field.
void validateMachine(const nlohmann::json& machine, const std::string& file);

// Reads and validates the machine file; when it does not exist it is first
// written from the default machine. Throws MachineError.
nlohmann::json loadMachine();
nlohmann::json loadMachine(const std::string& file);
// The same state without a copy: it stays as it was while held, whatever
// later loads and saves do (they make new states).
std::shared_ptr<const nlohmann::json> loadSharedMachine();
std::shared_ptr<const nlohmann::json> loadSharedMachine(const std::string& file);
// The look at the machine file's watch that found the kept state current,
// when no look was made since (0: none). A request that follows straight on
// from the open that made that look needs no look of its own: the state the
// open found is what the file held when the request began.
std::uint64_t confirmingLook();
// loadSharedMachine(), without a look while `look` is still the last one made
// and found the kept state current.
std::shared_ptr<const nlohmann::json> loadSharedMachineSince(std::uint64_t look);

// Validates and writes the whole state (temporary file, fsync, rename) under
// the exclusive file lock. Throws MachineError.
void saveMachine(const nlohmann::json& machine);
void saveMachine(const nlohmann::json& machine, const std::string& file);

// Load, change and save as one step under the exclusive file lock, so two
// processes changing one machine never lose each other's changes.
void updateMachine(const std::function<void(nlohmann::json&)>& change);
void updateMachine(const std::string& file, const std::function<void(nlohmann::json&)>& change);
// The same, saving only when `change` answers that it changed the state: a
// request that reads leaves the file untouched.
void updateMachineIfChanged(const std::function<bool(nlohmann::json&)>& change);
void updateMachineIfChanged(const std::string& file, const std::function<bool(nlohmann::json&)>& change);
// The same for a change that knows what it left alone: it may fill
// `untouched` (empty when it is called) with one mark per controller, true for
// each it left as it was, so that the save neither checks nor writes those
// again. A mark is taken on trust (the builds with assertions check each).
// `kept` holds the models kept of the state's controllers as they are when
// the change starts (none when there are none).
using MachineChange =
    std::function<bool(nlohmann::json&, const KeptControllerModels& kept, std::vector<bool>& untouched)>;
void updateMachineLeaving(const MachineChange& change);
void updateMachineLeaving(const std::string& file, const MachineChange& change);

// A state whose file text is known, as the fuzz targets put one back before
// each input: `text` (the dump of `machine`, which the caller validated) is
// written as `file` under the exclusive lock and `machine` kept as what a
// load gives, so that the next load neither parses nor checks it again.
void restoreMachine(const std::string& file, const std::string& text, const nlohmann::json& machine);

// Drops the state this process keeps parsed (the next load reads the file),
// so that what one run of the program allocated is freed when it ends.
void forgetKeptMachine();

// The machine file's "commandLog" is journaled: each request's entry is
// appended to "<file>.commandlog" as it comes (`lockHeld`: the caller holds
// the file's exclusive lock), kept there across the emulator's own saves, and
// folded into the file's log when the process ends or the file is next read
// by loadMachine, so a logged request costs no rewrite of the whole file. A
// journal left by a killed process is folded at the next load.
void appendCommandLogEntry(const std::string& file, const nlohmann::json& entry, bool lockHeld);
// The same entry as one line of the machine's "commandLogFile", `name`, beside `file`.
void appendCommandLogFileEntry(const std::string& file, const std::string& name, const nlohmann::json& entry,
                               bool lockHeld);
void foldCommandLog(const std::string& file);

// Machine facts.
// Whether the user running the program belongs to the local Administrators
// group ("facts.administrator", true when absent).
bool userIsAdministrator(const nlohmann::json& machine);

}  // namespace Emulator
