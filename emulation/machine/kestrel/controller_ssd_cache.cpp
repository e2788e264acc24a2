// The controller's SSD caching: cache logical drives bound to the data
// logical drives they cache, the cache RAM limits, and the I/O bypass flag.

#include "emulation/machine/kestrel/controller_ssd_cache.h"

#include <algorithm>

namespace Emulator {

namespace Kestrel {

using nlohmann::json;

namespace {

// Answers the SSD cache reads, and binds or parts a cache drive and the data drive it serves. A
// binding lives in the two drives' configuration records: a role bit in bLUCacheBits and the
// partner's number in wLUCacheOtherUnitNumber. Create and destroy check the request against the
// current model, edit a copy of it through setBinding and pass the copy to saved, which derives
// the new state. A refusal returns before the copy is made, so the caller's model stays as it was.
// The RAM limits are not part of the model: they are parsed from the JSON state when asked for.
constexpr std::uint8_t kCacheLunBit = 0x01;
constexpr std::uint8_t kPrimaryBit = 0x02;
// Tested in bLogicalDriveProperty, unlike the two role bits above, which belong to bLUCacheBits.
constexpr std::uint8_t kCachingProperty = 0x04;
// Tested in bMoreUnitFlags of a configuration being written.
constexpr std::uint8_t kIoBypassFlag = 0x08;

// The fields are wide, but ramInfo sends them as single bytes and one word; the ranges in
// readLimits are what keeps its narrowing casts from losing bits.
struct LimitRecord {
    std::uint64_t algorithm = 1;
    std::uint64_t bytesPerLine = 64;
    std::uint64_t headerBytes = 4096;
    std::uint64_t dataVolumes = 1;
    std::uint64_t maxCacheBits = 22;
    std::uint64_t maxDataBits = 24;
};

// Starts with one default record. A "records" list in the state replaces it, so a checked value
// holds zero to four records.
struct Limits {
    std::uint64_t poolBytes = 67108864;
    std::vector<LimitRecord> records{LimitRecord{}};
};

// Reads (and checks) the knobs; the defaults where the state has none.
Limits readLimits(const json& state) {
    Limits limits;
    const json* entry = optionalMember(state, "ssdCache");
    if (entry == nullptr) {
        return limits;
    }
    const std::string path = "ssdCache.";
    if (!entry->is_object()) {
        stateError("ssdCache", "must be an object");
    }
    // The bound is the largest value a 32-bit field can report.
    limits.poolBytes = unsignedField(*entry, "poolBytes", path, limits.poolBytes, 0, 0xFFFFFFFFu);
    if (optionalMember(*entry, "records") != nullptr) {
        const json& records = arrayField(*entry, "records", path);
        if (records.size() > 4) {
            stateError(path + "records", "holds at most four records");
        }
        // Drops the default record so that the state's list replaces it instead of adding to it;
        // an empty list is accepted and leaves no record.
        limits.records.clear();
        for (std::size_t i = 0; i < records.size(); ++i) {
            const std::string at = path + "records[" + std::to_string(i) + "].";
            if (!records[i].is_object()) {
                stateError(path + "records[" + std::to_string(i) + "]", "must be an object");
            }
            // Built anew for each entry, so a field left out takes its default and not the value
            // of the entry before.
            LimitRecord r;
            r.algorithm = unsignedField(records[i], "algorithm", at, r.algorithm, 1, 4);
            r.bytesPerLine = unsignedField(records[i], "bytesPerLine", at, r.bytesPerLine, 0, 0xFF);
            r.headerBytes = unsignedField(records[i], "headerBytes", at, r.headerBytes, 0, 0xFFFF);
            r.dataVolumes = unsignedField(records[i], "dataVolumes", at, r.dataVolumes, 0, 0xFF);
            r.maxCacheBits = unsignedField(records[i], "maxCacheBits", at, r.maxCacheBits, 0, 64);
            r.maxDataBits = unsignedField(records[i], "maxDataBits", at, r.maxDataBits, 0, 64);
            limits.records.push_back(r);
        }
    }
    return limits;
}

// The length word leaves two bytes out of its count: with one record the entries end at 11 + 7 =
// 18 and the length is 9 + 7 = 16.
Bytes ramInfo(const json& state) {
    const Limits limits = readLimits(state);
    Block b("LU_CACHE_RAM_INFO", 0);
    b.set("wValidDataLength", 9 + 7 * limits.records.size());
    b.set("bVersion", 1);
    b.set("dwMemoryAvailableForLUCacheBytes", limits.poolBytes);
    Bytes bytes = b.bytes();
    for (std::size_t i = 0; i < limits.records.size(); ++i) {
        const LimitRecord& r = limits.records[i];
        // Entries of seven bytes follow an 11-byte head: the first begins at 11, the second at 18,
        // the fourth ends before 39.
        const std::size_t at = 11 + 7 * i;
        bytes[at] = static_cast<std::uint8_t>(r.algorithm);
        bytes[at + 1] = static_cast<std::uint8_t>(r.bytesPerLine);
        writeLE(bytes, at + 2, 2, r.headerBytes);
        bytes[at + 4] = static_cast<std::uint8_t>(r.dataVolumes);
        bytes[at + 5] = static_cast<std::uint8_t>(r.maxCacheBits);
        bytes[at + 6] = static_cast<std::uint8_t>(r.maxDataBits);
    }
    return bytes;
}

// A record too short for the field reads as 0, so a flag beyond its end counts as not set.
std::uint8_t recordByte(const Bytes& record, const char* field) {
    const std::size_t at = offsetOf(Config, field);
    return at < record.size() ? record[at] : 0;
}

std::uint8_t cacheBits(const LogicalDrive& ld) { return recordByte(ld.configuration.record, "bLUCacheBits"); }

// The identify answer's facts as its patches give them (the controller's
// own identify sets none of these bits).
bool ssdCachingSupported(const Model& m) {
    const Bytes identify = identifyFacts(m);
    // The size is tested first, so a patched answer too short to hold byte 124 means no support.
    return identify.size() > 124 && (identify[124] & 0x01) != 0;
}

bool ioBypassSupported(const Model& m) {
    const Bytes identify = identifyFacts(m);
    // The flags at 268 end at byte 271, hence 272 bytes; the order of the tests keeps both reads
    // inside the answer. They count only when the word at 184 is nonzero.
    return identify.size() >= 272 && readLE(identify, 184, 4) != 0 && (readLE(identify, 268, 4) & (1u << 17)) != 0;
}

bool dataDrivesAreSsd(const Model& m, const Configuration& c) {
    // Without this test a configuration with no data drives would pass the loop and count as
    // solid-state.
    if (c.data.empty()) {
        return false;
    }
    for (const std::uint16_t d : c.data) {
        const PhysicalDrive* drive = m.drive(d);
        if (drive == nullptr || !drive->ssd) {
            return false;
        }
    }
    return true;
}

// The smaller of the command's length and the host's buffer must cover the structure, because
// createSsdCache then copies that many bytes from the host's data.
bool dataIn(const BmicCommand& bmic, const ScsiRequest& request, std::size_t needed) {
    return request.direction == DataDirection::ToDevice && request.data != nullptr &&
           std::min(bmic.asked, request.dataLength) >= needed;
}

StateChange saved(const json& state, std::shared_ptr<Model> next, std::size_t transferred) {
    StateChange change;
    // The state is derived before the pointer is moved: the other way round, next would be empty
    // here.
    change.state = rewriteState(state, *next, 0xFFFF, nullptr, next->nextIdentifier);
    change.model = std::move(next);
    change.result.transferred = transferred;
    change.result.stateChanged = true;
    return change;
}

// Writes one side of a binding, so a pair takes two calls. A null create zeroes the copied
// settings too, which is how a destroy leaves no trace of them. The number must be configured, as
// at() throws otherwise.
void setBinding(Model& next, std::uint16_t number, std::uint8_t bits, std::uint16_t other, const Bytes* create) {
    Bytes& bytes = next.logical.at(number).configuration.record;
    bytes.at(offsetOf(Config, "bLUCacheBits")) = bits;
    writeLE(bytes, offsetOf(Config, "wLUCacheOtherUnitNumber"), 2, other);
    const char* structure = "LU_CACHE_CREATE";
    const auto copy = [&](const char* from, const char* to, std::size_t width) {
        writeLE(bytes, offsetOf(Config, to), width, create != nullptr ? readLE(*create, offsetOf(structure, from), width) : 0);
    };
    copy("bCachingAlgorithm", "bLUCacheCachingAlgorithm", 1);
    copy("bWritePolicy", "bLUCacheWritePolicy", 1);
    copy("dwCacheLineSizeBlocks", "dwCacheLineSizeBlocks", 4);
    copy("bMaxWriteCommands", "bLUMaxWriteCmds", 1);
    copy("bMaxReadCommands", "bLUMaxReadCmds", 1);
}

}  // namespace

// Runs the same parse as ramInfo for its errors alone, so a state that passes here can be reported
// later.
void checkSsdCache(const json& state) { readLimits(state); }

std::optional<ScsiResult> answerSsdCacheRead(const Model& m, const json& state, const BmicCommand& bmic,
                                             const ScsiRequest& request) {
    if (bmic.command != 0xC1 || (bmic.unit & 0xFF) != 1) {
        return std::nullopt;
    }
    // The high half picks the sub-function, the low half the drive: 0x00010005 asks for the
    // statistics of drive 5.
    const std::uint32_t subFunction = bmic.block >> 16;
    if (subFunction == 3) {
        return answer(request, ramInfo(state), bmic.asked);
    }
    if (subFunction == 1) {
        const LogicalDrive* ld = findLogical(m, bmic.block & 0xFFFF);
        if (ld == nullptr || (cacheBits(*ld) & (kCacheLunBit | kPrimaryBit)) == 0) {
            return invalidFieldInCdb();  // no cache serves that drive
        }
        Block b("LU_CACHE_STATS", 0);
        b.set("wValidDataLength", sizeOf("LU_CACHE_STATS") - 2);
        b.set("bVersion", 1);
        b.set("bCacheState", 1);  // good
        return answer(request, b.bytes(), bmic.asked);
    }
    return std::nullopt;
}

StateChange createSsdCache(const Model& m, const json& state, const BmicCommand& bmic, const ScsiRequest& request) {
    StateChange change;
    const char* structure = "LU_CACHE_CREATE";
    if (!dataIn(bmic, request, sizeOf(structure))) {
        change.result = parameterListLength();
        return change;
    }
    // The length test above must come first, since this reads the full structure from the host's
    // buffer.
    const Bytes record(request.data, request.data + sizeOf(structure));
    // The cache drive comes from the command's block field, the data drive from the record sent
    // with it.
    const std::uint16_t cache = static_cast<std::uint16_t>(bmic.block & 0xFFFF);
    const std::uint16_t primary = static_cast<std::uint16_t>(readLE(record, offsetOf(structure, "wPrimaryLUN"), 2));
    const LogicalDrive* cacheDrive = findLogical(m, cache);
    const LogicalDrive* primaryDrive = findLogical(m, primary);
    // Only a RAID 0 cache drive binds, to a data drive, neither bound yet.
    const bool fits = ssdCachingSupported(m) && cache != primary && cacheDrive != nullptr && primaryDrive != nullptr &&
                      cacheDrive->configuration.raid == "0" &&
                      (recordByte(cacheDrive->configuration.record, "bLogicalDriveProperty") & kCachingProperty) != 0 &&
                      (recordByte(primaryDrive->configuration.record, "bLogicalDriveProperty") & kCachingProperty) == 0 &&
                      cacheBits(*cacheDrive) == 0 && cacheBits(*primaryDrive) == 0;
    if (!fits) {
        change.result = invalidFieldInParameters();
        return change;
    }
    auto next = std::make_shared<Model>(m);
    // Both sides take their settings from the same request record, so the two drives agree on
    // algorithm, policy and line size.
    setBinding(*next, cache, kCacheLunBit, primary, &record);
    setBinding(*next, primary, kPrimaryBit, cache, &record);
    return saved(state, std::move(next), sizeOf(structure));
}

StateChange destroySsdCache(const Model& m, const json& state, const BmicCommand& bmic, const ScsiRequest& request) {
    StateChange change;
    const LogicalDrive* ld = findLogical(m, bmic.block & 0xFFFF);
    if (ld == nullptr) {
        change.result = invalidFieldInCdb();
        return change;
    }
    const std::size_t transferred = std::min(bmic.asked, request.dataLength);
    if ((cacheBits(*ld) & (kCacheLunBit | kPrimaryBit)) == 0) {
        change.result.transferred = transferred;  // nothing bound: nothing changes
        return change;
    }
    // Read through ld, which points into the old model, so clearing the copy below does not
    // disturb it.
    const std::uint16_t other =
        static_cast<std::uint16_t>(readLE(ld->configuration.record, offsetOf(Config, "wLUCacheOtherUnitNumber"), 2));
    auto next = std::make_shared<Model>(m);
    setBinding(*next, ld->number, 0, 0, nullptr);
    const LogicalDrive* partner = findLogical(m, other);
    // The partner may be gone or unbound already; then just the named drive is cleared.
    if (partner != nullptr && (cacheBits(*partner) & (kCacheLunBit | kPrimaryBit)) != 0) {
        setBinding(*next, other, 0, 0, nullptr);
    }
    return saved(state, std::move(next), transferred);
}

std::string ssdCacheRefusal(const Model& m, std::uint16_t unit, bool isDelete, const Configuration& written) {
    // A delete is judged by the drive's present binding alone; the written configuration is not
    // looked at.
    if (isDelete) {
        const LogicalDrive* ld = findLogical(m, unit);
        return ld != nullptr && (cacheBits(*ld) & (kCacheLunBit | kPrimaryBit)) != 0 ? "the drive is bound to an SSD cache"
                                                                                      : "";
    }
    // Without the flag nothing more is checked. With it, the drives are tested before the
    // controller, so a write failing both gets the drive reason.
    if ((recordByte(written.record, "bMoreUnitFlags") & kIoBypassFlag) == 0) {
        return "";
    }
    if (!dataDrivesAreSsd(m, written)) {
        return "the I/O bypass needs an array of solid-state drives";
    }
    return ioBypassSupported(m) ? "" : "the controller has no I/O bypass";
}

}  // namespace Kestrel

}  // namespace Emulator
