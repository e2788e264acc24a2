#pragma once

// What the device requests of one machine state look up, found once: the
// controllers as the operating system sees them, the controllers by SCSI
// port, the OS disks and the volumes. A loaded state never changes (loads
// and saves make new ones), so its index is built on its first request and
// serves every later one; without it each open and each request walked the
// whole machine again.

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "emulation/machine/kestrel/kestrel_controller.h"
#include "emulation/machine/machine.h"
#include "emulation/machine/machine_model.h"
#include "emulation/machine/machine_volumes.h"

namespace Emulator {

// The model read of one controller's state, kept for as long as saves leave
// that controller as it was: a write to one controller of many need not have
// the others read again.
struct KeptControllerModel {
    std::mutex mutex;
    std::shared_ptr<const KestrelController::Model> model;
};

// One entry per controller of `machine` when it is the state this process
// last saved and still keeps (machine.cpp), else none.
KeptControllerModels keptControllerModels(const nlohmann::json& machine);

// What a change of the machine tells its save, beside the state it leaves.
struct MachineChangeNotes {
    // One mark per controller, true for each the change left as it was (as
    // updateMachineLeaving's `untouched`).
    std::vector<bool> untouched;
    // By position, the model of each controller a write changed, read of its
    // state as the change left it (KestrelController::writtenModel); null
    // where there is none. The save takes it for the model its checks would
    // read (KestrelController::readOf says whether it may).
    std::vector<std::shared_ptr<const KestrelController::Model>> written;
    // The command log entries of the requests the change answered: logged
    // only once the state they leave is saved (at once when nothing changed),
    // so that no log shows a write the file does not hold.
    std::vector<nlohmann::json> logged;
};
using MachineWrite =
    std::function<bool(nlohmann::json&, const KeptControllerModels& kept, MachineChangeNotes& notes)>;
// updateMachineLeaving with the notes of a write.
void updateMachineWriting(const MachineWrite& change);
void updateMachineWriting(const std::string& file, const MachineWrite& change);

class MachineIndex {
public:
    // Over `machine`, which must outlive the index and stay unchanged while it is used.
    // `kept`: the models kept of its controllers, which it reads into when
    // `fillKept` (a state that stays as it is), else only looks at.
    explicit MachineIndex(const nlohmann::json& machine, KeptControllerModels kept = KeptControllerModels(),
                          bool fillKept = true);
    MachineIndex(const MachineIndex&) = delete;
    MachineIndex& operator=(const MachineIndex&) = delete;

    const nlohmann::json& machine() const { return machine_; }
    const std::vector<ControllerView>& controllers() const { return controllers_; }
    // The entry in "controllers" of the controller at `position` (of a view), found once per state.
    const nlohmann::json& controllerEntry(std::size_t position) const { return (*controllerList_)[position]; }
    // The present controller on a SCSI port; null when none.
    const ControllerView* controllerOnPort(std::uint32_t port) const;
    // Made on first ask: most requests (every write) need neither.
    const std::vector<OsDiskFact>& osDisks() const;
    const std::vector<VolumeFact>& volumes() const;
    // The machine asks for virtual time ("facts.virtualTime").
    bool virtualTime() const { return virtualTime_; }
    // Seconds the machine moves the calendar by ("facts.clockOffsetSeconds").
    std::int64_t clockOffsetSeconds() const { return clockOffsetSeconds_; }
    // The calendar's start the machine fixes ("facts.calendarStart", seconds
    // since 1970 UTC), else the wall clock.
    bool fixesCalendar() const { return fixesCalendar_; }
    std::int64_t calendarStart() const { return calendarStart_; }
    // A controller counts refusals down ("refusedCommands" rules with "times" or "after").
    bool countsRefusals() const { return countsRefusals_; }
    // The faults may count a request down: any write, and any other request
    // unless every rule waits for a number of writes.
    bool faultsMayCount(bool write) const { return hasFaults_ && (write || faultsCountReads_); }
    // The machine has a "faults" entry.
    bool hasFaults() const { return hasFaults_; }
    // Requests are logged ("commandLog" array or "commandLogFile" name).
    bool logsCommands() const { return logsCommands_; }

    // The model of the controller at `position` in "controllers", read once
    // and shared by every request on this state; throws ControllerStateError
    // for a state the controller refuses (read again on the next ask).
    std::shared_ptr<const KestrelController::Model> controllerModel(std::size_t position) const;
    // The model kept of the controller at `position` as the state was when the
    // index was made; null when none was read yet.
    std::shared_ptr<const KestrelController::Model> keptModel(std::size_t position) const;

    // The identifier OS disk `disk` answers (the controller's identifier of its
    // logical drive), asked of the controller once; false when it answers none.
    bool osDiskIdentifier(std::uint32_t disk, std::array<std::uint8_t, 16>& identifier) const;

private:
    const nlohmann::json& machine_;
    const nlohmann::json* controllerList_ = nullptr;
    std::vector<ControllerView> controllers_;
    std::map<std::uint32_t, std::size_t> presentOnPort_;  // port -> index in controllers_
    mutable std::once_flag osDisksMade_;
    mutable std::vector<OsDiskFact> osDisks_;
    mutable std::once_flag volumesMade_;
    mutable std::vector<VolumeFact> volumes_;
    bool virtualTime_ = false;
    std::int64_t clockOffsetSeconds_ = 0;
    bool fixesCalendar_ = false;
    std::int64_t calendarStart_ = 0;
    bool countsRefusals_ = false;
    bool hasFaults_ = false;
    bool faultsCountReads_ = false;
    bool logsCommands_ = false;

    struct Identifier {
        bool asked = false;
        bool answered = false;
        std::array<std::uint8_t, 16> bytes{};
    };
    mutable std::mutex identifiersMutex_;
    mutable std::vector<Identifier> identifiers_;
    mutable std::mutex modelsMutex_;
    mutable std::vector<std::shared_ptr<const KestrelController::Model>> models_;
    KeptControllerModels kept_;
    bool fillKept_ = true;
};

// The index of a shared state: the one built last while it is the same state,
// else a new one. The caller holds the state as long as it uses the index.
std::shared_ptr<const MachineIndex> indexOf(const std::shared_ptr<const nlohmann::json>& machine);

// Drops the index built last.
void forgetIndex();

}  // namespace Emulator
