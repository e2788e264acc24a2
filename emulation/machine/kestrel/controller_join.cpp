// The break-up write (BMIC 0x5E) that joins the halves of a split mirror: the
// carrier's record names its partner, which lies at the same offset and size
// on other drives, and holds the drives of both in a mirrored mode. The
// partner is absorbed into the carrier, and the arrays of both become one.

#include "emulation/machine/kestrel/controller_internal.h"

#include <algorithm>

#include "emulation/machine/driver_event_log.h"

namespace Emulator {

namespace Kestrel {

using nlohmann::json;

namespace {

bool mirrored(const std::string& raid) {
    return raid == "1" || raid == "10" || raid == "1ADM" || raid == "10ADM";
}

std::set<std::size_t> positions(const json& list) {
    std::set<std::size_t> out;
    for (const json& p : list) {
        std::uint64_t position = 0;
        wholeNumber(p, position);  // checked when the state was read
        out.insert(static_cast<std::size_t>(position));
    }
    return out;
}

}  // namespace

StateChange joinSplitLogicalDrive(const Model& m, const json& state, const BmicCommand& bmic,
                                  const ScsiRequest& request) {
    StateChange change;
    Bytes record;
    if (!receivedRecord(m, bmic, request, record, change)) {
        return change;
    }
    change.result = invalidFieldInParameters();
    const LogicalDrive* carrier = findLogical(m, bmic.unit);
    if (record.size() < sizeOf(Config) || carrier == nullptr) {
        return change;
    }
    const auto otherNumber = static_cast<std::uint16_t>(readLE(record, offsetOf(Config, "wOtherVolumeDriveNumber"), 2));
    const LogicalDrive* partner = findLogical(m, otherNumber);
    // The controller lays a mirror of more than two copies out itself.
    if (readLE(record, offsetOf(Config, "wFaultToleranceMode"), 2) == 6) {
        record[offsetOf(Config, "bDataDistributionMode")] = 2;
    }
    Configuration c;
    bool isDelete = false;
    if (partner == nullptr || partner == carrier || carrier->transforming || partner->transforming ||
        !splitMirrorJoinAllowed(m, *carrier, *partner, record) ||
        !decodeRecord(m, record, c, isDelete).empty() || isDelete || !mirrored(c.raid)) {
        return change;
    }
    const Configuration& k = carrier->configuration;
    const Configuration& o = partner->configuration;
    std::set<std::uint16_t> both = k.data;
    both.insert(o.data.begin(), o.data.end());
    const bool disjoint = both.size() == k.data.size() + o.data.size();
    if (!disjoint || both != c.data || k.dataOffset != o.dataOffset || k.blocksPerDrive != o.blocksPerDrive ||
        c.dataOffset != k.dataOffset || c.blocksPerDrive != k.blocksPerDrive) {
        return change;
    }

    auto next = std::make_shared<Model>(m);
    next->logical.erase(otherNumber);
    next->logical.at(bmic.unit).configuration = c;
    json merged = state;
    const std::size_t into = carrier->array;
    const std::size_t from = partner->array;
    if (into != from) {
        json& arrays = merged["arrays"];
        std::set<std::size_t> data = positions(arrayField(arrays[into], "physicalDrives", ""));
        const std::set<std::size_t> moved = positions(arrayField(arrays[from], "physicalDrives", ""));
        data.insert(moved.begin(), moved.end());
        std::set<std::size_t> spares = positions(arrayField(arrays[into], "spares", ""));
        const std::set<std::size_t> theirs = positions(arrayField(arrays[from], "spares", ""));
        spares.insert(theirs.begin(), theirs.end());
        arrays[into]["physicalDrives"] = json(std::vector<std::size_t>(data.begin(), data.end()));
        arrays[into]["spares"] = json(std::vector<std::size_t>(spares.begin(), spares.end()));
        arrays.erase(from);
        // The partner's array is gone: its other logical drives join the carrier's.
        const std::size_t target = into > from ? into - 1 : into;
        for (auto& [number, ld] : next->logical) {
            if (ld.array == from) {
                ld.array = target;
            } else if (ld.array > from) {
                --ld.array;
            }
        }
    }
    json out = rewriteState(merged, *next, 0xFFFF, nullptr, next->nextIdentifier);
    appendDriverEvent(out, DriverEvent::ConfigurationChanged, bmic.unit);
    try {
        change.model = readModel(out);
    } catch (const ControllerStateError&) {
        return change;
    }
    change.state = std::move(out);
    change.result = ScsiResult{};
    change.result.transferred = record.size();
    change.result.stateChanged = true;
    return change;
}

}  // namespace Kestrel

}  // namespace Emulator
