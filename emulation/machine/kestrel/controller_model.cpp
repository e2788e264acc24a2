// The controller's model read from its machine-file state, the state written
// back after a change, and the models kept for states read before.

#include "emulation/machine/kestrel/controller_internal.h"
#include "emulation/machine/kestrel/controller_periphery.h"
#include "emulation/machine/kestrel/controller_ssd_cache.h"

#include "dictionary/structure_table.h"

#include <algorithm>
#include <list>
#include <mutex>
#include <string_view>

namespace Emulator {

namespace Kestrel {

using nlohmann::json;

// ---------------------------------------------------------------- state reading

[[noreturn]] void stateError(const std::string& field, const std::string& what) {
    // The callers count on this throw ending the read. rawFields, for one, dereferences a field
    // pointer right after the test that reports it as null. The first argument is the member's
    // path, such as "arrays[0].logicalDrives[1].number", and the second completes the sentence
    // that starts with it.
    throw ControllerStateError(field, what);
}

// JSON text stores a non-negative literal as unsigned, but a value put in by code from a signed
// int is stored as signed, so both kinds are taken. Negative numbers and floating-point ones, even
// 4.0, are refused. On false `out` keeps its old value, so callers set it first or stop at the
// failure.
bool wholeNumber(const json& value, std::uint64_t& out) {
    if (value.is_number_unsigned()) {
        out = value.get<std::uint64_t>();
        return true;
    }
    if (value.is_number_integer() && value.get<std::int64_t>() >= 0) {
        out = static_cast<std::uint64_t>(value.get<std::int64_t>());
        return true;
    }
    return false;
}

// The pointer leads into `object` and holds only while that member stays in place. A member that
// is present but null is found, so the field readers below refuse it by type instead of taking
// their fallback.
const json* optionalMember(const json& object, const char* name) {
    // Measured once: the object's keys compare with the name's view, not with its characters each time.
    const auto found = object.find(std::string_view(name));
    return found == object.end() ? nullptr : &*found;
}

// Bounds apply only to a number that is present; the fallback is returned unchecked. A caller can
// therefore pass a fallback outside the range, as blocksPerDrive does with 0 against a low bound
// of 1, but must then test for the missing member itself. `path` ends in a dot, or is empty at the
// top level, because the name is appended directly to it.
std::uint64_t unsignedField(const json& object, const char* name, const std::string& path, std::uint64_t fallback,
                            std::uint64_t low, std::uint64_t high) {
    const json* value = optionalMember(object, name);
    if (value == nullptr) {
        return fallback;
    }
    std::uint64_t number = 0;
    if (!wholeNumber(*value, number) || number < low || number > high) {
        stateError(path + name, "must be a whole number from " + std::to_string(low) + " to " + std::to_string(high));
    }
    return number;
}

// The length is counted in bytes, so text outside ASCII reaches `longest` with fewer visible
// characters. The fallback isn't measured against it.
std::string textField(const json& object, const char* name, const std::string& path, const std::string& fallback,
                      std::size_t longest) {
    const json* value = optionalMember(object, name);
    if (value == nullptr) {
        return fallback;
    }
    if (!value->is_string() || value->get<std::string>().size() > longest) {
        stateError(path + name, "must be a text of at most " + std::to_string(longest) + " characters");
    }
    return value->get<std::string>();
}

bool flagField(const json& object, const char* name, const std::string& path, bool fallback) {
    const json* value = optionalMember(object, name);
    if (value == nullptr) {
        return fallback;
    }
    if (!value->is_boolean()) {
        stateError(path + name, "must be true or false");
    }
    return value->get<bool>();
}

// A missing member reads as an empty array, so callers can loop without a test. The result refers
// either to the state itself or to the static empty array, and both outlive the call; callers keep
// the reference while the state stands.
const json& arrayField(const json& object, const char* name, const std::string& path) {
    static const json empty = json::array();
    const json* value = optionalMember(object, name);
    if (value == nullptr) {
        return empty;
    }
    if (!value->is_array()) {
        stateError(path + name, "must be an array");
    }
    return *value;
}

// Gives the length an answer's patches are checked against, or 0 for a key that can't be patched,
// which readAnswerPatches turns into an error. Keys are compared exactly, including the case of
// their hexadecimal digits.
std::size_t patchableAnswerSize(const std::string& key) {
    static const std::map<std::string, const char*> structures = {
        {"0x11", "IDENTIFY_CONTROLLER"},     {"0x50", "LOGICAL_DRIVE_CONFIG"},
        {"0x59", "SENSE_EXPANSION_ABILITY"}, {"0x64", "CONTROLLER_PARAMETERS"},
        {"0x66", "SUBSYSTEM_PARAMETERS"},    {"0x70", "SURFACE_STATUS"},
        {"0x72", "MNP_STATUS"},              {"0x82", "REDUNDANT_CONTROLLER_PARAMETERS"},
        {"0xC1", "CACHE_CONFIG_STATUS"},     {"0xC1/1", "CACHE_CONFIG_STATUS"},
        {"0x17", "MAINTENANCE_OPERATION"}};
    const auto found = structures.find(key);
    if (found != structures.end()) {
        return sizeOf(found->second);
    }
    // One logical drive's configuration or status: "0x50/n", "0x12/n".
    for (const auto& [prefix, structure] : {std::pair<std::string, const char*>{"0x50/", "LOGICAL_DRIVE_CONFIG"},
                                            std::pair<std::string, const char*>{"0x12/", "LOGICAL_DRIVE_STATUS"},
                                            std::pair<std::string, const char*>{"0x5D/", "MIRROR_DRIVE_PAIR_INFO"},
                                            std::pair<std::string, const char*>{"0x92/", "PASS_THROUGH_SPECIAL_INQUIRY"}}) {
        // The unit must be written just as perUnit builds it with std::to_string, or the patch
        // would be accepted and never applied: "0x12/7" passes while "0x12/07" and "0x12/" do not.
        // At most four digits keeps std::stoul in range, and 1024 is the highest maxLogicalDrives
        // readModel accepts.
        const std::string unit = key.substr(0, prefix.size()) == prefix ? key.substr(prefix.size()) : "";
        if (!unit.empty() && unit.size() <= 4 && unit.find_first_not_of("0123456789") == std::string::npos &&
            (unit.size() == 1 || unit[0] != '0') &&
            std::stoul(unit) < 1024) {
            return sizeOf(structure);
        }
    }
    static const std::set<std::string> encryption = {"0x1E/1", "0x1E/3", "0x1E/6", "0x1E/7",
                                                     "0x1E/8", "0x1E/9", "0x1E/10"};
    return encryption.count(key) != 0 ? 512 : 0;
}

// Patches are laid over the answer in the order the state lists them, so where two overlap the
// later one wins. They were checked against the structure's size and not against this buffer, so
// the loop also stops at the end of `bytes`; an answer is never lengthened.
Bytes patched(const Model& m, const std::string& key, Bytes bytes) {
    const auto found = m.patches.find(key);
    if (found == m.patches.end()) {
        return bytes;
    }
    for (const auto& [offset, patch] : found->second) {
        for (std::size_t i = 0; i < patch.size() && offset + i < bytes.size(); ++i) {
            bytes[offset + i] = patch[i];
        }
    }
    return bytes;
}

// The inner call applies the patches for all units and the outer one those of this unit, so the
// specific patch wins. For unit 3 of "0x50", bytes from "0x50" go in first and bytes from "0x50/3"
// then overwrite them.
Bytes perUnit(const Model& m, const std::string& key, std::uint16_t unit, Bytes bytes) {
    return patched(m, key + "/" + std::to_string(unit), patched(m, key, std::move(bytes)));
}

Bytes zeroAnswer(const char* structure) {
    return Bytes(sizeOf(structure), 0);
}

namespace {

// Turns positions in the state's physicalDrives list into drive numbers, which the rest of the
// model works with; the two differ once a drive has an explicit "number". It needs m.drives filled
// already. `used` belongs to the caller and is both read and extended, so a set that starts with
// positions in it bars those from this list as well.
std::set<std::uint16_t> drivePositions(const Model& model, const json& list, const std::string& path,
                                       std::set<std::size_t>& used) {
    std::set<std::uint16_t> numbers;
    for (std::size_t i = 0; i < list.size(); ++i) {
        const std::string at = path + "[" + std::to_string(i) + "]";
        std::uint64_t position = 0;
        if (!wholeNumber(list[i], position) || position >= model.drives.size()) {
            stateError(at, "must be the position of one of the controller's physical drives");
        }
        if (model.drives[position].type == DriveType::Tape) {
            stateError(at, "names a tape drive");
        }
        if (!used.insert(position).second) {
            stateError(at, "names a drive used twice");
        }
        numbers.insert(model.drives[position].number);
    }
    return numbers;
}

// An object of numeric fields of a dictionary structure by name, each checked
// against the field's width.
std::vector<std::pair<std::string, std::uint64_t>> rawFields(const json& object, const char* name,
                                                             const std::string& path, const char* structure) {
    std::vector<std::pair<std::string, std::uint64_t>> fields;
    const json* value = optionalMember(object, name);
    if (value == nullptr) {
        return fields;
    }
    if (!value->is_object()) {
        stateError(path + name, "must be an object");
    }
    // If the dictionary has no such structure, the loop below is skipped, `field` stays null, and
    // the first member of the object is refused as not being a numeric field.
    const Dictionary::StructureRecord* record = Dictionary::FindStructure(structure);
    for (auto it = value->begin(); it != value->end(); ++it) {
        const Dictionary::FieldRecord* field = nullptr;
        for (std::size_t i = 0; record != nullptr && i < record->fieldCount; ++i) {
            if (it.key() == record->fields[i].name) {
                field = &record->fields[i];
            }
        }
        const std::string where = path + name + "." + it.key();
        if (field == nullptr || (field->size != 1 && field->size != 2 && field->size != 4 && field->size != 8)) {
            stateError(where, std::string("is not a numeric field of ") + structure);
        }
        std::uint64_t number = 0;
        // Shifting a 64-bit value by 64 is undefined, so the eight-byte width has its own case. A
        // two-byte field gives (1 << 16) - 1 = 65535.
        const std::uint64_t highest = field->size == 8 ? ~0ull : (1ull << (8 * field->size)) - 1;
        if (!wholeNumber(*it, number) || number > highest) {
            stateError(where, "must be a whole number from 0 to " + std::to_string(highest));
        }
        fields.emplace_back(it.key(), number);
    }
    return fields;
}

// Each key maps to a list of patches, and each patch is an offset with hex bytes. Everything is
// checked here while the state is read, so a bad key or a patch that is too long stops the read
// instead of showing up when the answer is given.
void readAnswerPatches(const json& answers, Model& m) {
    if (!answers.is_object()) {
        stateError("answers", "must be an object");
    }
    for (const auto& [key, list] : answers.items()) {
        const std::string path = "answers." + key;
        const std::size_t size = patchableAnswerSize(key);
        if (size == 0) {
            stateError(path, "is not an answer that can be patched");
        }
        if (!list.is_array()) {
            stateError(path, "must be an array");
        }
        for (std::size_t i = 0; i < list.size(); ++i) {
            const std::string at = path + "[" + std::to_string(i) + "].";
            if (!list[i].is_object()) {
                stateError(path + "[" + std::to_string(i) + "]", "must be an object");
            }
            // The size is not 0 here, so size - 1 can't wrap. An omitted offset means the start of
            // the answer.
            const std::uint64_t offset = unsignedField(list[i], "offset", at, 0, 0, size - 1);
            Bytes bytes;
            const json* hex = optionalMember(list[i], "hex");
            if (hex == nullptr || !hex->is_string() || !parseHexBytes(hex->get<std::string>(), bytes)) {
                stateError(at + "hex", "must be a string of hexadecimal digit pairs");
            }
            // Written as a subtraction from the size because the offset is at most size - 1, so it
            // can't go below zero. With a 512-byte answer and offset 510, two bytes fit and three
            // are refused.
            if (bytes.size() > size - offset) {
                stateError(at + "hex", "reaches past the end of the answer");
            }
            // Appending keeps the state's order, which `patched` relies on when patches overlap.
            m.patches[key].emplace_back(static_cast<std::size_t>(offset), std::move(bytes));
        }
    }
}

// The "features" object: each named feature a flag, the expansion cache a size.
void readFeatures(const json& state, Model& m) {
    const json* features = optionalMember(state, "features");
    if (features == nullptr) {
        return;
    }
    if (!features->is_object()) {
        stateError("features", "must be an object");
    }
    static const std::pair<const char*, bool Features::*> flags[] = {
        {"raid6", &Features::raid6},
        {"parityGroups", &Features::parityGroups},
        {"adm", &Features::adm},
        {"ace", &Features::ace},
        {"moveLogicalDrive", &Features::moveLogicalDrive},
        {"reorder", &Features::reorder},
        {"splitMirror", &Features::splitMirror},
        {"onlineSplitMirror", &Features::onlineSplitMirror},
        {"rollback", &Features::rollback},
        {"largePhysicalDrives", &Features::largePhysicalDrives},
        {"roamingSpares", &Features::roamingSpares},
        {"predictiveSpareRebuild", &Features::predictiveSpareRebuild},
        {"ioBypass", &Features::ioBypass},
        {"ssdCaching", &Features::ssdCaching},
        {"rapidParityInitialization", &Features::rapidParityInitialization},
        {"driveErase", &Features::driveErase},
        {"noBatteryWriteCache", &Features::noBatteryWriteCache},
        {"vod", &Features::vod},
        {"rapidRebuild", &Features::rapidRebuild},
        {"enhancedRpi", &Features::enhancedRpi},
        {"nwayMirroring", &Features::nwayMirroring},
    };
    // A feature left out of the object is set to false, whereas without a "features" object the
    // function has returned already and the model's initial values stand. A new flag needs only a
    // line in the table, since the check for unknown names below uses the same table.
    for (const auto& [name, flag] : flags) {
        m.features.*flag = flagField(*features, name, "features.", false);
    }
    m.features.expansionCacheMiB =
        static_cast<std::uint32_t>(unsignedField(*features, "expansionCacheMiB", "features.", 0, 0, 0xFFFFFFFFu));
    // Without this pass a misspelled feature name would go unnoticed and the feature would simply
    // read as off.
    for (const auto& item : features->items()) {
        const bool known = item.key() == "expansionCacheMiB" ||
                           std::any_of(std::begin(flags), std::end(flags),
                                       [&](const auto& flag) { return item.key() == flag.first; });
        if (!known) {
            stateError("features." + item.key(), "is not a feature of the controller");
        }
    }
}

// The fallbacks here apply only when the state has a "cache" object; without one this function
// isn't called and the model keeps its initial values. readSettingsOver resets the fields set here
// before calling it again, so a field added here must be added there too.
void readCache(const json& cache, Model& m) {
    if (!cache.is_object()) {
        stateError("cache", "must be an object");
    }
    m.cacheMiB = static_cast<std::uint16_t>(unsignedField(cache, "totalMemoryMiB", "cache.", 1024, 0, 0xFFFF));
    m.readPercent = static_cast<std::uint8_t>(unsignedField(cache, "readPercent", "cache.", 25, 0, 100));
    m.cacheDisableFlag = flagField(cache, "disableFlag", "cache.", false);
    // 2 * 128 digits are 128 bytes, or 1024 bits: one for each logical drive at the highest
    // maxLogicalDrives. The controller's own, possibly lower limit is applied to the parsed bytes
    // next.
    const std::string map = textField(cache, "disabledMap", "cache.", "", 2 * 128);
    if (!parseHexBytes(map, m.cacheDisabledMap) || m.cacheDisabledMap.size() > m.logicalMapBytes()) {
        stateError("cache.disabledMap", "must be hexadecimal of at most one bit per logical drive");
    }
    m.cacheBoardPresent = flagField(cache, "present", "cache.", true);
    m.cacheConfigured = flagField(cache, "configured", "cache.", false);
    // One bit per battery in the status words.
    m.cacheBatteries = static_cast<std::uint16_t>(unsignedField(cache, "batteries", "cache.", 0, 0, 16));
    if (m.cacheBatteries != 0 && !m.cacheBoardPresent) {
        stateError("cache.batteries", "must be 0 without a cache board");
    }
    const std::string status = textField(cache, "batteryStatus", "cache.", "charged", 8);
    if (status == "charged") m.batteryStatus = BatteryStatus::Charged;
    else if (status == "charging") m.batteryStatus = BatteryStatus::Charging;
    else if (status == "failed") m.batteryStatus = BatteryStatus::Failed;
    else stateError("cache.batteryStatus", "must be \"charged\", \"charging\" or \"failed\"");
}

}  // namespace

// `object` but for its member `name`, which the caller makes anew: a copy of
// it would go at once.
static json copyWithout(const json& object, const char* name) {
    // The source is walked in key order and the copy is ordered the same way, so each member
    // belongs at the end and the hint spares a search of the tree. `object` must be a JSON object,
    // because the iterator's key() throws for other types.
    json copy = json::object();
    json::object_t& members = copy.get_ref<json::object_t&>();
    for (auto item = object.begin(); item != object.end(); ++item) {
        if (item.key() != name) {
            members.emplace_hint(members.end(), item.key(), *item);
        }
    }
    return copy;
}

// Writes a logical drive in the form readLogicalDrives takes back. The "configuration" record is
// what counts on the next read: when it is present, "raid", "blocksPerDrive" and "dataOffset" are
// not looked at. A change must therefore reach c.record, not just the decoded fields.
json logicalDriveEntry(const LogicalDrive& ld) {
    const Configuration& c = ld.configuration;
    // Fields this controller does not own (the volumes the operating system
    // sees on it, the transformation and spare facts) stay as they were.
    json entry = ld.entry.is_object() ? copyWithout(ld.entry, "blocks") : json::object();
    entry["number"] = ld.number;
    entry["raid"] = c.raid;
    entry["blocksPerDrive"] = c.blocksPerDrive;
    entry["dataOffset"] = c.dataOffset;
    entry["configuration"] = toHex(c.record.data(), c.record.size());
    entry["identifier"] = toHex(ld.identifier.data(), ld.identifier.size());
    // The old "blocks" member was left out of the copy above, so a drive whose blocks have all
    // been dropped ends up with no such member instead of its former contents. Block numbers
    // become decimal keys, and the bytes become the hex text that the reader expects.
    if (!ld.blocks.empty()) {
        json blocks = json::object();
        for (const auto& [number, bytes] : ld.blocks) {
            blocks[std::to_string(number)] = toHex(bytes.data(), bytes.size());
        }
        entry["blocks"] = blocks;
    }
    return entry;
}

namespace {

// What readModel reads last: the logical drives (the state's "arrays") over
// the rest of the controller, read into `m` already, and the checks that look
// at them.
void readLogicalDrives(const json& state, Model& m) {
    // Logical drives: explicit numbers first, then the first free numbers in order.
    struct Pending {
        // Points into the state, which must stay unchanged until the second pass is done. The
        // entries wait in this form because numbers can only be given out once every array has
        // been seen.
        const json* entry;
        std::string path;
        std::size_t array;
        std::set<std::uint16_t> data, spares;
        bool numbered;
        std::uint16_t number;
    };
    std::vector<Pending> pending;
    std::set<std::uint16_t> taken;
    const json& arrays = arrayField(state, "arrays", "");
    // Gathers data drives over all arrays, so no drive can carry data in two of them. Spares are
    // not entered, so this check lets several arrays list the same spare.
    std::set<std::size_t> usedAsData;
    for (std::size_t a = 0; a < arrays.size(); ++a) {
        const std::string path = "arrays[" + std::to_string(a) + "]";
        if (!arrays[a].is_object()) {
            stateError(path, "must be an object");
        }
        std::set<std::size_t> own;
        const auto data = drivePositions(m, arrayField(arrays[a], "physicalDrives", path + "."), path + ".physicalDrives", own);
        for (std::size_t p : own) {
            if (!usedAsData.insert(p).second) {
                stateError(path + ".physicalDrives", "names a drive of another array");
            }
        }
        // Starting from the array's own data positions makes drivePositions refuse a spare that is
        // also a data drive of this array, as well as one listed twice.
        std::set<std::size_t> spareSet = own;
        const auto spares = drivePositions(m, arrayField(arrays[a], "spares", path + "."), path + ".spares", spareSet);
        const json& logicals = arrayField(arrays[a], "logicalDrives", path + ".");
        // An array with drives and no logical drives is accepted; only logical drives without data
        // drives are refused.
        if (!logicals.empty() && data.empty()) {
            stateError(path + ".physicalDrives", "must name at least one drive");
        }
        for (std::size_t l = 0; l < logicals.size(); ++l) {
            const std::string lpath = path + ".logicalDrives[" + std::to_string(l) + "]";
            if (!logicals[l].is_object()) {
                stateError(lpath, "must be an object");
            }
            Pending p{&logicals[l], lpath + ".", a, data, spares, false, 0};
            if (optionalMember(logicals[l], "number") != nullptr) {
                p.number = static_cast<std::uint16_t>(unsignedField(logicals[l], "number", p.path, 0, 0, m.maxLogical - 1u));
                p.numbered = true;
                if (!taken.insert(p.number).second) {
                    stateError(p.path + "number", "is the number of another logical drive");
                }
            }
            pending.push_back(std::move(p));
        }
    }
    // Explicit numbers are all in `taken` by now, so an entry without one can't claim a number
    // that a later entry asks for. With entries (none), 0, (none), the two without a number get 1
    // and 2. `taken` holds only numbers below maxLogical, so the search stops at maxLogical at the
    // latest and then reports that none is free.
    std::uint16_t next = 0;
    for (Pending& p : pending) {
        if (p.numbered) continue;
        while (taken.count(next)) ++next;
        if (next >= m.maxLogical) {
            stateError(p.path + "number", "cannot be given: the controller has no free logical drive number");
        }
        p.number = next;
        taken.insert(next);
    }

    // The first free block on the drives of each array, used when an entry gives no "dataOffset".
    // It starts at 0 and follows the order of the state, not the drive numbers: after a logical
    // drive of 1000 blocks per drive at offset 0, the next one in that array starts at 1000.
    std::map<std::size_t, std::uint64_t> nextOffset;  // per array
    for (const Pending& p : pending) {
        const json& entry = *p.entry;
        LogicalDrive ld;
        ld.number = p.number;
        ld.array = p.array;
        Bytes record;
        if (const json* stored = optionalMember(entry, "configuration")) {
            if (!stored->is_string() || !parseHexBytes(stored->get<std::string>(), record)) {
                stateError(p.path + "configuration", "must be hexadecimal text");
            }
        } else {
            RaidForm form{};
            const std::string raid = textField(entry, "raid", p.path, "", 8);
            if (!raidForm(raid, form)) {
                stateError(p.path + "raid", "must be one of \"0\", \"1\", \"10\", \"1ADM\", \"10ADM\", \"4\", \"5\", \"6\"");
            }
            unsigned dataDrives = 0;
            if (!dataDriveCount(raid, static_cast<unsigned>(p.data.size()), 0, dataDrives)) {
                stateError(p.path + "raid", "is impossible over " + std::to_string(p.data.size()) + " drives");
            }
            // The range check in unsignedField covers only a member that is there, so a missing
            // one has to be caught here or the fallback 0 would go into the record.
            if (optionalMember(entry, "blocksPerDrive") == nullptr) {
                stateError(p.path + "blocksPerDrive", "is missing");
            }
            const std::uint64_t perDrive = unsignedField(entry, "blocksPerDrive", p.path, 0, 1, 0xFFFFFFFFFFFFull);
            const std::uint64_t offset = unsignedField(entry, "dataOffset", p.path, nextOffset[p.array], 0, 0xFFFFFFFFFFFFull);
            record = synthesizeRecord(m, form, p.data, p.spares, dataDrives, perDrive, offset, p.number);
        }
        bool isDelete = false;
        // A stored record and one just synthesized go through the same decoding, so both are held
        // to the same rules, and ld.configuration has one source.
        const std::string why = decodeRecord(m, record, ld.configuration, isDelete);
        // Asked before `why`, so a record that stands for a deletion gets its own message whatever
        // reason comes with it.
        if (isDelete) {
            stateError(p.path + "configuration", "names no drive");
        }
        if (!why.empty()) {
            stateError(p.path + "configuration", "is refused: " + why);
        }
        // An array's logical drives may differ in drives while they are changed one by one.
        if (!std::includes(p.data.begin(), p.data.end(), ld.configuration.data.begin(), ld.configuration.data.end())) {
            stateError(p.path + "configuration", "names other drives than its array");
        }
        // Taken from the decoded configuration, so an entry without an offset also follows
        // correctly after one that came as a stored record.
        nextOffset[p.array] = ld.configuration.dataOffset + ld.configuration.blocksPerDrive;
        // m.logical holds only the entries read before this one, so when two logical drives clash
        // with each other, the later one is named in the error.
        const std::string conflict = conflictWith(m, ld.configuration, ld.number, p.array);
        if (!conflict.empty()) {
            stateError(p.path.substr(0, p.path.size() - 1), "is refused: " + conflict);
        }
        // The derived identifier is only the default. logicalDriveEntry always writes the
        // identifier out, so once a state has been rewritten the stored value is the one in force.
        ld.identifier = derivedIdentifier(m, ld.number);
        if (const json* id = optionalMember(entry, "identifier")) {
            Bytes bytes;
            if (!id->is_string() || !parseHexBytes(id->get<std::string>(), bytes) || bytes.size() != 16) {
                stateError(p.path + "identifier", "must be 32 hexadecimal digits");
            }
            std::copy(bytes.begin(), bytes.end(), ld.identifier.begin());
        }
        if (const json* blocks = optionalMember(entry, "blocks")) {
            if (!blocks->is_object()) {
                stateError(p.path + "blocks", "must be an object");
            }
            for (const auto& [key, value] : blocks->items()) {
                const std::string bpath = p.path + "blocks." + key;
                std::uint64_t number = 0;
                // The order of these tests matters: std::stoull runs only on one to ten digits,
                // which can't overflow it. Ten digits can still exceed 32 bits, as 9999999999
                // does, so the last test guards the narrowing to the block map's 32-bit key. The
                // volume's size comes from ld.configuration, so the record must be decoded first.
                if (key.empty() || key.size() > 10 || key.find_first_not_of("0123456789") != std::string::npos ||
                    (number = std::stoull(key)) >= ld.configuration.blocks || number > 0xFFFFFFFFull) {
                    stateError(bpath, "must name a block of the volume in decimal");
                }
                Bytes bytes;
                if (!value.is_string() || !parseHexBytes(value.get<std::string>(), bytes) || bytes.size() != 512) {
                    stateError(bpath, "must be 1024 hexadecimal digits");
                }
                ld.blocks[static_cast<std::uint32_t>(number)] = std::move(bytes);
            }
        }
        if (optionalMember(entry, "activeSpares") != nullptr) {
            std::set<std::size_t> used;
            ld.activeSpares = drivePositions(m, arrayField(entry, "activeSpares", p.path), p.path + "activeSpares", used);
            // Active spares must be among the array's listed spares; this also refuses its data
            // drives, because those were barred from the spares above.
            for (const std::uint16_t d : ld.activeSpares) {
                if (p.spares.count(d) == 0) {
                    stateError(p.path + "activeSpares", "names a drive that is not a spare of its array");
                }
            }
        }
        // The mere presence of "originalDrives" marks the drive as transforming, and that in turn
        // makes readSettingsOver, readLogicalDrivesOver and takeRewrittenMembers decline their
        // shortcuts.
        if (optionalMember(entry, "originalDrives") != nullptr) {
            std::set<std::size_t> used;
            ld.originalData = drivePositions(m, arrayField(entry, "originalDrives", p.path), p.path + "originalDrives", used);
            if (ld.originalData.empty()) {
                stateError(p.path + "originalDrives", "must name at least one drive");
            }
            ld.transforming = true;
        }
        // The entry is kept whole so that logicalDriveEntry can carry over the members that this
        // code doesn't interpret when the state is written back.
        ld.entry = entry;
        ld.eraseState = static_cast<std::uint16_t>(unsignedField(entry, "eraseState", p.path, 0, 0, 0xFFFF));
        readTransformation(state, entry, p.path, m, ld);
        m.logical.emplace(ld.number, std::move(ld));
    }
    // These three run after the loop because they take the model or state as a whole, with every
    // logical drive in place.
    advanceTransformations(state, m);
    checkPeriphery(state, m);
    checkSsdCache(state);
}

}  // namespace

// Reads the whole state or throws at the first bad member; no partly filled model gets out. The
// order is part of the contract: "sas" sets the limits for the maximum counts, those bound the
// drive numbers, and the logical drives need the physical drives, so they come last.
std::unique_ptr<Model> readModel(const json& state) {
    if (!state.is_object()) {
        stateError("(controller)", "must be an object");
    }
    auto model = std::make_unique<Model>();
    Model& m = *model;
    readEncryption(state, m);
    // Larger slot numbers are accepted and capped instead of refused: 300 becomes 255, which is
    // also the value for a state without a slot.
    m.slot = static_cast<std::uint8_t>(std::min<std::uint64_t>(unsignedField(state, "slot", "", 255, 0, 0xFFFFFFFF), 255));
    m.serial = textField(state, "serialNumber", "", "", 32);
    // A board reports its PCI subsystem id in the upper half, its subsystem vendor in the lower.
    if (const json* pci = optionalMember(state, "pci")) {
        // This part is lenient where most of the state is strict: if either id is missing, isn't a
        // whole number or exceeds 16 bits, the initial board id stays and no error is raised.
        if (pci->is_object()) {
            const json* vendor = optionalMember(*pci, "subsystemVendorId");
            const json* device = optionalMember(*pci, "subsystemId");
            std::uint64_t vendorId = 0, deviceId = 0;
            if (vendor && device && wholeNumber(*vendor, vendorId) && wholeNumber(*device, deviceId) &&
                vendorId <= 0xFFFF && deviceId <= 0xFFFF) {
                // Subsystem id 0x0102 with subsystem vendor 0x0304 gives 0x01020304. An explicit
                // "boardId" read next takes precedence, as this value is only its fallback.
                m.boardId = static_cast<std::uint32_t>(deviceId << 16 | vendorId);
            }
        }
    }
    m.boardId = static_cast<std::uint32_t>(unsignedField(state, "boardId", "", m.boardId, 0, 0xFFFFFFFF));
    m.product = textField(state, "productId", "", m.product, 16);
    m.firmware = textField(state, "firmwareVersion", "", m.firmware, 4);
    // Must be read before the two maximums below, whose upper bounds are 1024 with it and 32 and
    // 128 without.
    m.sas = flagField(state, "sas", "", false);
    m.maxLogical = static_cast<std::uint16_t>(unsignedField(state, "maxLogicalDrives", "", 32, 1, m.sas ? 1024 : 32));
    m.maxPhysical = static_cast<std::uint16_t>(unsignedField(state, "maxPhysicalDrives", "", 128, 1, m.sas ? 1024 : 128));
    m.drivesPerBus = static_cast<std::uint8_t>(unsignedField(state, "drivesPerBus", "", 16, 1, 255));
    m.nextIdentifier = unsignedField(state, "nextVolumeIdentifier", "", 1, 1, 0x00FFFFFFFFFFFFFFull);
    m.maxRaid01Stripe = static_cast<std::uint16_t>(unsignedField(state, "maxRaid01StripeSize", "", 0, 0, 0xFFFF));
    m.maxRaid45Stripe = static_cast<std::uint16_t>(unsignedField(state, "maxRaid45StripeSize", "", 0, 0, 0xFFFF));
    m.maxRaid6Stripe = static_cast<std::uint16_t>(unsignedField(state, "maxRaid6StripeSize", "", 0, 0, 0xFFFF));
    m.largeLogicalDrives = flagField(state, "largeLogicalDrives", "", false);
    m.controllerFlagBit6 = flagField(state, "controllerFlagBit6", "", false);
    m.mirrorGroupInfo = flagField(state, "mirrorGroupInfo", "", false);
    // Depends on maxPhysical both for its default and for its upper bound, so it has to come after
    // it.
    m.maxDrivesPerArray = static_cast<std::uint16_t>(unsignedField(state, "maxDrivesPerArray", "", m.maxPhysical, 1, m.maxPhysical));
    if (const json* cache = optionalMember(state, "cache")) {
        readCache(*cache, m);
    }
    readFeatures(state, m);
    if (const json* answers = optionalMember(state, "answers")) {
        readAnswerPatches(*answers, m);
    }
    readSettings(state, m);
    readFirmware(state, m);
    readModuleFirmware(state, m);

    const json& drives = arrayField(state, "physicalDrives", "");
    for (std::size_t i = 0; i < drives.size(); ++i) {
        const std::string path = "physicalDrives[" + std::to_string(i) + "].";
        if (!drives[i].is_object()) {
            stateError("physicalDrives[" + std::to_string(i) + "]", "must be an object");
        }
        PhysicalDrive d;
        d.position = i;
        d.number = static_cast<std::uint16_t>(unsignedField(drives[i], "number", path, i, 0, m.maxPhysical - 1u));
        d.bay = static_cast<std::uint32_t>(unsignedField(drives[i], "bay", path, i + 1, 0, 255));
        d.serial = textField(drives[i], "serialNumber", path, "", 40);
        d.model = textField(drives[i], "model", path, "ZX DISK", 40);
        d.firmware = textField(drives[i], "firmware", path, "ZD01", 8);
        d.blocks = unsignedField(drives[i], "blocks", path, 0, 0, ~0ull);
        const std::string type = textField(drives[i], "type", path, "sas", 8);
        if (type == "sas") d.type = DriveType::Sas;
        else if (type == "sata") d.type = DriveType::Sata;
        else if (type == "tape") d.type = DriveType::Tape;
        else stateError(path + "type", "must be \"sas\", \"sata\" or \"tape\"");
        d.port = textField(drives[i], "port", path, d.port, 2);
        d.box = static_cast<std::uint32_t>(unsignedField(drives[i], "box", path, d.box, 0, 255));
        d.rpm = static_cast<std::uint32_t>(unsignedField(drives[i], "rpm", path, 0, 0, 0xFFFFFFFFu));
        d.ssd = flagField(drives[i], "ssd", path, false);
        d.failed = flagField(drives[i], "failed", path, false);
        d.failureReason = static_cast<std::uint32_t>(unsignedField(drives[i], "failureReason", path, 0, 0, 255));
        d.predictiveFailure = flagField(drives[i], "predictiveFailure", path, false);
        d.eraseState = static_cast<std::uint32_t>(unsignedField(drives[i], "eraseState", path, 0, 0, 0xFFFF));
        d.powerOnHours = static_cast<std::uint32_t>(unsignedField(drives[i], "powerOnHours", path, 0, 0, 0xFFFF));
        d.enduranceUsed = static_cast<std::uint32_t>(unsignedField(drives[i], "enduranceUsed", path, 0, 0, 0x7FFF));
        d.wearLogFull = flagField(drives[i], "wearLogFull", path, false);
        d.powerCycles = static_cast<std::uint32_t>(unsignedField(drives[i], "powerCycles", path, 0, 0, 0xFFFFFFFFu));
        d.bootMode = textField(drives[i], "bootMode", path, "", 8);
        // An empty boot mode means that none was given and is fine for every drive type; a given
        // one is accepted only on a tape drive and only with one of the two words.
        if (!d.bootMode.empty() && (d.type != DriveType::Tape || (d.bootMode != "enabled" && d.bootMode != "disabled"))) {
            stateError(path + "bootMode", "must be \"enabled\" or \"disabled\", on a tape");
        }
        d.identify = rawFields(drives[i], "identify", path, "PHYSICAL_DRIVE_STATUS");
        d.statistics = rawFields(drives[i], "statistics", path, "SENSE_MNP_STATISTICS");
        readDriveFirmware(drives[i], path, d);
        // Maps the drive's number to its index in m.drives. The index is right because exactly one
        // drive is appended per round, so this and the push_back below must stay together.
        if (!m.byNumber.emplace(d.number, i).second) {
            stateError(path + "number", "is the number of another drive");
        }
        m.drives.push_back(d);
    }

    if (optionalMember(state, "enclosures") != nullptr) {
        const json& list = arrayField(state, "enclosures", "");
        // Set by the presence of the member, so an empty "enclosures" list is distinct from a
        // state that doesn't mention enclosures.
        m.hasEnclosures = true;
        if (list.size() > 255) {
            stateError("enclosures", "must hold at most 255 enclosures");
        }
        for (std::size_t i = 0; i < list.size(); ++i) {
            const std::string path = "enclosures[" + std::to_string(i) + "].";
            if (!list[i].is_object()) {
                stateError("enclosures[" + std::to_string(i) + "]", "must be an object");
            }
            Enclosure e;
            e.bays = static_cast<std::uint32_t>(unsignedField(list[i], "bays", path, 8, 0, 255));
            // The modulo keeps the index inside the 16 digits: 8 bays give '8', 12 give 'C', and
            // 25 give '9'. The result is only the default, replaced when the entry has its own
            // "product".
            static const char digits[] = "0123456789ABCDEF";
            // The maker's cages name their bay count in character 11 of the product id.
            e.product = std::string("NORVEXAL CG") + digits[e.bays % 16];
            e.vendor = textField(list[i], "vendor", path, e.vendor, 8);
            e.product = textField(list[i], "product", path, e.product, 16);
            e.revision = textField(list[i], "revision", path, e.revision, 4);
            e.serial = textField(list[i], "serialNumber", path, "", 24);
            e.port = textField(list[i], "port", path, e.port, 2);
            e.box = static_cast<std::uint32_t>(unsignedField(list[i], "box", path, i + 1, 0, 255));
            e.external = flagField(list[i], "external", path, false);
            e.alarmStatus = static_cast<std::uint8_t>(unsignedField(list[i], "alarmStatus", path, 0, 0, 255));
            e.temperatureStatus = static_cast<std::uint8_t>(unsignedField(list[i], "temperatureStatus", path, 0, 0, 255));
            e.validAlarmBits = static_cast<std::uint8_t>(unsignedField(list[i], "validAlarmBits", path, 0, 0, 255));
            m.enclosures.push_back(e);
        }
    }
    const json& ports = arrayField(state, "ports", "");
    for (std::size_t i = 0; i < ports.size(); ++i) {
        const std::string path = "ports[" + std::to_string(i) + "].";
        if (!ports[i].is_object()) {
            stateError("ports[" + std::to_string(i) + "]", "must be an object");
        }
        Port port;
        port.name = textField(ports[i], "name", path, "", 2);
        port.external = flagField(ports[i], "external", path, false);
        if (const json* address = optionalMember(ports[i], "sasAddress")) {
            Bytes bytes;
            if (!address->is_string() || !parseHexBytes(address->get<std::string>(), bytes) || bytes.size() != 8) {
                stateError(path + "sasAddress", "must be 16 hexadecimal digits");
            }
            // The first byte ends up in the highest position, so the number reads like the text:
            // "0102030405060708" becomes 0x0102030405060708.
            for (const std::uint8_t b : bytes) port.sasAddress = port.sasAddress << 8 | b;
        }
        // Counts the ports already stored on the same side, so the ninth internal or the ninth
        // external port is refused, while eight of each can stand together.
        const auto sameSide = std::count_if(m.ports.begin(), m.ports.end(),
                                            [&](const Port& other) { return other.external == port.external; });
        if (sameSide >= 8) {
            stateError(path + "external", "gives more than 8 ports of one kind");
        }
        m.ports.push_back(port);
    }

    // Comes last because it resolves positions against m.drives and checks records against the
    // limits and features read above.
    readLogicalDrives(state, m);
    m.read.fresh = true;
#ifndef NDEBUG
    m.read.text = state.dump();
#endif
    return model;
}

// Gives the complete new state: the old one with the members from rewrittenMembers put over it.
// Leaving "arrays" out of the copy avoids duplicating the largest part only to replace it.
json rewriteState(const json& state, const Model& model, std::uint16_t number, const LogicalDrive* written,
                  std::uint64_t nextIdentifier) {
    json result = copyWithout(state, "arrays");
    json members = rewrittenMembers(state, model, number, written, nextIdentifier);
    for (auto item = members.begin(); item != members.end(); ++item) {
        result[item.key()] = std::move(*item);
    }
    return result;
}

// Builds only the members that a change to logical drives touches. The drive `number` is left out
// and `written` goes in; a null `written` therefore deletes, and a drive with the same number
// replaces. `state` must be the one `model` was read from, because ld.array is matched against the
// array's index in it.
json rewrittenMembers(const json& state, const Model& model, std::uint16_t number, const LogicalDrive* written,
                      std::uint64_t nextIdentifier) {
    json result = json::object();
    json arrays = json::array();
    const json& old = arrayField(state, "arrays", "");
    bool placed = false;
    for (std::size_t a = 0; a < old.size(); ++a) {
        json array = copyWithout(old[a], "logicalDrives");
        json logicals = json::array();
        // Remembered before filtering, to tell an array that has just lost its last logical drive
        // from one that had none to begin with. The second kind is kept.
        bool hadLogical = !arrayField(old[a], "logicalDrives", "").empty();
        for (const auto& [n, ld] : model.logical) {
            if (ld.array == a && n != number) {
                logicals.push_back(logicalDriveEntry(ld));
            }
        }
        // The drive goes to the first array whose data drives are exactly those of its
        // configuration, which need not be the array it was in. Positions are turned into numbers
        // first, since the configuration names drives by number. If a drive moves from {0,1} to
        // {2,3}, it is filtered out of the first array and added to the second.
        if (written != nullptr && !placed) {
            std::set<std::uint16_t> members;
            for (const auto& p : arrayField(old[a], "physicalDrives", "")) {
                std::uint64_t position = 0;
                wholeNumber(p, position);  // checked when the state was read
                members.insert(model.drives[position].number);
            }
            if (members == written->configuration.data) {
                logicals.push_back(logicalDriveEntry(*written));
                placed = true;
            }
        }
        // Dropping an array shifts the later ones down by one index, so the ld.array values in
        // `model` no longer fit the result.
        if (hadLogical && logicals.empty()) {
            continue;  // its last logical drive is gone, and with it the array
        }
        // The written drive was appended last whatever its number, so the list is put back in
        // number order. Every entry has a "number", because logicalDriveEntry sets it.
        std::sort(logicals.begin(), logicals.end(),
                  [](const json& x, const json& y) { return x["number"].get<unsigned>() < y["number"].get<unsigned>(); });
        array["logicalDrives"] = std::move(logicals);
        arrays.push_back(std::move(array));
    }
    // No existing array has exactly these drives, so a new one is added at the end. Its
    // "physicalDrives" hold positions again, as the reader expects, which requires that every
    // drive of the configuration exists in `model`.
    if (written != nullptr && !placed) {
        json positions = json::array();
        for (const std::uint16_t d : written->configuration.data) {
            positions.push_back(model.drive(d)->position);
        }
        arrays.push_back(json{{"physicalDrives", positions}, {"logicalDrives", json::array({logicalDriveEntry(*written)})}});
    }
    result["arrays"] = std::move(arrays);
    result["nextVolumeIdentifier"] = nextIdentifier;
    return result;
}

namespace {

// Tells whether some logical drive is being transformed, either by its flag or by a
// "transformation" member in its stored entry. The shortcuts below are not taken then, and the
// caller has to read the full state.
bool transformationUnderWay(const Model& model) {
    return std::any_of(model.logical.begin(), model.logical.end(), [](const auto& entry) {
        const LogicalDrive& ld = entry.second;
        return ld.transforming || (ld.entry.is_object() && ld.entry.contains("transformation"));
    });
}

// Records that the model agrees with a state. Builds with assertions also keep that state's text;
// in the others the argument is unused and may be just a part of the state.
void markRead(Model& model, const json& state) {
    model.read.fresh = true;
#ifndef NDEBUG
    model.read.text = state.dump();
#else
    (void)state;
#endif
}

}  // namespace

// Makes a new model from an old one when only the cache and settings members changed, without
// reading the drives again. Null means that the shortcut doesn't apply and readModel is needed. A
// bad setting throws, and since the work is done on a copy, `model` stays as it was. `settings`
// must hold all members that these readers look at, not just the changed ones, because a missing
// one falls back to its default.
std::unique_ptr<Model> readSettingsOver(const Model& model, const json& state, const json& settings) {
    if (!model.read.fresh || transformationUnderWay(model)) {
        return nullptr;
    }
    auto next = std::make_unique<Model>(model);
    // What readCache and readSettings set, as readModel starts from it.
    const Model start;
    // Both readers leave some fields alone when their members are absent, so old values would
    // survive in the copy. If the old state had a 512 MiB cache and the new settings have no
    // "cache", cacheMiB must go back to its initial value, as a full read would leave it.
    next->cacheMiB = start.cacheMiB;
    next->readPercent = start.readPercent;
    next->cacheDisableFlag = start.cacheDisableFlag;
    next->cacheDisabledMap = start.cacheDisabledMap;
    next->cacheBoardPresent = start.cacheBoardPresent;
    next->cacheConfigured = start.cacheConfigured;
    next->cacheBatteries = start.cacheBatteries;
    next->batteryStatus = start.batteryStatus;
    next->parameters = start.parameters;
    next->cacheSplit = start.cacheSplit;
    next->cacheReadSize = start.cacheReadSize;
    next->cacheWriteSize = start.cacheWriteSize;
    next->cacheConfigurationFlags = start.cacheConfigurationFlags;
    next->cacheDisabled = start.cacheDisabled;
    next->surfaceSettingsOffset = start.surfaceSettingsOffset;
    next->surfaceStatus = start.surfaceStatus;
    next->mnpDelaySet = start.mnpDelaySet;
    next->mnpDelay = start.mnpDelay;
    // In readModel's order; nothing read between them or after them looks at these.
    if (const json* cache = optionalMember(settings, "cache")) {
        readCache(*cache, *next);
    }
    readSettings(settings, *next);
#ifndef NDEBUG
    // The builds with assertions make sure the whole state reads as well, and
    // mark the model with the whole state.
    json whole = state;
    // Lays the new settings over the old state, as the caller's stored state will have them. The
    // full read after this serves only to throw if the result is not readable as a whole.
    for (auto item = settings.begin(); item != settings.end(); ++item) {
        whole[item.key()] = *item;
    }
    (void)readModel(whole);
    markRead(*next, whole);
#else
    (void)state;
    markRead(*next, settings);
#endif
    return next;
}

// Makes a new model when only the arrays and the next volume identifier changed. Everything else
// is copied from `model`, so a difference in the physical drives, limits or features of `state`
// would not be picked up. As with readSettingsOver, null asks for a full read, and an error leaves
// `model` untouched.
std::unique_ptr<Model> readLogicalDrivesOver(const Model& model, const json& state) {
    if (!model.read.fresh || transformationUnderWay(model)) {
        return nullptr;
    }
    auto next = std::make_unique<Model>(model);
    // The reader adds to m.logical and doesn't replace what is there, so a remaining old drive
    // would keep its place under its number and take part in the conflict checks.
    next->logical.clear();
    next->nextIdentifier = unsignedField(state, "nextVolumeIdentifier", "", 1, 1, 0x00FFFFFFFFFFFFFFull);
    readLogicalDrives(state, *next);
#ifndef NDEBUG
    // The builds with assertions make sure the whole state reads as well.
    (void)readModel(state);
#endif
    markRead(*next, state);
    return next;
}

namespace {

// rewriteState wrote every logical drive with its number, in the arrays it was read from.
void takeRewrittenEntries(Model& model, const json& arrays) {
    // Replaces only the raw entry of each logical drive; its decoded configuration, identifier and
    // blocks are taken to match already. A number the model doesn't hold makes at() throw, so the
    // rewrite must not have added a drive.
    for (const json& array : arrays) {
        for (const json& entry : array.at("logicalDrives")) {
            model.logical.at(entry.at("number").get<std::uint16_t>()).entry = entry;
        }
    }
}

}  // namespace

// Lets a model stay in use after its state was rewritten with the same logical drives, by taking
// over the new entries instead of reading them. False means that a transformation is under way;
// the model is then unchanged and has to be read again. `members` must hold "arrays", as the
// result of rewrittenMembers does.
bool takeRewrittenMembers(Model& model, const json& state, const json& members) {
    if (transformationUnderWay(model)) {
        return false;
    }
    takeRewrittenEntries(model, members.at("arrays"));
#ifndef NDEBUG
    // The builds with assertions mark the model with the whole state.
    json whole = state;
    for (auto item = members.begin(); item != members.end(); ++item) {
        whole[item.key()] = *item;
    }
    markRead(model, whole);
#else
    (void)state;
    markRead(model, members);
#endif
    return true;
}

}  // namespace Kestrel

}  // namespace Emulator
