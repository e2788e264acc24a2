// Transformations: a logical drive's configuration changed in place (BMIC
// write 0x54) while the controller moves its data, the configuration it had
// before (0x55), the status that reports it (0x12), and the extents a
// transformation holds until it ends.
//
// A transformation holds the extents it started from and the ones it goes
// to. One runs at a time: a change that arrives while another is under way
// waits behind it, holding only the extents it starts from. The controller
// state's "transformation": {"hold": true} keeps every transformation where
// it is; {"rate": N} moves N blocks of the running one a second on the
// calendar the platform stand-in keeps (virtual time in tests), the next
// starting when it ends; without either a transformation is done by the
// next request.

#include "emulation/machine/kestrel/controller_internal.h"
#include "emulation/machine/kestrel/controller_transform.h"

#include "emulation/machine/emulated_secrets.h"

#include <algorithm>
#include <bitset>
#include <numeric>

namespace Emulator {

namespace Kestrel {

using nlohmann::json;

namespace {

// Blocks on one physical drive, from first up to but not including first + count. number is the
// logical drive that holds them; original marks the configuration a transformation started from.
struct Extent {
    std::uint16_t number;
    std::uint16_t drive;
    std::uint64_t first;
    std::uint64_t count;
    bool original;
};

bool holdsTransformations(const json& state) {
    const json* transformation = optionalMember(state, "transformation");
    return transformation != nullptr && transformation->is_object() &&
           flagField(*transformation, "hold", "transformation.", false);
}

// Blocks a second the running transformation moves; 0: no rate.
std::uint64_t transformationRate(const json& state) {
    const json* transformation = optionalMember(state, "transformation");
    if (transformation == nullptr || !transformation->is_object()) {
        return 0;
    }
    return unsignedField(*transformation, "rate", "transformation.", 0, 1, 0xFFFFFFFFFFFFull);
}

bool transformationsLast(const json& state) { return holdsTransformations(state) || transformationRate(state) != 0; }

void addExtents(std::vector<Extent>& out, std::uint16_t number, const Configuration& c, bool original) {
    for (const std::uint16_t d : c.data) {
        out.push_back(Extent{number, d, c.dataOffset, c.blocksPerDrive, original});
    }
}

// The extents a logical drive holds: its current one and, while it
// transforms, the one it started from. A waiting change does not hold its
// new extents yet.
std::vector<Extent> heldBy(const LogicalDrive& ld) {
    std::vector<Extent> out;
    if (ld.transforming && !ld.original.record.empty()) {
        addExtents(out, ld.number, ld.original, true);
        if (ld.queued) return out;
    }
    addExtents(out, ld.number, ld.configuration, false);
    return out;
}

// Both ranges are half open, so neighbours do not meet: blocks 0 to 99 and a run starting at 100
// give 100 < 100, which is false. A run starting at 99 would meet the first.
bool meet(const Extent& a, const Extent& b) {
    return a.drive == b.drive && a.first < b.first + b.count && b.first < a.first + a.count;
}

std::uint64_t reservedBlocks(const PhysicalDrive& d) {
    for (const auto& [name, value] : d.identify) {
        if (name == "dwReservedBlocks") return value;
    }
    return 0;
}

// The transformation cache in blocks, as the controller reports it: twice
// the expansion ability's figure where its identify answer says it has one,
// else twice its battery-backed cache while every battery is charged.
std::uint64_t transformationCache(const Model& m) {
    const Bytes identify = identifyFacts(m);
    if ((readLE(identify, offsetOf("IDENTIFY_CONTROLLER", "dwYetMoreControllerFlags"), 4) & (1u << 22)) != 0) {
        return 2 * readLE(expansionAbility(m), offsetOf("SENSE_EXPANSION_ABILITY", "dwExpansionMemorySize"), 4);
    }
    const Block cache("CACHE_CONFIG_STATUS", reportedCacheStatus(m));
    const std::uint64_t batteries = cache.get("wBatteryCount");
    // One bit per battery: with two batteries, status 3 has two bits set and passes, while status
    // 1 has one and the cache counts as 0.
    const std::bitset<16> charged(cache.get("wBatteryStatus"));
    if (batteries == 0 || cache.get("bBoardPresent") == 0 || cache.get("wFailedBatteries") != 0 ||
        charged.count() != batteries) {
        return 0;
    }
    const std::uint64_t shift = cache.get("bMemorySizeShiftFactor");
    const std::uint64_t total = cache.get("wTotalMemorySize"), plain = cache.get("wNonBatteryBackedMemorySize");
    // With a total of 512, 128 of it not battery backed and a shift of 11, the result is 2 * (384
    // << 11) = 1572864. The guards keep the subtraction from wrapping; a result of 0 refuses any
    // change of stripe size.
    return shift >= 32 || plain > total ? 0 : 2 * ((total - plain) << shift);
}

unsigned dataDrivesOf(const Configuration& c) {
    unsigned data = 0;
    const unsigned groups = static_cast<unsigned>(readLE(c.record, offsetOf(Config, "bNumberOfParityGroups"), 1));
    return dataDriveCount(c.raid, static_cast<unsigned>(c.data.size()), groups, data) ? data : 0;
}

// Returns an empty string when the extents fit. Since heldBy leaves out the new extents of a
// queued change, a waiting drive may aim at space still in use without causing a fault.
std::string faultIn(const Model& m) {
    std::vector<Extent> all;
    for (const auto& entry : m.logical) {
        const std::vector<Extent> held = heldBy(entry.second);
        all.insert(all.end(), held.begin(), held.end());
    }
    for (std::size_t i = 0; i < all.size(); ++i) {
        const PhysicalDrive* d = m.drive(all[i].drive);
        if (d == nullptr || all[i].first > d->blocks || all[i].count > d->blocks - all[i].first) {
            return "an extent lies beyond its drive";
        }
        for (std::size_t j = i + 1; j < all.size(); ++j) {
            // Extents of one logical drive may overlap, because its old and new configuration can
            // share the same drives and blocks.
            if (all[i].number != all[j].number && meet(all[i], all[j])) {
                return "two logical drives hold the same block";
            }
        }
    }
    return "";
}

// Turns the positions listed in the state into drive numbers, the form in which configurations
// name drives. Positions past the drive list are skipped.
std::set<std::uint16_t> arrayDrives(const Model& m, const json& state, std::size_t array) {
    std::set<std::uint16_t> drives;
    const json& arrays = arrayField(state, "arrays", "");
    if (array < arrays.size()) {
        for (const auto& p : arrayField(arrays[array], "physicalDrives", "")) {
            std::uint64_t position = 0;
            if (wholeNumber(p, position) && position < m.drives.size()) drives.insert(m.drives[position].number);
        }
    }
    return drives;
}

bool isSpare(const Model& m, std::uint16_t drive) {
    return std::any_of(m.logical.begin(), m.logical.end(),
                       [&](const auto& e) { return e.second.configuration.spares.count(drive) != 0; });
}

bool isData(const Model& m, std::uint16_t drive) {
    return std::any_of(m.logical.begin(), m.logical.end(), [&](const auto& e) {
        return e.second.configuration.data.count(drive) != 0 || e.second.originalData.count(drive) != 0;
    });
}

ScsiResult refused() { return invalidFieldInParameters(); }

}  // namespace

// Returns whether the entry had a transformation, even one removed here as finished.
// ld.configuration must already be filled in, because blocksLeft starts from its size;
// advanceTransformations lowers it for the running one.
bool readTransformation(const json& state, const json& entry, const std::string& path, const Model& m,
                        LogicalDrive& ld) {
    const json* transformation = optionalMember(entry, "transformation");
    if (transformation == nullptr) {
        return false;
    }
    if (!transformation->is_object()) {
        stateError(path + "transformation", "must be an object");
    }
    if (!transformationsLast(state)) {
        // Done: the new configuration stands.
        ld.entry.erase("transformation");
        return true;
    }
    Bytes record;
    const json* original = optionalMember(*transformation, "original");
    if (original == nullptr || !original->is_string() || !parseHexBytes(original->get<std::string>(), record)) {
        stateError(path + "transformation.original", "must be hexadecimal text");
    }
    bool isDelete = false;
    const std::string why = decodeRecord(m, record, ld.original, isDelete);
    if (!why.empty() || isDelete) {
        stateError(path + "transformation.original", "is refused: " + (why.empty() ? "names no drive" : why));
    }
    ld.transforming = true;
    ld.originalData = ld.original.data;
    ld.queued = flagField(*transformation, "queued", path + "transformation.", false);
    ld.order = unsignedField(*transformation, "order", path + "transformation.", 0, 0, 0xFFFFFFFFFFFFull);
    if (const json* started = optionalMember(*transformation, "started")) {
        if (!started->is_number_integer()) {
            stateError(path + "transformation.started", "must be a whole number of seconds");
        }
        ld.started = started->get<std::int64_t>();
    }
    ld.blocksLeft = ld.configuration.blocks;
    return true;
}

// Works without a timer: progress is computed from the stored start, the rate and the clock. The
// queue flag and start time go into both the LogicalDrive and its JSON entry, which keeps the two
// in step. hold wins over a rate.
void advanceTransformations(const json& state, Model& m) {
    const std::uint64_t rate = transformationRate(state);
    if (rate == 0 || holdsTransformations(state)) {
        return;
    }
    std::vector<LogicalDrive*> underWay;
    for (auto& entry : m.logical) {
        if (entry.second.transforming && !entry.second.original.record.empty()) underWay.push_back(&entry.second);
    }
    // changeConfiguration gives a new change an order above those of the other drives, so sorting
    // by it yields the order of arrival; equal orders keep the sequence of m.logical.
    std::stable_sort(underWay.begin(), underWay.end(),
                     [](const LogicalDrive* a, const LogicalDrive* b) { return a->order < b->order; });
    const std::int64_t now = calendarSeconds();
    bool running = false;
    bool haveEnd = false;
    std::int64_t end = 0;  // when the one before ended
    for (LogicalDrive* ld : underWay) {
        json& kept = ld->entry["transformation"];
        if (running) {
            ld->queued = true;
            kept["queued"] = true;
            continue;
        }
        // A waiting change starts when its predecessor ended, not when this call notices. If one
        // started at 100 and took 4 seconds, and the clock says 110, the next starts at 104 with 6
        // seconds already behind it, so several can finish in one call.
        const std::int64_t start = !ld->queued ? ld->started : haveEnd ? end : now;
        const std::uint64_t work = ld->configuration.blocks;
        // Rounded up: 1000 blocks at 300 a second take 4 seconds.
        const std::uint64_t seconds = work / rate + (work % rate != 0 ? 1 : 0);
        const std::uint64_t elapsed = now > start ? static_cast<std::uint64_t>(now - start) : 0;
        if (elapsed >= seconds) {
            // Done: the new configuration stands, the next starts from here.
            ld->transforming = false;
            ld->queued = false;
            ld->original = Configuration();
            ld->originalData.clear();
            ld->entry.erase("transformation");
            end = start + static_cast<std::int64_t>(seconds);
            haveEnd = true;
            continue;
        }
        ld->queued = false;
        ld->started = start;
        // Cannot go below zero, since elapsed is less than the rounded-up time: after 3 of those 4
        // seconds, 1000 - 900 leaves 100 blocks.
        ld->blocksLeft = work - elapsed * rate;
        kept["queued"] = false;
        kept["started"] = start;
        running = true;
    }
}

// Returns the reason to refuse, or an empty string. The unit's own transformation refuses in every
// case; a null written skips the extent check against the other transforming drives.
std::string refusedDuringTransformation(const Model& m, std::uint16_t unit, const Configuration* written) {
    const LogicalDrive* ld = findLogical(m, unit);
    if (ld != nullptr && ld->transforming) {
        return "logical drive " + std::to_string(unit) + " is transforming";
    }
    if (written == nullptr) {
        return "";
    }
    std::vector<Extent> mine;
    addExtents(mine, unit, *written, false);
    for (const auto& [number, other] : m.logical) {
        if (number == unit || !other.transforming) continue;
        for (const Extent& held : heldBy(other)) {
            for (const Extent& e : mine) {
                if (meet(e, held)) return "it meets an extent logical drive " + std::to_string(number) + " holds";
            }
        }
    }
    return "";
}

void reportTransformation(const LogicalDrive& ld, Bytes& status) {
    if (!ld.transforming || ld.original.record.empty()) {
        return;
    }
    status.at(offsetOf("LOGICAL_DRIVE_STATUS", "bUnitStatus")) = ld.queued ? 12 : 10;  // queued, expanding
    const std::uint64_t left = ld.blocksLeft;
    // The 4-byte field stops at 0xFFFFFFFF for larger counts, while the 8-byte one carries the
    // full number.
    writeLE(status, offsetOf("LOGICAL_DRIVE_STATUS", "dwBlocksLeftToRecover"), 4, std::min<std::uint64_t>(left, 0xFFFFFFFFu));
    writeLE(status, offsetOf("LOGICAL_DRIVE_STATUS", "qwBigBlocksLeftToRecover"), 8, left);
}

// Checks the received record against the model, builds the new state on a copy, then reads a model
// back from that copy. Neither m nor state is modified, and the new model and state are handed
// over only at the end, so a refusal carries no half-made change.
StateChange changeConfiguration(const Model& m, const json& state, const BmicCommand& bmic, const ScsiRequest& request) {
    StateChange change;
    const std::uint16_t unit = bmic.unit;
    Bytes record;
    if (!receivedRecord(m, bmic, request, record, change)) {
        return change;
    }
    Configuration c;
    bool isDelete = false;
    if (!decodeRecord(m, record, c, isDelete).empty()) {
        change.result = record.size() < sizeOf(Config) ? parameterListLength() : refused();
        return change;
    }
    const LogicalDrive* ld = findLogical(m, unit);
    if (isDelete || ld == nullptr || ld->transforming || (c.blocks > 0xFFFFFFFFull && !m.largeLogicalDrives)) {
        change.result = refused();
        return change;
    }
    // Its array's own drives and unassigned ones, or exactly another array's.
    const std::set<std::uint16_t> own = arrayDrives(m, state, ld->array);
    std::size_t target = ld->array;
    const json& arrays = arrayField(state, "arrays", "");
    for (std::size_t a = 0; a < arrays.size(); ++a) {
        // Moving to another array takes an exact match of the drive sets. If that array has drives
        // 4, 5 and 6, a record naming only 4 and 5 leaves target at the current array.
        if (a != ld->array && arrayDrives(m, state, a) == c.data) target = a;
    }
    if (target == ld->array) {
        for (const std::uint16_t d : c.data) {
            // A drive from outside the array is accepted only while no logical drive keeps data on
            // it, including data a transformation has yet to move away.
            if (own.count(d) == 0 && isData(m, d)) {
                change.result = refused();
                return change;
            }
        }
    }
    for (const std::uint16_t d : c.data) {
        const PhysicalDrive* drive = m.drive(d);
        // The usable size is the drive's blocks less the reserved ones, capped so that it cannot
        // fall below zero. The null test has to come before the members are read.
        if (isSpare(m, d) || drive == nullptr || drive->failed || c.dataOffset + c.blocksPerDrive > drive->blocks - std::min(drive->blocks, reservedBlocks(*drive))) {
            change.result = refused();
            return change;
        }
    }
    // A new stripe needs both full stripes in the transformation cache.
    const std::uint64_t oldStripe = readLE(ld->configuration.record, offsetOf(Config, "wDistribution"), 2);
    const std::uint64_t newStripe = readLE(c.record, offsetOf(Config, "wDistribution"), 2);
    if (oldStripe != newStripe) {
        const std::uint64_t before = oldStripe * dataDrivesOf(ld->configuration);
        const std::uint64_t after = newStripe * dataDrivesOf(c);
        // The cache must hold the least common multiple of both stripes, where old and new line
        // up. 128 blocks on 3 data drives make 384, 256 on 4 make 1024, and the multiple is 3072.
        // A stripe of 0 is refused.
        if (before == 0 || after == 0 || std::lcm(before, after) > transformationCache(m)) {
            change.result = refused();
            return change;
        }
    }
    // Space another logical drive uses is refused; space a transformation
    // holds is waited for, as is any transformation under way.
    std::vector<Extent> mine;
    addExtents(mine, unit, c, false);
    bool waits = false;
    std::uint64_t order = 0;
    for (const auto& [number, other] : m.logical) {
        if (number == unit) continue;
        // Highest order among the other drives; the new change gets one more, so with orders 2 and
        // 5 present it becomes 6 and sorts last.
        order = std::max(order, other.order);
        waits = waits || other.transforming;
        for (const Extent& e : mine) {
            for (const Extent& held : heldBy(other)) {
                // An overlap with a transforming drive is let through because waits is already
                // true by now, and a queued change holds none of its new extents yet.
                if (meet(e, held) && !other.transforming) {
                    change.result = refused();
                    return change;
                }
            }
        }
    }

    LogicalDrive written = *ld;
    written.configuration = c;
    written.transforming = true;
    written.original = ld->configuration;
    written.originalData = ld->configuration.data;
    written.queued = waits;
    // When the logical drive shrinks, stored blocks at or past the new end are dropped. erase
    // returns the next iterator, so the loop must not advance again after it.
    for (auto it = written.blocks.begin(); it != written.blocks.end();) {
        it = it->first >= c.blocks ? written.blocks.erase(it) : std::next(it);
    }
    written.entry["transformation"] = json{{"original", toHex(ld->configuration.record.data(), ld->configuration.record.size())},
                                           {"queued", waits},
                                           {"order", order + 1}};
    if (!waits) written.entry["transformation"]["started"] = calendarSeconds();
    markRebuild(m, *ld, c, written.entry["transformation"]);
    written.array = target;

    // The entry moves to the array it now belongs to; an array holds the
    // drives of its logical drives.
    json next = state;
    json& nextArrays = next["arrays"];
    // arrayForMovedDrive makes the final choice of array, so from here on target may differ from
    // the one found above and is used as an index into nextArrays.
    target = written.array = arrayForMovedDrive(m, *ld, c, target, nextArrays);
    std::set<std::uint16_t> drives = c.data;
    std::set<std::uint16_t> spares = c.spares;
    for (const auto& [number, other] : m.logical) {
        // Collects what the logical drives of the target array use together: 1, 2, 3 in the new
        // configuration and 2, 3, 4 in a neighbour's give 1 to 4. A drive that only the old
        // configuration used is not carried over.
        if (number != unit && other.array == target) {
            drives.insert(other.configuration.data.begin(), other.configuration.data.end());
            spares.insert(other.configuration.spares.begin(), other.configuration.spares.end());
        }
    }
    for (std::size_t a = 0; a < nextArrays.size(); ++a) {
        // Each array's list is rebuilt from the model, leaving the unit out wherever it was and
        // adding it once at the target, so a move cannot leave the entry in two arrays.
        json& list = nextArrays[a]["logicalDrives"];
        json kept = json::array();
        for (const auto& [number, other] : m.logical) {
            if (other.array != a || number == unit) continue;
            kept.push_back(logicalDriveEntry(other));
        }
        if (a == target) kept.push_back(logicalDriveEntry(written));
        std::sort(kept.begin(), kept.end(),
                  [](const json& x, const json& y) { return x["number"].get<unsigned>() < y["number"].get<unsigned>(); });
        list = kept;
        if (a == target) {
            json positions = json::array();
            for (const std::uint16_t d : drives) positions.push_back(m.drive(d)->position);
            nextArrays[a]["physicalDrives"] = positions;
            // A spare no record names any more is unassigned (a shrink that
            // dropped the spares too small for the drives that stay).
            json sparePositions = json::array();
            for (const std::uint16_t d : spares) {
                if (drives.count(d) == 0 && m.drive(d) != nullptr) sparePositions.push_back(m.drive(d)->position);
            }
            nextArrays[a]["spares"] = sparePositions;
        }
    }
    json pruned = json::array();
    for (std::size_t a = 0; a < nextArrays.size(); ++a) {
        // Removes an array this move emptied but keeps one that had no logical drives before. It
        // runs after the rebuild because target and other.array index the unpruned list.
        if (!nextArrays[a]["logicalDrives"].empty() || arrayField(arrays[a], "logicalDrives", "").empty()) {
            pruned.push_back(nextArrays[a]);
        }
    }
    nextArrays = pruned;
    // The new state has to pass readModel before it is accepted, and a state error there becomes a
    // refusal. The extent check is made only while transformations last.
    try {
        auto model = readModel(next);
        if (transformationsLast(next) && !faultIn(*model).empty()) {
            change.result = refused();
            return change;
        }
        change.model = std::move(model);
    } catch (const ControllerStateError&) {
        change.result = refused();
        return change;
    }
    change.state = std::move(next);
    change.result.transferred = record.size();
    change.result.stateChanged = true;
    return change;
}

}  // namespace Kestrel

// Tells whether the passing of time alone can change the state: a rate is set, hold is off and at
// least one logical drive has a transformation. It looks at the raw JSON without building a model.
bool transformationsAdvance(const nlohmann::json& controller) {
    const nlohmann::json* settings = Kestrel::optionalMember(controller, "transformation");
    if (settings == nullptr || !settings->is_object() || settings->find("rate") == settings->end() ||
        settings->value("hold", false)) {
        return false;
    }
    const nlohmann::json* arrays = Kestrel::optionalMember(controller, "arrays");
    if (arrays == nullptr || !arrays->is_array()) return false;
    for (const nlohmann::json& array : *arrays) {
        const nlohmann::json* lds = array.is_object() ? Kestrel::optionalMember(array, "logicalDrives") : nullptr;
        if (lds == nullptr || !lds->is_array()) continue;
        for (const nlohmann::json& ld : *lds) {
            if (ld.is_object() && ld.contains("transformation")) return true;
        }
    }
    return false;
}

// Lists the new extents of a queued change too, which heldBy leaves out. An exception from
// readModel reaches the caller.
std::vector<LogicalDriveExtent> listLogicalDriveExtents(const nlohmann::json& controller) {
    const std::unique_ptr<Kestrel::Model> m = Kestrel::readModel(controller);
    std::vector<LogicalDriveExtent> out;
    for (const auto& [number, ld] : m->logical) {
        std::vector<Kestrel::Extent> all;
        if (ld.transforming && !ld.original.record.empty()) Kestrel::addExtents(all, number, ld.original, true);
        Kestrel::addExtents(all, number, ld.configuration, false);
        for (const Kestrel::Extent& e : all) {
            // The last block is inclusive: a run from 100 with 50 blocks ends at 149.
            out.push_back(LogicalDriveExtent{number, e.drive, e.first, e.first + e.count - 1, e.original});
        }
    }
    return out;
}

}  // namespace Emulator
