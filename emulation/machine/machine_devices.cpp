#include "emulation/machine/machine_devices.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <stdexcept>
#include <unordered_map>

#include "emulation/machine/cache_driver.h"
#include "emulation/machine/device_errors.h"
#include "emulation/machine/emulated_secrets.h"
#include "emulation/machine/machine.h"
#include "emulation/machine/machine_index.h"
#include "emulation/machine/machine_model.h"
#include "emulation/machine/machine_path.h"
#include "emulation/machine/machine_volumes.h"
#include "emulation/machine/kestrel/controller_csmi.h"
#include "emulation/machine/kestrel/controller_fault.h"
#include "emulation/machine/kestrel/controller_transform.h"
#include "emulation/machine/kestrel/storage_box.h"
#include "emulation/machine/miniport.h"
#include "emulation/machine/plain_disks.h"
#include "emulation/machine/sas_adapter.h"
#include "emulation/machine/fibre_adapter.h"

namespace Emulator {

using nlohmann::json;

namespace {

constexpr std::uint32_t kMiniportControl = 0x0004D008u;
constexpr std::uint32_t kRescanBus = 0x0004101Cu;
constexpr std::uint32_t kScsiGetAddress = 0x00041018u;
constexpr std::uint32_t kHealthSlotOfPciFunction = 0x000721F8u;
constexpr std::uint32_t kHealthReadRomVariable = 0x00072210u;
constexpr std::uint32_t kHealthWriteRomVariable = 0x00072214u;

// Bytes of the input kept in a log entry; the entry gives the full length.
constexpr std::uint32_t kLoggedInputBytes = 1024;

// The ROM-variable area of the health driver: status, length, 256 bytes.
constexpr std::uint32_t kRomAreaSize = 264;
constexpr std::uint32_t kRomDataSize = 256;

MiniportResponder& responder() {
    static MiniportResponder* instance = new MiniportResponder(&kestrelMiniport);
    return *instance;
}

// Whether the emulated controllers' own driver answers: then a request that
// changes nothing is answered on the shared state, without a copy of the machine.
bool& defaultResponder() {
    static bool standard = true;
    return standard;
}

MiniportAnswerFilter& answerFilter() {
    static MiniportAnswerFilter* instance = new MiniportAnswerFilter;
    return *instance;
}

// The answer as the filter leaves it (none installed: as the controller gave it).
ControlAnswer filtered(ControlAnswer answer, const void* in, std::uint32_t inLength, void* out,
                       std::uint32_t outLength) {
    if (const MiniportAnswerFilter& filter = answerFilter()) {
        filter(in, inLength, out, outLength, answer);
    }
    return answer;
}

bool startsWithNoCase(const std::string& text, const std::string& prefix) {
    return text.size() >= prefix.size() && lowerCase(text.substr(0, prefix.size())) == lowerCase(prefix);
}

// Digits only, no sign, no leading blanks, fits 32 bits.
bool parseNumber(const std::string& text, std::uint32_t& number) {
    if (text.empty() || text.size() > 9) {
        return false;
    }
    std::uint32_t value = 0;
    for (char c : text) {
        if (!std::isdigit(static_cast<unsigned char>(c))) {
            return false;
        }
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
    }
    number = value;
    return true;
}

std::string hexBytes(const void* data, std::uint32_t length) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    for (std::uint32_t i = 0; i < length; ++i) {
        text.push_back(digits[bytes[i] >> 4]);
        text.push_back(digits[bytes[i] & 0x0F]);
    }
    return text;
}

bool hexToBytes(const std::string& text, std::vector<std::uint8_t>& bytes) {
    if (text.size() % 2 != 0) {
        return false;
    }
    bytes.clear();
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const std::string pair = text.substr(i, 2);
        if (!std::isxdigit(static_cast<unsigned char>(pair[0])) || !std::isxdigit(static_cast<unsigned char>(pair[1]))) {
            return false;
        }
        bytes.push_back(static_cast<std::uint8_t>(std::stoul(pair, nullptr, 16)));
    }
    return true;
}

bool faultMatches(const json& fault, const DeviceName& device, std::uint32_t controlCode, bool forOpen) {
    if (!fault.is_object()) {
        return false;
    }
    const auto name = fault.find("device");
    if (name != fault.end() && (!name->is_string() || lowerCase(name->get<std::string>()) != lowerCase(device.canonical))) {
        return false;
    }
    if (forOpen) {
        return true;
    }
    const auto code = fault.find("controlCode");
    return code == fault.end() || (code->is_number_unsigned() && code->get<std::uint32_t>() == controlCode);
}

