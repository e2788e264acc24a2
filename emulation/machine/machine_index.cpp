#include "emulation/machine/machine_index.h"
#include "emulation/machine/kestrel/controller_transform.h"

#include <algorithm>
#include <cstdlib>
#include <string>

namespace Emulator {

using nlohmann::json;

namespace {

// A controller refuses commands a counted number of times: each refusal
// counts down in the file.
bool refusalsCounted(const json& machine) {
    const auto controllers = machine.find("controllers");
    if (controllers == machine.end() || !controllers->is_array()) {
        return false;
    }
    for (const json& controller : *controllers) {
        const auto refused = controller.is_object() ? controller.find("refusedCommands") : controller.end();
        if (!controller.is_object() || refused == controller.end() || !refused->is_object()) {
            continue;
        }
        for (const json& rule : *refused) {
            if (rule.is_object() && (rule.contains("times") || rule.contains("after"))) {
                return true;
            }
        }
    }
    return false;
}

}  // namespace

MachineIndex::MachineIndex(const json& machine, KeptControllerModels kept, bool fillKept)
    : machine_(machine), controllers_(controllerViews(machine)), kept_(std::move(kept)), fillKept_(fillKept) {
    if (const auto list = machine.find("controllers"); list != machine.end() && list->is_array()) {
        controllerList_ = &*list;
    }
    for (std::size_t i = 0; i < controllers_.size(); ++i) {
        // The first present controller on a port answers for it.
        if (controllers_[i].present) {
            presentOnPort_.emplace(controllers_[i].port, i);
        }
    }
    countsRefusals_ = refusalsCounted(machine);
    // Rules that wait for a number of writes pass every other request untouched,
    // so only a write can change them; any other rule may count any request.
    if (const auto faults = machine.find("faults"); faults != machine.end()) {
        hasFaults_ = true;
        faultsCountReads_ = !faults->is_array() ||
                            std::any_of(faults->begin(), faults->end(), [](const json& rule) {
                                return !rule.is_object() || !rule.contains("afterWrites");
                            });
    }
    const auto log = machine.find("commandLog");
    const auto side = machine.find("commandLogFile");
    logsCommands_ = (log != machine.end() && log->is_array()) || (side != machine.end() && side->is_string());
    // The tests' harness runs the program on virtual time unless the machine says otherwise.
    static const bool virtualByDefault = [] {
        const char* value = std::getenv("ZRN_EMULATED_VIRTUAL_TIME");
        return value != nullptr && std::string(value) == "1";
    }();
    virtualTime_ = virtualByDefault;
    const auto facts = machine.find("facts");
    if (facts != machine.end() && facts->is_object()) {
        virtualTime_ = facts->value("virtualTime", virtualByDefault);
        clockOffsetSeconds_ = facts->value("clockOffsetSeconds", std::int64_t{0});
        if (const auto start = facts->find("calendarStart"); start != facts->end() && start->is_number_integer()) {
            fixesCalendar_ = true;
            calendarStart_ = start->get<std::int64_t>();
        }
    }
}

const ControllerView* MachineIndex::controllerOnPort(std::uint32_t port) const {
    const auto found = presentOnPort_.find(port);
    return found == presentOnPort_.end() ? nullptr : &controllers_[found->second];
}

std::shared_ptr<const KestrelController::Model> MachineIndex::controllerModel(std::size_t position) const {
    const json& controller = controllerEntry(position);
    std::lock_guard<std::mutex> hold(modelsMutex_);
    if (models_.size() <= position) {
        models_.resize(position + 1);
    }
    // A transformation running at a rate moves on between requests.
    if (transformationsAdvance(controller)) {
        models_[position] = KestrelController::readModelOf(controller);
    } else if (!models_[position]) {
        if (fillKept_ && position < kept_.size() && kept_[position]) {
            KeptControllerModel& kept = *kept_[position];
            std::lock_guard<std::mutex> holdKept(kept.mutex);
            if (!kept.model) {
                kept.model = KestrelController::readModelOf(controller);
            }
            models_[position] = kept.model;
        } else {
            models_[position] = KestrelController::readModelOf(controller);
        }
    }
    return models_[position];
}

std::shared_ptr<const KestrelController::Model> MachineIndex::keptModel(std::size_t position) const {
    if (position >= kept_.size() || !kept_[position]) {
        return nullptr;
    }
    std::lock_guard<std::mutex> hold(kept_[position]->mutex);
    return kept_[position]->model;
}

const std::vector<OsDiskFact>& MachineIndex::osDisks() const {
    std::call_once(osDisksMade_, [this] { osDisks_ = Emulator::osDisks(machine_, controllers_); });
    return osDisks_;
}

const std::vector<VolumeFact>& MachineIndex::volumes() const {
    std::call_once(volumesMade_, [this] { volumes_ = machineVolumes(osDisks()); });
    return volumes_;
}

bool MachineIndex::osDiskIdentifier(std::uint32_t disk, std::array<std::uint8_t, 16>& identifier) const {
    if (disk >= osDisks().size()) {
        return false;
    }
    std::lock_guard<std::mutex> hold(identifiersMutex_);
    if (identifiers_.size() != osDisks_.size()) {
        identifiers_.resize(osDisks_.size());
    }
    Identifier& kept = identifiers_[disk];
    if (!kept.asked) {
        const OsDiskFact& fact = osDisks_[disk];
        try {
            kept.answered = logicalDriveIdentifier(controllerEntry(fact.controller),
                                                   controllerModel(fact.controller), fact.logicalDrive, kept.bytes);
        } catch (const ControllerStateError&) {
            kept.answered = false;
        }
        kept.asked = true;
    }
    identifier = kept.bytes;
    return kept.answered;
}

namespace {

// Never destroyed: a worker thread abandoned at exit may still ask.
struct KeptIndex {
    std::mutex mutex;
    std::weak_ptr<const json> indexed;
    std::shared_ptr<const MachineIndex> index;
};
KeptIndex& keptIndex() {
    static KeptIndex* instance = new KeptIndex;
    return *instance;
}

}  // namespace

void forgetIndex() {
    KeptIndex& kept = keptIndex();
    std::lock_guard<std::mutex> hold(kept.mutex);
    kept.index.reset();
    kept.indexed.reset();
}

std::shared_ptr<const MachineIndex> indexOf(const std::shared_ptr<const json>& machine) {
    KeptIndex& kept = keptIndex();
    std::weak_ptr<const json>* indexed = &kept.indexed;
    std::shared_ptr<const MachineIndex>* index = &kept.index;
    std::lock_guard<std::mutex> hold(kept.mutex);
    // Held weakly, so that the cache never keeps a state alive (a state no
    // one else holds may be moved out and changed by the next update); an
    // expired state never compares equal, even to a new one at its address.
    if (*index && indexed->lock() == machine) {
        return *index;
    }
    *index = std::make_shared<const MachineIndex>(*machine, keptControllerModels(*machine));
    *indexed = machine;
    return *index;
}

}  // namespace Emulator
