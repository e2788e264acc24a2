// Failed drives and the logical drives on them: a logical drive that has
// lost data drives reports interim recovery while its level still holds its
// data and failed once it does not (0x12, with the failure map); a change in
// place (0x54) onto replacement drives is a rebuild, reported as recovering
// (waiting: ready for recovery) until the transformation that carries it
// ends; a configuration write (0x51) over a failed logical drive makes it
// afresh, with none of the host blocks it lost.

#include "emulation/machine/kestrel/controller_internal.h"

#include <algorithm>
#include <vector>

namespace Emulator {

namespace Kestrel {

using nlohmann::json;

namespace {

constexpr std::uint8_t kFailed = 1, kInterimRecovery = 3, kReadyForRecovery = 4, kRecovering = 5;

// Failed data drives, less those an active spare stands in for.
std::vector<bool> failedByPosition(const Model& m, const LogicalDrive& ld, unsigned& count) {
    std::vector<bool> failed;
    count = 0;
    for (const std::uint16_t d : ld.configuration.data) {
        const PhysicalDrive* drive = m.drive(d);
        failed.push_back(drive != nullptr && drive->failed);
        count += failed.back() ? 1u : 0u;
    }
    const unsigned covered = static_cast<unsigned>(std::min<std::size_t>(ld.activeSpares.size(), count));
    for (std::size_t i = 0, left = covered; i < failed.size() && left > 0; ++i) {
        if (failed[i]) {
            failed[i] = false;
            --left;
        }
    }
    count -= covered;
    return failed;
}

// Whether no copy set lost all its members: drive i with i + n/k, ... for k copies.
bool copiesHold(const std::vector<bool>& failed, std::size_t copies) {
    const std::size_t stride = failed.size() / copies;
    if (stride == 0) return false;
    for (std::size_t i = 0; i < stride; ++i) {
        bool all = true;
        for (std::size_t k = 0; k < copies; ++k) all = all && failed[i + k * stride];
        if (all) return false;
    }
    return true;
}

// Whether each parity group lost at most `tolerated` drives.
bool groupsHold(const std::vector<bool>& failed, std::size_t groups, unsigned tolerated) {
    groups = std::max<std::size_t>(groups, 1);
    const std::size_t per = failed.size() / groups;
    if (per == 0) return false;
    for (std::size_t g = 0; g < groups; ++g) {
        unsigned lost = 0;
        for (std::size_t i = g * per; i < (g + 1) * per && i < failed.size(); ++i) lost += failed[i] ? 1u : 0u;
        if (lost > tolerated) return false;
    }
    return true;
}

bool dataHolds(const LogicalDrive& ld, const std::vector<bool>& failed) {
    const std::string& raid = ld.configuration.raid;
    const std::size_t groups = readLE(ld.configuration.record, offsetOf(Config, "bNumberOfParityGroups"), 1);
    if (raid == "1" || raid == "10") return copiesHold(failed, 2);
    if (raid == "1ADM" || raid == "10ADM") return copiesHold(failed, 3);
    if (raid == "4" || raid == "5") return groupsHold(failed, 1, 1);
    if (raid == "6") return groupsHold(failed, 1, 2);
    if (raid == "50") return groupsHold(failed, groups, 1);
    if (raid == "60") return groupsHold(failed, groups, 2);
    return false;  // RAID 0 holds nothing without each drive
}

bool rebuilding(const LogicalDrive& ld) {
    const json* transformation = ld.entry.is_object() ? optionalMember(ld.entry, "transformation") : nullptr;
    return ld.transforming && transformation != nullptr && transformation->is_object() &&
           transformation->value("rebuild", false);
}

}  // namespace

bool lostToFailedDrives(const Model& m, const LogicalDrive& ld) {
    if (ld.transforming) return false;
    unsigned count = 0;
    const std::vector<bool> failed = failedByPosition(m, ld, count);
    return count != 0 && !dataHolds(ld, failed);
}

void reportDriveFailures(const Model& m, const LogicalDrive& ld, Bytes& status) {
    const std::size_t unitStatus = offsetOf("LOGICAL_DRIVE_STATUS", "bUnitStatus");
    if (rebuilding(ld)) {
        status.at(unitStatus) = ld.queued ? kReadyForRecovery : kRecovering;
        return;
    }
    if (ld.transforming) return;
    unsigned count = 0;
    const std::vector<bool> failed = failedByPosition(m, ld, count);
    if (count == 0) return;
    status.at(unitStatus) = dataHolds(ld, failed) ? kInterimRecovery : kFailed;
    const std::size_t fixed = sizeOf("LOGICAL_DRIVE_STATUS");
    std::size_t i = 0;
    for (const std::uint16_t d : ld.configuration.data) {
        if (failed[i++]) {
            if (d < 32) setBit(status, offsetOf("LOGICAL_DRIVE_STATUS", "dwDriveFailureMap"), 4, d);
            setBit(status, offsetOf("LOGICAL_DRIVE_STATUS", "pbBigDriveFailureMap"), 16, d);
            if (m.extendedPhysical()) setBit(status, fixed, m.physicalMapBytes(), d);
        }
    }
}

void markRebuild(const Model& m, const LogicalDrive& before, const Configuration& after, json& transformation) {
    unsigned count = 0;
    failedByPosition(m, before, count);
    if (count == 0) return;
    // Every failed drive left behind for one that works: the data are rebuilt.
    for (const std::uint16_t d : before.configuration.data) {
        const PhysicalDrive* drive = m.drive(d);
        if (drive != nullptr && drive->failed && after.data.count(d) != 0) return;
    }
    transformation["rebuild"] = true;
}

json rewriteLostDrive(const json& state, const Model& m, const LogicalDrive& written, std::uint64_t nextIdentifier) {
    json next = state;
    const LogicalDrive* lost = findLogical(m, written.number);
    json& arrays = next["arrays"];
    if (lost == nullptr || lost->array >= arrays.size()) {
        return rewriteState(state, m, written.number, &written, nextIdentifier);
    }
    // It stays in its array, which now holds the drives its logical drives use.
    json& array = arrays[lost->array];
    std::set<std::uint16_t> drives = written.configuration.data;
    json kept = json::array();
    for (const auto& [number, ld] : m.logical) {
        if (ld.array != lost->array) continue;
        if (number == written.number) {
            kept.push_back(logicalDriveEntry(written));
        } else {
            kept.push_back(logicalDriveEntry(ld));
            drives.insert(ld.configuration.data.begin(), ld.configuration.data.end());
        }
    }
    json positions = json::array();
    for (const std::uint16_t d : drives) positions.push_back(m.drive(d)->position);
    array["physicalDrives"] = positions;
    array["logicalDrives"] = kept;
    next["nextVolumeIdentifier"] = nextIdentifier;
    return next;
}

}  // namespace Kestrel

}  // namespace Emulator