bool vanished(const json& fault) {
    return fault.value("vanish", false) && fault.value("after", 0u) == 0;
}

// Applies the faults to one request. Counts are lowered in place; answers
// true with `answer` set when a fault decides the request. A vanishing
// device counts every request that reaches it, whatever else answers it.
bool applyFaults(json& machine, const DeviceName& device, std::uint32_t controlCode, bool write,
                 ControlAnswer& answer, bool& shortAnswer, bool& changed) {
    const auto faults = machine.find("faults");
    if (faults == machine.end() || !faults->is_array()) {
        return false;
    }
    bool decided = false;
    for (json& fault : *faults) {
        if (!faultMatches(fault, device, controlCode, false)) {
            continue;
        }
        // A rule for the writes alone delays those it takes (below).
        if (!fault.contains("afterWrites")) {
            answer.delayMs += fault.value("delayMs", 0u);
        }
        if (!fault.value("vanish", false)) {
            continue;
        }
        const std::uint32_t after = fault.value("after", 0u);
        if (after == 0) {
            answer.ok = false;
            answer.error = kErrorDeviceNotConnected;
            decided = true;
        } else {
            fault["after"] = after - 1;
            changed = true;
        }
    }
    for (json& fault : *faults) {
        if (decided) {
            break;
        }
        if (!faultMatches(fault, device, controlCode, false)) {
            continue;
        }
        // A rule for the writes alone lets the given number of them through first.
        const auto afterWrites = fault.find("afterWrites");
        if (afterWrites != fault.end()) {
            if (!write) {
                continue;
            }
            const std::uint32_t left = afterWrites->get<std::uint32_t>();
            if (left > 0) {
                *afterWrites = left - 1;
                changed = true;
                continue;
            }
            answer.delayMs += fault.value("delayMs", 0u);
        }
        const std::uint32_t busy = fault.value("busy", 0u);
        if (fault.value("short", false) && device.kind == DeviceKind::ScsiPort && controlCode == kMiniportControl) {
            // Once: the request comes back unrun with half its bytes.
            fault.erase("short");
            changed = true;
            answer.ok = true;
            shortAnswer = true;
            decided = true;
        } else if (busy > 0) {
            fault["busy"] = busy - 1;
            changed = true;
            answer.ok = false;
            answer.error = kErrorBusy;
            decided = true;
        } else if (fault.contains("returnCode") && device.kind == DeviceKind::ScsiPort &&
                   controlCode == kMiniportControl) {
            const auto times = fault.find("times");
            if (times == fault.end() || times->get<std::uint32_t>() > 0) {
                if (times != fault.end()) {
                    *times = times->get<std::uint32_t>() - 1;
                    changed = true;
                }
                answer.returnCode = fault["returnCode"].get<std::uint32_t>();
                answer.ok = true;
                decided = true;
            }
        } else if (fault.contains("error")) {
            const auto times = fault.find("times");
            if (times == fault.end() || times->get<std::uint32_t>() > 0) {
                if (times != fault.end()) {
                    *times = times->get<std::uint32_t>() - 1;
                    changed = true;
                }
                answer.ok = false;
                answer.error = fault["error"].get<std::uint32_t>();
                decided = true;
            }
        }
    }
    return decided;
}

using WrittenModel = std::shared_ptr<const KestrelController::Model>;

