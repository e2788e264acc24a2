// Splitting a mirrored logical drive (BMIC write 0x5E, bBreakUpFlags 1): the
// logical drive keeps the drives the request names, one of every mirror pair
// or two of every group of three, and a new logical drive of the number the
// request gives takes the others as RAID 0, with the same geometry and a copy
// of the host blocks, independent from then on. While some logical drive of
// the array still spans both sets the array holds them all; once none does,
// the new logical drives form an array of their own.

#include "emulation/machine/kestrel/controller_internal.h"

#include <algorithm>
#include <iterator>

namespace Emulator {

namespace Kestrel {

using nlohmann::json;

namespace {

ScsiResult splitRefused() { return invalidFieldInParameters(); }

std::size_t dataMapAt(const Model& m, const Block& b) {
    return m.extendedPhysical() ? b.get("wOffsetToExtendedDriveAssignmentMap") : b.offset("pbBigDriveAssignmentMap");
}

std::size_t spareMapAt(const Model& m, const Block& b) {
    return m.extendedPhysical() ? b.get("wOffsetToExtendedSpareAssignmentMap") : b.offset("pbBigSpareAssignmentMap");
}

// The record with these data drives and no spare.
bool assignDrives(const Model& m, Bytes& record, const std::set<std::uint16_t>& data) {
    Block b(Config, record);
    const std::size_t bytes = m.physicalMapBytes();
    const std::size_t dataAt = dataMapAt(m, b);
    const std::size_t spareAt = spareMapAt(m, b);
    if (dataAt == 0 || spareAt == 0 || dataAt + bytes > record.size() || spareAt + bytes > record.size()) {
        return false;
    }
    std::fill(record.begin() + static_cast<std::ptrdiff_t>(dataAt), record.begin() + static_cast<std::ptrdiff_t>(dataAt + bytes), 0);
    std::fill(record.begin() + static_cast<std::ptrdiff_t>(spareAt), record.begin() + static_cast<std::ptrdiff_t>(spareAt + bytes), 0);
    for (const std::uint16_t d : data) {
        setBit(record, dataAt, bytes, d);
    }
    writeLE(record, offsetOf(Config, "dwDriveAssignmentMap"), 4, 0);
    writeLE(record, offsetOf(Config, "dwSpareAssignmentMap"), 4, 0);
    writeLE(record, offsetOf(Config, "wAssignedDrives"), 2, data.size());
    return true;
}

bool twoWay(const std::string& raid) { return raid == "1" || raid == "10"; }
bool threeWay(const std::string& raid) { return raid == "1ADM" || raid == "10ADM"; }

// The named drives are one of every pair, or two of every group of three,
// by the pairing the controller reports for the logical drive.
bool namesOneSide(const Model& m, const LogicalDrive& ld, const std::set<std::uint16_t>& named) {
    const Bytes pairing = drivePairing(m, ld);
    const std::set<std::uint16_t>& data = ld.configuration.data;
    for (const std::uint16_t d : named) {
        if (data.count(d) == 0) return false;
    }
    std::map<std::uint16_t, std::set<std::uint16_t>> sets;  // pair or group -> its drives
    for (const std::uint16_t d : data) {
        if (2u * d + 2 > 512) return false;  // beyond the words: no pairing known
        const std::uint16_t word = static_cast<std::uint16_t>(readLE(pairing, 2u * d, 2));
        if (word == 0xFFFF) return false;
        // A pair is keyed by its lower drive, a group by its number.
        const std::uint16_t key = twoWay(ld.configuration.raid) ? std::min(d, word) : word;
        sets[key].insert(d);
    }
    const std::size_t width = twoWay(ld.configuration.raid) ? 2 : 3;
    for (const auto& [key, members] : sets) {
        std::size_t kept = 0;
        for (const std::uint16_t d : members) kept += named.count(d);
        if (members.size() != width || kept != width - 1) return false;
    }
    return true;
}

}  // namespace

StateChange splitMirroredDrive(const Model& m, const json& state, const BmicCommand& bmic, const ScsiRequest& request) {
    StateChange change;
    const std::uint16_t unit = bmic.unit;
    Bytes request512;
    if (!receivedRecord(m, bmic, request, request512, change)) {
        return change;
    }
    if (request512.size() < sizeOf(Config)) {
        change.result = parameterListLength();
        return change;
    }
    const LogicalDrive* ld = findLogical(m, unit);
    if (ld == nullptr || ld->transforming || !ld->activeSpares.empty() ||
        (!twoWay(ld->configuration.raid) && !threeWay(ld->configuration.raid))) {
        change.result = splitRefused();
        return change;
    }
    const Block asked(Config, request512);
    const std::uint64_t number = asked.get("wOtherVolumeDriveNumber");
    if (number >= m.maxLogical || findLogical(m, static_cast<std::uint16_t>(number)) != nullptr) {
        change.result = splitRefused();
        return change;
    }
    const std::size_t namedAt = dataMapAt(m, asked);
    if (namedAt == 0 || namedAt + m.physicalMapBytes() > request512.size()) {
        change.result = splitRefused();
        return change;
    }
    const std::set<std::uint16_t> named = readMap(request512, namedAt, m.physicalMapBytes());
    if (!namesOneSide(m, *ld, named)) {
        change.result = splitRefused();
        return change;
    }
    std::set<std::uint16_t> others;
    std::set_difference(ld->configuration.data.begin(), ld->configuration.data.end(), named.begin(), named.end(),
                        std::inserter(others, others.end()));
    const Block before(Config, ld->configuration.record);

    // The logical drive keeps its record but for the drives, its fault
    // tolerance (a three-way mirror goes on as a two-way one) and its partner.
    Bytes kept = ld->configuration.record;
    const bool fromThreeWay = threeWay(ld->configuration.raid);
    if (!assignDrives(m, kept, named)) {
        change.result = splitRefused();
        return change;
    }
    writeLE(kept, offsetOf(Config, "wFaultToleranceMode"), 2, fromThreeWay ? 2 : 0);
    writeLE(kept, offsetOf(Config, "wDrivesConsumedForFaultTolerance"), 2, fromThreeWay ? named.size() / 2 : 0);
    writeLE(kept, offsetOf(Config, "dwOtherVolumeSignature"), 4, asked.get("dwOtherVolumeSignature"));
    writeLE(kept, offsetOf(Config, "wOtherVolumeDriveNumber"), 2, number);
    writeLE(kept, offsetOf(Config, "bBreakUpFlags"), 1, 0);

    // The new logical drive: the other drives as RAID 0, the same geometry,
    // the request's signature, the split drive's as its partner.
    Bytes made = ld->configuration.record;
    if (!assignDrives(m, made, others)) {
        change.result = splitRefused();
        return change;
    }
    writeLE(made, offsetOf(Config, "wFaultToleranceMode"), 2, 0);
    writeLE(made, offsetOf(Config, "wDrivesConsumedForFaultTolerance"), 2, 0);
    writeLE(made, offsetOf(Config, "dwSignature"), 4, asked.get("dwOtherVolumeSignature"));
    writeLE(made, offsetOf(Config, "dwOtherVolumeSignature"), 4, before.get("dwSignature"));
    writeLE(made, offsetOf(Config, "wOtherVolumeDriveNumber"), 2, unit);
    writeLE(made, offsetOf(Config, "bBreakUpFlags"), 1, 0);
    const std::uint64_t bios = before.get("bBIOSDisableFlag");
    writeLE(made, offsetOf(Config, "bBIOSDisableFlag"), 1, (bios & ~0x02ull) | (asked.get("bBIOSDisableFlag") & 0x02u));

    LogicalDrive keptDrive = *ld;
    LogicalDrive newDrive;
    bool isDelete = false;
    if (!decodeRecord(m, kept, keptDrive.configuration, isDelete).empty() || isDelete ||
        !decodeRecord(m, made, newDrive.configuration, isDelete).empty() || isDelete) {
        change.result = splitRefused();
        return change;
    }
    for (const LogicalDrive* d : {&keptDrive, &newDrive}) {
        const Configuration& c = d->configuration;
        if (c.blocks != ld->configuration.blocks || c.blocksPerDrive != ld->configuration.blocksPerDrive ||
            c.dataOffset != ld->configuration.dataOffset) {
            change.result = splitRefused();
            return change;
        }
    }
    std::uint64_t nextIdentifier = m.nextIdentifier;
    newDrive.number = static_cast<std::uint16_t>(number);
    newDrive.identifier = countedIdentifier(m, nextIdentifier++);
    newDrive.array = ld->array;
    newDrive.blocks = ld->blocks;  // a copy: each volume's blocks are its own from here on
    newDrive.entry = json::object();

    // The array's logical drives after the split; once none spans both
    // sets, the ones on the other drives move to an array of their own.
    std::map<std::uint16_t, const LogicalDrive*> members;
    for (const auto& [n, other] : m.logical) {
        if (other.array == ld->array) members[n] = &other;
    }
    members[unit] = &keptDrive;
    members[newDrive.number] = &newDrive;
    bool parted = true;
    for (const auto& [n, member] : members) {
        const std::set<std::uint16_t>& data = member->configuration.data;
        const bool onKept = std::any_of(data.begin(), data.end(), [&](std::uint16_t d) { return named.count(d) != 0; });
        const bool onOthers = std::any_of(data.begin(), data.end(), [&](std::uint16_t d) { return others.count(d) != 0; });
        parted = parted && !(onKept && onOthers);
    }
    json next = state;
    json& arrays = next["arrays"];
    json& home = arrays[ld->array];
    json stays = json::array();
    json leaves = json::array();
    std::set<std::uint16_t> stayDrives, leaveDrives;
    for (const auto& [n, member] : members) {
        const std::set<std::uint16_t>& data = member->configuration.data;
        const bool onOthers = std::all_of(data.begin(), data.end(), [&](std::uint16_t d) { return others.count(d) != 0; });
        if (parted && onOthers) {
            leaves.push_back(logicalDriveEntry(*member));
            leaveDrives.insert(data.begin(), data.end());
        } else {
            stays.push_back(logicalDriveEntry(*member));
            stayDrives.insert(data.begin(), data.end());
        }
    }
    const auto positions = [&m](const std::set<std::uint16_t>& drives) {
        json list = json::array();
        for (const std::uint16_t d : drives) list.push_back(m.drive(d)->position);
        return list;
    };
    home["logicalDrives"] = stays;
    home["physicalDrives"] = positions(stayDrives);
    // The split records name no spare: the array's spares are those its
    // other logical drives still name.
    std::set<std::uint16_t> spares;
    for (const auto& [n, member] : members) {
        spares.insert(member->configuration.spares.begin(), member->configuration.spares.end());
    }
    home["spares"] = positions(spares);
    if (!leaves.empty()) {
        arrays.push_back(json{{"physicalDrives", positions(leaveDrives)}, {"spares", json::array()}, {"logicalDrives", leaves}});
    }
    next["nextVolumeIdentifier"] = nextIdentifier;
    inheritCacheSetting(next, unit, newDrive.number);
    try {
        change.model = readModel(next);
    } catch (const ControllerStateError&) {
        change.model = nullptr;
        change.result = splitRefused();
        return change;
    }
    change.state = std::move(next);
    change.result.transferred = request512.size();
    change.result.stateChanged = true;
    return change;
}

std::uint8_t breakUpKind(const BmicCommand& bmic, const ScsiRequest& request) {
    const std::size_t at = offsetOf(Config, "bBreakUpFlags");
    const std::size_t length = std::min<std::size_t>(bmic.asked, request.dataLength);
    if (request.direction != DataDirection::ToDevice || request.data == nullptr || length <= at) {
        return 0;
    }
    return request.data[at];
}

}  // namespace Kestrel

}  // namespace Emulator
