// The host blocks of a logical drive: BMIC read 0x20 and write 0x30 move one
// 512-byte block; blocks never written read as zeros.

#include "emulation/machine/kestrel/controller_internal.h"

#include <algorithm>

namespace Emulator {

namespace Kestrel {

ScsiResult readVolumeBlock(const Model& m, const BmicCommand& bmic, const ScsiRequest& request) {
    const LogicalDrive* ld = findLogical(m, bmic.unit);
    if (ld == nullptr || bmic.block >= ld->configuration.blocks) {
        return checkCondition(IllegalRequest, 0x21, 0);  // logical block address out of range
    }
    const auto held = ld->blocks.find(bmic.block);
    return answer(request, held != ld->blocks.end() ? held->second : Bytes(512, 0), bmic.asked);
}

StateChange writeVolumeBlock(const Model& m, const nlohmann::json& state, const BmicCommand& bmic,
                             const ScsiRequest& request) {
    StateChange change;
    const LogicalDrive* ld = findLogical(m, bmic.unit);
    if (ld == nullptr || bmic.block >= ld->configuration.blocks) {
        change.result = checkCondition(IllegalRequest, 0x21, 0);  // logical block address out of range
        return change;
    }
    if (request.direction != DataDirection::ToDevice || request.data == nullptr ||
        std::min(bmic.asked, request.dataLength) < 512) {
        change.result = parameterListLength();
        return change;
    }
    auto next = std::make_shared<Model>(m);
    next->logical.at(bmic.unit).blocks[bmic.block] = Bytes(request.data, request.data + 512);
    change.state = rewrittenMembers(state, *next, 0xFFFF, nullptr, next->nextIdentifier);
    change.members = true;
    if (m.read.fresh) {
        // Copied from a read of the state: the save need not read it again.
        takeRewrittenMembers(*next, state, change.state);
    }
    change.model = std::move(next);
    change.result.transferred = 512;
    change.result.stateChanged = true;
    return change;
}

}  // namespace Kestrel

}  // namespace Emulator