// The controller on the request's port answers, in the state it may change
// (`writable`, the machine the index was built over) or, without one, in the
// shared state for a request that changes nothing. `written` (when given, and
// null when called) gets the model of the controller's state as a write left
// it, when the write read it of that state.
ControlAnswer scsiPortControl(const MachineIndex& index, json* writable, const DeviceName& device,
                              std::uint32_t controlCode, const void* in, std::uint32_t inLength, void* out,
                              std::uint32_t outLength, bool& changed, WrittenModel* written) {
    ControlAnswer answer;
    const json& machine = index.machine();
    const ControllerView* view = index.controllerOnPort(device.number);
    if (view == nullptr) {
        if (const json* fibre = fibreAdapterOnPort(machine, device.number)) {
            return fibreAdapterControl(*fibre, controlCode, in, inLength, out, outLength);
        }
        if (const json* adapter = sasAdapterOnPort(machine, device.number)) {
            if (controlCode == kMiniportControl) {
                json* own = writable != nullptr ? sasAdapterOnPort(*writable, device.number) : nullptr;
                return sasAdapterMiniport(*adapter, in, inLength, out, outLength, own, &changed);
            }
            answer.error = controlCode == kRescanBus ? 0 : kErrorInvalidFunction;
            answer.ok = controlCode == kRescanBus;
            return answer;
        }
        answer.error = kErrorDeviceNotConnected;
        return answer;
    }
    const json& entry = index.controllerEntry(view->position);
    if (view->injectedFault && injectedFaultAnswer(entry, answer)) return answer;
    if (controlCode == kRescanBus) {
        answer.ok = true;
        return answer;
    }
    if (controlCode == kMiniportControl) {
        // The driver's own CSMI extension answers where the operating system sees the controller.
        ControlAnswer csmi;
        if (answerControllerCsmi(entry, view->pci, in, inLength, out, outLength,
                                 csmi)) {
            return filtered(csmi, in, inLength, out, outLength);
        }
        if (writable == nullptr) {
            const std::size_t position = view->position;
            return filtered(kestrelMiniportReading(
                                entry,
                                [&index, position] { return index.controllerModel(position); }, in, inLength, out,
                                outLength),
                            in, inLength, out, outLength);
        }
        MiniportResponder& respond = responder();
        if (!respond) {
            answer.error = kErrorNotSupported;
            return answer;
        }
        json& controller = (*writable)["controllers"][view->position];
        // Every controller cabled to a box holds its description: a change
        // one of them carried reaches the others' copies too.
        const json boxBefore = controller.is_object() && controller.contains("storageSystem")
                                   ? controller["storageSystem"]
                                   : json();
        // The model kept of the state as it is (the faults above change none
        // of what it reads) saves reading it again; a responder of a test
        // gets the state alone.
        std::shared_ptr<const KestrelController::Model> model =
            defaultResponder() && !transformationsAdvance(controller) ? index.keptModel(view->position) : nullptr;
        ControlAnswer answered =
            model ? kestrelMiniportOver(controller, std::move(model), in, inLength, out, outLength, changed, written)
                  : respond(controller, controlCode, in, inLength, out, outLength, changed);
        if (changed && !boxBefore.is_null()) {
            shareStorageBoxChange(*writable, view->position, boxBefore);
            if (written != nullptr) {
                written->reset();  // the box's change reached the state after the write
            }
        }
        return filtered(answered, in, inLength, out, outLength);
    }
    answer.error = kErrorInvalidFunction;
    return answer;
}

ControlAnswer diskControl(const MachineIndex& index, const DeviceName& device, std::uint32_t controlCode, void* out,
                          std::uint32_t outLength) {
    ControlAnswer answer;
    // One OS disk per logical drive, in the order of controllers, arrays and drives.
    if (device.number >= index.osDisks().size()) {
        answer.error = kErrorDeviceNotConnected;
        return answer;
    }
    if (controlCode != kScsiGetAddress) {
        if (!cacheDiskControl(index.machine(), device.number, controlCode, out, outLength, answer)) {
            answer.error = kErrorInvalidFunction;
        }
        return answer;
    }
    if (out == nullptr || outLength < 8) {
        answer.error = kErrorInsufficientBuffer;
        return answer;
    }
    auto* address = static_cast<std::uint8_t*>(out);
    const std::uint32_t length = 8;
    std::memcpy(address, &length, 4);
    const std::array<std::uint8_t, 4> scsi = osDiskScsiAddress(index.osDisks()[device.number]);
    std::copy(scsi.begin(), scsi.end(), address + 4);
    answer.ok = true;
    answer.returned = 8;
    return answer;
}

