// Configuration writes: a logical drive created, changed or deleted by its
// configuration record (BMIC write 0x51), and the cache writes of 0xC0: the
// cache status, the SSD-cache create and destroy.

#include "emulation/machine/kestrel/controller_internal.h"

#include <algorithm>

#include "emulation/machine/driver_event_log.h"
#include "emulation/machine/kestrel/controller_maintenance.h"
#include "emulation/machine/kestrel/controller_ssd_cache.h"

namespace Emulator {

namespace Kestrel {

using nlohmann::json;

bool receivedRecord(const Model& m, const BmicCommand& bmic, const ScsiRequest& request, Bytes& record,
                    StateChange& change) {
    if (request.direction != DataDirection::ToDevice || request.data == nullptr) {
        change.result = parameterListLength();
        return false;
    }
    if (bmic.unit >= m.maxLogical) {
        change.result = invalidFieldInCdb();
        return false;
    }
    const std::size_t length = std::min(bmic.asked, request.dataLength);
    record.assign(request.data, request.data + length);
    return true;
}

namespace {

// A logical drive rewritten on its own drives in an array whose other
// logical drives span more drives (a mirror split part way: the new half
// beside a logical drive not yet split) stays in that array, as it is.
const LogicalDrive* keptInMixedArray(const Model& m, std::uint16_t unit, bool isDelete, const Configuration& written) {
    const LogicalDrive* existing = findLogical(m, unit);
    if (isDelete || existing == nullptr || existing->configuration.data != written.data) {
        return nullptr;
    }
    for (const auto& [number, other] : m.logical) {
        if (number != unit && other.array == existing->array && other.configuration.data != written.data) {
            return existing;
        }
    }
    return nullptr;
}

}  // namespace

StateChange writeConfiguration(const Model& m, const json& state, const BmicCommand& bmic,
                               const ScsiRequest& request) {
    StateChange change;
    const std::uint16_t unit = bmic.unit;
    Bytes record;
    if (!receivedRecord(m, bmic, request, record, change)) {
        return change;
    }
    Configuration configuration;
    bool isDelete = false;
    const std::string why = decodeRecord(m, record, configuration, isDelete);
    if (!why.empty()) {
        change.result = record.size() < sizeOf(Config) ? parameterListLength() : invalidFieldInParameters();
        return change;
    }
    if (!refusedDuringTransformation(m, unit, isDelete ? nullptr : &configuration).empty() ||
        !ssdCacheRefusal(m, unit, isDelete, configuration).empty()) {
        change.result = invalidFieldInParameters();
        return change;
    }
    std::uint64_t nextIdentifier = m.nextIdentifier;
    LogicalDrive written;
    // Only a controller that supports them takes a volume beyond 32-bit block numbers.
    if (!isDelete && configuration.blocks > 0xFFFFFFFFull && !m.largeLogicalDrives) {
        change.result = invalidFieldInParameters();
        return change;
    }
    const LogicalDrive* lost = findLogical(m, unit);  // a failed one is written afresh, in its array
    lost = lost != nullptr && !isDelete && lostToFailedDrives(m, *lost) ? lost : nullptr;
    const LogicalDrive* inPlace = lost != nullptr ? lost : keptInMixedArray(m, unit, isDelete, configuration);
    if (!isDelete) {
        if (!conflictWith(m, configuration, unit, inPlace != nullptr ? inPlace->array : static_cast<std::size_t>(-1)).empty()) {
            change.result = invalidFieldInParameters();
            return change;
        }
        written.number = unit;
        written.configuration = std::move(configuration);
        const LogicalDrive* existing = findLogical(m, unit);
        written.identifier = existing != nullptr ? existing->identifier : countedIdentifier(m, nextIdentifier++);
        if (existing != nullptr) {  // a changed configuration keeps the volume's data
            for (const auto& [number, bytes] : existing->blocks) {
                if (number < written.configuration.blocks && lost == nullptr) written.blocks[number] = bytes;
            }
            if (existing->entry.contains("volumes")) {  // and the operating system's volumes on it
                written.entry = json{{"volumes", existing->entry["volumes"]}};
            }
        }
        encryptionOfWrittenDrive(m, existing, written.entry);
    } else if (findLogical(m, unit) == nullptr) {
        change.result.transferred = record.size();
        return change;  // deleting what is not there changes nothing
    }
    json next = inPlace != nullptr ? rewriteLostDrive(state, m, written, nextIdentifier)
                                : rewriteState(state, m, unit, isDelete ? nullptr : &written, nextIdentifier);
    appendDriverEvent(next, DriverEvent::ConfigurationChanged, unit);  // the driver logs every configuration change
    try {
        change.model = readLogicalDrivesOver(m, next);
        if (change.model == nullptr) {
            change.model = readModel(next);
        }
    } catch (const ControllerStateError&) {
        change.result = invalidFieldInParameters();
        return change;
    }
    change.state = std::move(next);
    change.result.transferred = record.size();
    change.result.stateChanged = true;
    return change;
}

namespace {

bool dataIn(const BmicCommand& bmic, const ScsiRequest& request, std::size_t needed) {
    return request.direction == DataDirection::ToDevice && request.data != nullptr &&
           std::min(bmic.asked, request.dataLength) >= needed;
}

// The cache status as written: the read and write split (see
// writeCacheSplit) and its cache-disabled map (the extended one, where its
// offset word says, above 32 logical drives) and flag are kept.
StateChange writeCacheStatus(const Model& m, const json& state, const BmicCommand& bmic, const ScsiRequest& request) {
    StateChange change;
    const char* structure = "CACHE_CONFIG_STATUS";
    if (!dataIn(bmic, request, sizeOf(structure))) {
        change.result = parameterListLength();
        return change;
    }
    const std::size_t length = std::min(bmic.asked, request.dataLength);
    const Bytes status(request.data, request.data + length);
    const std::size_t mapBytes = m.extendedLogical() ? m.logicalMapBytes() : 4u;
    std::size_t mapAt = offsetOf(structure, "dwCacheDisabledMap");
    if (m.extendedLogical()) {
        mapAt = readLE(status, offsetOf(structure, "wOffsetToExtendedCacheDisabledMap"), 2);
        if (mapAt < sizeOf(structure) || mapAt + mapBytes > length) {
            change.result = invalidFieldInParameters();  // the map lies outside what was sent
            return change;
        }
    }
    // A refused split keeps nothing of the status; the map and flag, well
    // formed here, refuse nothing the split alone would not.
    return writeCacheSplit(m, state, bmic, request, [&](json& next) {
        next["cache"]["disableFlag"] = status[offsetOf(structure, "bDisableFlag")] != 0;
        next["cache"]["disabledMap"] = toHex(status.data() + mapAt, std::min(mapBytes, m.logicalMapBytes()));
    });
}

}  // namespace

StateChange writeCacheCommand(const Model& m, const json& state, const BmicCommand& bmic, const ScsiRequest& request) {
    // The parameter says which write it is: 0 to the controller the cache
    // status; to a LUN (unit 1) sub-function 1 creates an SSD cache, 2 and 3
    // destroy one.
    const std::uint32_t subFunction = bmic.block >> 16;
    if ((bmic.unit & 0xFF) == 0 && bmic.block == 0) {
        return writeCacheStatus(m, state, bmic, request);
    }
    StateChange change;
    if ((bmic.unit & 0xFF) != 1) {
        change.result = invalidFieldInCdb();
    } else if (subFunction == 1) {
        return createSsdCache(m, state, bmic, request);
    } else if (subFunction == 2 || subFunction == 3) {
        return destroySsdCache(m, state, bmic, request);
    } else if (subFunction == 5) {
        return changeSsdCacheParameters(m, state, bmic, request);
    } else {
        change.result = invalidFieldInCdb();
    }
    return change;
}

}  // namespace Kestrel

}  // namespace Emulator
