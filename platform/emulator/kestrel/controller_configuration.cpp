// Configuration writes: a logical drive created, changed or deleted by its
// configuration record (BMIC write 0x51), and the SSD-cache destroy (0xC0).

#include "platform/emulator/kestrel/controller_internal.h"

#include <algorithm>

namespace Emulator {

namespace Kestrel {

using nlohmann::json;

StateChange writeConfiguration(const Model& m, const json& state, const BmicCommand& bmic,
                               const ScsiRequest& request) {
    StateChange change;
    const std::uint16_t unit = bmic.unit;
    if (request.direction != DataDirection::ToDevice || request.data == nullptr) {
        change.result = parameterListLength();
        return change;
    }
    if (unit >= m.maxLogical) {
        change.result = invalidFieldInCdb();
        return change;
    }
    const std::size_t length = std::min(bmic.asked, request.dataLength);
    Bytes record(request.data, request.data + length);
    Configuration configuration;
    bool isDelete = false;
    const std::string why = decodeRecord(m, record, configuration, isDelete);
    if (!why.empty()) {
        change.result = record.size() < sizeOf(Config) ? parameterListLength() : invalidFieldInParameters();
        return change;
    }
    std::uint64_t nextIdentifier = m.nextIdentifier;
    LogicalDrive written;
    if (!isDelete) {
        if (!conflictWith(m, configuration, unit).empty()) {
            change.result = invalidFieldInParameters();
            return change;
        }
        written.number = unit;
        written.configuration = std::move(configuration);
        const LogicalDrive* existing = findLogical(m, unit);
        written.identifier = existing != nullptr ? existing->identifier : countedIdentifier(m, nextIdentifier++);
        if (existing != nullptr) {  // a changed configuration keeps the volume's data
            for (const auto& [number, bytes] : existing->blocks) {
                if (number < written.configuration.blocks) written.blocks[number] = bytes;
            }
            if (existing->entry.contains("volumes")) {  // and the operating system's volumes on it
                written.entry = json{{"volumes", existing->entry["volumes"]}};
            }
        }
    } else if (findLogical(m, unit) == nullptr) {
        change.result.transferred = length;
        return change;  // deleting what is not there changes nothing
    }
    json next = rewriteState(state, m, unit, isDelete ? nullptr : &written, nextIdentifier);
    try {
        change.model = readModel(next);
    } catch (const ControllerStateError&) {
        change.result = invalidFieldInParameters();
        return change;
    }
    change.state = std::move(next);
    change.result.transferred = length;
    change.result.stateChanged = true;
    return change;
}

ScsiResult destroySsdCache(const Model& m, const BmicCommand& bmic, const ScsiRequest& request) {
    // Sub-function 2 forced, 3 safe, of a LUN: this controller holds no SSD
    // cache, so there is nothing to dissolve.
    const std::uint32_t subFunction = bmic.block >> 16;
    if ((bmic.unit & 0xFF) != 1 || (subFunction != 2 && subFunction != 3) ||
        findLogical(m, bmic.block & 0xFFFF) == nullptr) {
        return invalidFieldInCdb();
    }
    ScsiResult nothing;
    nothing.transferred = std::min(bmic.asked, request.dataLength);
    return nothing;
}

}  // namespace Kestrel

}  // namespace Emulator