// A ROM-variable write needs `writable`; everything else reads the shared state.
ControlAnswer healthControl(const MachineIndex& index, json* writable, std::uint32_t controlCode, const void* in,
                            std::uint32_t inLength, void* out, std::uint32_t outLength, bool& changed) {
    ControlAnswer answer;
    const json& machine = index.machine();
    if (controlCode == kHealthSlotOfPciFunction) {
        // One buffer in and out: bus, (function & 7) | device << 3; the slot comes back in byte 2.
        if (in == nullptr || out == nullptr || inLength < 4 || outLength < 4) {
            answer.error = kErrorInvalidParameter;
            return answer;
        }
        std::uint8_t query[4];
        std::memcpy(query, in, 4);
        std::uint8_t slot = 255;
        for (const ControllerView& view : index.controllers()) {
            if (view.present && (view.pci.bus & 0xFF) == query[0] &&
                ((view.pci.function & 7) | ((view.pci.device & 0x1F) << 3)) == query[1]) {
                slot = static_cast<std::uint8_t>(view.slot);
            }
        }
        auto* reply = static_cast<std::uint8_t*>(out);
        reply[0] = query[0];
        reply[1] = query[1];
        reply[2] = slot;
        reply[3] = 0;
        answer.ok = true;
        answer.returned = 4;
        return answer;
    }
    if (controlCode == kHealthReadRomVariable || controlCode == kHealthWriteRomVariable) {
        if (in == nullptr || inLength == 0 || out == nullptr || outLength < kRomAreaSize) {
            answer.error = kErrorInvalidParameter;
            return answer;
        }
        const char* nameBytes = static_cast<const char*>(in);
        const std::string name(nameBytes, strnlen(nameBytes, inLength));
        auto* area = static_cast<std::uint8_t*>(out);
        if (controlCode == kHealthWriteRomVariable) {
            if (writable == nullptr) {
                throw std::logic_error("a ROM-variable write on a state it may not change");
            }
            json& variables = (*writable)["facts"]["romVariables"];
            if (!variables.is_object()) {
                variables = json::object();
            }
            std::uint32_t length = 0;
            std::memcpy(&length, area + 4, 4);
            if (length > kRomDataSize) {
                length = kRomDataSize;
            }
            variables[name] = hexBytes(area + 8, length);
            changed = true;
        } else {
            // A read leaves the machine as it is (no empty objects made on the way).
            static const json none = json::object();
            const json* variables = &none;
            const auto facts = machine.find("facts");
            if (facts != machine.end() && facts->is_object()) {
                const auto held = facts->find("romVariables");
                if (held != facts->end() && held->is_object()) {
                    variables = &*held;
                }
            }
            std::vector<std::uint8_t> value;
            const auto found = variables->find(name);
            if (found == variables->end() || !found->is_string() || !hexToBytes(found->get<std::string>(), value)) {
                answer.error = kErrorInvalidParameter;
                return answer;
            }
            const std::uint32_t length = static_cast<std::uint32_t>(std::min<std::size_t>(value.size(), kRomDataSize));
            std::memset(area, 0, kRomAreaSize);
            std::memcpy(area + 4, &length, 4);
            std::memcpy(area + 8, value.data(), length);
        }
        answer.ok = true;
        answer.returned = kRomAreaSize;
        return answer;
    }
    answer.error = kErrorInvalidFunction;
    return answer;
}

// One request as the command log keeps it.
json logEntry(const DeviceName& device, std::uint32_t controlCode, const void* in, std::uint32_t inLength,
              std::uint32_t outLength, const ControlAnswer& answer, bool shortAnswer) {
    json entry;
    entry["device"] = device.canonical;
    entry["controlCode"] = controlCode;
    entry["inputLength"] = inLength;
    entry["outputLength"] = outLength;
    const std::uint32_t logged = std::min(inLength, kLoggedInputBytes);
    // Secrets a request carries are logged as "xx" for each byte that is not zero.
    entry["input"] = in == nullptr ? std::string()
                     : device.kind == DeviceKind::ScsiPort && controlCode == kMiniportControl
                         ? maskedHex(static_cast<const std::uint8_t*>(in), inLength, logged)
                         : hexBytes(in, logged);
    // A short answer comes back unrun: it must not read as one that ran.
    entry["result"] = shortAnswer ? std::string("short")
                      : answer.ok ? std::string("ok")
                      : answer.error == kErrorBusy ? std::string("busy")
                                                   : "error " + std::to_string(answer.error);
    return entry;
}

