// Logical-drive maintenance: re-enabling a drive after an interrupted
// expansion or a replaced medium (0x52, 0xE0), renumbering the logical
// drives (0x56), labels (0x57), the drives' MNP statistics (0xA0 writes,
// 0xF3) and the caching parameters of a cached drive (0xC0, sub-command 5).
// Each refusal is a check condition that changes nothing.

#include "emulation/machine/kestrel/controller_maintenance.h"

#include <algorithm>
#include <cstring>

#include "dictionary/mnp_statistics_reset.h"

namespace Emulator {

namespace Kestrel {

using nlohmann::json;

namespace {

constexpr std::uint8_t kPrimaryBit = 0x02;  // bLUCacheBits: the drive is cached
// Both the least data a statistics write must bring and the exact size a stored block must have to
// be used.
constexpr std::size_t kStatisticsBytes = 512;
// Inclusive upper limit for the read and the write command counts alike; 64 is accepted and 65
// refused.
constexpr std::uint8_t kMostCommands = 64;

// A missing member, a value that isn't a boolean and an entry that isn't an object all read as
// false, so clearing a flag can simply remove it.
bool entryFlag(const LogicalDrive& ld, const char* name) {
    const json* flag = ld.entry.is_object() ? optionalMember(ld.entry, name) : nullptr;
    return flag != nullptr && flag->is_boolean() && flag->get<bool>();
}

// The usable length is the smaller of what the command announces and what the buffer holds, and it
// must reach the needed size. Data beyond that size is kept, so callers may receive more than they
// required. On failure the output is untouched.
bool dataOf(const BmicCommand& bmic, const ScsiRequest& request, std::size_t needed, Bytes& data) {
    const std::size_t length = std::min(bmic.asked, request.dataLength);
    if (request.direction != DataDirection::ToDevice || request.data == nullptr || length < needed) {
        return false;
    }
    data.assign(request.data, request.data + length);
    return true;
}

// The state after the model's logical drives changed, read back as the
// controller's new model.
StateChange savedLogical(const json& state, const Model& next, std::size_t transferred) {
    StateChange change;
    json out = rewriteState(state, next, 0xFFFF, nullptr, next.nextIdentifier);
    // The model is read back from the rewritten state so that the two can't drift apart. If the
    // reader rejects the state, the change carries neither a state nor a model, only the refusal.
    try {
        change.model = readModel(out);
    } catch (const ControllerStateError&) {
        change.result = invalidFieldInParameters();
        return change;
    }
    change.state = std::move(out);
    change.result.transferred = transferred;
    change.result.stateChanged = true;
    return change;
}

// Attaches no state and no model and leaves the changed flag alone, so only the result reaches the
// caller.
StateChange refused(ScsiResult result) {
    StateChange change;
    change.result = std::move(result);
    return change;
}

// 0x52 and 0xE0: the drive must be in the state the command ends.
StateChange clearDriveState(const Model& m, const json& state, const BmicCommand& bmic, const char* field) {
    const LogicalDrive* ld = findLogical(m, bmic.unit);
    // A drive without the flag is refused just like an unknown unit. Since success removes the
    // flag, sending the same command twice fails the second time.
    if (ld == nullptr || !entryFlag(*ld, field)) {
        return refused(invalidFieldInCdb());
    }
    Model next = m;
    next.logical.at(ld->number).entry.erase(field);
    return savedLogical(state, next, 0);
}

// 0x56: a permutation of the numbers in use; drive n becomes table[n].
StateChange reorderLogicalDrives(const Model& m, const json& state, const BmicCommand& bmic,
                                 const ScsiRequest& request) {
    const char* s = "REORDER_LOGICAL_DRIVES";
    Bytes data;
    if (!dataOf(bmic, request, sizeOf(s), data)) {
        return refused(parameterListLength());
    }
    const std::size_t count = m.maxLogical;
    // Length of the fixed part in the extended form; the table of 16-bit entries starts right
    // behind it.
    const std::size_t head = 44;
    // The header must describe exactly this layout: with 64 drives the total has to be 44 + 128 =
    // 172. The last test compares with the data really received, because readLE would turn missing
    // entries into zeros.
    if (m.extendedLogical() &&
        (readLE(data, offsetOf(s, "wOffsetToExtendedUnitNumber"), 2) != head ||
         readLE(data, offsetOf(s, "wMaximumLogicalDevicesSupported"), 2) != count ||
         readLE(data, offsetOf(s, "dwTotalStructureLength"), 4) != head + 2 * count ||
         readLE(data, offsetOf(s, "dwFixedStructureLength"), 4) != head || head + 2 * count > data.size())) {
        return refused(invalidFieldInParameters());
    }
    std::vector<std::uint16_t> table(count);
    std::vector<bool> seen(count, false);
    for (std::size_t n = 0; n < count; ++n) {
        const std::uint64_t entry = m.extendedLogical() ? readLE(data, head + 2 * n, 2) : data[n];
        // The range test comes first, so seen is never indexed outside. As count entries are all
        // below count and none repeats, the table is a full permutation: with four drives 1,0,2,3
        // passes, while 1,1,2,3 is refused at the second entry.
        if (entry >= count || seen[entry]) {
            return refused(invalidFieldInParameters());
        }
        seen[entry] = true;
        table[n] = static_cast<std::uint16_t>(entry);
    }
    Model next = m;
    // The map is rebuilt from the old model because renaming in place would collide: when drives 0
    // and 1 swap, the first one moved would meet the other under its new number.
    next.logical.clear();
    bool moved = false;
    for (const auto& [number, drive] : m.logical) {
        LogicalDrive ld = drive;
        ld.number = table[number];
        moved = moved || ld.number != number;
        // Refers into ld, so the record must be finished before ld is moved into the new map
        // below.
        Bytes& record = ld.configuration.record;
        const std::size_t bits = offsetOf(Config, "bLUCacheBits");
        const std::size_t other = offsetOf(Config, "wLUCacheOtherUnitNumber");
        // With either of the two low bits set, the record names another drive by number, and that
        // number must follow the renumbering: if table[3] is 5, a record naming 3 now names 5. A
        // number outside the table is left as it stands.
        if (bits < record.size() && (record[bits] & 0x03) != 0 && other + 2 <= record.size()) {
            const std::uint64_t partner = readLE(record, other, 2);
            if (partner < count) writeLE(record, other, 2, table[partner]);
        }
        next.logical.emplace(ld.number, std::move(ld));
    }
    // Only drives that exist count as moved. A table that shuffles unused numbers alone is
    // accepted, with its data reported as transferred, but produces no new state.
    if (!moved) {
        StateChange same;
        same.result.transferred = data.size();
        return same;
    }
    json changed = state;
    // The cache-disabled bits belong to the drives, not to their numbers.
    if (const json* cache = optionalMember(state, "cache"); cache != nullptr && optionalMember(*cache, "disabledMap")) {
        const Bytes& map = m.cacheDisabledMap;
        Bytes renumbered(map.size(), 0);
        for (const std::uint16_t n : readMap(map, 0, map.size())) {
            // If bit 2 is set and table[2] is 0, bit 0 is set in the new map. Writing into a
            // separate map keeps bits already moved from being moved again. Bits at count or above
            // aren't carried over.
            if (n < count) setBit(renumbered, 0, renumbered.size(), table[n]);
        }
        changed["cache"]["disabledMap"] = toHex(renumbered.data(), renumbered.size());
    }
    return savedLogical(changed, next, data.size());
}

// 0x57: the label of the drive the identifier names.
StateChange labelLogicalDrive(const Model& m, const json& state, const BmicCommand& bmic, const ScsiRequest& request) {
    const char* s = "LABEL_LOGICAL_DRIVE";
    Bytes data;
    // The data needs to reach only as far as the reserved field; that tail may be absent.
    if (!dataOf(bmic, request, offsetOf(s, "reserved"), data)) {
        return refused(parameterListLength());
    }
    const LogicalDrive* ld = findLogical(m, bmic.unit);
    if (ld == nullptr) {
        return refused(invalidFieldInCdb());
    }
    // The unit number alone isn't enough: the identifier must also equal the signature in the
    // drive's record, so a label meant for another drive is refused.
    if (readLE(data, offsetOf(s, "dwLogicalDriveIdentifier"), 4) !=
        readLE(ld->configuration.record, offsetOf(Config, "dwSignature"), 4)) {
        return refused(invalidFieldInParameters());
    }
    const std::size_t at = offsetOf(s, "pbLogicalDriveLabel");
    // A label of 64 zero bytes is the request to remove it; the entry then has no label member,
    // and reportLabel adds nothing.
    const bool empty = std::all_of(data.begin() + at, data.begin() + at + 64, [](std::uint8_t b) { return b == 0; });
    Model next = m;
    json& entry = next.logical.at(ld->number).entry;
    if (empty) {
        entry.erase("label");
    } else {
        // Kept as 128 hex digits, since the label is raw bytes and need not be valid text for
        // JSON. reportLabel decodes it again.
        entry["label"] = toHex(data.data() + at, 64);
    }
    return savedLogical(state, next, data.size());
}

// Blocks are kept under the drive's entry with the selector as a text key, "0" or "1". The pointer
// leads into the given state and is valid only as long as that state is unchanged. Null means that
// no text is stored for this selector; whether the text decodes is left to statisticsOf.
const json* storedStatistics(const json& state, const PhysicalDrive& d, unsigned selector) {
    const json& drives = state["physicalDrives"];
    const json* stored = optionalMember(drives[d.position], "mnpStatistics");
    const json* block = stored != nullptr && stored->is_object() ? optionalMember(*stored, std::to_string(selector).c_str())
                                                                 : nullptr;
    return block != nullptr && block->is_string() ? block : nullptr;
}

Bytes statisticsOf(const json& state, const PhysicalDrive& d, unsigned selector) {
    Bytes bytes;
    const json* block = storedStatistics(state, d, selector);
    // A block that isn't hex or isn't exactly 512 bytes is treated as if none were stored, and the
    // derived values take its place.
    if (block == nullptr || !parseHexBytes(block->get<std::string>(), bytes) || bytes.size() != kStatisticsBytes) {
        return derivedStatistics(d);
    }
    return bytes;
}

// The state is taken by value, so the edit happens on a copy and the caller's stays as it was.
// Selectors that aren't in blocks keep what they had.
StateChange savedStatistics(const Model& m, json state, const PhysicalDrive& d, const std::map<unsigned, Bytes>& blocks,
                            std::size_t transferred) {
    json& entry = state["physicalDrives"][d.position];
    for (const auto& [selector, bytes] : blocks) {
        entry["mnpStatistics"][std::to_string(selector)] = toHex(bytes.data(), bytes.size());
    }
    StateChange change;
    change.state = std::move(state);
    // The statistics are written to the state alone, so the model is copied unchanged and not read
    // back as in savedLogical.
    change.model = std::make_shared<const Model>(m);
    change.result.transferred = transferred;
    change.result.stateChanged = true;
    return change;
}

// The drive number is worked out from the block field together with byte 9 of the CDB. A number
// that can't be formed, an unknown drive and a tape drive all give null, which the callers must
// check.
const PhysicalDrive* statisticsDrive(const Model& m, const BmicCommand& bmic, const ScsiRequest& request) {
    std::uint16_t number = 0;
    const PhysicalDrive* d = physicalDriveNumber(m, bmic.block, request.cdb[9], number) ? m.drive(number) : nullptr;
    return d != nullptr && d->type != DriveType::Tape ? d : nullptr;
}

// 0xA0 written: B 0x84 resets the counters (the guard text must be there),
// B 0x10 erases the whole block; both selectors' blocks.
StateChange resetStatistics(const Model& m, const json& state, const BmicCommand& bmic, const ScsiRequest& request) {
    const PhysicalDrive* d = statisticsDrive(m, bmic, request);
    if (d == nullptr) {
        return refused(invalidFieldInCdb());
    }
    Bytes data;
    if (!dataOf(bmic, request, kStatisticsBytes, data)) {
        return refused(parameterListLength());
    }
    // Bits 8 to 15 of the block field choose the operation: 0x018400 gives 0x84.
    const unsigned kind = (bmic.block >> 8) & 0xFF;
    std::map<unsigned, Bytes> blocks;
    if (kind == 0x84) {
        if (std::memcmp(data.data(), MnpStatistics::kResetGuardText, sizeof MnpStatistics::kResetGuardText) != 0) {
            return refused(invalidFieldInParameters());
        }
        const char* s = "SENSE_MNP_STATISTICS";
        for (unsigned selector : {0u, 1u}) {
            // Read through statisticsOf, so a drive with nothing stored yet still gets its
            // identity, from the derived block.
            const Bytes old = statisticsOf(state, *d, selector);
            Bytes kept(kStatisticsBytes, 0);
            // The drive's identity stays; every counter starts again at 0.
            const std::size_t identity = offsetOf(s, "dwReferenceTime");
            // Everything before the reference time is copied as identity; the rest stays zero,
            // apart from the eight bytes of the background firmware revision further on.
            std::copy_n(old.begin(), identity, kept.begin());
            const std::size_t background = offsetOf(s, "bBackgroundFirmwareRevision");
            std::copy_n(old.begin() + background, 8, kept.begin() + background);
            blocks[selector] = kept;
        }
    } else if (kind == 0x10) {
        // Zeros are stored rather than the blocks removed. Without a stored block the next read
        // would fall back to the derived statistics and the erasure wouldn't show.
        blocks[0] = Bytes(kStatisticsBytes, 0);
        blocks[1] = Bytes(kStatisticsBytes, 0);
    } else {
        return refused(invalidFieldInCdb());
    }
    return savedStatistics(m, state, *d, blocks, data.size());
}

// 0xF3 (A, 0x08): the block replaces the selector's.
StateChange setStatistics(const Model& m, const json& state, const BmicCommand& bmic, const ScsiRequest& request) {
    const PhysicalDrive* d = statisticsDrive(m, bmic, request);
    const unsigned selector = (bmic.block >> 16) & 0xFF;
    // The selector sits in bits 16 to 23 and the operation below it: 0x010800 is selector 1 with
    // 0x08. Only selectors 0 and 1 can be written.
    if (d == nullptr || selector > 1 || ((bmic.block >> 8) & 0xFF) != 0x08) {
        return refused(invalidFieldInCdb());
    }
    Bytes data;
    if (!dataOf(bmic, request, kStatisticsBytes, data)) {
        return refused(parameterListLength());
    }
    // Surplus data is cut off, because statisticsOf accepts a block of exactly 512 bytes and would
    // ignore a longer one. The transfer count reports the 512 kept.
    data.resize(kStatisticsBytes);
    return savedStatistics(m, state, *d, {{selector, data}}, kStatisticsBytes);
}

}  // namespace

// Picks the handler by command code. The two state-clearing commands share one handler and differ
// only in the flag they remove; they take no data, hence no request.
StateChange maintenanceWrite(const Model& m, const json& state, const BmicCommand& bmic, const ScsiRequest& request) {
    switch (bmic.command) {
    case 0x52: return clearDriveState(m, state, bmic, "expandFailure");
    case 0xE0: return clearDriveState(m, state, bmic, "mediaExchanged");
    case 0x56: return reorderLogicalDrives(m, state, bmic, request);
    case 0x57: return labelLogicalDrive(m, state, bmic, request);
    case 0xA0: return resetStatistics(m, state, bmic, request);
    case 0xF3: return setStatistics(m, state, bmic, request);
    default: return refused(invalidBmicCommand());
    }
}

// An empty optional leaves the answer to the caller: for another command, a drive that can't be
// used, or a selector with nothing stored. Once a block is stored the answer is given here, even
// if its text turns out unusable and derived values are sent.
std::optional<ScsiResult> answerStoredStatistics(const Model& m, const json& state, const BmicCommand& bmic,
                                                 const ScsiRequest& request) {
    if (bmic.command != 0xA0) {
        return std::nullopt;
    }
    const PhysicalDrive* d = statisticsDrive(m, bmic, request);
    const unsigned selector = (bmic.block >> 16) & 0xFF;
    if (d == nullptr || storedStatistics(state, *d, selector) == nullptr) {
        return std::nullopt;
    }
    return answer(request, statisticsOf(state, *d, selector), bmic.asked);
}

void reportMaintenanceState(const LogicalDrive& ld, Bytes& status) {
    const bool expand = entryFlag(ld, "expandFailure");
    const bool media = entryFlag(ld, "mediaExchanged");
    // With neither flag set the status is left exactly as the caller filled it, so a unit status
    // set earlier survives.
    if (!expand && !media) {
        return;
    }
    writeLE(status, offsetOf("LOGICAL_DRIVE_STATUS", "bUnitStatus"), 1, 1);  // failed
    writeLE(status, offsetOf("LOGICAL_DRIVE_STATUS", "bExpandFailure"), 1, expand ? 1 : 0);
    writeLE(status, offsetOf("LOGICAL_DRIVE_STATUS", "bMediaExchanged"), 1, media ? 1 : 0);
}

void reportLabel(const LogicalDrive& ld, Bytes& identify) {
    const json* label = ld.entry.is_object() ? optionalMember(ld.entry, "label") : nullptr;
    Bytes bytes;
    // A missing or undecodable label leaves the identify data unchanged instead of failing the
    // command.
    if (label == nullptr || !label->is_string() || !parseHexBytes(label->get<std::string>(), bytes)) {
        return;
    }
    const std::size_t at = offsetOf("IDENTIFY_LOGICAL_DRIVE", "sVolumeLabel");
    // At most 64 bytes are copied, so a longer stored label can't run into the next field; a
    // shorter one leaves the rest of the field as it was.
    std::copy_n(bytes.begin(), std::min<std::size_t>(bytes.size(), 64), identify.begin() + at);
}

StateChange changeSsdCacheParameters(const Model& m, const json& state, const BmicCommand& bmic,
                                     const ScsiRequest& request) {
    const char* s = "LU_CACHE_CREATE";
    Bytes data;
    if (!dataOf(bmic, request, sizeOf(s), data)) {
        return refused(parameterListLength());
    }
    const auto field = [&](const char* name) { return readLE(data, offsetOf(s, name), fieldOf(s, name).size); };
    // The low 16 bits of the block field name the cache drive, which must be the one the primary's
    // own record points to.
    const std::uint64_t cache = bmic.block & 0xFFFF;
    const LogicalDrive* primary = findLogical(m, static_cast<std::uint16_t>(field("wPrimaryLUN")));
    // Dereferences primary, so it may be called only after the null check.
    const auto recordField = [&](const char* name) {
        return readLE(primary->configuration.record, offsetOf(Config, name), fieldOf(Config, name).size);
    };
    // The order matters: the null test must stay first, as the next two tests read the primary's
    // record. The write policy must lie in 1 to 5, and the command counts may be 0 to 64.
    if (primary == nullptr || (recordField("bLUCacheBits") & kPrimaryBit) == 0 ||
        recordField("wLUCacheOtherUnitNumber") != cache || field("bWritePolicy") < 1 || field("bWritePolicy") > 5 ||
        field("bMaxWriteCommands") > kMostCommands || field("bMaxReadCommands") > kMostCommands) {
        return refused(invalidFieldInParameters());
    }
    Model next = m;
    Bytes& record = next.logical.at(primary->number).configuration.record;
    // Width and offset come from the target field in the record, not from the request, so a wider
    // request value is cut to fit.
    const auto put = [&](const char* to, std::uint64_t value) {
        writeLE(record, offsetOf(Config, to), fieldOf(Config, to).size, value);
    };
    put("bLUCacheCachingAlgorithm", field("bCachingAlgorithm"));
    put("bLUCacheWritePolicy", field("bWritePolicy"));
    put("dwCacheLineSizeBlocks", field("dwCacheLineSizeBlocks"));
    put("bLUMaxWriteCmds", field("bMaxWriteCommands"));
    put("bLUMaxReadCmds", field("bMaxReadCommands"));
    // The warm depth has no field name of its own here; it goes into the byte at index 11 of the
    // algorithm details. at() throws if the record is too short for it.
    record.at(offsetOf(Config, "bLUCacheAlgorithmDetails") + 11) = static_cast<std::uint8_t>(field("bWarmDepth"));
    return savedLogical(state, next, data.size());
}

}  // namespace Kestrel

}  // namespace Emulator
