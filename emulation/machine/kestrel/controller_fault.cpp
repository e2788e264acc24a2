/*
 * Schedules a failure of the controller and later tells whether its time has come. injectFault
 * checks the request block and stores an injectedFault object in the controller's JSON;
 * injectedFaultAnswer reads that object back from the JSON alone, without the model. The key names
 * and the type strings must therefore stay the same in both.
 */
#include "emulation/machine/kestrel/controller_fault.h"

#include <algorithm>

#include "emulation/machine/device_errors.h"
#include "emulation/machine/emulated_secrets.h"

namespace Emulator {

namespace {

using nlohmann::json;

}  // namespace

namespace Kestrel {

StateChange injectFault(const Model&, const json& state, const BmicCommand& bmic, const ScsiRequest& request) {
    StateChange change;
    const std::size_t length = std::min<std::size_t>(bmic.asked, request.dataLength);
    if (request.direction != DataDirection::ToDevice || request.data == nullptr || length < sizeOf("INJECT_FAULT")) {
        change.result = invalidFieldInCdb();
        return change;
    }
    const Bytes block(request.data, request.data + length);
    const std::uint64_t type = readLE(block, offsetOf("INJECT_FAULT", "dwFailureTypes"), 4);
    if (type != 1 && type != 2) {
        change.result = invalidFieldInParameters();
        return change;
    }
    const std::uint64_t first = readLE(block, offsetOf("INJECT_FAULT", "dwTimeToFirstFault"), 4);
    json next = state;
    // The delay becomes an absolute second: 30 taken at second 1000 is stored as 1030, so
    // injectedFaultAnswer still returns false at 1029 and true from 1030 on.
    next["injectedFault"] = json{{"type", type == 1 ? "loop" : "lockup"},
                                 {"at", calendarSeconds() + static_cast<std::int64_t>(first)},
                                 {"between", readLE(block, offsetOf("INJECT_FAULT", "dwTimeBetweenFaults"), 4)}};
    // The model has to be read before next is moved away.
    change.model = readModel(next);
    change.state = std::move(next);
    change.result.transferred = length;
    change.result.stateChanged = true;
    return change;
}

}  // namespace Kestrel

bool injectedFaultAnswer(const json& controller, ControlAnswer& answer) {
    const auto fault = controller.is_object() ? controller.find("injectedFault") : controller.end();
    if (fault == controller.end() || !fault->is_object()) {
        return false;
    }
    const auto at = fault->find("at");
    if (at == fault->end() || !at->is_number_integer() || calendarSeconds() < at->get<std::int64_t>()) {
        return false;
    }
    answer = ControlAnswer();
    // A missing type, like one other than loop, gives the I/O error.
    answer.error = fault->value("type", std::string()) == "loop" ? kErrorSemTimeout : kErrorIoDevice;
    return true;
}

}  // namespace Emulator