// One request to a device, answered on `writable` (the machine the index was
// built over, which it may change: faults counting down, writes) or, without
// one, on the shared state for a request that changes nothing. Its command log
// entry goes to `logged` when given, else it is logged at once.
ControlAnswer answerRequest(const MachineIndex& index, json* writable, const DeviceName& device,
                            std::uint32_t controlCode, const void* in, std::uint32_t inLength, void* out,
                            std::uint32_t outLength, bool& changed, WrittenModel* written = nullptr,
                            std::vector<json>* logged = nullptr) {
    ControlAnswer answer;
    const bool write = device.kind == DeviceKind::ScsiPort && controlCode == kMiniportControl &&
                       (miniportMayChangeState(in, inLength) || sasAdapterRequestWrites(in, inLength));
    bool shortAnswer = false;
    const bool decided =
        writable != nullptr && applyFaults(*writable, device, controlCode, write, answer, shortAnswer, changed);
    if (decided && shortAnswer) {
        const std::uint32_t delay = answer.delayMs;
        answer = miniportReturnCode(0, in, inLength, out, outLength);
        answer.returned /= 2;
        answer.delayMs += delay;
    } else if (decided && answer.ok) {
        // A driver return code: the request comes back unrun with that code.
        const std::uint32_t delay = answer.delayMs;
        answer = miniportReturnCode(static_cast<std::uint32_t>(answer.returnCode), in, inLength, out, outLength);
        answer.delayMs += delay;
    } else if (!decided) {
        const std::uint32_t delay = answer.delayMs;
        const json& machine = index.machine();
        if (!devicePresent(index, device, false)) {
            answer = ControlAnswer();
            answer.error = kErrorDeviceNotConnected;
        } else if (device.kind == DeviceKind::Disk && controlCode == kScsiPassThroughDirect) {
            answer = osDiskControl(index, device.number, controlCode, const_cast<void*>(in), inLength, out, outLength);
        } else if (device.kind == DeviceKind::Disk) {
            answer = diskControl(index, device, controlCode, out, outLength);
        } else if (device.kind == DeviceKind::Volume) {
            answer = volumeControl(index, device.number, controlCode, out, outLength);
        } else if (device.kind == DeviceKind::PlainDisk) {
            answer = plainDiskControl(machine, device.number, controlCode, out, inLength, outLength);
        } else if (device.kind == DeviceKind::CacheDriver) {
            answer = cacheDriverControl(index, writable, controlCode, in, inLength, out, outLength, changed);
        } else if (device.kind == DeviceKind::ScsiPort) {
            answer =
                scsiPortControl(index, writable, device, controlCode, in, inLength, out, outLength, changed, written);
        } else {
            answer = healthControl(index, writable, controlCode, in, inLength, out, outLength, changed);
        }
        answer.delayMs += delay;
    }
    if (!index.logsCommands()) {
        return answer;
    }
    const auto log = index.machine().find("commandLog");
    const bool inMachine = log != index.machine().end() && log->is_array();
    const auto side = index.machine().find("commandLogFile");
    const bool inFile = side != index.machine().end() && side->is_string();
    if (inMachine || inFile) {
        json entry = logEntry(device, controlCode, in, inLength, outLength, answer, decided && shortAnswer);
        if (logged != nullptr) {
            logged->push_back(std::move(entry));  // logged by the update, once its change is saved
            return answer;
        }
        // Appended beside the file rather than saved with it per request.
        if (inMachine) {
            appendCommandLogEntry(machineFilePath(), entry, writable != nullptr);
        }
        if (inFile) {
            appendCommandLogFileEntry(machineFilePath(), side->get<std::string>(), entry, writable != nullptr);
        }
    }
    return answer;
}

// Whether the request may change the machine (a fault counts it, or it
// writes), so that it must run as one locked update of the file.
bool needsSave(const MachineIndex& machine, const DeviceName& device, std::uint32_t controlCode, const void* in,
               std::uint32_t inLength) {
    const bool write =
        device.kind == DeviceKind::ScsiPort && controlCode == kMiniportControl &&
        (miniportMayChangeState(in, inLength) || sasAdapterRequestWrites(in, inLength));
    return machine.faultsMayCount(write) || machine.countsRefusals() ||
           (device.kind == DeviceKind::ScsiPort && controlCode == kMiniportControl &&
            (!defaultResponder() || write)) ||
           (device.kind == DeviceKind::HealthDriver && controlCode == kHealthWriteRomVariable) ||
           (device.kind == DeviceKind::CacheDriver && cacheDriverMayChange(controlCode, in, inLength));
}

// Requests answered by this process. When ZRN_EMULATED_REQUEST_COUNT names a
// file, the count is written there at exit: a measurement that costs nothing
// per request, unlike the command log kept in the machine file.
// The file gets six lines: every request; those to the OS disks; the bus
// rescans of SCSI ports; the program's waits and their milliseconds; and the
// logical drives the operating system does not see as the controllers hold
// them (made, deleted, renumbered or resized since the controller's last
// rescan: the system sees a controller's logical units as its last bus rescan
// found them, or as they were when the run began).
std::uint64_t& requestCount() {
    static std::uint64_t count = 0;
    return count;
}

struct RunTally {
    std::uint64_t rescans = 0;
    // Counted from any thread, without the machine's lock.
    std::atomic<std::uint64_t> waits{0};
    std::atomic<std::uint64_t> waitMilliseconds{0};
    bool started = false;
    // By controller position: the logical units the system saw at the last
    // rescan, and those the controller holds now.
    std::map<std::size_t, std::set<std::string>> seen;
    std::map<std::size_t, std::set<std::string>> held;
};

