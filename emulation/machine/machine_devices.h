#pragma once

// The emulated machine's devices as device files see them: the SCSI ports of
// its controllers ("\\.\ScsiN:"), the operating system's disks
// ("\\.\PhysicalDriveN", one per logical drive in machine order) and the
// named driver devices (the health driver "\\.\VrxHlth"). Names match
// without case, as on the platform.
//
// Every control request runs under the machine lock (one per process, never
// destroyed: an abandoned worker thread may still be inside it at exit) and,
// when the machine file keeps faults, as one locked read-change-write of the
// file, so a fault counted down in one process stays counted down for the
// next. The command log is journaled in request order (machine.h).
//
// Test support in the machine file:
//   "commandLog"  array: when present, every control request is appended
//                 (through the journal beside the file, see machine.h) as
//                 {"device", "controlCode", "inputLength", "outputLength",
//                  "input" (hexadecimal), "result" ("ok", "busy", "error N")};
//                 each non-zero byte of a secret field (an encryption set
//                 block's passwords, boot password, answer and key names, a
//                 host-access key) is written "xx"
//   "faults"      array of {"device" (name; all devices when absent),
//                           "controlCode" (all codes when absent),
//                           "busy": N      answer ERROR_BUSY to the next N requests,
//                           "error": code  fail with that last-error code,
//                           "returnCode": N  answer miniport requests unrun, with
//                                          that return code in their header,
//                           "times": N     how many more times "error" applies (always when absent),
//                           "vanish": true the device is gone (after "after" more requests),
//                           "after": N,
//                           "short": true  answer the next miniport request unrun, with
//                                          half its bytes,
//                           "afterWrites": N  the rule takes only the controller writes
//                                          (BMIC writes), after N of them went through,
//                           "delayMs": N   answer only after N ms of the stand-in's clock}

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

namespace Emulator {

// The process-wide lock around every access of the stand-in to the machine.
std::recursive_mutex& machineLock();

// A wait of the program's (Sleep with a nonzero time), counted for the
// request-count file: in virtual time it costs nothing, on a server it is real.
void noteProgramWait(std::uint64_t milliseconds);
// Drops the rescans, waits and logical units counted so far: the next request
// starts the tally of a new run (runs made in one process, as the fuzz targets
// make them).
void forgetRunTally();

struct ControlAnswer {
    bool ok = false;
    std::uint32_t error = 0;     // last-error code when !ok
    std::uint32_t returned = 0;  // bytes written to the output buffer
    std::uint32_t delayMs = 0;   // the caller waits this long before answering
    std::int64_t returnCode = -1;  // internal: a driver return code a fault imposes
};

enum class DeviceKind { ScsiPort, Disk, HealthDriver, PlainDisk, Volume, CacheDriver };

struct DeviceName {
    DeviceKind kind = DeviceKind::ScsiPort;
    std::uint32_t number = 0;  // port or disk number
    std::string canonical;     // e.g. "\\.\Scsi0:"
};

// Parses a device name; false for a name that names no kind of device here.
bool parseDeviceName(const std::string& name, DeviceName& parsed);

class MachineIndex;

// Whether the device exists on the machine now; with applyVanish, a
// vanished device (a "vanish" fault with no requests left) does not.
bool devicePresent(const nlohmann::json& machine, const DeviceName& device, bool applyVanish = true);
bool devicePresent(const MachineIndex& machine, const DeviceName& device, bool applyVanish = true);

// Answers a control request that reached a controller's SCSI port and is not
// one the port answers itself (the miniport pass-through). `controller` is
// the controller's entry in the machine file; set `changed` when it was
// modified and must be saved.
typedef std::function<ControlAnswer(nlohmann::json& controller, std::uint32_t controlCode, const void* in,
                                    std::uint32_t inLength, void* out, std::uint32_t outLength, bool& changed)>
    MiniportResponder;

// Installs the responder; the emulated controllers' miniport driver
// (miniport.h) answers by default, an empty one refuses with ERROR_NOT_SUPPORTED.
void setMiniportResponder(MiniportResponder responder);

// Sees every answer of an emulated controller's miniport pass-through (reads
// and writes) after the controller gave it and may change its bytes; the
// machine's state and whether a request is saved stay as without it. For
// tools that feed the library answers no controller would give; none is
// installed by default, an empty one removes it.
typedef std::function<void(const void* in, std::uint32_t inLength, void* out, std::uint32_t outLength,
                           ControlAnswer& answer)>
    MiniportAnswerFilter;
void setMiniportAnswerFilter(MiniportAnswerFilter filter);

// The machine file path used for every device access (the ZRN_EMULATED_MACHINE
// path, else the user's state file).
class MachineDevice {
public:
    explicit MachineDevice(DeviceName name, bool virtualTime = false, std::int64_t clockOffsetSeconds = 0,
                           const std::int64_t* calendarStart = nullptr)
        : name_(std::move(name)), virtualTime_(virtualTime), clockOffsetSeconds_(clockOffsetSeconds),
          fixedCalendar_(calendarStart != nullptr), calendarStart_(calendarStart != nullptr ? *calendarStart : 0) {}

    const DeviceName& name() const { return name_; }
    // The machine asked for virtual time when the device was opened.
    bool machineUsesVirtualTime() const { return virtualTime_; }
    // The machine's calendar offset when the device was opened.
    std::int64_t machineClockOffsetSeconds() const { return clockOffsetSeconds_; }
    // The machine fixes the calendar's start ("facts.calendarStart").
    bool machineFixesCalendar() const { return fixedCalendar_; }
    std::int64_t machineCalendarStart() const { return calendarStart_; }

    // One control request: logged, faults applied, then answered.
    ControlAnswer control(std::uint32_t controlCode, const void* in, std::uint32_t inLength, void* out,
                          std::uint32_t outLength);

    // The look at the machine file the open made (0: none); the first request
    // on the device takes the state it found while no look was made since.
    void openedAtLook(std::uint64_t look) { openedAtLook_.store(look); }

private:
    DeviceName name_;
    std::atomic<std::uint64_t> openedAtLook_{0};
    bool virtualTime_ = false;
    std::int64_t clockOffsetSeconds_ = 0;
    bool fixedCalendar_ = false;
    std::int64_t calendarStart_ = 0;
};

// Opens a device of the machine; null when it does not exist (or the machine
// file cannot be used: the reason is written to standard error).
std::shared_ptr<MachineDevice> openMachineDevice(const std::string& name);

}  // namespace Emulator