RunTally& runTally() {
    static RunTally* tally = new RunTally;
    return *tally;
}

// A logical unit as the system tells it apart: its number, its identity and
// its size.
std::set<std::string> logicalUnitsOf(const json& controller) {
    std::set<std::string> units;
    if (!controller.is_object() || !controller.contains("arrays") || !controller["arrays"].is_array()) {
        return units;
    }
    std::uint32_t number = 0;
    for (const json& array : controller["arrays"]) {
        if (!array.is_object() || !array.contains("logicalDrives") || !array["logicalDrives"].is_array()) {
            continue;
        }
        for (const json& logical : array["logicalDrives"]) {
            std::string unit = std::to_string(logical.is_object() ? logical.value("number", number) : number);
            if (logical.is_object()) {
                unit += "/" + logical.value("identifier", std::string()) + "/" +
                        logical.value("blocksPerDrive", json()).dump();
            }
            units.insert(unit);
            ++number;
        }
    }
    return units;
}

void noteHeldUnits(const json& machine, std::size_t only) {
    const auto controllers = machine.find("controllers");
    if (controllers == machine.end() || !controllers->is_array()) {
        return;
    }
    for (std::size_t position = 0; position < controllers->size(); ++position) {
        if (only == static_cast<std::size_t>(-1) || only == position) {
            runTally().held[position] = logicalUnitsOf((*controllers)[position]);
        }
    }
}

// The first request of the run: the system sees every logical unit the
// controllers hold.
void startRunTally(const json& machine) {
    RunTally& tally = runTally();
    if (tally.started) {
        return;
    }
    tally.started = true;
    noteHeldUnits(machine, static_cast<std::size_t>(-1));
    tally.seen = tally.held;
}

void noteRescan(const MachineIndex& index, const DeviceName& device) {
    RunTally& tally = runTally();
    ++tally.rescans;
    const ControllerView* view = index.controllerOnPort(device.number);
    if (view != nullptr) {
        tally.seen[view->position] = logicalUnitsOf(index.controllerEntry(view->position));
    }
}

std::uint64_t unseenUnits() {
    const RunTally& tally = runTally();
    std::uint64_t unseen = 0;
    for (const auto& held : tally.held) {
        const auto seen = tally.seen.find(held.first);
        const std::set<std::string> none;
        const std::set<std::string>& was = seen == tally.seen.end() ? none : seen->second;
        for (const std::string& unit : held.second) {
            unseen += was.count(unit) == 0 ? 1 : 0;
        }
        for (const std::string& unit : was) {
            unseen += held.second.count(unit) == 0 ? 1 : 0;
        }
    }
    return unseen;
}

std::uint64_t& diskRequestCount() {
    static std::uint64_t count = 0;
    return count;
}

void writeRequestCount() {
    const char* path = std::getenv("ZRN_EMULATED_REQUEST_COUNT");
    if (path == nullptr || *path == '\0') {
        return;
    }
    std::lock_guard<std::recursive_mutex> hold(machineLock());
    const RunTally& tally = runTally();
    std::ofstream out(path, std::ios::trunc);
    out << requestCount() << "\n"
        << diskRequestCount() << "\n"
        << tally.rescans << "\n"
        << tally.waits.load() << "\n"
        << tally.waitMilliseconds.load() << "\n"
        << unseenUnits() << "\n";
}

void countRequest(const DeviceName& device) {
    static const bool registered = std::atexit(writeRequestCount) == 0;
    (void)registered;
    ++requestCount();
    if (device.kind == DeviceKind::Disk) {
        ++diskRequestCount();
    }
}

}  // namespace

std::recursive_mutex& machineLock() {
    static std::recursive_mutex* instance = new std::recursive_mutex;
    return *instance;
}

void noteProgramWait(std::uint64_t milliseconds) {
    if (milliseconds == 0) {
        return;
    }
    runTally().waits.fetch_add(1);
    runTally().waitMilliseconds.fetch_add(milliseconds);
}

void forgetRunTally() {
    std::lock_guard<std::recursive_mutex> hold(machineLock());
    RunTally& tally = runTally();
    tally.rescans = 0;
    tally.waits = 0;
    tally.waitMilliseconds = 0;
    tally.started = false;
    std::map<std::size_t, std::set<std::string>>().swap(tally.seen);
    std::map<std::size_t, std::set<std::string>>().swap(tally.held);
}

void setMiniportResponder(MiniportResponder respond) {
    std::lock_guard<std::recursive_mutex> hold(machineLock());
    const auto* installed = respond.target<ControlAnswer (*)(json&, std::uint32_t, const void*, std::uint32_t, void*,
                                                             std::uint32_t, bool&)>();
    defaultResponder() = installed != nullptr && *installed == &kestrelMiniport;
    responder() = std::move(respond);
}

void setMiniportAnswerFilter(MiniportAnswerFilter filter) {
    std::lock_guard<std::recursive_mutex> hold(machineLock());
    answerFilter() = std::move(filter);
}

bool parseDeviceName(const std::string& name, DeviceName& parsed) {
    std::uint32_t volume = 0;
    if (parseVolumeDeviceName(name, volume)) {
        parsed.kind = DeviceKind::Volume;
        parsed.number = volume;
        parsed.canonical = name;
        return true;
    }
    static const std::string prefix = "\\\\.\\";
    if (!startsWithNoCase(name, prefix)) {
        return false;
    }
    const std::string rest = name.substr(prefix.size());
    std::uint32_t number = 0;
    if (startsWithNoCase(rest, "Scsi") && rest.size() > 5 && rest.back() == ':' &&
        parseNumber(rest.substr(4, rest.size() - 5), number)) {
        parsed.kind = DeviceKind::ScsiPort;
        parsed.number = number;
        parsed.canonical = prefix + "Scsi" + std::to_string(number) + ":";
        return true;
    }
    if (startsWithNoCase(rest, "PhysicalDrive") && parseNumber(rest.substr(13), number)) {
        parsed.kind = DeviceKind::Disk;
        parsed.number = number;
        parsed.canonical = prefix + "PhysicalDrive" + std::to_string(number);
        return true;
    }
    if (startsWithNoCase(rest, "PlainDisk") && parseNumber(rest.substr(9), number)) {
        parsed.kind = DeviceKind::PlainDisk;
        parsed.number = number;
        parsed.canonical = plainDiskPath(number);
        return true;
    }
    if (lowerCase(rest) == "zxcache") {
        parsed.kind = DeviceKind::CacheDriver;
        parsed.number = 0;
        parsed.canonical = prefix + "ZxCache";
        return true;
    }
    if (lowerCase(rest) == "vrxhlth") {
        parsed.kind = DeviceKind::HealthDriver;
        parsed.number = 0;
        parsed.canonical = prefix + "VrxHlth";
        return true;
    }
    return false;
}

bool devicePresent(const MachineIndex& index, const DeviceName& device, bool applyVanish) {
    const json& machine = index.machine();
    const auto faults = applyVanish && index.hasFaults() ? machine.find("faults") : machine.end();
    if (faults != machine.end() && faults->is_array()) {
        for (const json& fault : *faults) {
            if (faultMatches(fault, device, 0, true) && vanished(fault)) {
                return false;
            }
        }
    }
    switch (device.kind) {
        case DeviceKind::ScsiPort:
            return index.controllerOnPort(device.number) != nullptr ||
                   sasAdapterOnPort(machine, device.number) != nullptr ||
                   fibreAdapterOnPort(machine, device.number) != nullptr;
        case DeviceKind::Disk:
            return device.number < index.osDisks().size();
        case DeviceKind::HealthDriver:
            return healthDriverPresent(machine);
        case DeviceKind::Volume:
            return device.number < index.volumes().size();
        case DeviceKind::PlainDisk:
            return plainDiskPresent(machine, device.number);
        case DeviceKind::CacheDriver:
            return cacheDriverPresent(machine);
    }
    return false;
}

bool devicePresent(const json& machine, const DeviceName& device, bool applyVanish) {
    return devicePresent(MachineIndex(machine), device, applyVanish);
}

namespace {

constexpr std::size_t kAnyController = static_cast<std::size_t>(-1);

// The one controller a request to `device` can change besides the machine's
// own lists (its faults and log): the controller on the port, unless it is
// cabled to a storage box whose description every cabled controller holds.
std::size_t soleControllerChanged(const MachineIndex& index, const DeviceName& device) {
    if (device.kind != DeviceKind::ScsiPort) {
        return kAnyController;
    }
    const ControllerView* view = index.controllerOnPort(device.number);
    if (view == nullptr) {
        return kAnyController;
    }
    const json& controller = index.controllerEntry(view->position);
    return controller.is_object() && !controller.contains("storageSystem") ? view->position : kAnyController;
}

}  // namespace

ControlAnswer MachineDevice::control(std::uint32_t controlCode, const void* in, std::uint32_t inLength, void* out,
                                     std::uint32_t outLength) {
    std::lock_guard<std::recursive_mutex> hold(machineLock());
    countRequest(name_);
    ControlAnswer answer;
    try {
        {
            const std::uint64_t look = openedAtLook_.exchange(0);
            const std::shared_ptr<const json> shared = look != 0 ? loadSharedMachineSince(look) : loadSharedMachine();
            // Built by the open already, nearly always: the index answers what needsSave asks of the state.
            const std::shared_ptr<const MachineIndex> index = indexOf(shared);
            startRunTally(*shared);
            if (name_.kind == DeviceKind::ScsiPort && controlCode == kRescanBus) {
                noteRescan(*index, name_);
            }
            if (!needsSave(*index, name_, controlCode, in, inLength)) {
                bool changed = false;
                return answerRequest(*index, nullptr, name_, controlCode, in, inLength, out, outLength, changed);
            }
        }
        // Saved only when the request changed the state (a write, a fault
        // counting down, a logged request): reads leave the file alone. The
        // shared state is let go first, so that the update can take it over
        // instead of copying it.
        updateMachineWriting([&](json& current, const KeptControllerModels& kept, MachineChangeNotes& notes) {
            bool changed = false;
            // The kept models are of the state before this change: looked at, never read into.
            const MachineIndex index(current, kept, false);
            const std::size_t only = soleControllerChanged(index, name_);
            WrittenModel written;
            answer = answerRequest(index, &current, name_, controlCode, in, inLength, out, outLength, changed,
                                   &written, &notes.logged);
            if (changed) {
                noteHeldUnits(current, only);
            }
            const auto controllers = current.find("controllers");
            if (changed && only != kAnyController && controllers != current.end() && controllers->is_array() &&
                only < controllers->size()) {
                notes.untouched.assign(controllers->size(), true);
                notes.untouched[only] = false;
                if (written) {
                    notes.written.resize(controllers->size());
                    notes.written[only] = std::move(written);
                }
            }
            return changed;
        });
    } catch (const std::exception& error) {
        // A machine file that cannot be used, or a controller state its
        // responder refuses: the request fails, the reason goes to the user.
        std::cerr << error.what() << std::endl;
        answer = ControlAnswer();
        answer.error = kErrorGenFailure;
    }
    return answer;
}

namespace {

// The program opens the same few device names once per request: each is
// parsed once (held under the machine lock; a name that names nothing is
// parsed each time, so that no caller can grow the table without end).
bool parseKnownDeviceName(const std::string& name, DeviceName& parsed) {
    static auto* known = new std::unordered_map<std::string, DeviceName>;
    const auto found = known->find(name);
    if (found == known->end()) {
        if (!parseDeviceName(name, parsed)) {
            return false;
        }
        if (known->size() >= 1024) {
            known->clear();
        }
        known->emplace(name, parsed);
        return true;
    }
    parsed = found->second;
#ifndef NDEBUG
    // The builds with assertions make sure the kept parse is the name's.
    DeviceName again;
    if (!parseDeviceName(name, again) || again.kind != parsed.kind || again.number != parsed.number ||
        again.canonical != parsed.canonical) {
        throw std::logic_error("the kept parse of device name " + name + " is not its parse");
    }
#endif
    return true;
}

}  // namespace

std::shared_ptr<MachineDevice> openMachineDevice(const std::string& name) {
    std::lock_guard<std::recursive_mutex> hold(machineLock());
    DeviceName parsed;
    if (!parseKnownDeviceName(name, parsed)) {
        return nullptr;
    }
    bool virtualTime = false;
    std::int64_t clockOffset = 0;
    bool fixedCalendar = false;
    std::int64_t calendarStart = 0;
    std::uint64_t look = 0;
    try {
        const std::shared_ptr<const json> shared = loadSharedMachine();
        look = confirmingLook();
        const std::shared_ptr<const MachineIndex> index = indexOf(shared);
        if (!devicePresent(*index, parsed)) {
            return nullptr;
        }
        virtualTime = index->virtualTime();
        clockOffset = index->clockOffsetSeconds();
        fixedCalendar = index->fixesCalendar();
        calendarStart = index->calendarStart();
    } catch (const MachineError& error) {
        std::cerr << error.what() << std::endl;
        return nullptr;
    }
    auto device =
        std::make_shared<MachineDevice>(parsed, virtualTime, clockOffset, fixedCalendar ? &calendarStart : nullptr);
    device->openedAtLook(look);
    return device;
}

}  // namespace Emulator
